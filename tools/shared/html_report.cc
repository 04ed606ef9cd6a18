#include "html_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "byte_text.h"
#include "error_explanation.h"
#include "page_style.h"
#include "text_report.h"
#include "time_text.h"

namespace setctl::report {

namespace {

// The drawings. A run of a few sets is drawn step by step on the run's time
// axis. A longer one would not fit a screen that way: it is drawn as the
// solver time of every set over the set number, where the shape of the run,
// its anomalies and its slowest sets show at once, and only the sets with
// anomalies keep a row of their steps.

// Up to this many sets every set has a row of its steps: with the programs
// after the sets 43 rows at most, each tall enough for its label, and the
// drawing within a screen.
constexpr std::size_t kSetsDrawnWhole = 40;

// A step of 1, 2 or 5 times a power of ten, at most `most` steps across `span`.
std::int64_t nice_step(std::int64_t span, std::int64_t most) {
  std::int64_t power = 1;
  while (true) {
    for (std::int64_t factor : {1, 2, 5}) {
      if (span / (factor * power) <= most) return factor * power;
    }
    power *= 10;
  }
}

// Units of the viewBox, which the page scales to its width: about a pixel
// each on a screen 1280 px wide.
constexpr int kWidth = 1200;
constexpr int kLabelRight = 140;
constexpr int kPlotLeft = 150;
constexpr int kPlotRight = 1180;
// Rows drawn each from its own start say on the right when that was.
constexpr int kPlotRightWithStart = 1070;
constexpr int kAxisHeight = 30;
// A row is never lower than a label of 12 px takes with its descent, nor a
// label wider than this many units a character (DejaVu Sans averages less).
constexpr double kLabelHeight = 15.0;
constexpr double kCharWidth = 7.2;
constexpr double kRowHeight = 26.0;
// A long run: rows of steps for the first sets with anomalies only, and this
// many of its slowest sets named.
constexpr std::size_t kDetailedSetsAtMost = 20;
constexpr std::size_t kSlowestNamed = 3;

std::string number(double value) {
  char text[32];
  static_cast<void>(std::snprintf(text, sizeof text, "%.1f", value));
  return text;
}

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

std::string text_element(const std::string& classes, double x, double y, const char* anchor,
                         const std::string& text) {
  return "<text" + (classes.empty() ? std::string() : " class=\"" + classes + "\"") + " x=\"" +
         number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor + "\">" + text +
         "</text>";
}

std::string linked(std::int64_t set, const std::string& content) {
  if (set <= 0) return content;
  return "<a href=\"#set-" + std::to_string(set) + "\">" + content + "</a>";
}

struct Row {
  std::string label;
  std::int64_t set = 0;  // the set whose table row the label leads to; 0: none
  bool anomaly = false;
  std::vector<std::size_t> steps;
  std::vector<std::size_t> pauses;
};

// A row per set given, then a row per program of no set in the order they
// first ran.
std::vector<Row> rows_of(const Summary& summary, const std::vector<const SetRow*>& sets) {
  std::vector<Row> rows;
  std::map<std::int64_t, std::size_t> row_of_set;
  for (const SetRow* set : sets) {
    row_of_set[set->set] = rows.size();
    rows.push_back({"set " + std::to_string(set->set), set->set, set->anomaly, {}, {}});
  }
  for (std::size_t i = 0; i < summary.steps.size(); ++i) {
    const Step& step = summary.steps[i].step;
    if (step.kind == StepKind::kAdd || step.kind == StepKind::kDifferences) continue;
    const auto found = row_of_set.find(step.set);
    if (found != row_of_set.end()) rows[found->second].steps.push_back(i);
  }
  for (std::size_t i = 0; i < summary.pauses.size(); ++i) {
    const auto found = row_of_set.find(summary.pauses[i].pause.set);
    if (found != row_of_set.end()) rows[found->second].pauses.push_back(i);
  }

  std::vector<Row> others;
  const auto other_row = [&others](const std::string& label) -> Row& {
    auto found = std::find_if(others.begin(), others.end(),
                              [&label](const Row& row) { return row.label == label; });
    if (found != others.end()) return *found;
    others.push_back({label, 0, false, {}, {}});
    return others.back();
  };
  for (std::size_t index : summary.others) {
    const PlacedStep& placed = summary.steps[index];
    Row& row = other_row(placed.step.kind == StepKind::kReply ? "final pause"
                                                              : other_step_name(placed.step.kind));
    row.steps.push_back(index);
    row.anomaly = row.anomaly || placed.anomaly;
  }
  for (std::size_t i = 0; i < summary.pauses.size(); ++i) {
    if (summary.pauses[i].pause.set <= 0) other_row("final pause").pauses.push_back(i);
  }
  for (Row& row : others) rows.push_back(std::move(row));
  return rows;
}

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

// The rows' steps as bars. On the run's time axis when `own_start` is false;
// else each row from its own first step, with when that was on its right:
// sets far apart in a long run, whose steps would be specks on its axis.
// `room` is the height the rows share, within which each is between a
// label's height and kRowHeight.
std::string steps_drawing(const Summary& summary, const std::vector<Row>& rows, bool own_start,
                          double room) {
  std::vector<std::int64_t> origin(rows.size(), 0);
  std::int64_t span = 1;
  // Where the run ended, or the last thing it wrote; never before the end of
  // a bar, whose time comes from another clock than the run's own.
  std::int64_t end_ms = summary.run_ms;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::int64_t first = INT64_MAX;
    std::int64_t last = 0;
    for (std::size_t index : rows[r].steps) {
      first = std::min(first, summary.steps[index].begin_ms);
      last = std::max(last, summary.steps[index].end_ms);
    }
    for (std::size_t index : rows[r].pauses) {
      first = std::min(first, summary.pauses[index].begin_ms);
      last = std::max(last, summary.pauses[index].end_ms);
    }
    if (own_start && first != INT64_MAX) origin[r] = first;
    span = std::max(span, last - origin[r]);
    end_ms = std::max(end_ms, last);
  }
  if (!own_start) {
    for (const PlacedStep& placed : summary.steps) end_ms = std::max(end_ms, placed.end_ms);
    for (const PlacedPause& pause : summary.pauses) end_ms = std::max(end_ms, pause.end_ms);
    span = std::max<std::int64_t>(end_ms, 1);
  }
  const std::int64_t step = nice_step(span, 8);
  span = std::max(span, step);

