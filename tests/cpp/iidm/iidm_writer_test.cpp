// The IIDM writers: networks written as XIIDM and JIIDM and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../tx/matpower_testdata.hpp"
#include "tx/format/iidm/document/document.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/format/iidm/write/writer.hpp"
#include "iidm_written.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/network/identity.hpp"

namespace {

using namespace kelvane;
namespace iidm = tx::format::iidm;
namespace net = tx::network;

// Keeps the order in which the writer made its notes. DocumentShapeAndUnits indexes into the
// result and ValidatedMarkHoldsUntilAChange compares two whole lists, so sorting or removing
// duplicates here would weaken both.
std::vector<std::string> codes_of(const kelvane::testing::IidmWritten& out) {
  std::vector<std::string> codes;
  for (const auto& d : out.notes) codes.emplace_back(d.code());
  return codes;
}

// The code has to match in full and the message only in part, and both on the same note. A code on
// one note and the phrase on another do not count.
bool writer_has_note(const kelvane::testing::IidmWritten& out, std::string_view code, std::string_view part) {
  return std::any_of(out.notes.begin(), out.notes.end(), [&](const auto& d) {
    return d.code() == code && d.message().find(part) != std::string::npos;
  });
}

// A failed read is a non-fatal failure: the test goes on with an empty network. Callers therefore
// assert the record counts before they index into the result. What the collector gathers is
// discarded, so notes made by the reader do not fail a test.
net::BalancedNetwork read_back_xml(const std::string& text) {
  tx::collect::FindingCollector f;
  auto r = iidm::xiidm_read_xml(text, f);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display()) << "\n" << text.substr(0, 2000);
  return r.ok() ? std::move(r).value() : net::BalancedNetwork();
}

// Same contract as read_back_xml, for JIIDM text: an empty network after a recorded failure.
net::BalancedNetwork read_back_json(const std::string& text) {
  tx::collect::FindingCollector f;
  auto r = iidm::read_jiidm_text(text, f);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display()) << "\n" << text.substr(0, 2000);
  return r.ok() ? std::move(r).value() : net::BalancedNetwork();
}

// Fields other than the number and the base voltage keep their defaults. A voltage of 0 is allowed
// here and is used on purpose by SwitchGroupsAndCompletion.
net::Bus bus(net::BusNumber id, double kv) {
  net::Bus b;
  b.id = id;
  b.base_kv = kv;
  return b;
}

// The base network that most tests start from: buses 1 and 2 at 220 kV, bus 3 at 110 kV, on 100
// MVA. Tests change it by position, so the order matters: branch 0 is L1, branch 1 is T1, and G1,
// D1 and S1 stand first in their lists. The `&` in the name is there to exercise escaping.
net::BalancedNetwork small_network() {
  auto n = net::BalancedNetwork::new_named("grid & co", 100.0);
  auto& body = n.make_mut();
  auto& buses = body.buses.mut();
  buses = {bus(1, 220), bus(2, 220), bus(3, 110)};
  buses[0].kind = net::BusType::ref;
  net::Branch line;
  line.from = 1;
  line.to = 2;
  line.r = 0.01;
  line.x = 0.1;
  line.b = 0.02;
  line.uid = "L1";
  net::Branch tr;
  tr.from = 2;
  tr.to = 3;
  tr.r = 0.01;
  tr.x = 0.05;
  tr.tap = 1.05;
  // Written to XIIDM with the opposite sign, as alpha -30.
  tr.shift = 30;
  tr.uid = "T1";
  body.branches.mut() = {line, tr};
  net::Generator g;
  g.bus = 1;
  g.pg = 50;
  g.pmax = 100;
  // An unbounded limit has no finite text. It makes the writer substitute a value and say so,
  // which DocumentShapeAndUnits checks through the "unbounded" note and the absence of "inf".
  g.qmin = -std::numeric_limits<double>::infinity();
  g.qmax = 40;
  g.vg = 1.02;
  g.mbase = 100;
  g.uid = "G1";
  body.generators.mut() = {g};
  net::Load l;
  l.bus = 3;
  l.p = 30;
  l.q = 10;
  l.uid = "D1";
  body.loads.mut() = {l};
  net::Shunt s;
  s.bus = 3;
  // MVAr at nominal voltage: at 110 kV this is 12.1 / 110^2 = 0.001 S, a round number in the
  // written text.
  s.b = 12.1;
  s.uid = "S1";
  body.shunts.mut() = {s};
  return n;
}

TEST(XiidmWriter, DocumentShapeAndUnits) {
  auto out = kelvane::testing::xiidm_written(small_network());
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& t = out.value().text;
  // Calling rfind with position 0 can only match at the very start, so this is a "starts with"
  // check. It pins the attribute order, the escaped `&amp;` and the defaults used for header
  // values the network does not have.
  EXPECT_EQ(
      t.rfind(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iidm:network xmlns:iidm=\"http://"
          "www.powsybl.org/schema/iidm/1_17\" xmlns:slt=\"http://www.powsybl.org/schema/iidm/ext/"
          "slack_terminal/1_5\" id=\"grid &amp; co\" caseDate=\"1970-01-"
          "01T00:00:00.000Z\" forecastDistance=\"0\" sourceFormat=\"Kelvane\" "
          "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\">\n",
          0),
      0u)
      << t;
  // The closing tag and its newline are 16 characters, so nothing may follow them, not even a
  // blank line.
  EXPECT_EQ(t.substr(t.size() - 16), "</iidm:network>\n");
  // Zb on the side-2 base: 0.01 * 110^2 / 100; ratedU1 = tap * U1.
  EXPECT_NE(t.find("<iidm:twoWindingsTransformer id=\"T1\" r=\"1.21\""), std::string::npos) << t;
  // With the tap of 1.05 on the 220 kV side, ratedU1 is 1.05 * 220 = 231, while side 2 keeps its
  // nominal 110.
  EXPECT_NE(t.find("ratedU1=\"231\" ratedU2=\"110\""), std::string::npos);
  EXPECT_NE(t.find("alpha=\"-30\""), std::string::npos);
  // A line between equal bases: 0.01 * 220 * 220 / 100 ohm.
  EXPECT_NE(t.find("<iidm:line id=\"L1\" r=\"4.84\""), std::string::npos) << t;
  // The whole line is matched, from its six spaces of indentation to the newline. The bus has no
  // name of its own, so its identifier is built from its number.
  EXPECT_NE(t.find("      <iidm:load id=\"D1\" loadType=\"UNDEFINED\" p0=\"30\" q0=\"10\" "
                   "bus=\"kelvane-bus-3\" connectableBus=\"kelvane-bus-3\"/>\n"),
            std::string::npos);
  // Searches the whole document, so names and identifiers in small_network must not contain these
  // letters either.
  EXPECT_EQ(t.find("inf"), std::string::npos);
  EXPECT_EQ(t.find("NaN"), std::string::npos);
  // The notes: header defaults in order, the unbounded limit, the hierarchy.
  const auto codes = codes_of(out.value());
  // Guards the fixed positions read below: codes[0] and notes[1].
  ASSERT_GE(codes.size(), 5u);
  // The completion's notes come before the header defaults.
  EXPECT_EQ(codes[0], "EMIT.XIIDM.VALUE_SUBSTITUTED");
  // The case date is the first header default. It stands at index 1 because one completion note
  // comes before it; a second completion note for small_network would shift it.
  EXPECT_EQ(out.value().notes[1].message(),
            "XIIDM requires `case_date`; emitted `1970-01-01T00:00:00.000Z`");
  EXPECT_TRUE(writer_has_note(out.value(), "EMIT.XIIDM.VALUE_SUBSTITUTED", "unbounded"));
  EXPECT_TRUE(writer_has_note(out.value(), "EMIT.XIIDM.VALUE_DEFAULTED", "derived from buses"));
}

