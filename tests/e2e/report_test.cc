// setctl-report on the journal of a real run, on whichever platform the
// suite runs: the installed setctl writes the journal, the installed report
// reads it, with paths in the platform's own form. Under wine this is the
// Windows build of both, a console program reading another's journal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The page as the programs under test name it.
std::string page_setting(const Drive& drive) {
  return windows_build() ? "C:\\.run\\page.html" : drive.root() + "/.run/page.html";
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ReportOfARealRun, RowsAnomaliesRunsAndExitStatus) {
  const Drive drive;
  drive.write("CONTROL.TXT", "3 0\r\n");
  // The solver fails on its second start only.
  drive.write(std::string(kSolver) + ".exits", "0 3 0");
  ASSERT_EQ(run_program(drive, with_journal(drive)).status, 0);

  const RunResult report = run_report(drive, {journal_setting(drive)});
  EXPECT_EQ(report.status, 1) << report.err;
  EXPECT_EQ(report.err, "");
  EXPECT_NE(report.out.find("run 1 of 1: setctl " SETCTL_VERSION " (" +
                            std::string(windows_build() ? "windows" : "posix") + ", pid "),
            std::string::npos)
      << report.out;
  for (const char* part :
       {"3 sets, silent mode\n\n  set  copies in  solver  solver time  copy out\n"
        "    1  ok         exit 0  ",
        "\n!   2  ok         exit 3  ", "\n    3  ok         exit 0  ", "\n  adding       exit 0  ",
        "\n  differences  exit 0  ",
        "status 0: ended normally\n1 anomaly:\n"
        "! set 2: solve \"C:\\ZEMB\\MOVRA.EXE -s\" ended with exit code 3\n"}) {
    EXPECT_NE(report.out.find(part), std::string::npos) << part << "\n" << report.out;
  }
  // Line ends are LF on both platforms: the report writes bytes, not text.
  EXPECT_EQ(report.out.find('\r'), std::string::npos);

  // A second run on the same journal stops at the first run's flag.
  ASSERT_EQ(run_program(drive, with_journal(drive)).status, 1);
  const RunResult last = run_report(drive, {journal_setting(drive)});
  EXPECT_EQ(last.status, 1);
  EXPECT_NE(last.out.find("run 2 of 2: "), std::string::npos) << last.out;
  EXPECT_NE(last.out.find("status 1: run-time error F6415: OPEN(C:\\ZEMB\\FLAG1.TXT)\n"),
            std::string::npos)
      << last.out;
  const RunResult first = run_report(drive, {"--run", "1", journal_setting(drive)});
  EXPECT_EQ(first.status, 1);
  EXPECT_NE(first.out.find("run 1 of 2: "), std::string::npos) << first.out;
  const RunResult third = run_report(drive, {"--run=3", journal_setting(drive)});
  EXPECT_EQ(third.status, 2);
  EXPECT_EQ(third.out, "");
  EXPECT_EQ(third.err, "setctl-report: " + journal_setting(drive) + " holds 2 runs, not 3\n");
}

