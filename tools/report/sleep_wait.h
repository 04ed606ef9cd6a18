// The POSIX wait where no change notices can be had: a build without a
// notice facility, or one whose notices are refused for this journal.
#pragma once

#include <memory>

#include "report_os.h"

namespace setctl::report {

std::unique_ptr<ChangeWait> sleep_wait();

}  // namespace setctl::report
