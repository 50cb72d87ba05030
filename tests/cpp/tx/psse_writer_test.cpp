// Writing RAW case texts: the frame, the records, identities and the loss
// summary; read, write and read again.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "matpower_testdata.hpp"
#include "psse_written.hpp"
#include "tx/format/psse/identities.hpp"
#include "tx/format/psse/numbers.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/writer.hpp"

namespace ps = kelvane::tx::format::psse;
namespace net = kelvane::tx::network;
using kelvane::tx::collect::FindingCollector;

namespace {

// Splits at '\n' and keeps blank lines, which matters because the third header line can be empty.
// The newline that ends the text gives no extra entry.
std::vector<std::string> writer_lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

using kelvane::testing::raw_written;

// Joins code and message with one space, so that one string comparison pins both, and keeps the
// order in which the writer raised the notes.
std::vector<std::string> notes_of(const kelvane::testing::PsseWritten& w) {
  std::vector<std::string> out;
  for (const auto& d : w.notes)
    out.push_back(std::string(d.code()) + " " + std::string(d.message()));
  return out;
}

// The line of the written text that starts with `prefix`.
std::string line_with(const std::string& text, std::string_view prefix) {
  for (auto& l : writer_lines_of(text))
    if (l.starts_with(prefix)) return l;
  return "<none>";
}

// A bus with the fields most tests do not care about preset: 345 kV, area 1 and zone 1. Voltage,
// limits and name keep the defaults of the type.
net::Bus bus(net::BusNumber id) {
  net::Bus b;
  b.id = id;
  b.base_kv = 345;
  b.area = 1;
  b.zone = 1;
  return b;
}

// Builds a network on a 100 MVA base holding just the given buses; tests add further tables
// through `make_mut`. The default name "case" shows up in the header lines.
net::BalancedNetwork make(std::vector<net::Bus> buses, std::string name = "case") {
  net::NetworkBody body;
  body.name = std::move(name);
  body.base_mva = 100;
  body.buses = net::Table<net::Bus>(std::move(buses));
  return net::BalancedNetwork(std::move(body));
}

// Reports a failed read and then returns an empty network, so the calling test goes on. A fatal
// assertion is not possible here, because gtest allows those only in functions returning void.
net::BalancedNetwork read_ok(std::string_view text) {
  FindingCollector c;
  auto r = ps::read_raw(text, std::nullopt, c);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return r.ok() ? std::move(r).value() : net::BalancedNetwork();
}

// The section markers common to the tested revisions, in file order. The line closing the
// induction machine section is left out, since revision 33 ends there while 34 and 35 go on to
// substation data.
const char* const kTail33[] = {
    "0 / END OF BUS DATA, BEGIN LOAD DATA",
    "0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA",
    "0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA",
    "0 / END OF GENERATOR DATA, BEGIN BRANCH DATA",
    "0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA",
    "0 / END OF TRANSFORMER DATA, BEGIN AREA DATA",
    "0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA",
    "0 / END OF TWO-TERMINAL DC DATA, BEGIN VSC DC LINE DATA",
    "0 / END OF VSC DC LINE DATA, BEGIN IMPEDANCE CORRECTION DATA",
    "0 / END OF IMPEDANCE CORRECTION DATA, BEGIN MULTI-TERMINAL DC DATA",
    "0 / END OF MULTI-TERMINAL DC DATA, BEGIN MULTI-SECTION LINE DATA",
    "0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA",
    "0 / END OF ZONE DATA, BEGIN INTER-AREA TRANSFER DATA",
    "0 / END OF INTER-AREA TRANSFER DATA, BEGIN OWNER DATA",
    "0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA",
    "0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA",
    "0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DEVICE DATA",
    "0 / END OF GNE DEVICE DATA, BEGIN INDUCTION MACHINE DATA",
};

}  // namespace

TEST(PsseWriter, EmptySkeletons) {
  const net::BalancedNetwork empty = make({});
  // The header is three lines: case data with the revision in the third field, the case name, and
  // an empty second title.
  std::vector<std::string> v33{"0, 100, 33, 0, 0, 60.0   / kelvane export: case", "case", ""};
  for (auto l : kTail33) v33.emplace_back(l);
  v33.emplace_back("0 / END OF INDUCTION MACHINE DATA");
  v33.emplace_back("Q");
  auto w33 = raw_written(empty, 33);
  EXPECT_EQ(writer_lines_of(w33.bytes), v33);
  EXPECT_TRUE(w33.notes.empty());
  // The closing "Q" line is itself ended by a newline, which the line splitter would not reveal.
  EXPECT_EQ(w33.bytes.back(), '\n');

  // From revision 34 the fifth header field is 1, and a system-wide section comes between the
  // titles and the bus data.
  std::vector<std::string> v34{"0, 100, 34, 0, 1, 60.0   / kelvane export: case", "case", "",
                               "0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA"};
  for (auto l : kTail33) v34.emplace_back(l);
  v34.emplace_back("0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA");
  v34.emplace_back("0 / END OF SUBSTATION DATA");
  v34.emplace_back("Q");
  EXPECT_EQ(writer_lines_of(ps::write_raw(empty, 34).bytes), v34);

  // Revision 35 is the 34 frame with a new header and one more section. The marker after the
  // branches is replaced and a second one inserted, so the chain of "END OF" and "BEGIN" names
  // stays unbroken.
  std::vector<std::string> v35 = v34;
  v35[0] = "0, 100, 35, 0, 1, 60.0   / kelvane export: case";
  auto at = std::find(v35.begin(), v35.end(),
                      std::string("0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA"));
  *at = "0 / END OF BRANCH DATA, BEGIN SYSTEM SWITCHING DEVICE DATA";
  v35.insert(at + 1, "0 / END OF SYSTEM SWITCHING DEVICE DATA, BEGIN TRANSFORMER DATA");
  // Switching off the emission of switching devices leaves the section markers in place: an empty
  // section is still framed.
  EXPECT_EQ(writer_lines_of(ps::write_raw(empty, 35, false).bytes), v35);
}

