// A stand-in for the calculation programs. Copied into the installation
// directory under a program's name, it appends its name and arguments to
// calls.log beside itself, prints `<name>.say` if present, ends with the code
// in `<name>.exit` (0 without one). As the solver it also notes what was
// staged for it in staged.log and writes FasmaOut.txt from it.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "own_path.h"

namespace {

std::string read_whole(const std::string& path, bool* found = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (found != nullptr) *found = static_cast<bool>(in);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  const OwnPath self = own_path(argc > 0 ? argv[0] : nullptr);
  const std::string& here = self.directory;
  const std::string& name = self.name;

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
#endif

  bool has_say = false;
  const std::string say = read_whole(here + name + ".say", &has_say);
  if (has_say) std::cout << say << std::flush;

  bool has_exit = false;
  std::istringstream code(read_whole(here + name + ".exit", &has_exit));
  int status = 0;
  if (has_exit) code >> status;
  return status;
}
