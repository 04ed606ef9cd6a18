/*
 * Turns each line of a setctl journal into a typed record and gathers the records into runs.
 * parse_line parses the JSON, reads "event" and "time", then reads that event's members through a
 * Shape, which keeps only the first problem it meets so that the error names the first bad member.
 * JournalReader::feed splits appended bytes at LF and hands each whole line to take_line, holding
 * the unfinished tail in pending_ until more bytes come or finish is called. take_line treats NUL
 * padding and a torn last line as a cut rather than an error, and add files each record under the
 * latest run. Once error_ is set, feed and finish take nothing more.
 */
#include "journal.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace setctl::report {

namespace {

using nlohmann::json;

// A record whose members do not have the types the journal gives them: the
// message names the member.
struct Shape {
  // Held by reference, so the JSON value must outlive the Shape that reads it.
  const json& object;
  // Only the first fault is kept: every setter leaves it alone once set, so reading goes on past a
  // bad member while the message still names the first one.
  std::string problem;

  // Null when the member is absent, which records a "no" problem; a present member of any type,
  // null included, is returned for the caller to check.
  const json* member(const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) {
      if (problem.empty()) problem = std::string("no \"") + name + "\"";
      return nullptr;
    }
    return &*found;
  }

  void wrong(const char* name, const char* expected) {
    if (problem.empty()) problem = std::string("\"") + name + "\" is not " + expected;
  }

  // An integer within what a real run writes there; 0 (and a problem)
  // otherwise, so that nothing later computes with a hostile number.
  std::int64_t integer(const char* name, NumberRange range) {
    const json* value = member(name);
    if (value == nullptr) return 0;
    std::optional<std::int64_t> number;
    // An unsigned value above the int64 maximum, such as 2^63, leaves number empty and so gets the
    // "outside" message below rather than wrapping negative.
    if (value->is_number_unsigned()) {
      const auto unsigned_number = value->get<std::uint64_t>();
      if (unsigned_number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        number = static_cast<std::int64_t>(unsigned_number);
      }
    } else if (value->is_number_integer()) {
      number = value->get<std::int64_t>();
    } else {
      wrong(name, "an integer");
      return 0;
    }
    // The message prints the range's own least and most, so it stays right if a range in
    // journal_range changes.
    if (!number || !range.holds(*number)) {
      if (problem.empty()) {
        problem = std::string("\"") + name + "\" is outside " + std::to_string(range.least) +
                  " to " + std::to_string(range.most);
      }
      return 0;
    }
    return *number;
  }

  // Absent, or null as a writer might put it.
  std::optional<std::int64_t> optional_integer(const char* name, NumberRange range) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return integer(name, range);
  }

  std::string string(const char* name) {
    const json* value = member(name);
    if (value == nullptr) return {};
    if (!value->is_string()) {
      wrong(name, "a string");
      return {};
    }
    return json_string_bytes(value->get_ref<const std::string&>());
  }

  // Absent, null and an empty string all give the same empty result.
  std::string optional_string(const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return {};
    return string(name);
  }

  // False when absent or not a boolean, with the problem recorded either way.
  bool boolean(const char* name) {
    const json* value = member(name);
    if (value == nullptr) return false;
    if (!value->is_boolean()) {
      wrong(name, "true or false");
      return false;
    }
    return value->get<bool>();
  }
};

// Where the error's byte lies, when the record says: an offset and a byte
// at least. An encoding this report does not know is passed over.
std::optional<BytePlace> byte_place(Shape& error) {
  // Both the offset and the byte are needed for a place; line and column are kept only as a pair.
  // An out-of-range value still yields a place holding 0, with the problem left in the error Shape
  // for the caller to report.
  const auto at = error.optional_integer(journal_member::kAt.data(), journal_range::kByteOffset);
  const auto byte = error.optional_integer(journal_member::kByte.data(), journal_range::kByte);
  if (!at || !byte) return std::nullopt;
  BytePlace place;
  place.offset = static_cast<std::uint64_t>(*at);
  place.byte = static_cast<unsigned char>(*byte);
  const auto line =
      error.optional_integer(journal_member::kLine.data(), journal_range::kLineOrColumn);
  const auto column =
      error.optional_integer(journal_member::kColumn.data(), journal_range::kLineOrColumn);
  if (line && column) {
    place.line = static_cast<std::uint64_t>(*line);
    place.column = static_cast<std::uint64_t>(*column);
  }
  // An absent or unknown encoding matches neither name, so place.encoding keeps whatever default
  // BytePlace gives it.
  const std::string encoding = error.optional_string(journal_member::kEncoding.data());
  if (encoding == kEncodingUtf8WithMark) place.encoding = TextEncoding::kUtf8WithMark;
  if (encoding == kEncodingUtf16) place.encoding = TextEncoding::kUtf16;
  return place;
}

