// setctl-cmd /c COMMAND: the command interpreter of the POSIX port.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "process/copy_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string problem;
  const std::string command = setctl::command_from_arguments(arguments, problem);
  if (command.empty()) {
    std::cerr << problem << '\n';
    return 2;
  }
  if (setctl::is_copy_command(command)) {
    const char* root = std::getenv("SETCTL_DRIVE_C");
    const std::string report = setctl::copy_file_command(command, root ? root : "");
    if (report.empty()) return 0;
    std::cerr << report << '\n';
    return 1;
  }
  ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
  std::cerr << "setctl-cmd: cannot run /bin/sh\n";
  return 127;
}
