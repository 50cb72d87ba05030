// LinDist3Flow preparation: a copy of the network rewritten into the
// LinDist3Flow vocabulary as far as the policy for unsupported components
// allows, with every change recorded as an action (also stored in the
// network's extras under "kelvane_lindist3flow_preparation").
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dist/error/dist_error.hpp"
#include "dist/kron/kron.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::lindist3flow {

enum class LinDist3FlowUnsupportedPolicy : std::uint8_t { Reject, Lower, Approximate, Permissive };
std::string_view text(LinDist3FlowUnsupportedPolicy p);
std::optional<LinDist3FlowUnsupportedPolicy> policy_from_text(std::string_view t);

enum class PreparationActionKind : std::uint8_t {
  NeutralKronReduced,
  OpenSwitchOmitted,
  ClosedSwitchLowered,
  LineShuntLowered,
  CapacitorLowered,
  LoadApproximated,
  IbrApproximated,
  StaticControlFrozen,
  UntypedObjectOmitted,
  InitialPointOmitted,
};
std::string_view text(PreparationActionKind k);

struct PreparationAction {
  PreparationActionKind kind;
  std::string source;
  std::optional<std::string> target;
  model::Extras details;
  bool operator==(const PreparationAction&) const = default;
};

struct LinDist3FlowPreparedNetwork {
  model::MulticonductorNetwork network;
  std::vector<PreparationAction> actions;
  std::optional<kron::KronReport> kron_report;
  LinDist3FlowUnsupportedPolicy policy;
};

// The prepared copy; the caller's network is never changed.
DistResult<LinDist3FlowPreparedNetwork> prepare(const model::MulticonductorNetwork& network,
                                                LinDist3FlowUnsupportedPolicy unsupported);

// The base name, else base-2, base-3, ... until its lower-cased form is not
// taken.
std::string unique_name(std::string_view base, const std::set<std::string, std::less<>>& taken);

// Adds x to (i,i) and (j,j), subtracts it from (i,j) and (j,i).
void stamp_branch(model::Matrix& m, std::size_t i, std::size_t j, double x);

// A list of one value repeated n times, or n values copied; otherwise the
// failure "<what> has length <k>, expected 1 or <n>".
struct Expanded {
  model::Floats values;
  std::optional<std::string> failure;
};
Expanded expand_per_phase(const model::Floats& values, std::size_t n, std::string_view what);

// (voltage-squared coefficients, constants) of a ZIP model without its
// constant-current share.
struct ZipSplit {
  model::Floats squared;
  model::Floats constant;
  std::optional<std::string> failure;
};
ZipSplit zip_without_current(const model::Floats& impedance, const model::Floats& current,
                             const model::Floats& power, std::size_t n);

// The preparation record's JSON.
core::json::Value preparation_record_json(LinDist3FlowUnsupportedPolicy policy,
                                          const std::vector<PreparationAction>& actions);

}  // namespace kelvane::dist::lindist3flow
