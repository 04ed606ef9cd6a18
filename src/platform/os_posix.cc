// The POSIX backend. Program names of the form `C:\...` are mapped onto the
// directory named by SETCTL_DRIVE_C, so the logic above keeps its Windows names.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/drive_path.h"
#include "platform/os.h"

namespace setctl {

namespace {

Cause cause_of(int error) {
  switch (error) {
    case ENOENT:
      return Cause::kNotFound;
    case ENOTDIR:
      return Cause::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return Cause::kAccessDenied;
    case EEXIST:
      return Cause::kExists;
    case EMFILE:
    case ENFILE:
      return Cause::kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Cause::kDiskFull;
    case ENOMEM:
      return Cause::kNoMemory;
    case ENOEXEC:
      return Cause::kNotProgram;
    default:
      return Cause::kOther;
  }
}

int open_flags(Access access, Creation creation) {
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::kReadWrite:
      flags |= O_RDWR;
      break;
    case Access::kRead:
      flags |= O_RDONLY;
      break;
    case Access::kWrite:
      flags |= O_WRONLY;
      break;
  }
  if (creation == Creation::kCreateNew) flags |= O_CREAT | O_EXCL;
  return flags;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A closed standard descriptor would be handed to the next file we open, and
// console lines would then land in that file. The null device in its place
// behaves like the closed stream for every purpose of this program.
void occupy_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd > 2) ::close(null_fd);
    }
  }
}

// glibc 2.34 and later close every descriptor from a number on in the child,
// checked there (close_range, else a walk of /proc/self/fd), and report a
// failure as a failed spawn.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)) && \
    !defined(SETCTL_NO_CLOSEFROM_ACTION)
constexpr bool kCloseFromAction = true;
int add_close_from(posix_spawn_file_actions_t* actions, int first) {
  return ::posix_spawn_file_actions_addclosefrom_np(actions, first);
}
#else
constexpr bool kCloseFromAction = false;
int add_close_from(posix_spawn_file_actions_t*, int) {
  return ENOSYS;
}
#endif

// 0, or the errno that kept `fd` open across an exec.
int close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags == -1) return errno == EBADF ? 0 : errno;
  if ((flags & FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0) return 0;
  return errno;
}

// Without a close-from action every descriptor above 2 is marked
// close-on-exec here instead, before the start: those this program opens are
// so already, those it was handed are not. 0, or the errno that left one
// inheritable; the child is then not started.
int keep_descriptors_from_children() {
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(listing);
    int error = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) {
        // The end of the listing, or a failure that leaves its rest unseen.
        if (error == 0) error = errno;
        break;
      }
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
      if (error == 0) error = close_on_exec(static_cast<int>(fd));
    }
    ::closedir(listing);
    return error;
  }
  // No /proc: every number a descriptor can have.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return errno;
  for (rlim_t fd = 3; fd < limit.rlim_cur; ++fd) {
    if (const int error = close_on_exec(static_cast<int>(fd)); error != 0) return error;
  }
  return 0;
}

