// Feeds arbitrary bytes to the IEEE CDF sniffer and reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/ieee_cdf/lines.hpp"
#include "tx/format/ieee_cdf/reader.hpp"

// Runs the sniffer and then the reader on the same bytes. The sniffer's answer does not gate the
// reader, so text it turns down is still parsed. Both results are dropped; findings gather in ctx.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cdf = kelvane::tx::format::ieee_cdf;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)cdf::looks_like_ieee_cdf_text(text);
  kelvane::tx::collect::FindingCollector ctx;
  ctx.location = kelvane::tx::collect::Location{0, 0, "fuzz.cdf", 3};
  (void)cdf::read_cdf(text, std::nullopt, std::string("fuzz.cdf"), 3, ctx);
  return 0;
}
