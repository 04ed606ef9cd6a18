/*
 * Checks how run_interpreter picks a command interpreter: first the comspec value, then the named
 * program in the search's own directories, then each PATH directory. The exists and start
 * callbacks are injected, so no real file system or process is touched. start records each attempt
 * as "path as name" and replays failures from a World, which lets a case check both the order of
 * attempts and whether the lookup goes on after a failure. The parametrised cases use the POSIX
 * search, and two plain tests cover extension probing and path_directories.
 */
#include "process/interpreter_lookup.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace setctl {
namespace {

// Looks for setctl-cmd in /opt/setctl/bin before PATH, splits PATH at either ';' or ':', joins
// names with '/', and tries no extensions. The Windows search in a later test differs on each of
// these points.
const InterpreterSearch kPosixSearch{"setctl-cmd", {"/opt/setctl/bin"}, ";:", '/', {}, false};

struct World {
  std::set<std::string> files;
  // How starting a file ends; absent means it starts and exits with 0.
  std::map<std::string, Cause> start_failures;
};

struct LookupCase {
  const char* name;
  std::optional<std::string> comspec;
  std::optional<std::string> path;
  World world;
  std::vector<std::string> expected_starts;  // "path as name", in order
  bool expected_run;
};

class InterpreterLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(InterpreterLookup, StartsTheRightCandidates) {
  const LookupCase& c = GetParam();
  std::vector<std::string> starts;
  // status has a value only when some candidate was started and ran.
  const auto status = run_interpreter(
      {c.comspec, c.path}, kPosixSearch,
      [&](const std::string& path) { return c.world.files.count(path) > 0; },
      [&](const std::string& path, const std::string& name) {
        starts.push_back(path + " as " + name);
        const auto failure = c.world.start_failures.find(path);
        if (failure != c.world.start_failures.end())
          return ProgramResult{false, failure->second, 0};
        return ProgramResult{true, Cause::kNone, 0};
      });
  EXPECT_EQ(starts, c.expected_starts);
  EXPECT_EQ(status.has_value(), c.expected_run);
}

// Every candidate exists here. /data/not-a-program fails as kNotProgram and /data/locked as
// kAccessDenied, so the comspec cases can tell which kind of failure lets the lookup go on.
const World kEverywhere{
    {"/usr/local/bin/mysh", "/opt/setctl/bin/setctl-cmd", "/bin/setctl-cmd", "/usr/bin/setctl-cmd",
     "/data/not-a-program", "/data/locked"},
    {{"/data/not-a-program", Cause::kNotProgram}, {"/data/locked", Cause::kAccessDenied}}};
// /opt/setctl/bin/setctl-cmd is absent here, so the lookup has to go on to PATH.
const World kNothingBeside{{"/bin/setctl-cmd", "/usr/bin/setctl-cmd", "/usr/local/bin/mysh"}, {}};

// A comspec that is empty, unset or missing is skipped without a start. One that is denied access
// is tried and then passed over, while one that is no program ends the lookup with nothing run.
// Along PATH, the first candidate that exists is started, and a failure there ends the search
// without trying /bin. The last argument names each instantiation after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterpreterLookup,
    ::testing::Values(
        LookupCase{"ComspecUsedAsItIs",
                   "/usr/local/bin/mysh",
                   "/bin",
                   kEverywhere,
                   {"/usr/local/bin/mysh as /usr/local/bin/mysh"},
                   true},
        LookupCase{"EmptyComspecFallsBack",
                   "",
                   "/bin",
                   kEverywhere,
                   {"/opt/setctl/bin/setctl-cmd as /opt/setctl/bin/setctl-cmd"},
                   true},
        LookupCase{"UnsetComspecFallsBack",
                   std::nullopt,
                   "/bin",
                   kEverywhere,
                   {"/opt/setctl/bin/setctl-cmd as /opt/setctl/bin/setctl-cmd"},
                   true},
        LookupCase{"MissingComspecFallsBack",
                   "/nowhere/sh",
                   "/bin",
                   kEverywhere,
                   {"/opt/setctl/bin/setctl-cmd as /opt/setctl/bin/setctl-cmd"},
                   true},
        LookupCase{"ComspecWeMayNotRunFallsBack",
                   "/data/locked",
                   "/bin",
                   kEverywhere,
                   {"/data/locked as /data/locked",
                    "/opt/setctl/bin/setctl-cmd as /opt/setctl/bin/setctl-cmd"},
                   true},
        LookupCase{"ComspecThatIsNoProgramEndsTheLookup",
                   "/data/not-a-program",
                   "/bin",
                   kEverywhere,
                   {"/data/not-a-program as /data/not-a-program"},
                   false},
        LookupCase{"AlongPathWhenNotBesideTheProgram",
                   std::nullopt,
                   "/usr/bin:/bin",
                   kNothingBeside,
                   {"/usr/bin/setctl-cmd as /usr/bin/setctl-cmd"},
                   true},
        LookupCase{"EmptyAndQuotedPathEntries",
                   std::nullopt,
                   ";;\"/b\"in\";:/usr/bin",
                   kNothingBeside,
                   {"/bin/setctl-cmd as /bin/setctl-cmd"},
                   true},
        LookupCase{"TrailingSlashNotDoubled",
                   std::nullopt,
                   "/bin/",
                   kNothingBeside,
                   {"/bin/setctl-cmd as /bin/setctl-cmd"},
                   true},
        LookupCase{"PathUnset", std::nullopt, std::nullopt, kNothingBeside, {}, false},
        LookupCase{"NothingFound", std::nullopt, "/sbin:/etc", kNothingBeside, {}, false},
        LookupCase{"CandidateThatCannotStartEndsTheSearch",
                   std::nullopt,
                   "/usr/bin:/bin",
                   World{{"/usr/bin/setctl-cmd", "/bin/setctl-cmd"},
                         {{"/usr/bin/setctl-cmd", Cause::kAccessDenied}}},
                   {"/usr/bin/setctl-cmd as /usr/bin/setctl-cmd"},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InterpreterLookupRules, ComspecWithoutADotTriesTheExtensionsInOrder) {
  // Tries .com, .exe, .bat and .cmd in that order when the comspec has no dot, searches "." and
  // then PATH split at ';', and joins with '\\'.
  const InterpreterSearch windows{"cmd.exe", {"."}, ";", '\\', {".com", ".exe", ".bat", ".cmd"},
                                  true};
  // C:\TOOLS.D\SHELL exists bare, yet the second call starts C:\WINDOWS\cmd.exe. Only the
  // extension forms of a dotless comspec are tried, and none of them exists there.
  const std::set<std::string> files{"C:\\TOOLS\\SHELL.exe", "C:\\TOOLS\\SHELL.cmd",
                                    "C:\\TOOLS.D\\SHELL", "C:\\WINDOWS\\cmd.exe"};
  std::vector<std::string> starts;
  auto exists = [&](const std::string& path) { return files.count(path) > 0; };
  auto start = [&](const std::string& path, const std::string& name) {
    starts.push_back(path + " as " + name);
    return ProgramResult{true, Cause::kNone, 0};
  };
  // The first extension that exists wins; the command line keeps the value as given.
  run_interpreter({"C:\\TOOLS\\SHELL", std::nullopt}, windows, exists, start);
  // A dot in a directory name does not count: SHELL itself has none.
  run_interpreter({"C:\\TOOLS.D\\SHELL", "C:\\WINDOWS"}, windows, exists, start);
  // With a dot the value is used as it is.
  run_interpreter({"C:\\TOOLS\\SHELL.cmd", std::nullopt}, windows, exists, start);
  // On the PATH hit the name passed is the bare "cmd.exe", while in the comspec hits it is the
  // comspec text as given.
  EXPECT_EQ(starts, (std::vector<std::string>{"C:\\TOOLS\\SHELL.exe as C:\\TOOLS\\SHELL",
                                              "C:\\WINDOWS\\cmd.exe as cmd.exe",
                                              "C:\\TOOLS\\SHELL.cmd as C:\\TOOLS\\SHELL.cmd"}));
}

TEST(InterpreterLookupRules, PathDirectoriesSplitAtEverySeparator) {
  // Empty entries and the quoted empty "" are dropped, quotes are removed, and the blank inside "d
  // e" is kept.
  EXPECT_EQ(path_directories("a;b:c;;\"d e\";\"\":", ";:"),
            (std::vector<std::string>{"a", "b", "c", "d e"}));
  EXPECT_EQ(path_directories("C:\\A;C:\\B", ";"), (std::vector<std::string>{"C:\\A", "C:\\B"}));
}

}  // namespace
}  // namespace setctl
