// Runs the program under test as a separate process in a drive directory of
// its own, with the stand-in calculation programs installed in it, and
// captures every byte it writes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

// True when the program under test is the Windows build, run under wine
// (SETCTL_E2E_PLATFORM=windows, with WINEPREFIX and SETCTL_E2E_DOUBLES set).
bool windows_build();

inline constexpr const char* kSolver = "MOVRA.EXE";
inline constexpr const char* kAdding = "plexamund.exe";
inline constexpr const char* kDifferences = "KESTU.exe";

// A drive of its own: a new temporary directory named to the program by
// SETCTL_DRIVE_C, under wine too, where a plain Drive is the prefix's C:.
// `name` begins the directory's name.
struct PrivateDrive {
  std::string name = "setctl-e2e-";
};

// A temporary directory standing for drive C:, holding ZEMB with the three
// stand-in programs and the inputs of sets 1 to 10 (FSMk.TXT holding "fsmk",
// Dk.TXT holding "dk"). Removed with everything in it when the test ends.
// On POSIX every drive is private.
class Drive {
 public:
  Drive();
  explicit Drive(const PrivateDrive& how);
  ~Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  const std::string& root() const { return root_; }
  // What SETCTL_DRIVE_C holds for the program under test; empty: it is unset
  // (under wine, for the prefix's own C:).
  std::string drive_setting() const;
  // A file or directory of the drive as the program under test names it in
  // its own system's form, not through C:.
  std::string native_path(const std::string& relative) const;
  // The path of `name` inside ZEMB, for the test.
  std::string path(const std::string& name) const { return root_ + "/ZEMB/" + name; }
  // The same file as the program under test names it.
  std::string visible_path(const std::string& name) const;

  void write(const std::string& name, const std::string& content) const;
  std::optional<std::string> read(const std::string& name) const;
  void remove(const std::string& name) const;
  void remove_installation() const;

  // Puts another copy of the stand-in into ZEMB under `name`.
  void install_stand_in(const std::string& name) const;

  // Makes `program` end with `code`, or print `text` when it runs.
  void set_exit_code(const std::string& program, int code) const;
  void set_output(const std::string& program, const std::string& text) const;
  // The programs started so far, one line each: name and arguments.
  std::string calls() const { return read("calls.log").value_or(""); }

  // Puts the stand-in interpreter into ZEMB and gives its path as the
  // program sees it, for COMSPEC (with ".exe" added on Windows).
  std::string install_interpreter_stand_in(const std::string& name = "stand-in-interpreter") const;
  // What the stand-in interpreter was handed, a line per command, each
  // argument in angle brackets.
  std::string commands() const { return read("commands.log").value_or(""); }

 private:
  Drive(const PrivateDrive& how, bool own_directory);

  std::string root_;
  bool private_ = true;
};

// kPipe: captured through a pipe, as a program's output piped to another.
enum class Output { kCaptured, kPipe, kFullDevice, kClosedPipe, kClosed };

// Standard input from a pipe that the harness writes while the program runs.
struct PipeInput {
  // Written in turn; each piece after the first waits until the program has
  // read everything before it, and then `gap` more, so that a read of the
  // program can end inside a line.
  std::vector<std::string> pieces;
  std::chrono::milliseconds gap{0};
  // Kept open after the last piece until the program has ended, so a pause
  // that finds nothing more waits instead of meeting the end of the input.
  bool stays_open = false;
};

// A signal sent to the program once `when` holds, polled with standard
// output as written so far.
struct Interrupt {
  int signal = 0;
  std::function<bool(const std::string& out)> when;
  // To the program's whole process group, as a terminal sends Ctrl+C; the
  // program then runs in a process group of its own.
  bool to_group = false;
};

struct RunOptions {
  // The program to run instead of the one under test.
  std::optional<std::string> program;
  // Standard input: the null device unless given as the content of a file,
  // as a pipe, or closed.
  std::optional<std::string> input_file;
  std::optional<PipeInput> input_pipe;
  // Standard input from a device, such as /dev/zero (POSIX only).
  std::optional<std::string> input_device;
  bool input_closed = false;
  // A run that may never end by itself (the fault a test looks for) is
  // killed with SIGKILL after a minute rather than left to hang the suite.
  bool may_hang = false;
  Output output = Output::kCaptured;
  bool error_closed = false;
  // Descriptors the program inherits open on the null device (POSIX only).
  std::vector<int> inherited_descriptors;
  // When the suite runs as root, the program runs as nobody, so that file
  // permissions restrict it as they would anyone else.
  bool unprivileged = false;
  std::optional<Interrupt> interrupt;
  // Extra environment for the program; a value of nullopt removes the name.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // The words after the program's name.
  std::vector<std::string> arguments;
  // Names the files its streams are captured in, so that two programs can run
  // at once in one drive.
  std::string capture_name;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + N after signal N
  int signal = 0;   // the signal that ended the program, 0 when it exited
};

// Whether an unprivileged run can start the program in `drive`: as root,
// nobody needs a way through every directory above the program and the
// drive. Always true for other users, whom permissions restrict anyway.
bool unprivileged_runs_possible(const Drive& drive);

// Polls `done` every few milliseconds until it holds, for up to a minute;
// false when it never did.
bool eventually(const std::function<bool()>& done);

// The program under test: SETCTL_UNDER_TEST when set (the installed program),
// else the one built beside the tests.
std::string program_under_test();

RunResult run_program(const Drive& drive, const RunOptions& options = {});

// setctl-check, installed beside the program under test.
std::string check_program();

// Runs setctl-check (or `options.program`) in the same way.
RunResult run_check(const Drive& drive, const RunOptions& options = {});

// setctl-report, installed beside the program under test.
std::string report_program();

// Runs setctl-report with `arguments` in the same way.
RunResult run_report(const Drive& drive, const std::vector<std::string>& arguments,
                     const RunOptions& options = {});

// Runs the port's interpreter, installed beside the program under test, with
// `arguments`, in the same way.
RunResult run_interpreter(const Drive& drive, const std::vector<std::string>& arguments,
                          const RunOptions& options = {});

// The program under test run in the background, in a thread of the suite,
// while the test goes on; its streams are captured apart ("background-"
// unless `options.capture_name` says otherwise).
class BackgroundRun {
 public:
  BackgroundRun(const Drive& drive, RunOptions options);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  // Waits for it to end.
  const RunResult& finish();

 private:
  RunResult result_;
  std::thread thread_;
};

// A process that has ended (a zombie waits only for its reaper) or is gone
// (POSIX).
bool process_gone(int pid);

// The run journal the tests keep in the drive, by its host path and as the
// program under test names it; and the options that set it for a run.
std::string journal_file(const Drive& drive);
std::string journal_setting(const Drive& drive);
RunOptions with_journal(const Drive& drive);

// A file's bytes, or nothing when it is not there.
std::string read_bytes(const std::string& path);

// A run-time error report on standard error: `head` up to the object name.
std::string error_report(const std::string& head, const std::string& reason);

// Console texts of the program.
std::string start_line(int set);
std::string end_line(int set);
inline const std::string kCrLf = "\r\n";
inline const std::string kPrompt =
    "Pause - Please enter a blank line (to continue) or a DOS command.\r\n";
inline const std::string kStop = "Stop - Program terminated.\r\n";

}  // namespace e2e
