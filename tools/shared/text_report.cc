/*
 * Builds the plain-text report of one summarized run. It writes a header line with version,
 * platform, pid and start time, then the settings line. Next come a table of sets, a table of the
 * programs after the sets and the final pause, and a table of operator's commands. Time totals,
 * the status line, the anomalies and notes follow, and last comes an explanation of a run-time
 * error. A small Table class pads columns to their widest cell and marks anomalous rows with "! ",
 * while the exported helpers word settings, status, anomalies and the steps a stopped run never
 * reached.
 */
#include "text_report.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "byte_text.h"
#include "error_explanation.h"
#include "time_text.h"

namespace setctl::report {

namespace {

// Columns as wide as their widest cell, two blanks apart, a mark column in
// front for rows that hold an anomaly; no blank at a line's end.
class Table {
 public:
  // `right`: for each column, whether it is right-aligned.
  Table(std::vector<std::string> header, std::vector<bool> right) : right_(std::move(right)) {
    // The header is kept as an unmarked first row, so it is measured and padded together with the
    // data.
    rows_.push_back({false, std::move(header)});
  }

  // A row may have no more cells than right_ has entries, since widths and right_ are indexed by
  // cell position.
  void add(bool marked, std::vector<std::string> cells) {
    rows_.push_back({marked, std::move(cells)});
  }

  std::string text() const {
    // A first pass finds each column's widest cell, the header included, and a second pass pads
    // each cell to that width on the side its alignment calls for. Example: a right-aligned column
    // holding "set" and "12" has width 3 and prints " 12".
    std::vector<std::size_t> widths(right_.size(), 0);
    for (const Row& row : rows_) {
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        widths[i] = std::max(widths[i], row.cells[i].size());
      }
    }
    std::string out;
    for (const Row& row : rows_) {
      // Two leading characters carry "! " for a marked row and blanks otherwise, so every row
      // lines up.
      std::string line = row.marked ? "! " : "  ";
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const std::string padding(widths[i] - row.cells[i].size(), ' ');
        if (i > 0) line += "  ";
        line += right_[i] ? padding + row.cells[i] : row.cells[i] + padding;
      }
      // Drops the padding after the last column; for a line of blanks only, npos + 1 wraps to 0
      // and the line becomes empty.
      line.erase(line.find_last_not_of(' ') + 1);
      out += line + "\n";
    }
    return out;
  }

 private:
  struct Row {
    bool marked;
    std::vector<std::string> cells;
  };
  std::vector<bool> right_;
  std::vector<Row> rows_;
};

