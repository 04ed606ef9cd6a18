// The report's seam on Windows: the console's handles written as bytes (the
// text is already in the console's code page, as setctl's own is), a console
// control handler for Ctrl+C, and a change notification on the journal's
// directory to wait on.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "report_os.h"

namespace setctl::report {

namespace {

std::atomic<bool> interrupt_seen{false};
// Signalled by the control handler, so that a wait in progress ends at once.
HANDLE interrupt_event = nullptr;

BOOL WINAPI note_interrupt(DWORD control) {
  switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      interrupt_seen = true;
      if (interrupt_event != nullptr) SetEvent(interrupt_event);
      return TRUE;
    default:
      return FALSE;
  }
}

// A change notification may come late for a file another process keeps open
// and appends to (the directory entry is updated lazily), so no wait lasts
// longer than this: the journal is looked at again anyway.
constexpr DWORD kLongestWaitMs = 250;

DWORD capped(int timeout_ms) {
  if (timeout_ms <= 0) return 0;
  return static_cast<DWORD>(timeout_ms) < kLongestWaitMs ? static_cast<DWORD>(timeout_ms)
                                                         : kLongestWaitMs;
}

class SleepWait final : public ChangeWait {
 public:
  void wait(int timeout_ms) override {
    if (interrupt_event != nullptr) {
      WaitForSingleObject(interrupt_event, capped(timeout_ms));
    } else {
      Sleep(capped(timeout_ms));
    }
  }
};

class NotificationWait final : public ChangeWait {
 public:
  explicit NotificationWait(HANDLE change) : change_(change) {}
  ~NotificationWait() override { FindCloseChangeNotification(change_); }
  NotificationWait(const NotificationWait&) = delete;
  NotificationWait& operator=(const NotificationWait&) = delete;

  void wait(int timeout_ms) override {
    HANDLE handles[2] = {change_, interrupt_event};
    const DWORD count = interrupt_event != nullptr ? 2 : 1;
    const DWORD woken = WaitForMultipleObjects(count, handles, FALSE, capped(timeout_ms));
    // Armed again for the next wait; a change in between is still reported.
    if (woken == WAIT_OBJECT_0) FindNextChangeNotification(change_);
  }

 private:
  HANDLE change_;
};

std::string directory_of(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator == std::string::npos) {
    // "C:JOURNAL" names the drive's current directory.
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  }
  // The root keeps its separator: "C:\" and "\".
  if (separator == 0 || (separator == 2 && path[1] == ':')) return path.substr(0, separator + 1);
  return path.substr(0, separator);
}

}  // namespace

Cause write_stream(Stream stream, std::string_view bytes) {
  const HANDLE handle =
      GetStdHandle(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Cause::kOther;
  while (!bytes.empty()) {
    // WriteFile takes at most a DWORD's worth at once.
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &put, nullptr)) {
      const DWORD error = GetLastError();
      return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? Cause::kDiskFull
                                                                         : Cause::kOther;
    }
    if (put == 0) return Cause::kDiskFull;
    bytes.remove_prefix(put);
  }
  return Cause::kNone;
}

LockState journal_lock_state(const std::string& path) {
  const std::unique_ptr<HeldFile> file = hold_file(path);
  return file ? file->lock_state() : LockState::kUnknown;
}

namespace {

class Win32HeldFile final : public HeldFile {
 public:
  Win32HeldFile(HANDLE file, FileIdentity identity) : file_(file), identity_(identity) {}
  Win32HeldFile(const Win32HeldFile&) = delete;
  Win32HeldFile& operator=(const Win32HeldFile&) = delete;
  ~Win32HeldFile() override { CloseHandle(file_); }

  FileIdentity identity() const override { return identity_; }

  std::optional<std::uint64_t> size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_, &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  std::optional<std::string> read(std::uint64_t offset, std::size_t count) override {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>((offset + got) & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
      DWORD part = 0;
      const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 20));
      if (!ReadFile(file_, bytes.data() + got, asked, &part, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return std::nullopt;
      }
      if (part == 0) break;
      got += part;
    }
    bytes.resize(got);
    return bytes;
  }

  LockState lock_state() override { return journal_lock_on(reinterpret_cast<FileHandle>(file_)); }

  bool linked() override {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file_, &info) != 0 && info.nNumberOfLinks > 0;
  }

 private:
  HANDLE file_;
  FileIdentity identity_;
};

}  // namespace

std::unique_ptr<HeldFile> hold_file(const std::string& path) {
  // Shared for deleting too, so that holding the journal never stops it
  // from being moved or removed.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    CloseHandle(file);
    return nullptr;
  }
  return std::make_unique<Win32HeldFile>(
      file,
      FileIdentity{info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow});
}

bool is_folder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool output_is_terminal() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

std::optional<int> terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) return std::nullopt;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return columns;
}

void catch_interrupts() {
  if (interrupt_event == nullptr) interrupt_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(note_interrupt, TRUE);
}

bool interrupted() {
  return interrupt_seen;
}

std::unique_ptr<ChangeWait> watch_file(const std::string& path) {
  const HANDLE change = FindFirstChangeNotificationA(
      directory_of(path).c_str(), FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
  // No such directory yet, or no notifications on this file system.
  if (change == INVALID_HANDLE_VALUE) return std::make_unique<SleepWait>();
  return std::make_unique<NotificationWait>(change);
}

}  // namespace setctl::report
