#pragma once
// Borrowed identity keys for lookup tables that live for one call.

#include <cstddef>
#include <functional>
#include <string_view>

#include "tx/network/component_id.hpp"

namespace kelvane::tx::network::detail {

// A component identity viewed in place (the network outlives the key).
struct IdKey {
  std::string_view type;
  std::string_view local;
  IdKey(const ComponentId& id) : type(id.component_type()), local(id.local_id()) {}  // NOLINT
  bool operator==(const IdKey&) const = default;
};

struct IdKeyHash {
  std::size_t operator()(const IdKey& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.type);
    return h ^
           (std::hash<std::string_view>{}(k.local) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

}  // namespace kelvane::tx::network::detail