  const int plot_right = own_start ? kPlotRightWithStart : kPlotRight;
  const double row_height =
      rows.empty() ? kRowHeight
                   : std::clamp(room / static_cast<double>(rows.size()), kLabelHeight, kRowHeight);
  const double plot_top = kAxisHeight;
  const double bottom = plot_top + row_height * static_cast<double>(rows.size());
  // A tall drawing has its time axis labelled below as well.
  const bool labels_below = bottom - plot_top > 400;
  const double height = bottom + (labels_below ? 24.0 : 10.0);
  const double scale = static_cast<double>(plot_right - kPlotLeft) / static_cast<double>(span);
  const auto x_of = [scale](std::int64_t ms) {
    return kPlotLeft + scale * static_cast<double>(ms);
  };

  std::string svg = "<svg class=\"timeline\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
                    number(height) + "\" role=\"img\" aria-label=\"" +
                    (own_start ? "steps of sets" : "timeline of the run") + "\">\n";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double top = plot_top + row_height * static_cast<double>(r);
    if (r % 2 == 0) {
      const int width = plot_right - kPlotLeft + 8;
      svg += "<path class=\"stripe\" d=\"M" + std::to_string(kPlotLeft - 4) + " " + number(top) +
             "h" + std::to_string(width) + "v" + number(row_height) + "h-" + std::to_string(width) +
             "z\"/>\n";
    }
    const double baseline = top + row_height / 2 + 4;
    svg += linked(rows[r].set, text_element(rows[r].anomaly ? "label bad" : "label", kLabelRight,
                                            baseline, "end", html_text(rows[r].label))) +
           "\n";
    if (own_start && (!rows[r].steps.empty() || !rows[r].pauses.empty())) {
      svg += text_element("at", kWidth - 10, baseline, "end", "at " + format_duration(origin[r])) +
             "\n";
    }
  }
  // The time axis: a grid line and a label per tick.
  svg += "<line class=\"axis\" x1=\"" + std::to_string(kPlotLeft) + "\" y1=\"" + number(plot_top) +
         "\" x2=\"" + std::to_string(plot_right) + "\" y2=\"" + number(plot_top) + "\"/>\n";
  svg += text_element({}, kLabelRight, plot_top - 9, "end",
                      own_start ? "from its start" : "time from start") +
         "\n";
  for (std::int64_t tick = 0; tick <= span; tick += step) {
    const std::string x = number(x_of(tick));
    svg += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" + number(plot_top - 4) + "\" x2=\"" + x +
           "\" y2=\"" + number(bottom) + "\"/>\n";
    svg += text_element({}, x_of(tick), plot_top - 9, "middle", tick_label(tick, step)) + "\n";
    if (labels_below) {
      svg += text_element({}, x_of(tick), bottom + 16, "middle", tick_label(tick, step)) + "\n";
    }
  }
  // Pauses under the steps, then a bar per step.
  const double bar = row_height * 0.64;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double top = plot_top + row_height * static_cast<double>(r) + (row_height - bar) / 2;
    for (std::size_t index : rows[r].pauses) {
      const PlacedPause& pause = summary.pauses[index];
      const double x = x_of(pause.begin_ms - origin[r]);
      const double w = std::max(2.0, x_of(pause.end_ms - origin[r]) - x);
      svg += "<path class=\"pause\" d=\"M" + number(x) + " " + number(top + bar * 0.15) + "h" +
             number(w) + "v" + number(bar * 0.7) + "h-" + number(w) + "z\"><title>pause, " +
             (pause.pause.command_reply ? std::string("answered with a command")
                                        : std::string("answered with a blank line")) +
             ", waited " + format_duration(pause.pause.ms) + "</title></path>\n";
    }
    for (std::size_t index : rows[r].steps) {
      const PlacedStep& placed = summary.steps[index];
      const double x = x_of(placed.begin_ms - origin[r]);
      const double w = std::max(2.0, x_of(placed.end_ms - origin[r]) - x);
      const std::string kind(kind_name(placed.step.kind));
      svg += "<rect data-set=\"" + std::to_string(std::max<std::int64_t>(0, placed.step.set)) +
             "\" data-kind=\"" + kind + "\" class=\"k-" + kind + (placed.anomaly ? " bad" : "") +
             "\" x=\"" + number(x) + "\" y=\"" + number(top) + "\" width=\"" + number(w) +
             "\" height=\"" + number(bar) + "\"><title>" + step_title(placed) + "</title></rect>\n";
    }
  }
  if (!own_start) {
    const std::string end_x = number(x_of(end_ms));
    svg += "<line class=\"end" +
           std::string(summary.ended() && summary.run.end->status == 0 ? "" : " bad") + "\" x1=\"" +
           end_x + "\" y1=\"" + number(plot_top) + "\" x2=\"" + end_x + "\" y2=\"" +
           number(bottom) + "\"><title>" +
           (summary.ended() ? "end of the run" : "last record: no end record") +
           "</title></line>\n";
  }
  return svg + "</svg>\n";
}