ParseError error_at(std::size_t line, const std::string& message) {
  return {line, message};
}

// The shape every line of a journal has, whatever its event: an object with
// a string "event" and a string "time".
bool looks_like_record(std::string_view text) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object, so the answer
  // is simply false.
  const json object = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return false;
  const auto event = object.find("event");
  const auto time = object.find("time");
  return event != object.end() && event->is_string() && time != object.end() && time->is_string();
}

}  // namespace

LineResult parse_line(std::string_view text, std::size_t line) {
  const json object = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // This exact message is compared in take_line to recognise a torn last line, so the two must
  // change together.
  if (object.is_discarded()) return {std::nullopt, error_at(line, "not valid JSON")};
  if (!object.is_object()) return {std::nullopt, error_at(line, "not a JSON object")};

  Shape shape{object, {}};
  const std::string event = shape.string("event");
  const std::string time = shape.string("time");
  // Both members are read before this check, so a line missing both reports "event", the first one
  // read.
  if (!shape.problem.empty()) return {std::nullopt, error_at(line, shape.problem)};
  const std::optional<std::int64_t> time_ms = parse_utc_time(time);
  if (!time_ms) {
    return {std::nullopt, error_at(line, "\"time\" is not of the form YYYY-MM-DDTHH:MM:SS.mmmZ")};
  }

  Record record;
  record.line = line;
  record.time_ms = *time_ms;
  // Within each branch every member is read even after a fault; the problems are checked once at
  // the end, and the first stays the one reported.
  if (event == journal_event::kRun) {
    RunStart start;
    start.pid = shape.integer("pid", journal_range::kPid);
    start.version = shape.string("version");
    start.platform = shape.string("platform");
    record.body = start;
  } else if (event == journal_event::kSettings) {
    Settings settings;
    settings.set_count = shape.integer("set_count", journal_range::kSetCount);
    settings.interactive = shape.integer("interactive", journal_range::kInteractive);
    record.body = settings;
  } else if (event == journal_event::kStep) {
    Step step;
    step.set = shape.integer("set", journal_range::kSet);
    const std::string kind = shape.string("kind");
    step.command = shape.string("command");
    step.started = shape.boolean("started");
    step.code = shape.optional_integer("code", journal_range::kCode);
    step.signal = shape.optional_integer("signal", journal_range::kSignal);
    step.ms = shape.integer("ms", journal_range::kMs);
    // The kind is checked by name only when no earlier member failed, so the first fault remains
    // the one reported.
    if (shape.problem.empty()) {
      if (const auto known = step_kind_named(kind)) {
        step.kind = *known;
      } else {
        shape.problem = "\"kind\" is not one of stage, solve, collect, add, differences, reply";
      }
    }
    // A step that started must carry an exit code; one that never started may have none.
    if (shape.problem.empty() && step.started && !step.code) shape.problem = "no \"code\"";
    record.body = step;
  } else if (event == journal_event::kPause) {
    Pause pause;
    pause.set = shape.integer("set", journal_range::kSet);
    const std::string reply = shape.string("reply");
    pause.ms = shape.integer("ms", journal_range::kMs);
    if (shape.problem.empty() && reply != kReplyContinue && reply != kReplyCommand) {
      shape.problem = "\"reply\" is neither \"continue\" nor \"command\"";
    }
    // Computed even when the reply was bad; such a record is dropped at the end anyway.
    pause.command_reply = reply == kReplyCommand;
    record.body = pause;
  } else if (event == journal_event::kBegin) {
    Begin begin;
    begin.set = shape.integer("set", journal_range::kSet);
    const std::string kind = shape.string("kind");
    begin.command = shape.string("command");
    if (shape.problem.empty()) {
      if (const auto known = step_kind_named(kind)) {
        begin.kind = *known;
      } else {
        shape.problem = "\"kind\" is not one of stage, solve, collect, add, differences, reply";
      }
    }
    record.body = begin;
  } else if (event == journal_event::kWait) {
    record.body = Wait{shape.integer("set", journal_range::kSet)};
  } else if (event == journal_event::kFlag) {
    record.body = Flag{};
  } else if (event == journal_event::kShared) {
    record.body = Shared{shape.optional_integer(journal_member::kPid.data(), journal_range::kPid)};
  } else if (event == journal_event::kResults) {
    Results results;
    const auto files = object.find(journal_member::kFiles);
    // A missing "files" member and one that is not an array both give this message.
    if (files == object.end() || !files->is_array()) {
      shape.problem = "\"files\" is not a list";
    } else {
      for (const json& file : *files) {
        // The first element that is not a string stops the loop; the partial list is discarded
        // with the record.
        if (!file.is_string()) {
          shape.problem = "\"files\" holds something other than a string";
          break;
        }
        results.files.push_back(json_string_bytes(file.get_ref<const std::string&>()));
      }
    }
    record.body = std::move(results);
  } else if (event == journal_event::kEnd) {
    End end;
    // A "signal" member that is present, even as null, selects the range for a status set by a
    // signal.
    const bool by_signal = object.contains(journal_member::kSignal);
    end.status = shape.integer(journal_member::kStatus.data(),
                               by_signal ? journal_range::kSignalStatus : journal_range::kStatus);
    end.ms = shape.integer("ms", journal_range::kMs);
    // A null "error" is read as no error at all.
    if (const auto found = object.find("error"); found != object.end() && !found->is_null()) {
      if (found->is_object()) {
        Shape error{*found, {}};
        RunError run_error;
        run_error.number = error.integer("number", journal_range::kErrorNumber);
        // An error of no statement (running out of memory) names neither.
        run_error.operation = error.optional_string("operation");
        run_error.file = error.optional_string("file");
        run_error.place = byte_place(error);
        // The nested problem is prefixed with the member name, for instance "\"error\": no
        // \"number\"".
        if (!error.problem.empty()) shape.problem = "\"error\": " + error.problem;
        end.error = run_error;
      } else {
        shape.wrong("error", "an object");
      }
    }
    end.signal = shape.optional_integer(journal_member::kSignal.data(), journal_range::kSignal);
    // Both members are read in this order and each assigns end.stopped, so when both are present
    // the wait's values are the ones kept. Only a step reads kind and command, which leaves kind
    // empty for a pause.
    for (const std::string_view name : {journal_member::kStep, journal_member::kWait}) {
      const auto found = object.find(name);
      if (found == object.end() || found->is_null()) continue;
      if (!found->is_object()) {
        shape.wrong(name.data(), "an object");
        continue;
      }
      Shape part{*found, {}};
      Stopped stopped;
      stopped.set = part.integer(journal_member::kSet.data(), journal_range::kSet);
      if (name == journal_member::kStep) {
        const std::string kind = part.string(journal_member::kKind.data());
        stopped.command = part.string(journal_member::kCommand.data());
        if (part.problem.empty()) {
          stopped.kind = step_kind_named(kind);
          if (!stopped.kind) {
            part.problem = "\"kind\" is not one of stage, solve, collect, add, differences, reply";
          }
        }
      }
      stopped.ms = part.integer(journal_member::kMs.data(), journal_range::kMs);
      // A fault inside the nested object is reported only if the record itself had none.
      if (!part.problem.empty() && shape.problem.empty()) {
        shape.problem = "\"" + std::string(name) + "\": " + part.problem;
      }
      end.stopped = stopped;
    }
    // For instance, signal 15 requires status 143.
    if (shape.problem.empty() && end.signal && end.status != 128 + *end.signal) {
      shape.problem = "\"status\" is not 128 + \"signal\"";
    }
    record.body = end;
  } else {
    // A later setctl may write events this report does not know yet.
    return {};
  }
  // Any problem recorded by a branch discards the whole record and reports this line.
  if (!shape.problem.empty()) return {std::nullopt, error_at(line, shape.problem)};
  return {record, std::nullopt};
}

