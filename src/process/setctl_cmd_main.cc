// setctl-cmd /c COMMAND: the command interpreter of the POSIX port.
//
// It is started for every staging and collecting copy, so it sets up nothing
// the copy does not use: its one line of report goes out with write(2), and
// no stream or locale is made ready for it.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "control/command_line.h"
#include "process/copy_command.h"

namespace {

// The line and its LF in one write, as far as standard error takes it.
void report(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t put = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Answered as its siblings answer them; to standard output, status 0.
  if (arguments.size() == 1 &&
      (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "--version")) {
    const std::string text = arguments[0] == "--version"
                                 ? "setctl-cmd " + std::string(setctl::package_version()) + "\n"
                                 : setctl::interpreter_help_text();
    static_cast<void>(::write(STDOUT_FILENO, text.data(), text.size()));
    return 0;
  }
  std::string problem;
  const std::string command = setctl::command_from_arguments(arguments, problem);
  if (command.empty()) {
    report(problem);
    return 2;
  }
  if (setctl::is_copy_command(command)) {
    // A write past `ulimit -f` or to a FIFO whose reader has gone is then a
    // failed write, reported and cleaned up, not the end of the process.
    // Only for the copy: a command handed to the shell inherits ignored
    // signals, and its programs expect these at their defaults.
    static_cast<void>(::signal(SIGXFSZ, SIG_IGN));
    static_cast<void>(::signal(SIGPIPE, SIG_IGN));
    const char* root = std::getenv("SETCTL_DRIVE_C");
    const std::string failure = setctl::copy_file_command(command, root ? root : "");
    if (failure.empty()) return 0;
    report(failure);
    return 1;
  }
  // After "--" the command is the command string even when it starts with
  // "-" or "+", which the shell would otherwise take for its own options.
  ::execl("/bin/sh", "sh", "-c", "--", command.c_str(), static_cast<char*>(nullptr));
  report("setctl-cmd: cannot run /bin/sh");
  return 127;
}
