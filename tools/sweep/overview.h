// The study at a glance: one row per case, what became of it, the figures
// of its run; failed and unfinished cases first, as those are what an
// engineer looks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal_page.h"
#include "sweep_os.h"

namespace setctl::sweep {

// In the order the overview shows them: what needs a look first.
enum class CaseState {
  kFailed,
  kTimedOut,
  kInterrupted,
  kStopped,
  kRunning,
  kQueued,
  kNotRun,
  kOk
};

// The word each state is shown with: "failed", "timed out", "interrupted",
// "stopped", "running", "queued", "not run", "ok".
std::string_view state_word(CaseState state);

struct CaseRow {
  std::string name;
  CaseState state = CaseState::kNotRun;
  std::optional<int> status;
  std::optional<RunFigures> figures;
  // For every row but an ok one: what went wrong; for an ok one whose
  // check had notes, "ok, 1 note: " and the first.
  std::string why;
  // The file that tells more (the case's page, the check's findings, the
  // run's errors, a Slurm task's output), as `why` names it; may be empty.
  std::string see;
  bool has_page = false;  // the case's folder holds report.html
  unsigned attempts = 1;  // the result is that of this attempt
  std::size_t notes = 0;  // of the check, for a case that ran
  // The gathered folder the row shows, whose files a program may read;
  // empty when the row is not its result (running, queued, no result).
  std::string folder;
};

// The case as its gathered folder in `out_dir` shows it.
CaseRow read_case(SweepOs& os, const std::string& out_dir, const std::string& name);

// The cases gathered in `out_dir`: its folders that are not hidden.
std::vector<std::string> gathered_cases(SweepOs& os, const std::string& out_dir);

std::vector<CaseRow> in_showing_order(std::vector<CaseRow> rows);

// The table, a line for each case that is not ok or has notes, and a line
// of totals.
std::string overview_text(const std::vector<CaseRow>& rows);

// The same rows for programs: tab-separated, a header line first, then the
// paths of each case's files that its folder holds.
std::string overview_tsv(SweepOs& os, const std::vector<CaseRow>& rows);

// The same as a page. Links to files below `out_dir` begin with
// `case_link` in place of "OUT/" ("" when the page is in the out folder).
std::string overview_page(const std::vector<CaseRow>& rows, const std::string& out_dir,
                          const std::string& case_link);

// The progress line of a study run here: "3 of 10 done (1 failed), 2
// running, the longest for 0:31, 5 to go". `running`: when each running
// case started.
std::string progress_text(std::size_t done, std::size_t total,
                          const std::vector<std::int64_t>& running, std::size_t failed,
                          std::int64_t now_ms);

// 0 when every case's latest run ended with status 0 and no anomaly, else 1.
int overview_status(const std::vector<CaseRow>& rows);

}  // namespace setctl::sweep
