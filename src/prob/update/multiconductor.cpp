// Typed updates on a multiconductor network and on its operating points.
#include <bit>
#include <cmath>

#include "core/diagnostic/codes.hpp"
#include "prob/update/apply.hpp"

namespace kelvane::prob::update {

namespace codes = core::diagnostic::codes;
using K = OperatingPointKind;

namespace {

// Factor to the base unit: 1.5 in the mega unit becomes 1.5e6, and a base value keeps its number.
constexpr double mc_scale(PowerUnit u) {
  return u == PowerUnit::mega ? 1e6 : 1.0;
}

// The phrase of a kind this model does not hold, or empty.
std::string_view unsupported_phrase(K k) {
  // Both single-update functions for points ask this first, so the code after it deals with four
  // power kinds and switch_closed only.
  switch (k) {
    case K::generator_voltage_magnitude:
      return "a generator voltage setpoint";
    case K::generator_in_service:
      return "generator service status";
    case K::branch_in_service:
      return "branch service status";
    case K::transformer_tap_ratio:
      return "one transformer tap ratio without a winding number";
    case K::transformer_phase_shift:
      return "a transformer phase shift";
    // A kind added to the enum without a case here passes as supported and, not being
    // switch_closed, is then handled as a power kind.
    default:
      return {};
  }
}

// Meant for power kinds only. The default stands for generator_reactive_power, so callers branch
// off switch_closed before coming here.
std::string_view power_phrase(K k) {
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

// For a power kind, false means the generator table. For other kinds false says nothing of the
// sort, so test them first.
bool is_load_kind(K k) {
  return k == K::load_active_power || k == K::load_reactive_power;
}
// For a power kind, false means reactive power; power_list relies on this to choose q_nom.
bool is_active_kind(K k) {
  return k == K::load_active_power || k == K::generator_active_power;
}

Error unsupported(std::string_view model, std::string_view phrase) {
  return Error::from_registry(codes::VALIDATE_UPDATE_FIELD_UNSUPPORTED,
                              std::string(model) + " does not define " + std::string(phrase));
}

Error terminal_required(std::string_view phrase) {
  return Error::from_registry(
      codes::VALIDATE_UPDATE_TERMINAL_UNKNOWN,
      "a conductor resolved " + std::string(phrase) + " update must name a terminal");
}

// Compares the type text exactly. It runs before the name lookup, so a load and a generator
// sharing a name cannot be taken for one another.
Status check_type(const ComponentId& c, std::string_view required) {
  if (c.component_type() == required) return {};
  return Error::from_registry(codes::VALIDATE_UPDATE_COMPONENT_TYPE,
                              c.text() + " has component type `" + c.component_type() +
                                  "`; this field requires `" + std::string(required) + "`");
}

// Returns an index and not a reference, so a caller can look a row up in the read-only tables and
// later use the same position in the mutable ones.
template <class Row>
Result<std::size_t> resolve_by_name(const std::vector<Row>& rows, const ComponentId& c) {
  std::optional<std::size_t> match;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].name != c.local_id()) continue;
    // The scan goes on after a match to find duplicates. With rows a, b, a and target a, the match
    // at 0 is followed by another at 2 and the result is an error, not the first row.
    if (match)
      return Error::from_registry(codes::VALIDATE_UPDATE_COMPONENT_AMBIGUOUS,
                                  "the target contains more than one component `" + c.text() + "`");
    match = i;
  }
  if (match) return *match;
  return Error::from_registry(codes::VALIDATE_UPDATE_COMPONENT_UNKNOWN,
                              "the target contains no component `" + c.text() + "`");
}

// Precondition: the value holds ActivePower or ReactivePower. With a double or bool inside,
// std::get throws std::bad_variant_access instead of returning an error.
double power_value(const OperatingPointUpdate& u) {
  if (const auto* p = std::get_if<ActivePower>(&u.value)) return p->value;
  return std::get<ReactivePower>(u.value).value;
}
PowerUnit power_unit(const OperatingPointUpdate& u) {
  if (const auto* p = std::get_if<ActivePower>(&u.value)) return p->unit;
  return std::get<ReactivePower>(u.value).unit;
}

template <class Row>
const std::vector<double>& power_list(const Row& row, K k) {
  return is_active_kind(k) ? row.p_nom : row.q_nom;
}
// The mutable twin of the reader above; overload resolution picks it when the row comes from
// tables_mut().
template <class Row>
std::vector<double>& power_list(Row& row, K k) {
  return is_active_kind(k) ? row.p_nom : row.q_nom;
}

}  // namespace

