// The top-level keys by which a PowerModels JSON document is known: its own
// keys, with at least one of its markers.
#pragma once

#include "tx/format/classify/json_class.hpp"
#include "tx/format/classify/json_probe.hpp"

namespace kelvane::tx::format::powermodels {

inline constexpr std::uint32_t kPowerModelsMarkers =
    classify::key_bits({classify::kBaseMva, classify::kBranch, classify::kGen, classify::kGencost});

class PowerModelsKeys final : public classify::TopKeys {
 public:
  PowerModelsKeys()
      : TopKeys(kPowerModelsMarkers |
                    classify::key_bits({classify::kBus, classify::kLoad, classify::kGenerator,
                                        classify::kShunt, classify::kSwitch}),
                kPowerModelsMarkers, false) {}
};

}  // namespace kelvane::tx::format::powermodels
