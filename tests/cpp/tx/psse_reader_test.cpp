// Reading RAW case texts: file structure, records and the passes after
// assembly.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "matpower_testdata.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/records.hpp"
#include "tx/format/psse/structure.hpp"

namespace ps = kelvane::tx::format::psse;
namespace net = kelvane::tx::network;
namespace codes = kelvane::core::diagnostic::codes;
using kelvane::tx::collect::FindingCollector;
using kelvane::tx::collect::Location;

namespace {

// Result of one reading attempt. A successful read fills `network` and leaves `error` empty; a
// failed one does the reverse. `collector` keeps what was reported before a failure too, so
// findings can be checked in both cases.
struct Read {
  std::optional<net::BalancedNetwork> network;
  std::string error;
  FindingCollector collector;

  // The findings as "CODE message" texts.
  std::vector<std::string> findings() const {
    // Code and message are joined by one blank, in the order they were reported. Comparing the
    // whole vector therefore also catches extra, missing or reordered findings.
    std::vector<std::string> out;
    for (const auto& d : collector.findings)
      out.push_back(std::string(d.code()) + " " + std::string(d.message()));
    return out;
  }
  // Requires a network: dereferencing an empty optional is undefined behaviour. This is why tests
  // assert on `network`, printing `error`, before they go through here.
  const net::BalancedNetwork& net() const { return *network; }
};

// Runs the reader over a text held in memory, without passing a case name, and folds its result
// type into a `Read`, so that a test can compare a message without unpacking the error first.
Read read(std::string_view text, ps::RawReadOptions opts = {}) {
  Read r;
  // Set before reading, since with location tracking off the reader leaves it as it is and
  // findings then carry this placeholder.
  r.collector.location = Location{0, 0, "case.raw", 0};
  auto res = ps::read_raw(text, std::nullopt, r.collector, opts);
  if (res.ok()) {
    r.network = std::move(res).value();
  } else {
    // `get_if` yields null for other kinds of error, which then fall back to their display text. A
    // FormatRead gives its bare message, so the expected strings need no prefix.
    const auto* fr = res.error().get_if<kelvane::tx::tx_error::FormatRead>();
    r.error = fr != nullptr ? fr->message : res.error().display();
  }
  return r;
}

std::string case_text(std::string_view body, std::string_view header = "0, 100.0, 33") {
  return std::string(header) + "\nTITLE\n\n" + std::string(body);
}

// A finding code and message that contains `part`.
bool has_finding(const Read& r, std::string_view code, std::string_view part) {
  // The code must match exactly while the message needs only to contain `part`, which keeps a
  // check independent of line numbers and counts within the message.
  for (const auto& d : r.collector.findings)
    if (d.code() == code && std::string_view(d.message()).find(part) != std::string_view::npos)
      return true;
  return false;
}

}  // namespace

TEST(PsseReader, HeaderAndTitles) {
  // Each row breaks one header field and pins the exact message. An empty field counts as missing
  // (`0,,33`), whereas text in its place counts as not a number. Zero and negative values get the
  // range message.
  const struct {
    std::string_view text;
    std::string_view error;
  } failures[] = {
      {"", "empty file"},
      {"\n  \n@!comment\n", "empty file"},
      {"0\n", "missing SBASE in header"},
      {"0,,33\n", "missing SBASE in header"},
      {"0, abc\n", "header SBASE is not a number"},
      {"0, 0\n", "header SBASE must be positive and finite, got 0"},
      {"0, -100, 36\n", "header SBASE must be positive and finite, got -100"},
      {"0, 100, 36\n",
       "header REV \"36\" is not a supported revision; expected integral 32, 33, 34, or 35"},
      {"0, 100, 33.5\n",
       "header REV \"33.5\" is not a supported revision; expected integral 32, 33, 34, or 35"},
      {"0, 100, abc, 0, 0, x\n",
       "header REV \"abc\" is not a supported revision; expected integral 32, 33, 34, or 35"},
      {"0, 100, 33, 0, 0, x\n", "header BASFRQ \"x\" is not a number"},
      {"0, 100, 33, 0, 0, -50\n",
       "header BASFRQ must be positive and finite when present, got -50"},
  };
  for (const auto& c : failures) EXPECT_EQ(read(c.text).error, c.error) << c.text;

  // An `@` line is skipped as a comment before the header, but directly after the header the same
  // kind of line is taken as the title. With REV and BASFRQ left out, the frequency is 60.
  Read plain = read("@ before\n0, 250\n@title\n");
  ASSERT_TRUE(plain.network) << plain.error;
  EXPECT_EQ(plain.net()->name, "@title");
  EXPECT_EQ(plain.net()->base_mva, 250.0);
  EXPECT_EQ(plain.net()->base_frequency, 60.0);
  EXPECT_TRUE(plain.net()->buses->empty());

  // REV `34.0` is accepted because its value is integral, and a blank title leaves the network
  // named `case`.
  Read named = read("0, 100, 34.0, 0, 1, 50\n  \n");
  ASSERT_TRUE(named.network);
  EXPECT_EQ(named.net()->name, "case");
  EXPECT_EQ(named.net()->base_frequency, 50.0);
  // The revision is judged by numeric value, not spelling: `3.4e1` is 34. Without a REV field it
  // is 33.
  EXPECT_EQ(ps::raw_revision("\n@x\n0, 100, 3.4e1\n").value(), 34u);
  EXPECT_EQ(ps::raw_revision("0, 100\n").value(), 33u);
}

