#include <algorithm>

#include "case_files.h"
#include "study.h"

namespace setctl::sweep {

namespace {

// The task's script: the case on the line of the list that the task's
// number picks, run by this program's `case` command on whatever node
// Slurm chose.
std::string task_script(const std::vector<std::string>& words, const std::string& list) {
  std::string script =
      "#!/bin/sh\n"
      "# One task of a setctl-sweep job array: the case on line SLURM_ARRAY_TASK_ID + 1.\n"
      "case_dir=$(sed -n \"$((SLURM_ARRAY_TASK_ID + 1))p\" " +
      shell_quoted(list) + ")\nexec";
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    script += ' ';
    script += shell_quoted(words[i]);
  }
  script += " \"$case_dir\"\n";
  return script;
}

// Runs a Slurm command to its end, its standard output and error in files
// of `folder`; the output, or nullopt with `problem` set.
std::optional<std::string> slurm_command(SweepOs& os, const std::vector<std::string>& argv,
                                         const std::string& folder, std::string& problem) {
  Command command;
  command.argv = argv;
  command.output = folder + "/" + argv[0] + ".out";
  command.error_output = folder + "/" + argv[0] + ".err";
  const std::optional<std::string> path = os.environment("PATH");
  // posix_spawn does not search PATH: the program is looked up here.
  std::string found;
  std::string rest = path.value_or("/usr/local/bin:/usr/bin:/bin");
  while (found.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string directory = rest.substr(0, colon);
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + argv[0];
    if (os.is_file(candidate)) found = candidate;
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  if (found.empty()) {
    problem = argv[0] + " not found on PATH: setctl-sweep slurm runs where Slurm's commands do";
    return std::nullopt;
  }
  command.argv[0] = found;
  const int child = os.start(command, problem);
  if (child < 0) return std::nullopt;
  Finished finished;
  for (;;) {
    auto [ended, how] = os.wait(child, false);
    if (ended == child) {
      finished = how;
      break;
    }
  }
  const std::string out = os.read_file(command.output).value_or("");
  if (finished.status != 0) {
    std::string err = os.read_file(command.error_output).value_or("");
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    // One line for the overview, however many Slurm wrote.
    for (std::size_t at = err.find('\n'); at != std::string::npos; at = err.find('\n', at)) {
      err.replace(at, 1, "; ");
    }
    problem = argv[0] + " ended with status " + std::to_string(finished.status) +
              (err.empty() ? std::string() : ": " + err);
    return std::nullopt;
  }
  return out;
}

std::size_t lines_in(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Takes its own copy of the options, whose paths it makes absolute.
int submit_study(SweepOs& os, SweepOptions options) {
  // Slurm runs the tasks elsewhere, from another current folder: every path
  // it is given is absolute, and the folders must be there now.
  const std::string here = os.real_path(".").value_or("/");
  const auto absolute = [&](const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : here + "/" + path;
  };
  options.template_dir = absolute(options.template_dir);
  options.out_dir = absolute(options.out_dir);
  for (std::string& path : options.cases) path = absolute(path);
  if (std::string problem = study_problem(os, options); !problem.empty()) {
    os.write(2, "setctl-sweep: " + problem + "\n");
    return 1;
  }
  std::vector<PlannedCase> cases = plan_cases(os, options);
  std::vector<std::size_t> submitted;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].problem.empty()) {
      os.write(2, "setctl-sweep: case " + cases[i].name + ": " + cases[i].problem + "\n");
    } else if (!cases[i].done) {
      submitted.push_back(i);
    }
  }
  tell_skipped(os, cases);
  if (submitted.empty()) {
    os.write(1, overview_text(study_rows(os, options.out_dir, cases)));
    return overview_status(study_rows(os, options.out_dir, cases));
  }

