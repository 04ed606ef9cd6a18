/*
 * Parses setctl-check's command line into one request and builds the help text and the bad-usage
 * line. At most one argument is accepted. check_bad_usage_line reuses parse_check_options on each
 * argument alone to find the word at fault, so both functions agree on what counts as valid.
 */
#include "check/check_options.h"

namespace setctl {

CheckRequest parse_check_options(const std::vector<std::string_view>& arguments,
                                 bool slash_options) {
  // With no arguments the check writes its plain text report.
  if (arguments.empty()) return CheckRequest::kText;
  // Two arguments are bad usage even when each is valid alone, such as "--json --json".
  if (arguments.size() > 1) return CheckRequest::kBadUsage;
  const std::string_view option = arguments.front();
  if (option == "--json") return CheckRequest::kJson;
  // "/?" is help only when slash_options is set; otherwise it falls through to kBadUsage.
  if (option == "--help" || option == "-h" || (slash_options && option == "/?")) {
    return CheckRequest::kHelp;
  }
  if (option == "--version") return CheckRequest::kVersion;
  return CheckRequest::kBadUsage;
}

std::string check_bad_usage_line(const std::vector<std::string_view>& arguments,
                                 bool slash_options) {
  // The usage is taken without its final newline so that the reason can follow on the same line.
  std::string line(kCheckUsage.substr(0, kCheckUsage.size() - 1));
  for (const std::string_view argument : arguments) {
    // Example: for {"--json", "x"}, "--json" parses alone but "x" does not, giving: usage:
    // setctl-check [--json] (unexpected argument "x").
    if (parse_check_options({argument}, slash_options) == CheckRequest::kBadUsage) {
      // A leading '-' or '/' marks an unknown option, so "/?" without slash options is reported as
      // one. An empty argument is an unexpected argument "".
      const bool option = !argument.empty() && (argument.front() == '-' || argument.front() == '/');
      return line + (option ? " (unknown option " : " (unexpected argument \"") +
             std::string(argument) + (option ? ")\n" : "\")\n");
    }
  }
  // This is reached only when every argument is valid by itself but there is more than one, such
  // as {"--json", "--help"}.
  return line + " (one option at most)\n";
}

std::string check_help_text() {
  return std::string(kCheckUsage) +
         "\n"
         "Checks whether a run of setctl would work, before it is started: reads\n"
         "C:\\ZEMB\\CONTROL.TXT as setctl does, and looks at the set files the run\n"
         "would stage, the programs it would start, the command interpreter its\n"
         "copies would use and a completion flag left by an earlier run. It writes,\n"
         "creates and starts nothing. With SETCTL_DRIVE_C set, C:\\ is the folder it\n"
         "names (on POSIX, / when unset).\n"
         "\n"
         "  --json     one JSON object instead of lines of text\n"
         "  --help     this text\n"
         "  --version  the version\n"
         "\n"
         "Exit status: 0 when the run is ready (no finding of severity error),\n"
         "1 when it is not, 2 for bad usage.\n";
}

}  // namespace setctl
