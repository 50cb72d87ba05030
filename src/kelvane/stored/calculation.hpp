// The stored calculation records of the Kelvane IR: the eight power-flow and
// optimal-power-flow instance records and the nine solution records that
// answer them, and (with their tables in scuc.hpp) the unit-commitment
// instance and solution.
//
// A record holds what the document holds: an instance record its network,
// settings and initial point; a solution record its instance record, how the
// solve ended, the residuals, the producer and the value columns laid out
// over the instance network's tables. Reading checks form only; the module
// value is rebuilt from a record through the same constructors and checks as
// building it (calculation_from_stored), and the module value becomes a
// record by calculation_to_stored.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error/error.hpp"
#include "kelvane/stored/collections.hpp"
#include "kelvane/stored/engine.hpp"
#include "kelvane/stored/scuc.hpp"
#include "prob/value/module_value.hpp"

namespace kelvane::stored {

namespace inst = prob::instance;
namespace sol = prob::solution;

// The initial point of an instance: an operating-point assignment, its
// quantity map resolved against the instance's network.
using OptionalInitialPoint = std::optional<StoredAssignment>;

struct StoredDcPfInstance {
  tx::network::BalancedNetwork network;
  std::string approximation;
  OptionalInitialPoint initial_point;
};
struct StoredAcPfInstance {
  tx::network::BalancedNetwork network;
  std::vector<inst::AcBusSpecification> specifications;
  OptionalInitialPoint initial_point;
};
struct StoredDcOpfInstance {
  tx::network::BalancedNetwork network;
  std::string approximation;
  inst::Objective objective;
  inst::ActiveConstraints constraints;
  OptionalInitialPoint initial_point;
};
struct StoredAcOpfInstance {
  tx::network::BalancedNetwork network;
  inst::Objective objective;
  inst::ActiveConstraints constraints;
  OptionalInitialPoint initial_point;
};
struct StoredMcAcPfInstance {
  dist::model::MulticonductorNetwork network;
  OptionalInitialPoint initial_point;
};
struct StoredMcAcOpfInstance {
  dist::model::MulticonductorNetwork network;
  inst::Objective objective;
  inst::MulticonductorActiveConstraints constraints;
  OptionalInitialPoint initial_point;
};
struct StoredLinDist3FlowOpfInstance {
  StoredMcAcOpfInstance base;
  inst::lindist3flow::LinDist3FlowBuildOptions options;
};
struct StoredLinDist3FlowPfInstance {
  StoredLinDist3FlowOpfInstance formulation;
};

using OptionalColumn = std::optional<sol::Column>;

// The head every solution record starts with: its instance record, how the
// solve ended, the residuals and the producer. A macro rather than a base
// class, since the column tables bind members of the record type itself.
#define KELVANE_SOLUTION_HEAD(Instance)                          \
  Instance instance;                                             \
  sol::Termination termination = sol::Termination::not_reported; \
  sol::Residuals residuals;                                      \
  std::optional<std::string> producer
struct StoredDcPfSolution {
  KELVANE_SOLUTION_HEAD(StoredDcPfInstance);
  sol::Column bus_voltage_angle, bus_active_injection, branch_from_active_flow,
      branch_to_active_flow;
  std::vector<sol::ThreeWindingTransformerTerminalActivePower> three_w;
  std::optional<sol::GeneratorDispatch> generator_dispatch;
};
struct StoredAcPfSolution {
  KELVANE_SOLUTION_HEAD(StoredAcPfInstance);
  sol::Column bus_voltage_magnitude, bus_voltage_angle, bus_active_injection,
      bus_reactive_injection, branch_from_active_flow, branch_from_reactive_flow,
      branch_to_active_flow, branch_to_reactive_flow;
  std::vector<sol::ThreeWindingTransformerTerminalPower> three_w;
  std::optional<sol::GeneratorDispatch> generator_dispatch;
};
struct StoredDcOpfSolution {
  KELVANE_SOLUTION_HEAD(StoredDcOpfInstance);
  sol::Column bus_voltage_angle, bus_active_injection, branch_from_active_flow,
      branch_to_active_flow, generator_active_power;
  std::vector<sol::ThreeWindingTransformerTerminalActivePower> three_w;
  double objective = 0.0;
  OptionalColumn bus_active_power_marginal, branch_from_limit_multiplier,
      branch_to_limit_multiplier;
};
struct StoredAcOpfSolution {
  KELVANE_SOLUTION_HEAD(StoredAcOpfInstance);
  sol::Column bus_voltage_magnitude, bus_voltage_angle, bus_active_injection,
      bus_reactive_injection, branch_from_active_flow, branch_from_reactive_flow,
      branch_to_active_flow, branch_to_reactive_flow, generator_active_power,
      generator_reactive_power;
  std::vector<sol::ThreeWindingTransformerTerminalPower> three_w;
  double objective = 0.0;
  OptionalColumn bus_active_power_marginal, bus_reactive_power_marginal,
      branch_from_limit_multiplier, branch_to_limit_multiplier;
};
struct StoredSocwrOpfSolution {
  KELVANE_SOLUTION_HEAD(StoredAcOpfInstance);
  sol::SocwrOpfValues values;
  sol::SocwrOpfDuals duals;
  double objective_lower_bound = 0.0;
};
struct StoredMcAcPfSolution {
  KELVANE_SOLUTION_HEAD(StoredMcAcPfInstance);
  sol::Column terminal_voltage_magnitude, terminal_voltage_angle;
  OptionalColumn terminal_current_magnitude, terminal_active_power;
  sol::Column source_active_injection;
};
struct StoredMcAcOpfSolution {
  KELVANE_SOLUTION_HEAD(StoredMcAcOpfInstance);
  sol::Column terminal_voltage_magnitude, terminal_voltage_angle;
  OptionalColumn terminal_current_magnitude, terminal_active_power;
  sol::Column source_active_injection, generator_active_power;
  double objective = 0.0;
};
struct StoredLinDist3FlowPfSolution {
  KELVANE_SOLUTION_HEAD(StoredLinDist3FlowPfInstance);
  sol::LinDist3FlowOpfValues values;
  std::vector<sol::LinDist3FlowLimitCheck> limit_checks;
};
struct StoredLinDist3FlowOpfSolution {
  KELVANE_SOLUTION_HEAD(StoredLinDist3FlowOpfInstance);
  sol::LinDist3FlowOpfValues values;
  double objective = 0.0;
};

// One stored calculation record; the alternative follows the record kind
// (calculation_alternative).
using CalculationRecord =
    std::variant<std::monostate, StoredDcPfInstance, StoredAcPfInstance, StoredDcOpfInstance,
                 StoredAcOpfInstance, StoredMcAcPfInstance, StoredMcAcOpfInstance,
                 StoredLinDist3FlowPfInstance, StoredLinDist3FlowOpfInstance, StoredDcPfSolution,
                 StoredAcPfSolution, StoredDcOpfSolution, StoredAcOpfSolution,
                 StoredSocwrOpfSolution, StoredMcAcPfSolution, StoredMcAcOpfSolution,
                 StoredLinDist3FlowPfSolution, StoredLinDist3FlowOpfSolution,
                 StoredAcScucInstance, StoredAcScucSolution>;

// The record kinds (positions in the document's tag list) of the
// instances and solutions stored here.
inline constexpr std::size_t kFirstInstanceKind = 20;  // "kelvane.DcPfInstance"
inline constexpr std::size_t kFirstSolutionKind = 29;  // "kelvane.DcPfSolution"
bool is_calculation_kind(std::size_t kind);
std::size_t calculation_kind(const CalculationRecord& record);

KELVANE_RECORD_FAMILY(calculation, CalculationRecord);

// The record of an instance or solution value; none for other values.
std::optional<core::Result<CalculationRecord>> calculation_to_stored(
    const prob::value::ModuleValue& value);
// The balanced network of a balanced instance or solution value, else null.
const tx::network::BalancedNetwork* calculation_balanced_network(
    const prob::value::ModuleValue& value);
// The module value rebuilt through the constructors and checks.
core::Result<prob::value::ModuleValue> calculation_from_stored(CalculationRecord record);

}  // namespace kelvane::stored
