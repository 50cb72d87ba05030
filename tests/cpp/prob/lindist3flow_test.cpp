/*
 * Tests the conversion of a multiconductor OPF instance into its LinDist3Flow form and the limit
 * checks made on solutions of that form. Most cases start from a three-phase feeder, apply one
 * edit and compare the build outcome with an exact message, which also fixes the order of the
 * checks. Others let the build prepare the network first, by reducing neutrals or lowering
 * switches, and then look at the recorded actions and findings. Nodes and conductors are addressed
 * by index, following bus and line rows and, within each, terminal positions. Reordering the
 * fixture therefore changes what those indices mean.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "../dist/fixtures.hpp"
#include "prob/instance/lindist3flow.hpp"
#include "prob/solution/solutions.hpp"

namespace kelvane::prob::instance::lindist3flow {
namespace {

using namespace dist_fixtures;
using dist_fixtures::bus;
using dist_fixtures::line;
using dist_fixtures::linecode;
using dist_fixtures::load;

// Puts the code in front of the message, so a test notices when another rule fires first as well
// as when the wording changes.
template <class R>
std::string failure(const R& r) {
  if (r.ok()) return "ok";
  return std::string(r.error().code()) + " " + r.error().principal()->message();
}

// src -> b2 -> b3, three phases, no neutral; a wye load at b3.
MulticonductorNetworkTables feeder() {
  MulticonductorNetworkTables t;
  // Row order sets the node indices used below: `src` takes 0 to 2, `b2` 3 to 5 and `b3` 6 to 8.
  // Node 7 is thus `b3/2`.
  t.buses = {bus("src", {"1", "2", "3"}), bus("b2", {"1", "2", "3"}), bus("b3", {"1", "2", "3"})};
  t.linecodes = {linecode("lc3", 3)};
  // Conductors are numbered in the same way, 0 to 2 for `l1` and 3 to 5 for `l2`.
  t.lines = {line("l1", "src", "b2", {"1", "2", "3"}, "lc3"),
             line("l2", "b2", "b3", {"1", "2", "3"}, "lc3")};
  t.loads = {load("ld", "b3", {"1", "2", "3"}, {1000, 2000, 3000})};
  VoltageSource s;
  s.name = "vs";
  s.bus = "src";
  s.terminal_map = {"1", "2", "3"};
  // The three magnitudes differ so that a test can tell which source terminal a propagated
  // reference came from.
  s.v_magnitude = {1.0, 1.01, 1.02};
  s.v_angle = {0.0, -2.0944, 2.0944};
  t.sources = {s};
  return t;
}

// Fills the instance directly instead of going through a constructor, so no earlier check can
// refuse an edited network. The tables are taken by value, and callers that pass an lvalue keep
// their own copy.
McAcOpfInstance base_of(MulticonductorNetworkTables t) {
  McAcOpfInstance b;
  b.network = MulticonductorNetwork(std::move(t));
  return b;
}

TEST(LinDist3FlowInstance, BuildsARadialFeeder) {
  auto base = base_of(feeder());
  auto r = new_lindist3flow_opf_instance(base, {});
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_FALSE(r->prepared);
  EXPECT_EQ(r->prepared_base, r->base);
  EXPECT_TRUE(r->findings.empty());
  // Three buses with three terminals each give 9 nodes, and two lines with three conductors each
  // give 6 conductors.
  EXPECT_EQ(r->topology.nodes.size(), 9u);
  ASSERT_EQ(r->topology.conductors.size(), 6u);
  // Index 4 is 3 + 1, the second conductor of `l2`. Its parent lies on the `b2` side, which is
  // nearer to the source, and both the line row and the position count from zero.
  EXPECT_EQ(r->topology.conductors[4].parent, (NodeName{"b2", "2"}));
  EXPECT_EQ(r->topology.conductors[4].source_line_row, 1u);
  EXPECT_EQ(r->topology.conductors[4].conductor_position, 1u);
  EXPECT_FALSE(r->topology.meshed);
  EXPECT_EQ(r->topology.roots, (std::vector<NodeName>{{"src", "1"}, {"src", "2"}, {"src", "3"}}));
  // The phases are separate at conductor level: no conductor joins two of them, so each source
  // terminal roots an island of its own.
  EXPECT_EQ(r->topology.conductor_islands.size(), 3u);
  EXPECT_EQ(r->reference.reference_provenance, ReferenceProvenance::source_propagated);
  // Every node of an island carries its source terminal's phasor.
  EXPECT_EQ(r->reference.reference_voltages[7], (ReferenceVoltage{"b3", "2", 1.01, -2.0944}));

  auto pf = new_lindist3flow_pf_instance(base, {});
  ASSERT_TRUE(pf.ok()) << failure(pf);
  // The power flow form switches conductor limits off as constraints. Limits are still evaluated
  // later, when a solution is built.
  EXPECT_EQ(pf->formulation.prepared_base.constraints.conductor_limits.select,
            ConstraintSelection::Select::none);
}

using T = MulticonductorNetworkTables;

// One edit of a fixture and the build outcome it gives.
struct EditCase {
  const char* what;
  std::function<void(T&)> edit;
  // A borrowed pointer, so text assembled at run time must outlive the case table.
  const char* expect;
};

TEST(LinDist3FlowInstance, FirstErrorFindingRefuses) {
  // Each row breaks one rule, except the first, which breaks two to show that device errors are
  // reported before topology errors. Bus and line code names are matched without regard to case,
  // but terminal names are not. A current share of 1e-15 is already enough to refuse the load, so
  // there is no tolerance for small shares.
  const EditCase cases[] = {
      {"case-insensitive duplicate bus after an invalid load",
       [](T& t) {
         t.buses.push_back(bus("B2", {"1"}));
         t.loads[0].configuration = DistConfiguration::Delta;
         t.loads[0].terminal_map = {"1", "2"};
         // Two delta terminals form a single pair, so two nominal powers are one too many.
         t.loads[0].p_nom = t.loads[0].q_nom = {1, 1};
       },
       "BUILD.LINDIST3FLOW.DEVICE_INVALID load `ld` has invalid channel, connection, "
       "nominal-power, or voltage-model dimensions"},
      {"case-insensitive duplicate bus", [](T& t) { t.buses.push_back(bus("B2", {"1"})); },
       "BUILD.LINDIST3FLOW.TOPOLOGY_INVALID bus identity `B2` is duplicated case-insensitively"},
      {"two sources on one feeder",
       [](T& t) {
         t.sources.push_back(t.sources[0]);
         t.sources[1].name = "vs2";
         // `B3` resolves to `b3`, which places the second source on the island that `src` already
         // feeds and makes the count 2.
         t.sources[1].bus = "B3";
       },
       "BUILD.LINDIST3FLOW.TOPOLOGY_INVALID physical island containing bus `src` has 2 voltage "
       "source records; exactly one is required"},
      {"terminal no conductor reaches", [](T& t) { t.buses[2].terminals.push_back("x"); },
       "BUILD.LINDIST3FLOW.TOPOLOGY_INVALID conductor island rooted at `b3/x` contains 0 "
       "fixed-voltage source terminals; exactly one is required"},
      {"terminal named in another case",
       [](T& t) {
         // The bus declares `a` and the line names `A`. Folding the case here would hide the
         // mismatch that this row expects to be reported.
         t.buses[1].terminals = {"a", "2", "3"};
         t.lines[0].terminal_map_to = {"A", "2", "3"};
       },
       "BUILD.LINDIST3FLOW.TOPOLOGY_INVALID line `l1` names undeclared to terminal `b2/A`"},
      {"explicit neutral", [](T& t) { t.buses[2].terminals.push_back("N"); },
       "BUILD.LINDIST3FLOW.EXPLICIT_NEUTRAL bus `b3` still declares an explicit neutral "
       "conductor; apply neutral_kron_reduce first"},
      {"pi shunt found through a case-folded line code",
       [](T& t) {
         t.lines[1].linecode = "LC3";
         // Both lines rest on this one line code, so the shunt concerns both, and the message
         // names `l1`, the first row.
         t.linecodes[0].b_from[0][0] = 1e-6;
       },
       "BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT line `l1` has pi shunt admittance; "
       "endpoint-shunt lowering is not implemented yet"},
      {"zip current share",
       [](T& t) { t.loads[0].voltage_model = ZipModel{{1.0}, {1}, {1e-15}, {0}, {1}, {0}, {0}}; },
       "BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT load `ld` needs a current/exponential "
       "approximation outside the strict model"},
      {"source magnitude zero", [](T& t) { t.sources[0].v_magnitude[1] = 0.0; },
       "BUILD.LINDIST3FLOW.DEVICE_INVALID voltage source `vs` has invalid terminal, phasor, or "
       "cost dimensions"},
      {"line names its bus in another case", [](T& t) { t.lines[1].bus_to = "B3"; }, "ok"},
  };
  for (const auto& c : cases) {
    // A new feeder for each row keeps an edit from leaking into the next one.
    auto t = feeder();
    c.edit(t);
    auto r = new_lindist3flow_opf_instance(base_of(std::move(t)), {});
    EXPECT_EQ(failure(r), c.expect) << c.what;
  }
  auto objective = base_of(feeder());
  // A single term is allowed, but only the active-power dispatch cost. This one has the right
  // count and the wrong kind.
  objective.objective.terms = {ObjectiveTerm::network_generator_cost};
  EXPECT_EQ(failure(new_lindist3flow_opf_instance(objective, {})),
            "BUILD.LINDIST3FLOW.OBJECTIVE_UNSUPPORTED the strict LinDist3Flow slice accepts "
            "feasibility or exactly one active-power dispatch-cost term, but received 1 term(s)");
  // The base has no initial point, so a policy that takes its reference voltages from one has
  // nothing to read.
  LinDist3FlowBuildOptions explicit_ref{LinDist3FlowReferencePolicy::explicit_point};
  EXPECT_EQ(failure(new_lindist3flow_opf_instance(base_of(feeder()), explicit_ref)),
            "BUILD.LINDIST3FLOW.REFERENCE_INVALID the explicit reference policy requires a "
            "voltage initial point");
  LinDist3FlowBuildOptions provenance{};
  // The feeder never had a neutral and would otherwise build. The option demands a record of the
  // reduction, not just the absence of a neutral conductor.
  provenance.require_neutral_provenance = true;
  EXPECT_EQ(failure(new_lindist3flow_opf_instance(base_of(feeder()), provenance)),
            "BUILD.LINDIST3FLOW.EXPLICIT_NEUTRAL the instance requires neutral-Kron provenance "
            "but the network carries none");
}

// A feeder as the distribution readers give it: a source with a grounded
// neutral terminal at 0 V, a wye load with its star on the neutral. Without
// preparation the neutral itself is what refuses the build; with it the
// neutral is reduced away and source and load keep their phases.
TEST(LinDist3FlowInstance, GroundedNeutralsAreLeftToTheNeutralChecks) {
  // These strings are named variables because the table below stores only their `c_str()`
  // pointers.
  const std::string neutral_at_src =
      "BUILD.LINDIST3FLOW.EXPLICIT_NEUTRAL bus `src` still declares an explicit neutral "
      "conductor; apply neutral_kron_reduce first";
  const std::string source_fault =
      "BUILD.LINDIST3FLOW.DEVICE_INVALID voltage source `vs` has invalid terminal, phasor, or "
      "cost dimensions";
  const std::string load_fault =
      "BUILD.LINDIST3FLOW.DEVICE_INVALID load `ld` has invalid channel, connection, "
      "nominal-power, or voltage-model dimensions";
  // The unedited feeder fails on its neutral, which shows that 0 V on a grounded terminal is no
  // source fault. The edited rows still contain that neutral but report a device fault, so device
  // checks come first. Ungrounding the terminal or making its magnitude negative removes the
  // exemption. In the last row two nominal powers leave more terminals over than the single star
  // point.
  const EditCase cases[] = {
      {"as read", [](T&) {}, neutral_at_src.c_str()},
      {"0 V on a terminal the bus does not ground", [](T& t) { t.buses[0].grounded = {}; },
       source_fault.c_str()},
      {"negative magnitude on the grounded terminal",
       [](T& t) { t.sources[0].v_magnitude[3] = -1.0; }, source_fault.c_str()},
      {"load star on a phase terminal",
       [](T& t) {
         t.buses[1].terminals = {"1", "2", "3", "5"};
         t.loads[0].terminal_map = {"1", "2", "3", "5"};
         // The terminal is renamed on bus, load and line together, so the feeder stays consistent
         // and the star on a non-neutral terminal is the only thing wrong with the load.
         t.lines[0].terminal_map_to = {"1", "2", "3", "5"};
       },
       load_fault.c_str()},
      {"load with two terminals too many",
       [](T& t) { t.loads[0].p_nom = t.loads[0].q_nom = {1.0, 1.0}; }, load_fault.c_str()},
  };
  for (const auto& c : cases) {
    T t = four_wire_feeder().tables();
    c.edit(t);
    EXPECT_EQ(failure(new_lindist3flow_opf_instance(base_of(std::move(t)), {})), c.expect)
        << c.what;
  }
  // The deduced return type is a plain value, so each call hands out its own copy of the tables.
  auto tables = [] { return four_wire_feeder().tables(); };

  LinDist3FlowBuildOptions lower{};
  lower.unsupported = LinDist3FlowUnsupportedPolicy::Lower;
  auto r = new_lindist3flow_opf_instance(base_of(tables()), lower);
  ASSERT_TRUE(r.ok()) << failure(r);
  const auto& src = r->prepared_base.network.tables().sources[0];
  // Terminals and magnitudes have to shrink together. The fourth entry, the grounded neutral, is
  // removed from both and the phases keep their order.
  EXPECT_EQ(src.terminal_map, (TerminalMap{"1", "2", "3"}));
  EXPECT_EQ(src.v_magnitude, (Floats{230, 230, 230}));
  ASSERT_FALSE(r->preparation_actions.empty());
  EXPECT_EQ(r->preparation_actions[0].kind, LinDist3FlowPreparationKind::NeutralKronReduced);
  EXPECT_TRUE(r->neutral_kron_provenance);
  EXPECT_EQ(r->topology.roots, (std::vector<NodeName>{{"src", "1"}, {"src", "2"}, {"src", "3"}}));
  // The star terminal is gone from the load as well, since the reduced bus no longer has a neutral
  // to connect it to.
  EXPECT_EQ(r->prepared_base.network.tables().loads[0].terminal_map, (TerminalMap{"1", "2", "3"}));
}

TEST(LinDist3FlowInstance, MeshOrientationAndCostWarnings) {
  auto t = feeder();
  // src feeds b2 and b3; a third line from b3 to b2 joins two buses at
  // distance 1: b2 sorts first, so the to end is the parent.
  t.lines[1] = line("l2", "src", "b3", {"1", "2", "3"}, "lc3");
  t.lines.push_back(line("l3", "b3", "b2", {"1", "2", "3"}, "lc3"));
  DistGenerator g;
  g.name = "g";
  g.bus = "b2";
  g.terminal_map = {"1"};
  // The generator is given no cost. Under a cost objective that produces a warning, not a refusal.
  g.p_nom = g.q_nom = {0.0};
  t.generators = {g};
  auto base = base_of(t);
  // The cost term is what brings up the two missing-cost findings below.
  base.objective.terms = {ObjectiveTerm::active_power_dispatch_cost};
  auto r = new_lindist3flow_opf_instance(base, {});
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_TRUE(r->topology.meshed);
  // Conductors 0 to 5 belong to the first two lines, so 6 is the first conductor of `l3`.
  const auto& l3 = r->topology.conductors[6];
  EXPECT_EQ(l3.line, "l3");
  // The line is declared from `b3` to `b2`, but its parent is at the `b2` end, so it is traversed
  // against its declared direction.
  EXPECT_TRUE(l3.reversed);
  EXPECT_EQ(l3.parent, (NodeName{"b2", "1"}));
  // The findings come in the order generator cost, source cost, mesh. All three are attached to a
  // successful result, so callers have to read `findings` even when the build is ok.
  ASSERT_EQ(r->findings.size(), 3u);
  EXPECT_EQ(r->findings[0].code(), "BUILD.LINDIST3FLOW.COST_MISSING");
  EXPECT_EQ(r->findings[0].target(), std::optional<std::string>("/generators/0/cost"));
  EXPECT_EQ(r->findings[1].message(),
            "voltage source `vs` has no energy cost rate; its coefficient is zero");
  EXPECT_EQ(r->findings[2].code(), "BUILD.LINDIST3FLOW.MESH_APPROXIMATION");
}

TEST(LinDist3FlowInstance, InitialPointThatNoLongerFitsIsOmitted) {
  auto t = feeder();
  t.buses.push_back(bus("b4", {"1", "2", "3"}));
  DistSwitch sw;
  sw.name = "sw";
  sw.bus_from = "b3";
  sw.bus_to = "b4";
  sw.terminal_map_from = sw.terminal_map_to = {"1", "2", "3"};
  t.switches = {sw};
  auto base = base_of(t);
  operating::QuantityColumn closed;
  closed.layout.identities = {"sw"};
  // Names and positions describe the same single column entry and must agree: `sw` is at index 0,
  // and its stored value 1.0 marks the switch as closed.
  closed.layout.positions = {{"sw", 0}};
  closed.storage = operating::DenseStorage{{1.0}};
  auto table = std::make_shared<operating::QuantityTable>();
  (*table)["switch_closed"] = closed;
  // The point is bound to the network that still has the switch. Once the switch has become a
  // line, its `sw` entry has no counterpart in the prepared network.
  base.initial_point = operating::MulticonductorOperatingPoint{base.network, table, 0};

  // Without lowering the switch stays and is refused.
  EXPECT_EQ(failure(new_lindist3flow_opf_instance(base, {})),
            "BUILD.LINDIST3FLOW.UNSUPPORTED_COMPONENT the initial strict LinDist3Flow slice does "
            "not yet compile 1 switch record(s)");
  LinDist3FlowBuildOptions lower{};
  lower.unsupported = LinDist3FlowUnsupportedPolicy::Lower;
  auto r = new_lindist3flow_opf_instance(base, lower);
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_TRUE(r->prepared);
  // Only the prepared base loses the point. The original base keeps it, so the caller's input can
  // still be read from the result.
  EXPECT_FALSE(r->prepared_base.initial_point);
  EXPECT_TRUE(r->base.initial_point);
  // The first action lowers the switch and the last one drops the point, because the misfit only
  // arises from the lowering. Each action also yields one finding, in the same order.
  ASSERT_EQ(r->preparation_actions.size(), 2u);
  const auto& omitted = r->preparation_actions.back();
  EXPECT_EQ(omitted.kind, LinDist3FlowPreparationKind::InitialPointOmitted);
  EXPECT_EQ(omitted.source, "initial_point");
  ASSERT_TRUE(omitted.details.find("reason"));
  ASSERT_EQ(r->findings.size(), 2u);
  EXPECT_EQ(r->findings[0].message(),
            "`switch.sw` was prepared by ClosedSwitchLowered as `line.__l3f-switch-sw`");
  EXPECT_EQ(r->findings[1].code(), "BUILD.LINDIST3FLOW.COMPONENT_OMITTED");
  EXPECT_EQ(r->findings[1].message(), "`initial_point` was prepared by InitialPointOmitted");
  EXPECT_EQ(r->findings[1].target(), std::optional<std::string>("initial_point"));
  // With the point omitted, the reference voltages come from the source again.
  EXPECT_EQ(r->reference.reference_provenance, ReferenceProvenance::source_propagated);
}

TEST(LinDist3FlowInstance, FixedDispatch) {
  auto t = feeder();
  DistGenerator g;
  g.name = "g";
  g.bus = "b2";
  g.terminal_map = {"1"};
  g.p_nom = g.q_nom = {0.5};
  g.p_min = Floats{0.4};
  // The nominal 0.5 is finite, yet the build is refused: bounds that are stated but unequal
  // outweigh the nominal value. Raising the lower bound to 0.5 closes the range and the same
  // generator is accepted.
  g.p_max = Floats{0.5};  // a valid range, but not a fixed dispatch
  t.generators = {g};
  EXPECT_EQ(failure(new_lindist3flow_pf_instance(base_of(t), {})),
            "BUILD.LINDIST3FLOW.FIXED_DISPATCH_REQUIRED generator `g` must state finite nominal "
            "P/Q or equal per-channel lower and upper bounds");
  t.generators[0].p_min = Floats{0.5};
  auto pf = new_lindist3flow_pf_instance(base_of(t), {});
  ASSERT_TRUE(pf.ok()) << failure(pf);
  EXPECT_TRUE(check_fixed_dispatch(pf->formulation).ok());
  auto opf = new_lindist3flow_opf_instance(base_of(feeder()), {});
  ASSERT_TRUE(opf.ok());
  // An OPF instance is refused even though this feeder has no generators. The message is checked
  // by its length alone, so rewording it to another size means updating this number.
  auto refused = check_fixed_dispatch(*opf);
  EXPECT_EQ(std::string(refused.error().principal()->message()).size(), 152u);
}

TEST(LinDist3FlowSolution, LayoutAndLimitChecks) {
  namespace sol = solution;
  auto t = feeder();
  t.lines[0].s_max = Floats{4.0, 100.0, 100.0};  // the line's own list wins
  // One entry cannot serve three conductors. `l1` is not affected because it states its own list,
  // but `l2` has none and falls back to this one.
  t.linecodes[0].s_max = Floats{1.0};
  t.linecodes[0].i_max = Floats{2.0, 2.0, 2.0};
  auto pf = new_lindist3flow_pf_instance(base_of(t), {});
  ASSERT_TRUE(pf.ok()) << failure(pf);
  auto inst = std::make_shared<const LinDist3FlowPfInstance>(std::move(*pf));

  sol::LinDist3FlowOpfValues v;
  // The columns must match the instance's layout: 9 nodes, 6 line conductors and 3 source
  // terminals. Voltages are squared magnitudes, so the 4.0 at `src/1` stands for a magnitude of 2.
  v.terminal_voltage_magnitude_squared = sol::Column(9, 1.0);
  v.terminal_voltage_magnitude_squared[0] = 4.0;  // src/1
  v.line_active_power = sol::Column(6, 0.0);
  v.line_reactive_power = sol::Column(6, 0.0);
  v.line_active_power[0] = 3.0;
  v.line_reactive_power[0] = 4.0;
  v.source_active_power = v.source_reactive_power = sol::Column(3, 0.0);
  auto bad = v;
  // The instance also has the bad limit list, but the short column is reported, so shapes are
  // checked before limits.
  bad.source_reactive_power.pop_back();
  EXPECT_EQ(failure(sol::new_lindist3flow_pf_solution(inst, sol::Termination::converged, bad)),
            "BUILD.SOLUTION.SHAPE_MISMATCH source reactive power carries 2 values; expected 3");

  // The second line's line code lists one apparent-power limit for three
  // conductors.
  EXPECT_EQ(failure(sol::new_lindist3flow_pf_solution(inst, sol::Termination::converged, v)),
            "BUILD.SOLUTION.LIMIT_CHECK_INVALID line `l2` apparent-power limit has 1 entries, "
            "expected 3");
  auto nan_values = v;
  // Without convergence, neither the NaN nor the bad limit list matters: the values are stored as
  // given and no limit checks are made.
  nan_values.line_active_power[5] = std::nan("");
  auto not_converged =
      sol::new_lindist3flow_pf_solution(inst, sol::Termination::iteration_limit, nan_values);
  ASSERT_TRUE(not_converged.ok());
  EXPECT_TRUE(not_converged->limit_checks.empty());

  auto t2 = t;
  // Without the apparent-power list in the line code, `l2` has only current limits, while `l1`
  // keeps its own apparent-power list.
  t2.linecodes[0].s_max.reset();
  auto pf2 = new_lindist3flow_pf_instance(base_of(t2), {});
  ASSERT_TRUE(pf2.ok());
  auto inst2 = std::make_shared<const LinDist3FlowPfInstance>(std::move(*pf2));
  auto s = sol::new_lindist3flow_pf_solution(inst2, sol::Termination::converged, v);
  ASSERT_TRUE(s.ok()) << failure(s);
  ASSERT_GE(s->limit_checks.size(), 3u);
  const auto& apparent = s->limit_checks[0];
  EXPECT_EQ(apparent.kind, sol::LinDist3FlowLimitKind::line_apparent_power);
  // The flow of 3 and 4 has magnitude sqrt(9 + 16) = 5. Against the limit of 4.0 the ratio is
  // 1.25, and above 1 the conductor counts as overloaded.
  EXPECT_EQ(apparent.value, 5.0);
  EXPECT_EQ(apparent.loading_ratio, 1.25);
  EXPECT_TRUE(apparent.overloaded);
  EXPECT_EQ(s->limit_checks[1].kind, sol::LinDist3FlowLimitKind::line_current_from);
  EXPECT_EQ(s->limit_checks[1].value, 2.5);  // 5 / sqrt(4)
  EXPECT_EQ(s->limit_checks[1].loading_ratio, 1.25);
  // Checks are grouped by conductor as apparent power, from current, to current. Index 4 is
  // therefore the from current of the second conductor of `l1`.
  EXPECT_EQ(s->limit_checks[4].value, 0.0);  // the next conductor carries nothing
  EXPECT_FALSE(s->limit_checks[4].overloaded);
  EXPECT_EQ(s->limit_checks[2].value, 5.0);  // w = 1 at the to end
  // Three s checks and six current checks on l1, six current checks on l2.
  EXPECT_EQ(s->limit_checks.size(), 3u + 6u + 6u);
  // The layout maps names to column indices: `b3/2` is 6 + 1 = 7, and position 2 on `l2`, counted
  // from zero, is 3 + 2 = 5.
  EXPECT_EQ(s->layout.terminals.at({"b3", "2"}), 7u);
  EXPECT_EQ(s->layout.line_conductors.at({"l2", 2}), 5u);

  auto zero_w = v;
  // The current check divides by the square root of this value, so a zero has to be refused before
  // the division.
  zero_w.terminal_voltage_magnitude_squared[3] = 0.0;  // b2/1, to end of l1 conductor 0
  EXPECT_EQ(failure(sol::new_lindist3flow_pf_solution(inst2, sol::Termination::converged, zero_w)),
            "BUILD.SOLUTION.LIMIT_CHECK_INVALID line `l1` endpoint `b2/1` has nonpositive or "
            "non-finite squared voltage");

  struct Limits {
    std::optional<Floats> line, code;
    const char* expect;
  };
  // A line's own list takes precedence: in the second row its zero at entry 1 is reported, and the
  // code's wrong length is not. No list at all means no limit and is accepted. 5e-324 is the
  // smallest positive double, so the test is strictly greater than zero, without a threshold.
  const Limits limits[] = {
      {std::nullopt, std::nullopt, "ok"},
      {Floats{1, 0}, Floats{1},
       "BUILD.SOLUTION.LIMIT_CHECK_INVALID x entry 1 must be finite and positive"},
      {std::nullopt, Floats{5e-324, 1}, "ok"},
      {std::nullopt, Floats{1}, "BUILD.SOLUTION.LIMIT_CHECK_INVALID x has 1 entries, expected 2"}};
  for (const auto& l : limits)
    EXPECT_EQ(failure(sol::resolve_conductor_limits("x", l.line, l.code, 2)), l.expect);
}

}  // namespace
}  // namespace kelvane::prob::instance::lindist3flow
