// The report's local clock on Windows: the C run-time's zone (TZ, else the
// system's), told by its offset, as Windows names zones in whole sentences.
#include <ctime>

#include "journal/journal_schema.h"
#include "report_os.h"
#include "time_text.h"

namespace setctl::report {

namespace {

// The zone's offset from UTC at `seconds`, or nothing when the run-time
// cannot tell. Asked of the run-time once a minute of time shown at most:
// it reads the zone from the registry at every call, and a page shows many
// times of one run. A zone's offset changes on a whole minute.
std::optional<std::int64_t> zone_offset(__time64_t seconds) {
  static __time64_t cached_minute = -1;
  static std::int64_t cached_offset = 0;
  const __time64_t minute = seconds / 60;
  if (minute == cached_minute) return cached_offset;
  std::tm local{};
  if (_localtime64_s(&local, &seconds) != 0) return std::nullopt;
  // The local fields read back as UTC are the zone's offset ahead of it.
  std::tm as_utc = local;
  cached_offset = static_cast<std::int64_t>(_mkgmtime64(&as_utc) - seconds);
  cached_minute = minute;
  return cached_offset;
}

}  // namespace

std::string local_time_of_day(std::int64_t utc_ms) {
  const auto seconds = static_cast<__time64_t>(utc_ms >= 0 ? utc_ms / 1000 : 0);
  const std::optional<std::int64_t> offset = zone_offset(seconds);
  if (!offset) return utc_time_text(utc_ms).substr(11, 8) + " UTC";
  constexpr std::int64_t kDay = 86400;
  const std::int64_t of_day = ((static_cast<std::int64_t>(seconds) + *offset) % kDay + kDay) % kDay;
  return time_of_day_text(static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                          static_cast<int>(of_day % 60), {}, *offset);
}

}  // namespace setctl::report
