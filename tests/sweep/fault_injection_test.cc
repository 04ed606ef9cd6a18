// A study of a few dozen cases on the two-node cluster while faults land at
// seeded random moments: the controller paused, a node killed as a host
// that loses power and brought back, a task cancelled, a task requeued,
// Ctrl+C of the waiting command and the same command again, a second study
// of the same out folder, and kills of a case, of setctl and of the waiting
// setctl-sweep itself. (A solver killed is no fault of the study's: its
// run goes on to the next set, as a failed solver's does, and the case
// fails.) Meanwhile a colleague takes report
// snapshots. At the end, and in every snapshot:
// - every case is published once, equal to a faultless run of it, and no
//   solver of a case starts once its result is published;
// - no case runs twice at overlapping times (each solver holds a lock of
//   its case, which goes with the process however it dies);
// - no snapshot shows a case ok whose result differs from the faultless
//   one, nor exits 0 while a case is not ok;
// - nothing is left running, nothing half-gathered, and the inputs are as
//   they were.
// The seed is printed; SETCTL_FAULT_SEED=N replays it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "sweep_fixture.h"

namespace sweep_test {
namespace {

namespace fs = std::filesystem;

constexpr int kCases = 36;

class SlurmAloneFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* wanted = std::getenv("SETCTL_SLURM_TESTS");
    if (wanted == nullptr || std::string(wanted) != "1") {
      GTEST_SKIP() << "no Slurm cluster: scripts/slurm-up.sh and SETCTL_SLURM_TESTS=1";
    }
  }

  static Ran command(const std::vector<std::string>& words) {
    Launch launch;
    launch.argv = {"/usr/bin/env"};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    return run(launch);
  }
  static std::string cluster_state() {
    return fs::path(std::getenv("SLURM_CONF")).parent_path().string();
  }
  static std::string node_script() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path().string() +
           "/scripts/slurm-node.sh";
  }
  // The process ids whose command line matches `pattern` (pgrep -f).
  static std::vector<int> processes(const std::string& pattern) {
    const Ran found = command({"pgrep", "-f", pattern});
    std::vector<int> pids;
    std::istringstream lines(found.out);
    for (int pid = 0; lines >> pid;) {
      if (pid != ::getpid()) pids.push_back(pid);
    }
    return pids;
  }

  TempDir root_;
};

// The files a result's ZEMB holds, by name, with the status.
std::map<std::string, std::string> result_of(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!exists(folder + "/status")) return files;
  files["status"] = read_file(folder + "/status");
  for (const std::string& name : files_below(folder + "/ZEMB")) {
    files[name] = read_file(folder + "/ZEMB/" + name);
  }
  return files;
}

