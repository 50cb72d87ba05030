#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "matpower_testdata.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/identity_by_text.hpp"

namespace mp = kelvane::tx::format::matpower;
namespace net = kelvane::tx::network;
using Kind = mp::MatpowerFailure::Kind;

namespace {

const char* kBus2 =
    "mpc.bus = [\n"
    "\t1\t3\t0\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
    "\t2\t1\t90\t30\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
    "];\n";
const char* kBranch = "mpc.branch = [\n\t1\t2\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n];\n";

std::string with(std::string extra) {
  return std::string("function mpc = case_x\nmpc.baseMVA = 100;\n") + kBus2 + kBranch + extra;
}

mp::MatpowerFailure fails(const std::string& text) {
  auto r = mp::read_case_tables(text, std::nullopt);
  EXPECT_TRUE(r.failure.has_value()) << text;
  return r.failure.value_or(mp::MatpowerFailure{});
}

// The ids and generated set of a network, as text.
std::string ids_of(const net::BalancedNetwork& n) {
  std::string s;
  auto table = [&](const char* what, const auto& rows) {
    s += what;
    for (const auto& r : rows) s += " " + r.uid.value_or("-");
    s += "\n";
  };
  table("buses", *n->buses);
  table("loads", *n->loads);
  table("shunts", *n->shunts);
  table("branches", *n->branches);
  table("generators", *n->generators);
  table("storage", *n->storage);
  table("hvdc", *n->hvdc);
  s += "generated";
  for (std::string_view t : *n->generated_uids) s += " " + std::string(t);
  return s;
}

// The ids given while the tables are read are the filler's, and the
// network keeps its mark; a refused case is refused alike.
void expect_ids_as_filled(const std::string& text, const std::string& what) {
  kelvane::tx::collect::FindingCollector c1, c2;
  auto plain = mp::read_case(text, std::nullopt, c1);
  auto given = mp::read_case_with_ids(text, std::nullopt, c2);
  ASSERT_EQ(plain.ok(), given.ok()) << what;
  if (!plain.ok()) {
    EXPECT_EQ(plain.error().display(), given.error().display()) << what;
    return;
  }
  auto filled = std::move(plain).value();
  net::fill_component_ids(filled);
  auto read = std::move(given).value();
  EXPECT_TRUE(read.validated()) << what;
  EXPECT_EQ(ids_of(filled), ids_of(read)) << what;
  // Every record was given its id, so filling again passes over the
  // network, and would change nothing either once the mark is gone. (The
  // ids road numbers no switches: a case with them was filled.)
  EXPECT_EQ(read.ids_given(), read->switches->empty()) << what;
  // Those ids are all generated, so the writers' count of source-assigned
  // uids skips the records and finds what a count over them finds.
  EXPECT_EQ(read.uids_generated(), read.ids_given()) << what;
  EXPECT_EQ(kelvane::tx::format::note_dropped_on_write(read, "X"),
            kelvane::tx::format::note_dropped_on_write(filled, "X"))
      << what;
  // A uid changed after reading is counted.
  if (!read->buses->empty()) {
    net::BalancedNetwork changed = read, changed_filled = filled;
    changed.make_mut().buses.mut()[0].uid = "from a source";
    changed_filled.make_mut().buses.mut()[0].uid = "from a source";
    const auto note = kelvane::tx::format::note_dropped_on_write(changed, "X");
    EXPECT_NE(note, kelvane::tx::format::note_dropped_on_write(read, "X")) << what;
    EXPECT_EQ(note, kelvane::tx::format::note_dropped_on_write(changed_filled, "X")) << what;
  }
  net::fill_component_ids(read);
  EXPECT_EQ(ids_of(filled), ids_of(read)) << what;
  EXPECT_TRUE(read.validated()) << what;
  read.make_mut();
  EXPECT_FALSE(read.ids_given()) << what;
  EXPECT_FALSE(read.uids_generated()) << what;
  net::fill_component_ids(read);
  EXPECT_EQ(ids_of(filled), ids_of(read)) << what;
}


}  // namespace

