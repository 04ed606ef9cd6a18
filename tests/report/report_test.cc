// The command against hand-written journals of the cases that matter: the
// rows it shows, the anomalies it counts, its exit status, and its complete
// text for the main ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "console/run_time_error.h"
#include "report_process.h"

namespace report_test {
namespace {

// The set rows of a report (lines of the set table after its header), as
// "N" or "! N" for a marked one.
std::vector<std::string> set_rows(const std::string& report) {
  // Rows start after the header line beginning "  set  " and stop at the first blank line or "not
  // reached" line, so the program and pause tables are never read. A row's number is the first run
  // of non-spaces from column 2: "!   2  ok ..." gives "! 2", and "   11  none ..." gives "11". A
  // report with no header gives no rows.
  std::vector<std::string> rows;
  bool in_table = false;
  for (const std::string& line : lines_of(report)) {
    if (line.rfind("  set  ", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (line == "\n" || line.find("not reached") != std::string::npos) break;
    // lines_of keeps each LF, so no line read here is empty and line[0] always exists.
    const bool marked = line[0] == '!';
    const std::size_t digits = line.find_first_not_of(' ', 2);
    rows.push_back((marked ? "! " : "") + line.substr(digits, line.find(' ', digits) - digits));
  }
  return rows;
}

// Joins the last `count` lines, each with its LF; a text with fewer lines is returned whole.
std::string last_lines(const std::string& text, std::size_t count) {
  const std::vector<std::string> lines = lines_of(text);
  std::string tail;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    tail += lines[i];
  }
  return tail;
}

// Each case gives a journal, the arguments put before it, the set rows it must show, and the
// status and anomaly-count lines that end the summary. A run whose status is 0 but has an anomaly
// still exits 1. two_runs.jsonl is read three ways: with --run 1, with --run=2, and with no --run,
// which gives run 2 as well.
TEST(Report, TableOfJournals) {
  const struct {
    const char* journal;
    std::vector<std::string> arguments;
    std::vector<std::string> rows;
    const char* status_line;
    const char* anomalies;  // the anomaly count line
    int status;
  } cases[] = {
      {"clean.jsonl", {}, {"1", "2", "3"}, "status 0: ended normally\n", "no anomaly\n", 0},
      {"solver_exit_3.jsonl",
       {},
       {"1", "! 2", "3"},
       "status 0: ended normally\n",
       "1 anomaly:\n",
       1},
      {"failed_copy.jsonl", {}, {"1", "! 2", "3"}, "status 0: ended normally\n", "1 anomaly:\n", 1},
      {"launch_failure.jsonl",
       {},
       {"1", "! 2", "3"},
       "status 0: ended normally\n",
       "1 anomaly:\n",
       1},
      {"error_6415.jsonl",
       {},
       {"1", "2"},
       "status 1: run-time error F6415: OPEN(C:\\ZEMB\\FLAG1.TXT)\n",
       "no anomaly\n",
       1},
      {"control_error.jsonl",
       {},
       {},
       "status 1: run-time error F6501: READ(C:\\ZEMB\\CONTROL.TXT)\n",
       "no anomaly\n",
       1},
      {"interrupted.jsonl",
       {},
       {"1", "2"},
       "no end record: interrupted, or still running\n",
       "1 anomaly:\n",
       1},
      {"ended_by_signal.jsonl",
       {},
       {"! 1"},
       "status 143: ended by SIGTERM 1.800s into set 1's solver\n",
       "1 anomaly:\n",
       1},
      // Its operator's command ended with exit code 1.
      {"two_runs.jsonl",
       {"--run", "1"},
       {"! 1", "2"},
       "status 0: ended normally\n",
       "1 anomaly:\n",
       1},
      {"two_runs.jsonl", {"--run=2"}, {"1"}, "status 0: ended normally\n", "1 anomaly:\n", 1},
      {"two_runs.jsonl", {}, {"1"}, "status 0: ended normally\n", "1 anomaly:\n", 1},
      {"zero_sets.jsonl", {}, {}, "status 0: ended normally\n", "no anomaly\n", 0},
      {"twelve_sets.jsonl",
       {},
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
       "status 0: ended normally\n",
       "no anomaly\n",
       0},
      {"killed_and_missing_adder.jsonl",
       {},
       {"! 1", "2"},
       "status 0: ended normally\n",
       "2 anomalies:\n",
       1},
      {"operator_commands.jsonl",
       {},
       {"1", "2", "! 3"},
       "status 0: ended normally\n",
       "2 anomalies:\n",
       1},
      {"replies_ran_out.jsonl",
       {},
       {"1", "2"},
       "status 1: run-time error F6501: READ(CON)\n",
       "no anomaly\n",
       1},
      {"console_full.jsonl",
       {},
       {"1"},
       "status 1: run-time error F6422: WRITE(CON)\n",
       "no anomaly\n",
       1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    // The journal always comes last, after any --run.
    arguments.push_back(fixture(c.journal));
    const Result result = run_report(arguments);
    // Adds the journal's name and both outputs to every failure of this case.
    SCOPED_TRACE(std::string(c.journal) + "\n" + result.out + result.err);
    EXPECT_EQ(result.status, c.status);
    // For a journal the report can read, nothing goes to standard error, whatever the run did.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(set_rows(result.out), c.rows);
    // The leading LF makes the status line start a line, and the anomaly-count line must follow it
    // directly.
    const std::string ending = std::string("\n").append(c.status_line).append(c.anomalies);
    EXPECT_NE(result.out.find(ending), std::string::npos);
  }
}

// Compared whole, so column widths, the blank lines between tables and the closing lines all
// count. The solver total is the sum of the rows: 1.240 + 1.410 + 1.180 = 3.830 s.
TEST(Report, CleanRunInFull) {
  const Result result = run_report({fixture("clean.jsonl")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "run 1 of 1: setctl 0.1.0 (posix, pid 4242), started 2026-12-12T09:30:00.000Z\n"
            "3 sets, silent mode\n"
            "\n"
            "  set  copies in  solver  solver time  copy out\n"
            "    1  ok         exit 0       1.240s  ok\n"
            "    2  ok         exit 0       1.410s  ok\n"
            "    3  ok         exit 0       1.180s  ok\n"
            "\n"
            "  program      outcome    time\n"
            "  adding       exit 0   0.310s\n"
            "  differences  exit 0   0.240s\n"
            "\n"
            "run time 4.434s, in the solver 3.830s, waiting at pauses 0.000s\n"
            "status 0: ended normally\n"
            "no anomaly\n");
}

// The failed set's row starts with "!" in place of the first space, and the solver total still
// counts it: 1.240 + 1.390 + 1.180 = 3.810 s.
TEST(Report, SolverExitCodeOnSetTwoInFull) {
  const Result result = run_report({fixture("solver_exit_3.jsonl")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "run 1 of 1: setctl 0.1.0 (posix, pid 4242), started 2026-12-12T09:30:00.000Z\n"
            "3 sets, silent mode\n"
            "\n"
            "  set  copies in  solver  solver time  copy out\n"
            "    1  ok         exit 0       1.240s  ok\n"
            "!   2  ok         exit 3       1.390s  ok\n"
            "    3  ok         exit 0       1.180s  ok\n"
            "\n"
            "  program      outcome    time\n"
            "  adding       exit 0   0.310s\n"
            "  differences  exit 0   0.240s\n"
            "\n"
            "run time 4.414s, in the solver 3.810s, waiting at pauses 0.000s\n"
            "status 0: ended normally\n"
            "1 anomaly:\n"
            "! set 2: solve \"C:\\ZEMB\\MOVRA.EXE -s\" ended with exit code 3\n");
}

// The end record of a run a signal ended names the signal and the step it
// stopped, which has no record of its own: its row says so, with its time.
TEST(Report, RunEndedByASignalInFull) {
  // The stopped solver shows "stopped" with its 1.800 s; the copy out after it is "not run", sets
  // 2 to 3 get one "not reached" line, and both programs are "not run". The solver column widens
  // to fit "stopped", which shifts the header's "solver time".
  const Result result = run_report({fixture("ended_by_signal.jsonl")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "run 1 of 1: setctl 0.1.0 (posix, pid 4242), started 2026-12-12T09:30:00.000Z\n"
            "3 sets, silent mode\n"
            "\n"
            "  set  copies in  solver   solver time  copy out\n"
            "!   1  ok         stopped       1.800s  not run\n"
            "  sets 2 to 3 not reached\n"
            "\n"
            "  program      outcome  time\n"
            "  adding       not run     -\n"
            "  differences  not run     -\n"
            "\n"
            "run time 1.830s, in the solver 1.800s, waiting at pauses 0.000s\n"
            "status 143: ended by SIGTERM 1.800s into set 1's solver\n"
            "1 anomaly:\n"
            "! ended by SIGTERM 1.800s into set 1's solver\n");
}

// The last run of a journal whose lock a run holds is going on: it is
// running, the sets after it are not reached yet, and its missing end record
// is no anomaly. Once nobody holds the lock, the same records are a run
// that died.
TEST(Report, ARunWhoseLockIsHeldIsRunningAndDiesWhenItIsLetGo) {
  // A copy of running.jsonl gets a write lock over its whole length (l_start and l_len zero), held
  // by this process while the first report reads it. Closing the only descriptor drops the lock
  // before the second report runs.
  const ScratchDirectory scratch;
  const std::string journal = scratch.file("journal.jsonl");
  write_file(journal, read_file(fixture("running.jsonl")));
  const int fd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &whole), 0);
  const std::string page = scratch.file("page.html");
  // --html also writes the page; its badge and snapshot line must call the run still going.
  const Result live = run_report({"--html", page, journal});
  ::close(fd);
  // A live run's missing end record is no anomaly, so the report exits 0. Set 2 shows dashes for
  // the steps not yet recorded, set 3 is "not reached yet", and a "running:" line replaces the
  // status line.
  EXPECT_EQ(live.status, 0);
  EXPECT_EQ(live.err, "");
  EXPECT_EQ(live.out,
            "run 1 of 1: setctl 0.1.0 (posix, pid 4242), started 2026-12-12T09:30:00.000Z\n"
            "3 sets, silent mode\n"
            "\n"
            "  set  copies in  solver  solver time  copy out\n"
            "    1  ok         exit 0       1.240s  ok\n"
            "    2  ok         -                 -  -\n"
            "  set 3 not reached yet\n"
            "\n"
            "run time 1.269s, in the solver 1.240s, waiting at pauses 0.000s\n"
            "running: set 2 of 3, the solver since 2026-12-12T09:30:01.269Z\n"
            "no anomaly\n");
  const std::string html = read_file(page);
  EXPECT_NE(html.find("<span class=\"badge running ok\">running</span>"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"snapshot\">A snapshot: the run was still going"),
            std::string::npos);

  // With the lock gone, the same records are a run that died: "not reached" without "yet", the
  // no-end-record line, one anomaly and status 1.
  const Result dead = run_report({journal});
  EXPECT_EQ(dead.status, 1);
  EXPECT_NE(dead.out.find("  set 3 not reached\n"), std::string::npos) << dead.out;
  EXPECT_NE(dead.out.find("\nended without an end record (interrupted or crashed)\n"),
            std::string::npos)
      << dead.out;
  EXPECT_NE(dead.out.find("\n1 anomaly:\n"), std::string::npos) << dead.out;
}

// Operator mode adds the paused column, the final pause row and the pause table. The pause total
// is 5.900 + 0.900 + 0.700 = 7.500 s, and the solver total 1.200 + 1.250 = 2.450 s. The failed
// command marks both set 1's row and its pause row.
TEST(Report, OperatorRunWithPausesAndACommandInFull) {
  const Result result = run_report({"--run", "1", fixture("two_runs.jsonl")});
  // The command typed after set 1 failed: that is for the operator to see.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "run 1 of 2: setctl 0.1.0 (posix, pid 4242), started 2026-12-12T09:30:00.000Z\n"
            "2 sets, operator mode\n"
            "\n"
            "  set  copies in  solver  solver time  copy out  paused\n"
            "!   1  ok         exit 0       1.200s  ok        5.900s, 1 command (exit 1)\n"
            "    2  ok         exit 0       1.250s  ok        0.900s\n"
            "\n"
            "  program      outcome    time\n"
            "  adding       exit 0   0.310s\n"
            "  differences  exit 0   0.240s\n"
            "  final pause  -        0.700s\n"
            "\n"
            "  pause  operator's command  outcome    time\n"
            "! set 1  dir C:\\ZEMB         exit 1   0.040s\n"
            "\n"
            "run time 10.577s, in the solver 2.450s, waiting at pauses 7.500s\n"
            "status 0: ended normally\n"
            "1 anomaly:\n"
            "! set 1: operator's command \"dir C:\\ZEMB\" ended with exit code 1\n");
}

// Each command typed at a pause is a row of its own, with the pause it was
// typed at, its text (bytes outside printable ASCII as \xNN) and its outcome;
// one that failed or never started is an anomaly like any step.
TEST(Report, EveryOperatorsCommandWithItsPauseAndOutcome) {
  // Four commands, one at each pause including the final one. The pause total is 3.000 + 2.000 +
  // 1.500 + 0.900 = 7.400 s. The bytes FC and DF in set 2's command appear as \xFC\xDF. The
  // command never started has a dash for its time and, like the failed one, counts among the two
  // anomalies.
  const Result result = run_report({fixture("operator_commands.jsonl")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "run 1 of 1: setctl 0.1.0 (posix, pid 4242), started 2026-12-12T09:30:00.000Z\n"
            "3 sets, operator mode\n"
            "\n"
            "  set  copies in  solver  solver time  copy out  paused\n"
            "    1  ok         exit 0       1.200s  ok        3.000s, 1 command\n"
            "    2  ok         exit 0       1.250s  ok        2.000s, 1 command\n"
            "!   3  ok         exit 0       1.100s  ok        1.500s, 1 command (exit 1)\n"
            "\n"
            "  program      outcome    time\n"
            "  adding       exit 0   0.310s\n"
            "  differences  exit 0   0.240s\n"
            "  final pause  -        0.900s\n"
            "\n"
            "  pause  operator's command                            outcome        time\n"
            "  set 1  copy C:\\ZEMB\\FasmaOut1.txt C:\\ZEMB\\keep1.txt  exit 0       0.012s\n"
            "  set 2  echo gr\\xFC\\xDFe > C:\\ZEMB\\note.txt           exit 0       0.009s\n"
            "! set 3  type C:\\ZEMB\\SUM.TXT                          exit 1       0.020s\n"
            "! final  notepad C:\\ZEMB\\DIFF.TXT                      not started       -\n"
            "\n"
            "run time 11.595s, in the solver 3.550s, waiting at pauses 7.400s\n"
            "status 0: ended normally\n"
            "2 anomalies:\n"
            "! set 3: operator's command \"type C:\\ZEMB\\SUM.TXT\" ended with exit code 1\n"
            "! final pause: operator's command \"notepad C:\\ZEMB\\DIFF.TXT\" could not be "
            "started\n");
}

// A run stopped by a run-time error never came to the rest of its chain: the
// programs after the sets, and the steps left in the set it stopped in, are
// "not run"; sets after it stay "not reached".
TEST(Report, WhatARunStoppedByAnErrorNeverRan) {
  // The run stopped in set 1 before its solver: solver and copy out are "not run", set 2 is "not
  // reached", and both programs are "not run". A blank line then separates the summary from the
  // error's two explanation lines.
  const Result console = run_report({fixture("console_full.jsonl")});
  EXPECT_EQ(console.status, 1);
  EXPECT_EQ(console.out,
            "run 1 of 1: setctl 0.1.0 (posix, pid 4242), started 2026-12-12T09:30:00.000Z\n"
            "2 sets, operator mode\n"
            "\n"
            "  set  copies in  solver   solver time  copy out\n"
            "    1  ok         not run            -  not run\n"
            "  set 2 not reached\n"
            "\n"
            "  program      outcome  time\n"
            "  adding       not run     -\n"
            "  differences  not run     -\n"
            "\n"
            "run time 0.013s, in the solver 0.000s, waiting at pauses 0.000s\n"
            "status 1: run-time error F6422: WRITE(CON)\n"
            "no anomaly\n"
            "\n"
            "what happened: a console message could not be written: standard output goes to a "
            "full disk, past a file size limit, or to /dev/full\n"
            "what to do: free space where standard output goes, or send it elsewhere, and "
            "rerun\n");

  // Set 1 paused with one command; set 2's paused column is a dash; set 3 and the programs never
  // came. The pause total is set 1's 3.000 s alone, and the solver total 1.200 + 1.300 = 2.500 s.
  const Result replies = run_report({fixture("replies_ran_out.jsonl")});
  EXPECT_EQ(replies.status, 1);
  EXPECT_EQ(replies.out,
            "run 1 of 1: setctl 0.1.0 (posix, pid 4242), started 2026-12-12T09:30:00.000Z\n"
            "3 sets, operator mode\n"
            "\n"
            "  set  copies in  solver  solver time  copy out  paused\n"
            "    1  ok         exit 0       1.200s  ok        3.000s, 1 command\n"
            "    2  ok         exit 0       1.300s  ok        -\n"
            "  set 3 not reached\n"
            "\n"
            "  program      outcome  time\n"
            "  adding       not run     -\n"
            "  differences  not run     -\n"
            "\n"
            "  pause  operator's command  outcome    time\n"
            "  set 1  dir C:\\ZEMB         exit 0   0.040s\n"
            "\n"
            "run time 5.576s, in the solver 2.500s, waiting at pauses 3.000s\n"
            "status 1: run-time error F6501: READ(CON)\n"
            "no anomaly\n"
            "\n"
            "what happened: standard input ended at a pause: the replies file (or pipe) holds "
            "fewer lines than the run has pauses, so the run stopped there\n"
            "what to do: give a line per pause (in operator mode one after each set and one at "
            "the end, in either mode one after each program that could not be started; an empty "
            "line continues), or answer at a terminal, and rerun\n");

  // A run that did all its work and only then met the error left nothing
  // out; its status line and "no anomaly" stay as scripts know them.
  const Result flag = run_report({fixture("error_6415.jsonl")});
  // This error came after all the work, so nothing is "not run" and there is no anomaly. The exit
  // status is still 1 because the run's status is 1.
  EXPECT_EQ(flag.status, 1);
  EXPECT_EQ(flag.out,
            "run 1 of 1: setctl 0.1.0 (posix, pid 4242), started 2026-12-12T09:30:00.000Z\n"
            "2 sets, silent mode\n"
            "\n"
            "  set  copies in  solver  solver time  copy out\n"
            "    1  ok         exit 0       1.240s  ok\n"
            "    2  ok         exit 0       1.410s  ok\n"
            "\n"
            "  program      outcome    time\n"
            "  adding       exit 0   0.310s\n"
            "  differences  exit 0   0.240s\n"
            "\n"
            "run time 3.236s, in the solver 2.650s, waiting at pauses 0.000s\n"
            "status 1: run-time error F6415: OPEN(C:\\ZEMB\\FLAG1.TXT)\n"
            "no anomaly\n"
            "\n"
            "what happened: the flag C:\\ZEMB\\FLAG1.TXT of an earlier run was still there, so "
            "this run could not create its own; every set and program had run\n"
            "what to do: remove C:\\ZEMB\\FLAG1.TXT and rerun (setctl-check finds a leftover "
            "flag before a run)\n");

  // An interrupted run may still be going: what it has not done is not
  // called "not run".
  const Result interrupted = run_report({fixture("interrupted.jsonl")});
  // With no end record there is no run-time error to explain, so no "what happened" line either.
  EXPECT_EQ(interrupted.out.find("not run"), std::string::npos) << interrupted.out;
  EXPECT_EQ(interrupted.out.find("what happened"), std::string::npos) << interrupted.out;
}

// Each case is a piece that must appear somewhere in that journal's report, so one journal can
// appear in several cases.
TEST(Report, AnomaliesNameTheStepAndWhatHappened) {
  const struct {
    const char* journal;
    const char* anomalies;
  } cases[] = {
      {"failed_copy.jsonl",
       "1 anomaly:\n"
       "! set 2: stage \"copy C:\\ZEMB\\FSM2.TXT  C:\\ZEMB\\FSM.TXT\" ended with exit code 1\n"},
      {"launch_failure.jsonl",
       "1 anomaly:\n! set 2: solve \"C:\\ZEMB\\MOVRA.EXE -s\" could not be started\n"},
      {"interrupted.jsonl", "  sets 3 to 4 not reached\n"},
      {"interrupted.jsonl",
       "1 anomaly:\n! no end record: the run was interrupted, or is still running\n"},
      {"killed_and_missing_adder.jsonl",
       "2 anomalies:\n"
       "! set 1: solve \"C:\\ZEMB\\MOVRA.EXE\" was killed by signal 9\n"
       "! add \"C:\\ZEMB\\plexamund.exe\" could not be started\n"},
      {"killed_and_missing_adder.jsonl",
       "  program      outcome        time\n"
       "! adding       not started       -\n"
       "  differences  exit 0       0.240s\n"
       "  final pause  -            1.500s\n"},
      {"launch_failure.jsonl", "!   2  ok         not started            -  ok        2.600s\n"},
      {"twelve_sets.jsonl", "   11  none       exit 0       0.300s  none\n"},
      {"twelve_sets.jsonl",
       "no anomaly\nnote: sets 11 to 12 ran the solver on set 10's inputs, and no result of "
       "theirs was kept\n"},
      // What the adding program found beyond this run's sets, and another
      // run in the installation as this one began.
      {"earlier_result.jsonl",
       "2 anomalies:\n"
       "! another run (process 977) was going on in C:\\ZEMB\\ as this one began: each may have "
       "staged over the other's inputs and collected the other's results\n"
       "! C:\\ZEMB\\plexamund.exe added C:\\ZEMB\\FasmaOut3.txt, left by an earlier run, as this "
       "run made the results of sets 1 to 2 only: remove it before the next run\n"},
      {"zero_sets.jsonl",
       "0 sets, silent mode\n\n  program      outcome    time\n  solver       exit 0   0.800s\n"},
      {"control_error.jsonl",
       "control file not read\n"
       "\n"
       "  program      outcome  time\n"
       "  adding       not run     -\n"
       "  differences  not run     -\n"
       "\n"
       "run time 0.001s"},
  };
  for (const auto& c : cases) {
    const Result result = run_report({fixture(c.journal)});
    // Only standard output is searched; the exit status is not checked here.
    EXPECT_NE(result.out.find(c.anomalies), std::string::npos) << c.journal << "\n" << result.out;
  }
}

// Each case must exit 2 with exactly the given standard error. Usage mistakes add the two usage
// lines. A journal that cannot be found or read, or a page that cannot be written, is named by its
// path, with the system's message where there is one.
TEST(Report, JournalsItCannotReadAndBadUsage) {
  const ScratchDirectory scratch;
  write_file(scratch.file("table.csv"), "set,solver,time\n1,0,1.24\n");
  write_file(scratch.file("other.jsonl"), "{\"level\":\"info\",\"msg\":\"started\"}\n");
  const std::string kNotAJournal =
      "not a setctl journal: its records are JSON objects with an \"event\" and a \"time\", "
      "beginning with a \"run\" record\n";
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{fixture("malformed.jsonl")},
       "setctl-report: " + fixture("malformed.jsonl") + ", line 4: not valid JSON\n"},
      {{fixture("empty.jsonl")}, "setctl-report: " + fixture("empty.jsonl") + " holds no run\n"},
      {{"--run", "3", fixture("two_runs.jsonl")},
       "setctl-report: " + fixture("two_runs.jsonl") + " holds 2 runs, not 3\n"},
      {{"--run", "2", fixture("clean.jsonl")},
       "setctl-report: " + fixture("clean.jsonl") + " holds 1 run, not 2\n"},
      {{scratch.file("missing.jsonl")},
       "setctl-report: " + scratch.file("missing.jsonl") + ": No such file or directory\n"},
      {{scratch.path()},
       "setctl-report: " + scratch.path() +
           ": is a folder, not a journal: name the file SETCTL_JOURNAL names\n"},
      // Another program's files: said to be no journal, whatever their first
      // line is.
      {{scratch.file("table.csv")},
       "setctl-report: " + scratch.file("table.csv") + ", line 1: " + kNotAJournal},
      {{scratch.file("other.jsonl")},
       "setctl-report: " + scratch.file("other.jsonl") + ", line 1: " + kNotAJournal},
      {{fixture("clean.jsonl"), "--html", scratch.file("no/such/dir/page.html")},
       "setctl-report: " + scratch.file("no/such/dir/page.html") + ": No such file or directory\n"},
      {{},
       "setctl-report: no journal named\n" +
           std::string("usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"
                       "       setctl-report --help | --version\n")},
      {{"--run", "0", "j"},
       "setctl-report: --run takes a run number from 1 to 999999999, not 0\n"
       "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"
       "       setctl-report --help | --version\n"},
      {{"--run", "two", "j"},
       "setctl-report: --run takes a run number from 1 to 999999999, not two\n"
       "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"
       "       setctl-report --help | --version\n"},
      {{"--run", "1234567890", "j"},
       "setctl-report: --run takes a run number from 1 to 999999999, not 1234567890\n"
       "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"
       "       setctl-report --help | --version\n"},
      {{"j", "--run"},
       "setctl-report: --run needs a value\n"
       "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"
       "       setctl-report --help | --version\n"},
      {{"--tail", "j"},
       "setctl-report: unknown option --tail\n"
       "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"
       "       setctl-report --help | --version\n"},
      {{"a", "b"},
       "setctl-report: more than one journal named\n"
       "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"
       "       setctl-report --help | --version\n"},
  };
  for (const auto& c : cases) {
    const Result result = run_report(c.arguments);
    // Status 2 covers both bad usage and a journal that cannot be read, as the help text says.
    EXPECT_EQ(result.status, 2) << c.err;
    EXPECT_EQ(result.err, c.err);
  }
  // The text is still shown when only the page cannot be written.
  const Result page = run_report({"--html", scratch.file("no/page.html"), fixture("clean.jsonl")});
  // An unwritable page exits 2, as a case above shows, but the text summary still reaches standard
  // output.
  EXPECT_NE(page.out.find("status 0: ended normally\n"), std::string::npos);
}

// Numbers outside what a run writes end every way of reading the journal at
// once, with the line named: the page's time axis and the progress bar's
// arithmetic never see them.
TEST(Report, HostileNumbersAreAMalformedLineForThePageAndTheFollower) {
  // Each damage edits clean.jsonl's text. The ms damage turns "status":0,"ms":V into
  // "status":0,"ms":9223372036854775807,"x":V, so the line stays valid JSON and the old value
  // moves under "x". The other damage puts 10^18 in set_count.
  const ScratchDirectory scratch;
  const std::string clean = read_file(fixture("clean.jsonl"));
  const struct {
    const char* from;
    const char* to;
    const char* member;
  } damages[] = {
      {R"("status":0,"ms":)", R"("status":0,"ms":9223372036854775807,"x":)", "ms"},
      {R"("set_count":3)", R"("set_count":1000000000000000000)", "set_count"},
  };
  for (const auto& damage : damages) {
    std::string text = clean;
    // find and replace act on the first occurrence only.
    ASSERT_NE(text.find(damage.from), std::string::npos) << damage.from;
    text.replace(text.find(damage.from), std::string(damage.from).size(), damage.to);
    const std::string journal = scratch.file("journal.jsonl");
    write_file(journal, text);
    std::size_t line = 1;
    for (std::size_t at = 0; at < text.find(damage.to); ++at) line += text[at] == '\n' ? 1 : 0;
    const std::string error = "setctl-report: " + journal + ", line " + std::to_string(line) +
                              ": \"" + damage.member + "\" is outside ";
    // The error is checked only as a prefix; the range named after "is outside " is left free.
    const Result page = run_report({"--html", scratch.file("page.html"), journal});
    EXPECT_EQ(page.status, 2) << damage.to;
    EXPECT_EQ(page.err.rfind(error, 0), 0u) << page.err;
    // On a pseudo-terminal, standard error shares the output the test reads. So the follower's
    // error is looked for in output(), and its status comes from finish().
    Running follow({report_program(), "--follow", journal}, Output::kTerminal);
    EXPECT_EQ(follow.finish(), 2) << follow.output();
    EXPECT_NE(follow.output().find(error), std::string::npos) << follow.output();
  }
}

// A journal cut by a crash is read up to its last whole record; the cut is
// said with its line, and the status is 1, never 0, for what may be missing.
TEST(Report, AJournalCutShortIsReadUpToTheCut) {
  // The records before the cut are reported on standard output and the cut line on standard error.
  // The status is 1 even though the run record itself is whole.
  const Result result = run_report({fixture("truncated.jsonl")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "setctl-report: " + fixture("truncated.jsonl") +
                            ", line 18: cut short: the last line is not a whole record\n");
  EXPECT_NE(result.out.find("run 1 of 1: "), std::string::npos) << result.out;
}

TEST(Report, HelpAndAJournalNamedAfterTheOptionsEnd) {
  const Result help = run_report({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Compared whole; the closing paragraph states the 0, 1 and 2 that the other tests check.
  EXPECT_EQ(help.out,
            "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"
            "       setctl-report --help | --version\n"
            "\n"
            "Shows what a run of setctl did, from the journal it kept (the file\n"
            "SETCTL_JOURNAL named for the run): a row per set with the solver's exit\n"
            "code and time and whether its copies worked, the adding and differences\n"
            "programs, the time spent waiting at pauses, the run's status, what its\n"
            "run-time error means and what to do about it, and every anomaly, marked\n"
            "with \"!\". A run still going is shown as it stands.\n"
            "\n"
            "  --run K      the K-th run of the journal (from 1) instead of the last\n"
            "  --follow     follow the run as it goes: on a terminal one line that\n"
            "               redraws (the set, a bar, the time so far and left), elsewhere\n"
            "               a line per finished set; then the summary\n"
            "  --html FILE  also write the summary to FILE as one HTML page, with a\n"
            "               timeline of the steps\n"
            "  --help       this text\n"
            "  --version    the version\n"
            "\n"
            "Exit status: 0 when the run ended with status 0 and has no anomaly,\n"
            "1 for any other run, 2 for bad usage or a journal it cannot read.\n");
  // After "--", a word that looks like an option is a journal's name. It therefore fails as a file
  // that does not exist, not as an unknown option.
  const Result dashed = run_report({"--", "--no-such-journal"});
  EXPECT_EQ(dashed.status, 2);
  EXPECT_EQ(dashed.err, "setctl-report: --no-such-journal: No such file or directory\n");
}

// As its siblings: the name and the version of the build, and nothing read.
TEST(Report, VersionAsItsSiblings) {
  const Result setctl = run({setctl_program(), "--version"});
  ASSERT_EQ(setctl.out.rfind("setctl ", 0), 0u) << setctl.out;
  // The text after "setctl " (7 characters), its LF included, is the version the report must print
  // after its own name.
  const std::string version = setctl.out.substr(7);
  // With --version, a journal name is not read: no-such-journal does not exist, yet the status is
  // 0 with nothing on standard error.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--version"}, {"--version", "no-such-journal"}}) {
    const Result result = run_report(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "setctl-report " + version);
    EXPECT_EQ(result.err, "");
  }
}

// Every run-time error setctl can report, by its statement and file: the
// report says what it means and what to do, after the status line and the
// anomalies that scripts look for.
TEST(Report, EveryRunTimeErrorIsExplained) {
  // Each case writes a journal made of control_error.jsonl's first line and an end record with
  // status 1 and the given error. It then checks that the report ends with the status line, "no
  // anomaly", a blank line and the two explanation lines. One number can mean different things for
  // the control file, the flag and CON, so a case is a number together with its operation and
  // file.
  const std::string control = "C:\\ZEMB\\CONTROL.TXT";
  const std::string flag = "C:\\ZEMB\\FLAG1.TXT";
  const std::string fix_control =
      "write the number of sets and the operator-mode switch into C:\\ZEMB\\CONTROL.TXT as two "
      "whole numbers (3 0: three sets in silent mode; 3 1: in operator mode), check it with "
      "setctl-check, and rerun";
  const struct {
    int number;
    const char* operation;  // null for an error of no statement
    std::string file;
    std::string meaning;
    std::string remedy;
  } cases[] = {
      {6100, "READ", control,
       "a value in C:\\ZEMB\\CONTROL.TXT lies outside the 32-bit range (-2147483648 to "
       "2147483647); nothing was run",
       fix_control},
      {6101, "READ", control,
       "C:\\ZEMB\\CONTROL.TXT holds a character that has no place in a whole number (a decimal "
       "point, an exponent, a letter); nothing was run",
       fix_control},
      {6302, "READ", control,
       "a radix-form value (base#digits) in C:\\ZEMB\\CONTROL.TXT has a second '#'; nothing was "
       "run",
       fix_control},
      {6303, "READ", control,
       "a radix-form value (base#digits) in C:\\ZEMB\\CONTROL.TXT names a base of 1 or above 36; "
       "nothing was run",
       fix_control},
      {6500, "READ", control,
       "reading C:\\ZEMB\\CONTROL.TXT failed (an I/O error on its disk or network share); "
       "nothing was run",
       "check the disk or share that holds C:\\ZEMB\\, see that setctl-check can read the "
       "control file, and rerun"},
      {6501, "READ", control,
       "C:\\ZEMB\\CONTROL.TXT ended before its two numbers: it is empty or holds only the number "
       "of sets (a missing control file is created empty, and ends here too); nothing was run",
       fix_control},
      {6502, "READ", control,
       "a repeat count in C:\\ZEMB\\CONTROL.TXT is zero (0*5, or *5); nothing was run",
       fix_control},
      {6503, "READ", control,
       "a value in C:\\ZEMB\\CONTROL.TXT has two repeat counts (2*3*4); nothing was run",
       fix_control},
      {6504, "READ", control,
       "a value in C:\\ZEMB\\CONTROL.TXT is quoted or in brackets ('5', (5)) where a whole "
       "number belongs; nothing was run",
       fix_control},
      {6412, "OPEN", control,
       "the system rejected the open of C:\\ZEMB\\CONTROL.TXT; nothing was run",
       "check the drive and file system that hold C:\\ZEMB\\ (on POSIX, the directory "
       "SETCTL_DRIVE_C names), and rerun"},
      {6414, "OPEN", control,
       "access to C:\\ZEMB\\CONTROL.TXT was refused (its permissions, a lock held by another "
       "program, or a folder of that name); nothing was run",
       "make C:\\ZEMB\\CONTROL.TXT a file the run's user may read, and rerun"},
      {6416, "OPEN", control,
       "the folder C:\\ZEMB\\ (or the drive that holds it) was not found; nothing was run",
       "install the programs and set files in C:\\ZEMB\\ (on POSIX, C:\\ is the directory "
       "SETCTL_DRIVE_C names, / when it is unset), and rerun"},
      {6417, "OPEN", control,
       "too many files were open, in the run or in the whole system, to open "
       "C:\\ZEMB\\CONTROL.TXT",
       "end other programs or raise the limit of open files (ulimit -n on POSIX), and rerun"},
      {6412, "OPEN", flag,
       "the system rejected the creation of the flag C:\\ZEMB\\FLAG1.TXT; every set and program "
       "had run",
       "check the drive and file system that hold C:\\ZEMB\\ (on POSIX, the directory "
       "SETCTL_DRIVE_C names), and rerun"},
      {6414, "OPEN", flag,
       "the flag C:\\ZEMB\\FLAG1.TXT could not be created, access refused: C:\\ZEMB\\ takes no "
       "new file from the run's user, or a folder or a locked file has that name; every set and "
       "program had run",
       "let the run's user create files in C:\\ZEMB\\ (setctl-check tells before a run), clear "
       "the name FLAG1.TXT, and rerun"},
      {6415, "OPEN", flag,
       "the flag C:\\ZEMB\\FLAG1.TXT of an earlier run was still there, so this run could not "
       "create its own; every set and program had run",
       "remove C:\\ZEMB\\FLAG1.TXT and rerun (setctl-check finds a leftover flag before a run)"},
      {6416, "OPEN", flag,
       "the folder that holds C:\\ZEMB\\FLAG1.TXT (C:\\ZEMB\\, or its drive) was not found: it "
       "went away while the run went on",
       "see that C:\\ZEMB\\ stays in place while a run goes on (on POSIX, below the directory "
       "SETCTL_DRIVE_C names), and rerun"},
      {6417, "OPEN", flag,
       "too many files were open, in the run or in the whole system, to open "
       "C:\\ZEMB\\FLAG1.TXT",
       "end other programs or raise the limit of open files (ulimit -n on POSIX), and rerun"},
      {6421, "CLOSE", flag,
       "writing the flag C:\\ZEMB\\FLAG1.TXT was refused; every set and program had run, and the "
       "flag may be empty or cut short",
       "remove C:\\ZEMB\\FLAG1.TXT, find why the write was refused (permissions, a lock, a "
       "read-only share), and rerun"},
      {6422, "CLOSE", flag,
       "the disk that holds C:\\ZEMB\\ was full (or a quota or a file size limit was reached) "
       "when the flag C:\\ZEMB\\FLAG1.TXT was written; every set and program had run, and the "
       "flag may be empty or cut short",
       "free space on that disk, remove C:\\ZEMB\\FLAG1.TXT, and rerun"},
      {6423, "CLOSE", flag,
       "writing or closing the flag C:\\ZEMB\\FLAG1.TXT failed (an I/O error; a network share "
       "may tell of a failed write only at the close); every set and program had run, and the "
       "flag may be empty or cut short",
       "check the disk or the share, remove C:\\ZEMB\\FLAG1.TXT, and rerun"},
      {6500, "READ", "CON",
       "the operator's reply at a pause could not be read: reading standard input failed",
       "rerun with a standard input that can be read: a terminal, or a file of replies with a "
       "line per pause"},
      {6501, "READ", "CON",
       "standard input ended at a pause: the replies file (or pipe) holds fewer lines than the "
       "run has pauses, so the run stopped there",
       "give a line per pause (in operator mode one after each set and one at the end, in either "
       "mode one after each program that could not be started; an empty line continues), or "
       "answer at a terminal, and rerun"},
      {6421, "WRITE", "CON",
       "a console message could not be written: standard output refused the write",
       "rerun with standard output on a terminal, or redirected to a file that can be written"},
      {6422, "WRITE", "CON",
       "a console message could not be written: standard output goes to a full disk, past a "
       "file size limit, or to /dev/full",
       "free space where standard output goes, or send it elsewhere, and rerun"},
      {6700, nullptr, "",
       "there was not enough memory to open a file (the control file at the start, or the flag "
       "after every set and program had run)",
       "end other programs to free memory, and rerun"},
  };
  const ScratchDirectory scratch;
  // That first line is the run record every journal must begin with, so the report accepts the
  // journal built on it.
  const std::string start = lines_of(read_file(fixture("control_error.jsonl")))[0];
  // Backslashes are doubled for JSON, so C:\ZEMB\CONTROL.TXT is written as C:\\ZEMB\\CONTROL.TXT.
  // A null operation writes "operation":null,"file":null, for an error of no statement. Each call
  // overwrites the same file.
  const auto journal_ending_with = [&](int number, const char* operation, const std::string& file) {
    std::string escaped;
    for (char c : file) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const std::string where =
        operation ? "\"" + std::string(operation) + "\",\"file\":\"" + escaped + "\""
                  : std::string("null,\"file\":null");
    std::string journal = scratch.file("journal.jsonl");
    write_file(journal, start +
                            R"({"event":"end","time":"2026-12-12T09:30:00.001Z","status":1,"ms":1,)"
                            R"("error":{"number":)" +
                            std::to_string(number) + ",\"operation\":" + where + "}}\n");
    return journal;
  };
  std::set<int> explained;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " " + (c.operation ? c.operation : "") + " " + c.file);
    const Result result = run_report({journal_ending_with(c.number, c.operation, c.file)});
    // Every case's end record has status 1, so every report exits 1.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    // Without an operation the status line names the number alone, as in "run-time error F6700".
    const std::string error =
        "run-time error F" + std::to_string(c.number) +
        (c.operation ? ": " + std::string(c.operation) + "(" + c.file + ")" : std::string());
    const std::string ending = "\nstatus 1: " + error +
                               "\nno anomaly\n\nwhat happened: " + c.meaning +
                               "\nwhat to do: " + c.remedy + "\n";
    // Keeps the substr below from running on a report shorter than the expected ending.
    ASSERT_GE(result.out.size(), ending.size()) << result.out;
    // Compared from the end, so the header and tables before it are left free.
    EXPECT_EQ(result.out.substr(result.out.size() - ending.size()), ending);
    // A set, because a number may come with several files.
    explained.insert(c.number);
  }
  // Every number the program has a reason text for is among them.
  for (int number = 6000; number < 7000; ++number) {
    // reason_text says which numbers from 6000 to 6999 setctl explains. Each of them must be a
    // case above, so this fails if a new one goes without a case here.
    if (!setctl::reason_text(number).empty()) {
      EXPECT_EQ(explained.count(number), 1u) << number;
    }
  }
  // A number setctl never reports gets the status line, and no guess.
  const Result unknown = run_report({journal_ending_with(6999, "READ", control)});
  // The unknown number's report ends at the anomaly line: no explanation lines follow it.
  EXPECT_EQ(last_lines(unknown.out, 2),
            "status 1: run-time error F6999: READ(C:\\ZEMB\\CONTROL.TXT)\nno anomaly\n");
}

// The adding command in clean.jsonl's text is renamed to hold an ESC, "[2J" and é, and its code
// set to 1 so that the name appears in an anomaly line. There those characters must come out as
// \x1B and \xE9.
TEST(Report, BytesOutsidePrintableAsciiCannotReachTheTerminalRaw) {
  const ScratchDirectory scratch;
  const std::string journal = scratch.file("journal.jsonl");
  std::string text = read_file(fixture("clean.jsonl"));
  // The adding program fails, under a name holding an escape and a Latin-1 byte.
  const std::string from = R"("command":"C:\\ZEMB\\plexamund.exe","started":true,"code":0)";
  text.replace(text.find(from), from.size(),
               R"("command":"C:\\ZEMB\\plex\u001b[2J\u00e9.exe","started":true,"code":1)");
  write_file(journal, text);
  const Result result = run_report({journal});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(last_lines(result.out, 1),
            "! add \"C:\\ZEMB\\plex\\x1B[2J\\xE9.exe\" ended with exit code 1\n");
}

// The byte of the control file that stopped the read, as the end record
// names it: what it is, where, and how the file is to be saved. Members the
// report does not know are passed over.
TEST(Report, AControlFileErrorNamesItsByteAndHowToSaveTheFile) {
  // Each case appends members to the end record's error after "file". A known encoding gets its
  // own explanation and the save-as advice. A byte with line and column is placed by them; one
  // with only an offset is placed by its offset from 0. An unknown encoding, and the unknown
  // "seen" member, fall back to naming the byte.
  const std::string save_as =
      "what to do: save it as ANSI or plain text without a byte-order mark (Notepad: File, Save "
      "As, Encoding ANSI), holding two whole numbers, e.g. \"3 0\", check it with setctl-check, "
      "and rerun\n";
  const std::string whole_numbers =
      "what to do: write the number of sets and the mode as two whole numbers, e.g. \"3 0\", "
      "check it with setctl-check, and rerun\n";
  const struct {
    const char* name;
    int number;
    std::string members;  // after "file"
    std::string explained;
  } cases[] = {
      {"UTF-8 byte-order mark", 6101,
       R"(,"at":0,"byte":239,"line":1,"column":1,"encoding":"utf-8-bom")",
       "what happened: C:\\ZEMB\\CONTROL.TXT begins with a UTF-8 byte-order mark (bytes EF BB BF), "
       "which setctl reads as characters of the first number; nothing was run\n" +
           save_as},
      {"UTF-16 as Notepad saves Unicode", 6101,
       R"(,"at":0,"byte":255,"line":1,"column":1,"encoding":"utf-16")",
       "what happened: C:\\ZEMB\\CONTROL.TXT is UTF-16 text (what Notepad calls Unicode: it begins "
       "with bytes FF FE), of two bytes a character, where setctl reads one byte a character; "
       "nothing was run\n" +
           save_as},
      {"decimal point", 6101, R"(,"at":1,"byte":46,"line":1,"column":2)",
       "what happened: C:\\ZEMB\\CONTROL.TXT holds a decimal point at line 1, column 2: setctl "
       "reads whole numbers only; nothing was run\n" +
           whole_numbers},
      {"a semicolon, far into a long file", 6101, R"(,"at":1048577,"byte":59)",
       "what happened: C:\\ZEMB\\CONTROL.TXT holds byte 0x3B (';') at byte offset 1048577 (from "
       "0), which has no place in a whole number; nothing was run\n" +
           whole_numbers},
      {"an encoding this report does not know", 6101,
       R"(,"at":0,"byte":239,"line":1,"column":1,"encoding":"utf-32","seen":true)",
       "what happened: C:\\ZEMB\\CONTROL.TXT holds byte 0xEF at line 1, column 1, which has no "
       "place in a whole number; nothing was run\n" +
           whole_numbers},
      {"second repeat count", 6503, R"(,"at":3,"byte":42,"line":1,"column":4)",
       "what happened: C:\\ZEMB\\CONTROL.TXT has a second repeat count in one value (2*3*4), at "
       "the '*' at line 1, column 4; nothing was run\n" +
           whole_numbers},
      // An earlier setctl names no byte: the number's own explanation.
      {"no byte named", 6101, R"(,"at":0)",
       "what happened: C:\\ZEMB\\CONTROL.TXT holds a character that has no place in a whole "
       "number (a decimal point, an exponent, a letter); nothing was run\n"
       "what to do: write the number of sets and the operator-mode switch into "
       "C:\\ZEMB\\CONTROL.TXT as two whole numbers (3 0: three sets in silent mode; 3 1: in "
       "operator mode), check it with setctl-check, and rerun\n"},
  };
  const ScratchDirectory scratch;
  const std::string start = lines_of(read_file(fixture("control_error.jsonl")))[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same journal file is rewritten for each case.
    const std::string journal = scratch.file("journal.jsonl");
    write_file(journal, start +
                            R"({"event":"end","time":"2026-12-12T09:30:00.001Z","status":1,"ms":1,)"
                            R"("error":{"number":)" +
                            std::to_string(c.number) +
                            R"(,"operation":"READ","file":"C:\\ZEMB\\CONTROL.TXT")" + c.members +
                            "}}\n");
    const Result result = run_report({journal});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    // The last five lines: the status line, "no anomaly", a blank line, what happened, and what to
    // do.
    EXPECT_EQ(last_lines(result.out, 5), "status 1: run-time error F" + std::to_string(c.number) +
                                             ": READ(C:\\ZEMB\\CONTROL.TXT)\nno anomaly\n\n" +
                                             c.explained);
  }
}

// A run none of whose programs could be started went through every set and
// still reached its flag: what happened says so, not that everything ran,
// and what to do begins with why nothing could start.
TEST(Report, AnErrorAtTheFlagAfterNoProgramCouldStartSaysSo) {
  // A hand-made run of one set with interactive 0, in which the staging copy was not started.
  // `head` stops inside the solve record, whose ending each half of the test supplies. `tail`
  // holds the pauses, the adding program not started, and the end record with 6415 at the flag.
  const std::string head =
      R"({"event":"run","time":"2026-12-12T09:30:00.000Z","pid":4242,"version":"0.1.0","platform":"posix"})"
      "\n"
      R"({"event":"settings","time":"2026-12-12T09:30:00.001Z","set_count":1,"interactive":0})"
      "\n"
      R"({"event":"step","time":"2026-12-12T09:30:00.002Z","set":1,"kind":"stage","command":"copy C:\\ZEMB\\FSM1.TXT  C:\\ZEMB\\FSM.TXT","started":false,"ms":0})"
      "\n"
      R"({"event":"step","time":"2026-12-12T09:30:00.003Z","set":1,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE",)";
  const std::string tail =
      "\n"
      R"({"event":"pause","time":"2026-12-12T09:30:00.004Z","set":1,"reply":"continue","ms":1})"
      "\n"
      R"({"event":"step","time":"2026-12-12T09:30:00.005Z","set":0,"kind":"add","command":"C:\\ZEMB\\plexamund.exe","started":false,"ms":0})"
      "\n"
      R"({"event":"pause","time":"2026-12-12T09:30:00.006Z","set":0,"reply":"continue","ms":1})"
      "\n"
      R"({"event":"end","time":"2026-12-12T09:30:00.007Z","status":1,"ms":7,"error":{"number":6415,"operation":"OPEN","file":"C:\\ZEMB\\FLAG1.TXT"}})"
      "\n";
  const ScratchDirectory scratch;
  const std::string journal = scratch.file("journal.jsonl");
  const std::string page = scratch.file("page.html");

  // Here no step started at all. Neither the text nor the page may say that every set and program
  // had run, and the remedy must begin with why nothing could start.
  write_file(journal, head + R"("started":false,"ms":0})" + tail);
  const Result none = run_report({"--html", page, journal});
  EXPECT_EQ(none.status, 1);
  const std::string nothing_started =
      "the flag C:\\ZEMB\\FLAG1.TXT of an earlier run was still there, so this run could not "
      "create its own; the run had gone through every set and step, but none of its programs "
      "could be started";
  EXPECT_EQ(
      last_lines(none.out, 2),
      "what happened: " + nothing_started +
          "\n"
          "what to do: first find why no program could be started: setctl-check names the "
          "programs in C:\\ZEMB\\ that are missing or cannot be started, and a missing "
          "command interpreter (COMSPEC, PATH) for the copies; then remove "
          "C:\\ZEMB\\FLAG1.TXT and rerun (setctl-check finds a leftover flag before a run)\n");
  EXPECT_EQ(none.out.find("every set and program had run"), std::string::npos);
  const std::string html = read_file(page);
  // The page carries the same wording as the text.
  EXPECT_NE(html.find("none of its programs could be started"), std::string::npos);
  EXPECT_EQ(html.find("every set and program had run"), std::string::npos);

  // One program that started is enough for the usual words.
  write_file(journal, head + R"("started":true,"code":0,"ms":1})" + tail);
  // Now the solver started, and that one start brings back the usual explanation of 6415.
  const Result one = run_report({journal});
  EXPECT_EQ(last_lines(one.out, 2),
            "what happened: the flag C:\\ZEMB\\FLAG1.TXT of an earlier run was still there, so "
            "this run could not create its own; every set and program had run\n"
            "what to do: remove C:\\ZEMB\\FLAG1.TXT and rerun (setctl-check finds a leftover flag "
            "before a run)\n");
}

}  // namespace
}  // namespace report_test
