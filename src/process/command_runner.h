#pragma once

#include <string_view>

#include "platform/os.h"

namespace setctl {

// Hands one command line to the command interpreter and waits for it to end.
// True when an interpreter was run, whatever became of the command.
bool run_command(Os& os, std::string_view command);

}  // namespace setctl