std::int64_t solver_ms(const Summary& summary, const SetRow& set) {
  return set.solve ? std::max<std::int64_t>(0, summary.steps[*set.solve].step.ms) : 0;
}

// Names placed above a drawing in two lanes, each where it fits beside those
// placed before it, nearest lane first; one that fits nowhere is left out
// (its mark stays, and the page lists every anomaly).
class LabelLanes {
 public:
  LabelLanes(std::vector<double> baselines, double left, double right)
      : baselines_(std::move(baselines)), taken_(baselines_.size()), left_(left), right_(right) {}

  // The baseline of the lane the label goes in, centred near `x`, and where
  // its centre ends up; nullopt when it fits in none.
  std::optional<std::pair<double, double>> place(double x, std::size_t characters) {
    const double width = kCharWidth * static_cast<double>(characters);
    const double from = std::clamp(x - width / 2, left_, right_ - width);
    for (std::size_t lane = 0; lane < baselines_.size(); ++lane) {
      const bool free =
          std::none_of(taken_[lane].begin(), taken_[lane].end(), [from, width](const auto& span) {
            return from < span.second + kGap && span.first < from + width + kGap;
          });
      if (free) {
        taken_[lane].emplace_back(from, from + width);
        return std::make_pair(baselines_[lane], from + width / 2);
      }
    }
    return std::nullopt;
  }

 private:
  static constexpr double kGap = 8.0;
  std::vector<double> baselines_;
  std::vector<std::vector<std::pair<double, double>>> taken_;
  double left_;
  double right_;
};

