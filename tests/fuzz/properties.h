// What the control file reader and the reply reader must keep on any input,
// checked by running each reader several ways over the same bytes. The fuzz
// targets and the unit test that replays the seed corpus and past findings
// share these checks; each returns the first property broken, or nothing.
//
// The ways of reading (chunk sizes, where a read fails) come from a hash of the
// whole input rather than from leading mode bytes, so every seed file means
// exactly what its bytes say.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../unit/fake_os.h"
#include "console/reply_reader.h"
#include "control/control_file_reader.h"
#include "control/run_settings.h"

#if defined(__SANITIZE_ADDRESS__)
#define SETCTL_FUZZ_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SETCTL_FUZZ_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef SETCTL_FUZZ_ALLOCATION_HOOKS
// From the sanitizer runtime; GCC ships no header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace setctl::fuzz {

inline constexpr std::size_t kNoFailure = static_cast<std::size_t>(-1);

// The reader streams through a fixed buffer, so one call may allocate only a
// little, whatever the input's length.
inline constexpr std::size_t kMaxAllocationsPerCall = 4;
inline constexpr std::size_t kMaxAllocatedBytesPerCall = 2048;

// --- Counting heap allocations (only where the sanitizer's allocator runs)

struct AllocationCount {
  std::size_t allocations = 0;
  std::size_t bytes = 0;
};

namespace detail {

inline std::atomic<bool> counting{false};
inline std::atomic<std::size_t> allocations{0};
inline std::atomic<std::size_t> allocated_bytes{0};

inline void on_malloc(const volatile void*, std::size_t size) {
  if (!counting.load(std::memory_order_relaxed)) return;
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocated_bytes.fetch_add(size, std::memory_order_relaxed);
}
inline void on_free(const volatile void*) {}

}  // namespace detail

inline bool allocation_counting_available() {
#ifdef SETCTL_FUZZ_ALLOCATION_HOOKS
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(detail::on_malloc, detail::on_free) != 0;
  return installed;
#else
  return false;
#endif
}

template <typename F>
AllocationCount count_allocations(F&& f) {
  const bool available = allocation_counting_available();
  detail::allocations = 0;
  detail::allocated_bytes = 0;
  detail::counting = available;
  f();
  detail::counting = false;
  return {detail::allocations, detail::allocated_bytes};
}

namespace detail {

inline std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  }
  return hash;
}

// Read sizes drawn from the input's hash: mostly a few bytes, now and then
// more than the reader's own buffer holds.
class ChunkSizes {
 public:
  explicit ChunkSizes(std::uint64_t seed) : state_(seed) {}
  std::size_t next() {
    state_ += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    return static_cast<std::size_t>((z & 3) == 0 ? 1 + (z >> 2) % 700 : 1 + (z >> 2) % 8);
  }

 private:
  std::uint64_t state_;
};

inline std::string escape(std::string_view bytes, std::size_t limit = 60) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += '"';
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace detail

// --- The control file reader

using ControlReader = std::function<std::optional<int>(const ChunkReader&, RunSettings&)>;

struct ControlCheckOptions {
  ControlReader reader = read_control_values;
  // Also read the input behind this many bytes of blanks and empty lines,
  // which come before the first value and change nothing.
  std::size_t leading_blank_bytes = 0;
};

enum class Chunks { kOneByte, kRandom, kWhole };

struct ReadPlan {
  Chunks chunks = Chunks::kOneByte;
  // No read crosses this point, and one that starts there fails.
  std::size_t fail_at = kNoFailure;
  // The failing read fills the buffer too, as a partial read can.
  bool failure_fills_buffer = false;
  std::uint64_t seed = 0;
};

struct ControlRun {
  std::optional<int> error;
  RunSettings settings;
  std::size_t delivered = 0;  // bytes handed over by reads that succeeded
  int end_reads = 0;
  int failed_reads = 0;
  int empty_requests = 0;
  AllocationCount heap;
};

// Fields start out holding values no input sets by accident, so a field left
// alone by one run and assigned by another shows.
inline constexpr RunSettings kUntouchedSettings{.set_count = 0x5EC0FFEE, .interactive = -0x2BAD};

