// How setctl-sweep spells for Windows what it hands the system: a case
// process of `local` must get its words back exactly, whatever they hold,
// and a path must reach the wide functions in the form that has no length
// limit.
#include "windows_names.h"

#include <gtest/gtest.h>

namespace setctl::sweep::windows {
namespace {

TEST(WindowsNames, ArgumentsQuotedAsTheRunTimeLibrarySplitsThem) {
  const struct {
    const char* word;
    const char* quoted;
  } cases[] = {
      {"case", "case"},
      {"", "\"\""},
      {"C:/a b/out", "\"C:/a b/out\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\a\\", "C:\\a\\"},            // no blank: backslashes stand for themselves
      {"C:\\a b\\", "\"C:\\a b\\\\\""},  // before the closing quote they are doubled
      {"a\\\"b", "\"a\\\\\\\"b\""},      // a backslash before a quote, then the quote
      {"tab\there", "\"tab\there\""},
      {"\xc3\xbcn\xc3\xaf"
       "c\xc3\xb8"
       "d\xc3\xa9",
       "\xc3\xbcn\xc3\xaf"
       "c\xc3\xb8"
       "d\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_argument(c.word), c.quoted) << c.word;
  // Shown for a console's user to type: in quotes however plain.
  EXPECT_EQ(always_quoted("C:/out&more"), "\"C:/out&more\"");
  EXPECT_EQ(always_quoted("C:\\out\\"), "\"C:\\out\\\\\"");
}

TEST(WindowsNames, CommandLineGivesEveryWordBack) {
  const std::vector<std::vector<std::string>> argvs = {
      {"C:\\Program Files\\setctl\\bin\\setctl-sweep.exe", "case", "--template", "C:/t", "--out",
       "C:/study out/", "--in-study", "cases/c\xce\xa9"},
      {"C:\\bin\\setctl-sweep.exe", "", "a\"b", "\\\\server\\share\\", "x\\\\\"y", " ", "end\\"},
      {"setctl.exe"},
  };
  for (const std::vector<std::string>& argv : argvs) {
    EXPECT_EQ(split_command_line(command_line(argv)), argv) << command_line(argv);
  }
  EXPECT_EQ(command_line({"C:\\Program Files\\x.exe", "a b"}),
            "\"C:\\Program Files\\x.exe\" \"a b\"");
}

TEST(WindowsNames, CommandLinesTypedAtAConsoleSplitByTheDocumentedRules) {
  const struct {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"setctl-sweep.exe /?", {"setctl-sweep.exe", "/?"}},
      {"\"C:\\a b\\p.exe\" x", {"C:\\a b\\p.exe", "x"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p  a\t b  ", {"p", "a", "b"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},     // odd backslashes: a quote in the word
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},  // even: halved, the quote closes
      {"p a\\\\b", {"p", "a\\\\b"}},         // not before a quote: as they are
      {"p \"a\"\"b\"", {"p", "a\"b"}},       // two quotes inside quotes: one
      {"p \"\"", {"p", ""}},
      {"C:\\x\\p.exe C:\\cases\\c1", {"C:\\x\\p.exe", "C:\\cases\\c1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.words) << c.line;
}

TEST(WindowsNames, PathsInEachSystemsForm) {
  EXPECT_EQ(backslashed("C:/t/ZEMB/a.txt"), "C:\\t\\ZEMB\\a.txt");
  EXPECT_EQ(slashed("C:\\t\\ZEMB"), "C:/t/ZEMB");
  const struct {
    const char* full;
    const char* long_path;
    const char* study;
  } cases[] = {
      {"C:\\t\\ZEMB", "\\\\?\\C:\\t\\ZEMB", "C:/t/ZEMB"},
      {"C:\\t\\ZEMB\\", "\\\\?\\C:\\t\\ZEMB\\", "C:/t/ZEMB"},
      {"C:\\", "\\\\?\\C:\\", "C:"},
      {"\\\\server\\share\\out", "\\\\?\\UNC\\server\\share\\out", "//server/share/out"},
      {"\\\\?\\C:\\long", "\\\\?\\C:\\long", "C:/long"},
      {"\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share", "//server/share"},
      {"\\\\.\\NUL", "\\\\.\\NUL", "//./NUL"},
      {"NUL", "NUL", "NUL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(long_form(c.full), c.long_path) << c.full;
    EXPECT_EQ(study_form(c.full), c.study) << c.full;
  }
}

TEST(WindowsNames, EnvironmentReplacedWhateverTheCaseAndSorted) {
  const std::vector<std::string> ours = {"=C:=C:\\work",           "Path=C:\\bin",
                                         "setctl_drive_c=C:\\old", "TEMP=C:\\t",
                                         "ComSpec=C:\\cmd.exe",    "A=1=2"};
  EXPECT_EQ(merged_environment(
                ours, {{"SETCTL_DRIVE_C", "C:/s/drive"}, {"SETCTL_JOURNAL", "C:/s/journal.jsonl"}}),
            (std::vector<std::string>{"=C:=C:\\work", "A=1=2", "ComSpec=C:\\cmd.exe",
                                      "Path=C:\\bin", "SETCTL_DRIVE_C=C:/s/drive",
                                      "SETCTL_JOURNAL=C:/s/journal.jsonl", "TEMP=C:\\t"}));
}

TEST(WindowsNames, ProgramsFileTimesAndExitCodes) {
  for (const char* name : {"MOVRA.EXE", "plexamund.exe", "run.Bat", "x.cmd", "old.COM"}) {
    EXPECT_TRUE(is_program_name(name)) << name;
  }
  for (const char* name : {"FSM1.TXT", "exe", "a.exe.txt", ".ex"}) {
    EXPECT_FALSE(is_program_name(name)) << name;
  }
  EXPECT_EQ(filetime_ns(116444736000000000ULL), 0);
  EXPECT_EQ(filetime_ns(116444736000000000ULL + 17), 1700);
  EXPECT_EQ(filetime_ns(116444736000000000ULL - 10000000), -1000000000);
  EXPECT_EQ(exit_status(0), 0);
  EXPECT_EQ(exit_status(143), 143);
  EXPECT_EQ(exit_status(0xFFFFFFFFu), -1);
  EXPECT_EQ(exit_status(0x00010002u), 2);
  EXPECT_EQ(exit_status(0xC0000005u), 5);
}

}  // namespace
}  // namespace setctl::sweep::windows
