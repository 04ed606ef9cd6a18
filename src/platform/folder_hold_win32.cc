// Windows locks no folder: a named mutex per folder stands for the mark. It
// lives while any process holds a handle to it, so it goes with the run
// however the run ends; its name says nothing of whose it is.
#include <windows.h>

#include <cctype>

#include "platform/folder_hold.h"

namespace setctl {

namespace {

// One name for every spelling of the folder: its full path, upper case, with
// the separators a mutex name may not hold replaced. Global, so that a
// colleague's session on the same machine sees it too.
std::string mutex_name(const std::string& folder) {
  std::string full(MAX_PATH * 4, '\0');
  const DWORD length =
      GetFullPathNameA(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) {
    full = folder;
  } else {
    full.resize(length);
  }
  while (full.size() > 3 && (full.back() == '\\' || full.back() == '/')) full.pop_back();
  std::string name = "Global\\setctl-installation-";
  for (const char c : full) {
    name += c == '\\' || c == '/' ? '|'
                                  : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Past MAX_PATH a name is refused: the tail of a long path tells it apart.
  if (name.size() >= MAX_PATH) name = name.substr(0, 27) + name.substr(name.size() - 200);
  return name;
}

}  // namespace

std::optional<FolderHolder> hold_folder(const std::string& folder) {
  if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  // Kept open to the end of the process: the system closes it then.
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, mutex_name(folder).c_str());
  if (mutex == nullptr) return std::nullopt;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return FolderHolder{0};
  return std::nullopt;
}

std::optional<FolderHolder> folder_holder(const std::string& folder) {
  const HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, mutex_name(folder).c_str());
  if (mutex == nullptr) return std::nullopt;
  CloseHandle(mutex);
  return FolderHolder{0};
}

}  // namespace setctl
