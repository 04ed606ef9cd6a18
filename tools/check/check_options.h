// The command line of setctl-check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace setctl {

enum class CheckRequest { kText, kJson, kHelp, kVersion, kBadUsage };

// `slash_options`: the platform also takes "/?" for help.
CheckRequest parse_check_options(const std::vector<std::string_view>& arguments,
                                 bool slash_options);

inline constexpr std::string_view kCheckUsage = "usage: setctl-check [--json]\n";

std::string check_help_text();

// The line on standard error for kBadUsage: the usage, and what was wrong
// with the arguments, naming the word at fault.
std::string check_bad_usage_line(const std::vector<std::string_view>& arguments,
                                 bool slash_options);

}  // namespace setctl
