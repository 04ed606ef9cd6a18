#include "overview.h"

#include <gtest/gtest.h>

#include "display_text.h"
#include "forwarding_os.h"
#include "sweep_fixture.h"

namespace setctl::sweep {
namespace {

CaseRow row(const std::string& name, CaseState state, std::optional<int> status,
            std::optional<RunFigures> figures, const std::string& why = {},
            const std::string& see = {}) {
  CaseRow made;
  made.name = name;
  made.state = state;
  made.status = status;
  made.figures = figures;
  made.why = why;
  made.see = see;
  made.has_page = figures.has_value();
  return made;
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
      row("e-queued", CaseState::kQueued, std::nullopt, std::nullopt, "queued in Slurm as 7_1"),
      row("f-running", CaseState::kRunning, std::nullopt, std::nullopt, "running on n1, pid 9"),
      row("g-cut", CaseState::kInterrupted, std::nullopt, std::nullopt, "stopped by signal 15"),
  });
  EXPECT_EQ(overview_text(rows),
            "case           result       status  sets  anomalies  run     solver\n"
            "d-failed-case  failed       1       2/3   1          1m05s   1m01s\n"
            "g-cut          interrupted  -       -     -          -       -\n"
            "c-stopped      stopped      -       -     -          -       -\n"
            "f-running      running      -       -     -          -       -\n"
            "e-queued       queued       -       -     -          -       -\n"
            "z-not-run      not run      -       -     -          -       -\n"
            "a-ok           ok           0       3/3   0          1.234s  0.567s\n"
            "b-ok           ok           0       3/3   0          1.234s  0.567s\n"
            "d-failed-case: 1 anomaly: see out/d/report.html\n"
            "g-cut: stopped by signal 15\n"
            "c-stopped: setctl-check found it\n"
            "f-running: running on n1, pid 9\n"
            "e-queued: queued in Slurm as 7_1\n"
            "z-not-run: no result in out/z-not-run\n"
            "8 cases: 2 ok, 1 failed, 1 interrupted, 1 stopped by the check, 1 running, 1 queued, "
            "1 not run\n");
  EXPECT_EQ(overview_status(rows), 1);
  EXPECT_EQ(overview_status({rows[6], rows[7]}), 0);
  EXPECT_EQ(overview_text({}),
            "case  result  status  sets  anomalies  run  solver\n0 cases: 0 ok, 0 failed\n");
}

// Names in UTF-8 line up by the columns they take; bytes that are not
// UTF-8 and control characters show as \xNN.
TEST(Overview, NamesAreShownAsCharactersAndAlignedByWidth) {
  const RunFigures ok{1, 1, 0, 10, 5, true};
  EXPECT_EQ(overview_text({row("c13-\xC3\xBCn\xC3\xAF"
                               "c\xC3\xB8"
                               "d\xC3\xA9-\xCE\xA9",
                               CaseState::kOk, 0, ok),
                           row("\xE6\x97\xA5\xE6\x9C\xAC", CaseState::kOk, 0, ok),
                           row("bad\xFF", CaseState::kOk, 0, ok)}),
            "case           result  status  sets  anomalies  run     solver\n"
            "c13-\xC3\xBCn\xC3\xAF"
            "c\xC3\xB8"
            "d\xC3\xA9-\xCE\xA9  ok      0       1/1   0          0.010s  0.005s\n"
            "\xE6\x97\xA5\xE6\x9C\xAC           ok      0       1/1   0          0.010s  0.005s\n"
            "bad\\xFF        ok      0       1/1   0          0.010s  0.005s\n"
            "3 cases: 3 ok, 0 failed\n");
  struct Width {
    std::string text;
    std::size_t columns;
  };
  for (const Width& width : {Width{"abc", 3}, Width{"\xC3\xBC", 1}, Width{"e\xCC\x81", 1},
                             Width{"\xE6\x97\xA5", 2}, Width{"\xF0\x9F\x98\x80", 2}}) {
    EXPECT_EQ(display_width(width.text), width.columns) << width.text;
  }
  EXPECT_EQ(terminal_name("a\x1b[2Jb\xC0\xAF"), "a\\x1B[2Jb\\xC0\\xAF");
}

TEST(Overview, ThePageLeadsToWhatExplainsEachCase) {
  const RunFigures ok{1, 1, 0, 10, 5, true};
  const std::string page = overview_page(
      {row("a<b>&c", CaseState::kOk, 0, ok),
       row("stopped", CaseState::kStopped, std::nullopt, std::nullopt,
           "setctl-check found what would stop the run: see /studies/out/stopped/check.txt",
           "/studies/out/stopped/check.txt"),
       row("\xC3\xBC", CaseState::kOk, 0, ok)},
      "/studies/out", "/studies/out/");
  // The link escaped as a URL, the name as text.
  EXPECT_NE(page.find("<a href=\"/studies/out/a%3Cb%3E%26c/report.html\">a&lt;b&gt;&amp;c</a>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(">\xC3\xBC</a>"), std::string::npos);
  EXPECT_NE(overview_page({row("x#1 50%", CaseState::kOk, 0, ok)}, "out", "")
                .find("href=\"x%231%2050%25/report.html\""),
            std::string::npos);
  // What needs a look comes before the table, its file a link.
  const std::size_t look = page.find("<h2>Needs a look</h2>");
  ASSERT_NE(look, std::string::npos);
  EXPECT_LT(look, page.find("<h2>Cases</h2>"));
  EXPECT_NE(page.find("see <a href=\"/studies/out/stopped/check.txt\">/studies/out/stopped/"
                      "check.txt</a>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<dt>stopped</dt><dd>1</dd>"), std::string::npos);
  EXPECT_NE(page.find("<dt>ok</dt><dd>2</dd>"), std::string::npos);
}

// A status file holds what a run wrote, 0 to 255; anything else is no
// status, never a wrapped number that reads as success.
TEST(Overview, AStatusOutOfRangeIsNoStatus) {
  sweep_test::TempDir out;
  sweep_test::write_file(out.path() + "/c/journal.jsonl", "");
  struct Case {
    std::string text;
    std::optional<int> status;
  };
  ForwardingOs os;
  for (const Case& status : {Case{"0\n", 0}, Case{"255\n", 255}, Case{"256\n", std::nullopt},
                             Case{"4294967296\n", std::nullopt}, Case{"-1\n", std::nullopt},
                             Case{"0", std::nullopt}, Case{"\n", std::nullopt}}) {
    SCOPED_TRACE(status.text);
    sweep_test::write_file(out.path() + "/c/status", status.text);
    const CaseRow read = read_case(os, out.path(), "c");
    EXPECT_EQ(read.status, status.status);
    EXPECT_EQ(read.state, CaseState::kFailed);
  }
}

}  // namespace
}  // namespace setctl::sweep
