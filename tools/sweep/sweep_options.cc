/*
 * Turns the words after the program's name into SweepOptions, or into the text of why they cannot
 * be used. The first word picks the command (or help or version); each later word is a case, an
 * option, or, for slurm after --, either an sbatch option or a case. Each option name is checked
 * against the command with takes(), and has_value() decides whether it needs a value. Numbers and
 * durations are read by count() and duration_ms(). Once every word has been read, checks for each
 * command settle what combinations are allowed.
 */
#include "sweep_options.h"

#include <cstddef>

namespace setctl::sweep {

namespace {

// Accepts 1 to 6 digits and no zero, so 1 to 999999: "007" gives 7, "0" fails, and "1234567" fails
// on its length before it could overflow.
std::optional<unsigned> count(const std::string& text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

// "90", "90s", "15m", "2h", "1d": a whole number of seconds, minutes,
// hours or days, up to a year.
std::optional<std::int64_t> duration_ms(const std::string& text) {
  // With no suffix the number is taken as seconds; "15m" drops the 'm' and gives 15 * 60000 =
  // 900000 ms.
  std::string digits = text;
  std::int64_t unit = 1000;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 's':
        digits.pop_back();
        break;
      case 'm':
        unit = std::int64_t{60} * 1000;
        digits.pop_back();
        break;
      case 'h':
        unit = std::int64_t{3600} * 1000;
        digits.pop_back();
        break;
      case 'd':
        unit = std::int64_t{86400} * 1000;
        digits.pop_back();
        break;
      default:
        break;
    }
  }
  // With at most 9 digits even 999999999 days stays inside int64, and the year check below then
  // rejects it.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  const std::int64_t ms = value * unit;
  // Rejects zero ("0s") and anything past 366 days ("367d").
  if (ms <= 0 || ms > std::int64_t{366} * 86400 * 1000) return std::nullopt;
  return ms;
}

std::optional<SweepCommand> command_named(const std::string& word) {
  if (word == "case") return SweepCommand::kCase;
  if (word == "local") return SweepCommand::kLocal;
  if (word == "slurm") return SweepCommand::kSlurm;
  if (word == "report") return SweepCommand::kReport;
  if (word == "forget") return SweepCommand::kForget;
  return std::nullopt;
}

// Which options each command takes.
bool takes(SweepCommand command, const std::string& name) {
  // The options shared by the three commands that run cases.
  const bool run_option = name == "--template" || name == "--out" || name == "--force" ||
                          name == "--rerun-failed" || name == "--timeout" || name == "--retries";
  switch (command) {
    case SweepCommand::kCase:
      return run_option || name == "--in-study" || name == "--in-place";
    case SweepCommand::kLocal:
      return run_option || name == "--jobs" || name == "--in-place";
    case SweepCommand::kSlurm:
      return run_option || name == "--max-running" || name == "--no-wait" ||
             name == "--cases-per-task";
    case SweepCommand::kReport:
      return name == "--html" || name == "--all" || name == "--tsv";
    case SweepCommand::kForget:
      return name == "--with-results";
    // Any other command takes no option at all.
    default:
      return false;
  }
}

// Only used on names that takes() has already accepted; every name not listed here needs a value,
// given after '=' or as the next word.
bool has_value(const std::string& name) {
  return name != "--force" && name != "--no-wait" && name != "--rerun-failed" && name != "--all" &&
         name != "--tsv" && name != "--with-results" && name != "--in-study" &&
         name != "--in-place";
}

}  // namespace

