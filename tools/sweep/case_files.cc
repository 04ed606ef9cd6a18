/*
 * Pure string and list rules for a sweep: turning a case's folder into its name, vetting that
 * name, comparing two file listings to find what a run wrote, and quoting text for a POSIX shell.
 */
#include "case_files.h"

#include <algorithm>
#include <unordered_map>

namespace setctl::sweep {

std::string case_name(const std::string& case_dir) {
  std::string path = case_dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // A lone "/" survives the trimming and yields an empty name, which name_problem rejects.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string name_problem(const std::string& name) {
  if (name.empty() || name == "/") return "a case needs a folder name";
  if (name == "." || name == "..")
    return "\"" + name + "\" is no case name: name the case's folder";
  if (name[0] == '.') return "\"" + name + "\" is hidden: a case's name may not start with '.'";
  for (const char c : name) {
    // The cast keeps bytes above 0x7f, such as UTF-8 letters, from reading as negative and so as
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "a case's name may not hold control characters";
    }
  }
  return {};
}

std::vector<TreeFile> changed_files(const std::vector<TreeFile>& before,
                                    const std::vector<TreeFile>& after) {
  std::unordered_map<std::string, const TreeFile*> earlier;
  for (const TreeFile& file : before) earlier.emplace(file.path, &file);
  std::vector<TreeFile> changed;
  for (const TreeFile& file : after) {
    const auto found = earlier.find(file.path);
    // A file that is only in `before`, one the run deleted, is never reported.
    if (found == earlier.end() || found->second->size != file.size ||
        found->second->modified_ns != file.modified_ns || found->second->inode != file.inode) {
      changed.push_back(file);
    }
  }
  std::sort(changed.begin(), changed.end(),
            [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
  return changed;
}

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Ends the quote, adds an escaped quote, then reopens it: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace setctl::sweep
