// The run journal over a whole run in the fake system, whose clocks stand
// still unless a program takes time: exact records, when they are written,
// and what a journal that fails does (and does not) change.
#include "control/run_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control/set_control.h"
#include "fake_os.h"

namespace setctl {
namespace {

using testing::FakeOs;

constexpr char kControl[] = "C:\\ZEMB\\CONTROL.TXT";
constexpr char kSolver[] = "C:\\ZEMB\\MOVRA.EXE";
constexpr char kAdding[] = "C:\\ZEMB\\plexamund.exe";
constexpr char kDifferences[] = "C:\\ZEMB\\KESTU.exe";
constexpr char kInterpreter[] = "/opt/setctl/bin/setctl-cmd";
constexpr char kJournal[] = "C:\\LOG\\run.jsonl";
constexpr std::int64_t kMs = 1000000;

// A world where every program and the interpreter start and end with 0.
void lay_out(FakeOs& os, const std::string& control, bool journal = true) {
  os.add_program(kSolver);
  os.add_program(kAdding);
  os.add_program(kDifferences);
  os.add_program(kInterpreter);
  os.add_directory("C:\\LOG");
  os.put_file(kControl, control);
  if (journal) os.set_environment("SETCTL_JOURNAL", kJournal);
}

std::string journal(const FakeOs& os) {
  return os.file(kJournal).value_or("(no journal)");
}

// The lines of `text`, each with its line end.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      result.push_back(text.substr(at));
      break;
    }
    result.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return result;
}

TEST(RunJournal, OperatorRunOfOneSetRecordsEveryStepPauseAndTheEnd) {
  FakeOs os;
  lay_out(os, "1 1\r\n");
  os.set_duration(kInterpreter, 2 * kMs);
  os.set_duration(kSolver, 1500 * kMs);
  os.set_duration(kAdding, 7 * kMs);
  os.set_console_input("dir\n\n");
  EXPECT_EQ(run_set_control(os), 0);
  EXPECT_EQ(
      journal(os),
      R"({"event":"run","time":"2026-01-02T03:04:05.678Z","pid":4242,"version":")" SETCTL_TEST_VERSION
      R"(","platform":"posix"}
{"event":"settings","time":"2026-01-02T03:04:05.678Z","set_count":1,"interactive":1}
{"event":"begin","time":"2026-01-02T03:04:05.678Z","set":1,"kind":"stage","command":"copy C:\\ZEMB\\FSM1.TXT  C:\\ZEMB\\FSM.TXT"}
{"event":"step","time":"2026-01-02T03:04:05.680Z","set":1,"kind":"stage","command":"copy C:\\ZEMB\\FSM1.TXT  C:\\ZEMB\\FSM.TXT","started":true,"code":0,"ms":2}
{"event":"begin","time":"2026-01-02T03:04:05.680Z","set":1,"kind":"stage","command":"copy C:\\ZEMB\\D1.TXT  C:\\ZEMB\\disc-line.dat"}
{"event":"step","time":"2026-01-02T03:04:05.682Z","set":1,"kind":"stage","command":"copy C:\\ZEMB\\D1.TXT  C:\\ZEMB\\disc-line.dat","started":true,"code":0,"ms":2}
{"event":"begin","time":"2026-01-02T03:04:05.682Z","set":1,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE"}
{"event":"step","time":"2026-01-02T03:04:07.182Z","set":1,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE","started":true,"code":0,"ms":1500}
{"event":"begin","time":"2026-01-02T03:04:07.182Z","set":1,"kind":"collect","command":"copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut1.txt"}
{"event":"step","time":"2026-01-02T03:04:07.184Z","set":1,"kind":"collect","command":"copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut1.txt","started":true,"code":0,"ms":2}
{"event":"wait","time":"2026-01-02T03:04:07.184Z","set":1}
{"event":"pause","time":"2026-01-02T03:04:07.184Z","set":1,"reply":"command","ms":0}
{"event":"begin","time":"2026-01-02T03:04:07.184Z","set":1,"kind":"reply","command":"dir"}
{"event":"step","time":"2026-01-02T03:04:07.186Z","set":1,"kind":"reply","command":"dir","started":true,"code":0,"ms":2}
{"event":"results","time":"2026-01-02T03:04:07.186Z","files":[]}
{"event":"begin","time":"2026-01-02T03:04:07.186Z","set":0,"kind":"add","command":"C:\\ZEMB\\plexamund.exe"}
{"event":"step","time":"2026-01-02T03:04:07.193Z","set":0,"kind":"add","command":"C:\\ZEMB\\plexamund.exe","started":true,"code":0,"ms":7}
{"event":"begin","time":"2026-01-02T03:04:07.193Z","set":0,"kind":"differences","command":"C:\\ZEMB\\KESTU.exe"}
{"event":"step","time":"2026-01-02T03:04:07.193Z","set":0,"kind":"differences","command":"C:\\ZEMB\\KESTU.exe","started":true,"code":0,"ms":0}
{"event":"wait","time":"2026-01-02T03:04:07.193Z","set":0}
{"event":"pause","time":"2026-01-02T03:04:07.193Z","set":0,"reply":"continue","ms":0}
{"event":"flag","time":"2026-01-02T03:04:07.193Z"}
{"event":"end","time":"2026-01-02T03:04:07.193Z","status":0,"ms":1515}
)");
  EXPECT_EQ(os.open_files(), 0);
}

