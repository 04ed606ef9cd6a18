/*
 * Tests that run_command starts a command interpreter through FakeOs, handing it "/c" and the
 * command text as exactly two arguments. The interpreter is taken from COMSPEC when set; with
 * COMSPEC unset, the program added at /opt/setctl/bin/setctl-cmd is the one run. COMSPEC is looked
 * up again for each command, and the result depends only on whether the interpreter ran.
 */
#include "process/command_runner.h"

#include <gtest/gtest.h>

#include "fake_os.h"

namespace setctl {
namespace {

using testing::FakeOs;
using testing::ProgramCall;

TEST(RunCommand, HandsTheCommandOverAsOneArgumentWithoutTrailingBlanks) {
  FakeOs os;
  os.set_environment("COMSPEC", "/usr/local/bin/mysh");
  os.add_program("/usr/local/bin/mysh");
  // Only trailing spaces are trimmed; the tab stops the trim, so "  \t  " ends as "  \t", and the
  // double blanks inside stay.
  EXPECT_TRUE(run_command(os, "copy C:\\ZEMB\\FSM1.TXT  C:\\ZEMB\\FSM.TXT  \t  "));
  EXPECT_EQ(os.calls(),
            (std::vector<ProgramCall>{{"/usr/local/bin/mysh",
                                       {"/c", "copy C:\\ZEMB\\FSM1.TXT  C:\\ZEMB\\FSM.TXT  \t"}}}));
}

TEST(RunCommand, TrueWhateverTheInterpreterEndsWithButTheNotRunCode) {
  struct Case {
    std::uint32_t exit_code;
    bool expected;
  };
  // Every exit code except 0xFFFFFFFF counts as success, including 1, 65535 and 0xFFFFFFFE.
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{65535, true}, Case{0xFFFFFFFEu, true},
                        Case{0xFFFFFFFFu, false}}) {
    FakeOs os;
    os.add_program("/opt/setctl/bin/setctl-cmd", c.exit_code);
    EXPECT_EQ(run_command(os, "dir"), c.expected) << c.exit_code;
  }
}

// PATH alone leads to no interpreter, so no program is called and the result is false.
TEST(RunCommand, FalseWhenNoInterpreterCanBeHad) {
  FakeOs os;
  os.set_environment("PATH", "/bin:/usr/bin");
  EXPECT_FALSE(run_command(os, "dir"));
  EXPECT_TRUE(os.calls().empty());
}

TEST(RunCommand, ReadsTheEnvironmentAnewForEveryCommand) {
  FakeOs os;
  os.add_program("/first/sh");
  os.add_program("/second/sh");
  os.set_environment("COMSPEC", "/first/sh");
  run_command(os, "a");
  os.set_environment("COMSPEC", "/second/sh");
  run_command(os, "b");
  ASSERT_EQ(os.calls().size(), 2u);
  EXPECT_EQ(os.calls()[0].program, "/first/sh");
  EXPECT_EQ(os.calls()[1].program, "/second/sh");
}

}  // namespace
}  // namespace setctl
