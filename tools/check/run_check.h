// Will this run work? Everything the run would read, stage, start and
// create, looked at without writing, locking or starting anything.
#pragma once

#include "check/check_report.h"
#include "platform/os.h"
#include "platform/probe.h"

namespace setctl {

CheckReport check_run(Os& os, Probe& probe);

}  // namespace setctl
