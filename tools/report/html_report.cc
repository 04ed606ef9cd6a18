/*
 * Builds one self-contained HTML page for a single run from a Summary: an inline stylesheet, a
 * header with a status badge and key figures, an error section, an SVG timeline with its legend,
 * the sets-and-programs table, the operator's commands table and the list of anomalies.
 * html_report assembles these sections in that order. Each section is a string built by its own
 * helper. timeline_rows groups step and pause indices into the rows that timeline then draws. The
 * tables build their cells through cell and missing_cell, which pass the text through html_text.
 * Rows and tables refer to summary.steps and summary.pauses by index, so each stored index must
 * belong to the same Summary that is drawn.
 */
#include "html_report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "byte_text.h"
#include "error_explanation.h"
#include "text_report.h"
#include "time_text.h"

namespace setctl::report {

namespace {

// Inlined into the page's style element, so the page needs no other file. The k-<kind> classes
// must match what kind_name returns, because both the timeline bars and the legend swatches use
// them. The bad and anomaly classes turn marked items red. The print rules lay the page out in
// landscape and keep sections, tables and the drawing from breaking across pages.
constexpr const char* kStyle = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { font: 14px/1.4 "DejaVu Sans", Arial, sans-serif; color: #1d232b; background: #fff;
  margin: 0 auto; padding: 16px 20px 32px; max-width: 1240px;
  -webkit-print-color-adjust: exact; print-color-adjust: exact; }
h1 { font-size: 20px; margin: 0 0 4px; display: flex; gap: 12px; align-items: center;
  flex-wrap: wrap; }
h2 { font-size: 15px; margin: 20px 0 6px; color: #3a4655; }
.meta { margin: 0; color: #5a6675; }
.badge { font-size: 13px; font-weight: 600; padding: 2px 10px; border-radius: 12px;
  border: 1px solid; }
.badge.ok { color: #1b5e20; background: #e8f5e9; border-color: #a5d6a7; }
.badge.bad { color: #8b1111; background: #fdecea; border-color: #ef9a9a; }
.figures { display: flex; flex-wrap: wrap; gap: 8px; margin: 12px 0 0; padding: 0; }
.figures div { border: 1px solid #d5dbe3; border-radius: 6px; padding: 4px 12px; min-width: 120px; }
.figures dt { font-size: 12px; color: #5a6675; }
.figures dd { margin: 0; font-size: 17px; font-weight: 600; font-variant-numeric: tabular-nums; }
.figures .bad dd { color: #c62828; }
svg.timeline { width: 100%; height: auto; display: block; border: 1px solid #d5dbe3;
  border-radius: 6px; background: #fff; }
svg text { font: 12px "DejaVu Sans", Arial, sans-serif; fill: #3a4655; }
svg text.label.bad { fill: #c62828; font-weight: 600; }
svg .stripe { fill: #f4f6f9; }
svg .grid { stroke: #dde2e8; stroke-width: 1; }
svg .axis { stroke: #8a96a5; stroke-width: 1; }
svg .end { stroke: #1d232b; stroke-width: 1.5; stroke-dasharray: 4 3; }
svg .end.bad { stroke: #c62828; }
svg .pause { fill: #f3e6b3; stroke: #c9b26b; stroke-width: 1; }
rect { stroke: #ffffff; stroke-width: 0.5; }
.k-stage { fill: #9ecae1; background: #9ecae1; }
.k-solve { fill: #2f6fb0; background: #2f6fb0; }
.k-collect { fill: #6fbf73; background: #6fbf73; }
.k-add { fill: #8e7cc3; background: #8e7cc3; }
.k-differences { fill: #f0a04b; background: #f0a04b; }
.k-reply { fill: #9aa3ad; background: #9aa3ad; }
.k-pause { background: #f3e6b3; border: 1px solid #c9b26b; }
rect.bad, .k-bad { fill: #d32f2f; background: #d32f2f; stroke: #7f0000; stroke-width: 1.5; }
.legend { display: flex; flex-wrap: wrap; gap: 14px; margin: 6px 0 0; padding: 0;
  list-style: none; color: #3a4655; font-size: 13px; }
.legend span { display: inline-block; width: 14px; height: 10px; margin-right: 5px;
  vertical-align: -1px; border-radius: 2px; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; min-width: 60%; }
th, td { text-align: left; padding: 3px 14px 3px 8px; border-bottom: 1px solid #e3e7ec; }
th { font-size: 12px; color: #5a6675; font-weight: 600; border-bottom: 2px solid #c5ccd5; }
td.num, th.num { text-align: right; }
tr.anomaly td:first-child { box-shadow: inset 4px 0 0 #d32f2f; }
td.bad { color: #c62828; font-weight: 600; }
tbody.others td:first-child { color: #3a4655; }
ul.anomalies { margin: 0; padding-left: 20px; color: #c62828; }
ul.anomalies code, td code { font: 13px "DejaVu Sans Mono", monospace; }
p.none { color: #1b5e20; margin: 0; }
td.not-run { color: #8a96a5; font-style: italic; }
section.error { margin: 16px 0 0; padding: 8px 14px; border: 1px solid #ef9a9a;
  border-left: 4px solid #d32f2f; border-radius: 6px; background: #fdecea; }
section.error h2 { margin: 0 0 4px; color: #8b1111; }
section.error p { margin: 2px 0; }
section.error code { font: 13px "DejaVu Sans Mono", monospace; }
@media print {
  body { max-width: none; padding: 0; font-size: 12px; }
  svg.timeline { border: none; }
  section, table, svg { break-inside: avoid; page-break-inside: avoid; }
  @page { size: landscape; margin: 12mm; }
}
)";

// The timeline's drawing: units of the viewBox, which the page scales to its width.
constexpr int kWidth = 1200;
// Labels are right-aligned and end at x=140. The plot runs from 150 to 1180 of the 1200-unit
// width, which leaves a 10-unit gap on each side.
constexpr int kLabelWidth = 140;
constexpr int kPlotLeft = 150;
constexpr int kPlotRight = 1180;
// The top 30 units above the first row hold the axis title and the tick labels.
constexpr int kAxisHeight = 30;

// Prints a value with one decimal, so 12.345 becomes "12.3". SVG coordinates are written this way,
// which keeps the markup short.
std::string number(double value) {
  char text[32];
  static_cast<void>(std::snprintf(text, sizeof text, "%.1f", value));
  return text;
}

// A tick step of 1, 2 or 5 times a power of ten milliseconds, about eight
// ticks across the run.
std::int64_t tick_step(std::int64_t span_ms) {
  // Tries 1, 2 and 5 times each power of ten and keeps the first step that gives at most eight
  // ticks. For example, with a span of 4500: the step 500 gives 9 ticks, which is too many, and
  // the step 1000 gives 4, so the result is 1000. A span of 0 returns 1 at once.
  std::int64_t power = 1;
  while (true) {
    for (std::int64_t factor : {1, 2, 5}) {
      if (span_ms / (factor * power) <= 8) return factor * power;
    }
    power *= 10;
  }
}

// Zero is always labelled "0". With steps of a second or more, times are cut to whole seconds:
// 90000 ms gives "1m30s", 120000 gives "2m" and 7200000 gives "2h00m". Finer steps show fractional
// seconds, with decimals set by the step: a step of 200 gives "0.4s", a step of 20 gives 2
// decimals and a step of 5 gives 3.
std::string tick_label(std::int64_t ms, std::int64_t step) {
  if (ms == 0) return "0";
  char text[48];
  if (step >= 1000) {
    const long long seconds = ms / 1000;
    if (seconds >= 3600) {
      static_cast<void>(
          std::snprintf(text, sizeof text, "%lldh%02lldm", seconds / 3600, seconds / 60 % 60));
    } else if (seconds >= 60) {
      static_cast<void>(std::snprintf(text, sizeof text,
                                      seconds % 60 == 0 ? "%lldm" : "%lldm%02llds", seconds / 60,
                                      seconds % 60));
    } else {
      static_cast<void>(std::snprintf(text, sizeof text, "%llds", seconds));
    }
  } else {
    const int decimals = step >= 100 ? 1 : step >= 10 ? 2 : 3;
    static_cast<void>(
        std::snprintf(text, sizeof text, "%.*fs", decimals, static_cast<double>(ms) / 1000.0));
  }
  return text;
}

// One horizontal band of the timeline. steps and pauses hold indices into summary.steps and
// summary.pauses, not copies. anomaly turns the label red and forces it to be shown even when rows
// are too thin to label every one.
struct TimelineRow {
  std::string label;
  bool anomaly = false;
  std::vector<std::size_t> steps;
  std::vector<std::size_t> pauses;
};

// Makes one row per set, in the order of summary.sets. Steps of the add and differences kinds are
// kept out of set rows even when their set number matches. The steps in summary.others are then
// grouped into one row per program name, found by a linear search, and reply steps are grouped
// under "final pause". A grouped row is marked as an anomaly if any of its steps is.
std::vector<TimelineRow> timeline_rows(const Summary& summary) {
  std::vector<TimelineRow> rows;
  for (const SetRow& set : summary.sets) {
    TimelineRow row{"set " + std::to_string(set.set), set.anomaly, {}, {}};
    for (std::size_t i = 0; i < summary.steps.size(); ++i) {
      const Step& step = summary.steps[i].step;
      if (step.set == set.set && step.kind != StepKind::kAdd &&
          step.kind != StepKind::kDifferences) {
        row.steps.push_back(i);
      }
    }
    for (std::size_t i = 0; i < summary.pauses.size(); ++i) {
      if (summary.pauses[i].pause.set == set.set) row.pauses.push_back(i);
    }
    rows.push_back(std::move(row));
  }
  // Steps of no set, a row per program, in the order they first ran.
  std::vector<TimelineRow> others;
  for (std::size_t index : summary.others) {
    const PlacedStep& placed = summary.steps[index];
    const std::string label =
        placed.step.kind == StepKind::kReply ? "final pause" : other_step_name(placed.step.kind);
    auto found = std::find_if(others.begin(), others.end(),
                              [&label](const TimelineRow& row) { return row.label == label; });
    if (found == others.end()) {
      others.push_back({label, false, {}, {}});
      found = others.end() - 1;
    }
    found->steps.push_back(index);
    found->anomaly = found->anomaly || placed.anomaly;
  }
  for (std::size_t i = 0; i < summary.pauses.size(); ++i) {
    // Pauses with a set number above zero belong to set rows. Only those of no set go to the final
    // pause row, which is created here if no reply step created it already.
    if (summary.pauses[i].pause.set > 0) continue;
    auto found = std::find_if(others.begin(), others.end(),
                              [](const TimelineRow& row) { return row.label == "final pause"; });
    if (found == others.end()) {
      others.push_back({"final pause", false, {}, {}});
      found = others.end() - 1;
    }
    found->pauses.push_back(i);
  }
  for (TimelineRow& row : others) rows.push_back(std::move(row));
  return rows;
}

// The tooltip of a bar. The set prefix appears only when set > 0. The command is escaped, and the
// newline splits the tooltip into the command and its outcome and times.
std::string step_title(const PlacedStep& placed) {
  const Step& step = placed.step;
  std::string title = step.set > 0 ? "set " + std::to_string(step.set) + ", " : "";
  title += (step.kind == StepKind::kReply ? std::string("operator's command")
                                          : std::string(kind_name(step.kind))) +
           ": " + html_text(step.command) + "\n" + outcome(step) + " after " +
           format_duration(step.ms) + ", from " + format_duration(placed.begin_ms) + " to " +
           format_duration(placed.end_ms);
  return title;
}

// The span is the largest of run_ms (at least 1), every step end, every pause end and one tick
// step. This keeps scale finite and keeps each bar inside the plot. For example, if the last step
// ends at 4500 ms, the step is 1000 and the scale is 1030/4500, about 0.229 units per ms.
std::string timeline(const Summary& summary) {
  const std::vector<TimelineRow> rows = timeline_rows(summary);
  std::int64_t span = std::max<std::int64_t>(summary.run_ms, 1);
  for (const PlacedStep& step : summary.steps) span = std::max(span, step.end_ms);
  for (const PlacedPause& pause : summary.pauses) span = std::max(span, pause.end_ms);
  const std::int64_t step = tick_step(span);
  span = std::max(span, step);

  const auto row_count = static_cast<double>(rows.size());
  // Up to 24 rows, each row gets 26 units. More rows share the same 624 units, with at least 8
  // each. For example, 52 rows get 12 units each and every one is still labelled. 100 rows get 8
  // units each, and then only every fifth row and the anomalous rows carry a label.
  const double row_height = rows.size() <= 24 ? 26.0 : std::max(8.0, 624.0 / row_count);
  const bool every_label = row_height >= 12.0;
  const double plot_top = kAxisHeight;
  const double height = plot_top + row_height * static_cast<double>(rows.size()) + 10.0;
  const double scale = static_cast<double>(kPlotRight - kPlotLeft) / static_cast<double>(span);
  const auto x_of = [scale](std::int64_t ms) {
    return kPlotLeft + scale * static_cast<double>(ms);
  };

  std::string svg = "<svg class=\"timeline\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
                    number(height) + "\" role=\"img\" aria-label=\"timeline of the run\">\n";
  // Row stripes and labels.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double top = plot_top + row_height * static_cast<double>(r);
    // Even rows get a light stripe that reaches 4 units past each side of the plot, so the rows
    // can be told apart.
    if (r % 2 == 0) {
      svg += "<path class=\"stripe\" d=\"M" + std::to_string(kPlotLeft - 4) + " " + number(top) +
             "h" + std::to_string(kPlotRight - kPlotLeft + 8) + "v" + number(row_height) + "h-" +
             std::to_string(kPlotRight - kPlotLeft + 8) + "z\"/>\n";
    }
    if (every_label || r % 5 == 0 || rows[r].anomaly) {
      svg += "<text class=\"label" + std::string(rows[r].anomaly ? " bad" : "") + "\" x=\"" +
             std::to_string(kLabelWidth) + "\" y=\"" + number(top + row_height / 2 + 4) +
             "\" text-anchor=\"end\">" + html_text(rows[r].label) + "</text>\n";
    }
  }
  // The time axis: a grid line and a label per tick.
  const double bottom = plot_top + row_height * static_cast<double>(rows.size());
  svg += "<line class=\"axis\" x1=\"" + std::to_string(kPlotLeft) + "\" y1=\"" + number(plot_top) +
         "\" x2=\"" + std::to_string(kPlotRight) + "\" y2=\"" + number(plot_top) + "\"/>\n";
  svg += "<text x=\"" + std::to_string(kLabelWidth) + "\" y=\"" + number(plot_top - 9) +
         "\" text-anchor=\"end\">time from start</text>\n";
  // Ticks run from 0 to the span inclusive. For a span of 4500 with a step of 1000, that draws
  // five grid lines, 0s to 4s, each with its label above the axis.
  for (std::int64_t tick = 0; tick <= span; tick += step) {
    const std::string x = number(x_of(tick));
    svg += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" + number(plot_top - 4) + "\" x2=\"" + x +
           "\" y2=\"" + number(bottom) + "\"/>\n";
    svg += "<text x=\"" + x + "\" y=\"" + number(plot_top - 9) + "\" text-anchor=\"middle\">" +
           tick_label(tick, step) + "</text>\n";
  }
  // Pauses under the steps, then a bar per step.
  const double bar = row_height * 0.64;
  // Each bar is 64% of the row height and centred in the row. Pauses are drawn first, so step bars
  // sit on top of them. A pause band is 70% of the bar's height, starting 15% down from the bar's
  // top.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double top = plot_top + row_height * static_cast<double>(r) + (row_height - bar) / 2;
    for (std::size_t index : rows[r].pauses) {
      const PlacedPause& pause = summary.pauses[index];
      const double x = x_of(pause.begin_ms);
      // A minimum width of 2 units keeps a zero-length pause or step visible as a sliver.
      const double w = std::max(2.0, x_of(pause.end_ms) - x);
      svg += "<path class=\"pause\" d=\"M" + number(x) + " " + number(top + bar * 0.15) + "h" +
             number(w) + "v" + number(bar * 0.7) + "h-" + number(w) + "z\"><title>pause, " +
             (pause.pause.command_reply ? std::string("answered with a command")
                                        : std::string("answered with a blank line")) +
             ", waited " + format_duration(pause.pause.ms) + "</title></path>\n";
    }
    for (std::size_t index : rows[r].steps) {
      const PlacedStep& placed = summary.steps[index];
      const double x = x_of(placed.begin_ms);
      const double w = std::max(2.0, x_of(placed.end_ms) - x);
      const std::string kind(kind_name(placed.step.kind));
      // Set numbers below zero are written as 0 in data-set. The kind goes into both data-kind and
      // the k- colour class, and an anomaly adds the bad class, which overrides the colour.
      svg += "<rect data-set=\"" + std::to_string(std::max<std::int64_t>(0, placed.step.set)) +
             "\" data-kind=\"" + kind + "\" class=\"k-" + kind + (placed.anomaly ? " bad" : "") +
             "\" x=\"" + number(x) + "\" y=\"" + number(top) + "\" width=\"" + number(w) +
             "\" height=\"" + number(bar) + "\"><title>" + step_title(placed) + "</title></rect>\n";
    }
  }
  // Where the run ended, or the last thing it wrote; never before the end of a
  // bar, whose time comes from another clock than the run's own.
  std::int64_t end_ms = summary.run_ms;
  for (const PlacedStep& placed : summary.steps) end_ms = std::max(end_ms, placed.end_ms);
  for (const PlacedPause& pause : summary.pauses) end_ms = std::max(end_ms, pause.end_ms);
  const std::string end_x = number(x_of(end_ms));
  // The end marker is drawn red unless the run has an end record with status 0. A run without an
  // end record is therefore always marked red.
  svg += "<line class=\"end" +
         std::string(summary.ended() && summary.run.end->status == 0 ? "" : " bad") + "\" x1=\"" +
         end_x + "\" y1=\"" + number(plot_top) + "\" x2=\"" + end_x + "\" y2=\"" + number(bottom) +
         "\"><title>" + (summary.ended() ? "end of the run" : "last record: no end record") +
         "</title></line>\n";
  svg += "</svg>\n";
  return svg;
}

// Relies on static_cast<int>(kind) giving 0 to 5 in the order of the list, so that each kind gets
// its own text from kMeaning. The pause and anomaly swatches are added after the six step kinds.
std::string legend() {
  std::string html = "<ul class=\"legend\">";
  for (StepKind kind : {StepKind::kStage, StepKind::kSolve, StepKind::kCollect, StepKind::kAdd,
                        StepKind::kDifferences, StepKind::kReply}) {
    static constexpr const char* kMeaning[] = {"input copy",  "solver",
                                               "result copy", "adding program",
                                               "differences", "operator's command"};
    html += "<li><span class=\"k-" + std::string(kind_name(kind)) + "\"></span>" +
            kMeaning[static_cast<int>(kind)] + "</li>";
  }
  html += "<li><span class=\"k-pause\"></span>pause</li>";
  html += "<li><span class=\"k-bad\"></span>anomaly</li></ul>\n";
  return html;
}

// The class attribute combines the two flags: "num", "bad", or "num bad" when both are set. It is
// left out when neither is set. The cell text is always escaped.
std::string cell(const std::string& text, bool bad, bool numeric = false) {
  std::string classes = std::string(numeric ? "num" : "") + (bad ? (numeric ? " bad" : "bad") : "");
  return "<td" + (classes.empty() ? std::string() : " class=\"" + classes + "\"") + ">" +
         html_text(text) + "</td>";
}

// A step the journal does not hold: greyed when the run never came to it.
std::string missing_cell(const std::string& text) {
  // A plain "-" is shown as an ordinary cell. Any other text for a missing step is greyed and in
  // italics.
  return text == "-" ? cell(text, false) : "<td class=\"not-run\">" + html_text(text) + "</td>";
}

// True if any of the indexed steps is an anomaly. An empty list gives false.
bool copies_bad(const Summary& summary, const std::vector<std::size_t>& copies) {
  return std::any_of(copies.begin(), copies.end(),
                     [&summary](std::size_t index) { return summary.steps[index].anomaly; });
}

// The header has five columns, or six when the paused column exists. Sets numbered above 10 show
// "none" for copies in and copy out. A missing copy or solver step shows missing_step_text
// instead. The solver time is shown only when the solver step started.
std::string set_table(const Summary& summary) {
  // Silent runs without a launch failure never pause: no column for it then.
  const bool paused = std::any_of(summary.sets.begin(), summary.sets.end(), [](const SetRow& set) {
    return set.pauses > 0 || !set.replies.empty();
  });
  std::string html =
      "<table class=\"sets\">\n<thead><tr><th class=\"num\">set</th><th>copies in</th>"
      "<th>solver</th><th class=\"num\">solver time</th><th>copy out</th>";
  html += std::string(paused ? "<th>paused</th>" : "") + "</tr></thead>\n<tbody>\n";
  const std::string missing = missing_step_text(summary);
  for (const SetRow& set : summary.sets) {
    // The single optional collect index is wrapped in a vector, so copies_cell can treat copies in
    // and copy out alike.
    const bool copies = set.set <= 10;
    std::vector<std::size_t> collect;
    if (set.collect) collect.push_back(*set.collect);
    const Step* solve = set.solve ? &summary.steps[*set.solve].step : nullptr;
    const auto copies_cell = [&](const std::vector<std::size_t>& steps) {
      if (!copies) return cell("none", false);
      if (steps.empty()) return missing_cell(missing);
      return cell(copies_outcome(summary, steps), copies_bad(summary, steps));
    };
    // For example, two pauses totalling some time and three commands give "<duration>, 3
    // commands". Commands without a pause give "-, 1 command". The paused cell is red when any of
    // the set's replies is an anomaly.
    std::string paused_text = set.pauses > 0 ? format_duration(set.paused_ms) : "-";
    if (!set.replies.empty()) {
      paused_text += ", " + std::to_string(set.replies.size()) +
                     (set.replies.size() == 1 ? " command" : " commands");
    }
    html +=
        "<tr data-set=\"" + std::to_string(set.set) + "\"" +
        (set.anomaly ? " class=\"anomaly\"" : "") + ">" +
        cell(std::to_string(set.set), false, true) + copies_cell(set.stages) +
        (solve ? cell(outcome(*solve), is_anomaly(*solve)) : missing_cell(missing)) +
        cell(solve != nullptr && solve->started ? format_duration(solve->ms) : "-", false, true) +
        copies_cell(collect) +
        (paused ? cell(paused_text, copies_bad(summary, set.replies)) : std::string()) + "</tr>\n";
  }
  html += "</tbody>\n";
  // The programs after the sets, those never come to included; the
  // operator's commands have a table of their own.
  std::vector<std::size_t> programs;
  // Only programs are listed here, since the operator's replies have their own table.
  for (std::size_t index : summary.others) {
    if (summary.steps[index].step.kind != StepKind::kReply) programs.push_back(index);
  }
  const std::vector<StepKind> not_run = programs_not_run(summary);
  if (!programs.empty() || !not_run.empty() || summary.final_pauses > 0) {
    html += "<tbody class=\"others\">\n";
    // Each program row has a two-column name cell plus the outcome and time cells, which makes
    // four cells. rest pads the copy-out column, and the paused column when there is one, so every
    // row matches the header's column count.
    const std::string rest = std::string("<td></td>") + (paused ? "<td></td>" : "") + "</tr>\n";
    for (std::size_t index : programs) {
      const PlacedStep& placed = summary.steps[index];
      html += "<tr data-kind=\"" + std::string(kind_name(placed.step.kind)) + "\"" +
              (placed.anomaly ? " class=\"anomaly\"" : "") + ">" + "<td colspan=\"2\">" +
              html_text(other_step_name(placed.step.kind)) + "</td>" +
              cell(outcome(placed.step), placed.anomaly) +
              cell(placed.step.started ? format_duration(placed.step.ms) : "-", false, true) + rest;
    }
    for (StepKind kind : not_run) {
      html += "<tr data-kind=\"" + std::string(kind_name(kind)) + "\"><td colspan=\"2\">" +
              html_text(other_step_name(kind)) + "</td>" + missing_cell("not run") +
              cell("-", false, true) + rest;
    }
    // The final pause row puts "-" in the solver column and the total time waited after the sets
    // in the time column.
    if (summary.final_pauses > 0) {
      html += "<tr data-kind=\"pause\"><td colspan=\"2\">final pause</td><td>-</td>" +
              cell(format_duration(summary.final_paused_ms), false, true) + "<td></td>" +
              (paused ? "<td></td>" : "") + "</tr>\n";
    }
    html += "</tbody>\n";
  }
  return html + "</table>\n";
}

// Every command an operator typed at a pause, each with its own outcome.
std::string commands_table(const Summary& summary) {
  std::string html =
      "<table class=\"commands\">\n<thead><tr><th>pause</th><th>operator's command</th>"
      "<th>outcome</th><th class=\"num\">time</th></tr></thead>\n<tbody>\n";
  // One row per index from operator_commands, which gives the pause it answered, the command
  // typed, its outcome, and its time when it started.
  for (std::size_t index : operator_commands(summary)) {
    const PlacedStep& placed = summary.steps[index];
    html +=
        "<tr data-kind=\"reply\"" + std::string(placed.anomaly ? " class=\"anomaly\"" : "") + ">" +
        cell(pause_name(placed.step.set), false) + "<td><code>" + html_text(placed.step.command) +
        "</code></td>" + cell(outcome(placed.step), placed.anomaly) +
        cell(placed.step.started ? format_duration(placed.step.ms) : "-", false, true) + "</tr>\n";
  }
  return html + "</tbody>\n</table>\n";
}

// The run-time error that ended the run, what it means and what to do.
std::string error_section(const Summary& summary) {
  // Returns nothing when the run has no end record or its end carries no error. The meaning and
  // remedy paragraphs are added only when explain_error knows this error.
  if (!summary.run.end || !summary.run.end->error) return {};
  const RunError& error = *summary.run.end->error;
  std::string html = "<section class=\"error\">\n<h2>Run-time error</h2>\n<p><code>" +
                     html_text(error_text(error)) + "</code></p>\n";
  if (const auto explanation = explain_error(error)) {
    html += "<p><strong>What happened:</strong> " + html_text(explanation->meaning) + "</p>\n";
    html += "<p><strong>What to do:</strong> " + html_text(explanation->remedy) + "</p>\n";
  }
  return html + "</section>\n";
}

// The value is escaped but the name is inserted as given, so callers pass fixed names. bad makes
// the value red.
std::string figure(const std::string& name, const std::string& value, bool bad = false) {
  return "<div" + std::string(bad ? " class=\"bad\"" : "") + "><dt>" + name + "</dt><dd>" +
         html_text(value) + "</dd></div>";
}

}  // namespace

std::string html_report(const Summary& summary) {
  const Run& run = summary.run;
  // The badge is green only when the summary's exit status is 0. That status counts anomalies, not
  // just the end status.
  const bool good = summary.exit_status() == 0;
  std::string status = summary.ended() ? status_text(summary)
                       : summary.died  ? "ended without an end record"
                                       : "no end record";
  // The badge says whether anything needs a look, not only how the run ended.
  const std::size_t step_anomalies = summary.anomalies.size() - (summary.ended() ? 0 : 1);
  if (step_anomalies > 0) {
    // For a run that ended, the wording switches to the bare status number, for example "status 0,
    // 1 anomaly", so an anomaly in a successful run still shows in the badge and the title.
    status = (summary.ended() ? "status " + std::to_string(summary.run.end->status) : status) +
             ", " + std::to_string(step_anomalies) +
             (step_anomalies == 1 ? " anomaly" : " anomalies");
  }
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>setctl run " + std::to_string(summary.run_number) + " of " +
          std::to_string(summary.run_count) + ": " + html_text(status) + "</title>\n";
  html += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n<header>\n";
  html += "<h1>setctl run " + std::to_string(summary.run_number) + " of " +
          std::to_string(summary.run_count) + " <span class=\"badge " + (good ? "ok" : "bad") +
          "\">" + html_text(status) + "</span></h1>\n";
  // The start time is shown in UTC, next to the version, platform and pid from the run's start
  // record and the settings line.
  html += "<p class=\"meta\">started " + utc_time_text(run.start_ms) + " &middot; setctl " +
          html_text(run.start.version) + " (" + html_text(run.start.platform) + ", pid " +
          std::to_string(run.start.pid) + ") &middot; " + html_text(settings_text(summary)) +
          "</p>\n";
  // The sets figure reads "N of M" only when the run stated how many sets it was asked for. The
  // anomalies figure turns red when there are any.
  html +=
      "<dl class=\"figures\">" + figure("run time", format_duration(summary.run_ms)) +
      figure("in the solver", format_duration(summary.solver_ms)) +
      figure("waiting at pauses", format_duration(summary.paused_ms)) +
      figure("sets", std::to_string(summary.sets.size()) +
                         (summary.sets_asked() > 0 ? " of " + std::to_string(summary.sets_asked())
                                                   : std::string())) +
      figure("anomalies", std::to_string(summary.anomalies.size()), !summary.anomalies.empty()) +
      "</dl>\n</header>\n";

  html += error_section(summary);
  html += "<section>\n<h2>Timeline</h2>\n" + timeline(summary) + legend() + "</section>\n";
  html += "<section>\n<h2>Sets and programs</h2>\n" + set_table(summary) + "</section>\n";
  // The commands section is left out entirely when no operator typed a command.
  if (!operator_commands(summary).empty()) {
    html += "<section>\n<h2>Operator's commands</h2>\n" + commands_table(summary) + "</section>\n";
  }
  html += "<section>\n<h2>Anomalies</h2>\n";
  if (summary.anomalies.empty()) {
    html += "<p class=\"none\">none</p>\n";
  } else {
    html += "<ul class=\"anomalies\">\n";
    // anomaly_text is given html_text as its escaping function, so any journal text quoted in an
    // anomaly is escaped for the page.
    for (const Anomaly& anomaly : summary.anomalies) {
      html += "<li>" + anomaly_text(anomaly, &html_text) + "</li>\n";
    }
    html += "</ul>\n";
  }
  html += "</section>\n</body>\n</html>\n";
  return html;
}

}  // namespace setctl::report
