/*
 * Starts programs as child processes for the report tests and collects what they write. run()
 * forks, points the child's standard input at /dev/null and its output and error at files in a
 * scratch directory, waits, then returns the files' text with the decoded status. Running keeps
 * the child going and gives the test a pipe or a pseudo-terminal to read in steps, with a
 * 30-second limit on read_until and on finish. report_program and setctl_program pick the tools
 * beside SETCTL_UNDER_TEST when it is set and not empty, else the ones built.
 */
#include "report_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace report_test {

namespace fs = std::filesystem;

namespace {

// Gives the exit code, or 128 plus the signal number for a child a signal ended (SIGKILL, 9, gives
// 137). Any other status gives -1.
int decoded(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A wait interrupted by a signal is retried; any other failure gives -1.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return -1;
  }
  return decoded(status);
}

// Runs in the child. execv does no PATH search, so argv[0] must be a path. The pointers stay valid
// because `argv` outlives the call. On a failed exec the child ends with 127 instead of returning
// into the test's code.
[[noreturn]] void exec(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  ::execv(pointers[0], pointers.data());
  ::_exit(127);
}

// Runs in the child before exec; a file that cannot be opened ends the child with 126. The extra
// descriptor is closed unless open returned `fd` itself.
void redirect(int fd, const std::string& path, int flags) {
  const int opened = ::open(path.c_str(), flags, 0644);
  if (opened == -1) ::_exit(126);
  ::dup2(opened, fd);
  if (opened != fd) ::close(opened);
}

}  // namespace

// A report missing beside the installed setctl falls back to the one built.
std::string report_program() {
  if (const char* installed = std::getenv("SETCTL_UNDER_TEST"); installed && *installed != '\0') {
    const fs::path beside = fs::path(installed).parent_path() / "setctl-report";
    if (fs::exists(beside)) return beside.string();
  }
  return SETCTL_REPORT_BUILT;
}

std::string setctl_program() {
  if (const char* installed = std::getenv("SETCTL_UNDER_TEST"); installed && *installed != '\0') {
    return installed;
  }
  return SETCTL_BUILT_PROGRAM;
}

std::string fixture(const std::string& name) {
  return std::string(SETCTL_REPORT_FIXTURES) + "/" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void append_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

// Each line keeps its LF, and a last line without one is kept too. "a\nb" gives "a\n" and "b"; an
// empty text gives no line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(begin, next - begin));
    begin = next;
  }
  return lines;
}

ScratchDirectory::ScratchDirectory() {
  // mkdtemp rewrites the X's in place, hence the mutable copy of the pattern.
  std::string pattern = (fs::temp_directory_path() / "setctl-report-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

Result run(const std::vector<std::string>& argv,
           const std::vector<std::pair<std::string, std::string>>& environment,
           const std::string& directory) {
  // The capture directory and its two files are removed when run returns, after their text has
  // been read.
  const ScratchDirectory capture;
  const std::string out = capture.file("stdout");
  const std::string err = capture.file("stderr");
  const pid_t child = ::fork();
  if (child == -1) throw std::runtime_error("fork failed");
  // With standard input on /dev/null, a program that waits for a reply reads end of input instead
  // of blocking.
  if (child == 0) {
    redirect(0, "/dev/null", O_RDONLY);
    redirect(1, out, O_WRONLY | O_CREAT | O_TRUNC);
    redirect(2, err, O_WRONLY | O_CREAT | O_TRUNC);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
    exec(argv);
  }
  Result result;
  // Reading only after the child has ended gives the whole of both files.
  result.status = wait_for(child);
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

Result run_report(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{report_program()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run(argv);
}

Running::Running(const std::vector<std::string>& argv, Output output,
                 const std::vector<std::pair<std::string, std::string>>& environment) {
  const auto exec_with_environment = [&] {
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    exec(argv);
  };
  // forkpty makes the pseudo-terminal the child's standard input, output and error, 24 rows by 100
  // columns. fd_ keeps the master side, which the test reads.
  if (output == Output::kTerminal) {
    // Raw: the test sees the bytes the program wrote, LF not turned into CR LF.
    termios settings{};
    ::cfmakeraw(&settings);
    winsize size{24, 100, 0, 0};
    int master = -1;
    pid_ = ::forkpty(&master, nullptr, &settings, &size);
    if (pid_ == -1) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) exec_with_environment();
    fd_ = master;
    return;
  }
  int ends[2];
  // O_CLOEXEC keeps both pipe ends out of the program after exec; dup2 makes standard output a
  // copy without that flag, so only it reaches the program. Closing the write end in the parent
  // lets read see end of output once the child is gone. Standard error stays the test's.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == -1) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    redirect(0, "/dev/null", O_RDONLY);
    ::dup2(ends[1], 1);
    exec_with_environment();
  }
  ::close(ends[1]);
  fd_ = ends[0];
}

// After finish() the child is already reaped; otherwise it is killed and reaped here.
Running::~Running() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait_for(pid_);
  }
  ::close(fd_);
}

// Returns true on a timeout or a failed poll, meaning "read again". It returns false only at the
// end of the output or on a failed read.
bool Running::read_some(std::chrono::milliseconds timeout) {
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return true;
  char buffer[4096];
  const ssize_t got = ::read(fd_, buffer, sizeof buffer);
  // The end of the output (a pseudo-terminal says EIO once the program is gone).
  if (got <= 0) return false;
  output_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

bool Running::read_until(const std::function<bool(const std::string&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done(output_)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // When the output ends first, the text read so far decides the result.
    if (!read_some(std::chrono::milliseconds(100))) return done(output_);
  }
  return true;
}

// Reads until the output ends or 30 s pass, then waits for the child with no time limit.
int Running::finish() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && read_some(std::chrono::milliseconds(100))) {
  }
  status_ = wait_for(pid_);
  return *status_;
}

void Running::signal(int number) const {
  ::kill(pid_, number);
}

}  // namespace report_test
