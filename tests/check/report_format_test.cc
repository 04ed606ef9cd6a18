/*
 * Pins the exact bytes of the check report in its text and JSON forms, and the option parsing of
 * the check and of the program. not_ready supplies a report with one finding of each severity, and
 * both formatters are matched against it in full. Two option tables then map argument lists, with
 * and without slash options, to the request each parser must return.
 */
#include "check/report_format.h"

#include <gtest/gtest.h>

#include "check/check_options.h"
#include "control/command_line.h"

namespace setctl {
namespace {

// One finding per severity, so the summary counts all three kinds; the switch value 2 makes the
// text name silent mode, since only 1 is operator mode.
CheckReport not_ready() {
  CheckReport report;
  report.installation_directory = "/srv/drive/ZEMB/";
  report.settings = RunSettings{12, 2};
  report.interpreter = "/usr/bin/setctl-cmd";
  report.findings = {
      {Severity::kError, "flag-present", "C:\\ZEMB\\FLAG1.TXT exists"},
      {Severity::kWarning, "program-missing", "C:\\ZEMB\\KESTU.exe is missing"},
      {Severity::kNote, "sets-beyond-ten", "12 sets"},
  };
  return report;
}

TEST(CheckReportText, LinesForAPerson) {
  EXPECT_EQ(format_text(not_ready()),
            "installation: C:\\ZEMB\\ is /srv/drive/ZEMB/\n"
            "settings: 12 sets, silent mode (the switch is 2; only 1 is operator mode)\n"
            "interpreter: /usr/bin/setctl-cmd\n"
            "error: flag-present: C:\\ZEMB\\FLAG1.TXT exists\n"
            "warning: program-missing: C:\\ZEMB\\KESTU.exe is missing\n"
            "note: sets-beyond-ten: 12 sets\n"
            "ready: no (1 error, 1 warning, 1 note)\n");
  // With no installation directory the installation line is left out; one set is worded in the
  // singular, and a report with no findings reads "ready: yes".
  CheckReport ready;
  ready.settings = RunSettings{1, 1};
  EXPECT_EQ(format_text(ready),
            "settings: 1 set, operator mode\n"
            "interpreter: none found\n"
            "ready: yes\n");
  // An error with no settings turns the settings line into "cannot be read"; two errors are
  // counted in the plural.
  CheckReport unread;
  unread.error = RunTimeError{6101, Statement::kRead, "C:\\ZEMB\\CONTROL.TXT"};
  unread.findings = {{Severity::kError, "control-error", "a"},
                     {Severity::kError, "flag-present", "b"}};
  EXPECT_EQ(format_text(unread),
            "settings: none, the control file cannot be read\n"
            "interpreter: none found\n"
            "error: control-error: a\n"
            "error: flag-present: b\n"
            "ready: no (2 errors)\n");
}

TEST(CheckReportJson, OneObjectOnOneLine) {
  CheckReport report = not_ready();
  // JSON puts ready first and gives the switch as the raw number under "interactive", not as a
  // mode name; backslashes in messages are doubled.
  EXPECT_EQ(format_json(report),
            "{\"ready\":false,\"settings\":{\"set_count\":12,\"interactive\":2},\"error\":null,"
            "\"interpreter\":\"/usr/bin/setctl-cmd\",\"findings\":["
            "{\"severity\":\"error\",\"code\":\"flag-present\",\"message\":"
            "\"C:\\\\ZEMB\\\\FLAG1.TXT exists\"},"
            "{\"severity\":\"warning\",\"code\":\"program-missing\",\"message\":"
            "\"C:\\\\ZEMB\\\\KESTU.exe is missing\"},"
            "{\"severity\":\"note\",\"code\":\"sets-beyond-ten\",\"message\":\"12 sets\"}]}\n");

  CheckReport failed;
  // A run-time error becomes an object of number, upper-case statement and file, while absent
  // settings and interpreter are written as null.
  failed.error = RunTimeError{6501, Statement::kRead, "C:\\ZEMB\\CONTROL.TXT"};
  failed.findings = {{Severity::kError, "control-error", "m"}};
  EXPECT_EQ(format_json(failed),
            "{\"ready\":false,\"settings\":null,\"error\":{\"number\":6501,\"operation\":"
            "\"READ\",\"file\":\"C:\\\\ZEMB\\\\CONTROL.TXT\"},\"interpreter\":null,"
            "\"findings\":[{\"severity\":\"error\",\"code\":\"control-error\",\"message\":"
            "\"m\"}]}\n");

  CheckReport no_memory;
  // With Statement::kNone and no file name, both operation and file come out as null, not as empty
  // strings.
  no_memory.error = RunTimeError{6700, Statement::kNone, ""};
  EXPECT_NE(format_json(no_memory).find("\"error\":{\"number\":6700,\"operation\":null,"
                                        "\"file\":null}"),
            std::string::npos);
}

TEST(CheckReportJson, NamesAreByteStrings) {
  CheckReport report;
  report.interpreter = std::string("/opt/\"a\\b\"/\x01\x7f\xe9\n", 15);
  const std::string json = format_json(report);
  EXPECT_NE(json.find("\"interpreter\":\"/opt/\\\"a\\\\b\\\"/\\u0001\\u007F\\u00E9\\u000A\""),
            std::string::npos)
      << json;
}

TEST(CheckOptions, OneOptionAtMost) {
  struct Case {
    std::vector<std::string_view> arguments;
    bool slash_options;
    CheckRequest request;
  };
  // Only an exact, lower-case --json, --help, -h or --version, or /? when slash options are on, is
  // accepted, and at most one of them; a repeat, another case, an unknown short form or an empty
  // argument is bad usage.
  const Case cases[] = {
      {{}, false, CheckRequest::kText},
      {{"--json"}, false, CheckRequest::kJson},
      {{"--help"}, false, CheckRequest::kHelp},
      {{"-h"}, false, CheckRequest::kHelp},
      {{"/?"}, true, CheckRequest::kHelp},
      {{"/?"}, false, CheckRequest::kBadUsage},
      {{"--version"}, false, CheckRequest::kVersion},
      {{"--json", "--json"}, false, CheckRequest::kBadUsage},
      {{"--JSON"}, false, CheckRequest::kBadUsage},
      {{"-j"}, false, CheckRequest::kBadUsage},
      {{""}, false, CheckRequest::kBadUsage},
  };
  for (const Case& c : cases) {
    // The first argument is streamed so a failing row can be told apart.
    EXPECT_EQ(parse_check_options(c.arguments, c.slash_options), c.request)
        << (c.arguments.empty() ? "(none)" : c.arguments.front());
  }
}

TEST(ProgramRequest, OnlyALoneHelpOrVersionStopsTheRun) {
  struct Case {
    std::vector<std::string_view> arguments;
    bool slash_options;
    ProgramRequest request;
  };
  // Help or version stops the run only as the sole argument: next to any other word, in either
  // order, it is a bad option. --version is accepted with slash options on as well as off.
  const Case cases[] = {
      {{}, false, ProgramRequest::kRun},
      {{"--help"}, false, ProgramRequest::kHelp},
      {{"-h"}, false, ProgramRequest::kHelp},
      {{"/?"}, true, ProgramRequest::kHelp},
      {{"--version"}, true, ProgramRequest::kVersion},
      // Plain words are ignored as they always were; anything else that
      // looks like an option is refused.
      {{"/?"}, false, ProgramRequest::kRun},
      {{"x"}, false, ProgramRequest::kRun},
      {{"--help", "x"}, false, ProgramRequest::kBadOption},
      {{"x", "--help"}, false, ProgramRequest::kBadOption},
      {{"--HELP"}, false, ProgramRequest::kBadOption},
      {{"-help"}, false, ProgramRequest::kBadOption},
      {{"-v"}, false, ProgramRequest::kBadOption},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Every argument is joined so a failing row shows them all, not only the first.
    for (std::string_view argument : c.arguments) shown += std::string(argument) + " ";
    EXPECT_EQ(program_request(c.arguments, c.slash_options), c.request) << shown;
  }
}

}  // namespace
}  // namespace setctl
