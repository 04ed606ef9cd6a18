// Copying the bytes of one open file into another (POSIX), the fastest way
// the system offers: a clone that shares the source's extents (btrfs, XFS),
// else copy_file_range inside the kernel, else a buffer, which takes any
// source (a FIFO, a device, a /proc file whose size says nothing) to any
// destination. The result is a value; each caller words its own messages.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace setctl {

// How a copy between two descriptors ended: `failed` names the side that
// failed, with its errno; the bytes that were written either way.
struct DescriptorCopy {
  enum class Failed { kNothing, kRead, kWrite };
  Failed failed = Failed::kNothing;
  int error = 0;
  std::uint64_t bytes = 0;
  bool ok() const { return failed == Failed::kNothing; }
};

// Copies what `in` holds from its offset on to `out` at its offset, until
// the end of `in`. A clone is tried only when `out` is an empty regular
// file at offset 0 (the clone replaces what it holds); whatever the kernel
// declines or fails at part way (another file system, a source that is no
// regular file, an old kernel) goes on through the buffer from where it
// stopped, which either manages or meets the failure itself. A write that
// takes no byte is a full device (ENOSPC).
inline DescriptorCopy copy_descriptor_bytes(int in, int out) {
  DescriptorCopy copy;
#if defined(__linux__)
  struct stat source {};
  struct stat target {};
  if (::fstat(in, &source) == 0 && S_ISREG(source.st_mode)) {
    if (::fstat(out, &target) == 0 && S_ISREG(target.st_mode) && target.st_size == 0 &&
        ::lseek(in, 0, SEEK_CUR) == 0 && ::lseek(out, 0, SEEK_CUR) == 0 &&
        ::ioctl(out, FICLONE, in) == 0) {
      copy.bytes = static_cast<std::uint64_t>(source.st_size);
      return copy;
    }
    // A clone that failed half way leaves at most part of the source in
    // `out`, at offset 0, which what follows writes over from the start.
    constexpr std::size_t kStep = std::size_t{1} << 30;
    for (;;) {
      const ssize_t put = ::copy_file_range(in, nullptr, out, nullptr, kStep, 0);
      if (put > 0) {
        copy.bytes += static_cast<std::uint64_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      // The end, once anything came. A source that gives nothing at once may
      // be a /proc or /sys file, which tells its size as 0 and has bytes only
      // for read.
      if (put == 0 && copy.bytes > 0) return copy;
      break;
    }
  }
#endif
  std::array<char, std::size_t{1} << 16> buffer;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      copy.failed = DescriptorCopy::Failed::kRead;
      copy.error = errno;
      return copy;
    }
    if (got == 0) return copy;
    const char* data = buffer.data();
    auto left = static_cast<std::size_t>(got);
    while (left > 0) {
      const ssize_t put = ::write(out, data, left);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        copy.failed = DescriptorCopy::Failed::kWrite;
        copy.error = put < 0 ? errno : ENOSPC;
        return copy;
      }
      data += put;
      left -= static_cast<std::size_t>(put);
      copy.bytes += static_cast<std::uint64_t>(put);
    }
  }
}

}  // namespace setctl
