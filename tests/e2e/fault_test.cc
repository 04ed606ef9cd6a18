// Whole runs on POSIX in a world that misbehaves: standard streams closed or
// ending early, files that are not what they should be, children that die by
// a signal, interrupts, what children inherit, and a long run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

#define SKIP_ON_WINDOWS() \
  if (windows_build()) GTEST_SKIP() << "POSIX descriptors, signals, permissions and /proc"

const std::string kFlag = " OK\r\n";
const std::string kEndLine = "END OF SET CONTROL PROGRAM";
const std::string kOneSetCalls = "MOVRA.EXE\nplexamund.exe\nKESTU.exe\n";
const std::string kTwoSetCalls = "MOVRA.EXE\nMOVRA.EXE -s\nplexamund.exe\nKESTU.exe\n";
// Standard output of an operator-mode run of one set up to its last pause.
const std::string kOneOperatorSetToLastPause =
    start_line(1) + kCrLf + end_line(1) + kCrLf + kPrompt + kCrLf + kEndLine + kCrLf + kPrompt;
const std::string kOneOperatorSet = kOneOperatorSetToLastPause + kCrLf + kStop + kCrLf;

constexpr fs::perms kReadOnly =
    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms kEnterOnly =
    kReadOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

// Lets the program, run as nobody, into the drive and gives everyone
// `zemb` on ZEMB.
void open_to_everyone(const Drive& drive, fs::perms zemb = fs::perms::all) {
  fs::permissions(drive.root(), kEnterOnly | fs::perms::owner_write);
  fs::permissions(drive.path(""), zemb);
}

TEST(ClosedStandardStream, InputClosedLetsEveryPausePass) {
  SKIP_ON_WINDOWS();
  Drive drive;
  drive.write("CONTROL.TXT", "1 1\r\n");
  RunOptions options;
  options.input_closed = true;
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.out, kOneOperatorSet);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(drive.read("FLAG1.TXT"), kFlag);
}

TEST(ClosedStandardStream, OutputClosedKeepsConsoleLinesOutOfTheFlagFile) {
  SKIP_ON_WINDOWS();
  Drive drive;
  drive.write("CONTROL.TXT", "1 1\r\n");
  RunOptions options;
  options.output = Output::kClosed;
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(drive.calls(), kOneSetCalls);
  EXPECT_EQ(drive.read("FLAG1.TXT"), kFlag);
}

TEST(ClosedStandardStream, ErrorClosedLosesTheReportButNotTheStatus) {
  SKIP_ON_WINDOWS();
  Drive drive;
  RunOptions options;
  options.error_closed = true;
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(drive.read("CONTROL.TXT"), "") << "the report must not land in the control file";
}

