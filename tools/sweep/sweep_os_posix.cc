#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/descriptor.h"
#include "platform/descriptor_copy.h"
#include "platform/folder_hold.h"
#include "sweep_os.h"

extern char** environ;

namespace setctl::sweep {
namespace {

volatile sig_atomic_t stop_signal_seen = 0;
volatile sig_atomic_t stop_signals_counted = 0;
// Written to by the handlers, so that a wait that begins after a signal or
// a child's end still sees it: a flag alone would be read only after EINTR.
int wake_pipe[2] = {-1, -1};

void wake() {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(wake_pipe[1], &byte, 1);
  errno = saved;
}

extern "C" void note_stop_signal(int signal_number) {
  stop_signal_seen = signal_number;
  stop_signals_counted = stop_signals_counted + 1;
  wake();
}
extern "C" void note_child(int /*signal_number*/) {
  wake();
}

const std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

void catch_signals() {
  if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : kStopSignals) {
    // One ignored by whoever started us stays ignored: nohup means it.
    struct sigaction before {};
    if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal_number, &action, nullptr);
  }
  action.sa_handler = note_child;
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &action, nullptr);
}

void drain_wake_pipe() {
  std::array<char, 64> bytes{};
  while (::read(wake_pipe[0], bytes.data(), bytes.size()) > 0) {
  }
}

// The stop signals held back while a child is started, so that one that
// comes then is handled once the child is known and can be passed on.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : kStopSignals) sigaddset(&held, signal_number);
    ::sigprocmask(SIG_BLOCK, &held, &before_);
  }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
  ~StopSignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_{};
};

std::string failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// What open_regular says of a file that is no regular one: no errno means it.
constexpr int kNotRegular = -1;

// Opens a file that must be a regular one. Non-blocking, so that a FIFO
// planted in its place is refused at once instead of waiting for a writer
// that never comes; the flag is taken off again for the file's own reads
// and writes.
// A file read is followed through symbolic links, as the drive's files are
// listed; one written or locked is never a link's target.
int open_regular(const std::string& path, int flags, mode_t mode, int& error) {
  const int follow = (flags & O_ACCMODE) == O_RDONLY ? 0 : O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | follow, mode);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    error = kNotRegular;
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string open_failure(const std::string& what, const std::string& path, int error) {
  if (error == kNotRegular || error == ENXIO) return what + " " + path + ": not a regular file";
  if (error == ELOOP) return what + " " + path + ": a symbolic link, where a file should be";
  return failure(what, path, error);
}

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

// The copy setctl-cmd makes too; the messages are the gathering's own.
std::string copy_bytes(int in, int out, const std::string& from, const std::string& to) {
  const DescriptorCopy copy = copy_descriptor_bytes(in, out);
  switch (copy.failed) {
    case DescriptorCopy::Failed::kNothing:
      return {};
    case DescriptorCopy::Failed::kRead:
      return failure("cannot read", from, copy.error);
    case DescriptorCopy::Failed::kWrite:
      return failure("cannot write", to, copy.error);
  }
  return {};
}

// Folders are followed through symbolic links, so a loop of them is told by
// a folder that is its own ancestor, whatever the depth of real folders.
struct FolderId {
  dev_t device;
  ino_t inode;
};

std::string list_below(const std::string& root, const std::string& prefix,
                       std::vector<FolderId>& ancestors, std::vector<TreeFile>& files) {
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
      for (const FolderId& above : ancestors) {
        if (above.device == info.st_dev && above.inode == info.st_ino) {
          return path + ": a link to a folder above it";
        }
      }
      ancestors.push_back({info.st_dev, info.st_ino});
      std::string problem = list_below(root, relative, ancestors, files);
      ancestors.pop_back();
      if (!problem.empty()) return problem;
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

// Removes what is in a folder, then the folder. A folder a run left
// read-only is made writable first: as any user but root, nothing in it
// could be removed otherwise. The first reason something stays is kept.
void remove_below(int parent, const char* name, const std::string& path, std::string& problem) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT && problem.empty()) {
      problem = failure("cannot remove", path, errno);
    }
    return;
  }
  ::fchmod(fd, S_IRWXU);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    if (problem.empty()) problem = failure("cannot read", path, errno);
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
      remove_below(::dirfd(dir), entry_name.c_str(), path + "/" + entry_name, problem);
    }
  }
  ::closedir(dir);
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT && problem.empty()) {
    problem = failure("cannot remove", path, errno);
  }
}

