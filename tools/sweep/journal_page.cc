#include "journal_page.h"

#include <algorithm>

#include "display_text.h"
#include "html_report.h"
#include "journal.h"
#include "summary.h"

namespace setctl::sweep {

namespace {

// The case's run is over when its journal is read: nobody holds it.
std::optional<report::Summary> last_run(const std::string& journal) {
  report::JournalReader reader;
  reader.feed(journal);
  reader.finish();
  if (reader.error() || reader.runs().empty()) return std::nullopt;
  const std::size_t count = reader.runs().size();
  return report::summarize(reader.runs().back(), count, count, true);
}

}  // namespace

std::optional<RunFigures> run_figures(const std::string& journal) {
  const std::optional<report::Summary> summary = last_run(journal);
  if (!summary) return std::nullopt;
  RunFigures figures;
  figures.sets_run = static_cast<std::int64_t>(summary->sets.size());
  figures.sets_asked = summary->sets_asked();
  // An earlier run's result in the sum is the check's note already: the
  // case is ok with that note rather than failed.
  figures.anomalies = static_cast<std::size_t>(
      std::count_if(summary->anomalies.begin(), summary->anomalies.end(),
                    [](const report::Anomaly& anomaly) { return !anomaly.earlier_result; }));
  figures.run_ms = summary->run_ms;
  figures.solver_ms = summary->solver_ms;
  figures.ended = summary->ended();
  return figures;
}

std::string journal_page(const std::string& journal, const std::string& case_name) {
  const std::optional<report::Summary> summary = last_run(journal);
  if (!summary) return {};
  std::string page = report::html_report(*summary);
  // The page of one case of a study names the case and leads back to the
  // study's page beside the cases' folders.
  const std::string name = html_name(case_name);
  if (const std::size_t title = page.find("<title>"); title != std::string::npos) {
    page.insert(title + 7, name + ": ");
  }
  if (const std::size_t header = page.find("<header>\n"); header != std::string::npos) {
    page.insert(header + 9, "<nav class=\"jump\">case <b>" + name +
                                "</b> of a study &middot; <a href=\"../index.html\">the "
                                "study's page</a></nav>\n");
  }
  return page;
}

}  // namespace setctl::sweep
