// Every seed input of the fuzz targets and every finding they ever saved keeps
// the properties the fuzzers check, so the ordinary test run guards them too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../fuzz/properties.h"

namespace setctl {
namespace {

namespace fs = std::filesystem;

// Resolved from the compile-time path of this source, two folders up and then into fuzz.
const fs::path kFuzzDir = fs::path(__FILE__).parent_path().parent_path() / "fuzz";
constexpr const char* kTargets[] = {"control_reader", "reply_reader"};

// Read behind this much blank space, a control file must give the same result:
// the reader's memory does not grow with the file.
constexpr std::size_t kLeadingBlankBytes = std::size_t{2} << 20;

struct FuzzInput {
  std::string target;
  std::string kind;  // "corpus" or "regressions"
  fs::path path;
};

// GoogleTest uses this to print a parameter, so failures show only the input's path.
void PrintTo(const FuzzInput& input, std::ostream* os) {
  *os << input.path;
}

// Collects every regular file under fuzz/<kind>/<target> and skips folders that are absent.
// Sorting by path keeps the test order and names the same from one run to the next.
std::vector<FuzzInput> fuzz_inputs() {
  std::vector<FuzzInput> inputs;
  for (const char* target : kTargets) {
    for (const char* kind : {"corpus", "regressions"}) {
      const fs::path dir = kFuzzDir / kind / target;
      if (!fs::is_directory(dir)) continue;
      for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) inputs.push_back({target, kind, entry.path()});
      }
    }
  }
  std::sort(inputs.begin(), inputs.end(),
            [](const FuzzInput& a, const FuzzInput& b) { return a.path < b.path; });
  return inputs;
}

