#include "check/run_check.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/control_check.h"
#include "control/completion_flag.h"
#include "control/control_file_fault.h"
#include "control/file_open.h"
#include "control/installation.h"
#include "control/read_run_settings.h"
#include "process/interpreter_lookup.h"

namespace setctl {

namespace {

bool is_missing(Cause cause) {
  return cause == Cause::kNotFound || cause == Cause::kPathNotFound;
}

std::string program_trouble(Cause cause) {
  switch (cause) {
    case Cause::kNotFound:
    case Cause::kPathNotFound:
      return "is missing";
    case Cause::kAccessDenied:
      return "may not be run";
    case Cause::kNotProgram:
      return "is not a program this system can start";
    default:
      return "cannot be started";
  }
}

std::string plural(std::int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

class Checker {
 public:
  Checker(Os& os, Probe& probe) : os_(os), probe_(probe) {}

  CheckReport run() {
    report_.installation_directory = probe_.native_name(std::string(kInstallationDirectory));
    check_control();
    // Without the installation directory nothing inside it can be judged:
    // that one finding says all there is to do. The interpreter lies
    // outside it, and is looked for all the same.
    if (report_.error && report_.error->number == error_number::kPathMissing) {
      check_interpreter();
      return finish();
    }
    check_flag();
    check_journal();
    check_run_in_progress();
    if (report_.settings) check_set_files(*report_.settings);
    check_interpreter();
    check_programs();
    if (report_.settings) add_notes(*report_.settings);
    return finish();
  }

 private:
  CheckReport finish() {
    std::stable_sort(report_.findings.begin(), report_.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
    return std::move(report_);
  }

  void add(Severity severity, std::string_view code, std::string message) {
    report_.findings.push_back({severity, std::string(code), std::move(message)});
  }

  // On a platform that maps C:\ onto a directory, where C:\ZEMB\ landed and
  // why: a new installation's first mistake is a drive directory not set.
  // Windows maps only when SETCTL_DRIVE_C is set, and its probe names no
  // installation otherwise: the words for an unset or empty one are POSIX's.
  std::string drive_explanation() {
    if (!report_.installation_directory) return {};
    std::string text = " (C:\\ZEMB\\ is " + *report_.installation_directory;
    const auto root = os_.environment("SETCTL_DRIVE_C");
    if (!root) {
      text += ": SETCTL_DRIVE_C is not set, so C:\\ is /)";
    } else if (root->empty()) {
      text += ": SETCTL_DRIVE_C is empty, so C:\\ is /)";
    } else {
      text += ", from SETCTL_DRIVE_C=" + *root + ")";
    }
    return text;
  }

  void check_control() {
    const ControlOutcome outcome = check_control_file(os_, probe_);
    if (const auto* settings = std::get_if<RunSettings>(&outcome.result)) {
      report_.settings = *settings;
      return;
    }
    const RunTimeError& error = std::get<RunTimeError>(outcome.result);
    report_.error = error;
    std::string message;
    if (error.number == error_number::kPathMissing) {
      message = "the installation directory C:\\ZEMB\\ does not exist" + drive_explanation() +
                ": setctl would stop at once with " + describe_error(error);
    } else if (outcome.missing && error.number == error_number::kEndOfInput) {
      message = std::string(kControlFileName) +
                " is missing: setctl would create it empty and stop at once with " +
                describe_error(error) +
                "; write the number of sets and the mode into it, for example \"3 0\"";
    } else if (outcome.missing) {
      message = std::string(kControlFileName) +
                " is missing and cannot be created: setctl would stop at once with " +
                describe_error(error);
    } else if (outcome.empty) {
      message = std::string(kControlFileName) + " is empty: setctl would stop at once with " +
                describe_error(error) +
                "; write the number of sets and the mode into it, for example \"3 0\"";
    } else {
      message = "setctl would stop before it starts anything, with " + describe_error(error);
      // The number's one reason does not say which byte, nor that the file
      // was saved in an encoding setctl does not read.
      if (const auto fault = error.place
                                 ? control_file_fault(error.number, error.object, *error.place)
                                 : std::nullopt) {
        message += ": " + fault->what + "; " + fault->remedy;
      }
    }
    add(Severity::kError, "control-error", std::move(message));
  }

  void check_flag() {
    const Cause cause = probe_.probe_open(kFlagFileName, Access::kReadWrite, Creation::kCreateNew);
    if (cause == Cause::kNone) return;
    // A dangling link is no file to look at, yet the create meets it all the same.
    if (cause != Cause::kExists && !os_.exists(kFlagFileName)) {
      check_unwritable(cause);
      return;
    }
    const RunTimeError error =
        open_failure(cause == Cause::kNone ? Cause::kExists : cause, kFlagFileName);
    add(Severity::kError, "flag-present",
        std::string(kFlagFileName) +
            " exists, left by an earlier run: the run would do all its work and then stop with " +
            describe_error(error) + "; remove it before the run");
  }

  // A run that cannot open its journal, or finds another run holding it,
  // stops at once with status 2: no set runs at all.
  void check_journal() {
    const auto path = os_.environment("SETCTL_JOURNAL");
    if (!path || path->empty()) return;
    const Cause cause = probe_.probe_journal(*path);
    if (cause == Cause::kNone) return;
    if (cause == Cause::kExists) {
      add(Severity::kError, "journal-in-use",
          "the journal " + *path +
              " is held by another run now: setctl would stop at once with status 2 and "
              "\"in use by another run\"; wait for that run to end, or name another journal");
      return;
    }
    add(Severity::kError, "journal-unusable",
        "the journal " + *path + " cannot be opened for appending (" +
            reason_text(open_error_number(cause)) +
            "): setctl would stop at once with status 2; name a journal it may write, or unset "
            "SETCTL_JOURNAL");
  }

  // Two runs in one installation stage over each other's inputs and collect
  // over each other's results, whatever journals they keep.
  void check_run_in_progress() {
    const auto user = probe_.folder_user(std::string(kInstallationDirectory));
    if (!user) return;
    std::string who = user->program.empty() ? std::string("another run") : user->program;
    if (user->pid != 0) who += ", process " + std::to_string(user->pid);
    add(Severity::kError, "run-in-progress",
        "a run is going on in " + std::string(kInstallationDirectory) + " now (" + who +
            "): this one would stage its inputs over that run's and collect over its results, "
            "and both would end with results of the other; wait for it to end, or give this run "
            "an installation of its own");
  }

  // The run creates the flag last of all, and the staged files and kept
  // results before it: where no file can be created, it would do its work
  // for nothing and end with an error.
  void check_unwritable(Cause cause) {
    if (is_missing(cause)) return;  // no installation directory: found already
    const RunTimeError error = open_failure(cause, kFlagFileName);
    std::string message = std::string(kInstallationDirectory) + " takes no new file (" +
                          std::string(kFlagFileName) + ": " +
                          reason_text(open_error_number(cause)) + ")" + drive_explanation();
    if (report_.settings && report_.settings->set_count >= 1) {
      message +=
          ": the copies that stage each set's inputs and keep its result would fail where "
          "their file is not there yet, and the run would end";
    } else {
      message += ": the run would end";
    }
    message += " with " + describe_error(error) +
               " instead of writing the flag; let the user who runs it create files there";
    add(Severity::kError, "installation-unwritable", std::move(message));
  }

  void check_set_files(const RunSettings& settings) {
    const std::int32_t staged = std::min(settings.set_count, kLastFiledSet);
    for (std::int32_t set = 1; set <= staged; ++set) {
      check_set_file(set, first_set_input(set), "C:\\ZEMB\\FSM.TXT");
      check_set_file(set, second_set_input(set), "C:\\ZEMB\\disc-line.dat");
    }
  }

  void check_set_file(std::int32_t set, const std::string& name, std::string_view staged_as) {
    const Cause cause = probe_.probe_open(name, Access::kRead, Creation::kOpenExisting);
    if (cause == Cause::kNone) return;
    add(Severity::kError, "set-file-missing",
        name + (is_missing(cause) ? " is missing" : " cannot be read") + ": its copy for set " +
            std::to_string(set) + " would fail unreported, and the solver would work on whatever " +
            std::string(staged_as) + " held before");
  }

  void check_interpreter() {
    const InterpreterSearch search = os_.interpreter_search();
    const InterpreterEnvironment environment{os_.environment("COMSPEC"), os_.environment("PATH")};
    std::optional<std::string> refused;  // the candidate that ended the search
    run_interpreter(
        environment, search, [&](const std::string& path) { return os_.interpreter_exists(path); },
        [&](const std::string& path, const std::string& /*name*/) -> ProgramResult {
          const Cause cause = probe_.probe_interpreter(path);
          if (cause != Cause::kNone) {
            refused = path + " " + trouble_of(path, cause);
            return {false, cause, 0};
          }
          report_.interpreter = path;
          return {true, Cause::kNone, 0};
        });
    if (report_.interpreter) return;
    // Without sets nothing is copied; a command typed at a pause would find
    // no interpreter either, but that is the operator's to see.
    if (!report_.settings || report_.settings->set_count < 1) return;

    std::string why;
    if (environment.comspec && !environment.comspec->empty()) {
      why = "COMSPEC=" + *environment.comspec;
    } else {
      why = "COMSPEC is not set";
    }
    if (refused) why += "; " + *refused;
    why += "; no " + search.fallback_name + " found ";
    std::string places;
    for (const std::string& directory : search.first_directories) {
      if (directory.empty()) continue;
      places +=
          "in " + (directory == "." ? std::string("the current directory") : directory) + " or ";
    }
    why += places + "along PATH";
    add(Severity::kError, "interpreter-missing",
        "no command interpreter can be started (" + why +
            "): every copy would fail unreported, so no set's inputs would be staged and no "
            "result kept");
  }

  void check_programs() {
    const bool solver_runs = !report_.settings || report_.settings->set_count >= 0;
    if (solver_runs) {
      const bool unwatched = report_.settings && report_.settings->set_count == 0;
      check_program(kSolverProgram, unwatched
                                        ? "its one run without sets would fail with no message"
                                        : "each set would end in ABNORMAL END and a pause, in "
                                          "either mode, with no result of its own");
    }
    check_program(kAddingProgram, "the run would write ABNORMAL END OF ADDING SETS and pause");
    check_program(kDifferencesProgram, "the run would write ABNORMAL END OF DEFFERENCES and pause");
  }

  // The solver's failure costs every set its result; the other two programs'
  // cost the run's last steps only.
  void check_program(std::string_view program, std::string_view consequence) {
    const std::string path(program);
    const Cause cause = probe_.probe_program(path);
    if (cause == Cause::kNone) return;
    add(program == kSolverProgram ? Severity::kError : Severity::kWarning, "program-missing",
        path + " " + trouble_of(path, cause) + ": " + std::string(consequence));
  }

  // What keeps a program from starting. A script whose "#!" interpreter is
  // missing is there: the system says the script is missing, the check
  // names what is.
  std::string trouble_of(const std::string& path, Cause cause) {
    if (is_missing(cause)) {
      if (const auto interpreter = probe_.missing_interpreter(path)) {
        return "cannot be started: the interpreter its #! line names, " + *interpreter +
               ", is missing";
      }
    }
    return program_trouble(cause);
  }

  // Results of an earlier run that this one would take for its own when
  // its solver fails without writing: collected as a set's result, or added.
  void check_stale_results(const RunSettings& settings) {
    std::vector<std::string> stale;
    const std::int32_t kept = std::min(settings.set_count, kLastFiledSet);
    if (kept < 1) return;
    if (os_.exists(std::string(kSolverResult))) stale.emplace_back(kSolverResult);
    for (std::int32_t set = 1; set <= kept; ++set) {
      if (os_.exists(kept_result(set))) stale.push_back(kept_result(set));
    }
    if (stale.empty()) return;
    std::string names;
    for (const std::string& name : stale) names += (names.empty() ? "" : ", ") + name;
    add(Severity::kNote, "stale-results",
        "results of an earlier run are there (" + names +
            "): a solver that fails without writing its result would leave them to be kept "
            "and added as this run's; remove them for a clean run");
  }

  // The adding program adds every kept result it finds, not only this
  // run's: one left by a longer earlier run goes into the sum unseen.
  void check_results_beyond(const RunSettings& settings) {
    const std::int32_t made = std::clamp(settings.set_count, 0, kLastFiledSet);
    std::vector<std::string> beyond;
    for (std::int32_t set = made + 1; set <= kLastFiledSet; ++set) {
      if (os_.exists(kept_result(set))) beyond.push_back(kept_result(set));
    }
    if (beyond.empty()) return;
    std::string names;
    for (std::size_t at = 0; at < beyond.size(); ++at) {
      if (at > 0) names += at + 1 == beyond.size() ? " and " : ", ";
      names += beyond[at];
    }
    const std::string sets = made == 0 ? "no set's result"
                             : made == 1
                                 ? "set 1's result only"
                                 : "the results of sets 1 to " + std::to_string(made) + " only";
    add(Severity::kNote, "results-beyond-sets",
        names + " from an earlier run will be added: " + std::string(kAddingProgram) +
            " adds every kept result it finds, and this run makes " + sets + "; remove " +
            (beyond.size() == 1 ? "it" : "them") + " for a sum of this run's sets alone");
  }

  void add_notes(const RunSettings& settings) {
    check_stale_results(settings);
    check_results_beyond(settings);
    const std::int32_t count = settings.set_count;
    if (count > kLastFiledSet) {
      const std::string unfiled =
          count == kLastFiledSet + 1 ? "set 11" : "sets 11 to " + std::to_string(count);
      add(Severity::kNote, "sets-beyond-ten",
          std::to_string(count) + " sets: " + unfiled +
              " would run the solver on set 10's inputs, and their results would not be kept");
    } else if (count == 0) {
      add(Severity::kNote, "no-sets",
          "0 sets: the solver would run once, with nothing staged and its result not kept, "
          "then the adding and differences programs");
    } else if (count < 0) {
      add(Severity::kNote, "no-sets",
          std::to_string(count) +
              " sets: no set would run, only the adding and differences programs");
    }
    if (settings.operator_mode()) {
      const std::int64_t pauses = std::int64_t{std::max(count, 0)} + 1;
      add(Severity::kNote, "operator-pauses",
          "operator mode: the run would wait for the operator " + plural(pauses, "time", "times") +
              " (after each set and at the end), reading each reply from standard input");
    }
  }

  Os& os_;
  Probe& probe_;
  CheckReport report_;
};

}  // namespace

CheckReport check_run(Os& os, Probe& probe) {
  return Checker(os, probe).run();
}

}  // namespace setctl
