// The balanced network record of the Kelvane IR (`BalancedNetworkTables`):
// readers on both roads, the text writer (pretty or compact, by the
// writer's style), the value tree and pointer resolution.
#pragma once

#include <string>
#include <string_view>

#include "kelvane/stored/codecs.hpp"
#include "tx/network/network.hpp"

namespace kelvane::stored::engine {

// The record's codec: the tag-first road reads it at the reader's position
// (every table a new shared block, nothing validated), the data-first road
// from captured content (consumed); the text at the writer's depth, the
// sorted value tree (the keys, omissions and nulls of the text) and whether
// pointer tokens name a place in the record as written.
KELVANE_DECLARED_RECORD(tx::network::BalancedNetwork);

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

// The compact text alone.
std::string network_compact(const tx::network::BalancedNetwork& net);
// A generous guess of the record's written size, for the writer's
// reservation.
std::size_t network_size_guess(const tx::network::BalancedNetwork& net);

}  // namespace kelvane::stored
