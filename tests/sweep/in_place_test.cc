// A study run in the installation itself, one case at a time: it must
// gather what a study in private drives gathers, and leave the installation
// as it found it, after each case, after a stop and after a kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "sweep_fixture.h"

namespace sweep_test {
namespace {

namespace fs = std::filesystem;

class InPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    make_template(template_dir());
    // The installation holds more than a template: files of its own, an
    // empty folder and a control file the cases replace.
    make_template(installation());
    write_file(installation() + "/CONTROL.TXT", crlf({"1 0"}));
    write_file(installation() + "/NOTES/site.txt", "kept\n");
    fs::create_directories(installation() + "/EMPTY");
    ::mkdir(scratch().c_str(), 0755);
  }
  std::string drive() const { return root_.path() + "/drive"; }
  std::string installation() const { return drive() + "/ZEMB"; }
  std::string keeper() const { return drive() + "/ZEMB.setctl-sweep"; }
  std::string template_dir() const { return root_.path() + "/template"; }
  std::string case_dir(const std::string& name) const { return root_.path() + "/cases/" + name; }
  std::string scratch() const { return root_.path() + "/scratch"; }

  Launch sweep(std::vector<std::string> words) const {
    Launch launch;
    launch.argv = {sweep_program()};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    launch.environment["TMPDIR"] = scratch();
    launch.environment["SETCTL_DRIVE_C"] = drive();
    return launch;
  }

  // The stand-in solver sleeps long in the installation, and tells its
  // process id there.
  void make_solver_slow() {
    fs::copy_file(SETCTL_STAND_IN, installation() + "/MOVRA.EXE",
                  fs::copy_options::overwrite_existing);
    write_file(installation() + "/MOVRA.EXE.sleep", "60000");
    for (const char* name : {"slow-1", "slow-2"}) {
      make_case(case_dir(name), {"1 0", {{"FSM1.TXT", crlf({"1"})}, {"D1.TXT", crlf({"2"})}}});
    }
  }

