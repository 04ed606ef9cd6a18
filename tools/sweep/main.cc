#include <string>
#include <string_view>
#include <vector>

#include "case_files.h"
#include "case_run.h"
#include "case_state.h"
#include "display_text.h"
#include "overview.h"
#include "slurm_queue.h"
#include "study.h"
#include "sweep_entry.h"
#include "sweep_options.h"
#include "sweep_os.h"

namespace {

using namespace setctl::sweep;

constexpr const char* kHelp =
    "Runs many cases of setctl, each in a private drive, and gathers what each\n"
    "run made into OUT/<case>/.\n"
    "\n"
    "  case    one case, here\n"
    "  local   the cases, N at once on this machine (--jobs; default: one per CPU);\n"
    "          --in-place: one at a time in C:\\ZEMB\\ itself, put back as it was\n"
    "          after each, for solvers that name C:\\ZEMB\\ themselves\n"
    "  slurm   the cases as a Slurm job array, several to a task (--cases-per-task),\n"
    "          --max-running tasks at once; options after -- go to sbatch\n"
    "  report  one row per case of the latest command into the out folder (--all:\n"
    "          every case it knows); --html FILE writes a page, --tsv writes the\n"
    "          rows as tab-separated values for programs\n"
    "  forget  drops cases recorded by mistake from the out folder's records\n"
    "          (--with-results: their gathered folders too)\n"
    "\n"
    "A case is a folder with CONTROL.TXT, the set files and, for operator mode,\n"
    "REPLIES.TXT; the template holds the installation's programs. A case that\n"
    "has run is skipped unless --force (every case) or --rerun-failed (those\n"
    "that failed or timed out). --timeout ends a run that takes longer and\n"
    "gathers it as it stands; --retries runs a failed case again. Exit status:\n"
    "0 when every case's latest run ended with status 0 and no anomaly, 1\n"
    "otherwise, 2 for bad usage.\n";

int run_one_case(SweepOs& os, const SweepOptions& options) {
  // By hand, or from a scheduler of one's own: this case is the out
  // folder's latest command. The out folder must be there to hold it;
  // when it cannot be, the case says why.
  if (!options.in_study && study_problem(os, options).empty()) {
    const std::string name = case_name(options.cases[0]);
    remember_command(os, options, {name_problem(name).empty() ? name : options.cases[0]});
  }
  CaseSetup setup{options.template_dir, options.out_dir,      options.cases[0],   options.force,
                  os.own_directory(),   options.rerun_failed, options.timeout_ms, options.retries};
  setup.in_place = options.in_place;
  const CaseEnd end = run_case(os, setup);
  if (end.outcome == CaseOutcome::kInterrupted) return 128 + end.signal;
  if (end.outcome == CaseOutcome::kFailed || end.outcome == CaseOutcome::kBusy) {
    os.write(2, "setctl-sweep: " + end.message + "\n");
    return 1;
  }
  const std::vector<CaseRow> rows = {
      case_row(os, options.out_dir, case_name(options.cases[0]), nullptr)};
  os.write(1, overview_text(rows));
  return overview_status(rows);
}

// Said at the end of a report that leaves out cases of earlier commands,
// with the command that shows them: nothing is left out unsaid.
std::string hidden_line(std::size_t hidden, const std::string& out_dir) {
  if (hidden == 0) return {};
  bool plain = !out_dir.empty();
  for (const char c : out_dir) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("/._-+,:@%=").find(c) != std::string_view::npos);
  }
  std::string line = std::to_string(hidden);
  line += hidden == 1 ? " case of an earlier command" : " cases of earlier commands";
  line += " not shown: setctl-sweep report ";
  line += terminal_name(plain ? out_dir : command_word(out_dir));
  return line + " --all\n";
}

