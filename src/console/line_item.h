#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace setctl {

// One item of a free-format line: text written as it stands, or an integer
// written in an 11-column field.
using LineItem = std::variant<std::string_view, std::int32_t>;
using LineItems = std::vector<LineItem>;

}  // namespace setctl
