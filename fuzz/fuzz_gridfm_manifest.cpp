// The GridFM manifest step on arbitrary bytes: values over the defaults, a
// finding for each one it cannot give, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kelvane/gridfm/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<kelvane::core::diagnostic::Diagnostic> findings;
  auto v = kelvane::gridfm::manifest_values(
      std::string_view(reinterpret_cast<const char*>(data), size), {"case", 100.0}, findings);
  if (!(v.base_mva > 0.0)) __builtin_trap();
  return 0;
}
