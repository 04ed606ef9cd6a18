/*
 * Holds the parts of PosixSweepOs that need no file, lock, child or signal code, and the single
 * instance the program uses. Building that instance reads the umask first and then installs the
 * stop-signal handlers, so both are in place from the first call to system_os. The other methods
 * are thin wrappers over POSIX and the standard clocks.
 */
#include "sweep_os_posix.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/folder_hold.h"

namespace setctl::sweep {

namespace posix {

PosixSweepOs::PosixSweepOs() {
  process_umask();
  catch_signals();
}

std::optional<std::string> PosixSweepOs::environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): one thread
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string PosixSweepOs::own_directory() {
  std::array<char, PATH_MAX> buffer{};
  // readlink does not end the path with a zero byte, so the string is built from the length it
  // returns; when it fails, "." is returned.
  const ssize_t size = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (size <= 0) return ".";
  const std::string path(buffer.data(), static_cast<std::size_t>(size));
  // Everything before the last '/': for /opt/x/bin/setctl-sweep this gives /opt/x/bin.
  return path.substr(0, path.find_last_of('/'));
}

std::string PosixSweepOs::program_path(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

std::string PosixSweepOs::temp_directory() {
  return "/tmp";
}

bool PosixSweepOs::names_fold_case() {
  return false;
}

std::string PosixSweepOs::drive_c() {
  return {};
}

std::optional<std::string> PosixSweepOs::installation_user(const std::string& folder) {
  const std::optional<FolderHolder> holder = folder_holder(folder);
  if (!holder) return std::nullopt;
  return "pid " + std::to_string(holder->pid);
}

std::int64_t PosixSweepOs::monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

unsigned PosixSweepOs::cpu_count() {
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when it cannot tell, and 1 keeps the default job count above
  // zero.
  return count == 0 ? 1 : count;
}

std::int64_t PosixSweepOs::now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string PosixSweepOs::host_name() {
  std::array<char, 256> name{};
  // One byte is held back from gethostname and the array starts zeroed, so the name ends with a
  // zero byte even when it is cut short.
  if (::gethostname(name.data(), name.size() - 1) != 0) return "?";
  return name.data();
}

int PosixSweepOs::process_id() {
  return ::getpid();
}

bool PosixSweepOs::is_terminal(int stream) {
  return ::isatty(stream) == 1;
}

void PosixSweepOs::write(int stream, const std::string& bytes) {
  write_all(stream, bytes.data(), bytes.size());
}

}  // namespace posix

SweepOs& system_os() {
  // A function-local static is built once, on the first call, and every later call shares it.
  static posix::PosixSweepOs os;
  return os;
}

}  // namespace setctl::sweep
