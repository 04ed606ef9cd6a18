// Whole runs of the program against the stand-in calculation programs:
// exact bytes on standard output and standard error, the exit status, the
// programs started, and the flag file.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace e2e {
namespace {

// Bytes the run leaves in FLAG1.TXT when it reaches its end.
const std::string kFlag = " OK\r\n";

// Solver starts for the given number of sets: the first without an argument, each later one with
// -s; e.g. 3 gives MOVRA.EXE, then MOVRA.EXE -s twice.
std::string solver_calls(int sets) {
  std::string calls;
  for (int set = 1; set <= sets; ++set) calls += set == 1 ? "MOVRA.EXE\n" : "MOVRA.EXE -s\n";
  return calls;
}

// The two programs started once after the sets, the adding one before the differences one.
std::string after_sets() {
  return "plexamund.exe\nKESTU.exe\n";
}

// What standard output holds for an operator-mode run of `sets` sets in which
// every program starts and every pause gets an empty reply.
std::string operator_run_output(int sets) {
  // The CRLF that closes each prompt is written by what follows it, so it comes before each later
  // set's start line and once after the last set; for 0 sets only the end line, its prompt and the
  // stop text remain.
  std::string out;
  for (int set = 1; set <= sets; ++set) {
    if (set > 1) out += kCrLf;
    out += start_line(set) + kCrLf + end_line(set) + kCrLf + kPrompt;
  }
  if (sets > 0) out += kCrLf;
  out += "END OF SET CONTROL PROGRAM" + kCrLf + kPrompt + kCrLf + kStop + kCrLf;
  return out;
}

struct SilentCase {
  const char* name;
  const char* control;
  std::string calls;
};

class SilentRun : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentRun, StartsTheProgramsAndStopsQuietly) {
  Drive drive;
  drive.write("CONTROL.TXT", GetParam().control);
  const RunResult run = run_program(drive);
  // A silent run writes only the stop text, with no line end after it.
  EXPECT_EQ(run.out, kStop);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(drive.calls(), GetParam().calls);
  EXPECT_EQ(drive.read("FLAG1.TXT"), kFlag);
}

