#include "control/set_run_sequence.h"

#include <string>
#include <string_view>

#include "console/operator_pause.h"
#include "control/completion_flag.h"
#include "control/read_run_settings.h"
#include "process/command_runner.h"
#include "process/program_launcher.h"

namespace setctl {

namespace {

constexpr std::string_view kSolver = "C:\\ZEMB\\MOVRA.EXE";
constexpr std::string_view kAddingProgram = "C:\\ZEMB\\plexamund.exe";
constexpr std::string_view kDifferencesProgram = "C:\\ZEMB\\KESTU.exe";
constexpr std::string_view kLaterSetArgument = "-s";

// Only sets 1 to 10 have input files of their own and a place for their result.
constexpr std::int32_t kLastFiledSet = 10;

std::string stage_first_input(std::int32_t set) {
  return "copy C:\\ZEMB\\FSM" + std::to_string(set) + ".TXT  C:\\ZEMB\\FSM.TXT";
}

std::string stage_second_input(std::int32_t set) {
  return "copy C:\\ZEMB\\D" + std::to_string(set) + ".TXT  C:\\ZEMB\\disc-line.dat";
}

std::string collect_result(std::int32_t set) {
  return "copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut" + std::to_string(set) + ".txt";
}

class SetRun {
 public:
  SetRun(Os& os, Console& console, ReplyReader& replies)
      : os_(os), console_(console), replies_(replies) {}

  Failure run() {
    if (Failure failure = read_run_settings(os_, settings_)) return failure;
    const bool operator_mode = settings_.operator_mode();

    if (settings_.set_count == 0) {
      // A run without sets still runs the solver once, unwatched: its status
      // is not looked at.
      run_program(os_, kSolver, "");
    }
    const std::int32_t passes = settings_.set_count;
    for (std::int32_t set = 1; set <= passes; ++set) {
      if (Failure failure = run_set(set, operator_mode)) return failure;
      if (set == passes) break;  // keeps the counter clear of overflow at the largest count
    }

    if (Failure failure = run_reported(kAddingProgram, "ABNORMAL END OF ADDING SETS")) {
      return failure;
    }
    if (Failure failure = run_reported(kDifferencesProgram, "ABNORMAL END OF DEFFERENCES")) {
      return failure;
    }
    if (operator_mode) {
      if (Failure failure = console_.write_line({std::string_view("END OF SET CONTROL PROGRAM")})) {
        return failure;
      }
      if (Failure failure = pause()) return failure;
    }
    return create_completion_flag(os_);
  }

 private:
  Failure run_set(std::int32_t set, bool operator_mode) {
    const bool filed = set <= kLastFiledSet;
    if (filed) {
      run_command(os_, stage_first_input(set));
      run_command(os_, stage_second_input(set));
    }
    if (operator_mode) {
      if (Failure failure =
              console_.write_line({std::string_view("START CALCUALTING SET "), set, "   "})) {
        return failure;
      }
    }
    const std::string_view arguments = set == 1 ? std::string_view() : kLaterSetArgument;
    if (run_program(os_, kSolver, arguments) == kLaunchFailure) {
      if (Failure failure = report_launch_failure("ABNORMAL END")) return failure;
    }
    if (operator_mode) {
      if (Failure failure =
              console_.write_line({std::string_view("END OF CALCUALTING SET "), set, "    "})) {
        return failure;
      }
    }
    if (filed) run_command(os_, collect_result(set));
    if (operator_mode) return pause();
    return std::nullopt;
  }

  // Runs a program whose launch failure is reported and paused on in every mode.
  Failure run_reported(std::string_view program, std::string_view failure_line) {
    if (run_program(os_, program, "") != kLaunchFailure) return std::nullopt;
    return report_launch_failure(failure_line);
  }

  Failure report_launch_failure(std::string_view line) {
    if (Failure failure = console_.write_line({line})) return failure;
    return pause();
  }

  Failure pause() {
    return pause_for_operator(console_, replies_,
                              [this](std::string_view command) { run_command(os_, command); });
  }

  Os& os_;
  Console& console_;
  ReplyReader& replies_;
  RunSettings settings_;
};

}  // namespace

Failure run_set_sequence(Os& os, Console& console, ReplyReader& replies) {
  return SetRun(os, console, replies).run();
}

}  // namespace setctl
