// The one seam between the program's logic and the operating system. Everything
// above it is plain C++ that reaches files, standard streams and child programs
// only through `Os`, so tests can substitute a fake that refuses, fills up or
// breaks at will. One implementation per platform is chosen by the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_hold.h"

namespace setctl {

// Portable cause of a failed operation, mapped once per backend from errno or
// GetLastError(), so the logic reports the same numbers on every platform.
enum class Cause {
  kNone,
  kNotFound,      // the file itself is missing
  kPathNotFound,  // a directory or drive on the way is missing
  kAccessDenied,  // permission, sharing or lock violation, write protection, a directory
  kExists,        // an exclusive create met an existing file
  kTooManyFiles,
  kDiskFull,
  kFileTooLarge,  // past the size limit of the process or the file system
  kNoMemory,
  kNotProgram,  // exists but cannot be run as a program
  kIsFolder,    // a folder where a file was to be opened (the journal)
  kOther,
};

enum class Access { kReadWrite, kRead, kWrite };
enum class Creation { kOpenExisting, kCreateNew };
enum class StdStream { kInput, kOutput, kError };

// A file descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

struct OpenResult {
  FileHandle handle = -1;
  Cause cause = Cause::kNone;
  bool ok() const { return cause == Cause::kNone; }
};

// `count` bytes were transferred; `cause` tells why it stopped short, if it did.
// A read of zero bytes with no cause is the end of the input.
struct IoResult {
  std::size_t count = 0;
  Cause cause = Cause::kNone;
};

// How the platform looks for its command interpreter when COMSPEC names none
// that can be had.
struct InterpreterSearch {
  std::string fallback_name;
  // Looked in before PATH, in order.
  std::vector<std::string> first_directories;
  // Characters that separate PATH entries.
  std::string path_separators;
  // Put between a directory and the name unless the entry ends in '/' or '\'.
  char directory_separator = '/';
  // Tried in order after a COMSPEC whose last component has no dot.
  std::vector<std::string> comspec_extensions;
  // Whether a found fallback appears in its own command line by its bare
  // name rather than by the path it was found under.
  bool bare_fallback_name = false;
};

struct ProgramResult {
  bool started = false;
  Cause cause = Cause::kNone;  // why it was not started
  std::uint32_t exit_code = 0;
  // The signal that ended the child (POSIX), 0 when it ended by itself.
  int signal = 0;
};

class Os {
 public:
  virtual ~Os() = default;

  // Names below are the program's own (`C:\ZEMB\...`); a backend without drive
  // letters maps them, and so does Windows when a folder stands for drive C:
  // (SETCTL_DRIVE_C). A name in the platform's own form passes unchanged.
  virtual bool exists(const std::string& name) = 0;
  virtual OpenResult open(const std::string& name, Access access, Creation creation) = 0;
  // Reads at most `size` bytes in one call of the system.
  virtual IoResult read(FileHandle file, char* buffer, std::size_t size) = 0;
  // Writes all `size` bytes unless the system refuses part of them.
  virtual IoResult write(FileHandle file, const char* data, std::size_t size) = 0;
  // Releases the file; it is released even when the close fails. A file
  // system that writes late (over a network, under a quota) reports a failed
  // write here.
  virtual Cause close(FileHandle file) = 0;

  virtual FileHandle standard(StdStream stream) = 0;
  // True for a terminal or the null device, and for a standard input that is
  // not usable at all: both are read as a console.
  virtual bool is_console_input() = 0;

  // Starts `program` with `arguments` (the words after the program itself),
  // sharing the standard streams, environment and current directory, and waits
  // for it without a time limit. The child sees itself called `command_name`,
  // the first word of its command line.
  virtual ProgramResult run(const std::string& program, const std::string& command_name,
                            const std::vector<std::string>& arguments) = 0;

  // For the next child `run` starts only: once it has run `after_ms` without
  // ending, `task` is called, once, while the child goes on. The journal
  // writes what it holds then, so that no record waits for a long child.
  // The time may be counted from an earlier child's start (POSIX): the task
  // then comes sooner, never later.
  virtual void while_next_child_runs(std::int64_t after_ms, std::function<void()> task) = 0;

  // What to do before the process ends by a termination signal (SIGINT,
  // SIGTERM, SIGHUP): called once, possibly from a signal handler, so it
  // may only write; told the signal the process ends by and when (on the
  // monotonic clock) the first signal came. A signal that comes while a
  // child runs is passed on to it (SIGINT, which a terminal sends the whole
  // group, excepted) and the process ends by it once the child has ended; a
  // second signal ends it at once. Windows keeps its own console interrupt:
  // the task is not called.
  using TerminationTask = void (*)(void* context, int signal, std::int64_t came_ns);
  virtual void before_termination(TerminationTask task, void* context) = 0;
  // While held, a termination signal waits (it is handled at the release):
  // for the few instructions in which the task could not tell what it must
  // write.
  virtual void hold_termination(bool hold) = 0;

  virtual InterpreterSearch interpreter_search() = 0;

  // The command interpreter is named in the platform's own form (COMSPEC,
  // PATH), never as the program's own names are: a backend that maps drive
  // names leaves its name alone, and maps those in the words it hands over
  // instead, which the interpreter could not map itself.
  virtual bool interpreter_exists(const std::string& path) { return exists(path); }
  virtual ProgramResult run_interpreter(const std::string& path, const std::string& command_name,
                                        const std::vector<std::string>& arguments) {
    return run(path, command_name, arguments);
  }

  virtual std::optional<std::string> environment(const std::string& name) = 0;

  // The run journal, named in the platform's own form (never mapped): opened
  // for appending, created when missing, never truncated, and never handed to
  // a child.
  virtual OpenResult open_journal(const std::string& path) = 0;
  // Appends `size` bytes with one write of the system. A write that fails or
  // falls short is cut back off the file, so what a reader finds there is
  // only ever whole: the count is then 0.
  virtual IoResult append_whole(FileHandle file, const char* data, std::size_t size) = 0;
  // The same for the `count` parts joined, still with one write of the
  // system; safe in a signal handler, where nothing can be joined first.
  virtual IoResult append_whole_parts(FileHandle file, const std::string_view* parts,
                                      std::size_t count) = 0;
  // Takes an exclusive lock on the journal for as long as it stays open, of a
  // kind a reader can test without taking it, trying for about `wait_ms`.
  // kNone: held. kExists: another process holds it. Any other cause: the
  // file system keeps no locks, and the run goes on without one.
  virtual Cause lock_journal(FileHandle file, std::int64_t wait_ms) = 0;

  // Marks the folder `name` as in use by this run until the process ends
  // (see platform/folder_hold.h); gives another process that holds it now.
  virtual std::optional<FolderHolder> hold_folder(const std::string& name) = 0;

  // Milliseconds since 1970-01-01T00:00:00Z.
  virtual std::int64_t utc_now_ms() = 0;
  // Nanoseconds from an arbitrary start, never going back: for durations.
  virtual std::int64_t monotonic_ns() = 0;
  virtual std::uint32_t process_id() = 0;
  // "posix" or "windows".
  virtual std::string_view platform_name() = 0;
};

// The operating system this build runs on.
std::unique_ptr<Os> make_system_os();

// Ends the process at once with `status`; no further output is written.
[[noreturn]] void exit_process(int status);

}  // namespace setctl
