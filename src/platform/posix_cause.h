// errno read once as the portable cause, for every POSIX file of the platform
// layer, so the program and setctl-check judge a failure alike.
#pragma once

#include "platform/os.h"

namespace setctl {

Cause cause_of(int error);

}  // namespace setctl
