// Reads the two integers of the control file in free-format input: blanks,
// commas, slashes, line ends, repeat counts, quotes and brackets, and the
// radix form. It streams the file through a small fixed buffer, so neither the
// file size nor a line or value length bounds it or grows its memory.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "console/run_time_error.h"
#include "control/run_settings.h"
#include "platform/os.h"

namespace setctl {

// Delivers the next bytes of the file: a count of 0 with no cause is the end
// of the file, a cause is a failed read.
using ChunkReader = std::function<IoResult(char* buffer, std::size_t size)>;

// Fills `settings` (value 1 into set_count, value 2 into interactive, each
// assigned as soon as it is converted) and returns nothing, or the error
// number that ends the run (6100, 6101, 6302, 6303, 6500, 6501, 6502, 6503,
// 6504). A field whose value is null keeps what it held.
std::optional<int> read_control_values(const ChunkReader& read, RunSettings& settings);

// The error number, and for the errors one byte is to blame for, that byte:
// the character of 6101, the '#' of 6302 and 6303, the '*' of 6502 and 6503,
// and the quote or bracket that opens the value of 6504.
struct ControlReadFailure {
  int number = 0;
  std::optional<BytePlace> place;
};

// The same read, saying where it stopped.
std::optional<ControlReadFailure> read_control_file(const ChunkReader& read, RunSettings& settings);

// Skips whole blocks of blanks, tabs, CRs and LFs from `from`, up to the
// first block that holds anything else or does not fit before `end`, and
// sets `line_end` when a skipped byte was a CR or LF. The ways differ only in
// the size of their blocks and the instructions they take.
using FillerSkip = const unsigned char* (*)(const unsigned char* from, const unsigned char* end,
                                            bool& line_end);
struct FillerSkipWay {
  const char* name;
  FillerSkip skip;
};
// Every way this processor can run, the one the reader takes first; for the
// tests, which hold each to the same result.
std::vector<FillerSkipWay> filler_skip_ways();

}  // namespace setctl
