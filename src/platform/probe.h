// Questions about files that a check asks instead of acting: whether an open
// or a start would work, answered without opening anything for writing,
// creating, locking or starting. Kept apart from `Os` so that the program
// that does the work carries none of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/os.h"

namespace setctl {

// Who is at work in a folder, as far as the system says.
struct FolderUser {
  std::uint32_t pid = 0;  // 0: the system does not say
  std::string program;    // its program's file name; empty when not known
};

class Probe {
 public:
  virtual ~Probe() = default;

  // What `Os::open(name, access, creation)` would meet: kNone when the system
  // would allow it. A read-only open may really be made and closed; writing
  // and creating are only asked about. Where permissions are finer than the
  // question can see, the answer errs towards kNone.
  virtual Cause probe_open(const std::string& name, Access access, Creation creation) = 0;

  // Whether `Os::run` could start the program at `name`: kNotFound when it is
  // missing, kAccessDenied when it may not be run (or is a directory),
  // kNotProgram when it is no program the system knows how to start.
  virtual Cause probe_program(const std::string& name) = 0;

  // The same for the command interpreter, which is named in the platform's
  // own form (COMSPEC, PATH) and never mapped.
  virtual Cause probe_interpreter(const std::string& path) { return probe_program(path); }

  // For a program `probe_program` finds missing although its file is there:
  // the interpreter its "#!" line names, which is the file that is missing.
  // Nothing where the system starts no scripts, or the program is not one.
  virtual std::optional<std::string> missing_interpreter(const std::string& /*name*/) {
    return std::nullopt;
  }

  // What a run would meet opening the journal at `path` (the platform's own
  // name) for appending, asked without creating or locking it: kNone when
  // it could, kExists when another process holds its lock now.
  virtual Cause probe_journal(const std::string& path) = 0;

  // A run going on in the folder `name` now, as far as the system lets us
  // see: a setctl holding it (hold_folder), a setctl of any version whose
  // C:\ lies there, or a program started from it. Nothing when none is seen.
  virtual std::optional<FolderUser> folder_user(const std::string& name) = 0;

  // The platform's own path for a program name, on a platform that maps
  // drive names; nothing where the names are the system's own.
  virtual std::optional<std::string> native_name(const std::string& name) = 0;
};

// The questions asked of the operating system this build runs on.
std::unique_ptr<Probe> make_system_probe();

}  // namespace setctl
