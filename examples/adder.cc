// A sample adding program, installed as plexamund.exe. It adds the per-set
// results FasmaOut1.txt to FasmaOut10.txt found in its own directory, value by
// value, and writes SUM.TXT there.
#include "fasma_files.h"

int main(int argc, char** argv) {
  const fasma::Self self = fasma::find_self(argc > 0 ? argv[0] : nullptr);
  try {
    fasma::remove_file(self.directory, "SUM.TXT");
    if (argc > 1) throw fasma::Failure("usage: " + self.name + " (no arguments)");
    const std::string sum = fasma::format_sum(fasma::read_set_results(self.directory));
    fasma::write_file(self.directory, "SUM.TXT", sum);
    return 0;
  } catch (const std::exception& failure) {
    return fasma::report(self, failure);
  }
}
