// The Win32 backend: the calls the program has always made, on byte strings.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal_schema.h"
#include "platform/drive_path.h"
#include "platform/os.h"

namespace setctl {

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which the mingw-w64 headers do not name.
constexpr DWORD kDiskQuotaExceeded = 1295;

Cause cause_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return Cause::kNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return Cause::kPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
      return Cause::kAccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Cause::kExists;
    case ERROR_TOO_MANY_OPEN_FILES:
      return Cause::kTooManyFiles;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
      return Cause::kDiskFull;
    case ERROR_FILE_TOO_LARGE:
      return Cause::kFileTooLarge;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Cause::kNoMemory;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return Cause::kNotProgram;
    default:
      return Cause::kOther;
  }
}

HANDLE as_handle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}
FileHandle as_file(HANDLE handle) {
  return reinterpret_cast<FileHandle>(handle);
}

DWORD desired_access(Access access) {
  switch (access) {
    case Access::kReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
    case Access::kRead:
      return GENERIC_READ;
    case Access::kWrite:
      return GENERIC_WRITE;
  }
  return 0;
}

std::optional<std::string> environment_value(const std::string& name) {
  const DWORD needed = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::string value(needed, '\0');
  const DWORD length = GetEnvironmentVariableA(name.c_str(), value.data(), needed);
  if (length >= needed) return std::nullopt;
  value.resize(length);
  return value;
}

