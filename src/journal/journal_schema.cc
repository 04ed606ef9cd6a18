/*
 * Writes the journal's text pieces by hand and reads some back: JSON strings with byte-wise
 * escapes, decimal numbers, UTC timestamps from a day-count calendar, and the three parts of an
 * end record written when a signal ends the run. The templates take either a std::string or a
 * FixedText, so an end record's head and tail can be built in a signal handler without allocating.
 * The time and number helpers use only arithmetic and std::to_chars. parse_utc_time inverts the
 * timestamp through days_from_civil, the inverse of civil_from_days, and json_string_bytes undoes
 * append_json_string's escapes.
 */
#include "journal/journal_schema.h"

#include <charconv>

namespace setctl {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::int64_t kMsPerDay = 86400000;

// Two digits, zero-padded.
template <typename Out>
void append_two(Out& out, unsigned value) {
  // Right only for values 0 to 99; every caller passes a field already reduced to that range.
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

std::int64_t floor_divide(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  // Rounds toward negative infinity for a positive divisor: -1 ms divided by kMsPerDay gives day
  // -1 rather than 0, so times before 1970 land on the right day.
  return (value % divisor < 0) ? quotient - 1 : quotient;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The proleptic Gregorian calendar by eras of 400 years counted from a March,
// which puts the leap day last: no time zone database, no timegm.
CivilDate civil_from_days(std::int64_t days) {
  // Moves day 0 to a 1 March of year 0, where eras begin; 146097 is the day count of 400 Gregorian
  // years. Day 0 traces to era 4, day_of_era 135080, year_of_era 369, day_of_year 306,
  // shifted_month 10: year 1970, month 1, day 1.
  days += 719468;
  const std::int64_t era = floor_divide(days, 146097);
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months counted from March (0) to February (11); each five months from March hold 153 days, so
  // this maps a day of the year to its month without a table.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // January and February belong to the next civil year, as this year began in March.
  const std::int64_t year =
      static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // The inverse step: January and February count with the year before, so the leap day falls at
  // the end of the shifted year.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floor_divide(year, 400);
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool leap(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Reads without bounds checks; parse_utc_time's length test keeps every index inside the text.
bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// Into a std::string, or a FixedText in a signal handler: plain arithmetic,
// no library call that could take a lock.
template <typename Out>
void append_utc_time(Out& out, std::int64_t ms_since_epoch) {
  // Floor division keeps ms_of_day within 0 to 86399999, even for negative times.
  const std::int64_t days = floor_divide(ms_since_epoch, kMsPerDay);
  const auto ms_of_day = static_cast<unsigned>(ms_since_epoch - days * kMsPerDay);
  const CivilDate date = civil_from_days(days);

  // Years are written in four digits: any year before 0 is written as 0000, and one past 9999
  // loses its higher digits.
  const auto year = static_cast<unsigned>(date.year < 0 ? 0 : date.year % 10000);
  append_two(out, year / 100);
  append_two(out, year % 100);
  out.push_back('-');
  append_two(out, date.month);
  out.push_back('-');
  append_two(out, date.day);
  out.push_back('T');
  // For example, ms_of_day 66710123 gives 18 h, 31 min, 50 s and 123 ms.
  append_two(out, ms_of_day / 3600000);
  out.push_back(':');
  append_two(out, ms_of_day / 60000 % 60);
  out.push_back(':');
  append_two(out, ms_of_day / 1000 % 60);
  out.push_back('.');
  const unsigned ms = ms_of_day % 1000;
  // Milliseconds take three digits: the hundreds here, then two more.
  out.push_back(static_cast<char>('0' + ms / 100));
  append_two(out, ms % 100);
  out.push_back('Z');
}

template <typename Out>
void append_number(Out& out, std::int64_t value) {
  // 24 characters hold any int64 in decimal, sign included, so to_chars cannot run out of room.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

template <typename Out>
void append_member(Out& out, std::string_view name) {
  out.append("\"");
  out.append(name);
  out.append("\":");
}

}  // namespace

std::optional<std::string_view> stop_signal_name(std::int64_t signal) {
  // The numbers every POSIX system gives them.
  switch (signal) {
    case 1:
      return "SIGHUP";
    case 2:
      return "SIGINT";
    case 15:
      return "SIGTERM";
    default:
      return std::nullopt;
  }
}

void signal_end_head(SignalEndHead& out, std::int64_t utc_ms, int signal, std::int64_t run_ms) {
  out.append("{\"event\":\"");
  out.append(journal_event::kEnd);
  out.append("\",\"time\":\"");
  append_utc_time(out, utc_ms);
  out.append("\",");
  append_member(out, journal_member::kStatus);
  // The status is 128 plus the signal: SIGTERM (15) gives 143, which stays within kSignalStatus
  // for signals up to 127.
  append_number(out, 128 + signal);
  out.push_back(',');
  append_member(out, journal_member::kSignal);
  append_number(out, signal);
  out.push_back(',');
  append_member(out, journal_member::kMs);
  // No closing brace: the middle part and the tail continue this object.
  append_number(out, run_ms);
}

void signal_end_step(std::string& out, std::int32_t set, StepKind kind,
                     std::string_view command_json) {
  // Emptied first so one buffer serves every step; the step object is left open after "ms": for
  // the tail's number.
  out.clear();
  out.push_back(',');
  append_member(out, journal_member::kStep);
  out.push_back('{');
  append_member(out, journal_member::kSet);
  append_number(out, set);
  out.push_back(',');
  append_member(out, journal_member::kKind);
  append_json_string(out, kind_name(kind));
  out.push_back(',');
  append_member(out, journal_member::kCommand);
  out.append(command_json);
  out.push_back(',');
  append_member(out, journal_member::kMs);
}

void signal_end_wait(std::string& out, std::int32_t set) {
  out.clear();
  out.push_back(',');
  append_member(out, journal_member::kWait);
  out.push_back('{');
  append_member(out, journal_member::kSet);
  append_number(out, set);
  out.push_back(',');
  append_member(out, journal_member::kMs);
}

// after_middle false is for a signal between steps, when the head's run time is the record's last
// member.
void signal_end_tail(SignalEndTail& out, bool after_middle, std::int64_t middle_ms) {
  if (after_middle) {
    append_number(out, middle_ms);
    out.push_back('}');
  }
  out.append("}\n");
}

std::string_view kind_name(StepKind kind) {
  switch (kind) {
    case StepKind::kStage:
      return "stage";
    case StepKind::kSolve:
      return "solve";
    case StepKind::kCollect:
      return "collect";
    case StepKind::kAdd:
      return "add";
    case StepKind::kDifferences:
      return "differences";
    case StepKind::kReply:
      return "reply";
  }
  // Reached only for a value outside the enumerators, since the switch covers all six.
  return "step";
}

std::optional<StepKind> step_kind_named(std::string_view name) {
  // A linear search over the six kinds, inverting kind_name; an unknown name gives nullopt.
  for (const StepKind kind : kStepKinds) {
    if (kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // Commands and paths are mostly plain: their runs go in whole.
  std::size_t plain = 0;
  // `plain` marks the start of the run not yet copied; each escaped byte copies that run out and
  // restarts it just past itself.
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte <= 0x7E && byte != '"' && byte != '\\') continue;
    out.append(text.data() + plain, at - plain);
    plain = at + 1;
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
    } else {
      out.append("\\u00");
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

std::string json_string_bytes(std::string_view utf8) {
  std::string bytes;
  bytes.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // Code points 0x80 to 0xFF come as two UTF-8 bytes led by 0xC2 or 0xC3; the lead's low two
    // bits and the follower's low six rebuild the byte, so C3 A9 gives 0xE9. Code points below
    // 0x80 are single bytes and are kept as they are.
    if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      bytes.push_back(static_cast<char>(((lead & 0x03U) << 6) | (next & 0x3FU)));
      ++i;
    } else {
      bytes.push_back(utf8[i]);
    }
  }
  return bytes;
}

void append_json_number(std::string& out, std::int64_t value) {
  append_number(out, value);
}

std::string utc_time_text(std::int64_t ms_since_epoch) {
  std::string text;
  append_utc_time(text, ms_since_epoch);
  return text;
}

void append_utc_timestamp(std::string& out, std::int64_t ms_since_epoch) {
  out.push_back('"');
  append_utc_time(out, ms_since_epoch);
  out.push_back('"');
}

std::optional<std::int64_t> parse_utc_time(std::string_view text) {
  // 2026-12-12T18:31:50.123Z
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
    return std::nullopt;
  }
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned milli = 0;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second) ||
      !digits(text, 20, 3, milli)) {
    return std::nullopt;
  }
  static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before kMonthDays is indexed; February gains a day in leap years, so day
  // 29 of month 2 passes only then.
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  const unsigned month_days = kMonthDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  // Second 60 adds a full 60000 ms, so a leap second reads as the next minute's first second.
  if (day > month_days || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  // Days since 1970 scaled to milliseconds; no time zone is applied, as the text ends in Z.
  return ((days * 24 + hour) * 60 + minute) * 60000 + std::int64_t{second} * 1000 + milli;
}

}  // namespace setctl
