#include "study_slurm.h"

#include <algorithm>

#include "case_run.h"
#include "slurm_queue.h"
#include "study.h"
#include "study_files.h"

namespace setctl::sweep {

namespace {

// Slurm runs the tasks elsewhere, from another current folder: every path
// it is given is absolute.
void make_paths_absolute(SweepOs& os, SweepOptions& options) {
  const std::string here = os.real_path(".").value_or("/");
  const auto absolute = [&](const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : here + "/" + path;
  };
  options.template_dir = absolute(options.template_dir);
  options.out_dir = absolute(options.out_dir);
  for (std::string& path : options.cases) path = absolute(path);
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

// The cases this invocation submits, by their place in `cases`; a case
// that cannot run is named as it is met.
std::vector<std::size_t> cases_to_submit(SweepOs& os, const SweepOptions& options,
                                         std::vector<PlannedCase>& cases) {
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
  return submitted;
}

// Another invocation may have put some of these cases into a newer array
// meanwhile: their rows come from that array's tasks, never from one
// that has ended. `queue` as the wait left it, or asked again with those
// arrays too.
QueueView with_newer_arrays(SweepOs& os, const std::string& out_dir,
                            const std::vector<PlannedCase>& cases,
                            const std::vector<std::string>& jobs, const QueueView& queue,
                            const std::string& asking) {
  if (!queue.answered) return queue;
  std::vector<std::string> names;
  for (const PlannedCase& planned : cases) {
    if (planned.problem.empty()) names.push_back(planned.name);
  }
  std::vector<std::string> every = jobs;
  for (const std::string& other : submitted_jobs(os, out_dir, names)) {
    if (std::find(every.begin(), every.end(), other) == every.end()) every.push_back(other);
  }
  if (every.size() > jobs.size()) {
    if (QueueView wider = ask_queue(os, every, asking); wider.answered) return wider;
  }
  return queue;
}

// The overview and the study page once the wait is over, and why it ended
// early when it did; the exit status.
int show_waited(SweepOs& os, const std::string& out_dir, const std::vector<PlannedCase>& cases,
                const QueueView& queue, bool gave_up) {
  const int status = show_study(os, out_dir, study_rows(os, out_dir, cases, &queue));
  if (os.stop_count() > 0) {
    os.write(2, "setctl-sweep: stopped waiting: the job arrays go on; setctl-sweep report " +
                    out_dir + " shows them later\n");
    return 1;
  }
  if (gave_up) {
    os.write(2, "setctl-sweep: squeue has not answered for 10 minutes (" + queue.problem +
                    "): stopped waiting; setctl-sweep report " + out_dir +
                    " shows the cases later\n");
    return 1;
  }
  return status;
}

// Takes its own copy of the options, whose paths it makes absolute.
int submit_study(SweepOs& os, SweepOptions options) {
  make_paths_absolute(os, options);
  // The folders Slurm's tasks are given must be there now.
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
  const std::vector<std::size_t> submitted = cases_to_submit(os, options, cases);
  tell_skipped(os, cases);
  if (submitted.empty() && jobs.empty()) {
    return finish(show_study(os, options.out_dir, study_rows(os, options.out_dir, cases)));
  }

  std::string job;
  if (!submitted.empty()) {
    std::optional<std::string> answer = submit_cases(os, options, cases, submitted, asking);
    if (!answer) return finish(1);
    job = *answer;
    jobs.push_back(job);
  }
  if (options.no_wait) {
    if (!job.empty()) {
      os.write(1, "submitted job array " + job + "; setctl-sweep report " + options.out_dir +
                      " shows the cases as they end\n");
    }
    return finish(0);
  }

  std::size_t total = 0;
  for (const PlannedCase& planned : cases) total += planned.busy.empty() ? 0 : 1;
  total += submitted.size();
  const ArraysWait waited = wait_for_arrays(os, jobs, total, asking);
  const QueueView queue = with_newer_arrays(os, options.out_dir, cases, jobs, waited.queue, asking);
  return finish(show_waited(os, options.out_dir, cases, queue, waited.gave_up));
}

}  // namespace

int run_slurm(SweepOs& os, const SweepOptions& options) {
  return submit_study(os, options);
}

}  // namespace setctl::sweep
