#pragma once
// Applying typed updates: the per-batch change register, value and target
// checks, the field appliers of each value kind, bus groupings, the batch
// drivers and the calculation instance edits.
//
// Every batch driver works on a second handle to the value it is given and
// puts it in place only after the last update succeeded, so a failing batch
// leaves the caller's value (and every other holder of its tables) as it was.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/table/text_hasher.hpp"
#include "dist/model/network.hpp"
#include "prob/instance/instances.hpp"
#include "prob/operating/operating_point.hpp"
#include "prob/update/update.hpp"
#include "tx/network/network.hpp"

namespace kelvane::prob::update {

using core::error::Error;
using core::error::Status;
template <class T>
using Result = core::error::Result<T>;
using dist::model::MulticonductorNetwork;
using operating::BalancedOperatingPoint;
using operating::MulticonductorOperatingPoint;
using operating::QuantityColumn;
using operating::QuantityStorage;
using operating::QuantityTable;
using tx::network::BalancedNetwork;

// "LoadActivePower", ... : the field as the duplicate message names it.
std::string_view field_message_name(UpdateField f);

// Lookup of rows by persistent identity, built once per table and batch; it
// answers as a scan in table order would (first match, second match, whether
// a row without identity exists).
struct UidIndex {
  struct Hits {
    std::size_t first = 0;
    bool repeated = false;
  };
  core::table::TextHashMap<Hits> by_uid;
  bool unidentified = false;
};

// The register of one batch: the changes in order, the connectivity flag and
// the assignments made so far. It also caches per-batch lookups.
struct ChangeRegister {
  std::vector<UpdateChange> changes;
  bool connectivity_changed = false;
  core::table::TextHashSet assigned;

  // Caches keyed by table or quantity name; valid while the tables' row
  // identities stay as they were (no applier changes an identity).
  core::table::TextHashMap<UidIndex> uid_indexes;
  // Lookups per table so far: a few are answered by a scan, the index is
  // built once a batch looks up more.
  core::table::TextHashMap<std::size_t> lookups;
  struct PointLayout {
    std::optional<Error> failure;
    std::vector<double> defaults;
    std::shared_ptr<const operating::IdentityLayout> layout;
  };
  core::table::TextHashMap<PointLayout> point_layouts;
};

// Applies a batch in order to a working copy of `net` and commits the copy
// only when every update succeeded. `regroup` tells whether the bus grouping
// of two values differs; it runs only when an update changed a service or
// switch state, since nothing else can regroup the buses.
template <class Net, class Update, class ApplyOne, class Regrouped>
Result<UpdateReport> apply_batch(Net& net, std::span<const Update> batch, ApplyOne apply_one,
                                 Regrouped regrouped) {
  Net work = net;
  ChangeRegister reg;
  for (const auto& u : batch)
    if (auto r = apply_one(work, u, reg); !r) return std::move(r).error();
  const bool connectivity = reg.connectivity_changed && regrouped(net, work);
  net = std::move(work);
  return UpdateReport{std::move(reg.changes), connectivity};
}

// Refuses a second assignment of one field of one component (and terminal)
// in the batch (VALIDATE.UPDATE.DUPLICATE_FIELD); otherwise notes it and, when
// `changed`, appends the change and ors `connectivity` into the flag.
Status record_assignment(ChangeRegister& reg, ComponentId component, UpdateField field,
                         std::optional<std::string> terminal, bool changed, bool connectivity);

// Value checks (VALIDATE.UPDATE.VALUE_INVALID).
Result<double> finite_scaled_value(std::string_view label, double value, double scale);
Result<double> positive_value(std::string_view label, double value);
Result<double> nonnegative_value(std::string_view label, double value);

// Terminal lookups (VALIDATE.UPDATE.TERMINAL_UNKNOWN; the value count check
// is BUILD.OPERATING_POINT.SHAPE_MISMATCH).
// The names are read where they are held (a terminal map or a list).
Result<std::size_t> terminal_position(dist::model::TextList names, std::string_view terminal,
                                      const ComponentId& component);
Result<std::size_t> terminal_value_position(dist::model::TextList names,
                                            std::size_t value_count, std::string_view terminal,
                                            const ComponentId& component, std::string_view label);

// Whether a branch is a transformer: tap or shift not zero (NaN counts).
bool is_transformer_branch(const tx::network::Branch& b);

// Target resolution on a balanced network, by persistent identity.
Result<std::size_t> resolve_load(const BalancedNetwork& net, const ComponentId& c,
                                 ChangeRegister* cache = nullptr);
Result<std::size_t> resolve_generator(const BalancedNetwork& net, const ComponentId& c,
                                      ChangeRegister* cache = nullptr);
Result<std::size_t> resolve_branch(const BalancedNetwork& net, const ComponentId& c,
                                   ChangeRegister* cache = nullptr);
Result<std::size_t> resolve_switch(const BalancedNetwork& net, const ComponentId& c,
                                   ChangeRegister* cache = nullptr);
Result<std::size_t> resolve_transformer(const BalancedNetwork& net, const ComponentId& c);

// Bus groupings: one entry per bus, the smallest position of its group.
using BusGroups = std::vector<std::uint32_t>;
BusGroups component_representatives(std::size_t n,
                                    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs);
BusGroups regroup_balanced_buses(const BalancedNetwork& net);
BusGroups regroup_balanced_point_buses(const BalancedOperatingPoint& point);
BusGroups multiconductor_bus_groups(const MulticonductorNetwork& net);
BusGroups operating_point_bus_groups(const MulticonductorOperatingPoint& point);

// Quantity values of an operating point column.
double quantity_value_at(const QuantityStorage& values, std::size_t row, std::size_t position,
                         std::size_t count);
// Stores x; false (and nothing written) when the stored bits equal x's.
bool set_quantity_value(QuantityStorage& values, std::size_t row, std::size_t position,
                        std::size_t count, double x);
std::optional<double> quantity_value_by_identity(const QuantityColumn& column, std::size_t row,
                                                 std::string_view identity);
// The number of time points of a table: what its columns state, at least
// row + 1.
std::size_t table_points(const QuantityTable& table, std::size_t row);

// A point being edited: the table is copied once, on the first write.
template <class Point>
struct WorkingPoint {
  Point point;
  std::shared_ptr<QuantityTable> own;  // null until the first write

