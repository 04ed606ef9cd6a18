// The fixed names of the installation directory that a run reads, stages,
// starts and collects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace setctl {

inline constexpr std::string_view kInstallationDirectory = "C:\\ZEMB\\";
inline constexpr std::string_view kSolverProgram = "C:\\ZEMB\\MOVRA.EXE";
inline constexpr std::string_view kAddingProgram = "C:\\ZEMB\\plexamund.exe";
inline constexpr std::string_view kDifferencesProgram = "C:\\ZEMB\\KESTU.exe";

// Only sets 1 to 10 have input files of their own and a place for their result.
inline constexpr std::int32_t kLastFiledSet = 10;

// The two inputs a run stages for set `set` (1 to kLastFiledSet).
inline std::string first_set_input(std::int32_t set) {
  return "C:\\ZEMB\\FSM" + std::to_string(set) + ".TXT";
}
inline std::string second_set_input(std::int32_t set) {
  return "C:\\ZEMB\\D" + std::to_string(set) + ".TXT";
}

// What the solver leaves, and where the run keeps it for set `set`.
inline constexpr std::string_view kSolverResult = "C:\\ZEMB\\FasmaOut.txt";
inline std::string kept_result(std::int32_t set) {
  return "C:\\ZEMB\\FasmaOut" + std::to_string(set) + ".txt";
}

}  // namespace setctl
