// The study at a glance: one row per case, what became of it, the figures
// of its run; failed and unfinished cases first, as those are what an
// engineer looks for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "journal_page.h"
#include "sweep_os.h"

namespace setctl::sweep {

// In the order the overview shows them.
enum class CaseState { kFailed, kStopped, kNotRun, kOk };

struct CaseRow {
  std::string name;
  CaseState state = CaseState::kNotRun;
  std::optional<int> status;
  std::optional<RunFigures> figures;
  std::string why;  // for every row but an ok one: what went wrong
};

// The case as its folder in `out_dir` shows it. `problem`: why it could not
// be run this time, when it could not.
CaseRow read_case(SweepOs& os, const std::string& out_dir, const std::string& name,
                  const std::string& problem = {});

// The cases gathered in `out_dir`: its folders that are not hidden.
std::vector<std::string> gathered_cases(SweepOs& os, const std::string& out_dir);

std::vector<CaseRow> in_showing_order(std::vector<CaseRow> rows);

// The table, a line for each case that is not ok, and a line of totals.
std::string overview_text(const std::vector<CaseRow>& rows);

// The same as a page; `case_link` is what comes before "<case>/report.html"
// in a link to a case's own page.
std::string overview_page(const std::vector<CaseRow>& rows, const std::string& case_link);

// 0 when every case ended with status 0 and no anomaly, else 1.
int overview_status(const std::vector<CaseRow>& rows);

}  // namespace setctl::sweep
