/*
 * Creates the flag file only if it is absent, writes one "OK" line through OutputFile, and returns
 * the open's error or else whatever closing the file reports.
 */
#include "control/completion_flag.h"

#include "console/output_file.h"
#include "control/file_open.h"

namespace setctl {

Failure create_completion_flag(Os& os) {
  const auto opened = open_with_access_fallback(os, kFlagFileName, Creation::kCreateNew);
  if (const auto* error = std::get_if<RunTimeError>(&opened)) return *error;
  OutputFile flag(os, std::get<FileHandle>(opened), kFlagFileName);
  flag.write_line({std::string_view("OK")});
  return flag.close();
}

}  // namespace setctl
