#include "check/control_check.h"

#include "control/file_open.h"
#include "control/read_run_settings.h"

namespace setctl {

namespace {

bool holds_no_byte(Os& os, const std::string& name) {
  const OpenResult opened = os.open(name, Access::kRead, Creation::kOpenExisting);
  if (!opened.ok()) return false;
  char byte = 0;
  const IoResult read = os.read(opened.handle, &byte, 1);
  os.close(opened.handle);
  return read.cause == Cause::kNone && read.count == 0;
}

}  // namespace

ControlOutcome check_control_file(Os& os, Probe& probe) {
  const std::string name = kControlFileName;
  if (!os.exists(name)) {
    // The run creates the file empty, and the read of an empty file ends
    // with end of input; every access it tries needs the same right to
    // create, so one question answers for all three.
    const Cause cause = probe.probe_open(name, Access::kReadWrite, Creation::kCreateNew);
    if (cause != Cause::kNone) return {open_failure(cause, name), true};
    return {RunTimeError{error_number::kEndOfInput, Statement::kRead, name}, true};
  }

  const OpenResult opened = os.open(name, Access::kRead, Creation::kOpenExisting);
  if (!opened.ok()) {
    // Neither read-write nor read-only would do for the run either; its last
    // try, write-only, decides. Opened so, the file cannot be read.
    const Cause write_only = probe.probe_open(name, Access::kWrite, Creation::kOpenExisting);
    if (write_only == Cause::kNone) {
      return {RunTimeError{error_number::kReadFailed, Statement::kRead, name}, false};
    }
    return {open_failure(write_only, name), false};
  }
  RunSettings settings;
  if (Failure failure = read_open_control_file(os, opened.handle, settings)) {
    ControlOutcome outcome{*failure, false};
    outcome.empty = failure->number == error_number::kEndOfInput && holds_no_byte(os, name);
    return outcome;
  }
  return {settings, false};
}

}  // namespace setctl