// The solver time of every set over the set number, in columns of one set or
// of several, the sets with anomalies marked in red and the slowest named;
// each mark and name leads to the set's row in the table.
std::string overview_drawing(const Summary& summary) {
  const std::int64_t last = summary.sets.back().set;
  const std::int64_t count = std::max(last, summary.sets_asked());
  const double plot_width = kPlotRight - kPlotLeft;
  const std::int64_t columns = std::min<std::int64_t>(count, static_cast<std::int64_t>(plot_width));
  const double column_width = plot_width / static_cast<double>(columns);
  const auto column_of = [columns, count](std::int64_t set) {
    return static_cast<std::size_t>((std::max<std::int64_t>(set, 1) - 1) * columns / count);
  };
  const auto x_of = [count, plot_width](std::int64_t set) {
    return kPlotLeft + (static_cast<double>(set) - 0.5) * plot_width / static_cast<double>(count);
  };

  std::vector<std::int64_t> longest(columns, -1);
  std::vector<std::int64_t> total(columns, 0);
  std::vector<std::int64_t> sets_in(columns, 0);
  std::int64_t most = 1;
  for (const SetRow& set : summary.sets) {
    const std::size_t column = column_of(set.set);
    const std::int64_t ms = solver_ms(summary, set);
    longest[column] = std::max(longest[column], ms);
    total[column] += ms;
    ++sets_in[column];
    most = std::max(most, ms);
  }
  const std::int64_t ms_step = nice_step(most, 4);
  const std::int64_t ms_top = (most + ms_step - 1) / ms_step * ms_step;

  constexpr double kTop = 44;
  constexpr double kBottom = 194;
  const auto y_of = [ms_top](double ms) {
    return kBottom - (kBottom - kTop) * ms / static_cast<double>(ms_top);
  };
  const auto area = [&](const char* classes, const auto& value_of) {
    std::string path = "<path class=\"" + std::string(classes) + "\" d=\"M" +
                       std::to_string(kPlotLeft) + " " + number(kBottom);
    for (std::int64_t c = 0; c < columns; ++c) {
      const auto column = static_cast<std::size_t>(c);
      const double y = sets_in[column] > 0 ? y_of(value_of(column)) : kBottom;
      path += 'V';
      path += number(y);
      path += 'H';
      path += number(kPlotLeft + column_width * static_cast<double>(c + 1));
    }
    return path + "V" + number(kBottom) + "Z\"/>\n";
  };

  std::string svg = "<svg class=\"overview\" viewBox=\"0 0 " + std::to_string(kWidth) +
                    " 218\" role=\"img\" aria-label=\"solver time per set\">\n";
  if (last < count) {
    const double from =
        kPlotLeft + plot_width * static_cast<double>(last) / static_cast<double>(count);
    svg += "<path class=\"unreached\" d=\"M" + number(from) + " " + number(kTop) + "H" +
           std::to_string(kPlotRight) + "V" + number(kBottom) + "H" + number(from) + "Z\"/>\n";
    if (kPlotRight - from >= 100) {
      svg += text_element("unreached", (from + kPlotRight) / 2, (kTop + kBottom) / 2 + 4, "middle",
                          "not reached") +
             "\n";
    }
  }
  for (std::int64_t ms = 0; ms <= ms_top; ms += ms_step) {
    const std::string y = number(y_of(static_cast<double>(ms)));
    svg += "<line class=\"" + std::string(ms == 0 ? "axis" : "grid") + "\" x1=\"" +
           std::to_string(kPlotLeft - 4) + "\" y1=\"" + y + "\" x2=\"" +
           std::to_string(kPlotRight) + "\" y2=\"" + y + "\"/>\n";
    svg += text_element({}, kLabelRight, y_of(static_cast<double>(ms)) + 4, "end",
                        tick_label(ms, ms_step)) +
           "\n";
  }
  svg += text_element({}, kLabelRight, 26, "end", "solver time") + "\n";
  svg += text_element({}, kLabelRight, kBottom + 18, "end", "set") + "\n";
  const std::int64_t set_step = nice_step(count, 8);
  for (std::int64_t set = set_step; set <= count; set += set_step) {
    svg += text_element({}, x_of(set), kBottom + 18, "middle", std::to_string(set)) + "\n";
  }
  if (set_step > 1) svg += text_element({}, x_of(1), kBottom + 18, "middle", "1") + "\n";
  svg += area("peak", [&longest](std::size_t c) { return static_cast<double>(longest[c]); });
  svg += area("mean", [&total, &sets_in](std::size_t c) {
    return static_cast<double>(total[c]) / static_cast<double>(sets_in[c]);
  });

  std::map<std::int64_t, std::string> why;
  for (const Anomaly& anomaly : summary.anomalies) {
    if (anomaly.set <= 0) continue;
    std::string& text = why[anomaly.set];
    text += (text.empty() ? "" : "\n") + anomaly_text(anomaly, &html_text);
  }
  // A mark per column that holds sets with anomalies, leading to the first.
  struct Mark {
    std::int64_t set = 0;
    std::int64_t others = 0;
    std::int64_t last = 0;
  };
  std::vector<Mark> marks;
  std::size_t marked_column = SIZE_MAX;
  for (const SetRow& set : summary.sets) {
    if (!set.anomaly) continue;
    if (column_of(set.set) == marked_column) {
      ++marks.back().others;
      marks.back().last = set.set;
      continue;
    }
    marked_column = column_of(set.set);
    marks.push_back({set.set, 0, set.set});
  }
  std::vector<const SetRow*> slowest;
  for (const SetRow& set : summary.sets) {
    if (set.solve) slowest.push_back(&set);
  }
  const std::size_t named = std::min(kSlowestNamed, slowest.size());
  std::partial_sort(slowest.begin(), slowest.begin() + static_cast<std::ptrdiff_t>(named),
                    slowest.end(), [&summary](const SetRow* a, const SetRow* b) {
                      return solver_ms(summary, *a) > solver_ms(summary, *b);
                    });
  slowest.resize(named);

  for (const Mark& mark : marks) {
    std::string title = why.count(mark.set) > 0 ? why[mark.set] : "set " + std::to_string(mark.set);
    if (mark.others > 0) {
      title += "\nand " + std::to_string(mark.others) + " more " +
               (mark.others == 1 ? "set" : "sets") + " with anomalies up to set " +
               std::to_string(mark.last);
    }
    const double x = x_of(mark.set);
    svg += linked(mark.set, "<path class=\"mark\" d=\"M" + number(x) + " " + number(kTop) + "V" +
                                number(kBottom) + "M" + number(x - 4) + " " + number(kTop - 7) +
                                "h8l-4 7z\"><title>" + title + "</title></path>") +
           "\n";
  }
  for (const SetRow* set : slowest) {
    const std::int64_t ms = solver_ms(summary, *set);
    svg += linked(set->set, "<circle class=\"slow\" cx=\"" + number(x_of(set->set)) + "\" cy=\"" +
                                number(y_of(static_cast<double>(ms))) + "\" r=\"3.5\"><title>set " +
                                std::to_string(set->set) + ": the solver took " +
                                format_duration(ms) + "</title></circle>") +
           "\n";
  }

  // The names: the sets with anomalies first, then the slowest, a slow set
  // with an anomaly named once with its time.
  LabelLanes lanes({kTop - 12, kTop - 28}, kPlotLeft, kWidth - 4);
  const auto name = [&](std::int64_t set, const std::string& text, bool bad) {
    if (const auto place = lanes.place(x_of(set), text.size())) {
      svg += linked(set, text_element(bad ? "label bad" : "label slow", place->second, place->first,
                                      "middle", text)) +
             "\n";
    }
  };
  const auto time_of = [&](std::int64_t number) {
    const auto found = std::find_if(slowest.begin(), slowest.end(),
                                    [number](const SetRow* set) { return set->set == number; });
    return found == slowest.end() ? std::string()
                                  : ", " + format_duration(solver_ms(summary, **found));
  };
  for (const Mark& mark : marks) {
    name(mark.set, "set " + std::to_string(mark.set) + time_of(mark.set), true);
  }
  for (const SetRow* set : slowest) {
    if (!set->anomaly) {
      name(set->set, "set " + std::to_string(set->set) + time_of(set->set), false);
    }
  }
  return svg + "</svg>\n";
}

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

