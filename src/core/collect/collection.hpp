// Time series and scenario sets over any element type: shared, copy-on-write
// lists, the time series shape rule, and the scenario rule (unique IDs,
// probabilities all present or all absent, finite, non-negative and summing
// to one) with lookup by ID through a seeded hash index.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/module/records.hpp"

namespace kelvane::core::collect {

using core::Error;
using core::Result;

// A non-negative length of time.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below one second
  friend bool operator==(const Duration&, const Duration&) = default;
};

// One point of a time series. The duration is carried as given, absent when
// none was stated.
struct TimePoint {
  std::string label;
  std::optional<Duration> duration;

  // A point with the label and no duration; the label must be a bounded text
  // (VALIDATE.TIME_POINT.INVALID_LABEL).
  static Result<TimePoint> from_label(std::string label);

  friend bool operator==(const TimePoint&, const TimePoint&) = default;
};

// A list shared by reference count between copies and copied on the first
// change through a holder that shares it.
template <class T>
class SharedList {
 public:
  SharedList() : p_(std::make_shared<std::vector<T>>()) {}
  explicit SharedList(std::vector<T> items)
      : p_(std::make_shared<std::vector<T>>(std::move(items))) {}

  const std::vector<T>& get() const { return *p_; }
  const std::vector<T>& operator*() const { return *p_; }
  const std::vector<T>* operator->() const { return p_.get(); }
  std::size_t size() const { return p_->size(); }

  // Makes the list this holder's own and returns it for change.
  std::vector<T>& make_own() {
    if (p_.use_count() != 1) p_ = std::make_shared<std::vector<T>>(std::as_const(*p_));
    return *p_;
  }
  bool same_storage(const SharedList& other) const { return p_ == other.p_; }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.p_ == b.p_ || *a.p_ == *b.p_;
  }

 private:
  std::shared_ptr<std::vector<T>> p_;
};

// Equal counts of time points and values; the i-th value belongs to the
// i-th point.
template <class T>
struct TimeSeries {
  SharedList<TimePoint> time_points;
  SharedList<T> values;
};

template <class T>
struct Scenario {
  std::string id;
  std::optional<double> probability;
  T value;
  friend bool operator==(const Scenario&, const Scenario&) = default;
};

using ScenarioIndex = std::unordered_map<std::string, std::uint64_t,
                                         core::module::TransparentSeededHash, core::module::TextEq>;

// Scenarios with unique IDs and the index from ID to position.
template <class T>
struct ScenarioSet {
  SharedList<Scenario<T>> scenarios;
  std::shared_ptr<const ScenarioIndex> index = std::make_shared<const ScenarioIndex>();
};

// What the scenario rule reads of one scenario.
struct ScenarioKey {
  std::string_view id;
  std::optional<double> probability;
};

// The scenario rule over the scenarios in order: an index reserved at its
// final size, IDs unique bytewise (all checked before any probability), then
// probabilities all or none, each finite and non-negative, their Kahan sum
// within 1e-12 of one.
Result<ScenarioIndex> check_scenario_rule(const std::vector<ScenarioKey>& keys);

// VALIDATE.SCENARIO.ALLOCATION_REFUSED "cannot reserve identity validation
// for {count} scenarios" with the reservation failure as cause.
Error scenario_identity_allocation_refused(std::uint64_t count, std::string failure);

// VALIDATE.TIME_SERIES.SHAPE "time series has {value_count} values for
// {point_count} time points".
Error time_series_shape_error(std::size_t value_count, std::size_t point_count);

// The position of the ID in the index, when it is below `count`.
std::optional<std::uint64_t> scenario_position(const ScenarioIndex& index, std::string_view id,
                                               std::size_t count);

// A time series of the points and values, when their counts agree.
template <class T>
Result<TimeSeries<T>> make_time_series(std::vector<TimePoint> points, std::vector<T> values) {
  if (values.size() != points.size()) return time_series_shape_error(values.size(), points.size());
  return TimeSeries<T>{SharedList<TimePoint>(std::move(points)), SharedList<T>(std::move(values))};
}

// A scenario set of the scenarios under the scenario rule.
template <class T>
Result<ScenarioSet<T>> make_scenario_set(std::vector<Scenario<T>> scenarios) {
  std::vector<ScenarioKey> keys;
  keys.reserve(scenarios.size());
  for (const Scenario<T>& s : scenarios) keys.push_back(ScenarioKey{s.id, s.probability});
  auto index = check_scenario_rule(keys);
  if (!index) return std::move(index).error();
  return ScenarioSet<T>{SharedList<Scenario<T>>(std::move(scenarios)),
                        std::make_shared<const ScenarioIndex>(std::move(*index))};
}

// The value of the scenario with the ID, read-only, or nullptr.
template <class T>
const T* find_scenario(const ScenarioSet<T>& set, std::string_view id) {
  auto pos = scenario_position(*set.index, id, set.scenarios.size());
  if (!pos) return nullptr;
  return &set.scenarios.get()[*pos].value;
}

// The value of the scenario with the ID for change, or nullptr. The scenario
// list is made this set's own first, so copies sharing it do not change.
template <class T>
T* find_scenario_mut(ScenarioSet<T>& set, std::string_view id) {
  auto pos = scenario_position(*set.index, id, set.scenarios.size());
  if (!pos) return nullptr;
  return &set.scenarios.make_own()[*pos].value;
}

}  // namespace kelvane::core::collect
