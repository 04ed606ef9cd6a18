#include "overview.h"

#include <algorithm>
#include <array>

#include "byte_text.h"
#include "case_files.h"
#include "time_text.h"

namespace setctl::sweep {

namespace {

std::string_view state_word(CaseState state) {
  switch (state) {
    case CaseState::kFailed:
      return "failed";
    case CaseState::kStopped:
      return "stopped";
    case CaseState::kNotRun:
      return "not run";
    case CaseState::kOk:
      return "ok";
  }
  return "";
}

std::optional<int> status_in(const std::string& text) {
  if (text.empty() || text.size() > 12 || text.back() != '\n') return std::nullopt;
  int sign = 1;
  std::size_t i = 0;
  if (text[0] == '-') {
    sign = -1;
    i = 1;
  }
  if (i + 1 >= text.size()) return std::nullopt;
  long long value = 0;
  for (; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return static_cast<int>(sign * value);
}

// The cells of a row, in the columns' order.
constexpr std::array<const char*, 7> kColumns = {"case",      "result", "status", "sets",
                                                 "anomalies", "run",    "solver"};

std::array<std::string, 7> cells(const CaseRow& row) {
  std::array<std::string, 7> cell = {
      row.name, std::string(state_word(row.state)), "-", "-", "-", "-", "-"};
  if (row.status) cell[2] = std::to_string(*row.status);
  if (row.figures) {
    cell[3] = std::to_string(row.figures->sets_run) + "/" + std::to_string(row.figures->sets_asked);
    cell[4] = std::to_string(row.figures->anomalies);
    cell[5] = report::format_duration(row.figures->run_ms);
    cell[6] = report::format_duration(row.figures->solver_ms);
  }
  return cell;
}

// A path as a link: every byte but the unreserved ones and '/' escaped, so
// that a case named "a#1" or "50%" links to its own folder.
std::string link_to(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string link;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      link += c;
    } else {
      link += '%';
      link += kHex[byte >> 4];
      link += kHex[byte & 15];
    }
  }
  return link;
}

std::string totals(const std::vector<CaseRow>& rows) {
  std::array<std::size_t, 4> count{};
  for (const CaseRow& row : rows) ++count[static_cast<std::size_t>(row.state)];
  std::string text = std::to_string(rows.size()) + (rows.size() == 1 ? " case: " : " cases: ") +
                     std::to_string(count[3]) + " ok, " + std::to_string(count[0]) + " failed";
  if (count[1] > 0) text += ", " + std::to_string(count[1]) + " stopped by the check";
  if (count[2] > 0) text += ", " + std::to_string(count[2]) + " not run";
  return text;
}

}  // namespace

CaseRow read_case(SweepOs& os, const std::string& out_dir, const std::string& name,
                  const std::string& problem) {
  CaseRow row;
  row.name = name;
  const std::string folder = out_dir + "/" + name;
  if (!os.is_directory(folder)) {
    row.state = problem.empty() ? CaseState::kNotRun : CaseState::kFailed;
    row.why = problem.empty() ? "no result in " + folder : problem;
    return row;
  }
  const std::optional<std::string> status_text = os.read_file(folder + "/" + kStatusFile);
  if (!status_text) {
    row.state = CaseState::kStopped;
    row.why = "setctl-check found what would stop the run: see " + folder + "/" + kCheckFile;
    return row;
  }
  row.status = status_in(*status_text);
  if (const std::optional<std::string> journal = os.read_file(folder + "/" + kJournalFile)) {
    row.figures = run_figures(*journal);
  }
  row.state = CaseState::kFailed;
  if (!row.status) {
    row.why = folder + "/" + kStatusFile + " holds no exit status";
  } else if (*row.status != 0) {
    row.why = "setctl ended with status " + std::to_string(*row.status) + ": see " + folder + "/" +
              kStderrFile;
  } else if (!row.figures) {
    row.why = "no run in its journal " + folder + "/" + kJournalFile;
  } else if (row.figures->anomalies > 0) {
    row.why = std::to_string(row.figures->anomalies) +
              (row.figures->anomalies == 1 ? " anomaly" : " anomalies") + ": see " + folder + "/" +
              kReportFile;
  } else {
    row.state = CaseState::kOk;
  }
  return row;
}

