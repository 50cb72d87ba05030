// Reads arbitrary bytes as a RAWX document: every input reads or fails with
// a coded error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/psse_rawx/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector findings;
  auto r = kelvane::tx::format::psse_rawx::read_document(text, std::nullopt, findings);
  (void)r;
  return 0;
}
