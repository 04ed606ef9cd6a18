// The command line: setctl-report [--run K] [--follow] [--html FILE] JOURNAL,
// or --help (and on Windows /?) or --version.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace setctl::report {

struct Options {
  std::string journal;
  std::optional<std::size_t> run;  // 1-based; the last run when absent
  bool follow = false;
  std::optional<std::string> html;
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;  // why the command line is not usable
};

// `slash_options`: the platform also takes "/?" for help, as Windows
// programs do.
ParsedOptions parse_options(const std::vector<std::string>& arguments, bool slash_options);

inline constexpr const char* kUsage =
    "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"
    "       setctl-report --help | --version\n";

// The usage, what the command does, its options and its exit statuses.
std::string report_help_text();

}  // namespace setctl::report
