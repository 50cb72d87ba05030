/*
 * Builds checked solutions for the balanced power flow and optimal power flow kinds. A
 * check_*_values function compares column lengths with the table sizes of the instance's network,
 * builds a layout from element identity to row, and then moves the columns into the result.
 * Generator dispatch, marginals and multipliers are attached afterwards by functions that take a
 * finished solution and hand back an extended one. A failed check returns an error and no
 * solution. The row labels come from the same key rule as the layout, so labels and lookups agree.
 */
#include <cmath>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "prob/solution/checks.hpp"
#include "prob/solution/solutions.hpp"

namespace kelvane::prob::solution {

namespace codes = core::diagnostic::codes;
using core::error::Error;
using tx::network::BalancedNetwork;

// Each case returns directly and the switch has no default, so a compiler can warn when a new
// state lacks a case. The names are also what termination_from_text accepts, so changing one
// changes what can be read back.
std::string_view termination_text(Termination termination) {
  switch (termination) {
    case Termination::converged:
      return "converged";
    case Termination::iteration_limit:
      return "iteration_limit";
    case Termination::infeasible:
      return "infeasible";
    case Termination::unbounded:
      return "unbounded";
    case Termination::failed:
      return "failed";
    case Termination::not_reported:
      return "not_reported";
  }
  // Reached by a value outside the enumerators, such as a bad cast.
  return "not_reported";
}

// Inverts termination_text by trying each state in turn, so there is no second table to maintain.
// This needs enumerators numbered from 0 without gaps and kTerminationCount equal to their number.
// The match is exact: "Converged" with a capital gives nullopt.
std::optional<Termination> termination_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kTerminationCount; ++i) {
    auto t = static_cast<Termination>(i);
    if (termination_text(t) == text) return t;
  }
  return std::nullopt;
}

// The single length test behind the columns in this code. Equal counts give an empty Status, which
// means success, and zero values for zero rows pass. Three values for four rows give an error that
// names the column and both counts.
Status check_column_rows(std::string_view column_name, std::size_t values, std::size_t rows) {
  if (values == rows) return {};
  return Error::from_registry(codes::BUILD_SOLUTION_SHAPE_MISMATCH,
                              std::string(column_name) + " carries " + std::to_string(values) +
                                  " values; the instance's table has " + std::to_string(rows) +
                                  " rows");
}

namespace {

// Gives a row its identity: its own uid if it has one, otherwise the table name and the zero-based
// row, such as "branches:2". The fallback depends on row order, so it changes when rows are moved.
template <class Table>
std::string row_key(const Table& table, std::string_view name, std::size_t i) {
  const auto& uid = table[i].uid;
  if (uid) return *uid;
  return std::string(name) + ":" + std::to_string(i);
}

// The message form differs by caller: "<table>: duplicate element identity
// `<id>`" for the balanced solutions, "duplicate <table> identity `<id>`"
// for the relaxation.
enum class DuplicateForm { Element, Kind };

// Both forms end in the same detail::duplicate_identity call, so callers see one error code and
// only the text differs.
Error duplicate(std::string_view table, std::string_view id, DuplicateForm form) {
  if (form == DuplicateForm::Kind)
    return detail::duplicate_identity("duplicate " + std::string(table) + " identity `" +
                                      std::string(id) + "`");
  return detail::duplicate_identity(std::string(table) + ": duplicate element identity `" +
                                    std::string(id) + "`");
}

// Fills out with key to row index. table_name builds fallback keys and word is the singular used
// in the message, so the two are not interchangeable. A uid spelled like another row's fallback
// key, say "branches:2", also counts as a duplicate. On an error the map is left partly filled,
// and layout_of drops it.
template <class Table>
Status keyed(std::map<std::string, std::size_t, std::less<>>& out, const Table& table,
             std::string_view table_name, std::string_view word, DuplicateForm form) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto key = row_key(table, table_name, i);
    // try_emplace does not overwrite, so after a clash the iterator points at the earlier entry,
    // whose key has the same text. The local key may have been given up by the move, so the
    // message reads it from the map.
    auto [it, fresh] = out.try_emplace(std::move(key), i);
    if (!fresh) return duplicate(word, it->first, form);
  }
  return {};
}

// Uses row_key as keyed does. Pass the same table name in both places, or the labels of rows
// without a uid will not be found in the layout.
template <class Table>
std::vector<std::string> labels(const Table& table, std::string_view name) {
  std::vector<std::string> out;
  out.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) out.push_back(row_key(table, name, i));
  return out;
}

