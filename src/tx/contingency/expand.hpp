// Subsystem bus selection over a network, and the expansion of automatic
// SINGLE/DOUBLE specifications into explicit contingency cases.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/contingency/resolve.hpp"
#include "tx/contingency/sets.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::contingency::expand {

// The bus numbers the subsystem selects, ascending and unique: the union of
// its groups; within a group every stated kind must match some selector of
// that kind.
std::vector<BusNumber> subsystem_bus_set(const Subsystem& subsystem,
                                         const network::BalancedNetwork& network);

// The bus numbers, in bus-table order, of the buses matching at least one
// of the selectors (all of one kind); nothing for an empty list.
std::vector<BusNumber> bus_matches_selectors(const std::vector<network::Bus>& buses,
                                             std::span<const SubsystemSelector> selectors);

// The owner a subsystem selection reads from a bus: its integer
// "psse_owner" extra in 0..2^63-1, else 1.
std::uint64_t bus_owner(const network::Bus& bus);

// The bus of the winding with the lowest voltage (nominal kV when above 0,
// else the bus's base kV); ties keep the lower-numbered winding.
BusNumber low_voltage_winding_bus(const network::BalancedNetwork& network,
                                  const std::map<BusNumber, std::size_t>& bus_rows,
                                  const network::Transformer3W& transformer);

struct Expansion {
  ContingencySet set;
  std::vector<core::diagnostic::Diagnostic> notes;
};

// The set with every automatic specification whose subsystem is known
// replaced by its generated cases (after the explicit ones).
Expansion expand_automatic(const ContingencySet& set, const ResolutionContext& ctx,
                           const SubsystemSet& subsystems);

}  // namespace kelvane::tx::contingency::expand
