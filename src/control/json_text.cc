/*
 * Writes the pieces of a JSON record into a caller's string: quoted byte strings, decimal integers
 * and UTC timestamps. A timestamp splits its milliseconds into whole days and a time of day, then
 * turns the days into a civil date.
 */
#include "control/json_text.h"

#include <array>
#include <charconv>

namespace setctl {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two digits, zero-padded.
void append_two(std::string& out, unsigned value) {
  // Expects a value below 100; the year is printed as two such halves.
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

std::int64_t floor_divide(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  // Rounds toward minus infinity: floor_divide(-1, 86400000) is -1, not 0, so a time before 1970
  // still gets a time of day counted up from 0.
  return (value % divisor < 0) ? quotient - 1 : quotient;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The proleptic Gregorian date `days` after 1970-01-01, by eras of 400 years
// counted from a March, which puts the leap day last.
CivilDate civil_from_days(std::int64_t days) {
  // The shift makes day zero the first day of a 400-year era of 146097 days, so 1970-01-01 becomes
  // day 135080 of era 4.
  days += 719468;
  const std::int64_t era = floor_divide(days, 146097);
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  // Traced for days 0: day_of_year 306 gives shifted_month 10 and day 1, hence month 1, and the
  // year becomes 369 + 1600 + 1 = 1970.
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year =
      static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out.push_back(c);
    } else {
      out.append("\\u00");
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  out.push_back('"');
}

void append_json_number(std::string& out, std::int64_t value) {
  std::array<char, 24> digits{};
  // 24 characters hold any int64 in decimal with its sign, so to_chars cannot run out of room.
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

void append_utc_timestamp(std::string& out, std::int64_t ms_since_epoch) {
  constexpr std::int64_t kMsPerDay = 86400000;
  const std::int64_t days = floor_divide(ms_since_epoch, kMsPerDay);
  const auto ms_of_day = static_cast<unsigned>(ms_since_epoch - days * kMsPerDay);
  const CivilDate date = civil_from_days(days);

  out.push_back('"');
  // Years outside 0 to 9999 are cut down to four digits; a negative year prints as 0000.
  const auto year = static_cast<unsigned>(date.year < 0 ? 0 : date.year % 10000);
  append_two(out, year / 100);
  append_two(out, year % 100);
  out.push_back('-');
  append_two(out, date.month);
  out.push_back('-');
  append_two(out, date.day);
  out.push_back('T');
  append_two(out, ms_of_day / 3600000);
  out.push_back(':');
  append_two(out, ms_of_day / 60000 % 60);
  out.push_back(':');
  append_two(out, ms_of_day / 1000 % 60);
  out.push_back('.');
  const unsigned ms = ms_of_day % 1000;
  out.push_back(static_cast<char>('0' + ms / 100));
  append_two(out, ms % 100);
  out.append("Z\"");
}

}  // namespace setctl
