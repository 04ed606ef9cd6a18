// A study left alone: a run that hangs is ended at its time limit and
// gathered as it stands, a flaky one is tried again, and a later command
// runs again only what failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "sweep_fixture.h"

namespace sweep_test {
namespace {

class Unattended : public ::testing::Test {
 protected:
  void SetUp() override {
    make_template(template_dir());
    for (const char* name : {"a", "b"}) {
      make_case(case_dir(name), {"1 0", {{"FSM1.TXT", crlf({"1 2 3"})}, {"D1.TXT", crlf({"2"})}}});
    }
    ::mkdir(scratch().c_str(), 0755);
  }
  std::string template_dir() const { return root_.path() + "/template"; }
  std::string case_dir(const std::string& name) const { return root_.path() + "/cases/" + name; }
  std::string out_dir() const { return root_.path() + "/out"; }
  std::string scratch() const { return root_.path() + "/scratch"; }
  Ran sweep(std::vector<std::string> words) const {
    Launch launch;
    launch.argv = {sweep_program()};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    launch.environment["TMPDIR"] = scratch();
    return run(launch);
  }
  // The solver fails (exit 3, no result) its first `failures` starts,
  // counted outside the drives, then works.
  void make_flaky_solver(int failures) {
    const std::string solver = template_dir() + "/MOVRA.EXE";
    std::filesystem::rename(solver, template_dir() + "/real-solver");
    write_file(solver, "#!/bin/sh\nn=$(cat '" + root_.path() + "/starts' 2>/dev/null || echo 0)\n" +
                           "echo $((n + 1)) >'" + root_.path() + "/starts'\n" + "[ \"$n\" -ge " +
                           std::to_string(failures) + " ] || exit 3\nexec ./real-solver \"$@\"\n");
    ::chmod(solver.c_str(), 0755);
  }
  int starts() const {
    const std::string count = read_file(root_.path() + "/starts");
    return count.empty() ? 0 : std::stoi(count);
  }

  TempDir root_;
};

TEST_F(Unattended, ARunPastItsTimeLimitIsEndedAndGatheredAsItStands) {
  std::filesystem::copy_file(SETCTL_STAND_IN, template_dir() + "/MOVRA.EXE",
                             std::filesystem::copy_options::overwrite_existing);
  write_file(template_dir() + "/MOVRA.EXE.sleep", "60000");
  const auto started = std::chrono::steady_clock::now();
  const Ran ran = sweep(
      {"case", "--template", template_dir(), "--out", out_dir(), "--timeout", "1s", case_dir("a")});
  // Well before the solver's minute: the limit ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_EQ(read_file(out_dir() + "/a/status"), "124\n");
  EXPECT_EQ(read_file(out_dir() + "/a/timed-out"), "1\n");
  // The journal shows where it hung: in set 1's solver.
  EXPECT_NE(read_file(out_dir() + "/a/journal.jsonl").find("\"set\":1"), std::string::npos);
  EXPECT_NE(ran.out.find("a     timed out  124"), std::string::npos) << ran.out;
  // The study's limit sent the SIGTERM, and where it came is said; the
  // case's page says so too, and does not leave it unexplained.
  EXPECT_NE(ran.out.find("a: ended by the study's 1 s time limit, in set 1's solver: see " +
                         out_dir() + "/a/report.html\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(read_file(out_dir() + "/a/report.html")
                .find("<p class=\"caption\">Ended by setctl-sweep at the study's time limit of 1 s "
                      "(--timeout): the SIGTERM that ended the run was the study's"),
            std::string::npos);
  EXPECT_NE(ran.out.find("1 case: 0 ok, 0 failed, 1 timed out\n"), std::string::npos) << ran.out;
  EXPECT_EQ(names_in(scratch()), std::vector<std::string>{});
}

TEST_F(Unattended, AFlakyCaseIsTriedAgainAndOneThatAlwaysFailsIsNot) {
  make_flaky_solver(2);
  const Ran ran = sweep(
      {"local", "--template", template_dir(), "--out", out_dir(), "--retries", "2", case_dir("a")});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(starts(), 3);
  EXPECT_NE(ran.out.find("a     ok after 3 attempts  0"), std::string::npos) << ran.out;
  EXPECT_EQ(read_file(out_dir() + "/a/attempts"), "3\n");
  // Each attempt's journal is new: the page names the attempt, not "run 1
  // of 1", and how the ones before it ended.
  const std::string page = read_file(out_dir() + "/a/report.html");
  EXPECT_NE(page.find("<title>a: setctl run, attempt 3 of 3: status 0"), std::string::npos);
  EXPECT_EQ(page.find("run 1 of 1"), std::string::npos);
  const std::string failed =
      "failed: set 1: solve &quot;C:\\ZEMB\\MOVRA.EXE&quot; ended with exit code 3";
  EXPECT_NE(page.find("</h1>\n<p class=\"caption\">Attempt 3 of 3 (--retries): attempt 1 " +
                      failed + "; attempt 2 " + failed + ". Each attempt ran in a fresh drive"),
            std::string::npos)
      << page.substr(std::min(page.size(), page.find("Attempt")), 300);

  // One more failure than tries: failed, after 1 + retries attempts.
  write_file(template_dir() + "/MOVRA.EXE",
             "#!/bin/sh\necho x >>'" + root_.path() + "/starts-b'\nexit 3\n");
  const Ran failing = sweep(
      {"case", "--template", template_dir(), "--out", out_dir(), "--retries", "1", case_dir("b")});
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(read_file(root_.path() + "/starts-b"), "x\nx\n");
  EXPECT_NE(failing.out.find("b     failed after 2 attempts"), std::string::npos) << failing.out;
}

TEST_F(Unattended, RerunFailedRunsOnlyTheFailedCases) {
  write_file(case_dir("b") + "/D1.TXT", crlf({"x"}));  // the solver refuses it
  ASSERT_EQ(sweep({"local", "--template", template_dir(), "--out", out_dir(), case_dir("a"),
                   case_dir("b")})
                .status,
            1);
  struct stat ok_before {};
  ASSERT_EQ(::stat((out_dir() + "/a/status").c_str(), &ok_before), 0);
  write_file(case_dir("b") + "/D1.TXT", crlf({"2"}));
  const Ran again = sweep({"local", "--template", template_dir(), "--out", out_dir(),
                           "--rerun-failed", case_dir("a"), case_dir("b")});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.err.find("1 case has run before"), std::string::npos) << again.err;
  struct stat ok_after {};
  ASSERT_EQ(::stat((out_dir() + "/a/status").c_str(), &ok_after), 0);
  EXPECT_EQ(ok_after.st_ino, ok_before.st_ino);
  EXPECT_NE(again.out.find("2 cases: 2 ok, 0 failed\n"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace sweep_test
