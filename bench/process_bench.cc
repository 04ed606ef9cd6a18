// Whole-process figures of setctl and setctl-cmd, each held against another
// program run side by side with it in the same session: the reader against
// cat, a run of N sets against the floor program and the shell peer, a run
// with the run journal against one without, the interpreter's copy against
// cp (a small file, and 1 GiB on a tmpfs and on the work directory's disk),
// and the peak resident memory of a long run against a short one. Prints
// rows of the bench/run.sh table.
//
//   process_bench --bin DIR --bench DIR --peer FILE --work DIR [--drives DIR]
//                 [--quick] [--cpu N]
//                 [--only reader,sets,journal,interpreter,copy,memory] [--verbose]
//
// --bin holds setctl and setctl-cmd, --bench the floor, nothing and
// trivial_program built beside this program; --drives (the --work directory
// unless given) gets the directories standing for C:, among them two files of
// 256 MiB, and the captured output of the runs. The copy figure puts files of
// 1 GiB on a tmpfs (the drives' directory when it is one, else /dev/shm) and
// in the work directory while it runs. --cpu N runs
// everything on that one CPU; --verbose shows every timing on standard error.
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "table.h"

namespace {

namespace fs = std::filesystem;

struct Config {
  bool quick = false;
  int cpu = -1;
  std::string only;  // comma-separated figures, or all
  bool verbose = false;
  std::string bin;
  std::string bench;
  std::string peer;
  std::string work;
  std::string drives;  // where the drive directories go; the work directory if empty
};

[[noreturn]] void die(const std::string& message) {
  static_cast<void>(std::fprintf(stderr, "process_bench: %s\n", message.c_str()));
  std::exit(1);
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_whole(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) die("cannot write " + path);
}

double now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One program start: what to run, where, with which standard streams.
struct Command {
  std::string label;
  std::vector<std::string> argv;
  std::string cwd;
  std::vector<std::string> environment;
  std::string output = "/dev/null";
  // Untimed preparation before every run (removing the flag file).
  std::function<void()> before;
};

struct Outcome {
  double seconds = 0;
  int status = 0;
  long max_rss_kib = 0;  // of the program and the children it waited for
};

class Runner {
 public:
  explicit Runner(std::string errors) : errors_(std::move(errors)) {}

  // Runs `command` and waits for it; the clock runs from just before the
  // spawn to just after the wait.
  Outcome run(const Command& command) const {
    if (command.before) command.before();
    std::vector<char*> argv = pointers(command.argv);
    std::vector<char*> envp = pointers(command.environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, command.output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());
    Outcome outcome;
    pid_t child = 0;
    const double start = now();
    const int error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) die("cannot start " + command.argv[0] + ": " + std::strerror(error));
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) == -1) {
      if (errno != EINTR) die("wait4 failed");
    }
    outcome.seconds = now() - start;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.max_rss_kib = usage.ru_maxrss;
    return outcome;
  }

  // Runs `command` and insists on exit status 0.
  Outcome run_ok(const Command& command) const {
    const Outcome outcome = run(command);
    if (outcome.status != 0) {
      die(command.label + " ended with status " + std::to_string(outcome.status) + ": " +
          read_whole(errors_));
    }
    return outcome;
  }

  // The peak resident memory of the program itself, without its children:
  // its high-water mark read from /proc as it exits, under ptrace. Nothing
  // when ptrace is not allowed here.
  std::optional<long> peak_rss_kib(const Command& command) const {
    if (command.before) command.before();
    std::vector<char*> argv = pointers(command.argv);
    std::vector<char*> envp = pointers(command.environment);
    const pid_t child = ::fork();
    if (child == -1) die("fork failed");
    if (child == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(command.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || ::chdir(command.cwd.c_str()) != 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    std::optional<long> peak;
    bool traced = false;
    int status = 0;
    for (;;) {
      if (::waitpid(child, &status, 0) == -1) {
        if (errno == EINTR) continue;
        die("waitpid failed");
      }
      if (WIFEXITED(status) || WIFSIGNALED(status)) break;
      if (!WIFSTOPPED(status)) continue;
      int deliver = 0;
      if (!traced && WSTOPSIG(status) == SIGTRAP) {
        // Stopped at its exec: ask to be told of its exit as well.
        traced = true;
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
      } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        peak = high_water_mark(child);
      } else {
        deliver = WSTOPSIG(status);
      }
      ::ptrace(PTRACE_CONT, child, nullptr, deliver);
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 125) return std::nullopt;
    if (code != 0) die(command.label + " ended with status " + std::to_string(code));
    return peak;
  }

 private:
  static std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (const std::string& s : strings) result.push_back(const_cast<char*>(s.c_str()));
    result.push_back(nullptr);
    return result;
  }

  static std::optional<long> high_water_mark(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return std::nullopt;
  }

  std::string errors_;
};

