// One case from its folder to its gathered results: a private drive laid out
// from the template and the case, the check, the run, and the files it made
// moved into the out folder whole or not at all. While it works on a case it
// holds the case's lock, so one case has one writer, whatever the studies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sweep_os.h"

namespace setctl::sweep {

struct CaseSetup {
  std::string template_dir;
  std::string out_dir;
  std::string case_dir;
  bool force = false;
  // Where setctl, setctl-check and their interpreter are installed.
  std::string programs_dir;
  bool rerun_failed = false;    // a result that failed or timed out is run again
  std::int64_t timeout_ms = 0;  // a run that takes longer is ended; 0: no limit
  unsigned retries = 0;         // further attempts at a run that failed or timed out
  // In C:\ZEMB\ itself, put back as it was after each attempt, rather than
  // in a private drive laid out from the template (then empty).
  bool in_place = false;
};

enum class CaseOutcome {
  kRan,             // gathered, with the run's status
  kStoppedByCheck,  // gathered, the check's findings only
  kSkipped,         // gathered before; nothing done
  kFailed,          // nothing gathered: see `message`
  kInterrupted,     // stopped by a signal; nothing gathered
  kBusy,            // another study runs it now: see `message`
};

struct CaseEnd {
  CaseOutcome outcome = CaseOutcome::kFailed;
  // For kFailed and kBusy: the line to show, naming the case; for
  // kInterrupted, what ended it when that was not a signal to this process.
  std::string message;
  int signal = 0;  // for kInterrupted
};

CaseEnd run_case(SweepOs& os, const CaseSetup& setup);

// Why the study may not run at all: a template without the solver, an out
// folder that cannot be made, or one that shares folders with its inputs.
// Makes the out folder. An empty `template_dir` stands for C:\ZEMB\ itself,
// for a study in place.
std::string study_problem(SweepOs& os, const std::string& template_dir, const std::string& out_dir,
                          const std::vector<std::string>& case_dirs);

// What a kill while the case's result was being put in place left, put
// right: a result whose record says it was taking the case's name takes it
// (or keeps it, its record then goes), else the earlier result comes back
// and the attempt is recorded interrupted. Called by the holder of the
// case's lock, before anything else is recorded of the case or its
// leftovers go. Empty, or why it could not be put right (the record then
// stays, and so do the folders it names).
std::string settle_case(SweepOs& os, const std::string& out_dir, const std::string& name);

// Removes the folders an attempt killed half way left in the study folder
// (half gathered, or an earlier result moved aside) and a record a kill
// caught before it took its name. Only the holder of the case's lock calls
// this, once `settle_case` has put right what matters, so nobody else is
// filling them.
void remove_leftovers(SweepOs& os, const std::string& out_dir, const std::string& name);

// Whether the result gathered in `folder` is one that --rerun-failed and
// --retries run again: a run that failed or timed out, not one the check
// stopped.
bool result_failed(SweepOs& os, const std::string& folder);

// The folder for private drives: TMPDIR made absolute, else /tmp.
std::string scratch_parent(SweepOs& os);
// How the private drives of the case process `pid` on `host` begin, so
// that the study removes what a case killed outright left.
std::string scratch_prefix(const std::string& host, int pid);

}  // namespace setctl::sweep
