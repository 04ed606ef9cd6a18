/*
 * Checks how the sweep sums up a study: the order rows are shown in, the aligned terminal table,
 * the HTML page, the tab-separated table, the progress line, and how read_case turns a case's out
 * folder (status, journal.jsonl, check.txt, stderr, timed-out) into a row with its state, why and
 * see. The rendering tests build rows by hand through row(); the folder tests write files into a
 * TempDir and read them back through a ForwardingOs. overview_status gives the exit status the
 * rows add up to.
 */
#include "overview.h"

#include <gtest/gtest.h>

#include <map>

#include "display_text.h"
#include "forwarding_os.h"
#include "sweep_fixture.h"

namespace setctl::sweep {
namespace {

// Builds a row by hand, setting has_page only when figures are given, so rows with no figures
// carry no report page.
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

// The expected text fixes the showing order: failed, interrupted, stopped, running, queued, not
// run, then ok, each group by name (a-ok before b-ok); the why lines follow in the same order, and
// ok rows with no why print none.
TEST(Overview, FailedAndUnfinishedCasesComeFirstEachWithWhy) {
  // As the expected table shows, the figures become sets 3/3, anomalies 0, run 1234 ms as 1.234s
  // and solver 567 ms as 0.567s; below a minute the time has three decimals, from a minute on it
  // reads as 1m05s for 65000 ms.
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
      row("g-cut", CaseState::kInterrupted, std::nullopt, std::nullopt, "interrupted by SIGTERM"),
  });
  // Each column is as wide as its longest entry plus two spaces: "d-failed-case" is 13 characters,
  // so the case column is 15 wide, and "interrupted" makes the result column 13.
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
            "g-cut: interrupted by SIGTERM\n"
            "c-stopped: setctl-check found it\n"
            "f-running: running on n1, pid 9\n"
            "e-queued: queued in Slurm as 7_1\n"
            "z-not-run: no result in out/z-not-run\n"
            "8 cases: 2 ok, 1 failed, 1 interrupted, 1 stopped by the check, 1 running, 1 queued, "
            "1 not run\n");
  // After in_showing_order, rows[6] and rows[7] are a-ok and b-ok, so the status is 1 with the
  // failed case in and 0 for the two ok rows alone.
  EXPECT_EQ(overview_status(rows), 1);
  EXPECT_EQ(overview_status({rows[6], rows[7]}), 0);
  // With no rows the header still prints, each column at its header's width, and the count line
  // keeps its ok and failed counts at zero.
  EXPECT_EQ(overview_text({}),
            "case  result  status  sets  anomalies  run  solver\n0 cases: 0 ok, 0 failed\n");
}

// Names in UTF-8 line up by the columns they take; bytes that are not
// UTF-8 and control characters show as \xNN.
TEST(Overview, NamesAreShownAsCharactersAndAlignedByWidth) {
  // The first name takes 13 columns, the same as its characters, so every row pads to 15: "日本"
  // takes 4 columns and gets 11 spaces, and "bad\xFF" is padded by its escaped, 7-column form.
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
  // Each pair is a text and the columns a terminal gives it.
  struct Width {
    std::string text;
    std::size_t columns;
  };
  // A two-byte ü takes 1 column, a combining accent after e adds none, and the CJK character and
  // the emoji take 2 each.
  for (const Width& width : {Width{"abc", 3}, Width{"\xC3\xBC", 1}, Width{"e\xCC\x81", 1},
                             Width{"\xE6\x97\xA5", 2}, Width{"\xF0\x9F\x98\x80", 2}}) {
    EXPECT_EQ(display_width(width.text), width.columns) << width.text;
  }
  // ESC becomes \x1B while "[2J" stays as printable text; C0 AF is not accepted as UTF-8, so each
  // of its bytes is escaped.
  EXPECT_EQ(terminal_name("a\x1b[2Jb\xC0\xAF"), "a\\x1B[2Jb\\xC0\\xAF");
}

