#include "process/command_runner.h"

namespace setctl {

// No interpreter is looked for yet: every command reports "not run", which
// the callers pass over exactly as they pass over a failed copy.
bool run_command(Os& /*os*/, std::string_view /*command*/) {
  return false;
}

}  // namespace setctl
