#include <cstdio>
#include <deque>
#include <map>

#include "study.h"
#include "time_text.h"

namespace setctl::sweep {

namespace {

// One line, written over in place on a terminal: how far the study is.
class ProgressLine {
 public:
  ProgressLine(SweepOs& os, std::size_t total)
      : os_(os), total_(total), shown_(os.is_terminal(2)), started_ms_(os.monotonic_ms()) {}

  void show(std::size_t done, std::size_t running, std::size_t failed) {
    if (!shown_) return;
    std::string text = "setctl-sweep: " + std::to_string(done) + " of " + std::to_string(total_) +
                       " done, " + std::to_string(running) + " running, " + std::to_string(failed) +
                       " failed";
    if (done > 0 && done < total_) {
      const std::int64_t elapsed = os_.monotonic_ms() - started_ms_;
      const auto left =
          elapsed / static_cast<std::int64_t>(done) * static_cast<std::int64_t>(total_ - done);
      text += ", about " + report::format_clock(left) + " left";
    }
    os_.write(2, "\r" + text + "\033[K");
    drawn_ = true;
  }

  void clear() {
    if (drawn_) os_.write(2, "\r\033[K");
    drawn_ = false;
  }

 private:
  SweepOs& os_;
  std::size_t total_;
  bool shown_;
  bool drawn_ = false;
  std::int64_t started_ms_;
};

// The last line a case's command wrote, without the program's and the
// case's names: "cannot start .../setctl: Permission denied".
std::string last_reason(std::string said, const std::string& name) {
  while (!said.empty() && said.back() == '\n') said.pop_back();
  std::string line = said.substr(said.find_last_of('\n') + 1);
  const std::string prefix = "setctl-sweep: case " + name + ": ";
  if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
  return line;
}

}  // namespace

int run_local(SweepOs& os, const SweepOptions& options) {
  if (std::string problem = study_problem(os, options); !problem.empty()) {
    os.write(2, "setctl-sweep: " + problem + "\n");
    return 1;
  }
  std::vector<PlannedCase> cases = plan_cases(os, options);
  std::deque<std::size_t> waiting;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].problem.empty()) {
      os.write(2, "setctl-sweep: case " + cases[i].name + ": " + cases[i].problem + "\n");
    } else if (!cases[i].done) {
      waiting.push_back(i);
    }
  }
  tell_skipped(os, cases);
  const std::size_t jobs = options.jobs > 0 ? options.jobs : os.cpu_count();
  const std::size_t total = waiting.size();
  std::map<int, std::size_t> running;  // child -> case
  std::size_t done = 0;
  std::size_t failed = 0;
  ProgressLine progress(os, total);
  int stopped_by = 0;
  // Each case's messages go to a file of their own, shown as the case ends
  // and kept as the reason of a case that gathered nothing.
  std::string messages;
  const std::string scratch = os.environment("TMPDIR").value_or("");
  if (!os.make_unique_directory(scratch.empty() ? "/tmp" : scratch, "setctl-sweep-local-", messages)
           .empty()) {
    messages.clear();
  }
  const auto messages_of = [&](std::size_t index) {
    return messages + "/" + std::to_string(index) + ".err";
  };

  while (!waiting.empty() || !running.empty()) {
    while (stopped_by == 0 && running.size() < jobs && !waiting.empty()) {
      const std::size_t index = waiting.front();
      waiting.pop_front();
      Command command;
      command.argv = case_command(os, options, cases[index].path);
      if (messages.empty()) {
        command.inherit_error = true;
      } else {
        command.error_output = messages_of(index);
      }
      std::string problem;
      const int child = os.start(command, problem);
      if (child < 0) {
        cases[index].problem = problem;
        ++done;
        ++failed;
        continue;
      }
      running.emplace(child, index);
    }
    progress.show(done, running.size(), failed);
    if (running.empty()) break;
    const auto [ended, finished] = os.wait(-1, os.is_terminal(2));
    if (ended > 0) {
      const std::size_t index = running[ended];
      PlannedCase& planned = cases[index];
      running.erase(ended);
      std::string said =
          messages.empty() ? std::string() : os.read_file(messages_of(index)).value_or("");
      if (!said.empty()) {
        progress.clear();
        os.write(2, said);
      }
      ++done;
      if (finished.status != 0) ++failed;
      const bool gathered = os.is_directory(options.out_dir + "/" + planned.name);
      if (!gathered && (stopped_by != 0 || os.stop_signal() != 0)) {
        planned.unfinished = "stopped before its results were gathered";
      } else if (!gathered) {
        planned.problem = last_reason(said, planned.name);
        if (planned.problem.empty()) {
          planned.problem = "gathered nothing: its case command ended with status " +
                            std::to_string(finished.status);
        }
      }
    }
    if (os.stop_signal() != 0 && stopped_by == 0) {
      // Nothing new starts; the running cases end as a signal ends them,
      // leaving no half-gathered folder.
      stopped_by = os.stop_signal();
      waiting.clear();
      for (const auto& [child, index] : running) os.stop(child);
    }
  }
  progress.clear();
  if (!messages.empty()) os.remove_tree(messages);
  os.write(1, overview_text(study_rows(os, options.out_dir, cases)));
  if (stopped_by != 0) {
    os.write(2, "setctl-sweep: stopped by signal " + std::to_string(stopped_by) +
                    ": cases not yet started were not run\n");
    return 1;
  }
  return overview_status(study_rows(os, options.out_dir, cases));
}

}  // namespace setctl::sweep
