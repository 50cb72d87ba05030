#pragma once
// Three-winding transformer star (T) expansion for computations.

#include "tx/network/network.hpp"

namespace kelvane::tx::network {

// Returns `net` itself (the same handle, nothing copied) when it has no
// three-winding transformers; otherwise a copy in which every in-service
// transformer is replaced by a star bus, three branches and, when it has a
// magnetizing admittance, a shunt, and `transformers_3w` is empty.
// The input is never changed.
BalancedNetwork expand_three_winding_stars(const BalancedNetwork& net);

// As expand_three_winding_stars, and a star bus whose first winding states
// no rated voltage takes that winding's bus's base voltage (0 when no bus
// has its number), the voltage a written case states a star at.
BalancedNetwork expand_three_winding_stars_at_bus_voltage(const BalancedNetwork& net);

}  // namespace kelvane::tx::network
