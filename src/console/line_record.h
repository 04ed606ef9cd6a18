#pragma once

#include <string>

#include "console/line_item.h"

namespace setctl {

// The record of a free-format line: the control byte (one blank) followed by
// the items. The console writes it with a line advance in place of the
// control byte; a file gets it whole, followed by CR LF.
std::string build_line_record(const LineItems& items);

}  // namespace setctl
