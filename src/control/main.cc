/*
 * Parses the command line into one request, then either runs the set control, writes a bad-option
 * line to standard error with status 2, or writes help or version text to standard output with
 * status 0.
 */
#include <string>
#include <string_view>
#include <vector>

#include "control/command_line.h"
#include "control/set_control.h"
#include "platform/os.h"

namespace {

int run(setctl::Os& os, int argc, char** argv) {
  // argv[0] is the program's own name and is left out whenever it is present.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string text;
  switch (setctl::program_request(arguments, SETCTL_SLASH_OPTIONS != 0)) {
    case setctl::ProgramRequest::kRun:
      return setctl::run_set_control(os);
    case setctl::ProgramRequest::kBadOption: {
      // Before anything is opened: not even the journal learns of it.
      const std::string line = setctl::bad_option_line(arguments);
      os.write(os.standard(setctl::StdStream::kError), line.data(), line.size());
      return 2;
    }
    case setctl::ProgramRequest::kHelp:
      text = setctl::program_help_text();
      break;
    case setctl::ProgramRequest::kVersion:
      text = std::string("setctl ") + SETCTL_VERSION + "\n";
      break;
  }
  os.write(os.standard(setctl::StdStream::kOutput), text.data(), text.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  {
    const auto os = setctl::make_system_os();
    status = run(*os, argc, argv);
  }
  // The braces end the os object's lifetime before exit_process receives the status.
  setctl::exit_process(status);
}
