// A stand-in for the calculation programs. Copied into the installation
// directory under a program's name, it appends its name and arguments to
// calls.log beside itself, prints `<name>.say` if present, ends with the code
// in `<name>.exit` (0 without one), or with the n-th number of `<name>.exits`
// at its n-th start (0 past the last; starts counted in `<name>.exits.count`). As the solver it
// also notes what was staged for it in staged.log and writes FasmaOut.txt from it.
//
// A file `<name>.sleep` beside it holds milliseconds to sleep before it ends
// (`<name>.sleeps`: the n-th number at its n-th start); its process id is
// written to `<name>.pid` first, so that a test knows it is running.
// A file `<name>.start` names a program beside it that it starts first and
// leaves running, as a solver may start a helper of its own; `<name>.beat`
// names a file (anywhere) it adds a byte to every 100 ms while it sleeps,
// so that a test sees whether it still runs once its drive is gone.
//
// On POSIX, files beside it named after it ask for more:
// - `<name>.fds`: appends to fds.log the descriptors it was started with and
//   the signals it was started ignoring and blocking;
// - `<name>.probe`: call numbers (counted in `<name>.count`) at which it
//   appends to probe.log its parent's open descriptor count and resident
//   memory in kB, taken once the parent waits for it;
// - `<name>.signal`: a signal number it ends by instead of exiting.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#endif

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "own_path.h"

namespace {

std::string read_whole(const std::string& path, bool* found = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (found != nullptr) *found = static_cast<bool>(in);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifndef _WIN32

// The entries of a /proc directory of descriptors, without the one this
// listing itself holds open.
std::vector<std::string> descriptors(const std::string& directory) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return names;
  const std::string own = std::to_string(::dirfd(listing));
  const bool listing_self = directory == "/proc/self/fd";
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || (listing_self && name == own)) continue;
    names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

std::string inheritance_report(const std::string& name) {
  std::vector<int> fds;
  for (const std::string& fd : descriptors("/proc/self/fd")) fds.push_back(std::stoi(fd));
  std::sort(fds.begin(), fds.end());
  std::ostringstream line;
  line << name << " fds";
  for (int fd : fds) line << ' ' << fd;
  line << " ignored";
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      line << ' ' << signal;
    }
  }
  line << " blocked";
  sigset_t blocked;
  if (::sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0) {
    for (int signal = 1; signal < NSIG; ++signal) {
      if (::sigismember(&blocked, signal) == 1) line << ' ' << signal;
    }
  }
  line << '\n';
  return line.str();
}

void sleep_ms(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

long own_pid() {
  return static_cast<long>(::getpid());
}

extern "C" char** environ;

void start_and_leave(const std::string& program) {
  char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t child = 0;
  static_cast<void>(::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ));
}

// Once this program runs, its parent can be asleep only in its wait for it;
// before that it may still hold descriptors of the start it is finishing.
void wait_until_parent_waits(const std::string& proc) {
  for (int tries = 0; tries < 10000; ++tries) {
    const std::string stat = read_whole(proc + "/stat");
    const auto name_end = stat.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S') {
      return;
    }
    sleep_ms(1);
  }
}

std::string parent_probe() {
  const std::string proc = "/proc/" + std::to_string(::getppid());
  wait_until_parent_waits(proc);
  std::istringstream status(read_whole(proc + "/status"));
  std::string rss = "?";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) std::istringstream(line.substr(6)) >> rss;
  }
  return std::to_string(descriptors(proc + "/fd").size()) + " " + rss;
}

void probe(const std::string& here, const std::string& name) {
  bool has_probe = false;
  std::istringstream wanted(read_whole(here + name + ".probe", &has_probe));
  if (!has_probe) return;
  long call = 0;
  std::istringstream(read_whole(here + name + ".count")) >> call;
  ++call;
  std::ofstream(here + name + ".count", std::ios::binary | std::ios::trunc) << call;
  for (long at = 0; wanted >> at;) {
    if (at != call) continue;
    std::ofstream(here + "probe.log", std::ios::binary | std::ios::app)
        << call << " " << parent_probe() << "\n";
  }
}

void end_by_signal(const std::string& here, const std::string& name) {
  bool has_signal = false;
  std::istringstream number(read_whole(here + name + ".signal", &has_signal));
  if (!has_signal) return;
  int signal = 0;
  number >> signal;
  // No core file, and no handler of a sanitizer runtime in the way.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  static_cast<void>(::signal(signal, SIG_DFL));
  ::kill(::getpid(), signal);
}

#endif

#ifdef _WIN32

