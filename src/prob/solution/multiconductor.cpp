/*
 * Turns the raw columns of a multiconductor or SOC-WR solve into solution objects, refusing
 * columns whose length disagrees with the instance. The voltage and value constructors count the
 * rows of the network, test each column, build the identity layout and only then move everything
 * into the result. The setters for terminal currents, terminal powers and duals take a finished
 * solution by value, test the new part against the instance it holds and hand it back filled in.
 * The first failed test ends a call with its error, so no partly filled solution comes out.
 */
#include <string>
#include <tuple>

#include "prob/solution/checks.hpp"
#include "prob/solution/solutions.hpp"

namespace kelvane::prob::solution {

namespace {

namespace codes = core::diagnostic::codes;
using core::error::Error;
using dist::model::MulticonductorNetwork;

// The row spaces, summed afresh from the network at every call.
struct McRows {
  // A bus, source or generator adds one row per terminal it lists, not one row per element: two
  // generators with maps of 3 and 1 entries give generator_phases = 4.
  std::size_t terminals = 0, sources = 0, generator_phases = 0;
  explicit McRows(const MulticonductorNetwork& n) {
    const auto& t = n.tables();
    for (const auto& b : t.buses) terminals += b.terminals.size();
    for (const auto& s : t.sources) sources += s.terminal_map.size();
    for (const auto& g : t.generators) generator_phases += g.terminal_map.size();
  }
};

// Compares lengths only; neither this function nor its callers look at the values in the column.
Status mc_shape(std::string_view name, std::size_t n, std::size_t m) {
  if (n == m) return {};
  return Error::from_registry(codes::BUILD_SOLUTION_SHAPE_MISMATCH,
                              std::string(name) + " carries " + std::to_string(n) +
                                  " values; the instance resolves " + std::to_string(m) +
                                  " terminals");
}

template <class Ref>
const MulticonductorNetwork& mc_network_of(const Ref& instance) {
  // Static because a reference to it is returned and must outlive the call. A null instance is
  // measured against this default network instead of being dereferenced.
  static const MulticonductorNetwork kEmpty;
  return instance ? instance->network : kEmpty;
}

// Fields is deduced apart from Solution because the member is inherited:
// &McAcPfSolution::terminal_current_magnitude has the type of a pointer into
// MulticonductorSolutionFields, so a single parameter would be deduced in two conflicting ways.
template <class Solution, class Fields>
Result<Solution> set_terminal_column(Solution solution, std::optional<Column> Fields::*field,
                                     std::string_view name, Column column) {
  McRows rows(mc_network_of(solution.instance));
  // An error return drops the solution along with the column, so a caller that moved its solution
  // in does not get it back.
  if (auto s = mc_shape(name, column.size(), rows.terminals); !s) return std::move(s).error();
  // The member pointer picks the field, so one body serves both solution kinds and both optional
  // columns. A column set earlier is overwritten.
  solution.*field = std::move(column);
  return solution;
}

const tx::network::BalancedNetwork& balanced_network_of(const AcOpfInstanceRef& instance) {
  // Same arrangement as in mc_network_of: a static object stands in for the network of a null
  // instance.
  static const tx::network::BalancedNetwork kEmpty;
  return instance ? instance->network : kEmpty;
}

}  // namespace

// Same test and error code as mc_shape, but the message does not speak of terminals, so it suits
// bus, branch and generator columns.
Status check_column_len(std::string_view column_name, std::size_t count, std::size_t expected) {
  if (count == expected) return {};
  return Error::from_registry(codes::BUILD_SOLUTION_SHAPE_MISMATCH,
                              std::string(column_name) + " carries " + std::to_string(count) +
                                  " values; expected " + std::to_string(expected));
}

// Numbers the terminals in one running sequence over the buses in table order. Bus a with
// terminals 1 and 2, followed by bus b with terminal 1, gives a/1 = 0, a/2 = 1 and b/1 = 2.
Result<TerminalIdentityLayout> terminal_identity_layout(const MulticonductorNetwork& network) {
  TerminalIdentityLayout layout;
  std::size_t row = 0;
  for (const auto& bus : network.tables().buses)
    for (const auto& terminal : bus.terminals) {
      // try_emplace leaves an existing entry alone and returns false in second, which is how a
      // repeat is caught. The key is the pair, so two buses may use the same terminal name as long
      // as their ids differ.
      if (!layout.try_emplace({bus.id, terminal}, row).second)
        return detail::duplicate_identity("bus `" + bus.id + "`: duplicate terminal identity `" +
                                          terminal + "`");
      // Reached only for a new key, so at the end row equals both layout.size() and the terminal
      // count in McRows.
      ++row;
    }
  return layout;
}

Result<McAcPfSolution> check_mc_ac_pf_voltages(McAcPfInstanceRef instance, Termination termination,
                                               Column vm, Column va, Column source) {
  // Points into the instance. Moving the shared pointer into the result further down keeps that
  // object alive, so the order of the moves does not matter to it.
  const auto& net = mc_network_of(instance);
  McRows rows(net);
  if (auto s = mc_shape("terminal voltage magnitudes", vm.size(), rows.terminals); !s)
    return std::move(s).error();
  if (auto s = mc_shape("terminal voltage angles", va.size(), rows.terminals); !s)
    return std::move(s).error();
  if (auto s = mc_shape("source active injections", source.size(), rows.sources); !s)
    return std::move(s).error();
  // Runs after the length tests, so a wrong length is reported ahead of a duplicate terminal.
  auto layout = terminal_identity_layout(net);
  if (!layout) return std::move(layout).error();
  McAcPfSolution out;
  out.instance = std::move(instance);
  out.termination = termination;
  out.terminal_voltage_magnitude = std::move(vm);
  out.terminal_voltage_angle = std::move(va);
  out.source_active_injection = std::move(source);
  out.layout = std::move(*layout);
  return out;
}

Result<McAcOpfSolution> check_mc_ac_opf_voltages(McAcOpfInstanceRef instance,
                                                 Termination termination, Column vm, Column va,
                                                 Column source, double objective,
                                                 Column generator_active_power) {
  const auto& net = mc_network_of(instance);
  McRows rows(net);
  if (auto s = mc_shape("terminal voltage magnitudes", vm.size(), rows.terminals); !s)
    return std::move(s).error();
  if (auto s = mc_shape("terminal voltage angles", va.size(), rows.terminals); !s)
    return std::move(s).error();
  if (auto s = mc_shape("source active injections", source.size(), rows.sources); !s)
    return std::move(s).error();
  // Dispatch is counted per terminal-map entry: a single generator with three entries needs three
  // values, not one total.
  if (auto s = mc_shape("per phase generator dispatch", generator_active_power.size(),
                        rows.generator_phases);
      !s)
    return std::move(s).error();
  auto layout = terminal_identity_layout(net);
  if (!layout) return std::move(layout).error();
  McAcOpfSolution out;
  out.instance = std::move(instance);
  out.termination = termination;
  out.terminal_voltage_magnitude = std::move(vm);
  out.terminal_voltage_angle = std::move(va);
  out.source_active_injection = std::move(source);
  out.generator_active_power = std::move(generator_active_power);
  // Stored as given, with no test on its value.
  out.objective = objective;
  out.layout = std::move(*layout);
  return out;
}

// Adds to a solution made by check_mc_ac_pf_voltages. The column needs one value per terminal;
// voltages and layout stay as they are.
Result<McAcPfSolution> check_mc_ac_pf_terminal_currents(McAcPfSolution solution, Column column) {
  return set_terminal_column(std::move(solution), &McAcPfSolution::terminal_current_magnitude,
                             "terminal current magnitudes", std::move(column));
}
Result<McAcPfSolution> check_mc_ac_pf_terminal_powers(McAcPfSolution solution, Column column) {
  return set_terminal_column(std::move(solution), &McAcPfSolution::terminal_active_power,
                             "terminal active powers", std::move(column));
}
Result<McAcOpfSolution> check_mc_ac_opf_terminal_currents(McAcOpfSolution solution, Column column) {
  return set_terminal_column(std::move(solution), &McAcOpfSolution::terminal_current_magnitude,
                             "terminal current magnitudes", std::move(column));
}
Result<McAcOpfSolution> check_mc_ac_opf_terminal_powers(McAcOpfSolution solution, Column column) {
  return set_terminal_column(std::move(solution), &McAcOpfSolution::terminal_active_power,
                             "terminal active powers", std::move(column));
}

Result<SocwrOpfSolution> check_socwr_opf_values(AcOpfInstanceRef instance, Termination termination,
                                                SocwrOpfValues v, double objective_lower_bound) {
  const auto& net = balanced_network_of(instance);
  const std::size_t buses = net->buses->size(), branches = net->branches->size(),
                    gens = net->generators->size(), three_w = net->transformers_3w->size();
  // Each entry gives a column's label, its length and the length it needs, read before v is moved
  // from below. The loop stops at the first mismatch, so the order here decides which error is
  // reported.
  const std::tuple<const char*, std::size_t, std::size_t> checks[] = {
      {"bus voltage magnitude squared", v.bus_voltage_magnitude_squared.size(), buses},
      {"branch voltage product real part", v.branch_voltage_product_real.size(), branches},
      {"branch voltage product imaginary part", v.branch_voltage_product_imaginary.size(),
       branches},
      {"generator active power", v.generator_active_power.size(), gens},
      {"generator reactive power", v.generator_reactive_power.size(), gens},
      {"branch from terminal active power", v.branch_from_active_power.size(), branches},
      {"branch from terminal reactive power", v.branch_from_reactive_power.size(), branches},
      {"branch to terminal active power", v.branch_to_active_power.size(), branches},
      {"branch to terminal reactive power", v.branch_to_reactive_power.size(), branches},
      {"three winding transformer terminal powers",
       v.three_winding_transformer_terminal_powers.size(), three_w}};
  for (const auto& [name, n, m] : checks)
    if (auto s = check_column_len(name, n, m); !s) return std::move(s).error();
  auto layout = socwr_identity_layout(net);
  if (!layout) return std::move(layout).error();
  SocwrOpfSolution out;
  out.instance = std::move(instance);
  out.termination = termination;
  out.values = std::move(v);
  out.objective_lower_bound = objective_lower_bound;
  out.layout = std::move(*layout);
  return out;
}

// Bus marginals are tested for length only, while branch multipliers also go through
// check_multiplier_values. With three branches, a multiplier column of two values fails on its
// length before its values are looked at.
Result<SocwrOpfSolution> check_socwr_opf_duals(SocwrOpfSolution solution, SocwrOpfDuals duals) {
  const auto& net = balanced_network_of(solution.instance);
  const std::size_t buses = net->buses->size(), branches = net->branches->size();
  if (duals.bus_active_power_marginal)
    if (auto s = check_column_len("bus active power marginal",
                                  duals.bus_active_power_marginal->size(), buses);
        !s)
      return std::move(s).error();
  if (duals.bus_reactive_power_marginal)
    if (auto s = check_column_len("bus reactive power marginal",
                                  duals.bus_reactive_power_marginal->size(), buses);
        !s)
      return std::move(s).error();
  // std::pair deduces const char* for both names although the literals differ in length, which
  // gives the braced list a single element type. The columns go in by address, so nothing is
  // copied.
  for (auto [name, column] : {std::pair{"branch from terminal thermal limit multiplier",
                                        &duals.branch_from_thermal_limit_multiplier},
                              std::pair{"branch to terminal thermal limit multiplier",
                                        &duals.branch_to_thermal_limit_multiplier}}) {
    if (!*column) continue;
    if (auto s = check_column_len(name, (*column)->size(), branches); !s)
      return std::move(s).error();
    if (auto s = detail::check_multiplier_values(name, **column, "value"); !s)
      return std::move(s).error();
  }
  // Assigns the whole struct, so a dual absent from this call is cleared even if an earlier call
  // set it.
  solution.duals = std::move(duals);
  return solution;
}

}  // namespace kelvane::prob::solution
