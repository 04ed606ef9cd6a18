// Windows has no way to ask about a lock without taking it: the run's byte
// is locked for a moment and let go at once. It lies beyond the records, so
// a run appending meanwhile is not held up.
#include <windows.h>

#include "journal/journal_lock.h"
#include "journal/journal_schema.h"

namespace setctl {

JournalLock journal_lock_on(FileHandle file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  OVERLAPPED at{};
  at.Offset = kWindowsLockOffsetLow;
  at.OffsetHigh = kWindowsLockOffsetHigh;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    UnlockFileEx(handle, 0, 1, 0, &at);
    return JournalLock::kFree;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? JournalLock::kHeld : JournalLock::kUnknown;
}

}  // namespace setctl
