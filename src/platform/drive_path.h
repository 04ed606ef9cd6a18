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

}  // namespace setctl
