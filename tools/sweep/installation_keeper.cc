#include "installation_keeper.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "study_files.h"

namespace setctl::sweep {

namespace {

// Every file and folder below the installation. Files are told apart by
// size, time stamp and inode, as a run that writes a file again gives it a
// new time stamp or a new inode.
struct Snapshot {
  std::vector<TreeFile> files;
  std::vector<std::string> folders;

  bool operator==(const Snapshot& other) const {
    if (folders != other.folders || files.size() != other.files.size()) return false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const TreeFile& a = files[i];
      const TreeFile& b = other.files[i];
      if (a.path != b.path || a.size != b.size || a.modified_ns != b.modified_ns ||
          a.inode != b.inode || a.executable != b.executable) {
        return false;
      }
    }
    return true;
  }
};

void folders_below(SweepOs& os, const std::string& root, const std::string& relative,
                   std::vector<std::string>& folders) {
  const std::string here = relative.empty() ? root : root + "/" + relative;
  for (const std::string& name : os.names_in(here)) {
    const std::string below = relative.empty() ? name : relative + "/" + name;
    if (!os.is_directory(root + "/" + below)) continue;
    folders.push_back(below);
    folders_below(os, root, below, folders);
  }
}

std::string snapshot(SweepOs& os, const std::string& root, Snapshot& into) {
  into = {};
  if (std::string problem = os.list_files(root, into.files); !problem.empty()) return problem;
  folders_below(os, root, {}, into.folders);
  std::sort(into.files.begin(), into.files.end(),
            [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
  std::sort(into.folders.begin(), into.folders.end());
  return {};
}

constexpr const char* kListingHeader = "setctl-sweep installation as found 1\n";

// One line per folder and file, the path last with its length first, so
// that any name reads back whole.
std::string listing_text(const Snapshot& found) {
  std::string text = kListingHeader;
  for (const std::string& folder : found.folders) {
    text += "folder " + std::to_string(folder.size()) + " " + folder + "\n";
  }
  for (const TreeFile& file : found.files) {
    text += "file " + std::to_string(file.size) + " " + std::to_string(file.modified_ns) + " " +
            std::to_string(file.inode) + " " + (file.executable ? "1" : "0") + " " +
            std::to_string(file.path.size()) + " " + file.path + "\n";
  }
  return text;
}

// Reads a decimal number and the blank after it. Sizes and inodes use all
// 64 bits (an NTFS file's id often does), times may be before 1970.
bool unsigned_at(const std::string& text, std::size_t& at, std::uint64_t& value) {
  const std::size_t start = at;
  std::uint64_t read = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[at++] - '0');
    if (read > (UINT64_MAX - digit) / 10) return false;
    read = read * 10 + digit;
  }
  if (at == start || at >= text.size() || text[at] != ' ') return false;
  ++at;
  value = read;
  return true;
}

bool number_at(const std::string& text, std::size_t& at, std::int64_t& value) {
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  std::uint64_t read = 0;
  if (!unsigned_at(text, at, read) || read > static_cast<std::uint64_t>(INT64_MAX)) return false;
  value = negative ? -static_cast<std::int64_t>(read) : static_cast<std::int64_t>(read);
  return true;
}

bool path_at(const std::string& text, std::size_t& at, std::string& path) {
  std::int64_t length = 0;
  if (!number_at(text, at, length) || length <= 0) return false;
  const auto size = static_cast<std::size_t>(length);
  if (text.size() - at < size + 1 || text[at + size] != '\n') return false;
  path = text.substr(at, size);
  at += size + 1;
  return true;
}

bool parse_listing(const std::string& text, Snapshot& found) {
  found = {};
  const std::string header = kListingHeader;
  if (text.compare(0, header.size(), header) != 0) return false;
  for (std::size_t at = header.size(); at < text.size();) {
    const std::size_t blank = text.find(' ', at);
    if (blank == std::string::npos) return false;
    const std::string kind = text.substr(at, blank - at);
    at = blank + 1;
    if (kind == "folder") {
      std::string path;
      if (!path_at(text, at, path)) return false;
      found.folders.push_back(path);
    } else if (kind == "file") {
      std::uint64_t executable = 0;
      TreeFile file;
      if (!unsigned_at(text, at, file.size) || !number_at(text, at, file.modified_ns) ||
          !unsigned_at(text, at, file.inode) || !unsigned_at(text, at, executable) ||
          !path_at(text, at, file.path)) {
        return false;
      }
      file.executable = executable != 0;
      found.files.push_back(file);
    } else {
      return false;
    }
  }
  return true;
}

// Written under a new name and renamed: a kill leaves the old listing or
// the new one, never half of one.
std::string write_listing(SweepOs& os, const Installation& at, const Snapshot& found) {
  const std::string fresh = at.listing() + ".new";
  if (std::string problem = os.write_file(fresh, listing_text(found)); !problem.empty()) {
    return problem;
  }
  return os.rename(fresh, at.listing());
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool inside_any(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
  });
}

