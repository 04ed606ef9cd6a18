// The report's local clock on POSIX: the C library's zone rules, TZ first.
#include <ctime>

#include "journal/journal_schema.h"
#include "report_os.h"
#include "time_text.h"

namespace setctl::report {

std::string local_time_of_day(std::int64_t utc_ms) {
  // localtime_r need not read TZ itself.
  ::tzset();
  const auto seconds = static_cast<std::time_t>(utc_ms >= 0 ? utc_ms / 1000 : 0);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) {
    return utc_time_text(utc_ms).substr(11, 8) + " UTC";
  }
  return time_of_day_text(local.tm_hour, local.tm_min, local.tm_sec,
                          local.tm_zone != nullptr ? local.tm_zone : "", local.tm_gmtoff);
}

}  // namespace setctl::report
