#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "sweep_os_posix.h"

namespace setctl::sweep::posix {

namespace {

std::string read_from(int fd) {
  std::string bytes;
  std::array<char, 512> buffer{};
  for (off_t at = 0; bytes.size() < 4096;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    at += got;
  }
  return bytes;
}

}  // namespace

int PosixSweepOs::lock(const std::string& path, const std::string& holder, std::string& held_by,
                       std::string& problem) {
  int error = 0;
  const int fd = open_regular(path, O_RDWR | O_CREAT, 0666, error);
  if (fd < 0) {
    problem = open_failure("cannot open", path, error);
    return -1;
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &whole) != 0) {
    const int error = errno;
    if (error == EAGAIN || error == EACCES) {
      held_by = read_from(fd);
    } else {
      problem = failure("cannot lock", path, error);
    }
    ::close(fd);
    return -1;
  }
  if (::ftruncate(fd, 0) != 0 || !write_all(fd, holder.data(), holder.size())) {
    problem = failure("cannot write", path, errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

void PosixSweepOs::unlock(int handle) {
  if (handle >= 0) ::close(handle);
}

std::optional<std::string> PosixSweepOs::lock_holder(const std::string& path) {
  // Opened for reading only: F_GETLK asks about a write lock all the
  // same, and a reader without the right to write sees who holds it. A
  // file this process locks itself is never asked about here, as closing
  // it would let its lock go.
  int error = 0;
  const int fd = open_regular(path, O_RDONLY, 0, error);
  if (fd < 0) return std::nullopt;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  std::optional<std::string> holder;
  if (::fcntl(fd, F_GETLK, &whole) == 0 && whole.l_type != F_UNLCK) holder = read_from(fd);
  ::close(fd);
  return holder;
}

}  // namespace setctl::sweep::posix
