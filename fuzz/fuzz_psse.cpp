// Feeds arbitrary bytes to the PSS/E RAW reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/psse/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector findings;
  findings.location = kelvane::tx::collect::Location{0, 0, "fuzz.raw", 0};
  (void)kelvane::tx::format::psse::read_raw(text, std::nullopt, findings);
  return 0;
}
