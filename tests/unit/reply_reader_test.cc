/*
 * Checks ReplyReader::read_reply, which returns one line as a string or an error number, on the
 * console and on redirected input. On the console a reply keeps at most 126 characters, and the
 * rest of a longer line is drained up to a limit; a failed read gives an empty reply. Redirected
 * input keeps up to 128 bytes per line and ends a line at LF, CR LF or a lone CR. It gives 6501 at
 * end of input, including a Ctrl+Z that starts a reply, and 6500 when a read fails.
 */
#include "console/reply_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "fake_os.h"

namespace setctl {
namespace {

using Reply = std::variant<std::string, int>;

// Replies in order, up to and including the first error, or `limit` of them.
std::vector<Reply> read_replies(testing::FakeOs& os, std::size_t limit) {
  ReplyReader reader(os);
  std::vector<Reply> replies;
  while (replies.size() < limit) {
    replies.push_back(reader.read_reply());
    // An error ends the sequence, so no read is attempted after it.
    if (std::holds_alternative<int>(replies.back())) break;
  }
  return replies;
}

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

// Held as a std::string so that + can join it to literals.
const std::string kCtrlZ = "\x1A";

struct InputCase {
  const char* what;
  std::string input;
  std::vector<Reply> replies;
  // 1 << 20 is 1048576 bytes, larger than any case's input, so each redirected case is served in
  // one read unless chunk is set smaller.
  std::size_t chunk = 1 << 20;
};

TEST(ConsoleReplyTest, OneLinePerReplyWithoutItsLineEnd) {
  // In the last case exactly kConsoleReadSize + kConsoleDrainLimit x's are consumed before the
  // line counts as ended, so the ten y's come back as the next reply. A console with nothing left
  // keeps giving "" rather than an error.
  const InputCase cases[] = {
      {"LF and CR LF ends", "dir\n \tx\r\n\n", {"dir", " \tx", "", ""}},
      {"nothing to read", "", {"", ""}},
      {"partial line at end of input", "abc", {"abc", ""}},
      {"126 characters arrive whole",
       repeat('x', 126) + "\r\nnext\r\n",
       {repeat('x', 126), "next"}},
      // The tail of an overlong line is drained: it must not become the
      // next pause's command.
      {"overlong line keeps its first 126",
       repeat('x', 300) + "\r\nnext\r\n",
       {repeat('x', 126), "next"}},
      {"line end split off by the read size",
       repeat('x', 127) + "\r\nnext\r\n",
       {repeat('x', 126), "next"}},
      // A device that never ends its line (/dev/zero) must not be drained
      // forever: past the limit the line counts as ended.
      {"drain stops at its limit",
       repeat('x', ReplyReader::kConsoleReadSize + ReplyReader::kConsoleDrainLimit) +
           repeat('y', 10) + "\nnext\n",
       {repeat('x', 126), repeat('y', 10), "next"}},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeOs os;
    os.set_console_input(c.input);
    EXPECT_EQ(read_replies(os, c.replies.size()), c.replies);
  }
}

// On the console a failed read gives empty replies, not 6500, and the pending "dir" is never
// returned.
TEST(ConsoleReplyTest, FailedReadGivesEmptyReply) {
  testing::FakeOs os;
  os.set_console_input("dir\n");
  os.fail_input_reads(Cause::kOther);
  EXPECT_EQ(read_replies(os, 2), (std::vector<Reply>{"", ""}));
}

TEST(RedirectedReplyTest, ConsecutiveLinesUntilEndOfInput) {
  // Chunks of 3 and 7 show that short reads join up into whole lines. 131 x's put the CR at the
  // end of one refill and its LF at the start of the next, and they still end a single line.
  const InputCase cases[] = {
      {"LF, CR LF and a lone CR end a line",
       "a\nb\r\nc\rXd\n",  // the byte after a CR is skipped unread
       {"a", "b", "c", "d", 6501}},
      {"empty lines", "\n\r\n", {"", "", 6501}},
      {"last line without line end", "a\nlast", {"a", "last", 6501}},
      {"CR as the last byte", "a\r", {"a", 6501}},
      {"empty input", "", {6501}},
      {"bytes kept as they are", "\t a \t\n", {"\t a \t", 6501}},
      {"short pipe reads do not end a line", "abcdefgh\nxy\n", {"abcdefgh", "xy", 6501}, 3},
      {"128 bytes whole", repeat('y', 128) + "\n", {repeat('y', 128), 6501}},
      {"rest of a long line dropped",
       repeat('x', 300) + "\nnext\n",
       {repeat('x', 128), "next", 6501}},
      {"long line read in small pieces",
       repeat('x', 300) + "\nnext\n",
       {repeat('x', 128), "next", 6501},
       7},
      {"CR LF split across two refills",
       repeat('x', 131) + "\r\nnext\n",
       {repeat('x', 128), "next", 6501}},
      {"Ctrl+Z starting a reply ends the input", "a\nb\n" + kCtrlZ + "rest\n", {"a", "b", 6501}},
      {"Ctrl+Z inside a line is an ordinary byte",
       "a" + kCtrlZ + "b\n" + kCtrlZ,
       {"a" + kCtrlZ + "b", 6501}},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeOs os;
    os.set_redirected_input(c.input, c.chunk);
    EXPECT_EQ(read_replies(os, 10), c.replies);
  }
}

TEST(RedirectedReplyTest, FailedReadEndsTheRun) {
  struct Case {
    const char* what;
    std::string input;
    std::size_t good_bytes;
    std::vector<Reply> replies;
  };
  // A read failing after "a\n" still returns "a" first. A failure after "abc" returns 6500 with no
  // partial line.
  const Case cases[] = {
      {"first read", "a\n", 0, {6500}},
      {"after a whole line", "a\nbcd\n", 2, {"a", 6500}},
      {"inside a line", "abcdef\n", 3, {6500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeOs os;
    os.set_redirected_input(c.input);
    os.fail_input_reads(Cause::kOther, c.good_bytes);
    EXPECT_EQ(read_replies(os, 10), c.replies);
  }
}

}  // namespace
}  // namespace setctl
