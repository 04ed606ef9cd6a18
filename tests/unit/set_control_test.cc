/*
 * Runs run_set_control end to end in the fake system and checks its console output, error reports,
 * exit status, the programs it starts in order, and the flag file. The control file holds a set
 * count and a mode. With mode 1 the run pauses after every set and at the end; any other mode
 * shown here is silent. The solver runs once per set, first without arguments and then with "-s".
 * Then the adding and differences programs run, FLAG1.TXT is written with " OK", and the stop
 * message follows. A run-time error gives status 1 and leaves out both the flag and the stop
 * message.
 */
#include "control/set_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_os.h"

namespace setctl {
namespace {

using testing::FakeOs;
using testing::ProgramCall;
using Calls = std::vector<ProgramCall>;

constexpr char kControl[] = "C:\\ZEMB\\CONTROL.TXT";
constexpr char kFlag[] = "C:\\ZEMB\\FLAG1.TXT";
constexpr char kSolver[] = "C:\\ZEMB\\MOVRA.EXE";
constexpr char kAdding[] = "C:\\ZEMB\\plexamund.exe";
constexpr char kDifferences[] = "C:\\ZEMB\\KESTU.exe";
constexpr char kInterpreter[] = "/bin/interpreter";

const std::string kPrompt = "Pause - Please enter a blank line (to continue) or a DOS command.\r\n";
const std::string kStop = "Stop - Program terminated.\r\n";

const ProgramCall kFirstSolve{kSolver, {}};
const ProgramCall kLaterSolve{kSolver, {"-s"}};
const ProgramCall kAdd{kAdding, {}};
const ProgramCall kDiff{kDifferences, {}};

// Right-aligns `value` in an 11-character field, e.g. 1 becomes ten spaces and "1". The value
// needs at most 11 digits, or the size subtraction wraps.
std::string number_field(int value) {
  const std::string digits = std::to_string(value);
  return std::string(11 - digits.size(), ' ') + digits;
}
std::string start_line(int set) {
  // The spelling and the trailing spaces (three here, four in end_line) have to match the
  // program's output byte for byte.
  return "START CALCUALTING SET " + number_field(set) + "   ";
}
std::string end_line(int set) {
  return "END OF CALCUALTING SET " + number_field(set) + "    ";
}

// What standard output holds after set `set` in operator mode when every
// program starts, the line before it still owed its CR LF.
std::string operator_set(int set) {
  // The run writes the CR LF before each new line instead of after it, so every set's text opens
  // by ending the previous line.
  return "\r\n" + start_line(set) + "\r\n" + end_line(set) + "\r\n" + kPrompt;
}

class SetControlTest : public ::testing::Test {
 protected:
  // Every test starts with all three programs present and ending with 0.
  SetControlTest() { install(os_, 0, 0, 0); }

  // Each program ends with the code given, or is missing when given none.
  static void install(FakeOs& os, std::optional<std::uint32_t> solver,
                      std::optional<std::uint32_t> adding,
                      std::optional<std::uint32_t> differences) {
    if (solver) os.add_program(kSolver, *solver);
    if (adding) os.add_program(kAdding, *adding);
    if (differences) os.add_program(kDifferences, *differences);
  }

  static int run(FakeOs& os, const std::string& control) {
    os.put_file(kControl, control);
    const int status = run_set_control(os);
    // After any run, whatever its status, no file may be left open.
    EXPECT_EQ(os.open_files(), 0);
    return status;
  }
  int run(const std::string& control) { return run(os_, control); }

