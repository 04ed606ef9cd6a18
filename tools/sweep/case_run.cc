#include "case_run.h"

#include <vector>

#include "case_files.h"
#include "case_state.h"
#include "case_why.h"
#include "installation_keeper.h"
#include "journal_page.h"
#include "study_files.h"

namespace setctl::sweep {

namespace {

// The scratch folder of one case: its drive, and beside it what the run
// writes outside the drive. Its name does not grow with the case's.
struct Scratch {
  std::string root;
  std::string installation;  // in place: C:\ZEMB\ itself is the drive's
  std::string drive() const { return root + "/drive"; }
  std::string zemb() const { return installation.empty() ? root + "/drive/ZEMB" : installation; }
  std::string journal() const { return root + "/" + kJournalFile; }
  std::string file(const char* name) const { return root + "/" + name; }
};

constexpr const char* kStopped = "stopped";

// How long a case's programs get after SIGTERM at its time limit before
// they are killed.
constexpr std::int64_t kGraceMs = 10000;

// Stop signals are passed on as they come, each one: setctl ends its own
// child on the first and ends at once on the next. A case that runs past
// its time limit is ended the same way, then killed after a grace period.
class SignalRelay {
 public:
  explicit SignalRelay(SweepOs& os) : os_(os) {}
  // From now on, the programs started get until `deadline_ms` (0: no limit).
  void limit(std::int64_t deadline_ms) {
    deadline_ms_ = deadline_ms;
    ended_at_ms_ = -1;
  }
  bool stopped() const { return os_.stop_count() > 0; }
  int signal() const { return os_.stop_signal(); }
  bool timed_out() const { return ended_at_ms_ >= 0; }

  Finished wait_for(int child) {
    for (;;) {
      auto [ended, finished] = os_.wait(child, deadline_ms_ > 0);
      if (ended == child) {
        // What the child left running ends with it, in its group or out
        // of it (a helper started in a session of its own): a solver whose
        // setctl was killed outright must not write on.
        os_.kill_group(child);
        os_.end_strays({});
        return finished;
      }
      for (; passed_ < os_.stop_count(); ++passed_) os_.stop(child);
      if (deadline_ms_ <= 0) continue;
      const std::int64_t now = os_.monotonic_ms();
      if (ended_at_ms_ < 0 && now >= deadline_ms_) {
        ended_at_ms_ = now;
        os_.stop(child);
      } else if (ended_at_ms_ >= 0 && now >= ended_at_ms_ + kGraceMs) {
        os_.kill_group(child);
      }
    }
  }

