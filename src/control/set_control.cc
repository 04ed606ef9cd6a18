#include "control/set_control.h"

#include "console/console.h"
#include "console/operator_pause.h"
#include "console/reply_reader.h"
#include "console/run_time_error.h"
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
  Console console(os);
  ReplyReader replies(os);
  if (Failure failure = run_set_sequence(os, console, replies)) {
    // The owed line end is not written before the report: standard output is
    // left alone until the exit sequence.
    report_run_time_error(os, *failure);
    return exit_program(console, 1);
  }
  write_stop_message(console);
  return exit_program(console, 0);
}

}  // namespace setctl
