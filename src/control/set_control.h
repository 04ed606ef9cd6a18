#pragma once

#include "platform/os.h"

namespace setctl {

// The whole run, from the control file to the stop or the run-time error
// report. Gives the exit status; the caller ends the process with it.
// SETCTL_JOURNAL, when set, names the run journal; when it cannot be opened
// nothing is run and the status is kJournalUnusable.
int run_set_control(Os& os);

inline constexpr int kJournalUnusable = 2;

}  // namespace setctl