// Whether a file of the installation is still the one the copy holds. Its
// size, time stamp and inode tell most changes; a file rewritten at its
// size within one tick of the clock (two seconds on FAT, a copy that keeps
// its source's time) they do not, so a small one is compared byte for byte.
bool unchanged(SweepOs& os, const Installation& at, const TreeFile& now, const TreeFile& before) {
  constexpr std::uint64_t kComparedUpTo = 1 << 20;
  if (now.size != before.size || now.modified_ns != before.modified_ns ||
      now.inode != before.inode) {
    return false;
  }
  if (now.size > kComparedUpTo) return true;
  const std::optional<std::string> here = os.read_file(at.folder + "/" + now.path);
  return here && here == os.read_file(at.copy() + "/" + now.path);
}

// The copy of the installation as found, file by file and folder by
// folder, empty folders included.
std::string copy_installation(SweepOs& os, const Installation& at, const Snapshot& found) {
  if (std::string problem = os.remove_tree(at.copy()); !problem.empty()) return problem;
  if (std::string problem = os.make_directories(at.copy()); !problem.empty()) return problem;
  for (const std::string& folder : found.folders) {
    if (std::string problem = os.make_directories(at.copy() + "/" + folder); !problem.empty()) {
      return problem;
    }
  }
  for (const TreeFile& file : found.files) {
    if (std::string problem =
            os.copy_file(at.folder + "/" + file.path, at.copy() + "/" + file.path, file.executable);
        !problem.empty()) {
      return problem;
    }
  }
  return {};
}

}  // namespace

Installation installation_of(SweepOs& os) {
  std::string drive = os.environment("SETCTL_DRIVE_C").value_or("");
  // Its runs start inside it: a relative folder would name another there.
  if (!drive.empty()) drive = os.real_path(drive).value_or(drive);
  const std::string named = drive;
  if (drive.empty()) drive = os.drive_c();
  while (!drive.empty() && (drive.back() == '/' || drive.back() == '\\')) drive.pop_back();
  return {drive + "/ZEMB", drive + "/ZEMB.setctl-sweep", named};
}

int hold_installation(SweepOs& os, const Installation& at, const std::string& holder,
                      const std::function<void(const std::string&)>& tell, std::string& problem) {
  problem.clear();
  if (!os.is_directory(at.folder)) {
    problem = std::string(kInstallationName) + " (" + at.folder + ") is not a folder";
    return -1;
  }
  if (std::string made = os.make_directories(at.keeper); !made.empty()) {
    problem = made;
    return -1;
  }
  std::string waited_for;
  const auto wait = [&](const std::string& why) {
    if (why != waited_for) tell(why);
    waited_for = why;
    os.sleep_ms(1000);
  };
  for (;;) {
    if (os.stop_count() > 0) return -1;
    std::string held_by;
    const int lock = os.lock(at.lock(), holder, held_by, problem);
    if (lock < 0 && !problem.empty()) return -1;
    if (lock < 0) {
      const LockHolder who = parse_lock_text(held_by);
      wait("waiting for " + std::string(kInstallationName) + ", which another study uses (" +
           who.host + ", pid " + who.pid + ", case " + who.name + ")");
      continue;
    }
    // A run started by hand: the lock stays ours meanwhile, so that no
    // other study starts in between.
    for (;;) {
      const std::optional<std::string> user = os.installation_user(at.folder);
      if (!user) return lock;
      if (os.stop_count() > 0) {
        os.unlock(lock);
        return -1;
      }
      wait("waiting for the run of setctl in " + std::string(kInstallationName) + " (" + *user +
           ") to end");
    }
  }
}

