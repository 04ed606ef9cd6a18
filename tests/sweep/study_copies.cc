// Makes a large study's out folder quickly, for the checks and benchmarks
// of the study's report: COUNT copies of one gathered case, named
// c00001..., their files hard links to the case's own; every FAILED_EVERY-th
// copy has a status of its own that says its run failed.
//
//   study_copies OUT CASE COUNT [FAILED_EVERY]
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::cerr << "usage: study_copies OUT CASE COUNT [FAILED_EVERY]\n";
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path source = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  const long failed_every = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 0;
  try {
    fs::create_directories(out);
    for (long copy = 1; copy <= count; ++copy) {
      std::string name = std::to_string(copy);
      name.insert(0, 5 - std::min<std::size_t>(5, name.size()), '0');
      const fs::path target = out / ("c" + name);
      fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::create_hard_links);
      if (failed_every > 0 && copy % failed_every == 0) {
        fs::remove(target / "status");
        std::ofstream(target / "status") << "1\n";
      }
    }
  } catch (const fs::filesystem_error& error) {
    std::cerr << "study_copies: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
