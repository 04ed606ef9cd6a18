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

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
  // The first word of a command line need not be a path (an interpreter is
  // called "cmd.exe" however it was found): ask the system where we are.
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  const std::string self = module;
#else
  const std::string self = argc > 0 ? argv[0] : "";
#endif
  const auto slash = self.find_last_of("/\\");
  const std::string directory = slash == std::string::npos ? "." : self.substr(0, slash);
  std::string entry;
#ifdef _WIN32
  entry = GetCommandLineA();
#else
  for (int i = 1; i < argc; ++i) entry += std::string("<") + argv[i] + ">";
#endif
  std::ofstream(directory + "/commands.log", std::ios::binary | std::ios::app) << entry << "\n";
  return 0;
}