// What the solver's step record says of each way a program can end.
TEST(RunJournal, StepRecordCarriesTheWholeExitCodeAndTheSignal) {
  struct Case {
    const char* what;
    void (*lay_out_solver)(FakeOs&);
    const char* members;
  };
  const Case cases[] = {
      {"exit code 3", [](FakeOs& os) { os.add_program(kSolver, 3); },
       R"("started":true,"code":3,"ms":0)"},
      {"exit code beyond 16 bits", [](FakeOs& os) { os.add_program(kSolver, 4294967295u); },
       R"("started":true,"code":4294967295,"ms":0)"},
      {"killed by signal 9", [](FakeOs& os) { os.add_signalled_program(kSolver, 9); },
       R"("started":true,"code":137,"signal":9,"ms":0)"},
      {"missing", [](FakeOs& os) { os.remove_file(kSolver); }, R"("started":false,"ms":0)"},
      {"not a program", [](FakeOs& os) { os.add_unstartable(kSolver); },
       R"("started":false,"ms":0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOs os;
    lay_out(os, "0 0\r\n");
    c.lay_out_solver(os);
    run_set_control(os);
    const std::string solve =
        R"({"event":"step","time":"2026-01-02T03:04:05.678Z","set":0,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE",)" +
        std::string(c.members) + "}\n";
    EXPECT_NE(journal(os).find(solve), std::string::npos) << journal(os);
  }
}

TEST(RunJournal, CopyWithoutAnInterpreterIsAStepNotStarted) {
  FakeOs os;
  lay_out(os, "1 0\r\n");
  os.remove_file(kInterpreter);
  run_set_control(os);
  const std::vector<std::string> records = lines(journal(os));
  ASSERT_EQ(records.size(), 17u) << journal(os);
  EXPECT_EQ(
      records[3],
      R"({"event":"step","time":"2026-01-02T03:04:05.678Z","set":1,"kind":"stage","command":"copy C:\\ZEMB\\FSM1.TXT  C:\\ZEMB\\FSM.TXT","started":false,"ms":0})"
      "\n");
}

