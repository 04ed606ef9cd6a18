#pragma once

#include <string>

#include "console/line_item.h"
#include "console/run_time_error.h"
#include "platform/os.h"

namespace setctl {

// An open output file whose lines are held in a buffer and reach the file at
// its close, so a full disk or a refused write shows at the CLOSE.
class OutputFile {
 public:
  OutputFile(Os& os, FileHandle handle, std::string name);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file not closed explicitly is still closed and kept, its bytes written.
  ~OutputFile();

  // Appends the line's record and CR LF to the buffer.
  void write_line(const LineItems& items);

  // Writes the buffered bytes and releases the file, which stays on disk
  // whatever happened to the write. Any failure of the write or of the close
  // is the error that ends the run.
  Failure close();

 private:
  Os& os_;
  FileHandle handle_;
  std::string name_;
  std::string buffer_;
  bool open_ = true;
};

}  // namespace setctl
