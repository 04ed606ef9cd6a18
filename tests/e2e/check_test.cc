// setctl-check against real drives: what it finds, that it finds the same
// control-file errors as setctl, and that it changes nothing. Also setctl's
// own --help and --version, which must not start a run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "control_file_cases.h"
#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// What a file or directory under the drive is, down to its time stamps.
struct FileState {
  bool directory = false;
  std::string content;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  unsigned mode = 0;
  friend bool operator==(const FileState&, const FileState&) = default;
};

// Seconds scaled to nanoseconds in 64 bits before the nanoseconds are added, e.g. 2 s and 5 ns
// give 2000000005.
std::int64_t nanoseconds(const struct timespec& time) {
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything under the drive but the harness's own working directory; under
// wine, where the prefix's drive holds the whole prefix, everything under ZEMB.
std::map<std::string, FileState> snapshot(const Drive& drive) {
  // Keyed by the full path, so two snapshots compare equal only when the same paths exist with
  // equal states; the map's ordering makes the comparison independent of the order the walk visits
  // entries in.
  std::map<std::string, FileState> files;
  // Only a Windows build with no SETCTL_DRIVE_C setting walks ZEMB alone, since there the drive
  // holds the whole prefix; every other case walks the drive's root.
  const bool prefix_drive = windows_build() && drive.drive_setting().empty();
  const fs::path top = prefix_drive ? fs::path(drive.path("")) : fs::path(drive.root());
  // The harness's working directory sits under the root, whichever top is walked, and its contents
  // change with every run.
  const fs::path run_directory = fs::path(drive.root()) / ".run";
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it) {
    // Skipping here leaves the directory itself unrecorded, and disable_recursion_pending keeps
    // the iterator from descending into it on the next increment.
    if (it->path() == run_directory) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    // lstat rather than stat, so a symbolic link is recorded as the link itself and a dangling one
    // does not end the walk; an entry that vanishes between listing and lstat is skipped.
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    FileState state;
    state.directory = S_ISDIR(info.st_mode);
    // Only regular files get their bytes read; directories and links keep an empty content, so
    // only their times and mode tell a change.
    if (S_ISREG(info.st_mode)) state.content = content_of(it->path());
    // Both times are kept because a change of permissions alone moves the change time but not the
    // modification time.
    state.modified_ns = nanoseconds(info.st_mtim);
    state.changed_ns = nanoseconds(info.st_ctim);
    // The raw st_mode holds the file type bits as well as the permission bits, so a file replaced
    // by a link or directory differs here too.
    state.mode = info.st_mode;
    files[it->path().string()] = state;
  }
  return files;
}

// The check's raw result together with its standard output parsed as JSON.
struct CheckOutcome {
  RunResult run;
  Json json;
};

// The check with --json, the drive's state compared before and after: it
// must neither write, create nor start anything.
CheckOutcome check_json(const Drive& drive, RunOptions options = {}) {
  // Any arguments the caller set are replaced: the check always runs with --json alone.
  options.arguments = {"--json"};
  // The snapshot must be taken before the run, and compared after it, for the check to be shown
  // changing nothing.
  const auto before = snapshot(drive);
  CheckOutcome outcome{run_check(drive, options), {}};
  EXPECT_EQ(snapshot(drive), before) << "the check changed the drive";
  EXPECT_EQ(drive.calls(), "") << "the check started a program";
  EXPECT_EQ(drive.commands(), "") << "the check started an interpreter";
  EXPECT_EQ(outcome.run.err, "");
  // nlohmann's parse throws on output that is not valid JSON, which ends the test with that
  // exception.
  outcome.json = Json::parse(outcome.run.out);
  EXPECT_EQ(outcome.run.out.back(), '\n');
  // The first newline being the last byte means the whole report is on one line.
  EXPECT_EQ(outcome.run.out.find('\n'), outcome.run.out.size() - 1) << "one line";
  return outcome;
}

// The codes in the order the report lists them, so tables can expect an exact sequence; at()
// throws if "findings" or a "code" is absent.
std::vector<std::string> codes(const Json& report) {
  std::vector<std::string> found;
  for (const Json& finding : report.at("findings")) {
    found.push_back(finding.at("code").get<std::string>());
  }
  return found;
}

std::string directory_of_program() {
  const std::string program = program_under_test();
  // Everything before the last '/', e.g. "/x/bin/setctl" gives "/x/bin"; with no '/' npos keeps
  // the whole string.
  return program.substr(0, program.find_last_of('/'));
}

// One row of the layout table: the control file's text, files to delete, environment changes
// (nullopt meaning unset), the finding codes expected in order, and the exit status.
struct Layout {
  const char* name;
  std::string control;  // empty: no control file
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::vector<std::string> codes;
  int status;
};

