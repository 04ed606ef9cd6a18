/*
 * Turns a read error number and the BytePlace of the byte that ended the read into an operator's
 * sentence about the file and a remedy. byte_text and byte_place_text give the byte and its
 * position, and control_file_fault builds on both.
 */
#include "control/control_file_fault.h"

#include <string_view>

namespace setctl {

namespace {

// An encoding is fixed where the file is saved, not by editing its numbers.
constexpr std::string_view kSaveAsPlainText =
    "save it as ANSI or plain text without a byte-order mark (Notepad: File, Save As, "
    "Encoding ANSI), holding two whole numbers, e.g. \"3 0\"";
// The default remedy; only the two encoding cases swap in kSaveAsPlainText.
constexpr std::string_view kWholeNumbers =
    "write the number of sets and the mode as two whole numbers, e.g. \"3 0\"";

// High nibble first, then low: 0x2E gives "2E", 0xEF gives "EF".
std::string hex_byte(unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

}  // namespace

std::string byte_text(unsigned char byte) {
  std::string text = "byte 0x" + hex_byte(byte);
  // Only printable bytes other than space are also shown quoted, since a quoted blank or control
  // byte would not be readable.
  if (byte > 0x20 && byte < 0x7F) {
    text += " ('";
    text += static_cast<char>(byte);
    text += "')";
  }
  return text;
}

std::string byte_place_text(const BytePlace& place) {
  // Line and column are set together or not at all, so either one missing falls back to the raw
  // offset.
  if (place.line && place.column) {
    return std::string("line ")
        .append(std::to_string(*place.line))
        .append(", column ")
        .append(std::to_string(*place.column));
  }
  return std::string("byte offset ").append(std::to_string(place.offset)).append(" (from 0)");
}

std::optional<ControlFileFault> control_file_fault(int number, const std::string& file,
                                                   const BytePlace& place) {
  const std::string at = byte_place_text(place);
  std::string what = file;
  std::string_view remedy = kWholeNumbers;
  switch (number) {
    case error_number::kBadCharacter:
      // Encoding is tested before the byte itself, so a byte-order mark or UTF-16 text is reported
      // as an encoding rather than as one bad character.
      if (place.encoding == TextEncoding::kUtf8WithMark) {
        what +=
            " begins with a UTF-8 byte-order mark (bytes EF BB BF), which setctl reads as "
            "characters of the first number";
        remedy = kSaveAsPlainText;
      } else if (place.encoding == TextEncoding::kUtf16) {
        what += " is UTF-16 text (what Notepad calls Unicode";
        // At offset 0, FF names the little-endian mark FF FE and FE the big-endian FE FF; anywhere
        // else it was a NUL after the byte that marked UTF-16.
        if (place.offset == 0 && (place.byte == 0xFF || place.byte == 0xFE)) {
          what += place.byte == 0xFF ? ": it begins with bytes FF FE)"
                                     : " big endian: it begins with bytes FE FF)";
        } else {
          what += ": a NUL byte follows " + byte_text(place.byte) + " at " + at + ")";
        }
        what += ", of two bytes a character, where setctl reads one byte a character";
        remedy = kSaveAsPlainText;
      } else if (place.byte == '.') {
        what += " holds a decimal point at " + at + ": setctl reads whole numbers only";
      } else {
        what += " holds " + byte_text(place.byte) + " at " + at +
                ", which has no place in a whole number";
      }
      break;
    case error_number::kSecondRadixMark:
      what += " has a second '#' in one radix-form value (base#digits), at " + at;
      break;
    case error_number::kBadRadix:
      what += " has a radix-form value (base#digits) whose base, before the '#' at " + at +
              ", is 1 or above 36";
      break;
    case error_number::kZeroRepeat:
      what += " has a repeat count of zero (0*5, or *5) before the '*' at " + at;
      break;
    case error_number::kSecondRepeat:
      what += " has a second repeat count in one value (2*3*4), at the '*' at " + at;
      break;
    case error_number::kQuotedValue:
      what += " has a quoted or bracketed value at " + at + ", where a whole number belongs";
      break;
    // Numbers no single byte is to blame for, such as kOutOfRange (6100) or kReadFailed (6500),
    // yield nothing.
    default:
      return std::nullopt;
  }
  return ControlFileFault{std::move(what), std::string(remedy)};
}

}  // namespace setctl