TEST(XiidmWriter, ReadsBackAndJiidmAgrees) {
  auto n = small_network();
  auto out = kelvane::testing::xiidm_written(n);
  ASSERT_TRUE(out.ok());
  auto back = read_back_xml(out.value().text);
  // The counts are asserted, not expected, because a failed read gives an empty network and the
  // indexing below would run past its end.
  ASSERT_EQ(back->buses->size(), 3u);
  ASSERT_EQ(back->branches->size(), 2u);
  ASSERT_EQ(back->generators->size(), 1u);
  ASSERT_EQ(back->shunts->size(), 1u);
  // The susceptance went to siemens and back, so it is compared within a tolerance rather than
  // exactly.
  EXPECT_NEAR((*back->shunts)[0].b, 12.1, 1e-9);
  EXPECT_NEAR((*back->generators)[0].vg, 1.02, 1e-12);
  // Branches are matched by uid, so the test does not depend on the order in which the reader
  // returns them. With two branches asserted, one that is not L1 is taken to be T1.
  for (const auto& br : *back->branches) {
    const auto& orig =
        br.uid == std::optional<std::string>("L1") ? (*n->branches)[0] : (*n->branches)[1];
    // The tolerance is relative, since the impedances go from per unit to ohms and back: L1's 0.01
    // becomes 4.84 ohm and must return as 0.01 up to rounding.
    EXPECT_NEAR(br.r, orig.r, 1e-12 * std::fabs(orig.r));
    EXPECT_NEAR(br.x, orig.x, 1e-12 * std::fabs(orig.x));
  }
  auto json = kelvane::testing::jiidm_written(n);
  ASSERT_TRUE(json.ok()) << json.error().display();
  const std::string& j = json.value().text;
  // Byte for byte: writing JIIDM directly and converting the XIIDM text are two routes to one
  // result. A change to the formatting of one has to be made in the other.
  EXPECT_EQ(j, iidm::xiidm_to_jiidm(out.value().text).value());
  EXPECT_EQ(j.rfind("{\n  \"version\" : \"1.17\",\n  \"extensionVersions\" : [ {\n    "
                    "\"extensionName\" : \"slackTerminal\",\n    \"version\" : \"1.5\"\n  } ],\n  "
                    "\"id\" : \"grid & co\",",
                    0),
            0u)
      << j.substr(0, 200);
  EXPECT_EQ(j.back(), '\n');
  EXPECT_NE(j.find("\"forecastDistance\" : 0,"), std::string::npos);
  // Eleven characters is the length of "EMIT.JIIDM.". The same notes are expected for both
  // formats, differing in prefix, which is why the counts are compared next.
  for (const auto& d : json.value().notes) EXPECT_EQ(d.code().substr(0, 11), "EMIT.JIIDM.");
  ASSERT_EQ(json.value().notes.size(), out.value().notes.size());
  auto jback = read_back_json(j);
  EXPECT_EQ(jback->buses->size(), back->buses->size());
  // Exact equality is right here, unlike the comparison with the original above: both documents
  // carry the same numbers, so both readers must arrive at the same values.
  EXPECT_EQ(*jback->branches, *back->branches);
  EXPECT_EQ(*jback->generators, *back->generators);
}

// Two areas of one number would repeat an identifier the reader refuses.
TEST(XiidmWriter, AreasOfOneNumberWrittenOnce) {
  auto n = small_network();
  auto& areas = n.make_mut().areas.mut();
  // Two different interchanges under one number let the test tell which area was kept. The first
  // one wins: 1.5 is read back and 2.5 is dropped with a note.
  areas.push_back({.number = 14, .net_interchange = 1.5});
  areas.push_back({.number = 14, .net_interchange = 2.5});
  auto out = kelvane::testing::xiidm_written(n);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_TRUE(writer_has_note(out.value(), "EMIT.XIIDM.RECORD_DROPPED",
                              "area `A14` repeats the identifier of an area already written"));
  auto back = read_back_xml(out.value().text);
  ASSERT_EQ(back->areas->size(), 1u);
  EXPECT_EQ((*back->areas)[0].net_interchange, 1.5);
  auto json = kelvane::testing::jiidm_written(n);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(read_back_json(json.value().text)->areas->size(), 1u);
}