// Every check that can return an error comes before tables_mut() is called, so a refused update
// writes nothing to net.
Status apply_multiconductor_point_update(MulticonductorNetwork& net, const OperatingPointUpdate& u,
                                         ChangeRegister& reg) {
  if (auto phrase = unsupported_phrase(u.kind); !phrase.empty())
    return unsupported("MulticonductorNetwork", phrase);
  if (u.kind == K::switch_closed) {
    if (auto r = check_type(u.target, "switch"); !r) return r;
    auto pos = resolve_by_name(net.tables().switches, u.target);
    if (!pos) return std::move(pos).error();
    bool closed = std::get<bool>(u.value);
    bool old_open = net.tables().switches[*pos].open;
    // The table stores open while the update says closed, so equal flags mean a change: open true
    // with closed true flips the switch, while open false with closed true changes nothing.
    bool changed = old_open == closed;
    net.tables_mut().switches[*pos].open = !closed;
    // Changed is passed twice: once for the field and once as the connectivity argument, since
    // only a switch that really flips can regroup buses. A switch has no terminal, hence nullopt.
    return record_assignment(reg, u.target, UpdateField::switch_closed, std::nullopt, changed,
                             changed);
  }
  // Power is stored per conductor, so a missing terminal is refused rather than spread over the
  // phases.
  if (!u.terminal) return terminal_required(power_phrase(u.kind));
  std::string_view label = is_active_kind(u.kind) ? "active power" : "reactive power";
  // The value is checked before the target here, so an update with a bad value and a wrong
  // component type reports the value error.
  auto value = finite_scaled_value(label, power_value(u), mc_scale(power_unit(u)));
  if (!value) return std::move(value).error();
  bool load = is_load_kind(u.kind);
  if (auto r = check_type(u.target, load ? "load" : "generator"); !r) return r;
  const auto& t = net.tables();
  auto pos = load ? resolve_by_name(t.loads, u.target) : resolve_by_name(t.generators, u.target);
  if (!pos) return std::move(pos).error();
  const auto& names = load ? t.loads[*pos].terminal_map : t.generators[*pos].terminal_map;
  // The count comes from the value list and not from the terminal map, because the two may differ
  // in length; the position lookup receives both.
  std::size_t count = load ? power_list(t.loads[*pos], u.kind).size()
                           : power_list(t.generators[*pos], u.kind).size();
  auto at = terminal_value_position(names, count, *u.terminal, u.target, label);
  if (!at) return std::move(at).error();
  // Positions pos and at were found through the const view and are plain indices, so they stay
  // usable on the tables obtained here.
  auto& tm = net.tables_mut();
  std::vector<double>& list =
      load ? power_list(tm.loads[*pos], u.kind) : power_list(tm.generators[*pos], u.kind);
  // Has to be computed before the write below, which overwrites the old value. The assignment is
  // made and recorded either way, with this flag telling the two cases apart.
  bool changed = !same_bits(list[*at], *value);
  list[*at] = *value;
  return record_assignment(reg, u.target, field_of(u.kind), u.terminal, changed, false);
}

// Sets the rating of one conductor of one line. As with power updates, all checks finish before
// the mutable tables are requested.
Status apply_multiconductor_network_update(MulticonductorNetwork& net, const NetworkUpdate& u,
                                           ChangeRegister& reg) {
  if (auto r = check_type(u.branch, "line"); !r) return r;
  if (!u.terminal) return terminal_required("line thermal rating");
  auto scaled =
      finite_scaled_value("apparent power rating", u.rating.value, mc_scale(u.rating.unit));
  if (!scaled) return std::move(scaled).error();
  // The sign is tested on the scaled number, after finiteness; zero is not negative and so is a
  // legal rating by that rule.
  auto value = nonnegative_value("apparent power rating", *scaled);
  if (!value) return std::move(value).error();
  auto pos = resolve_by_name(net.tables().lines, u.branch);
  if (!pos) return std::move(pos).error();
  const auto& line = net.tables().lines[*pos];
  // Ratings are indexed by the terminals of the from side, so a terminal name found only on the to
  // side does not resolve.
  auto at = terminal_position(line.terminal_map_from, *u.terminal, u.branch);
  if (!at) return std::move(at).error();
  // A rating list that exists must be as long as the from-side terminal map, otherwise position at
  // could point outside it. With three terminals and two ratings, the third position would be past
  // the end.
  if (line.s_max && line.s_max->size() != line.terminal_map_from.size())
    return Error::from_registry(
        codes::BUILD_OPERATING_POINT_SHAPE_MISMATCH,
        u.branch.text() + " has a thermal rating count that differs from its terminal count");
  auto& edited = net.tables_mut().lines[*pos];
  // A line may have no ratings yet. The helper gets the optional and the terminal count, and the
  // list it returns is the one indexed below.
  auto& ratings = infinite_ratings_default(edited.s_max, edited.terminal_map_from.size());
  bool changed = !same_bits(ratings[*at], *value);
  ratings[*at] = *value;
  return record_assignment(reg, u.branch, UpdateField::branch_thermal_rating, u.terminal, changed,
                           false);
}

