#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty string, so Drive::read checks existence first to
// tell absent from empty.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Right-justifies in 11 columns: 1 becomes ten spaces and "1". An int has at most 11 characters
// with its sign, so the pad count never goes below zero.
std::string padded(int value) {
  std::string digits = std::to_string(value);
  return std::string(11 - digits.size(), ' ') + digits;
}

// An unset variable and an empty one read the same.
std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Where the stand-ins built for the platform under test are.
std::string double_path(const std::string& name) {
  if (windows_build()) return setting("SETCTL_E2E_DOUBLES") + "/" + name + ".exe";
  const std::string built = SETCTL_STAND_IN;
  return built.substr(0, built.rfind('/') + 1) + name;
}

// Used as both the user and the group id.
constexpr uid_t kNobody = 65534;

bool become_nobody() {
  // Supplementary groups and the group go first, because after setuid the process may no longer
  // change them; the first failure stops the chain.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// Runs in the forked child, so a failed open exits with _exit(126) rather than returning or
// flushing the suite's buffers.
void redirect(int fd, const std::string& path, int flags) {
  const int opened = ::open(path.c_str(), flags, 0644);
  if (opened == -1) ::_exit(126);
  ::dup2(opened, fd);
  // When fd was already closed, open returns that very number and there is nothing left to close.
  if (opened != fd) ::close(opened);
}

}  // namespace

bool windows_build() {
  return setting("SETCTL_E2E_PLATFORM") == "windows";
}

Drive::Drive() : Drive(PrivateDrive{}, !windows_build()) {}

Drive::Drive(const PrivateDrive& how) : Drive(how, true) {}

