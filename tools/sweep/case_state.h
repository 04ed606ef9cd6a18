// What a case is now, in one place for every command: whether someone runs
// it (its lock), what became of its latest attempt (its record, and Slurm's
// queue for one submitted), and its gathered result. A case is shown with a
// result only when that result is its latest attempt's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "overview.h"
#include "sweep_os.h"

namespace setctl::sweep {

// Slurm's answer about the study's job arrays: one line per task.
struct QueueView {
  bool answered = false;
  std::string problem;                       // why Slurm did not answer
  std::map<std::string, std::string> tasks;  // "JOB_TASK" -> "PENDING", "RUNNING", ...
};

// The job of an array folder (".slurm-XXXXXX"), once sbatch answered.
std::optional<std::string> array_job(SweepOs& os, const std::string& out_dir,
                                     const std::string& array);

// The case as it is now. `queue`: Slurm's answer, when it was asked.
CaseRow case_row(SweepOs& os, const std::string& out_dir, const std::string& name,
                 const QueueView* queue);

// "; earlier result from DATE kept in OUT/NAME" when the case has a
// gathered folder, else empty: said of every case shown without it.
std::string earlier_result(SweepOs& os, const std::string& out_dir, const std::string& name);

// Every case the out folder knows of: gathered, recorded or being run.
std::vector<std::string> known_cases(SweepOs& os, const std::string& out_dir);

// The cases `report` shows: those of the out folder's latest command, or
// every case it knows when asked for all or when no command left a list
// (a study older than the list). `hidden` counts the known cases of earlier
// commands left out, so that the report says so.
struct ReportCases {
  std::vector<std::string> names;
  std::size_t hidden = 0;
};
ReportCases report_cases(SweepOs& os, const std::string& out_dir, bool all);

// The jobs of the arrays the cases' records name, each once.
std::vector<std::string> submitted_jobs(SweepOs& os, const std::string& out_dir,
                                        const std::vector<std::string>& names);

// Who runs the case now, or nullopt.
std::optional<std::string> running_where(SweepOs& os, const std::string& out_dir,
                                         const std::string& name);

}  // namespace setctl::sweep
