// A temporary file that an interrupt must not leave behind. Ctrl+C at a
// terminal reaches every process of its group, so the interpreter is ended
// in the middle of a copy as often as the program that started it.
#pragma once

#include <signal.h>

#include <array>
#include <string>

namespace setctl {

// While it lives, SIGINT, SIGTERM and SIGHUP first remove the file it holds
// and then end the process by their default action, so whoever waits for the
// process still sees the signal. A signal that was ignored when it was made
// stays ignored.
class RemoveOnInterrupt {
 public:
  RemoveOnInterrupt();
  ~RemoveOnInterrupt();
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

  // Creates a file from `pattern` as mkostemp does and holds it, with the
  // signals held off meanwhile so that no handler sees half a name. The
  // descriptor, or -1 with errno set.
  int create(std::string& pattern);
  // Renames the held file to `target` and lets go of it, as one step for the
  // handlers. False with errno set when the rename failed (the file is then
  // still held).
  bool rename_to(const std::string& target);
  // Swaps the held file and `target` (both must exist) in one step: `target`
  // names the held file's bytes, and the held name, still held, what
  // `target` held. False with errno set when the system cannot swap names
  // there (nothing changed then).
  bool exchange_with(const std::string& target);
  // Removes the held file and lets go of it.
  void remove();

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, kSignals.size()> previous_{};
  std::array<bool, kSignals.size()> installed_{};
};

}  // namespace setctl
