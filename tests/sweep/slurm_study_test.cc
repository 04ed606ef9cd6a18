// Studies on the test command's two-node cluster where Slurm does what real
// clusters do: a forced rerun whose tasks are still queued or get
// cancelled, a controller that stops answering for a while, paths Slurm
// could misread, and the same case started on two hosts at once or on a
// node that goes down. Skipped unless SETCTL_SLURM_TESTS=1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "sweep_fixture.h"

namespace sweep_test {
namespace {

class SlurmStudy : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* wanted = std::getenv("SETCTL_SLURM_TESTS");
    if (wanted == nullptr || std::string(wanted) != "1") {
      GTEST_SKIP() << "no Slurm cluster: scripts/slurm-up.sh and SETCTL_SLURM_TESTS=1";
    }
    make_template(good_template());
    // The stand-in solver sleeps as long as the template says.
    make_template(slow_template());
    std::filesystem::copy_file(SETCTL_STAND_IN, slow_template() + "/MOVRA.EXE",
                               std::filesystem::copy_options::overwrite_existing);
    write_file(slow_template() + "/MOVRA.EXE.sleep", "60000");
    for (const char* name : {"a", "b"}) make(case_dir(name));
  }
  std::string good_template() const { return root_.path() + "/template"; }
  std::string slow_template() const { return root_.path() + "/slow-template"; }
  std::string case_dir(const std::string& name) const { return root_.path() + "/cases/" + name; }
  std::string out_dir() const { return root_.path() + "/out"; }
  static void make(const std::string& path) {
    make_case(path, {"1 0", {{"FSM1.TXT", crlf({"1 2 3"})}, {"D1.TXT", crlf({"2"})}}});
  }

