/*
 * Reads and writes the small text files a study keeps in its hidden folder: the text of a case's
 * lock, a per-case record of its latest attempt, and the list of the latest command's cases. Every
 * file is a series of "key value" lines, each ending in a newline, with values escaped so that no
 * value can break a line. Each parser rejects a file whose last line has no newline, so a
 * truncated file reads as no file. Writers put the text under another name first and then rename
 * it over the real path, so a reader finds either the earlier file or the new one whole.
 */
#include "study_files.h"

#include <array>
#include <cstdio>

#include "journal/journal_schema.h"

namespace setctl::sweep {

namespace {

// Values on one line each: a backslash and the bytes below 0x20 escaped.
std::string escaped(const std::string& text) {
  // A newline in a value becomes "\x0A" and a backslash is doubled, so a value never spans two
  // lines. Bytes from 0x20 upward, 0x7F included, are copied unchanged.
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20) {
      // Five bytes hold the backslash, the 'x', two hex digits and snprintf's terminating NUL.
      std::array<char, 5> hex{};
      static_cast<void>(std::snprintf(hex.data(), hex.size(), "\\x%02X", byte));
      out += hex.data();
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes escaped() and accepts nothing else. A lone or trailing backslash, or hex digits that are
// lowercase or fewer than two, give nullopt. For example "a\x0Ab" yields 'a', a newline and 'b'.
std::optional<std::string> unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x') {
      unsigned value = 0;
      for (std::size_t d = i + 2; d < i + 4; ++d) {
        const char c = text[d];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
      }
      out += static_cast<char>(value);
      // Adding three here, plus the loop's ++i, steps past all four characters of "\xHH".
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

const char* kind_word(CaseRecord::Kind kind) {
  switch (kind) {
    case CaseRecord::Kind::kCannotRun:
      return "cannot-run";
    case CaseRecord::Kind::kFailed:
      return "failed";
    case CaseRecord::Kind::kInterrupted:
      return "interrupted";
    case CaseRecord::Kind::kSubmitted:
      return "submitted";
    case CaseRecord::Kind::kStarted:
      return "started";
  }
  // Reached only for a value outside the enum, which then reads as failed.
  return "failed";
}

// A number of at most 18 digits, so that it cannot overflow.
std::optional<std::int64_t> number(const std::string& text) {
  // Eighteen nines is still below 2^63, so value * 10 cannot overflow. A sign, a space or an empty
  // string gives nullopt.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string case_key(const std::string& name) {
  // This is 64-bit FNV-1a, seeded with its standard offset basis and multiplied by its prime. Two
  // names can share a key, which is why read_record compares the stored name.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  // Sixteen zero-padded lowercase hex digits plus the NUL fill exactly seventeen bytes.
  std::array<char, 17> hex{};
  static_cast<void>(
      std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(hash)));
  return hex.data();
}

std::string study_folder(const std::string& out_dir) {
  return out_dir + "/" + kStudyFolder;
}
std::string lock_path(const std::string& out_dir, const std::string& name) {
  return study_folder(out_dir) + "/" + case_key(name) + ".lock";
}
std::string record_path(const std::string& out_dir, const std::string& name) {
  return study_folder(out_dir) + "/" + case_key(name) + ".last";
}
std::string partial_prefix(const std::string& name) {
  return case_key(name) + ".partial-";
}
std::string aside_prefix(const std::string& name) {
  return case_key(name) + ".old-";
}

std::string lock_text(const std::string& host, int pid, const std::string& name) {
  return escaped(host) + "\n" + std::to_string(pid) + "\n" + escaped(name) + "\n";
}

// Reads up to three lines, in order host, pid and name. A field whose line is missing stays empty.
// A line that does not unescape becomes "?".
LockHolder parse_lock_text(const std::string& text) {
  LockHolder holder;
  std::size_t start = 0;
  for (std::string* field : {&holder.host, &holder.pid, &holder.name}) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    *field = unescaped(text.substr(start, end - start)).value_or("?");
    start = end + 1;
  }
  return holder;
}

// Kind, name and when are always written. The other fields are written only when non-empty, and
// task goes out only alongside array.
std::string record_text(const CaseRecord& record) {
  std::string text = std::string("kind ") + kind_word(record.kind) + "\n";
  text += "name " + escaped(record.name) + "\n";
  text += "when " + std::to_string(record.when_s) + "\n";
  if (!record.why.empty()) text += "why " + escaped(record.why) + "\n";
  if (!record.array.empty()) {
    text += "array " + escaped(record.array) + "\n";
    text += "task " + std::to_string(record.task) + "\n";
  }
  if (!record.host.empty()) text += "host " + escaped(record.host) + "\n";
  if (!record.pid.empty()) text += "pid " + escaped(record.pid) + "\n";
  if (!record.publishing.empty()) text += "publishing " + escaped(record.publishing) + "\n";
  return text;
}

std::optional<CaseRecord> parse_record(const std::string& text) {
  // Text longer than 64 KiB is refused before any parsing starts.
  if (text.size() > 65536) return std::nullopt;
  CaseRecord record;
  bool has_kind = false;
  bool has_name = false;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    const std::size_t blank = line.find(' ');
    // A line with no space is rejected, so even an empty value needs "key ".
    if (blank == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, blank);
    const std::optional<std::string> value = unescaped(line.substr(blank + 1));
    if (!value) return std::nullopt;
    if (key == "kind") {
      has_kind = true;
      if (*value == "cannot-run") {
        record.kind = CaseRecord::Kind::kCannotRun;
      } else if (*value == "failed") {
        record.kind = CaseRecord::Kind::kFailed;
      } else if (*value == "interrupted") {
        record.kind = CaseRecord::Kind::kInterrupted;
      } else if (*value == "submitted") {
        record.kind = CaseRecord::Kind::kSubmitted;
      } else if (*value == "started") {
        record.kind = CaseRecord::Kind::kStarted;
      } else {
        return std::nullopt;
      }
    } else if (key == "name") {
      has_name = true;
      record.name = *value;
    } else if (key == "why") {
      record.why = *value;
    } else if (key == "array") {
      record.array = *value;
    } else if (key == "host") {
      record.host = *value;
    } else if (key == "pid") {
      record.pid = *value;
    } else if (key == "publishing") {
      record.publishing = *value;
    } else if (key == "when" || key == "task") {
      const std::optional<std::int64_t> figure = number(*value);
      if (!figure) return std::nullopt;
      if (key == "when") {
        record.when_s = *figure;
      } else {
        record.task = static_cast<std::size_t>(*figure);
      }
    }
  }
  if (!has_kind || !has_name || start != text.size()) return std::nullopt;
  // A submitted record must name its array. Any array value must be a single path component,
  // because it names a folder in the out folder.
  if ((record.kind == CaseRecord::Kind::kSubmitted && record.array.empty()) ||
      record.array.find('/') != std::string::npos) {
    return std::nullopt;
  }
  return record;
}

