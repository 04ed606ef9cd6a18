/*
 * Shows raw name bytes on a terminal or in an HTML page, and measures how many terminal columns
 * they take. `decode` reads one UTF-8 sequence at a time. `shown` walks the bytes with it, writes
 * each undecodable byte or control character as \xNN, and passes other text through, with a
 * per-caller hook for single ASCII bytes. `display_width` walks the bytes the same way and adds up
 * `columns` for each code point.
 */
#include "display_text.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace setctl::sweep {

namespace {

// The code point of the UTF-8 sequence at `at` and its length, or a length
// of 0 when the bytes there are not one (overlong, a surrogate, cut short).
std::pair<char32_t, std::size_t> decode(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t point = 0;
  char32_t least = 0;
  // The lead byte's high bits choose the sequence length. `least` is the smallest code point that
  // length may carry, so an overlong form can be caught after decoding.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    point = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    point = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    point = lead & 0x07;
    least = 0x10000;
  } else {
    return {0, 0};
  }
  // A sequence cut short by the end of the text is not decoded.
  if (at + length > bytes.size()) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9,
    // with length 2.
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  // C0 80 builds 0, which is below the 0x80 a two-byte form needs, so it is rejected as overlong.
  // Code points past 0x10FFFF and the surrogate range are rejected too.
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return {0, 0};
  return {point, length};
}

bool is_control(char32_t point) {
  // Covers the C0 controls, DEL and the C1 range.
  return point < 0x20 || (point >= 0x7F && point < 0xA0);
}

std::size_t columns(char32_t point) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr std::array<Range, 9> kCombining = {{{0x0300, 0x036F},
                                                       {0x0483, 0x0489},
                                                       {0x0591, 0x05BD},
                                                       {0x0610, 0x061A},
                                                       {0x064B, 0x065F},
                                                       {0x200B, 0x200F},
                                                       {0x20D0, 0x20FF},
                                                       {0xFE00, 0xFE0F},
                                                       {0xFE20, 0xFE2F}}};
  static constexpr std::array<Range, 12> kWide = {{{0x1100, 0x115F},
                                                   {0x2E80, 0x303E},
                                                   {0x3041, 0x33FF},
                                                   {0x3400, 0x4DBF},
                                                   {0x4E00, 0x9FFF},
                                                   {0xA000, 0xA4CF},
                                                   {0xAC00, 0xD7A3},
                                                   {0xF900, 0xFAFF},
                                                   {0xFE30, 0xFE4F},
                                                   {0xFF00, 0xFF60},
                                                   {0xFFE0, 0xFFE6},
                                                   {0x1F300, 0x3FFFD}}};
  // The combining list is checked first, so a point in both lists takes zero columns.
  for (const Range& range : kCombining) {
    if (point >= range.first && point <= range.last) return 0;
  }
  for (const Range& range : kWide) {
    if (point >= range.first && point <= range.last) return 2;
  }
  return 1;
}

void append_hex(std::string& out, unsigned char byte) {
  // Five chars hold the backslash, the x, two hex digits and the terminator.
  std::array<char, 5> hex{};
  static_cast<void>(std::snprintf(hex.data(), hex.size(), "\\x%02X", byte));
  out += hex.data();
}

template <typename Escape>
std::string shown(std::string_view bytes, Escape escape_ascii) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto [point, length] = decode(bytes, at);
    if (length == 0 || is_control(point)) {
      append_hex(out, static_cast<unsigned char>(bytes[at]));
      // An undecodable byte advances by one, so the next byte is tried as the start of a new
      // sequence.
      at += length == 0 ? 1 : length;
      continue;
    }
    // Only single-byte characters reach the hook, and longer sequences are copied unchanged. So an
    // escape only ever sees ASCII.
    if (length == 1) {
      escape_ascii(out, bytes[at]);
    } else {
      out.append(bytes.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace

std::string terminal_name(std::string_view bytes) {
  return shown(bytes, [](std::string& out, char c) { out += c; });
}

std::string html_name(std::string_view bytes) {
  // Escaping these four lets the name stand both in element content and inside double-quoted
  // attribute values.
  return shown(bytes, [](std::string& out, char c) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  });
}

std::size_t display_width(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto [point, length] = decode(utf8, at);
    // An undecodable byte counts as one column and steps one byte, the same step `shown` takes
    // over it.
    width += length == 0 ? 1 : columns(point);
    at += length == 0 ? 1 : length;
  }
  return width;
}

}  // namespace setctl::sweep
