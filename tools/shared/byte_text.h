// Journal strings are bytes from the system's code page, and a command typed
// at a pause may hold anything: shown on a terminal or in a page, each byte
// outside printable ASCII is written so that it cannot act on what shows it.
#pragma once

#include <string>
#include <string_view>

namespace setctl::report {

// Printable ASCII as it is, every other byte as \xNN.
std::string terminal_text(std::string_view bytes);

// Text for HTML content and attribute values: <, >, &, " as references,
// printable ASCII as it is, every other byte as \xNN, as in the text.
std::string html_text(std::string_view bytes);

}  // namespace setctl::report
