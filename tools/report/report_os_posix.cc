/*
 * Gives the report its POSIX view of the system: whole writes to standard output or error, a
 * read-only hold on a journal, stat-based identities, the terminal's width and an interrupt flag.
 * hold_file records the device and inode at open. PosixHeldFile then answers every later question
 * through that one descriptor, so a journal renamed or removed in the meantime is still the file
 * examined. interrupted() can only turn true after catch_interrupts has installed the handler.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/posix_cause.h"
#include "report_os.h"

namespace setctl::report {

namespace {

// Set only by the signal handler and read by interrupted(); volatile sig_atomic_t keeps that
// access valid from inside a handler.
volatile std::sig_atomic_t interrupt_seen = 0;

extern "C" void note_interrupt(int /*signal*/) {
  interrupt_seen = 1;
}

}  // namespace

Cause write_stream(Stream stream, std::string_view bytes) {
  const int fd = stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    // A signal that arrives before any byte is written ends the call with EINTR, and the same
    // bytes are tried again.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return cause_of(errno);
    // A write that takes no bytes is reported as a full disk rather than retried, since retrying
    // could loop forever.
    if (put == 0) return Cause::kDiskFull;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return Cause::kNone;
}

LockState journal_lock_state(const std::string& path) {
  const std::unique_ptr<HeldFile> file = hold_file(path);
  return file ? file->lock_state() : LockState::kUnknown;
}

namespace {

class PosixHeldFile final : public HeldFile {
 public:
  PosixHeldFile(int fd, FileIdentity identity) : fd_(fd), identity_(identity) {}
  PosixHeldFile(const PosixHeldFile&) = delete;
  PosixHeldFile& operator=(const PosixHeldFile&) = delete;
  ~PosixHeldFile() override { ::close(fd_); }

  FileIdentity identity() const override { return identity_; }

  std::optional<std::uint64_t> size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
  }

  std::optional<std::string> read(std::uint64_t offset, std::size_t count) override {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    // pread leaves the descriptor's offset alone. A short count at end of file keeps what was
    // read: asking 100 bytes at offset 950 of a 1000-byte file returns 50.
    while (got < count) {
      const ssize_t part =
          ::pread(fd_, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
      if (part < 0 && errno == EINTR) continue;
      if (part < 0) return std::nullopt;
      if (part == 0) break;
      got += static_cast<std::size_t>(part);
    }
    bytes.resize(got);
    return bytes;
  }

  // This process holds no lock on the journal, so no descriptor it closes
  // can drop one.
  LockState lock_state() override { return journal_lock_on(fd_); }

  bool linked() override {
    struct stat info {};
    // A link count of zero means the file was removed from its directory while this descriptor
    // still holds it open.
    return ::fstat(fd_, &info) == 0 && info.st_nlink > 0;
  }

 private:
  int fd_;
  FileIdentity identity_;
};

}  // namespace

std::unique_ptr<HeldFile> hold_file(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting when the path names a FIFO with no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd == -1) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixHeldFile>(fd, FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                                                          static_cast<std::uint64_t>(info.st_ino)});
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

bool output_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

std::optional<int> terminal_columns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
}

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in progress ends at once.
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() {
  return interrupt_seen != 0;
}

}  // namespace setctl::report
