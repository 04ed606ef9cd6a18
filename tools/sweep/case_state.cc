/*
 * Works out what each case of an out folder is now by asking, in order, whether its lock is held,
 * what its latest record says, what Slurm's queue says of a task the record names, and what result
 * was gathered. A row built from the record also gets the earlier gathered result appended, so
 * that result is never shown as the latest attempt's outcome. The rest lists every case the folder
 * knows, narrows that list to the latest command's cases for the report, and collects the job
 * numbers of the arrays named in the cases' records.
 */
#include "case_state.h"

#include <set>

#include "case_files.h"
#include "study_files.h"

namespace setctl::sweep {

namespace {

// The key used in QueueView::tasks: job "4711" and task 3 give "4711_3".
std::string task_id(const std::string& job, std::size_t task) {
  return job + "_" + std::to_string(task);
}

// Only these Slurm states count as running; any other state a queued task has is shown as queued.
bool is_running_state(const std::string& state) {
  return state == "RUNNING" || state == "COMPLETING" || state == "CONFIGURING" ||
         state == "SIGNALING" || state == "STAGE_OUT" || state == "RESIZING";
}

std::string task_output(const std::string& out_dir, const CaseRecord& record) {
  return out_dir + "/" + record.array + "/task-" + std::to_string(record.task) + ".out";
}

// The state of a case's task when Slurm still has it queued or running
// (a requeued task is queued again under the same number), else nullopt.
std::optional<std::string> task_in_queue(SweepOs& os, const std::string& out_dir,
                                         const CaseRecord& record, const QueueView* queue,
                                         std::string& task) {
  // Without an array, a queue view or an answer from squeue, the task counts as out of the queue,
  // and `task` is left unset; it is filled only once the array's job is known.
  if (record.array.empty() || queue == nullptr || !queue->answered) return std::nullopt;
  const std::optional<std::string> job = array_job(os, out_dir, record.array);
  if (!job) return std::nullopt;
  task = task_id(*job, record.task);
  const auto found = queue->tasks.find(task);
  if (found == queue->tasks.end()) return std::nullopt;
  return found->second;
}

// A task that Slurm took back into its queue after its case was stopped.
CaseRow requeued_row(const CaseRecord& record, const std::string& task, const std::string& state) {
  CaseRow row;
  row.name = record.name;
  // The record's own reason is dropped: the row says only where Slurm has the task now.
  if (is_running_state(state)) {
    row.state = CaseState::kRunning;
    row.why = "running again as Slurm task " + task;
  } else {
    row.state = CaseState::kQueued;
    row.why = "requeued in Slurm as " + task + " (" + state + ")";
  }
  return row;
}

// The row of a case whose latest attempt left no result.
CaseRow recorded_row(SweepOs& os, const std::string& out_dir, const CaseRecord& record,
                     const QueueView* queue) {
  CaseRow row;
  row.name = record.name;
  row.why = record.why;
  std::string task;
  switch (record.kind) {
    case CaseRecord::Kind::kCannotRun:
    case CaseRecord::Kind::kFailed:
      row.state = CaseState::kFailed;
      break;
    // A started attempt whose task Slurm still lists was requeued after the kill, so it is shown
    // as queued or running rather than interrupted.
    case CaseRecord::Kind::kStarted: {
      if (const std::optional<std::string> state =
              task_in_queue(os, out_dir, record, queue, task)) {
        return requeued_row(record, task, *state);
      }
      row.state = CaseState::kInterrupted;
      // A non-empty `publishing` means the kill came while the result was being moved into place;
      // settle_case finishes or undoes that move on the next run of the case.
      if (!record.publishing.empty()) {
        row.why =
            "killed while its result was put in place; the next run of the case in this "
            "study puts it there";
        break;
      }
      row.why = "its attempt started " + utc_minute(record.when_s) + " on " + record.host +
                " (pid " + record.pid + ") ended without a word: it was killed";
      // Only an attempt run as a Slurm task has an output file to point at.
      if (!record.array.empty()) {
        row.see = task_output(out_dir, record);
        row.why += ": see " + row.see;
      }
      break;
    }
    case CaseRecord::Kind::kInterrupted: {
      if (const std::optional<std::string> state =
              task_in_queue(os, out_dir, record, queue, task)) {
        return requeued_row(record, task, *state);
      }
      row.state = CaseState::kInterrupted;
      // A local interrupted attempt keeps the record's own reason unchanged.
      if (record.array.empty()) break;
      // Slurm ends a task at its time limit with a signal, and says so in
      // the task's output.
      const std::string output = task_output(out_dir, record);
      row.see = output;
      // An output file that cannot be read counts as empty, so the case stays interrupted rather
      // than timed out.
      if (os.read_file(output).value_or("").find("DUE TO TIME LIMIT") != std::string::npos) {
        row.state = CaseState::kTimedOut;
        row.why = "Slurm ended its task at the task's time limit: see " + output;
      } else {
        row.why += ": see " + output;
      }
      break;
    }
    case CaseRecord::Kind::kSubmitted: {
      const std::string output = task_output(out_dir, record);
      const std::optional<std::string> job = array_job(os, out_dir, record.array);
      // A record names its array before sbatch has answered; without a job file the submission
      // never took place.
      if (!job) {
        row.state = CaseState::kFailed;
        row.why = "its job array " + out_dir + "/" + record.array + " was never submitted";
        break;
      }
      task = task_id(*job, record.task);
      // With no answer from squeue the task's fate is unknown, so it is shown as queued and the
      // reason squeue gave is added when there is one.
      if (queue == nullptr || !queue->answered) {
        row.state = CaseState::kQueued;
        row.why = "submitted to Slurm as " + task + "; squeue did not answer" +
                  (queue == nullptr || queue->problem.empty() ? "" : ": " + queue->problem);
        break;
      }
      const auto found = queue->tasks.find(task);
      // A submitted task that squeue no longer lists has ended, and its case still has only a
      // submitted record: it left no result.
      if (found == queue->tasks.end()) {
        row.state = CaseState::kFailed;
        row.see = output;
        row.why = "its Slurm task " + task + " ended without a result: see " + output;
        if (os.read_file(output).value_or("").find("DUE TO TIME LIMIT") != std::string::npos) {
          row.state = CaseState::kTimedOut;
          row.why = "Slurm ended its task " + task + " at the task's time limit: see " + output;
        }
      } else if (is_running_state(found->second)) {
        row.state = CaseState::kRunning;
        row.why = "running as Slurm task " + task;
      } else {
        row.state = CaseState::kQueued;
        row.why = "queued in Slurm as " + task + " (" + found->second + ")";
      }
      break;
    }
  }
  return row;
}

}  // namespace

// Reads the job file that sbatch's answer left: trailing newlines are stripped, then only 1 to 20
// digits pass, so "12345\n" gives "12345" and an empty or non-numeric file gives nullopt.
std::optional<std::string> array_job(SweepOs& os, const std::string& out_dir,
                                     const std::string& array) {
  std::optional<std::string> job = os.read_file(out_dir + "/" + array + "/job");
  if (!job) return std::nullopt;
  while (!job->empty() && job->back() == '\n') job->pop_back();
  if (job->empty() || job->size() > 20) return std::nullopt;
  for (const char c : *job) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return job;
}

std::optional<std::string> running_where(SweepOs& os, const std::string& out_dir,
                                         const std::string& name) {
  // The lock text is only parsed while someone holds the lock; when nobody does, nullopt.
  const std::optional<std::string> holder = os.lock_holder(lock_path(out_dir, name));
  if (!holder) return std::nullopt;
  const LockHolder who = parse_lock_text(*holder);
  return who.host + ", pid " + who.pid;
}

std::string earlier_result(SweepOs& os, const std::string& out_dir, const std::string& name) {
  const std::string folder = out_dir + "/" + name;
  if (!os.is_directory(folder)) return {};
  // Dates the result by its status file, else by the folder itself, else by time 0.
  const std::int64_t when =
      os.modified_s(folder + "/" + kStatusFile).value_or(os.modified_s(folder).value_or(0));
  return "; earlier result from " + utc_minute(when) + " kept in " + folder;
}

CaseRow case_row(SweepOs& os, const std::string& out_dir, const std::string& name,
                 const QueueView* queue) {
  const auto earlier = [&](CaseRow row) {
    row.why += earlier_result(os, out_dir, name);
    return row;
  };
  // A held lock comes first: whatever the record says, the case is being run.
  if (const std::optional<std::string> where = running_where(os, out_dir, name)) {
    CaseRow row;
    row.name = name;
    row.state = CaseState::kRunning;
    row.why = "running on " + *where;
    return earlier(row);
  }
  const std::optional<CaseRecord> record = read_record(os, out_dir, name);
  // An attempt that began since the lock was asked about runs; it is not
  // one that was killed.
  if (record && record->kind == CaseRecord::Kind::kStarted && record->publishing.empty()) {
    if (const std::optional<std::string> where = running_where(os, out_dir, name)) {
      CaseRow row;
      row.name = name;
      row.state = CaseState::kRunning;
      row.why = "running on " + *where;
      return earlier(row);
    }
  }
  // A result put in place whose record a kill left behind is the outcome.
  if (!record || (record->kind == CaseRecord::Kind::kStarted && !record->publishing.empty() &&
                  os.identity(out_dir + "/" + name) == record->publishing)) {
    return read_case(os, out_dir, name);
  }
  return earlier(recorded_row(os, out_dir, *record, queue));
}

std::vector<std::string> known_cases(SweepOs& os, const std::string& out_dir) {
  std::set<std::string> names;
  for (const std::string& name : gathered_cases(os, out_dir)) names.insert(name);
  const std::string folder = study_folder(out_dir);
  for (const std::string& entry : os.names_in(folder)) {
    // Study-folder entries of 21 characters ending ".last" at offset 16 are records and those
    // ending ".lock" are locks; a record names its case only if it parses, a lock only while
    // someone holds it.
    const bool record = entry.size() == 21 && entry.compare(16, 5, ".last") == 0;
    const bool lock = entry.size() == 21 && entry.compare(16, 5, ".lock") == 0;
    if (record) {
      const std::optional<std::string> text = os.read_file(folder + "/" + entry);
      if (!text) continue;
      if (const std::optional<CaseRecord> parsed = parse_record(*text)) names.insert(parsed->name);
    } else if (lock) {
      if (const std::optional<std::string> holder = os.lock_holder(folder + "/" + entry)) {
        const std::string name = parse_lock_text(*holder).name;
        if (!name.empty()) names.insert(name);
      }
    }
  }
  return {names.begin(), names.end()};
}

ReportCases report_cases(SweepOs& os, const std::string& out_dir, bool all) {
  ReportCases cases;
  cases.names = known_cases(os, out_dir);
  // Asking for all skips the latest command's list, so every known case is shown and `hidden`
  // stays 0.
  const std::optional<LatestCommand> latest = all ? std::nullopt : read_latest(os, out_dir);
  if (!latest || latest->names.empty()) return cases;
  // Every case of the command, one it has not come to yet included.
  const std::set<std::string> listed(latest->names.begin(), latest->names.end());
  // Known cases missing from the latest list are counted as hidden; the names shown then become
  // that list, sorted and without duplicates, including cases not yet reached.
  for (const std::string& name : cases.names) cases.hidden += listed.count(name) == 0 ? 1 : 0;
  cases.names.assign(listed.begin(), listed.end());
  return cases;
}

std::vector<std::string> submitted_jobs(SweepOs& os, const std::string& out_dir,
                                        const std::vector<std::string>& names) {
  std::set<std::string> arrays;
  for (const std::string& name : names) {
    const std::optional<CaseRecord> record = read_record(os, out_dir, name);
    // Submitted, or started or stopped in a task that Slurm may requeue.
    if (record && !record->array.empty()) arrays.insert(record->array);
  }
  std::vector<std::string> jobs;
  for (const std::string& array : arrays) {
    if (std::optional<std::string> job = array_job(os, out_dir, array)) jobs.push_back(*job);
  }
  return jobs;
}

}  // namespace setctl::sweep
