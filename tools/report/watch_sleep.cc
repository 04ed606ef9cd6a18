// Where the system offers no change notices, the journal is read again after
// a short sleep.
#include "report_os.h"
#include "sleep_wait.h"

namespace setctl::report {

std::unique_ptr<ChangeWait> watch_file(const std::string& /*path*/) {
  return sleep_wait();
}

}  // namespace setctl::report