// A network read from IIDM carries the mark of its check; the writer skips
// the check only while the mark holds, and writes the same text either way.
TEST(XiidmWriter, ValidatedMarkHoldsUntilAChange) {
  const std::string text = kelvane::testing::xiidm_written(small_network()).value().text;
  const net::BalancedNetwork read = read_back_xml(text);
  EXPECT_TRUE(read.validated());
  // A network built in code has no mark. A copied handle takes the mark along, while a network
  // made from the body alone starts without it.
  EXPECT_FALSE(small_network().validated());
  net::BalancedNetwork copy = read;
  EXPECT_TRUE(copy.validated());
  // The same content without the mark, so the writer has to run its check. Comparing the two
  // outputs shows that skipping the check changes neither the text nor the notes.
  const net::BalancedNetwork unmarked(read.body());
  EXPECT_FALSE(unmarked.validated());
  auto marked_out = kelvane::testing::xiidm_written(read);
  auto unmarked_out = kelvane::testing::xiidm_written(unmarked);
  ASSERT_TRUE(marked_out.ok() && unmarked_out.ok());
  EXPECT_EQ(marked_out.value().text, unmarked_out.value().text);
  EXPECT_EQ(codes_of(marked_out.value()), codes_of(unmarked_out.value()));
  // A change through the handle drops its mark (not the other handle's), so
  // a network broken after reading is refused as before.
  auto& buses = copy.make_mut().buses.mut();
  // Nothing has been altered yet at this point: asking for write access is already enough to lose
  // the mark. Code that only reads should not go through make_mut, or the next write pays for the
  // check again.
  EXPECT_FALSE(copy.validated());
  EXPECT_TRUE(read.validated());
  // Repeats bus 1, so two buses have one number. The refusal proves that the check really ran on
  // the changed copy.
  buses.push_back(buses.front());
  auto refused = kelvane::testing::xiidm_written(copy);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("network validation failed before XIIDM emission: "),
            std::string::npos)
      << refused.error().display();
  // The changed copy must not have reached through to the handle it was copied from.
  EXPECT_TRUE(kelvane::testing::xiidm_written(read).ok());
}

TEST(XiidmWriter, Refusals) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each works
    // only on the body it is given.
    void (*change)(net::NetworkBody&);
    const char* message;
  };
  const Case cases[] = {
      {"switch across voltages",
       [](net::NetworkBody& b) {
         net::Switch s;
         s.from = 2;
         s.to = 3;
         s.uid = "K";
         b.switches.mut() = {s};
       },
       "switch `K` joins buses 2 (220 kV) and 3 (110 kV)"},
      {"reactive limits upside down",
       [](net::NetworkBody& b) {
         // Replaces the unbounded minimum and the maximum of 40 with a crossed pair, 100 above 1.
         // The refusal has to name the generator and show both values.
         auto& g = b.generators.mut()[0];
         g.qmin = 100;
         g.qmax = 1;
       },
       "cannot emit `generator/G1`: its minimum reactive power 100 MVAr is above its maximum 1 "
       "MVAr"},
  };
  for (const auto& c : cases) {
    // A fresh network for each case, so one change cannot cause the refusal expected of the next.
    auto n = small_network();
    c.change(n.make_mut());
    auto out = kelvane::testing::xiidm_written(n);
    ASSERT_FALSE(out.ok()) << c.what;
    EXPECT_NE(out.error().display().find(c.message), std::string::npos)
        << c.what << ": " << out.error().display();
    // The refusal must also name the format being written, whatever its cause.
    EXPECT_NE(out.error().display().find("XIIDM XML"), std::string::npos);
  }
}

// Puts many incomplete records into one network, to show that the writer fills them in together,
// tells of each choice in a note, and still gives a document the reader accepts.
TEST(XiidmWriter, SwitchGroupsAndCompletion) {
  auto n = small_network();
  auto& b = n.make_mut();
  auto& buses = b.buses.mut();
  buses.push_back(bus(7, 220));
  // Bus 2 keeps its default limits while bus 7 gets its own. As the two end up in one voltage
  // level, which has one pair of limits, the writer must settle on a common range and note it.
  buses.back().vmin = 0.95;
  buses.back().vmax = 1.05;
  buses.push_back(bus(8, 0));  // no usable nominal voltage
  net::Switch s;
  s.from = 7;
  s.to = 2;
  // An open switch still puts its two buses in the same voltage level; what matters for the
  // grouping is that the switch exists, not its position.
  s.closed = false;
  s.thermal_rating = 10;
  b.switches.mut() = {s};  // no uid: completed on a copy
  net::StaticVarCompensator svc;
  svc.bus = 1;
  svc.b_max_siemens = 0.01;
  b.static_var_compensators.mut() = {svc};
  net::Transformer3W t3;
  t3.windings[0].bus = 1;
  t3.windings[1].bus = 3;
  t3.windings[2].bus = 7;
  t3.windings[1].tap = 1.0;
  t3.windings[2].tap = 1.0;
  t3.windings[0].tap = 0.0;  // a ratio of 0: no rho gives it
  // Three equal reactances of 0.1 between the windings give each star leg (0.1 + 0.1 - 0.1) / 2 =
  // 0.05 per unit. At 220 kV and 100 MVA that is 0.05 * 220^2 / 100 = 24.2 ohm, the x1 checked at
  // the end.
  for (auto& z : t3.z) z.x = 0.1;
  b.transformers_3w.mut() = {t3};
  net::Hvdc h;  // completed: resistance from the losses, converters, mode
  h.from = 1;
  h.to = 3;
  // Sent 100 and received 90 agree with the constant loss of 10, from which the line resistance is
  // derived further down.
  h.pf = 100;
  h.pt = 90;
  h.loss0 = 10;
  h.uid = "H";
  b.hvdc.mut() = {h};
  b.name.clear();
  auto out = kelvane::testing::xiidm_written(n);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& t = out.value().text;
  // Buses 2 and 7 share one voltage level named after the first of them.
  EXPECT_EQ(t.find("kelvane-vl-7\""), std::string::npos);
  EXPECT_NE(t.find("open=\"true\""), std::string::npos);
  // The name was cleared above, and the root element needs an identifier, so "network" takes its
  // place.
  EXPECT_NE(t.find("id=\"network\""), std::string::npos);
  EXPECT_NE(t.find("<iidm:staticVarCompensator"), std::string::npos);
  EXPECT_TRUE(writer_has_note(out.value(), "EMIT.XIIDM.VALUE_COLLAPSED", "common range"));
  EXPECT_TRUE(writer_has_note(out.value(), "EMIT.XIIDM.FIELD_DROPPED", "thermal rating"));
  EXPECT_TRUE(writer_has_note(out.value(), "EMIT.XIIDM.VALUE_DEFAULTED", "1 kV"));
  EXPECT_FALSE(n->switches->front().uid.has_value());  // the caller's network is unchanged
  auto back = read_back_xml(t);
  // Three buses from small_network plus 7 and 8: the bus without a usable voltage is written at 1
  // kV instead of being left out.
  EXPECT_EQ(back->buses->size(), 5u);
  EXPECT_EQ(back->static_var_compensators->size(), 1u);
  // I = 100 / 220 kA, so r = 10 / I^2 = 48.4 ohm.
  EXPECT_NE(t.find("<iidm:hvdcLine id=\"H\" r=\"48.4"), std::string::npos) << t;
  EXPECT_NE(t.find("<iidm:vscConverterStation id=\"H-converter1\""), std::string::npos);
  EXPECT_NE(t.find("converterStation2=\"H-converter2\""), std::string::npos);
  EXPECT_EQ(back->hvdc->size(), 1u);
  // No tap changer is written for winding 1, because no step could express its ratio of 0, and the
  // note tells of the substitution. Winding 2 has none either, as its ratio is the nominal 1.0.
  EXPECT_EQ(t.find("<iidm:ratioTapChanger1"), std::string::npos);
  EXPECT_TRUE(writer_has_note(out.value(), "EMIT.XIIDM.VALUE_SUBSTITUTED", "a ratio of 0"));
  EXPECT_EQ(t.find("<iidm:ratioTapChanger2"), std::string::npos);
  EXPECT_NE(t.find("ratedU0=\"220\" r1=\"0\" x1=\"24.2"), std::string::npos) << t;
}

