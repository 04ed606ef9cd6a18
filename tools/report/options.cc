/*
 * Turns the command line into Options, or into the message saying why it cannot be used. Arguments
 * are read left to right. An option asking for help or the version ends the reading at once, with
 * only that flag set. Any error ends it with no Options, and every other argument sets a field or
 * names the journal.
 */
#include "options.h"

namespace setctl::report {

namespace {

// Run numbers as far as any journal could hold: nine digits keep the
// arithmetic far from overflow.
constexpr std::size_t kMostRuns = 999999999;

// Reads a run number of one to nine decimal digits. A sign, a space, zero or a tenth digit yields
// nothing, while leading zeros pass, so "007" gives 7.
std::optional<std::size_t> positive(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace

// Errors and help win by position: "--run x --help" reports the bad run number, while "--help
// --run x" shows the help.
ParsedOptions parse_options(const std::vector<std::string>& arguments, bool slash_options) {
  Options options;
  bool have_journal = false;
  bool options_end = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Not a journal's name: no journal is called that, and Windows programs
    // answer it with their help.
    if (!options_end && slash_options && argument == "/?") {
      options.help = true;
      return {options, {}};
    }
    // A lone "-" and an empty argument are taken as journal names, never as options, and after
    // "--" every argument is one.
    if (options_end || argument == "-" || argument.empty() || argument[0] != '-') {
      if (have_journal) return {std::nullopt, "more than one journal named"};
      options.journal = argument;
      have_journal = true;
      continue;
    }
    if (argument == "--") {
      options_end = true;
      continue;
    }
    if (argument == "-h" || argument == "--help") {
      options.help = true;
      return {options, {}};
    }
    if (argument == "--version") {
      options.version = true;
      return {options, {}};
    }
    if (argument == "--follow") {
      options.follow = true;
      continue;
    }
    // --run K, --run=K, --html FILE, --html=FILE
    const std::size_t equals = argument.find('=');
    // The name is the text before any '=', so "--follow=1" is refused as an unknown option rather
    // than read as --follow.
    const std::string name = argument.substr(0, equals);
    if (name != "--run" && name != "--html") return {std::nullopt, "unknown option " + argument};
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken as the value whatever it looks like: "--html --follow" names
      // the file "--follow".
      value = arguments[++i];
    } else {
      return {std::nullopt, name + " needs a value"};
    }
    if (name == "--run") {
      // A repeated --run or --html replaces the earlier value.
      options.run = positive(value);
      if (!options.run) {
        return {std::nullopt, "--run takes a run number from 1 to " + std::to_string(kMostRuns) +
                                  ", not " + value};
      }
    } else {
      if (value.empty()) return {std::nullopt, "--html needs a file name"};
      options.html = value;
    }
  }
  // Help and version need no journal; everything else does.
  if (!have_journal) return {std::nullopt, "no journal named"};
  return {options, {}};
}

std::string report_help_text() {
  return std::string(kUsage) +
         "\n"
         "Shows what a run of setctl did, from the journal it kept (the file\n"
         "SETCTL_JOURNAL named for the run): a row per set with the solver's exit\n"
         "code and time and whether its copies worked, the adding and differences\n"
         "programs, the time spent waiting at pauses, the run's status, what its\n"
         "run-time error means and what to do about it, and every anomaly, marked\n"
         "with \"!\". A run still going is shown as it stands.\n"
         "\n"
         "  --run K      the K-th run of the journal (from 1) instead of the last\n"
         "  --follow     follow the run as it goes: on a terminal one line that\n"
         "               redraws (the set, a bar, the time so far and left), elsewhere\n"
         "               a line per finished set; then the summary\n"
         "  --html FILE  also write the summary to FILE as one HTML page, with a\n"
         "               timeline of the steps\n"
         "  --help       this text\n"
         "  --version    the version\n"
         "\n"
         "Exit status: 0 when the run ended with status 0 and has no anomaly,\n"
         "1 for any other run, 2 for bad usage or a journal it cannot read.\n";
}

}  // namespace setctl::report
