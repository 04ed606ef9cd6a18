// Finding and starting the command interpreter, kept apart from the
// operating system so that every path through it can be tried as a table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"

namespace setctl {

// What one lookup sees of its environment, read anew for every command.
struct InterpreterEnvironment {
  std::optional<std::string> comspec;
  std::optional<std::string> path;
};

using ExistsCheck = std::function<bool(const std::string& path)>;
// Starts the interpreter found at `path`, naming it `name` in its command line.
using Starter = std::function<ProgramResult(const std::string& path, const std::string& name)>;

// Starts the first interpreter that can be had and waits for it. Gives its
// exit code, or nothing when no interpreter was run.
//
// A COMSPEC that names a missing file, or one we may not run, falls back to
// the search; one that exists but fails to start for another reason does not,
// since the operator asked for that interpreter and no other. In the search a
// missing candidate leads on to the next, and one that exists but cannot be
// started ends it.
std::optional<std::uint32_t> run_interpreter(const InterpreterEnvironment& environment,
                                             const InterpreterSearch& search,
                                             const ExistsCheck& exists, const Starter& start);

// The same, giving all the system told of the interpreter that ran (its
// whole exit code, the signal that ended it), or a result that is not
// `started` when none was run.
ProgramResult start_interpreter(const InterpreterEnvironment& environment,
                                const InterpreterSearch& search, const ExistsCheck& exists,
                                const Starter& start);

// The directories of a PATH value: split at any separator, empty entries
// skipped, double quotes removed.
std::vector<std::string> path_directories(const std::string& path, const std::string& separators);

}  // namespace setctl
