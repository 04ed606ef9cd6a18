// The run journal on the real system: runs with SETCTL_JOURNAL set, each
// compared byte for byte with the same run without it, and their records
// read back with a real JSON parser; journals that cannot be opened or fill
// up, what children see of it, and an interrupted run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Expands to a bare if statement whose GTEST_SKIP returns from the test body when the Windows
// build runs under wine, so it is written as the first statement of any test that needs mounts,
// /dev/full, inherited descriptors or signals.
#define SKIP_ON_WINDOWS() \
  if (windows_build()) GTEST_SKIP() << "POSIX file systems, descriptors and signals"

// Every file under ZEMB with its bytes.
std::map<std::string, std::string> zemb_files(const Drive& drive) {
  std::map<std::string, std::string> files;
  // Walks ZEMB recursively and keys each regular file by its path relative to ZEMB, so a file in a
  // subdirectory appears as "sub/name"; directories on their own are never compared.
  for (const auto& entry : fs::recursive_directory_iterator(drive.path(""))) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), drive.path("")).string()] = read_bytes(entry.path());
    }
  }
  return files;
}

// Where the journal goes: beside the run's captured streams, outside ZEMB.

// Parses every line of a journal, checking what every record must have.
std::vector<json> parse_records(const std::string& text) {
  std::vector<json> records;
  if (!text.empty()) {
    EXPECT_EQ(text.back(), '\n') << "the journal ends in a whole line";
  }
  // The time has a fixed width with milliseconds and a trailing Z, so comparing two such strings
  // as text orders them in time, which the check at 285 relies on.
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  std::size_t at = 0;
  // Starts empty so that any first time passes the greater-or-equal check.
  std::string last_time;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line with no newline is still parsed; the missing newline was already reported above.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // With exceptions off, an unparsable line yields a discarded value instead of throwing out of
    // the test; it is not an object, so it is reported and skipped.
    json record = json::parse(line, nullptr, /*allow_exceptions=*/false);
    EXPECT_TRUE(record.is_object()) << line;
    // Skipping keeps every kept record an object, so the pairing pass below can index into each of
    // them.
    if (!record.is_object()) continue;
    EXPECT_TRUE(record["event"].is_string()) << line;
    const std::string time = record.value("time", "");
    EXPECT_TRUE(std::regex_match(time, kTime)) << line;
    EXPECT_GE(time, last_time) << "times go forward";
    last_time = time;
    if (record.contains("ms")) {
      EXPECT_TRUE(record["ms"].is_number_unsigned()) << line;
    }
    records.push_back(std::move(record));
  }
  // A step follows the begin of the same step, a pause the wait at the same
  // set, with nothing between but the records of that step or pause.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string event = records[i].value("event", "");
    if (event != "step" && event != "pause") continue;
    const json* opened = nullptr;
    // Counts j down from i-1 to 0 without wrapping the unsigned index, and stops at the nearest
    // begin or wait of either kind. A step whose nearest opener is a wait therefore fails at 310,
    // which is how "nothing between" is enforced.
    for (std::size_t j = i; j-- > 0;) {
      const std::string before = records[j].value("event", "");
      if (before == "begin" || before == "wait") {
        opened = &records[j];
        break;
      }
    }
    const std::string line = records[i].dump();
    if (opened == nullptr) {
      ADD_FAILURE() << "nothing began before " << line;
      continue;
    }
    EXPECT_EQ((*opened)["event"], event == "step" ? "begin" : "wait") << line;
    EXPECT_EQ((*opened)["set"], records[i]["set"]) << line;
    if (event == "step") {
      EXPECT_EQ((*opened)["kind"], records[i]["kind"]) << line;
      EXPECT_EQ((*opened)["command"], records[i]["command"]) << line;
    }
  }
  return records;
}