TEST(StandardInput, PipeThatEndsEarlyEndsTheRunAtThePauseThatFindsTheEnd) {
  SKIP_ON_WINDOWS();
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string out;
    std::string calls;
  };
  const Case cases[] = {
      {"at the first pause",
       {},
       start_line(1) + kCrLf + end_line(1) + kCrLf + kPrompt + kCrLf,
       "MOVRA.EXE\n"},
      {"at the second pause", {"\n"}, kOneOperatorSetToLastPause + kCrLf, kOneSetCalls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    drive.write("CONTROL.TXT", "1 1\r\n");
    RunOptions options;
    options.input_pipe = PipeInput{c.pieces};
    const RunResult run = run_program(drive, options);
    EXPECT_EQ(run.err, error_report("F6501: READ(CON", "end of input while a value was wanted"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(drive.calls(), c.calls);
    EXPECT_EQ(drive.read("FLAG1.TXT"), std::nullopt);
  }
}

// An operator's reply is a line: how a pipe happens to cut it into reads
// must not change the command that runs.
TEST(StandardInput, LineDeliveredInPiecesIsOneReply) {
  SKIP_ON_WINDOWS();
  Drive drive;
  drive.write("CONTROL.TXT", "-1 1\r\n");
  RunOptions options;
  options.environment.push_back({"COMSPEC", drive.install_interpreter_stand_in()});
  options.input_pipe = PipeInput{{"ec", "ho hi\n"}, std::chrono::milliseconds(100)};
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(drive.commands(), "</c><echo hi>\n");
  EXPECT_EQ(run.out, kEndLine + kCrLf + kPrompt + kCrLf + kStop + kCrLf);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// A character device is read as a console, a read per reply. One that never
// ends a line must not keep a pause draining it for ever: each pause takes
// its 126 bytes (NULs here, which reach the interpreter as an empty
// argument), the rest of the "line" is bounded, and the run goes on.
TEST(StandardInput, DeviceThatNeverEndsALineDoesNotHoldThePause) {
  SKIP_ON_WINDOWS();
  Drive drive;
  drive.write("CONTROL.TXT", "1 1\r\n");
  RunOptions options;
  options.environment.push_back({"COMSPEC", drive.install_interpreter_stand_in()});
  options.input_device = "/dev/zero";
  options.may_hang = true;
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.signal, 0) << "killed: the pause never ended";
  EXPECT_EQ(run.out, kOneOperatorSet);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  const std::string copies =
      "</c><copy C:\\ZEMB\\FSM1.TXT  C:\\ZEMB\\FSM.TXT>\n"
      "</c><copy C:\\ZEMB\\D1.TXT  C:\\ZEMB\\disc-line.dat>\n"
      "</c><copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut1.txt>\n";
  EXPECT_EQ(drive.commands(), copies + "</c><>\n</c><>\n");
  EXPECT_EQ(drive.read("FLAG1.TXT"), kFlag);
}

TEST(ControlFile, ReadOnlyFileIsReadAllTheSame) {
  SKIP_ON_WINDOWS();
  // As root, permissions do not restrict the program; as nobody they do.
  for (const bool unprivileged : {false, true}) {
    SCOPED_TRACE(unprivileged ? "unprivileged" : "as the suite's user");
    Drive drive;
    drive.write("CONTROL.TXT", "1 1\r\n");
    fs::permissions(drive.path("CONTROL.TXT"), kReadOnly);
    open_to_everyone(drive);
    if (unprivileged && !unprivileged_runs_possible(drive)) {
      GTEST_SKIP() << "nobody cannot reach the program or the drive";
    }
    RunOptions options;
    options.unprivileged = unprivileged;
    const RunResult run = run_program(drive, options);
    EXPECT_EQ(run.out, kOneOperatorSet);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(drive.read("CONTROL.TXT"), "1 1\r\n");
    EXPECT_EQ(fs::status(drive.path("CONTROL.TXT")).permissions(), kReadOnly);
    EXPECT_EQ(drive.read("FLAG1.TXT"), kFlag);
  }
}

TEST(ControlFile, PathThatDoesNotExistIsAnOpenErrorAndCreatesNothing) {
  SKIP_ON_WINDOWS();
  struct Case {
    const char* what;
    void (*lay_out)(const Drive&, RunOptions&);
    const char* left;  // what stands where ZEMB was wanted, relative to the drive
  };
  const Case cases[] = {
      {"no ZEMB directory", [](const Drive& d, RunOptions&) { d.remove_installation(); }, "ZEMB"},
      {"ZEMB a plain file",
       [](const Drive& d, RunOptions&) {
         d.remove_installation();
         std::ofstream(d.root() + "/ZEMB") << "a file";
       },
       "ZEMB"},
      {"no drive directory",
       [](const Drive& d, RunOptions& o) {
         o.environment.push_back({"SETCTL_DRIVE_C", d.root() + "/nowhere"});
       },
       "nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    RunOptions options;
    c.lay_out(drive, options);
    const bool was_there = fs::exists(drive.root() + "/" + c.left);
    const RunResult run = run_program(drive, options);
    EXPECT_EQ(run.err,
              error_report("F6416: OPEN(C:\\ZEMB\\CONTROL.TXT", "directory or drive not found"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(fs::exists(drive.root() + "/" + c.left), was_there) << "nothing is created";
  }
}

TEST(FlagFile, DirectoryInItsPlaceIsRefusedAfterAllTheWork) {
  SKIP_ON_WINDOWS();
  Drive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  fs::create_directory(drive.path("FLAG1.TXT"));
  const RunResult run = run_program(drive);
  EXPECT_EQ(run.err, error_report("F6414: OPEN(C:\\ZEMB\\FLAG1.TXT", "access to the file refused"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "") << "no stop message";
  EXPECT_EQ(drive.calls(), kTwoSetCalls);
  EXPECT_TRUE(fs::is_directory(drive.path("FLAG1.TXT")));
  EXPECT_TRUE(fs::is_empty(drive.path("FLAG1.TXT")));
}

TEST(FlagFile, DirectoryThatRefusesNewFilesIsAnOpenError) {
  SKIP_ON_WINDOWS();
  Drive drive;
  drive.write("CONTROL.TXT", "-1 0\r\n");
  // No sets, so no copies fail into the report; the stand-ins cannot log
  // here either.
  open_to_everyone(drive, kEnterOnly);
  if (!unprivileged_runs_possible(drive)) {
    fs::permissions(drive.path(""), fs::perms::owner_all, fs::perm_options::add);
    GTEST_SKIP() << "nobody cannot reach the program or the drive";
  }
  RunOptions options;
  options.unprivileged = true;
  const RunResult run = run_program(drive, options);
  fs::permissions(drive.path(""), fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(run.err, error_report("F6414: OPEN(C:\\ZEMB\\FLAG1.TXT", "access to the file refused"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(drive.read("FLAG1.TXT"), std::nullopt);
}

// A status of 128 + N is an ordinary status, not the launch failure value.
TEST(ChildSignal, ChildKilledByASignalIsNoLaunchFailure) {
  SKIP_ON_WINDOWS();
  struct Case {
    const char* program;
    int signal;
  };
  for (const Case& c : {Case{kSolver, SIGKILL}, Case{kSolver, SIGSEGV}, Case{kAdding, SIGABRT},
                        Case{kDifferences, SIGTERM}}) {
    SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.signal));
    Drive drive;
    drive.write("CONTROL.TXT", "2 0\r\n");
    drive.write(std::string(c.program) + ".signal", std::to_string(c.signal));
    const RunResult run = run_program(drive);
    EXPECT_EQ(run.out, kStop);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(drive.calls(), kTwoSetCalls);
    EXPECT_EQ(drive.read("FLAG1.TXT"), kFlag);
  }
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The signal's default action: no report, no stop message, no owed line
// end, no flag file. Sent to the whole group, it takes the child too.
TEST(Interrupt, WhileTheSolverRunsEndsTheProgramAtOnce) {
  SKIP_ON_WINDOWS();
  for (const int signal : kInterrupts) {
    for (const bool to_group : {false, true}) {
      SCOPED_TRACE(std::to_string(signal) + (to_group ? " to the group" : " to the program"));
      Drive drive;
      drive.write("CONTROL.TXT", "1 1\r\n");
      // Longer than any wait of the test: only a signal ends it in time.
      drive.write("MOVRA.EXE.sleep", "120000");
      RunOptions options;
      options.interrupt = Interrupt{
          signal, [&](const std::string&) { return drive.read("MOVRA.EXE.pid").has_value(); },
          to_group};
      const RunResult run = run_program(drive, options);
      EXPECT_EQ(run.signal, signal);
      EXPECT_EQ(run.out, start_line(1));
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(drive.calls(), "MOVRA.EXE\n");
      EXPECT_EQ(drive.read("FLAG1.TXT"), std::nullopt);

      const pid_t solver = std::stoi(drive.read("MOVRA.EXE.pid").value_or("0"));
      ASSERT_GT(solver, 0);
      // Sent to the group, every signal reaches the solver; sent to the
      // program alone, SIGTERM and SIGHUP are passed on and the program
      // ends only after the solver has. SIGINT to the program alone, which
      // no terminal sends, leaves the solver running as before.
      if (to_group || signal != SIGINT) {
        EXPECT_TRUE(eventually([&] { return process_gone(solver); })) << "solver left behind";
      }
      if (!process_gone(solver)) ::kill(solver, SIGKILL);
    }
  }
}

TEST(Interrupt, AtAPauseEndsTheProgramAtOnce) {
  SKIP_ON_WINDOWS();
  for (const int signal : kInterrupts) {
    for (const bool to_group : {false, true}) {
      SCOPED_TRACE(std::to_string(signal) + (to_group ? " to the group" : " to the program"));
      Drive drive;
      drive.write("CONTROL.TXT", "-1 1\r\n");
      RunOptions options;
      options.input_pipe = PipeInput{{}, {}, /*stays_open=*/true};
      options.interrupt = Interrupt{
          signal, [](const std::string& out) { return out.find(kPrompt) != std::string::npos; },
          to_group};
      const RunResult run = run_program(drive, options);
      EXPECT_EQ(run.signal, signal);
      EXPECT_EQ(run.out, kEndLine + kCrLf + kPrompt);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(drive.calls(), "plexamund.exe\nKESTU.exe\n");
      EXPECT_EQ(drive.read("FLAG1.TXT"), std::nullopt);
    }
  }
}

// Children get descriptors 0 to 2 and nothing else the program holds or
// was handed, and no signal ignored or blocked on their behalf.
TEST(Inheritance, ChildrenGetOnlyTheStandardDescriptorsAndDefaultSignals) {
  SKIP_ON_WINDOWS();
  const std::vector<int> handed[] = {{}, {7}, {3, 4, 100}};
  for (const std::vector<int>& descriptors : handed) {
    SCOPED_TRACE(::testing::PrintToString(descriptors));
    Drive drive;
    drive.write("CONTROL.TXT", "1 0\r\n");
    drive.install_stand_in("shell");
    for (const char* name : {"shell", kSolver, kAdding, kDifferences}) {
      drive.write(std::string(name) + ".fds", "");
    }
    RunOptions options;
    options.environment.push_back({"COMSPEC", drive.path("shell")});
    options.inherited_descriptors = descriptors;
    const RunResult run = run_program(drive, options);
    EXPECT_EQ(run.status, 0);
    std::string expected;
    for (const char* name : {"shell", "shell", kSolver, "shell", kAdding, kDifferences}) {
      expected += std::string(name) + " fds 0 1 2 ignored blocked\n";
    }
    EXPECT_EQ(drive.read("fds.log"), expected);
  }
}

// Sets in the long run: SETCTL_E2E_LONG_RUN_SETS when given, else fewer
// under the sanitizers, where every start of a child costs several times as
// much and the leak check at exit finds memory lost for good at any count.
int long_run_sets() {
  if (const char* sets = std::getenv("SETCTL_E2E_LONG_RUN_SETS"); sets && *sets != '\0') {
    return std::stoi(sets);
  }
#if defined(__SANITIZE_ADDRESS__)
  return 1000;
#else
  return 20000;
#endif
}

TEST(LongRun, DescriptorsAndMemoryStayFlat) {
  SKIP_ON_WINDOWS();
  const int sets = long_run_sets();
  ASSERT_GT(sets, 100);
  Drive drive;
  drive.write("CONTROL.TXT", std::to_string(sets) + " 0\r\n");
  drive.write("MOVRA.EXE.probe", "100 " + std::to_string(sets));
  RunOptions options;
#if defined(__SANITIZE_ADDRESS__)
  // Freed memory waits in a quarantine before it is reused, so resident
  // memory would grow with every allocation ever made, kept or not.
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string asan = given != nullptr && *given ? std::string(given) + ":" : "";
  options.environment.push_back(
      {"ASAN_OPTIONS", asan + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
#endif
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.out, kStop);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(drive.read("FLAG1.TXT"), kFlag);

  std::istringstream probes(drive.read("probe.log").value_or(""));
  long at_first = 0, fds_first = 0, rss_first = 0, at_last = 0, fds_last = 0, rss_last = 0;
  ASSERT_TRUE(probes >> at_first >> fds_first >> rss_first >> at_last >> fds_last >> rss_last)
      << drive.read("probe.log").value_or("(no probe.log)");
  EXPECT_EQ(at_first, 100);
  EXPECT_EQ(at_last, sets);
  EXPECT_EQ(fds_last, fds_first);
  EXPECT_LE(rss_last, rss_first + std::max(rss_first / 10, 512L))
      << "kB at set 100: " << rss_first << ", at set " << sets << ": " << rss_last;
}

}  // namespace
}  // namespace e2e
