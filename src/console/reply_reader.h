#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <variant>

#include "platform/os.h"

namespace setctl {

// Reads the operator's reply at a pause: one line of standard input, without
// its line end. A terminal (or no usable input at all) is read a line per
// read; a file or pipe through a buffer kept for the whole run, so what one
// pause read ahead is what the next pause gets.
class ReplyReader {
 public:
  static constexpr std::size_t kConsoleReadSize = 128;
  static constexpr std::size_t kConsoleReplyLimit = 126;
  // The most of one overlong console line that is read and dropped after its
  // reply: far above any terminal's line, and a bound for a device that never
  // ends a line (/dev/zero), where draining would otherwise never stop.
  static constexpr std::size_t kConsoleDrainLimit = std::size_t{64} * 1024;
  static constexpr std::size_t kBufferSize = 132;
  static constexpr std::size_t kReplyLimit = 128;

  explicit ReplyReader(Os& os);

  // The reply, or the error number that ends the run (6500 for a failed read,
  // 6501 for the end of a redirected input).
  std::variant<std::string, int> read_reply();

 private:
  std::string read_console_reply();
  std::variant<std::string, int> read_redirected_reply();
  // The next byte of the redirected input; -1 at its end, -2 when a read failed.
  int next_byte();

  Os& os_;
  FileHandle input_;
  bool console_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace setctl
