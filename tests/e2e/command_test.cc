// Staging and collecting through the command interpreter: the exact command
// texts it is handed, and real copies by the port's own interpreter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// Expands to a bare if statement, so it is used only as a whole statement at the top of a test.
// GTEST_SKIP then returns from the test body.
#define SKIP_ON_WINDOWS(why) \
  if (windows_build()) GTEST_SKIP() << why

constexpr const char* kOwnInterpreterOnly =
    "setctl-cmd is the POSIX port's interpreter; on Windows cmd.exe does this";

// The expected log covers sets 1 through 10 only, although CONTROL.TXT starts with 11. With 0 as
// the second field there is no prompt, and the console shows only kStop.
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

// With "-1 1" no set is copied and one prompt is answered. The reply keeps its leading and inner
// blanks. Trailing blanks, the tab and CR LF are dropped: "  dir   C:\ZEMB  \t \r\n" becomes "
// dir   C:\ZEMB".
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

// After trailing blanks are trimmed, the replies are "x", "y" and an empty line, each shorter than
// two characters. None reaches the interpreter, so only the copies of sets 1 and 2 are logged.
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

// The test sets no COMSPEC, so the port's own interpreter does the copies. Each FasmaOutk.txt and
// each staged.log line shows that the solver saw set k's own FSM and D bytes.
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

// Removing FSM2.TXT makes set 2's first staging copy fail. The error goes to stderr from the
// interpreter, not from the program, and the run still ends with status 0.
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
  // The echoed line sits between the prompt and the program's own CR LF. This shows the reply ran
  // with the program's console as its output.
  EXPECT_EQ(run.out,
            "END OF SET CONTROL PROGRAM" + kCrLf + kPrompt + echoed + kCrLf + kStop + kCrLf);
  EXPECT_EQ(run.status, 0);
}

// Uses all 256 byte values twice, 512 bytes in all, including NUL, CR and LF. The destination
// starts longer than nothing, so a partial overwrite would leave old bytes behind. The upper-case
// COPY shows the verb is matched without regard to case.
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

// A missing source gives status 1 and a one-line message. The destination's old bytes stay.
TEST(OwnInterpreter, FailedCopyLeavesTheDestinationAsItWas) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  Drive drive;
  drive.write("DST.BIN", "kept");
  const RunResult run = run_interpreter(drive, {"/c", "copy C:\\ZEMB\\NONE.BIN C:\\ZEMB\\DST.BIN"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "copy: cannot open C:\\ZEMB\\NONE.BIN: No such file or directory\n");
  EXPECT_EQ(drive.read("DST.BIN"), "kept");
}

// Status 2 covers bad use: no arguments, no /c first, /c with nothing after it, or only blanks.
// Status 1 covers a copy with zero, one or three operands. Arguments after /c count as one
// command, so "copy a b c" has three operands.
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
    // The first newline must be the last character, so the message is exactly one line ending in
    // LF.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }
}

// Names as an operator used to the Windows interpreter types them at a
// pause: double quotes group a name with blanks and are not part of it.
TEST(OwnInterpreter, CopyReadsDoubleQuotedNamesAsTheWindowsInterpreterDoes) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  struct Case {
    const char* command;
    const char* target;  // in ZEMB; nullptr: the copy fails
  };
  // Each case copies from A.TXT or from "A B.TXT", both written below. target names the file in
  // ZEMB that must then exist.
  const Case cases[] = {
      {R"(copy "C:\ZEMB\A.TXT" "C:\ZEMB\C.TXT")", "C.TXT"},
      {R"(copy "C:\ZEMB\A B.TXT" C:\ZEMB\C.TXT)", "C.TXT"},
      {R"(copy C:\ZEMB\A.TXT "C:\ZEMB\NEW NAME.TXT")", "NEW NAME.TXT"},
      // A quote may close inside a name; one left open runs to the end.
      {R"(copy C:\ZEMB\"A B".TXT "C:\ZEMB\D.TXT)", "D.TXT"},
      // Blanks outside quotes still separate: three operands.
      {R"(copy C:\ZEMB\A B.TXT C:\ZEMB\C.TXT)", nullptr},
      // "" is an operand of its own, if an empty one.
      {R"(copy "" C:\ZEMB\C.TXT)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Drive drive;
    drive.write("A.TXT", "plain");
    drive.write("A B.TXT", "with a blank");
    const RunResult run = run_interpreter(drive, {"/c", c.command});
    // For a failing case the status is 1, and C.TXT must not have been created at all.
    if (c.target == nullptr) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(drive.read("C.TXT"), std::nullopt);
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The expected bytes follow from the source. Any command that mentions "A B" copied "with a
    // blank"; the others copied "plain".
    const bool blank = std::string(c.command).find("A B") != std::string::npos;
    EXPECT_EQ(drive.read(c.target), blank ? "with a blank" : "plain");
  }
}

