// An operating system in memory, for tests: files, standard streams and child
// programs the test lays out, with failures it can inject anywhere.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"

namespace setctl::testing {

struct ProgramCall {
  std::string program;
  std::vector<std::string> arguments;
  friend bool operator==(const ProgramCall&, const ProgramCall&) = default;
};

class FakeOs final : public Os {
 public:
  // Files live in directories that must be added first ("C:\ZEMB" by default).
  FakeOs();

  // --- laying out the world
  void add_directory(const std::string& name) { directories_.insert(name); }
  void remove_directory(const std::string& name) { directories_.erase(name); }
  void put_file(const std::string& name, std::string content) { files_[name] = std::move(content); }
  void remove_file(const std::string& name) {
    files_.erase(name);
    exit_codes_.erase(name);
  }
  std::optional<std::string> file(const std::string& name) const;
  // Every open of `name` with `access` fails with `cause`.
  void refuse_open(const std::string& name, Access access, Cause cause) {
    refused_opens_[{name, access}] = cause;
  }
  // Reads of `name` fail with `cause` once `good_bytes` have been delivered.
  void fail_reads(const std::string& name, std::size_t good_bytes, Cause cause) {
    read_failures_[name] = {good_bytes, cause};
  }
  // Writes to `name` (or "<stdout>") stop with `cause` after `room` more bytes.
  void fail_writes(const std::string& name, std::size_t room, Cause cause) {
    write_failures_[name] = {room, cause};
  }
  // Only the next write to `name` (or "<stdout>") fails, wholly, with `cause`.
  void fail_next_write(const std::string& name, Cause cause) { next_write_failures_[name] = cause; }
  // The close of `name` fails with `cause`; the file is released all the same.
  void fail_close(const std::string& name, Cause cause) { close_failures_[name] = cause; }
  // A program that exists and ends with `exit_code` when run.
  void add_program(const std::string& name, std::uint32_t exit_code = 0) {
    files_[name] = "program";
    exit_codes_[name] = exit_code;
  }
  // A program file that exists but cannot be started.
  void add_unstartable(const std::string& name) {
    files_[name] = "not a program";
    exit_codes_.erase(name);
  }
  void set_environment(const std::string& name, std::string value) {
    env_[name] = std::move(value);
  }
  // Each run of `name` takes `ns` on the monotonic clock.
  void set_duration(const std::string& name, std::int64_t ns) { durations_[name] = ns; }
  // `name`, when run, ends by signal `signal` (exit code 128 + signal).
  void add_signalled_program(const std::string& name, int signal) {
    add_program(name, 128u + static_cast<std::uint32_t>(signal));
    signals_[name] = signal;
  }
  // Moves both clocks on.
  void advance_clock(std::int64_t ns) {
    monotonic_ns_ += ns;
    utc_ms_ += ns / 1000000;
  }
  void set_utc(std::int64_t ms) { utc_ms_ = ms; }
  // The journal's appends, one entry per write.
  const std::vector<std::string>& appends() const { return appends_; }
  // What taking the journal's lock gives: kExists as if another run held it.
  void set_lock_result(Cause cause) { lock_result_ = cause; }
  bool journal_locked() const { return journal_locked_; }
  // For each program started, whether the journal was open and locked then.
  const std::vector<bool>& journal_held_at_starts() const { return journal_held_at_starts_; }
  // The task the program set for an end by `signal`, run as the signal
  // would, the signal having come `ago_ns` before now.
  void terminate(int signal = 15, std::int64_t ago_ns = 0) {
    if (held_) {
      held_signal_ = signal;
      return;
    }
    if (termination_task_ != nullptr) {
      termination_task_(termination_context_, signal, monotonic_ns_ - ago_ns);
    }
    terminated_ = true;
  }
  // The signal comes at the n-th reading of the UTC clock from now (the
  // journal reads it in the middle of building a record), or right after
  // the n-th append to a file; the process then ends there: `Ended` is
  // thrown once the task has run.
  struct Ended {};
  void terminate_at_clock_read(int n) { clock_reads_to_signal_ = n; }
  void terminate_after_append(int n) { appends_to_signal_ = n; }
  bool terminated() const { return terminated_; }

  // Standard input: as a console, each read returns at most one line (as a
  // terminal does); redirected, reads return up to `chunk` bytes at a time.
  void set_console_input(std::string bytes);
  void set_redirected_input(std::string bytes, std::size_t chunk = 1 << 20);
  // Reads of standard input fail with `cause` once `good_bytes` more have been delivered.
  void fail_input_reads(Cause cause, std::size_t good_bytes = 0) {
    input_failure_ = Limit{input_position_ + good_bytes, cause};
  }

  // --- what happened
  const std::string& standard_output() const { return stdout_; }
  const std::string& standard_error() const { return stderr_; }
  const std::vector<ProgramCall>& calls() const { return calls_; }
  int open_files() const { return static_cast<int>(handles_.size()); }

