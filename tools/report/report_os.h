// What the report needs from the operating system, behind one seam: its two
// output streams, whether standard output is a terminal, interrupts, and a
// wait for a file to change. One backend per platform, and on POSIX one wait
// per facility, chosen by the build.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "journal/journal_lock.h"
#include "platform/os.h"

namespace setctl::report {

enum class Stream { kOutput, kError };

// Writes the bytes as they are, line ends included (no text-mode
// translation, so both platforms write the same bytes); the cause when the
// stream did not take them all.
Cause write_stream(Stream stream, std::string_view bytes);

// A terminal on POSIX, a console on Windows: where a line can be redrawn.
bool output_is_terminal();
// Its width in columns, where it says.
std::optional<int> terminal_columns();

// The time of day `utc_ms` (milliseconds since 1970 UTC) shows on this
// machine's clock, with its zone: "14:03:07 CET", or "14:03:07 +01:00"
// where the zone has no name of letters (always, on Windows, whose zone
// names are sentences).
std::string local_time_of_day(std::int64_t utc_ms);

// From now on an interrupt (SIGINT, SIGTERM; Ctrl+C or Ctrl+Break on a
// Windows console) only sets a flag, and ends any wait in progress.
void catch_interrupts();
bool interrupted();

// Whether a run holds the journal's lock now, tested without taking it:
// kUnknown where the file is not there or its file system keeps no locks.
using LockState = JournalLock;
LockState journal_lock_state(const std::string& path);

// Which file a path names now, to tell a journal replaced at its path from
// the one read so far.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
std::optional<FileIdentity> file_identity(const std::string& path);

// Whether the path names a folder, which the system, opened as a file, calls
// a read error (POSIX) or a refused access (Windows).
bool is_folder(const std::string& path);

// The journal being followed, held open: read where it is even after it was
// moved away while its run goes on (rotated), and its lock tested on the
// same file rather than on whatever its path names by then.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  virtual FileIdentity identity() const = 0;
  virtual std::optional<std::uint64_t> size() = 0;
  // Up to `count` bytes from `offset`; fewer at the end, nullopt on failure.
  virtual std::optional<std::string> read(std::uint64_t offset, std::size_t count) = 0;
  virtual LockState lock_state() = 0;
  // Whether the file still has a name: moved away, not removed or replaced.
  virtual bool linked() = 0;
};

// nullptr when the file is not there (yet) or cannot be read.
std::unique_ptr<HeldFile> hold_file(const std::string& path);

// Waits for a file to change, without spinning.
class ChangeWait {
 public:
  virtual ~ChangeWait() = default;
  // Returns when the file may have changed (been created, appended to),
  // after `timeout_ms` at the latest, or at an interrupt.
  virtual void wait(int timeout_ms) = 0;
};

// Works whether or not the file exists yet.
std::unique_ptr<ChangeWait> watch_file(const std::string& path);

}  // namespace setctl::report
