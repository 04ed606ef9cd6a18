#include "control/file_open.h"

namespace setctl {

std::variant<FileHandle, RunTimeError> open_with_access_fallback(Os& os, const std::string& name,
                                                                 Creation creation) {
  Cause last = Cause::kOther;
  for (Access access : {Access::kReadWrite, Access::kRead, Access::kWrite}) {
    const OpenResult opened = os.open(name, access, creation);
    if (opened.ok()) return opened.handle;
    last = opened.cause;
  }
  return open_failure(last, name);
}

RunTimeError open_failure(Cause cause, const std::string& name) {
  const int number = open_error_number(cause);
  // Running out of memory is not the file's fault: that report names no statement.
  if (number == error_number::kNoMemory) return RunTimeError{number, Statement::kNone, {}};
  return RunTimeError{number, Statement::kOpen, name};
}

}  // namespace setctl
