/*
 * Finds and starts a command interpreter: first the file that COMSPEC names, then a fixed name in
 * each of a list of directories followed by those of PATH. Every existence check and every start
 * goes through the caller's ExistsCheck and Starter, so the lookup makes no system call of its
 * own. run_interpreter keeps only the exit code of start_interpreter's result.
 */
#include "process/interpreter_lookup.h"

#include <algorithm>

namespace setctl {

namespace {

// A directory ending in either slash takes the name directly: "C:\BIN\" and "C:\BIN" both give
// "C:\BIN\CMD.EXE" with '\' as separator.
std::string join(const std::string& directory, const std::string& name, char separator) {
  if (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) {
    return directory + name;
  }
  return directory + separator + name;
}

// The file a COMSPEC value names: the value itself, or, when its last
// component has no dot, the value with the first extension that exists.
std::optional<std::string> locate_comspec(const std::string& value,
                                          const std::vector<std::string>& extensions,
                                          const ExistsCheck& exists) {
  // The dot is sought only after the last slash or backslash, so "C:\A.B\CMD" counts as having
  // none and gets the extensions tried in order.
  const auto last_component = value.find_last_of("/\\");
  const bool has_dot =
      value.find('.', last_component == std::string::npos ? 0 : last_component + 1) !=
      std::string::npos;
  if (has_dot || extensions.empty()) {
    if (exists(value)) return value;
    return std::nullopt;
  }
  for (const std::string& extension : extensions) {
    if (exists(value + extension)) return value + extension;
  }
  return std::nullopt;
}

bool falls_back(Cause cause) {
  return cause == Cause::kNotFound || cause == Cause::kPathNotFound ||
         cause == Cause::kAccessDenied;
}

}  // namespace

// With ';' as separator, "\"C:\A B\";;D:" gives "C:\A B" and "D:"; a quote is dropped wherever it
// stands.
std::vector<std::string> path_directories(const std::string& path, const std::string& separators) {
  std::vector<std::string> directories;
  std::string entry;
  auto finish_entry = [&] {
    if (!entry.empty()) directories.push_back(entry);
    entry.clear();
  };
  for (char c : path) {
    if (separators.find(c) != std::string::npos) {
      finish_entry();
    } else if (c != '"') {
      entry.push_back(c);
    }
  }
  finish_entry();
  return directories;
}

std::optional<std::uint32_t> run_interpreter(const InterpreterEnvironment& environment,
                                             const InterpreterSearch& search,
                                             const ExistsCheck& exists, const Starter& start) {
  const ProgramResult result = start_interpreter(environment, search, exists, start);
  if (!result.started) return std::nullopt;
  return result.exit_code;
}

ProgramResult start_interpreter(const InterpreterEnvironment& environment,
                                const InterpreterSearch& search, const ExistsCheck& exists,
                                const Starter& start) {
  if (environment.comspec && !environment.comspec->empty()) {
    const std::string& named = *environment.comspec;
    if (const auto located = locate_comspec(named, search.comspec_extensions, exists)) {
      const ProgramResult result = start(*located, named);
      // Not found, path not found and access denied lead on to the search; any other result,
      // started or not, is final.
      if (result.started || !falls_back(result.cause)) return result;
    }
  }

  // The fixed directories come before those of PATH; the first candidate that exists is started
  // and its result returned, whatever it is.
  std::vector<std::string> directories = search.first_directories;
  if (environment.path) {
    const auto listed = path_directories(*environment.path, search.path_separators);
    directories.insert(directories.end(), listed.begin(), listed.end());
  }
  for (const std::string& directory : directories) {
    if (directory.empty()) continue;
    const std::string candidate = join(directory, search.fallback_name, search.directory_separator);
    if (!exists(candidate)) continue;
    // The interpreter sees itself named either by the bare fallback name or by the full candidate
    // path.
    return start(candidate, search.bare_fallback_name ? search.fallback_name : candidate);
  }
  return {false, Cause::kNotFound, 0};
}

}  // namespace setctl