TEST(PsseReader, SectionNaming) {
  // A bare terminator opens the next section of the revision's order, so
  // positional files keep every section.
  auto path = kelvane::testing::testdata_dir() / "psse-raw" / "parser_test_e.raw";
  // The case files are separate test data, so their absence skips the test instead of failing it.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no test data";
  Read e = read(kelvane::testing::slurp(path));
  ASSERT_TRUE(e.network) << e.error;
  EXPECT_EQ(e.findings(),
            std::vector<std::string>{"READ.PSSE.SECTION_UNSUPPORTED PSS/E MULTI-TERMINAL DC "
                                     "section (7 record line(s)) is not modeled: preserved only "
                                     "in a same-format .raw echo, dropped on any other write"});

  const std::string buses = "1,'A',345\n2,'B',345\n";
  // The first `0` closes the buses and opens the loads, the second opens the fixed shunts. A
  // miscount would put the last record into another section, and one of the two sizes would be
  // wrong.
  Read bare = read(case_text(buses + "0\n1,'1',1,1,1,10,5\n0\n2,'1',1,0,50\n"));
  ASSERT_TRUE(bare.network) << bare.error;
  EXPECT_EQ(bare.net()->loads->size(), 1u);
  EXPECT_EQ(bare.net()->shunts->size(), 1u);

  // END OF BRANCH without BEGIN: switching devices in 35, transformers before.
  const std::string branch_end =
      "0 / END OF BUS DATA, BEGIN BRANCH DATA\n0 / END OF BRANCH DATA\n1,2\n";
  // The record `1,2` names only two buses, which is enough for a switching device, so revision 35
  // yields one switch from it.
  Read r35 = read(case_text(buses + branch_end, "0, 100, 35"));
  ASSERT_TRUE(r35.network) << r35.error;
  EXPECT_EQ(r35.net()->switches->size(), 1u);
  // In revision 33 the same `1,2` starts a transformer instead. The two added lines serve as its
  // impedance line and first winding line, and the text ends where the second winding line is due.
  Read r33 = read(case_text(buses + branch_end + "1,2,'1',0.1,0.2\n1,1\n"));
  EXPECT_EQ(r33.error, "PSS/E transformer record ended before winding data line 2");

  Read zone = read(case_text(buses + "0 / END OF BUS DATA, BEGIN ZONE DATA\n1,'Z1'\n2,'Z2'\nq\n"));
  ASSERT_TRUE(zone.network) << zone.error;
  EXPECT_EQ(zone.findings(), (std::vector<std::string>{
                                 "READ.PSSE.SOURCE_MALFORMED PSS/E text ends at line 9 inside "
                                 "the ZONE section, before its terminator record 0 and without "
                                 "the closing Q line; the case may be cut short: the records "
                                 "before the end are read",
                                 "READ.PSSE.SECTION_UNSUPPORTED PSS/E ZONE section (3 record "
                                 "line(s)) is not modeled: preserved only in a same-format .raw "
                                 "echo, dropped on any other write"}));

  // An end marker stops reading; a lower-case q stays a record line.
  Read q = read(case_text(buses + "Q\n3,'C'\n"));
  // Bus 3 stands after `Q` and must not be read, so two buses remain.
  EXPECT_EQ(q.net()->buses->size(), 2u);
  EXPECT_EQ(read(case_text(buses + "q\n")).error, "bus record missing numeric id (field I)");
}

TEST(PsseReader, SubstationSectionsAndRevision32) {
  // Deliberately has neither a closing `0` nor a `Q`, so that the report of a cut-short text can
  // be checked along with the section names.
  const std::string sub =
      "1,'A',345\n0 / END OF BUS DATA, BEGIN SUBSTATION DATA\n1,'S1'\n"
      "0 / END OF SUBSTATION DATA, BEGIN SUBSTATION NODE DATA\n1,'N'\n";
  // Revision 35 reads its substation block; revision 33 has none and
  // reports the sections as unmodelled.
  Read r35 = read(case_text(sub, "0, 100, 35"));
  ASSERT_TRUE(r35.network) << r35.error;
  // The text ends inside the node section: the one finding says so.
  ASSERT_EQ(r35.collector.findings.size(), 1u);
  EXPECT_TRUE(has_finding(r35, "READ.PSSE.SOURCE_MALFORMED", "PSS/E text ends at line"));
  EXPECT_EQ((*r35.net()->detailed_connectivity)->substations.size(), 1u);
  Read r33 = read(case_text(sub));
  // One finding for each of the two unmodelled sections and one for the text that ends without a
  // terminator.
  EXPECT_EQ(r33.collector.findings.size(), 3u);
  EXPECT_TRUE(
      has_finding(r33, "READ.PSSE.SECTION_UNSUPPORTED", "PSS/E SUBSTATION NODE section (1"));

  // Everything after the slash is a comment, so the second line is a record with no fields. The
  // read fails on it, yet the findings made up to then are still available.
  Read r32 = read(case_text("1,'A',345\n/ empty\n", "0, 100, 32"));
  EXPECT_EQ(r32.error, "bus record missing numeric id (field I)");
  // Index 1, because bus 1 with its three fields is already short of the nine that revision 32
  // reads and was reported first.
  EXPECT_EQ(r32.findings().at(1),
            "READ.PSSE.VALUE_DEFAULTED PSS/E revision 32 BUS DATA record beginning \"\" has 0 "
            "field(s); the revision 32 layout reads 9 fields through VA, so the missing fields "
            "took their defaults");
  // The bus is written out with all nine fields here, leaving the area record, with two of its
  // four, as the only one to report.
  Read area = read(case_text("1,'A',345,1,1,1,1,1,0\n0 / END OF BUS DATA, BEGIN AREA DATA\n1, 0\n0\nQ\n",
                             "0, 100, 32"));
  ASSERT_TRUE(area.network) << area.error;
  EXPECT_EQ(area.findings(),
            std::vector<std::string>{
                "READ.PSSE.VALUE_DEFAULTED PSS/E revision 32 AREA DATA record beginning \"1\" has "
                "2 field(s); the revision 32 layout reads 4 fields through PTOL, so the missing "
                "fields took their defaults"});
}