int report(SweepOs& os, const SweepOptions& options) {
  if (!os.is_directory(options.out_dir)) {
    os.write(2, "setctl-sweep: " + options.out_dir + " is not a folder\n");
    return 2;
  }
  const ReportCases cases = report_cases(os, options.out_dir, options.all);
  const std::vector<std::string>& names = cases.names;
  if (names.empty()) {
    os.write(2, "setctl-sweep: no case in " + options.out_dir + "\n");
    return 1;
  }
  // Cases of a job array are shown as Slurm has them now: queued, running,
  // or ended without a result.
  const QueueView queue = queue_of(os, options.out_dir, names);
  std::vector<CaseRow> rows;
  rows.reserve(names.size());
  for (const std::string& name : names) rows.push_back(case_row(os, options.out_dir, name, &queue));
  rows = in_showing_order(rows);
  if (options.tsv) {
    // Nothing but rows on standard output: what is said of the table goes
    // to standard error.
    os.write(1, overview_tsv(os, rows));
    if (cases.hidden > 0) os.write(2, hidden_line(cases.hidden, options.out_dir));
  } else {
    os.write(1, overview_text(rows) + hidden_line(cases.hidden, options.out_dir));
  }
  if (options.html) {
    // Links from the page to each case's files: short when the page is in
    // the out folder, else by the out folder's full path.
    const std::string& page = *options.html;
    const std::string page_folder =
        page.find('/') == std::string::npos ? "." : page.substr(0, page.find_last_of('/') + 1);
    const std::optional<std::string> out = os.real_path(options.out_dir);
    const std::optional<std::string> beside = os.real_path(page_folder);
    // Told apart by what they are, not by how they are spelt.
    const std::optional<std::string> out_id = out ? os.identity(*out) : std::nullopt;
    const std::string link = out_id && beside && out_id == os.identity(*beside)
                                 ? ""
                                 : out.value_or(options.out_dir) + "/";
    std::string html = overview_page(rows, options.out_dir, link);
    // The page says what it leaves out as the text does, under its figures.
    if (std::string hidden = hidden_line(cases.hidden, options.out_dir); !hidden.empty()) {
      hidden.pop_back();
      if (const std::size_t end = html.find("</header>"); end != std::string::npos) {
        html.insert(end, "<p class=\"meta\">" + html_name(hidden) + "</p>\n");
      }
    }
    if (std::string problem = os.write_file(page, html); !problem.empty()) {
      os.write(2, "setctl-sweep: " + problem + "\n");
      return 2;
    }
  }
  return overview_status(rows);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = program_arguments(argc, argv);
  // "/?" asks for help on Windows, as it does of the sibling programs.
  if (SETCTL_SLASH_OPTIONS != 0 && !arguments.empty() && arguments[0] == "/?") {
    arguments[0] = "--help";
  }
  SweepOs& os = system_os();
  const ParsedSweepOptions parsed = parse_sweep_options(arguments);
  if (!parsed.options) {
    os.write(2, "setctl-sweep: " + parsed.error + "\n" + kSweepUsage);
    return 2;
  }
  const SweepOptions& options = *parsed.options;
  switch (options.command) {
    case SweepCommand::kHelp:
      os.write(1, std::string(kSweepUsage) + "\n" + kHelp);
      return 0;
    case SweepCommand::kVersion:
      os.write(1, std::string("setctl-sweep ") + SETCTL_VERSION + "\n");
      return 0;
    case SweepCommand::kCase:
      os.adopt_orphans();
      return run_one_case(os, options);
    case SweepCommand::kLocal:
      os.adopt_orphans();
      return run_local(os, options);
    case SweepCommand::kSlurm:
      if (const std::string unavailable = slurm_unavailable(); !unavailable.empty()) {
        os.write(2, "setctl-sweep: " + unavailable + "\n");
        return 2;
      }
      return run_slurm(os, options);
    case SweepCommand::kReport:
      return report(os, options);
    case SweepCommand::kForget:
      return run_forget(os, options);
  }
  return 2;
}