// Runs every command `rounds` times, one of each per round in an order
// shuffled anew for every round, so that none always follows the same other
// one. Gives the seconds of every run, by command and round. One round first
// warms the caches.
bool verbose = false;

std::vector<std::vector<double>> rounds_side_by_side(const Runner& runner,
                                                     const std::vector<Command>& commands,
                                                     int rounds) {
  for (const Command& command : commands) runner.run_ok(command);
  std::vector<std::vector<double>> seconds(commands.size());
  std::vector<std::size_t> order(commands.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::mt19937 shuffle(std::random_device{}());
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (const std::size_t which : order) {
      seconds[which].push_back(runner.run_ok(commands[which]).seconds);
    }
  }
  if (verbose) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      std::string line = commands[i].label + ":";
      for (const double s : seconds[i]) line += bench::format(" %.2f", s * 1e3);
      static_cast<void>(std::fprintf(stderr, "%s ms\n", line.c_str()));
    }
  }
  return seconds;
}

// The median of each command's seconds.
std::vector<double> medians(const std::vector<std::vector<double>>& runs) {
  std::vector<double> result;
  result.reserve(runs.size());
  for (const std::vector<double>& seconds : runs) result.push_back(median(seconds));
  return result;
}

// The median seconds of each command, run as above.
std::vector<double> side_by_side(const Runner& runner, const std::vector<Command>& commands,
                                 int rounds) {
  return medians(rounds_side_by_side(runner, commands, rounds));
}

// A directory standing for C:, with ZEMB holding the trivial program as
// every calculation program and the inputs of sets 1 to 10.
struct Drive {
  std::string root;
  std::string zemb;

  Drive(const std::string& directory, const std::string& program) : root(directory) {
    fs::remove_all(root);
    zemb = root + "/ZEMB";
    fs::create_directories(zemb);
    for (const char* name : {"MOVRA.EXE", "plexamund.exe", "KESTU.exe"}) {
      fs::copy_file(program, zemb + "/" + name);
    }
    for (int set = 1; set <= 10; ++set) {
      write_whole(zemb + "/FSM" + std::to_string(set) + ".TXT",
                  "set " + std::to_string(set) + " first input\r\n");
      write_whole(zemb + "/D" + std::to_string(set) + ".TXT",
                  "set " + std::to_string(set) + " second input\r\n");
    }
    // The trivial solver writes nothing: the result collected is this one.
    write_whole(zemb + "/FasmaOut.txt", "solved\r\n");
  }

  std::vector<std::string> environment() const {
    return {"PATH=/usr/bin:/bin", "SETCTL_DRIVE_C=" + root};
  }
  std::function<void()> clear_flag() const {
    const std::string flag = zemb + "/FLAG1.TXT";
    return [flag] { ::unlink(flag.c_str()); };
  }
};

class Bench {
 public:
  explicit Bench(Config config)
      : config_(std::move(config)),
        runner_(config_.drives + "/stderr.txt"),
        setctl_(config_.bin + "/setctl"),
        interpreter_(config_.bin + "/setctl-cmd"),
        trivial_(config_.bench + "/trivial_program") {
    for (const std::string& program :
         {setctl_, interpreter_, trivial_, config_.bench + "/floor", config_.bench + "/nothing"}) {
      if (::access(program.c_str(), X_OK) != 0) die("missing program " + program);
    }
  }