// The element counts of a balanced network, read once per call.
struct Counts {
  std::size_t buses, branches, generators, transformers_3w;
  // The tables are reached through pointers, so a BalancedNetwork is expected to hold all four,
  // including the default-built one from network_of.
  explicit Counts(const BalancedNetwork& n)
      : buses(n->buses->size()),
        branches(n->branches->size()),
        generators(n->generators->size()),
        transformers_3w(n->transformers_3w->size()) {}
};

// One column to test: its message name, length and the rows it needs.
struct Check {
  std::string_view name;
  std::size_t values;
  std::size_t rows;
};

// Stops at the first mismatch, so the order of the list decides which column is reported when
// several are wrong.
Status check_all(std::initializer_list<Check> checks) {
  for (const auto& c : checks)
    if (auto s = check_column_rows(c.name, c.values, c.rows); !s) return s;
  return {};
}

// Tests both lengths before looking at values, so a wrong length in the second column is reported
// ahead of a bad number in the first. The values are then tested for being finite and not
// negative.
Status check_multipliers(std::string_view from_name, const Column& from, std::string_view to_name,
                         const Column& to, std::size_t rows) {
  if (auto s = check_all({{from_name, from.size(), rows}, {to_name, to.size(), rows}}); !s)
    return s;
  if (auto s = detail::check_multiplier_values(from_name, from, "row"); !s) return s;
  return detail::check_multiplier_values(to_name, to, "row");
}

// Lets callers skip a null test: an instance that tests false yields a default-built network, and
// columns are measured against its tables. The fallback is static because a reference is returned.
// With a real instance the reference lasts only as long as that instance.
template <class Ref>
const BalancedNetwork& network_of(const Ref& instance) {
  static const BalancedNetwork kEmpty;
  return instance ? instance->network : kEmpty;
}

}  // namespace

namespace {

// Maps identities to rows for buses, branches and generators, in that order, and stops at the
// first duplicate. Buses are keyed by their numeric id, so they need no fallback name. Three
// winding transformers get no map, and their rows are matched by position.
Result<BalancedSolutionLayout> layout_of(const BalancedNetwork& network, DuplicateForm form) {
  BalancedSolutionLayout layout;
  const auto& buses = *network->buses;
  for (std::size_t i = 0; i < buses.size(); ++i) {
    auto [it, fresh] = layout.buses.try_emplace(buses[i].id, i);
    if (!fresh) return duplicate("bus", std::to_string(buses[i].id), form);
  }
  if (auto s = keyed(layout.branches, *network->branches, "branches", "branch", form); !s)
    return std::move(s).error();
  if (auto s = keyed(layout.generators, *network->generators, "generators", "generator", form); !s)
    return std::move(s).error();
  return layout;
}

}  // namespace

// A repeated bus 7 reads "bus: duplicate element identity `7`" here.
Result<BalancedSolutionLayout> balanced_identity_layout(const BalancedNetwork& network) {
  return layout_of(network, DuplicateForm::Element);
}

// Builds the same maps as balanced_identity_layout, but a repeated bus 7 reads "duplicate bus
// identity `7`".
Result<BalancedSolutionLayout> socwr_identity_layout(const BalancedNetwork& network) {
  return layout_of(network, DuplicateForm::Kind);
}

// The columns arrive by value and are moved only after every check has passed. Lengths are tested
// before identities, so a network with both problems reports the length. The numbers themselves
// are not examined here, whatever the termination says.
Result<DcPfSolution> check_dc_pf_values(
    DcPfInstanceRef instance, Termination termination, Column bus_voltage_angle,
    Column bus_active_injection, Column branch_from_active_flow, Column branch_to_active_flow,
    std::vector<ThreeWindingTransformerTerminalActivePower> three_w) {
  const auto& net = network_of(instance);
  Counts n(net);
  if (auto s = check_all({{"bus voltage angles", bus_voltage_angle.size(), n.buses},
                          {"bus active injections", bus_active_injection.size(), n.buses},
                          {"branch from-side flows", branch_from_active_flow.size(), n.branches},
                          {"branch to-side flows", branch_to_active_flow.size(), n.branches},
                          {"three winding transformer terminal active powers", three_w.size(),
                           n.transformers_3w}});
      !s)
    return std::move(s).error();
  // Build the layout before instance is moved below, because net refers into the object that
  // instance holds.
  auto layout = balanced_identity_layout(net);
  if (!layout) return std::move(layout).error();
  DcPfSolution out;
  out.instance = std::move(instance);
  out.termination = termination;
  out.bus_voltage_angle = std::move(bus_voltage_angle);
  out.bus_active_injection = std::move(bus_active_injection);
  out.branch_from_active_flow = std::move(branch_from_active_flow);
  out.branch_to_active_flow = std::move(branch_to_active_flow);
  out.three_winding_transformer_terminal_active_powers = std::move(three_w);
  out.layout = std::move(*layout);
  return out;
}

