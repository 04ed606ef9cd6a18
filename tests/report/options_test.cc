// setctl-report's command line: /? asks for help where Windows programs take
// it, and is a journal's name nowhere; --help explains the command.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace setctl::report {
namespace {

TEST(ReportOptions, HelpIsAskedForAsItsSiblingsAskForIt) {
  const struct {
    std::vector<std::string> arguments;
    bool slash_options;
    bool help;
    const char* journal;  // the journal taken, where no help is asked for
  } cases[] = {
      {{"/?"}, true, true, ""},
      {{"--follow", "/?"}, true, true, ""},
      {{"journal.jsonl", "/?"}, true, true, ""},
      {{"--help"}, false, true, ""},
      {{"-h"}, true, true, ""},
      // After "--" every word is a journal's name.
      {{"--", "/?"}, true, false, "/?"},
      // A POSIX path may well be called that.
      {{"/?"}, false, false, "/?"},
      {{"/x"}, true, false, "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back() + (c.slash_options ? " with /?" : " without /?"));
    const ParsedOptions parsed = parse_options(c.arguments, c.slash_options);
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
    EXPECT_EQ(parsed.options->help, c.help);
    if (!c.help) {
      EXPECT_EQ(parsed.options->journal, c.journal);
    }
  }
}

TEST(ReportOptions, HelpSaysWhatItDoesItsOptionsAndExitStatuses) {
  const std::string help = report_help_text();
  EXPECT_EQ(help.rfind(kUsage, 0), 0u) << help;
  for (const char* part :
       {"SETCTL_JOURNAL", "--run K", "--follow", "--html FILE", "--help", "--version",
        "Exit status: 0 ", "1 for any other run, 2 for bad usage"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  // Lines fit an 80-column terminal.
  std::size_t from = 0;
  for (std::size_t end = help.find('\n'); end != std::string::npos; end = help.find('\n', from)) {
    EXPECT_LE(end - from, 79u) << help.substr(from, end - from);
    from = end + 1;
  }
  EXPECT_EQ(from, help.size()) << "ends with a line end";
}

}  // namespace
}  // namespace setctl::report
