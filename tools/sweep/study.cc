/*
 * Plans a study's cases and keeps each case's record in the out folder consistent while they run.
 * Each step that judges or writes a record takes the case's lock and calls settle_case first.
 * still_to_run and hand_on check a planned case again just before it starts or is written into a
 * job array, take_back undoes hand_on's record, and remember_end records an end that a killed case
 * could not. plan_cases checks each given path once, then records the cases that cannot run and
 * the latest command. study_rows, tell_skipped and show_study turn the plan into the overview, the
 * messages and the exit status, and case_command builds a child's arguments.
 */
#include "study.h"

#include <algorithm>
#include <map>
#include <set>

#include "case_files.h"
#include "case_run.h"
#include "study_files.h"

namespace setctl::sweep {

namespace {

// Whether the case's latest attempt left a result that this invocation
// keeps.
bool has_run_before(SweepOs& os, const SweepOptions& options, const std::string& name) {
  // Skipped only without --force and only when the status file exists and no record is on file;
  // any record rules it out. Under --rerun-failed, a failed result does not count either.
  const std::string folder = options.out_dir + "/" + name;
  return !options.force && os.is_file(folder + "/" + kStatusFile) &&
         !read_record(os, options.out_dir, name) &&
         (!options.rerun_failed || !result_failed(os, folder));
}

}  // namespace

bool still_to_run(SweepOs& os, const SweepOptions& options, PlannedCase& planned) {
  std::string held_by;
  std::string problem;
  const int lock =
      os.lock(lock_path(options.out_dir, planned.name),
              lock_text(os.host_name(), os.process_id(), planned.name), held_by, problem);
  // A negative lock with a problem means locking itself failed. With no problem, another process
  // holds the lock and `held_by` carries its text.
  if (lock < 0) {
    if (!problem.empty()) {
      planned.not_started = problem;
      return false;
    }
    const LockHolder who = parse_lock_text(held_by);
    planned.busy = "running in another study (" + who.host + ", pid " + who.pid + ")";
    return false;
  }
  // A result left half put in place is settled before the status file is judged. If that cannot be
  // done, the case is not started.
  if (std::string unsettled = settle_case(os, options.out_dir, planned.name); !unsettled.empty()) {
    planned.not_started =
        "not run, as the result of its last attempt is still to be put in place: " + unsettled;
    os.unlock(lock);
    return false;
  }
  planned.done = has_run_before(os, options, planned.name);
  os.unlock(lock);
  return !planned.done;
}

std::string hand_on(SweepOs& os, const SweepOptions& options, PlannedCase& planned,
                    const CaseRecord& record, std::optional<std::string>& before, bool& handed) {
  // Reset first, so every early return reports that nothing was written.
  handed = false;
  std::string held_by;
  std::string problem;
  const int lock =
      os.lock(lock_path(options.out_dir, planned.name),
              lock_text(os.host_name(), os.process_id(), planned.name), held_by, problem);
  if (lock < 0) {
    if (!problem.empty()) return problem;
    const LockHolder who = parse_lock_text(held_by);
    planned.busy = "running in another study (" + who.host + ", pid " + who.pid + ")";
    // Held elsewhere is not an error: `busy` is set, the problem is empty and `handed` stays
    // false.
    return {};
  }
  if (std::string unsettled = settle_case(os, options.out_dir, planned.name); !unsettled.empty()) {
    planned.not_started =
        "not run, as the result of its last attempt is still to be put in place: " + unsettled;
  } else if (has_run_before(os, options, planned.name)) {
    planned.done = true;
  } else {
    // The record's text before writing, or nullopt when there was none, lets take_back restore it
    // or remove it.
    before = os.read_file(record_path(options.out_dir, planned.name));
    problem = write_record(os, options.out_dir, record);
    handed = problem.empty();
  }
  os.unlock(lock);
  return problem;
}

void take_back(SweepOs& os, const std::string& out_dir, const std::string& name,
               const std::string& array, const std::optional<std::string>& before) {
  std::string held_by;
  std::string problem;
  const int lock = os.lock(lock_path(out_dir, name),
                           lock_text(os.host_name(), os.process_id(), name), held_by, problem);
  // If the lock cannot be had, nothing is put back.
  if (lock < 0) return;
  const std::optional<CaseRecord> now = read_record(os, out_dir, name);
  // The record is undone only while it is still this array's submission; a record written since by
  // anyone else is kept.
  if (now && now->kind == CaseRecord::Kind::kSubmitted && now->array == array) {
    if (before) {
      os.write_file(record_path(out_dir, name), *before);
    } else {
      remove_record(os, out_dir, name);
    }
  }
  os.unlock(lock);
}

std::vector<PlannedCase> plan_cases(SweepOs& os, const SweepOptions& options) {
  std::vector<PlannedCase> cases;
  // For each name: the case that has it, and every folder given under it,
  // each once however its path was spelt.
  struct Named {
    std::size_t first = 0;
    std::vector<std::string> paths;
    std::vector<std::optional<std::string>> folders;
  };
  std::map<std::string, Named> of_name;
  const auto folder_of = [&](const std::string& path) -> std::optional<std::string> {
    const std::optional<std::string> real = os.real_path(path);
    return real ? os.identity(*real) : std::nullopt;
  };
  for (const std::string& path : options.cases) {
    // Fields in declaration order: path, name, problem, done, busy, not_started.
    PlannedCase planned{path, case_name(path), {}, false, {}, {}};
    if (std::string problem = name_problem(planned.name); !problem.empty()) {
      // A name that cannot be used is shown as the path that was given.
      planned.name = path;
      planned.problem = problem;
    } else if (!os.is_directory(path)) {
      planned.problem = path + " is not a folder";
    } else if (!os.is_file(path + "/" + kControlFile)) {
      planned.problem = std::string("no ") + kControlFile + " in " + path;
    } else if (const auto named = of_name.find(planned.name); named != of_name.end()) {
      // A glob and a name, or two spellings of one path: one case. Another
      // folder of the same name is not a case of its own: the first one's
      // row and message tell of both.
      const std::optional<std::string> folder = folder_of(path);
      Named& clash = named->second;
      if (!folder ||
          std::find(clash.folders.begin(), clash.folders.end(), folder) == clash.folders.end()) {
        clash.paths.push_back(path);
        clash.folders.push_back(folder);
      }
      continue;
    } else {
      of_name.emplace(planned.name, Named{cases.size(), {path}, {folder_of(path)}});
      // A run in another study is checked first; only a case nobody runs can be marked done.
      if (const std::optional<std::string> where =
              running_where(os, options.out_dir, planned.name)) {
        planned.busy = "running in another study (" + *where + ")";
      } else if (has_run_before(os, options, planned.name)) {
        planned.done = true;
      }
    }
    // One path given twice that cannot run is one case too, named once.
    if (!planned.problem.empty() &&
        std::any_of(cases.begin(), cases.end(), [&](const PlannedCase& earlier) {
          return earlier.name == planned.name && earlier.problem == planned.problem;
        })) {
      continue;
    }
    cases.push_back(planned);
  }
  // Only names with two or more distinct folders get here, for example "two cases of this name:
  // x/a and y/a", or "3 cases of this name: x/a, y/a and z/a".
  for (const auto& [name, named] : of_name) {
    if (named.paths.size() < 2) continue;
    // None runs: which of them the out folder's name should hold is for
    // the engineer to say.
    std::string problem =
        (named.paths.size() == 2 ? std::string("two") : std::to_string(named.paths.size())) +
        " cases of this name: ";
    for (std::size_t i = 0; i < named.paths.size(); ++i) {
      problem += i == 0 ? "" : i + 1 == named.paths.size() ? " and " : ", ";
      problem += named.paths[i];
    }
    PlannedCase& first = cases[named.first];
    first.problem = problem;
    // Cleared so that the row shows only the clash and not a result or another study's run.
    first.done = false;
    first.busy.clear();
  }
  for (const PlannedCase& planned : cases) {
    if (planned.problem.empty()) continue;
    // Each case that cannot run is recorded, so a later report lists it with its reason.
    remember_end(os, options.out_dir, planned.name, CaseRecord::Kind::kCannotRun, planned.problem);
  }
  // Once what could not run is on record: a report shows this command's
  // cases from now on.
  std::vector<std::string> names;
  names.reserve(cases.size());
  for (const PlannedCase& planned : cases) names.push_back(planned.name);
  // Written after the cannot-run records, so that the list never names a case whose reason is not
  // yet on file.
  remember_command(os, options, names);
  return cases;
}

void remember_command(SweepOs& os, const SweepOptions& options,
                      const std::vector<std::string>& names) {
  LatestCommand latest;
  latest.command = options.command == SweepCommand::kSlurm   ? "slurm"
                   : options.command == SweepCommand::kLocal ? "local"
                                                             : "case";
  latest.when_s = os.now_s();
  latest.names = names;
  // Without it a report shows every case the out folder knows, as it did
  // before there was a list: said, and the study goes on.
  if (std::string problem = write_latest(os, options.out_dir, latest); !problem.empty()) {
    // Failing to write the list is only reported; the study goes on.
    os.write(2, "setctl-sweep: " + problem + "\n");
  }
}

std::string study_problem(SweepOs& os, const SweepOptions& options) {
  return sweep::study_problem(os, options.template_dir, options.out_dir, options.cases);
}

void remember_end(SweepOs& os, const std::string& out_dir, const std::string& name,
                  CaseRecord::Kind kind, const std::string& why) {
  std::string held_by;
  std::string problem;
  const int lock = os.lock(lock_path(out_dir, name),
                           lock_text(os.host_name(), os.process_id(), name), held_by, problem);
  if (lock < 0) return;
  // A case killed while its result was put in place: that result is put
  // there first, and is then the case's latest, not the end told here.
  const bool published = settle_case(os, out_dir, name).empty() &&
                         !read_record(os, out_dir, name) &&
                         os.is_file(out_dir + "/" + name + "/" + kStatusFile);
  const std::optional<CaseRecord> before = read_record(os, out_dir, name);
  // A started record that is still publishing could not be settled, so it is left for the next
  // settle.
  const bool unsettled =
      before && before->kind == CaseRecord::Kind::kStarted && !before->publishing.empty();
  // An interrupted end never overwrites a published result. The other kinds overwrite whatever was
  // on file, unless publishing is unsettled.
  if ((kind == CaseRecord::Kind::kInterrupted && published) || unsettled) {
    os.unlock(lock);
    return;
  }
  CaseRecord record;
  record.kind = kind;
  record.name = name;
  record.why = why;
  record.when_s = os.now_s();
  write_record(os, out_dir, record);
  os.unlock(lock);
}

std::vector<CaseRow> study_rows(SweepOs& os, const std::string& out_dir,
                                const std::vector<PlannedCase>& cases, const QueueView* queue) {
  std::vector<CaseRow> rows;
  std::set<std::string> shown;
  for (const PlannedCase& planned : cases) {
    // Two cases of one name are one row, as the out folder knows them.
    if (!shown.insert(planned.name).second) continue;
    CaseRow row;
    if (!planned.problem.empty()) {
      // Shown with its problem, never with a result from before.
      row.name = planned.name;
      row.state = CaseState::kFailed;
      row.why = planned.problem;
    } else if (!planned.not_started.empty()) {
      row = case_row(os, out_dir, planned.name, queue);
      // Running or queued means another study has it, so the row shows that; otherwise the row is
      // "not run" with the reason and earlier_result's text.
      if (row.state != CaseState::kRunning && row.state != CaseState::kQueued) {
        CaseRow not_run;
        not_run.name = planned.name;
        not_run.state = CaseState::kNotRun;
        not_run.why = planned.not_started + earlier_result(os, out_dir, planned.name);
        row = not_run;
      }
    } else {
      row = case_row(os, out_dir, planned.name, queue);
    }
    rows.push_back(row);
  }
  return in_showing_order(rows);
}

void tell_skipped(SweepOs& os, const std::vector<PlannedCase>& cases) {
  std::size_t skipped = 0;
  for (const PlannedCase& planned : cases) {
    // Cases that are done are only counted, while each busy case is named on its own line.
    skipped += planned.done ? 1 : 0;
    if (!planned.busy.empty()) {
      os.write(2, "setctl-sweep: case " + planned.name + ": " + planned.busy + "\n");
    }
  }
  if (skipped == 0) return;
  os.write(2,
           "setctl-sweep: " + std::to_string(skipped) +
               (skipped == 1 ? " case has run before and is shown as it ended (--force runs it "
                               "again, --rerun-failed if it failed)\n"
                             : " cases have run before and are shown as they ended (--force runs "
                               "them again, --rerun-failed those that failed)\n"));
}

int show_study(SweepOs& os, const std::string& out_dir, const std::vector<CaseRow>& rows) {
  os.write(1, overview_text(rows));
  // The study's page beside its results: each case's page leads back to it.
  if (std::string problem =
          os.write_file(out_dir + "/index.html", overview_page(rows, out_dir, ""));
      !problem.empty()) {
    os.write(2, "setctl-sweep: " + problem + "\n");
  }
  return overview_status(rows);
}

std::vector<std::string> case_command(SweepOs& os, const SweepOptions& options,
                                      const std::string& case_path) {
  // The child is this same program, found beside it, running its `case` command.
  std::vector<std::string> words = {os.program_path(os.own_directory(), "setctl-sweep"), "case"};
  if (options.in_place) {
    words.emplace_back("--in-place");
  } else {
    words.emplace_back("--template");
    words.push_back(options.template_dir);
  }
  words.emplace_back("--out");
  words.push_back(options.out_dir);
  if (options.force) words.emplace_back("--force");
  if (options.rerun_failed) words.emplace_back("--rerun-failed");
  if (options.timeout_ms > 0) {
    words.emplace_back("--timeout");
    // Whole seconds, rounded down: 90500 ms becomes "90s", and any value below 1000 ms becomes
    // "0s".
    words.push_back(std::to_string(options.timeout_ms / 1000) + "s");
  }
  if (options.retries > 0) {
    words.emplace_back("--retries");
    words.push_back(std::to_string(options.retries));
  }
  words.emplace_back("--in-study");
  // The case's path comes last, after every option.
  words.push_back(case_path);
  return words;
}

}  // namespace setctl::sweep
