// The journal while a run goes on: what a reader finds in it during a long
// step, the lock that keeps a second run out, the end by a signal (records
// held are written, the child does not outlive the run) and the file size
// limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

#define SKIP_ON_WINDOWS() \
  if (windows_build()) GTEST_SKIP() << "POSIX signals and limits"

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// `signal` once the solver has run `ms`, as its pid file shows.
Interrupt once_the_solver_has_run(const Drive& drive, int signal, int ms) {
  auto seen = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return Interrupt{signal, [&drive, seen, ms](const std::string&) {
                     if (!drive.read("MOVRA.EXE.pid")) return false;
                     if (!*seen) *seen = std::chrono::steady_clock::now();
                     return std::chrono::steady_clock::now() - **seen >=
                            std::chrono::milliseconds(ms);
                   }};
}

// A solver quick on set 1 and slow on set 2: while set 2's solver runs, set
// 1's records and set 2's begin are in the file, whatever set 1's solver
// took.
TEST(LiveJournal, RecordsReachTheFileWhileALongStepRuns) {
  const Drive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  drive.write(std::string(kSolver) + ".sleeps", "0 2500");
  fs::create_directories(drive.root() + "/.run");
  BackgroundRun run(drive, with_journal(drive));
  ASSERT_TRUE(eventually([&] { return drive.read(std::string(kSolver) + ".pid").has_value(); }));
  const std::string set_one_collected =
      R"("set":1,"kind":"collect","command":"copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut1.txt","started":true,"code":0)";
  // The begin record: a step record goes on with "started".
  const std::string set_two_solver_begun =
      R"("set":2,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE -s"})";
  // About 10 ms after the solver started; well within a second.
  EXPECT_TRUE(eventually([&] {
    const std::string now = read_bytes(journal_file(drive));
    return holds(now, set_one_collected) && holds(now, set_two_solver_begun);
  })) << read_bytes(journal_file(drive));
  const std::string during = read_bytes(journal_file(drive));
  EXPECT_FALSE(holds(during, R"("event":"end")")) << "the run is still going";
  EXPECT_EQ(during.back(), '\n') << "whole lines only";
  EXPECT_EQ(run.finish().status, 0);
}

// One run per journal: a second run started while the first holds it stops
// at once with status 2 and touches nothing; the first goes on untouched.
TEST(LiveJournal, ASecondRunOnTheSameJournalIsRefused) {
  const Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  drive.write(std::string(kSolver) + ".sleep", "2500");
  fs::create_directories(drive.root() + "/.run");
  BackgroundRun first(drive, with_journal(drive));
  ASSERT_TRUE(eventually([&] { return drive.read(std::string(kSolver) + ".pid").has_value(); }));
  const std::string calls_before = drive.calls();

  RunOptions second = with_journal(drive);
  second.capture_name = "second-";
  const auto asked = std::chrono::steady_clock::now();
  const RunResult refused = run_program(drive, second);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2))
      << "it gives up after about a second";
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "setctl: journal " + journal_setting(drive) + ": in use by another run\n");
  EXPECT_EQ(drive.calls(), calls_before) << "the second run started nothing";

  // The check sees it too, and takes nothing from it.
  RunOptions check = with_journal(drive);
  check.capture_name = "check-";
  check.arguments = {"--json"};
  const RunResult checked = run_check(drive, check);
  EXPECT_EQ(checked.status, 1);
  EXPECT_TRUE(holds(checked.out, R"("code":"journal-in-use")")) << checked.out;

  const RunResult run = first.finish();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(drive.read("FLAG1.TXT"), " OK\r\n");
  const std::string journal = read_bytes(journal_file(drive));
  std::size_t runs = 0;
  for (std::size_t at = journal.find(R"({"event":"run")"); at != std::string::npos;
       at = journal.find(R"({"event":"run")", at + 1)) {
    ++runs;
  }
  EXPECT_EQ(runs, 1u) << journal;
  EXPECT_TRUE(holds(journal, R"({"event":"end")"));

  // Runs one after another share a journal as before.
  drive.remove("FLAG1.TXT");
  drive.remove(std::string(kSolver) + ".sleep");
  EXPECT_EQ(run_program(drive, with_journal(drive)).status, 0);
}