  void reader() {
    const std::size_t size = (config_.quick ? std::size_t{4} : std::size_t{256}) << 20;
    const std::string mib = std::to_string(size >> 20) + " MiB";
    // -1 sets: the run reads the file and starts only the adding and
    // differences programs, so the file is most of what it does.
    const std::string values = "-1 0\r\n";
    const Drive short_drive(config_.drives + "/reader-short", trivial_);
    const Drive filled_drive(config_.drives + "/reader-filled", trivial_);
    const Drive small_filled_drive(config_.drives + "/reader-filled-1mib", trivial_);
    const Drive tail_drive(config_.drives + "/reader-tail", trivial_);
    write_whole(short_drive.zemb + "/CONTROL.TXT", values);
    write_big(filled_drive.zemb + "/CONTROL.TXT", size, true, values);
    write_big(small_filled_drive.zemb + "/CONTROL.TXT", std::size_t{1} << 20, true, values);
    write_big(tail_drive.zemb + "/CONTROL.TXT", size, false, values);

    const auto run_in = [&](const Drive& drive, const std::string& label) {
      return Command{label,       {setctl_},         drive.root, drive.environment(),
                     "/dev/null", drive.clear_flag()};
    };
    const auto cat = [&](const Drive& drive, const std::string& label) {
      return Command{label,       {"/bin/cat", drive.zemb + "/CONTROL.TXT"},
                     drive.root,  drive.environment(),
                     "/dev/null", {}};
    };
    // The reading is what a run on the filled file takes beyond a run on the
    // short one; cat's is what cat takes beyond cat of the short file. This
    // machine's speed of copying a file's pages drifts by a third and more
    // over seconds, so the ratio is taken in every round, of runs a fraction
    // of a second apart, and its median reported.
    const std::vector<std::vector<double>> runs = rounds_side_by_side(
        runner_,
        {run_in(short_drive, "setctl, short control file"),
         run_in(filled_drive, "setctl, filled control file"), cat(short_drive, "cat, short file"),
         cat(filled_drive, "cat, filled file")},
        config_.quick ? 2 : 41);
    std::vector<double> round_ratios;
    round_ratios.reserve(runs[0].size());
    for (std::size_t round = 0; round < runs[0].size(); ++round) {
      round_ratios.push_back((runs[1][round] - runs[0][round]) / (runs[3][round] - runs[2][round]));
    }
    const std::vector<double> t = medians(runs);
    const double ours = t[1] - t[0];
    const double cat_cost = t[3] - t[2];
    bench::print_row({"reader, whole process: " + mib +
                          " of blank lines, then the values (run minus run on a short file)",
                      bench::milliseconds(ours) + " (" + bench::milliseconds(t[1]) + " - " +
                          bench::milliseconds(t[0]) + ")",
                      "cat: " + bench::milliseconds(cat_cost) + " (" + bench::milliseconds(t[3]) +
                          " - " + bench::milliseconds(t[2]) + ")",
                      median(round_ratios), 1.5, false, config_.quick});

    // The whole process, its start included, against cat of the same file:
    // blanks on one line, then three sets to run, or none ("-1 0": only the
    // adding and differences programs every run starts).
    for (const std::string& last : {std::string("3 0"), std::string("-1 0")}) {
      const Drive blanks_drive(config_.drives + "/reader-blanks", trivial_);
      {
        std::ofstream out(blanks_drive.zemb + "/CONTROL.TXT", std::ios::binary | std::ios::trunc);
        const std::string block(std::size_t{1} << 20, ' ');
        for (std::size_t written = 0; written < size; written += block.size()) out << block;
        out << last << "\r\n";
        if (!out) die("cannot write the control file of blanks");
      }
      const std::vector<std::vector<double>> whole = rounds_side_by_side(
          runner_,
          {run_in(blanks_drive, "setctl, blanks then " + last), cat(blanks_drive, "cat, blanks")},
          config_.quick ? 2 : 41);
      std::vector<double> whole_ratios;
      whole_ratios.reserve(whole[0].size());
      for (std::size_t round = 0; round < whole[0].size(); ++round) {
        whole_ratios.push_back(whole[0][round] / whole[1][round]);
      }
      const std::vector<double> w = medians(whole);
      bench::print_row(
          {"reader, whole process, start included: " + mib + " of blanks, then \"" + last + "\"",
           bench::milliseconds(w[0]), "cat: " + bench::milliseconds(w[1]), median(whole_ratios),
           1.2, false, config_.quick});
    }

    // Runs of a few milliseconds: many rounds to see a difference of a few percent.
    const std::vector<double> tail =
        side_by_side(runner_,
                     {run_in(short_drive, "setctl, short control file"),
                      run_in(tail_drive, "setctl, control file with a tail")},
                     config_.quick ? 2 : 201);
    bench::print_row({"reader, whole process: values, then " + mib + " of anything",
                      bench::milliseconds(tail[1]), "short file: " + bench::milliseconds(tail[0]),
                      tail[1] / tail[0], 1.05, false, config_.quick});

    // The buffer is a fixed 128 KiB that a short file touches only the start
    // of: a file of 1 MiB fills it as the big one does.
    const Peak short_peak = peak(run_in(short_drive, "setctl, short control file"));
    const Peak mib_peak = peak(run_in(small_filled_drive, "setctl, 1 MiB control file"));
    const Peak big_peak = peak(run_in(filled_drive, "setctl, filled control file"));
    bench::print_row(
        {"reader, peak resident memory: " + mib + " control file against 1 MiB",
         kib(big_peak.kib) + big_peak.note,
         "1 MiB: " + kib(mib_peak.kib) + mib_peak.note + "; short file: " + kib(short_peak.kib),
         static_cast<double>(big_peak.kib) / static_cast<double>(mib_peak.kib), 1.05, false,
         config_.quick});
  }

