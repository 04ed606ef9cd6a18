// The command line of setctl-sweep: one of five commands, then its options
// and the cases.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace setctl::sweep {

enum class SweepCommand { kCase, kLocal, kSlurm, kReport, kForget, kHelp, kVersion };

struct SweepOptions {
  SweepCommand command = SweepCommand::kHelp;
  std::string template_dir;
  std::string out_dir;
  std::vector<std::string> cases;
  bool force = false;
  bool rerun_failed = false;    // run again the cases whose result failed or timed out
  std::int64_t timeout_ms = 0;  // 0: no time limit of our own
  unsigned retries = 0;         // more attempts at a case that failed or timed out
  unsigned cases_per_task = 0;  // 0: as few tasks as the cluster's array limit needs
  unsigned jobs = 0;            // 0: one per CPU
  unsigned max_running = 0;     // 0: as many as Slurm gives
  bool no_wait = false;
  std::vector<std::string> sbatch_options;
  std::optional<std::string> html;
  bool tsv = false;           // report: the rows as tab-separated values, for programs
  bool all = false;           // report: every case ever recorded, not the latest command's
  bool with_results = false;  // forget: the cases' gathered folders go too
  // case: run for `local` or a Slurm task, whose own list of cases stays
  // the out folder's latest command.
  bool in_study = false;
  // case, local: one case at a time in C:\ZEMB\ itself, put back as it was
  // after each, rather than in private drives laid out from a template.
  bool in_place = false;
};

struct ParsedSweepOptions {
  std::optional<SweepOptions> options;
  std::string error;  // why the command line is not usable
};

ParsedSweepOptions parse_sweep_options(const std::vector<std::string>& arguments);

inline constexpr const char* kSweepUsage =
    "usage: setctl-sweep case (--template T | --in-place) --out O [RUN-OPTIONS] CASE\n"
    "       setctl-sweep local --template T --out O [--jobs N] [RUN-OPTIONS] CASE...\n"
    "       setctl-sweep local --in-place --out O [RUN-OPTIONS] CASE...\n"
    "       setctl-sweep slurm --template T --out O [--max-running N] [--cases-per-task K]\n"
    "                          [--no-wait] [RUN-OPTIONS] [-- SBATCH-OPTIONS...] CASE...\n"
    "       setctl-sweep report O [--all] [--html FILE] [--tsv]\n"
    "       setctl-sweep forget O [--with-results] NAME...\n"
    "       setctl-sweep --help | --version\n"
    "RUN-OPTIONS: [--force | --rerun-failed] [--timeout DURATION] [--retries N]\n";

}  // namespace setctl::sweep
