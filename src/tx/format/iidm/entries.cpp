// The IIDM readers, as the XIIDM and JIIDM rows register them.
#include "tx/format/iidm/document.hpp"
#include "tx/format/iidm/writer.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::xiidm {
namespace {

// Fits the XML and JSON readers and writers to the entry signatures and collects them in two
// constant tables. Text and byte input for XML end in the same parser, and the stem is ignored.
// Both writers share one helper that passes an error on or moves text and notes out.
NetworkResult read_xml_text(std::string_view text, Stem, collect::FindingCollector& findings) {
  return xiidm_read_xml(text, findings);
}

NetworkResult read_xml_bytes(std::string_view bytes, collect::FindingCollector& findings) {
  return xiidm_read_xml(bytes, findings);
}

NetworkResult read_json_text(std::string_view text, Stem, collect::FindingCollector& findings) {
  return read_jiidm_text(text, findings);
}

WriterResult to_writer_result(TxResult<XiidmOutput> out) {
  if (!out.ok()) return std::move(out).error();
  return WriterOutput{std::move(out.value().text), std::move(out.value().notes),
                      core::output::Fidelity::Canonical};
}

WriterResult write_xml(const network::BalancedNetwork& net, const WriterOptions&) {
  return to_writer_result(xiidm_write(net));
}

WriterResult write_json(const network::BalancedNetwork& net, const WriterOptions&) {
  return to_writer_result(jiidm_write(net));
}

// Must stay constexpr: `kEntries` is constinit, so a step here that needs run time stops the
// build. The JSON row sets neither `sniff_bytes` nor `read_xml`.
constexpr FormatEntries xml_entries() {
  FormatEntries e{read_xml_text, write_xml};
  e.sniff_bytes = sniff_iidm_xml;
  e.read_xml = read_xml_bytes;
  return e;
}

}  // namespace

constinit const FormatEntries kEntries = xml_entries();
constinit const FormatEntries kJiidmEntries{read_json_text, write_json};

}  // namespace kelvane::tx::format::xiidm
