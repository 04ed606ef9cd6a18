#include "control/control_file_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SETCTL_READER_AVX2 1
#endif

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

// The file's bytes through a fixed buffer, with the LF a last line lacks. The
// first reads are small, so a file whose values come first costs no more than
// a short one, and grow to the whole buffer, so a long file takes few reads.
class ByteStream {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kFailed = -2;

  explicit ByteStream(const ChunkReader& read) : read_(read) {}

  // The next byte, kEnd, or kFailed.
  int next() {
    if (pos_ == len_ && !refill()) return stop_;
    return static_cast<unsigned char>(buffer_[pos_++]);
  }

  // Consumes bytes up to and including the next LF. Gives kLf, kEnd, or kFailed.
  int skip_line() {
    for (;;) {
      if (pos_ == len_ && !refill()) return stop_;
      const char* from = buffer_.data() + pos_;
      if (const void* lf = std::memchr(from, kLf, len_ - pos_)) {
        pos_ += static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1;
        return kLf;
      }
      pos_ = len_;
    }
  }

  // Consumes blanks, tabs and line ends, a CR with the rest of its line, and
  // the first byte after them, which it gives; or kEnd, or kFailed.
  int skip_filler() {
    for (;;) {
      if (pos_ == len_ && !refill()) return stop_;
      const auto* data = reinterpret_cast<const unsigned char*>(buffer_.data());
      bool in_cr_line = false;
      const unsigned char* stop = skip_blank_run(data + pos_, data + len_, in_cr_line);
      pos_ = static_cast<std::size_t>(stop - data);
      if (in_cr_line) {
        if (const int b = skip_line(); b < 0) return b;
      } else if (pos_ < len_) {
        ++pos_;
        return *stop;
      }
    }
  }

 private:
  // The first byte from `p` that is no blank, tab, CR or LF; `in_cr_line` tells
  // whether the last line end before it was a CR, whose line is not over yet.
  static const unsigned char* skip_blank_run(const unsigned char* p, const unsigned char* end,
                                             bool& in_cr_line) {
    // Most values follow their separator at once: no block to look at then.
    if (p != end && !is_blank(*p) && !is_line_end(*p)) return p;
    const unsigned char* last_end_block = nullptr;
    p = skip_filler_blocks(p, end, last_end_block);
    if (last_end_block != nullptr) {
      for (const unsigned char* q = last_end_block + kBlock - 1;; --q) {
        if (is_line_end(*q)) {
          in_cr_line = *q == kCr;
          break;
        }
      }
    }
    for (; p != end; ++p) {
      if (*p == kCr) {
        in_cr_line = true;
      } else if (*p == kLf) {
        in_cr_line = false;
      } else if (!is_blank(*p)) {
        break;
      }
    }
    return p;
  }

  static constexpr std::ptrdiff_t kBlock = 64;

  // Skips whole blocks of blanks, tabs and line ends, noting the last block
  // that holds a line end, up to the first block with anything else in it or
  // the part block at the end. A long control file is nothing but such blocks
  // before its values, so each is checked in as few steps as the processor
  // allows.
  static const unsigned char* skip_filler_blocks(const unsigned char* p, const unsigned char* end,
                                                 const unsigned char*& last_end_block) {
#if defined(SETCTL_READER_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return skip_filler_blocks_avx2(p, end, last_end_block);
#endif
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= kBlock; p += kBlock) {
      __m128i filler = _mm_set1_epi8(-1);
      __m128i ends = _mm_setzero_si128();
      for (std::ptrdiff_t i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i e = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
        const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab));
        filler = _mm_and_si128(filler, _mm_or_si128(e, b));
        ends = _mm_or_si128(ends, e);
      }
      if (_mm_movemask_epi8(filler) != 0xFFFF) break;
      if (_mm_movemask_epi8(ends) != 0) last_end_block = p;
    }
#else
    static_cast<void>(end);
    static_cast<void>(last_end_block);
#endif
    return p;
  }

#if defined(SETCTL_READER_AVX2)
  // A byte is filler when it equals the entry its low four bits pick from a
  // table holding blank, tab, LF and CR at their own low four bits and a byte
  // of another low nibble everywhere else; bytes of 0x80 and above look up 0.
  // Among filler bytes, exactly LF and CR have bit 1 or bit 2 set.
  __attribute__((target("avx2"))) static const unsigned char* skip_filler_blocks_avx2(
      const unsigned char* p, const unsigned char* end, const unsigned char*& last_end_block) {
    const __m256i table =
        _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0, ' ', 0, 0, 0, 0,
                         0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0);
    const __m256i end_bits = _mm256_set1_epi8(0x06);
    for (; end - p >= kBlock; p += kBlock) {
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      const __m256i f0 = _mm256_cmpeq_epi8(v0, _mm256_shuffle_epi8(table, v0));
      const __m256i f1 = _mm256_cmpeq_epi8(v1, _mm256_shuffle_epi8(table, v1));
      if (_mm256_movemask_epi8(_mm256_and_si256(f0, f1)) != -1) break;
      if (_mm256_testz_si256(_mm256_or_si256(v0, v1), end_bits) == 0) last_end_block = p;
    }
    return p;
  }
#endif

  // Makes bytes available; false with stop_ set when there are none.
  bool refill() {
    if (at_end_) {
      stop_ = kEnd;
      return false;
    }
    // Every byte so far is used: the buffer's last one was the file's last so far.
    if (len_ > 0) last_ = static_cast<unsigned char>(buffer_[len_ - 1]);
    pos_ = 0;
    len_ = 0;
    const std::size_t size = std::min(next_size_, buffer_.size());
    const IoResult result = read_(buffer_.data(), size);
    if (result.cause != Cause::kNone) {
      stop_ = kFailed;
      return false;
    }
    if (result.count == 0) {
      at_end_ = true;
      if (last_ == kEnd || last_ == kLf) {
        stop_ = kEnd;
        return false;
      }
      buffer_[0] = static_cast<char>(kLf);
      len_ = 1;
      return true;
    }
    len_ = std::min(result.count, size);
    next_size_ = std::min(next_size_ * 2, buffer_.size());
    return true;
  }

  const ChunkReader& read_;
  // Not cleared: only bytes a read delivered are ever looked at.
  std::array<char, std::size_t{1} << 16> buffer_;
  std::size_t next_size_ = 64;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool at_end_ = false;
  int last_ = kEnd;
  int stop_ = kEnd;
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
    c = static_cast<unsigned char>(b);
    return status(b);
  }

  bool fail(int number) {
    error_ = number;
    return false;
  }

  bool skip_line() { return status(bytes_.skip_line()); }

  // True for a byte, else the error that ends the read.
  bool status(int b) {
    if (b >= 0) return true;
    return fail(b == ByteStream::kFailed ? error_number::kReadFailed : error_number::kEndOfInput);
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
      const int b = bytes_.skip_filler();
      if (!status(b)) return false;
      c = static_cast<unsigned char>(b);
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
