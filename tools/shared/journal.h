// The run journal as setctl writes it: one JSON object per line, records of
// runs one after another. Parsing turns each line into a typed record and
// groups the records into runs; a line that is not a record is an error that
// names its line number, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "console/run_time_error.h"
#include "journal/journal_schema.h"

namespace setctl::report {

struct RunStart {
  std::int64_t pid = 0;
  std::string version;
  std::string platform;
};

struct Settings {
  std::int64_t set_count = 0;
  std::int64_t interactive = 0;
};

struct Step {
  std::int64_t set = 0;
  StepKind kind = StepKind::kSolve;
  std::string command;  // bytes, as setctl wrote them before escaping
  bool started = false;
  std::optional<std::int64_t> code;
  std::optional<std::int64_t> signal;
  std::int64_t ms = 0;
  // Not a record of its own: the step the signal that ended the run stopped,
  // as its end record names it.
  bool stopped = false;
};

struct Pause {
  std::int64_t set = 0;
  bool command_reply = false;  // the operator typed a command rather than a blank line
  std::int64_t ms = 0;
};

struct Flag {};

// A step about to start, and a pause that has begun: what a run is doing
// now, before the step or pause record says how it went.
struct Begin {
  std::int64_t set = 0;
  StepKind kind = StepKind::kSolve;
  std::string command;
};
struct Wait {
  std::int64_t set = 0;
};

// The kept results there were as the adding program was about to start.
struct Results {
  std::vector<std::string> files;  // as setctl wrote them: C:\ZEMB\FasmaOutK.txt
};

// Another process held the installation directory as the run began.
struct Shared {
  std::optional<std::int64_t> pid;
};

struct RunError {
  std::int64_t number = 0;
  std::string operation;  // empty, with `file`, for an error of no statement
  std::string file;
  // The byte of the control file the read stopped at, where the end record
  // names it (a journal of an earlier setctl never does).
  std::optional<BytePlace> place;
};

// What a signal that ended a run stopped: a step, or a pause (no kind).
struct Stopped {
  std::int64_t set = 0;
  std::optional<StepKind> kind;
  std::string command;
  std::int64_t ms = 0;  // how long it had run when the signal came
};

struct End {
  std::int64_t status = 0;
  std::int64_t ms = 0;
  std::optional<RunError> error;
  // An end by a signal (status 128 + N), and what it stopped, if anything.
  std::optional<std::int64_t> signal;
  std::optional<Stopped> stopped;
};

struct Record {
  std::size_t line = 0;
  std::int64_t time_ms = 0;  // milliseconds since 1970-01-01T00:00:00Z
  std::variant<RunStart, Settings, Step, Pause, Flag, End, Begin, Wait, Results, Shared> body;
};

// One run: its `run` record and everything after it up to the next one.
struct Run {
  std::size_t first_line = 0;
  std::int64_t start_ms = 0;
  RunStart start;
  std::optional<Settings> settings;
  std::vector<Step> steps;
  std::vector<std::int64_t> step_end_ms;  // the time of each step's record
  std::vector<Pause> pauses;
  std::vector<std::int64_t> pause_end_ms;
  bool flag = false;
  // The results the adding program found; journals of an earlier setctl
  // do not say.
  std::optional<Results> results;
  std::optional<Shared> shared;
  // The step begun and not yet ended, and since when; journals written
  // before begin records existed have none.
  std::optional<Begin> running;
  // Whether the run writes begin records, and so holds the journal's lock.
  bool begins = false;
  std::int64_t running_since_ms = 0;
  // The pause begun and not yet answered, and since when.
  std::optional<Wait> waiting;
  std::int64_t waiting_since_ms = 0;
  std::optional<End> end;
  std::int64_t last_ms = 0;  // the time of the run's latest record
};

struct ParseError {
  std::size_t line = 0;
  std::string message;
};

// Parses one line (without its line end). nullopt body with no error: a record
// of an event this program does not know, to be passed over.
struct LineResult {
  std::optional<Record> record;
  std::optional<ParseError> error;
};
LineResult parse_line(std::string_view text, std::size_t line);

// Reads a journal piece by piece, as it grows: only whole lines are taken,
// the rest waits for more bytes or for `finish`.
class JournalReader {
 public:
  // Takes appended bytes; false once an error has been met.
  bool feed(std::string_view bytes);
  // The end of the input: a last line without its line end is read if it is a
  // whole record and is an error (truncated) otherwise.
  bool finish();

  const std::vector<Run>& runs() const { return runs_; }
  const std::optional<ParseError>& error() const { return error_; }
  // Where the journal was cut short, as a crash or a power cut leaves it:
  // a last line that is no whole record, or NUL bytes where lines should
  // be. What comes before it is read; it is no error.
  const std::optional<ParseError>& cut() const { return cut_; }
  std::size_t lines() const { return line_; }

 private:
  bool take_line(std::string_view text, bool has_line_end);
  void add(const Record& record);

  std::string pending_;
  std::size_t line_ = 0;
  std::vector<Run> runs_;
  std::optional<ParseError> error_;
  std::optional<ParseError> cut_;
};

}  // namespace setctl::report
