// Typed updates on a balanced network and on its operating points.
#include <bit>
#include <cmath>
#include <limits>

#include "core/diagnostic/codes.hpp"
#include "prob/operating/series.hpp"
#include "prob/update/apply.hpp"

namespace kelvane::prob::update {

namespace codes = core::diagnostic::codes;
using K = OperatingPointKind;

namespace {

constexpr double scale_of(PowerUnit u) {
  return u == PowerUnit::mega ? 1.0 : 1e-6;
}

// The default branch answers for generator reactive power and for every kind not listed, so the
// text is right only for the four power kinds. Both callers test has_terminal(u.kind) before
// asking for it.
std::string_view terminal_label(K k) {
  switch (k) {
    case K::load_active_power:
      return "load active power";
    case K::load_reactive_power:
      return "load reactive power";
    case K::generator_active_power:
      return "generator active power";
    default:
      return "generator reactive power";
  }
}

// Shared by the network, rating and point appliers, so a terminal on a balanced update is refused
// with one code and wording. Each caller does this before it looks up a target or writes anything.
Status refuse_terminal(std::string_view label) {
  return Error::from_registry(
      codes::VALIDATE_UPDATE_FIELD_UNSUPPORTED,
      "a balanced " + std::string(label) + " update does not name a terminal");
}

// The checked value of an update in the unit the balanced model holds, or
// the flag for the three service and switch kinds.
Result<double> checked_value(const OperatingPointUpdate& u) {
  // Each case reads the alternative of u.value that belongs to its kind: a power quantity, a plain
  // double or a bool. std::get throws when the alternative does not match, so kind and value must
  // agree before an update gets here; a mismatch does not come back as an Error.
  switch (u.kind) {
    case K::load_active_power:
    case K::generator_active_power: {
      const auto& q = std::get<ActivePower>(u.value);
      return finite_scaled_value("active power", q.value, scale_of(q.unit));
    }
    case K::load_reactive_power:
    case K::generator_reactive_power: {
      const auto& q = std::get<ReactivePower>(u.value);
      return finite_scaled_value("reactive power", q.value, scale_of(q.unit));
    }
    case K::generator_voltage_magnitude:
      return positive_value("generator voltage magnitude", std::get<double>(u.value));
    case K::transformer_tap_ratio:
      return positive_value("transformer tap ratio", std::get<double>(u.value));
    case K::transformer_phase_shift: {
      // Only NaN and the infinities are refused here. Zero and negative shifts pass, unlike the
      // tap ratio above, which goes through the positive check.
      double v = std::get<double>(u.value);
      if (!std::isfinite(v))
        return Error::from_registry(codes::VALIDATE_UPDATE_VALUE_INVALID,
                                    "transformer phase shift must be finite");
      return v;
    }
    case K::generator_in_service:
    case K::branch_in_service:
    case K::switch_closed:
      // The number serves the operating point path, where flags are stored as doubles. The network
      // applier ignores it and reads the bool from the update again.
      return std::get<bool>(u.value) ? 1.0 : 0.0;
  }
  return 0.0;
}

// Turns the target into a row position in the table its kind edits. Loads, generators, branches
// and switches pass the register so that lookups are shared across the batch; transformer lookups
// take no register and so do not use that cache.
Result<std::size_t> resolve_target(const BalancedNetwork& net, const OperatingPointUpdate& u,
                                   ChangeRegister& reg) {
  switch (u.kind) {
    case K::load_active_power:
    case K::load_reactive_power:
      return resolve_load(net, u.target, &reg);
    case K::generator_active_power:
    case K::generator_reactive_power:
    case K::generator_voltage_magnitude:
    case K::generator_in_service:
      return resolve_generator(net, u.target, &reg);
    case K::branch_in_service:
      return resolve_branch(net, u.target, &reg);
    case K::transformer_tap_ratio:
    case K::transformer_phase_shift:
      return resolve_transformer(net, u.target);
    case K::switch_closed:
      return resolve_switch(net, u.target, &reg);
  }
  return std::size_t{0};
}

// Only these two kinds can join or split buses. A generator going out of service is a service
// change too, but it leaves the grouping alone and must not trigger the regrouping.
bool connectivity_kind(K k) {
  return k == K::branch_in_service || k == K::switch_closed;
}

}  // namespace

// Checks run in the order terminal, value, target, and all of them precede the write. An update
// with both a bad value and an unknown target therefore reports the value; reordering changes
// which error callers see.
Status apply_balanced_network_update(BalancedNetwork& net, const OperatingPointUpdate& u,
                                     ChangeRegister& reg) {
  if (has_terminal(u.kind) && u.terminal) return refuse_terminal(terminal_label(u.kind));
  auto value = checked_value(u);
  if (!value) return std::move(value).error();
  auto pos = resolve_target(net, u, reg);
  if (!pos) return std::move(pos).error();
  const std::size_t i = *pos;
  const double v = *value;
  bool changed = false;
  switch (u.kind) {
    case K::load_active_power:
      // The old value has to be compared before the setter overwrites it. The comparison is on
      // bits, so 0.0 to -0.0 counts as a change, while writing an identical NaN pattern would not.
      changed = !same_bits((*net->loads)[i].p, v);
      tx::network::set_load_active_power(net, i, u.target, v);
      break;
    case K::load_reactive_power:
      changed = !same_bits((*net->loads)[i].q, v);
      tx::network::set_load_reactive_power(net, i, u.target, v);
      break;
    case K::generator_active_power:
      changed = !same_bits((*net->generators)[i].pg, v);
      tx::network::set_generator_active_power(net, i, u.target, v);
      break;
    case K::generator_reactive_power:
      changed = !same_bits((*net->generators)[i].qg, v);
      tx::network::set_generator_reactive_power(net, i, u.target, v);
      break;
    case K::generator_voltage_magnitude:
      changed = !same_bits((*net->generators)[i].vg, v);
      tx::network::set_generator_voltage_setpoint(net, i, u.target, v);
      break;
    case K::generator_in_service: {
      bool flag = std::get<bool>(u.value);
      changed = (*net->generators)[i].in_service != flag;
      net.generators_mut()[i].in_service = flag;
      break;
    }
    case K::branch_in_service: {
      bool flag = std::get<bool>(u.value);
      changed = (*net->branches)[i].in_service != flag;
      net.make_mut().branches.mut()[i].in_service = flag;
      break;
    }
    case K::transformer_tap_ratio: {
      double old = (*net->branches)[i].tap;
      // A stored tap of 0 stands for the nominal ratio 1, as on a branch that is a transformer
      // only through its shift. Setting 1.0 there stores 1.0 but reports no change; setting 1.05
      // reports one.
      if (old == 0.0) old = 1.0;
      changed = !same_bits(old, v);
      net.make_mut().branches.mut()[i].tap = v;
      break;
    }
    case K::transformer_phase_shift:
      changed = !same_bits((*net->branches)[i].shift, v);
      net.make_mut().branches.mut()[i].shift = v;
      break;
    case K::switch_closed: {
      bool flag = std::get<bool>(u.value);
      changed = (*net->switches)[i].closed != flag;
      net.make_mut().switches.mut()[i].closed = flag;
      break;
    }
  }
  // The duplicate check comes after the write, so a refused update has already altered `net`. That
  // is harmless only because the batch driver passes a working copy and drops it on error; do not
  // call this applier on a value that must survive a failure.
  return record_assignment(reg, u.target, field_of(u.kind), std::nullopt, changed,
                           changed && connectivity_kind(u.kind));
}

Status apply_branch_thermal_rating(BalancedNetwork& net, const NetworkUpdate& u,
                                   ChangeRegister& reg) {
  if (u.terminal) return refuse_terminal("branch thermal rating");
  // Scaling comes first, so the sign check and the comparison below both see the rating in the
  // unit of rate_a. A rating of 80000000 in the base unit is compared and stored as 80.
  auto scaled =
      finite_scaled_value("apparent power rating", u.rating.value, scale_of(u.rating.unit));
  if (!scaled) return std::move(scaled).error();
  auto v = nonnegative_value("apparent power rating", *scaled);
  if (!v) return std::move(v).error();
  auto pos = resolve_branch(net, u.branch, &reg);
  if (!pos) return std::move(pos).error();
  bool changed = !same_bits((*net->branches)[*pos].rate_a, *v);
  net.make_mut().branches.mut()[*pos].rate_a = *v;
  // The last argument is false because a rating cannot alter which buses are connected, so this
  // applier never raises the connectivity flag.
  return record_assignment(reg, u.branch, UpdateField::branch_thermal_rating, std::nullopt, changed,
                           false);
}

namespace {

// `name` is the key of the column in the point's quantity table and of the cached layout in the
// register. `table` is the prefix for the identities made up for rows without a uid.
struct PointQuantity {
  std::string_view name;
  std::string_view table;
};

// These names must match the keys of columns already in a point. With a different spelling,
// write_point_column would miss the existing column and build a second one from the network
// defaults. Tap and shift belong to the branch table, so their columns cover every branch, not
// just transformers.
PointQuantity point_quantity(K k) {
  switch (k) {
    case K::load_active_power:
      return {"load_active_power", "loads"};
    case K::load_reactive_power:
      return {"load_reactive_power", "loads"};
    case K::generator_active_power:
      return {"generator_active_power", "generators"};
    case K::generator_reactive_power:
      return {"generator_reactive_power", "generators"};
    case K::generator_voltage_magnitude:
      return {"generator_voltage_setpoint", "generators"};
    case K::generator_in_service:
      return {"generator_in_service", "generators"};
    case K::branch_in_service:
      return {"branch_in_service", "branches"};
    case K::transformer_tap_ratio:
      return {"branch_tap_ratio", "branches"};
    case K::transformer_phase_shift:
      return {"branch_phase_shift", "branches"};
    case K::switch_closed:
      return {"switch_closed", "switches"};
  }
  return {"switch_closed", "switches"};
}

// Fills both lists in row order, so entry i of each describes row i. A row without a uid gets its
// table name and zero-based position: the fourth load becomes "loads:3".
template <class Row, class Default>
void collect_rows(const std::vector<Row>& rows, std::string_view table,
                  std::vector<std::string>& ids, std::vector<double>& defaults, Default dflt) {
  ids.reserve(rows.size());
  defaults.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ids.push_back(rows[i].uid ? *rows[i].uid : std::string(table) + ":" + std::to_string(i));
    defaults.push_back(dflt(rows[i]));
  }
}

// The identity layout and network defaults of a quantity, built once per
// batch (the point's network does not change during a batch).
ChangeRegister::PointLayout& balanced_point_layout(const BalancedNetwork& net, K k,
                                                   ChangeRegister& reg) {
  PointQuantity q = point_quantity(k);
  auto it = reg.point_layouts.find(std::string(q.name));
  if (it != reg.point_layouts.end()) return it->second;
  std::vector<std::string> ids;
  std::vector<double> defaults;
  auto flag = [](bool b) { return b ? 1.0 : 0.0; };
  switch (k) {
    case K::load_active_power:
      collect_rows(*net->loads, q.table, ids, defaults, [](const auto& r) { return r.p; });
      break;
    case K::load_reactive_power:
      collect_rows(*net->loads, q.table, ids, defaults, [](const auto& r) { return r.q; });
      break;
    case K::generator_active_power:
      collect_rows(*net->generators, q.table, ids, defaults, [](const auto& r) { return r.pg; });
      break;
    case K::generator_reactive_power:
      collect_rows(*net->generators, q.table, ids, defaults, [](const auto& r) { return r.qg; });
      break;
    case K::generator_voltage_magnitude:
      collect_rows(*net->generators, q.table, ids, defaults, [](const auto& r) { return r.vg; });
      break;
    case K::generator_in_service:
      collect_rows(*net->generators, q.table, ids, defaults,
                   [&](const auto& r) { return flag(r.in_service); });
      break;
    case K::branch_in_service:
      collect_rows(*net->branches, q.table, ids, defaults,
                   [&](const auto& r) { return flag(r.in_service); });
      break;
    case K::transformer_tap_ratio:
      // Uses the same reading of tap 0 as the network applier, so a new column starts from the
      // effective ratio 1 and an update to 1.0 counts as unchanged on both paths.
      collect_rows(*net->branches, q.table, ids, defaults,
                   [](const auto& r) { return r.tap == 0.0 ? 1.0 : r.tap; });
      break;
    case K::transformer_phase_shift:
      collect_rows(*net->branches, q.table, ids, defaults, [](const auto& r) { return r.shift; });
      break;
    case K::switch_closed:
      collect_rows(*net->switches, q.table, ids, defaults,
                   [&](const auto& r) { return flag(r.closed); });
      break;
  }
  // A failed layout is kept in the entry because the function returns a reference and has no error
  // result. `layout` is then null, so the caller must test `failure` before dereferencing it.
  ChangeRegister::PointLayout entry;
  auto layout = operating::identity_positions(q.name, std::move(ids));
  if (!layout)
    entry.failure.emplace(std::move(layout).error());
  else
    entry.layout = std::make_shared<const operating::IdentityLayout>(std::move(layout).value());
  entry.defaults = std::move(defaults);
  return reg.point_layouts.emplace(std::string(q.name), std::move(entry)).first->second;
}

}  // namespace

