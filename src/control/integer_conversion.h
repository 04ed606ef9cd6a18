// Turns the characters of one free-format value into a 32-bit integer as they
// arrive, so a value of any length costs the same few words of state.
#pragma once

#include <cstdint>
#include <optional>

namespace setctl {

struct Conversion {
  std::int32_t value = 0;
  std::optional<int> error;
};

// Accepts an optional sign, then decimal digits or `base#digits`. A NUL, or a
// Ctrl-Z before any '#', ends the number and the rest of the value is ignored.
class IntegerConverter {
 public:
  // Returns the error number as soon as a character makes the value invalid.
  // The converter is not used again after an error.
  std::optional<int> add(unsigned char c);

  // The value, or the error that is only known once every character is in.
  Conversion finish() const;

 private:
  std::optional<int> add_radix_digit(unsigned char c);

  bool started_ = false;  // a sign is only taken as the first character
  bool negative_ = false;
  bool stopped_ = false;
  bool radix_ = false;
  bool leading_zero_ = false;
  bool any_digit_ = false;
  // Saturates well above the 32-bit range; until '#' it may turn out to be a base.
  std::uint64_t decimal_ = 0;
  std::uint64_t base_ = 0;
  std::uint64_t radix_value_ = 0;
};

}  // namespace setctl