mode_t process_umask() {
  static const mode_t mask = [] {
    const mode_t current = ::umask(0);
    ::umask(current);
    return current;
  }();
  return mask;
}

std::string read_from(int fd) {
  std::string bytes;
  std::array<char, 512> buffer{};
  for (off_t at = 0; bytes.size() < 4096;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    at += got;
  }
  return bytes;
}

class PosixSweepOs final : public SweepOs {
 public:
  PosixSweepOs() {
    process_umask();
    catch_signals();
  }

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

  std::string make_directory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) != 0) return failure("cannot make", path, errno);
    return {};
  }

  std::string share_as_made(const std::string& path) override {
    if (::chmod(path.c_str(), 0777 & ~process_umask()) != 0) {
      return failure("cannot set the mode of", path, errno);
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
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) return failure("cannot read", root, errno);
    std::vector<FolderId> ancestors = {{info.st_dev, info.st_ino}};
    return list_below(root, "", ancestors, files);
  }

  std::string copy_file(const std::string& from, const std::string& to, bool executable) override {
    int error = 0;
    Descriptor in(open_regular(from, O_RDONLY, 0, error));
    if (in.get() < 0) return open_failure("cannot read", from, error);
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
    // Truncated only once it is known to be a regular file.
    int error = 0;
    Descriptor out(open_regular(path, O_WRONLY | O_CREAT, 0666, error));
    if (out.get() < 0) return open_failure("cannot write", path, error);
    if (::ftruncate(out.get(), 0) != 0) return failure("cannot write", path, errno);
    if (!write_all(out.get(), bytes.data(), bytes.size()) || !out.close()) {
      return failure("cannot write", path, errno);
    }
    return {};
  }

  std::optional<std::string> read_file(const std::string& path) override {
    int error = 0;
    Descriptor in(open_regular(path, O_RDONLY, 0, error));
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

  std::string exchange(const std::string& from, const std::string& to, bool& unsupported) override {
    unsupported = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return {};
    const int error = errno;
    unsupported = error == EINVAL || error == ENOSYS || error == ENOTSUP;
    return failure("cannot move into", to, error);
  }

  std::optional<std::string> identity(const std::string& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return std::to_string(static_cast<std::uint64_t>(info.st_dev)) + ":" +
           std::to_string(static_cast<std::uint64_t>(info.st_ino));
  }

  std::string remove_tree(const std::string& path) override {
    std::string problem;
    remove_below(AT_FDCWD, path.c_str(), path, problem);
    return problem;
  }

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

  std::optional<std::int64_t> modified_s(const std::string& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
  }

  int lock(const std::string& path, const std::string& holder, std::string& held_by,
           std::string& problem) override {
    int error = 0;
    const int fd = open_regular(path, O_RDWR | O_CREAT, 0666, error);
    if (fd < 0) {
      problem = open_failure("cannot open", path, error);
      return -1;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &whole) != 0) {
      const int error = errno;
      if (error == EAGAIN || error == EACCES) {
        held_by = read_from(fd);
      } else {
        problem = failure("cannot lock", path, error);
      }
      ::close(fd);
      return -1;
    }
    if (::ftruncate(fd, 0) != 0 || !write_all(fd, holder.data(), holder.size())) {
      problem = failure("cannot write", path, errno);
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void unlock(int handle) override {
    if (handle >= 0) ::close(handle);
  }

  std::optional<std::string> lock_holder(const std::string& path) override {
    // Opened for reading only: F_GETLK asks about a write lock all the
    // same, and a reader without the right to write sees who holds it. A
    // file this process locks itself is never asked about here, as closing
    // it would let its lock go.
    int error = 0;
    const int fd = open_regular(path, O_RDONLY, 0, error);
    if (fd < 0) return std::nullopt;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    std::optional<std::string> holder;
    if (::fcntl(fd, F_GETLK, &whole) == 0 && whole.l_type != F_UNLCK) holder = read_from(fd);
    ::close(fd);
    return holder;
  }

  int start(const Command& command, std::string& problem) override {
    StopSignalsHeld held;
    if (stop_signal_seen != 0 && !command.even_if_stopped) {
      problem = "not started: stopped by signal " + std::to_string(stop_signal_seen);
      return -1;
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK;
    posix_spawnattr_setsigmask(&attributes, &held.before());
    if (command.own_group) {
      flags |= POSIX_SPAWN_SETPGROUP;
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
    const int error =
        ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
      problem = failure("cannot start", command.argv[0], error);
      return -1;
    }
    return child;
  }

  std::pair<int, Finished> wait(int child, bool tick) override {
    const std::int64_t tick_at = monotonic_ms() + 1000;
    for (;;) {
      int raw = 0;
      const pid_t ended = ::waitpid(child, &raw, WNOHANG);
      if (ended > 0) {
        Finished finished;
        finished.status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
        finished.signalled = WIFSIGNALED(raw);
        return {ended, finished};
      }
      if (ended < 0 && errno != EINTR) return {0, {}};
      if (stop_signals_counted != stops_told_) {
        stops_told_ = stop_signals_counted;
        return {0, {}};
      }
      int timeout = -1;
      if (tick) {
        timeout = static_cast<int>(tick_at - monotonic_ms());
        if (timeout <= 0) return {0, {}};
      }
      pollfd wake_fd{wake_pipe[0], POLLIN, 0};
      if (wake_pipe[0] < 0) {
        timeout = timeout < 0 ? 50 : std::min(timeout, 50);
      }
      ::poll(&wake_fd, wake_pipe[0] < 0 ? 0 : 1, timeout);
      if (wake_pipe[0] >= 0) drain_wake_pipe();
    }
  }

  void stop(int child) override { ::kill(child, SIGTERM); }
  void kill_group(int child) override { ::kill(-child, SIGKILL); }

  void adopt_orphans() override {
    adopting_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    // Children this process had before (kept across the exec that started
    // it) are not its programs' strays.
    inherited_ = own_children();
  }

  void end_strays(const std::vector<int>& keep) override {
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
        if (::getpgid(stray) == stray) ::kill(-stray, SIGKILL);
        ::kill(stray, SIGKILL);
      }
      for (const int stray : strays) {
        while (::waitpid(stray, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
  }
  int stop_signal() override { return stop_signal_seen; }
  int stop_count() override { return stop_signals_counted; }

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

  std::string program_path(const std::string& folder, const std::string& name) override {
    return folder + "/" + name;
  }
  std::string temp_directory() override { return "/tmp"; }
  bool names_fold_case() override { return false; }
  std::string drive_c() override { return {}; }
  std::optional<std::string> installation_user(const std::string& folder) override {
    const std::optional<FolderHolder> holder = folder_holder(folder);
    if (!holder) return std::nullopt;
    return "pid " + std::to_string(holder->pid);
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

  std::int64_t now_s() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  std::string host_name() override {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return "?";
    return name.data();
  }

  int process_id() override { return ::getpid(); }

  bool is_terminal(int stream) override { return ::isatty(stream) == 1; }

  void write(int stream, const std::string& bytes) override {
    write_all(stream, bytes.data(), bytes.size());
  }

  void sleep_ms(int ms) override {
    const std::int64_t until = monotonic_ms() + ms;
    for (std::int64_t left = ms; left > 0 && stop_signals_counted == 0;
         left = until - monotonic_ms()) {
      pollfd wake_fd{wake_pipe[0], POLLIN, 0};
      ::poll(&wake_fd, wake_pipe[0] < 0 ? 0 : 1, static_cast<int>(left));
      if (wake_pipe[0] >= 0) drain_wake_pipe();
    }
  }

 private:
  // This process's children, as the system lists them.
  static std::vector<int> own_children() {
    std::vector<int> children;
    const std::string tasks = "/proc/self/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return children;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string task = entry->d_name;
      if (task == "." || task == "..") continue;
      int error = 0;
      const int fd = open_regular(tasks + "/" + task + "/children", O_RDONLY, 0, error);
      if (fd < 0) continue;
      std::array<char, 4096> buffer{};
      std::string text;
      for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        text.append(buffer.data(), static_cast<std::size_t>(got));
      }
      ::close(fd);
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

  int stops_told_ = 0;
  bool adopting_ = false;
  std::vector<int> inherited_;
};

}  // namespace

SweepOs& system_os() {
  static PosixSweepOs os;
  return os;
}

}  // namespace setctl::sweep
