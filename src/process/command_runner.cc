#include "process/command_runner.h"

#include <new>
#include <string>

#include "process/interpreter_lookup.h"
#include "process/program_launcher.h"

namespace setctl {

namespace {
// An interpreter that ends with this code cannot be told from one never run.
constexpr std::uint32_t kNotRunCode = 0xFFFFFFFFu;
}  // namespace

bool run_command(Os& os, std::string_view command) {
  const ProgramResult result = run_command_result(os, command);
  return result.started && result.exit_code != kNotRunCode;
}

ProgramResult run_command_result(Os& os, std::string_view command) {
  try {
    const std::string text(drop_trailing_blanks(command));
    // Read anew for every command: nothing here is remembered between calls.
    const InterpreterEnvironment environment{os.environment("COMSPEC"), os.environment("PATH")};
    return start_interpreter(
        environment, os.interpreter_search(),
        [&](const std::string& path) { return os.interpreter_exists(path); },
        [&](const std::string& path, const std::string& name) {
          return os.run_interpreter(path, name, {"/c", text});
        });
  } catch (const std::bad_alloc&) {
    return {false, Cause::kNoMemory, 0};
  }
}

}  // namespace setctl
