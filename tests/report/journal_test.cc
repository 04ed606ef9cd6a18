// Reading the journal: records of each event, lines that are not records,
// lines fed in pieces as --follow meets them, runs told apart.
#include "journal.h"

#include <gtest/gtest.h>

#include <string>

#include "summary.h"
#include "time_text.h"

namespace setctl::report {
namespace {

// A minimal run record, reused by the reader tests below as the first line of a run; the tests
// expect its pid of 7 back as run.start.pid.
constexpr const char* kRun =
    R"({"event":"run","time":"2026-12-12T09:30:00.000Z","pid":7,"version":"0.1.0","platform":"posix"})";
// Timed one millisecond after kRun, so a settings line placed after it falls inside the same run;
// its set_count of 2 is checked once read.
constexpr const char* kSettings =
    R"({"event":"settings","time":"2026-12-12T09:30:00.001Z","set_count":2,"interactive":1})";

TEST(JournalLine, ReadsEveryEvent) {
  // The second argument is the line number, which parse_line only carries into the record or error
  // it returns; it is not checked against anything.
  const LineResult step = parse_line(
      R"({"event":"step","time":"2026-12-12T09:30:01.250Z","set":2,"kind":"solve",)"
      R"("command":"C:\\ZEMB\\MOVRA.EXE -s","started":true,"code":137,"signal":9,"ms":1240})",
      5);
  // On failure the message comes from step.error, so a line that parses to neither a record nor an
  // error would fail here without one.
  ASSERT_TRUE(step.record) << step.error->message;
  EXPECT_EQ(step.record->line, 5u);
  // The record's time is the stamp's milliseconds since 1970 in UTC, the same value parse_utc_time
  // gives for that text.
  EXPECT_EQ(step.record->time_ms, *parse_utc_time("2026-12-12T09:30:01.250Z"));
  const auto& solve = std::get<Step>(step.record->body);
  EXPECT_EQ(solve.set, 2);
  EXPECT_EQ(solve.kind, StepKind::kSolve);
  EXPECT_EQ(solve.command, "C:\\ZEMB\\MOVRA.EXE -s");
  EXPECT_TRUE(solve.started);
  EXPECT_EQ(solve.code, 137);
  EXPECT_EQ(solve.signal, 9);
  EXPECT_EQ(solve.ms, 1240);

  const LineResult not_started =
      parse_line(R"({"event":"step","time":"2026-12-12T09:30:01.250Z","set":0,"kind":"add",)"
                 R"("command":"C:\\ZEMB\\plexamund.exe","started":false,"ms":0})",
                 6);
  ASSERT_TRUE(not_started.record);
  EXPECT_FALSE(std::get<Step>(not_started.record->body).started);
  // With started false and no "code" member, code stays an empty optional rather than zero.
  EXPECT_FALSE(std::get<Step>(not_started.record->body).code);

  // Windows exit codes reach 4294967295.
  const LineResult windows =
      parse_line(R"({"event":"step","time":"2026-12-12T09:30:01.250Z","set":1,"kind":"collect",)"
                 R"("command":"copy","started":true,"code":4294967295,"ms":3})",
                 7);
  ASSERT_TRUE(windows.record);
  // 4294967295 does not fit a 32-bit int, so the stored code is compared as a long long.
  EXPECT_EQ(std::get<Step>(windows.record->body).code, 4294967295LL);

  const LineResult pause = parse_line(
      R"({"event":"pause","time":"2026-12-12T09:30:02.000Z","set":1,"reply":"command","ms":900})",
      8);
  ASSERT_TRUE(pause.record);
  // A "reply" of "command" reads as command_reply true; "continue" is the only other value the
  // parser takes.
  EXPECT_TRUE(std::get<Pause>(pause.record->body).command_reply);
  EXPECT_EQ(std::get<Pause>(pause.record->body).ms, 900);

  const LineResult end =
      parse_line(R"({"event":"end","time":"2026-12-12T09:30:04.000Z","status":1,"ms":4000,)"
                 R"("error":{"number":6415,"operation":"OPEN","file":"C:\\ZEMB\\FLAG1.TXT"}})",
                 9);
  ASSERT_TRUE(end.record);
  const auto& ended = std::get<End>(end.record->body);
  EXPECT_EQ(ended.status, 1);
  ASSERT_TRUE(ended.error);
  // error_text joins "run-time error F", the number, then the operation with the file in
  // parentheses after a colon.
  EXPECT_EQ(error_text(*ended.error), "run-time error F6415: OPEN(C:\\ZEMB\\FLAG1.TXT)");

  // An error of no statement names neither operation nor file.
  const LineResult bare =
      parse_line(R"({"event":"end","time":"2026-12-12T09:30:04.000Z","status":1,"ms":4,)"
                 R"("error":{"number":6700,"operation":null,"file":null}})",
                 10);
  // With operation and file both null, error_text stops after the number.
  ASSERT_TRUE(bare.record);
  EXPECT_EQ(error_text(*std::get<End>(bare.record->body).error), "run-time error F6700");
}

// An end by a signal, with what it stopped as the run wrote it, read back
// into the words of the report.
TEST(JournalLine, EndBySignalNamesTheSignalAndWhatItStopped) {
  // Each case pairs the members of an end record, wrapped below into a whole line, with the words
  // signal_end_text should give for it.
  const struct {
    const char* members;
    const char* text;
  } cases[] = {
      {R"("status":143,"signal":15,"ms":1830,"step":{"set":1,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE","ms":1800})",
       "ended by SIGTERM 1.800s into set 1's solver"},
      {R"("status":129,"signal":1,"ms":90,"step":{"set":0,"kind":"add","command":"C:\\ZEMB\\plexamund.exe","ms":75})",
       "ended by SIGHUP 0.075s into the adding program"},
      {R"("status":130,"signal":2,"ms":12500,"wait":{"set":2,"ms":12000})",
       "ended by SIGINT after 12.000s waiting for the operator at set 2's pause"},
      {R"("status":143,"signal":15,"ms":700,"wait":{"set":0,"ms":600})",
       "ended by SIGTERM after 0.600s waiting for the operator at the final pause"},
      // Between steps, while the control file is read, for instance.
      {R"("status":143,"signal":15,"ms":3)", "ended by SIGTERM"},
      {R"("status":137,"signal":9,"ms":3)", "ended by signal 9"},
      // An orderly end is no end by a signal.
      {R"("status":0,"ms":3)", ""},
  };
  for (const auto& c : cases) {
    // Only the members vary; the event and time are the same for every case.
    const std::string line =
        std::string(R"({"event":"end","time":"2026-12-12T09:30:04.000Z",)") + c.members + "}";
    const LineResult result = parse_line(line, 3);
    ASSERT_TRUE(result.record) << line << ": " << result.error->message;
    // Worked case: status 143 is 128 + signal 15, read as SIGTERM, and the step's ms of 1800 is
    // written as 1.800s. Set 0 names the adding program or the final pause instead of a set, and
    // signal 9 is given by number rather than by name.
    EXPECT_EQ(signal_end_text(std::get<End>(result.record->body)), c.text) << line;
  }
}