  void sets() {
    const Drive drive(config_.drives + "/sets", trivial_);
    const std::vector<long> counts =
        config_.quick ? std::vector<long>{30} : std::vector<long>{1000, 20000};
    for (const long n : counts) {
      write_whole(drive.zemb + "/CONTROL.TXT", std::to_string(n) + " 0\r\n");
      const Command ours{"setctl, " + std::to_string(n) + " sets",
                         {setctl_},
                         drive.root,
                         drive.environment(),
                         config_.drives + "/stdout.txt",
                         drive.clear_flag()};
      const Command floor{"floor, " + std::to_string(n) + " sets",
                          {config_.bench + "/floor", std::to_string(n), drive.root, interpreter_},
                          drive.root,
                          drive.environment(),
                          config_.drives + "/stdout.txt",
                          drive.clear_flag()};
      const Command vfork_floor{
          "floor with vfork, " + std::to_string(n) + " sets",
          {config_.bench + "/floor", "--vfork", std::to_string(n), drive.root, interpreter_},
          drive.root,
          drive.environment(),
          config_.drives + "/stdout.txt",
          drive.clear_flag()};
      const Command peer{"peer.sh, " + std::to_string(n) + " sets",
                         {"/bin/sh", config_.peer},
                         drive.root,
                         drive.environment(),
                         config_.drives + "/stdout.txt",
                         drive.clear_flag()};
      // Each does the whole job before it is timed.
      for (const Command* command : {&ours, &floor, &vfork_floor, &peer}) {
        check_sets(*command, drive, n);
      }

      const int rounds = config_.quick ? 1 : n <= 1000 ? 15 : 7;
      const std::vector<double> t = side_by_side(runner_, {ours, floor, peer, vfork_floor}, rounds);
      const double per_set = 1e6 / static_cast<double>(n);
      const std::string sets = std::to_string(n) + " sets";
      bench::print_row(
          {"per set: " + sets + ", silent, against the floor program",
           bench::milliseconds(t[0]) + " (" + bench::format("%.1f us/set", t[0] * per_set) + ", " +
               bench::format("%+.1f us/set over the floor", (t[0] - t[1]) * per_set) + ")",
           "floor: " + bench::milliseconds(t[1]) + " (" +
               bench::format("%.1f us/set", t[1] * per_set) + ")",
           t[0] / t[1], 1.05, false, config_.quick});
      bench::print_row({"per set: " + sets + ", silent, against the floor started with vfork",
                        bench::format("%+.1f us/set", (t[0] - t[3]) * per_set) + " over it",
                        "floor with vfork: " + bench::milliseconds(t[3]) + " (" +
                            bench::format("%.1f us/set", t[3] * per_set) + ")",
                        t[0] / t[3], 0, false, config_.quick});
      bench::print_row({"per set: " + sets + ", silent, against the shell peer",
                        bench::milliseconds(t[0]),
                        "peer.sh: " + bench::milliseconds(t[2]) + " (" +
                            bench::format("%.1f us/set", t[2] * per_set) + ")",
                        t[0] / t[2], 1.0, true, config_.quick});
    }
  }

