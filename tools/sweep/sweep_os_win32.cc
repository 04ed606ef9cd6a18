// setctl-sweep's seam on Windows. Text inside the program is UTF-8 and its
// paths are joined with '/', as on POSIX, so a study's files read the same
// on both systems; here each path becomes a full UTF-16 one with '\' (in
// the \\?\ form that lifts MAX_PATH) on its way to the wide functions.
// Every child runs in a job object of its own, which ends everything it
// started; a stop reaches a case process of ours through a named semaphore,
// Windows having no SIGTERM. Only functions Windows XP has are taken.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <string_view>
#include <vector>

#include "platform/folder_hold.h"
#include "sweep_entry.h"
#include "sweep_os.h"
#include "windows_names.h"

namespace setctl::sweep {

namespace {

// Set by the console's control handler and the stop semaphore's watcher,
// read by the main thread.
std::atomic<int> stop_signal_seen{0};
std::atomic<int> stop_signals_counted{0};
// Set with each stop, so that a wait in progress ends at once.
HANDLE wake_event = nullptr;

void note_stop(int signal_number) {
  stop_signal_seen = signal_number;
  ++stop_signals_counted;
  if (wake_event != nullptr) SetEvent(wake_event);
}

// How long a console being closed waits for the study to pass the stop on
// and clean up; Windows ends the process after about five seconds anyway.
constexpr DWORD kCloseGraceMs = 4500;

// Ctrl+Break counts as Ctrl+C's SIGINT: both are the operator's interrupt
// key, and a case's record then reads the same as on POSIX. Closing the
// console, logging off or shutting down is a hang-up.
BOOL WINAPI note_control(DWORD control) {
  switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      note_stop(2);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      note_stop(1);
      // The process ends when this returns: the study gets the time to
      // stop its cases and record them.
      Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

// The name of the semaphore that asks the setctl-sweep process `pid` to
// stop: released once per stop, as a signal is sent once per stop.
std::wstring stop_semaphore_name(DWORD pid) {
  const std::string name = "Local\\setctl-sweep-stop-" + std::to_string(pid);
  return {name.begin(), name.end()};
}

DWORD WINAPI watch_stop_semaphore(LPVOID semaphore) {
  while (WaitForSingleObject(static_cast<HANDLE>(semaphore), INFINITE) == WAIT_OBJECT_0) {
    note_stop(15);
  }
  return 0;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

std::string narrow(const wchar_t* text, std::size_t length, UINT code_page = CP_UTF8) {
  if (length == 0) return {};
  const int size = WideCharToMultiByte(code_page, 0, text, static_cast<int>(length), nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(code_page, 0, text, static_cast<int>(length), result.data(), size, nullptr,
                      nullptr);
  return result;
}

std::string narrow(const std::wstring& text) {
  return narrow(text.data(), text.size());
}

// The full path of a study path, '\' separated; the path as it is when
// Windows cannot make one of it.
std::wstring full_path(const std::string& path) {
  std::string native = windows::backslashed(path);
  // A bare drive is its root here, not its current folder.
  if (native.size() == 2 && native[1] == ':') native += '\\';
  const std::wstring given = wide(native);
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return given;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return given;
  full.resize(length);
  return full;
}

// What the wide functions are given for a study path: "/dev/null", which
// the logic passes for no input or output, is NUL.
std::wstring system_path(const std::string& path) {
  if (path == "/dev/null") return L"NUL";
  return wide(windows::long_form(narrow(full_path(path))));
}

std::string message_of(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? narrow(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "error " + std::to_string(error);
  return message;
}

std::string failure(const std::string& what, const std::string& path, DWORD error) {
  return what + " " + path + ": " + message_of(error);
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closing is where a full disk may show on a network share.
  bool close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle == INVALID_HANDLE_VALUE || handle == nullptr || CloseHandle(handle) != 0;
  }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What opening a file that must be a regular one says of a device or a
// folder in its place.
constexpr DWORD kNotRegular = 0xFFFFFFFF;

// Opens a file that must be a regular one: a device (a name such as NUL or
// COM1, or a pipe) is refused rather than read or written.
HANDLE open_regular(const std::string& path, DWORD access, DWORD disposition, DWORD& error) {
  const std::wstring native = system_path(path);
  const HANDLE file = CreateFileW(native.c_str(), access, kShareAll, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    // A folder is refused as access denied: only then is it looked at.
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = GetFileAttributesW(native.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = kNotRegular;
      }
    }
    return file;
  }
  // A folder is not opened without FILE_FLAG_BACKUP_SEMANTICS: what is left
  // to tell is a device.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    error = kNotRegular;
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

std::string open_failure(const std::string& what, const std::string& path, DWORD error) {
  if (error == kNotRegular) return what + " " + path + ": not a regular file";
  return failure(what, path, error);
}

bool write_all(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!WriteFile(handle, data, chunk, &put, nullptr) || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

// The text at the start of a lock file, which its lock leaves readable.
std::string read_start(HANDLE file) {
  std::string bytes(4096, '\0');
  OVERLAPPED at{};
  DWORD got = 0;
  if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, &at)) got = 0;
  bytes.resize(got);
  return bytes;
}

// A lock covers one byte far beyond the holder's text: a locked range
// cannot be read through another handle, and the text must be.
constexpr DWORD kLockOffset = 1u << 30;

bool lock_byte(HANDLE file, DWORD flags) {
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void unlock_byte(HANDLE file) {
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  UnlockFileEx(file, 0, 1, 0, &at);
}

std::uint64_t ticks_of(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::uint64_t index_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// What the system says of a file or folder through a handle to it:
// followed through links (`own`: the link itself).
bool file_information(const std::string& path, BY_HANDLE_FILE_INFORMATION& info, bool own) {
  const Handle file(
      CreateFileW(system_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
  return file.valid() && GetFileInformationByHandle(file.get(), &info) != 0;
}

// What a file's handle tells of it but its volume's serial number, which
// GetFileInformationByHandle asks the volume for on every call: under wine a
// round trip through its mount manager, the most of what looking over an
// installation cost. False when ntdll does not answer.
bool file_facts(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  struct Status {
    union {
      LONG status;
      void* pointer;
    };
    ULONG_PTR information;
  };
  struct Basic {
    LARGE_INTEGER created, accessed, written, changed;
    ULONG attributes;
  };
  struct Standard {
    LARGE_INTEGER allocated, size;
    ULONG links;
    BOOLEAN delete_pending, directory;
  };
  using Query = LONG(WINAPI*)(HANDLE, Status*, void*, ULONG, int);
  constexpr int kBasic = 4, kStandard = 5, kInternal = 6;
  static const Query query = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<Query>(reinterpret_cast<void*>(
                                  GetProcAddress(ntdll, "NtQueryInformationFile")));
  }();
  Status status{};
  Basic basic{};
  Standard standard{};
  LARGE_INTEGER index{};
  if (query == nullptr || query(file, &status, &basic, sizeof basic, kBasic) < 0 ||
      query(file, &status, &standard, sizeof standard, kStandard) < 0 ||
      query(file, &status, &index, sizeof index, kInternal) < 0) {
    return false;
  }
  const auto filetime = [](const LARGE_INTEGER& ticks) {
    return FILETIME{static_cast<DWORD>(ticks.QuadPart & 0xFFFFFFFF),
                    static_cast<DWORD>(static_cast<std::uint64_t>(ticks.QuadPart) >> 32)};
  };
  info = {};
  info.dwFileAttributes = basic.attributes;
  info.ftCreationTime = filetime(basic.created);
  info.ftLastAccessTime = filetime(basic.accessed);
  info.ftLastWriteTime = filetime(basic.written);
  info.nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(standard.size.QuadPart) >> 32);
  info.nFileSizeLow = static_cast<DWORD>(standard.size.QuadPart & 0xFFFFFFFF);
  info.nNumberOfLinks = standard.links;
  info.nFileIndexHigh = static_cast<DWORD>(static_cast<std::uint64_t>(index.QuadPart) >> 32);
  info.nFileIndexLow = static_cast<DWORD>(index.QuadPart & 0xFFFFFFFF);
  return true;
}

// A file below a folder being listed: through its handle, so that a link is
// followed to what it names, without its volume's serial number.
bool file_facts(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  const Handle file(CreateFileW(system_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.valid() &&
         (file_facts(file.get(), info) || GetFileInformationByHandle(file.get(), &info) != 0);
}

// The names in a folder, "." and ".." left out, with what the listing says
// of each.
std::string entries_of(const std::string& folder, std::vector<WIN32_FIND_DATAW>& entries) {
  const std::wstring pattern = system_path(folder) + L"\\*";
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? std::string() : failure("cannot read", folder, error);
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back(found);
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return failure("cannot read", folder, error);
  return {};
}

struct FolderId {
  DWORD volume;
  std::uint64_t index;
};

std::string list_below(const std::string& root, const std::string& prefix,
                       std::vector<FolderId>& ancestors, std::vector<TreeFile>& files) {
  const std::string folder = prefix.empty() ? root : root + "/" + prefix;
  std::vector<WIN32_FIND_DATAW> entries;
  if (std::string problem = entries_of(folder, entries); !problem.empty()) return problem;
  for (const WIN32_FIND_DATAW& entry : entries) {
    const std::string name = narrow(entry.cFileName, wcslen(entry.cFileName));
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    const std::string path = root + "/" + relative;
    // Through the handle, so that a link is followed to what it names. A
    // folder's volume counts in telling a loop.
    const bool plain =
        (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!(plain ? file_facts(path, info) : file_information(path, info, false))) {
      return failure("cannot read", path, GetLastError());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      const FolderId id{info.dwVolumeSerialNumber, index_of(info)};
      for (const FolderId& above : ancestors) {
        if (above.volume == id.volume && above.index == id.index) {
          return path + ": a link to a folder above it";
        }
      }
      ancestors.push_back(id);
      std::string problem = list_below(root, relative, ancestors, files);
      ancestors.pop_back();
      if (!problem.empty()) return problem;
    } else {
      files.push_back({relative,
                       (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                       windows::filetime_ns(ticks_of(info.ftLastWriteTime)), index_of(info),
                       windows::is_program_name(name)});
    }
  }
  return {};
}

// Removes a file, or a folder with what is in it; read-only ones a run
// left are made writable first. The first reason something stays is kept.
void remove_below(const std::string& path, std::string& problem) {
  const std::wstring native = system_path(path);
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && problem.empty()) {
      problem = failure("cannot remove", path, error);
    }
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(native.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A link to a folder goes itself; what it names stays.
  if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    std::vector<WIN32_FIND_DATAW> entries;
    if (std::string listed = entries_of(path, entries); !listed.empty() && problem.empty()) {
      problem = listed;
    }
    for (const WIN32_FIND_DATAW& entry : entries) {
      remove_below(path + "/" + narrow(entry.cFileName, wcslen(entry.cFileName)), problem);
    }
  }
  const bool removed =
      folder ? RemoveDirectoryW(native.c_str()) != 0 : DeleteFileW(native.c_str()) != 0;
  if (!removed) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && problem.empty()) {
      problem = failure("cannot remove", path, error);
    }
  }
}

// A handle a child gets as one of its standard ones.
HANDLE inheritable_file(const std::string& path, bool output, DWORD& error) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const bool device = path == "/dev/null";
  const HANDLE file = CreateFileW(
      system_path(path).c_str(), output ? GENERIC_WRITE : GENERIC_READ, kShareAll, &inherit,
      output && !device ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) error = GetLastError();
  return file;
}

HANDLE inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return INVALID_HANDLE_VALUE;
  }
  return copy;
}

// The environment block of a child: ours with the command's added, sorted.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> ours;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      ours.push_back(narrow(entry, wcslen(entry)));
    }
    FreeEnvironmentStringsW(strings);
  }
  std::wstring block;
  for (const std::string& entry : windows::merged_environment(ours, added)) {
    block += wide(entry);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

struct Child {
  HANDLE process = nullptr;
  HANDLE job = nullptr;     // null when the system put it in none
  bool terminated = false;  // ended by this process with 128+N
};

// The exit codes a child ended by this process gets: 128 + the signal that
// would have ended it on POSIX.
constexpr UINT kTerminated = 128 + 15;
constexpr UINT kKilled = 128 + 9;

// How long a job's processes get to be gone once it is ended: ending one
// only starts their end.
constexpr int kJobEndMs = 5000;

void end_job(HANDLE job) {
  if (job == nullptr) return;
  TerminateJobObject(job, kKilled);
  for (int waited = 0; waited < kJobEndMs; waited += 10) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0) {
      break;
    }
    Sleep(10);
  }
  CloseHandle(job);
}

class Win32SweepOs final : public SweepOs {
 public:
  Win32SweepOs() {
    wake_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(note_control, TRUE);
    // Made at start-up, so that a study that started this process as a
    // case can ask it to stop from the first instant.
    const HANDLE stop = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF,
                                         stop_semaphore_name(GetCurrentProcessId()).c_str());
    if (stop != nullptr) {
      const HANDLE watcher = CreateThread(nullptr, 0, watch_stop_semaphore, stop, 0, nullptr);
      if (watcher != nullptr) CloseHandle(watcher);
    }
    // A child must leave the job this process is in to join its own,
    // unless the job forbids it: then it joins its own inside it where
    // the system nests jobs, and none before.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    breakaway_ = QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                           sizeof limits, nullptr) != 0 &&
                 (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0;
    // A console of Windows 10 or later draws the progress line's erase
    // itself once asked to; an older one refuses, and write() does it.
    for (const DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      const HANDLE console = GetStdHandle(stream);
      DWORD mode = 0;
      if (GetConsoleMode(console, &mode)) SetConsoleMode(console, mode | kVirtualTerminal);
    }
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    frequency_ = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  }

