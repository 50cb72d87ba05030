// The PSLF EPC reader and writer, as the format's row registers them.
#include "tx/format/pslf/epc.hpp"
#include "tx/format/pslf/writer.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::pslf {
namespace {

NetworkResult read_case(std::string_view text, Stem stem, collect::FindingCollector& findings) {
  return read_epc(text, stem, findings);
}

WriterResult write_network(const network::BalancedNetwork& net, std::uint16_t) {
  EpcOutput out = write_epc(net);
  return WriterOutput{std::move(out.text), std::move(out.diagnostics),
                      core::output::Fidelity::Canonical};
}

}  // namespace

constinit const FormatEntries kEntries{read_case, write_network};

}  // namespace kelvane::tx::format::pslf
