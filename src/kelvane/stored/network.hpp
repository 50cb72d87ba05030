// The balanced network record of the Kelvane IR (`BalancedNetworkTables`):
// readers on both roads, the text writer (pretty or compact, by the
// writer's style), the value tree and pointer resolution.
#pragma once

#include <string>
#include <string_view>

#include "kelvane/stored/engine.hpp"
#include "tx/network/network.hpp"

namespace kelvane::stored {

// The record as text at the writer's depth (pretty or compact by its style).
void write_network(engine::Writer& w, const tx::network::BalancedNetwork& net);
// The compact text alone.
std::string network_compact(const tx::network::BalancedNetwork& net);
// A generous guess of the record's written size, for the writer's
// reservation.
std::size_t network_size_guess(const tx::network::BalancedNetwork& net);
// The record as a sorted value tree: the keys, omissions and nulls of the
// text.
core::json::Value network_to_json_value(const tx::network::BalancedNetwork& net);

// Tag-first road: the record at the reader's position. Every table is a new
// shared block; nothing is validated here.
core::json::Result<tx::network::BalancedNetwork> read_network(engine::Reader& r);
// Data-first road: the record from captured content (consumed).
core::json::Result<tx::network::BalancedNetwork> read_network_buffered(engine::Buf& v);

// Whether the pointer tokens name a place in the record as written.
bool network_resolves(const tx::network::BalancedNetwork& net, engine::Ptr p);

}  // namespace kelvane::stored
