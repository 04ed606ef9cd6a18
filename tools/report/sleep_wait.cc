#include "sleep_wait.h"

#include <poll.h>

namespace setctl::report {

namespace {

class SleepWait final : public ChangeWait {
 public:
  void wait(int timeout_ms) override {
    // Short sleeps, so that an append is seen soon even without notices. A
    // poll on nothing rather than a sleep: an interrupt ends it at once.
    ::poll(nullptr, 0, timeout_ms < 200 ? timeout_ms : 200);
  }
};

}  // namespace

std::unique_ptr<ChangeWait> sleep_wait() {
  return std::make_unique<SleepWait>();
}

}  // namespace setctl::report
