// The two ways a check's report is written: lines for a person, and one JSON
// object for scripts.
#pragma once

#include <string>

#include "check/check_report.h"

namespace setctl {

// Where C:\ZEMB\ lies (where it is mapped), the settings, the interpreter, a
// line per finding, most severe first, and last whether the run is ready.
std::string format_text(const CheckReport& report);

// {"ready", "settings", "error", "interpreter", "findings"} on one line. The
// strings are byte strings, as the names on disk are: bytes 0x20 to 0x7E
// stand for themselves, every other byte is \u00XX.
std::string format_json(const CheckReport& report);

}  // namespace setctl
