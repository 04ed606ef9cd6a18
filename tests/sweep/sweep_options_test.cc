/*
 * Checks `parse_sweep_options` against lists of words, one list per command line. The first test
 * is a table in which each row gives the exact error expected, with an empty error meaning the
 * line is accepted; on every row the parsed options must be present exactly when the error is
 * empty. The other tests check what an accepted line yields: how slurm splits cases from sbatch
 * options at `--`, how forget reads the out folder, names and --with-results, and how each
 * --timeout text converts to milliseconds.
 */
#include "sweep_options.h"

#include <gtest/gtest.h>

namespace setctl::sweep {
namespace {

// One command line and the exact message the parser must return for it.
struct Line {
  std::vector<std::string> words;
  std::string error;  // empty: accepted
};

TEST(SweepOptions, AcceptsEachCommandsOwnOptionsOnly) {
  const Line lines[] = {
      {{"case", "--template", "t", "--out", "o", "c"}, ""},
      {{"case", "--template=t", "--out=o", "--force", "c"}, ""},
      {{"local", "--template", "t", "--out", "o", "--jobs", "3", "a", "b"}, ""},
      {{"slurm", "--template", "t", "--out", "o", "--max-running", "2", "--no-wait", "a"}, ""},
      {{"report", "o", "--html", "o/index.html"}, ""},
      {{}, "no command given"},
      {{"run", "a"}, "unknown command run"},
      {{"case", "--template", "t", "--out", "o", "--jobs", "2", "c"},
       "unknown option --jobs for case"},
      {{"local", "--template", "t", "--out", "o", "--max-running", "2", "a"},
       "unknown option --max-running for local"},
      {{"local", "--template", "t", "--out", "o", "--", "a"},
       "-- passes options to sbatch and only slurm takes it"},
      {{"local", "--template", "t", "--out", "o", "--jobs", "x", "a"},
       "--jobs takes a number from 1 to 999999, not x"},
      {{"local", "--template", "t", "--out", "o", "--jobs", "1000000", "a"},
       "--jobs takes a number from 1 to 999999, not 1000000"},
      {{"local", "--template", "t", "--out", "o", "--jobs"}, "--jobs needs a value"},
      {{"local", "--template", "", "--out", "o", "a"}, "--template needs a value"},
      {{"local", "--template", "t", "--out", "o", "--force=yes", "a"}, "--force takes no value"},
      {{"local", "--out", "o", "a"}, "local needs --template or --in-place"},
      {{"slurm", "--template", "t", "a"}, "slurm needs --out"},
      {{"slurm", "--out", "o", "a"}, "slurm needs --template"},
      {{"slurm", "--in-place", "--out", "o", "a"}, "unknown option --in-place for slurm"},
      {{"local", "--in-place", "--template", "t", "--out", "o", "a"},
       "--in-place runs the cases in C:\\ZEMB\\ itself, not in drives laid out from a template: "
       "not both"},
      {{"local", "--in-place", "--jobs", "2", "--out", "o", "a"},
       "--in-place runs one case at a time in C:\\ZEMB\\: not with --jobs"},
      {{"local", "--in-place", "--jobs", "1", "--out", "o", "a", "b"}, ""},
      {{"case", "--in-place", "--out", "o", "a"}, ""},
      {{"local", "--template", "t", "--out", "o"}, "no case given"},
      {{"case", "--template", "t", "--out", "o", "a", "b"},
       "case runs one case; local and slurm run many"},
      {{"slurm", "--template", "t", "--out", "o", "--", "-p", "debug", "a"},
       "after -- write sbatch's options as --name=value when the cases follow them (-p debug), or "
       "give the cases before --"},
      {{"report"}, "report takes one out folder"},
      {{"report", "o", "p"}, "report takes one out folder"},
      {{"report", "--template", "t", "o"}, "unknown option --template for report"},
      {{"local", "--template", "t", "--out", "o", "--timeout", "15m", "--retries", "2", "a"}, ""},
      {{"slurm", "--template", "t", "--out", "o", "--cases-per-task", "10", "--rerun-failed", "a"},
       ""},
      {{"case", "--template", "t", "--out", "o", "--timeout", "0", "a"},
       "--timeout takes a duration such as 90, 90s, 15m, 2h or 1d, not 0"},
      {{"case", "--template", "t", "--out", "o", "--timeout", "2w", "a"},
       "--timeout takes a duration such as 90, 90s, 15m, 2h or 1d, not 2w"},
      {{"case", "--template", "t", "--out", "o", "--timeout", "367d", "a"},
       "--timeout takes a duration such as 90, 90s, 15m, 2h or 1d, not 367d"},
      {{"case", "--template", "t", "--out", "o", "--retries", "100", "a"},
       "--retries takes a number from 0 to 99, not 100"},
      {{"local", "--template", "t", "--out", "o", "--cases-per-task", "2", "a"},
       "unknown option --cases-per-task for local"},
      {{"local", "--template", "t", "--out", "o", "--force", "--rerun-failed", "a"},
       "--force runs every case again, --rerun-failed the failed ones: not both"},
      {{"report", "o", "--all", "--html", "o/all.html"}, ""},
      {{"report", "o", "--all=yes"}, "--all takes no value"},
      {{"report", "o", "--tsv", "--html", "o/index.html"}, ""},
      {{"report", "o", "--tsv=yes"}, "--tsv takes no value"},
      {{"local", "--template", "t", "--out", "o", "--tsv", "a"}, "unknown option --tsv for local"},
      {{"forget", "o", "case1"}, ""},
      {{"forget", "o", "--with-results", "a", "b"}, ""},
      {{"forget", "o"}, "forget takes the out folder and a case's name"},
      {{"forget", "o", "--all", "a"}, "unknown option --all for forget"},
      {{"local", "--template", "t", "--out", "o", "--with-results", "a"},
       "unknown option --with-results for local"},
      // What local and a Slurm task pass to each case they run.
      {{"case", "--template", "t", "--out", "o", "--in-study", "c"}, ""},
      {{"local", "--template", "t", "--out", "o", "--in-study", "a"},
       "unknown option --in-study for local"},
  };
  // SCOPED_TRACE prints the row's words, so a failure names the row that broke.
  for (const Line& line : lines) {
    SCOPED_TRACE(testing::PrintToString(line.words));
    const ParsedSweepOptions parsed = parse_sweep_options(line.words);
    EXPECT_EQ(parsed.error, line.error);
    // Options and error are exclusive: options are present exactly when the error is empty.
    EXPECT_EQ(parsed.options.has_value(), line.error.empty());
  }
}

TEST(SweepOptions, SlurmPassesWhatFollowsTheSeparatorToSbatch) {
  struct Split {
    std::vector<std::string> words;
    std::vector<std::string> cases;
    std::vector<std::string> sbatch;
  };
  // Every row shares this valid prefix, so only the words after it decide the split.
  const std::vector<std::string> head = {"slurm", "--template", "t", "--out", "o"};
  // The third row shows that an option of setctl-sweep's own (--max-running) may come before the
  // separator.
  const Split splits[] = {
      // Cases first: everything after -- is sbatch's, values apart or not.
      {{"a", "b", "--", "-p", "debug", "--time=5"}, {"a", "b"}, {"-p", "debug", "--time=5"}},
      // Cases after sbatch's options, written --name=value.
      {{"--", "--partition=debug", "--time=5", "a", "b"},
       {"a", "b"},
       {"--partition=debug", "--time=5"}},
      {{"--max-running", "2", "--", "--account=x", "a"}, {"a"}, {"--account=x"}},
  };
  for (const Split& split : splits) {
    std::vector<std::string> words = head;
    words.insert(words.end(), split.words.begin(), split.words.end());
    SCOPED_TRACE(testing::PrintToString(words));
    const ParsedSweepOptions parsed = parse_sweep_options(words);
    // ASSERT in the loop ends the whole test at the first rejected row and prints the parser's
    // message.
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->cases, split.cases);
    EXPECT_EQ(parsed.options->sbatch_options, split.sbatch);
  }
}

// The out folder first, then the names as report shows them; after --
// every word is a name, one that begins with '-' too.
TEST(SweepOptions, ForgetTakesTheOutFolderThenTheNames) {
  struct Split {
    std::vector<std::string> words;
    std::string out_dir;
    std::vector<std::string> names;
    bool with_results;
  };
  // The second row puts --with-results before the out folder; the third shows that after -- even
  // "--with-results" is taken as a name, not as the flag.
  const Split splits[] = {
      {{"forget", "o", "a", "b"}, "o", {"a", "b"}, false},
      {{"forget", "--with-results", "o", "a"}, "o", {"a"}, true},
      {{"forget", "o", "--", "-x", "--with-results"}, "o", {"-x", "--with-results"}, false},
  };
  for (const Split& split : splits) {
    SCOPED_TRACE(testing::PrintToString(split.words));
    const ParsedSweepOptions parsed = parse_sweep_options(split.words);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->command, SweepCommand::kForget);
    EXPECT_EQ(parsed.options->out_dir, split.out_dir);
    EXPECT_EQ(parsed.options->cases, split.names);
    EXPECT_EQ(parsed.options->with_results, split.with_results);
  }
}

TEST(SweepOptions, DurationsAreSecondsMinutesHoursOrDays) {
  // A bare number counts as seconds, so "90" and "90s" both give 90000 ms; 15m is 15 × 60 × 1000 =
  // 900000 and 1d is 86400000. The first table shows that 0, a "w" suffix and 367d are rejected.
  const std::pair<std::string, std::int64_t> durations[] = {
      {"90", 90000}, {"90s", 90000}, {"15m", 900000}, {"2h", 7200000}, {"1d", 86400000}};
  for (const auto& [text, ms] : durations) {
    const ParsedSweepOptions parsed =
        parse_sweep_options({"case", "--template", "t", "--out", "o", "--timeout", text, "a"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->timeout_ms, ms) << text;
  }
}

}  // namespace
}  // namespace setctl::sweep
