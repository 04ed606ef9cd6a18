// A stand-in command interpreter, named by COMSPEC in tests that need to see
// exactly what it is handed. It appends one line to commands.log beside
// itself, each argument in angle brackets, and ends with 0.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const std::string self = argc > 0 ? argv[0] : "";
  const auto slash = self.find_last_of("/\\");
  const std::string directory = slash == std::string::npos ? "." : self.substr(0, slash);
  std::string entry;
  for (int i = 1; i < argc; ++i) entry += std::string("<") + argv[i] + ">";
  std::ofstream(directory + "/commands.log", std::ios::binary | std::ios::app) << entry << "\n";
  return 0;
}