TEST(PsseReader, SystemWideData) {
  // Mixes good and bad values. The lower-case `general, thrshz` must be recognised like the
  // upper-case names, and TOLN is given twice, first with a valid number and then with text.
  const std::string text = case_text(
      "general, thrshz = 0.0001\n"
      "NEWTON, TOLN=0.001, ITMXN=20.0, TOLN=abc, ACCN=1.6, junk\n"
      "SOLVER, ACTAPS=2, AREAIN=0, PHSHFT=off, DCTAPS=Yes, SWSHNT=maybe\n"
      "GAUSS, ITMX=100\n"
      "0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n"
      "1,'A',345\n0\nQ\n",
      "0, 100, 35");
  Read r = read(text);
  ASSERT_TRUE(r.network) << r.error;
  ASSERT_TRUE(r.net()->solver);
  const auto& s = *r.net()->solver;
  EXPECT_EQ(s.zero_impedance_threshold, 0.0001);
  // The later TOLN counts: `abc` clears the 0.001 read before it, so the field ends up unset
  // instead of keeping the earlier number.
  EXPECT_FALSE(s.newton_tolerance);
  // `20.0` has an integral value and is therefore accepted as a count.
  EXPECT_EQ(s.max_iterations, 20u);
  // Switches accept numbers as well as words: 2 reads as true and 0 as false, just as `Yes` and
  // `off` do. An unknown word such as `maybe` leaves the field unset, which differs from false.
  EXPECT_EQ(s.adjust_taps, true);
  EXPECT_EQ(s.adjust_area_interchange, false);
  EXPECT_EQ(s.adjust_phase_shift, false);
  EXPECT_EQ(s.adjust_dc_taps, true);
  EXPECT_FALSE(s.adjust_switched_shunt);
  // Findings follow the order of the tokens in the text. The valid settings report nothing, and
  // neither does the first TOLN that was later overridden.
  EXPECT_EQ(r.findings(),
            (std::vector<std::string>{
                "READ.PSSE.VALUE_SUBSTITUTED PSS/E system wide NEWTON.TOLN value \"abc\" is not a "
                "finite number; left the typed solver field unset",
                "READ.PSSE.FIELD_DROPPED PSS/E system wide NEWTON.ACCN has no typed "
                "representation; retained only in the same format source",
                "READ.PSSE.FIELD_DROPPED PSS/E system wide NEWTON token \"junk\" is not a "
                "KEY=VALUE field; retained only in the same format source",
                "READ.PSSE.VALUE_SUBSTITUTED PSS/E system wide SOLVER.SWSHNT value \"maybe\" is "
                "not a finite number or ENABLED/DISABLED, ON/OFF, or YES/NO; left the typed "
                "solver field unset",
                "READ.PSSE.FIELD_DROPPED PSS/E system wide GAUSS record has no typed "
                "representation; retained only in the same format source"}));
  EXPECT_EQ(r.net()->buses->size(), 1u);
  // A bare terminator before any bus ends the system-wide data.
  Read bare = read(case_text("NEWTON, ITMXN=-1\n0\n1,'A',345\n0\n1,'1',1,0,0,5\n", "0, 100, 35"));
  ASSERT_TRUE(bare.network) << bare.error;
  EXPECT_FALSE(bare.net()->solver);
  EXPECT_EQ(bare.net()->loads->size(), 1u);
}

TEST(PsseReader, BusRecords) {
  // Parses one line on its own, without header or sections, so the record rules can be checked for
  // any revision.
  auto bus = [](std::string_view line, std::uint32_t rev = 33) {
    return ps::read_bus(ps::split_fields(line), rev);
  };
  // Only the bus number is given, so the remaining values show the defaults. Emergency limits have
  // none and stay unset.
  net::Bus b = bus("101").value();
  EXPECT_EQ(b.id, 101u);
  EXPECT_FALSE(b.name);
  EXPECT_EQ(b.kind, net::BusType::pq);
  EXPECT_EQ(b.vm, 1.0);
  EXPECT_EQ(b.vmax, 1.1);
  EXPECT_EQ(b.vmin, 0.9);
  EXPECT_FALSE(b.evhi || b.evlo);
  EXPECT_TRUE(b.extras.empty());

  // Fractions are cut off, not rounded: 101.9 gives bus 101 and type 2.9 gives type 2, a PV bus.
  // The trailing blank in the name is removed.
  b = bus("101.9, 'X ', 345, 2.9, 3, 4, 5, 1.01, -2, 1.05").value();
  EXPECT_EQ(b.id, 101u);
  EXPECT_EQ(b.name, "X");
  EXPECT_EQ(b.kind, net::BusType::pv);
  EXPECT_EQ(b.extras.at("psse_owner").as_u64(), 5u);
  EXPECT_EQ(b.vmax, 1.05);
  EXPECT_FALSE(b.evhi);
  // Type 7 is not a known bus type and falls back to PQ instead of failing.
  b = bus("1,'',1,7,0,0,1,1,0,1.1,0.9,1.15,0.85").value();
  EXPECT_EQ(b.kind, net::BusType::pq);
  EXPECT_EQ(b.evhi, 1.15);
  EXPECT_EQ(b.evlo, 0.85);
  // Revision 32 stops reading at VA, the ninth field. The limits that follow are ignored, so
  // `vmax` is the default 1.1 and not the 1.2 in the text.
  EXPECT_FALSE(bus("1,'',1,0,0,0,1,1,0,1.2,0.8,1.3,0.7", 32).value().evhi);
  EXPECT_EQ(bus("1,'',1,0,0,0,1,1,0,1.2,0.8,1.3,0.7", 32).value().vmax, 1.1);

  // Only for lines that must fail with a FormatRead error, as neither the error nor the pointer is
  // checked before use.
  auto message = [&](std::string_view line) {
    return bus(line).error().get_if<kelvane::tx::tx_error::FormatRead>()->message;
  };
  EXPECT_EQ(message("-1"), "`bus field I` value -1.0 is outside the id range 0..2^63");
  EXPECT_EQ(message("abc"), "bus record missing numeric id (field I)");
  EXPECT_EQ(message("inf"), "`bus field I` value inf is outside the id range 0..2^63");
  // Field numbers in messages count from zero: field 7 is the eighth value, the `x` at the end.
  EXPECT_EQ(message("1,'A',1,1,1,1,1,x"), "field 7 \"x\" is not a finite number");
  EXPECT_EQ(message("1,'A',1,1,-2"), "`field 4` value -2.0 is outside the id range 0..2^63");
}

