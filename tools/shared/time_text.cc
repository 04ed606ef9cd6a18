/*
 * Formats millisecond durations and clock readings as short text, each by snprintf into a fixed
 * stack buffer; negative inputs clamp to zero, and time_of_day_text appends zone_text's result to
 * the digits it formats.
 */
#include "time_text.h"

#include <algorithm>
#include <cstdio>

namespace setctl::report {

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
    // Hours have no upper bound: 7389000 gives 2, then 123 % 60 = 3 and 7389 % 60 = 9, so
    // "2h03m09s".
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

std::string zone_text(std::string_view name, std::int64_t offset_seconds) {
  // Only a name of 1 to 16 ASCII letters passes; an empty name, or one with digits or a sign,
  // falls through to the offset.
  const bool letters =
      !name.empty() && name.size() <= 16 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      });
  if (letters) return std::string(name);
  const char sign = offset_seconds < 0 ? '-' : '+';
  const auto minutes =
      static_cast<long long>((offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60);
  char text[32];
  static_cast<void>(
      std::snprintf(text, sizeof text, "%c%02lld:%02lld", sign, minutes / 60 % 100, minutes % 60));
  return text;
}

std::string time_of_day_text(int hours, int minutes, int seconds, std::string_view name,
                             std::int64_t offset_seconds) {
  char text[16];
  static_cast<void>(std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours % 100, minutes % 100,
                                  seconds % 100));
  return std::string(text) + " " + zone_text(name, offset_seconds);
}

}  // namespace setctl::report
