// The extension key check of the calculation transforms.
#pragma once

#include <string_view>

#include "core/ident/ident.hpp"

namespace kelvane::transform {

// True as soon as one key of the map (in key order) is not namespaced; false
// when all are, or the map is empty.
template <class Map>
bool any_key_invalid(const Map& map) {
  for (const auto& entry : map)
    if (!core::ident::is_namespaced_key(std::string_view(entry.first))) return true;
  return false;
}

}  // namespace kelvane::transform
