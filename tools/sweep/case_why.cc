#include "case_why.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "display_text.h"
#include "error_explanation.h"
#include "journal.h"
#include "summary.h"
#include "text_report.h"

namespace setctl::sweep {

namespace {

constexpr std::string_view kDrive = "C:\\ZEMB\\";
constexpr std::string_view kSweepLine = "setctl-sweep: ";
constexpr std::string_view kTemplateLine = "setctl-sweep: the template: ";
constexpr std::string_view kCaseLine = "setctl-sweep: the case, laid over the template: ";
constexpr std::string_view kCasesFile = " is the case's ";
constexpr std::string_view kTemplatesFile = " is the template's ";
constexpr std::string_view kNeither = " is in neither the case nor the template";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The C:\ZEMB\ name that begins at `at` (just after the prefix): up to the
// space, bracket or punctuation that ends a path in a message.
std::string drive_name_at(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size()) {
    const char c = text[end];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ')' || c == ',' ||
        c == ';' || c == '"' || c == '\'') {
      break;
    }
    if (c == ':' && (end + 1 == text.size() || text[end + 1] == ' ')) break;
    ++end;
  }
  while (end > at && text[end - 1] == '.') --end;
  return text.substr(at, end - at);
}

// Every C:\ZEMB\ name in `text`, each once, in order.
std::vector<std::string> drive_names(const std::string& text) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (std::size_t at = text.find(kDrive); at != std::string::npos;
       at = text.find(kDrive, at + kDrive.size())) {
    const std::string name = drive_name_at(text, at + kDrive.size());
    if (!name.empty() && seen.insert(name).second) names.push_back(name);
  }
  return names;
}

