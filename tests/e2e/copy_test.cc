// The port's own copy where the destination is not a plain file of the
// user's in a directory of the user's: FIFOs and devices, other owners,
// the source itself, directories that take no new file, and a size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOwnInterpreterOnly =
    "setctl-cmd is the POSIX port's interpreter; on Windows cmd.exe does this";

#define SKIP_ON_WINDOWS() \
  if (windows_build()) GTEST_SKIP() << kOwnInterpreterOnly

constexpr uid_t kNobody = 65534;

// Unfinished copies left anywhere in the drive.
std::vector<std::string> temporary_files(const Drive& drive) {
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(drive.root())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".setctl-copy-", 0) == 0) left.push_back(entry.path().string());
  }
  return left;
}

struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

RunResult copy(const Drive& drive, const std::string& source, const std::string& target,
               const RunOptions& options = {}) {
  return run_interpreter(drive, {"/c", "copy C:\\ZEMB\\" + source + " C:\\ZEMB\\" + target},
                         options);
}

// More than a pipe holds, and no run of equal bytes a lost block would hide.
std::string megabyte() {
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Anyone may enter the drive and ZEMB, and make files in ZEMB when
// `writable`; otherwise only root may, the owner included.
void open_to_everyone(const Drive& drive, bool writable) {
  fs::permissions(drive.root(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_EQ(::chmod(drive.path("").c_str(), writable ? 0777 : 0555), 0);
}

TEST(CopyDestination, FifoIsWrittenForItsReaderAndStaysAFifo) {
  SKIP_ON_WINDOWS();
  Drive drive;
  const std::string bytes = megabyte();
  drive.write("BIG.BIN", bytes);
  ASSERT_EQ(::mkfifo(drive.path("PIPE").c_str(), 0600), 0);
  // Open before the copy starts, so the copy finds its reader there.
  const int reader = ::open(drive.path("PIPE").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::atomic<bool> copy_ended{false};
  std::string received;
  // Reads until the writer closes; gives up once the copy has ended without
  // ever opening the FIFO.
  std::thread drain([&] {
    std::array<char, 1 << 14> buffer{};
    pollfd ready{reader, POLLIN, 0};
    for (;;) {
      const int polled = ::poll(&ready, 1, 100);
      if (polled == 0 && copy_ended) return;
      if (polled <= 0) continue;
      const ssize_t got = ::read(reader, buffer.data(), buffer.size());
      if (got > 0) received.append(buffer.data(), static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  });
  RunOptions options;
  options.may_hang = true;
  const RunResult run = copy(drive, "BIG.BIN", "PIPE", options);
  copy_ended = true;
  drain.join();
  ::close(reader);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
  EXPECT_TRUE(fs::is_fifo(drive.path("PIPE")));
  EXPECT_EQ(temporary_files(drive), std::vector<std::string>{});
}

// A reader that goes away in the middle is a failed write, not SIGPIPE.
TEST(CopyDestination, FifoWhoseReaderLeavesFailsTheCopyWithAMessage) {
  SKIP_ON_WINDOWS();
  Drive drive;
  drive.write("BIG.BIN", megabyte());
  ASSERT_EQ(::mkfifo(drive.path("PIPE").c_str(), 0600), 0);
  const int reader = ::open(drive.path("PIPE").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::atomic<bool> copy_ended{false};
  // Takes the first byte that comes and leaves, or gives up once the copy has
  // ended without it.
  std::thread leave([&] {
    pollfd ready{reader, POLLIN, 0};
    char first = 0;
    while (::poll(&ready, 1, 100) <= 0 && !copy_ended) {
    }
    static_cast<void>(::read(reader, &first, 1));
    ::close(reader);
  });
  RunOptions options;
  options.may_hang = true;
  const RunResult run = copy(drive, "BIG.BIN", "PIPE", options);
  copy_ended = true;
  leave.join();
  EXPECT_EQ(run.err, "copy: cannot write C:\\ZEMB\\PIPE: Broken pipe\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::is_fifo(drive.path("PIPE")));
}

// Waiting for a reader that may never come would hold the operator's pause.
TEST(CopyDestination, FifoWithoutAReaderOrASocketFailsAtOnceAndStays) {
  SKIP_ON_WINDOWS();
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    std::function<bool(const std::string&)> still;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       [](const std::string& path) { return fs::is_fifo(path); }},
      {"socket",
       [](const std::string& path) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         ASSERT_GE(listening, 0);
         ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(listening);
       },
       [](const std::string& path) { return fs::is_socket(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    c.make(drive.path("PIPE"));
    RunOptions options;
    options.may_hang = true;
    const RunResult run = copy(drive, "FSM1.TXT", "PIPE", options);
    EXPECT_EQ(run.err, "copy: cannot write C:\\ZEMB\\PIPE: No such device or address\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(c.still(drive.path("PIPE")));
    EXPECT_EQ(temporary_files(drive), std::vector<std::string>{});
  }
}

// `copy X /dev/null` typed at a pause as root must not replace the device.
TEST(CopyDestination, CharacterDeviceIsWrittenNotReplaced) {
  SKIP_ON_WINDOWS();
  if (::geteuid() != 0) GTEST_SKIP() << "making a device takes root";
  struct Case {
    const char* what;
    unsigned minor;  // of the memory devices, major 1
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"like /dev/null", 3, "", 0},
      {"like /dev/full", 7, "copy: cannot write C:\\ZEMB\\DEVICE: No space left on device\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    const std::string device = drive.path("DEVICE");
    const dev_t number = ::makedev(1, c.minor);
    if (::mknod(device.c_str(), S_IFCHR | 0666, number) != 0) {
      GTEST_SKIP() << "mknod: " << std::strerror(errno);
    }
    // A file system mounted nodev has the node but refuses to open it.
    const int probe = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "devices do not open here: " << std::strerror(errno);
    ::close(probe);
    const RunResult run = copy(drive, "FSM1.TXT", "DEVICE");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    const struct stat after = status_of(device);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, number);
    EXPECT_EQ(temporary_files(drive), std::vector<std::string>{});
  }
}

// The replacing file takes the replaced one's owner where it may; where it
// may not, no set-ID bit survives to make a program run as someone who did
// not write it.
TEST(CopyDestination, ReplacedFileKeepsItsOwnerOrLosesItsSetIdBits) {
  SKIP_ON_WINDOWS();
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users take root to make";
  struct Case {
    const char* what;
    uid_t old_owner;
    mode_t old_mode;
    bool unprivileged;
    uid_t new_owner;
    mode_t new_mode;
  };
  const Case cases[] = {
      {"root over nobody's set-user-ID file", kNobody, 04775, false, kNobody, 04775},
      {"nobody over root's set-ID file", 0, 06777, true, kNobody, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    open_to_everyone(drive, true);
    if (c.unprivileged && !unprivileged_runs_possible(drive)) {
      GTEST_SKIP() << "nobody cannot reach the program or the drive";
    }
    drive.write("PROGRAM", "old program");
    ASSERT_EQ(::chown(drive.path("PROGRAM").c_str(), c.old_owner, c.old_owner), 0);
    ASSERT_EQ(::chmod(drive.path("PROGRAM").c_str(), c.old_mode), 0);
    RunOptions options;
    options.unprivileged = c.unprivileged;
    const RunResult run = copy(drive, "D1.TXT", "PROGRAM", options);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(drive.read("PROGRAM"), "d1");
    const struct stat after = status_of(drive.path("PROGRAM"));
    EXPECT_EQ(after.st_uid, c.new_owner);
    EXPECT_EQ(after.st_mode & 07777, c.new_mode);
    if (c.new_owner == c.old_owner) {
      EXPECT_EQ(after.st_gid, c.old_owner);
    }
  }
}

// Replacing would split a hard link, writing in place would truncate the
// bytes being read: neither happens, as `copy a a` is refused on Windows.
TEST(CopyDestination, SourceItselfUnderAnyNameIsRefusedAndUntouched) {
  SKIP_ON_WINDOWS();
  struct Case {
    const char* what;
    std::string target;
  };
  const Case cases[] = {
      {"the same name", "A.TXT"},          {"another spelling", ".\\A.TXT"},
      {"a hard link", "HARD.TXT"},         {"a symbolic link", "SOFT.TXT"},
      {"the directory that holds it", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    drive.write("A.TXT", "the only copy");
    fs::create_hard_link(drive.path("A.TXT"), drive.path("HARD.TXT"));
    fs::create_symlink("A.TXT", drive.path("SOFT.TXT"));
    const struct stat before = status_of(drive.path("A.TXT"));
    const RunResult run = run_interpreter(
        drive, {"/c", "copy C:\\ZEMB\\A.TXT C:\\ZEMB" + (c.target.empty() ? "" : "\\" + c.target)});
    EXPECT_EQ(run.err,
              "copy: cannot copy C:\\ZEMB\\A.TXT: The file cannot be copied onto itself\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(drive.read("A.TXT"), "the only copy");
    const struct stat after = status_of(drive.path("A.TXT"));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(fs::read_symlink(drive.path("SOFT.TXT")), "A.TXT");
    EXPECT_EQ(temporary_files(drive), std::vector<std::string>{});
  }
}

// Where no new file can be made beside the destination, a destination the
// user may write is written in place, as cp does; the directory's refusal
// still stands for anything else.
TEST(CopyDestination, DirectoryThatTakesNoNewFileGetsTheCopyInPlace) {
  SKIP_ON_WINDOWS();
  struct Case {
    const char* target;
    mode_t mode;  // of the destination, when there is one
    std::string err;
    int status;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"OPEN.TXT", 0666, "", 0, "fsm1"},
      {"SHUT.TXT", 0444, "copy: cannot write C:\\ZEMB\\SHUT.TXT: Permission denied\n", 1,
       "old bytes"},
      {"NEW.TXT", 0, "copy: cannot write C:\\ZEMB\\NEW.TXT: Permission denied\n", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Drive drive;
    if (c.mode != 0) {
      drive.write(c.target, "old bytes");
      ASSERT_EQ(::chmod(drive.path(c.target).c_str(), c.mode), 0);
    }
    open_to_everyone(drive, false);
    if (!unprivileged_runs_possible(drive)) {
      GTEST_SKIP() << "nobody cannot reach the program or the drive";
    }
    const ino_t inode = c.mode != 0 ? status_of(drive.path(c.target)).st_ino : 0;
    RunOptions options;
    options.unprivileged = true;
    const RunResult run = copy(drive, "FSM1.TXT", c.target, options);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(drive.read(c.target), c.bytes);
    if (c.mode != 0) {
      const struct stat after = status_of(drive.path(c.target));
      EXPECT_EQ(after.st_ino, inode);
      EXPECT_EQ(after.st_mode & 07777, c.mode);
      EXPECT_EQ(after.st_uid, ::geteuid());
    }
  }
}

// A write past `ulimit -f` is a failed copy, not a process ended by SIGXFSZ
// with its unfinished file left beside the destination.
TEST(CopyDestination, FileSizeLimitFailsTheCopyAndLeavesNothing) {
  SKIP_ON_WINDOWS();
  Drive drive;
  drive.write("BIG.BIN", megabyte());
  drive.write("DST.BIN", "kept");
  const std::string program = program_under_test();
  RunOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", "ulimit -f 1 && exec \"$0\" /c \"$1\"",
                       program.substr(0, program.find_last_of('/') + 1) + "setctl-cmd",
                       "copy C:\\ZEMB\\BIG.BIN C:\\ZEMB\\DST.BIN"};
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.err, "copy: cannot write C:\\ZEMB\\DST.BIN: File too large\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(drive.read("DST.BIN"), "kept");
  EXPECT_EQ(temporary_files(drive), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