std::string put_back_left(SweepOs& os, const Installation& at, std::string& left_by) {
  left_by.clear();
  if (!os.is_file(at.mark())) return {};
  // A mark that cannot be read still says that a case was inside.
  left_by = os.read_file(at.mark()).value_or("\n");
  return restore_installation(os, at);
}

std::string open_installation(SweepOs& os, const Installation& at, const std::string& mark) {
  // An attempt that could not put the installation back left its mark: its
  // files must go before the installation is taken as found again.
  if (os.is_file(at.mark())) {
    if (std::string problem = restore_installation(os, at); !problem.empty()) {
      return std::string(kInstallationName) +
             " still holds what an earlier attempt left: " + problem;
    }
  }
  Snapshot now;
  if (std::string problem = snapshot(os, at.folder, now); !problem.empty()) return problem;
  Snapshot found;
  const std::optional<std::string> listing = os.read_file(at.listing());
  if (!listing || !parse_listing(*listing, found) || !(found == now) ||
      !os.is_directory(at.copy())) {
    // The listing goes first: a copy without one is never trusted.
    if (os.is_file(at.listing())) {
      if (std::string problem = os.remove_tree(at.listing()); !problem.empty()) return problem;
    }
    if (std::string problem = copy_installation(os, at, now); !problem.empty()) return problem;
    if (std::string problem = write_listing(os, at, now); !problem.empty()) return problem;
  }
  return os.write_file(at.mark(), mark + "\n");
}

std::string restore_installation(SweepOs& os, const Installation& at) {
  Snapshot found;
  const std::optional<std::string> listing = os.read_file(at.listing());
  if (!listing || !parse_listing(*listing, found)) {
    return "cannot read " + at.listing() + ", which says what " + kInstallationName +
           " held before the case";
  }
  Snapshot now;
  if (std::string problem = snapshot(os, at.folder, now); !problem.empty()) return problem;

  const std::set<std::string> found_folders(found.folders.begin(), found.folders.end());
  std::map<std::string, const TreeFile*> found_files;
  for (const TreeFile& file : found.files) found_files.emplace(file.path, &file);

  // Folders a case brought or a run made go whole, with what is in them.
  std::vector<std::string> gone;
  for (const std::string& folder : now.folders) {
    if (found_folders.count(folder) > 0 || inside_any(folder, gone)) continue;
    if (std::string problem = os.remove_tree(at.folder + "/" + folder); !problem.empty()) {
      return problem;
    }
    gone.push_back(folder);
  }
  std::set<std::string> present;
  for (const TreeFile& file : now.files) {
    if (inside_any(file.path, gone)) continue;
    const auto was = found_files.find(file.path);
    if (was == found_files.end()) {
      if (std::string problem = os.remove_tree(at.folder + "/" + file.path); !problem.empty()) {
        return problem;
      }
      continue;
    }
    if (unchanged(os, at, file, *was->second)) present.insert(file.path);
  }
  for (const std::string& folder : found.folders) {
    if (std::string problem = os.make_directories(at.folder + "/" + folder); !problem.empty()) {
      return problem;
    }
  }
  for (const TreeFile& file : found.files) {
    if (present.count(file.path) > 0) continue;
    if (const std::string parent = parent_of(file.path); !parent.empty()) {
      if (std::string problem = os.make_directories(at.folder + "/" + parent); !problem.empty()) {
        return problem;
      }
    }
    if (std::string problem =
            os.copy_file(at.copy() + "/" + file.path, at.folder + "/" + file.path, file.executable);
        !problem.empty()) {
      return problem;
    }
  }
  // The files copied back have new time stamps: the listing takes them, so
  // that the next case finds the copy still true.
  Snapshot restored;
  if (std::string problem = snapshot(os, at.folder, restored); !problem.empty()) return problem;
  if (std::string problem = write_listing(os, at, restored); !problem.empty()) return problem;
  return os.remove_tree(at.mark());
}

}  // namespace setctl::sweep