// The drawings with their captions and the legend.
std::string timeline_html(const Summary& summary) {
  std::vector<const SetRow*> sets;
  if (summary.sets.size() <= kSetsDrawnWhole) {
    for (const SetRow& set : summary.sets) sets.push_back(&set);
    return steps_drawing(summary, rows_of(summary, sets), false, 645) + legend();
  }

  std::size_t with_anomalies = 0;
  for (const SetRow& set : summary.sets) {
    if (!set.anomaly) continue;
    ++with_anomalies;
    if (sets.size() < kDetailedSetsAtMost) sets.push_back(&set);
  }
  const std::int64_t count = std::max(summary.sets.back().set, summary.sets_asked());
  const std::int64_t columns = std::min<std::int64_t>(count, kPlotRight - kPlotLeft);
  std::string html = "<p class=\"caption\">Solver time ";
  if (columns == count) {
    html += "of each set";
  } else {
    html += "per set in columns of " + std::string(count % columns == 0 ? "" : "about ") +
            std::to_string((count + columns / 2) / columns) +
            " sets: the longest of each column (light) and their mean (dark)";
  }
  html +=
      "; sets with anomalies in red, the slowest named. A mark or a name leads to its set in "
      "the table.</p>\n" +
      overview_drawing(summary);

  const std::vector<Row> rows = rows_of(summary, sets);
  if (rows.empty()) return html;
  html += "<p class=\"caption\">The steps of ";
  if (with_anomalies > 0) {
    html += with_anomalies == sets.size()
                ? std::string(with_anomalies == 1 ? "the set" : "the sets")
                : "the first " + std::to_string(sets.size()) + " of the " +
                      std::to_string(with_anomalies) + " sets";
    html += " with anomalies" +
            std::string(rows.size() > sets.size() ? " and of the programs after the sets" : "");
  } else {
    html += "the programs after the sets";
  }
  html +=
      ", each row from its own start:</p>\n" + steps_drawing(summary, rows, true, 400) + legend();
  return html;
}

// The table of sets comes in blocks of rows that the browser lays out only
// when they come into view; a block's height is known before that, every
// row being one line of a fixed height.
constexpr std::size_t kRowsPerBlock = 500;
constexpr int kRowPixels = 26;
// The page's first screen lists this many anomalies at most; the table
// marks every set that has one.
constexpr std::size_t kAnomaliesListed = 200;

std::string cell(const std::string& text, bool bad, bool numeric = false) {
  std::string classes = std::string(numeric ? "num" : "") + (bad ? (numeric ? " bad" : "bad") : "");
  return "<td" + (classes.empty() ? std::string() : " class=\"" + classes + "\"") + ">" +
         html_text(text) + "</td>";
}

