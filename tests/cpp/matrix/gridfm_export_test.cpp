/*
 * Exports small networks to the GridFM dataset and checks the result down to single cells. The
 * sample network goes through export_dataset, and the Parquet files it returns in memory are read
 * back into tables and compared with hand-worked values. Other tests fix the manifest text, the
 * order of the findings, the refusals and the numbering of scenarios. Many expected numbers follow
 * from sample(), so a change there has to be carried through the tests that use it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/parquet/parquet.hpp"
#include "fixtures.hpp"
#include "matrix/io/gridfm/export.hpp"

namespace kelvane::testing::mx {
namespace {

namespace gf = matrix::io::gridfm;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Coefficients run from the highest power down, so {0.01, 20, 300} means 0.01 p² + 20 p + 300. The
// count is passed separately and is not derived from the list, so callers must keep the two in
// step.
net::GenCost poly(std::uint64_t ncost, std::vector<double> coeffs, std::uint8_t model = 2) {
  net::GenCost c;
  c.model = model;
  c.ncost = ncost;
  c.coeffs = std::move(coeffs);
  return c;
}

// Buses 10 (reference), 20, 30; two loads at 20, a shunt at 30; generators
// of each cost shape; a zero-impedance out-of-service branch and a tap 0.
Build sample() {
  // The bus numbers have gaps on purpose for the checks below: 10, 20 and 30 must come out as the
  // dense indices 0, 1 and 2.
  Build b;
  b.buses = {bus(10, net::BusType::ref), bus(20), bus(30, net::BusType::isolated)};
  b.branches = {line(10, 20, 0.01, 0.1, 0.02), line(20, 30, 0.0, 0.0)};
  b.branches[1].in_service = false;
  // Generators 0 and 1 sit on the reference bus, 2 and 3 on bus 20. Their costs are quadratic,
  // linear, cubic and, for generator 3, absent.
  b.gens = {gen(10, 100, 40), gen(10, 50, 5), gen(20, 80, 7), gen(20, 80, 9)};
  b.gens[0].cost = poly(3, {0.01, 20, 300});
  b.gens[1].cost = poly(2, {20, 300});
  b.gens[1].in_service = false;
  b.gens[2].cost = poly(4, {1, 2, 3, 4});
  net::Load l;
  l.bus = 20;
  l.p = 30;
  l.q = 5;
  // The same record twice, so bus 20 must sum to 60 and 10.
  b.loads = {l, l};
  net::Shunt s;
  s.bus = 30;
  s.g = 10;
  s.b = 20;
  b.shunts = {s};
  return b;
}

// Wraps a single network as a batch of one, with scenario id 0 unless given.
std::vector<gf::ScenarioEntry> one(const net::BalancedNetwork& n, std::int64_t id = 0) {
  return {{n, id}};
}

// Finds an artifact by its full name and decodes its bytes. It returns a value, so it cannot use
// the ASSERT macros, which need a void function; a missing name records a failure and yields an
// empty table.
core::parquet::Table table(const gf::GridfmExport& out, std::string_view name) {
  for (const auto& f : out.artifacts) {
    if (f.name == name) {
      core::parquet::Table t;
      std::string err;
      EXPECT_TRUE(core::parquet::read_table(f.bytes.data(), f.bytes.size(), t, err)) << err;
      return t;
    }
  }
  ADD_FAILURE() << "no " << name;
  return {};
}

TEST(GridfmExport, TablesCarryTheNetwork) {
  auto out = gf::export_dataset(one(sample().make(), 7), {});
  // Has to stop the test on failure, as value() is read next.
  ASSERT_TRUE(out.ok()) << out.error().display();
  const auto& x = out.value();
  ASSERT_EQ(x.artifacts.size(), 5u);
  EXPECT_EQ(x.artifacts[0].name, "raw/bus_data.parquet");
  EXPECT_EQ(x.artifacts[4].name, "raw/gridfm_meta.json");

  auto bus = table(x, "raw/bus_data.parquet");
  ASSERT_EQ(bus.columns.size(), 17u);
  // The id 7 is repeated on every bus row and fills both scenario columns.
  EXPECT_EQ(bus.find("scenario")->i64, (std::vector<std::int64_t>{7, 7, 7}));
  EXPECT_EQ(bus.find("load_scenario_idx")->i64, (std::vector<std::int64_t>{7, 7, 7}));
  EXPECT_EQ(bus.find("Pd")->f64, (std::vector<double>{0, 60, 0}));
  // Generators are summed per bus: 40 at index 0, since the 5 is out of service, and 7 + 9 = 16 at
  // index 1.
  EXPECT_EQ(bus.find("Pg")->f64, (std::vector<double>{40, 16, 0}));  // out-of-service gen left out
  // Shunts are divided by the base of 100: 10 becomes 0.1, and 20 becomes 0.2 below.
  EXPECT_EQ(bus.find("GS")->f64, (std::vector<double>{0, 0, 0.1}));
  EXPECT_EQ(bus.find("BS")->f64, (std::vector<double>{0, 0, 0.2}));
  EXPECT_EQ(bus.find("PQ")->i64, (std::vector<std::int64_t>{0, 1, 0}));  // isolated: all zero
  EXPECT_EQ(bus.find("REF")->i64, (std::vector<std::int64_t>{1, 0, 0}));

  auto gen = table(x, "raw/gen_data.parquet");
  ASSERT_EQ(gen.columns.size(), 15u);
  // Read down the generators: the linear cost {20, 300} fills cp1 and cp0 and leaves cp2 zero,
  // while the cubic and the missing cost give zeros in all three columns.
  EXPECT_EQ(gen.find("cp2_eur_per_mw2")->f64, (std::vector<double>{0.01, 0, 0, 0}));
  EXPECT_EQ(gen.find("cp1_eur_per_mw")->f64, (std::vector<double>{20, 20, 0, 0}));
  EXPECT_EQ(gen.find("cp0_eur")->f64, (std::vector<double>{300, 300, 0, 0}));
  // Follows the bus and ignores service status, so the switched-off generator 1 is marked too.
  EXPECT_EQ(gen.find("is_slack_gen")->i64, (std::vector<std::int64_t>{1, 1, 0, 0}));
  EXPECT_EQ(gen.find("bus")->i64, (std::vector<std::int64_t>{0, 0, 1, 1}));

  auto br = table(x, "raw/branch_data.parquet");
  ASSERT_EQ(br.columns.size(), 26u);
  // The stored tap of 0 is written as a ratio of 1.
  EXPECT_EQ(br.find("tap")->f64, (std::vector<double>{1, 1}));
  EXPECT_EQ(br.find("Yff_r")->f64[1], 0.0);  // zero impedance: no admittances
  EXPECT_EQ(br.find("pf")->f64[1], 0.0);
  // The series admittance enters Yff and Yft with opposite signs and cancels in the sum, leaving
  // half of the charging 0.02.
  EXPECT_NEAR(br.find("Yff_i")->f64[0] + br.find("Yft_i")->f64[0], 0.01, 1e-12);  // b/2 at each end

  auto y = table(x, "raw/y_bus_data.parquet");
  const auto& i1 = y.find("index1")->i64;
  const auto& i2 = y.find("index2")->i64;
  // Row-major order; the out-of-service branch adds nothing, bus 30 only its shunt.
  ASSERT_EQ(i1.size(), 5u);
  EXPECT_EQ(i1, (std::vector<std::int64_t>{0, 0, 1, 1, 2}));
  EXPECT_EQ(i2, (std::vector<std::int64_t>{0, 1, 0, 1, 2}));

  // The branch counts as dropped although it is out of service. The missing cost is generator 3's
  // and the unsupported one is generator 2's.
  EXPECT_EQ(x.dropped_zero_impedance, 1u);
  EXPECT_EQ(x.missing_cost_gens, 1u);
  EXPECT_EQ(x.unsupported_cost_gens, 1u);
}

TEST(GridfmExport, ManifestTextAndFindings) {
  auto n = sample().make();
  auto out = gf::export_dataset(one(n), {});
  ASSERT_TRUE(out.ok());
  // The manifest is the last artifact, whether or not the admittance table is written.
  const auto& m = out.value().artifacts.back().bytes;
  const std::string text(m.begin(), m.end());
  // Compared as a whole, so key order, indentation and number format such as 100.0 all matter. The
  // 2 zeroed costs are the missing one plus the unsupported one.
  EXPECT_EQ(text,
            "{\n  \"case_name\": \"\",\n  \"base_mva\": 100.0,\n  \"scenario\": 0,\n  "
            "\"n_scenarios\": 1,\n"
            "  \"schema\": \"gridfm-datakit\",\n  \"n_buses\": 3,\n  \"n_branches\": 2,\n"
            "  \"n_branches_in_service\": 1,\n  \"n_gens\": 4,\n  \"reference_bus\": 0,\n"
            "  \"dropped_zero_impedance\": 1,\n  \"degenerate_cost_gens\": 2,\n  "
            "\"missing_cost_gens\": 1,\n"
            "  \"unsupported_cost_gens\": 1,\n  \"zeroed_cost_gens\": 2,\n  \"cost_policy\": {\n"
            "    \"mode\": \"preserve\"\n  },\n  \"synthesized_gen_costs\": 0,\n  "
            "\"patched_gen_costs\": 0,\n"
            "  \"files\": [\n    \"bus_data.parquet\",\n    \"gen_data.parquet\",\n"
            "    \"branch_data.parquet\",\n    \"y_bus_data.parquet\"\n  ],\n"
            "  \"kelvane_version\": \"0.11.5\"\n}");
  std::vector<std::string> messages;
  for (const auto& d : out.value().diagnostics) messages.push_back(std::string(d.message()));
  // The order of the findings is checked along with their text. The last one counts generator 1,
  // whose two coefficients are spread over three fixed columns.
  const std::vector<std::string> want{
      "3 bus row(s) use source ids that GridFM replaces with dense zero-based bus indices",
      "1 isolated bus row(s) have no GridFM bus-type column and read back as PQ",
      "1 bus row(s) combine several in-service load records into the Pd and Qd nodal totals",
      "2 branch row(s) have no stated solution, so GridFM pf, qf, pt, and qt are evaluated from "
      "the stored "
      "voltages",
      "4 generator mbase value(s) differ from the system base_mva that GridFM uses on read",
      "1 generator row(s) have no cost, so the required GridFM cp0, cp1, and cp2 values are "
      "written as zero",
      "1 generator cost row(s) are not polynomial curves of degree at most two and are replaced by "
      "zero GridFM "
      "coefficients",
      "1 representable generator cost row(s) lose startup, shutdown, or their original coefficient "
      "count in "
      "GridFM's fixed quadratic columns",
  };
  EXPECT_EQ(messages, want);

  gf::GridfmExportOptions fill;
  // Fill supplies a cost where none is stored. Generator 3 is the one counted as synthesized; the
  // unsupported cubic of generator 2 is not.
  fill.cost_policy.mode = tx::format::GenCostPolicy::Mode::Fill;
  fill.cost_policy.c1 = 20;
  // Drops one of the five artifacts, hence the four expected below.
  fill.write_y_bus = false;
  auto filled = gf::export_dataset(one(n), fill);
  ASSERT_TRUE(filled.ok());
  EXPECT_EQ(filled.value().artifacts.size(), 4u);
  EXPECT_EQ(filled.value().synthesized_gen_costs, 1u);
  const auto& fm = filled.value().artifacts.back().bytes;
  const std::string ftext(fm.begin(), fm.end());
  // The policy coefficients are listed in this mode, while the preserve manifest above shows the
  // mode alone.
  EXPECT_NE(ftext.find(
                "\"cost_policy\": {\n    \"mode\": \"fill\",\n    \"c2\": 0.0,\n    \"c1\": 20.0,"),
            std::string::npos);
  EXPECT_EQ(n->generators->at(3).cost, std::nullopt);  // the caller's network is unchanged
}

// Each case breaks the sample in one or two ways and expects an exact code and message. Where two
// things are off, the message shows which check speaks.
TEST(GridfmExport, RefusalsInCheckingOrder) {
  struct Case {
    const char* name;
    // A std::function, because most of these lambdas capture the helper below by reference.
    std::function<std::vector<gf::ScenarioEntry>()> batch;
    const char* code;
    std::string message;
  };
  // Starts from a new sample each time, so a change made for one case cannot leak into the next.
  auto with = [](auto change) {
    auto b = sample();
    change(b);
    return b.make();
  };
  const std::vector<Case> cases{
      {"empty", [] { return std::vector<gf::ScenarioEntry>{}; }, "BUILD.GRIDFM.EMPTY_BATCH",
       "gridfm scenario batch is empty; provide at least one snapshot"},
      {"normalized before base",
       [&] {
         // Both the format and the negative base are unacceptable; the expected message is about
         // the format, so that check comes first.
         return one(with([](Build& b) {
                      b.format = net::SourceFormat::normalized;
                      b.base = -1;
                    }),
                    4);
       },
       "BUILD.GRIDFM.NORMALIZED_SNAPSHOT",
       "gridfm snapshot scenario 4 is normalized; gridfm export expects raw MW and degree fields"},
      {"vm inf", [&] { return one(with([](Build& b) { b.buses[1].vm = kInf; })); },
       "BUILD.GRIDFM.NOT_A_NUMBER",
       "gridfm snapshot scenario 0 has non-finite bus row 1 field `vm`: inf"},
      {"vmax inf passes; charging NaN",
       [&] {
         // An infinite vmax is accepted as a limit, so the refusal names the later NaN. That NaN
         // sits in the charging record but is reported as field b.
         return one(with([](Build& b) {
           b.buses[1].vmax = kInf;
           b.branches[0].charging = net::BranchCharging{0, std::nan(""), 0, 0};
         }));
       },
       "BUILD.GRIDFM.NOT_A_NUMBER",
       "gridfm snapshot scenario 0 has non-finite branch row 0 field `b`: NaN"},
      {"gencost", [&] { return one(with([](Build& b) {
                          // With two coefficients the first one is cp1. Generator 1 is out of
                          // service, yet its cost is still checked.
                          b.gens[1].cost = poly(2, {kInf, 1});
                        })); },
       "BUILD.GRIDFM.NOT_A_NUMBER",
       "gridfm snapshot scenario 0 has non-finite gencost row 1 field `cp1`: inf"},
      {"duplicate id",
       [&] {
         // Snapshots are numbered from zero in the messages, so the second entry is snapshot 1.
         return std::vector<gf::ScenarioEntry>{{sample().make(), 3}, {sample().make(), 3}};
       },
       "BUILD.GRIDFM.SCENARIO_SHAPE_MISMATCH",
       "gridfm snapshot 1 doesn't align with the scenario batch: scenario id 3 is already used by "
       "snapshot 0; a "
       "batch requires unique scenario ids, one system base, and fixed bus/branch/gen row "
       "identities"},
      {"counts",
       [&] {
         // The second network loses its last generator, giving 3 against 4.
         return std::vector<gf::ScenarioEntry>{{sample().make(), 0},
                                               {with([](Build& b) { b.gens.pop_back(); }), 1}};
       },
       "BUILD.GRIDFM.SCENARIO_SHAPE_MISMATCH",
       "gridfm snapshot 1 doesn't align with the scenario batch: got (3 buses, 2 branches, 3 gens) "
       "vs the first "
       "snapshot's (3 buses, 2 branches, 4 gens); a batch requires unique scenario ids, one system "
       "base, and fixed "
       "bus/branch/gen row identities"},
      {"base",
       [&] {
         // A difference of 1e-7 is enough to refuse; the bases are not compared with a loose
         // tolerance.
         return std::vector<gf::ScenarioEntry>{{sample().make(), 0},
                                               {with([](Build& b) { b.base = 100.0000001; }), 1}};
       },
       "BUILD.GRIDFM.SCENARIO_SHAPE_MISMATCH",
       "gridfm snapshot 1 doesn't align with the scenario batch: base_mva differs from the first "
       "snapshot; a batch "
       "requires unique scenario ids, one system base, and fixed bus/branch/gen row identities"},
      {"no reference",
       [&] { return one(with([](Build& b) { b.buses[0].kind = net::BusType::pv; })); },
       "BUILD.INDEX.REFERENCE_BUS_COUNT", "expected exactly one reference (slack) bus, found 0"},
  };
  // The trace adds the case name to a failure. An export that wrongly succeeds ends the whole
  // test, since there is no error to read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = gf::export_dataset(c.batch(), {});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code(), c.code);
    EXPECT_EQ(out.error().display(), c.message);
  }
}

// The ids 9 and 7 go in descending order to show that rows follow the batch and are not sorted by
// id. The chain has no generators, so the generator table must keep its 15 columns with no rows.
TEST(GridfmExport, TwoScenariosInBatchOrderAndZeroRowTables) {
  auto a = chain(2).make();
  auto out = gf::export_dataset({{a, 9}, {a, 7}}, {});
  ASSERT_TRUE(out.ok()) << out.error().display();
  auto bus = table(out.value(), "raw/bus_data.parquet");
  EXPECT_EQ(bus.find("scenario")->i64, (std::vector<std::int64_t>{9, 9, 7, 7}));
  auto gen = table(out.value(), "raw/gen_data.parquet");
  EXPECT_EQ(gen.num_rows, 0);
  EXPECT_EQ(gen.columns.size(), 15u);
}

TEST(GridfmExport, NumbersSnapshotsFromABase) {
  auto a = chain(2).make();
  // Ids count up from the base and may be negative: -1, 0, 1.
  auto batch = gf::number_snapshots({a, a, a}, -1);
  ASSERT_TRUE(batch.ok());
  EXPECT_EQ(batch.value()[0].scenario, -1);
  EXPECT_EQ(batch.value()[2].scenario, 1);
  // The largest id still fits snapshot 0; adding one for snapshot 1 overflows, which is why the
  // message names 1.
  auto over = gf::number_snapshots({a, a}, std::numeric_limits<std::int64_t>::max());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code(), "BUILD.GRIDFM.SCENARIO_ID_OVERFLOW");
  EXPECT_EQ(over.error().display(),
            "gridfm scenario id overflows i64 when numbering snapshot 1 from base "
            "9223372036854775807");
}

}  // namespace
}  // namespace kelvane::testing::mx