namespace detail {

std::size_t column_points(const QuantityColumn& column) {
  if (const auto* dense = std::get_if<operating::DenseStorage>(&column.storage)) {
    // Dense values hold one block of n per point, so 12 values over 3 components make 4 points. An
    // empty layout yields 0, which avoids dividing by zero and puts every row out of range.
    std::size_t n = column.layout.size();
    return n == 0 ? 0 : dense->values.size() / n;
  }
  // This storage keeps one overrides entry per point, so their number is the number of rows.
  return std::get<operating::BaseWithChangesStorage>(column.storage).overrides.size();
}

// Writes one value of a point's column, creating the column from the
// defaults when the point has none; records nothing.
Result<bool> write_point_column(QuantityTable& table, std::size_t row, std::string_view name,
                                const operating::IdentityLayout& layout,
                                const std::vector<double>& defaults, std::string_view identity,
                                double x) {
  // `layout` and `defaults` matter only when the column is missing. An existing column is used
  // with its own layout, whose positions may differ from the ones passed in.
  auto it = table.find(name);
  if (it == table.end()) {
    if (defaults.size() != layout.size())
      return Error::from_registry(codes::BUILD_OPERATING_POINT_SHAPE_MISMATCH,
                                  std::string(name) + ": " + std::to_string(defaults.size()) +
                                      " defaults supplied for " + std::to_string(layout.size()) +
                                      " components");
    // Taking the count from the table gives the new column as many points as its neighbours state,
    // and at least row + 1, so the row being written exists.
    std::size_t points = table_points(table, row);
    // Tests by division whether points * components * sizeof(double) fits in size_t, since the
    // product itself could wrap. Empty defaults are skipped first because they would divide by
    // zero.
    if (!defaults.empty() &&
        points > std::numeric_limits<std::size_t>::max() / defaults.size() / sizeof(double))
      return operating::points_by_elements_overflow(name, points, defaults.size());
    std::vector<double> values;
    values.reserve(points * defaults.size());
    // Repeats the defaults for each point, so points other than `row` keep the network's values.
    // Two points with defaults {1.5, 0} give 1.5, 0, 1.5, 0.
    for (std::size_t r = 0; r < points; ++r)
      values.insert(values.end(), defaults.begin(), defaults.end());
    auto column = operating::dense_quantity_values(name, layout, points, std::move(values));
    if (!column) return std::move(column).error();
    // The column stays in the table even if the identity lookup below fails or the value equals
    // the default. In the latter case the result is false, so no change is reported although the
    // table gained a column.
    it = table.emplace(std::string(name), std::move(column).value()).first;
  }
  QuantityColumn& column = it->second;
  auto pos = column.layout.positions.find(std::string(identity));
  if (pos == column.layout.positions.end())
    return Error::from_registry(
        codes::BUILD_OPERATING_POINT_IDENTITY_UNKNOWN,
        std::string(name) + ": unknown component identity `" + std::string(identity) + "`");
  // The row must be checked before the write, because an existing column may hold fewer points
  // than `row` needs.
  if (row >= column_points(column))
    return Error::from_registry(
        codes::BUILD_OPERATING_POINT_SHAPE_MISMATCH,
        std::string(name) + ": the column holds no values for point " + std::to_string(row));
  return set_quantity_value(column.storage, row, pos->second, column.layout.size(), x);
}

}  // namespace detail

}  // namespace kelvane::prob::update

