/*
 * Plain value records that carry the scheduling data of one unit commitment case and the results
 * computed for it. ScucInputs gathers the device, shunt, zone and other records, which point at
 * network elements by ComponentId instead of holding them. Inputs nest time inside a device or
 * zone, while the two output records turn this round and put the interval first. The types do no
 * checking, so whoever fills them must keep the per-interval lists in step with
 * interval_durations. Equality is member by member and exact, so a NaN makes a record unequal even
 * to itself.
 */
#pragma once
// The inputs and results of an AC security constrained unit commitment
// beside its balanced network: the horizon, the dispatchable devices with
// their costs, limits and per-interval data, switchable shunts, switching
// costs, transformer controls, reserve zones, contingencies and violation
// prices; and the per-interval network and device outputs with the
// residuals of a solution. Numbers are held in the units the readers give.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "tx/network/component_id.hpp"

namespace kelvane::prob::scuc {

using tx::network::ComponentId;

struct ScucStartupCostAdjustment {
  double cost = 0.0;
  double maximum_down_time = 0.0;
  bool operator==(const ScucStartupCostAdjustment&) const = default;
};

// Caps a count of startups inside a time window. A default-built record allows zero startups, so
// fill it in before adding it to a device.
struct ScucStartupLimit {
  double start_time = 0.0;
  double end_time = 0.0;
  std::uint64_t maximum_startups = 0;
  bool operator==(const ScucStartupLimit&) const = default;
};

// The record does not say whether energy is a ceiling or a floor. The list that holds it does:
// energy_upper_bounds or energy_lower_bounds in ScucDevice.
struct ScucEnergyRequirement {
  double start_time = 0.0;
  double end_time = 0.0;
  double energy = 0.0;
  bool operator==(const ScucEnergyRequirement&) const = default;
};

// Read this together with initial_on_status of the device, which says what state the device is in
// when the horizon begins. The two times say how long it has been up or down, which the minimum up
// and down times need in the first intervals.
struct ScucInitialCommitment {
  double accumulated_up_time = 0.0;
  double accumulated_down_time = 0.0;
  bool operator==(const ScucInitialCommitment&) const = default;
};

struct ScucRampLimits {
  double up = 0.0;
  double down = 0.0;
  double startup = 0.0;
  double shutdown = 0.0;
  bool operator==(const ScucRampLimits&) const = default;
};

// One upper limit per active reserve product.
struct ScucReserveLimits {
  double regulation_up = 0.0;
  double regulation_down = 0.0;
  double synchronized = 0.0;
  double nonsynchronized = 0.0;
  // Here both online ramping products come before the offline ones. ScucDeviceOutputs lists up
  // online, up offline, down online, down offline, so match the fields by name; a copy by position
  // would swap the second and third.
  double ramping_up_online = 0.0;
  double ramping_down_online = 0.0;
  double ramping_up_offline = 0.0;
  double ramping_down_offline = 0.0;
  bool operator==(const ScucReserveLimits&) const = default;
};

// The prices of the eight active products, then the two reactive ones.
struct ScucReserveCosts {
  double regulation_up = 0.0;
  double regulation_down = 0.0;
  double synchronized = 0.0;
  double nonsynchronized = 0.0;
  double ramping_up_online = 0.0;
  double ramping_down_online = 0.0;
  double ramping_up_offline = 0.0;
  double ramping_down_offline = 0.0;
  // The reactive products have prices but no counterpart in ScucReserveLimits.
  double reactive_up = 0.0;
  double reactive_down = 0.0;
  bool operator==(const ScucReserveCosts&) const = default;
};

// How reactive power is tied to active power: not at all, on a line, or
// between two lines.
struct ReactiveCapabilityNone {
  // The struct is empty but still needs equality, because comparing two variants requires it of
  // each alternative.
  bool operator==(const ReactiveCapabilityNone&) const = default;
};
struct ReactiveCapabilityLinear {
  // Reactive power follows as this intercept plus slope times active power. With an intercept of
  // 0.1 and a slope of 0.5, an active power of 2 gives 1.1.
  double reactive_power_at_zero_active_power = 0.0;
  double slope = 0.0;
  bool operator==(const ReactiveCapabilityLinear&) const = default;
};
struct ReactiveCapabilityBounded {
  // The min pair forms the lower line and the max pair the upper one. With intercepts -0.2 and 0.3
  // and slopes 0.1 and 0.2, an active power of 1 leaves a range from -0.1 to 0.5.
  double reactive_power_at_zero_active_power_min = 0.0;
  double reactive_power_at_zero_active_power_max = 0.0;
  double slope_min = 0.0;
  double slope_max = 0.0;
  bool operator==(const ReactiveCapabilityBounded&) const = default;
};
using ScucReactiveCapability =
    std::variant<ReactiveCapabilityNone, ReactiveCapabilityLinear, ReactiveCapabilityBounded>;

struct ScucEnergyCostBlock {
  double marginal_cost = 0.0;
  // A width, not a cumulative breakpoint: sizes 5 and 3 in a row end at 8.
  double block_size = 0.0;
  bool operator==(const ScucEnergyCostBlock&) const = default;
};

struct ScucDevicePeriod {
  // The two flags bound the on status. The default of false and true leaves the choice open, while
  // equal flags fix it: both true means on, both false means off.
  bool on_status_min = false;
  bool on_status_max = true;
  double active_power_min = 0.0;
  double active_power_max = 0.0;
  double reactive_power_min = 0.0;
  double reactive_power_max = 0.0;
  std::vector<ScucEnergyCostBlock> energy_cost_blocks;
  ScucReserveCosts reserve_costs;
  bool operator==(const ScucDevicePeriod&) const = default;
};

struct ScucDevice {
  ComponentId id;  // a generator (producer) or a load (consumer)
  bool consumer = false;
  double on_cost = 0.0;
  double startup_cost = 0.0;
  std::vector<ScucStartupCostAdjustment> startup_cost_adjustments{};
  double shutdown_cost = 0.0;
  std::vector<ScucStartupLimit> startup_limits{};
  std::vector<ScucEnergyRequirement> energy_upper_bounds{};
  std::vector<ScucEnergyRequirement> energy_lower_bounds{};
  double minimum_up_time = 0.0;
  double minimum_down_time = 0.0;
  ScucRampLimits ramp_limits{};
  ScucReserveLimits reserve_limits{};
  bool initial_on_status = false;
  ScucInitialCommitment initial_commitment{};
  // Default construction picks the first alternative, so a device with nothing set has no tie
  // between reactive and active power.
  ScucReactiveCapability reactive_capability{};
  std::vector<ScucDevicePeriod> periods{};  // one per interval
  bool operator==(const ScucDevice&) const = default;
};

struct ScucShunt {
  ComponentId id;
  // Both per-step values are multiplied by the chosen step: 0.02 per step at step 3 gives 0.06.
  // Steps are signed 64-bit integers here and in the shunt_step output, so they compare without
  // conversion.
  double conductance_per_step = 0.0;
  double susceptance_per_step = 0.0;
  std::int64_t step_min = 0;
  std::int64_t step_max = 0;
  std::int64_t initial_step = 0;
  bool operator==(const ScucShunt&) const = default;
};

struct ScucBranchSwitchingCost {
  ComponentId id;
  double connection_cost = 0.0;
  double disconnection_cost = 0.0;
  bool operator==(const ScucBranchSwitchingCost&) const = default;
};

struct ScucTransformerControl {
  ComponentId id;
  double tap_ratio_min = 0.0;
  double tap_ratio_max = 0.0;
  double phase_shift_min = 0.0;
  double phase_shift_max = 0.0;
  bool operator==(const ScucTransformerControl&) const = default;
};

struct ScucActiveReserveZone {
  ComponentId id;
  std::vector<ComponentId> buses{};
  // The regulation, synchronized and nonsynchronized requirements are fractions and need a
  // reference power before they become amounts. The ramping requirements below are amounts
  // already, one for each interval.
  double regulation_up_requirement_fraction = 0.0;
  double regulation_down_requirement_fraction = 0.0;
  double synchronized_requirement_fraction = 0.0;
  double nonsynchronized_requirement_fraction = 0.0;
  std::vector<double> ramping_up_requirement{};  // one per interval
  std::vector<double> ramping_down_requirement{};
  double regulation_up_violation_cost = 0.0;
  double regulation_down_violation_cost = 0.0;
  double synchronized_violation_cost = 0.0;
  double nonsynchronized_violation_cost = 0.0;
  double ramping_up_violation_cost = 0.0;
  double ramping_down_violation_cost = 0.0;
  bool operator==(const ScucActiveReserveZone&) const = default;
};

struct ScucReactiveReserveZone {
  ComponentId id;
  std::vector<ComponentId> buses{};
  std::vector<double> reactive_up_requirement{};  // one per interval
  std::vector<double> reactive_down_requirement{};
  double reactive_up_violation_cost = 0.0;
  double reactive_down_violation_cost = 0.0;
  bool operator==(const ScucReactiveReserveZone&) const = default;
};

struct ScucContingency {
  ComponentId id;
  std::vector<ComponentId> components{};
  bool operator==(const ScucContingency&) const = default;
};

struct ScucViolationCosts {
  double active_power_balance = 0.0;
  double reactive_power_balance = 0.0;
  double branch_thermal_limit = 0.0;
  double energy_requirement = 0.0;
  bool operator==(const ScucViolationCosts&) const = default;
};

struct ScucInputs {
  // The length of this list is the number of intervals. The periods of a device and the
  // requirement lists of the zones are expected to have the same length.
  std::vector<double> interval_durations;
  std::vector<ScucDevice> devices;
  std::vector<ScucShunt> shunts;
  std::vector<ScucBranchSwitchingCost> branch_switching_costs;
  std::vector<ScucTransformerControl> transformer_controls;
  std::vector<ScucActiveReserveZone> active_reserve_zones;
  std::vector<ScucReactiveReserveZone> reactive_reserve_zones;
  std::vector<ScucContingency> contingencies;
  ScucViolationCosts violation_costs;
  bool operator==(const ScucInputs&) const = default;
};

// A column: one time row per interval (or none), one value per component.
template <class T>
using TimeRows = std::vector<std::vector<T>>;
using StatusRows = TimeRows<std::uint8_t>;  // nonzero: on / in service

struct ScucNetworkOutputs {
  // Index these as [interval][component]. An empty outer list is how a column without time rows
  // looks, so test for it before reading row 0.
  TimeRows<double> bus_vm;
  TimeRows<double> bus_va;
  TimeRows<std::int64_t> shunt_step;
  StatusRows ac_line_on_status;
  TimeRows<double> transformer_tm;
  TimeRows<double> transformer_ta;
  StatusRows transformer_on_status;
  TimeRows<double> dc_line_pdc_fr;
  TimeRows<double> dc_line_qdc_fr;
  TimeRows<double> dc_line_qdc_to;
  bool operator==(const ScucNetworkOutputs&) const = default;
};

struct ScucDeviceOutputs {
  // A status is one byte, so its cells are ordinary elements with addresses, unlike those of
  // vector<bool>. Equality compares the bytes: 1 and 2 both mean on, yet make two outputs unequal.
  StatusRows on_status;
  StatusRows startup_status;
  StatusRows shutdown_status;
  TimeRows<double> p_on;
  TimeRows<double> q;
  TimeRows<double> p_reg_res_up;
  TimeRows<double> p_reg_res_down;
  TimeRows<double> p_syn_res;
  TimeRows<double> p_nsyn_res;
  TimeRows<double> p_ramp_res_up_online;
  TimeRows<double> p_ramp_res_up_offline;
  TimeRows<double> p_ramp_res_down_online;
  TimeRows<double> p_ramp_res_down_offline;
  TimeRows<double> q_res_up;
  TimeRows<double> q_res_down;
  bool operator==(const ScucDeviceOutputs&) const = default;
};

struct ScucResiduals {
  // An empty value means no residual is recorded, which differs from a recorded mismatch of 0.
  std::optional<double> max_active_power_mismatch;
  std::optional<double> max_reactive_power_mismatch;
  bool operator==(const ScucResiduals&) const = default;
};

}  // namespace kelvane::prob::scuc