std::vector<std::string> gathered_cases(SweepOs& os, const std::string& out_dir) {
  std::vector<std::string> names;
  for (const std::string& name : os.names_in(out_dir)) {
    if (name_problem(name).empty() && os.is_directory(out_dir + "/" + name)) names.push_back(name);
  }
  return names;
}

std::vector<CaseRow> in_showing_order(std::vector<CaseRow> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const CaseRow& a, const CaseRow& b) {
    if (a.state != b.state) return a.state < b.state;
    return a.name < b.name;
  });
  return rows;
}

std::string overview_text(const std::vector<CaseRow>& rows) {
  std::vector<std::array<std::string, 7>> table;
  std::array<std::size_t, 7> width{};
  for (std::size_t c = 0; c < kColumns.size(); ++c) width[c] = std::string_view(kColumns[c]).size();
  for (const CaseRow& row : rows) {
    table.push_back(cells(row));
    for (std::size_t c = 0; c < width.size(); ++c)
      width[c] = std::max(width[c], table.back()[c].size());
  }
  std::string text;
  const auto line = [&](const std::array<std::string, 7>& cell) {
    std::string out;
    for (std::size_t c = 0; c < cell.size(); ++c) {
      out += cell[c];
      if (c + 1 < cell.size()) out += std::string(width[c] - cell[c].size() + 2, ' ');
    }
    text += out + "\n";
  };
  std::array<std::string, 7> heading;
  for (std::size_t c = 0; c < kColumns.size(); ++c) heading[c] = kColumns[c];
  line(heading);
  for (const auto& cell : table) line(cell);
  for (const CaseRow& row : rows) {
    if (row.state != CaseState::kOk) text += row.name + ": " + row.why + "\n";
  }
  return text + totals(rows) + "\n";
}

std::string overview_page(const std::vector<CaseRow>& rows, const std::string& case_link) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>setctl-sweep: " +
      report::html_text(totals(rows)) +
      "</title>\n<style>body{font-family:sans-serif;margin:1.5em}"
      "table{border-collapse:collapse}th,td{padding:.2em .8em;text-align:left;"
      "border-bottom:1px solid #ccc}td.failed,td.stopped{color:#b00020;font-weight:bold}"
      "td.not-run{color:#8a5a00}</style>\n</head>\n<body>\n<h1>" +
      report::html_text(totals(rows)) + "</h1>\n<table>\n<tr>";
  for (const char* column : kColumns) html += std::string("<th>") + column + "</th>";
  html += "</tr>\n";
  for (const CaseRow& row : rows) {
    const std::array<std::string, 7> cell = cells(row);
    std::string state_class(state_word(row.state));
    std::replace(state_class.begin(), state_class.end(), ' ', '-');
    html += "<tr data-case=\"" + report::html_text(row.name) + "\"><td>";
    if (row.figures) {
      html += "<a href=\"" + report::html_text(link_to(case_link + row.name + "/" + kReportFile)) +
              "\">" + report::html_text(row.name) + "</a>";
    } else {
      html += report::html_text(row.name);
    }
    html += "</td><td class=\"" + state_class + "\"";
    if (!row.why.empty()) html += " title=\"" + report::html_text(row.why) + "\"";
    // Appended piece by piece: GCC 12 warns falsely of `"<td>" + text`
    // (-Wrestrict, its bug 105329).
    html += ">";
    html += report::html_text(cell[1]);
    html += "</td>";
    for (std::size_t c = 2; c < cell.size(); ++c) {
      html += "<td>";
      html += report::html_text(cell[c]);
      html += "</td>";
    }
    html += "</tr>\n";
  }
  html += "</table>\n<ul>\n";
  for (const CaseRow& row : rows) {
    if (row.state != CaseState::kOk) {
      html += "<li>" + report::html_text(row.name + ": " + row.why) + "</li>\n";
    }
  }
  return html + "</ul>\n</body>\n</html>\n";
}

int overview_status(const std::vector<CaseRow>& rows) {
  for (const CaseRow& row : rows) {
    if (row.state != CaseState::kOk) return 1;
  }
  return 0;
}

}  // namespace setctl::sweep