// One record in a few words, for comparing whole journals.
std::string summary(const json& record) {
  std::string event = record["event"];
  if (event == "run") {
    // Platform, pid and version are checked here but left out of the summary, because pid and
    // version cannot be the same in two runs.
    EXPECT_EQ(record["platform"], windows_build() ? "windows" : "posix");
    EXPECT_TRUE(record["pid"].is_number_unsigned());
    EXPECT_FALSE(record["version"].get<std::string>().empty());
    return "run";
  }
  if (event == "settings") {
    return "settings " + record["set_count"].dump() + " " + record["interactive"].dump();
  }
  if (event == "step") {
    std::string text = "step " + record["set"].dump() + " " + record["kind"].get<std::string>() +
                       " " + record["command"].get<std::string>();
    // A step that never started must carry neither an exit code nor a signal.
    if (!record["started"].get<bool>()) {
      EXPECT_FALSE(record.contains("code"));
      EXPECT_FALSE(record.contains("signal"));
      return text + " not started";
    }
    text += " -> " + record["code"].dump();
    if (record.contains("signal")) text += " signal " + record["signal"].dump();
    return text;
  }
  if (event == "results") {
    // The kept results as the adding program starts, by set.
    std::string text = "results";
    // Each kept result must name C:\ZEMB\FasmaOut…; only what lies between that 16-character
    // prefix and the last four characters is kept. For example, "C:\ZEMB\FasmaOut3.txt" is 21
    // characters, 21-16-4 = 1, so it becomes "3" and the list reads "results 1 2 3".
    for (const json& file : record["files"]) {
      const std::string path = file.get<std::string>();
      const std::string prefix = "C:\\ZEMB\\FasmaOut";
      EXPECT_EQ(path.compare(0, prefix.size(), prefix), 0) << path;
      text.append(" ").append(path, prefix.size(), path.size() - prefix.size() - 4);
    }
    return text;
  }
  if (event == "pause") {
    return "pause " + record["set"].dump() + " " + record["reply"].get<std::string>();
  }
  if (event == "end") {
    // With an error this reads, for example, "end 1 6415 OPEN C:\ZEMB\FLAG1.TXT"; a signal and the
    // step or wait it stopped are added after it.
    std::string text = "end " + record["status"].dump();
    if (record.contains("error")) {
      const json& error = record["error"];
      text += " " + error["number"].dump() + " " + error["operation"].get<std::string>() + " " +
              error["file"].get<std::string>();
    }
    // An end by a signal, and what it stopped.
    if (record.contains("signal")) text += " signal " + record["signal"].dump();
    if (record.contains("step")) {
      text += " in step " + record["step"]["set"].dump() + " " +
              record["step"]["kind"].get<std::string>();
    }
    if (record.contains("wait")) text += " in wait " + record["wait"]["set"].dump();
    return text;
  }
  // Events with no fields worth comparing, such as "flag", are summarised by their name alone.
  return event;
}

// The summaries of the records that say what happened; the begin and wait
// records before them are checked by parse_records.
std::vector<std::string> summaries(const std::vector<json>& records) {
  std::vector<std::string> result;
  result.reserve(records.size());
  for (const json& record : records) {
    const std::string event = record.value("event", "");
    // Begin and wait records are dropped, so the expected lists name only completed steps and
    // pauses.
    if (event != "begin" && event != "wait") result.push_back(summary(record));
  }
  return result;
}

// The summaries of a set's steps when all of them start.
std::vector<std::string> set_steps(int set, int solver_code = 0, int first_copy_code = 0) {
  // Set 1 runs the solver without -s and every later set with it. Only sets 1 to 10 have input
  // files to stage and a result to collect, so set_steps(12) is just "step 12 solve
  // C:\ZEMB\MOVRA.EXE -s -> 0". The two spaces after .TXT match the command text the journal
  // records.
  const std::string k = std::to_string(set);
  const std::string solver = set == 1 ? "C:\\ZEMB\\MOVRA.EXE" : "C:\\ZEMB\\MOVRA.EXE -s";
  std::vector<std::string> steps;
  if (set <= 10) {
    steps.push_back("step " + k + " stage copy C:\\ZEMB\\FSM" + k + ".TXT  C:\\ZEMB\\FSM.TXT -> " +
                    std::to_string(first_copy_code));
    steps.push_back("step " + k + " stage copy C:\\ZEMB\\D" + k +
                    ".TXT  C:\\ZEMB\\disc-line.dat -> 0");
  }
  steps.push_back("step " + k + " solve " + solver + " -> " + std::to_string(solver_code));
  if (set <= 10) {
    steps.push_back("step " + k + " collect copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut" + k +
                    ".txt -> 0");
  }
  return steps;
}