std::int64_t modified_ns(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

TEST_F(SlurmAloneFaults, AStudyUnderInjectedFaultsEndsAsAFaultlessOne) {
  unsigned seed = std::random_device{}();
  if (const char* given = std::getenv("SETCTL_FAULT_SEED")) seed = std::stoul(given);
  std::cout << "fault injection: seed " << seed << " (SETCTL_FAULT_SEED=" << seed << " replays it)"
            << std::endl;
  SCOPED_TRACE("fault injection seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };

  // The sample programs, with a solver that takes a while, logs when it
  // starts and holds its case's lock while it runs.
  const std::string logs = root_.path() + "/logs";
  fs::create_directories(logs);
  const std::string plain = root_.path() + "/plain-template";
  const std::string slow = root_.path() + "/template";
  make_template(plain);
  make_template(slow);
  fs::rename(slow + "/MOVRA.EXE", slow + "/real-solver");
  write_file(slow + "/MOVRA.EXE",
             "#!/bin/sh\n"
             "name=$(cat CASE.TXT)\n"
             "exec 9>>'" +
                 logs +
                 "'/\"$name\".lock\n"
                 "flock -n 9 || echo overlap >>'" +
                 logs +
                 "'/\"$name\".log\n"
                 "echo \"start $(date +%s%N)\" >>'" +
                 logs +
                 "'/\"$name\".log\n"
                 "sleep \"$(cat PAUSE.TXT)\"\n"
                 "exec ./real-solver \"$@\"\n");
  ::chmod((slow + "/MOVRA.EXE").c_str(), 0755);

  std::vector<std::string> cases;
  std::map<std::string, std::string> inputs;
  for (int i = 0; i < kCases; ++i) {
    const std::string name = std::string("c").append(std::to_string(100 + i));
    const std::string folder = root_.path() + "/cases/" + name;
    make_case(folder, {"2 0",
                       {{"FSM1.TXT", crlf({std::to_string(i) + " 2 3"})},
                        {"D1.TXT", crlf({std::to_string(i % 7 + 1)})},
                        {"FSM2.TXT", crlf({"4 " + std::to_string(i) + " 6"})},
                        {"D2.TXT", crlf({"0.5"})},
                        {"CASE.TXT", name},
                        {"PAUSE.TXT", "0." + std::to_string(pick(2, 9))}}});
    cases.push_back(folder);
    for (const std::string& file : files_below(folder)) {
      inputs[folder + "/" + file] = read_file(folder + "/" + file);
    }
  }

  // What a faultless run of each case gives.
  const std::string reference = root_.path() + "/reference";
  {
    Launch launch;
    launch.argv = {sweep_program(), "local", "--template", plain, "--out", reference};
    launch.argv.insert(launch.argv.end(), cases.begin(), cases.end());
    ASSERT_EQ(run(launch).status, 0);
  }
  std::map<std::string, std::map<std::string, std::string>> expected;
  for (int i = 0; i < kCases; ++i) {
    const std::string name = std::string("c").append(std::to_string(100 + i));
    expected[name] = result_of(reference + "/" + name);
    ASSERT_FALSE(expected[name].empty()) << name;
  }

  const std::string out = root_.path() + "/out";
  Launch study;
  study.argv = {sweep_program(), "slurm", "--template",       slow,
                "--out",         out,     "--cases-per-task", "2"};
  study.argv.insert(study.argv.end(), cases.begin(), cases.end());
  study.argv.insert(study.argv.end(), {"--", "--requeue"});
  Launch second = study;
  second.argv.insert(second.argv.begin() + 2, "--no-wait");

  // A colleague's report every second or so, checked as it is taken.
  std::mutex lock;
  std::vector<std::string> violations;
  std::atomic<bool> faults_over{false};
  std::size_t snapshots = 0;
  std::thread colleague([&] {
    while (!faults_over) {
      Launch report;
      report.argv = {"/usr/bin/env", "timeout", "60", sweep_program(), "report", out};
      const Ran seen = run(report);
      std::istringstream lines(seen.out);
      std::size_t ok = 0;
      for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        std::string state;
        words >> name >> state;
        if (state != "ok" || expected.count(name) == 0) continue;
        ++ok;
        if (result_of(out + "/" + name) != expected[name]) {
          const std::lock_guard<std::mutex> held(lock);
          violations.push_back("a snapshot shows " + name + " ok with another result:\n" +
                               seen.out);
        }
      }
      if (seen.status == 0 && ok != kCases) {
        const std::lock_guard<std::mutex> held(lock);
        violations.push_back("a snapshot exits 0 with cases not ok:\n" + seen.out);
      }
      ++snapshots;
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(500, 1500)));
    }
  });

  // The faults, each at least once, in a seeded order with a few again.
  enum Fault {
    kPauseController,
    kKillNode,
    kCancelTask,
    kRequeueTask,
    kCtrlCAndAgain,
    kSecondStudy,
    kKillCase,
    kKillSetctl,
    kKillStudy,
    kFaultKinds
  };
  std::vector<int> faults;
  faults.reserve(kFaultKinds + 3);
  for (int kind = 0; kind < kFaultKinds; ++kind) faults.push_back(kind);
  for (int extra = 0; extra < 3; ++extra) faults.push_back(pick(0, kFaultKinds - 1));
  std::shuffle(faults.begin(), faults.end(), random);

  const std::string study_out = root_.path() + "/.study-out";
  const std::string study_err = root_.path() + "/.study-err";
  int waiting = start(study, study_out, study_err);
  const auto some_task = [&](const std::string& state) -> std::string {
    const Ran listed =
        command({"squeue", "--noheader", "--me", "--array", "--states=" + state, "--format=%i"});
    std::vector<std::string> tasks;
    std::istringstream lines(listed.out);
    for (std::string task; lines >> task;) tasks.push_back(task);
    return tasks.empty()
               ? std::string()
               : tasks[static_cast<std::size_t>(pick(0, static_cast<int>(tasks.size()) - 1))];
  };
  const auto kill_one = [&](const std::string& pattern) {
    const std::vector<int> found = processes(pattern);
    if (!found.empty()) {
      ::kill(found[static_cast<std::size_t>(pick(0, static_cast<int>(found.size()) - 1))], SIGKILL);
    }
  };
  const auto again = [&] { waiting = start(study, study_out, study_err); };
  const int controller = std::stoi(read_file(cluster_state() + "/run/slurmctld.pid"));
  for (const int fault : faults) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(300, 2500)));
    switch (fault) {
      case kPauseController:
        ::kill(controller, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(2000, 5000)));
        ::kill(controller, SIGCONT);
        break;
      case kKillNode: {
        const std::string node = pick(0, 1) == 0 ? "node1" : "node2";
        command({"bash", node_script(), cluster_state(), node, "kill"});
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(1000, 3000)));
        command({"bash", node_script(), cluster_state(), node, "start"});
        break;
      }
      case kCancelTask:
        if (const std::string task = some_task("RUNNING,PENDING"); !task.empty()) {
          command({"scancel", task});
        }
        break;
      case kRequeueTask:
        if (const std::string task = some_task("RUNNING"); !task.empty()) {
          command({"scontrol", "requeue", task});
        }
        break;
      case kCtrlCAndAgain:
        ::kill(waiting, SIGINT);
        finish(waiting, study_out, study_err);
        again();
        break;
      case kSecondStudy:
        run(second);
        break;
      case kKillCase:
        kill_one(sweep_program() + " case --template " + slow);
        break;
      case kKillSetctl:
        kill_one("^" + setctl_program() + "$");
        break;
      case kKillStudy:
        ::kill(waiting, SIGKILL);
        finish(waiting, study_out, study_err);
        again();
        break;
    }
  }
  // The cluster whole again, and the same command until it has nothing left.
  ::kill(controller, SIGCONT);
  for (const char* node : {"node1", "node2"}) {
    command({"bash", node_script(), cluster_state(), node, "start"});
  }
  const Ran interrupted = finish(waiting, study_out, study_err);
  Ran last = interrupted;
  for (int round = 0; round < 3 && last.status != 0; ++round) {
    Launch bounded = study;
    bounded.argv.insert(bounded.argv.begin(), {"/usr/bin/env", "timeout", "300"});
    last = run(bounded);
  }
  faults_over = true;
  colleague.join();
  EXPECT_EQ(last.status, 0) << last.out << last.err;
  EXPECT_NE(last.out.find(std::to_string(kCases) + " cases: " + std::to_string(kCases) +
                          " ok, 0 failed\n"),
            std::string::npos)
      << last.out;
  std::cout << "fault injection: " << faults.size() << " faults, " << snapshots << " snapshots\n";
  for (const std::string& violation : violations) ADD_FAILURE() << violation;

  for (const auto& [name, files] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(result_of(out + "/" + name), files);
    // Published once: no solver of it started after its result was.
    const std::int64_t published = modified_ns(out + "/" + name + "/status");
    std::istringstream log(read_file(logs + "/" + name + ".log"));
    for (std::string word; log >> word;) {
      EXPECT_NE(word, "overlap") << "two solvers of the case at once";
      if (word != "start") continue;
      std::int64_t at = 0;
      log >> at;
      EXPECT_LT(at, published) << "run again after its result was published";
    }
  }
  const Ran report = command({sweep_program(), "report", out});
  EXPECT_EQ(report.status, 0) << report.out;
  for (const std::string& name : names_in(out + "/.setctl-sweep")) {
    EXPECT_TRUE((name.size() == 21 && name.compare(16, 5, ".lock") == 0) ||
                name == "latest-command")
        << name;
  }
  for (const auto& [path, bytes] : inputs) EXPECT_EQ(read_file(path), bytes) << path;
  // Nothing of the study runs on either node, nor waits in the queue.
  EXPECT_EQ(processes(sweep_program() + " case").size(), 0u);
  EXPECT_EQ(processes("real-solver").size(), 0u);
  EXPECT_EQ(command({"squeue", "--noheader", "--me", "--name=setctl-sweep"}).out, "");
}

}  // namespace
}  // namespace sweep_test
