// Every seed of the journal reader's fuzz target, every finding it ever
// saved, and every journal of these tests keep the properties the fuzzer
// checks, so the ordinary test run guards them too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "journal_properties.h"

namespace report_test {
namespace {

namespace fs = std::filesystem;

TEST(JournalFuzzCorpus, EveryInputKeepsTheReadersProperties) {
  const fs::path tests = fs::path(__FILE__).parent_path().parent_path();
  std::size_t checked = 0;
  for (const fs::path& dir :
       {tests / "fuzz" / "corpus" / "journal_reader",
        tests / "fuzz" / "regressions" / "journal_reader", tests / "report" / "fixtures"}) {
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_EQ(setctl::report::fuzz::check_journal(bytes), std::nullopt) << entry.path();
      ++checked;
    }
  }
  EXPECT_GT(checked, 10u);
}

}  // namespace
}  // namespace report_test
