// One row of the table bench/run.sh prints: a figure, our measurement, what
// it is held against, their ratio, the target and whether it is met.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

struct Row {
  std::string figure;
  std::string ours;
  std::string base;
  double ratio = 0;
  // Met when ratio <= limit (ratio < limit when `below`); no target when limit is 0.
  double limit = 0;
  bool below = false;
  // Figures of a quick run only show that everything works.
  bool quick = false;

  bool met() const { return limit == 0 || ratio < limit || (!below && ratio == limit); }
};

inline std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

inline std::string milliseconds(double seconds) {
  return format(seconds < 0.01 ? "%.3f ms" : "%.1f ms", seconds * 1e3);
}

inline void print_header() {
  std::printf("| figure | ours | peer or floor | ratio | target | met? |\n");
  std::printf("|---|---|---|---|---|---|\n");
}

inline void print_row(const Row& row) {
  const std::string target =
      row.limit == 0 ? "-" : format(row.below ? "< %.2f" : "<= %.2f", row.limit);
  const char* met = row.limit == 0 ? "-" : row.quick ? "(quick)" : row.met() ? "yes" : "NO";
  std::printf("| %s | %s | %s | %.3f | %s | %s |\n", row.figure.c_str(), row.ours.c_str(),
              row.base.c_str(), row.ratio, target.c_str(), met);
  std::fflush(stdout);
}

}  // namespace bench