// --help and --version answer as the other programs of the package do.
TEST(OwnInterpreter, HelpAndVersionAnswerAsItsSiblings) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  Drive drive;
  const RunResult version = run_interpreter(drive, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  RunOptions asked;
  asked.arguments = {"--version"};
  const RunResult setctl_version = run_program(drive, asked);
  ASSERT_EQ(setctl_version.out.rfind("setctl ", 0), 0u);
  // The interpreter's version line must equal setctl's with the leading "setctl " (7 characters)
  // replaced by "setctl-cmd ". This keeps both version texts in step.
  EXPECT_EQ(version.out, "setctl-cmd " + setctl_version.out.substr(7));
  for (const char* help : {"--help", "-h"}) {
    const RunResult run = run_interpreter(drive, {help});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // -h and --help print the same usage start. The usage must also mention double quotes, since
    // the interpreter reads quoted names that way.
    EXPECT_EQ(run.out.rfind("usage: setctl-cmd /c COMMAND\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("double quotes"), std::string::npos) << run.out;
  }
}

TEST(OwnInterpreter, OtherCommandsRunInTheShellWithTheirStatus) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  Drive drive;
  // "/C" is accepted in upper case. The three arguments are joined with blanks into "echo a  b;
  // exit 7" and handed to the shell. The shell splits the blanks, printing "a b", and its exit
  // status 7 becomes the interpreter's status.
  const RunResult run = run_interpreter(drive, {"/C", "echo", "a  b;", "exit 7"});
  EXPECT_EQ(run.out, "a b\n");
  EXPECT_EQ(run.status, 7);
}

namespace fs = std::filesystem;

// Commands whose names look like options of the shell: scripts on PATH that
// say they ran.
RunOptions with_option_like_commands(const Drive& drive) {
  const std::string bin = drive.root() + "/bin";
  fs::create_directory(bin);
  for (const char* name : {"-x", "+x", "-c"}) {
    std::ofstream(bin + "/" + name) << "#!/bin/sh\necho \"ran " << name << " with [$*]\"\n";
    fs::permissions(bin + "/" + name, fs::perms::owner_all);
  }
  RunOptions options;
  options.environment.push_back({"PATH", bin + ":/usr/bin:/bin"});
  return options;
}

// Each command starts with a name the shell could take as its own option. The expected output
// proves the script ran instead. For "-c exit 3" the script echoes its arguments and exits 0, so
// the status is 0, not 3.
TEST(OwnInterpreter, CommandStartingWithMinusOrPlusIsTheCommandNotShellOptions) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  struct Case {
    std::string command;
    std::string out;
  };
  const Case cases[] = {
      {"-x date", "ran -x with [date]\n"},
      {"+x", "ran +x with []\n"},
      {"-c exit 3", "ran -c with [exit 3]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Drive drive;
    const RunResult run =
        run_interpreter(drive, {"/c", c.command}, with_option_like_commands(drive));
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

// Same check as above, but the command is an operator reply. The script's output appears between
// the prompt and the program's CR LF.
TEST(OwnInterpreter, OperatorReplyStartingWithMinusRunsAsTheCommand) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  Drive drive;
  drive.write("CONTROL.TXT", "-1 1\r\n");
  RunOptions options = with_option_like_commands(drive);
  options.input_file = "-x date\n";
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.out, "END OF SET CONTROL PROGRAM" + kCrLf + kPrompt + "ran -x with [date]\n" +
                         kCrLf + kStop + kCrLf);
  EXPECT_EQ(run.status, 0);
}

// The copy's destination as the system shows it after the copy.
struct Written {
  std::string link;  // where the destination leads, or "" when it is no link
  std::optional<std::string> bytes;
};

// read_symlink reports an error through no_link when the name is not a link, and then link is left
// empty. bytes are read through any link, so a missing final file yields nullopt.
Written destination(const Drive& drive, const std::string& name) {
  std::error_code no_link;
  const fs::path to = fs::read_symlink(drive.path(name), no_link);
  return {no_link ? "" : to.string(), drive.read(name)};
}

// Written through the link, as cp and the Windows copy do: the link stays and
// the file it leads to gets the bytes.
TEST(OwnInterpreter, CopyToASymbolicLinkWritesTheFileItLeadsTo) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, where it leads
    std::string reached;  // the file that gets the bytes, inside ZEMB
  };
  // A target starting with '@' is made absolute under the drive root (see the check below). In the
  // chain, "sub/two.txt" leads to "three.txt" relative to sub, so sub/three.txt is the file that
  // gets the bytes.
  const Case cases[] = {
      {"relative link", {{"FSM.TXT", "linked.txt"}}, "linked.txt"},
      {"absolute link", {{"FSM.TXT", "@/ZEMB/linked.txt"}}, "linked.txt"},
      {"chain of links",
       {{"FSM.TXT", "one.txt"}, {"one.txt", "sub/two.txt"}, {"sub/two.txt", "three.txt"}},
       "sub/three.txt"},
      {"link to a file not there yet", {{"FSM.TXT", "new.txt"}}, "new.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    fs::create_directory(drive.path("sub"));
    drive.write("linked.txt", "old bytes");
    drive.write("sub/three.txt", "old bytes");
    for (const auto& [name, to] : c.links) {
      const std::string target = to[0] == '@' ? drive.root() + to.substr(1) : to;
      fs::create_symlink(target, drive.path(name));
    }
    const auto before = destination(drive, "FSM.TXT");
    const RunResult run =
        run_interpreter(drive, {"/c", "copy C:\\ZEMB\\FSM1.TXT C:\\ZEMB\\FSM.TXT"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    // The name copied to must remain the same link, leading where it did before the copy.
    EXPECT_EQ(destination(drive, "FSM.TXT").link, before.link) << "the link must stay";
    EXPECT_EQ(drive.read(c.reached), "fsm1");
    EXPECT_EQ(drive.read("FSM.TXT"), "fsm1");
    // The copy is built in a file whose name starts with ".setctl-copy-" (the interrupt test waits
    // for one). After success none may remain anywhere in the drive, including sub.
    for (const auto& entry : fs::recursive_directory_iterator(drive.path(""))) {
      EXPECT_EQ(entry.path().filename().string().rfind(".setctl-copy-", 0), std::string::npos)
          << entry.path();
    }
  }
}

// a.txt and b.txt lead to each other. Writing through a.txt fails with the system's link-loop
// message and status 1, and a.txt still leads to b.txt.
TEST(OwnInterpreter, CopyToALinkLoopFailsAndChangesNothing) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  Drive drive;
  fs::create_symlink("b.txt", drive.path("a.txt"));
  fs::create_symlink("a.txt", drive.path("b.txt"));
  const RunResult run = run_interpreter(drive, {"/c", "copy C:\\ZEMB\\FSM1.TXT C:\\ZEMB\\a.txt"});
  EXPECT_EQ(run.err, "copy: cannot write C:\\ZEMB\\a.txt: Too many levels of symbolic links\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(fs::read_symlink(drive.path("a.txt")), "b.txt");
}

// The replaced file keeps its permission bits, through a link too. A file
// linked under another name is not written through: the copy is a new file.
TEST(OwnInterpreter, ReplacedDestinationKeepsItsModeAndOtherHardLinksTheirBytes) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  // Each mode is tried both directly and through a symbolic link to target.txt.
  std::vector<fs::perms> modes = {fs::perms(0640), fs::perms(0751), fs::perms(0606)};
  // Only root may replace a file it may not write.
  if (::geteuid() == 0) modes.push_back(fs::perms(0444));
  for (const fs::perms mode : modes) {
    for (const bool through_link : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(mode)) +
                   (through_link ? " through a link" : ""));
      Drive drive;
      drive.write("target.txt", "old bytes");
      // other-name.txt is a hard link to target.txt. Its keeping "old bytes" after the copy shows
      // target.txt was replaced by a new file, not rewritten in place.
      fs::create_hard_link(drive.path("target.txt"), drive.path("other-name.txt"));
      fs::permissions(drive.path("target.txt"), mode);
      const std::string name = through_link ? "link.txt" : "target.txt";
      if (through_link) fs::create_symlink("target.txt", drive.path("link.txt"));
      const RunResult run =
          run_interpreter(drive, {"/c", "copy C:\\ZEMB\\D1.TXT C:\\ZEMB\\" + name});
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(drive.read("target.txt"), "d1");
      // The replacement file must carry the mode set before the copy, also when the name copied to
      // was a link.
      EXPECT_EQ(fs::status(drive.path("target.txt")).permissions(), mode);
      EXPECT_EQ(drive.read("other-name.txt"), "old bytes");
    }
  }
}