TEST(JournalLine, EscapedBytesComeBackAsTheBytesSetctlHad) {
  // setctl writes each byte outside printable ASCII as \u00XX.
  const LineResult reply =
      parse_line(R"({"event":"step","time":"2026-12-12T09:30:01.250Z","set":1,"kind":"reply",)"
                 R"("command":"dir \u00e9\u0001\u00ff\"\\","started":true,"code":0,"ms":1})",
                 1);
  ASSERT_TRUE(reply.record);
  // The string is built from an explicit literal so the embedded \x01 and the bytes above 0x7F are
  // compared exactly.
  EXPECT_EQ(std::get<Step>(reply.record->body).command, std::string("dir \xE9\x01\xFF\"\\"));
}

// An event the parser does not know gives neither a record nor an error, so a journal from a later
// writer still reads.
TEST(JournalLine, UnknownEventsArePassedOver) {
  const LineResult later =
      parse_line(R"({"event":"checkpoint","time":"2026-12-12T09:30:01.250Z"})", 3);
  EXPECT_FALSE(later.record);
  EXPECT_FALSE(later.error);
}

// Each line fails on exactly one check, so the message shows which check the parser reaches first;
// the 2026-02-29 case shows that a date that does not exist fails with the same form message as a
// malformed one.
TEST(JournalLine, NamesWhatIsWrongWithALine) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {R"({"event":"run","time":)", "not valid JSON"},
      {"", "not valid JSON"},
      {R"(["event","run"])", "not a JSON object"},
      {R"({"time":"2026-12-12T09:30:00.000Z"})", "no \"event\""},
      {R"({"event":7,"time":"2026-12-12T09:30:00.000Z"})", "\"event\" is not a string"},
      {R"({"event":"flag"})", "no \"time\""},
      {R"({"event":"flag","time":"2026-12-12 09:30:00"})",
       "\"time\" is not of the form YYYY-MM-DDTHH:MM:SS.mmmZ"},
      {R"({"event":"flag","time":"2026-02-29T09:30:00.000Z"})",
       "\"time\" is not of the form YYYY-MM-DDTHH:MM:SS.mmmZ"},
      {R"({"event":"settings","time":"2026-12-12T09:30:00.000Z","set_count":"3","interactive":0})",
       "\"set_count\" is not an integer"},
      {R"({"event":"step","time":"2026-12-12T09:30:00.000Z","set":1,"kind":"solve","command":"x","started":true,"code":3.5,"ms":1})",
       "\"code\" is not an integer"},
      {R"({"event":"step","time":"2026-12-12T09:30:00.000Z","set":1,"kind":"solve","command":"x","started":true,"ms":1})",
       "no \"code\""},
      {R"({"event":"step","time":"2026-12-12T09:30:00.000Z","set":1,"kind":"copy","command":"x","started":false,"ms":1})",
       "\"kind\" is not one of stage, solve, collect, add, differences, reply"},
      {R"({"event":"step","time":"2026-12-12T09:30:00.000Z","set":1,"kind":"solve","command":"x","started":"yes","ms":1})",
       "\"started\" is not true or false"},
      {R"({"event":"pause","time":"2026-12-12T09:30:00.000Z","set":1,"reply":"later","ms":1})",
       "\"reply\" is neither \"continue\" nor \"command\""},
      {R"({"event":"end","time":"2026-12-12T09:30:00.000Z","status":1,"ms":1,"error":"F6415"})",
       "\"error\" is not an object"},
      {R"({"event":"end","time":"2026-12-12T09:30:00.000Z","status":1,"ms":1,"error":{"operation":"OPEN"}})",
       "\"error\": no \"number\""},
      {R"({"event":"run","time":"2026-12-12T09:30:00.000Z","pid":18446744073709551615,"version":"1","platform":"posix"})",
       "\"pid\" is outside 0 to 4294967295"},
      // Numbers no run writes: taken as damage before any arithmetic is done
      // with them (a run time of 2^63-1 ms, a count of 10^18 sets).
      {R"({"event":"end","time":"2026-12-12T09:30:00.000Z","status":0,"ms":9223372036854775807})",
       "\"ms\" is outside 0 to 3155760000000"},
      {R"({"event":"settings","time":"2026-12-12T09:30:00.000Z","set_count":1000000000000000000,"interactive":0})",
       "\"set_count\" is outside -2147483648 to 2147483647"},
      {R"({"event":"step","time":"2026-12-12T09:30:00.000Z","set":-3,"kind":"solve","command":"x","started":true,"code":0,"ms":1})",
       "\"set\" is outside 0 to 2147483647"},
      {R"({"event":"step","time":"2026-12-12T09:30:00.000Z","set":1,"kind":"solve","command":"x","started":true,"code":-1,"ms":1})",
       "\"code\" is outside 0 to 4294967295"},
      {R"({"event":"step","time":"2026-12-12T09:30:00.000Z","set":1,"kind":"solve","command":"x","started":true,"code":137,"signal":0,"ms":1})",
       "\"signal\" is outside 1 to 255"},
      {R"({"event":"pause","time":"2026-12-12T09:30:00.000Z","set":1,"reply":"continue","ms":-5})",
       "\"ms\" is outside 0 to 3155760000000"},
      {R"({"event":"end","time":"2026-12-12T09:30:00.000Z","status":2,"ms":1})",
       "\"status\" is outside 0 to 1"},
      {R"({"event":"end","time":"2026-12-12T09:30:00.000Z","status":1,"ms":1,"error":{"number":-6415,"operation":null,"file":null}})",
       "\"error\": \"number\" is outside 0 to 9999"},
      // An end by a signal.
      {R"({"event":"end","time":"2026-12-12T09:30:00.000Z","status":1,"signal":15,"ms":1})",
       "\"status\" is outside 129 to 255"},
      {R"({"event":"end","time":"2026-12-12T09:30:00.000Z","status":129,"signal":15,"ms":1})",
       "\"status\" is not 128 + \"signal\""},
      {R"({"event":"end","time":"2026-12-12T09:30:00.000Z","status":143,"signal":15,"ms":1,"step":[1]})",
       "\"step\" is not an object"},
      {R"({"event":"end","time":"2026-12-12T09:30:00.000Z","status":143,"signal":15,"ms":1,"step":{"set":1,"kind":"nap","command":"x","ms":1}})",
       "\"step\": \"kind\" is not one of stage, solve, collect, add, differences, reply"},
      {R"({"event":"end","time":"2026-12-12T09:30:00.000Z","status":143,"signal":15,"ms":1,"wait":{"set":1}})",
       "\"wait\": no \"ms\""},
  };
  for (const auto& c : cases) {
    const LineResult result = parse_line(c.line, 12);
    ASSERT_TRUE(result.error) << c.line;
    EXPECT_EQ(result.error->line, 12u) << c.line;
    EXPECT_EQ(result.error->message, c.message) << c.line;
  }
}