std::string contents(const fs::path& path) {
  // Binary mode keeps every byte, including CR, as the fuzzer saw it.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Any target other than control_reader goes to the reply checker. nullopt means every property
// held, and otherwise the result is a message.
std::optional<std::string> check(const std::string& target, const std::string& bytes) {
  if (target == "control_reader") {
    return fuzz::check_control_reader(bytes, {.leading_blank_bytes = kLeadingBlankBytes});
  }
  return fuzz::check_reply_reader(bytes);
}

class FuzzInputTest : public ::testing::TestWithParam<FuzzInput> {};

TEST_P(FuzzInputTest, KeepsTheReaderProperties) {
  const FuzzInput& input = GetParam();
  // value_or("") makes a passing check compare equal, and a failing one prints its message.
  EXPECT_EQ(check(input.target, contents(input.path)).value_or(""), "") << input.path;
}

// GoogleTest names allow only letters, digits and underscores. So "control_reader_corpus_seed-1"
// becomes "control_reader_corpus_seed_1".
INSTANTIATE_TEST_SUITE_P(Fuzz, FuzzInputTest, ::testing::ValuesIn(fuzz_inputs()),
                         [](const ::testing::TestParamInfo<FuzzInput>& info) {
                           std::string name = info.param.target + "_" + info.param.kind + "_" +
                                              info.param.path.stem().string();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A corpus that went missing would make the replay pass on nothing.
TEST(FuzzCorpusTest, EveryTargetHasSeeds) {
  for (const char* target : kTargets) {
    const auto inputs = fuzz_inputs();
    EXPECT_TRUE(std::any_of(
        inputs.begin(), inputs.end(),
        [&](const FuzzInput& input) { return input.target == target && input.kind == "corpus"; }))
        << "no seeds in " << kFuzzDir / "corpus" / target;
  }
}

// The checks must catch a reader that breaks a property, not just pass the
// real one. Each broken reader wraps the real one.
TEST(FuzzPropertyTest, ControlReaderFaultsAreCaught) {
  // needs_allocation_counting marks a fault that only a memory check can see.
  struct Mutant {
    const char* name;
    std::string input;
    fuzz::ControlReader reader;
    const char* symptom;
    bool needs_allocation_counting = false;
  };
  const Mutant mutants[] = {
      {"looks at the byte after its stop", "5 1\nJUNK",
       [](const ChunkReader& read, RunSettings& settings) {
         const std::optional<int> error = read_control_values(read, settings);
         char byte = 0;
         if (read(&byte, 1).cause != Cause::kNone) return std::optional<int>(6500);
         return error;
       },
       "failure at the stop"},
      {"takes a failed read for the end of the file", "5 17\n",
       [](const ChunkReader& read, RunSettings& settings) {
         // Turns a failing read into an empty successful one, which looks like end of file.
         const ChunkReader lenient = [&](char* buffer, std::size_t size) {
           const IoResult got = read(buffer, size);
           return got.cause == Cause::kNone ? got : IoResult{};
         };
         return read_control_values(lenient, settings);
       },
       "read failing at byte"},
      {"ends a line at a short read", "16#FF 2#101",
       [](const ChunkReader& read, RunSettings& settings) {
         // Adds a newline after a short read. `count < size` ensures the buffer has room for it.
         const ChunkReader splitting = [&](char* buffer, std::size_t size) {
           IoResult got = read(buffer, size);
           if (got.cause == Cause::kNone && got.count > 0 && got.count < size) {
             buffer[got.count++] = '\n';
           }
           return got;
         };
         return read_control_values(splitting, settings);
       },
       "whole reads"},
      {"keeps every byte it reads", "5 1 " + std::string(3000, 'x') + "\n",
       [](const ChunkReader& read, RunSettings& settings) {
         std::string kept;
         const ChunkReader keeping = [&](char* buffer, std::size_t size) {
           const IoResult got = read(buffer, size);
           kept.append(buffer, got.count);
           return got;
         };
         return read_control_values(keeping, settings);
       },
       "memory grows", true},
  };
  // Each mutant is a pair of steps. The real reader must pass on the input, which the ASSERT stops
  // on. Then the wrapped reader's message must contain the symptom text.
  for (const Mutant& mutant : mutants) {
    SCOPED_TRACE(mutant.name);
    // Skipped where allocations cannot be counted, since the check could not fail there.
    if (mutant.needs_allocation_counting && !fuzz::allocation_counting_available()) continue;
    ASSERT_EQ(fuzz::check_control_reader(mutant.input).value_or(""), "");
    const std::string broken =
        fuzz::check_control_reader(mutant.input, {.reader = mutant.reader}).value_or("");
    EXPECT_NE(broken.find(mutant.symptom), std::string::npos) << broken;
  }
}

TEST(FuzzPropertyTest, ReplyReaderFaultsAreCaught) {
  struct Mutant {
    const char* name;
    std::string input;
    fuzz::ReplyFn read;
    const char* symptom;
  };
  const Mutant mutants[] = {
      {"keeps the CR of a line end", "a\r\nb\n",
       [](ReplyReader& reader) {
         fuzz::Reply reply = reader.read_reply();
         // A line with a CR appended must be caught as holding a line end.
         if (auto* line = std::get_if<std::string>(&reply)) *line += '\r';
         return reply;
       },
       "holds a line end"},
      {"keeps a byte too many", std::string(200, 'y') + "\n",
       [](ReplyReader& reader) {
         fuzz::Reply reply = reader.read_reply();
         // Only a line of exactly 128 bytes gets the extra byte.
         if (auto* line = std::get_if<std::string>(&reply); line && line->size() == 128) {
           *line += 'y';
         }
         return reply;
       },
       "more than 128"},
      {"takes a failed read for the end of input", "abc\ndef\n",
       [](ReplyReader& reader) {
         const fuzz::Reply reply = reader.read_reply();
         // Swaps the reply 6500 for 6501.
         return reply == fuzz::Reply(6500) ? fuzz::Reply(6501) : reply;
       },
       "the plain rules give"},
  };
  for (const Mutant& mutant : mutants) {
    SCOPED_TRACE(mutant.name);
    // The real reader must pass first, so any symptom below comes from the mutation alone.
    ASSERT_EQ(fuzz::check_reply_reader(mutant.input).value_or(""), "");
    const std::string broken =
        fuzz::check_reply_reader(mutant.input, {.read = mutant.read}).value_or("");
    EXPECT_NE(broken.find(mutant.symptom), std::string::npos) << broken;
  }
}

}  // namespace
}  // namespace setctl
