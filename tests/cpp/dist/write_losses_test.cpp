// What the distribution writers pass over is named by one loss entry per
// element kind and field: the code, the count and the first ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "dist/collect/loss_report.hpp"
#include "dist/emit/lower.hpp"
#include "fixtures.hpp"

namespace {

using namespace dist_fixtures;
using namespace kelvane::dist;
namespace codes = kelvane::core::diagnostic::codes;
using Json = kelvane::core::json::Value;

TEST(DistLossReport, OneEntryPerKindAndFieldWithCountAndFirstIds) {
  collect::LossReport r;
  for (int i = 0; i < 7; ++i)
    r.add(codes::EMIT_DSS_FIELD_DROPPED, "bus", "grounded", "is dropped", "b" + std::to_string(i));
  r.add(codes::EMIT_DSS_VALUE_COLLAPSED, "switch", "pmd_rs", "is collapsed", "s1");
  r.add(codes::EMIT_DSS_FIELD_DROPPED, "bus", "grounded", "is dropped", "b7");
  collect::Findings out;
  r.render(out);
  ASSERT_EQ(out.findings.size(), 2u);
  const auto& d = out.findings[0];
  EXPECT_EQ(d.code(), "EMIT.DSS.FIELD_DROPPED");
  EXPECT_EQ(d.message(), "8 bus(es): `grounded` is dropped (first: b0, b1, b2, b3, b4, ...)");
  EXPECT_EQ(d.details().at("field"), Json("grounded"));
  EXPECT_EQ(d.details().at("count"), Json(std::uint64_t{8}));
  EXPECT_EQ(d.details().at("elements").as_array().front(), Json("bus b0"));
  EXPECT_EQ(out.findings[1].message(), "1 switch(es): `pmd_rs` is collapsed (first: s1)");
  // Many fields, counted in turns: one entry each, in first-counted order.
  collect::LossReport many;
  for (int round = 0; round < 3; ++round)
    for (int k = 0; k < 20; ++k)
      many.add(codes::EMIT_PMD_FIELD_DROPPED, "linecode", "x" + std::to_string(k), "is dropped",
               "lc" + std::to_string(round));
  ASSERT_EQ(many.entries().size(), 20u);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(many.entries()[k].field, "x" + std::to_string(k));
    EXPECT_EQ(many.entries()[k].count, 3u);
  }
}

std::vector<std::string> notes(const MulticonductorNetworkTables& t, DistSourceFormat target) {
  auto lowered = emit::lower_for_target(MulticonductorNetwork(t), target, {});
  EXPECT_TRUE(lowered.ok());
  std::vector<std::string> out;
  if (lowered.ok())
    for (const auto& d : lowered->diagnostics)
      out.push_back(std::string(d.code()) + " " + d.message());
  return out;
}

bool has(const std::vector<std::string>& notes, std::string_view text) {
  for (const auto& n : notes)
    if (n.find(text) != std::string::npos) return true;
  return false;
}

// A feeder whose elements carry what each target has no place for.
MulticonductorNetworkTables lossy_feeder() {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  // A third bus with a grounded neutral nothing connects.
  t.buses.push_back(bus("b3", {"1", "2", "3", "4"}, {"4"}));
  t.lines.push_back(line("l2", "b2", "b3", {"1", "2", "3"}, "lc3"));
  t.linecodes.push_back(linecode("lc3", 3));
  t.linecodes[0].extras.insert_or_assign("faultrate", Json(0.1));
  DistGenerator g;
  g.name = "g1";
  g.bus = "b2";
  g.terminal_map = {"1", "2", "3", "4"};
  g.p_nom = g.q_nom = Floats(3, 1000.0);
  t.generators = {g};
  DistSwitch s;
  s.name = "sw";
  s.bus_from = "b2";
  s.bus_to = "b3";
  s.terminal_map_from = s.terminal_map_to = {"1", "2", "3"};
  s.extras.insert_or_assign("enabled", Json("no"));
  s.extras.insert_or_assign("pmd_rs", Json(Json::Array{}));
  t.switches = {s};
  t.sources[0].extras.insert_or_assign("rs", Json(Json::Array{}));
  DistControlProfile p;
  p.name = "pf1";
  p.power_factor = PowerFactorControl{0.95};
  t.control_profiles = {p};
  DistLocation drawn;
  drawn.kind = DistLocationKind::Synthetic;
  t.buses[1].location = drawn;
  return t;
}

