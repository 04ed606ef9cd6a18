// An out folder as others leave it: a colleague who may only read it, a
// group that shares it, and files planted in it (a FIFO where a result's
// file should be, a record whose text would drive the terminal). Each is
// seen for what it is, and nothing hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "study_files.h"
#include "sweep_fixture.h"

namespace sweep_test {
namespace {

class OutFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(root_.path().c_str(), 0755);
    make_template(template_dir());
    make_case(case_dir("a"), study_cases()["load-1"]);
  }
  std::string template_dir() const { return root_.path() + "/template"; }
  std::string case_dir(const std::string& name) const { return root_.path() + "/cases/" + name; }
  std::string out_dir() const { return root_.path() + "/out"; }

  // setctl-sweep through the shell, which sets the umask, ignores a signal
  // or changes user first.
  static Ran shell(const std::string& before, const std::vector<std::string>& words) {
    std::string line = before + " exec";
    for (const std::string& word : words) line += " '" + word + "'";
    Launch launch;
    launch.argv = {"/bin/sh", "-c", line};
    return run(launch);
  }
  Ran local(const std::string& before, const std::vector<std::string>& cases) {
    std::vector<std::string> words = {sweep_program(), "local", "--template",
                                      template_dir(),  "--out", out_dir()};
    words.insert(words.end(), cases.begin(), cases.end());
    return shell(before, words);
  }
  static mode_t mode_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }
  std::string study_file(const std::string& name, const char* ending) const {
    return out_dir() + "/.setctl-sweep/" + setctl::sweep::case_key(name) + ending;
  }

  TempDir root_;
};

// The study's own files are made as the umask says, so a group that shares
// the out folder reads and locks them as the owner does.
TEST_F(OutFolder, RecordsAndLocksTakeTheUmasksModes) {
  for (const char* umask : {"002", "022"}) {
    SCOPED_TRACE(umask);
    const mode_t file_mode = std::string(umask) == "002" ? 0664 : 0644;
    std::filesystem::remove_all(out_dir());
    const Ran ran = local(std::string("umask ") + umask + ";", {case_dir("a"), case_dir("gone")});
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_EQ(mode_of(study_file("a", ".lock")), file_mode);
    EXPECT_EQ(mode_of(study_file("gone", ".last")), file_mode);
    EXPECT_EQ(mode_of(out_dir() + "/.setctl-sweep/latest-command"), file_mode);
    EXPECT_EQ(mode_of(out_dir() + "/a"), file_mode | 0111);
  }
}

// A colleague who may not write the out folder still sees a case running:
// the lock is asked about without being opened for writing.
TEST_F(OutFolder, AReaderWhoMayOnlyReadSeesARunningCase) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ASSERT_EQ(local("umask 022;", {case_dir("a")}).status, 0);
  const std::string lock = study_file("a", ".lock");
  const int fd = ::open(lock.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &whole), 0);
  const std::string holder = "elsewhere\n4242\na\n";
  ASSERT_EQ(::pwrite(fd, holder.data(), holder.size(), 0), static_cast<ssize_t>(holder.size()));
  const Ran seen = shell("", {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                              sweep_program(), "report", out_dir()});
  ::close(fd);
  EXPECT_EQ(seen.status, 1) << seen.err;
  EXPECT_NE(seen.out.find("a: running on elsewhere, pid 4242"), std::string::npos) << seen.out;
}

// A FIFO where a result's status or the study page should be is an error,
// not a wait for a writer that never comes; text from a planted record
// reaches the terminal escaped.
TEST_F(OutFolder, PlantedFilesAreRefusedOrEscapedNeverObeyed) {
  ASSERT_EQ(local("", {case_dir("a")}).status, 0);
  ASSERT_EQ(::unlink((out_dir() + "/a/status").c_str()), 0);
  ASSERT_EQ(::mkfifo((out_dir() + "/a/status").c_str(), 0644), 0);
  ASSERT_EQ(::unlink((out_dir() + "/index.html").c_str()), 0);
  ASSERT_EQ(::mkfifo((out_dir() + "/index.html").c_str(), 0644), 0);
  const Ran report = shell("", {"timeout", "20", sweep_program(), "report", out_dir()});
  EXPECT_EQ(report.status, 1) << report.out << report.err;
  const Ran again = shell("", {"timeout", "20", sweep_program(), "local", "--template",
                               template_dir(), "--out", out_dir(), case_dir("a")});
  EXPECT_NE(again.status, 124) << again.out << again.err;
  EXPECT_NE(again.err.find("setctl-sweep: cannot write " + out_dir() +
                           "/index.html: not a regular file\n"),
            std::string::npos)
      << again.err;

  write_file(study_file("b", ".last"),
             "kind failed\nname b\nwhen 0\nwhy \\x1B]0;owned\\x07\\x1B[1A\\x1B[2K\n");
  const Ran planted = shell("", {"timeout", "20", sweep_program(), "report", out_dir(), "--all"});
  EXPECT_EQ(planted.out.find('\x1b'), std::string::npos) << planted.out;
  EXPECT_NE(planted.out.find("b: \\x1B]0;owned\\x07\\x1B[1A\\x1B[2K\n"), std::string::npos)
      << planted.out;
}

// Inputs may be symbolic links (a template that links the programs of an
// installation): they are followed, as they are listed.
TEST_F(OutFolder, LinkedInputsAreFollowed) {
  const std::string programs = root_.path() + "/programs";
  std::filesystem::rename(template_dir(), programs);
  std::filesystem::create_directories(template_dir());
  for (const char* name : {"MOVRA.EXE", "plexamund.exe", "KESTU.exe"}) {
    std::filesystem::create_symlink(programs + "/" + name, template_dir() + "/" + name);
  }
  const Ran ran = local("", {case_dir("a")});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_TRUE(exists(out_dir() + "/a/status"));
}

// An ignored SIGHUP stays ignored, as nohup means: the study goes on.
TEST_F(OutFolder, AStudyUnderNohupOutlivesItsTerminal) {
  std::filesystem::copy_file(SETCTL_STAND_IN, template_dir() + "/MOVRA.EXE",
                             std::filesystem::copy_options::overwrite_existing);
  write_file(template_dir() + "/MOVRA.EXE.sleep", "1500");
  const Ran ran = local("trap '' HUP; (sleep 0.5; kill -HUP $$) &", {case_dir("a")});
  EXPECT_EQ(ran.err.find("interrupted by"), std::string::npos) << ran.err;
  EXPECT_NE(ran.status, 128 + SIGHUP);
  EXPECT_TRUE(exists(out_dir() + "/a/status")) << ran.out;
}

}  // namespace
}  // namespace sweep_test
