#include "control/read_run_settings.h"

#include "control/control_file_reader.h"
#include "control/file_open.h"

namespace setctl {

Failure read_run_settings(Os& os, RunSettings& settings) {
  const std::string name = kControlFileName;
  // A missing file is created empty rather than reported: the read then fails
  // with end of input, and the empty file shows where the values belong.
  const Creation creation = os.exists(name) ? Creation::kOpenExisting : Creation::kCreateNew;
  const auto opened = open_with_access_fallback(os, name, creation);
  if (const auto* error = std::get_if<RunTimeError>(&opened)) return *error;
  return read_open_control_file(os, std::get<FileHandle>(opened), settings);
}

Failure read_open_control_file(Os& os, FileHandle file, RunSettings& settings) {
  const std::string name = kControlFileName;
  const auto failure = read_control_file(
      [&](char* buffer, std::size_t size) { return os.read(file, buffer, size); }, settings);
  // The file was only read: closing it leaves it exactly as it was, so doing
  // it before the report changes nothing anyone can see, and a failed close
  // loses no data.
  static_cast<void>(os.close(file));
  if (failure) return RunTimeError{failure->number, Statement::kRead, name, failure->place};
  return std::nullopt;
}

}  // namespace setctl
