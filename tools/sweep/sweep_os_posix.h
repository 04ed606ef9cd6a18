// setctl-sweep's seam on POSIX, in parts: files and folders
// (sweep_os_posix_files.cc), locks (sweep_os_posix_locks.cc), child
// programs (sweep_os_posix_processes.cc) and the signals that stop a study
// (sweep_os_posix_signals.cc); the rest, and the one instance, in
// sweep_os_posix.cc. Only those files include this header.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sweep_os.h"

namespace setctl::sweep::posix {

// What the parts share.

std::string failure(const std::string& what, const std::string& path, int error);
// Opens a file that must be a regular one. Non-blocking, so that a FIFO
// planted in its place is refused at once instead of waiting for a writer
// that never comes; the flag is taken off again for the file's own reads
// and writes.
// A file read is followed through symbolic links, as the drive's files are
// listed; one written or locked is never a link's target.
int open_regular(const std::string& path, int flags, mode_t mode, int& error);
// Says why open_regular refused a file.
std::string open_failure(const std::string& what, const std::string& path, int error);
bool write_all(int fd, const char* data, std::size_t size);
// The umask this process started with, read once.
mode_t process_umask();

// From now on a stop signal is counted and a child's end noted, each
// waking a wait in progress.
void catch_signals();
// Whether a signal or a child's end wakes a wait: not when the pipe they
// write to could not be made.
bool can_wake();
// Returns after `timeout_ms` (-1: no limit), or sooner when a signal or a
// child's end came, whether before the call or during it.
void wait_for_wake(int timeout_ms);

// The stop signals held back while a child is started, so that one that
// comes then is handled once the child is known and can be passed on.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
  ~StopSignalsHeld();
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_{};
};

class PosixSweepOs final : public SweepOs {
 public:
  PosixSweepOs();

  // Files and folders.
  bool is_directory(const std::string& path) override;
  bool is_file(const std::string& path) override;
  std::string make_directories(const std::string& path) override;
  std::string make_directory(const std::string& path) override;
  std::string share_as_made(const std::string& path) override;
  std::string make_unique_directory(const std::string& parent, const std::string& prefix,
                                    std::string& made) override;
  std::string list_files(const std::string& root, std::vector<TreeFile>& files) override;
  std::string copy_file(const std::string& from, const std::string& to, bool executable) override;
  std::string write_file(const std::string& path, const std::string& bytes) override;
  std::optional<std::string> read_file(const std::string& path) override;
  std::string rename(const std::string& from, const std::string& to) override;
  std::string exchange(const std::string& from, const std::string& to, bool& unsupported) override;
  std::optional<std::string> identity(const std::string& path) override;
  std::string remove_tree(const std::string& path) override;
  std::vector<std::string> names_in(const std::string& path) override;
  std::optional<std::string> real_path(const std::string& path) override;
  std::optional<std::int64_t> modified_s(const std::string& path) override;

  // Locks.
  int lock(const std::string& path, const std::string& holder, std::string& held_by,
           std::string& problem) override;
  void unlock(int handle) override;
  std::optional<std::string> lock_holder(const std::string& path) override;

  // Child programs.
  int start(const Command& command, std::string& problem) override;
  std::pair<int, Finished> wait(int child, bool tick) override;
  void stop(int child) override;
  void kill_group(int child) override;
  void adopt_orphans() override;
  void end_strays(const std::vector<int>& keep) override;

  // Stop signals.
  int stop_signal() override;
  int stop_count() override;
  void sleep_ms(int ms) override;

  // The rest.
  std::optional<std::string> environment(const std::string& name) override;
  std::string own_directory() override;
  std::string program_path(const std::string& folder, const std::string& name) override;
  std::string temp_directory() override;
  bool names_fold_case() override;
  std::string drive_c() override;
  std::optional<std::string> installation_user(const std::string& folder) override;
  std::int64_t monotonic_ms() override;
  unsigned cpu_count() override;
  std::int64_t now_s() override;
  std::string host_name() override;
  int process_id() override;
  bool is_terminal(int stream) override;
  void write(int stream, const std::string& bytes) override;

 private:
  int stops_told_ = 0;
  bool adopting_ = false;
  std::vector<int> inherited_;
};

}  // namespace setctl::sweep::posix