  // The run journal's cost: the same silent run with SETCTL_JOURNAL set and
  // without it, side by side. The journal is removed before every run (not
  // timed), so each run writes a fresh one of the same size. The ratio is
  // taken in each round and its median reported, which drift between rounds
  // does not move.
  void journal() {
    const Drive drive(config_.drives + "/journal", trivial_);
    const std::string journal = drive.root + "/journal.jsonl";
    const std::vector<long> counts =
        config_.quick ? std::vector<long>{30} : std::vector<long>{1000, 20000};
    for (const long n : counts) {
      write_whole(drive.zemb + "/CONTROL.TXT", std::to_string(n) + " 0\r\n");
      const auto clear_flag = drive.clear_flag();
      const Command off{"setctl, " + std::to_string(n) + " sets, no journal",
                        {setctl_},
                        drive.root,
                        drive.environment(),
                        config_.drives + "/stdout.txt",
                        clear_flag};
      std::vector<std::string> environment = drive.environment();
      environment.push_back("SETCTL_JOURNAL=" + journal);
      const Command on{"setctl, " + std::to_string(n) + " sets, journal",
                       {setctl_},
                       drive.root,
                       environment,
                       config_.drives + "/stdout.txt",
                       [clear_flag, journal] {
                         clear_flag();
                         ::unlink(journal.c_str());
                       }};
      for (const Command* command : {&off, &on}) check_sets(*command, drive, n);
      // Every set's four steps are in it, and the end.
      const std::string written = read_whole(journal);
      const auto records = std::count(written.begin(), written.end(), '\n');
      if (records < 4 * std::min(n, 10L) + (n - std::min(n, 10L)) + 5 ||
          written.find("\"event\":\"end\"") == std::string::npos) {
        die("the journal of " + std::to_string(n) + " sets is not whole");
      }

      // A round's ratio moves by a tenth either way on a shared virtual
      // machine, and the target is two per cent: enough rounds for their
      // median to hold still.
      const int rounds = config_.quick ? 1 : n <= 1000 ? 201 : 41;
      const auto runs = rounds_side_by_side(runner_, {on, off}, rounds);
      std::vector<double> ratios;
      for (int round = 0; round < rounds; ++round)
        ratios.push_back(runs[0][round] / runs[1][round]);
      const std::vector<double> t = medians(runs);
      const double per_set = 1e6 / static_cast<double>(n);
      bench::print_row({"per set: " + std::to_string(n) + " sets, silent, journal on against off",
                        bench::milliseconds(t[0]) + " (" +
                            bench::format("%.1f us/set", t[0] * per_set) + ", " +
                            bench::format("%+.2f us/set", (t[0] - t[1]) * per_set) + ")",
                        "journal off: " + bench::milliseconds(t[1]) + " (" +
                            bench::format("%.1f us/set", t[1] * per_set) + ")",
                        median(ratios), 1.02, false, config_.quick});
    }
  }

  void interpreter() {
    const std::string directory = config_.drives + "/copy";
    fs::remove_all(directory);
    fs::create_directories(directory);
    write_whole(directory + "/source.txt", "set 1 first input\r\n");
    // Both replace a file that is there, as every staging copy after the first does.
    const Command ours{"setctl-cmd copy", {interpreter_, "/c", "copy source.txt ours.txt"},
                       directory,         {"PATH=/usr/bin:/bin"},
                       "/dev/null",       {}};
    const Command cp{"cp",        {"/bin/cp", "source.txt", "cp.txt"},
                     directory,   {"PATH=/usr/bin:/bin"},
                     "/dev/null", {}};
    const std::vector<double> t = side_by_side(runner_, {ours, cp}, config_.quick ? 5 : 301);
    if (read_whole(directory + "/ours.txt") != read_whole(directory + "/source.txt")) {
      die("setctl-cmd did not copy the file");
    }
    bench::print_row({"interpreter start: setctl-cmd /c \"copy A B\", small file, B there",
                      bench::milliseconds(t[0]), "/bin/cp A B: " + bench::milliseconds(t[1]),
                      t[0] / t[1], 1.0, false, config_.quick});
  }

