#include "control/control_file_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "console/run_time_error.h"
#include "control/integer_conversion.h"

namespace setctl {
namespace {

constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t';
}
bool is_line_end(unsigned char c) {
  return c == kCr || c == kLf;
}
bool ends_value(unsigned char c) {
  return is_blank(c) || is_line_end(c) || c == ',' || c == '/';
}

// The file's bytes through a fixed buffer, with the LF a last line lacks.
class ByteStream {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kFailed = -2;

  explicit ByteStream(const ChunkReader& read) : read_(read) {}

  // The next byte, kEnd, or kFailed.
  int next() {
    if (pos_ == len_) {
      if (at_end_) return kEnd;
      const IoResult result = read_(buffer_.data(), buffer_.size());
      if (result.cause != Cause::kNone) return kFailed;
      if (result.count == 0) {
        at_end_ = true;
        if (last_ == kEnd || last_ == kLf) return kEnd;
        last_ = kLf;
        return kLf;
      }
      len_ = std::min(result.count, buffer_.size());
      pos_ = 0;
    }
    last_ = static_cast<unsigned char>(buffer_[pos_++]);
    return last_;
  }

 private:
  const ChunkReader& read_;
  std::array<char, 512> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool at_end_ = false;
  int last_ = kEnd;
};

enum class Ending { kBlank, kComma, kSlash, kLineEnd };

// A value as the fields see it: nothing for a null value.
using Value = std::optional<std::int32_t>;

class ValueScanner {
 public:
  explicit ValueScanner(const ChunkReader& read) : bytes_(read) {}

  bool next_value(Value& out) {
    if (copies_left_ > 0) {
      --copies_left_;
      out = copy_;
      return true;
    }
    return scan_value(out);
  }

  // A slash ends the input, though copies of a repeat before it still count.
  bool input_ended() const { return slash_seen_ && copies_left_ == 0; }

  // Leaves the file at the start of the line after the last value, unless the
  // last value's own line end already put it there.
  bool finish_line() { return line_end_taken_ || skip_line(); }

  int error() const { return error_; }

 private:
  bool get(unsigned char& c) {
    const int b = bytes_.next();
    if (b >= 0) {
      c = static_cast<unsigned char>(b);
      return true;
    }
    return fail(b == ByteStream::kFailed ? error_number::kReadFailed : error_number::kEndOfInput);
  }

  bool fail(int number) {
    error_ = number;
    return false;
  }

  bool skip_line() {
    unsigned char c = 0;
    do {
      if (!get(c)) return false;
    } while (c != kLf);
    return true;
  }

  // `c` was just read and ends a value; a CR takes the rest of its line along.
  bool take_separator(unsigned char c, Ending& ending) {
    if (c == ',') {
      ending = Ending::kComma;
    } else if (c == '/') {
      ending = Ending::kSlash;
    } else if (is_line_end(c)) {
      ending = Ending::kLineEnd;
      if (c == kCr) return skip_line();
    } else {
      ending = Ending::kBlank;
    }
    return true;
  }

  void record_ending(Ending ending, bool had_characters) {
    absorb_comma_ = ending == Ending::kBlank || ending == Ending::kLineEnd;
    line_end_taken_ = had_characters && ending == Ending::kLineEnd;
    if (ending == Ending::kSlash) slash_seen_ = true;
  }

  bool deliver(std::uint32_t count, Value value, Value& out) {
    out = value;
    copies_left_ = count - 1;
    copy_ = value;
    return true;
  }

  bool scan_value(Value& out) {
    unsigned char c = 0;
    for (;;) {
      if (!get(c)) return false;
      if (is_blank(c) || c == kLf) continue;
      if (c == kCr) {
        if (!skip_line()) return false;
        continue;
      }
      if (c == ',' && absorb_comma_) {
        absorb_comma_ = false;
        continue;
      }
      if (c == ',' || c == '/') {
        record_ending(c == ',' ? Ending::kComma : Ending::kSlash, false);
        out = std::nullopt;
        return true;
      }
      break;
    }
    if (c == '\'' || c == '"' || c == '(') return scan_enclosed(c, 1, out);
    return scan_plain(c, out);
  }

  // Characters up to a separator, split once at '*' into a count and a value.
  bool scan_plain(unsigned char c, Value& out) {
    IntegerConverter converter;
    std::optional<std::uint32_t> count;
    while (!ends_value(c)) {
      if (c == '*') {
        if (count) return fail(error_number::kSecondRepeat);
        const Conversion repeat = converter.finish();
        if (repeat.error) return fail(*repeat.error);
        count = static_cast<std::uint32_t>(repeat.value);
        if (*count == 0) return fail(error_number::kZeroRepeat);
        converter = IntegerConverter{};
        if (!get(c)) return false;
        if (ends_value(c)) {
          Ending ending{};
          if (!take_separator(c, ending)) return false;
          record_ending(ending, false);
          return deliver(*count, std::nullopt, out);
        }
        if (c == '\'' || c == '"' || c == '(') return scan_enclosed(c, *count, out);
        continue;
      }
      if (const auto error = converter.add(c)) return fail(*error);
      if (!get(c)) return false;
    }
    const Conversion result = converter.finish();
    if (result.error) return fail(*result.error);
    Ending ending{};
    if (!take_separator(c, ending)) return false;
    record_ending(ending, true);
    return deliver(count.value_or(1), result.value, out);
  }

  // Text in quotes or brackets is never an integer: only an empty pair passes,
  // as a null value. Line ends inside add nothing.
  bool scan_enclosed(unsigned char open, std::uint32_t count, Value& out) {
    const bool bracket = open == '(';
    bool empty = true;
    unsigned char c = 0;
    for (;;) {
      if (!get(c)) return false;
      if (c == kCr) {
        if (!skip_line()) return false;
      } else if (c == kLf || (bracket && is_blank(c))) {
        // adds nothing
      } else if (bracket && c == '/') {
        if (!empty) return fail(error_number::kQuotedValue);
        record_ending(Ending::kSlash, true);
        return deliver(count, std::nullopt, out);
      } else if (bracket && c == ')') {
        if (!empty) return fail(error_number::kQuotedValue);
        if (!get(c)) return false;
        break;
      } else if (!bracket && c == open) {
        // A doubled quote is a quote character; anything else after it closes.
        if (!get(c)) return false;
        if (c == open) {
          empty = false;
          continue;
        }
        if (!empty) return fail(error_number::kQuotedValue);
        break;
      } else {
        empty = false;
      }
    }
    Ending ending{};
    if (!take_separator(c, ending)) return false;
    record_ending(ending, true);
    return deliver(count, std::nullopt, out);
  }

  ByteStream bytes_;
  int error_ = 0;
  std::uint32_t copies_left_ = 0;
  Value copy_;
  bool absorb_comma_ = false;  // the last value ended at a blank or line end
  bool line_end_taken_ = false;
  bool slash_seen_ = false;
};

}  // namespace

std::optional<int> read_control_values(const ChunkReader& read, RunSettings& settings) {
  ValueScanner scanner(read);
  for (std::int32_t* field : {&settings.set_count, &settings.interactive}) {
    if (scanner.input_ended()) break;
    Value value;
    if (!scanner.next_value(value)) return scanner.error();
    if (value) *field = *value;
  }
  if (!scanner.finish_line()) return scanner.error();
  return std::nullopt;
}

}  // namespace setctl