// A set's cell, short: tens of thousands of them make most of a long run's
// page, so the closing tags HTML allows to leave out are left out and the
// numbers are aligned by their column.
std::string set_cell(const std::string& text, bool bad) {
  return (bad ? "<td class=\"bad\">" : "<td>") + html_text(text);
}

// A step the journal does not hold: greyed when the run never came to it.
std::string missing_set_cell(const std::string& text) {
  return text == "-" ? set_cell(text, false) : "<td class=\"not-run\">" + html_text(text);
}
std::string missing_cell(const std::string& text) {
  return text == "-" ? cell(text, false) : "<td class=\"not-run\">" + html_text(text) + "</td>";
}

bool copies_bad(const Summary& summary, const std::vector<std::size_t>& copies) {
  return std::any_of(copies.begin(), copies.end(),
                     [&summary](std::size_t index) { return summary.steps[index].anomaly; });
}

// Whether a step is shown as a row of its own, as the programs after the sets
// and the commands at the final pause are; other steps are their set's.
std::vector<bool> own_rows(const Summary& summary) {
  std::vector<bool> own(summary.steps.size(), false);
  for (std::size_t index : summary.others) own[index] = true;
  return own;
}

std::string set_row(const Summary& summary, const SetRow& set, bool paused,
                    const std::string& missing) {
  const bool copies = set.set <= 10;
  std::vector<std::size_t> collect;
  if (set.collect) collect.push_back(*set.collect);
  const Step* solve = set.solve ? &summary.steps[*set.solve].step : nullptr;
  const auto copies_cell = [&](const std::vector<std::size_t>& steps) {
    if (!copies) return set_cell("none", false);
    if (steps.empty()) return missing_set_cell(missing);
    return set_cell(copies_outcome(summary, steps), copies_bad(summary, steps));
  };
  std::string paused_text = set.pauses > 0 ? format_duration(set.paused_ms) : "-";
  if (!set.replies.empty()) {
    paused_text += ", " + std::to_string(set.replies.size()) +
                   (set.replies.size() == 1 ? " command" : " commands");
  }
  const std::string number = std::to_string(set.set);
  return "<tr data-set=\"" + number + "\" id=\"set-" + number + "\"" +
         (set.anomaly ? " class=\"anomaly\"" : "") + ">" + set_cell(number, false) +
         copies_cell(set.stages) +
         (solve ? set_cell(outcome(*solve), is_anomaly(*solve)) : missing_set_cell(missing)) +
         set_cell(solve != nullptr && solve->started ? format_duration(solve->ms) : "-", false) +
         copies_cell(collect) +
         (paused ? set_cell(paused_text, copies_bad(summary, set.replies)) : std::string()) + "\n";
}

// Links to sets spread over a long run, the first and then about every
// twentieth of the way.
std::string jump_links(const Summary& summary) {
  if (summary.sets.size() <= kSetsDrawnWhole) return {};
  const std::int64_t last = summary.sets.back().set;
  const std::int64_t step = nice_step(last, 20);
  std::string html = "<nav class=\"jump\">go to set";
  std::int64_t linked = 0;
  for (std::int64_t wanted = 1; wanted <= last; wanted = (wanted / step + 1) * step) {
    const auto found =
        std::lower_bound(summary.sets.begin(), summary.sets.end(), wanted,
                         [](const SetRow& set, std::int64_t number) { return set.set < number; });
    if (found == summary.sets.end() || found->set == linked) continue;
    linked = found->set;
    html += " <a href=\"#set-" + std::to_string(linked) + "\">" + std::to_string(linked) + "</a>";
  }
  return html + "</nav>\n";
}

