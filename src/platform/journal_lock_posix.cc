// F_GETLK asks whether a write lock would be granted, and by whom it would be
// refused, without taking one: a reader's test leaves no trace a run could
// meet.
#include <fcntl.h>

#include "journal/journal_lock.h"

namespace setctl {

JournalLock journal_lock_on(FileHandle file) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(static_cast<int>(file), F_GETLK, &whole) != 0) return JournalLock::kUnknown;
  return whole.l_type == F_UNLCK ? JournalLock::kFree : JournalLock::kHeld;
}

}  // namespace setctl
