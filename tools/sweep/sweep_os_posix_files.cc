/*
 * Implements the file and folder half of PosixSweepOs and the helpers the other parts share. Each
 * failure becomes a message through failure or open_failure. open_regular is the gate for reading
 * and writing single files: it refuses FIFOs, devices and, for writes, symbolic links without
 * blocking. list_files walks a tree recursively through links and keeps a stack of ancestor
 * folders to catch loops. remove_tree works through descriptors with openat and unlinkat, and
 * makes read-only folders writable on the way.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/descriptor.h"
#include "platform/descriptor_copy.h"
#include "sweep_os_posix.h"

namespace setctl::sweep::posix {

namespace {

// What open_regular says of a file that is no regular one: no errno means it.
constexpr int kNotRegular = -1;

}  // namespace

// Builds a message such as "cannot read /x: No such file or directory".
std::string failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

int open_regular(const std::string& path, int flags, mode_t mode, int& error) {
  // Only reads follow a link. O_NOFOLLOW makes a write open fail with ELOOP when the last
  // component is a link.
  const int follow = (flags & O_ACCMODE) == O_RDONLY ? 0 : O_NOFOLLOW;
  // With O_NONBLOCK, opening a FIFO for reading returns at once, and opening one for writing with
  // no reader fails with ENXIO. O_CLOEXEC keeps the descriptor out of children.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | follow, mode);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    error = kNotRegular;
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string open_failure(const std::string& what, const std::string& path, int error) {
  // ENXIO is what a non-blocking write open of a FIFO with no reader gives, so it counts as not
  // regular too.
  if (error == kNotRegular || error == ENXIO) return what + " " + path + ": not a regular file";
  if (error == ELOOP) return what + " " + path + ": a symbolic link, where a file should be";
  return failure(what, path, error);
}

// Loops until every byte is out, moves past partial writes and retries after EINTR. It returns
// false on an error or a write of zero bytes.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

mode_t process_umask() {
  // The umask can only be read by setting it, so it is set to 0 and put back at once. The static
  // makes this happen once, in the constructor, and later calls never touch it.
  static const mode_t mask = [] {
    const mode_t current = ::umask(0);
    ::umask(current);
    return current;
  }();
  return mask;
}

namespace {

// The copy setctl-cmd makes too; the messages are the gathering's own.
std::string copy_bytes(int in, int out, const std::string& from, const std::string& to) {
  const DescriptorCopy copy = copy_descriptor_bytes(in, out);
  switch (copy.failed) {
    case DescriptorCopy::Failed::kNothing:
      return {};
    case DescriptorCopy::Failed::kRead:
      return failure("cannot read", from, copy.error);
    case DescriptorCopy::Failed::kWrite:
      return failure("cannot write", to, copy.error);
  }
  // Reached only for a value outside the three named cases.
  return {};
}

// Folders are followed through symbolic links, so a loop of them is told by
// a folder that is its own ancestor, whatever the depth of real folders.
struct FolderId {
  dev_t device;
  ino_t inode;
};

// prefix is the folder's path relative to root, and "" for root itself. All names are read and the
// stream is closed before recursing, so only one directory stream is open at a time, whatever the
// depth.
std::string list_below(const std::string& root, const std::string& prefix,
                       std::vector<FolderId>& ancestors, std::vector<TreeFile>& files) {
  const std::string folder = prefix.empty() ? root : root + "/" + prefix;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return failure("cannot read", folder, errno);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    const std::string path = root + "/" + relative;
    struct stat info {};
    // stat follows links, so a link to a folder is walked and a link to a file is listed as a
    // file.
    if (::stat(path.c_str(), &info) != 0) return failure("cannot read", path, errno);
    if (S_ISDIR(info.st_mode)) {
      // If root/a/up links back to root, stat gives root's device and inode. Root is the first
      // ancestor, so the walk stops with an error instead of looping.
      for (const FolderId& above : ancestors) {
        if (above.device == info.st_dev && above.inode == info.st_ino) {
          return path + ": a link to a folder above it";
        }
      }
      ancestors.push_back({info.st_dev, info.st_ino});
      std::string problem = list_below(root, relative, ancestors, files);
      ancestors.pop_back();
      if (!problem.empty()) return problem;
    } else if (S_ISREG(info.st_mode)) {
      // The time is in nanoseconds: 5 s and 20 ns give 5000000020. Only the owner's execute bit
      // sets executable.
      files.push_back(
          {relative, static_cast<std::uint64_t>(info.st_size),
           static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
           static_cast<std::uint64_t>(info.st_ino), (info.st_mode & S_IXUSR) != 0});
    } else {
      // A FIFO, device or socket anywhere in the tree stops the listing.
      return path + ": not a regular file or folder";
    }
  }
  return {};
}

// Removes what is in a folder, then the folder. A folder a run left
// read-only is made writable first: as any user but root, nothing in it
// could be removed otherwise. The first reason something stays is kept.
void remove_below(int parent, const char* name, const std::string& path, std::string& problem) {
  // O_DIRECTORY with O_NOFOLLOW fails for a file or a link, so a link is unlinked itself and what
  // it points to is never entered. An ENOENT here stays quiet.
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT && problem.empty()) {
      problem = failure("cannot remove", path, errno);
    }
    return;
  }
  ::fchmod(fd, S_IRWXU);
  // On success the DIR owns fd and closedir closes it; on failure fd is closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    if (problem.empty()) problem = failure("cannot read", path, errno);
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
  }
  for (const std::string& entry_name : names) {
    // Each entry is first unlinked as a file; if that fails, as it does for a folder, it is
    // removed recursively.
    if (::unlinkat(::dirfd(dir), entry_name.c_str(), 0) != 0) {
      remove_below(::dirfd(dir), entry_name.c_str(), path + "/" + entry_name, problem);
    }
  }
  ::closedir(dir);
  // If anything stayed, this fails with ENOTEMPTY, but problem already holds the first reason and
  // keeps it.
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT && problem.empty()) {
    problem = failure("cannot remove", path, errno);
  }
}

}  // namespace

bool PosixSweepOs::is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PosixSweepOs::is_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string PosixSweepOs::make_directories(const std::string& path) {
  // Parents are made first: "a/b/c" makes "a", then "a/b", then "a/b/c". The test slash > 0 stops
  // "/a" from recursing into "".
  if (path.empty() || is_directory(path)) return {};
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (std::string problem = make_directories(path.substr(0, slash)); !problem.empty()) {
      return problem;
    }
  }
  // The umask trims 0777. EEXIST is not reported, so something made between the check and mkdir
  // does not fail the call.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    return failure("cannot make", path, errno);
  }
  return {};
}

std::string PosixSweepOs::make_directory(const std::string& path) {
  // Unlike make_directories, a name that already exists is a failure here.
  if (::mkdir(path.c_str(), 0777) != 0) return failure("cannot make", path, errno);
  return {};
}

std::string PosixSweepOs::share_as_made(const std::string& path) {
  // chmod ignores the umask, so the mask is applied by hand: with umask 022 the folder gets 0755.
  if (::chmod(path.c_str(), 0777 & ~process_umask()) != 0) {
    return failure("cannot set the mode of", path, errno);
  }
  return {};
}

std::string PosixSweepOs::make_unique_directory(const std::string& parent,
                                                const std::string& prefix, std::string& made) {
  // mkdtemp replaces the six X's and creates the folder with mode 0700, which share_as_made can
  // widen.
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    return failure("cannot make a folder in", parent, errno);
  made = pattern;
  return {};
}

std::string PosixSweepOs::list_files(const std::string& root, std::vector<TreeFile>& files) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return failure("cannot read", root, errno);
  // Root is the first ancestor, so a link anywhere below that leads back to it is caught.
  std::vector<FolderId> ancestors = {{info.st_dev, info.st_ino}};
  return list_below(root, "", ancestors, files);
}

std::string PosixSweepOs::copy_file(const std::string& from, const std::string& to,
                                    bool executable) {
  int error = 0;
  Descriptor in(open_regular(from, O_RDONLY, 0, error));
  if (in.get() < 0) return open_failure("cannot read", from, error);
  // Unlinking first and then creating with O_EXCL and O_NOFOLLOW gives a new file with a fresh
  // mode. It never writes through a file or link already at `to`, and the umask still trims the
  // mode.
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) return failure("cannot replace", to, errno);
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        executable ? 0755 : 0644));
  if (out.get() < 0) return failure("cannot write", to, errno);
  if (std::string problem = copy_bytes(in.get(), out.get(), from, to); !problem.empty()) {
    return problem;
  }
  // A failed close is reported as a failed write.
  if (!out.close()) return failure("cannot write", to, errno);
  return {};
}

std::string PosixSweepOs::write_file(const std::string& path, const std::string& bytes) {
  // Truncated only once it is known to be a regular file.
  int error = 0;
  // Opened without O_TRUNC, so a file that is not regular is refused before it is cut. The umask
  // trims the 0666 mode.
  Descriptor out(open_regular(path, O_WRONLY | O_CREAT, 0666, error));
  if (out.get() < 0) return open_failure("cannot write", path, error);
  if (::ftruncate(out.get(), 0) != 0) return failure("cannot write", path, errno);
  if (!write_all(out.get(), bytes.data(), bytes.size()) || !out.close()) {
    return failure("cannot write", path, errno);
  }
  return {};
}

std::optional<std::string> PosixSweepOs::read_file(const std::string& path) {
  int error = 0;
  // Any failure to open, including a file that is not regular, gives nullopt without a reason.
  Descriptor in(open_regular(path, O_RDONLY, 0, error));
  if (in.get() < 0) return std::nullopt;
  std::string bytes;
  // The file is read in 64 KiB chunks until read returns 0.
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

std::string PosixSweepOs::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failure("cannot move into", to, errno);
  return {};
}

std::string PosixSweepOs::exchange(const std::string& from, const std::string& to,
                                   bool& unsupported) {
  unsupported = false;
  // RENAME_EXCHANGE needs both names to exist and swaps them in one step.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return {};
  const int error = errno;
  // EINVAL, ENOSYS and ENOTSUP mean the kernel or file system lacks the swap, and the caller is
  // told so through unsupported.
  unsupported = error == EINVAL || error == ENOSYS || error == ENOTSUP;
  return failure("cannot move into", to, error);
}

std::optional<std::string> PosixSweepOs::identity(const std::string& path) {
  struct stat info {};
  // lstat gives a link its own identity rather than its target's. The result is device and inode
  // in decimal, for example "2049:131074".
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return std::to_string(static_cast<std::uint64_t>(info.st_dev)) + ":" +
         std::to_string(static_cast<std::uint64_t>(info.st_ino));
}

std::string PosixSweepOs::remove_tree(const std::string& path) {
  std::string problem;
  // AT_FDCWD resolves a relative path from the current folder. If path itself is a link, only the
  // link is removed.
  remove_below(AT_FDCWD, path.c_str(), path, problem);
  return problem;
}

std::vector<std::string> PosixSweepOs::names_in(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  // An unreadable folder gives an empty list, just as an empty folder does.
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<std::string> PosixSweepOs::real_path(const std::string& path) {
  // Given nullptr, realpath allocates the buffer that std::free releases below.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result = resolved;
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own buffer
  return result;
}

std::optional<std::int64_t> PosixSweepOs::modified_s(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Only the whole seconds are kept, unlike the nanoseconds that list_files records.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

}  // namespace setctl::sweep::posix
