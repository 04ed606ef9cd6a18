// Runs in drives of their own, named by SETCTL_DRIVE_C: what a study does to
// run many cases at once. Under wine the drive is a folder outside the
// prefix, beside the prefix's own C:, so a name that slips past the mapping
// lands somewhere the test looks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every file of ZEMB with its bytes.
std::map<std::string, std::string> installation(const Drive& drive) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(drive.path(""))) {
    files[entry.path().filename().string()] = read_bytes(entry.path().string());
  }
  return files;
}

// An operator-mode run of two sets whose first pause is answered with a copy
// that names both files on drive C:.
RunOptions operator_replies() {
  RunOptions options;
  options.input_file = "copy C:\\ZEMB\\FasmaOut1.txt C:\\ZEMB\\reply.txt\n\n\n";
  return options;
}

// A program's name in its command line: mapped, and quoted when the root
// holds a blank.
std::string command_word(const Drive& drive, const std::string& program) {
  const std::string path = drive.native_path("ZEMB/" + program);
  return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

class PrivateRun : public ::testing::TestWithParam<const char*> {};

TEST_P(PrivateRun, StagesRunsAndCollectsInItsOwnDriveAndWritesWhatARunWithoutOneWrites) {
  const Drive plain;
  plain.write("CONTROL.TXT", "2 1\r\n");
  const RunResult expected = run_program(plain, operator_replies());
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_EQ(plain.read("reply.txt"), "solved fsm1+d1") << "the reply's copy works without one";
  const auto plain_files = installation(plain);

  const Drive drive{PrivateDrive{GetParam()}};
  drive.write("CONTROL.TXT", "2 1\r\n");
  RunOptions options = operator_replies();
  options.environment = with_journal(drive).environment;
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(run.err, expected.err);
  EXPECT_EQ(run.status, expected.status);

  // Staged, solved, collected and copied by the reply, all in its own drive.
  EXPECT_EQ(drive.read("staged.log"),
            "FSM.TXT=fsm1 disc-line.dat=d1\nFSM.TXT=fsm2 disc-line.dat=d2\n");
  EXPECT_EQ(drive.read("FasmaOut1.txt"), "solved fsm1+d1");
  EXPECT_EQ(drive.read("FasmaOut2.txt"), "solved fsm2+d2");
  EXPECT_EQ(drive.read("reply.txt"), "solved fsm1+d1");
  EXPECT_EQ(drive.read("FLAG1.TXT"), " OK\r\n");
  EXPECT_EQ(drive.calls(), plain.calls());
  EXPECT_EQ(installation(plain), plain_files) << "the other drive is left alone";
  if (windows_build()) {
    EXPECT_EQ(drive.read("command-lines.log"), command_word(drive, "MOVRA.EXE") + "\n" +
                                                   command_word(drive, "MOVRA.EXE") + " -s\n" +
                                                   command_word(drive, "plexamund.exe") + "\n" +
                                                   command_word(drive, "KESTU.exe") + "\n");
  }

  // The journal names the steps as the run's own names, as without a drive.
  const std::string journal = read_bytes(journal_file(drive));
  EXPECT_TRUE(holds(journal, R"("command":"copy C:\\ZEMB\\FSM1.TXT  C:\\ZEMB\\FSM.TXT")"))
      << journal;
  EXPECT_TRUE(holds(journal, R"("command":"C:\\ZEMB\\MOVRA.EXE -s")")) << journal;
  EXPECT_TRUE(holds(journal, R"("command":"copy C:\\ZEMB\\FasmaOut1.txt C:\\ZEMB\\reply.txt")"))
      << journal;

  // A second run meets its own drive's flag, and reports it by its name.
  const RunResult again = run_program(drive);
  EXPECT_EQ(again.err, error_report("F6415: OPEN(C:\\ZEMB\\FLAG1.TXT", "the file already exists"));
  EXPECT_EQ(again.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Roots, PrivateRun,
                         ::testing::Values("setctl-e2e-private-", "setctl e2e blank "),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "Plain" : "HoldingABlank");
                         });

TEST(PrivateDrive, TheCheckLooksAtTheDriveItIsGiven) {
  const Drive plain;
  plain.write("CONTROL.TXT", "2 0\r\n");
  const Drive drive{PrivateDrive{"setctl e2e check "}};
  drive.write("CONTROL.TXT", "2 0\r\n");

  const RunResult ready = run_check(drive);
  EXPECT_EQ(ready.status, 0) << ready.out;
  EXPECT_EQ(ready.err, "");
  EXPECT_EQ(ready.out.rfind("installation: C:\\ZEMB\\ is " + drive.native_path("ZEMB/") +
                                "\nsettings: 2 sets, silent mode\ninterpreter: ",
                            0),
            0u)
      << ready.out;
  EXPECT_TRUE(holds(ready.out, "\nready: yes\n")) << ready.out;

  // What is missing in its drive, though the other drive has it.
  drive.remove("D2.TXT");
  drive.remove(kDifferences);
  drive.write("FLAG1.TXT", " OK\r\n");
  const RunResult missing = run_check(drive);
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(holds(missing.out, "C:\\ZEMB\\D2.TXT is missing")) << missing.out;
  EXPECT_TRUE(holds(missing.out, "C:\\ZEMB\\KESTU.exe is missing")) << missing.out;
  EXPECT_TRUE(holds(missing.out, "C:\\ZEMB\\FLAG1.TXT exists")) << missing.out;
  const RunResult other = run_check(plain);
  EXPECT_EQ(other.status, 0) << other.out;
}

// Runs at once in two drives do not take each other for a run in their own
// installation; the check of a drive sees the run in it.
TEST(PrivateDrive, ARunMarksItsOwnDriveOnly) {
  const Drive first{PrivateDrive{"setctl-e2e-first-"}};
  const Drive second{PrivateDrive{"setctl-e2e-second-"}};
  for (const Drive* drive : {&first, &second}) drive->write("CONTROL.TXT", "1 0\r\n");
  first.write(std::string(kSolver) + ".sleep", "4000");
  fs::create_directories(first.root() + "/.run");
  BackgroundRun running(first, {});
  ASSERT_TRUE(eventually([&] { return first.read(std::string(kSolver) + ".pid").has_value(); }));

  RunOptions check;
  check.capture_name = "check-";
  check.arguments = {"--json"};
  const RunResult seen = run_check(first, check);
  EXPECT_TRUE(holds(seen.out, R"("code":"run-in-progress")")) << seen.out;
  const RunResult unseen = run_check(second, check);
  EXPECT_FALSE(holds(unseen.out, "run-in-progress")) << unseen.out;

  const RunResult alone = run_program(second, with_journal(second));
  EXPECT_EQ(alone.status, 0) << alone.err;
  const std::string journal = read_bytes(journal_file(second));
  EXPECT_TRUE(holds(journal, R"({"event":"end")")) << journal;
  EXPECT_FALSE(holds(journal, R"({"event":"shared")")) << journal;
  EXPECT_EQ(running.finish().status, 0);
}

}  // namespace
}  // namespace e2e
