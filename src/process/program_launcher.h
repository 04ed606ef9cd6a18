#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"

namespace setctl {

// The status `run_program` gives for a program that was not started.
inline constexpr std::int16_t kLaunchFailure = -1;

// `text` without its trailing blanks (0x20 only; a trailing tab stays).
std::string_view drop_trailing_blanks(std::string_view text);

// The words of an argument string: blanks and tabs separate them, runs of them
// count once, and none at either end makes an empty word.
std::vector<std::string> split_words(std::string_view arguments);

// The low 16 bits of an exit code read as a signed number.
std::int16_t reduce_exit_code(std::uint32_t exit_code);

// Starts `program` with the words of `arguments` and waits for it to end.
// Gives everything the system told of it: whether it started, its whole exit
// code and the signal that ended it.
ProgramResult launch_program(Os& os, std::string_view program, std::string_view arguments);

// The status a launch comes to: kLaunchFailure when the program was not
// started, else its exit code reduced. An exit code whose low 16 bits are all
// set reads as kLaunchFailure too.
std::int16_t program_status(const ProgramResult& result);

// launch_program reduced to its status.
std::int16_t run_program(Os& os, std::string_view program, std::string_view arguments);

}  // namespace setctl
