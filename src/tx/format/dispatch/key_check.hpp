// A format's top-level key classification (powermodels::PowerModelsKeys,
// egret::EgretKeys) as the check a reader is told the keys with.
#pragma once

#include <string_view>

#include "tx/format/classify/json_class.hpp"
#include "tx/format/dispatch/readers.hpp"

namespace kelvane::tx::format {

template <class Keys>
class KeyCheck final : public TopKeyCheck {
 public:
  bool admit(std::string_view key) override { return keys_.admit(key); }
  bool classifies() const { return keys_.classifies(); }

 private:
  Keys keys_;
};

}  // namespace kelvane::tx::format