std::string plural(std::int64_t count, const char* one, const char* many) {
  // plural(1, "set", "sets") gives "1 set"; 0 and 2 take the plural form.
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string paused_cell(const Summary& summary, const SetRow& set) {
  // A set with commands but no pause still starts with "-". Example: two pauses and two commands,
  // one of which exited 3, give the pause time followed by ", 2 commands (exit 3)".
  std::string cell = set.pauses > 0 ? format_duration(set.paused_ms) : "-";
  if (!set.replies.empty()) {
    cell += ", " + plural(static_cast<std::int64_t>(set.replies.size()), "command", "commands");
    for (std::size_t index : set.replies) {
      if (summary.steps[index].anomaly) cell += " (" + outcome(summary.steps[index].step) + ")";
    }
  }
  return cell;
}

// A step that never started took no time worth a figure.
std::string step_time(const Step& step) {
  return step.started ? format_duration(step.ms) : "-";
}

std::string set_table(const Summary& summary) {
  // Silent runs without a launch failure never pause: no column for it then.
  const bool paused = std::any_of(summary.sets.begin(), summary.sets.end(), [](const SetRow& set) {
    return set.pauses > 0 || !set.replies.empty();
  });
  std::vector<std::string> header{"set", "copies in", "solver", "solver time", "copy out"};
  std::vector<bool> right{true, false, false, true, false};
  if (paused) {
    header.emplace_back("paused");
    right.push_back(false);
  }
  Table table(std::move(header), std::move(right));
  // "not run" for a run an error stopped, where the missing steps were cut off; "-" otherwise.
  const std::string missing = missing_step_text(summary);
  for (const SetRow& set : summary.sets) {
    std::vector<std::string> cells{std::to_string(set.set)};
    // Sets after the tenth stage and collect nothing, by design.
    const bool copies = set.set <= 10;
    // Sets beyond the tenth show "none", while a set within them that has no copy steps shows the
    // missing text.
    cells.push_back(!copies              ? "none"
                    : set.stages.empty() ? missing
                                         : copies_outcome(summary, set.stages));
    // A set without a solver step gets the missing text and no time.
    if (set.solve) {
      cells.push_back(outcome(summary.steps[*set.solve].step));
      cells.push_back(step_time(summary.steps[*set.solve].step));
    } else {
      cells.push_back(missing);
      cells.push_back("-");
    }
    // The one collect step goes through copies_outcome as a one-element list, so it reads "ok" or
    // its failing outcome.
    cells.push_back(!copies       ? "none"
                    : set.collect ? copies_outcome(summary, {*set.collect})
                                  : missing);
    if (paused) cells.push_back(paused_cell(summary, set));
    table.add(set.anomaly, std::move(cells));
  }
  return table.text();
}

// The programs after the sets, those the run never came to included; the
// operator's commands have a table of their own. Empty when there is no row.
std::string others_table(const Summary& summary) {
  Table table({"program", "outcome", "time"}, {false, false, true});
  bool rows = false;
  for (std::size_t index : summary.others) {
    const PlacedStep& placed = summary.steps[index];
    // Operator's commands among the others are skipped here and shown in commands_table.
    if (placed.step.kind == StepKind::kReply) continue;
    table.add(placed.anomaly,
              {other_step_name(placed.step.kind), outcome(placed.step), step_time(placed.step)});
    rows = true;
  }
  // Programs an error kept from running get an unmarked "not run" row.
  for (StepKind kind : programs_not_run(summary)) {
    table.add(false, {other_step_name(kind), "not run", "-"});
    rows = true;
  }
  // The final pause gets a row only when it was waited in at least once.
  if (summary.final_pauses > 0) {
    table.add(false, {"final pause", "-", format_duration(summary.final_paused_ms)});
    rows = true;
  }
  return rows ? table.text() : std::string();
}

// A row per command typed at a pause: each is judged on its own, as the
// steps of the run are.
std::string commands_table(const Summary& summary) {
  Table table({"pause", "operator's command", "outcome", "time"}, {false, false, false, true});
  // Takes the commands typed at set pauses and at the final pause alike, in step order.
  for (std::size_t index : operator_commands(summary)) {
    const PlacedStep& placed = summary.steps[index];
    table.add(placed.anomaly, {pause_name(placed.step.set), terminal_text(placed.step.command),
                               outcome(placed.step), step_time(placed.step)});
  }
  return table.text();
}

}  // namespace

std::string other_step_name(StepKind kind) {
  switch (kind) {
    case StepKind::kSolve:
      return "solver";
    case StepKind::kAdd:
      return "adding";
    case StepKind::kDifferences:
      return "differences";
    case StepKind::kReply:
      return "operator's command";
    case StepKind::kStage:
    case StepKind::kCollect:
      break;
  }
  // Staging and collecting both come out as "copy", as does a value outside the enumerators.
  return "copy";
}

std::string anomaly_text(const Anomaly& anomaly, std::string (*escape)(std::string_view)) {
  const bool command = anomaly.kind == StepKind::kReply;
  // A command with set 0 or less was typed at the final pause, while other run-level anomalies get
  // no prefix. The escape function lets each output escape the command its own way. Example: a
  // solver of set 3 that exited 2 reads "set 3: ", then the kind's name, the quoted command and
  // "ended with exit code 2".
  std::string text = anomaly.set > 0 ? "set " + std::to_string(anomaly.set) + ": "
                     : command       ? "final pause: "
                                     : "";
  if (anomaly.kind) {
    text += (command ? std::string("operator's command") : std::string(kind_name(*anomaly.kind))) +
            " \"" + escape(anomaly.command) + "\" ";
  }
  return text + anomaly.what;
}

bool stopped_by_error(const Summary& summary) {
  // Any nonzero status in the end record counts; a run without an end record does not.
  return summary.run.end && summary.run.end->status != 0;
}

std::string missing_step_text(const Summary& summary) {
  return stopped_by_error(summary) ? "not run" : "-";
}

std::vector<StepKind> programs_not_run(const Summary& summary) {
  // Empty unless an error stopped the run: the programs of a run that ended otherwise, or has not
  // ended, are not reported as missing.
  if (!stopped_by_error(summary)) return {};
  std::vector<StepKind> expected;
  // A run without sets starts the solver once, before the programs.
  if (summary.run.settings && summary.run.settings->set_count == 0) {
    expected.push_back(StepKind::kSolve);
  }
  expected.push_back(StepKind::kAdd);
  expected.push_back(StepKind::kDifferences);
  std::vector<StepKind> missing;
  for (StepKind kind : expected) {
    const bool ran =
        std::any_of(summary.steps.begin(), summary.steps.end(), [kind](const PlacedStep& placed) {
          // A solver counts here only at set 0 or less, so the solvers of the sets do not hide a
          // missing run-level solver.
          return placed.step.kind == kind && (kind != StepKind::kSolve || placed.step.set <= 0);
        });
    if (!ran) missing.push_back(kind);
  }
  return missing;
}

