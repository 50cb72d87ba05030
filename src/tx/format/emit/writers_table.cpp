// The transmission writers of this build, registered by target.
#include "tx/format/emit/writer_dispatch.hpp"
#include "tx/format/matpower/writer.hpp"
#include "tx/format/powermodels/writer.hpp"

namespace kelvane::tx::format {
namespace {

// The 16-bit argument is ignored: this writer has no variants to choose from. The text and
// diagnostics are moved out of the local result.
WriterResult write_matpower(const network::BalancedNetwork& net, std::uint16_t) {
  matpower::MatpowerOutput out = matpower::write_m(net);
  return WriterOutput{std::move(out.text), std::move(out.diagnostics),
                      core::output::Fidelity::Canonical};
}

WriterResult write_powermodels(const network::BalancedNetwork& net, std::uint16_t) {
  powermodels::PowerModelsText out = powermodels::write_json(net);
  return WriterOutput{std::move(out.text), std::move(out.findings),
                      core::output::Fidelity::Canonical};
}

}  // namespace

// The table is built on the first call and shared by later ones; initialization of a local static
// is thread-safe.
const TransmissionWriters& transmission_writers() {
  static const TransmissionWriters writers = [] {
    TransmissionWriters w;
    auto at = [&](EmitTargetKind k) -> NetworkWriter& {
      // The enum value is the slot index, so the array must be large enough for each kind
      // registered below. Kinds not assigned keep their default slot.
      return w.writers[static_cast<std::size_t>(k)];
    };
    at(EmitTargetKind::Matpower) = write_matpower;
    at(EmitTargetKind::PowerModelsJson) = write_powermodels;
    return w;
  }();
  return writers;
}

}  // namespace kelvane::tx::format