// Two runs in one installation, whatever their journals: the check finds the
// first going on, and the second records it; once it is over, neither does.
TEST(LiveJournal, ARunGoingOnInTheInstallationIsSeenByTheCheckAndASecondRun) {
  const Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  drive.write(std::string(kSolver) + ".sleep", "2500");
  fs::create_directories(drive.root() + "/.run");
  RunOptions first_options;
  first_options.capture_name = "first-";
  BackgroundRun first(drive, first_options);
  ASSERT_TRUE(eventually([&] { return drive.read(std::string(kSolver) + ".pid").has_value(); }));

  RunOptions check;
  check.capture_name = "check-";
  check.arguments = {"--json"};
  const RunResult checked = run_check(drive, check);
  EXPECT_EQ(checked.status, 1);
  EXPECT_TRUE(holds(checked.out, R"("code":"run-in-progress")")) << checked.out;
  EXPECT_TRUE(holds(checked.out, windows_build() ? "(setctl.exe)" : "(setctl, process "))
      << checked.out;

  RunOptions second;
  second.capture_name = "second-";
  const std::string second_journal = drive.root() + "/.run/second.jsonl";
  second.environment.push_back(
      {"SETCTL_JOURNAL", windows_build() ? "C:\\.run\\second.jsonl" : second_journal});
  // It goes on as ever, and ends after the first: meeting the first one's
  // flag, as two runs in one installation do.
  run_program(drive, second);
  EXPECT_TRUE(holds(read_bytes(second_journal), R"({"event":"shared")"))
      << read_bytes(second_journal);
  EXPECT_EQ(first.finish().status, 0);

  const RunResult after = run_check(drive, check);
  EXPECT_FALSE(holds(after.out, "run-in-progress")) << after.out;
  drive.remove("FLAG1.TXT");
  const RunResult alone = run_program(drive, second);
  EXPECT_EQ(alone.status, 0);
  const std::string journal = read_bytes(second_journal);
  EXPECT_EQ(journal.find(R"({"event":"shared")"), journal.rfind(R"({"event":"shared")"))
      << "only the run that met another records it: " << journal;
}

