/*
 * Feeds small PowerModels JSON texts to the document reader and checks the network, failure text
 * and findings that come back. Most tests go through a helper that passes no fallback name, then
 * test the failure before they look into the network body, since the network is dereferenced
 * without a check. The cost test calls the row-to-cost conversion directly, and the last test goes
 * through the outer entry point, which reports findings into a collector. Exact messages and
 * columns are part of what is checked, so rewording a reader error breaks these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "matpower_testdata.hpp"
#include "tx/format/powermodels/reader.hpp"

namespace pm = kelvane::tx::format::powermodels;
namespace net = kelvane::tx::network;
namespace codes = kelvane::core::diagnostic::codes;

namespace {

pm::DocumentRead pm_read(const std::string& text) {
  return pm::read_document(text, std::nullopt);
}

// The expectation here does not stop the test: a text that reads without failure gives an empty
// string, so the caller's comparison fails as well.
std::string pm_failure(const std::string& text) {
  auto r = pm_read(text);
  EXPECT_TRUE(r.failure.has_value()) << text;
  return r.failure.value_or("");
}

// Dereferences the network, so assert that there is no failure first. The result refers into the
// read, which has to outlive it.
const net::NetworkBody& body(const pm::DocumentRead& r) {
  return r.network->body();
}

}  // namespace

TEST(PowerModelsReader, DocumentFailures) {
  EXPECT_EQ(pm_failure(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(pm_failure("  \n "), "EOF while parsing a value at line 2 column 1");
  EXPECT_EQ(pm_failure("{} x"), "trailing characters at line 1 column 4");
  EXPECT_EQ(pm_failure("5"), "invalid type: integer `5`, expected struct Document at line 1 column 1");
  // A quoted number is not converted, zero and negative bases are refused, and a multinetwork
  // document with no base at the top level fails in the same way.
  const std::string base = "missing, nonpositive, or non-finite numeric `baseMVA`";
  for (const char* doc : {"{}", "{\"baseMVA\": 0}", "{\"baseMVA\": -100}", "{\"baseMVA\": \"100\"}",
                          "{\"multinetwork\": true, \"nw\": {}}"})
    EXPECT_EQ(pm_failure(doc), base) << doc;
  // Column 24 is the closing quote of the second key, so the repeat is reported before its value
  // is read.
  EXPECT_EQ(pm_failure("{\"baseMVA\": 1, \"baseMVA\": 1}"),
            "duplicate field `baseMVA` at line 1 column 24");
  // The literal 3.0 does not count as an integer, and there is no index to fall back on. A
  // negative index, as in the next case, is no substitute either.
  EXPECT_EQ(pm_failure("{\"baseMVA\": 100, \"bus\": {\"1\": {\"bus_i\": 3.0}}}"),
            "bus record missing integer `bus_i`");
  EXPECT_EQ(pm_failure("{\"baseMVA\": 100, \"bus\": {\"1\": {\"index\": -1}}}"),
            "bus record missing integer `bus_i`");
  EXPECT_EQ(pm_failure("{\"baseMVA\": 100, \"load\": {\"1\": 3}}"),
            "invalid type: integer `3`, expected struct LoadRow at line 1 column 32");
}

TEST(PowerModelsReader, ScalesAndDefaults) {
  auto r = pm_read(
      "{\"baseMVA\": 100, \"per_unit\": true, \"name\": \"n\",\n"
      " \"bus\": {\"1\": {\"index\": 7, \"va\": 0.1, \"bus_type\": 0}},\n"
      " \"load\": {\"1\": {\"load_bus\": 7, \"pd\": 0.5}},\n"
      " \"branch\": {\"1\": {\"f_bus\": 7, \"t_bus\": 7, \"rate_a\": 2, \"br_r\": 0.01, \"pf\": "
      "1}},\n"
      " \"gen\": {\"1\": {\"gen_bus\": 7, \"ramp_10\": 0.5, \"pc1\": 0.5, \"model\": 2, \"ncost\": "
      "3,"
      " \"cost\": [0.01, 40, 100]}},\n"
      " \"storage\": {\"1\": {\"storage_bus\": 7, \"ps\": 0.5}},\n"
      " \"dcline\": {\"1\": {\"f_bus\": 7, \"t_bus\": 7, \"pt\": 0.1, \"mp_pmin\": 5, \"pminf\": "
      "0.2}}}");
  ASSERT_FALSE(r.failure) << *r.failure;
  const auto& n = body(r);
  EXPECT_EQ(n.name, "n");
  EXPECT_EQ(n.buses.get()[0].id, 7u);
  // Type 0 reads as a PQ bus, and the absent voltage magnitude becomes 1.0. The bus number 7 came
  // from the index, as the record has no bus_i.
  EXPECT_EQ(n.buses.get()[0].kind, net::BusType::pq);
  EXPECT_EQ(n.buses.get()[0].vm, 1.0);
  // Angles go from radians to degrees: 0.1 * 180 / pi = 5.7296.
  EXPECT_NEAR(n.buses.get()[0].va, 5.7296, 1e-4);
  EXPECT_EQ(n.loads.get()[0].p, 50.0);
  const auto& br = n.branches.get()[0];
  // Ratings are scaled by the base, 2 * 100 = 200, while the resistance below stays in per unit.
  EXPECT_EQ(br.rate_a, 200.0);
  EXPECT_EQ(br.r, 0.01);
  // One flow value is enough to create the solution; the flows that are not given read as zero.
  ASSERT_TRUE(br.solution);
  EXPECT_EQ(br.solution->pf, 100.0);
  EXPECT_EQ(br.solution->qt, 0.0);
  const auto& g = n.generators.get()[0];
  // Absent limits mean unbounded, and an absent machine base takes the system base.
  EXPECT_EQ(g.pmax, INFINITY);
  EXPECT_EQ(g.pmin, -INFINITY);
  EXPECT_EQ(g.mbase, 100.0);
  // Among the capability fields the ramp is scaled (0.5 * 100) but pc1 is kept as written.
  EXPECT_EQ(g.caps.ramp_10, 50.0);
  EXPECT_EQ(g.caps.pc1, 0.5);
  ASSERT_TRUE(g.cost);
  // Polynomial coefficients are divided by the base once per power of P: 0.01 / 100^2 = 0.000001,
  // 40 / 100 = 0.4, and the constant stays 100.
  EXPECT_DOUBLE_EQ(g.cost->coeffs[0], 0.000001);
  EXPECT_DOUBLE_EQ(g.cost->coeffs[1], 0.4);
  EXPECT_EQ(g.cost->coeffs[2], 100.0);
  EXPECT_EQ(n.storage.get()[0].ps, 0.5);
  // The to-end flow changes sign as well as scale: 0.1 becomes -10. The mp_pmin value is taken
  // unscaled and wins over pminf, which would have given 20.
  EXPECT_EQ(n.hvdc.get()[0].pt, -10.0);
  EXPECT_EQ(n.hvdc.get()[0].pmin, 5.0);
  EXPECT_TRUE(r.findings.empty());

  // "per_unit" given as a string counts as false: nothing is scaled.
  auto raw = pm_read("{\"baseMVA\": 100, \"per_unit\": \"true\", \"load\": {\"1\": {\"pd\": 0.5}}}");
  ASSERT_FALSE(raw.failure);
  EXPECT_EQ(body(raw).loads.get()[0].p, 0.5);
  // The fallback name is used when the document has none; without either, the name is "case".
  EXPECT_EQ(pm::read_document("{\"baseMVA\": 1}", std::string_view("stem")).network->body().name,
            "stem");
  EXPECT_EQ(pm_read("{\"baseMVA\": 1}").network->body().name, "case");
}

TEST(PowerModelsReader, TapRuleAndOrdering) {
  std::string doc = "{\"baseMVA\": 100, \"branch\": {";
  for (int i = 1; i <= 5; ++i) {
    if (i > 1) doc += ',';
    doc += "\"k";
    doc += std::to_string(i);
    doc += "\": {\"f_bus\": ";
    doc += std::to_string(i);
    doc += ", \"t_bus\": 2, \"tap\": 0.95, \"index\": ";
    // The index runs against the document order, so k5 has index 1 and must come out as the first
    // branch.
    doc += std::to_string(6 - i);
    doc += '}';
  }
  doc += ", \"t\": {\"tap\": 0.95, \"transformer\": true, \"index\": 9}";
  doc += ", \"one\": {\"tap\": 1.0, \"index\": 10}}, \"multinetwork\": true}";
  auto r = pm_read(doc);
  ASSERT_FALSE(r.failure) << *r.failure;
  // Of the seven branches, "t" is marked as a transformer and "one" has a nominal tap, which
  // leaves five for the tap finding. Its message spells out three and counts the other two.
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_TRUE(r.findings[0].is(codes::READ_POWERMODELS_RECORD_DROPPED));
  EXPECT_EQ(r.findings[1].message(),
            "5 branch(es) carry an off-nominal `tap` without `transformer: true`, so the tap is "
            "discarded and the branch reads as a line: `k5` (5 -> 2) tap 0.95, `k4` (4 -> 2) tap "
            "0.95, `k3` (3 -> 2) tap 0.95 and 2 more");
  const auto& brs = body(r).branches.get();
  EXPECT_EQ(brs[0].from, 5u);
  EXPECT_EQ(brs[0].tap, 0.0);
  EXPECT_EQ(brs[5].tap, 0.95);
  EXPECT_EQ(brs[6].tap, 0.0);
  // The state decides when both keys are given, the status stands in when it is alone, and a
  // switch with neither is closed.
  auto sw = pm_read(
      "{\"baseMVA\": 1, \"switch\": {\"a\": {\"state\": 0, \"status\": 1}, \"b\": {\"status\": 0},"
      " \"c\": {}}}");
  const auto& s = body(sw).switches.get();
  EXPECT_FALSE(s[0].closed);
  EXPECT_FALSE(s[1].closed);
  EXPECT_TRUE(s[2].closed);
}

TEST(PowerModelsReader, CostConversion) {
  pm::CostFields c;
  c.model = kelvane::core::json::Value(1);
  c.ncost = 2;
  kelvane::core::json::Array a;
  for (double v : {0.5, 10.0, 1.0, 30.0}) a.emplace_back(v);
  c.cost = kelvane::core::json::Value(a);
  auto g = pm::row_cost_to_gen_cost(c, true, 100);
  // Piecewise costs are pairs of power and cost, so just the even positions are scaled: 0.5
  // becomes 50 and 1.0 becomes 100.
  EXPECT_EQ(g->coeffs, (std::vector<double>{50, 10, 100, 30}));
  EXPECT_EQ(g->ncost, 2u);
  // A model written as 1.0 is not an integer and is read as model 2. The count of 5 is cut to the
  // four coefficients present.
  c.model = kelvane::core::json::Value(1.0);
  c.ncost = 5;
  g = pm::row_cost_to_gen_cost(c, false, 100);
  EXPECT_EQ(g->model, 2);
  EXPECT_EQ(g->coeffs.size(), 4u);
  EXPECT_EQ(g->ncost, 4u);
  c.ncost = 1;
  EXPECT_EQ(pm::row_cost_to_gen_cost(c, false, 100)->coeffs.size(), 1u);
  // A model too large for the field saturates at 255 instead of wrapping.
  c.model = kelvane::core::json::Value(300);
  EXPECT_EQ(pm::row_cost_to_gen_cost(c, false, 100)->model, 255);
  c.model.reset();
  EXPECT_FALSE(pm::row_cost_to_gen_cost(c, false, 100));
  // An entry that is not a number becomes NaN in its place, so that the later coefficients keep
  // their power of P.
  auto mixed = pm_read("{\"baseMVA\": 1, \"gen\": {\"1\": {\"model\": 2, \"cost\": [1, \"x\", 3]}}}");
  const auto& coeffs = body(mixed).generators.get()[0].cost->coeffs;
  ASSERT_EQ(coeffs.size(), 3u);
  EXPECT_TRUE(std::isnan(coeffs[1]));
}

TEST(PowerModelsReader, PublishedDocumentReads) {
  namespace fs = std::filesystem;
  fs::path dir = kelvane::testing::testdata_dir() / "powermodels-json";
  if (dir.empty() || !fs::is_directory(dir)) GTEST_SKIP() << "no PowerModels test data";
  int seen = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".json") continue;
    auto r = pm::read_document(kelvane::testing::slurp(e.path()), e.path().stem().string());
    EXPECT_FALSE(r.failure) << e.path() << ": " << r.failure.value_or("");
    if (r.network) {
      EXPECT_GT(r.network->body().buses->size(), 0u);
    }
    ++seen;
  }
  // Fails when the directory exists but holds no JSON documents, which would otherwise pass with
  // nothing read.
  EXPECT_GT(seen, 0);
}

TEST(PowerModelsReader, ReadJsonKeepsExtrasAndFindings) {
  kelvane::tx::collect::FindingCollector col;
  auto r = pm::read_json(
      "{\"baseMVA\": 100, \"multinetwork\": true, \"bus\": {\"1\": {\"bus_i\": 1, \"zz\": null, "
      "\"aa\": [1]}}, \"load\": {\"1\": {\"load_bus\": 9}}}",
      std::nullopt, col);
  // The load names bus 9 while the table holds just bus 1. The finding must reach the collector
  // even though the read fails.
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().display().find("PowerModels JSON"), std::string::npos);
  ASSERT_EQ(col.findings.size(), 1u);
  kelvane::tx::collect::FindingCollector col2;
  auto ok = pm::read_json("{\"baseMVA\": 100, \"bus\": {\"1\": {\"bus_i\": 1, \"zz\": null}}}",
                          std::nullopt, col2);
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  const auto& extras = ok.value()->buses.get()[0].extras;
  ASSERT_EQ(extras.size(), 1u);
  // An unlisted member whose value is null is kept as null, not dropped.
  EXPECT_TRUE(extras.at("zz").is_null());
  kelvane::tx::collect::FindingCollector col3;
  auto bad = pm::read_json("{", std::nullopt, col3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(),
            "PowerModels JSON read error: EOF while parsing an object at line 1 column 1");
}