namespace kelvane::prob::update {

// Here the target is resolved before the value is checked, the reverse of the network applier, so
// an update wrong in both respects reports the target.
Status apply_balanced_point_update(WorkingPoint<BalancedOperatingPoint>& wp,
                                   const OperatingPointUpdate& u, ChangeRegister& reg) {
  if (has_terminal(u.kind) && u.terminal) return refuse_terminal(terminal_label(u.kind));
  const BalancedNetwork& net = wp.point.network;
  // The position serves only to reject unknown targets. The write below finds its place by
  // identity in the column's own layout.
  auto pos = resolve_target(net, u, reg);
  if (!pos) return std::move(pos).error();
  auto value = checked_value(u);
  if (!value) return std::move(value).error();
  auto& layout = balanced_point_layout(net, u.kind, reg);
  if (layout.failure) return std::move(*layout.failure);  // the batch ends here
  PointQuantity q = point_quantity(u.kind);
  // exclusive_table() copies the quantity table on the first call of the batch and returns the
  // same copy afterwards, so later updates see earlier writes while other holders of the original
  // table do not.
  auto changed =
      detail::write_point_column(wp.exclusive_table(), wp.point.row, q.name, *layout.layout,
                                 layout.defaults, u.target.local_id(), *value);
  if (!changed) return std::move(changed).error();
  return record_assignment(reg, u.target, field_of(u.kind), std::nullopt, *changed,
                           *changed && connectivity_kind(u.kind));
}

Result<UpdateReport> apply_balanced_network_point_updates(
    BalancedNetwork& net, std::span<const OperatingPointUpdate> batch) {
  return apply_batch(net, batch, apply_balanced_network_update,
                     [](const BalancedNetwork& a, const BalancedNetwork& b) {
                       // Compares the groupings before and after the whole batch, not per update.
                       // Opening a switch that runs beside a closed one is listed as a change, yet
                       // the groups stay equal and connectivity is reported as false.
                       return regroup_balanced_buses(a) != regroup_balanced_buses(b);
                     });
}

// The thermal rating applier passes false for connectivity, so the flag stays unset and
// apply_batch short-circuits before calling the lambda. Its `true` never reaches the report.
Result<UpdateReport> apply_balanced_network_updates(BalancedNetwork& net,
                                                    std::span<const NetworkUpdate> batch) {
  // Ratings never regroup the buses.
  return apply_batch(net, batch, apply_branch_thermal_rating,
                     [](const BalancedNetwork&, const BalancedNetwork&) { return true; });
}

Result<UpdateReport> apply_balanced_operating_point_updates(
    BalancedOperatingPoint& point, std::span<const OperatingPointUpdate> batch) {
  // The loop is written out instead of using apply_batch because the applier needs a WorkingPoint,
  // which remembers whether the table was already copied. With `own` null, the handle shares the
  // caller's table until the first write.
  WorkingPoint<BalancedOperatingPoint> work{point, nullptr};
  ChangeRegister reg;
  for (const auto& u : batch)
    if (auto r = apply_balanced_point_update(work, u, reg); !r) return std::move(r).error();
  // This must run before the move below, while `point` still holds the state from before the
  // batch. The flag is tested first, so batches that change no branch service or switch state skip
  // both groupings.
  bool connectivity = reg.connectivity_changed && regroup_balanced_point_buses(point) !=
                                                      regroup_balanced_point_buses(work.point);
  point = std::move(work.point);
  return UpdateReport{std::move(reg.changes), connectivity};
}

}  // namespace kelvane::prob::update