bool JournalReader::feed(std::string_view bytes) {
  if (error_) return false;
  pending_.append(bytes);
  std::size_t begin = 0;
  // Each search starts after the last line taken; begin marks how much of pending_ has been
  // consumed.
  for (std::size_t end = pending_.find('\n'); end != std::string::npos;
       end = pending_.find('\n', begin)) {
    // take_line returns false only once error_ is set, so breaking here leaves the bad line
    // unconsumed while later feeds are refused anyway.
    if (!take_line(std::string_view(pending_).substr(begin, end - begin), true)) break;
    begin = end + 1;
  }
  // Only whole lines are dropped: feeding "a\nb" takes "a" and leaves "b" waiting.
  pending_.erase(0, begin);
  return !error_;
}

bool JournalReader::finish() {
  if (error_) return false;
  if (!pending_.empty()) {
    // A moved-from string is valid but unspecified, so it is cleared before being left in place.
    const std::string last = std::move(pending_);
    pending_.clear();
    // Passed as having no line end, so a last line that is not valid JSON becomes a cut rather
    // than an error.
    take_line(last, false);
  }
  return !error_;
}

bool JournalReader::take_line(std::string_view text, bool has_line_end) {
  // Every line is counted, including blank, all-NUL and unknown-event lines, so the numbers in
  // messages match the file.
  ++line_;
  // A crash or a power cut can leave NUL bytes where the file had been made
  // longer but not yet written; a later run appends after them.
  if (!text.empty() && text.front() == '\0') {
    // Only the first cut is kept. A line made only of NULs is skipped; otherwise the record after
    // the NULs is still read.
    if (!cut_) cut_ = ParseError{line_, "cut short: NUL bytes where records should be"};
    const std::size_t first = text.find_first_not_of('\0');
    if (first == std::string_view::npos) return true;
    text.remove_prefix(first);
  }
  // A line end of CR LF is read as LF, as a text editor might leave it.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  LineResult result = parse_line(text, line_);
  // A first line that is no record at all is another program's file (a CSV
  // file, another program's JSON Lines): said so, rather than what is wrong
  // with it as a record.
  if (result.error && has_line_end && runs_.empty() && !cut_ && !looks_like_record(text)) {
    error_ = ParseError{line_,
                        "not a setctl journal: its records are JSON objects with an "
                        "\"event\" and a \"time\", beginning with a \"run\" record"};
    return false;
  }
  if (result.error) {
    // The last line of a run that died while writing it: the records before
    // it stand.
    if (!has_line_end && result.error->message == "not valid JSON") {
      if (!cut_) cut_ = ParseError{line_, "cut short: the last line is not a whole record"};
      return true;
    }
    error_ = result.error;
    return false;
  }
  // An unknown event yields neither a record nor an error and is passed over here.
  if (result.record) add(*result.record);
  return !error_;
}