// Names go onto the page HTML-escaped as text and percent-encoded in links; the third argument is
// put before each link, and the see path of a stopped case becomes a link too.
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
  // A name that is valid UTF-8 is shown as its characters, not escaped.
  EXPECT_NE(page.find(">\xC3\xBC</a>"), std::string::npos);
  // '#', space and '%' are encoded (% itself as %25) so the name stays one path segment; with an
  // empty third argument the link is relative.
  EXPECT_NE(overview_page({row("x#1 50%", CaseState::kOk, 0, ok)}, "out", "")
                .find("href=\"x%231%2050%25/report.html\""),
            std::string::npos);
  // A page apart from a Windows study's out folder links to it from its drive.
  EXPECT_NE(overview_page({row("a", CaseState::kOk, 0, ok)}, "C:/studies/out", "C:/studies/out/")
                .find("href=\"/C:/studies/out/a/report.html\""),
            std::string::npos);
  // What needs a look comes before the table, its file a link.
  const std::size_t look = page.find("<h2>Needs a look</h2>");
  // The stopped case needs a look, so its section exists and comes before the table.
  ASSERT_NE(look, std::string::npos);
  EXPECT_LT(look, page.find("<h2>Cases</h2>"));
  EXPECT_NE(page.find("see <a href=\"/studies/out/stopped/check.txt\">/studies/out/stopped/"
                      "check.txt</a>"),
            std::string::npos)
      << page;
  // The summary counts each state: two ok rows, "a<b>&c" and "ü", and one stopped.
  EXPECT_NE(page.find("<dt>stopped</dt><dd>1</dd>"), std::string::npos);
  EXPECT_NE(page.find("<dt>ok</dt><dd>2</dd>"), std::string::npos);
}

