// The write-time generator cost policy: cost patch rows applied to a copy
// of the network, then a mode that keeps, requires or fills missing costs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format {

struct GenCostPatchRow {
  std::vector<double> coeffs;  // highest order first
  double startup = 0.0;
  double shutdown = 0.0;
  std::uint64_t ncost = 0;
  std::uint8_t model = 2;
  std::uint64_t gen_index = 0;  // 0-based position in the generator table
  std::int64_t bus = 0;         // the bus the generator is expected at
};

struct GenCostPolicy {
  enum class Mode : std::uint8_t { Preserve = 0, Require = 1, Fill = 2 };
  Mode mode = Mode::Preserve;
  // Fill: the default polynomial and the startup and shutdown costs.
  double c2 = 0.0;
  double c1 = 0.0;
  double c0 = 0.0;
  double startup = 0.0;
  double shutdown = 0.0;
  std::vector<GenCostPatchRow> rows;

  // Preserve with no rows: the policy changes nothing and is skipped.
  bool is_identity() const { return mode == Mode::Preserve && rows.empty(); }
};

struct GenCostOutcome {
  std::uint64_t without_cost = 0;
  std::uint64_t in_service_without_cost = 0;
  std::uint64_t rows_applied = 0;
  std::uint64_t filled = 0;
};

// Validates and applies the rows, then the mode, on `net` (tables copied on
// write). A failure leaves rows before the failing one applied to `net`.
TxResult<GenCostOutcome> apply_gen_cost_rows(network::BalancedNetwork& net,
                                             const GenCostPolicy& policy);

struct PolicyApplied {
  network::BalancedNetwork network;
  std::vector<core::diagnostic::Diagnostic> findings;
};

// Applies the policy to a copy of the network (the caller's is never
// changed) and reports what it changed.
TxResult<PolicyApplied> apply_gen_cost_policy(const network::BalancedNetwork& net,
                                              const GenCostPolicy& policy);

// A core Error from a TxError: the variant's entry, the Display text, the
// TxError as cause.
core::Error error_from_tx_error(TxError error);

}  // namespace kelvane::tx::format
