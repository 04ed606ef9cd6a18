#include "process/copy_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/descriptor.h"
#include "platform/descriptor_copy.h"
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

// What one copy works with: the open source, and the names as the operator
// wrote them for its messages.
struct Copy {
  int in;
  const std::string& source_name;
  const std::string& target_name;
  const struct stat& source;

  // True when `file` is the source under whatever name.
  bool is(const struct stat& file) const {
    return file.st_dev == source.st_dev && file.st_ino == source.st_ino;
  }

  // Refused before anything is opened for writing: the rename would split a
  // hard link and an in-place write would truncate the bytes being read.
  std::string onto_itself() const {
    return "copy: cannot copy " + source_name + ": The file cannot be copied onto itself";
  }

  // The source into `out`, from where each stands: the kernel does it
  // where it can (a clone, copy_file_range), a buffer elsewhere. Empty, or
  // the line that reports the failure.
  std::string transfer(Descriptor& out) const {
    const DescriptorCopy done = copy_descriptor_bytes(in, out.get());
    switch (done.failed) {
      case DescriptorCopy::Failed::kNothing:
        return {};
      case DescriptorCopy::Failed::kRead:
        return failure("cannot read", source_name, done.error);
      case DescriptorCopy::Failed::kWrite:
        break;
    }
    return failure("cannot write", target_name, done.error);
  }
};

// A FIFO, device or socket is written, never replaced: `copy X /dev/null`
// must leave the device where it was. The open does not wait, so a FIFO that
// no one reads fails at once (ENXIO) rather than holding an operator's pause
// until someone comes; once open, writes wait for a slow reader as usual.
std::string write_to_device(const Copy& copy, const std::string& target) {
  Descriptor out(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (out.get() < 0) return failure("cannot write", copy.target_name, errno);
  struct stat info {};
  if (::fstat(out.get(), &info) != 0) return failure("cannot write", copy.target_name, errno);
  // The source may have taken the destination's name since it was looked at.
  if (copy.is(info)) return copy.onto_itself();
  const int flags = ::fcntl(out.get(), F_GETFL);
  if (flags < 0 || ::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return failure("cannot write", copy.target_name, errno);
  }
  if (std::string failed = copy.transfer(out); !failed.empty()) return failed;
  if (!out.close()) return failure("cannot write", copy.target_name, errno);
  return {};
}

// A file the user may write in a directory where the user may make no file:
// cp writes such a file where it is, and so does the copy, giving up the
// promise that a failure leaves it as it was.
std::string write_in_place(const Copy& copy, const std::string& target) {
  Descriptor out(::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
  if (out.get() < 0) return failure("cannot write", copy.target_name, errno);
  if (std::string failed = copy.transfer(out); !failed.empty()) return failed;
  if (!out.close()) return failure("cannot write", copy.target_name, errno);
  return {};
}

// The mode the file that replaces `old` gets. It takes the old owner and
// group where the process may give them (root may); a set-user-ID or
// set-group-ID bit stays only with the owner or group it was set for, so a
// copy never makes a program that runs as someone it was not made for.
mode_t take_ownership(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  struct stat made {};
  if (::fstat(fd, &made) != 0) return mode & ~(S_ISUID | S_ISGID);
  bool owner = made.st_uid == old.st_uid;
  bool group = made.st_gid == old.st_gid;
  if (!owner || !group) {
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) {
      owner = group = true;
    } else if (!group && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) {
      group = true;  // a group of the user's own
    }
  }
  if (!owner) mode &= ~S_ISUID;
  if (!group) mode &= ~S_ISGID;
  return mode;
}

// The extended attributes of `target` (its access list among them, which
// the group bits of its mode only sum up) onto the file that replaces it.
// False when one of them cannot be given.
bool take_attributes(int fd, const std::string& target) {
  ssize_t size = ::llistxattr(target.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP;  // a file system without them
  std::vector<char> names(static_cast<std::size_t>(size) + 1);
  size = ::llistxattr(target.c_str(), names.data(), names.size());
  if (size < 0) return false;
  std::vector<char> value;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    // File capabilities are the program's privileges, which new bytes do
    // not inherit (a write drops them, as it does set-ID bits); the other
    // security labels are the system's to give, and a refusal keeps none.
    const bool security = std::strncmp(name, "security.", 9) == 0;
    if (std::strcmp(name, "security.capability") == 0) continue;
    ssize_t length = ::lgetxattr(target.c_str(), name, nullptr, 0);
    if (length < 0) return false;
    value.resize(static_cast<std::size_t>(length) + 1);
    length = ::lgetxattr(target.c_str(), name, value.data(), value.size());
    if (length < 0) return false;
    if (::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0) != 0 &&
        !security) {
      return false;
    }
  }
  return true;
}

