// A shared fcntl read lock on the folder itself: a folder can be opened for
// reading only, which is all a read lock needs, and several runs may hold one
// at once, each seen by the others. F_GETLK for a write lock then names a
// holder. fcntl locks hold over NFS as well, and go with the process.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folder_hold.h"

namespace setctl {

namespace {

int open_folder(const std::string& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

std::optional<FolderHolder> holder_of(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &whole) != 0 || whole.l_type == F_UNLCK) return std::nullopt;
  return FolderHolder{whole.l_pid > 0 ? static_cast<std::uint32_t>(whole.l_pid) : 0};
}

}  // namespace

std::optional<FolderHolder> hold_folder(const std::string& folder) {
  const int fd = open_folder(folder);
  if (fd == -1) return std::nullopt;
  const std::optional<FolderHolder> other = holder_of(fd);
  struct flock whole {};
  whole.l_type = F_RDLCK;
  whole.l_whence = SEEK_SET;
  // Closing any descriptor of the folder would let the lock go: this one
  // stays open to the end of the process, and nothing else opens the folder.
  if (::fcntl(fd, F_SETLK, &whole) != 0) ::close(fd);
  return other;
}

std::optional<FolderHolder> folder_holder(const std::string& folder) {
  const int fd = open_folder(folder);
  if (fd == -1) return std::nullopt;
  const std::optional<FolderHolder> holder = holder_of(fd);
  ::close(fd);
  return holder;
}

}  // namespace setctl
