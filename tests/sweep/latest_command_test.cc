// A study forgets: its report shows the cases of the latest command into the
// out folder, says how many of earlier commands it leaves out, and `forget`
// drops a case recorded by mistake. One folder named twice is one case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

#include "case_state.h"
#include "forwarding_os.h"
#include "study_files.h"
#include "sweep_fixture.h"
#include "sweep_os.h"

namespace sweep_test {
namespace {

class LatestCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    make_template(template_dir());
    for (const char* name : {"load-1", "load-2"}) make_case(case_dir(name), study_cases()[name]);
  }
  std::string template_dir() const { return root_.path() + "/template"; }
  std::string case_dir(const std::string& name) const { return root_.path() + "/cases/" + name; }
  std::string out_dir() const { return root_.path() + "/out"; }

  Ran sweep(std::vector<std::string> words) {
    Launch launch;
    launch.argv = {sweep_program()};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    std::string scratch = root_.path() + "/scratch";
    ::mkdir(scratch.c_str(), 0755);
    launch.environment["TMPDIR"] = scratch;
    return run(launch);
  }
  Ran local(const std::vector<std::string>& cases) {
    std::vector<std::string> words = {"local", "--template", template_dir(), "--out", out_dir()};
    words.insert(words.end(), cases.begin(), cases.end());
    return sweep(words);
  }
  std::string record_of(const std::string& name) const {
    return out_dir() + "/.setctl-sweep/" + setctl::sweep::case_key(name) + ".last";
  }

  TempDir root_;
};