// The report's number, operation and file; for a byte of the control file
// to blame, its offset and value, line and column, and what it says the
// file is.
TEST(RunJournal, RunTimeErrorEndsTheJournalWithTheReportsNumberOperationAndFile) {
  struct Case {
    std::string control;
    bool flag_present;
    const char* end;
  };
  const Case cases[] = {
      {"1 x\r\n", false,
       R"({"event":"end","time":"2026-01-02T03:04:05.678Z","status":1,"ms":0,"error":{"number":6101,"operation":"READ","file":"C:\\ZEMB\\CONTROL.TXT","at":2,"byte":120,"line":1,"column":3}})"},
      {"\xEF\xBB\xBF"
       "3 0\r\n",
       false,
       R"({"event":"end","time":"2026-01-02T03:04:05.678Z","status":1,"ms":0,"error":{"number":6101,"operation":"READ","file":"C:\\ZEMB\\CONTROL.TXT","at":0,"byte":239,"line":1,"column":1,"encoding":"utf-8-bom"}})"},
      {std::string("\xFF\xFE"
                   "3\0 \0"
                   "0\0\r\0\n\0",
                   12),
       false,
       R"({"event":"end","time":"2026-01-02T03:04:05.678Z","status":1,"ms":0,"error":{"number":6101,"operation":"READ","file":"C:\\ZEMB\\CONTROL.TXT","at":0,"byte":255,"line":1,"column":1,"encoding":"utf-16"}})"},
      {"\r\n2.0 0\r\n", false,
       R"({"event":"end","time":"2026-01-02T03:04:05.678Z","status":1,"ms":0,"error":{"number":6101,"operation":"READ","file":"C:\\ZEMB\\CONTROL.TXT","at":3,"byte":46,"line":2,"column":2}})"},
      {"-1 0\r\n", true,
       R"({"event":"end","time":"2026-01-02T03:04:05.678Z","status":1,"ms":0,"error":{"number":6415,"operation":"OPEN","file":"C:\\ZEMB\\FLAG1.TXT"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    FakeOs os;
    lay_out(os, c.control);
    if (c.flag_present) os.put_file("C:\\ZEMB\\FLAG1.TXT", " OK\r\n");
    EXPECT_EQ(run_set_control(os), 1);
    const std::vector<std::string> records = lines(journal(os));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), std::string(c.end) + "\n");
    EXPECT_EQ(journal(os).find(R"("event":"flag")"), std::string::npos);
    EXPECT_EQ(journal(os).find(R"("event":"settings")") == std::string::npos, !c.flag_present);
  }
}

