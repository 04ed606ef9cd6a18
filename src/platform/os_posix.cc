// The POSIX backend. Program names of the form `C:\...` are mapped onto the
// directory named by SETCTL_DRIVE_C, so the logic above keeps its Windows names.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <thread>

#include "platform/drive_path.h"
#include "platform/os.h"
#include "platform/posix_cause.h"

namespace setctl {

namespace {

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

// 0, or the errno that kept `fd` open across an exec.
int close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags == -1) return errno == EBADF ? 0 : errno;
  if ((flags & FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0) return 0;
  return errno;
}

// Marks every descriptor above 2 close-on-exec, so that children get 0-2
// only: those this program opens are so already, those it was handed are
// not. 0, or the errno that left one inheritable.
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

// Our SIGPIPE is caught by a handler that does nothing rather than ignored:
// a write to a pipe whose reader has gone fails all the same, and the exec
// of a child puts a caught signal back to its default by itself, where an
// ignored one would stay ignored.
extern "C" void pass_over_broken_pipe(int /*signal_number*/) {}

// Shared with the handler of the termination signals.
volatile std::sig_atomic_t running_child = 0;
volatile std::sig_atomic_t termination_signal = 0;
volatile std::sig_atomic_t termination_task_done = 0;
// When the first signal came, on the monotonic clock.
volatile std::int64_t termination_came_ns = 0;
Os::TerminationTask termination_task = nullptr;
void* termination_context = nullptr;

// From a handler of `signal_number`: the signal again, with its default
// action, which for the signals handled here ends the process.
void raise_by_default(int signal_number) {
  static_cast<void>(::signal(signal_number, SIG_DFL));
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal_number);
  static_cast<void>(::sigprocmask(SIG_UNBLOCK, &only, nullptr));
  static_cast<void>(::raise(signal_number));
}

// Writes what must be written, then ends the process by `signal_number` as
// its default action would: status 128+N to whoever waits, no report.
[[noreturn]] void end_by_signal(int signal_number) {
  if (termination_task_done == 0 && termination_task != nullptr) {
    termination_task_done = 1;
    termination_task(termination_context, signal_number, termination_came_ns);
  }
  raise_by_default(signal_number);
  ::_exit(128 + signal_number);
}

// A child must not go on writing results after the run is over: SIGTERM and
// SIGHUP are passed on to it, and the process ends once it has (the wait in
// `run` sees to that). SIGINT from a terminal has reached the child by
// itself; one sent to this process alone ends it at once, as before.
extern "C" void on_termination_signal(int signal_number) {
  if (termination_signal != 0) {
    // A second signal: no more waiting.
    end_by_signal(signal_number);
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  termination_came_ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  termination_signal = signal_number;
  const pid_t child = running_child;
  if (child > 0 && signal_number != SIGINT) {
    static_cast<void>(::kill(child, signal_number));
    return;
  }
  end_by_signal(signal_number);
}

// Waits up to `ms` for `child` to end, without reaping it: true when it has.
// A pidfd wakes us the moment it ends; without one (an older kernel), short
// sleeps bound the delay a quick child can suffer.
bool ended_within(pid_t child, std::int64_t ms) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&ended, 1, static_cast<int>(ms));
    } while (ready == -1 && errno == EINTR && termination_signal == 0);
    ::close(pidfd);
    return ready != 0;
  }
  for (std::int64_t waited = 0; waited < ms; ++waited) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The journal's "still running after 10 ms" while a child runs. The wait
// itself stays a plain waitpid: a pidfd polled at every start cost about
// 25 us a start on a virtual machine, a third of a quick set. A one-shot
// timer's signal interrupts the wait instead; armed at a start, it stays
// armed through quick children until it rings, so that a run of quick sets
// sets it once in 10 ms, not twice a start (each a call of the system and,
// on a virtual machine, often an exit to the host). Ringing between two
// children it interrupts at most a call the platform retries, as any
// termination signal's handler does.
volatile std::sig_atomic_t wait_alarm_rang = 0;

// SIGALRM from anyone but our timer ends the process, as it did before the
// handler was there.
extern "C" void on_wait_alarm(int signal_number, siginfo_t* info, void* /*context*/) {
  if (info != nullptr && info->si_code == SI_TIMER) {
    wait_alarm_rang = 1;
    return;
  }
  raise_by_default(signal_number);
}

class WaitAlarm {
 public:
  WaitAlarm() = default;
  WaitAlarm(const WaitAlarm&) = delete;
  WaitAlarm& operator=(const WaitAlarm&) = delete;
  ~WaitAlarm() {
    if (state_ != State::kUnprepared && state_ != State::kUnavailable) ::timer_delete(timer_);
  }

  // Sets the timer `ms` ahead unless it is set already. False where no
  // timer can be had: the caller then waits some other way.
  bool set(std::int64_t ms) {
    if (state_ == State::kUnprepared) prepare();
    if (state_ == State::kUnavailable) return false;
    if (state_ == State::kSet) return true;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    if (::timer_settime(timer_, 0, &when, nullptr) != 0) return false;
    state_ = State::kSet;
    return true;
  }

