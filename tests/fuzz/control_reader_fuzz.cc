// The control file reader keeps its properties on any file content.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto broken = setctl::fuzz::check_control_reader(input)) {
    std::fprintf(stderr, "control reader property broken on %s\n  %s\n",
                 setctl::fuzz::detail::escape(input).c_str(), broken->c_str());
    std::abort();
  }
  return 0;
}
