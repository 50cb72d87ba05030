// The calculation instances: a network with everything a solver needs to
// pose one calculation on it. The constructors below are the only way to
// make one; each checks the network and refuses with a coded error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "dist/model/network.hpp"
#include "prob/operating/operating_point.hpp"
#include "prob/scuc/records.hpp"
#include "tx/network/network.hpp"

namespace kelvane::prob::instance {

// The branch susceptance formulas of the DC model, by their stored texts.
inline constexpr std::string_view kReactanceOnly = "reactance_only";
inline constexpr std::string_view kTapAdjustedReactance = "tap_adjusted_reactance";
inline constexpr std::string_view kSeriesSusceptance = "series_susceptance";

// What is given for one bus of a DC power flow: an active power injection
// (net of in-service generation and load), the reference angle, or nothing.
struct DcBusSpecification {
  enum class Kind : std::uint8_t { Injection = 0, Reference = 1, Isolated = 2 };
  Kind kind = Kind::Injection;
  double value = 0.0;  // p of an injection, va of a reference

  friend bool operator==(const DcBusSpecification&, const DcBusSpecification&) = default;
};

// What is given for one bus of an AC power flow, tagged by "kind":
// "pq" (p, q), "pv" (p, vm), "reference" (vm, va), "isolated".
struct AcBusSpecification {
  enum class Kind : std::uint8_t { pq = 0, pv = 1, reference = 2, isolated = 3 };
  Kind kind = Kind::pq;
  double p = 0.0;
  double q = 0.0;
  double vm = 0.0;
  double va = 0.0;

