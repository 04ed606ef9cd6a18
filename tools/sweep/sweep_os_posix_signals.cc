/*
 * Turns the stop signals and SIGCHLD into state that the main thread polls. The handlers only set
 * sig_atomic_t values and write a byte to a non-blocking pipe, which wait_for_wake polls and then
 * drains. catch_signals has to run first for the pipe to exist; without it, can_wake is false and
 * callers fall back to timed polling.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "sweep_os_posix.h"

namespace setctl::sweep::posix {

namespace {

volatile sig_atomic_t stop_signal_seen = 0;
volatile sig_atomic_t stop_signals_counted = 0;
// Written to by the handlers, so that a wait that begins after a signal or
// a child's end still sees it: a flag alone would be read only after EINTR.
int wake_pipe[2] = {-1, -1};

void wake() {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(wake_pipe[1], &byte, 1);
  errno = saved;
}

// Only the latest signal number is kept, while the count lets a waiter tell each new stop apart.
extern "C" void note_stop_signal(int signal_number) {
  stop_signal_seen = signal_number;
  stop_signals_counted = stop_signals_counted + 1;
  wake();
}
extern "C" void note_child(int /*signal_number*/) {
  wake();
}

const std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

void drain_wake_pipe() {
  std::array<char, 64> bytes{};
  while (::read(wake_pipe[0], bytes.data(), bytes.size()) > 0) {
  }
}

}  // namespace

void catch_signals() {
  // Non-blocking, so a full pipe drops the handler's byte instead of blocking the handler;
  // close-on-exec keeps the pipe out of children.
  if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : kStopSignals) {
    // One ignored by whoever started us stays ignored: nohup means it.
    struct sigaction before {};
    if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal_number, &action, nullptr);
  }
  action.sa_handler = note_child;
  // With SA_NOCLDSTOP, only a child's end wakes a waiter, not its being stopped or resumed.
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &action, nullptr);
}

bool can_wake() {
  return wake_pipe[0] >= 0;
}

void wait_for_wake(int timeout_ms) {
  pollfd wake_fd{wake_pipe[0], POLLIN, 0};
  ::poll(&wake_fd, wake_pipe[0] < 0 ? 0 : 1, timeout_ms);
  // Draining after every poll keeps old bytes from ending the next wait at once.
  if (wake_pipe[0] >= 0) drain_wake_pipe();
}

StopSignalsHeld::StopSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : kStopSignals) sigaddset(&held, signal_number);
  ::sigprocmask(SIG_BLOCK, &held, &before_);
}

StopSignalsHeld::~StopSignalsHeld() {
  ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

int PosixSweepOs::stop_signal() {
  return stop_signal_seen;
}

int PosixSweepOs::stop_count() {
  return stop_signals_counted;
}

void PosixSweepOs::sleep_ms(int ms) {
  const std::int64_t until = monotonic_ms() + ms;
  // The sleep ends early once any stop has ever been seen, not only a new one.
  for (std::int64_t left = ms; left > 0 && stop_signals_counted == 0;
       left = until - monotonic_ms()) {
    wait_for_wake(static_cast<int>(left));
  }
}

}  // namespace setctl::sweep::posix
