#pragma once

#include <string>
#include <variant>

#include "console/run_time_error.h"
#include "platform/os.h"

namespace setctl {

// Opens `name` asking for read and write, then read only, then write only;
// the cause of the last attempt decides the error when all three fail.
// Returns the handle, or the OPEN error that ends the run.
std::variant<FileHandle, RunTimeError> open_with_access_fallback(Os& os, const std::string& name,
                                                                 Creation creation);

// The error an open of `name` ends the run with when its last attempt failed
// with `cause`.
RunTimeError open_failure(Cause cause, const std::string& name);

}  // namespace setctl