namespace detail {

inline ControlRun run_control(const ControlReader& reader, std::string_view content,
                              const ReadPlan& plan) {
  ControlRun run;
  run.settings = kUntouchedSettings;
  ChunkSizes sizes(plan.seed);
  std::size_t pos = 0;
  const ChunkReader read = [&](char* buffer, std::size_t size) -> IoResult {
    if (size == 0) ++run.empty_requests;
    std::size_t n = std::min(size, content.size() - pos);
    if (plan.chunks == Chunks::kOneByte) n = std::min<std::size_t>(n, 1);
    if (plan.chunks == Chunks::kRandom) n = std::min(n, sizes.next());
    if (pos >= plan.fail_at) {
      ++run.failed_reads;
      if (!plan.failure_fills_buffer) return {0, Cause::kOther};
      std::memcpy(buffer, content.data() + pos, n);
      return {n, Cause::kOther};
    }
    if (plan.fail_at != kNoFailure) n = std::min(n, plan.fail_at - pos);
    std::memcpy(buffer, content.data() + pos, n);
    pos += n;
    run.delivered += n;
    if (n == 0) ++run.end_reads;
    return {n, Cause::kNone};
  };
  run.heap = count_allocations([&] { run.error = reader(read, run.settings); });
  return run;
}

inline std::string describe(const ControlRun& run) {
  std::string text = run.error ? "error " + std::to_string(*run.error) : std::string("success");
  text += " with values (" + std::to_string(run.settings.set_count) + ", " +
          std::to_string(run.settings.interactive) + ") after " + std::to_string(run.delivered) +
          " bytes";
  return text;
}

inline bool same_result(const ControlRun& a, const ControlRun& b) {
  return a.error == b.error && a.settings.set_count == b.settings.set_count &&
         a.settings.interactive == b.settings.interactive;
}

// What must hold for every single run, however it was read.
inline std::optional<std::string> run_fault(const ControlRun& run) {
  static constexpr int kNumbers[] = {6100, 6101, 6302, 6303, 6500, 6501, 6502, 6503, 6504};
  if (run.error) {
    const int number = *run.error;
    if (std::find(std::begin(kNumbers), std::end(kNumbers), number) == std::end(kNumbers)) {
      return "error " + std::to_string(number) + " is none of the reader's";
    }
    if (number == 6500 && run.failed_reads == 0) return "error 6500 though no read failed";
    if (number == 6501 && run.end_reads == 0) return "error 6501 though the end was never read";
  }
  if (run.empty_requests > 0) return "asked to read zero bytes, which looks like the end";
  if (run.failed_reads > 1) return "read again after a failed read";
  if (run.end_reads > 1) {
    return "asked " + std::to_string(run.end_reads) + " times for the end of the file";
  }
  if (run.heap.allocations > kMaxAllocationsPerCall || run.heap.bytes > kMaxAllocatedBytesPerCall) {
    return std::to_string(run.heap.allocations) + " allocations of " +
           std::to_string(run.heap.bytes) + " bytes in one call: memory grows with the input";
  }
  return std::nullopt;
}

class ControlChecker {
 public:
  ControlChecker(std::string_view input, const ControlCheckOptions& options)
      : input_(input), options_(options), seed_(fnv1a(input)) {}

