// A sample solver, installed as MOVRA.EXE. It reads the staged FSM.TXT (a list
// of numbers) and disc-line.dat (one factor) from its own directory and writes
// FasmaOut.txt there: each number times the factor, and their total.
// "-s" marks a set after the first; the result notes it.
#include <string>

#include "fasma_files.h"

int main(int argc, char** argv) {
  const fasma::Self self = fasma::find_self(argc > 0 ? argv[0] : nullptr);
  try {
    // Whatever happens below, no result of an earlier set is left to be
    // taken for this one.
    fasma::remove_file(self.directory, "FasmaOut.txt");
    const bool continued = argc == 2 && std::string(argv[1]) == "-s";
    if (argc > 1 && !continued) throw fasma::Failure("usage: " + self.name + " [-s]");
    const fasma::SetResult result =
        fasma::solve(fasma::read_required(self.directory, "FSM.TXT"),
                     fasma::read_required(self.directory, "disc-line.dat"), continued);
    fasma::write_file(self.directory, "FasmaOut.txt", fasma::format_set_result(result));
    return 0;
  } catch (const std::exception& failure) {
    return fasma::report(self, failure);
  }
}
