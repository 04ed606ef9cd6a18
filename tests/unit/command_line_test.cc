/*
 * Tests the program's check of its own command line. program_request takes the argument words and
 * a flag saying whether slash-style words are recognised, and answers kBadOption or kRun.
 * bad_option_line builds the single refusal line that names the first word counted as an option.
 * Each word is looked at separately, so an empty word or one with a dash inside still gives kRun.
 */
#include "control/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace setctl {
namespace {

// Putting each word in angle brackets shows empty words and blanks in failure output: {"", "x"}
// prints as <><x>.
std::string shown(const std::vector<std::string_view>& arguments) {
  std::string text;
  for (std::string_view argument : arguments) {
    text.push_back('<');
    text.append(argument);
    text.push_back('>');
  }
  return text;
}

// Any word that begins with '-' counts, wherever it stands; plain words and
// the Windows help switch elsewhere do not.
TEST(CommandLine, WhatCountsAsAnOption) {
  // slash_options is passed through as program_request's second argument. With it set, "/?" and
  // "/x" still give kRun, while a repeated "-h" gives kBadOption.
  const struct {
    std::vector<std::string_view> arguments;
    bool slash_options;
    ProgramRequest request;
  } cases[] = {
      {{"-"}, false, ProgramRequest::kBadOption},
      {{"--"}, false, ProgramRequest::kBadOption},
      {{"--dry-run"}, false, ProgramRequest::kBadOption},
      {{"--dry-run"}, true, ProgramRequest::kBadOption},
      {{"x", "y", "-z"}, false, ProgramRequest::kBadOption},
      {{"--version", "--version"}, false, ProgramRequest::kBadOption},
      {{"-h", "-h"}, true, ProgramRequest::kBadOption},
      {{"/?", "x"}, true, ProgramRequest::kRun},
      {{"/x"}, true, ProgramRequest::kRun},
      {{""}, false, ProgramRequest::kRun},
      {{"", "x-y", "a-"}, false, ProgramRequest::kRun},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(program_request(c.arguments, c.slash_options), c.request) << shown(c.arguments);
  }
}

// The first dash word wins even when later ones are longer: {"x", "-y", "--z"} names -y.
TEST(CommandLine, TheRefusalIsOneUsageLineNamingTheFirstOption) {
  const struct {
    std::vector<std::string_view> arguments;
    std::string line;
  } cases[] = {
      {{"--dry-run"}, "usage: setctl [--help | --version] (unknown option --dry-run)\n"},
      {{"x", "-y", "--z"}, "usage: setctl [--help | --version] (unknown option -y)\n"},
      {{"--help", "x"}, "usage: setctl [--help | --version] (unknown option --help)\n"},
      {{"-"}, "usage: setctl [--help | --version] (unknown option -)\n"},
      // Whatever the word holds, the line stays one line of printable text.
      {{"-a\r\nb\x1B\xE9"},
       "usage: setctl [--help | --version] (unknown option -a\\x0D\\x0Ab\\x1B\\xE9)\n"},
  };
  // In the last case CR, LF, ESC and 0xE9 come out as \x0D, \x0A, \x1B and \xE9, upper-case hex,
  // so the line stays one line.
  for (const auto& c : cases) {
    EXPECT_EQ(bad_option_line(c.arguments), c.line) << shown(c.arguments);
  }
}

}  // namespace
}  // namespace setctl
