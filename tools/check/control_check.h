// The control file as the run would read it, read without changing it: a
// missing file is not created, and nothing is opened for writing.
#pragma once

#include <variant>

#include "console/run_time_error.h"
#include "control/run_settings.h"
#include "platform/os.h"
#include "platform/probe.h"

namespace setctl {

struct ControlOutcome {
  // The settings, or the run-time error the run would stop with.
  std::variant<RunSettings, RunTimeError> result;
  // The file does not exist: the run would create it empty.
  bool missing = false;
  // The file is there and holds no byte at all: the read's end of input
  // says no more than that.
  bool empty = false;
};

// Where the run would open the file for reading and writing, or create it,
// the outcome of that open is asked of `probe`; only a read-only open is
// really made. The values then come from the run's own reader.
ControlOutcome check_control_file(Os& os, Probe& probe);

}  // namespace setctl