std::string set_table(const Summary& summary) {
  // Silent runs without a launch failure never pause: no column for it then.
  const bool paused = std::any_of(summary.sets.begin(), summary.sets.end(), [](const SetRow& set) {
    return set.pauses > 0 || !set.replies.empty();
  });
  const std::string table = std::string("<table class=\"sets") + (paused ? " paused" : "") +
                            "\"><colgroup><col><col><col><col><col>" + (paused ? "<col>" : "") +
                            "</colgroup>";
  const std::string heading =
      std::string(
          "<tr><th>set</th><th>copies in</th><th>solver</th><th>solver time</th>"
          "<th>copy out</th>") +
      (paused ? "<th>paused</th>" : "") + "</tr>";
  // The heading stays in view over the rows on a screen; printed, each
  // block's own heading repeats on every page.
  std::string html = "<div class=\"head\">\n" + jump_links(summary) + table + "<thead>" + heading +
                     "</thead></table>\n</div>\n";
  const std::string missing = missing_step_text(summary);
  for (std::size_t first = 0; first < summary.sets.size(); first += kRowsPerBlock) {
    const std::size_t end = std::min(summary.sets.size(), first + kRowsPerBlock);
    html += "<div class=\"block\" style=\"contain-intrinsic-height:auto " +
            std::to_string((end - first) * kRowPixels) + "px\">" + table +
            "<thead class=\"print\">" + heading + "</thead>\n<tbody>\n";
    for (std::size_t i = first; i < end; ++i) {
      html += set_row(summary, summary.sets[i], paused, missing);
    }
    html += "</tbody></table></div>\n";
  }

  // The programs after the sets, those never come to included; the
  // operator's commands have a table of their own.
  std::vector<std::size_t> programs;
  for (std::size_t index : summary.others) {
    if (summary.steps[index].step.kind != StepKind::kReply) programs.push_back(index);
  }
  const std::vector<StepKind> not_run = programs_not_run(summary);
  if (programs.empty() && not_run.empty() && summary.final_pauses == 0) return html;
  html += table + "\n<tbody class=\"others\">\n";
  const std::string rest = std::string("<td></td>") + (paused ? "<td></td>" : "") + "</tr>\n";
  for (std::size_t index : programs) {
    const PlacedStep& placed = summary.steps[index];
    html += "<tr data-kind=\"" + std::string(kind_name(placed.step.kind)) + "\" id=\"step-" +
            std::to_string(index) + "\"" + (placed.anomaly ? " class=\"anomaly\"" : "") + ">" +
            "<td colspan=\"2\">" + html_text(other_step_name(placed.step.kind)) + "</td>" +
            cell(outcome(placed.step), placed.anomaly) +
            cell(placed.step.started ? format_duration(placed.step.ms) : "-", false, true) + rest;
  }
  for (StepKind kind : not_run) {
    html += "<tr data-kind=\"" + std::string(kind_name(kind)) + "\"><td colspan=\"2\">" +
            html_text(other_step_name(kind)) + "</td>" + missing_cell("not run") +
            cell("-", false, true) + rest;
  }
  if (summary.final_pauses > 0) {
    html += "<tr data-kind=\"pause\"><td colspan=\"2\">final pause</td><td>-</td>" +
            cell(format_duration(summary.final_paused_ms), false, true) + "<td></td>" +
            (paused ? "<td></td>" : "") + "</tr>\n";
  }
  return html + "</tbody>\n</table>\n";
}

// Every command an operator typed at a pause, each with its own outcome.
std::string commands_table(const Summary& summary) {
  const std::vector<bool> own = own_rows(summary);
  std::string html =
      "<table class=\"commands\">\n<thead><tr><th>pause</th><th>operator's command</th>"
      "<th>outcome</th><th class=\"num\">time</th></tr></thead>\n<tbody>\n";
  for (std::size_t index : operator_commands(summary)) {
    const PlacedStep& placed = summary.steps[index];
    html +=
        "<tr data-kind=\"reply\"" +
        (own[index] ? " id=\"step-" + std::to_string(index) + "\"" : std::string()) +
        (placed.anomaly ? " class=\"anomaly\"" : "") + ">" +
        cell(pause_name(placed.step.set), false) + "<td><code>" + html_text(placed.step.command) +
        "</code></td>" + cell(outcome(placed.step), placed.anomaly) +
        cell(placed.step.started ? format_duration(placed.step.ms) : "-", false, true) + "</tr>\n";
  }
  return html + "</tbody>\n</table>\n";
}

// The rows the anomalies lead to: a set's own step to its set, a program
// after the sets or a command at the final pause to its own row; nothing for
// the run's own.
std::vector<std::string> anomaly_targets(const Summary& summary) {
  std::vector<std::string> targets(summary.anomalies.size());
  const std::vector<bool> own = own_rows(summary);
  // The steps' anomalies come first, in the order of the steps.
  std::size_t next = 0;
  for (std::size_t i = 0; i < summary.steps.size() && next < targets.size(); ++i) {
    const PlacedStep& placed = summary.steps[i];
    if (!placed.anomaly) continue;
    const Anomaly& anomaly = summary.anomalies[next];
    if (anomaly.kind == placed.step.kind && anomaly.set == placed.step.set) {
      targets[next] = own[i] ? "step-" + std::to_string(i) : "set-" + std::to_string(anomaly.set);
    }
    ++next;
  }
  return targets;
}

