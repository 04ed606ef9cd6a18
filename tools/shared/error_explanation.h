// What a run-time error means and what to do about it, in plain words: the
// report's number and statement say where the run stopped, these say why
// and what the operator does next. One table for the text and the page.
#pragma once

#include <optional>
#include <string>

#include "journal.h"

namespace setctl::report {

struct ErrorExplanation {
  std::string meaning;  // what happened, and what the run had done by then
  std::string remedy;   // what to do before the next run
};

// The explanation of `error`, chosen by its number and, where one number
// has several causes, by its statement and file; nothing for a number
// setctl never reports. The texts are printable ASCII, with the file name
// as the journal gives it. `run` says what the run had done by then: an
// error at the flag after steps none of which could start their program
// says so, rather than that every program had run.
std::optional<ErrorExplanation> explain_error(const RunError& error, const Run& run);

}  // namespace setctl::report
