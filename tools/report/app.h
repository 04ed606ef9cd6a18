// The whole command: reads the options, then the journal (once, or following
// it), and shows the chosen run. Returns the exit status: 0 for a run that
// ended with status 0 and no anomaly, 1 for any other run, 2 for a command
// line or a journal that cannot be used.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "journal.h"
#include "options.h"
#include "report_os.h"

namespace setctl::report {

int run_report(const std::vector<std::string>& arguments);

// Shared by the one-off report and --follow.
void write_out(const std::string& text);
int fail(const std::string& message);
// "PATH, line 3: not valid JSON"
int journal_error(const Options& options, const ParseError& error);
// The summary of the chosen run on standard output, the page when asked for;
// the exit status.
// `lock`: the lock of the file the runs were read from, when known: the
// follower's journal may have been moved away from its path since.
int show_run(const Options& options, const std::vector<Run>& runs, std::size_t index,
             std::optional<LockState> lock = std::nullopt);

// Follows the journal as it grows (--follow).
int follow_journal(const Options& options);

}  // namespace setctl::report