TEST(MatpowerReader, SmallCase) {
  auto r = mp::read_case_tables(with("mpc.bus_name = {\n\t'a';\n\t'';\n};\n"), std::nullopt);
  ASSERT_FALSE(r.failure) << r.failure->message();
  const auto& n = r.network->body();
  EXPECT_EQ(n.name, "case_x");
  EXPECT_EQ(n.base_mva, 100.0);
  EXPECT_EQ(n.source_format, net::SourceFormat::matpower);
  ASSERT_EQ(n.buses->size(), 2u);
  EXPECT_EQ(n.buses.get()[0].name, "a");
  EXPECT_FALSE(n.buses.get()[1].name.has_value());
  EXPECT_EQ(n.loads->size(), 1u);
  EXPECT_EQ(n.branches->size(), 1u);
  EXPECT_FALSE(r.range.has_value());
  // One name fewer than buses: no names at all.
  auto r2 = mp::read_case_tables(with("mpc.bus_name = { 'a' };\n"), std::string_view("stem"));
  EXPECT_EQ(r2.network->body().name, "stem");
  EXPECT_FALSE(r2.network->body().buses.get()[0].name.has_value());
}

TEST(MatpowerReader, MissingBlocksAndMessages) {
  EXPECT_EQ(fails("mpc.bus = [];\n").message(), "missing required MATPOWER field `baseMVA`");
  EXPECT_EQ(fails("mpc.baseMVA = [100];\n").message(), "missing required MATPOWER field `baseMVA`");
  EXPECT_EQ(fails("mpc.baseMVA = 100;\n").message(), "missing required MATPOWER field `bus`");
  EXPECT_EQ(fails(std::string("mpc.baseMVA = 100;\n") + kBus2).message(),
            "missing required MATPOWER field `branch`");
  EXPECT_EQ(fails("mpc.baseMVA = x1;\n").message(),
            "could not parse `baseMVA` row 0 value `x1` as f64");
  EXPECT_EQ(fails(with("mpc.areas = [\n 1 1;\n")).message(),
            "unbalanced brackets in MATPOWER `(unknown)` matrix");
  EXPECT_EQ(fails(with("mpc.gen = [ 1 0 0 0 0 1 100 1 10 ];\n")).message(),
            "malformed MATPOWER `gen` row 0: expected at least 10 columns, got 9");
}

TEST(MatpowerReader, CostPairing) {
  const std::string gen3 =
      "mpc.gen = [\n 1 0 0 0 0 1 100 1 10 0;\n 1 0 0 0 0 1 100 1 10 0;\n 2 0 0 0 0 1 100 1 10 "
      "0;\n];\n";
  std::string cost6 = "mpc.gencost = [\n";
  for (int i = 0; i < 6; ++i) cost6 += " 2 0 0 2 " + std::to_string(i) + " 0;\n";
  cost6 += "];\n";
  auto r = mp::read_case_tables(with(gen3 + cost6), std::nullopt);
  ASSERT_FALSE(r.failure);
  const auto& gens = r.network->body().generators.get();
  ASSERT_EQ(gens.size(), 3u);
  EXPECT_EQ(gens[2].cost->coeffs[0], 2.0);

  auto f = fails(with("mpc.gen = [];\nmpc.gencost = [ 2 0 0 1 5 ];\n"));
  EXPECT_EQ(f.kind, Kind::GenCostCountMismatch);
  EXPECT_EQ(f.message(),
            "`gen` has 0 rows but `gencost` has 1; expected 0 (active only) or 0 (active + "
            "reactive)");
  // Without a gen block the gencost block is not read.
  EXPECT_FALSE(mp::read_case_tables(with("mpc.gencost = [ 2 0 0 1 5 ];\n"), std::nullopt).failure);

  const std::string dc =
      "mpc.dcline = [\n 1 2 1 10 8.9 0 0 1.01 1 1 100 -10 10 -10 10 0 0;\n"
      " 1 2 1 10 8.9 0 0 1.01 1 1 100 -10 10 -10 10 0 0;\n];\n";
  auto d = mp::read_case_tables(with(dc + "mpc.dclinecost = [\n 2 0 0 2 0 0;\n 2 0 0 2 1 0;\n];\n"),
                                std::nullopt);
  ASSERT_FALSE(d.failure) << d.failure->message();
  EXPECT_FALSE(d.network->body().hvdc.get()[0].cost.has_value());
  EXPECT_TRUE(d.network->body().hvdc.get()[1].cost.has_value());
  auto m = fails(with(dc + "mpc.dclinecost = [\n 2 0 0 2 0 0;\n];\n"));
  EXPECT_EQ(m.message(),
            "`dcline` has 2 rows but `dclinecost` has 1; expected one cost row per dcline");
  auto s = fails(with(dc + "mpc.dclinecost = [\n 2 0 0 2 0;\n 2 0 0 2 0 0;\n];\n"));
  EXPECT_EQ(s.field, "gencost");
}

