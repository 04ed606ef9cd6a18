// A study: many cases, run here N at once or as one Slurm job array, and
// the overview at the end.
#pragma once

#include <string>
#include <vector>

#include "overview.h"
#include "sweep_options.h"
#include "sweep_os.h"

namespace setctl::sweep {

// A case named on the command line, and whether it can be run at all.
struct PlannedCase {
  std::string path;
  std::string name;
  std::string problem;     // why it is not run; empty when it is
  bool done = false;       // gathered before and not to be run again
  std::string unfinished;  // why a case that was started has no result
};

// Looks at every case before anything runs: a case that cannot be run is
// named now, with why, and the others go on.
std::vector<PlannedCase> plan_cases(SweepOs& os, const SweepOptions& options);

// Why no case of the study can run (a template without the solver, an out
// folder that cannot be made), or empty.
std::string study_problem(SweepOs& os, const SweepOptions& options);

// The overview's rows for the planned cases, in showing order.
std::vector<CaseRow> study_rows(SweepOs& os, const std::string& out_dir,
                                const std::vector<PlannedCase>& cases);

// Says how many cases ran before and are not run again, if any.
void tell_skipped(SweepOs& os, const std::vector<PlannedCase>& cases);

int run_local(SweepOs& os, const SweepOptions& options);
int run_slurm(SweepOs& os, const SweepOptions& options);

// The words that run one case as a child: this program's `case` command.
std::vector<std::string> case_command(SweepOs& os, const SweepOptions& options,
                                      const std::string& case_path);

}  // namespace setctl::sweep