// Each writer counts those losses into the report its lowering is handed,
// and names none of them among its own notes; the road renders them.
TEST(DistWriteLosses, WritersFillTheReportTheyAreHanded) {
  const MulticonductorNetwork network(lossy_feeder());
  for (DistSourceFormat target :
       {DistSourceFormat::Dss, DistSourceFormat::PmdJson, DistSourceFormat::BmopfJson}) {
    SCOPED_TRACE(static_cast<int>(target));
    emit::LoweredOutput out;
    collect::LossReport losses;
    emit::dist_writers().of(target)(network, {}, out, losses);
    ASSERT_FALSE(losses.empty());
    for (const auto& e : losses.entries())
      for (const auto& d : out.diagnostics)
        EXPECT_NE(d.message(), collect::LossReport::message(e)) << "noted twice";
  }
}

TEST(DistWriteLosses, EachTargetNamesWhatItHasNoPlaceFor) {
  const MulticonductorNetworkTables t = lossy_feeder();
  struct Case {
    DistSourceFormat target;
    const char* note;
  };
  const Case cases[] = {
      {DistSourceFormat::Dss,
       "EMIT.DSS.FIELD_DROPPED 1 bus(es): `grounded` grounds a terminal no element connects"},
      {DistSourceFormat::Dss, "EMIT.DSS.FIELD_DROPPED 1 bus(es): `terminals` lists a terminal"},
      {DistSourceFormat::Dss,
       "EMIT.DSS.VALUE_COLLAPSED 1 switch(es): `pmd_rs` matrix is written as the sequence"},
      {DistSourceFormat::Dss,
       "EMIT.DSS.VALUE_COLLAPSED 1 voltage source(s): `rs` matrix is written as the sequence "
       "impedances z1 and z0 (first: vs)"},
      {DistSourceFormat::Dss, "EMIT.DSS.FIELD_DROPPED 1 bus(es): `location` kind has no place"},
      {DistSourceFormat::PmdJson, "EMIT.PMD.FIELD_DROPPED 1 bus(es): `location` kind has no"},
      {DistSourceFormat::PmdJson,
       "EMIT.PMD.RECORD_DROPPED 1 control profile(s): `power_factor` curve has no ENGINEERING "
       "table"},
      {DistSourceFormat::PmdJson,
       "EMIT.PMD.FIELD_DROPPED 1 linecode(s): `faultrate` has no ENGINEERING line code field"},
      {DistSourceFormat::BmopfJson,
       "EMIT.BMOPF.VALUE_DEFAULTED 1 generator(s): `p_min` is not stated; the set point is "
       "written as the bound (first: g1)"},
      {DistSourceFormat::BmopfJson,
       "EMIT.BMOPF.VALUE_DEFAULTED 1 generator(s): `q_max` is not stated"},
      {DistSourceFormat::BmopfJson,
       "EMIT.BMOPF.VALUE_SUBSTITUTED 1 switch(es): `open` is written true: OpenDSS leaves the "
       "switch out of the circuit (`enabled` no) (first: sw)"},
  };
  for (const Case& c : cases) EXPECT_TRUE(has(notes(t, c.target), c.note)) << c.note;
  // Nothing of the kind on a feeder that loses none of it.
  const MulticonductorNetworkTables plain = four_wire_feeder().tables();
  for (auto target : {DistSourceFormat::Dss, DistSourceFormat::PmdJson})
    for (const auto& n : notes(plain, target))
      EXPECT_EQ(n.find("(first: "), std::string::npos) << n;
}

