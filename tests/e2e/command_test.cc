// Staging and collecting through the command interpreter: the exact command
// texts it is handed, and real copies by the port's own interpreter.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"

namespace e2e {
namespace {

// What the stand-in interpreter logs for one command: on POSIX its arguments
// in angle brackets, on Windows its whole command line.
std::string handed(const std::string& interpreter, const std::string& command) {
  if (windows_build()) return interpreter + " /c " + command + "\n";
  return "</c><" + command + ">\n";
}

std::string copies_for(const std::string& interpreter, int set) {
  const std::string k = std::to_string(set);
  return handed(interpreter, "copy C:\\ZEMB\\FSM" + k + ".TXT  C:\\ZEMB\\FSM.TXT") +
         handed(interpreter, "copy C:\\ZEMB\\D" + k + ".TXT  C:\\ZEMB\\disc-line.dat") +
         handed(interpreter, "copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut" + k + ".txt");
}

#define SKIP_ON_WINDOWS(why) \
  if (windows_build()) GTEST_SKIP() << why

constexpr const char* kOwnInterpreterOnly =
    "setctl-cmd is the POSIX port's interpreter; on Windows cmd.exe does this";

TEST(CommandTexts, EachFiledSetIsStagedAndCollectedAndLaterSetsAreNot) {
  Drive drive;
  drive.write("CONTROL.TXT", "11 0\r\n");
  const std::string interpreter = drive.install_interpreter_stand_in();
  RunOptions options;
  options.environment.push_back({"COMSPEC", interpreter});
  const RunResult run = run_program(drive, options);
  std::string expected;
  for (int set = 1; set <= 10; ++set) expected += copies_for(interpreter, set);
  EXPECT_EQ(drive.commands(), expected);
  EXPECT_EQ(run.out, kStop);
  EXPECT_EQ(run.status, 0);
}

TEST(CommandTexts, ReplyOfTwoOrMoreCharactersRunsAsOneCommand) {
  Drive drive;
  drive.write("CONTROL.TXT", "-1 1\r\n");
  const std::string interpreter = drive.install_interpreter_stand_in();
  RunOptions options;
  options.environment.push_back({"COMSPEC", interpreter});
  options.input_file = "  dir   C:\\ZEMB  \t \r\n";
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(drive.commands(), handed(interpreter, "  dir   C:\\ZEMB"));
  EXPECT_EQ(run.out, "END OF SET CONTROL PROGRAM" + kCrLf + kPrompt + kCrLf + kStop + kCrLf);
  EXPECT_EQ(run.status, 0);
}

TEST(CommandTexts, ShortRepliesRunNothing) {
  Drive drive;
  drive.write("CONTROL.TXT", "2 1\r\n");
  const std::string interpreter = drive.install_interpreter_stand_in();
  RunOptions options;
  options.environment.push_back({"COMSPEC", interpreter});
  options.input_file = "x\ny \t\n\t\n";
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(drive.commands(), copies_for(interpreter, 1) + copies_for(interpreter, 2));
  EXPECT_EQ(run.status, 0);
}

TEST(OwnInterpreter, CopiesEverySetsInputsAndCollectsItsResult) {
  Drive drive;
  drive.write("CONTROL.TXT", "3 0\r\n");
  const RunResult run = run_program(drive);
  EXPECT_EQ(run.out, kStop);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  for (int set = 1; set <= 3; ++set) {
    const std::string k = std::to_string(set);
    EXPECT_EQ(drive.read("FasmaOut" + k + ".txt"), "solved fsm" + k + "+d" + k);
  }
  EXPECT_EQ(drive.read("staged.log"),
            "FSM.TXT=fsm1 disc-line.dat=d1\nFSM.TXT=fsm2 disc-line.dat=d2\n"
            "FSM.TXT=fsm3 disc-line.dat=d3\n");
}

TEST(OwnInterpreter, MissingInputIsReportedByTheInterpreterAndTheRunGoesOn) {
  Drive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  drive.remove("FSM2.TXT");
  const RunResult run = run_program(drive);
  EXPECT_EQ(run.err, windows_build()
                         ? "File not found.\r\n\r\n"
                         : "copy: cannot open C:\\ZEMB\\FSM2.TXT: No such file or directory\n");
  EXPECT_EQ(run.out, kStop);
  EXPECT_EQ(run.status, 0);
  // The solver worked on what was staged before.
  EXPECT_EQ(drive.read("FasmaOut2.txt"), "solved fsm1+d2");
  EXPECT_EQ(drive.read("FLAG1.TXT"), " OK\r\n");
}

TEST(OwnInterpreter, OperatorCommandReachesTheConsole) {
  Drive drive;
  drive.write("CONTROL.TXT", "-1 1\r\n");
  RunOptions options;
  options.input_file = "echo hello from the operator\n";
  const RunResult run = run_program(drive, options);
  // The interpreter writes its own line end: cmd.exe CR LF, the shell LF.
  const std::string echoed =
      windows_build() ? "hello from the operator\r\n" : "hello from the operator\n";
  EXPECT_EQ(run.out,
            "END OF SET CONTROL PROGRAM" + kCrLf + kPrompt + echoed + kCrLf + kStop + kCrLf);
  EXPECT_EQ(run.status, 0);
}

TEST(OwnInterpreter, CopiesEveryByteValueUnchanged) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  Drive drive;
  std::string all_bytes;
  for (int value = 0; value < 256; ++value) all_bytes.push_back(static_cast<char>(value));
  drive.write("SRC.BIN", all_bytes + all_bytes);
  drive.write("DST.BIN", "something longer than nothing, to be replaced whole");
  const RunResult run = run_interpreter(drive, {"/c", "COPY C:\\ZEMB\\SRC.BIN C:\\ZEMB\\DST.BIN"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(drive.read("DST.BIN"), all_bytes + all_bytes);
}

TEST(OwnInterpreter, FailedCopyLeavesTheDestinationAsItWas) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  Drive drive;
  drive.write("DST.BIN", "kept");
  const RunResult run = run_interpreter(drive, {"/c", "copy C:\\ZEMB\\NONE.BIN C:\\ZEMB\\DST.BIN"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "copy: cannot open C:\\ZEMB\\NONE.BIN: No such file or directory\n");
  EXPECT_EQ(drive.read("DST.BIN"), "kept");
}

TEST(OwnInterpreter, BadUseGetsAMessageAndAFailureStatus) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  for (const Case& c :
       {Case{{}, 2}, Case{{"copy", "a", "b"}, 2}, Case{{"/c"}, 2}, Case{{"/c", "  "}, 2},
        Case{{"/c", "copy"}, 1}, Case{{"/c", "copy C:\\ZEMB\\A"}, 1},
        Case{{"/c", "copy", "a", "b", "c"}, 1}}) {
    Drive drive;
    const RunResult run = run_interpreter(drive, c.arguments);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.arguments);
    EXPECT_NE(run.err, "");
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }
}

TEST(OwnInterpreter, OtherCommandsRunInTheShellWithTheirStatus) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  Drive drive;
  const RunResult run = run_interpreter(drive, {"/C", "echo", "a  b;", "exit 7"});
  EXPECT_EQ(run.out, "a b\n");
  EXPECT_EQ(run.status, 7);
}