// Ctrl+C at the terminal reaches the whole process group; SIGTERM and SIGHUP
// come to the interpreter alone. Either way its unfinished copy goes, the
// destination stays as it was, and the signal still ends it.
TEST(OwnInterpreter, InterruptedCopyLeavesNoTemporaryFile) {
  SKIP_ON_WINDOWS(kOwnInterpreterOnly);
  struct Case {
    int signal;
    bool to_group;
  };
  // SIGINT is sent to the whole process group; SIGTERM and SIGHUP go to the interpreter alone.
  for (const Case& c : {Case{SIGINT, true}, Case{SIGTERM, false}, Case{SIGHUP, false}}) {
    SCOPED_TRACE(c.signal);
    Drive drive;
    drive.write("DST.TXT", "kept");
    // A source that delivers a few bytes and then nothing more for as long as
    // the test holds it open.
    ASSERT_EQ(::mkfifo(drive.path("SLOW.TXT").c_str(), 0600), 0);
    // Opening the FIFO for both reading and writing does not block. It also keeps a writer open,
    // so the interpreter reads "partial" and then waits instead of seeing end of file.
    const int source = ::open(drive.path("SLOW.TXT").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(source, 0);
    ASSERT_EQ(::write(source, "partial", 7), 7);
    // Sizes of the unfinished copies in ZEMB.
    const auto temporary_files = [&] {
      std::vector<std::uintmax_t> sizes;
      for (const auto& entry : fs::directory_iterator(drive.path(""))) {
        if (entry.path().filename().string().rfind(".setctl-copy-", 0) != 0) continue;
        std::error_code gone;
        // If a file vanishes between listing and sizing, file_size records that in gone and
        // returns the largest uintmax_t value, not 7.
        sizes.push_back(fs::file_size(entry.path(), gone));
      }
      return sizes;
    };
    const auto copy_begun = [&](const std::string&) {
      // The signal is sent once exactly one temporary file holding all 7 available bytes exists,
      // that is while the copy is blocked mid-way. The string argument is ignored.
      return temporary_files() == std::vector<std::uintmax_t>{7};
    };
    RunOptions options;
    options.interrupt = Interrupt{c.signal, copy_begun, c.to_group};
    const RunResult run =
        run_interpreter(drive, {"/c", "copy C:\\ZEMB\\SLOW.TXT C:\\ZEMB\\DST.TXT"}, options);
    ::close(source);
    EXPECT_EQ(run.signal, c.signal);
    // The status reflects death by the signal; for SIGINT (2) it is 130.
    EXPECT_EQ(run.status, 128 + c.signal);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(temporary_files().empty());
    EXPECT_EQ(drive.read("DST.TXT"), "kept");
  }
}

// A COMSPEC naming no file makes the program use its own interpreter, so set 1 is still staged and
// collected.
TEST(InterpreterLookup, ComspecNamingAMissingFileFallsBackToTheOwnInterpreter) {
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  RunOptions options;
  options.environment.push_back({"COMSPEC", drive.visible_path("no-such-interpreter")});
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(drive.read("FasmaOut1.txt"), "solved fsm1+d1");
  EXPECT_EQ(run.status, 0);
}

// A file that is executable but not a program stops every command, with no fallback. The "-"
// entries in staged.log show nothing was staged, and nothing was collected, yet the run ends
// normally.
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
  // The directory of the program under test, which holds its own interpreter.
  const std::string installed = program_under_test().substr(0, program_under_test().rfind('/'));
  RunOptions options;
  options.program = alone + "/setctl";
  // PATH holds two empty entries and a quoted directory that does not exist, then the quoted
  // install directory. The interpreter must still be found there, with its quotes removed.
  options.environment.push_back({"PATH", "::\"/nowhere\";\"" + installed + "\""});
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(drive.read("FasmaOut1.txt"), "solved fsm1+d1");
  EXPECT_EQ(run.status, 0);

  Drive without;
  without.write("CONTROL.TXT", "1 0\r\n");
  // With PATH unset and no interpreter beside the program, no command runs. The run still ends
  // with status 0 and prints nothing to stderr.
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
  // The command lines log the interpreter as COMSPEC names it, without the appended extension.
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
  // COMSPEC names a missing file, so the fallback is found through PATH. The empty entry is
  // skipped, and the quotes around C:\ZEMB are removed. The interpreter is then called as the bare
  // "cmd.exe".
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
  // An empty COMSPEC leaves the fallback lookup to decide, and the current directory is searched
  // first.
  options.environment.push_back({"COMSPEC", ""});
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(drive.read("../.run/commands.log"), copies_for("cmd.exe", 1));
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace e2e
