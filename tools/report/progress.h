// How far a run in progress has come, for the live view of --follow.
#pragma once

#include <cstdint>
#include <string>

#include "journal.h"
#include "summary.h"

namespace setctl::report {

struct SetsFinished {
  std::int64_t count = 0;
  std::int64_t at_ms = 0;  // when the last of them finished (journal time)
};

// A set is finished once its result was collected (its solver ran, for sets
// after the tenth, which collect nothing), or once anything later happened.
SetsFinished sets_finished(const Run& run);

// The one line a terminal shows and redraws: "set 2 of 3 [######......] 0:12
// so far, about 0:06 left", or at the pause after set 1 "set 1 of 3 done,
// waiting for the operator since 10:30:02 CET, 0:05 so far". `now_ms` is
// the wall clock, on the journal's scale.
std::string progress_line(const Run& run, std::int64_t now_ms);

// "waiting for the operator since 10:30:02 CET" (the machine's local time),
// for a pause begun and not yet answered.
std::string waiting_text(const Run& run);
// "solver running for 1:32", for the step begun and not yet ended; empty
// when none is.
std::string running_text(const Run& run, std::int64_t now_ms);

// The line written elsewhere when a set finishes:
// "set 2 of 3 done: solver exit 3 after 0.011s, copies ok, 0:01 so far",
// marked "! " in front when the set holds an anomaly.
std::string finished_set_line(const Summary& summary, const SetRow& set);

// The same for the adding and the differences program once they ended.
std::string finished_program_line(const PlacedStep& step);

}  // namespace setctl::report