// The journal mixes a plain line end with a CRLF one; both must end a record.
TEST(JournalReader, TakesWholeLinesAsTheyComeInPieces) {
  const std::string journal = std::string(kRun) + "\n" + kSettings + "\r\n" +
                              R"({"event":"flag","time":"2026-12-12T09:30:03.000Z"})" + "\n";
  JournalReader reader;
  // One byte at a time, as a slow writer might leave it.
  for (char byte : journal) ASSERT_TRUE(reader.feed(std::string(1, byte)));
  // finish is called after the last feed, here with nothing left over since every line was ended.
  ASSERT_TRUE(reader.finish());
  // lines counts whole lines taken, here three, however many feeds delivered them.
  EXPECT_EQ(reader.lines(), 3u);
  ASSERT_EQ(reader.runs().size(), 1u);
  const report::Run& run = reader.runs()[0];
  EXPECT_EQ(run.start.pid, 7);
  ASSERT_TRUE(run.settings);
  EXPECT_EQ(run.settings->set_count, 2);
  EXPECT_TRUE(run.flag);
  // last_ms follows the latest record, so the flag at 09:30:03.000 minus the run's 09:30:00.000
  // gives 3000.
  EXPECT_EQ(run.last_ms - run.start_ms, 3000);
}

// What a crash or a power cut leaves at the end of a journal is a cut, not
// an error: the records before it are read, the cut named by its line.
TEST(JournalReader, AnUnfinishedLastLineWaitsAndIsACutAtTheEnd) {
  JournalReader reader;
  ASSERT_TRUE(reader.feed(std::string(kRun) + "\n" + R"({"event":"flag","ti)"));
  // Only the first line is whole; the partial second line is held back and not yet counted or
  // judged.
  EXPECT_EQ(reader.lines(), 1u);
  EXPECT_FALSE(reader.error());
  // finish succeeds and reports the leftover as a cut, not an error, naming it by the line it
  // would have been.
  EXPECT_TRUE(reader.finish());
  EXPECT_FALSE(reader.error());
  ASSERT_TRUE(reader.cut());
  EXPECT_EQ(reader.cut()->line, 2u);
  EXPECT_EQ(reader.cut()->message, "cut short: the last line is not a whole record");
  EXPECT_EQ(reader.runs().size(), 1u);
}

TEST(JournalReader, NulBytesOfACrashAreACutAndALaterRunIsRead) {
  const std::string nuls(40, '\0');
  struct Case {
    const char* what;
    std::string tail;
    std::size_t runs;
  };
  const Case cases[] = {
      {"NUL bytes at the end", nuls, 1},
      {"NUL bytes at the end, then a line end", nuls + "\n", 1},
      {"a run appended after them", nuls + std::string(kRun) + "\n", 2},
  };
  // SCOPED_TRACE tags any failure inside the loop with the case's description.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JournalReader reader;
    EXPECT_TRUE(reader.feed(std::string(kRun) + "\n" + c.tail));
    EXPECT_TRUE(reader.finish());
    EXPECT_FALSE(reader.error());
    ASSERT_TRUE(reader.cut());
    EXPECT_EQ(reader.cut()->line, 2u);
    EXPECT_EQ(reader.cut()->message, "cut short: NUL bytes where records should be");
    // In the third case the run record after the NULs is still read, giving two runs alongside the
    // cut.
    EXPECT_EQ(reader.runs().size(), c.runs);
  }
  // Elsewhere a malformed line stays an error.
  JournalReader reader;
  // A malformed line that is followed by more lines is an error, and feed returns false for the
  // whole chunk.
  EXPECT_FALSE(reader.feed(std::string(kRun) + "\n{oops\n" + kRun + "\n"));
  ASSERT_TRUE(reader.error());
  EXPECT_EQ(reader.error()->line, 2u);
}

