/*
 * Turns the folders a study gathered into rows and shows them three ways. `read_case` reads one
 * case folder's status, journal, attempts, time-limit and check files into a `CaseRow` with a
 * state and a why-line that ends by naming the file to see. `in_showing_order` sorts the rows by
 * state, then by name. `overview_text`, `overview_tsv` and `overview_page` then render the same
 * rows, all starting from the seven cells built by `cells`, as a terminal table, tab-separated
 * values and an HTML page. `progress_text` gives the running line of a sweep under way, and
 * `overview_status` turns the rows into the exit status.
 */
#include "overview.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "byte_text.h"
#include "case_files.h"
#include "case_why.h"
#include "display_text.h"
#include "page_style.h"
#include "time_text.h"

namespace setctl::sweep {

namespace {

// An exit status as a run writes it: 0 to 255 and a line end. Anything
// else, 4294967296 included, is no status at all rather than a wrapped one.
std::optional<int> status_in(const std::string& text) {
  // Two to four bytes with a final line end allow one to three digits, so "255\n" gives 255, "\n"
  // gives nothing and "1234\n" is refused by its length before any digit is read. Three digits
  // cannot overflow `int`.
  if (text.size() < 2 || text.size() > 4 || text.back() != '\n') return std::nullopt;
  int value = 0;
  // Leading zeros are accepted: "007\n" reads as 7. The attempts file is read with this same rule,
  // so an attempt count above 255 is ignored too.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  if (value > 255) return std::nullopt;
  return value;
}

// The cells of a row, in the columns' order.
constexpr std::array<const char*, 7> kColumns = {"case",      "result", "status", "sets",
                                                 "anomalies", "run",    "solver"};

// Shared by the text, TSV and HTML forms, so a column changed here changes all three. A cell with
// nothing to show holds "-".
std::array<std::string, 7> cells(const CaseRow& row) {
  std::array<std::string, 7> cell = {
      row.name, std::string(state_word(row.state)), "-", "-", "-", "-", "-"};
  // A first-time result stays the bare word, while a retried one reads, for example, "ok after 3
  // attempts". The TSV form puts the bare word back.
  if (row.attempts > 1) cell[1] += " after " + std::to_string(row.attempts) + " attempts";
  if (row.status) cell[2] = std::to_string(*row.status);
  if (row.figures) {
    // Sets as run over asked, for example "8/10". The sets, anomalies and time cells stay "-" when
    // the journal held no run.
    cell[3] = std::to_string(row.figures->sets_run) + "/" + std::to_string(row.figures->sets_asked);
    cell[4] = std::to_string(row.figures->anomalies);
    cell[5] = report::format_duration(row.figures->run_ms);
    cell[6] = report::format_duration(row.figures->solver_ms);
  }
  return cell;
}

// A path as a link: every byte but the unreserved ones and '/' escaped, so
// that a case named "a#1" or "50%" links to its own folder. A Windows path
// from a drive keeps its drive's colon and leads with '/' ("/C:/out/..."),
// as a relative link's first part may hold no colon.
std::string link_to(const std::string& path) {
  // Each escaped byte becomes '%' and two upper-case hex digits, high nibble first: '#' gives
  // "%23" and '%' gives "%25".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string link;
  std::string_view rest = path;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Only a letter, a colon and a slash count as a drive. "C:/out/a#1" becomes "/C:/out/a%231",
  // while "C:out" has no slash and its colon is escaped like any other byte.
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && path[2] == '/') {
    link = "/" + path.substr(0, 2);
    rest.remove_prefix(2);
  }
  for (const char c : rest) {
    // Taken as unsigned so that bytes past 127, such as those of a UTF-8 name, shift and mask to
    // two hex digits rather than index with a negative value.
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

// One slot per `CaseState`, matching the eight words of `state_word`. `counts` indexes by the
// enum's value, so it relies on every state being below this.
constexpr std::size_t kStates = 8;

// What is over and not ok: a case running or queued is on its way.
bool needs_look(CaseState state) {
  // Not run and stopped by the check both count as needing a look, as do failed, timed out and
  // interrupted.
  return state != CaseState::kOk && state != CaseState::kRunning && state != CaseState::kQueued;
}
// Past this many rows a table no longer fits a terminal.
constexpr std::size_t kScreenRows = 40;
// The terminal's closing "need a look" line names at most this many cases and counts the rest.
constexpr std::size_t kNamedAtTheEnd = 20;
// The page lists this many cases that need a look before its table, which
// shows them all first; the chart comes with this many run cases.
constexpr std::size_t kListedOnThePage = 100;
constexpr std::size_t kChartFrom = 200;
constexpr std::size_t kRowsPerBlock = 100;

// Counts each state's rows, indexed by the enum's value.
std::array<std::size_t, kStates> counts(const std::vector<CaseRow>& rows) {
  std::array<std::size_t, kStates> count{};
  for (const CaseRow& row : rows) ++count[static_cast<std::size_t>(row.state)];
  return count;
}

std::size_t count_of(const std::array<std::size_t, kStates>& count, CaseState state) {
  return count[static_cast<std::size_t>(state)];
}

std::string totals(const std::vector<CaseRow>& rows) {
  const std::array<std::size_t, kStates> count = counts(rows);
  // Ok and failed are always named, even at zero. The other states appear only when present, for
  // example "3 cases: 2 ok, 0 failed, 1 queued".
  std::string text = std::to_string(rows.size()) + (rows.size() == 1 ? " case: " : " cases: ") +
                     std::to_string(count_of(count, CaseState::kOk)) + " ok, " +
                     std::to_string(count_of(count, CaseState::kFailed)) + " failed";
  const std::pair<CaseState, const char*> others[] = {
      {CaseState::kTimedOut, " timed out"},
      {CaseState::kInterrupted, " interrupted"},
      {CaseState::kStopped, " stopped by the check"},
      {CaseState::kRunning, " running"},
      {CaseState::kQueued, " queued"},
      {CaseState::kNotRun, " not run"}};
  for (const auto& [state, words] : others) {
    if (count_of(count, state) > 0) text += ", " + std::to_string(count_of(count, state)) + words;
  }
  return text;
}

// A path below the out folder as the page links it.
std::string linked(const std::string& path, const std::string& out_dir,
                   const std::string& case_link) {
  // Only a path that starts with the out folder and a slash is rewritten. With out folder "out"
  // and an empty case link, "out/a/stderr.txt" becomes "a/stderr.txt", relative to a page in the
  // out folder. Any other path stays as it is.
  const std::string below = out_dir + "/";
  if (path.compare(0, below.size(), below) == 0) return case_link + path.substr(below.size());
  return path;
}

}  // namespace

std::string_view state_word(CaseState state) {
  switch (state) {
    case CaseState::kFailed:
      return "failed";
    case CaseState::kTimedOut:
      return "timed out";
    case CaseState::kInterrupted:
      return "interrupted";
    case CaseState::kStopped:
      return "stopped";
    case CaseState::kRunning:
      return "running";
    case CaseState::kQueued:
      return "queued";
    case CaseState::kNotRun:
      return "not run";
    case CaseState::kOk:
      return "ok";
  }
  return "";
}

// The checks go from the least to the most that was gathered. No folder means not run. A folder
// without a status file means setctl-check stopped the case before the run. Otherwise the state
// starts as failed and is refined by the status, the time-limit file, the journal's figures and
// the check's notes. Each branch sets `see` to the file the why-line names, and `why_html` later
// links that file.
CaseRow read_case(SweepOs& os, const std::string& out_dir, const std::string& name) {
  CaseRow row;
  row.name = name;
  const std::string folder = out_dir + "/" + name;
  if (!os.is_directory(folder)) {
    row.state = CaseState::kNotRun;
    row.why = "no result in " + folder;
    return row;
  }
  row.folder = folder;
  const std::optional<std::string> check = os.read_file(folder + "/" + kCheckFile);
  const std::optional<std::string> status_text = os.read_file(folder + "/" + kStatusFile);
  // No status file here, so the check's own first error becomes the why-line, with a count of the
  // others. When the check text yields no error, a generic line points at the check file.
  if (!status_text) {
    row.state = CaseState::kStopped;
    row.see = folder + "/" + kCheckFile;
    const CheckSaid said = read_check(check.value_or(""));
    if (said.error.empty()) {
      row.why = "setctl-check found what would stop the run: see " + row.see;
      return row;
    }
    row.why = said.error;
    // With three errors this reads "(and 2 more errors)", and with two "(and 1 more error)".
    if (said.errors > 1) {
      row.why += " (and " + std::to_string(said.errors - 1) +
                 (said.errors == 2 ? " more error)" : " more errors)");
    }
    row.why += ": see " + row.see;
    return row;
  }
  // A status file that does not parse leaves `status` empty, which the branch at 547 reports.
  row.status = status_in(*status_text);
  const std::optional<std::string> journal = os.read_file(folder + "/" + kJournalFile);
  if (journal) row.figures = run_figures(*journal);
  row.has_page = os.is_file(folder + "/" + kReportFile);
  if (const std::optional<std::string> attempts = os.read_file(folder + "/" + kAttemptsFile)) {
    if (const std::optional<int> number = status_in(*attempts); number && *number > 1) {
      row.attempts = static_cast<unsigned>(*number);
    }
  }
  // Failed is the default that each branch below keeps, unless it finds a timeout or a good run.
  row.state = CaseState::kFailed;
  // The page where it has the story, the run's standard error where the
  // program's own message is.
  const auto told_by_the_run = [&](const std::string& otherwise) {
    const std::string standard_error = os.read_file(folder + "/" + kStderrFile).value_or("");
    const std::optional<RunStory> story =
        run_story(journal.value_or(""), standard_error, row.status.value_or(0));
    if (!story) {
      row.see = folder + "/" + kStderrFile;
      row.why = otherwise + ": see " + row.see;
      return;
    }
    row.see = folder + "/" + (story->in_stderr || !row.has_page ? kStderrFile : kReportFile);
    row.why = story->what;
    if (story->first_anomaly && row.figures && row.figures->anomalies > 1) {
      row.why += " (the first of " + std::to_string(row.figures->anomalies) + " anomalies)";
    }
    row.why += ": see " + row.see;
  };
  const std::optional<std::string> limit = os.read_file(folder + "/" + kTimedOutFile);
  // Both are needed to call it timed out: the timeout exit status and the file holding the limit
  // in seconds. The same status without that file is treated as an ordinary non-zero status.
  if (row.status == kTimedOutStatus && limit) {
    row.state = CaseState::kTimedOut;
    row.see = folder + "/" + (row.has_page ? kReportFile : kStderrFile);
    std::string seconds = *limit;
    while (!seconds.empty() && seconds.back() == '\n') seconds.pop_back();
    const std::string where = journal ? where_it_ended(*journal) : std::string();
    row.why = "ended by the study's " + seconds + " s time limit" +
              (where.empty() ? std::string() : ", " + where) + ": see " + row.see;
  } else if (!row.status) {
    row.see = folder + "/" + kStatusFile;
    row.status.reset();
    row.why = row.see + " holds no exit status";
  } else if (*row.status != 0) {
    told_by_the_run("setctl ended with status " + std::to_string(*row.status));
  } else if (!row.figures) {
    row.see = folder + "/" + kJournalFile;
    row.why = "no run in its journal " + row.see;
  } else if (row.figures->anomalies > 0) {
    told_by_the_run(std::to_string(row.figures->anomalies) +
                    (row.figures->anomalies == 1 ? " anomaly" : " anomalies"));
  } else {
    row.state = CaseState::kOk;
    // A run can go well and still not be what was meant: the check's notes
    // say so before the run (results of an earlier run added, sets past
    // the tenth without results).
    const CheckSaid said = read_check(check.value_or(""));
    // Only the first note is quoted in the why-line. The count tells how many there are.
    row.notes = said.notes.size();
    if (row.notes > 0) {
      row.see = folder + "/" + kCheckFile;
      row.why = "ok, " + std::to_string(row.notes) + (row.notes == 1 ? " note: " : " notes: ") +
                said.notes.front() + ": see " + row.see;
    }
  }
  return row;
}

// Keeps only entries whose name passes `name_problem` and that are folders, in the order
// `names_in` gives them.
std::vector<std::string> gathered_cases(SweepOs& os, const std::string& out_dir) {
  std::vector<std::string> names;
  for (const std::string& name : os.names_in(out_dir)) {
    if (name_problem(name).empty() && os.is_directory(out_dir + "/" + name)) names.push_back(name);
  }
  return names;
}

std::vector<CaseRow> in_showing_order(std::vector<CaseRow> rows) {
  // Sorted by the enum's order of states, then by name bytes, which gives each row a distinct
  // place. Names in a gathered folder are expected to be unique.
  std::stable_sort(rows.begin(), rows.end(), [](const CaseRow& a, const CaseRow& b) {
    if (a.state != b.state) return a.state < b.state;
    return a.name < b.name;
  });
  return rows;
}

std::string overview_text(const std::vector<CaseRow>& rows) {
  std::vector<std::array<std::string, 7>> table;
  std::array<std::size_t, 7> width{};
  // Column widths start at the headings' widths and grow to the widest cell. Widths are measured
  // with `display_width` on the name after `terminal_name`, so escaped names still line up.
  for (std::size_t c = 0; c < kColumns.size(); ++c) width[c] = std::string_view(kColumns[c]).size();
  const auto shown = [](const std::array<std::string, 7>& raw) {
    std::array<std::string, 7> cell = raw;
    cell[0] = terminal_name(raw[0]);
    return cell;
  };
  for (const CaseRow& row : rows) {
    table.push_back(shown(cells(row)));
    for (std::size_t c = 0; c < width.size(); ++c)
      width[c] = std::max(width[c], display_width(table.back()[c]));
  }
  std::string text;
  const auto line = [&](const std::array<std::string, 7>& cell) {
    std::string out;
    for (std::size_t c = 0; c < cell.size(); ++c) {
      out += cell[c];
      // Two spaces after every padded cell, and none after the last column, so lines carry no
      // trailing blanks.
      if (c + 1 < cell.size()) out += std::string(width[c] - display_width(cell[c]) + 2, ' ');
    }
    text += out + "\n";
  };
  std::array<std::string, 7> heading;
  for (std::size_t c = 0; c < kColumns.size(); ++c) heading[c] = kColumns[c];
  line(heading);
  for (const auto& cell : table) line(cell);
  for (const CaseRow& row : rows) {
    // The why-line's text may come from a record, a lock or Slurm: it is
    // shown, never obeyed.
    if (row.state != CaseState::kOk || row.notes > 0) {
      text += terminal_name(row.name) + ": " + terminal_name(row.why) + "\n";
    }
  }
  // A table longer than a screen ends with what needs a look, so that on a
  // terminal it is also the last thing read.
  if (rows.size() > kScreenRows) {
    std::string names;
    std::size_t named = 0;
    std::size_t more = 0;
    for (const CaseRow& row : rows) {
      if (!needs_look(row.state)) continue;
      // After twenty names the loop keeps counting, so "and N more" gives the exact number left
      // out.
      if (named == kNamedAtTheEnd) {
        ++more;
        continue;
      }
      names += (named == 0 ? "" : ", ") + terminal_name(row.name);
      ++named;
    }
    if (named > 0) {
      text += "need a look: " + names +
              (more > 0 ? " and " + std::to_string(more) + " more" : std::string()) + "\n";
    }
  }
  // The totals line always comes last, even for an empty list of rows.
  return text + totals(rows) + "\n";
}

namespace {

// A field of a line of tab-separated values: the tab, the line end and
// the escape itself escaped, every other byte as it is.
std::string tsv_field(const std::string& text) {
  std::string field;
  field.reserve(text.size());
  for (const char c : text) {
    // A backslash is doubled first, so "a\tb" read back unambiguously turns into a tab while a
    // literal backslash followed by t stays as two characters. A reader must undo "\\" along with
    // "\t", "\n" and "\r".
    switch (c) {
      case '\\':
        field += "\\\\";
        break;
      case '\t':
        field += "\\t";
        break;
      case '\n':
        field += "\\n";
        break;
      case '\r':
        field += "\\r";
        break;
      default:
        field += c;
    }
  }
  return field;
}

// The files of a case's folder a program may want, in the columns' order.
constexpr std::array<const char*, 6> kFileColumns = {"",          kCheckFile,  kStdoutFile,
                                                     kStderrFile, kReportFile, kJournalFile};

}  // namespace

std::string overview_tsv(SweepOs& os, const std::vector<CaseRow>& rows) {
  // Nineteen columns: the seven of the text table, then attempts, notes, the raw milliseconds, the
  // case folder, five files, `see` and `why`.
  std::string text =
      "case\tresult\tstatus\tsets\tanomalies\trun\tsolver\tattempts\tnotes\trun_ms\t"
      "solver_ms\tfolder\tcheck.txt\tstdout\tstderr\treport.html\tjournal.jsonl\tsee\t"
      "why\n";
  for (const CaseRow& row : rows) {
    std::array<std::string, 7> cell = cells(row);
    // The word alone: the attempts have their own column.
    cell[1] = std::string(state_word(row.state));
    std::string line;
    for (const std::string& value : cell) line += tsv_field(value) + "\t";
    line += std::to_string(row.attempts) + "\t" + std::to_string(row.notes) + "\t";
    // The milliseconds are left empty, not "-", when the journal held no run, so a program can
    // read them as numbers.
    line += (row.figures ? std::to_string(row.figures->run_ms) : std::string()) + "\t";
    line += (row.figures ? std::to_string(row.figures->solver_ms) : std::string()) + "\t";
    for (const char* file : kFileColumns) {
      // The empty first entry stands for the case folder itself. A file column is filled only when
      // that file exists, and every path column is empty for a case never run, since `row.folder`
      // is empty then.
      const std::string path = row.folder + (*file == '\0' ? "" : "/") + file;
      const bool there = !row.folder.empty() && (*file == '\0' || os.is_file(path));
      line += (there ? tsv_field(path) : std::string()) + "\t";
    }
    line += tsv_field(row.see) + "\t" + tsv_field(row.why) + "\n";
    text += line;
  }
  return text;
}

namespace {

// A bad figure gets the "bad" class so the page's style can mark it.
std::string figure(const std::string& label, const std::string& value, bool bad = false) {
  return std::string("<div") + (bad ? " class=\"bad\"" : "") + "><dt>" + report::html_text(label) +
         "</dt><dd>" + report::html_text(value) + "</dd></div>";
}

std::string page_link(const std::string& href, const std::string& shown_html) {
  // The href is percent-escaped by `link_to` and then HTML-escaped, while `shown_html` is inserted
  // as given and must already be escaped.
  return "<a href=\"" + report::html_text(link_to(href)) + "\">" + shown_html + "</a>";
}

// The name, leading to the case's own page where it has one.
std::string name_cell(const CaseRow& row, const std::string& case_link) {
  const std::string name = html_name(row.name);
  // Only a case with a gathered page links. The case link is prefixed so the link works from the
  // page's folder.
  return row.has_page ? page_link(case_link + row.name + "/" + kReportFile, name) : name;
}

// The why-line with the file it names as a link.
std::string why_html(const CaseRow& row, const std::string& out_dir, const std::string& case_link) {
  // Only the first place the `see` path occurs in the why-line becomes a link. When it does not
  // occur, the whole line is plain escaped text.
  const std::size_t at = row.see.empty() ? std::string::npos : row.why.find(row.see);
  if (at == std::string::npos) return html_name(row.why);
  return html_name(row.why.substr(0, at)) +
         page_link(linked(row.see, out_dir, case_link), html_name(row.see)) +
         html_name(row.why.substr(at + row.see.size()));
}

std::string table_row(const CaseRow& row, const std::string& case_link) {
  const std::array<std::string, 7> cell = cells(row);
  std::string state_class(state_word(row.state));
  // The state word becomes a CSS class, with spaces replaced by hyphens: "timed out" gives the
  // class "timed-out", and "not run" gives "not-run".
  std::replace(state_class.begin(), state_class.end(), ' ', '-');
  std::string html = "<tr><td>" + name_cell(row, case_link);
  // Every state but ok also carries "bad", so running and queued are marked too.
  html += "</td><td class=\"" + state_class + (row.state == CaseState::kOk ? "" : " bad") + "\"";
  // The why-line is also the cell's tooltip.
  if (!row.why.empty()) html += " title=\"" + html_name(row.why) + "\"";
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
  return html + "</tr>\n";
}

// Past a few hundred cases a table no longer shows how run times spread:
// a curve of every case's run time, longest first, does.
std::string run_time_chart(const std::vector<CaseRow>& rows) {
  std::vector<std::int64_t> times;
  for (const CaseRow& row : rows) {
    if (row.figures) times.push_back(row.figures->run_ms);
  }
  // Only rows with figures count toward the 200 that bring the chart, so not run and stopped cases
  // neither count nor appear.
  if (times.size() < kChartFrom) return {};
  std::sort(times.begin(), times.end(), std::greater<>());
  // At least 1 ms, so a study whose runs all took 0 ms does not divide by zero.
  const double longest = static_cast<double>(std::max<std::int64_t>(times.front(), 1));
  constexpr int kWidth = 1000;
  constexpr int kHeight = 160;
  std::string path = "M0," + std::to_string(kHeight);
  // At most one point per unit of width, sampling the sorted times evenly. With 2500 times, point
  // 1 takes time 2 at x = 1. With 300 times every time is drawn.
  const std::size_t points = std::min<std::size_t>(times.size(), kWidth);
  for (std::size_t point = 0; point < points; ++point) {
    const std::size_t at = point * times.size() / points;
    const int x = static_cast<int>(point * kWidth / points);
    // The longest time reaches y = 10, leaving a margin at the top, and a zero time lies on the
    // bottom line at y = 160.
    const int y =
        kHeight - static_cast<int>(static_cast<double>(times[at]) / longest * (kHeight - 10));
    path += " L" + std::to_string(x) + "," + std::to_string(y);
  }
  // Closed down to the bottom right and back to the start so the curve fills as an area.
  path += " L" + std::to_string(kWidth) + "," + std::to_string(kHeight) + " Z";
  return "<section>\n<h2>Run time per case</h2>\n<p class=\"caption\">" +
         std::to_string(times.size()) + " cases, longest first: longest " +
         report::format_duration(times.front()) + ", median " +
         report::format_duration(times[times.size() / 2]) + ", shortest " +
         report::format_duration(times.back()) + "</p>\n<svg class=\"chart\" viewBox=\"0 0 " +
         std::to_string(kWidth) + " " + std::to_string(kHeight) +
         "\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"run time per case\">"
         "<path class=\"peak\" d=\"" +
         path + "\"/></svg>\n</section>\n";
}

}  // namespace

std::string overview_page(const std::vector<CaseRow>& rows, const std::string& out_dir,
                          const std::string& case_link) {
  const std::array<std::size_t, kStates> count = counts(rows);
  std::int64_t run_ms = 0;
  std::int64_t solver_ms = 0;
  for (const CaseRow& row : rows) {
    if (!row.figures) continue;
    run_ms += row.figures->run_ms;
    solver_ms += row.figures->solver_ms;
  }
  std::size_t need_look = 0;
  for (const CaseRow& row : rows) need_look += needs_look(row.state) ? 1 : 0;
  const std::size_t going =
      count_of(count, CaseState::kRunning) + count_of(count, CaseState::kQueued);
  // An empty study is never called good, and cases still running or queued keep the badge from
  // reading "every case ok".
  const bool good = need_look == 0 && going == 0 && !rows.empty();
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>setctl-sweep: " +
      report::html_text(totals(rows)) + "</title>\n<style>" + report::page_style() +
      "</style>\n</head>\n<body>\n<header>\n<h1>setctl-sweep study <span class=\"badge " +
      (good ? "ok" : "bad") + "\">" +
      (good             ? std::string("every case ok")
       : need_look == 0 ? std::to_string(going) + " running or queued"
                        : std::to_string(need_look) +
                              (need_look == 1 ? " case needs" : " cases need") + " a look") +
      "</span></h1>\n<p class=\"meta\">" + html_name(out_dir) + " &middot; " +
      report::html_text(totals(rows)) + "</p>\n<dl class=\"figures\">" +
      figure("cases", std::to_string(rows.size()));
  for (std::size_t state = 0; state < kStates; ++state) {
    const auto which = static_cast<CaseState>(state);
    // Ok and failed always get a figure, even at zero. Other states appear only when present and
    // are marked bad whenever they have any rows.
    if (count[state] == 0 && which != CaseState::kOk && which != CaseState::kFailed) continue;
    html += figure(std::string(state_word(which)), std::to_string(count[state]),
                   which != CaseState::kOk && count[state] > 0);
  }
  html += figure("run time, all cases", report::format_duration(run_ms)) +
          figure("in the solver", report::format_duration(solver_ms)) + "</dl>\n</header>\n";
  if (need_look > 0) {
    html += "<section>\n<h2>Needs a look</h2>\n<ul class=\"anomalies\">\n";
    std::size_t listed = 0;
    for (const CaseRow& row : rows) {
      if (!needs_look(row.state)) continue;
      // `listed` reaches 100 only on the 101st row, so exactly 100 are listed before the "more"
      // line. With exactly 100 to list, no "more" line appears.
      if (listed++ == kListedOnThePage) {
        html += "<li class=\"more\">and " + std::to_string(need_look - kListedOnThePage) +
                " more, first in the table below</li>\n";
        break;
      }
      html += "<li><b>" + name_cell(row, case_link) + "</b> " +
              report::html_text(state_word(row.state)) + ": " + why_html(row, out_dir, case_link) +
              "</li>\n";
    }
    html += "</ul>\n</section>\n";
  }
  // Cases that ran well but whose check had notes: worth a look, not a
  // failure.
  std::size_t noted = 0;
  // Ok rows with check notes get their own list. They never count toward the badge or
  // `needs_look`.
  for (const CaseRow& row : rows) noted += row.state == CaseState::kOk && row.notes > 0 ? 1 : 0;
  if (noted > 0) {
    html += "<section>\n<h2>Ok, with notes</h2>\n<ul class=\"notes\">\n";
    std::size_t listed = 0;
    for (const CaseRow& row : rows) {
      if (row.state != CaseState::kOk || row.notes == 0) continue;
      if (listed++ == kListedOnThePage) {
        html += "<li class=\"more\">and " + std::to_string(noted - kListedOnThePage) +
                " more, their notes in the table below</li>\n";
        break;
      }
      html += "<li><b>" + name_cell(row, case_link) + "</b> " + why_html(row, out_dir, case_link) +
              "</li>\n";
    }
    html += "</ul>\n</section>\n";
  }
  // Empty below 200 run cases, so small studies show no chart.
  html += run_time_chart(rows);
  html += "<section>\n<h2>Cases</h2>\n<table>\n<thead><tr>";
  for (const char* column : kColumns) html += std::string("<th>") + column + "</th>";
  html += "</tr></thead>\n";
  // Rows in blocks that the browser lays out only when they come into
  // view: a study of ten thousand cases opens as fast as one of ten.
  for (std::size_t first = 0; first < rows.size(); first += kRowsPerBlock) {
    const std::size_t last = std::min(rows.size(), first + kRowsPerBlock);
    // The style's intrinsic height assumes 26 px a row. 250 rows give blocks of 100, 100 and 50,
    // reserving 2600, 2600 and 1300 px until each is laid out.
    html += "<tbody class=\"rows\" style=\"contain-intrinsic-height:auto " +
            std::to_string((last - first) * 26) + "px\">\n";
    for (std::size_t at = first; at < last; ++at) html += table_row(rows[at], case_link);
    html += "</tbody>\n";
  }
  return html + "</table>\n</section>\n</body>\n</html>\n";
}

std::string progress_text(std::size_t done, std::size_t total,
                          const std::vector<std::int64_t>& running, std::size_t failed,
                          std::int64_t now_ms) {
  std::string text =
      "setctl-sweep: " + std::to_string(done) + " of " + std::to_string(total) + " done";
  if (failed > 0) text += " (" + std::to_string(failed) + " failed)";
  text += ", " + std::to_string(running.size()) + " running";
  if (!running.empty()) {
    // Starting from `now_ms` means a start time later than now adds nothing, and the shown time is
    // never negative.
    std::int64_t first = now_ms;
    for (const std::int64_t started : running) first = std::min(first, started);
    // One run shows its own time, and several show only the oldest one's time.
    text += (running.size() == 1 ? " for " : ", the longest for ") +
            report::format_clock(now_ms - first);
  }
  // `min` keeps the subtraction from wrapping when done and running together exceed the total.
  // Done 3 of 10 with 2 running gives "5 to go".
  const std::size_t to_go = total - std::min(total, done + running.size());
  if (to_go > 0) text += ", " + std::to_string(to_go) + " to go";
  return text;
}

// Queued and running rows also make the status 1. An empty list of rows gives 0.
int overview_status(const std::vector<CaseRow>& rows) {
  for (const CaseRow& row : rows) {
    if (row.state != CaseState::kOk) return 1;
  }
  return 0;
}

}  // namespace setctl::sweep
