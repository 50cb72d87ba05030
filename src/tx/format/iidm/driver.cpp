// The IIDM drivers: XIIDM (XML) and JIIDM (JSON).
#include "tx/format/iidm/document/document.hpp"
#include "tx/format/iidm/write/writer.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::iidm {
namespace {

// Adapts the shared IIDM sniffing, reading and writing functions to the driver signature and
// gathers them into two constant tables. A null byte view is answered with No before the sniffer
// could dereference it. Both write paths hand the caller's loss report to the writer and end in
// one helper, which turns the result into a writer output or passes the error on.
Identify identify_xiidm(const SourceView& view) {
  return view.bytes && sniff_iidm_xml(*view.bytes) ? Identify::Yes : Identify::No;
}

// The document names its encoding: the text is the bytes as they are.
NetworkResult read_xiidm_input(const ReadInput& in, collect::FindingCollector& findings) {
  return xiidm_read_xml(in.text, findings);
}

NetworkResult read_jiidm_input(const ReadInput& in, collect::FindingCollector& findings) {
  return read_jiidm_text(in.text, findings);
}

WriterResult iidm_writer_result(TxResult<XiidmOutput> out) {
  if (!out.ok()) return std::move(out).error();
  return WriterOutput{std::move(out.value().text), {}, core::output::Fidelity::Canonical};
}

WriterResult write_xiidm_network(const network::BalancedNetwork& net, const WriterOptions&,
                                 LossReport& losses) {
  return iidm_writer_result(xiidm_write(net, losses));
}

WriterResult write_jiidm_network(const network::BalancedNetwork& net, const WriterOptions&,
                                 LossReport& losses) {
  return iidm_writer_result(jiidm_write(net, losses));
}

}  // namespace

constinit const FormatDriver kDriver{
    .identify = identify_xiidm, .read = read_xiidm_input, .write = write_xiidm_network};
// Leaves `.identify` at its default, unlike the XML row, so code using this row has no sniffing
// function from here.
constinit const FormatDriver kJiidmDriver{.read = read_jiidm_input, .write = write_jiidm_network};

}  // namespace kelvane::tx::format::iidm
