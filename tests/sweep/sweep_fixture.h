// Studies made on disk for setctl-sweep's tests: a template of the sample
// calculation programs, cases of set files, and the programs run for real.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sweep_test {

// A folder of its own under the system's temporary folder, removed after.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Every regular file below `root`, relative to it, sorted.
std::vector<std::string> files_below(const std::string& root);
// Every name in a folder, hidden ones too.
std::vector<std::string> names_in(const std::string& folder);
// Every file below `root` with its size and a hash of its bytes (a program
// that differs is not printed whole), and every folder, empty ones too: an
// installation compared before and after.
std::map<std::string, std::string> folder_contents(const std::string& root);
// Whether a process is still running: gone, or a zombie nobody waits for,
// is not. One killed the moment its study ended is given a moment to go.
bool still_running(int pid);
// A table with its run times left out, and its columns with them.
std::string without_times(const std::string& table);

struct Ran {
  int status = -1;  // 128+N when killed by signal N
  std::string out;
  std::string err;
};

struct Launch {
  std::vector<std::string> argv;
  std::map<std::string, std::string> environment;  // added; "" removes
  std::string input = "/dev/null";
  std::string folder;  // where its output files go; a temporary one when empty
};

// Starts a program; its process id. `finish` waits for it and reads what it
// wrote.
int start(const Launch& launch, const std::string& out_file, const std::string& err_file);
Ran finish(int child, const std::string& out_file, const std::string& err_file);
Ran run(const Launch& launch);

// setctl-sweep beside the program under test (SETCTL_UNDER_TEST), else the built one.
std::string sweep_program();
// setctl beside it.
std::string setctl_program();

// A template folder: the sample programs under their installed names.
void make_template(const std::string& folder);

// Text in the programs' form: every line with CR LF.
std::string crlf(const std::vector<std::string>& lines);

struct CaseFiles {
  std::string control;                       // the first line of CONTROL.TXT
  std::map<std::string, std::string> files;  // name -> bytes
};
void make_case(const std::string& folder, const CaseFiles& files);

// The study of the tests: eight cases, among them one whose solver fails on
// a set, one missing a set file and one in operator mode with replies.
std::map<std::string, CaseFiles> study_cases();

// A journal of one run in the form setctl writes it: its start, its
// settings (`sets`, silent mode), then `records`, each a line.
std::string journal_of(int sets, const std::vector<std::string>& records);
// The begin and step records of a step that ran for a second and ended
// with `code`; `command` as JSON text ("C:\\ZEMB\\MOVRA.EXE").
std::string step_records(int set, const std::string& kind, const std::string& command, int code);

// The case run by hand as an engineer would: the template and the case's
// files in a drive, setctl with the replies as input. The files the run
// created or changed, by name, with what it printed and its status.
struct HandRun {
  std::map<std::string, std::string> changed;
  Ran ran;
};
HandRun run_by_hand(const std::string& template_dir, const std::string& case_dir,
                    const std::string& scratch);

}  // namespace sweep_test
