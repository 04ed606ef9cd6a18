/*
 * Translates one errno value into a Cause by a switch, folding several related codes into each
 * category.
 */
#include "platform/posix_cause.h"

#include <cerrno>

namespace setctl {

Cause cause_of(int error) {
  switch (error) {
    case ENOENT:
      return Cause::kNotFound;
    case ENOTDIR:
      return Cause::kPathNotFound;
    // Permission, read-only, directory and busy-file errors all read as kAccessDenied.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return Cause::kAccessDenied;
    case EEXIST:
      return Cause::kExists;
    case EMFILE:
    case ENFILE:
      return Cause::kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
      return Cause::kDiskFull;
    case EFBIG:
      return Cause::kFileTooLarge;
    case ENOMEM:
      return Cause::kNoMemory;
    case ENOEXEC:
      return Cause::kNotProgram;
    // Any unlisted errno, zero included, becomes kOther.
    default:
      return Cause::kOther;
  }
}

}  // namespace setctl
