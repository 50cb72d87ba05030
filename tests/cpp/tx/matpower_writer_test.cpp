/*
 * Exercises the MATPOWER `.m` writer on small networks built in memory and on case files from the
 * test data directory. A test fills a NetworkBody, wraps it in a BalancedNetwork and passes it to
 * mp_written, which returns the text together with the rendered loss notes. Expectations then
 * match exact row fragments, note wording and note order, so a change in number format, column
 * order or phrasing shows up here. Some tests also feed the text back through the reader, and the
 * case file test compares whole tables after applying the losses that the notes announce. The
 * tests share helpers but no state, and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "matpower_testdata.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/matpower/writer.hpp"
#include "tx/network/switch_merge.hpp"

namespace mp = kelvane::tx::format::matpower;
namespace net = kelvane::tx::network;
using NoteKind = mp::WriterNoteKind;

namespace {

// The text and the notes of the report the writer filled.
struct MatpowerWritten {
  std::string text;
  std::vector<kelvane::tx::format::WriterNote> notes;
};
// The writer records losses in the report while it produces the text, so the report can be
// rendered only after write_m_text has returned. The notes therefore start empty in the braces and
// are filled by the second call.
MatpowerWritten mp_written(const net::BalancedNetwork& n) {
  kelvane::tx::format::LossReport report;
  MatpowerWritten w{mp::write_m_text(n, report).text, {}};
  report.render(kelvane::core::diagnostic::codes::EMIT_MATPOWER_FAMILY, w.notes);
  return w;
}

// The fixed values reappear literally in the expected rows: area 1, VM 1, VA 0, 345 kV, zone 1 and
// limits 1.1 and 0.9. Changing one of them here means changing those strings too.
net::Bus bus(net::BusNumber id, net::BusType kind = net::BusType::pq) {
  net::Bus b;
  b.id = id;
  b.kind = kind;
  b.vm = 1;
  b.va = 0;
  b.base_kv = 345;
  b.area = 1;
  b.zone = 1;
  b.vmax = 1.1;
  b.vmin = 0.9;
  return b;
}

// Cost and capability data stay unset. When no generator in a network has capability data, the
// writer leaves out columns 11-21 and adds no note about them; one generator that has some widens
// the rows of all.
net::Generator gen(net::BusNumber at) {
  net::Generator g;
  g.bus = at;
  g.pmax = 100;
  g.mbase = 100;
  return g;
}

// Model 2 is MATPOWER's polynomial cost, with the highest power first: {0.1, 20, 0} is 0.1 P^2 +
// 20 P. The stated count is a separate argument so that a test can make it disagree with the
// number of coefficients, as poly({1}, 4) does.
net::GenCost poly(std::vector<double> c, std::uint64_t ncost) {
  net::GenCost k;
  k.model = 2;
  k.ncost = ncost;
  k.coeffs = std::move(c);
  return k;
}

// Splits on newlines and leaves the newline out of each piece. A newline at the very end adds no
// empty last element, so for such text the size of the result equals the number of newlines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

}  // namespace

TEST(MatpowerWriter, EmptyAndOneBus) {
  net::BalancedNetwork empty;
  auto e = mp_written(empty);
  // A network with nothing set still gets a function name, `c`, a base of 100 MVA and the three
  // empty matrices, because a reader expects those to be present.
  EXPECT_EQ(e.text,
            "function mpc = c\nmpc.version = '2';\nmpc.baseMVA = 100;\nmpc.bus = [\n];\n"
            "mpc.branch = [\n];\nmpc.gen = [\n];\n");
  EXPECT_TRUE(e.notes.empty());

  net::NetworkBody body;
  body.name = "case9";
  body.buses = net::Table<net::Bus>({bus(1, net::BusType::ref)});
  net::Load l;
  l.bus = 1;
  l.p = 90;
  l.q = 30;
  body.loads = net::Table<net::Load>({l});
  auto w = mp_written(net::BalancedNetwork(std::move(body)));
  auto ls = lines(w.text);
  // Three header lines, then an opening and a closing line for each of bus, branch and gen, plus
  // the one bus row, make ten. The row is at index 4, after the header and `mpc.bus = [`.
  ASSERT_EQ(ls.size(), 10u);
  EXPECT_EQ(ls[0], "function mpc = case9");
  // The load appears as PD 90 and QD 30 in the bus row, since the format has no load table. The 3
  // in the second column is the reference bus type.
  EXPECT_EQ(ls[4], "\t1\t3\t90\t30\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;");
}

TEST(MatpowerWriter, NamesAndNumbers) {
  EXPECT_EQ(mp::function_name("case9"), "case9");
  EXPECT_EQ(mp::function_name("IEEE 14-bus"), "IEEE_14_bus");
  EXPECT_EQ(mp::function_name("118bus"), "c118bus");
  // A MATLAB identifier has to begin with a letter, so a leading digit or underscore gets a `c` in
  // front, and an empty name becomes just `c`.
  EXPECT_EQ(mp::function_name("_x"), "c_x");
  EXPECT_EQ(mp::function_name(""), "c");
  // Each two-byte UTF-8 letter turns into one underscore, not two, giving `_t_`; the leading
  // underscore then brings in the `c`.
  EXPECT_EQ(mp::function_name("\xC3\xA9t\xC3\xA9"), "c_t_");
  EXPECT_EQ(mp::quote_bus_name("a\tb'c"), "a b''c");
  // The two bytes are the UTF-8 form of the control character U+0085, and they become a single
  // space, as the tab does above.
  EXPECT_EQ(mp::quote_bus_name("x\xC2\x85y"), "x y");

  net::NetworkBody body;
  body.buses = net::Table<net::Bus>({bus(1), bus(2)});
  net::Branch br;
  br.from = 1;
  br.to = 2;
  br.rate_a = INFINITY;
  br.x = 1e-7;
  br.r = 1e21;
  br.b = -0.0;
  // The members are g_fr, b_fr, g_to, b_to. When charging is set, BR_B is the sum of the two
  // susceptances rather than `b`, and 0.1 + 0.05 in doubles prints as 0.15000000000000002. The
  // unequal ends are what cause the single ValueCollapsed note below.
  br.charging = net::BranchCharging{0, 0.1, 0, 0.05};
  body.branches = net::Table<net::Branch>({br});
  auto w = mp_written(net::BalancedNetwork(std::move(body)));
  EXPECT_NE(w.text.find("\t1\t2\t1000000000000000000000\t0.0000001\t0.15000000000000002\tinf\t0\t0"
                        "\t0\t0\t1\t-360\t360;"),
            std::string::npos)
      << w.text;
  ASSERT_EQ(w.notes.size(), 1u);
  EXPECT_EQ(w.notes[0].kind, NoteKind::ValueCollapsed);
}

// Numbers are the plain message form, written through a small buffer for
// exponents within +-40 and the general path beyond; whole values below 2^53
// take a quicker road with the same text.
TEST(MatpowerWriter, NumbersAreThePlainForm) {
  // The values sit on both sides of each switch of method: exponents 40 and 41 in both directions,
  // and whole numbers just below, at and above 2^53. Signed zeros, infinities, NaN and the
  // smallest subnormal cover the special cases.
  const double values[] = {1e-45,
                           5e-324,
                           1.5e-40,
                           1e-41,
                           1e40,
                           1e41,
                           1e300,
                           -0.0,
                           0.0,
                           123.456,
                           -7.25,
                           NAN,
                           INFINITY,
                           -INFINITY,
                           4503599627370497.0,
                           4503599627370496.5,
                           -4503599627370496.5,
                           9007199254740991.0,
                           -9007199254740991.0,
                           9007199254740992.0,
                           9007199254740994.0,
                           1e15,
                           -1e15,
                           1e16,
                           1e22,
                           1.0,
                           -1.0,
                           100.0,
                           -360.0,
                           0.5,
                           999999999999999.9};
  net::NetworkBody body;
  std::vector<net::Bus> buses;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    buses.push_back(bus(i + 1));
    // Base kV carries the number under test because it is copied into one bus column, between VA 0
    // and zone 1, which gives the search string below fixed neighbours.
    buses.back().base_kv = values[i];
  }
  body.buses = net::Table<net::Bus>(buses);
  auto w = mp_written(net::BalancedNetwork(std::move(body)));
  // Comparing text rather than parsed numbers lets NaN be checked like the rest and keeps -0.0
  // distinct from 0.0 wherever their plain forms differ.
  for (double v : values)
    EXPECT_NE(w.text.find("\t0\t" + kelvane::core::num::plain(v) + "\t1\t1.1\t0.9;\n"),
              std::string::npos)
        << kelvane::core::num::plain(v);
}

TEST(MatpowerWriter, GeneratorWidthAndCosts) {
  net::NetworkBody body;
  body.buses = net::Table<net::Bus>({bus(1, net::BusType::ref)});
  auto g1 = gen(1), g2 = gen(1), g3 = gen(1);
  // One stated value makes g1 partial while g2 and g3 have none, which gives the separate counts
  // of 1 and 2 in the notes.
  g1.caps.pc1 = 10;
  g1.cost = poly({0.1, 20, 0}, 3);
  g2.cost = poly({20, 0}, 2);
  body.generators = net::Table<net::Generator>({g1, g2, g3});
  // The body is copied, not moved, because the test adds a cost to it and writes it again below.
  auto w = mp_written(net::BalancedNetwork(body));
  EXPECT_EQ(w.text.find("mpc.gencost"), std::string::npos);
  ASSERT_EQ(w.notes.size(), 3u);
  EXPECT_EQ(w.notes[0].message,
            "2 generator(s) with no capability or ramp data written with zeros in columns 11-21: "
            "MATPOWER's gen matrix is rectangular, and a zero there reads back as a stated limit "
            "rather than as absent");
  // The generator with PC1 only has its ten absent values written as zeros.
  EXPECT_EQ(w.notes[1].message.substr(0, 56),
            "1 generator(s) with partial capability or ramp data writ");
  EXPECT_EQ(w.notes[2].message,
            "gen cost dropped: 2 of 3 generators carry cost data, but MATPOWER's `mpc.gencost` "
            "block is all-or-nothing");
  // All three with costs of 3, 2 and 3 coefficients: rows of 4 + 3 values.
  g3.cost = poly({1, 2, 3}, 3);
  // With a cost on every generator the gencost block appears. Its rows are as wide as the longest
  // one: four leading columns (model, startup, shutdown, NCOST) plus three, so g2 keeps its NCOST
  // of 2 and gets one trailing zero.
  body.generators = net::Table<net::Generator>({g1, g2, g3});
  w = mp_written(net::BalancedNetwork(body));
  EXPECT_NE(w.text.find("mpc.gencost = [\n\t2\t0\t0\t3\t0.1\t20\t0;\n\t2\t0\t0\t2\t20\t0\t0;\n"),
            std::string::npos)
      << w.text;
}

TEST(MatpowerWriter, CostRowsPaddedToTheirNcost) {
  // A row whose NCOST asks for more values than it holds is padded so that
  // the reader accepts it.
  net::NetworkBody body;
  body.buses = net::Table<net::Bus>({bus(1, net::BusType::ref), bus(2)});
  auto g = gen(1);
  net::GenCost pwl;
  pwl.model = 1;
  // For a piecewise linear cost NCOST counts points, and each point is a pair of values. Three
  // points need six values and only four are given, so two zeros are added.
  pwl.ncost = 3;
  pwl.coeffs = {0, 0, 100, 2000};
  g.cost = pwl;
  body.generators = net::Table<net::Generator>({g});
  net::Hvdc h;
  h.from = 1;
  h.to = 2;
  h.cost = poly({1}, 4);
  net::Hvdc h2 = h;
  // A DC line without a cost does not suppress the block, unlike a generator. Its row is a zero
  // polynomial with NCOST 2, padded to the width of the first line's four coefficients.
  h2.cost.reset();
  body.hvdc = net::Table<net::Hvdc>({h, h2});
  auto w = mp_written(net::BalancedNetwork(body));
  EXPECT_NE(w.text.find("\t1\t0\t0\t3\t0\t0\t100\t2000\t0\t0;"), std::string::npos) << w.text;
  EXPECT_NE(w.text.find("mpc.dclinecost = [\n\t2\t0\t0\t4\t1\t0\t0\t0;\n\t2\t0\t0\t2\t0\t0\t0\t0;"),
            std::string::npos)
      << w.text;
  auto back = mp::read_case_tables(w.text, std::nullopt);
  ASSERT_FALSE(back.failure) << back.failure->message();
  // The two padding zeros come back as ordinary coefficients, so the four original values are now
  // six.
  EXPECT_EQ(back.network->body().generators.get()[0].cost->coeffs.size(), 6u);
  // The all-zero placeholder row is read as no cost, which restores the second line's original
  // state.
  EXPECT_FALSE(back.network->body().hvdc.get()[1].cost.has_value());
  // An absurd NCOST is not padded: the row states its own coefficient count.
  pwl.ncost = 1ull << 40;
  g.cost = pwl;
  body.generators = net::Table<net::Generator>({g});
  w = mp_written(net::BalancedNetwork(body));
  EXPECT_NE(w.text.find("\t1\t0\t0\t2\t0\t0\t100\t2000;"), std::string::npos);
}

TEST(MatpowerWriter, LossNotesInOrder) {
  net::NetworkBody body;
  auto b1 = bus(1, net::BusType::ref);
  b1.evhi = 1.2;
  // `k7` is on the first bus and `k1` to `k6` on the second, yet the expected note lists `k1` to
  // `k6` and counts `k7` as the one more. The names are thus ordered by key, not by the element
  // met first.
  b1.extras["k7"] = {};
  b1.name = "a\tb'c";
  auto b2 = bus(2);
  b2.evlo = 0.8;
  for (const char* k : {"k1", "k2", "k3", "k4", "k5", "k6"}) b2.extras[k] = {};
  body.buses = net::Table<net::Bus>({b1, b2});
  net::Load on, off;
  on.bus = off.bus = 1;
  on.p = 10;
  off.p = 5;
  off.in_service = false;
  body.loads = net::Table<net::Load>({on, off});
  net::Shunt s1, s2, s3;
  s1.bus = s2.bus = 1;
  s1.b = 10;
  s2.b = 5;
  // A section count marks s2 as switched. Its control record is dropped, and because s1 shares the
  // bus, the two merge into BS = 10 + 5 = 15, which loses their identity on that one bus.
  s2.section_count = 1;
  s3.bus = 2;
  s3.in_service = false;
  body.shunts = net::Table<net::Shunt>({s1, s2, s3});
  net::Branch br;
  br.from = 1;
  br.to = 2;
  br.rating_sets = {{"WINTER", 120}};
  // The current ratings and the solution are left at their defaults: having the record at all is
  // enough for it to be counted as dropped.
  br.current_ratings = net::BranchCurrentRatings{};
  br.solution = net::BranchSolution{};
  body.branches = net::Table<net::Branch>({br});
  body.switches = net::Table<net::Switch>({net::Switch{}});
  net::Transformer3W idle;
  // Only an idle 3-winding transformer is dropped outright; one in service is written as a star,
  // as TerminalShuntsAndStarsKeepTheAdmittance checks.
  idle.in_service = false;
  body.transformers_3w = net::Table<net::Transformer3W>({idle});
  body.static_var_compensators =
      net::Table<net::StaticVarCompensator>({net::StaticVarCompensator{}});
  net::Area a;
  a.number = 1;
  a.name = "north";
  body.areas = net::Table<net::Area>({a, net::Area{}});
  auto w = mp_written(net::BalancedNetwork(std::move(body)));
  std::vector<std::string> got;
  for (const auto& n : w.notes) got.push_back(n.message);
  std::vector<std::string> want = {
      "1 switch(es) dropped: MATPOWER has no switch table",
      "1 out of service 3-winding transformer(s) dropped: MATPOWER has no 3-winding record",
      "1 static var compensator(s) dropped: MATPOWER has no static var compensator record",
      "bus emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band",
      "1 branch current rating record(s) dropped: MATPOWER branch rows carry MVA ratings only",
      "1 out of service load(s) dropped, 5.0000 MW and 0.0000 MVAr: a MATPOWER bus row states "
      "one demand with no status, so an idle load would read back as live",
      "1 out of service shunt(s) dropped: a MATPOWER bus row states one shunt with no status",
      "1 switched shunt control record(s) dropped and shunt identity on 1 bus(es) collapsed: a "
      "MATPOWER bus row carries only one aggregate GS/BS pair",
      "branch 1 (1 to 2) rating set WINTER=120 MVA dropped: MATPOWER .m has no field for branch "
      "rating sets beyond rate_a, rate_b, and rate_c",
      "1 branch solution value set(s) dropped: MATPOWER branch rows do not carry solved flow "
      "columns",
      "2 element(s) state field(s) `k1`, `k2`, `k3`, `k4`, `k5`, `k6` and 1 more that no "
      "canonical MATPOWER .m record holds; dropped",
      "1 of 2 area record(s) carry a name, source identity, classification, or interchange data: "
      "`mpc.areas` holds only the area number and reference bus",
  };
  // Comparing the whole list catches a missing, extra or reordered note as well as changed
  // wording. The order is the writer's own and does not follow the order in which the tables were
  // filled above.
  EXPECT_EQ(got, want);
  EXPECT_EQ(w.notes[2].kind, NoteKind::RecordDropped);
  EXPECT_NE(w.text.find("\t1\t3\t10\t0\t0\t15\t"), std::string::npos) << w.text;
  // The unnamed bus still takes an empty string in the name block, since names are matched to bus
  // rows by position.
  EXPECT_NE(w.text.find("\t'a b''c';\n\t'';\n"), std::string::npos);
  // The text reads back: the quote survives, the unnamed bus stays unnamed.
  auto back = mp::read_case_tables(w.text, std::nullopt);
  ASSERT_FALSE(back.failure) << back.failure->message();
  EXPECT_EQ(back.network->body().buses.get()[0].name, "a b'c");
  EXPECT_FALSE(back.network->body().buses.get()[1].name.has_value());
}

namespace {

// Compares the tables of a network read from MATPOWER text with those of the
// same network written and read back, apart from the losses the notes name.
void expect_same_tables(const net::NetworkBody& a, const net::NetworkBody& b,
                        const std::vector<mp::WriterNote>& notes, const std::string& what) {
  // Searches for a fragment because the messages begin with counts that vary from case to case.
  auto noted = [&](std::string_view text) {
    for (const auto& n : notes)
      if (n.message.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_EQ(a.base_mva, b.base_mva) << what;
  EXPECT_EQ(b.name, mp::function_name(a.name)) << what;
  // A PQ or PV bus that nothing reaches reads back as isolated, its loads
  // and shunts out of service.
  auto buses = a.buses.get();
  auto loads = a.loads.get();
  auto shunts = a.shunts.get();
  // Out of service loads and shunts are dropped.
  auto live = [](auto& table) {
    std::erase_if(table, [](const auto& r) { return !r.in_service; });
  };
  // Must run before the isolated-bus step below. That step also switches loads and shunts off, but
  // those do come back in the text as out of service rows; filtering afterwards would remove them
  // from the expected tables.
  if (noted("out of service load")) live(loads);
  if (noted("out of service shunt")) live(shunts);
  // ASSERT returns from this helper only, so the calling test goes on with the next file. It also
  // keeps the index into b's buses within range.
  ASSERT_EQ(buses.size(), b.buses->size()) << what;
  for (std::size_t i = 0; i < buses.size(); ++i) {
    const bool pq_or_pv = buses[i].kind == net::BusType::pq || buses[i].kind == net::BusType::pv;
    // Only a change to isolated is accepted here. Any other difference in kind is left in place
    // and fails the bus comparison below.
    if (!pq_or_pv || b.buses.get()[i].kind != net::BusType::isolated) continue;
    EXPECT_TRUE(noted("written as isolated (type 4)")) << what;
    buses[i].kind = net::BusType::isolated;
    for (auto& l : loads) l.in_service = l.in_service && l.bus != buses[i].id;
    for (auto& s : shunts) s.in_service = s.in_service && s.bus != buses[i].id;
  }
  EXPECT_EQ(buses, b.buses.get()) << what;
  // Closed switches were merged away before `a` was taken; the open ones
  // are dropped.
  auto branches = a.branches.get();
  EXPECT_TRUE(b.switches->empty()) << what;
  EXPECT_EQ(branches, b.branches.get()) << what;
  EXPECT_EQ(a.storage.get(), b.storage.get()) << what;
  EXPECT_EQ(a.hvdc.get(), b.hvdc.get()) << what;
  EXPECT_EQ(a.areas.get(), b.areas.get()) << what;
  EXPECT_EQ(loads, b.loads.get()) << what;
  EXPECT_EQ(shunts, b.shunts.get()) << what;
  auto gens = a.generators.get();
  // The gen matrix has one width, so either note means that every generator was written with all
  // capability columns. Values that were absent are expected as zeros, while stated values stay as
  // they are.
  if (noted("with no capability or ramp data") || noted("with partial capability")) {
    for (auto& g : gens) {
      auto& c = g.caps;
      for (auto* v : {&c.pc1, &c.pc2, &c.qc1min, &c.qc1max, &c.qc2min, &c.qc2max, &c.ramp_agc,
                      &c.ramp_10, &c.ramp_30, &c.ramp_q, &c.apf})
        if (!*v) *v = 0.0;
    }
  }
  ASSERT_EQ(gens.size(), b.generators->size()) << what;
  for (std::size_t i = 0; i < gens.size(); ++i) {
    const auto& x = gens[i];
    const auto& y = b.generators.get()[i];
    // Cost and capability are compared before the whole generator so that a failure points at the
    // part that differs.
    EXPECT_EQ(x.cost, y.cost) << what << " generator " << i;
    EXPECT_EQ(x.caps, y.caps) << what << " generator " << i;
    EXPECT_EQ(x, y) << what << " generator " << i;
  }
}

}  // namespace

TEST(MatpowerWriter, PublishedCasesRoundTrip) {
  namespace fs = std::filesystem;
  int seen = 0;
  for (const char* sub : {"matpower", "matpower-edge"}) {
    fs::path dir = kelvane::testing::testdata_dir() / sub;
    if (dir.empty() || !fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() != ".m") continue;
      auto first =
          mp::read_case_tables(kelvane::testing::slurp(e.path()), e.path().stem().string());
      ASSERT_FALSE(first.failure) << e.path();
      auto written = mp_written(*first.network);
      // No name is passed this time, so the name check in expect_same_tables depends on what the
      // written text itself states.
      auto back = mp::read_case_tables(written.text, std::nullopt);
      ASSERT_FALSE(back.failure) << e.path() << ": " << back.failure->message();
      // The buses a closed switch joins are written as one.
      const auto merged = net::merge_closed_switches(*first.network);
      expect_same_tables(merged.network.body(), back.network->body(), written.notes,
                         e.path().string());
      ++seen;
    }
  }
  // A checkout without the case files reports the test as skipped, rather than as passed with
  // nothing compared.
  if (seen == 0) GTEST_SKIP() << "no MATPOWER test data";
}

// The bus type column says what MATPOWER's power flow does with the bus: a
// PV bus whose generators do not regulate voltage is written PQ, a PQ bus
// that nothing reaches is written isolated; each change, and each value the
// rows cannot carry, is named with the element ids.
TEST(MatpowerWriter, BusTypesFollowRegulationAndReach) {
  net::NetworkBody body;
  body.buses = net::Table<net::Bus>({bus(1, net::BusType::ref), bus(2, net::BusType::pv), bus(3),
                                     bus(4, net::BusType::pv), bus(5), bus(6)});
  auto still = gen(2), held = gen(4), helper = gen(4), remote = gen(1);
  // Bus 2 loses its PV type because its only generator does not regulate. The generator `remote`
  // names bus 2 as its regulated bus but stands at bus 1, so it does not count. Bus 4 stays PV:
  // `held` regulates there even though `helper` does not.
  still.voltage_regulation_on = false;
  helper.voltage_regulation_on = false;
  remote.regulated_bus = 2;
  // With a uid the note names the generator `G1`; those without one are named by their bus, as in
  // `bus 2`.
  remote.uid = "G1";
  still.energy_source = net::EnergySource::wind;
  body.generators = net::Table<net::Generator>({remote, still, held, helper});
  std::vector<net::Branch> branches;
  for (auto [f, t] : std::initializer_list<std::pair<int, int>>{{1, 2}, {1, 4}, {4, 5}}) {
    net::Branch br;
    br.from = f;
    br.to = t;
    branches.push_back(br);
  }
  branches[2].control = net::TransformerControl{};
  body.branches = net::Table<net::Branch>(branches);
  net::Load l1, l2, l3;
  // Two loads on bus 5 merge into PD = 1 + 2 = 3. The load on bus 6 has no demand, so nothing in
  // the bus row can show that it existed, and it gets a note of its own.
  l1.bus = l2.bus = 5;
  l3.bus = 6;
  l1.p = 1;
  l2.p = 2;
  body.loads = net::Table<net::Load>({l1, l2, l3});
  auto w = mp_written(net::BalancedNetwork(std::move(body)));
  // Bus 2 PQ, bus 3 and bus 6 isolated, bus 4 PV (one generator there regulates).
  for (const char* row : {"\t2\t1\t0\t", "\t3\t4\t0\t", "\t4\t2\t0\t", "\t5\t1\t3\t", "\t6\t4\t0\t"})
    EXPECT_NE(w.text.find(std::string("\n") + row), std::string::npos) << row << w.text;
  std::vector<std::string> got;
  for (const auto& n : w.notes) got.push_back(n.message);
  std::vector<std::string> want = {
      "1 bus(es): `kind` PV written as PQ (type 1): no in-service generator at the bus regulates "
      "voltage, and MATPOWER holds VG at every PV bus (first: 2)",
      "2 bus(es): `kind` PQ written as isolated (type 4): no in-service branch reaches the bus, "
      "which MATPOWER's power flow cannot solve as a PQ bus; its loads and shunts read back out "
      "of service (first: 3, 6)",
      "2 generator(s): `voltage_regulation_on` false dropped: a MATPOWER generator regulates "
      "whenever its bus is PV (its bus is written PQ when no generator there regulates) (first: "
      "bus 2, bus 4)",
      "1 bus(es): `loads` merged into one PD/QD demand: a MATPOWER bus row states one demand "
      "(first: 5)",
      "1 load(s): `record` dropped: the loads of its bus sum to no demand, and a MATPOWER bus row "
      "without PD or QD reads back without a load (first: bus 6)",
      "1 generator(s): `energy_source` dropped: MATPOWER states no fuel or energy source (first: "
      "bus 2)",
      "1 generator(s): `regulated_bus` dropped: MATPOWER holds the voltage set point at the "
      "generator's own bus (first: G1)",
      "1 branch(es): `control` dropped: MATPOWER states a fixed tap and shift and no regulating "
      "control (first: 4-5)",
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(w.notes[0].kind, NoteKind::ValueSubstituted);
  EXPECT_EQ(w.notes[3].kind, NoteKind::ValueCollapsed);
  EXPECT_EQ(w.notes[6].kind, NoteKind::FieldDropped);
}

// What a MATPOWER row cannot state is written where MATPOWER's own model
// puts it: a branch's conductance and asymmetric charging as bus shunts at
// its ends (the from end's behind the ratio), a 3-winding transformer as a
// star bus and three branches.
TEST(MatpowerWriter, TerminalShuntsAndStarsKeepTheAdmittance) {
  net::NetworkBody body;
  body.base_mva = 100;
  body.buses = net::Table<net::Bus>({bus(1, net::BusType::ref), bus(2), bus(3)});
  net::Branch br;
  br.from = 1;
  br.to = 2;
  br.x = 0.1;
  br.tap = 1.25;
  // BR_B is the total, 0.5 + 0.25 = 0.75, and MATPOWER puts half of it, 0.375, at each end. The
  // from end needs 0.125 more and the to end 0.125 less, and those differences become the bus
  // shunts: +8 MVAr at bus 1 after dividing by 1.25^2 = 1.5625, and -12.5 at bus 2.
  br.charging = net::BranchCharging{.g_fr = 0.0625, .b_fr = 0.5, .g_to = 0.0, .b_to = 0.25};
  body.branches = net::Table<net::Branch>({br});
  net::Transformer3W t;
  for (int n = 0; n < 3; ++n) {
    t.windings[n].bus = static_cast<net::BusNumber>(n + 1);
    // Each `z` belongs to a pair of windings, not to one winding, which is why a star leg is half
    // of two pair values less the third: 0.1 here.
    t.z[n].x = 0.2;
  }
  body.transformers_3w = net::Table<net::Transformer3W>({t});
  auto w = mp_written(net::BalancedNetwork(std::move(body)));
  // Bus 1: GS = 0.0625 * 100 / 1.25^2, BS = (0.5 - 0.25) / 2 * 100 / 1.25^2; bus 2: BS =
  // -(0.5 - 0.25) / 2 * 100; BR_B the total.
  EXPECT_NE(w.text.find("\t1\t3\t0\t0\t4\t8\t"), std::string::npos) << w.text;
  EXPECT_NE(w.text.find("\t2\t1\t0\t0\t0\t-12.5\t"), std::string::npos) << w.text;
  EXPECT_NE(w.text.find("\t1\t2\t0\t0.1\t0.75\t"), std::string::npos) << w.text;
  // The star: bus 4, and a branch of x = (0.2 + 0.2 - 0.2) / 2 from each winding's bus.
  EXPECT_NE(w.text.find("\t4\t1\t0\t0\t0\t0\t"), std::string::npos) << w.text;
  for (const char* b : {"\t1\t4\t0\t0.1\t0\t", "\t2\t4\t0\t0.1\t0\t", "\t3\t4\t0\t0.1\t0\t"})
    EXPECT_NE(w.text.find(b), std::string::npos) << b;
  std::vector<std::string> got;
  for (const auto& n : w.notes) got.push_back(n.message);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            "1 3-winding transformer(s) written as a star bus and three branches each, with a bus "
            "shunt for the magnetising admittance: MATPOWER has no 3-winding record");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the message free.
  EXPECT_EQ(got[1].rfind("1 branch(es): `charging` terminal conductance (g)", 0), 0u) << got[1];
}

// Branch ends bring buses that no load or shunt has: a chain of branches
// with terminal conductance and nothing else gives every bus its shunt (the
// per-bus sums were sized by the loads and shunts alone, and a case with
// more such buses never finished writing).
TEST(MatpowerWriter, TerminalShuntsAtMoreBusesThanLoadsAndShunts) {
  constexpr int kBuses = 40;
  net::NetworkBody body;
  body.base_mva = 100;
  std::vector<net::Bus> buses;
  std::vector<net::Branch> branches;
  for (int k = 1; k <= kBuses; ++k) {
    const auto id = static_cast<net::BusNumber>(k);
    buses.push_back(bus(id, k == 1 ? net::BusType::ref : net::BusType::pq));
    // The last bus has no branch leaving it, so the chain has 39 branches and bus 40 receives only
    // the arriving end's conductance.
    if (k == kBuses) continue;
    net::Branch br;
    br.from = id;
    br.to = id + 1;
    br.x = 0.1;
    // The two ends differ on purpose: on a 100 MVA base they give 1 and 2 MW, so a middle bus must
    // show their sum, 3, and bus 40 exactly 2. Equal values would hide swapped ends.
    br.charging = net::BranchCharging{.g_fr = 0.01, .b_fr = 0.0, .g_to = 0.02, .b_to = 0.0};
    branches.push_back(br);
  }
  body.buses = net::Table<net::Bus>(std::move(buses));
  body.branches = net::Table<net::Branch>(std::move(branches));
  const auto w = mp_written(net::BalancedNetwork(std::move(body)));
  // GS: 1 from the branch leaving a bus, 2 from the one arriving.
  EXPECT_NE(w.text.find("\t40\t1\t0\t0\t2\t0\t"), std::string::npos) << w.text;
  // Starts at 2 because bus 1 has another row: it is the reference bus, type 3, and only a leaving
  // branch touches it.
  for (int k = 2; k < kBuses; ++k) {
    const std::string row = "\t" + std::to_string(k) + "\t1\t0\t0\t3\t0\t";
    EXPECT_NE(w.text.find(row), std::string::npos) << row;
  }
}