class Win32Os final : public Os {
 public:
  // The version word is read once, at start, as the interpreter fallback
  // has always been chosen by it.
  // So is the folder that stands for drive C:, as on POSIX.
  Win32Os()
      : windows_95_family_((GetVersion() & 0x80000000u) != 0),
        drive_root_(environment_value("SETCTL_DRIVE_C").value_or("")) {
    LARGE_INTEGER frequency{};
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
      frequency_ = frequency.QuadPart;
    }
  }

  bool exists(const std::string& name) override {
    return GetFileAttributesA(native(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  OpenResult open(const std::string& name, Access access, Creation creation) override {
    const HANDLE handle = CreateFileA(native(name).c_str(), desired_access(access),
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      creation == Creation::kCreateNew ? CREATE_NEW : OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {-1, cause_of(GetLastError())};
    return {as_file(handle), Cause::kNone};
  }

  IoResult read(FileHandle file, char* buffer, std::size_t size) override {
    DWORD got = 0;
    if (!ReadFile(as_handle(file), buffer, static_cast<DWORD>(size), &got, nullptr)) {
      const DWORD error = GetLastError();
      // A pipe whose writer has gone is at its end, not broken.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {0, Cause::kNone};
      return {0, cause_of(error)};
    }
    return {got, Cause::kNone};
  }

  IoResult write(FileHandle file, const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      DWORD put = 0;
      if (!WriteFile(as_handle(file), data + done, static_cast<DWORD>(size - done), &put,
                     nullptr)) {
        return {done, cause_of(GetLastError())};
      }
      if (put == 0) return {done, Cause::kDiskFull};
      done += put;
    }
    return {done, Cause::kNone};
  }

  Cause close(FileHandle file) override {
    journal_names_.erase(file);
    if (CloseHandle(as_handle(file))) return Cause::kNone;
    return cause_of(GetLastError());
  }

  FileHandle standard(StdStream stream) override {
    switch (stream) {
      case StdStream::kInput:
        return as_file(GetStdHandle(STD_INPUT_HANDLE));
      case StdStream::kOutput:
        return as_file(GetStdHandle(STD_OUTPUT_HANDLE));
      case StdStream::kError:
        return as_file(GetStdHandle(STD_ERROR_HANDLE));
    }
    return -1;
  }

  bool is_console_input() override {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return true;
    const DWORD type = GetFileType(input);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_UNKNOWN;
  }

  // The program's own name in its command line is mapped as the program is,
  // as POSIX hands a child its mapped path; its arguments are not.
  ProgramResult run(const std::string& program, const std::string& command_name,
                    const std::vector<std::string>& arguments) override {
    if (drive_root_.empty()) return start(program, command_name, arguments);
    return start(native(program), map_command_paths(command_name, drive_root_), arguments);
  }

  bool interpreter_exists(const std::string& path) override {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // The copies' operands are the program's own names: the interpreter must
  // find them where this program does.
  ProgramResult run_interpreter(const std::string& path, const std::string& command_name,
                                const std::vector<std::string>& arguments) override {
    if (drive_root_.empty()) return start(path, command_name, arguments);
    std::vector<std::string> mapped;
    mapped.reserve(arguments.size());
    for (const std::string& argument : arguments) {
      mapped.push_back(map_command_paths(argument, drive_root_));
    }
    return start(path, command_name, mapped);
  }

  InterpreterSearch interpreter_search() override {
    return {windows_95_family_ ? "command.com" : "cmd.exe",
            {"."},
            ";",
            '\\',
            {".com", ".exe", ".bat", ".cmd"},
            true};
  }

  std::optional<std::string> environment(const std::string& name) override {
    return environment_value(name);
  }

  OpenResult open_journal(const std::string& path) override {
    // Append-only access makes every write land at the end, as O_APPEND
    // does; no security attributes, so the handle is not inheritable and
    // the children, started with inheritance on, never see it.
    // Reading too, which a lock asks of the handle it is taken through.
    const HANDLE handle = CreateFileA(
        path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      const DWORD attributes = GetFileAttributesA(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {-1, Cause::kIsFolder};
      }
      return {-1, cause_of(error)};
    }
    journal_names_[as_file(handle)] = full_name(path);
    return {as_file(handle), Cause::kNone};
  }

  void while_next_child_runs(std::int64_t after_ms, std::function<void()> task) override {
    next_child_after_ms_ = after_ms;
    next_child_task_ = std::move(task);
  }

  // A console interrupt reaches every program of the console, the children
  // too, and ends this one as it always has.
  void before_termination(TerminationTask /*task*/, void* /*context*/) override {}
  void hold_termination(bool /*hold*/) override {}

  // Locks on Windows are mandatory: a lock on the records would keep readers
  // out. The byte locked lies far beyond any journal's end, where a reader
  // may test it with a lock of its own without touching a record.
  Cause lock_journal(FileHandle file, std::int64_t wait_ms) override {
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(wait_ms);
    while (true) {
      OVERLAPPED at{};
      at.Offset = kWindowsLockOffsetLow;
      at.OffsetHigh = kWindowsLockOffsetHigh;
      if (LockFileEx(as_handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &at)) {
        return Cause::kNone;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return cause_of(error);
      if (static_cast<LONG>(GetTickCount() - deadline) >= 0) return Cause::kExists;
      Sleep(20);
    }
  }

  IoResult append_whole(FileHandle file, const char* data, std::size_t size) override {
    const HANDLE handle = as_handle(file);
    DWORD put = 0;
    const BOOL wrote = WriteFile(handle, data, static_cast<DWORD>(size), &put, nullptr);
    if (wrote && put == size) return {size, Cause::kNone};
    const Cause cause = wrote ? Cause::kDiskFull : cause_of(GetLastError());
    if (put > 0) cut_back(file, put);
    return {0, cause};
  }

  IoResult append_whole_parts(FileHandle file, const std::string_view* parts,
                              std::size_t count) override {
    // Never called from a handler here: the parts may be joined first.
    std::string whole;
    for (std::size_t i = 0; i < count; ++i) whole.append(parts[i]);
    return append_whole(file, whole.data(), whole.size());
  }

  std::int64_t utc_now_ms() override {
    // FILETIME counts 100 ns intervals since 1601-01-01.
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return (ticks - kFrom1601To1970) / 10000;
  }

  std::int64_t monotonic_ns() override {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    // Whole seconds and the rest apart, so the product cannot overflow.
    const std::int64_t seconds = count.QuadPart / frequency_;
    const std::int64_t rest = count.QuadPart % frequency_;
    return seconds * 1000000000 + rest * 1000000000 / frequency_;
  }

  std::optional<FolderHolder> hold_folder(const std::string& name) override {
    return setctl::hold_folder(native(name));
  }

  std::uint32_t process_id() override { return GetCurrentProcessId(); }

  std::string_view platform_name() override { return "windows"; }

 private:
  // Joined with single blanks and never quoted: the programs this starts
  // have always split their command lines themselves.
  ProgramResult start(const std::string& program, const std::string& command_name,
                      const std::vector<std::string>& arguments) {
    std::string command_line = command_name;
    for (const std::string& argument : arguments) {
      command_line += ' ';
      command_line += argument;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
      return {false, cause_of(GetLastError()), 0};
    }
    // A wait or a read of the exit code that fails tells nothing of how the
    // child ended; the code would read as 0 or STILL_ACTIVE, a normal end.
    // It counts as a failed start instead, which the run reports and
    // survives; never as one that sends the interpreter search on to start
    // the command a second time.
    std::function<void()> task = std::move(next_child_task_);
    next_child_task_ = nullptr;
    if (task && WaitForSingleObject(process.hProcess, static_cast<DWORD>(next_child_after_ms_)) ==
                    WAIT_TIMEOUT) {
      task();
    }
    DWORD exit_code = 0;
    const bool ended = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (!ended) return {false, Cause::kOther, 0};
    return {true, Cause::kNone, exit_code};
  }

  // Where one of the program's own names is on this system.
  std::string native(const std::string& name) const {
    return map_windows_drive_path(name, drive_root_);
  }

  // The name a later open finds the same file by, whatever the current
  // directory is then; the name as given when it cannot be had.
  static std::string full_name(const std::string& path) {
    const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::string full(needed, '\0');
    const DWORD length = GetFullPathNameA(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    return full;
  }

  static bool same_file(HANDLE first, HANDLE second) {
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return GetFileInformationByHandle(first, &a) && GetFileInformationByHandle(second, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  }

  // Takes the last `count` bytes back off the append-only journal through a
  // second handle that may set the end (the first may only append, which
  // keeps every record at the end however many processes write). Windows XP
  // cannot widen a handle's access (ReOpenFile came with Vista), so the
  // second handle is opened by name, and used only when it is the very file
  // the first one writes: should the name lead elsewhere by now (a drive
  // mapped anew, say), that other file is left alone rather than cut.
  void cut_back(FileHandle file, DWORD count) {
    const auto name = journal_names_.find(file);
    if (name == journal_names_.end()) return;
    const HANDLE journal = as_handle(file);
    const HANDLE writer = CreateFileA(name->second.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER end{};
    if (same_file(journal, writer) && GetFileSizeEx(journal, &end) && end.QuadPart >= count) {
      LARGE_INTEGER at{};
      at.QuadPart = end.QuadPart - count;
      if (SetFilePointerEx(writer, at, nullptr, FILE_BEGIN)) SetEndOfFile(writer);
    }
    CloseHandle(writer);
  }

  bool windows_95_family_;
  // SETCTL_DRIVE_C; empty: C:\ is the system's own.
  std::string drive_root_;
  std::int64_t frequency_ = 1;
  // The full name of each open journal, for cut_back.
  std::map<FileHandle, std::string> journal_names_;
  std::int64_t next_child_after_ms_ = 0;
  std::function<void()> next_child_task_;
};

}  // namespace

std::unique_ptr<Os> make_system_os() {
  return std::make_unique<Win32Os>();
}

[[noreturn]] void exit_process(int status) {
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace setctl
