// The top-level keys by which an EGRET JSON document is known: "elements"
// and "system", beside the other keys it admits (those counting by presence
// alone that name no distribution format); any other recognised key refuses.
#pragma once

#include "tx/format/classify/json_class.hpp"
#include "tx/format/classify/json_probe.hpp"

namespace kelvane::tx::format::egret {

class EgretKeys final : public classify::TopKeys {
 public:
  EgretKeys()
      : TopKeys(
            classify::key_bits({classify::kElements, classify::kSystem, classify::kTsInput,
                                classify::kTsOutput, classify::kReliability,
                                classify::kSchemaVersion, classify::kBaseMva, classify::kBranch,
                                classify::kGen, classify::kGencost, classify::kBus, classify::kLoad,
                                classify::kGenerator, classify::kShunt, classify::kSwitch}),
            classify::key_bits({classify::kElements, classify::kSystem}), true) {}
};

}  // namespace kelvane::tx::format::egret
