// The command line: setctl-report [--run K] [--follow] [--html FILE] JOURNAL,
// or --help or --version alone.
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

ParsedOptions parse_options(const std::vector<std::string>& arguments);

inline constexpr const char* kUsage =
    "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"
    "       setctl-report --help | --version\n";

}  // namespace setctl::report
