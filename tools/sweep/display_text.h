// Case names as people read them: a name in UTF-8 shows as its characters,
// on a terminal and in a page, and lines up by the columns it takes; a
// byte that is not part of UTF-8 text, or a control character, shows as
// \xNN as everywhere else in the reports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace setctl::sweep {

// The name for a terminal.
std::string terminal_name(std::string_view bytes);
// The name for HTML content and attribute values.
std::string html_name(std::string_view bytes);
// How many terminal columns the text takes: wide (East Asian) characters
// two, combining marks none.
std::size_t display_width(std::string_view utf8);

}  // namespace setctl::sweep
