/*
 * Turns a run's error (a number, the statement that failed and the file it named) into a meaning
 * and a remedy for the report. When the error carries a place, control_file_fault is asked first.
 * Otherwise the first row of kRows that applies is taken, and its {file} and {done} marks are
 * filled in. What {done} says depends on the run: when it had steps and none of them started a
 * program, the meaning says so, and the remedy begins with finding out why. An error that no row
 * applies to yields nullopt.
 */
#include "error_explanation.h"

#include <algorithm>
#include <string_view>

#include "control/control_file_fault.h"

namespace setctl::report {

namespace {

// applies compares these byte for byte with the error's file, so a name written any other way
// (other case, other separators) only meets rows whose file is empty.
constexpr std::string_view kControlFile = R"(C:\ZEMB\CONTROL.TXT)";
constexpr std::string_view kFlagFile = R"(C:\ZEMB\FLAG1.TXT)";
// Rows for reading standard input and writing standard output name this as their file.
constexpr std::string_view kConsole = "CON";

// A row applies to its number, and to its statement and file unless they are
// left empty; the first that applies is taken, so a number's general row
// comes after the rows for its particular causes. "{file}" stands for the
// file the report names, "{done}" for what the run had done by its flag.
struct Row {
  int number;
  std::string_view operation;
  std::string_view file;
  std::string_view meaning;
  std::string_view remedy;
};

// Remedy shared by the control-file rows, each of whose meanings ends in "nothing was run".
constexpr std::string_view kFixControlFile =
    R"(write the number of sets and the operator-mode switch into C:\ZEMB\CONTROL.TXT )"
    R"(as two whole numbers (3 0: three sets in silent mode; 3 1: in operator mode), )"
    R"(check it with setctl-check, and rerun)";

// Used only by the 6421 row for closing the flag.
constexpr std::string_view kFixFlagWrite =
    R"(remove C:\ZEMB\FLAG1.TXT, find why the write was refused (permissions, a lock, )"
    R"(a read-only share), and rerun)";

// Each number's rows go from particular to general. For 6500: the console READ row, then the
// control-file READ row, then the catch-all, so a 6500 on OPEN of any file falls to the last.
constexpr Row kRows[] = {
    // The control file's values: nothing has run yet.
    {6100, "", "",
     "a value in {file} lies outside the 32-bit range (-2147483648 to 2147483647); "
     "nothing was run",
     kFixControlFile},
    {6101, "", "",
     "{file} holds a character that has no place in a whole number (a decimal point, "
     "an exponent, a letter); nothing was run",
     kFixControlFile},
    {6302, "", "", "a radix-form value (base#digits) in {file} has a second '#'; nothing was run",
     kFixControlFile},
    {6303, "", "",
     "a radix-form value (base#digits) in {file} names a base of 1 or above 36; "
     "nothing was run",
     kFixControlFile},
    {6502, "", "", "a repeat count in {file} is zero (0*5, or *5); nothing was run",
     kFixControlFile},
    {6503, "", "", "a value in {file} has two repeat counts (2*3*4); nothing was run",
     kFixControlFile},
    {6504, "", "",
     "a value in {file} is quoted or in brackets ('5', (5)) where a whole number "
     "belongs; nothing was run",
     kFixControlFile},

    // Reading: the control file at the start, or a reply at a pause.
    {6500, "READ", kConsole,
     "the operator's reply at a pause could not be read: reading standard input failed",
     "rerun with a standard input that can be read: a terminal, or a file of replies "
     "with a line per pause"},
    {6500, "READ", kControlFile,
     "reading {file} failed (an I/O error on its disk or network share); nothing was run",
     R"(check the disk or share that holds C:\ZEMB\, see that setctl-check can read )"
     "the control file, and rerun"},
    {6500, "", "", "reading {file} failed (an I/O error)",
     "check the disk or the share, and rerun"},
    {6501, "READ", kConsole,
     "standard input ended at a pause: the replies file (or pipe) holds fewer lines "
     "than the run has pauses, so the run stopped there",
     "give a line per pause (in operator mode one after each set and one at the end, "
     "in either mode one after each program that could not be started; an empty line "
     "continues), or answer at a terminal, and rerun"},
    {6501, "READ", kControlFile,
     "{file} ended before its two numbers: it is empty or holds only the number of "
     "sets (a missing control file is created empty, and ends here too); nothing was "
     "run",
     kFixControlFile},
    {6501, "", "", "{file} ended where a value was wanted", "complete {file}, and rerun"},

    // Opening: the control file at the start, the flag after all the work.
    {6412, "OPEN", kFlagFile,
     R"(the system rejected the creation of the flag C:\ZEMB\FLAG1.TXT; {done})",
     R"(check the drive and file system that hold C:\ZEMB\ (on POSIX, the directory )"
     "SETCTL_DRIVE_C names), and rerun"},
    {6412, "OPEN", kControlFile, "the system rejected the open of {file}; nothing was run",
     R"(check the drive and file system that hold C:\ZEMB\ (on POSIX, the directory )"
     "SETCTL_DRIVE_C names), and rerun"},
    {6412, "", "", "the system rejected the name {file} or its open",
     R"(check the drive and file system that hold C:\ZEMB\ (on POSIX, the directory )"
     "SETCTL_DRIVE_C names), and rerun"},
    {6414, "OPEN", kControlFile,
     "access to {file} was refused (its permissions, a lock held by another program, "
     "or a folder of that name); nothing was run",
     R"(make C:\ZEMB\CONTROL.TXT a file the run's user may read, and rerun)"},
    {6414, "OPEN", kFlagFile,
     R"(the flag C:\ZEMB\FLAG1.TXT could not be created, access refused: C:\ZEMB\ )"
     "takes no new file from the run's user, or a folder or a locked file has that "
     "name; {done}",
     R"(let the run's user create files in C:\ZEMB\ (setctl-check tells before a )"
     "run), clear the name FLAG1.TXT, and rerun"},
    {6414, "", "", "access to {file} was refused",
     "give the run's user access to {file}, and rerun"},
    {6415, "OPEN", kFlagFile,
     R"(the flag C:\ZEMB\FLAG1.TXT of an earlier run was still there, so this run )"
     "could not create its own; {done}",
     R"(remove C:\ZEMB\FLAG1.TXT and rerun (setctl-check finds a leftover flag )"
     "before a run)"},
    {6415, "", "", "{file} already existed where the run meant to create it",
     "remove {file} and rerun"},
    {6416, "OPEN", kControlFile,
     R"(the folder C:\ZEMB\ (or the drive that holds it) was not found; nothing was )"
     "run",
     R"(install the programs and set files in C:\ZEMB\ (on POSIX, C:\ is the )"
     "directory SETCTL_DRIVE_C names, / when it is unset), and rerun"},
    {6416, "", "",
     R"(the folder that holds {file} (C:\ZEMB\, or its drive) was not found: it )"
     "went away while the run went on",
     R"(see that C:\ZEMB\ stays in place while a run goes on (on POSIX, below the )"
     "directory SETCTL_DRIVE_C names), and rerun"},
    {6417, "", "", "too many files were open, in the run or in the whole system, to open {file}",
     "end other programs or raise the limit of open files (ulimit -n on POSIX), and "
     "rerun"},
    {6700, "", "",
     "there was not enough memory to open a file (the control file at the start, or the "
     "flag after {done})",
     "end other programs to free memory, and rerun"},

    // Writing: a console message, or the flag's line and its close.
    {6421, "WRITE", kConsole,
     "a console message could not be written: standard output refused the write",
     "rerun with standard output on a terminal, or redirected to a file that can be "
     "written"},
    {6421, "CLOSE", kFlagFile,
     R"(writing the flag C:\ZEMB\FLAG1.TXT was refused; {done}, and the flag may be )"
     "empty or cut short",
     kFixFlagWrite},
    {6421, "", "", "writing {file} was refused",
     "find why the write was refused (permissions, a lock, a read-only share), and "
     "rerun"},
    {6422, "WRITE", kConsole,
     "a console message could not be written: standard output goes to a full disk, "
     "past a file size limit, or to /dev/full",
     "free space where standard output goes, or send it elsewhere, and rerun"},
    {6422, "CLOSE", kFlagFile,
     R"(the disk that holds C:\ZEMB\ was full (or a quota or a file size limit was )"
     R"(reached) when the flag C:\ZEMB\FLAG1.TXT was written; {done}, and the flag )"
     "may be empty or cut short",
     R"(free space on that disk, remove C:\ZEMB\FLAG1.TXT, and rerun)"},
    {6422, "", "",
     "the disk was full (or a quota or a file size limit was reached) when {file} was "
     "written",
     "free space on that disk, and rerun"},
    {6423, "CLOSE", kFlagFile,
     R"(writing or closing the flag C:\ZEMB\FLAG1.TXT failed (an I/O error; a )"
     "network share may tell of a failed write only at the close); {done}, and the "
     "flag may be empty or cut short",
     R"(check the disk or the share, remove C:\ZEMB\FLAG1.TXT, and rerun)"},
    {6423, "", "", "writing or closing {file} failed (an I/O error)",
     "check the disk or the share, and rerun"},
};

// The number must always be equal. An empty statement or file in the row matches anything;
// otherwise the row's value must be equal exactly.
bool applies(const Row& row, const RunError& error) {
  return row.number == error.number &&
         (row.operation.empty() || row.operation == error.operation) &&
         (row.file.empty() || row.file == error.file);
}

// What a run that ended at its flag had done: the words "{done}" stands for.
constexpr std::string_view kEverythingRan = "every set and program had run";
// Put in only for {done} in the meaning; even then the remedy is filled with kEverythingRan.
constexpr std::string_view kNothingStarted =
    "the run had gone through every set and step, but none of its programs could be started";

// The row's text with "{file}" and "{done}" put in, in one pass, so that a
// file name holding either is taken as it is.
std::string filled_in(std::string_view text, const std::string& file, std::string_view done) {
  constexpr std::string_view kFile = "{file}";
  constexpr std::string_view kDone = "{done}";
  std::string out;
  std::size_t from = 0;
  // Each '{' starts a check. "open {file}" with the file "A{done}" gives "open A{done}", because
  // inserted text is never scanned again. A '{' that starts neither mark is copied alone, and the
  // scan goes on one byte after it.
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', from)) {
    out.append(text.substr(from, at - from));
    if (text.substr(at, kFile.size()) == kFile) {
      // An empty file name reads as "the file", the same fallback given to control_file_fault.
      out.append(file.empty() ? "the file" : file);
      from = at + kFile.size();
    } else if (text.substr(at, kDone.size()) == kDone) {
      out.append(done);
      from = at + kDone.size();
    } else {
      out.push_back('{');
      from = at + 1;
    }
  }
  // The tail after the last '{', or the whole text when it has none.
  out.append(text.substr(from));
  return out;
}

// Steps, and not one of them could start its program: a run that went
// through every set this way did none of its work.
bool no_program_started(const Run& run) {
  // A run with no steps is excluded, so its {done} reads as everything having run.
  return !run.steps.empty() && std::none_of(run.steps.begin(), run.steps.end(),
                                            [](const Step& step) { return step.started; });
}

}  // namespace

