// A case killed at each step of putting its new result in place, with and
// without a file system that swaps two names in one step: at every instant
// the out folder holds one whole result, the report never shows the earlier
// one as this attempt's outcome, and the next command finishes the job
// without running the case again once its new result was whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "case_run.h"
#include "case_state.h"
#include "forwarding_os.h"
#include "study.h"
#include "study_files.h"
#include "sweep_fixture.h"
#include "sweep_os.h"

namespace setctl::sweep {
namespace {

struct Killed {};

// The real system until the n-th change to the out folder once publishing
// has begun; there the process "dies": nothing after it happens.
class KillingOs final : public ForwardingOs {
 public:
  KillingOs(std::string scratch, int changes_before_kill, bool can_exchange)
      : scratch_(std::move(scratch)), left_(changes_before_kill), can_exchange_(can_exchange) {}

  std::optional<std::string> identity(const std::string& path) override {
    if (path.find(".partial-") != std::string::npos) publishing_ = true;
    return real_.identity(path);
  }
  std::string write_file(const std::string& path, const std::string& bytes) override {
    change();
    return real_.write_file(path, bytes);
  }
  std::string rename(const std::string& from, const std::string& to) override {
    change();
    return real_.rename(from, to);
  }
  std::string exchange(const std::string& from, const std::string& to, bool& unsupported) override {
    if (!can_exchange_) {
      unsupported = true;
      return "cannot move into " + to + ": Invalid argument";
    }
    change();
    return real_.exchange(from, to, unsupported);
  }
  std::string remove_tree(const std::string& path) override {
    // The private drive goes whatever: a killed process leaves it, but
    // that is the study's to clear, not what is checked here.
    if (path.compare(0, scratch_.size(), scratch_) != 0) change();
    return real_.remove_tree(path);
  }
  std::optional<std::string> environment(const std::string& name) override {
    return name == "TMPDIR" ? std::optional<std::string>(scratch_) : real_.environment(name);
  }
  bool killed() const { return killed_; }

 private:
  void change() {
    if (!publishing_ || killed_) return;
    if (left_-- <= 0) {
      killed_ = true;
      throw Killed{};
    }
  }

  std::string scratch_;
  int left_;
  bool can_exchange_;
  bool publishing_ = false;
  bool killed_ = false;
};

TEST(PublishKill, AKillAtAnyStepOfPublishingLosesNothingAndRunsNothingTwice) {
  sweep_test::TempDir root;
  const std::string template_dir = root.path() + "/template";
  sweep_test::make_template(template_dir);
  sweep_test::make_case(root.path() + "/load-1", sweep_test::study_cases()["load-1"]);
  const std::string scratch = root.path() + "/scratch";
  std::filesystem::create_directories(scratch);
  const std::string programs =
      std::filesystem::path(sweep_test::sweep_program()).parent_path().string();

  for (const bool can_exchange : {true, false}) {
    for (int kill_at = 0;; ++kill_at) {
      SCOPED_TRACE(std::string(can_exchange ? "swap" : "two moves") + ", killed before change " +
                   std::to_string(kill_at));
      const std::string out_dir =
          root.path() + "/out" + std::to_string(kill_at) + (can_exchange ? "s" : "m");
      ForwardingOs plain;
      const CaseSetup first{template_dir, out_dir, root.path() + "/load-1", false, programs};
      ASSERT_EQ(run_case(plain, first).outcome, CaseOutcome::kRan);
      const std::string earlier = sweep_test::read_file(out_dir + "/load-1/journal.jsonl");

      KillingOs dying(scratch, kill_at, can_exchange);
      const CaseSetup forced{template_dir, out_dir, root.path() + "/load-1", true, programs};
      try {
        ASSERT_EQ(run_case(dying, forced).outcome, CaseOutcome::kRan);
      } catch (const Killed&) {
      }
      if (!dying.killed()) break;  // past the last step
      // The study that started the case tells of its end as it saw it.
      remember_end(plain, out_dir, "load-1", CaseRecord::Kind::kInterrupted,
                   "its case process was killed by signal 9");

      // What a colleague's report shows right after the kill.
      const CaseRow row = case_row(plain, out_dir, "load-1", nullptr);
      const bool whole = sweep_test::exists(out_dir + "/load-1/status");
      if (row.state == CaseState::kOk) {
        ASSERT_TRUE(whole);
        EXPECT_NE(sweep_test::read_file(out_dir + "/load-1/journal.jsonl"), earlier)
            << "the earlier result shown as the new attempt's";
      } else {
        EXPECT_EQ(row.state, CaseState::kInterrupted) << row.why;
        if (whole) {
          EXPECT_NE(row.why.find("; earlier result from "), std::string::npos) << row.why;
        }
      }
      EXPECT_TRUE(whole || !can_exchange) << "a swap leaves the name holding a result throughout";

      // The next plain command finishes what the kill left, and runs the
      // case again only when its new result was not yet whole on record.
      const CaseEnd next = run_case(plain, first);
      ASSERT_TRUE(next.outcome == CaseOutcome::kRan || next.outcome == CaseOutcome::kSkipped);
      EXPECT_EQ(case_row(plain, out_dir, "load-1", nullptr).state, CaseState::kOk);
      EXPECT_NE(sweep_test::read_file(out_dir + "/load-1/journal.jsonl"), earlier);
      for (const std::string& name : sweep_test::names_in(out_dir + "/.setctl-sweep")) {
        EXPECT_TRUE(name.size() == 21 && name.compare(16, 5, ".lock") == 0) << name;
      }
      // Two writes make the record that names the new result; from there
      // on it is never run again.
      if (kill_at >= 2) {
        EXPECT_EQ(next.outcome, CaseOutcome::kSkipped);
      }
    }
  }
}

}  // namespace
}  // namespace setctl::sweep

