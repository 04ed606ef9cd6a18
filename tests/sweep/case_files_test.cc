/*
 * Tests four helpers of the sweep's case handling. case_name takes a path's last folder name.
 * name_problem returns an empty string only for names fit to be a plain folder name. changed_files
 * keeps the after listing's files that are new or differ from their before entry. shell_quoted
 * makes text one single-quoted shell word.
 */
#include "case_files.h"

#include <gtest/gtest.h>

namespace setctl::sweep {
namespace {

TEST(CaseFiles, NamesAreTheFoldersOwnAndPlain) {
  EXPECT_EQ(case_name("studies/a/load-1"), "load-1");
  // Trailing slashes are dropped before the last name is taken, so "load-1//" still names load-1.
  EXPECT_EQ(case_name("load-1//"), "load-1");
  // The root has no name of its own, so the result is empty rather than "/".
  EXPECT_EQ(case_name("/"), "");
  // Spaces and parentheses pass. Empty names, the two dot names, names starting with a dot, a
  // newline and a slash are each refused.
  const std::pair<std::string, bool> names[] = {
      {"load-1", true}, {"Fall 2 (neu)", true}, {"", false},     {".", false},
      {"..", false},    {".partial", false},    {"a\nb", false}, {"/", false},
  };
  for (const auto& [name, plain] : names) {
    EXPECT_EQ(name_problem(name).empty(), plain) << name;
  }
}

// An entry counts as changed when any of its second, third or fourth fields differs from the same
// path's entry before, or when its path is new.
TEST(CaseFiles, ChangedFilesAreNewOrWrittenAgain) {
  const std::vector<TreeFile> before = {
      {"MOVRA.EXE", 100, 1000, 1, true},
      {"FSM1.TXT", 5, 2000, 2, false},
      {"sub/keep.dat", 7, 3000, 3, false},
      {"FasmaOut1.txt", 9, 4000, 4, false},
  };
  // Only MOVRA.EXE matches its earlier entry in every field, so it is the one file left out.
  const std::vector<TreeFile> after = {
      {"MOVRA.EXE", 100, 1000, 1, true},      // untouched
      {"FSM1.TXT", 5, 2500, 2, false},        // written again, same size
      {"sub/keep.dat", 7, 3000, 9, false},    // replaced by a new file
      {"FasmaOut1.txt", 11, 4000, 4, false},  // grew within the same tick
      {"FSM.TXT", 5, 5000, 5, false},         // new
  };
  std::vector<std::string> changed;
  // The result comes back in byte order of path: "FSM.TXT" before "FSM1.TXT" because '.' sorts
  // below '1', and "FasmaOut1.txt" after both because uppercase 'S' sorts below lowercase 'a'.
  for (const TreeFile& file : changed_files(before, after)) changed.push_back(file.path);
  EXPECT_EQ(changed,
            (std::vector<std::string>{"FSM.TXT", "FSM1.TXT", "FasmaOut1.txt", "sub/keep.dat"}));
}

TEST(CaseFiles, ShellQuotingKeepsEveryByte) {
  EXPECT_EQ(shell_quoted("/a b/c"), "'/a b/c'");
  // The inner quote closes the quoted word, adds an escaped quote and reopens it; $HOME stays
  // literal inside single quotes.
  EXPECT_EQ(shell_quoted("it's $HOME"), "'it'\\''s $HOME'");
  // An empty string still becomes one word, two quotes, rather than vanishing from a command line.
  EXPECT_EQ(shell_quoted(""), "''");
}

}  // namespace
}  // namespace setctl::sweep