 private:
  SweepOs& os_;
  std::int64_t deadline_ms_ = 0;
  std::int64_t ended_at_ms_ = -1;
  int passed_ = 0;
};

// The template, then the case's own files over it; REPLIES.TXT is the run's
// standard input and stays out of the drive. A stop ends it between files.
std::string lay_out(SweepOs& os, const CaseSetup& setup, const Scratch& scratch,
                    const SignalRelay& relay) {
  if (std::string problem = os.make_directories(scratch.zemb()); !problem.empty()) return problem;
  std::vector<std::string> sources = {setup.template_dir, setup.case_dir};
  if (setup.in_place) sources.erase(sources.begin());
  for (const std::string& source : sources) {
    std::vector<TreeFile> files;
    if (std::string problem = os.list_files(source, files); !problem.empty()) return problem;
    for (const TreeFile& file : files) {
      if (relay.stopped()) return kStopped;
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

// Whether this process is the Slurm task that `record` submitted the case
// to (a task of the same number of the same array), whose output then
// tells more of what becomes of the case.
bool in_its_task(SweepOs& os, const std::string& out_dir, const CaseRecord& record) {
  if (record.array.empty()) return false;
  if (os.environment("SLURM_ARRAY_TASK_ID") != std::to_string(record.task)) return false;
  const std::optional<std::string> job = os.environment("SLURM_ARRAY_JOB_ID");
  return !job || array_job(os, out_dir, record.array) == *job;
}

// Makes the folders of `relative` below `base`, one at a time: `base` itself
// must still be there, as a folder that vanished is not ours to make again.
std::string make_below(SweepOs& os, const std::string& base, const std::string& relative) {
  std::size_t slash = relative.find('/');
  while (slash != std::string::npos) {
    const std::string folder = base + "/" + relative.substr(0, slash);
    if (!os.is_directory(folder)) {
      if (std::string problem = os.make_directory(folder); !problem.empty()) return problem;
    }
    slash = relative.find('/', slash + 1);
  }
  return {};
}

// What the study adds to the files of a run it gathers: lines after the
// check's that tell what its C:\ZEMB\ names were once the drive is gone,
// what its page cannot know, and files of its own beside them.
struct Told {
  std::string check_tail;
  StudyNotes page;
  std::vector<std::pair<std::string, std::string>> files;
};

// The drive's new and changed files, the run's own files and its page, in a
// new hidden folder of the study folder.
std::string gather(SweepOs& os, const Scratch& scratch, const std::vector<TreeFile>& laid_out,
                   const std::string& into, const std::string& name,
                   const std::optional<int>& status, const Told& told, const SignalRelay& relay) {
  std::vector<TreeFile> after;
  if (std::string problem = os.list_files(scratch.zemb(), after); !problem.empty()) return problem;
  const std::vector<TreeFile> changed = changed_files(laid_out, after);
  if (!changed.empty()) {
    if (std::string problem = os.make_directory(into + "/ZEMB"); !problem.empty()) return problem;
  }
  for (const TreeFile& file : changed) {
    if (relay.stopped()) return kStopped;
    if (std::string problem = make_below(os, into + "/ZEMB", file.path); !problem.empty()) {
      return problem;
    }
    if (std::string problem = os.copy_file(scratch.zemb() + "/" + file.path,
                                           into + "/ZEMB/" + file.path, file.executable);
        !problem.empty()) {
      return problem;
    }
  }
  for (const char* name : {kJournalFile, kStdoutFile, kStderrFile}) {
    if (!os.is_file(scratch.file(name))) continue;
    if (std::string problem = os.copy_file(scratch.file(name), into + "/" + name, false);
        !problem.empty()) {
      return problem;
    }
  }
  if (os.is_file(scratch.file(kCheckFile))) {
    const std::optional<std::string> check = os.read_file(scratch.file(kCheckFile));
    if (!check) return "cannot read " + scratch.file(kCheckFile);
    if (std::string problem = os.write_file(into + "/" + kCheckFile, *check + told.check_tail);
        !problem.empty()) {
      return problem;
    }
  }
  if (os.is_file(scratch.journal())) {
    if (const std::optional<std::string> journal = os.read_file(scratch.journal())) {
      if (std::string page = journal_page(*journal, name); !page.empty()) {
        if (std::string problem =
                os.write_file(into + "/" + kReportFile, page_with_notes(page, told.page));
            !problem.empty()) {
          return problem;
        }
      }
    }
  }
  for (const auto& [file, text] : told.files) {
    if (std::string problem = os.write_file(into + "/" + file, text); !problem.empty()) {
      return problem;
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
  return os.share_as_made(into);
}

// Gives `folder` the case's name. Where the file system can, the two swap
// names in one step and the earlier result, now in the hidden folder, goes
// after; elsewhere it is moved aside first, and a kill between the two
// moves is put right by `settle_case`.
std::string put_in_place(SweepOs& os, const std::string& folder, const std::string& out_dir,
                         const std::string& name) {
  const std::string target = out_dir + "/" + name;
  if (!os.is_directory(target)) return os.rename(folder, target);
  bool unsupported = false;
  if (std::string problem = os.exchange(folder, target, unsupported); !unsupported) {
    if (problem.empty()) os.remove_tree(folder);
    return problem;
  }
  std::string aside;
  if (std::string problem =
          os.make_unique_directory(study_folder(out_dir), aside_prefix(name), aside);
      !problem.empty()) {
    return problem;
  }
  if (std::string problem = os.rename(target, aside + "/" + name); !problem.empty()) {
    os.remove_tree(aside);
    return problem;
  }
  if (std::string problem = os.rename(folder, target); !problem.empty()) {
    // The earlier result goes back; where even that fails it stays aside,
    // for `settle_case` to bring back, never removed.
    if (os.rename(aside + "/" + name, target).empty()) os.remove_tree(aside);
    return problem;
  }
  os.remove_tree(aside);
  return {};
}

// Puts the gathered folder in the case's place. The record names the
// folder first, so that after a kill at any instant the next command tells
// which of the two folders is the new result.
std::string publish(SweepOs& os, const std::string& gathered, const std::string& out_dir,
                    const std::string& name, CaseRecord& record) {
  const std::optional<std::string> identity = os.identity(gathered);
  if (!identity) return "cannot read " + gathered;
  record.publishing = *identity;
  if (std::string problem = write_record(os, out_dir, record); !problem.empty()) return problem;
  return put_in_place(os, gathered, out_dir, name);
}

// setctl ends with 128+N when SIGHUP, SIGINT or SIGTERM stops it, and a
// process killed outright reports SIGKILL.
bool is_stopped_run(int status) {
  return status == 128 + 1 || status == 128 + 2 || status == 128 + 9 || status == 128 + 15;
}

// True for a name made of `prefix` and a key's unique ending.
bool is_hidden_name(const std::string& entry, const std::string& prefix) {
  return entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0;
}

// The folders of the study folder that begin with `prefix` and a key's
// unique ending.
std::vector<std::string> hidden_folders(SweepOs& os, const std::string& out_dir,
                                        const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& entry : os.names_in(study_folder(out_dir))) {
    if (is_hidden_name(entry, prefix)) found.push_back(study_folder(out_dir) + "/" + entry);
  }
  return found;
}

}  // namespace

// Folders of an earlier attempt that was killed half way. Only the holder
// of the case's lock calls this, so nobody else is filling them.
// The study's folder holds a file of every case: it is read once, as on
// Windows a listing costs a call per name.
void remove_leftovers(SweepOs& os, const std::string& out_dir, const std::string& name) {
  const std::string partial = partial_prefix(name);
  const std::string aside = aside_prefix(name);
  // A record a kill caught before it took its name.
  const std::string fresh_record = case_key(name) + ".last.";
  for (const std::string& entry : os.names_in(study_folder(out_dir))) {
    if (is_hidden_name(entry, partial) || is_hidden_name(entry, aside) ||
        entry.compare(0, fresh_record.size(), fresh_record) == 0) {
      os.remove_tree(study_folder(out_dir) + "/" + entry);
    }
  }
}

namespace {

// The path with every symbolic link resolved, for a path that may not be
// there yet: its nearest existing folder resolved, the rest as written.
std::string resolved(SweepOs& os, const std::string& path) {
  if (std::optional<std::string> real = os.real_path(path)) return *real;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.find_last_of('/');
  if (slash == std::string::npos) return resolved(os, ".") + "/" + trimmed;
  if (slash == 0) return trimmed;
  return resolved(os, trimmed.substr(0, slash)) + trimmed.substr(slash);
}

// A path as it is compared here: letters in one case where names fold it.
std::string compared(SweepOs& os, std::string path) {
  if (os.names_fold_case()) {
    for (char& c : path) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return path;
}

bool within(const std::string& inner, const std::string& outer) {
  return inner == outer ||
         (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
          (outer == "/" || inner[outer.size()] == '/'));
}

CaseEnd failed(const std::string& name, const std::string& what) {
  return {CaseOutcome::kFailed, "case " + name + ": " + what, 0};
}

struct AttemptEnd {
  enum class Kind { kGathered, kFailed, kInterrupted };
  Kind kind = Kind::kFailed;
  std::string problem;  // kFailed and kInterrupted: why, for the case's line
  int signal = 0;       // kInterrupted
  bool stopped_by_check = false;
  bool failed = false;  // kGathered: the run failed or timed out
  std::string outcome;  // a failed one: how it ended, for the page of a later attempt
};

// One attempt at a case from a fresh private drive to a gathered folder,
// not yet in place; the drive is gone when it returns.
AttemptEnd run_attempt(SweepOs& os, const CaseSetup& setup, const std::string& name,
                       unsigned number, const std::vector<std::string>& earlier, SignalRelay& relay,
                       std::string& gathered) {
  AttemptEnd end;
  Scratch scratch;
  if (std::string made = os.make_unique_directory(
          scratch_parent(os), scratch_prefix(os.host_name(), os.process_id()), scratch.root);
      !made.empty()) {
    end.problem = made;
    return end;
  }
  struct DriveRemoval {
    SweepOs& os;
    const Scratch& scratch;
    const std::string& name;
    ~DriveRemoval() {
      if (std::string left = os.remove_tree(scratch.root); !left.empty()) {
        os.write(2, "setctl-sweep: case " + name + ": its private drive " + scratch.root +
                        " stays: " + left + "\n");
      }
    }
  } removal{os, scratch, name};
  // The signal this process got, which it passed on; "stopped" is the
  // check's word.
  const auto interrupted = [&](int signal) {
    end.kind = AttemptEnd::Kind::kInterrupted;
    end.signal = signal;
    end.problem = "interrupted by " + signal_name(signal) + " before its results were gathered";
    return end;
  };
  const auto failed_with = [&](const std::string& problem) {
    if (relay.stopped()) return interrupted(relay.signal());
    end.problem = problem;
    return end;
  };

  // In place, the installation is kept as found before the first file of
  // the case goes in, and put back once the attempt is over, gathered or
  // not. What cannot be put back now stays marked for the next case.
  const Installation installation = installation_of(os);
  struct PutBack {
    SweepOs& os;
    const Installation& installation;
    const std::string& name;
    bool opened = false;
    ~PutBack() {
      if (!opened) return;
      if (std::string left = restore_installation(os, installation); !left.empty()) {
        os.write(2, "setctl-sweep: case " + name + ": " + kInstallationName + " (" +
                        installation.folder + ") could not be put back as it was: " + left +
                        "; the next case puts it back first\n");
      }
    }
  } put_back{os, installation, name};
  if (setup.in_place) {
    scratch.installation = installation.folder;
    if (std::string problem =
            open_installation(os, installation, lock_text(os.host_name(), os.process_id(), name));
        !problem.empty()) {
      return failed_with(problem);
    }
    put_back.opened = true;
  }
  if (std::string laid = lay_out(os, setup, scratch, relay); !laid.empty()) {
    return laid == kStopped ? interrupted(relay.signal()) : failed_with(laid);
  }
  std::vector<TreeFile> laid_out;
  if (std::string listed = os.list_files(scratch.zemb(), laid_out); !listed.empty()) {
    return failed_with(listed);
  }
  relay.limit(setup.timeout_ms > 0 ? os.monotonic_ms() + setup.timeout_ms : 0);
  // In place, C:\ is what it is for the study, its SETCTL_DRIVE_C made absolute,
  // as the runs start inside the installation.
  std::vector<std::pair<std::string, std::string>> environment = {
      {"SETCTL_JOURNAL", scratch.journal()}};
  if (!setup.in_place) {
    environment.emplace_back("SETCTL_DRIVE_C", scratch.drive());
  } else if (!installation.drive.empty()) {
    environment.emplace_back("SETCTL_DRIVE_C", installation.drive);
  }
  Command check;
  check.argv = {os.program_path(setup.programs_dir, "setctl-check")};
  check.environment = environment;
  check.output = scratch.file(kCheckFile);
  // Started in the private drive: a command an operator's reply runs acts
  // there, never in the folder the study was started from.
  check.folder = scratch.zemb();
  check.own_group = true;
  std::string problem;
  const int check_child = os.start(check, problem);
  if (check_child < 0) return failed_with(problem);
  const Finished checked = relay.wait_for(check_child);
  if (relay.stopped()) return interrupted(relay.signal());

  std::optional<int> status;
  if (checked.status == 0 && !relay.timed_out()) {
    Command run;
    run.argv = {os.program_path(setup.programs_dir, "setctl")};
    run.environment = environment;
    const std::string replies = setup.case_dir + "/" + kRepliesFile;
    if (os.is_file(replies)) run.input = replies;
    run.output = scratch.file(kStdoutFile);
    run.error_output = scratch.file(kStderrFile);
    run.folder = scratch.zemb();
    run.own_group = true;
    const int run_child = os.start(run, problem);
    if (run_child < 0) return failed_with(problem);
    const Finished ran = relay.wait_for(run_child);
    if (relay.stopped()) return interrupted(relay.signal());
    // A run ended by a signal is no result, whoever sent it: a batch
    // system may signal the run before this process, or not at all. One
    // ended at its time limit is gathered as it stands, to show where it
    // hung.
    if (!relay.timed_out() && is_stopped_run(ran.status)) {
      interrupted(ran.status - 128);
      end.problem = "setctl was ended by " + signal_name(ran.status - 128) +
                    ", not sent by this study, before its results were gathered";
      return end;
    }
    status = ran.status;
  }
  Told told;
  // The check's lines name files of a drive that goes with the case; in
  // place, the installation stays.
  if (const std::optional<std::string> check_text = os.read_file(scratch.file(kCheckFile));
      check_text && !setup.in_place) {
    told.check_tail = drive_lines(os, *check_text, scratch.zemb() + "/",
                                  resolved(os, setup.template_dir), resolved(os, setup.case_dir));
  }
  if (relay.timed_out()) {
    status = kTimedOutStatus;
    told.files.emplace_back(kTimedOutFile, std::to_string(setup.timeout_ms / 1000) + "\n");
    told.page.timeout_s = setup.timeout_ms / 1000;
  }
  if (number > 1) told.files.emplace_back(kAttemptsFile, std::to_string(number) + "\n");
  told.page.attempt = number;
  told.page.earlier = earlier;

  if (std::string made =
          os.make_unique_directory(study_folder(setup.out_dir), partial_prefix(name), gathered);
      !made.empty()) {
    return failed_with(made);
  }
  if (std::string written = gather(os, scratch, laid_out, gathered, name, status, told, relay);
      !written.empty()) {
    os.remove_tree(gathered);
    gathered.clear();
    return written == kStopped ? interrupted(relay.signal()) : failed_with(written);
  }
  end.kind = AttemptEnd::Kind::kGathered;
  end.stopped_by_check = !status;
  end.failed = status && result_failed(os, gathered);
  if (end.failed) {
    end.outcome = "ended with status " + std::to_string(*status);
    const std::optional<std::string> journal = os.read_file(gathered + "/" + kJournalFile);
    const std::optional<RunStory> story =
        journal
            ? run_story(*journal, os.read_file(gathered + "/" + kStderrFile).value_or(""), *status)
            : std::nullopt;
    if (relay.timed_out()) {
      end.outcome = "was ended at the time limit";
    } else if (story) {
      end.outcome = "failed: " + story->what;
    }
  }
  return end;
}

}  // namespace

std::string settle_case(SweepOs& os, const std::string& out_dir, const std::string& name) {
  const std::optional<CaseRecord> record = read_record(os, out_dir, name);
  if (!record || record->kind != CaseRecord::Kind::kStarted || record->publishing.empty())
    return {};
  const std::string target = out_dir + "/" + name;
  if (os.identity(target) == record->publishing) {
    // In place; only its record was left.
    remove_record(os, out_dir, name);
    return {};
  }
  // The new result, whole since its record names it, takes the name now.
  for (const std::string& folder : hidden_folders(os, out_dir, partial_prefix(name))) {
    if (os.identity(folder) != record->publishing) continue;
    if (std::string problem = put_in_place(os, folder, out_dir, name); !problem.empty()) {
      return problem;
    }
    remove_record(os, out_dir, name);
    return {};
  }
  // Without it, the earlier result comes back from where it was moved
  // aside, and the attempt reads as the interrupted one it was.
  if (!os.is_directory(target)) {
    for (const std::string& aside : hidden_folders(os, out_dir, aside_prefix(name))) {
      if (!os.is_directory(aside + "/" + name)) continue;
      if (std::string problem = os.rename(aside + "/" + name, target); !problem.empty()) {
        return problem;
      }
      break;
    }
  }
  CaseRecord interrupted = *record;
  interrupted.kind = CaseRecord::Kind::kInterrupted;
  interrupted.publishing.clear();
  interrupted.why = "killed before its result was put in place";
  return write_record(os, out_dir, interrupted);
}

bool result_failed(SweepOs& os, const std::string& folder) {
  const std::optional<std::string> status = os.read_file(folder + "/" + kStatusFile);
  if (!status) return false;
  if (*status != "0\n") return true;
  const std::optional<std::string> journal = os.read_file(folder + "/" + kJournalFile);
  const std::optional<RunFigures> figures = journal ? run_figures(*journal) : std::nullopt;
  return !figures || figures->anomalies > 0;
}

std::string scratch_prefix(const std::string& host, int pid) {
  // The host too: a TMPDIR that nodes share holds other hosts' drives.
  std::string prefix = "setctl-sweep-";
  for (const char c : host.substr(0, 64)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    prefix += plain ? c : '_';
  }
  return prefix + "-" + std::to_string(pid) + "-";
}

std::string scratch_parent(SweepOs& os) {
  const std::string tmpdir = os.environment("TMPDIR").value_or("");
  if (tmpdir.empty()) return os.temp_directory();
  // Children start in their private drive: a relative path would name a
  // folder there.
  return resolved(os, tmpdir);
}

std::string study_problem(SweepOs& os, const std::string& template_dir, const std::string& out_dir,
                          const std::vector<std::string>& case_dirs) {
  // In place, C:\ZEMB\ is what the template is to a drive of its own.
  const bool in_place = template_dir.empty();
  const Installation at = installation_of(os);
  const std::string inputs = in_place ? at.folder : template_dir;
  const std::string named = in_place ? std::string(kInstallationName) + " (" + at.folder + ")"
                                     : "the template " + template_dir;
  if (!os.is_directory(inputs)) return named + " is not a folder";
  // An installation still holding a case a kill left there is put back
  // once it is held, its solver then with it.
  const std::string solver_in = in_place && os.is_file(at.mark()) ? at.copy() : inputs;
  if (!os.is_file(solver_in + "/" + kSolverFile)) {
    return named + " has no solver " + kSolverFile;
  }
  if (os.is_file(out_dir)) return out_dir + " is a file, not a folder for the results";
  // A study never writes among its inputs: a result folder would replace
  // the case folder of its name, or land in a template.
  const std::string out = compared(os, resolved(os, out_dir));
  const std::string real_template = compared(os, resolved(os, inputs));
  if (within(real_template, out)) {
    return named + " lies inside the out folder " + out_dir +
           ": choose an out folder apart from the study's inputs";
  }
  if (within(out, real_template)) {
    return "the out folder " + out_dir + " lies inside " + named +
           ": choose an out folder apart from the study's inputs";
  }
  for (const std::string& case_dir : case_dirs) {
    std::optional<std::string> real_case = os.real_path(case_dir);
    if (!real_case || !os.is_directory(*real_case)) continue;
    real_case = compared(os, *real_case);
    if (within(out, *real_case)) {
      return "the out folder " + out_dir + " lies inside the case " + case_dir +
             ": choose an out folder apart from the study's inputs";
    }
    if (within(*real_case, out)) {
      return "the case " + case_dir + " lies inside the out folder " + out_dir +
             ": its result would replace it; choose an out folder apart from the study's inputs";
    }
  }
  if (std::string problem = os.make_directories(study_folder(out_dir)); !problem.empty()) {
    return problem;
  }
  // A folder made and removed at once tells whether gathering can work at all.
  std::string probe;
  if (std::string problem = os.make_unique_directory(study_folder(out_dir), "probe-", probe);
      !problem.empty()) {
    return problem;
  }
  os.remove_tree(probe);
  return {};
}

CaseEnd run_case(SweepOs& os, const CaseSetup& setup) {
  if (std::string problem = study_problem(os, setup.template_dir, setup.out_dir, {setup.case_dir});
      !problem.empty()) {
    return {CaseOutcome::kFailed, problem, 0};
  }
  std::string name = case_name(setup.case_dir);
  const auto remembered = [&](CaseRecord::Kind kind, const std::string& why) {
    CaseRecord record;
    const std::optional<CaseRecord> before = read_record(os, setup.out_dir, name);
    // A result still to be put in place keeps the record that names it.
    if (before && before->kind == CaseRecord::Kind::kStarted && !before->publishing.empty()) {
      return;
    }
    // A case run as a task of a job array keeps its task: Slurm's output
    // tells whether a signal was its time limit.
    if (before && in_its_task(os, setup.out_dir, *before)) {
      record.array = before->array;
      record.task = before->task;
    }
    record.kind = kind;
    record.name = name;
    record.why = why;
    record.when_s = os.now_s();
    write_record(os, setup.out_dir, record);
  };
  if (std::string problem = name_problem(name); !problem.empty()) {
    name = setup.case_dir;
    remembered(CaseRecord::Kind::kCannotRun, problem);
    return failed(setup.case_dir, problem);
  }

  std::string held_by;
  std::string problem;
  const int lock = os.lock(lock_path(setup.out_dir, name),
                           lock_text(os.host_name(), os.process_id(), name), held_by, problem);
  if (lock < 0) {
    if (!problem.empty()) return failed(name, problem);
    const LockHolder who = parse_lock_text(held_by);
    return {CaseOutcome::kBusy,
            "case " + name + ": running in another study (" + who.host + ", pid " + who.pid + ")",
            0};
  }
  SignalRelay relay(os);
  std::string gathered;
  // Whatever happens below, a half-gathered folder goes, what became of the
  // case is remembered, and the lock is let go last.
  const auto end = [&](CaseEnd result) {
    if (!gathered.empty()) os.remove_tree(gathered);
    if (result.outcome == CaseOutcome::kInterrupted) {
      remembered(CaseRecord::Kind::kInterrupted,
                 !result.message.empty() ? result.message
                                         : "interrupted by " + signal_name(result.signal) +
                                               " before its results were gathered");
    } else if (result.outcome == CaseOutcome::kFailed) {
      const std::string prefix = "case " + name + ": ";
      remembered(CaseRecord::Kind::kFailed, result.message.substr(prefix.size()));
    }
    os.unlock(lock);
    return result;
  };
  const auto cannot_run = [&](const std::string& why) {
    remembered(CaseRecord::Kind::kCannotRun, why);
    os.unlock(lock);
    return failed(name, why);
  };

  // What a kill left of an earlier attempt is put right before anything
  // else is recorded of the case.
  if (std::string unsettled = settle_case(os, setup.out_dir, name); !unsettled.empty()) {
    os.unlock(lock);
    return failed(name,
                  "not run, as the result of its last attempt is still to be put in "
                  "place: " +
                      unsettled);
  }
  if (!os.is_directory(setup.case_dir)) return cannot_run(setup.case_dir + " is not a folder");
  if (!os.is_file(setup.case_dir + "/" + kControlFile)) {
    return cannot_run(std::string("no ") + kControlFile + " in " + setup.case_dir);
  }
  remove_leftovers(os, setup.out_dir, name);
  // A result counts as done only when it is the case's latest attempt.
  const std::string earlier = setup.out_dir + "/" + name;
  if (!setup.force && os.is_file(earlier + "/" + kStatusFile) &&
      !read_record(os, setup.out_dir, name) &&
      (!setup.rerun_failed || !result_failed(os, earlier))) {
    os.unlock(lock);
    return {CaseOutcome::kSkipped, {}, 0};
  }
  // On record before anything is laid out: an attempt killed outright is
  // then seen as interrupted, never as the earlier result it left.
  CaseRecord started;
  if (const std::optional<CaseRecord> before = read_record(os, setup.out_dir, name);
      before && in_its_task(os, setup.out_dir, *before)) {
    started.array = before->array;
    started.task = before->task;
  }
  started.kind = CaseRecord::Kind::kStarted;
  started.name = name;
  started.when_s = os.now_s();
  started.host = os.host_name();
  started.pid = std::to_string(os.process_id());
  if (std::string problem = write_record(os, setup.out_dir, started); !problem.empty()) {
    os.unlock(lock);
    return failed(name, "not run, as its attempt could not be recorded: " + problem);
  }

  // In place, one case at a time holds the installation, and puts back
  // first what a study killed with a case inside left there.
  struct InstallationHold {
    SweepOs& os;
    int handle = -1;
    ~InstallationHold() {
      if (handle >= 0) os.unlock(handle);
    }
  } installation_hold{os};
  if (setup.in_place) {
    const Installation installation = installation_of(os);
    const auto tell = [&](const std::string& line) {
      os.write(2, "setctl-sweep: case " + name + ": " + line + "\n");
    };
    installation_hold.handle = hold_installation(
        os, installation, lock_text(os.host_name(), os.process_id(), name), tell, problem);
    if (installation_hold.handle < 0) {
      if (problem.empty()) return end({CaseOutcome::kInterrupted, {}, relay.signal()});
      return end(failed(
          name, "not run, as " + std::string(kInstallationName) + " cannot be held: " + problem));
    }
    std::string left_by;
    const std::string left = put_back_left(os, installation, left_by);
    if (!left_by.empty()) {
      const LockHolder who = parse_lock_text(left_by);
      const std::string whose = "case " + who.name + " of a study that was stopped (" + who.host +
                                ", pid " + who.pid + ")";
      if (!left.empty()) {
        return end(failed(name, "not run, as " + std::string(kInstallationName) +
                                    " still holds the files of " + whose +
                                    ", which could not be put back: " + left));
      }
      tell(std::string(kInstallationName) + " still held the files of " + whose +
           ": put back as it was first");
    }
  }

  AttemptEnd attempt;
  std::vector<std::string> attempts_before;  // how each attempt before the one kept ended
  for (unsigned number = 1;; ++number) {
    if (relay.stopped()) return end({CaseOutcome::kInterrupted, {}, relay.signal()});
    attempt = run_attempt(os, setup, name, number, attempts_before, relay, gathered);
    const bool again = number <= setup.retries && !relay.stopped();
    if (attempt.kind == AttemptEnd::Kind::kInterrupted) {
      return end({CaseOutcome::kInterrupted, attempt.problem, attempt.signal});
    }
    if (attempt.kind == AttemptEnd::Kind::kFailed) {
      attempts_before.push_back("could not be run: " + attempt.problem);
      if (again) continue;
      const std::string tries =
          number > 1 ? " (" + std::to_string(number) + " attempts)" : std::string();
      return end(failed(name, attempt.problem + tries));
    }
    if (attempt.failed && again) {
      attempts_before.push_back(attempt.outcome);
      os.remove_tree(gathered);
      gathered.clear();
      continue;
    }
    break;
  }
  if (relay.stopped()) return end({CaseOutcome::kInterrupted, {}, relay.signal()});
  if (std::string moved = publish(os, gathered, setup.out_dir, name, started); !moved.empty()) {
    // Once its record names it, the result is the case's: tried once more
    // now, else kept for the next command, never removed.
    const std::string unsettled = settle_case(os, setup.out_dir, name);
    const std::optional<CaseRecord> left = read_record(os, setup.out_dir, name);
    if (unsettled.empty() && !left) {
      gathered.clear();
      return end(
          {attempt.stopped_by_check ? CaseOutcome::kStoppedByCheck : CaseOutcome::kRan, {}, 0});
    }
    if (left && left->kind == CaseRecord::Kind::kStarted && !left->publishing.empty()) {
      gathered.clear();
    }
    return end(failed(name, moved));
  }
  gathered.clear();
  remove_record(os, setup.out_dir, name);
  return end({attempt.stopped_by_check ? CaseOutcome::kStoppedByCheck : CaseOutcome::kRan, {}, 0});
}

}  // namespace setctl::sweep
