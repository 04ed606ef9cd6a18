/*
 * Turns millisecond counts into the report's duration and clock strings, clamping negative counts
 * to zero and truncating rather than rounding.
 */
#include "time_text.h"

#include <cstdio>

namespace setctl::report {

std::string format_duration(std::int64_t ms) {
  if (ms < 0) ms = 0;
  const auto value = static_cast<long long>(ms);
  char text[48];
  if (ms < 60000) {
    // Under a minute, 4005 ms splits into 4 and 5 and prints as "4.005s".
    static_cast<void>(std::snprintf(text, sizeof text, "%lld.%03llds", value / 1000, value % 1000));
  } else if (ms < 3600000) {
    // 245999 ms gives 4 minutes and 245 % 60 = 5 seconds, "4m05s"; the leftover 999 ms are
    // dropped.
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
    // Minutes are not padded: 750000 ms is 750 s, printed "12:30". From an hour on, hours lead, so
    // 3723000 ms prints as "1:02:03".
    static_cast<void>(std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60));
  } else {
    static_cast<void>(std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600,
                                    seconds / 60 % 60, seconds % 60));
  }
  return text;
}

}  // namespace setctl::report
