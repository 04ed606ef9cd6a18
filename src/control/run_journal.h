// The run journal: what a run did, step by step, with exit codes and times,
// as JSON Lines appended to the file SETCTL_JOURNAL names. It only watches:
// nothing the run does depends on it, and when it cannot be written the run
// goes on exactly as without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/run_time_error.h"
#include "control/run_settings.h"
#include "journal/journal_schema.h"
#include "platform/os.h"

namespace setctl {

inline constexpr const char* kJournalVariable = "SETCTL_JOURNAL";

class RunJournal {
 public:
  // A journal that records nothing until `open` succeeds; every call below
  // then costs a test of one flag.
  explicit RunJournal(Os& os) : os_(os) {}
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Opens the journal at `path`, takes its lock and records the run's start.
  // Gives the line for standard error when it cannot be opened or another
  // run holds it.
  std::optional<std::string> open(const std::string& path);

  // For the end by `signal`, when nothing else may run (see
  // Os::before_termination): writes the records held in memory and an end
  // record that names the signal and what it stopped, with one write.
  static void write_held(void* journal, int signal, std::int64_t came_ns);

  // Open, and no write has failed yet.
  bool active() const { return file_ != kClosed && !write_failure_; }

  // A reading of the monotonic clock to time a step or a pause from.
  std::int64_t mark() { return active() ? os_.monotonic_ns() : 0; }

  void settings_read(const RunSettings& settings);
  // Records that a step is about to start (see the .cc on when records are
  // written), as `step` will name it.
  void step_begins(std::int32_t set, StepKind kind, std::string_view command,
                   std::string_view arguments);
  // `command` and `arguments` joined by a blank are what a person reads;
  // `arguments` is empty for commands.
  void step(std::int32_t set, StepKind kind, std::string_view command, std::string_view arguments,
            const ProgramResult& result, std::int64_t begun);
  // Records that the run waits for the operator, in the file before the
  // reply is read.
  void pause_begins(std::int32_t set);
  void pause_answered(std::int32_t set, bool with_command, std::int64_t begun);
  // Another process holds the installation directory as the run begins:
  // `pid` 0 when the system does not say whose.
  void installation_shared(std::uint32_t pid);
  // The kept results there are as the adding program is about to start.
  void results_found(const std::vector<std::string>& paths);
  void flag_created();
  // The last record of an orderly end; everything is written by its return.
  void ended(int status, const Failure& error);

  // After a write that failed: the line for standard error, once the run has
  // written everything else.
  std::optional<std::string> fault_line() const;

 private:
  static constexpr FileHandle kClosed = -1;

  // Starts a record: the event and the time.
  std::string& begin_record(std::string_view event);
  void end_record();
  void append_step_fields(std::int32_t set, StepKind kind, std::string_view command,
                          std::string_view arguments);
  void flush();
  // `stopped_` is changed between these two.
  void begin_stopped_change();
  void end_stopped_change();
  void clear_stopped();
  const std::string& command_json(std::string_view command, std::string_view arguments);

  Os& os_;
  FileHandle file_ = kClosed;
  std::string path_;
  std::int64_t run_begun_ = 0;
  // Whole records waiting to be written. Its first `complete_` bytes are
  // whole records at every instant, and its buffer never moves while it
  // holds any, so that a signal that ends the run writes them whatever
  // record is being built: the record is built apart, in `record_`.
  std::string pending_;
  volatile std::size_t complete_ = 0;
  std::string record_;
  std::int64_t pending_since_ = 0;
  std::optional<Cause> write_failure_;
  // What an end by a signal would name as stopped: the middle of its end
  // record, prepared when the step or the pause began (empty between
  // them), and since when it has run. Guarded as the records are.
  std::string stopped_;
  std::int64_t stopped_since_ = 0;
  volatile bool stopped_changing_ = false;
  // The last command's JSON, and the last record time's.
  std::string command_;
  std::string arguments_;
  std::string command_json_;
  std::int64_t time_ms_ = 0;
  std::string time_json_;
};

}  // namespace setctl
