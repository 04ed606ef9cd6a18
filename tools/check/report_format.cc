/*
 * Renders a CheckReport either as lines for a person or as one JSON object, both built from the
 * same fields and from ready(). The text form ends with a tally of the findings by severity. The
 * JSON form also carries the error record and writes null for every absent optional. Strings that
 * come from the report pass through append_json_string.
 */
#include "check/report_format.h"

#include <string_view>

#include "journal/journal_schema.h"

namespace setctl {

namespace {

// Builds a tally such as "1 error, 2 warnings". Severities with no findings are left out, so with
// no findings the result is empty.
std::string counts(const CheckReport& report) {
  std::string text;
  for (Severity severity : {Severity::kError, Severity::kWarning, Severity::kNote}) {
    const int count = report.count(severity);
    if (count == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + std::string(severity_name(severity));
    if (count > 1) text += "s";
  }
  return text;
}

std::string settings_text(const RunSettings& settings) {
  std::string text =
      std::to_string(settings.set_count) + (settings.set_count == 1 ? " set, " : " sets, ");
  // When operator_mode() holds, the mode is named and the switch value is not shown.
  if (settings.operator_mode()) return text + "operator mode";
  text += "silent mode";
  // Example: 3 sets with switch 2 and no operator mode gives "3 sets, silent mode (the switch is
  // 2; only 1 is operator mode)".
  if (settings.interactive != 0) {
    text +=
        " (the switch is " + std::to_string(settings.interactive) + "; only 1 is operator mode)";
  }
  return text;
}

}  // namespace

std::string format_text(const CheckReport& report) {
  std::string text;
  if (report.installation_directory) {
    text += "installation: C:\\ZEMB\\ is " + *report.installation_directory + "\n";
  }
  text += "settings: ";
  text +=
      report.settings ? settings_text(*report.settings) : "none, the control file cannot be read";
  text += "\ninterpreter: ";
  text += report.interpreter.value_or("none found");
  text += "\n";
  for (const Finding& finding : report.findings) {
    text += std::string(severity_name(finding.severity)) + ": " + finding.code + ": " +
            finding.message + "\n";
  }
  const std::string tally = counts(report);
  text += report.ready() ? "ready: yes" : "ready: no";
  // With no findings the last line is just "ready: yes".
  if (!tally.empty()) text += " (" + tally + ")";
  text += "\n";
  return text;
}

std::string format_json(const CheckReport& report) {
  std::string out = "{\"ready\":";
  out += report.ready() ? "true" : "false";
  out += ",\"settings\":";
  if (report.settings) {
    out += "{\"set_count\":" + std::to_string(report.settings->set_count) +
           ",\"interactive\":" + std::to_string(report.settings->interactive) + "}";
  } else {
    out += "null";
  }
  out += ",\"error\":";
  if (report.error) {
    out += "{\"number\":" + std::to_string(report.error->number) + ",\"operation\":";
    // An error with no statement still gives its number, with operation and file as null.
    if (report.error->statement == Statement::kNone) {
      out += "null,\"file\":null}";
    } else {
      append_json_string(out, statement_name(report.error->statement));
      out += ",\"file\":";
      append_json_string(out, report.error->object);
      out += "}";
    }
  } else {
    out += "null";
  }
  out += ",\"interpreter\":";
  if (report.interpreter) {
    append_json_string(out, *report.interpreter);
  } else {
    out += "null";
  }
  out += ",\"findings\":[";
  bool first = true;
  for (const Finding& finding : report.findings) {
    // A comma goes before every finding but the first, so the array holds no trailing comma.
    if (!first) out += ",";
    first = false;
    out += "{\"severity\":";
    append_json_string(out, severity_name(finding.severity));
    out += ",\"code\":";
    append_json_string(out, finding.code);
    out += ",\"message\":";
    append_json_string(out, finding.message);
    out += "}";
  }
  // The object is followed by a newline, so the output ends with a complete line.
  out += "]}\n";
  return out;
}

}  // namespace setctl
