// The page: a row per set, a bar per step with its set and kind, anomalies
// marked and leading to their rows, nothing fetched from elsewhere, journal
// bytes unable to become markup; a long run drawn by the shape of its sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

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

// The sets whose steps are drawn, 0 for the programs after the sets.
std::set<int> drawn_sets(const std::string& page) {
  std::set<int> found;
  const std::regex rect(R"re(<rect data-set="(\d+)")re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), rect); it != std::sregex_iterator();
       ++it) {
    found.insert(std::stoi((*it)[1].str()));
  }
  return found;
}

// Links that lead nowhere on the page, or off it.
std::vector<std::string> stray_links(const std::string& page) {
  std::vector<std::string> stray;
  const std::regex href(R"re(href="([^"]*)")re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator();
       ++it) {
    const std::string target = (*it)[1].str();
    if (target.empty() || target[0] != '#' ||
        page.find(" id=\"" + target.substr(1) + "\"") == std::string::npos) {
      stray.push_back(target);
    }
  }
  return stray;
}

// A silent run of `sets` sets as setctl journals it, without the begin
// records: copies for sets 1 to 10, solvers of 1.0 to 1.6 s but for the
// slowest, the `failed` ones ending with exit code 3. `reached` below `sets`:
// the run stops there without an end record.
std::string journal_of(int sets, const std::set<int>& failed, int slowest, int reached = 0) {
  reached = reached > 0 ? reached : sets;
  std::int64_t now = std::int64_t{9 * 60 + 30} * 60 * 1000;
  std::string journal;
  const auto record = [&](const std::string& event, const std::string& fields) {
    char stamp[32];
    static_cast<void>(
        std::snprintf(stamp, sizeof stamp, "2026-12-12T%02d:%02d:%02d.%03dZ",
                      static_cast<int>(now / 3600000), static_cast<int>(now / 60000 % 60),
                      static_cast<int>(now / 1000 % 60), static_cast<int>(now % 1000)));
    journal += "{\"event\":\"" + event + "\",\"time\":\"" + stamp + "\"" + fields + "}\n";
  };
  const auto step = [&](int set, const std::string& kind, const std::string& command, int ms,
                        int code) {
    now += ms;
    record("step", ",\"set\":" + std::to_string(set) + ",\"kind\":\"" + kind + "\",\"command\":\"" +
                       command + "\",\"started\":true,\"code\":" + std::to_string(code) +
                       ",\"ms\":" + std::to_string(ms));
    now += 1;
  };
  const std::int64_t start = now;
  record("run", R"(,"pid":4242,"version":"0.1.0","platform":"posix")");
  record("settings", ",\"set_count\":" + std::to_string(sets) + ",\"interactive\":0");
  for (int set = 1; set <= reached; ++set) {
    const int code = failed.count(set) > 0 ? 3 : 0;
    if (set <= 10) {
      step(set, "stage", R"(copy C:\\ZEMB\\FSM.TXT)", 5, 0);
      step(set, "stage", R"(copy C:\\ZEMB\\disc-line.dat)", 4, 0);
    }
    step(set, "solve", R"(C:\\ZEMB\\MOVRA.EXE -s)", set == slowest ? 4000 : 1000 + set % 7 * 100,
         code);
    if (set <= 10) step(set, "collect", R"(copy C:\\ZEMB\\FasmaOut.txt)", 5, code == 0 ? 0 : 1);
  }
  if (reached < sets) return journal;
  step(0, "add", R"(C:\\ZEMB\\plexamund.exe)", 310, 0);
  step(0, "differences", R"(C:\\ZEMB\\KESTU.exe)", 240, 0);
  record("flag", "");
  record("end", ",\"status\":0,\"ms\":" + std::to_string(now - start));
  return journal;
}

std::string page_of_run(const std::string& journal_text) {
  const ScratchDirectory scratch;
  write_file(scratch.file("journal.jsonl"), journal_text);
  return page_of(scratch.file("journal.jsonl"));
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
  EXPECT_NE(page.find("<tr data-set=\"2\" id=\"set-2\" class=\"anomaly\">"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"bad\">exit 3<"), std::string::npos);
  // Listed before the timeline, each leading to its row.
  EXPECT_NE(page.find("<li><a href=\"#set-2\">set 2: solve \"C:\\ZEMB\\MOVRA.EXE -s\" ended with "
                      "exit code 3</a></li>"),
            std::string::npos);
  EXPECT_LT(page.find("<h2>Anomalies</h2>"), page.find("<h2>Timeline</h2>"));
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
    for (const char* outside : {"http", "<script", "src=", "url(", "@import", "<link"}) {
      EXPECT_EQ(page.find(outside), std::string::npos) << journal << ": " << outside;
    }
    // Links only within the page, each to something there.
    EXPECT_EQ(stray_links(page), std::vector<std::string>{}) << journal;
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
                "<tr data-kind=\"reply\" id=\"step-17\" "
                "class=\"anomaly\"><td>final</td><td><code>notepad "
                "C:\\ZEMB\\DIFF.TXT</code></td><td class=\"bad\">not started</td>"
                "<td class=\"num\">-</td></tr>\n</tbody>\n</table>\n</section>\n"),
      std::string::npos)
      << page;
  EXPECT_EQ(count(page, "<tr data-set="), 3u);
  EXPECT_EQ(count(page, "<tr data-kind=\"reply\""), 4u);
  EXPECT_NE(page.find("<tr data-set=\"3\" id=\"set-3\" class=\"anomaly\">"), std::string::npos);
  // A command at a set's pause leads to the set, one at the final pause to its own row.
  EXPECT_NE(page.find("<li><a href=\"#set-3\">set 3: operator's command \"type C:\\ZEMB\\SUM.TXT\" "
                      "ended with exit code 1</a></li>"),
            std::string::npos);
  EXPECT_NE(page.find("<li><a href=\"#step-17\">final pause: operator's command \"notepad "
                      "C:\\ZEMB\\DIFF.TXT\" could not be started</a></li>"),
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
  EXPECT_NE(stopped_in_a_set.find("<tr data-set=\"1\" id=\"set-1\"><td>1<td>ok"
                                  "<td class=\"not-run\">not run<td>-"
                                  "<td class=\"not-run\">not run\n"),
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

// Past 40 sets a row of steps per set would not fit a screen: the steps are
// drawn for the sets with anomalies only (the first 20 of them), every set
// still has its row in the table, and the solver time of each is drawn over
// the set number instead.
TEST(Page, PastFortySetsTheStepsOfTheSetsWithAnomaliesOnly) {
  struct Case {
    int sets;
    std::set<int> failed;
    std::set<int> drawn;
  };
  std::set<int> every_set{0};
  for (int set = 1; set <= 40; ++set) every_set.insert(set);
  std::set<int> many_failed;
  std::set<int> first_twenty{0};
  for (int set = 100; set < 400; ++set) many_failed.insert(set);
  for (int set = 100; set < 120; ++set) first_twenty.insert(set);
  const std::vector<Case> cases{
      {40, {3, 38}, every_set},
      {41, {3, 38}, {0, 3, 38}},
      {41, {}, {0}},
      {2000, {7, 1200, 1201}, {0, 7, 1200, 1201}},
      {600, many_failed, first_twenty},
  };
  for (const Case& c : cases) {
    const std::string page = page_of_run(journal_of(c.sets, c.failed, 17));
    const std::string name = std::to_string(c.sets) + " sets";
    EXPECT_EQ(count(page, "<tr data-set="), static_cast<std::size_t>(c.sets)) << name;
    EXPECT_EQ(count(page, "\" id=\"set-"), static_cast<std::size_t>(c.sets)) << name;
    EXPECT_EQ(drawn_sets(page), c.drawn) << name;
    for (int set : c.failed) {
      EXPECT_NE(page.find("<tr data-set=\"" + std::to_string(set) + "\" id=\"set-" +
                          std::to_string(set) + "\" class=\"anomaly\">"),
                std::string::npos)
          << name << ", set " << set;
    }
    EXPECT_EQ(page.find("<svg class=\"overview\"") != std::string::npos, c.sets > 40) << name;
    EXPECT_EQ(stray_links(page), std::vector<std::string>{}) << name;
  }
}

// The shape of a long run: a mark per set with an anomaly and its slowest sets
// named, each leading to its row; the first sets with anomalies drawn step by
// step each from its own start; the anomalies listed first.
TEST(Page, ALongRunsAnomaliesAndSlowestSetsLeadToTheirRows) {
  const std::string page = page_of_run(journal_of(2000, {7, 1200, 1201}, 1500));
  for (int set : {7, 1200, 1201}) {
    const std::string link = "<a href=\"#set-" + std::to_string(set) + "\">";
    EXPECT_NE(page.find("<li>" + link + "set " + std::to_string(set) + ": solve "),
              std::string::npos)
        << set;
    EXPECT_NE(page.find(link + "<path class=\"mark\""), std::string::npos) << set;
    EXPECT_NE(page.find(link + "<text class=\"label bad\""), std::string::npos) << set;
  }
  EXPECT_NE(page.find("<li><a href=\"#set-7\">set 7: collect "), std::string::npos);
  EXPECT_NE(page.find("<a href=\"#set-1500\"><circle class=\"slow\""), std::string::npos);
  EXPECT_NE(page.find("\" text-anchor=\"middle\">set 1500, 4.000s</text>"), std::string::npos);
  EXPECT_NE(page.find("each row from its own start"), std::string::npos);
  EXPECT_NE(page.find("<text class=\"at\""), std::string::npos);
  EXPECT_EQ(page.find("<line class=\"end"), std::string::npos);
  // The programs after the sets keep their rows of steps and their labels.
  for (const char* label : {">adding</text>", ">differences</text>"}) {
    EXPECT_NE(page.find(label), std::string::npos) << label;
  }
  EXPECT_LT(page.find("<h2>Anomalies</h2>"), page.find("<h2>Timeline</h2>"));
  EXPECT_NE(page.find("<nav class=\"jump\">go to set <a href=\"#set-1\">1</a> "
                      "<a href=\"#set-100\">100</a>"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"#set-2000\">2000</a></nav>"), std::string::npos);
}

// Long lists stop: the first 200 anomalies are listed and the rest counted.
// A run that stopped early shows the sets it never reached.
TEST(Page, ManyAnomaliesAndSetsNeverReached) {
  std::set<int> failed;
  for (int set = 100; set < 400; ++set) failed.insert(set);
  const std::string many = page_of_run(journal_of(600, failed, 17));
  EXPECT_EQ(count(many, "<li><a href=\"#set-"), 200u);
  EXPECT_NE(many.find("<li class=\"more\">and 100 more, each marked in the table</li>"),
            std::string::npos);
  EXPECT_NE(many.find("The steps of the first 20 of the 300 sets with anomalies"),
            std::string::npos);

  const std::string stopped = page_of_run(journal_of(1000, {}, 17, 300));
  EXPECT_EQ(count(stopped, "<tr data-set="), 300u);
  EXPECT_NE(stopped.find("<path class=\"unreached\""), std::string::npos);
  EXPECT_NE(stopped.find(">not reached</text>"), std::string::npos);
  EXPECT_NE(stopped.find("<li>no end record: "), std::string::npos);
}

}  // namespace
}  // namespace report_test
