// A stop signal that reaches the program while it starts a child (POSIX):
// between vfork and the child's exec the child exists but has not been
// recorded yet. Whenever the signal comes, the child it started must get
// it and be waited for; none may be left running after the program ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

#define SKIP_ON_WINDOWS() \
  if (windows_build()) GTEST_SKIP() << "POSIX signals and process starts"

// Processes orphaned by a run come to this process instead of to init, so
// that one left behind is found, running or ended since.
class AdoptOrphans {
 public:
  AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }
  ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
  AdoptOrphans(const AdoptOrphans&) = delete;
  AdoptOrphans& operator=(const AdoptOrphans&) = delete;
};

// The processes whose parent this process is, as their /proc stat lines
// begin: "pid (name) state".
std::vector<std::pair<pid_t, std::string>> own_children() {
  std::vector<std::pair<pid_t, std::string>> children;
  const std::string own = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    const std::size_t name_end = line.rfind(')');
    std::istringstream rest(line.substr(name_end + 1));
    std::string state;
    std::string parent;
    if (rest >> state >> parent && parent == own) {
      children.emplace_back(std::stoi(name), line.substr(0, name_end + 1) + " " + state);
    }
  }
  return children;
}

// Ends and reaps every process left to this one, and says which they were.
std::string processes_left() {
  std::string left;
  for (const auto& [pid, what] : own_children()) {
    left += what + "\n";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return left;
}

const int kStopSignals[] = {SIGTERM, SIGHUP};

// The program under test in `drive`, its output thrown away and its
// standard error kept in err.log beside ZEMB. When `traced`, it stops
// before its exec for this process to trace it.
pid_t start_program(const Drive& drive, bool traced) {
  const std::string program = program_under_test();
  const std::string err = drive.root() + "/err.log";
  const pid_t child = ::fork();
  if (child != 0) return child;
  const int null_fd = ::open("/dev/null", O_RDWR);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null_fd == -1 || err_fd == -1) ::_exit(126);
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  ::dup2(err_fd, 2);
  ::setenv("SETCTL_DRIVE_C", drive.root().c_str(), 1);
  ::unsetenv("COMSPEC");
  ::unsetenv("SETCTL_JOURNAL");
  // Under the sanitizers a program's leak check at its exit runs in a
  // process of its own, which a signal then orphans: not a program of the
  // run left behind, and not what these tests look for.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(sanitizer != nullptr ? sanitizer : "") +
                              (sanitizer != nullptr && *sanitizer != '\0' ? ":" : "") +
                              "detect_leaks=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  if (::chdir(drive.root().c_str()) != 0) ::_exit(126);
  if (traced) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
    static_cast<void>(::raise(SIGSTOP));
  }
  ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

struct HeldStart {
  pid_t program = -1;
  // The child of the program's nth start, stopped by this process before
  // it could exec, while the program waits in vfork for it.
  pid_t child = -1;
  // Why there is none: the program could not be traced, or ended first.
  std::string failure;
};

// Runs the program traced until its `nth` vfork, then leaves it to run on
// its own, holding that child. Every other child runs free at once.
HeldStart hold_nth_start(const Drive& drive, int nth) {
  HeldStart held;
  held.program = start_program(drive, /*traced=*/true);
  int status = 0;
  if (::waitpid(held.program, &status, 0) != held.program || !WIFSTOPPED(status)) {
    held.failure = "the program could not be traced (ptrace not permitted here?)";
    return held;
  }
  ::ptrace(PTRACE_SETOPTIONS, held.program, nullptr,
           PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  int signal_to_pass = 0;
  for (int starts = 0;;) {
    ::ptrace(PTRACE_CONT, held.program, nullptr, signal_to_pass);
    signal_to_pass = 0;
    if (::waitpid(held.program, &status, 0) != held.program || !WIFSTOPPED(status)) {
      held.failure = "the program ended before its start " + std::to_string(nth);
      return held;
    }
    const int event = status >> 16;
    if (event == 0) {
      // A signal on its way to the program (SIGCHLD of an earlier child).
      if (WSTOPSIG(status) != SIGTRAP) signal_to_pass = WSTOPSIG(status);
      continue;
    }
    if (event != PTRACE_EVENT_VFORK) continue;
    unsigned long child = 0;
    ::ptrace(PTRACE_GETEVENTMSG, held.program, nullptr, &child);
    const auto child_pid = static_cast<pid_t>(child);
    // Traced from its birth, the child stops at once, before any of its code.
    ::waitpid(child_pid, &status, __WALL);
    if (++starts < nth) {
      ::ptrace(PTRACE_DETACH, child_pid, nullptr, 0);
      continue;
    }
    // The program goes on untraced into its wait for the held child.
    ::ptrace(PTRACE_DETACH, held.program, nullptr, 0);
    held.child = child_pid;
    return held;
  }
}

// Each start of a one-set run: the two copies in, the solver, the copy
// out, the adding and the differences program.
constexpr int kStartsOfOneSet = 6;

TEST(SignalDuringAStart, IsPassedOnToTheChildBeingStarted) {
  SKIP_ON_WINDOWS();
  AdoptOrphans adopt;
  // Enough rounds that the sanitizer suite sees a few hundred starts.
  constexpr int kRounds = 17;
  for (int round = 0; round < kRounds; ++round) {
    for (const int signal : kStopSignals) {
      for (int nth = 1; nth <= kStartsOfOneSet; ++nth) {
        SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(signal) +
                     ", start " + std::to_string(nth));
        Drive drive;
        drive.write("CONTROL.TXT", "1 0\r\n");
        const HeldStart held = hold_nth_start(drive, nth);
        if (!held.failure.empty()) {
          if (held.program > 0) ::kill(held.program, SIGKILL);
          processes_left();
          if (held.failure.find("ptrace") != std::string::npos) GTEST_SKIP() << held.failure;
          FAIL() << held.failure;
        }
        // The signal comes while the child is still on its way to its exec.
        ::kill(held.program, signal);
        ::ptrace(PTRACE_DETACH, held.child, nullptr, 0);

        int status = 0;
        ASSERT_EQ(::waitpid(held.program, &status, 0), held.program);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_EQ(::kill(held.child, 0) == -1 ? errno : 0, ESRCH)
            << "the child started in the signal's way was left to run on";
        EXPECT_EQ(processes_left(), "");
        EXPECT_EQ(drive.read("FLAG1.TXT"), std::nullopt);
        EXPECT_EQ(read_bytes(drive.root() + "/err.log"), "");
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// At natural timing, signals at random moments of a run of many quick sets
// fall into starts now and then; whenever they fall, the program ends only
// after the child it had, and leaves no program behind.
TEST(SignalDuringAStart, AtRandomMomentsLeavesNoProgramBehind) {
  SKIP_ON_WINDOWS();
  AdoptOrphans adopt;
  Drive drive;
  drive.write("CONTROL.TXT", "100000 0\r\n");
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(1000, 60000);
  constexpr int kRuns = 60;
  for (int run = 0; run < kRuns; ++run) {
    const int signal = kStopSignals[run % 2];
    SCOPED_TRACE("run " + std::to_string(run) + ", signal " + std::to_string(signal));
    const pid_t program = start_program(drive, /*traced=*/false);
    ASSERT_GT(program, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(program, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(processes_left(), "") << "a program outlived the run";
    EXPECT_EQ(read_bytes(drive.root() + "/err.log"), "");
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace e2e