  static Ran command(const std::vector<std::string>& words) {
    Launch launch;
    launch.argv = {"/usr/bin/env"};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    return run(launch);
  }
  static Ran sweep(const std::vector<std::string>& words) {
    std::vector<std::string> all = {sweep_program()};
    all.insert(all.end(), words.begin(), words.end());
    Launch launch;
    launch.argv = all;
    return run(launch);
  }
  // The folder slurm-up.sh keeps the cluster's state in, and the
  // controller's process there.
  static std::string cluster_state() {
    return std::filesystem::path(std::getenv("SLURM_CONF")).parent_path().string();
  }
  static int controller_pid() {
    return std::stoi(read_file(cluster_state() + "/run/slurmctld.pid"));
  }
  // The job of a `slurm --no-wait`, from its last line.
  static std::string job_of(const Ran& submitted) {
    const std::string& out = submitted.out;
    const std::size_t at = out.find("submitted job array ");
    if (at == std::string::npos) return {};
    return out.substr(at + 20, out.find(';', at) - at - 20);
  }
  // Waits until each of the job's `tasks` tasks is in `state`, or the job has left the queue.
  static bool tasks_in(const std::string& job, const std::string& state, std::size_t tasks) {
    for (int tries = 0; tries < 600; ++tries) {
      const Ran queued = command(
          {"squeue", "--noheader", "--array", "--jobs=" + job, "--states=" + state, "--format=%i"});
      std::size_t lines = 0;
      for (const char c : queued.out) lines += c == '\n' ? 1 : 0;
      if (lines >= tasks) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  static bool job_ended(const std::string& job) {
    for (int tries = 0; tries < 600; ++tries) {
      const Ran queued = command({"squeue", "--noheader", "--jobs=" + job, "--format=%i"});
      if (queued.out.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  TempDir root_;
};

// Studies that need the cluster to themselves: those that take part of it
// away (the controller paused, a node killed or set down), so that no other
// test's submission or task meets the outage, and those that start a case
// on both nodes at once, which another test's tasks would hold back.
class SlurmAlone : public SlurmStudy {};

// A forced rerun is never shown with the results it is to replace: while
// its tasks run the report says running, and once they are cancelled, the
// cases are interrupted, their earlier results kept on disk.
TEST_F(SlurmStudy, AForcedRerunIsNeverShownWithTheEarlierResult) {
  const std::vector<std::string> cases = {case_dir("a"), case_dir("b")};
  std::vector<std::string> good = {"slurm", "--template", good_template(), "--out", out_dir()};
  good.insert(good.end(), cases.begin(), cases.end());
  ASSERT_EQ(sweep(good).status, 0);
  const std::string earlier = read_file(out_dir() + "/a/journal.jsonl");

  std::vector<std::string> forced = {"slurm",   "--template", slow_template(), "--out",
                                     out_dir(), "--no-wait",  "--force"};
  forced.insert(forced.end(), cases.begin(), cases.end());
  const Ran submitted = sweep(forced);
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  const std::string job = job_of(submitted);
  ASSERT_FALSE(job.empty()) << submitted.out;
  ASSERT_TRUE(tasks_in(job, "RUNNING", 2));
  const Ran during = sweep({"report", out_dir()});
  EXPECT_EQ(during.status, 1);
  EXPECT_NE(during.out.find("2 cases: 0 ok, 0 failed, 2 running\n"), std::string::npos)
      << during.out;
  EXPECT_NE(during.out.find("a: running"), std::string::npos) << during.out;
  EXPECT_NE(during.out.find("; earlier result from "), std::string::npos) << during.out;

  // Once the case has started its run, a cancel stops it.
  for (int tries = 0; tries < 300; ++tries) {
    if (exists(out_dir() + "/.setctl-sweep") &&
        sweep({"report", out_dir()}).out.find("running on") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_EQ(command({"scancel", job}).status, 0);
  ASSERT_TRUE(job_ended(job));
  const Ran after = sweep({"report", out_dir()});
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.out.find(" ok "), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("2 cases: 0 ok, 0 failed, 2 interrupted\n"), std::string::npos)
      << after.out;
  EXPECT_EQ(read_file(out_dir() + "/a/journal.jsonl"), earlier);
}

// A controller that does not answer for longer than a poll (here paused for
// longer than a client's time-out) is waited out.
TEST_F(SlurmAlone, AControllerThatStopsAnsweringIsWaitedOut) {
  const int controller = controller_pid();
  Launch launch;
  launch.argv = {sweep_program(), "slurm",   "--template", good_template(),
                 "--out",         out_dir(), case_dir("a")};
  const std::string out = root_.path() + "/.o";
  const std::string err = root_.path() + "/.e";
  const int waiting = start(launch, out, err);
  for (int tries = 0; tries < 300 && read_file(err).find("job array ") == std::string::npos;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(controller, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(12));
  ::kill(controller, SIGCONT);
  const Ran ran = finish(waiting, out, err);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("1 case: 1 ok, 0 failed\n"), std::string::npos) << ran.out;
}

// A controller that stops answering while the array is submitted: sbatch
// times out, the controller takes the array once it runs again, and the
// study finds that array instead of submitting a second.
TEST_F(SlurmAlone, AnArraySubmittedToAControllerThatDidNotAnswerIsSubmittedOnce) {
  const int controller = controller_pid();
  // The first sbatch pauses the controller just before it asks it.
  const std::string bin = root_.path() + "/bin";
  const std::string real = command({"sh", "-c", "command -v sbatch"}).out;
  write_file(bin + "/sbatch", "#!/bin/sh\n[ -e " + bin + "/paused ] || { touch " + bin +
                                  "/paused; kill -STOP " + std::to_string(controller) +
                                  "; }\nexec " + real.substr(0, real.find('\n')) + " \"$@\"\n");
  ::chmod((bin + "/sbatch").c_str(), 0755);
  Launch launch;
  launch.argv = {sweep_program(), "slurm",   "--template", good_template(),
                 "--out",         out_dir(), case_dir("a")};
  launch.environment["PATH"] = bin + ":" + std::getenv("PATH");
  const std::string out = root_.path() + "/.o";
  const std::string err = root_.path() + "/.e";
  const int waiting = start(launch, out, err);
  for (int tries = 0; tries < 600 && read_file(err).find("asking Slurm") == std::string::npos;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(controller, SIGCONT);
  const Ran ran = finish(waiting, out, err);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("1 case: 1 ok, 0 failed\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.err.find("; asking Slurm whether it has the array\n"), std::string::npos)
      << ran.err;
  const Ran listed =
      command({"squeue", "--noheader", "--states=all", "--name=setctl-sweep", "--format=%F %o"});
  std::set<std::string> arrays;
  for (std::size_t start = 0, end = listed.out.find('\n'); end != std::string::npos;
       start = end + 1, end = listed.out.find('\n', start)) {
    const std::string line = listed.out.substr(start, end - start);
    if (line.find(out_dir() + "/") != std::string::npos)
      arrays.insert(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(arrays.size(), 1u) << listed.out << ran.err;
}

// An out folder whose path holds '%', and a case below a folder whose name
// holds a newline: Slurm and the task read both as they are.
TEST_F(SlurmStudy, PathsAreGivenToSlurmAsTheyAre) {
  const std::string odd = root_.path() + "/with\nnewline/odd";
  make(odd);
  // sbatch reads '%' in file names, and a backslash turns its patterns off.
  for (const char* folder : {"/study-50%a", "/back\\slash-%a"}) {
    SCOPED_TRACE(folder);
    const std::string out = root_.path() + folder;
    const Ran ran =
        sweep({"slurm", "--template", good_template(), "--out", out, odd, case_dir("b")});
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("2 cases: 2 ok, 0 failed\n"), std::string::npos) << ran.out;
    EXPECT_TRUE(exists(out + "/odd/status"));
    bool output_found = false;
    for (const std::string& name : names_in(out)) {
      if (name.rfind(".slurm-", 0) == 0) output_found = exists(out + "/" + name + "/task-0.out");
    }
    EXPECT_TRUE(output_found);
  }
}

// The same case started on two hosts at once into one out folder: one runs
// it, the other is told where; one whole result.
TEST_F(SlurmAlone, OneCaseStartedOnTwoHostsRunsOnce) {
  write_file(slow_template() + "/MOVRA.EXE.sleep", "2000");
  const std::string words = sweep_program() + " case --template " + slow_template() + " --out " +
                            out_dir() + " " + case_dir("a");
  const std::string first = root_.path() + "/first";
  const std::string second = root_.path() + "/second";
  command({"sh", "-c",
           "srun -w node1 -N1 -n1 " + words + " >" + first +
               " 2>&1 & sleep 0.3; srun -w node2 -N1 " + "-n1 " + words + " >" + second +
               " 2>&1; wait"});
  const std::string said = read_file(first) + read_file(second);
  // Slurm may start the second a moment before the first, whatever the
  // offset: either way exactly one runs it and the other names its host.
  const bool second_told =
      read_file(second).find("setctl-sweep: case a: running in another study (node1, pid ") !=
      std::string::npos;
  const bool first_told =
      read_file(first).find("setctl-sweep: case a: running in another study (node2, pid ") !=
      std::string::npos;
  EXPECT_TRUE(first_told != second_told) << said;
  EXPECT_TRUE(exists(out_dir() + "/a/status")) << said;
  EXPECT_EQ(names_in(out_dir() + "/a/ZEMB").empty(), false);
}

// A case whose host dies while it holds the case: its lock dies with it
// (the process id it names means nothing here), and another host runs it.
TEST_F(SlurmAlone, ACaseHeldByAHostThatDiedRunsElsewhere) {
  const std::string state = cluster_state();
  const std::string node_script =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string() +
      "/scripts/slurm-node.sh";
  command({"sh", "-c",
           "srun -w node1 -N1 -n1 " + sweep_program() + " case --template " + slow_template() +
               " --out " + out_dir() + " " + case_dir("a") + " >/dev/null 2>&1 &"});
  bool held = false;
  for (int tries = 0; tries < 300 && !held; ++tries) {
    held = sweep({"report", out_dir()}).out.find("a: running on node1, pid ") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(held);
  ASSERT_EQ(command({"bash", node_script, state, "node1", "kill"}).status, 0);
  const Ran elsewhere = command({"srun", "-w", "node2", "-N1", "-n1", sweep_program(), "case",
                                 "--template", good_template(), "--out", out_dir(), case_dir("a")});
  command({"bash", node_script, state, "node1", "start"});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.out << elsewhere.err;
  EXPECT_NE(sweep({"report", out_dir()}).out.find("1 case: 1 ok, 0 failed\n"), std::string::npos);
}

// A node that goes down while its task runs a case: the case is
// interrupted, and the next command runs it again.
TEST_F(SlurmAlone, ACaseOnANodeThatGoesDownRunsAgainNextTime) {
  const Ran submitted = sweep({"slurm", "--template", slow_template(), "--out", out_dir(),
                               "--no-wait", case_dir("a"), "--", "--no-requeue"});
  const std::string job = job_of(submitted);
  ASSERT_FALSE(job.empty()) << submitted.out << submitted.err;
  ASSERT_TRUE(tasks_in(job, "RUNNING", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const Ran where = command({"squeue", "--noheader", "--jobs=" + job, "--format=%N"});
  std::string node = where.out.substr(0, where.out.find('\n'));
  ASSERT_FALSE(node.empty());
  command({"scontrol", "update", "nodename=" + node, "state=down", "reason=test"});
  const bool ended = job_ended(job);
  command({"scontrol", "update", "nodename=" + node, "state=resume"});
  ASSERT_TRUE(ended);
  const Ran after = sweep({"report", out_dir()});
  EXPECT_EQ(after.status, 1);
  EXPECT_NE(after.out.find("1 case: 0 ok, 0 failed, 1 interrupted\n"), std::string::npos)
      << after.out;
  const Ran again =
      sweep({"slurm", "--template", good_template(), "--out", out_dir(), case_dir("a")});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("1 case: 1 ok, 0 failed\n"), std::string::npos) << again.out;
}

// A study of more cases than the cluster's arrays may have tasks (the test
// cluster allows 101): tasks run several cases each, and every case runs.
TEST_F(SlurmStudy, AStudyLargerThanTheArrayLimitRunsEveryCase) {
  std::vector<std::string> words = {"slurm", "--template", good_template(), "--out", out_dir()};
  std::vector<std::string> cases;
  for (int i = 0; i < 150; ++i) {
    cases.push_back(root_.path() + "/many/c" + std::to_string(i));
    make(cases.back());
  }
  // One case a task would need 150 tasks: refused, saying what to pass.
  std::vector<std::string> one_each = words;
  one_each.insert(one_each.end(), {"--cases-per-task", "1"});
  one_each.insert(one_each.end(), cases.begin(), cases.end());
  const Ran refused = sweep(one_each);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("150 cases at 1 a task make 150 tasks, more than the cluster's job "
                             "arrays may have (101, MaxArraySize): pass --cases-per-task 2 or "
                             "more"),
            std::string::npos)
      << refused.err;

  words.insert(words.end(), cases.begin(), cases.end());
  const Ran ran = sweep(words);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("150 cases: 150 ok, 0 failed\n"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find(": 150 cases in "), std::string::npos) << ran.err;
}

// A task that Slurm requeues while its case runs: the case runs again from
// scratch, the study waits for it, and its result is gathered once.
TEST_F(SlurmStudy, ARequeuedTaskGathersItsCaseOnce) {
  const std::string solver = good_template() + "/MOVRA.EXE";
  std::filesystem::rename(solver, good_template() + "/real-solver");
  write_file(solver, "#!/bin/sh\nsleep 2\nexec ./real-solver \"$@\"\n");
  ::chmod(solver.c_str(), 0755);
  Launch launch;
  launch.argv = {sweep_program(), "slurm",       "--template", good_template(), "--out",
                 out_dir(),       case_dir("a"), "--",         "--requeue"};
  const std::string out = root_.path() + "/.o";
  const std::string err = root_.path() + "/.e";
  const int waiting = start(launch, out, err);
  std::string job;
  for (int tries = 0; tries < 300 && job.empty(); ++tries) {
    const std::string said = read_file(err);
    if (const std::size_t at = said.find("job array "); at != std::string::npos) {
      job = said.substr(at + 10, said.find(':', at) - at - 10);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(job.empty());
  ASSERT_TRUE(tasks_in(job, "RUNNING", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const Ran requeued = command({"scontrol", "requeue", job + "_0"});
  EXPECT_EQ(requeued.status, 0) << requeued.err;
  // Slurm holds a requeued task a while before it runs again: meanwhile
  // the case is queued to a colleague's report, and the same command
  // given again leaves it to its task.
  if (tasks_in(job, "PENDING", 1)) {
    const Ran report = sweep({"report", out_dir()});
    EXPECT_NE(report.out.find("a: requeued in Slurm as " + job + "_0 (PENDING)"), std::string::npos)
        << report.out;
    const Ran again = sweep({"slurm", "--no-wait", "--template", good_template(), "--out",
                             out_dir(), case_dir("a"), "--", "--requeue"});
    EXPECT_EQ(again.err.find("setctl-sweep: job array "), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("case a: already queued in job array " + job), std::string::npos)
        << again.err;
  }
  const Ran ran = finish(waiting, out, err);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("1 case: 1 ok, 0 failed\n"), std::string::npos) << ran.out;
  // One run in its journal: the requeued one, from a fresh drive.
  const std::string journal = read_file(out_dir() + "/a/journal.jsonl");
  std::size_t starts = 0;
  for (std::size_t at = journal.find("\"event\":\"run\""); at != std::string::npos;
       at = journal.find("\"event\":\"run\"", at + 1)) {
    ++starts;
  }
  EXPECT_EQ(starts, 1u) << journal;
}

}  // namespace
}  // namespace sweep_test
