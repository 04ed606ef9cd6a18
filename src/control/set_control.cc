#include "control/set_control.h"

#include "console/console.h"
#include "console/operator_pause.h"
#include "console/reply_reader.h"
#include "console/run_time_error.h"
#include "control/installation.h"
#include "control/run_journal.h"
#include "control/set_run_sequence.h"

namespace setctl {

namespace {

// The exit sequence every orderly end runs. The files the run opens are all
// closed (and kept) by the statements that opened them, on success and on
// failure alike, so only the console's owed line end is left to write.
int exit_program(Console& console, int status) {
  console.exit_step();
  return status;
}

}  // namespace

int run_set_control(Os& os) {
  RunJournal journal(os);
  if (const auto path = os.environment(kJournalVariable); path && !path->empty()) {
    // Asked for and not to be had: better no run than one that leaves no
    // record of itself.
    if (const auto line = journal.open(*path)) {
      os.write(os.standard(StdStream::kError), line->data(), line->size());
      return kJournalUnusable;
    }
  }
  // Seen by setctl-check and any other run, whatever journal each has; a
  // run already going on there is only recorded, as nothing this program
  // writes may change.
  if (const auto other = os.hold_folder(std::string(kInstallationDirectory))) {
    journal.installation_shared(other->pid);
  }
  // Whatever ends the run, the records held are written first; a child is
  // never left running on its own.
  os.before_termination(&RunJournal::write_held, &journal);
  Console console(os);
  ReplyReader replies(os);
  const Failure failure = run_set_sequence(os, console, replies, journal);
  if (failure) {
    // The owed line end is not written before the report: standard output is
    // left alone until the exit sequence.
    report_run_time_error(os, *failure);
  } else {
    write_stop_message(console);
  }
  const int status = exit_program(console, failure ? 1 : 0);
  journal.ended(status, failure);
  if (const auto line = journal.fault_line()) {
    os.write(os.standard(StdStream::kError), line->data(), line->size());
  }
  return status;
}

}  // namespace setctl
