/*
 * Starts a program through Os and reduces what the system told of it to a signed 16-bit status.
 * Trailing blanks are cut from both strings, the arguments are split at blanks and tabs, and a
 * program that does not exist is reported as not found without reaching os.run.
 */
#include "process/program_launcher.h"

#include <new>

namespace setctl {

std::string_view drop_trailing_blanks(std::string_view text) {
  const auto end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::vector<std::string> split_words(std::string_view arguments) {
  constexpr std::string_view kSeparators = " \t";
  std::vector<std::string> words;
  std::size_t at = arguments.find_first_not_of(kSeparators);
  while (at != std::string_view::npos) {
    const std::size_t end = arguments.find_first_of(kSeparators, at);
    words.emplace_back(arguments.substr(at, end - at));
    at = arguments.find_first_not_of(kSeparators, end);
  }
  return words;
}

// 0x0001FFFF keeps 0xFFFF and reads as -1, the same as kLaunchFailure; 258 stays 258.
std::int16_t reduce_exit_code(std::uint32_t exit_code) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(exit_code & 0xFFFFu));
}

ProgramResult launch_program(Os& os, std::string_view program, std::string_view arguments) {
  try {
    const std::string path(drop_trailing_blanks(program));
    const std::vector<std::string> words = split_words(drop_trailing_blanks(arguments));
    // Checked first so a missing program gives kNotFound; the path serves as both the file to run
    // and its name.
    if (!os.exists(path)) return {false, Cause::kNotFound, 0};
    return os.run(path, path, words);
  } catch (const std::bad_alloc&) {
    // Without its working copies nothing was started; saying so keeps the
    // caller from taking it for a program that ended normally.
    return {false, Cause::kNoMemory, 0};
  }
}

std::int16_t program_status(const ProgramResult& result) {
  if (!result.started) return kLaunchFailure;
  return reduce_exit_code(result.exit_code);
}

std::int16_t run_program(Os& os, std::string_view program, std::string_view arguments) {
  return program_status(launch_program(os, program, arguments));
}

}  // namespace setctl