// A program running from the installation is a run going on there, even
// one no setctl of ours started.
TEST(LiveJournal, AProgramRunningFromTheInstallationIsARunGoingOn) {
  SKIP_ON_WINDOWS();
  const Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  fs::copy_file("/bin/sleep", drive.path("waiter"));
  fs::permissions(drive.path("waiter"), fs::perms::owner_all);
  const pid_t waiter = ::fork();
  ASSERT_NE(waiter, -1);
  if (waiter == 0) {
    const std::string path = drive.path("waiter");
    ::execl(path.c_str(), "waiter", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  RunOptions check;
  check.arguments = {"--json"};
  const bool seen = eventually([&] {
    return holds(run_check(drive, check).out, "(waiter, process " + std::to_string(waiter) + ")");
  });
  ::kill(waiter, SIGKILL);
  int status = 0;
  ::waitpid(waiter, &status, 0);
  EXPECT_TRUE(seen) << run_check(drive, check).out;
  EXPECT_FALSE(holds(run_check(drive, check).out, "run-in-progress"));
}

// A run killed outright (no signal it could act on) leaves no end record and
// lets go of its lock: the report knows it is over, and what it was doing.
TEST(LiveJournal, AKilledRunIsReportedDeadWithTheStepItWasIn) {
  SKIP_ON_WINDOWS();
  const Drive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  drive.write(std::string(kSolver) + ".sleeps", "0 60000");
  RunOptions options = with_journal(drive);
  // Killed a while into set 2's solver: by then the records held for it
  // have been written.
  std::optional<std::chrono::steady_clock::time_point> solving;
  options.interrupt = Interrupt{SIGKILL, [&](const std::string&) {
                                  if (!solving && drive.read("MOVRA.EXE.pid")) {
                                    solving = std::chrono::steady_clock::now();
                                  }
                                  return solving && std::chrono::steady_clock::now() - *solving >
                                                        std::chrono::milliseconds(200);
                                }};
  const RunResult killed = run_program(drive, options);
  EXPECT_EQ(killed.signal, SIGKILL);
  const pid_t solver = std::stoi(drive.read("MOVRA.EXE.pid").value_or("0"));
  if (solver > 0) ::kill(solver, SIGKILL);

  const RunResult report = run_report(drive, {journal_setting(drive)});
  EXPECT_EQ(report.status, 1);
  EXPECT_TRUE(holds(report.out,
                    "ended without an end record (interrupted or crashed)\n"
                    "set 2: the solver had been running for 0:0"))
      << report.out;
  EXPECT_TRUE(holds(report.out, "! ended without an end record (interrupted or crashed)\n"))
      << report.out;
}

// After a run that died, a follower shows the run started later on the same
// journal, to its end.
TEST(LiveJournal, FollowMovesOnFromADeadRunToTheNewOne) {
  const Drive drive;
  fs::create_directories(drive.root() + "/.run");
  // A run that began a step and was never heard of again; nobody holds the
  // journal.
  std::ofstream(journal_file(drive), std::ios::binary)
      << R"({"event":"run","time":"2026-12-12T09:30:00.000Z","pid":7,"version":"0.1.0","platform":"posix"})"
         "\n"
      << R"({"event":"settings","time":"2026-12-12T09:30:00.001Z","set_count":20,"interactive":0})"
         "\n"
      << R"({"event":"begin","time":"2026-12-12T09:30:00.002Z","set":17,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE -s"})"
         "\n";
  const RunResult dead = run_report(drive, {journal_setting(drive)});
  EXPECT_EQ(dead.status, 1);
  EXPECT_TRUE(holds(dead.out, "set 17: the solver had been running for 0:00 when the record ends"))
      << dead.out;

  drive.write("CONTROL.TXT", "2 0\r\n");
  drive.write(std::string(kSolver) + ".sleep", "1500");
  BackgroundRun run(drive, with_journal(drive));
  ASSERT_TRUE(eventually([&] { return drive.read(std::string(kSolver) + ".pid").has_value(); }));
  RunOptions follow;
  follow.output = Output::kPipe;
  follow.may_hang = true;
  const RunResult followed = run_report(drive, {"--follow", journal_setting(drive)}, follow);
  EXPECT_EQ(run.finish().status, 0);
  EXPECT_EQ(followed.status, 0) << followed.out << followed.err;
  EXPECT_TRUE(holds(followed.out, "run 2 of 2: ")) << followed.out;
  EXPECT_TRUE(holds(followed.out, "status 0: ended normally\nno anomaly\n")) << followed.out;
}

// A journal replaced at its path while followed is another file: it is read
// from its start, never spliced onto the offset reached in the old one.
TEST(LiveJournal, FollowReadsAReplacedJournalFromItsStart) {
  SKIP_ON_WINDOWS();
  const Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  drive.write(std::string(kSolver) + ".sleep", "3000");
  fs::create_directories(drive.root() + "/.run");
  BackgroundRun run(drive, with_journal(drive));
  ASSERT_TRUE(eventually([&] { return drive.read(std::string(kSolver) + ".pid").has_value(); }));
  RunResult followed;
  std::thread follower([&] {
    RunOptions follow;
    follow.output = Output::kPipe;
    follow.may_hang = true;
    followed = run_report(drive, {"--follow", journal_setting(drive)}, follow);
  });
  // Once the follower has read into the live run, another journal, of one
  // whole clean run of a single record more, takes the path.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string other = drive.root() + "/.run/other.jsonl";
  std::ofstream(other, std::ios::binary)
      << R"({"event":"run","time":"2026-12-12T09:30:00.000Z","pid":99,"version":"0.1.0","platform":"posix"})"
         "\n"
      << R"({"event":"settings","time":"2026-12-12T09:30:00.001Z","set_count":0,"interactive":0})"
         "\n"
      << R"({"event":"end","time":"2026-12-12T09:30:00.002Z","status":0,"ms":2})"
         "\n";
  fs::rename(other, journal_file(drive));
  follower.join();
  EXPECT_EQ(run.finish().status, 0);
  EXPECT_TRUE(holds(followed.out, "the journal was replaced: reading the new one from its start\n"))
      << followed.out;
  EXPECT_TRUE(holds(followed.out, "run 1 of 1: setctl 0.1.0 (posix, pid 99)")) << followed.out;
  EXPECT_TRUE(holds(followed.out, "0 sets, silent mode")) << followed.out;
}