  // The solver running in the installation now, by the process id it wrote
  // there; one other than `earlier`, which may have written it before.
  int running_solver(int earlier = 0) const {
    for (int tries = 0; tries < 600; ++tries) {
      const std::string pid = read_file(installation() + "/MOVRA.EXE.pid");
      if (!pid.empty() && std::stoi(pid) != earlier) return std::stoi(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the solver did not start";
    return 0;
  }

  // Nothing of a case is left in the installation, and nothing marks it as
  // holding one.
  void expect_as_found(const std::map<std::string, std::string>& found) const {
    EXPECT_EQ(folder_contents(installation()), found);
    EXPECT_FALSE(exists(keeper() + "/case-inside"));
  }

  TempDir root_;
};

TEST_F(InPlace, GathersWhatPrivateDrivesGatherAndPutsTheInstallationBack) {
  std::vector<std::string> cases;
  for (const auto& [name, files] : study_cases()) {
    make_case(case_dir(name), files);
    cases.push_back(case_dir(name));
  }
  const std::map<std::string, std::string> found = folder_contents(installation());
  std::vector<std::string> in_drives = {"local", "--template", template_dir(), "--out",
                                        root_.path() + "/drives"};
  in_drives.insert(in_drives.end(), cases.begin(), cases.end());
  std::vector<std::string> in_place = {"local", "--in-place", "--out", root_.path() + "/in-place"};
  in_place.insert(in_place.end(), cases.begin(), cases.end());
  Launch drives_launch = sweep(in_drives);
  drives_launch.environment["SETCTL_DRIVE_C"] = "";
  const Ran by_drives = run(drives_launch);
  const Ran by_place = run(sweep(in_place));

  EXPECT_EQ(by_place.status, by_drives.status) << by_place.err;
  EXPECT_EQ(by_place.err, by_drives.err);
  // The table names each case's folder under its own out folder.
  std::string table = by_drives.out;
  for (std::size_t at = table.find("/drives/"); at != std::string::npos;
       at = table.find("/drives/", at)) {
    table.replace(at, 8, "/in-place/");
  }
  // The check of the missing set names the installation, which stays,
  // with what the check said of it, rather than a drive that went.
  const std::string missing_drives = "missing-set: D3.TXT is missing (neither " +
                                     case_dir("missing-set") + " nor " + template_dir() +
                                     " holds it)";
  const std::string missing_place =
      "missing-set: C:\\ZEMB\\D3.TXT is missing: its copy for set 3 would fail unreported, and "
      "the solver would work on whatever C:\\ZEMB\\disc-line.dat held before";
  ASSERT_NE(table.find(missing_drives), std::string::npos) << table;
  table.replace(table.find(missing_drives), missing_drives.size(), missing_place);
  EXPECT_EQ(without_times(by_place.out), without_times(table));
  for (const auto& [name, files] : study_cases()) {
    SCOPED_TRACE(name);
    const std::string a = root_.path() + "/drives/" + name;
    const std::string b = root_.path() + "/in-place/" + name;
    EXPECT_EQ(files_below(a), files_below(b));
    for (const std::string& file : files_below(a)) {
      if (file == "check.txt" || file == "journal.jsonl" || file == "report.html") continue;
      EXPECT_EQ(read_file(a + "/" + file), read_file(b + "/" + file)) << file;
    }
    if (name != "missing-set") {
      EXPECT_NE(by_place.out.find(name + " "), std::string::npos);
    }
  }
  expect_as_found(found);
  EXPECT_EQ(names_in(scratch()), std::vector<std::string>{});
}

// A kill while a case's own solver was being copied in leaves the
// installation without one: the next study still puts it back first.
TEST_F(InPlace, AnInstallationLeftWithoutItsSolverIsPutBackFirst) {
  make_case(case_dir("one"), {"1 0", {{"FSM1.TXT", crlf({"1 2 3"})}, {"D1.TXT", crlf({"2"})}}});
  const std::map<std::string, std::string> found = folder_contents(installation());
  ASSERT_EQ(
      run(sweep({"local", "--in-place", "--out", root_.path() + "/o", case_dir("one")})).status, 0);
  write_file(keeper() + "/case-inside", "vm\n123\nother\n");
  fs::remove(installation() + "/MOVRA.EXE");
  write_file(installation() + "/stray.txt", "left\n");
  const Ran ran =
      run(sweep({"local", "--in-place", "--out", root_.path() + "/o2", case_dir("one")}));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err,
            "setctl-sweep: case one: C:\\ZEMB\\ still held the files of case other of a study "
            "that was stopped (vm, pid 123): put back as it was first\n");
  expect_as_found(found);
}

TEST_F(InPlace, CtrlCEndsTheRunAndPutsTheInstallationBack) {
  make_solver_slow();
  const std::map<std::string, std::string> found = folder_contents(installation());
  const std::string out = root_.path() + "/.out";
  const std::string err = root_.path() + "/.err";
  const int child = start(sweep({"local", "--in-place", "--out", root_.path() + "/o",
                                 case_dir("slow-1"), case_dir("slow-2")}),
                          out, err);
  const int solver = running_solver();
  ASSERT_TRUE(exists(keeper() + "/case-inside"));
  ::kill(child, SIGINT);
  const Ran ran = finish(child, out, err);
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_NE(ran.out.find("2 cases: 0 ok, 0 failed, 1 interrupted, 1 not run\n"), std::string::npos)
      << ran.out;
  EXPECT_FALSE(still_running(solver));
  expect_as_found(found);
}

TEST_F(InPlace, TheNextStudyWaitsForALeftRunThenPutsBackWhatAKilledOneLeft) {
  make_solver_slow();
  const std::map<std::string, std::string> found = folder_contents(installation());
  const std::string out = root_.path() + "/.out";
  const std::string err = root_.path() + "/.err";
  const int killed = start(
      sweep({"case", "--in-place", "--out", root_.path() + "/o", case_dir("slow-1")}), out, err);
  const int solver = running_solver();
  // Killed outright: its setctl and the solver run on without it, in the
  // installation.
  ::kill(killed, SIGKILL);
  finish(killed, out, err);

  const std::string out2 = root_.path() + "/.out2";
  const std::string err2 = root_.path() + "/.err2";
  const int next = start(
      sweep({"case", "--in-place", "--out", root_.path() + "/o", case_dir("slow-2")}), out2, err2);
  // It waits for the run left behind, never running over it.
  for (int tries = 0; tries < 200 && read_file(err2).find("waiting") == std::string::npos;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(read_file(err2).find("setctl-sweep: case slow-2: waiting for the run of setctl in "
                                 "C:\\ZEMB\\ (pid "),
            std::string::npos)
      << read_file(err2);
  EXPECT_TRUE(still_running(solver));
  // Nothing is put back over the run left going: slow-1 is still inside.
  EXPECT_NE(read_file(keeper() + "/case-inside").find("\nslow-1\n"), std::string::npos);
  EXPECT_TRUE(exists(installation() + "/MOVRA.EXE.pid"));
  // The left run ends; slow-2 then puts back what slow-1 left and runs,
  // on its own slow solver, which the test ends too.
  ::kill(solver, SIGKILL);
  const int second_solver = running_solver(solver);
  ASSERT_NE(second_solver, 0);
  ::kill(next, SIGTERM);
  const Ran ran = finish(next, out2, err2);
  EXPECT_NE(ran.err.find("setctl-sweep: case slow-2: C:\\ZEMB\\ still held the files of case "
                         "slow-1 of a study that was stopped ("),
            std::string::npos)
      << ran.err;
  EXPECT_NE(ran.err.find("): put back as it was first\n"), std::string::npos) << ran.err;
  EXPECT_FALSE(still_running(second_solver));
  expect_as_found(found);
}

}  // namespace
}  // namespace sweep_test
