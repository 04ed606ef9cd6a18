#include "control/control_file_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// The processor's own byte shuffle tells filler from anything else in two
// steps a vector: with 32-byte vectors where the processor has AVX2, and
// 64-byte ones where it has AVX-512 (not on Windows, whose 64-bit compilers
// do not align the stack for them). Both are asked for at run time; anything
// else takes the portable blocks below, which compilers vectorise with what
// the target always has (SSE2, NEON) or run a word at a time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SETCTL_READER_AVX2 1
#if !defined(_WIN32)
#define SETCTL_READER_AVX512 1
#endif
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

// A block of `kBlock` filler bytes a step, in plain C++ that compilers turn
// into vector compares where the target has them.
const unsigned char* skip_filler_portable(const unsigned char* p, const unsigned char* end,
                                          bool& line_end) {
  constexpr std::ptrdiff_t kBlock = 64;
  unsigned char seen = 0;
  for (; end - p >= kBlock; p += kBlock) {
    unsigned char filler = 0xFF;
    unsigned char any = 0;
    for (std::ptrdiff_t i = 0; i < kBlock; ++i) {
      const unsigned char c = p[i];
      filler &=
          static_cast<unsigned char>(-static_cast<int>(c == ' ') | -static_cast<int>(c == '\t') |
                                     -static_cast<int>(c == kLf) | -static_cast<int>(c == kCr));
      any |= c;
    }
    if (filler != 0xFF) break;
    seen |= any;
  }
  // Of the filler bytes, only LF and CR have bit 1 or bit 2 set.
  if ((seen & 0x06) != 0) line_end = true;
  return p;
}

#if defined(SETCTL_READER_AVX2)
// A byte is filler when it equals the entry its low four bits pick from a
// table holding blank, tab, LF and CR at their own low four bits and 0
// everywhere else (which only a 0 byte could equal, and it picks the
// blank); bytes of 0x80 and above look up 0. Their difference is gathered
// over a block and tested once.
__attribute__((target("avx2"))) const unsigned char* skip_filler_avx2(const unsigned char* p,
                                                                      const unsigned char* end,
                                                                      bool& line_end) {
  const __m256i table = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0,
                                         ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0);
  __m256i seen = _mm256_setzero_si256();
  for (; end - p >= 128; p += 128) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
    const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
    const __m256i d0 = _mm256_xor_si256(v0, _mm256_shuffle_epi8(table, v0));
    const __m256i d1 = _mm256_xor_si256(v1, _mm256_shuffle_epi8(table, v1));
    const __m256i d2 = _mm256_xor_si256(v2, _mm256_shuffle_epi8(table, v2));
    const __m256i d3 = _mm256_xor_si256(v3, _mm256_shuffle_epi8(table, v3));
    const __m256i other = _mm256_or_si256(_mm256_or_si256(d0, d1), _mm256_or_si256(d2, d3));
    if (_mm256_testz_si256(other, other) == 0) break;
    seen = _mm256_or_si256(seen, _mm256_or_si256(_mm256_or_si256(v0, v1), _mm256_or_si256(v2, v3)));
  }
  if (_mm256_testz_si256(seen, _mm256_set1_epi8(0x06)) == 0) line_end = true;
  return p;
}
#endif

#if defined(SETCTL_READER_AVX512)
// The same with 64-byte vectors; a three-way logic instruction folds each
// vector's difference into the block's in one step.
__attribute__((target("avx512f,avx512bw"))) const unsigned char* skip_filler_avx512(
    const unsigned char* p, const unsigned char* end, bool& line_end) {
  // The same 16 entries in each 128-bit lane, four bytes an int, low first.
  const __m512i table = _mm512_setr4_epi32(0x20, 0, 0x000A0900, 0x00000D00);
  constexpr int kOrOfXor = 0xF6;  // a | (b ^ c)
  constexpr int kOr = 0xFE;       // a | b | c
  __m512i seen = _mm512_setzero_si512();
  for (; end - p >= 256; p += 256) {
    const __m512i v0 = _mm512_loadu_si512(p);
    const __m512i v1 = _mm512_loadu_si512(p + 64);
    const __m512i v2 = _mm512_loadu_si512(p + 128);
    const __m512i v3 = _mm512_loadu_si512(p + 192);
    __m512i other = _mm512_xor_si512(v0, _mm512_shuffle_epi8(table, v0));
    other = _mm512_ternarylogic_epi64(other, v1, _mm512_shuffle_epi8(table, v1), kOrOfXor);
    other = _mm512_ternarylogic_epi64(other, v2, _mm512_shuffle_epi8(table, v2), kOrOfXor);
    other = _mm512_ternarylogic_epi64(other, v3, _mm512_shuffle_epi8(table, v3), kOrOfXor);
    if (_mm512_test_epi64_mask(other, other) != 0) break;
    seen = _mm512_ternarylogic_epi64(seen, v0, v1, kOr);
    seen = _mm512_ternarylogic_epi64(seen, v2, v3, kOr);
  }
  if (_mm512_test_epi8_mask(seen, _mm512_set1_epi8(0x06)) != 0) line_end = true;
  return p;
}
#endif