TEST(PsseWriter, HeaderBusesAndSystemWide) {
  net::Bus b = bus(7);
  // A quote inside a quoted field would end it early, so it is replaced by a space; the result is
  // padded to 12 characters.
  b.name = "O'Hara";
  b.extras.emplace("psse_owner", 5);
  b.evhi = 1.15;
  net::Bus nameless = bus(8);
  nameless.vm = std::numeric_limits<double>::infinity();
  nameless.va = std::numeric_limits<double>::quiet_NaN();
  // The case name holds a quote, a slash and a line break; each becomes a space. A break left in
  // would push the following header lines out of place.
  net::BalancedNetwork n = make({b, nameless}, "A'B/C\nD");
  net::SolverParams s;
  s.adjust_dc_taps = false;
  s.newton_tolerance = 0.0001;
  // The three settings land on three keyword lines in the writer's order, GENERAL, NEWTON, SOLVER,
  // not in the order set here. The whole number 1 gets a decimal point.
  s.zero_impedance_threshold = 1;
  n.make_mut().solver = s;
  n.make_mut().base_mva = 12.5;
  auto w = raw_written(n, 35);
  const auto lines = writer_lines_of(w.bytes);
  EXPECT_EQ(lines[0], "0, 12.5, 35, 0, 1, 60.0   / kelvane export: A B C D");
  EXPECT_EQ(lines[1], "A B C D");
  EXPECT_EQ(lines[3], "GENERAL, THRSHZ=1.0");
  EXPECT_EQ(lines[4], "NEWTON, TOLN=0.0001");
  EXPECT_EQ(lines[5], "SOLVER, DCTAPS=0");
  EXPECT_EQ(lines[6], "0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA");
  // EVHI takes the stated 1.15 while EVLO, not stated, repeats the normal lower limit 0.9. The
  // retained owner 5 replaces the default 1.
  EXPECT_EQ(lines[7], "7, 'O Hara      ', 345.0, 1, 1, 1, 5, 1.0, 0.0, 1.1, 0.9, 1.15, 0.9");
  EXPECT_EQ(lines[8],
            "8, '            ', 345.0, 1, 1, 1, 1, 10000000000.0, 0.0, 1.1, 0.9, 1.1, 0.9");
  // Infinity is written as 1e10 and NaN as 0.0, with one note for both. The replaced quote counts
  // once, for the bus name; the case name is not included in that count.
  EXPECT_EQ(notes_of(w),
            (std::vector<std::string>{
                "EMIT.PSSE.NOT_A_NUMBER non-finite values written as \xC2\xB1"
                "1e10 sentinels (PSS/E has no Inf/NaN)",
                "EMIT.PSSE.VALUE_SUBSTITUTED 1 quoted PSS/E field(s) contained a quote or '/' "
                "that would corrupt a record; replaced with spaces"}));
}

// Values written many times, among more distinct values than the writer
// keeps texts of, and zeros of both signs: each field has its own digits.
TEST(PsseWriter, RepeatedValuesKeepTheirOwnDigits) {
  std::vector<double> values;
  // 1200 distinct values are run through twice, so each returns after 1199 others. The zeros that
  // follow compare equal yet may print differently, so a lookup by plain equality could hand one
  // the text of the other.
  for (int round = 0; round < 2; ++round)
    for (int k = 0; k < 1200; ++k) values.push_back(0.9 + k * 1e-4);
  for (double v : {0.0, -0.0, 1.0, -0.0, 0.0, 1e-300, 12345678.9, 1e-300, 0.1 + 0.2})
    values.push_back(v);
  values.push_back(std::numeric_limits<double>::infinity());
  values.push_back(1.0);
  std::vector<net::Bus> buses;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Bus numbers start at 1 and follow the index, so line `first + i` must belong to bus i + 1;
    // the loop below checks this before it looks at the fields.
    buses.push_back(bus(i + 1));
    buses.back().vm = values[i];
  }
  const auto w = raw_written(make(std::move(buses)), 35);
  const auto lines = writer_lines_of(w.bytes);
  std::size_t first = 0;
  while (first < lines.size() && !lines[first].starts_with("1, ")) ++first;
  ASSERT_LE(first + values.size(), lines.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& l = lines[first + i];
    ASSERT_TRUE(l.starts_with(std::to_string(i + 1) + ", ")) << l;
    std::vector<std::string> fields;
    // Splits on ", ". The last field has no separator after it and is pushed before the loop
    // breaks, so it is not lost.
    for (std::size_t at = 0;;) {
      const std::size_t comma = l.find(", ", at);
      fields.push_back(l.substr(at, comma - at));
      if (comma == std::string::npos) break;
      at = comma + 2;
    }
    ASSERT_GT(fields.size(), 7u) << l;
    bool non_finite = false;
    // Field 7, counted from 0, is the voltage magnitude. It is compared with a direct conversion
    // of the same value, so the infinite entry must give its sentinel here as well.
    EXPECT_EQ(fields[7], ps::format_real(values[i], non_finite)) << "bus " << i + 1;
  }
  EXPECT_EQ(notes_of(w).front(),
            "EMIT.PSSE.NOT_A_NUMBER non-finite values written as \xC2\xB1"
            "1e10 sentinels (PSS/E has no Inf/NaN)");
}

TEST(PsseWriter, Identities) {
  kelvane::tx::format::BusIdRegistry loads;
  std::size_t altered = 0;
  // Without a name the next free number at the bus is used. A stated "1" that is already taken is
  // renumbered to "3" instead of being repeated.
  EXPECT_EQ(ps::sanitize_name(std::nullopt, 5, loads, altered), "1");
  EXPECT_EQ(ps::sanitize_name(std::nullopt, 5, loads, altered), "2");
  EXPECT_EQ(ps::sanitize_name("1", 5, loads, altered), "3");
  EXPECT_EQ(ps::sanitize_name("A ", 5, loads, altered), "A ");
  // "A" collides with the earlier "A ": trailing blanks do not make two identities different,
  // although "A " itself is written as given.
  EXPECT_EQ(ps::sanitize_name("A", 5, loads, altered), "4");
  EXPECT_EQ(ps::sanitize_name("G'1", 5, loads, altered), "G 1");
  // `altered` counts names whose characters were replaced, here "G'1". The renumbered ones above
  // do not add to it.
  EXPECT_EQ(altered, 1u);

  // Circuits are keyed by the unordered pair: 1-2 and 2-1 are parallel.
  kelvane::tx::format::PairIdRegistry ckts;
  EXPECT_EQ(ps::sanitize_name_owned(std::nullopt, 1, 2, ckts, altered), "1");
  EXPECT_EQ(ps::sanitize_name_owned(std::nullopt, 2, 1, ckts, altered), "2");
  // The pair 2-3 has its own numbering, so "1" is free again.
  EXPECT_EQ(ps::sanitize_name_owned("1", 2, 3, ckts, altered), "1");

  // Three-winding identities: numbered per set of buses, never repeated.
  net::BalancedNetwork n = make({});
  auto t3 = [](net::BusNumber a, net::BusNumber b, net::BusNumber c) {
    net::Transformer3W t;
    t.windings[0].bus = a;
    t.windings[1].bus = b;
    t.windings[2].bus = c;
    return t;
  };
  ps::ThreeWindingIds ids;
  net::Transformer3W x = t3(1, 2, 3);
  x.extras.emplace("id", "X");
  EXPECT_EQ(ps::equipment_ids(n, x, ids, altered), "X");
  // The number is the position within the set of buses, not the lowest free one: the second unit
  // on 1-2-3 gets "2" although "1" was never used.
  EXPECT_EQ(ps::equipment_ids(n, t3(1, 2, 3), ids, altered), "2");
  EXPECT_EQ(ps::equipment_ids(n, t3(1, 2, 3), ids, altered), "3");
  EXPECT_EQ(ps::equipment_ids(n, t3(4, 5, 6), ids, altered), "1");
  // The same three buses in reverse order count as the same set, so the stated "3" clashes with
  // the number given out above.
  net::Transformer3W one = t3(3, 2, 1);
  one.extras.emplace("id", "3");
  EXPECT_EQ(ps::equipment_ids(n, one, ids, altered), "4");  // "3" was written: its own number
}

