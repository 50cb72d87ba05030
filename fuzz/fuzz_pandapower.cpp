// The pandapower JSON reader on any text, and the writer on what it reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tx/format/pandapower/reader.hpp"
#include "tx/format/pandapower/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector findings;
  auto net = kelvane::tx::format::pandapower::read_json(text, std::nullopt, findings);
  if (net.ok()) {
    auto written = kelvane::tx::format::pandapower::write_json(net.value());
    kelvane::tx::collect::FindingCollector again;
    (void)kelvane::tx::format::pandapower::read_json(written.text, std::nullopt, again);
  }
  return 0;
}
