// Reads fuzzed bytes with the XIIDM reader (first byte even) or the MATPOWER
// reader (odd), writes every network that reads as XIIDM and JIIDM, and
// reads the XIIDM text back. A written document that does not read back,
// or a JIIDM conversion that refuses the fresh XIIDM, is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tx/format/iidm/document/document.hpp"
#include "tx/format/iidm/write/writer.hpp"
#include "tx/format/matpower/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace iidm = kelvane::tx::format::iidm;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  kelvane::tx::collect::FindingCollector findings;
  auto net = (data[0] & 1) ? kelvane::tx::format::matpower::read_case(text, std::nullopt, findings)
                           : iidm::xiidm_read_xml(text, findings);
  if (!net.ok()) return 0;
  auto xml = iidm::xiidm_write(net.value());
  if (!xml.ok()) return 0;
  auto json = iidm::xiidm_to_jiidm(xml.value().text);
  if (!json.ok()) {
    std::fprintf(stderr, "JIIDM conversion refused: %s\n", json.error().display().c_str());
    std::abort();
  }
  kelvane::tx::collect::FindingCollector again;
  auto back = iidm::xiidm_read_xml(xml.value().text, again);
  if (!back.ok()) {
    std::fprintf(stderr, "written XIIDM does not read back: %s\n", back.error().display().c_str());
    std::abort();
  }
  return 0;
}
