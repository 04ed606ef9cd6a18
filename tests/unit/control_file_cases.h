// The control file reader's table of cases: file contents with the values
// they give or the error number they end with. The reader's own tests run it
// against the reader; the end-to-end tests run it against setctl and
// setctl-check side by side.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace setctl {

using namespace std::string_literals;

// One row of the table. content is a std::string so a row can hold NUL bytes (built with the s
// suffix) and long runs such as 3000 blanks. The optional fields are compared only when they hold
// a value.
struct ControlFileCase {
  const char* name;
  std::string content;
  std::optional<std::int32_t> set_count;  // nothing: not checked
  // Rows that fail before a second value is read leave this as kAny, since then there is nothing
  // defined to compare.
  std::optional<std::int32_t> interactive;
  // Empty (kOk) when the read must succeed; otherwise the number it must end with. A row can
  // expect both a value and a number: BadSecondValue expects set_count 5 with 6101, so a value
  // read before the failure stays stored.
  std::optional<int> error;
};

// Test output names a case rather than dumping its bytes.
inline void PrintTo(const ControlFileCase& c, std::ostream* os) {
  *os << c.name;
}

// kAny and kOk are the same empty optional; the two names only say whether a value goes unchecked
// or no error is expected.
inline constexpr std::optional<std::int32_t> kAny;
inline constexpr std::optional<int> kOk;
// The lowest value the Extremes row accepts. MinimumWithLeadingZero spells the same number as
// "-02147483648" and ends with 6100 instead.
inline constexpr std::int32_t kMin = INT32_MIN;

// Worked rows: "2*7" gives 7 and 7; "3*5" gives 5 and 5 with the third copy unused; "-1*5" also
// gives 5 and 5 instead of failing; "5 ,, 1" leaves interactive 0 because the second comma makes a
// null value; "5\r1\r" ends with 6501 because a lone CR discards up to an LF that never comes.
// Empty quotes or brackets give 0, quoted or bracketed digits give 6504, and NUL or Ctrl-Z ends a
// number as in "12\x1A9 1", which gives 12 and 1.
inline const ControlFileCase kControlFileCases[] = {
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

}  // namespace setctl
