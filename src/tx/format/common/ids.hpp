#pragma once
// Per-bus and per-bus-pair identifier allocation of the PSS/E and PSLF
// writers, and the PSS/E bus and node of a regulating terminal.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "tx/collect/findings.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format {

using network::BusNumber;
using BusPair = std::pair<BusNumber, BusNumber>;

// The identifiers already given out, per key. One registry serves one
// writing pass.
template <class Key>
using IdRegistry = std::map<Key, std::set<std::string, std::less<>>>;
using BusIdRegistry = IdRegistry<BusNumber>;
using PairIdRegistry = IdRegistry<BusPair>;

// The preferred text when it is not taken at the key, else the first of
// "1", "2", "3", ... that is free; the result is recorded at the key.
std::string allocate_unique_id(BusIdRegistry& registry, BusNumber key,
                               std::optional<std::string_view> preferred);
std::string allocate_unique_pair_id(PairIdRegistry& registry, BusPair key,
                                    std::optional<std::string_view> preferred);

namespace psse {

// The identifier of a machine, load or shunt at a bus: the name with CR,
// LF, apostrophe and slash made blanks (counted in `altered`), kept as it
// stands when its trimmed form is free at the bus, else an allocated one.
std::string bus_equipment_id(BusIdRegistry& registry, BusNumber key,
                             std::optional<std::string_view> name, std::size_t& altered);
// The same for a circuit between two buses (an ordered pair).
std::string branch_circuit_id(PairIdRegistry& registry, BusPair key,
                              std::optional<std::string_view> name, std::size_t& altered);

struct BusNode {
  BusNumber bus = 0;
  std::int32_t node = 0;
  bool operator==(const BusNode&) const = default;
};

// The PSS/E bus and node standing for a regulation target: the calculated
// bus and node number of the terminal's connectivity node when the detail
// maps it, else the regulated bus (0 when absent) with node 0, reported as
// EMIT.PSSE.FIELD_DROPPED when a terminal was given.
BusNode regulating_terminal_bus_node(const network::BalancedNetwork& net,
                                     const std::optional<network::TerminalReference>& terminal,
                                     std::optional<BusNumber> regulated_bus, std::string_view label,
                                     collect::FindingCollector& collector);

}  // namespace psse

}  // namespace kelvane::tx::format
