// The command against hand-written journals of the cases that matter: the
// rows it shows, the anomalies it counts, its exit status, and its complete
// text for the main ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_process.h"

namespace report_test {
namespace {

// The set rows of a report (lines of the set table after its header), as
// "N" or "! N" for a marked one.
std::vector<std::string> set_rows(const std::string& report) {
  std::vector<std::string> rows;
  bool in_table = false;
  for (const std::string& line : lines_of(report)) {
    if (line.rfind("  set  ", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (line == "\n" || line.find("not reached") != std::string::npos) break;
    const bool marked = line[0] == '!';
    const std::size_t digits = line.find_first_not_of(' ', 2);
    rows.push_back((marked ? "! " : "") + line.substr(digits, line.find(' ', digits) - digits));
  }
  return rows;
}

std::string last_lines(const std::string& text, std::size_t count) {
  const std::vector<std::string> lines = lines_of(text);
  std::string tail;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    tail += lines[i];
  }
  return tail;
}

TEST(Report, TableOfJournals) {
  const struct {
    const char* journal;
    std::vector<std::string> arguments;
    std::vector<std::string> rows;
    const char* status_line;
    const char* anomalies;  // the anomaly count line
    int status;
  } cases[] = {
      {"clean.jsonl", {}, {"1", "2", "3"}, "status 0: ended normally\n", "no anomaly\n", 0},
      {"solver_exit_3.jsonl",
       {},
       {"1", "! 2", "3"},
       "status 0: ended normally\n",
       "1 anomaly:\n",
       1},
      {"failed_copy.jsonl", {}, {"1", "! 2", "3"}, "status 0: ended normally\n", "1 anomaly:\n", 1},
      {"launch_failure.jsonl",
       {},
       {"1", "! 2", "3"},
       "status 0: ended normally\n",
       "1 anomaly:\n",
       1},
      {"error_6415.jsonl",
       {},
       {"1", "2"},
       "status 1: run-time error F6415: OPEN(C:\\ZEMB\\FLAG1.TXT)\n",
       "no anomaly\n",
       1},
      {"control_error.jsonl",
       {},
       {},
       "status 1: run-time error F6501: READ(C:\\ZEMB\\CONTROL.TXT)\n",
       "no anomaly\n",
       1},
      {"interrupted.jsonl",
       {},
       {"1", "2"},
       "no end record: interrupted, or still running\n",
       "1 anomaly:\n",
       1},
      {"two_runs.jsonl",
       {"--run", "1"},
       {"1", "2"},
       "status 0: ended normally\n",
       "no anomaly\n",
       0},
      {"two_runs.jsonl", {"--run=2"}, {"1"}, "status 0: ended normally\n", "1 anomaly:\n", 1},
      {"two_runs.jsonl", {}, {"1"}, "status 0: ended normally\n", "1 anomaly:\n", 1},
      {"zero_sets.jsonl", {}, {}, "status 0: ended normally\n", "no anomaly\n", 0},
      {"twelve_sets.jsonl",
       {},
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
       "status 0: ended normally\n",
       "no anomaly\n",
       0},
      {"killed_and_missing_adder.jsonl",
       {},
       {"! 1", "2"},
       "status 0: ended normally\n",
       "2 anomalies:\n",
       1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back(fixture(c.journal));
    const Result result = run_report(arguments);
    SCOPED_TRACE(std::string(c.journal) + "\n" + result.out + result.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(set_rows(result.out), c.rows);
    const std::string ending = std::string("\n").append(c.status_line).append(c.anomalies);
    EXPECT_NE(result.out.find(ending), std::string::npos);
  }
}

TEST(Report, CleanRunInFull) {
  const Result result = run_report({fixture("clean.jsonl")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "run 1 of 1: setctl 0.1.0 (posix, pid 4242), started 2026-12-12T09:30:00.000Z\n"
            "3 sets, silent mode\n"
            "\n"
            "  set  copies in  solver  solver time  copy out\n"
            "    1  ok         exit 0       1.240s  ok\n"
            "    2  ok         exit 0       1.410s  ok\n"
            "    3  ok         exit 0       1.180s  ok\n"
            "\n"
            "  program      outcome    time\n"
            "  adding       exit 0   0.310s\n"
            "  differences  exit 0   0.240s\n"
            "\n"
            "run time 4.434s, in the solver 3.830s, waiting at pauses 0.000s\n"
            "status 0: ended normally\n"
            "no anomaly\n");
}

TEST(Report, SolverExitCodeOnSetTwoInFull) {
  const Result result = run_report({fixture("solver_exit_3.jsonl")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "run 1 of 1: setctl 0.1.0 (posix, pid 4242), started 2026-12-12T09:30:00.000Z\n"
            "3 sets, silent mode\n"
            "\n"
            "  set  copies in  solver  solver time  copy out\n"
            "    1  ok         exit 0       1.240s  ok\n"
            "!   2  ok         exit 3       1.390s  ok\n"
            "    3  ok         exit 0       1.180s  ok\n"
            "\n"
            "  program      outcome    time\n"
            "  adding       exit 0   0.310s\n"
            "  differences  exit 0   0.240s\n"
            "\n"
            "run time 4.414s, in the solver 3.810s, waiting at pauses 0.000s\n"
            "status 0: ended normally\n"
            "1 anomaly:\n"
            "! set 2: solve \"C:\\ZEMB\\MOVRA.EXE -s\" ended with exit code 3\n");
}

TEST(Report, OperatorRunWithPausesAndACommandInFull) {
  const Result result = run_report({"--run", "1", fixture("two_runs.jsonl")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "run 1 of 2: setctl 0.1.0 (posix, pid 4242), started 2026-12-12T09:30:00.000Z\n"
            "2 sets, operator mode\n"
            "\n"
            "  set  copies in  solver  solver time  copy out  paused\n"
            "    1  ok         exit 0       1.200s  ok        5.900s, 1 command\n"
            "    2  ok         exit 0       1.250s  ok        0.900s\n"
            "\n"
            "  program      outcome    time\n"
            "  adding       exit 0   0.310s\n"
            "  differences  exit 0   0.240s\n"
            "  final pause  -        0.700s\n"
            "\n"
            "run time 10.577s, in the solver 2.450s, waiting at pauses 7.500s\n"
            "status 0: ended normally\n"
            "no anomaly\n");
}

TEST(Report, AnomaliesNameTheStepAndWhatHappened) {
  const struct {
    const char* journal;
    const char* anomalies;
  } cases[] = {
      {"failed_copy.jsonl",
       "1 anomaly:\n"
       "! set 2: stage \"copy C:\\ZEMB\\FSM2.TXT  C:\\ZEMB\\FSM.TXT\" ended with exit code 1\n"},
      {"launch_failure.jsonl",
       "1 anomaly:\n! set 2: solve \"C:\\ZEMB\\MOVRA.EXE -s\" could not be started\n"},
      {"interrupted.jsonl", "  sets 3 to 4 not reached\n"},
      {"interrupted.jsonl",
       "1 anomaly:\n! no end record: the run was interrupted, or is still running\n"},
      {"killed_and_missing_adder.jsonl",
       "2 anomalies:\n"
       "! set 1: solve \"C:\\ZEMB\\MOVRA.EXE\" was killed by signal 9\n"
       "! add \"C:\\ZEMB\\plexamund.exe\" could not be started\n"},
      {"killed_and_missing_adder.jsonl",
       "  program      outcome        time\n"
       "! adding       not started       -\n"
       "  differences  exit 0       0.240s\n"
       "  final pause  -            1.500s\n"},
      {"launch_failure.jsonl", "!   2  ok         not started            -  ok        2.600s\n"},
      {"twelve_sets.jsonl", "   11  none       exit 0       0.300s  none\n"},
      {"zero_sets.jsonl",
       "0 sets, silent mode\n\n  program      outcome    time\n  solver       exit 0   0.800s\n"},
      {"control_error.jsonl", "control file not read\n\nrun time 0.001s"},
  };
  for (const auto& c : cases) {
    const Result result = run_report({fixture(c.journal)});
    EXPECT_NE(result.out.find(c.anomalies), std::string::npos) << c.journal << "\n" << result.out;
  }
}

TEST(Report, JournalsItCannotReadAndBadUsage) {
  const ScratchDirectory scratch;
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{fixture("malformed.jsonl")},
       "setctl-report: " + fixture("malformed.jsonl") + ", line 4: not valid JSON\n"},
      {{fixture("truncated.jsonl")},
       "setctl-report: " + fixture("truncated.jsonl") +
           ", line 18: truncated: the last line is not a whole record\n"},
      {{fixture("empty.jsonl")}, "setctl-report: " + fixture("empty.jsonl") + " holds no run\n"},
      {{"--run", "3", fixture("two_runs.jsonl")},
       "setctl-report: " + fixture("two_runs.jsonl") + " holds 2 runs, not 3\n"},
      {{"--run", "2", fixture("clean.jsonl")},
       "setctl-report: " + fixture("clean.jsonl") + " holds 1 run, not 2\n"},
      {{scratch.file("missing.jsonl")},
       "setctl-report: " + scratch.file("missing.jsonl") + ": No such file or directory\n"},
      {{fixture("clean.jsonl"), "--html", scratch.file("no/such/dir/page.html")},
       "setctl-report: " + scratch.file("no/such/dir/page.html") + ": No such file or directory\n"},
      {{},
       "setctl-report: no journal named\n" +
           std::string("usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n")},
      {{"--run", "0", "j"},
       "setctl-report: --run takes a run number from 1 to 999999999, not 0\n"
       "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"},
      {{"--run", "two", "j"},
       "setctl-report: --run takes a run number from 1 to 999999999, not two\n"
       "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"},
      {{"--run", "1234567890", "j"},
       "setctl-report: --run takes a run number from 1 to 999999999, not 1234567890\n"
       "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"},
      {{"j", "--run"},
       "setctl-report: --run needs a value\n"
       "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"},
      {{"--tail", "j"},
       "setctl-report: unknown option --tail\n"
       "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"},
      {{"a", "b"},
       "setctl-report: more than one journal named\n"
       "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n"},
  };
  for (const auto& c : cases) {
    const Result result = run_report(c.arguments);
    EXPECT_EQ(result.status, 2) << c.err;
    EXPECT_EQ(result.err, c.err);
  }
  // The text is still shown when only the page cannot be written.
  const Result page = run_report({"--html", scratch.file("no/page.html"), fixture("clean.jsonl")});
  EXPECT_NE(page.out.find("status 0: ended normally\n"), std::string::npos);
}

// Numbers outside what a run writes end every way of reading the journal at
// once, with the line named: the page's time axis and the progress bar's
// arithmetic never see them.
TEST(Report, HostileNumbersAreAMalformedLineForThePageAndTheFollower) {
  const ScratchDirectory scratch;
  const std::string clean = read_file(fixture("clean.jsonl"));
  const struct {
    const char* from;
    const char* to;
    const char* member;
  } damages[] = {
      {R"("status":0,"ms":)", R"("status":0,"ms":9223372036854775807,"x":)", "ms"},
      {R"("set_count":3)", R"("set_count":1000000000000000000)", "set_count"},
  };
  for (const auto& damage : damages) {
    std::string text = clean;
    ASSERT_NE(text.find(damage.from), std::string::npos) << damage.from;
    text.replace(text.find(damage.from), std::string(damage.from).size(), damage.to);
    const std::string journal = scratch.file("journal.jsonl");
    write_file(journal, text);
    std::size_t line = 1;
    for (std::size_t at = 0; at < text.find(damage.to); ++at) line += text[at] == '\n' ? 1 : 0;
    const std::string error = "setctl-report: " + journal + ", line " + std::to_string(line) +
                              ": \"" + damage.member + "\" is outside ";
    const Result page = run_report({"--html", scratch.file("page.html"), journal});
    EXPECT_EQ(page.status, 2) << damage.to;
    EXPECT_EQ(page.err.rfind(error, 0), 0u) << page.err;
    Running follow({report_program(), "--follow", journal}, Output::kTerminal);
    EXPECT_EQ(follow.finish(), 2) << follow.output();
    EXPECT_NE(follow.output().find(error), std::string::npos) << follow.output();
  }
}

TEST(Report, HelpAndAJournalNamedAfterTheOptionsEnd) {
  const Result help = run_report({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "usage: setctl-report [--run K] [--follow] [--html FILE] JOURNAL\n");
  const Result dashed = run_report({"--", "--no-such-journal"});
  EXPECT_EQ(dashed.status, 2);
  EXPECT_EQ(dashed.err, "setctl-report: --no-such-journal: No such file or directory\n");
}

TEST(Report, BytesOutsidePrintableAsciiCannotReachTheTerminalRaw) {
  const ScratchDirectory scratch;
  const std::string journal = scratch.file("journal.jsonl");
  std::string text = read_file(fixture("clean.jsonl"));
  // The adding program fails, under a name holding an escape and a Latin-1 byte.
  const std::string from = R"("command":"C:\\ZEMB\\plexamund.exe","started":true,"code":0)";
  text.replace(text.find(from), from.size(),
               R"("command":"C:\\ZEMB\\plex\u001b[2J\u00e9.exe","started":true,"code":1)");
  write_file(journal, text);
  const Result result = run_report({journal});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(last_lines(result.out, 1),
            "! add \"C:\\ZEMB\\plex\\x1B[2J\\xE9.exe\" ended with exit code 1\n");
}

}  // namespace
}  // namespace report_test
