#include "process/interrupt_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace setctl {

namespace {

// The held file's name, for the handler, which may not allocate. Written only
// while the signals are held off. One RemoveOnInterrupt at a time.
char held_path[4160];
volatile sig_atomic_t holding = 0;

extern "C" void remove_and_end(int signal_number) {
  if (holding != 0) ::unlink(held_path);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  // Blocked while this handler runs; the default action ends the process as
  // soon as it returns.
  static_cast<void>(::raise(signal_number));
}

sigset_t interrupt_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGINT);
  ::sigaddset(&set, SIGTERM);
  ::sigaddset(&set, SIGHUP);
  return set;
}

// The signals wait while the held name changes.
class SignalsHeldOff {
 public:
  SignalsHeldOff() {
    const sigset_t set = interrupt_signals();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeldOff() {
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
    errno = error;
  }
  SignalsHeldOff(const SignalsHeldOff&) = delete;
  SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = remove_and_end;
  action.sa_mask = interrupt_signals();
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (::sigaction(kSignals[i], nullptr, &previous_[i]) != 0) continue;
    // Ignored by whoever started us (nohup, a background job): it stays so.
    if (previous_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  remove();
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
}

int RemoveOnInterrupt::create(std::string& pattern) {
  if (pattern.size() >= sizeof held_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const SignalsHeldOff held;
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) {
    std::memcpy(held_path, pattern.c_str(), pattern.size() + 1);
    holding = 1;
  }
  return fd;
}

bool RemoveOnInterrupt::rename_to(const std::string& target) {
  const SignalsHeldOff held;
  if (::rename(held_path, target.c_str()) != 0) return false;
  holding = 0;
  return true;
}

bool RemoveOnInterrupt::exchange_with(const std::string& target) {
  const SignalsHeldOff held;
  if (holding == 0) {
    errno = ENOENT;
    return false;
  }
  return ::renameat2(AT_FDCWD, held_path, AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
}

void RemoveOnInterrupt::remove() {
  const SignalsHeldOff held;
  if (holding == 0) return;
  ::unlink(held_path);
  holding = 0;
}

}  // namespace setctl
