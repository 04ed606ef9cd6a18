#pragma once

#include <string_view>

#include "console/line_item.h"
#include "console/run_time_error.h"
#include "platform/os.h"

namespace setctl {

// Standard output as the operator sees it. A line's CR LF is owed rather than
// written: it goes out just before the next output, and once more at exit, so
// whatever a child program prints continues the program's last line.
class Console {
 public:
  explicit Console(Os& os);

  // Writes one line. A short write on a full device or a refused write is the
  // error that ends the run; any other failure (a closed pipe) is passed over.
  Failure write_line(const LineItems& items);

  // Writes the owed CR LF, if a line was ever written. The debt stays.
  void end_owed_line();

  // Writes fixed bytes (the pause prompt, the stop message) at once, without
  // looking at the result.
  void write_raw(std::string_view bytes);

  // The console's last act before the process ends.
  void exit_step() { end_owed_line(); }

  bool line_end_owed() const { return line_end_owed_; }

 private:
  Os& os_;
  FileHandle output_;
  bool line_end_owed_ = false;
};

}  // namespace setctl
