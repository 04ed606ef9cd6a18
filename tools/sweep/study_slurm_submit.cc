#include <algorithm>
#include <map>

#include "case_files.h"
#include "overview.h"
#include "slurm_queue.h"
#include "study_files.h"
#include "study_slurm.h"

namespace setctl::sweep {

namespace {

// The task's script: the cases in the folder the task's number names, one
// after another, each by this program's `case` command on whatever node
// Slurm chose. A file per case holds its path as it is, whatever bytes its
// folders' names hold. A case that a signal ended ends the task: Slurm is
// cancelling it, or ending it at its time limit.
std::string task_script(const std::vector<std::string>& words, const std::string& folder,
                        const std::string& cases) {
  std::string script =
      "#!/bin/sh\n"
      "# One task of a setctl-sweep job array: the cases in cases/SLURM_ARRAY_TASK_ID/.\n";
  if (folder.find('\\') != std::string::npos) {
    script += "exec >" + shell_quoted(folder) + "/task-\"$SLURM_ARRAY_TASK_ID\".out 2>&1\n";
  }
  script +=
      "worst=0\n"
      "nl='\n'\n"
      "for file in " +
      shell_quoted(cases) +
      "/\"$SLURM_ARRAY_TASK_ID\"/*; do\n"
      // Read by the shell itself, line by line: a cat of each case's file
      // cost a process start, milliseconds a case.
      "  case_dir=\n"
      "  while IFS= read -r line; do case_dir=$case_dir$line$nl; done <\"$file\" || exit 1\n"
      "  case_dir=${case_dir%\"$nl\"}\n ";
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    script += ' ';
    script += shell_quoted(words[i]);
  }
  script +=
      " \"$case_dir\"\n"
      "  status=$?\n"
      "  [ \"$status\" -lt 128 ] || exit \"$status\"\n"
      "  [ \"$status\" -eq 0 ] || worst=$status\n"
      "done\n"
      "exit \"$worst\"\n";
  return script;
}

// The most tasks one array of this cluster may have: MaxArraySize (its
// highest index is one less) and max_array_tasks, as `scontrol show config`
// says; nullopt when it does not answer.
std::optional<std::size_t> array_limit(SweepOs& os, const std::string& asking) {
  std::string problem;
  const std::optional<std::string> config =
      slurm_command(os, {"scontrol", "show", "config"}, asking, problem);
  if (!config) return std::nullopt;
  std::optional<std::size_t> limit;
  const auto number_after = [&](const std::string& key,
                                std::size_t from) -> std::optional<std::size_t> {
    std::size_t at = config->find(key, from);
    if (at == std::string::npos) return std::nullopt;
    at += key.size();
    while (at < config->size() && ((*config)[at] == ' ' || (*config)[at] == '=')) ++at;
    std::size_t value = 0;
    std::size_t digits = 0;
    for (; at < config->size() && digits < 9 && (*config)[at] >= '0' && (*config)[at] <= '9';
         ++at, ++digits) {
      value = value * 10 + static_cast<std::size_t>((*config)[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    return value;
  };
  if (const std::size_t line = config->find("\nMaxArraySize"); line != std::string::npos) {
    limit = number_after("MaxArraySize", line);
  }
  if (const std::optional<std::size_t> tasks = number_after("max_array_tasks", 0)) {
    limit = limit ? std::min(*limit, *tasks) : *tasks;
  }
  return limit;
}

// The CPUs Slurm offers, as sinfo counts them; 0 when it does not say.
std::size_t cluster_cpus(SweepOs& os, const std::string& asking) {
  std::string problem;
  const std::optional<std::string> cpus =
      slurm_command(os, {"sinfo", "--noheader", "--format=%C"}, asking, problem);
  if (!cpus) return 0;
  // "allocated/idle/other/total", a line per partition: the largest total.
  std::size_t most = 0;
  std::size_t start = 0;
  for (std::size_t end = cpus->find('\n'); end != std::string::npos;
       start = end + 1, end = cpus->find('\n', start)) {
    const std::string line = cpus->substr(start, end - start);
    const std::size_t slash = line.find_last_of('/');
    if (slash == std::string::npos) continue;
    std::size_t total = 0;
    for (std::size_t i = slash + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
      total = total * 10 + static_cast<std::size_t>(line[i] - '0');
    }
    most = std::max(most, total);
  }
  return most;
}

std::size_t divided_up(std::size_t count, std::size_t by) {
  return by == 0 ? count : (count + by - 1) / by;
}

// How many cases each task runs: as asked, or as few as keep the array
// within the cluster's limit and give each CPU a few tasks, so that the
// scheduler's cost per task is spread over several cases. Empty with
// `problem` set when the asked number makes too many tasks.
std::size_t cases_per_task(SweepOs& os, const SweepOptions& options, std::size_t cases,
                           const std::string& asking, std::string& problem) {
  const std::optional<std::size_t> limit = array_limit(os, asking);
  if (options.cases_per_task > 0) {
    const std::size_t tasks = divided_up(cases, options.cases_per_task);
    if (limit && *limit > 0 && tasks > *limit) {
      problem = std::to_string(cases) + " cases at " + std::to_string(options.cases_per_task) +
                " a task make " + std::to_string(tasks) +
                " tasks, more than the cluster's job arrays may have (" + std::to_string(*limit) +
                ", MaxArraySize): pass --cases-per-task " +
                std::to_string(divided_up(cases, *limit)) + " or more";
      return 0;
    }
    return options.cases_per_task;
  }
  std::size_t per_task = 1;
  if (limit && *limit > 0) per_task = std::max(per_task, divided_up(cases, *limit));
  if (const std::size_t cpus = cluster_cpus(os, asking); cpus > 0) {
    per_task = std::max(per_task, divided_up(cases, 4 * cpus));
  }
  return per_task;
}

// What to pass when sbatch refuses an array for one of the cluster's limits.
std::string limit_hint(const std::string& refusal, std::size_t cases, std::size_t per_task) {
  // sbatch's words for an array past the limit.
  if (refusal.find("Invalid job array") != std::string::npos) {
    return " (the array of " + std::to_string(divided_up(cases, per_task)) +
           " tasks is above the cluster's MaxArraySize or max_array_tasks: pass --cases-per-task "
           "with a larger number)";
  }
  if (refusal.find("MaxSubmit") != std::string::npos ||
      refusal.find("job submit limit") != std::string::npos) {
    return " (the cluster limits the jobs you may have queued, MaxSubmitJobs: pass "
           "--cases-per-task with a larger number, or --max-running)";
  }
  return {};
}

// sbatch reads %x patterns in file names: a '%' of the path is doubled.
// A backslash anywhere in the name turns every pattern off, the task's
// number too: the task then writes its own output (see `task_script`),
// and Slurm's goes nowhere.
std::string task_output_name(const std::string& folder) {
  if (folder.find('\\') != std::string::npos) return "/dev/null";
  std::string escaped;
  for (const char c : folder) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped + "/task-%a.out";
}

// Whether sbatch's refusal says its request or the controller's answer
// was lost on the way: the controller may have taken the array all the same.
bool controller_unheard(const std::string& refusal) {
  // Slurm's words for a connection that failed or timed out.
  // A killed sbatch may have been killed after the controller took it.
  for (const char* words : {"timed out", "Unable to contact", "Zero Bytes were transmitted",
                            "Connection refused", "standby mode", "before it answered"}) {
    if (refusal.find(words) != std::string::npos) return true;
  }
  return false;
}

// The job that runs the script at `script_path`, from squeue's "%F %o"
// lines: the script's folder is this submission's own, and options after
// -- may have renamed the job.
std::optional<std::string> job_running(const std::string& listed, const std::string& script_path) {
  for (const auto& [job, script] : squeue_lines(listed)) {
    if (!job.empty() && script == script_path) return job;
  }
  return std::nullopt;
}

// What a look in the queue found of a submission whose answer was lost.
enum class LostArray { kTaken, kNotTaken, kGaveUp };

// Asks the queue whether the controller took the array that runs
// `script_path`, asked again after a longer pause each time squeue does not
// answer: kTaken with `job` set, kNotTaken once the queue answers without
// it, kGaveUp at a stop or once the controller has been silent since
// `started_ms` for as long as the wait bears.
LostArray look_for_lost_array(SweepOs& os, const std::string& script_path,
                              const std::string& asking, std::int64_t started_ms, int& pause_ms,
                              std::string& job) {
  for (;;) {
    if (os.stop_count() > 0 || os.monotonic_ms() - started_ms > kControllerDownMs) {
      return LostArray::kGaveUp;
    }
    os.sleep_ms(pause_ms);
    pause_ms = std::min(pause_ms * 2, 10000);
    std::string unanswered;
    const std::optional<std::string> listed = slurm_command(
        os, {"squeue", "--noheader", "--states=all", "--me", "--format=%F %o"}, asking, unanswered);
    if (!listed) continue;
    if (std::optional<std::string> found = job_running(*listed, script_path)) {
      job = *found;
      return LostArray::kTaken;
    }
    return LostArray::kNotTaken;
  }
}

// sbatch until the controller has the array: a submission whose answer
// was lost is looked for in the queue before it is made again, so that a
// busy controller neither ends the study nor gets the array twice. Gives
// up as the wait does, after the controller has been silent for as long.
std::optional<std::string> submit_array(SweepOs& os, const std::vector<std::string>& sbatch,
                                        const std::string& script_path, const std::string& asking,
                                        std::string& problem) {
  const std::int64_t started_ms = os.monotonic_ms();
  int pause_ms = 1000;
  for (;;) {
    problem.clear();
    std::optional<std::string> answer = slurm_command(os, sbatch, asking, problem);
    if (answer || !controller_unheard(problem)) return answer;
    os.write(2, "setctl-sweep: " + problem + "; asking Slurm whether it has the array\n");
    std::string job;
    switch (look_for_lost_array(os, script_path, asking, started_ms, pause_ms, job)) {
      case LostArray::kTaken:
        return job;
      case LostArray::kGaveUp:
        problem +=
            " (Slurm may have taken the array all the same: scancel the job that squeue "
            "--me --format=\"%F %o\" shows for " +
            script_path + ")";
        return std::nullopt;
      case LostArray::kNotTaken:
        break;
    }
  }
}

// The task that runs the `nth` case submitted: cases are dealt to the tasks
// in turn, so that long and short ones mix.
std::size_t task_of(std::size_t nth, std::size_t tasks) {
  return nth % tasks;
}

// A folder per task in `list`, holding a file per case the task runs that
// names the case. Empty, or why not.
std::string write_task_lists(SweepOs& os, const std::string& list,
                             const std::vector<PlannedCase>& cases,
                             const std::vector<std::size_t>& submitted, std::size_t tasks) {
  std::string problem = os.make_directory(list);
  for (std::size_t task = 0; problem.empty() && task < tasks; ++task) {
    problem = os.make_directory(list + "/" + std::to_string(task));
  }
  for (std::size_t nth = 0; problem.empty() && nth < submitted.size(); ++nth) {
    // Named so that the shell lists them in the order they were dealt.
    std::string place = std::to_string(nth / tasks);
    place.insert(0, 6 - std::min<std::size_t>(6, place.size()), '0');
    // Ended by a line end, so that the task reads every line back.
    problem = os.write_file(list + "/" + std::to_string(task_of(nth, tasks)) + "/" + place,
                            cases[submitted[nth]].path + "\n");
  }
  return problem;
}

// The script every task of the array runs. The records, not --force or
// --rerun-failed, tell a task which cases to run: a task that Slurm
// requeues runs only what is left.
std::string write_task_script(SweepOs& os, const SweepOptions& options, const std::string& folder,
                              const std::string& list, const std::string& script_path) {
  SweepOptions task_options = options;
  task_options.force = false;
  task_options.rerun_failed = false;
  return os.write_file(script_path,
                       task_script(case_command(os, task_options, "CASE"), folder, list));
}

// Each case remembers its array before the array can start, so that a
// task that ends fast finds the record it replaces. What a case held
// before goes into `before`, by the case's place in `submitted`, to come
// back if Slurm refuses the array.
// Each is written under the case's lock once the case is known to be
// still to run: a case that ran meanwhile is left to its result, and
// its task skips it. Empty, or why a record could not be written.
std::string hand_on_cases(SweepOs& os, const SweepOptions& options, std::vector<PlannedCase>& cases,
                          const std::vector<std::size_t>& submitted, const std::string& array,
                          std::size_t tasks,
                          std::map<std::size_t, std::optional<std::string>>& before) {
  std::string problem;
  for (std::size_t nth = 0; problem.empty() && nth < submitted.size(); ++nth) {
    PlannedCase& planned = cases[submitted[nth]];
    CaseRecord record;
    record.kind = CaseRecord::Kind::kSubmitted;
    record.name = planned.name;
    record.when_s = os.now_s();
    record.array = array;
    record.task = task_of(nth, tasks);
    std::optional<std::string> held;
    bool handed = false;
    problem = hand_on(os, options, planned, record, held, handed);
    if (handed) before[nth] = held;
  }
  return problem;
}

// sbatch's words for an array of `tasks` tasks that each run the script at
// `script_path`, the operator's own options last before it.
std::vector<std::string> sbatch_words(const SweepOptions& options, std::size_t tasks,
                                      const std::string& folder, const std::string& script_path) {
  std::string array_spec = "--array=0-" + std::to_string(tasks == 0 ? 0 : tasks - 1);
  if (options.max_running > 0) {
    array_spec += '%';
    array_spec += std::to_string(options.max_running);
  }
  std::vector<std::string> sbatch = {"sbatch", "--parsable", "--job-name=setctl-sweep", array_spec,
                                     "--output=" + task_output_name(folder)};
  sbatch.insert(sbatch.end(), options.sbatch_options.begin(), options.sbatch_options.end());
  sbatch.push_back(script_path);
  return sbatch;
}

}  // namespace

std::optional<std::string> submit_cases(SweepOs& os, const SweepOptions& options,
                                        std::vector<PlannedCase>& cases,
                                        const std::vector<std::size_t>& submitted,
                                        const std::string& asking) {
  // The array's own folder in the out folder, which the nodes share: a
  // file per task naming its case, the task's script and the tasks' output.
  // Readable as the umask allows: a colleague's report reads the array's
  // job there, and without it would take queued cases for lost ones.
  std::string folder;
  if (std::string problem = os.make_unique_directory(options.out_dir, kArrayPrefix, folder);
      !problem.empty() || !(problem = os.share_as_made(folder)).empty()) {
    if (!folder.empty()) os.remove_tree(folder);
    os.write(2, "setctl-sweep: " + problem + "\n");
    return std::nullopt;
  }
  const std::string array = folder.substr(folder.find_last_of('/') + 1);
  const std::string list = folder + "/cases";
  const std::string script_path = folder + "/task.sh";
  std::string problem;
  const std::size_t per_task = cases_per_task(os, options, submitted.size(), asking, problem);
  const std::size_t tasks = per_task == 0 ? 0 : divided_up(submitted.size(), per_task);
  if (problem.empty()) problem = write_task_lists(os, list, cases, submitted, tasks);
  if (problem.empty()) problem = write_task_script(os, options, folder, list, script_path);
  std::map<std::size_t, std::optional<std::string>> before;
  if (problem.empty()) problem = hand_on_cases(os, options, cases, submitted, array, tasks, before);
  std::optional<std::string> answer;
  if (problem.empty()) {
    answer = submit_array(os, sbatch_words(options, tasks, folder, script_path), script_path,
                          asking, problem);
  }
  if (!answer) {
    problem += limit_hint(problem, submitted.size(), per_task == 0 ? 1 : per_task);
    for (const auto& [nth, text] : before) {
      take_back(os, options.out_dir, cases[submitted[nth]].name, array, text);
    }
    os.remove_tree(folder);
    for (const std::size_t index : submitted) cases[index].problem = "not submitted: " + problem;
    os.write(2, "setctl-sweep: the job array was not submitted: " + problem + "\n");
    os.write(1, overview_text(study_rows(os, options.out_dir, cases)));
    return std::nullopt;
  }
  // --parsable answers "JOB" or "JOB;CLUSTER".
  std::string job = answer->substr(0, answer->find_first_of(";\n"));
  os.write_file(folder + "/job", job + "\n");
  os.write(2, "setctl-sweep: job array " + job + ": " + std::to_string(submitted.size()) +
                  (submitted.size() == 1 ? " case" : " cases") +
                  (tasks < submitted.size() ? " in " + std::to_string(tasks) + " tasks" : "") +
                  "\n");
  return job;
}

}  // namespace setctl::sweep
