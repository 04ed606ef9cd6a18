// A stand-in command interpreter, named by COMSPEC in tests that need to see
// exactly what it is handed. It appends one line to commands.log beside
// itself and ends with 0: on POSIX its arguments after its name, each in angle
// brackets; on Windows its whole command line as it received it, since there
// the arguments are one string that the child splits itself.
#ifdef _WIN32
#include <windows.h>
#endif

#include <fstream>
#include <string>

#include "own_path.h"

int main(int argc, char** argv) {
  const OwnPath self = own_path(argc > 0 ? argv[0] : nullptr);
  std::string entry;
#ifdef _WIN32
  entry = GetCommandLineA();
#else
  for (int i = 1; i < argc; ++i) entry += std::string("<") + argv[i] + ">";
#endif
  std::ofstream(self.directory + "commands.log", std::ios::binary | std::ios::app) << entry << "\n";
  return 0;
}
