/*
 * Checks how UCTE-DEF text becomes a balanced network, which findings the read reports and which
 * inputs it refuses. Most tests build fixed-column records with `node` and `rec`, join them into a
 * case, pass it through `read` and compare the tables and messages. Since messages carry line
 * numbers, adding or removing a line in a case text shifts the expected strings. The tests from
 * the X-node cases on look at the detailed connectivity kept beside the calculation buses and
 * branches, and several write the network out and read it again to show that nothing of the
 * boundary is lost.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "matpower_testdata.hpp"
#include "tx/format/ucte/reader.hpp"
#include "tx/format/ucte/ucte.hpp"
#include "tx/network/identity_by_text.hpp"
#include "tx/network/validate.hpp"
#include "ucte_test_util.hpp"

namespace {

using namespace kelvane;
using kelvane::testing::node;
using kelvane::testing::rec;
namespace ucte = tx::format::ucte;
namespace net = tx::network;

// Each line gets its newline, the last one too, so a caller can append further records to the
// result directly.
std::string join(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// `messages` and `codes` run in parallel, one entry per finding in the order reported, so the last
// code belongs to the last finding.
struct UcteRead {
  tx::TxResult<net::BalancedNetwork> result;
  std::vector<std::string> messages;
  std::vector<std::string> codes;
};

// The findings are copied into strings because the collector lives only as long as this call.
UcteRead read(const std::string& text, std::optional<std::string_view> name = std::nullopt) {
  tx::collect::FindingCollector collector;
  collector.location = tx::collect::Location{0, 0, "case.uct", 0};
  auto result = ucte::read_uct(text, name, collector);
  UcteRead r{std::move(result), {}, {}};
  for (const auto& d : collector.findings) {
    r.messages.emplace_back(d.message());
    r.codes.emplace_back(d.code());
  }
  return r;
}

// Gives the message of a read that must fail, without the format prefix that `display` would add.
// A read that succeeds records a test failure and returns an empty string, so the caller's
// comparison fails as well.
std::string failure(const std::string& text) {
  UcteRead r = read(text);
  EXPECT_FALSE(r.result.ok()) << text;
  if (r.result.ok()) return {};
  const auto* e = r.result.error().get_if<tx::tx_error::FormatRead>();
  EXPECT_NE(e, nullptr);
  EXPECT_EQ(e->format, "UCTE-DEF .uct");
  return e->message;
}

// Compares whole messages, not parts of them, so the line number and the wording both have to
// match.
bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

const std::string kHead = "##C 2007.05.01\n";

TEST(UcteCountry, LettersAndOthers) {
  EXPECT_EQ(ucte::country_of_code_char(U'D'), "DE");
  EXPECT_EQ(ucte::country_of_code_char(U'5'), "GB");
  EXPECT_EQ(ucte::country_of_code_char(U'X'), "XX");
  EXPECT_EQ(ucte::country_of_code_char(U'_'), "KS");
  EXPECT_EQ(ucte::country_of_code_char(U'0'), "ME");
  // Several of these border on accepted characters: `:` follows `9`, `[` follows `Z` and a
  // backquote follows `_`. A range check that is off by one would let them in.
  for (char32_t c : {U'd', U':', U'[', U' ', U'`', U'\0', U'\u00C4'}) {
    EXPECT_FALSE(ucte::country_of_code_char(c).has_value());
  }
  int letters = 0;
  for (char32_t c = 0; c < 256; ++c) letters += ucte::country_of_code_char(c).has_value();
  // 26 capital letters, 10 digits and the underscore add up to 37.
  EXPECT_EQ(letters, 37);
}

// Runs one case through the blocks together: two countries, three nodes with data, a line, a
// coupler, an open line, a transformer with its regulation and special description, and an
// exchange. A pair in `rec` is a column, counted from 1, and the text that starts there: the
// element id fills columns 1 to 19 and the status stands in column 21.
TEST(UcteReader, SmallCase) {
  const std::string text = join({
      "##C 2007.05.01",
      "free comment ##N not a key",
      "##N",
      "##ZDE",
      node("D1AAAA11", "3", "400.00", "", "", "-300.00", "-50.000", "-50.000", "-200.00", "200.00",
           "-200.00"),
      node("D1BBBB11", "0", "", "100.000", "20.0000"),
      rec({{1, "D2CCCC21"},
           {10, "Südstadt"},
           {23, "1"},
           {25, "2"},
           {27, "231.00"},
           {50, "-10.000"},
           {58, "0.00000"},
           {128, "H"}}),
      "##ZFR",
      node("F1DDDD11", "0"),
      "##L",
      rec({{1, "D1AAAA11 D1BBBB11 1"},
           {21, "0"},
           {23, "1.0000"},
           {30, "10.000"},
           {37, "100.000"},
           {46, "1000"},
           {53, "LINE ONE"}}),
      rec({{1, "D1AAAA11 D1BBBB11 2"}, {21, "2"}, {46, "2000"}, {53, "COUPLER"}}),
      rec({{1, "D1BBBB11 F1DDDD11 1"}, {21, "8"}, {23, "0.5000"}, {30, "0.0100"}}),
      "##T",
      rec({{1, "D2CCCC21 D1BBBB11 1"},
           {21, "0"},
           {23, "220.0"},
           {29, "400.0"},
           {35, "500.0"},
           {41, "0.4840"},
           {48, "9.6800"},
           {55, "-10.0000"},
           {64, "1.0000"},
           {71, "1000"}}),
      "##R",
      rec({{1, "D2CCCC21 D1BBBB11 1"}, {21, "1.250"}, {27, "10"}, {30, "5"}, {34, "231.0"}}),
      "##TT",
      "D2CCCC21 D1BBBB11 1 special text",
      "##E",
      "DE FR  1000.0",
  });
  UcteRead r = read(text, "20070117_1030_SN3_UX0.uct");
  ASSERT_TRUE(r.result.ok()) << r.result.error().display();
  const net::BalancedNetwork& n = r.result.value();
  EXPECT_EQ(n->name, "20070117_1030_SN3_UX0.uct");
  EXPECT_EQ(n->base_frequency, 50.0);
  EXPECT_EQ(n->source_format, net::SourceFormat::ucte);
  ASSERT_TRUE(n->case_metadata && n->case_metadata->case_date);
  // The date comes from the start of the file name, 20070117_1030, and not from the `##C` line,
  // whose 2007.05.01 is the format revision.
  EXPECT_EQ(*n->case_metadata->case_date, "2007-01-17T10:30");
  EXPECT_FALSE(net::validate_network(n, "UCTE-DEF .uct").has_value());

  const auto& buses = *n->buses;
  // Buses keep the order of the node records, so indices 0 to 3 are D1AAAA11, D1BBBB11, D2CCCC21
  // and F1DDDD11.
  ASSERT_EQ(buses.size(), 4u);
  EXPECT_EQ(buses[0].kind, net::BusType::ref);
  // The node states 400 kV. The level digit, seventh in the code, is 1 and stands for 380 kV, so
  // the voltage is 400 / 380, about 1.053 per unit.
  EXPECT_DOUBLE_EQ(buses[0].vm, 400.0 / 380.0);
  EXPECT_EQ(buses[2].kind, net::BusType::pv);
  EXPECT_EQ(buses[2].base_kv, 220.0);
  EXPECT_EQ(*buses[2].name, "D2CCCC21");
  EXPECT_EQ(buses[2].extras.at("ucte_geographical_name").as_string(), "Südstadt");
  EXPECT_EQ(buses[2].extras.at("ucte_power_plant_type").as_string(), "H");
  EXPECT_EQ(buses[2].extras.at("ucte_node_status").as_u64(), 1u);
  // Areas are referred to by number from 1, so area 2 is `areas[1]`, the French one.
  EXPECT_EQ(buses[3].area, 2u);

  const auto& areas = *n->areas;
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(*areas[0].name, "DE");
  EXPECT_EQ(*areas[0].area_type, "ControlArea");
  EXPECT_EQ(*areas[1].name, "FR");

  // Generation in the load sign convention: -300 MW stated is 300 MW out.
  const auto& gens = *n->generators;
  ASSERT_EQ(gens.size(), 2u);
  // Bus numbers count from 1 while the vectors count from 0: bus 1 is `buses[0]`.
  EXPECT_EQ(gens[0].bus, 1u);
  EXPECT_EQ(gens[0].pg, 300.0);
  EXPECT_EQ(gens[0].qg, 50.0);
  EXPECT_EQ(gens[0].pmax, 300.0);  // -300 exceeds the -200 maximum: the limit follows
  // The minimum changes sign too: -50 in the record is 50 MW out, below the output of 300, so it
  // stays as stated.
  EXPECT_EQ(gens[0].pmin, 50.0);
  EXPECT_TRUE(gens[0].voltage_regulation_on);
  EXPECT_DOUBLE_EQ(gens[0].vg, 400.0 / 380.0);
  EXPECT_EQ(gens[1].energy_source, net::EnergySource::hydro);
  // Only D1BBBB11 states a load; nodes with blank load fields get no row in the table.
  ASSERT_EQ(n->loads->size(), 1u);
  EXPECT_EQ((*n->loads)[0].p, 100.0);
  EXPECT_EQ((*n->loads)[0].q, 20.0);

  // Lines first, then transformers.
  const auto& br = *n->branches;
  // Two of the three `##L` records and the transformer make three branches. The record with status
  // 2 is a busbar coupler and goes to the switches, so `br[1]` is the third line record.
  ASSERT_EQ(br.size(), 3u);
  // The base impedance at 380 kV and 100 MVA is 1444 ohm, so 10 ohm becomes about 0.00693 per
  // unit.
  const double zb = 380.0 * 380.0 / 100.0;
  EXPECT_DOUBLE_EQ(br[0].r, 1.0 / zb);
  EXPECT_DOUBLE_EQ(br[0].x, 10.0 / zb);
  // Susceptance is stated in microsiemens: 100 of them times 1444 ohm give 0.1444 per unit.
  EXPECT_DOUBLE_EQ(br[0].b, zb * 100e-6);
  // The limit of 1000 A becomes apparent power: sqrt(3) * 380 kV * 1000 A / 1000 is about 658.2
  // MVA.
  EXPECT_DOUBLE_EQ(br[0].rate_a, std::sqrt(3.0) * 380.0);
  EXPECT_EQ(*br[0].name, "LINE ONE");
  // Status 8 is a real element out of operation: the branch stays in the table, switched off.
  EXPECT_FALSE(br[1].in_service);
  EXPECT_DOUBLE_EQ(br[1].x, 0.05 / zb);  // reactance floor, in ohm
  const net::Branch& t = br[2];
  // The record names D2CCCC21 first and D1BBBB11 second, yet the branch runs from bus 2 to bus 3.
  // Ratio, regulation and flow signs depend on this turn.
  EXPECT_EQ(t.from, 2u);  // node 2 side
  EXPECT_EQ(t.to, 3u);
  // Transformer impedances refer to the 220 kV side of node 1, so the base is 484 ohm and 0.484
  // ohm becomes 0.001 per unit.
  const double zt = 220.0 * 220.0 / 100.0;
  EXPECT_DOUBLE_EQ(t.r, 0.484 / zt);
  EXPECT_DOUBLE_EQ(t.charging->g_fr, zt * 1e-6);
  EXPECT_DOUBLE_EQ(t.charging->b_fr, -zt * 10e-6);
  // Rated ratio (400/380)/(220/220), times the phase regulation 1 + 5 * 1.25 %.
  EXPECT_DOUBLE_EQ(t.tap, 400.0 / 380.0 * 1.0625);
  ASSERT_TRUE(t.control.has_value());
  EXPECT_EQ(t.control->mode, net::TransformerControlMode::voltage);
  // The record states 10 steps to either side, which with the neutral position makes 2 * 10 + 1 =
  // 21.
  EXPECT_EQ(t.control->ntp, 21u);
  EXPECT_EQ(t.control->mva_base, 500.0);
  // The target of 231 kV is divided by 380, the nominal voltage of the controlled bus 2, and not
  // by the 220 kV of the other winding.
  EXPECT_DOUBLE_EQ(t.control->band_min, 231.0 / 380.0);
  EXPECT_EQ(t.control->controlled_bus, 2u);
  // Special descriptions are held as an array; the one `##TT` record for this transformer gives
  // one element.
  EXPECT_EQ(t.extras.at("ucte_special_description").as_array().size(), 1u);
  EXPECT_EQ(t.extras.at("ucte_rated_voltage_1").as_f64(), 220.0);

  ASSERT_EQ(n->switches->size(), 1u);
  const net::Switch& sw = (*n->switches)[0];
  // Status 2 is a closed coupler; status 7 would be an open one.
  EXPECT_TRUE(sw.closed);
  // The rating stays in ampere as stated, unlike a line's limit, which is turned into MVA.
  EXPECT_EQ(*sw.current_rating, 2000.0);
  EXPECT_EQ(sw.extras.at("ucte_order_code").as_string(), "2");
  EXPECT_EQ(sw.extras.at("ucte_element_name").as_string(), "COUPLER");

  // The floor applies to the reactance of a closed line and an open one alike, and the finding
  // names the value it replaced.
  EXPECT_TRUE(has(r.messages,
                  "line 13: element D1BBBB11 F1DDDD11 1 reactance 0.01 ohm is below the 0.05 ohm "
                  "floor the reference importer applies; read as 0.05 ohm"));
  EXPECT_TRUE(has(r.messages,
                  "line 5: node D1AAAA11 active power -300 MW exceeds the maximum permissible "
                  "generation -200 MW; the limit follows the value"));
  EXPECT_TRUE(has(r.messages,
                  "##E block: 1 scheduled exchange record(s) (DE-FR 1000 MW) have no "
                  "typed field; they survive in the retained source only and no other "
                  "target carries them"));
  // Node findings come before regulation findings and the block reports last.
  EXPECT_EQ(r.codes.back(), "READ.UCTE.RETAINED_SOURCE_ONLY");
}

// Shows that a finding points at the record it is about even when the text sits at an offset
// inside a larger input. The base of 3 is there to tell offsets that include it from offsets that
// do not.
TEST(UcteReader, FindingsCarryTheirRecordSpan) {
  const std::string text = kHead + "##N\n##ZDE\n" + node("D1AAAA11", "") + "\n##L\n##T\n##R\n";
  tx::collect::FindingCollector collector;
  collector.location = tx::collect::Location{0, 0, "case.uct", 3};
  auto result = ucte::read_uct(text, std::nullopt, collector);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(collector.findings.size(), 1u);
  EXPECT_EQ(collector.findings[0].message(),
            "line 4: node D1AAAA11 states no type code; read as PQ");
  ASSERT_EQ(collector.findings[0].spans().size(), 1u);
  const std::size_t start = text.find("D1AAAA11");
  EXPECT_EQ(collector.findings[0].spans()[0].byte_start, start + 3);
  // The search finds the newline that ends the record, so the span stops before the line break.
  EXPECT_EQ(collector.findings[0].spans()[0].byte_end, text.find("\n##L") + 3);
  // The reader moves the collector's location from record to record and must put the caller's
  // back, or later findings would point into this text.
  EXPECT_EQ(collector.location->start, 0u);  // restored
  // Without a source name the network is called `ucte`.
  EXPECT_EQ(result.value()->name, "ucte");
}

TEST(UcteReader, Failures) {
  const std::string nodes = kHead + "##N\n##ZDE\n" + node("D1AAAA11", "0") + "\n" +
                            node("D2BBBB21", "0") + "\n" + node("D1CCCC11", "0") + "\n";
  // The cases go roughly from block structure through node fields to element records. Some pairs
  // differ by a single character: an id cut off after its second separator, at 18 characters,
  // passes as an id with a blank order code and fails on the blank status, while at 17 characters
  // it is no element id at all.
  const struct {
    std::string text;
    // The message without the format name. The revision is read from column 5 on, so in
    // `##C2007.05.01`, which lacks the blank, it comes out as 007.05.01.
    std::string message;
  } cases[] = {
      {"", "empty file: expected a ##C comment block"},
      {"  \n\t\n", "empty file: expected a ##C comment block"},
      {"\n##N\n", "line 2: the first block must be a ##C comment block"},
      {"##Z\n", "line 1: a ##Z country line belongs inside the ##N block"},
      {"text\n", "line 1: expected a ## key line before the first record"},
      {"##C 2001.01.01\n",
       "line 1: revision 2001.01.01 is not supported; expected ##C 2003.09.01 or ##C 2007.05.01"},
      {"##C2007.05.01\n",
       "line 1: revision 007.05.01 is not supported; expected ##C 2003.09.01 or ##C 2007.05.01"},
      {kHead + "##Q\n",
       "line 2: unknown block key ##Q; expected ##C, ##N, ##Z, ##L, ##T, ##R, "
       "##TT, or ##E"},
      {kHead + "##\n",
       "line 2: unknown block key ##; expected ##C, ##N, ##Z, ##L, ##T, ##R, "
       "##TT, or ##E"},
      {kHead + "##L\n##ZDE\n", "line 3: a ##Z country line belongs inside the ##N block"},
      {kHead + "##N\n" + node("D1AAAA11", "0") + "\n",
       "line 3: a node must be defined under a ##Z country line"},
      {kHead + "##N\n##ZDE\n" + node(" 1AAAA11", "0") + "\n",
       "line 4: node code  1AAAA11 is not a UCTE node code (country letter, five character "
       "geographical spot, voltage level digit, busbar)"},
      {kHead + "##N\n##ZDE\n" + node("D1AAAAX1", "0") + "\n",
       "line 4: node code D1AAAAX1 is not a UCTE node code (country letter, five character "
       "geographical spot, voltage level digit, busbar)"},
      {kHead + "##N\n##ZDE\n" + rec({{1, "D1AAAA11"}, {25, "0"}, {128, "Q"}}) + "\n",
       "line 4: power plant type Q is not one of H, N, L, C, G, O, W, F"},
      {kHead + "##N\n##ZDE\n" + rec({{1, "D1AAAA11"}, {23, "2"}}) + "\n",
       "line 4: node status must be 0 (real) or 1 (equivalent)"},
      {kHead + "##N\n##ZDE\n" + rec({{1, "D1AAAA11"}, {25, "x"}}) + "\n",
       "line 4: node type code x is not a digit"},
      {kHead + "##N\n##ZDE\n" + rec({{1, "D1AAAA11"}, {25, "4"}}) + "\n",
       "line 4: node type code must be 0 (PQ), 1 (QT), 2 (PU), or 3 (UT)"},
      {kHead + "##N\n##ZDE\n" + rec({{1, "D1AAAA11"}, {25, "0"}, {34, "1.2.3"}}) + "\n",
       "line 4: active load 1.2.3 is not a number"},
      {kHead + "##N\n##ZDE\n" + rec({{1, "D1AAAA11"}, {25, "0"}, {34, "inf"}}) + "\n",
       "line 4: active load inf is not a number"},
      {nodes + "##L\nD1AAAA11 D1CCCC11 1\n", "line 8: element status is blank"},
      {nodes + "##L\nD1AAAA11 D1CCCC11 \n", "line 8: element status is blank"},
      {nodes + "##L\nD1AAAA11 D1CCCC11\n",
       "line 8: D1AAAA11 D1CCCC11 is not a UCTE element id (node code, blank, node code, blank, "
       "order code)"},
      {nodes + "##L\nD1AAAA11 D1CCCC1\n",
       "line 8: node 2 code D1CCCC1 is not a UCTE node code (country letter, five character "
       "geographical spot, voltage level digit, busbar)"},
      {nodes + "##L\nD1AAAA11xD1CCCC11 1 0\n",
       "line 8: D1AAAA11xD1CCCC11 1 is not a UCTE element id (node code, blank, node code, blank, "
       "order code)"},
      {nodes + "##L\nD1AAAA11 D1CCCC11 a 0\n",
       "line 8: D1AAAA11 D1CCCC11 a is not a UCTE element id (node code, blank, node code, blank, "
       "order code)"},
      {nodes + "##L\nD1AAAA11 D1CCCC11 1 5\n",
       "line 8: element status 5 is not one of 0, 8 (real), 1, 9 (equivalent), 2, 7 (busbar "
       "coupler)"},
      {nodes + "##L\nD1AAAA11 D1ZZZZ11 1 0\n",
       "line 8: node D1ZZZZ11 is not declared in the ##N block"},
      {nodes + "##L\n" + rec({{1, "D1AAAA11 D2BBBB21 1"}, {21, "0"}}) + "\n",
       "line 8: line D1AAAA11 D2BBBB21 1 joins two different voltage levels (380 kV and 220 kV); "
       "UCTE-DEF states such an element as a transformer"},
      {nodes + "##L\n" + rec({{1, "D1AAAA11 D1CCCC11 1"}, {21, "2"}, {46, "12x"}}) + "\n",
       "line 8: current limit 12x is not an integer"},
      {nodes + "##L\n" + rec({{1, "D1AAAA11 D1CCCC11 1"}, {21, "0"}, {46, "1.5"}}) + "\n",
       "line 8: current limit 1.5 is not an integer"},
      {nodes + "##T\n" + rec({{1, "D1AAAA11 D2BBBB21 1"}, {21, "7"}}) + "\n",
       "line 8: transformer D1AAAA11 D2BBBB21 1 carries busbar coupler status 7"},
      {nodes + "##R\n" + rec({{1, "D1AAAA11 D2BBBB21 1"}, {65, "symm"}}) + "\n",
       "line 8: angle regulation type symm is not ASYM or SYMM"},
  };
  // The failing text is streamed along with the mismatch, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.text;
}

TEST(UcteReader, RecordsAndKeysThatPass) {
  // A second "##C" with another revision, a blank ##Z country, a coupler
  // across levels with garbage in the unread impedance columns, an 18
  // character special description, an exchange that is not a number.
  const std::string text = kHead + "##N\n##Z\n" + node("D1AAAA11", "0") + "\n" +
                           node("D2BBBB21", "0") + "\n##C 1999.01.01\n" + "##L\n" +
                           rec({{1, "D1AAAA11 D2BBBB21 1"}, {21, "7"}, {23, "garbage"}}) +
                           "\n##TT\nD1AAAA11 D2BBBB21 \n##E\nDE FR  lots\n";
  // The read gets no file name here, and nothing in the text stops it: what it cannot use ends up
  // as findings.
  UcteRead r = read(text);
  ASSERT_TRUE(r.result.ok()) << r.result.error().display();
  EXPECT_EQ(r.result.value()->switches->size(), 1u);
  // Status 7 keeps the coupler in the switch table, but open.
  EXPECT_FALSE((*r.result.value()->switches)[0].closed);
  // The blank country is no obstacle, because the first letter of the node code settles the area.
  // The finding only tells that the two disagree.
  EXPECT_TRUE(has(r.messages,
                  "line 4: node D1AAAA11 sits under ##Z but its country letter D "
                  "means DE; the letter decides the area"));
  // The id is 19 characters wide, so the missing order code shows as a blank in front of the
  // comma.
  EXPECT_TRUE(has(r.messages,
                  "line 10: ##TT special description names transformer D1AAAA11 "
                  "D2BBBB21  , which the ##T block does not declare; kept in the "
                  "retained source only"));
  // An exchange whose amount is no number is quoted as it stands, where a readable one is shown as
  // `DE-FR 1000 MW`.
  EXPECT_TRUE(has(r.messages,
                  "##E block: 1 scheduled exchange record(s) (DE FR  lots) have no "
                  "typed field; they survive in the retained source only and no other "
                  "target carries them"));
}

// The component ids a read gives its records are those the text filler
// gives the same tables afterwards: a load and a generator at one node,
// lines, a busbar coupler and a transformer between the same two nodes
// (pairs counted over branches, then switches), a coupler reversed.
TEST(UcteReader, IdsGivenWhileReadingAreTheTextFillers) {
  // Two lines and a closed coupler run from D1AAAA11 to D1BBBB11, an open coupler runs back, and
  // two transformers join D2DDDD11 and D1AAAA11. Repeated pairs are what makes the numbering of
  // ids worth checking.
  const std::string text = kHead + "##N\n##ZDE\n" +
                           node("D1AAAA11", "2", "400.00", "5", "1", "-50", "-5") + "\n" +
                           node("D1BBBB11", "0", "", "5") + "\n" + node("D1CCCC11", "0") + "\n" +
                           node("D2DDDD11", "0") + "\n##L\n" +
                           rec({{1, "D1AAAA11 D1BBBB11 1"}, {21, "0"}, {30, "1.0"}}) + "\n" +
                           rec({{1, "D1AAAA11 D1BBBB11 2"}, {21, "0"}, {30, "1.0"}}) + "\n" +
                           rec({{1, "D1AAAA11 D1BBBB11 3"}, {21, "2"}}) + "\n" +
                           rec({{1, "D1BBBB11 D1AAAA11 1"}, {21, "7"}}) + "\n" +
                           rec({{1, "D1BBBB11 D1CCCC11 1"}, {21, "0"}, {30, "1.0"}}) + "\n" +
                           "##T\n" +
                           rec({{1, "D2DDDD11 D1AAAA11 1"}, {21, "0"}, {23, "220.0"}, {29, "380.0"},
                                {48, "9.6800"}}) +
                           "\n" + rec({{1, "D2DDDD11 D1AAAA11 2"}, {21, "0"}, {23, "220.0"},
                                        {29, "380.0"}, {48, "9.6800"}}) +
                           "\n";
  UcteRead r = read(text);
  ASSERT_TRUE(r.result.ok());
  const net::BalancedNetwork& given = r.result.value();
  EXPECT_TRUE(given.ids_given());
  // The copy is stripped and filled below while `given` is compared afterwards, so a change
  // through `make_mut` must not reach the original.
  net::BalancedNetwork filled = given;
  {
    net::NetworkBody& b = filled.make_mut();
    // Ids are cleared in the five tables compared below; one left in place would be compared with
    // itself and prove nothing about the filler.
    for (auto& x : b.buses.mut()) x.uid.reset();
    for (auto& x : b.branches.mut()) x.uid.reset();
    for (auto& x : b.switches.mut()) x.uid.reset();
    for (auto& x : filled.loads_mut()) x.uid.reset();
    for (auto& x : filled.generators_mut()) x.uid.reset();
    // The record of which ids were generated is emptied as well, so that the filler builds it anew
    // and the last check compares two independent lists.
    b.generated_uids = {};
  }
  net::fill_component_ids_by_text(filled);
  // A row without an id becomes `-`, which keeps the positions aligned and makes a missing id
  // visible in the output.
  auto uids = [](const auto& rows) {
    std::vector<std::string> out;
    for (const auto& x : rows) out.push_back(x.uid.value_or("-"));
    return out;
  };
  EXPECT_EQ(uids(*given->buses), uids(*filled->buses));
  EXPECT_EQ(uids(*given->loads), uids(*filled->loads));
  EXPECT_EQ(uids(*given->generators), uids(*filled->generators));
  EXPECT_EQ(uids(*given->branches), uids(*filled->branches));
  EXPECT_EQ(uids(*given->switches), uids(*filled->switches));
  // The generator shares bus 1 with a load, hence the suffix 2.
  EXPECT_EQ(uids(*given->generators), std::vector<std::string>{"bus-1-2"});
  // The coupler from bus 1 to bus 2 is the third element of that pair after two lines, so it is
  // 1-2-3. The reversed one counts as a pair of its own and starts without a suffix.
  EXPECT_EQ(uids(*given->switches), (std::vector<std::string>{"1-2-3", "2-1"}));
  // Both sides are copied into vectors so that the order of the ids is compared too, not only
  // which ones there are.
  EXPECT_EQ(std::vector<std::string>(given->generated_uids->begin(), given->generated_uids->end()),
            std::vector<std::string>(filled->generated_uids->begin(),
                                     filled->generated_uids->end()));
}

TEST(UcteReader, RepeatedRecordsReplaceInPlace) {
  const std::string text = kHead + "##N\n##ZDE\n" + node("D1AAAA11", "0") + "\n" +
                           node("D1BBBB11", "0", "", "5") + "\n" + node("D1AAAA11", "0", "", "7") +
                           "\n##L\n" + rec({{1, "D1AAAA11 D1BBBB11 1"}, {21, "0"}, {30, "1.0"}}) +
                           "\n" + rec({{1, "D1AAAA11 D1BBBB11 1"}, {21, "0"}, {30, "2.0"}}) + "\n";
  UcteRead r = read(text);
  ASSERT_TRUE(r.result.ok());
  const auto& n = r.result.value();
  ASSERT_EQ(n->buses->size(), 2u);
  ASSERT_EQ(n->loads->size(), 2u);
  EXPECT_EQ((*n->loads)[0].bus, 1u);
  EXPECT_EQ((*n->loads)[0].p, 7.0);
  // The node read between the two keeps its own numbers.
  EXPECT_EQ((*n->loads)[1].bus, 2u);
  EXPECT_EQ((*n->loads)[1].p, 5.0);
  ASSERT_EQ(n->branches->size(), 1u);
  // The later record wins: 2 ohm over 1444 ohm, not the 1 ohm stated first.
  EXPECT_DOUBLE_EQ((*n->branches)[0].x, 2.0 / 1444.0);
  EXPECT_TRUE(has(r.messages,
                  "line 6: node D1AAAA11 repeats the node of line 4; the later "
                  "record replaces the earlier one"));
  EXPECT_TRUE(has(r.messages,
                  "line 9: line D1AAAA11 D1BBBB11 1 repeats the record of line 8; "
                  "the later record replaces it"));
}

TEST(UcteReader, GeneratorLimitRules) {
  const std::string none =
      "hosts a generator that does not regulate voltage and states no "
      "reactive power; read as 0 MVAr";
  // Each record is a node of type 0, so nothing but its generation fields can call for a
  // generator. The four numbers from the sixth argument of `node` on are active and reactive
  // output, then minimum and maximum active power, in the load sign convention: limits of -100 and
  // -500 become 100 and 500 MW.
  const struct {
    std::string record;
    // Whether the record yields a generator at all. A lone active output of 0 does not, while
    // stated limits without any output do.
    bool generator;
    // Expected values in MW after the change of sign. Where no active output is stated, the
    // assumed 0 MW moves no limit: the minimum stays at 100. Where limits are blank, 9999 and
    // -9999 stand in.
    double pg, pmax, pmin;
    // Inversion is judged after the sign change: -500 as minimum and -50 as maximum would mean 500
    // up to 50, so they are swapped to 50 and 500, and an output of 100 then fits between them.
    std::vector<std::string> findings;  // after "line 4: node D1AAAA11 "
  } cases[] = {
      {node("D1AAAA11", "0", "", "", "", "0"), false, 0, 0, 0, {}},
      {node("D1AAAA11", "0", "", "", "", "", "", "-100", "-500"),
       true,
       0,
       500,
       100,
       {"hosts a generator with no active power; read as 0 MW", none}},
      {node("D1AAAA11", "0", "", "", "", "-300", "0", "-50", "-200"),
       true,
       300,
       300,
       50,
       {"active power -300 MW exceeds the maximum permissible generation -200 MW; the limit "
        "follows the value"}},
      {node("D1AAAA11", "0", "", "", "", "-20", "0", "-50", "-200"),
       true,
       20,
       200,
       20,
       {"active power -20 MW is under the minimum permissible generation -50 MW; the limit "
        "follows the value"}},
      {node("D1AAAA11", "0", "", "", "", "-100", "0", "-500", "-50"),
       true,
       100,
       500,
       50,
       {"active power limits -500 and -50 MW are inverted; swapped"}},
      // Both limits zero at a producing unit: one limit follows the output.
      {node("D1AAAA11", "0", "", "", "", "-100", "0", "0", "0"),
       true,
       100,
       100,
       0,
       {"active power -100 MW exceeds the maximum permissible generation 0 MW; the limit "
        "follows the value"}},
      {node("D1AAAA11", "0", "", "", "", "0", "-10"), true, 0, 9999, -9999, {}},
  };
  for (const auto& c : cases) {
    UcteRead r = read(kHead + "##N\n##ZDE\n" + c.record + "\n##L\n##T\n##R\n");
    ASSERT_TRUE(r.result.ok());
    const auto& gens = *r.result.value()->generators;
    // Cases without a generator end here, as there is no row whose limits could be compared.
    if (!c.generator) {
      EXPECT_TRUE(gens.empty()) << c.record;
      continue;
    }
    ASSERT_EQ(gens.size(), 1u) << c.record;
    EXPECT_EQ(gens[0].pg, c.pg) << c.record;
    EXPECT_EQ(gens[0].pmax, c.pmax) << c.record;
    EXPECT_EQ(gens[0].pmin, c.pmin) << c.record;
    std::vector<std::string> expected;
    for (const auto& f : c.findings) expected.push_back("line 4: node D1AAAA11 " + f);
    // The full list is compared, so an extra finding or a different order fails too.
    EXPECT_EQ(r.messages, expected) << c.record;
  }
  // Reactive generation alone makes a generator; the stated value needs no finding.
  UcteRead r = read(kHead + "##N\n##ZDE\n" + node("D1AAAA11", "0", "", "", "", "0", "-10") + "\n");
  EXPECT_EQ((*r.result.value()->generators)[0].qg, 10.0);
}

TEST(UcteReader, VoltageRegulationNeedsAReference) {
  UcteRead r = read(kHead + "##N\n##ZDE\n" + node("D1AAAA11", "2", "0") + "\n" +
                node("D1BBBB11", "1", "", "", "", "0", "0", "", "", "0", "0") + "\n");
  ASSERT_TRUE(r.result.ok());
  const auto& n = r.result.value();
  // Type 2 asks for voltage regulation, but a reference of 0 kV counts as none, so the bus falls
  // back to PQ. The node still gets its generator, which then does not regulate.
  EXPECT_EQ((*n->buses)[0].kind, net::BusType::pq);
  ASSERT_EQ(n->generators->size(), 1u);  // type 1 read as PQ with equal zero limits: none
  EXPECT_FALSE((*n->generators)[0].voltage_regulation_on);
  // Blank reactive limits are replaced by 9999 and -9999 MVAr, which leaves the unit practically
  // unbounded.
  EXPECT_EQ((*n->generators)[0].qmax, 9999.0);
  EXPECT_EQ((*n->generators)[0].qmin, -9999.0);
  EXPECT_TRUE(has(r.messages,
                  "line 4: node D1AAAA11 regulates voltage but states no voltage "
                  "reference; read as PQ"));
  EXPECT_TRUE(has(r.messages,
                  "line 5: node D1BBBB11 has type code 1 (Q and angle constant), "
                  "which the balanced model has no bus type for; read as PQ"));
}

// One transformer between 380 kV (node 2) and 220 kV (node 1) with a
// regulation record.
net::BalancedNetwork regulated(std::string regulation, std::vector<std::string>* msgs) {
  // Puts the id into columns 1 to 19 of the caller's record, which is why the parameter is taken
  // by value and why callers start theirs with a blank in column 20. Rated voltages of 220 and 380
  // kV equal the nominal ones, so the rated ratio is 1 and the tap shows the effect of the
  // regulation alone.
  ucte::place_text(regulation, 1, "D2BBBB21 D1AAAA11 1");
  const std::string text = kHead + "##N\n##ZDE\n" + node("D1AAAA11", "0") + "\n" +
                           node("D2BBBB21", "0") + "\n##T\n" +
                           rec({{1, "D2BBBB21 D1AAAA11 1"},
                                {21, "0"},
                                {23, "220"},
                                {29, "380"},
                                {41, "0"},
                                {48, "10"}}) +
                           "\n##R\n" + regulation + "\n";
  UcteRead r = read(text);
  EXPECT_TRUE(r.result.ok());
  if (msgs) *msgs = r.messages;
  return r.result.value();
}

TEST(UcteReader, Regulations) {
  namespace rc = ucte::regulation_cols;
  std::vector<std::string> msgs;
  {
    // Columns 21, 27 and 30 hold the step in percent, the number of steps to one side and the
    // present position. Position -99 gives 1 - 99 * 0.015 = -0.485, which cannot be a ratio.
    auto n = regulated(rec({{20, " "}, {21, "1.5"}, {27, "10"}, {30, "-99"}}), &msgs);
    const auto& t = (*n->branches)[0];
    EXPECT_EQ(t.tap, 1.0);
    EXPECT_EQ(t.control->ntp, 21u);
    // The range is still built from the stated steps although the position was unusable: 1 - 10 *
    // 0.015 = 0.85.
    EXPECT_DOUBLE_EQ(t.control->tap_min, 0.85);
    EXPECT_TRUE(has(msgs,
                    "line 9: phase regulation of D2BBBB21 D1AAAA11 1 at tap -99 with step "
                    "1.5 % gives a non positive ratio; the ratio is ignored"));
  }
  {
    // Position 10 with a step of 1 % adds a voltage of 0.1 at 90 degrees. The sum 1 + 0.1j has the
    // magnitude sqrt(1.01), about 1.005, and the angle atan(0.1), about 5.7 degrees.
    auto n = regulated(rec({{20, " "}, {40, "1"}, {46, "90"}, {52, "10"}, {55, "10"}}), &msgs);
    const auto& t = (*n->branches)[0];
    EXPECT_DOUBLE_EQ(t.tap, std::sqrt(1.01));
    // The cosine term is close to zero but is written out, so that the expected value goes through
    // the same arithmetic as the general formula.
    EXPECT_DOUBLE_EQ(t.shift, std::atan2(0.1, 1.0 + 0.1 * std::cos(std::numbers::pi / 2)) * 180.0 /
                                  std::numbers::pi);
    // The record states no target flow, so the regulation stays fixed.
    EXPECT_EQ(t.control->mode, net::TransformerControlMode::fixed);
    EXPECT_TRUE(has(msgs,
                    "line 9: angle regulation of D2BBBB21 D1AAAA11 1 states no type; read "
                    "as ASYM"));
  }
  {
    auto n = regulated(
        rec({{20, " "}, {40, "2"}, {46, "60"}, {52, "5"}, {55, "3"}, {59, "100"}, {65, "SYMM"}}),
        &msgs);
    const auto& t = (*n->branches)[0];
    // Position 3 with a step of 2 % gives 0.06. In the symmetrical type half of the added voltage
    // turns each side, so the angle is twice atan(h / d), here about 2.89 degrees, while the
    // magnitude stays at 1.
    const double x = 0.06, th = std::numbers::pi / 3;
    const double h = x * std::sin(th) / 2, d = x * std::cos(th) + 1;
    EXPECT_DOUBLE_EQ(t.tap, 1.0);
    EXPECT_NEAR(t.shift, 2 * std::atan2(h, d) * 180 / std::numbers::pi, 1e-12);
    EXPECT_EQ(t.control->mode, net::TransformerControlMode::active_flow);
    // The target of 100 MW changes its sign, as the branch starts at node 2 and not at node 1.
    EXPECT_EQ(t.control->band_min, -100.0);
    EXPECT_EQ(t.control->ntp, 11u);
    // Gives the angle in degrees for a total added voltage of `xs`. The ends of the range are 5
    // steps of 2 % either way, hence -0.1 and 0.1 below.
    auto shift_at = [&](double xs) {
      const double hs = xs * std::sin(th) / 2, ds = xs * std::cos(th) + 1;
      return 2 * std::atan2(hs, ds) * 180 / std::numbers::pi;
    };
    // Under active flow control the two tap limits hold phase shifts in degrees, not ratios.
    EXPECT_NEAR(t.control->tap_min, shift_at(-0.1), 1e-12);
    EXPECT_NEAR(t.control->tap_max, shift_at(0.1), 1e-12);
    EXPECT_EQ(t.extras.at("ucte_angle_regulation").get("type")->as_string(), "SYMM");
  }
  {
    // Only a step and a target are given. The target of -5 kV is dropped first and then the whole
    // regulation, as it lacks the step count and the position, so two findings come from one
    // record.
    auto n = regulated(rec({{20, " "}, {21, "1.0"}, {34, "-5"}}), &msgs);
    EXPECT_FALSE((*n->branches)[0].control.has_value());
    EXPECT_TRUE(has(msgs,
                    "line 9: phase regulation of D2BBBB21 D1AAAA11 1 has voltage target -5 "
                    "kV, which is not positive; the target is dropped"));
    EXPECT_TRUE(has(msgs,
                    "line 9: phase regulation of D2BBBB21 D1AAAA11 1 is incomplete (needs a "
                    "nonzero tap count, a tap position, and a voltage step); dropped"));
  }
  (void)rc::kAngle;
  // A regulation for an undeclared transformer is dropped with a finding and the read goes on,
  // unlike a line that names an undeclared node, which fails.
  UcteRead r = read(kHead + "##N\n##ZDE\n" + node("D1AAAA11", "0") + "\n##R\n" +
                rec({{1, "D1AAAA11 D1AAAA11 1"}, {21, "1"}, {27, "1"}, {30, "1"}}) + "\n");
  ASSERT_TRUE(r.result.ok());
  EXPECT_TRUE(has(r.messages,
                  "line 6: ##R regulation names transformer D1AAAA11 D1AAAA11 1, "
                  "which the ##T block does not declare; dropped"));
}

TEST(UcteReader, ColumnsAreCharacters) {
  // A geographical name with multi-byte letters keeps the later fields in
  // their columns; an invalid byte counts as one column.
  for (std::string name : {std::string("ÄÖÜäöüßÉÈ"), std::string("ab\xFF"
                                                                 "cd")}) {
    // The record is built with a blank name and cut open at byte 9, where column 10 begins. The
    // load of 12.5 further along has to be found in its own column afterwards.
    std::string line = node("D1AAAA11", "0", "", "12.5");
    std::string text = line.substr(0, 9) + name;
    // The umlaut name has 9 characters but 18 bytes in UTF-8, and the other has 5 bytes, one of
    // them not valid UTF-8. As many blanks are removed as the name takes columns, so a reader that
    // counted bytes would look for the load 9 places too early.
    const std::size_t chars = name == "ÄÖÜäöüßÉÈ" ? 9 : 5;
    text += line.substr(9 + chars);
    UcteRead r = read(kHead + "##N\n##ZDE\n" + text + "\n");
    ASSERT_TRUE(r.result.ok()) << r.result.error().display();
    ASSERT_EQ(r.result.value()->loads->size(), 1u);
    EXPECT_EQ((*r.result.value()->loads)[0].p, 12.5);
  }
}

TEST(UcteReader, CaseDateFromSourceName) {
  EXPECT_EQ(ucte::case_date_text("20070117_1030_x"), "2007-01-17T10:30");
  // Thirteen characters are enough; what follows the time, as in the name above, is ignored.
  EXPECT_EQ(ucte::case_date_text("20070131_2359"), "2007-01-31T23:59");
  // One rule is broken in each: month 13, day 32, hour 24, a hyphen as separator, a date of seven
  // digits and a time of three.
  for (std::string_view bad : {"20071317_1030", "20070132_1030", "20070117_2430", "20070117-1030",
                               "2007011_1030", "20070117_103"}) {
    EXPECT_FALSE(ucte::case_date_text(bad).has_value()) << bad;
  }
}

TEST(UcteReader, PublicSamples) {
  const auto dir = kelvane::testing::testdata_dir() / "ucte";
  // The sample files are optional, so the test is skipped when their directory is absent.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no UCTE test data";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".uct") continue;
    // The file name is passed as the source name, as a caller reading from disk would have it.
    UcteRead r = read(kelvane::testing::slurp(entry.path()), entry.path().filename().string());
    ASSERT_TRUE(r.result.ok()) << entry.path() << ": " << r.result.error().display();
    EXPECT_FALSE(net::validate_network(r.result.value(), "UCTE-DEF .uct").has_value());
    EXPECT_FALSE(r.result.value()->buses->empty()) << entry.path();
  }
}

// A Belgian load node and a French slack, then the X-nodes' country line.
std::string two_countries_then_x_nodes() {
  // Ends with the country line `##ZXX`, so what a caller appends first must be X-node records.
  // B1AAAA11 is bus 1 and F1AAAA11 bus 2; appended nodes are numbered from 3.
  return join({
      "##C 2007.05.01",
      "##N",
      "##ZBE",
      node("B1AAAA11", "0", "", "5.00000", "1.00000"),
      "##ZFR",
      node("F1AAAA11", "3", "400.00"),
      "##ZXX",
  });
}

// X-nodes: XA at the end of one line (with a load, a name, the equivalent
// status and a primary control static), XB between two lines (a tie line), XC at a
// transformer (a bus), XD at the end of an open line without a load.
std::string x_node_case() {
  // The four X-nodes become buses 3 to 6 in the order XA, XB, XC, XD, and the checks on bus
  // numbers and on the order of boundary lines rest on that. XB is the first node of both its
  // lines while XA and XD are the second of theirs, so both directions are covered.
  return two_countries_then_x_nodes() + join({
      rec({{1, "XA1BE_11"}, {10, "FR-BE Xnode"}, {23, "1"}, {25, "0"}, {34, "10.000"},
           {42, "2.0000"}, {98, "5.000"}}),
      node("XB1BE_11", "0"),
      node("XC1BE_21", "0", "", "3.00000"),
      node("XD1BE_11", "0"),
      "##L",
      rec({{1, "F1AAAA11 XA1BE_11 1"}, {21, "1"}, {23, "0.5000"}, {30, "5.0000"},
           {37, "10.00000"}, {46, "1000"}, {53, "TL A"}}),
      rec({{1, "XB1BE_11 B1AAAA11 1"}, {21, "0"}, {23, "1.0000"}, {30, "10.000"}}),
      rec({{1, "XB1BE_11 F1AAAA11 1"}, {21, "0"}, {23, "2.0000"}, {30, "20.000"}}),
      rec({{1, "B1AAAA11 XD1BE_11 1"}, {21, "8"}, {23, "1.0000"}, {30, "10.000"}}),
      "##T",
      rec({{1, "F1AAAA11 XC1BE_21 1"}, {21, "0"}, {23, "400.0"}, {29, "220.0"}, {35, "500.0"},
           {41, "0.5000"}, {48, "10.000"}}),
  });
}

TEST(UcteReader, XNodesAtLineEndsAreBoundaryAndTieLines) {
  UcteRead r = read(x_node_case());
  ASSERT_TRUE(r.result.ok()) << r.result.error().display();
  const net::BalancedNetwork& n = r.result.value();
  EXPECT_FALSE(net::validate_network(n, "UCTE-DEF .uct").has_value());
  // The calculation view keeps every node as a bus with its lines.
  ASSERT_EQ(n->buses->size(), 6u);
  // Four lines and one transformer: the detailed view is added beside the branches and takes none
  // of them away.
  EXPECT_EQ(n->branches->size(), 5u);
  ASSERT_TRUE(n->detailed_connectivity);
  const net::DetailedConnectivity& d = **n->detailed_connectivity;
  // Collects the buses that any voltage level holds. XA, XB and XD sit at line ends and belong to
  // no level, so 3, 4 and 6 must be missing.
  std::vector<net::BusNumber> placed;
  for (const auto& vl : d.voltage_levels)
    placed.insert(placed.end(), vl.buses.begin(), vl.buses.end());
  std::sort(placed.begin(), placed.end());
  EXPECT_EQ(placed, (std::vector<net::BusNumber>{1, 2, 5}));  // B1, F1 and XC

  // One for XA, two for XB as the halves of its tie line, one for XC and one for XD, in the order
  // of the nodes.
  ASSERT_EQ(d.boundary_lines.size(), 5u);
  const net::BoundaryLine& a = d.boundary_lines[0];
  EXPECT_EQ(a.component.local_id(), "F1AAAA11 XA1BE_11 1");
  // The level is named by the node code without its last character, the busbar.
  EXPECT_EQ(a.voltage_level.local_id(), "F1AAAA1");
  EXPECT_EQ(a.active_power_setpoint_mw, 10.0);
  EXPECT_EQ(a.reactive_power_setpoint_mvar, 2.0);
  // Boundary lines carry ohm and siemens as the record states them, where branches are per unit.
  // The small tolerance leaves room for rounding.
  EXPECT_NEAR(a.resistance_ohm, 0.5, 1e-12);
  EXPECT_NEAR(a.reactance_ohm, 5.0, 1e-12);
  EXPECT_NEAR(a.susceptance_siemens, 10e-6, 1e-18);
  EXPECT_EQ(a.pairing_key, "XA1BE_11");
  // The load row stays in the calculation tables, and the boundary line refers to it by its id,
  // which the check below looks up.
  ASSERT_TRUE(a.calculation_load);
  std::vector<std::string> load_ids;
  for (const auto& l : *n->loads) load_ids.push_back(l.uid.value_or(""));
  EXPECT_TRUE(has(load_ids, std::string(a.calculation_load->local_id())));
  EXPECT_EQ(d.boundary_lines[1].component.local_id(), "XB1BE_11 B1AAAA11 1");
  EXPECT_EQ(d.boundary_lines[2].component.local_id(), "XB1BE_11 F1AAAA11 1");
  EXPECT_EQ(d.boundary_lines[4].component.local_id(), "B1AAAA11 XD1BE_11 1");
  // XC at the end of a transformer: a bus in a level of its own, its load
  // a boundary line of no impedance on it, paired by its code.
  const net::BoundaryLine& c = d.boundary_lines[3];
  EXPECT_EQ(c.component.local_id(), "XC1BE_21 boundary");
  EXPECT_EQ(c.voltage_level.local_id(), "XC1BE_21_VL");
  EXPECT_EQ(c.pairing_key, "XC1BE_21");
  EXPECT_EQ(c.active_power_setpoint_mw, 3.0);
  EXPECT_EQ(c.resistance_ohm, 0.0);
  EXPECT_EQ(c.reactance_ohm, 0.0);
  EXPECT_EQ(c.susceptance_siemens, 0.0);
  ASSERT_TRUE(c.calculation_load);
  EXPECT_TRUE(has(load_ids, std::string(c.calculation_load->local_id())));
  bool on_its_bus = false;
  for (const auto& t : d.terminals)
    if (t.equipment.local_id() == "XC1BE_21 boundary") on_its_bus = t.connected && t.bus;
  EXPECT_TRUE(on_its_bus);
  ASSERT_EQ(d.tie_lines.size(), 1u);
  // The id of the tie line joins those of its two halves with a plus sign.
  EXPECT_EQ(d.tie_lines[0].component.local_id(), "XB1BE_11 B1AAAA11 1 + XB1BE_11 F1AAAA11 1");
  // The open line's boundary line is disconnected; its injection is 0.
  bool open_terminal = false;
  // An open end must be marked disconnected and must have no bus either.
  for (const auto& t : d.terminals)
    if (t.equipment.local_id() == "B1AAAA11 XD1BE_11 1") open_terminal = !t.connected && !t.bus;
  EXPECT_TRUE(open_terminal);
  EXPECT_EQ(d.boundary_lines[4].active_power_setpoint_mw, 0.0);
  // XD alone is named: XA states a load, XB ends two lines, and XC sits at a transformer and has a
  // load.
  EXPECT_TRUE(has(r.messages, "1 X-node(s) at the end of one line state no load; their boundary "
                              "line's p0 and q0 read as 0, a load of 0 MW at the node: XD1BE_11"));
  // The X-node's name and status and the line's name and current limit.
  bool named = false;
  for (const auto& m : d.component_metadata) {
    // Metadata of other components is passed over; what counts is the entry that bears the id of
    // XA's boundary line, which gathers data from both the node record and the line record.
    if (m.component.local_id() != "F1AAAA11 XA1BE_11 1") continue;
    named = m.name == "FR-BE Xnode" && m.properties.at("ucte_element_name") == "TL A" &&
            m.properties.at("ucte_node_status") == "1";
  }
  EXPECT_TRUE(named);
  // What a boundary line has no field for stays on the X-node's bus, named.
  EXPECT_TRUE(has(r.messages, "1 value(s) of X-nodes read as boundary line ends have no "
                              "boundary line field and stay in the extras of the node's "
                              "calculation bus: `ucte_primary_control_static` of XA1BE_11"));
  // Only the line to XA states a current limit, so there is a single group.
  ASSERT_EQ(d.operational_limit_groups.size(), 1u);
  // The limit of 1000 A is turned into about 658.2 MVA at 380 kV.
  EXPECT_NEAR(d.operational_limit_groups[0].apparent_power_limits->permanent_limit.value_or(0),
              std::sqrt(3.0) * 380.0 * 1000.0 / 1000.0, 1e-9);

  // Written as UCTE and read again: the same network.
  auto out = ucte::write_uct(n);
  ASSERT_TRUE(out.ok()) << out.error().display();
  UcteRead again = read(out.value().text);
  ASSERT_TRUE(again.result.ok()) << again.result.error().display();
  const net::BalancedNetwork& b = again.result.value();
  // Covers the levels, boundary lines, tie lines, terminals and limits in one comparison, ids and
  // order included.
  EXPECT_EQ(*b->detailed_connectivity, *n->detailed_connectivity);
  EXPECT_EQ(*b->loads, *n->loads);
  // (The slack's generator reads back with plant type F, as any generator
  // written without one.)
  ASSERT_EQ(b->buses->size(), n->buses->size());
  for (std::size_t i = 0; i < n->buses->size(); ++i) {
    EXPECT_EQ((*b->buses)[i].uid, (*n->buses)[i].uid) << i;
    EXPECT_EQ((*b->buses)[i].name, (*n->buses)[i].name) << i;
  }
  EXPECT_EQ(*b->branches, *n->branches);
}

TEST(UcteReader, XNodeWithAnInjectionBetweenTwoLinesIsATieLineWhoseHalvesStateIt) {
  // pypowsybl reads the tie line, each half with the X-node's whole load and
  // generation, and its load flow leaves them out: the calculation bus
  // holds none, and a UCTE write puts them back on the X-node.
  const std::string text = two_countries_then_x_nodes() + join({
      node("XB1BE_11", "2", "405.00", "50.0000", "10.0000", "-20.000", "-5.0000"),
      "##L",
      rec({{1, "XB1BE_11 B1AAAA11 1"}, {21, "0"}, {23, "1.0000"}, {30, "10.000"}}),
      rec({{1, "XB1BE_11 F1AAAA11 1"}, {21, "0"}, {23, "2.0000"}, {30, "20.000"}}),
  });
  UcteRead r = read(text);
  ASSERT_TRUE(r.result.ok()) << r.result.error().display();
  const net::BalancedNetwork& n = r.result.value();
  EXPECT_FALSE(net::validate_network(n, "UCTE-DEF .uct").has_value());
  ASSERT_TRUE(n->detailed_connectivity);
  const net::DetailedConnectivity& d = **n->detailed_connectivity;
  ASSERT_EQ(d.tie_lines.size(), 1u);
  ASSERT_EQ(d.boundary_lines.size(), 2u);
  // Each half states the full 50 MW and 10 MVAr, not a share. Adding up the two would count the
  // injection of the node twice.
  for (const net::BoundaryLine& half : d.boundary_lines) {
    EXPECT_EQ(half.active_power_setpoint_mw, 50.0);
    EXPECT_EQ(half.reactive_power_setpoint_mvar, 10.0);
    ASSERT_TRUE(half.generation);
    // The record has -20 in the load sign convention, which is 20 MW generated.
    EXPECT_EQ(half.generation->target_active_power_mw, 20.0);
    EXPECT_TRUE(half.generation->voltage_regulation_on);
    // No generator row exists for the node, so the halves have nothing to refer to.
    EXPECT_FALSE(half.calculation_generator);
  }
  const net::Bus& x = (*n->buses)[2];
  // The record says type 2, but with its generation moved to the halves nothing is left at this
  // bus to hold the voltage.
  EXPECT_EQ(x.kind, net::BusType::pq);
  ASSERT_EQ(n->generators->size(), 1u);  // the slack's alone
  for (const net::Load& l : *n->loads) {
    if (l.bus == x.id) {
      EXPECT_EQ(std::pair(l.p, l.q), std::pair(0.0, 0.0));
    }
  }
  EXPECT_TRUE(has(r.messages,
                  "1 X-node(s) between two lines hold a load or generation: each is read as a "
                  "tie line whose two halves state the whole of it as their p0/q0 and "
                  "generation, which a load flow of the tie line leaves out, so the node's "
                  "calculation bus holds none (a PQ bus, a load of 0 MW, no generator): "
                  "XB1BE_11"));

  auto out = ucte::write_uct(n);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& written = out.value().text;
  // The leading newline ties the match to the start of a record, so that the code in the second
  // place of an element id cannot match.
  const std::size_t at = written.find("\nXB1BE_11");
  ASSERT_NE(at, std::string::npos);
  // `at` is the newline itself, so `at + 34` is column 34, where the active load begins. Four
  // fields of 7 characters with 3 blanks between them make 31.
  EXPECT_EQ(written.substr(at + 34, 31), "50.0000 10.0000 -20.000 -5.0000");
  UcteRead again = read(written);
  ASSERT_TRUE(again.result.ok()) << again.result.error().display();
  const auto& back = (*again.result.value()->detailed_connectivity)->boundary_lines;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].active_power_setpoint_mw, 50.0);
  // The -5 MVAr of the record comes back as 5 generated, so the sign is turned once on the way out
  // and once on the way in.
  EXPECT_EQ(back[1].generation->target_reactive_power_mvar, 5.0);
}

TEST(UcteReader, XNodeAtATransformerWithoutLoadIsABoundaryLineOfNone) {
  const std::string text = join({
      "##C 2007.05.01",
      "##N",
      "##ZFR",
      node("F1AAAA11", "3", "400.00"),
      "##ZXX",
      node("XC1BE_21", "0"),
      "##T",
      rec({{1, "F1AAAA11 XC1BE_21 1"}, {21, "0"}, {23, "400.0"}, {29, "220.0"}, {35, "500.0"},
           {41, "0.5000"}, {48, "10.000"}}),
  });
  UcteRead r = read(text);
  ASSERT_TRUE(r.result.ok()) << r.result.error().display();
  const net::BalancedNetwork& n = r.result.value();
  EXPECT_FALSE(net::validate_network(n, "UCTE-DEF .uct").has_value());
  EXPECT_EQ(n->buses->size(), 2u);
  ASSERT_TRUE(n->detailed_connectivity);
  const auto& lines = (*n->detailed_connectivity)->boundary_lines;
  // The boundary line exists even though the node has no load, so the pairing code of the X-node
  // is not lost.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].active_power_setpoint_mw, 0.0);
  EXPECT_EQ(lines[0].pairing_key, "XC1BE_21");
  EXPECT_TRUE(has(r.messages, "1 X-node(s) at the end of one transformer state no load; their "
                              "boundary line's p0 and q0 read as 0, a load of 0 MW at the node: "
                              "XC1BE_21"));
}

TEST(UcteReader, XNodeAtSeveralLinesAndCouplersIsTheirBoundaryLines) {
  // As pypowsybl reads an X-node at lines and couplers: each a boundary line
  // with the X-node's injection, a coupler one of no impedance; the two
  // connected of several (or both of two) a tie line, which leaves the
  // injection out of the calculation; three connected a bus, as is.
  struct Case {
    // Status 0 is a line in operation and 8 one out of operation; 2 is a closed coupler and 7 an
    // open one.
    std::vector<std::pair<std::string, std::string>> ends;  // node, status
    // Of four ends with two connected, all four are boundary lines and the connected pair is one
    // tie line. With three ends connected no pair stands out, so both counts are 0 and the node
    // remains an ordinary bus.
    std::size_t lines, ties;
    // The X-node states 5 MW. The calculation keeps them unless a tie line forms, whose halves
    // then carry the injection, leaving 0.
    double load;  // the X-node's calculation load
  };
  const std::vector<Case> cases = {
      {{{"B1AAAA11", "0"}, {"F1AAAA11", "0"}, {"B1BBBB11", "8"}, {"F1BBBB11", "8"}}, 4, 1, 0.0},
      {{{"B1AAAA11", "0"}, {"F1AAAA11", "8"}, {"B1BBBB11", "8"}, {"F1BBBB11", "8"}}, 4, 0, 5.0},
      {{{"B1AAAA11", "8"}, {"F1AAAA11", "8"}, {"B1BBBB11", "8"}}, 3, 0, 5.0},
      {{{"B1BBBB11", "2"}, {"F1AAAA11", "0"}}, 2, 1, 0.0},
      {{{"B1BBBB11", "7"}, {"F1AAAA11", "0"}, {"F1BBBB11", "8"}}, 3, 0, 5.0},
      {{{"B1BBBB11", "2"}}, 1, 0, 5.0},
      {{{"B1AAAA11", "0"}, {"F1AAAA11", "0"}, {"B1BBBB11", "2"}}, 0, 0, 5.0},
  };
  for (const Case& c : cases) {
    // The four inner nodes are buses 1 to 4 and the X-node is bus 5. The `##L` block comes last so
    // that the loop below can go on adding records to it.
    std::string text = join({
        "##C 2007.05.01",
        "##N",
        "##ZBE",
        node("B1AAAA11", "0", "", "5.00000", "1.00000"),
        node("B1BBBB11", "0"),
        "##ZFR",
        node("F1AAAA11", "3", "400.00"),
        node("F1BBBB11", "0"),
        "##ZXX",
        node("XX1BE_11", "0", "", "5.00000", "1.00000"),
        "##L",
        rec({{1, "B1AAAA11 B1BBBB11 1"}, {21, "0"}, {23, "1.0000"}, {30, "10.000"}}),
        rec({{1, "F1AAAA11 F1BBBB11 1"}, {21, "0"}, {23, "1.0000"}, {30, "10.000"}}),
    });
    for (const auto& [end, status] : c.ends)
      text += rec({{1, end + " XX1BE_11 1"}, {21, status}, {23, "1.0000"}, {30, "10.000"}}) + "\n";
    // Puts the case text into the report of any failure further down, as the cases have no names.
    SCOPED_TRACE(text);
    UcteRead r = read(text);
    ASSERT_TRUE(r.result.ok()) << r.result.error().display();
    const net::BalancedNetwork& n = r.result.value();
    EXPECT_FALSE(net::validate_network(n, "UCTE-DEF .uct").has_value());
    // A network without detailed connectivity counts as 0 lines and 0 ties, which is what the case
    // with three connected ends expects.
    const std::size_t lines =
        n->detailed_connectivity ? (*n->detailed_connectivity)->boundary_lines.size() : 0;
    const std::size_t ties =
        n->detailed_connectivity ? (*n->detailed_connectivity)->tie_lines.size() : 0;
    EXPECT_EQ(std::pair(lines, ties), std::pair(c.lines, c.ties));
    for (const auto& l : *n->loads) {
      // Bus 5 is the X-node; the load of B1AAAA11 is also 5 MW and must not be mistaken for it.
      if (l.bus == 5) {
        EXPECT_EQ(l.p, c.load);
      }
    }
    // The X-node stayed a bus, so there is no boundary to inspect or to write back.
    if (lines == 0) continue;
    const auto& d = **n->detailed_connectivity;
    for (const auto& b : d.boundary_lines) {
      // Open ends state the injection of 5 MW as well, and so do those that form a tie line.
      EXPECT_EQ(b.active_power_setpoint_mw, 5.0);
      EXPECT_EQ(b.pairing_key, "XX1BE_11");
    }
    // No switch to the X-node, which no voltage level holds.
    EXPECT_TRUE(d.switches.empty());
    // Written as UCTE and read again: the same boundary.
    auto out = ucte::write_uct(n);
    ASSERT_TRUE(out.ok()) << out.error().display();
    UcteRead again = read(out.value().text);
    ASSERT_TRUE(again.result.ok()) << again.result.error().display();
    // Compares order and ids as well, so couplers must come back as couplers and open ends as open
    // ones.
    EXPECT_EQ((*again.result.value()->detailed_connectivity)->boundary_lines, d.boundary_lines);
    EXPECT_EQ((*again.result.value()->detailed_connectivity)->tie_lines, d.tie_lines);
  }
}

TEST(UcteReader, XNodesThatEndNoLineKeepTheNetworkWithoutHierarchy) {
  // XC at a transformer and a line, and an X-node at three lines: buses,
  // as is.
  const std::string text = join({
      "##C 2007.05.01",
      "##N",
      "##ZFR",
      node("F1AAAA11", "3", "400.00"),
      node("F1BBBB11", "0"),
      node("F1CCCC11", "0"),
      node("F1DDDD21", "0"),
      "##ZXX",
      node("XC1BE_21", "0", "", "3.00000"),
      node("XE1BE_11", "0"),
      "##L",
      rec({{1, "XE1BE_11 F1AAAA11 1"}, {21, "0"}, {23, "1.0000"}, {30, "10.000"}}),
      rec({{1, "XE1BE_11 F1BBBB11 1"}, {21, "0"}, {23, "1.0000"}, {30, "10.000"}}),
      rec({{1, "XE1BE_11 F1CCCC11 1"}, {21, "0"}, {23, "1.0000"}, {30, "10.000"}}),
      rec({{1, "XC1BE_21 F1DDDD21 1"}, {21, "0"}, {23, "1.0000"}, {30, "10.000"}}),
      "##T",
      rec({{1, "F1AAAA11 XC1BE_21 1"}, {21, "0"}, {23, "400.0"}, {29, "220.0"}, {35, "500.0"},
           {41, "0.5000"}, {48, "10.000"}}),
  });
  UcteRead r = read(text);
  ASSERT_TRUE(r.result.ok()) << r.result.error().display();
  // XC1BE_21 ends both a transformer and a line and XE1BE_11 ends three connected lines. Neither
  // becomes a boundary line, and the network then carries no detailed view at all.
  EXPECT_FALSE(r.result.value()->detailed_connectivity);
  // The load of XC1BE_21 stays on its bus; the missing hierarchy costs no calculation data.
  EXPECT_EQ(r.result.value()->loads->size(), 1u);

  // A code no record can be named by (a NUL in its spot) leaves the
  // X-node at a line end a bus too.
  const std::string nul = join({
      "##C 2007.05.01",
      "##N",
      "##ZFR",
      node(std::string("F1A\0AA11", 8), "3", "400.00"),
      "##ZXX",
      node("XA1BE_11", "0", "", "3.00000"),
      "##L",
      rec({{1, std::string("F1A\0AA11 XA1BE_11 1", 19)},
           {21, "0"},
           {23, "1.0000"},
           {30, "10.000"}}),
  });
  UcteRead n = read(nul);
  ASSERT_TRUE(n.result.ok()) << n.result.error().display();
  // XA1BE_11 ends a single line, which gives a boundary line when the code at the other end is an
  // ordinary one. The read itself still succeeds.
  EXPECT_FALSE(n.result.value()->detailed_connectivity);
}

}  // namespace
