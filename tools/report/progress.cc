/*
 * Tells how far a journal's run has come, as lines for the --follow view. sets_finished walks the
 * run's steps, with their end times taken from step_end_ms at the same index, to count the
 * finished sets. progress_line builds the redrawn terminal line on that count, with a bar and an
 * estimate of the time left from the mean pace so far. finished_set_line and finished_program_line
 * instead read a built Summary and mark anomalies with "! ".
 */
#include "progress.h"

#include <algorithm>

#include "report_os.h"
#include "text_report.h"
#include "time_text.h"

namespace setctl::report {

namespace {

constexpr std::int64_t kBarWidth = 24;

std::string bar(std::int64_t done, std::int64_t total) {
  // Scales done to 24 cells and caps it there: 1 of 3 gives 8 '#' and 16 '.', and a total of zero
  // leaves the bar all dots.
  const std::int64_t filled = total > 0 ? std::min(kBarWidth, done * kBarWidth / total) : 0;
  std::string text = "[";
  text.append(static_cast<std::size_t>(filled), '#');
  text.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  text += ']';
  return text;
}

bool has_step(const Run& run, StepKind kind) {
  return std::any_of(run.steps.begin(), run.steps.end(),
                     [kind](const Step& step) { return step.kind == kind; });
}

}  // namespace

std::string waiting_text(const Run& run) {
  // The operator reads it against the clock on the wall, not the journal's UTC.
  return "waiting for the operator since " + local_time_of_day(run.waiting_since_ms);
}

std::string running_text(const Run& run, std::int64_t now_ms) {
  if (!run.running) return {};
  return std::string(running_step_name(run.running->kind)) + " running for " +
         format_clock(now_ms - run.running_since_ms);
}

SetsFinished sets_finished(const Run& run) {
  SetsFinished finished;
  const auto finish = [&finished](std::int64_t count, std::int64_t at_ms) {
    // Only a larger count replaces the one held, so a step of an earlier set read later never
    // lowers it.
    if (count > finished.count) finished = {count, at_ms};
  };
  for (std::size_t i = 0; i < run.steps.size(); ++i) {
    const Step& step = run.steps[i];
    const std::int64_t at = run.step_end_ms[i];
    // A step of the adding or differences program counts every set the settings asked for as
    // finished.
    if (step.kind == StepKind::kAdd || step.kind == StepKind::kDifferences) {
      if (run.settings) finish(run.settings->set_count, at);
    } else if (step.set > 0) {
      // Sets up to the tenth end with their collect step, later ones with their solve. Any other
      // step of a set shows only that the set before it finished, so a solve of set 3 gives 2 and
      // a collect of set 3 gives 3.
      const bool last_of_set =
          step.set <= 10 ? step.kind == StepKind::kCollect : step.kind == StepKind::kSolve;
      finish(last_of_set ? step.set : step.set - 1, at);
    }
  }
  if (run.end && run.settings) finish(run.settings->set_count, run.last_ms);
  return finished;
}

std::string progress_line(const Run& run, std::int64_t now_ms) {
  const std::int64_t elapsed = now_ms - run.start_ms;
  const std::string so_far = format_clock(elapsed) + " so far";
  if (!run.settings) return "reading the control file, " + so_far;
  const std::int64_t total = run.settings->set_count;
  const SetsFinished finished = sets_finished(run);
  if (run.waiting) {
    // Nothing moves while the operator is awaited: the line says whose pause
    // it is and since when, first, where an 80-column terminal shows it.
    std::string head;
    if (total <= 0) {
      head = "no sets";
    } else if (finished.count >= total) {
      head = std::to_string(total) + " of " + std::to_string(total) + " sets done";
    } else if (run.waiting->set > 0 && run.waiting->set <= finished.count) {
      // The pause after a set: the next one has not begun.
      head = "set " + std::to_string(run.waiting->set) + " of " + std::to_string(total) + " done";
    } else {
      // The pause after a program that could not start, inside its set.
      head = "set " + std::to_string(finished.count + 1) + " of " + std::to_string(total);
    }
    return head + ", " + waiting_text(run) + ", " + so_far;
  }
  // With every set done the bar is full, and with no sets it is drawn as 1 of 1. The text names
  // the first program the run holds no step of yet, unless a step is running.
  if (total <= 0 || finished.count >= total) {
    const std::string head =
        total <= 0 ? std::string("no sets")
                   : std::to_string(total) + " of " + std::to_string(total) + " sets done";
    // What runs now, where the run says so; else what comes next.
    std::string now = !has_step(run, StepKind::kAdd)           ? "adding"
                      : !has_step(run, StepKind::kDifferences) ? "differences"
                                                               : "finishing";
    if (run.running) now = running_text(run, now_ms);
    return head + " " + bar(total > 0 ? total : 1, total > 0 ? total : 1) + " " + so_far + ", " +
           now;
  }
  std::string line = "set " + std::to_string(finished.count + 1) + " of " + std::to_string(total) +
                     " " + bar(finished.count, total) + " " + so_far;
  if (run.running) line += ", " + running_text(run, now_ms);
  // No finished set gives no pace to estimate from.
  if (finished.count == 0) return line + ", estimating";
  // The mean time of the finished sets, taken for every set.
  const double mean =
      static_cast<double>(finished.at_ms - run.start_ms) / static_cast<double>(finished.count);
  // With 2 of 3 sets finished 8000 ms after the start, the mean is 4000 and the expected total
  // 12000. At 10000 elapsed, 2000 ms are left and 2999 go to format_clock.
  const auto expected = static_cast<std::int64_t>(mean * static_cast<double>(total));
  return line + ", about " + format_clock(std::max<std::int64_t>(0, expected - elapsed) + 999) +
         " left";
}

std::string finished_set_line(const Summary& summary, const SetRow& set) {
  std::string line = set.anomaly ? "! " : "";
  line +=
      "set " + std::to_string(set.set) + " of " + std::to_string(summary.sets_asked()) + " done: ";
  // at stays 0 when the set has neither a solver step nor a collect step.
  std::int64_t at = 0;
  if (set.solve) {
    const PlacedStep& solve = summary.steps[*set.solve];
    line += "solver " + outcome(solve.step) + " after " + format_duration(solve.step.ms);
    at = solve.end_ms;
  } else {
    line += "no solver run";
  }
  // Only sets up to the tenth list their copies: the stage steps and the collect step, whose end
  // can move the time shown later.
  if (set.set <= 10) {
    std::vector<std::size_t> copies = set.stages;
    if (set.collect) {
      copies.push_back(*set.collect);
      at = std::max(at, summary.steps[*set.collect].end_ms);
    }
    const std::string copied = copies_outcome(summary, copies);
    line += ", copies " + (copied == "-" ? std::string("none") : copied);
  }
  return line + ", " + format_clock(at) + " so far";
}

std::string finished_program_line(const PlacedStep& step) {
  return std::string(step.anomaly ? "! " : "") + other_step_name(step.step.kind) +
         " done: " + outcome(step.step) + " after " + format_duration(step.step.ms) + ", " +
         format_clock(step.end_ms) + " so far";
}

}  // namespace setctl::report
