// The summary as plain text: a row per set, the programs after the sets,
// the totals, the run's status and its anomalies.
#pragma once

#include <string>

#include "summary.h"

namespace setctl::report {

std::string text_report(const Summary& summary);

// "set 2: solve "C:\ZEMB\MOVRA.EXE -s" ended with exit code 3", the command
// made safe by `escape`.
std::string anomaly_text(const Anomaly& anomaly, std::string (*escape)(std::string_view));

// The name a row gives a step that belongs to no set.
std::string other_step_name(StepKind kind);

// "3 sets, silent mode", "control file not read".
std::string settings_text(const Summary& summary);

// "status 0: ended normally", "status 1: run-time error F6415: ...",
// "no end record: interrupted, or still running".
std::string status_text(const Summary& summary);

}  // namespace setctl::report
