// Studies with the setctl-sweep beside the program under test, of the
// sample programs built for its system. On Windows (under wine) a study,
// N at once or in place, must gather byte for byte what the same study
// gathers on POSIX and show the same table, which setctl-sweep on POSIX
// reads back from its folder; a time-out or Ctrl+C must end every program
// the case started; a second study must leave the first one's cases alone.
#ifdef SETCTL_SWEEP_BUILT

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../sweep/sweep_fixture.h"
#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string study_program() {
  const std::string program = program_under_test();
  return program.substr(0, program.find_last_of('/') + 1) + "setctl-sweep" +
         (windows_build() ? ".exe" : "");
}

// The sample programs built for the system under test, by installed name.
std::map<std::string, std::string> sample_programs(bool windows) {
  if (!windows) {
    return {{"MOVRA.EXE", EXAMPLE_SOLVER},
            {"plexamund.exe", EXAMPLE_ADDER},
            {"KESTU.exe", EXAMPLE_DIFFERENCES}};
  }
  const std::string built = std::string(std::getenv("SETCTL_E2E_DOUBLES")) + "/../examples/";
  return {{"MOVRA.EXE", built + "example_solver.exe"},
          {"plexamund.exe", built + "example_adder.exe"},
          {"KESTU.exe", built + "example_differences.exe"}};
}

void install_programs(const std::string& folder, const std::map<std::string, std::string>& from) {
  fs::create_directories(folder);
  for (const auto& [name, built] : from) {
    fs::copy_file(built, folder + "/" + name, fs::copy_options::overwrite_existing);
    fs::permissions(folder + "/" + name, fs::perms::owner_all, fs::perm_options::add);
  }
}

// A table with each out folder's path as OUT (the rest of a path below it
// with '/'), and its run times and their columns left out.
std::string comparable(std::string table, const std::vector<std::string>& out_folders) {
  for (const std::string& folder : out_folders) {
    for (std::size_t at = table.find(folder); at != std::string::npos; at = table.find(folder)) {
      table.replace(at, folder.size(), "OUT");
      for (std::size_t i = at + 3; i < table.size() && table[i] != ' ' && table[i] != '\n'; ++i) {
        if (table[i] == '\\') table[i] = '/';
      }
    }
  }
  return sweep_test::without_times(table);
}

// What a program wrote to standard error less what wine's own loader
// sometimes says as a process ends ("Inconsistency detected by ld.so: ..."),
// which no program of ours writes.
std::string without_loader_noise(const std::string& text) {
  std::string kept;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(begin, end - begin);
    if (line.rfind("Inconsistency detected by ld.so: ", 0) != 0) kept += line;
    begin = end;
  }
  return kept;
}

// Whether a program still adds to its beat file: looked at for two seconds,
// so that one starved of the CPU for a moment is not taken for ended.
bool beating(const std::string& beat) {
  const std::string before = sweep_test::read_file(beat);
  for (int look = 0; look < 10; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (sweep_test::read_file(beat) != before) return true;
  }
  return false;
}

