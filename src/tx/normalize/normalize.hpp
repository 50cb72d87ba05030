#pragma once
// The normalized, computation-ready copy of a network: per unit on the case
// base, radians, in-service elements only, canonical bus kinds and at least
// one reference bus. The input is never changed.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::normalize {

inline constexpr double kDefaultAngleBoundPad = 1.0472;

// Positions of the copy's tables, in the order buses, loads, shunts,
// static_var_compensators, branches, switches, generators, storage, hvdc,
// transformers_3w.
enum class OriginTable : std::size_t {
  Buses = 0,
  Loads,
  Shunts,
  StaticVarCompensators,
  Branches,
  Switches,
  Generators,
  Storage,
  Hvdc,
  Transformers3W,
};

struct NormalizedNetwork {
  network::BalancedNetwork network;
  // BOUNDS_CLAMPED findings in branch order, then at most one
  // REFERENCE_DESIGNATED, then at most one GEN_COST_ABSENT.
  std::vector<core::diagnostic::Diagnostic> diagnostics;
  // "{code}: {message}" per diagnostic.
  std::vector<std::string> summary;
  // Per table: entry k is the input position of the copy's element k.
  std::array<std::vector<std::size_t>, 10> origins;
};

TxResult<NormalizedNetwork> to_normalized_with_options(const network::BalancedNetwork& net,
                                                       bool clamp_angle_bounds,
                                                       double angle_bound_pad);

// No clamping; only the network of the result.
TxResult<network::BalancedNetwork> to_normalized(const network::BalancedNetwork& net);

// One text per diagnostic: its code, ": ", its message.
std::vector<std::string> format_pairs_colon(const std::vector<core::diagnostic::Diagnostic>& ds);

}  // namespace kelvane::tx::normalize
