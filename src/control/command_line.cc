#include "control/command_line.h"

#include <algorithm>
#include <cstdio>

namespace setctl {

namespace {

bool looks_like_option(std::string_view argument) {
  return !argument.empty() && argument.front() == '-';
}

// The word as it was typed, but kept to one line of printable text whatever
// bytes it holds.
std::string shown(std::string_view argument) {
  std::string text;
  for (char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E) {
      text.push_back(c);
    } else {
      char escaped[8];
      static_cast<void>(std::snprintf(escaped, sizeof escaped, "\\x%02X", byte));
      text += escaped;
    }
  }
  return text;
}

}  // namespace

ProgramRequest program_request(const std::vector<std::string_view>& arguments, bool slash_options) {
  if (arguments.size() == 1) {
    const std::string_view only = arguments.front();
    if (only == "--help" || only == "-h" || (slash_options && only == "/?")) {
      return ProgramRequest::kHelp;
    }
    if (only == "--version") return ProgramRequest::kVersion;
  }
  // An option the program does not know, "--help" among other words
  // included, is more likely a mistake than a wish to run for hours.
  if (std::any_of(arguments.begin(), arguments.end(), looks_like_option)) {
    return ProgramRequest::kBadOption;
  }
  // Plain words are ignored as they always were, so callers that pass
  // arguments out of habit still get their run.
  return ProgramRequest::kRun;
}

std::string program_help_text() {
  return "usage: setctl\n"
         "\n"
         "The set control program. It reads the number of sets and the operator-mode\n"
         "switch from C:\\ZEMB\\CONTROL.TXT, and for each set copies FSMk.TXT and Dk.TXT\n"
         "onto the solver's inputs, runs C:\\ZEMB\\MOVRA.EXE and keeps its result as\n"
         "FasmaOutk.txt; then it runs C:\\ZEMB\\plexamund.exe and C:\\ZEMB\\KESTU.exe and\n"
         "creates the completion flag C:\\ZEMB\\FLAG1.TXT, which must not exist yet.\n"
         "It takes no arguments, and refuses an option it does not know (exit status\n"
         "2, nothing done). With SETCTL_DRIVE_C set, C:\\ is the folder it names (on\n"
         "POSIX, / when unset).\n"
         "\n"
         "Run setctl-check first: it tells whether a run will work, and changes nothing.\n"
         "With SETCTL_JOURNAL naming a file, the run appends to it a record of every\n"
         "step with its exit code and time; setctl-report then shows what the run did,\n"
         "or follows it while it runs. setctl-sweep runs many cases, at once or one by\n"
         "one in C:\\ZEMB\\.\n"
         "\n"
         "  setctl --help     this text (also -h)\n"
         "  setctl --version  the version\n";
}

std::string_view package_version() {
  return SETCTL_VERSION;
}

std::string bad_option_line(const std::vector<std::string_view>& arguments) {
  const auto option = std::find_if(arguments.begin(), arguments.end(), looks_like_option);
  std::string line = "usage: setctl [--help | --version]";
  if (option != arguments.end()) line += " (unknown option " + shown(*option) + ")";
  return line + "\n";
}

}  // namespace setctl
