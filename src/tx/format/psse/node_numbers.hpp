// The node numbers a write gives the connectivity nodes of a network's
// detailed connectivity where they are not the detail's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tx/network/detailed.hpp"

namespace kelvane::tx::format::psse {

// By node position. A PSS/E substation block numbers nodes per substation:
// a write gives free numbers to the nodes that state none and to those
// repeating another voltage level's number in their substation, kept beside
// the detail rather than in a copy of it.
using NodeNumbers = std::vector<std::optional<std::int32_t>>;

// The number node `i` of `dc` is written with: the one `numbers` holds
// (where given), else the node's own.
inline std::optional<std::int32_t> node_number_of(const network::DetailedConnectivity& dc,
                                                  const NodeNumbers* numbers, std::size_t i) {
  return numbers != nullptr ? (*numbers)[i] : dc.connectivity_nodes[i].node_number;
}

}  // namespace kelvane::tx::format::psse