// A status file holds what a run wrote, 0 to 255; anything else is no
// status, never a wrapped number that reads as success.
TEST(Overview, AStatusOutOfRangeIsNoStatus) {
  // Only journal.jsonl and status are written, and each case is expected to read as failed, so the
  // loop checks only how the status text is parsed.
  sweep_test::TempDir out;
  sweep_test::write_file(out.path() + "/c/journal.jsonl", "");
  struct Case {
    std::string text;
    std::optional<int> status;
  };
  ForwardingOs os;
  // 256 and 4294967296 (2^32, which a 32-bit value would wrap to 0) are out of range; "0" with no
  // line end and a bare line end are no status either.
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

const char* const kCheckHead =
    "installation: C:\\ZEMB\\ is /tmp/d/drive/ZEMB/\n"
    "settings: 11 sets, silent mode\n"
    "interpreter: /bin/setctl-cmd\n";
const char* const kCheckLines =
    "setctl-sweep: C:\\ZEMB\\ was /tmp/d/drive/ZEMB/, removed once the case was over\n"
    "setctl-sweep: the template: /s/template\n"
    "setctl-sweep: the case, laid over the template: /s/cases/c\n"
    "setctl-sweep: C:\\ZEMB\\FLAG1.TXT is the case's /s/cases/c/FLAG1.TXT\n";
const char* const kSolver = R"(C:\\ZEMB\\MOVRA.EXE)";
// An end record with status 0 and 9000 ms, which the TSV test below shows as a run of 9.000s.
const std::string kEnd =
    R"({"event":"end","time":"2026-12-13T10:00:09.000Z","status":0,"ms":9000})";

// A gathered folder of each kind that needs a look, and of ok ones with
// and without notes: the row says why, and links the file that explains.
TEST(Overview, EachRowSaysWhyAndLinksTheFileThatExplainsIt) {
  using Files = std::map<std::string, std::string>;
  // The error read_case rewrites into advice, naming the case's file from kCheckLines in place of
  // C:\ZEMB\FLAG1.TXT.
  const std::string flag_error =
      "error: flag-present: C:\\ZEMB\\FLAG1.TXT exists, left by an earlier run\n";
  // A solve step and a collect step, each ended with 1, give the two anomalies the whys count,
  // while the status files of these cases still say 0.
  const std::string failed_solver = sweep_test::journal_of(
      1, {sweep_test::step_records(1, "solve", kSolver, 1),
          sweep_test::step_records(1, "collect",
                                   R"(copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut1.txt)", 1),
          kEnd});
  const std::string clean =
      sweep_test::journal_of(1, {sweep_test::step_records(1, "solve", kSolver, 0), kEnd});
  // Per ok-noted and ok-operator, the operator-pauses note is not counted: two notes in check.txt
  // read as "1 note", and pauses alone leave the why empty.
  const std::string note_eleven =
      "note: sets-beyond-ten: 11 sets: set 11 would run the solver on set 10's inputs\n";
  const std::string note_pauses =
      "note: operator-pauses: operator mode: the run would wait for the operator 12 times\n";
  struct Case {
    std::string name;
    Files files;
    CaseState state;
    std::string why;  // OUT stands for the case's folder
    std::string see;
  };
  // stopped-twice counts the second error as "(and 1 more error)"; solver-said quotes stderr's
  // first line without its "MOVRA.EXE: " lead, and solver-silent points to the report when there
  // is no stderr; status-unsaid points to stderr though no such file is written; timed-out takes
  // the limit from the timed-out file (30) and the place from the end record's step; ok-two-notes
  // shows the warning before the notes.
  const Case cases[] = {
      {"stopped",
       {{"check.txt", kCheckHead + flag_error + "ready: no (1 error)\n" + kCheckLines}},
       CaseState::kStopped,
       "FLAG1.TXT came with the case (/s/cases/c/FLAG1.TXT): remove it: see OUT/check.txt",
       "check.txt"},
      {"stopped-twice",
       {{"check.txt", kCheckHead + flag_error + flag_error + kCheckLines}},
       CaseState::kStopped,
       "FLAG1.TXT came with the case (/s/cases/c/FLAG1.TXT): remove it (and 1 more error): see "
       "OUT/check.txt",
       "check.txt"},
      {"solver-said",
       {{"status", "0\n"},
        {"journal.jsonl", failed_solver},
        {"report.html", "page"},
        {"stderr", "MOVRA.EXE: disc-line.dat, line 1: \"x\" is not a number\ncopy: no\n"}},
       CaseState::kFailed,
       "set 1: solve \"C:\\ZEMB\\MOVRA.EXE\" ended with exit code 1: disc-line.dat, line 1: "
       "\"x\" is not a number (the first of 2 anomalies): see OUT/stderr",
       "stderr"},
      {"solver-silent",
       {{"status", "0\n"}, {"journal.jsonl", failed_solver}, {"report.html", "page"}},
       CaseState::kFailed,
       "set 1: solve \"C:\\ZEMB\\MOVRA.EXE\" ended with exit code 1 (the first of 2 anomalies): "
       "see OUT/report.html",
       "report.html"},
      {"status-said",
       {{"status", "2\n"},
        {"journal.jsonl", ""},
        {"stderr", "setctl: the journal is in use by another run\n"}},
       CaseState::kFailed,
       "setctl ended with status 2: setctl: the journal is in use by another run: see OUT/stderr",
       "stderr"},
      {"status-unsaid",
       {{"status", "3\n"}},
       CaseState::kFailed,
       "setctl ended with status 3: see OUT/stderr",
       "stderr"},
      {"timed-out",
       {{"status", "124\n"},
        {"timed-out", "30\n"},
        {"report.html", "page"},
        {"journal.jsonl",
         sweep_test::journal_of(
             1,
             {R"({"event":"begin","time":"2026-12-13T10:00:01.000Z","set":1,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE"})",
              R"({"event":"end","time":"2026-12-13T10:00:31.000Z","status":143,"signal":15,"ms":30000,"step":{"set":1,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE","ms":29000}})"})}},
       CaseState::kTimedOut,
       "ended by the study's 30 s time limit, in set 1's solver: see OUT/report.html",
       "report.html"},
      {"ok-noted",
       {{"status", "0\n"},
        {"journal.jsonl", clean},
        {"check.txt", kCheckHead + note_eleven + note_pauses + "ready: yes (2 notes)\n"}},
       CaseState::kOk,
       "ok, 1 note: 11 sets: set 11 would run the solver on set 10's inputs: see OUT/check.txt",
       "check.txt"},
      {"ok-two-notes",
       {{"status", "0\n"},
        {"journal.jsonl", clean},
        {"check.txt", kCheckHead + note_pauses +
                          "warning: program-missing: C:\\ZEMB\\FLAG1.TXT is odd\n" + note_eleven +
                          kCheckLines}},
       CaseState::kOk,
       "ok, 2 notes: /s/cases/c/FLAG1.TXT is odd: see OUT/check.txt",
       "check.txt"},
      {"ok-operator",
       {{"status", "0\n"}, {"journal.jsonl", clean}, {"check.txt", kCheckHead + note_pauses}},
       CaseState::kOk,
       "",
       ""},
  };
  sweep_test::TempDir out;
  ForwardingOs os;
  // Each case gets its own folder under one out folder; only the first OUT in the expected why is
  // replaced, and see stays empty when the case names no file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = out.path() + "/" + c.name;
    for (const auto& [file, bytes] : c.files) sweep_test::write_file(folder + "/" + file, bytes);
    const CaseRow read = read_case(os, out.path(), c.name);
    std::string why = c.why;
    if (const std::size_t at = why.find("OUT"); at != std::string::npos) why.replace(at, 3, folder);
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.why, why);
    EXPECT_EQ(read.see, c.see.empty() ? "" : folder + "/" + c.see);
    EXPECT_EQ(read.folder, folder);
  }
  // setctl's own error: the page has the story (what happened, what to
  // do), in the report's words.
  sweep_test::write_file(out.path() + "/replies/status", "1\n");
  sweep_test::write_file(out.path() + "/replies/report.html", "page");
  sweep_test::write_file(
      out.path() + "/replies/journal.jsonl",
      sweep_test::journal_of(
          3,
          {R"({"event":"end","time":"2026-12-13T10:00:09.000Z","status":1,"ms":9000,"error":{"number":6501,"operation":"READ","file":"CON"}})"}));
  const CaseRow replies = read_case(os, out.path(), "replies");
  EXPECT_EQ(replies.why.rfind("setctl stopped with run-time error F6501: READ(CON): standard input "
                              "ended at a pause",
                              0),
            0u)
      << replies.why;
  EXPECT_EQ(replies.see, out.path() + "/replies/report.html");
}

