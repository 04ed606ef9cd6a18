// The Windows answers: file attributes and the executable's header, asked
// without opening anything for writing or starting anything.
#include <windows.h>

#include <optional>
#include <string>

#include "journal/journal_lock.h"
#include "platform/drive_path.h"
#include "platform/folder_hold.h"
#include "platform/probe.h"

namespace setctl {

namespace {

Cause attribute_cause(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return Cause::kNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return Cause::kPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_NOT_READY:
      return Cause::kAccessDenied;
    default:
      return Cause::kOther;
  }
}

std::string directory_of(const std::string& name) {
  const auto separator = name.find_last_of("\\/");
  if (separator == std::string::npos) return ".";
  // "C:\NAME": the directory is the drive's root, "C:\".
  if (separator == 2 && name.size() > 1 && name[1] == ':') return name.substr(0, 3);
  return name.substr(0, separator);
}

// SETCTL_DRIVE_C, which setctl.exe reads as well; empty when unset.
std::string drive_root() {
  const DWORD needed = GetEnvironmentVariableA("SETCTL_DRIVE_C", nullptr, 0);
  if (needed == 0) return {};
  std::string value(needed, '\0');
  const DWORD length = GetEnvironmentVariableA("SETCTL_DRIVE_C", value.data(), needed);
  if (length >= needed) return {};
  value.resize(length);
  return value;
}

// The program's names are looked at where the run would find them: in the
// folder that stands for drive C: when one does. The interpreter, named in
// the system's own form, is looked at where it is.
class Win32Probe final : public Probe {
 public:
  Win32Probe() : drive_root_(drive_root()) {}

  Cause probe_open(const std::string& program_name, Access access, Creation creation) override {
    const std::string name = native(program_name);
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (creation == Creation::kCreateNew) {
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Cause::kAccessDenied : Cause::kExists;
      }
      const DWORD directory = GetFileAttributesA(directory_of(name).c_str());
      if (directory == INVALID_FILE_ATTRIBUTES || (directory & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Cause::kPathNotFound;
      }
      return Cause::kNone;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) return attribute_cause(GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Cause::kAccessDenied;
    if (access != Access::kRead && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return Cause::kAccessDenied;
    }
    return Cause::kNone;
  }

  Cause probe_program(const std::string& name) override { return probe_interpreter(native(name)); }

  Cause probe_interpreter(const std::string& name) override {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return attribute_cause(GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Cause::kAccessDenied;
    DWORD type = 0;
    if (GetBinaryTypeA(name.c_str(), &type)) return Cause::kNone;
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      return Cause::kAccessDenied;
    }
    return Cause::kNotProgram;
  }

  Cause probe_journal(const std::string& path) override {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      // Created by the run: only a missing folder on the way stops it here.
      return error == ERROR_FILE_NOT_FOUND ? Cause::kNone : attribute_cause(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Cause::kAccessDenied;
    // Opened as the run opens it, but only if it is there.
    const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return attribute_cause(GetLastError());
    // Only a lock known to be free lets the run in: where the test cannot be
    // made, the run's own lock fails as well.
    const JournalLock lock = journal_lock_on(reinterpret_cast<FileHandle>(file));
    CloseHandle(file);
    return lock == JournalLock::kFree ? Cause::kNone : Cause::kExists;
  }

  // Only the run's own mark: what a process has open is not for others to see.
  std::optional<FolderUser> folder_user(const std::string& name) override {
    if (const auto holder = folder_holder(native(name))) {
      return FolderUser{holder->pid, "setctl.exe"};
    }
    return std::nullopt;
  }

  // Only a name that lands elsewhere than it says is worth telling.
  std::optional<std::string> native_name(const std::string& name) override {
    if (drive_root_.empty()) return std::nullopt;
    return native(name);
  }

 private:
  std::string native(const std::string& name) const {
    return map_windows_drive_path(name, drive_root_);
  }

  std::string drive_root_;
};

}  // namespace

std::unique_ptr<Probe> make_system_probe() {
  return std::make_unique<Win32Probe>();
}

}  // namespace setctl
