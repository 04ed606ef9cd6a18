// The POSIX answers: access(2) and stat(2) questions on the mapped paths, and
// a look at a program's first bytes, the way execv(2) would judge them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "journal/journal_lock.h"
#include "platform/drive_path.h"
#include "platform/folder_hold.h"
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

// An ELF file's word size and machine, which the kernel must run natively or
// through a compatibility layer; a program for another machine is refused
// with "Exec format error" as if it were no program at all.
struct ElfKind {
  unsigned char word_size = 0;  // EI_CLASS: 1 for 32-bit, 2 for 64-bit
  std::uint16_t machine = 0;    // e_machine
  friend bool operator==(const ElfKind&, const ElfKind&) = default;
};

constexpr std::uint16_t kMachine386 = 3;
constexpr std::uint16_t kMachineX86_64 = 62;
constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint16_t kMachineAarch64 = 183;

std::uint64_t read_word(std::string_view bytes, std::size_t at, std::size_t size, bool little) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[at + (little ? size - 1 - i : i)]);
    value = (value << 8) | byte;
  }
  return value;
}

std::optional<ElfKind> elf_kind(std::string_view head) {
  if (head.size() < 20 || head.compare(0, 4,
                                       "\x7f"
                                       "ELF") != 0)
    return std::nullopt;
  const bool little = head[5] == 1;
  return ElfKind{static_cast<unsigned char>(head[4]),
                 static_cast<std::uint16_t>(read_word(head, 18, 2, little))};
}

// The program a dynamically linked ELF names to load it (PT_INTERP), when
// the header and that name lie within `head`; empty otherwise.
std::string elf_loader(std::string_view head) {
  const auto kind = elf_kind(head);
  if (!kind || (kind->word_size != 1 && kind->word_size != 2)) return {};
  const bool little = head[5] == 1;
  const bool wide = kind->word_size == 2;
  if (head.size() < (wide ? 64U : 52U)) return {};
  const std::uint64_t table = read_word(head, wide ? 32 : 28, wide ? 8 : 4, little);
  const std::uint64_t entry_size = read_word(head, wide ? 54 : 42, 2, little);
  const std::uint64_t entries = read_word(head, wide ? 56 : 44, 2, little);
  constexpr std::uint64_t kInterpreter = 3;  // PT_INTERP
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t at = table + i * entry_size;
    if (entry_size < (wide ? 56U : 32U) || at + entry_size > head.size()) return {};
    if (read_word(head, at, 4, little) != kInterpreter) continue;
    const std::uint64_t offset = read_word(head, at + (wide ? 8 : 4), wide ? 8 : 4, little);
    const std::uint64_t size = read_word(head, at + (wide ? 32 : 16), wide ? 8 : 4, little);
    if (size < 2 || offset + size > head.size()) return {};
    return std::string(head.substr(offset, size - 1));
  }
  return {};
}

// What this very program is: the system runs its kind natively.
std::optional<ElfKind> own_kind() {
  static const std::optional<ElfKind> own = [] {
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd == -1) return std::optional<ElfKind>();
    char head[20];
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    return got == sizeof head ? elf_kind(std::string_view(head, sizeof head))
                              : std::optional<ElfKind>();
  }();
  return own;
}

// Whether the kernel runs 32-bit x86 programs beside 64-bit ones: some have
// that switched off, and nothing but a start tells. The program started is
// the check's own, from memory: 93 bytes that only exit with 0, needing no
// library; no file of the installation is run, and nothing is written.
bool runs_i386_programs() {
  static const bool runs = [] {
    static constexpr unsigned char kExitZero[] = {
        0x7f, 0x45, 0x4c, 0x46, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x54, 0x80, 0x04, 0x08,
        0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x00,
        0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x04, 0x08, 0x00, 0x80, 0x04, 0x08, 0x5d, 0x00,
        0x00, 0x00, 0x5d, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
        0xb8, 0x01, 0x00, 0x00, 0x00, 0x31, 0xdb, 0xcd, 0x80};
    const int fd = ::memfd_create("setctl-check-i386", MFD_CLOEXEC);
    if (fd == -1) return true;  // cannot tell: taken on trust
    const bool written =
        ::write(fd, kExitZero, sizeof kExitZero) == static_cast<ssize_t>(sizeof kExitZero);
    int status = -1;
    if (written) {
      char* const argv[] = {const_cast<char*>("setctl-check-i386"), nullptr};
      char* const envp[] = {nullptr};
      const pid_t child = ::fork();
      if (child == 0) {
        ::fexecve(fd, argv, envp);
        ::_exit(127);
      }
      if (child > 0) {
        while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
        }
      }
    }
    ::close(fd);
    if (!written || status == -1) return true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return runs;
}

// Whether an ELF program of `kind` can be started here at all.
bool runs_here(const ElfKind& kind) {
  const std::optional<ElfKind> own = own_kind();
  if (!own || kind == *own) return true;
  // The 32-bit programs a 64-bit kernel may run beside its own.
  if (*own == ElfKind{2, kMachineX86_64} && kind == ElfKind{1, kMachine386}) {
    return runs_i386_programs();
  }
  return *own == ElfKind{2, kMachineAarch64} && kind == ElfKind{1, kMachineArm};
}

