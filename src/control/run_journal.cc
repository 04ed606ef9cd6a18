#include "control/run_journal.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "journal/journal_schema.h"

#ifndef SETCTL_VERSION
#define SETCTL_VERSION "unknown"
#endif

namespace setctl {

namespace {

// When records are written. Each write costs a call of the system, about as
// much as a tenth of a quick set on a fast machine, so records wait in memory
// while the run is quick, and go out
// - once a child has run kLongestChildWait with records held, whatever steps
//   of its kind did before: a follower sees what runs now, and no record
//   waits for a long solver;
// - before a step once the oldest waiting record is kLongestWait old;
// - before every pause, and at the end, and before an end by a signal.
constexpr std::int64_t kLongestChildWait = 10;     // ms
constexpr std::int64_t kLongestWait = 10'000'000;  // ns
// Past this much, pending records are written whatever the times.
constexpr std::size_t kMostPending = std::size_t{64} * 1024;
// How long a run waits for another run to let go of the journal: long enough
// for a reader's brief test, short enough to say so at once.
constexpr std::int64_t kLockWaitMs = 1000;

std::int64_t whole_ms(std::int64_t ns) {
  return ns < 0 ? 0 : ns / 1'000'000;
}

// The words of the program's own reports, so both platforms say the same.
std::string open_reason(Cause cause) {
  // The system's own words for it (access refused, a read error) send the
  // operator looking for a permission.
  if (cause == Cause::kIsFolder) return "is a folder, not a file: name a file in it";
  return reason_text(open_error_number(cause));
}

// What a person reads: the command, or the program and its arguments.
std::string joined_command(std::string_view command, std::string_view arguments) {
  std::string joined(command);
  if (!arguments.empty()) {
    joined.push_back(' ');
    joined.append(arguments);
  }
  return joined;
}

std::string write_reason(Cause cause) {
  if (cause == Cause::kFileTooLarge) return "file too large";
  if (const auto number = write_error_number(cause)) return reason_text(*number);
  return "write failed";
}

}  // namespace

RunJournal::~RunJournal() {
  if (file_ != kClosed) os_.close(file_);
}

std::optional<std::string> RunJournal::open(const std::string& path) {
  path_ = path;
  const OpenResult opened = os_.open_journal(path);
  if (!opened.ok()) return "setctl: journal " + path + ": " + open_reason(opened.cause) + "\n";
  if (os_.lock_journal(opened.handle, kLockWaitMs) == Cause::kExists) {
    os_.close(opened.handle);
    return "setctl: journal " + path + ": in use by another run\n";
  }
  file_ = opened.handle;
  run_begun_ = os_.monotonic_ns();
  std::string& record = begin_record(journal_event::kRun);
  record.append(",\"pid\":");
  append_json_number(record, os_.process_id());
  record.append(",\"version\":");
  append_json_string(record, SETCTL_VERSION);
  record.append(",\"platform\":");
  append_json_string(record, os_.platform_name());
  end_record();
  return std::nullopt;
}

void RunJournal::settings_read(const RunSettings& settings) {
  if (!active()) return;
  std::string& record = begin_record(journal_event::kSettings);
  record.append(",\"set_count\":");
  append_json_number(record, settings.set_count);
  record.append(",\"interactive\":");
  append_json_number(record, settings.interactive);
  end_record();
}

void RunJournal::write_held(void* journal, int signal, std::int64_t came_ns) {
  auto& self = *static_cast<RunJournal*>(journal);
  if (!self.active()) return;
  // A record caught half made is left out; every whole one before it is
  // written, and the end record still says how the run ended.
  std::string_view parts[4];
  std::size_t count = 0;
  const std::size_t complete = self.complete_;
  std::atomic_signal_fence(std::memory_order_acquire);
  if (complete > 0) parts[count++] = std::string_view(self.pending_.data(), complete);
  SignalEndHead head;
  signal_end_head(head, self.os_.utc_now_ms(), signal, whole_ms(came_ns - self.run_begun_));
  parts[count++] = head.view();
  const bool stopped = !self.stopped_changing_ && !self.stopped_.empty();
  if (stopped) parts[count++] = self.stopped_;
  SignalEndTail tail;
  signal_end_tail(tail, stopped, whole_ms(came_ns - self.stopped_since_));
  parts[count++] = tail.view();
  static_cast<void>(self.os_.append_whole_parts(self.file_, parts, count));
}

// Rewritten in place, its room kept from step to step; a signal's handler
// leaves it out while it changes.
void RunJournal::begin_stopped_change() {
  stopped_changing_ = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void RunJournal::end_stopped_change() {
  stopped_since_ = stopped_.empty() ? 0 : os_.monotonic_ns();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stopped_changing_ = false;
}

void RunJournal::clear_stopped() {
  begin_stopped_change();
  stopped_.clear();
  end_stopped_change();
}

// Most runs start the same command set after set: its JSON is made once.
const std::string& RunJournal::command_json(std::string_view command, std::string_view arguments) {
  if (command_json_.empty() || command != command_ || arguments != arguments_) {
    command_.assign(command);
    arguments_.assign(arguments);
    command_json_.clear();
    append_json_string(command_json_, joined_command(command, arguments));
  }
  return command_json_;
}

void RunJournal::step_begins(std::int32_t set, StepKind kind, std::string_view command,
                             std::string_view arguments) {
  if (!active()) return;
  if (!pending_.empty() && os_.monotonic_ns() - pending_since_ >= kLongestWait) flush();
  begin_record(journal_event::kBegin);
  append_step_fields(set, kind, command, arguments);
  end_record();
  begin_stopped_change();
  signal_end_step(stopped_, set, kind, command_json(command, arguments));
  end_stopped_change();
  os_.while_next_child_runs(kLongestChildWait, [this] { flush(); });
}

void RunJournal::append_step_fields(std::int32_t set, StepKind kind, std::string_view command,
                                    std::string_view arguments) {
  record_.append(",\"set\":");
  append_json_number(record_, set);
  record_.append(",\"kind\":\"");
  record_.append(kind_name(kind));
  record_.append("\",\"command\":");
  record_.append(command_json(command, arguments));
}

void RunJournal::step(std::int32_t set, StepKind kind, std::string_view command,
                      std::string_view arguments, const ProgramResult& result, std::int64_t begun) {
  if (!active()) return;
  const std::int64_t took = os_.monotonic_ns() - begun;
  clear_stopped();
  std::string& record = begin_record(journal_event::kStep);
  append_step_fields(set, kind, command, arguments);
  if (result.started) {
    record.append(",\"started\":true,\"code\":");
    append_json_number(record, result.exit_code);
    if (result.signal != 0) {
      record.append(",\"signal\":");
      append_json_number(record, result.signal);
    }
  } else {
    record.append(",\"started\":false");
  }
  record.append(",\"ms\":");
  append_json_number(record, whole_ms(took));
  end_record();
}

void RunJournal::pause_begins(std::int32_t set) {
  if (!active()) return;
  std::string& record = begin_record(journal_event::kWait);
  record.append(",\"set\":");
  append_json_number(record, set);
  end_record();
  begin_stopped_change();
  signal_end_wait(stopped_, set);
  end_stopped_change();
  flush();
}

void RunJournal::pause_answered(std::int32_t set, bool with_command, std::int64_t begun) {
  if (!active()) return;
  const std::int64_t took = os_.monotonic_ns() - begun;
  clear_stopped();
  std::string& record = begin_record(journal_event::kPause);
  record.append(",\"set\":");
  append_json_number(record, set);
  record.append(",\"reply\":\"");
  record.append(with_command ? kReplyCommand : kReplyContinue);
  record.append("\",\"ms\":");
  append_json_number(record, whole_ms(took));
  end_record();
}

void RunJournal::installation_shared(std::uint32_t pid) {
  if (!active()) return;
  std::string& record = begin_record(journal_event::kShared);
  if (pid != 0) {
    record.append(",\"").append(journal_member::kPid).append("\":");
    append_json_number(record, pid);
  }
  end_record();
}

void RunJournal::results_found(const std::vector<std::string>& paths) {
  if (!active()) return;
  std::string& record = begin_record(journal_event::kResults);
  record.append(",\"").append(journal_member::kFiles).append("\":[");
  for (std::size_t at = 0; at < paths.size(); ++at) {
    if (at > 0) record.push_back(',');
    append_json_string(record, paths[at]);
  }
  record.push_back(']');
  end_record();
}

void RunJournal::flag_created() {
  if (!active()) return;
  begin_record(journal_event::kFlag);
  end_record();
}

namespace {

// ,"at":0,"byte":239,"line":1,"column":1,"encoding":"utf-8-bom"
void append_byte_place(std::string& out, const BytePlace& place) {
  const auto member = [&out](std::string_view name) {
    out.append(",\"");
    out.append(name);
    out.append("\":");
  };
  member(journal_member::kAt);
  append_json_number(out, static_cast<std::int64_t>(place.offset));
  member(journal_member::kByte);
  append_json_number(out, place.byte);
  if (place.line && place.column) {
    member(journal_member::kLine);
    append_json_number(out, static_cast<std::int64_t>(*place.line));
    member(journal_member::kColumn);
    append_json_number(out, static_cast<std::int64_t>(*place.column));
  }
  if (place.encoding != TextEncoding::kUnknown) {
    member(journal_member::kEncoding);
    append_json_string(
        out, place.encoding == TextEncoding::kUtf16 ? kEncodingUtf16 : kEncodingUtf8WithMark);
  }
}

}  // namespace

void RunJournal::ended(int status, const Failure& error) {
  if (!active()) return;
  const std::int64_t took = os_.monotonic_ns() - run_begun_;
  std::string& record = begin_record(journal_event::kEnd);
  record.append(",\"status\":");
  append_json_number(record, status);
  record.append(",\"ms\":");
  append_json_number(record, whole_ms(took));
  if (error) {
    record.append(",\"error\":{\"number\":");
    append_json_number(record, error->number);
    if (error->statement == Statement::kNone) {
      record.append(",\"operation\":null,\"file\":null");
    } else {
      record.append(",\"operation\":\"");
      record.append(statement_name(error->statement));
      record.append("\",\"file\":");
      append_json_string(record, error->object);
    }
    if (error->place) append_byte_place(record, *error->place);
    record.push_back('}');
  }
  end_record();
  flush();
}

std::optional<std::string> RunJournal::fault_line() const {
  if (!write_failure_) return std::nullopt;
  return "setctl: journal " + path_ + ": " + write_reason(*write_failure_) + "\n";
}

std::string& RunJournal::begin_record(std::string_view event) {
  record_.clear();
  if (pending_.empty()) pending_since_ = os_.monotonic_ns();
  record_.append("{\"event\":\"");
  record_.append(event);
  record_.append("\",\"time\":");
  // Records come many to a millisecond in a quick run.
  const std::int64_t now = os_.utc_now_ms();
  if (now != time_ms_ || time_json_.empty()) {
    time_ms_ = now;
    time_json_.clear();
    append_utc_timestamp(time_json_, now);
  }
  record_.append(time_json_);
  return record_;
}

void RunJournal::end_record() {
  record_.append("}\n");
  // Room is made before the record goes in, never while records wait: a
  // buffer that moved under a signal's handler would lose them.
  if (pending_.size() + record_.size() > pending_.capacity()) {
    flush();
    if (!active()) return;
    pending_.reserve(std::max(kMostPending * 2, record_.size()));
    pending_since_ = os_.monotonic_ns();
  }
  pending_.append(record_);
  // The record's bytes are in place before a handler can see them counted.
  std::atomic_signal_fence(std::memory_order_release);
  complete_ = pending_.size();
  if (pending_.size() >= kMostPending) flush();
}

void RunJournal::flush() {
  // Records that came after the journal ended (a record begun as a flush
  // before it failed) are dropped: the first failure is the one to report.
  if (!active()) {
    complete_ = 0;
    pending_.clear();
  }
  if (pending_.empty()) return;
  // A signal that ended the run during the write could not tell whether
  // the records held are in the file yet: it waits until they are and the
  // memory says so.
  os_.hold_termination(true);
  const IoResult written = os_.append_whole(file_, pending_.data(), pending_.size());
  complete_ = 0;
  pending_.clear();
  if (written.cause != Cause::kNone) {
    // The file keeps the whole records it has; later ones would leave a gap
    // that no reader could see, so nothing more is written, not even by a
    // signal that waited for this write. The file stays open to the end all
    // the same: its lock says the run goes on, to a reader and to another
    // run alike.
    write_failure_ = written.cause;
  }
  os_.hold_termination(false);
}

}  // namespace setctl
