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
  try {
    const std::string text(drop_trailing_blanks(command));
    // Read anew for every command: nothing here is remembered between calls.
    const InterpreterEnvironment environment{os.environment("COMSPEC"), os.environment("PATH")};
    const auto status = run_interpreter(
        environment, os.interpreter_search(),
        [&](const std::string& path) { return os.exists(path); },
        [&](const std::string& path, const std::string& name) {
          return os.run(path, name, {"/c", text});
        });
    return status.has_value() && *status != kNotRunCode;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace setctl
