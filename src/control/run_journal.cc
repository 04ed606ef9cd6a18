#include "control/run_journal.h"

#include <cstddef>

#include "journal/journal_schema.h"

#ifndef SETCTL_VERSION
#define SETCTL_VERSION "unknown"
#endif

namespace setctl {

namespace {

// When records are written. Each write costs a call of the system, about as
// much as a tenth of a quick set on a fast machine, so records wait in memory
// while the run is quick and go out before anything that may take long:
// - before a step whose kind took kQuickStep or longer the last time it ran,
//   or has not run yet (a real solver, an interpreter on Windows);
// - before a step once the oldest waiting record is kLongestWait old;
// - before every pause, and at the end.
// A record therefore reaches the file at most kLongestWait plus one quick
// step late, and an interrupt loses at most what quick steps did since then.
constexpr std::int64_t kQuickStep = 10'000'000;    // ns
constexpr std::int64_t kLongestWait = 10'000'000;  // ns
// Past this much, pending records are written whatever the times.
constexpr std::size_t kMostPending = std::size_t{64} * 1024;

std::int64_t whole_ms(std::int64_t ns) {
  return ns < 0 ? 0 : ns / 1'000'000;
}

// The words of the program's own reports, so both platforms say the same.
std::string open_reason(Cause cause) {
  return reason_text(open_error_number(cause));
}

std::string write_reason(Cause cause) {
  if (const auto number = write_error_number(cause)) return reason_text(*number);
  return "write failed";
}

}  // namespace

RunJournal::~RunJournal() {
  if (active()) os_.close(file_);
}

std::optional<std::string> RunJournal::open(const std::string& path) {
  path_ = path;
  const OpenResult opened = os_.open_journal(path);
  if (!opened.ok()) return "setctl: journal " + path + ": " + open_reason(opened.cause) + "\n";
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

void RunJournal::before_step(StepKind kind) {
  if (!active() || pending_.empty()) return;
  const std::int64_t last = last_duration_[static_cast<std::size_t>(kind)];
  if (last < 0 || last >= kQuickStep || os_.monotonic_ns() - pending_since_ >= kLongestWait) {
    flush();
  }
}

void RunJournal::step(std::int32_t set, StepKind kind, std::string_view command,
                      std::string_view arguments, const ProgramResult& result, std::int64_t begun) {
  if (!active()) return;
  const std::int64_t took = os_.monotonic_ns() - begun;
  last_duration_[static_cast<std::size_t>(kind)] = took;
  std::string& record = begin_record(journal_event::kStep);
  record.append(",\"set\":");
  append_json_number(record, set);
  record.append(",\"kind\":\"");
  record.append(kind_name(kind));
  record.append("\",\"command\":");
  if (arguments.empty()) {
    append_json_string(record, command);
  } else {
    std::string joined(command);
    joined.push_back(' ');
    joined.append(arguments);
    append_json_string(record, joined);
  }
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

void RunJournal::before_pause() {
  if (active()) flush();
}

void RunJournal::pause_answered(std::int32_t set, bool with_command, std::int64_t begun) {
  if (!active()) return;
  const std::int64_t took = os_.monotonic_ns() - begun;
  std::string& record = begin_record(journal_event::kPause);
  record.append(",\"set\":");
  append_json_number(record, set);
  record.append(",\"reply\":\"");
  record.append(with_command ? kReplyCommand : kReplyContinue);
  record.append("\",\"ms\":");
  append_json_number(record, whole_ms(took));
  end_record();
}

void RunJournal::flag_created() {
  if (!active()) return;
  begin_record(journal_event::kFlag);
  end_record();
}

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
      record.append(",\"operation\":null,\"file\":null}");
    } else {
      record.append(",\"operation\":\"");
      record.append(statement_name(error->statement));
      record.append("\",\"file\":");
      append_json_string(record, error->object);
      record.push_back('}');
    }
  }
  end_record();
  flush();
}

std::optional<std::string> RunJournal::fault_line() const {
  if (!write_failure_) return std::nullopt;
  return "setctl: journal " + path_ + ": " + write_reason(*write_failure_) + "\n";
}

std::string& RunJournal::begin_record(std::string_view event) {
  if (pending_.empty()) pending_since_ = os_.monotonic_ns();
  pending_.append("{\"event\":\"");
  pending_.append(event);
  pending_.append("\",\"time\":");
  append_utc_timestamp(pending_, os_.utc_now_ms());
  return pending_;
}

void RunJournal::end_record() {
  pending_.append("}\n");
  if (pending_.size() >= kMostPending) flush();
}

void RunJournal::flush() {
  if (pending_.empty()) return;
  const IoResult written = os_.append_whole(file_, pending_.data(), pending_.size());
  pending_.clear();
  if (written.cause != Cause::kNone) {
    // The file keeps the whole records it has; later ones would leave a gap
    // that no reader could see, so the journal ends here.
    write_failure_ = written.cause;
    os_.close(file_);
    file_ = kClosed;
  }
}

}  // namespace setctl
