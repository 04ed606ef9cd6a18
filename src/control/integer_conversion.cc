/*
 * Builds one 32-bit integer a character at a time: add() takes each character of a value in order
 * and reports an error as soon as one is certain, then finish() turns the gathered state into the
 * value or the out-of-range error. Digits before a '#' gather in a saturating decimal that becomes
 * the base once the '#' arrives, and every later character goes down the radix path.
 */
#include "control/integer_conversion.h"

#include <algorithm>
#include <limits>

#include "console/run_time_error.h"

namespace setctl {
namespace {

constexpr unsigned char kNul = 0x00;
constexpr unsigned char kCtrlZ = 0x1A;
// At 2^40 a saturated total is still far above both 32-bit limits, so it reads as out of range,
// and ten times it plus a digit still fits in 64 bits.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
constexpr std::uint64_t kDecimalLimit = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kBitsLimit = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMinMagnitude = kDecimalLimit + 1;

// The digit's value in bases up to 36, or 36 for a character that is no digit.
std::uint64_t digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 36;
}

}  // namespace

std::optional<int> IntegerConverter::add(unsigned char c) {
  // Once a NUL or Ctrl-Z has ended the number, every later character is ignored.
  if (stopped_) return std::nullopt;
  const bool first = !started_;
  started_ = true;
  if (radix_) return add_radix_digit(c);

  if (c == kNul || c == kCtrlZ) {
    stopped_ = true;
    return std::nullopt;
  }
  if (first && (c == '+' || c == '-')) {
    negative_ = c == '-';
    return std::nullopt;
  }
  if (c >= '0' && c <= '9') {
    // Only the first digit decides, so "-02147483648" keeps leading_zero_ set and ends out of
    // range.
    if (!any_digit_) leading_zero_ = c == '0';
    any_digit_ = true;
    decimal_ = std::min(decimal_ * 10 + (c - '0'), kSaturated);
    return std::nullopt;
  }
  if (c == '#') {
    if (decimal_ == 1 || decimal_ > 36) return error_number::kBadRadix;
    // An empty base means 16, so "#FF" gives 255, as does "16#FF", while "1#" and "37#" fail.
    base_ = decimal_ == 0 ? 16 : decimal_;
    radix_ = true;
    return std::nullopt;
  }
  return error_number::kBadCharacter;
}

std::optional<int> IntegerConverter::add_radix_digit(unsigned char c) {
  if (c == kNul) {
    stopped_ = true;
    return std::nullopt;
  }
  if (c == '#') return error_number::kSecondRadixMark;
  const std::uint64_t digit = digit_value(c);
  if (digit >= base_) return error_number::kBadCharacter;
  radix_value_ = radix_value_ * base_ + digit;
  // Base ten keeps the signed limit; other bases may fill all 32 bits.
  const std::uint64_t limit = base_ == 10 ? kDecimalLimit : kBitsLimit;
  if (radix_value_ > limit) return error_number::kOutOfRange;
  return std::nullopt;
}

Conversion IntegerConverter::finish() const {
  if (radix_) {
    auto bits = static_cast<std::uint32_t>(radix_value_);
    // Negation wraps in 32 bits, so "-16#1" gives 0xFFFFFFFF, which the cast reads as -1.
    if (negative_) bits = 0U - bits;
    return {static_cast<std::int32_t>(bits), std::nullopt};
  }
  if (decimal_ <= kDecimalLimit) {
    const auto magnitude = static_cast<std::int32_t>(decimal_);
    return {negative_ ? -magnitude : magnitude, std::nullopt};
  }
  // Only the exact text "-2147483648" reaches the one value beyond the limit.
  if (negative_ && !leading_zero_ && decimal_ == kMinMagnitude) {
    return {std::numeric_limits<std::int32_t>::min(), std::nullopt};
  }
  return {0, error_number::kOutOfRange};
}

}  // namespace setctl
