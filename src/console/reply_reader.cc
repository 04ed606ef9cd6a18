#include "console/reply_reader.h"

#include "console/run_time_error.h"

namespace setctl {

namespace {
constexpr int kEnd = -1;
constexpr int kReadFailed = -2;
constexpr char kCtrlZ = '\x1A';
}  // namespace

ReplyReader::ReplyReader(Os& os)
    : os_(os), input_(os.standard(StdStream::kInput)), console_(os.is_console_input()) {}

std::variant<std::string, int> ReplyReader::read_reply() {
  if (console_) return read_console_reply();
  return read_redirected_reply();
}

std::string ReplyReader::read_console_reply() {
  std::array<char, kConsoleReadSize> chunk{};
  const IoResult got = os_.read(input_, chunk.data(), chunk.size());
  if (got.cause != Cause::kNone || got.count == 0) return {};
  std::string_view line(chunk.data(), got.count);
  bool line_complete = line.back() == '\n';
  if (line_complete) {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  std::string reply(line.substr(0, kConsoleReplyLimit));
  // A line longer than one read is drained to its end here, so its tail is
  // never taken for the next pause's reply: the operator did not type that
  // as a command. A short read without a line end (end of input typed on a
  // partial line) has nothing more to drain, and reading on would wait.
  // Past the drain limit the line counts as ended; what is left of it stays
  // in the input.
  std::size_t last_count = got.count;
  std::size_t drained = 0;
  while (!line_complete && last_count == chunk.size() && drained < kConsoleDrainLimit) {
    const IoResult more = os_.read(input_, chunk.data(), chunk.size());
    if (more.cause != Cause::kNone || more.count == 0) break;
    last_count = more.count;
    drained += more.count;
    line_complete = chunk[more.count - 1] == '\n';
  }
  return reply;
}

int ReplyReader::next_byte() {
  if (position_ == filled_) {
    const IoResult got = os_.read(input_, buffer_.data(), buffer_.size());
    if (got.cause != Cause::kNone) return kReadFailed;
    position_ = 0;
    filled_ = got.count;
    if (filled_ == 0) return kEnd;
  }
  return static_cast<unsigned char>(buffer_[position_++]);
}

std::variant<std::string, int> ReplyReader::read_redirected_reply() {
  int byte = next_byte();
  if (byte == kReadFailed) return error_number::kReadFailed;
  // A Ctrl+Z that starts a reply is the end of the input, as on the console
  // of old; inside a line it is an ordinary byte.
  if (byte == kEnd || byte == kCtrlZ) return error_number::kEndOfInput;
  std::string reply;
  // Only a line end or the end of the input ends a reply: a pipe that
  // delivers half a line in one read must not split it into two replies.
  while (byte != kEnd && byte != '\n') {
    if (byte == kReadFailed) return error_number::kReadFailed;
    if (byte == '\r') {
      // Taken to be the CR of a CR LF pair: the byte after it goes unread.
      if (next_byte() == kReadFailed) return error_number::kReadFailed;
      break;
    }
    if (reply.size() < kReplyLimit) reply.push_back(static_cast<char>(byte));
    byte = next_byte();
  }
  return reply;
}

}  // namespace setctl