TEST(PsseReader, LoadRecords) {
  // Shared by all the calls below, so findings add up and the counts further down cover everything
  // read before them.
  FindingCollector c;
  auto load = [&](std::string_view line, std::uint32_t rev = 33) {
    return ps::read_load(ps::split_fields(line), rev, c).value();
  };
  // Zero for area and zone and the id `1` are not worth keeping, which leaves the extras empty.
  net::Load l = load("5, '1', 1, 0, 0, 10, 5");
  EXPECT_EQ(l.p, 10.0);
  EXPECT_EQ(l.q, 5.0);
  EXPECT_FALSE(l.voltage_model);
  EXPECT_TRUE(l.extras.empty());

  // The constant current and constant impedance parts are added to the constant power part: 10 + 2
  // + 3 = 15. A scale flag of 1 is the default and is not stored.
  l = load("5, 'L2', 0, 2, 3, 10, 5, 2, 0, 3, 0, 1, 1");
  EXPECT_EQ(l.p, 15.0);
  EXPECT_FALSE(l.in_service);
  const auto& zip = std::get<net::LoadZip>(*l.voltage_model);
  EXPECT_EQ(zip.p_constant_current, 2.0);
  EXPECT_EQ(zip.p_constant_impedance, 3.0);
  EXPECT_FALSE(zip.scaling);
  EXPECT_EQ(l.extras.at("id").as_string(), "L2");
  EXPECT_EQ(l.extras.at("psse_area").as_u64(), 2u);
  EXPECT_EQ(l.extras.at("psse_ip").as_f64(), 2.0);

  // All power values are zero, but a scale flag of 0 differs from the default. That alone must
  // create the voltage model, or the flag would be lost.
  l = load("5, '1', 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0");
  EXPECT_EQ(l.extras.at("psse_scal").as_u64(), 0u);
  EXPECT_EQ(std::get<net::LoadZip>(*l.voltage_model).scaling, 0.0);

  // Nothing so far may have been reported; otherwise the count of one below would not prove that
  // the next load caused it.
  ASSERT_TRUE(c.findings.empty());
  // The fourteenth field, 1, triggers the finding. The load type is trimmed at both ends and kept
  // twice, as text in the extras and as a number in the voltage model.
  l = load("5, 'A', 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, ' 3 '", 35);
  EXPECT_EQ(l.extras.at("psse_loadtype").as_string(), "3");
  EXPECT_EQ(std::get<net::LoadZip>(*l.voltage_model).load_type, 3);
  ASSERT_EQ(c.findings.size(), 1u);
  EXPECT_EQ(c.findings[0].message(),
            "PSS/E load at bus 5 id \"A\": interruptible/DG/flag fields are retained in extras");
  load("5, 'A', 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1", 32);
  EXPECT_EQ(c.findings.size(), 1u);  // revision 32 has no INTRPT

  // Blanks and a plus sign are allowed. A fraction, a sign without digits, and 3000000000, which
  // is above the signed 32-bit maximum of 2147483647, give no value.
  EXPECT_EQ(ps::parse_load_type(" +12 "), 12);
  EXPECT_FALSE(ps::parse_load_type("1.5"));
  EXPECT_FALSE(ps::parse_load_type("-"));
  EXPECT_FALSE(ps::parse_load_type("3000000000"));
}

TEST(PsseReader, LoadAreaZoneInheritance) {
  // A load's area and zone are kept only where they differ from its bus, so the result depends on
  // whether the bus has been read by then. Bus 7 has area 2 and zone 3.
  const std::string text = case_text(
      "0 / END OF BUS DATA, BEGIN LOAD DATA\n"
      "7, '1', 1, 2, 3, 1\n"  // before its bus: keeps both
      "0 / END OF LOAD DATA, BEGIN BUS DATA\n"
      "7, 'B', 345, 1, 2, 3\n"
      "0 / END OF BUS DATA, BEGIN LOAD DATA\n"
      "7, '2', 1, 2, 3, 1\n"
      "7, '3', 1, 4, 3, 1\n");
  Read r = read(text);
  ASSERT_TRUE(r.network) << r.error;
  const auto& loads = *r.net()->loads;
  // Loads from both LOAD sections share one list in file order. The second load agrees with bus 7
  // and keeps neither value; the third has area 4, so it keeps the area alone.
  EXPECT_TRUE(loads[0].extras.contains("psse_area") && loads[0].extras.contains("psse_zone"));
  EXPECT_FALSE(loads[1].extras.contains("psse_area") || loads[1].extras.contains("psse_zone"));
  EXPECT_EQ(loads[2].extras.at("psse_area").as_u64(), 4u);
  EXPECT_FALSE(loads[2].extras.contains("psse_zone"));
}

