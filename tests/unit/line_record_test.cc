/*
 * Checks build_line_record, which turns text and integer items into one line. The line starts with
 * a control blank, then text exactly as given, then each integer right-justified in 11 columns,
 * with one more blank only when an integer directly follows an integer. So {1, 2} gives the blank,
 * ten blanks and 1, then one extra blank, ten blanks and 2.
 */
#include "console/line_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace setctl {
namespace {

using std::string_view_literals::operator""sv;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct LayoutCase {
  const char* what;
  LineItems items;
  std::string record;
};

TEST(LineRecordTest, LaysOutItemsAfterTheControlBlank) {
  // Trace of {"X", kMin}: the control blank, then X, then -2147483648, which is 11 characters and
  // fills the whole field, giving " X-2147483648".
  const LayoutCase cases[] = {
      {"no items", {}, " "},
      {"text as it stands", {"OK"sv}, " OK"},
      {"blanks inside and around text kept", {"  a b  "sv}, "   a b  "},
      {"blank-only text items kept",
       {"END OF CALCUALTING SET "sv, 1, "    "sv},
       " END OF CALCUALTING SET           1    "},
      {"integer right-justified in 11 columns",
       {"START CALCUALTING SET "sv, 1, "   "sv},
       " START CALCUALTING SET           1   "},
      {"zero", {0}, "           0"},
      {"negative", {-5}, "          -5"},
      {"two digits", {10}, "          10"},
      {"largest", {kMax}, "  2147483647"},
      {"smallest fills the field, no blank after text", {"X"sv, kMin}, " X-2147483648"},
      {"integer after integer gets one extra blank", {1, 2}, "           1           2"},
      {"full-width integers never run together", {kMin, kMin}, " -2147483648 -2147483648"},
      {"integer after text after integer gets none", {1, "a"sv, 2}, "           1a          2"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(build_line_record(c.items), c.record);
  }
}

}  // namespace
}  // namespace setctl