// row() leaves notes at zero, so it is set here; one note keeps the case ok and the status 0.
TEST(Overview, AnOkCaseWithNotesStaysOkAndSaysSo) {
  const RunFigures ok{11, 11, 0, 10, 5, true};
  CaseRow noted = row("eleven", CaseState::kOk, 0, ok,
                      "ok, 1 note: 11 sets: set 11 would run: see out/eleven/check.txt",
                      "out/eleven/check.txt");
  noted.notes = 1;
  const std::vector<CaseRow> rows = {row("a", CaseState::kOk, 0, ok), noted};
  EXPECT_EQ(overview_text(rows),
            "case    result  status  sets   anomalies  run     solver\n"
            "a       ok      0       11/11  0          0.010s  0.005s\n"
            "eleven  ok      0       11/11  0          0.010s  0.005s\n"
            "eleven: ok, 1 note: 11 sets: set 11 would run: see out/eleven/check.txt\n"
            "2 cases: 2 ok, 0 failed\n");
  EXPECT_EQ(overview_status(rows), 0);
  // With every case ok there is no Needs a look section; the noted case is listed under Ok, with
  // notes, its see link relative to the page.
  const std::string page = overview_page(rows, "out", "");
  EXPECT_NE(page.find("every case ok"), std::string::npos);
  EXPECT_EQ(page.find("Needs a look"), std::string::npos);
  EXPECT_NE(page.find("<h2>Ok, with notes</h2>\n<ul class=\"notes\">\n<li><b><a "
                      "href=\"eleven/report.html\">eleven</a></b> ok, 1 note: 11 sets: set 11 "
                      "would run: see <a href=\"eleven/check.txt\">out/eleven/check.txt</a></li>"),
            std::string::npos)
      << page;
}

