// The journal's lock as every reader tests it (journal_lock_on), through the
// report's held file: a lock another process holds, the same file once that
// process has ended, and the answers where no test can be made.
#include "journal/journal_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

// Whether process `pid` has `path` open now.
bool has_open(pid_t pid, const std::string& path) {
  std::error_code error;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable).string() == path) return true;
  }
  return false;
}

// A run that ends while a long journal is read: its lock was held when the
// reading began and is free after it, and its end record came once the
// file had been read. The journal is read again and the run shown as it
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
  const std::string shown = scratch.file("shown.txt");
  const std::string program = report_program();
  const pid_t report = ::fork();
  if (report == 0) {
    const int out = ::open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::execl(program.c_str(), program.c_str(), journal.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(report, 0);
  // The run ends once the report has read the file and closed it.
  bool opened = false;
  for (int tries = 0; tries < 200000; ++tries) {
    const bool open_now = has_open(report, std::filesystem::canonical(journal).string());
    if (opened && !open_now) break;
    opened = opened || open_now;
    ::usleep(100);
  }
  append_file(journal, made.out.substr(last));
  running.let_go();
  int status = 0;
  ::waitpid(report, &status, 0);
  EXPECT_TRUE(opened);
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(shown);
  EXPECT_NE(read_file(shown).find("status 0: ended normally\n"), std::string::npos)
      << read_file(shown);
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
