/*
 * Checks how a run-time error report is put together and which error number each failure cause
 * gets. format_report builds the report bytes from a RunTimeError's number, statement and object,
 * and reason_text supplies the reason line it ends with. open_error_number and write_error_number
 * turn a Cause into a number, and report_run_time_error writes the finished report through the
 * fake system.
 */
#include "console/run_time_error.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_os.h"

namespace setctl {
namespace {

TEST(RunTimeErrorTest, ReportBytes) {
  struct Case {
    int number;
    Statement statement;
    const char* object;
    const char* report;
  };
  // Every report starts with CR LF, then "run-time error F" and the number, then ":
  // STATEMENT(object)" when there is a statement, then CR LF and "- " with the reason. With
  // Statement::kNone both the colon and the bracket are dropped, so 6700 gives "F6700" followed
  // directly by the line end.
  const Case cases[] = {
      {6415, Statement::kOpen, "C:\\ZEMB\\FLAG1.TXT",
       "\r\nrun-time error F6415: OPEN(C:\\ZEMB\\FLAG1.TXT)\r\n- the file already exists\r\n"},
      {6501, Statement::kRead, "C:\\ZEMB\\CONTROL.TXT",
       "\r\nrun-time error F6501: READ(C:\\ZEMB\\CONTROL.TXT)\r\n"
       "- end of input while a value was wanted\r\n"},
      {6422, Statement::kWrite, "CON",
       "\r\nrun-time error F6422: WRITE(CON)\r\n- no space left on the device\r\n"},
      {6421, Statement::kClose, "C:\\ZEMB\\FLAG1.TXT",
       "\r\nrun-time error F6421: CLOSE(C:\\ZEMB\\FLAG1.TXT)\r\n- write refused\r\n"},
      {6700, Statement::kNone, "",
       "\r\nrun-time error F6700\r\n- not enough memory to open the file\r\n"},
      // A number without a reason text: the bracket's line end, then an empty line.
      {6999, Statement::kRead, "CON", "\r\nrun-time error F6999: READ(CON)\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(format_report(RunTimeError{c.number, c.statement, c.object}), c.report);
  }
}

TEST(RunTimeErrorTest, EveryRaisedNumberHasOneLineOfReason) {
  for (int number : {6100, 6101, 6302, 6303, 6412, 6414, 6415, 6416, 6417, 6421, 6422, 6500, 6501,
                     6502, 6503, 6504, 6700}) {
    SCOPED_TRACE(number);
    // The reason has to be non-empty and free of CR and LF, because the report prints it as a
    // single line after "- ".
    const std::string reason = reason_text(number);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos);
  }
}

TEST(RunTimeErrorTest, OpenFailureNumbers) {
  const std::pair<Cause, int> cases[] = {
      {Cause::kNotFound, 6416}, {Cause::kPathNotFound, 6416}, {Cause::kAccessDenied, 6414},
      {Cause::kExists, 6415},   {Cause::kTooManyFiles, 6417}, {Cause::kNoMemory, 6700},
      {Cause::kOther, 6412},
  };
  for (const auto& [cause, number] : cases) {
    SCOPED_TRACE(static_cast<int>(cause));
    EXPECT_EQ(open_error_number(cause), number);
  }
}

TEST(RunTimeErrorTest, OnlyFullOrRefusedWritesAreErrors) {
  EXPECT_EQ(write_error_number(Cause::kDiskFull), 6422);
  EXPECT_EQ(write_error_number(Cause::kAccessDenied), 6421);
  // A write that fails for any other cause gets no number, so such a write is not treated as an
  // error.
  EXPECT_EQ(write_error_number(Cause::kOther), std::nullopt);
}

TEST(RunTimeErrorTest, ReportGoesToStandardErrorOnly) {
  testing::FakeOs os;
  const RunTimeError error{6416, Statement::kOpen, "C:\\ZEMB\\CONTROL.TXT"};
  // The whole report goes to standard error, and standard output is left untouched.
  report_run_time_error(os, error);
  EXPECT_EQ(os.standard_error(),
            "\r\nrun-time error F6416: OPEN(C:\\ZEMB\\CONTROL.TXT)\r\n"
            "- directory or drive not found\r\n");
  EXPECT_EQ(os.standard_output(), "");
}

}  // namespace
}  // namespace setctl