// A shared drive keeps everything but the ZEMB and .run trees, which are cleared so each test
// starts as on a private drive.
Drive::Drive(const PrivateDrive& how, bool own_directory) {
  if (!own_directory) {
    // The prefix has one drive C:, so its tests run one after another.
    root_ = setting("WINEPREFIX") + "/drive_c";
    private_ = false;
    fs::remove_all(root_ + "/ZEMB");
    fs::remove_all(root_ + "/.run");
  } else {
    std::string pattern = (fs::temp_directory_path() / (how.name + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  fs::create_directory(root_ + "/ZEMB");
  for (const char* program : {kSolver, kAdding, kDifferences}) {
    // copy_file with default options throws if the target exists, so this relies on ZEMB having
    // just been made empty.
    fs::copy_file(double_path("stand_in"), path(program));
    fs::permissions(path(program), fs::perms::owner_all, fs::perm_options::add);
  }
  for (int set = 1; set <= 10; ++set) {
    const std::string k = std::to_string(set);
    write("FSM" + k + ".TXT", "fsm" + k);
    write("D" + k + ".TXT", "d" + k);
  }
}

Drive::~Drive() {
  std::error_code ignored;
  if (!private_) {
    fs::remove_all(root_ + "/ZEMB", ignored);
    fs::remove_all(root_ + "/.run", ignored);
    return;
  }
  // Tests may leave the root without owner write, so it is given back before removal; errors are
  // ignored so the destructor never throws.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

std::string Drive::drive_setting() const {
  if (!windows_build()) return root_;
  // An empty result tells run_process not to set SETCTL_DRIVE_C, leaving the prefix's own drive C.
  return private_ ? native_path("") : std::string();
}

std::string Drive::native_path(const std::string& relative) const {
  // Under wine a private root "/tmp/dA" and ".run/journal.jsonl" give
  // "Z:\tmp\dA\.run\journal.jsonl"; a shared drive gives "C:\.run\journal.jsonl".
  if (!windows_build()) return relative.empty() ? root_ : root_ + "/" + relative;
  // Wine's drive Z: is the host's root.
  std::string path = private_ ? "Z:" + root_ : std::string("C:");
  if (!relative.empty()) path += "/" + relative;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string Drive::visible_path(const std::string& name) const {
  return windows_build() ? "C:\\ZEMB\\" + name : path(name);
}

void Drive::write(const std::string& name, const std::string& content) const {
  std::ofstream(path(name), std::ios::binary | std::ios::trunc) << content;
}

std::optional<std::string> Drive::read(const std::string& name) const {
  // std::nullopt means no file, which tests use to tell a flag file never written from an empty
  // one.
  if (!fs::exists(path(name))) return std::nullopt;
  return read_file(path(name));
}

void Drive::remove(const std::string& name) const {
  fs::remove(path(name));
}

void Drive::remove_installation() const {
  fs::remove_all(root_ + "/ZEMB");
}

// Returns the path as the program sees it, ready for COMSPEC; a second call with the same name
// throws, as copy_file will not overwrite.
std::string Drive::install_interpreter_stand_in(const std::string& name) const {
  const std::string file = windows_build() ? name + ".exe" : name;
  fs::copy_file(double_path("stand_in_interpreter"), path(file));
  return visible_path(file);
}

void Drive::install_stand_in(const std::string& name) const {
  fs::copy_file(double_path("stand_in"), path(name));
}

void Drive::set_exit_code(const std::string& program, int code) const {
  write(program + ".exit", std::to_string(code));
}

void Drive::set_output(const std::string& program, const std::string& text) const {
  write(program + ".say", text);
}

bool unprivileged_runs_possible(const Drive& drive) {
  // Without root, run_process ignores the unprivileged option, so the run is always possible.
  if (::geteuid() != 0) return true;
  const std::string program = program_under_test();
  const std::string run_directory = drive.root() + "/.run";
  fs::create_directories(run_directory);
  const pid_t child = ::fork();
  if (child == -1) return false;
  // Checks in a real nobody process that it can execute the program and enter .run, the directory
  // the run changes into.
  if (child == 0) {
    const bool reachable = become_nobody() && ::access(program.c_str(), X_OK) == 0 &&
                           ::access(run_directory.c_str(), X_OK) == 0;
    ::_exit(reachable ? 0 : 1);
  }
  int status = 0;
  // Retries only when interrupted; WIFEXITED then rejects a child that died or never reported.
  while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool eventually(const std::function<bool()>& done) {
  // Checks before sleeping, so a condition already true returns at once; otherwise it polls every
  // 2 ms for up to a minute.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string program_under_test() {
  // An empty setting counts as none.
  if (const char* installed = std::getenv("SETCTL_UNDER_TEST"); installed && *installed != '\0') {
    return installed;
  }
  return SETCTL_BUILT_PROGRAM;
}

namespace {

// Bytes in a pipe that its reader has not taken yet, asked at either end.
int unread(int pipe_end) {
  int count = 0;
  // A failed query reads as 0, which the input feeder takes as drained, so it never stalls on an
  // error.
  return ::ioctl(pipe_end, FIONREAD, &count) == 0 ? count : 0;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put == -1 && errno == EINTR) continue;
    // With SIGPIPE ignored, a gone reader shows here as EPIPE rather than killing the suite.
    if (put <= 0) return;  // the reader is gone; the run shows what it made of that
    done += static_cast<std::size_t>(put);
  }
}

// The environment a program under test starts with: the suite's own, with
// the drive and the test's settings.
std::vector<std::string> child_environment(const Drive& drive, const RunOptions& options) {
  std::vector<std::pair<std::string, std::string>> entries;
  // Entries without '=' are dropped.
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string entry = *at;
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    entries.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  // Removes every entry of that name, then adds the value unless it is nullopt, so a test can
  // unset as well as replace.
  const auto put = [&entries](const std::string& name, const std::optional<std::string>& value) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&name](const auto& entry) { return entry.first == name; }),
                  entries.end());
    if (value) entries.emplace_back(name, *value);
  };
  // Wine hands its programs the host's environment: a host path there
  // would be taken for a folder of drive C:.
  put("SETCTL_DRIVE_C", windows_build() ? std::nullopt : std::optional(drive.root()));
  // Removed so only a COMSPEC the test gives reaches the program.
  put("COMSPEC", std::nullopt);
  // Under wine the launcher has carried them into the prefix already.
  if (!windows_build()) {
    // Applied after the drive, so a test can point SETCTL_DRIVE_C elsewhere or unset it.
    for (const auto& [name, value] : options.environment) put(name, value);
  }
  if (std::none_of(entries.begin(), entries.end(),
                   [](const auto& entry) { return entry.first == "WINEDEBUG"; })) {
    put("WINEDEBUG", "-all");
  }
  std::vector<std::string> joined;
  joined.reserve(entries.size());
  for (const auto& [name, value] : entries) joined.push_back(name + "=" + value);
  return joined;
}

RunResult run_process(const Drive& drive, const std::vector<std::string>& argv,
                      const RunOptions& options) {
  const std::string work = drive.root() + "/.run";
  fs::create_directories(work);
  const std::string input = work + "/stdin";
  // capture_name keeps a background run's captures apart from a foreground run on the same drive.
  const std::string out = work + "/" + options.capture_name + "stdout";
  const std::string err = work + "/" + options.capture_name + "stderr";
  if (options.input_file) std::ofstream(input, std::ios::binary) << *options.input_file;
  // Old captures go, so a run that never opens its output reads as empty.
  fs::remove(out);
  fs::remove(err);

  int closed_pipe[2] = {-1, -1};
  if (options.output == Output::kClosedPipe) {
    if (::pipe(closed_pipe) != 0) throw std::runtime_error("pipe failed");
    ::close(closed_pipe[0]);
  }
  int output_pipe[2] = {-1, -1};
  // Close-on-exec keeps the original ends out of the program; dup2 onto 1 makes a copy without
  // that flag.
  if (options.output == Output::kPipe && ::pipe2(output_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int input_pipe[2] = {-1, -1};
  if (options.input_pipe) {
    // A program that ends before it has read everything must not take the
    // suite with it.
    static_cast<void>(::signal(SIGPIPE, SIG_IGN));
    if (::pipe2(input_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  const bool own_group = options.interrupt && options.interrupt->to_group;

  std::vector<std::string> command;
  if (windows_build()) {
    // Inside the prefix its registry decides COMSPEC and PATH; a launcher of
    // ours sets what the test asks for before it starts the program, the
    // private drive first, so that a test may still take it away.
    command.push_back("wine");
    auto environment = options.environment;
    if (const std::string root = drive.drive_setting(); !root.empty()) {
      environment.insert(environment.begin(), {"SETCTL_DRIVE_C", root});
    }
    if (!environment.empty()) {
      command.push_back(double_path("env_launcher"));
      for (const auto& [name, value] : environment) {
        // A nullopt value reaches the launcher as NAME= with nothing after it.
        command.push_back(name + "=" + value.value_or(""));
      }
      command.push_back("--");
    }
  }
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<char*> arguments;
  arguments.reserve(command.size() + 1);
  for (const std::string& argument : command) {
    // The pointers refer into command, which outlives the exec.
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  // Made here, not in the child: another thread of the suite may hold the
  // allocator's lock at the fork, and a child that allocates would hang on it.
  const std::vector<std::string> settings = child_environment(drive, options);
  std::vector<char*> environment;
  environment.reserve(settings.size() + 1);
  for (const std::string& setting : settings)
    environment.push_back(const_cast<char*>(setting.c_str()));
  environment.push_back(nullptr);
  // Dropping privileges needs root; otherwise the run goes as the suite's user.
  const bool unprivileged = options.unprivileged && ::geteuid() == 0;
  const pid_t child = ::fork();
  if (child == -1) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (own_group) ::setpgid(0, 0);
    // The program starts as a shell would start it, whatever the suite's own
    // signal settings: every signal at its default action, none blocked.
    for (int number = 1; number < NSIG; ++number) static_cast<void>(::signal(number, SIG_DFL));
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Standard input takes the first that applies: closed, pipe, device, given file, else
    // /dev/null.
    if (options.input_closed) {
      ::close(0);
    } else if (options.input_pipe) {
      ::dup2(input_pipe[0], 0);
    } else if (options.input_device) {
      redirect(0, *options.input_device, O_RDONLY);
    } else {
      redirect(0, options.input_file ? input : "/dev/null", O_RDONLY);
    }
    switch (options.output) {
      case Output::kCaptured:
        redirect(1, out, O_WRONLY | O_CREAT | O_TRUNC);
        break;
      case Output::kPipe:
        ::dup2(output_pipe[1], 1);
        break;
      case Output::kFullDevice:
        redirect(1, "/dev/full", O_WRONLY);
        break;
      case Output::kClosedPipe:
        ::dup2(closed_pipe[1], 1);
        ::close(closed_pipe[1]);
        break;
      case Output::kClosed:
        ::close(1);
        break;
    }
    if (options.error_closed) {
      ::close(2);
    } else {
      // Capture files are opened before privileges drop, so they are made as the suite's user.
      redirect(2, err, O_WRONLY | O_CREAT | O_TRUNC);
    }
    // Opened without close-on-exec, as a careless parent would leave them.
    for (int fd : options.inherited_descriptors) redirect(fd, "/dev/null", O_RDONLY);
    // 126 for a failed set-up and 127 for a failed exec follow the shell's convention.
    if (unprivileged && !become_nobody()) ::_exit(126);
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    ::execvpe(arguments[0], arguments.data(), environment.data());
    ::_exit(127);
  }
  // Either side may come first; the group must exist before any signal.
  if (own_group) ::setpgid(child, child);
  // The parent drops its copies so end of file and EPIPE depend on the program alone.
  if (closed_pipe[1] != -1) ::close(closed_pipe[1]);
  if (input_pipe[0] != -1) ::close(input_pipe[0]);
  // What comes through the pipe goes to the file as it comes, so that a test
  // watching the output sees it while the program runs.
  std::thread drain;
  if (output_pipe[0] != -1) {
    ::close(output_pipe[1]);
    drain = std::thread([from = output_pipe[0], out] {
      std::ofstream file(out, std::ios::binary | std::ios::trunc);
      char buffer[4096];
      ssize_t got = 0;
      // Ends only at end of file, once every holder of the write end, descendants included, has
      // closed it.
      while ((got = ::read(from, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        file.write(buffer, got).flush();
      }
      ::close(from);
    });
  }

  int status = 0;
  bool ended = false;
  // Reaps without blocking and remembers it, because a second wait on a reaped child would fail.
  const auto has_ended = [&] {
    if (!ended && ::waitpid(child, &status, WNOHANG) == child) ended = true;
    return ended;
  };
  if (options.input_pipe) {
    const PipeInput& pipe = *options.input_pipe;
    for (std::size_t i = 0; i < pipe.pieces.size(); ++i) {
      // Each piece after the first waits until the program has taken all before it, then the gap,
      // so {"ec", "ho hi\n"} with 100 ms arrives as two reads.
      if (i > 0) {
        eventually([&] { return has_ended() || unread(input_pipe[1]) == 0; });
        std::this_thread::sleep_for(pipe.gap);
      }
      write_all(input_pipe[1], pipe.pieces[i]);
    }
    // Closing gives the program end of file; stays_open keeps it open until the run is reaped.
    if (!pipe.stays_open) {
      ::close(input_pipe[1]);
      input_pipe[1] = -1;
    }
  }
  // A negative pid signals the whole process group.
  const pid_t target = own_group ? -child : child;
  if (options.interrupt) {
    const Interrupt& interrupt = *options.interrupt;
    // The condition sees the stdout capture as it grows; the signal is sent only if the program
    // still runs.
    if (eventually([&] { return has_ended() || interrupt.when(read_file(out)); }) && !ended) {
      ::kill(target, interrupt.signal);
    }
  }
  // A program that may wait for input that never comes, or that outlives
  // its interrupt, is ended rather than left to hang the suite.
  if (input_pipe[1] != -1 || options.interrupt || options.may_hang) {
    // Waits up to one more minute before SIGKILL.
    if (!eventually(has_ended)) ::kill(target, SIGKILL);
  }
  // Blocks until reaped, retrying whenever waitpid fails.
  while (!ended && ::waitpid(child, &status, 0) == -1) {
  }
  if (input_pipe[1] != -1) ::close(input_pipe[1]);
  if (drain.joinable()) drain.join();
  RunResult result;
  result.out = read_file(out);
  result.err = read_file(err);
  // A death by signal becomes 128 plus its number, so SIGKILL (9) gives 137, as a shell reports
  // it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

}  // namespace

RunResult run_program(const Drive& drive, const RunOptions& options) {
  // options.program wins; program_under_test is still evaluated either way.
  std::vector<std::string> argv{options.program.value_or(program_under_test())};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  return run_process(drive, argv, options);
}

namespace {

// An operator's tool: beside the program under test, installed or built.
std::string tool_program(const std::string& name) {
  // "/opt/bin/setctl" and "setctl-check" give "/opt/bin/setctl-check", with ".exe" under wine.
  const std::string program = program_under_test();
  return program.substr(0, program.find_last_of('/') + 1) + name + (windows_build() ? ".exe" : "");
}

}  // namespace

std::string check_program() {
  return tool_program("setctl-check");
}

RunResult run_check(const Drive& drive, const RunOptions& options) {
  RunOptions check = options;
  if (!check.program) check.program = check_program();
  return run_program(drive, check);
}

std::string report_program() {
  return tool_program("setctl-report");
}

RunResult run_report(const Drive& drive, const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  RunOptions report = options;
  if (!report.program) report.program = report_program();
  report.arguments = arguments;
  return run_program(drive, report);
}

RunResult run_interpreter(const Drive& drive, const std::vector<std::string>& arguments,
                          const RunOptions& options) {
  const std::string program = program_under_test();
  // Goes to run_process directly, so options.program and options.arguments are not used.
  std::vector<std::string> argv{program.substr(0, program.find_last_of('/') + 1) + "setctl-cmd"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(drive, argv, options);
}

BackgroundRun::BackgroundRun(const Drive& drive, RunOptions options) {
  // drive is captured by reference, so it must outlive the run; the options are copied into the
  // thread.
  if (options.capture_name.empty()) options.capture_name = "background-";
  thread_ = std::thread([&drive, options, this] { result_ = run_program(drive, options); });
}

BackgroundRun::~BackgroundRun() {
  if (thread_.joinable()) thread_.join();
}

const RunResult& BackgroundRun::finish() {
  // Joins once; later calls return the same result.
  if (thread_.joinable()) thread_.join();
  return result_;
}

std::string journal_file(const Drive& drive) {
  return drive.root() + "/.run/journal.jsonl";
}

std::string journal_setting(const Drive& drive) {
  return windows_build() ? drive.native_path(".run/journal.jsonl") : journal_file(drive);
}

RunOptions with_journal(const Drive& drive) {
  RunOptions options;
  options.environment.push_back({"SETCTL_JOURNAL", journal_setting(drive)});
  return options;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool process_gone(int pid) {
  // No readable stat line counts as gone, as does a zombie or dead state, since a grandchild's
  // zombie is not ours to reap.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto name_end = line.rfind(')');
  // The state follows the last ')' and a space, because the command name may itself hold ')' or
  // spaces.
  const char state =
      name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : '?';
  return state == 'Z' || state == 'X';
}

std::string error_report(const std::string& head, const std::string& reason) {
  // head leaves its parenthesis open and this closes it: ("F6416: OPEN(C:\ZEMB\CONTROL.TXT",
  // reason) gives "\r\nrun-time error F6416: OPEN(C:\ZEMB\CONTROL.TXT)\r\n- " + reason + "\r\n".
  return "\r\nrun-time error " + head + ")\r\n- " + reason + "\r\n";
}

std::string start_line(int set) {
  // Set 1 gives "START CALCUALTING SET ", ten spaces, "1", then three spaces; end_line adds four.
  return "START CALCUALTING SET " + padded(set) + "   ";
}

std::string end_line(int set) {
  return "END OF CALCUALTING SET " + padded(set) + "    ";
}

}  // namespace e2e