  // True once after the timer has rung; it may then be set again.
  bool rang() {
    if (wait_alarm_rang == 0) return false;
    wait_alarm_rang = 0;
    state_ = State::kIdle;
    return true;
  }

 private:
  enum class State { kUnprepared, kIdle, kSet, kUnavailable };

  // Without SA_RESTART, so that the signal ends the wait it interrupts.
  void prepare() {
    state_ = State::kUnavailable;
    struct sigaction alarm {};
    alarm.sa_sigaction = on_wait_alarm;
    alarm.sa_flags = SA_SIGINFO;
    ::sigemptyset(&alarm.sa_mask);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    if (::sigaction(SIGALRM, &alarm, nullptr) != 0) {
      ::timer_delete(timer_);
      return;
    }
    state_ = State::kIdle;
  }

  State state_ = State::kUnprepared;
  timer_t timer_{};
};

// The stop signals whose handler `before_termination` installed; prepared
// there, so that a child of vfork only reads them.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
bool stop_signal_caught[std::size(kStopSignals)] = {};

// The child of vfork runs in our memory until it execs or ends, so it does
// little more than that, with everything prepared before. It starts with
// the stop signals blocked (see `run`); our handler of one of them must not
// run in it, on our memory, so each is put back to its default before the
// mask it had is, as the exec would do anyway. A failed exec leaves its
// error where the parent, asleep until then, reads it.
[[gnu::noinline]] pid_t start_child(const char* path, char* const argv[], const sigset_t* mask,
                                    volatile int* exec_error) {
  const pid_t child = ::vfork();
  if (child == 0) {
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      if (stop_signal_caught[i])
        static_cast<void>(::sigaction(kStopSignals[i], &by_default, nullptr));
    }
    static_cast<void>(::sigprocmask(SIG_SETMASK, mask, nullptr));
    ::execv(path, argv);
    *exec_error = errno;
    ::_exit(127);
  }
  return child;
}

// A child killed by signal N reads as exit code 128 + N, as a shell shows it,
// with N kept beside it for whoever wants to tell the two apart.
ProgramResult decode_wait_status(int status) {
  if (WIFEXITED(status))
    return {true, Cause::kNone, static_cast<std::uint32_t>(WEXITSTATUS(status))};
  if (WIFSIGNALED(status)) {
    return {true, Cause::kNone, 128u + static_cast<std::uint32_t>(WTERMSIG(status)),
            WTERMSIG(status)};
  }
  return {true, Cause::kNone, static_cast<std::uint32_t>(status)};
}

