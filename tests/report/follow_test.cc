// --follow against a journal the test writes piece by piece: a line per
// finished set through a pipe, one redrawn line on a terminal, an interrupt,
// a journal that does not exist yet, a run that has not begun yet.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report_process.h"

namespace report_test {
namespace {

// The fixture's lines up to and including the first that holds `marker`,
// taken off the front of `lines`.
std::string take_through(std::vector<std::string>& lines, const std::string& marker) {
  std::string taken;
  while (!lines.empty()) {
    const std::string line = lines.front();
    lines.erase(lines.begin());
    taken += line;
    if (line.find(marker) != std::string::npos) break;
  }
  return taken;
}

std::string rest(std::vector<std::string>& lines) {
  return take_through(lines, "\x01never");
}

TEST(Follow, ALinePerFinishedSetThroughAPipe) {
  const ScratchDirectory scratch;
  const std::string journal = scratch.file("journal.jsonl");
  std::vector<std::string> lines = lines_of(read_file(fixture("solver_exit_3.jsonl")));
  // The journal does not exist when the command starts.
  Running report({report_program(), "--follow", journal}, Output::kPipe);

  append_file(journal, take_through(lines, "FasmaOut1.txt"));
  ASSERT_TRUE(report.read_until_contains("set 1 of 3 done"));
  append_file(journal, take_through(lines, "FasmaOut2.txt"));
  ASSERT_TRUE(report.read_until_contains("set 2 of 3 done"));
  EXPECT_EQ(report.output().find("set 3"), std::string::npos);
  append_file(journal, rest(lines));
  EXPECT_EQ(report.finish(), 1);
  EXPECT_EQ(report.output(),
            "set 1 of 3 done: solver exit 0 after 1.240s, copies ok, 0:01 so far\n"
            "! set 2 of 3 done: solver exit 3 after 1.390s, copies ok, 0:02 so far\n"
            "set 3 of 3 done: solver exit 0 after 1.180s, copies ok, 0:03 so far\n"
            "adding done: exit 0 after 0.310s, 0:04 so far\n"
            "differences done: exit 0 after 0.240s, 0:04 so far\n"
            "\n" +
                run_report({journal}).out);
}

TEST(Follow, OneLineRedrawnOnATerminal) {
  const ScratchDirectory scratch;
  const std::string journal = scratch.file("journal.jsonl");
  std::vector<std::string> lines = lines_of(read_file(fixture("clean.jsonl")));
  append_file(journal, take_through(lines, "\"settings\""));
  Running report({report_program(), "--follow", journal}, Output::kTerminal);
  ASSERT_TRUE(report.read_until_contains("\rset 1 of 3 [........................] "));
  append_file(journal, take_through(lines, "FasmaOut1.txt"));
  ASSERT_TRUE(report.read_until_contains("\rset 2 of 3 [########................] "));
  append_file(journal, take_through(lines, "FasmaOut2.txt"));
  ASSERT_TRUE(report.read_until_contains("\rset 3 of 3 [################........] "));
  append_file(journal, take_through(lines, "FasmaOut3.txt"));
  ASSERT_TRUE(report.read_until_contains("\r3 of 3 sets done [########################] "));
  append_file(journal, rest(lines));
  EXPECT_EQ(report.finish(), 0);

  const std::string& out = report.output();
  const std::size_t first_line_end = out.find('\n');
  ASSERT_NE(first_line_end, std::string::npos);
  // Every update so far came after a CR, none after a line end.
  const std::string progress = out.substr(0, first_line_end);
  EXPECT_EQ(progress[0], '\r');
  EXPECT_GE(std::count(progress.begin(), progress.end(), '\r'), 4);
  EXPECT_NE(progress.rfind("\r3 of 3 sets done"), std::string::npos);
  // Then the summary, as the command shows it without --follow.
  EXPECT_EQ(out.substr(first_line_end), "\n\n" + run_report({journal}).out);
}

TEST(Follow, AnInterruptEndsItWithWhatThereIs) {
  const ScratchDirectory scratch;
  const std::string journal = scratch.file("journal.jsonl");
  write_file(journal, read_file(fixture("interrupted.jsonl")));
  Running report({report_program(), "--follow", journal}, Output::kPipe);
  ASSERT_TRUE(report.read_until_contains("set 1 of 4 done"));
  report.signal(SIGINT);
  EXPECT_EQ(report.finish(), 1);
  EXPECT_NE(report.output().find("\n\nrun 1 of 1: "), std::string::npos);
  EXPECT_NE(report.output().find("no end record: interrupted, or still running\n"),
            std::string::npos);
}

TEST(Follow, WaitsForTheRunNamedByNumber) {
  const ScratchDirectory scratch;
  const std::string journal = scratch.file("journal.jsonl");
  std::vector<std::string> lines = lines_of(read_file(fixture("two_runs.jsonl")));
  // The first run has ended; the second is yet to come.
  write_file(journal, take_through(lines, "\"end\""));
  Running report({report_program(), "--follow", "--run", "2", journal}, Output::kTerminal);
  ASSERT_TRUE(report.read_until_contains("waiting for " + journal + " to hold run 2"));
  append_file(journal, rest(lines));
  EXPECT_EQ(report.finish(), 1);
  EXPECT_NE(report.output().find("run 2 of 2: setctl 0.1.0 (posix, pid 4301)"), std::string::npos);
}

TEST(Follow, AnEndedRunIsShownAtOnce) {
  const Result result = run_report({"--follow", fixture("clean.jsonl")});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("differences done: exit 0 after 0.240s, 0:04 so far\n\nrun 1 of 1"),
            std::string::npos);
}

TEST(Follow, ABadLineEndsIt) {
  const Result result = run_report({"--follow", fixture("malformed.jsonl")});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "setctl-report: " + fixture("malformed.jsonl") + ", line 4: not valid JSON\n");
}

}  // namespace
}  // namespace report_test