// Records wait in memory while steps are quick and go out before a step
// that may be slow, before a pause and at the end; each write holds whole
// records.
// Whatever ran before: a child that runs 10 ms has what is held written while
// it runs, its begin record last; quick ones share writes.
TEST(RunJournal, QuickStepsShareAWriteAndLongChildrenHaveItWrittenWhileTheyRun) {
  struct Case {
    const char* what;
    std::int64_t solver_ns;
    std::int64_t interpreter_ns;
    // Records per write, in order.
    std::vector<std::size_t> writes;
  };
  const Case cases[] = {
      // 33 records: run, settings, a begin and a step for each of 14 steps,
      // the results found, flag and end.
      {"all quick", 0, 0, {33}},
      // Written 10 ms into every solver run, up to its begin record.
      {"solvers of 10 ms", 10 * kMs, 0, {7, 8, 8, 10}},
      // No child is long, but the oldest waiting record is 12 ms old when
      // the next set begins.
      {"copies of 4 ms", 0, 4 * kMs, {10, 8, 9, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOs os;
    lay_out(os, "3 0\r\n");
    os.set_duration(kSolver, c.solver_ns);
    os.set_duration(kInterpreter, c.interpreter_ns);
    EXPECT_EQ(run_set_control(os), 0);
    std::vector<std::size_t> writes;
    std::string joined;
    for (const std::string& write : os.appends()) {
      ASSERT_FALSE(write.empty());
      EXPECT_EQ(write.back(), '\n');
      writes.push_back(lines(write).size());
      joined += write;
    }
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(joined, journal(os));
  }
}

TEST(RunJournal, EveryRecordIsWrittenBeforeAPauseWaits) {
  FakeOs os;
  lay_out(os, "-1 1\r\n");
  os.set_console_input("");
  run_set_control(os);
  // Everything up to the final pause's wait record is written before the
  // pause waits; the pause, flag and end records together at the end.
  ASSERT_EQ(os.appends().size(), 2u);
  EXPECT_EQ(lines(os.appends()[0]).back(),
            R"({"event":"wait","time":"2026-01-02T03:04:05.678Z","set":0})"
            "\n");
  EXPECT_EQ(lines(os.appends()[1]).size(), 3u);
}

// An end by a signal: the records held and an end record that names the
// signal and what it stopped, with its time so far, all in one write.
TEST(RunJournal, EndBySignalIsRecordedWithWhatItStoppedInOneWrite) {
  const std::string head = R"({"event":"end","time":"2026-01-02T03:04:05.684Z",)";
  const struct {
    const char* what;
    void (*lead_up)(RunJournal&);
    int signal;
    const char* end;
  } cases[] = {
      {"the solver 3 ms in",
       [](RunJournal& writer) { writer.step_begins(1, StepKind::kSolve, kSolver, "-s"); }, 15,
       R"("status":143,"signal":15,"ms":4,"step":{"set":1,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE -s","ms":3}})"},
      {"an operator's command",
       [](RunJournal& writer) { writer.step_begins(0, StepKind::kReply, "dir \"x\"", ""); }, 1,
       R"("status":129,"signal":1,"ms":4,"step":{"set":0,"kind":"reply","command":"dir \"x\"","ms":3}})"},
      {"a pause", [](RunJournal& writer) { writer.pause_begins(2); }, 2,
       R"("status":130,"signal":2,"ms":4,"wait":{"set":2,"ms":3}})"},
      {"between steps",
       [](RunJournal& writer) {
         writer.step_begins(1, StepKind::kSolve, kSolver, "");
         writer.step(1, StepKind::kSolve, kSolver, "", {true, Cause::kNone, 0, 0}, writer.mark());
       },
       15, R"("status":143,"signal":15,"ms":4})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOs os;
    lay_out(os, "1 0\r\n");
    RunJournal writer(os);
    ASSERT_FALSE(writer.open(kJournal));
    os.before_termination(&RunJournal::write_held, &writer);
    os.advance_clock(1 * kMs);
    c.lead_up(writer);
    os.advance_clock(5 * kMs);
    const std::size_t writes = os.appends().size();
    // The signal came 2 ms ago; the run has waited for its child since.
    os.terminate(c.signal, 2 * kMs);
    ASSERT_EQ(os.appends().size(), writes + 1);
    const std::vector<std::string> records = lines(journal(os));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), head + c.end + "\n");
    EXPECT_EQ(records.front().rfind(R"({"event":"run")", 0), 0u) << "the records held first";
  }
}

// A signal at any instant, in the middle of building a record or just as
// held records reach the file, leaves every whole record in the journal
// once and the end record last: never a run without its own record.
TEST(RunJournal, EndBySignalAtAnyInstantKeepsEveryWholeRecordOnce) {
  const auto lead_up = [](RunJournal& writer) {
    writer.settings_read({2, 0});
    for (std::int32_t set = 1; set <= 2; ++set) {
      writer.step_begins(set, StepKind::kSolve, kSolver, "");
      writer.step(set, StepKind::kSolve, kSolver, "", {true, Cause::kNone, 0, 0}, writer.mark());
    }
    writer.pause_begins(2);
    writer.pause_answered(2, false, writer.mark());
    writer.flag_created();
  };
  for (const bool at_append : {false, true}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE((at_append ? "after append " : "at clock reading ") + std::to_string(n));
      FakeOs os;
      lay_out(os, "2 0\r\n");
      RunJournal writer(os);
      ASSERT_FALSE(writer.open(kJournal));
      os.before_termination(&RunJournal::write_held, &writer);
      if (at_append) {
        os.terminate_after_append(n);
      } else {
        os.terminate_at_clock_read(n);
      }
      try {
        lead_up(writer);
      } catch (const FakeOs::Ended&) {
      }
      if (!os.terminated()) break;
      const std::vector<std::string> records = lines(journal(os));
      ASSERT_GE(records.size(), 2u);
      EXPECT_EQ(records.front().rfind(R"({"event":"run")", 0), 0u) << journal(os);
      EXPECT_EQ(records.back().rfind(R"({"event":"end")", 0), 0u) << journal(os);
      for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        EXPECT_EQ(records[i].rfind(R"({"event":")", 0), 0u) << records[i];
        EXPECT_EQ(records[i].substr(records[i].size() - 2), "}\n") << records[i];
        EXPECT_EQ(records[i].find(R"("event":"end")"), std::string::npos) << "only the last ends";
        for (std::size_t j = i + 1; j + 1 < records.size(); ++j) {
          EXPECT_NE(records[i], records[j]) << "a record written twice";
        }
      }
    }
  }
}

