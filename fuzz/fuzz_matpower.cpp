// Feeds arbitrary bytes to the MATPOWER case reader; a network it accepts is
// written back and read again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/matpower/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mp = kelvane::tx::format::matpower;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector ctx;
  ctx.location = kelvane::tx::collect::Location{0, 0, "fuzz.m", 0};
  auto r = mp::read_case(text, std::nullopt, ctx);
  if (r.ok()) {
    auto out = mp::write_m(r.value());
    kelvane::tx::collect::FindingCollector again;
    (void)mp::read_case(out.text, std::nullopt, again);
  }
  return 0;
}
