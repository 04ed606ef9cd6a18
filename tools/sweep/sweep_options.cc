#include "sweep_options.h"

#include <cstddef>

namespace setctl::sweep {

namespace {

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

std::optional<SweepCommand> command_named(const std::string& word) {
  if (word == "case") return SweepCommand::kCase;
  if (word == "local") return SweepCommand::kLocal;
  if (word == "slurm") return SweepCommand::kSlurm;
  if (word == "report") return SweepCommand::kReport;
  return std::nullopt;
}

// Which options each command takes, beside --template and --out.
bool takes(SweepCommand command, const std::string& name) {
  switch (command) {
    case SweepCommand::kCase:
      return name == "--template" || name == "--out" || name == "--force";
    case SweepCommand::kLocal:
      return name == "--template" || name == "--out" || name == "--force" || name == "--jobs";
    case SweepCommand::kSlurm:
      return name == "--template" || name == "--out" || name == "--force" ||
             name == "--max-running" || name == "--no-wait";
    case SweepCommand::kReport:
      return name == "--html";
    default:
      return false;
  }
}

bool has_value(const std::string& name) {
  return name != "--force" && name != "--no-wait";
}

}  // namespace

ParsedSweepOptions parse_sweep_options(const std::vector<std::string>& arguments) {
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
    if (argument == "-h" || argument == "--help") {
      options.command = SweepCommand::kHelp;
      return {options, {}};
    }
    if (argument.empty() || argument[0] != '-' || argument == "-") {
      options.cases.push_back(argument);
      continue;
    }
    if (argument == "--") {
      if (options.command != SweepCommand::kSlurm) {
        return {std::nullopt, "-- passes options to sbatch and only slurm takes it"};
      }
      options_end = true;
      cases_before_end = !options.cases.empty();
      continue;
    }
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
    } else if (name == "--html") {
      options.html = value;
    } else {
      const std::optional<unsigned> number = count(value);
      if (!number) return {std::nullopt, name + " takes a number from 1 to 999999, not " + value};
      (name == "--jobs" ? options.jobs : options.max_running) = *number;
    }
  }

  if (options.command == SweepCommand::kReport) {
    if (options.cases.size() != 1) return {std::nullopt, "report takes one out folder"};
    options.out_dir = options.cases[0];
    options.cases.clear();
    return {options, {}};
  }
  if (options.template_dir.empty()) return {std::nullopt, first + " needs --template"};
  if (options.out_dir.empty()) return {std::nullopt, first + " needs --out"};
  if (options.cases.empty()) return {std::nullopt, "no case given"};
  if (options.command == SweepCommand::kCase && options.cases.size() > 1) {
    return {std::nullopt, "case runs one case; local and slurm run many"};
  }
  return {options, {}};
}

}  // namespace setctl::sweep
