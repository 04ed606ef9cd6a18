// setctl takes no arguments. A single request for help or the version is
// answered, since a new user tries it first and it must not start a run that
// overwrites every set's result; any other word that looks like an option is
// refused for the same reason (`setctl --dry-run` would otherwise run for
// hours). Plain words are ignored as they always were.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace setctl {

enum class ProgramRequest { kRun, kHelp, kVersion, kBadOption };

// `slash_options`: the platform also takes "/?" for help.
ProgramRequest program_request(const std::vector<std::string_view>& arguments, bool slash_options);

std::string program_help_text();

// The version every program of the package answers --version with.
std::string_view package_version();

// The one line on standard error for kBadOption, naming the first word that
// was taken for an option.
std::string bad_option_line(const std::vector<std::string_view>& arguments);

}  // namespace setctl
