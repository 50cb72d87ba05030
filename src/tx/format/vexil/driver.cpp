// The Vexil JSON driver.
#include "tx/format/registry/format_driver.hpp"
#include "tx/format/vexil/reader.hpp"
#include "tx/format/vexil/writer.hpp"

namespace kelvane::tx::format::vexil {
namespace {

// The input's stem serves as the network's name when the document gives none.
NetworkResult read_vexil_input(const ReadInput& in, collect::FindingCollector& findings) {
  return read_json(in.text, in.stem, findings);
}

WriterResult write_vexil_network(const network::BalancedNetwork& net, const WriterOptions&,
                                 LossReport& losses) {
  VexilText out = write_json(net, losses);
  // The text is moved out, so `out` is spent after this line. The fidelity is fixed as canonical,
  // whatever `write_json` put into `losses`.
  return WriterOutput{std::move(out.text), {}, core::output::Fidelity::Canonical};
}

}  // namespace

constinit const FormatDriver kDriver{.read = read_vexil_input, .write = write_vexil_network};

}  // namespace kelvane::tx::format::vexil
