#include "journal/journal_schema.h"

#include <gtest/gtest.h>

#include <string>

namespace setctl {
namespace {

TEST(JsonString, KeepsPrintableBytesAndEscapesEveryOtherByte) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"copy C:\\ZEMB\\FSM1.TXT  C:\\ZEMB\\FSM.TXT",
       R"("copy C:\\ZEMB\\FSM1.TXT  C:\\ZEMB\\FSM.TXT")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {" ~", R"(" ~")"},
      {"a\tb\r\n", R"("a\u0009b\u000D\u000A")"},
      {std::string("\0x", 2), R"("\u0000x")"},
      {"\x1f\x7f", R"("\u001F\u007F")"},
      // Bytes above 0x7F are not read as UTF-8: each stands for itself.
      {"h\xc3\xa9", R"("h\u00C3\u00A9")"},
      {"\x80\xff", R"("\u0080\u00FF")"},
  };
  for (const Case& c : cases) {
    // Starting from "x" shows that the function appends after existing content rather than
    // replacing it.
    std::string out = "x";
    append_json_string(out, c.text);
    EXPECT_EQ(out, "x" + c.json) << c.json;
  }
}

TEST(JsonNumber, WholeRangeInDecimal) {
  for (const auto& [value, text] : {std::pair<std::int64_t, const char*>{0, "0"},
                                    {-2147483648LL, "-2147483648"},
                                    {4294967295LL, "4294967295"},
                                    {INT64_MIN, "-9223372036854775808"}}) {
    std::string out;
    append_json_number(out, value);
    EXPECT_EQ(out, text);
  }
}

TEST(UtcTimestamp, CalendarAndClockFields) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // 951782400000 / 86400000 = 11016 days after 1970-01-01. 2000-01-01 is day 10957, and adding 31
  // and 28 lands on 2000-02-29. The case -1 shows that negative times work and fall on the last
  // millisecond of 1969.
  const Case cases[] = {
      {0, R"("1970-01-01T00:00:00.000Z")"},
      {1, R"("1970-01-01T00:00:00.001Z")"},
      {86399999, R"("1970-01-01T23:59:59.999Z")"},
      {951782400000, R"("2000-02-29T00:00:00.000Z")"},  // leap day of a 400th year
      {951868800000, R"("2000-03-01T00:00:00.000Z")"},
      {4107542400000, R"("2100-03-01T00:00:00.000Z")"},  // 2100 has no leap day
      {1709164800000, R"("2024-02-29T00:00:00.000Z")"},
      {1767323045678, R"("2026-01-02T03:04:05.678Z")"},
      {1798761599999, R"("2026-12-31T23:59:59.999Z")"},
      {-1, R"("1969-12-31T23:59:59.999Z")"},
      {253402300799999, R"("9999-12-31T23:59:59.999Z")"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_utc_timestamp(out, c.ms);
    EXPECT_EQ(out, c.text) << c.ms;
  }
}

}  // namespace
}  // namespace setctl
