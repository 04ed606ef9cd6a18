// The waiting of `slurm` against stand-ins for sbatch and squeue that run
// the array's tasks here: a controller that does not answer once is asked
// again, and a task that ended without a result is failed in the table and
// in every later report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "sweep_fixture.h"

namespace sweep_test {
namespace {

// sbatch answers job 77 and runs the tasks one after another (a second
// apart when bin/slow exists), but those named in `skip`; squeue fails its
// first `failures` calls, then lists each task as running until it has
// ended, and once Slurm has forgotten the job, says so.
void make_slurm_stand_ins(const std::string& bin, int failures, const std::string& skip) {
  write_file(
      bin + "/sbatch",
      "#!/bin/sh\n"
      "for a; do case $a in --array=0-*) last=${a#--array=0-}; last=${last%%%*};; "
      "--output=*) out=${a#--output=};; esac; script=$a; done\n"
      "bin=$(dirname \"$0\")\n"
      "echo x >>\"$bin/submitted\"; echo $last >\"$bin/last\"; rm -f \"$bin\"/task-*.done\n"
      "echo 77\n"
      "( i=0; while [ $i -le $last ]; do [ -e \"$bin/slow\" ] && sleep 1; case ' " +
          skip +
          " ' in *\" $i \"*) ;; *) SLURM_ARRAY_TASK_ID=$i sh \"$script\" "
          ">\"$(echo \"$out\" | sed \"s/%a/$i/\")\" 2>&1;; esac; touch \"$bin/task-$i.done\"; "
          "i=$((i+1)); done ) </dev/null >/dev/null 2>&1 &\n");
  write_file(bin + "/squeue",
             "#!/bin/sh\n"
             "bin=$(dirname \"$0\")\n"
             "n=$(cat \"$bin/asked\" 2>/dev/null || echo 0); echo $((n + 1)) >\"$bin/asked\"\n"
             "if [ \"$n\" -lt " +
                 std::to_string(failures) +
                 " ]; then echo 'squeue: error: slurm_load_jobs error: Socket timed out on "
                 "send/recv operation' >&2; exit 1; fi\n"
                 "if [ -e \"$bin/forgotten\" ]; then echo 'slurm_load_jobs error: Invalid job "
                 "id specified' >&2; exit 1; fi\n"
                 "i=0; while [ $i -le \"$(cat \"$bin/last\")\" ]; do\n"
                 "  [ -e \"$bin/task-$i.done\" ] || echo \"77_$i RUNNING\"; i=$((i+1)); done\n");
  // A cluster whose arrays may have 1001 tasks and that has 2 CPUs.
  write_file(bin + "/scontrol", "#!/bin/sh\necho 'MaxArraySize            = 1001'\n");
  write_file(bin + "/sinfo", "#!/bin/sh\necho 0/2/0/2\n");
  for (const char* name : {"sbatch", "squeue", "scontrol", "sinfo"}) {
    ::chmod((bin + "/" + name).c_str(), 0755);
  }
}

class SlurmWait : public ::testing::Test {
 protected:
  void SetUp() override {
    make_template(root_.path() + "/template");
    for (const char* name : {"a", "b"}) {
      make_case(root_.path() + "/cases/" + name,
                {"1 0", {{"FSM1.TXT", crlf({"1 2 3"})}, {"D1.TXT", crlf({"2"})}}});
    }
    ::mkdir((root_.path() + "/scratch").c_str(), 0755);
  }
  Ran sweep(const std::vector<std::string>& words) const {
    Launch launch;
    launch.argv = {sweep_program()};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    launch.environment["TMPDIR"] = root_.path() + "/scratch";
    launch.environment["PATH"] = bin() + ":/usr/bin:/bin";
    return run(launch);
  }
  Ran study() const {
    return sweep({"slurm", "--template", root_.path() + "/template", "--out", out(),
                  root_.path() + "/cases/a", root_.path() + "/cases/b"});
  }
  std::string bin() const { return root_.path() + "/bin"; }
  std::string out() const { return root_.path() + "/out"; }

