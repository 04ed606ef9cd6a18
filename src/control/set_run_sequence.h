#pragma once

#include "console/console.h"
#include "console/reply_reader.h"
#include "console/run_time_error.h"
#include "control/run_journal.h"
#include "control/run_settings.h"
#include "platform/os.h"

namespace setctl {

// Everything a run does before its stop: read the settings, stage, solve and
// collect each set, add and take the differences, and leave the completion
// flag. Gives the error that ends the run early, if one does. Each step and
// pause is told to `journal`, which changes nothing of what the run does.
Failure run_set_sequence(Os& os, Console& console, ReplyReader& replies, RunJournal& journal);

}  // namespace setctl
