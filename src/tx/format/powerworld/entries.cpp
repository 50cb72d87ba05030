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

// The first bus number the auxiliary file would state above 4294967295,
// which its reader refuses: a bus or a bus a written record names.
std::optional<std::uint64_t> bus_number_beyond_u32(const network::BalancedNetwork& net) {
  constexpr std::uint64_t kMax = 4294967295u;
  for (const auto& b : *net->buses)
    if (b.id > kMax) return b.id;
  for (const auto& l : *net->loads)
    if (l.bus > kMax) return l.bus;
  for (const auto& s : *net->shunts)
    if (s.bus > kMax) return s.bus;
  for (const auto& g : *net->generators)
    if (g.bus > kMax) return g.bus;
  for (const auto& b : *net->branches) {
    if (b.from > kMax) return b.from;
    if (b.to > kMax) return b.to;
  }
  return std::nullopt;
}

WriterResult write_network(const network::BalancedNetwork& net, std::uint16_t) {
  if (auto bus = bus_number_beyond_u32(net)) {
    return TxError::emit(std::string(aux::kLabel),
                         "bus number " + std::to_string(*bus) +
                             " is above 4294967295, the largest a PowerWorld .aux BusNum holds");
  }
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
