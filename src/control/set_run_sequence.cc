/*
 * Drives one run from the control file's settings to the completion flag, through a SetRun object
 * that holds the system, the console, the reply reader and the journal for the whole sequence.
 * run() reads the settings and runs each set (stage, solve, collect, and a pause in operator
 * mode). It then runs the adding and differences programs, an optional final pause and the flag. A
 * Failure from the settings reader, the console, a pause or the flag ends the sequence at once and
 * is handed back. Each child goes through program_step or command_step, which bracket it with
 * step_begins and step so the journal sees it before and after it runs.
 */
#include "control/set_run_sequence.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/operator_pause.h"
#include "control/completion_flag.h"
#include "control/installation.h"
#include "control/read_run_settings.h"
#include "process/command_runner.h"
#include "process/program_launcher.h"

namespace setctl {

namespace {

// Passed to the solver for every set after the first; set 1 runs it with no arguments.
constexpr std::string_view kLaterSetArgument = "-s";

// A shell command whose outcome is only journalled, built only for sets up to kLastFiledSet.
std::string stage_first_input(std::int32_t set) {
  return "copy " + first_set_input(set) + "  C:\\ZEMB\\FSM.TXT";
}

std::string stage_second_input(std::int32_t set) {
  return "copy " + second_set_input(set) + "  C:\\ZEMB\\disc-line.dat";
}

// For example, set 3 copies FasmaOut.txt to FasmaOut3.txt.
std::string collect_result(std::int32_t set) {
  return "copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut" + std::to_string(set) + ".txt";
}

class SetRun {
 public:
  SetRun(Os& os, Console& console, ReplyReader& replies, RunJournal& journal)
      : os_(os), console_(console), replies_(replies), journal_(journal) {}

  Failure run() {
    if (Failure failure = read_run_settings(os_, settings_)) return failure;
    journal_.settings_read(settings_);
    const bool operator_mode = settings_.operator_mode();

    if (settings_.set_count == 0) {
      // A run without sets still runs the solver once, unwatched: its status
      // is not looked at.
      program_step(0, StepKind::kSolve, kSolverProgram, "");
    }
    // A negative set count runs neither the lone solver above nor any set, and goes straight on to
    // adding.
    const std::int32_t passes = settings_.set_count;
    for (std::int32_t set = 1; set <= passes; ++set) {
      if (Failure failure = run_set(set, operator_mode)) return failure;
      if (set == passes) break;  // keeps the counter clear of overflow at the largest count
    }

    // Only watched: which results the adding program will find, so that
    // one left by an earlier, longer run is seen in the sum's story.
    if (journal_.active()) journal_.results_found(kept_results_present());
    // A launch failure here is reported and paused on even outside operator mode, and the run then
    // still goes on to the differences.
    if (Failure failure =
            run_reported(StepKind::kAdd, kAddingProgram, "ABNORMAL END OF ADDING SETS")) {
      return failure;
    }
    if (Failure failure = run_reported(StepKind::kDifferences, kDifferencesProgram,
                                       "ABNORMAL END OF DEFFERENCES")) {
      return failure;
    }
    // The closing banner and a final pause with set 0 come before the flag, so in operator mode
    // the flag appears only after the operator answers.
    if (operator_mode) {
      if (Failure failure = console_.write_line({std::string_view("END OF SET CONTROL PROGRAM")})) {
        return failure;
      }
      if (Failure failure = pause(0)) return failure;
    }
    // Any earlier Failure has returned before this point, so a run that stops early leaves no
    // flag.
    if (Failure failure = create_completion_flag(os_)) return failure;
    journal_.flag_created();
    return std::nullopt;
  }

 private:
  // Checks every filed set's kept result, not only those up to this run's count, so files left by
  // an earlier, longer run are listed too.
  std::vector<std::string> kept_results_present() {
    std::vector<std::string> present;
    for (std::int32_t set = 1; set <= kLastFiledSet; ++set) {
      std::string path = kept_result(set);
      if (os_.exists(path)) present.push_back(std::move(path));
    }
    return present;
  }

