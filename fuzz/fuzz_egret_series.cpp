// Feeds arbitrary bytes to the EGRET JSON time-series reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tx/format/egret/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace eg = kelvane::tx::format::egret;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)eg::read_json(text, std::nullopt);
  return 0;
}
