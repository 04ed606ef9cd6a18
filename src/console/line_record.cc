#include "console/line_record.h"

#include <string>

namespace setctl {

namespace {

constexpr std::size_t kIntegerWidth = 11;

void append_integer(std::string& record, std::int32_t value) {
  const std::string digits = std::to_string(value);
  record.append(kIntegerWidth - digits.size(), ' ');
  record.append(digits);
}

}  // namespace

std::string build_line_record(const LineItems& items) {
  std::string record = " ";
  bool after_integer = false;
  for (const LineItem& item : items) {
    if (const auto* text = std::get_if<std::string_view>(&item)) {
      record.append(*text);
      after_integer = false;
    } else {
      // Two integers in a row are kept apart by one extra blank, so even
      // eleven-character values never run together.
      if (after_integer) record.push_back(' ');
      append_integer(record, std::get<std::int32_t>(item));
      after_integer = true;
    }
  }
  return record;
}

}  // namespace setctl