  // setctl-cmd's copy of 1 GiB against cp's, on a tmpfs, on the work
  // directory's file system (a disk) and from the one to the other, then of
  // the 19-byte file of the interpreter row. "B there": every run replaces
  // the file its last run made, as every staging copy after the first does;
  // cp empties it and writes it again, setctl-cmd writes a new file and
  // renames it over the old one, so it holds both for a moment. "B not
  // there": the destination is removed before each run, untimed. The ratio
  // is taken in each round (the speed of page copies drifts) and its median
  // reported. The files go when the figure is done.
  void copy() {
    const std::size_t size = config_.quick ? std::size_t{4} << 20 : std::size_t{1} << 30;
    const std::string amount = config_.quick ? "4 MiB" : "1 GiB";
    const int rounds = config_.quick ? 1 : 11;
    struct Place {
      std::string directory;
      std::string kind;
    };
    std::vector<Place> places;
    // In the drives' directory when that is a tmpfs, which bench/run.sh
    // removes however this program ends.
    if (file_system_of(config_.drives) == "tmpfs") {
      const std::string directory = fs::absolute(config_.drives + "/copy-big").string();
      fs::remove_all(directory);
      fs::create_directories(directory);
      places.push_back({directory, "tmpfs"});
    } else if (file_system_of("/dev/shm") == "tmpfs") {
      std::string pattern = "/dev/shm/setctl-copy-bench.XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a directory in /dev/shm");
      places.push_back({pattern, "tmpfs"});
    }
    const std::string disk_directory = fs::absolute(config_.work + "/copy-big").string();
    fs::remove_all(disk_directory);
    fs::create_directories(disk_directory);
    places.push_back({disk_directory, file_system_of(disk_directory)});
    write_big(places.front().directory + "/source.bin", size, false, "");
    for (std::size_t i = 1; i < places.size(); ++i) {
      fs::copy_file(places.front().directory + "/source.bin", places[i].directory + "/source.bin");
    }

    const auto compare = [&](const std::string& label, const std::string& source,
                             const std::string& to_directory, bool there, int row_rounds,
                             double limit) {
      const std::string ours_file = to_directory + "/ours.bin";
      const std::string cp_file = to_directory + "/cp.bin";
      const auto remove = [there](const std::string& file) -> std::function<void()> {
        if (there) return {};
        return [file] { ::unlink(file.c_str()); };
      };
      const Command ours{"setctl-cmd copy, " + label,
                         {interpreter_, "/c", "copy " + source + " " + ours_file},
                         to_directory,
                         {"PATH=/usr/bin:/bin"},
                         "/dev/null",
                         remove(ours_file)};
      const Command cp{"cp, " + label, {"/bin/cp", source, cp_file},
                       to_directory,   {"PATH=/usr/bin:/bin"},
                       "/dev/null",    remove(cp_file)};
      const auto runs = rounds_side_by_side(runner_, {ours, cp}, row_rounds);
      if (!same_bytes(source, ours_file) || !same_bytes(source, cp_file)) {
        die(label + ": a copy differs from its source");
      }
      std::vector<double> ratios;
      ratios.reserve(runs[0].size());
      for (std::size_t round = 0; round < runs[0].size(); ++round) {
        ratios.push_back(runs[0][round] / runs[1][round]);
      }
      const std::vector<double> t = medians(runs);
      const auto bytes = static_cast<double>(fs::file_size(source));
      bench::print_row(
          {"copy: " + label + (there ? ", B there" : ", B not there"),
           bench::milliseconds(t[0]) +
               (bytes >= 1 << 20 ? bench::format(" (%.2f GB/s)", bytes / t[0] / 1e9) : ""),
           "cp: " + bench::milliseconds(t[1]), median(ratios), limit, false, config_.quick});
      ::unlink(ours_file.c_str());
      ::unlink(cp_file.c_str());
    };

