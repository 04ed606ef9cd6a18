// What the byte a read of the control file stopped at tells an operator, in
// the words setctl-check and setctl-report share. The run's own report on
// standard error keeps its one reason per number: an operator who sees
// "2 0" in an editor cannot act on "character not allowed in an integer
// value" when the file is UTF-16, or begins with a byte-order mark.
#pragma once

#include <optional>
#include <string>

#include "console/run_time_error.h"

namespace setctl {

struct ControlFileFault {
  // "C:\ZEMB\CONTROL.TXT begins with a UTF-8 byte-order mark (bytes EF BB
  // BF), which setctl reads as part of the first number"
  std::string what;
  // "save it as ANSI (...) or plain text without a byte-order mark, with
  // the two whole numbers, e.g. "3 0""
  std::string remedy;
};

// For the errors a byte is to blame for (6101, 6302, 6303, 6502, 6503,
// 6504) in `file`; nothing for any other number. Printable ASCII, the
// file's name as given.
std::optional<ControlFileFault> control_file_fault(int number, const std::string& file,
                                                   const BytePlace& place);

// "line 2, column 5", or "byte offset 1048580 (from 0)" where the lines
// were not counted.
std::string byte_place_text(const BytePlace& place);

// "byte 0x2E ('.')", "byte 0xEF".
std::string byte_text(unsigned char byte);

}  // namespace setctl
