#include "control/control_file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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

bool is_filler(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Every way of skipping blocks this processor runs, held to what it must do:
// stop at a block boundary, having passed filler only, at the first block
// that is not all filler or does not fit; and tell whether it passed a line
// end. Runs of filler with one other byte (every value but the filler ones,
// at every place) and filler of every kind near the stop, at every alignment.
TEST(FillerSkip, EveryWayStopsAtTheFirstBlockWithAnythingElse) {
  const std::vector<FillerSkipWay> ways = filler_skip_ways();
  ASSERT_FALSE(ways.empty());
  std::uint32_t state = 12345;
  const auto random = [&state](std::uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  };
  const unsigned char filler[] = {' ', '\t', '\r', '\n'};
  for (const FillerSkipWay& way : ways) {
    SCOPED_TRACE(way.name);
    for (int trial = 0; trial < 3000; ++trial) {
      const std::size_t size = random(1200);
      std::vector<unsigned char> bytes(size + 64);
      const std::size_t offset = random(64);  // any alignment
      unsigned char* from = bytes.data() + offset;
      // Mostly blanks, some trials with line ends everywhere, some with none.
      const int kinds = trial % 3 == 0 ? 2 : 4;
      for (std::size_t i = 0; i < size; ++i) {
        from[i] = random(8) == 0 ? filler[random(kinds)] : ' ';
      }
      if (size > 0 && trial % 4 != 0) {
        unsigned char other = 0;
        do {
          other = static_cast<unsigned char>(random(256));
        } while (is_filler(other));
        from[random(static_cast<std::uint32_t>(size))] = other;
      }
      const unsigned char* const start = from;
      const unsigned char* const end = from + size;
      bool line_end = false;
      const unsigned char* stop = way.skip(start, end, line_end);
      ASSERT_GE(stop, start);
      ASSERT_LE(stop, end);
      ASSERT_TRUE(std::all_of(start, stop, is_filler)) << "trial " << trial;
      const bool passed_end =
          std::any_of(start, stop, [](unsigned char c) { return c == '\r' || c == '\n'; });
      EXPECT_EQ(line_end, passed_end) << "trial " << trial;
      // The block it stopped at holds something else or does not fit, and
      // no way takes blocks of more than 256 bytes.
      const auto rest = static_cast<std::size_t>(end - stop);
      const bool stopped_at_other = !std::all_of(stop, end, is_filler);
      if (!stopped_at_other) {
        // All the rest is filler: only a part block is left.
        EXPECT_LT(rest, 256u) << "trial " << trial;
      }
    }
  }
}

// A whole buffer of filler is skipped in one call and the next read goes on
// with what the last line end was. Runs cross the reader's refills, whose
// sizes grow from 64 bytes to the whole 128 KiB buffer (refills end at byte
// 65472, 131008 and 262080 of the file), with a line end just before, on or just
// after each: a CR takes the rest of its line along, so its values are
// skipped, any other line end leaves them to be read.
TEST(ControlFileReader, FillerAcrossRefillsKeepsTheLastLineEnd) {
  struct Mark {
    const char* bytes;
    std::int32_t set_count;  // 9 when the line after it is read, 5 when it is skipped
  };
  const Mark marks[] = {{"\r", 5}, {"\n", 9}, {"\r\n", 9}, {"\n\r", 5}, {"\t", 9}};
  const std::size_t refill_ends[] = {65472, 131008, 262080};
  const std::ptrdiff_t around[] = {-300, -257, -256, -255, -129, -128, -127, -65, -64,
                                   -63,  -2,   -1,   0,    1,    2,    63,   64,  65,
                                   127,  128,  129,  255,  256,  257,  300};
  for (const std::size_t refill_end : refill_ends) {
    for (const std::ptrdiff_t at : around) {
      for (const Mark& mark : marks) {
        // Blanks, the mark, blanks again past the refill, then "9 9" on the
        // mark's line and "5 1" on the next.
        const std::size_t before =
            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(refill_end) + at);
        std::string content(before, ' ');
        content += mark.bytes;
        content += std::string(700, ' ') + "9 9\n5 1\n";
        FakeFile file{content};
        const Outcome outcome = read_file(file);
        ASSERT_EQ(outcome.error, kOk) << "mark " << static_cast<int>(mark.bytes[0]) << " at " << at;
        EXPECT_EQ(outcome.settings.set_count, mark.set_count)
            << "mark " << static_cast<int>(mark.bytes[0]) << " at " << refill_end << at;
        // The same with tabs and line ends before the mark, whose last one
        // is an LF: the mark still decides.
        std::string mixed = content;
        for (std::size_t i = 0; i + 80 < before; i += 80) mixed[i] = i % 160 == 0 ? '\t' : '\n';
        FakeFile mixed_file{mixed};
        EXPECT_EQ(read_file(mixed_file).settings.set_count, mark.set_count)
            << "mixed, mark " << static_cast<int>(mark.bytes[0]) << " at " << refill_end << at;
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

// Where one byte is to blame, the reader names it and where it lies, and
// says what a byte-order mark there, or a NUL after it, makes of the file:
// the same however the file is handed over.
TEST(ControlFileReader, NamesTheByteThatEndsTheRead) {
  constexpr auto kNone = TextEncoding::kUnknown;
  constexpr auto kUtf8 = TextEncoding::kUtf8WithMark;
  constexpr auto kUtf16 = TextEncoding::kUtf16;
  const struct {
    const char* name;
    std::string content;
    int number;
    std::uint64_t offset;
    unsigned char byte;
    std::uint64_t line;
    std::uint64_t column;
    TextEncoding encoding;
  } cases[] = {
      {"UTF-8 byte-order mark",
       "\xEF\xBB\xBF"
       "3 0\r\n",
       6101, 0, 0xEF, 1, 1, kUtf8},
      {"UTF-16, little end first",
       "\xFF\xFE"
       "3\0 \0"
       "0\0\r\0\n\0"s,
       6101, 0, 0xFF, 1, 1, kUtf16},
      {"UTF-16, big end first",
       "\xFE\xFF\0"
       "3\0 \0"
       "0\0\r\0\n"s,
       6101, 0, 0xFE, 1, 1, kUtf16},
      {"decimal point", "2.0 0\r\n", 6101, 1, '.', 1, 2, kNone},
      {"letter on the third line", "\r\n\n3 0x\r\n", 6101, 6, 'x', 3, 4, kNone},
      {"exponent behind more lines than the first read holds", std::string(150, '\n') + "1E3 0",
       6101, 151, 'E', 151, 2, kNone},
      {"the first byte of a mark, but not at the start",
       "3 \xEF\xBB\xBF"
       "0",
       6101, 2, 0xEF, 1, 3, kNone},
      {"second radix mark", "16#F#F 1", 6302, 4, '#', 1, 5, kNone},
      {"radix base of one", "3 1#0", 6303, 3, '#', 1, 4, kNone},
      {"zero repeat count", " 0*5", 6502, 2, '*', 1, 3, kNone},
      {"second repeat count", "2*3*4", 6503, 3, '*', 1, 4, kNone},
      {"quoted value: where it begins", "3 '1'\n", 6504, 2, '\'', 1, 3, kNone},
      {"bracket over two lines", "\n(\r\n5) 1", 6504, 1, '(', 2, 1, kNone},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {kWholeFile, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
      FakeFile file{c.content, chunk};
      RunSettings settings;
      const auto failure = read_control_file(file.reader(), settings);
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->number, c.number);
      ASSERT_TRUE(failure->place.has_value());
      EXPECT_EQ(failure->place->offset, c.offset);
      EXPECT_EQ(failure->place->byte, c.byte);
      EXPECT_EQ(failure->place->line, c.line);
      EXPECT_EQ(failure->place->column, c.column);
      EXPECT_EQ(failure->place->encoding, c.encoding);
    }
  }
}

// A NUL after the character is how UTF-16 without a mark looks; only bytes
// the reader was handed are looked at, never one more read.
TEST(ControlFileReader, ANulAfterTheCharacterIsUtf16WhereTheBufferHoldsIt) {
  FakeFile file{
      "x\0 \0"
      "0\0"s,
      kWholeFile, 2};
  RunSettings settings;
  const auto failure = read_control_file(file.reader(), settings);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->number, 6101);
  ASSERT_TRUE(failure->place.has_value());
  EXPECT_EQ(failure->place->encoding, TextEncoding::kUtf16);
  EXPECT_EQ(file.pos, 2u);
}

// Errors no single byte is to blame for name none; past the first MiB the
// offset is all there is, so a long file costs no counting.
TEST(ControlFileReader, PlacesOnlyWhereOneByteIsToBlame) {
  for (const char* content : {"2147483648 0", "3", "'3 0"}) {
    FakeFile file{content};
    RunSettings settings;
    const auto failure = read_control_file(file.reader(), settings);
    ASSERT_TRUE(failure.has_value()) << content;
    EXPECT_EQ(failure->place, std::nullopt) << content;
  }
  FakeFile failing{"5 17\n", kWholeFile, 3};
  RunSettings settings;
  const auto failed = read_control_file(failing.reader(), settings);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->number, 6500);
  EXPECT_EQ(failed->place, std::nullopt);

  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  for (const std::uint64_t before : {kMiB - 1, kMiB, kMiB + 70'000}) {
    FakeFile long_file{std::string(before, '\n') + "x 0"};
    const auto failure = read_control_file(long_file.reader(), settings);
    ASSERT_TRUE(failure.has_value());
    ASSERT_TRUE(failure->place.has_value());
    EXPECT_EQ(failure->place->offset, before);
    if (before < kMiB) {
      EXPECT_EQ(failure->place->line, before + 1);
      EXPECT_EQ(failure->place->column, 1u);
    } else {
      EXPECT_EQ(failure->place->line, std::nullopt);
      EXPECT_EQ(failure->place->column, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace setctl
