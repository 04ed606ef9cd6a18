// The floor of the per-set figure: starts and waits for exactly the programs
// a silent run of setctl with N sets starts, in the same order, with the same
// command lines, through fork, execv and waitpid, and does nothing else.
//
//   floor [--vfork] N DRIVE INTERPRETER
//
// DRIVE is the directory standing for C:, INTERPRETER the setctl-cmd that
// runs the copies of sets 1 to 10. With --vfork it starts them with vfork
// instead of fork, as setctl does, to show what setctl adds to the starts.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool use_vfork = false;

// The child only execs or ends, as a child of vfork must.
[[gnu::noinline]] pid_t start(char* const argv[]) {
  const pid_t child = use_vfork ? ::vfork() : ::fork();
  if (child == 0) {
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  return child;
}

int run(const std::string& path, const char* first, const char* second) {
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(first),
                  const_cast<char*>(second), nullptr};
  const pid_t child = start(argv);
  if (child == -1) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--vfork") {
    use_vfork = true;
    --argc;
    ++argv;
  }
  if (argc != 4) {
    static_cast<void>(std::fputs("usage: floor [--vfork] N DRIVE INTERPRETER\n", stderr));
    return 2;
  }
  const long sets = std::strtol(argv[1], nullptr, 10);
  const std::string zemb = std::string(argv[2]) + "/ZEMB/";
  const std::string interpreter = argv[3];
  const std::string solver = zemb + "MOVRA.EXE";
  char command[128];
  for (long set = 1; set <= sets; ++set) {
    const bool filed = set <= 10;
    if (filed) {
      static_cast<void>(std::snprintf(command, sizeof command,
                                      "copy C:\\ZEMB\\FSM%ld.TXT  C:\\ZEMB\\FSM.TXT", set));
      run(interpreter, "/c", command);
      static_cast<void>(std::snprintf(command, sizeof command,
                                      "copy C:\\ZEMB\\D%ld.TXT  C:\\ZEMB\\disc-line.dat", set));
      run(interpreter, "/c", command);
    }
    run(solver, set == 1 ? nullptr : "-s", nullptr);
    if (filed) {
      static_cast<void>(std::snprintf(
          command, sizeof command, "copy C:\\ZEMB\\FasmaOut.txt C:\\ZEMB\\FasmaOut%ld.txt", set));
      run(interpreter, "/c", command);
    }
  }
  run(zemb + "plexamund.exe", nullptr, nullptr);
  run(zemb + "KESTU.exe", nullptr, nullptr);
  return 0;
}