  FakeOs os_;
};

TEST_F(SetControlTest, OperatorRunOfTwoSets) {
  EXPECT_EQ(run("2 1\r\n"), 0);
  EXPECT_EQ(os_.standard_output(),
            "START CALCUALTING SET           1   "
            "\r\nEND OF CALCUALTING SET           1    "
            "\r\nPause - Please enter a blank line (to continue) or a DOS command.\r\n"
            "\r\nSTART CALCUALTING SET           2   "
            "\r\nEND OF CALCUALTING SET           2    "
            "\r\nPause - Please enter a blank line (to continue) or a DOS command.\r\n"
            "\r\nEND OF SET CONTROL PROGRAM"
            "\r\nPause - Please enter a blank line (to continue) or a DOS command.\r\n"
            "\r\nStop - Program terminated.\r\n"
            "\r\n");
  EXPECT_EQ(os_.standard_error(), "");
  EXPECT_EQ(os_.calls(), (Calls{kFirstSolve, kLaterSolve, kAdd, kDiff}));
  EXPECT_EQ(os_.file(kFlag), " OK\r\n");
}

TEST_F(SetControlTest, OperatorRunPausesAfterEverySetAndAtTheEnd) {
  // The control file here uses a comma between its two numbers, and the run still reads both.
  for (int sets : {3, 12}) {
    SCOPED_TRACE(sets);
    FakeOs os;
    install(os, 0, 0, 0);
    EXPECT_EQ(run(os, std::to_string(sets) + ",1\r\n"), 0);
    std::string expected;
    Calls calls;
    for (int set = 1; set <= sets; ++set) {
      expected += operator_set(set);
      calls.push_back(set == 1 ? kFirstSolve : kLaterSolve);
    }
    // Output starts with the first start line itself; for 3 sets, the text begins "START
    // CALCUALTING SET           1".
    expected = expected.substr(2);  // the first line has no line end before it
    expected += "\r\nEND OF SET CONTROL PROGRAM\r\n" + kPrompt + "\r\n" + kStop + "\r\n";
    calls.insert(calls.end(), {kAdd, kDiff});
    EXPECT_EQ(os.standard_output(), expected);
    EXPECT_EQ(os.calls(), calls);
    EXPECT_EQ(os.file(kFlag), " OK\r\n");
  }
}

// Modes 0, 2 and -1 are all silent: the stop message alone, with no CR LF before it. A set count
// of 0 still runs the solver once, and a negative count runs no solver at all.
TEST_F(SetControlTest, SilentRunsWriteOnlyTheStopMessage) {
  struct Case {
    const char* control;
    Calls calls;
  };
  const Case cases[] = {
      {"2 0", {kFirstSolve, kLaterSolve, kAdd, kDiff}},
      {"2 2", {kFirstSolve, kLaterSolve, kAdd, kDiff}},
      {"2 -1", {kFirstSolve, kLaterSolve, kAdd, kDiff}},
      {"1 0", {kFirstSolve, kAdd, kDiff}},
      {"0 0", {kFirstSolve, kAdd, kDiff}},
      {"-5 0", {kAdd, kDiff}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    FakeOs os;
    install(os, 0, 0, 0);
    EXPECT_EQ(run(os, c.control), 0);
    EXPECT_EQ(os.standard_output(), kStop);
    EXPECT_EQ(os.standard_error(), "");
    EXPECT_EQ(os.calls(), c.calls);
    EXPECT_EQ(os.file(kFlag), " OK\r\n");
  }
}

TEST_F(SetControlTest, ZeroSetRunDoesNotLookAtTheSolverStatus) {
  // With 65535 from the solver, a run of zero sets still writes no ABNORMAL END line and ends with
  // 0.
  os_.add_program(kSolver, 65535);
  EXPECT_EQ(run("0 1"), 0);
  EXPECT_EQ(os_.standard_output(),
            "END OF SET CONTROL PROGRAM\r\n" + kPrompt + "\r\n" + kStop + "\r\n");
  EXPECT_EQ(os_.calls(), (Calls{kFirstSolve, kAdd, kDiff}));
}

// A solver that cannot be found gets an "ABNORMAL END" line and its own pause, after which the
// same set still prints its end line. The program that was never started does not appear among the
// calls.
TEST_F(SetControlTest, MissingSolverInOperatorModeIsReportedAndTheSetGoesOn) {
  FakeOs os;
  install(os, std::nullopt, 0, 0);
  EXPECT_EQ(run(os, "1 1"), 0);
  EXPECT_EQ(os.standard_output(),
            start_line(1) + "\r\nABNORMAL END\r\n" + kPrompt + "\r\n" + end_line(1) + "\r\n" +
                kPrompt + "\r\nEND OF SET CONTROL PROGRAM\r\n" + kPrompt + "\r\n" + kStop + "\r\n");
  EXPECT_EQ(os.calls(), (Calls{kAdd, kDiff}));
  EXPECT_EQ(os.file(kFlag), " OK\r\n");
}

// A missing adding or differences program, or a solver that ends with 65535, gets a line and a
// pause. Solver codes 1 and 65536 pass without a word.
TEST_F(SetControlTest, InSilentModeOnlyLaunchFailuresGetALineAndAPause) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> solver, adding, differences;
    std::string line;  // none when nothing is reported
    Calls calls;
  };
  const Case cases[] = {
      {"solver ends with 65535", 65535, 0, 0, "ABNORMAL END", {kFirstSolve, kAdd, kDiff}},
      {"solver ends with 1", 1, 0, 0, "", {kFirstSolve, kAdd, kDiff}},
      {"solver ends with 65536", 65536, 0, 0, "", {kFirstSolve, kAdd, kDiff}},
      {"adding program missing",
       0,
       std::nullopt,
       0,
       "ABNORMAL END OF ADDING SETS",
       {kFirstSolve, kDiff}},
      {"differences program missing",
       0,
       0,
       std::nullopt,
       "ABNORMAL END OF DEFFERENCES",
       {kFirstSolve, kAdd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOs os;
    install(os, c.solver, c.adding, c.differences);
    EXPECT_EQ(run(os, "1 0"), 0);
    EXPECT_EQ(os.standard_output(),
              c.line.empty() ? kStop : c.line + "\r\n" + kPrompt + "\r\n" + kStop + "\r\n");
    EXPECT_EQ(os.calls(), c.calls);
    EXPECT_EQ(os.file(kFlag), " OK\r\n");
  }
}

ProgramCall command(const std::string& text) {
  // Commands go through the interpreter as "/c" followed by the whole command text as a single
  // argument.
  return {kInterpreter, {"/c", text}};
}

TEST_F(SetControlTest, FiledSetsAreStagedBeforeAndCollectedAfterTheirSolverRun) {
  // COMSPEC names the program that runs the copy commands.
  os_.set_environment("COMSPEC", kInterpreter);
  os_.add_program(kInterpreter);
  EXPECT_EQ(run("11 0"), 0);
  Calls calls;
  // Sets 1 to 10 are staged by two copies before the solver run and collected by one copy after
  // it. Set 11 has no files, so it only runs the solver. Staging commands have two spaces before
  // their target, and collecting commands have one.
  for (int set = 1; set <= 11; ++set) {
    const std::string k = std::to_string(set);
    if (set <= 10) {
      calls.push_back(command("copy C:\\ZEMB\\FSM" + k + ".TXT  C:\\ZEMB\\FSM.TXT"));
      calls.push_back(command("copy C:\\ZEMB\\D" + k + ".TXT  C:\\ZEMB\\disc-line.dat"));
    }
    calls.push_back(set == 1 ? kFirstSolve : kLaterSolve);
    if (set <= 10) {
      calls.push_back(command("copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut" + k + ".txt"));
    }
  }
  calls.insert(calls.end(), {kAdd, kDiff});
  EXPECT_EQ(os_.calls(), calls);
}

TEST_F(SetControlTest, ReplyAtAPauseRunsAsACommand) {
  os_.set_environment("COMSPEC", kInterpreter);
  os_.add_program(kInterpreter);
  // The reply comes from the only pause in a zero-set run, after adding and differences. Its
  // trailing blanks and CR LF are stripped before it is run as a command.
  os_.set_console_input("dir /w  \r\n");
  EXPECT_EQ(run("0 1"), 0);
  EXPECT_EQ(os_.calls(), (Calls{kFirstSolve, kAdd, kDiff, command("dir /w")}));
  EXPECT_EQ(os_.standard_output(),
            "END OF SET CONTROL PROGRAM\r\n" + kPrompt + "\r\n" + kStop + "\r\n");
}

TEST_F(SetControlTest, RedirectedRepliesRunningOutEndTheRun) {
  // One blank line satisfies the pause after set 1. The final pause then meets the end of input
  // and gets 6501 on CON, so the flag and the stop message never come, even though adding and
  // differences have already run.
  os_.set_redirected_input("\r\n");
  EXPECT_EQ(run("1 1"), 1);
  EXPECT_EQ(os_.standard_output(), start_line(1) + "\r\n" + end_line(1) + "\r\n" + kPrompt +
                                       "\r\nEND OF SET CONTROL PROGRAM\r\n" + kPrompt + "\r\n");
  EXPECT_EQ(os_.standard_error(),
            "\r\nrun-time error F6501: READ(CON)\r\n- end of input while a value was wanted\r\n");
  EXPECT_EQ(os_.calls(), (Calls{kFirstSolve, kAdd, kDiff}));
  EXPECT_EQ(os_.file(kFlag), std::nullopt);
}

TEST_F(SetControlTest, FullStandardOutputEndsTheRunAtTheLineItCannotTake) {
  const std::string report =
      "\r\nrun-time error F6422: WRITE(CON)\r\n- no space left on the device\r\n";
  struct Case {
    const char* what;
    std::size_t room;
    Calls calls;
  };
  // With room 0, the first start line fails before any program starts. With room equal to the
  // start line's size, that line goes out and the solver runs, and the next write fails. Standard
  // output keeps only the bytes that fit.
  const Case cases[] = {
      {"first line", 0, {}},
      {"second line", start_line(1).size(), {kFirstSolve}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOs os;
    install(os, 0, 0, 0);
    os.fail_writes("<stdout>", c.room, Cause::kDiskFull);
    EXPECT_EQ(run(os, "2 1"), 1);
    EXPECT_EQ(os.standard_output(), start_line(1).substr(0, c.room));
    EXPECT_EQ(os.standard_error(), report);
    EXPECT_EQ(os.calls(), c.calls);
    EXPECT_EQ(os.file(kFlag), std::nullopt);
  }
}

TEST_F(SetControlTest, OnlyConsoleLinesAreCheckedForAFullDevice) {
  os_.fail_writes("<stdout>", 0, Cause::kDiskFull);
  // A silent run's only console text is the stop message, which is not checked, so a full device
  // there is neither reported nor a failure.
  EXPECT_EQ(run("1 0"), 0);  // the stop message is written unchecked
  EXPECT_EQ(os_.standard_error(), "");
  EXPECT_EQ(os_.file(kFlag), " OK\r\n");
}

TEST_F(SetControlTest, ClosedPipeOnStandardOutputDoesNotStopTheRun) {
  // A write failure with Cause::kOther on standard output is ignored: nothing is reported and the
  // run finishes with 0.
  os_.fail_writes("<stdout>", 0, Cause::kOther);
  EXPECT_EQ(run("2 1"), 0);
  EXPECT_EQ(os_.standard_error(), "");
  EXPECT_EQ(os_.calls(), (Calls{kFirstSolve, kLaterSolve, kAdd, kDiff}));
  EXPECT_EQ(os_.file(kFlag), " OK\r\n");
}

// The flag is opened only after every program has run, so a leftover flag shows up as 6415 at the
// very end. The old flag stays as it was.
TEST_F(SetControlTest, FlagLeftByAnEarlierRunFailsTheRunAfterAllItsWork) {
  const std::string report =
      "\r\nrun-time error F6415: OPEN(C:\\ZEMB\\FLAG1.TXT)\r\n- the file already exists\r\n";
  struct Case {
    const char* control;
    std::string output;
  };
  const Case cases[] = {
      {"1 0", ""},
      {"1 1", start_line(1) + "\r\n" + end_line(1) + "\r\n" + kPrompt +
                  "\r\nEND OF SET CONTROL PROGRAM\r\n" + kPrompt + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    FakeOs os;
    install(os, 0, 0, 0);
    os.put_file(kFlag, " OK\r\n");
    EXPECT_EQ(run(os, c.control), 1);
    EXPECT_EQ(os.standard_output(), c.output);
    EXPECT_EQ(os.standard_error(), report);
    EXPECT_EQ(os.calls(), (Calls{kFirstSolve, kAdd, kDiff}));
    EXPECT_EQ(os.file(kFlag), " OK\r\n");
  }
}

// Whoever waits for the flag must not take a short or empty one, behind an
// exit status of 0, for a finished run.
TEST_F(SetControlTest, FlagThatCannotBeWrittenOutFailsTheRunWithoutTheStop) {
  struct Case {
    const char* what;
    bool at_close;
    Cause cause;
    std::string report;
  };
  // The flag is checked when it is written and again when it is closed. Both places are reported
  // as CLOSE: 6423 for an I/O error, 6422 for a full device.
  const Case cases[] = {
      {"I/O error writing", false, Cause::kOther,
       "\r\nrun-time error F6423: CLOSE(C:\\ZEMB\\FLAG1.TXT)\r\n- write failed\r\n"},
      {"I/O error at the close", true, Cause::kOther,
       "\r\nrun-time error F6423: CLOSE(C:\\ZEMB\\FLAG1.TXT)\r\n- write failed\r\n"},
      {"over quota at the close", true, Cause::kDiskFull,
       "\r\nrun-time error F6422: CLOSE(C:\\ZEMB\\FLAG1.TXT)\r\n"
       "- no space left on the device\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOs os;
    install(os, 0, 0, 0);
    if (c.at_close) {
      os.fail_close(kFlag, c.cause);
    } else {
      os.fail_writes(kFlag, 0, c.cause);
    }
    EXPECT_EQ(run(os, "1 0"), 1);
    EXPECT_EQ(os.standard_error(), c.report);
    EXPECT_EQ(os.standard_output(), "");
    EXPECT_EQ(os.calls(), (Calls{kFirstSolve, kAdd, kDiff}));
  }
}

TEST_F(SetControlTest, ControlFileFailureEndsTheRunBeforeAnythingStarts) {
  // Without the directory, opening the control file fails with 6416 and no file is created.
  os_.remove_directory("C:\\ZEMB");
  EXPECT_EQ(run_set_control(os_), 1);
  EXPECT_EQ(os_.standard_error(),
            "\r\nrun-time error F6416: OPEN(C:\\ZEMB\\CONTROL.TXT)\r\n"
            "- directory or drive not found\r\n");
  EXPECT_EQ(os_.file(kControl), std::nullopt);

  // When the directory exists but the control file does not, the file is created empty, and
  // reading it ends with 6501.
  FakeOs missing;
  install(missing, 0, 0, 0);
  EXPECT_EQ(run_set_control(missing), 1);
  EXPECT_EQ(missing.standard_error(),
            "\r\nrun-time error F6501: READ(C:\\ZEMB\\CONTROL.TXT)\r\n"
            "- end of input while a value was wanted\r\n");
  EXPECT_EQ(missing.file(kControl), "");
  EXPECT_EQ(missing.open_files(), 0);

  for (const FakeOs* os : {&os_, &missing}) {
    EXPECT_EQ(os->standard_output(), "");
    EXPECT_TRUE(os->calls().empty());
    EXPECT_EQ(os->file(kFlag), std::nullopt);
  }
}

TEST_F(SetControlTest, ReportThatCannotBeWrittenStillEndsWithStatusOne) {
  // Standard error fails too, so the report for the empty control file is lost, yet the status is
  // still 1.
  os_.fail_writes("<stderr>", 0, Cause::kOther);
  EXPECT_EQ(run(""), 1);
  EXPECT_EQ(os_.standard_error(), "");
  EXPECT_EQ(os_.standard_output(), "");
}

}  // namespace
}  // namespace setctl