// Elements may name a bus in another letter case (OpenDSS ignores case):
// such a bus is found without case, and its terminals count as used. Sixty
// of them, so that the spellings outgrow the room the buses were given.
TEST(DistWriteLosses, BusesNamedInAnotherCaseCountTheirUsedTerminals) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  t.linecodes.push_back(linecode("lc1", 1));
  t.linecodes.push_back(linecode("lc2", 2));
  for (int i = 0; i < 60; ++i) {
    const std::string k = std::to_string(i);
    t.buses.push_back(bus("Spur" + k, {"1", "2"}));
    if (i % 2)
      t.lines.push_back(line("sl" + k, "b2", "spur" + k, {"1"}, "lc1"));
    else
      t.lines.push_back(line("sl" + k, "b2", "SPUR" + k, {"1", "2"}, "lc2"));
  }
  const auto n = notes(t, DistSourceFormat::Dss);
  EXPECT_TRUE(has(n, "EMIT.DSS.FIELD_DROPPED 30 bus(es): `terminals` lists a terminal no element "
                     "connects; OpenDSS knows a bus by the nodes its elements use; dropped "
                     "(first: Spur1, Spur3, Spur5,"));
}

// Which bus an element's terminals count on, and which labels are the same:
// an exact id before one in another case (two buses may differ by case
// alone), the first bus of a repeated id, labels that are not numbers (the
// bus's or the element's alone), a label repeated in a bus, switch ends and
// loads. The buses reported are twin, t1, sw1 and rep (and t1's grounding).
TEST(DistWriteLosses, UsedTerminalsFollowTheExactIdAndTheLabelsText) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  t.linecodes.push_back(linecode("lc1", 1));
  t.buses.push_back(bus("Twin", {"1", "2"}));
  t.buses.push_back(bus("twin", {"1", "2"}));
  t.lines.push_back(line("lt", "b2", "twin", {"1"}, "lc1"));    // the second, exactly
  t.loads.push_back(load("dt", "TWIN", {"1", "2"}, {1000}));    // the first, case aside
  t.buses.push_back(bus("t1", {"1", "n"}, {"n"}));
  t.loads.push_back(load("d1", "t1", {"1"}, {1000}));           // "n" unused
  t.buses.push_back(bus("t2", {"a", "b"}));
  t.loads.push_back(load("d2", "T2", {"b", "a"}, {1000}));      // all used
  t.buses.push_back(bus("t3", {"1", "1", "2"}));
  t.loads.push_back(load("d3", "t3", {"2", "1"}, {1000}));      // all used
  t.buses.push_back(bus("t4", {"1", "x"}));
  t.loads.push_back(load("d4", "t4", {"x", "1"}, {1000}));      // all used
  t.buses.push_back(bus("sw1", {"1", "2", "3"}));
  DistSwitch s;
  s.name = "s1";
  s.bus_from = "b2";
  s.bus_to = "SW1";
  s.terminal_map_from = s.terminal_map_to = {"1", "2"};
  t.switches = {s};
  // A repeated id: the first of the two carries the element's terminals.
  t.buses.push_back(bus("rep", {"1", "2"}));
  t.buses.push_back(bus("rep", {"1"}));
  t.loads.push_back(load("dr", "rep", {"1"}, {1000}));
  const auto n = notes(t, DistSourceFormat::Dss);
  EXPECT_TRUE(has(n, "EMIT.DSS.FIELD_DROPPED 4 bus(es): `terminals` lists a terminal no element "
                     "connects; OpenDSS knows a bus by the nodes its elements use; dropped "
                     "(first: twin, t1, sw1, rep)"))
      << ::testing::PrintToString(n);
  EXPECT_TRUE(has(n, "EMIT.DSS.FIELD_DROPPED 1 bus(es): `grounded` grounds a terminal no element "
                     "connects; dropped (first: t1)"))
      << ::testing::PrintToString(n);
}

