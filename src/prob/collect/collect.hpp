// Building time series and scenario sets: from module values (the element
// type inferred from the first value and admitted by the element rules) and
// typed, for the stored-module conversion and the dataset readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/collect/collection.hpp"
#include "prob/collect/dynamic.hpp"
#include "prob/operating/operating_point.hpp"
#include "prob/value/module_value.hpp"
#include "tx/network/network.hpp"

namespace kelvane::prob::collect {

using prob::value::ModuleValue;

// A time series of module values: at least one value
// (VALIDATE.COLLECTION.EMPTY), an admitted element type and every value of it
// (VALIDATE.COLLECTION.ELEMENT_TYPE), as many values as time points
// (VALIDATE.TIME_SERIES.SHAPE).
Result<DynamicTimeSeries> time_series_from_values(std::vector<TimePoint> time_points,
                                                  std::vector<ModuleValue> values);
// The same for a list of one admitted element type, which the series shares
// as it is (its element type is the list's, so no value is checked).
template <class T>
Result<DynamicTimeSeries> time_series_from_list(SharedList<TimePoint> time_points,
                                                SharedList<T> values);

// A scenario set of module values: at least one scenario, an admitted element
// type shared by every value, then the scenario rule.
Result<DynamicScenarioSet> scenario_set_from_values(std::vector<Scenario<ModuleValue>> scenarios);

// The typed scenario sets; an empty list gives an empty set.
Result<ScenarioSet<tx::network::BalancedNetwork>> validate_scenarios_a(
    std::vector<Scenario<tx::network::BalancedNetwork>> scenarios);
Result<ScenarioSet<prob::operating::BalancedOperatingPoint>> validate_scenarios_b(
    std::vector<Scenario<prob::operating::BalancedOperatingPoint>> scenarios);
Result<ScenarioSet<prob::operating::MulticonductorOperatingPoint>> validate_scenarios_c(
    std::vector<Scenario<prob::operating::MulticonductorOperatingPoint>> scenarios);

// The typed time series of operating points; empty lists of equal length
// give an empty series.
Result<TimeSeries<prob::operating::BalancedOperatingPoint>> check_time_series_shape_a(
    std::vector<TimePoint> time_points,
    std::vector<prob::operating::BalancedOperatingPoint> values);
Result<TimeSeries<prob::operating::MulticonductorOperatingPoint>> check_time_series_shape_b(
    std::vector<TimePoint> time_points,
    std::vector<prob::operating::MulticonductorOperatingPoint> values);

// The value of the scenario with the ID, or nullptr.
const ModuleValue* find_scenario_index_a(const DynamicScenarioSet& set, std::string_view id);
// The same for change: the scenario list is made the set's own first.
ModuleValue* find_scenario_index_b(DynamicScenarioSet& set, std::string_view id);

// VALIDATE.SCENARIO.ALLOCATION_REFUSED with the failure as cause; one per
// caller.
Error scenario_identity_allocation_refused_a(std::uint64_t count, std::string failure);
Error scenario_identity_allocation_refused_b(std::uint64_t count, std::string failure);
Error scenario_identity_allocation_refused_c(std::uint64_t count, std::string failure);
Error scenario_identity_allocation_refused_d(std::uint64_t count, std::string failure);

}  // namespace kelvane::prob::collect
