#include "control/control_file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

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

struct Case {
  const char* name;
  std::string content;
  std::optional<std::int32_t> set_count;  // nothing: not checked
  std::optional<std::int32_t> interactive;
  std::optional<int> error;
};

constexpr std::optional<std::int32_t> kAny;
constexpr std::optional<int> kOk;
constexpr std::int32_t kMin = INT32_MIN;

const Case kCases[] = {
    // Separators and line ends
    {"BlankThenCrLf", "5 1\r\n", 5, 1, kOk},
    {"NoLineEndAtAll", "5 1", 5, 1, kOk},
    {"LfLines", "5\n1\n", 5, 1, kOk},
    {"BlankLinesAndBlanksBefore", "\r\n\r\n  5\r\n\r\n1\r\n", 5, 1, kOk},
    {"Comma", "5,1", 5, 1, kOk},
    {"CommaBetweenBlanks", "5 , 1", 5, 1, kOk},
    {"Tab", "5\t1", 5, 1, kOk},
    {"SecondCommaIsNull", "5 ,, 1", 5, 0, kOk},
    {"AdjacentCommasNull", "5,,1\r\n", 5, 0, kOk},
    {"LeadingCommaIsNull", ",1", 0, 1, kOk},
    {"CommaAbsorbedAcrossLineEnd", "5\n,\n1\n", 5, 1, kOk},
    {"CommaAfterLineEndThenCommaIsNull", "5\n, ,1\n", 5, 0, kOk},
    {"CommaThenEndOfFile", "5,\r\n", 5, kAny, 6501},
    {"RestOfSecondLineIgnored", "5 1 xyz\r\nabc\r\n", 5, 1, kOk},
    {"LoneCrDiscardsToLf", "5\r1\r", 5, kAny, 6501},
    {"CrCrLfIsOneLineEnd", "5\r\r\n1\n", 5, 1, kOk},
    {"TrailingCrGetsImpliedLf", "5 1\r", 5, 1, kOk},
    {"SecondValueMissing", "5 ", 5, kAny, 6501},
    {"SecondValueOnMissingLine", "5\r\n", 5, kAny, 6501},
    {"EmptyFile", "", kAny, kAny, 6501},
    {"OnlyLineEnds", "\r\n\n", kAny, kAny, 6501},
    {"ManyBlanksFirst", std::string(3000, ' ') + "5 1", 5, 1, kOk},
    // Slash
    {"SlashAfterFirstValue", "5/\r\n7\r\n", 5, 0, kOk},
    {"SlashAlone", "/", 0, 0, kOk},
    {"SlashAfterBlank", "5 / 7\n", 5, 0, kOk},
    {"SlashAfterAbsorbedComma", "5 , /\n", 5, 0, kOk},
    // Repeat counts
    {"RepeatFillsBoth", "2*7", 7, 7, kOk},
    {"RepeatLeftoverUnused", "3*5", 5, 5, kOk},
    {"RepeatOfOne", "1*5 3", 5, 3, kOk},
    {"RepeatNullsThenBlank", "2* 9\r\n", 0, 0, kOk},
    {"RepeatNullsBlankLineEnd", "2* \r\n", 0, 0, kOk},
    {"RepeatNullsLineEndNextLineDiscarded", "2*\r\n9\r\n", 0, 0, kOk},
    {"RepeatNullsLineEndThenEndOfFile", "2*\r\n", kAny, kAny, 6501},
    {"RepeatNullThenValue", "1* 9", 0, 9, kOk},
    {"RepeatNullAbsorbsComma", "1* , 9", 0, 9, kOk},
    {"RepeatNullByComma", "1*,9", 0, 9, kOk},
    {"RepeatNullsBySlash", "2*/", 0, 0, kOk},
    {"RepeatCopiesBeforeSlash", "2*5/", 5, 5, kOk},
    {"NegativeCountWraps", "-1*5", 5, 5, kOk},
    {"RadixCount", "#2*4", 4, 4, kOk},
    {"NulEndsCountNumber", "1\0x*5 3"s, 5, 3, kOk},
    {"ZeroCount", "0*5", kAny, kAny, 6502},
    {"EmptyCount", "*5", kAny, kAny, 6502},
    {"SecondStar", "2*3*4", kAny, kAny, 6503},
    {"StarStar", "2**4", kAny, kAny, 6503},
    {"SecondStarAfterNul", "2*3\0*4"s, kAny, kAny, 6503},
    {"CountOutOfRange", "2147483648*5", kAny, kAny, 6100},
    {"BadCharacterInCount", "x*5", kAny, kAny, 6101},
    {"RepeatOfQuoted", "2*'5'", kAny, kAny, 6504},
    {"RepeatOfEmptyQuotes", "2*'' 1", 0, 0, kOk},
    {"RepeatOfEmptyBrackets", "1*() 1", 0, 1, kOk},
    {"RepeatOfUnclosedBracket", "2*(5 1\n", kAny, kAny, 6501},
    // Conversion
    {"Signs", "+5 -1", 5, -1, kOk},
    {"LeadingZeros", "007 01", 7, 1, kOk},
    {"SignAlone", "- 1", 0, 1, kOk},
    {"Extremes", "2147483647 -2147483648", 2147483647, kMin, kOk},
    {"TooLarge", "2147483648 1", kAny, kAny, 6100},
    {"MinimumWithLeadingZero", "-02147483648 1", kAny, kAny, 6100},
    {"DecimalPoint", "5.0 1", kAny, kAny, 6101},
    {"Exponent", "1E3 1", kAny, kAny, 6101},
    {"BadSecondValue", "5 1x", 5, kAny, 6101},
    {"Radix", "16#FF 2#101", 255, 5, kOk},
    {"DefaultRadixAndAllBits", "#10 16#FFFFFFFF", 16, -1, kOk},
    {"SignedRadix", "-16#F 10#7", -15, 7, kOk},
    {"RadixAboveBits", "16#100000000 1", kAny, kAny, 6100},
    {"BaseOne", "1#0 1", kAny, kAny, 6303},
    {"SecondRadixMark", "16#F#F 1", kAny, kAny, 6302},
    {"ByteOrderMark",
     "\xEF\xBB\xBF"
     "5 1",
     kAny, kAny, 6101},
    {"QuoteInsideValue", "5'1' 2", kAny, kAny, 6101},
    // Quotes and brackets
    {"Quoted", "'5' 1", kAny, kAny, 6504},
    {"DoubleQuoted", "\"5\" 1", kAny, kAny, 6504},
    {"Bracketed", "(5) 1", kAny, kAny, 6504},
    {"EmptyQuotes", "'' 1", 0, 1, kOk},
    {"EmptyDoubleQuotes", "\"\" 1", 0, 1, kOk},
    {"EmptyBrackets", "( ) 1", 0, 1, kOk},
    {"DoubledQuoteIsText", "'''' 1", kAny, kAny, 6504},
    {"OtherQuoteInside", "'\"' 1", kAny, kAny, 6504},
    {"LineEndInsideQuotesAddsNothing", "'\r\n' 1", 0, 1, kOk},
    {"CrInsideQuotesDiscardsClosingQuote", "'\r'\n' 1", 0, 1, kOk},
    {"ByteAfterQuoteIsSeparator", "''x1 2", 0, 1, kOk},
    {"CommaAfterQuoteEndsValue", "'',,1", 0, 0, kOk},
    {"BlankAfterQuoteAbsorbsComma", "'' ,1", 0, 1, kOk},
    {"SlashAfterQuote", "''/ 7", 0, 0, kOk},
    {"SlashClosesEmptyBracket", "( / 7\n", 0, 0, kOk},
    {"SlashClosesBracket", "(5/ 7\n", kAny, kAny, 6504},
    {"BracketSpansLines", "(\r\n\n) 1", 0, 1, kOk},
    {"UnclosedQuote", "'5 1\r\n", kAny, kAny, 6501},
    {"UnclosedBracket", "(5 1\r\n", kAny, kAny, 6501},
    {"EmptyQuotesEndLine", "5 ''\n", 5, 0, kOk},
    // NUL and Ctrl-Z are ordinary bytes of a value
    {"CtrlZValue", "5\r\n\x1A", 5, 0, kOk},
    {"CtrlZEndsNumber",
     "12\x1A"
     "9 1",
     12, 1, kOk},
    {"NulEndsNumber",
     "5\0"
     "9 1"s,
     5, 1, kOk},
    {"NulIsNotASeparator", "5\0 1"s, 5, 1, kOk},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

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
                         testing::Combine(testing::ValuesIn(kCases),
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
