// Whether a run holds its journal's lock (see kWindowsLockOffsetHigh in
// journal_schema.h for where it lies), asked the same way by every reader:
// setctl-check before a run, setctl-report while one may be going on. One
// implementation per platform, chosen by the build.
#pragma once

#include "platform/os.h"

namespace setctl {

// kUnknown when the system would not say: a file system that keeps no locks,
// or a handle the test cannot be made on. Each reader decides what that means
// for it.
enum class JournalLock { kHeld, kFree, kUnknown };

// Tested on a journal the caller holds open for reading, taking nothing that
// outlasts the call. On POSIX the caller must hold no lock on the file itself:
// the system only reports other processes' locks, and closing any descriptor
// of the file would drop its own.
JournalLock journal_lock_on(FileHandle file);

}  // namespace setctl
