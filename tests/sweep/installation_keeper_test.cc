// The installation a study in place works in must come back as found
// however far its keeping got: each step of taking the copy and of putting
// it back is made to fail in turn (as a kill there would stop it), and the
// next study's put-back must still restore every name and byte.
#include "installation_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "forwarding_os.h"
#include "sweep_fixture.h"

namespace setctl::sweep {
namespace {

namespace fs = std::filesystem;
using sweep_test::read_file;
using sweep_test::TempDir;
using sweep_test::write_file;

// Fails the `fail_at`-th call that changes the disk, and every one after
// it: the process is as good as gone from there on.
class FailingOs final : public ForwardingOs {
 public:
  explicit FailingOs(int fail_at) : fail_at_(fail_at) {}
  int changes() const { return changes_; }

  std::string make_directories(const std::string& path) override {
    return failed() ? kFault : ForwardingOs::make_directories(path);
  }
  std::string copy_file(const std::string& from, const std::string& to, bool executable) override {
    return failed() ? kFault : ForwardingOs::copy_file(from, to, executable);
  }
  std::string write_file(const std::string& path, const std::string& bytes) override {
    return failed() ? kFault : ForwardingOs::write_file(path, bytes);
  }
  std::string rename(const std::string& from, const std::string& to) override {
    return failed() ? kFault : ForwardingOs::rename(from, to);
  }
  std::string remove_tree(const std::string& path) override {
    return failed() ? kFault : ForwardingOs::remove_tree(path);
  }

 private:
  static constexpr const char* kFault = "injected fault";
  bool failed() { return ++changes_ >= fail_at_ && fail_at_ > 0; }
  int fail_at_;
  int changes_ = 0;
};

class Keeper : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(at_.folder + "/MOVRA.EXE", "solver");
    write_file(at_.folder + "/CONTROL.TXT", "1 0\r\n");
    write_file(at_.folder + "/LIB/table.dat", "table");
    fs::create_directories(at_.folder + "/EMPTY");
    fs::create_directories(at_.keeper);
    as_found_ = sweep_test::folder_contents(at_.folder);
  }

  // What a case and its run do to an installation: files replaced, made,
  // removed, a folder made and one removed.
  void run_a_case() {
    // At its size, at once: a clock's tick may give it the time it had.
    write_file(at_.folder + "/CONTROL.TXT", "3 0\r\n");
    write_file(at_.folder + "/FasmaOut1.txt", "result");
    write_file(at_.folder + "/OUT/deep/x.txt", "x");
    fs::remove(at_.folder + "/LIB/table.dat");
    fs::remove(at_.folder + "/EMPTY");
  }

  TempDir root_;
  Installation at_{root_.path() + "/ZEMB", root_.path() + "/ZEMB.setctl-sweep", {}};
  std::map<std::string, std::string> as_found_;
};

TEST_F(Keeper, PutsBackEveryNameAndByte) {
  ForwardingOs os;
  ASSERT_EQ(open_installation(os, at_, "mark"), "");
  EXPECT_TRUE(sweep_test::exists(at_.mark()));
  run_a_case();
  ASSERT_EQ(restore_installation(os, at_), "");
  EXPECT_EQ(sweep_test::folder_contents(at_.folder), as_found_);
  EXPECT_FALSE(sweep_test::exists(at_.mark()));
  // The next case finds the copy still true and takes no new one.
  const std::string copied_at = read_file(at_.listing());
  FailingOs counting(0);
  ASSERT_EQ(open_installation(counting, at_, "mark"), "");
  EXPECT_EQ(counting.changes(), 1) << "only the mark is written";
  EXPECT_EQ(read_file(at_.listing()), copied_at);
}

// What size, time stamp and inode cannot tell: a file rewritten at its size
// within the clock's tick, and a listing holding a 64-bit file id.
TEST_F(Keeper, PutsBackWhatTheListingCannotTellApart) {
  ForwardingOs os;
  ASSERT_EQ(open_installation(os, at_, "mark"), "");
  const auto stamp = fs::last_write_time(at_.folder + "/CONTROL.TXT");
  {
    std::ofstream rewrite(at_.folder + "/CONTROL.TXT", std::ios::binary | std::ios::in);
    rewrite << "9";
  }
  fs::last_write_time(at_.folder + "/CONTROL.TXT", stamp);
  // Another file's id as NTFS may give it, in its line "file SIZE TIME INODE
  // EXECUTABLE LENGTH PATH".
  std::string listing = read_file(at_.listing());
  const std::size_t end = listing.find(" 9 MOVRA.EXE\n");
  ASSERT_NE(end, std::string::npos) << listing;
  const std::size_t start = listing.rfind('\n', end) + 1;
  std::vector<std::string> fields;
  for (std::size_t at = start; at < end;) {
    const std::size_t blank = listing.find(' ', at);
    fields.push_back(listing.substr(at, std::min(blank, end) - at));
    at = std::min(blank, end) + 1;
  }
  ASSERT_EQ(fields.size(), 5u) << listing;
  fields[3] = "18446744073709551615";
  listing.replace(
      start, end - start,
      fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] + " " + fields[4]);
  write_file(at_.listing(), listing);
  ASSERT_EQ(restore_installation(os, at_), "");
  EXPECT_EQ(sweep_test::folder_contents(at_.folder), as_found_);
}

TEST_F(Keeper, AFaultAnywhereInPuttingBackLeavesItForTheNextStudy) {
  ForwardingOs os;
  for (int fail_at = 1;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    ASSERT_EQ(open_installation(os, at_, "mark"), "");
    run_a_case();
    FailingOs failing(fail_at);
    const std::string problem = restore_installation(failing, at_);
    std::string left_by;
    EXPECT_EQ(put_back_left(os, at_, left_by), "");
    EXPECT_EQ(sweep_test::folder_contents(at_.folder), as_found_);
    EXPECT_FALSE(sweep_test::exists(at_.mark()));
    if (problem.empty()) {
      EXPECT_EQ(left_by, "");
      break;
    }
    EXPECT_EQ(left_by, "mark\n");
  }
}

TEST_F(Keeper, AFaultAnywhereInTakingTheCopyLeavesTheInstallationUntouched) {
  ForwardingOs os;
  // Changed since an earlier copy, so that a new one is taken.
  ASSERT_EQ(open_installation(os, at_, "mark"), "");
  ASSERT_EQ(restore_installation(os, at_), "");
  write_file(at_.folder + "/MOVRA.EXE", "new solver");
  as_found_ = sweep_test::folder_contents(at_.folder);
  for (int fail_at = 1;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    FailingOs failing(fail_at);
    const std::string problem = open_installation(failing, at_, "mark");
    if (problem.empty()) break;
    EXPECT_EQ(sweep_test::folder_contents(at_.folder), as_found_);
    // Nothing marks it: the next study trusts no half copy either.
    std::string left_by;
    EXPECT_EQ(put_back_left(os, at_, left_by), "");
    EXPECT_EQ(left_by, "");
  }
  run_a_case();
  ASSERT_EQ(restore_installation(os, at_), "");
  EXPECT_EQ(sweep_test::folder_contents(at_.folder), as_found_);
}

}  // namespace
}  // namespace setctl::sweep
