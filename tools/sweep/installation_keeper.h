// A study run in the installation itself, one case at a time, for solvers
// that name C:\ZEMB\ themselves. While a case is in it the study holds the
// installation, and after every case it puts it back as it found it: the
// same names with the same bytes. What that takes lives beside the
// installation, in a folder of its own (its lock, a copy of the
// installation as found and the mark of a case inside), so that after a
// kill at any instant the next study puts it back first.
#pragma once

#include <functional>
#include <string>

#include "sweep_os.h"

namespace setctl::sweep {

inline constexpr const char* kInstallationName = "C:\\ZEMB\\";

struct Installation {
  std::string folder;  // C:\ZEMB\ on this system
  std::string keeper;  // beside it: ZEMB.setctl-sweep
  // What SETCTL_DRIVE_C names, made absolute, for the runs, which start in
  // the installation; empty when it names nothing.
  std::string drive;
  std::string lock() const { return keeper + "/lock"; }
  std::string copy() const { return keeper + "/as-found"; }
  std::string listing() const { return keeper + "/as-found.list"; }
  std::string mark() const { return keeper + "/case-inside"; }
};

// C:\ZEMB\ as the runs of this study see it: through SETCTL_DRIVE_C when
// that names a folder.
Installation installation_of(SweepOs& os);

// Waits until this process holds the installation: no other study has it
// and no setctl runs in it. `tell` gets a line for each reason to wait, as
// the wait for it starts. A handle for `SweepOs::unlock`, or -1: with
// `problem` set when the installation cannot be held, empty when a stop
// signal ended the wait.
int hold_installation(SweepOs& os, const Installation& at, const std::string& holder,
                      const std::function<void(const std::string&)>& tell, std::string& problem);

// Puts back the installation a killed study left with a case inside.
// Empty, or why it could not; `left_by` is what the mark holds (the lock
// text of the study that left it), empty when nothing was left.
std::string put_back_left(SweepOs& os, const Installation& at, std::string& left_by);

// Keeps a copy of the installation as it is now (reused when nothing has
// changed since it was made), then marks the installation as holding the
// case `mark` says: from then on a kill leaves it to be put back.
std::string open_installation(SweepOs& os, const Installation& at, const std::string& mark);

// Puts the installation back as the copy has it: what a case brought or a
// run made goes, what it changed or removed comes back. The mark goes last.
std::string restore_installation(SweepOs& os, const Installation& at);

}  // namespace setctl::sweep
