// The control file reader on files held in memory, against handing the same
// bytes over through the same ChunkReader with nothing done to them (the
// in-memory counterpart of `cat FILE > /dev/null`).
//
//   reader_bench [--size-mib=N] [--quick] [--verbose] [Google Benchmark flags]
//
// Prints rows of the bench/run.sh table; --verbose also shows Google
// Benchmark's own report on standard error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/control_file_reader.h"
#include "table.h"

namespace {

using setctl::ChunkReader;
using setctl::IoResult;

constexpr const char* kValues = "7 0\r\n";

// A file in memory that hands out as much as it is asked for, as read(2)
// does for a regular file.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& content) : content_(content) {}
  IoResult read(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, content_.size() - pos_);
    std::memcpy(buffer, content_.data() + pos_, n);
    pos_ += n;
    return {n, setctl::Cause::kNone};
  }

 private:
  const std::string& content_;
  std::size_t pos_ = 0;
};

// The filler in front of the values: blanks, tabs and line ends only.
enum class Shape { kBlankLines, kEmptyLines, kBlanksOnly };

std::string filler(Shape shape, std::size_t size) {
  std::string text;
  text.reserve(size + 16);
  std::uint32_t line = 0;
  while (text.size() < size) {
    switch (shape) {
      case Shape::kBlankLines: {
        // Lines of 0 to 79 blanks with a tab now and then; every fifth ends
        // in a bare LF, the others in CR LF.
        const std::uint32_t width = (line * 37u) % 80u;
        for (std::uint32_t i = 0; i < width; ++i) text.push_back(i % 9 == 8 ? '\t' : ' ');
        text += line % 5 == 4 ? "\n" : "\r\n";
        break;
      }
      case Shape::kEmptyLines:
        text += "\r\n";
        break;
      case Shape::kBlanksOnly:
        text.append(std::min<std::size_t>(4096, size - text.size()), ' ');
        break;
    }
    ++line;
  }
  if (shape == Shape::kBlanksOnly) text += "\r\n";
  return text;
}

// Any bytes at all, line ends included.
std::string junk(std::size_t size) {
  std::string text(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& c : text) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(state >> 56);
  }
  return text;
}

void read_file(benchmark::State& state, const std::string* content) {
  for (auto _ : state) {
    MemoryFile file(*content);
    setctl::RunSettings settings;
    const auto error = setctl::read_control_values(
        [&](char* buffer, std::size_t size) { return file.read(buffer, size); }, settings);
    if (error || settings.set_count != 7 || settings.interactive != 0) {
      state.SkipWithError("the reader did not find the values");
      break;
    }
    benchmark::DoNotOptimize(settings);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content->size()));
}

void hand_over(benchmark::State& state, const std::string* content) {
  // The size cat reads with.
  std::vector<char> buffer(std::size_t{128} << 10);
  for (auto _ : state) {
    MemoryFile file(*content);
    const ChunkReader read = [&](char* to, std::size_t size) { return file.read(to, size); };
    while (read(buffer.data(), buffer.size()).count != 0) benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content->size()));
}