void sleep_ms(long ms) {
  Sleep(static_cast<DWORD>(ms));
}

long own_pid() {
  return static_cast<long>(GetCurrentProcessId());
}

void start_and_leave(const std::string& program) {
  std::string command_line = "\"" + program + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &started)) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
}

#endif

// Counts this start in `counter` and gives the code `codes` lists for it.
int nth_start_code(const std::string& counter, std::istream& codes) {
  long start = 0;
  std::istringstream(read_whole(counter)) >> start;
  ++start;
  std::ofstream(counter, std::ios::binary | std::ios::trunc) << start;
  int code = 0;
  for (long at = 1; at <= start; ++at) {
    if (!(codes >> code)) return 0;
  }
  return code;
}

void announce_and_sleep(const std::string& here, const std::string& name) {
  bool has_sleep = false;
  std::istringstream ms(read_whole(here + name + ".sleep", &has_sleep));
  long duration = 0;
  ms >> duration;
  bool has_sleeps = false;
  std::istringstream sleeps(read_whole(here + name + ".sleeps", &has_sleeps));
  if (has_sleeps) duration = nth_start_code(here + name + ".sleeps.count", sleeps);
  if ((!has_sleep && !has_sleeps) || (has_sleeps && duration == 0)) return;
  // Whole or not at all: a test polls for the file.
  const std::string pid_file = here + name + ".pid";
  std::ofstream(pid_file + ".new", std::ios::binary) << own_pid();
  static_cast<void>(std::rename((pid_file + ".new").c_str(), pid_file.c_str()));
  bool has_beat = false;
  std::string beat = read_whole(here + name + ".beat", &has_beat);
  while (!beat.empty() && (beat.back() == '\n' || beat.back() == '\r')) beat.pop_back();
  if (!has_beat) {
    sleep_ms(duration);
    return;
  }
  for (long slept = 0; slept < duration; slept += 100) {
    std::ofstream(beat, std::ios::binary | std::ios::app) << '.';
    sleep_ms(100);
  }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// A leak check at every end of a test double only costs time.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}
#endif

int main(int argc, char** argv) {
  const OwnPath self = own_path(argc > 0 ? argv[0] : nullptr);
  const std::string& here = self.directory;
  const std::string& name = self.name;

#ifndef _WIN32
  // Before this program opens anything of its own.
  if (std::ifstream(here + name + ".fds")) {
    const std::string report = inheritance_report(name);
    std::ofstream(here + "fds.log", std::ios::binary | std::ios::app) << report;
  }
#endif

  std::string entry = name;
  for (int i = 1; i < argc; ++i) entry += std::string(" ") + argv[i];

  if (name == "MOVRA.EXE") {
    bool have_fsm = false;
    bool have_disc = false;
    const std::string fsm = read_whole(here + "FSM.TXT", &have_fsm);
    const std::string disc = read_whole(here + "disc-line.dat", &have_disc);
    std::ofstream(here + "staged.log", std::ios::binary | std::ios::app)
        << "FSM.TXT=" << (have_fsm ? fsm : "-") << " disc-line.dat=" << (have_disc ? disc : "-")
        << "\n";
    std::ofstream(here + "FasmaOut.txt", std::ios::binary) << "solved " << fsm << "+" << disc;
  }
  std::ofstream(here + "calls.log", std::ios::binary | std::ios::app) << entry << "\n";
#ifdef _WIN32
  // The command line exactly as the child received it, to the byte.
  std::ofstream(here + "command-lines.log", std::ios::binary | std::ios::app)
      << GetCommandLineA() << "\n";
  // What the stand-in prints must reach the console unchanged, as on POSIX.
  _setmode(_fileno(stdout), _O_BINARY);
#else
  probe(here, name);
#endif

  bool has_say = false;
  const std::string say = read_whole(here + name + ".say", &has_say);
  if (has_say) std::cout << say << std::flush;

  bool has_start = false;
  std::string helper = read_whole(here + name + ".start", &has_start);
  while (!helper.empty() && (helper.back() == '\n' || helper.back() == '\r')) helper.pop_back();
  if (has_start) start_and_leave(here + helper);

  announce_and_sleep(here, name);
#ifndef _WIN32
  end_by_signal(here, name);
#endif

  bool has_exit = false;
  std::istringstream code(read_whole(here + name + ".exit", &has_exit));
  int status = 0;
  if (has_exit) code >> status;
  bool has_exits = false;
  std::istringstream codes(read_whole(here + name + ".exits", &has_exits));
  if (has_exits) status = nth_start_code(here + name + ".exits.count", codes);
  return status;
}
