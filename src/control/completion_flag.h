#pragma once

#include "console/run_time_error.h"
#include "platform/os.h"

namespace setctl {

inline constexpr const char* kFlagFileName = "C:\\ZEMB\\FLAG1.TXT";

// Creates the flag file holding " OK" CR LF. It must not exist yet: a flag
// left by an earlier run is the consumer's to remove, never ours to overwrite.
Failure create_completion_flag(Os& os);

}  // namespace setctl
