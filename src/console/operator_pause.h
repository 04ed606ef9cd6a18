#pragma once

#include <functional>
#include <string_view>

#include "console/console.h"
#include "console/reply_reader.h"
#include "console/run_time_error.h"

namespace setctl {

inline constexpr std::string_view kPausePrompt =
    "Pause - Please enter a blank line (to continue) or a DOS command.\r\n";
inline constexpr std::string_view kStopMessage = "Stop - Program terminated.\r\n";

// Runs an operator's command through the command interpreter.
using CommandRunner = std::function<void(std::string_view command)>;

// Holds the run until the operator answers. A reply of two or more characters
// (trailing blanks and tabs aside) is run as a command before the run goes on;
// the prompt is not repeated after it.
Failure pause_for_operator(Console& console, ReplyReader& replies,
                           const CommandRunner& run_command);

// Writes the stop message; the caller then ends the run with status 0.
void write_stop_message(Console& console);

}  // namespace setctl
