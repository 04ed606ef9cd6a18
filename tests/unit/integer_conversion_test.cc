/*
 * Checks that IntegerConverter turns bytes into a signed 32-bit value or gives the expected error
 * number. Bytes go in one at a time through add, and finish closes the number. Each case pairs a
 * text with either a value or an error, and the value is compared only when no error is expected.
 */
#include "control/integer_conversion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace setctl {
namespace {

using namespace std::string_literals;

// The first byte that add rejects ends the feed with value 0, so a case's error can come from the
// byte loop as well as from finish. The cast to unsigned char makes bytes above 0x7F, such as
// "\x80", reach add as positive values.
Conversion convert(const std::string& text) {
  IntegerConverter converter;
  for (char c : text) {
    if (const auto error = converter.add(static_cast<unsigned char>(c))) return {0, error};
  }
  return converter.finish();
}

// value is meaningful only when error is empty.
struct Case {
  std::string text;
  std::int32_t value;
  std::optional<int> error;
};

TEST(IntegerConverter, ConvertsOrFails) {
  constexpr std::int32_t kMin = INT32_MIN;
  // Texts with an embedded NUL use the s suffix so the string keeps its full length past the NUL.
  // With a base, the digits wrap into 32-bit two's complement: thirty-two 1 bits give -1, and
  // "-16#FFFFFFFF" is -(-1) = 1. A 33rd significant bit, as in "2#1" followed by 32 zeros, gives
  // 6100 instead.
  const Case cases[] = {
      {"", 0, {}},
      {"+", 0, {}},
      {"-0", 0, {}},
      {"--1", 0, 6101},
      {"5-", 0, 6101},
      {" 5", 0, 6101},
      {"\x80", 0, 6101},
      {"-2147483648", kMin, {}},
      {"+2147483648", 0, 6100},
      {"-2147483649", 0, 6100},
      {"2147483648x", 0, 6101},
      {"-2147483648\0"
       "9"s,
       kMin,
       {}},
      // Radix bounds and wraparound
      {"2#" + std::string(32, '1'), -1, {}},
      {"2#1" + std::string(32, '0'), 0, 6100},
      {"16#80000000", kMin, {}},
      {"-16#80000000", kMin, {}},
      {"-16#FFFFFFFF", 1, {}},
      {"-#1", -1, {}},
      {"16#ff", 255, {}},
      {"36#zZ", 36 * 35 + 35, {}},
      {"0#F", 15, {}},
      {"00002#11", 3, {}},
      {"16#", 0, {}},
      {"#", 0, {}},
      {"10#2147483647", 2147483647, {}},
      {"-10#2147483647", -2147483647, {}},
      {"10#2147483648", 0, 6100},
      {"16#1000000000x", 0, 6100},
      {"37#1", 0, 6303},
      {"1#", 0, 6303},
      {"2147483648#1", 0, 6303},
      {std::string(30, '9') + "#1", 0, 6303},
      // 2^64 + 5 and 2^64 + 2: a wrapping accumulator would take these for 5 and base 2
      {"18446744073709551621", 0, 6100},
      {"18446744073709551618#1", 0, 6303},
      {"2#2", 0, 6101},
      {"16#G", 0, 6101},
      {"16#-1", 0, 6101},
      {"10#1.5", 0, 6101},
      {"16#1#", 0, 6302},
      // NUL ends the number anywhere, Ctrl-Z only before '#'
      {"5\0x"s, 5, {}},
      {"\0"
       "7"s,
       0,
       {}},
      {"16#F\0#Z"s, 15, {}},
      {"\x1A"
       "5",
       0,
       {}},
      {"1\x1A#5", 1, {}},
      {"-3\x1A.", -3, {}},
      {"16#F\x1A", 0, 6101},
  };
  for (const Case& c : cases) {
    const Conversion result = convert(c.text);
    EXPECT_EQ(result.error, c.error) << c.text;
    // convert reports 0 for every failure, so the value is checked only for cases that succeed.
    if (!c.error) {
      EXPECT_EQ(result.value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace setctl