    for (const Place& place : places) {
      for (const bool there : {true, false}) {
        compare(amount + " on " + place.kind + " (" + copy_path(place.directory) + ")",
                place.directory + "/source.bin", place.directory, there, rounds, 1.0);
      }
    }
    if (places.size() > 1) {
      compare(
          amount + " from " + places.front().kind + " to " + places.back().kind + " (the buffer)",
          places.front().directory + "/source.bin", places.back().directory, true, rounds, 0);
    }
    for (const Place& place : places) {
      ::unlink((place.directory + "/source.bin").c_str());
      write_whole(place.directory + "/small.txt", "set 1 first input\r\n");
      // On a disk the file system's own work on a replaced file (its
      // journal, writeback started at the rename or the close) is most of
      // what either takes: no target there.
      compare("19 bytes on " + place.kind, place.directory + "/small.txt", place.directory, true,
              config_.quick ? 5 : 301, place.kind == "tmpfs" ? 0.6 : 0);
    }
    fs::remove_all(disk_directory);
    if (places.size() > 1) fs::remove_all(places.front().directory);
  }

  void memory() {
    const Drive drive(config_.drives + "/memory", trivial_);
    const long many = config_.quick ? 200 : 20000;
    write_whole(drive.zemb + "/CONTROL.TXT", "10 0\r\n");
    const Command ten{"setctl, 10 sets",   {setctl_},   drive.root,
                      drive.environment(), "/dev/null", drive.clear_flag()};
    const Peak few = peak(ten);
    write_whole(drive.zemb + "/CONTROL.TXT", std::to_string(many) + " 0\r\n");
    const Peak lots = peak(Command{"setctl, many sets",
                                   {setctl_},
                                   drive.root,
                                   drive.environment(),
                                   "/dev/null",
                                   drive.clear_flag()});
    const Peak nothing = peak(Command{
        "nothing", {config_.bench + "/nothing"}, drive.root, drive.environment(), "/dev/null", {}});
    bench::print_row({"peak resident memory: " + std::to_string(many) + " sets against 10 sets",
                      kib(lots.kib) + lots.note, "10 sets: " + kib(few.kib) + few.note,
                      static_cast<double>(lots.kib) / static_cast<double>(few.kib), 1.05, false,
                      config_.quick});
    bench::print_row(
        {"peak resident memory: setctl (10 sets) next to a static C++ program that does nothing",
         kib(few.kib), "nothing.cc: " + kib(nothing.kib) + nothing.note,
         static_cast<double>(few.kib) / static_cast<double>(nothing.kib), 0, false, config_.quick});
  }

 private:
  struct Peak {
    long kib = 0;
    std::string note;
  };

  Peak peak(const Command& command) const {
    if (const auto traced = runner_.peak_rss_kib(command)) return {*traced, ""};
    // Without ptrace, wait4 tells the largest of the program and its children.
    return {runner_.run_ok(command).max_rss_kib, " (with its children: no ptrace here)"};
  }

  static std::string kib(long value) { return std::to_string(value) + " KiB"; }

  // The name of the file system that holds `path`, as far as it is known here.
  static std::string file_system_of(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return "none";
    switch (static_cast<unsigned long>(info.f_type)) {
      case 0x01021994:
        return "tmpfs";
      case 0xEF53:
        return "ext4";
      case 0x9123683E:
        return "btrfs";
      case 0x58465342:
        return "xfs";
      default: {
        char name[40];
        static_cast<void>(std::snprintf(name, sizeof name, "file system 0x%lx",
                                        static_cast<unsigned long>(info.f_type)));
        return name;
      }
    }
  }

  // The way the copy takes in `directory`: a clone where the file system
  // shares extents, else the kernel's copy.
  static std::string copy_path(const std::string& directory) {
    const std::string from = directory + "/probe-from";
    const std::string to = directory + "/probe-to";
    write_whole(from, "probe");
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool cloned = in >= 0 && out >= 0 && ::ioctl(out, FICLONE, in) == 0;
    ::close(in);
    ::close(out);
    ::unlink(from.c_str());
    ::unlink(to.c_str());
    return cloned ? "clone" : "kernel copy";
  }

  // Whether two files hold the same bytes, read a piece at a time.
  static bool same_bytes(const std::string& a, const std::string& b) {
    std::ifstream one(a, std::ios::binary);
    std::ifstream other(b, std::ios::binary);
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    while (one && other) {
      one.read(x.data(), static_cast<std::streamsize>(x.size()));
      other.read(y.data(), static_cast<std::streamsize>(y.size()));
      if (one.gcount() != other.gcount() ||
          !std::equal(x.begin(), x.begin() + one.gcount(), y.begin())) {
        return false;
      }
    }
    return one.eof() && other.eof();
  }

  // The filled file: lines of blanks, tabs and line ends; or the values first
  // and then bytes of every value, line ends among them.
  static void write_big(const std::string& path, std::size_t size, bool filled,
                        const std::string& values) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!filled) out << values;
    std::string block;
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    std::uint32_t line = 0;
    for (std::size_t written = 0; written < size; written += block.size()) {
      block.clear();
      while (block.size() < (std::size_t{1} << 20)) {
        if (filled) {
          const std::uint32_t width = (line++ * 37u) % 80u;
          for (std::uint32_t i = 0; i < width; ++i) block.push_back(i % 9 == 8 ? '\t' : ' ');
          block += line % 5 == 0 ? "\n" : "\r\n";
        } else {
          state = state * 6364136223846793005u + 1442695040888963407u;
          block.push_back(static_cast<char>(state >> 56));
        }
      }
      block.resize(std::min(block.size(), size - written));
      out << block;
    }
    if (filled) out << values;
    if (!out) die("cannot write " + path);
  }

  // One run of `command` over N sets, then a look at what it left: the last
  // filed set staged, every filed result collected, the flag and the stop.
  void check_sets(const Command& command, const Drive& drive, long n) const {
    for (int set = 1; set <= 10; ++set) {
      ::unlink((drive.zemb + "/FasmaOut" + std::to_string(set) + ".txt").c_str());
    }
    ::unlink((drive.zemb + "/FSM.TXT").c_str());
    runner_.run_ok(command);
    const long last = std::min(n, 10L);
    const bool staged = read_whole(drive.zemb + "/FSM.TXT") ==
                        read_whole(drive.zemb + "/FSM" + std::to_string(last) + ".TXT");
    const bool collected =
        fs::exists(drive.zemb + "/FasmaOut" + std::to_string(last) + ".txt") &&
        (last == 10 || !fs::exists(drive.zemb + "/FasmaOut" + std::to_string(last + 1) + ".txt"));
    const bool stopped = read_whole(command.output) == "Stop - Program terminated.\r\n" ||
                         command.argv[0].find("floor") != std::string::npos;
    const bool flagged = read_whole(drive.zemb + "/FLAG1.TXT") == " OK\r\n" ||
                         command.argv[0].find("floor") != std::string::npos;
    if (!staged || !collected || !stopped || !flagged) {
      die(command.label + " did not do the whole job");
    }
  }

  Config config_;
  Runner runner_;
  std::string setctl_;
  std::string interpreter_;
  std::string trivial_;
};

