/*
 * Checks that OutputFile keeps written lines back until close or destruction and writes them as
 * line records ending in CR LF. It releases the handle in both cases. When the write at close
 * fails, the file is left empty, and destruction does not write the lines again.
 */
#include "console/output_file.h"

#include <gtest/gtest.h>

#include "fake_os.h"

namespace setctl {
namespace {

using std::string_view_literals::operator""sv;

constexpr char kName[] = "C:\\ZEMB\\OUT.TXT";

class OutputFileTest : public ::testing::Test {
 protected:
  FileHandle create() { return os_.open(kName, Access::kReadWrite, Creation::kCreateNew).handle; }

  testing::FakeOs os_;
};

TEST_F(OutputFileTest, LinesReachTheFileAtItsClose) {
  OutputFile file(os_, create(), kName);
  file.write_line({"OK"sv});
  // The integers follow text, not an integer, so each takes only its 11-column field: " N" then "
  // 7" then "         -7".
  file.write_line({"N"sv, 7, -7});
  EXPECT_EQ(os_.file(kName), "");
  EXPECT_EQ(file.close(), std::nullopt);
  EXPECT_EQ(os_.file(kName), " OK\r\n N          7          -7\r\n");
  EXPECT_EQ(os_.open_files(), 0);
}

TEST_F(OutputFileTest, FileNotClosedIsWrittenAndReleasedWhenDropped) {
  {
    OutputFile file(os_, create(), kName);
    file.write_line({"OK"sv});
  }
  EXPECT_EQ(os_.file(kName), " OK\r\n");
  EXPECT_EQ(os_.open_files(), 0);
}

TEST_F(OutputFileTest, BytesThatFailedAtTheCloseAreNotWrittenAgain) {
  {
    OutputFile file(os_, create(), kName);
    file.write_line({"OK"sv});
    os_.fail_next_write(kName, Cause::kDiskFull);
    // A disk-full write at close gives 6422, tied to the close statement and the file's name.
    EXPECT_EQ(file.close(), (RunTimeError{6422, Statement::kClose, kName}));
  }
  EXPECT_EQ(os_.file(kName), "");
  EXPECT_EQ(os_.open_files(), 0);
}

}  // namespace
}  // namespace setctl
