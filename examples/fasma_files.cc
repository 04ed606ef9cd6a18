/*
 * Provides the shared text handling of the sample programs: parsing and formatting numbers,
 * reading the solver's input numbers, writing a per-set result and reading it back, and building
 * the sum and differences reports. Text is split into blank-separated words that keep their line
 * numbers, so a failure can name the file and the line. Every problem is thrown as Failure, and
 * report turns it into one line on standard error and status 1. Results of arithmetic pass through
 * finite_or_fail, so an overflow ends the run instead of being written. Outputs use CR LF line
 * ends, and parse_set_result reads back the four lines that format_set_result writes, in the same
 * order.
 */
#include "fasma_files.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "own_path.h"

namespace fasma {

namespace {

// The line end written into every output on every platform. The readers accept it or a bare LF.
constexpr std::string_view kLineEnd = "\r\n";

// '\r' counts as a blank, so CR LF text splits into the same words as LF text.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// `text` is a view into the string given to split_words and is valid only while that string lives.
// `line` counts from 1.
struct Word {
  std::string_view text;
  int line = 1;
};

// The words of `text` with the line each one is on.
std::vector<Word> split_words(std::string_view text) {
  std::vector<Word> words;
  int line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_blank(text[i])) {
      if (text[i] == '\n') ++line;
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    words.push_back({text.substr(start, i - start), line});
  }
  return words;
}

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Returns the value unchanged when it is finite. Inputs are already finite after parse_number, so
// only an overflowing product, sum or difference reaches the throw, which names `what`.
double finite_or_fail(double value, std::string_view what) {
  if (!std::isfinite(value)) throw Failure(std::string(what) + " is too large");
  return value;
}

// Writes "values" followed by one blank before each number, then the line end: {1, 2.5} gives
// "values 1 2.5\r\n".
void append_values(std::string& out, const std::vector<double>& values) {
  out += "values";
  for (double value : values) {
    out += ' ';
    out += format_number(value);
  }
  out += kLineEnd;
}

// The values are added left to right. Finite values can still overflow: two values of 1e308 give
// infinity, which throws.
double sum_of(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value;
  return finite_or_fail(sum, "the total");
}

std::string count_of_values(const SetResult& result) {
  const std::size_t count = result.values.size();
  return std::to_string(count) + (count == 1 ? " value" : " values");
}

// This is the precondition of format_sum and format_differences, which index every set by the
// first set's count of values. An empty list fails here before front() is reached.
void check_counts(const std::vector<NumberedResult>& sets) {
  if (sets.empty()) throw Failure("no set to work on");
  const NumberedResult& first = sets.front();
  for (const NumberedResult& set : sets) {
    if (set.result.values.size() != first.result.values.size()) {
      throw Failure(set_result_name(set.set) + " has " + count_of_values(set.result) + " where " +
                    set_result_name(first.set) + " has " + count_of_values(first.result));
    }
  }
}

// Names the sets in list order: sets 1 and 3 give "sets 1 3\r\n".
std::string sets_line(const std::vector<NumberedResult>& sets) {
  std::string line = "sets";
  for (const NumberedResult& set : sets) {
    line += ' ';
    line += std::to_string(set.set);
  }
  return line + std::string(kLineEnd);
}

}  // namespace

