// The sample calculation programs, run as built in a directory of their own:
// the files they write, the line they print on a failure and their status.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "fasma_files.h"

namespace {

namespace fs = std::filesystem;

// One row of the ParseNumber table: a word and the value parse_number must give for it, or nothing
// where the word must be refused.
struct NumberCase {
  const char* word;
  std::optional<double> value;
};

// The table fixes the accepted form: one optional sign, digits with an optional point and
// exponent, leading zeros allowed; it refuses empty or sign-only words, doubled signs, commas,
// trailing letters, hex, inf, nan, a value past double range such as 1e999, and a leading blank.
TEST(ParseNumber, AcceptsSignedDecimalsOnly) {
  const NumberCase cases[] = {
      {"3", 3},
      {"-2.5", -2.5},
      {"+.5", 0.5},
      {"1e3", 1000},
      {"007", 7},
      {"-0", 0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"1,5", std::nullopt},
      {"2x", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    // One test walks the whole table, so each failure is tagged with the word that caused it.
    SCOPED_TRACE(c.word);
    EXPECT_EQ(fasma::parse_number(c.word), c.value);
  }
}

// Each text is also read back, so format_number and parse_number must round-trip; 0.1 + 0.2 needs
// all seventeen digits, because a shorter text would read back as a different double.
TEST(FormatNumber, WritesTheShortestTextThatReadsBack) {
  const std::pair<double, const char*> cases[] = {
      {12, "12"},  {0.1, "0.1"},    {-1.25, "-1.25"},
      {-0.0, "0"}, {1e22, "1e+22"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(fasma::format_number(value), text);
    // The ternary turns -0.0, written as "0", into 0.0; under == the two zeros compare equal
    // either way.
    EXPECT_EQ(fasma::parse_number(text), value == 0 ? 0.0 : value);
  }
}

// A program copied under its installed name into a fresh directory with the
// given files, run there, and what it left.
struct ProgramCase {
  const char* name;
  const char* program;  // the built program
  // The name the copy is given; the expected error lines show the programs use this name as their
  // prefix, e.g. "MOVRA.EXE: ".
  const char* installed_as;
  // Pasted unquoted into the shell command, so "" runs the program with no arguments and "-s" with
  // one.
  const char* arguments;
  // Files written into the directory before the run, by name, byte for byte.
  std::map<std::string, std::string> files;
  // The exit status the program must end with.
  int status;
  const char* error;                   // standard error, "{dir}" standing for the directory
  const char* output;                  // the file the program writes
  std::optional<std::string> content;  // nothing: the file must be absent
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const ProgramCase& c, std::ostream* out) {
  *out << c.name;
}

// Reads in binary so CR LF stay as written; a file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own fresh directory, removed with everything in it afterwards, so a program
// searching its own directory sees only the files of its case.
class Program : public ::testing::TestWithParam<ProgramCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "example-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer itself, so the filled-in name is read back
    // from pattern; the ASSERT stops the test if no directory could be made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path directory_;
};

// The built programs by path, from macros the file expects to be defined on the compile line.
const char* const kSolver = EXAMPLE_SOLVER;
const char* const kAdder = EXAMPLE_ADDER;
const char* const kDifferences = EXAMPLE_DIFFERENCES;

TEST_P(Program, WritesItsResultOrFailsWithOneLine) {
  const ProgramCase& c = GetParam();
  const fs::path installed = directory_ / c.installed_as;
  // copy_file throws if the target exists; the fresh directory rules that out.
  fs::copy_file(c.program, installed);
  for (const auto& [name, content] : c.files)
    std::ofstream(directory_ / name, std::ios::binary) << content;

  // Each path is wrapped in single quotes so blanks in the temporary directory survive the shell;
  // this holds only while no path itself holds a single quote.
  const std::string command = "'" + installed.string() + "' " + c.arguments + " >'" +
                              (directory_ / "stdout").string() + "' 2>'" +
                              (directory_ / "stderr").string() + "'";
  // The shell only redirects the program's streams into files of the test.
  const int raw = std::system(command.c_str());  // NOLINT(cert-env33-c)
  // std::system returns a wait status; a program killed by a signal fails here before WEXITSTATUS
  // is read.
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), c.status);

  std::string error = c.error;
  const std::string placeholder = "{dir}";
  // Only the first "{dir}" is replaced, with the directory plus a slash: "cannot open
  // {dir}FSM.TXT" becomes "cannot open /tmp/example-ab12Cd/FSM.TXT".
  if (const auto at = error.find(placeholder); at != std::string::npos) {
    error.replace(at, placeholder.size(), directory_.string() + "/");
  }
  EXPECT_EQ(read_all(directory_ / "stderr"), error);
  // No case expects anything on standard output, whether the program succeeds or fails.
  EXPECT_EQ(read_all(directory_ / "stdout"), "");
  if (c.content) {
    EXPECT_EQ(read_all(directory_ / c.output), *c.content);
  } else {
    // The output starts out stale in every case, so its absence shows the program removed the old
    // result before failing.
    EXPECT_FALSE(fs::exists(directory_ / c.output));
  }
}

