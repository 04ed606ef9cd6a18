// The POSIX answers: access(2) and stat(2) questions on the mapped paths, and
// a look at a program's first bytes, the way execv(2) would judge them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/drive_path.h"
#include "platform/posix_cause.h"
#include "platform/probe.h"

namespace setctl {

namespace {

// The mode bits of `path`, or the cause that keeps us from them.
Cause stat_path(const std::string& path, struct stat& info) {
  if (::stat(path.c_str(), &info) == 0) return Cause::kNone;
  return cause_of(errno);
}

Cause access_cause(const std::string& path, int mode) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return Cause::kNone;
  return cause_of(errno);
}

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The first bytes of a file, as far as it lets itself be read: a program
// that may be run but not read is taken on trust.
std::string first_bytes(const std::string& path, std::size_t count) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd == -1) return {};
  std::string bytes(count, '\0');
  ssize_t got;
  do {
    got = ::read(fd, bytes.data(), count);
  } while (got == -1 && errno == EINTR);
  ::close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// The program named on a "#!" line, which execv(2) must be able to start in
// turn.
std::string script_interpreter(std::string_view head) {
  head.remove_prefix(2);
  const auto start = head.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  head.remove_prefix(start);
  return std::string(head.substr(0, head.find_first_of(" \t\n")));
}

class PosixProbe final : public Probe {
 public:
  PosixProbe() {
    if (const char* root = std::getenv("SETCTL_DRIVE_C")) drive_root_ = root;
  }

  Cause probe_open(const std::string& name, Access access, Creation creation) override {
    const std::string path = map_drive_path(name, drive_root_);
    struct stat info {};
    if (creation == Creation::kCreateNew) {
      // An exclusive create meets whatever has the name, a dangling link too.
      if (::lstat(path.c_str(), &info) == 0) {
        // As the backend's open: a directory can never become the file asked for.
        const bool directory = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        return directory ? Cause::kAccessDenied : Cause::kExists;
      }
      const std::string directory = directory_of(path);
      if (const Cause cause = stat_path(directory, info); cause != Cause::kNone) {
        return cause == Cause::kNotFound ? Cause::kPathNotFound : cause;
      }
      if (!S_ISDIR(info.st_mode)) return Cause::kPathNotFound;
      return access_cause(directory, W_OK | X_OK);
    }
    if (const Cause cause = stat_path(path, info); cause != Cause::kNone) return cause;
    if (S_ISDIR(info.st_mode)) return Cause::kAccessDenied;
    switch (access) {
      case Access::kRead:
        return access_cause(path, R_OK);
      case Access::kWrite:
        return access_cause(path, W_OK);
      case Access::kReadWrite:
        return access_cause(path, R_OK | W_OK);
    }
    return Cause::kOther;
  }

  Cause probe_program(const std::string& name) override {
    return probe_executable(map_drive_path(name, drive_root_), 0);
  }

  std::optional<std::string> native_name(const std::string& name) override {
    return map_drive_path(name, drive_root_);
  }

 private:
  // `depth` counts the "#!" lines followed; the kernel gives up after a few.
  static Cause probe_executable(const std::string& path, int depth) {
    struct stat info {};
    if (const Cause cause = stat_path(path, info); cause != Cause::kNone) return cause;
    if (!S_ISREG(info.st_mode)) return Cause::kAccessDenied;
    if (const Cause cause = access_cause(path, X_OK); cause != Cause::kNone) return cause;
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) == 0 && (volume.f_flag & ST_NOEXEC) != 0) {
      return Cause::kAccessDenied;
    }
    const std::string head = first_bytes(path, 256);
    if (head.empty() && info.st_size > 0) return Cause::kNone;
    if (head.compare(0, 4,
                     "\x7f"
                     "ELF") == 0) {
      return Cause::kNone;
    }
    if (head.compare(0, 2, "#!") == 0 && depth < 4) {
      const std::string interpreter = script_interpreter(head);
      if (interpreter.empty()) return Cause::kNotProgram;
      // A missing interpreter makes execv(2) say the script itself is missing.
      return probe_executable(interpreter, depth + 1);
    }
    return Cause::kNotProgram;
  }

  std::string drive_root_;
};

}  // namespace

std::unique_ptr<Probe> make_system_probe() {
  return std::make_unique<PosixProbe>();
}

}  // namespace setctl
