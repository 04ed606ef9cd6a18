// --follow against a journal the test writes piece by piece: a line per
// finished set through a pipe, one redrawn line on a terminal, an interrupt,
// a journal that does not exist yet, a run that has not begun yet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "journal/journal_schema.h"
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

// On a terminal the summary takes the progress line's place: the last line
// drawn is blanked out and the cursor taken back to its start, with no line
// end that would leave it standing above the summary.
void expect_line_cleared_for(const std::string& out, const std::string& summary) {
  ASSERT_GE(out.size(), summary.size()) << out;
  ASSERT_EQ(out.substr(out.size() - summary.size()), summary) << out;
  const std::string before = out.substr(0, out.size() - summary.size());
  EXPECT_EQ(before.find('\n'), std::string::npos) << before;
  ASSERT_GE(before.size(), 2u);
  EXPECT_EQ(before.back(), '\r');
  const std::size_t blanks_from = before.rfind('\r', before.size() - 2);
  ASSERT_NE(blanks_from, std::string::npos);
  const std::string blanks = before.substr(blanks_from + 1, before.size() - blanks_from - 2);
  EXPECT_EQ(blanks, std::string(blanks.size(), ' '));
  // As wide as the line it blanks out.
  const std::size_t drawn_from = before.rfind('\r', blanks_from - 1);
  ASSERT_NE(drawn_from, std::string::npos);
  EXPECT_GE(blanks.size(),
            before.substr(drawn_from + 1, blanks_from - drawn_from - 1).find_last_not_of(' ') + 1);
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
  const std::string summary = run_report({journal}).out;
  ASSERT_GE(out.size(), summary.size());
  // Every update so far came after a CR, none after a line end.
  const std::string progress = out.substr(0, out.size() - summary.size());
  EXPECT_EQ(progress[0], '\r');
  EXPECT_GE(std::count(progress.begin(), progress.end(), '\r'), 4);
  EXPECT_NE(progress.rfind("\r3 of 3 sets done"), std::string::npos);
  // Then the summary, as the command shows it without --follow, in the
  // progress line's place.
  expect_line_cleared_for(out, summary);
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

// A run in operator mode at the pause after set 1, its journal's lock held as
// a run holds it: the pause is set 1's, its time the machine's own clock's,
// and an interrupt shows the summary with the pause counted so far.
TEST(Follow, APauseIsTheSetsBeforeItInLocalTimeAndCountsWhileItLasts) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t start = now - 3000;
  const std::int64_t waiting_since = now - 2000;
  // A record of `event` at `ms` with the members that follow.
  const auto record = [](const std::string& event, std::int64_t ms, const std::string& members) {
    return "{\"event\":\"" + event + "\",\"time\":\"" + setctl::utc_time_text(ms) + "\"," +
           members + "}\n";
  };
  const std::string solve = R"("set":1,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE")";
  const std::string collect =
      R"("set":1,"kind":"collect","command":"copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut1.txt")";
  const std::string records =
      record("run", start, R"("pid":4242,"version":"0.1.0","platform":"posix")") +
      record("settings", start + 1, R"("set_count":2,"interactive":1)") +
      record("begin", start + 2, solve) +
      record("step", start + 900, solve + R"(,"started":true,"code":0,"ms":898)") +
      record("begin", start + 900, collect) +
      record("step", waiting_since, collect + R"(,"started":true,"code":0,"ms":5)") +
      record("wait", waiting_since, R"("set":1)");
  // The zone is named in POSIX form: an hour east of UTC, called CET.
  const std::time_t wait_seconds = static_cast<std::time_t>(waiting_since / 1000) + 3600;
  std::tm shifted{};
  ASSERT_NE(::gmtime_r(&wait_seconds, &shifted), nullptr);
  char local[16];
  ASSERT_GT(std::strftime(local, sizeof local, "%H:%M:%S", &shifted), 0u);
  const std::string since = std::string("waiting for the operator since ") + local + " CET";

  for (const Output output : {Output::kTerminal, Output::kPipe}) {
    SCOPED_TRACE(output == Output::kTerminal ? "terminal" : "pipe");
    const ScratchDirectory scratch;
    const std::string journal = scratch.file("journal.jsonl");
    write_file(journal, records);
    const int fd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_NE(fd, -1);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &whole), 0);
    Running report({report_program(), "--follow", journal}, output, {{"TZ", "CET-1"}});
    const std::string expected = output == Output::kTerminal
                                     ? "\rset 1 of 2 done, " + since + ", 0:0"
                                     : "set 1 of 2 done: solver exit 0 after 0.898s, copies ok, "
                                       "0:01 so far\n" +
                                           since + "\n";
    ASSERT_TRUE(report.read_until_contains(expected)) << report.output();
    EXPECT_EQ(report.output().find("set 2 of 2"), std::string::npos) << report.output();
    EXPECT_EQ(report.output().find("UTC"), std::string::npos) << report.output();
    report.signal(SIGINT);
    EXPECT_EQ(report.finish(), 0);
    ::close(fd);
    const std::string& out = report.output();
    std::smatch waited;
    ASSERT_TRUE(
        std::regex_search(out, waited,
                          std::regex("\nrun time ([0-9]+)\\.([0-9]{3})s, in the solver 0\\.898s, "
                                     "waiting at pauses ([0-9]+)\\.([0-9]{3})s\n")))
        << out;
    const int run_ms = std::stoi(waited[1]) * 1000 + std::stoi(waited[2]);
    const int paused_ms = std::stoi(waited[3]) * 1000 + std::stoi(waited[4]);
    EXPECT_GE(paused_ms, 2000) << out;
    EXPECT_LT(paused_ms, 60000) << out;
    EXPECT_GE(run_ms, paused_ms + 1000) << out;
    // The set's row has the pause too.
    EXPECT_NE(out.find("pause"), std::string::npos) << out;
    EXPECT_NE(out.find("running: set 1 of 2, waiting for the operator since "), std::string::npos)
        << out;
    if (output == Output::kTerminal) {
      const std::size_t summary = out.find("run 1 of 1: ");
      ASSERT_NE(summary, std::string::npos);
      expect_line_cleared_for(out, out.substr(summary));
    }
  }
}

}  // namespace
}  // namespace report_test