// Each set's total is the sum of its values: 2 + 4 + 6 = 12, 3 + 5 + 7 = 15, 2 + 2.5 + 3 = 7.5.
const std::string kSet1 = "run first\r\nfactor 2\r\ntotal 12\r\nvalues 2 4 6\r\n";
const std::string kSet2 = "run continued\r\nfactor 2\r\ntotal 15\r\nvalues 3 5 7\r\n";
const std::string kSet3 = "run continued\r\nfactor 0.5\r\ntotal 7.5\r\nvalues 2 2.5 3\r\n";
// Seeded under each output name so a case can tell a fresh write from leftovers.
const std::string kStale = "stale\r\n";

// "-" for fsm or disc leaves that file out; the program is always installed as MOVRA.EXE and
// FasmaOut.txt always starts stale.
ProgramCase solver(const char* name, const char* arguments, const std::string& fsm,
                   const std::string& disc, int status, const char* error,
                   std::optional<std::string> content) {
  std::map<std::string, std::string> files{{"FasmaOut.txt", kStale}};
  if (fsm != "-") files["FSM.TXT"] = fsm;
  if (disc != "-") files["disc-line.dat"] = disc;
  return {name,   kSolver, "MOVRA.EXE",    arguments,         std::move(files),
          status, error,   "FasmaOut.txt", std::move(content)};
}

// LaterSet traces the scaling: with -s the run is "continued", factor 0.5 turns 1.5, -2.5 and 4
// into 0.75, -1.25 and 2, totalling 1.5; blank lines, tabs and mixed line ends between numbers are
// accepted. Test names come from the case names.
INSTANTIATE_TEST_SUITE_P(
    Solver, Program,
    ::testing::Values(
        solver("FirstSet", "", "1 2 3\r\n", "2\r\n", 0, "", kSet1),
        solver("LaterSet", "-s", "1.5\n-2.5\n\n\t4 ", " 0.5 ", 0, "",
               "run continued\r\nfactor 0.5\r\ntotal 1.5\r\nvalues 0.75 -1.25 2\r\n"),
        solver("NotANumber", "", "1 2 x\r\n", "2", 1,
               "MOVRA.EXE: FSM.TXT, line 1: \"x\" is not a number\n", std::nullopt),
        solver("CommaOnLineTwo", "", "1\r\n2,3\r\n", "2", 1,
               "MOVRA.EXE: FSM.TXT, line 2: \"2,3\" is not a number\n", std::nullopt),
        solver("EmptyInput", "", " \r\n", "2", 1, "MOVRA.EXE: FSM.TXT holds no number\n",
               std::nullopt),
        solver("TwoFactors", "", "1", "2 3", 1,
               "MOVRA.EXE: disc-line.dat holds 2 numbers where one factor is wanted\n",
               std::nullopt),
        solver("BadFactor", "", "1", "two", 1,
               "MOVRA.EXE: disc-line.dat, line 1: \"two\" is not a number\n", std::nullopt),
        solver("NoFactorFile", "", "1", "-", 1, "MOVRA.EXE: cannot open {dir}disc-line.dat\n",
               std::nullopt),
        solver("NoInputFile", "-s", "-", "2", 1, "MOVRA.EXE: cannot open {dir}FSM.TXT\n",
               std::nullopt),
        solver("Overflow", "", "1e308", "10", 1, "MOVRA.EXE: a scaled value is too large\n",
               std::nullopt),
        solver("OverflowingTotal", "", "1e308 1e308", "1", 1, "MOVRA.EXE: the total is too large\n",
               std::nullopt),
        solver("UnknownArgument", "-x", "1", "2", 1, "MOVRA.EXE: usage: MOVRA.EXE [-s]\n",
               std::nullopt)),
    [](const auto& info) { return std::string(info.param.name); });

ProgramCase combining(const char* name, const char* program,
                      std::map<std::string, std::string> files, int status, const char* error,
                      std::optional<std::string> content) {
  // The program is recognized by comparing paths with kAdder; any other program is set up as the
  // differences program.
  const bool adding = std::string(program) == kAdder;
  const char* output = adding ? "SUM.TXT" : "DIFF.TXT";
  // emplace keeps any content a case already gives under the output name; otherwise the output
  // starts stale.
  files.emplace(output, kStale);
  return {name,  program,          adding ? "plexamund.exe" : "KESTU.exe",
          "",    std::move(files), status,
          error, output,           std::move(content)};
}