// Zero sets still start the solver once while a negative count starts none; mode values 2 and -1
// run as silently as 0; a comma may separate the numbers and no line end is needed.
INSTANTIATE_TEST_SUITE_P(
    SetCounts, SilentRun,
    ::testing::Values(SilentCase{"ZeroSets", "0 0\r\n", solver_calls(1) + after_sets()},
                      SilentCase{"NegativeCount", "-5 0\r\n", after_sets()},
                      SilentCase{"OneSet", "1 0\r\n", solver_calls(1) + after_sets()},
                      SilentCase{"ThreeSetsSwitchTwo", "3 2\r\n", solver_calls(3) + after_sets()},
                      SilentCase{"TwelveSetsSwitchMinusOne", "12 -1\r\n",
                                 solver_calls(12) + after_sets()},
                      SilentCase{"CommaNoLineEnd", "2,0", solver_calls(2) + after_sets()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OperatorRun, ThreeSetsPauseAfterEachSetAndAtTheEnd) {
  Drive drive;
  drive.write("CONTROL.TXT", "3 1\r\n");
  RunOptions options;
  // Four empty replies: one for the pause after each of the three sets and one after the end line.
  options.input_file = "\n\n\n\n";
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.out, operator_run_output(3));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(drive.calls(), solver_calls(3) + after_sets());
  EXPECT_EQ(drive.read("FLAG1.TXT"), kFlag);
}

TEST(OperatorRun, ZeroSetsShowOnlyTheEndLine) {
  Drive drive;
  drive.write("CONTROL.TXT", "0 1\r\n");
  const RunResult run = run_program(drive);
  EXPECT_EQ(run.out, operator_run_output(0));
  EXPECT_EQ(run.status, 0);
  // No set lines are shown, yet the solver is started once, as in the silent zero-set run.
  EXPECT_EQ(drive.calls(), solver_calls(1) + after_sets());
}

TEST(OperatorRun, TwelveSetsNumberEveryLine) {
  Drive drive;
  drive.write("CONTROL.TXT", "12 1\r\n");
  const RunResult run = run_program(drive);  // the null device answers every pause
  EXPECT_EQ(run.out, operator_run_output(12));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(drive.calls(), solver_calls(12) + after_sets());
}

TEST(OperatorRun, ChildOutputContinuesTheOwedLine) {
  Drive drive;
  drive.write("CONTROL.TXT", "1 1\r\n");
  drive.set_output(kSolver, "solving\n");
  const RunResult run = run_program(drive);
  // The child's output follows the start line before its CRLF: the 10 extra bytes are the 8 of
  // "solving\n" and the 2 of the CRLF owed to the start line.
  EXPECT_EQ(run.out.substr(0, start_line(1).size() + 10), start_line(1) + "solving\n\r\n");
  EXPECT_EQ(run.status, 0);
}

TEST(LaunchFailure, MissingSolverIsReportedAndPausedOnInEveryMode) {
  Drive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  drive.remove(kSolver);
  const RunResult run = run_program(drive);
  // Even in silent mode each failed solver start prints ABNORMAL END and pauses; the stop text
  // then gets a CRLF, which a quiet silent run leaves off.
  EXPECT_EQ(run.out, "ABNORMAL END" + kCrLf + kPrompt + kCrLf + "ABNORMAL END" + kCrLf + kPrompt +
                         kCrLf + kStop + kCrLf);
  EXPECT_EQ(run.status, 0);
  // Only the solver is missing, so the adding and differences programs still run and the flag is
  // written.
  EXPECT_EQ(drive.calls(), after_sets());
  EXPECT_EQ(drive.read("FLAG1.TXT"), kFlag);
}

TEST(LaunchFailure, MissingSolverInOperatorModeStillEndsTheSet) {
  Drive drive;
  drive.write("CONTROL.TXT", "1 1\r\n");
  drive.remove(kSolver);
  const RunResult run = run_program(drive);
  // The failure report and its pause come between the start and end lines, and the set still ends
  // with its end line and pause.
  EXPECT_EQ(run.out, start_line(1) + kCrLf + "ABNORMAL END" + kCrLf + kPrompt + kCrLf +
                         end_line(1) + kCrLf + kPrompt + kCrLf + "END OF SET CONTROL PROGRAM" +
                         kCrLf + kPrompt + kCrLf + kStop + kCrLf);
  EXPECT_EQ(run.status, 0);
}

TEST(LaunchFailure, ZeroSetSolverFailureIsNotReported) {
  Drive drive;
  drive.write("CONTROL.TXT", "0 0\r\n");
  drive.remove(kSolver);
  const RunResult run = run_program(drive);
  // The one solver start of a zero-set run fails without a report: the output is the stop text
  // alone.
  EXPECT_EQ(run.out, kStop);
  EXPECT_EQ(run.status, 0);
}

struct AfterSetsFailure {
  const char* name;
  const char* program;
  const char* line;
  const char* calls;
};

class AfterSetsLaunchFailure : public ::testing::TestWithParam<AfterSetsFailure> {};

TEST_P(AfterSetsLaunchFailure, IsReportedAndTheRunGoesOn) {
  Drive drive;
  // A count of -1 runs no sets, so the calls show only the program left in place, while the
  // missing one prints its line and a pause.
  drive.write("CONTROL.TXT", "-1 0\r\n");
  drive.remove(GetParam().program);
  const RunResult run = run_program(drive);
  EXPECT_EQ(run.out, std::string(GetParam().line) + kCrLf + kPrompt + kCrLf + kStop + kCrLf);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(drive.calls(), GetParam().calls);
  EXPECT_EQ(drive.read("FLAG1.TXT"), kFlag);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, AfterSetsLaunchFailure,
    ::testing::Values(AfterSetsFailure{"Adding", kAdding, "ABNORMAL END OF ADDING SETS",
                                       "KESTU.exe\n"},
                      AfterSetsFailure{"Differences", kDifferences, "ABNORMAL END OF DEFFERENCES",
                                       "plexamund.exe\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchFailure, ProgramThatCannotBeStartedCountsAsMissing) {
  // An empty file and a text file at the solver's path both fail to start and are reported as if
  // missing.
  for (const char* content : {"", "not a program at all\n"}) {
    Drive drive;
    drive.write("CONTROL.TXT", "1 0\r\n");
    drive.write(kSolver, content);
    const RunResult run = run_program(drive);
    EXPECT_EQ(run.out, "ABNORMAL END" + kCrLf + kPrompt + kCrLf + kStop + kCrLf) << content;
    EXPECT_EQ(run.status, 0);
  }
}

TEST(LaunchFailure, NonZeroExitCodesAreNotExamined) {
  Drive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  drive.set_exit_code(kSolver, 1);
  drive.set_exit_code(kAdding, 255);
  const RunResult run = run_program(drive);
  // Exit codes 1 and 255 are not reported: the output is the stop text alone.
  EXPECT_EQ(run.out, kStop);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(drive.calls(), solver_calls(2) + after_sets());
}

// Exit codes beyond a byte and the exact command line exist only on Windows;
// POSIX children end with 0 to 255 and receive an argument vector.
TEST(WindowsLaunch, ExitCodesWhoseLow16BitsAreAllSetCountAsLaunchFailures) {
  if (!windows_build()) GTEST_SKIP() << "exit codes above 255 exist only on Windows";
  struct Case {
    int code;
    bool reported;
  };
  // 65535 and -1 (0xFFFFFFFF as 32 bits) have all low 16 bits set and count as launch failures;
  // 65536 (0x10000) has them all clear and 1 sets only one, so neither is reported.
  for (const Case& c : {Case{65535, true}, Case{-1, true}, Case{65536, false}, Case{1, false}}) {
    Drive drive;
    drive.write("CONTROL.TXT", "1 0\r\n");
    drive.set_exit_code(kSolver, c.code);
    const RunResult run = run_program(drive);
    const std::string reported = "ABNORMAL END" + kCrLf + kPrompt + kCrLf;
    // A reported failure adds the ABNORMAL END line, its pause and a CRLF after the stop text.
    EXPECT_EQ(run.out, (c.reported ? reported : "") + kStop + (c.reported ? kCrLf : "")) << c.code;
    EXPECT_EQ(run.status, 0);
  }
}

TEST(WindowsLaunch, SolverCommandLinesAreThePathAndTheArgumentJoinedByOneBlank) {
  if (!windows_build()) GTEST_SKIP() << "a command line exists only on Windows";
  Drive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  run_program(drive);
  // Each solver start is the full path, plus one blank and -s for later sets; the programs after
  // the sets get the bare path.
  EXPECT_EQ(drive.read("command-lines.log"),
            "C:\\ZEMB\\MOVRA.EXE\nC:\\ZEMB\\MOVRA.EXE -s\nC:\\ZEMB\\plexamund.exe\n"
            "C:\\ZEMB\\KESTU.exe\n");
}

}  // namespace
}  // namespace e2e
