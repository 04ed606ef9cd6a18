#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string padded(int value) {
  std::string digits = std::to_string(value);
  return std::string(11 - digits.size(), ' ') + digits;
}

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

void redirect(int fd, const std::string& path, int flags) {
  const int opened = ::open(path.c_str(), flags, 0644);
  if (opened == -1) ::_exit(126);
  ::dup2(opened, fd);
  if (opened != fd) ::close(opened);
}

}  // namespace

bool windows_build() {
  return setting("SETCTL_E2E_PLATFORM") == "windows";
}

Drive::Drive() {
  if (windows_build()) {
    // The prefix has one drive C:, so its tests run one after another.
    root_ = setting("WINEPREFIX") + "/drive_c";
    fs::remove_all(root_ + "/ZEMB");
    fs::remove_all(root_ + "/.run");
  } else {
    std::string pattern = (fs::temp_directory_path() / "setctl-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  fs::create_directory(root_ + "/ZEMB");
  for (const char* program : {kSolver, kAdding, kDifferences}) {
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
  if (windows_build()) {
    fs::remove_all(root_ + "/ZEMB", ignored);
    fs::remove_all(root_ + "/.run", ignored);
    return;
  }
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

std::string Drive::visible_path(const std::string& name) const {
  return windows_build() ? "C:\\ZEMB\\" + name : path(name);
}

void Drive::write(const std::string& name, const std::string& content) const {
  std::ofstream(path(name), std::ios::binary | std::ios::trunc) << content;
}

std::optional<std::string> Drive::read(const std::string& name) const {
  if (!fs::exists(path(name))) return std::nullopt;
  return read_file(path(name));
}

void Drive::remove(const std::string& name) const {
  fs::remove(path(name));
}

void Drive::remove_installation() const {
  fs::remove_all(root_ + "/ZEMB");
}

std::string Drive::install_interpreter_stand_in(const std::string& name) const {
  const std::string file = windows_build() ? name + ".exe" : name;
  fs::copy_file(double_path("stand_in_interpreter"), path(file));
  return visible_path(file);
}

void Drive::set_exit_code(const std::string& program, int code) const {
  write(program + ".exit", std::to_string(code));
}

void Drive::set_output(const std::string& program, const std::string& text) const {
  write(program + ".say", text);
}

std::string program_under_test() {
  if (const char* installed = std::getenv("SETCTL_UNDER_TEST"); installed && *installed) {
    return installed;
  }
  return SETCTL_BUILT_PROGRAM;
}

namespace {

RunResult run_process(const Drive& drive, const std::vector<std::string>& argv,
                      const RunOptions& options) {
  const std::string work = drive.root() + "/.run";
  fs::create_directories(work);
  const std::string input = work + "/stdin";
  const std::string out = work + "/stdout";
  const std::string err = work + "/stderr";
  if (options.input_file) std::ofstream(input, std::ios::binary) << *options.input_file;
  fs::remove(out);
  fs::remove(err);

  int closed_pipe[2] = {-1, -1};
  if (options.output == Output::kClosedPipe) {
    if (::pipe(closed_pipe) != 0) throw std::runtime_error("pipe failed");
    ::close(closed_pipe[0]);
  }

  std::vector<std::string> command;
  if (windows_build()) {
    // Inside the prefix its registry decides COMSPEC and PATH; a launcher of
    // ours sets what the test asks for before it starts the program.
    command.push_back("wine");
    if (!options.environment.empty()) {
      command.push_back(double_path("env_launcher"));
      for (const auto& [name, value] : options.environment) {
        command.push_back(name + "=" + value.value_or(""));
      }
      command.push_back("--");
    }
  }
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<char*> arguments;
  for (const std::string& argument : command) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == -1) throw std::runtime_error("fork failed");
  if (child == 0) {
    redirect(0, options.input_file ? input : "/dev/null", O_RDONLY);
    switch (options.output) {
      case Output::kCaptured:
        redirect(1, out, O_WRONLY | O_CREAT | O_TRUNC);
        break;
      case Output::kFullDevice:
        redirect(1, "/dev/full", O_WRONLY);
        break;
      case Output::kClosedPipe:
        ::dup2(closed_pipe[1], 1);
        ::close(closed_pipe[1]);
        break;
    }
    redirect(2, err, O_WRONLY | O_CREAT | O_TRUNC);
    ::setenv("SETCTL_DRIVE_C", drive.root().c_str(), 1);
    ::unsetenv("COMSPEC");
    // Under wine the launcher has carried them into the prefix already.
    for (const auto& [name, value] :
         windows_build() ? decltype(options.environment){} : options.environment) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    ::setenv("WINEDEBUG", "-all", 0);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
  }
  if (closed_pipe[1] != -1) ::close(closed_pipe[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) == -1) {
  }
  RunResult result;
  result.out = read_file(out);
  result.err = read_file(err);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

RunResult run_program(const Drive& drive, const RunOptions& options) {
  return run_process(drive, {options.program.value_or(program_under_test())}, options);
}

RunResult run_interpreter(const Drive& drive, const std::vector<std::string>& arguments,
                          const RunOptions& options) {
  const std::string program = program_under_test();
  std::vector<std::string> argv{program.substr(0, program.find_last_of('/') + 1) + "setctl-cmd"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(drive, argv, options);
}

std::string start_line(int set) {
  return "START CALCUALTING SET " + padded(set) + "   ";
}

std::string end_line(int set) {
  return "END OF CALCUALTING SET " + padded(set) + "    ";
}

}  // namespace e2e