// ThreeSets sums value by value: 2 + 3 + 2 = 7, 4 + 5 + 2.5 = 11.5, 6 + 7 + 3 = 16, total 34.5;
// SetsPresentOnly shows that a FasmaOut.txt without a number is not read and sets 1 and 10 give 4,
// 6.5 and 9.
INSTANTIATE_TEST_SUITE_P(
    Adder, Program,
    ::testing::Values(
        combining("ThreeSets", kAdder,
                  {{"FasmaOut1.txt", kSet1}, {"FasmaOut2.txt", kSet2}, {"FasmaOut3.txt", kSet3}}, 0,
                  "", "sets 1 2 3\r\ntotal 34.5\r\nvalues 7 11.5 16\r\n"),
        combining("SetsPresentOnly", kAdder,
                  {{"FasmaOut1.txt", kSet1}, {"FasmaOut10.txt", kSet3}, {"FasmaOut.txt", kSet2}}, 0,
                  "", "sets 1 10\r\ntotal 19.5\r\nvalues 4 6.5 9\r\n"),
        combining("LineEndsOfEitherKind", kAdder,
                  {{"FasmaOut1.txt", "run first\nfactor 1\ntotal 3\nvalues 1 2\n\n"}}, 0, "",
                  "sets 1\r\ntotal 3\r\nvalues 1 2\r\n"),
        combining("NoSet", kAdder, {}, 1,
                  "plexamund.exe: no per-set result in {dir} (FasmaOut1.txt to FasmaOut10.txt)\n",
                  std::nullopt),
        combining("ValueCountsDiffer", kAdder,
                  {{"FasmaOut1.txt", kSet1},
                   {"FasmaOut2.txt", "run continued\r\nfactor 1\r\ntotal 1\r\nvalues 1\r\n"}},
                  1, "plexamund.exe: FasmaOut2.txt has 1 value where FasmaOut1.txt has 3 values\n",
                  std::nullopt),
        combining("ValuesLineMissing", kAdder,
                  {{"FasmaOut1.txt", kSet1},
                   {"FasmaOut2.txt", "run continued\r\nfactor 1\r\ntotal 1\r\n"}},
                  1, "plexamund.exe: FasmaOut2.txt ends before its \"values\" line\n",
                  std::nullopt),
        combining("LinesOutOfOrder", kAdder,
                  {{"FasmaOut1.txt", "factor 2\r\nrun first\r\ntotal 1\r\nvalues 1\r\n"}}, 1,
                  "plexamund.exe: FasmaOut1.txt, line 1: expected \"run first\" or \"run "
                  "continued\"\n",
                  std::nullopt),
        combining("TwoFactors", kAdder,
                  {{"FasmaOut1.txt", "run first\r\nfactor 2 3\r\ntotal 1\r\nvalues 1\r\n"}}, 1,
                  "plexamund.exe: FasmaOut1.txt, line 2: expected \"factor\" and one number\n",
                  std::nullopt),
        combining("EmptyValues", kAdder,
                  {{"FasmaOut1.txt", "run first\r\nfactor 2\r\ntotal 1\r\nvalues\r\n"}}, 1,
                  "plexamund.exe: FasmaOut1.txt, line 4: expected \"values\" and one or more "
                  "numbers\n",
                  std::nullopt),
        combining("BadValue", kAdder,
                  {{"FasmaOut3.txt", "run continued\r\nfactor 2\r\ntotal 1\r\nvalues 1 x\r\n"}}, 1,
                  "plexamund.exe: FasmaOut3.txt, line 4: \"x\" is not a number\n", std::nullopt),
        combining("TextAfterValues", kAdder, {{"FasmaOut1.txt", kSet1 + "more\r\n"}}, 1,
                  "plexamund.exe: FasmaOut1.txt, line 5: nothing may follow the \"values\" line\n",
                  std::nullopt)),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Differences, Program,
    ::testing::Values(
        combining("ThreeSets", kDifferences,
                  {{"FasmaOut1.txt", kSet1}, {"FasmaOut2.txt", kSet2}, {"FasmaOut3.txt", kSet3}}, 0,
                  "",
                  "sets 1 2 3\r\n2-1 total 3 values 1 1 1\r\n3-2 total -7.5 values -1 -2.5 -4\r\n"),
        combining("GapBetweenSets", kDifferences,
                  {{"FasmaOut2.txt", kSet2}, {"FasmaOut5.txt", kSet1}}, 0, "",
                  "sets 2 5\r\n5-2 total -3 values -1 -1 -1\r\n"),
        combining("OneSet", kDifferences, {{"FasmaOut1.txt", kSet1}}, 0, "", "sets 1\r\n"),
        combining("NoSet", kDifferences, {}, 1,
                  "KESTU.exe: no per-set result in {dir} (FasmaOut1.txt to FasmaOut10.txt)\n",
                  std::nullopt),
        combining("ValueCountsDiffer", kDifferences,
                  {{"FasmaOut1.txt", "run first\r\nfactor 1\r\ntotal 1\r\nvalues 1\r\n"},
                   {"FasmaOut2.txt", kSet2}},
                  1, "KESTU.exe: FasmaOut2.txt has 3 values where FasmaOut1.txt has 1 value\n",
                  std::nullopt),
        combining("Garbled", kDifferences,
                  {{"FasmaOut1.txt", kSet1}, {"FasmaOut2.txt", "\x01\x02"}}, 1,
                  "KESTU.exe: FasmaOut2.txt, line 1: expected \"run first\" or \"run continued\"\n",
                  std::nullopt)),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
