// The text files the sample calculation programs read and write, and what the
// three programs share: finding their own directory, reading and writing whole
// files byte for byte, and numbers written alike on every platform.
// examples/README.md describes the formats.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fasma {

// A malformed or missing input, or an output that could not be written.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The solver's result for one set: FasmaOut.txt and its per-set copies.
struct SetResult {
  bool continued = false;  // run with "-s": a set after the first
  double factor = 0;
  double total = 0;
  std::vector<double> values;
};

// One set's result as the adding and differences programs find it.
struct NumberedResult {
  int set = 0;
  SetResult result;
};

// The number `word` stands for: an optional sign and a decimal number, as in
// "3", "-2.5", "+.5" or "1e3". Nothing else may be in `word`, and the value
// must be finite.
std::optional<double> parse_number(std::string_view word);

// The shortest text that reads back as exactly `value` ("12", "0.1", "1e+22").
std::string format_number(double value);

// Every number of `text`: words separated by blanks, tabs and line ends (LF or
// CR LF). At least one is required. `name` names the file in a failure, which
// gives the line of the first word that is not a number.
std::vector<double> read_numbers(std::string_view text, std::string_view name);

// The solver's work: each number of FSM.TXT times the one number of
// disc-line.dat, and the sum of the products.
SetResult solve(std::string_view fsm, std::string_view disc_line, bool continued);

std::string format_set_result(const SetResult& result);
SetResult parse_set_result(std::string_view text, std::string_view name);

// "FasmaOut<set>.txt".
std::string set_result_name(int set);

// The sets added value by value (SUM.TXT), and each set less the one before
// it (DIFF.TXT). Every set must have as many values as the first.
std::string format_sum(const std::vector<NumberedResult>& sets);
std::string format_differences(const std::vector<NumberedResult>& sets);

// The directory that holds the running program, ending in '/', and the
// program's own name.
struct Self {
  std::string directory;
  std::string name;
};
Self find_self(const char* argv0);

// The whole content of `path`, or nothing when it cannot be opened.
std::optional<std::string> read_file(const std::string& path);
// The whole content of `directory` + `name`; a file that cannot be opened is
// a failure.
std::string read_required(const std::string& directory, const std::string& name);
// Writes `content` to `directory` + `name`, replacing the file. On a failure
// nothing of it is left behind.
void write_file(const std::string& directory, const std::string& name, const std::string& content);
// Removes an earlier output, so a failed run cannot leave a stale one behind.
void remove_file(const std::string& directory, const std::string& name);

// The per-set results FasmaOut1.txt to FasmaOut10.txt present in `directory`,
// in set order. None at all is a failure.
std::vector<NumberedResult> read_set_results(const std::string& directory);

// Writes "NAME: message" as one line to standard error; gives the status 1.
int report(const Self& self, const std::exception& failure);

}  // namespace fasma
