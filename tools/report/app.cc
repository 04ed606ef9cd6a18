#include "app.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "console/run_time_error.h"
#include "html_report.h"
#include "report_os.h"
#include "summary.h"
#include "text_report.h"

namespace setctl::report {

namespace {

// Whole file or an error text.
bool read_file(const std::string& path, std::string& content, std::string& error) {
  if (is_folder(path)) {
    error = "is a folder, not a journal: name the file SETCTL_JOURNAL names";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  static_cast<void>(std::fclose(file));
  if (failed) error = "read error";
  return !failed;
}

bool write_file(const std::string& path, const std::string& content, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) error = std::strerror(written ? errno : write_errno);
  return written && closed;
}

std::string runs_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " run" : " runs");
}

// The first write to standard output that failed: the report is then
// incomplete, which its exit status must say.
Cause output_failure = Cause::kNone;

}  // namespace

void write_out(const std::string& text) {
  const Cause cause = write_stream(Stream::kOutput, text);
  if (output_failure == Cause::kNone) output_failure = cause;
}

int fail(const std::string& message) {
  static_cast<void>(write_stream(Stream::kError, "setctl-report: " + message + "\n"));
  return 2;
}

int journal_error(const Options& options, const ParseError& error) {
  return fail(options.journal + ", line " + std::to_string(error.line) + ": " + error.message);
}

int show_run(const Options& options, const std::vector<Run>& runs, std::size_t index,
             std::optional<LockState> lock) {
  // Only the last run can still be going; the lock says whether it is.
  const bool last_unended = index + 1 == runs.size() && !runs[index].end;
  const LockState state =
      last_unended ? lock.value_or(journal_lock_state(options.journal)) : LockState::kUnknown;
  // A run still going is shown as it stands now: a pause it waits in counts.
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const Summary summary = summarize(runs[index], index + 1, runs.size(), state == LockState::kFree,
                                    state == LockState::kHeld, now_ms);
  write_out(text_report(summary));
  if (options.html) {
    std::string error;
    if (!write_file(*options.html, html_report(summary), error)) {
      return fail(*options.html + ": " + error);
    }
  }
  return summary.exit_status();
}

namespace {

int report(const std::vector<std::string>& arguments) {
  const ParsedOptions parsed = parse_options(arguments, SETCTL_SLASH_OPTIONS != 0);
  if (!parsed.options) {
    fail(parsed.error);
    static_cast<void>(write_stream(Stream::kError, kUsage));
    return 2;
  }
  const Options& options = *parsed.options;
  if (options.help) {
    write_out(report_help_text());
    return 0;
  }
  if (options.version) {
    write_out(std::string("setctl-report ") + SETCTL_VERSION + "\n");
    return 0;
  }
  if (options.follow) return follow_journal(options);

  // The lock is tested before the journal is read as well as after: a
  // run that ended while a long journal was being read let its lock go
  // after writing its end, which a second reading then finds.
  JournalReader reader;
  std::optional<LockState> lock;
  for (int reading = 0; reading < 2; ++reading) {
    const LockState before = journal_lock_state(options.journal);
    std::string content;
    std::string error;
    if (!read_file(options.journal, content, error)) return fail(options.journal + ": " + error);
    reader = JournalReader();
    if (!reader.feed(content) || !reader.finish()) return journal_error(options, *reader.error());
    if (reader.runs().empty() || reader.runs().back().end) break;
    lock = journal_lock_state(options.journal);
    if (before != LockState::kHeld || *lock != LockState::kFree) break;
  }
  const std::vector<Run>& runs = reader.runs();
  if (runs.empty()) return fail(options.journal + " holds no run");
  const std::size_t index = options.run ? *options.run - 1 : runs.size() - 1;
  if (index >= runs.size()) {
    return fail(options.journal + " holds " + runs_text(runs.size()) + ", not " +
                std::to_string(*options.run));
  }
  const int status = show_run(options, runs, index, lock);
  // After a crash is when a journal is read most: what it holds is shown,
  // and where it was cut is said, as an anomaly of the reading.
  if (const auto& cut = reader.cut(); cut && status != 2) {
    static_cast<void>(write_stream(Stream::kError, "setctl-report: " + options.journal + ", line " +
                                                       std::to_string(cut->line) + ": " +
                                                       cut->message + "\n"));
    return 1;
  }
  return status;
}

}  // namespace

int run_report(const std::vector<std::string>& arguments) {
  const int status = report(arguments);
  if (output_failure != Cause::kNone) {
    return fail("standard output: " + reason_text(file_write_error_number(output_failure)));
  }
  return status;
}

}  // namespace setctl::report
