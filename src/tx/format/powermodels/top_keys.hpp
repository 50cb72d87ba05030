// The top-level keys by which a PowerModels JSON document is known: its own
// keys, with at least one of its markers.
#pragma once

#include "tx/format/classify/json_class.hpp"
#include "tx/format/classify/json_probe.hpp"

namespace kelvane::tx::format::probe {

inline constexpr std::uint32_t kPowerModelsMarkers = key_bits({kBaseMva, kBranch, kGen, kGencost});

class PowerModelsKeys final : public TopKeys {
 public:
  PowerModelsKeys()
      : TopKeys(kPowerModelsMarkers | key_bits({kBus, kLoad, kGenerator, kShunt, kSwitch}),
                kPowerModelsMarkers, false) {}
};

}  // namespace kelvane::tx::format::probe