// A name below C:\ZEMB\ as a path below a folder.
std::string slashed(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// Which file a C:\ZEMB\ name was, as the sweep's lines in check.txt say.
struct DriveFile {
  enum class From { kCase, kTemplate, kNeither };
  From from = From::kNeither;
  std::string path;
};

struct DriveMap {
  std::string template_dir;
  std::string case_dir;
  std::map<std::string, DriveFile> files;

  // "neither /x/cases/c nor /x/template", or as much as is known.
  std::string neither() const {
    if (case_dir.empty() || template_dir.empty()) return "neither the case nor the template";
    return "neither " + case_dir + " nor " + template_dir;
  }

  // `text` with each C:\ZEMB\ name the map knows as the case's or the
  // template's file; one that neither held keeps its name, said once.
  std::string mapped(const std::string& text) const {
    std::string out;
    std::set<std::string> told;
    std::size_t done = 0;
    for (std::size_t at = text.find(kDrive); at != std::string::npos;
         at = text.find(kDrive, done)) {
      const std::string name = drive_name_at(text, at + kDrive.size());
      out += text.substr(done, at - done);
      done = at + kDrive.size() + name.size();
      const auto found = files.find(name);
      if (name.empty() || found == files.end()) {
        out += text.substr(at, done - at);
        continue;
      }
      if (found->second.from != DriveFile::From::kNeither) {
        out += found->second.path;
        continue;
      }
      out += text.substr(at, done - at);
      if (told.insert(name).second) out += " (in " + neither() + ")";
    }
    return out + text.substr(done);
  }
};

DriveMap drive_map(const std::vector<std::string>& lines) {
  DriveMap map;
  for (const std::string& line : lines) {
    if (starts_with(line, kTemplateLine)) {
      map.template_dir = line.substr(kTemplateLine.size());
      continue;
    }
    if (starts_with(line, kCaseLine)) {
      map.case_dir = line.substr(kCaseLine.size());
      continue;
    }
    const std::string drive_line = std::string(kSweepLine) + std::string(kDrive);
    if (!starts_with(line, drive_line)) continue;
    const std::string rest = line.substr(drive_line.size());
    const std::size_t space = rest.find(' ');
    if (space == 0 || space == std::string::npos) continue;
    const std::string name = rest.substr(0, space);
    const std::string_view said = std::string_view(rest).substr(space);
    DriveFile file;
    if (starts_with(said, kCasesFile)) {
      file.from = DriveFile::From::kCase;
      file.path = std::string(said.substr(kCasesFile.size()));
    } else if (starts_with(said, kTemplatesFile)) {
      file.from = DriveFile::From::kTemplate;
      file.path = std::string(said.substr(kTemplatesFile.size()));
    } else if (said != kNeither) {
      continue;
    }
    map.files[name] = file;
  }
  return map;
}

// A finding's line of the check: "error: CODE: MESSAGE".
struct Finding {
  std::string severity;
  std::string code;
  std::string message;
};

std::optional<Finding> finding_in(const std::string& line) {
  for (const char* severity : {"error", "warning", "note"}) {
    const std::string prefix = std::string(severity) + ": ";
    if (!starts_with(line, prefix)) continue;
    const std::size_t colon = line.find(": ", prefix.size());
    if (colon == std::string::npos) return std::nullopt;
    return Finding{severity, line.substr(prefix.size(), colon - prefix.size()),
                   line.substr(colon + 2)};
  }
  return std::nullopt;
}

// The first error, as short as it can be said: the file it is about first.
std::string error_said(const Finding& error, const DriveMap& map) {
  if (!starts_with(error.message, kDrive)) return map.mapped(error.message);
  const std::string name = drive_name_at(error.message, kDrive.size());
  const auto found = map.files.find(name);
  if (found == map.files.end()) return map.mapped(error.message);
  const DriveFile& file = found->second;
  const std::string shown = slashed(name);
  if (error.code == "flag-present" && file.from != DriveFile::From::kNeither) {
    const bool from_case = file.from == DriveFile::From::kCase;
    return shown + " came with the " + (from_case ? "case" : "template") + " (" + file.path +
           "): remove it" + (from_case ? "" : " from the template");
  }
  if (error.code == "set-file-missing") {
    const std::string clause = error.message.substr(0, error.message.find(": "));
    if (file.from == DriveFile::From::kNeither) {
      return shown + clause.substr(kDrive.size() + name.size()) + " (" + map.neither() +
             " holds it)";
    }
    return map.mapped(clause);
  }
  return map.mapped(error.message);
}

std::optional<report::Summary> last_run(const std::string& journal) {
  report::JournalReader reader;
  reader.feed(journal);
  reader.finish();
  if (reader.error() || reader.runs().empty()) return std::nullopt;
  const std::size_t count = reader.runs().size();
  return report::summarize(reader.runs().back(), count, count, true);
}

std::string as_written(std::string_view text) {
  return std::string(text);
}

// What the program a step ran wrote to the run's standard error, where
// its lines begin with its name as the calculation programs and the copy
// command write them ("MOVRA.EXE: FSM.TXT, line 1: ..."): the last line of
// its first stretch of lines, which ends the first failure's story.
std::string program_message(const std::string& command, const std::string& standard_error) {
  std::string program = command.substr(0, command.find(' '));
  if (const std::size_t slash = program.find_last_of("\\/"); slash != std::string::npos) {
    program = program.substr(slash + 1);
  }
  if (program.empty()) return {};
  const std::string prefix = program + ": ";
  std::string message;
  for (const std::string& line : lines_of(standard_error)) {
    if (starts_with(line, prefix) && line.size() > prefix.size()) {
      message = line.substr(prefix.size());
    } else if (!message.empty()) {
      break;
    }
  }
  return message;
}

std::string last_line(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->find_first_not_of(" \t") != std::string::npos) return *line;
  }
  return {};
}

}  // namespace

