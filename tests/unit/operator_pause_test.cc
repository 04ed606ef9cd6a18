/*
 * Checks pause_for_operator and write_stop_message against FakeOs. It covers the exact prompt and
 * stop text, how a line end owed by the Console is written before them, which replies reach the
 * command callback, and the error numbers when redirected input ends or fails. PauseTest keeps one
 * ReplyReader across pauses, so consecutive pauses consume consecutive lines of the same input.
 */
#include "console/operator_pause.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_os.h"

namespace setctl {
namespace {

using std::string_view_literals::operator""sv;

constexpr char kPrompt[] = "Pause - Please enter a blank line (to continue) or a DOS command.\r\n";
constexpr char kStop[] = "Stop - Program terminated.\r\n";
// Pins the byte count of each message, CR LF included, so any edit to either text fails the build.
static_assert(sizeof(kPrompt) - 1 == 67 && sizeof(kStop) - 1 == 28);

class PauseTest : public ::testing::Test {
 protected:
  Failure pause() {
    // Reused on later calls, so input the reader has already buffered carries over from one pause
    // to the next.
    ReplyReader& replies = replies_.has_value() ? *replies_ : replies_.emplace(os_);
    return pause_for_operator(
        console_, replies, [this](std::string_view command) { commands_.emplace_back(command); });
  }

  testing::FakeOs os_;
  Console console_{os_};
  // Made at the first pause, once the test has laid out standard input.
  std::optional<ReplyReader> replies_;
  std::vector<std::string> commands_;
};

TEST_F(PauseTest, PromptAloneBeforeAnyLine) {
  EXPECT_EQ(pause(), std::nullopt);
  EXPECT_EQ(os_.standard_output(), kPrompt);
}

// write_line leaves its CR LF owed, and the pause writes it before the prompt. The pause then
// leaves a line end owed of its own, so "\r\n" appears again before the next line even though the
// prompt ends with CR LF.
TEST_F(PauseTest, OwedLineEndBeforePromptAndStillOwedAfter) {
  console_.write_line({"ABNORMAL END"sv});
  pause();
  console_.write_line({"END OF SET CONTROL PROGRAM"sv});
  EXPECT_EQ(os_.standard_output(),
            std::string("ABNORMAL END\r\n") + kPrompt + "\r\nEND OF SET CONTROL PROGRAM");
}

// Trailing blanks and tabs are dropped first, and only what is left with two or more characters
// runs. So "x \t \t" becomes "x" and runs nothing, while the leading tab of "\tdir  c:\\" is kept.
TEST(PauseCommandTest, RepliesOfTwoOrMoreCharactersRunAsCommands) {
  struct Case {
    const char* reply;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"", {}},
      {"x", {}},
      {"x \t \t", {}},
      {" \t", {}},
      {" x", {" x"}},
      {"ab", {"ab"}},
      {"\tdir  c:\\  \t ", {"\tdir  c:\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    testing::FakeOs os;
    os.set_redirected_input(std::string(c.reply) + "\r\n");
    Console console(os);
    ReplyReader replies(os);
    std::vector<std::string> commands;
    EXPECT_EQ(pause_for_operator(console, replies,
                                 [&](std::string_view command) { commands.emplace_back(command); }),
              std::nullopt);
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(os.standard_output(), kPrompt);  // not repeated after a command
  }
}

// Reply one is empty and runs nothing, and reply two runs "copy a b". The third pause still prints
// its prompt, then finds the input at its end and returns 6501 for a read of CON.
TEST_F(PauseTest, ConsecutivePausesTakeConsecutiveReplies) {
  os_.set_redirected_input("\ncopy a b\n");
  EXPECT_EQ(pause(), std::nullopt);
  EXPECT_EQ(pause(), std::nullopt);
  EXPECT_EQ(commands_, std::vector<std::string>{"copy a b"});
  EXPECT_EQ(pause(), (RunTimeError{6501, Statement::kRead, "CON"}));
  EXPECT_EQ(os_.standard_output(), std::string(kPrompt) + kPrompt + kPrompt);
}

// A failed read returns 6500, and the line "dir" is never run.
TEST_F(PauseTest, FailedRedirectedReadIsAReadError) {
  os_.set_redirected_input("dir\n");
  os_.fail_input_reads(Cause::kOther);
  EXPECT_EQ(pause(), (RunTimeError{6500, Statement::kRead, "CON"}));
  EXPECT_TRUE(commands_.empty());
}

// With nothing written yet, the stop text stands alone. After a line, the owed line end comes
// first, and the trailing "\r\n" appears only once exit_step writes the one still owed.
TEST(StopMessageTest, LineEndOwedOnlyAfterALine) {
  testing::FakeOs silent;
  Console quiet(silent);
  write_stop_message(quiet);
  EXPECT_EQ(silent.standard_output(), kStop);

  testing::FakeOs os;
  Console console(os);
  console.write_line({"ABNORMAL END"sv});
  write_stop_message(console);
  console.exit_step();
  EXPECT_EQ(os.standard_output(), std::string("ABNORMAL END\r\n") + kStop + "\r\n");
}

}  // namespace
}  // namespace setctl
