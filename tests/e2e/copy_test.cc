// The port's own copy where the destination is not a plain file of the
// user's in a directory of the user's: FIFOs and devices, other owners,
// the source itself, directories that take no new file, and a size limit.
// Then the ways the bytes go: a clone of the extents, a copy inside the
// kernel, and the buffer for whatever the kernel declines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/fiemap.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
    if (name.rfind(".setctl-copy-", 0) == 0 || name.rfind(".setctl-kept-", 0) == 0) {
      left.push_back(entry.path().string());
    }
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

// A copy over a file leaves it as it was but for its bytes, as cp does: its
// access list and other extended attributes, and in a sticky folder, where
// another user's file may be written but not replaced, it is written where
// it is (its owner and mode kept).
TEST(CopyDestination, ReplacedFileKeepsItsAccessListAndStickyFoldersAreWrittenOver) {
  SKIP_ON_WINDOWS();
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users take root to make";
  {
    SCOPED_TRACE("an access list");
    Drive drive;
    drive.write("OUT.TXT", "old");
    const std::string target = drive.path("OUT.TXT");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    // user::rw- user:1000:rw- group::r-- mask::rw- other::r--, as the
    // kernel takes it: a version, then (tag, permissions, id) by tag.
    const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
      std::string bytes(8, '\0');
      std::memcpy(bytes.data(), &tag, 2);
      std::memcpy(bytes.data() + 2, &perm, 2);
      std::memcpy(bytes.data() + 4, &id, 4);
      return bytes;
    };
    const std::uint32_t version = 2;
    const std::uint32_t none = 0xFFFFFFFF;
    std::string list(reinterpret_cast<const char*>(&version), 4);
    list += entry(0x01, 6, none) + entry(0x02, 6, 1000) + entry(0x04, 4, none) +
            entry(0x10, 6, none) + entry(0x20, 4, none);
    if (::setxattr(target.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0) {
      GTEST_SKIP() << "the file system keeps no access lists";
    }
    const auto acl = [&] {
      std::array<char, 512> text{};
      ssize_t length =
          ::getxattr(target.c_str(), "system.posix_acl_access", text.data(), text.size());
      return length < 0 ? std::string()
                        : std::string(text.data(), static_cast<std::size_t>(length));
    };
    const std::string before = acl();
    const mode_t mode = status_of(target).st_mode & 07777;
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(::setxattr(target.c_str(), "user.origin", "lab", 3, 0), 0);
    const RunResult run = copy(drive, "D1.TXT", "OUT.TXT");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(drive.read("OUT.TXT"), "d1");
    EXPECT_EQ(acl(), before);
    EXPECT_EQ(status_of(target).st_mode & 07777, mode);
    std::array<char, 16> origin{};
    EXPECT_EQ(::getxattr(target.c_str(), "user.origin", origin.data(), origin.size()), 3);
    EXPECT_EQ(temporary_files(drive), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("a sticky folder");
    Drive drive;
    open_to_everyone(drive, true);
    ASSERT_EQ(::chmod(drive.path("").c_str(), 01777), 0);
    if (!unprivileged_runs_possible(drive)) GTEST_SKIP() << "nobody cannot reach the drive";
    drive.write("SHARED.TXT", "old");
    ASSERT_EQ(::chown(drive.path("SHARED.TXT").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(drive.path("SHARED.TXT").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(drive.path("D1.TXT").c_str(), 0644), 0);
    RunOptions as_nobody;
    as_nobody.unprivileged = true;
    const RunResult run = copy(drive, "D1.TXT", "SHARED.TXT", as_nobody);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(drive.read("SHARED.TXT"), "d1");
    const struct stat after = status_of(drive.path("SHARED.TXT"));
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(temporary_files(drive), std::vector<std::string>{});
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

// Bytes of every value in no repeating block a lost or doubled piece would
// hide, `size` of them.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x12345678;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// What a copy that worked leaves: the bytes, the new file's mode, nothing
// unfinished.
void expect_copied(const Drive& drive, const RunResult& run, const std::string& target,
                   const std::string& bytes) {
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  const std::optional<std::string> written = drive.read(target);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written == bytes) << written->size() << " bytes of " << bytes.size();
  EXPECT_EQ(temporary_files(drive), std::vector<std::string>{});
}

// Regular files of every shape on the drive's own file system, where the
// kernel clones or copies them, over a destination that is there and one
// that is not.
TEST(CopyPath, RegularFilesOnOneFileSystemArriveWhole) {
  SKIP_ON_WINDOWS();
  struct Case {
    const char* what;
    std::function<std::string(const Drive&)> make;  // makes SRC.BIN, gives its bytes
  };
  const Case cases[] = {
      {"several MiB, not a whole number of pages",
       [](const Drive& drive) {
         std::string bytes = patterned((3 << 20) + 4097);
         drive.write("SRC.BIN", bytes);
         return bytes;
       }},
      {"empty",
       [](const Drive& drive) {
         drive.write("SRC.BIN", "");
         return std::string();
       }},
      {"a hole of 8 MiB, then bytes",
       [](const Drive& drive) {
         const std::string tail = patterned(5000);
         drive.write("SRC.BIN", "");
         fs::resize_file(drive.path("SRC.BIN"), std::uintmax_t{8} << 20);
         std::ofstream(drive.path("SRC.BIN"), std::ios::binary | std::ios::app) << tail;
         return std::string(std::size_t{8} << 20, '\0') + tail;
       }},
  };
  for (const Case& c : cases) {
    for (const bool there : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (there ? ", over a file" : ", a new file"));
      Drive drive;
      const std::string bytes = c.make(drive);
      if (there) {
        drive.write("DST.BIN", patterned(10 << 20));
        ASSERT_EQ(::chmod(drive.path("DST.BIN").c_str(), 0640), 0);
      }
      const RunResult run = copy(drive, "SRC.BIN", "DST.BIN");
      expect_copied(drive, run, "DST.BIN", bytes);
      if (there) {
        EXPECT_EQ(status_of(drive.path("DST.BIN")).st_mode & 07777, 0640u);
      }
    }
  }
}

// Sources the kernel copies nothing from: a FIFO, a device, a /proc file
// that tells its size as 0 and yet has bytes.
TEST(CopyPath, SourceThatIsNoRegularFileGoesThroughTheBuffer) {
  SKIP_ON_WINDOWS();
  struct Case {
    const char* what;
    // Makes SRC in the drive and gives the bytes it will deliver.
    std::function<std::string(const Drive&, std::thread&)> make;
  };
  const Case cases[] = {
      {"a FIFO",
       [](const Drive& drive, std::thread& feeder) {
         EXPECT_EQ(::mkfifo(drive.path("SRC").c_str(), 0600), 0);
         std::string bytes = patterned((1 << 20) + 3);
         feeder = std::thread([path = drive.path("SRC"), bytes] {
           const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
           if (fd < 0) return;
           std::size_t done = 0;
           while (done < bytes.size()) {
             const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
             if (put <= 0) break;
             done += static_cast<std::size_t>(put);
           }
           ::close(fd);
         });
         return bytes;
       }},
      {"the null device",
       [](const Drive& drive, std::thread&) {
         fs::create_symlink("/dev/null", drive.path("SRC"));
         return std::string();
       }},
      {"a /proc file",
       [](const Drive& drive, std::thread&) {
         fs::create_symlink("/proc/version", drive.path("SRC"));
         std::ifstream in("/proc/version", std::ios::binary);
         std::string bytes(std::istreambuf_iterator<char>(in), {});
         EXPECT_NE(bytes, "");
         return bytes;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive drive;
    std::thread feeder;
    const std::string bytes = c.make(drive, feeder);
    RunOptions options;
    options.may_hang = true;
    const RunResult run = copy(drive, "SRC", "DST.BIN", options);
    if (feeder.joinable()) feeder.join();
    expect_copied(drive, run, "DST.BIN", bytes);
  }
}

#if defined(__linux__)

// A directory on another file system than the drive's, removed at the end;
// empty when there is none to be had.
class ElsewhereDirectory {
 public:
  explicit ElsewhereDirectory(const Drive& drive) {
    struct stat shm {};
    if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == status_of(drive.root()).st_dev) return;
    std::string pattern = "/dev/shm/setctl-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ElsewhereDirectory() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ElsewhereDirectory(const ElsewhereDirectory&) = delete;
  ElsewhereDirectory& operator=(const ElsewhereDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The kernel copies within one file system (EXDEV): either end elsewhere,
// reached through a link, takes the buffer, and a replaced destination
// there keeps its mode.
TEST(CopyPath, FileOnAnotherFileSystemArrivesWhole) {
  SKIP_ON_WINDOWS();
  Drive drive;
  const ElsewhereDirectory elsewhere(drive);
  if (elsewhere.path().empty()) {
    GTEST_SKIP() << "no /dev/shm on another file system than the drive's";
  }
  const std::string bytes = patterned((2 << 20) + 11);
  {
    SCOPED_TRACE("source elsewhere");
    std::ofstream(elsewhere.path() + "/SRC.BIN", std::ios::binary) << bytes;
    fs::create_symlink(elsewhere.path() + "/SRC.BIN", drive.path("SRC.BIN"));
    expect_copied(drive, copy(drive, "SRC.BIN", "DST.BIN"), "DST.BIN", bytes);
  }
  {
    SCOPED_TRACE("destination elsewhere");
    drive.write("MINE.BIN", bytes);
    std::ofstream(elsewhere.path() + "/THERE.BIN", std::ios::binary) << "old bytes";
    ASSERT_EQ(::chmod((elsewhere.path() + "/THERE.BIN").c_str(), 0604), 0);
    fs::create_symlink(elsewhere.path() + "/THERE.BIN", drive.path("THERE.BIN"));
    expect_copied(drive, copy(drive, "MINE.BIN", "THERE.BIN"), "THERE.BIN", bytes);
    EXPECT_EQ(status_of(elsewhere.path() + "/THERE.BIN").st_mode & 07777, 0604u);
    EXPECT_TRUE(fs::is_symlink(drive.path("THERE.BIN")));
    for (const auto& entry : fs::directory_iterator(elsewhere.path())) {
      EXPECT_NE(entry.path().filename().string().rfind(".setctl-copy-", 0), 0u) << entry.path();
    }
  }
}

// Where the drive's file system shares extents (btrfs, XFS), the copy is a
// clone: the destination's extents are the source's.
TEST(CopyPath, CloneSharesTheSourceExtentsWhereTheFileSystemCan) {
  SKIP_ON_WINDOWS();
  Drive drive;
  const std::string bytes = patterned(1 << 20);
  drive.write("SRC.BIN", bytes);
  {
    drive.write("PROBE.BIN", "");
    const int from = ::open(drive.path("SRC.BIN").c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open(drive.path("PROBE.BIN").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    const int cloned = ::ioctl(to, FICLONE, from);
    const int error = errno;
    ::close(from);
    ::close(to);
    drive.remove("PROBE.BIN");
    if (cloned != 0) {
      GTEST_SKIP() << "the drive's file system clones no file (" << std::strerror(error)
                   << "); TMPDIR on btrfs or XFS runs this";
    }
  }
  drive.write("DST.BIN", "old bytes");
  ASSERT_EQ(::chmod(drive.path("DST.BIN").c_str(), 0640), 0);
  expect_copied(drive, copy(drive, "SRC.BIN", "DST.BIN"), "DST.BIN", bytes);
  EXPECT_EQ(status_of(drive.path("DST.BIN")).st_mode & 07777, 0640u);

  constexpr unsigned kMostExtents = 64;
  std::vector<std::byte> space(sizeof(fiemap) + kMostExtents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(space.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kMostExtents;
  const int fd = ::open(drive.path("DST.BIN").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int mapped = ::ioctl(fd, FS_IOC_FIEMAP, map);
  ::close(fd);
  ASSERT_EQ(mapped, 0) << std::strerror(errno);
  ASSERT_GT(map->fm_mapped_extents, 0u);
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
    EXPECT_NE(map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED, 0u) << "extent " << i;
  }
}

// Stands for a call the kernel lets through in copy_with_kernel_refusing.
constexpr int kAllowed = -1;

// Runs setctl-cmd as the harness would, with the kernel made to answer a
// clone with `clone_error` and every copy_file_range (and renameat2, unless
// 0) with `copy_error`, as an old kernel or a file system without them does:
// kAllowed lets the call through, 0 makes copy_file_range return 0 having
// done nothing.
RunResult copy_with_kernel_refusing(const Drive& drive, int clone_error, int copy_error,
                                    const std::string& source, const std::string& target) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  constexpr std::uint32_t kArch = 0;
#endif
  RunResult result;
  if (kArch == 0) return result;
  const auto refuse = [](int error) {
    return static_cast<std::uint32_t>(
        error == kAllowed ? SECCOMP_RET_ALLOW : SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA));
  };
  const auto load = [](std::uint32_t offset) {
    return sock_filter{static_cast<std::uint16_t>(BPF_LD | BPF_W | BPF_ABS), 0, 0, offset};
  };
  const auto jump_if = [](std::uint32_t value, std::uint8_t skip_unless) {
    return sock_filter{static_cast<std::uint16_t>(BPF_JMP | BPF_JEQ | BPF_K), 0, skip_unless,
                       value};
  };
  const auto give = [](std::uint32_t action) {
    return sock_filter{static_cast<std::uint16_t>(BPF_RET | BPF_K), 0, 0, action};
  };
  // The low half of the ioctl request, which holds all of FICLONE.
  const std::uint32_t request_offset = offsetof(seccomp_data, args) + sizeof(std::uint64_t);
  sock_filter program[] = {
      load(offsetof(seccomp_data, arch)),
      jump_if(kArch, 9),
      load(offsetof(seccomp_data, nr)),
      jump_if(SYS_copy_file_range, 1),
      give(refuse(copy_error)),
      // A kernel or file system without copy_file_range may well have no
      // swap of names either: the copy then takes its place by a rename.
      jump_if(SYS_renameat2, 1),
      give(refuse(copy_error == 0 ? kAllowed : copy_error)),
      jump_if(SYS_ioctl, 3),
      load(request_offset),
      jump_if(FICLONE, 1),
      give(refuse(clone_error)),
      give(SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};

  const std::string interpreter =
      program_under_test().substr(0, program_under_test().find_last_of('/') + 1) + "setctl-cmd";
  const std::string command = "copy C:\\ZEMB\\" + source + " C:\\ZEMB\\" + target;
  const std::string drive_setting = "SETCTL_DRIVE_C=" + drive.root();
  const std::array<const char*, 4> argv{interpreter.c_str(), "/c", command.c_str(), nullptr};
  const std::array<const char*, 2> envp{drive_setting.c_str(), nullptr};
  const std::string errors = drive.root() + "/refused-stderr.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(125);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
      ::_exit(124);
    }
    ::execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(errors, std::ios::binary);
  result.err.assign(std::istreambuf_iterator<char>(in), {});
  fs::remove(errors);
  return result;
}

// Whatever the kernel declines, the copy goes through the buffer with the
// same result: no clone and no copy_file_range (an old kernel), no copy
// between these files (another file system, a file system that has none), a
// kernel copy that gives nothing at once (as from /proc on some kernels), a
// clone declined and the kernel copy taken.
TEST(CopyPath, KernelThatDeclinesLeavesTheCopyToTheBuffer) {
  SKIP_ON_WINDOWS();
#if !defined(__x86_64__) && !defined(__aarch64__)
  GTEST_SKIP() << "the refusing filter is written for x86-64 and aarch64";
#endif
  struct Case {
    const char* what;
    int clone_error;
    int copy_error;
  };
  const Case cases[] = {
      {"neither known to the kernel", ENOTTY, ENOSYS}, {"another file system", EXDEV, EXDEV},
      {"not supported here", EOPNOTSUPP, EOPNOTSUPP},  {"not for these files", EINVAL, EINVAL},
      {"the kernel copy failing", EOPNOTSUPP, EIO},    {"only the clone declined", EOPNOTSUPP, 0},
  };
  for (const Case& c : cases) {
    for (const bool there : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (there ? ", over a file" : ", a new file"));
      Drive drive;
      const std::string bytes = patterned((1 << 20) + 77);
      drive.write("SRC.BIN", bytes);
      if (there) {
        drive.write("DST.BIN", "old bytes");
        ASSERT_EQ(::chmod(drive.path("DST.BIN").c_str(), 0604), 0);
      }
      const RunResult run =
          copy_with_kernel_refusing(drive, c.clone_error, c.copy_error, "SRC.BIN", "DST.BIN");
      ASSERT_NE(run.status, 124) << "no seccomp filter here";
      expect_copied(drive, run, "DST.BIN", bytes);
      if (there) {
        EXPECT_EQ(status_of(drive.path("DST.BIN")).st_mode & 07777, 0604u);
      }
    }
  }
}

#endif  // __linux__

}  // namespace
}  // namespace e2e
