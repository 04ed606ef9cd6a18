#include "case_run.h"

#include <vector>

#include "case_files.h"
#include "journal_page.h"

namespace setctl::sweep {

namespace {

constexpr const char* kPartialPrefix = ".partial-";
constexpr const char* kOldPrefix = ".old-";

// The scratch folder of one case: its drive, and beside it what the run
// writes outside the drive.
struct Scratch {
  std::string root;
  std::string drive() const { return root + "/drive"; }
  std::string zemb() const { return root + "/drive/ZEMB"; }
  std::string journal() const { return root + "/" + kJournalFile; }
  std::string file(const char* name) const { return root + "/" + name; }
};

// The template, then the case's own files over it; REPLIES.TXT is the run's
// standard input and stays out of the drive.
std::string lay_out(SweepOs& os, const CaseSetup& setup, const Scratch& scratch) {
  if (std::string problem = os.make_directories(scratch.zemb()); !problem.empty()) return problem;
  for (const std::string& source : {setup.template_dir, setup.case_dir}) {
    std::vector<TreeFile> files;
    if (std::string problem = os.list_files(source, files); !problem.empty()) return problem;
    for (const TreeFile& file : files) {
      if (source == setup.case_dir && file.path == kRepliesFile) continue;
      const std::size_t slash = file.path.find_last_of('/');
      if (slash != std::string::npos) {
        if (std::string problem =
                os.make_directories(scratch.zemb() + "/" + file.path.substr(0, slash));
            !problem.empty()) {
          return problem;
        }
      }
      if (std::string problem = os.copy_file(source + "/" + file.path,
                                             scratch.zemb() + "/" + file.path, file.executable);
          !problem.empty()) {
        return problem;
      }
    }
  }
  return {};
}

// Waits for a child to end. A signal that stops the case is passed on once,
// and the child is waited for still: setctl ends its own child first.
Finished wait_for(SweepOs& os, int child, int& stopped_by) {
  for (;;) {
    auto [ended, finished] = os.wait(child, false);
    if (ended == child) return finished;
    if (os.stop_signal() != 0 && stopped_by == 0) {
      stopped_by = os.stop_signal();
      os.stop(child);
    }
  }
}

// The drive's new and changed files, the run's own files and its page, in a
// new hidden folder of the out folder.
std::string gather(SweepOs& os, const Scratch& scratch, const std::vector<TreeFile>& laid_out,
                   const std::string& into, const std::optional<int>& status) {
  std::vector<TreeFile> after;
  if (std::string problem = os.list_files(scratch.zemb(), after); !problem.empty()) return problem;
  for (const TreeFile& file : changed_files(laid_out, after)) {
    const std::string target = into + "/ZEMB/" + file.path;
    if (std::string problem = os.make_directories(target.substr(0, target.find_last_of('/')));
        !problem.empty()) {
      return problem;
    }
    if (std::string problem =
            os.copy_file(scratch.zemb() + "/" + file.path, target, file.executable);
        !problem.empty()) {
      return problem;
    }
  }
  for (const char* name : {kJournalFile, kStdoutFile, kStderrFile, kCheckFile}) {
    if (!os.is_file(scratch.file(name))) continue;
    if (std::string problem = os.copy_file(scratch.file(name), into + "/" + name, false);
        !problem.empty()) {
      return problem;
    }
  }
  if (os.is_file(scratch.journal())) {
    if (const std::optional<std::string> journal = os.read_file(scratch.journal())) {
      if (std::string page = journal_page(*journal); !page.empty()) {
        if (std::string problem = os.write_file(into + "/" + kReportFile, page); !problem.empty()) {
          return problem;
        }
      }
    }
  }
  // Written last: a folder with a status is a case that has run.
  if (status) {
    if (std::string problem =
            os.write_file(into + "/" + kStatusFile, std::to_string(*status) + "\n");
        !problem.empty()) {
      return problem;
    }
  }
  return {};
}

// Moves the gathered folder into place. An earlier result of the same case
// is moved aside first and removed after, so the name always holds one
// whole result or none.
std::string publish(SweepOs& os, const std::string& gathered, const std::string& out_dir,
                    const std::string& name) {
  const std::string target = out_dir + "/" + name;
  if (os.is_directory(target)) {
    std::string aside;
    if (std::string problem = os.make_unique_directory(out_dir, "." + name + kOldPrefix, aside);
        !problem.empty()) {
      return problem;
    }
    if (std::string problem = os.rename(target, aside + "/" + name); !problem.empty()) {
      os.remove_tree(aside);
      return problem;
    }
    if (std::string problem = os.rename(gathered, target); !problem.empty()) {
      os.rename(aside + "/" + name, target);
      os.remove_tree(aside);
      return problem;
    }
    os.remove_tree(aside);
    return {};
  }
  return os.rename(gathered, target);
}

// setctl ends with 128+N when SIGHUP, SIGINT or SIGTERM stops it, and a
// process killed outright reports SIGKILL.
bool is_stopped_run(int status) {
  return status == 128 + 1 || status == 128 + 2 || status == 128 + 9 || status == 128 + 15;
}

CaseEnd failed(const std::string& name, const std::string& what) {
  return {CaseOutcome::kFailed, "case " + name + ": " + what, 0};
}

}  // namespace

void remove_leftovers(SweepOs& os, const std::string& out_dir, const std::string& name) {
  for (const std::string& entry : os.names_in(out_dir)) {
    for (const std::string& prefix :
         {std::string(".") + name + kPartialPrefix, std::string(".") + name + kOldPrefix}) {
      if (entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0) {
        os.remove_tree(out_dir + "/" + entry);
      }
    }
  }
}

CaseEnd run_case(SweepOs& os, const CaseSetup& setup) {
  const std::string name = case_name(setup.case_dir);
  if (std::string problem = name_problem(name); !problem.empty())
    return failed(setup.case_dir, problem);
  if (!os.is_directory(setup.case_dir)) return failed(name, setup.case_dir + " is not a folder");
  if (!os.is_file(setup.case_dir + "/" + kControlFile)) {
    return failed(name, std::string("no ") + kControlFile + " in " + setup.case_dir);
  }
  if (!os.is_directory(setup.template_dir)) {
    return failed(name, "the template " + setup.template_dir + " is not a folder");
  }
  if (!os.is_file(setup.template_dir + "/" + kSolverFile)) {
    return failed(
        name, std::string("the template ") + setup.template_dir + " has no solver " + kSolverFile);
  }
  if (std::string problem = os.make_directories(setup.out_dir); !problem.empty()) {
    return failed(name, problem);
  }
  if (!setup.force && os.is_file(setup.out_dir + "/" + name + "/" + kStatusFile)) {
    return {CaseOutcome::kSkipped, {}, 0};
  }
  remove_leftovers(os, setup.out_dir, name);

  const std::string scratch_parent = os.environment("TMPDIR").value_or("/tmp");
  Scratch scratch;
  if (std::string problem =
          os.make_unique_directory(scratch_parent.empty() ? "/tmp" : scratch_parent,
                                   "setctl-sweep-" + name + "-", scratch.root);
      !problem.empty()) {
    return failed(name, problem);
  }
  std::string gathered;
  // Whatever happens below, the private drive and a half-gathered folder go.
  const auto end = [&](CaseEnd result) {
    os.remove_tree(scratch.root);
    if (!gathered.empty()) os.remove_tree(gathered);
    return result;
  };

  if (std::string problem = lay_out(os, setup, scratch); !problem.empty()) {
    return end(failed(name, problem));
  }
  std::vector<TreeFile> laid_out;
  if (std::string problem = os.list_files(scratch.zemb(), laid_out); !problem.empty()) {
    return end(failed(name, problem));
  }

  const std::vector<std::pair<std::string, std::string>> environment = {
      {"SETCTL_DRIVE_C", scratch.drive()}, {"SETCTL_JOURNAL", scratch.journal()}};
  int stopped_by = 0;
  Command check;
  check.argv = {setup.programs_dir + "/setctl-check"};
  check.environment = environment;
  check.output = scratch.file(kCheckFile);
  // Started in the private drive: a command an operator's reply runs acts
  // there, never in the folder the study was started from.
  check.folder = scratch.zemb();
  std::string problem;
  const int check_child = os.start(check, problem);
  if (check_child < 0) return end(failed(name, problem));
  const Finished checked = wait_for(os, check_child, stopped_by);
  if (stopped_by != 0) return end({CaseOutcome::kInterrupted, {}, stopped_by});

  std::optional<int> status;
  if (checked.status == 0) {
    Command run;
    run.argv = {setup.programs_dir + "/setctl"};
    run.environment = environment;
    const std::string replies = setup.case_dir + "/" + kRepliesFile;
    if (os.is_file(replies)) run.input = replies;
    run.output = scratch.file(kStdoutFile);
    run.error_output = scratch.file(kStderrFile);
    run.folder = scratch.zemb();
    const int run_child = os.start(run, problem);
    if (run_child < 0) return end(failed(name, problem));
    const Finished ran = wait_for(os, run_child, stopped_by);
    if (stopped_by == 0) stopped_by = os.stop_signal();
    // A run ended by a signal is no result, whoever sent it: a batch
    // system may signal the run before this process, or not at all.
    if (stopped_by == 0 && is_stopped_run(ran.status)) stopped_by = ran.status - 128;
    if (stopped_by != 0) return end({CaseOutcome::kInterrupted, {}, stopped_by});
    status = ran.status;
  }

  if (std::string made =
          os.make_unique_directory(setup.out_dir, "." + name + kPartialPrefix, gathered);
      !made.empty()) {
    return end(failed(name, made));
  }
  if (std::string written = gather(os, scratch, laid_out, gathered, status); !written.empty()) {
    return end(failed(name, written));
  }
  if (os.stop_signal() != 0) return end({CaseOutcome::kInterrupted, {}, os.stop_signal()});
  if (std::string moved = publish(os, gathered, setup.out_dir, name); !moved.empty()) {
    return end(failed(name, moved));
  }
  gathered.clear();
  return end({status ? CaseOutcome::kRan : CaseOutcome::kStoppedByCheck, {}, 0});
}

}  // namespace setctl::sweep
