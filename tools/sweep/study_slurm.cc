#include <algorithm>
#include <map>

#include "case_files.h"
#include "case_run.h"
#include "slurm_queue.h"
#include "study.h"
#include "study_files.h"

namespace setctl::sweep {

namespace {

// How long the wait goes on while Slurm's controller does not answer; a
// busy controller times out now and then, a study should not end for it.
constexpr std::int64_t kControllerDownMs = std::int64_t{10} * 60 * 1000;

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
    for (;;) {
      if (os.stop_count() > 0 || os.monotonic_ms() - started_ms > kControllerDownMs) {
        problem +=
            " (Slurm may have taken the array all the same: scancel the job that squeue "
            "--me --format=\"%F %o\" shows for " +
            script_path + ")";
        return std::nullopt;
      }
      os.sleep_ms(pause_ms);
      pause_ms = std::min(pause_ms * 2, 10000);
      std::string unanswered;
      const std::optional<std::string> listed =
          slurm_command(os, {"squeue", "--noheader", "--states=all", "--me", "--format=%F %o"},
                        asking, unanswered);
      if (!listed) continue;
      if (std::optional<std::string> job = job_running(*listed, script_path)) return job;
      break;
    }
  }
}

// The arrays of the out folder in which cases are still queued or running:
// those cases are not submitted again, and their arrays are waited for.
std::vector<std::string> queued_elsewhere(SweepOs& os, const std::string& out_dir,
                                          std::vector<PlannedCase>& cases,
                                          const std::string& folder) {
  std::vector<std::string> names;
  for (const PlannedCase& planned : cases) {
    if (planned.problem.empty() && !planned.done) names.push_back(planned.name);
  }
  const std::vector<std::string> jobs = submitted_jobs(os, out_dir, names);
  if (jobs.empty()) return {};
  const QueueView queue = ask_queue(os, jobs, folder);
  std::vector<std::string> waited;
  for (PlannedCase& planned : cases) {
    if (!planned.problem.empty() || planned.done) continue;
    const std::optional<CaseRecord> record = read_record(os, out_dir, planned.name);
    // Submitted, or started or stopped in a task that Slurm may have
    // requeued: the queue says whether its task is still to come. One that
    // failed in a task still running is submitted again.
    if (!record || record->array.empty() ||
        (record->kind != CaseRecord::Kind::kSubmitted &&
         record->kind != CaseRecord::Kind::kStarted &&
         record->kind != CaseRecord::Kind::kInterrupted)) {
      continue;
    }
    const std::optional<std::string> job = array_job(os, out_dir, record->array);
    if (!job) continue;
    std::string state;
    if (!queue.answered) {
      state = "submitted";
    } else if (const auto found = queue.tasks.find(*job + "_" + std::to_string(record->task));
               found != queue.tasks.end()) {
      state = found->second == "PENDING" ? "queued" : "running";
    } else {
      continue;
    }
    planned.busy =
        "already " + state + " in job array " + *job + " of this out folder; not submitted again";
    if (std::find(waited.begin(), waited.end(), *job) == waited.end()) waited.push_back(*job);
  }
  return waited;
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
  // Questions to Slurm keep their answers in a folder of this command's
  // own, beside the private drives: one that a kill leaves is no part of
  // the study.
  std::string asking;
  if (std::string problem =
          os.make_unique_directory(scratch_parent(os), "setctl-sweep-ask-", asking);
      !problem.empty()) {
    os.write(2, "setctl-sweep: " + problem + "\n");
    return 1;
  }
  const auto finish = [&](int status) {
    os.remove_tree(asking);
    return status;
  };
  std::vector<std::string> jobs = queued_elsewhere(os, options.out_dir, cases, asking);
  std::vector<std::size_t> submitted;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].problem.empty()) {
      os.write(2, "setctl-sweep: case " + cases[i].name + ": " + cases[i].problem + "\n");
    } else if (!cases[i].done && cases[i].busy.empty() && still_to_run(os, options, cases[i])) {
      // Asked again once the queue has answered, which may take long: a
      // task of an earlier array may have published the case meanwhile.
      submitted.push_back(i);
    }
  }
  tell_skipped(os, cases);
  if (submitted.empty() && jobs.empty()) {
    return finish(show_study(os, options.out_dir, study_rows(os, options.out_dir, cases)));
  }

  std::string job;
  std::string folder;
  if (!submitted.empty()) {
    // The array's own folder in the out folder, which the nodes share: a
    // file per task naming its case, the task's script and the tasks' output.
    // Readable as the umask allows: a colleague's report reads the array's
    // job there, and without it would take queued cases for lost ones.
    if (std::string problem = os.make_unique_directory(options.out_dir, kArrayPrefix, folder);
        !problem.empty() || !(problem = os.share_as_made(folder)).empty()) {
      if (!folder.empty()) os.remove_tree(folder);
      os.write(2, "setctl-sweep: " + problem + "\n");
      return finish(1);
    }
    const std::string array = folder.substr(folder.find_last_of('/') + 1);
    const std::string list = folder + "/cases";
    const std::string script_path = folder + "/task.sh";
    std::string problem;
    const std::size_t per_task = cases_per_task(os, options, submitted.size(), asking, problem);
    // Cases are dealt to the tasks in turn, so that long and short ones mix.
    const std::size_t tasks = per_task == 0 ? 0 : divided_up(submitted.size(), per_task);
    const auto task_of = [&](std::size_t nth) { return nth % tasks; };
    if (problem.empty()) problem = os.make_directory(list);
    for (std::size_t task = 0; problem.empty() && task < tasks; ++task) {
      problem = os.make_directory(list + "/" + std::to_string(task));
    }
    for (std::size_t nth = 0; problem.empty() && nth < submitted.size(); ++nth) {
      // Named so that the shell lists them in the order they were dealt.
      std::string place = std::to_string(nth / tasks);
      place.insert(0, 6 - std::min<std::size_t>(6, place.size()), '0');
      // Ended by a line end, so that the task reads every line back.
      problem = os.write_file(list + "/" + std::to_string(task_of(nth)) + "/" + place,
                              cases[submitted[nth]].path + "\n");
    }
    if (problem.empty()) {
      // The records, not --force or --rerun-failed, tell a task which cases
      // to run: a task that Slurm requeues runs only what is left.
      SweepOptions task_options = options;
      task_options.force = false;
      task_options.rerun_failed = false;
      problem = os.write_file(script_path,
                              task_script(case_command(os, task_options, "CASE"), folder, list));
    }
    // Each case remembers its array before the array can start, so that a
    // task that ends fast finds the record it replaces. What a case held
    // before comes back if Slurm refuses the array.
    // Each is written under the case's lock once the case is known to be
    // still to run: a case that ran meanwhile is left to its result, and
    // its task skips it.
    std::map<std::size_t, std::optional<std::string>> before;
    for (std::size_t nth = 0; problem.empty() && nth < submitted.size(); ++nth) {
      PlannedCase& planned = cases[submitted[nth]];
      CaseRecord record;
      record.kind = CaseRecord::Kind::kSubmitted;
      record.name = planned.name;
      record.when_s = os.now_s();
      record.array = array;
      record.task = task_of(nth);
      std::optional<std::string> held;
      bool handed = false;
      problem = hand_on(os, options, planned, record, held, handed);
      if (handed) before[nth] = held;
    }
    std::string array_spec = "--array=0-" + std::to_string(tasks == 0 ? 0 : tasks - 1);
    if (options.max_running > 0) {
      array_spec += '%';
      array_spec += std::to_string(options.max_running);
    }
    std::vector<std::string> sbatch = {"sbatch", "--parsable", "--job-name=setctl-sweep",
                                       array_spec, "--output=" + task_output_name(folder)};
    sbatch.insert(sbatch.end(), options.sbatch_options.begin(), options.sbatch_options.end());
    sbatch.push_back(script_path);
    std::optional<std::string> answer;
    if (problem.empty()) answer = submit_array(os, sbatch, script_path, asking, problem);
    if (!answer) {
      problem += limit_hint(problem, submitted.size(), per_task == 0 ? 1 : per_task);
      for (const auto& [nth, text] : before) {
        take_back(os, options.out_dir, cases[submitted[nth]].name, array, text);
      }
      os.remove_tree(folder);
      for (const std::size_t index : submitted) cases[index].problem = "not submitted: " + problem;
      os.write(2, "setctl-sweep: the job array was not submitted: " + problem + "\n");
      os.write(1, overview_text(study_rows(os, options.out_dir, cases)));
      return finish(1);
    }
    // --parsable answers "JOB" or "JOB;CLUSTER".
    job = answer->substr(0, answer->find_first_of(";\n"));
    os.write_file(folder + "/job", job + "\n");
    jobs.push_back(job);
    os.write(2, "setctl-sweep: job array " + job + ": " + std::to_string(submitted.size()) +
                    (submitted.size() == 1 ? " case" : " cases") +
                    (tasks < submitted.size() ? " in " + std::to_string(tasks) + " tasks" : "") +
                    "\n");
  }
  if (options.no_wait) {
    if (!job.empty()) {
      os.write(1, "submitted job array " + job + "; setctl-sweep report " + options.out_dir +
                      " shows the cases as they end\n");
    }
    return finish(0);
  }

  // squeue is asked at most once a second, less often as the wait grows;
  // `sbatch --wait` would ask only every 2, 10 and 42 s. A question Slurm
  // does not answer is asked again; only an answer ends the wait.
  const bool terminal = os.is_terminal(2);
  int pause_ms = 1000;
  const std::int64_t started_ms = os.monotonic_ms();
  std::int64_t unanswered_since = -1;
  QueueView queue;
  std::size_t total = 0;
  for (const PlannedCase& planned : cases) total += planned.busy.empty() ? 0 : 1;
  total += submitted.size();
  bool gave_up = false;
  for (;;) {
    QueueView asked = ask_queue(os, jobs, asking);
    if (asked.answered) {
      queue = asked;
      unanswered_since = -1;
      if (!any_left(queue, jobs)) break;
    } else {
      queue.answered = false;
      queue.problem = asked.problem;
      if (unanswered_since < 0) unanswered_since = os.monotonic_ms();
      if (os.monotonic_ms() - unanswered_since > kControllerDownMs) {
        gave_up = true;
        break;
      }
    }
    if (terminal) {
      const std::size_t left = tasks_left(queue, jobs);
      std::string line = "\rsetctl-sweep: " + std::to_string(total - std::min(left, total)) +
                         " of " + std::to_string(total) + " done, " + std::to_string(left) +
                         " queued or running";
      if (!asked.answered) line += "; squeue did not answer, asking again";
      os.write(2, line + "\033[K");
    }
    os.sleep_ms(pause_ms);
    if (os.stop_count() > 0) break;
    if (os.monotonic_ms() - started_ms > 60000) pause_ms = std::min(pause_ms + 1000, 10000);
  }
  if (terminal) os.write(2, "\r\033[K");
  // Another invocation may have put some of these cases into a newer array
  // meanwhile: their rows come from that array's tasks, never from one
  // that has ended.
  if (queue.answered) {
    std::vector<std::string> names;
    for (const PlannedCase& planned : cases) {
      if (planned.problem.empty()) names.push_back(planned.name);
    }
    std::vector<std::string> every = jobs;
    for (const std::string& other : submitted_jobs(os, options.out_dir, names)) {
      if (std::find(every.begin(), every.end(), other) == every.end()) every.push_back(other);
    }
    if (every.size() > jobs.size()) {
      if (QueueView wider = ask_queue(os, every, asking); wider.answered) queue = wider;
    }
  }
  const int status =
      show_study(os, options.out_dir, study_rows(os, options.out_dir, cases, &queue));
  if (os.stop_count() > 0) {
    os.write(2, "setctl-sweep: stopped waiting: the job arrays go on; setctl-sweep report " +
                    options.out_dir + " shows them later\n");
    return finish(1);
  }
  if (gave_up) {
    os.write(2, "setctl-sweep: squeue has not answered for 10 minutes (" + queue.problem +
                    "): stopped waiting; setctl-sweep report " + options.out_dir +
                    " shows the cases later\n");
    return finish(1);
  }
  return finish(status);
}

}  // namespace

int run_slurm(SweepOs& os, const SweepOptions& options) {
  return submit_study(os, options);
}

}  // namespace setctl::sweep
