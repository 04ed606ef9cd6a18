/*
 * Runs check_run and check_control_file against FakeOs worlds and FakeProbe answers, and compares
 * their findings, messages and run-time errors with what the run itself would meet. lay_out builds
 * a ready installation that each case then spoils, by omitting files or through a change callback.
 * codes flattens a report to its finding codes in order. Cases also require that the check starts
 * no program, leaves no file open and neither creates nor alters the control file. The
 * control-file tests read a second, identical FakeOs with read_run_settings so that the check's
 * error can be set against the run's own.
 */
#include "check/run_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "check/control_check.h"
#include "control/read_run_settings.h"
#include "control_file_cases.h"
#include "fake_os.h"
#include "fake_probe.h"

namespace setctl {
namespace {

constexpr char kControl[] = "C:\\ZEMB\\CONTROL.TXT";
constexpr char kFlag[] = "C:\\ZEMB\\FLAG1.TXT";
// Where the interpreter lookup finds setctl-cmd when COMSPEC names nothing usable; omitting it
// leaves no interpreter unless COMSPEC names a startable program.
constexpr char kFallback[] = "/opt/setctl/bin/setctl-cmd";

// A ready installation: the three programs, the inputs of sets 1 to 10, the
// port's interpreter where the lookup looks first, and `control`; less the
// files named in `omit`.
void lay_out(testing::FakeOs& os, const std::string& control = "3 0\r\n",
             const std::vector<std::string>& omit = {}) {
  // True for any name not listed in omit.
  const auto wanted = [&](const std::string& name) {
    return std::find(omit.begin(), omit.end(), name) == omit.end();
  };
  // The control file is written whatever omit holds; omit affects only the programs and the set
  // inputs.
  os.put_file(kControl, control);
  for (const char* program :
       {"C:\\ZEMB\\MOVRA.EXE", "C:\\ZEMB\\plexamund.exe", "C:\\ZEMB\\KESTU.exe", kFallback}) {
    if (wanted(program)) os.add_program(program);
  }
  // Only sets 1 to 10 get an FSMn.TXT and a Dn.TXT, so a control file asking for more sets has no
  // inputs past the tenth.
  for (int set = 1; set <= 10; ++set) {
    for (const std::string& name : {"C:\\ZEMB\\FSM" + std::to_string(set) + ".TXT",
                                    "C:\\ZEMB\\D" + std::to_string(set) + ".TXT"}) {
      if (wanted(name)) os.put_file(name, "input");
    }
  }
}

// Kept in report order, so comparing these lists also checks that findings come most severe first.
std::vector<std::string> codes(const CheckReport& report) {
  std::vector<std::string> found;
  for (const Finding& finding : report.findings) found.push_back(finding.code);
  return found;
}

// One row of the layout table: control is the control file's content, omit and change spoil the
// ready layout, and codes and ready are the expected finding codes in order and the expected
// readiness.
struct Layout {
  const char* name;
  std::string control;
  std::vector<std::string> omit;
  std::function<void(testing::FakeOs&)> change;
  std::vector<std::string> codes;
  bool ready;
};

TEST(CheckRun, LayoutsGiveTheirFindingsMostSevereFirst) {
  using Os = testing::FakeOs;
  // A change that leaves the laid-out world as it is.
  const auto same = [](Os&) {};
  // The same code can differ in severity: program-missing makes a missing MOVRA.EXE not ready, but
  // leaves an unstartable plexamund.exe ready. With 0 sets a missing MOVRA.EXE is still reported;
  // with -5 it is not. Two sets need no D3.TXT, so omitting it yields nothing.
  const Layout layouts[] = {
      {"ready three sets", "3 0\r\n", {}, same, {}, true},
      {"missing D2.TXT", "3 0\r\n", {"C:\\ZEMB\\D2.TXT"}, same, {"set-file-missing"}, false},
      {"missing D3.TXT with two sets", "2 0\r\n", {"C:\\ZEMB\\D3.TXT"}, same, {}, true},
      {"fourteen sets: nothing beyond ten is staged",
       "14 0\r\n",
       {},
       same,
       {"sets-beyond-ten"},
       true},
      {"flag left over",
       "3 0\r\n",
       {},
       [](Os& os) { os.put_file(kFlag, " OK\r\n"); },
       {"flag-present"},
       false},
      // Every set would lose its result.
      {"no solver", "3 0\r\n", {"C:\\ZEMB\\MOVRA.EXE"}, same, {"program-missing"}, false},
      {"adding program cannot start",
       "3 0\r\n",
       {},
       [](Os& os) { os.add_unstartable("C:\\ZEMB\\plexamund.exe"); },
       {"program-missing"},
       true},
      {"no interpreter", "3 0\r\n", {kFallback}, same, {"interpreter-missing"}, false},
      {"operator mode", "2 1\r\n", {}, same, {"operator-pauses"}, true},
      {"no sets: no copies, so no interpreter needed",
       "0 0\r\n",
       {kFallback},
       same,
       {"no-sets"},
       true},
      {"no sets: the solver's one run is still started",
       "0 0\r\n",
       {"C:\\ZEMB\\MOVRA.EXE"},
       same,
       {"program-missing", "no-sets"},
       false},
      {"negative count starts no solver",
       "-5 0\r\n",
       {"C:\\ZEMB\\MOVRA.EXE", kFallback},
       same,
       {"no-sets"},
       true},
      {"everything at once",
       "12 1\r\n",
       {"C:\\ZEMB\\KESTU.exe"},
       [](Os& os) {
         // An empty flag file counts as present just as the " OK\r\n" one in the earlier row does,
         // so only its existence matters.
         os.put_file(kFlag, "");
         // D10.TXT exists but cannot be read, and it is still reported as set-file-missing because
         // the tenth set is staged with 12 sets.
         os.refuse_open("C:\\ZEMB\\D10.TXT", Access::kRead, Cause::kAccessDenied);
       },
       {"flag-present", "set-file-missing", "program-missing", "sets-beyond-ten",
        "operator-pauses"},
       false},
      {"bad control file: the flag and the programs still shown",
       "5.0 1\r\n",
       {"C:\\ZEMB\\plexamund.exe", kFallback},
       [](Os& os) { os.put_file(kFlag, ""); },
       {"control-error", "flag-present", "program-missing"},
       false},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    testing::FakeOs os;
    testing::FakeProbe probe(os);
    lay_out(os, layout.control, layout.omit);
    // Applied after lay_out, so a change can add to or overwrite the ready layout.
    layout.change(os);
    // The report comes from reading and probing only: no program call may be recorded and no file
    // left open.
    const CheckReport report = check_run(os, probe);
    EXPECT_EQ(codes(report), layout.codes);
    EXPECT_EQ(report.ready(), layout.ready);
    EXPECT_TRUE(os.calls().empty()) << "nothing is started";
    EXPECT_EQ(os.open_files(), 0);
  }
}

// With 14 sets both missing inputs lie among the ten staged sets; they come in set order, D2
// before FSM10, and ahead of the sets-beyond-ten note.
TEST(CheckRun, MissingSetFilesOfStagedSetsOnly) {
  testing::FakeOs os;
  testing::FakeProbe probe(os);
  lay_out(os, "14 0\r\n", {"C:\\ZEMB\\D2.TXT", "C:\\ZEMB\\FSM10.TXT"});
  const CheckReport report = check_run(os, probe);
  ASSERT_EQ(codes(report),
            (std::vector<std::string>{"set-file-missing", "set-file-missing", "sets-beyond-ten"}));
  EXPECT_EQ(report.findings[0].message,
            "C:\\ZEMB\\D2.TXT is missing: its copy for set 2 would fail unreported, and the "
            "solver would work on whatever C:\\ZEMB\\disc-line.dat held before");
  // 28 characters are exactly the path and " is missing", so the rest of that message is left
  // unchecked.
  EXPECT_EQ(report.findings[1].message.substr(0, 28), "C:\\ZEMB\\FSM10.TXT is missing");
  EXPECT_EQ(report.findings[2].message,
            "14 sets: sets 11 to 14 would run the solver on set 10's inputs, and their results "
            "would not be kept");
}

TEST(CheckRun, InterpreterIsFoundByTheRunsOwnLookup) {
  struct Case {
    const char* name;
    std::optional<std::string> comspec;
    bool fallback_startable;
    std::optional<std::string> interpreter;
    std::vector<std::string> codes;
  };
  // A COMSPEC naming a file that does not exist is passed over for the setctl-cmd lookup; the
  // chosen path is reported whichever way it was found.
  const Case cases[] = {
      {"beside the program", std::nullopt, true, kFallback, {}},
      {"COMSPEC names it", "/bin/other-shell", true, "/bin/other-shell", {}},
      {"COMSPEC missing, fallback found", "/no/such/shell", true, kFallback, {}},
      {"none anywhere", std::nullopt, false, std::nullopt, {"interpreter-missing"}},
      // The run does not fall back from a COMSPEC that exists but will not
      // start, and neither does the check.
      {"COMSPEC not a program", "/bin/broken", true, std::nullopt, {"interpreter-missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeOs os;
    testing::FakeProbe probe(os);
    lay_out(
        os, "3 0\r\n",
        c.fallback_startable ? std::vector<std::string>{} : std::vector<std::string>{kFallback});
    // Both shells exist in every case, so only COMSPEC decides whether either is tried.
    os.add_program("/bin/other-shell");
    os.add_unstartable("/bin/broken");
    if (c.comspec) os.set_environment("COMSPEC", *c.comspec);
    // Neither /usr/bin nor /bin holds a setctl-cmd here, so once the fallback is omitted the PATH
    // search finds nothing.
    os.set_environment("PATH", "/usr/bin:/bin");
    const CheckReport report = check_run(os, probe);
    EXPECT_EQ(report.interpreter, c.interpreter);
    EXPECT_EQ(codes(report), c.codes);
    // The lookup only probes; starting a candidate would show up in calls().
    EXPECT_TRUE(os.calls().empty());
  }
}

// The message walks the lookup in order: the COMSPEC value and why it failed, then the directory
// beside the program, then PATH.
TEST(CheckRun, NoInterpreterSaysWhereItLooked) {
  testing::FakeOs os;
  testing::FakeProbe probe(os);
  lay_out(os, "3 0\r\n", {kFallback});
  os.set_environment("COMSPEC", "/bin/broken");
  os.add_unstartable("/bin/broken");
  const CheckReport report = check_run(os, probe);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].message,
            "no command interpreter can be started (COMSPEC=/bin/broken; /bin/broken is not a "
            "program this system can start; no setctl-cmd found in /opt/setctl/bin or along "
            "PATH): every copy would fail unreported, so no set's inputs would be staged and no "
            "result kept");
}

TEST(CheckRun, MissingInstallationDirectorySaysWhereItIsMapped) {
  struct Case {
    std::optional<std::string> drive_setting;
    std::string explanation;
  };
  const Case cases[] = {
      {std::nullopt, "SETCTL_DRIVE_C is not set, so C:\\ is /)"},
      {"", "SETCTL_DRIVE_C is empty, so C:\\ is /)"},
  };
  for (const Case& c : cases) {
    testing::FakeOs os;
    testing::FakeProbe probe(os);
    os.remove_directory("C:\\ZEMB");
    // Supplies the native path the message gives for C:\ZEMB\.
    probe.map_installation("/ZEMB/");
    if (c.drive_setting) os.set_environment("SETCTL_DRIVE_C", *c.drive_setting);
    const CheckReport report = check_run(os, probe);
    ASSERT_FALSE(report.findings.empty());
    EXPECT_EQ(report.findings[0].message,
              "the installation directory C:\\ZEMB\\ does not exist (C:\\ZEMB\\ is /ZEMB/: " +
                  c.explanation +
                  ": setctl would stop at once with run-time error F6416: "
                  "OPEN(C:\\ZEMB\\CONTROL.TXT) - directory or drive not found");
    EXPECT_EQ(report.error, (RunTimeError{6416, Statement::kOpen, kControl}));
    // The failed open creates nothing, not even the control file.
    EXPECT_EQ(os.file(kControl), std::nullopt);
    // The one finding: nothing about the programs that are not there either.
    EXPECT_EQ(codes(report), std::vector<std::string>{"control-error"});
  }
}

// Beyond its inputs, what the run would meet in the installation directory:
// a flag it cannot create, and results of an earlier run it would take for
// its own.
TEST(CheckRun, InstallationThatTakesNoNewFileAndResultsAlreadyThere) {
  // Each row's change gets both the world and the probe, since some conditions, such as a refused
  // create, a journal cause or a folder user, exist only as probe answers.
  struct Case {
    const char* name;
    std::string control;
    std::function<void(testing::FakeOs&, testing::FakeProbe&)> change;
    std::vector<std::string> codes;
    std::string message;  // of the first finding
  };
  // Without sets, the unwritable message drops the part about copies. A journal cause of
  // kPathNotFound makes the journal unusable, while kExists means another run holds it. Results of
  // this run's sets and results beyond them are two separate findings.
  const Case cases[] = {
      {"no new file in C:\\ZEMB\\",
       "3 0\r\n",
       [](testing::FakeOs&, testing::FakeProbe& probe) {
         // Only the creation of the flag is refused; every laid-out file stays readable.
         probe.refuse_create(kFlag, Cause::kAccessDenied);
       },
       {"installation-unwritable"},
       "C:\\ZEMB\\ takes no new file (C:\\ZEMB\\FLAG1.TXT: access to the file refused): the "
       "copies that stage each set's inputs and keep its result would fail where their file is "
       "not there yet, and the run would end with run-time error F6414: "
       "OPEN(C:\\ZEMB\\FLAG1.TXT) - access to the file refused instead of writing the flag; let "
       "the user who runs it create files there"},
      {"no new file, no sets",
       "0 0\r\n",
       [](testing::FakeOs&, testing::FakeProbe& probe) {
         probe.refuse_create(kFlag, Cause::kAccessDenied);
       },
       {"installation-unwritable", "no-sets"},
       "C:\\ZEMB\\ takes no new file (C:\\ZEMB\\FLAG1.TXT: access to the file refused): the "
       "run would end with run-time error F6414: OPEN(C:\\ZEMB\\FLAG1.TXT) - access to the file "
       "refused instead of writing the flag; let the user who runs it create files there"},
      {"a journal in a folder that is not there",
       "3 0\r\n",
       [](testing::FakeOs& os, testing::FakeProbe& probe) {
         os.set_environment("SETCTL_JOURNAL", "/no/such/folder/journal.jsonl");
         // probe_journal ignores its path, so SETCTL_JOURNAL only supplies the name that appears
         // in the message.
         probe.set_journal_cause(Cause::kPathNotFound);
       },
       {"journal-unusable"},
       "the journal /no/such/folder/journal.jsonl cannot be opened for appending (directory or "
       "drive not found): setctl would stop at once with status 2; name a journal it may write, "
       "or unset SETCTL_JOURNAL"},
      {"a journal another run holds",
       "3 0\r\n",
       [](testing::FakeOs& os, testing::FakeProbe& probe) {
         os.set_environment("SETCTL_JOURNAL", "/var/log/setctl.jsonl");
         // kExists is read as a holder, giving journal-in-use and a different message from the
         // unusable case.
         probe.set_journal_cause(Cause::kExists);
       },
       {"journal-in-use"},
       "the journal /var/log/setctl.jsonl is held by another run now: setctl would stop at once "
       "with status 2 and \"in use by another run\"; wait for that run to end, or name another "
       "journal"},
      {"a run going on in the installation",
       "3 0\r\n",
       [](testing::FakeOs&, testing::FakeProbe& probe) {
         // Process 1234 named setctl appears in the message as "setctl, process 1234".
         probe.set_folder_user({1234, "setctl"});
       },
       {"run-in-progress"},
       "a run is going on in C:\\ZEMB\\ now (setctl, process 1234): this one would stage its "
       "inputs over that run's and collect over its results, and both would end with results of "
       "the other; wait for it to end, or give this run an installation of its own"},
      {"a run whose holder the system does not name",
       "3 0\r\n",
       [](testing::FakeOs&, testing::FakeProbe& probe) {
         // With neither a process nor a name, the message says "another run" instead.
         probe.set_folder_user({0, ""});
       },
       {"run-in-progress"},
       "a run is going on in C:\\ZEMB\\ now (another run): this one would stage its inputs over "
       "that run's and collect over its results, and both would end with results of the other; "
       "wait for it to end, or give this run an installation of its own"},
      {"results of an earlier run",
       "3 0\r\n",
       [](testing::FakeOs& os, testing::FakeProbe&) {
         // The first two lie within three sets and are listed under stale-results.
         os.put_file("C:\\ZEMB\\FasmaOut.txt", "old");
         os.put_file("C:\\ZEMB\\FasmaOut2.txt", "old");
         // Set 4 is beyond three sets, so this one goes to results-beyond-sets, the second
         // finding.
         os.put_file("C:\\ZEMB\\FasmaOut4.txt", "not one of this run's sets");
       },
       {"stale-results", "results-beyond-sets"},
       "results of an earlier run are there (C:\\ZEMB\\FasmaOut.txt, C:\\ZEMB\\FasmaOut2.txt): a "
       "solver that fails without writing its result would leave them to be kept and added as "
       "this run's; remove them for a clean run"},
      // A longer earlier run's result is added into this run's sum.
      {"a result beyond this run's sets",
       "2 0\r\n",
       [](testing::FakeOs& os, testing::FakeProbe&) {
         // With 2 sets, FasmaOut3.txt lies beyond them and the range is worded "sets 1 to 2".
         os.put_file("C:\\ZEMB\\FasmaOut3.txt", "old");
       },
       {"results-beyond-sets"},
       "C:\\ZEMB\\FasmaOut3.txt from an earlier run will be added: C:\\ZEMB\\plexamund.exe adds "
       "every kept result it finds, and this run makes the results of sets 1 to 2 only; remove "
       "it for a sum of this run's sets alone"},
      {"results and no sets",
       "0 0\r\n",
       [](testing::FakeOs& os, testing::FakeProbe&) {
         // With no sets every result lies beyond them: three names are joined with commas and a
         // final "and", and the message says "no set's result".
         os.put_file("C:\\ZEMB\\FasmaOut1.txt", "old");
         os.put_file("C:\\ZEMB\\FasmaOut7.txt", "old");
         os.put_file("C:\\ZEMB\\FasmaOut10.txt", "old");
       },
       {"results-beyond-sets", "no-sets"},
       "C:\\ZEMB\\FasmaOut1.txt, C:\\ZEMB\\FasmaOut7.txt and C:\\ZEMB\\FasmaOut10.txt from an "
       "earlier run will be added: C:\\ZEMB\\plexamund.exe adds every kept result it finds, and "
       "this run makes no set's result; remove them for a sum of this run's sets alone"},
      {"one set and the tenth's result",
       "1 0\r\n",
       [](testing::FakeOs& os, testing::FakeProbe&) {
         // With one set the range is worded "set 1's result", and FasmaOut10.txt is reported on
         // its own.
         os.put_file("C:\\ZEMB\\FasmaOut10.txt", "old");
       },
       {"results-beyond-sets"},
       "C:\\ZEMB\\FasmaOut10.txt from an earlier run will be added: C:\\ZEMB\\plexamund.exe adds "
       "every kept result it finds, and this run makes set 1's result only; remove it for a sum "
       "of this run's sets alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeOs os;
    testing::FakeProbe probe(os);
    lay_out(os, c.control);
    c.change(os, probe);
    const CheckReport report = check_run(os, probe);
    EXPECT_EQ(codes(report), c.codes);
    ASSERT_FALSE(report.findings.empty());
    EXPECT_EQ(report.findings[0].message, c.message);
  }
}

// An empty file ends the read as a file with a blank line does; only the
// empty one can be told plainly, and changes nothing for being read.
TEST(CheckRun, EmptyControlFileIsSaidToBeEmpty) {
  // Only the truly empty file gets the advice to write two numbers; a lone line break gets the
  // plain F6501 wording.
  const struct {
    const char* control;
    const char* message;
  } cases[] = {
      {"",
       "C:\\ZEMB\\CONTROL.TXT is empty: setctl would stop at once with run-time error F6501: "
       "READ(C:\\ZEMB\\CONTROL.TXT) - end of input while a value was wanted; write the number of "
       "sets and the mode into it, for example \"3 0\""},
      {"\r\n",
       "setctl would stop before it starts anything, with run-time error F6501: "
       "READ(C:\\ZEMB\\CONTROL.TXT) - end of input while a value was wanted"},
  };
  for (const auto& c : cases) {
    testing::FakeOs os;
    testing::FakeProbe probe(os);
    lay_out(os, c.control);
    const CheckReport report = check_run(os, probe);
    ASSERT_FALSE(report.findings.empty());
    EXPECT_EQ(report.findings[0].code, "control-error");
    EXPECT_EQ(report.findings[0].message, c.message);
    // Compared byte for byte, so a check that wrote anything into the file would fail here, even
    // for the empty one.
    EXPECT_EQ(os.file(kControl), std::optional<std::string>(c.control));
    EXPECT_EQ(os.open_files(), 0);
  }
}

// No lay_out: the check reports the F6501 the run would meet after creating the file empty, yet
// leaves the file uncreated and reports no settings.
TEST(CheckRun, MissingControlFileIsNamedAndNotCreated) {
  testing::FakeOs os;
  testing::FakeProbe probe(os);
  const CheckReport report = check_run(os, probe);
  EXPECT_EQ(report.error, (RunTimeError{6501, Statement::kRead, kControl}));
  EXPECT_EQ(report.settings, std::nullopt);
  ASSERT_FALSE(report.findings.empty());
  EXPECT_EQ(report.findings[0].code, "control-error");
  EXPECT_EQ(report.findings[0].message,
            "C:\\ZEMB\\CONTROL.TXT is missing: setctl would create it empty and stop at once "
            "with run-time error F6501: READ(C:\\ZEMB\\CONTROL.TXT) - end of input while a value "
            "was wanted; write the number of sets and the mode into it, for example \"3 0\"");
  EXPECT_EQ(os.file(kControl), std::nullopt);
}

TEST(CheckRun, OperatorPausesAreCountedWithTheFinalOne) {
  // One pause per set plus a final one, and at least one. 1 set gives 2, 0 and -3 give 1, 3 give
  // 4, and 2147483647 gives 2147483648, so the count is not held in a 32-bit int. The trailing
  // space keeps "1 time " from matching "1 times".
  for (const auto& [control, message] : std::vector<std::pair<std::string, std::string>>{
           {"1 1", "the operator 2 times "},
           {"0 1", "the operator 1 time "},
           {"-3 1", "the operator 1 time "},
           {"3 1", "the operator 4 times "},
           {"2147483647 1", "the operator 2147483648 times "}}) {
    testing::FakeOs os;
    testing::FakeProbe probe(os);
    lay_out(os, control);
    const CheckReport report = check_run(os, probe);
    ASSERT_FALSE(report.findings.empty());
    // The pause count is looked for in the last finding of each report.
    EXPECT_NE(report.findings.back().message.find(message), std::string::npos)
        << control << ": " << report.findings.back().message;
  }
}

// The check and the run, each on a world of its own laid out the same way,
// stop the same: same number, statement and file.
RunTimeError run_error(testing::FakeOs& os) {
  RunSettings settings;
  const Failure failure = read_run_settings(os, settings);
  // No failure becomes a default RunTimeError, so a success on both sides compares equal.
  return failure.value_or(RunTimeError{});
}

RunTimeError check_error(testing::FakeOs& os, testing::FakeProbe& probe) {
  const ControlOutcome outcome = check_control_file(os, probe);
  // The outcome holds either settings or an error; settings map to the same default error as in
  // run_error.
  const auto* error = std::get_if<RunTimeError>(&outcome.result);
  return error != nullptr ? *error : RunTimeError{};
}

TEST(CheckControlFile, ReaderTableGivesTheRunsOwnOutcome) {
  for (const ControlFileCase& c : kControlFileCases) {
    SCOPED_TRACE(c.name);
    testing::FakeOs run_os;
    run_os.put_file(kControl, c.content);
    testing::FakeOs check_os;
    check_os.put_file(kControl, c.content);
    testing::FakeProbe probe(check_os);
    // Number, statement and file must all match, the run's reading being the reference.
    EXPECT_EQ(check_error(check_os, probe), run_error(run_os));
    const ControlOutcome outcome = check_control_file(check_os, probe);
    if (!c.error) {
      const auto* settings = std::get_if<RunSettings>(&outcome.result);
      ASSERT_NE(settings, nullptr);
      // A success row is compared only on the values the table gives.
      if (c.set_count) {
        EXPECT_EQ(settings->set_count, *c.set_count);
      }
      if (c.interactive) {
        EXPECT_EQ(settings->interactive, *c.interactive);
      }
    }
    // Reading must leave the content as it was and close what it opened.
    EXPECT_EQ(check_os.file(kControl), c.content);
    EXPECT_EQ(check_os.open_files(), 0);
  }
}

TEST(CheckControlFile, OpenFailuresGiveTheRunsOwnOutcome) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeOs&)> lay_out;
    // What the probe must be told that the fake's refusals cannot tell it.
    std::optional<Cause> create_refused;
    int number;
    bool missing;
  };
  // The write open comes last: refusing the read-write and read opens lets the write-only open
  // succeed and the read fail with 6500. Refusing all three gives 6414, and kTooManyFiles on the
  // last try gives 6417.
  const Case cases[] = {
      {"missing file", [](testing::FakeOs&) {}, std::nullopt, 6501, true},
      {"missing directory", [](testing::FakeOs& os) { os.remove_directory("C:\\ZEMB"); },
       std::nullopt, 6416, true},
      {"missing file, directory refuses creation",
       [](testing::FakeOs& os) {
         // These refusals fail the run's create, but FakeProbe::probe_open never asks the fake
         // about new files, hence create_refused.
         for (Access access : {Access::kReadWrite, Access::kRead, Access::kWrite}) {
           os.refuse_open(kControl, access, Cause::kAccessDenied);
         }
       },
       Cause::kAccessDenied, 6414, true},
      {"directory in its place", [](testing::FakeOs& os) { os.add_directory(kControl); },
       std::nullopt, 6414, false},
      {"write-only file: opened for writing, then the read fails",
       [](testing::FakeOs& os) {
         os.put_file(kControl, "3 0\r\n");
         os.refuse_open(kControl, Access::kReadWrite, Cause::kAccessDenied);
         os.refuse_open(kControl, Access::kRead, Cause::kAccessDenied);
       },
       std::nullopt, 6500, false},
      {"no access at all",
       [](testing::FakeOs& os) {
         os.put_file(kControl, "3 0\r\n");
         for (Access access : {Access::kReadWrite, Access::kRead, Access::kWrite}) {
           os.refuse_open(kControl, access, Cause::kAccessDenied);
         }
       },
       std::nullopt, 6414, false},
      {"too many files at the last try",
       [](testing::FakeOs& os) {
         os.put_file(kControl, "3 0\r\n");
         os.refuse_open(kControl, Access::kRead, Cause::kAccessDenied);
         os.refuse_open(kControl, Access::kReadWrite, Cause::kAccessDenied);
         os.refuse_open(kControl, Access::kWrite, Cause::kTooManyFiles);
       },
       std::nullopt, 6417, false},
      {"failing read",
       [](testing::FakeOs& os) {
         os.put_file(kControl, "3 0\r\n");
         // A read that fails on an opened file gives 6500, the same number as the read in the
         // write-only row.
         os.fail_reads(kControl, 1, Cause::kOther);
       },
       std::nullopt, 6500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeOs run_os;
    c.lay_out(run_os);
    testing::FakeOs check_os;
    c.lay_out(check_os);
    testing::FakeProbe probe(check_os);
    // Only the check's probe is told; the run's world relies on the fake's own open refusals.
    if (c.create_refused) probe.refuse_create(kControl, *c.create_refused);
    const RunTimeError expected = run_error(run_os);
    EXPECT_EQ(expected.number, c.number);
    EXPECT_EQ(check_error(check_os, probe), expected);
    // missing holds only where no file was there; a directory at that name is not missing.
    EXPECT_EQ(check_control_file(check_os, probe).missing, c.missing);
    if (c.missing) {
      EXPECT_EQ(check_os.file(kControl), std::nullopt) << "never created";
    }
    EXPECT_EQ(check_os.open_files(), 0);
  }
}

// A control file saved as UTF-16 or with a byte-order mark looks right in an
// editor: the finding names what is wrong with its bytes and how to save it,
// and any other byte by its value and place.
TEST(CheckRun, AControlFileErrorNamesTheByteAndWhatToDo) {
  // The common head of the F6101 messages; the tail names the offending byte.
  const std::string stop =
      "setctl would stop before it starts anything, with run-time error F6101: "
      "READ(C:\\ZEMB\\CONTROL.TXT) - character not allowed in an integer value: ";
  const std::string save_as =
      "save it as ANSI or plain text without a byte-order mark (Notepad: File, Save As, Encoding "
      "ANSI), holding two whole numbers, e.g. \"3 0\"";
  const std::string whole_numbers =
      "write the number of sets and the mode as two whole numbers, e.g. \"3 0\"";
  // Files with a mark are named by the mark, and UTF-16 without one by a NUL after the first byte.
  // Any other stray byte is named by value and 1-based line and column. The explicit lengths keep
  // embedded NUL bytes, and an out-of-range value gets neither a place nor advice.
  const struct {
    const char* name;
    std::string control;
    int number;
    std::string message;
  } cases[] = {
      {"UTF-8 byte-order mark",
       "\xEF\xBB\xBF"
       "3 0\r\n",
       6101,
       stop +
           "C:\\ZEMB\\CONTROL.TXT begins with a UTF-8 byte-order mark (bytes EF BB BF), "
           "which setctl reads as characters of the first number; " +
           save_as},
      {"UTF-16, as Notepad saves Unicode",
       std::string("\xFF\xFE"
                   "3\0 \0"
                   "0\0\r\0\n\0",
                   12),
       6101,
       stop +
           "C:\\ZEMB\\CONTROL.TXT is UTF-16 text (what Notepad calls Unicode: it begins with "
           "bytes FF FE), of two bytes a character, where setctl reads one byte a character; " +
           save_as},
      {"UTF-16, big end first",
       std::string("\xFE\xFF\0"
                   "3\0 \0"
                   "0\0\r\0\n",
                   11),
       6101,
       stop +
           "C:\\ZEMB\\CONTROL.TXT is UTF-16 text (what Notepad calls Unicode big endian: it "
           "begins with bytes FE FF), of two bytes a character, where setctl reads one byte a "
           "character; " +
           save_as},
      {"UTF-16 without a mark",
       std::string("x\0 \0"
                   "0\0",
                   6),
       6101,
       stop +
           "C:\\ZEMB\\CONTROL.TXT is UTF-16 text (what Notepad calls Unicode: a NUL byte "
           "follows byte 0x78 ('x') at line 1, column 1), of two bytes a character, where "
           "setctl reads one byte a character; " +
           save_as},
      {"decimal point", "2.0 0\r\n", 6101,
       stop +
           "C:\\ZEMB\\CONTROL.TXT holds a decimal point at line 1, column 2: setctl reads "
           "whole numbers only; " +
           whole_numbers},
      {"semicolon on the second line", "\r\n3;0\r\n", 6101,
       stop +
           "C:\\ZEMB\\CONTROL.TXT holds byte 0x3B (';') at line 2, column 2, which has no "
           "place in a whole number; " +
           whole_numbers},
      {"a byte that is no character", "3 \x80\r\n", 6101,
       stop +
           "C:\\ZEMB\\CONTROL.TXT holds byte 0x80 at line 1, column 3, which has no place in "
           "a whole number; " +
           whole_numbers},
      {"quoted value", "3 '0'\r\n", 6504,
       "setctl would stop before it starts anything, with run-time error F6504: "
       "READ(C:\\ZEMB\\CONTROL.TXT) - quoted or bracketed value where an integer was wanted: "
       "C:\\ZEMB\\CONTROL.TXT has a quoted or bracketed value at line 1, column 3, where a whole "
       "number belongs; " +
           whole_numbers},
      {"value out of range: no one byte to blame", "2147483648 0\r\n", 6100,
       "setctl would stop before it starts anything, with run-time error F6100: "
       "READ(C:\\ZEMB\\CONTROL.TXT) - integer value outside the 32-bit range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeOs os;
    testing::FakeProbe probe(os);
    lay_out(os, c.control);
    const CheckReport report = check_run(os, probe);
    // The report carries the run-time error next to the finding that explains it.
    ASSERT_TRUE(report.error.has_value());
    EXPECT_EQ(report.error->number, c.number);
    ASSERT_FALSE(report.findings.empty());
    EXPECT_EQ(report.findings[0].code, "control-error");
    EXPECT_EQ(report.findings[0].message, c.message);
  }
}

}  // namespace
}  // namespace setctl
