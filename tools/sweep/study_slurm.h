// A study as Slurm job arrays, in its steps: the cases still to run are
// submitted as one array (study_slurm_submit.cc), then the arrays are
// waited for (study_slurm_wait.cc); study_slurm.cc puts them together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "case_state.h"
#include "study.h"
#include "sweep_options.h"
#include "sweep_os.h"

namespace setctl::sweep {

// How long the study goes on while Slurm's controller does not answer; a
// busy controller times out now and then, a study should not end for it.
inline constexpr std::int64_t kControllerDownMs = std::int64_t{10} * 60 * 1000;

// Submits the cases at `submitted` (indexes into `cases`) as one job
// array: its folder in the out folder, the tasks' lists and script, each
// case's record, then sbatch. Its job; or nullopt once the reason is said,
// and where Slurm did not take the array, each case's record put back, its
// problem set and the overview shown.
std::optional<std::string> submit_cases(SweepOs& os, const SweepOptions& options,
                                        std::vector<PlannedCase>& cases,
                                        const std::vector<std::size_t>& submitted,
                                        const std::string& asking);

// How the wait for the job arrays ended.
struct ArraysWait {
  QueueView queue;       // Slurm's last answer
  bool gave_up = false;  // squeue did not answer for kControllerDownMs
};

// Waits until no task of `jobs` is queued or running, a stop signal comes,
// or squeue has not answered for too long; on a terminal, a line shows how
// many of the `total` cases are done.
ArraysWait wait_for_arrays(SweepOs& os, const std::vector<std::string>& jobs, std::size_t total,
                           const std::string& asking);

}  // namespace setctl::sweep
