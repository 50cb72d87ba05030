/*
 * Writes balanced networks as PowerModels JSON and checks the keys, unit conversions, notes and
 * exact text. One helper returns the written text with its notes, another the document as a JSON
 * tree. Published MATPOWER cases are written and read back, which ties the scaling of the writer
 * to that of the reader. The last test holds the text writer to the tree, so a change to one
 * output has to be made in the other as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "matpower_testdata.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/powermodels/reader.hpp"
#include "tx/format/powermodels/writer.hpp"
#include "written_notes.hpp"

namespace pm = kelvane::tx::format::powermodels;
namespace mp = kelvane::tx::format::matpower;
namespace net = kelvane::tx::network;
namespace json = kelvane::core::json;
namespace codes = kelvane::core::diagnostic::codes;

namespace {

// The text and the notes of the report the writer filled.
kelvane::testing::WrittenText pm_written(const net::BalancedNetwork& n) {
  return kelvane::testing::written_text(codes::EMIT_POWERMODELS_FAMILY,
                                        [&](auto& report) { return pm::write_json_text(n, report); });
}

// Goes to the tree directly, with no text and no notes, for checks on structure alone.
json::Value doc_of(const net::NetworkBody& body) {
  return pm::document_value(net::BalancedNetwork(body));
}

// Keeps the object's own member order, so the tests can check sorting as well as content.
std::vector<std::string> keys(const json::Value& obj) {
  std::vector<std::string> out;
  for (const auto& m : obj.as_object()) out.push_back(m.key);
  return out;
}

}  // namespace

TEST(PowerModelsWriter, EmptyNetworkAndKeyOrder) {
  auto w = pm_written(net::BalancedNetwork());
  auto d = json::parse_document(w.text);
  ASSERT_TRUE(d.ok());
  // An empty network still writes each table, and the members are sorted by name.
  EXPECT_EQ(keys(*d), (std::vector<std::string>{"baseMVA", "branch", "bus", "dcline", "gen", "load",
                                                "name", "per_unit", "shunt", "source_type",
                                                "source_version", "storage", "switch"}));
  // These 22 characters fix the two-space indent and the ".0" that keeps a whole number a float.
  // The text also ends without a newline.
  EXPECT_EQ(w.text.substr(0, 22), "{\n  \"baseMVA\": 100.0,\n");
  EXPECT_NE(w.text.back(), '\n');
  EXPECT_TRUE(w.notes.empty());

  net::NetworkBody body;
  std::vector<net::Bus> buses(3);
  buses[0].id = 1;
  buses[1].id = 2;
  buses[2].id = 10;
  body.buses = net::Table<net::Bus>(buses);
  body.branches = net::Table<net::Branch>(std::vector<net::Branch>(12));
  auto doc = doc_of(body);
  // Keys sort as text, which puts "10" before "2". Branches are keyed by position from 1, so among
  // twelve the second key is "10".
  EXPECT_EQ(keys(*doc.get("bus")), (std::vector<std::string>{"1", "10", "2"}));
  EXPECT_EQ(keys(*doc.get("branch"))[1], "10");
}

TEST(PowerModelsWriter, RowValues) {
  net::NetworkBody body;
  net::Bus b;
  b.id = 1;
  b.va = 30;
  body.buses = net::Table<net::Bus>({b});
  // The line keeps its default tap and the other branch gets exactly 1.0. Both ratios are nominal,
  // so the transformer flag has to tell them apart.
  net::Branch line, tr;
  line.b = 0.04;
  line.rate_b = 0;
  tr.tap = 1.0;
  tr.charging = net::BranchCharging{0.1, 0.2, 0.3, 0.4};
  body.branches = net::Table<net::Branch>({line, tr});
  net::Load l;
  l.bus = 1;
  l.p = 50;
  body.loads = net::Table<net::Load>({l});
  net::Generator g;
  g.pmax = INFINITY;
  net::GenCost c;
  c.model = 2;
  c.ncost = 3;
  c.coeffs = {0.000001, 0.4, 100};
  g.cost = c;
  body.generators = net::Table<net::Generator>({g});
  net::Hvdc h;
  h.pmin = -10;
  h.pmax = 50;
  h.loss0 = 1;
  h.loss1 = 0.01;
  body.hvdc = net::Table<net::Hvdc>({h});
  net::Storage s;
  s.ps = 0.5;
  body.storage = net::Table<net::Storage>({s});
  auto w = pm_written(net::BalancedNetwork(body));
  auto doc = json::parse_document(w.text);
  ASSERT_TRUE(doc.ok());
  const auto& d = *doc;
  // 30 degrees in radians, pi / 6.
  EXPECT_DOUBLE_EQ(d.get("bus")->get("1")->get("va")->as_f64(), 0.5235987755982988);
  const auto* l1 = d.get("branch")->get("1");
  EXPECT_EQ(l1->get("tap")->as_f64(), 1.0);
  EXPECT_FALSE(l1->get("transformer")->as_bool());
  // The total charging of 0.04 is split evenly, 0.02 at each end. A zero rating is left out rather
  // than written as 0.
  EXPECT_EQ(l1->get("b_fr")->as_f64(), 0.02);
  EXPECT_EQ(l1->get("rate_b"), nullptr);
  EXPECT_TRUE(d.get("branch")->get("2")->get("transformer")->as_bool());
  EXPECT_EQ(d.get("load")->get("1")->get("pd")->as_f64(), 0.5);
  EXPECT_EQ(d.get("load")->get("1")->get("source_id")->as_array()[1].as_u64(), 1u);
  const auto* g1 = d.get("gen")->get("1");
  // JSON has no infinity, so the limit becomes null, and the last note names the field.
  EXPECT_TRUE(g1->get("pmax")->is_null());
  const auto& cost = g1->get("cost")->as_array();
  // The reverse of the reader's scaling: 0.000001 * 100^2 = 0.01 and 0.4 * 100 = 40.
  EXPECT_DOUBLE_EQ(cost[0].as_f64(), 0.01);
  EXPECT_DOUBLE_EQ(cost[1].as_f64(), 40.0);
  EXPECT_EQ(g1->get("ncost")->as_u64(), 3u);
  EXPECT_EQ(g1->get("model")->as_u64(), 2u);
  const auto* dc = d.get("dcline")->get("1");
  // The negative pmin is taken as a limit at the to end and carried back through the losses: (-10
  // + 1) / 0.99 = -9.09 MW, or -0.0909 per unit. At the to end it appears with its sign changed,
  // as 0.1.
  EXPECT_DOUBLE_EQ(dc->get("pminf")->as_f64(), ((-10 + 1) / 0.99) * (1 / 100.0));
  EXPECT_DOUBLE_EQ(dc->get("pmaxt")->as_f64(), 0.1);
  EXPECT_DOUBLE_EQ(dc->get("pmaxf")->as_f64(), 0.5);
  // The positive pmax is a from-end limit, 0.5 per unit. Less losses, 50 * 0.99 - 1 = 48.5 MW
  // arrive, which the to end shows as -0.485.
  EXPECT_DOUBLE_EQ(dc->get("pmint")->as_f64(), (1 - 50 * 0.99) * (1 / 100.0));
  // The mp_ fields carry the original limits unscaled, and storage power is not scaled either.
  EXPECT_EQ(dc->get("mp_pmin")->as_f64(), -10.0);
  EXPECT_EQ(d.get("storage")->get("1")->get("ps")->as_f64(), 0.5);
  ASSERT_EQ(w.notes.size(), 2u);
  // This note comes from the storage unit, which is reported even when its values are written.
  EXPECT_TRUE(w.notes[0].is(codes::EMIT_POWERMODELS_VALUE_COLLAPSED));
  EXPECT_EQ(w.notes[1].message(),
            "non-finite numeric values written as JSON null in field(s): pmax");
}

TEST(PowerModelsWriter, FindingsInOrder) {
  net::NetworkBody body;
  net::Bus b1, b2;
  // One bus states the upper emergency limit and the other the lower, yet both are covered by a
  // single note.
  b1.id = 1;
  b1.evhi = 1.2;
  b2.id = 2;
  b2.evlo = 0.8;
  body.buses = net::Table<net::Bus>({b1, b2});
  body.storage = net::Table<net::Storage>(std::vector<net::Storage>(2));
  body.transformers_3w = net::Table<net::Transformer3W>({net::Transformer3W{}});
  body.static_var_compensators =
      net::Table<net::StaticVarCompensator>({net::StaticVarCompensator{}});
  net::Area a;
  a.name = "north";
  body.areas = net::Table<net::Area>({a});
  net::Load l;
  l.voltage_model = net::LoadExponential{};
  body.loads = net::Table<net::Load>({l});
  net::Generator g;
  net::GenCost c;
  c.ncost = 2;
  c.coeffs = {NAN, 1};
  g.cost = c;
  body.generators = net::Table<net::Generator>({g});
  auto w = pm_written(net::BalancedNetwork(body));
  std::vector<std::string> got;
  for (const auto& f : w.notes) got.push_back(f.message());
  std::vector<std::string> want = {
      "2 storage unit(s) mapped with warnings to the PowerModels storage schema",
      "1 3-winding transformer(s) dropped: the PowerModels JSON writer emits no 3-winding record",
      "1 static var compensator(s) dropped: the PowerModels JSON writer emits no static var "
      "compensator record",
      "the area record states name: PowerModels JSON bus rows carry the area number, but "
      "PowerModels JSON has no record for the area's attributes",
      "1 voltage dependent load model(s) dropped: PowerModels load records carry static pd/qd "
      "only",
      "bus emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band",
      "non-finite numeric values written as JSON null in field(s): cost",
  };
  // Comparing the whole list fixes the order and number of the notes as well as their wording. The
  // note on nulls comes last.
  EXPECT_EQ(got, want);
  EXPECT_TRUE(w.notes[2].is(codes::EMIT_POWERMODELS_RECORD_DROPPED));
}

TEST(PowerModelsWriter, PublishedCasesRoundTrip) {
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
      auto written = pm_written(*first.network);
      // No fallback name is passed, so the name compared below must have travelled through the
      // document.
      auto back = pm::read_document(written.text, std::nullopt);
      ASSERT_FALSE(back.failure) << e.path() << ": " << *back.failure;
      const auto& a = first.network->body();
      const auto& b = back.network->body();
      const std::string what = e.path().string();
      EXPECT_EQ(a.name, b.name) << what;
      EXPECT_EQ(a.base_mva, b.base_mva) << what;
      ASSERT_EQ(a.buses->size(), b.buses->size()) << what;
      // The bus table comes back ordered by bus number.
      auto sorted = a.buses.get();
      // The sort is stable so that buses sharing a number keep their order from the case.
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const net::Bus& p, const net::Bus& q) { return p.id < q.id; });
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        const auto& x = sorted[i];
        const auto& y = b.buses.get()[i];
        EXPECT_EQ(x.id, y.id) << what;
        EXPECT_EQ(x.kind, y.kind) << what;
        // Angles pass through radians and back, so they get a relative tolerance; the added 1
        // keeps it above zero for an angle of 0. The magnitude is not converted and must match
        // exactly.
        EXPECT_NEAR(x.va, y.va, 1e-9 * (1 + std::fabs(x.va))) << what;
        EXPECT_EQ(x.vm, y.vm) << what;
        EXPECT_EQ(x.name, y.name) << what;
      }
      ASSERT_EQ(a.branches->size(), b.branches->size()) << what;
      // Compared by position, so the row order has to survive keys that are sorted as text.
      for (std::size_t i = 0; i < a.branches->size(); ++i) {
        const auto& x = a.branches.get()[i];
        const auto& y = b.branches.get()[i];
        EXPECT_EQ(x.from, y.from) << what;
        // An exact match needs the transformer flag: a line's tap of 0 is written as 1 and becomes
        // 0 again because the flag is false.
        EXPECT_EQ(x.tap, y.tap) << what;
        // The charging is halved on writing and summed on reading, so a tiny rounding difference
        // is allowed.
        EXPECT_NEAR(x.b, y.b, 1e-12 * (1 + std::fabs(x.b))) << what;
        EXPECT_NEAR(x.rate_a, y.rate_a, 1e-9 * (1 + std::fabs(x.rate_a))) << what;
        EXPECT_EQ(x.in_service, y.in_service) << what;
      }
      ASSERT_EQ(a.generators->size(), b.generators->size()) << what;
      for (std::size_t i = 0; i < a.generators->size(); ++i) {
        const auto& x = a.generators.get()[i];
        const auto& y = b.generators.get()[i];
        EXPECT_NEAR(x.pg, y.pg, 1e-9 * (1 + std::fabs(x.pg))) << what;
        EXPECT_EQ(x.cost.has_value(), y.cost.has_value()) << what;
        // A lost or added cost is already reported above; this test avoids reading one that is
        // absent.
        if (x.cost && y.cost) {
          EXPECT_EQ(x.cost->model, y.cost->model) << what;
          ASSERT_EQ(x.cost->coeffs.size(), y.cost->coeffs.size()) << what;
          for (std::size_t k = 0; k < x.cost->coeffs.size(); ++k)
            EXPECT_NEAR(x.cost->coeffs[k], y.cost->coeffs[k],
                        1e-9 * (1 + std::fabs(x.cost->coeffs[k])))
                << what;
        }
      }
      EXPECT_EQ(a.loads->size(), b.loads->size()) << what;
      EXPECT_EQ(a.shunts->size(), b.shunts->size()) << what;
      EXPECT_EQ(a.hvdc->size(), b.hvdc->size()) << what;
      EXPECT_EQ(a.storage->size(), b.storage->size()) << what;
      ++seen;
    }
  }
  // Skips instead of passing when neither directory held a case.
  if (seen == 0) GTEST_SKIP() << "no MATPOWER test data";
}

// The text is written row by row without building the document tree; it
// must be the pretty text of that tree byte for byte, with the same null
// note, on hand-made edge cases and on the public cases with storage,
// switches, DC lines and piecewise costs.
TEST(PowerModelsWriter, TextIsThePrettyTreeText) {
  std::vector<net::BalancedNetwork> nets;
  {
    net::NetworkBody body;
    // The name mixes a two-byte character, quotes and a newline, and the first bus adds a
    // backslash and a control character, to exercise the escaping in both outputs.
    body.name = "r\xC3\xA9seau \"q\"\n";
    net::Bus b1, b2, b3;
    b1.id = 10;
    b1.name = std::string("a\\b\x01");
    // This bus is replaced by the later one with the same number, so its NaN must not appear in
    // the text.
    b1.vm = NAN;
    b2.id = 2;
    b3.id = 10;  // a repeated number: the last record keeps the key
    b3.vmax = 1.25;
    body.buses = net::Table<net::Bus>({b1, b2, b3});
    net::Generator g;
    net::GenCost c;
    c.model = 1;
    c.ncost = 2;
    // The infinite entry puts a null inside an array, while the infinite qmin below puts one
    // directly in a record.
    c.coeffs = {0, INFINITY, 10, 5};
    g.cost = c;
    g.qmin = -INFINITY;
    body.generators = net::Table<net::Generator>({g, g});
    net::Switch s;
    s.pf = 3.0;
    s.current_rating = 7.5;
    body.switches = net::Table<net::Switch>({s});
    nets.emplace_back(body);
  }
  // Without test data the hand-made network is still checked.
  if (auto dir = kelvane::testing::testdata_dir(); !dir.empty()) {
    for (const char* name :
         {"matpower/case30.m", "matpower-edge/case5_strg.m", "matpower-edge/case5_sw.m",
          "matpower-edge/case5_dc.m", "matpower-edge/case5_pwlc.m"}) {
      kelvane::tx::collect::FindingCollector ctx;
      auto n = mp::read_case(kelvane::testing::slurp(dir / name), std::nullopt, ctx);
      ASSERT_TRUE(n.ok()) << name;
      nets.push_back(std::move(n).value());
    }
  }
  for (const auto& n : nets) {
    auto w = pm_written(n);
    json::Value tree = pm::document_value(n);
    EXPECT_EQ(w.text, json::to_pretty(tree));
    // The tree tells which members became null. When there are some, the writer's note has to name
    // at least the first of them.
    std::vector<std::string> nulls = json::null_member_names(tree);
    std::string note;
    for (const auto& f : w.notes)
      if (f.message().starts_with("non-finite")) note = f.message();
    if (nulls.empty()) continue;
    EXPECT_NE(note.find(nulls.front()), std::string::npos) << note;
  }
  // The hand-made network is the first in the list, and its last bus numbered 10 must be the one
  // kept.
  EXPECT_EQ(pm::document_value(nets[0]).get("bus")->get("10")->get("vmax")->as_f64(), 1.25);
}
