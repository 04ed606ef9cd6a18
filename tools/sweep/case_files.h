// The names a case is known by and the files a run leaves: pure rules, kept
// apart from the system so they can be tested on their own.
#pragma once

#include <string>
#include <vector>

#include "sweep_os.h"

namespace setctl::sweep {

// What a case's folder must hold, and what it may: the run's standard input.
inline constexpr const char* kControlFile = "CONTROL.TXT";
inline constexpr const char* kRepliesFile = "REPLIES.TXT";
// What the template must hold for a run to start at all.
inline constexpr const char* kSolverFile = "MOVRA.EXE";

// What a gathered case's folder holds beside ZEMB/.
inline constexpr const char* kStatusFile = "status";
inline constexpr const char* kJournalFile = "journal.jsonl";
inline constexpr const char* kStdoutFile = "stdout";
inline constexpr const char* kStderrFile = "stderr";
inline constexpr const char* kCheckFile = "check.txt";
inline constexpr const char* kReportFile = "report.html";
// Beside them when the run was ended at its time limit (the limit in
// seconds; the status is then 124, as timeout(1) gives), and when the
// result is that of a later attempt (its number).
inline constexpr const char* kTimedOutFile = "timed-out";
inline constexpr const char* kAttemptsFile = "attempts";
inline constexpr int kTimedOutStatus = 124;

// The case's name: the last part of its folder's path, trailing slashes
// left out.
std::string case_name(const std::string& case_dir);

// Why `name` cannot name a folder of the out folder, or empty when it can: a
// plain file name, not hidden, as a partly gathered case's folder is.
std::string name_problem(const std::string& name);

// The files of `after` that are not in `before` or differ from it: what a
// run created or changed. A file written again has a new time stamp or a new
// inode even when its size stayed.
std::vector<TreeFile> changed_files(const std::vector<TreeFile>& before,
                                    const std::vector<TreeFile>& after);

// `text` quoted for a POSIX shell.
std::string shell_quoted(const std::string& text);

}  // namespace setctl::sweep
