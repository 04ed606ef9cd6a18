// Whole studies through the installed setctl-sweep and the sample programs:
// what `local` gathers must be what an engineer gets by running each case by
// hand, and a stopped study must leave nothing half-gathered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sweep_fixture.h"

namespace sweep_test {
namespace {

class Study : public ::testing::Test {
 protected:
  void SetUp() override {
    make_template(template_dir());
    for (const auto& [name, files] : study_cases()) {
      make_case(case_dir(name), files);
      case_paths_.push_back(case_dir(name));
    }
  }
  std::string template_dir() const { return root_.path() + "/template"; }
  std::string case_dir(const std::string& name) const { return root_.path() + "/cases/" + name; }
  std::string out_dir() const { return root_.path() + "/out"; }

  Ran sweep(std::vector<std::string> words, const std::vector<std::string>& cases) {
    Launch launch;
    launch.argv = {sweep_program()};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    launch.argv.insert(launch.argv.end(), cases.begin(), cases.end());
    launch.environment["TMPDIR"] = scratch();
    return run(launch);
  }
  std::string scratch() const {
    std::string folder = root_.path() + "/scratch";
    ::mkdir(folder.c_str(), 0755);
    return folder;
  }

  TempDir root_;
  std::vector<std::string> case_paths_;
};

TEST_F(Study, LocalGathersWhatARunByHandMakes) {
  const Ran ran = sweep({"local", "--template", template_dir(), "--out", out_dir(), "--jobs", "2"},
                        case_paths_);
  EXPECT_EQ(ran.status, 1) << ran.err;
  // The failed cases come first, each with why.
  EXPECT_EQ(ran.out.substr(0, ran.out.find('\n', ran.out.find('\n') + 1)).find("solver-fails"),
            ran.out.find("solver-fails"));
  // The solver's own message, linking the standard error that holds it;
  // the set file neither the case nor the template has, by name.
  EXPECT_NE(
      ran.out.find("solver-fails: set 2: solve \"C:\\ZEMB\\MOVRA.EXE -s\" ended with exit code "
                   "1: FSM.TXT, line 1: \"x\" is not a number (the first of 2 anomalies): see " +
                   out_dir() + "/solver-fails/stderr\n"),
      std::string::npos)
      << ran.out;
  EXPECT_NE(
      ran.out.find("missing-set: D3.TXT is missing (neither " + case_dir("missing-set") + " nor " +
                   template_dir() + " holds it): see " + out_dir() + "/missing-set/check.txt\n"),
      std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("8 cases: 6 ok, 1 failed, 1 stopped by the check\n"), std::string::npos)
      << ran.out;

  for (const auto& [name, files] : study_cases()) {
    SCOPED_TRACE(name);
    const std::string gathered = out_dir() + "/" + name;
    if (name == "missing-set") {
      EXPECT_EQ(files_below(gathered), std::vector<std::string>{"check.txt"});
      EXPECT_NE(read_file(gathered + "/check.txt").find("D3.TXT"), std::string::npos);
      // The check's names of a drive that is gone, told after its lines.
      EXPECT_NE(read_file(gathered + "/check.txt")
                    .find("\nsetctl-sweep: C:\\ZEMB\\D3.TXT is in neither the case nor the "
                          "template\n"),
                std::string::npos);
      continue;
    }
    TempDir by_hand;
    const HandRun hand = run_by_hand(template_dir(), case_dir(name), by_hand.path());
    std::vector<std::string> expected = {"check.txt", "journal.jsonl", "report.html",
                                         "status",    "stderr",        "stdout"};
    for (const auto& [file, bytes] : hand.changed) {
      expected.push_back("ZEMB/" + file);
      EXPECT_EQ(read_file(gathered + "/ZEMB/" + file), bytes) << file;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_below(gathered), expected);
    EXPECT_EQ(read_file(gathered + "/status"), std::to_string(hand.ran.status) + "\n");
    EXPECT_EQ(read_file(gathered + "/stdout"), hand.ran.out);
    EXPECT_EQ(read_file(gathered + "/stderr"), hand.ran.err);
  }
  // Nothing is left behind: no private drive, no half-gathered folder, and
  // in the study's own folder only each case's lock and the command's list.
  EXPECT_EQ(names_in(scratch()), std::vector<std::string>{});
  for (const std::string& name : names_in(out_dir())) {
    EXPECT_TRUE(name[0] != '.' || name == ".setctl-sweep") << name;
  }
  for (const std::string& name : names_in(out_dir() + "/.setctl-sweep")) {
    if (name == "latest-command") continue;
    EXPECT_EQ(name.substr(16), ".lock") << name;
  }
  // The study's page beside the results, each case's page leading back.
  EXPECT_NE(read_file(out_dir() + "/index.html").find("8 cases: 6 ok, 1 failed"),
            std::string::npos);
  const std::string case_page = read_file(out_dir() + "/load-1/report.html");
  EXPECT_NE(case_page.find("<title>load-1: setctl run 1 of 1"), std::string::npos);
  EXPECT_NE(case_page.find("case <b>load-1</b> of a study &middot; <a href=\"../index.html\">"),
            std::string::npos);
}

TEST_F(Study, ARerunRunsOnlyWhatDidNotRun) {
  const std::vector<std::string> local = {"local", "--template", template_dir(), "--out",
                                          out_dir()};
  ASSERT_EQ(sweep(local, case_paths_).status, 1);
  struct stat first_ok {};
  struct stat first_stopped {};
  ASSERT_EQ(::stat((out_dir() + "/load-1/status").c_str(), &first_ok), 0);
  ASSERT_EQ(::stat((out_dir() + "/missing-set/check.txt").c_str(), &first_stopped), 0);

  // The missing set file is there now: only that case runs again.
  write_file(case_dir("missing-set") + "/D3.TXT", crlf({"2"}));
  const Ran rerun = sweep(local, case_paths_);
  EXPECT_EQ(rerun.status, 1) << rerun.out;
  EXPECT_NE(rerun.out.find("8 cases: 7 ok, 1 failed\n"), std::string::npos) << rerun.out;
  EXPECT_EQ(rerun.err,
            "setctl-sweep: 7 cases have run before and are shown as they ended (--force runs them "
            "again, --rerun-failed those that failed)\n");
  struct stat again {};
  ASSERT_EQ(::stat((out_dir() + "/load-1/status").c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, first_ok.st_ino);
  EXPECT_TRUE(exists(out_dir() + "/missing-set/status"));

  const Ran forced = sweep({"local", "--template", template_dir(), "--out", out_dir(), "--force"},
                           {case_dir("load-1")});
  EXPECT_EQ(forced.status, 0) << forced.err;
  ASSERT_EQ(::stat((out_dir() + "/load-1/status").c_str(), &again), 0);
  EXPECT_NE(again.st_ino, first_ok.st_ino);
}

TEST_F(Study, ReportShowsTheGatheredCasesAndLinksTheirPages) {
  ASSERT_EQ(sweep({"local", "--template", template_dir(), "--out", out_dir()}, case_paths_).status,
            1);
  const Ran report = sweep({"report", out_dir(), "--html", out_dir() + "/index.html"}, {});
  EXPECT_EQ(report.status, 1);
  const Ran local_again =
      sweep({"local", "--template", template_dir(), "--out", out_dir()}, case_paths_);
  EXPECT_EQ(report.out, local_again.out);
  const std::string page = read_file(out_dir() + "/index.html");
  EXPECT_NE(page.find("<a href=\"load-1/report.html\">load-1</a>"), std::string::npos);
  // A page that cannot be written: the table first all the same.
  const Ran unwritable = sweep({"report", out_dir(), "--html", "/no/such/folder/x.html"}, {});
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_EQ(unwritable.out, report.out);
  EXPECT_EQ(unwritable.err.rfind("setctl-sweep: cannot write /no/such/folder/x.html: ", 0), 0u)
      << unwritable.err;
  // No page to link for a case the check stopped.
  EXPECT_EQ(page.find("missing-set/report.html"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"stopped bad\""), std::string::npos);
  // The check's findings are what explains a stopped case: linked.
  EXPECT_NE(page.find("<a href=\"missing-set/check.txt\">"), std::string::npos) << page;
}

// Bad cases are named and the others go on; bad usage is status 2.
TEST_F(Study, EachBadCaseIsNamedAndTheOthersRun) {
  make_case(root_.path() + "/elsewhere/load-1", study_cases()["load-1"]);
  ::mkdir((root_.path() + "/no-control").c_str(), 0755);
  const Ran ran = sweep({"local", "--template", template_dir(), "--out", out_dir()},
                        {case_dir("load-2"), root_.path() + "/no-control", case_dir("load-1"),
                         root_.path() + "/elsewhere/load-1", root_.path() + "/not-there"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("setctl-sweep: case no-control: no CONTROL.TXT in " + root_.path() +
                         "/no-control\n"),
            std::string::npos)
      << ran.err;
  const std::string two =
      "setctl-sweep: case load-1: two cases of this name: " + case_dir("load-1") + " and " +
      root_.path() + "/elsewhere/load-1\n";
  EXPECT_NE(ran.err.find(two), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find(two), ran.err.rfind(two)) << "said twice: " << ran.err;
  EXPECT_NE(ran.err.find("setctl-sweep: case not-there: " + root_.path() +
                         "/not-there is not a folder\n"),
            std::string::npos)
      << ran.err;
  EXPECT_TRUE(exists(out_dir() + "/load-2/status"));
  EXPECT_FALSE(exists(out_dir() + "/load-1"));
  EXPECT_NE(ran.out.find("4 cases: 1 ok, 3 failed\n"), std::string::npos) << ran.out;
  // The out folder remembers the cases that could not run: a later report
  // shows the same table.
  const Ran report = sweep({"report", out_dir()}, {});
  EXPECT_EQ(report.out, ran.out);

  struct Usage {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  const std::string file = root_.path() + "/a-file";
  write_file(file, "x");
  const Usage usages[] = {
      {{"local", "--out", out_dir(), case_dir("load-1")},
       2,
       "setctl-sweep: local needs --template or --in-place\n"},
      {{"case", "--template", template_dir(), "--out", out_dir(), case_dir("load-1"),
        case_dir("load-2")},
       2,
       "setctl-sweep: case runs one case; local and slurm run many\n"},
      {{"local", "--template", template_dir(), "--out", out_dir(), "--jobs", "0",
        case_dir("load-1")},
       2,
       "setctl-sweep: --jobs takes a number from 1 to 999999, not 0\n"},
      {{"local", "--template", root_.path() + "/cases", "--out", out_dir(), case_dir("load-1")},
       1,
       "setctl-sweep: the template " + root_.path() + "/cases has no solver MOVRA.EXE\n"},
      {{"local", "--template", template_dir(), "--out", file + "/out", case_dir("load-1")},
       1,
       "setctl-sweep: cannot make " + file + "/out: Not a directory\n"},
      {{"report", root_.path() + "/nothing"},
       2,
       "setctl-sweep: " + root_.path() + "/nothing is not a folder\n"},
  };
  for (const Usage& usage : usages) {
    SCOPED_TRACE(usage.words[0] + " " + usage.words[1]);
    const Ran bad = sweep(usage.words, {});
    EXPECT_EQ(bad.status, usage.status);
    EXPECT_EQ(bad.err.substr(0, usage.err.size()), usage.err);
  }
}

// An operator's command in the replies runs in the case's private drive,
// and what it makes there is gathered; nothing appears where the study was
// started.
TEST_F(Study, ARepliedCommandActsInThePrivateDrive) {
  make_case(case_dir("typed"), {"1 1",
                                {{"FSM1.TXT", crlf({"1 2 3"})},
                                 {"D1.TXT", crlf({"2"})},
                                 {"REPLIES.TXT", "echo typed > made-here.txt\n\n\n\n"}}});
  const Ran ran =
      sweep({"local", "--template", template_dir(), "--out", out_dir()}, {case_dir("typed")});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(read_file(out_dir() + "/typed/ZEMB/made-here.txt"), "typed\n");
  EXPECT_FALSE(exists("made-here.txt"));
}

// Reporting on a folder without cases is no success.
TEST_F(Study, ReportOnAFolderWithoutCasesFails) {
  ::mkdir(out_dir().c_str(), 0755);
  const Ran ran = sweep({"report", out_dir()}, {});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "setctl-sweep: no case in " + out_dir() + "\n");
  // For programs too: a study that cannot be read is no row, not even a
  // header, and says why on standard error.
  const Ran tsv = sweep({"report", out_dir(), "--tsv"}, {});
  EXPECT_EQ(tsv.status, 1);
  EXPECT_EQ(tsv.out, "");
  EXPECT_EQ(tsv.err, ran.err);
  const Ran nowhere = sweep({"report", root_.path() + "/nothing", "--tsv"}, {});
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_EQ(nowhere.out, "");
  EXPECT_EQ(nowhere.err, "setctl-sweep: " + root_.path() + "/nothing is not a folder\n");
}

// The table for programs, read back as one would: awk finds each column by
// its name in the header, and every line has as many fields. Its rows are
// the text table's, in the same order.
TEST_F(Study, ReportTsvIsTheTableForPrograms) {
  ASSERT_EQ(sweep({"local", "--template", template_dir(), "--out", out_dir()}, case_paths_).status,
            1);
  const Ran text = sweep({"report", out_dir()}, {});
  const Ran tsv = sweep({"report", out_dir(), "--tsv"}, {});
  EXPECT_EQ(tsv.status, text.status);
  EXPECT_EQ(tsv.err, "");
  write_file(root_.path() + "/table.tsv", tsv.out);
  Launch awk;
  awk.argv = {
      "/bin/sh", "-c",
      "awk -F'\\t' '"
      "NR == 1 { for (i = 1; i <= NF; i++) at[$i] = i; width = NF; next }"
      "NF != width { print \"line \" NR \" has \" NF \" fields\"; exit 1 }"
      "{ print $at[\"case\"] \"|\" $at[\"result\"] \"|\" $at[\"status\"] \"|\" $at[\"sets\"] "
      "\"|\" $at[\"stderr\"] \"|\" $at[\"see\"] }' \"$1\"",
      "awk", root_.path() + "/table.tsv"};
  const Ran read = run(awk);
  EXPECT_EQ(read.status, 0) << read.err;
  const std::string out = out_dir();
  const auto ok = [&](const std::string& name, const std::string& sets) {
    return name + "|ok|0|" + sets + "|" + out + "/" + name + "/stderr|\n";
  };
  EXPECT_EQ(read.out, "solver-fails|failed|0|3/3|" + out + "/solver-fails/stderr|" + out +
                          "/solver-fails/stderr\n"
                          "missing-set|stopped|-|-||" +
                          out + "/missing-set/check.txt\n" + ok("load-1", "3/3") +
                          ok("load-2", "3/3") + ok("one-set", "1/1") + ok("operator", "3/3") +
                          ok("ten-sets", "10/10") + ok("two-sets", "2/2"));
  // The text table's rows: the same names and results, in the same order.
  std::vector<std::string> text_rows;
  for (std::size_t at = text.out.find('\n') + 1; at < text.out.size();) {
    const std::size_t end = text.out.find('\n', at);
    const std::string line = text.out.substr(at, end - at);
    at = end + 1;
    if (line.find(": ") != std::string::npos) break;
    text_rows.push_back(line.substr(0, line.find(' ')));
  }
  std::vector<std::string> tsv_rows;
  for (std::size_t at = tsv.out.find('\n') + 1; at < tsv.out.size();
       at = tsv.out.find('\n', at) + 1) {
    tsv_rows.push_back(tsv.out.substr(at, tsv.out.find('\t', at) - at));
  }
  EXPECT_EQ(tsv_rows, text_rows);
}

// A run that went well after the check's notes is ok, and its row says
// what the notes said: a set past the tenth keeps no result, a result of
// an earlier, longer run is added to this one's.
TEST_F(Study, AnOkCaseWhoseCheckHadNotesSaysSo) {
  CaseFiles eleven = study_cases()["ten-sets"];
  eleven.control = "11 0";
  make_case(case_dir("eleven"), eleven);
  ASSERT_EQ(sweep({"local", "--template", template_dir(), "--out", out_dir()}, {case_dir("load-1")})
                .status,
            0);
  CaseFiles beyond = study_cases()["two-sets"];
  beyond.files["FasmaOut3.txt"] = read_file(out_dir() + "/load-1/ZEMB/FasmaOut3.txt");
  make_case(case_dir("beyond"), beyond);
  const Ran ran = sweep({"local", "--template", template_dir(), "--out", out_dir()},
                        {case_dir("eleven"), case_dir("beyond"), case_dir("load-2")});
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("eleven  ok      0       11/11"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("eleven: ok, 1 note: 11 sets: set 11 would run the solver on set 10's "
                         "inputs, and their results would not be kept: see " +
                         out_dir() + "/eleven/check.txt\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("beyond: ok, 1 note: " + case_dir("beyond") +
                         "/FasmaOut3.txt from an earlier run will be added: "),
            std::string::npos)
      << ran.out;
  EXPECT_EQ(ran.out.find("load-2:"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("3 cases: 3 ok, 0 failed\n"), std::string::npos) << ran.out;
  const std::string page = read_file(out_dir() + "/index.html");
  EXPECT_NE(page.find("<h2>Ok, with notes</h2>"), std::string::npos);
  EXPECT_NE(page.find("see <a href=\"eleven/check.txt\">"), std::string::npos);
}

// Where Slurm's commands are not, nothing is submitted and each case says why.
TEST_F(Study, SlurmWithoutSbatchNamesEveryCaseNotSubmitted) {
  Launch launch;
  launch.argv = {sweep_program(), "slurm",   "--template",       template_dir(),
                 "--out",         out_dir(), case_dir("load-1"), case_dir("load-2")};
  launch.environment["PATH"] = root_.path() + "/no-slurm-here";
  const Ran ran = run(launch);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err,
            "setctl-sweep: the job array was not submitted: sbatch not found on PATH: setctl-sweep "
            "slurm runs where Slurm's commands do\n");
  EXPECT_NE(ran.out.find("load-1: not submitted: sbatch not found on PATH"), std::string::npos);
  EXPECT_NE(ran.out.find("2 cases: 0 ok, 2 failed\n"), std::string::npos) << ran.out;
  // No array's folder, and no case left waiting for an array that never was.
  EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{".setctl-sweep"});
  for (const std::string& name : names_in(out_dir() + "/.setctl-sweep")) {
    if (name == "latest-command") continue;
    EXPECT_EQ(name.substr(16), ".lock") << name;
  }
}

}  // namespace
}  // namespace sweep_test
