// The real system, every call passed through: a test's fake overrides only
// the calls whose fault it makes.
#pragma once

#include "sweep_os.h"

namespace setctl::sweep {

// Each override below hands its arguments, out-parameters included, straight to real_ and returns
// its answer unchanged. An instance therefore behaves as the system does until a subclass
// overrides a call. FullDiskOs in the gather test is one such subclass: it refuses chosen writes
// and still reaches the system through real_ for everything else.
class ForwardingOs : public SweepOs {
 public:
  // real_ is a reference bound once here to what system_os() returns. The object holds no copy and
  // does not own it, so every ForwardingOs and its subclasses talk to that same object.
  ForwardingOs() : real_(system_os()) {}

  bool is_directory(const std::string& path) override { return real_.is_directory(path); }
  bool is_file(const std::string& path) override { return real_.is_file(path); }
  std::string make_directories(const std::string& path) override {
    return real_.make_directories(path);
  }
  std::string make_directory(const std::string& path) override {
    return real_.make_directory(path);
  }
  std::string share_as_made(const std::string& path) override { return real_.share_as_made(path); }
  std::string make_unique_directory(const std::string& parent, const std::string& prefix,
                                    std::string& made) override {
    return real_.make_unique_directory(parent, prefix, made);
  }
  std::string list_files(const std::string& root, std::vector<TreeFile>& files) override {
    return real_.list_files(root, files);
  }
  std::string copy_file(const std::string& from, const std::string& to, bool executable) override {
    return real_.copy_file(from, to, executable);
  }
  std::string write_file(const std::string& path, const std::string& bytes) override {
    return real_.write_file(path, bytes);
  }
  std::optional<std::string> read_file(const std::string& path) override {
    return real_.read_file(path);
  }
  std::string rename(const std::string& from, const std::string& to) override {
    return real_.rename(from, to);
  }
  // Only the real call sets the unsupported flag, and nothing here clears it beforehand, so an
  // override that fakes exchange must set it itself.
  std::string exchange(const std::string& from, const std::string& to, bool& unsupported) override {
    return real_.exchange(from, to, unsupported);
  }
  std::optional<std::string> identity(const std::string& path) override {
    return real_.identity(path);
  }
  std::string remove_tree(const std::string& path) override { return real_.remove_tree(path); }
  std::vector<std::string> names_in(const std::string& path) override {
    return real_.names_in(path);
  }
  std::optional<std::string> real_path(const std::string& path) override {
    return real_.real_path(path);
  }
  std::optional<std::int64_t> modified_s(const std::string& path) override {
    return real_.modified_s(path);
  }
  // Only the real lock fills held_by and problem. unlock later takes the handle returned here, so
  // an override of lock that invents handles must also override unlock.
  int lock(const std::string& path, const std::string& holder, std::string& held_by,
           std::string& problem) override {
    return real_.lock(path, holder, held_by, problem);
  }
  void unlock(int handle) override { real_.unlock(handle); }
  std::optional<std::string> lock_holder(const std::string& path) override {
    return real_.lock_holder(path);
  }
  int start(const Command& command, std::string& problem) override {
    return real_.start(command, problem);
  }
  // The tick flag goes through untouched, and the real wait's pair of child and finish comes back
  // as is.
  std::pair<int, Finished> wait(int child, bool tick) override { return real_.wait(child, tick); }
  void stop(int child) override { real_.stop(child); }
  void kill_group(int child) override { real_.kill_group(child); }
  void adopt_orphans() override { real_.adopt_orphans(); }
  void end_strays(const std::vector<int>& keep) override { real_.end_strays(keep); }
  int stop_signal() override { return real_.stop_signal(); }
  int stop_count() override { return real_.stop_count(); }
  std::optional<std::string> environment(const std::string& name) override {
    return real_.environment(name);
  }
  std::string own_directory() override { return real_.own_directory(); }
  std::string program_path(const std::string& folder, const std::string& name) override {
    return real_.program_path(folder, name);
  }
  std::string temp_directory() override { return real_.temp_directory(); }
  bool names_fold_case() override { return real_.names_fold_case(); }
  std::string drive_c() override { return real_.drive_c(); }
  std::optional<std::string> installation_user(const std::string& folder) override {
    return real_.installation_user(folder);
  }
  std::int64_t monotonic_ms() override { return real_.monotonic_ms(); }
  std::int64_t now_s() override { return real_.now_s(); }
  std::string host_name() override { return real_.host_name(); }
  int process_id() override { return real_.process_id(); }
  unsigned cpu_count() override { return real_.cpu_count(); }
  bool is_terminal(int stream) override { return real_.is_terminal(stream); }
  void write(int stream, const std::string& bytes) override { real_.write(stream, bytes); }
  void sleep_ms(int ms) override { real_.sleep_ms(ms); }

 protected:
  // This is protected so a subclass's override can fall back to the real call after deciding not
  // to fake a fault. FullDiskOs does this whenever its full check says the path is not yet
  // refused.
  SweepOs& real_;
};

}  // namespace setctl::sweep
