#pragma once
// The general road of `fill_component_ids`: every base text looked up and
// counted as text. `fill_component_ids` takes a numbered road for networks
// whose ids all come from bus numbers; this one is its reference.

#include "tx/network/network.hpp"

namespace kelvane::tx::network {

void fill_component_ids_by_text(BalancedNetwork& net);

}  // namespace kelvane::tx::network