TEST(ReportOfARealRun, AMalformedLineIsNamedByItsNumber) {
  const Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  ASSERT_EQ(run_program(drive, with_journal(drive)).status, 0);
  const std::string journal = read_bytes(journal_file(drive));
  const std::size_t lines = count_of(journal, "\n");
  std::ofstream(journal_file(drive), std::ios::binary | std::ios::app) << "{\"event\":\n";

  const RunResult report = run_report(drive, {journal_setting(drive)});
  EXPECT_EQ(report.status, 2);
  EXPECT_EQ(report.out, "");
  EXPECT_EQ(report.err, "setctl-report: " + journal_setting(drive) + ", line " +
                            std::to_string(lines + 1) + ": not valid JSON\n");

  const RunResult missing = run_report(drive, {journal_setting(drive) + ".none"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.rfind("setctl-report: " + journal_setting(drive) + ".none: ", 0), 0u)
      << missing.err;
}

TEST(ReportOfARealRun, PageWrittenWithARowPerSetAndARectanglePerStep) {
  const Drive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  drive.set_exit_code(kAdding, 4);
  ASSERT_EQ(run_program(drive, with_journal(drive)).status, 0);

  const RunResult report =
      run_report(drive, {"--html", page_setting(drive), journal_setting(drive)});
  EXPECT_EQ(report.status, 1) << report.err;
  const std::string page = read_bytes(drive.root() + "/.run/page.html");
  ASSERT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page.substr(0, 200);
  EXPECT_NE(page.find("</html>"), std::string::npos);
  // Self-contained: nothing fetched from elsewhere.
  EXPECT_EQ(page.find("src=\"http"), std::string::npos);
  EXPECT_EQ(page.find("href=\"http"), std::string::npos);
  EXPECT_EQ(count_of(page, "<tr data-set=\"1\""), 1u);
  EXPECT_EQ(count_of(page, "<tr data-set=\"2\""), 1u);
  EXPECT_EQ(count_of(page, "<tr data-set=\"3\""), 0u);

  // Every step of the run is a rectangle of its kind: two copies, the solver
  // and the collecting copy per set, then the adding and differences programs.
  std::vector<std::string> drawn;
  static const std::regex kRect(R"re(<rect [^>]*data-set="(\d+)" data-kind="([a-z]+)")re");
  for (std::sregex_iterator at(page.begin(), page.end(), kRect), end; at != end; ++at) {
    drawn.push_back((*at)[1].str() + " " + (*at)[2].str());
  }
  const std::vector<std::string> steps{"1 stage", "1 stage",      "1 solve", "1 collect",
                                       "2 stage", "2 stage",      "2 solve", "2 collect",
                                       "0 add",   "0 differences"};
  EXPECT_EQ(drawn, steps);
}

// A report that never reached its reader is a failure, not a success: for
// both tools, whatever they were asked to write.
TEST(ToolOutput, AFullDeviceAsStandardOutputIsStatusTwoAndSaysSo) {
  const Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  ASSERT_EQ(run_program(drive, with_journal(drive)).status, 0);
  drive.remove("FLAG1.TXT");
  RunOptions full;
  full.output = Output::kFullDevice;
  const std::string lost = ": standard output: no space left on the device\n";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {"--json"}, {"--version"}}) {
    full.arguments = arguments;
    const RunResult check = run_check(drive, full);
    EXPECT_EQ(check.status, 2) << testing::PrintToString(arguments);
    EXPECT_EQ(check.err, "setctl-check" + lost);
  }
  full.arguments.clear();
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{journal_setting(drive)}, {"--help"}}) {
    const RunResult report = run_report(drive, arguments, full);
    EXPECT_EQ(report.status, 2) << testing::PrintToString(arguments);
    EXPECT_EQ(report.err, "setctl-report" + lost);
  }
}

TEST(ReportOfARealRun, FollowedThroughAPipeWhileTheSolverSleeps) {
  const Drive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  drive.write(std::string(kSolver) + ".sleep", "1500");
  // The journal is there before the report looks, as after an earlier run.
  fs::create_directories(drive.root() + "/.run");
  const std::string solver_pid = drive.path(std::string(kSolver) + ".pid");

  RunResult followed;
  std::thread report([&] {
    RunOptions options;
    options.output = Output::kPipe;
    options.may_hang = true;
    followed = run_report(drive, {"--follow", journal_setting(drive)}, options);
  });
  BackgroundRun run(drive, with_journal(drive));
  // While the second set's solver sleeps, the first set has been shown.
  EXPECT_TRUE(eventually([&] {
    return fs::exists(solver_pid) &&
           read_bytes(drive.root() + "/.run/stdout").find("set 1 of 2 done: solver exit 0") !=
               std::string::npos;
  })) << read_bytes(drive.root() + "/.run/stdout");
  EXPECT_EQ(run.finish().status, 0);
  report.join();

  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_EQ(followed.err, "");
  std::size_t at = 0;
  for (const char* line :
       {"set 1 of 2 done: solver exit 0", "set 2 of 2 done: solver exit 0", "adding done: exit 0",
        "differences done: exit 0", "\nstatus 0: ended normally\nno anomaly\n"}) {
    const std::size_t found = followed.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << followed.out;
    if (found != std::string::npos) at = found;
  }
}

TEST(ReportOfARealRun, InterruptEndsAFollowWithTheSummarySoFar) {
  const Drive drive;
  // A run that has begun and will not go on: its last records are there.
  fs::create_directories(drive.root() + "/.run");
  std::ofstream(journal_file(drive), std::ios::binary)
      << R"({"event":"run","time":"2026-12-12T09:30:00.000Z","pid":7,"version":"0.1.0","platform":"windows"})"
         "\n"
      << R"({"event":"settings","time":"2026-12-12T09:30:00.010Z","set_count":3,"interactive":0})"
         "\n";
  RunOptions options;
  options.output = Output::kPipe;
  const auto since = std::chrono::steady_clock::now();
  // Time for the report to start (wine takes a while) and to wait on the journal.
  options.interrupt =
      Interrupt{SIGINT, [since](const std::string&) {
                  return std::chrono::steady_clock::now() - since > std::chrono::seconds(3);
                }};
  const RunResult followed = run_report(drive, {"--follow", journal_setting(drive)}, options);
  EXPECT_EQ(followed.signal, 0) << "ended by the interrupt itself, not by its own handling";
  EXPECT_EQ(followed.status, 1) << followed.out << followed.err;
  EXPECT_NE(followed.out.find("run 1 of 1: setctl 0.1.0 (windows, pid 7)"), std::string::npos)
      << followed.out;
  EXPECT_NE(followed.out.find("no end record"), std::string::npos) << followed.out;
}

