/*
 * Checks read_run_settings, which opens the control file and reads the set count and interactive
 * flag into RunSettings. Failures come back as RunTimeError numbers tied to the open or read
 * statement. FakeOs supplies the file and can refuse opens per access mode or make reads fail.
 * TearDown checks that the fixture's FakeOs has no handle left open, and the loop cases check
 * their own.
 */
#include "control/read_run_settings.h"

#include <gtest/gtest.h>

#include "fake_os.h"

namespace setctl {
namespace {

constexpr char kControl[] = "C:\\ZEMB\\CONTROL.TXT";

class ReadRunSettingsTest : public ::testing::Test {
 protected:
  // The control file is open only while it is read, whatever the outcome.
  void TearDown() override { EXPECT_EQ(os_.open_files(), 0); }

  testing::FakeOs os_;
  RunSettings settings_;
};

TEST_F(ReadRunSettingsTest, ReadsBothValuesAndLeavesTheFileAsItWas) {
  os_.put_file(kControl, "3 1\r\n");
  EXPECT_EQ(read_run_settings(os_, settings_), std::nullopt);
  EXPECT_EQ(settings_.set_count, 3);
  EXPECT_EQ(settings_.interactive, 1);
  EXPECT_EQ(os_.file(kControl), "3 1\r\n");
}

// A refused read-write open does not stop the read.
TEST_F(ReadRunSettingsTest, ReadOnlyFileIsReadAllTheSame) {
  os_.put_file(kControl, "2 1\r\n");
  os_.refuse_open(kControl, Access::kReadWrite, Cause::kAccessDenied);
  EXPECT_EQ(read_run_settings(os_, settings_), std::nullopt);
  EXPECT_EQ(settings_.set_count, 2);
  EXPECT_EQ(settings_.interactive, 1);
}

// The empty file created has nothing to read, so the call ends with 6501 on the read.
TEST_F(ReadRunSettingsTest, MissingFileIsCreatedEmptyAndEndsTheRead) {
  EXPECT_EQ(read_run_settings(os_, settings_), (RunTimeError{6501, Statement::kRead, kControl}));
  EXPECT_EQ(os_.file(kControl), "");
}

// Without the directory, the open fails with 6416, and no file is created.
TEST_F(ReadRunSettingsTest, MissingDirectory) {
  os_.remove_directory("C:\\ZEMB");
  EXPECT_EQ(read_run_settings(os_, settings_), (RunTimeError{6416, Statement::kOpen, kControl}));
  EXPECT_EQ(os_.file(kControl), std::nullopt);
}

// The number follows the cause of the last refusal, the write-only open here. kTooManyFiles gives
// 6417, kAccessDenied gives 6414 and kExists gives 6415, whatever the earlier opens failed with.
TEST_F(ReadRunSettingsTest, LastRefusedOpenDecidesTheNumber) {
  struct Case {
    Cause read_write, read, write;
    int number;
  };
  const Case cases[] = {
      {Cause::kAccessDenied, Cause::kAccessDenied, Cause::kTooManyFiles, 6417},
      {Cause::kTooManyFiles, Cause::kTooManyFiles, Cause::kAccessDenied, 6414},
      // Another process created the file between the look and the create.
      {Cause::kExists, Cause::kExists, Cause::kExists, 6415},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    testing::FakeOs os;
    os.refuse_open(kControl, Access::kReadWrite, c.read_write);
    os.refuse_open(kControl, Access::kRead, c.read);
    os.refuse_open(kControl, Access::kWrite, c.write);
    EXPECT_EQ(read_run_settings(os, settings_),
              (RunTimeError{c.number, Statement::kOpen, kControl}));
    EXPECT_EQ(os.open_files(), 0);
  }
}

TEST_F(ReadRunSettingsTest, FailedReadEndsTheRead) {
  // A failure at the first read and one after "2 " both give 6500, and the file is closed either
  // way.
  for (std::size_t good_bytes : {0u, 2u}) {
    SCOPED_TRACE(good_bytes);
    testing::FakeOs os;
    os.put_file(kControl, "2 1\r\n");
    os.fail_reads(kControl, good_bytes, Cause::kOther);
    EXPECT_EQ(read_run_settings(os, settings_), (RunTimeError{6500, Statement::kRead, kControl}));
    EXPECT_EQ(os.open_files(), 0);
  }
}

}  // namespace
}  // namespace setctl