TEST(PsseWriter, RetainedFieldsAgreeWithTheNetworkLookup) {
  // The first entry of a component is the one read; a type with no
  // properties anywhere finds nothing.
  net::BalancedNetwork n = make({});
  net::DetailedConnectivity dc;
  const auto meta = [&](std::string_view type, std::string_view local, net::Properties p) {
    dc.component_metadata.push_back(
        net::ComponentMetadata{.component = net::ComponentId::create(type, local).value(),
                               .name = {},
                               .equipment_container = {},
                               .aliases = {},
                               .external_identifiers = {},
                               .properties = std::move(p),
                               .fictitious = false});
  };
  // T1 is entered twice. The empty entry comes first and hides the second, so asking for its
  // "psse_eqid" must find nothing instead of "9".
  meta("branch", "T1", {});
  meta("branch", "T1", {{"psse_eqid", "9"}});
  meta("branch", "T2", {{"psse_eqid", "X"}, {"psse_zcod", "1"}});
  // T3 exists as a transformer only; the type is part of the key, so asking for a branch T3 finds
  // nothing.
  meta("transformer", "T3", {{"psse_eqid", "Y"}});
  meta("load", "L", {});
  n.make_mut().detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(dc));
  // Built after the metadata is in place, so that the lookup covers all the entries above.
  const ps::RetainedFields retained(n);
  const std::tuple<const char*, std::optional<std::string_view>, const char*> asks[] = {
      {"branch", "T1", "psse_eqid"},      {"branch", "T2", "psse_eqid"},
      {"branch", "T2", "psse_zcod"},      {"branch", "T2", "psse_nmetr"},
      {"branch", "T3", "psse_eqid"},      {"transformer", "T3", "psse_eqid"},
      {"transformer", "T1", "psse_eqid"}, {"load", "L", "psse_eqid"},
      {"generator", "G", "psse_eqid"},    {"branch", std::nullopt, "psse_eqid"}};
  for (const auto& [type, local, key] : asks) {
    SCOPED_TRACE(std::string(type) + "/" + std::string(local.value_or("-")) + " " + key);
    // The network lookup needs a name, so a missing one is answered here directly with an empty
    // result.
    const auto expected = local ? net::retained_field(n, type, std::string(*local), key)
                                : std::optional<std::string>{};
    EXPECT_EQ(retained.find(type, local, key), expected);
  }
  // Agreement alone would also hold if both lookups found nothing, so known answers are checked
  // too.
  EXPECT_EQ(retained.find("branch", "T2", "psse_eqid"), "X");
  EXPECT_EQ(retained.find("transformer", "T3", "psse_eqid"), "Y");
  EXPECT_EQ(retained.find("branch", "T1", "psse_eqid"), std::nullopt);
}

TEST(PsseWriter, Loads) {
  const std::string text =
      "0, 100, 35\nT\n\n7,'B',345,1,2,3\n0 / END OF BUS DATA, BEGIN LOAD DATA\n"
      "7,'1',1,2,3,10,0,2,0,3,0,1,1,0,0,0,0\n"
      "7,'L',1,2,3,1,0,0,0,0,0,1,1,0,0,0,0,'3'\n";
  net::BalancedNetwork n = read_ok(text);
  net::Load elsewhere;  // at a bus the network lacks
  elsewhere.bus = 9;
  elsewhere.p = 4;
  elsewhere.q = 1;
  // Inserted between the two read loads, so a writer that matched retained data to loads by
  // position would give the last one the wrong fields. The load 'L' is now at index 2.
  n.loads_mut().insert(n.loads_mut().begin() + 1, elsewhere);
  auto w = raw_written(n, 35);
  EXPECT_EQ(line_with(w.bytes, "7, '1'"),
            "7, '1', 1, 2, 3, 10.0, 0.0, 2.0, 0.0, 3.0, 0.0, 1, 1, 0, 0.0, 0.0, 0, ''");
  // There is no bus to take area and zone from, so both are written as 1, as is the owner.
  EXPECT_EQ(line_with(w.bytes, "9, '1'"),
            "9, '1', 1, 1, 1, 4.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0, 0.0, 0.0, 0, ''");
  EXPECT_EQ(line_with(w.bytes, "7, 'L'"),
            "7, 'L', 1, 2, 3, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0, 0.0, 0.0, 0, '3'");
  EXPECT_TRUE(w.notes.empty());

  // Typed demand changed: the zip no longer agrees.
  net::BalancedNetwork changed = n;
  // The retained components state 10 + 2 + 3, which no longer agrees with a demand of 20. The
  // edited value wins: it is written whole as constant power and the other two parts become 0.
  changed.loads_mut()[0].p = 20;
  // Two things here have no place in revision 34: a scaling of 0.5, which the integer SCAL field
  // cannot state, and a load type. Each raises its own note.
  changed.loads_mut()[2].voltage_model = net::LoadZip{1, 0, 0, 0, 0, 0, std::nullopt, 3, 0.5};
  auto w2 = raw_written(changed, 34);
  EXPECT_EQ(line_with(w2.bytes, "7, '1'"),
            "7, '1', 1, 2, 3, 20.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0, 0.0, 0.0, 0");
  EXPECT_EQ(notes_of(w2),
            (std::vector<std::string>{
                "EMIT.PSSE.VALUE_SUBSTITUTED PSS/E load at bus 7 id \"1\": stale voltage model "
                "components did not match typed p/q; wrote typed p/q as constant power",
                "READ.PSSE.VALUE_SUBSTITUTED PSS/E load at bus 7 id \"L\": non-integer typed "
                "scaling 0.5 has no SCAL value; used source/default SCAL",
                "EMIT.PSSE.RECORD_DROPPED PSS/E load at bus 7 id \"L\": load type requires "
                "revision 35; dropped"}));

  // Retained components without a voltage model replay while they agree.
  net::BalancedNetwork bare = n;
  // Without the model, the split 10, 2, 3 must come from the retained extras.
  bare.loads_mut()[0].voltage_model.reset();
  EXPECT_EQ(line_with(ps::write_raw(bare, 33).bytes, "7, '1'"),
            "7, '1', 1, 2, 3, 10.0, 0.0, 2.0, 0.0, 3.0, 0.0, 1, 1, 0");
  // The extras are held to the same rule as the model: once the demand is edited they are stale,
  // and the new value goes out as constant power.
  bare.loads_mut()[0].p = 20;
  auto w3 = raw_written(bare, 33);
  EXPECT_EQ(line_with(w3.bytes, "7, '1'"),
            "7, '1', 1, 2, 3, 20.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0");
  EXPECT_NE(notes_of(w3).at(0).find("stale PL/QL/IP/IQ/YP/YQ extras"), std::string::npos);
}

