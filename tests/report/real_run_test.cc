// Journals written by real runs of setctl against the stand-in programs, read
// by the report: after the run, and while it runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report_process.h"

namespace report_test {
namespace {

namespace fs = std::filesystem;

// A drive C: with the stand-ins as the three programs and the inputs of sets
// 1 to 10; the control file is the test's.
class RunDrive {
 public:
  // scratch_ is built before this body runs, so ZEMB goes inside its directory. The same program
  // is copied under all three program names. Sets 1 to 10 get inputs whose text is the file's name
  // in lower case without its extension: FSM2.TXT holds "fsm2" and D2.TXT holds "d2".
  // solver_failing_on matches on that text.
  RunDrive() {
    fs::create_directory(zemb());
    for (const char* program : {"MOVRA.EXE", "plexamund.exe", "KESTU.exe"}) {
      fs::copy_file(SETCTL_STAND_IN, zemb() + "/" + program);
    }
    for (int set = 1; set <= 10; ++set) {
      const std::string k = std::to_string(set);
      write("FSM" + k + ".TXT", "fsm" + k);
      write("D" + k + ".TXT", "d" + k);
    }
  }
  // With SETCTL_DRIVE_C at the scratch root, this is the directory the reports call C:\ZEMB\. The
  // journal lies beside it, outside ZEMB.
  std::string zemb() const { return scratch_.file("ZEMB"); }
  std::string journal() const { return scratch_.file("journal.jsonl"); }
  void write(const std::string& name, const std::string& content) const {
    write_file(zemb() + "/" + name, content);
  }
  // setctl's argv and environment; setctl-cmd beside it makes the copies.
  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"SETCTL_DRIVE_C", scratch_.path()}, {"SETCTL_JOURNAL", journal()}};
  }
  // Blocks until setctl ends. It runs with the scratch root as working directory and standard
  // input from /dev/null, and leaves the journal for run_report to read afterwards.
  Result run() const {
    return report_test::run({setctl_program()}, environment(), scratch_.path());
  }

 private:
  ScratchDirectory scratch_;
};

// Replaces the solver by a script that ends with `code` on the set whose
// staged input is `fsm`, and with 0 on the others.
void solver_failing_on(const RunDrive& drive, const std::string& fsm, int code) {
  // The script copies the staged FSM.TXT to FasmaOut.txt in its own directory, then compares
  // FSM.TXT's text with `fsm`. With fsm "fsm2" and code 3, only set 2 (whose staged input holds
  // "fsm2") ends with 3. `fsm` goes into the shell test unquoted, so it has to be one plain word.
  const std::string solver = drive.zemb() + "/MOVRA.EXE";
  fs::remove(solver);
  write_file(solver,
             "#!/bin/sh\n"
             "here=$(dirname \"$0\")\n"
             "cat \"$here/FSM.TXT\" >\"$here/FasmaOut.txt\"\n"
             "[ \"$(cat \"$here/FSM.TXT\")\" = " +
                 fsm + " ] && exit " + std::to_string(code) + "\nexit 0\n");
  // The file write_file creates has no execute bit. owner_all gives the owner read, write and
  // execute, so that setctl can start the script.
  fs::permissions(solver, fs::perms::owner_all);
}

// "3 0" asks for three sets in silent mode. The report exits 0 only when the run's status is 0 and
// no anomaly is found.
TEST(RealRun, TheDemonstrationsThreeSetsAndStatusZero) {
  const RunDrive drive;
  drive.write("CONTROL.TXT", "3 0\r\n");
  const Result run = drive.run();
  ASSERT_EQ(run.status, 0) << run.err;
  const Result report = run_report({drive.journal()});
  EXPECT_EQ(report.status, 0) << report.out << report.err;
  EXPECT_NE(
      report.out.find("3 sets, silent mode\n\n  set  copies in  solver  solver time  copy out\n"
                      "    1  ok         exit 0  "),
      std::string::npos)
      << report.out;
  for (const char* row : {"    2  ok         exit 0  ", "    3  ok         exit 0  ",
                          "  adding       exit 0  ", "  differences  exit 0  "}) {
    EXPECT_NE(report.out.find(row), std::string::npos) << row << "\n" << report.out;
  }
  EXPECT_NE(report.out.find("\nstatus 0: ended normally\nno anomaly\n"), std::string::npos);
  EXPECT_NE(report.out.find("run 1 of 1: setctl "), std::string::npos);
}

// setctl itself still ends with 0, and the sets after set 2 still run. The report exits 1 for the
// one anomaly and marks set 2's row with "!".
TEST(RealRun, SolverExitCodeThreeOnSetTwo) {
  const RunDrive drive;
  drive.write("CONTROL.TXT", "3 0\r\n");
  solver_failing_on(drive, "fsm2", 3);
  ASSERT_EQ(drive.run().status, 0);
  const Result report = run_report({drive.journal()});
  EXPECT_EQ(report.status, 1);
  EXPECT_NE(report.out.find("\n!   2  ok         exit 3  "), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("status 0: ended normally\n1 anomaly:\n"
                            "! set 2: solve \"C:\\ZEMB\\MOVRA.EXE -s\" ended with exit code 3\n"),
            std::string::npos)
      << report.out;
}

