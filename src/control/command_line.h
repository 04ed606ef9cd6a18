// setctl takes no arguments, and ignores any it is given. The one exception
// is a single request for help or the version, which a new user tries first
// and which must not start a run that overwrites every set's result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace setctl {

enum class ProgramRequest { kRun, kHelp, kVersion };

// `slash_options`: the platform also takes "/?" for help.
ProgramRequest program_request(const std::vector<std::string_view>& arguments, bool slash_options);

std::string program_help_text();

}  // namespace setctl
