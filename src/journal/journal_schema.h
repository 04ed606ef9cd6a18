// The run journal's file format, spelled once. setctl writes it with the
// functions below, without a JSON library (the program depends on nothing
// beyond the standard library); the readers (setctl-report, setctl-check's
// JSON) parse it with one and take the names, the time format and the
// meaning of escaped bytes from here, so writer and readers cannot drift.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace setctl {

// The "event" of each record.
namespace journal_event {
inline constexpr std::string_view kRun = "run";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kStep = "step";
inline constexpr std::string_view kPause = "pause";
inline constexpr std::string_view kBegin = "begin";
inline constexpr std::string_view kWait = "wait";
inline constexpr std::string_view kFlag = "flag";
inline constexpr std::string_view kEnd = "end";
// The kept results in the installation directory as the adding program is
// about to start: the ones it will add, whichever run made them.
inline constexpr std::string_view kResults = "results";
// Another process held the installation directory as this run began: a run
// going on there, whose files and this one's are then mixed.
inline constexpr std::string_view kShared = "shared";
}  // namespace journal_event

// Members of the records whose names the writer and the readers share.
namespace journal_member {
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kMs = "ms";
inline constexpr std::string_view kSignal = "signal";
inline constexpr std::string_view kSet = "set";
inline constexpr std::string_view kKind = "kind";
inline constexpr std::string_view kCommand = "command";
// Of an end by a signal: the step it stopped, or the pause it came in.
inline constexpr std::string_view kStep = "step";
inline constexpr std::string_view kWait = "wait";
// Of a results record: the kept results' paths, by set.
inline constexpr std::string_view kFiles = "files";
// Of a shared record: the holder's process id, where the system says.
inline constexpr std::string_view kPid = "pid";
// Of an end record's error, where one byte of the control file is to blame:
// its offset from 0 and its value; its line and column from 1 where they
// were counted; and what it says the file is, when it says so.
inline constexpr std::string_view kAt = "at";
inline constexpr std::string_view kByte = "byte";
inline constexpr std::string_view kLine = "line";
inline constexpr std::string_view kColumn = "column";
inline constexpr std::string_view kEncoding = "encoding";
}  // namespace journal_member

// The values of an error's "encoding".
inline constexpr std::string_view kEncodingUtf8WithMark = "utf-8-bom";
inline constexpr std::string_view kEncodingUtf16 = "utf-16";

// One run per journal: a run holds an exclusive lock on its journal while it
// runs, which readers test without taking it. On POSIX it covers the whole
// file (fcntl). Windows locks are mandatory, so there it covers one byte far
// beyond any journal's end, at this offset, and leaves the records readable.
inline constexpr std::uint32_t kWindowsLockOffsetHigh = 0x7FFFFFFF;
inline constexpr std::uint32_t kWindowsLockOffsetLow = 0;

// A pause's "reply": a blank line, or a command the operator typed.
inline constexpr std::string_view kReplyContinue = "continue";
inline constexpr std::string_view kReplyCommand = "command";

// The values a real run writes for each number, whatever the platform. A
// reader takes a number outside its range for a damaged journal rather than
// doing arithmetic with it.
struct NumberRange {
  std::int64_t least;
  std::int64_t most;
  bool holds(std::int64_t value) const { return value >= least && value <= most; }
};
namespace journal_range {
inline constexpr NumberRange kPid = {0, 4294967295};
// The count and the mode are whatever 32-bit integers the control file held.
inline constexpr NumberRange kSetCount = {-2147483648, 2147483647};
inline constexpr NumberRange kInteractive = {-2147483648, 2147483647};
inline constexpr NumberRange kSet = {0, 2147483647};
// An exit code as the system reports it: a Windows DWORD at most.
inline constexpr NumberRange kCode = {0, 4294967295};
inline constexpr NumberRange kSignal = {1, 255};
// A hundred years, for a step, a pause or a whole run.
inline constexpr NumberRange kMs = {0, 3155760000000};
// 0 or 1 for an orderly end; an end by signal N has 128 + N.
inline constexpr NumberRange kStatus = {0, 1};
inline constexpr NumberRange kSignalStatus = {129, 255};
inline constexpr NumberRange kErrorNumber = {0, 9999};
// A place in a file, whatever its size.
inline constexpr NumberRange kByteOffset = {0, 9223372036854775807};
inline constexpr NumberRange kLineOrColumn = {1, 9223372036854775807};
inline constexpr NumberRange kByte = {0, 255};
}  // namespace journal_range

