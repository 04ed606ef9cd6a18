/*
 * Starts programs with posix_spawn, waits for them, and ends them and whatever they leave behind.
 * start holds the stop signals while it checks for a stop and spawns. wait polls waitpid and,
 * between looks, sleeps on the wake pipe that the signal handlers write to. adopt_orphans must run
 * before end_strays, which does nothing until adopt_orphans has made this process a subreaper. As
 * a subreaper, orphaned descendants are reparented here, and the children present at that moment
 * are recorded so end_strays spares them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "sweep_os_posix.h"

extern char** environ;

namespace setctl::sweep::posix {

namespace {

// This process's children, as the system lists them.
std::vector<int> own_children() {
  std::vector<int> children;
  const std::string tasks = "/proc/self/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return children;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string task = entry->d_name;
    if (task == "." || task == "..") continue;
    int error = 0;
    // Each thread has its own list of children, so every task's list is read and joined; a task
    // whose file cannot be opened is skipped.
    const int fd = open_regular(tasks + "/" + task + "/children", O_RDONLY, 0, error);
    if (fd < 0) continue;
    std::array<char, 4096> buffer{};
    std::string text;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    // The list is pids separated by spaces: "12 345 " gives 12 and 345, and a piece with no
    // leading digit gives 0, which is dropped.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find(' ', at);
      int pid = 0;
      for (std::size_t i = at; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        pid = pid * 10 + (text[i] - '0');
      }
      if (pid > 0) children.push_back(pid);
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  ::closedir(dir);
  return children;
}

}  // namespace

int PosixSweepOs::start(const Command& command, std::string& problem) {
  // Held for the whole call, so a stop arriving after the check is only handled once the child
  // exists; the child gets the mask saved before the hold, not the block.
  StopSignalsHeld held;
  if (stop_signal() != 0 && !command.even_if_stopped) {
    problem = "not started: stopped by signal " + std::to_string(stop_signal());
    return -1;
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  short flags = POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigmask(&attributes, &held.before());
  if (command.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child lead a new group numbered by its own pid, which kill_group reaches
    // as -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, command.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, command.output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!command.folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());
  }
  if (!command.inherit_error) {
    if (command.error_output.empty()) {
      // With no error file named, the error stream goes wherever standard output goes.
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, command.error_output.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
  }
  std::vector<std::string> environment_text;
  // An inherited variable that the command also sets is dropped, matched on name plus '=', so FOO
  // does not drop FOOBAR=1; the command's values are appended after.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : command.environment) {
      replaced = replaced || text.compare(0, name.size() + 1, name + "=") == 0;
    }
    if (!replaced) environment_text.push_back(text);
  }
  for (const auto& [name, value] : command.environment)
    environment_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(environment_text.size() + 1);
  // These pointers point into environment_text and words, which must stay alive until posix_spawn
  // returns.
  for (std::string& text : environment_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = command.argv;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  // argv[0] is taken as the path and not searched along PATH; posix_spawn returns its error rather
  // than setting errno.
  const int error = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    problem = failure("cannot start", command.argv[0], error);
    return -1;
  }
  return child;
}

std::pair<int, Finished> PosixSweepOs::wait(int child, bool tick) {
  const std::int64_t tick_at = monotonic_ms() + 1000;
  for (;;) {
    int raw = 0;
    const pid_t ended = ::waitpid(child, &raw, WNOHANG);
    if (ended > 0) {
      Finished finished;
      // A death by signal is reported as a shell reports it: SIGKILL (9) gives 137.
      finished.status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
      finished.signalled = WIFSIGNALED(raw);
      return {ended, finished};
    }
    // Any failure other than an interruption, such as having no such child, returns pid 0.
    if (ended < 0 && errno != EINTR) return {0, {}};
    // Each stop that arrived since the last report makes wait return once, so the caller can pass
    // it on.
    if (stop_count() != stops_told_) {
      stops_told_ = stop_count();
      return {0, {}};
    }
    int timeout = -1;
    if (tick) {
      // With tick set, wait gives up one second after it began and returns pid 0.
      timeout = static_cast<int>(tick_at - monotonic_ms());
      if (timeout <= 0) return {0, {}};
    }
    if (!can_wake()) {
      // Without the wake pipe nothing cuts the sleep short, so exits are polled every 50 ms.
      timeout = timeout < 0 ? 50 : std::min(timeout, 50);
    }
    wait_for_wake(timeout);
  }
}

void PosixSweepOs::stop(int child) {
  ::kill(child, SIGTERM);
}

void PosixSweepOs::kill_group(int child) {
  ::kill(-child, SIGKILL);
}

void PosixSweepOs::adopt_orphans() {
  adopting_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  // Children this process had before (kept across the exec that started
  // it) are not its programs' strays.
  inherited_ = own_children();
}

void PosixSweepOs::end_strays(const std::vector<int>& keep) {
  if (!adopting_) return;
  // Each round ends the children found and waits for them; what they
  // leave comes to us in turn, until none is left.
  for (int round = 0; round < 100; ++round) {
    std::vector<int> strays;
    for (const int child : own_children()) {
      if (std::find(keep.begin(), keep.end(), child) == keep.end() &&
          std::find(inherited_.begin(), inherited_.end(), child) == inherited_.end()) {
        strays.push_back(child);
      }
    }
    if (strays.empty()) return;
    for (const int stray : strays) {
      // A stray that leads its own group has the whole group killed, reaching descendants still in
      // it.
      if (::getpgid(stray) == stray) ::kill(-stray, SIGKILL);
      ::kill(stray, SIGKILL);
    }
    for (const int stray : strays) {
      // Reaping each stray reparents its orphans here for the next round; the 100 rounds bound a
      // program that keeps forking.
      while (::waitpid(stray, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace setctl::sweep::posix