// from_chars accepts a leading '-' but not a '+', so a '+' is stripped first. The check after the
// strip refuses "+-5", which from_chars would otherwise read as -5.
std::optional<double> parse_number(std::string_view word) {
  if (!word.empty() && word.front() == '+') {
    word.remove_prefix(1);
    if (!word.empty() && word.front() == '-') return std::nullopt;
  }
  double value = 0;
  const char* const end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data(), end, value);
  // Rejects "+" alone (empty after the strip), trailing characters as in "3x", values outside the
  // range of double, and "inf" or "nan", which from_chars reads but isfinite refuses.
  if (word.empty() || error != std::errc() || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string format_number(double value) {
  // -0.0 compares equal to 0, so this assignment stores +0.0.
  if (value == 0) value = 0;  // no "-0"
  char buffer[32];
  // to_chars without a format gives the shortest text that round-trips. The longest such double
  // text is about 24 characters, which fits the 32-byte buffer.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) throw Failure("cannot write a number");
  return std::string(buffer, end);
}

std::vector<double> read_numbers(std::string_view text, std::string_view name) {
  std::vector<double> numbers;
  for (const Word& word : split_words(text)) {
    const std::optional<double> number = parse_number(word.text);
    if (!number) {
      throw Failure(std::string(name) + ", line " + std::to_string(word.line) + ": " +
                    quoted(word.text) + " is not a number");
    }
    numbers.push_back(*number);
  }
  if (numbers.empty()) throw Failure(std::string(name) + " holds no number");
  return numbers;
}

SetResult solve(std::string_view fsm, std::string_view disc_line, bool continued) {
  const std::vector<double> inputs = read_numbers(fsm, "FSM.TXT");
  const std::vector<double> factor = read_numbers(disc_line, "disc-line.dat");
  if (factor.size() != 1) {
    throw Failure("disc-line.dat holds " + std::to_string(factor.size()) +
                  " numbers where one factor is wanted");
  }
  SetResult result;
  result.continued = continued;
  result.factor = factor.front();
  for (double input : inputs) {
    result.values.push_back(finite_or_fail(input * result.factor, "a scaled value"));
  }
  // The total is the sum of the scaled values as they are written, not the factor times the sum of
  // the inputs.
  result.total = sum_of(result.values);
  return result;
}

// Writes the lines in the fixed order parse_set_result expects: "run first\r\nfactor 2\r\ntotal
// 12\r\nvalues 2 4 6\r\n".
std::string format_set_result(const SetResult& result) {
  std::string out;
  out += std::string("run ") + (result.continued ? "continued" : "first") + std::string(kLineEnd);
  out += "factor " + format_number(result.factor) + std::string(kLineEnd);
  out += "total " + format_number(result.total) + std::string(kLineEnd);
  append_values(out, result.values);
  return out;
}

SetResult parse_set_result(std::string_view text, std::string_view name) {
  // Its lines, less their line ends; the line end of the last line is optional.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // With no '\n' left, find gives npos and the whole rest is taken, which ends the loop. A
    // trailing '\n' empties the text, so no empty last line is added.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }

  // Both tables are indexed by line position 0 to 3.
  static constexpr const char* kKeys[] = {"run", "factor", "total", "values"};
  static constexpr const char* kExpected[] = {
      "\"run first\" or \"run continued\"", "\"factor\" and one number", "\"total\" and one number",
      "\"values\" and one or more numbers"};
  const std::string file(name);
  SetResult result;
  // The loop runs at least four times, so a short file reaches the throw that names its first
  // missing key: a file of two lines ends "before its \"total\" line".
  for (std::size_t i = 0; i < lines.size() || i < 4; ++i) {
    if (i >= lines.size()) throw Failure(file + " ends before its \"" + kKeys[i] + "\" line");
    const std::string where = file + ", line " + std::to_string(i + 1) + ": ";
    const std::vector<Word> words = split_words(lines[i]);
    if (i >= 4) {
      if (words.empty()) continue;  // blank lines at the end
      throw Failure(where + "nothing may follow the \"values\" line");
    }
    const auto fail = [&] { throw Failure(where + "expected " + kExpected[i]); };
    if (words.empty() || words[0].text != kKeys[i]) fail();
    if (i == 0) {
      // The size check comes first, and || stops before words[1] is read on a one-word line.
      if (words.size() != 2 || (words[1].text != "first" && words[1].text != "continued")) fail();
      result.continued = words[1].text == "continued";
      continue;
    }
    std::vector<double> numbers;
    for (std::size_t w = 1; w < words.size(); ++w) {
      const std::optional<double> number = parse_number(words[w].text);
      if (!number) throw Failure(where + quoted(words[w].text) + " is not a number");
      numbers.push_back(*number);
    }
    // factor and total need exactly one number, while values needs at least one. The total is kept
    // as written and is not recomputed from the values.
    if (numbers.empty() || (i < 3 && numbers.size() != 1)) fail();
    if (i == 1) result.factor = numbers[0];
    if (i == 2) result.total = numbers[0];
    if (i == 3) result.values = numbers;
  }
  return result;
}

std::string set_result_name(int set) {
  return "FasmaOut" + std::to_string(set) + ".txt";
}

// Adds the sets value by value: {1, 2} and {3, 4} give "values 4 6" and a total of 10. Each
// partial sum is checked for overflow.
std::string format_sum(const std::vector<NumberedResult>& sets) {
  check_counts(sets);
  std::vector<double> sum(sets.front().result.values.size(), 0.0);
  for (const NumberedResult& set : sets) {
    for (std::size_t i = 0; i < sum.size(); ++i) {
      sum[i] = finite_or_fail(sum[i] + set.result.values[i], "a sum");
    }
  }
  std::string out = sets_line(sets);
  out += "total " + format_number(sum_of(sum)) + std::string(kLineEnd);
  append_values(out, sum);
  return out;
}

// Each set is subtracted from the next in list order, not by number. For example, set 1 {1, 2} and
// set 2 {4, 7} give "2-1 total 8 values 3 5\r\n". A single set gives only the sets line.
std::string format_differences(const std::vector<NumberedResult>& sets) {
  check_counts(sets);
  std::string out = sets_line(sets);
  for (std::size_t k = 1; k < sets.size(); ++k) {
    const std::vector<double>& before = sets[k - 1].result.values;
    const std::vector<double>& after = sets[k].result.values;
    std::vector<double> difference(after.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      difference[i] = finite_or_fail(after[i] - before[i], "a difference");
    }
    out += std::to_string(sets[k].set) + "-" + std::to_string(sets[k - 1].set) + " total " +
           format_number(sum_of(difference)) + " ";
    append_values(out, difference);
  }
  return out;
}

Self find_self(const char* argv0) {
  const OwnPath self = own_path(argv0);
  return {self.directory, self.name};
}

// Binary mode keeps the CR LF bytes intact for the parsers. A file that cannot be opened gives
// nullopt, while a read error after opening throws.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reaching the end of the file sets only eofbit, so bad() is true only for a real read error.
  if (in.bad()) throw Failure("cannot read " + path);
  return content;
}