TEST(XiidmWriter, MatpowerCasesReadBack) {
  const auto dir = kelvane::testing::testdata_dir() / "matpower";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no test data";
  std::size_t done = 0;
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // The largest cases are the benchmark's.
    if (e.path().extension() == ".m" && e.file_size() < 250000) paths.push_back(e.path());
  }
  // A directory iterator gives files in no fixed order. Sorting makes the runs repeatable, so the
  // first failing case is the same each time.
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    const std::string name = path.filename().string();
    const std::string text = kelvane::testing::slurp(path);
    tx::collect::FindingCollector f;
    auto n = tx::format::matpower::read_case(text, std::nullopt, f);
    ASSERT_TRUE(n.ok()) << name;
    // Identities first, so that branches can be matched after reading back.
    auto a = n.value();
    net::fill_component_ids(a);
    auto out = kelvane::testing::xiidm_written(a);
    ASSERT_TRUE(out.ok()) << name << ": " << out.error().display();
    auto back = read_back_xml(out.value().text);
    // These assertions name the case and end the test at the first mismatch; the cases after it in
    // the sorted order are then not run.
    ASSERT_EQ(back->buses->size(), a->buses->size()) << name;
    ASSERT_EQ(back->branches->size(), a->branches->size()) << name;
    ASSERT_EQ(back->generators->size(), a->generators->size()) << name;
    double loads = 0, loads_back = 0;
    for (const auto& l : *a->loads) loads += l.p;
    for (const auto& l : *back->loads) loads_back += l.p;
    // Active load is compared as a total. The tolerance grows with the total but does not fall
    // below 1e-9, so a case with little or no load is not held to an impossible precision.
    EXPECT_NEAR(loads, loads_back, 1e-9 * std::max(1.0, std::fabs(loads))) << name;
    // The map points into `back`, which outlives it within this pass of the loop. Branches without
    // a uid would share the empty key, but only uids present in the original are looked up.
    std::map<std::string, const net::Branch*> by_uid;
    for (const auto& y : *back->branches) by_uid[y.uid.value_or("")] = &y;
    for (std::size_t i = 0; i < a->branches->size(); ++i) {
      const auto& x = (*a->branches)[i];
      ASSERT_TRUE(x.uid && by_uid.count(*x.uid)) << name << " branch " << i;
      const auto& y = *by_uid[*x.uid];
      // Only branches with neither ratio nor shift are compared. Transformer impedances are
      // referred to another voltage base on the way, so the plain scaling below is checked on
      // lines alone.
      if (x.tap == 0.0 && x.shift == 0.0) {
        // XIIDM has no MVA base: per-unit values read back on 100 MVA, as the
        // system base note says.
        const double k = 100.0 / a->base_mva;
        // Example: on a 50 MVA base k is 2, so a resistance of 0.01 reads back as 0.02. The extra
        // 1e-15 keeps the tolerance above zero when the value itself is 0.
        EXPECT_NEAR(y.r, x.r * k, 1e-12 * std::fabs(x.r * k) + 1e-15) << name << " branch " << i;
        EXPECT_NEAR(y.x, x.x * k, 1e-12 * std::fabs(x.x * k) + 1e-15) << name << " branch " << i;
      }
    }
    auto json = kelvane::testing::jiidm_written(a);
    ASSERT_TRUE(json.ok()) << name << ": " << json.error().display();
    // JIIDM written directly is the conversion of the XIIDM text.
    EXPECT_EQ(json.value().text, iidm::xiidm_to_jiidm(out.value().text).value()) << name;
    auto jback = read_back_json(json.value().text);
    EXPECT_EQ(jback->buses->size(), back->buses->size());
    ++done;
  }
  // Without this, a directory that exists but holds no suitable case would pass with nothing
  // tested.
  EXPECT_GT(done, 0u);
}

TEST(JiidmConversion, TypesAndFailures) {
  // A small document that needs every conversion at once. It is not a valid network, which the
  // converter does not mind: it works from element and attribute names, not from a network model.
  auto ok = iidm::xiidm_to_jiidm(
      "<?xml version=\"1.0\"?>\n<iidm:network xmlns:iidm=\"u\" id=\"a&quot;\\\" "
      "forecastDistance=\"+007\"><iidm:bus id=\"b\" v=\".5\" nodes=\"1, 2,3\"/>"
      "<iidm:property name=\"n\" value=\"12\"/><iidm:x/></iidm:network>");
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  // The attribute name decides the type: "+007" becomes 7, ".5" becomes 0.5, and the node list
  // becomes an array of integers, but a property's value stays the string "12". Buses and
  // properties become arrays under plural names even when there is one, while the unknown `x` is a
  // plain object. The version is 1.17 although the namespace says nothing of it.
  EXPECT_EQ(ok.value(),
            "{\n  \"version\" : \"1.17\",\n  \"id\" : \"a\\\"\\\\\",\n  \"forecastDistance\" : "
            "7,\n  \"buses\" : [ {\n    \"id\" : \"b\",\n    \"v\" : 0.5,\n    \"nodes\" : [ 1, 2, "
            "3 ]\n  } ],\n  \"properties\" : [ {\n    \"name\" : \"n\",\n    \"value\" : \"12\"\n  "
            "} ],\n  \"x\" : { }\n}\n");
  struct Bad {
    const char* xml;
    const char* message;
  };
  // Each row breaks one rule of the conversion. An unknown attribute is refused rather than passed
  // on as a string, and a value that does not fit its attribute's type fails the whole document:
  // "1,,2" has an empty item, and "inf" has no JSON number.
  const Bad bad[] = {
      {"<a zz=\"1\"/>", "attribute `zz` on `a` has no JIIDM type"},
      {"<a open=\"yes\"/>", "is not a boolean"},
      {"<a node=\"1.5\"/>", "is not an integer"},
      {"<a v=\"inf\"/>", "is not a finite number"},
      {"<a nodes=\"1,,2\"/>", "is not an integer list"},
      {"<!DOCTYPE a><a/>", "DTD"},
      {"", "no root element"},
      // References to characters XML forbids: the document is not XML.
      {"<a id=\"x&#1;\"/>", "outside the predefined set"},
      {"<a id=\"x&#xFFFE;\"/>", "outside the predefined set"},
      {"<a>x&#x1F;</a>", "outside the predefined set"},
      {"<a id=\"x&nbsp;\"/>", "outside the predefined set"},
  };
  for (const auto& c : bad) {
    auto r = iidm::xiidm_to_jiidm(c.xml);
    ASSERT_FALSE(r.ok()) << c.xml;
    EXPECT_NE(r.error().display().find(c.message), std::string::npos) << r.error().display();
  }
}

