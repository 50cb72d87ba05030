// Building operating point series: columns of dense values or of a base row
// with per-point changes, checked against the network's identity layouts.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/collect/collection.hpp"
#include "prob/operating/operating_point.hpp"

namespace kelvane::prob::operating {

// (identity text, value) pairs naming elements by their layout identity.
using ChangeSet = std::vector<std::pair<std::string, double>>;

struct DenseInput {
  std::vector<double> values;  // points x elements, point-major
};
struct BaseWithChangesInput {
  std::vector<double> base;
  std::vector<ChangeSet> change_sets;  // one per point
};
using QuantityInputValues = std::variant<DenseInput, BaseWithChangesInput>;

struct QuantityInput {
  std::string name;
  QuantityInputValues values;
};

template <class Network>
struct OperatingPointSeriesInput {
  std::vector<::kelvane::core::collect::TimePoint> time_points;
  std::vector<QuantityInput> quantities;
  Network network;
};
using BalancedSeriesInput = OperatingPointSeriesInput<tx::network::BalancedNetwork>;
using MulticonductorSeriesInput = OperatingPointSeriesInput<dist::model::MulticonductorNetwork>;

// "<name>: <p> points by <e> elements exceeds addressable memory".
core::error::Error points_by_elements_overflow(std::string_view name, std::uint64_t points,
                                               std::uint64_t elements);

core::error::Result<QuantityColumn> dense_quantity_values(std::string_view name,
                                                          IdentityLayout layout, std::size_t points,
                                                          std::vector<double> values);

// A change set naming one element twice keeps its last value.
core::error::Result<QuantityColumn> base_with_changes_values(
    std::string_view name, IdentityLayout layout, std::size_t points, std::vector<double> base,
    const std::vector<ChangeSet>& change_sets);

namespace balanced {
core::error::Result<::kelvane::core::collect::TimeSeries<BalancedOperatingPoint>>
build_operating_point_series(BalancedSeriesInput input);
BalancedSeriesInput add_switch_closed_column(BalancedSeriesInput input, std::vector<bool> values);
BalancedSeriesInput add_branch_in_service_column(BalancedSeriesInput input,
                                                 std::vector<bool> values);
BalancedSeriesInput add_generator_in_service_column(BalancedSeriesInput input,
                                                    std::vector<bool> values);
}  // namespace balanced

namespace multiconductor {
core::error::Result<::kelvane::core::collect::TimeSeries<MulticonductorOperatingPoint>>
build_operating_point_series(MulticonductorSeriesInput input);
MulticonductorSeriesInput add_switch_closed_column(MulticonductorSeriesInput input,
                                                   std::vector<bool> values);
}  // namespace multiconductor

}  // namespace kelvane::prob::operating
