/*
 * Tests create_completion_flag, which writes " OK\r\n" to C:\ZEMB\FLAG1.TXT through FakeOs. It
 * returns nullopt on success, or a RunTimeError holding a number, the statement at fault (open or
 * close) and the path. The open is tried read-write, then read, then write-only, and the cause
 * from the last refused open picks the number. A write failure and a close failure are both
 * charged to the close, and a failed write does not delete the partly written file.
 */
#include "control/completion_flag.h"

#include <gtest/gtest.h>

#include "fake_os.h"

namespace setctl {
namespace {

constexpr char kFlag[] = "C:\\ZEMB\\FLAG1.TXT";

class CompletionFlagTest : public ::testing::Test {
 protected:
  // Runs after each TEST_F, so every path through create_completion_flag, failures included, must
  // leave no handle open on os_. Tests with their own local FakeOs check this themselves.
  void TearDown() override { EXPECT_EQ(os_.open_files(), 0); }

  // Refuses all three access modes, so which cause each mode gets decides the number reported.
  void refuse_every_open(Cause read_write, Cause read, Cause write) {
    os_.refuse_open(kFlag, Access::kReadWrite, read_write);
    os_.refuse_open(kFlag, Access::kRead, read);
    os_.refuse_open(kFlag, Access::kWrite, write);
  }

  testing::FakeOs os_;
};

TEST_F(CompletionFlagTest, NewFileHoldsBlankOkCrLf) {
  EXPECT_EQ(create_completion_flag(os_), std::nullopt);
  EXPECT_EQ(os_.file(kFlag), " OK\r\n");
}

TEST_F(CompletionFlagTest, WriteOnlyIsTheLastAccessTried) {
  os_.refuse_open(kFlag, Access::kReadWrite, Cause::kAccessDenied);
  os_.refuse_open(kFlag, Access::kRead, Cause::kAccessDenied);
  EXPECT_EQ(create_completion_flag(os_), std::nullopt);
  EXPECT_EQ(os_.file(kFlag), " OK\r\n");
}

// An existing file makes the open fail instead of being overwritten, so its "old" content
// survives.
TEST_F(CompletionFlagTest, FlagLeftByAnEarlierRunIsNotTouched) {
  os_.put_file(kFlag, "old");
  EXPECT_EQ(create_completion_flag(os_), (RunTimeError{6415, Statement::kOpen, kFlag}));
  EXPECT_EQ(os_.file(kFlag), "old");
}

TEST_F(CompletionFlagTest, MissingDirectory) {
  os_.remove_directory("C:\\ZEMB");
  EXPECT_EQ(create_completion_flag(os_), (RunTimeError{6416, Statement::kOpen, kFlag}));
  EXPECT_EQ(os_.file(kFlag), std::nullopt);
}

// Read-write and read are refused for too many files and write for access denied, which gives
// 6414. Test 305 swaps the causes and gets 6417, so only the last open tried counts.
TEST_F(CompletionFlagTest, LastRefusedOpenDecidesTheNumber) {
  refuse_every_open(Cause::kTooManyFiles, Cause::kTooManyFiles, Cause::kAccessDenied);
  EXPECT_EQ(create_completion_flag(os_), (RunTimeError{6414, Statement::kOpen, kFlag}));
  EXPECT_EQ(os_.file(kFlag), std::nullopt);
}

TEST_F(CompletionFlagTest, TooManyFilesOpen) {
  refuse_every_open(Cause::kAccessDenied, Cause::kAccessDenied, Cause::kTooManyFiles);
  EXPECT_EQ(create_completion_flag(os_), (RunTimeError{6417, Statement::kOpen, kFlag}));
}

TEST_F(CompletionFlagTest, WriteFailureAtTheCloseKeepsTheFile) {
  struct Case {
    const char* what;
    Cause cause;
    Failure expected;
  };
  const Case cases[] = {
      {"full disk", Cause::kDiskFull, RunTimeError{6422, Statement::kClose, kFlag}},
      {"refused", Cause::kAccessDenied, RunTimeError{6421, Statement::kClose, kFlag}},
      // An I/O error would leave a short flag behind a run that ends with 0.
      {"any other failure", Cause::kOther, RunTimeError{6423, Statement::kClose, kFlag}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeOs os;
    // Writes fail after two bytes, so " O" stays on disk, and the error is reported against the
    // close statement, not a write.
    os.fail_writes(kFlag, 2, c.cause);
    EXPECT_EQ(create_completion_flag(os), c.expected);
    EXPECT_EQ(os.file(kFlag), " O");
    EXPECT_EQ(os.open_files(), 0);
  }
}

// A file system that writes late (NFS, a quota) tells of a failed write only
// at the close; the five bytes may then never have reached the disk.
TEST_F(CompletionFlagTest, FailedCloseIsACloseError) {
  struct Case {
    const char* what;
    Cause cause;
    int number;
  };
  const Case cases[] = {
      {"over quota (EDQUOT)", Cause::kDiskFull, 6422},
      {"refused", Cause::kAccessDenied, 6421},
      {"I/O error (EIO)", Cause::kOther, 6423},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeOs os;
    os.fail_close(kFlag, c.cause);
    EXPECT_EQ(create_completion_flag(os), (RunTimeError{c.number, Statement::kClose, kFlag}));
    EXPECT_EQ(os.open_files(), 0);
  }
}

// Both fail: the write's kOther gives 6423 and wins over the close's disk-full, which alone would
// give 6422.
TEST_F(CompletionFlagTest, FailedWriteIsReportedRatherThanTheCloseAfterIt) {
  os_.fail_writes(kFlag, 0, Cause::kOther);
  os_.fail_close(kFlag, Cause::kDiskFull);
  EXPECT_EQ(create_completion_flag(os_), (RunTimeError{6423, Statement::kClose, kFlag}));
}

}  // namespace
}  // namespace setctl
