#include "control/command_line.h"

namespace setctl {

ProgramRequest program_request(const std::vector<std::string_view>& arguments, bool slash_options) {
  // Anything else, more words included, is ignored as it always was, so
  // callers that pass arguments out of habit still get their run.
  if (arguments.size() != 1) return ProgramRequest::kRun;
  const std::string_view only = arguments.front();
  if (only == "--help" || only == "-h" || (slash_options && only == "/?")) {
    return ProgramRequest::kHelp;
  }
  if (only == "--version") return ProgramRequest::kVersion;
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
         "It takes no arguments. On POSIX, C:\\ is the directory named by\n"
         "SETCTL_DRIVE_C (/ when unset).\n"
         "\n"
         "Run setctl-check first: it tells whether a run will work, and changes nothing.\n"
         "\n"
         "  setctl --help     this text (also -h)\n"
         "  setctl --version  the version\n";
}

}  // namespace setctl