namespace {

// Identities and defaults of a multiconductor point quantity, built once per
// batch.
ChangeRegister::PointLayout& mc_point_layout(const MulticonductorNetwork& net,
                                             std::string_view quantity, K k, ChangeRegister& reg) {
  // Layouts are cached in the register by quantity name. The first update of a quantity pays for
  // the scan, and later ones reuse its defaults, which hold because point updates write to the
  // table and not to the network.
  auto it = reg.point_layouts.find(std::string(quantity));
  if (it != reg.point_layouts.end()) return it->second;
  const auto& t = net.tables();
  std::vector<std::string> ids;
  std::vector<double> defaults;
  auto terminals = [&](const auto& rows) {
    for (const auto& r : rows) {
      const auto& list = power_list(r, k);
      // The terminal map drives the loop, so a short value list is padded. Load x with terminals
      // 1, 2, n and values 10, 20 gives x/1, x/2, x/n with defaults 10, 20, 0.
      for (std::size_t i = 0; i < r.terminal_map.size(); ++i) {
        ids.push_back(r.name + "/" + r.terminal_map[i]);
        defaults.push_back(i < list.size() ? list[i] : 0.0);
      }
    }
  };
  if (k == K::switch_closed) {
    for (const auto& s : t.switches) {
      ids.push_back(s.name);
      // The column holds closed as a number, the reverse of the stored open flag: an open switch
      // defaults to 0 and a closed one to 1.
      defaults.push_back(s.open ? 0.0 : 1.0);
    }
  } else if (is_load_kind(k)) {
    terminals(t.loads);
  } else {
    terminals(t.generators);
  }
  ChangeRegister::PointLayout entry;
  // A single NaN or infinity among the defaults fails the whole quantity, even when the update
  // targets another component.
  bool finite = true;
  for (double d : defaults) finite = finite && std::isfinite(d);
  if (!finite) {
    // The function returns a reference, so an error is kept in the entry and the caller must test
    // failure before it dereferences layout, which stays null in that case.
    entry.failure.emplace(Error::from_registry(
        codes::BUILD_OPERATING_POINT_SHAPE_MISMATCH,
        std::string(quantity) + " defaults do not align with the component terminals"));
  } else {
    auto layout = operating::identity_positions(quantity, std::move(ids));
    if (!layout)
      entry.failure.emplace(std::move(layout).error());
    else
      entry.layout = std::make_shared<const operating::IdentityLayout>(std::move(layout).value());
  }
  entry.defaults = std::move(defaults);
  // The entry is stored even when it failed. The reference returned is to the stored entry, not to
  // the local one.
  return reg.point_layouts.emplace(std::string(quantity), std::move(entry)).first->second;
}

// These texts serve as the cache key and as the column name, so each kind needs its own. The
// default stands for switch_closed.
std::string_view mc_quantity(K k) {
  switch (k) {
    case K::load_active_power:
      return "load_active_power";
    case K::load_reactive_power:
      return "load_reactive_power";
    case K::generator_active_power:
      return "generator_active_power";
    case K::generator_reactive_power:
      return "generator_reactive_power";
    default:
      return "switch_closed";
  }
}

}  // namespace