  // --- Os
  bool exists(const std::string& name) override;
  OpenResult open(const std::string& name, Access access, Creation creation) override;
  IoResult read(FileHandle file, char* buffer, std::size_t size) override;
  IoResult write(FileHandle file, const char* data, std::size_t size) override;
  Cause close(FileHandle file) override;
  FileHandle standard(StdStream stream) override;
  bool is_console_input() override { return console_input_; }
  ProgramResult run(const std::string& program, const std::string& command_name,
                    const std::vector<std::string>& arguments) override;
  InterpreterSearch interpreter_search() override { return interpreter_search_; }
  std::optional<std::string> environment(const std::string& name) override;
  OpenResult open_journal(const std::string& path) override;
  IoResult append_whole(FileHandle file, const char* data, std::size_t size) override;
  IoResult append_whole_parts(FileHandle file, const std::string_view* parts,
                              std::size_t count) override;
  Cause lock_journal(FileHandle /*file*/, std::int64_t /*wait_ms*/) override {
    journal_locked_ = lock_result_ == Cause::kNone;
    return lock_result_;
  }
  // A child that runs `after_ms` or longer (set_duration) has the task
  // called that far into its run.
  void while_next_child_runs(std::int64_t after_ms, std::function<void()> task) override {
    next_child_after_ms_ = after_ms;
    next_child_task_ = std::move(task);
  }
  void hold_termination(bool hold) override {
    held_ = hold;
    if (!hold && held_signal_ != 0) {
      const int signal = held_signal_;
      held_signal_ = 0;
      end_by(signal);
    }
  }
  void before_termination(TerminationTask task, void* context) override {
    termination_task_ = task;
    termination_context_ = context;
  }
  std::int64_t utc_now_ms() override {
    if (clock_reads_to_signal_ > 0 && --clock_reads_to_signal_ == 0) end_by(15);
    return utc_ms_;
  }
  std::int64_t monotonic_ns() override { return monotonic_ns_; }
  std::optional<FolderHolder> hold_folder(const std::string& name) override {
    held_folders_.push_back(name);
    return folder_holder_;
  }
  // What a run meets holding the installation: another run's pid, or none.
  void set_folder_holder(std::optional<FolderHolder> holder) { folder_holder_ = holder; }
  const std::vector<std::string>& held_folders() const { return held_folders_; }
  std::uint32_t process_id() override { return 4242; }
  std::string_view platform_name() override { return "posix"; }

  static constexpr FileHandle kStdin = 0;
  static constexpr FileHandle kStdout = 1;
  static constexpr FileHandle kStderr = 2;

 private:
  struct OpenFile {
    std::string name;
    Access access;
    std::size_t position = 0;
  };
  struct Limit {
    std::size_t bytes;
    Cause cause;
  };

  static std::string directory_of(const std::string& name);
  IoResult read_input(char* buffer, std::size_t size);
  IoResult write_to(const std::string& target, std::string& sink, const char* data,
                    std::size_t size);

  std::set<std::string> directories_;
  std::map<std::string, std::string> files_;
  std::map<std::pair<std::string, Access>, Cause> refused_opens_;
  std::map<std::string, Limit> read_failures_;
  std::map<std::string, Limit> write_failures_;
  std::map<std::string, Cause> next_write_failures_;
  std::map<std::string, Cause> close_failures_;
  std::map<std::string, std::uint32_t> exit_codes_;
  std::map<std::string, std::string> env_;
  std::map<FileHandle, OpenFile> handles_;
  FileHandle next_handle_ = 10;

  bool console_input_ = true;
  std::string input_;
  std::size_t input_position_ = 0;
  std::size_t input_chunk_ = 1 << 20;
  std::optional<Limit> input_failure_;
  std::string stdout_;
  std::string stderr_;
  std::vector<ProgramCall> calls_;
  std::map<std::string, std::int64_t> durations_;
  std::map<std::string, int> signals_;
  std::vector<std::string> appends_;
  Cause lock_result_ = Cause::kNone;
  bool journal_locked_ = false;
  std::optional<FolderHolder> folder_holder_;
  std::vector<std::string> held_folders_;
  FileHandle journal_handle_ = -1;
  std::vector<bool> journal_held_at_starts_;
  std::int64_t next_child_after_ms_ = 0;
  std::function<void()> next_child_task_;
  void end_by(int signal) {
    terminate(signal);
    if (terminated_) throw Ended{};
  }

  bool held_ = false;
  int held_signal_ = 0;
  bool terminated_ = false;
  int clock_reads_to_signal_ = 0;
  int appends_to_signal_ = 0;
  TerminationTask termination_task_ = nullptr;
  void* termination_context_ = nullptr;
  // 2026-01-02T03:04:05.678Z
  std::int64_t utc_ms_ = 1767323045678;
  std::int64_t monotonic_ns_ = 1000000000;
  InterpreterSearch interpreter_search_{"setctl-cmd", {"/opt/setctl/bin"}, ";:", '/', {}, false};
};

}  // namespace setctl::testing
