/*
 * Tests Console, which writes lines to FakeOs's standard output with the line end deferred.
 * write_line writes its parts (string views and integers) with no CR LF after them and leaves one
 * owed. The owed CR LF goes out before the next line, or on end_owed_line and exit_step, and
 * end_owed_line leaves it still owed afterwards. Full or refused devices end the run with an error
 * at "CON", while other write failures are passed over silently.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "fake_os.h"

namespace setctl {
namespace {

using std::string_view_literals::operator""sv;

class ConsoleTest : public ::testing::Test {
 protected:
  testing::FakeOs os_;
  Console console_{os_};
};

TEST_F(ConsoleTest, FirstLineHasNoLineEndBeforeIt) {
  // The integer 1 is written right-aligned, padded with blanks, between the two text parts.
  EXPECT_EQ(console_.write_line({"START CALCUALTING SET "sv, 1, "   "sv}), std::nullopt);
  EXPECT_EQ(os_.standard_output(), "START CALCUALTING SET           1   ");
  EXPECT_TRUE(console_.line_end_owed());
}

TEST_F(ConsoleTest, LinesAreSeparatedByExactlyOneOwedLineEnd) {
  console_.write_line({"ABNORMAL END"sv});
  console_.write_line({"END OF SET CONTROL PROGRAM"sv});
  EXPECT_EQ(os_.standard_output(), "ABNORMAL END\r\nEND OF SET CONTROL PROGRAM");
}

TEST_F(ConsoleTest, NothingIsOwedBeforeTheFirstLine) {
  console_.end_owed_line();
  console_.exit_step();
  EXPECT_EQ(os_.standard_output(), "");
  EXPECT_FALSE(console_.line_end_owed());
}

// end_owed_line writes CR LF but keeps it owed, so after the raw prompt the next write_line writes
// a second CR LF. exit_step then writes the final one.
TEST_F(ConsoleTest, OwedLineEndStaysOwedAfterItIsWritten) {
  console_.write_line({"ABNORMAL END"sv});
  console_.end_owed_line();
  console_.write_raw("prompt\r\n");
  console_.write_line({"END OF SET CONTROL PROGRAM"sv});
  console_.exit_step();
  EXPECT_EQ(os_.standard_output(), "ABNORMAL END\r\nprompt\r\n\r\nEND OF SET CONTROL PROGRAM\r\n");
  EXPECT_TRUE(console_.line_end_owed());
}

// The third byte is the last one written ("ABN"). Disk full gives 6421's neighbour 6422, refusal
// gives 6421, and any other cause returns nullopt with the rest of the line lost.
TEST(ConsoleWriteFailureTest, FullOrRefusedDeviceEndsTheRunOtherFailuresPassOver) {
  struct Case {
    const char* what;
    Cause cause;
    Failure expected;
  };
  const Case cases[] = {
      {"full device", Cause::kDiskFull, RunTimeError{6422, Statement::kWrite, "CON"}},
      {"refused", Cause::kAccessDenied, RunTimeError{6421, Statement::kWrite, "CON"}},
      {"pipe whose reader has gone", Cause::kOther, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeOs os;
    os.fail_writes("<stdout>", 3, c.cause);
    Console console(os);
    EXPECT_EQ(console.write_line({"ABNORMAL END"sv}), c.expected);
    EXPECT_EQ(os.standard_output(), "ABN");
  }
}

// The whole first line is dropped, yet its line end is still owed, so the next output begins with
// "\r\n".
TEST_F(ConsoleTest, ClosedPipeDoesNotStopLaterLines) {
  os_.fail_next_write("<stdout>", Cause::kOther);
  EXPECT_EQ(console_.write_line({"ABNORMAL END"sv}), std::nullopt);
  EXPECT_EQ(console_.write_line({"ABNORMAL END OF ADDING SETS"sv}), std::nullopt);
  EXPECT_EQ(os_.standard_output(), "\r\nABNORMAL END OF ADDING SETS");
}

// Even a disk-full on the line end returns nullopt and loses only the CR LF, so the two texts run
// together.
TEST_F(ConsoleTest, LineAdvanceIsWrittenWithoutLookingAtTheResult) {
  console_.write_line({"ABNORMAL END"sv});
  // The device refuses the line advance only; the text after it gets through.
  os_.fail_next_write("<stdout>", Cause::kDiskFull);
  EXPECT_EQ(console_.write_line({"ABNORMAL END OF ADDING SETS"sv}), std::nullopt);
  EXPECT_EQ(os_.standard_output(), "ABNORMAL ENDABNORMAL END OF ADDING SETS");
}

}  // namespace
}  // namespace setctl
