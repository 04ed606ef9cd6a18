/*
 * Counts findings by severity to decide whether the run is ready, and puts severities and run-time
 * errors into words for both report formats.
 */
#include "check/check_report.h"

#include <algorithm>

namespace setctl {

bool CheckReport::ready() const {
  // Only error findings block readiness; warnings and notes never do.
  return count(Severity::kError) == 0;
}

int CheckReport::count(Severity severity) const {
  return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                        [&](const Finding& f) { return f.severity == severity; }));
}

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kNote:
      return "note";
  }
  // This covers values that lie outside the three enumerators.
  return "note";
}

std::string describe_error(const RunTimeError& error) {
  std::string text = "run-time error F" + std::to_string(error.number);
  // With no statement, the text is just the number, such as "run-time error F6101", followed by
  // any reason.
  if (error.statement != Statement::kNone) {
    text += ": ";
    text += statement_name(error.statement);
    text += "(" + error.object + ")";
  }
  // The " - reason" part is added only when reason_text gives a non-empty text for the number.
  if (const std::string reason = reason_text(error.number); !reason.empty()) {
    text += " - " + reason;
  }
  return text;
}

}  // namespace setctl
