#pragma once

#include <string>
#include <string_view>

namespace setctl {

// Where a program name lands on a file system without drive letters:
// `C:\rest` is `drive_root/rest` with every backslash turned into `/`, and an
// empty root stands for `/`. Other names keep their bytes, backslashes turned
// into `/` only when `convert_others` is set.
std::string map_drive_path(std::string_view name, std::string_view drive_root,
                           bool convert_others = false);

// The same on Windows, where a folder can stand for drive C: (so that runs at
// once each have a C:\ZEMB\ of their own): `C:\rest` (either case) is
// `drive_root\rest`, the root's trailing `\` or `/` dropped and its other
// slashes turned into backslashes. Other names, and every name when the root
// is empty, are unchanged.
std::string map_windows_drive_path(std::string_view name, std::string_view drive_root);

// A command line for the Windows command interpreter, which knows nothing of
// such a folder: every word (separated by blanks or tabs) that begins with
// `C:\`, or with `"C:\`, is mapped as above, and one that then holds a blank
// or tab and was not quoted is put in double quotes, so the interpreter
// still reads it as one operand. Everything else keeps its bytes; an empty
// root changes nothing.
std::string map_command_paths(std::string_view command, std::string_view drive_root);

}  // namespace setctl