  QuantityTable& exclusive_table() {
    if (!own) {
      own = point.quantities ? std::make_shared<QuantityTable>(*point.quantities)
                             : std::make_shared<QuantityTable>();
      point.quantities = own;
    }
    return *own;
  }
};

// An absent list becomes n copies of +infinity.
std::vector<double>& infinite_ratings_default(core::memory::OptionalBox<std::vector<double>>& ratings,
                                              std::size_t n);

namespace detail {
// The rows a column holds values for.
std::size_t column_points(const QuantityColumn& column);
// Writes x at (row, identity) of the named column, first creating the column
// from `defaults` (every row) when the table has none; the changed flag.
Result<bool> write_point_column(QuantityTable& table, std::size_t row, std::string_view name,
                                const operating::IdentityLayout& layout,
                                const std::vector<double>& defaults, std::string_view identity,
                                double x);
}  // namespace detail

// Single-update appliers.
Status apply_balanced_network_update(BalancedNetwork& net, const OperatingPointUpdate& u,
                                     ChangeRegister& reg);
Status apply_branch_thermal_rating(BalancedNetwork& net, const NetworkUpdate& u,
                                   ChangeRegister& reg);
Status apply_balanced_point_update(WorkingPoint<BalancedOperatingPoint>& point,
                                   const OperatingPointUpdate& u, ChangeRegister& reg);
Status apply_multiconductor_point_update(MulticonductorNetwork& net, const OperatingPointUpdate& u,
                                         ChangeRegister& reg);
Status apply_multiconductor_network_update(MulticonductorNetwork& net, const NetworkUpdate& u,
                                           ChangeRegister& reg);
Status apply_multiconductor_operating_point_update(
    WorkingPoint<MulticonductorOperatingPoint>& point, const OperatingPointUpdate& u,
    ChangeRegister& reg);

// Batch drivers: the value is replaced only when every update succeeded.
Result<UpdateReport> apply_balanced_network_point_updates(
    BalancedNetwork& net, std::span<const OperatingPointUpdate> batch);
Result<UpdateReport> apply_balanced_network_updates(BalancedNetwork& net,
                                                    std::span<const NetworkUpdate> batch);
Result<UpdateReport> apply_balanced_operating_point_updates(
    BalancedOperatingPoint& point, std::span<const OperatingPointUpdate> batch);
Result<UpdateReport> apply_multiconductor_point_updates(
    MulticonductorNetwork& net, std::span<const OperatingPointUpdate> batch);
Result<UpdateReport> apply_multiconductor_network_updates(MulticonductorNetwork& net,
                                                          std::span<const NetworkUpdate> batch);
Result<UpdateReport> apply_multiconductor_operating_point_updates(
    MulticonductorOperatingPoint& point, std::span<const OperatingPointUpdate> batch);

// Instance edits: the batch on a private handle of the instance's network,
// the groupings before and after, then the rebuild; the instance is replaced
// only on success. An empty batch touches nothing.
Result<UpdateReport> edit_ac_pf_instance(instance::AcPfInstance& inst,
                                         std::span<const CalculationUpdate> batch);
Result<UpdateReport> edit_dc_pf_instance(instance::DcPfInstance& inst,
                                         std::span<const CalculationUpdate> batch);
Result<UpdateReport> edit_ac_opf_instance(instance::AcOpfInstance& inst,
                                          std::span<const CalculationUpdate> batch);
Result<UpdateReport> edit_dc_opf_instance(instance::DcOpfInstance& inst,
                                          std::span<const CalculationUpdate> batch);
Result<UpdateReport> edit_mc_ac_pf_instance(instance::McAcPfInstance& inst,
                                            std::span<const CalculationUpdate> batch);
Result<UpdateReport> edit_mc_ac_opf_instance(instance::McAcOpfInstance& inst,
                                             std::span<const CalculationUpdate> batch);

inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace kelvane::prob::update
