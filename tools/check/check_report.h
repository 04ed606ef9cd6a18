// What a check of the installation found: the settings the run would read,
// the error it would stop with, the interpreter its copies would use, and a
// list of findings, each with a fixed code that scripts can match.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/run_time_error.h"
#include "control/run_settings.h"

namespace setctl {

enum class Severity { kError, kWarning, kNote };

struct Finding {
  Severity severity = Severity::kNote;
  std::string code;
  std::string message;

  friend bool operator==(const Finding&, const Finding&) = default;
};

struct CheckReport {
  // Where C:\ZEMB\ lies, on a platform that maps drive names.
  std::optional<std::string> installation_directory;
  std::optional<RunSettings> settings;
  std::optional<RunTimeError> error;
  std::optional<std::string> interpreter;
  // Most severe first; in the order they were found within one severity.
  std::vector<Finding> findings;

  // No finding that would make the run fail or go wrong unseen.
  bool ready() const;
  int count(Severity severity) const;
};

std::string_view severity_name(Severity severity);

// The error as one line of text: "run-time error F6101: READ(C:\ZEMB\CONTROL.TXT)
// - character not allowed in an integer value".
std::string describe_error(const RunTimeError& error);

}  // namespace setctl