// The table for programs: the same rows, a field per column, nothing
// aligned; a tab or line end in a field escaped, and the backslash that
// escapes them; the paths of the files the case's folder holds.
TEST(Overview, TheTableForProgramsIsTabSeparated) {
  // A folder name with a space, read from disk, so the file columns hold full paths; no stdout is
  // written, so that column stays empty.
  sweep_test::TempDir out;
  const std::string folder = out.path() + "/b c";
  sweep_test::write_file(folder + "/status", "0\n");
  sweep_test::write_file(folder + "/check.txt", kCheckHead);
  sweep_test::write_file(folder + "/stderr", "");
  sweep_test::write_file(folder + "/report.html", "page");
  sweep_test::write_file(
      folder + "/journal.jsonl",
      sweep_test::journal_of(1, {sweep_test::step_records(1, "solve", kSolver, 0), kEnd}));
  ForwardingOs os;
  // Rows built by hand have no folder, so all their path and millisecond columns are empty;
  // attempts shows 1 unless set, as twice sets it to 2.
  CaseRow recorded;
  recorded.name = "a\\1";
  recorded.state = CaseState::kFailed;
  recorded.why = "said\tthis\r\nand that";
  CaseRow running;
  running.name = "\xC3\xBC";
  running.state = CaseState::kRunning;
  running.why = "running on n1, pid 9";
  CaseRow twice = read_case(os, out.path(), "b c");
  twice.attempts = 2;
  const std::string& f = folder;
  // in_showing_order puts the failed row first, then the running one, then the ok one.
  EXPECT_EQ(overview_tsv(os, in_showing_order({twice, running, recorded})),
            "case\tresult\tstatus\tsets\tanomalies\trun\tsolver\tattempts\tnotes\trun_ms\tsolver_"
            "ms\tfolder\tcheck.txt\tstdout\tstderr\treport.html\tjournal.jsonl\tsee\twhy\n"
            "a\\\\1\tfailed\t-\t-\t-\t-\t-\t1\t0\t\t\t\t\t\t\t\t\t\tsaid\\tthis\\r\\nand that\n"
            "\xC3\xBC\trunning\t-\t-\t-\t-\t-\t1\t0\t\t\t\t\t\t\t\t\t\trunning on n1, pid 9\n"
            "b c\tok\t0\t1/1\t0\t9.000s\t1.000s\t2\t0\t9000\t1000\t" +
                f + "\t" + f + "/check.txt\t\t" + f + "/stderr\t" + f + "/report.html\t" + f +
                "/journal.jsonl\t\t\n");
}

// Each running entry is the time a case began; with now at 31000 ms, the one begun at 1000 has run
// 0:30. "To go" is total minus done minus running (10 - 3 - 2 = 5) and is left out at zero; one
// running case reads "1 running for" its time, and no line gives an end.
TEST(Overview, TheProgressLinePromisesNoEnd) {
  struct Case {
    std::size_t done;
    std::size_t total;
    std::vector<std::int64_t> running;
    std::size_t failed;
    std::string text;
  };
  const Case cases[] = {
      {0, 10, {}, 0, "setctl-sweep: 0 of 10 done, 0 running, 10 to go"},
      {0,
       10,
       {1000, 2000},
       0,
       "setctl-sweep: 0 of 10 done, 2 running, the longest for 0:30, 8 to go"},
      // A case 30 s into its limit and one just begun: the line tells how
      // long the longest has run, and no end.
      {3,
       10,
       {1000, 30000},
       1,
       "setctl-sweep: 3 of 10 done (1 failed), 2 running, the longest for 0:30, 5 to go"},
      {9, 10, {0}, 0, "setctl-sweep: 9 of 10 done, 1 running for 0:31"},
      {10, 10, {}, 2, "setctl-sweep: 10 of 10 done (2 failed), 0 running"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_text(c.done, c.total, c.running, c.failed, 31000), c.text);
  }
}

}  // namespace
}  // namespace setctl::sweep
