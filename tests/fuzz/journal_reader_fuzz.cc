// setctl-report's reading of a journal, and every view it makes of one, on
// any bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "journal_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto broken = setctl::report::fuzz::check_journal(input)) {
    std::fprintf(stderr, "journal reader property broken: %s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