class Study : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const { return drive_.root() + "/" + relative; }
  // The same path as the program under test is given it.
  std::string shown(const std::string& relative) const { return drive_.native_path(relative); }

  // The study program under test, its private drives under the test's own
  // folder; SETCTL_DRIVE_C names the drive, whose ZEMB a study in place
  // works in.
  RunOptions study_options(std::vector<std::string> arguments) const {
    fs::create_directories(at("scratch"));
    RunOptions options;
    options.program = study_program();
    options.arguments = std::move(arguments);
    options.environment = {
        {"TMPDIR", shown("scratch")}, {"TMP", shown("scratch")}, {"TEMP", shown("scratch")}};
    options.capture_name = "study-";
    return options;
  }
  RunResult study(std::vector<std::string> arguments) const {
    return run_program(drive_, study_options(std::move(arguments)));
  }

  // The same study with POSIX's setctl-sweep and sample programs.
  sweep_test::Ran posix_study(std::vector<std::string> arguments) const {
    fs::create_directories(at("posix-scratch"));
    sweep_test::Launch launch;
    launch.argv = {SETCTL_SWEEP_BUILT};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.environment["TMPDIR"] = at("posix-scratch");
    launch.environment["SETCTL_DRIVE_C"] = "";
    return sweep_test::run(launch);
  }

  // The cases of the sweep suite's study.
  std::vector<std::string> make_cases() const {
    std::vector<std::string> names;
    for (const auto& [name, files] : sweep_test::study_cases()) {
      sweep_test::make_case(at("cases/" + name), files);
      names.push_back(name);
    }
    return names;
  }

  // A template whose solver sleeps and starts a helper that sleeps too,
  // each beating into a file of the test's while it runs.
  void make_slow_template(const std::string& folder) const {
    fs::create_directories(folder);
    const std::string stand_in =
        windows_build() ? std::string(std::getenv("SETCTL_E2E_DOUBLES")) + "/stand_in.exe"
                        : std::string(SETCTL_STAND_IN);
    for (const char* name : {"MOVRA.EXE", "HELPER.EXE", "plexamund.exe", "KESTU.exe"}) {
      fs::copy_file(stand_in, folder + "/" + name, fs::copy_options::overwrite_existing);
      fs::permissions(folder + "/" + name, fs::perms::owner_all, fs::perm_options::add);
    }
    for (const char* name : {"MOVRA.EXE", "HELPER.EXE"}) {
      sweep_test::write_file(folder + "/" + name + ".sleep", "60000");
      sweep_test::write_file(folder + "/" + name + ".beat", shown(std::string(name) + ".beats"));
    }
    sweep_test::write_file(folder + "/MOVRA.EXE.start", "HELPER.EXE");
    for (const char* name : {"slow", "quick"}) {
      sweep_test::make_case(at(std::string("cases/") + name),
                            {"1 0", {{"FSM1.TXT", "1"}, {"D1.TXT", "2"}}});
    }
  }

  // Both beats began, as the solver and its helper run.
  void wait_for_beats() const {
    for (int tries = 0; tries < 1200; ++tries) {
      if (fs::exists(at("MOVRA.EXE.beats")) && fs::exists(at("HELPER.EXE.beats"))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the solver and its helper did not start";
  }

  // Ctrl+C to the study's own process (`words`: its command, then other
  // words of its command line): under wine a launcher of the
  // harness starts it, and a signal to the launcher would not reach it. It
  // is found by its command line (its words and this test's folder), as
  // wine shows a program's command line as its own.
  void interrupt_study(const std::vector<std::string>& words) const {
    const std::string folder = fs::path(drive_.root()).filename().string();
    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string line = sweep_test::read_file(entry.path().string() + "/cmdline");
      std::replace(line.begin(), line.end(), '\0', ' ');
      line += ' ';
      bool wanted = line.find("setctl-sweep") != std::string::npos &&
                    line.find(folder) != std::string::npos &&
                    line.find("env_launcher") == std::string::npos &&
                    line.find("--in-study") == std::string::npos;
      // The command as a word of its own, anything else anywhere.
      wanted = wanted && line.find(" " + words.front() + " ") != std::string::npos;
      for (std::size_t at = 1; at < words.size(); ++at) {
        wanted = wanted && line.find(words[at]) != std::string::npos;
      }
      if (!wanted) continue;
      ::kill(std::stoi(pid), SIGINT);
      ++found;
    }
    EXPECT_EQ(found, 1) << "the study's process";
  }

  void expect_nothing_running() const {
    EXPECT_FALSE(beating(at("MOVRA.EXE.beats"))) << "the solver still runs";
    EXPECT_FALSE(beating(at("HELPER.EXE.beats"))) << "the solver's helper still runs";
  }

  Drive drive_{PrivateDrive{"setctl-study-"}};
};