// The adding and differences programs, after the results of sets 1 to
// `kept` were found.
std::vector<std::string> after_sets(int kept) {
  // For kept = 3 this gives "results 1 2 3" and then the add and differences steps, both under set
  // 0.
  std::string results = "results";
  for (int set = 1; set <= kept; ++set) results.append(" ").append(std::to_string(set));
  return {results, "step 0 add C:\\ZEMB\\plexamund.exe -> 0",
          "step 0 differences C:\\ZEMB\\KESTU.exe -> 0"};
}

// The journal of a run without pauses (second control number 0). Zero sets gives a single solve of
// set 0 without -s. Twelve sets gives steps for sets 1 to 12 but results for only 1 to 10.
std::vector<std::string> silent_run(int sets) {
  std::vector<std::string> expected = {"run", "settings " + std::to_string(sets) + " 0"};
  if (sets == 0) expected.push_back("step 0 solve C:\\ZEMB\\MOVRA.EXE -> 0");
  for (int set = 1; set <= sets; ++set) {
    const auto steps = set_steps(set);
    expected.insert(expected.end(), steps.begin(), steps.end());
  }
  // Clamps the kept count to 0..10: 12 gives 10 and -1 gives 0, so a negative count still expects
  // the add and differences steps.
  const auto after = after_sets(std::min(std::max(sets, 0), 10));
  expected.insert(expected.end(), after.begin(), after.end());
  expected.push_back("flag");
  expected.push_back("end 0");
  return expected;
}

using Lines = std::vector<std::string>;

// Takes the left side by value, so temporaries can be chained as in the expected lists below.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// control is the whole CONTROL.TXT, lay_out changes the drive before the run when set, input
// becomes standard input read from a file, and expected gives the summaries the journal must
// match. The lambdas in the table capture nothing, so they convert to these function pointers.
struct JournalCase {
  const char* name;
  const char* control;
  void (*lay_out)(const Drive&);
  std::optional<std::string> input;
  Lines (*expected)();
  // Whether the wine suite runs it too.
  bool on_windows = true;
};

// Lets googletest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const JournalCase& c, std::ostream* out) {
  *out << c.name;
}

struct Outcome {
  RunResult run;
  std::map<std::string, std::string> files;
};

// Builds a new Drive for each call, so the runs with and without the journal start from identical
// drives. Everything is read before the drive is removed on return.
Outcome run_case(const JournalCase& c, bool journal) {
  Drive drive;
  drive.write("CONTROL.TXT", c.control);
  if (c.lay_out != nullptr) c.lay_out(drive);
  RunOptions options;
  if (c.input) options.input_file = *c.input;
  // Without a journal the variable is there but empty, which must be the
  // same as not set; under wine both runs then go through the same launcher.
  options.environment.push_back({"SETCTL_JOURNAL", journal ? journal_setting(drive) : ""});
  // The reply commands need an interpreter beside the program: the port's
  // own, or wine's cmd.exe.
  Outcome outcome{run_program(drive, options), zemb_files(drive)};
  // The journal lies outside ZEMB, so it is added under a key no relative path here takes; the
  // test erases it before comparing files.
  if (journal) outcome.files["(journal)"] = read_bytes(journal_file(drive));
  return outcome;
}

class JournalRun : public ::testing::TestWithParam<JournalCase> {};

TEST_P(JournalRun, ChangesNothingAndRecordsEveryStep) {
  const JournalCase& c = GetParam();
  if (windows_build() && !c.on_windows) GTEST_SKIP() << "means something else on Windows";
  const Outcome off = run_case(c, false);
  Outcome on = run_case(c, true);
  // Copied out and erased, so the file maps compare only ZEMB in both runs.
  const std::string journal = on.files["(journal)"];
  on.files.erase("(journal)");
  EXPECT_EQ(on.run.out, off.run.out);
  EXPECT_EQ(on.run.err, off.run.err);
  EXPECT_EQ(on.run.status, off.run.status);
  EXPECT_EQ(on.files, off.files);
  // The files that differ by name, where a long list is cut short above.
  for (const auto& [name, bytes] : on.files) {
    const auto other = off.files.find(name);
    EXPECT_TRUE(other != off.files.end() && other->second == bytes)
        << name << " with the journal: \"" << bytes << "\", without: \""
        << (other == off.files.end() ? std::string("(none)") : other->second) << "\"";
  }
  for (const auto& [name, bytes] : off.files) {
    EXPECT_TRUE(on.files.count(name) != 0) << name << " only without the journal";
  }
  EXPECT_EQ(summaries(parse_records(journal)), c.expected()) << journal;
}