std::string read_required(const std::string& directory, const std::string& name) {
  std::optional<std::string> content = read_file(directory + name);
  if (!content) throw Failure("cannot open " + directory + name);
  return *content;
}

void write_file(const std::string& directory, const std::string& name, const std::string& content) {
  const std::string path = directory + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffer, so checking the stream after close also catches a failure that
  // shows only at the flush.
  out.close();
  if (!out) {
    // Nothing more to do if even that fails: the failure is reported below.
    static_cast<void>(std::remove(path.c_str()));
    throw Failure("cannot write " + path);
  }
}

void remove_file(const std::string& directory, const std::string& name) {
  // A file that was never there is as good as removed.
  static_cast<void>(std::remove((directory + name).c_str()));
}

std::vector<NumberedResult> read_set_results(const std::string& directory) {
  std::vector<NumberedResult> sets;
  for (int set = 1; set <= 10; ++set) {
    const std::string name = set_result_name(set);
    if (const std::optional<std::string> content = read_file(directory + name)) {
      sets.push_back({set, parse_set_result(*content, name)});
    }
  }
  if (sets.empty())
    throw Failure("no per-set result in " + directory + " (FasmaOut1.txt to FasmaOut10.txt)");
  return sets;
}

// The returned 1 is meant as main's exit status.
int report(const Self& self, const std::exception& failure) {
  std::cerr << self.name << ": " << failure.what() << std::endl;
  return 1;
}

}  // namespace fasma
