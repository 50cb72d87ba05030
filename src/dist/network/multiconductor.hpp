// The multiconductor distribution network value. Modules hold it through a
// shared, reference-counted handle, so handing it to another module copies
// no table.
#pragma once

#include <memory>

namespace kelvane::dist::network {

// The network record; its tables arrive with the distribution model.
struct MulticonductorNetwork {
  friend bool operator==(const MulticonductorNetwork&, const MulticonductorNetwork&) = default;
};

// The shared handle a module holds; a change makes a copy first.
using MulticonductorNetworkRef = std::shared_ptr<const MulticonductorNetwork>;

}  // namespace kelvane::dist::network
