#pragma once

#include <cstdint>

namespace setctl {

// The two values of the control file. Nothing checks their range: the set run
// sequence decides what zero, negative or large counts mean.
struct RunSettings {
  std::int32_t set_count = 0;
  std::int32_t interactive = 0;

  // Only exactly 1 turns operator mode on; 0, 2, -1 and the rest are silent.
  bool operator_mode() const { return interactive == 1; }
};

}  // namespace setctl
