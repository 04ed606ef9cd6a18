// The check's questions answered from a FakeOs's world, so that a check and
// a run can be tried on the same layout.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "fake_os.h"
#include "platform/probe.h"

namespace setctl::testing {

class FakeProbe final : public Probe {
 public:
  explicit FakeProbe(FakeOs& os) : os_(os) {}

  // Creating `name` fails with `cause` though its directory exists.
  void refuse_create(const std::string& name, Cause cause) { refused_creates_[name] = cause; }
  // Where C:\ZEMB\ lies, as on a platform that maps drive names.
  void map_installation(std::string directory) { installation_ = std::move(directory); }

  // Existing files: the answer of a read-only or write-only open of the
  // fake, which changes nothing there. New files: whether their directory
  // exists. Programs: those FakeOs::add_program laid out start.
  Cause probe_open(const std::string& name, Access access, Creation creation) override;
  Cause probe_program(const std::string& name) override;
  std::optional<std::string> native_name(const std::string& name) override;
  // The journal: what `journal_cause` says, kNone unless set.
  Cause probe_journal(const std::string& /*path*/) override { return journal_cause_; }
  void set_journal_cause(Cause cause) { journal_cause_ = cause; }
  // A run at work in the installation: whoever `set_folder_user` names.
  std::optional<FolderUser> folder_user(const std::string& /*name*/) override {
    return folder_user_;
  }
  void set_folder_user(FolderUser user) { folder_user_ = std::move(user); }

 private:
  FakeOs& os_;
  std::map<std::string, Cause> refused_creates_;
  std::optional<std::string> installation_;
  Cause journal_cause_ = Cause::kNone;
  std::optional<FolderUser> folder_user_;
};

}  // namespace setctl::testing
