// Feeds arbitrary bytes to the UCTE-DEF reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/ucte/reader.hpp"

// Each input gets a single read under a fixed case name, with findings located in a placeholder
// file name; the result is dropped, so a refused document counts as a normal run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector ctx;
  ctx.location = kelvane::tx::collect::Location{0, 0, "fuzz.uct", 0};
  (void)kelvane::tx::format::ucte::read_uct(text, "20070117_1030_fuzz", ctx);
  return 0;
}
