// The journal's lock as every reader tests it (journal_lock_on), through the
// report's held file: a lock another process holds, the same file once that
// process has ended, and the answers where no test can be made.
#include "journal/journal_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "report_os.h"
#include "report_process.h"

namespace report_test {
namespace {

using setctl::JournalLock;

// A child process that takes the whole file's write lock, as a run does, and
// keeps it until `let_go` is called or the holder goes out of scope.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int locked[2];
    int release[2];
    if (::pipe(locked) != 0 || ::pipe(release) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(locked[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      const char taken = fd != -1 && ::fcntl(fd, F_SETLK, &whole) == 0 ? 'y' : 'n';
      if (::write(locked[1], &taken, 1) == 1) {
        // Ends when the test closes its end of the pipe.
        char ignored;
        while (::read(release[0], &ignored, 1) == -1 && errno == EINTR) {
        }
      }
      ::_exit(0);
    }
    ::close(locked[1]);
    ::close(release[0]);
    release_ = release[1];
    char taken = 'n';
    held_ = child_ > 0 && ::read(locked[0], &taken, 1) == 1 && taken == 'y';
    ::close(locked[0]);
  }
  ~LockHolder() { let_go(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }

  // Returns once the child has ended, and with it its lock.
  void let_go() {
    if (release_ != -1) ::close(release_);
    release_ = -1;
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};

TEST(JournalLock, HeldByAnotherProcessThenFreeOnceItEnds) {
  const ScratchDirectory scratch;
  const std::string journal = scratch.file("journal.jsonl");
  write_file(journal, "{\"event\":\"run\"}\n");
  const auto file = setctl::report::hold_file(journal);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->lock_state(), JournalLock::kFree);

  LockHolder run(journal);
  ASSERT_TRUE(run.held());
  EXPECT_EQ(file->lock_state(), JournalLock::kHeld);
  EXPECT_EQ(setctl::report::journal_lock_state(journal), JournalLock::kHeld);
  // Testing took nothing: the holder still has it.
  EXPECT_EQ(file->lock_state(), JournalLock::kHeld);

  run.let_go();
  EXPECT_EQ(file->lock_state(), JournalLock::kFree);
  EXPECT_EQ(setctl::report::journal_lock_state(journal), JournalLock::kFree);
}

// A run that ends while a long journal is parsed: its lock was held when the
// report began and is free after the parse, and its end record came once
// the file had been read. The journal is read again and the run shown as it
// ended, never as one that died.
TEST(JournalLock, ARunThatEndsWhileItsJournalIsReadIsShownAsItEnded) {
  const ScratchDirectory scratch;
  const std::string journal = scratch.file("journal.jsonl");
  const std::string script =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string() +
      "/scripts/synthetic-journal.sh";
  // Tens of megabytes, read at once and parsed for far longer.
  const Result made = run({"/bin/bash", script, "150000"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::size_t last = made.out.rfind("{\"event\":\"end\"");
  ASSERT_NE(last, std::string::npos);
  write_file(journal, made.out.substr(0, last));
  LockHolder running(journal);
  ASSERT_TRUE(running.held());
  // The report opens the journal read-only twice before it parses: to test
  // the lock, then to read it. The second close is the moment the run ends.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Opens watched too: two closes in a row would read as one event.
  ASSERT_GE(::inotify_add_watch(watch, journal.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  const std::string shown = scratch.file("shown.txt");
  const std::string program = report_program();
  const pid_t report = ::fork();
  if (report == 0) {
    const int out = ::open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    // Nothing of the test's: the lock holder ends when its pipe closes.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execl(program.c_str(), program.c_str(), journal.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(report, 0);
  int closes = 0;
  alignas(inotify_event) char events[4096];
  while (closes < 2) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 60000) != 1) break;
    const ssize_t got = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      closes += (event->mask & IN_CLOSE_NOWRITE) != 0 ? 1 : 0;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  append_file(journal, made.out.substr(last));
  running.let_go();
  int status = 0;
  ::waitpid(report, &status, 0);
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(shown).substr(0, 2000);
  const std::string text = read_file(shown);
  EXPECT_NE(text.find("status 0: ended normally\n"), std::string::npos)
      << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

TEST(JournalLock, UnknownWhereNoTestCanBeMade) {
  const ScratchDirectory scratch;
  EXPECT_EQ(setctl::report::journal_lock_state(scratch.file("missing.jsonl")),
            JournalLock::kUnknown);
  // No descriptor at all: the system refuses the test.
  EXPECT_EQ(setctl::journal_lock_on(-1), JournalLock::kUnknown);
}

}  // namespace
}  // namespace report_test
