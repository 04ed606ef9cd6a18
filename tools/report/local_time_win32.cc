// The report's local clock on Windows: the C run-time's zone (TZ, else the
// system's), told by its offset, as Windows names zones in whole sentences.
#include <ctime>

#include "journal/journal_schema.h"
#include "report_os.h"
#include "time_text.h"

namespace setctl::report {

std::string local_time_of_day(std::int64_t utc_ms) {
  const auto seconds = static_cast<__time64_t>(utc_ms >= 0 ? utc_ms / 1000 : 0);
  std::tm local{};
  if (_localtime64_s(&local, &seconds) != 0) return utc_time_text(utc_ms).substr(11, 8) + " UTC";
  // The local fields read back as UTC are the zone's offset ahead of it.
  std::tm as_utc = local;
  const __time64_t shifted = _mkgmtime64(&as_utc);
  return time_of_day_text(local.tm_hour, local.tm_min, local.tm_sec, {},
                          static_cast<std::int64_t>(shifted - seconds));
}

}  // namespace setctl::report
