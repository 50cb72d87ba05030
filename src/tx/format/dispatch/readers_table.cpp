// The transmission readers of this build, registered by format.
#include "tx/format/dispatch/readers.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/powermodels/reader.hpp"

namespace kelvane::tx::format {

// Built once, on the first call; later calls return the same table.
const TransmissionReaders& transmission_readers() {
  static const TransmissionReaders readers = [] {
    TransmissionReaders r;
    // The enum's value is the slot index, so `r.text` must be longer than the largest kind
    // registered here.
    auto at = [&](EmitTargetKind k) -> TextReader& { return r.text[static_cast<std::size_t>(k)]; };
    at(EmitTargetKind::Matpower) = matpower::read_case;
    at(EmitTargetKind::PowerModelsJson) = powermodels::read_json;
    return r;
  }();
  return readers;
}

}  // namespace kelvane::tx::format
