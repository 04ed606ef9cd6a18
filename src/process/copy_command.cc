#include "process/copy_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/drive_path.h"
#include "process/interrupt_cleanup.h"
#include "process/program_launcher.h"

namespace setctl {

namespace {

std::string lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failure to flush shows.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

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

std::string failure(std::string_view what, std::string_view name, int error) {
  return "copy: " + std::string(what) + " " + std::string(name) + ": " + std::strerror(error);
}

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that writing to `path` reaches: symbolic links followed, each
// relative one from the directory that holds it. The file itself need not
// exist (a link may name a file yet to be made). 0, or the errno that stopped
// the walk.
int follow_links(std::string& path) {
  constexpr int kMostLinks = 40;  // what the kernel follows before ELOOP
  for (int followed = 0;; ++followed) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(info.st_mode)) return 0;
    if (followed == kMostLinks) return ELOOP;
    std::array<char, 4096> link{};
    const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) == link.size()) return ENAMETOOLONG;
    const std::string to(link.data(), static_cast<std::size_t>(length));
    path = !to.empty() && to.front() == '/' ? to : directory_of(path) + "/" + to;
  }
}

// The mode a newly created file gets: everyone may read and write it, less the umask.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string command_from_arguments(const std::vector<std::string>& arguments,
                                   std::string& problem) {
  if (arguments.empty() || (arguments[0] != "/c" && arguments[0] != "/C")) {
    problem = "usage: setctl-cmd /c COMMAND";
    return {};
  }
  std::string command;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) command += ' ';
    command += arguments[i];
  }
  if (split_words(command).empty()) {
    problem = "setctl-cmd: no command after /c";
    return {};
  }
  return command;
}

bool is_copy_command(std::string_view command) {
  const auto words = split_words(command);
  return !words.empty() && lower(words[0]) == "copy";
}

std::string copy_file_command(std::string_view command, std::string_view drive_root) {
  const auto words = split_words(command);
  if (words.size() != 3) return "copy: give a source and a destination: copy SRC DST";
  const std::string& source_name = words[1];
  const std::string& target_name = words[2];
  const std::string source = map_drive_path(source_name, drive_root, true);
  std::string target = map_drive_path(target_name, drive_root, true);

  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return failure("cannot open", source_name, errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return failure("cannot read", source_name, errno);
  if (S_ISDIR(info.st_mode)) return failure("cannot copy", source_name, EISDIR);

  // Into a directory, the copy keeps the source's name.
  struct stat target_info {};
  if (::stat(target.c_str(), &target_info) == 0 && S_ISDIR(target_info.st_mode)) {
    target += '/';
    target += base_name(source);
  }
  // A symbolic link stays and its target gets the bytes, as cp and the
  // Windows copy do: the new file is made beside the target, not the link.
  if (const int error = follow_links(target); error != 0) {
    return failure("cannot write", target_name, error);
  }
  // A destination that may not be written is refused, not swapped for a new
  // file, and a replaced one keeps its permissions.
  mode_t mode = new_file_mode();
  if (::stat(target.c_str(), &target_info) == 0) {
    if (::access(target.c_str(), W_OK) != 0) return failure("cannot write", target_name, errno);
    mode = target_info.st_mode & 07777;
  }

  // Removed on every way out but the rename, an interrupt included.
  RemoveOnInterrupt temporary_file;
  std::string temporary = directory_of(target) + "/.setctl-copy-XXXXXX";
  Descriptor out(temporary_file.create(temporary));
  if (out.get() < 0) return failure("cannot write", target_name, errno);
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure("cannot read", source_name, errno);
    if (got == 0) break;
    if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(got))) {
      return failure("cannot write", target_name, errno);
    }
  }
  // A replaced file whose mode cannot be given back is not replaced.
  if (::fchmod(out.get(), mode) != 0) return failure("cannot write", target_name, errno);
  if (!out.close() || !temporary_file.rename_to(target)) {
    return failure("cannot write", target_name, errno);
  }
  return {};
}

}  // namespace setctl
