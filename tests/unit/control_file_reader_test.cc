#include "control/control_file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

#include "control_file_cases.h"

namespace setctl {
namespace {

using namespace std::string_literals;

constexpr std::size_t kWholeFile = 1 << 20;

// A file that hands out at most `chunk` bytes per read. A read that would
// start at `fail_at` or beyond fails instead.
struct FakeFile {
  std::string content;
  std::size_t chunk = kWholeFile;
  std::size_t fail_at = std::string::npos;
  std::size_t pos = 0;
  int reads_at_end = 0;

  IoResult read(char* buffer, std::size_t size) {
    if (pos >= fail_at) return {0, Cause::kOther};
    std::size_t n = std::min({size, chunk, content.size() - pos});
    if (fail_at != std::string::npos) n = std::min(n, fail_at - pos);
    if (n == 0) ++reads_at_end;
    std::memcpy(buffer, content.data() + pos, n);
    pos += n;
    return {n, Cause::kNone};
  }

  ChunkReader reader() {
    return [this](char* buffer, std::size_t size) { return read(buffer, size); };
  }
};

struct Outcome {
  RunSettings settings;
  std::optional<int> error;
};

Outcome read_file(FakeFile& file, RunSettings settings = {}) {
  const std::optional<int> error = read_control_values(file.reader(), settings);
  return {settings, error};
}

using Case = ControlFileCase;

class ReaderTable : public testing::TestWithParam<std::tuple<Case, std::size_t>> {};

TEST_P(ReaderTable, ReadsValuesOrFails) {
  const auto& [c, chunk] = GetParam();
  FakeFile file{c.content, chunk};
  const Outcome outcome = read_file(file);
  EXPECT_EQ(outcome.error, c.error);
  if (c.set_count) {
    EXPECT_EQ(outcome.settings.set_count, *c.set_count);
  }
  if (c.interactive) {
    EXPECT_EQ(outcome.settings.interactive, *c.interactive);
  }
}

INSTANTIATE_TEST_SUITE_P(Control, ReaderTable,
                         testing::Combine(testing::ValuesIn(kControlFileCases),
                                          testing::Values(kWholeFile, 1)),
                         [](const testing::TestParamInfo<ReaderTable::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == 1 ? "_ByteByByte" : "_WholeFile");
                         });

TEST(ControlFileReader, NullValuesAndSlashKeepFieldContent) {
  for (const char* content : {"5,,1", "5/", "5 '' 1"}) {
    FakeFile file{content};
    const Outcome outcome = read_file(file, {.set_count = 41, .interactive = 42});
    EXPECT_EQ(outcome.error, kOk) << content;
    EXPECT_EQ(outcome.settings.set_count, 5) << content;
    EXPECT_EQ(outcome.settings.interactive, 42) << content;
  }
}

// The file is read only as far as the values and the rest of their line; a
// read beyond that point fails, so reaching it shows up as error 6500.
TEST(ControlFileReader, StopsAtTheEndOfTheValuesLine) {
  struct Stop {
    std::string content;
    std::size_t stop;
  };
  const Stop stops[] = {
      {"5 1\r\nJUNK", 5}, {"5 1\nJUNK", 4},       {"5 1 xyz\r\nJUNK", 9}, {"5/ 7\r\nJUNK", 6},
      {"2*7\nJUNK", 4},   {"2* 9\nJUNK", 5},      {"2*\r\n9\r\nJUNK", 7}, {"5 1,\nJUNK", 5},
      {"5,,9\nJUNK", 5},  {"5\r1\r\n2\nJUNK", 7}, {"5 ''\nJUNK", 5},      {"5 1\r\r\nJUNK", 6},
  };
  for (const Stop& s : stops) {
    for (std::size_t chunk : {kWholeFile, std::size_t{1}, std::size_t{3}}) {
      FakeFile file{s.content, chunk, s.stop};
      EXPECT_EQ(read_file(file).error, kOk) << s.content << " chunk " << chunk;
      EXPECT_EQ(file.pos, s.stop) << s.content << " chunk " << chunk;
    }
  }
}

TEST(ControlFileReader, AsksForTheEndOfFileOnlyOnce) {
  FakeFile file{"5 1"};
  EXPECT_EQ(read_file(file).error, kOk);
  EXPECT_EQ(file.reads_at_end, 1);
}

TEST(ControlFileReader, FailedReadIsError6500) {
  FakeFile at_start{"5 1\n", kWholeFile, 0};
  EXPECT_EQ(read_file(at_start).error, 6500);

  for (std::size_t chunk : {kWholeFile, std::size_t{1}}) {
    FakeFile mid_file{"5 17\n", chunk, 3};
    const Outcome outcome = read_file(mid_file);
    EXPECT_EQ(outcome.error, 6500);
    EXPECT_EQ(outcome.settings.set_count, 5);
    EXPECT_EQ(outcome.settings.interactive, 0);
  }

  // Bytes delivered by a read that also reports a failure are not used.
  const ChunkReader partial = [](char* buffer, std::size_t) {
    constexpr std::string_view kChunk = "5 1\n";
    std::copy(kChunk.begin(), kChunk.end(), buffer);
    return IoResult{kChunk.size(), Cause::kAccessDenied};
  };
  RunSettings settings;
  EXPECT_EQ(read_control_values(partial, settings), 6500);
  EXPECT_EQ(settings.set_count, 0);
}

// Long runs of filler are skipped a block at a time when the buffer holds
// enough bytes; read a byte at a time, the buffer never does. Any byte value
// anywhere in such a run must come out the same both ways.
TEST(ControlFileReader, LongFillerReadsAsByteByByte) {
  const std::string fillers[] = {
      std::string(200, ' '),
      "  \t \r\n\t\n   \r\n" + std::string(70, ' ') + "\r\n\n" + std::string(100, '\t'),
      " \r  \t\n\r" + std::string(90, ' ') + "\n \r\r" + std::string(100, ' ') + "\n",
  };
  for (const std::string& filler : fillers) {
    for (int byte = 0; byte < 256; ++byte) {
      for (std::size_t at = 0; at < 140; ++at) {
        std::string content = filler;
        content.insert(at, 1, static_cast<char>(byte));
        content += " 5 1\r\nJUNK";
        FakeFile whole{content};
        FakeFile bytes{content, 1};
        const Outcome a = read_file(whole);
        const Outcome b = read_file(bytes);
        ASSERT_EQ(a.error, b.error) << "byte " << byte << " at " << at;
        ASSERT_EQ(a.settings.set_count, b.settings.set_count) << "byte " << byte << " at " << at;
        ASSERT_EQ(a.settings.interactive, b.settings.interactive)
            << "byte " << byte << " at " << at;
      }
    }
  }
}

TEST(ControlFileReader, ValueOfTenMillionCharacters) {
  FakeFile zeros{std::string(10'000'000, '0') + "5 1\n"};
  Outcome outcome = read_file(zeros);
  EXPECT_EQ(outcome.error, kOk);
  EXPECT_EQ(outcome.settings.set_count, 5);
  EXPECT_EQ(outcome.settings.interactive, 1);

  FakeFile nines{std::string(10'000'000, '9') + " 1\n"};
  EXPECT_EQ(read_file(nines).error, 6100);

  FakeFile long_rest{"5 1 " + std::string(10'000'000, 'x') + "\nJUNK"};
  long_rest.fail_at = long_rest.content.size() - 4;
  EXPECT_EQ(read_file(long_rest).error, kOk);
}

}  // namespace
}  // namespace setctl
