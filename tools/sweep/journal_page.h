// What a case's journal says, read with setctl-report's own code: the
// figures of the overview and the case's page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace setctl::sweep {

struct RunFigures {
  std::int64_t sets_run = 0;
  std::int64_t sets_asked = 0;
  std::size_t anomalies = 0;
  std::int64_t run_ms = 0;
  std::int64_t solver_ms = 0;
  bool ended = false;
};

// The last run of a finished journal; nullopt when it holds no run or is
// not a journal.
std::optional<RunFigures> run_figures(const std::string& journal);

// setctl-report's page of that run, naming the case and leading back to
// the study's page; empty when there is none.
std::string journal_page(const std::string& journal, const std::string& case_name);

}  // namespace setctl::sweep
