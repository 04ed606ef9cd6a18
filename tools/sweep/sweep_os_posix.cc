#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sweep_os.h"

extern char** environ;

namespace setctl::sweep {
namespace {

volatile sig_atomic_t stop_signal_seen = 0;

extern "C" void note_stop_signal(int signal_number) {
  stop_signal_seen = signal_number;
}
extern "C" void note_tick(int /*signal_number*/) {}

// Without SA_RESTART, so that a wait for a child returns when an operator
// stops the study or the progress line is due.
void catch_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal_number, &action, nullptr);
  }
  action.sa_handler = note_tick;
  ::sigaction(SIGALRM, &action, nullptr);
}

std::string failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing is where a full disk may show on some file systems.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// The kernel copies where it can (a clone, else copy_file_range); whatever
// it declines goes through a buffer from the start.
std::string copy_bytes(int in, int out, const std::string& from, const std::string& to) {
#if defined(__linux__)
  if (::ioctl(out, FICLONE, in) == 0) return {};
  std::uint64_t moved = 0;
  for (;;) {
    const ssize_t put = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (put > 0) {
      moved += static_cast<std::uint64_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) return {};
    if (errno == ENOSPC || errno == EDQUOT || errno == EIO)
      return failure("cannot write", to, errno);
    break;
  }
  if (moved > 0 &&
      (::lseek(in, 0, SEEK_SET) < 0 || ::lseek(out, 0, SEEK_SET) < 0 || ::ftruncate(out, 0) != 0)) {
    return failure("cannot write", to, errno);
  }
#endif
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure("cannot read", from, errno);
    if (got == 0) return {};
    if (!write_all(out, buffer.data(), static_cast<std::size_t>(got))) {
      return failure("cannot write", to, errno);
    }
  }
}

std::string list_below(const std::string& root, const std::string& prefix, int depth,
                       std::vector<TreeFile>& files) {
  // Symbolic links are followed, so a loop of them must end somewhere.
  if (depth > 32) return "too many folders below " + root;
  const std::string folder = prefix.empty() ? root : root + "/" + prefix;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return failure("cannot read", folder, errno);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    const std::string path = root + "/" + relative;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return failure("cannot read", path, errno);
    if (S_ISDIR(info.st_mode)) {
      if (std::string problem = list_below(root, relative, depth + 1, files); !problem.empty()) {
        return problem;
      }
    } else if (S_ISREG(info.st_mode)) {
      files.push_back(
          {relative, static_cast<std::uint64_t>(info.st_size),
           static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
           static_cast<std::uint64_t>(info.st_ino), (info.st_mode & S_IXUSR) != 0});
    } else {
      return path + ": not a regular file or folder";
    }
  }
  return {};
}

void remove_below(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent, name, 0);
    return;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
  }
  for (const std::string& entry_name : names) {
    if (::unlinkat(::dirfd(dir), entry_name.c_str(), 0) != 0) {
      remove_below(::dirfd(dir), entry_name.c_str());
    }
  }
  ::closedir(dir);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

class PosixSweepOs final : public SweepOs {
 public:
  PosixSweepOs() { catch_signals(); }

  bool is_directory(const std::string& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  bool is_file(const std::string& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }

  std::string make_directories(const std::string& path) override {
    if (path.empty() || is_directory(path)) return {};
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      if (std::string problem = make_directories(path.substr(0, slash)); !problem.empty()) {
        return problem;
      }
    }
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      return failure("cannot make", path, errno);
    }
    return {};
  }

  std::string make_unique_directory(const std::string& parent, const std::string& prefix,
                                    std::string& made) override {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      return failure("cannot make a folder in", parent, errno);
    made = pattern;
    return {};
  }

  std::string list_files(const std::string& root, std::vector<TreeFile>& files) override {
    return list_below(root, "", 0, files);
  }

  std::string copy_file(const std::string& from, const std::string& to, bool executable) override {
    Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return failure("cannot read", from, errno);
    if (::unlink(to.c_str()) != 0 && errno != ENOENT) return failure("cannot replace", to, errno);
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          executable ? 0755 : 0644));
    if (out.get() < 0) return failure("cannot write", to, errno);
    if (std::string problem = copy_bytes(in.get(), out.get(), from, to); !problem.empty()) {
      return problem;
    }
    if (!out.close()) return failure("cannot write", to, errno);
    return {};
  }

  std::string write_file(const std::string& path, const std::string& bytes) override {
    Descriptor out(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (out.get() < 0) return failure("cannot write", path, errno);
    if (!write_all(out.get(), bytes.data(), bytes.size()) || !out.close()) {
      return failure("cannot write", path, errno);
    }
    return {};
  }

  std::optional<std::string> read_file(const std::string& path) override {
    Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return std::nullopt;
    std::string bytes;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
      const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::nullopt;
      if (got == 0) return bytes;
      bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }

  std::string rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return failure("cannot move into", to, errno);
    return {};
  }

  void remove_tree(const std::string& path) override { remove_below(AT_FDCWD, path.c_str()); }

  std::vector<std::string> names_in(const std::string& path) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  std::optional<std::string> real_path(const std::string& path) override {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string result = resolved;
    std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
    return result;
  }

  int start(const Command& command, std::string& problem) override {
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
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
      } else {
        posix_spawn_file_actions_addopen(&actions, 2, command.error_output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
    }
    std::vector<std::string> environment_text;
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
    for (std::string& text : environment_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = command.argv;
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      problem = failure("cannot start", command.argv[0], error);
      return -1;
    }
    return child;
  }

  std::pair<int, Finished> wait(int child, bool tick) override {
    if (tick) {
      itimerval timer{};
      timer.it_value.tv_sec = 1;
      ::setitimer(ITIMER_REAL, &timer, nullptr);
    }
    int raw = 0;
    const pid_t ended = ::waitpid(child, &raw, 0);
    if (tick) {
      itimerval off{};
      ::setitimer(ITIMER_REAL, &off, nullptr);
    }
    if (ended <= 0) return {0, {}};
    Finished finished;
    finished.status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
    return {ended, finished};
  }

  void stop(int child) override { ::kill(child, SIGTERM); }
  int stop_signal() override { return stop_signal_seen; }

  std::optional<std::string> environment(const std::string& name) override {
    const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): one thread
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::string own_directory() override {
    std::array<char, PATH_MAX> buffer{};
    const ssize_t size = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (size <= 0) return ".";
    const std::string path(buffer.data(), static_cast<std::size_t>(size));
    return path.substr(0, path.find_last_of('/'));
  }

  std::int64_t monotonic_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  unsigned cpu_count() override {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
  }

  bool is_terminal(int stream) override { return ::isatty(stream) == 1; }

  void write(int stream, const std::string& bytes) override {
    write_all(stream, bytes.data(), bytes.size());
  }

  void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

SweepOs& system_os() {
  static PosixSweepOs os;
  return os;
}

}  // namespace setctl::sweep