// A begin record fills running until its step arrives; a wait record fills waiting until its pause
// arrives.
TEST(JournalReader, BeginAndWaitSayWhatRunsNow) {
  JournalReader reader;
  const std::string begin =
      R"({"event":"begin","time":"2026-12-12T09:30:01.000Z","set":2,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE -s"})";
  ASSERT_TRUE(reader.feed(std::string(kRun) + "\n" + begin + "\n"));
  ASSERT_EQ(reader.runs().size(), 1u);
  const report::Run& run = reader.runs()[0];
  ASSERT_TRUE(run.running);
  EXPECT_EQ(run.running->set, 2);
  EXPECT_EQ(run.running->kind, StepKind::kSolve);
  EXPECT_EQ(run.running->command, "C:\\ZEMB\\MOVRA.EXE -s");
  // running_since_ms is the begin record's own time stamp.
  EXPECT_EQ(run.running_since_ms, *parse_utc_time("2026-12-12T09:30:01.000Z"));
  ASSERT_TRUE(reader.feed(
      R"({"event":"step","time":"2026-12-12T09:30:02.000Z","set":2,"kind":"solve","command":"C:\\ZEMB\\MOVRA.EXE -s","started":true,"code":0,"ms":1000})"
      "\n"
      R"({"event":"wait","time":"2026-12-12T09:30:02.500Z","set":2})"
      "\n"));
  // The finished step clears running before the wait sets waiting.
  EXPECT_FALSE(reader.runs()[0].running);
  ASSERT_TRUE(reader.runs()[0].waiting);
  EXPECT_EQ(reader.runs()[0].waiting->set, 2);
  ASSERT_TRUE(reader.feed(
      R"({"event":"pause","time":"2026-12-12T09:30:03.000Z","set":2,"reply":"continue","ms":500})"
      "\n"));
  EXPECT_FALSE(reader.runs()[0].waiting);
}