// The extras a load or branch record reads, found among others that sort
// between them.
TEST(PsseWriter, RecordExtrasAmongOthers) {
  net::BalancedNetwork n = make({bus(7), bus(8)});
  net::Load l;
  l.bus = 7;
  l.p = 10;
  l.q = 2;
  // Keys the record does not use sit before, between and after those it does, so a reader stepping
  // through the sorted extras must skip them without missing the next wanted key.
  for (const auto& [k, v] : std::vector<std::pair<std::string, kelvane::core::json::Value>>{
           {"id", std::string("A")}, {"name", 1}, {"psse_area", 5}, {"psse_extra", 1},
           {"psse_owner", 4}, {"psse_pm", 3}, {"psse_zone", 6}, {"zz", 1}})
    l.extras.emplace(k, v);
  n.loads_mut().push_back(l);
  net::Branch b;
  b.from = 7;
  b.to = 8;
  b.x = 0.1;
  // "psse_o20" begins with "psse_o2" but is another key: its 9 must not show up as the second
  // owner.
  for (const auto& [k, v] : std::vector<std::pair<std::string, kelvane::core::json::Value>>{
           {"psse_f2", 0.5}, {"psse_g", 1}, {"psse_o2", 3}, {"psse_o20", 9}})
    b.extras.emplace(k, v);
  n.make_mut().branches.mut().push_back(b);
  const auto w = ps::write_raw(n, 35);
  EXPECT_EQ(line_with(w.bytes, "7, 'A'"),
            "7, 'A', 1, 5, 6, 10.0, 2.0, 0.0, 0.0, 0.0, 0.0, 4, 1, 0, 0.0, 0.0, 0, ''");
  const std::string line = line_with(w.bytes, "7, 8, '1'");
  // The record ends in four pairs of owner and fraction. The second is 3 with 0.5 from the extras,
  // and the unused pairs are filled with 0 and 1.0.
  EXPECT_TRUE(line.ends_with(", 1, 1.0, 3, 0.5, 0, 1.0, 0, 1.0")) << line;
}

TEST(PsseWriter, Generators) {
  const std::string text =
      "0, 100, 35\nT\n\n10,'B',345\n12,'C',345\n0 / END OF BUS DATA, BEGIN GENERATOR DATA\n"
      "10,'2',50,10,30,-30,1.02,12,0,100,0,0.2\n"
      "10,'1',1,0,0,0,1,0,0,100\n";
  net::BalancedNetwork n = read_ok(text);
  auto w = raw_written(n, 35);
  // The source record stops at the twelfth field. The rest is filled with the defaults of the
  // format, such as a tap of 1.0 and active limits of 9999.0 and -9999.0.
  EXPECT_EQ(line_with(w.bytes, "10, '2'"),
            "10, '2', 50.0, 10.0, 30.0, -30.0, 1.02, 12, 0, 100.0, 0.0, 0.2, 0.0, 0.0, 1.0, 1, "
            "100.0, 9999.0, -9999.0, 0, 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0, 0, 1.0");
  EXPECT_NE(line_with(w.bytes, "10, '1'"), "<none>");
  EXPECT_TRUE(w.notes.empty());

  // Unusable retained texts fall back to their defaults with a note.
  net::BalancedNetwork bad = n;
  auto& detail = bad.make_mut().detailed_connectivity->mut();
  // Entry 0 belongs to the first generator read, '2' at bus 10. Retained fields are held as text,
  // so a value that is not a number can be placed there.
  detail.component_metadata[0].properties["psse_gtap"] = "abc";
  detail.component_metadata[0].properties["psse_wmod"] = "2.7";
  auto w2 = raw_written(bad, 33);
  // "2.7" in the integer WMOD field is cut to 2 without a note, while "abc" gives the default 1.0
  // and a note. Revision 33 also lacks two of the columns checked above, so the line is shorter.
  EXPECT_EQ(line_with(w2.bytes, "10, '2'"),
            "10, '2', 50.0, 10.0, 30.0, -30.0, 1.02, 12, 100.0, 0.0, 0.2, 0.0, 0.0, 1.0, 1, 100.0, "
            "9999.0, -9999.0, 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0, 2, 1.0");
  EXPECT_EQ(notes_of(w2),
            std::vector<std::string>{
                "EMIT.PSSE.VALUE_SUBSTITUTED PSS/E generator at bus 10: retained GTAP "
                "value \"abc\" is not a finite number; emitted default 1"});

  // Retained fields read among others of the prefix that no field takes,
  // some absent.
  net::BalancedNetwork mixed = n;
  auto& props = mixed.make_mut().detailed_connectivity->mut().component_metadata[0].properties;
  // With its entry gone, ZX falls back to the default 1.0 instead of the 0.2 that was read.
  props.erase("psse_zx");
  // Near misses surround the wanted keys: "psse_f10" next to "psse_f2", and "psse_xs" next to
  // "psse_xt". Only the second of each may reach the record, as 0.5 and 0.25.
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"psse_a", "9"}, {"psse_f10", "7"}, {"psse_f2", "0.5"}, {"psse_o2", "3"},
           {"psse_xs", "2"}, {"psse_xt", "0.25"}, {"psse_zz", "4"}})
    props[k] = v;
  const auto w3 = raw_written(mixed, 35);
  EXPECT_EQ(line_with(w3.bytes, "10, '2'"),
            "10, '2', 50.0, 10.0, 30.0, -30.0, 1.02, 12, 0, 100.0, 0.0, 1.0, 0.0, 0.25, 1.0, 1, "
            "100.0, 9999.0, -9999.0, 0, 1, 1.0, 3, 0.5, 0, 1.0, 0, 1.0, 0, 1.0");
  EXPECT_TRUE(w3.notes.empty());

  // A generator without uid takes defaults and a numbered identity.
  net::Generator g;
  g.bus = 12;
  g.mbase = 100;
  net::BalancedNetwork plain = make({bus(12)});
  plain.generators_mut().push_back(g);
  // Active limits come from the typed fields here, so they are 0.0, unlike the 9999.0 of a record
  // read with the limits missing.
  EXPECT_EQ(line_with(ps::write_raw(plain, 33).bytes, "12, '1'"),
            "12, '1', 0.0, 0.0, 0.0, 0.0, 1.0, 0, 100.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1, 100.0, 0.0, "
            "0.0, 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0, 0, 1.0");
}

