#include <cstdio>
#include <deque>
#include <map>

#include "case_run.h"
#include "case_why.h"
#include "study.h"
#include "study_files.h"

namespace setctl::sweep {

namespace {

// One line, written over in place on a terminal: how far the study is.
// It promises no end: a case may be a second or its whole time limit and a
// retry from its end, and which one is known only once it has ended.
class ProgressLine {
 public:
  ProgressLine(SweepOs& os, std::size_t total)
      : os_(os), total_(total), shown_(os.is_terminal(2)) {}

  // `running`: when each running case started, on the monotonic clock.
  void show(std::size_t done, const std::vector<std::int64_t>& running, std::size_t failed) {
    if (!shown_) return;
    // Appended piece by piece: GCC 12 warns falsely of `"\r" + text`
    // (-Wrestrict, its bug 105329).
    std::string line = "\r";
    line += progress_text(done, total_, running, failed, os_.monotonic_ms());
    line += "\033[K";
    os_.write(2, line);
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
};

// A case ended by the stop this study passed on to it says so with the
// signal the study got (Ctrl+C's SIGINT), not the SIGTERM it was passed on
// as, which the case's own record names.
void tell_study_signal(SweepOs& os, const std::string& out_dir, const std::string& name,
                       int signal) {
  std::string held_by;
  std::string problem;
  const int lock = os.lock(lock_path(out_dir, name),
                           lock_text(os.host_name(), os.process_id(), name), held_by, problem);
  if (lock < 0) return;
  std::optional<CaseRecord> record = read_record(os, out_dir, name);
  const std::string passed_on = "interrupted by SIGTERM ";
  if (record && record->kind == CaseRecord::Kind::kInterrupted &&
      record->why.compare(0, passed_on.size(), passed_on) == 0) {
    std::string why = "interrupted by " + signal_name(signal) + " to the study";
    if (signal != 15) why += " (passed on to the case as SIGTERM)";
    record->why = why + record->why.substr(passed_on.size() - 1);
    write_record(os, out_dir, *record);
  }
  os.unlock(lock);
}

// In place the cases take turns in one installation, so they run here, one
// after another, rather than each in a process of its own, which is what a
// case would cost most on Windows. A stop ends the running case as it ends
// a case process; a kill leaves the installation marked for the next study.
void run_in_place(SweepOs& os, const SweepOptions& options, std::vector<PlannedCase>& cases,
                  std::deque<std::size_t>& waiting) {
  ProgressLine progress(os, waiting.size());
  std::size_t done = 0;
  std::size_t failed = 0;
  while (!waiting.empty() && os.stop_count() == 0) {
    const std::size_t index = waiting.front();
    waiting.pop_front();
    progress.show(done, {os.monotonic_ms()}, failed);
    CaseSetup setup{{},
                    options.out_dir,
                    cases[index].path,
                    options.force,
                    os.own_directory(),
                    options.rerun_failed,
                    options.timeout_ms,
                    options.retries};
    setup.in_place = true;
    const CaseEnd end = run_case(os, setup);
    progress.clear();
    if (end.outcome == CaseOutcome::kFailed || end.outcome == CaseOutcome::kBusy) {
      os.write(2, "setctl-sweep: " + end.message + "\n");
    }
    // A case that failed before anything of it was recorded (its out
    // folder no longer usable) says so in its row, never with its earlier
    // result as this run's.
    if (end.outcome == CaseOutcome::kFailed &&
        !read_record(os, options.out_dir, cases[index].name)) {
      const std::string prefix = "case " + cases[index].name + ": ";
      cases[index].not_started = end.message.compare(0, prefix.size(), prefix) == 0
                                     ? end.message.substr(prefix.size())
                                     : end.message;
    }
    ++done;
    if (end.outcome != CaseOutcome::kRan && end.outcome != CaseOutcome::kSkipped &&
        end.outcome != CaseOutcome::kStoppedByCheck) {
      ++failed;
    }
  }
  for (const std::size_t index : waiting) {
    cases[index].not_started =
        "not started: the study was interrupted by " + signal_name(os.stop_signal());
  }
  waiting.clear();
  progress.clear();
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
    } else if (!cases[i].done && cases[i].busy.empty()) {
      waiting.push_back(i);
    }
  }
  tell_skipped(os, cases);
  if (options.in_place) run_in_place(os, options, cases, waiting);
  const std::size_t jobs = options.jobs > 0 ? options.jobs : os.cpu_count();
  const std::size_t total = waiting.size();
  std::map<int, std::size_t> running;      // child -> case
  std::map<int, std::int64_t> started_ms;  // child -> when it started
  std::size_t done = 0;
  std::size_t failed = 0;
  ProgressLine progress(os, total);
  int stops_passed = 0;
  // Each case's messages go to a file of their own, shown as the case ends.
  std::string messages;
  if (!os.make_unique_directory(scratch_parent(os), "setctl-sweep-local-", messages).empty()) {
    messages.clear();
  }
  const auto messages_of = [&](std::size_t index) {
    return messages + "/" + std::to_string(index) + ".err";
  };

