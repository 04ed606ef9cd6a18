/*
 * Checks the launcher's helpers and run_program: trailing-blank removal, splitting arguments at
 * blanks and tabs, and reducing a 32-bit exit code to signed 16 bits. It also starts programs
 * through FakeOs and checks the recorded word list. Replacement global operator new and delete let
 * one test make every allocation throw, to see that run_program turns lack of memory into
 * kLaunchFailure without starting anything.
 */
#include "process/program_launcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "fake_os.h"

// Allocation can be made to fail for the length of one call, to see what the
// launcher does without memory for its working copies.
namespace {
bool g_fail_allocations = false;

// Scoped, so an exception escaping the call cannot leave allocation failing.
struct FailingAllocations {
  FailingAllocations() { g_fail_allocations = true; }
  ~FailingAllocations() { g_fail_allocations = false; }
};

// A zero-size request becomes 1 byte, since malloc(0) may return null and would then be taken for
// a failure.
void* allocate(std::size_t size) {
  if (g_fail_allocations) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
}  // namespace

// Every global allocation in the test binary, gtest's included, goes through allocate, so failing
// mode must cover only the call under test.
void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
// The nothrow forms turn the bad_alloc from allocate into a null return.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// Every form of delete frees with std::free, matching the malloc in allocate.
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

namespace setctl {
namespace {

using testing::FakeOs;
using testing::ProgramCall;

constexpr char kSolver[] = "C:\\ZEMB\\MOVRA.EXE";

// Only ' ' is removed, and only at the end: leading blanks stay, and a tab stops the removal, so
// "a \t " keeps "a \t".
TEST(ProgramLauncherTest, TrailingBlanksOnlyAreDropped) {
  EXPECT_EQ(drop_trailing_blanks("a b  "), "a b");
  EXPECT_EQ(drop_trailing_blanks("  a"), "  a");
  EXPECT_EQ(drop_trailing_blanks("a\t"), "a\t");
  EXPECT_EQ(drop_trailing_blanks("a \t "), "a \t");
  EXPECT_EQ(drop_trailing_blanks("   "), "");
  EXPECT_EQ(drop_trailing_blanks(""), "");
}

// Runs of blanks and tabs separate words, and no empty word is produced.
TEST(ProgramLauncherTest, ArgumentWords) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(split_words(""), Words{});
  EXPECT_EQ(split_words(" \t  "), Words{});
  EXPECT_EQ(split_words("-s"), Words{"-s"});
  EXPECT_EQ(split_words("\t -a  \t\tb=c \t"), (Words{"-a", "b=c"}));
}

TEST(ProgramLauncherTest, ExitCodeReducedToSigned16Bits) {
  // Only the low 16 bits count, read as signed. 32768 is 0x8000, giving -32768. 65536 leaves 0,
  // and 3221225477 is 0xC0000005, whose low half is 5.
  const std::pair<std::uint32_t, std::int16_t> cases[] = {
      {0, 0},     {1, 1},           {32767, 32767}, {32768, -32768}, {65535, -1}, {4294967295u, -1},
      {65536, 0}, {3221225477u, 5},
  };
  for (const auto& [code, status] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(reduce_exit_code(code), status);
  }
}

TEST(ProgramLauncherTest, StartsProgramWithWordsAndGivesItsStatus) {
  struct Case {
    const char* what;
    std::string_view program;
    std::string_view arguments;
    std::vector<std::string> words;
  };
  // The last case's views stop after 17 and 2 characters, so the "XYZ" after them never reaches
  // the program.
  const Case cases[] = {
      {"no argument", kSolver, "", {}},
      {"one word", kSolver, "-s", {"-s"}},
      {"blanks only", kSolver, "   ", {}},
      {"words joined by tabs and blanks", kSolver, " -a\t\t-b  ", {"-a", "-b"}},
      {"path with trailing blanks", "C:\\ZEMB\\MOVRA.EXE   ", "-s", {"-s"}},
      {"length counts, not a terminator",
       std::string_view("C:\\ZEMB\\MOVRA.EXEXYZ", 17),
       std::string_view("-sXYZ", 2),
       {"-s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOs os;
    os.add_program(kSolver, 3);
    EXPECT_EQ(run_program(os, c.program, c.arguments), 3);
    EXPECT_EQ(os.calls(), (std::vector<ProgramCall>{{kSolver, c.words}}));
  }
}

// 65535 reduces to -1, the same value as kLaunchFailure. The program did run once, but its status
// cannot be told apart from a failed launch.
TEST(ProgramLauncherTest, ExitCodeWithAllLow16BitsSetLooksLikeLaunchFailure) {
  FakeOs os;
  os.add_program(kSolver, 65535);
  EXPECT_EQ(run_program(os, kSolver, ""), kLaunchFailure);
  EXPECT_EQ(os.calls().size(), 1u);
}

TEST(ProgramLauncherTest, LaunchFailures) {
  FakeOs missing;
  EXPECT_EQ(run_program(missing, kSolver, ""), kLaunchFailure);
  EXPECT_TRUE(missing.calls().empty());

  // A trailing tab is part of the name, so that file does not exist.
  FakeOs tab;
  tab.add_program(kSolver);
  EXPECT_EQ(run_program(tab, "C:\\ZEMB\\MOVRA.EXE\t", ""), kLaunchFailure);
  EXPECT_TRUE(tab.calls().empty());

  // Here the program exists but cannot be started, which is reported the same way as a missing
  // one.
  FakeOs unstartable;
  unstartable.add_unstartable(kSolver);
  EXPECT_EQ(run_program(unstartable, kSolver, "-s"), kLaunchFailure);
}

TEST(ProgramLauncherTest, NoMemoryForWorkingCopiesIsLaunchFailure) {
  FakeOs os;
  os.add_program(kSolver, 0);
  // Declared outside the block so the checks run after allocation works again, since gtest
  // allocates while reporting.
  std::int16_t status = 0;
  {
    FailingAllocations no_memory;
    status = run_program(os, kSolver, "-s");
  }
  EXPECT_EQ(status, kLaunchFailure);
  EXPECT_TRUE(os.calls().empty());
}

}  // namespace
}  // namespace setctl