// How every child is started: SIGPIPE, which this program ignores, back at
// its default, and descriptors 0-2 only.
class SpawnSetup {
 public:
  SpawnSetup() {
    error_ = ::posix_spawnattr_init(&attributes_);
    if (error_ != 0) return;
    attributes_ready_ = true;
    sigset_t defaults;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    error_ = ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (error_ == 0) error_ = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    if (error_ != 0) return;
    error_ = ::posix_spawn_file_actions_init(&actions_);
    if (error_ != 0) return;
    actions_ready_ = true;
    error_ = kCloseFromAction ? add_close_from(&actions_, 3) : keep_descriptors_from_children();
  }
  ~SpawnSetup() {
    if (actions_ready_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 when ready, else the errno that stopped it.
  int error() const { return error_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributes_ready_ = false;
  bool actions_ready_ = false;
  int error_ = 0;
};

std::uint32_t decode_wait_status(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return static_cast<std::uint32_t>(status);
}

class PosixOs final : public Os {
 public:
  PosixOs() {
    // A write to a pipe whose reader has gone is then a failed write the
    // console passes over, not the end of the run.
    static_cast<void>(::signal(SIGPIPE, SIG_IGN));
    // Left ignored by whoever started us, SIGCHLD would have the system reap
    // our children itself, and the wait for each would fail without its status.
    static_cast<void>(::signal(SIGCHLD, SIG_DFL));
    occupy_closed_standard_descriptors();
    if (const char* root = std::getenv("SETCTL_DRIVE_C")) drive_root_ = root;
  }

  bool exists(const std::string& name) override {
    struct stat info {};
    return ::stat(native(name).c_str(), &info) == 0;
  }

  OpenResult open(const std::string& name, Access access, Creation creation) override {
    const std::string path = native(name);
    int fd;
    do {
      fd = ::open(path.c_str(), open_flags(access, creation), 0666);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
      const int error = errno;
      // An exclusive create that meets a directory is refused, not "exists":
      // a directory can never become the file asked for.
      if (error == EEXIST && is_directory(path)) return {-1, Cause::kAccessDenied};
      if (error == ENOENT && creation == Creation::kCreateNew) return {-1, Cause::kPathNotFound};
      return {-1, cause_of(error)};
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      // Read-only opens of a directory succeed here; a file statement must not.
      ::close(fd);
      return {-1, Cause::kAccessDenied};
    }
    return {fd, Cause::kNone};
  }

  IoResult read(FileHandle file, char* buffer, std::size_t size) override {
    ssize_t got;
    do {
      got = ::read(static_cast<int>(file), buffer, size);
    } while (got == -1 && errno == EINTR);
    if (got == -1) return {0, cause_of(errno)};
    return {static_cast<std::size_t>(got), Cause::kNone};
  }

  IoResult write(FileHandle file, const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t put = ::write(static_cast<int>(file), data + done, size - done);
      if (put == -1) {
        if (errno == EINTR) continue;
        return {done, cause_of(errno)};
      }
      if (put == 0) return {done, Cause::kDiskFull};
      done += static_cast<std::size_t>(put);
    }
    return {done, Cause::kNone};
  }

  Cause close(FileHandle file) override {
    // Not retried on EINTR: on Linux the descriptor is gone by then, and a
    // second close could release one opened meanwhile.
    if (::close(static_cast<int>(file)) == 0) return Cause::kNone;
    return cause_of(errno);
  }

  FileHandle standard(StdStream stream) override {
    switch (stream) {
      case StdStream::kInput:
        return STDIN_FILENO;
      case StdStream::kOutput:
        return STDOUT_FILENO;
      case StdStream::kError:
        return STDERR_FILENO;
    }
    return -1;
  }

  bool is_console_input() override {
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0) return true;
    return S_ISCHR(info.st_mode);
  }

  ProgramResult run(const std::string& program, const std::string& command_name,
                    const std::vector<std::string>& arguments) override {
    const std::string path = native(program);
    const std::string name = native(command_name);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    // The C library lends the child our memory until it execs (glibc clones
    // with CLONE_VFORK), so a start costs the same however large this
    // process is, and it reports a failed exec (a missing file, one that is
    // no program) as the spawn's own error.
    const SpawnSetup setup;
    if (setup.error() != 0) return {false, cause_of(setup.error()), 0};
    pid_t child = -1;
    const int error = ::posix_spawn(&child, path.c_str(), setup.actions(), setup.attributes(),
                                    argv.data(), environ);
    if (error != 0) return {false, cause_of(error), 0};

    // A wait that fails tells nothing of how the child ended: not a normal
    // end with status 0, nor a failure that sends the interpreter search on
    // to start the command a second time.
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(child, &status, 0);
    } while (waited == -1 && errno == EINTR);
    if (waited == -1) return {false, Cause::kOther, 0};
    return {true, Cause::kNone, decode_wait_status(status)};
  }

  InterpreterSearch interpreter_search() override {
    // Beside the running program first, never in the current directory: on
    // POSIX that would let any directory's contents choose the interpreter.
    return {"setctl-cmd", {program_directory()}, ";:", '/', {}, false};
  }

  std::optional<std::string> environment(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

 private:
  std::string native(const std::string& name) const { return map_drive_path(name, drive_root_); }

  static std::string program_directory() {
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) return {};
    self.resize(static_cast<std::size_t>(length));
    return self.substr(0, self.find_last_of('/'));
  }

  std::string drive_root_;
};

}  // namespace

std::unique_ptr<Os> make_system_os() {
  return std::make_unique<PosixOs>();
}

[[noreturn]] void exit_process(int status) {
  std::exit(status);
}

}  // namespace setctl
