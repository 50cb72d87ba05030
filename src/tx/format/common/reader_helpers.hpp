// Small operations that several transmission readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/error/error.hpp"
#include "core/num/format.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format {

using BusIndex = std::unordered_map<network::BusNumber, std::size_t>;

// Sets the type of the bus with that id, unless it is isolated (type 4).
void set_bus_type_by_id(std::vector<network::Bus>& buses, const BusIndex& index,
                        network::BusNumber id, network::BusType type);

// The bus's nominal voltage, or 0.0 for an unknown id.
double bus_base_kv_by_id(const std::vector<network::Bus>& buses, const BusIndex& index,
                         network::BusNumber id);

// Geographic metadata when every located bus lies within longitude and
// latitude ranges, the unknown space when one lies outside, none when no bus
// is located.
std::optional<network::GeoMeta> infer_coordinate_space(const std::vector<network::Bus>& buses);

// "case has no buses or DC equipment" under the label, when the network has
// no bus and no DC equipment (nor, for IIDM sources, a voltage level).
std::optional<TxError> check_case_not_empty(const network::BalancedNetwork& net,
                                            std::string_view label);

// The time points and values of a series as shared immutable lists, or
// VALIDATE.TIME_SERIES.SHAPE when their counts differ.
template <class P, class V>
struct TimeSeriesShape {
  std::shared_ptr<const std::vector<P>> points;
  std::shared_ptr<const std::vector<V>> values;
};

template <class P, class V>
core::Result<TimeSeriesShape<P, V>> check_time_series_shape(std::vector<P> points,
                                                            std::vector<V> values) {
  if (points.size() != values.size()) {
    std::string message = "time series has " + core::num::u64_text(values.size());
    message += " values for " + core::num::u64_text(points.size()) + " time points";
    return core::Error::from_registry(core::diagnostic::codes::VALIDATE_TIME_SERIES_SHAPE, message);
  }
  return TimeSeriesShape<P, V>{std::make_shared<const std::vector<P>>(std::move(points)),
                               std::make_shared<const std::vector<V>>(std::move(values))};
}

}  // namespace kelvane::tx::format
