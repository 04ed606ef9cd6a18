// Windows only: sets environment variables inside the Windows process tree,
// where the prefix's own COMSPEC and PATH would otherwise win, then starts a
// program with the rest of the command line and ends with its exit code.
//   env_launcher NAME=VALUE ... -- PROGRAM [ARGUMENT...]
// An empty VALUE removes NAME.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  int at = 1;
  for (; at < argc && std::string(argv[at]) != "--"; ++at) {
    const std::string setting = argv[at];
    const auto equals = setting.find('=');
    if (equals == std::string::npos) return 125;
    const std::string name = setting.substr(0, equals);
    const std::string value = setting.substr(equals + 1);
    SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
  }
  if (at + 1 >= argc) return 125;
  std::string program = argv[at + 1];
  std::string command_line = program;
  // The program's own arguments, quoted as the C runtime reads them back.
  for (int word = at + 2; word < argc; ++word) {
    const std::string argument = argv[word];
    command_line += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
      command_line += argument;
      continue;
    }
    command_line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      command_line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      command_line += c;
    }
    command_line.append(backslashes * 2, '\\');
    command_line += '"';
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(code);
}
