#pragma once

#include "console/run_time_error.h"
#include "control/run_settings.h"
#include "platform/os.h"

namespace setctl {

inline constexpr const char* kControlFileName = "C:\\ZEMB\\CONTROL.TXT";

// Opens the control file (creating it empty when it is missing), reads its two
// values into `settings`, and closes it, keeping it as it was.
Failure read_run_settings(Os& os, RunSettings& settings);

// Reads the two values from the control file open as `file` and closes it.
// Whoever opened it, the values and the READ errors are the run's own.
Failure read_open_control_file(Os& os, FileHandle file, RunSettings& settings);

}  // namespace setctl