FillerSkip quickest_filler_skip() {
  return filler_skip_ways().front().skip;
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

  // Where the byte the last call gave lies, for the error it ends the read
  // with: its offset, and its line and column where the file before it was
  // counted. Only an error asks, so the common way through pays nothing.
  BytePlace place_of_last(unsigned char byte) const {
    BytePlace place;
    place.byte = byte;
    place.offset = consumed_ + pos_ - 1;
    if (place.offset < kCountedBytes) {
      const char* const first = buffer_.data();
      const char* const last = first + pos_ - 1;
      std::uint64_t line = lines_before_ + 1;
      std::uint64_t line_start = line_start_;
      for (const char* p = first; p != last; ++p) {
        if (*p == '\n') {
          ++line;
          line_start = consumed_ + static_cast<std::uint64_t>(p - first) + 1;
        }
      }
      place.line = line;
      place.column = place.offset - line_start + 1;
    }
    return place;
  }

  // The byte `step` places from the one last given (-1 before it, 1 after
  // it), while the buffer still holds it; -1 when it does not. Looking
  // never reads: nothing after the byte that ends the read is taken.
  int buffered_beside_last(int step) const {
    const auto at = static_cast<std::ptrdiff_t>(pos_) - 1 + step;
    if (at < 0 || at >= static_cast<std::ptrdiff_t>(len_) || at_end_) return -1;
    return static_cast<unsigned char>(buffer_[static_cast<std::size_t>(at)]);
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
    static const FillerSkip skip_blocks = quickest_filler_skip();
    const unsigned char* const start = p;
    bool line_end = false;
    p = skip_blocks(p, end, line_end);
    // Which line end came last matters only where the run stops, so the
    // blocks are not asked: the bytes before `p` are looked at again from
    // the back, usually no further than the last line.
    if (line_end) in_cr_line = last_line_end_is_cr(start, p);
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

  // Whether the last line end in [start, p), filler that holds one, is a CR.
  // Of the filler bytes, only LF (0x0A) and CR (0x0D) have bit 1 or bit 2
  // set, so a word without them is passed over whole.
  static bool last_line_end_is_cr(const unsigned char* start, const unsigned char* p) {
    constexpr std::uint64_t kEndBits = 0x0606060606060606u;
    while (p - start >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p - 8, sizeof word);
      if ((word & kEndBits) != 0) break;
      p -= 8;
    }
    while (!is_line_end(*--p)) {
    }
    return *p == kCr;
  }

  // Makes bytes available; false with stop_ set when there are none.
  bool refill() {
    if (at_end_) {
      stop_ = kEnd;
      return false;
    }
    // Every byte so far is used: the buffer's last one was the file's last so far.
    if (len_ > 0) {
      last_ = static_cast<unsigned char>(buffer_[len_ - 1]);
      count_lines();
      consumed_ += len_;
    }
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

  // Counts the line ends of the buffer about to be refilled, for the line
  // and column of an error after it. Only a file's first kCountedBytes are
  // counted, however they were read: no control file is longer, and a long
  // one costs no more.
  void count_lines() {
    if (consumed_ >= kCountedBytes) return;
    const char* const first = buffer_.data();
    const char* const end =
        first + static_cast<std::size_t>(std::min<std::uint64_t>(len_, kCountedBytes - consumed_));
    lines_before_ += static_cast<std::uint64_t>(std::count(first, end, '\n'));
    for (const char* p = end; p != first; --p) {
      if (p[-1] == '\n') {
        line_start_ = consumed_ + static_cast<std::uint64_t>(p - first);
        break;
      }
    }
  }

  static constexpr std::uint64_t kCountedBytes = std::uint64_t{1} << 20;

  const ChunkReader& read_;
  // Not cleared: only bytes a read delivered are ever looked at. As large as
  // cat's reads: each read of a long file costs a system call, and on a
  // virtual machine that is dearer than looking at the bytes it brings.
  std::array<char, std::size_t{1} << 17> buffer_;
  std::size_t next_size_ = 64;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool at_end_ = false;
  int last_ = kEnd;
  int stop_ = kEnd;
  // The file's bytes before the buffer's, and of the first kCountedBytes of
  // them the line ends and where the last line began.
  std::uint64_t consumed_ = 0;
  std::uint64_t lines_before_ = 0;
  std::uint64_t line_start_ = 0;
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
  const std::optional<BytePlace>& place() const { return place_; }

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

  // An error that the byte just read is to blame for, and where it lies. A
  // value out of range is the whole value's fault, not its last digit's.
  bool fail_at(int number, unsigned char c) {
    if (number != error_number::kOutOfRange) {
      place_ = bytes_.place_of_last(c);
      if (number == error_number::kBadCharacter) place_->encoding = encoding_at(*place_);
    }
    return fail(number);
  }

  // What the bytes at a character that ends the read say the file is, as
  // far as the buffer still holds them: a byte-order mark at its start, or
  // a NUL after a character, which is how UTF-16 text looks.
  TextEncoding encoding_at(const BytePlace& place) const {
    const int next = bytes_.buffered_beside_last(1);
    const auto is = [](int got, int expected) { return got == -1 || got == expected; };
    if (place.offset == 0) {
      if (place.byte == 0xEF && is(next, 0xBB) && is(bytes_.buffered_beside_last(2), 0xBF)) {
        return TextEncoding::kUtf8WithMark;
      }
      if ((place.byte == 0xFF && is(next, 0xFE)) || (place.byte == 0xFE && is(next, 0xFF))) {
        return TextEncoding::kUtf16;
      }
    }
    return next == 0 ? TextEncoding::kUtf16 : TextEncoding::kUnknown;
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
        if (count) return fail_at(error_number::kSecondRepeat, c);
        const Conversion repeat = converter.finish();
        if (repeat.error) return fail(*repeat.error);
        count = static_cast<std::uint32_t>(repeat.value);
        if (*count == 0) return fail_at(error_number::kZeroRepeat, c);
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
      if (const auto error = converter.add(c)) return fail_at(*error, c);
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
    // Its error is the value's, and the value begins here.
    const BytePlace opened = bytes_.place_of_last(open);
    const auto fail_quoted = [&] {
      place_ = opened;
      return fail(error_number::kQuotedValue);
    };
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
        if (!empty) return fail_quoted();
        record_ending(Ending::kSlash, true);
        return deliver(count, std::nullopt, out);
      } else if (bracket && c == ')') {
        if (!empty) return fail_quoted();
        if (!get(c)) return false;
        break;
      } else if (!bracket && c == open) {
        // A doubled quote is a quote character; anything else after it closes.
        if (!get(c)) return false;
        if (c == open) {
          empty = false;
          continue;
        }
        if (!empty) return fail_quoted();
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
  std::optional<BytePlace> place_;
  std::uint32_t copies_left_ = 0;
  Value copy_;
  bool absorb_comma_ = false;  // the last value ended at a blank or line end
  bool line_end_taken_ = false;
  bool slash_seen_ = false;
};

}  // namespace

std::vector<FillerSkipWay> filler_skip_ways() {
  std::vector<FillerSkipWay> ways;
#if defined(SETCTL_READER_AVX2)
  __builtin_cpu_init();
#if defined(SETCTL_READER_AVX512)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
    ways.push_back({"avx512", skip_filler_avx512});
  }
#endif
  if (__builtin_cpu_supports("avx2")) ways.push_back({"avx2", skip_filler_avx2});
#endif
  ways.push_back({"portable", skip_filler_portable});
  return ways;
}

std::optional<ControlReadFailure> read_control_file(const ChunkReader& read,
                                                    RunSettings& settings) {
  ValueScanner scanner(read);
  const auto failure = [&scanner] { return ControlReadFailure{scanner.error(), scanner.place()}; };
  for (std::int32_t* field : {&settings.set_count, &settings.interactive}) {
    if (scanner.input_ended()) break;
    Value value;
    if (!scanner.next_value(value)) return failure();
    if (value) *field = *value;
  }
  if (!scanner.finish_line()) return failure();
  return std::nullopt;
}

std::optional<int> read_control_values(const ChunkReader& read, RunSettings& settings) {
  if (const auto failure = read_control_file(read, settings)) return failure->number;
  return std::nullopt;
}

}  // namespace setctl
