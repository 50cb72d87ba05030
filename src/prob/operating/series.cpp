/*
 * Turns raw columns, given as dense values or as a base row with changes, into a time series of
 * operating points. For each supplied quantity the builder obtains the layout from the network,
 * checks the values against it and stores the finished column in one table. That table is then
 * shared by all points, which differ only in their row number. The flag helpers append further
 * columns to the input beforehand and check nothing themselves, so their mistakes surface when the
 * series is built.
 */
#include "prob/operating/series.hpp"

#include <algorithm>
#include <limits>

#include "core/diagnostic/codes.hpp"

namespace kelvane::prob::operating {

namespace codes = core::diagnostic::codes;
using core::error::Error;
using core::error::Result;

namespace {

Error shape(std::string message) {
  return Error::from_registry(codes::BUILD_OPERATING_POINT_SHAPE_MISMATCH, message);
}

std::string count(std::uint64_t n) {
  return std::to_string(n);
}

// Serves both network kinds; layout_of supplies the part that differs and must return an error,
// not abort, for an unknown quantity name. Any failure abandons the whole series, so no partial
// result is returned.
template <class Point, class LayoutOf>
Result<::kelvane::core::collect::TimeSeries<Point>> build_series(
    OperatingPointSeriesInput<decltype(Point::network)> input, LayoutOf layout_of) {
  if (input.time_points.empty())
    return shape("an operating point series needs at least one time point");
  // Taken now because the time points are moved away at the end. It is the row count every column
  // is checked against.
  const std::size_t p = input.time_points.size();
  QuantityTable table;
  for (auto& q : input.quantities) {
    auto layout = layout_of(input.network, q.name);
    if (!layout) return std::move(layout).error();
    Result<QuantityColumn> column = std::visit(
        [&](auto& values) -> Result<QuantityColumn> {
          if constexpr (std::is_same_v<std::decay_t<decltype(values)>, DenseInput>)
            return dense_quantity_values(q.name, std::move(*layout), p, std::move(values.values));
          else
            return base_with_changes_values(q.name, std::move(*layout), p, std::move(values.base),
                                            values.change_sets);
        },
        q.values);
    if (!column) return std::move(column).error();
    // A name repeated in the input is noticed here, after its second column has been built; the
    // first is not overwritten.
    if (!table.try_emplace(q.name, std::move(*column)).second)
      return shape(q.name + " was supplied twice");
  }
  // The table becomes const before it is shared, so no point can alter the values seen by the
  // others.
  auto shared = std::make_shared<const QuantityTable>(std::move(table));
  std::vector<Point> points;
  points.reserve(p);
  // Point r reads row r of each column and holds its own network object, initialised from the
  // input's.
  for (std::size_t r = 0; r < p; ++r) points.push_back(Point{input.network, shared, r});
  return ::kelvane::core::collect::make_time_series(std::move(input.time_points),
                                                    std::move(points));
}

// Stores flags as 1.0 and 0.0 in an ordinary dense column, so they must be laid out point by point
// like other dense values. The input is taken and returned by value, which lets calls be chained.
// Adding the same column twice is accepted here and rejected by build_series.
template <class Input>
Input add_flags(Input input, std::string_view name, std::vector<bool> values) {
  std::vector<double> floats;
  floats.reserve(values.size());
  for (bool v : values) floats.push_back(v ? 1.0 : 0.0);
  input.quantities.push_back(QuantityInput{std::string(name), DenseInput{std::move(floats)}});
  return input;
}

}  // namespace

Error points_by_elements_overflow(std::string_view name, std::uint64_t points,
                                  std::uint64_t elements) {
  return shape(std::string(name) + ": " + count(points) + " points by " + count(elements) +
               " elements exceeds addressable memory");
}

// Accepts exactly points times elements values. For 2 points over 3 elements that is 6, with the
// first point's values in the first 3 places. With no elements, only an empty vector fits.
Result<QuantityColumn> dense_quantity_values(std::string_view name, IdentityLayout layout,
                                             std::size_t points, std::vector<double> values) {
  const std::uint64_t e = layout.size();
  // Dividing avoids the overflow that multiplying could cause: 2^32 points by 2^32 elements would
  // wrap to 0 and match an empty vector. The test for zero elements comes first to keep the
  // division defined.
  if (e != 0 && points > std::numeric_limits<std::uint64_t>::max() / e)
    return points_by_elements_overflow(name, points, e);
  const std::uint64_t needed = std::uint64_t{points} * e;
  if (values.size() != needed)
    return shape(std::string(name) + ": " + count(values.size()) + " values supplied; " +
                 count(points) + " points by " + count(e) + " elements needs " + count(needed));
  values.shrink_to_fit();
  return QuantityColumn{std::move(layout), DenseStorage{std::move(values)}};
}

// Needs one base value per element and one change set per point. An empty change set is valid and
// makes that point equal to the base row.
Result<QuantityColumn> base_with_changes_values(std::string_view name, IdentityLayout layout,
                                                std::size_t points, std::vector<double> base,
                                                const std::vector<ChangeSet>& change_sets) {
  if (base.size() != layout.size())
    return shape(std::string(name) + ": base row has " + count(base.size()) +
                 " values; the layout has " + count(layout.size()) + " elements");
  if (change_sets.size() != points)
    return shape(std::string(name) + ": " + count(change_sets.size()) +
                 " change sets supplied for " + count(points) + " points");
  std::vector<std::vector<Override>> overrides;
  overrides.reserve(change_sets.size());
  for (const auto& set : change_sets) {
    std::vector<Override> list;
    list.reserve(set.size());
    for (const auto& [id, value] : set) {
      // Unknown texts are an error, not skipped, so a misspelled element cannot silently keep its
      // base value.
      auto it = layout.positions.find(id);
      if (it == layout.positions.end())
        return Error::from_registry(codes::BUILD_OPERATING_POINT_IDENTITY_UNKNOWN,
                                    std::string(name) + ": unknown element identity `" + id + "`");
      list.emplace_back(it->second, value);
    }
    // Establishes the order that the binary search in value_at depends on. The sort must be
    // stable, so that pairs for one position stay in input order and the last one supplied wins.
    // With a at 0 and b at 1, the changes b=1, a=2, b=3 sort to (0,2), (1,1), (1,3), and the loop
    // below reduces them to (0,2), (1,3).
    std::stable_sort(list.begin(), list.end(),
                     [](const Override& a, const Override& b) { return a.first < b.first; });
    // Keep the last pair of each position.
    std::vector<Override> kept;
    kept.reserve(list.size());
    for (const auto& o : list) {
      if (!kept.empty() && kept.back().first == o.first)
        kept.back() = o;
      else
        kept.push_back(o);
    }
    kept.shrink_to_fit();
    overrides.push_back(std::move(kept));
  }
  base.shrink_to_fit();
  // The layout is moved only now, because the loop above looks up positions in it.
  return QuantityColumn{std::move(layout),
                        BaseWithChangesStorage{std::move(base), std::move(overrides)}};
}

namespace balanced {

Result<::kelvane::core::collect::TimeSeries<BalancedOperatingPoint>> build_operating_point_series(
    BalancedSeriesInput input) {
  return build_series<BalancedOperatingPoint>(
      std::move(input), [](const tx::network::BalancedNetwork& n, std::string_view q) {
        // Guards identity_layout, which aborts the process on an unregistered name; here the
        // caller gets an error. The error is wrapped in Result explicitly because both returns of
        // the lambda must have the same type.
        if (!is_quantity(q))
          return Result<IdentityLayout>(
              Error::from_registry(codes::BUILD_OPERATING_POINT_IDENTITY_UNKNOWN,
                                   std::string(q) + ": not an operating point quantity"));
        return identity_layout(n, q);
      });
}

BalancedSeriesInput add_switch_closed_column(BalancedSeriesInput input, std::vector<bool> values) {
  return add_flags(std::move(input), "switch_closed", std::move(values));
}
BalancedSeriesInput add_branch_in_service_column(BalancedSeriesInput input,
                                                 std::vector<bool> values) {
  return add_flags(std::move(input), "branch_in_service", std::move(values));
}
BalancedSeriesInput add_generator_in_service_column(BalancedSeriesInput input,
                                                    std::vector<bool> values) {
  return add_flags(std::move(input), "generator_in_service", std::move(values));
}

}  // namespace balanced

namespace multiconductor {

Result<::kelvane::core::collect::TimeSeries<MulticonductorOperatingPoint>>
build_operating_point_series(MulticonductorSeriesInput input) {
  return build_series<MulticonductorOperatingPoint>(
      std::move(input), [](const dist::model::MulticonductorNetwork& n, std::string_view q) {
        // The same guard for the multiconductor names. The two lists differ, so a name such as
        // "bus_voltage_angle" is valid for a balanced network and an error here.
        if (!is_quantity(q))
          return Result<IdentityLayout>(
              Error::from_registry(codes::BUILD_OPERATING_POINT_IDENTITY_UNKNOWN,
                                   std::string(q) + ": not an operating point quantity"));
        return identity_layout(n, q);
      });
}

// Expects one flag per switch for each point, in the order of the network's switch table, since
// that is how the layout numbers them.
MulticonductorSeriesInput add_switch_closed_column(MulticonductorSeriesInput input,
                                                   std::vector<bool> values) {
  return add_flags(std::move(input), "switch_closed", std::move(values));
}

}  // namespace multiconductor

}  // namespace kelvane::prob::operating
