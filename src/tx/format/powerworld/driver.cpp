// The PowerWorld drivers: the auxiliary file, and the binary case (read
// only).
#include "tx/format/powerworld/auxiliary.hpp"
#include "tx/format/powerworld/pwb.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::powerworld {
namespace {

NetworkResult read_aux_input(const ReadInput& in, collect::FindingCollector& findings) {
  return aux::read_aux(in.text, in.stem, findings);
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

WriterResult write_aux_network(const network::BalancedNetwork& net, const WriterOptions&,
                               LossReport& losses) {
  if (auto bus = bus_number_beyond_u32(net)) {
    return TxError::emit(std::string(aux::kLabel),
                         "bus number " + std::to_string(*bus) +
                             " is above 4294967295, the largest a PowerWorld .aux BusNum holds");
  }
  aux::AuxOutput out = aux::write_aux(net, losses);
  return WriterOutput{std::move(out.text), {}, core::output::Fidelity::Canonical};
}

// The raw bytes: no UTF-8 check, no emptiness check.
NetworkResult read_pwb_input(const ReadInput& in, collect::FindingCollector& findings) {
  return pwb::read_pwb(in.bytes, in.stem, findings);
}

}  // namespace

constinit const FormatDriver kDriver{.read = read_aux_input, .write = write_aux_network};
constinit const FormatDriver kPwbDriver{.read = read_pwb_input};

}  // namespace kelvane::tx::format::powerworld