  std::optional<std::string> check() {
    const ControlRun base = run("one byte per read", input_, {});
    if (broken_) return broken_;
    const std::size_t stop = base.delivered;
    const bool saw_end = base.end_reads > 0;
    // Reads `content` under `plan` and expects what one byte per read gave,
    // and with `same_stop` the same number of bytes taken.
    const auto expect_base = [&](std::string_view what, std::string_view content,
                                 const ReadPlan& plan, bool same_stop) {
      const ControlRun got = run(what, content, plan);
      expect(same_result(got, base), what,
             describe(got) + ", where one byte per read gave " + describe(base));
      expect(!same_stop || got.delivered == stop, what,
             "took " + std::to_string(got.delivered) + " bytes, where one byte per read took " +
                 std::to_string(stop));
    };

    expect_base("whole reads", input_, {.chunks = Chunks::kWhole}, false);
    expect_base("random-sized reads", input_, {.chunks = Chunks::kRandom}, false);

    if (saw_end) {
      // It needed every byte and the end after them; a failure there is the answer.
      for (const Chunks chunks : {Chunks::kOneByte, Chunks::kRandom}) {
        const ControlRun got =
            run("failure in place of the end", input_, {.chunks = chunks, .fail_at = stop});
        expect(got.error == 6500 && got.delivered == stop, "failure in place of the end",
               describe(got));
      }
    } else {
      // Nothing after the stop may be read, nor change the outcome.
      const std::string_view head = input_.substr(0, stop);
      const std::string garbled = std::string(head) + std::string(kTail);
      expect_base("garbage after the stop", garbled, {}, true);
      expect_base("failure at the stop", head, {.fail_at = stop}, true);
      expect_base("failure at the stop, random-sized reads", head,
                  {.chunks = Chunks::kRandom, .fail_at = stop}, true);
      expect_base("garbage after the stop, random-sized reads", garbled,
                  {.chunks = Chunks::kRandom}, false);
      expect_base("garbage after the stop, whole reads", garbled, {.chunks = Chunks::kWhole},
                  false);
    }

    // A read that fails where the reader still needed bytes ends it with 6500
    // right there; one beyond the stop is never made.
    std::vector<std::size_t> failures = {static_cast<std::size_t>(seed_ % (input_.size() + 1))};
    if (stop > 0) failures.push_back(stop - 1);
    for (const std::size_t fail_at : failures) {
      for (const Chunks chunks : {Chunks::kOneByte, Chunks::kRandom}) {
        const std::string what = "read failing at byte " + std::to_string(fail_at) +
                                 (chunks == Chunks::kOneByte ? "" : ", random-sized reads");
        const ReadPlan plan{
            .chunks = chunks, .fail_at = fail_at, .failure_fills_buffer = ((seed_ >> 17) & 1) != 0};
        if (fail_at < stop || saw_end) {
          const ControlRun got = run(what, input_, plan);
          expect(got.error == 6500 && got.delivered == fail_at, what, describe(got));
        } else {
          expect_base(what, input_, plan, chunks == Chunks::kOneByte);
        }
      }
    }

    if (options_.leading_blank_bytes > 0) {
      static constexpr std::string_view kBlankLines = " \t\r\n\n";
      std::string padded;
      padded.reserve(options_.leading_blank_bytes + kBlankLines.size() + input_.size());
      while (padded.size() < options_.leading_blank_bytes) padded += kBlankLines;
      padded += input_;
      expect_base("behind blank lines", padded, {.chunks = Chunks::kWhole}, false);
    }
    return broken_;
  }

 private:
  // Bytes that would change the values, were any of them read.
  static constexpr std::string_view kTail = "7 9*'1\"(\r\n/,16#F 2\x1a";

  ControlRun run(std::string_view what, std::string_view content, ReadPlan plan) {
    plan.seed = seed_;
    ControlRun got = run_control(options_.reader, content, plan);
    if (const auto fault = run_fault(got)) fail(what, *fault);
    return got;
  }

  void expect(bool holds, std::string_view what, const std::string& detail) {
    if (!holds) fail(what, detail);
  }

  void fail(std::string_view what, const std::string& detail) {
    if (!broken_) broken_ = std::string(what) + ": " + detail;
  }

  std::string_view input_;
  const ControlCheckOptions& options_;
  std::uint64_t seed_;
  std::optional<std::string> broken_;
};

}  // namespace detail

inline std::optional<std::string> check_control_reader(std::string_view input,
                                                       const ControlCheckOptions& options = {}) {
  return detail::ControlChecker(input, options).check();
}

// --- The reply reader on a redirected standard input

using Reply = std::variant<std::string, int>;
using ReplyFn = std::function<Reply(ReplyReader&)>;

// Replies read per run; an input of empty lines would otherwise make thousands.
inline constexpr std::size_t kMaxReplies = 256;

struct ReplyCheckOptions {
  ReplyFn read = [](ReplyReader& reader) { return reader.read_reply(); };
};

// The replies as plain rules give them, byte by byte: a read of byte `fail_at`
// or beyond fails.
inline std::vector<Reply> model_replies(std::string_view input, std::size_t fail_at) {
  constexpr int kEnd = -1;
  constexpr int kFailed = -2;
  const auto byte_at = [&](std::size_t i) -> int {
    if (i >= fail_at) return kFailed;
    if (i >= input.size()) return kEnd;
    return static_cast<unsigned char>(input[i]);
  };
  std::vector<Reply> replies;
  std::size_t pos = 0;
  while (replies.size() < kMaxReplies) {
    const int first = byte_at(pos);
    if (first == kFailed) {
      replies.emplace_back(6500);
      break;
    }
    if (first == kEnd || first == 0x1A) {
      replies.emplace_back(6501);
      break;
    }
    std::string line;
    bool failed = false;
    for (;;) {
      const int b = byte_at(pos);
      if (b == kFailed) {
        failed = true;
        break;
      }
      if (b == kEnd) break;
      ++pos;
      if (b == '\n') break;
      if (b == '\r') {
        const int skipped = byte_at(pos);
        if (skipped == kFailed) failed = true;
        if (skipped >= 0) ++pos;
        break;
      }
      if (line.size() < ReplyReader::kReplyLimit) line.push_back(static_cast<char>(b));
    }
    if (failed) {
      replies.emplace_back(6500);
      break;
    }
    replies.emplace_back(std::move(line));
  }
  return replies;
}

