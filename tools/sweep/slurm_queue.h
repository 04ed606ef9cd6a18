// Slurm's commands as setctl-sweep runs them: found on PATH, run to their
// end, their words kept on one line for an overview.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "case_state.h"
#include "sweep_os.h"

namespace setctl::sweep {

// Runs a Slurm command, its output and errors in files of `folder`: the
// output, or nullopt with `problem` set.
std::optional<std::string> slurm_command(SweepOs& os, const std::vector<std::string>& argv,
                                         const std::string& folder, std::string& problem);

// squeue's answer a line at a time, each split at its first blank: the
// job or task and the rest of the line. Lines without a blank are left out.
std::vector<std::pair<std::string, std::string>> squeue_lines(const std::string& answer);

// One question to Slurm for every task of the given jobs.
QueueView ask_queue(SweepOs& os, const std::vector<std::string>& jobs, const std::string& folder);

// Slurm's answer about the job arrays the cases' records name, asked from
// a folder of this command's own beside the private drives; not answered
// when no record names one.
QueueView queue_of(SweepOs& os, const std::string& out_dir, const std::vector<std::string>& names);

// Whether any task of the jobs is still queued or running.
bool any_left(const QueueView& queue, const std::vector<std::string>& jobs);

// The tasks of the queue view that belong to the jobs, by state.
std::size_t tasks_left(const QueueView& queue, const std::vector<std::string>& jobs);

}  // namespace setctl::sweep