  while (!waiting.empty() || !running.empty()) {
    while (os.stop_count() == 0 && running.size() < jobs && !waiting.empty()) {
      const std::size_t index = waiting.front();
      waiting.pop_front();
      Command command;
      command.argv = case_command(os, options, cases[index].path);
      // A terminal's Ctrl+C reaches this process only, which passes it on.
      command.own_group = true;
      if (messages.empty()) {
        command.inherit_error = true;
      } else {
        command.error_output = messages_of(index);
      }
      std::string problem;
      const int child = os.start(command, problem);
      if (child < 0) {
        if (os.stop_count() > 0) {
          waiting.push_front(index);
          break;
        }
        os.write(2, "setctl-sweep: case " + cases[index].name + ": " + problem + "\n");
        remember_end(os, options.out_dir, cases[index].name, CaseRecord::Kind::kFailed, problem);
        ++done;
        ++failed;
        continue;
      }
      running.emplace(child, index);
      started_ms.emplace(child, os.monotonic_ms());
    }
    if (os.stop_count() > 0) {
      // Nothing new starts, and each stop is passed on to every running
      // case: the first asks them to end, a second ends them at once.
      for (const std::size_t index : waiting) {
        cases[index].not_started =
            "not started: the study was interrupted by " + signal_name(os.stop_signal());
      }
      waiting.clear();
      for (; stops_passed < os.stop_count(); ++stops_passed) {
        for (const auto& [child, index] : running) os.stop(child);
      }
    }
    std::vector<std::int64_t> since;
    since.reserve(started_ms.size());
    for (const auto& [child, when] : started_ms) since.push_back(when);
    progress.show(done, since, failed);
    if (running.empty()) break;
    const auto [ended, finished] = os.wait(-1, os.is_terminal(2));
    if (ended <= 0) continue;
    const auto found = running.find(ended);
    if (found == running.end()) continue;
    const std::size_t index = found->second;
    running.erase(found);
    started_ms.erase(ended);
    if (finished.signalled) {
      // A case killed outright left its programs, now ours, and its drive.
      std::vector<int> cases_running;
      cases_running.reserve(running.size());
      for (const auto& [child, running_index] : running) cases_running.push_back(child);
      os.end_strays(cases_running);
      const std::string left = scratch_prefix(os.host_name(), ended);
      const std::string parent = scratch_parent(os);
      for (const std::string& entry : os.names_in(parent)) {
        if (entry.size() == left.size() + 6 && entry.compare(0, left.size(), left) == 0) {
          os.remove_tree(parent + "/" + entry);
        }
      }
    }
    const std::string said =
        messages.empty() ? std::string() : os.read_file(messages_of(index)).value_or("");
    if (!said.empty()) {
      progress.clear();
      os.write(2, said);
    }
    ++done;
    if (finished.status != 0) ++failed;
    if (finished.signalled) {
      // Killed before it could say what became of its case.
      remember_end(
          os, options.out_dir, cases[index].name, CaseRecord::Kind::kInterrupted,
          "its case process was killed by signal " + std::to_string(finished.status - 128));
    } else if (os.stop_count() > 0) {
      tell_study_signal(os, options.out_dir, cases[index].name, os.stop_signal());
    }
  }
  progress.clear();
  if (!messages.empty()) os.remove_tree(messages);
  const int status = show_study(os, options.out_dir, study_rows(os, options.out_dir, cases));
  if (os.stop_count() > 0) {
    os.write(2, "setctl-sweep: interrupted by " + signal_name(os.stop_signal()) +
                    ": cases not yet started were not run\n");
    return 1;
  }
  return status;
}

}  // namespace setctl::sweep
