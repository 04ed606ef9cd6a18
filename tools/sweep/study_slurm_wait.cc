#include <algorithm>

#include "slurm_queue.h"
#include "study_slurm.h"

namespace setctl::sweep {

namespace {

// The line a terminal shows while the arrays run, written over in place.
std::string progress_line(const QueueView& queue, const std::vector<std::string>& jobs,
                          std::size_t total, bool answered) {
  const std::size_t left = tasks_left(queue, jobs);
  std::string line = "\rsetctl-sweep: " + std::to_string(total - std::min(left, total)) + " of " +
                     std::to_string(total) + " done, " + std::to_string(left) +
                     " queued or running";
  if (!answered) line += "; squeue did not answer, asking again";
  return line + "\033[K";
}

}  // namespace

ArraysWait wait_for_arrays(SweepOs& os, const std::vector<std::string>& jobs, std::size_t total,
                           const std::string& asking) {
  // squeue is asked at most once a second, less often as the wait grows;
  // `sbatch --wait` would ask only every 2, 10 and 42 s. A question Slurm
  // does not answer is asked again; only an answer ends the wait.
  const bool terminal = os.is_terminal(2);
  int pause_ms = 1000;
  const std::int64_t started_ms = os.monotonic_ms();
  std::int64_t unanswered_since = -1;
  ArraysWait end;
  QueueView& queue = end.queue;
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
        end.gave_up = true;
        break;
      }
    }
    if (terminal) os.write(2, progress_line(queue, jobs, total, asked.answered));
    os.sleep_ms(pause_ms);
    if (os.stop_count() > 0) break;
    if (os.monotonic_ms() - started_ms > 60000) pause_ms = std::min(pause_ms + 1000, 10000);
  }
  if (terminal) os.write(2, "\r\033[K");
  return end;
}

}  // namespace setctl::sweep