// Writes over `target` where it is, its owner, mode and attributes kept,
// as cp does; its bytes are first kept in a file beside it, which puts
// them back if the write fails, so a failed copy still leaves it as it
// was. A kill in the middle leaves that file (.setctl-kept-XXXXXX) with
// the old bytes.
std::string write_over(const Copy& copy, const std::string& target) {
  Descriptor old(::open(target.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  // One that may be written but not read cannot be kept first: written
  // over as cp would.
  if (old.get() < 0) return write_in_place(copy, target);
  Descriptor out(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (out.get() < 0) return failure("cannot write", copy.target_name, errno);
  std::string kept_path = directory_of(target) + "/.setctl-kept-XXXXXX";
  Descriptor kept(::mkostemp(kept_path.data(), O_CLOEXEC));
  if (kept.get() < 0) return failure("cannot write", copy.target_name, errno);
  const auto dropped = [&](std::string failed) {
    ::unlink(kept_path.c_str());
    return failed;
  };
  if (const DescriptorCopy saved = copy_descriptor_bytes(old.get(), kept.get());
      saved.failed != DescriptorCopy::Failed::kNothing) {
    return dropped(failure("cannot write", copy.target_name, saved.error));
  }
  if (::lseek(copy.in, 0, SEEK_SET) != 0) {
    return dropped(failure("cannot read", copy.source_name, errno));
  }
  std::string failed;
  if (::ftruncate(out.get(), 0) != 0) {
    failed = failure("cannot write", copy.target_name, errno);
  } else {
    failed = copy.transfer(out);
  }
  if (failed.empty() && !out.close()) failed = failure("cannot write", copy.target_name, errno);
  if (failed.empty()) return dropped({});
  // The old bytes back, through a descriptor of its own: the one written
  // may be closed already.
  Descriptor back(::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
  if (back.get() < 0 || ::lseek(kept.get(), 0, SEEK_SET) != 0 ||
      copy_descriptor_bytes(kept.get(), back.get()).failed != DescriptorCopy::Failed::kNothing ||
      !back.close()) {
    return failed + " (its earlier bytes are kept in " + kept_path + ")";
  }
  return dropped(failed);
}

// The copy goes to a new file beside `target` that takes its place only when
// complete, so the destination is left as it was on any failure or
// interrupt. `old` is what `target` holds now, null when it holds nothing.
std::string replace(const Copy& copy, const std::string& target, const struct stat* old) {
  // Removed on every way out but the rename, an interrupt included.
  RemoveOnInterrupt temporary_file;
  std::string temporary = directory_of(target) + "/.setctl-copy-XXXXXX";
  Descriptor out(temporary_file.create(temporary));
  if (out.get() < 0) {
    const int error = errno;
    if (old != nullptr && (error == EACCES || error == EPERM || error == EROFS)) {
      return write_in_place(copy, target);
    }
    return failure("cannot write", copy.target_name, error);
  }
  if (std::string failed = copy.transfer(out); !failed.empty()) return failed;
  // Owner before mode: a change of owner clears the set-ID bits.
  const mode_t mode = old != nullptr ? take_ownership(out.get(), *old) : new_file_mode();
  // A replaced file whose mode cannot be given back is not replaced.
  if (::fchmod(out.get(), mode) != 0) return failure("cannot write", copy.target_name, errno);
  // Its extended attributes go with it, its access list among them, which
  // the group bits of its mode only sum up; where one cannot be given, the
  // old file is written over, as cp does.
  if (old != nullptr && !take_attributes(out.get(), target)) {
    temporary_file.remove();
    return write_over(copy, target);
  }
  if (!out.close()) return failure("cannot write", copy.target_name, errno);
  // Over a file, the two names are swapped, as one step as a rename is, and
  // the old bytes, now under the temporary name, are removed after: ext4
  // writes a file renamed over another out before the rename returns
  // (auto_da_alloc), which made a copy of 1 GiB over the last one take 1.6
  // times as long as cp; freeing the old blocks is what cp's truncation
  // costs too. Where names cannot be swapped, a rename does it.
  if (old != nullptr && temporary_file.exchange_with(target)) {
    temporary_file.remove();
    return {};
  }
  if (temporary_file.rename_to(target)) return {};
  const int error = errno;
  // In a sticky folder (/tmp) another user's file may be written but not
  // replaced: it is written over, as cp does.
  if (old != nullptr && (error == EPERM || error == EACCES)) {
    temporary_file.remove();
    return write_over(copy, target);
  }
  return failure("cannot write", copy.target_name, error);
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

std::vector<std::string> interpreter_words(std::string_view command) {
  std::vector<std::string> words;
  bool in_word = false;
  bool quoted = false;
  for (const char c : command) {
    if (c == '"') {
      quoted = !quoted;
      // "" is a word of its own, if an empty one.
      if (!in_word) words.emplace_back();
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      in_word = false;
    } else {
      if (!in_word) words.emplace_back();
      in_word = true;
      words.back().push_back(c);
    }
  }
  return words;
}

std::string interpreter_help_text() {
  return "usage: setctl-cmd /c COMMAND\n"
         "\n"
         "The command interpreter setctl hands its copies and an operator's commands\n"
         "to on POSIX. The words after /c are joined by blanks into the command.\n"
         "\n"
         "  copy SRC DST   copies SRC to DST, replacing DST only once the copy is\n"
         "                 whole; C:\\ names go through SETCTL_DRIVE_C; a name with\n"
         "                 blanks goes in double quotes, which are not part of it\n"
         "  anything else  runs through /bin/sh -c, which returns its exit status\n"
         "\n"
         "  setctl-cmd --help     this text (also -h)\n"
         "  setctl-cmd --version  the version\n";
}

std::string copy_file_command(std::string_view command, std::string_view drive_root) {
  const auto words = interpreter_words(command);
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
  const Copy copy{in.get(), source_name, target_name, info};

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
  if (::stat(target.c_str(), &target_info) != 0) return replace(copy, target, nullptr);
  if (copy.is(target_info)) return copy.onto_itself();
  if (S_ISDIR(target_info.st_mode)) return failure("cannot write", target_name, EISDIR);
  if (!S_ISREG(target_info.st_mode)) return write_to_device(copy, target);
  // A destination that may not be written is refused, not swapped for a new
  // file.
  if (::access(target.c_str(), W_OK) != 0) return failure("cannot write", target_name, errno);
  return replace(copy, target, &target_info);
}

}  // namespace setctl