// A journal that has failed writes nothing more, not even for a signal.
TEST(RunJournal, EndBySignalAfterAFailedWriteWritesNothing) {
  FakeOs os;
  lay_out(os, "1 0\r\n");
  RunJournal writer(os);
  ASSERT_FALSE(writer.open(kJournal));
  os.before_termination(&RunJournal::write_held, &writer);
  os.fail_next_write(kJournal, Cause::kDiskFull);
  writer.pause_begins(1);
  const std::size_t writes = os.appends().size();
  os.terminate();
  EXPECT_EQ(os.appends().size(), writes);
  EXPECT_EQ(journal(os), "");
}

TEST(RunJournal, UnsetOrEmptyVariableWritesNothing) {
  for (const bool empty : {false, true}) {
    FakeOs os;
    lay_out(os, "1 0\r\n", /*journal=*/false);
    if (empty) os.set_environment("SETCTL_JOURNAL", "");
    EXPECT_EQ(run_set_control(os), 0);
    EXPECT_TRUE(os.appends().empty());
    EXPECT_EQ(os.file(kJournal), std::nullopt);
  }
}

TEST(JournalFault, JournalThatCannotBeOpenedStopsTheRunBeforeAnything) {
  struct Case {
    const char* what;
    void (*lay_out_journal)(FakeOs&);
    const char* reason;
  };
  const Case cases[] = {
      {"directory missing", [](FakeOs& os) { os.remove_directory("C:\\LOG"); },
       "directory or drive not found"},
      {"a directory", [](FakeOs& os) { os.add_directory(kJournal); },
       "is a folder, not a file: name a file in it"},
      {"too many files",
       [](FakeOs& os) { os.refuse_open(kJournal, Access::kWrite, Cause::kTooManyFiles); },
       "too many files open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOs os;
    lay_out(os, "1 1\r\n");
    os.remove_file(kControl);
    c.lay_out_journal(os);
    EXPECT_EQ(run_set_control(os), 2);
    EXPECT_EQ(os.standard_error(),
              "setctl: journal C:\\LOG\\run.jsonl: " + std::string(c.reason) + "\n");
    EXPECT_EQ(os.standard_output(), "");
    EXPECT_TRUE(os.calls().empty());
    EXPECT_EQ(os.file(kControl), std::nullopt) << "the control file is not even created";
    EXPECT_EQ(os.open_files(), 0);
  }
}

// A journal that fills up after `room` bytes: the run is the run without a
// journal, the journal keeps whole records and its lock, and one line
// follows everything else on standard error.
TEST(JournalFault, WriteThatFailsLeavesTheRunAsItWouldBeWithoutAJournal) {
  const std::string control = "2 1\r\n";
  const std::string input = "\nx\n";  // the last pause meets the end: 6501
  FakeOs plain;
  lay_out(plain, control, /*journal=*/false);
  plain.set_redirected_input(input);
  const int plain_status = run_set_control(plain);
  ASSERT_EQ(plain_status, 1);

  // Quick steps write at the end; slow copies write as the next step
  // begins, where a failure must end the journal before that step's record
  // is written while a long solver runs.
  const std::pair<std::int64_t, std::int64_t> durations[] = {
      {0, 0}, {4 * kMs, 0}, {12 * kMs, 0}, {4 * kMs, 12 * kMs}};
  for (const auto& [copy_ns, solver_ns] : durations) {
    FakeOs whole;
    lay_out(whole, control);
    whole.set_redirected_input(input);
    whole.set_duration(kInterpreter, copy_ns);
    whole.set_duration(kSolver, solver_ns);
    run_set_control(whole);
    const std::string full_journal = journal(whole);
    for (const std::size_t room :
         {std::size_t{0}, std::size_t{150}, full_journal.size() / 2, full_journal.size() - 1}) {
      SCOPED_TRACE(std::to_string(room) + " bytes of room, copies of " + std::to_string(copy_ns) +
                   " ns, solver of " + std::to_string(solver_ns) + " ns");
      FakeOs os;
      lay_out(os, control);
      os.set_redirected_input(input);
      os.set_duration(kInterpreter, copy_ns);
      os.set_duration(kSolver, solver_ns);
      os.fail_writes(kJournal, room, Cause::kDiskFull);
      EXPECT_EQ(run_set_control(os), plain_status);
      EXPECT_EQ(os.standard_output(), plain.standard_output());
      EXPECT_EQ(os.standard_error(),
                plain.standard_error() +
                    "setctl: journal C:\\LOG\\run.jsonl: no space left on the device\n");
      EXPECT_EQ(os.calls(), plain.calls());
      const std::string kept = journal(os);
      EXPECT_LE(kept.size(), room);
      EXPECT_EQ(full_journal.substr(0, kept.size()), kept);
      EXPECT_TRUE(kept.empty() || kept.back() == '\n');
      // The last write is the one that failed: nothing is tried after it, as
      // later records would leave a gap no reader could see.
      std::string written;
      for (std::size_t i = 0; i + 1 < os.appends().size(); ++i) written += os.appends()[i];
      EXPECT_EQ(written, kept);
      // The file and its lock stay to the end: the run is not over, and
      // neither a reader nor another run may take it for one that is.
      EXPECT_EQ(os.journal_held_at_starts(), std::vector<bool>(os.calls().size(), true));
      EXPECT_EQ(os.open_files(), 0);
    }
  }
}

TEST(JournalFault, RefusedWriteIsReportedInItsOwnWords) {
  FakeOs os;
  lay_out(os, "0 0\r\n");
  os.fail_next_write(kJournal, Cause::kAccessDenied);
  EXPECT_EQ(run_set_control(os), 0);
  EXPECT_EQ(os.standard_error(), "setctl: journal C:\\LOG\\run.jsonl: write refused\n");
  EXPECT_EQ(os.standard_output(), "Stop - Program terminated.\r\n");
  EXPECT_EQ(journal(os), "");
  EXPECT_EQ(os.appends().size(), 1u);
}

// A run already going on in the installation is only recorded: the run
// itself goes on as ever, every byte it writes unchanged.
TEST(RunJournal, AnotherRunInTheInstallationIsRecordedAfterTheRunRecord) {
  struct Case {
    std::optional<FolderHolder> holder;
    const char* record;  // the second record, or nothing
  };
  const Case cases[] = {
      {std::nullopt, nullptr},
      {FolderHolder{977}, R"({"event":"shared","time":"2026-01-02T03:04:05.678Z","pid":977})"},
      {FolderHolder{0}, R"({"event":"shared","time":"2026-01-02T03:04:05.678Z"})"},
  };
  for (const Case& c : cases) {
    FakeOs os;
    lay_out(os, "1 0\r\n");
    os.set_folder_holder(c.holder);
    EXPECT_EQ(run_set_control(os), 0);
    EXPECT_EQ(os.held_folders(), std::vector<std::string>{"C:\\ZEMB\\"});
    const std::vector<std::string> records = lines(journal(os));
    ASSERT_GE(records.size(), 3u);
    if (c.record != nullptr) {
      EXPECT_EQ(records[1], std::string(c.record) + "\n");
    } else {
      EXPECT_EQ(journal(os).find(R"("event":"shared")"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace setctl
