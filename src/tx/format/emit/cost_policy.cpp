/*
 * Applies a generator cost policy to a balanced network in two stages: explicit patch rows first,
 * then a mode that leaves, demands or synthesizes the costs still absent. The row stage edits the
 * network it is given, so the outer entry point runs it on a copy and turns the returned counters
 * into findings. The order matters: generators without a cost are counted after the rows and
 * before the fill, so a patched generator satisfies Require and is passed over by Fill. The last
 * function converts the transmission error type into the core one.
 */
#include "tx/format/emit/cost_policy.hpp"

#include <cmath>
#include <set>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "tx/collect/findings.hpp"

namespace kelvane::tx::format {
namespace {

using core::num::plain;
using core::num::u64_text;

// `row` counts from 1, since the caller passes r + 1, while the gen_index quoted in the reasons
// stays 0-based.
TxError patch_error(std::size_t row, std::string reason) {
  return TxError(tx_error::InvalidGenCostPatch{row, std::move(reason)});
}

}  // namespace

TxResult<GenCostOutcome> apply_gen_cost_rows(network::BalancedNetwork& net,
                                             const GenCostPolicy& policy) {
  GenCostOutcome out;
  std::set<std::uint64_t> seen;
  const std::size_t n = net->generators->size();
  for (std::size_t r = 0; r < policy.rows.size(); ++r) {
    const GenCostPatchRow& row = policy.rows[r];
    const std::size_t number = r + 1;
    const std::string g = u64_text(row.gen_index);
    if (!seen.insert(row.gen_index).second) return patch_error(number, "duplicate gen_index " + g);
    if (row.gen_index >= n) {
      return patch_error(number,
                         "gen_index " + g + " out of range for " + u64_text(n) + " generator(s)");
    }
    const network::Generator& gen = (*net->generators)[row.gen_index];
    // The sign is tested first because the cast would turn a bus of -1 into 2^64 - 1, which could
    // then equal an unsigned bus number.
    if (row.bus < 0 || static_cast<std::uint64_t>(row.bus) != gen.bus) {
      return patch_error(number, "bus mismatch for gen_index " + g + ": table has " +
                                     core::num::i64_text(row.bus) + ", network has " +
                                     core::num::u64_text(gen.bus));
    }
    if (!std::isfinite(row.startup)) {
      return patch_error(number, "`startup` is not finite: " + plain(row.startup));
    }
    if (!std::isfinite(row.shutdown)) {
      return patch_error(number, "`shutdown` is not finite: " + plain(row.shutdown));
    }
    for (std::size_t i = 0; i < row.coeffs.size(); ++i) {
      if (!std::isfinite(row.coeffs[i])) {
        return patch_error(
            number, "cost coefficient " + u64_text(i) + " is not finite: " + plain(row.coeffs[i]));
      }
    }
    // Reached only once the whole row has passed, and it replaces any former cost entirely. `gen`
    // must not be read after this: the tables are copied on write, so it may still refer to the
    // old one.
    net.generators_mut()[row.gen_index].cost =
        network::GenCost{row.model, row.startup, row.shutdown, row.ncost, row.coeffs};
    ++out.rows_applied;
  }
  for (const network::Generator& gen : *net->generators) {
    if (gen.cost) continue;
    ++out.without_cost;
    if (gen.in_service) ++out.in_service_without_cost;
  }
  switch (policy.mode) {
    case GenCostPolicy::Mode::Preserve:
      break;
    case GenCostPolicy::Mode::Require:
      for (std::size_t i = 0; i < n; ++i) {
        const network::Generator& gen = (*net->generators)[i];
        // Generators out of service may lack a cost even here. The error carries the 0-based
        // position of the first offender.
        if (gen.in_service && !gen.cost) return TxError(tx_error::MissingGenCost{i});
      }
      break;
    case GenCostPolicy::Mode::Fill: {
      const std::pair<const char*, double> fields[] = {{"c2", policy.c2},
                                                       {"c1", policy.c1},
                                                       {"c0", policy.c0},
                                                       {"startup", policy.startup},
                                                       {"shutdown", policy.shutdown}};
      // The defaults are checked even when no generator needs them, so a non-finite default fails
      // the call regardless of the network.
      for (const auto& [name, value] : fields) {
        if (!std::isfinite(value)) return TxError(tx_error::NonFiniteGenCost{name, value});
      }
      // Leaving here avoids asking for the mutable table, which could copy it for nothing.
      if (out.without_cost == 0) break;
      for (network::Generator& gen : net.generators_mut()) {
        if (gen.cost) continue;
        // Coefficients go highest order first: c2 0.01, c1 20 and c0 5 store {0.01, 20, 5},
        // meaning 0.01 p^2 + 20 p + 5. without_cost is not lowered, so it keeps the count from
        // before the fill.
        gen.cost = network::GenCost{
            2, policy.startup, policy.shutdown, 3, {policy.c2, policy.c1, policy.c0}};
        ++out.filled;
      }
      break;
    }
  }
  return out;
}

TxResult<PolicyApplied> apply_gen_cost_policy(const network::BalancedNetwork& net,
                                              const GenCostPolicy& policy) {
  PolicyApplied applied{net, {}};
  auto outcome = apply_gen_cost_rows(applied.network, policy);
  if (!outcome) return std::move(outcome).error();
  const auto& entry = core::diagnostic::codes::TRANSFORM_GEN_COST_POLICY_APPLIED;
  if (outcome.value().rows_applied > 0) {
    applied.findings.push_back(diag::diagnostic_from_entry(
        entry, "generator cost patch applied to " + u64_text(outcome.value().rows_applied) +
                   " generator(s)"));
  }
  if (outcome.value().filled > 0) {
    applied.findings.push_back(diag::diagnostic_from_entry(
        entry, "generator cost synthesized for " + u64_text(outcome.value().filled) +
                   " generator(s): model 2, ncost 3, coeffs [" + plain(policy.c2) + ", " +
                   plain(policy.c1) + ", " + plain(policy.c0) + "], startup " +
                   plain(policy.startup) + ", shutdown " + plain(policy.shutdown)));
  }
  return applied;
}

core::Error error_from_tx_error(TxError error) {
  // The entry and the text are taken from `error` before the next statement moves it away as the
  // cause.
  core::Error e = diag::error_from_entry(tx_error_entry(error), error.display());
  return diag::with_source(std::move(e), std::move(error));
}

}  // namespace kelvane::tx::format