std::optional<CaseRecord> read_record(SweepOs& os, const std::string& out_dir,
                                      const std::string& name) {
  const std::optional<std::string> text = os.read_file(record_path(out_dir, name));
  if (!text) return std::nullopt;
  std::optional<CaseRecord> record = parse_record(*text);
  // A record stored for another name that shares the same hash key reads as no record.
  if (record && record->name != name) return std::nullopt;
  return record;
}

std::string write_record(SweepOs& os, const std::string& out_dir, const CaseRecord& record) {
  const std::string path = record_path(out_dir, record.name);
  // The process id keeps concurrent writers of the same record from sharing a temporary file.
  const std::string fresh = path + "." + std::to_string(os.process_id());
  if (std::string problem = os.write_file(fresh, record_text(record)); !problem.empty()) {
    os.remove_tree(fresh);
    return problem;
  }
  // The rename's own problem text is returned, so the result is empty only if the rename
  // succeeded.
  return os.rename(fresh, path);
}

void remove_record(SweepOs& os, const std::string& out_dir, const std::string& name) {
  os.remove_tree(record_path(out_dir, name));
}

std::string latest_path(const std::string& out_dir) {
  return study_folder(out_dir) + "/" + kLatestFile;
}

std::string latest_text(const LatestCommand& latest) {
  std::string text = "command " + escaped(latest.command) + "\n";
  text += "when " + std::to_string(latest.when_s) + "\n";
  for (const std::string& name : latest.names) text += "case " + escaped(name) + "\n";
  return text;
}