void JournalReader::add(const Record& record) {
  if (const auto* start = std::get_if<RunStart>(&record.body)) {
    Run run;
    run.first_line = record.line;
    run.start_ms = record.time_ms;
    run.start = *start;
    run.last_ms = record.time_ms;
    runs_.push_back(std::move(run));
    return;
  }
  // Any record but "run" needs a run already open to belong to.
  if (runs_.empty()) {
    error_ = error_at(record.line, "a record before the first \"run\" record");
    return;
  }
  Run& run = runs_.back();
  // The maximum is kept, so a record stamped earlier than one before it cannot move the run's
  // latest time back.
  run.last_ms = std::max(run.last_ms, record.time_ms);
  if (const auto* settings = std::get_if<Settings>(&record.body)) {
    run.settings = *settings;
  } else if (const auto* step = std::get_if<Step>(&record.body)) {
    run.steps.push_back(*step);
    run.step_end_ms.push_back(record.time_ms);
    // A step record ends the step that its begin record opened.
    run.running.reset();
  } else if (const auto* pause = std::get_if<Pause>(&record.body)) {
    run.pauses.push_back(*pause);
    run.pause_end_ms.push_back(record.time_ms);
    // A pause record answers the wait that its wait record opened.
    run.waiting.reset();
  } else if (const auto* begin = std::get_if<Begin>(&record.body)) {
    run.running = *begin;
    // Stays true once set: a single begin record marks the run as one that writes them.
    run.begins = true;
    run.running_since_ms = record.time_ms;
  } else if (const auto* wait = std::get_if<Wait>(&record.body)) {
    run.waiting = *wait;
    run.waiting_since_ms = record.time_ms;
  } else if (const auto* shared = std::get_if<Shared>(&record.body)) {
    run.shared = *shared;
  } else if (const auto* results = std::get_if<Results>(&record.body)) {
    run.results = *results;
  } else if (std::holds_alternative<Flag>(record.body)) {
    run.flag = true;
  } else if (const auto* end = std::get_if<End>(&record.body)) {
    // Only the first end record of a run is kept; later ones are passed over.
    if (!run.end) run.end = *end;
  }
}

}  // namespace setctl::report
