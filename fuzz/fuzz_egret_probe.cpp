// Feeds arbitrary bytes to the EGRET time-keys probe, which must answer
// without failing and as the probe that skips every member whole; a
// document it accepts goes on to the time-series reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tx/format/egret/reader.hpp"
#include "tx/format/egret/rows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace eg = kelvane::tx::format::egret;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool probed = eg::read_system(text);
  if (probed != eg::read_system_by_skipping(text)) std::abort();
  if (probed) (void)eg::read_json(text, std::nullopt);
  return 0;
}
