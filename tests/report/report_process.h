// Runs setctl-report (and setctl) as separate processes for the tests:
// captured whole, or followed through a pipe or a pseudo-terminal while the
// test writes the journal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace report_test {

// SETCTL_UNDER_TEST's directory holds the installed tools: the report
// installed beside it when set, else the one built.
std::string report_program();
std::string setctl_program();
std::string fixture(const std::string& name);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
void append_file(const std::string& path, const std::string& content);
// The lines of a file, each with its LF.
std::vector<std::string> lines_of(const std::string& text);

// A scratch directory, removed with its contents at the end.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + N after signal N
};

// Runs `argv[0]` with the rest as arguments, standard input from /dev/null.
Result run(const std::vector<std::string>& argv,
           const std::vector<std::pair<std::string, std::string>>& environment = {},
           const std::string& directory = {});
Result run_report(const std::vector<std::string>& arguments);

enum class Output { kPipe, kTerminal };

// A program started in the background whose standard output (and, on a
// terminal, standard error) the test reads as it comes.
class Running {
 public:
  // `environment`: names set for the program, beside what the test has.
  Running(const std::vector<std::string>& argv, Output output,
          const std::vector<std::pair<std::string, std::string>>& environment = {});
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Reads until `done` holds for everything read so far, for up to 30 s;
  // false when it never did.
  bool read_until(const std::function<bool(const std::string&)>& done);
  bool read_until_contains(const std::string& text) {
    return read_until(
        [&text](const std::string& out) { return out.find(text) != std::string::npos; });
  }
  // Reads to the end and waits: the exit status (128 + N after signal N).
  int finish();
  void signal(int number) const;
  const std::string& output() const { return output_; }

 private:
  bool read_some(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
  std::optional<int> status_;
};

}  // namespace report_test
