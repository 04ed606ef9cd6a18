#include "console/output_file.h"

#include <utility>

#include "console/line_record.h"

namespace setctl {

OutputFile::OutputFile(Os& os, FileHandle handle, std::string name)
    : os_(os), handle_(handle), name_(std::move(name)) {}

OutputFile::~OutputFile() {
  close();
}

void OutputFile::write_line(const LineItems& items) {
  buffer_ += build_line_record(items);
  buffer_ += "\r\n";
}

Failure OutputFile::close() {
  if (!open_) return std::nullopt;
  open_ = false;
  const std::string pending = std::exchange(buffer_, {});
  Failure failure;
  if (!pending.empty()) {
    const IoResult written = os_.write(handle_, pending.data(), pending.size());
    if (written.count < pending.size()) {
      failure = RunTimeError{file_write_error_number(written.cause), Statement::kClose, name_};
    }
  }
  // The close is the last word on the bytes: a file system that writes late
  // reports its failure only here. The first failure is the one reported.
  const Cause closed = os_.close(handle_);
  if (!failure && closed != Cause::kNone) {
    failure = RunTimeError{file_write_error_number(closed), Statement::kClose, name_};
  }
  return failure;
}

}  // namespace setctl