// Both runs append to the same journal. The report shows the last run by default ("run 2 of 2");
// --run 1 picks the first, which ended cleanly and so exits 0.
TEST(RealRun, FlagLeftByAnEarlierRunAndASecondRunInTheSameJournal) {
  const RunDrive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  ASSERT_EQ(drive.run().status, 0);
  // The flag of the first run is still there: error 6415 after all the work.
  ASSERT_EQ(drive.run().status, 1);
  const Result last = run_report({drive.journal()});
  EXPECT_EQ(last.status, 1);
  EXPECT_NE(last.out.find("run 2 of 2: "), std::string::npos);
  EXPECT_NE(
      last.out.find("status 1: run-time error F6415: OPEN(C:\\ZEMB\\FLAG1.TXT)\nno anomaly\n"),
      std::string::npos)
      << last.out;
  const Result first = run_report({"--run", "1", drive.journal()});
  EXPECT_EQ(first.status, 0) << first.out;
}

// setctl's own status is not checked here; only the journal it leaves matters. Without D2.TXT, set
// 2's staging copy ends with code 1. Without plexamund.exe, the adding step cannot be started.
// Both count as anomalies.
TEST(RealRun, MissingInputAndMissingAddingProgram) {
  const RunDrive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  fs::remove(drive.zemb() + "/D2.TXT");
  fs::remove(drive.zemb() + "/plexamund.exe");
  drive.run();
  const Result report = run_report({drive.journal()});
  EXPECT_EQ(report.status, 1);
  EXPECT_NE(report.out.find("! set 2: stage \"copy C:\\ZEMB\\D2.TXT  C:\\ZEMB\\disc-line.dat\" "
                            "ended with exit code 1\n"),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("! add \"C:\\ZEMB\\plexamund.exe\" could not be started\n"),
            std::string::npos)
      << report.out;
}

// setctl started in the background, with a slow solver.
class BackgroundRun {
 public:
  // The child sets the drive environment, drops COMSPEC, works from ZEMB rather than the scratch
  // root RunDrive::run uses, and discards its standard output. Exit 126 marks a failure before
  // exec, and 127 a failed exec. Unlike run(), the constructor returns at once, so the test can
  // read the journal while setctl is writing it.
  explicit BackgroundRun(const RunDrive& drive) {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : drive.environment())
        ::setenv(name.c_str(), value.c_str(), 1);
      ::unsetenv("COMSPEC");
      if (::chdir(drive.zemb().c_str()) != 0) ::_exit(126);
      // Its console lines are not what these tests look at.
      if (::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
      const std::string program = setctl_program();
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // A test that fails early leaves no setctl running: a child still going is killed, and in either
  // case it is reaped.
  ~BackgroundRun() {
    if (pid_ > 0 && !ended()) ::kill(pid_, SIGKILL);
    wait();
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  // status_ stays -1 until the child is reaped. WNOHANG polls without blocking, and once a status
  // has been caught, later calls return true without asking again.
  bool ended() {
    if (status_ >= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_ >= 0;
  }
  // Blocks until the child ends, unless ended() already reaped it; a second waitpid on a reaped
  // child would fail.
  void wait() {
    int status = 0;
    if (status_ < 0 && ::waitpid(pid_, &status, 0) == pid_) status_ = status;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// The report starts first and follows the journal through a pipe, where it writes one line per
// finished set. MOVRA.EXE.sleep is written beside the solver to make its sets slow, so the run is
// still going when set 1's line arrives.
TEST(RealRun, FollowedThroughAPipeWhileItRuns) {
  const RunDrive drive;
  drive.write("CONTROL.TXT", "3 0\r\n");
  drive.write("MOVRA.EXE.sleep", "600");
  Running report({report_program(), "--follow", drive.journal()}, Output::kPipe);
  BackgroundRun run(drive);
  ASSERT_TRUE(report.read_until_contains("set 1 of 3 done: solver exit 0 after 0."));
  // The line came while the run still had two slow sets to go.
  EXPECT_FALSE(run.ended());
  // finish() returns once the report's output ends, after the run's end record. It gives 0 because
  // the run ended with status 0 and no anomaly. run.wait() then reaps setctl.
  EXPECT_EQ(report.finish(), 0);
  run.wait();
  const std::string& out = report.output();
  for (const char* line :
       {"set 2 of 3 done: ", "set 3 of 3 done: ", "adding done: exit 0", "differences done: exit 0",
        "\nstatus 0: ended normally\nno anomaly\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// Here setctl starts before the report, and the report writes to a pseudo-terminal, where it
// redraws one line with CR.
TEST(RealRun, FollowedOnATerminalWhileItRuns) {
  const RunDrive drive;
  drive.write("CONTROL.TXT", "3 0\r\n");
  drive.write("MOVRA.EXE.sleep", "600");
  BackgroundRun run(drive);
  Running report({report_program(), "--follow", drive.journal()}, Output::kTerminal);
  // The bar has 24 cells. After one of three sets, 8 are filled (24 × 1/3); after two, 16 (24 ×
  // 2/3).
  ASSERT_TRUE(report.read_until_contains("\rset 2 of 3 [########................] 0:0"));
  EXPECT_FALSE(run.ended());
  ASSERT_TRUE(report.read_until_contains("\rset 3 of 3 [################........] 0:0"));
  EXPECT_EQ(report.finish(), 0);
  const std::string& out = report.output();
  // Every redraw stays on the first line: its LF comes only after the last drawing of set 3's bar,
  // and the summary follows.
  const std::size_t line_end = out.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  EXPECT_GT(line_end, out.find("\rset 3 of 3 ["));
  EXPECT_NE(out.find("about 0:0"), std::string::npos) << out;
  EXPECT_NE(out.find("\nstatus 0: ended normally\nno anomaly\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace report_test
