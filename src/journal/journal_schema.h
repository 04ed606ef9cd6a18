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
}  // namespace journal_event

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
inline constexpr NumberRange kStatus = {0, 1};
inline constexpr NumberRange kErrorNumber = {0, 9999};
}  // namespace journal_range

// What a step record's child was started for.
enum class StepKind { kStage, kSolve, kCollect, kAdd, kDifferences, kReply };
inline constexpr std::array<StepKind, 6> kStepKinds = {StepKind::kStage,       StepKind::kSolve,
                                                       StepKind::kCollect,     StepKind::kAdd,
                                                       StepKind::kDifferences, StepKind::kReply};

// The "kind" of a step record; also what the report's page calls it.
std::string_view kind_name(StepKind kind);
std::optional<StepKind> step_kind_named(std::string_view name);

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
