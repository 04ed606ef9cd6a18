// A disk that fills up while a case is gathered: the case fails with the
// system's words, and neither a half-gathered folder nor the private drive
// stays. The real system does everything else.
#include <gtest/gtest.h>

#include <filesystem>

#include "case_run.h"
#include "sweep_fixture.h"
#include "sweep_os.h"

namespace setctl::sweep {
namespace {

// Passes everything to the real system but refuses the n-th write into the
// out folder, as a full disk would.
class FullDiskOs final : public SweepOs {
 public:
  FullDiskOs(std::string out_dir, int writes_before_full)
      : real_(system_os()), out_dir_(std::move(out_dir)), left_(writes_before_full) {}

  bool is_directory(const std::string& path) override { return real_.is_directory(path); }
  bool is_file(const std::string& path) override { return real_.is_file(path); }
  std::string make_directories(const std::string& path) override {
    return real_.make_directories(path);
  }
  std::string make_unique_directory(const std::string& parent, const std::string& prefix,
                                    std::string& made) override {
    return real_.make_unique_directory(parent, prefix, made);
  }
  std::string list_files(const std::string& root, std::vector<TreeFile>& files) override {
    return real_.list_files(root, files);
  }
  std::string copy_file(const std::string& from, const std::string& to, bool executable) override {
    if (full(to)) return "cannot write " + to + ": No space left on device";
    return real_.copy_file(from, to, executable);
  }
  std::string write_file(const std::string& path, const std::string& bytes) override {
    if (full(path)) return "cannot write " + path + ": No space left on device";
    return real_.write_file(path, bytes);
  }
  std::optional<std::string> read_file(const std::string& path) override {
    return real_.read_file(path);
  }
  std::string rename(const std::string& from, const std::string& to) override {
    return real_.rename(from, to);
  }
  void remove_tree(const std::string& path) override { real_.remove_tree(path); }
  std::vector<std::string> names_in(const std::string& path) override {
    return real_.names_in(path);
  }
  std::optional<std::string> real_path(const std::string& path) override {
    return real_.real_path(path);
  }
  int start(const Command& command, std::string& problem) override {
    return real_.start(command, problem);
  }
  std::pair<int, Finished> wait(int child, bool tick) override { return real_.wait(child, tick); }
  void stop(int child) override { real_.stop(child); }
  int stop_signal() override { return real_.stop_signal(); }
  std::optional<std::string> environment(const std::string& name) override {
    return name == "TMPDIR" ? std::optional<std::string>(scratch) : real_.environment(name);
  }
  std::string own_directory() override { return real_.own_directory(); }
  std::int64_t monotonic_ms() override { return real_.monotonic_ms(); }
  unsigned cpu_count() override { return real_.cpu_count(); }
  bool is_terminal(int stream) override { return real_.is_terminal(stream); }
  void write(int stream, const std::string& bytes) override { real_.write(stream, bytes); }
  void sleep_ms(int ms) override { real_.sleep_ms(ms); }

  std::string scratch;

 private:
  bool full(const std::string& path) {
    return path.compare(0, out_dir_.size(), out_dir_) == 0 && left_-- <= 0;
  }

  SweepOs& real_;
  std::string out_dir_;
  int left_;
};

TEST(GatherFault, AFullDiskFailsTheCaseAndLeavesNothingHalfWritten) {
  sweep_test::TempDir root;
  const std::string template_dir = root.path() + "/template";
  const std::string out_dir = root.path() + "/out";
  sweep_test::make_template(template_dir);
  sweep_test::make_case(root.path() + "/load-1", sweep_test::study_cases()["load-1"]);
  std::filesystem::create_directories(root.path() + "/scratch");

  // The first write, one in the middle of the drive's files, and the status, last of all.
  for (const int writes : {0, 4, 14}) {
    SCOPED_TRACE(writes);
    FullDiskOs os(out_dir, writes);
    os.scratch = root.path() + "/scratch";
    const CaseSetup setup{
        template_dir, out_dir, root.path() + "/load-1", false,
        std::filesystem::path(sweep_test::sweep_program()).parent_path().string()};
    const CaseEnd end = run_case(os, setup);
    EXPECT_EQ(end.outcome, CaseOutcome::kFailed);
    EXPECT_EQ(end.message.rfind("case load-1: cannot write " + out_dir + "/.load-1.partial-", 0),
              0u)
        << end.message;
    EXPECT_NE(end.message.find(": No space left on device"), std::string::npos);
    EXPECT_EQ(sweep_test::names_in(out_dir), std::vector<std::string>{});
    EXPECT_EQ(sweep_test::names_in(os.scratch), std::vector<std::string>{});
  }
  // With room, the same case is gathered whole: 7 files of the drive and 7 of its own.
  FullDiskOs roomy(out_dir, 1000);
  roomy.scratch = root.path() + "/scratch";
  const CaseSetup setup{template_dir, out_dir, root.path() + "/load-1", false,
                        std::filesystem::path(sweep_test::sweep_program()).parent_path().string()};
  EXPECT_EQ(run_case(roomy, setup).outcome, CaseOutcome::kRan);
  EXPECT_TRUE(sweep_test::exists(out_dir + "/load-1/status"));
}

}  // namespace
}  // namespace setctl::sweep