// Works as check_dc_pf_values does, with voltage magnitudes and separate active and reactive
// columns. The flow messages therefore say "active" or "reactive", where the DC ones just say
// "flows".
Result<AcPfSolution> check_ac_pf_values(
    AcPfInstanceRef instance, Termination termination, Column bus_voltage_magnitude,
    Column bus_voltage_angle, Column bus_active_injection, Column bus_reactive_injection,
    Column branch_from_active_flow, Column branch_from_reactive_flow, Column branch_to_active_flow,
    Column branch_to_reactive_flow, std::vector<ThreeWindingTransformerTerminalPower> three_w) {
  const auto& net = network_of(instance);
  Counts n(net);
  if (auto s = check_all(
          {{"bus voltage magnitudes", bus_voltage_magnitude.size(), n.buses},
           {"bus voltage angles", bus_voltage_angle.size(), n.buses},
           {"bus active injections", bus_active_injection.size(), n.buses},
           {"bus reactive injections", bus_reactive_injection.size(), n.buses},
           {"branch from-side active flows", branch_from_active_flow.size(), n.branches},
           {"branch from-side reactive flows", branch_from_reactive_flow.size(), n.branches},
           {"branch to-side active flows", branch_to_active_flow.size(), n.branches},
           {"branch to-side reactive flows", branch_to_reactive_flow.size(), n.branches},
           {"three winding transformer terminal powers", three_w.size(), n.transformers_3w}});
      !s)
    return std::move(s).error();
  auto layout = balanced_identity_layout(net);
  if (!layout) return std::move(layout).error();
  AcPfSolution out;
  out.instance = std::move(instance);
  out.termination = termination;
  out.bus_voltage_magnitude = std::move(bus_voltage_magnitude);
  out.bus_voltage_angle = std::move(bus_voltage_angle);
  out.bus_active_injection = std::move(bus_active_injection);
  out.bus_reactive_injection = std::move(bus_reactive_injection);
  out.branch_from_active_flow = std::move(branch_from_active_flow);
  out.branch_from_reactive_flow = std::move(branch_from_reactive_flow);
  out.branch_to_active_flow = std::move(branch_to_active_flow);
  out.branch_to_reactive_flow = std::move(branch_to_reactive_flow);
  out.three_winding_transformer_terminal_powers = std::move(three_w);
  out.layout = std::move(*layout);
  return out;
}

// Adds generator dispatch and an objective to the DC power flow columns. Dispatch is required here
// and must have one entry per generator row; in the power flow kinds it is attached later. The
// objective is stored as given.
Result<DcOpfSolution> check_dc_opf_values(
    DcOpfInstanceRef instance, Termination termination, Column bus_voltage_angle,
    Column bus_active_injection, Column branch_from_active_flow, Column branch_to_active_flow,
    Column generator_active_power, std::vector<ThreeWindingTransformerTerminalActivePower> three_w,
    double objective) {
  const auto& net = network_of(instance);
  Counts n(net);
  if (auto s =
          check_all({{"bus voltage angles", bus_voltage_angle.size(), n.buses},
                     {"bus active injections", bus_active_injection.size(), n.buses},
                     {"branch from-side flows", branch_from_active_flow.size(), n.branches},
                     {"branch to-side flows", branch_to_active_flow.size(), n.branches},
                     {"generator active dispatch", generator_active_power.size(), n.generators},
                     {"three winding transformer terminal active powers", three_w.size(),
                      n.transformers_3w}});
      !s)
    return std::move(s).error();
  auto layout = balanced_identity_layout(net);
  if (!layout) return std::move(layout).error();
  DcOpfSolution out;
  out.instance = std::move(instance);
  out.termination = termination;
  out.bus_voltage_angle = std::move(bus_voltage_angle);
  out.bus_active_injection = std::move(bus_active_injection);
  out.branch_from_active_flow = std::move(branch_from_active_flow);
  out.branch_to_active_flow = std::move(branch_to_active_flow);
  out.generator_active_power = std::move(generator_active_power);
  out.three_winding_transformer_terminal_active_powers = std::move(three_w);
  out.objective = objective;
  out.layout = std::move(*layout);
  return out;
}