// Unlike the network version, this writes one number into the row of the working table and only
// reads the network, which provides identities, terminals and defaults.
Status apply_multiconductor_operating_point_update(WorkingPoint<MulticonductorOperatingPoint>& wp,
                                                   const OperatingPointUpdate& u,
                                                   ChangeRegister& reg) {
  if (auto phrase = unsupported_phrase(u.kind); !phrase.empty())
    return unsupported("OperatingPoint<MulticonductorNetwork>", phrase);
  const auto& t = wp.point.network.tables();
  std::string identity;
  double x = 0.0;
  if (u.kind == K::switch_closed) {
    if (auto r = check_type(u.target, "switch"); !r) return r;
    auto pos = resolve_by_name(t.switches, u.target);
    if (!pos) return std::move(pos).error();
    identity = u.target.local_id();
    // Same coding as the switch defaults in mc_point_layout, so writing the default state again
    // compares as equal.
    x = std::get<bool>(u.value) ? 1.0 : 0.0;
  } else {
    if (!u.terminal) return terminal_required(power_phrase(u.kind));
    bool load = is_load_kind(u.kind);
    if (auto r = check_type(u.target, load ? "load" : "generator"); !r) return r;
    auto pos = load ? resolve_by_name(t.loads, u.target) : resolve_by_name(t.generators, u.target);
    if (!pos) return std::move(pos).error();
    std::string_view label = is_active_kind(u.kind) ? "active power" : "reactive power";
    const auto& names = load ? t.loads[*pos].terminal_map : t.generators[*pos].terminal_map;
    std::size_t count = load ? power_list(t.loads[*pos], u.kind).size()
                             : power_list(t.generators[*pos], u.kind).size();
    auto at = terminal_value_position(names, count, *u.terminal, u.target, label);
    if (!at) return std::move(at).error();
    auto value = finite_scaled_value(label, power_value(u), mc_scale(power_unit(u)));
    if (!value) return std::move(value).error();
    // Must be spelled exactly as mc_point_layout builds its ids, name then slash then terminal, or
    // the identity will not be found in the layout.
    identity = u.target.local_id() + "/" + *u.terminal;
    x = *value;
  }
  std::string_view quantity = mc_quantity(u.kind);
  auto& layout = mc_point_layout(wp.point.network, quantity, u.kind, reg);
  if (layout.failure) return std::move(*layout.failure);  // the batch ends here
  // The result carries a bool: an error means the write failed, while false means the cell already
  // held the value.
  auto changed = detail::write_point_column(wp.exclusive_table(), wp.point.row, quantity,
                                            *layout.layout, layout.defaults, identity, x);
  if (!changed) return std::move(changed).error();
  // Switch records drop any terminal the update carries, and only a switch whose value changed
  // raises the connectivity argument.
  bool sw = u.kind == K::switch_closed;
  return record_assignment(reg, u.target, field_of(u.kind), sw ? std::nullopt : u.terminal,
                           *changed, sw && *changed);
}

Result<UpdateReport> apply_multiconductor_point_updates(
    MulticonductorNetwork& net, std::span<const OperatingPointUpdate> batch) {
  // Grouping is compared between two whole networks, so several switch changes that cancel out do
  // not count as a connectivity change.
  return apply_batch(net, batch, apply_multiconductor_point_update,
                     [](const MulticonductorNetwork& a, const MulticonductorNetwork& b) {
                       return multiconductor_bus_groups(a) != multiconductor_bus_groups(b);
                     });
}

Result<UpdateReport> apply_multiconductor_network_updates(MulticonductorNetwork& net,
                                                          std::span<const NetworkUpdate> batch) {
  // A thermal rating never joins or splits buses, so the comparison is a constant and no groups
  // are computed.
  return apply_batch(
      net, batch, apply_multiconductor_network_update,
      [](const MulticonductorNetwork&, const MulticonductorNetwork&) { return false; });
}

Result<UpdateReport> apply_multiconductor_operating_point_updates(
    MulticonductorOperatingPoint& point, std::span<const OperatingPointUpdate> batch) {
  // Updates go to this working point, which starts with no table of its own. The caller's point is
  // assigned only once the whole batch has passed.
  WorkingPoint<MulticonductorOperatingPoint> work{point, nullptr};
  ChangeRegister reg;
  for (const auto& u : batch)
    if (auto r = apply_multiconductor_operating_point_update(work, u, reg); !r)
      return std::move(r).error();
  // The flag spares the two group computations when no switch changed. It is not enough by itself:
  // a switch that moves inside a loop may leave the groups equal. This must precede the move of
  // work.point.
  bool connectivity = reg.connectivity_changed &&
                      operating_point_bus_groups(point) != operating_point_bus_groups(work.point);
  point = std::move(work.point);
  return UpdateReport{std::move(reg.changes), connectivity};
}

}  // namespace kelvane::prob::update