// Each case runs twice, with and without the journal, through JournalRun; cases with on_windows
// false are skipped under wine.
const JournalCase kJournalCases[] = {
    {"ZeroSets", "0 0\r\n", nullptr, std::nullopt, [] { return silent_run(0); }},
    {"OneSet", "1 0\r\n", nullptr, std::nullopt, [] { return silent_run(1); }},
    {"ThreeSets", "3 0\r\n", nullptr, std::nullopt, [] { return silent_run(3); }},
    {"TwelveSets", "12 0\r\n", nullptr, std::nullopt, [] { return silent_run(12); }},
    {"OperatorWithAReplyCommandAndAShortReply", "2 1\r\n", nullptr, "x\necho hi\n\n",
     [] {
       // The reply "x" is taken as continue at set 1, "echo hi" runs as a reply step at set 2, and
       // the final blank line continues the pause at set 0.
       return Lines{"run", "settings 2 1"} + set_steps(1) + Lines{"pause 1 continue"} +
              set_steps(2) + Lines{"pause 2 command", "step 2 reply echo hi -> 0"} + after_sets(2) +
              Lines{"pause 0 continue", "flag", "end 0"};
     }},
    {"SolverExitsThreeOnSetTwo", "3 0\r\n",
     [](const Drive& d) { d.write("MOVRA.EXE.exits", "0 3 0"); }, std::nullopt,
     [] {
       // Only set 2's solver exits 3; sets after it still run, and the results of all three sets
       // are still kept.
       return Lines{"run", "settings 3 0"} + set_steps(1) + set_steps(2, 3) + set_steps(3) +
              after_sets(3) + Lines{"flag", "end 0"};
     }},
    {"MissingSetFile", "2 0\r\n", [](const Drive& d) { d.remove("FSM2.TXT"); }, std::nullopt,
     [] {
       // The missing FSM2.TXT only makes set 2's first copy exit 1; the solver and the collect
       // still run.
       return Lines{"run", "settings 2 0"} + set_steps(1) + set_steps(2, 0, 1) + after_sets(2) +
              Lines{"flag", "end 0"};
     }},
    {"SolverMissing", "1 0\r\n", [](const Drive& d) { d.remove(kSolver); }, std::nullopt,
     [] {
       // The launch failure's pause comes at once; then the collect copy
       // finds no result to copy.
       Lines steps = set_steps(1);
       // set_steps(1) is copy, copy, solve, collect. The solve becomes "not started", the pause
       // takes the collect's place, and the collect comes last with exit 1.
       steps[2] = "step 1 solve C:\\ZEMB\\MOVRA.EXE not started";
       steps[3] = "pause 1 continue";
       steps.push_back("step 1 collect copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut1.txt -> 1");
       return Lines{"run", "settings 1 0"} + steps + after_sets(0) + Lines{"flag", "end 0"};
     }},
    {"AResultOfALongerEarlierRun", "2 0\r\n",
     [](const Drive& d) { d.write("FasmaOut3.txt", "3 3\r\n"); }, std::nullopt,
     [] {
       // The leftover FasmaOut3.txt shows up among the kept results although only two sets ran.
       Lines after = after_sets(3);
       return Lines{"run", "settings 2 0"} + set_steps(1) + set_steps(2) + after +
              Lines{"flag", "end 0"};
     }},
    {"FlagLeftFromAnEarlierRun", "1 0\r\n", [](const Drive& d) { d.write("FLAG1.TXT", " OK\r\n"); },
     std::nullopt,
     [] {
       // The leftover flag file ends the run with an open error in place of the "flag" record.
       return Lines{"run", "settings 1 0"} + set_steps(1) + after_sets(1) +
              Lines{"end 1 6415 OPEN C:\\ZEMB\\FLAG1.TXT"};
     }},
    {"MalformedControlFile", "1 x\r\n", nullptr, std::nullopt,
     [] {
       // A bad control file ends the run before any settings record.
       return Lines{"run", "end 1 6101 READ C:\\ZEMB\\CONTROL.TXT"};
     }},
    {"InputEndsAtAPause", "1 1\r\n", nullptr, "",
     [] {
       // Empty input ends the run at the first pause, with a read error on CON.
       return Lines{"run", "settings 1 1"} + set_steps(1) + Lines{"end 1 6501 READ CON"};
     }},
};

