// Where a study keeps what it knows of its cases beside their results: a
// hidden folder of the out folder, one lock and one record per case, named
// by a short hash of the case's name so that any legal name fits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sweep_os.h"

namespace setctl::sweep {

inline constexpr const char* kStudyFolder = ".setctl-sweep";
inline constexpr const char* kArrayPrefix = ".slurm-";

// 16 hex digits of the name's hash: the same name always gives the same key.
std::string case_key(const std::string& name);

std::string study_folder(const std::string& out_dir);
std::string lock_path(const std::string& out_dir, const std::string& name);
std::string record_path(const std::string& out_dir, const std::string& name);
// Prefixes of a case's folders in the study folder: one being gathered,
// and an earlier result moved aside while the new one takes its place.
std::string partial_prefix(const std::string& name);
std::string aside_prefix(const std::string& name);

// What the holder of a case's lock writes into it: who runs the case.
std::string lock_text(const std::string& host, int pid, const std::string& name);
struct LockHolder {
  std::string host;
  std::string pid;
  std::string name;
};
LockHolder parse_lock_text(const std::string& text);

// The latest attempt at a case that has not (yet) left a result in its
// folder. An attempt is recorded as started before anything of it is laid
// out, and the record goes only once its result is in place; an earlier
// result stays on disk meanwhile.
struct CaseRecord {
  enum class Kind { kCannotRun, kFailed, kInterrupted, kSubmitted, kStarted };
  Kind kind = Kind::kFailed;
  std::string name;
  std::string why;
  std::int64_t when_s = 0;
  // For a case submitted to a job array: the array's folder in the out
  // folder and the task.
  std::string array;
  std::size_t task = 0;
  // For a started attempt: who runs it, and once its result is gathered,
  // the identity (device:inode) of the folder that is taking the case's
  // name, so that whoever comes after a kill tells the new result from the
  // earlier one.
  std::string host;
  std::string pid;
  std::string publishing;
};

std::string record_text(const CaseRecord& record);
std::optional<CaseRecord> parse_record(const std::string& text);

// Reads and writes records; a record is replaced whole, by a rename.
std::optional<CaseRecord> read_record(SweepOs& os, const std::string& out_dir,
                                      const std::string& name);
std::string write_record(SweepOs& os, const std::string& out_dir, const CaseRecord& record);
void remove_record(SweepOs& os, const std::string& out_dir, const std::string& name);

// The cases of the latest command into the out folder (`case`, `local` or
// `slurm`), in its study folder under a name no case's key can take: what
// `report` shows unless asked for every case ever recorded. Written whole
// under another name and renamed, so that a reader finds the earlier list
// or this one; a list that is not there or cannot be read is no list.
inline constexpr const char* kLatestFile = "latest-command";
struct LatestCommand {
  std::string command;  // "case", "local" or "slurm"
  std::int64_t when_s = 0;
  std::vector<std::string> names;
};
std::string latest_path(const std::string& out_dir);
std::string latest_text(const LatestCommand& latest);
std::optional<LatestCommand> parse_latest(const std::string& text);
std::optional<LatestCommand> read_latest(SweepOs& os, const std::string& out_dir);
// Empty, or why the list could not be written (the earlier one then stays).
std::string write_latest(SweepOs& os, const std::string& out_dir, const LatestCommand& latest);

// "2026-12-13 08:40 UTC"
std::string utc_minute(std::int64_t seconds);

}  // namespace setctl::sweep
