// The page: a row per set, a bar per step with its set and kind, anomalies
// marked, nothing fetched from elsewhere, journal bytes unable to become markup.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "report_process.h"

namespace report_test {
namespace {

std::string page_of(const std::string& journal, const std::vector<std::string>& more = {}) {
  const ScratchDirectory scratch;
  std::vector<std::string> arguments{"--html", scratch.file("page.html")};
  arguments.insert(arguments.end(), more.begin(), more.end());
  arguments.push_back(journal);
  const Result result = run_report(arguments);
  EXPECT_NE(result.status, 2) << result.err;
  return read_file(scratch.file("page.html"));
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// "set:kind" -> number of bars.
std::map<std::string, int> bars(const std::string& page) {
  std::map<std::string, int> found;
  const std::regex rect(R"re(<rect data-set="(\d+)" data-kind="([a-z]+)")re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), rect); it != std::sregex_iterator();
       ++it) {
    ++found[(*it)[1].str() + ":" + (*it)[2].str()];
  }
  return found;
}

TEST(Page, ARowPerSetAndABarPerStep) {
  const std::string page = page_of(fixture("clean.jsonl"));
  for (const char* row : {"<tr data-set=\"1\"", "<tr data-set=\"2\"", "<tr data-set=\"3\""}) {
    EXPECT_EQ(count(page, row), 1u) << row;
  }
  EXPECT_EQ(count(page, "<tr data-set="), 3u);
  const std::map<std::string, int> expected{{"1:stage", 2}, {"1:solve", 1},      {"1:collect", 1},
                                            {"2:stage", 2}, {"2:solve", 1},      {"2:collect", 1},
                                            {"3:stage", 2}, {"3:solve", 1},      {"3:collect", 1},
                                            {"0:add", 1},   {"0:differences", 1}};
  EXPECT_EQ(bars(page), expected);
  // Every <rect> is a step's bar: backgrounds and pauses are drawn otherwise.
  EXPECT_EQ(count(page, "<rect"), 14u);
  EXPECT_EQ(count(page, " bad\""), 0u);
  EXPECT_NE(page.find("<title>setctl run 1 of 1: status 0: ended normally</title>"),
            std::string::npos);
}

TEST(Page, AnomaliesAreMarkedWhereTheyHappened) {
  const std::string page = page_of(fixture("solver_exit_3.jsonl"));
  EXPECT_NE(page.find("<rect data-set=\"2\" data-kind=\"solve\" class=\"k-solve bad\""),
            std::string::npos);
  EXPECT_NE(page.find("<rect data-set=\"1\" data-kind=\"solve\" class=\"k-solve\""),
            std::string::npos);
  EXPECT_NE(page.find("<tr data-set=\"2\" class=\"anomaly\">"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"bad\">exit 3</td>"), std::string::npos);
  EXPECT_NE(page.find("<li>set 2: solve \"C:\\ZEMB\\MOVRA.EXE -s\" ended with exit code 3</li>"),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"badge bad\">status 0, 1 anomaly</span>"), std::string::npos);

  const std::string missing = page_of(fixture("killed_and_missing_adder.jsonl"));
  EXPECT_NE(missing.find("<rect data-set=\"0\" data-kind=\"add\" class=\"k-add bad\""),
            std::string::npos);
  // Pauses are shown on the time axis, not as steps.
  EXPECT_EQ(count(missing, "<path class=\"pause\""), 1u);
}

TEST(Page, PausesRepliesAndTheRunChosen) {
  const std::string page = page_of(fixture("two_runs.jsonl"), {"--run", "1"});
  EXPECT_EQ(count(page, "<tr data-set="), 2u);
  EXPECT_EQ(bars(page)["1:reply"], 1);
  EXPECT_EQ(count(page, "<path class=\"pause\""), 4u);
  EXPECT_NE(page.find("setctl run 1 of 2"), std::string::npos);
  EXPECT_NE(page.find("<tr data-kind=\"pause\"><td colspan=\"2\">final pause</td><td>-</td>"
                      "<td class=\"num\">0.700s</td>"),
            std::string::npos);
}

TEST(Page, AnInterruptedRunSaysSo) {
  const std::string page = page_of(fixture("interrupted.jsonl"));
  EXPECT_EQ(count(page, "<tr data-set="), 2u);
  EXPECT_NE(page.find("<span class=\"badge bad\">no end record</span>"), std::string::npos);
  EXPECT_NE(page.find("<dt>sets</dt><dd>2 of 4</dd>"), std::string::npos);
}

TEST(Page, SelfContained) {
  for (const char* journal : {"clean.jsonl", "solver_exit_3.jsonl", "two_runs.jsonl",
                              "zero_sets.jsonl", "control_error.jsonl"}) {
    const std::string page = page_of(fixture(journal));
    ASSERT_FALSE(page.empty()) << journal;
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u) << journal;
    for (const char* outside : {"http", "<script", "src=", "href=", "url(", "@import", "<link"}) {
      EXPECT_EQ(page.find(outside), std::string::npos) << journal << ": " << outside;
    }
  }
}

TEST(Page, JournalBytesCannotBecomeMarkup) {
  const ScratchDirectory scratch;
  const std::string journal = scratch.file("journal.jsonl");
  std::string text = read_file(fixture("clean.jsonl"));
  const std::string from = R"("command":"C:\\ZEMB\\plexamund.exe")";
  text.replace(text.find(from), from.size(),
               R"("command":"C:\\ZEMB\\<b>&x\"</title>\u0001\u00e9.exe")");
  write_file(journal, text);
  const std::string page = page_of(journal);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  // The page's own, one per bar and the end of the run's.
  EXPECT_EQ(count(page, "</title>"), 1u + 14u + 1u);
  EXPECT_NE(page.find("C:\\ZEMB\\&lt;b&gt;&amp;x&quot;&lt;/title&gt;\\x01&#xE9;.exe"),
            std::string::npos);
}

}  // namespace
}  // namespace report_test