// Keeps the adjusted real time of every benchmark: the median over the
// repetitions, or the one run there is.
class Collector : public benchmark::BenchmarkReporter {
 public:
  explicit Collector(benchmark::BenchmarkReporter* echo) : echo_(echo) {}
  bool ReportContext(const Context& context) override {
    return echo_ == nullptr || echo_->ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    if (echo_ != nullptr) echo_->ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.error_occurred) errors_.push_back(name + ": " + run.error_message);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // Seconds per iteration.
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.run_type == Run::RT_Aggregate || times_.count(name) == 0) times_[name] = seconds;
    }
  }
  void Finalize() override {
    if (echo_ != nullptr) echo_->Finalize();
  }
  // Seconds per iteration; nothing for a benchmark that did not run (--benchmark_filter).
  std::optional<double> seconds(const std::string& name) const {
    const auto found = times_.find(name);
    if (found == times_.end()) return std::nullopt;
    return found->second;
  }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  benchmark::BenchmarkReporter* echo_;
  std::map<std::string, double> times_;
  std::vector<std::string> errors_;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t size_mib = 256;
  bool quick = false;
  bool verbose = false;
  std::vector<char*> arguments{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--size-mib=", 0) == 0) {
      size_mib = std::stoul(argument.substr(11));
    } else if (argument == "--quick") {
      quick = true;
    } else if (argument == "--verbose") {
      verbose = true;
    } else {
      arguments.push_back(argv[i]);
    }
  }
  if (quick) size_mib = std::min<std::size_t>(size_mib, 4);
  // Side by side: repetitions of all benchmarks run in random order, and the
  // median of each is used.
  std::string repetitions = quick ? "--benchmark_repetitions=1" : "--benchmark_repetitions=9";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string min_time = quick ? "--benchmark_min_time=0.01" : "--benchmark_min_time=0.5";
  std::string unit = "--benchmark_time_unit=ms";
  // Flags given on the command line come later and win.
  arguments.insert(arguments.begin() + 1,
                   {repetitions.data(), interleave.data(), min_time.data(), unit.data()});
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 2;

  const std::size_t size = size_mib << 20;
  const std::string short_file = kValues;
  const std::string tail_file = kValues + junk(size);
  struct Filled {
    const char* name;
    const char* figure;
    std::string content;
  };
  std::vector<Filled> filled;
  filled.push_back({"blank_lines", "blank lines of 0-79 blanks and tabs, CR LF and LF",
                    filler(Shape::kBlankLines, size) + kValues});
  filled.push_back(
      {"empty_lines", "empty lines, CR LF only", filler(Shape::kEmptyLines, size) + kValues});
  filled.push_back(
      {"blanks_only", "blanks on one line", filler(Shape::kBlanksOnly, size) + kValues});

  for (const Filled& f : filled) {
    benchmark::RegisterBenchmark((std::string("read/") + f.name).c_str(), read_file, &f.content)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("hand_over/") + f.name).c_str(), hand_over,
                                 &f.content)
        ->UseRealTime();
  }
  // Some 50 ns each, where a pause of the machine moves a repetition's time by
  // a tenth or more: many more, shorter repetitions for a steady median.
  for (const auto& [name, content] : {std::pair{"read/values_then_tail", &tail_file},
                                      std::pair{"read/values_only", &short_file}}) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, read_file, content);
    b->UseRealTime();
    if (!quick) b->Repetitions(101)->MinTime(0.05);
  }

  std::unique_ptr<benchmark::BenchmarkReporter> echo;
  if (verbose) {
    echo.reset(benchmark::CreateDefaultDisplayReporter());
    echo->SetOutputStream(&std::cerr);
    echo->SetErrorStream(&std::cerr);
  }
  Collector collector(echo.get());
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  for (const std::string& error : collector.errors())
    std::cerr << "reader_bench: " << error << '\n';
  if (!collector.errors().empty()) return 1;

  const std::string mib = std::to_string(size_mib) + " MiB";
  for (const Filled& f : filled) {
    const auto ours = collector.seconds(std::string("read/") + f.name);
    const auto base = collector.seconds(std::string("hand_over/") + f.name);
    if (!ours || !base) continue;
    const double rate = static_cast<double>(f.content.size()) / *ours / 1e9;
    bench::print_row({"reader in memory: " + mib + " of " + f.figure + ", then the values",
                      bench::milliseconds(*ours) + " (" + bench::format("%.1f GB/s", rate) + ")",
                      "bytes handed over only: " + bench::milliseconds(*base), *ours / *base, 1.5,
                      false, quick});
  }
  const auto tail = collector.seconds("read/values_then_tail");
  const auto alone = collector.seconds("read/values_only");
  if (tail && alone) {
    bench::print_row({"reader in memory: values, then " + mib + " of anything",
                      bench::format("%.0f ns", *tail * 1e9),
                      "values alone: " + bench::format("%.0f ns", *alone * 1e9), *tail / *alone,
                      1.05, false, quick});
  }
  return 0;
}