std::optional<LatestCommand> parse_latest(const std::string& text) {
  LatestCommand latest;
  bool has_command = false;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, blank);
    const std::optional<std::string> value = unescaped(line.substr(blank + 1));
    if (!value) return std::nullopt;
    if (key == "command") {
      has_command = true;
      latest.command = *value;
    } else if (key == "when") {
      const std::optional<std::int64_t> figure = number(*value);
      if (!figure) return std::nullopt;
      latest.when_s = *figure;
    } else if (key == "case") {
      latest.names.push_back(*value);
    }
  }
  // Only the command is required. A file with no case lines yields an empty list of names.
  if (!has_command || start != text.size()) return std::nullopt;
  return latest;
}

std::optional<LatestCommand> read_latest(SweepOs& os, const std::string& out_dir) {
  const std::optional<std::string> text = os.read_file(latest_path(out_dir));
  if (!text) return std::nullopt;
  return parse_latest(*text);
}

std::string write_latest(SweepOs& os, const std::string& out_dir, const LatestCommand& latest) {
  const std::string path = latest_path(out_dir);
  // Each writer's own name, as two commands may write at once, from two
  // nodes of a shared file system too. One a kill left is a few bytes;
  // once it is an hour old nobody is writing it any more.
  const std::string fresh_prefix = std::string(kLatestFile) + ".new-";
  std::string host;
  // The host is cut to 64 characters, and any character outside letters, digits, '.' and '-'
  // becomes '_'. This keeps the temporary name a single file name.
  for (const char c : os.host_name().substr(0, 64)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    host += plain ? c : '_';
  }
  const std::string fresh =
      study_folder(out_dir) + "/" + fresh_prefix + host + "-" + std::to_string(os.process_id());
  const std::int64_t hour_ago = os.now_s() - 3600;
  for (const std::string& entry : os.names_in(study_folder(out_dir))) {
    if (entry.compare(0, fresh_prefix.size(), fresh_prefix) != 0) continue;
    const std::string left = study_folder(out_dir) + "/" + entry;
    // A leftover whose time cannot be read counts as exactly an hour old, which is not older than
    // an hour, so it is kept.
    if (os.modified_s(left).value_or(hour_ago) < hour_ago) os.remove_tree(left);
  }
  if (std::string problem = os.write_file(fresh, latest_text(latest)); !problem.empty()) {
    os.remove_tree(fresh);
    return problem;
  }
  // If the rename fails, the temporary file is removed and the earlier list stays in place.
  if (std::string problem = os.rename(fresh, path); !problem.empty()) {
    os.remove_tree(fresh);
    return problem;
  }
  return {};
}

std::string utc_minute(std::int64_t seconds) {
  // "YYYY-MM-DDTHH:MM:SS.mmmZ" cut to the minute.
  const std::string stamp = utc_time_text(seconds * 1000);
  // Takes the first ten characters (the date) and the five after the 'T' at index 10 (hours and
  // minutes). Seconds are multiplied by 1000 because utc_time_text takes milliseconds.
  return stamp.substr(0, 10) + " " + stamp.substr(11, 5) + " UTC";
}

}  // namespace setctl::sweep