  bool is_directory(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  bool is_file(const std::string& path) override {
    if (path == "/dev/null") return false;
    const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  }

  std::string make_directories(const std::string& path) override {
    if (path.empty() || is_directory(path)) return {};
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos && slash > 0) {
      if (std::string problem = make_directories(path.substr(0, slash)); !problem.empty()) {
        return problem;
      }
    }
    if (!CreateDirectoryW(system_path(path).c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS || !is_directory(path)) {
        return failure("cannot make", path, error);
      }
    }
    return {};
  }

  std::string make_directory(const std::string& path) override {
    if (!CreateDirectoryW(system_path(path).c_str(), nullptr)) {
      return failure("cannot make", path, GetLastError());
    }
    return {};
  }

  // A folder made here takes its rights from the folder above it, as any
  // other does: there is nothing to give back.
  std::string share_as_made(const std::string& /*path*/) override { return {}; }

  std::string make_unique_directory(const std::string& parent, const std::string& prefix,
                                    std::string& made) override {
    // Lower case and digits: names differ by case only on no Windows
    // file system.
    constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    DWORD last_error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      std::string ending;
      for (int i = 0; i < 6; ++i) ending += kLetters[next_random() % kLetters.size()];
      const std::string path = parent + "/" + prefix + ending;
      if (CreateDirectoryW(system_path(path).c_str(), nullptr)) {
        made = path;
        return {};
      }
      last_error = GetLastError();
      if (last_error != ERROR_ALREADY_EXISTS) break;
    }
    return failure("cannot make a folder in", parent, last_error);
  }

