#include "byte_text.h"

#include <cstdio>

namespace setctl::report {

namespace {

void append_hex(std::string& text, unsigned char byte, const char* form) {
  char digits[16];
  static_cast<void>(std::snprintf(digits, sizeof digits, form, static_cast<unsigned>(byte)));
  text += digits;
}

}  // namespace

std::string terminal_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E) {
      text.push_back(c);
    } else {
      append_hex(text, byte, "\\x%02X");
    }
  }
  return text;
}

std::string html_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      case '&':
        text += "&amp;";
        break;
      case '"':
        text += "&quot;";
        break;
      default:
        if (byte >= 0x20 && byte <= 0x7E) {
          text.push_back(c);
        } else {
          // Which character a byte above 0x7F stood for depends on the code
          // page of the machine that ran: shown as the text shows it.
          append_hex(text, byte, "\\x%02X");
        }
    }
  }
  return text;
}

}  // namespace setctl::report
