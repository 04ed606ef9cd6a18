// The interpreter of the POSIX port: `setctl-cmd /c COMMAND`. It does the one
// command the set control program relies on, `copy`, itself, and hands every
// other command to the system shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace setctl {

// The command text from the arguments after the program name: "/c" (or
// "/C") and the words after it joined by single blanks. Empty with a reason
// in `problem` when the arguments are not of that form.
std::string command_from_arguments(const std::vector<std::string>& arguments, std::string& problem);

// True when the first word of `command` is "copy" in any case.
bool is_copy_command(std::string_view command);

// The words of a command as the Windows interpreter reads them: blanks and
// tabs separate them, except between double quotes, which group a name
// with blanks and are not part of it (`"C:\ZEMB\A B.TXT"`); a quote left
// open runs to the end.
std::vector<std::string> interpreter_words(std::string_view command);

// What `setctl-cmd --help` prints.
std::string interpreter_help_text();

// Copies SRC to DST, both named as the operator wrote them, mapping `C:\` onto
// `drive_root`. The copy goes to a new file beside DST (beside the file a
// symbolic link DST leads to) that replaces it only when complete, so DST is
// left as it was on any failure or interrupt. Two cases write DST where it
// is instead: a FIFO, device or socket, which is never replaced, and a
// regular file in a directory that takes no new file. SRC and DST being one
// file is refused. Gives the empty string on success, else the one line that
// reports the failure.
//
// A write past the file size limit, or to a FIFO whose reader has gone, must
// come back as a failed write (EFBIG, EPIPE) rather than end the process with
// its temporary file left behind: the caller ignores SIGXFSZ and SIGPIPE.
std::string copy_file_command(std::string_view command, std::string_view drive_root);

}  // namespace setctl
