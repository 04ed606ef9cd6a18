// What a run did, set by set, and what went wrong in it: the one reading of a
// run that the text report, the progress line and the page all show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal.h"

namespace setctl::report {

// A step placed on the run's time axis, in milliseconds from the run's start.
struct PlacedStep {
  Step step;
  std::int64_t begin_ms = 0;
  std::int64_t end_ms = 0;
  bool anomaly = false;
};

struct PlacedPause {
  Pause pause;
  std::int64_t begin_ms = 0;
  std::int64_t end_ms = 0;
};

struct SetRow {
  std::int64_t set = 0;
  // Indices into Summary::steps.
  std::vector<std::size_t> stages;
  std::optional<std::size_t> solve;
  std::optional<std::size_t> collect;
  std::vector<std::size_t> replies;
  std::int64_t paused_ms = 0;
  int pauses = 0;
  bool anomaly = false;
};

// Something an operator should look at. `kind` absent: about the run itself.
struct Anomaly {
  std::int64_t set = 0;  // 0: not about one set
  std::optional<StepKind> kind;
  std::string command;
  std::string what;
  // A result an earlier run left, added into this run's sum: setctl-check
  // tells it before the run, as a note.
  bool earlier_result = false;
};

struct Summary {
  std::size_t run_number = 0;  // 1-based
  std::size_t run_count = 0;
  Run run;
  std::vector<PlacedStep> steps;
  std::vector<PlacedPause> pauses;
  std::vector<SetRow> sets;  // sets that were reached, in order
  // Set 0's steps in order: the solver of a zero-set run, adding,
  // differences, commands at the final pause.
  std::vector<std::size_t> others;
  std::int64_t final_paused_ms = 0;
  int final_pauses = 0;
  std::int64_t run_ms = 0;  // the end record's, else up to the last record
  std::int64_t solver_ms = 0;
  std::int64_t paused_ms = 0;
  std::vector<Anomaly> anomalies;
  // What is no fault and yet not what it seems: sets beyond the tenth, which
  // run on set 10's inputs and keep no result.
  std::vector<std::string> notes;

  // No end record, and yet over: a later run follows, or nobody holds the
  // journal's lock any more. Interrupted or crashed.
  bool died = false;
  // No end record because the run goes on: the last run of a journal whose
  // lock is held. The missing end record is then no anomaly.
  bool running = false;

  bool ended() const { return run.end.has_value(); }
  // Sets the control file asked for (0 when none or not read).
  std::int64_t sets_asked() const;
  // 0: ended with status 0, or still running, and nothing to look at; 1
  // otherwise.
  int exit_status() const;
};

// `lock_released`: nobody holds the journal's lock now, so the last run,
// whatever its records say, is over. `lock_held`: a run holds it now, so the
// last run, if it has no end record, is still going. `now_ms`: the wall
// clock on the journal's scale, up to which the pause such a run waits in
// counts.
Summary summarize(const Run& run, std::size_t run_number, std::size_t run_count,
                  bool lock_released = false, bool lock_held = false,
                  std::optional<std::int64_t> now_ms = std::nullopt);

// What a run still going does now: "set 2 of 3, the solver since
// 2026-12-12T09:30:01.264Z".
std::string running_text(const Summary& summary);

// A running step as the live view names it: "solver", "copy of an input".
std::string_view running_step_name(StepKind kind);

// What an unended run was doing when its records end: "set 17: the solver
// had been running for 1:32 when the record ends"; empty when nothing had
// begun and not ended.
std::string unfinished_text(const Run& run);

// How a run that a signal ended ended: "ended by SIGTERM 1.800s into set
// 1's solver"; empty for any other end.
std::string signal_end_text(const End& end);

// "exit 0", "exit 3", "signal 9", "not started".
std::string outcome(const Step& step);
// Whether a step's outcome is an anomaly: not started, or a code other than
// 0; an operator's command as much as the run's own steps.
bool is_anomaly(const Step& step);
// "ok" when every copy ended with 0, else the outcome of the first that did
// not; "-" for none.
std::string copies_outcome(const Summary& summary, const std::vector<std::size_t>& copies);

// The run's error as the run-time error report words it:
// "run-time error F6415: OPEN(C:\ZEMB\FLAG1.TXT)".
std::string error_text(const RunError& error);

}  // namespace setctl::report
