/*
 * Maps program names that begin with `C:\` (either case) onto a root folder. `map_drive_path`
 * builds a forward-slash path for systems without drive letters, `map_windows_drive_path` builds a
 * backslash path, and `map_command_paths` applies the Windows mapping to each word of a command
 * line. Names of any other form keep their bytes.
 */
#include "platform/drive_path.h"

#include <algorithm>

namespace setctl {

namespace {

// Needs at least three bytes, so "C:" alone or "C:rest" is never mapped.
bool names_drive_c(std::string_view name) {
  return name.size() >= 3 && (name[0] == 'C' || name[0] == 'c') && name[1] == ':' &&
         name[2] == '\\';
}

std::string with_forward_slashes(std::string_view text) {
  std::string converted(text);
  std::replace(converted.begin(), converted.end(), '\\', '/');
  return converted;
}

std::string_view without_trailing_separators(std::string_view root) {
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.remove_suffix(1);
  return root;
}

bool is_separator(char c) {
  return c == ' ' || c == '\t';
}

// One word of a command line, mapped and, where the mapped name now holds a
// separator, quoted.
std::string mapped_word(std::string_view word, std::string_view drive_root) {
  const bool quoted = !word.empty() && word.front() == '"';
  const std::string_view name = quoted ? word.substr(1) : word;
  if (!names_drive_c(name)) return std::string(word);
  std::string mapped = map_windows_drive_path(name, drive_root);
  // The word's own closing quote, if it had one, was part of the name and is still at the end of
  // `mapped`.
  if (quoted) return '"' + mapped;
  if (std::find_if(mapped.begin(), mapped.end(), is_separator) == mapped.end()) return mapped;
  std::string text(1, '"');
  text += mapped;
  text += '"';
  return text;
}

}  // namespace

std::string map_drive_path(std::string_view name, std::string_view drive_root,
                           bool convert_others) {
  if (!names_drive_c(name)) return convert_others ? with_forward_slashes(name) : std::string(name);
  std::string root(drive_root);
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + "/" + with_forward_slashes(name.substr(3));
}

std::string map_windows_drive_path(std::string_view name, std::string_view drive_root) {
  if (drive_root.empty() || !names_drive_c(name)) return std::string(name);
  std::string mapped(without_trailing_separators(drive_root));
  // The file calls take either, but the command interpreter reads a slash
  // as the start of a switch: "copy D:/runs\a b" is no copy.
  std::replace(mapped.begin(), mapped.end(), '/', '\\');
  // Keeps the backslash after the colon: root "D:/runs/" becomes "D:\runs", and "C:\a" then gives
  // "D:\runs\a".
  mapped += name.substr(2);
  return mapped;
}

std::string map_command_paths(std::string_view command, std::string_view drive_root) {
  if (drive_root.empty()) return std::string(command);
  std::string mapped;
  std::size_t at = 0;
  while (at < command.size()) {
    // Separators are copied one at a time, so a run of blanks or tabs keeps its exact bytes.
    if (is_separator(command[at])) {
      mapped += command[at++];
      continue;
    }
    std::size_t end = at;
    while (end < command.size() && !is_separator(command[end])) ++end;
    mapped += mapped_word(command.substr(at, end - at), drive_root);
    at = end;
  }
  return mapped;
}

}  // namespace setctl