// A journal moved away while its run goes on (rotated), with a new file at
// its path, is followed to that run's end: the run in the moved file is
// the one shown, not the new file's.
TEST(LiveJournal, FollowReadsARotatedJournalToItsRunsEnd) {
  SKIP_ON_WINDOWS();
  const Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  drive.write(std::string(kSolver) + ".sleep", "2000");
  fs::create_directories(drive.root() + "/.run");
  BackgroundRun run(drive, with_journal(drive));
  ASSERT_TRUE(eventually([&] { return drive.read(std::string(kSolver) + ".pid").has_value(); }));
  RunResult followed;
  std::thread follower([&] {
    RunOptions follow;
    follow.output = Output::kPipe;
    follow.may_hang = true;
    followed = run_report(drive, {"--follow", journal_setting(drive)}, follow);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  fs::rename(journal_file(drive), journal_file(drive) + ".1");
  std::ofstream(journal_file(drive), std::ios::binary)
      << R"({"event":"run","time":"2026-12-12T09:30:00.000Z","pid":99,"version":"0.1.0","platform":"posix"})"
         "\n";
  follower.join();
  EXPECT_EQ(run.finish().status, 0);
  EXPECT_EQ(followed.status, 0) << followed.out << followed.err;
  EXPECT_FALSE(holds(followed.out, "replaced")) << followed.out;
  EXPECT_TRUE(holds(followed.out, "set 1 of 1 done: solver exit 0")) << followed.out;
  EXPECT_TRUE(holds(followed.out, "status 0: ended normally\nno anomaly\n")) << followed.out;
  EXPECT_FALSE(holds(followed.out, "pid 99)")) << followed.out;
}

// A rotated journal whose run then dies (killed outright, no end record):
// the run in the moved file is said to have died, with status 1, rather
// than left for the new file at the path.
TEST(LiveJournal, FollowSaysARotatedJournalsRunDied) {
  SKIP_ON_WINDOWS();
  const Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  drive.write(std::string(kSolver) + ".sleep", "60000");
  fs::create_directories(drive.root() + "/.run");
  RunOptions options = with_journal(drive);
  options.capture_name = "run-";
  options.interrupt = Interrupt{
      SIGKILL, [&](const std::string&) { return fs::exists(journal_file(drive) + ".1"); }};
  RunResult followed;
  std::thread follower([&] {
    ASSERT_TRUE(eventually([&] { return drive.read(std::string(kSolver) + ".pid").has_value(); }));
    RunOptions follow;
    follow.output = Output::kPipe;
    follow.may_hang = true;
    followed = run_report(drive, {"--follow", journal_setting(drive)}, follow);
  });
  std::thread rotator([&] {
    ASSERT_TRUE(eventually([&] { return drive.read(std::string(kSolver) + ".pid").has_value(); }));
    // Once the follower has read into the live run.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fs::rename(journal_file(drive), journal_file(drive) + ".1");
    std::ofstream(journal_file(drive), std::ios::binary)
        << R"({"event":"run","time":"2026-12-12T09:30:00.000Z","pid":99,"version":"0.1.0","platform":"posix"})"
           "\n";
  });
  const RunResult killed = run_program(drive, options);
  rotator.join();
  follower.join();
  EXPECT_EQ(killed.signal, SIGKILL);
  const pid_t solver = std::stoi(drive.read("MOVRA.EXE.pid").value_or("0"));
  if (solver > 0) ::kill(solver, SIGKILL);
  EXPECT_EQ(followed.status, 1) << followed.out << followed.err;
  EXPECT_FALSE(holds(followed.out, "replaced")) << followed.out;
  EXPECT_TRUE(holds(followed.out, "the run ended without an end record (interrupted or crashed)\n"))
      << followed.out;
  EXPECT_TRUE(holds(followed.out, "set 1: the solver had been running for")) << followed.out;
  EXPECT_FALSE(holds(followed.out, "pid 99)")) << followed.out;
}

// A pause whose reply comes late through a pipe: the follower says it waits
// for the operator while it does, and ends with the run.
TEST(LiveJournal, FollowShowsAPauseUntilALateReplyComes) {
  SKIP_ON_WINDOWS();
  const Drive drive;
  drive.write("CONTROL.TXT", "1 1\r\n");
  fs::create_directories(drive.root() + "/.run");
  RunOptions options = with_journal(drive);
  options.input_pipe = PipeInput{{"", "\n\n\n"}, std::chrono::milliseconds(2000), false};
  BackgroundRun run(drive, options);
  ASSERT_TRUE(
      eventually([&] { return holds(read_bytes(journal_file(drive)), R"("event":"wait")"); }));
  RunOptions follow;
  follow.output = Output::kPipe;
  follow.may_hang = true;
  const RunResult followed = run_report(drive, {"--follow", journal_setting(drive)}, follow);
  EXPECT_EQ(run.finish().status, 0);
  EXPECT_EQ(followed.status, 0) << followed.out << followed.err;
  EXPECT_TRUE(holds(followed.out, "waiting for the operator since ")) << followed.out;
  EXPECT_LT(followed.out.find("waiting for the operator"),
            followed.out.find("status 0: ended normally"))
      << followed.out;
}

// A journal a run could not open is the check's error, as it is the run's.
TEST(LiveJournal, CheckSaysAJournalCannotBeOpenedAsTheRunFindsIt) {
  const Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  RunOptions options;
  options.environment.push_back({"SETCTL_JOURNAL", windows_build()
                                                       ? "C:\\no\\such\\folder\\journal.jsonl"
                                                       : drive.root() + "/no/such/journal.jsonl"});
  options.arguments = {"--json"};
  const RunResult checked = run_check(drive, options);
  EXPECT_EQ(checked.status, 1);
  EXPECT_TRUE(holds(checked.out, R"("code":"journal-unusable")")) << checked.out;
  options.arguments.clear();
  EXPECT_EQ(run_program(drive, options).status, 2);
  EXPECT_FALSE(fs::exists(drive.root() + "/no")) << "neither created anything";
}

// SIGTERM or SIGHUP while the solver runs: the solver gets it too, and is
// gone by the time setctl has ended by the signal; the records held are in
// the file, and after them an end record that names the signal and the
// solver it stopped, which the report shows.
TEST(LiveJournal, TerminationWhileTheSolverRunsEndsTheSolverFirst) {
  SKIP_ON_WINDOWS();
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const Drive drive;
    drive.write("CONTROL.TXT", "1 0\r\n");
    drive.write(std::string(kSolver) + ".sleep", "60000");
    RunOptions options = with_journal(drive);
    options.interrupt = once_the_solver_has_run(drive, signal, 300);
    const RunResult run = run_program(drive, options);
    EXPECT_EQ(run.signal, signal);
    EXPECT_EQ(run.err, "");
    const pid_t solver = std::stoi(drive.read("MOVRA.EXE.pid").value_or("0"));
    ASSERT_GT(solver, 0);
    EXPECT_TRUE(process_gone(solver)) << "the solver outlived the run";
    if (!process_gone(solver)) ::kill(solver, SIGKILL);
    const std::string journal = read_bytes(journal_file(drive));
    EXPECT_TRUE(holds(journal, R"("kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE"})")) << journal;
    ASSERT_EQ(journal.back(), '\n');
    const std::string last = journal.substr(journal.rfind('\n', journal.size() - 2) + 1);
    const std::string status = std::to_string(128 + signal);
    EXPECT_TRUE(holds(last, R"({"event":"end",)")) << last;
    EXPECT_TRUE(holds(last, R"("status":)" + status + R"(,"signal":)" + std::to_string(signal)))
        << last;
    const std::string stopped =
        R"(,"step":{"set":1,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE","ms":)";
    ASSERT_TRUE(holds(last, stopped)) << last;
    const long stopped_ms = std::stol(last.substr(last.find(stopped) + stopped.size()));
    EXPECT_GE(stopped_ms, 300) << last;
    EXPECT_LT(stopped_ms, 60000) << last;

    const RunResult report = run_report(drive, {journal_setting(drive)});
    EXPECT_EQ(report.status, 1);
    EXPECT_TRUE(holds(report.out, "status " + status + ": ended by " +
                                      (signal == SIGTERM ? "SIGTERM " : "SIGHUP ")))
        << report.out;
    EXPECT_TRUE(holds(report.out, " into set 1's solver\n")) << report.out;
  }
}

