#pragma once
// Structural validation of a balanced network.

#include <optional>
#include <string_view>
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"
#include "tx/network/validate_tables.hpp"

namespace kelvane::tx::network {

// Nothing on success, else the failure.
using TxCheck = std::optional<TxError>;

using KnownBuses = validate_tables::BusSet;

// Checks, in a fixed order, that bus numbers are unique and below 2^63,
// every referenced bus exists, the detailed connectivity refers only to
// what it declares, and the bus numbers leave room for star buses. The
// first violation is a `FormatRead` error labelled `label`. Never changes
// the network.
TxCheck validate_network(const BalancedNetwork& net, std::string_view label);

// Identity uniqueness and cross-references of the AC topology lists.
TxCheck validate_detailed_connectivity(const BalancedNetwork& net, std::string_view label,
                                       const KnownBuses& known);

// The DC grid and the regulating and PCC terminal references.
TxCheck validate_dc_topology(const BalancedNetwork& net, std::string_view label);

// Pieces of the checks' messages, shared by the check files.
namespace validate_detail {
inline std::string num(std::uint64_t v) {
  return std::to_string(v);
}
inline TxError fail(std::string_view label, std::string message) {
  return TxError::format_read(std::string(label), std::move(message));
}
}  // namespace validate_detail

}  // namespace kelvane::tx::network