TEST(InterpreterLookup, ComspecNamingAMissingFileFallsBackToTheOwnInterpreter) {
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  RunOptions options;
  options.environment.push_back({"COMSPEC", drive.visible_path("no-such-interpreter")});
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(drive.read("FasmaOut1.txt"), "solved fsm1+d1");
  EXPECT_EQ(run.status, 0);
}

TEST(InterpreterLookup, ComspecThatIsNoProgramRunsNoCommandAndNoFallback) {
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  // Windows would look for "not-a-program.com" and the rest without the dot.
  const std::string name = windows_build() ? "not-a-program.exe" : "not-a-program";
  drive.write(name, "just text\n");
  std::filesystem::permissions(drive.path(name), std::filesystem::perms::owner_all);
  RunOptions options;
  options.environment.push_back({"COMSPEC", drive.visible_path(name)});
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(drive.read("staged.log"), "FSM.TXT=- disc-line.dat=-\n");
  EXPECT_EQ(drive.read("FasmaOut1.txt"), std::nullopt);
  EXPECT_EQ(run.out, kStop);
  EXPECT_EQ(run.status, 0);
}

TEST(InterpreterLookup, FoundAlongPathWhenNotBesideTheProgram) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  // A copy of the program in a directory of its own, with no interpreter beside it.
  const std::string alone = drive.root() + "/alone";
  std::filesystem::create_directory(alone);
  std::filesystem::copy_file(program_under_test(), alone + "/setctl");
  const std::string installed = program_under_test().substr(0, program_under_test().rfind('/'));
  RunOptions options;
  options.program = alone + "/setctl";
  options.environment.push_back({"PATH", "::\"/nowhere\";\"" + installed + "\""});
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(drive.read("FasmaOut1.txt"), "solved fsm1+d1");
  EXPECT_EQ(run.status, 0);

  Drive without;
  without.write("CONTROL.TXT", "1 0\r\n");
  options.environment = {{"PATH", std::nullopt}};
  const RunResult lost = run_program(without, options);
  EXPECT_EQ(without.read("FasmaOut1.txt"), std::nullopt);
  EXPECT_EQ(lost.err, "");
  EXPECT_EQ(lost.status, 0);
}

#define SKIP_UNLESS_WINDOWS(why) \
  if (!windows_build()) GTEST_SKIP() << why

constexpr const char* kWindowsRules = "the Windows interpreter rules";

TEST(WindowsInterpreterLookup, ComspecWithoutAnExtensionIsFoundWithExeAppended) {
  SKIP_UNLESS_WINDOWS(kWindowsRules);
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  drive.install_interpreter_stand_in("shell");
  RunOptions options;
  options.environment.push_back({"COMSPEC", "C:\\ZEMB\\shell"});
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(drive.commands(), copies_for("C:\\ZEMB\\shell", 1));
  EXPECT_EQ(run.status, 0);
}

TEST(WindowsInterpreterLookup, FallbackIsCalledByItsBareNameFromAQuotedPathEntry) {
  SKIP_UNLESS_WINDOWS(kWindowsRules);
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  drive.install_interpreter_stand_in("cmd");
  RunOptions options;
  options.environment.push_back({"COMSPEC", "C:\\nowhere\\cmd.exe"});
  options.environment.push_back({"PATH", ";\"C:\\ZEMB\";C:\\windows\\system32"});
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(drive.commands(), copies_for("cmd.exe", 1));
  EXPECT_EQ(run.status, 0);
}

TEST(WindowsInterpreterLookup, CurrentDirectoryComesBeforePath) {
  SKIP_UNLESS_WINDOWS(kWindowsRules);
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  // The program runs in C:\.run; an interpreter there wins over PATH's.
  std::filesystem::create_directories(drive.root() + "/.run");
  drive.install_interpreter_stand_in("cmd");
  std::filesystem::rename(drive.path("cmd.exe"), drive.root() + "/.run/cmd.exe");
  RunOptions options;
  options.environment.push_back({"COMSPEC", ""});
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(drive.read("../.run/commands.log"), copies_for("cmd.exe", 1));
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace e2e