TEST(PsseWriter, BranchesAndSwitches) {
  net::BalancedNetwork n = make({bus(1), bus(2)});
  auto& brs = n.make_mut().branches.mut();
  net::Branch a;
  a.from = 1;
  a.to = 2;
  a.x = 0.1;
  // The halves are uneven: of a total of 0.5, 0.375 is at the from end and 0.125 at the to end.
  // The record states the total plus a shunt at each end, 0.375 - 0.25 = 0.125 and 0.125 - 0.25 =
  // -0.125.
  a.charging = net::BranchCharging{0, 0.375, 0, 0.125};
  a.b = 0.5;
  a.name = "AB";
  // "rate5" and "RATING_6" are recognised by number and keep their columns. "Winter" has no number
  // and takes the first free one, RATE4, which the note below reports.
  a.rating_sets = {{"rate5", 5}, {"RATING_6", 6}, {"Winter", 7}};
  net::Branch back = a;
  back.from = 2;
  back.to = 1;
  // With no stated split the charging is even, so both end shunts are written as 0.0.
  back.charging.reset();
  back.b = 0.3;
  back.name.reset();
  back.rating_sets.clear();
  back.extras.emplace("id", "A/B");
  // A copy with a tap of 1.0 is a transformer, so it leaves the branch section. It still carries
  // the name and the three rating sets, which matters for the counts below.
  net::Branch xf = a;
  xf.tap = 1.0;
  brs = {a, back, xf};
  auto w = raw_written(n, 35);
  EXPECT_EQ(
      line_with(w.bytes, "1, 2,"),
      "1, 2, '1', 0.0, 0.1, 0.5, 'AB          ', 0.0, 0.0, 0.0, 7.0, 5.0, 6.0, 0.0, 0.0, "
      "0.0, 0.0, 0.0, 0.0, 0.0, 0.125, 0.0, -0.125, 1, 1, 0.0, 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0");
  EXPECT_EQ(line_with(w.bytes, "2, 1,"),
            "2, 1, 'A B', 0.0, 0.1, 0.3, '            ', 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
            "0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0.0, 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0");
  const auto notes = notes_of(w);
  EXPECT_EQ(notes.at(0),
            "EMIT.PSSE.RATING_SET_REMAPPED branch 1 (1 to 2) rating set Winter=7 MVA emitted as "
            "RATE4 in PSS/E v34/v35; rating set names outside RATE4-RATE12 are not preserved");

  // Revision 33: names and rating sets are noted.
  auto w33 = raw_written(n, 33);
  EXPECT_NE(line_with(w33.bytes, "2, 1, 'A B'"), "<none>");
  const auto n33 = notes_of(w33);
  // One name is counted: the reversed line has none, and the name of the transformer has a field
  // in its own record.
  EXPECT_NE(std::find(n33.begin(), n33.end(),
                      "EMIT.PSSE.FIELD_DROPPED 1 non-transformer branch name(s) dropped: PSS/E "
                      "revision 33 branch records have no name field"),
            n33.end());
  // Three sets from the line and three from the transformer make six; those of the reversed line
  // were cleared.
  EXPECT_EQ(std::count_if(
                n33.begin(), n33.end(),
                [](const std::string& s) { return s.starts_with("EMIT.PSSE.RATING_SET_DROPPED"); }),
            6);

  // Ten sets that all fail to land: nine remapped, the tenth dropped.
  net::BalancedNetwork many = make({bus(1), bus(2)});
  net::Branch m = a;
  m.rating_sets.clear();
  // The columns RATE4 to RATE12 are nine places, so S0 to S8 fill them and S9 is left over.
  for (int i = 0; i < 10; ++i) m.rating_sets.push_back({"S" + std::to_string(i), 1.5});
  many.make_mut().branches.mut() = {m};
  const auto mn = notes_of(raw_written(many, 34));
  EXPECT_EQ(mn.back(),
            "EMIT.PSSE.RATING_SET_DROPPED branch 1 (1 to 2) rating set S9=1.5 MVA dropped: PSS/E "
            "v34/v35 has no field for branch rating sets beyond rate_a, rate_b, and rate_c");

  // Switches: written in 35, one drop note before 35, none without emission.
  net::BalancedNetwork sw = read_ok(
      "0, 100, 35\nT\n\n1\n2\n0 / END OF BUS DATA, BEGIN SYSTEM SWITCHING DEVICE DATA\n"
      "1,2,'B',0.001,-5,7,0,0,0,0,0,0,0,0,0,0,0,2,1,3,'BRK 1'\n1,2\n2,1\n");
  auto ws = ps::write_raw(sw, 35);
  // The rating of -5 is written as 0.0, while the second rating, 7, keeps its place.
  EXPECT_EQ(
      line_with(ws.bytes, "1, 2, 'B'"),
      "1, 2, 'B', 0.001, 0.0, 7.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 2, 1, 3, "
      "'BRK 1'");
  // The two short records state no id. All three switches join the same unordered pair, so beside
  // 'B' they become '1' and '2', even though one runs from 2 to 1.
  EXPECT_NE(line_with(ws.bytes, "2, 1, '2'"), "<none>");
  // Before 35 the two closed switches are zero impedance lines between
  // their buses (dropping them split the node they join); the open one is
  // dropped.
  auto w33s = raw_written(sw, 33);
  EXPECT_EQ(line_with(w33s.bytes, "2, 1,"),
            "2, 1, '2', 0.0, 0.0001, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1, 1, 0.0, 1, 1.0, "
            "0, 1.0, 0, 1.0, 0, 1.0");
  EXPECT_NE(line_with(w33s.bytes, "1, 2, '1', 0.0, 0.0001"), "<none>");
  EXPECT_EQ(line_with(w33s.bytes, "'B'"), "<none>");
  EXPECT_EQ(notes_of(w33s),
            (std::vector<std::string>{
                "EMIT.PSSE.ELEMENT_RELABELED 2 closed switch(es) written as branches of r 0 and x "
                "0.0001 pu (a zero impedance line): PSS/E revision 33 has no system switching "
                "device section",
                "EMIT.PSSE.RECORD_DROPPED 1 system switching device record(s) dropped (open, or "
                "from a bus to itself): PSS/E revision 33 has no system switching device "
                "section"}));
  // With emission switched off, leaving the switches out is intended and raises no note.
  EXPECT_TRUE(raw_written(sw, 33, false).notes.empty());
  EXPECT_EQ(line_with(ps::write_raw(sw, 35, false).bytes, "1, 2"), "<none>");
}

