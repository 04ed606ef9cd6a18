// The pieces of a JSON Lines record, written without a library: the program
// itself depends on nothing beyond the standard library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace setctl {

// Appends `text` as a JSON string, quotes included. Bytes 0x20 to 0x7E stay as
// they are ('"' and '\' escaped); every other byte becomes \u00XX (upper-case
// hex), the byte taken as that code point. The program's byte strings are in
// no known encoding, so each byte is kept rather than read as UTF-8.
void append_json_string(std::string& out, std::string_view text);

// Appends `value` in decimal.
void append_json_number(std::string& out, std::int64_t value);

// Appends the UTC time `ms_since_epoch` as "YYYY-MM-DDTHH:MM:SS.mmmZ", quotes
// included.
void append_utc_timestamp(std::string& out, std::int64_t ms_since_epoch);

}  // namespace setctl