TEST(MatpowerReader, FailureRangeLocatesRow) {
  std::string text = with("mpc.gen = [\n 1 0 0 0 0 1 100 1 10 0;\n -4 0 0 0 0 1 100 1 10 0;\n];\n");
  auto r = mp::read_case_tables(text, std::nullopt);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->kind, Kind::BadId);
  EXPECT_EQ(r.failure->row, 1u);
  ASSERT_TRUE(r.range);
  EXPECT_EQ(text.substr(r.range->start, r.range->end - r.range->start), "-4 0 0 0 0 1 100 1 10 0");
}

TEST(MatpowerReader, ManyRowsPastTheReservationCap) {
  std::string text = "mpc.baseMVA = 100;\nmpc.branch = [];\nmpc.bus = [\n";
  const int n = 1100000;
  text.reserve(n * 30);
  for (int i = 1; i <= n; ++i) text += std::to_string(i) + " 1 0 0 0 0 1 1 0 1 1 1 1;\n";
  text += "];\n";
  auto r = mp::read_case_tables(text, std::nullopt);
  ASSERT_FALSE(r.failure);
  EXPECT_EQ(r.network->body().buses->size(), static_cast<std::size_t>(n));
}

TEST(MatpowerReader, EveryPublishedCaseReads) {
  namespace fs = std::filesystem;
  int seen = 0;
  for (const char* sub : {"matpower", "matpower-edge"}) {
    fs::path dir = kelvane::testing::testdata_dir() / sub;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() != ".m") continue;
      const std::string text = kelvane::testing::slurp(e.path());
      auto r = mp::read_case_tables(text, e.path().stem().string());
      EXPECT_FALSE(r.failure) << e.path() << ": " << r.failure->message();
      if (r.network) {
        EXPECT_GT(r.network->body().buses->size(), 0u) << e.path();
      }
      expect_ids_as_filled(text, e.path().string());
      ++seen;
    }
  }
  if (seen == 0) GTEST_SKIP() << "no MATPOWER test data";
}

TEST(MatpowerReader, ReadCaseLocatesAndValidates) {
  kelvane::tx::collect::FindingCollector ctx;
  ctx.location = kelvane::tx::collect::Location{0, 0, "case.m", 0};
  std::string text = with("mpc.gen = [\n 1 0 0 0 0 1 100 1 10;\n];\n");
  auto r = mp::read_case(text, std::nullopt, ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(kelvane::tx::tx_error_entry(r.error()).code, "PARSE.MATPOWER.MALFORMED");
  ASSERT_TRUE(ctx.location);
  EXPECT_EQ(text.substr(ctx.location->start, ctx.location->end - ctx.location->start),
            "1 0 0 0 0 1 100 1 10");
  EXPECT_TRUE(ctx.findings.empty());

  kelvane::tx::collect::FindingCollector ctx2;
  ctx2.location = kelvane::tx::collect::Location{0, 0, "case.m", 0};
  auto missing = mp::read_case("mpc.baseMVA = 100;\n", std::nullopt, ctx2);
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(ctx2.location.has_value());

  // A branch to a bus that does not exist fails validation.
  std::string dangling = with("");
  dangling.replace(dangling.find("\t1\t2\t0\t0.1"), 4, "\t1\t7");
  kelvane::tx::collect::FindingCollector ctx3;
  auto v = mp::read_case(dangling, std::nullopt, ctx3);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().display().find("MATPOWER"), std::string::npos) << v.error().display();
  kelvane::tx::collect::FindingCollector ok_ctx;
  EXPECT_TRUE(mp::read_case(with(""), std::nullopt, ok_ctx).ok());
}