std::optional<ErrorExplanation> explain_error(const RunError& error, const Run& run) {
  // The byte that stopped the read says more than its number's row can:
  // which character, where, and whether the file was saved as UTF-16 or
  // with a byte-order mark.
  if (error.place) {
    // control_file_fault decides whether it knows this number at this place. When it returns
    // nothing, the rows below are tried as for any other error.
    if (const auto fault =
            control_file_fault(static_cast<int>(error.number),
                               error.file.empty() ? "the file" : error.file, *error.place)) {
      return ErrorExplanation{fault->what + "; nothing was run",
                              fault->remedy + ", check it with setctl-check, and rerun"};
    }
  }
  // The first match wins, so a row added above a number's general row changes the explanation of
  // every error it matches.
  for (const Row& row : kRows) {
    if (!applies(row, error)) continue;
    // Only rows whose meaning mentions {done} depend on what the run did: the flag rows and 6700.
    const bool said_done = row.meaning.find("{done}") != std::string_view::npos;
    // Example: a 6415 on opening the flag after a run whose steps all failed to start. The meaning
    // ends with kNothingStarted, and the remedy sends the operator to setctl-check before asking
    // them to remove the flag and rerun.
    if (said_done && no_program_started(run)) {
      return ErrorExplanation{
          filled_in(row.meaning, error.file, kNothingStarted),
          "first find why no program could be started: setctl-check names the programs in "
          "C:\\ZEMB\\ that are missing or cannot be started, and a missing command "
          "interpreter (COMSPEC, PATH) for the copies; then " +
              filled_in(row.remedy, error.file, kEverythingRan)};
    }
    // Rows without {done} are unaffected by the text passed here.
    return ErrorExplanation{filled_in(row.meaning, error.file, kEverythingRan),
                            filled_in(row.remedy, error.file, kEverythingRan)};
  }
  // Every number in kRows has a row with an empty statement and file, so only a number missing
  // from the table reaches this point.
  return std::nullopt;
}

}  // namespace setctl::report
