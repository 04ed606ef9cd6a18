// setctl-check: tells an operator, before hours of solver runs, whether the
// run will work.
#include <string>
#include <string_view>
#include <vector>

#include "check/check_options.h"
#include "check/report_format.h"
#include "check/run_check.h"
#include "platform/os.h"
#include "platform/probe.h"

namespace {

int check(setctl::Os& os, int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto write = [&](setctl::StdStream stream, const std::string& text) {
    os.write(os.standard(stream), text.data(), text.size());
  };
  const setctl::CheckRequest request =
      setctl::parse_check_options(arguments, SETCTL_SLASH_OPTIONS != 0);
  switch (request) {
    case setctl::CheckRequest::kBadUsage:
      write(setctl::StdStream::kError, std::string(setctl::kCheckUsage));
      return 2;
    case setctl::CheckRequest::kHelp:
      write(setctl::StdStream::kOutput, setctl::check_help_text());
      return 0;
    case setctl::CheckRequest::kVersion:
      write(setctl::StdStream::kOutput, std::string("setctl-check ") + SETCTL_VERSION + "\n");
      return 0;
    case setctl::CheckRequest::kText:
    case setctl::CheckRequest::kJson:
      break;
  }
  const auto probe = setctl::make_system_probe();
  const setctl::CheckReport report = setctl::check_run(os, *probe);
  write(setctl::StdStream::kOutput, request == setctl::CheckRequest::kJson
                                        ? setctl::format_json(report)
                                        : setctl::format_text(report));
  return report.ready() ? 0 : 1;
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