std::vector<std::size_t> operator_commands(const Summary& summary) {
  std::vector<std::size_t> commands;
  for (std::size_t i = 0; i < summary.steps.size(); ++i) {
    if (summary.steps[i].step.kind == StepKind::kReply) commands.push_back(i);
  }
  return commands;
}

std::string pause_name(std::int64_t set) {
  // Set numbers of 0 and below name the final pause.
  return set > 0 ? "set " + std::to_string(set) : "final";
}

std::string settings_text(const Summary& summary) {
  if (!summary.run.settings) return "control file not read";
  const Settings& settings = *summary.run.settings;
  // Only an interactive value of 1 means operator mode; any other value reads as silent.
  return plural(settings.set_count, "set", "sets") + ", " +
         (settings.interactive == 1 ? "operator mode" : "silent mode");
}

std::string status_text(const Summary& summary) {
  // Checks in order a running run, a missing end record, a run-time error, a signal and status 0,
  // so a run with both an error and a signal shows the error.
  if (summary.running) return "running: " + terminal_text(running_text(summary));
  if (!summary.run.end) {
    // Neither running nor known to have died: the records alone cannot tell which.
    if (!summary.died) return "no end record: interrupted, or still running";
    const std::string unfinished = unfinished_text(summary.run);
    return "ended without an end record (interrupted or crashed)" +
           (unfinished.empty() ? std::string() : "\n" + terminal_text(unfinished));
  }
  const End& end = *summary.run.end;
  std::string text = "status " + std::to_string(end.status);
  if (end.error) return text + ": " + terminal_text(error_text(*end.error));
  if (end.signal) return text + ": " + signal_end_text(end);
  if (end.status == 0) text += ": ended normally";
  return text;
}

std::string text_report(const Summary& summary) {
  const Run& run = summary.run;
  std::string out =
      "run " + std::to_string(summary.run_number) + " of " + std::to_string(summary.run_count) +
      ": setctl " + terminal_text(run.start.version) + " (" + terminal_text(run.start.platform) +
      ", pid " + std::to_string(run.start.pid) + "), started " + utc_time_text(run.start_ms) + "\n";
  out += settings_text(summary) + "\n";

  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict, its bug 105329)
  // about a literal joined to a returned string.
  if (!summary.sets.empty()) {
    out += '\n';
    out += set_table(summary);
  }
  // Rows come in ascending set order, so the last holds the highest set reached. Example: 5 sets
  // asked and 3 reached give "  sets 4 to 5 not reached"; with 4 reached the line reads "  set 5".
  const std::int64_t reached = summary.sets.empty() ? 0 : summary.sets.back().set;
  if (summary.sets_asked() > reached) {
    out += reached + 1 == summary.sets_asked() ? "  set " + std::to_string(reached + 1)
                                               : "  sets " + std::to_string(reached + 1) + " to " +
                                                     std::to_string(summary.sets_asked());
    out += summary.running ? " not reached yet\n" : " not reached\n";
  }
  const std::string others = others_table(summary);
  if (!others.empty()) {
    out += '\n';
    out += others;
  }
  if (!operator_commands(summary).empty()) {
    out += '\n';
    out += commands_table(summary);
  }

  // The three totals are summed on their own, so the solver and pause times need not add up to the
  // run time.
  out += "\nrun time " + format_duration(summary.run_ms) + ", in the solver " +
         format_duration(summary.solver_ms) + ", waiting at pauses " +
         format_duration(summary.paused_ms) + "\n";
  out += status_text(summary) + "\n";
  if (summary.anomalies.empty()) {
    out += "no anomaly\n";
  } else {
    // Each anomaly line starts with "! ", the same mark the tables use for anomalous rows.
    out +=
        plural(static_cast<std::int64_t>(summary.anomalies.size()), "anomaly", "anomalies") + ":\n";
    for (const Anomaly& anomaly : summary.anomalies) {
      out += "! " + anomaly_text(anomaly, &terminal_text) + "\n";
    }
  }
  for (const std::string& note : summary.notes) out += "note: " + terminal_text(note) + "\n";
  // After the lines scripts look for: the status line and the anomalies.
  if (summary.run.end && summary.run.end->error) {
    // The explanation is printed only when explain_error finds one for this error.
    if (const auto explanation = explain_error(*summary.run.end->error, summary.run)) {
      out += "\nwhat happened: " + terminal_text(explanation->meaning) + "\n";
      out += "what to do: " + terminal_text(explanation->remedy) + "\n";
    }
  }
  return out;
}

}  // namespace setctl::report