// What a step record's child was started for.
enum class StepKind { kStage, kSolve, kCollect, kAdd, kDifferences, kReply };
inline constexpr std::array<StepKind, 6> kStepKinds = {StepKind::kStage,       StepKind::kSolve,
                                                       StepKind::kCollect,     StepKind::kAdd,
                                                       StepKind::kDifferences, StepKind::kReply};

// The "kind" of a step record; also what the report's page calls it.
std::string_view kind_name(StepKind kind);
std::optional<StepKind> step_kind_named(std::string_view name);

// The name of a signal that ends a run ("SIGTERM"), or nothing for one that
// does not.
std::optional<std::string_view> stop_signal_name(std::int64_t signal);

// Text of a fixed most size, for what is written from a signal handler:
// it never allocates, and cuts off what does not fit.
template <std::size_t N>
class FixedText {
 public:
  void push_back(char c) {
    if (size_ < N) data_[size_++] = c;
  }
  void append(const char* first, const char* last) {
    while (first != last) push_back(*first++);
  }
  void append(std::string_view text) { append(text.data(), text.data() + text.size()); }
  std::string_view view() const { return {data_.data(), size_}; }

 private:
  std::array<char, N> data_{};
  std::size_t size_ = 0;
};

// The end record of a run ended by a signal, written from the handler in
// three parts: the head, up to the run's time; what ran then, prepared when
// it began (a step or a pause, none between them); and the tail, with the
// time that had run of it. Without the middle part the tail only closes
// the record. Each part fits its FixedText.
// {"event":"end","time":"...","status":143,"signal":15,"ms":1834
using SignalEndHead = FixedText<128>;
void signal_end_head(SignalEndHead& out, std::int64_t utc_ms, int signal, std::int64_t run_ms);
// ,"step":{"set":1,"kind":"solve","command":"C:\ZEMB\MOVRA.EXE","ms":
// into `out`, emptied first; the command as append_json_string wrote it.
void signal_end_step(std::string& out, std::int32_t set, StepKind kind,
                     std::string_view command_json);
// ,"wait":{"set":1,"ms": into `out`, emptied first.
void signal_end_wait(std::string& out, std::int32_t set);
// 1800}}\n, or }\n without a middle part.
using SignalEndTail = FixedText<32>;
void signal_end_tail(SignalEndTail& out, bool after_middle, std::int64_t middle_ms);

// Appends `text` as a JSON string, quotes included. Bytes 0x20 to 0x7E stay as
// they are ('"' and '\' escaped); every other byte becomes \u00XX (upper-case
// hex), the byte taken as that code point. The program's byte strings are in
// no known encoding, so each byte is kept rather than read as UTF-8.
void append_json_string(std::string& out, std::string_view text);

// The bytes a string written by append_json_string stood for, from the UTF-8
// a JSON parser hands back: code points up to 0xFF become their byte again;
// anything above (not written by setctl) is kept as UTF-8.
std::string json_string_bytes(std::string_view utf8);

// Appends `value` in decimal.
void append_json_number(std::string& out, std::int64_t value);

// The UTC time `ms_since_epoch` as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utc_time_text(std::int64_t ms_since_epoch);
// The same, quotes included, appended to a record.
void append_utc_timestamp(std::string& out, std::int64_t ms_since_epoch);
// That form read back as milliseconds since 1970-01-01T00:00:00Z; nullopt for
// anything else (a leap second, :60, is taken as it comes).
std::optional<std::int64_t> parse_utc_time(std::string_view text);

}  // namespace setctl
