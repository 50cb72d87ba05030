/*
 * Builds time series and scenario sets and reports the first rule an input breaks as a registry
 * error. The module-value routes run in a fixed order: not empty, first value's type admitted,
 * other values of that type, and then the shape or scenario rule. The later steps rely on the
 * earlier ones and take over the lists, so the checks come before the moves. A series made from a
 * typed list skips the type checks and keeps that list, which SeriesValues turns into module
 * values on demand.
 */
#include "prob/collect/collect.hpp"

#include <array>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"

namespace kelvane::prob::collect {

namespace codes = core::diagnostic::codes;

namespace {

// Spelled exactly as ModuleValue::type_name() must return them, because is_collection_element_type
// compares whole strings; a difference in case or spacing makes a type inadmissible.
constexpr std::array<std::string_view, 4> kSeriesElements{
    "kelvane.BalancedNetwork",
    "kelvane.MulticonductorNetwork",
    "kelvane.OperatingPoint<kelvane.BalancedNetwork>",
    "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>",
};

// Each entry is "kelvane.TimeSeries<...>" around the matching entry of kSeriesElements, the same
// text checked_time_series formats into type_name. A new element type therefore needs an entry in
// both tables before series of it can go into scenario sets.
constexpr std::array<std::string_view, 4> kSeriesTypes{
    "kelvane.TimeSeries<kelvane.BalancedNetwork>",
    "kelvane.TimeSeries<kelvane.MulticonductorNetwork>",
    "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>",
    "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>",
};

// The first value's type name, then every value compared with it.
template <class Range, class TypeOf>
core::error::Status check_same_type(const Range& items, std::string_view element, TypeOf type_of) {
  // Stops at the first mismatch, so the error names one offending type even when several differ.
  // An empty range passes; both callers reject empty input before they get here.
  for (const auto& item : items) {
    std::string_view other = type_of(item);
    if (other != element) {
      return Error::from_registry(
          codes::VALIDATE_COLLECTION_ELEMENT_TYPE,
          fmt::format("collection starts with `{}` but also contains `{}`", element, other));
    }
  }
  return {};
}

}  // namespace

bool is_collection_element_type(std::string_view type_name) {
  for (std::string_view t : kSeriesElements)
    if (t == type_name) return true;
  return false;
}

// A scenario may hold a single element or a whole series, but not a nested set:
// "kelvane.ScenarioSet<...>" is in neither table.
bool is_scenario_element_type(std::string_view type_name) {
  if (is_collection_element_type(type_name)) return true;
  for (std::string_view t : kSeriesTypes)
    if (t == type_name) return true;
  return false;
}

// Leaves lists_ on the variant's first alternative, a default-made list of module values. It is
// defined here because ModuleValue is only declared, not complete, in the header.
SeriesValues::SeriesValues() = default;

// Builds a ModuleValue for each call and returns it by value, so assigning to the result does not
// alter the series; make_own is the way to change entries. The index is not checked.
ModuleValue SeriesValues::at(std::size_t i) const {
  return std::visit([i](const auto& list) { return ModuleValue(list.get()[i]); }, lists_);
}

// Two cases: a list that already holds module values takes care of its own sharing, while a typed
// list is first converted entry by entry. After a conversion this holder stays on the module-value
// alternative, so later calls take the short path.
std::vector<ModuleValue>& SeriesValues::make_own() {
  if (auto* values = std::get_if<SharedList<ModuleValue>>(&lists_)) return values->make_own();
  std::vector<ModuleValue> values;
  std::visit(
      [&values](const auto& list) {
        values.reserve(list.size());
        for (const auto& v : *list) values.emplace_back(v);
      },
      lists_);
  // Assigned after the visit has ended, since this replaces the typed list the visit was reading.
  // Other holders of that list keep it unchanged.
  lists_ = SharedList<ModuleValue>(std::move(values));
  return std::get<SharedList<ModuleValue>>(lists_).make_own();
}

bool SeriesValues::same_storage(const SeriesValues& other) const {
  return std::visit(
      [&other](const auto& list) {
        // Lists of different alternatives can't share storage, so the other side must hold the
        // same list type before the two are compared. A series converted by make_own thus no
        // longer matches the typed copy it came from.
        const auto* same = std::get_if<std::decay_t<decltype(list)>>(&other.lists_);
        return same != nullptr && list.same_storage(*same);
      },
      lists_);
}

namespace {

Error empty_time_series() {
  return Error::from_registry(codes::VALIDATE_COLLECTION_EMPTY,
                              "a time series needs at least one value to infer its element type");
}

// The series of values whose element type was checked; the shape rule last.
Result<DynamicTimeSeries> checked_time_series(std::string element,
                                              SharedList<TimePoint> time_points,
                                              SeriesValues values) {
  // Three values against two time points fail here with the counts 3 and 2, in that order.
  if (values.size() != time_points.size()) {
    return time_series_shape_error(values.size(), time_points.size());
  }
  // Formatted before the return statement moves `element` away.
  std::string type_name = fmt::format("kelvane.TimeSeries<{}>", element);
  return DynamicTimeSeries{std::move(element), std::move(type_name), std::move(time_points),
                           std::move(values)};
}

// The position of T among the module value alternatives.
template <class T, class... Ts>
constexpr std::size_t alternative_of(const std::variant<Ts...>*) {
  // The pointer parameter serves to deduce Ts and is not read, so callers can pass null. If T is
  // not an alternative, the search runs past the array, which a constant expression rejects at
  // compile time.
  constexpr bool same[] = {std::is_same_v<T, Ts>...};
  std::size_t i = 0;
  while (!same[i]) ++i;
  return i;
}

}  // namespace

// The emptiness test has to come first because front() needs a value. The type name is copied into
// a string, as `values` is moved into the series at the end.
Result<DynamicTimeSeries> time_series_from_values(std::vector<TimePoint> time_points,
                                                  std::vector<ModuleValue> values) {
  if (values.empty()) return empty_time_series();
  std::string element(values.front().type_name());
  if (!is_collection_element_type(element)) {
    return Error::from_registry(
        codes::VALIDATE_COLLECTION_ELEMENT_TYPE,
        fmt::format("Kelvane IR does not define a time series of `{}`", element));
  }
  if (auto r = check_same_type(values, element, [](const ModuleValue& v) { return v.type_name(); });
      !r) {
    return std::move(r).error();
  }
  return checked_time_series(std::move(element), SharedList<TimePoint>(std::move(time_points)),
                             SeriesValues(SharedList<ModuleValue>(std::move(values))));
}

template <class T>
Result<DynamicTimeSeries> time_series_from_list(SharedList<TimePoint> time_points,
                                                SharedList<T> values) {
  // Turns the position of T in ModuleValueVariant into a ModuleValueKind, which is right only
  // while the enumerators follow the order of the variant's alternatives.
  constexpr auto kind = static_cast<prob::value::ModuleValueKind>(
      alternative_of<T>(static_cast<const prob::value::ModuleValueVariant*>(nullptr)));
  if (values.size() == 0) return empty_time_series();
  return checked_time_series(std::string(prob::value::kind_type_name(kind)), std::move(time_points),
                             SeriesValues(std::move(values)));
}

// The template body lives in this source file, so other sources can link only against the
// instantiations listed here. They cover the four typed lists that SeriesValues can hold.
template Result<DynamicTimeSeries> time_series_from_list(SharedList<TimePoint>,
                                                         SharedList<tx::network::BalancedNetwork>);
template Result<DynamicTimeSeries> time_series_from_list(
    SharedList<TimePoint>, SharedList<dist::model::MulticonductorNetwork>);
template Result<DynamicTimeSeries> time_series_from_list(
    SharedList<TimePoint>, SharedList<prob::operating::BalancedOperatingPoint>);
template Result<DynamicTimeSeries> time_series_from_list(
    SharedList<TimePoint>, SharedList<prob::operating::MulticonductorOperatingPoint>);

// Follows the same order of checks as time_series_from_values but admits series as values too: an
// element "kelvane.TimeSeries<kelvane.BalancedNetwork>" gives the type name
// "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>".
Result<DynamicScenarioSet> scenario_set_from_values(std::vector<Scenario<ModuleValue>> scenarios) {
  if (scenarios.empty()) {
    return Error::from_registry(
        codes::VALIDATE_COLLECTION_EMPTY,
        "a scenario set needs at least one value to infer its element type");
  }
  std::string element(scenarios.front().value.type_name());
  if (!is_scenario_element_type(element)) {
    return Error::from_registry(
        codes::VALIDATE_COLLECTION_ELEMENT_TYPE,
        fmt::format("Kelvane IR does not define a scenario set of `{}`", element));
  }
  if (auto r = check_same_type(scenarios, element,
                               [](const Scenario<ModuleValue>& s) { return s.value.type_name(); });
      !r) {
    return std::move(r).error();
  }
  // Takes over the scenarios, so whatever reads their types must come before this. The list and
  // the index it returns go into the result together, because lookups use index positions in that
  // list.
  auto set = make_scenario_set(std::move(scenarios));
  if (!set) return std::move(set).error();
  std::string type_name = fmt::format("kelvane.ScenarioSet<{}>", element);
  return DynamicScenarioSet{std::move(element), std::move(type_name), std::move(set->scenarios),
                            std::move(set->index)};
}

// The element type is fixed by the signature, so no type names are compared and just the scenario
// rule is applied.
Result<ScenarioSet<tx::network::BalancedNetwork>> validate_scenarios_a(
    std::vector<Scenario<tx::network::BalancedNetwork>> scenarios) {
  return make_scenario_set(std::move(scenarios));
}

Result<ScenarioSet<prob::operating::BalancedOperatingPoint>> validate_scenarios_b(
    std::vector<Scenario<prob::operating::BalancedOperatingPoint>> scenarios) {
  return make_scenario_set(std::move(scenarios));
}

Result<ScenarioSet<prob::operating::MulticonductorOperatingPoint>> validate_scenarios_c(
    std::vector<Scenario<prob::operating::MulticonductorOperatingPoint>> scenarios) {
  return make_scenario_set(std::move(scenarios));
}

Result<TimeSeries<prob::operating::BalancedOperatingPoint>> check_time_series_shape_a(
    std::vector<TimePoint> time_points,
    std::vector<prob::operating::BalancedOperatingPoint> values) {
  return make_time_series(std::move(time_points), std::move(values));
}

Result<TimeSeries<prob::operating::MulticonductorOperatingPoint>> check_time_series_shape_b(
    std::vector<TimePoint> time_points,
    std::vector<prob::operating::MulticonductorOperatingPoint> values) {
  return make_time_series(std::move(time_points), std::move(values));
}

// Null stands both for a set without an index and for an ID that is not found. The pointer leads
// into the set's list and must not outlive it.
const ModuleValue* find_scenario_index_a(const DynamicScenarioSet& set, std::string_view id) {
  if (!set.index) return nullptr;
  auto pos = scenario_position(*set.index, id, set.scenarios.size());
  if (!pos) return nullptr;
  return &set.scenarios.get()[*pos].value;
}

// The position is looked up before make_own, so an unknown ID returns null without making a shared
// list the set's own. The caller must keep the value's type, as element_type and type_name are not
// updated.
ModuleValue* find_scenario_index_b(DynamicScenarioSet& set, std::string_view id) {
  if (!set.index) return nullptr;
  auto pos = scenario_position(*set.index, id, set.scenarios.size());
  if (!pos) return nullptr;
  return &set.scenarios.make_own()[*pos].value;
}

Error scenario_identity_allocation_refused_a(std::uint64_t count, std::string failure) {
  return scenario_identity_allocation_refused(count, std::move(failure));
}
Error scenario_identity_allocation_refused_b(std::uint64_t count, std::string failure) {
  return scenario_identity_allocation_refused(count, std::move(failure));
}
Error scenario_identity_allocation_refused_c(std::uint64_t count, std::string failure) {
  return scenario_identity_allocation_refused(count, std::move(failure));
}
Error scenario_identity_allocation_refused_d(std::uint64_t count, std::string failure) {
  return scenario_identity_allocation_refused(count, std::move(failure));
}

}  // namespace kelvane::prob::collect