// The byte of the control file that stopped the run: the end record names
// it, the report says what it is and how to save the file, and the run's own
// output is what it is without a journal.
TEST(ReportOfARealRun, AControlFileErrorNamesItsByteInTheJournalAndTheReport) {
  const std::string save_as =
      "what to do: save it as ANSI or plain text without a byte-order mark (Notepad: File, Save "
      "As, Encoding ANSI), holding two whole numbers, e.g. \"3 0\", check it with setctl-check, "
      "and rerun\n";
  const std::string whole_numbers =
      "what to do: write the number of sets and the mode as two whole numbers, e.g. \"3 0\", "
      "check it with setctl-check, and rerun\n";
  const struct {
    const char* name;
    std::string control;
    const char* members;
    std::string explained;
  } cases[] = {
      {"UTF-8 with a byte-order mark",
       "\xEF\xBB\xBF"
       "3 0\r\n",
       R"("at":0,"byte":239,"line":1,"column":1,"encoding":"utf-8-bom")",
       "what happened: C:\\ZEMB\\CONTROL.TXT begins with a UTF-8 byte-order mark (bytes EF BB BF), "
       "which setctl reads as characters of the first number; nothing was run\n" +
           save_as},
      {"UTF-16, little end first",
       std::string("\xFF\xFE"
                   "3\0 \0"
                   "0\0\r\0\n\0",
                   12),
       R"("at":0,"byte":255,"line":1,"column":1,"encoding":"utf-16")",
       "what happened: C:\\ZEMB\\CONTROL.TXT is UTF-16 text (what Notepad calls Unicode: it begins "
       "with bytes FF FE), of two bytes a character, where setctl reads one byte a character; "
       "nothing was run\n" +
           save_as},
      {"a decimal point", "2.0 0\r\n", R"("at":1,"byte":46,"line":1,"column":2)",
       "what happened: C:\\ZEMB\\CONTROL.TXT holds a decimal point at line 1, column 2: setctl "
       "reads whole numbers only; nothing was run\n" +
           whole_numbers},
      {"a semicolon between the numbers", "\r\n3;0\r\n", R"("at":3,"byte":59,"line":2,"column":2)",
       "what happened: C:\\ZEMB\\CONTROL.TXT holds byte 0x3B (';') at line 2, column 2, which has "
       "no place in a whole number; nothing was run\n" +
           whole_numbers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Drive drive;
    drive.write("CONTROL.TXT", c.control);
    const RunResult without = run_program(drive);
    const RunResult with = run_program(drive, with_journal(drive));
    EXPECT_EQ(with.status, 1);
    EXPECT_EQ(with.out, "");
    EXPECT_EQ(with.err, error_report("F6101: READ(C:\\ZEMB\\CONTROL.TXT",
                                     "character not allowed in an integer value"));
    EXPECT_EQ(with.status, without.status);
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);

    const std::string journal = read_bytes(journal_file(drive));
    const std::string end =
        R"(,"error":{"number":6101,"operation":"READ","file":"C:\\ZEMB\\CONTROL.TXT",)" +
        std::string(c.members) + "}}\n";
    ASSERT_GE(journal.size(), end.size()) << journal;
    EXPECT_EQ(journal.substr(journal.size() - end.size()), end) << journal;

    const RunResult report = run_report(drive, {journal_setting(drive)});
    EXPECT_EQ(report.status, 1) << report.err;
    const std::size_t what = report.out.find("\nwhat happened: ");
    ASSERT_NE(what, std::string::npos) << report.out;
    EXPECT_EQ(report.out.substr(what + 1), c.explained);
  }
}

// Help as its siblings give it: what the command does, its options and exit
// statuses; and on Windows for /? too, which a POSIX path may be called.
TEST(ReportOfARealRun, HelpAsItsSiblingsGiveIt) {
  const Drive drive;
  const RunResult help = run_report(drive, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n", 0),
            0u)
      << help.out;
  EXPECT_NE(help.out.find("\nExit status: 0 "), std::string::npos) << help.out;
  const RunResult slash = run_report(drive, {"/?"});
  if (windows_build()) {
    EXPECT_EQ(slash.status, 0);
    EXPECT_EQ(slash.err, "");
    EXPECT_EQ(slash.out, help.out);
  } else {
    EXPECT_EQ(slash.status, 2);
    EXPECT_EQ(slash.out, "");
    EXPECT_EQ(slash.err, "setctl-report: /?: No such file or directory\n");
  }
}

}  // namespace
}  // namespace e2e
