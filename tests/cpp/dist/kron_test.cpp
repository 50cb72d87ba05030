/*
 * Runs the neutral Kron reduction on small feeders and checks the reduced network, the report that
 * goes with it and the wording of refusals. The tests take the tables of a fixture network, edit
 * them, wrap them in a network again and pass that to reduce_neutrals. Successful runs are
 * compared with values worked out by hand, while refusals go through a table of edits paired with
 * exact messages. Several expectations depend on table order and on the zero-based position of the
 * neutral, which is the last of four in the feeder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <string>

#include "core/json/writer.hpp"
#include "dist/kron/kron.hpp"
#include "fixtures.hpp"

namespace {

using namespace dist_fixtures;
using namespace kelvane;
namespace dk = kelvane::dist::kron;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives "ok" on success so that the error is read only when there is one, and an unexpected
// success shows up as a plain text mismatch.
std::string failure(const kelvane::dist::DistResult<dk::KronResult>& r) {
  return r.ok() ? std::string("ok") : r.error().fmt_display();
}

// Cuts off the common prefix so the cases list just the part that varies. Text without the prefix,
// including "ok", comes back whole.
std::string kron_failure(MulticonductorNetworkTables t, dk::KronOptions o = {}) {
  auto r = dk::reduce_neutrals(MulticonductorNetwork(std::move(t)), o);
  std::string s = failure(r);
  const std::string prefix = "neutral Kron reduction failed: ";
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

TEST(DistKron, ReducesAGroundedFourWireFeederInPlace) {
  MulticonductorNetwork net = four_wire_feeder();
  net.tables_mut().untyped = {{"RegControl", "r1", {}}, {"Monitor", "m", {}}};
  // An infinite neutral entry sets no limit, so it can be dropped; a finite or NaN entry in that
  // place is refused in the cases further down.
  net.tables_mut().linecodes[0].i_max = Floats{400, 400, 400, kInf};
  // The neutral list mixes strings with a number to show that just the eliminated "4" leaves it.
  // The record key already holds 1, which the reduction must replace with its own object.
  net.tables_mut().extras =
      core::json::parse_document(
          R"({"bmopf_terminal_conventions":{"neutral":["4",7,"N"]},"kelvane_neutral_kron":1})")
          ->as_object();
  // With the neutral at zero, phase-to-neutral and phase-to-ground bounds limit the same voltage,
  // so the tighter one wins per phase: max(200, 210), max(200, 205) and max(200, 190) give 210,
  // 205 and 200.
  net.tables_mut().buses[1].v_min = 200;
  net.tables_mut().buses[1].bounds.mut().vpn_min = Floats{210, 205, 190};
  net.tables_mut().buses[1].bounds.mut().vn_max = 10;
  // Kept to show that the reduction leaves its input unchanged.
  const MulticonductorNetwork before = net;
  auto r = dk::reduce_neutrals(net, {});
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(net, before);
  const auto& t = r->network.tables();
  ASSERT_EQ(t.linecodes.size(), 1u);
  const auto& lc = t.linecodes[0];
  EXPECT_EQ(lc.name, "lc4");
  EXPECT_EQ(lc.n_conductors, 3u);
  EXPECT_EQ(lc.r_series.size(), 3u);
  EXPECT_EQ(*lc.i_max, (Floats{400, 400, 400}));
  EXPECT_EQ(lc.source, "kron_reduction");
  // z(p,p) = 0.5 + 0.25i, z(p,j) = 0.1 + 0.05i: reduced entry and coefficient.
  const std::complex<double> zpp(0.5, 0.25), zpj(0.1, 0.05), zjj(0.5, 0.25);
  // Schur complement for one phase. Since zpj is 0.2 times zpp, the subtracted term is 0.04 times
  // zpp, or 0.02 + 0.01i, which leaves 0.48 + 0.24i.
  const auto zred = zjj - zpj * zpj / zpp;
  EXPECT_NEAR(lc.r_series[0][0], zred.real(), 1e-15);
  EXPECT_NEAR(lc.x_series[0][0], zred.imag(), 1e-15);
  ASSERT_EQ(r->report.recoveries.size(), 1u);
  const auto& rec = r->report.recoveries[0];
  // The linecode keeps its name because no line without a neutral still needs the four-conductor
  // form.
  EXPECT_EQ(rec.linecode, rec.source_linecode);
  EXPECT_EQ(rec.retained_positions, (std::vector<std::uint64_t>{0, 1, 2}));
  // The coefficient gives the neutral current from the phase currents; here it is -0.2 with no
  // imaginary part.
  EXPECT_NEAR(rec.k_re[0], (-zpj / zpp).real(), 1e-15);
  EXPECT_NEAR(rec.k_im[0], (-zpj / zpp).imag(), 1e-15);
  EXPECT_EQ(t.lines[0].terminal_map_from, (TerminalMap{"1", "2", "3"}));
  EXPECT_EQ(t.loads[0].terminal_map, (TerminalMap{"1", "2", "3"}));
  EXPECT_EQ(t.sources[0].v_magnitude, (Floats{230, 230, 230}));
  const auto& b2 = t.buses[1];
  EXPECT_EQ(b2.terminals, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(b2.grounded.empty());
  EXPECT_EQ(*b2.bounds->v_min_phase, (Floats{210, 205, 200}));
  EXPECT_FALSE(b2.v_min);
  EXPECT_FALSE(b2.bounds->vpn_min);
  EXPECT_FALSE(b2.bounds->vn_max);

  ASSERT_EQ(r->report.findings.size(), 3u);
  EXPECT_EQ(r->report.findings[0].code(), "TRANSFORM.DIST.NEUTRAL_KRON_REDUCED");
  EXPECT_EQ(r->report.findings[1].target(), "/buses/1/terminals");
  EXPECT_EQ(r->report.findings[1].message(), "bus `b2` neutral terminal `4` was eliminated");
  EXPECT_EQ(r->report.findings[2].message(), "2 untyped source object(s) were retained unchanged");

  const auto* stored = t.extras.find("kelvane_neutral_kron");
  ASSERT_TRUE(stored && stored->is_object());
  std::string json = core::json::to_compact(*stored);
  // Compared as text, so the key order of the stored record matters too. The source_position of 3
  // below is the zero-based index of "4" among the terminals of `src`.
  EXPECT_TRUE(json.starts_with(
      R"({"actions":[{"action":"removed_neutral_terminal","component":"bus/src","details":{"terminal":"4"}})"))
      << json;
  EXPECT_NE(
      json.find(
          R"("buses":[{"bus":"src","grounding":"perfect","neutral_terminal":"4","source_position":3})"),
      std::string::npos);
  EXPECT_NE(json.find(R"("method":"explicit_neutral_schur_complement")"), std::string::npos);
  EXPECT_EQ(core::json::to_compact(*t.extras.find("bmopf_terminal_conventions")),
            R"({"neutral":[7,"N"]})");
}

TEST(DistKron, NothingToReduceLeavesTheNetworkAlone) {
  MulticonductorNetworkTables t;
  t.buses = {bus("a", {"1", "2", "3"})};
  // The unknown linecode does no harm here because the line carries no neutral; on the four-wire
  // feeder the same kind of reference is refused.
  t.lines = {line("l", "a", "a", {"1", "2", "3"}, "missing")};
  t.untyped = {{"Line", "x", {}}};
  MulticonductorNetwork net(t);
  auto r = dk::reduce_neutrals(net, {});
  ASSERT_TRUE(r.ok());
  // Asks for shared storage, which is stricter than an equal copy.
  EXPECT_TRUE(r->network.shares_block_with(net));
  EXPECT_TRUE(r->report.buses.empty());
  EXPECT_TRUE(r->report.findings.empty());
}

// Every case edits a fresh four-wire feeder and must yield exactly its message, so an edit has to
// avoid setting off a different refusal first.
TEST(DistKron, IdentificationAndPlanRefusals) {
  auto base = [] {
    auto t = four_wire_feeder().tables();
    return t;
  };
  struct Case {
    std::function<void(MulticonductorNetworkTables&, dk::KronOptions&)> edit;
    std::string message;
  };
  std::vector<Case> cases = {
      {[](auto& t, auto&) { t.buses[0].grounded.clear(); },
       "bus `src` neutral terminal `4` is not perfectly grounded; set allow_forced_ideal_ground "
       "only when idealizing it is intended"},
      {[](auto& t, auto&) {
         // "N" is a candidate through the neutral convention, while "4" is listed as earth and is
         // still grounded, so the choice is ambiguous.
         t.buses[0].terminals = {"1", "2", "N", "4"};
         t.extras = core::json::parse_document(
                        R"({"bmopf_terminal_conventions":{"neutral":["N"],"earth":["4"]}})")
                        ->as_object();
       },
       "bus `src` has multiple candidate neutral terminals [\"N\", \"4\"]"},
      {[](auto&, auto& o) {
         // The key differs from `src` in letter case and still finds the bus, so the refusal is
         // about terminal 9, and the message uses the bus's own spelling.
         o.neutral_overrides = {{"SRC", "9"}};
       },
       "bus `src` neutral override `9` does not name exactly one declared terminal"},
      {[](auto&, auto& o) {
         o.neutral_overrides = {{"bus7", "N"}};
       },
       "neutral override names unknown bus `bus7`"},
      {[](auto& t, auto&) {
         // Positions count from zero: "4" sits at 3 on the from side and at 2 on the to side. A
         // line needs one shared position, because a single row and column of its linecode is
         // eliminated.
         t.lines[0].terminal_map_to = {"1", "2", "4", "3"};
       },
       "line `l1` maps its neutral at different conductor positions 3 and 2"},
      {[](auto& t, auto&) {
         // Neither grounding nor a name marks a neutral on this `b2`, so only the `src` end has
         // one.
         t.buses[1] = bus("b2", {"1", "2", "3", "x"});
       },
       "line `l1` carries a neutral at only one endpoint"},
      {[](auto& t, auto&) { t.lines[0].linecode = "nope"; },
       "line `l1` references unknown linecode `nope`"},
      {[](auto& t, auto&) { t.loads[0].terminal_map = {"4"}; },
       "load `ld` terminal map has no retained terminal after neutral elimination"},
      {[](auto& t, auto&) {
         // One phase would remain, so the refusal comes from the repeat and not from an empty
         // result.
         t.loads[0].terminal_map = {"1", "4", "4"};
       },
       "load `ld` terminal map repeats neutral terminal `4`"},
      {[](auto& t, auto&) {
         t.lines[0].i_max = Floats{200, 200, 200, 50};
       },
       "line `l1` has a neutral current limit that the reduced network cannot represent"},
      {[](auto& t, auto&) {
         // NaN counts as a limit, unlike infinity.
         t.linecodes[0].i_max = Floats{400, 400, 400, std::nan("")};
       },
       "linecode `lc4` has a neutral current limit that the reduced network cannot represent"},
      {[](auto& t, auto&) { t.linecodes[0].g_to.pop_back(); },
       "linecode `lc4` to conductance is not a 4 by 4 conductor matrix"},
      {[](auto& t, auto&) {
         // Index 3 is the neutral. Its self impedance is the divisor in the reduction, and 1e-13
         // shows that values close to zero are refused as well as zero itself.
         t.linecodes[0].r_series[3][3] = 1e-13;
         t.linecodes[0].x_series[3][3] = 0;
       },
       "linecode `lc4` neutral self impedance is singular or near-singular"},
      // Series matrices larger than the declared conductor count.
      {[](auto& t, auto&) {
         t.linecodes[0].n_conductors = 4;
         t.linecodes[0].r_series = square(5, 0.5);
         t.linecodes[0].x_series = square(5, 0.2);
       },
       "linecode `lc4` series matrices are 5 by 5 but it declares 4 conductors"},
      {[](auto& t, auto&) {
         DistIbr i;
         i.name = "inv";
         // Spelled in another case than `b2`, yet the inverter is still matched to that bus and
         // its neutral.
         i.bus = "B2";
         i.terminal_map = {"1", "4"};
         t.ibrs = {i};
       },
       "IBR `inv` contains an active neutral leg; this projection cannot preserve "
       "neutral-current physics"},
      {[](auto& t, auto&) {
         DistSwitch s;
         s.name = "sw";
         s.bus_from = "src";
         // No such bus exists, and the end counts as one without a neutral.
         s.bus_to = "elsewhere";
         s.terminal_map_from = {"4"};
         s.terminal_map_to = {"1"};
         t.switches = {s};
       },
       "switch `sw` carries a neutral at only one endpoint"},
      {[](auto& t, auto&) {
         // On the first phase the minimum of 240 exceeds the maximum of 230 once both refer to
         // ground; the other two phases, 240 to 250, are consistent.
         t.buses[1].bounds.mut().v_min_phase = Floats{240, 240, 240};
         t.buses[1].bounds.mut().vpn_max = Floats{230, 250, 250};
       },
       "bus `b2` has contradictory voltage bounds after neutral elimination"},
      {[](auto& t, auto&) {
         // Either three or four entries would fit this bound, whereas vpn_min in the next case
         // takes three only.
         t.buses[1].bounds.mut().v_min_phase = Floats{1, 2};
       },
       "bus `b2` phase minimum bound has 2 entries; expected 3 phase entries or 4 terminal "
       "entries"},
      {[](auto& t, auto&) {
         t.buses[1].bounds.mut().vpn_min = Floats{1, 2};
       },
       "bus `b2` vpn_min has 2 entries; expected 3"},
      // A case-only twin of a reduced bus: refused rather than guessed.
      {[](auto& t, auto&) {
         t.buses.push_back(bus("B2", {"1", "2", "3"}));
       },
       "bus `b2` shares its identifier with another bus when letter case is ignored, so its "
       "elements cannot be told apart"},
  };
  for (const auto& c : cases) {
    auto t = base();
    dk::KronOptions o;
    c.edit(t, o);
    EXPECT_EQ(kron_failure(t, o), c.message);
  }
}

// Covers what the in-place test does not: idealized grounding, a linecode that must survive beside
// its reduced copy, and elements that lose their neutral or vanish with it.
TEST(DistKron, ForcedGroundOverridesAndCopies) {
  auto t = four_wire_feeder().tables();
  // Without grounding, `b2` would be refused unless allow_forced_ideal_ground is set below.
  t.buses[1].grounded.clear();
  // A second line on lc4 without a neutral forces a reduced copy; the name
  // lc4__kron_4 is already taken in another letter case.
  t.buses.push_back(bus("c", {"1", "2", "3"}));
  // Terminal "1" appears twice to fill the four conductors of lc4 without a neutral, so lc4 has to
  // keep its full size for this line.
  t.lines.push_back(line("l2", "c", "c", {"1", "2", "3", "1"}, "lc4"));
  t.linecodes.push_back(linecode("LC4__KRON_4", 2));
  DistShunt sh;
  sh.name = "sh";
  sh.bus = "b2";
  sh.terminal_map = {"1", "4"};
  // The entries all differ, so the result shows which were kept. The neutral row and column are
  // simply deleted, leaving 1 and 5; a Schur complement of `g` would give 1 - 2 * 3 / 4 = -0.5
  // instead.
  sh.g = {{1, 2}, {3, 4}};
  sh.b = {{5, 6}, {7, 8}};
  DistShunt only = sh;
  only.name = "only";
  // A shunt on the neutral alone is removed, while a load in the same position is refused.
  only.terminal_map = {"4"};
  only.g = only.b = {{1}};
  t.shunts = {sh, only};
  DistSwitch s;
  s.name = "sw";
  s.bus_from = "src";
  s.bus_to = "b2";
  s.terminal_map_from = {"1", "4"};
  // The neutral sits at different positions on the two ends. That is refused for a line but
  // accepted for a switch, which has no matrix to reduce here, and both maps end up as {"1"}.
  s.terminal_map_to = {"4", "1"};
  DistSwitch n = s;
  n.name = "nsw";
  n.terminal_map_from = n.terminal_map_to = {"4"};
  t.switches = {s, n};
  DistTransformer x;
  x.name = "t";
  x.windings.resize(2);
  x.windings[0].bus = "c";
  x.windings[1].bus = "b2";
  x.windings[1].terminal_map = {"1", "2", "3", "4"};
  x.windings[1].r_neutral = 5;
  t.transformers = {x};
  dk::KronOptions o;
  o.allow_forced_ideal_ground = true;
  o.neutral_overrides = {{"SRC", "4"}};
  auto r = dk::reduce_neutrals(MulticonductorNetwork(t), o);
  ASSERT_TRUE(r.ok()) << failure(r);
  const auto& u = r->network.tables();
  ASSERT_EQ(u.linecodes.size(), 3u);
  EXPECT_EQ(u.linecodes[0], t.linecodes[0]);
  // The copy is appended after the two existing linecodes and takes the suffix _2, since name
  // clashes ignore letter case.
  EXPECT_EQ(u.linecodes[2].name, "lc4__kron_4_2");
  EXPECT_EQ(u.lines[0].linecode, "lc4__kron_4_2");
  EXPECT_EQ(u.lines[1].linecode, "lc4");
  ASSERT_EQ(u.shunts.size(), 1u);
  EXPECT_EQ(u.shunts[0].g, (Matrix{{1}}));
  EXPECT_EQ(u.shunts[0].b, (Matrix{{5}}));
  ASSERT_EQ(u.switches.size(), 1u);
  EXPECT_EQ(u.switches[0].terminal_map_from, (TerminalMap{"1"}));
  EXPECT_EQ(u.switches[0].terminal_map_to, (TerminalMap{"1"}));
  EXPECT_FALSE(u.transformers[0].windings[1].r_neutral);
  EXPECT_EQ(r->report.findings[1].code(), "TRANSFORM.DIST.NEUTRAL_KRON_FORCED_GROUND");
  std::vector<std::string> actions;
  for (auto& a : r->report.actions) actions.push_back(a.component + " " + a.action);
  // Order is part of the check: element actions come first, then buses in table order. Windings
  // are numbered from one, so windings[1] is reported as winding/2.
  EXPECT_EQ(actions,
            (std::vector<std::string>{
                "shunt/only removed_neutral_only_shunt", "switch/nsw removed_neutral_only_switch",
                "transformer/t/winding/2 removed_neutral_grounding_impedance",
                "bus/src removed_neutral_terminal", "bus/b2 removed_neutral_terminal"}));
  EXPECT_NE(core::json::to_compact(*u.extras.find("kelvane_neutral_kron")).find("forced_ideal"),
            std::string::npos);
}

}  // namespace
