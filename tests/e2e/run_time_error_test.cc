// Runs that end with a run-time error report: exact report bytes on standard
// error, status 1, and what the run leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"

namespace e2e {
namespace {

TEST(ControlFile, MissingFileIsCreatedEmptyAndEndsTheRun) {
  Drive drive;
  const RunResult run = run_program(drive);
  EXPECT_EQ(run.err, error_report("F6501: READ(C:\\ZEMB\\CONTROL.TXT",
                                  "end of input while a value was wanted"));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  // Reading back an empty string rather than std::nullopt shows the run created the control file,
  // which the test never wrote.
  EXPECT_EQ(drive.read("CONTROL.TXT"), "");
  // No program was started: the failed read ends the run before the first set.
  EXPECT_EQ(drive.calls(), "");
  EXPECT_EQ(drive.read("FLAG1.TXT"), std::nullopt);
}

TEST(ControlFile, MissingInstallationDirectoryIsAnOpenError) {
  Drive drive;
  // With the installation directory gone, opening the control file fails as not found rather than
  // creating it as in the test above.
  drive.remove_installation();
  const RunResult run = run_program(drive);
  EXPECT_EQ(run.err,
            error_report("F6416: OPEN(C:\\ZEMB\\CONTROL.TXT", "directory or drive not found"));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
}

TEST(ControlFile, DirectoryInPlaceOfTheFileIsRefused) {
  Drive drive;
  // A directory under the control file's name makes the open fail as refused, not as missing.
  std::filesystem::create_directory(drive.path("CONTROL.TXT"));
  const RunResult run = run_program(drive);
  EXPECT_EQ(run.err,
            error_report("F6414: OPEN(C:\\ZEMB\\CONTROL.TXT", "access to the file refused"));
  EXPECT_EQ(run.status, 1);
}

TEST(ControlFile, BadValuesEndTheRunBeforeAnythingStarts) {
  struct Case {
    const char* content;
    const char* head;
  };
  // Each content ends the run with its own error number: a letter as the second value, a count one
  // more than the largest 32-bit signed integer, a single number where two are read, and 0*1.
  for (const Case& c : {Case{"5 x\r\n", "F6101"}, Case{"2147483648 1\r\n", "F6100"},
                        Case{"5\r\n", "F6501"}, Case{"0*1\r\n", "F6502"}}) {
    Drive drive;
    drive.write("CONTROL.TXT", c.content);
    const RunResult run = run_program(drive);
    // Only the start of the report is matched, up to the dash that begins the message, so each
    // case may carry its own message text.
    EXPECT_EQ(
        run.err.rfind(
            std::string("\r\nrun-time error ") + c.head + ": READ(C:\\ZEMB\\CONTROL.TXT)\r\n- ", 0),
        0u)
        << c.content << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(drive.calls(), "");
    EXPECT_EQ(drive.read("CONTROL.TXT"), c.content) << "the control file is never written";
  }
}

TEST(FlagFile, LeftFromAnEarlierRunEndsTheRunAfterAllTheWork) {
  Drive drive;
  drive.write("CONTROL.TXT", "2 1\r\n");
  drive.write("FLAG1.TXT", "old flag");
  const RunResult run = run_program(drive);
  EXPECT_EQ(run.err, error_report("F6415: OPEN(C:\\ZEMB\\FLAG1.TXT", "the file already exists"));
  EXPECT_EQ(run.status, 1);
  // All four programs were started, so the flag file is opened only after all the work, and its
  // old content stays.
  EXPECT_EQ(drive.calls(), "MOVRA.EXE\nMOVRA.EXE -s\nplexamund.exe\nKESTU.exe\n");
  EXPECT_EQ(drive.read("FLAG1.TXT"), "old flag");
  // No stop message; the exit sequence still ends the last line.
  const std::string tail = "END OF SET CONTROL PROGRAM" + kCrLf + kPrompt + kCrLf;
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

TEST(FlagFile, LeftFromAnEarlierSilentRunWritesNothingToStandardOutput) {
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  drive.write("FLAG1.TXT", " OK\r\n");
  const RunResult run = run_program(drive);
  // A silent run otherwise writes only the stop text; here the failed open comes first, so
  // standard output stays empty.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
}

TEST(Pause, RepliesComeFromAFileLineByLineUntilItEnds) {
  Drive drive;
  drive.write("CONTROL.TXT", "2 1\r\n");
  RunOptions options;
  // Two sets in operator mode pause three times: the empty line answers the first, x the second,
  // and the pause after the end line finds end of file, giving F6501 on CON.
  options.input_file = "\r\nx\n";
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.err, error_report("F6501: READ(CON", "end of input while a value was wanted"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, start_line(1) + kCrLf + end_line(1) + kCrLf + kPrompt + kCrLf + start_line(2) +
                         kCrLf + end_line(2) + kCrLf + kPrompt + kCrLf +
                         "END OF SET CONTROL PROGRAM" + kCrLf + kPrompt + kCrLf);
  EXPECT_EQ(drive.read("FLAG1.TXT"), std::nullopt);
}

TEST(Pause, CtrlZStartingAReplyEndsTheInput) {
  Drive drive;
  drive.write("CONTROL.TXT", "2 1\r\n");
  RunOptions options;
  // The first line answers the pause after set 1; the pause after set 2 meets Ctrl-Z and ends the
  // run, so the blank lines after it are never read.
  options.input_file = "\n\x1A\n\n\n";
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.err, error_report("F6501: READ(CON", "end of input while a value was wanted"));
  EXPECT_EQ(run.status, 1);
  // Both solvers ran, but the adding and differences programs were not started.
  EXPECT_EQ(drive.calls(), "MOVRA.EXE\nMOVRA.EXE -s\n");
}

TEST(StandardOutput, FullDeviceEndsTheRunAtTheFirstConsoleLine) {
  Drive drive;
  drive.write("CONTROL.TXT", "2 1\r\n");
  RunOptions options;
  options.output = Output::kFullDevice;
  // The start line of set 1 is the first console write; it fails before the solver starts, as the
  // empty calls show.
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.err, error_report("F6422: WRITE(CON", "no space left on the device"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(drive.calls(), "");
}

TEST(StandardOutput, FullDeviceGoesUnnoticedWithoutConsoleLines) {
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  RunOptions options;
  options.output = Output::kFullDevice;
  // In silent mode the stop text is the only write, and its failure is not reported: status 0 and
  // the flag is written.
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(drive.read("FLAG1.TXT"), " OK\r\n");
}

TEST(StandardOutput, ClosedPipeIsPassedOver) {
  Drive drive;
  drive.write("CONTROL.TXT", "2 1\r\n");
  RunOptions options;
  options.output = Output::kClosedPipe;
  // Writes to a closed pipe fail without ending the run, so all four programs start and the flag
  // is written.
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(drive.calls(), "MOVRA.EXE\nMOVRA.EXE -s\nplexamund.exe\nKESTU.exe\n");
  EXPECT_EQ(drive.read("FLAG1.TXT"), " OK\r\n");
}

}  // namespace
}  // namespace e2e
