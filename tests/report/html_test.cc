// The page: a row per set, a bar per step with its set and kind, anomalies
// marked, nothing fetched from elsewhere, journal bytes unable to become markup.
#include <gtest/gtest.h>

#include <algorithm>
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
  EXPECT_NE(page.find("C:\\ZEMB\\&lt;b&gt;&amp;x&quot;&lt;/title&gt;\\x01\\xE9.exe"),
            std::string::npos);
}

// Bytes above 0x7E stand for characters of a code page the page cannot know:
// shown as \xNN, as in the text, in the cells and the bars' tooltips alike.
TEST(Page, BytesOutsideAsciiAsTheTextShowsThem) {
  const std::string page = page_of(fixture("operator_commands.jsonl"));
  for (char c : page) {
    ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << "a raw byte on the page";
  }
  EXPECT_EQ(page.find("&#x"), std::string::npos);
  EXPECT_NE(page.find("<td><code>echo gr\\xFC\\xDFe &gt; C:\\ZEMB\\note.txt</code></td>"),
            std::string::npos);
  EXPECT_NE(page.find("<title>set 2, operator's command: echo gr\\xFC\\xDFe &gt; "
                      "C:\\ZEMB\\note.txt\n"),
            std::string::npos);
}

// Every command typed at a pause is a row with its pause, its text and its
// outcome; the failed ones are marked. They are not rows of sets.
TEST(Page, EveryOperatorsCommandWithItsOutcome) {
  const std::string page = page_of(fixture("operator_commands.jsonl"));
  EXPECT_NE(
      page.find("<section>\n<h2>Operator's commands</h2>\n<table class=\"commands\">\n"
                "<thead><tr><th>pause</th><th>operator's command</th><th>outcome</th>"
                "<th class=\"num\">time</th></tr></thead>\n<tbody>\n"
                "<tr data-kind=\"reply\"><td>set 1</td><td><code>copy C:\\ZEMB\\FasmaOut1.txt "
                "C:\\ZEMB\\keep1.txt</code></td><td>exit 0</td><td class=\"num\">0.012s</td></tr>\n"
                "<tr data-kind=\"reply\"><td>set 2</td><td><code>echo gr\\xFC\\xDFe &gt; "
                "C:\\ZEMB\\note.txt</code></td><td>exit 0</td><td class=\"num\">0.009s</td></tr>\n"
                "<tr data-kind=\"reply\" class=\"anomaly\"><td>set 3</td><td><code>type "
                "C:\\ZEMB\\SUM.TXT</code></td><td class=\"bad\">exit 1</td>"
                "<td class=\"num\">0.020s</td></tr>\n"
                "<tr data-kind=\"reply\" class=\"anomaly\"><td>final</td><td><code>notepad "
                "C:\\ZEMB\\DIFF.TXT</code></td><td class=\"bad\">not started</td>"
                "<td class=\"num\">-</td></tr>\n</tbody>\n</table>\n</section>\n"),
      std::string::npos)
      << page;
  EXPECT_EQ(count(page, "<tr data-set="), 3u);
  EXPECT_EQ(count(page, "<tr data-kind=\"reply\""), 4u);
  EXPECT_NE(page.find("<tr data-set=\"3\" class=\"anomaly\">"), std::string::npos);
  EXPECT_NE(page.find("<li>set 3: operator's command \"type C:\\ZEMB\\SUM.TXT\" ended with exit "
                      "code 1</li>"),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"badge bad\">status 0, 2 anomalies</span>"), std::string::npos);
  EXPECT_EQ(bars(page)["0:reply"], 1);
  // A run without such commands has no such table.
  EXPECT_EQ(page_of(fixture("clean.jsonl")).find("Operator's commands"), std::string::npos);
}

// The run's error with its meaning and remedy, and the steps the run never
// came to, greyed as "not run".
TEST(Page, ARunStoppedByAnErrorExplainsItAndShowsWhatNeverRan) {
  const std::string page = page_of(fixture("replies_ran_out.jsonl"));
  EXPECT_NE(
      page.find("<section class=\"error\">\n<h2>Run-time error</h2>\n"
                "<p><code>run-time error F6501: READ(CON)</code></p>\n"
                "<p><strong>What happened:</strong> standard input ended at a pause: the "
                "replies file (or pipe) holds fewer lines than the run has pauses, so the run "
                "stopped there</p>\n"
                "<p><strong>What to do:</strong> give a line per pause (in operator mode one "
                "after each set and one at the end, in either mode one after each program "
                "that could not be started; an empty line continues), or answer at a "
                "terminal, and rerun</p>\n</section>\n"),
      std::string::npos)
      << page;
  for (const char* kind : {"add", "differences"}) {
    EXPECT_NE(page.find("<tr data-kind=\"" + std::string(kind) + "\"><td colspan=\"2\">" +
                        (std::string(kind) == "add" ? "adding" : kind) +
                        "</td><td class=\"not-run\">not run</td><td class=\"num\">-</td>"
                        "<td></td><td></td></tr>\n"),
              std::string::npos)
        << kind;
  }

  const std::string stopped_in_a_set = page_of(fixture("console_full.jsonl"));
  EXPECT_NE(stopped_in_a_set.find("<tr data-set=\"1\"><td class=\"num\">1</td><td>ok</td>"
                                  "<td class=\"not-run\">not run</td><td class=\"num\">-</td>"
                                  "<td class=\"not-run\">not run</td></tr>\n"),
            std::string::npos)
      << stopped_in_a_set;
  EXPECT_NE(stopped_in_a_set.find("<p><strong>What happened:</strong> a console message could "
                                  "not be written: "),
            std::string::npos);
  // A run that ended well has neither.
  const std::string clean = page_of(fixture("clean.jsonl"));
  EXPECT_EQ(clean.find("class=\"error\""), std::string::npos);
  EXPECT_EQ(clean.find("not run"), std::string::npos);
}

// The end of the run is drawn where the last bar ends when the run's own
// figure falls short of it: the two come from different clocks.
TEST(Page, TheEndMarkerIsNeverBeforeTheLastBar) {
  const ScratchDirectory scratch;
  const std::string journal = scratch.file("journal.jsonl");
  std::string text = read_file(fixture("clean.jsonl"));
  const std::string from = R"("status":0,"ms":4434)";
  ASSERT_NE(text.find(from), std::string::npos);
  text.replace(text.find(from), from.size(), R"("status":0,"ms":3000)");
  write_file(journal, text);
  for (const std::string& source : {fixture("clean.jsonl"), journal}) {
    const std::string page = page_of(source);
    const std::smatch end = [&page] {
      std::smatch found;
      std::regex_search(page, found, std::regex(R"re(<line class="end" x1="([0-9.]+)")re"));
      return found;
    }();
    ASSERT_FALSE(end.empty()) << source;
    const double end_x = std::stod(end[1].str());
    double last_bar_end = 0;
    const std::regex rect(R"re(<rect [^>]* x="([0-9.]+)" y="[0-9.]+" width="([0-9.]+)")re");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), rect);
         it != std::sregex_iterator(); ++it) {
      last_bar_end = std::max(last_bar_end, std::stod((*it)[1].str()) + std::stod((*it)[2].str()));
    }
    EXPECT_GT(last_bar_end, 1000.0) << source;
    EXPECT_GE(end_x + 0.05, last_bar_end) << source;
    if (source == journal) {
      EXPECT_NEAR(end_x, last_bar_end, 0.05);
    }
  }
}

}  // namespace
}  // namespace report_test