// Names each instance after its case, so the names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Runs, JournalRun, ::testing::ValuesIn(kJournalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JournalRecords, NonAsciiBytesOfAReplyAreEscapedOneByOne) {
  Drive drive;
  drive.write("CONTROL.TXT", "-1 1\r\n");
  RunOptions options;
  options.input_file = "echo caf\xe9 \xc3\xa9\n";
  options.environment.push_back({"SETCTL_JOURNAL", journal_setting(drive)});
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.status, 0);
  const std::string journal = read_bytes(journal_file(drive));
  // Searches the raw text to pin the escape form itself, including its upper-case hex digits.
  EXPECT_NE(journal.find(R"("command":"echo caf\u00E9 \u00C3\u00A9")"), std::string::npos)
      << journal;
  for (const json& record : parse_records(journal)) {
    if (record["event"] == "step" && record["kind"] == "reply") {
      // Parsed, the same command is the three code points U+00E9, U+00C3, U+00A9.
      EXPECT_EQ(record["command"], "echo caf\u00e9 \u00c3\u00a9");
    }
  }
}

TEST(JournalFault, JournalInADirectoryThatDoesNotExistStopsTheRunBeforeAnything) {
  // Run with and without a control file: the bad journal must stop the run first either way, leave
  // CONTROL.TXT as it was or absent, and start nothing.
  for (const bool control_present : {true, false}) {
    SCOPED_TRACE(control_present ? "control file present" : "no control file");
    Drive drive;
    if (control_present) drive.write("CONTROL.TXT", "1 1\r\n");
    // Under wine the plain drive is the prefix's C:, so C:\nowhere and root()+"/nowhere" name the
    // same place, which 591 checks was not created.
    const std::string setting =
        windows_build() ? "C:\\nowhere\\journal.jsonl" : drive.root() + "/nowhere/journal.jsonl";
    RunOptions options;
    options.environment.push_back({"SETCTL_JOURNAL", setting});
    const RunResult run = run_program(drive, options);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "setctl: journal " + setting + ": directory or drive not found\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(drive.calls(), "") << "nothing started";
    EXPECT_EQ(drive.read("CONTROL.TXT"),
              control_present ? std::optional<std::string>("1 1\r\n") : std::nullopt);
    EXPECT_FALSE(fs::exists(drive.root() + "/nowhere"));
  }
}

// A folder named as the journal is said to be one, not a refused access.
TEST(JournalFault, FolderNamedAsTheJournalIsSaidToBeOne) {
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  const std::string setting = windows_build() ? "C:\\ZEMB" : drive.root() + "/ZEMB";
  RunOptions options;
  options.environment.push_back({"SETCTL_JOURNAL", setting});
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "setctl: journal " + setting + ": is a folder, not a file: name a file in it\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(drive.calls(), "") << "nothing started";
}

