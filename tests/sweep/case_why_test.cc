// Why a case needs a look, read from the files its folder holds: the
// check's lines with the case's own paths, the run's error or first
// anomaly with the program's message, where a time limit caught it.
#include "case_why.h"

#include <gtest/gtest.h>

#include "forwarding_os.h"
#include "sweep_fixture.h"

namespace setctl::sweep {
namespace {

// The sweep's lines after a check of a drive laid out from /s/template
// and /s/cases/c, as a study of this version writes them.
std::string drive_said(const std::vector<std::string>& files) {
  // Builds the lines a sweep of this version appends to a check: the drive's real folder, the
  // template, the case, then one line per drive name the caller describes.
  std::string text =
      "setctl-sweep: C:\\ZEMB\\ was /tmp/d/drive/ZEMB/, removed once the case was over\n"
      "setctl-sweep: the template: /s/template\n"
      "setctl-sweep: the case, laid over the template: /s/cases/c\n";
  // Each description follows the drive prefix, so "D3.TXT is in neither the case nor the template"
  // becomes "setctl-sweep: C:\ZEMB\D3.TXT is in neither the case nor the template".
  for (const std::string& file : files) text += "setctl-sweep: C:\\ZEMB\\" + file + "\n";
  return text;
}

const char* const kHead =
    "installation: C:\\ZEMB\\ is /tmp/d/drive/ZEMB/\n"
    "settings: 3 sets, silent mode\n"
    "interpreter: /bin/setctl-cmd\n";

TEST(CaseWhy, CheckTxtTellsWhichFileEachDriveNameWas) {
  sweep_test::TempDir root;
  const std::string templ = root.path() + "/template";
  const std::string case_dir = root.path() + "/cases/c";
  sweep_test::write_file(templ + "/plexamund.exe", "x");
  sweep_test::write_file(templ + "/FLAG1.TXT", "from the template");
  // Both folders hold FLAG1.TXT with different text, so the expected "is the case's" line shows
  // that the case's copy wins over the template's.
  sweep_test::write_file(case_dir + "/FLAG1.TXT", "from the case");
  // REPLIES.TXT exists in the case, yet the expected line calls it in neither: it is the one case
  // file not laid into the drive.
  sweep_test::write_file(case_dir + "/REPLIES.TXT", "\n");
  // A nested file checks that the backslash in C:\ZEMB\sub\x.dat is found as the slash in the
  // case's sub/x.dat.
  sweep_test::write_file(case_dir + "/sub/x.dat", "1");
  const std::string check =
      std::string(kHead) +
      "error: flag-present: C:\\ZEMB\\FLAG1.TXT exists, left by an earlier run: the run would "
      "stop with run-time error F6415: OPEN(C:\\ZEMB\\FLAG1.TXT) - the file already exists\n"
      "warning: program-missing: C:\\ZEMB\\KESTU.exe is missing: the run would pause\n"
      "note: made-up: C:\\ZEMB\\REPLIES.TXT, C:\\ZEMB\\plexamund.exe and C:\\ZEMB\\sub\\x.dat.\n"
      "ready: no (1 error, 1 warning, 1 note)\n";
  ForwardingOs os;
  // The case's file over the template's; REPLIES.TXT never in the drive;
  // a name the installation line and the check's settings hold is none.
  EXPECT_EQ(drive_lines(os, check, "/tmp/d/drive/ZEMB/", templ, case_dir),
            "setctl-sweep: C:\\ZEMB\\ was /tmp/d/drive/ZEMB/, removed once the case was over\n"
            "setctl-sweep: the template: " +
                templ +
                "\n"
                "setctl-sweep: the case, laid over the template: " +
                case_dir +
                "\n"
                "setctl-sweep: C:\\ZEMB\\FLAG1.TXT is the case's " +
                case_dir +
                "/FLAG1.TXT\n"
                "setctl-sweep: C:\\ZEMB\\KESTU.exe is in neither the case nor the template\n"
                "setctl-sweep: C:\\ZEMB\\REPLIES.TXT is in neither the case nor the template\n"
                "setctl-sweep: C:\\ZEMB\\plexamund.exe is the template's " +
                templ +
                "/plexamund.exe\n"
                "setctl-sweep: C:\\ZEMB\\sub\\x.dat is the case's " +
                case_dir + "/sub/x.dat\n");
  // Read back, the why names the file the engineer has.
  const CheckSaid said =
      read_check(check + drive_lines(os, check, "/tmp/d/drive/ZEMB/", templ, case_dir));
  // The flag error becomes an instruction naming the file's origin; the engine's own message after
  // the finding is not kept.
  EXPECT_EQ(said.error, "FLAG1.TXT came with the case (" + case_dir + "/FLAG1.TXT): remove it");
  // The warning and the note lose their level and kind labels and are kept as notes. A name found
  // in no folder gets both folders in parentheses; a found name is replaced by its real path, as
  // plexamund.exe and sub\x.dat are.
  EXPECT_EQ(said.notes, (std::vector<std::string>{
                            "C:\\ZEMB\\KESTU.exe (in neither " + case_dir + " nor " + templ +
                                ") is missing: the run would pause",
                            "C:\\ZEMB\\REPLIES.TXT (in neither " + case_dir + " nor " + templ +
                                "), " + templ + "/plexamund.exe and " + case_dir + "/sub/x.dat."}));
}

// Each row gives read_check a whole check text and expects the one error it keeps and the count of
// error lines it saw.
TEST(CaseWhy, AStoppedCaseSaysWhatStoppedItWithItsOwnFiles) {
  struct Case {
    const char* what;
    std::string check;
    std::string error;
    std::size_t errors;
  };
  // With two errors only the first is told, yet errors is 2; the drive name inside its engine
  // message becomes the case's path. Without the sweep's lines the error text after its label
  // stays as written. With no error line at all, the error is empty and the count zero.
  const Case cases[] = {
      {"a flag the case brought",
       std::string(kHead) +
           "error: flag-present: C:\\ZEMB\\FLAG1.TXT exists, left by an earlier run: remove it "
           "before the run\n" +
           drive_said({"FLAG1.TXT is the case's /s/cases/c/FLAG1.TXT"}),
       "FLAG1.TXT came with the case (/s/cases/c/FLAG1.TXT): remove it", 1},
      {"a flag the template brought",
       std::string(kHead) +
           "error: flag-present: C:\\ZEMB\\FLAG1.TXT exists, left by an earlier run: remove it "
           "before the run\n" +
           drive_said({"FLAG1.TXT is the template's /s/template/FLAG1.TXT"}),
       "FLAG1.TXT came with the template (/s/template/FLAG1.TXT): remove it from the template", 1},
      {"a set file neither holds",
       std::string(kHead) +
           "error: set-file-missing: C:\\ZEMB\\D3.TXT is missing: its copy for set 3 would fail "
           "unreported, and the solver would work on whatever C:\\ZEMB\\disc-line.dat held "
           "before\n" +
           drive_said({"D3.TXT is in neither the case nor the template",
                       "disc-line.dat is in neither the case nor the template"}),
       "D3.TXT is missing (neither /s/cases/c nor /s/template holds it)", 1},
      {"a set file the case has and cannot be read",
       std::string(kHead) +
           "error: set-file-missing: C:\\ZEMB\\D3.TXT cannot be read: its copy for set 3 would "
           "fail unreported\n" +
           drive_said({"D3.TXT is the case's /s/cases/c/D3.TXT"}),
       "/s/cases/c/D3.TXT cannot be read", 1},
      {"another error, and one more",
       std::string(kHead) +
           "error: control-error: setctl would stop before it starts anything, with run-time "
           "error F6501: READ(C:\\ZEMB\\CONTROL.TXT) - end of input while a value was wanted\n"
           "error: flag-present: C:\\ZEMB\\FLAG1.TXT exists\n" +
           drive_said({"CONTROL.TXT is the case's /s/cases/c/CONTROL.TXT",
                       "FLAG1.TXT is the case's /s/cases/c/FLAG1.TXT"}),
       "setctl would stop before it starts anything, with run-time error F6501: "
       "READ(/s/cases/c/CONTROL.TXT) - end of input while a value was wanted",
       2},
      {"a study of an earlier version: no lines of the sweep",
       std::string(kHead) + "error: set-file-missing: C:\\ZEMB\\D3.TXT is missing: its copy\n",
       "C:\\ZEMB\\D3.TXT is missing: its copy", 1},
      {"no error at all (the check ended otherwise)", std::string(kHead), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // read_check is given text alone, so every path it reports comes from the sweep's lines within
    // that text.
    const CheckSaid said = read_check(c.check);
    EXPECT_EQ(said.error, c.error);
    EXPECT_EQ(said.errors, c.errors);
  }
}

TEST(CaseWhy, NotesAreWhatAnEngineerShouldSeeOfARunThatWentWell) {
  // The lines end in CRLF, and read_check must still split and match them.
  const CheckSaid said = read_check(
      "settings: 11 sets, operator mode\r\n"
      "note: results-beyond-sets: C:\\ZEMB\\FasmaOut3.txt from an earlier run will be added\r\n"
      "note: sets-beyond-ten: 11 sets: set 11 would run the solver on set 10's inputs\r\n"
      "note: operator-pauses: operator mode: the run would wait for the operator 12 times\r\n"
      "ready: yes (3 notes)\r\n" +
      drive_said({"FasmaOut3.txt is the case's /s/cases/c/FasmaOut3.txt"}));
  EXPECT_EQ(said.errors, 0u);
  // Of the three notes the operator-pauses one is not kept, and the earlier result's drive name is
  // replaced by the case file's path.
  EXPECT_EQ(said.notes,
            (std::vector<std::string>{"/s/cases/c/FasmaOut3.txt from an earlier run will be added",
                                      "11 sets: set 11 would run the solver on set 10's inputs"}));
}

// Wraps records into a journal through the fixture; every journal in these tests shares that first
// argument.
std::string journal(const std::vector<std::string>& records) {
  return sweep_test::journal_of(2, records);
}

// Builds the records of one step of one set, with its kind, command and exit code, through the
// fixture.
std::string step(int set, const char* kind, const char* command, int code) {
  return sweep_test::step_records(set, kind, command, code);
}

// Raw string, so the backslashes stay doubled as JSON escapes; inside a record the command reads
// with single backslashes.
constexpr const char* kSolver = R"(C:\\ZEMB\\MOVRA.EXE)";
// An end record with status 0 and no error: a story for a journal ending this way must come from
// an earlier step.
const std::string kEnded =
    R"({"event":"end","time":"2026-12-13T10:00:09.000Z","status":0,"ms":9000})";

// run_story reads a journal, the run's standard error and its exit status. what holds the story,
// and in_stderr tells whether a line of standard error went into it.
TEST(CaseWhy, ARunSaysItsErrorOrItsProgramsMessage) {
  struct Case {
    const char* what;
    std::string journal;
    std::string standard_error;
    int status;
    std::string story;
    bool in_stderr;
  };
  // In set 2 both solve and collect failed; the story tells of the solve and quotes the line of
  // standard error naming the bad value, without its program prefix. The progress line and the
  // later line are not used.
  const Case cases[] = {
      {"the solver's own message, of the first failure",
       journal({step(1, "solve", kSolver, 0), step(2, "solve", kSolver, 1),
                step(2, "collect", R"(copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut2.txt)", 1),
                kEnded}),
       "MOVRA.EXE: reading disc-line.dat\nMOVRA.EXE: disc-line.dat, line 1: \"x\" is not a "
       "number\ncopy: cannot open C:\\ZEMB\\FasmaOut.txt\nMOVRA.EXE: later\n",
       0,
       "set 2: solve \"C:\\ZEMB\\MOVRA.EXE\" ended with exit code 1: disc-line.dat, line 1: \"x\" "
       "is not a number",
       true},
      {"a program that said nothing: the page tells it",
       journal({step(1, "solve", kSolver, 3), kEnded}), "plexamund.exe: unrelated\n", 0,
       "set 1: solve \"C:\\ZEMB\\MOVRA.EXE\" ended with exit code 3", false},
      {"setctl's own error: the page explains it",
       journal(
           {step(1, "solve", kSolver, 0),
            R"({"event":"end","time":"2026-12-13T10:00:09.000Z","status":1,"ms":9000,"error":{"number":6501,"operation":"READ","file":"CON"}})"}),
       "\nrun-time error F6501: READ(CON)\n- end of input while a value was wanted\n", 1,
       "setctl stopped with run-time error F6501: READ(CON): standard input ended at a pause",
       false},
      // The check's note told of the earlier result the sum took in: the
      // study counts the anomaly after it.
      {"an earlier run's result added, and a run that died",
       journal(
           {step(1, "solve", kSolver, 0),
            R"({"event":"results","time":"2026-12-13T10:00:03.000Z","files":["C:\\ZEMB\\FasmaOut1.txt","C:\\ZEMB\\FasmaOut3.txt"]})"}),
       "", 0, "ended without an end record (interrupted or crashed)", false},
      {"a status and no journal: setctl's last line", "",
       "setctl: first\nsetctl: the journal is in use by another run\n\n", 2,
       "setctl ended with status 2: setctl: the journal is in use by another run", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty optional means there was nothing to tell.
    const std::optional<RunStory> story = run_story(c.journal, c.standard_error, c.status);
    ASSERT_TRUE(story);
    // An explanation is quoted from the report's own, which goes on.
    EXPECT_EQ(story->what.substr(0, c.story.size()), c.story);
    EXPECT_EQ(story->in_stderr, c.in_stderr);
  }
  // An empty journal, status 0 and an unrelated line of standard error give no story; text that is
  // not a journal gives none either.
  EXPECT_FALSE(run_story("", "x\n", 0));
  EXPECT_FALSE(run_story("not a journal\n", "x\n", 0));
}

// where_it_ended names the step the run was in when it was stopped. It reads the end record's step
// or wait object, and without an end record the last begin that has no end.
TEST(CaseWhy, WhereTheTimeLimitCaughtTheRun) {
  EXPECT_EQ(
      where_it_ended(journal(
          {R"({"event":"begin","time":"2026-12-13T10:00:01.000Z","set":1,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE"})",
           R"({"event":"end","time":"2026-12-13T10:00:31.000Z","status":143,"signal":15,"ms":30000,"step":{"set":1,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE","ms":29000}})"})),
      "in set 1's solver");
  // An end record with a wait object and no step: the run was held at the operator's pause of that
  // set.
  EXPECT_EQ(
      where_it_ended(journal(
          {R"({"event":"end","time":"2026-12-13T10:00:31.000Z","status":143,"signal":15,"ms":30000,"wait":{"set":2,"ms":29000}})"})),
      "waiting for the operator at set 2's pause");
  // Killed outright after the grace period: no end record, the records
  // end in set 2's solver.
  EXPECT_EQ(
      where_it_ended(journal(
          {step(1, "solve", kSolver, 0),
           R"({"event":"begin","time":"2026-12-13T10:00:03.000Z","set":2,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE"})"})),
      "in set 2's solver");
  // An end record with neither step nor wait, or no journal at all, gives an empty answer.
  EXPECT_EQ(where_it_ended(journal({kEnded})), "");
  EXPECT_EQ(where_it_ended(""), "");
}

// page_with_notes adds what only the study knows to a case's page: the time limit, the attempt,
// and the earlier attempts' failures.
TEST(CaseWhy, TheCasesPageSaysWhatOnlyTheStudyKnows) {
  const std::string page =
      "<title>c: setctl run 1 of 1: status 124</title>\n<header>\n<nav class=\"jump\">case</nav>\n"
      "<h1>setctl run 1 of 1 <span>x</span></h1>\n<p class=\"meta\">started</p>\n";
  // Default notes change nothing; the page comes back byte for byte.
  EXPECT_EQ(page_with_notes(page, {}), page);
  StudyNotes notes;
  notes.timeout_s = 30;
  notes.attempt = 2;
  notes.earlier = {"failed: set 1: solve \"C:\\ZEMB\\MOVRA.EXE\" ended with exit code 3"};
  // "run 1 of 1" in the title and heading becomes "run, attempt 2 of 2". Both captions go just
  // before the meta paragraph, and the quotes of the earlier failure are escaped as &quot;.
  EXPECT_EQ(page_with_notes(page, notes),
            "<title>c: setctl run, attempt 2 of 2: status 124</title>\n<header>\n<nav "
            "class=\"jump\">case</nav>\n<h1>setctl run, attempt 2 of 2 <span>x</span></h1>\n"
            "<p class=\"caption\">Ended by setctl-sweep at the study's time limit of 30 s "
            "(--timeout): the SIGTERM that ended the run was the study's, and the case was "
            "gathered as it stood.</p>\n"
            "<p class=\"caption\">Attempt 2 of 2 (--retries): attempt 1 failed: set 1: solve "
            "&quot;C:\\ZEMB\\MOVRA.EXE&quot; ended with exit code 3. Each attempt ran in a fresh "
            "drive; this page and the case's files are the last one's.</p>\n"
            "<p class=\"meta\">started</p>\n");
}

}  // namespace
}  // namespace setctl::sweep
