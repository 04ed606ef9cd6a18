// The journal's time stamps and the durations the report shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace setctl::report {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" as milliseconds since 1970-01-01T00:00:00Z;
// nullopt for anything else.
std::optional<std::int64_t> parse_utc_time(std::string_view text);

// The same form back, for the header of a report.
std::string format_utc_time(std::int64_t ms);

// A duration for tables: "0.012s" under a minute, "4m05s" under an hour,
// "2h03m09s" beyond. Negative durations show as 0.
std::string format_duration(std::int64_t ms);

// A duration for the progress line, in whole seconds: "0:07", "12:30", "1:02:03".
std::string format_clock(std::int64_t ms);

}  // namespace setctl::report