TEST(MatpowerReader, IdsGivenWhileReadingAreTheFillers) {
  // Parallel and reversed branches, a link beside a branch, loads, shunts,
  // generators and storage sharing buses (counters running across tables),
  // bus numbers out of order, far apart and at the edges of their digit
  // counts (0 and the largest below 2^63 among them), branches between them.
  const std::string text =
      "function mpc = ids\nmpc.baseMVA = 100;\nmpc.bus = [\n"
      "\t7\t3\t1\t0\t0\t2\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
      "\t2\t1\t0\t0\t1\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
      "\t900000000000\t1\t5\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
      "\t10\t1\t0\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
      "\t9999\t1\t1\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
      "\t10000\t1\t1\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
      "\t99999999\t1\t1\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
      "\t100000000\t1\t1\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
      "\t0\t1\t0\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
      "\t9223372036854774784\t1\t0\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
      "];\nmpc.gen = [\n"
      "\t7\t0\t0\t0\t0\t1\t100\t1\t10\t0;\n"
      "\t7\t0\t0\t0\t0\t1\t100\t1\t10\t0;\n"
      "\t10\t0\t0\t0\t0\t1\t100\t1\t10\t0;\n"
      "];\nmpc.branch = [\n"
      "\t7\t2\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n"
      "\t7\t2\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n"
      "\t2\t7\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n"
      "\t900000000000\t10\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n"
      "\t9999\t10000\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n"
      "\t99999999\t100000000\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n"
      "\t0\t9223372036854774784\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n"
      "\t9223372036854774784\t900000000000\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n"
      "];\nmpc.storage = [\n"
      "\t7\t0\t0\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0\t0\t0\t0\t1;\n"
      "\t2\t0\t0\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0\t0\t0\t0\t1;\n"
      "];\nmpc.dcline = [\n"
      "\t7\t2\t1\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0;\n"
      "\t10\t7\t1\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0;\n"
      "];\nmpc.areas = [\n\t1\t7;\n\t2\t0;\n];\n";
  expect_ids_as_filled(text, "fixture");
  // Refusals: a repeated bus; a branch, a generator, a link and an area swing
  // at unknown buses.
  for (auto [from, to] : std::initializer_list<std::pair<std::string, std::string>>{
           {"\t10\t1\t0", "\t7\t1\t0"},
           {"\t900000000000\t10\t0\t0.1", "\t900000000000\t11\t0\t0.1"},
           {"\t10\t0\t0\t0\t0\t1", "\t11\t0\t0\t0\t0\t1"},
           {"\t10\t7\t1\t0", "\t10\t8\t1\t0"},
           {"\t1\t7;", "\t1\t8;"}}) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    expect_ids_as_filled(t, to);
  }
}