namespace setctl::sweep {
namespace {

// Kills the case process as it starts setctl, or refuses the record of an
// attempt's start, as a full disk would.
class AttemptOs final : public ForwardingOs {
 public:
  bool kill_at_run = false;
  bool refuse_records = false;

  int start(const Command& command, std::string& problem) override {
    if (kill_at_run && command.argv[0].size() >= 7 &&
        command.argv[0].compare(command.argv[0].size() - 7, 7, "/setctl") == 0) {
      throw Killed{};
    }
    return real_.start(command, problem);
  }
  std::string write_file(const std::string& path, const std::string& bytes) override {
    if (refuse_records && path.find(".last") != std::string::npos) {
      return "cannot write " + path + ": No space left on device";
    }
    return real_.write_file(path, bytes);
  }
};

TEST(AttemptRecord, AnAttemptKilledOutrightIsInterruptedNeverItsEarlierResult) {
  sweep_test::TempDir root;
  const std::string template_dir = root.path() + "/template";
  const std::string out_dir = root.path() + "/out";
  sweep_test::make_template(template_dir);
  sweep_test::make_case(root.path() + "/load-1", sweep_test::study_cases()["load-1"]);
  const std::string programs =
      std::filesystem::path(sweep_test::sweep_program()).parent_path().string();
  const CaseSetup plain{template_dir, out_dir, root.path() + "/load-1", false, programs};
  const CaseSetup forced{template_dir, out_dir, root.path() + "/load-1", true, programs};
  AttemptOs os;
  ASSERT_EQ(run_case(os, plain).outcome, CaseOutcome::kRan);

  // A forced rerun killed outright in its run.
  os.kill_at_run = true;
  EXPECT_THROW(run_case(os, forced), Killed);
  os.kill_at_run = false;
  const CaseRow row = case_row(os, out_dir, "load-1", nullptr);
  EXPECT_EQ(row.state, CaseState::kInterrupted);
  EXPECT_NE(row.why.find("ended without a word: it was killed; earlier result from "),
            std::string::npos)
      << row.why;
  // The same command without --force runs it, as its latest attempt left nothing.
  EXPECT_EQ(run_case(os, plain).outcome, CaseOutcome::kRan);
  EXPECT_EQ(case_row(os, out_dir, "load-1", nullptr).state, CaseState::kOk);

  // An attempt that cannot be put on record is not made.
  os.refuse_records = true;
  const CaseEnd refused = run_case(os, forced);
  EXPECT_EQ(refused.outcome, CaseOutcome::kFailed);
  EXPECT_EQ(refused.message.rfind("case load-1: not run, as its attempt could not be recorded: "
                                  "cannot write ",
                                  0),
            0u)
      << refused.message;
  EXPECT_EQ(case_row(os, out_dir, "load-1", nullptr).state, CaseState::kOk);
}

}  // namespace
}  // namespace setctl::sweep
