// The summary as plain text: a row per set, the programs after the sets,
// the operator's commands, the totals, the run's status and its anomalies,
// and what a run-time error means.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Whether the run ended by a run-time error: a step it had not come to then
// never ran, which differs from one not run yet.
bool stopped_by_error(const Summary& summary);

// What a table shows for a step that is not in the journal: "not run" in a
// run stopped by an error, else "-".
std::string missing_step_text(const Summary& summary);

// The programs after the sets that every run starts and a run stopped by an
// error never came to, in the order they would have run: the solver of a
// zero-set run, the adding and the differences program.
std::vector<StepKind> programs_not_run(const Summary& summary);

// Every command an operator typed at a pause, in the order they ran (indices
// into Summary::steps).
std::vector<std::size_t> operator_commands(const Summary& summary);

// The pause a command was typed at: "set 2", or "final" after the sets.
std::string pause_name(std::int64_t set);

}  // namespace setctl::report
