// A case stopped while its solver runs, by a signal to `case` (as Slurm's
// scancel sends) or by Ctrl+C on `local`: the solver ends, no folder
// appears in the out folder, half-gathered or whole, and the private drive
// goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sweep_fixture.h"

namespace sweep_test {
namespace {

class StoppedCase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in solver sleeps long, and tells its process id first.
    make_template(template_dir());
    std::filesystem::copy_file(SETCTL_STAND_IN, template_dir() + "/MOVRA.EXE",
                               std::filesystem::copy_options::overwrite_existing);
    write_file(template_dir() + "/MOVRA.EXE.sleep", "60000");
    for (const char* name : {"slow-1", "slow-2", "slow-3"}) {
      make_case(root_.path() + "/cases/" + name,
                {"1 0", {{"FSM1.TXT", crlf({"1"})}, {"D1.TXT", crlf({"2"})}}});
    }
    ::mkdir(scratch().c_str(), 0755);
  }
  std::string template_dir() const { return root_.path() + "/template"; }
  std::string out_dir() const { return root_.path() + "/out"; }
  std::string scratch() const { return root_.path() + "/scratch"; }
  std::string case_dir(const char* name) const { return root_.path() + "/cases/" + name; }

  // The solvers running now, by the process ids they wrote in their drives.
  std::vector<int> running_solvers(std::size_t expected) const {
    for (int tries = 0; tries < 600; ++tries) {
      std::vector<int> solvers;
      for (const std::string& drive : names_in(scratch())) {
        const std::string pid = read_file(scratch() + "/" + drive + "/drive/ZEMB/MOVRA.EXE.pid");
        if (!pid.empty()) solvers.push_back(std::stoi(pid));
      }
      if (solvers.size() >= expected) return solvers;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the solvers did not start";
    return {};
  }

  Launch sweep(std::vector<std::string> words) const {
    Launch launch;
    launch.argv = {sweep_program()};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    launch.environment["TMPDIR"] = scratch();
    return launch;
  }

  void expect_nothing_left(const std::vector<int>& solvers) const {
    for (const int solver : solvers) EXPECT_FALSE(still_running(solver)) << "solver " << solver;
    EXPECT_EQ(names_in(scratch()), std::vector<std::string>{});
    for (const std::string& name : names_in(out_dir())) {
      if (name == ".setctl-sweep" || name == "index.html") continue;
      EXPECT_TRUE(exists(out_dir() + "/" + name + "/status")) << name << " is half-gathered";
    }
    for (const std::string& name : names_in(out_dir() + "/.setctl-sweep")) {
      EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
    }
  }

  Ran report() const { return run(sweep({"report", out_dir()})); }

  TempDir root_;
};

TEST_F(StoppedCase, ASignalToCaseLeavesNothing) {
  const std::pair<int, const char*> signals[] = {
      {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [signal_number, signal_name] : signals) {
    SCOPED_TRACE(signal_number);
    const std::string out = root_.path() + "/.case-out";
    const std::string err = root_.path() + "/.case-err";
    const int child =
        start(sweep({"case", "--template", template_dir(), "--out", out_dir(), case_dir("slow-1")}),
              out, err);
    const std::vector<int> solvers = running_solvers(1);
    ::kill(child, signal_number);
    const Ran ran = finish(child, out, err);
    EXPECT_EQ(ran.status, 128 + signal_number) << ran.err;
    EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{".setctl-sweep"});
    expect_nothing_left(solvers);
    // What became of it stays known to a later report, with the signal
    // the case got: "stopped" is the check's word.
    const Ran later = report();
    EXPECT_NE(later.out.find(std::string("slow-1: interrupted by ") + signal_name +
                             " before its results were gathered\n"),
              std::string::npos)
        << later.out;
    EXPECT_NE(later.out.find("1 case: 0 ok, 0 failed, 1 interrupted\n"), std::string::npos);
  }
}

TEST_F(StoppedCase, CtrlCOnLocalEndsTheRunningCasesAndShowsTheOverview) {
  const std::string out = root_.path() + "/.local-out";
  const std::string err = root_.path() + "/.local-err";
  const int child =
      start(sweep({"local", "--template", template_dir(), "--out", out_dir(), "--jobs", "2",
                   case_dir("slow-1"), case_dir("slow-2"), case_dir("slow-3")}),
            out, err);
  const std::vector<int> solvers = running_solvers(2);
  ::kill(child, SIGINT);
  const Ran ran = finish(child, out, err);
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(
      ran.err.find("setctl-sweep: interrupted by SIGINT: cases not yet started were not run\n"),
      std::string::npos)
      << ran.err;
  EXPECT_NE(ran.out.find("3 cases: 0 ok, 0 failed, 2 interrupted, 1 not run\n"), std::string::npos)
      << ran.out;
  // The running cases were ended by the SIGTERM the study passed on; what
  // the engineer did was Ctrl+C, and that is what they say.
  for (const char* name : {"slow-1", "slow-2"}) {
    EXPECT_NE(ran.out.find(std::string(name) +
                           ": interrupted by SIGINT to the study (passed on to the case as "
                           "SIGTERM) before its results were gathered\n"),
              std::string::npos)
        << ran.out;
  }
  EXPECT_NE(ran.out.find("slow-3: not started: the study was interrupted by SIGINT\n"),
            std::string::npos)
      << ran.out;
  EXPECT_EQ(names_in(out_dir()), (std::vector<std::string>{".setctl-sweep", "index.html"}));
  expect_nothing_left(solvers);
}

// The table for programs of a study still going: the running case is a
// row that says so, with no file of a result it does not have yet.
TEST_F(StoppedCase, TheTableForProgramsShowsACaseStillRunning) {
  const std::string out = root_.path() + "/.case-out";
  const std::string err = root_.path() + "/.case-err";
  const int child =
      start(sweep({"case", "--template", template_dir(), "--out", out_dir(), case_dir("slow-1")}),
            out, err);
  const std::vector<int> solvers = running_solvers(1);
  const Ran tsv = run(sweep({"report", out_dir(), "--tsv"}));
  ::kill(child, SIGTERM);
  finish(child, out, err);
  EXPECT_EQ(tsv.status, 1);
  const std::string row = "slow-1\trunning\t-\t-\t-\t-\t-\t1\t0\t\t\t\t\t\t\t\t\t\trunning on ";
  EXPECT_EQ(tsv.out.substr(tsv.out.find('\n') + 1, row.size()), row) << tsv.out;
  EXPECT_EQ(std::count(tsv.out.begin(), tsv.out.end(), '\n'), 2) << tsv.out;
  expect_nothing_left(solvers);
}

// A rerun with --force that is killed, whoever kills it, shows the case
// interrupted, not with the result it was to replace; that result stays.
TEST_F(StoppedCase, AKilledForcedRerunIsNotShownWithTheEarlierResult) {
  // The earlier result: a good run of the sample programs.
  const std::string good = root_.path() + "/good-template";
  make_template(good);
  ASSERT_EQ(
      run(sweep({"local", "--template", good, "--out", out_dir(), case_dir("slow-1")})).status, 0);
  const std::string earlier = read_file(out_dir() + "/slow-1/journal.jsonl");
  const std::string out = root_.path() + "/.local-out";
  const std::string err = root_.path() + "/.local-err";
  const int child = start(sweep({"local", "--template", template_dir(), "--out", out_dir(),
                                 "--force", case_dir("slow-1")}),
                          out, err);
  const std::vector<int> solvers = running_solvers(1);
  // setctl, the solver's parent, killed outright.
  const std::string stat = read_file("/proc/" + std::to_string(solvers[0]) + "/stat");
  const int setctl = std::stoi(stat.substr(stat.rfind(") ") + 4));
  ::kill(setctl, SIGKILL);
  const Ran ran = finish(child, out, err);
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.out.find("slow-1  interrupted"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("slow-1: setctl was ended by SIGKILL, not sent by this study, before its "
                         "results were gathered; earlier result from "),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("1 case: 0 ok, 0 failed, 1 interrupted\n"), std::string::npos);
  EXPECT_EQ(read_file(out_dir() + "/slow-1/journal.jsonl"), earlier);
  // Its solver went with it, and a later report says the same.
  expect_nothing_left(solvers);
  EXPECT_EQ(report().out, ran.out);
  // A plain rerun runs the case again: its latest attempt left no result.
  const Ran again =
      run(sweep({"local", "--template", good, "--out", out_dir(), case_dir("slow-1")}));
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("1 case: 1 ok, 0 failed\n"), std::string::npos);
}

