#include "time_text.h"

#include <cstdio>

namespace setctl::report {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), after
// Howard Hinnant's days_from_civil: no time zone database, no timegm.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year =
      static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

bool leap(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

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
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  const unsigned month_days = kMonthDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  // A leap second (:60) is taken as it comes.
  if (day > month_days || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  return ((days * 24 + hour) * 60 + minute) * 60000 + std::int64_t{second} * 1000 + milli;
}

std::string format_utc_time(std::int64_t ms) {
  std::int64_t days = ms / 86400000;
  std::int64_t rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  const Civil date = civil_from_days(days);
  char text[48];
  static_cast<void>(std::snprintf(
      text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
      static_cast<long long>(date.year), date.month, date.day,
      static_cast<long long>(rest / 3600000), static_cast<long long>(rest / 60000 % 60),
      static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000)));
  return text;
}

std::string format_duration(std::int64_t ms) {
  if (ms < 0) ms = 0;
  const auto value = static_cast<long long>(ms);
  char text[48];
  if (ms < 60000) {
    static_cast<void>(std::snprintf(text, sizeof text, "%lld.%03llds", value / 1000, value % 1000));
  } else if (ms < 3600000) {
    static_cast<void>(
        std::snprintf(text, sizeof text, "%lldm%02llds", value / 60000, value / 1000 % 60));
  } else {
    static_cast<void>(std::snprintf(text, sizeof text, "%lldh%02lldm%02llds", value / 3600000,
                                    value / 60000 % 60, value / 1000 % 60));
  }
  return text;
}

std::string format_clock(std::int64_t ms) {
  if (ms < 0) ms = 0;
  const auto seconds = static_cast<long long>(ms / 1000);
  char text[48];
  if (seconds < 3600) {
    static_cast<void>(std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60));
  } else {
    static_cast<void>(std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600,
                                    seconds / 60 % 60, seconds % 60));
  }
  return text;
}

}  // namespace setctl::report
