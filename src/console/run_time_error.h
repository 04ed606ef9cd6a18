// Failures of the program's own file and console statements. Each one is final:
// it is reported on standard error and the run ends with status 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace setctl {

enum class Statement { kNone, kOpen, kRead, kWrite, kClose };

// What the first bytes of a file say it is, where a read stopped at them:
// text in an encoding the program does not read, which an operator fixes by
// saving the file again rather than by changing its numbers.
enum class TextEncoding { kUnknown, kUtf8WithMark, kUtf16 };

// The byte a read stopped at, where that one byte is to blame. Never part
// of the report on standard error: the tools around a run name it.
struct BytePlace {
  std::uint64_t offset = 0;  // from the file's first byte, which is 0
  unsigned char byte = 0;
  // Both or neither: known when the file before the byte was counted.
  std::optional<std::uint64_t> line;    // from 1
  std::optional<std::uint64_t> column;  // from 1, in bytes
  TextEncoding encoding = TextEncoding::kUnknown;

  friend bool operator==(const BytePlace&, const BytePlace&) = default;
};

struct RunTimeError {
  int number = 0;
  Statement statement = Statement::kNone;
  std::string object;  // the file name, or "CON" for the console
  std::optional<BytePlace> place = std::nullopt;

  friend bool operator==(const RunTimeError&, const RunTimeError&) = default;
};

// Most statements either succeed or yield the error that ends the run.
using Failure = std::optional<RunTimeError>;

namespace error_number {
inline constexpr int kOutOfRange = 6100;
inline constexpr int kBadCharacter = 6101;
inline constexpr int kSecondRadixMark = 6302;
inline constexpr int kBadRadix = 6303;
inline constexpr int kOpenRejected = 6412;
inline constexpr int kAccessRefused = 6414;
inline constexpr int kFileExists = 6415;
inline constexpr int kPathMissing = 6416;
inline constexpr int kTooManyFiles = 6417;
inline constexpr int kWriteRefused = 6421;
inline constexpr int kDeviceFull = 6422;
inline constexpr int kWriteFailed = 6423;
inline constexpr int kReadFailed = 6500;
inline constexpr int kEndOfInput = 6501;
inline constexpr int kZeroRepeat = 6502;
inline constexpr int kSecondRepeat = 6503;
inline constexpr int kQuotedValue = 6504;
inline constexpr int kNoMemory = 6700;
}  // namespace error_number

// The number an OPEN that failed with `cause` reports.
int open_error_number(Cause cause);

// The number a short console write reports, or nothing when the failure is
// one the program passes over (a closed pipe, for one).
std::optional<int> write_error_number(Cause cause);

// The number a failed write or close of an output file reports. Every such
// failure counts: whoever waits for the file takes its presence as done.
int file_write_error_number(Cause cause);

// One short line per number; empty for a number the program never raises.
std::string reason_text(int number);

// The statement's name as the report shows it ("OPEN", ...); empty for none.
std::string_view statement_name(Statement statement);

// The exact bytes of the report for `error`.
std::string format_report(const RunTimeError& error);

// Writes the report to standard error, one piece at a time as it is formed.
// A report that cannot be written is lost; the run still ends with status 1.
void report_run_time_error(Os& os, const RunTimeError& error);

}  // namespace setctl