TEST(PsseWriter, LossSummary) {
  net::BalancedNetwork n = make({bus(1), bus(2)});
  auto& body = n.make_mut();
  body.storage.mut().resize(2);
  auto& gens = body.generators.mut();
  // Three hydro units and one wind unit are counted as losses; `other` names no particular source
  // and is not.
  for (auto src : {net::EnergySource::hydro, net::EnergySource::hydro, net::EnergySource::wind,
                   net::EnergySource::hydro, net::EnergySource::other}) {
    net::Generator g;
    g.bus = 1;
    g.energy_source = src;
    gens.push_back(g);
  }
  // A single capability value on one unit is enough for the note about ramp and capability
  // columns.
  gens[0].caps.apf = 1;
  // Regulating at a load bus reads back as holding its reactive output.
  gens[4].voltage_regulation_on = false;
  // The note lists the units by uid where there is one and by bus otherwise, hence "G2" between
  // entries reading "bus 1".
  gens[1].uid = "G2";
  auto& buses = body.buses.mut();
  // Inserted in reverse to show that the note sorts the names. Of the ten keys, `id` and
  // `psse_owner` are known and not reported; the other eight appear as six names "and 2 more".
  for (auto k : {"h", "g", "f", "e", "d", "c", "b", "a", "id", "psse_owner"})
    buses[0].extras.emplace(k, 1);
  net::Branch b;
  b.from = 1;
  b.to = 2;
  // One limit out of the pair is enough to raise the angle limit note.
  b.angmin = -30;
  body.branches.mut().push_back(b);
  auto w = raw_written(n, 34);
  EXPECT_EQ(notes_of(w),
            (std::vector<std::string>{
                "EMIT.PSSE.RECORD_DROPPED 2 storage unit(s) dropped: PSS/E has no storage record",
                "EMIT.PSSE.FIELD_DROPPED 4 generator energy source value(s) dropped (hydro=3, "
                "wind=1): PSS/E RAW and RAWX generator records have no energy source field",
                "EMIT.PSSE.FIELD_DROPPED branch angle limits (angmin/angmax) dropped: PSS/E "
                "branch records carry none",
                "EMIT.PSSE.EXTRAS_DROPPED 1 element(s) state field(s) `a`, `b`, `c`, `d`, `e`, "
                "`f` and 2 more that no PSS/E .raw record holds; dropped",
                "EMIT.PSSE.FIELD_DROPPED generator ramp/capability columns dropped: PSS/E .raw "
                "has no equivalent fields",
                "EMIT.PSSE.VALUE_SUBSTITUTED 4 generator(s): `voltage_regulation_on` written as "
                "not regulating: a PSS/E unit regulates only at a terminal of code 2 or 3 "
                "(first: bus 1, G2, bus 1, bus 1)"}));

  // A plain DC link raises no converter note; reactive output does.
  net::BalancedNetwork dc = make({bus(1), bus(2)});
  net::Hvdc h;
  h.from = 1;
  h.to = 2;
  h.pf = 100;
  // The far end agrees with the retained line data: 100 MW at 500 kV is 0.2 kA, and 0.2² * 10 ohm
  // = 0.4 MW of loss. Nothing is left unexplained, so no converter note is due.
  h.pt = 99.6;
  h.pmax = 100;
  h.extras.emplace("psse_dc_vschd", 500.0);
  h.extras.emplace("psse_dc_rdc", 10.0);
  dc.make_mut().hvdc.mut().push_back(h);
  auto has_detail = [](const kelvane::testing::PsseWritten& out) {
    for (const auto& s : notes_of(out))
      if (s.starts_with("EMIT.PSSE.VALUE_DEFAULTED DC line converter detail")) return true;
    return false;
  };
  EXPECT_FALSE(has_detail(raw_written(dc, 33)));
  // The same link with one reactive value set must raise the note, which shows the check above is
  // not passing by accident.
  dc.make_mut().hvdc.mut()[0].qf = 5;
  EXPECT_TRUE(has_detail(raw_written(dc, 33)));
}

// What the records written here do not carry is named after the fixed
// notes, one entry per element kind and field, and each named value does
// change on reading back.
TEST(PsseWriter, ValuesTheRecordsDoNotCarryAreNamed) {
  net::BalancedNetwork n = make({bus(1), bus(2)});
  auto& body = n.make_mut();
  body.buses.mut()[0].kind = net::BusType::ref;
  net::Generator g;
  g.bus = 1;
  g.voltage_regulation_on = false;  // reads back as regulating at a reference bus
  g.qmax = 50.0;  // (a unit of equal limits reads back as holding its output)
  g.qmin = -50.0;
  g.uid = "G";
  body.generators.mut().push_back(g);
  net::Branch line{};
  line.from = 1;
  line.to = 2;
  line.x = 0.1;
  net::Branch xf = line;
  // The total charging of a line is split over both ends on reading, but a transformer record
  // states it at winding 1 alone, so the split changes and `b_fr, b_to` is named.
  xf.b = 0.2;
  xf.tap = 1.0;
  net::Branch shifter = line;
  // The tap stays 0 here and is written as a ratio of 1, which gives the `tap` entry.
  shifter.shift = 5.0;
  body.branches.mut() = {xf, shifter};
  net::Shunt fixed{};
  fixed.bus = 1;
  fixed.b = 10.0;
  fixed.section_count = 2;
  net::Shunt switched{};
  switched.bus = 2;
  // A switched shunt record has no place for a conductance, so this value is named as `g`.
  switched.g = 1.0;
  switched.b = 10.0;
  net::SwitchedShuntControl control;
  control.blocks.push_back({1, 0.0, 10.0});
  switched.control = control;
  body.shunts.mut() = {fixed, switched};
  net::Area area;
  area.number = 1;
  body.areas.mut().push_back(area);
  net::Hvdc h{};
  h.from = 1;
  h.to = 2;
  h.pf = 100;
  h.pt = 100;
  h.vf = 1.02;
  h.pmin = -50;
  h.pmax = 100;
  h.loss0 = 1.0;
  h.qmaxf = 30;
  body.hvdc.mut().push_back(h);

  const auto w = raw_written(n, 35);
  std::vector<std::string> entries;
  for (const std::string& m : notes_of(w)) {
    // Cuts out the field name with its two backticks; notes without a backtick, such as the fixed
    // ones, are passed over. The list therefore depends on the wording of the notes as well as on
    // their order.
    const auto tick = m.find('`');
    if (tick != std::string::npos)
      entries.push_back(m.substr(tick, m.find('`', tick + 1) - tick + 1));
  }
  // The DC line's loss goes into the line resistance, so its far end reads
  // back below its sending end; a line of no stated kind reads back
  // line-commutated.
  EXPECT_EQ(entries, (std::vector<std::string>{"`converter_kind`", "`vf, vt`",
                                               "`qminf, qmaxf, qmint, qmaxt`",
                                               "`loss0, loss1`", "`pf, pt`", "`pmin, pmax`",
                                               "`voltage_regulation_on`", "`b_fr, b_to`", "`tap`",
                                               "`section_count`", "`g`", "`area_type`"}))
      << ::testing::PrintToString(notes_of(w));
  // Reading the text back proves the notes right: the named values do return as defaults, such as
  // a voltage of 1.0 for the stated 1.02.
  const net::BalancedNetwork back = read_ok(w.bytes);
  EXPECT_TRUE(back->generators->at(0).voltage_regulation_on);
  EXPECT_EQ(back->hvdc->at(0).vf, 1.0);
  EXPECT_EQ(back->hvdc->at(0).loss0, 0.0);
  EXPECT_EQ(back->hvdc->at(0).pmin, 0.0);
  EXPECT_LT(back->hvdc->at(0).pt, 100.0);
  EXPECT_EQ(back->hvdc->at(0).converter_kind, net::HvdcConverterKind::lcc);
  EXPECT_EQ(back->areas->at(0).area_type, "ControlArea");
}

