/*
 * Maps system failure causes to the program's error numbers and formats a run-time error report.
 * write_error_number gives nothing for a cause it does not map; a console write then reports no
 * error, while a file write falls back to the general write failure. emit_report builds the report
 * piece by piece. format_report and report_run_time_error both feed it, so the string and the
 * bytes on standard error match.
 */
#include "console/run_time_error.h"

#include <string_view>

namespace setctl {

int open_error_number(Cause cause) {
  switch (cause) {
    case Cause::kNotFound:
    case Cause::kPathNotFound:
      return error_number::kPathMissing;
    case Cause::kAccessDenied:
    case Cause::kIsFolder:
      return error_number::kAccessRefused;
    case Cause::kExists:
      return error_number::kFileExists;
    case Cause::kTooManyFiles:
      return error_number::kTooManyFiles;
    case Cause::kNoMemory:
      return error_number::kNoMemory;
    // Any cause not listed, including future ones, becomes the general open rejection.
    default:
      return error_number::kOpenRejected;
  }
}

std::optional<int> write_error_number(Cause cause) {
  switch (cause) {
    // The program's own numbers know no size limit: it is the device's.
    case Cause::kDiskFull:
    case Cause::kFileTooLarge:
      return error_number::kDeviceFull;
    case Cause::kAccessDenied:
      return error_number::kWriteRefused;
    default:
      return std::nullopt;
  }
}

// kDiskFull gives kDeviceFull, while an unmapped cause such as a broken pipe gives kWriteFailed.
int file_write_error_number(Cause cause) {
  return write_error_number(cause).value_or(error_number::kWriteFailed);
}

// A number not listed gives an empty reason, which changes how emit_report ends the report.
std::string reason_text(int number) {
  switch (number) {
    case error_number::kOutOfRange:
      return "integer value outside the 32-bit range";
    case error_number::kBadCharacter:
      return "character not allowed in an integer value";
    case error_number::kSecondRadixMark:
      return "second '#' in a radix-form integer";
    case error_number::kBadRadix:
      return "radix base outside 2 to 36";
    case error_number::kOpenRejected:
      return "the system rejected the file name or the open";
    case error_number::kAccessRefused:
      return "access to the file refused";
    case error_number::kFileExists:
      return "the file already exists";
    case error_number::kPathMissing:
      return "directory or drive not found";
    case error_number::kTooManyFiles:
      return "too many files open";
    case error_number::kWriteRefused:
      return "write refused";
    case error_number::kDeviceFull:
      return "no space left on the device";
    case error_number::kWriteFailed:
      return "write failed";
    case error_number::kReadFailed:
      return "read failed";
    case error_number::kEndOfInput:
      return "end of input while a value was wanted";
    case error_number::kZeroRepeat:
      return "repeat count of zero";
    case error_number::kSecondRepeat:
      return "second repeat count in one value";
    case error_number::kQuotedValue:
      return "quoted or bracketed value where an integer was wanted";
    case error_number::kNoMemory:
      return "not enough memory to open the file";
    default:
      return "";
  }
}

// kNone has no name and yields an empty view.
std::string_view statement_name(Statement statement) {
  switch (statement) {
    case Statement::kOpen:
      return "OPEN";
    case Statement::kRead:
      return "READ";
    case Statement::kWrite:
      return "WRITE";
    case Statement::kClose:
      return "CLOSE";
    case Statement::kNone:
      break;
  }
  return {};
}

namespace {

// Without a statement there is no object to put in parentheses, so the number is followed directly
// by a new line and the reason.
std::string_view statement_piece(Statement statement) {
  switch (statement) {
    case Statement::kOpen:
      return ": OPEN(";
    case Statement::kRead:
      return ": READ(";
    case Statement::kWrite:
      return ": WRITE(";
    case Statement::kClose:
      return ": CLOSE(";
    case Statement::kNone:
      break;
  }
  return "\r\n- ";
}

// The report in the pieces it is written in; the first byte of each reaches
// standard error before the next piece is formed.
template <typename Sink>
void emit_report(const RunTimeError& error, Sink&& sink) {
  // For a failed READ of CON with number N, the pieces give "\r\nrun-time error FN: READ(CON)\r\n-
  // read failed\r\n". With kNone and no reason they give "\r\nrun-time error FN\r\n- \r\n".
  sink("\r\n");
  sink("run-time error ");
  sink("F");
  sink(std::to_string(error.number));
  sink(statement_piece(error.statement));
  const std::string reason = reason_text(error.number);
  if (error.statement != Statement::kNone) {
    sink(error.object);
    // With no reason, the parenthesis closes the line, and the final "\r\n" below adds a blank
    // line.
    sink(reason.empty() ? ")\r\n" : ")\r\n- ");
  }
  sink(reason);
  sink("\r\n");
}

}  // namespace

std::string format_report(const RunTimeError& error) {
  std::string bytes;
  emit_report(error, [&](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

void report_run_time_error(Os& os, const RunTimeError& error) {
  const FileHandle standard_error = os.standard(StdStream::kError);
  emit_report(error, [&](std::string_view piece) {
    // Empty pieces, such as an empty reason, are skipped. The results of the writes are not
    // checked.
    if (!piece.empty()) os.write(standard_error, piece.data(), piece.size());
  });
}

}  // namespace setctl
