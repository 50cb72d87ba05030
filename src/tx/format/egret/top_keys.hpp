// The top-level keys by which an EGRET JSON document is known: "elements"
// and "system", beside the other keys it admits (those counting by presence
// alone that name no distribution format); any other recognised key refuses.
#pragma once

#include "tx/format/classify/json_class.hpp"
#include "tx/format/classify/json_probe.hpp"

namespace kelvane::tx::format::probe {

class EgretKeys final : public TopKeys {
 public:
  EgretKeys()
      : TopKeys(key_bits({kElements, kSystem, kTsInput, kTsOutput, kReliability, kSchemaVersion,
                          kBaseMva, kBranch, kGen, kGencost, kBus, kLoad, kGenerator, kShunt,
                          kSwitch}),
                key_bits({kElements, kSystem}), true) {}
};

}  // namespace kelvane::tx::format::probe
