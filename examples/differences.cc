// A sample differences program, installed as KESTU.exe. It takes the per-set
// results FasmaOut1.txt to FasmaOut10.txt found in its own directory and
// writes DIFF.TXT there: each set less the one before it, value by value.
#include "fasma_files.h"

int main(int argc, char** argv) {
  const fasma::Self self = fasma::find_self(argc > 0 ? argv[0] : nullptr);
  try {
    fasma::remove_file(self.directory, "DIFF.TXT");
    if (argc > 1) throw fasma::Failure("usage: " + self.name + " (no arguments)");
    const std::string differences =
        fasma::format_differences(fasma::read_set_results(self.directory));
    fasma::write_file(self.directory, "DIFF.TXT", differences);
    return 0;
  } catch (const std::exception& failure) {
    return fasma::report(self, failure);
  }
}
