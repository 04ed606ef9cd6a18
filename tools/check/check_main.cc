// setctl-check: tells an operator, before hours of solver runs, whether the
// run will work.
#include <string>
#include <string_view>
#include <vector>

#include "check/check_options.h"
#include "check/report_format.h"
#include "check/run_check.h"
#include "console/run_time_error.h"
#include "platform/os.h"
#include "platform/probe.h"

namespace {

// Answers help, version and bad usage without probing the system; otherwise it runs the check and
// writes the report. It returns 0 when the run is ready, 1 when it is not, and 2 for bad usage or
// an unwritten report.
int check(setctl::Os& os, int argc, char** argv) {
  // Skips the program name when there is one; with argc 0 the range is empty.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto write = [&](setctl::StdStream stream, const std::string& text) {
    return os.write(os.standard(stream), text.data(), text.size()).cause;
  };
  // A report that did not reach its reader must not pass for one that did.
  const auto write_output = [&](const std::string& text, int status) {
    const setctl::Cause cause = write(setctl::StdStream::kOutput, text);
    if (cause == setctl::Cause::kNone) return status;
    // The result of this write to standard error is not looked at; status 2 is returned
    // regardless.
    write(setctl::StdStream::kError,
          "setctl-check: standard output: " +
              setctl::reason_text(setctl::file_write_error_number(cause)) + "\n");
    // Replaces the intended status, so a ready report whose output failed still exits with 2.
    return 2;
  };
  const setctl::CheckRequest request =
      setctl::parse_check_options(arguments, SETCTL_SLASH_OPTIONS != 0);
  switch (request) {
    case setctl::CheckRequest::kBadUsage:
      // Bad usage is reported on standard error only, never on standard output.
      write(setctl::StdStream::kError,
            setctl::check_bad_usage_line(arguments, SETCTL_SLASH_OPTIONS != 0));
      return 2;
    case setctl::CheckRequest::kHelp:
      return write_output(setctl::check_help_text(), 0);
    case setctl::CheckRequest::kVersion:
      return write_output(std::string("setctl-check ") + SETCTL_VERSION + "\n", 0);
    case setctl::CheckRequest::kText:
    case setctl::CheckRequest::kJson:
      break;
  }
  // The probe is made only after parsing, so help, version and bad usage look at nothing on the
  // system.
  const auto probe = setctl::make_system_probe();
  const setctl::CheckReport report = setctl::check_run(os, *probe);
  return write_output(request == setctl::CheckRequest::kJson ? setctl::format_json(report)
                                                             : setctl::format_text(report),
                      report.ready() ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  {
    const auto os = setctl::make_system_os();
    status = check(*os, argc, argv);
  }
  setctl::exit_process(status);
}