TEST(Check, DriveLayoutsGiveTheirFindingsAndStatus) {
  // The rows with status 0 show that findings such as sets-beyond-ten, operator-pauses and no-sets
  // leave the run ready; only the missing file, missing program and control error give 1.
  const std::vector<Layout> layouts = {
      {"ready three-set silent run", "3 0\r\n", {}, {}, {}, 0},
      {"missing D2.TXT", "3 0\r\n", {"D2.TXT"}, {}, {"set-file-missing"}, 1},
      {"fourteen sets, no FSM11.TXT: nothing beyond ten is staged",
       "14 0\r\n",
       {},
       {},
       {"sets-beyond-ten"},
       0},
      {"no solver", "3 0\r\n", {kSolver}, {}, {"program-missing"}, 1},
      {"operator mode", "2 1\r\n", {}, {}, {"operator-pauses"}, 0},
      {"no sets", "0 0\r\n", {}, {}, {"no-sets"}, 0},
      {"control file missing", "", {}, {}, {"control-error"}, 1},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    Drive drive;
    // A default drive has no control file, so an empty text leaves it absent.
    if (!layout.control.empty()) drive.write("CONTROL.TXT", layout.control);
    for (const std::string& name : layout.removed) drive.remove(name);
    RunOptions options;
    options.environment = layout.environment;
    const CheckOutcome outcome = check_json(drive, options);
    EXPECT_EQ(codes(outcome.json), layout.codes) << outcome.run.out;
    EXPECT_EQ(outcome.run.status, layout.status);
    // "ready" must agree with the exit status in every row.
    EXPECT_EQ(outcome.json.at("ready").get<bool>(), layout.status == 0);
    EXPECT_FALSE(outcome.json.at("interpreter").is_null());
    // The check must not create the control file that a run would.
    if (layout.control.empty()) {
      EXPECT_EQ(drive.read("CONTROL.TXT"), std::nullopt) << "never created";
    }
  }
}

TEST(Check, ReadyRunInPlainText) {
  Drive drive;
  drive.write("CONTROL.TXT", "3 0\r\n");
  const RunResult run = run_check(drive);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  if (windows_build()) {
    // Under wine only the start and end are fixed, since the installation line and interpreter
    // depend on the prefix; the 11 final bytes are exactly "ready: yes\n".
    EXPECT_EQ(run.out.rfind("settings: 3 sets, silent mode\ninterpreter: ", 0), 0u) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 11), "ready: yes\n");
  } else {
    EXPECT_EQ(run.out, "installation: C:\\ZEMB\\ is " + drive.root() +
                           "/ZEMB/\n"
                           "settings: 3 sets, silent mode\n"
                           "interpreter: " +
                           directory_of_program() +
                           "/setctl-cmd\n"
                           "ready: yes\n");
  }
}

TEST(Check, MissingSetFileInPlainText) {
  Drive drive;
  drive.write("CONTROL.TXT", "3 0\r\n");
  drive.remove("D2.TXT");
  const RunResult run = run_check(drive);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\nerror: set-file-missing: C:\\ZEMB\\D2.TXT is missing: its copy for "
                         "set 2 would fail unreported, and the solver would work on whatever "
                         "C:\\ZEMB\\disc-line.dat held before\nready: no (1 error)\n"),
            std::string::npos)
      << run.out;
}

TEST(Check, FlagLeftOverIsAnErrorNamingTheNumberTheRunWouldGive) {
  Drive drive;
  drive.write("CONTROL.TXT", "2 0\r\n");
  drive.write("FLAG1.TXT", " OK\r\n");
  const CheckOutcome outcome = check_json(drive);
  EXPECT_EQ(outcome.run.status, 1);
  ASSERT_EQ(codes(outcome.json), std::vector<std::string>{"flag-present"});
  const std::string message = outcome.json.at("findings")[0].at("message").get<std::string>();
  EXPECT_NE(message.find("run-time error F6415: OPEN(C:\\ZEMB\\FLAG1.TXT)"), std::string::npos)
      << message;
  // And the run does say so, after all the work.
  const RunResult run = run_program(drive);
  EXPECT_EQ(run.err, error_report("F6415: OPEN(C:\\ZEMB\\FLAG1.TXT", "the file already exists"));
  // The run still starts all four programs of a two-set run before it fails on the flag, which is
  // why the check names it beforehand.
  EXPECT_EQ(drive.calls(), "MOVRA.EXE\nMOVRA.EXE -s\nplexamund.exe\nKESTU.exe\n");
}

