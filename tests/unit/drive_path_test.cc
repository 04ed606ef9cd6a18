/*
 * Checks the three drive-path mappings against tables of cases. map_windows_drive_path takes a
 * name on drive C: and puts it under a root, written with backslashes. map_command_paths does the
 * same for each word of a command line that starts with C:\, and quotes a result that holds a
 * blank or a tab. map_drive_path is the POSIX mapping, and its results use forward slashes.
 */
#include "platform/drive_path.h"

#include <gtest/gtest.h>

#include <string>

namespace setctl {
namespace {

// `what` names the case, and it is streamed into a failed expectation so the failing row can be
// found.
struct MapCase {
  const char* what;
  const char* text;
  const char* root;
  const char* expected;
};

TEST(WindowsDrivePath, NamesOnDriveCLandInTheRootFolder) {
  const MapCase cases[] = {
      {"a name on C:", "C:\\ZEMB\\X", "D:\\runs\\case 1", "D:\\runs\\case 1\\ZEMB\\X"},
      {"lower case", "c:\\ZEMB\\X", "D:\\runs", "D:\\runs\\ZEMB\\X"},
      {"trailing backslash", "C:\\ZEMB\\X", "D:\\runs\\", "D:\\runs\\ZEMB\\X"},
      {"trailing slashes", "C:\\ZEMB\\X", "D:\\runs//", "D:\\runs\\ZEMB\\X"},
      {"a drive's root as the root", "C:\\ZEMB\\", "Z:\\", "Z:\\ZEMB\\"},
      {"C:\\ itself", "C:\\", "D:\\runs", "D:\\runs\\"},
      {"slashes in the root", "C:\\ZEMB\\X", "Z:/tmp/d", "Z:\\tmp\\d\\ZEMB\\X"},
      {"another drive", "D:\\ZEMB\\X", "D:\\runs", "D:\\ZEMB\\X"},
      {"C: without a backslash", "C:ZEMB\\X", "D:\\runs", "C:ZEMB\\X"},
      {"a relative name", "ZEMB\\X", "D:\\runs", "ZEMB\\X"},
      {"C:/ is not C:\\", "C:/ZEMB/X", "D:\\runs", "C:/ZEMB/X"},
      {"empty root", "C:\\ZEMB\\X", "", "C:\\ZEMB\\X"},
  };
  // Each row is checked on its own with EXPECT_EQ, so one wrong row does not hide the others.
  for (const MapCase& c : cases) {
    EXPECT_EQ(map_windows_drive_path(c.text, c.root), c.expected) << c.what;
  }
}

TEST(WindowsDrivePath, CommandWordsOnDriveCAreMappedAndQuotedWhenTheyHoldABlank) {
  // A word counts only where it starts at the beginning or after blanks or tabs, so "xC:\" and
  // ">C:\" are left alone. Tabs and runs of blanks survive as they are, and an already quoted word
  // keeps exactly one pair of quotes.
  const MapCase cases[] = {
      {"both operands of a copy", "copy C:\\ZEMB\\FSM1.TXT  C:\\ZEMB\\FSM.TXT", "D:\\r",
       "copy D:\\r\\ZEMB\\FSM1.TXT  D:\\r\\ZEMB\\FSM.TXT"},
      {"a word at the start", "C:\\ZEMB\\tool.exe -x", "D:\\r", "D:\\r\\ZEMB\\tool.exe -x"},
      {"lower case", "type c:\\zemb\\d1.txt", "D:\\r", "type D:\\r\\zemb\\d1.txt"},
      {"a root holding a blank", "copy C:\\ZEMB\\a C:\\ZEMB\\b", "D:\\my runs\\1",
       "copy \"D:\\my runs\\1\\ZEMB\\a\" \"D:\\my runs\\1\\ZEMB\\b\""},
      {"a root holding a tab", "type C:\\a", "D:\\x\ty", "type \"D:\\x\ty\\a\""},
      {"an already quoted word keeps its one pair of quotes", "type \"C:\\ZEMB\\a b.txt\"",
       "D:\\my runs", "type \"D:\\my runs\\ZEMB\\a b.txt\""},
      {"a trailing slash on the root", "type C:\\ZEMB\\a", "D:\\r/", "type D:\\r\\ZEMB\\a"},
      {"slashes in the root, which cmd.exe would read as switches", "copy C:\\ZEMB\\a C:\\ZEMB\\b",
       "C:\\Temp\\s-1/drive", "copy C:\\Temp\\s-1\\drive\\ZEMB\\a C:\\Temp\\s-1\\drive\\ZEMB\\b"},
      {"another drive", "copy D:\\ZEMB\\a C:\\ZEMB\\a", "E:\\r", "copy D:\\ZEMB\\a E:\\r\\ZEMB\\a"},
      {"C:\\ inside a word", "echo xC:\\ZEMB\\a >C:\\ZEMB\\b", "D:\\r",
       "echo xC:\\ZEMB\\a >C:\\ZEMB\\b"},
      {"tabs and runs of blanks kept", "\tcopy \t C:\\a   C:\\b  ", "D:\\r",
       "\tcopy \t D:\\r\\a   D:\\r\\b  "},
      {"nothing on drive C:", "dir", "D:\\r", "dir"},
      {"empty command", "", "D:\\r", ""},
      {"empty root", "copy C:\\ZEMB\\a C:\\ZEMB\\b", "", "copy C:\\ZEMB\\a C:\\ZEMB\\b"},
  };
  for (const MapCase& c : cases) {
    EXPECT_EQ(map_command_paths(c.text, c.root), c.expected) << c.what;
  }
}

// The POSIX port's mapping, which the Windows one must not have disturbed.
TEST(PosixDrivePath, NamesOnDriveCLandUnderTheRootWithSlashes) {
  // With root "/d/" the root's trailing slash is not doubled, and the name's backslashes become
  // slashes.
  EXPECT_EQ(map_drive_path("C:\\ZEMB\\X", "/d/"), "/d/ZEMB/X");
  EXPECT_EQ(map_drive_path("c:\\ZEMB\\X", ""), "/ZEMB/X");
  // A relative name keeps its backslashes unless the third argument is true, as the next line
  // shows.
  EXPECT_EQ(map_drive_path("ZEMB\\X", "/d"), "ZEMB\\X");
  EXPECT_EQ(map_drive_path("ZEMB\\X", "/d", true), "ZEMB/X");
}

}  // namespace
}  // namespace setctl
