// A case stopped while its solver runs, by a signal to `case` (as Slurm's
// scancel sends) or by Ctrl+C on `local`: the solver ends, no folder
// appears in the out folder, half-gathered or whole, and the private drive
// goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
    for (const int solver : solvers) EXPECT_NE(::kill(solver, 0), 0) << "solver " << solver;
    EXPECT_EQ(names_in(scratch()), std::vector<std::string>{});
    for (const std::string& name : names_in(out_dir())) {
      EXPECT_TRUE(exists(out_dir() + "/" + name + "/status")) << name << " is half-gathered";
    }
  }

  TempDir root_;
};

TEST_F(StoppedCase, ASignalToCaseLeavesNothing) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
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
    EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{});
    expect_nothing_left(solvers);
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
  EXPECT_NE(ran.err.find("setctl-sweep: stopped by signal 2: cases not yet started were not run\n"),
            std::string::npos)
      << ran.err;
  EXPECT_NE(ran.out.find("3 cases: 0 ok, 0 failed, 3 not run\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find(": stopped before its results were gathered\n"), std::string::npos)
      << ran.out;
  EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{});
  expect_nothing_left(solvers);
}

}  // namespace
}  // namespace sweep_test
