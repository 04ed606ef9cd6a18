#pragma once

#include "platform/os.h"

namespace setctl {

// The whole run, from the control file to the stop or the run-time error
// report. Gives the exit status; the caller ends the process with it.
int run_set_control(Os& os);

}  // namespace setctl
