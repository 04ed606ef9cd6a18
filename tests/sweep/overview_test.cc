#include "overview.h"

#include <gtest/gtest.h>

namespace setctl::sweep {
namespace {

CaseRow row(const std::string& name, CaseState state, std::optional<int> status,
            std::optional<RunFigures> figures, const std::string& why = {}) {
  return {name, state, status, figures, why};
}

TEST(Overview, FailedAndUnfinishedCasesComeFirstEachWithWhy) {
  const RunFigures ok{3, 3, 0, 1234, 567, true};
  const RunFigures anomalous{2, 3, 1, 65000, 61000, true};
  const std::vector<CaseRow> rows = in_showing_order({
      row("b-ok", CaseState::kOk, 0, ok),
      row("z-not-run", CaseState::kNotRun, std::nullopt, std::nullopt,
          "no result in out/z-not-run"),
      row("a-ok", CaseState::kOk, 0, ok),
      row("c-stopped", CaseState::kStopped, std::nullopt, std::nullopt, "setctl-check found it"),
      row("d-failed-case", CaseState::kFailed, 1, anomalous, "1 anomaly: see out/d/report.html"),
  });
  EXPECT_EQ(overview_text(rows),
            "case           result   status  sets  anomalies  run     solver\n"
            "d-failed-case  failed   1       2/3   1          1m05s   1m01s\n"
            "c-stopped      stopped  -       -     -          -       -\n"
            "z-not-run      not run  -       -     -          -       -\n"
            "a-ok           ok       0       3/3   0          1.234s  0.567s\n"
            "b-ok           ok       0       3/3   0          1.234s  0.567s\n"
            "d-failed-case: 1 anomaly: see out/d/report.html\n"
            "c-stopped: setctl-check found it\n"
            "z-not-run: no result in out/z-not-run\n"
            "5 cases: 2 ok, 1 failed, 1 stopped by the check, 1 not run\n");
  EXPECT_EQ(overview_status(rows), 1);
  EXPECT_EQ(overview_status({rows[3], rows[4]}), 0);
  EXPECT_EQ(overview_text({}),
            "case  result  status  sets  anomalies  run  solver\n0 cases: 0 ok, 0 failed\n");
}

TEST(Overview, ThePageEscapesNamesAndLinksOnlyCasesThatRan) {
  const RunFigures ok{1, 1, 0, 10, 5, true};
  const std::string page = overview_page(
      {row("a<b>&c", CaseState::kOk, 0, ok),
       row("stopped", CaseState::kStopped, std::nullopt, std::nullopt, "see \"check.txt\"")},
      "/studies/out/");
  // The link escaped as a URL, the name as text.
  EXPECT_NE(page.find("<a href=\"/studies/out/a%3Cb%3E%26c/report.html\">a&lt;b&gt;&amp;c</a>"),
            std::string::npos)
      << page;
  EXPECT_NE(overview_page({row("x#1 50%", CaseState::kOk, 0, ok)}, "")
                .find("href=\"x%231%2050%25/report.html\""),
            std::string::npos);
  EXPECT_NE(page.find("<tr data-case=\"stopped\"><td>stopped</td><td class=\"stopped\" title=\"see "
                      "&quot;check.txt&quot;\">stopped</td>"),
            std::string::npos)
      << page;
}

}  // namespace
}  // namespace setctl::sweep