TEST(Check, DanglingLinkForAFlagIsSeenAsTheRunMeetsIt) {
  if (windows_build()) GTEST_SKIP() << "POSIX links";
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  // A link to a path that does not exist: FLAG1.TXT is not there as a file, yet the run's open
  // still fails as it would on an existing one.
  fs::create_symlink(drive.root() + "/nowhere", drive.path("FLAG1.TXT"));
  const CheckOutcome outcome = check_json(drive);
  EXPECT_EQ(codes(outcome.json), std::vector<std::string>{"flag-present"});
  EXPECT_EQ(outcome.run.status, 1);
  const RunResult run = run_program(drive);
  EXPECT_EQ(run.err, error_report("F6415: OPEN(C:\\ZEMB\\FLAG1.TXT", "the file already exists"));
}

TEST(Check, InterpreterAsTheRunWouldFindIt) {
  if (windows_build()) GTEST_SKIP() << "the POSIX port's interpreter lookup";
  Drive drive;
  drive.write("CONTROL.TXT", "3 0\r\n");
  {
    SCOPED_TRACE("COMSPEC names a missing file: the one beside the program");
    RunOptions options;
    // A COMSPEC naming a missing file is not an error: the lookup falls back to setctl-cmd beside
    // the program, with no finding.
    options.environment = {{"COMSPEC", drive.root() + "/no/such/shell"}};
    const CheckOutcome outcome = check_json(drive, options);
    EXPECT_EQ(outcome.json.at("interpreter"), directory_of_program() + "/setctl-cmd");
    EXPECT_EQ(codes(outcome.json), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("COMSPEC names the stand-in: it, not started");
    RunOptions options;
    // The named interpreter must be reported, and check_json's empty commands log shows it was not
    // started.
    options.environment = {{"COMSPEC", drive.install_interpreter_stand_in()}};
    const CheckOutcome outcome = check_json(drive, options);
    EXPECT_EQ(outcome.json.at("interpreter"), drive.path("stand-in-interpreter"));
    EXPECT_EQ(outcome.run.status, 0);
  }
  {
    SCOPED_TRACE("nowhere: a check of its own away from setctl-cmd, PATH without one");
    fs::create_directory(drive.root() + "/bin");
    // A copy of the check away from its own directory, with PATH listing only that directory and a
    // nonexistent one, so no setctl-cmd can be found anywhere.
    fs::copy_file(check_program(), drive.root() + "/bin/setctl-check");
    RunOptions options;
    options.program = drive.root() + "/bin/setctl-check";
    options.environment = {{"PATH", drive.root() + "/bin:/nonexistent"}};
    const CheckOutcome outcome = check_json(drive, options);
    EXPECT_TRUE(outcome.json.at("interpreter").is_null());
    EXPECT_EQ(codes(outcome.json), std::vector<std::string>{"interpreter-missing"});
    EXPECT_EQ(outcome.run.status, 1);
  }
}

TEST(Check, ProgramThatCannotStart) {
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  std::vector<std::string> expected = {"program-missing"};
  // Text that is not a program, with no "#!" line, so exec refuses it.
  drive.write(kDifferences, "not a program\n");
  if (!windows_build()) {
    // Setting owner_all replaces the mode, making the text executable so the refusal comes from
    // its content, not its permissions.
    fs::permissions(drive.path(kDifferences), fs::perms::owner_all);
    // Not executable: execv(2) refuses it.
    fs::permissions(drive.path(kAdding),
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    // A Windows build has no execute bits, so only the first program is expected there.
    expected.push_back("program-missing");
  }
  const CheckOutcome outcome = check_json(drive);
  EXPECT_EQ(codes(outcome.json), expected) << outcome.run.out;
  // Status 0: these findings do not make the check report the installation unready.
  EXPECT_EQ(outcome.run.status, 0);
  // The run agrees: they fail to start.
  const RunResult run = run_program(drive);
  EXPECT_NE(run.out.find("ABNORMAL END OF DEFFERENCES"), std::string::npos);
  if (!windows_build()) {
    EXPECT_NE(run.out.find("ABNORMAL END OF ADDING SETS"), std::string::npos);
  }
}

// A script whose "#!" line names an interpreter that is missing is there:
// the finding names the interpreter as what is missing, not the script.
TEST(Check, ScriptWhoseInterpreterIsMissingIsToldFromAMissingProgram) {
  if (windows_build()) GTEST_SKIP() << "scripts started through their #! line";
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  // The "#!" line names an interpreter that does not exist, while the script itself is present and
  // executable.
  drive.write(kAdding, "#!/no/such/sh\necho adding\n");
  fs::permissions(drive.path(kAdding),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // The other program removed outright, so the two findings can be told apart by their messages.
  drive.remove(kDifferences);
  const CheckOutcome outcome = check_json(drive);
  ASSERT_EQ(codes(outcome.json), (std::vector<std::string>{"program-missing", "program-missing"}))
      << outcome.run.out;
  const Json& findings = outcome.json.at("findings");
  EXPECT_EQ(findings[0].at("message").get<std::string>().rfind(
                "C:\\ZEMB\\plexamund.exe cannot be started: the interpreter its #! line "
                "names, /no/such/sh, is missing: ",
                0),
            0u)
      << findings[0];
  EXPECT_EQ(
      findings[1].at("message").get<std::string>().rfind("C:\\ZEMB\\KESTU.exe is missing: ", 0), 0u)
      << findings[1];
}

// Bytes of an ELF header for `word_size` (1: 32-bit, 2: 64-bit) and
// `machine`, padded to a plausible size: a program for another machine.
std::string elf_header(unsigned char word_size, std::uint16_t machine) {
  // The header sits at the start of 4096 zero bytes, so the file has a program's size while
  // everything past the header fields stays zero.
  std::string bytes(4096, '\0');
  bytes.replace(0, 4,
                "\x7f"
                "ELF");
  // Byte 4 is the ELF class: 1 for 32-bit, 2 for 64-bit.
  bytes[4] = static_cast<char>(word_size);
  bytes[5] = 1;  // little-endian
  // Byte 6 is the ELF version, 1.
  bytes[6] = 1;
  bytes[16] = 2;  // an executable
  bytes[18] = static_cast<char>(machine & 0xff);
  // The machine number stored low byte first to match byte 5, e.g. 183 gives byte 18 = 0xB7 and
  // byte 19 = 0.
  bytes[19] = static_cast<char>(machine >> 8);
  return bytes;
}

// The stand-in, linked for a loader this system does not have.
std::string stand_in_with_a_missing_loader(const Drive& drive) {
  // The solver file installed in the drive is taken as the program to alter.
  std::string program = content_of(drive.path(kSolver));
  for (const std::string loader : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"}) {
    const std::size_t at = program.find(loader);
    if (at == std::string::npos) continue;
    std::string missing = loader;
    // "ld-" becomes "xx-", the same length, so every offset in the program stays valid; e.g.
    // "/lib64/ld-linux-x86-64.so.2" becomes "/lib64/xx-linux-x86-64.so.2".
    missing.replace(missing.find("ld-"), 3, "xx-");
    program.replace(at, loader.size(), missing);
    return program;
  }
  // Empty when neither loader path appears in the program; the caller skips the case then.
  return {};
}

// Whatever the machine, the check calls the solver unstartable exactly when
// the run then fails to start it: a program for another machine, a 32-bit
// program (which some kernels run and some do not), one whose loader is
// missing, a script whose interpreter is missing.
TEST(Check, SolverStartableAsTheRunFindsIt) {
  if (windows_build()) GTEST_SKIP() << "ELF programs";
  // The 93-byte i386 program that only exits with 0.
  const std::string exit_zero_i386 = std::string(
      "\x7f"
      "ELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\x54\x80\4\x08\x34\0\0\0"
      "\0\0\0\0\0\0\0\0\x34\0\x20\0\1\0\0\0\0\0\0\0"
      "\1\0\0\0\0\0\0\0\0\x80\4\x08\0\x80\4\x08\x5d\0\0\0\x5d\0\0\0\5\0\0\0\0\x10\0\0"
      "\xb8\1\0\0\0\x31\xdb\xcd\x80",
      93);
  struct Case {
    const char* name;
    // Builds the bytes to install as the solver, given the drive it goes into.
    std::function<std::string(const Drive&)> solver;  // empty: no such case here
  };
  const Case cases[] = {
      {"a 64-bit ARM program", [](const Drive&) { return elf_header(2, 183); }},
      {"a 64-bit RISC-V program", [](const Drive&) { return elf_header(2, 243); }},
      {"a 32-bit x86 program", [&](const Drive&) { return std::string(exit_zero_i386); }},
      {"a program whose loader is missing", stand_in_with_a_missing_loader},
      {"a script whose interpreter is missing",
       [](const Drive&) { return std::string("#!/no/such/shell\nexit 0\n"); }},
      {"the stand-in itself", [](const Drive& drive) { return content_of(drive.path(kSolver)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    drive.write("CONTROL.TXT", "1 0\r\n");
    const std::string solver = c.solver(drive);
    if (solver.empty()) continue;  // a stand-in this test cannot relink
    drive.remove(kSolver);
    drive.write(kSolver, solver);
    // owner_all replaces the mode so the owner may execute whatever was written.
    fs::permissions(drive.path(kSolver), fs::perms::owner_all);
    const CheckOutcome outcome = check_json(drive);
    // A finding of program-missing is what counts as the check refusing the solver.
    const bool check_refuses = std::find(codes(outcome.json).begin(), codes(outcome.json).end(),
                                         "program-missing") != codes(outcome.json).end();
    EXPECT_EQ(outcome.run.status, check_refuses ? 1 : 0) << outcome.run.out;
    const RunResult run = run_program(drive);
    // The run's own report of a program it failed to start.
    const bool run_fails_to_start = run.out.find("ABNORMAL END") != std::string::npos;
    // No verdict is fixed per case: a 32-bit program may run on one kernel and not another, so
    // only agreement between check and run is required.
    EXPECT_EQ(check_refuses, run_fails_to_start) << outcome.run.out << run.out;
  }
}

// A C:\ZEMB\ its user cannot create files in: the check says the run would
// fail, and the run does.
TEST(Check, InstallationThatTakesNoNewFileAsTheRunFindsIt) {
  if (windows_build()) GTEST_SKIP() << "POSIX permissions";
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  // Anyone may pass through the drive and read ZEMB; only its owner may
  // create files in it.
  fs::permissions(drive.root(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // ZEMB readable and enterable by everyone but writable only by its owner, so an unprivileged
  // user can read the control file but not create FLAG1.TXT.
  fs::permissions(drive.path(""), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  // Tested only after the permissions are set, since they decide whether nobody can reach the
  // drive.
  if (!unprivileged_runs_possible(drive)) GTEST_SKIP() << "nobody cannot reach the drive";
  RunOptions as_nobody;
  as_nobody.unprivileged = true;
  const CheckOutcome outcome = check_json(drive, as_nobody);
  EXPECT_EQ(outcome.run.status, 1);
  EXPECT_EQ(codes(outcome.json), std::vector<std::string>{"installation-unwritable"})
      << outcome.run.out;
  const RunResult run = run_program(drive, as_nobody);
  EXPECT_EQ(run.status, 1);
  // The run reads the control file fine and fails only at the first flag it must create.
  EXPECT_NE(run.err.find("run-time error F6414: OPEN(C:\\ZEMB\\FLAG1.TXT)"), std::string::npos)
      << run.err;
  // Gives the owner full access to ZEMB again once the test is done.
  fs::permissions(drive.path(""), fs::perms::owner_all, fs::perm_options::add);
}

TEST(Check, MissingInstallationSaysWhereItIsMapped) {
  const Drive drive{PrivateDrive{}};
  // The ZEMB directory itself removed, so the control file's open fails with 6416.
  drive.remove_installation();
  const CheckOutcome outcome = check_json(drive);
  EXPECT_EQ(outcome.run.status, 1);
  EXPECT_EQ(outcome.json.at("error"),
            (Json{{"number", 6416}, {"operation", "OPEN"}, {"file", "C:\\ZEMB\\CONTROL.TXT"}}));
  // With no control file read there are no settings to report.
  EXPECT_TRUE(outcome.json.at("settings").is_null());
  // The one finding: nothing about the programs inside the missing directory.
  EXPECT_EQ(codes(outcome.json), std::vector<std::string>{"control-error"});
  const std::string message = outcome.json.at("findings")[0].at("message").get<std::string>();
  EXPECT_NE(message.find("(C:\\ZEMB\\ is " + drive.native_path("ZEMB/") +
                         ", from SETCTL_DRIVE_C=" + drive.drive_setting() + ")"),
            std::string::npos)
      << message;
  // The interpreter lies outside the installation: found all the same (under
  // wine the system's own, named in the system's own form).
  if (windows_build()) {
    EXPECT_FALSE(outcome.json.at("interpreter").is_null()) << outcome.run.out;
  } else {
    const std::string interpreter =
        program_under_test().substr(0, program_under_test().find_last_of('/') + 1) + "setctl-cmd";
    EXPECT_EQ(outcome.json.at("interpreter"), interpreter) << outcome.run.out;
  }
  RunOptions unset;
  // nullopt unsets the variable for this run.
  unset.environment = {{"SETCTL_DRIVE_C", std::nullopt}};
  unset.arguments = {"--json"};
  const RunResult run = run_check(drive, unset);
  // Unset, C:\ is / on POSIX, and on Windows the system's own C:, which
  // needs no word.
  if (windows_build()) {
    if (!fs::exists(std::string(std::getenv("WINEPREFIX")) + "/drive_c/ZEMB")) {
      EXPECT_NE(run.out.find("C:\\\\ZEMB\\\\ does not exist: setctl would stop"), std::string::npos)
          << run.out;
    }
    EXPECT_EQ(run.out.find("SETCTL_DRIVE_C"), std::string::npos) << run.out;
  } else if (!fs::exists("/ZEMB")) {
    EXPECT_NE(run.out.find("SETCTL_DRIVE_C is not set, so C:\\\\ is /"), std::string::npos)
        << run.out;
  }
}

// The run's error for the control file: number, statement and file from its report.
Json run_error(const Drive& drive) {
  const RunResult run = run_program(drive);
  std::smatch match;
  // Matches only a report at the very start of stderr, e.g. "\r\nrun-time error F6416:
  // OPEN(C:\ZEMB\CONTROL.TXT)\r\n" gives number 6416, operation "OPEN" and file
  // "C:\ZEMB\CONTROL.TXT".
  static const std::regex report("^\r\nrun-time error F([0-9]+): ([A-Z]+)\\((.*)\\)\r\n");
  // Without a match the raw stderr is returned as a JSON string, so the caller's comparison fails
  // and shows what the run printed.
  if (!std::regex_search(run.err, match, report)) return Json(run.err);
  return Json{{"number", std::stoi(match[1])}, {"operation", match[2]}, {"file", match[3]}};
}

TEST(Check, ControlFileTableGivesTheSameErrorsAsTheRun) {
  if (windows_build()) GTEST_SKIP() << "a hundred runs: the POSIX suite covers the shared code";
  // Each case holds its content and optional expectations: an error number, or a set count and a
  // mode.
  for (const setctl::ControlFileCase& c : setctl::kControlFileCases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    drive.write("CONTROL.TXT", c.content);
    const CheckOutcome outcome = check_json(drive);
    if (c.error) {
      EXPECT_EQ(outcome.json.at("error").at("number"), *c.error);
      // The control error must come first among the findings.
      EXPECT_EQ(codes(outcome.json).front(), "control-error");
      EXPECT_EQ(outcome.run.status, 1);
      // Only runs that stop at once: a good file would start every set.
      EXPECT_EQ(outcome.json.at("error"), run_error(drive));
    } else {
      EXPECT_TRUE(outcome.json.at("error").is_null());
      // Only the expectations a case sets are compared.
      if (c.set_count) {
        EXPECT_EQ(outcome.json.at("settings").at("set_count"), *c.set_count);
      }
      if (c.interactive) {
        EXPECT_EQ(outcome.json.at("settings").at("interactive"), *c.interactive);
      }
    }
  }
}

constexpr fs::perms kEnter = fs::perms::group_exec | fs::perms::others_exec;
// Write for everyone and read for nobody: the file can be opened but not read.
constexpr fs::perms kWriteOnly =
    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
// Read and enter for everyone, write for the owner only: ZEMB refuses new files from anyone else.
constexpr fs::perms kReadAndEnter =
    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read | kEnter;

TEST(Check, OpenFailuresGiveTheSameErrorsAsTheRun) {
  if (windows_build()) GTEST_SKIP() << "POSIX permissions";
  struct Case {
    const char* name;
    std::function<void(const Drive&)> lay_out;
    bool unprivileged;
    int number;
  };
  const Case cases[] = {
      {"no installation directory", [](const Drive& d) { d.remove_installation(); }, false, 6416},
      {"a directory in its place",
       [](const Drive& d) { fs::create_directory(d.path("CONTROL.TXT")); }, false, 6414},
      {"write-only: opened for writing, then the read fails",
       [](const Drive& d) {
         d.write("CONTROL.TXT", "3 0\r\n");
         fs::permissions(d.path("CONTROL.TXT"), kWriteOnly);
       },
       true, 6500},
      {"no access",
       [](const Drive& d) {
         d.write("CONTROL.TXT", "3 0\r\n");
         fs::permissions(d.path("CONTROL.TXT"), fs::perms::none);
       },
       true, 6414},
      {"missing, in a directory that refuses new files",
       [](const Drive& d) { fs::permissions(d.path(""), kReadAndEnter); }, true, 6414},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    // Unprivileged cases open the drive to everyone first; each layout then narrows what it needs.
    if (c.unprivileged) {
      // Nobody may enter the drive and ZEMB and do in ZEMB what the case allows.
      fs::permissions(drive.root(), fs::perms::owner_all | kEnter);
      fs::permissions(drive.path(""), fs::perms::all);
    }
    c.lay_out(drive);
    // Checked after the layout, since the layout may change what nobody can reach.
    if (c.unprivileged && !unprivileged_runs_possible(drive)) {
      std::cout << "(" << c.name << ": skipped, nobody cannot reach the program)\n";
      continue;
    }
    RunOptions options;
    options.unprivileged = c.unprivileged;
    const CheckOutcome outcome = check_json(drive, options);
    EXPECT_EQ(outcome.json.at("error").at("number"), c.number);
    RunOptions run_options;
    run_options.unprivileged = c.unprivileged;
    const RunResult run = run_program(drive, run_options);
    // "\r\nrun-time error F" is 18 bytes, so 22 bytes cover it and the four-digit number, e.g.
    // "\r\nrun-time error F6414".
    EXPECT_EQ(run.err.substr(0, 22), "\r\nrun-time error F" + std::to_string(c.number)) << run.err;
    std::error_code ignored;
    // The error_code overload does not throw, which matters in the case that removed ZEMB.
    fs::permissions(drive.path(""), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

TEST(Check, MissingControlFileIsReportedNotCreated) {
  Drive drive;
  const CheckOutcome outcome = check_json(drive);
  // A missing control file is a READ error, 6501, not an OPEN error: the run creates it empty and
  // then fails reading it.
  EXPECT_EQ(outcome.json.at("error"),
            (Json{{"number", 6501}, {"operation", "READ"}, {"file", "C:\\ZEMB\\CONTROL.TXT"}}));
  const std::string message = outcome.json.at("findings")[0].at("message").get<std::string>();
  EXPECT_EQ(message.rfind("C:\\ZEMB\\CONTROL.TXT is missing: ", 0), 0u) << message;
  EXPECT_EQ(drive.read("CONTROL.TXT"), std::nullopt);
  // The run creates it and stops with the number the check gave.
  EXPECT_EQ(run_error(drive), outcome.json.at("error"));
  // The run left an empty control file behind, which the check did not.
  EXPECT_EQ(drive.read("CONTROL.TXT"), "");
}

TEST(Check, BadUsageIsStatusTwo) {
  Drive drive;
  drive.write("CONTROL.TXT", "3 0\r\n");
  // The usage, and the word at fault named.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--jsn"}, "usage: setctl-check [--json] (unknown option --jsn)\n"},
      {{"--bogus"}, "usage: setctl-check [--json] (unknown option --bogus)\n"},
      {{"--json", "x"}, "usage: setctl-check [--json] (unexpected argument \"x\")\n"},
      {{"x"}, "usage: setctl-check [--json] (unexpected argument \"x\")\n"},
      {{"--json", "--json"}, "usage: setctl-check [--json] (one option at most)\n"},
  };
  for (const auto& [arguments, message] : cases) {
    RunOptions options;
    options.arguments = arguments;
    const RunResult run = run_check(drive, options);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, message);
  }
  RunOptions help;
  help.arguments = {"--help"};
  // --help alone is not a usage error: status 0, the usage on stdout.
  const RunResult run = run_check(drive, help);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: setctl-check [--json]\n", 0), 0u);
}

// setctl --help and --version: a new user's first try must not start a run.
TEST(ProgramHelp, LoneHelpOrVersionPrintsAndTouchesNothing) {
  std::vector<std::pair<std::string, std::string>> requests = {
      {"--help", "usage: setctl\n"},
      {"-h", "usage: setctl\n"},
      {"--version", std::string("setctl ") + SETCTL_VERSION + "\n"},
  };
  if (windows_build()) requests.push_back({"/?", "usage: setctl\n"});
  for (const auto& [argument, start] : requests) {
    SCOPED_TRACE(argument);
    Drive drive;
    drive.write("CONTROL.TXT", "2 0\r\n");
    const auto before = snapshot(drive);
    RunOptions options;
    options.arguments = {argument};
    const RunResult run = run_program(drive, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind(start, 0), 0u) << run.out;
    // Help text must mention the tools; the version output must be exactly one line.
    if (argument != "--version") {
      // The help leads to the tools around a run.
      for (const char* name : {"setctl-check", "SETCTL_JOURNAL", "setctl-report"}) {
        EXPECT_NE(run.out.find(name), std::string::npos) << name;
      }
      if (!windows_build()) {
        EXPECT_NE(run.out.find("setctl-sweep"), std::string::npos);
      }
    } else {
      EXPECT_EQ(run.out, start);
    }
    // Neither help nor version may touch the drive or start a program.
    EXPECT_EQ(snapshot(drive), before);
    EXPECT_EQ(drive.calls(), "");
  }
}

// An option the program does not know is most likely a mistake, and a run
// that follows it would take hours: refused before anything is looked at.
TEST(ProgramHelp, AnOptionItDoesNotKnowIsRefusedAndTouchesNothing) {
  // The option expected in the message is the one at fault, e.g. "--help" followed by "x" is
  // refused as "--help", and "x" before "--version" names "--version".
  const struct {
    std::vector<std::string> arguments;
    const char* option;
  } cases[] = {
      {{"--dry-run"}, "--dry-run"},
      {{"-x"}, "-x"},
      {{"-H"}, "-H"},
      {{"--help", "x"}, "--help"},
      {{"x", "--version"}, "--version"},
      {{"-"}, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Each case with and without a control file, to show the refusal comes before the control file
    // is opened.
    for (const bool control_file : {true, false}) {
      Drive drive;
      if (control_file) drive.write("CONTROL.TXT", "2 0\r\n");
      const auto before = snapshot(drive);
      RunOptions options;
      options.arguments = c.arguments;
      // Under wine the launcher that sets a variable passes the program no
      // words: the journal is looked at on POSIX, where the same code runs.
      const std::string journal = drive.root() + "/.run/journal.jsonl";
      if (!windows_build()) options.environment.push_back({"SETCTL_JOURNAL", journal});
      const RunResult run = run_program(drive, options);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "usage: setctl [--help | --version] (unknown option " +
                             std::string(c.option) + ")\n");
      // The control file not opened (a missing one would have been created),
      // no program started, no flag, no journal.
      EXPECT_EQ(snapshot(drive), before);
      // A missing control file stays missing, proving it was never opened, since a run creates
      // one.
      EXPECT_EQ(drive.read("CONTROL.TXT").has_value(), control_file);
      EXPECT_EQ(drive.calls(), "");
      EXPECT_FALSE(fs::exists(journal));
    }
  }
}

TEST(ProgramHelp, AnyOtherArgumentsStillRunAsBefore) {
  // Plain words that are not options do not stop a run.
  std::vector<std::vector<std::string>> argument_lists = {{"x"}, {"anything", "at", "all"}};
  if (!windows_build()) argument_lists.push_back({"/?"});
  for (const std::vector<std::string>& arguments : argument_lists) {
    SCOPED_TRACE(arguments.front());
    Drive drive;
    drive.write("CONTROL.TXT", "2 0\r\n");
    RunOptions options;
    options.arguments = arguments;
    const RunResult run = run_program(drive, options);
    EXPECT_EQ(run.status, 0);
    // A full two-set run: the stop text, all four programs, and the flag of set 1 written.
    EXPECT_EQ(run.out, kStop);
    EXPECT_EQ(drive.calls(), "MOVRA.EXE\nMOVRA.EXE -s\nplexamund.exe\nKESTU.exe\n");
    EXPECT_EQ(drive.read("FLAG1.TXT"), " OK\r\n");
  }
}

// A control file as an editor may save it: the check names its bytes and
// says how to save it, in its text and its JSON alike, while setctl stops
// with the same report, byte for byte, as it always has.
TEST(Check, AControlFileSavedWrongIsNamedByItsBytesAndTheRunIsUnchanged) {
  // The message for every encoding case starts with this text and adds a reason and advice.
  const std::string stop =
      "setctl would stop before it starts anything, with run-time error F6101: "
      "READ(C:\\ZEMB\\CONTROL.TXT) - character not allowed in an integer value: "
      "C:\\ZEMB\\CONTROL.TXT ";
  const std::string save_as =
      "; save it as ANSI or plain text without a byte-order mark (Notepad: File, Save As, "
      "Encoding ANSI), holding two whole numbers, e.g. \"3 0\"";
  const std::string whole_numbers =
      "; write the number of sets and the mode as two whole numbers, e.g. \"3 0\"";
  const struct {
    const char* name;
    std::string control;
    std::string message;
  } cases[] = {
      {"UTF-8 with a byte-order mark",
       "\xEF\xBB\xBF"
       "3 0\r\n",
       stop +
           "begins with a UTF-8 byte-order mark (bytes EF BB BF), which setctl reads as "
           "characters of the first number" +
           save_as},
      {"UTF-16, little end first",
       std::string("\xFF\xFE"
                   "3\0 \0"
                   "0\0\r\0\n\0",
                   12),
       stop +
           "is UTF-16 text (what Notepad calls Unicode: it begins with bytes FF FE), of two "
           "bytes a character, where setctl reads one byte a character" +
           save_as},
      {"a decimal point", "2.0 0\r\n",
       stop + "holds a decimal point at line 1, column 2: setctl reads whole numbers only" +
           whole_numbers},
      {"a semicolon between the numbers", "\r\n3;0\r\n",
       stop + "holds byte 0x3B (';') at line 2, column 2, which has no place in a whole number" +
           whole_numbers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    drive.write("CONTROL.TXT", c.control);
    const CheckOutcome outcome = check_json(drive);
    EXPECT_EQ(outcome.run.status, 1);
    EXPECT_EQ(outcome.json.at("error"),
              (Json{{"number", 6101}, {"operation", "READ"}, {"file", "C:\\ZEMB\\CONTROL.TXT"}}));
    ASSERT_EQ(codes(outcome.json), std::vector<std::string>{"control-error"}) << outcome.run.out;
    EXPECT_EQ(outcome.json.at("findings")[0].at("message"), c.message);

    // The plain text report must carry the same message as the JSON one.
    const RunResult text = run_check(drive);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("\nerror: control-error: " + c.message + "\nready: no (1 error)\n"),
              std::string::npos)
        << text.out;

    const RunResult run = run_program(drive);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The run's report stays the short one, without the check's explanation.
    EXPECT_EQ(run.err, error_report("F6101: READ(C:\\ZEMB\\CONTROL.TXT",
                                    "character not allowed in an integer value"));
    // The run leaves the control file byte for byte as it was written.
    EXPECT_EQ(drive.read("CONTROL.TXT"), c.control);
    EXPECT_EQ(drive.calls(), "");
  }
}

}  // namespace
}  // namespace e2e
