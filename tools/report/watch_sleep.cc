// Where the system offers no change notices, the journal is read again after
// a short sleep.
#include <chrono>
#include <thread>

#include "report_os.h"

namespace setctl::report {

namespace {

class SleepWait final : public ChangeWait {
 public:
  void wait(int timeout_ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms < 200 ? timeout_ms : 200));
  }
};

}  // namespace

std::unique_ptr<ChangeWait> watch_file(const std::string& /*path*/) {
  return std::make_unique<SleepWait>();
}

}  // namespace setctl::report