TEST(MatpowerReader, IdsOfOftenRepeatedPairsAreTheTextFillers) {
  // Three pairs repeated among the branches often enough that their
  // counters reach two digits, some rows reversed, and links repeating a
  // branch pair: the ids given while reading, the numbered filler's and the
  // general text filler's are one.
  std::string text = "function mpc = pairs\nmpc.baseMVA = 100;\nmpc.bus = [\n";
  for (int b = 1; b <= 6; ++b)
    text += "\t" + std::to_string(11 * b) + "\t1\t0\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n";
  text += "];\nmpc.branch = [\n";
  for (int i = 0; i < 48; ++i) {
    int f = 11 * (1 + i % 3), t = 11 * (4 + i % 3);
    if (i % 5 == 4) std::swap(f, t);
    text += "\t" + std::to_string(f) + "\t" + std::to_string(t) +
            "\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n";
  }
  text += "];\nmpc.dcline = [\n";
  for (const char* ends : {"11\t44", "44\t11", "11\t44", "22\t33"})
    text += std::string("\t") + ends + "\t1\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0;\n";
  text += "];\n";
  expect_ids_as_filled(text, "pairs");

  kelvane::tx::collect::FindingCollector c1, c2;
  auto given = mp::read_case_with_ids(text, std::nullopt, c1);
  auto plain = mp::read_case(text, std::nullopt, c2);
  ASSERT_TRUE(given.ok() && plain.ok());
  auto read = std::move(given).value();
  auto by_text = std::move(plain).value();
  net::fill_component_ids_by_text(by_text);
  EXPECT_EQ(ids_of(by_text), ids_of(read));
  // The 13th 33-66 branch; the links count on after the branches.
  EXPECT_EQ(read->branches->back().uid, "33-66-13");
  EXPECT_EQ(read->hvdc->front().uid, "11-44-14");
  EXPECT_EQ((*read->hvdc)[1].uid, "44-11-4");
  EXPECT_EQ(read->hvdc->back().uid, "22-33");
}

TEST(MatpowerReader, TablesFreedWithoutAPassOnlyWhenTheirRecordsHoldNothing) {
  // A bus number of 16 digits gives ids longer than a string's own room.
  const std::string long_number =
      "function mpc = case_x\nmpc.baseMVA = 100;\nmpc.bus = [\n"
      "\t1\t3\t0\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
      "\t1234567890123456\t1\t90\t30\t1\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n"
      "];\nmpc.branch = [\n\t1\t1234567890123456\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n];\n";
  // Generators with cost lists (one list empty), two at one bus.
  const std::string gens = with(
      "mpc.gen = [\n"
      "\t1\t10\t0\t50\t-50\t1\t100\t1\t80\t0;\n"
      "\t1\t20\t0\t50\t-50\t1\t100\t1\t80\t0;\n"
      "\t2\t30\t0\t50\t-50\t1\t100\t0\t80\t0;\n"
      "];\nmpc.gencost = [\n"
      "\t2\t0\t0\t3\t0.01\t40\t5;\n"
      "\t2\t0\t0\t0;\n"
      "\t1\t10\t2\t2\t0\t0\t80\t3000;\n"
      "];\n");
  struct Case {
    const char* what;
    std::string text;
    bool ids;
    bool buses, others;  // unwalked: buses; loads, shunts, branches and generators
  } cases[] = {
      {"plain, ids", with(""), true, true, true},
      {"plain", with(""), false, true, true},
      {"named buses", with("mpc.bus_name = {\n\t'a';\n\t'';\n};\n"), true, false, true},
      {"long ids", long_number, true, false, false},
      {"long number, no ids", long_number, false, true, true},
      {"generators, ids", gens, true, true, true},
      {"generators", gens, false, true, true},
  };
  for (const Case& c : cases) {
    kelvane::tx::collect::FindingCollector ctx;
    auto r = c.ids ? mp::read_case_with_ids(c.text, std::nullopt, ctx)
                   : mp::read_case(c.text, std::nullopt, ctx);
    ASSERT_TRUE(r.ok()) << c.what;
    const net::NetworkBody& b = r.value().body();
    EXPECT_TRUE(r.value().validated()) << c.what;
    EXPECT_EQ(b.buses.unwalked_release(), c.buses) << c.what;
    for (bool unwalked : {b.loads.unwalked_release(), b.shunts.unwalked_release(),
                          b.branches.unwalked_release(), b.generators.unwalked_release()})
      EXPECT_EQ(unwalked, c.others) << c.what;
  }
  expect_ids_as_filled(long_number, "long number");

  // The cost lists freed with the generators' storage are theirs as read,
  // and a copy changed, or the network changed in place, frees them by
  // the records (memcheck and the sanitizers see any list freed twice or
  // not at all).
  for (bool in_place : {false, true}) {
    kelvane::tx::collect::FindingCollector ctx;
    auto r = mp::read_case_with_ids(gens, std::nullopt, ctx);
    ASSERT_TRUE(r.ok());
    net::BalancedNetwork n = std::move(r).value();
    ASSERT_EQ(n->generators->size(), 3u);
    EXPECT_EQ((*n->generators)[0].cost->coeffs, (std::vector<double>{0.01, 40, 5}));
    EXPECT_TRUE((*n->generators)[1].cost->coeffs.empty());
    EXPECT_EQ((*n->generators)[2].cost->coeffs, (std::vector<double>{0, 0, 80, 3000}));
    net::BalancedNetwork copy = n;
    net::BalancedNetwork& changed = in_place ? n : copy;
    if (in_place) copy = net::BalancedNetwork();
    changed.make_mut().generators.mut()[0].cost->coeffs.push_back(1.0);
    EXPECT_FALSE(changed->generators.unwalked_release());
    if (!in_place) { EXPECT_TRUE(n->generators.unwalked_release()); }
  }
}

