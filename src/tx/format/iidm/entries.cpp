// The IIDM readers, as the XIIDM and JIIDM rows register them.
#include "tx/format/iidm/document.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::xiidm {
namespace {

NetworkResult read_xml_text(std::string_view text, Stem, collect::FindingCollector& findings) {
  return xiidm_read_xml(text, findings);
}

NetworkResult read_xml_bytes(std::string_view bytes, collect::FindingCollector& findings) {
  return xiidm_read_xml(bytes, findings);
}

NetworkResult read_json_text(std::string_view text, Stem, collect::FindingCollector& findings) {
  return read_jiidm_text(text, findings);
}

constexpr FormatEntries xml_entries() {
  FormatEntries e{read_xml_text, nullptr};
  e.sniff_bytes = sniff_iidm_xml;
  e.read_xml = read_xml_bytes;
  return e;
}

}  // namespace

constinit const FormatEntries kEntries = xml_entries();
constinit const FormatEntries kJiidmEntries{read_json_text, nullptr};

}  // namespace kelvane::tx::format::xiidm