namespace detail {

struct ReplyRun {
  std::vector<Reply> replies;
  std::optional<std::string> fault;
};

inline std::string describe(const std::vector<Reply>& replies) {
  std::string text = "[";
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i > 0) text += ", ";
    if (i == 8 && replies.size() > 9) {
      text += "... " + std::to_string(replies.size()) + " in all";
      break;
    }
    if (const auto* line = std::get_if<std::string>(&replies[i])) {
      text += escape(*line);
    } else {
      text += std::to_string(std::get<int>(replies[i]));
    }
  }
  return text + "]";
}

// What must hold for every single reply.
inline std::optional<std::string> reply_fault(const Reply& reply, const AllocationCount& heap,
                                              std::size_t fail_at) {
  if (heap.bytes > kMaxAllocatedBytesPerCall) {
    return std::to_string(heap.bytes) + " bytes allocated for one reply";
  }
  if (const auto* line = std::get_if<std::string>(&reply)) {
    if (line->size() > ReplyReader::kReplyLimit) {
      return std::to_string(line->size()) + " bytes, more than " +
             std::to_string(ReplyReader::kReplyLimit);
    }
    if (line->find_first_of("\r\n") != std::string::npos)
      return escape(*line) + " holds a line end";
    return std::nullopt;
  }
  const int number = std::get<int>(reply);
  if (number == 6501 || (number == 6500 && fail_at != kNoFailure)) return std::nullopt;
  return "error " + std::to_string(number) +
         (number == 6500 ? " though no read failed" : " is none of the reader's");
}

inline ReplyRun run_replies(const ReplyFn& read, std::string_view input, std::size_t chunk,
                            std::size_t fail_at) {
  setctl::testing::FakeOs os;
  os.set_redirected_input(std::string(input), chunk);
  if (fail_at != kNoFailure) os.fail_input_reads(Cause::kOther, fail_at);
  ReplyReader reader(os);
  ReplyRun run;
  while (run.replies.size() < kMaxReplies) {
    Reply reply;
    const AllocationCount heap = count_allocations([&] { reply = read(reader); });
    if (auto fault = reply_fault(reply, heap, fail_at)) {
      run.fault = "reply " + std::to_string(run.replies.size() + 1) + ": " + *fault;
      return run;
    }
    const bool last = std::holds_alternative<int>(reply);
    run.replies.push_back(std::move(reply));
    if (last) break;
  }
  return run;
}

}  // namespace detail

inline std::optional<std::string> check_reply_reader(std::string_view input,
                                                     const ReplyCheckOptions& options = {}) {
  const std::uint64_t seed = detail::fnv1a(input);
  const std::size_t chunks[] = {1, 7, ReplyReader::kBufferSize, std::size_t{1} << 20,
                                static_cast<std::size_t>(1 + (seed >> 32) % 300)};
  for (const std::size_t fail_at :
       {kNoFailure, static_cast<std::size_t>(seed % (input.size() + 1))}) {
    const std::string failing =
        fail_at == kNoFailure ? "" : ", reads failing at byte " + std::to_string(fail_at);
    const std::vector<Reply> expected = model_replies(input, fail_at);
    std::optional<std::vector<Reply>> first;
    for (const std::size_t chunk : chunks) {
      const std::string what = "reads of " + std::to_string(chunk) + " bytes" + failing;
      detail::ReplyRun run = detail::run_replies(options.read, input, chunk, fail_at);
      if (run.fault) return what + ": " + *run.fault;
      if (!first) {
        first = run.replies;
      } else if (run.replies != *first) {
        return what + ": " + detail::describe(run.replies) + ", where reads of " +
               std::to_string(chunks[0]) + " bytes gave " + detail::describe(*first);
      }
      if (run.replies != expected) {
        return what + ": " + detail::describe(run.replies) + ", where the plain rules give " +
               detail::describe(expected);
      }
    }
  }
  return std::nullopt;
}

}  // namespace setctl::fuzz