// Strings are escaped eight bytes at a time where they can be: escapes at
// every place within and across those blocks, and texts of every length
// around them, give what escaping byte by byte gives.
TEST(JiidmConversion, StringEscapesAtEveryPlace) {
  // Lengths up to 19 cover no block, one block and two blocks of eight bytes, each with up to
  // seven bytes left over after the first and three after the second.
  for (std::size_t len = 0; len <= 19; ++len) {
    // When `at` equals the length, nothing is replaced. That run checks plain text of the same
    // length, and for length 0 the empty string.
    for (std::size_t at = 0; at <= len; ++at) {
      // The quote and the backslash need a JSON escape. The third is one two-byte UTF-8 character:
      // its bytes are above 127 and must pass through unchanged, and it makes the text one byte
      // longer.
      for (const char* special : {"\"", "\\", "\xc3\xa9"}) {
        std::string text(len, 'k');
        if (at < len) text.replace(at, 1, special);
        std::string xml_text, json_text;
        // Builds the expected result the slow way, one byte at a time. The two escapings differ:
        // in the XML attribute only the quote needs one, while JSON also doubles the backslash.
        for (char c : text) {
          xml_text += c == '"' ? std::string("&quot;") : std::string(1, c);
          json_text += c == '"'    ? std::string("\\\"")
                       : c == '\\' ? std::string("\\\\")
                                    : std::string(1, c);
        }
        auto r = iidm::xiidm_to_jiidm("<a id=\"" + xml_text + "\"/>");
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(r.value(),
                  "{\n  \"version\" : \"1.17\",\n  \"id\" : \"" + json_text + "\"\n}\n")
            << text;
      }
    }
  }
}

}  // namespace