// No line end follows the settings record, so it is still held back after feed.
TEST(JournalReader, AWholeLastRecordWithoutItsLineEndIsRead) {
  JournalReader reader;
  ASSERT_TRUE(reader.feed(std::string(kRun) + "\n" + kSettings));
  // finish takes the held, unterminated text as a record because it parses whole, unlike the cut
  // in the test above.
  ASSERT_TRUE(reader.finish());
  ASSERT_EQ(reader.runs().size(), 1u);
  EXPECT_TRUE(reader.runs()[0].settings);
}

// The bad third line stops reading, so the second kRun after it never starts a run.
TEST(JournalReader, StopsAtTheFirstBadLineWithItsNumber) {
  JournalReader reader;
  EXPECT_FALSE(reader.feed(std::string(kRun) + "\n" + kSettings + "\nnot json\n" + kRun + "\n"));
  ASSERT_TRUE(reader.error());
  EXPECT_EQ(reader.error()->line, 3u);
  // Once an error is set, later feeds keep failing and add nothing: still one run.
  EXPECT_FALSE(reader.feed(std::string(kRun) + "\n"));
  EXPECT_EQ(reader.runs().size(), 1u);
}

TEST(JournalReader, ARecordBeforeAnyRunIsAnError) {
  JournalReader reader;
  EXPECT_FALSE(reader.feed(std::string(kSettings) + "\n" + kRun + "\n"));
  ASSERT_TRUE(reader.error());
  EXPECT_EQ(reader.error()->line, 1u);
  EXPECT_EQ(reader.error()->message, "a record before the first \"run\" record");
}

