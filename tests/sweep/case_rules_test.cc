// The rules that keep a study's inputs and results safe, each on a real
// study of the sample programs: inputs never written, one writer per case,
// any legal name and any depth of folders, the environment's quirks, and
// results readable as the umask says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "sweep_fixture.h"

namespace sweep_test {
namespace {

class CaseRules : public ::testing::Test {
 protected:
  void SetUp() override {
    make_template(template_dir());
    ::mkdir(scratch().c_str(), 0755);
  }
  std::string template_dir() const { return root_.path() + "/template"; }
  std::string out_dir() const { return root_.path() + "/out"; }
  std::string scratch() const { return root_.path() + "/scratch"; }
  std::string make(const std::string& path, const std::string& control = "1 0") {
    make_case(path, {control, {{"FSM1.TXT", crlf({"1 2 3"})}, {"D1.TXT", crlf({"2"})}}});
    return path;
  }
  // setctl-sweep with `words`, started in `folder` when one is given.
  Ran sweep(const std::vector<std::string>& words, const std::string& folder = {}) const {
    Launch launch;
    if (!folder.empty()) launch.argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder};
    launch.argv.push_back(sweep_program());
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    launch.environment["TMPDIR"] = scratch();
    return run(launch);
  }

  TempDir root_;
};

// An out folder that is, holds or lies inside a case, or a template inside
// the out folder: refused before anything runs, the inputs as they were.
TEST_F(CaseRules, AStudyNeverWritesAmongItsInputs) {
  const std::string cases = root_.path() + "/cases";
  const std::string a = make(cases + "/a");
  make(cases + "/b");
  const std::vector<std::string> before = files_below(cases);
  struct Overlap {
    std::string out;
    std::string template_dir;
    std::string says;
  };
  const Overlap overlaps[] = {
      {cases, template_dir(), "the case " + a + " lies inside the out folder " + cases},
      {a, template_dir(), "the out folder " + a + " lies inside the case " + a},
      {a + "/results", template_dir(), "the out folder " + a + "/results lies inside the case"},
      {root_.path(), template_dir(), "the template " + template_dir() + " lies inside the out"},
      {template_dir() + "/out", template_dir(),
       "the out folder " + template_dir() + "/out lies inside the template"},
  };
  for (const Overlap& overlap : overlaps) {
    SCOPED_TRACE(overlap.out);
    for (const char* command : {"local", "case"}) {
      std::vector<std::string> words = {command, "--template", overlap.template_dir,
                                        "--out", overlap.out,  a};
      if (std::string(command) == "local") words.push_back(cases + "/b");
      const Ran ran = sweep(words);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.err.rfind("setctl-sweep: " + overlap.says, 0), 0u) << ran.err;
      EXPECT_EQ(files_below(cases), before);
      EXPECT_FALSE(exists(template_dir() + "/out"));
    }
  }
  // The same cases named from inside the out folder, through "..": refused too.
  const Ran relative =
      sweep({"local", "--template", template_dir(), "--out", ".", "a", "b"}, cases);
  EXPECT_EQ(relative.status, 1);
  EXPECT_EQ(files_below(cases), before);
}

// Two `case` processes of one name into one out folder: one runs it, the
// other leaves it alone and says where it runs; the result is whole.
TEST_F(CaseRules, OneCaseHasOneWriter) {
  const std::string slow = root_.path() + "/slow-template";
  make_template(slow);
  ::unlink((slow + "/MOVRA.EXE").c_str());
  write_file(slow + "/MOVRA.EXE", "#!/bin/sh\nsleep 1\nexec ./real-solver \"$@\"\n");
  ::chmod((slow + "/MOVRA.EXE").c_str(), 0755);
  write_file(slow + "/real-solver", read_file(EXAMPLE_SOLVER));
  ::chmod((slow + "/real-solver").c_str(), 0755);
  const std::string a = make(root_.path() + "/cases/a");
  Launch first;
  first.argv = {sweep_program(), "case", "--template", slow, "--out", out_dir(), a};
  first.environment["TMPDIR"] = scratch();
  const std::string out = root_.path() + "/.first-out";
  const std::string err = root_.path() + "/.first-err";
  const int child = start(first, out, err);
  // The first holds the case once its drive is there.
  for (int tries = 0; tries < 5000 && names_in(scratch()).empty(); ++tries) ::usleep(1000);
  const Ran second = sweep({"case", "--template", slow, "--out", out_dir(), "--force", a});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err.rfind("setctl-sweep: case a: running in another study (", 0), 0u)
      << second.err;
  EXPECT_NE(second.err.find(", pid " + std::to_string(child) + ")\n"), std::string::npos)
      << second.err;
  // A report meanwhile calls it running, not done and not missing.
  const Ran during = sweep({"report", out_dir()});
  EXPECT_NE(during.out.find("a     running"), std::string::npos) << during.out;
  EXPECT_NE(during.out.find("1 case: 0 ok, 0 failed, 1 running\n"), std::string::npos);
  const Ran ran = finish(child, out, err);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(read_file(out_dir() + "/a/status"), "0\n");
  EXPECT_TRUE(exists(out_dir() + "/a/ZEMB/FasmaOut1.txt"));
  EXPECT_NE(sweep({"report", out_dir()}).out.find("1 case: 1 ok, 0 failed\n"), std::string::npos);
}

