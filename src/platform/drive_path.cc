#include "platform/drive_path.h"

#include <algorithm>

namespace setctl {

namespace {

bool names_drive_c(std::string_view name) {
  return name.size() >= 3 && (name[0] == 'C' || name[0] == 'c') && name[1] == ':' &&
         name[2] == '\\';
}

std::string with_forward_slashes(std::string_view text) {
  std::string converted(text);
  std::replace(converted.begin(), converted.end(), '\\', '/');
  return converted;
}

}  // namespace

std::string map_drive_path(std::string_view name, std::string_view drive_root,
                           bool convert_others) {
  if (!names_drive_c(name)) return convert_others ? with_forward_slashes(name) : std::string(name);
  std::string root(drive_root);
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + "/" + with_forward_slashes(name.substr(3));
}

}  // namespace setctl