namespace {

// Returns the text from the first `start` through the first `end` after it, both included, or an
// empty string when either is absent. An element written without a closing tag would run on to the
// next one's, so `end` must be a tag the element is sure to have.
std::string element_of(const std::string& t, const std::string& start, const std::string& end) {
  const auto i = t.find(start);
  if (i == std::string::npos) return {};
  const auto j = t.find(end, i);
  return j == std::string::npos ? std::string() : t.substr(i, j + end.size() - i);
}

TEST(XiidmWriter, SwitchedShuntSections) {
  struct Case {
    const char* what;
    // MVAr at nominal voltage, the admittance in use at the start. The writer has to find the
    // number of sections that gives it.
    double b;
    // Each block is a number of steps, then the conductance and susceptance of one step. With {3,
    // 0, 12.1} and an admittance of 24.2, two of three steps are in. With {2, 0, 6.05} and {3, 0,
    // 12.1}, 36.3 takes both small steps and two large ones, so the count is 4.
    std::vector<net::ShuntBlock> blocks;
    const char* model;  // the written model, bPerSection and b in siemens at 110 kV
    const char* count;
    const char* note;  // "<kind>: <part of the message>", or ""
  };
  // 110 kV: 12.1 MVAr is 0.001 S.
  const Case cases[] = {
      {"one block, two of three steps",
       24.2,
       {{3, 0, 12.1}},
       "<iidm:shuntLinearModel gPerSection=\"0\" bPerSection=\"0.001\" maximumSectionCount=\"3\"/>",
       "sectionCount=\"2\"",
       ""},
      {"two blocks, whole first then two",
       6.05 * 2 + 12.1 * 2,
       {{2, 0, 6.05}, {3, 0, 12.1}},
       // Each section states the total with the sections before it.
       "<iidm:shuntNonLinearModel>\n          <iidm:section g=\"0\" b=\"0.0005\"/>\n          "
       "<iidm:section g=\"0\" b=\"0.001\"/>\n          <iidm:section g=\"0\" b=\"0.002\"/>\n  "
       "        <iidm:section g=\"0\" b=\"0.0029999999999999996\"/>\n          <iidm:section "
       "g=\"0\" b=\"0.004\"/>\n        </iidm:shuntNonLinearModel>",
       "sectionCount=\"4\"",
       ""},
      {"no count fits",
       14.52,
       {{3, 0, 6.05}},
       "<iidm:shuntLinearModel gPerSection=\"0\" bPerSection=\"0.0012\" "
       "maximumSectionCount=\"1\"/>",
       "sectionCount=\"1\"",
       "FIELD_DROPPED: initial admittance does not match its section blocks"},
      {"zero admittance",
       0,
       {{2, 0, 6.05}, {1, 0, 1}},
       "<iidm:shuntNonLinearModel>",
       "sectionCount=\"0\"",
       ""},
      {"more sections than are written one by one",
       12.1,
       {{70000, 0, 12.1}, {1, 0, 1}},
       "<iidm:shuntLinearModel gPerSection=\"0\" bPerSection=\"0.001\" maximumSectionCount=\"1\"/>",
       "sectionCount=\"1\"",
       "VALUE_COLLAPSED: sections, more than the 65536 written one by one"},
  };
  // Two cases give up the blocks and write one section with the whole admittance. 14.52 is 2.4
  // steps of 6.05, so no count fits and the section is 14.52 / 110^2 = 0.0012 S. 70001 steps
  // exceed the 65536 that are listed singly. Blocks of one size give a linear model; different
  // sizes need the list, even with no section in.
  for (const auto& c : cases) {
    auto n = small_network();
    auto& sh = n.make_mut().shunts.mut()[0];
    sh.b = c.b;
    // S1 starts as a fixed shunt; giving it a control with blocks is what makes the writer look
    // for sections.
    sh.control = net::SwitchedShuntControl{};
    sh.control->mode = net::SwitchedShuntMode::discrete;
    sh.control->vlow = 0.95;
    sh.control->vhigh = 1.05;
    sh.control->rmpct = 100;
    sh.control->blocks = c.blocks;
    auto out = kelvane::testing::xiidm_written(n);
    ASSERT_TRUE(out.ok()) << c.what << ": " << out.error().display();
    const std::string e = element_of(out.value().text, "<iidm:shuntCompensator id=\"S1\"",
                                     "</iidm:shuntCompensator>");
    EXPECT_NE(e.find(c.model), std::string::npos) << c.what << "\n" << e;
    EXPECT_NE(e.find(c.count), std::string::npos) << c.what << "\n" << e;
    // An empty note means that none is looked for, not that the writer must stay silent.
    if (*c.note) {
      const std::string note = c.note;
      // Splits at the first colon and space: the left part completes the code after the fixed
      // prefix, and the right part is sought in the message.
      const auto colon = note.find(": ");
      EXPECT_TRUE(
          writer_has_note(out.value(), "EMIT.XIIDM." + note.substr(0, colon), note.substr(colon + 2)))
          << c.what;
    }
    auto back = read_back_xml(out.value().text);
    ASSERT_EQ(back->shunts->size(), 1u) << c.what;
    // However the sections were written, the starting admittance must survive, also in the cases
    // that lost their blocks.
    EXPECT_NEAR((*back->shunts)[0].b, c.b, 1e-9) << c.what;
  }
}

TEST(XiidmWriter, RatingsBecomeLimitsGroups) {
  auto n = small_network();
  auto& br = n.make_mut().branches.mut()[0];
  br.rate_a = 100;
  br.rate_b = 120;
  // A zero rating means no limit, so rate_c leaves no temporary limit in the expected text; only
  // rate_b follows the permanent limit of 100.
  br.rate_c = 0;
  // A named set gets a group of its own with a numbered identifier, and its name is kept as the
  // name of the permanent limit. The default group stays the selected one on both sides.
  br.rating_sets = {{"summer", 90}};
  br.angmin = -30;
  auto out = kelvane::testing::xiidm_written(n);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string e = element_of(out.value().text, "  <iidm:line id=\"L1\"", "  </iidm:line>\n");
  EXPECT_NE(e.find(" selectedOperationalLimitsGroupIds1=\"kelvane\" "
                   "selectedOperationalLimitsGroupIds2=\"kelvane\">\n"
                   "      <iidm:operationalLimitsGroup1 id=\"kelvane\">\n"
                   "        <iidm:apparentPowerLimits permanentLimit=\"100\">\n"
                   "          <iidm:temporaryLimit name=\"rate_b\" acceptableDuration=\"1200\" "
                   "value=\"120\"/>\n"
                   "        </iidm:apparentPowerLimits>\n"
                   "      </iidm:operationalLimitsGroup1>\n"
                   "      <iidm:operationalLimitsGroup1 id=\"rating-set-1\">\n"
                   "        <iidm:apparentPowerLimits permanentLimit=\"90\" "
                   "permanentLimitName=\"summer\"/>\n"
                   "      </iidm:operationalLimitsGroup1>\n"
                   "      <iidm:operationalLimitsGroup2 id=\"kelvane\">\n"),
            std::string::npos)
      << e;
  EXPECT_TRUE(writer_has_note(out.value(), "EMIT.XIIDM.FIELD_DROPPED",
                       "branch `L1` angle limits (angmin, angmax) have no XIIDM branch attribute"));
  // The result is not needed: read_back_xml itself records a failure if the reader refuses the
  // limits groups.
  read_back_xml(out.value().text);
  auto json = kelvane::testing::jiidm_written(n);
  ASSERT_TRUE(json.ok()) << json.error().display();
  EXPECT_NE(json.value().text.find("\"operationalLimitsGroups1\" : [ {"), std::string::npos);
  // A negative rating is left out: XIIDM loading limits are not negative.
  n.make_mut().branches.mut()[0].rate_a = -5;
  auto neg = kelvane::testing::xiidm_written(n);
  ASSERT_TRUE(neg.ok());
  EXPECT_TRUE(
      writer_has_note(neg.value(), "EMIT.XIIDM.FIELD_DROPPED", "negative rating(s) were left out"));
  EXPECT_EQ(neg.value().text.find("permanentLimit=\"-5\""), std::string::npos);
  read_back_xml(neg.value().text);
}

TEST(XiidmWriter, ActivePowerControlExtension) {
  struct Case {
    net::ActivePowerControl apc;
    // What is sought depends on the outcome: part of the document when the write succeeds, part of
    // the error when it does not.
    const char* result;  // the element, or the refusal
  };
  // An absent value leaves its attribute out. The arguments give the minimum before the maximum,
  // whereas the element states maxTargetP first.
  auto apc = [](std::optional<double> droop, std::optional<double> factor, std::optional<double> lo,
                std::optional<double> hi) {
    net::ActivePowerControl a;
    a.participate = true;
    a.droop_percent = droop;
    a.participation_factor = factor;
    a.minimum_target_active_power_mw = lo;
    a.maximum_target_active_power_mw = hi;
    return a;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The equipment range [0, 100] comes from G1. The pair 60 and 50 lies within that range and
  // fails only because it is crossed. The third row breaks two rules, an infinite droop and a
  // minimum of -5, and pins that the droop is reported first.
  const Case cases[] = {
      {apc(4, 1.5, 0, 100),
       "  <iidm:extension id=\"G1\">\n    <apc:activePowerControl participate=\"true\" "
       "droop=\"4\" participationFactor=\"1.5\" maxTargetP=\"100\" minTargetP=\"0\"/>\n  "
       "</iidm:extension>\n"},
      {apc(std::nullopt, std::nullopt, std::nullopt, std::nullopt),
       "<apc:activePowerControl participate=\"true\"/>"},
      {apc(inf, std::nullopt, -5, std::nullopt),
       "cannot emit activePowerControl on `G1`: `droop` is not finite"},
      {apc(std::nullopt, -1, std::nullopt, std::nullopt), "participationFactor is negative"},
      {apc(std::nullopt, std::nullopt, -5, std::nullopt),
       "`minTargetP` is outside equipment minP/maxP [0, 100]"},
      {apc(std::nullopt, std::nullopt, 60, 50), "minTargetP is greater than maxTargetP"},
  };
  for (const auto& c : cases) {
    auto n = small_network();
    n.make_mut().generators.mut()[0].active_power_control = c.apc;
    auto out = kelvane::testing::xiidm_written(n);
    // Either branch also catches the wrong outcome. A network that should be refused but is
    // written fails because the refusal is not in its text, and an unexpected refusal fails
    // because its error does not hold the element.
    if (out.ok()) {
      EXPECT_NE(out.value().text.find(c.result), std::string::npos) << out.value().text;
      EXPECT_NE(out.value().text.find("xmlns:apc=\"http://www.powsybl.org/schema/iidm/ext/"
                                      "active_power_control/1_2\""),
                std::string::npos);
      auto back = read_back_xml(out.value().text);
      // Compares the whole record, so values that were absent must come back absent and not as
      // zeros.
      EXPECT_EQ(back->generators->front().active_power_control, c.apc);
    } else {
      EXPECT_NE(out.error().display().find(c.result), std::string::npos) << out.error().display();
    }
  }
}

}  // namespace

namespace {

// Number texts are kept by value and reused; ids of every short length are
// copied whole. Values repeat and more distinct ones pass than are kept.
TEST(XiidmWriter, RepeatedNumbersAndIdsOfEveryLength) {
  // Values whose shortest text is easy to get wrong: both zeros, the smallest and the largest
  // double, a sum just beside 0.3, thirds, and an integer above 2^53 that the type already rounds.
  // The sixteen values repeat 75 times over the 1200 loads.
  const double tricky[] = {0.1,     -0.0,       0.0,        1e-7,      1e21,
                           5e-324,  1.7976931348623157e308, 0.30000000000000004,
                           -2.5,    123456.789, 1.0 / 3,    2.0 / 3,   1e15 + 0.5,
                           -1e-300, 9007199254740993.0,     4.35};
  auto n = small_network();
  auto& loads = n.make_mut().loads.mut();
  const std::size_t count = 1200;
  for (std::size_t k = 0; k < count; ++k) {
    net::Load l;
    l.bus = 3;
    l.p = tricky[k % std::size(tricky)];
    l.q = 0.001 * static_cast<double>(k) + 0.1;  // distinct: evicts the kept texts
    std::string id = "D" + std::to_string(k);
    // Cuts or pads the identifier to 1 to 40 characters, and the suffix then makes it unique
    // again: k = 5 gives "D5xxxx-5", while k = 120 is cut to "D-120".
    id.resize(1 + k % 40, 'x');
    l.uid = id + "-" + std::to_string(k);
    loads.push_back(l);
  }
  auto out = kelvane::testing::xiidm_written(n);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& t = out.value().text;
  for (std::size_t k = 0; k < count; ++k) {
    // Load 0 is still D1 from small_network, so the added loads start one place later.
    const auto& l = loads[k + 1];
    // The closing quote and space after q0 are part of the search, so a number that merely begins
    // with the right digits does not match.
    const std::string want = "<iidm:load id=\"" + *l.uid + "\" loadType=\"UNDEFINED\" p0=\"" +
                             iidm::format_number(l.p) + "\" q0=\"" +
                             iidm::format_number(l.q) + "\" ";
    ASSERT_NE(t.find(want), std::string::npos) << want;
  }
  auto json = kelvane::testing::jiidm_written(n);
  ASSERT_TRUE(json.ok()) << json.error().display();
  auto back = read_back_json(json.value().text);
  std::map<std::string, std::pair<double, double>> read;
  for (const auto& l : *back->loads) read[l.uid.value_or("")] = {l.p, l.q};
  for (std::size_t k = 0; k < count; ++k) {
    const auto& l = loads[k + 1];
    ASSERT_TRUE(read.count(*l.uid)) << *l.uid;
    // Zero and negative zero compare equal, so the sign of a zero is not checked. Every other
    // value must come back exactly, with no tolerance.
    EXPECT_EQ(read[*l.uid].first, l.p == 0.0 ? 0.0 : l.p) << *l.uid;
    EXPECT_EQ(read[*l.uid].second, l.q) << *l.uid;
  }
}

TEST(XiidmWriter, TextsAnXmlDocumentCannotCarry) {
  auto n = small_network();
  // The byte 0xff is not UTF-8, and XML 1.0 forbids the control character 1. The control character
  // is added on its own because in "\x01b" the letter would be read as another hex digit.
  n.make_mut().buses.mut()[0].name = std::string("a\xff") + '\x01' + "b";
  auto out = kelvane::testing::xiidm_written(n);
  ASSERT_TRUE(out.ok()) << out.error().display();
  // Each bad byte becomes one U+FFFD, written as the bytes EF BF BD. The literal is split before
  // the "b" for the same hex digit reason.
  EXPECT_NE(out.value().text.find("name=\"a\xEF\xBF\xBD\xEF\xBF\xBD"
                                  "b\""),
            std::string::npos);
  // Counts texts, not bytes: two bytes were replaced in this name, yet it is one text.
  EXPECT_TRUE(writer_has_note(out.value(), "EMIT.XIIDM.VALUE_SUBSTITUTED",
                       "1 text(s) held bytes an XML document cannot carry"));
  auto back = read_back_xml(out.value().text);
  EXPECT_EQ(back->buses->size(), 3u);
  EXPECT_TRUE(kelvane::testing::jiidm_written(n).ok());
}

}  // namespace

namespace {

// Compensator and converter station flows, and the generator and storage
// fields XIIDM has no place for.
TEST(XiidmWriter, InjectionFlowsAndDroppedFields) {
  auto n = small_network();
  auto& b = n.make_mut();
  net::StaticVarCompensator svc;
  svc.bus = 3;
  svc.b_max_siemens = 0.01;
  svc.p = 0.5;
  svc.q = -12.25;
  svc.uid = "SVC";
  b.static_var_compensators.mut() = {svc};
  net::Hvdc h;
  h.from = 1;
  h.to = 3;
  h.pf = 100;
  h.pt = 90;
  h.qf = 7;
  h.qt = -3;
  h.loss0 = 10;
  h.uid = "H";
  b.hvdc.mut() = {h};
  // A cost with no values in it is enough for the note; the writer looks at whether a cost is
  // there.
  b.generators.mut()[0].cost = net::GenCost{};
  net::Storage st;
  st.bus = 2;
  st.uid = "ST";
  net::Storage full = st;
  // The two storages differ only in their uid and energy rating, so the note for ST2 and its
  // absence for ST show that the rating causes it.
  full.uid = "ST2";
  full.energy_rating = 40;
  b.storage.mut() = {st, full};
  auto out = kelvane::testing::xiidm_written(n);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& t = out.value().text;
  EXPECT_NE(t.find("connectableBus=\"kelvane-bus-3\" p=\"0.5\" q=\"-12.25\""), std::string::npos)
      << t;
  // The rectifier end states the sent power, the inverter end the received
  // power with the load sign.
  EXPECT_NE(t.find("bus=\"kelvane-bus-1\" connectableBus=\"kelvane-bus-1\" p=\"100\" q=\"7\""),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("bus=\"kelvane-bus-3\" connectableBus=\"kelvane-bus-3\" p=\"-90\" q=\"-3\""),
            std::string::npos)
      << t;
  EXPECT_TRUE(writer_has_note(out.value(), "EMIT.XIIDM.FIELD_DROPPED",
                       "generator `G1` dispatch cost has no XIIDM field"));
  EXPECT_TRUE(writer_has_note(out.value(), "EMIT.XIIDM.FIELD_DROPPED",
                       "storage `ST2` energy fields have no XIIDM battery field"));
  // The closing backtick and space keep this from matching the note about ST2.
  EXPECT_FALSE(writer_has_note(out.value(), "EMIT.XIIDM.FIELD_DROPPED", "storage `ST` "));
  // The flows read back into the same fields.
  auto back = read_back_xml(t);
  ASSERT_EQ(back->static_var_compensators->size(), 1u);
  EXPECT_EQ((*back->static_var_compensators)[0].p, 0.5);
  EXPECT_EQ((*back->static_var_compensators)[0].q, -12.25);
  ASSERT_EQ(back->hvdc->size(), 1u);
  EXPECT_EQ((*back->hvdc)[0].qf, 7);
  EXPECT_EQ((*back->hvdc)[0].qt, -3);
  // Written again, the flows stand on the terminals the reader made.
  auto again = kelvane::testing::xiidm_written(back);
  ASSERT_TRUE(again.ok());
  auto back2 = read_back_xml(again.value().text);
  EXPECT_EQ(*back2->static_var_compensators, *back->static_var_compensators);
  EXPECT_EQ(*back2->hvdc, *back->hvdc);
}

// IIDM 1.0 states a node-breaker bus's solved voltage on its busbar
// sections; 1.17 as a calculated bus over the bus's nodes. Of the level's
// two buses one is stated (on both of its sections), one not.
TEST(XiidmWriter, BusbarSectionStateOfIidm10BecomesACalculatedBus) {
  // Closed switches K1, K2 and K4 join nodes 0 to 3 into one bus. K3 is open, so node 4 is a bus
  // of its own, and its section B3 states no voltage.
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<iidm:network xmlns:iidm=\"http://www.itesla_project.eu/schema/"
      "iidm/1_0\" id=\"N\" caseDate=\"2024-01-01T00:00:00Z\" forecastDistance=\"0\" "
      "sourceFormat=\"t\"><iidm:substation id=\"S\"><iidm:voltageLevel id=\"VL\" "
      "nominalV=\"225\" topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology nodeCount=\"5\">"
      "<iidm:busbarSection id=\"B1\" node=\"0\" v=\"234\" angle=\"-3.5\"/>"
      "<iidm:busbarSection id=\"B2\" node=\"2\" v=\"234\" angle=\"-3.5\"/>"
      "<iidm:busbarSection id=\"B3\" node=\"4\"/>"
      "<iidm:switch id=\"K1\" kind=\"BREAKER\" retained=\"false\" open=\"false\" node1=\"0\" "
      "node2=\"1\"/>"
      "<iidm:switch id=\"K2\" kind=\"BREAKER\" retained=\"false\" open=\"false\" node1=\"1\" "
      "node2=\"2\"/>"
      "<iidm:switch id=\"K3\" kind=\"BREAKER\" retained=\"false\" open=\"true\" node1=\"2\" "
      "node2=\"4\"/>"
      "<iidm:switch id=\"K4\" kind=\"BREAKER\" retained=\"false\" open=\"false\" node1=\"1\" "
      "node2=\"3\"/></iidm:nodeBreakerTopology>"
      "<iidm:load id=\"D\" loadType=\"UNDEFINED\" p0=\"10\" q0=\"1\" node=\"3\"/>"
      "</iidm:voltageLevel></iidm:substation></iidm:network>";
  tx::collect::FindingCollector f;
  auto read = iidm::xiidm_read_xml(doc, f);
  ASSERT_TRUE(read.ok()) << read.error().display();
  const auto& n = read.value();
  const auto& calculated = n->detailed_connectivity->get().calculated_buses;
  // Sections B1 and B2 lie on the same bus and state the same voltage, so they must give one
  // calculated bus and not two; the bus of B3 gives none.
  ASSERT_EQ(calculated.size(), 1u);
  EXPECT_EQ(calculated[0].nodes.size(), 4u);
  EXPECT_EQ(calculated[0].voltage_kv, 234.0);
  auto out = kelvane::testing::xiidm_written(n);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_NE(out.value().text.find("<iidm:bus nodes=\"0,1,2,3\" v=\"234\" angle=\"-3.5\" />"),
            std::string::npos)
      << out.value().text;
  // The same checks run on the XIIDM text and on its JIIDM conversion, so the calculated bus has
  // to survive both formats.
  for (auto back : {read_back_xml(out.value().text),
                    read_back_json(iidm::xiidm_to_jiidm(out.value().text).value())}) {
    ASSERT_EQ(back->buses->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_DOUBLE_EQ((*back->buses)[i].vm, (*n->buses)[i].vm);
      EXPECT_DOUBLE_EQ((*back->buses)[i].va, (*n->buses)[i].va);
    }
  }
  // 234 kV on a nominal 225 is 1.04 per unit. The second bus has no stated voltage and keeps 1.0.
  EXPECT_NEAR((*n->buses)[0].vm, 234.0 / 225.0, 1e-12);
  EXPECT_EQ((*n->buses)[1].vm, 1.0);
}

}  // namespace
