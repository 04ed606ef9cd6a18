// Runs the program under test as a separate process in a drive directory of
// its own, with the stand-in calculation programs installed in it, and
// captures every byte it writes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// True when the program under test is the Windows build, run under wine
// (SETCTL_E2E_PLATFORM=windows, with WINEPREFIX and SETCTL_E2E_DOUBLES set).
bool windows_build();

inline constexpr const char* kSolver = "MOVRA.EXE";
inline constexpr const char* kAdding = "plexamund.exe";
inline constexpr const char* kDifferences = "KESTU.exe";

// A temporary directory standing for drive C:, holding ZEMB with the three
// stand-in programs and the inputs of sets 1 to 10 (FSMk.TXT holding "fsmk",
// Dk.TXT holding "dk"). Removed with everything in it when the test ends.
class Drive {
 public:
  Drive();
  ~Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  const std::string& root() const { return root_; }
  // The path of `name` inside ZEMB, for the test.
  std::string path(const std::string& name) const { return root_ + "/ZEMB/" + name; }
  // The same file as the program under test names it.
  std::string visible_path(const std::string& name) const;

  void write(const std::string& name, const std::string& content) const;
  std::optional<std::string> read(const std::string& name) const;
  void remove(const std::string& name) const;
  void remove_installation() const;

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
  std::string root_;
};

enum class Output { kCaptured, kFullDevice, kClosedPipe };

struct RunOptions {
  // The program to run instead of the one under test.
  std::optional<std::string> program;
  // Standard input: the null device unless given as the content of a file.
  std::optional<std::string> input_file;
  Output output = Output::kCaptured;
  // Extra environment for the program; a value of nullopt removes the name.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + N after signal N
};

// The program under test: SETCTL_UNDER_TEST when set (the installed program),
// else the one built beside the tests.
std::string program_under_test();

RunResult run_program(const Drive& drive, const RunOptions& options = {});

// Runs the port's interpreter, installed beside the program under test, with
// `arguments`, in the same way.
RunResult run_interpreter(const Drive& drive, const std::vector<std::string>& arguments,
                          const RunOptions& options = {});

// Console texts of the program.
std::string start_line(int set);
std::string end_line(int set);
inline const std::string kCrLf = "\r\n";
inline const std::string kPrompt =
    "Pause - Please enter a blank line (to continue) or a DOS command.\r\n";
inline const std::string kStop = "Stop - Program terminated.\r\n";

}  // namespace e2e
