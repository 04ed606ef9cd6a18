// The durations the report shows; the journal's own time stamps are read
// and written by its schema (journal/journal_schema.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace setctl::report {

// A duration for tables: "0.012s" under a minute, "4m05s" under an hour,
// "2h03m09s" beyond. Negative durations show as 0.
std::string format_duration(std::int64_t ms);

// A duration for the progress line, in whole seconds: "0:07", "12:30", "1:02:03".
std::string format_clock(std::int64_t ms);

// A clock's zone as a reader takes it: its name when that is letters only
// ("CET", "UTC"), else its offset from UTC ("+01:00", "-03:30"), which is
// what a name like "+01" or none at all stands for.
std::string zone_text(std::string_view name, std::int64_t offset_seconds);

// "14:03:07 CET" from the clock's hours, minutes and seconds and its zone.
std::string time_of_day_text(int hours, int minutes, int seconds, std::string_view name,
                             std::int64_t offset_seconds);

}  // namespace setctl::report
