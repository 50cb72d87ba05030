/*
 * Builds and checks the pieces behind time series and scenario sets, reporting each refusal as a
 * registry-coded Error. The scenario rule runs in stages over the keys: reserve the index, enter
 * the IDs, then judge the probabilities, stopping at the first failure. The index it returns maps
 * an ID to its place in the list, and the position lookup reads that index later. Since list and
 * index are held separately, the lookup also takes the current list size.
 */
#include "core/collect/collection.hpp"

#include <cmath>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"
#include "core/ident/ident.hpp"
#include "core/num/format.hpp"

namespace kelvane::core::collect {

namespace codes = core::diagnostic::codes;

Result<TimePoint> TimePoint::from_label(std::string label) {
  auto checked = core::ident::check_time_point_label(std::move(label));
  if (!checked) return std::move(checked).error();
  return TimePoint{std::move(*checked), std::nullopt};
}

Error scenario_identity_allocation_refused(std::uint64_t count, std::string failure) {
  return Error::from_registry(
             codes::VALIDATE_SCENARIO_ALLOCATION_REFUSED,
             fmt::format("cannot reserve identity validation for {} scenarios", count))
      .with_source(core::error::AllocationCause(std::move(failure)));
}

Error time_series_shape_error(std::size_t value_count, std::size_t point_count) {
  return Error::from_registry(
      codes::VALIDATE_TIME_SERIES_SHAPE,
      fmt::format("time series has {} values for {} time points", value_count, point_count));
}

Result<ScenarioIndex> check_scenario_rule(const std::vector<ScenarioKey>& keys) {
  ScenarioIndex index;
  if (!keys.empty()) {
    // Reserving the full table up front turns a count too large to hold into an Error that names
    // the count, where an exception would otherwise escape.
    try {
      index.reserve(keys.size());
    } catch (const std::bad_alloc&) {
      return scenario_identity_allocation_refused(
          keys.size(), fmt::format("memory allocation for {} entries failed", keys.size()));
    } catch (const std::length_error&) {
      return scenario_identity_allocation_refused(keys.size(), "capacity overflow");
    }
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The index owns a copy of the ID, so it outlives the views in the keys. A repeated ID leaves
    // the earlier entry in place and reports false: for a, b, a the loop stops at i = 2.
    if (!index.emplace(std::string(keys[i].id), i).second) {
      return Error::from_registry(codes::VALIDATE_SCENARIO_DUPLICATE_ID,
                                  fmt::format("duplicate scenario ID `{}`", keys[i].id));
    }
  }
  std::size_t with_probability = 0;
  for (const ScenarioKey& k : keys) with_probability += k.probability.has_value() ? 1 : 0;
  // Also the exit for an empty list, which would otherwise fail the sum check with 0.
  if (with_probability == 0) return index;
  if (with_probability != keys.size()) {
    for (const ScenarioKey& k : keys) {
      if (!k.probability) {
        return Error::from_registry(codes::VALIDATE_SCENARIO_MISSING_PROBABILITY,
                                    fmt::format("scenario `{}` has no probability", k.id));
      }
    }
  }
  for (const ScenarioKey& k : keys) {
    // The dereference relies on the stage above, which returned unless every key has a
    // probability.
    const double p = *k.probability;
    if (!std::isfinite(p) || p < 0.0) {
      return Error::from_registry(
          codes::VALIDATE_SCENARIO_INVALID_PROBABILITY,
          fmt::format("scenario `{}` probability must be finite and nonnegative; found {}", k.id,
                      core::num::plain(p)));
    }
  }
  // Kahan's compensated sum; the compensation is not added back.
  double sum = 0.0;
  // Holds the rounding error of the last addition, which the next term subtracts.
  double compensation = 0.0;
  for (const ScenarioKey& k : keys) {
    const double y = *k.probability - compensation;
    const double t = sum + y;
    compensation = (t - sum) - y;
    sum = t;
  }
  // Finite terms can still overflow the sum, and a NaN sum would pass the comparison alone, hence
  // the finiteness test. Values 0.5, 0.25, 0.25 pass; 0.3 three times gives about 0.9 and is
  // refused.
  if (!std::isfinite(sum) || std::fabs(sum - 1.0) > 1e-12) {
    return Error::from_registry(
        codes::VALIDATE_SCENARIO_PROBABILITY_SUM,
        fmt::format("scenario probabilities must sum to one; found {}", core::num::plain(sum)));
  }
  return index;
}

std::optional<std::uint64_t> scenario_position(const ScenarioIndex& index, std::string_view id,
                                               std::size_t count) {
  if (index.empty()) return std::nullopt;
  auto it = index.find(id);
  // Callers index the list with the result, so a position at or past the count is treated as not
  // found: position 3 with count 3 gives nullopt.
  if (it == index.end() || it->second >= count) return std::nullopt;
  return it->second;
}

}  // namespace kelvane::core::collect
