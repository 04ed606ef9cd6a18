// What the report needs from the operating system, behind one seam: whether
// standard output is a terminal, interrupts, and a wait for a file to change.
// One backend per platform, and one wait per facility, chosen by the build.
#pragma once

#include <memory>
#include <string>

namespace setctl::report {

bool output_is_terminal();

// From now on an interrupt (SIGINT, SIGTERM) only sets a flag, and ends any
// wait in progress.
void catch_interrupts();
bool interrupted();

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
