#pragma once
// Source fields that no record field carries: an ordered map from key to a
// JSON value.

#include <functional>
#include <map>
#include <string>

namespace kelvane::tx::network {

// Stand-in until the shared JSON value type is available; it will become
// `core::json::Value` (equality by kind: integers never equal floats).
struct ExtraValue {
  bool operator==(const ExtraValue&) const = default;
};

using Extras = std::map<std::string, ExtraValue, std::less<>>;

}  // namespace kelvane::tx::network