// The journal's timer rings on SIGALRM; one sent by anybody else still ends
// the run as it does without a journal, not swallowed by the timer's handler.
TEST(LiveJournal, AnAlarmFromOutsideEndsTheRunAsWithoutAJournal) {
  SKIP_ON_WINDOWS();
  for (const bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "journal" : "no journal");
    const Drive drive;
    drive.write("CONTROL.TXT", "1 0\r\n");
    drive.write(std::string(kSolver) + ".sleep", "60000");
    RunOptions options = journal ? with_journal(drive) : RunOptions{};
    // Well past the 10 ms after which the timer has rung.
    options.interrupt = once_the_solver_has_run(drive, SIGALRM, 100);
    const RunResult run = run_program(drive, options);
    EXPECT_EQ(run.signal, SIGALRM);
    const pid_t solver = std::stoi(drive.read("MOVRA.EXE.pid").value_or("0"));
    if (solver > 0) ::kill(solver, SIGKILL);
  }
}

// A journal at the process's file size limit is a journal that fails to
// write, not the end of the run.
TEST(LiveJournal, FileSizeLimitIsAFailedWriteThatSaysSo) {
  SKIP_ON_WINDOWS();
  const Drive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  const RunResult plain = run_program(drive);
  drive.remove("FLAG1.TXT");
  // Room for the first records only.
  fs::create_directories(drive.root() + "/.run");
  std::ofstream(journal_file(drive), std::ios::binary) << std::string(1024 - 200, 'x') << "\n";
  RunOptions limited = with_journal(drive);
  limited.program = "/bin/sh";
  limited.arguments = {"-c", "ulimit -f 1 && exec \"$0\"", program_under_test()};
  const RunResult run = run_program(drive, limited);
  EXPECT_EQ(run.status, plain.status);
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(run.err, "setctl: journal " + journal_setting(drive) + ": file too large\n");
  EXPECT_EQ(drive.read("FLAG1.TXT"), " OK\r\n");
  const std::string journal = read_bytes(journal_file(drive));
  EXPECT_LE(journal.size(), 1024u);
  EXPECT_EQ(journal.back(), '\n') << "whole lines only";
}