TEST(DistWriteLosses, TapRangesAndTheBmopfSubtypeAreNamedWhereNoFieldHoldsThem) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  DistTransformer x;
  x.name = "tx";
  x.phases = 3;
  x.xsc_pct = {2.0};
  for (int i = 0; i < 2; ++i) {
    DistWinding w;
    w.bus = i ? "b2" : "src";
    w.terminal_map = {"1", "2", "3", "4"};
    w.v_ref = 230;
    w.s_rating = 1e5;
    x.windings.push_back(w);
  }
  x.extras.insert_or_assign("maxtap", Json(1.1));
  x.extras.insert_or_assign("pmd_tm_lb", Json(Json::Array{}));
  x.extras.insert_or_assign("bmopf_subtype", Json("wye_wye"));
  t.lines.clear();
  t.transformers = {x};
  EXPECT_TRUE(has(notes(t, DistSourceFormat::BmopfJson),
                  "EMIT.BMOPF.FIELD_DROPPED 1 transformer(s): `maxtap` has no BMOPF transformer "
                  "field"));
  EXPECT_TRUE(has(notes(t, DistSourceFormat::BmopfJson), "`pmd_tm_lb` has no BMOPF"));
  EXPECT_TRUE(has(notes(t, DistSourceFormat::Dss),
                  "EMIT.DSS.FIELD_DROPPED 1 transformer(s): `pmd_tm_lb` has no OpenDSS"));
  EXPECT_TRUE(has(notes(t, DistSourceFormat::Dss), "`bmopf_subtype` has no OpenDSS"));
  EXPECT_TRUE(has(notes(t, DistSourceFormat::PmdJson),
                  "EMIT.PMD.FIELD_DROPPED 1 transformer(s): `bmopf_subtype` has no ENGINEERING"));
}

TEST(DistWriteLosses, PvSystemPropertiesKeptAsExtrasAreWrittenAsSuch) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  DistIbr r;
  r.name = "pv";
  r.bus = "b2";
  r.terminal_map = {"1", "2", "3", "4"};
  r.topology = IbrTopology::FourLeg;
  r.s_max = Floats(3, 5000);
  r.p_min = Floats(3, 0);
  r.p_max = Floats(3, 1000);
  r.extras.insert_or_assign("%cutin", Json("0.1"));
  r.extras.insert_or_assign("vminpu", Json(0.8));
  r.extras.insert_or_assign("daily", Json("shape1"));  // names an object not written
  r.extras.insert_or_assign("kvar", Json(3.0));        // would override the power factor
  t.ibrs = {r};
  auto lowered = emit::lower_for_target(MulticonductorNetwork(t), DistSourceFormat::Dss, {});
  ASSERT_TRUE(lowered.ok());
  const std::string& script = lowered->payload;
  const auto at = script.find("New PVSystem.pv ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = script.substr(at, script.find('\n', at) - at);
  EXPECT_NE(line.find(" %cutin=0.1"), std::string::npos) << line;
  EXPECT_NE(line.find(" vminpu=0.8"), std::string::npos) << line;
  EXPECT_EQ(line.find("daily"), std::string::npos) << line;
  EXPECT_EQ(line.find(" kvar="), std::string::npos) << line;
  std::vector<std::string> dropped;
  for (const auto& d : lowered->diagnostics)
    if (d.message().find("has no OpenDSS export mapping") != std::string::npos)
      dropped.push_back(d.message());
  EXPECT_EQ(dropped, (std::vector<std::string>{
                         "ibr pv: `daily` has no OpenDSS export mapping; dropped",
                         "ibr pv: `kvar` has no OpenDSS export mapping; dropped"}));
}

}  // namespace