TEST_F(Study, GathersWhatThePosixStudyGathersInDrivesAndInPlace) {
  install_programs(at("template"), sample_programs(windows_build()));
  install_programs(at("posix-template"), sample_programs(false));
  const std::vector<std::string> names = make_cases();
  std::vector<std::string> cases;
  std::vector<std::string> posix_cases;
  for (const std::string& name : names) {
    cases.push_back(shown("cases/" + name));
    posix_cases.push_back(at("cases/" + name));
  }
  std::vector<std::string> in_drives = {"local",           "--jobs", "2",         "--template",
                                        shown("template"), "--out",  shown("out")};
  in_drives.insert(in_drives.end(), cases.begin(), cases.end());
  std::vector<std::string> posix = {
      "local", "--jobs", "2", "--template", at("posix-template"), "--out", at("posix-out")};
  posix.insert(posix.end(), posix_cases.begin(), posix_cases.end());

  const RunResult ran = study(in_drives);
  const sweep_test::Ran posix_ran = posix_study(posix);
  EXPECT_EQ(ran.status, posix_ran.status) << ran.err;
  EXPECT_EQ(without_loader_noise(ran.err), "");
  EXPECT_EQ(posix_ran.err, "");
  // Each folder as either system shows it: Windows with backslashes or slashes.
  std::vector<std::string> folders;
  for (const char* folder : {"out", "template", "cases"}) {
    std::string forward = shown(folder);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    folders.insert(folders.end(), {shown(folder), forward, at(folder)});
  }
  folders.insert(folders.end(), {at("posix-out"), at("posix-template")});
  EXPECT_EQ(comparable(ran.out, folders), comparable(posix_ran.out, folders));

  const auto expect_same_results = [&](const std::string& out, const std::string& expected) {
    for (const std::string& name : names) {
      SCOPED_TRACE(out + " " + name);
      const std::vector<std::string> files = sweep_test::files_below(at(expected + "/" + name));
      EXPECT_EQ(sweep_test::files_below(at(out + "/" + name)), files)
          << sweep_test::read_file(at(out + "/" + name + "/stderr"))
          << sweep_test::read_file(at(out + "/" + name + "/stdout"));
      for (const std::string& file : files) {
        // The journal and pages tell times; standard error holds the
        // interpreter's own words, which are the system's.
        if (file == "check.txt" || file == "journal.jsonl" || file == "report.html" ||
            file == "stderr") {
          continue;
        }
        EXPECT_EQ(sweep_test::read_file(at(out + "/" + name + "/" + file)),
                  sweep_test::read_file(at(expected + "/" + name + "/" + file)))
            << file;
      }
    }
  };
  expect_same_results("out", "posix-out");

  // POSIX reads the Windows study's folder as the study itself showed it.
  const sweep_test::Ran report = posix_study({"report", at("out")});
  EXPECT_EQ(report.status, ran.status);
  EXPECT_EQ(comparable(report.out, folders), comparable(ran.out, folders));

  // In place: the drive's own ZEMB, which holds a file and a folder of its
  // own, and comes back as it was.
  drive_.remove_installation();
  install_programs(at("ZEMB"), sample_programs(windows_build()));
  sweep_test::write_file(at("ZEMB/SITE/notes.txt"), "kept\r\n");
  const std::map<std::string, std::string> found = sweep_test::folder_contents(at("ZEMB"));
  std::vector<std::string> in_place = {"local", "--in-place", "--out", shown("in-place")};
  in_place.insert(in_place.end(), cases.begin(), cases.end());
  const RunResult placed = study(in_place);
  EXPECT_EQ(placed.status, ran.status) << placed.err;
  EXPECT_EQ(without_loader_noise(placed.err), "");
  EXPECT_NE(placed.out.find("8 cases: 6 ok, 1 failed, 1 stopped by the check\n"), std::string::npos)
      << placed.out;
  EXPECT_FALSE(sweep_test::exists(at("ZEMB.setctl-sweep/case-inside")));
  expect_same_results("in-place", "posix-out");
  EXPECT_EQ(sweep_test::folder_contents(at("ZEMB")), found);
}

TEST_F(Study, ATimeOutEndsTheSolverAndWhatItStarted) {
  make_slow_template(at("template"));
  const RunResult ran = study({"case", "--timeout", "3", "--template", shown("template"), "--out",
                               shown("out"), shown("cases/slow")});
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_NE(ran.out.find("slow  timed out"), std::string::npos) << ran.out;
  EXPECT_EQ(sweep_test::read_file(at("out/slow/status")), "124\n");
  expect_nothing_running();
  EXPECT_EQ(sweep_test::names_in(at("scratch")), std::vector<std::string>{});
}

TEST_F(Study, CtrlCEndsEveryProgramAndPutsTheInstallationBack) {
  make_slow_template(at("ZEMB"));
  const std::map<std::string, std::string> found = sweep_test::folder_contents(at("ZEMB"));
  BackgroundRun background(drive_, study_options({"local", "--in-place", "--out", shown("out"),
                                                  shown("cases/slow"), shown("cases/quick")}));
  wait_for_beats();
  interrupt_study({"local"});
  const RunResult& ran = background.finish();
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_NE(ran.out.find("2 cases: 0 ok, 0 failed, 1 interrupted, 1 not run\n"), std::string::npos)
      << ran.out;
  expect_nothing_running();
  // The beats were written outside the installation, which is as found.
  EXPECT_EQ(sweep_test::folder_contents(at("ZEMB")), found);
}

TEST_F(Study, ASecondStudyLeavesTheRunningCaseAlone) {
  make_slow_template(at("template"));
  RunOptions running = study_options(
      {"case", "--template", shown("template"), "--out", shown("out"), shown("cases/slow")});
  running.capture_name = "first-";
  BackgroundRun background(drive_, running);
  wait_for_beats();
  // The quick case's programs do not sleep.
  sweep_test::write_file(at("template/MOVRA.EXE.sleep"), "0");
  sweep_test::write_file(at("template/HELPER.EXE.sleep"), "0");
  const RunResult second = study({"local", "--template", shown("template"), "--out", shown("out"),
                                  shown("cases/slow"), shown("cases/quick")});
  EXPECT_NE(second.err.find("setctl-sweep: case slow: running in another study ("),
            std::string::npos)
      << second.err;
  EXPECT_TRUE(beating(at("MOVRA.EXE.beats"))) << "the first study's solver was ended";
  EXPECT_TRUE(sweep_test::exists(at("out/quick/status")));
  EXPECT_FALSE(sweep_test::exists(at("out/slow/status")));
  interrupt_study({"case", "slow"});
  EXPECT_EQ(background.finish().status, 130);
  expect_nothing_running();
}

}  // namespace
}  // namespace e2e

#endif
