/*
 * Feeds the CDF reader with sources built column by column and checks the network it returns
 * together with the findings it records. Small builders make the title, bus and branch cards, and
 * one wrapper runs the reader and keeps the result beside its findings. Many expected texts name a
 * line of the source or stand in a fixed order, so adding a card to a source shifts them. The last
 * test reads IEEE cases from the test data instead and compares them with their MATPOWER forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "matpower_testdata.hpp"
#include "tx/format/common/fixed_columns.hpp"
#include "tx/format/ieee_cdf/lines.hpp"
#include "tx/format/ieee_cdf/reader.hpp"
#include "tx/format/matpower/reader.hpp"
#include "ucte_test_util.hpp"

namespace {

using namespace kelvane;
using kelvane::testing::rec;
namespace cdf = tx::format::ieee_cdf;
namespace net = tx::network;

// What one run of the reader leaves behind. messages, codes and findings run in parallel: the same
// index in each belongs to the same finding.
struct Read {
  tx::TxResult<net::BalancedNetwork> result;
  std::vector<std::string> messages;
  std::vector<std::string> codes;
  std::vector<core::diagnostic::Diagnostic> findings;
};

// Reads a text as the source `case.cdf`. The collector lives just for this call, so its findings
// are copied into the returned value, whether the read succeeded or failed.
Read read(const std::string& text, std::optional<std::string_view> name = std::nullopt) {
  tx::collect::FindingCollector collector;
  auto result = cdf::read_cdf(text, name, std::string("case.cdf"), 0, collector);
  Read r{std::move(result), {}, {}, collector.findings};
  for (const auto& d : collector.findings) {
    r.messages.emplace_back(d.message());
    r.codes.emplace_back(d.code());
  }
  return r;
}

// Compares whole messages, so a text that is merely part of a finding does not count.
bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

std::string title(std::string_view date = "08/19/93", std::string_view mva = "100.0") {
  return rec({{2, date}, {32, mva}}) + "\n";
}

// A bus record: number, type, and the given fields at their columns.
std::string bus(std::string_view number, std::string_view type,
                std::initializer_list<std::pair<std::size_t, std::string_view>> more = {}) {
  // The zeros are written out because a blank field would raise a "read as zero" finding. The
  // limits in columns 91 and 99 are left blank, so a bus made without them counts among those that
  // state no voltage limits.
  std::string line = rec({{1, number},
                          {19, " 1"},
                          {21, "  1"},
                          {25, type},
                          {28, "1.0"},
                          {34, "0.0"},
                          {41, "0.0"},
                          {50, "0.0"},
                          {59, "0.0"},
                          {68, "0.0"},
                          {107, "0.0"},
                          {115, "0.0"}});
  // The extra fields are placed after the defaults, which lets a test replace a default at the
  // same column.
  for (const auto& [col, text] : more) tx::format::ucte::place_text(line, col, text);
  return line + "\n";
}

std::string branch(std::string_view from, std::string_view to, std::string_view type,
                   std::initializer_list<std::pair<std::size_t, std::string_view>> more = {}) {
  // Circuit 1 and a small series impedance are the defaults. No turns ratio is stated in column
  // 77, so a transformer type needs one in more or falls under the assumed unity ratio.
  std::string line =
      rec({{1, from}, {6, to}, {17, "1"}, {19, type}, {20, "0.01"}, {30, "0.1"}, {41, "0.0"}});
  for (const auto& [col, text] : more) tx::format::ucte::place_text(line, col, text);
  return line + "\n";
}

TEST(CdfColumns, CharactersAndWhiteSpace) {
  using tx::format::column_field;
  // Columns count from 1 and both ends belong to the field; the blanks around the 7 are trimmed.
  EXPECT_EQ(column_field("   7    ", 1, 4), "7");
  // A field that begins past the end of the line is absent, while one that merely runs past it, as
  // in the next case, is cut to what is there.
  EXPECT_EQ(column_field("ab", 3, 4), std::nullopt);
  EXPECT_EQ(column_field("abcd", 3, 9), "cd");
  EXPECT_EQ(column_field("\u00C4bc  9", 6, 6), "9");     // "Ä" is one column
  EXPECT_EQ(column_field("a\u3000x\u00A0", 2, 4), "x");  // White_Space trimmed
  EXPECT_EQ(column_field("\xFF\xFE"
                         "5",
                         3, 3),
            "5");                                       // each invalid byte one column
  EXPECT_EQ(column_field("a\tb", 2, 2), std::nullopt);  // a tab is one (blank) column
  // Ä and 30 blanks fill 31 columns but 32 bytes. Counted in bytes, the field would start one
  // place too early.
  EXPECT_EQ(cdf::title_card("\u00C4" + std::string(30, ' ') + "100.0", 32, 37), "100.0");
  EXPECT_TRUE(cdf::looks_like_ieee_cdf_text(" 08/19/93 \u00C4" + std::string(20, ' ') + "100.0\n"));
}

TEST(CdfValues, IntegersAndNumbers) {
  // An integer field may be written as a decimal or with an exponent as long as its value is
  // whole.
  EXPECT_EQ(cdf::parse_cdf_integer("12.0"), 12);
  EXPECT_EQ(cdf::parse_cdf_integer("1e3"), 1000);
  EXPECT_EQ(cdf::parse_cdf_integer("-7"), -7);
  // 9e15 is a whole number but too large to be accepted, and 1e999 exceeds what a double can hold.
  for (std::string_view bad : {"1.5", "9e15", "+", "-", "inf", "nan", "1e999", "x"}) {
    EXPECT_FALSE(cdf::parse_cdf_integer(bad).has_value()) << bad;
  }
  EXPECT_EQ(cdf::parse_cdf_number(".5"), 0.5);
  // Short plain decimals and the general path round alike.
  for (std::string_view t : {"0.1", "-2.675", "1.", "+7", "123456789012.345", "0.000000000000001",
                             "1234567890123456.7", "9007199254740993", "1.5e3", "-1E-2"}) {
    // The match with strtod is exact, with no tolerance. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, so a parser that rounds in another way shows up here.
    EXPECT_EQ(cdf::parse_cdf_number(t), std::strtod(std::string(t).c_str(), nullptr)) << t;
  }
  // -0.0 equals 0.0 in a comparison, so the sign has to be checked by its bit.
  EXPECT_TRUE(std::signbit(*cdf::parse_cdf_number("-0.0")));
  for (std::string_view bad : {"inf", "NaN", "1e999", "1.2.3", "e5"}) {
    EXPECT_FALSE(cdf::parse_cdf_number(bad).has_value()) << bad;
  }
}

TEST(CdfReader, TitleCard) {
  // Two-digit years from 70 on fall in the 1900s and those up to 69 in the 2000s. The day is not
  // checked against the month, so 02/31/93 passes, whereas month 13 is refused. A blank date and
  // 00/00/00 mean that no date is stated and raise no finding.
  const struct {
    std::string date;
    std::optional<std::string> case_date;
    bool finding;
  } dates[] = {
      {"08/19/93", "1993-08-19", false}, {"12/31/69", "2069-12-31", false},
      {"01/01/70", "1970-01-01", false}, {"02/31/93", "1993-02-31", false},
      {"1/ 2/ 3", "2003-01-02", false},  {"13/01/93", std::nullopt, true},
      {"8/19", std::nullopt, true},      {"00/00/00", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& d : dates) {
    // A title card and an end line make a readable case without buses, so even an unusable date
    // leaves the read successful.
    Read r = read(title(d.date) + "END OF DATA\n", "net");
    ASSERT_TRUE(r.result.ok()) << d.date;
    const auto& meta = r.result.value()->case_metadata;
    EXPECT_EQ(meta ? meta->case_date : std::nullopt, d.case_date) << d.date;
    // Comparing with the flag checks both ways: the finding must be there for an unusable date and
    // must be missing for the others.
    EXPECT_EQ(has(r.messages, "line 1: title card date `" + d.date +
                                  "` is not MM/DD/YY; no case date recorded"),
              d.finding)
        << d.date;
  }
  // A short title card takes its base from the columns it has.
  Read r = read(rec({{32, "50"}}) + "\nEND\n");
  ASSERT_TRUE(r.result.ok());
  EXPECT_EQ(r.result.value()->base_mva, 50.0);
  // With no name given and no title text on the card, the name comes out as `case`, which matches
  // the stem of the file name that read passes.
  EXPECT_EQ(r.result.value()->name, "case");
  r = read(rec({{11, "UW ARCHIVE"}, {32, "100"}, {39, "1962"}, {44, "W"}, {46, "IEEE 14"}}) + "\n");
  ASSERT_TRUE(r.result.ok());
  // With no name from the caller, the title text from column 46 on becomes the name.
  EXPECT_EQ(r.result.value()->name, "IEEE 14");
  EXPECT_EQ(r.result.value()->base_frequency, 60.0);
  // These three fields are reported together in one finding, and a title without them would raise
  // none.
  EXPECT_EQ(r.messages, std::vector<std::string>{
                            "line 1: title card originator `UW ARCHIVE`, year `1962`, season `W` "
                            "survive in the retained source only"});
}

TEST(CdfReader, Failures) {
  const std::string head = title();
  // Each text breaks one rule and must stop the read. The two number cases differ: 1.5 is no
  // integer, while -3.0 is read as the integer -3 and refused for its sign. A repeated bus names
  // both lines, 4 for the repeat and 3 for the first record.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"\n", "line 1: title card has no MVA base in columns 32-37"},
      {rec({{32, "0.0"}}), "line 1: title card MVA base `0.0` is not a positive number"},
      {rec({{32, "-100"}}), "line 1: title card MVA base `-100` is not a positive number"},
      {head + "BUS DATA\n" + bus("1.5", "0"),
       "line 3: bus number `1.5` in columns 1-4 is not an integer"},
      {head + "BUS DATA\n" + bus("-3.0", "0"), "line 3: bus number -3 is negative"},
      {head + "BUS DATA\n" + bus("", "0"), "line 3: record has no bus number in columns 1-4"},
      {head + "BUS DATA\n" + bus("1", "0", {{28, "  inf "}}),
       "line 3: final voltage `inf` in columns 28-33 is not a number"},
      {head + "BUS DATA\n" + bus("1", "0") + bus("1", "2"),
       "line 4: bus 1 is declared twice; the first record is at line 3"},
      {head + "BUS DATA\n" + bus("1", "0") + "-999\nBRANCH DATA\n" + branch("1", "2", "0"),
       "line 6: branch 1-2 references undeclared bus 2"},
  };
  for (const auto& c : cases) {
    Read r = read(c.text);
    ASSERT_FALSE(r.result.ok()) << c.text;
    // get_if gives null when the error is of another kind, so this also checks the kind before the
    // fields are read.
    const auto* e = r.result.error().get_if<tx::tx_error::FormatRead>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->format, "IEEE CDF");
    EXPECT_EQ(e->message, c.message);
    ASSERT_FALSE(r.findings.empty());
    // The finding that stops the read is the last one recorded, and it carries the same message as
    // the returned error.
    EXPECT_EQ(r.codes.back(), "PARSE.IEEE_CDF.MALFORMED");
    EXPECT_EQ(r.messages.back(), c.message);
    ASSERT_EQ(r.findings.back().spans().size(), 1u);
  }
  Read r = read("");
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error().get_if<tx::tx_error::FormatRead>()->message,
            "the source is empty; a CDF case opens with a title card");
  // An empty source is the exception: it returns an error but records no finding, and its message
  // names no line.
  EXPECT_TRUE(r.findings.empty());
}

TEST(CdfReader, SectionsAndTerminators) {
  const std::string text = title() + "record before\n-999\nbus data follows 3 items\n" +
                           bus("1", "3") + bus("2", "0") + "-99\n-999\n   BRANCH DATA FOLLOWS\n" +
                           "BRANCH DATA FOLLOWS 1 ITEM\n" + branch("1", "2", "0") +
                           "LOSS ZONES FOLLOWS\n  1 ZONE\n" + "INTERCHANGE DATA\n" +
                           rec({{1, " 1"}, {4, "   9"}, {21, "   1.0"}}) +
                           "\n-9\nTIE LINES\n   1\n-999\nEND OF DATA\n\n"
                           "trailer\nmore\n";
  Read r = read(text);
  ASSERT_TRUE(r.result.ok()) << r.result.error().display();
  const std::vector<std::string> expected = {
      "line 2: record outside a section is ignored",
      "line 3: terminator `-999` outside a section is ignored",
      "line 7: bus data section ends with `-99` rather than `-999`",
      "line 4: bus data header declares 3 item(s); 2 record(s) follow",
      "line 8: terminator `-999` outside a section is ignored",
      "line 9: record outside a section is ignored",
      "line 12: branch data section is not closed by `-999`",
      "line 14: loss zone section is not closed by `-99`",
      "line 15: record has no interchange tolerance in columns 29-35; read as zero",
      "line 18: record has no tie line bus numbers in columns 11-14; read as no tie line",
      "line 22: text after END OF DATA is ignored",
      "line 15: interchange slack bus 9 of area 1 is not declared; the area has no slack bus",
  };
  std::vector<std::string> got = r.messages;
  // The counted findings and the bus fields' defaults are checked elsewhere.
  std::erase_if(got, [](const std::string& m) {
    // These two words pick out the findings on retained and assumed values, which are left out of
    // the comparison.
    return m.find("survive") != std::string::npos || m.find("assumed") != std::string::npos;
  });
  EXPECT_EQ(got, expected);
  EXPECT_EQ(r.result.value()->areas->size(), 1u);
  // The area itself is kept; it merely loses the slack bus that no record declares.
  EXPECT_FALSE((*r.result.value()->areas)[0].slack_bus.has_value());
}

TEST(CdfReader, StrayBytesInHeadersAndRecords) {
  // A byte that is no UTF-8 (0x85 alone is not U+0085) is part of a token.
  Read r = read(title() + "BUS \x85 DATA 1 ITEMS\n" + bus("1", "3") + "-999\n\xA0\x85\n");
  ASSERT_TRUE(r.result.ok()) << r.result.error().display();
  EXPECT_TRUE(has(r.messages, "line 5: record outside a section is ignored"));
  r = read(title() + "BUS DATA 1\u2003ITEMS\n" + bus("1", "3") + "-999\n");
  ASSERT_TRUE(r.result.ok());
  EXPECT_FALSE(has(r.messages, "line 2: bus data header declares 1 item(s); 1 record(s) follow"));
}

TEST(CdfReader, EndOfTextInsideASection) {
  // Cutting the record after column 26 keeps its number and type and drops every field from column
  // 28 on. The source then ends with no terminator.
  Read r = read(title() + "BUS DATA FOLLOWS\n" + bus("1", "0", {{26, ""}}).substr(0, 26) + "\n");
  ASSERT_TRUE(r.result.ok());
  const std::vector<std::string> expected = {
      "line 3: record has no final voltage in columns 28-33; read as zero",
      "line 3: record has no final angle in columns 34-40; read as zero",
      "line 3: record has no load MW in columns 41-49; read as zero",
      "line 3: record has no load MVAr in columns 50-58; read as zero",
      "line 3: record has no generation MW in columns 59-67; read as zero",
      "line 3: record has no generation MVAr in columns 68-75; read as zero",
      "line 3: record has no shunt conductance in columns 107-114; read as zero",
      "line 3: record has no shunt susceptance in columns 115-122; read as zero",
      "line 3: bus data section is not closed by `-999`",
      "1 bus(es) state no voltage limits; vmax 1.1 and vmin 0.9 p.u. assumed",
  };
  // The whole list is compared, order included: first the missing fields by column, then the open
  // section, then the summary over all buses.
  EXPECT_EQ(r.messages, expected);
  // The end-of-text finding has an empty span at the end of the text.
  const auto& spans = r.findings[8].spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].byte_start, spans[0].byte_end);
}

TEST(CdfReader, BusesAndTheirElements) {
  // Bus n is on line n + 2. Columns 91 and 99 hold voltage limits on a type 1 bus and MVAr limits
  // on a type 2 bus, so buses 3 and 4 test the former and buses 5 and 9 the latter.
  const std::string text =
      title("08/19/93", "100.0") + "BUS DATA FOLLOWS\n" + bus("1", "3") +
      bus("2", "0", {{41, "50.0"}, {50, "10.0"}}) + bus("3", "1", {{91, "1.05"}, {99, "0.95"}}) +
      bus("4", "1", {{91, "0.95"}, {99, "1.05"}}) +
      bus("5", "2", {{59, "80.0"}, {85, "1.02"}, {91, "50"}, {99, "-20"}, {124, "6"}}) +
      bus("6", "0", {{91, "5"}, {115, "0.19"}}) + bus("7", "7") + bus("8", "2", {{124, "99"}}) +
      bus("9", "2", {{59, "-9.0"}, {99, "-20"}}) + "-999\nEND OF DATA\n";
  Read r = read(text);
  ASSERT_TRUE(r.result.ok()) << r.result.error().display();
  const auto& n = r.result.value();
  const auto& buses = *n->buses;
  ASSERT_EQ(buses.size(), 9u);
  EXPECT_EQ(buses[0].kind, net::BusType::ref);
  EXPECT_EQ(buses[2].vmax, 1.05);
  EXPECT_EQ(buses[2].vmin, 0.95);
  // Bus 4 states a maximum of 0.95 below its minimum of 1.05. Such a pair is not used, and the
  // default limits apply as if none were stated.
  EXPECT_EQ(buses[3].vmax, 1.1);
  EXPECT_EQ(buses[6].kind, net::BusType::pq);
  const auto& gens = *n->generators;
  ASSERT_EQ(gens.size(), 6u);  // buses 1, 3, 4, 5, 8 and 9
  // Bus 2 alone has a load, and bus 6 the one shunt: fields of zero make no element.
  ASSERT_EQ(n->loads->size(), 1u);
  ASSERT_EQ(n->shunts->size(), 1u);
  // The susceptance is stated per unit and stored in MVAr on the system base: 0.19 times 100 is
  // 19.
  EXPECT_DOUBLE_EQ((*n->shunts)[0].b, 19.0);
  // Finds a generator by its bus, as not every bus has one and positions in the list differ from
  // bus numbers. The pointer leads into the network held by r and is null when the bus has no
  // generator.
  const auto gen_at = [&](net::BusNumber bus) -> const net::Generator* {
    for (const auto& g : gens) {
      if (g.bus == bus) return &g;
    }
    return nullptr;
  };
  // MVAr limits of the voltage-holding buses: as stated, and none (unlimited)
  // when both are zero or blank, as the swing bus of type 3 and bus 8 state.
  const struct {
    net::BusNumber bus;
    double qmax, qmin;
  } limits[] = {{1, 9999.0, -9999.0}, {3, 0.0, 0.0}, {5, 50.0, -20.0}, {8, 9999.0, -9999.0},
                {9, 0.0, -20.0}};
  // One stated limit is enough for the pair to be taken as it stands: bus 9 gives -20 and a blank,
  // which becomes 0 and not 9999. Bus 3 is of type 1, so its limits are not opened up but stay at
  // its reactive output of 0.
  for (const auto& c : limits) {
    const net::Generator* g = gen_at(c.bus);
    ASSERT_NE(g, nullptr) << c.bus;
    EXPECT_EQ(g->qmax, c.qmax) << c.bus;
    EXPECT_EQ(g->qmin, c.qmin) << c.bus;
  }
  const net::Generator* g5 = gen_at(5);
  // No active power range: pmin 0, or the output of a unit that absorbs.
  EXPECT_EQ(g5->pmin, 0.0);
  EXPECT_EQ(gen_at(9)->pg, -9.0);
  EXPECT_EQ(gen_at(9)->pmin, -9.0);
  EXPECT_TRUE(has(r.messages,
                  "1 of them generate negative active power; their pmin is that value, not 0 MW"));
  // The setpoint comes from column 85, not from the final voltage of 1.0 in column 28.
  EXPECT_EQ(g5->vg, 1.02);
  // Column 124 names bus 6, which is declared, so it is taken over. Bus 8 names 99, which is not,
  // and keeps regulating itself.
  EXPECT_EQ(g5->regulated_bus, 6u);
  EXPECT_TRUE(g5->voltage_regulation_on);
  EXPECT_TRUE(has(r.messages, "line 9: bus 7 type 7 is outside 0 through 3; read as type 0 (PQ)"));
  EXPECT_TRUE(has(r.messages,
                  "line 10: remote controlled bus 99 is not declared; the generator "
                  "at bus 8 regulates its own bus"));
  // Eight of the nine: bus 3 is the one with usable limits, and bus 4 counts here for its reversed
  // pair.
  EXPECT_TRUE(has(r.messages,
                  "8 bus(es) state no voltage limits; vmax 1.1 and vmin 0.9 p.u. "
                  "assumed"));
  // Buses 1 and 8; buses 5 and 9 each state at least one limit that is not zero.
  EXPECT_TRUE(has(r.messages,
                  "2 voltage-holding generator(s) state no MVAr limits (both zero or blank); "
                  "qmax 9999 and qmin -9999 MVAr assumed"));
  // This is bus 6, whose 5 in column 91 has no use on a type 0 bus. Bus 7 is read as type 0 too
  // but leaves both limits blank.
  EXPECT_TRUE(has(r.messages,
                  "1 unregulated (type 0) bus(es) state MVAr or voltage limits, "
                  "which survive in the retained source only"));
  EXPECT_TRUE(has(r.messages,
                  "6 generator(s): the format states no active power limits or "
                  "machine base; pmin 0 MW, pmax 9999 MW, and mbase equal to the 100 "
                  "MVA system base assumed"));
}

TEST(CdfReader, BranchesAndControls) {
  std::string buses = "BUS DATA FOLLOWS\n";
  for (int i = 1; i <= 4; ++i) buses += bus(std::to_string(i), i == 1 ? "3" : "0");
  const std::string text = title() + buses + "-999\nBRANCH DATA FOLLOWS\n" +
                           branch("1", "2", "1", {{17, "2"}}) +      // tap 1.0
                           branch("1", "3", "0", {{77, "0.978"}}) +  // fixed tap
                           branch("1", "4", "4") +                   // phase shifter
                           branch("2", "3", "2",
                                  {{69, "   4"},
                                   {74, "1"},
                                   {77, "1.0"},
                                   {91, "0.9"},
                                   {98, "1.1"},
                                   {105, "0.00625"},
                                   {113, "0.95"},
                                   {120, "1.05"}}) +
                           branch("2", "4", "2",
                                  {{74, "2"},
                                   {77, "1.0"},
                                   {91, "0.9"},
                                   {98, "1.1"},
                                   {105, "0.2"},
                                   {113, "0.95"},
                                   {119, "1.05"}}) +
                           branch("3", "4", "9", {{20, "0.00"}, {30, "0.0"}, {74, "5"}}) +
                           "-999\nEND OF DATA\n";
  Read r = read(text);
  ASSERT_TRUE(r.result.ok()) << r.result.error().display();
  const auto& br = *r.result.value()->branches;
  ASSERT_EQ(br.size(), 6u);
  EXPECT_EQ(br[0].tap, 1.0);
  // A circuit other than 1 is kept as an extra. The next branch has circuit 1 and therefore no
  // extras at all.
  EXPECT_EQ(br[0].extras.at("ieee_cdf_circuit").as_u64(), 2u);
  EXPECT_FALSE(br[0].control.has_value());
  // Type 0 would be a line, but a stated turns ratio is still taken over.
  EXPECT_EQ(br[1].tap, 0.978);
  EXPECT_TRUE(br[1].extras.empty());
  ASSERT_TRUE(br[2].control.has_value());
  EXPECT_EQ(br[2].control->mode, net::TransformerControlMode::active_flow);
  // The type 4 branch states no limits, band or step, so its control block holds default values:
  // -180 here and 33 positions below.
  EXPECT_EQ(br[2].control->tap_min, -180.0);
  EXPECT_EQ(br[2].control->ntp, 33u);
  EXPECT_FALSE(br[2].control->controlled_bus.has_value());
  // The number of positions follows from range and step: 1.1 - 0.9 = 0.2, divided by 0.00625 gives
  // 32 steps and so 33 positions. The next branch has a step of 0.2, which gives one step and two
  // positions.
  EXPECT_EQ(br[3].control->ntp, 33u);
  // Bus 4 is named in column 69 and is not a terminal of branch 2-3.
  EXPECT_EQ(br[3].control->controlled_bus, 4u);
  EXPECT_EQ(br[3].control->band_min, 0.95);
  EXPECT_EQ(br[4].control->ntp, 2u);
  // No controlled bus is named here; side 2 selects the terminal, which is the to bus of branch
  // 2-4.
  EXPECT_EQ(br[4].control->controlled_bus, 4u);
  // "0.95  1" in columns 113-119 is no number: the limits shift one column left.
  EXPECT_EQ(br[4].control->band_min, 0.95);
  EXPECT_EQ(br[4].control->band_max, 1.05);
  // The last eleven messages are those checked here, so the number must match the length of the
  // list below. The two transformers without a ratio are the type 1 and type 4 branches; the type
  // 9 branch has no ratio either but is read as a line. Its zero impedance is reported and does
  // not stop the read.
  const std::vector<std::string> tail(r.messages.end() - 11, r.messages.end());
  const std::vector<std::string> expected = {
      "line 14: branch 3-4 type 9 is outside 0 through 4; read as a line when the turns ratio is "
      "zero and as a fixed tap transformer otherwise",
      "line 14: branch 3-4 states zero series impedance, which the format forbids; the matrix "
      "builders reject the branch",
      "line 14: branch 3-4 side 5 is outside 0 through 2; read as 0 (the controlled bus is one of "
      "the terminals)",
      "4 bus(es) state no voltage limits; vmax 1.1 and vmin 0.9 p.u. assumed",
      "1 generator(s): the format states no active power limits or machine base; pmin 0 MW, pmax "
      "9999 MW, and mbase equal to the 100 MVA system base assumed",
      "1 voltage-holding generator(s) state no MVAr limits (both zero or blank); qmax 9999 and "
      "qmin -9999 MVAr assumed",
      "2 transformer(s) of type 1 through 4 state no turns ratio; unity ratio assumed",
      "1 regulating transformer(s) state no tap limits; the PSS/E default control block values "
      "assumed",
      "1 regulating transformer(s) state no controlled quantity band; the PSS/E default control "
      "block values assumed",
      "1 regulating transformer(s) state no step size; the PSS/E default control block values "
      "assumed",
      "branch area, loss zone, and sequence columns of 6 branch(es) survive in the retained "
      "source only",
  };
  EXPECT_EQ(tail, expected);
}

// The IEEE cases in CDF form agree with their MATPOWER forms.
TEST(CdfReader, AgreesWithMatpowerForms) {
  const auto dir = kelvane::testing::testdata_dir();
  // The case files are not part of the source of this test, so without their directory it is
  // skipped rather than failed.
  if (!std::filesystem::is_directory(dir / "ieee-cdf")) GTEST_SKIP() << "no CDF test data";
  for (const auto& [cdf_name, m_name] :
       {std::pair{"ieee14cdf.txt", "case14.m"}, std::pair{"ieee30cdf.txt", "case_ieee30.m"}}) {
    const auto m_path = dir / "matpower" / m_name;
    Read r = read(kelvane::testing::slurp(dir / "ieee-cdf" / cdf_name), "ieee");
    ASSERT_TRUE(r.result.ok()) << cdf_name << ": " << r.result.error().display();
    // The CDF form has been read and checked by now; just the comparison is left out when its
    // counterpart is missing.
    if (!std::filesystem::exists(m_path)) continue;
    tx::collect::FindingCollector mc;
    auto m = tx::format::matpower::read_case(kelvane::testing::slurp(m_path), "m", mc);
    ASSERT_TRUE(m.ok());
    const auto& a = r.result.value();
    const auto& b = m.value();
    // The loops below index both lists with one counter, so a difference in size has to end the
    // test here.
    ASSERT_EQ(a->buses->size(), b->buses->size()) << cdf_name;
    ASSERT_EQ(a->branches->size(), b->branches->size()) << cdf_name;
    ASSERT_EQ(a->generators->size(), b->generators->size()) << cdf_name;
    for (std::size_t i = 0; i < a->buses->size(); ++i) {
      // Records are paired by position, which requires both files to list buses, branches and
      // generators in the same order.
      EXPECT_EQ((*a->buses)[i].id, (*b->buses)[i].id);
      EXPECT_EQ((*a->buses)[i].kind, (*b->buses)[i].kind) << cdf_name << " bus " << i;
    }
    for (std::size_t i = 0; i < a->branches->size(); ++i) {
      const auto& x = (*a->branches)[i];
      const auto& y = (*b->branches)[i];
      EXPECT_EQ(x.from, y.from);
      EXPECT_EQ(x.to, y.to);
      EXPECT_NEAR(x.r, y.r, 1e-9);
      EXPECT_NEAR(x.x, y.x, 1e-9);
      EXPECT_NEAR(x.b, y.b, 1e-9);
      // A ratio of 0 stands for 1.
      auto ratio = [](double t) { return t == 0.0 ? 1.0 : t; };
      // Without this mapping, a line stored with ratio 0 in one form and 1 in the other would
      // count as a difference.
      EXPECT_NEAR(ratio(x.tap), ratio(y.tap), 1e-9) << cdf_name << " branch " << i;
    }
    for (std::size_t i = 0; i < a->generators->size(); ++i) {
      EXPECT_EQ((*a->generators)[i].bus, (*b->generators)[i].bus);
      // Just the bus and the active power are compared for generators; limits and cost are left
      // out, and the CDF form states no active power limits.
      EXPECT_NEAR((*a->generators)[i].pg, (*b->generators)[i].pg, 1e-9);
    }
  }
}

}  // namespace