ParsedSweepOptions parse_sweep_options(const std::vector<std::string>& arguments) {
  // An empty argument list fails; -h as the first word returns options with no command set here.
  if (arguments.empty()) return {std::nullopt, "no command given"};
  SweepOptions options;
  const std::string& first = arguments[0];
  if (first == "-h" || first == "--help") return {options, {}};
  if (first == "--version") {
    options.command = SweepCommand::kVersion;
    return {options, {}};
  }
  const std::optional<SweepCommand> command = command_named(first);
  if (!command) return {std::nullopt, "unknown command " + first};
  options.command = *command;

  bool options_end = false;
  bool cases_before_end = false;
  bool cases_after_end = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_end) {
      // What follows -- goes to sbatch. Cases given before -- end nothing
      // there; without them, the cases are the words after sbatch's own
      // options, which are then to be written --name=value.
      if (!cases_before_end && !cases_after_end && !argument.empty() && argument[0] != '-') {
        // "-p debug case": whether "debug" is the option's value or a case
        // cannot be told here.
        const std::string& before = arguments[i - 1];
        // A short option just before the first bare word cannot be told apart from its value: "-p
        // debug case" fails, while "--partition=debug case" sends "case" and every later word,
        // even one starting with '-', to the cases.
        if (before.size() == 2 && before[0] == '-' && before != "--") {
          return {std::nullopt,
                  "after -- write sbatch's options as --name=value when the cases "
                  "follow them (" +
                      before + " " + argument + "), or give the cases before --"};
        }
        cases_after_end = true;
      }
      (cases_after_end ? options.cases : options.sbatch_options).push_back(argument);
      continue;
    }
    // A help word anywhere before -- wins over everything else on the line.
    if (argument == "-h" || argument == "--help") {
      options.command = SweepCommand::kHelp;
      return {options, {}};
    }
    // An empty word or a lone "-" counts as a case too.
    if (argument.empty() || argument[0] != '-' || argument == "-") {
      options.cases.push_back(argument);
      continue;
    }
    // For forget, every word after -- is a case name as it stands, with no further option parsing.
    if (argument == "--" && options.command == SweepCommand::kForget) {
      // A case's name may begin with '-'.
      options.cases.insert(options.cases.end(),
                           arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
      break;
    }
    if (argument == "--") {
      if (options.command != SweepCommand::kSlurm) {
        return {std::nullopt, "-- passes options to sbatch and only slurm takes it"};
      }
      options_end = true;
      // If cases came before --, every word after it goes to sbatch; otherwise the first bare word
      // starts the cases.
      cases_before_end = !options.cases.empty();
      continue;
    }
    // "--jobs=4" splits into the name "--jobs" and the value "4"; "--jobs 4" takes the next word
    // as the value, even one that starts with '-'.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    if (!takes(options.command, name)) {
      return {std::nullopt, "unknown option " + argument + " for " + first};
    }
    std::string value;
    if (has_value(name)) {
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        return {std::nullopt, name + " needs a value"};
      }
      // "--out=" or an empty next word is refused, so no option keeps an empty value.
      if (value.empty()) return {std::nullopt, name + " needs a value"};
    } else if (equals != std::string::npos) {
      return {std::nullopt, name + " takes no value"};
    }
    if (name == "--template") {
      options.template_dir = value;
    } else if (name == "--out") {
      options.out_dir = value;
    } else if (name == "--force") {
      options.force = true;
    } else if (name == "--no-wait") {
      options.no_wait = true;
    } else if (name == "--rerun-failed") {
      options.rerun_failed = true;
    } else if (name == "--all") {
      options.all = true;
    } else if (name == "--tsv") {
      options.tsv = true;
    } else if (name == "--with-results") {
      options.with_results = true;
    } else if (name == "--in-study") {
      options.in_study = true;
    } else if (name == "--in-place") {
      options.in_place = true;
    } else if (name == "--timeout") {
      const std::optional<std::int64_t> limit = duration_ms(value);
      if (!limit) {
        return {std::nullopt,
                "--timeout takes a duration such as 90, 90s, 15m, 2h or 1d, not " + value};
      }
      options.timeout_ms = *limit;
    } else if (name == "--retries") {
      // Only 0 to 2 digits get through here, so the value is "0" to "99" by the time stoi reads
      // it.
      if (value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos) {
        return {std::nullopt, "--retries takes a number from 0 to 99, not " + value};
      }
      options.retries = static_cast<unsigned>(std::stoi(value));
    } else if (name == "--html") {
      options.html = value;
    } else {
      // Only --jobs, --max-running and --cases-per-task reach this branch; every other valued name
      // is handled above.
      const std::optional<unsigned> number = count(value);
      if (!number) return {std::nullopt, name + " takes a number from 1 to 999999, not " + value};
      (name == "--jobs"          ? options.jobs
       : name == "--max-running" ? options.max_running
                                 : options.cases_per_task) = *number;
    }
  }

  // report takes exactly one word, the out folder, which moves from cases into out_dir.
  if (options.command == SweepCommand::kReport) {
    if (options.cases.size() != 1) return {std::nullopt, "report takes one out folder"};
    options.out_dir = options.cases[0];
    options.cases.clear();
    return {options, {}};
  }
  // forget needs the out folder followed by at least one case name.
  if (options.command == SweepCommand::kForget) {
    if (options.cases.size() < 2)
      return {std::nullopt, "forget takes the out folder and a case's name"};
    options.out_dir = options.cases[0];
    options.cases.erase(options.cases.begin());
    return {options, {}};
  }
  // From here on the command is case, local or slurm.
  if (options.in_place && !options.template_dir.empty()) {
    return {std::nullopt,
            "--in-place runs the cases in C:\\ZEMB\\ itself, not in drives laid out from "
            "a template: not both"};
  }
  if (options.in_place && options.jobs > 1) {
    return {std::nullopt, "--in-place runs one case at a time in C:\\ZEMB\\: not with --jobs"};
  }
  // slurm never accepts --in-place, so its message asks for --template alone.
  if (options.template_dir.empty() && !options.in_place) {
    return {std::nullopt, first + " needs --template" +
                              (options.command == SweepCommand::kSlurm ? "" : " or --in-place")};
  }
  if (options.out_dir.empty()) return {std::nullopt, first + " needs --out"};
  if (options.cases.empty()) return {std::nullopt, "no case given"};
  if (options.force && options.rerun_failed) {
    return {std::nullopt,
            "--force runs every case again, --rerun-failed the failed ones: not both"};
  }
  // case runs one case: more than one word for it is refused.
  if (options.command == SweepCommand::kCase && options.cases.size() > 1) {
    return {std::nullopt, "case runs one case; local and slurm run many"};
  }
  return {options, {}};
}

}  // namespace setctl::sweep
