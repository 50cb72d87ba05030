// The PSLF EPC driver.
#include "tx/format/pslf/epc.hpp"
#include "tx/format/pslf/writer.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::pslf {
namespace {

NetworkResult read_pslf_input(const ReadInput& in, collect::FindingCollector& findings) {
  return read_epc(in.text, in.stem, findings);
}

// The options are unnamed and do not affect the output. Losses are reported through the caller's
// LossReport, so the second member of the result is left empty.
WriterResult write_pslf_network(const network::BalancedNetwork& net, const WriterOptions&,
                                LossReport& losses) {
  EpcOutput out = write_epc(net, losses);
  // The output is a local, so its text can be moved out.
  return WriterOutput{std::move(out.text), {}, core::output::Fidelity::Canonical};
}

}  // namespace

constinit const FormatDriver kDriver{.read = read_pslf_input, .write = write_pslf_network};

}  // namespace kelvane::tx::format::pslf
