#include "windows_names.h"

#include <algorithm>
#include <cctype>

namespace setctl::sweep::windows {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string upper(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// The name of an entry NAME=VALUE; one of the drives' entries ("=C:=C:\x")
// begins with its '='.
std::string entry_name(const std::string& entry) {
  // The search starts at 1 so that a drive entry's leading '=' is kept in the name: "=C:=C:\x"
  // gives "=C:". An entry with no '=' is all name.
  const std::size_t equals = entry.find('=', 1);
  return entry.substr(0, equals);
}

bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

}  // namespace

std::string quoted_argument(const std::string& argument) {
  // An empty argument is quoted too, since it would otherwise vanish from the line instead of
  // giving an empty word.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  return always_quoted(argument);
}

std::string always_quoted(const std::string& argument) {
  std::string quoted = "\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    // Counts the run of backslashes before the next character, since their meaning depends on what
    // follows them.
    for (; i < argument.size() && argument[i] == '\\'; ++i) ++backslashes;
    if (i == argument.size()) {
      // Before the closing quote, each one stands for itself only doubled.
      quoted.append(backslashes * 2, '\\');
      break;
    }
    if (argument[i] == '"') {
      // Each backslash is doubled and one more escapes the quote: a\"b becomes "a\\\"b".
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    quoted += argument[i];
  }
  quoted += '"';
  return quoted;
}

std::string command_line(const std::vector<std::string>& argv) {
  std::string line;
  if (!argv.empty()) {
    // The program's name ends at the next quote, whatever comes before it:
    // a Windows name holds no quote, so none is escaped.
    std::string program;
    for (const char c : argv[0]) {
      if (c != '"') program += c;
    }
    // An empty name is quoted so it still makes a word, and a blank would split the name in two.
    const bool quote = program.empty() || program.find_first_of(" \t") != std::string::npos;
    line = quote ? "\"" + program + "\"" : program;
  }
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += ' ';
    line += quoted_argument(argv[i]);
  }
  return line;
}

std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // The program's name: quotes only group, backslashes are its own.
  std::string program;
  for (bool in_quotes = false; i < line.size(); ++i) {
    if (line[i] == '"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && is_blank(line[i])) {
      break;
    } else {
      program += line[i];
    }
  }
  // The name is pushed even when empty, so the result always holds at least one word.
  words.push_back(program);
  for (;;) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) break;
    std::string word;
    bool in_quotes = false;
    while (i < line.size() && (in_quotes || !is_blank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t backslashes = 0;
        for (; i < line.size() && line[i] == '\\'; ++i) ++backslashes;
        if (i < line.size() && line[i] == '"') {
          // Half the run is kept: three backslashes and a quote give one backslash and a literal
          // quote, while two give one backslash and let the quote group.
          word.append(backslashes / 2, '\\');
          // An odd one escapes the quote; an even run leaves it to group.
          if (backslashes % 2 == 1) {
            word += '"';
            ++i;
          }
        } else {
          // Backslashes not followed by a quote are literal.
          word.append(backslashes, '\\');
        }
      } else if (line[i] == '"') {
        // Inside quotes, a doubled quote gives one literal quote and keeps the grouping on.
        if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
          word += '"';
          i += 2;
        } else {
          in_quotes = !in_quotes;
          ++i;
        }
      } else {
        word += line[i++];
      }
    }
    words.push_back(word);
  }
  return words;
}

std::string backslashed(const std::string& path) {
  std::string result = path;
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}

std::string slashed(const std::string& path) {
  std::string result = path;
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::string long_form(const std::string& full_path) {
  // Paths that already carry a prefix are returned as they are.
  if (starts_with(full_path, "\\\\?\\") || starts_with(full_path, "\\\\.\\")) return full_path;
  if (full_path.size() >= 3 && full_path[1] == ':' && full_path[2] == '\\') {
    return "\\\\?\\" + full_path;
  }
  // "\\server\share" becomes "\\?\UNC\server\share": the leading two backslashes give way to the
  // prefix.
  if (starts_with(full_path, "\\\\")) return "\\\\?\\UNC\\" + full_path.substr(2);
  return full_path;
}

std::string study_form(const std::string& full_path) {
  std::string path = full_path;
  if (starts_with(path, "\\\\?\\UNC\\")) {
    // The 8 characters of "\\?\UNC\" become the two backslashes of a UNC path.
    path = "\\\\" + path.substr(8);
  } else if (starts_with(path, "\\\\?\\")) {
    path = path.substr(4);
  }
  path = slashed(path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::vector<std::string> merged_environment(
    const std::vector<std::string>& ours,
    const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> entries;
  for (const std::string& entry : ours) {
    const std::string name = upper(entry_name(entry));
    // Names are compared upper-cased, so an added "path" replaces our "PATH".
    const bool replaced = std::any_of(added.begin(), added.end(),
                                      [&](const auto& pair) { return upper(pair.first) == name; });
    if (!replaced) entries.push_back(entry);
  }
  for (const auto& [name, value] : added) {
    std::string entry = name;
    entry += '=';
    entry += value;
    entries.push_back(entry);
  }
  // A stable sort keeps entries whose names differ only in case in the order they were added.
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return upper(entry_name(a)) < upper(entry_name(b));
  });
  return entries;
}

bool is_program_name(const std::string& name) {
  if (name.size() < 4) return false;
  // Looks only at the last four characters, so ".exe" alone counts.
  const std::string extension = upper(name.substr(name.size() - 4));
  return extension == ".EXE" || extension == ".COM" || extension == ".BAT" || extension == ".CMD";
}

std::int64_t filetime_ns(std::uint64_t ticks) {
  // The count of 100 ns ticks from 1601 to 1970: that many ticks gives 0, and an earlier time
  // gives a negative result.
  constexpr std::int64_t kTicksTo1970 = 116444736000000000;
  return (static_cast<std::int64_t>(ticks) - kTicksTo1970) * 100;
}

int exit_status(std::uint32_t code) {
  // The low half is read as signed: 0xFFFFFFFF gives -1, and 0x10005 gives 5.
  return static_cast<std::int16_t>(code & 0xFFFFu);
}

}  // namespace setctl::sweep::windows