TEST(MatpowerReader, IdsOfPairsFromOneBusAreTheFillers) {
  // One bus at the end of many branches: a few, or forty, among them the
  // same pair over and over, in both directions, and links from it after
  // them.
  for (int many : {3, 40}) {
    std::string text = "function mpc = star\nmpc.baseMVA = 100;\nmpc.bus = [\n";
    for (int b = 1; b <= 6; ++b)
      text += "\t" + std::to_string(b) + "\t1\t0\t0\t0\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n";
    text += "];\nmpc.branch = [\n";
    for (int i = 0; i < many; ++i) {
      const int f = 1, t = 2 + (i * 3) % 5;
      text += "\t" + std::to_string(i % 7 == 6 ? t : f) + "\t" + std::to_string(i % 7 == 6 ? f : t) +
              "\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n";
    }
    text += "];\nmpc.dcline = [\n";
    for (const char* ends : {"1\t2", "2\t1", "1\t4"})
      text += std::string("\t") + ends + "\t1\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0;\n";
    text += "];\n";
    expect_ids_as_filled(text, "star of " + std::to_string(many));
  }
}

TEST(MatpowerReader, IdsGivenOverCloseBusNumbersAreTheFillers) {
  // Bus numbers close enough to be looked up as bits, out of order, on both
  // sides of byte and word edges; every bus referred to by a generator and
  // by branches to its neighbours in the table. Then a reference to a number
  // inside their span that no bus has, just past a byte and a word edge.
  const std::vector<int> numbers = {65, 0, 8, 7, 63, 1, 64, 9, 127, 16, 15, 128, 200, 71, 72};
  std::string text = "function mpc = close\nmpc.baseMVA = 100;\nmpc.bus = [\n";
  for (int n : numbers)
    text += "\t" + std::to_string(n) + "\t1\t1\t0\t1\t0\t1\t1\t0\t345\t1\t1.1\t0.9;\n";
  text += "];\nmpc.gen = [\n";
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it)
    text += "\t" + std::to_string(*it) + "\t0\t0\t0\t0\t1\t100\t1\t10\t0;\n";
  text += "];\nmpc.branch = [\n";
  for (std::size_t i = 0; i < numbers.size(); ++i)
    text += "\t" + std::to_string(numbers[i]) + "\t" +
            std::to_string(numbers[(i + 3) % numbers.size()]) +
            "\t0\t0.1\t0\t250\t250\t250\t0\t0\t1\t-360\t360;\n";
  text += "];\n";
  expect_ids_as_filled(text, "close numbers");
  for (const char* unknown : {"\t66\t0\t0", "\t129\t0\t0"}) {
    std::string t = text;
    const std::string gen = "\t200\t0\t0";
    t.replace(t.find(gen, t.find("mpc.gen")), gen.size(), unknown);
    expect_ids_as_filled(t, unknown);
  }
}
