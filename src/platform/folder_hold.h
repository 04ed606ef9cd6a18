// A run marks the installation directory as its own for as long as it runs,
// so that setctl-check and a second run can tell that one is going on there
// whatever journal each has: a second run would stage its inputs over the
// first one's and collect over its results. The mark is only ever looked at;
// nothing is refused by it. One implementation per platform, chosen by the
// build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace setctl {

// Who holds a folder: the process id where the system says, else 0.
struct FolderHolder {
  std::uint32_t pid = 0;
};

// Marks `folder` (the platform's own path) as held by this process until it
// ends; the handle that holds it is kept open for that long. Gives another
// process holding it now, if one does. A folder the system keeps no mark on
// is held by nobody, quietly.
std::optional<FolderHolder> hold_folder(const std::string& folder);

// The process holding `folder` now, asked without taking anything; nothing
// when none does or the system will not say.
std::optional<FolderHolder> folder_holder(const std::string& folder);

}  // namespace setctl