// A current-controlled DC line is written with a scheduled current that
// reads back as the same power, so a second write gives the same text.
TEST(PsseWriter, ScheduledCurrentReadsBackAsTheSamePower) {
  // The pairs are a current in A and a voltage in kV, so {500.0, 500.0} is 0.5 kA * 500 kV = 250
  // MW. The others are chosen with decimal fractions that are not exact in binary.
  for (const auto& [setvl, vschd] : std::vector<std::pair<double, double>>{
           {0.01, 0.1}, {500.0, 500.0}, {1234.567, 345.6}, {0.3, 0.7}, {2000.0, 0.3}}) {
    net::BalancedNetwork n = make({bus(1), bus(2)});
    net::Hvdc h;
    h.from = 1;
    h.to = 2;
    // The order of the operations matters: dividing by 1000 first can round differently from
    // multiplying first, and the power is compared exactly below.
    h.pf = setvl / 1000.0 * vschd;
    h.pt = h.pf;
    h.extras.emplace("psse_dc_mdc", std::int64_t{2});
    h.extras.emplace("psse_dc_vschd", vschd);
    n.make_mut().hvdc.mut().push_back(h);
    const auto w = ps::write_raw(n, 33);
    const net::BalancedNetwork again = read_ok(w.bytes);
    ASSERT_EQ(again->hvdc->size(), 1u);
    EXPECT_EQ((*again->hvdc)[0].pf, h.pf) << setvl << " " << vschd;
    EXPECT_EQ(ps::write_raw(again, 33).bytes, w.bytes) << setvl << " " << vschd;
  }
  // The quotient 0.010000000000000002 would read as another power.
  net::BalancedNetwork n = make({bus(1), bus(2)});
  net::Hvdc h;
  h.from = 1;
  h.to = 2;
  // The writer has to recover the current from this power. It must settle on 0.01, a text that
  // reads back to the same power, and not on the raw quotient.
  h.pf = h.pt = 0.01 / 1000.0 * 0.1;
  h.extras.emplace("psse_dc_mdc", std::int64_t{2});
  h.extras.emplace("psse_dc_vschd", 0.1);
  n.make_mut().hvdc.mut().push_back(h);
  EXPECT_NE(line_with(ps::write_raw(n, 33).bytes, "'DC1', 2, 0.0, 0.01, 0.1"), "<none>");
}

// Read, write the same revision, read again: the same tables, and a second
// write gives the same text.
TEST(PsseWriter, RoundTrips) {
  const auto dir = kelvane::testing::testdata_dir() / "psse-raw";
  // The cases are files outside this test; without their directory the test is skipped instead of
  // failing.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no test data";
  for (const char* name :
       {"case14.raw", "case24.raw", "case73.raw", "frankenstein_70.raw", "case7_tplgy.raw",
        "parser_test_k.raw", "three_winding_test.raw", "case4_3wtf_vnom0_cw3.raw", "case30.raw"}) {
    const std::string text = kelvane::testing::slurp(dir / name);
    const net::BalancedNetwork first = read_ok(text);
    const std::uint32_t rev = ps::raw_revision(text).value();
    // Cases older than revision 33 are written as 33, newer ones in their own revision, and all of
    // them as 35 too. The check below passes over a target older than the source.
    for (std::uint32_t target : {rev < 33 ? 33u : rev, 35u}) {
      if (target < rev) continue;
      const auto w = ps::write_raw(first, target);
      const net::BalancedNetwork again = read_ok(w.bytes);
      EXPECT_EQ(*again->buses, *first->buses) << name;
      EXPECT_EQ(*again->loads, *first->loads) << name;
      EXPECT_EQ(*again->shunts, *first->shunts) << name;
      EXPECT_EQ(*again->generators, *first->generators) << name;
      EXPECT_EQ(*again->branches, *first->branches) << name;
      EXPECT_EQ(*again->areas, *first->areas) << name;
      EXPECT_EQ(*again->switches, *first->switches) << name;
      EXPECT_EQ(*again->transformers_3w, *first->transformers_3w) << name;
      // The first written text is the reference, not the source file, whose spacing and number
      // formats may differ from those of the writer.
      EXPECT_EQ(ps::write_raw(again, target).bytes, w.bytes) << name;
    }
  }
}

// A record numbered 0 must not read as a section terminator.
TEST(PsseWriter, RecordsNumberedZero) {
  const net::BalancedNetwork first =
      read_ok("0, 100\nT\n\n00, 'ZERO'\n1, 'ONE'\n0 / END OF BUS DATA, BEGIN AREA DATA\n0.5, 1\n");
  // "00" must be taken as a record for bus 0 and not as the end of the section, or 'ONE' would be
  // lost as well.
  ASSERT_EQ(first->buses->size(), 2u);
  const auto w = raw_written(first, 33);
  EXPECT_NE(line_with(w.bytes, "00, 'ZERO"), "<none>");
  // The area number 0.5 is cut to 0, so this record needs the two-digit form too.
  EXPECT_NE(line_with(w.bytes, "00, 1, 0.0"), "<none>");
  EXPECT_EQ(notes_of(w).back(),
            "EMIT.PSSE.VALUE_SUBSTITUTED 2 record(s) numbered 0 written with the number 00: a "
            "PSS/E record whose first field is 0 ends its section");
  const net::BalancedNetwork again = read_ok(w.bytes);
  EXPECT_EQ(*again->buses, *first->buses);
  EXPECT_EQ(*again->areas, *first->areas);
}

