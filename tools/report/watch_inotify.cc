// Waits on inotify for changes in the journal's directory: the journal may not
// exist yet, and a watch on the directory sees it created as well as appended to.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "report_os.h"
#include "sleep_wait.h"

namespace setctl::report {

namespace {

class InotifyWait final : public ChangeWait {
 public:
  InotifyWait(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~InotifyWait() override { ::close(fd_); }
  InotifyWait(const InotifyWait&) = delete;
  InotifyWait& operator=(const InotifyWait&) = delete;

  void wait(int timeout_ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd ready{fd_, POLLIN, 0};
      // Timed out, or an interrupt: the caller looks at the journal again either way.
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return;
      if (drain_names_journal()) return;
    }
  }

 private:
  // Reads every notice there is; true when one is about the journal, or some
  // were lost.
  bool drain_names_journal() {
    bool journal = false;
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return journal;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        inotify_event event{};
        std::memcpy(&event, buffer + at, sizeof event);
        const char* name = buffer + at + sizeof event;
        if ((event.mask & IN_Q_OVERFLOW) != 0 || (event.len > 0 && name_ == name)) journal = true;
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
  }

  int fd_;
  std::string name_;
};

}  // namespace

std::unique_ptr<ChangeWait> watch_file(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd == -1) return sleep_wait();
  if (::inotify_add_watch(fd, directory.c_str(),
                          IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB) == -1) {
    // No such directory yet, or no watches left: fall back to sleeping.
    ::close(fd);
    return sleep_wait();
  }
  return std::make_unique<InotifyWait>(fd, path.substr(slash == std::string::npos ? 0 : slash + 1));
}

}  // namespace setctl::report
