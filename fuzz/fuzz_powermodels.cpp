// Feeds arbitrary bytes to the PowerModels JSON reader; a network it accepts
// is written back and read again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/powermodels/reader.hpp"
#include "tx/format/powermodels/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pm = kelvane::tx::format::powermodels;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector col;
  auto r = pm::read_json(text, std::nullopt, col);
  if (r.ok()) {
    auto out = pm::write_json(r.value());
    kelvane::tx::collect::FindingCollector again;
    (void)pm::read_json(out.text, std::nullopt, again);
  }
  return 0;
}
