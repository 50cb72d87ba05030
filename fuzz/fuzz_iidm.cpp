// Feeds arbitrary bytes to the IIDM readers: the first byte chooses the XML
// form or the JSON form; the rest is the document. Seeds from the public
// IIDM documents reach deep into the element handler and the builder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tx/format/iidm/document/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace iidm = kelvane::tx::format::iidm;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  kelvane::tx::collect::FindingCollector findings;
  if (data[0] & 1) {
    auto r = iidm::read_jiidm_text(text, findings);
    (void)r;
  } else {
    auto r = iidm::xiidm_read_xml(text, findings);
    (void)r;
  }
  return 0;
}