  // The array's own folder in the out folder, which the nodes share: the
  // case list, the task's script and the tasks' output.
  std::string folder;
  if (std::string problem = os.make_unique_directory(options.out_dir, ".slurm-", folder);
      !problem.empty()) {
    os.write(2, "setctl-sweep: " + problem + "\n");
    return 1;
  }
  std::string list;
  for (const std::size_t index : submitted) list += cases[index].path + "\n";
  const std::string list_path = folder + "/cases";
  const std::string script_path = folder + "/task.sh";
  for (const auto& [path, bytes] :
       {std::pair{list_path, list},
        std::pair{script_path, task_script(case_command(os, options, "CASE"), list_path)}}) {
    if (std::string problem = os.write_file(path, bytes); !problem.empty()) {
      os.write(2, "setctl-sweep: " + problem + "\n");
      return 1;
    }
  }
  std::string array = "--array=0-" + std::to_string(submitted.size() - 1);
  if (options.max_running > 0) {
    array += '%';
    array += std::to_string(options.max_running);
  }
  std::vector<std::string> sbatch = {"sbatch", "--parsable", "--job-name=setctl-sweep", array,
                                     "--output=" + folder + "/task-%a.out"};
  sbatch.insert(sbatch.end(), options.sbatch_options.begin(), options.sbatch_options.end());
  sbatch.push_back(script_path);
  std::string problem;
  const std::optional<std::string> answer = slurm_command(os, sbatch, folder, problem);
  if (!answer) {
    os.remove_tree(folder);
    for (const std::size_t index : submitted) cases[index].problem = "not submitted: " + problem;
    os.write(2, "setctl-sweep: the job array was not submitted: " + problem + "\n");
    os.write(1, overview_text(study_rows(os, options.out_dir, cases)));
    return 1;
  }
  // --parsable answers "JOB" or "JOB;CLUSTER".
  std::string job = answer->substr(0, answer->find_first_of(";\n"));
  os.write(2, "setctl-sweep: job array " + job + ": " + std::to_string(submitted.size()) +
                  (submitted.size() == 1 ? " case" : " cases") + "\n");
  if (options.no_wait) {
    os.write(1, "submitted job array " + job + "; setctl-sweep report " + options.out_dir +
                    " shows the cases as they end\n");
    return 0;
  }

  // squeue is asked at most once a second, less often as the wait grows;
  // `sbatch --wait` would ask only every 2, 10 and 42 s.
  const bool terminal = os.is_terminal(2);
  int pause_ms = 1000;
  const std::int64_t started_ms = os.monotonic_ms();
  int stopped_by = 0;
  for (;;) {
    std::string asked;
    const std::optional<std::string> queued = slurm_command(
        os, {"squeue", "--noheader", "--array", "--jobs=" + job, "--format=%i %T"}, folder, asked);
    // A job Slurm no longer knows has ended.
    const std::size_t left = queued ? lines_in(*queued) : 0;
    if (!queued && asked.find("Invalid job id") == std::string::npos) {
      os.write(2, "setctl-sweep: " + asked + "\n");
    }
    if (left == 0) break;
    if (terminal) {
      const std::size_t finished = submitted.size() - std::min(left, submitted.size());
      os.write(2, "\rsetctl-sweep: job array " + job + ": " + std::to_string(finished) + " of " +
                      std::to_string(submitted.size()) + " done, " + std::to_string(left) +
                      " queued or running\033[K");
    }
    for (int slept = 0; slept < pause_ms && os.stop_signal() == 0; slept += 100) os.sleep_ms(100);
    if (os.stop_signal() != 0) {
      stopped_by = os.stop_signal();
      break;
    }
    if (os.monotonic_ms() - started_ms > 60000) pause_ms = std::min(pause_ms + 1000, 10000);
  }
  if (terminal) os.write(2, "\r\033[K");
  if (stopped_by != 0) {
    os.write(1, overview_text(study_rows(os, options.out_dir, cases)));
    os.write(2, "setctl-sweep: stopped waiting: job array " + job +
                    " goes on; setctl-sweep report " + options.out_dir + " shows it later\n");
    return 1;
  }
  for (std::size_t task = 0; task < submitted.size(); ++task) {
    PlannedCase& planned = cases[submitted[task]];
    if (!os.is_directory(options.out_dir + "/" + planned.name)) {
      planned.problem = "its Slurm task " + job + "_" + std::to_string(task) +
                        " ended without a result: see " + folder + "/task-" + std::to_string(task) +
                        ".out";
    }
  }
  const std::vector<CaseRow> rows = study_rows(os, options.out_dir, cases);
  os.write(1, overview_text(rows));
  return overview_status(rows);
}

}  // namespace

int run_slurm(SweepOs& os, const SweepOptions& options) {
  return submit_study(os, options);
}

}  // namespace setctl::sweep