// The widest of the four checks: four bus columns, four branch columns, two generator columns and
// the transformer rows. Many parameters share the type Column, so swapping two of equal length
// would compile and pass the length tests. Keep the argument order in mind when calling it.
Result<AcOpfSolution> check_ac_opf_values(
    AcOpfInstanceRef instance, Termination termination, Column bus_voltage_magnitude,
    Column bus_voltage_angle, Column bus_active_injection, Column bus_reactive_injection,
    Column branch_from_active_flow, Column branch_from_reactive_flow, Column branch_to_active_flow,
    Column branch_to_reactive_flow, Column generator_active_power, Column generator_reactive_power,
    std::vector<ThreeWindingTransformerTerminalPower> three_w, double objective) {
  const auto& net = network_of(instance);
  Counts n(net);
  if (auto s = check_all(
          {{"bus voltage magnitudes", bus_voltage_magnitude.size(), n.buses},
           {"bus voltage angles", bus_voltage_angle.size(), n.buses},
           {"bus active injections", bus_active_injection.size(), n.buses},
           {"bus reactive injections", bus_reactive_injection.size(), n.buses},
           {"branch from-side active flows", branch_from_active_flow.size(), n.branches},
           {"branch from-side reactive flows", branch_from_reactive_flow.size(), n.branches},
           {"branch to-side active flows", branch_to_active_flow.size(), n.branches},
           {"branch to-side reactive flows", branch_to_reactive_flow.size(), n.branches},
           {"generator active dispatch", generator_active_power.size(), n.generators},
           {"generator reactive dispatch", generator_reactive_power.size(), n.generators},
           {"three winding transformer terminal powers", three_w.size(), n.transformers_3w}});
      !s)
    return std::move(s).error();
  auto layout = balanced_identity_layout(net);
  if (!layout) return std::move(layout).error();
  AcOpfSolution out;
  out.instance = std::move(instance);
  out.termination = termination;
  out.bus_voltage_magnitude = std::move(bus_voltage_magnitude);
  out.bus_voltage_angle = std::move(bus_voltage_angle);
  out.bus_active_injection = std::move(bus_active_injection);
  out.bus_reactive_injection = std::move(bus_reactive_injection);
  out.branch_from_active_flow = std::move(branch_from_active_flow);
  out.branch_from_reactive_flow = std::move(branch_from_reactive_flow);
  out.branch_to_active_flow = std::move(branch_to_active_flow);
  out.branch_to_reactive_flow = std::move(branch_to_reactive_flow);
  out.generator_active_power = std::move(generator_active_power);
  out.generator_reactive_power = std::move(generator_reactive_power);
  out.three_winding_transformer_terminal_powers = std::move(three_w);
  out.objective = objective;
  out.layout = std::move(*layout);
  return out;
}

namespace {

// Serves both power flow kinds, which share the generator_dispatch member. The solution is taken
// by value, so a caller who passes a copy still has the original after a failure.
template <class Solution>
Result<Solution> set_dispatch(Solution solution, GeneratorDispatch dispatch) {
  std::size_t g = network_of(solution.instance)->generators->size();
  if (auto s = check_column_rows("generator dispatch", dispatch.p_mw.size(), g); !s)
    return std::move(s).error();
  // An empty reactive list means none was given and is accepted. With three generators, zero or
  // three entries pass and two fail. Active power has no such exemption.
  if (!dispatch.q_mvar.empty())
    if (auto s = check_column_rows("generator reactive dispatch", dispatch.q_mvar.size(), g); !s)
      return std::move(s).error();
  solution.generator_dispatch = std::move(dispatch);
  return solution;
}

// The pointer to member selects which optional column is filled, so one body serves the active and
// reactive marginals. Just the length is checked: unlike the limit multipliers, a marginal may be
// negative. A second call replaces the earlier column.
template <class Solution>
Result<Solution> set_bus_column(Solution solution, std::optional<Column> Solution::*field,
                                std::string_view name, Column column) {
  std::size_t b = network_of(solution.instance)->buses->size();
  if (auto s = check_column_rows(name, column.size(), b); !s) return std::move(s).error();
  solution.*field = std::move(column);
  return solution;
}

template <class Solution>
Result<Solution> set_multipliers(Solution solution, std::string_view from_name,
                                 std::string_view to_name, Column from, Column to) {
  // This count is of branches, since the multipliers have one entry for each branch row and end.
  std::size_t b = network_of(solution.instance)->branches->size();
  if (auto s = check_multipliers(from_name, from, to_name, to, b); !s) return std::move(s).error();
  // Both columns are stored after both have passed, so a solution is not left with one end set and
  // the other missing.
  solution.branch_from_limit_multiplier = std::move(from);
  solution.branch_to_limit_multiplier = std::move(to);
  return solution;
}

}  // namespace

