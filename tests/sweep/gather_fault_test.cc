// A disk that fills up while a case is gathered: the case fails with the
// system's words, and neither a half-gathered folder nor the private drive
// stays. The real system does everything else.
#include <gtest/gtest.h>

#include <filesystem>

#include "case_run.h"
#include "case_state.h"
#include "forwarding_os.h"
#include "sweep_fixture.h"
#include "sweep_os.h"

namespace setctl::sweep {
namespace {

// Passes everything to the real system but refuses the n-th write into the
// out folder, as a full disk would.
class FullDiskOs final : public ForwardingOs {
 public:
  FullDiskOs(std::string out_dir, int writes_before_full)
      : out_dir_(std::move(out_dir)), left_(writes_before_full) {}

  std::string copy_file(const std::string& from, const std::string& to, bool executable) override {
    if (full(to)) return "cannot write " + to + ": No space left on device";
    return real_.copy_file(from, to, executable);
  }
  std::string write_file(const std::string& path, const std::string& bytes) override {
    if (full(path)) return "cannot write " + path + ": No space left on device";
    return real_.write_file(path, bytes);
  }
  std::optional<std::string> environment(const std::string& name) override {
    return name == "TMPDIR" ? std::optional<std::string>(scratch) : real_.environment(name);
  }

  std::string scratch;

 private:
  // Writes into the gathered folder only: the study's own records are
  // small and written where a full disk would have refused the result.
  bool full(const std::string& path) {
    return path.compare(0, out_dir_.size(), out_dir_) == 0 &&
           path.find(".partial-") != std::string::npos && left_-- <= 0;
  }

  std::string out_dir_;
  int left_;
};

// A forced rerun whose new result cannot be gathered is shown failed, not
// with the result it was to replace, which stays on disk as it was.
TEST(GatherFault, AFullDiskFailsTheCaseAndLeavesNothingHalfWritten) {
  sweep_test::TempDir root;
  const std::string template_dir = root.path() + "/template";
  const std::string out_dir = root.path() + "/out";
  sweep_test::make_template(template_dir);
  sweep_test::make_case(root.path() + "/load-1", sweep_test::study_cases()["load-1"]);
  std::filesystem::create_directories(root.path() + "/scratch");
  const std::string programs =
      std::filesystem::path(sweep_test::sweep_program()).parent_path().string();

  // With room, the case is gathered whole.
  FullDiskOs roomy(out_dir, 1000);
  roomy.scratch = root.path() + "/scratch";
  const CaseSetup first{template_dir, out_dir, root.path() + "/load-1", false, programs};
  ASSERT_EQ(run_case(roomy, first).outcome, CaseOutcome::kRan);
  const std::string earlier = sweep_test::read_file(out_dir + "/load-1/journal.jsonl");
  ASSERT_EQ(case_row(roomy, out_dir, "load-1", nullptr).state, CaseState::kOk);

  // The first write, one in the middle of the drive's files, and the status, last of all.
  for (const int writes : {0, 4, 14}) {
    SCOPED_TRACE(writes);
    FullDiskOs os(out_dir, writes);
    os.scratch = root.path() + "/scratch";
    const CaseSetup setup{template_dir, out_dir, root.path() + "/load-1", true, programs};
    const CaseEnd end = run_case(os, setup);
    EXPECT_EQ(end.outcome, CaseOutcome::kFailed);
    EXPECT_EQ(end.message.rfind("case load-1: cannot write " + out_dir + "/.setctl-sweep/", 0), 0u)
        << end.message;
    EXPECT_NE(end.message.find(".partial-"), std::string::npos) << end.message;
    EXPECT_NE(end.message.find(": No space left on device"), std::string::npos);
    EXPECT_EQ(sweep_test::names_in(out_dir), (std::vector<std::string>{".setctl-sweep", "load-1"}));
    for (const std::string& name : sweep_test::names_in(out_dir + "/.setctl-sweep")) {
      EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
    }
    EXPECT_EQ(sweep_test::names_in(os.scratch), std::vector<std::string>{});
    EXPECT_EQ(sweep_test::read_file(out_dir + "/load-1/journal.jsonl"), earlier);
    const CaseRow row = case_row(os, out_dir, "load-1", nullptr);
    EXPECT_EQ(row.state, CaseState::kFailed);
    EXPECT_NE(row.why.find("No space left on device; earlier result from "), std::string::npos)
        << row.why;
    EXPECT_NE(row.why.find(" kept in " + out_dir + "/load-1"), std::string::npos) << row.why;
  }
  // A plain rerun does not take the kept result for this case's latest: it runs.
  const CaseSetup again{template_dir, out_dir, root.path() + "/load-1", false, programs};
  EXPECT_EQ(run_case(roomy, again).outcome, CaseOutcome::kRan);
  EXPECT_EQ(case_row(roomy, out_dir, "load-1", nullptr).state, CaseState::kOk);
}

}  // namespace
}  // namespace setctl::sweep
