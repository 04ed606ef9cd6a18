#include <algorithm>
#include <set>

#include "case_files.h"
#include "case_run.h"
#include "display_text.h"
#include "slurm_queue.h"
#include "study.h"
#include "study_files.h"

namespace setctl::sweep {

namespace {

// What became of one case.
struct Forgetting {
  std::string refused;  // why it is not forgotten; empty once it is
  bool kept = false;    // its gathered folder stays
  bool removed = false;
  std::string left;  // why the folder asked to go stays
};

Forgetting forget_case(SweepOs& os, const SweepOptions& options, const std::string& name,
                       const QueueView& queue) {
  Forgetting end;
  // A task of a job array that is still to come would only bring it back.
  if (const CaseRow row = case_row(os, options.out_dir, name, &queue);
      row.state == CaseState::kRunning || row.state == CaseState::kQueued) {
    end.refused = row.why;
    return end;
  }
  std::string held_by;
  std::string problem;
  const int lock = os.lock(lock_path(options.out_dir, name),
                           lock_text(os.host_name(), os.process_id(), name), held_by, problem);
  if (lock < 0) {
    const LockHolder who = parse_lock_text(held_by);
    end.refused = !problem.empty() ? problem : "running on " + who.host + ", pid " + who.pid;
    return end;
  }
  // A result a kill left half put in place is put there first: what is
  // forgotten is never half a case.
  if (std::string unsettled = settle_case(os, options.out_dir, name); !unsettled.empty()) {
    os.unlock(lock);
    end.refused = "the result of its last attempt is still to be put in place: " + unsettled;
    return end;
  }
  remove_record(os, options.out_dir, name);
  remove_leftovers(os, options.out_dir, name);
  // A name that could not run may be a path: only a case's own folder of
  // the out folder is ever removed.
  const std::string folder = options.out_dir + "/" + name;
  if (name_problem(name).empty() && os.is_directory(folder)) {
    end.kept = true;
    if (options.with_results) {
      // Out of the case's name in one step, then removed: a kill while it
      // goes leaves no half result under the name, only a leftover that
      // the next command on the case removes.
      std::string aside;
      end.left = os.make_unique_directory(study_folder(options.out_dir), aside_prefix(name), aside);
      if (end.left.empty()) end.left = os.rename(folder, aside + "/" + name);
      if (!aside.empty()) os.remove_tree(aside);
      end.kept = !end.left.empty();
      end.removed = !end.kept;
    }
  }
  os.unlock(lock);
  return end;
}

}  // namespace

int run_forget(SweepOs& os, const SweepOptions& options) {
  const std::string& out_dir = options.out_dir;
  if (!os.is_directory(out_dir)) {
    os.write(2, "setctl-sweep: " + out_dir + " is not a folder\n");
    return 2;
  }
  std::optional<LatestCommand> latest = read_latest(os, out_dir);
  std::set<std::string> known;
  for (const std::string& name : known_cases(os, out_dir)) known.insert(name);
  if (latest) known.insert(latest->names.begin(), latest->names.end());
  std::vector<std::string> names;
  for (const std::string& name : options.cases) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  const QueueView queue = queue_of(os, out_dir, names);
  int status = 0;
  std::set<std::string> forgotten;
  for (const std::string& name : names) {
    if (known.count(name) == 0) {
      os.write(2, "setctl-sweep: no case " + terminal_name(name) + " in " + terminal_name(out_dir) +
                      " (a case is named as report shows it)\n");
      status = 1;
      continue;
    }
    const Forgetting forgetting = forget_case(os, options, name, queue);
    if (!forgetting.refused.empty()) {
      os.write(2, "setctl-sweep: case " + terminal_name(name) +
                      " is not forgotten: " + terminal_name(forgetting.refused) + "\n");
      status = 1;
      continue;
    }
    forgotten.insert(name);
    const std::string folder = terminal_name(out_dir + "/" + name);
    if (!forgetting.left.empty()) {
      os.write(2, "setctl-sweep: case " + terminal_name(name) + " is forgotten, but its result " +
                      folder + " stays: " + terminal_name(forgetting.left) + "\n");
      status = 1;
    } else if (forgetting.kept) {
      os.write(1, "forgot " + terminal_name(name) + "; its result stays in " + folder +
                      ", which report --all shows (--with-results removes it)\n");
    } else if (forgetting.removed) {
      os.write(1, "forgot " + terminal_name(name) + " and removed its result " + folder + "\n");
    } else {
      os.write(1, "forgot " + terminal_name(name) + "\n");
    }
  }
  // Out of the latest command's list last: a kill before leaves the case
  // listed as one without a result, which the same command forgets.
  if (latest) {
    const std::size_t before = latest->names.size();
    latest->names.erase(
        std::remove_if(latest->names.begin(), latest->names.end(),
                       [&](const std::string& name) { return forgotten.count(name) > 0; }),
        latest->names.end());
    std::string problem;
    if (latest->names.empty()) {
      // Nothing left of that command: the report shows the whole study.
      problem = os.remove_tree(latest_path(out_dir));
    } else if (latest->names.size() < before) {
      problem = write_latest(os, out_dir, *latest);
    }
    if (!problem.empty()) {
      os.write(2, "setctl-sweep: " + problem + "\n");
      status = 1;
    }
  }
  return status;
}

}  // namespace setctl::sweep