// A file system of one page: the journal of twelve sets does not fit.
class SmallFileSystem {
 public:
  // Mounting needs privilege; when mkdtemp or mount fails, mounted() stays false and the test
  // reports that case as skipped.
  SmallFileSystem() {
    std::string pattern = (fs::temp_directory_path() / "setctl-journal-fs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    directory_ = pattern;
    // A 4k tmpfs holds one page, enough for the first records but not a twelve-set journal.
    mounted_ = ::mount("tmpfs", directory_.c_str(), "tmpfs", 0, "size=4k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount(directory_.c_str());
    // fs::remove deletes only an empty directory, so the journal is removed at 669 before this
    // runs.
    if (!directory_.empty()) fs::remove(directory_);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
  bool mounted_ = false;
};

TEST(JournalFault, FullFileSystemLeavesTheRunUnchangedAndTheJournalWhole) {
  SKIP_ON_WINDOWS();
  SmallFileSystem small;
  struct Case {
    std::string what;
    std::string journal;  // empty: the case cannot be had here
  };
  const Case cases[] = {
      {"a file system that fills up", small.mounted() ? small.directory() + "/journal.jsonl" : ""},
      {"/dev/full", "/dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.journal.empty()) {
      std::cerr << "skipped " << c.what << ": no tmpfs can be mounted here\n";
      continue;
    }
    // Only control, lay_out and input are read by run_case, so expected can be null here.
    const JournalCase twelve{"", "12 1\r\n", nullptr, std::nullopt, nullptr};
    const Outcome off = run_case(twelve, false);
    Drive drive;
    drive.write("CONTROL.TXT", twelve.control);
    RunOptions options;
    options.environment.push_back({"SETCTL_JOURNAL", c.journal});
    const RunResult run = run_program(drive, options);
    EXPECT_EQ(run.out, off.run.out);
    // The journal's one complaint is added after everything the run writes without a journal.
    EXPECT_EQ(run.err,
              off.run.err + "setctl: journal " + c.journal + ": no space left on the device\n");
    EXPECT_EQ(run.status, off.run.status);
    EXPECT_EQ(zemb_files(drive), off.files);
    // /dev/full cannot be read back; the tmpfs journal must still parse as whole lines and must
    // lack the end record.
    if (c.journal != "/dev/full") {
      const std::string journal = read_bytes(c.journal);
      EXPECT_GT(journal.size(), 0u) << "the first records fit";
      const std::vector<json> records = parse_records(journal);
      ASSERT_FALSE(records.empty());
      EXPECT_NE(records.back()["event"], "end") << "the end did not fit";
      fs::remove(c.journal);
    }
  }
}

TEST(JournalFault, ChildrenSeeNoJournalDescriptor) {
  SKIP_ON_WINDOWS();
  Drive drive;
  drive.write("CONTROL.TXT", "1 0\r\n");
  drive.install_stand_in("shell");
  for (const char* name : {"shell", kSolver, kAdding, kDifferences}) {
    // An empty <name>.fds file is given for each child program, and each child's descriptor line
    // is then expected in fds.log.
    drive.write(std::string(name) + ".fds", "");
  }
  RunOptions options;
  options.environment.push_back({"COMSPEC", drive.path("shell")});
  options.environment.push_back({"SETCTL_JOURNAL", journal_setting(drive)});
  const RunResult run = run_program(drive, options);
  EXPECT_EQ(run.status, 0);
  std::string expected;
  // In the order of silent_run(1): the two stage copies and the collect copy go through the shell,
  // between the solver, adding and differences programs.
  for (const char* name : {"shell", "shell", kSolver, "shell", kAdding, kDifferences}) {
    expected += std::string(name) + " fds 0 1 2 ignored blocked\n";
  }
  EXPECT_EQ(drive.read("fds.log"), expected);
  // silent_run(1) has 11 summaries: run, settings, four steps, results, add, differences, flag and
  // end.
  EXPECT_EQ(summaries(parse_records(read_bytes(journal_file(drive)))).size(), 11u);
}

TEST(JournalFault, InterruptAtAPauseEndsTheJournalWithTheSignalAndThePause) {
  SKIP_ON_WINDOWS();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    Drive drive;
    drive.write("CONTROL.TXT", "-1 1\r\n");
    RunOptions options;
    options.environment.push_back({"SETCTL_JOURNAL", journal_setting(drive)});
    // No pieces, kept open: the pause at set 0 waits on input rather than reading its end.
    options.input_pipe = PipeInput{{}, {}, /*stays_open=*/true};
    options.interrupt = Interrupt{
        signal, [](const std::string& out) { return out.find(kPrompt) != std::string::npos; },
        false};
    const RunResult run = run_program(drive, options);
    EXPECT_EQ(run.signal, signal);
    const std::vector<json> records = parse_records(read_bytes(journal_file(drive)));
    // The run status is 128 plus the signal, for example "end 130 signal 2 in wait 0" for SIGINT.
    EXPECT_EQ(summaries(records), Lines({"run", "settings -1 1"}) + after_sets(0) +
                                      Lines({"end " + std::to_string(128 + signal) + " signal " +
                                             std::to_string(signal) + " in wait 0"}));
    // The pause had begun: its wait record comes just before the end.
    ASSERT_GE(records.size(), 2u);
    // summaries drops the wait record, so it is checked here to sit just before the end.
    EXPECT_EQ(records[records.size() - 2].value("event", ""), "wait");
  }
}

}  // namespace
}  // namespace e2e
