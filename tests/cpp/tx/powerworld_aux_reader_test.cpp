/*
 * Feeds small auxiliary texts to `aux::read_aux` and checks the network it builds, the findings it
 * collects and the wording of its errors. Texts go through `aux_read`, which pairs the result with
 * its findings; `ok` unwraps a read that must succeed, and `aux_failure` turns one that must fail
 * into its message. Much of it turns on identity: rows and sections naming the same bus, load or
 * branch must end in one record, placed where that identity first appeared. The ordinal and
 * promotion helpers in `pw` are also called directly on hand-made records.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text/decimal.hpp"
#include "tx/format/powerworld/auxiliary.hpp"

namespace {

using namespace kelvane;
namespace aux = tx::format::powerworld::aux;
namespace pw = tx::format::powerworld;
namespace net = tx::network;

// Findings sit beside the result because a successful read can still report rows it did not model
// or values that were replaced.
struct AuxRead {
  tx::TxResult<net::BalancedNetwork> result;
  tx::collect::FindingCollector findings;
};

AuxRead aux_read(const std::string& text) {
  // A new collector for each read keeps the findings of one text out of the checks on another.
  tx::collect::FindingCollector c;
  auto r = aux::read_aux(text, std::nullopt, c);
  return AuxRead{std::move(r), std::move(c)};
}

// A failed read is recorded with its message but does not end the test, because EXPECT carries on;
// the caller then gets a default network.
net::BalancedNetwork ok(const std::string& text) {
  auto r = aux_read(text);
  EXPECT_TRUE(r.result.ok()) << (r.result.ok() ? "" : r.result.error().display());
  return r.result.ok() ? std::move(r.result).value() : net::BalancedNetwork();
}

// A read that unexpectedly succeeds gives "<ok>", so the comparison with the wanted message fails
// readably and no error is taken from a good result.
std::string aux_failure(const std::string& text) {
  auto r = aux_read(text);
  return r.result.ok() ? std::string("<ok>") : r.result.error().display();
}

// "<absent>" keeps a missing key apart from one stored with an empty string.
std::string extra(const net::Extras& e, const std::string& key) {
  auto it = e.find(key);
  return it == e.end() ? "<absent>" : it->second.as_string();
}

// Three buses that other sections can refer to by number; a load or branch row naming no bus is an
// error, so most texts start with these.
const std::string kBuses =
    "Bus (BusNum, BusName, BusNomVolt)\n{\n1 \"A\" 138\n2 \"B\" 138\n3 \"C\" 69\n}\n";

TEST(PowerWorldAuxRead, NameBaseSectionsAndRetainedTypes) {
  // The case name is what follows the export marker in the first comment, and the base comes from
  // the `baseMVA` comment, so these two comment lines carry data.
  auto r =
      aux_read("// PowerWorld auxiliary file \u2014 kelvane export: My Case\n// baseMVA 50\n" + kBuses +
           "DATA (Area, [AreaNum])\n{\n1\n2\n3\n}\nArea (AreaNum)\n{\n4\n5\n}\n"
           "AREA (AreaNum)\n{\n1\n}\nZone (ZoneNum)\n{\n}\nSCRIPT\n{\nSolve;\n}\n");
  ASSERT_TRUE(r.result.ok()) << r.result.error().display();
  const auto& n = r.result.value();
  EXPECT_EQ(n->name, "My Case");
  EXPECT_EQ(n->base_mva, 50.0);
  EXPECT_EQ(n->source_format, net::SourceFormat::powerworld);
  // Two findings for the retained types: `Zone` has no rows and `SCRIPT` is not a DATA section, so
  // neither is reported.
  ASSERT_EQ(r.findings.findings.size(), 2u);
  // Object types are grouped by exact spelling, so `AREA` and `Area` are counted apart. `AREA`
  // comes first here although its section is later in the text.
  EXPECT_EQ(r.findings.findings[0].message(),
            "PowerWorld .aux DATA AREA has 1 row(s) not modeled in BalancedNetwork; retained only "
            "in source text for same-format writeback");
  // The legacy header gives 3 rows and the concise one 2, added up to 5 under the one spelling.
  EXPECT_EQ(r.findings.findings[1].message(),
            "PowerWorld .aux DATA Area has 5 row(s) not modeled in BalancedNetwork; retained only "
            "in source text for same-format writeback");
  // A base that is not a number is no error: the read falls back to 100.
  EXPECT_EQ(ok("// baseMVA x\n" + kBuses)->base_mva, 100.0);
  // A SCRIPT section alone does not count as data, so this text fails just as the empty one does.
  EXPECT_EQ(aux_failure("SCRIPT\n{\n}\n// c\n"), "PowerWorld .aux read error: no DATA blocks found");
  EXPECT_EQ(aux_failure(""), "PowerWorld .aux read error: no DATA blocks found");
}

TEST(PowerWorldAuxRead, BusesMergeByIdentity) {
  // The first section has no bus number among its fields, so its row makes no bus and raises no
  // error. The later sections add to the buses by number, each supplying different fields.
  auto n = ok(
      "Bus (BusName)\n{\n\"ignored\"\n}\n"
      "Bus (BusNum, BusName, BusCat, AreaNum)\n{\n1 \"A\" Slack 2\n2 \"B\" PQ 3\n4 \"D\" "
      "Disconnected 1\n}\n"
      "Bus (Number, Latitude:1, Longitude:1, Latitude, Longitude, SubNum)\n{\n"
      "1 40 -100 \"\" \"\" 7\n2 x -90 41 -91 \"\"\n3 \"\" \"\" \"\" \"\" \"\"\n}\n"
      "Bus (busnum, BusPUVolt)\n{\n1 1.02\n}\n"
      "Gen (BusNum, GenStatus)\n{\n2 Closed\n4 Closed\n}\nGen (BusNum, GenStatus)\n{\n3 Open\n}\n");
  const auto& buses = *n->buses;
  ASSERT_EQ(buses.size(), 4u);  // 1, 2, 4 and then 3 (its own record)
  EXPECT_EQ(buses[0].kind, net::BusType::ref);
  EXPECT_EQ(buses[0].area, 2u);
  // The location holds longitude before latitude. Bus 1 gets its pair from the `:1` fields, the
  // plain ones being blank.
  EXPECT_EQ(buses[0].location, (net::Location{-100, 40, std::nullopt}));
  EXPECT_EQ(extra(buses[0].extras, "SubNum"), "7");
  EXPECT_EQ(buses[0].vm, 1.02);  // `busnum` supplies the identity whatever its letter case
  EXPECT_EQ(buses[1].kind, net::BusType::pv);  // promoted by its in-service generator
  // One bad half rejects the whole pair: `Latitude:1` is "x", so the plain 41 and -91 are used
  // together. Both `:1` texts, even the readable -90, then stay in the extras.
  EXPECT_EQ(buses[1].location, (net::Location{-91, 41, std::nullopt}));
  EXPECT_EQ(extra(buses[1].extras, "Latitude:1"), "x");
  EXPECT_EQ(extra(buses[1].extras, "Longitude:1"), "-90");
  // Bus 4 also has a closed generator, yet promotion must not bring a disconnected bus back.
  EXPECT_EQ(buses[2].kind, net::BusType::isolated);
  EXPECT_EQ(buses[3].id, 3u);
  EXPECT_EQ(buses[3].kind, net::BusType::pq);  // out-of-service generator only
  EXPECT_FALSE(buses[3].location);
  ASSERT_TRUE(n->geo);
}

// A long section (found by field id) merged with short ones (found by
// their field lists); the last of a repeated field name wins in each.
TEST(PowerWorldAuxRead, LongAndShortSectionsMerge) {
  // `BusPUVolt` is declared twice on purpose: each row gives 0.5 and then the value that must win,
  // from 1.11 for bus 1 to 1.30 for bus 20.
  std::string text = "Bus (BusNum, BusPUVolt, BusPUVolt, BusAngle)\n{\n";
  for (int i = 1; i <= 20; ++i)
    text += std::to_string(i) + " 0.5 1." + std::to_string(10 + i) + " -1\n";
  // Here the bus number stands between two `BusAngle` columns. Bus 7 exists already and takes -3;
  // bus 21 is new, so it is appended at index 20 with -5.
  text += "}\nBus (BusAngle, BusNum, BusAngle)\n{\n-2 7 -3\n-4 21 -5\n}\n";
  text += "Bus (BusNum, BusPUVolt)\n{\n21 0.97\n}\n";
  text += "Load (BusNum, LoadMW)\n{\n7 5\n7 6\n}\nLoad (BusNum, LoadMVR)\n{\n7 2\n}\n";
  auto n = ok(text);
  const auto& buses = *n->buses;
  ASSERT_EQ(buses.size(), 21u);
  EXPECT_EQ(buses[0].vm, 1.11);
  EXPECT_EQ(buses[0].va, -1.0);
  EXPECT_EQ(buses[6].va, -3.0);
  EXPECT_EQ(buses[19].vm, 1.30);
  EXPECT_EQ(buses[20].id, 21u);
  EXPECT_EQ(buses[20].vm, 0.97);
  EXPECT_EQ(buses[20].va, -5.0);
  // One load record at bus 7 (same identity), its later rows merged in.
  ASSERT_EQ(n->loads->size(), 1u);
  EXPECT_EQ((*n->loads)[0].p, 6.0);
  EXPECT_EQ((*n->loads)[0].q, 2.0);
  // Rows without identity fields merge by position, and still need a bus.
  EXPECT_EQ(aux_failure(kBuses + "Load (LoadMW)\n{\n5\n}\nLoad (LoadMVR)\n{\n1\n}\n"),
            "PowerWorld .aux read error: row missing a bus key (expected one of BusNum or "
            "BusName_NomVolt)");
}

// Rows listed in identity order make their records at once; a repeated
// identity, a long run of one first identity, an identity out of order or
// a later section still merges with the records made so.
TEST(PowerWorldAuxRead, RowsInIdentityOrderMerge) {
  // Thirty buses cover each endpoint used in the branch rows below, so a failure can only come
  // from the merging.
  std::string buses = "Bus (BusNum)\n{\n";
  for (int i = 1; i <= 30; ++i) buses += std::to_string(i) + "\n";
  buses += "}\n";
  const std::string head = "Branch (BusNum, BusNum:1, LineCircuit, LineR)\n{\n";
  std::string long_run;
  // Gives 21 rows from bus 3, to buses 4 through 24, all in identity order.
  for (int to = 4; to <= 24; ++to) long_run += "3 " + std::to_string(to) + " 1 0.3\n";
  struct Case {
    std::string rows;
    std::size_t records;
    std::vector<double> r;  // of the first records
  };
  // Each case breaks the order differently. In the second, 1-2 plus the 21 rows of the run make 22
  // records, and the two rows after the run update existing ones. The third and fourth use 9 and
  // 10, whose order differs between numbers and text. The last repeats 1-2 circuit 2 in a new
  // section, so 0.5 replaces 0.1 while 1-4 is appended.
  const std::vector<Case> cases = {
      {"1 2 1 0.1\n1 3 1 0.1\n1 2 1 0.2\n2 3 1 0.1\n}\n", 3, {0.2, 0.1, 0.1}},
      {"1 2 1 0.1\n" + long_run + "1 2 1 0.2\n3 24 1 0.4\n}\n", 22, {0.2, 0.3}},
      {"9 2 1 0.1\n10 2 1 0.1\n9 2 1 0.2\n}\n", 2, {0.2, 0.1}},
      {"10 2 1 0.1\n9 2 1 0.1\n10 2 1 0.2\n}\n", 2, {0.2, 0.1}},
      {"1 2 1 0.1\n1 2 2 0.1\n}\n" + head + "1 2 2 0.5\n1 4 1 0.6\n}\n", 3, {0.1, 0.5, 0.6}},
  };
  for (const auto& c : cases) {
    auto n = ok(buses + head + c.rows);
    const auto& branches = *n->branches;
    ASSERT_EQ(branches.size(), c.records) << c.rows;
    // Only the leading records are compared; `c.r` may be shorter than the record count, as in the
    // long-run case.
    for (std::size_t i = 0; i < c.r.size(); ++i) EXPECT_EQ(branches[i].r, c.r[i]) << c.rows;
  }
  // A circuit is kept unless it repeats the count of its bus pair so far,
  // whether the branches come by from bus (counted per run) or not.
  const std::vector<std::pair<std::string, std::vector<std::string>>> circuits = {
      {"1 2 1 0\n1 2 2 0\n1 3 2 0\n2 1 3 0\n2 1 2 0\n",
       {"<absent>", "<absent>", "2", "3", "<absent>"}},
      {"2 1 1 0\n1 2 1 0\n2 1 2 0\n1 2 3 0\n", {"<absent>", "<absent>", "<absent>", "3"}},
  };
  for (const auto& [rows, kept] : circuits) {
    auto n = ok(buses + "Branch (BusNum, BusNum:1, LineCircuit, LineR)\n{\n" + rows + "}\n");
    ASSERT_EQ(n->branches->size(), kept.size()) << rows;
    for (std::size_t i = 0; i < kept.size(); ++i)
      EXPECT_EQ(extra((*n->branches)[i].extras, "LineCircuit"), kept[i]) << rows << i;
  }
  // The long run keeps its last row's value.
  auto n = ok(buses + head + "1 2 1 0.1\n" + long_run + "1 2 1 0.2\n3 24 1 0.4\n}\n");
  // Index 21 is the last of the 22 records, branch 3-24, which the final row changes from 0.3 to
  // 0.4.
  EXPECT_EQ((*n->branches)[21].r, 0.4);
}

TEST(PowerWorldAuxRead, LoadsShuntsGeneratorsAndBranches) {
  auto n = ok(kBuses +
              "Load (BusNum, LoadID, LoadMW, LoadSMW, LoadStatus)\n{\n1 1 10 99 Closed\n2 7 5 0 "
              "open\n3 3 1 0 1\n}\n"
              "Load (BusNum, LoadID, LoadSMW, LoadIMW, LoadZMVR)\n{\n1 A 5 2 1\n}\n"
              "Shunt (BusNum, ShuntID, ShuntMVR, SSStatus)\n{\n1 1 50 0\n2 X 20 \"\"\n}\n"
              "Gen (BusNum, GenCostModel, GenFuelCost, GenIOB, GenMVABase)\n{\n1 Cubic 2 10 \"\"\n"
              "2 PiecewiseLinear 1 1 50\n}\n"
              "Branch (BusNum, BusNum:1, LineCircuit, LineR, BranchDeviceType, LineXFRatio)\n{\n"
              "1 2 1 0.1 Line 1.05\n1 2 2 0.2 \"\" \"\"\n2 3 A 0.3 Transformer \"\"\n"
              "3 1 \"1\" 0 Transformer 0.98\n}\n"
              "Transformer (BusNum, BusNum:1, LineCircuit, LinePhase)\n{\n2 3 A 30\n9 9 1 5\n}\n");
  const auto& loads = *n->loads;
  ASSERT_EQ(loads.size(), 4u);
  // `LoadMW` takes precedence over the `LoadSMW` part: p is 10, not 99 or 109, and the unused 99
  // is not kept as an extra.
  EXPECT_EQ(loads[0].p, 10.0);
  EXPECT_TRUE(loads[0].extras.empty());
  EXPECT_EQ(extra(loads[1].extras, "LoadID"), "7");
  // The status word is matched whatever its letter case.
  EXPECT_FALSE(loads[1].in_service);
  EXPECT_TRUE(loads[2].extras.empty());  // the third load's "3" is its ordinal
  // Without `LoadMW` the parts are summed: 5 from `LoadSMW` and 2 from `LoadIMW` make 7. The parts
  // remain in the extras, since the sum alone could not give them back.
  EXPECT_EQ(loads[3].p, 7.0);
  EXPECT_EQ(loads[3].q, 1.0);
  EXPECT_EQ(extra(loads[3].extras, "LoadSMW"), "5");
  EXPECT_EQ(extra(loads[3].extras, "LoadZMVR"), "1");
  const auto& shunts = *n->shunts;
  ASSERT_EQ(shunts.size(), 2u);
  // Status 0 means out of service, while the blank status of the second shunt leaves it in
  // service.
  EXPECT_FALSE(shunts[0].in_service);
  EXPECT_TRUE(shunts[0].extras.empty());
  EXPECT_EQ(extra(shunts[1].extras, "ShuntID"), "X");
  EXPECT_TRUE(shunts[1].in_service);
  const auto& gens = *n->generators;
  ASSERT_EQ(gens.size(), 2u);
  ASSERT_TRUE(gens[0].cost);
  // The third coefficient is fuel cost 2 times `GenIOB` 10; the terms with no field in the section
  // are zero.
  EXPECT_EQ(gens[0].cost->coeffs, (std::vector<double>{0, 0, 20, 0}));
  // A blank `GenMVABase` falls back to the case base, 100 here.
  EXPECT_EQ(gens[0].mbase, 100.0);
  // The piecewise model gives no cost, even though fuel cost and `GenIOB` are filled in.
  EXPECT_FALSE(gens[1].cost);
  const auto& br = *n->branches;
  // The `Transformer` row 9-9 matches no branch. It adds no record, and its unknown bus does not
  // fail the read.
  ASSERT_EQ(br.size(), 4u);
  EXPECT_EQ(br[0].tap, 0.0);  // a Line ignores its ratio
  EXPECT_TRUE(br[0].extras.empty());
  EXPECT_TRUE(br[1].extras.empty());
  EXPECT_EQ(br[1].r, 0.2);
  // A transformer with a blank ratio gets 1, while a line reads as 0, so the two kinds remain
  // distinct.
  EXPECT_EQ(br[2].tap, 1.0);
  EXPECT_EQ(br[2].shift, 30.0);  // completed by the Transformer section
  EXPECT_EQ(extra(br[2].extras, "LineCircuit"), "A");
  EXPECT_FALSE(br[2].extras.contains("BranchDeviceType"));
  EXPECT_EQ(br[3].tap, 0.98);
  EXPECT_TRUE(br[3].extras.empty());
}

TEST(PowerWorldAuxRead, FieldErrors) {
  // The ids probe the edges of 32 bits: 4294967296 is the first value too large. A quoted single
  // space is not the same as an empty value: `LoadMW` refuses it as a number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Bus (BusNum, BusName)\n{\n\"\" A\n}\n", "Bus block row missing a numeric BusNum/Number"},
      {"Bus (BusNum)\n{\nx\n}\n", "field BusNum \"x\" is not a number"},
      {"Bus (BusNum)\n{\n4294967296\n}\n",
       "field BusNum \"4294967296\" is not a valid bus id (a whole number in 0..=4294967295)"},
      {"Bus (BusNum)\n{\n1.5\n}\n",
       "field BusNum \"1.5\" is not a valid bus id (a whole number in 0..=4294967295)"},
      {"Bus (BusNum)\n{\n-1\n}\n",
       "field BusNum \"-1\" is not a valid bus id (a whole number in 0..=4294967295)"},
      {"Bus (BusNum, BusPUVolt)\n{\n1 abc\n}\n", "field BusPUVolt \"abc\" is not a number"},
      {"Bus (BusNum)\n{\n1\n}\nLoad (BusNum, LoadStatus)\n{\n1 Yes\n}\n",
       "field LoadStatus \"Yes\" is not a number"},
      {"Bus (BusNum)\n{\n1\n}\nLoad (BusName_NomVolt)\n{\n\"X_1\"\n}\n",
       "unknown BusName_NomVolt label \"X_1\""},
      {"Bus (BusNum)\n{\n1\n}\nBranch (BusNum, BusNum:1)\n{\n\"\" 1\n}\n",
       "row missing a bus key (expected one of BusNum/BusNumFrom or BusName_NomVolt)"},
      {"Bus (BusNum)\n{\n1\n}\nLoad (BusNum, LoadMW)\n{\n1 \" \"\n}\n",
       "field LoadMW \" \" is not a number"},
      {"Bus (BusNum)\n{\n1\n}\nBranch (BusNum, BusNum:1, LineTap)\n{\n1 1 q\n}\n",
       "field LineTap \"q\" is not a number"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(aux_failure(text), "PowerWorld .aux read error: " + message) << text;
}

TEST(PowerWorldAuxRead, LabelsAndNumbers) {
  // Ids may be written as 1.0 or 1e3 as long as the value is whole. The branch leaves both
  // from-bus numbers blank, so its from end is found through the label `A_138`, while the to end
  // comes from `BusNumTo`.
  auto n =
      ok("Bus (BusNum, BusName_NomVolt)\n{\n1.0 A_138\n1e3 B_138\n}\n"
         "Load (BusName_NomVolt, LoadMVR)\n{\nB_138 \"\"\n}\nLoad (LoadMVR, BusNum)\n{\n2 1\n}\n"
         "Branch (BusNum, BusNumFrom, BusName_NomVolt, BusNumTo)\n{\n\"\" \"\" A_138 1000\n}\n"
         "Shunt (BusNum, ShuntMW)\n{\n1 \" \"\n}\n");
  EXPECT_EQ((*n->buses)[1].id, 1000u);
  // The load sections name different buses, 1000 by label and 1 by number, so they do not merge.
  ASSERT_EQ(n->loads->size(), 2u);
  EXPECT_EQ((*n->loads)[0].bus, 1000u);
  EXPECT_EQ((*n->loads)[1].bus, 1u);
  EXPECT_EQ((*n->loads)[1].q, 2.0);
  EXPECT_EQ((*n->branches)[0].from, 1u);
  EXPECT_EQ((*n->branches)[0].to, 1000u);
  EXPECT_EQ((*n->shunts)[0].g, 0.0);  // blank under first_number is passed over
}

// Ids of up to nine digits are read without the decimal reader; longer ones
// and other forms through it, with the same values.
TEST(PowerWorldAuxRead, BusIdsOfDigits) {
  // 999999999 is the largest nine-digit id and 1000000000 the first beyond it. "0000000012" has
  // ten digits but a small value, so it checks that length, not size, picks the path without
  // changing the result.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"0", 0},          {"007", 7},           {"123456789", 123456789}, {"999999999", 999999999},
      {"1000000000", 1000000000}, {"4294967295", 4294967295u}, {"0000000012", 12}, {"12.0", 12}};
  for (const auto& [text, id] : cases) {
    auto n = ok("Bus (BusNum)\n{\n" + text + "\n}\n");
    ASSERT_EQ(n->buses->size(), 1u) << text;
    EXPECT_EQ((*n->buses)[0].id, id) << text;
  }
}

// Plain decimals are read by a short path of their own; every text must give
// the shared decimal reader's value, bit for bit, and the same refusals.
TEST(PowerWorldAuxRead, NumbersMatchTheSharedReader) {
  // The list crowds the points where a short path could go wrong: 15 to 17 digits, very long
  // fractions, signs without digits and doubled points. 9007199254740993 is 2^53 + 1, which a
  // double cannot hold exactly, so rounding must agree too.
  const std::vector<std::string> texts = {"0",
                                          "-0",
                                          "1.",
                                          ".5",
                                          "-.5",
                                          "0.1",
                                          "0.3",
                                          "123456789012345",
                                          "1234567890123456",
                                          "12345678901234567",
                                          "0.000000000000001",
                                          "-999999999999999.9",
                                          "1e3",
                                          "+5",
                                          "1.5E-2",
                                          "inf",
                                          "-NaN",
                                          "00012.50",
                                          "9007199254740993",
                                          "3.141592653589793",
                                          "2.718281828459045",
                                          "-12.375",
                                          "1.2.3",
                                          "-",
                                          ".",
                                          "1-2",
                                          "x",
                                          "0.013000000000000001",
                                          "-0.0260000000000000001",
                                          "1234567890.12345678901234567890",
                                          ".000000000000000000000000000000000001",
                                          "1234567890123456789012345678901234567890",
                                          "12345678901234567890123456789012345678901",
                                          "1..2",
                                          "-.",
                                          "--1"};
  for (const std::string& t : texts) {
    auto r = aux_read("Bus (BusNum, BusPUVolt)\n{\n1 " + t + "\n}\n");
    // The expected value is computed here by the shared reader rather than written out, so the
    // test checks agreement and not a fixed table.
    const auto expected =
        core::text::parse_decimal(t, core::text::DecimalGrammar::Std, {.words = true});
    if (!expected) {
      EXPECT_FALSE(r.result.ok()) << t;
      continue;
    }
    ASSERT_TRUE(r.result.ok()) << t << ": " << r.result.error().display();
    const double got = (*r.result.value()->buses)[0].vm;
    // Comparing bits tells -0 from 0 and lets a NaN match itself, neither of which `==` would do.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(*expected)) << t;
  }
}

TEST(PowerWorldAuxFinish, OrdinalsAndPromotion) {
  net::Extras e{{"LoadID", core::json::Value(std::string(" 1 "))},
                {"ID", core::json::Value(std::string("1"))},
                {"Other", core::json::Value(std::string("1"))}};
  // Index 0 stands for ordinal 1. " 1 " matches once its spaces are ignored, and `Other` survives
  // because only the listed keys are looked at.
  pw::drop_default_ordinals(e, {"LoadID", "ID"}, 0);
  EXPECT_EQ(e.size(), 1u);
  net::Extras keep{{"LoadID", core::json::Value(std::string("01"))},
                   {"ID", core::json::Value(1.0)}};
  // "01" is not the text "1", and the second value is a number rather than a string, so both stay.
  pw::drop_default_ordinals(keep, {"LoadID", "ID"}, 0);
  EXPECT_EQ(keep.size(), 2u);
  std::vector<net::Bus> buses(3);
  buses[0].id = 1;
  buses[1].id = 2;
  buses[1].kind = net::BusType::ref;
  buses[2].id = 3;
  // Bus 1 has one generator out of service and one in service; the second is enough to promote it.
  // Bus 2 has a generator but is already the reference and must remain so, and bus 3 has none.
  std::vector<net::Generator> gens(3);
  gens[0].bus = 1;
  gens[0].in_service = false;
  gens[1].bus = 1;
  gens[2].bus = 2;
  pw::promote_generator_buses(buses, gens);
  EXPECT_EQ(buses[0].kind, net::BusType::pv);
  EXPECT_EQ(buses[1].kind, net::BusType::ref);
  EXPECT_EQ(buses[2].kind, net::BusType::pq);
}

}  // namespace

namespace {

// The messages of the findings of a code.
std::vector<std::string> messages_of(const AuxRead& r, std::string_view code) {
  std::vector<std::string> out;
  // The findings keep their order, so comparing the returned list also checks the order in which
  // they were reported.
  for (const auto& f : r.findings.findings)
    if (f.code() == code) out.push_back(f.message());
  return out;
}

}  // namespace

// A row repeating the identity of an earlier row of its object type updates
// that object, the later row's fields winning (as PowerWorld applies an aux
// file); the read names the count and the first identities. A later section
// that only adds fields to an object restates nothing.
TEST(PowerWorldAuxRead, RepeatedIdentitiesAreNamed) {
  constexpr std::string_view kCode = "READ.POWERWORLD.VALUE_SUBSTITUTED";
  // Bus 2 counts once: its first voltage row only adds a field to the bus from `kBuses`, and the
  // second restates it. The load rows repeat bus 1 id 1 twice and bus 2 id 1 once, making 3 rows
  // but two identities to name. The second shunt section states `ShuntMVR` again and is counted,
  // whereas the later load and generator sections bring new fields and are not.
  const std::string text =
      kBuses + "Bus (BusNum, BusPUVolt)\n{\n2 1.01\n2 1.03\n}\n" +
      "Load (BusNum, LoadID, LoadMW)\n{\n1 1 10\n1 1 12\n2 1 3\n1 2 4\n1 1 14\n2 1 5\n}\n"
      "Load (BusNum, LoadID, LoadMVR)\n{\n1 1 7\n}\n"
      "Shunt (BusNum, ShuntID, ShuntMVR)\n{\n3 1 5\n}\nShunt (BusNum, ShuntID, ShuntMVR)\n"
      "{\n3 1 6\n}\n"
      "Gen (BusNum, GenID, GenMW, GenMWMax)\n{\n1 1 50 100\n1 2 20 40\n}\n"
      "Gen (BusNum, GenID, GenVoltSet)\n{\n1 1 1.02\n}\n"
      "Branch (BusNum, BusNum:1, LineCircuit, LineR)\n{\n1 2 1 0.1\n1 2 1 0.2\n1 2 2 0.3\n}\n";
  auto r = aux_read(text);
  ASSERT_TRUE(r.result.ok()) << r.result.error().display();
  const auto& n = r.result.value();
  EXPECT_EQ((*n->buses)[1].vm, 1.03);
  ASSERT_EQ(n->loads->size(), 3u);
  EXPECT_EQ((*n->loads)[0].p, 14.0);
  EXPECT_EQ((*n->loads)[0].q, 7.0);
  EXPECT_EQ((*n->loads)[1].p, 5.0);
  ASSERT_EQ(n->shunts->size(), 1u);
  EXPECT_EQ((*n->shunts)[0].b, 6.0);
  ASSERT_EQ(n->generators->size(), 2u);
  EXPECT_EQ((*n->generators)[0].pg, 50.0);
  EXPECT_EQ((*n->generators)[0].vg, 1.02);
  ASSERT_EQ(n->branches->size(), 2u);
  EXPECT_EQ((*n->branches)[0].r, 0.2);
  const std::string tail =
      " of an earlier row; each updates that object, the fields it states replacing the "
      "earlier values (first: ";
  // The whole list is compared, so an unwanted message for `Gen` would fail the test as surely as
  // a missing one.
  EXPECT_EQ(messages_of(r, kCode),
            (std::vector<std::string>{
                "PowerWorld .aux DATA Bus has 1 row(s) repeating the key (bus)" + tail + "bus 2)",
                "PowerWorld .aux DATA Load has 3 row(s) repeating the key (bus, id)" + tail +
                    "bus 1 id 1; bus 2 id 1)",
                "PowerWorld .aux DATA Shunt has 1 row(s) repeating the key (bus, id)" + tail +
                    "bus 3 id 1)",
                "PowerWorld .aux DATA Branch has 1 row(s) repeating the key (from bus, to bus, "
                "circuit)" + tail + "from bus 1 to bus 2 circuit 1)",
            }));
  // Distinct identities, and sections that only add fields, say nothing.
  auto plain = aux_read(kBuses +
                        "Load (BusNum, LoadID, LoadMW)\n{\n1 1 10\n1 2 4\n}\n"
                        "Load (BusNum, LoadID, LoadMVR)\n{\n1 1 7\n1 2 1\n}\n");
  ASSERT_TRUE(plain.result.ok());
  EXPECT_TRUE(messages_of(plain, kCode).empty());
}