// The settings line belongs to the first run only; the second run starts fresh at its own run
// record.
TEST(JournalReader, EachRunRecordBeginsARun) {
  JournalReader reader;
  ASSERT_TRUE(reader.feed(std::string(kRun) + "\n" + kSettings + "\n" + kRun + "\n"));
  ASSERT_TRUE(reader.finish());
  ASSERT_EQ(reader.runs().size(), 2u);
  EXPECT_TRUE(reader.runs()[0].settings);
  EXPECT_FALSE(reader.runs()[1].settings);
  // first_line records the line of the run record that began the run.
  EXPECT_EQ(reader.runs()[1].first_line, 3u);
}

TEST(TimeText, ReadsAndWritesTheJournalsTimeStamps) {
  EXPECT_EQ(parse_utc_time("1970-01-01T00:00:00.000Z"), 0);
  // One day of 86400000 ms plus one second and 2 ms gives 86401002.
  EXPECT_EQ(parse_utc_time("1970-01-02T00:00:01.002Z"), 86401002);
  // 10957 days to 2000-01-01 plus 60 days through February 29 gives 951868800000 at March 1; one
  // ms before is 951868799999.
  EXPECT_EQ(parse_utc_time("2000-02-29T23:59:59.999Z"), 951868799999);
  for (const char* bad :
       {"2026-13-01T00:00:00.000Z", "2026-04-31T00:00:00.000Z", "2026-04-30T24:00:00.000Z",
        "2026-04-30T00:00:00.000", "2026-04-30T00:00:00Z", "2026-4-30T00:00:00.000Z",
        "1900-02-29T00:00:00.000Z"}) {
    // 1900 is not a leap year though 2000 is, so its February 29 is refused; so are seconds
    // without milliseconds and an unpadded month.
    EXPECT_FALSE(parse_utc_time(bad)) << bad;
  }
  // Each text must survive a round trip through parse and format unchanged, leap day included.
  for (const char* text :
       {"2026-12-12T09:30:00.000Z", "2024-02-29T23:59:59.999Z", "1999-12-31T00:00:00.001Z"}) {
    EXPECT_EQ(utc_time_text(*parse_utc_time(text)), text);
  }
}

TEST(TimeText, DurationsForTablesAndTheProgressLine) {
  const struct {
    std::int64_t ms;
    const char* duration;
    const char* clock;
  } cases[] = {
      {-5, "0.000s", "0:00"},           {0, "0.000s", "0:00"},
      {12, "0.012s", "0:00"},           {59999, "59.999s", "0:59"},
      {60000, "1m00s", "1:00"},         {245123, "4m05s", "4:05"},
      {3600000, "1h00m00s", "1:00:00"}, {7389000, "2h03m09s", "2:03:09"},
  };
  // Below a minute both forms keep milliseconds or whole seconds; from a minute on the fraction is
  // dropped, as 245123 ms gives 4m05s and 4:05, and a negative value shows as zero.
  for (const auto& c : cases) {
    EXPECT_EQ(format_duration(c.ms), c.duration) << c.ms;
    EXPECT_EQ(format_clock(c.ms), c.clock) << c.ms;
  }
}

}  // namespace
}  // namespace setctl::report