std::size_t times(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The engineer's mistake: cases/case1 for cases/load-1. Once the right
// command has run, the report is that command's, and says what it leaves
// out; --all still shows the mistake until it is forgotten.
TEST_F(LatestCommand, AMistypedCaseGoesFromTheReportOnceTheRightCommandRan) {
  const Ran typo = local({root_.path() + "/cases/case1"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_EQ(typo.err,
            "setctl-sweep: case case1: " + root_.path() + "/cases/case1 is not a folder\n");

  const Ran right = local({case_dir("load-1")});
  ASSERT_EQ(right.status, 0) << right.out << right.err;
  const std::string hidden =
      "1 case of an earlier command not shown: setctl-sweep report " + out_dir() + " --all\n";
  const Ran report = sweep({"report", out_dir(), "--html", root_.path() + "/page.html"});
  EXPECT_EQ(report.status, 0) << report.out;
  EXPECT_EQ(report.out, right.out + hidden);
  const std::string page = read_file(root_.path() + "/page.html");
  EXPECT_EQ(page.find("case1"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"meta\">1 case of an earlier command not shown: setctl-sweep "
                      "report " +
                      out_dir() + " --all</p>\n</header>"),
            std::string::npos)
      << page;

  const Ran all = sweep({"report", out_dir(), "--all"});
  EXPECT_EQ(all.status, 1);
  EXPECT_NE(all.out.find("case1: " + root_.path() + "/cases/case1 is not a folder\n"),
            std::string::npos)
      << all.out;
  EXPECT_NE(all.out.find("2 cases: 1 ok, 1 failed\n"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find("not shown"), std::string::npos) << all.out;

  const Ran forget = sweep({"forget", out_dir(), "case1"});
  EXPECT_EQ(forget.status, 0) << forget.err;
  EXPECT_EQ(forget.out, "forgot case1\n");
  EXPECT_EQ(forget.err, "");
  EXPECT_FALSE(exists(record_of("case1")));
  EXPECT_EQ(sweep({"report", out_dir()}).out, right.out);
  EXPECT_EQ(sweep({"report", out_dir(), "--all"}).out, right.out);
}

// local's cases run as `case` commands of its own: the list stays local's.
// A case run by hand is a command of its own, and a study without a list
// (one older than it) shows every case.
TEST_F(LatestCommand, EachCommandIntoTheOutFolderReplacesTheList) {
  const Ran both = local({case_dir("load-1"), case_dir("load-2")});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(sweep({"report", out_dir()}).out, both.out);

  const Ran one = sweep(
      {"case", "--template", template_dir(), "--out", out_dir(), "--force", case_dir("load-2")});
  ASSERT_EQ(one.status, 0) << one.err;
  const Ran report = sweep({"report", out_dir()});
  EXPECT_EQ(report.out, one.out + "1 case of an earlier command not shown: setctl-sweep report " +
                            out_dir() + " --all\n");
  const Ran all = sweep({"report", out_dir(), "--all"});
  EXPECT_NE(all.out.find("\nload-1 "), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("\n2 cases: 2 ok, 0 failed\n"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find("not shown"), std::string::npos) << all.out;

  ASSERT_EQ(::unlink((out_dir() + "/.setctl-sweep/latest-command").c_str()), 0);
  EXPECT_EQ(sweep({"report", out_dir()}).out, all.out);
  // A path that a shell would split is quoted in the line that names it.
  const std::string spaced = root_.path() + "/out two";
  ASSERT_EQ(sweep({"local", "--template", template_dir(), "--out", spaced, case_dir("load-1"),
                   case_dir("load-2")})
                .status,
            0);
  ASSERT_EQ(
      sweep({"local", "--template", template_dir(), "--out", spaced, case_dir("load-1")}).status,
      0);
  const Ran quoted = sweep({"report", spaced});
  EXPECT_NE(quoted.out.find("\n1 case of an earlier command not shown: setctl-sweep report '" +
                            spaced + "' --all\n"),
            std::string::npos)
      << quoted.out;
}

// A gathered result stays unless asked; a case being run is left alone; a
// name the study does not know is said.
TEST_F(LatestCommand, ForgetKeepsResultsUnlessAskedAndLeavesARunningCaseAlone) {
  ASSERT_EQ(local({case_dir("load-1"), case_dir("load-2")}).status, 0);
  const std::string load_2 = out_dir() + "/load-2";

  const Ran keep = sweep({"forget", out_dir(), "load-2"});
  EXPECT_EQ(keep.status, 0) << keep.err;
  EXPECT_EQ(keep.out, "forgot load-2; its result stays in " + load_2 +
                          ", which report --all shows (--with-results removes it)\n");
  EXPECT_TRUE(exists(load_2 + "/status"));
  const Ran report = sweep({"report", out_dir()});
  EXPECT_NE(report.out.find("\n1 case: 1 ok, 0 failed\n1 case of an earlier command not shown"),
            std::string::npos)
      << report.out;
  EXPECT_NE(sweep({"report", out_dir(), "--all"}).out.find("2 cases: 2 ok"), std::string::npos);

  const Ran removed = sweep({"forget", "--with-results", out_dir(), "load-2"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "forgot load-2 and removed its result " + load_2 + "\n");
  EXPECT_FALSE(exists(load_2));
  EXPECT_EQ(names_in(out_dir() + "/.setctl-sweep").size(), 3u)  // two locks and the list
      << testing::PrintToString(names_in(out_dir() + "/.setctl-sweep"));

  // Held as a case process holds it: its lock, its name in it.
  setctl::sweep::SweepOs& os = setctl::sweep::system_os();
  std::string held_by;
  std::string problem;
  const int lock = os.lock(setctl::sweep::lock_path(out_dir(), "load-1"),
                           setctl::sweep::lock_text("node7", 4242, "load-1"), held_by, problem);
  ASSERT_GE(lock, 0) << problem;
  const Ran running = sweep({"forget", "--with-results", out_dir(), "load-1", "load-9"});
  os.unlock(lock);
  EXPECT_EQ(running.status, 1);
  EXPECT_EQ(running.out, "");
  const std::string refusal =
      "setctl-sweep: case load-1 is not forgotten: running on node7, pid 4242; earlier result "
      "from ";
  EXPECT_EQ(running.err.rfind(refusal, 0), 0u) << running.err;
  EXPECT_NE(running.err.find(" kept in " + out_dir() + "/load-1\nsetctl-sweep: no case load-9 in " +
                             out_dir() + " (a case is named as report shows it)\n"),
            std::string::npos)
      << running.err;
  EXPECT_TRUE(exists(out_dir() + "/load-1/status"));

  // The last case of the list forgotten: nothing is left of that command,
  // and the report shows the study.
  ASSERT_EQ(sweep({"forget", out_dir(), "load-1"}).status, 0);
  EXPECT_FALSE(exists(out_dir() + "/.setctl-sweep/latest-command"));
  EXPECT_NE(sweep({"report", out_dir()}).out.find("\n1 case: 1 ok, 0 failed\n"), std::string::npos);
}

// One folder given twice (a glob and its name, two spellings, a link) is
// one case, run once, without a word; folders of one name that differ are
// one row, refused once.
TEST_F(LatestCommand, OneFolderNamedTwiceRunsOnceAndTwoFoldersOfOneNameAreRefusedOnce) {
  ::mkdir((root_.path() + "/links").c_str(), 0755);
  ASSERT_EQ(::symlink(case_dir("load-1").c_str(), (root_.path() + "/links/load-1").c_str()), 0);
  const Ran once = local({case_dir("load-1"), case_dir("load-2"), root_.path() + "/cases/./load-1/",
                          root_.path() + "/links/load-1", case_dir("load-1")});
  EXPECT_EQ(once.status, 0) << once.err;
  EXPECT_EQ(once.err, "");
  EXPECT_NE(once.out.find("\n2 cases: 2 ok, 0 failed\n"), std::string::npos) << once.out;
  EXPECT_EQ(times(once.out, "\nload-1 "), 1u) << once.out;

  make_case(root_.path() + "/elsewhere/load-1", study_cases()["load-1"]);
  make_case(root_.path() + "/third/load-1", study_cases()["load-1"]);
  const std::string two = "two cases of this name: " + case_dir("load-1") + " and " + root_.path() +
                          "/elsewhere/load-1";
  const Ran refused = local({case_dir("load-1"), root_.path() + "/elsewhere/load-1",
                             root_.path() + "/cases/load-1/", case_dir("load-2")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "setctl-sweep: case load-1: " + two +
                "\nsetctl-sweep: 1 case has run before and is shown as it ended (--force runs "
                "it again, --rerun-failed if it failed)\n");
  EXPECT_EQ(times(refused.out, "load-1: " + two + "\n"), 1u) << refused.out;
  EXPECT_NE(refused.out.find("\n2 cases: 1 ok, 1 failed\n"), std::string::npos) << refused.out;

  const Ran three = local(
      {case_dir("load-1"), root_.path() + "/elsewhere/load-1", root_.path() + "/third/load-1"});
  EXPECT_EQ(three.err, "setctl-sweep: case load-1: 3 cases of this name: " + case_dir("load-1") +
                           ", " + root_.path() + "/elsewhere/load-1 and " + root_.path() +
                           "/third/load-1\n");
}

}  // namespace
}  // namespace sweep_test

namespace setctl::sweep {
namespace {

struct Killed {};

// The real system until the n-th change to the latest command's list; there
// the process dies as with SIGKILL, in the middle of a write too: nothing
// after it happens.
class KillingOs final : public ForwardingOs {
 public:
  explicit KillingOs(int changes_before_kill) : left_(changes_before_kill) {}

  std::string write_file(const std::string& path, const std::string& bytes) override {
    if (dies_at(path)) {
      real_.write_file(path, bytes.substr(0, bytes.size() / 2));
      throw Killed{};
    }
    return real_.write_file(path, bytes);
  }
  std::string rename(const std::string& from, const std::string& to) override {
    if (from.find(kLatestFile) != std::string::npos && dies_at(to)) throw Killed{};
    return real_.rename(from, to);
  }
  std::string remove_tree(const std::string& path) override {
    if (dies_at(path)) throw Killed{};
    return real_.remove_tree(path);
  }
  bool killed() const { return killed_; }

 private:
  bool dies_at(const std::string& path) {
    if (path.find(kLatestFile) == std::string::npos || killed_) return false;
    killed_ = left_-- <= 0;
    return killed_;
  }

  int left_;
  bool killed_ = false;
};

void make_old(const std::string& path) {
  const struct timeval two_hours_ago[2] = {{::time(nullptr) - 7200, 0},
                                           {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimes(path.c_str(), two_hours_ago), 0);
}

// Killed at each step of writing the list (a leftover of an earlier kill
// removed, the new list half written, renamed into place): the study reads
// as before the command or as after it, never as neither, and the next
// command's list takes its place and clears what the kill left.
TEST(LatestCommandKill, AKillWhileTheListIsWrittenLeavesTheEarlierListOrTheNewOne) {
  sweep_test::TempDir root;
  const std::string out_dir = root.path() + "/out";
  ForwardingOs plain;
  ASSERT_EQ(plain.make_directories(study_folder(out_dir)), "");
  for (const char* name : {"case1", "load-1", "load-2"}) {
    CaseRecord record;
    record.kind = CaseRecord::Kind::kCannotRun;
    record.name = name;
    record.why = "made by the test";
    ASSERT_EQ(write_record(plain, out_dir, record), "");
  }
  const std::string stale = study_folder(out_dir) + "/" + kLatestFile + ".new-gone-1";
  const LatestCommand before{"local", 100, {"case1"}};
  const LatestCommand after{"local", 200, {"load-1", "load-2"}};
  int kills = 0;
  for (int kill_at = 0;; ++kill_at) {
    SCOPED_TRACE("killed before change " + std::to_string(kill_at));
    ASSERT_EQ(write_latest(plain, out_dir, before), "");
    sweep_test::write_file(stale, "command local\nwhen 1\ncase lo");
    make_old(stale);

    KillingOs dying(kill_at);
    try {
      ASSERT_EQ(write_latest(dying, out_dir, after), "");
    } catch (const Killed&) {
    }
    const ReportCases shown = report_cases(plain, out_dir, false);
    const std::optional<LatestCommand> latest = read_latest(plain, out_dir);
    ASSERT_TRUE(latest);
    if (latest->when_s == before.when_s) {
      ASSERT_TRUE(dying.killed());
      EXPECT_EQ(shown.names, before.names);
      EXPECT_EQ(shown.hidden, 2u);
    } else {
      EXPECT_EQ(latest->names, after.names);
      EXPECT_EQ(shown.names, after.names);
      EXPECT_EQ(shown.hidden, 1u);
    }
    EXPECT_EQ(report_cases(plain, out_dir, true).names,
              (std::vector<std::string>{"case1", "load-1", "load-2"}));
    if (!dying.killed()) break;
    ++kills;

    // The next command's list: whole, and what the kill left is gone
    // once it is old.
    for (const std::string& entry : sweep_test::names_in(study_folder(out_dir))) {
      if (entry.rfind(std::string(kLatestFile) + ".new-", 0) == 0) {
        make_old(study_folder(out_dir) + "/" + entry);
      }
    }
    ASSERT_EQ(write_latest(plain, out_dir, after), "");
    EXPECT_EQ(read_latest(plain, out_dir)->names, after.names);
    for (const std::string& entry : sweep_test::names_in(study_folder(out_dir))) {
      EXPECT_EQ(entry.find(".new-"), std::string::npos) << entry;
    }
  }
  EXPECT_EQ(kills, 3);  // the leftover removed, the list written, renamed
  // A list that does not parse is no list: every case is shown.
  sweep_test::write_file(latest_path(out_dir), "command local\nwhen 1\ncase lo");
  EXPECT_EQ(report_cases(plain, out_dir, false).names.size(), 3u);
  EXPECT_EQ(report_cases(plain, out_dir, false).hidden, 0u);
}

// Any name a case may have, and a path that could not be a case's name,
// comes back as it was written.
TEST(LatestCommandKill, TheListKeepsEveryNameAsWritten) {
  const LatestCommand latest{"slurm", 1765000000, {"a b", "back\\slash", "cases/\n.x", "é"}};
  const std::string text = latest_text(latest);
  EXPECT_EQ(text,
            "command slurm\nwhen 1765000000\ncase a b\ncase back\\\\slash\ncase cases/\\x0A.x\n"
            "case é\n");
  const std::optional<LatestCommand> read = parse_latest(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->command, latest.command);
  EXPECT_EQ(read->when_s, latest.when_s);
  EXPECT_EQ(read->names, latest.names);
  EXPECT_FALSE(parse_latest(text.substr(0, text.size() - 1)));
  EXPECT_FALSE(parse_latest("when 1\ncase a\n"));
}

}  // namespace
}  // namespace setctl::sweep