  static AcBusSpecification make_pq(double p, double q) { return {Kind::pq, p, q, 0.0, 0.0}; }
  static AcBusSpecification make_pv(double p, double vm) { return {Kind::pv, p, 0.0, vm, 0.0}; }
  static AcBusSpecification make_reference(double vm, double va) {
    return {Kind::reference, 0.0, 0.0, vm, va};
  }
  static AcBusSpecification make_isolated() { return {Kind::isolated, 0.0, 0.0, 0.0, 0.0}; }
  friend bool operator==(const AcBusSpecification&, const AcBusSpecification&) = default;
};
std::string_view kind_text(AcBusSpecification::Kind kind);

enum class ObjectiveTerm : std::uint8_t {
  network_generator_cost = 0,
  active_power_dispatch_cost = 1
};
std::string_view term_text(ObjectiveTerm term);

struct Objective {
  std::vector<ObjectiveTerm> terms;
  friend bool operator==(const Objective&, const Objective&) = default;
};

// Which elements of a constraint family apply, tagged by "select".
struct ConstraintSelection {
  enum class Select : std::uint8_t { all = 0, none = 1, only = 2 };
  Select select = Select::all;
  std::vector<std::string> identities;  // "only"
  friend bool operator==(const ConstraintSelection&, const ConstraintSelection&) = default;
};
std::string_view select_text(ConstraintSelection::Select select);

struct ActiveConstraints {
  ConstraintSelection generator_capability;
  ConstraintSelection voltage_bounds;
  ConstraintSelection thermal_limits;
  ConstraintSelection angle_bounds;
  friend bool operator==(const ActiveConstraints&, const ActiveConstraints&) = default;
};

struct MulticonductorActiveConstraints {
  ConstraintSelection terminal_voltage_bounds;
  ConstraintSelection conductor_limits;
  ConstraintSelection generator_capability;
  friend bool operator==(const MulticonductorActiveConstraints&,
                         const MulticonductorActiveConstraints&) = default;
};

using dist::model::MulticonductorNetwork;
using operating::BalancedOperatingPoint;
using operating::MulticonductorOperatingPoint;
using tx::network::BalancedNetwork;

struct DcPfInstance {
  BalancedNetwork network;
  std::string approximation = std::string(kSeriesSusceptance);
  std::optional<BalancedOperatingPoint> initial_point;
  // Derived: one per bus, in `buses` order.
  std::vector<DcBusSpecification> bus_specifications;
};

struct AcPfInstance {
  BalancedNetwork network;
  std::vector<AcBusSpecification> specifications;
  std::optional<BalancedOperatingPoint> initial_point;
};

struct DcOpfInstance {
  BalancedNetwork network;
  std::string approximation = std::string(kSeriesSusceptance);
  Objective objective;
  ActiveConstraints constraints;
  std::optional<BalancedOperatingPoint> initial_point;
};

struct AcOpfInstance {
  BalancedNetwork network;
  Objective objective;
  ActiveConstraints constraints;
  std::optional<BalancedOperatingPoint> initial_point;
};

struct McAcPfInstance {
  MulticonductorNetwork network;
  std::optional<MulticonductorOperatingPoint> initial_point;
  friend bool operator==(const McAcPfInstance&, const McAcPfInstance&) = default;
};

struct McAcOpfInstance {
  MulticonductorNetwork network;
  Objective objective;
  MulticonductorActiveConstraints constraints;
  std::optional<MulticonductorOperatingPoint> initial_point;
  friend bool operator==(const McAcOpfInstance&, const McAcOpfInstance&) = default;
};

// A multi-interval commitment and dispatch problem on a balanced network.
struct AcScucInstance {
  BalancedNetwork network;
  scuc::ScucInputs inputs;
  friend bool operator==(const AcScucInstance& a, const AcScucInstance& b) {
    return a.network.same_body(b.network) && a.inputs == b.inputs;
  }
};

template <class T>
using Result = core::error::Result<T>;

// Constructors. Balanced ones fill missing component identities first and
// keep the handle that leaves (a copy only when identities were added).
Result<DcPfInstance> new_dc_pf_instance(BalancedNetwork network);
Result<AcPfInstance> new_ac_pf_instance(BalancedNetwork network);
// The constructor for explicit specifications: one per bus, at least one
// "reference"; the kinds are not compared with the buses' kinds.
Result<AcPfInstance> check_ac_pf_specifications(BalancedNetwork network,
                                                std::vector<AcBusSpecification> specifications);
Result<DcOpfInstance> new_dc_opf_instance(BalancedNetwork network);
Result<AcOpfInstance> new_ac_opf_instance(BalancedNetwork network);
Result<McAcPfInstance> new_mc_ac_pf_instance(MulticonductorNetwork network);
Result<McAcOpfInstance> new_mc_ac_opf_instance(MulticonductorNetwork network);
// Accepts the inputs only when they agree with the network's element tables
// (matched by component type and uid; missing uids are not filled).
Result<AcScucInstance> new_ac_scuc_instance(BalancedNetwork network, scuc::ScucInputs inputs);

// The instance with its initial point replaced (a previous point released).
AcOpfInstance ac_opf_with_initial_point(AcOpfInstance instance, BalancedOperatingPoint point);

// Re-derive an instance after its network was edited; the old instance is
// consumed, its initial point rebound to the edited network.
Result<DcPfInstance> rebuild_dc_pf_instance(DcPfInstance instance, BalancedNetwork edited);
Result<AcPfInstance> rebuild_ac_pf_instance(AcPfInstance instance, BalancedNetwork edited);
Result<DcOpfInstance> rebuild_dc_opf_instance(DcOpfInstance instance, BalancedNetwork edited);
Result<AcOpfInstance> rebuild_ac_opf_instance(AcOpfInstance instance, BalancedNetwork edited);
Result<McAcPfInstance> rebuild_mc_ac_pf_instance(McAcPfInstance instance,
                                                 MulticonductorNetwork edited);
Result<McAcOpfInstance> rebuild_mc_ac_opf_instance(McAcOpfInstance instance,
                                                   MulticonductorNetwork edited);

}  // namespace kelvane::prob::instance

// The LinDist3Flow instances build on the multiconductor OPF instance.
#include "prob/instance/lindist3flow.hpp"  // IWYU pragma: export