  Failure run_set(std::int32_t set, bool operator_mode) {
    // Sets past kLastFiledSet are solved without staging or collecting.
    const bool filed = set <= kLastFiledSet;
    if (filed) {
      command_step(set, StepKind::kStage, stage_first_input(set));
      command_step(set, StepKind::kStage, stage_second_input(set));
    }
    if (operator_mode) {
      if (Failure failure =
              console_.write_line({std::string_view("START CALCUALTING SET "), set, "   "})) {
        return failure;
      }
    }
    const std::string_view arguments = set == 1 ? std::string_view() : kLaterSetArgument;
    // A launch failure is reported and paused on, yet the set still goes on to its collect step;
    // only a console or pause Failure stops the run, and other nonzero statuses are not looked at.
    if (program_step(set, StepKind::kSolve, kSolverProgram, arguments) == kLaunchFailure) {
      if (Failure failure = report_launch_failure(set, "ABNORMAL END")) return failure;
    }
    if (operator_mode) {
      if (Failure failure =
              console_.write_line({std::string_view("END OF CALCUALTING SET "), set, "    "})) {
        return failure;
      }
    }
    if (filed) command_step(set, StepKind::kCollect, collect_result(set));
    if (operator_mode) return pause(set);
    return std::nullopt;
  }

  // Runs a program whose launch failure is reported and paused on in every mode.
  Failure run_reported(StepKind kind, std::string_view program, std::string_view failure_line) {
    if (program_step(0, kind, program, "") != kLaunchFailure) return std::nullopt;
    return report_launch_failure(0, failure_line);
  }

  Failure report_launch_failure(std::int32_t set, std::string_view line) {
    if (Failure failure = console_.write_line({line})) return failure;
    return pause(set);
  }

  // `set` is the set the pause follows, 0 after the sets.
  Failure pause(std::int32_t set) {
    // The begin record comes before the mark and before pause_for_operator reads the reply; mark
    // gives 0 when the journal is inactive.
    journal_.pause_begins(set);
    const std::int64_t begun = journal_.mark();
    bool answered = false;
    // A typed command has its answer journalled before it runs, so the pause's record comes before
    // the reply step; a blank reply leaves `answered` false and is recorded after the prompt
    // returns, unless the pause failed.
    Failure failure = pause_for_operator(console_, replies_, [&](std::string_view command) {
      answered = true;
      journal_.pause_answered(set, true, begun);
      command_step(set, StepKind::kReply, command);
    });
    if (!failure && !answered) journal_.pause_answered(set, false, begun);
    return failure;
  }

  // The program's status, exactly as run_program gives it.
  std::int16_t program_step(std::int32_t set, StepKind kind, std::string_view program,
                            std::string_view arguments) {
    // The timed span runs from just after the begin record to the launch's return; the journal
    // gets the whole result, the caller only its status.
    journal_.step_begins(set, kind, program, arguments);
    const std::int64_t begun = journal_.mark();
    const ProgramResult result = launch_program(os_, program, arguments);
    journal_.step(set, kind, program, arguments, result, begun);
    return program_status(result);
  }

  // A command's outcome is never looked at by the run, only journalled.
  void command_step(std::int32_t set, StepKind kind, std::string_view command) {
    journal_.step_begins(set, kind, command, {});
    const std::int64_t begun = journal_.mark();
    const ProgramResult result = run_command_result(os_, command);
    journal_.step(set, kind, command, {}, result, begun);
  }

  Os& os_;
  Console& console_;
  ReplyReader& replies_;
  RunJournal& journal_;
  RunSettings settings_;
};

}  // namespace

// A fresh SetRun per call, so settings_ starts from its defaults each time.
Failure run_set_sequence(Os& os, Console& console, ReplyReader& replies, RunJournal& journal) {
  return SetRun(os, console, replies, journal).run();
}

}  // namespace setctl
