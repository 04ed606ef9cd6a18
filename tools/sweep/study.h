// A study: many cases, run here N at once or as Slurm job arrays, and
// the overview at the end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "case_state.h"
#include "overview.h"
#include "study_files.h"
#include "sweep_options.h"
#include "sweep_os.h"

namespace setctl::sweep {

// A case named on the command line, and what this invocation does with it.
struct PlannedCase {
  std::string path;
  std::string name;
  std::string problem;      // why it cannot run at all; remembered in the out folder
  bool done = false;        // its latest attempt left a result: not run again
  std::string busy;         // why another study's run of it is left alone
  std::string not_started;  // why this invocation did not start it after all
};

// Looks at every case before anything runs: a case that cannot be run is
// named now, with why, and remembered so that a later report shows it too.
// One folder given twice (a glob and its name) is one case; two folders of
// one name are one row that cannot run. The cases are then recorded as the
// out folder's latest command.
std::vector<PlannedCase> plan_cases(SweepOs& os, const SweepOptions& options);

// Asked again just before a case is handed on, under its lock: whether it
// is still to run. Another invocation may have run it or be running it
// since it was planned; `busy` or `done` then say so.
bool still_to_run(SweepOs& os, const SweepOptions& options, PlannedCase& planned);

// Writes `record` (the case handed on to a job array) under the case's
// lock, once it is known that the case is still to run; `before` is what
// its record held, `handed` whether it was written. Another study's run
// of it, or a result it left meanwhile, set `busy` or `done` instead.
// Empty, or why the record could not be written.
std::string hand_on(SweepOs& os, const SweepOptions& options, PlannedCase& planned,
                    const CaseRecord& record, std::optional<std::string>& before, bool& handed);
// Puts back what a case's record held before `hand_on`, under its lock,
// unless someone has replaced the record since.
void take_back(SweepOs& os, const std::string& out_dir, const std::string& name,
               const std::string& array, const std::optional<std::string>& before);

// Records `names` as the out folder's latest command, which `report`
// shows; a list that cannot be written is said, and the command goes on.
void remember_command(SweepOs& os, const SweepOptions& options,
                      const std::vector<std::string>& names);

// Why no case of the study can run, or empty; makes the out folder.
std::string study_problem(SweepOs& os, const SweepOptions& options);

// The overview's rows for the planned cases, in showing order, as the out
// folder and Slurm's answer show them now.
std::vector<CaseRow> study_rows(SweepOs& os, const std::string& out_dir,
                                const std::vector<PlannedCase>& cases,
                                const QueueView* queue = nullptr);

// Names the cases not run now: run before, or run by another study.
void tell_skipped(SweepOs& os, const std::vector<PlannedCase>& cases);

// Writes the overview and the study page OUT/index.html; the exit status.
int show_study(SweepOs& os, const std::string& out_dir, const std::vector<CaseRow>& rows);

int run_local(SweepOs& os, const SweepOptions& options);
int run_slurm(SweepOs& os, const SweepOptions& options);

// Drops cases recorded by mistake (a mistyped path, a case that left the
// study): their records, their leftovers and their place in the latest
// command's list; their gathered folders only with --with-results. A case
// that runs, or waits in a job array, is left alone and named.
int run_forget(SweepOs& os, const SweepOptions& options);

// The words that run one case as a child: this program's `case` command.
std::vector<std::string> case_command(SweepOs& os, const SweepOptions& options,
                                      const std::string& case_path);

// Remembers an attempt's end that the case's own process could not record
// (it was killed), unless another study holds the case now.
void remember_end(SweepOs& os, const std::string& out_dir, const std::string& name,
                  CaseRecord::Kind kind, const std::string& why);

}  // namespace setctl::sweep