// Paths and names that are legal and must run: a relative TMPDIR, a newline
// in a parent folder's name, a name of 255 bytes, a run that leaves folders
// 40 deep; and the results readable as the umask says.
TEST_F(CaseRules, LegalPathsAndNamesRun) {
  const std::string long_name(255, 'n');
  const std::string odd_parent = root_.path() + "/with\nnewline";
  const std::string deep =
      "REPLIES.TXT";  // a command at the pause makes the folders inside the drive
  std::string nested = "d";
  for (int level = 1; level < 40; ++level) nested += "/d";
  CaseFiles deep_case = {"1 1", {{"FSM1.TXT", crlf({"1 2 3"})}, {"D1.TXT", crlf({"2"})}}};
  deep_case.files[deep] = "for i in $(seq 40); do mkdir d && cd d; done; echo deep >x.txt\n\n\n\n";
  make_case(root_.path() + "/cases/deep", deep_case);
  const std::vector<std::string> cases = {make(root_.path() + "/cases/" + long_name),
                                          make(odd_parent + "/odd"), root_.path() + "/cases/deep"};
  Launch launch;
  // Started in the root folder, with TMPDIR relative to it, not to where
  // its runs start.
  launch.argv = {"/bin/sh",
                 "-c",
                 "cd \"$0\" && exec \"$@\"",
                 root_.path(),
                 sweep_program(),
                 "local",
                 "--template",
                 template_dir(),
                 "--out",
                 out_dir()};
  launch.argv.insert(launch.argv.end(), cases.begin(), cases.end());
  launch.environment["TMPDIR"] = "scratch";
  const mode_t before = ::umask(022);
  const int child = start(launch, root_.path() + "/.o", root_.path() + "/.e");
  ::umask(before);
  const Ran ran = finish(child, root_.path() + "/.o", root_.path() + "/.e");
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("3 cases: 3 ok, 0 failed\n"), std::string::npos) << ran.out;
  EXPECT_EQ(read_file(out_dir() + "/deep/ZEMB/" + nested + "/x.txt"), "deep\n");
  EXPECT_TRUE(exists(out_dir() + "/" + long_name + "/status"));
  EXPECT_TRUE(exists(out_dir() + "/odd/status"));
  EXPECT_EQ(names_in(scratch()), std::vector<std::string>{});
  struct stat info {};
  ASSERT_EQ(::stat((out_dir() + "/odd").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace sweep_test

namespace sweep_test {
namespace {

// A run that leaves a read-only folder in its drive: the drive goes all the
// same, for a user to whom the mode matters (not root).
TEST_F(CaseRules, ARunsReadOnlyFolderDoesNotKeepItsDrive) {
  CaseFiles locked = {"1 1", {{"FSM1.TXT", crlf({"1 2 3"})}, {"D1.TXT", crlf({"2"})}}};
  locked.files["REPLIES.TXT"] = "mkdir ro && echo x >ro/x && chmod 555 ro\n\n\n\n";
  make_case(root_.path() + "/cases/locked", locked);
  std::vector<std::string> words = {sweep_program(),
                                    "case",
                                    "--template",
                                    template_dir(),
                                    "--out",
                                    out_dir(),
                                    root_.path() + "/cases/locked"};
  if (::geteuid() == 0) {
    // As root the mode stops nothing: run as nobody.
    for (const std::string& folder :
         {root_.path(), root_.path() + "/cases", root_.path() + "/cases/locked", template_dir()}) {
      ::chmod(folder.c_str(), 0755);
    }
    ::chmod(scratch().c_str(), 0777);
    ::mkdir(out_dir().c_str(), 0777);
    ::chmod(out_dir().c_str(), 0777);
    words.insert(words.begin(),
                 {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  }
  Launch launch;
  launch.argv = words;
  launch.environment["TMPDIR"] = scratch();
  const Ran ran = run(launch);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(read_file(out_dir() + "/locked/ZEMB/ro/x"), "x\n");
  EXPECT_EQ(names_in(scratch()), std::vector<std::string>{});
}

}  // namespace
}  // namespace sweep_test
