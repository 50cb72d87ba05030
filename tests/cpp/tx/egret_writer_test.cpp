/*
 * Builds small balanced networks in memory, writes them as egret JSON text, and checks both the
 * text and the notes that report what could not be carried over. The written text is parsed back
 * into a tree for lookups by path, and the notes are compared as an ordered list, so a changed
 * wording or order fails a test. Two of the tests also build the document tree directly and
 * require its pretty-printed form to equal the streamed text byte for byte. Others send the text
 * through the egret reader and compare the result with the input, some of them over the MATPOWER
 * cases found on disk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "matpower_testdata.hpp"
#include "tx/format/egret/reader.hpp"
#include "tx/format/egret/writer.hpp"
#include "tx/format/matpower/reader.hpp"
#include "written_notes.hpp"

namespace eg = kelvane::tx::format::egret;
namespace net = kelvane::tx::network;
namespace json = kelvane::core::json;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const kelvane::core::diagnostic::WriterFamily& kEgretFamily =
    kelvane::core::diagnostic::codes::EMIT_EGRET_FAMILY;

// The report is local and discarded, so this serves comparisons of the tree alone; a test that
// needs the notes of document_value has to collect them itself.
json::Value egret_document(const net::BalancedNetwork& n) {
  kelvane::tx::format::LossReport report;
  return eg::document_value(n, report);
}
// The text and the notes of the report the writer filled.
kelvane::testing::WrittenText egret_written(const net::BalancedNetwork& n) {
  return kelvane::testing::written_text(kEgretFamily,
                                        [&](auto& report) { return eg::write_json(n, report); });
}

// The notes as "KIND: message".
std::vector<std::string> notes(const kelvane::testing::WrittenText& w) {
  std::vector<std::string> out;
  for (const auto& d : w.notes) {
    std::string code(d.code());
    // Keeps what follows the last dot of the code. Without a dot, rfind gives npos and adding 1
    // wraps to 0, so the whole code is kept.
    out.push_back(code.substr(code.rfind('.') + 1) + ": " + d.message());
  }
  return out;
}

json::Value tree(const kelvane::testing::WrittenText& w) {
  auto d = json::parse_document(w.text);
  // EXPECT is used because ASSERT returns from the function without a value and so only compiles
  // in void functions. After a parse failure the caller gets a default value and its own lookups
  // fail next.
  EXPECT_TRUE(d.ok()) << w.text;
  return d.ok() ? std::move(d).value() : json::Value();
}

// Follows the keys one level at a time and returns a reference into v, so v must outlive the
// result. A missing key gives the static default value instead, which means an is_null check
// through this helper does not prove that the key was written.
const json::Value& at(const json::Value& v, std::initializer_list<const char*> path) {
  static const json::Value kNull;
  const json::Value* cur = &v;
  for (const char* k : path) {
    cur = cur->get(k);
    if (!cur) return kNull;
  }
  return *cur;
}

// Keys come in stored order, so comparisons also check the order of members. A value that is not
// an object gives an empty list, which fails a comparison with expected keys rather than throwing.
std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  if (v.is_object())
    for (const auto& m : v.as_object()) out.push_back(m.key);
  return out;
}

net::Bus bus(std::uint64_t id, net::BusType kind = net::BusType::pq) {
  net::Bus b;
  b.id = id;
  b.kind = kind;
  return b;
}

}  // namespace

TEST(EgretWriter, EmptyNetwork) {
  auto w = egret_written(net::BalancedNetwork());
  const json::Value d = tree(w);
  EXPECT_EQ(keys(d), (std::vector<std::string>{"elements", "system"}));
  EXPECT_EQ(keys(at(d, {"elements"})),
            (std::vector<std::string>{"branch", "bus", "dc_branch", "generator", "load", "shunt"}));
  EXPECT_EQ(keys(at(d, {"system"})), (std::vector<std::string>{"baseMVA"}));
  EXPECT_NE(w.text.back(), '\n');
  // A table without records is still written, as an empty object on one line.
  EXPECT_NE(w.text.find("\"load\": {}"), std::string::npos);
  EXPECT_EQ(notes(w),
            (std::vector<std::string>{"REFERENCE_MISSING: no single reference bus (BusType::Ref); "
                                      "system.reference_bus omitted"}));
}

// Odd values are spread over separate records so that a note can be traced to its input. Branches,
// generators and dc lines are keyed by position counted from 1, so branches[2] is record 3, while
// buses are keyed by their id.
TEST(EgretWriter, RecordsAndNotes) {
  net::NetworkBody body;
  // Two reference buses leave no single one to name, which triggers the same note as having none.
  // Id 10 is there because it sorts before 2 as text.
  std::vector<net::Bus> buses = {bus(1, net::BusType::ref), bus(2, net::BusType::ref), bus(10)};
  buses[0].va = kNaN;
  buses[1].va = kNaN;
  buses[2].evhi = 1.2;
  body.buses = net::Table<net::Bus>(buses);
  std::vector<net::Branch> branches(12);
  for (auto& b : branches) {
    b.from = 1;
    b.to = 2;
  }
  branches[1].shift = 30;  // tap 0 with a shift: a transformer of ratio 1
  branches[2].rate_a = kNaN;
  // Unequal susceptances at the two ends cannot be kept apart in egret; only their sum is written.
  branches[3].charging = net::BranchCharging{0, 0.1, 0, 0.2};
  branches[4].rating_sets = {{"winter", 120.0}};
  // A default record is enough for the dropped note: its presence counts, not its contents.
  branches[5].current_ratings = net::BranchCurrentRatings{};
  body.branches = net::Table<net::Branch>(branches);
  std::vector<net::Generator> gens(5);
  for (auto& g : gens) g.bus = 1;
  // Model 2 is a polynomial, whose coefficients are written as an object keyed by power. Eleven of
  // them give keys 0 to 10, enough to show the text order 0, 1, 10, 2.
  gens[0].cost = net::GenCost{2, 0, 0, 11, std::vector<double>(11, 1.0)};
  // Model 1 is piecewise linear and its values are read in pairs: (0, 0) and (50, 1000) are
  // written, and the fifth value, 9, has no partner and is dropped with a note.
  gens[1].cost = net::GenCost{1, 7, 0, 2, {0, 0, 50, 1000, 9}};
  gens[2].cost = net::GenCost{3, 0, 0, 0, {}};
  // One NaN among the points drops the entire cost, with the same note as the unknown model above.
  // Nothing of it is written as null, so the closing null note does not mention generator 4.
  gens[3].cost = net::GenCost{1, 0, 0, 2, {0, 0, kNaN, 1000}};
  gens[4].caps.ramp_10 = 5;
  body.generators = net::Table<net::Generator>(gens);
  std::vector<net::Shunt> shunts(1);
  shunts[0].bus = 10;
  // A record out of service is still written, with its flag set to false, and must not be left
  // out.
  shunts[0].in_service = false;
  body.shunts = net::Table<net::Shunt>(shunts);
  std::vector<net::Hvdc> dc(1);
  dc[0].from = 1;
  dc[0].to = 2;
  dc[0].loss1 = 0.5;
  dc[0].cost = net::GenCost{};
  body.hvdc = net::Table<net::Hvdc>(dc);
  body.storage = net::Table<net::Storage>(std::vector<net::Storage>(2));
  auto w = egret_written(net::BalancedNetwork(body));
  const json::Value d = tree(w);

  EXPECT_EQ(keys(at(d, {"elements", "bus"})), (std::vector<std::string>{"1", "10", "2"}));
  EXPECT_EQ(keys(at(d, {"elements", "branch"}))[1], "10");
  EXPECT_EQ(at(d, {"elements", "branch", "1", "branch_type"}).as_string(), "line");
  EXPECT_TRUE(at(d, {"elements", "branch", "1", "transformer_tap_ratio"}).is_null());
  // The null note lists only record 3 for this field, so the null lookup here comes from a rating
  // that was never set, not from a non-finite one.
  EXPECT_TRUE(at(d, {"elements", "branch", "1", "rating_long_term"}).is_null());
  EXPECT_EQ(at(d, {"elements", "branch", "2", "branch_type"}).as_string(), "transformer");
  EXPECT_EQ(at(d, {"elements", "branch", "2", "transformer_tap_ratio"}).as_f64(), 1.0);
  // The sum is taken in double precision: 0.1 + 0.2 gives 0.30000000000000004. EXPECT_EQ allows no
  // tolerance, so the text must carry enough digits to restore that exact value.
  EXPECT_EQ(at(d, {"elements", "branch", "4", "charging_susceptance"}).as_f64(),
            0.30000000000000004);
  EXPECT_EQ(at(d, {"elements", "branch", "1", "from_bus"}).as_string(), "1");
  EXPECT_EQ(keys(at(d, {"elements", "generator", "1", "p_cost", "values"})).size(), 11u);
  EXPECT_EQ(keys(at(d, {"elements", "generator", "1", "p_cost", "values"}))[2], "10");
  EXPECT_EQ(at(d, {"elements", "generator", "2", "p_cost", "values"}).as_array().size(), 2u);
  EXPECT_EQ(at(d, {"elements", "generator", "2", "startup_cost"}).as_f64(), 7.0);
  EXPECT_TRUE(at(d, {"elements", "generator", "2", "shutdown_cost"}).is_null());
  EXPECT_TRUE(at(d, {"elements", "generator", "3", "p_cost"}).is_null());
  EXPECT_TRUE(at(d, {"elements", "generator", "4", "p_cost"}).is_null());
  EXPECT_EQ(at(d, {"elements", "shunt", "shunt_1", "in_service"}).as_bool(), false);
  EXPECT_EQ(at(d, {"elements", "dc_branch", "1", "loss_factor"}).as_f64(), 0.5);
  // get returns a null pointer for an absent key, so this shows that the member was left out. A
  // null check through at would also pass if it had been written as null.
  EXPECT_FALSE(d.get("system")->get("reference_bus"));

  // Order matters here. Generator cost notes come first, in generator order, so the two identical
  // messages belong to gens[2] and gens[3]; the note on nulls comes last.
  const std::vector<std::string> expected = {
      "FIELD_DROPPED: generator at bus 1 has a piecewise-linear cost with an unpaired last "
      "value; value dropped",
      "FIELD_DROPPED: generator at bus 1 has a cost model egret's writer can't express; cost "
      "dropped",
      "FIELD_DROPPED: generator at bus 1 has a cost model egret's writer can't express; cost "
      "dropped",
      "FIELD_DROPPED: generator capability/ramp columns dropped for 1 generator(s): an egret "
      "generator dictionary states no reactive capability curve point and no MATPOWER ramp column",
      "FIELD_DROPPED: dcline 1 -> 2 cost curve dropped: egret dc_branch records carry no cost",
      "FIELD_DROPPED: emergency voltage band(s) (EVHI/EVLO) dropped: an egret bus dictionary "
      "states one v_min/v_max pair",
      "RECORD_DROPPED: 2 storage unit(s) dropped: an egret storage dictionary states an energy "
      "capacity and charge and discharge efficiencies, which the balanced storage record does "
      "not state",
      "VALUE_COLLAPSED: 1 branch terminal admittance record(s) collapsed to total susceptance: "
      "egret branches cannot carry conductance or asymmetric terminal charging",
      "FIELD_DROPPED: 1 branch current rating record(s) dropped: an egret branch dictionary "
      "states its rating in MVA",
      "RATING_SET_DROPPED: branch 5 (1 to 2) rating set winter=120 MVA dropped: egret JSON has no "
      "field for branch rating sets beyond rate_a, rate_b, and rate_c",
      "REFERENCE_MISSING: no single reference bus (BusType::Ref); system.reference_bus omitted",
      "VALUE_SUBSTITUTED: 1 branch(es): `tap` 0 written as 1: egret JSON states a phase "
      "shifter's ratio, and a tap of 0 means a ratio of 1 (first: 1-2)",
      "NOT_A_NUMBER: non-finite numeric values written as JSON null: branch 1 record(s) in "
      "field(s) rating_long_term (first: 3); bus 2 record(s) in field(s) va (first: 1, 2)",
  };
  EXPECT_EQ(notes(w), expected);

  // Everything written reads back, the dropped costs as no cost.
  auto back = eg::read_snapshot(w.text, std::nullopt);
  ASSERT_TRUE(back);
  const auto& nb = back.value().body();
  EXPECT_FALSE((*nb.shunts)[0].in_service);
  EXPECT_FALSE((*nb.generators)[3].cost);
  EXPECT_EQ((*nb.generators)[1].cost->coeffs, (std::vector<double>{0, 0, 50, 1000}));
  EXPECT_EQ((*nb.generators)[0].cost->coeffs, std::vector<double>(11, 1.0));
  // The input tap was 0 and comes back as the 1 that was written. Both mean the same ratio, so the
  // value changes on the round trip but the model does not.
  EXPECT_EQ((*nb.branches)[1].tap, 1.0);
  EXPECT_EQ((*nb.branches)[1].shift, 30.0);
}

// The text is written straight from the network; it must be the document
// tree written by the shared pretty writer: members sorted bytewise, the last
// of a repeated bus id kept, nulls named in the note.
TEST(EgretWriter, StreamedTextIsTheSortedTree) {
  net::NetworkBody body;
  // Bus 3 appears twice and only the later record is kept, which is why its NaN vm shows up in the
  // null note. The ids sort as text to 100, 12, 3.
  std::vector<net::Bus> buses = {bus(3, net::BusType::ref), bus(12), bus(3), bus(100)};
  // A quote, a backslash and a newline all need escaping, so the streamed text and the tree writer
  // must escape alike to match.
  buses[1].name = "quote \" back \\ line\n";
  buses[2].vm = kNaN;
  buses[3].vmax = std::numeric_limits<double>::infinity();
  body.buses = net::Table<net::Bus>(buses);
  std::vector<net::Branch> branches(11);
  for (std::size_t i = 0; i < branches.size(); ++i) {
    branches[i].from = 3;
    branches[i].to = 12;
    // The three moduli mix the optional fields across branches: index 3 has both a tap and rate_b,
    // index 4 has neither but a NaN rate_c, and appears in the null note as record 5.
    branches[i].tap = i % 3 == 0 ? 0.97 : 0.0;
    branches[i].rate_b = i % 2 ? 150.0 : 0.0;
    branches[i].rate_c = i == 4 ? kNaN : 0.0;
  }
  body.branches = net::Table<net::Branch>(branches);
  std::vector<net::Generator> gens(3);
  for (auto& g : gens) g.bus = 12;
  gens[0].cost = net::GenCost{2, 4, 2, 12, std::vector<double>(12, 0.5)};
  gens[1].cost = net::GenCost{1, 0, 3, 2, {0, 0, 10, 100}};
  gens[2].qg = kNaN;
  body.generators = net::Table<net::Generator>(gens);
  std::vector<net::Load> loads(12);
  for (auto& l : loads) l.bus = 100;
  body.loads = net::Table<net::Load>(loads);
  body.hvdc = net::Table<net::Hvdc>(std::vector<net::Hvdc>(2));
  const net::BalancedNetwork network(body);
  // document_value returns the tree and reports its own losses, but not the nulls: those are noted
  // only when text is written, so the expected list below starts from these notes and adds that
  // one.
  const auto built = kelvane::testing::noted(
      kEgretFamily, [&](auto& report) { return eg::document_value(network, report); });
  const auto w = egret_written(network);
  EXPECT_EQ(w.text, json::to_pretty(built.out));
  std::vector<std::string> expected;
  for (const auto& d : built.notes) expected.push_back(d.message());
  // The null note names each table's records (by their keys, in document
  // order) and the fields the tree holds as null.
  expected.push_back(
      "non-finite numeric values written as JSON null: branch 1 record(s) in field(s) "
      "rating_emergency (first: 5); bus 2 record(s) in field(s) v_max, vm (first: 100, 3); "
      "generator 1 record(s) in field(s) qg (first: 3)");
  std::vector<std::string> got;
  for (const auto& d : w.notes) got.push_back(d.message());
  // Comparing whole lists requires the streaming path to report the same losses in the same order
  // as the tree path, not merely the same set.
  EXPECT_EQ(got, expected);
}

// The null note counts each record once, shows its first three keys and
// names the system's fields without a count.
TEST(EgretWriter, NullNoteNamesRecordsOfEachTable) {
  net::NetworkBody body;
  body.base_mva = kNaN;
  body.buses = net::Table<net::Bus>(std::vector<net::Bus>{bus(1, net::BusType::ref)});
  std::vector<net::Load> loads(5);
  for (auto& l : loads) {
    l.bus = 1;
    l.p = kNaN;
    // With p and q both NaN, the five loads hold ten nulls, yet the note must say 5 records and
    // list the two fields once.
    l.q = kNaN;
  }
  body.loads = net::Table<net::Load>(loads);
  std::vector<net::Generator> gens(2);
  for (auto& g : gens) g.bus = 1;
  gens[1].vg = kNaN;
  body.generators = net::Table<net::Generator>(gens);
  const auto w = egret_written(net::BalancedNetwork(body));
  // Stops the test here if there are no notes, since calling back on an empty vector is undefined.
  ASSERT_FALSE(w.notes.empty());
  // Tables appear in document order, generator before load, and the system comes last. The bus
  // table has no nulls and is not mentioned.
  EXPECT_EQ(w.notes.back().message(),
            "non-finite numeric values written as JSON null: generator 1 record(s) in field(s) "
            "vg (first: 2); load 5 record(s) in field(s) p_load, q_load (first: load_1, "
            "load_2, load_3); system in field(s) baseMVA");
}

// With exactly one reference bus, the system section names it by its id as a string and repeats
// its angle, and nothing is reported as lost.
TEST(EgretWriter, SingleReferenceBus) {
  net::NetworkBody body;
  std::vector<net::Bus> buses = {bus(4), bus(7, net::BusType::ref)};
  buses[1].va = -5.5;
  buses[1].name = "seven";
  body.buses = net::Table<net::Bus>(buses);
  auto w = egret_written(net::BalancedNetwork(body));
  const json::Value d = tree(w);
  EXPECT_EQ(at(d, {"system", "reference_bus"}).as_string(), "7");
  EXPECT_EQ(at(d, {"system", "reference_bus_angle"}).as_f64(), -5.5);
  EXPECT_EQ(at(d, {"elements", "bus", "7", "name"}).as_string(), "seven");
  EXPECT_EQ(at(d, {"elements", "bus", "7", "matpower_bustype"}).as_string(), "ref");
  EXPECT_TRUE(w.notes.empty());
}

TEST(EgretWriter, PublishedCasesReadBack) {
  namespace fs = std::filesystem;
  const fs::path dir = kelvane::testing::testdata_dir() / "matpower";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "public MATPOWER cases not present";
  std::size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".m") continue;
    kelvane::tx::collect::FindingCollector findings;
    auto original = kelvane::tx::format::matpower::read_case(
        kelvane::testing::slurp(entry.path()), entry.path().stem().string(), findings);
    // A case that the MATPOWER reader rejects is passed over, as this test is about the writer.
    // The count of seen cases at the end keeps the test from passing when none could be read.
    if (!original) continue;
    ++seen;
    auto w = egret_written(original.value());
    EXPECT_EQ(w.text, json::to_pretty(egret_document(original.value())))
        << entry.path();
    auto back = eg::read_snapshot(w.text, std::nullopt);
    // The comparisons below dereference the result, so an unreadable text ends the whole test, not
    // just this case.
    ASSERT_TRUE(back) << entry.path();
    const auto& a = original.value().body();
    const auto& b = back.value().body();
    EXPECT_EQ(a.buses->size(), b.buses->size()) << entry.path();
    EXPECT_EQ(a.branches->size(), b.branches->size()) << entry.path();
    EXPECT_EQ(a.generators->size(), b.generators->size()) << entry.path();
    EXPECT_EQ(a.loads->size(), b.loads->size()) << entry.path();
    EXPECT_EQ(a.base_mva, b.base_mva) << entry.path();
    // Records are compared by position although the text sorts their keys, with 10 ahead of 2. For
    // cases of ten or more branches this also checks that the reader restores the original numeric
    // order.
    for (std::size_t i = 0; i < a.branches->size(); ++i) {
      EXPECT_EQ((*a.branches)[i].x, (*b.branches)[i].x);
      EXPECT_EQ((*a.branches)[i].in_service, (*b.branches)[i].in_service);
    }
    for (std::size_t i = 0; i < a.generators->size(); ++i)
      EXPECT_EQ((*a.generators)[i].cost, (*b.generators)[i].cost) << entry.path() << " gen " << i;
  }
  EXPECT_GT(seen, 0u);
}

// An open generator limit is written as null and reads back open, on the
// direct road and through the rows, so the writer does not name it; a
// non-finite value null does not give back is named.
TEST(EgretWriter, OpenGeneratorLimitsReadBackOpen) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  net::NetworkBody body;
  body.buses = net::Table<net::Bus>(std::vector<net::Bus>{bus(1, net::BusType::ref)});
  std::vector<net::Generator> gens(3);
  for (auto& g : gens) {
    g.bus = 1;
    g.pmax = 50;
    g.qmax = 20;
    g.qmin = -20;
  }
  gens[1].pmax = kInf;
  // gens[2] is open on all four sides, gens[1] only above in real power, and gens[0] stays finite
  // as a control.
  gens[2].pmax = kInf;
  gens[2].pmin = -kInf;
  gens[2].qmax = kInf;
  gens[2].qmin = -kInf;
  body.generators = net::Table<net::Generator>(gens);
  const auto w = egret_written(net::BalancedNetwork(body));
  // The tree is a temporary and at returns a reference into it. This works because the temporary
  // lives until the end of the full expression; storing the reference for later use would leave it
  // dangling.
  EXPECT_TRUE(at(tree(w), {"elements", "generator", "2", "p_max"}).is_null()) << w.text;
  EXPECT_EQ(notes(w), std::vector<std::string>{}) << w.text;
  for (const bool by_rows : {false, true}) {
    auto back = by_rows ? eg::read_snapshot_by_rows(w.text, std::nullopt)
                        : eg::read_snapshot(w.text, std::nullopt);
    ASSERT_TRUE(back);
    const auto& got = *back.value()->generators;
    ASSERT_EQ(got.size(), gens.size());
    for (std::size_t i = 0; i < gens.size(); ++i) {
      // Infinities of the same sign compare equal, so exact comparison works for open limits too.
      // A NaN limit would never equal itself and could not be checked this way.
      EXPECT_EQ(got[i].pmax, gens[i].pmax) << i << by_rows;
      EXPECT_EQ(got[i].pmin, gens[i].pmin) << i << by_rows;
      EXPECT_EQ(got[i].qmax, gens[i].qmax) << i << by_rows;
      EXPECT_EQ(got[i].qmin, gens[i].qmin) << i << by_rows;
    }
  }
  // A lower limit at +inf reads back as -inf, a NaN limit as no bound.
  gens[0].pmin = kInf;
  gens[1].qmax = kNaN;
  body.generators = net::Table<net::Generator>(gens);
  // The two notes per limit refer to the generator by its bus, while the closing note uses record
  // keys 1 and 2. The limits still open in the natural direction, such as pmax of gens[1], are
  // also null but stay unmentioned.
  EXPECT_EQ(notes(egret_written(net::BalancedNetwork(body))),
            (std::vector<std::string>{
                "NOT_A_NUMBER: 1 generator(s): `pmin` not finite, written as JSON null (first: "
                "bus 1)",
                "NOT_A_NUMBER: 1 generator(s): `qmax` not finite, written as JSON null (first: "
                "bus 1)",
                "NOT_A_NUMBER: non-finite numeric values written as JSON null: generator 2 "
                "record(s) in field(s) p_min, q_max (first: 1, 2)"}));
}