  std::string list_files(const std::string& root, std::vector<TreeFile>& files) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file_information(root, info, false)) return failure("cannot read", root, GetLastError());
    std::vector<FolderId> ancestors = {{info.dwVolumeSerialNumber, index_of(info)}};
    return list_below(root, "", ancestors, files);
  }

  std::string copy_file(const std::string& from, const std::string& to,
                        bool /*executable*/) override {
    DWORD error = 0;
    const Handle in(open_regular(from, GENERIC_READ, OPEN_EXISTING, error));
    if (!in.valid()) return open_failure("cannot read", from, error);
    // Written beside it under a name of its own, then moved over it: the
    // file of that name is the old one or the new one whole, whenever a
    // kill comes, and a scanner that holds the old one for a moment delays
    // the move (tried again) rather than leaving no file at all.
    const std::string fresh = to + ".setctl-sweep-new";
    const std::wstring written = system_path(fresh);
    SetFileAttributesW(written.c_str(), FILE_ATTRIBUTE_NORMAL);
    Handle out(CreateFileW(written.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) return failure("cannot write", to, GetLastError());
    const auto fail = [&](const std::string& what, const std::string& path, DWORD code) {
      out.close();
      DeleteFileW(written.c_str());
      return failure(what, path, code);
    };
    std::vector<char> buffer(1 << 16);
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        return fail("cannot read", from, GetLastError());
      }
      if (got == 0) break;
      if (!write_all(out.get(), buffer.data(), got))
        return fail("cannot write", to, GetLastError());
    }
    if (!out.close()) return fail("cannot write", to, GetLastError());
    // A read-only file in the way goes as any other, as on POSIX.
    const std::wstring target = system_path(to);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    if (std::string moved = rename(fresh, to); !moved.empty()) {
      DeleteFileW(written.c_str());
      return moved;
    }
    return {};
  }

  std::string write_file(const std::string& path, const std::string& bytes) override {
    // Emptied only once it is known to be a regular file.
    DWORD error = 0;
    Handle out(open_regular(path, GENERIC_WRITE, OPEN_ALWAYS, error));
    if (!out.valid()) return open_failure("cannot write", path, error);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(out.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(out.get())) {
      return failure("cannot write", path, GetLastError());
    }
    if (!write_all(out.get(), bytes.data(), bytes.size()) || !out.close()) {
      return failure("cannot write", path, GetLastError());
    }
    return {};
  }

  std::optional<std::string> read_file(const std::string& path) override {
    DWORD error = 0;
    const Handle in(open_regular(path, GENERIC_READ, OPEN_EXISTING, error));
    if (!in.valid()) return std::nullopt;
    std::string bytes;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        return std::nullopt;
      }
      if (got == 0) return bytes;
      bytes.append(buffer.data(), got);
    }
  }

  std::string rename(const std::string& from, const std::string& to) override {
    const std::wstring source = system_path(from);
    const std::wstring target = system_path(to);
    // A file takes the place of one of its name, as on POSIX; a folder
    // moves only to a name that is free, which is all the study asks.
    const DWORD attributes = GetFileAttributesW(source.c_str());
    const DWORD flags =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
            ? MOVEFILE_REPLACE_EXISTING
            : 0;
    // A scanner or an indexer that has a file open for a moment refuses
    // the move: it is tried again for a while.
    for (int attempt = 0;; ++attempt) {
      if (MoveFileExW(source.c_str(), target.c_str(), flags)) return {};
      const DWORD error = GetLastError();
      if (attempt >= 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
        return failure("cannot move into", to, error);
      }
      Sleep(50);
    }
  }

  // Windows swaps no two folders in one step: the logic moves the earlier
  // one aside instead, and settles a kill in between later.
  std::string exchange(const std::string& /*from*/, const std::string& to,
                       bool& unsupported) override {
    unsupported = true;
    return "cannot swap " + to + " in one step on Windows";
  }

  std::optional<std::string> identity(const std::string& path) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file_information(path, info, true)) return std::nullopt;
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index_of(info));
  }

  std::string remove_tree(const std::string& path) override {
    std::string problem;
    remove_below(path, problem);
    return problem;
  }

  std::vector<std::string> names_in(const std::string& path) override {
    std::vector<WIN32_FIND_DATAW> entries;
    entries_of(path, entries);
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const WIN32_FIND_DATAW& entry : entries) {
      names.push_back(narrow(entry.cFileName, wcslen(entry.cFileName)));
    }
    return names;
  }

  // The full path with '/' separators, no separator at its end and a
  // drive's root as "C:", as the logic splits and joins paths on '/'.
  // Links are not resolved: XP has no call that would.
  std::optional<std::string> real_path(const std::string& path) override {
    const std::wstring full = full_path(path);
    if (GetFileAttributesW(wide(windows::long_form(narrow(full))).c_str()) ==
        INVALID_FILE_ATTRIBUTES) {
      return std::nullopt;
    }
    return windows::study_form(narrow(full));
  }

  std::optional<std::int64_t> modified_s(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) {
      return std::nullopt;
    }
    const std::int64_t ns = windows::filetime_ns(ticks_of(data.ftLastWriteTime));
    return ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  }

  int lock(const std::string& path, const std::string& holder, std::string& held_by,
           std::string& problem) override {
    DWORD error = 0;
    Handle file(open_regular(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, error));
    if (!file.valid()) {
      problem = open_failure("cannot open", path, error);
      return -1;
    }
    // A reader asking who holds it takes the lock shared for an instant:
    // that is waited out rather than taken for a holder.
    for (int attempt = 0; !lock_byte(file.get(), LOCKFILE_EXCLUSIVE_LOCK); ++attempt) {
      error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
        problem = failure("cannot lock", path, error);
        return -1;
      }
      if (attempt >= 5) {
        held_by = read_start(file.get());
        return -1;
      }
      Sleep(20);
    }
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()) ||
        !write_all(file.get(), holder.data(), holder.size())) {
      problem = failure("cannot write", path, GetLastError());
      unlock_byte(file.get());
      return -1;
    }
    const int handle = next_lock_++;
    locks_.emplace(handle, file.release());
    return handle;
  }

  void unlock(int handle) override {
    const auto found = locks_.find(handle);
    if (found == locks_.end()) return;
    // Let go at once: one left to the close is let go when the system
    // gets round to it.
    unlock_byte(found->second);
    CloseHandle(found->second);
    locks_.erase(found);
  }

  std::optional<std::string> lock_holder(const std::string& path) override {
    // Opened for reading only, so a colleague who may not write the out
    // folder sees who runs a case: a shared lock of the byte is refused
    // while someone holds it.
    DWORD error = 0;
    const Handle file(open_regular(path, GENERIC_READ, OPEN_EXISTING, error));
    if (!file.valid()) return std::nullopt;
    if (lock_byte(file.get(), 0)) {
      unlock_byte(file.get());
      return std::nullopt;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return std::nullopt;
    return read_start(file.get());
  }

  int start(const Command& command, std::string& problem) override {
    if (stop_signals_counted > 0 && !command.even_if_stopped) {
      problem = "not started: stopped by signal " + std::to_string(stop_signal_seen.load());
      return -1;
    }
    if (command.argv.empty()) {
      problem = "cannot start a program without a name";
      return -1;
    }
    DWORD error = 0;
    const Handle input(inheritable_file(command.input, false, error));
    if (!input.valid()) {
      problem = failure("cannot read", command.input, error);
      return -1;
    }
    const Handle output(inheritable_file(command.output, true, error));
    if (!output.valid()) {
      problem = failure("cannot write", command.output, error);
      return -1;
    }
    const bool own_error = !command.inherit_error && !command.error_output.empty();
    const Handle error_output(command.inherit_error
                                  ? inheritable_copy(GetStdHandle(STD_ERROR_HANDLE))
                              : own_error ? inheritable_file(command.error_output, true, error)
                                          : INVALID_HANDLE_VALUE);
    if (own_error && !error_output.valid()) {
      problem = failure("cannot write", command.error_output, error);
      return -1;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError =
        command.inherit_error || !command.error_output.empty() ? error_output.get() : output.get();
    std::vector<std::string> words = command.argv;
    words[0] = windows::backslashed(words[0]);
    std::wstring line = wide(windows::command_line(words));
    const std::wstring program = full_path(command.argv[0]);
    const std::wstring folder = command.folder.empty() ? L"" : full_path(command.folder);
    std::wstring environment = environment_block(command.environment);
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (command.own_group) flags |= CREATE_NEW_PROCESS_GROUP;
    PROCESS_INFORMATION process{};
    bool started = false;
    for (const bool leave : {breakaway_, false}) {
      started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                               flags | (leave ? CREATE_BREAKAWAY_FROM_JOB : 0), environment.data(),
                               folder.empty() ? nullptr : folder.c_str(), &startup, &process) != 0;
      error = GetLastError();
      // A job that forbids leaving it says so with ERROR_ACCESS_DENIED;
      // whatever else went wrong, the plain start is tried as well.
      if (started || !leave) break;
    }
    if (!started) {
      problem = failure("cannot start", command.argv[0], error);
      return -1;
    }
    Child child;
    child.process = process.hProcess;
    child.job = CreateJobObjectW(nullptr, nullptr);
    if (child.job != nullptr) {
      // Everything the child starts ends when this process does, whatever
      // ends it; a program that crashes ends rather than waits on a dialog
      // nobody answers; and a case process of ours may give its own
      // children jobs of their own where jobs do not nest.
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                                JOB_OBJECT_LIMIT_BREAKAWAY_OK |
                                                JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
      if (!SetInformationJobObject(child.job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits) ||
          !AssignProcessToJobObject(child.job, process.hProcess)) {
        CloseHandle(child.job);
        child.job = nullptr;
      }
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    const int id = static_cast<int>(process.dwProcessId);
    children_[id] = child;
    return id;
  }

  std::pair<int, Finished> wait(int child, bool tick) override {
    const std::int64_t tick_at = monotonic_ms() + 1000;
    for (;;) {
      ResetEvent(wake_event);
      std::vector<int> ids;
      if (child == -1) {
        for (const auto& [id, running] : children_) ids.push_back(id);
      } else if (children_.count(child) != 0) {
        ids.push_back(child);
      }
      if (ids.empty()) return {0, {}};
      for (const int id : ids) {
        if (WaitForSingleObject(children_[id].process, 0) == WAIT_OBJECT_0) return reap(id);
      }
      if (stop_signals_counted != stops_told_) {
        stops_told_ = stop_signals_counted;
        return {0, {}};
      }
      DWORD timeout = INFINITE;
      if (tick) {
        const std::int64_t left = tick_at - monotonic_ms();
        if (left <= 0) return {0, {}};
        timeout = static_cast<DWORD>(left);
      }
      // One wait takes up to 64 handles: beyond that, the rest are looked
      // at again every 50 ms.
      std::vector<HANDLE> handles = {wake_event};
      for (const int id : ids) {
        if (handles.size() == MAXIMUM_WAIT_OBJECTS) {
          timeout = timeout < 50 ? timeout : 50;
          break;
        }
        handles.push_back(children_[id].process);
      }
      WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
    }
  }

  // A case process of ours is asked through its semaphore, and records
  // and cleans up as a SIGTERM would make it; any other program (setctl)
  // has no way to be asked, and its job ends as if SIGTERM had ended it.
  void stop(int child) override {
    const auto found = children_.find(child);
    if (found == children_.end()) return;
    const HANDLE semaphore = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE,
                                            stop_semaphore_name(static_cast<DWORD>(child)).c_str());
    if (semaphore != nullptr) {
      ReleaseSemaphore(semaphore, 1, nullptr);
      CloseHandle(semaphore);
      return;
    }
    terminate(found->second, kTerminated);
  }

  // What the child left running ended already when it was waited for (its
  // job went with it); a child still running ends with all of its job.
  void kill_group(int child) override {
    const auto found = children_.find(child);
    if (found != children_.end()) terminate(found->second, kKilled);
  }

  // Jobs hold everything a child starts, however it starts it, and end it
  // when the child is waited for: nothing is left to adopt or end.
  void adopt_orphans() override {}
  void end_strays(const std::vector<int>& /*keep*/) override {}

  int stop_signal() override { return stop_signal_seen; }
  int stop_count() override { return stop_signals_counted; }

  std::optional<std::string> environment(const std::string& name) override {
    const std::wstring wide_name = wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
      SetLastError(ERROR_SUCCESS);
      const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
      if (length == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (length < value.size()) {
        value.resize(length);
        return narrow(value);
      }
      value.resize(length);
    }
  }

  std::string own_directory() override {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return ".";
    path.resize(length);
    const std::string program = windows::study_form(narrow(path));
    const std::size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? "." : program.substr(0, slash);
  }

  std::string program_path(const std::string& folder, const std::string& name) override {
    return folder + "/" + name + ".exe";
  }

  bool names_fold_case() override { return true; }

  std::string temp_directory() override {
    std::wstring path(MAX_PATH + 1, L'\0');
    const DWORD length = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0 || length >= path.size()) return "C:/Windows/Temp";
    path.resize(length);
    return windows::study_form(narrow(path));
  }

  std::string drive_c() override { return "C:"; }

  // setctl.exe names its mark by the folder's full path in the system's
  // code page, as its own paths are.
  std::optional<std::string> installation_user(const std::string& folder) override {
    const std::wstring full = full_path(folder);
    const std::optional<FolderHolder> holder =
        folder_holder(narrow(full.data(), full.size(), CP_ACP));
    if (!holder) return std::nullopt;
    if (holder->pid == 0) return std::string("a run");
    return "pid " + std::to_string(holder->pid);
  }

  // The performance counter never wraps, as XP's GetTickCount does after
  // 49 days.
  std::int64_t monotonic_ms() override {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart / frequency_ * 1000 + counter.QuadPart % frequency_ * 1000 / frequency_;
  }

  std::int64_t now_s() override {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return windows::filetime_ns(ticks_of(now)) / 1000000000;
  }

  // Asked for at every record; the name a process starts with is the one
  // it keeps until the next boot.
  std::string host_name() override {
    static const std::string host = [] {
      std::array<wchar_t, MAX_COMPUTERNAME_LENGTH + 1> name{};
      DWORD length = static_cast<DWORD>(name.size());
      if (!GetComputerNameW(name.data(), &length)) return std::string("?");
      return narrow(name.data(), length);
    }();
    return host;
  }

  int process_id() override { return static_cast<int>(GetCurrentProcessId()); }

  unsigned cpu_count() override {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors == 0 ? 1 : info.dwNumberOfProcessors;
  }

  bool is_terminal(int stream) override {
    DWORD mode = 0;
    return GetConsoleMode(std_handle(stream), &mode) != 0;
  }

  // A console shows the text as its characters, whatever its code page;
  // a file or a pipe gets the UTF-8 bytes as they are, as on POSIX.
  void write(int stream, const std::string& bytes) override {
    const HANDLE handle = std_handle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) == 0) {
      write_all(handle, bytes.data(), bytes.size());
      return;
    }
    // The progress line ends with the terminal's "erase to the end of the
    // line": a console that does not know it (before Windows 10) gets the
    // same done by hand.
    const bool knows_erase = (mode & kVirtualTerminal) != 0;
    const std::string_view erase = "\033[K";
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const std::size_t found = knows_erase ? std::string_view::npos : rest.find(erase);
      const std::wstring text = wide(std::string(rest.substr(0, found)));
      for (std::size_t at = 0; at < text.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - at, 8192));
        DWORD put = 0;
        if (!WriteConsoleW(handle, text.data() + at, chunk, &put, nullptr) || put == 0) return;
        at += put;
      }
      if (found == std::string_view::npos) break;
      erase_to_line_end(handle);
      rest.remove_prefix(found + erase.size());
    }
  }

  void sleep_ms(int ms) override {
    const std::int64_t until = monotonic_ms() + ms;
    for (std::int64_t left = ms; left > 0 && stop_signals_counted == 0;
         left = until - monotonic_ms()) {
      ResetEvent(wake_event);
      if (stop_signals_counted != 0) break;
      WaitForSingleObject(wake_event, static_cast<DWORD>(left));
    }
  }

 private:
  // ENABLE_VIRTUAL_TERMINAL_PROCESSING, which XP's headers do not name.
  static constexpr DWORD kVirtualTerminal = 0x0004;

  static void erase_to_line_end(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console, &info)) return;
    const SHORT width = static_cast<SHORT>(info.dwSize.X - info.dwCursorPosition.X);
    DWORD filled = 0;
    if (width > 0) {
      FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(width), info.dwCursorPosition,
                                  &filled);
    }
  }

  static HANDLE std_handle(int stream) {
    return GetStdHandle(stream == 1   ? STD_OUTPUT_HANDLE
                        : stream == 0 ? STD_INPUT_HANDLE
                                      : STD_ERROR_HANDLE);
  }

  std::pair<int, Finished> reap(int id) {
    Child child = children_[id];
    children_.erase(id);
    DWORD code = 0;
    Finished finished;
    if (GetExitCodeProcess(child.process, &code)) {
      finished.status = windows::exit_status(code);
      finished.signalled = child.terminated && (code == kTerminated || code == kKilled);
    } else {
      finished.problem = "its exit code is unknown: " + message_of(GetLastError());
    }
    CloseHandle(child.process);
    // What it started ends with it, as a process group is ended on POSIX.
    end_job(child.job);
    return {id, finished};
  }

  static void terminate(Child& child, UINT code) {
    child.terminated = true;
    if (child.job != nullptr) {
      TerminateJobObject(child.job, code);
    } else {
      TerminateProcess(child.process, code);
    }
  }

  std::uint32_t next_random() {
    if (random_ == 0) {
      LARGE_INTEGER counter{};
      QueryPerformanceCounter(&counter);
      random_ = static_cast<std::uint32_t>(counter.QuadPart) ^ (GetCurrentProcessId() << 16) ^
                0x9E3779B9u;
      if (random_ == 0) random_ = 1;
    }
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return random_;
  }

  std::map<int, Child> children_;
  std::map<int, HANDLE> locks_;
  int next_lock_ = 1;
  int stops_told_ = 0;
  bool breakaway_ = false;
  std::int64_t frequency_ = 1;
  std::uint32_t random_ = 0;
};

}  // namespace

SweepOs& system_os() {
  static Win32SweepOs os;
  return os;
}

// The command line as Windows has it, in UTF-16: the run-time library's
// own argv would hold the system code page's bytes, losing any other name.
// Backslashes become the study's '/', which Windows takes as well.
std::vector<std::string> program_arguments(int /*argc*/, char** /*argv*/) {
  const wchar_t* line = GetCommandLineW();
  std::vector<std::string> words =
      windows::split_command_line(line != nullptr ? narrow(line, wcslen(line)) : std::string());
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < words.size(); ++i) arguments.push_back(windows::slashed(words[i]));
  return arguments;
}

std::string slurm_unavailable() {
  return "Slurm studies run from a POSIX host: run setctl-sweep slurm there";
}

// cmd.exe reads no single quotes: a word is given back in double ones.
std::string command_word(const std::string& word) {
  return windows::always_quoted(word);
}

}  // namespace setctl::sweep
