/*
 * Runs Slurm's commands and reads squeue's answer into a QueueView. slurm_command looks the
 * program up on PATH and starts it in its own process group, with its output and errors in files
 * of a given folder. It waits for the program, reads and deletes those files, and turns a signal
 * or a nonzero status into a one-line problem. ask_queue puts all the jobs into a single squeue
 * call and splits each answer line into task and state. queue_of asks from a scratch folder that
 * it makes and then removes, and tasks_left and any_left count what squeue still lists.
 */
#include "slurm_queue.h"

#include "case_run.h"

namespace setctl::sweep {

std::optional<std::string> slurm_command(SweepOs& os, const std::vector<std::string>& argv,
                                         const std::string& folder, std::string& problem) {
  Command command;
  command.argv = argv;
  command.output = folder + "/" + argv[0] + ".out";
  command.error_output = folder + "/" + argv[0] + ".err";
  command.even_if_stopped = argv[0] == "squeue";
  // Out of the terminal's reach: a Ctrl+C of the study must not kill an
  // sbatch whose array the controller may already have taken.
  command.own_group = true;
  const std::optional<std::string> path = os.environment("PATH");
  // posix_spawn does not search PATH: the program is looked up here.
  std::string found;
  // When PATH is unset, these three directories are searched instead.
  std::string rest = path.value_or("/usr/local/bin:/usr/bin:/bin");
  // Entries are tried in order and the first one that holds the file wins; an empty entry stands
  // for the current folder. For example, "/opt/bin::/usr/bin" tries /opt/bin/squeue, then
  // ./squeue, then /usr/bin/squeue. The loop ends on a find or after the last entry, which has no
  // colon after it.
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
  // The wait is repeated until it reports this child; an answer about any other process is
  // dropped.
  for (;;) {
    auto [ended, how] = os.wait(child, false);
    if (ended == child) {
      finished = how;
      break;
    }
  }
  // A file that cannot be read counts as empty. Both files are removed whatever the outcome, so
  // the folder does not fill with them.
  const std::string out = os.read_file(command.output).value_or("");
  const std::string err_text = os.read_file(command.error_output).value_or("");
  os.remove_tree(command.output);
  os.remove_tree(command.error_output);
  if (finished.signalled) {
    // The status is taken as 128 plus the signal's number, so status 137 is reported as signal 9.
    problem = argv[0] + " was killed by signal " + std::to_string(finished.status - 128) +
              " before it answered";
    return std::nullopt;
  }
  if (finished.status != 0) {
    // Trailing line ends are trimmed before the join, so "a\nb\n" becomes "a; b" rather than
    // ending in "; ".
    std::string err = err_text;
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

std::vector<std::pair<std::string, std::string>> squeue_lines(const std::string& answer) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t start = 0;
  // Only text followed by a newline is read as a line. "123_4 RUNNING\n" gives ("123_4",
  // "RUNNING").
  for (std::size_t end = answer.find('\n'); end != std::string::npos;
       start = end + 1, end = answer.find('\n', start)) {
    const std::string line = answer.substr(start, end - start);
    const std::size_t blank = line.find(' ');
    if (blank != std::string::npos)
      lines.emplace_back(line.substr(0, blank), line.substr(blank + 1));
  }
  return lines;
}

QueueView ask_queue(SweepOs& os, const std::vector<std::string>& jobs, const std::string& folder) {
  QueueView view;
  // With no jobs there is nothing to ask: the view is answered with no tasks, so any_left is
  // false.
  if (jobs.empty()) {
    view.answered = true;
    return view;
  }
  std::string list;
  // Comma-joined, so {"41", "42"} gives "--jobs=41,42".
  for (const std::string& job : jobs) list += (list.empty() ? "" : ",") + job;
  // Every task on a line of its own, whatever its state; jobs that have
  // ended are not listed, and once Slurm has forgotten all of them it
  // answers "Invalid job id specified".
  const std::optional<std::string> answer =
      slurm_command(os, {"squeue", "--noheader", "--array", "--jobs=" + list, "--format=%i %T"},
                    folder, view.problem);
  if (!answer) {
    // This answer is taken as "no tasks left" and not as a failure: the view is answered, the
    // problem is cleared and the task list stays empty.
    if (view.problem.find("Invalid job id specified") != std::string::npos) {
      view.answered = true;
      view.problem.clear();
    }
    return view;
  }
  view.answered = true;
  // If a task appears twice, its later line wins.
  for (auto& [task, state] : squeue_lines(*answer)) view.tasks[task] = std::move(state);
  return view;
}

QueueView queue_of(SweepOs& os, const std::string& out_dir, const std::vector<std::string>& names) {
  QueueView queue;
  const std::vector<std::string> jobs = submitted_jobs(os, out_dir, names);
  // With no job on record, Slurm is not asked and the view is returned as it was constructed.
  if (jobs.empty()) return queue;
  std::string asking;
  // An empty return means the folder was made. Otherwise Slurm is not asked, and the default view
  // is returned.
  if (os.make_unique_directory(scratch_parent(os), "setctl-sweep-report-", asking).empty()) {
    queue = ask_queue(os, jobs, asking);
    os.remove_tree(asking);
  }
  return queue;
}

std::size_t tasks_left(const QueueView& queue, const std::vector<std::string>& jobs) {
  std::size_t left = 0;
  for (const auto& [task, state] : queue.tasks) {
    // "123_4" counts under job "123"; a task without an underscore is its own job. A job named
    // twice in `jobs` counts its tasks twice.
    const std::size_t underscore = task.find('_');
    const std::string job = task.substr(0, underscore);
    for (const std::string& wanted : jobs) left += job == wanted ? 1 : 0;
  }
  return left;
}

bool any_left(const QueueView& queue, const std::vector<std::string>& jobs) {
  // An unanswered question counts as work left, so a failed squeue never reads as "all done".
  return !queue.answered || tasks_left(queue, jobs) > 0;
}

}  // namespace setctl::sweep