Config parse(int argc, char** argv) {
  Config config;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + flag);
      return argv[++i];
    };
    if (flag == "--quick") {
      config.quick = true;
    } else if (flag == "--verbose") {
      config.verbose = true;
    } else if (flag == "--only") {
      config.only = value();
    } else if (flag == "--cpu") {
      config.cpu = std::stoi(value());
    } else if (flag == "--bin") {
      config.bin = value();
    } else if (flag == "--bench") {
      config.bench = value();
    } else if (flag == "--peer") {
      config.peer = value();
    } else if (flag == "--work") {
      config.work = value();
    } else if (flag == "--drives") {
      config.drives = value();
    } else {
      die("unknown argument " + flag);
    }
  }
  if (config.drives.empty()) config.drives = config.work;
  if (config.bin.empty() || config.bench.empty() || config.peer.empty() || config.work.empty()) {
    die("usage: process_bench --bin DIR --bench DIR --peer FILE --work DIR [--drives DIR] "
        "[--quick] [--cpu N] [--only FIGURES] [--verbose]");
  }
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  const Config config = parse(argc, argv);
  verbose = config.verbose;
  if (config.cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(config.cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0)
      die("cannot run on CPU " + std::to_string(config.cpu));
  }
  fs::create_directories(config.work);
  fs::create_directories(config.drives);
  Bench bench(config);
  const auto wanted = [&](const std::string& figure) {
    return config.only.empty() ||
           ("," + config.only + ",").find("," + figure + ",") != std::string::npos;
  };
  if (wanted("reader")) bench.reader();
  if (wanted("sets")) bench.sets();
  if (wanted("journal")) bench.journal();
  if (wanted("interpreter")) bench.interpreter();
  if (wanted("copy")) bench.copy();
  if (wanted("memory")) bench.memory();
  return 0;
}
