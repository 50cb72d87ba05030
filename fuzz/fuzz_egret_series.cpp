// Feeds arbitrary bytes to the EGRET JSON time-series reader and to the
// time-keys probe, whose byte search must never hide a document the full
// probe finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tx/format/egret/reader.hpp"
#include "tx/format/egret/rows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace eg = kelvane::tx::format::egret;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (eg::read_system(text) && !eg::may_hold_time_keys(text)) std::abort();
  (void)eg::read_json(text, std::nullopt);
  return 0;
}