// The case process killed outright, as the OOM killer does: the study ends
// the programs it left, now orphans, and removes its private drive.
TEST_F(StoppedCase, ACaseKilledOutrightLeavesNothingRunning) {
  const std::string out = root_.path() + "/.local-out";
  const std::string err = root_.path() + "/.local-err";
  const int child =
      start(sweep({"local", "--template", template_dir(), "--out", out_dir(), case_dir("slow-1")}),
            out, err);
  const std::vector<int> solvers = running_solvers(1);
  ASSERT_EQ(solvers.size(), 1u);
  const auto parent_of = [](int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    return std::stoi(stat.substr(stat.rfind(") ") + 4));
  };
  const int case_process = parent_of(parent_of(solvers[0]));
  ASSERT_NE(case_process, child);
  ::kill(case_process, SIGKILL);
  const Ran ran = finish(child, out, err);
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_NE(ran.out.find("slow-1: its case process was killed by signal 9"), std::string::npos)
      << ran.out;
  expect_nothing_left(solvers);
}

// A helper the solver starts in a session of its own is out of the run's
// process group, and still ends with the case at its time limit.
TEST_F(StoppedCase, ATimeLimitEndsAHelperInASessionOfItsOwn) {
  write_file(template_dir() + "/MOVRA.EXE",
             "#!/bin/sh\nsetsid sh -c 'echo $$ > helper.pid; exec sleep 60' &\n"
             "echo $$ > MOVRA.EXE.pid\nexec sleep 60\n");
  ::chmod((template_dir() + "/MOVRA.EXE").c_str(), 0755);
  const std::string out = root_.path() + "/.case-out";
  const std::string err = root_.path() + "/.case-err";
  const int child = start(sweep({"case", "--template", template_dir(), "--out", out_dir(),
                                 "--timeout", "2s", case_dir("slow-1")}),
                          out, err);
  const std::vector<int> solvers = running_solvers(1);
  int helper = 0;
  for (int tries = 0; tries < 600 && helper == 0; ++tries) {
    for (const std::string& drive : names_in(scratch())) {
      const std::string pid = read_file(scratch() + "/" + drive + "/drive/ZEMB/helper.pid");
      if (!pid.empty()) helper = std::stoi(pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(helper, 0);
  const Ran ran = finish(child, out, err);
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_FALSE(still_running(helper));
  expect_nothing_left(solvers);
}

// A stop that comes while the case lays out its drive ends it there: the
// check and the run are never started.
TEST_F(StoppedCase, AStopDuringTheLayOutEndsTheCaseAtOnce) {
  make_case(case_dir("big"), {"1 0", {{"FSM1.TXT", crlf({"1"})}, {"D1.TXT", crlf({"2"})}}});
  const std::string data = case_dir("big") + "/data/f";
  for (int i = 0; i < 4000; ++i) write_file(data + std::to_string(i), "x");
  const std::string out = root_.path() + "/.case-out";
  const std::string err = root_.path() + "/.case-err";
  const int child = start(
      sweep({"case", "--template", template_dir(), "--out", out_dir(), case_dir("big")}), out, err);
  // Stopped as soon as its private drive appears.
  for (int tries = 0; tries < 20000 && names_in(scratch()).empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ::kill(child, SIGTERM);
  const auto stopped_at = std::chrono::steady_clock::now();
  const Ran ran = finish(child, out, err);
  EXPECT_EQ(ran.status, 128 + SIGTERM) << ran.err;
  // The solver sleeps a minute: the case ended long before a run could have.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(30));
  expect_nothing_left({});
  EXPECT_NE(report().out.find("big: interrupted by SIGTERM before its results were gathered"),
            std::string::npos);
}

// A solver that ignores SIGTERM: a second stop ends setctl at once, and
// what it started goes with it.
TEST_F(StoppedCase, ASecondStopEndsASolverThatIgnoresTheFirst) {
  write_file(template_dir() + "/MOVRA.EXE",
             "#!/bin/sh\ntrap '' TERM\necho $$ > MOVRA.EXE.pid\nexec sleep 60\n");
  ::chmod((template_dir() + "/MOVRA.EXE").c_str(), 0755);
  const std::string out = root_.path() + "/.case-out";
  const std::string err = root_.path() + "/.case-err";
  const int child =
      start(sweep({"case", "--template", template_dir(), "--out", out_dir(), case_dir("slow-1")}),
            out, err);
  const std::vector<int> solvers = running_solvers(1);
  ::kill(child, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(still_running(solvers[0]));
  ::kill(child, SIGTERM);
  const Ran ran = finish(child, out, err);
  EXPECT_EQ(ran.status, 128 + SIGTERM) << ran.err;
  expect_nothing_left(solvers);
}

}  // namespace
}  // namespace sweep_test