  TempDir root_;
};

TEST_F(SlurmWait, AQuestionSlurmDoesNotAnswerIsAskedAgain) {
  make_slurm_stand_ins(bin(), 1, "");
  const Ran ran = study();
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("2 cases: 2 ok, 0 failed\n"), std::string::npos) << ran.out;
  EXPECT_GE(std::stoi(read_file(bin() + "/asked")), 2);
}

TEST_F(SlurmWait, ATaskThatEndedWithoutAResultIsFailedForGood) {
  make_slurm_stand_ins(bin(), 0, "1");
  const Ran ran = study();
  EXPECT_EQ(ran.status, 1);
  const std::string array = ran.out.substr(ran.out.find(out() + "/.slurm-"), out().size() + 14);
  const std::string line =
      "b: its Slurm task 77_1 ended without a result: see " + array + "/task-1.out\n";
  EXPECT_NE(ran.out.find(line), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("2 cases: 1 ok, 1 failed\n"), std::string::npos) << ran.out;
  // Later, once Slurm has forgotten the job: the same.
  write_file(bin() + "/forgotten", "");
  const Ran later = sweep({"report", out()});
  EXPECT_EQ(later.status, 1);
  EXPECT_NE(later.out.find(line), std::string::npos) << later.out;
  // And the same command again runs only that case.
  ::unlink((bin() + "/done").c_str());
  ::unlink((bin() + "/forgotten").c_str());
  make_slurm_stand_ins(bin(), 0, "");
  const Ran again = study();
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.err.find("1 case has run before"), std::string::npos) << again.err;
}

// Ctrl+C stops the waiting, not the array; the same command again submits
// nothing twice and waits for the array that runs the cases.
TEST_F(SlurmWait, TheSameCommandAgainWaitsForTheArrayThatRuns) {
  make_slurm_stand_ins(bin(), 0, "");
  write_file(bin() + "/slow", "");
  Launch launch;
  launch.argv = {sweep_program(),
                 "slurm",
                 "--template",
                 root_.path() + "/template",
                 "--out",
                 out(),
                 root_.path() + "/cases/a",
                 root_.path() + "/cases/b"};
  launch.environment["TMPDIR"] = root_.path() + "/scratch";
  launch.environment["PATH"] = bin() + ":/usr/bin:/bin";
  const int child = start(launch, root_.path() + "/.o", root_.path() + "/.e");
  for (int tries = 0; tries < 1000 && !exists(bin() + "/asked"); ++tries) ::usleep(10000);
  ::kill(child, SIGINT);
  const Ran stopped = finish(child, root_.path() + "/.o", root_.path() + "/.e");
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.out.find("2 cases: 0 ok, 0 failed, 2 running\n"), std::string::npos)
      << stopped.out;
  EXPECT_NE(stopped.err.find("stopped waiting: the job arrays go on"), std::string::npos);

  const Ran again = study();
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  for (const char* name : {"a", "b"}) {
    EXPECT_NE(again.err.find(std::string("setctl-sweep: case ") + name +
                             ": already running in job array 77 of this out folder; not "
                             "submitted again\n"),
              std::string::npos)
        << again.err;
  }
  EXPECT_EQ(read_file(bin() + "/submitted"), "x\n");
  EXPECT_NE(again.out.find("2 cases: 2 ok, 0 failed\n"), std::string::npos) << again.out;
}

