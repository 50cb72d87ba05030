/*
 * Runs dl::prepare on small feeders under the Reject, Lower, Approximate and Permissive policies
 * and checks the rewritten tables, the ordered action list and the error texts. A test usually
 * copies the tables of a network, edits them, wraps them in a new MulticonductorNetwork and
 * prepares that, so the edits of one case don't reach another. The actions are compared as whole
 * ordered lists, because later assertions index into them and the order shows which lowering ran
 * first. The refusal tables use the text "ok" for accepted input, which lets one loop cover both
 * outcomes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "core/json/writer.hpp"
#include "dist/lindist3flow/prepare.hpp"
#include "fixtures.hpp"

namespace {

using namespace dist_fixtures;
using namespace kelvane;
namespace dl = kelvane::dist::lindist3flow;
using Policy = dl::LinDist3FlowUnsupportedPolicy;

// Folds success and failure into one string, so a case table can expect "ok" or an exact error
// text. The default policy is Approximate, which the refusal tables rely on.
std::string failure_of(const MulticonductorNetworkTables& t, Policy p = Policy::Approximate) {
  auto r = dl::prepare(MulticonductorNetwork(t), p);
  return r.ok() ? "ok" : r.error().fmt_display();
}

// Renders an action as "kind source -> target", with "-" standing for an absent target, as for an
// omitted switch. The order of r.actions is kept, so a comparison also checks the sequence.
std::vector<std::string> actions_of(const dl::LinDist3FlowPreparedNetwork& r) {
  std::vector<std::string> out;
  for (auto& a : r.actions)
    out.push_back(std::string(dl::text(a.kind)) + " " + a.source + " -> " + a.target.value_or("-"));
  return out;
}

// Places the capacitor on bus b2 of the feeder; only the name, map, connection and ratings vary
// between cases.
DistCapacitor capacitor(std::string name, TerminalMap map, DistConfiguration c, double q,
                        double v) {
  DistCapacitor cap;
  cap.name = std::move(name);
  cap.bus = "b2";
  cap.terminal_map = std::move(map);
  cap.configuration = c;
  cap.q_rated = q;
  cap.v_nom = v;
  return cap;
}

TEST(DistLinDist3Flow, RejectOnlyWritesTheRecord) {
  auto net = four_wire_feeder();
  auto r = dl::prepare(net, Policy::Reject);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->actions.empty());
  EXPECT_FALSE(r->kron_report);
  auto t = r->network.tables();
  // The record is written into extras even when nothing was changed. The comparison is on compact
  // text, so key order counts too.
  EXPECT_EQ(core::json::to_compact(*t.extras.find("kelvane_lindist3flow_preparation")),
            R"({"actions":[],"policy":"reject"})");
  // t is a copy of the prepared tables. With the record removed it must equal the input exactly,
  // which proves that Reject altered nothing else.
  t.extras.erase("kelvane_lindist3flow_preparation");
  EXPECT_EQ(t, net.tables());
}

TEST(DistLinDist3Flow, LowersCapacitorsNeutralsSwitchesAndLineShunts) {
  auto t = four_wire_feeder().tables();
  const double q = 30000, v = 400;
  t.capacitors = {capacitor("C1", {"1", "2", "3", "4"}, DistConfiguration::Wye, q, v)};
  // Takes the name the lowered capacitor would get, but in another letter case. Names collide
  // regardless of case, so the new shunt becomes __l3f-capacitor-C1-2.
  DistShunt clash;
  clash.name = "__L3F-capacitor-C1";
  clash.bus = "src";
  clash.terminal_map = {"1"};
  clash.g = clash.b = {{0.0}};
  t.shunts = {clash};
  DistSwitch open, closed;
  // The open switch names no buses or terminals; it is dropped, so it yields an action without a
  // target.
  open.name = "open";
  open.open = true;
  closed.name = "sw";
  closed.bus_from = "src";
  closed.bus_to = "b2";
  closed.terminal_map_from = closed.terminal_map_to = {"1", "2", "3"};
  t.switches = {open, closed};
  // Only the from side gets susceptance, so a from-shunt is expected for l1 and no to-shunt.
  t.linecodes[0].b_from[0][0] = 1e-6;
  auto r = dl::prepare(MulticonductorNetwork(t), Policy::Lower);
  ASSERT_TRUE(r.ok()) << r.error().fmt_display();
  // Capacitors are lowered before the neutral is reduced, so the reduction also covers the new
  // shunt. The index 1 used below is the Kron entry of this list.
  EXPECT_EQ(actions_of(*r), (std::vector<std::string>{
                                "capacitor_lowered capacitor.C1 -> shunt.__l3f-capacitor-C1-2",
                                "neutral_kron_reduced network -> network",
                                "open_switch_omitted switch.open -> -",
                                "closed_switch_lowered switch.sw -> line.__l3f-switch-sw",
                                "line_shunt_lowered line.l1 -> shunt.__l3f-line-l1-from-shunt",
                            }));
  ASSERT_TRUE(r->kron_report);
  EXPECT_EQ(r->actions[1].details.find("bus_count")->as_u64(), 2u);
  const auto& u = r->network.tables();
  // The star point was the grounded neutral: three branches of q / v^2 each
  // remain as diagonal entries after the neutral is dropped.
  const auto& cap = u.shunts[1];
  // Index 0 is the clashing shunt put in above, index 1 the lowered capacitor. Its neutral "4" is
  // gone from the map.
  EXPECT_EQ(cap.terminal_map, (TerminalMap{"1", "2", "3"}));
  // A third of q at the phase voltage v / sqrt(3) gives (q / 3) / (v^2 / 3) = q / v^2, here 30000
  // / 160000 = 0.1875.
  EXPECT_NEAR(cap.b[0][0], q / (v * v), 1e-12);
  EXPECT_EQ(cap.b[0][1], 0.0);
  const auto& line_shunt = u.shunts[2];
  // The linecode value is scaled by 100 on its way to the shunt, so 1e-6 becomes 1e-4.
  EXPECT_NEAR(line_shunt.b[0][0], 1e-6 * 100, 1e-15);
  EXPECT_EQ(line_shunt.g, square(3, 0.0));
  // The susceptance moved into the shunt must leave the linecodes, or it would be counted twice.
  for (const auto& c : u.linecodes) EXPECT_EQ(c.b_from, square(c.n_conductors, 0.0));
  EXPECT_TRUE(u.switches.empty());
  // The replacement for the closed switch is the last line, with a linecode of its own and unit
  // length.
  EXPECT_EQ(u.lines.back().linecode, "__l3f-switch-sw-ideal");
  EXPECT_EQ(u.lines.back().length, 1.0);
  // Looks for one whole action object as text, so this also pins the details entry and the
  // alphabetical order of the keys.
  EXPECT_NE(
      core::json::to_compact(*u.extras.find("kelvane_lindist3flow_preparation"))
          .find(
              R"({"details":{"flow_identity":"independent_contact_flow"},"kind":"closed_switch_lowered","source":"switch.sw","target":"line.__l3f-switch-sw"})"),
      std::string::npos);
}

TEST(DistLinDist3Flow, Refusals) {
  auto base = four_wire_feeder().tables();
  struct Case {
    std::function<void(MulticonductorNetworkTables&)> edit;
    std::string message;
  };
  // The cases run under Approximate and expect an exact message, including the name of the element
  // at fault.
  std::vector<Case> cases = {
      {[](auto& t) {
         t.capacitors = {capacitor("c", {"1", "2"}, DistConfiguration::Delta, 1, 1)};
       },
       "capacitor `c` Delta connection with 2 terminals is not supported"},
      {[](auto& t) {
         t.capacitors = {capacitor("c", {"1", "2", "3"}, DistConfiguration::SinglePhase, 1, 1)};
       },
       "capacitor `c` SinglePhase connection with 3 terminals is not supported"},
      {[](auto& t) { t.capacitors = {capacitor("c", {"1"}, DistConfiguration::Wye, 1, 0)}; },
       "capacitor `c` has invalid rating, nominal voltage, or terminal map"},
      // Dense matrices of a lowering are bounded.
      {[](auto& t) {
         // The count constructor repeats one label 257 times, one past the limit of 256.
         t.capacitors = {capacitor("c", TerminalMap(257, "1"), DistConfiguration::Wye, 1, 1)};
       },
       "capacitor `c` has 257 terminals, more than the 256 a lowered shunt carries"},
      {[](auto& t) {
         DistSwitch s;
         s.name = "sw";
         // Three terminals on one side and two on the other leave no one-to-one pairing of
         // contacts.
         s.terminal_map_from = {"1", "2", "3"};
         s.terminal_map_to = {"1", "2"};
         t.switches = {s};
       },
       "closed switch `sw` has empty or unequal terminal maps"},
      {[](auto& t) {
         DistSwitch s;
         s.name = "sw";
         s.terminal_map_from = s.terminal_map_to = {"1"};
         // Two limits for a single terminal pair; the limits must match the map in length.
         s.i_max = Floats{1, 2};
         t.switches = {s};
       },
       "closed switch `sw` current limits do not align with its terminal maps"},
      {[](auto& t) {
         // A per-phase list may hold one value for all phases or three values. Two fit neither
         // reading, and the ZIP case below breaks the same rule.
         t.loads[0].voltage_model = ExponentialModel{{230}, {1, 2}, {0}};
       },
       "active exponent has length 2, expected 1 or 3"},
      {[](auto& t) {
         t.loads[0].voltage_model = ZipModel{{230}, {0.5}, {0.2}, {0.3, 0.1}, {1}, {0}, {0}};
       },
       "ZIP power fraction has length 2, expected 1 or 3"},
      {[](auto& t) { t.buses[0].grounded.clear(); },
       "neutral Kron reduction failed: bus `src` neutral terminal `4` is not perfectly grounded; "
       "set allow_forced_ideal_ground only when idealizing it is intended"},
  };
  for (const auto& c : cases) {
    // A fresh copy per case, so an edit can't leak into the next one.
    auto t = base;
    c.edit(t);
    std::string got = failure_of(t);
    const std::string prefix = "LinDist3Flow preparation failed: ";
    // The Kron failure arrives with its own opening words instead of this prefix, so the prefix is
    // removed only where present.
    if (got.starts_with(prefix)) got = got.substr(prefix.size());
    EXPECT_EQ(got, c.message);
  }
}

TEST(DistLinDist3Flow, LoadApproximations) {
  auto t = four_wire_feeder().tables();
  // Four loads with equal ratings, so one prepare call covers four voltage models.
  t.loads.push_back(t.loads[0]);
  t.loads.push_back(t.loads[0]);
  t.loads.push_back(t.loads[0]);
  // The shares are impedance 0.5, current 0.2 and power 0.3. The current share is split evenly:
  // 0.5 + 0.1 = 0.6 impedance and 0.3 + 0.1 = 0.4 power, spread over three phases.
  t.loads[0].voltage_model = ZipModel{{230}, {0.5}, {0.2}, {0.3}, {1}, {0}, {0}};
  // Without a current share there is nothing to approximate, so this model must come back
  // unchanged and unexpanded.
  t.loads[1].voltage_model = ZipModel{{230}, {0.5}, {0}, {0.5}, {1}, {0}, {0}};
  // Active exponent 2 is pure constant impedance and reactive exponent 0 pure constant power, so
  // alpha goes wholly to z and beta wholly to p.
  t.loads[2].voltage_model = ExponentialModel{{230}, {2}, {0}};
  t.loads[3].voltage_model = ConstantCurrentModel{{230}};
  auto r = dl::prepare(MulticonductorNetwork(t), Policy::Approximate);
  ASSERT_TRUE(r.ok()) << r.error().fmt_display();
  const auto& loads = r->network.tables().loads;
  const auto& z0 = std::get<ZipModel>(loads[0].voltage_model);
  EXPECT_EQ(z0.shares->alpha_z, (Floats{0.6, 0.6, 0.6}));
  EXPECT_EQ(z0.shares->alpha_p, (Floats{0.4, 0.4, 0.4}));
  EXPECT_EQ(z0.shares->alpha_i, (Floats{0, 0, 0}));
  EXPECT_EQ(loads[1].voltage_model, t.loads[1].voltage_model);
  const auto& z2 = std::get<ZipModel>(loads[2].voltage_model);
  EXPECT_EQ(z2.shares->alpha_z, (Floats{1, 1, 1}));
  EXPECT_EQ(z2.shares->alpha_p, (Floats{0, 0, 0}));
  EXPECT_EQ(z2.shares->beta_z, (Floats{0, 0, 0}));
  EXPECT_EQ(z2.shares->beta_p, (Floats{1, 1, 1}));
  // Constant current becomes half impedance and half power.
  EXPECT_EQ(std::get<ZipModel>(loads[3].voltage_model).shares->alpha_z, (Floats{0.5, 0.5, 0.5}));
  int approximated = 0;
  for (auto& a : r->actions)
    if (a.kind == dl::PreparationActionKind::LoadApproximated) ++approximated;
  // Three of the four loads count; the second, already free of current, must not be recorded.
  EXPECT_EQ(approximated, 3);
}

TEST(DistLinDist3Flow, InverterResourcesUntypedObjectsAndProfiles) {
  MulticonductorNetworkTables t;
  t.buses = {bus("b", {"1", "2", "3"})};
  DistIbr pv;
  pv.name = "pv";
  pv.bus = "b";
  pv.terminal_map = {"1", "2", "3"};
  // The available 20000 is shared in proportion to the ratings, whose sum is 40000: 20000 * 10000
  // / 40000 = 5000 for the first two phases and 10000 for the third.
  pv.s_max = {10000, 10000, 20000};
  pv.p_avail = 20000;
  pv.control_profile = "vv";
  t.ibrs = {pv};
  // One profile is used by the inverter and one by nothing. Both are frozen, but only the used one
  // has a generator as its target.
  t.control_profiles = {{"vv", {}, {}, {}, {}}, {"unused", {}, {}, {}, {}}};
  t.untyped = {{"RegControl", "reg", {}}, {"Monitor", "m", {}}};
  auto r = dl::prepare(MulticonductorNetwork(t), Policy::Approximate);
  ASSERT_TRUE(r.ok()) << r.error().fmt_display();
  const auto& u = r->network.tables();
  ASSERT_EQ(u.generators.size(), 1u);
  const auto& g = u.generators[0];
  EXPECT_EQ(g.name, "__l3f-ibr-pv");
  EXPECT_EQ(g.p_nom, (Floats{5000, 5000, 10000}));
  EXPECT_EQ(*g.p_max, g.p_nom);
  EXPECT_EQ(*g.p_min, (Floats{0, 0, 0}));
  EXPECT_EQ(g.q_nom, (Floats{0, 0, 0}));
  EXPECT_TRUE(u.ibrs.empty());
  EXPECT_TRUE(u.control_profiles.empty());
  // Approximate removes the RegControl and keeps the Monitor. Further down, Lower keeps both and
  // Permissive removes both.
  ASSERT_EQ(u.untyped.size(), 1u);
  EXPECT_EQ(u.untyped[0].name, "m");
  EXPECT_EQ(actions_of(*r),
            (std::vector<std::string>{
                "ibr_approximated ibr.pv -> generator.__l3f-ibr-pv",
                "static_control_frozen control_profile.vv -> generator.__l3f-ibr-pv",
                "static_control_frozen RegControl.reg -> -",
                "static_control_frozen control_profile.unused -> -"}));
  EXPECT_EQ(r->actions[0].details.find("control_profile")->as_string(), "vv");

  auto lower = dl::prepare(MulticonductorNetwork(t), Policy::Lower);
  ASSERT_TRUE(lower.ok());
  EXPECT_EQ(lower->network.tables().untyped.size(), 2u);
  auto perm = dl::prepare(MulticonductorNetwork(t), Policy::Permissive);
  ASSERT_TRUE(perm.ok());
  EXPECT_TRUE(perm->network.tables().untyped.empty());

  struct Case {
    std::function<void(DistIbr&)> edit;
    std::string message;
  };
  std::vector<Case> cases = {
      {[](DistIbr& i) {
         i.s_max = {1, 0, 1};
       },
       "IBR `pv` has invalid phase ratings"},
      {[](DistIbr& i) { i.prime_mover = IbrPrimeMover::Battery; },
       "IBR `pv` supplies only one side of its active-power bounds"},
      {[](DistIbr& i) {
         // Sets the lower reactive bound and leaves the upper one unset; a lone bound is refused.
         i.q_min = Floats{-1, -1, -1};
       },
       "IBR `pv` supplies only one side of its reactive-power bounds"},
      {[](DistIbr& i) {
         i.topology = IbrTopology::SinglePhase;
         // A single-phase unit across two terminals is one branch and takes one rating. Two
         // ratings are refused here, and the last case passes with one.
         i.terminal_map = {"1", "2"};
         i.s_max = {1, 1};
       },
       "IBR `pv` topology and terminal/rating dimensions cannot be mapped to a static generator"},
      {[](DistIbr& i) {
         // A battery without active bounds is refused above; giving both sides makes it
         // acceptable.
         i.prime_mover = IbrPrimeMover::Battery;
         i.p_min = Floats{-1, -1, -1};
         i.p_max = Floats{1, 1, 1};
       },
       "ok"},
      {[](DistIbr& i) {
         i.topology = IbrTopology::SinglePhase;
         i.terminal_map = {"1", "2"};
         i.s_max = {1};
       },
       "ok"},
  };
  for (const auto& c : cases) {
    auto v = t;
    c.edit(v.ibrs[0]);
    std::string got = failure_of(v);
    const std::string prefix = "LinDist3Flow preparation failed: ";
    if (got.starts_with(prefix)) got = got.substr(prefix.size());
    EXPECT_EQ(got, c.message);
  }
}

TEST(DistLinDist3Flow, UniqueNames) {
  std::set<std::string, std::less<>> taken{"x", "x-2"};
  // "x" and "x-2" are taken, and "X" matches them without regard to case, so the counter moves on
  // to 3. The result keeps the case of the requested name.
  EXPECT_EQ(dl::unique_name("X", taken), "X-3");
  EXPECT_EQ(dl::unique_name("y", taken), "y");
}

}  // namespace
