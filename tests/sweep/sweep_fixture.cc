/*
 * Builds the on-disk studies that setctl-sweep's tests use and runs real programs against them.
 * `make_template` copies the sample programs into a template folder, and `study_cases`, `sets` and
 * `make_case` write case folders of CR LF set files. `start`, `finish` and `run` spawn a program
 * with a merged environment and collect its status, stdout and stderr from files. `run_by_hand`
 * lays out a drive the way a person would, runs setctl there, and returns the files the run
 * changed. The other helpers read folders back (`files_below`, `names_in`, `folder_contents`) and
 * make output comparable (`without_times`).
 */
#include "sweep_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sweep_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // Each node of the test cluster has a /tmp of its own, so a study that its
  // tasks run must lie where every node sees it; scripts/slurm-up.sh names
  // such a folder.
  const char* shared = std::getenv("SETCTL_SLURM_SHARED_DIR");
  // An unset or empty SETCTL_SLURM_SHARED_DIR falls back to the system temporary folder.
  const fs::path parent =
      shared != nullptr && *shared != '\0' ? fs::path(shared) : fs::temp_directory_path();
  std::string pattern = (parent / "setctl-sweep-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so `pattern` has to be a writable buffer and
  // then holds the created folder's name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are swallowed so the destructor never throws, even when a test has already removed or
  // locked the folder.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  // Missing parent folders are created first, so a case file such as `folder/FSM1.TXT` can be
  // written into a fresh folder.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, and `still_running` and the tests rely on
// that to mean "absent".
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a dangling symlink still counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> files_below(const std::string& root) {
  std::vector<std::string> files;
  // A missing root gives an empty list instead of an exception, so a folder that was never created
  // can be compared too.
  if (!fs::is_directory(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Only one level is listed, with no recursion, and the listing includes folders; `.` and `..`
// never appear.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> folder_contents(const std::string& root) {
  std::map<std::string, std::string> found;
  // There is no is_directory guard here, so `root` must exist or the iterator throws.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string below = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      found[below] = "(folder)";
      continue;
    }
    const std::string bytes = read_file(entry.path().string());
    // std::hash values are only comparable within one process, so maps can be compared before and
    // after inside a single test run but not across runs.
    found[below] = std::to_string(bytes.size()) + " bytes, hash " +
                   std::to_string(std::hash<std::string>{}(bytes));
  }
  return found;
}

bool still_running(int pid) {
  // At most 100 polls 20 ms apart, about two seconds, before the process is taken to be still
  // alive.
  for (int tries = 0; tries < 100; ++tries) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the last ") " because the command name in parentheses may itself
    // contain ") ". An empty read means /proc has no entry, so the process is gone.
    const std::size_t state = stat.rfind(") ");
    if (stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z')) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// For example, "a     ok  1.50s" becomes "a ok T": each time is replaced first, then runs of
// spaces collapse, so column padding that depended on a time's width drops out.
std::string without_times(const std::string& table) {
  static const std::regex time("[0-9]+\\.[0-9]+s");
  static const std::regex blanks(" +");
  return std::regex_replace(std::regex_replace(table, time, "T"), blanks, " ");
}

int start(const Launch& launch, const std::string& out_file, const std::string& err_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input, output and error are opened in the child, so a missing `launch.input` makes
  // the spawn fail instead of running with no input.
  posix_spawn_file_actions_addopen(&actions, 0, launch.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> environment;
  // An inherited variable is dropped whenever `launch.environment` names it, so a given entry
  // replaces it and an empty one removes it. For example, {"TMPDIR", ""} leaves TMPDIR unset in
  // the child.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (launch.environment.count(name) == 0) environment.push_back(text);
  }
  for (const auto& [name, value] : launch.environment) {
    if (!value.empty()) environment.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  // The arguments are copied because posix_spawn takes non-const char*, and the `environment` and
  // `words` strings must outlive the spawn call that points into them.
  std::vector<std::string> words = launch.argv;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  // posix_spawn does not search PATH, so `argv[0]` must be a path to the program.
  const int error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + launch.argv[0]);
  return child;
}

Ran finish(int child, const std::string& out_file, const std::string& err_file) {
  int raw = 0;
  while (::waitpid(child, &raw, 0) < 0) {
  }
  Ran ran;
  // A signal-killed child reports as 128 plus the signal, so SIGTERM (15) gives 143, matching
  // shell convention.
  ran.status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
  ran.out = read_file(out_file);
  ran.err = read_file(err_file);
  return ran;
}

Ran run(const Launch& launch) {
  TempDir own;
  const std::string folder = launch.folder.empty() ? own.path() : launch.folder;
  // The capture files are hidden names inside the folder and are unlinked after reading, so the
  // folder's listing is left as it was.
  const std::string out = folder + "/.out";
  const std::string err = folder + "/.err";
  Ran ran = finish(start(launch, out, err), out, err);
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  return ran;
}

std::string sweep_program() {
  if (const char* installed = std::getenv("SETCTL_UNDER_TEST"); installed && *installed != '\0') {
    // The sweep program is taken from the same folder as the program under test, so both come from
    // one installation.
    return (fs::path(installed).parent_path() / "setctl-sweep").string();
  }
  // SETCTL_SWEEP_BUILT is a path fixed at compile time.
  return SETCTL_SWEEP_BUILT;
}

std::string setctl_program() {
  return (fs::path(sweep_program()).parent_path() / "setctl").string();
}

void make_template(const std::string& folder) {
  fs::create_directories(folder);
  // Each built sample is copied under the file name the programs are run by; existing copies are
  // overwritten so a template can be rebuilt in place.
  const std::pair<const char*, const char*> programs[] = {{EXAMPLE_SOLVER, "MOVRA.EXE"},
                                                          {EXAMPLE_ADDER, "plexamund.exe"},
                                                          {EXAMPLE_DIFFERENCES, "KESTU.exe"}};
  for (const auto& [built, name] : programs) {
    fs::copy_file(built, fs::path(folder) / name, fs::copy_options::overwrite_existing);
  }
}

// Every line, the last too, ends with CR LF; an empty vector gives an empty string.
std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

void make_case(const std::string& folder, const CaseFiles& files) {
  fs::create_directories(folder);
  // Only CONTROL.TXT is converted to CR LF here; the other files are written byte for byte, so
  // callers pass them through `crlf` themselves.
  write_file(folder + "/CONTROL.TXT", crlf({files.control}));
  for (const auto& [name, bytes] : files.files) write_file(folder + "/" + name, bytes);
}

namespace {

// Sets 1 to `count`, each of three values, so the adding program takes them.
std::map<std::string, std::string> sets(int count, int factor) {
  // For set 2 with factor 1, for example, FSM2.TXT holds "2 4 7.5" and D2.TXT holds "3", each
  // followed by CR LF. A distinct factor per case keeps the cases' files different.
  std::map<std::string, std::string> files;
  for (int set = 1; set <= count; ++set) {
    const std::string k = std::to_string(set);
    files["FSM" + k + ".TXT"] =
        crlf({std::to_string(set) + " " + std::to_string(set * 2) + " 7.5"});
    files["D" + k + ".TXT"] = crlf({std::to_string(factor + set)});
  }
  return files;
}

}  // namespace

std::map<std::string, CaseFiles> study_cases() {
  std::map<std::string, CaseFiles> cases;
  // The first word of each control line equals the number of sets the case writes; only the
  // operator case has a non-zero second word.
  cases["load-1"] = {"3 0", sets(3, 1)};
  cases["load-2"] = {"3 0", sets(3, 2)};
  cases["one-set"] = {"1 0", sets(1, 3)};
  cases["ten-sets"] = {"10 0", sets(10, 4)};
  cases["two-sets"] = {"2 0", sets(2, 5)};
  CaseFiles failing = {"3 0", sets(3, 6)};
  failing.files["FSM2.TXT"] = crlf({"1 x 3"});  // the solver refuses set 2
  cases["solver-fails"] = failing;
  CaseFiles missing = {"3 0", sets(3, 7)};
  missing.files.erase("D3.TXT");
  cases["missing-set"] = missing;
  CaseFiles operated = {"3 1", sets(3, 8)};
  // Five LF-only empty lines fed to the program as replies; run_by_hand keeps this file out of the
  // drive.
  operated.files["REPLIES.TXT"] = "\n\n\n\n\n";
  cases["operator"] = operated;
  return cases;
}

std::string journal_of(int sets, const std::vector<std::string>& records) {
  // The fixed time, pid and version make every generated journal byte-identical from run to run.
  std::string text =
      R"({"event":"run","time":"2026-12-13T10:00:00.000Z","pid":7,"version":"0.1.0",)"
      R"("platform":"posix"})"
      "\n"
      R"({"event":"settings","time":"2026-12-13T10:00:00.000Z","set_count":)" +
      std::to_string(sets) + R"(,"interactive":0})" + "\n";
  for (const std::string& record : records) text += record + "\n";
  return text;
}

// The two records are joined by one newline with none after, so a call passed to `journal_of` as a
// single record still yields two lines.
std::string step_records(int set, const std::string& kind, const std::string& command, int code) {
  const std::string fields = "\"set\":" + std::to_string(set) + ",\"kind\":\"" + kind +
                             "\",\"command\":\"" + command + "\"";
  return R"({"event":"begin","time":"2026-12-13T10:00:01.000Z",)" + fields +
         "}\n"
         R"({"event":"step","time":"2026-12-13T10:00:02.000Z",)" +
         fields + ",\"started\":true,\"code\":" + std::to_string(code) + ",\"ms\":1000}";
}

HandRun run_by_hand(const std::string& template_dir, const std::string& case_dir,
                    const std::string& scratch) {
  const std::string drive = scratch + "/drive";
  const std::string zemb = drive + "/ZEMB";
  fs::create_directories(zemb);
  // The template is copied before the case, so a case file with the same name as a template file
  // replaces it.
  for (const std::string& from : {template_dir, case_dir}) {
    for (const std::string& name : files_below(from)) {
      if (from == case_dir && name == "REPLIES.TXT") continue;
      fs::copy_file(from + "/" + name, zemb + "/" + name, fs::copy_options::overwrite_existing);
    }
  }
  std::map<std::string, std::string> before;
  // Contents are snapshotted before the run so that only new or altered files end up in `changed`;
  // files the run deletes are not reported.
  for (const std::string& name : files_below(zemb)) before[name] = read_file(zemb + "/" + name);
  Launch launch;
  launch.argv = {setctl_program()};
  launch.environment = {{"SETCTL_DRIVE_C", drive}, {"SETCTL_JOURNAL", scratch + "/journal.jsonl"}};
  // Without a replies file, `input` keeps its default of /dev/null.
  if (exists(case_dir + "/REPLIES.TXT")) launch.input = case_dir + "/REPLIES.TXT";
  // The capture files go to `scratch`, not the drive, so they are not counted as changed files.
  launch.folder = scratch;
  HandRun hand;
  hand.ran = run(launch);
  for (const std::string& name : files_below(zemb)) {
    const std::string bytes = read_file(zemb + "/" + name);
    const auto found = before.find(name);
    if (found == before.end() || found->second != bytes) hand.changed[name] = bytes;
  }
  return hand;
}

}  // namespace sweep_test