// sbatch that hears nothing from the controller: when its request was lost
// the array is submitted again, when only the answer was lost the array
// the controller took is found in the queue and not submitted twice.
TEST_F(SlurmWait, ASubmissionWhoseAnswerWasLostIsNeitherLostNorMadeTwice) {
  struct Loss {
    const char* what;
    const char* first_call;  // what the first sbatch does before it reports the time-out
  };
  for (const Loss& loss : {Loss{"request", ":"}, Loss{"answer", "\"$bin/real-sbatch\" \"$@\""}}) {
    SCOPED_TRACE(loss.what);
    ::unlink((bin() + "/submitted").c_str());
    ::unlink((bin() + "/asked").c_str());
    std::filesystem::remove_all(out());
    make_slurm_stand_ins(bin(), 0, "");
    std::filesystem::rename(bin() + "/sbatch", bin() + "/real-sbatch");
    std::filesystem::rename(bin() + "/squeue", bin() + "/real-squeue");
    write_file(bin() + "/sbatch",
               std::string("#!/bin/sh\nbin=$(dirname \"$0\")\n"
                           "for a; do script=$a; done; echo \"$script\" >\"$bin/script\"\n"
                           "if [ ! -e \"$bin/tried\" ]; then touch \"$bin/tried\"; ") +
                   loss.first_call +
                   " >/dev/null; echo 'sbatch: error: Batch job submission failed: Socket timed "
                   "out on send/recv operation' >&2; exit 1; fi\n"
                   "exec \"$bin/real-sbatch\" \"$@\"\n");
    // The question for the study's own array: what has been submitted.
    write_file(bin() + "/squeue",
               "#!/bin/sh\nbin=$(dirname \"$0\")\n"
               "case \"$*\" in *--me*) [ -e \"$bin/submitted\" ] && "
               "echo \"77 $(cat \"$bin/script\")\"; exit 0;; esac\n"
               "exec \"$bin/real-squeue\" \"$@\"\n");
    ::chmod((bin() + "/sbatch").c_str(), 0755);
    ::chmod((bin() + "/squeue").c_str(), 0755);
    ::unlink((bin() + "/tried").c_str());
    const Ran ran = study();
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("2 cases: 2 ok, 0 failed\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.err.find("setctl-sweep: sbatch ended with status 1: sbatch: error: Batch job "
                           "submission failed: Socket timed out on send/recv operation; asking "
                           "Slurm whether it has the array\n"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(read_file(bin() + "/submitted"), "x\n");
  }
}

// Ctrl+C while the study asks whether a lost submission was taken: the
// study ends without the array and says how to find it should it exist.
TEST_F(SlurmWait, AStopWhileALostSubmissionIsLookedForSaysHowToFindIt) {
  make_slurm_stand_ins(bin(), 0, "");
  write_file(bin() + "/sbatch",
             "#!/bin/sh\necho 'sbatch: error: Batch job submission failed: Socket timed out on "
             "send/recv operation' >&2\nexit 1\n");
  write_file(bin() + "/squeue",
             "#!/bin/sh\necho 'squeue: error: slurm_load_jobs error: Unable to contact slurm "
             "controller (connect failure)' >&2\nexit 1\n");
  Launch launch;
  launch.argv = {
      sweep_program(),          "slurm", "--template", root_.path() + "/template", "--out", out(),
      root_.path() + "/cases/a"};
  launch.environment["TMPDIR"] = root_.path() + "/scratch";
  launch.environment["PATH"] = bin() + ":/usr/bin:/bin";
  const int child = start(launch, root_.path() + "/.o", root_.path() + "/.e");
  for (int tries = 0;
       tries < 1000 && read_file(root_.path() + "/.e").find("asking Slurm") == std::string::npos;
       ++tries) {
    ::usleep(10000);
  }
  ::kill(child, SIGINT);
  const Ran stopped = finish(child, root_.path() + "/.o", root_.path() + "/.e");
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.err.find("setctl-sweep: the job array was not submitted: sbatch ended with "
                             "status 1: sbatch: error: Batch job submission failed: Socket timed "
                             "out on send/recv operation (Slurm may have taken the array all the "
                             "same: scancel the job that squeue --me --format=\"%F "
                             "%o\" shows for " +
                             out() + "/.slurm-"),
            std::string::npos)
      << stopped.err;
  EXPECT_NE(stopped.out.find("1 case: 0 ok, 1 failed\n"), std::string::npos) << stopped.out;
}

// Ctrl+C at the terminal while sbatch talks to the controller reaches the
// study's process group, not sbatch: the array it submits is known, and
// the study stops waiting for it instead of saying it was never submitted.
TEST_F(SlurmWait, CtrlCWhileSbatchRunsLeavesTheArraySubmittedAndKnown) {
  make_slurm_stand_ins(bin(), 0, "");
  std::filesystem::rename(bin() + "/sbatch", bin() + "/real-sbatch");
  write_file(bin() + "/sbatch",
             "#!/bin/sh\nbin=$(dirname \"$0\")\ntouch \"$bin/in-sbatch\"\nsleep 1\n"
             "exec \"$bin/real-sbatch\" \"$@\"\n");
  ::chmod((bin() + "/sbatch").c_str(), 0755);
  Launch launch;
  // In a process group of its own, as at a terminal, for the group's Ctrl+C.
  launch.argv = {"/usr/bin/setsid",          sweep_program(), "slurm", "--template",
                 root_.path() + "/template", "--out",         out(),   root_.path() + "/cases/a"};
  launch.environment["TMPDIR"] = root_.path() + "/scratch";
  launch.environment["PATH"] = bin() + ":/usr/bin:/bin";
  const int child = start(launch, root_.path() + "/.o", root_.path() + "/.e");
  for (int tries = 0; tries < 1000 && !exists(bin() + "/in-sbatch"); ++tries) ::usleep(10000);
  ASSERT_TRUE(exists(bin() + "/in-sbatch"));
  ::kill(-child, SIGINT);
  const Ran stopped = finish(child, root_.path() + "/.o", root_.path() + "/.e");
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.err.find("not submitted"), std::string::npos) << stopped.err;
  EXPECT_NE(stopped.err.find("setctl-sweep: job array 77: 1 case\n"), std::string::npos)
      << stopped.err;
  EXPECT_NE(stopped.err.find("stopped waiting: the job arrays go on"), std::string::npos)
      << stopped.err;
}

}  // namespace
}  // namespace sweep_test