class PosixOs final : public Os {
 public:
  PosixOs() {
    // A write to a pipe whose reader has gone is then a failed write the
    // console passes over, not the end of the run.
    struct sigaction broken_pipe {};
    broken_pipe.sa_handler = pass_over_broken_pipe;
    ::sigemptyset(&broken_pipe.sa_mask);
    broken_pipe.sa_flags = SA_RESTART;
    static_cast<void>(::sigaction(SIGPIPE, &broken_pipe, nullptr));
    // Past the file size limit a write then fails (EFBIG), as on a full disk,
    // rather than ending the run; a child gets the default back at its exec.
    static_cast<void>(::sigaction(SIGXFSZ, &broken_pipe, nullptr));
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

    // Checked here, where a failure can be reported, rather than in the
    // child; once done it holds, as every descriptor opened since is
    // close-on-exec.
    if (!descriptors_kept_) {
      if (const int error = keep_descriptors_from_children(); error != 0) {
        return {false, cause_of(error), 0};
      }
      descriptors_kept_ = true;
    }
    // vfork lends the child our memory until it execs instead of copying it,
    // so a start costs the same however large this process is. A stop
    // signal that came while the child was on its way to its exec would
    // find no child to pass itself on to, and the child would outlive us:
    // the signals wait from before the vfork until the child is known, and
    // are then handled as for any running child.
    sigset_t stops;
    sigset_t before;
    ::sigemptyset(&stops);
    for (const int signal_number : kStopSignals) ::sigaddset(&stops, signal_number);
    static_cast<void>(::sigprocmask(SIG_BLOCK, &stops, &before));
    volatile int exec_error = 0;
    const pid_t child = start_child(path.c_str(), argv.data(), &before, &exec_error);
    const int start_error = errno;
    if (child != -1) running_child = child;
    static_cast<void>(::sigprocmask(SIG_SETMASK, &before, nullptr));
    if (child == -1) return {false, cause_of(start_error), 0};

    std::function<void()> task = std::move(next_child_task_);
    next_child_task_ = nullptr;
    if (exec_error != 0) task = nullptr;
    const bool alarmed = task && wait_alarm_.set(next_child_after_ms_);
    if (task && !alarmed && !ended_within(child, next_child_after_ms_)) task();

    // A wait that fails tells nothing of how the child ended: not a normal
    // end with status 0, nor a failure that sends the interpreter search on
    // to start the command a second time.
    int status = 0;
    pid_t waited;
    for (;;) {
      // Rung during this wait or, set by an earlier child, before it.
      if (alarmed && wait_alarm_.rang()) task();
      waited = ::waitpid(child, &status, 0);
      if (waited != -1 || errno != EINTR) break;
    }
    running_child = 0;
    if (termination_signal != 0) end_by_signal(termination_signal);
    if (waited == -1) return {false, Cause::kOther, 0};
    if (exec_error != 0) return {false, cause_of(exec_error), 0};
    return decode_wait_status(status);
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

  OpenResult open_journal(const std::string& path) override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) return {-1, errno == EISDIR ? Cause::kIsFolder : cause_of(errno)};
    return {fd, Cause::kNone};
  }

  void while_next_child_runs(std::int64_t after_ms, std::function<void()> task) override {
    next_child_after_ms_ = after_ms;
    next_child_task_ = std::move(task);
  }

  void before_termination(TerminationTask task, void* context) override {
    termination_task = task;
    termination_context = context;
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    ::sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for the operator's reply must end, not resume.
    action.sa_flags = 0;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      // One that was ignored when we started stays ignored, as before.
      struct sigaction before {};
      if (::sigaction(kStopSignals[i], nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
        continue;
      }
      stop_signal_caught[i] = ::sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
  }

  void hold_termination(bool hold) override {
    if (hold) {
      sigset_t stops;
      ::sigemptyset(&stops);
      for (const int signal_number : kStopSignals) ::sigaddset(&stops, signal_number);
      static_cast<void>(::sigprocmask(SIG_BLOCK, &stops, &before_hold_));
    } else {
      static_cast<void>(::sigprocmask(SIG_SETMASK, &before_hold_, nullptr));
    }
  }

  Cause lock_journal(FileHandle file, std::int64_t wait_ms) override {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // From 0 to the end, however far the file grows.
    whole.l_start = 0;
    whole.l_len = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (true) {
      if (::fcntl(static_cast<int>(file), F_SETLK, &whole) == 0) return Cause::kNone;
      if (errno != EACCES && errno != EAGAIN && errno != EINTR) return cause_of(errno);
      // A reader's test takes no lock; another run holds it, or is just
      // letting it go.
      if (std::chrono::steady_clock::now() >= deadline) return Cause::kExists;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  IoResult append_whole(FileHandle file, const char* data, std::size_t size) override {
    const std::string_view whole(data, size);
    return append_whole_parts(file, &whole, 1);
  }

  IoResult append_whole_parts(FileHandle file, const std::string_view* parts,
                              std::size_t count) override {
    const int fd = static_cast<int>(file);
    // A handful of parts at most: the records held and an end record.
    constexpr std::size_t kMostParts = 8;
    if (count > kMostParts) return {0, Cause::kOther};
    iovec vector[kMostParts];
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; ++i) {
      vector[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
      size += parts[i].size();
    }
    ssize_t put;
    do {
      put = ::writev(fd, vector, static_cast<int>(count));
    } while (put == -1 && errno == EINTR);
    if (put == -1) return {0, cause_of(errno)};
    if (static_cast<std::size_t>(put) == size) return {size, Cause::kNone};
    // A regular file takes fewer bytes than asked only when it has no room
    // for more: a full device, or the file size limit, which the write of
    // the rest tells apart. Take back the part that landed, so the file ends
    // in a whole line again.
    // The rest is written as long as it goes in, and a signal that cuts a
    // write short (the timer of a long step's flush) is no failure.
    auto done = static_cast<std::size_t>(put);
    Cause cause = Cause::kNone;
    std::size_t part = 0;
    std::size_t skipped = 0;  // bytes of the parts before `part`
    while (done < size) {
      while (done - skipped >= parts[part].size()) skipped += parts[part++].size();
      const std::size_t within = done - skipped;
      const ssize_t more = ::write(fd, parts[part].data() + within, parts[part].size() - within);
      if (more == -1 && errno == EINTR) continue;
      if (more <= 0) {
        cause = more == -1 ? cause_of(errno) : Cause::kDiskFull;
        break;
      }
      done += static_cast<std::size_t>(more);
    }
    if (done == size) return {size, Cause::kNone};
    const auto landed = static_cast<off_t>(done);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size >= landed) {
      static_cast<void>(::ftruncate(fd, info.st_size - landed));
    }
    return {0, cause};
  }

  std::int64_t utc_now_ms() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }

  std::int64_t monotonic_ns() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  }

  std::optional<FolderHolder> hold_folder(const std::string& name) override {
    return setctl::hold_folder(native(name));
  }

  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }

  std::string_view platform_name() override { return "posix"; }

 private:
  sigset_t before_hold_{};
  std::string native(const std::string& name) const { return map_drive_path(name, drive_root_); }

  static std::string program_directory() {
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) return {};
    self.resize(static_cast<std::size_t>(length));
    return self.substr(0, self.find_last_of('/'));
  }

  std::string drive_root_;
  bool descriptors_kept_ = false;
  std::int64_t next_child_after_ms_ = 0;
  std::function<void()> next_child_task_;
  WaitAlarm wait_alarm_;
};

}  // namespace

std::unique_ptr<Os> make_system_os() {
  return std::make_unique<PosixOs>();
}

[[noreturn]] void exit_process(int status) {
  std::exit(status);
}

}  // namespace setctl
