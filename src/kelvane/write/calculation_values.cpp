/*
 * Copies the network behind an operating point or a solution and overwrites fields of the copy
 * with calculated values, so that the result can be emitted as an ordinary network. Operating
 * point columns are matched to table rows or terminals by position. Solution values are matched by
 * bus id or by branch and generator label, except a power flow dispatch, which goes by position.
 * The checks come before the mutable accessors, so a table stays shared when a check fails. A row
 * that a solution's layout does not name keeps its fields.
 */
#include "kelvane/write/calculation_values.hpp"

#include <algorithm>
#include <string>

#include "core/diagnostic/codes.hpp"

namespace kelvane::write {

namespace {

namespace codes = core::diagnostic::codes;
using prob::operating::QuantityColumn;
using tx::network::BalancedNetwork;

// Used for bus voltage angles of operating points: 0.5236 rad becomes about 30 degrees.
constexpr double kDegreesPerRadian = 57.29577951308232;

// NaN counts as nonzero, so a service or switch flag turns false only for an exact zero, negative
// zero included.
bool nonzero(double v) {
  return v != 0.0 || v != v;
}

core::diagnostic::Diagnostic omitted(std::string message) {
  return core::diagnostic::Diagnostic::from_entry(codes::EMIT_OPERATING_POINT_DATA_OMITTED,
                                                  message);
}

// Writes value i of the point's column into element i of `table` for every
// i the column and the table both hold. The table is reached (and so
// copied) only when there is something to write.
// Whether the column's storage holds every element of the point's row; a
// point built by the series builders always does.
bool holds_row(const QuantityColumn& column, std::size_t row) {
  // The layout gives the number of elements in one row; with none there is nothing to hold, and
  // the division below would be by zero.
  const std::size_t e = column.layout.size();
  if (e == 0) return false;
  // Dense values lie row after row, and the integer division counts complete rows only: 10 values
  // with 4 elements per row give rows 0 and 1, and the last 2 values do not make a row 2.
  if (const auto* dense = std::get_if<prob::operating::DenseStorage>(&column.storage))
    return row < dense->values.size() / e;
  // This storage keeps one base row plus a list of changed positions for each row, so the row
  // needs its own list, even an empty one, and a base that covers every element.
  const auto& bwc = std::get<prob::operating::BaseWithChangesStorage>(column.storage);
  if (row >= bwc.overrides.size() || bwc.base.size() < e) return false;
  // One position outside the layout rejects the whole row, so a column is written from a
  // consistent row or not at all.
  for (const auto& [position, value] : bwc.overrides[row])
    if (position >= e) return false;
  return true;
}

// Shared by the balanced quantities: get_table yields the mutable table and set stores one value
// in one element.
template <class Point, class GetTable, class Set>
void write_column(const Point& point, std::string_view quantity, GetTable get_table, Set set) {
  const QuantityColumn* column = point.column(quantity);
  // An absent column, an empty layout or an incomplete row leaves the field as the network already
  // has it, without a finding.
  if (!column || column->layout.size() == 0 || !holds_row(*column, point.row)) return;
  auto& table = get_table();
  // Element i goes to table row i with no id lookup, so both must have the same order. With 3
  // column elements and 5 table rows, the last 2 rows keep their values.
  const std::size_t n = std::min(column->layout.size(), table.size());
  for (std::size_t i = 0; i < n; ++i) set(table[i], column->value_at(point.row, i));
}

}  // namespace

// Works on one row of the point, point.row, and writes each known quantity independently, so a
// missing column does not hold back the others.
std::pair<BalancedNetwork, Findings> emit_operating_point_quantities(
    const prob::operating::BalancedOperatingPoint& point, std::string_view target) {
  BalancedNetwork net = point.network;
  Findings findings;
  if (!point.quantities || point.quantities->empty()) return {std::move(net), std::move(findings)};
  // Tables that have no rows are never made unique.
  auto buses = [&]() -> std::vector<tx::network::Bus>& { return net.make_mut().buses.mut(); };
  // The explicit reference return type matters in these lambdas: without it they would return a
  // copy of the table and the writes would be lost.
  auto gens = [&]() -> std::vector<tx::network::Generator>& { return net.generators_mut(); };
  auto loads = [&]() -> std::vector<tx::network::Load>& { return net.loads_mut(); };
  auto branches = [&]() -> std::vector<tx::network::Branch>& {
    return net.make_mut().branches.mut();
  };
  auto switches = [&]() -> std::vector<tx::network::Switch>& {
    return net.make_mut().switches.mut();
  };
  if (!net->buses->empty()) {
    write_column(point, "bus_voltage_magnitude", buses, [](auto& b, double v) { b.vm = v; });
    write_column(point, "bus_voltage_angle", buses,
                 [](auto& b, double v) { b.va = v * kDegreesPerRadian; });
  }
  if (!net->generators->empty()) {
    write_column(point, "generator_active_power", gens, [](auto& g, double v) { g.pg = v; });
    write_column(point, "generator_reactive_power", gens, [](auto& g, double v) { g.qg = v; });
    write_column(point, "generator_voltage_setpoint", gens, [](auto& g, double v) { g.vg = v; });
    write_column(point, "generator_in_service", gens,
                 [](auto& g, double v) { g.in_service = nonzero(v); });
  }
  if (!net->loads->empty()) {
    write_column(point, "load_active_power", loads, [](auto& l, double v) { l.p = v; });
    write_column(point, "load_reactive_power", loads, [](auto& l, double v) { l.q = v; });
  }
  if (!net->branches->empty()) {
    write_column(point, "branch_in_service", branches,
                 [](auto& b, double v) { b.in_service = nonzero(v); });
    write_column(point, "branch_tap_ratio", branches, [](auto& b, double v) { b.tap = v; });
    write_column(point, "branch_phase_shift", branches, [](auto& b, double v) { b.shift = v; });
  }
  if (!net->switches->empty())
    write_column(point, "switch_closed", switches,
                 [](auto& s, double v) { s.closed = nonzero(v); });
  // Presence of either column is enough, whatever it holds, and both together still give a single
  // finding.
  if (point.column("bus_active_injection") || point.column("bus_reactive_injection"))
    findings.push_back(omitted(std::string(target) +
                               " has no source-neutral field for net bus injection columns; "
                               "emitted the other operating point quantities"));
  return {std::move(net), std::move(findings)};
}

// Follows the same pattern as the balanced version, but one load or generator takes as many
// consecutive column values as it has terminals.
std::pair<dist::model::MulticonductorNetwork, Findings> apply_multiconductor_operating_point(
    const prob::operating::MulticonductorOperatingPoint& point, std::string_view target) {
  dist::model::MulticonductorNetwork net = point.network;
  Findings findings;
  // Terminal quantities: the k-th terminal visited, element by element,
  // takes value k.
  auto terminals = [&](std::string_view quantity, auto table, auto field) {
    const QuantityColumn* column = point.column(quantity);
    // Returns before tables_mut is called, so a quantity with nothing to write does not touch the
    // tables.
    if (!column || column->layout.size() == 0 || !holds_row(*column, point.row)) return;
    auto& rows = table(net.tables_mut());
    // Runs on across elements and is not reset: with terminal maps of 3 and 1 entries, the first
    // element takes values 0 to 2 and the second takes value 3.
    std::size_t k = 0;
    for (auto& element : rows) {
      auto& values = element.*field;
      const std::size_t count = element.terminal_map.size();
      // Makes values[j] valid for every mapped terminal. The vector only grows, so entries beyond
      // the terminal map are kept.
      if (values.size() < count) values.resize(count, 0.0);
      // When the column runs out, the remaining terminals keep their present value, or the 0.0
      // they were just given.
      for (std::size_t j = 0; j < count && k < column->layout.size(); ++j, ++k)
        values[j] = column->value_at(point.row, k);
    }
  };
  using Tables = dist::model::MulticonductorNetworkTables;
  auto loads = [](Tables & t) -> auto& {
    return t.loads;
  };
  auto gens = [](Tables & t) -> auto& {
    return t.generators;
  };
  terminals("load_active_power", loads, &dist::model::DistLoad::p_nom);
  terminals("load_reactive_power", loads, &dist::model::DistLoad::q_nom);
  terminals("generator_active_power", gens, &dist::model::DistGenerator::p_nom);
  terminals("generator_reactive_power", gens, &dist::model::DistGenerator::q_nom);
  if (const QuantityColumn* column = point.column("switch_closed");
      column && column->layout.size() > 0 && holds_row(*column, point.row) &&
      !net.tables().switches.empty()) {
    auto& switches = net.tables_mut().switches;
    const std::size_t n = std::min(switches.size(), column->layout.size());
    // The column states closed while the field states open, so the test is inverted: 0.0 opens the
    // switch and any other value, NaN included, closes it.
    for (std::size_t i = 0; i < n; ++i) switches[i].open = column->value_at(point.row, i) == 0.0;
  }
  std::string list;
  const std::pair<std::string_view, std::string_view> unsupported[] = {
      {"terminal_voltage_magnitude", "terminal voltage magnitude"},
      {"terminal_voltage_angle", "terminal voltage angle"},
      {"transformer_tap", "transformer tap"},
      {"capacitor_steps", "capacitor steps"}};
  // Collects the labels in table order into one text, such as "transformer tap, capacitor steps",
  // so that one finding covers them all.
  for (const auto& [key, label] : unsupported) {
    if (!point.column(key)) continue;
    if (!list.empty()) list += ", ";
    list += label;
  }
  if (!list.empty())
    findings.push_back(omitted(std::string(target) +
                               " cannot represent these operating point quantities in the "
                               "source-neutral network model: " +
                               list + "; emitted the other quantities"));
  return {std::move(net), std::move(findings)};
}

namespace {

// Returns a reference, so the fallback must be static to outlive the call. A solution without an
// instance gives the empty network, on which the writers below return early.
const BalancedNetwork& network_of(const auto& solution) {
  static const BalancedNetwork kEmpty;
  return solution.instance ? solution.instance->network : kEmpty;
}

// The value at `row` of a column, or the field's present value when the row
// lies outside it (a solution built by its constructor never has such a row).
double at(const prob::solution::Column& column, std::size_t row, double keep) {
  return row < column.size() ? column[row] : keep;
}

// A null vm means the solution has no voltage magnitudes, and the buses keep those of the
// instance.
void write_buses(BalancedNetwork& net, const prob::solution::BalancedSolutionLayout& layout,
                 const prob::solution::Column* vm, const prob::solution::Column& va) {
  if (net->buses->empty()) return;
  for (auto& bus : net.make_mut().buses.mut()) {
    // The layout maps a bus id to its row in the columns, so the bus table may be in another order
    // than the solution.
    auto it = layout.buses.find(bus.id);
    if (it == layout.buses.end()) continue;
    if (vm) bus.vm = at(*vm, it->second, bus.vm);
    bus.va = at(va, it->second, bus.va);
  }
}

template <class Solution>
void write_branch_flows(BalancedNetwork& net, const Solution& s) {
  if (net->branches->empty()) return;
  // Labels come in branch table order, so labels[i] belongs to branches[i].
  auto labels = prob::solution::branch_row_labels(net);
  auto& branches = net.make_mut().branches.mut();
  for (std::size_t i = 0; i < branches.size(); ++i) {
    auto it = s.layout.branches.find(labels[i]);
    if (it == s.layout.branches.end()) continue;
    const std::size_t r = it->second;
    // The flows replace the branch's earlier solution as a whole. A row outside a column therefore
    // gives 0.0 here, where the bus and generator fields would keep their present value.
    tx::network::BranchSolution flows;
    flows.pf = at(s.branch_from_active_flow, r, 0.0);
    flows.qf = at(s.branch_from_reactive_flow, r, 0.0);
    flows.pt = at(s.branch_to_active_flow, r, 0.0);
    flows.qt = at(s.branch_to_reactive_flow, r, 0.0);
    branches[i].solution = flows;
  }
}

// This dispatch carries no labels, so entry i belongs to generator i of the table. An absent
// dispatch changes nothing.
void write_dispatch_by_position(BalancedNetwork& net,
                                const std::optional<prob::solution::GeneratorDispatch>& d) {
  if (!d || net->generators->empty()) return;
  auto& gens = net.generators_mut();
  // Active and reactive values have separate loops because their lengths may differ: 5 active and
  // no reactive values write pg alone.
  for (std::size_t i = 0; i < std::min(gens.size(), d->p_mw.size()); ++i) gens[i].pg = d->p_mw[i];
  for (std::size_t i = 0; i < std::min(gens.size(), d->q_mvar.size()); ++i)
    gens[i].qg = d->q_mvar[i];
}

// Finds each generator's row through its label; a null qg leaves the reactive powers as they are.
void write_dispatch_by_label(BalancedNetwork& net,
                             const prob::solution::BalancedSolutionLayout& layout,
                             const prob::solution::Column& pg, const prob::solution::Column* qg) {
  if (net->generators->empty()) return;
  auto labels = prob::solution::generator_row_labels(net);
  auto& gens = net.generators_mut();
  for (std::size_t i = 0; i < gens.size(); ++i) {
    auto it = layout.generators.find(labels[i]);
    if (it == layout.generators.end()) continue;
    gens[i].pg = at(pg, it->second, gens[i].pg);
    if (qg) gens[i].qg = at(*qg, it->second, gens[i].qg);
  }
}

}  // namespace

// Writes angles and dispatch only; voltage magnitudes and branch solutions stay as the instance's
// network has them.
BalancedNetwork apply_solution_values(const prob::solution::DcPfSolution& s) {
  BalancedNetwork net = network_of(s);
  write_buses(net, s.layout, nullptr, s.bus_voltage_angle);
  write_dispatch_by_position(net, s.generator_dispatch);
  return net;
}

BalancedNetwork apply_solution_values(const prob::solution::AcPfSolution& s) {
  BalancedNetwork net = network_of(s);
  write_buses(net, s.layout, &s.bus_voltage_magnitude, s.bus_voltage_angle);
  write_branch_flows(net, s);
  write_dispatch_by_position(net, s.generator_dispatch);
  return net;
}

// The dispatch is a result of the optimization and has layout rows, so it is matched by label
// instead of position.
BalancedNetwork apply_solution_values(const prob::solution::DcOpfSolution& s) {
  BalancedNetwork net = network_of(s);
  write_buses(net, s.layout, nullptr, s.bus_voltage_angle);
  write_dispatch_by_label(net, s.layout, s.generator_active_power, nullptr);
  return net;
}

BalancedNetwork apply_solution_values(const prob::solution::AcOpfSolution& s) {
  BalancedNetwork net = network_of(s);
  write_buses(net, s.layout, &s.bus_voltage_magnitude, s.bus_voltage_angle);
  write_branch_flows(net, s);
  write_dispatch_by_label(net, s.layout, s.generator_active_power, &s.generator_reactive_power);
  return net;
}

}  // namespace kelvane::write
