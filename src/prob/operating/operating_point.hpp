// Operating points: the values of a network at one moment, as named quantity
// columns aligned to identity layouts of the network's elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/error/error.hpp"
#include "core/table/text_hasher.hpp"
#include "dist/model/network.hpp"
#include "tx/network/network.hpp"

namespace kelvane::prob::operating {

// The identity texts of the elements a quantity ranges over, in table order,
// with the index from text to position. Texts are pairwise distinct.
struct IdentityLayout {
  std::vector<std::string> identities;
  core::table::TextHashMap<std::uint32_t> positions;

  std::size_t size() const noexcept { return identities.size(); }
  friend bool operator==(const IdentityLayout& a, const IdentityLayout& b) {
    return a.identities == b.identities;
  }
};

// Values of p points over e elements, point-major: row r, position i is
// values[r * e + i].
struct DenseStorage {
  std::vector<double> values;
  friend bool operator==(const DenseStorage&, const DenseStorage&) = default;
};

// One (position, value) override; a row's list is sorted by position with
// no position twice.
using Override = std::pair<std::uint32_t, double>;

// A base row of e values and, per point, the positions that differ from it.
struct BaseWithChangesStorage {
  std::vector<double> base;
  std::vector<std::vector<Override>> overrides;
  friend bool operator==(const BaseWithChangesStorage&, const BaseWithChangesStorage&) = default;
};

using QuantityStorage = std::variant<DenseStorage, BaseWithChangesStorage>;

struct QuantityColumn {
  IdentityLayout layout;
  QuantityStorage storage;

  // The value at `row`, `position`; both must be in range.
  double value_at(std::size_t row, std::size_t position) const;
  friend bool operator==(const QuantityColumn&, const QuantityColumn&) = default;
};

// At most one column per registered quantity name. Ordered, so that every
// walk over a point's columns is reproducible.
using QuantityTable = std::map<std::string, QuantityColumn, std::less<>>;

// Points compare their networks by identity for the balanced kind (whose
// tables are shared copy-on-write) and by value for the multiconductor kind.
inline bool same_network(const tx::network::BalancedNetwork& a,
                         const tx::network::BalancedNetwork& b) {
  return a.same_body(b);
}
inline bool same_network(const dist::model::MulticonductorNetwork& a,
                         const dist::model::MulticonductorNetwork& b) {
  return a == b;
}

// One point of a series: the network it states values for, the series'
// shared column table and the point's row in it.
template <class Network>
struct OperatingPoint {
  Network network;
  std::shared_ptr<const QuantityTable> quantities = std::make_shared<const QuantityTable>();
  std::size_t row = 0;

  const QuantityColumn* column(std::string_view name) const {
    if (!quantities) return nullptr;
    auto it = quantities->find(name);
    return it == quantities->end() ? nullptr : &it->second;
  }
  friend bool operator==(const OperatingPoint& a, const OperatingPoint& b) {
    if (a.row != b.row || !same_network(a.network, b.network)) return false;
    if (a.quantities == b.quantities) return true;
    if (!a.quantities || !b.quantities) return false;
    return *a.quantities == *b.quantities;
  }
};

using BalancedOperatingPoint = OperatingPoint<tx::network::BalancedNetwork>;
using MulticonductorOperatingPoint = OperatingPoint<dist::model::MulticonductorNetwork>;

// The layout of the given texts in the given order; `name` appears only in
// messages. Fails on a repeated text (BUILD.OPERATING_POINT.IDENTITY_UNKNOWN)
// and on more than 2^32 entries (BUILD.OPERATING_POINT.SHAPE_MISMATCH).
core::error::Result<IdentityLayout> identity_positions(std::string_view name,
                                                       std::vector<std::string> identities);

namespace balanced {

// The registered quantities of a balanced network: the eleven kinds in kind
// order, then the three boolean columns.
inline constexpr std::string_view kQuantityNames[] = {
    "bus_voltage_magnitude",      "bus_voltage_angle",      "bus_active_injection",
    "bus_reactive_injection",     "generator_active_power", "generator_reactive_power",
    "generator_voltage_setpoint", "load_active_power",      "load_reactive_power",
    "branch_tap_ratio",           "branch_phase_shift",     "generator_in_service",
    "branch_in_service",          "switch_closed"};
inline constexpr std::size_t kKindCount = 11;

bool is_quantity(std::string_view name);

// The identity layout the network gives a registered quantity. Buses are
// named by their decimal id; loads, generators, branches and switches by
// their uid, or "<table>:<i>" when they have none.
core::error::Result<IdentityLayout> identity_layout(const tx::network::BalancedNetwork& network,
                                                    std::string_view quantity);

// The point's column of quantity kind 0..10, or null.
const QuantityColumn* quantity_index(const BalancedOperatingPoint& point, std::size_t kind);

// Moves a point onto an edited network when every one of its columns keeps
// its identity order there.
core::error::Result<BalancedOperatingPoint> rebind_to_edited_network(
    BalancedOperatingPoint point, tx::network::BalancedNetwork edited);

}  // namespace balanced

namespace multiconductor {

inline constexpr std::string_view kQuantityNames[] = {"terminal_voltage_magnitude",
                                                      "terminal_voltage_angle",
                                                      "load_active_power",
                                                      "load_reactive_power",
                                                      "generator_active_power",
                                                      "generator_reactive_power",
                                                      "transformer_tap",
                                                      "capacitor_steps",
                                                      "switch_closed"};
inline constexpr std::size_t kKindCount = 8;

bool is_quantity(std::string_view name);

// Bus terminals "<bus id>/<terminal>", load and generator terminals
// "<name>/<terminal>", switches, transformers and capacitors by name.
core::error::Result<IdentityLayout> identity_layout(
    const dist::model::MulticonductorNetwork& network, std::string_view quantity);

const QuantityColumn* quantity_index(const MulticonductorOperatingPoint& point, std::size_t kind);

core::error::Result<MulticonductorOperatingPoint> rebind_to_edited_network(
    MulticonductorOperatingPoint point, dist::model::MulticonductorNetwork edited);

}  // namespace multiconductor

}  // namespace kelvane::prob::operating