std::string anomalies_section(const Summary& summary) {
  std::string html = "<section class=\"anomalies\" id=\"anomalies\">\n<h2>Anomalies</h2>\n";
  std::string notes;
  for (const std::string& note : summary.notes) {
    notes += "<p class=\"note\">Note: " + html_text(note) + "</p>\n";
  }
  if (summary.anomalies.empty()) {
    return html + "<p class=\"none\">none</p>\n" + notes + "</section>\n";
  }
  const std::vector<std::string> targets = anomaly_targets(summary);
  html += "<ul class=\"anomalies\">\n";
  const std::size_t listed = std::min(kAnomaliesListed, summary.anomalies.size());
  for (std::size_t i = 0; i < listed; ++i) {
    const std::string text = anomaly_text(summary.anomalies[i], &html_text);
    html += "<li>" +
            (targets[i].empty() ? text : "<a href=\"#" + targets[i] + "\">" + text + "</a>") +
            "</li>\n";
  }
  if (listed < summary.anomalies.size()) {
    html += "<li class=\"more\">and " + std::to_string(summary.anomalies.size() - listed) +
            " more, each marked in the table</li>\n";
  }
  return html + "</ul>\n" + notes + "</section>\n";
}

// The run-time error that ended the run, what it means and what to do.
std::string error_section(const Summary& summary) {
  if (!summary.run.end || !summary.run.end->error) return {};
  const RunError& error = *summary.run.end->error;
  std::string html = "<section class=\"error\">\n<h2>Run-time error</h2>\n<p><code>" +
                     html_text(error_text(error)) + "</code></p>\n";
  if (const auto explanation = explain_error(error, summary.run)) {
    html += "<p><strong>What happened:</strong> " + html_text(explanation->meaning) + "</p>\n";
    html += "<p><strong>What to do:</strong> " + html_text(explanation->remedy) + "</p>\n";
  }
  return html + "</section>\n";
}

std::string figure(const std::string& name, const std::string& value, bool bad = false) {
  return "<div" + std::string(bad ? " class=\"bad\"" : "") + "><dt>" + name + "</dt><dd>" +
         html_text(value) + "</dd></div>";
}

}  // namespace

std::string html_report(const Summary& summary) {
  const Run& run = summary.run;
  const bool good = summary.exit_status() == 0;
  std::string status = summary.running   ? "running"
                       : summary.ended() ? status_text(summary)
                       : summary.died    ? "ended without an end record"
                                         : "no end record";
  // The badge says whether anything needs a look, not only how the run ended.
  const bool by_signal = summary.ended() && summary.run.end->signal;
  const std::size_t run_anomalies =
      (summary.ended() || summary.running ? 0 : 1) + (by_signal ? 1 : 0);
  const std::size_t step_anomalies = summary.anomalies.size() - run_anomalies;
  if (step_anomalies > 0) {
    status = (summary.ended() ? "status " + std::to_string(summary.run.end->status) : status) +
             ", " + std::to_string(step_anomalies) +
             (step_anomalies == 1 ? " anomaly" : " anomalies");
  }
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>setctl run " + std::to_string(summary.run_number) + " of " +
          std::to_string(summary.run_count) + ": " + html_text(status) + "</title>\n";
  html += "<style>" + std::string(page_style()) + "</style>\n</head>\n<body>\n<header>\n";
  html += "<h1>setctl run " + std::to_string(summary.run_number) + " of " +
          std::to_string(summary.run_count) + " <span class=\"badge " +
          (summary.running ? "running " : "") + (good ? "ok" : "bad") + "\">" + html_text(status) +
          "</span></h1>\n";
  if (summary.running) {
    // Written once: nothing on the page moves on with the run.
    html +=
        "<p class=\"snapshot\">A snapshot: the run was still going when this page was "
        "written (" +
        html_text(running_text(summary)) + "); write it again for what it has done since.</p>\n";
  }
  html += "<p class=\"meta\">started " + utc_time_text(run.start_ms) + " &middot; setctl " +
          html_text(run.start.version) + " (" + html_text(run.start.platform) + ", pid " +
          std::to_string(run.start.pid) + ") &middot; " + html_text(settings_text(summary)) +
          "</p>\n";
  html +=
      "<dl class=\"figures\">" + figure("run time", format_duration(summary.run_ms)) +
      figure("in the solver", format_duration(summary.solver_ms)) +
      figure("waiting at pauses", format_duration(summary.paused_ms)) +
      figure("sets", std::to_string(summary.sets.size()) +
                         (summary.sets_asked() > 0 ? " of " + std::to_string(summary.sets_asked())
                                                   : std::string())) +
      figure("anomalies", std::to_string(summary.anomalies.size()), !summary.anomalies.empty()) +
      "</dl>\n</header>\n";

  // What needs a look comes first, whatever the length of the run.
  html += error_section(summary);
  html += anomalies_section(summary);
  html += "<section>\n<h2>Timeline</h2>\n" + timeline_html(summary) + "</section>\n";
  html +=
      "<section id=\"sets\">\n<h2>Sets and programs</h2>\n" + set_table(summary) + "</section>\n";
  if (!operator_commands(summary).empty()) {
    html += "<section>\n<h2>Operator's commands</h2>\n" + commands_table(summary) + "</section>\n";
  }
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace setctl::report
