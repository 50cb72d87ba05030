#pragma once
// A network put together from the rows a reader gathered: the rows become
// the body's tables, and the network is checked once.

#include <string_view>
#include <utility>
#include <vector>

#include "tx/network/network.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::network {

// The rows of the tables most readers fill.
struct NetworkRows {
  std::vector<Bus> buses;
  std::vector<Load> loads;
  std::vector<Shunt> shunts;
  std::vector<Branch> branches;
  std::vector<Generator> generators;
  std::vector<Storage> storage;
  std::vector<Hvdc> hvdc;
  std::vector<Area> areas;
};

// Moves every row of `rows` into the tables of `body`.
inline void take_rows(NetworkBody& body, NetworkRows&& rows) {
  body.buses = Table<Bus>(std::move(rows.buses));
  body.loads = Table<Load>(std::move(rows.loads));
  body.shunts = Table<Shunt>(std::move(rows.shunts));
  body.branches = Table<Branch>(std::move(rows.branches));
  body.generators = Table<Generator>(std::move(rows.generators));
  body.storage = Table<Storage>(std::move(rows.storage));
  body.hvdc = Table<Hvdc>(std::move(rows.hvdc));
  body.areas = Table<Area>(std::move(rows.areas));
}

// `net` once the network check (see validate_network) passes, marked as
// checked; else the check's failure, labelled `label`.
inline TxResult<BalancedNetwork> checked_network(BalancedNetwork net, std::string_view label) {
  if (auto bad = validate_network(net, label)) return std::move(*bad);
  net.mark_validated();
  return net;
}

}  // namespace kelvane::tx::network
