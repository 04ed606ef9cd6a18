/*
 * Writes the operator's lines to standard output, holding back each line's CR LF until the next
 * output. write_line, end_owed_line and write_raw share the owed flag and the output handle taken
 * at construction.
 */
#include "console/console.h"

#include <string>

#include "console/line_record.h"

namespace setctl {

namespace {
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kConsoleName = "CON";
}  // namespace

Console::Console(Os& os) : os_(os), output_(os.standard(StdStream::kOutput)) {}

Failure Console::write_line(const LineItems& items) {
  const std::string record = build_line_record(items);
  end_owed_line();
  // The control byte is replaced by the line advance above.
  const std::string_view text = std::string_view(record).substr(1);
  const IoResult written = os_.write(output_, text.data(), text.size());
  // The flag is set even after a short write, so the next output still starts on a new line.
  line_end_owed_ = true;
  if (written.count < text.size()) {
    if (auto number = write_error_number(written.cause)) {
      return RunTimeError{*number, Statement::kWrite, std::string(kConsoleName)};
    }
  }
  return std::nullopt;
}

void Console::end_owed_line() {
  // The flag is never cleared, so every later call writes CR LF again.
  if (line_end_owed_) write_raw(kLineEnd);
}

void Console::write_raw(std::string_view bytes) {
  os_.write(output_, bytes.data(), bytes.size());
}

}  // namespace setctl
