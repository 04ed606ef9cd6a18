#include "console/operator_pause.h"

#include <string>

namespace setctl {

Failure pause_for_operator(Console& console, ReplyReader& replies,
                           const CommandRunner& run_command) {
  console.end_owed_line();
  console.write_raw(kPausePrompt);
  auto reply = replies.read_reply();
  if (const int* number = std::get_if<int>(&reply)) {
    // The pause has no statement of its own; it reports what it did: a read.
    return RunTimeError{*number, Statement::kRead, "CON"};
  }
  std::string_view command = std::get<std::string>(reply);
  const auto end = command.find_last_not_of(" \t");
  command = end == std::string_view::npos ? std::string_view() : command.substr(0, end + 1);
  if (command.size() >= 2) run_command(command);
  return std::nullopt;
}

void write_stop_message(Console& console) {
  console.end_owed_line();
  console.write_raw(kStopMessage);
}

}  // namespace setctl
