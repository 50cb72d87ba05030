/*
 * Checks the CGMES writer at three levels: the text helpers that format numbers, escapes, object
 * lines and headers, then the choice of identities, then whole networks. The network tests parse a
 * MATPOWER text or a directory of CGMES files, write the result through `cgmes_written`, and look
 * at the artifacts, the notes, or both. Most then pass the output to `read_back` and compare the
 * two networks, so a failure there can come from the reader as well as the writer. Artifacts are
 * taken by position, in the order EQ, TP, SSH, SV. Tests on public data skip themselves when the
 * data directory is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "cgmes_writer_support.hpp"
#include "matpower_testdata.hpp"
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/cgmes/writer.hpp"
#include "tx/format/matpower/reader.hpp"

namespace kelvane::tx::format::cgmes::write {
namespace {

TEST(CgmesWriterText, NumbersAreShortestPlainDecimals) {
  // Small and large magnitudes stand beside everyday ones because usual shortest formatting would
  // turn 1e-7 or 1e21 into exponent form. Negative zero keeps its sign.
  const std::pair<double, std::string_view> cases[] = {
      {100.0, "100"},    {0.5, "0.5"},     {1e-7, "0.0000001"},
      {-0.0, "-0"},      {110.0, "110"},   {0.1, "0.1"},
      {1e-5, "0.00001"}, {-2.25, "-2.25"}, {1e21, "1000000000000000000000"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(number_text(v), text) << v;
  // The largest double is about 1.797e308, so without an exponent it takes 309 digits. Parsing it
  // back must give the same double, so the digits may not be cut or rounded to another value.
  const std::string big = number_text(std::numeric_limits<double>::max());
  EXPECT_EQ(big.size(), 309u);
  EXPECT_EQ(std::stod(big), std::numeric_limits<double>::max());
}

TEST(CgmesWriterText, EscapesOnlyAmpersandAndAngles) {
  EXPECT_EQ(escape_text("A&B <1>"), "A&amp;B &lt;1&gt;");
  // An ampersand that already starts an entity is escaped again. A parser then gives back the
  // literal text `a&lt;b` and not `a<b`.
  EXPECT_EQ(escape_text("a&lt;b"), "a&amp;lt;b");
  // Quotes need no escape in element text. A value placed inside a quoted attribute would need
  // more than this function does.
  EXPECT_EQ(escape_text("say \"hi\" 'x'"), "say \"hi\" 'x'");
}

TEST(CgmesWriterText, ObjectLinesCarryIdentityMetadataInOrder) {
  // The three values of an entry come out as name, shortName and isFictitious. An absent value or
  // a false flag gives no line, as `m2` shows.
  CgmesIdentityMetadata meta;
  meta["m1"] = {std::string("A&B"), std::string("ab"), true};
  meta["m2"] = {std::nullopt, std::string("s"), false};
  // The document holds the address of `meta`, so `meta` has to outlive it.
  CgmesDocument doc{{}, &meta};
  // The last argument picks the form: false defines the object with rdf:ID and writes its
  // metadata, true refers to it with rdf:about and writes none. Neither of these two objects is
  // closed, so the expected text is a fragment and not well-formed XML.
  open_object(doc, "Load", "m1", false);
  open_object(doc, "Load", "m1", true);
  // `m2` has no name in its metadata, so the default is written, after the metadata lines. With a
  // name present there, as for `m1`, the name line comes first.
  open_named_object(doc, "Load", "m2", "dflt");
  reference_property(doc, "Equipment.EquipmentContainer", "vl");
  close_object(doc, "Load");
  EXPECT_EQ(doc.text,
            "  <cim:Load rdf:ID=\"_m1\">\n"
            "    <cim:IdentifiedObject.name>A&amp;B</cim:IdentifiedObject.name>\n"
            "    <cim:IdentifiedObject.shortName>ab</cim:IdentifiedObject.shortName>\n"
            "    <cim:IdentifiedObject.isFictitious>true</cim:IdentifiedObject.isFictitious>\n"
            "  <cim:Load rdf:about=\"#_m1\">\n"
            "  <cim:Load rdf:ID=\"_m2\">\n"
            "    <cim:IdentifiedObject.shortName>s</cim:IdentifiedObject.shortName>\n"
            "    <cim:IdentifiedObject.name>dflt</cim:IdentifiedObject.name>\n"
            "    <cim:Equipment.EquipmentContainer rdf:resource=\"#_vl\"/>\n"
            "  </cim:Load>\n");
}

TEST(CgmesWriterText, DocumentHeader) {
  // The single time argument fills both scenarioTime and created. The description is escaped, the
  // dependencies keep the order given, and the body is inserted unchanged, so it must bring its
  // own final line break.
  const std::string doc = wrap_document(CgmesNamespaces{}, kSvProfile, "m", "a<b",
                                        "2000-01-01T00:00:00Z", {"tp", "ssh"}, "BODY\n");
  EXPECT_EQ(
      doc,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
      "         xmlns:cim=\"http://iec.ch/TC57/CIM100#\"\n"
      "         xmlns:eu=\"http://iec.ch/TC57/CIM100-European#\"\n"
      "         xmlns:md=\"http://iec.ch/TC57/61970-552/ModelDescription/1#\">\n"
      "  <md:FullModel rdf:about=\"urn:uuid:m\">\n"
      "    <md:Model.scenarioTime>2000-01-01T00:00:00Z</md:Model.scenarioTime>\n"
      "    <md:Model.created>2000-01-01T00:00:00Z</md:Model.created>\n"
      "    <md:Model.description>a&lt;b</md:Model.description>\n"
      "    <md:Model.version>1</md:Model.version>\n"
      "    <md:Model.profile>http://iec.ch/TC57/ns/CIM/StateVariables-EU/3.0</md:Model.profile>\n"
      "    <md:Model.DependentOn rdf:resource=\"urn:uuid:tp\"/>\n"
      "    <md:Model.DependentOn rdf:resource=\"urn:uuid:ssh\"/>\n"
      "    "
      "<md:Model.modelingAuthoritySet>https://kelvane.org/cgmes</md:Model.modelingAuthoritySet>\n"
      "  </md:FullModel>\n"
      "BODY\n"
      "</rdf:RDF>\n");
}

TEST(CgmesWriterIdentity, SourceUuidsKeptOtherwiseNameBased) {
  // A source UUID in braces comes back exactly as given, braces included.
  EXPECT_EQ(uid_or_derived("load", "{0A1B2C3D-0000-4000-8000-000000000001}"),
            "{0A1B2C3D-0000-4000-8000-000000000001}");
  const std::string l1 = uid_or_derived("load", "L1");
  EXPECT_EQ(l1.size(), 36u);
  EXPECT_EQ(l1, name_based_mrid("load", "L1"));
  // The element kind is part of the hashed name, so a load and a generator that share the id `L1`
  // still get different identities.
  EXPECT_NE(l1, uid_or_derived("generator", "L1"));
}

// The rows cover the cases the tests below rely on: a load and a shunt on bus 2, infinite reactive
// limits on the second generator, a transformer with tap 1.05 between 230 and 110 kV, and two
// parallel branches 1-2 of which the second is out of service with zero ratings. Changing a row
// changes the expected notes and counts.
constexpr std::string_view kSmallCase = R"(function mpc = small
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
  1 3 0 0 0 0 1 1.02 0 230 1 1.1 0.9;
  2 1 90 30 0 19 1 0.98 -4.5 230 1 1.1 0.9;
  3 2 0 0 0 0 1 1.0 -2 110 1 1.1 0.9;
];
mpc.gen = [
  1 72 27 300 -300 1.02 100 1 250 10;
  3 163 6.5 Inf -Inf 1.0 100 1 300 10;
];
mpc.branch = [
  1 2 0.01 0.085 0.176 250 250 250 0 0 1 -360 360;
  2 3 0.0 0.0625 0 300 300 300 1.05 0 1 -360 360;
  1 2 0.02 0.1 0.2 0 0 0 0 0 0 -360 360;
];
)";

network::BalancedNetwork read_matpower(std::string_view text) {
  collect::FindingCollector findings;
  // The name passed here reaches the output: the artifact names are derived from `small`.
  auto net = matpower::read_case(text, std::string_view("small"), findings);
  EXPECT_TRUE(net.ok());
  return std::move(net).value();
}

bool close(double a, double b) {
  // The tolerance is relative above 1 and absolute below it: 2.3e-7 for 230, but 1e-9 for 0.01.
  return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a));
}

// Every branch of `a` has a branch of `b` between the same bus positions
// with the same r, x, b, tap and state.
void expect_same_values(const network::BalancedNetwork& a, const network::BalancedNetwork& b) {
  // The size checks use ASSERT, which needs a void function and returns from this helper alone.
  // The calling test goes on after such a failure.
  ASSERT_EQ(a->buses->size(), b->buses->size());
  // The voltage level limits carry each bus's voltage bounds.
  for (std::size_t i = 0; i < a->buses->size(); ++i) {
    const auto& x = (*a->buses)[i];
    const auto& y = (*b->buses)[i];
    if (!(x.base_kv > 0)) continue;
    EXPECT_TRUE(close(x.vmin, y.vmin) && close(x.vmax, y.vmax))
        << "bus " << x.id << ": " << x.vmin << ".." << x.vmax << " read back as " << y.vmin
        << ".." << y.vmax;
  }
  // Bus numbers may differ between the two networks, so branch and generator ends are compared by
  // the position of their bus in the table.
  std::unordered_map<network::BusNumber, std::size_t> pa, pb;
  for (std::size_t i = 0; i < a->buses->size(); ++i) pa[(*a->buses)[i].id] = i;
  for (std::size_t i = 0; i < b->buses->size(); ++i) pb[(*b->buses)[i].id] = i;
  ASSERT_EQ(a->branches->size(), b->branches->size());
  // The documents carry ohms and siemens; a reader states them on its own base.
  const double s = b->base_mva / a->base_mva;
  // Each branch of `b` can be matched once, so two equal parallel branches in `a` need two
  // counterparts in `b`.
  std::vector<bool> used(b->branches->size());
  for (const auto& x : *a->branches) {
    // MATPOWER writes tap 0 for a line, which means a ratio of 1, so 0 and 1 compare equal.
    const double tx = x.tap == 0 ? 1 : x.tap;
    bool found = false;
    for (std::size_t k = 0; k < used.size() && !found; ++k) {
      const auto& y = (*b->branches)[k];
      const double ty = y.tap == 0 ? 1 : y.tap;
      if (used[k] || pa[x.from] != pb[y.from] || pa[x.to] != pb[y.to]) continue;
      // Per-unit impedance grows with the base and susceptance shrinks. With bases 100 and 200, s
      // is 2: r 0.01 must read back as 0.02 and b 0.176 as 0.088. The ratings are compared
      // unscaled.
      if (close(x.r * s, y.r) && close(x.x * s, y.x) && close(x.b / s, y.b) && close(tx, ty) &&
          x.in_service == y.in_service && close(x.rate_a, y.rate_a) && close(x.rate_b, y.rate_b) &&
          close(x.rate_c, y.rate_c)) {
        used[k] = found = true;
      }
    }
    EXPECT_TRUE(found) << "branch " << x.from << "-" << x.to << " r=" << x.r << " x=" << x.x;
  }
  // Loads, and below them generators and shunts, are compared by index, so this also requires that
  // writing and reading keep their table order.
  ASSERT_EQ(a->loads->size(), b->loads->size());
  for (std::size_t i = 0; i < a->loads->size(); ++i) {
    EXPECT_TRUE(close((*a->loads)[i].p, (*b->loads)[i].p));
    EXPECT_TRUE(close((*a->loads)[i].q, (*b->loads)[i].q));
  }
  ASSERT_EQ(a->generators->size(), b->generators->size());
  for (std::size_t i = 0; i < a->generators->size(); ++i) {
    const auto& x = (*a->generators)[i];
    const auto& y = (*b->generators)[i];
    EXPECT_TRUE(close(x.pg, y.pg) && close(x.qg, y.qg)) << i;
    EXPECT_EQ(pa[x.bus], pb[y.bus]);
  }
  ASSERT_EQ(a->shunts->size(), b->shunts->size());
  for (std::size_t i = 0; i < a->shunts->size(); ++i) {
    EXPECT_TRUE(close((*a->shunts)[i].b, (*b->shunts)[i].b)) << i;
  }
}

TEST(CgmesWriter, SmallCaseWritesFourDocumentsThatReadBack) {
  const auto net = read_matpower(kSmallCase);
  auto out = cgmes_written(net);
  ASSERT_TRUE(out.ok()) << out.error().display();
  // `a` refers into `out`, which must stay in place until the byte comparison further down.
  const auto& a = out.value().artifacts;
  ASSERT_EQ(a.size(), 4u);
  const std::string model = "kelvane_" + name_based_mrid("model_set", "small");
  EXPECT_EQ(a[0].name, model + "_EQ.xml");
  EXPECT_EQ(a[1].name, model + "_TP.xml");
  EXPECT_EQ(a[2].name, model + "_SSH.xml");
  EXPECT_EQ(a[3].name, model + "_SV.xml");
  EXPECT_EQ(a[0].content.find("Model.DependentOn"), std::string::npos);
  // Unbounded reactive limits are the largest finite double, never "inf".
  EXPECT_EQ(a[0].content.find("inf<"), std::string::npos);
  // These are the leading digits of the largest finite double, which stands for the infinite maxQ
  // of the second generator.
  EXPECT_NE(a[0].content.find("<cim:SynchronousMachine.maxQ>1797693134862315"), std::string::npos);
  expect_same_values(net, read_back(out.value()));
  {
    // Bus 2 shares the 230 kV level with bus 1 but gets other bounds here, so limits kept per
    // nominal voltage would fail. The edit goes to a copy, because `net` is written again below
    // and must give the first bytes.
    auto bounded = net;
    auto& buses = bounded.make_mut().buses.mut();
    buses[1].vmin = 0.95;
    buses[1].vmax = 1.05;
    buses[2].vmin = 0.8;
    buses[2].vmax = 1.25;
    auto written = cgmes_written(bounded);
    ASSERT_TRUE(written.ok()) << written.error().display();
    expect_same_values(bounded, read_back(written.value()));
  }

  // The same network gives the same bytes.
  auto again = cgmes_written(net);
  ASSERT_TRUE(again.ok());
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(a[i].content, again.value().artifacts[i].content);

  std::vector<std::string> messages;
  for (const auto& n : out.value().notes) messages.push_back(n.message);
  auto has = [&](std::string_view text) {
    for (const auto& m : messages)
      if (m.find(text) != std::string::npos) return true;
    return false;
  };
  // The two limits are the Inf and -Inf of the second generator. The zero ratings of the third
  // branch must not give a note.
  EXPECT_TRUE(has("2 unbounded reactive limit(s)"));
  EXPECT_TRUE(has("case date is absent"));
  EXPECT_FALSE(has("rate_a"));
}

// What the documents state otherwise than the network is named after the
// other notes, by element kind and field, and does read back changed.
TEST(CgmesWriter, RoundTripChangesAreNamed) {
  auto net = read_matpower(kSmallCase);
  // Neither edit survives the round trip: the zone reads back as 1 and the angle limit as -360.
  net.make_mut().buses.mut()[0].zone = 7;
  net.make_mut().branches.mut()[0].angmin = -30;
  auto out = cgmes_written(net);
  ASSERT_TRUE(out.ok()) << out.error().display();
  std::vector<std::string> fields;
  // Counted notes start with a digit, so the test on the first character drops those starting with
  // a letter. The slice keeps both backticks: with ticks at 10 and 15 it takes 15 - 10 + 1 = 6
  // characters, as in `zone` with its ticks.
  for (const auto& n : out.value().notes)
    if (auto tick = n.message.find('`'); tick != std::string::npos && n.message[0] <= '9')
      fields.push_back(n.message.substr(tick, n.message.find('`', tick + 1) - tick + 1));
  // `regulating_terminal` needs no edit above: the generators read back state one, which counts as
  // a change.
  for (std::string_view f : {"`zone`", "`angmin, angmax`", "`regulating_terminal`"})
    EXPECT_NE(std::find(fields.begin(), fields.end(), f), fields.end()) << f;
  const auto back = read_back(out.value());
  for (const auto& b : *back->buses) EXPECT_EQ(b.zone, 1u);
  for (const auto& b : *back->branches) EXPECT_EQ(b.angmin, -360.0);
  for (const auto& g : *back->generators) EXPECT_TRUE(g.regulating_terminal.has_value());
}

// A line, an injection and a bus stating one source identity (a boundary
// line read as a line to its boundary bus and that bus's injection): the line
// keeps it, the others take identities derived from it.
TEST(CgmesWriter, SharedSourceIdentityIsWrittenOnce) {
  auto net = read_matpower(kSmallCase);
  const std::string uid = "17086487-56ba-4979-b8de-064025a6b4da";
  {
    auto& body = net.make_mut();
    body.branches.mut()[0].uid = uid;
    body.loads.mut()[0].uid = uid;
    body.buses.mut()[1].uid = uid;
  }
  net.make_mut().detailed_connectivity =
      network::Shared<network::DetailedConnectivity>(network::DetailedConnectivity{});
  auto out = cgmes_written(net);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& eq = out.value().artifacts[0].content;
  EXPECT_NE(eq.find("<cim:ACLineSegment rdf:ID=\"_" + uid + "\""), std::string::npos);
  EXPECT_EQ(count(eq, "rdf:ID=\"_" + uid + "\""), 1u);
  // The load's derived identity is the name-based one of its kind and the shared UUID, so it is
  // the same on every write.
  EXPECT_NE(eq.find("rdf:ID=\"_" + name_based_mrid("load", uid) + "\""), std::string::npos);
  // The bus must have given up the shared identity too, so no object in the TP document is defined
  // with it.
  EXPECT_EQ(count(out.value().artifacts[1].content, "rdf:ID=\"_" + uid + "\""), 0u);
}

// Buses whose TopologicalNode identities meet: a bus named as another's
// number reads, two buses of one name, of one UUID. The first in table
// order keeps the identity, the later take identities derived from it.
TEST(CgmesWriter, BusesOfOneIdentityGetTopologicalNodesOfTheirOwn) {
  const std::string uuid = "17086487-56ba-4979-b8de-064025a6b4da";
  struct Case {
    std::optional<std::string> uid[3];
    std::string kept;  // the identity of the first bus's node
  };
  // In the first case bus 1 is named `2`, the text that the unnamed bus 2 would otherwise use. The
  // second case repeats a plain name on the first and third bus, and the third repeats a UUID,
  // which is kept as it stands and not hashed.
  const Case cases[] = {
      {{"2", std::nullopt, std::nullopt}, name_based_mrid("bus", "2")},
      {{"X", std::nullopt, "X"}, name_based_mrid("bus", "X")},
      {{uuid, uuid, uuid}, uuid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    auto net = read_matpower(kSmallCase);
    for (int k = 0; k < 3; ++k) net.make_mut().buses.mut()[k].uid = c.uid[k];
    auto out = cgmes_written(net);
    ASSERT_TRUE(out.ok()) << out.error().display();
    const std::string& tp = out.value().artifacts[1].content;
    // Three nodes in total and one with the kept identity mean that the later buses moved to
    // others. Reading back three buses shows that none were merged.
    EXPECT_EQ(count(tp, "<cim:TopologicalNode rdf:ID="), 3u);
    EXPECT_EQ(count(tp, "<cim:TopologicalNode rdf:ID=\"_" + c.kept + "\""), 1u);
    EXPECT_EQ(read_back(out.value())->buses->size(), 3u);
  }
}

TEST(CgmesWriter, BusesWithoutNominalVoltageAreWrittenAtOneKilovolt) {
  std::string text(kSmallCase);
  // Both patterns include the zone and the start of vmax, so they hit the base voltage column
  // alone. The search can restart from the beginning because the replacement no longer contains
  // the pattern.
  for (std::string_view from : {" 230 1 1.1", " 110 1 1.1"}) {
    for (auto p = text.find(from); p != std::string::npos; p = text.find(from))
      text.replace(p, from.size(), " 0 1 1.1");
  }
  const auto net = read_matpower(text);
  auto out = cgmes_written(net);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ((*net->buses)[0].base_kv, 0.0);  // the caller's network is unchanged
  bool noted = false;
  for (const auto& n : out.value().notes)
    noted |= n.message.find("3 bus(es) state no nominal voltage") != std::string::npos &&
             n.message.ends_with("bus 1, 2, 3");
  EXPECT_TRUE(noted);
  EXPECT_NE(out.value().artifacts[0].content.find(
                "<cim:BaseVoltage.nominalVoltage>1</cim:BaseVoltage.nominalVoltage>"),
            std::string::npos);
}

TEST(CgmesWriter, PublicMatpowerCasesWriteAndReadBack) {
  const auto dir = kelvane::testing::testdata_dir() / "matpower";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no test data";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".m") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = kelvane::testing::slurp(entry.path());
    collect::FindingCollector findings;
    // A case that the MATPOWER reader refuses is passed over, since the writer is what is tested
    // here.
    auto net = matpower::read_case(text, entry.path().stem().string(), findings);
    // The largest cases are left to the benchmark.
    if (!net.ok() || net.value()->buses->size() > 3000) continue;
    auto out = cgmes_written(net.value());
    ASSERT_TRUE(out.ok()) << out.error().display();
    // `expect_same_values` may compare every pair of branches, up to 2000 * 2000 = 4 million at
    // this bound. Cases above it are written but not read back.
    if (net.value()->branches->size() <= 2000) {
      expect_same_values(net.value(), read_back(out.value()));
    }
  }
}

}  // namespace
}  // namespace kelvane::tx::format::cgmes::write

namespace kelvane::tx::format::cgmes::write {
namespace {

TEST(CgmesWriter, PublicCgmesSetWritesAndReadsBack) {
  const auto dir = kelvane::testing::testdata_dir() / "cgmes" / "v3.0-microgrid-be";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no test data";
  std::vector<cgmes::CgmesDocument> docs;
  // The iterator gives files in no specified order, so the result must not depend on the order of
  // `docs`.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".xml") continue;
    docs.push_back({entry.path().filename().string(), kelvane::testing::slurp(entry.path())});
  }
  collect::FindingCollector findings;
  auto net = cgmes_read(std::move(docs), std::nullopt, findings);
  ASSERT_TRUE(net.ok()) << net.error().display();
  auto out = cgmes_written(net.value());
  ASSERT_TRUE(out.ok()) << out.error().display();
  const auto back = read_back(out.value());
  EXPECT_EQ(back->buses->size(), net.value()->buses->size());
  EXPECT_EQ(back->loads->size(), net.value()->loads->size());
  EXPECT_EQ(back->generators->size(), net.value()->generators->size());
  // Source classes, units, curves and series compensator fields are kept.
  const std::string& eq = out.value().artifacts[0].content;
  auto occurrences = [&](std::string_view what) {
    std::size_t n = 0;
    for (auto p = eq.find(what); p != std::string::npos; p = eq.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(occurrences("<cim:ConformLoad rdf:ID="), 3u);
  EXPECT_EQ(occurrences("<cim:ReactiveCapabilityCurve rdf:ID="), 1u);
  // The trailing space ends the property name, so a longer name with the same start is not
  // counted.
  EXPECT_EQ(occurrences("<cim:SynchronousMachine.InitialReactiveCapabilityCurve "), 1u);
  EXPECT_EQ(occurrences("<cim:SeriesCompensator rdf:ID=\"_df16b3dd-c905-4a6f-84ee-f067be86f5da\">"),
            1u);
  EXPECT_EQ(occurrences("<cim:SeriesCompensator.varistorRatedCurrent>500<"), 1u);
  // The pattern starts in the middle of the class name, so it finds the unit under whichever class
  // ends in GeneratingUnit.
  for (std::string_view unit :
       {"5b7a4d43-09ec-4033-882d-64a76d557631", "18993b11-2966-4bce-bab9-d86103f83b53"})
    EXPECT_EQ(occurrences("GeneratingUnit rdf:ID=\"_" + std::string(unit) + "\">"), 1u) << unit;
  // Source identities are kept: the first load's source mRID names its
  // EnergyConsumer.
  if (!net.value()->loads->empty() && (*net.value()->loads)[0].uid) {
    const std::string& uid = *(*net.value()->loads)[0].uid;
    EXPECT_NE(out.value().artifacts[0].content.find(uid), std::string::npos) << uid;
  }
}

}  // namespace
}  // namespace kelvane::tx::format::cgmes::write
