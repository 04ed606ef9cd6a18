#pragma once

#include <string_view>

#include "platform/os.h"

namespace setctl {

// Hands one command line, less its trailing blanks, to the command
// interpreter as the one argument after "/c", and waits for it to end. True
// when an interpreter was run, whatever became of the command: the callers
// learn of a failed copy only from what the interpreter itself prints.
bool run_command(Os& os, std::string_view command);

// The same, giving what the system told of the interpreter: whether one
// started, its whole exit code and the signal that ended it.
ProgramResult run_command_result(Os& os, std::string_view command);

}  // namespace setctl