// A journal whose write failed still belongs to its run until the run ends:
// the lock stays, so a reader does not take the run for dead and a second
// run does not take the journal.
TEST(LiveJournal, FailedWriteKeepsTheLockToTheEnd) {
  SKIP_ON_WINDOWS();
  const Drive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  drive.write(std::string(kSolver) + ".sleeps", "0 1500");
  fs::create_directories(drive.root() + "/.run");
  std::ofstream(journal_file(drive), std::ios::binary) << std::string(1024 - 200, 'x') << "\n";
  RunOptions limited = with_journal(drive);
  limited.program = "/bin/sh";
  limited.arguments = {"-c", "ulimit -f 1 && exec \"$0\"", program_under_test()};
  BackgroundRun run(drive, limited);
  ASSERT_TRUE(eventually([&] { return drive.read(std::string(kSolver) + ".pid").has_value(); }));
  // Set 2's solver has run long enough for the records held to be written,
  // and their write to fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_FALSE(drive.read("FLAG1.TXT").has_value()) << "the run ended too soon for the test";

  const int fd = ::open(journal_file(drive).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_GETLK, &probe), 0);
  ::close(fd);
  EXPECT_EQ(probe.l_type, F_WRLCK) << "the lock went with the failed write";

  RunOptions second = with_journal(drive);
  second.capture_name = "second-";
  const RunResult refused = run_program(drive, second);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "setctl: journal " + journal_setting(drive) + ": in use by another run\n");

  const RunResult& first = run.finish();
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "setctl: journal " + journal_setting(drive) + ": file too large\n");
}

}  // namespace
}  // namespace e2e
