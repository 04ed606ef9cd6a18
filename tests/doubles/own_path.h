// Where a stand-in's own file is: the stand-ins keep their logs beside
// themselves, in the installation directory they were copied into.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>

struct OwnPath {
  std::string directory;  // ends in '/'
  std::string name;
};

inline OwnPath own_path([[maybe_unused]] const char* argv0) {
#ifdef _WIN32
  // The first word of a command line need not be a path (an interpreter is
  // called "cmd.exe" however it was found): ask the system where we are.
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  const std::string self = module;
#else
  const std::string self = argv0 != nullptr ? argv0 : "";
#endif
  const auto slash = self.find_last_of("/\\");
  if (slash == std::string::npos) return {"./", self};
  return {self.substr(0, slash) + "/", self.substr(slash + 1)};
}