std::string signal_name(int signal) {
  switch (signal) {
    case 1:
      return "SIGHUP";
    case 2:
      return "SIGINT";
    case 9:
      return "SIGKILL";
    case 15:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

std::string drive_lines(SweepOs& os, const std::string& check_text, const std::string& zemb,
                        const std::string& template_dir, const std::string& case_dir) {
  std::string names_in_findings;
  for (const std::string& line : lines_of(check_text)) {
    if (finding_in(line)) names_in_findings += line + "\n";
  }
  std::string text = std::string(kSweepLine) + std::string(kDrive) + " was " + zemb +
                     ", removed once the case was over\n" + std::string(kTemplateLine) +
                     template_dir + "\n" + std::string(kCaseLine) + case_dir + "\n";
  for (const std::string& name : drive_names(names_in_findings)) {
    const std::string below = slashed(name);
    text += std::string(kSweepLine) + std::string(kDrive) + name;
    // The case's REPLIES.TXT is the run's input and stays out of the drive.
    if (below != "REPLIES.TXT" && os.is_file(case_dir + "/" + below)) {
      text += std::string(kCasesFile) + case_dir + "/" + below + "\n";
    } else if (os.is_file(template_dir + "/" + below)) {
      text += std::string(kTemplatesFile) + template_dir + "/" + below + "\n";
    } else {
      text += std::string(kNeither) + "\n";
    }
  }
  return text;
}

CheckSaid read_check(const std::string& check_text) {
  const std::vector<std::string> lines = lines_of(check_text);
  const DriveMap map = drive_map(lines);
  CheckSaid said;
  for (const std::string& line : lines) {
    const std::optional<Finding> finding = finding_in(line);
    if (!finding) continue;
    if (finding->severity == "error") {
      if (said.errors++ == 0) {
        said.error_code = finding->code;
        said.error = error_said(*finding, map);
      }
    } else if (finding->code != "operator-pauses") {
      said.notes.push_back(map.mapped(finding->message));
    }
  }
  return said;
}

std::optional<RunStory> run_story(const std::string& journal, const std::string& standard_error,
                                  int status) {
  const std::optional<report::Summary> summary = last_run(journal);
  // setctl that could not write its journal says why on standard error.
  if (!summary && status == 0) return std::nullopt;
  RunStory story;
  if (summary && summary->ended() && summary->run.end->error) {
    // setctl's own error: the page says what happened and what to do.
    const report::RunError& error = *summary->run.end->error;
    story.what = "setctl stopped with " + report::error_text(error);
    if (const auto explanation = report::explain_error(error, summary->run)) {
      story.what += ": " + explanation->meaning;
    }
    return story;
  }
  // An earlier run's result in the sum is the check's note, not counted
  // as the study's anomaly: the story is the first one that is.
  if (summary) {
    const std::vector<report::Anomaly>& anomalies = summary->anomalies;
    const auto first =
        std::find_if(anomalies.begin(), anomalies.end(),
                     [](const report::Anomaly& anomaly) { return !anomaly.earlier_result; });
    if (first != anomalies.end()) {
      story.what = report::anomaly_text(*first, &as_written);
      story.first_anomaly = true;
      if (first->kind) {
        if (const std::string message = program_message(first->command, standard_error);
            !message.empty()) {
          story.what += ": " + message;
          story.in_stderr = true;
        }
      }
      return story;
    }
  }
  story.what = "setctl ended with status " + std::to_string(status);
  if (const std::string line = last_line(standard_error); !line.empty()) {
    story.what += ": " + line;
    story.in_stderr = true;
  }
  return story;
}

std::string where_it_ended(const std::string& journal) {
  const std::optional<report::Summary> summary = last_run(journal);
  if (!summary) return {};
  const report::Run& run = summary->run;
  const auto where = [](std::int64_t set, std::optional<StepKind> kind) {
    const std::string of = set > 0 ? "set " + std::to_string(set) + "'s " : std::string("the ");
    if (!kind) return "waiting for the operator at " + of + "pause";
    return "in " + of + std::string(report::running_step_name(*kind));
  };
  if (run.end && run.end->stopped) return where(run.end->stopped->set, run.end->stopped->kind);
  // Killed after its grace period: the records end where it was.
  if (run.end) return {};
  if (run.waiting) return where(run.waiting->set, std::nullopt);
  if (run.running) return where(run.running->set, run.running->kind);
  return {};
}

std::string page_with_notes(std::string page, const StudyNotes& notes) {
  std::string told;
  if (notes.timeout_s > 0) {
    told += "<p class=\"caption\">Ended by setctl-sweep at the study's time limit of " +
            std::to_string(notes.timeout_s) +
            " s (--timeout): the SIGTERM that ended the run was the study's, and the case was "
            "gathered as it stood.</p>\n";
  }
  if (notes.attempt > 1) {
    const std::string of = std::to_string(notes.attempt) + " of " + std::to_string(notes.attempt);
    // The journal of each attempt is new, so the page would call the run
    // "run 1 of 1" of a case that took several.
    for (int heading = 0; heading < 2; ++heading) {
      const std::string plain = "setctl run 1 of 1";
      const std::size_t at = page.find(plain);
      if (at == std::string::npos) break;
      page.replace(at, plain.size(), "setctl run, attempt " + of);
    }
    told += "<p class=\"caption\">Attempt " + of + " (--retries)";
    for (std::size_t earlier = 0; earlier < notes.earlier.size(); ++earlier) {
      told += earlier == 0 ? ": " : "; ";
      told += "attempt " + std::to_string(earlier + 1) + " " + html_name(notes.earlier[earlier]);
    }
    told +=
        ". Each attempt ran in a fresh drive; this page and the case's files are the last "
        "one's.</p>\n";
  }
  if (told.empty()) return page;
  // Under the heading, before the figures.
  std::size_t at = page.find("</h1>\n");
  if (at == std::string::npos) return page;
  at += 6;
  page.insert(at, told);
  return page;
}

}  // namespace setctl::sweep
