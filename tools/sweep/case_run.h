// One case from its folder to its gathered results: a private drive laid out
// from the template and the case, the check, the run, and the files it made
// moved into the out folder whole or not at all.
#pragma once

#include <string>

#include "sweep_os.h"

namespace setctl::sweep {

struct CaseSetup {
  std::string template_dir;
  std::string out_dir;
  std::string case_dir;
  bool force = false;
  // Where setctl, setctl-check and their interpreter are installed.
  std::string programs_dir;
};

enum class CaseOutcome {
  kRan,             // gathered, with the run's status
  kStoppedByCheck,  // gathered, the check's findings only
  kSkipped,         // gathered before; nothing done
  kFailed,          // nothing gathered: see `message`
  kInterrupted,     // stopped by a signal; nothing gathered
};

struct CaseEnd {
  CaseOutcome outcome = CaseOutcome::kFailed;
  std::string message;  // for kFailed: the line to show, naming the case
  int signal = 0;       // for kInterrupted
};

CaseEnd run_case(SweepOs& os, const CaseSetup& setup);

// Folders of an earlier gathering that was killed half way, for this case.
void remove_leftovers(SweepOs& os, const std::string& out_dir, const std::string& name);

}  // namespace setctl::sweep