// Attaches generator output to a finished power flow, whose value check has no generator column.
Result<DcPfSolution> check_dc_pf_generator_dispatch(DcPfSolution solution,
                                                    GeneratorDispatch dispatch) {
  return set_dispatch(std::move(solution), std::move(dispatch));
}
Result<AcPfSolution> check_ac_pf_generator_dispatch(AcPfSolution solution,
                                                    GeneratorDispatch dispatch) {
  return set_dispatch(std::move(solution), std::move(dispatch));
}
Result<DcOpfSolution> check_dc_opf_bus_marginals(DcOpfSolution solution, Column column) {
  return set_bus_column(std::move(solution), &DcOpfSolution::bus_active_power_marginal,
                        "bus active power marginals", std::move(column));
}
// Messages here say "from-side" and "to-side"; the AC counterpart says "from-terminal" and
// "to-terminal". Code or tests that match the text must tell them apart.
Result<DcOpfSolution> check_dc_opf_branch_multipliers(DcOpfSolution solution, Column from_column,
                                                      Column to_column) {
  return set_multipliers(std::move(solution), "branch from-side thermal limit multipliers",
                         "branch to-side thermal limit multipliers", std::move(from_column),
                         std::move(to_column));
}
// Independent of the reactive marginals below: the two fill different members and can be called in
// either order, or singly.
Result<AcOpfSolution> check_ac_opf_bus_active_marginals(AcOpfSolution solution, Column column) {
  return set_bus_column(std::move(solution), &AcOpfSolution::bus_active_power_marginal,
                        "bus active power marginals", std::move(column));
}
Result<AcOpfSolution> check_ac_opf_bus_reactive_marginals(AcOpfSolution solution, Column column) {
  return set_bus_column(std::move(solution), &AcOpfSolution::bus_reactive_power_marginal,
                        "bus reactive power marginals", std::move(column));
}
Result<AcOpfSolution> check_ac_opf_branch_multipliers(AcOpfSolution solution, Column from_column,
                                                      Column to_column) {
  return set_multipliers(std::move(solution), "branch from-terminal thermal limit multipliers",
                         "branch to-terminal thermal limit multipliers", std::move(from_column),
                         std::move(to_column));
}

// Returns one label for each row in table order, so label i belongs to entry i of a branch column.
// The name passed is the one layout_of gives for branches, which keeps labels usable as lookup
// keys.
std::vector<std::string> branch_row_labels(const BalancedNetwork& network) {
  return labels(*network->branches, "branches");
}
std::vector<std::string> generator_row_labels(const BalancedNetwork& network) {
  return labels(*network->generators, "generators");
}
// The solution variants go through network_of, so a solution without an instance gets the labels
// of the default-built network instead of failing.
std::vector<std::string> branch_row_labels_a(const AcPfSolution& solution) {
  return branch_row_labels(network_of(solution.instance));
}
std::vector<std::string> branch_row_labels_b(const AcOpfSolution& solution) {
  return branch_row_labels(network_of(solution.instance));
}
std::vector<std::string> generator_row_labels_a(const DcOpfSolution& solution) {
  return generator_row_labels(network_of(solution.instance));
}
std::vector<std::string> generator_row_labels_b(const AcOpfSolution& solution) {
  return generator_row_labels(network_of(solution.instance));
}

// Returns a flow, not an index: the map turns the branch identity into a row, and the result is
// the to-side active flow in that row. Branches without a uid are found by their fallback key,
// such as "branches:0".
std::optional<double> lookup_identity_index(const DcOpfSolution& solution,
                                            std::string_view identity) {
  auto it = solution.layout.branches.find(identity);
  // The end test has to come first, because the iterator can be read only after it. The size test
  // covers a column that was shortened after the layout was built. Either case gives nullopt.
  if (it == solution.layout.branches.end() || it->second >= solution.branch_to_active_flow.size())
    return std::nullopt;
  return solution.branch_to_active_flow[it->second];
}

}  // namespace kelvane::prob::solution