std::string real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string real(resolved);
  std::free(resolved);
  return real;
}

std::string link_target(const std::string& link) {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(length));
  return target;
}

std::string program_of(std::uint32_t pid) {
  const std::string exe = link_target("/proc/" + std::to_string(pid) + "/exe");
  return exe.substr(exe.find_last_of('/') + 1);
}

// The value of `name` in a process's environment, as far as we may read it.
std::optional<std::string> environment_of(std::uint32_t pid, std::string_view name) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(),
                        O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd == -1) return std::nullopt;
  std::string all;
  char buffer[4096];
  ssize_t got;
  // An environment is bounded by the system's argument limit.
  while (all.size() < (std::size_t{4} << 20) &&
         ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got == -1 && errno == EINTR))) {
    if (got > 0) all.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = std::min(all.find('\0', at), all.size());
    const std::string_view entry(all.data() + at, end - at);
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Without the run's own mark: a program of the chain running from the
// folder, or a setctl (of a version that marks nothing) whose C:\ maps its
// C:\ZEMB\ onto it. Only processes we may look at are seen.
std::optional<FolderUser> process_in(const std::string& folder) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return std::nullopt;
  const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
  std::optional<FolderUser> found;
  while (const dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number == 0 || number > 0xFFFFFFFFul) continue;
    const auto pid = static_cast<std::uint32_t>(number);
    if (pid == self) continue;
    const std::string exe = link_target("/proc/" + std::to_string(pid) + "/exe");
    if (exe.empty()) continue;
    const std::string program = exe.substr(exe.find_last_of('/') + 1);
    bool here = exe.compare(0, folder.size() + 1, folder + "/") == 0;
    if (!here && program == "setctl") {
      const std::string root = environment_of(pid, "SETCTL_DRIVE_C").value_or("");
      here = real_path(map_drive_path("C:\\ZEMB\\", root)) == folder;
    }
    if (here) {
      found = FolderUser{pid, program};
      break;
    }
  }
  ::closedir(processes);
  return found;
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

  std::optional<std::string> missing_interpreter(const std::string& name) override {
    std::string path = map_drive_path(name, drive_root_);
    // Followed as the kernel follows "#!" lines, to the one that is missing.
    for (int depth = 0; depth < 4; ++depth) {
      const std::string head = first_bytes(path, 4096);
      if (head.compare(0, 2, "#!") != 0) return std::nullopt;
      const std::string interpreter = script_interpreter(head);
      if (interpreter.empty()) return std::nullopt;
      struct stat info {};
      if (const Cause cause = stat_path(interpreter, info);
          cause == Cause::kNotFound || cause == Cause::kPathNotFound) {
        return interpreter;
      }
      path = interpreter;
    }
    return std::nullopt;
  }

  Cause probe_journal(const std::string& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) return cause_of(errno);
      // Created by the run: its directory must take a new file.
      const std::string directory = directory_of(path);
      if (const Cause cause = stat_path(directory, info); cause != Cause::kNone) {
        return cause == Cause::kNotFound ? Cause::kPathNotFound : cause;
      }
      if (!S_ISDIR(info.st_mode)) return Cause::kPathNotFound;
      return access_cause(directory, W_OK | X_OK);
    }
    if (S_ISDIR(info.st_mode)) return Cause::kAccessDenied;
    if (const Cause cause = access_cause(path, W_OK); cause != Cause::kNone) return cause;
    // Whether a run holds it, through a descriptor opened only to read. Only
    // a lock known to be held stops the run here; where the test cannot be
    // made, the run's own lock has the last word.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd == -1) return Cause::kNone;
    const JournalLock lock = journal_lock_on(fd);
    ::close(fd);
    return lock == JournalLock::kHeld ? Cause::kExists : Cause::kNone;
  }

  std::optional<std::string> native_name(const std::string& name) override {
    return map_drive_path(name, drive_root_);
  }

  std::optional<FolderUser> folder_user(const std::string& name) override {
    const std::string folder = real_path(map_drive_path(name, drive_root_));
    if (folder.empty()) return std::nullopt;
    if (const auto holder = folder_holder(folder)) {
      return FolderUser{holder->pid, holder->pid != 0 ? program_of(holder->pid) : std::string()};
    }
    return process_in(folder);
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
    const std::string head = first_bytes(path, 4096);
    if (head.empty() && info.st_size > 0) return Cause::kNone;
    if (const auto kind = elf_kind(head)) {
      if (!runs_here(*kind)) return Cause::kNotProgram;
      // A program linked for libraries this system lacks: execv(2) cannot
      // find its loader and fails as if the program were missing.
      const std::string loader = elf_loader(head);
      if (!loader.empty() && ::access(loader.c_str(), X_OK) != 0) return Cause::kNotProgram;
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
