// The PowerWorld auxiliary file reader and writer and the binary case
// reader, as the formats' rows register them.
#include "tx/format/powerworld/auxiliary.hpp"
#include "tx/format/powerworld/pwb.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::powerworld {
namespace {

NetworkResult read_case(std::string_view text, Stem stem, collect::FindingCollector& findings) {
  return aux::read_aux(text, stem, findings);
}

WriterResult write_network(const network::BalancedNetwork& net, std::uint16_t) {
  aux::AuxOutput out = aux::write_aux(net);
  return WriterOutput{std::move(out.text), std::move(out.diagnostics),
                      core::output::Fidelity::Canonical};
}

NetworkResult read_binary(std::string_view bytes, Stem stem, collect::FindingCollector& findings) {
  return pwb::read_pwb(bytes, stem, findings);
}

constexpr FormatEntries pwb_entries() {
  FormatEntries e;
  e.read_raw = read_binary;
  return e;
}

}  // namespace

constinit const FormatEntries kEntries{read_case, write_network};
constinit const FormatEntries kPwbEntries = pwb_entries();

}  // namespace kelvane::tx::format::powerworld