// Buses are kept by number below a bound set from the expected count and
// hashed above it; the bound rises only while nothing is hashed, so every
// bus stays found whichever road it took.
TEST(PsseReader, BusFactsFoundOnBothRoads) {
  using Facts = ps::BusFacts::Facts;
  ps::BusFacts buses;
  buses.reserve(4);  // numbers below 1,032 by number
  // 1031 is the last number below the bound and 1032 the first one hashed, which tests both sides
  // of the edge. 5,000,000,000 does not fit in 32 bits and would clash with another bus if it were
  // cut down.
  const std::vector<std::pair<net::BusNumber, Facts>> entered{
      {0, {1, 1, 10.0}},         {1, {2, 3, 138.0}},         {1031, {4, 5, 230.0}},
      {1032, {6, 7, 345.0}},     {5'000'000'000, {8, 9, 500.0}}};
  for (const auto& [bus, facts] : entered) buses.set(bus, facts);
  // If the bound rose here, 1032 would be looked up by number although it was stored in the hash,
  // and would no longer be found.
  buses.reserve(100'000);  // hashed buses keep the bound where it was
  buses.set(2000, {10, 11, 69.0});
  buses.set(1, {12, 13, 115.0});  // a repeated bus replaces its facts
  // Five buses plus 2000; setting bus 1 again must not count twice.
  EXPECT_EQ(buses.size(), 6u);
  // The last four were not entered: 2 and 1030 lie below the bound, 1500 and 4,999,999,999 above
  // it, so a miss is tried on both roads.
  const std::vector<std::pair<net::BusNumber, double>> kv{
      {0, 10.0},   {1, 115.0}, {1031, 230.0}, {1032, 345.0}, {5'000'000'000, 500.0}, {2000, 69.0},
      {2, 0.0},    {1030, 0.0}, {1500, 0.0},  {4'999'999'999, 0.0}};
  // An expected 0.0 stands for an absent bus, which works because no bus above is entered with a
  // base voltage of zero.
  for (const auto& [bus, expected] : kv) {
    EXPECT_EQ(buses.base_kv(bus), expected) << bus;
    EXPECT_EQ(buses.find(bus) != nullptr, expected != 0.0) << bus;
  }
  EXPECT_EQ(buses.find(1)->area, 12u);
  EXPECT_EQ(buses.find(1032)->zone, 7u);

  // With only numbered buses the bound rises with a later section's count.
  ps::BusFacts dense;
  // Bus 3000 is stored before the bound grows and must survive the growth; 5000 is stored after
  // it.
  dense.reserve(1000);
  dense.set(3000, {1, 1, 13.8});
  dense.reserve(2000);
  dense.set(5000, {2, 2, 22.0});
  EXPECT_EQ(dense.base_kv(3000), 13.8);
  EXPECT_EQ(dense.base_kv(5000), 22.0);
  // Lies between the two stored buses. Growing must leave the new places marked as absent.
  EXPECT_EQ(dense.find(4000), nullptr);
}

TEST(PsseReader, GeneratorRecords) {
  // Captured by reference and carried from call to call, so the identifier results depend on the
  // order in which generators are read for a bus.
  kelvane::tx::format::BusIdRegistry ids;
  auto gen = [&](std::string_view line, std::uint32_t rev = 33) {
    return ps::read_generator(ps::split_fields(line), rev, ids);
  };
  // A regulated bus of 0 means none is named, so the pointer stays unset. Values at their defaults
  // leave nothing to retain.
  ps::GeneratorRecord g = gen("10, '1', 50, 10, 30, -30, 1.02, 0, 100").value();
  EXPECT_EQ(g.generator.pg, 50.0);
  EXPECT_EQ(g.generator.qmin, -30.0);
  EXPECT_EQ(g.generator.vg, 1.02);
  EXPECT_FALSE(g.generator.regulated_bus);
  EXPECT_TRUE(g.retained.empty());

  // The identifier registry mirrors the writer: IDs 2 then 1 keep only "2".
  EXPECT_EQ(gen("11, '2'").value().retained.at("psse_eqid"), "2");
  EXPECT_TRUE(gen("11, '1'").value().retained.empty());

  // Covers the full revision 33 layout. Retained numbers are kept as text; the integer field 2.7
  // is cut to `2`. GTAP 1.0 and RMPCT 100 equal their defaults and are dropped.
  g = gen("12,'G',1,2,3,4,1.0,0,100,0.05,0.2,0,0,1.0,1,100,200,0,3,0.6,4,0.4,0,1,0,1,2.7,0.9")
          .value();
  EXPECT_EQ(g.retained.at("psse_zr"), "0.05");
  EXPECT_EQ(g.retained.at("psse_zx"), "0.2");
  EXPECT_EQ(g.retained.at("psse_o1"), "3");
  EXPECT_EQ(g.retained.at("psse_f2"), "0.4");
  EXPECT_EQ(g.retained.at("psse_wmod"), "2");
  EXPECT_EQ(g.retained.at("psse_wpf"), "0.9");
  EXPECT_FALSE(g.retained.contains("psse_gtap") || g.retained.contains("psse_rmpct"));
  EXPECT_EQ(g.generator.pmax, 200.0);

  // Revision 35 has NREG right after the regulated bus, which moves the later fields one place on.
  // The tiny reactance must keep its plain decimal form and not turn into exponent notation.
  g = gen("13,'1',1,2,3,4,1.0,14,4,100,0,0.0000001,0,0,1,0,100,200,0,1", 35).value();
  EXPECT_EQ(g.nreg, 4);
  EXPECT_EQ(g.generator.regulated_bus, 14u);
  EXPECT_FALSE(g.generator.in_service);
  EXPECT_EQ(g.retained.at("psse_zx"), "0.0000001");
  EXPECT_EQ(g.retained.at("psse_baslod"), "1");
  // Here the 4 in the same position is the machine base, since revision 33 has no NREG, so the
  // node stays 0.
  EXPECT_EQ(gen("13,'2',1,2,3,4,1.0,0,4,100,0,1,0,0,1,1", 33).value().nreg, 0);
  EXPECT_EQ(gen("13,'1',1,2,3,4,1.0,0,3000000000", 35)
                .error()
                .get_if<kelvane::tx::tx_error::FormatRead>()
                ->message,
            "generator NREG is outside the i32 range");
}

TEST(PsseReader, BranchAndSwitchRecords) {
  auto branch = [](std::string_view line, std::uint32_t rev = 33) {
    return ps::read_branch(ps::split_fields(line), rev).value();
  };
  // Line charging is split evenly and the shunt at each end added: 0.2 / 2 + 0.05 = 0.15 at the
  // from end, 0.2 / 2 + 0 = 0.1 at the to end, 0.25 in total.
  net::Branch b =
      branch("1, 2, '1', 0.01, 0.1, 0.2, 100, 110, 120, 0, 0.05, 0, 0, 1, 2, 3.5, 3, 0.6, 4, 0.4");
  EXPECT_DOUBLE_EQ(b.charging->b_fr, 0.15);
  EXPECT_EQ(b.charging->b_to, 0.1);
  EXPECT_DOUBLE_EQ(b.b, 0.25);
  EXPECT_EQ(b.rate_c, 120.0);
  EXPECT_EQ(b.extras.at("psse_met").as_u64(), 2u);
  EXPECT_EQ(b.extras.at("psse_len").as_f64(), 3.5);
  EXPECT_EQ(b.extras.at("psse_o1").as_u64(), 3u);
  EXPECT_EQ(b.extras.at("psse_f2").as_f64(), 0.4);
  EXPECT_FALSE(b.extras.contains("id"));
  EXPECT_EQ(b.extras.at("psse_o2").as_u64(), 4u);
  EXPECT_TRUE(b.rating_sets.empty());

  // Revision 34 with 23 fields: the narrow layout (position 6 is RATEA).
  b = branch("1,2,'C',0,0.1,0,100,0,0,0,0,0,0,1,1,0,1,1,0,1,0,1,0", 34);
  // Were the wide layout assumed, the 100 at position 6 would be taken as the name and the ratings
  // would move by one.
  EXPECT_EQ(b.rate_a, 100.0);
  EXPECT_FALSE(b.name);
  EXPECT_EQ(b.extras.at("id").as_string(), "C");
  // Position 6 is the name, so RATE1 is at position 7 and RATE7 at 13. The 1e-17 in RATE6 counts
  // as zero and makes no rating set, while the negative RATE7 is kept as it stands.
  b = branch("1,2,'1',0,0.1,0,'LINE A',100,0,0,0,0,1e-17,-5,0,0,0,0,0,0,0,0,0,1", 35);
  EXPECT_EQ(b.name, "LINE A");
  ASSERT_EQ(b.rating_sets.size(), 1u);
  EXPECT_EQ(b.rating_sets[0].name, "RATE7");
  EXPECT_EQ(b.rating_sets[0].rate_mva, -5.0);

  // A number the quick road leaves to the full parser still reads; with
  // several bad fields the first one read is reported: B before the bus ids,
  // the ownership before R, X and the ratings.
  EXPECT_EQ(branch("1,2,'1',0,0.1,0,12345678901234567890.5").rate_a, 12345678901234567890.5);
  // Takes a line that must fail. The pointer is used unchecked, so another kind of error would
  // crash here instead of failing an expectation.
  auto message = [](std::string_view line, std::uint32_t rev = 33) {
    return ps::read_branch(ps::split_fields(line), rev)
        .error()
        .get_if<kelvane::tx::tx_error::FormatRead>()
        ->message;
  };
  // The rows with two bad fields fix the order of reading. In the first, field 5 is reported
  // although the bus id `x` stands before it. 1e400 is too large for a double, so it counts as not
  // finite.
  for (const auto& [line, rev, field] : std::vector<std::tuple<std::string, int, std::string>>{
           {"x,2,'1',0,0.1,y", 33, "field 5 \"y\""},
           {"1,2,'1',x,0.1,0,0,0,0,0,0,0,0,1,1,0,y", 33, "field 16 \"y\""},
           {"1,2,'1',x,0.1,0,0,0,0,0,0,0,0,1,1,0,1,1,0,1,0,1,0,1", 33, "field 3 \"x\""},
           {"1,2,'1',0,0.1,0,'L',0,0,0,0,0,0,0,0,0,0,0,0,1e400,0,0,0,x", 35, "field 19 \"1e400\""},
           {"1,2,'1',0,0.1,0,'L',0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,x", 35, "field 23 \"x\""}})
    EXPECT_NE(message(line, static_cast<std::uint32_t>(rev)).find(field + " is not a finite number"),
              std::string::npos)
        << line << ": " << message(line, static_cast<std::uint32_t>(rev));

  // Two bus numbers suffice: the device is closed, and the circuit defaults to 1, which completes
  // the uid `101-102-1`.
  net::Switch s = ps::read_system_switching_device(ps::split_fields("101, 102")).value();
  EXPECT_TRUE(s.closed);
  EXPECT_EQ(s.uid, "101-102-1");
  EXPECT_FALSE(s.thermal_rating);
  EXPECT_TRUE(s.extras.empty());
  // A first rating of -5 gives no thermal rating, while the second, 7, is kept in the extras. The
  // status 0 opens the switch.
  s = ps::read_system_switching_device(
          ps::split_fields("1,2,'B',0.001,-5,7,0,0,0,0,0,0,0,0,0,0,0,2,1,3,'BRK 1'"))
          .value();
  EXPECT_FALSE(s.closed);
  EXPECT_FALSE(s.thermal_rating);
  EXPECT_EQ(s.uid, "1-2-B");
  EXPECT_EQ(s.extras.at("psse_rate2").as_f64(), 7.0);
  EXPECT_EQ(s.extras.at("psse_nstat").as_u64(), 2u);
  EXPECT_EQ(s.extras.at("psse_stype").as_u64(), 3u);
  EXPECT_EQ(s.extras.at("psse_name").as_string(), "BRK 1");

  // A swing bus of 0 means none, so it is left unset and not turned into a reference to bus 0.
  net::Area a = ps::read_area(ps::split_fields("1, 0")).value();
  EXPECT_FALSE(a.slack_bus);
  EXPECT_EQ(a.tolerance, 0.0);
  EXPECT_FALSE(a.name);
  EXPECT_EQ(a.area_type, "ControlArea");
  a = ps::read_area(ps::split_fields("2, 5, 10, 1, 'NORTH  '")).value();
  EXPECT_EQ(a.slack_bus, 5u);
  EXPECT_EQ(a.name, "NORTH");
}

TEST(PsseReader, ContinuationLinesAndLocations) {
  // The third value of the transformer lines below is 0, meaning no third winding, so a record
  // takes four lines: buses, impedance and two windings.
  const std::string head = "1,'A',345\n2,'B',345\n0 / END OF BUS DATA, BEGIN TRANSFORMER DATA\n";
  // The `@` line inside the record is skipped, and the message quotes the terminator that was
  // found in place of the impedance line.
  EXPECT_EQ(read(case_text(head + "1,2,0\n@ skipped\n0 / END OF TRANSFORMER DATA\n")).error,
            "PSS/E transformer record ended before transformer impedance line: found section "
            "terminator `0 / END OF TRANSFORMER DATA`");
  // Within an unfinished record a lower-case `q` does count as a terminator, unlike where a new
  // record may begin.
  EXPECT_EQ(read(case_text(head + "1,2,0\nq\n")).error,
            "PSS/E transformer record ended before transformer impedance line: found section "
            "terminator `q`");
  // A zero resistance with further fields is data, not a terminator.
  Read ok = read(case_text(head + "1,2,0\n0, 0.1, 100\n1\n1\n"));
  EXPECT_TRUE(ok.network) << ok.error;

  // Findings carry the record's bytes.
  const std::string text = case_text(
      "1,'A',345\n  0 / END OF BUS DATA, BEGIN LOAD DATA\n  1,'1',1,0,0,1,0,0,0,0,0,1,1,1  \n0\nQ\n");
  // The fourteenth field of the load is 1, which yields the single finding whose position is
  // checked.
  Read r = read(text);
  ASSERT_EQ(r.collector.findings.size(), 1u);
  const auto& spans = r.collector.findings[0].spans();
  ASSERT_EQ(spans.size(), 1u);
  // Finds the load and not the bus, whose line begins with `1,'A'`.
  const std::size_t start = text.find("1,'1'");
  // The span leaves out the blanks on both sides of the record: it starts at the bus number and
  // ends before the two trailing blanks.
  EXPECT_EQ(spans[0].byte_start, start);
  EXPECT_EQ(spans[0].byte_end, text.find("  \n", start));
  // With tracking off the collector's location is left alone.
  Read off = read(text, {.skip_regulated_nodes = false, .track_location = false});
  EXPECT_TRUE(off.collector.findings[0].spans().size() == 1u);
  // Still the start given by `read`, not that of the load record.
  EXPECT_EQ(off.collector.findings[0].spans()[0].byte_start, 0u);
}

TEST(PsseReader, ControlPointers) {
  // The first generator points to bus 999, node 2, and the area to swing bus 77; neither bus
  // exists. The second generator names no regulated bus and must stay silent.
  const std::string text = case_text(
      "10,'A',345\n0 / END OF BUS DATA, BEGIN GENERATOR DATA\n"
      "10,'1',0,0,0,0,1,999,2,100\n10,'2',0,0,0,0,1,0,0,100\n"
      "0 / END OF GENERATOR DATA, BEGIN AREA DATA\n1, 77\n0\nQ\n",
      "0, 100, 35");
  Read r = read(text);
  ASSERT_TRUE(r.network) << r.error;
  // A pointer to a missing bus is cleared and reported, but the network is still returned.
  EXPECT_FALSE((*r.net()->generators)[0].regulated_bus);
  EXPECT_FALSE((*r.net()->generators)[0].regulating_terminal);
  EXPECT_FALSE((*r.net()->areas)[0].slack_bus);
  // Nodes are checked before bus numbers, and generators before areas, hence this order.
  EXPECT_EQ(r.findings(),
            (std::vector<std::string>{
                "READ.PSSE.REFERENCE_DROPPED PSS/E generator at bus 10: node 2 at regulated bus "
                "999 has no detailed connectivity terminal",
                "READ.PSSE.REFERENCE_DROPPED PSS/E GENERATOR DATA record 1 at bus 10: IREG "
                "references missing bus id 999; dropped remote voltage control",
                "READ.PSSE.REFERENCE_DROPPED PSS/E AREA DATA record 1 area 1: ISW references "
                "missing bus id 77; dropped area swing pointer"}));
  // Skipping the node pass removes just the first finding; the two about missing buses remain.
  Read skipped = read(text, {.skip_regulated_nodes = true});
  EXPECT_EQ(skipped.collector.findings.size(), 2u);

  // Generators without retained texts get no detail and no filled ids.
  EXPECT_FALSE(r.net()->detailed_connectivity);
  // The id `G1` has to be retained, and retained texts are looked up by uid, so this generator
  // must be given one although the case has none.
  Read kept = read(case_text("10,'A'\n0 / END OF BUS DATA, BEGIN GENERATOR DATA\n10,'G1'\n"));
  ASSERT_TRUE(kept.network) << kept.error;
  const auto& g = (*kept.net()->generators)[0];
  ASSERT_TRUE(g.uid);
  EXPECT_EQ(net::retained_field(kept.net(), "generator", *g.uid, "psse_eqid"), "G1");
}

// Every public case reads, or fails with one of the reader's own messages.
TEST(PsseReader, PublicCases) {
  const auto dir = kelvane::testing::testdata_dir() / "psse-raw";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no test data";
  // Files expected to fail, each with a part of its message. A file not listed must read, so a new
  // case that fails needs an entry here.
  const std::map<std::string, std::string> failing{
      {"case0.raw", "field 9 \"A\" is not a finite number"},
      {"parser_test_defaults.raw", "missing SBASE in header"},
      {"parser_test_j.raw", "is not a finite number"},
      {"parser_test_b.raw", "references unknown bus 1005"},
      {"parser_test_l.raw", "references unknown bus 1005"},
  };
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Other files may lie in the same directory and are passed over.
    if (entry.path().extension() != ".raw") continue;
    const std::string name = entry.path().filename().string();
    Read r = read(kelvane::testing::slurp(entry.path()));
    auto it = failing.find(name);
    if (it == failing.end()) {
      EXPECT_TRUE(r.network) << name << ": " << r.error;
    } else {
      // Also fails if the file reads after all: the error is then empty and the expected part is
      // not found.
      EXPECT_NE(r.error.find(it->second), std::string::npos) << name << ": " << r.error;
    }
  }
  Read c14 = read(kelvane::testing::slurp(dir / "case14.raw"));
  ASSERT_TRUE(c14.network);
  EXPECT_EQ(c14.net()->buses->size(), 14u);
  EXPECT_EQ(c14.net()->generators->size(), 5u);
}

TEST(PsseReader, SwitchedShunts) {
  FindingCollector c;
  auto shunt = [&](std::string_view line, std::uint32_t rev = 33) {
    return ps::read_switched_shunt(ps::split_fields(line), rev, c);
  };
  // I MODSW ADJM STAT VSWHI VSWLO SWREG RMPCT RMIDNT BINIT N1 B1 N2 B2 N3 B3
  auto r = shunt("5, 4, 1, 1, 1.05, 0.95, 7, , 'DEV', 20.0, 2, 10.0, 0, 0.0, 3, 5.0");
  // The empty RMPCT takes its default of 100. The second block has zero steps and ends the list,
  // so the `3, 5.0` after it is not read and one block remains.
  ASSERT_TRUE(r.ok());
  const net::Shunt& s = r.value().shunt;
  EXPECT_EQ(s.b, 20.0);
  EXPECT_EQ(s.control->mode, net::SwitchedShuntMode::discrete);
  EXPECT_EQ(s.control->control_bus, 7u);
  EXPECT_EQ(s.control->rmpct, 100.0);
  ASSERT_EQ(s.control->blocks.size(), 1u);
  EXPECT_EQ(s.control->blocks[0].steps, 2u);
  // Mode 4 becomes `discrete`, so the original number is kept in the extras to tell it from mode
  // 1, which is not stored.
  EXPECT_EQ(s.extras.at("psse_modsw").as_u64(), 4u);
  EXPECT_EQ(s.extras.at("psse_adjm").as_u64(), 1u);
  EXPECT_EQ(s.extras.at("psse_rmidnt").as_string(), "DEV");
  // Locked (MODSW 0) with BINIT between two steps of its blocks (3.6 and
  // 4.6 Mvar): the admittance is held at BINIT, not taken to a step.
  const net::Shunt locked =
      shunt("5, 0, 0, 1, 1.05, 0.95, 0, 100, '', 3.8, 9, 0.1, 7, 0.1, 7, 1.0").value().shunt;
  // The blocks give 0.9 + 0.7 + 2 x 1.0 = 3.6 and, with one more step, 4.6. Moving to either would
  // change the admittance given in the case.
  EXPECT_EQ(locked.b, 3.8);
  EXPECT_EQ(locked.control->mode, net::SwitchedShuntMode::locked);
  EXPECT_FALSE(shunt("5, 1").value().shunt.extras.contains("psse_modsw"));
  EXPECT_EQ(shunt("5, 2").value().shunt.control->mode, net::SwitchedShuntMode::continuous);

  // Revision 35 adds an id, NREG and a status before each block. The block's 0 status is followed
  // by 2 steps of 5.0, and the block is kept despite it.
  auto r35 = shunt("5, 'S1', 0, 0, 1, 1.05, 0.95, 0, 3, 100, '', 10.0, 0, 2, 5.0", 35);
  ASSERT_TRUE(r35.ok());
  EXPECT_EQ(r35.value().nreg, 3);
  EXPECT_EQ(r35.value().shunt.extras.at("id").as_string(), "S1");
  EXPECT_EQ(r35.value().shunt.control->blocks.at(0).b, 5.0);
  // The collector is shared by all calls, so the last finding is the one from this record.
  EXPECT_EQ(std::string(c.findings.back().message()),
            "PSS/E switched shunt at bus 5 block 1 has S=0; block status is not represented and "
            "the block was retained as enabled");
  EXPECT_EQ(shunt("5, 'S1', 0, 0, 1, 1.05, 0.95, 0, 3000000000", 35)
                .error()
                .get_if<kelvane::tx::tx_error::FormatRead>()
                ->message,
            "switched shunt NREG is outside the i32 range");
}

TEST(PsseReader, TwoTerminalDc) {
  FindingCollector c;
  // A converter record with its tail at the default values, to compare with the bare bus number
  // used otherwise.
  const std::string rect35 =
      "1, 1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, 0, '1', 0.0";
  // Joins the control line, the rectifier line and a fixed inverter at bus 2. `k` is the record's
  // number, from which the default name is formed.
  auto dc = [&](std::string_view control, std::string_view rect = "1", std::size_t k = 1) {
    return ps::read_two_terminal_dc(ps::split_fields(control), ps::split_fields(rect),
                                    ps::split_fields("2"), k, c)
        .value();
  };
  // Mode 1 gives power: 100 MW at 500 kV is 0.2 kA, and 0.2 squared times 10 ohms loses 0.4 MW,
  // leaving 99.6 at the inverter. The name `DC1` matches record 1 and is not stored.
  net::Hvdc h = dc("'DC1', 1, 10, 100, 500");
  EXPECT_EQ(h.pf, 100.0);
  EXPECT_DOUBLE_EQ(h.pt, 99.6);
  EXPECT_FALSE(h.extras.contains("psse_dc_name"));
  EXPECT_EQ(h.extras.at("psse_dc_rdc").as_f64(), 10.0);
  EXPECT_TRUE(h.extras.contains("psse_dc_rectifier_tail"));  // a bare bus number is no default

  // A negative demand is set at the inverter, so 100 arrives there and the 0.4 loss is added at
  // the rectifier. A flag records this, since the sign is gone from the powers.
  h = dc("'X', 1, 10, -100, 500", rect35);
  EXPECT_EQ(h.pt, 100.0);
  EXPECT_DOUBLE_EQ(h.pf, 100.4);
  EXPECT_TRUE(h.extras.at("psse_dc_setvl_at_inverter").as_bool());
  EXPECT_FALSE(h.extras.contains("psse_dc_rectifier_tail"));  // default with NDR 0
  EXPECT_EQ(h.extras.at("psse_dc_name").as_string(), "X");

  // Mode 2 gives current: 1000 A at 500 kV is 500 MW, and 1 kA squared times 10 ohms loses 10 MW.
  // `DC3` is the default name because the record number is 3.
  h = dc("'DC3', 2, 10, 1000, 500", "1", 3);
  EXPECT_EQ(h.pf, 500.0);
  EXPECT_EQ(h.pt, 490.0);
  EXPECT_FALSE(h.extras.contains("psse_dc_name"));
  // Without a voltage the current cannot be turned into power. Both ends read zero, and the demand
  // of 1000 survives only in the extras.
  h = dc("'DC1', 2, 10, 1000, 0");
  EXPECT_EQ(h.pf, 0.0);
  EXPECT_EQ(h.extras.at("psse_dc_setvl").as_f64(), 1000.0);
  EXPECT_EQ(std::string(c.findings.back().message()),
            "two-terminal DC record 1 schedules a current with no scheduled voltage; the demand "
            "cannot be priced into power and both ends read as zero");
  // Blocked: no power at either end; the demand is kept for writing back.
  h = dc("'DC1', 0, 0, 50");
  // Mode 0 takes the line out of service.
  EXPECT_FALSE(h.in_service);
  EXPECT_EQ(h.pf, 0.0);
  EXPECT_EQ(h.pt, 0.0);
  EXPECT_EQ(h.extras.at("psse_dc_setvl").as_f64(), 50.0);
}
