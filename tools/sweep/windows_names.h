// How Windows spells what setctl-sweep hands it: command lines, paths,
// environment blocks, file times. Plain text in and out, so the rules are
// tested on any system; sweep_os_win32.cc is what hands them to Windows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace setctl::sweep::windows {

// One argument as the C run-time library splits it back out of a command
// line: quoted when it holds a blank or a quote or is empty, a quote
// escaped, backslashes doubled only where a quote follows them.
std::string quoted_argument(const std::string& argument);
// The same in quotes however plain, as a console's user would copy it: cmd.exe
// takes a character such as & or % in quotes as it is.
std::string always_quoted(const std::string& argument);

// The command line that gives a child `argv` back word for word; the
// program's name quoted without escapes, as the run-time library reads it.
std::string command_line(const std::vector<std::string>& argv);

// The words of a command line, split by the run-time library's rules.
std::vector<std::string> split_command_line(const std::string& line);

// Windows's separator for the one the study joins paths with, and back.
std::string backslashed(const std::string& path);
std::string slashed(const std::string& path);

// A full path ("C:\x", "\\server\share\x") in the form that lifts the
// length limit (\\?\C:\x, \\?\UNC\server\share\x); anything else, a device
// such as NUL among them, as it is.
std::string long_form(const std::string& full_path);

// The form the study gives a full path back in: '/' separators, no
// separator at the end, the root of a drive as "C:", so that appending
// "/name" names a file in it.
std::string study_form(const std::string& full_path);

// The environment a child gets: ours (entries NAME=VALUE, and the "=C:"
// ones Windows keeps for each drive's current folder) with `added` in place
// of any of the same name, whatever its case, sorted as Windows asks of an
// environment block: by name, case aside.
std::vector<std::string> merged_environment(
    const std::vector<std::string>& ours,
    const std::vector<std::pair<std::string, std::string>>& added);

// Whether Windows would start a file of this name as a program.
bool is_program_name(const std::string& name);

// A FILETIME (100 ns ticks since 1601) in nanoseconds since 1970.
std::int64_t filetime_ns(std::uint64_t ticks);

// A process's exit code as a status: the low 16 bits, signed, as setctl
// gives its own programs' codes.
int exit_status(std::uint32_t code);

}  // namespace setctl::sweep::windows
