// The typed OpenDSS reader's element passes: transformers walked statement
// by statement, regulators, loads, shunts, PV systems with their controls,
// and the matrix budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <span>
#include <tuple>

#include "core/source/source.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/dss/raw.hpp"
#include "dist/format/dss/typed.hpp"
#include "dist/format/dss/typed_context.hpp"
#include "dss_cases.hpp"

namespace kelvane {
namespace {

namespace dss = dist::format::dss;
using dist::model::MulticonductorNetworkTables;

// Holds the outcome of one read in a form the tests can compare directly. The tables are a value
// member, so a test can go on using them after the network that read() built is gone.
struct Read {
  MulticonductorNetworkTables t;
  std::vector<std::string> findings;  // "<code>: <message>"

  // The whole text has to match, code and wording both, so a reworded message fails the tests that
  // name it. A partial match needs its own search, as the phase clamp test does with find.
  bool has(std::string_view s) const {
    for (auto& f : findings)
      if (f == s) return true;
    return false;
  }
};

// Parses the text under a fixed path and runs the typed reader on it. The budget defaults to the
// reader's own limit, and the budget test passes a smaller one to reach the refusals.
Read read(std::string_view text, std::uint64_t budget = dss::kMaxMatrixEntries) {
  auto raw = dss::parse_script(text, "/data/feeder/case.dss", "/data/feeder", false, {});
  auto [net, diags] = dss::read_typed(raw, budget);
  Read r{net.tables(), {}};
  // Code and message are flattened into one string, so the expected texts in the tests carry both,
  // in this exact layout.
  for (auto& d : diags) r.findings.push_back(std::string(d.code()) + ": " + d.message());
  return r;
}

// Ends every element with a semicolon, the last one included: b1 and b2 give "b1;b2;", and an
// empty range gives an empty string. Expected texts must therefore end in a semicolon. It takes
// any range whose elements convert to string_view.
template <class Texts>
std::string joined(const Texts& v) {
  std::string s;
  for (std::string_view x : v) (s += x) += ";";
  return s;
}

// Each row is a small script whose result depends on the order in which properties and statements
// are applied. The later checks cover the defaults noted, the findings for bad lists and the
// winding that wdg selects.
TEST(DssTypedTransformers, PropertiesApplyInOrderStatementByStatement) {
  struct Case {
    std::string_view script;
    // Reactances in percent, one for each winding pair, n(n-1)/2 in all: 1, 3 or 6 entries here.
    // With four windings the order is 1-2, 1-3, 1-4, 2-3, 2-4, 3-4, so x41=8 replaces the third
    // entry that x14=9 had just set, and x44 changes nothing.
    std::vector<double> xsc;
    // The count is 2 unless windings or wdg raises it. Three kvs leave it at 2, while wdg=3 alone
    // gives 3.
    std::size_t windings;
  };
  // Stating xhl replaces more than the first entry: windings=3 alone gives 7, 30, 30, but with
  // xhl=5 the list is 5, 35, 30. An xscarray written before xhl in the same statement is
  // overwritten that way, while one in a following statement stands.
  for (const Case& c : std::vector<Case>{
           {"New Transformer.t buses=[a b] kvs=[12.47 4.16]", {7}, 2},
           {"New Transformer.t windings=3 xhl=5", {5, 35, 30}, 3},
           {"New Transformer.t windings=3", {7, 30, 30}, 3},
           {"New Transformer.t windings=3 xscarray=[1 2 3] xhl=5", {5, 35, 30}, 3},
           {"New Transformer.t windings=3 xhl=5\n~ xscarray=[1 2 3]", {1, 2, 3}, 3},
           {"New Transformer.t xscarray=[1 2]", {7}, 2},
           {"New Transformer.t kvs=[115 12.47 4.16]", {7}, 2},
           {"New Transformer.t windings=4 x14=9 x41=8 x44=1", {7, 30, 8, 30, 30, 30}, 4},
           {"New Transformer.t wdg=3", {7, 30, 30}, 3},
       }) {
    auto r = read(c.script);
    // ASSERT ends the test here when the count is wrong, so indexing element 0 below cannot run
    // past the table.
    ASSERT_EQ(r.t.transformers.size(), 1u) << c.script;
    EXPECT_EQ(r.t.transformers[0].xsc_pct, c.xsc) << c.script;
    EXPECT_EQ(r.t.transformers[0].windings.size(), c.windings) << c.script;
  }
  auto r = read("New Transformer.t buses=[a b] kvs=[12.47 4.16]\n");
  // Defaults are filed under "class.name" and list the properties the script left unstated. buses
  // and kvs are given here, so xhl and kva remain.
  EXPECT_EQ(r.t.source_defaults.at("transformer.t"), (std::vector<std::string>{"xhl", "kva"}));
  // Two windings form one pair, so a list of two values does not fit. It is refused whole rather
  // than cut to its first value, which is why the row above expects 7 and not 1.
  EXPECT_TRUE(read("New Transformer.t xscarray=[1 2]")
                  .has("READ.DSS.VALUE_DEFAULTED: transformer t: xscarray has 2 values; expected "
                       "1 for 2 windings; retained reactances apply"));
  EXPECT_TRUE(read("New Transformer.t kvs=[1 x]")
                  .has("READ.DSS.VALUE_DEFAULTED: transformer t: kvs: `x` is not a number"));

  // wdg selects the winding later properties apply to; windings resets.
  auto w = read(
      "New Transformer.t phases=1 bus=a wdg=2 conn=delta kv=4.16 %loadloss=1 sub=y\n"
      "New Transformer.u wdg=2 kv=4.16 windings=2\n");
  // bus=a comes before wdg=2 and so belongs to winding 1. conn, kv and the rest come after it and
  // belong to winding 2.
  const auto& t = w.t.transformers[0];
  // Voltages are held in volts: the default 12.47 kV reads as 12470.
  EXPECT_EQ(t.windings[0].v_ref, 12470);
  EXPECT_EQ(t.windings[1].v_ref, 4160);
  EXPECT_EQ(t.windings[1].conn, dist::model::WindingConnection::Delta);
  // %loadloss=1 is shared evenly by the two windings, giving 0.5 percent resistance on each, even
  // though it was written while winding 2 was selected.
  EXPECT_EQ(t.windings[0].r_pct, 0.5);
  EXPECT_EQ(t.windings[1].r_pct, 0.5);
  // A winding with no bus of its own gets a name made from the transformer's name and the winding
  // number.
  EXPECT_EQ(t.windings[1].bus, "t_w2");
  // A single-phase delta winding has two conductors. No nodes are named, so the first takes node 1
  // and the second goes to ground, which this bus labels "4".
  EXPECT_EQ(t.windings[1].terminal_map, (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(t.extras.find("%loadloss"), nullptr);  // the windings' %r carry it
  EXPECT_EQ(t.extras.find("sub")->as_string(), "y");
  // windings=2 comes last and starts the windings afresh, so the kv=4.16 set before it is lost and
  // the default 12.47 kV returns, although the count was already 2.
  EXPECT_EQ(w.t.transformers[1].windings[1].v_ref, 12470);
}

// Only windings sets the winding count: a longer list fills the windings
// there are and its further values are ignored, as OpenDSS does. windings
// starts every winding afresh but keeps the buses already named.
TEST(DssTypedTransformers, ListsFillTheWindingCountAndWindingsKeepsBuses) {
  // The values are what each winding should end up with, in winding order. kv and kva are in the
  // script's units, so the loop below scales the model's volts and volt-amperes down to match.
  struct Case {
    std::string_view props;
    std::string_view buses;  // the windings' buses, joined
    std::vector<double> kv;
    std::vector<double> kva;
    std::string_view conns;  // 'd' delta, 'y' wye
    // The lists reported as longer: property, its length, the winding count.
    std::vector<std::tuple<std::string_view, int, int>> ignored;
  };
  using V = std::vector<double>;
  // In the fourth row the lists are read while there are two windings, so b3 is dropped then and
  // winding 3 later gets the made-up name t_w3. In the last row windings=2 discards c for good,
  // and going back to 3 does not bring it back.
  const std::vector<Case> cases = {
      {"buses=[b1 b2 b3] kvs=[12.47 4.16 0.48] kvas=[500 400 300] conns=[delta wye delta]", "b1;b2;",
       V{12.47, 4.16}, V{500, 400}, "dy",
       {{"buses", 3, 2}, {"kvs", 3, 2}, {"kvas", 3, 2}, {"conns", 3, 2}}},
      {"buses=[b1 b2 b3] taps=[1 1.05 1.1] %rs=[1 2 3]", "b1;b2;", V{12.47, 12.47}, V{1000, 1000},
       "yy", {{"buses", 3, 2}, {"taps", 3, 2}, {"%rs", 3, 2}}},
      {"windings=3 buses=[b1 b2 b3 b4] kvs=[12.47 4.16 0.48 0.2] conns=[wye delta delta]",
       "b1;b2;b3;", V{12.47, 4.16, 0.48}, V{1000, 1000, 1000}, "ydd", {{"buses", 4, 3}, {"kvs", 4, 3}}},
      // windings after the lists: the values are lost, the first two buses kept.
      {"buses=[b1 b2 b3] kvs=[12.47 4.16 0.48] kvas=[500 400 300] windings=3", "b1;b2;t_w3;",
       V{12.47, 12.47, 12.47}, V{1000, 1000, 1000}, "yyy", {{"buses", 3, 2}, {"kvs", 3, 2}, {"kvas", 3, 2}}},
      {"buses=[b1.1.2.3 b2.3.2.1] kvs=[12.47 4.16] conns=[delta delta]\n~ windings=3", "b1;b2;t_w3;",
       V{12.47, 12.47, 12.47}, V{1000, 1000, 1000}, "yyy", {}},
      {"windings=3 buses=[a b c]\n~ windings=2\n~ windings=3", "a;b;t_w3;", V{12.47, 12.47, 12.47},
       V{1000, 1000, 1000}, "yyy", {}},
  };
  for (const Case& c : cases) {
    const std::string script = "New Transformer.t phases=3 " + std::string(c.props) + "\n";
    auto r = read(script);
    ASSERT_EQ(r.t.transformers.size(), 1u) << script;
    const auto& t = r.t.transformers[0];
    std::vector<std::string> buses;
    V kv, kva;
    std::string conns;
    // Collects each property across the windings, so a mismatch shows the whole list and a wrong
    // winding count fails the comparison as well.
    for (const auto& w : t.windings) {
      buses.push_back(w.bus);
      kv.push_back(w.v_ref / 1000);
      kva.push_back(w.s_rating / 1000);
      // Anything other than Delta is written as 'y'.
      conns += w.conn == dist::model::WindingConnection::Delta ? 'd' : 'y';
    }
    EXPECT_EQ(joined(buses), c.buses) << script;
    EXPECT_EQ(kv, c.kv) << script;
    EXPECT_EQ(kva, c.kva) << script;
    EXPECT_EQ(conns, c.conns) << script;
    std::vector<std::string> want;
    // Builds the full finding from each triple: kvs, 4, 3 becomes "kvs has 4 values for 3
    // windings; the values beyond winding 3 are ignored". The order of the triples matters, as the
    // lists are compared in order.
    for (const auto& [p, length, n] : c.ignored) {
      want.push_back("READ.DSS.VALUE_CLAMPED: transformer t: " + std::string(p) + " has " +
                     std::to_string(length) + " values for " + std::to_string(n) +
                     " windings; the values beyond winding " + std::to_string(n) + " are ignored");
    }
    std::vector<std::string> got;
    // Other findings are left out, but the clamp findings are compared as a whole list. A repeated
    // one fails the row, and a row with an empty list demands that there be none.
    for (const auto& f : r.findings)
      if (f.starts_with("READ.DSS.VALUE_CLAMPED")) got.push_back(f);
    EXPECT_EQ(got, want) << script;
  }
  // The first two buses keep their terminals across windings.
  auto r = read("New Transformer.t phases=3 buses=[b1.1.2.3 b2.3.2.1] windings=3\n");
  // Winding 2 keeps its reversed nodes 3, 2, 1. The fourth conductor, which the script did not
  // name, goes to the ground label 4.
  EXPECT_EQ(r.t.transformers[0].windings[1].terminal_map,
            (std::vector<std::string>{"3", "2", "1", "4"}));
}

// A regulator control leaves its mark on the transformer it names as an extra. Which subtype it
// gives depends on how the nodes of the two regulated units relate.
TEST(DssTypedTransformers, RegulatedSinglePhaseUnitsAndOpenDeltaPairs) {
  // Both units use the same two buses, and the arguments choose the node pair of each. The third
  // transformer has no control and serves as the untouched case. RegControl.a writes its
  // transformer as RA, so the match must ignore case, and RegControl.c names none.
  auto script = [](std::string_view a, std::string_view b) {
    return "New Transformer.ra phases=1 buses=[b1." + std::string(a) + " b2." + std::string(a) +
           "] kvs=[2.4 2.4] kvas=[100 100]\n" + "New Transformer.rb phases=1 buses=[b1." +
           std::string(b) + " b2." + std::string(b) +
           "] kvs=[2.4 2.4] kvas=[100 100]\n"
           "New Transformer.plain phases=1 buses=[b1.1 b2.1] kvs=[2.4 2.4] kvas=[100 100]\n"
           "New RegControl.a transformer=RA\nNew RegControl.b transformer=rb\n"
           "New RegControl.c\n";
  };
  // Gives "-" when the extra is absent, so the unregulated unit can be checked with the same
  // string comparison as the others.
  auto subtype = [](const Read& r, std::size_t i) -> std::string {
    const auto* v = r.t.transformers[i].extras.find("bmopf_subtype");
    return v ? v->as_string() : "-";
  };
  // The pairs 1.2 and 2.3 chain: the first unit ends on node 2, where the second begins. That
  // makes both halves of an open delta.
  auto open = read(script("1.2", "2.3"));
  EXPECT_EQ(subtype(open, 0), "open_delta_regulator");
  EXPECT_EQ(subtype(open, 1), "open_delta_regulator");
  EXPECT_EQ(subtype(open, 2), "-");
  // 1.2 and 3.2 share node 2 as well, but it is the second node of both. They are therefore marked
  // as two separate single-phase units, so sharing a node is not enough.
  auto single = read(script("1.2", "3.2"));
  EXPECT_EQ(subtype(single, 0), "single_phase_autotransformer");
  EXPECT_EQ(subtype(single, 1), "single_phase_autotransformer");
  EXPECT_TRUE(open.has(
      "READ.DSS.VALUE_UNSUPPORTED: regcontrol c: voltage regulation is ignored; transformer `` "
      "keeps its written taps"));
  // All three controls stay in the untyped table, including the two whose effect already shows as
  // a subtype.
  EXPECT_EQ(open.t.untyped.size(), 3u);
}

// kw, kvar and pf can override one another, and the outcome depends on which statement came last.
// The second half covers the voltage models that load models 8 and 4 turn into.
TEST(DssTypedLoads, PowersFollowEachStatement) {
  auto r = read(
      "New Load.a bus1=b kv=12.47\n"
      "New Load.b kw=100 pf=0.9\n~ kvar=20\n"
      "New Load.c kw=100 pf=0.9\n~ kvar=20\nEdit Load.c kw=50\n"
      "New Load.d kw=100 kvar=-30\nNew Load.e pf=-0.9 kw=100\n"
      "New Load.z phases=1 kv=7.2 model=8 zipv=[0.5 0.3 0.2 0.4 0.4 0.2 0.8]\n"
      "New Load.y model=8\nNew Load.m model=4\n"
      "New Load.n phases=1 kv=7.2 model=4 cvrwatts=0.8 cvrvars=3\n");
  // The checks below index the loads in script order: a, b, c, d, e, z, y, m, n are 0 to 8.
  // Inserting a load in the script shifts them.
  const auto& l = r.t.loads;
  // The default 10 kW is divided over three phases, in watts: 10000 / 3 for each.
  EXPECT_NEAR(l[0].p_nom[0], 10000.0 / 3, 1e-9);
  // The default power factor 0.88 gives 10000 * sqrt(1 / 0.88^2 - 1), about 5397.4 var over the
  // three phases.
  EXPECT_NEAR(l[0].q_nom[0] * 3, 5397.4, 0.1);
  EXPECT_EQ(r.t.source_defaults.at("load.a"), (std::vector<std::string>{"phases", "kw", "pf"}));
  EXPECT_EQ(l[0].extras.find("pf")->as_f64(), 0.88);
  // kvar=20 in the second statement overrides the pf=0.9 of the first, so the total is 20000 var
  // and not the 48432 var that the power factor would give.
  EXPECT_NEAR(l[1].q_nom[0] * 3, 20000, 1e-6);
  // After the edit kvar follows the power factor again: pf = 100 / hypot(100, 20).
  EXPECT_NEAR(l[2].q_nom[0] * 3, 50000 * std::sqrt(1 / std::pow(100 / std::hypot(100, 20), 2) - 1),
              1e-6);
  EXPECT_NEAR(l[3].q_nom[0] * 3, -30000, 1e-6);
  // A load whose reactive power was stated as kvar carries no pf extra, unlike load a above, which
  // keeps its default.
  EXPECT_EQ(l[3].extras.find("pf"), nullptr);
  // A negative power factor turns the sign of the reactive power: 100000 * tan(acos 0.9) is
  // 48432.2, taken as negative. pf stands before kw in this statement and still applies to it.
  EXPECT_NEAR(l[4].q_nom[0] * 3, -48432.2, 0.1);
  // std::get throws if the load came out with another voltage model, so it also checks the choice
  // of model.
  const auto& zip = std::get<dist::model::ZipModel>(l[5].voltage_model);
  EXPECT_EQ(zip.v_nom, (std::vector<double>{7200}));
  // zipv holds three shares for active power, three for reactive power and then a cutoff. The
  // first value, 0.5, is the impedance share of P, and the sixth, 0.2, is the constant power share
  // of Q. One phase gives vectors of one entry.
  EXPECT_EQ(zip.shares->alpha_z, (std::vector<double>{0.5}));
  EXPECT_EQ(zip.shares->beta_p, (std::vector<double>{0.2}));
  EXPECT_EQ(l[5].configuration, dist::model::DistConfiguration::SinglePhase);
  // Model 8 without a zipv still becomes a ZIP model, with its shares present but empty.
  EXPECT_TRUE(std::get<dist::model::ZipModel>(l[6].voltage_model).shares->alpha_z.empty());
  // Model 4 is exponential, with OpenDSS's exponents unless stated; the
  // model number stays an extra, the exponents do not.
  const auto& e3 = std::get<dist::model::ExponentialModel>(l[7].voltage_model);
  // Without cvrwatts and cvrvars the exponents are 1 for active and 2 for reactive power, repeated
  // for each of the three phases.
  EXPECT_EQ(e3.exponents->gamma_p, (std::vector<double>(3, 1.0)));
  EXPECT_EQ(e3.exponents->gamma_q, (std::vector<double>(3, 2.0)));
  EXPECT_EQ(l[7].extras.find("model")->as_u64(), 4u);
  const auto& e1 = std::get<dist::model::ExponentialModel>(l[8].voltage_model);
  EXPECT_EQ(e1.v_nom, (std::vector<double>{7200}));
  EXPECT_EQ(e1.exponents->gamma_p, (std::vector<double>{0.8}));
  EXPECT_EQ(e1.exponents->gamma_q, (std::vector<double>{3}));
  EXPECT_EQ(l[8].extras.find("cvrwatts"), nullptr);
  EXPECT_EQ(l[8].extras.find("cvrvars"), nullptr);
}

// Each row gives either the terminal map and first entries of the susceptance matrix, or the
// finding that explains why the object stays untyped. Capacitors come out positive and reactors
// negative.
TEST(DssTypedShunts, CapacitorsAndReactorsBecomeAdmittancesOrStayUntyped) {
  struct Case {
    std::string_view script;
    std::vector<std::string> map;  // empty: untyped
    double b00;                    // B[0][0] when typed
    double b01;
    std::string_view finding;  // when untyped
  };
  // The default capacitor is 1200 kvar at 12.47 kV. In wye each phase has 400000 var at 12470 /
  // sqrt(3) volts, about 0.00772 S.
  const double wye = 1200000.0 / 3 / std::pow(12470 / std::sqrt(3.0), 2);
  // In delta each branch has the same 400000 var but at the full 12470 V, about 0.00257 S. Two
  // branches meet at each terminal, so the diagonal is twice this value and the off-diagonal is
  // its negative.
  const double dl = 1200000.0 / 3 / (12470.0 * 12470.0);
  // Two phases in delta on three nodes make two branches that meet at node 2, so node 1 has one
  // branch on its diagonal and not two. A bus2 is accepted only where its nodes are all ground:
  // b1.0 on a three-phase capacitor is still taken as a series element. Of kvar=[1200 600] only
  // the first value counts.
  for (const Case& c : std::vector<Case>{
           {"New Capacitor.c bus1=b1", {"1", "2", "3"}, wye, 0, ""},
           {"New Reactor.c bus1=b1",
            {"1", "2", "3"},
            -100000.0 / 3 / std::pow(12470 / std::sqrt(3.0), 2),
            0,
            ""},
           {"New Capacitor.c phases=1 kv=7.2 kvar=100 bus1=b1",
            {"1"},
            100000 / 7200.0 / 7200.0,
            0,
            ""},
           {"New Capacitor.c bus1=b1 bus2=b1.0.0.0 kvar=[1200 600]", {"1", "2", "3"}, wye, 0, ""},
           {"New Capacitor.c bus1=b1 conn=LL", {"1", "2", "3"}, 2 * dl, -dl, ""},
           {"New Capacitor.c bus1=b1.1.2 phases=1 conn=delta kvar=100 kv=7.2",
            {"1", "2"},
            100000 / 7200.0 / 7200.0,
            -100000 / 7200.0 / 7200.0,
            ""},
           {"New Capacitor.c bus1=b1.1.2.3 phases=2 conn=delta",
            {"1", "2", "3"},
            1200000.0 / 2 / (12470.0 * 12470.0),
            -1200000.0 / 2 / (12470.0 * 12470.0),
            ""},
           {"New Capacitor.c bus1=b1 bus2=b1.0",
            {},
            0,
            0,
            "capacitor c: series capacitors (bus2) are not typed yet; kept untyped"},
           {"New Reactor.c bus1=b1 bus2=b2.0.0.0",
            {},
            0,
            0,
            "reactor c: series reactors (bus2) are not typed yet; kept untyped"},
           {"New Capacitor.c bus1=b1.1 phases=1 conn=delta",
            {},
            0,
            0,
            "capacitor c: single phase delta shunt needs two bus nodes; kept untyped"},
           {"New Capacitor.c bus1=b1.1.2.0 conn=delta",
            {},
            0,
            0,
            "capacitor c: delta shunt terminal map is not typed; kept untyped"},
           {"New Capacitor.c bus1=b1.1.2 phases=2 conn=delta",
            {},
            0,
            0,
            "capacitor c: delta shunt terminal map is not typed; kept untyped"},
           {"New Capacitor.c bus1=b1 kv=-12.47",
            {},
            0,
            0,
            "capacitor c: invalid `kv` value is not a typed shunt; kept untyped"},
           {"New Capacitor.c bus1=b1 kv=1e300",
            {},
            0,
            0,
            "capacitor c: invalid `kv` value is not a typed shunt; kept untyped"},
           {"New Capacitor.c bus1=b1 phases=0",
            {},
            0,
            0,
            "capacitor c: nonpositive `phases` value is not a typed shunt; kept untyped"},
           {"New Reactor.c bus1=b.1 bus2=b.0 r=1 x=2", {"1"}, -0.4, 0, ""},
           {"New Reactor.c bus1=b.1 bus2=b.4 r=1 x=2",
            {},
            0,
            0,
            "reactor c: series reactors (bus2) are not typed yet; kept untyped"},
           {"New Reactor.c bus1=b.1 bus2=b.0 r=0 x=0",
            {},
            0,
            0,
            "reactor c: zero impedance grounding reactor is not a typed shunt; kept untyped"},
           {"New Reactor.c bus1=b z1=[1 2]",
            {},
            0,
            0,
            "reactor c: impedance form (`z1`) is not typed yet; kept untyped"},
           {"New Reactor.c bus1=b x=2", {"1", "2", "3"}, -0.5, 0, ""},
           {"New Reactor.c bus1=b x=2 conn=delta",
            {},
            0,
            0,
            "reactor c: impedance form (`x`) is not typed yet; kept untyped"},
       }) {
    auto r = read(c.script);
    // An empty map marks the rows that must be refused. For those, the object has to be kept in
    // the untyped table and the finding has to carry the exact reason.
    if (c.map.empty()) {
      EXPECT_TRUE(r.t.shunts.empty()) << c.script;
      ASSERT_EQ(r.t.untyped.size(), 1u) << c.script;
      EXPECT_TRUE(r.has("READ.DSS.OBJECT_UNTYPED: " + std::string(c.finding)))
          << c.script << "\n"
          << joined(r.findings);
      continue;
    }
    ASSERT_EQ(r.t.shunts.size(), 1u) << c.script << "\n" << joined(r.findings);
    const auto& s = r.t.shunts[0];
    EXPECT_EQ(s.terminal_map, c.map) << c.script;
    EXPECT_NEAR(s.b[0][0], c.b00, 1e-12) << c.script;
    // A single-phase shunt on one node has a 1x1 matrix, so there is no off-diagonal entry to look
    // at.
    if (s.b.size() > 1) { EXPECT_NEAR(s.b[0][1], c.b01, 1e-12) << c.script; }
  }
  auto cap = read("New Capacitor.c bus1=b1 conn=LL");
  EXPECT_EQ(cap.t.source_defaults.at("capacitor.c"),
            (std::vector<std::string>{"phases", "kvar", "kv"}));
  // The extra holds the meaning and not the spelling: conn=LL is stored as delta.
  EXPECT_EQ(cap.t.shunts[0].extras.find("conn")->as_string(), "delta");
  // The default rating is written out as an extra too, although the script never states kvar.
  EXPECT_EQ(cap.t.shunts[0].extras.find("kvar")->as_f64(), 1200);
  // A rejected shunt registers no bus.
  EXPECT_TRUE(read("New Capacitor.c bus1=b1 bus2=b2").t.buses.empty());
  auto gr = read("New Reactor.c bus1=b.1 bus2=b.0 r=1 x=2");
  // The admittance of r=1, x=2 is 1 / (1 + 2j) = 0.2 - 0.4j. The table above checks the -0.4, and
  // this line the conductance.
  EXPECT_NEAR(gr.t.shunts[0].g[0][0], 0.2, 1e-12);
  // A clamped phase count is reported once, though the kvar form reads the
  // reactor twice on its way to the shunt typing.
  for (const char* text : {"New Reactor.c bus1=b phases=65", "New Capacitor.c bus1=b phases=65"}) {
    // 65 phases are cut to the maximum of 64, so the object is still typed as a shunt and not
    // refused.
    auto clamped = read(text);
    std::size_t n = 0;
    // Adds one for each finding that contains the text, so that a second report of the same clamp
    // shows up as 2.
    for (const auto& f : clamped.findings)
      n += f.find("count property 65 exceeds the supported maximum of 64") != std::string::npos;
    EXPECT_EQ(n, 1u) << text;
    EXPECT_EQ(clamped.t.shunts.size(), 1u) << text;
  }
}

// A reactor between two buses given by r and x becomes a line of length 1 with a line code made
// for it. Its impedance then stands in that code as plain matrix entries.
TEST(DssTypedShunts, SeriesReactorsOfRAndXAreLinesOfTheirOwnCode) {
  auto r = read(
      "New Reactor.sr phases=3 bus1=a bus2=b r=0.5 x=(1 2 +) emergamps=450\n"
      "New Reactor.one phases=1 bus1=a.2 bus2=c.2 x=3\n"
      "New Reactor.kv bus1=a bus2=d kvar=100\n"
      "New Line.par bus1=a bus2=e\nNew Reactor.par bus1=a bus2=e r=1 x=1\n");
  // The three lines are Line.par and the reactors sr and one. Line.par comes first although the
  // script writes it after them, so the reactors' lines are at 1 and 2.
  ASSERT_EQ(r.t.lines.size(), 3u) << joined(r.findings);
  const auto& sr = r.t.lines[1];
  EXPECT_EQ(sr.name, "sr");
  EXPECT_EQ(sr.bus_to, "b");
  EXPECT_EQ(sr.linecode, "_reactor_sr");
  // With length 1 the code's impedance per unit length equals the reactor's total impedance.
  EXPECT_EQ(sr.length, 1.0);
  EXPECT_EQ(sr.terminal_map_from, (dist::model::TerminalMap{"1", "2", "3"}));
  // The line codes made for reactors are looked up from the end of the table, last reactor first,
  // so codes made for ordinary lines do not move them.
  const auto& lc = r.t.linecodes.back();
  EXPECT_EQ(lc.name, "_reactor_one");
  EXPECT_EQ(lc.x_series, (dist::model::Matrix{{3.0}}));
  // The single-phase reactor keeps the node it was given, 2, and does not fall back to 1.
  EXPECT_EQ(r.t.lines[2].terminal_map_to, (dist::model::TerminalMap{"2"}));
  const auto& c3 = r.t.linecodes[r.t.linecodes.size() - 2];
  EXPECT_EQ(c3.r_series[1][1], 0.5);
  // x=(1 2 +) is reverse Polish arithmetic and gives 3.
  EXPECT_EQ(c3.x_series[2][2], 3.0);
  // The phases of such a reactor are not coupled, and the next check shows that it has no shunt
  // susceptance either.
  EXPECT_EQ(c3.x_series[0][1], 0.0);
  EXPECT_EQ(c3.b_from[0][0], 0.0);
  // emergamps=450 becomes the current limit. The limit is optional in the model, hence the
  // dereference before the index.
  EXPECT_EQ((*c3.i_max)[0], 450.0);
  // The kvar form and a reactor named as a line stay untyped.
  ASSERT_EQ(r.t.untyped.size(), 2u);
  // The reactor's line would be called par, and Line.par already has that name. The line wins and
  // the reactor is kept as written.
  EXPECT_TRUE(r.has("READ.DSS.OBJECT_UNTYPED: reactor par: series reactor named as a line is "
                    "not typed; kept untyped"))
      << joined(r.findings);
}

// PV systems become inverter entries, and their fixed power factor and the InvControl objects
// become control profiles. The script mixes defaults, zero values, references that do not resolve
// and objects that cannot be typed.
TEST(DssTypedInverters, PlantsCurvesAndControls) {
  auto r = read(
      "New PVSystem.plain bus1=b1\n"
      "New PVSystem.pv1 bus1=b2 kv=0.48 pf=0.95 %pminnovars=20 kva=0 %pmpp=50\n"
      "New PVSystem.d phases=3 conn=delta bus1=b3 irradiance=0.5\n"
      "New PVSystem.z phases=0\n"
      "New XYcurve.vv1 npts=4 xarray=[0.5 0.95 1.05 1.5] yarray=[1 0 0 -1]\n"
      "New XYcurve.vw1 xarray=[1 1.1] yarray=[1 0]\n"
      "New XYcurve.bad xarray=[1 2]\n"
      "New InvControl.ic mode=VOLTVAR vvc_curve1=VV1 derlist=[PVSystem.pv1, PVSystem.missing] "
      "%pminnovars=5 refreactivepower=VARAVAL_WATTS\n"
      "New InvControl.both combimode=VV_VW vvc_curve1=vv1 voltwatt_curve=vw1 "
      "voltwattyaxis=PCTPMPPPU monvoltagecalc=AVG\n"
      "New InvControl.none mode=VOLTVAR vvc_curve1=nothing\n");
  // The entries are plain, pv1 and d. The plant with phases=0 is refused and takes no place in the
  // table.
  const auto& ibrs = r.t.ibrs;
  ASSERT_EQ(ibrs.size(), 3u);
  const auto& p = ibrs[0];
  // The neutral goes to the bus's ground terminal like every element's.
  EXPECT_EQ(p.terminal_map, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(p.topology, dist::model::IbrTopology::FourLeg);
  EXPECT_EQ(*p.p_avail, 500000);
  // The default rating of 500 kVA bounds the reactive power too, divided over three phases.
  EXPECT_NEAR((*p.q_min)[0], -500000.0 / 3, 1e-6);
  EXPECT_FALSE(p.control_profile);
  // kv is not stated, so it is listed as a default, and the value used is also kept as an extra.
  EXPECT_EQ(r.t.source_defaults.at("pvsystem.plain"),
            (std::vector<std::string>{"phases", "kv", "irradiance", "pmpp", "kva"}));
  EXPECT_EQ(p.extras.find("kv")->as_f64(), 12.47);
  // A stated kva=0 is kept as zero and not replaced by the default rating.
  EXPECT_EQ(ibrs[1].s_max, (std::vector<double>{0, 0, 0}));
  // %pmpp=50 halves the default 500 kW to 250000 W.
  EXPECT_EQ(*ibrs[1].p_avail, 250000);
  // pv1 has both pf=0.95 and an InvControl that names it. The power factor still makes a profile,
  // pv1_pf, but the plant points to the control's profile.
  EXPECT_EQ(*ibrs[1].control_profile, "ic");
  // %pminnovars has moved into the control profile, so it must not remain as an extra as well.
  EXPECT_EQ(ibrs[1].extras.find("%pminnovars"), nullptr);
  // A delta plant has no neutral conductor, which leaves three terminals and a three-leg inverter.
  EXPECT_EQ(ibrs[2].terminal_map, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(ibrs[2].topology, dist::model::IbrTopology::ThreeLeg);
  EXPECT_EQ(*ibrs[2].p_avail, 250000);
  // irradiance=0.5 lowers the available power checked above to 250000 W, but p_max stays at the
  // full 500 kW, a third for each phase.
  EXPECT_EQ((*ibrs[2].p_max)[0], 500000.0 / 3);

  const auto& cps = r.t.control_profiles;
  // pv1_pf, ic and both. The control none refers to a curve that does not exist, so it gives no
  // profile.
  ASSERT_EQ(cps.size(), 3u);
  EXPECT_EQ(cps[0].name, "pv1_pf");
  EXPECT_EQ(cps[0].power_factor->pf, 0.95);
  const auto& vv = *cps[1].volt_var;
  // The curve's voltages are per unit and the profile holds volts. pv1 is rated 0.48 kV between
  // phases, so 1 pu is 480 / sqrt(3), about 277.1 V, and the first breakpoint 0.5 becomes about
  // 138.6 V.
  const double base = 480 / std::sqrt(3.0);
  ASSERT_EQ(vv.breakpoints.size(), 4u);
  EXPECT_NEAR(vv.breakpoints[0], 0.5 * base, 1e-9);
  // The limits are the smallest and largest values of the curve's yarray, in rising order,
  // although the curve itself falls from 1 to -1.
  EXPECT_EQ(vv.q_limits, (std::vector<double>{-1, 1}));
  EXPECT_EQ(vv.q_ref, dist::model::VoltVarReactiveReference::VarAvailable);
  EXPECT_EQ(vv.voltage_reference, dist::model::VoltageReference::PgPerPhase);
  // The plant states 20 and the control 5.
  EXPECT_EQ(vv.p_min_for_q, 20);  // the plant's own figure wins
  EXPECT_TRUE(cps[2].volt_var && cps[2].volt_watt);
  EXPECT_EQ(cps[2].volt_watt->p_ref, dist::model::VoltWattPowerReference::PMax);
  EXPECT_EQ(cps[2].volt_watt->p_limits, (std::vector<double>{0, 1}));
  // This control lists no plants, so no rated voltage is found and 1 pu is taken as 1 V. The
  // breakpoints stay as written, and a finding checked below says so.
  EXPECT_EQ(cps[2].volt_watt->breakpoints, (std::vector<double>{1, 1.1}));
  EXPECT_EQ(cps[2].volt_watt->voltage_reference, dist::model::VoltageReference::PgAveraged);
  for (std::string_view f : {
           "READ.DSS.OBJECT_UNTYPED: pvsystem z: nonpositive `phases` value is not typed; kept "
           "untyped",
           "READ.DSS.OBJECT_UNTYPED: xycurve bad: xarray/yarray are incomplete; kept untyped",
           "READ.DSS.REFERENCE_DROPPED: invcontrol ic: DER `PVSystem.missing` does not match a "
           "typed PVSystem",
           "READ.DSS.VALUE_DEFAULTED: invcontrol both: no rated voltage found for vvc_curve1; "
           "using 1 pu as 1 V",
           "READ.DSS.OBJECT_UNTYPED: invcontrol none: control mode is not typed; kept untyped",
       })
    EXPECT_TRUE(r.has(f)) << f << "\n" << joined(r.findings);
  // The plant z, the curve bad and the control none.
  EXPECT_EQ(r.t.untyped.size(), 3u);
}

// Per-metre impedances OpenDSS computes (its default Deri earth, 60 Hz) for
// an overhead line with a neutral, a concentric-neutral cable and a
// tape-shielded cable with a bare neutral: the first row of R and X and the
// first shunt susceptance.
TEST(DssTypedGeometry, LinesTakeTheImpedancesOpenDssComputes) {
  // The three lines cover wires over a spacing, concentric-neutral cable and tape-shielded cable.
  // The wire data mixes kft, miles, inches and feet, so an error in a unit conversion shows in the
  // results as well.
  const Read r = read(
      "New Circuit.c basekv=4.16 bus1=s\n"
      "New WireData.a556 NormAmps=730 DIAM=0.927 GMRac=0.3732 Rdc=0.035227273 Runits=kft "
      "Radunits=in gmrunits=in\n"
      "New WireData.a40 DIAM=0.563 GMRac=0.09768 Rdc=0.112121212 Runits=kft Radunits=in "
      "gmrunits=in\n"
      "New WireData.cu DIAM=0.368 GMRac=0.13356 Rac=0.607 Runits=mi Radunits=in gmrunits=in\n"
      "New TSData.ts DIAM=0.368 GMRac=0.1332 Rac=0.97 Runits=mi Radunits=in gmrunits=in "
      "EpsR=2.3 InsLayer=0.22 DiaIns=0.82 DiaCable=1.06 DiaShield=0.88 TapeLayer=0.005 "
      "TapeLap=20\n"
      "New CNData.cn DIAM=0.567 GMRac=0.2052 Rac=0.41 Runits=mi Radunits=in gmrunits=in "
      "EpsR=2.3 InsLayer=0.22 DiaIns=1.06 DiaCable=1.29 k=13 DiaStrand=0.0641 "
      "GmrStrand=0.02496 Rstrand=14.8722\n"
      "New LineSpacing.500 nconds=4 nphases=3 units=ft x=[-4 -1 3 0] h=[28 28 28 24]\n"
      "New LineGeometry.oh nconds=4 nphases=3 reduce=y spacing=500 wires=[a556 a556 a556 a40]\n"
      "New LineGeometry.cn nconds=3 nphases=3 reduce=y\n"
      "~ cond=1 cncable=cn x=-0.5 h=-4 units=ft cond=2 cncable=cn x=0 h=-4 cond=3 cncable=cn "
      "x=0.5 h=-4\n"
      "New LineGeometry.ts nconds=2 nphases=1 reduce=y\n"
      "~ cond=1 tscable=ts x=0 h=-4 units=ft cond=2 wire=cu x=0.25 h=-4\n"
      "New Line.oh bus1=s bus2=a geometry=oh length=2000 units=ft\n"
      "New Line.cn bus1=a bus2=b geometry=cn length=500 units=ft\n"
      "New Line.ts bus1=a.2 bus2=c.2 geometry=ts length=800 units=ft\n");
  // One line with the code it should use, the first rows of the reduced R and X per metre, and the
  // first susceptance. The length of r also states how many conductors are left after the neutrals
  // are reduced away: 3, 3 and 1.
  struct Expect {
    std::string_view line, code;
    std::vector<double> r, x;
    double b;
  };
  const std::vector<Expect> expected = {
      {"oh", "_geometry_oh", {2.114847273e-04, 9.800311579e-05, 9.610610749e-05},
       {6.538816729e-04, 2.990582111e-04, 2.414639290e-04}, 1.811597225e-09},
      {"cn", "_geometry_cn", {4.918853866e-04, 1.987429654e-04, 1.774911684e-04},
       {2.769501530e-04, 1.999546442e-05, -9.248512756e-06}, 4.497143386e-08},
      {"ts", "_geometry_ts", {8.029067882e-04}, {4.292789462e-04}, 3.135789130e-08}};
  ASSERT_EQ(r.t.lines.size(), expected.size()) << joined(r.findings);
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const auto& l = r.t.lines[k];
    const Expect& e = expected[k];
    EXPECT_EQ(l.name, e.line);
    ASSERT_EQ(l.linecode, e.code);
    // The code is found by name, so the check does not depend on the order in which the codes were
    // added.
    const auto code = std::find_if(r.t.linecodes.begin(), r.t.linecodes.end(),
                                   [&](const auto& c) { return c.name == e.code; });
    ASSERT_NE(code, r.t.linecodes.end());
    // reduce=y removes the neutral: four wires become three conductors in oh, and the cable with
    // its bare neutral becomes one. The size must match before the rows below are indexed.
    ASSERT_EQ(code->n_conductors, e.r.size());
    EXPECT_EQ(l.terminal_map_from.size(), e.r.size());
    for (std::size_t j = 0; j < e.r.size(); ++j) {
      // The tolerance is relative to the first, largest entry of the row. Scaling by each entry
      // itself would make it negative for the last reactance of cn, which is below zero.
      EXPECT_NEAR(code->r_series[0][j], e.r[j], 1e-6 * e.r[0]) << e.line << j;
      EXPECT_NEAR(code->x_series[0][j], e.x[j], 1e-6 * e.x[0]) << e.line << j;
    }
    EXPECT_NEAR(code->b_from[0][0], e.b, 1e-6 * e.b) << e.line;
    // Lengths are converted from feet to metres: 2000 * 0.3048 = 609.6, 500 gives 152.4 and 800
    // gives 243.84.
    EXPECT_EQ(l.length, k == 0 ? 609.6 : k == 1 ? 152.4 : 243.84);
  }
  // 1095 A is one and a half times the NormAmps=730 of the phase wires, for each of the three
  // phases.
  EXPECT_EQ(r.t.lines[0].i_max, (std::vector<double>(3, 1095.0)));
}

TEST(DssTypedBudget, WideLinesBeyondTheMatrixBudgetStayUntyped) {
  // Each 64-phase line of its own impedances builds six 64x64 matrices.
  const std::uint64_t two_lines = 2 * 6 * 64 * 64;
  // The budget is 2 * 24576 = 49152 entries, and lines a and b use it up exactly. c, e and f would
  // each need matrices of their own and are refused. d comes after the budget is spent but names a
  // line code, so it builds none and is still typed.
  auto r = read(
      "New Line.a phases=64 r1=1\nNew Line.b phases=64 r1=1\nNew Line.c phases=64 r1=1 "
      "bus1=x\nNew Line.d linecode=lc phases=64\nNew Line.e phases=64\nNew Line.f phases=64\n",
      two_lines);
  EXPECT_EQ(r.t.lines.size(), 3u);
  // Only a and b add a code. d refers to one that the script does not define, and none is made up
  // for it.
  EXPECT_EQ(r.t.linecodes.size(), 2u);
  ASSERT_EQ(r.t.untyped.size(), 3u);
  // The first refused object gets a finding with its own name. e and f are counted together in the
  // second finding.
  EXPECT_EQ(r.t.untyped[0].name, "c");
  // Past the first, objects beyond the budget share one finding.
  EXPECT_TRUE(
      r.has("READ.DSS.OBJECT_UNTYPED: 2 further object(s) exceed the case's budget of 49152 matrix "
            "entries; kept untyped"))
      << joined(r.findings);
  EXPECT_TRUE(
      r.has("READ.DSS.OBJECT_UNTYPED: line c: 64x64 matrices exceed the case's budget of 49152 "
            "matrix entries; kept untyped"))
      << joined(r.findings);
  // Line c was the only one to name bus x, so a refused line must not leave its buses behind.
  for (auto& b : r.t.buses) EXPECT_NE(b.id, "x");
}

// Defaults are filed by "class.name" in byte order, whatever order the
// objects came in: many objects of a class, names sharing long heads, names
// one a prefix of another, capitals and bytes above 0x7f, and classes whose
// names begin alike.
TEST(DssTypedDefaults, FiledInKeyOrder) {
  // The names are all distinct, even when case is ignored, because each carries its own number. No
  // object therefore replaces another.
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    const std::array<std::string, 6> forms{"feeder_segment_" + n, "Feeder_segment_" + n, "f" + n,
                                           "\xc3\xbc" + n, "feeder_segment_" + n + "_x", n};
    // The six forms are used in turn: 0 gives feeder_segment_0, 1 gives Feeder_segment_1, 2 gives
    // f2, and 5 is the bare number.
    names.push_back(forms[static_cast<std::size_t>(i) % forms.size()]);
  }
  // This name is a prefix of the other long ones and has to be filed ahead of them.
  names.push_back("feeder_segment_");
  // The expected keys are built from the names after the shuffle, so the test does not rely on the
  // particular order it produces.
  std::shuffle(names.begin(), names.end(), std::mt19937(7));
  std::string script = "New Circuit.c bus1=b0\n";
  // std::set orders strings by their bytes taken as unsigned, so bytes above 0x7f sort after the
  // ASCII ones. This is the order the table has to follow.
  std::set<std::string> want;
  for (std::size_t i = 0; i < names.size(); ++i) {
    script += "New Load." + names[i] + " bus1=b1 kw=1\n";
    want.insert("load." + names[i]);
    // Every third name is used by a line as well as a load, so the same name must be filed
    // separately under each class.
    if (i % 3 == 0) {
      script += "New Line." + names[i] + " bus1=b0 bus2=b1 length=1\n";
      want.insert("line." + names[i]);
    }
  }
  // The circuit brings a source of its own, which is filed under this name.
  want.insert("vsource.source");
  const Read r = read(script);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.t.source_defaults) {
    keys.emplace_back(k);
    if (k.starts_with("load.")) {
      // bus1 and kw are stated for every load, so these three are what is left, in this order.
      EXPECT_EQ(joined(v), "phases;kv;pf;") << k;
    }
  }
  // The set iterates in sorted order, so this one comparison checks both that no key is lost or
  // added and that they come in order.
  EXPECT_EQ(keys, std::vector<std::string>(want.begin(), want.end()));
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// What a typed read gives: findings, noted defaults and the documents the
// network writes to (or the writer's refusal).
std::string network_text(const dist::model::MulticonductorNetwork& net,
                         const std::vector<core::diagnostic::Diagnostic>& diags) {
  // Everything goes into one string, so two reads can be compared in a single check that covers
  // findings, defaults and written documents. The order of the parts is fixed, so a finding in a
  // different order counts as a difference.
  std::string out;
  for (auto& d : diags) out += std::string(d.code()) + " " + d.message() + "\n";
  for (const auto& [k, v] : net.tables().source_defaults)
    ((out += "default ") += k) += ":" + joined(v) + "\n";
  using dist::model::DistSourceFormat;
  // Writing to two formats makes the comparison cover data that only one of them might express.
  for (auto f : {DistSourceFormat::Dss, DistSourceFormat::PmdJson}) {
    auto w = dist::emit::lower_for_target(net, f, {});
    // A refusal is recorded as text and does not fail the test: two reads that are refused in the
    // same way still compare equal, and the other format is still tried.
    if (!w.ok()) {
      out += "refused " + w.error().fmt_display() + "\n";
      continue;
    }
    out += w->payload + "\n";
    // Side files and the writer's own findings are part of the result too.
    for (auto& [n, t] : w->extra_artifacts) out += n + "\n" + t + "\n";
    for (auto& d : w->diagnostics) out += std::string(d.code()) + " " + d.message() + "\n";
  }
  return out;
}

// Renders one typed read of an already parsed script. With slot_road true the properties are read
// through their class table places, with false by their names, and the tests require the same text
// from both. The raw script is const, so one parse serves both reads.
std::string typed_text(const dss::RawScript& raw, bool slot_road) {
  auto [net, diags] = dss::read_typed(raw, dss::kMaxMatrixEntries, slot_road);
  return network_text(net, diags);
}

// The dispatch entry frees the script's objects once the element passes have
// read them: what it gives is the typed read of a script kept whole
// (defaults, untyped objects and findings viewing the texts that stay).
void expect_dispatch_as_kept(const std::string& script) {
  // Adds two objects after the given script, a load shape and a monitor, so there is material for
  // the untyped table whatever the script holds.
  const std::string with_untyped =
      script + "New Loadshape.ls1 npts=2 mult=[1 2]\nNew Monitor.m1 element=line.l1\n";
  auto src =
      core::source::Source::from_memory("case.dss", core::source::Bytes::copy_of(with_untyped));
  // ASSERT leaves only this helper. The calling test goes on, with the failure recorded.
  ASSERT_TRUE(src.ok());
  // Both sides start from the same source: this one keeps the raw script alive while it is read,
  // and read_dss below does the whole job itself.
  auto kept = dss::read_case_text(*src);
  ASSERT_TRUE(kept.ok());
  dist::collect::Findings f;
  auto net = dss::read_dss(*src, f);
  ASSERT_TRUE(net.ok());
  // The kept script is read through the class table places, so the two texts are compared on that
  // road.
  EXPECT_EQ(network_text(*net, f.findings), typed_text(*kept, true));
}

// The properties of a class's table (none for a class without one).
std::span<const std::string_view> table_of(std::string_view cls) {
  // An empty span stands for a class without a table, which spares the callers a null check.
  const dss::ClassTable* t = dss::find_class_table(cls);
  return t ? t->properties : std::span<const std::string_view>();
}

TEST(DssTypedBuses, TerminalsComeBackAscendingOnceEach) {
  // Bits for 0..63, a list for the rest: added in any order, with repeats,
  // they come back as a sorted set would give them.
  std::mt19937 rng(17);
  // The values sit just past the bits, at word boundaries and at the largest 32-bit node.
  const std::array<std::int32_t, 9> far{64, 65, 100, 127, 128, 1000, 4096, 65535, 2147483647};
  for (int round = 0; round < 300; ++round) {
    dss::read::BusEntry e;
    std::set<std::int32_t> want;
    // Between 0 and 11 additions, so an entry with no terminals at all is also tried.
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      // About a quarter of the draws come from the far list and the rest from 0 to 63. Zero is
      // among them, and it is the ground node that has_ground reports.
      const std::int32_t t = rng() % 4 == 0 ? far[rng() % far.size()]
                                            : static_cast<std::int32_t>(rng() % 64);
      e.add(t);
      want.insert(t);
    }
    std::vector<std::int32_t> got;
    e.for_each_terminal([&](std::int32_t t) { got.push_back(t); });
    EXPECT_EQ(got, std::vector<std::int32_t>(want.begin(), want.end()));
    EXPECT_EQ(e.has_ground(), want.contains(0));
  }
  // Nodes beyond the bits reach the bus table and the ground label.
  auto r = read("New Circuit.c bus1=s\nNew Load.l bus1=x.70.2.0 phases=2 kv=1\n"
                "New Line.k bus1=x.3.1.65 bus2=y phases=3\n");
  // The load names nodes 70, 2 and 0 of bus x and the line names 3, 1 and 65. The bus must show
  // them merged and in order.
  const auto x = std::find_if(r.t.buses.begin(), r.t.buses.end(),
                              [](const auto& b) { return b.id == "x"; });
  ASSERT_NE(x, r.t.buses.end());
  // The ground label is one past the largest node, 70 + 1. The terminals are in numeric order, so
  // 65 comes after 3 although the labels are strings.
  EXPECT_EQ(x->terminals, (std::vector<std::string>{"1", "2", "3", "65", "70", "71"}));
  EXPECT_EQ(x->grounded, (std::vector<std::string>{"71"}));
  // The largest node there is labels its bus's ground one past it, and the
  // element's ground conductors take that label.
  auto far_node = read("New Circuit.c bus1=s\nNew Load.m bus1=z.2147483647.0 phases=2 kv=1\n");
  const auto z = std::find_if(far_node.t.buses.begin(), far_node.t.buses.end(),
                              [](const auto& b) { return b.id == "z"; });
  ASSERT_NE(z, far_node.t.buses.end());
  // The ground label 2147483648 no longer fits a signed 32-bit integer, so it has to be computed
  // in a wider type.
  EXPECT_EQ(z->terminals, (std::vector<std::string>{"2147483647", "2147483648"}));
  EXPECT_EQ(z->grounded, (std::vector<std::string>{"2147483648"}));
  ASSERT_EQ(far_node.t.loads.size(), 1u);
  // A two-phase load has three conductors here, and the script names two. The stated 0 and the
  // unnamed third conductor both go to ground and share one label.
  EXPECT_EQ(far_node.t.loads[0].terminal_map,
            (std::vector<std::string>{"2147483647", "2147483648", "2147483648"}));
}

TEST(DssTypedBuses, UnnamedNodesMapAsTheirDefaultsWrittenOut) {
  // A bus given without nodes takes conductors 1 to p, then grounds: the
  // same map and bus terminals as naming those nodes, for every count.
  dss::RawScript raw;
  // The context is built on an empty script, as terminal_map is called directly and only the bus
  // table it fills matters.
  dss::read::ReadContext ctx(raw);
  // Goes through 10 * 11 * 11 combinations, including zero phases, zero conductors and fewer
  // conductors than phases.
  for (std::uint64_t p = 0; p <= 9; ++p)
    for (std::uint64_t c = 0; c <= 10; ++c)
      for (std::uint64_t u = 0; u <= 10; ++u) {
        // The default written out: with p = 2 and c = 4 the nodes are 1, 2, 0, 0.
        std::vector<std::int32_t> nodes;
        for (std::uint64_t i = 0; i < c; ++i)
          nodes.push_back(i < p ? static_cast<std::int32_t>(i + 1) : 0);
        // Part of the bus names, so every combination starts with two fresh buses and terminals
        // from earlier rounds cannot hide a difference.
        const std::string k = std::to_string(p) + "," + std::to_string(c) + "," + std::to_string(u);
        std::size_t at_plain = 0, at_named = 0;
        // The empty list stands for a bus given without nodes, and the last argument receives the
        // index of the bus in the table.
        const auto plain = dss::read::terminal_map(ctx, "plain" + k, {}, p, c, u, &at_plain);
        const auto named = dss::read::terminal_map(ctx, "named" + k, nodes, p, c, u, &at_named);
        EXPECT_EQ(plain, named) << k;
        const auto& entries = ctx.buses.entries();
        EXPECT_EQ(entries[at_plain].low, entries[at_named].low) << k;
        // Checks that the index handed back belongs to the bus the call was made for.
        EXPECT_EQ(entries[at_plain].name, "plain" + k);
      }
}

TEST(DssTypedBuses, BusTextsWithAByteToTheDotFoundAsByteByByte) {
  // Every length around the word boundaries, one byte in turn set to each
  // neighbour of the bound ('.' and what lies either side), a blank, a NUL
  // and bytes above 0x7f; the bus spec a text gives follows the test.
  for (std::size_t n = 0; n <= 20; ++n) {
    // Length 0 skips this loop, so the empty text is covered by the check after it.
    for (std::size_t i = 0; i < n; ++i) {
      for (const char c : {'.', '/', '-', ' ', '\0', '0', '\x7f', '\x80', '\xff'}) {
        std::string t(n, 'b');
        t[i] = c;
        bool want = false;
        // The cast matters where char is signed: 0x80 and 0xff would be negative there and count
        // as below the dot.
        for (const char ch : t) want = want || static_cast<unsigned char>(ch) <= '.';
        EXPECT_EQ(dss::read::has_byte_to_dot(t), want) << n << " " << i << " " << int(c);
        // Whatever route bus_spec_of takes after the test, the bus name must equal the one from
        // the plain parser.
        EXPECT_EQ(dss::read::bus_spec_of(t).bus, dss::parse_bus_spec_view(t).bus) << n << " " << i;
      }
    }
    EXPECT_FALSE(dss::read::has_byte_to_dot(std::string(n, 'b')));
  }
}

TEST(DssTypedBuses, NamesMatchAsTheirBytesFoldedMatch) {
  // Word-wise compares and hashes against the byte-wise fold: every length
  // around the word boundaries, each byte changed in turn to its other
  // case, to the neighbours of the capitals' range ('@', '[', '`', '{') and
  // to bytes above 0x7f, which no fold touches.
  using Table = dss::read::BusTable;
  const std::string base = "aBcDeFgHiJkLmNoPqRsTuVwXyZ0123";
  // 0xc1 and 0xe1 are 'A' and 'a' with the top bit set, so they catch a fold that works on whole
  // words and ignores that bit.
  const std::array<char, 9> swaps{'@', '[', '`', '{', 'A', 'z', '\x80', '\xc1', '\xe1'};
  // Lengths up to 26 pass the 8, 16 and 24 byte boundaries.
  for (std::size_t n = 0; n <= 26; ++n) {
    const std::string a = base.substr(0, n);
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = static_cast<char>(b[i] ^ 0x20);  // the other case (or a non-letter)
      std::vector<std::string> others{b};
      for (char c : swaps) {
        std::string d = a;
        d[i] = c;
        others.push_back(d);
      }
      for (const std::string& o : others) {
        // The byte-wise comparison decides what is right, so the test needs no list of which swaps
        // should match.
        const bool same = dss::same_folded(a, o);
        // Compared both ways round, since a word-wise comparison might treat its two sides
        // differently.
        EXPECT_EQ(Table::same_name(a, o), same) << n << " " << i << " " << o;
        EXPECT_EQ(Table::same_name(o, a), same) << n << " " << i << " " << o;
        // Equal names must hash alike or a lookup would miss them. Different names may share a
        // hash, so nothing is asked of those.
        if (same) { EXPECT_EQ(Table::hash_name(a), Table::hash_name(o)) << o; }
      }
    }
    // A name that is a prefix of the other must not match it, whatever the lengths.
    EXPECT_FALSE(Table::same_name(a, a + "a"));
  }
  // Through the table: names of one fold meet in one entry, the first
  // spelling kept; the other names keep entries of their own.
  Table t;
  // Fewer than the seven distinct names added below, so the table has to take more than was
  // reserved.
  t.reserve(4);
  // 0x81 and 0xa1 differ by 0x20, as do '@' and '`', which is the distance between a capital and
  // its small letter. They are still different names.
  for (const char* name : {"Bus_1", "BUS_1", "bus_1", "bus_\x81", "bus_\xa1", "bus@1", "bus`1",
                           "LongerThanSixteenBytes", "longerthansixteenbytes", "longerthansixteenbyteZ"})
    t.find_or_add(name);
  std::vector<std::string> names;
  for (const auto& e : t.entries()) names.emplace_back(e.name);
  // Ten names give seven entries, in the order in which each was first added.
  EXPECT_EQ(names, (std::vector<std::string>{"Bus_1", "bus_\x81", "bus_\xa1", "bus@1", "bus`1",
                                             "LongerThanSixteenBytes", "longerthansixteenbyteZ"}));
  ASSERT_NE(t.find("LONGERTHANSIXTEENBYTES"), nullptr);
  EXPECT_EQ(t.find("LONGERTHANSIXTEENBYTES")->name, "LongerThanSixteenBytes");
  // '!' is 0xa1 without its top bit, so a comparison that lost that bit would find bus_\xa1 here.
  EXPECT_EQ(t.find("bus_!"), nullptr);

  // The table holds its own copies of the names: they outlive the texts
  // they came from, past the first block of names and where a name longer
  // than a block's quarter takes a block of its own.
  Table held;
  held.reserve(2);
  std::vector<std::string> given;
  for (int i = 0; i < 6000; ++i) {
    // The numbers 7, 2007 and 4007 get 5000 extra characters, which makes them the long names
    // among thousands of short ones.
    std::string name = "n" + std::to_string(i) + (i % 2000 == 7 ? std::string(5000, 'x') : "");
    held.find_or_add(name);
    given.push_back(name);
    // Overwrites the caller's text after the name was added. An entry that still pointed to it
    // would show '#' in the checks below.
    name.assign(name.size(), '#');
  }
  ASSERT_EQ(held.entries().size(), given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    EXPECT_EQ(held.entries()[i].name, given[i]) << i;
    // Compares addresses: find must return the entry itself, at its place in the order of adding,
    // also for names added before the table grew.
    EXPECT_EQ(held.find(given[i]), &held.entries()[i]) << i;
  }
}

TEST(DssTypedBuses, GroundNodesOfPlainLinesTakeTheBusGroundLabel) {
  // Lines of nothing but buses, code and length: one names a ground node at
  // each end, the others none (their labels stay as read).
  auto r = read("New Circuit.c bus1=s\nNew Linecode.lc nphases=3\n"
                "New Line.a bus1=s bus2=p linecode=lc length=1\n"
                "New Line.g bus1=p.1.2.0 bus2=q.0.1.7 linecode=lc\n"
                "New Line.b bus1=q bus2=t linecode=lc\n");
  ASSERT_EQ(r.t.lines.size(), 3u);
  // Bus p is first named here without nodes, so it takes 1, 2 and 3 as they are.
  EXPECT_EQ(joined(r.t.lines[0].terminal_map_to), "1;2;3;");
  // The 0 of p.1.2.0 becomes 4, one past node 3, which line a put on the bus and line g itself
  // does not name.
  EXPECT_EQ(joined(r.t.lines[1].terminal_map_from), "1;2;4;");
  // The largest node on q is 7, so its ground is 8. The label stands first because the script
  // names the ground first.
  EXPECT_EQ(joined(r.t.lines[1].terminal_map_to), "8;1;7;");
  // Line b names no ground on q, so its map stays 1, 2, 3 whatever label the bus has for ground.
  EXPECT_EQ(joined(r.t.lines[2].terminal_map_from), "1;2;3;");
}

TEST(DssTypedSlots, PlacesKnowTheirClass) {
  namespace r = dss::read;
  // The class is recovered from the property array alone, so each array has to lead back to the
  // table it belongs to.
  EXPECT_EQ(r::Places<dss::kLineProperties>::class_name(), "line");
  EXPECT_EQ(r::Places<dss::kLinecodeProperties>::class_name(), "linecode");
  EXPECT_EQ(r::Places<dss::kRegcontrolProperties>::class_name(), "regcontrol");
  // Compares the addresses of the property lists and not their contents, so two classes with equal
  // lists could not pass for one another.
  for (const dss::ClassTable& c : dss::kClasses)
    EXPECT_EQ(table_of(c.name).data(), c.properties.data()) << c.name;
  // A place is an index into the class's property list. Looking up zipv and indexing the list with
  // its slot has to return the same name.
  constexpr r::Places<dss::kLoadProperties> load;
  EXPECT_EQ(table_of("load")[load("zipv").slot], "zipv");
}

TEST(DssTypedSlots, ElementsReadThroughPlacesAsThroughNames) {
  // Loads and lines read through their class table places against the
  // reading by names: positional values, abbreviations, repeated keys,
  // edits, like=, unknown properties (names only), switches, quoting,
  // variables, clamped counts and objects past the in-place view.
  std::string wide = "New Load.w bus1=w kv=1";
  // Thirty repeated properties follow bus1 and kv, pf and kw in turn, so the last kw, 29, is the
  // one that should stand.
  for (int i = 0; i < 30; ++i) wide += i % 2 ? " kw=" + std::to_string(i) : " pf=0.9";
  const std::string script =
      "New Circuit.c basekv=12.47 bus1=src\n"
      "New Linecode.lc nphases=3 r1=0.1 x1=0.2 units=km\n"
      "New Linecode.lc1 nphases=1 r1=0.1 units=mi\n"
      "Var @kv=4.16\n"
      "New Line.l1 bus1=src.1.2.3 bus2=a.1.2.3 linecode=lc length=0.1 units=km\n"
      "New Line.l2 a b lc1 5 ft phases=1\n"
      "New Line.l3 bus1=b bus2=c r1=0.2 x1=0.3 length=2 units=kft emergamps=400 normamps=3\n"
      "New Line.l4 bus1=c bus2=d switch=y r1=1e-3 linecode=lc\n"
      "New Line.l5 bus1=d bus2=e linecode=LC phases=1 frob=3\n~ length=7\n"
      "New Line.l6 like=l5 bus1=e bus2=f\n"
      "New Line.l7 bus1=f.1.0 bus2=g.2.0 phases=2 rmatrix=(1|0.1 1) units=m length=3\n"
      "New Line.l8 bus1=g bus2=h linecode=nosuch length=1 units=none emergamps=abc\n"
      "New Line.l9 bus1=h bus2=i geometry=g1\n"
      "New Line.l10 bus1=i bus2=j phases=70 r1=1 c1=0\n"
      "New Line.l11 bus1=j bus2=k linecode=lc length=(0.1 2 *) units=KM\n"
      "Edit Line.l11 len=0.3 ph=3\n"
      "New Line.l12 bus1=k bus2=l phases=2 linecode=lc sw=t EMERG=5\n"
      "Line.l12.length=4\n"
      "New Load.d1 bus1=a kv=12.47 kw=10 kvar=3\n"
      "New Load.d2 bus1=b.1 phases=1 kv=7.2 kw=10 pf=0.9 model=2\n"
      "New Load.d3 bus1=c conn=delta kv=@kv kw=5 model=8 zipv=[0.2 0.3 0.5 0.1 0.2 0.7 0.8]\n"
      "New Load.d4 bus1=d\n~ kw=3\n~ kvar=1\n"
      "New Load.d5 e 3 12.47 20 0.95\n"
      "New Load.d6 bus1=f.1.2 phases=2 kv=12.47 kw=10 kvar=-3 yearly=ls1 status=fixed\n"
      "New Load.d7 bus1=g.3.0 phases=1 kv=12.47 kw=10 pf=-0.8 vminpu=0.9 kw=12\n"
      "New Load.d8 like=d7 kw=1\n"
      "New Load.d9 bus1=h kv=12.47 kw=10 kvar=3 model=5 conn=ll frob=1\n"
      "New Load.d10 bus1=i kv=12.47 kw=10 kvar=3 phases=99 model=1.4\n"
      "New Load.d11 bus1=j kv=x kw=y kvar=\"3\" pf=0.5\nLoad.d11.kw=4\n"
      "New Load.d12 bus1=k kV=12.47 KW=10 Kvar=3 Phases=3 mod=5\n"
      "New Load.d13 bus1=l kw=10 kvar=3 kw=11 kvar=2 pf=0.7 k=9\n"
      // One statement of bus, kv, kw and kvar (or of a line's buses, code,
      // length and units): values that do not parse, keys missing, in
      // another order or abbreviated, unknown units and codes.
      "New Load.p1 bus1=m kvar=2 kw=5\nNew Load.p2 bus1=n.1.2.3 kv=abc kw=-4 kvar=3\n"
      "New Load.p3 bus1=o\nNew Load.p4 kw=0 kvar=0\nNew Load.p5 Bus=p KV=4.16 kw=x kvar=1\n"
      "New Line.p6 bus1=a bus2=q linecode=lc1 length=x units=furlong\n"
      "New Line.p7 bus2=r Bus1=q LineCode=LC\n"
      "New Line.p8 bus1=r bus2=s linecode=nosuch length=2 units=ft\n"
      "New Line.p9 bus1=s.1.0 bus2=t.2 linecode=lc1 units=none len=3\n"
      // Plain lines one after another in the same, then other units, and
      // twice in units none knows (a finding each).
      "New Line.u1 bus1=t bus2=u linecode=lc length=1 units=ft\n"
      "New Line.u2 bus1=u bus2=v linecode=lc length=1 units=ft\n"
      "New Line.u3 bus1=v bus2=w linecode=lc length=1 units=FT\n"
      "New Line.u4 bus1=w bus2=x linecode=lc length=1 units=km\n"
      "New Line.u5 bus1=x bus2=y linecode=lc length=1 units=parsec\n"
      "New Line.u6 bus1=y bus2=z linecode=lc length=1 units=parsec\n"
      "New Line.u7 bus1=z bus2=t linecode=lc length=1 units=ft\n"
      "New Load.d1 kw=2\n" +
      wide + "\n";
  // The script is parsed once and both roads read the same raw objects, so a difference can only
  // come from the typed read.
  auto raw = dss::parse_script(script, "/data/feeder/case.dss", "/data/feeder", false, {});
  // No expected values are stated here. The reading by names is the reference, and the places have
  // to give the same text, findings included.
  EXPECT_EQ(typed_text(raw, true), typed_text(raw, false));
  expect_dispatch_as_kept(script);
  // Every object but those with a property the table lacks takes the places.
  std::vector<std::string> by_names;
  // The script holds other classes too, but this check is about lines and loads only.
  for (const auto& o : raw.objects) {
    if (o.class_name != "line" && o.class_name != "load") continue;
    if (!dss::read::SlotView(o, table_of(o.class_name)).ok())
      by_names.emplace_back(o.name);
  }
  // l5 and d9 state the unknown property frob. l6 does not, but it is like=l5. The wide load w is
  // absent from this list: many properties do not send an object to the names.
  EXPECT_EQ(by_names, (std::vector<std::string>{"l5", "l6", "d9"}));

  // The shared cases, includes and all.
  const auto cases = kelvane::testing::shared_dss_cases();
  // The skip comes after the checks on the script above, so those run even where the shared cases
  // are not available.
  if (cases.empty()) GTEST_SKIP() << "no test data";
  int typed = 0;
  for (const auto& path : cases) {
    auto src = core::source::Source::from_path(path.string());
    ASSERT_TRUE(src.ok());
    // A case that cannot be parsed is passed over, as there is nothing to compare.
    if (auto case_raw = dss::read_case_text(*src); case_raw.ok()) {
      ++typed;
      EXPECT_EQ(typed_text(*case_raw, true), typed_text(*case_raw, false)) << path;
    }
  }
  // Guards against a loop that compares next to nothing because most cases failed to parse.
  EXPECT_GT(typed, 40);
}

TEST(DssTypedSlots, EveryClassReadsThroughPlacesAsThroughNames) {
  // The other element classes against the reading by names: the transformer
  // walk (wdg, lists, windings restarting, pair reactances with and without
  // a place, xscarray, %loadloss, like=, Edit), both reactor forms, shunt
  // rejections, generators, sources, PV systems and their controls, switch
  // and regulator controls; `frob` sends an object to the names.
  const std::string script =
      "New Circuit.c basekv=115 bus1=src pu=1.01 angle=-20 mvasc3=2000\n"
      "New Vsource.v2 bus1=src2 basekv=12 pu=0.99 frob=3\n"
      "New Linecode.lc nphases=3 r1=0.1 x1=0.2 units=km\n"
      "New Linecode.m2 nphases=2 rmatrix=(1|0.1 1) xmatrix=[1 0.1 0.1 1] units=ft emergamps=2\n"
      "New Linecode.m1 1 0.1 0.2 0.3 0.4 3 2 units=mi\n"
      "New Linecode.k like=lc units=none frob=1\n~ r1=0.5\n"
      "New Line.l1 bus1=src bus2=a linecode=lc length=1\n"
      "New Transformer.t1 phases=3 windings=2 buses=[a x1] conns=[delta wye] kvs=[12.47 0.48] "
      "kvas=[500 500] xhl=5 %loadloss=1\n"
      "New Transformer.t2 phases=1 windings=3 wdg=1 bus=a.1 kv=7.2 kva=25 %r=0.6 wdg=2 "
      "bus=x2.1.0 kv=0.12 wdg=3 bus=x2.0.2 kv=0.12 xhl=2 xht=2.5 xlt=1.6 x12=3 rneut=1 xneut=2\n"
      "New Transformer.t3 3 2 Wdg=1 Bus=a Conn=wye kV=12.47 kVA=1000 Tap=1.02 Wdg=2 bus=x3 "
      "conn=d kv=4.16 XHL=7 %noloadloss=0.2 %imag=0.5\n"
      "New Transformer.t4 windings=4 xscarray=[1 2 3 4 5 6] buses=[a b4 c4 d4] "
      "taps=[1 1.01 1.02 1.03] %rs=[1 1 1 1]\n~ windings=2 wdg=2 tap=0.98 x13=4\n"
      "New Transformer.t5 like=t4 phases=2 x14=9 xscarray=[1 2]\n"
      "Edit Transformer.t3 wdg=70 kva=3 wdg=0 xscarray=[1 2 3]\n"
      "New Transformer.reg1 phases=1 windings=2 buses=[a.1.2 r.1.2] kvs=[12.47 12.47] "
      "kvas=[1666 1666] xhl=0.01\n"
      "New Transformer.reg2 phases=1 windings=2 buses=[a.3.2 r.3.2] kvs=[12.47 12.47] "
      "kvas=[1666 1666] xhl=0.01\n"
      "New RegControl.rg1 transformer=reg1 winding=2 vreg=120\n"
      "New RegControl.rg2 transformer=REG2 winding=2 frob=1\n"
      "New Capacitor.c1 bus1=a kvar=600 kv=12.47 conn=delta states=[1]\n"
      "New Capacitor.c2 bus1=a.1.2 bus2=a.3.0 phases=2 kvar=[100 200] kv=7.2 frob=2\n"
      "New Capacitor.c3 bus1=a.1 phases=1 conn=delta kvar=(300 2 *)\n"
      "New Capacitor.c4 bus1=a bus2=a.0.0.0 kv=0\n"
      "New Reactor.r1 bus1=a kvar=100 kv=12.47 phases=3\n"
      "New Reactor.r2 bus1=a bus2=a.0.0.0 r=1 x=2\n"
      "New Reactor.r3 bus1=a bus2=y r=1 x=2 phases=1 lmH=3\n"
      "New Reactor.r4 bus1=a.1 bus2=a.0 x=2 phases=1\n"
      "New Reactor.r5 bus1=a z1=[1 2]\n"
      "New Generator.g1 bus1=a kw=100 pf=0.9 kv=12.47 model=3 kvar=20 conn=delta maxkvar=50\n"
      "New Generator.g2 a.1 1 7.2 50 frob=1\n"
      "New XYCurve.vv npts=4 Xarray=[0.5 0.95 1.05 1.5] Yarray=[1 1 -1 -1]\n"
      "New XYCurve.bad npts=2 xarray=[1 2]\n"
      "New PVSystem.pv1 bus1=a kv=12.47 kva=100 pmpp=90 irradiance=0.8 pf=0.95 kvarmax=40\n"
      "New PVSystem.pv2 bus1=a.2 phases=1 kv=7.2 pmpp=5 %pmpp=80 %pminnovars=5\n"
      "New InvControl.ic1 mode=voltvar vvc_curve1=vv DERList=[PVSystem.pv1 pvsystem.pv2 x.y]\n"
      "New InvControl.ic2 mode=voltvar vvc_curve1=vv DERList=[pv2] %pminkvarmax=3\n"
      "New Line.sw bus1=a bus2=z switch=yes linecode=lc\n"
      "New SwtControl.s1 SwitchedObj=Line.sw action=open normal=closed\n"
      "New SwtControl.s2 SwitchedObj=line.l1 state=open\n";
  // The script also holds values at the edges, such as wdg=70 and wdg=0 in one Edit, kv=0 on a
  // capacitor and a DERList entry that is no plant. Both roads must treat these alike as well,
  // down to the findings.
  auto raw = dss::parse_script(script, "/data/feeder/case.dss", "/data/feeder", false, {});
  EXPECT_EQ(typed_text(raw, true), typed_text(raw, false));
  expect_dispatch_as_kept(script);
  std::vector<std::string> by_names;
  // All classes are checked this time, so an object that drops out of the places without notice
  // changes this list.
  for (const auto& o : raw.objects)
    if (!dss::read::SlotView(o, table_of(o.class_name)).ok())
      by_names.emplace_back(o.name);
  // Most of these state frob. t5 does not: it states x14, while t2 and t4 with x12 and x13 are
  // absent from the list. ic2 is here for its %pminkvarmax.
  EXPECT_EQ(by_names, (std::vector<std::string>{"v2", "k", "t5", "rg2", "c2", "g2", "ic2"}));
}

}  // namespace
}  // namespace kelvane
