/*
 * Turns one parsed Run into a Summary. summarize copies the run and places each step and pause on
 * a time axis measured from the run's start. It groups steps into per-set rows or into the others
 * list, sums solver and pause time, and collects anomalies and notes. It then decides whether a
 * run without an end record died or still runs, counts an ongoing pause up to now, and flags
 * results left by earlier runs. The remaining functions word outcomes, signal ends and unfinished
 * states as text, from a Summary, Run, End or Step, for the reports and the live view.
 */
#include "summary.h"

#include <algorithm>
#include <map>

#include "control/installation.h"
#include "time_text.h"

namespace setctl::report {

std::int64_t Summary::sets_asked() const {
  // Treats a missing control file and a count of zero or less alike as 0, so callers can compare
  // counts without first checking for settings.
  return run.settings && run.settings->set_count > 0 ? run.settings->set_count : 0;
}

int Summary::exit_status() const {
  // Zero only when no anomaly was recorded and the run either still goes on or has an end record
  // with status 0; the parentheses put both cases under the anomaly check. Example: an end status
  // of 0 with one copy that exited 2 gives 1, and so does a running run with one failed command.
  return (running || (run.end && run.end->status == 0)) && anomalies.empty() ? 0 : 1;
}

std::string outcome(const Step& step) {
  // The order of the checks decides the wording. A stopped step is also started, so testing
  // stopped first keeps it from reading as an exit. A started step with neither signal nor code
  // reads as "exit 0".
  if (step.stopped) return "stopped";
  if (!step.started) return "not started";
  if (step.signal) return "signal " + std::to_string(*step.signal);
  return "exit " + std::to_string(step.code.value_or(0));
}

bool is_anomaly(const Step& step) {
  // A stopped step counts even with no code or signal, and an absent code counts as 0, so a
  // started step with no code and no signal is no anomaly.
  if (!step.started || step.stopped) return true;
  return step.code.value_or(0) != 0 || step.signal.has_value();
}

std::string copies_outcome(const Summary& summary, const std::vector<std::size_t>& copies) {
  if (copies.empty()) return "-";
  // Walks the given indices into summary.steps in order and stops at the first anomalous copy:
  // copies exiting 0, 2 and 1 give "exit 2".
  for (std::size_t index : copies) {
    const Step& step = summary.steps[index].step;
    if (is_anomaly(step)) return outcome(step);
  }
  return "ok";
}

std::string error_text(const RunError& error) {
  std::string text = "run-time error F" + std::to_string(error.number);
  // With an empty operation only the number is shown; for number 12, operation OPEN and file A.TXT
  // the text is "run-time error F12: OPEN(A.TXT)".
  if (error.operation.empty()) return text;
  return text + ": " + error.operation + "(" + error.file + ")";
}

namespace {

std::string anomaly_what(const Step& step) {
  // Has no wording for a stopped step, because summarize calls it only for anomalies whose step
  // was not stopped.
  if (!step.started) return "could not be started";
  if (step.signal) return "was killed by signal " + std::to_string(*step.signal);
  return "ended with exit code " + std::to_string(step.code.value_or(0));
}

}  // namespace

namespace {

// The pause a run still going waits in now counts up to `now_ms`, as the
// answered ones do, and so does the run's time: an operator who looks
// while the run waits sees how long it has waited.
void count_pause_so_far(Summary& summary, std::int64_t now_ms) {
  const Run& run = summary.run;
  // A clock reading earlier than the start of the wait counts as no wait rather than a negative
  // one.
  const std::int64_t waited = std::max<std::int64_t>(0, now_ms - run.waiting_since_ms);
  summary.paused_ms += waited;
  // Only raises run_ms: a run whose last record is already later than now_ms keeps that longer
  // span.
  summary.run_ms = std::max(summary.run_ms, now_ms - run.start_ms);
  // Requires run.waiting, which the only caller checks first; a set number of 0 or less means the
  // final pause after the sets.
  if (run.waiting->set <= 0) {
    summary.final_paused_ms += waited;
    ++summary.final_pauses;
    return;
  }
  // Row set numbers are unique, so at most one row takes the wait; when the waiting set has no row
  // yet, the wait counts only in the run's totals.
  for (SetRow& set : summary.sets) {
    if (set.set == run.waiting->set) {
      set.paused_ms += waited;
      ++set.pauses;
    }
  }
}

}  // namespace

namespace {

// The set whose kept result `file` is, as setctl names it; none for a name
// of anything else.
std::optional<std::int64_t> kept_result_set(const std::string& file) {
  // Compares the file name with the kept-result name of each set from 1 to kLastFiledSet and
  // returns the first match.
  for (std::int32_t set = 1; set <= kLastFiledSet; ++set) {
    if (file == kept_result(set)) return set;
  }
  return std::nullopt;
}

// The adding program adds every kept result it finds: one beyond the sets
// this run made was left by an earlier, longer run, and is in the sum.
void add_results_beyond(Summary& summary) {
  // A run that found another under way as it began gets an anomaly about the run itself, with the
  // other's process number when one was recorded.
  if (const auto& shared = summary.run.shared) {
    Anomaly anomaly;
    anomaly.what =
        "another run" +
        (shared->pid ? " (process " + std::to_string(*shared->pid) + ")" : std::string()) +
        " was going on in " + std::string(kInstallationDirectory) +
        " as this one began: each may have staged over the other's inputs and "
        "collected the other's results";
    summary.anomalies.push_back(std::move(anomaly));
  }
  const std::int64_t asked = summary.sets_asked();
  // Only sets up to kLastFiledSet keep a result, so made is the highest set whose result this run
  // itself kept, and sets_asked never returns below 0. With 3 sets asked, kept results of set 4
  // and above are flagged.
  const std::int64_t made = std::clamp<std::int64_t>(asked, 0, kLastFiledSet);
  if (summary.run.results) {
    for (const std::string& file : summary.run.results->files) {
      const std::optional<std::int64_t> set = kept_result_set(file);
      // Files that are not kept results, and results of sets this run made, belong in the sum and
      // raise nothing.
      if (!set || *set <= made) continue;
      Anomaly anomaly;
      anomaly.what = std::string(kAddingProgram) + " added " + file +
                     ", left by an earlier run, as this run made " +
                     (made == 0   ? std::string("no set's result")
                      : made == 1 ? std::string("set 1's result only")
                                  : "the results of sets 1 to " + std::to_string(made) + " only") +
                     ": remove it before the next run";
      anomaly.earlier_result = true;
      summary.anomalies.push_back(std::move(anomaly));
    }
  }
  // Sets beyond kLastFiledSet give a note rather than an anomaly, worded in the singular when
  // exactly one set lies beyond.
  if (asked > kLastFiledSet) {
    summary.notes.push_back((asked == kLastFiledSet + 1 ? std::string("set 11")
                                                        : "sets 11 to " + std::to_string(asked)) +
                            " ran the solver on set 10's inputs, and no result of " +
                            (asked == kLastFiledSet + 1 ? "it" : "theirs") + " was kept");
  }
}

}  // namespace

// Steps and pauses are placed first, then the end record decides died and running, and only after
// that are the ongoing pause and leftover results counted. That order matters because
// count_pause_so_far needs running and adds to the rows already moved into summary.sets.
Summary summarize(const Run& run, std::size_t run_number, std::size_t run_count, bool lock_released,
                  bool lock_held, std::optional<std::int64_t> now_ms) {
  Summary summary;
  summary.run_number = run_number;
  summary.run_count = run_count;
  summary.run = run;

  // A std::map keyed by set number makes the rows come out in ascending set order, whatever order
  // the records arrive in.
  std::map<std::int64_t, SetRow> rows;
  // Creates a row on first use and stamps its set number, since a default row carries set 0.
  const auto row = [&rows](std::int64_t set) -> SetRow& {
    SetRow& found = rows[set];
    found.set = set;
    return found;
  };

  // Works on copies so the step a signal stopped can be appended without touching run; step_end_ms
  // must hold one end time per step, as both are indexed by i.
  std::vector<Step> steps = run.steps;
  std::vector<std::int64_t> step_end_ms = run.step_end_ms;
  // The step a signal stopped has no record of its own; the end record
  // says what it was and how long it had run.
  if (run.end && run.end->signal && run.end->stopped && run.end->stopped->kind) {
    // A stop while waiting at a pause has no kind, so no step is added for it; signal_end_text
    // words that case instead.
    const Stopped& stopped = *run.end->stopped;
    Step step;
    step.set = stopped.set;
    step.kind = *stopped.kind;
    step.command = stopped.command;
    step.started = true;
    step.ms = stopped.ms;
    step.stopped = true;
    steps.push_back(step);
    // The stopped step's end is taken as the time of the run's last record.
    step_end_ms.push_back(run.last_ms);
  }

  for (std::size_t i = 0; i < steps.size(); ++i) {
    PlacedStep placed;
    placed.step = steps[i];
    // Times are made relative to the run's start and clamped at 0, and the begin is the end less
    // the duration. Example: a start at 1000, an end record at 5000 and 1500 ms give end 4000 and
    // begin 2500; a duration of 6000 would give begin 0.
    placed.end_ms = std::max<std::int64_t>(0, step_end_ms[i] - run.start_ms);
    placed.begin_ms =
        std::max<std::int64_t>(0, placed.end_ms - std::max<std::int64_t>(0, placed.step.ms));
    placed.anomaly = is_anomaly(placed.step);
    summary.steps.push_back(placed);
    const Step& step = placed.step;
    // Sums every solver step, including set 0's and the stopped one, with negative durations taken
    // as 0.
    if (step.kind == StepKind::kSolve) summary.solver_ms += std::max<std::int64_t>(0, step.ms);
    // Its row is marked; the run's own anomaly says what stopped it.
    if (placed.anomaly && !step.stopped) {
      summary.anomalies.push_back({step.set, step.kind, step.command, anomaly_what(step)});
    }
    // Steps of set 0 or less get no row and are listed among the others.
    if (step.set <= 0) {
      summary.others.push_back(i);
      continue;
    }
    SetRow& set = row(step.set);
    set.anomaly = set.anomaly || placed.anomaly;
    switch (step.kind) {
      case StepKind::kStage:
        set.stages.push_back(i);
        break;
      case StepKind::kSolve:
        // Only the first solver and the first collect of a set go on its row; a later one appears
        // only in steps and, if it failed, in the anomalies.
        if (!set.solve) set.solve = i;
        break;
      case StepKind::kCollect:
        if (!set.collect) set.collect = i;
        break;
      case StepKind::kAdd:
      case StepKind::kDifferences:
        // Not a set's own step, whatever number it carries.
        summary.others.push_back(i);
        break;
      case StepKind::kReply:
        set.replies.push_back(i);
        break;
    }
  }

  // Pauses are placed the way steps are, with pause_end_ms holding one end time per pause. Each
  // wait is added to the run's total and to either the final pause's figures or its set's row.
  for (std::size_t i = 0; i < run.pauses.size(); ++i) {
    PlacedPause placed;
    placed.pause = run.pauses[i];
    placed.end_ms = std::max<std::int64_t>(0, run.pause_end_ms[i] - run.start_ms);
    placed.begin_ms =
        std::max<std::int64_t>(0, placed.end_ms - std::max<std::int64_t>(0, placed.pause.ms));
    summary.pauses.push_back(placed);
    const std::int64_t waited = std::max<std::int64_t>(0, placed.pause.ms);
    summary.paused_ms += waited;
    if (placed.pause.set <= 0) {
      summary.final_paused_ms += waited;
      ++summary.final_pauses;
    } else {
      SetRow& set = row(placed.pause.set);
      set.paused_ms += waited;
      ++set.pauses;
    }
  }

  for (auto& [number, set] : rows) summary.sets.push_back(std::move(set));
  // The end record's own duration is used when present; otherwise the span from the start to the
  // last record.
  summary.run_ms = run.end ? run.end->ms : run.last_ms - run.start_ms;
  // A signal end is an anomaly of the run itself: set 0, no kind and no command.
  if (run.end && run.end->signal)
    summary.anomalies.push_back({0, std::nullopt, {}, signal_end_text(*run.end)});
  if (!run.end) {
    // A later run in the same journal proves this one over, and so does a released lock for a run
    // that writes begin records.
    summary.died = run_number < run_count || (lock_released && run.begins);
    // Only a run that writes begin records holds the lock it is known by.
    summary.running = !summary.died && lock_held && run.begins;
  }
  // The ongoing wait is counted only for a run still going that waits now, and only when the
  // caller gave a clock.
  if (summary.running && run.waiting && now_ms) count_pause_so_far(summary, *now_ms);
  add_results_beyond(summary);
  // A missing end record is an anomaly only when the run is not going on, and it is worded more
  // firmly when the run is known to have died.
  if (!run.end && !summary.running) {
    summary.anomalies.push_back(
        {0,
         std::nullopt,
         {},
         summary.died ? "ended without an end record (interrupted or crashed)"
                      : "no end record: the run was interrupted, or is still running"});
  }
  return summary;
}

std::string_view running_step_name(StepKind kind) {
  switch (kind) {
    case StepKind::kStage:
      return "copy of an input";
    case StepKind::kSolve:
      return "solver";
    case StepKind::kCollect:
      return "copy of the result";
    case StepKind::kAdd:
      return "adding program";
    case StepKind::kDifferences:
      return "differences program";
    case StepKind::kReply:
      return "operator's command";
  }
  // Reached only for a value outside the enumerators.
  return "step";
}

std::string running_text(const Summary& summary) {
  const Run& run = summary.run;
  std::int64_t set = 0;
  // Takes the highest set number seen among the placed steps, the running step and the pause being
  // waited in.
  for (const PlacedStep& placed : summary.steps) set = std::max(set, placed.step.set);
  if (run.running) set = std::max(set, run.running->set);
  if (run.waiting) set = std::max(set, run.waiting->set);
  // The adding and differences programs run after the sets, whatever set number they carry.
  const bool programs = run.running && (run.running->kind == StepKind::kAdd ||
                                        run.running->kind == StepKind::kDifferences);
  std::string text;
  // Example: a highest set of 2, 3 sets asked and the solver running give "set 2 of 3, the solver
  // since ...". The solver of a run without sets has set 0, so it gets no prefix.
  if (set > 0 && !programs) {
    text = "set " + std::to_string(set) + " of " + std::to_string(summary.sets_asked()) + ", ";
  } else if (set > 0 || programs || run.waiting) {
    text = "after the sets, ";
  }
  // A wait is reported in preference to a running step when the run records both.
  if (run.waiting) {
    return text + "waiting for the operator since " + utc_time_text(run.waiting_since_ms);
  }
  if (run.running) {
    return text + "the " + std::string(running_step_name(run.running->kind)) + " since " +
           utc_time_text(run.running_since_ms);
  }
  // With neither a wait nor a running step, the time of the last record is given.
  return text + "since " + utc_time_text(run.last_ms);
}

std::string signal_end_text(const End& end) {
  if (!end.signal) return {};
  // Falls back to the signal's number when stop_signal_name has no name for it.
  const auto name = stop_signal_name(*end.signal);
  std::string text =
      "ended by " + (name ? std::string(*name) : "signal " + std::to_string(*end.signal));
  if (!end.stopped) return text;
  const Stopped& stopped = *end.stopped;
  // A stop with no step kind came while waiting at a pause, either a set's or the final one.
  if (!stopped.kind) {
    return text + " after " + format_duration(stopped.ms) + " waiting for the operator at " +
           (stopped.set > 0 ? "set " + std::to_string(stopped.set) + "'s pause"
                            : std::string("the final pause"));
  }
  return text + " " + format_duration(stopped.ms) + " into " +
         (stopped.set > 0 ? "set " + std::to_string(stopped.set) + "'s " : std::string("the ")) +
         std::string(running_step_name(*stopped.kind));
}

std::string unfinished_text(const Run& run) {
  // Measures each wait or running step up to the time of the last record, not up to the wall
  // clock.
  if (run.waiting) {
    return (run.waiting->set > 0 ? "set " + std::to_string(run.waiting->set) + ": "
                                 : std::string("after the sets: ")) +
           "the run had been waiting for the operator for " +
           format_clock(run.last_ms - run.waiting_since_ms) + " when the record ends";
  }
  // Empty when neither a wait nor a running step is recorded.
  if (!run.running) return {};
  return (run.running->set > 0 ? "set " + std::to_string(run.running->set) + ": " : std::string()) +
         "the " + std::string(running_step_name(run.running->kind)) + " had been running for " +
         format_clock(run.last_ms - run.running_since_ms) + " when the record ends";
}

}  // namespace setctl::report
