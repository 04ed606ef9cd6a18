// The same study as one Slurm job array on a real cluster (the one
// scripts/slurm-up.sh starts, whose nodes are hosts of their own on this
// machine): what each task gathers must be what `local` gathers, and a task
// cancelled while it runs must leave nothing. Skipped unless
// SETCTL_SLURM_TESTS=1, as no cluster is there otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "sweep_fixture.h"

namespace sweep_test {
namespace {

class Slurm : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* wanted = std::getenv("SETCTL_SLURM_TESTS");
    if (wanted == nullptr || std::string(wanted) != "1") {
      GTEST_SKIP() << "no Slurm cluster: scripts/slurm-up.sh and SETCTL_SLURM_TESTS=1";
    }
    make_template(template_dir());
  }
  std::string template_dir() const { return root_.path() + "/template"; }

  Ran sweep(const std::vector<std::string>& words) const {
    Launch launch;
    launch.argv = {sweep_program()};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    return run(launch);
  }

  // Found on PATH, as setctl-sweep finds them: the test cluster's commands
  // are not those in /usr/bin.
  static Ran slurm_command(const std::vector<std::string>& words) {
    Launch launch;
    launch.argv = {"/usr/bin/env"};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    return run(launch);
  }

  // Waits up to a minute for a job to leave the queue; whether it did.
  static bool job_ended(const std::string& job) {
    for (int tries = 0; tries < 600; ++tries) {
      const Ran queued = slurm_command({"squeue", "--noheader", "--jobs=" + job, "--format=%i"});
      if (queued.status == 0 && queued.out.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  TempDir root_;
};

TEST_F(Slurm, AJobArrayGathersWhatLocalGathers) {
  std::vector<std::string> cases;
  for (const auto& [name, files] : study_cases()) {
    make_case(root_.path() + "/cases/" + name, files);
    cases.push_back(root_.path() + "/cases/" + name);
  }
  const std::string by_local = root_.path() + "/local";
  const std::string by_slurm = root_.path() + "/slurm";
  std::vector<std::string> local = {"local",  "--template", template_dir(), "--out", by_local,
                                    "--jobs", "2"};
  local.insert(local.end(), cases.begin(), cases.end());
  const Ran here = sweep(local);
  ASSERT_EQ(here.status, 1) << here.err;

  std::vector<std::string> slurm = {"slurm", "--template", template_dir(),
                                    "--out", by_slurm,     "--max-running",
                                    "2",     "--",         "--time=5"};
  slurm.insert(slurm.end(), cases.begin(), cases.end());
  const Ran there = sweep(slurm);
  EXPECT_EQ(there.status, 1) << there.err;
  EXPECT_NE(there.out.find("solver-fails: set 2: solve \"C:\\ZEMB\\MOVRA.EXE -s\" ended with exit "
                           "code 1: FSM.TXT, line 1: \"x\" is not a number (the first of 2 "
                           "anomalies): see " +
                           by_slurm + "/solver-fails/stderr\n"),
            std::string::npos)
      << there.out;
  EXPECT_NE(there.out.find("8 cases: 6 ok, 1 failed, 1 stopped by the check\n"), std::string::npos)
      << there.out;

  for (const auto& [name, files] : study_cases()) {
    SCOPED_TRACE(name);
    const std::vector<std::string> gathered = files_below(by_local + "/" + name);
    EXPECT_EQ(files_below(by_slurm + "/" + name), gathered);
    for (const std::string& file : gathered) {
      // The journal and the page hold times, and the check the drive's path.
      if (file == "journal.jsonl" || file == "report.html" || file == "check.txt") continue;
      EXPECT_EQ(read_file(by_slurm + "/" + name + "/" + file),
                read_file(by_local + "/" + name + "/" + file))
          << file;
    }
  }
  // An option sbatch refuses: Slurm's own words, and no array nor case
  // folder; only the study's own records of what became of its cases.
  const Ran refused =
      sweep({"slurm", "--template", template_dir(), "--out", root_.path() + "/refused", cases[0],
             "--", "--partition=no-such-partition"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the job array was not submitted: sbatch ended with status 1: sbatch: "
                             "error: invalid partition specified: no-such-partition"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(names_in(root_.path() + "/refused"), std::vector<std::string>{".setctl-sweep"});

  // A rerun submits only the case the check stopped; those that ran are skipped.
  const Ran rerun = sweep(slurm);
  EXPECT_EQ(rerun.status, 1);
  EXPECT_NE(rerun.err.find(": 1 case\n"), std::string::npos) << rerun.err;
}

// Slurm's cancel reaches the case as a stop signal: no result, and nothing
// half gathered left behind.
TEST_F(Slurm, ACancelledTaskIsAnInterruptedCaseAndLeavesNothing) {
  std::filesystem::copy_file(SETCTL_STAND_IN, template_dir() + "/MOVRA.EXE",
                             std::filesystem::copy_options::overwrite_existing);
  write_file(template_dir() + "/MOVRA.EXE.sleep", "60000");
  make_case(root_.path() + "/cases/slow",
            {"1 0", {{"FSM1.TXT", crlf({"1"})}, {"D1.TXT", crlf({"2"})}}});
  const std::string out_dir = root_.path() + "/out";
  Launch launch;
  launch.argv = {sweep_program(),
                 "slurm",
                 "--template",
                 template_dir(),
                 "--out",
                 out_dir,
                 root_.path() + "/cases/slow"};
  const std::string out = root_.path() + "/.slurm-out";
  const std::string err = root_.path() + "/.slurm-err";
  const int waiting = start(launch, out, err);
  // Its job array's number, as soon as it is submitted.
  std::string job;
  for (int tries = 0; tries < 300 && job.empty(); ++tries) {
    const std::string said = read_file(err);
    if (const std::size_t at = said.find("job array "); at != std::string::npos) {
      job = said.substr(at + 10, said.find(':', at) - at - 10);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(job.empty());
  // Cancelled once its task runs and the solver has had time to start.
  bool running = false;
  for (int tries = 0; tries < 300 && !running; ++tries) {
    running = slurm_command({"squeue", "--noheader", "--array", "--jobs=" + job, "--states=RUNNING",
                             "--format=%i"})
                  .out.find(job) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(running);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(slurm_command({"scancel", job}).status, 0);

  const Ran ended = finish(waiting, out, err);
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.out.find("\nslow  interrupted "), std::string::npos) << ended.out;
  EXPECT_NE(ended.out.find("1 case: 0 ok, 0 failed, 1 interrupted\n"), std::string::npos)
      << ended.out;
  // The array's folder, the study's records and page; no case folder, and
  // no half-gathered result among the records.
  for (const std::string& name : names_in(out_dir)) {
    EXPECT_TRUE(name.rfind(".slurm-", 0) == 0 || name == ".setctl-sweep" || name == "index.html")
        << name << " is left in the out folder";
  }
  for (const std::string& name : names_in(out_dir + "/.setctl-sweep")) {
    EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
    EXPECT_EQ(name.find(".old-"), std::string::npos) << name;
  }
}

// What a study's tasks meet on a real cluster: each node is a host of its
// own, with its own name, its own process ids and a /tmp (where TMPDIR
// lies) that no other node sees. On a cluster where every task shared one
// host, a study's assumptions about host names, process ids or TMPDIR could
// not fail here. A task per node, each holding its node to itself until all
// run, so that other tests' jobs cannot crowd two onto one node.
TEST_F(Slurm, EveryNodeIsAHostOfItsOwn) {
  const Ran listed = slurm_command({"sinfo", "--noheader", "--Node", "--format=%N"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::set<std::string> nodes;
  std::istringstream node_lines(listed.out);
  for (std::string node; std::getline(node_lines, node);) nodes.insert(node);
  ASSERT_FALSE(nodes.empty());

  // Each task leaves its host's name in its TMPDIR, waits for the others,
  // and says its host, TMPDIR, PID namespace and the names it finds under
  // its node's /tmp.
  const std::string out_dir = root_.path() + "/tasks";
  std::filesystem::create_directories(out_dir);
  const std::size_t tasks = nodes.size();
  const std::string script =
      "host=$(hostname); : >\"$TMPDIR/from-$host\"; : >" + out_dir +
      "/ready-$SLURM_ARRAY_TASK_ID; "
      "for i in $(seq 600); do [ $(ls " +
      out_dir + " | grep -c '^ready-') -ge " + std::to_string(tasks) +
      " ] && break; sleep 0.1; done; "
      "seen=$(ls /tmp/job_*/ | sed -n 's/^from-//p' | sort -u | tr '\\n' ' '); "
      "echo \"$host $TMPDIR $(readlink /proc/self/ns/pid) $seen\" >" +
      out_dir + "/task-$SLURM_ARRAY_TASK_ID";
  const Ran submitted =
      slurm_command({"sbatch", "--parsable", "--array=0-" + std::to_string(tasks - 1),
                     "--exclusive", "--output=/dev/null", "--wrap", script});
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  const std::string job = submitted.out.substr(0, submitted.out.find_first_of(";\n"));
  ASSERT_TRUE(job_ended(job)) << "job " << job << " still queued after a minute";

  const std::string own_pids = std::filesystem::read_symlink("/proc/self/ns/pid").string();
  std::set<std::string> hosts;
  std::set<std::string> pid_spaces;
  for (std::size_t task = 0; task < tasks; ++task) {
    SCOPED_TRACE("task " + std::to_string(task));
    std::istringstream said(read_file(out_dir + "/task-" + std::to_string(task)));
    std::string host;
    std::string tmpdir;
    std::string pids;
    std::string seen;
    std::string also_seen;
    said >> host >> tmpdir >> pids >> seen;
    ASSERT_FALSE(host.empty()) << "wrote nothing";
    hosts.insert(host);
    pid_spaces.insert(pids);
    EXPECT_EQ(tmpdir.rfind("/tmp/", 0), 0u) << tmpdir;
    EXPECT_NE(pids, own_pids) << "its process ids are this machine's";
    // Only this node's task has left its name under this node's /tmp.
    EXPECT_EQ(seen, host);
    EXPECT_FALSE(said >> also_seen) << host << " also found " << also_seen << " in its /tmp";
  }
  EXPECT_EQ(hosts, nodes);
  EXPECT_EQ(pid_spaces.size(), tasks);
}

}  // namespace
}  // namespace sweep_test