TEST(PsseWriter, SwitchedShunts) {
  net::BalancedNetwork n = read_ok(
      "0, 100, 35\nT\n\n5\n7\n0 / END OF BUS DATA, BEGIN SWITCHED SHUNT DATA\n"
      "5, 'A', 4, 1, 1, 1.05, 0.95, 7, 0, 50, 'DEV', 20.0, 1, 2, 10.0\n");
  auto w = ps::write_raw(n, 35);
  EXPECT_EQ(line_with(w.bytes, "5, 'A'"),
            "5, 'A', 4, 1, 1, 1.05, 0.95, 7, 0, 50.0, 'DEV', 20.0, 1, 2, 10.0");
  // Revision 33 has no columns for the id, the regulated node or the status of each block, so
  // these values are left out and the rest moves up.
  EXPECT_EQ(line_with(ps::write_raw(n, 33).bytes, "5, 4"),
            "5, 4, 1, 1, 1.05, 0.95, 7, 50.0, 'DEV', 20.0, 2, 10.0");
  // An edited mode no longer replays the retained code.
  n.shunts_mut()[0].control->mode = net::SwitchedShuntMode::continuous;
  // Code 4 was retained from the source and is used only while it agrees with the typed mode;
  // continuous is written as 2.
  EXPECT_EQ(line_with(ps::write_raw(n, 33).bytes, "5, 2"),
            "5, 2, 1, 1, 1.05, 0.95, 7, 50.0, 'DEV', 20.0, 2, 10.0");
}

TEST(PsseWriter, SwitchedShuntBlockOfNothingIsNotWrittenAsTheListEnd) {
  // A negative step count reads as a block of no steps; with B = 0 it would
  // be written as "0, 0.0", which ends the block list on the next read.
  const net::BalancedNetwork n = read_ok(
      "0, 100, 33\nT\n\n5\n0 / END OF BUS DATA, BEGIN SWITCHED SHUNT DATA\n"
      "5, 1, 0, 1, 1.05, 0.95, 0, 100, '', 20.0, -3, 0.0, 2, 10.0\n");
  // Both blocks are kept in memory, the first with no steps, so it is the writer that has to leave
  // it out.
  ASSERT_EQ((*n->shunts)[0].control->blocks.size(), 2u);
  const std::string once = ps::write_raw(n, 33).bytes;
  EXPECT_EQ(line_with(once, "5, 1"), "5, 1, 0, 1, 1.05, 0.95, 0, 100.0, '', 20.0, 2, 10.0");
  const net::BalancedNetwork again = read_ok(once);
  // One block is lost in this round trip on purpose. What counts is that the real one, 2 steps of
  // 10.0, is still reached by the next read.
  ASSERT_EQ((*again->shunts)[0].control->blocks.size(), 1u);
  EXPECT_EQ((*again->shunts)[0].control->blocks[0].steps, 2u);
  // With the empty block gone, the text no longer changes from one write to the next.
  EXPECT_EQ(ps::write_raw(again, 33).bytes, once);
}

TEST(PsseWriter, TwoTerminalDc) {
  const std::string text =
      "0, 100, 35\nT\n\n1\n2\n0 / END OF BUS DATA, BEGIN TWO-TERMINAL DC DATA\n"
      "'DC1', 1, 10, -100, 500, 0.0, 0.0, 0.0, 'I', 0.0, 20, 1.0\n"
      "1, 1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 2, 0, 0, '1', 0.0\n"
      "2, 1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, 0, '1', 0.0\n";
  const net::BalancedNetwork n = read_ok(text);
  auto w35 = ps::write_raw(n, 35);
  EXPECT_EQ(line_with(w35.bytes, "'DC1'"),
            "'DC1', 1, 10.0, -100.0, 500.0, 0.0, 0.0, 0.0, 'I', 0.0, 20, 1.0");
  EXPECT_EQ(line_with(w35.bytes, "1, 1, 15.0"),
            "1, 1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 2, 0, 0, 1, 0.0");
  EXPECT_EQ(line_with(w35.bytes, "2, 1, 15.0"),
            "2, 1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, 0, '1', 0.0");
  auto w33 = raw_written(n, 33);
  // Revision 33 lacks the column holding the 2, so the later fields move one place to the left,
  // and the value is reported in a note.
  EXPECT_EQ(line_with(w33.bytes, "1, 1, 15.0"),
            "1, 1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, 1, 0.0");
  EXPECT_EQ(line_with(w33.bytes, "2, 1, 15.0"),
            "2, 1, 15.0, 5.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.5, 0.51, 0.00625, 0, 0, 0, '1', 0.0");
  EXPECT_EQ(notes_of(w33).at(0),
            "EMIT.PSSE.FIELD_DROPPED DC line `" + (*n->hvdc)[0].uid.value_or("<unnamed>") +
                "` rectifier states 2 bridge(s) in series; a PSS/E revision 33 two-terminal DC "
                "record has no NDR/NDI column");
  // Compares whole tables, so the retained texts must survive as well as the typed values.
  EXPECT_EQ(*read_ok(w35.bytes)->hvdc, *n->hvdc);

  // A name that would read back as the terminator 0 takes its positional
  // name, with a note; the record and the sections after it survive.
  for (const char* name : {"0", " 0 ", "0/", "'0'"}) {
    net::BalancedNetwork named = n;
    // Overwrites the name kept from the source; a plain insert would leave an existing entry as it
    // is.
    named.make_mut().hvdc.mut()[0].extras.insert_or_assign("psse_dc_name", std::string(name));
    for (int rev : {33, 35}) {
      auto w = raw_written(named, rev);
      EXPECT_EQ(line_with(w.bytes, "'DC1'").substr(0, 8), "'DC1', 1") << name;
      EXPECT_EQ(notes_of(w).at(0),
                "EMIT.PSSE.VALUE_SUBSTITUTED DC line `" +
                    (*n->hvdc)[0].uid.value_or("<unnamed>") +
                    "` is named 0, which reads as a section terminator; written as DC1")
          << name;
      const net::BalancedNetwork back = read_ok(w.bytes);
      ASSERT_EQ(back->hvdc->size(), 1u) << name;
      // The far bus comes from the third line of the record, so this shows that all three lines
      // were still read together.
      EXPECT_EQ((*back->hvdc)[0].to, 2) << name;
    }
  }

  // A blocked line carries no power; its demand is written back as read.
  std::string blocked_text = text;
  // Both texts are 8 characters long, so only the control mode changes, from 1 to 0.
  blocked_text.replace(blocked_text.find("'DC1', 1"), 8, "'DC1', 0");
  const net::BalancedNetwork blocked = read_ok(blocked_text);
  EXPECT_EQ((*blocked->hvdc)[0].pf, 0.0);
  EXPECT_EQ((*blocked->hvdc)[0].pmax, 0.0);
  const auto wb = ps::write_raw(blocked, 35);
  // The demand of -100 is written although the power in memory is 0, so the retained setting is
  // used and not one worked out from the zero power.
  EXPECT_EQ(line_with(wb.bytes, "'DC1'"),
            "'DC1', 0, 10.0, -100.0, 500.0, 0.0, 0.0, 0.0, 'I', 0.0, 20, 1.0");
  EXPECT_EQ(*read_ok(wb.bytes)->hvdc, *blocked->hvdc);
}
