// The IIDM reader: XIIDM and JIIDM documents into networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../tx/matpower_testdata.hpp"
#include "core/json/value.hpp"
#include "iidm_fixture.hpp"
#include "tx/format/iidm/build/topology.hpp"
#include "tx/format/iidm/document/document.hpp"

namespace {

using namespace kelvane;
namespace iidm = tx::format::iidm;
namespace net = tx::network;

struct Read {
  tx::TxResult<net::BalancedNetwork> result;
  std::vector<std::string> codes;
  std::vector<std::string> messages;
  std::string error() const { return result.ok() ? std::string() : result.error().display(); }
  std::size_t count(std::string_view code) const {
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
  }
};

Read finish(tx::TxResult<net::BalancedNetwork> result, const tx::collect::FindingCollector& f) {
  Read r{std::move(result), {}, {}};
  for (const auto& d : f.findings) {
    r.codes.emplace_back(d.code());
    r.messages.emplace_back(d.message());
  }
  return r;
}

Read read_xml(std::string_view text) {
  tx::collect::FindingCollector f;
  auto result = iidm::xiidm_read_xml(text, f);
  return finish(std::move(result), f);
}

Read read_json(std::string_view text) {
  tx::collect::FindingCollector f;
  auto result = iidm::read_jiidm_text(text, f);
  return finish(std::move(result), f);
}

std::string ns(unsigned minor) {
  if (minor == 0) return "http://www.itesla_project.eu/schema/iidm/1_0";
  return "http://www.powsybl.org/schema/iidm/1_" + std::to_string(minor);
}

// A document of IIDM 1.`minor`: `inside` goes into voltage level VL (bus
// B, 400 kV), `outside` after the substation.
std::string doc(unsigned minor, const std::string& inside, const std::string& outside = "",
                const std::string& root_extra = "") {
  return "<?xml version=\"1.0\"?>\n<iidm:network xmlns:iidm=\"" + ns(minor) + "\"" + root_extra +
         " id=\"N\" caseDate=\"2024-01-01T00:00:00Z\" forecastDistance=\"0\" sourceFormat=\"t\""
         " minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\">"
         "<iidm:substation id=\"S\"><iidm:voltageLevel id=\"VL\" nominalV=\"400\" "
         "topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology><iidm:bus id=\"B\"/>"
         "</iidm:busBreakerTopology>" +
         inside + "</iidm:voltageLevel></iidm:substation>" + outside + "</iidm:network>";
}

// The head of a JIIDM document of `version` up to the buses of its one
// bus-breaker level VL (in substation S): the buses, the level's other
// members and the closing brackets follow.
std::string json_level(std::string_view version) {
  return R"({"version": ")" + std::string(version) +
         R"(", "id": "N", "caseDate": "2024-01-01T00:00:00Z", "forecastDistance": 0,
          "sourceFormat": "t", "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS",
          "substations": [{"id": "S", "voltageLevels": [{"id": "VL", "nominalV": 400,
          "topologyKind": "BUS_BREAKER", "busBreakerTopology": {"buses": [)";
}

const net::DetailedConnectivity& detail(const net::BalancedNetwork& n) {
  return n->detailed_connectivity->get();
}

// ---- the fixture -------------------------------------------------------------------

TEST(IidmReader, FixtureReadsEquallyAsXmlAndJson) {
  Read x = read_xml(kelvane::testing::kIidmFixtureXml);
  Read j = read_json(kelvane::testing::kIidmFixtureJson);
  ASSERT_TRUE(x.result.ok()) << x.error();
  ASSERT_TRUE(j.result.ok()) << j.error();
  const auto& a = x.result.value();
  const auto& b = j.result.value();
  EXPECT_EQ(a->source_format, net::SourceFormat::xiidm);
  EXPECT_EQ(b->source_format, net::SourceFormat::jiidm);
  EXPECT_EQ(a->name, "fx");
  EXPECT_EQ(a->buses, b->buses);
  EXPECT_EQ(a->loads, b->loads);
  EXPECT_EQ(a->shunts, b->shunts);
  EXPECT_EQ(a->static_var_compensators, b->static_var_compensators);
  EXPECT_EQ(a->branches, b->branches);
  EXPECT_EQ(a->transformers_3w, b->transformers_3w);
  EXPECT_EQ(a->switches, b->switches);
  EXPECT_EQ(a->generators, b->generators);
  EXPECT_EQ(a->storage, b->storage);
  EXPECT_EQ(a->hvdc, b->hvdc);
  EXPECT_EQ(a->areas, b->areas);
  EXPECT_EQ(a->case_metadata, b->case_metadata);
  EXPECT_EQ(detail(a), detail(b));
  EXPECT_EQ(x.messages, j.messages);
  for (const auto& m : x.messages) EXPECT_EQ(m.find("is not named by any HVDC line"), m.npos);
}

TEST(IidmReader, FixtureTablesHoldTheConvertedValues) {
  Read x = read_xml(kelvane::testing::kIidmFixtureXml);
  ASSERT_TRUE(x.result.ok()) << x.error();
  const auto& n = x.result.value();
  // Buses: VL1 (B1+B2 joined, B3), VL2, VL10, VL3, then the open ends of
  // the unpaired boundary lines BL3 and BL2.
  ASSERT_EQ(n->buses->size(), 7u);
  EXPECT_EQ((*n->buses)[0].name, "B1");
  EXPECT_DOUBLE_EQ((*n->buses)[0].vm, 402.0 / 400.0);
  EXPECT_DOUBLE_EQ((*n->buses)[0].vmax, 420.0 / 400.0);
  EXPECT_EQ((*n->buses)[2].name, "BBS2");
  EXPECT_EQ((*n->buses)[3].name, "BBS10");
  // The slack terminal names BBS2's bus; generator buses are PV.
  EXPECT_EQ((*n->buses)[2].kind, net::BusType::ref);
  EXPECT_EQ((*n->buses)[0].kind, net::BusType::pv);
  // Area "A3" takes number 3 and claims VL1's buses.
  ASSERT_EQ(n->areas->size(), 1u);
  EXPECT_EQ((*n->areas)[0].number, 3u);
  EXPECT_EQ((*n->buses)[0].area, 3u);
  EXPECT_EQ((*n->buses)[2].area, 1u);

  // The line at 400 kV: per unit on 100 MVA, shunts split to the ends.
  const net::Branch* line = nullptr;
  const net::Branch* t2 = nullptr;
  for (const auto& br : *n->branches) {
    if (br.uid == "L1") line = &br;
    if (br.uid == "T2") t2 = &br;
  }
  ASSERT_TRUE(line && t2);
  EXPECT_NEAR(line->r, 0.001, 1e-15);
  EXPECT_NEAR(line->x, 0.01, 1e-15);
  EXPECT_NEAR(line->charging->b_fr, 0.16, 1e-12);
  EXPECT_NEAR(line->charging->b_to, 0.16, 1e-12);
  EXPECT_NEAR(line->b, 0.32, 1e-12);
  EXPECT_EQ(line->tap, 0.0);
  // Selected groups 500 / 450 with temporary 600 s (550, 520) and 60 s (700).
  EXPECT_EQ(line->rate_a, 450.0);
  EXPECT_EQ(line->rate_b, 520.0);
  EXPECT_EQ(line->rate_c, 700.0);
  ASSERT_TRUE(line->current_ratings);
  EXPECT_EQ(line->current_ratings->c_rating_a, 800.0);
  ASSERT_EQ(line->rating_sets.size(), 2u);
  EXPECT_EQ(line->rating_sets[0].name, "WINTER");
  EXPECT_EQ(line->rating_sets[0].rate_mva, 600.0);
  EXPECT_EQ(line->rating_sets[1].name, "WINTER TATL1 (900 s)");
  ASSERT_TRUE(line->solution);
  EXPECT_EQ(line->solution->qt, -1.1);
  // The transformer: ratio step index 1 (rho 1) and phase step alpha 10.
  EXPECT_DOUBLE_EQ(t2->tap, 1.0);
  EXPECT_EQ(t2->shift, -10.0);
  EXPECT_DOUBLE_EQ(t2->x, 10.0 / (20.0 * 20.0 / 100.0));

  // HVDC: 100 MW at 400 kV through 8 ohm with 1 % + 1 % losses.
  ASSERT_EQ(n->hvdc->size(), 1u);
  const auto& h = (*n->hvdc)[0];
  EXPECT_DOUBLE_EQ(h.loss0, 0.5);
  EXPECT_DOUBLE_EQ(h.loss1, 0.02);
  EXPECT_DOUBLE_EQ(h.pt, 97.5);
  EXPECT_EQ(h.vf, 1.0);
  ASSERT_TRUE(h.converter2);
  EXPECT_EQ(h.converter2->kind, net::HvdcConverterKind::lcc);

  // Injections.
  const net::Generator& g1 = (*n->generators)[0];
  EXPECT_EQ(g1.uid, "G1");
  EXPECT_DOUBLE_EQ(g1.vg, 410.0 / 400.0);
  EXPECT_EQ(g1.qmin, -200.0);
  ASSERT_TRUE(g1.active_power_control);
  EXPECT_EQ(g1.active_power_control->participation_factor, 1.5);
  ASSERT_TRUE(g1.regulating_terminal);
  EXPECT_EQ(g1.regulating_terminal->equipment.text(), "branch/L1");
  const net::Storage& bat = (*n->storage)[0];
  EXPECT_EQ(bat.charge_rating, 50.0);
  EXPECT_EQ(bat.discharge_rating, 30.0);
  EXPECT_DOUBLE_EQ(bat.qmax, 17.5);  // the curve at 10 MW
  const net::Shunt& sh2 = (*n->shunts)[1];
  EXPECT_DOUBLE_EQ(sh2.b, 0.002 * 400 * 400);  // section 2 states the total
  ASSERT_TRUE(sh2.control);
  EXPECT_EQ(sh2.control->blocks.size(), 3u);
  EXPECT_EQ(sh2.control->mode, net::SwitchedShuntMode::discrete);
  EXPECT_EQ(sh2.control->control_bus, 3u);
  // The unpaired boundary lines give branches to buses of their own that
  // hold their loads (and BL3's regulating generator); the paired ones a
  // tie-line branch.
  EXPECT_EQ(n->loads->size(), 4u);
  EXPECT_EQ(n->generators->size(), 3u);
  const net::Branch* bl3 = nullptr;
  for (const auto& br : *n->branches) {
    if (br.uid == "BL3") bl3 = &br;
  }
  ASSERT_TRUE(bl3);
  const net::Bus& open = (*n->buses)[5];
  EXPECT_EQ(open.uid, "BL3");
  EXPECT_EQ(bl3->from, (*n->buses)[1].id);  // B3
  EXPECT_EQ(bl3->to, open.id);
  EXPECT_NEAR(bl3->x, 20.0 / 1600.0, 1e-15);
  EXPECT_EQ(bl3->tap, 0.0);
  EXPECT_EQ(open.base_kv, 400.0);
  EXPECT_EQ(open.kind, net::BusType::pv);
  EXPECT_EQ((*n->loads)[2].bus, open.id);
  EXPECT_EQ((*n->generators)[2].bus, open.id);
  EXPECT_TRUE((*n->generators)[2].voltage_regulation_on);
  // The three-winding transformer on its star base (zb = 1600).
  ASSERT_EQ(n->transformers_3w->size(), 1u);
  EXPECT_NEAR((*n->transformers_3w)[0].z[0].r, 0.003, 1e-15);
  EXPECT_NEAR((*n->transformers_3w)[0].z[1].r, 0.002, 1e-15);
  EXPECT_NEAR((*n->transformers_3w)[0].z[2].r, 0.001, 1e-15);
  // Bus-breaker switches: the closed one lies inside one bus, the open one
  // is kept.
  ASSERT_EQ(n->switches->size(), 1u);
  EXPECT_FALSE((*n->switches)[0].closed);
}

TEST(IidmReader, FixtureDetailedConnectivity) {
  Read x = read_xml(kelvane::testing::kIidmFixtureXml);
  ASSERT_TRUE(x.result.ok()) << x.error();
  const auto& d = detail(x.result.value());
  // Nodes ordered by voltage level id bytes, then by node number.
  std::vector<std::string> nodes;
  for (const auto& c : d.connectivity_nodes) nodes.push_back(c.component.local_id());
  EXPECT_EQ(nodes,
            (std::vector<std::string>{"VL10/1", "VL10/2", "VL10/3", "VL10/4", "VL2/0", "VL2/9",
                                      "VL2/10", "VL2/11", "VL2/12", "VL2/13", "VL2/14", "VL2/15"}));
  EXPECT_EQ(d.connectivity_nodes.front().component.component_type(), "connectivity_node");
  EXPECT_EQ(d.substations.size(), 2u);
  EXPECT_EQ(d.substations[0].geographical_tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.voltage_levels.size(), 4u);
  EXPECT_EQ(d.bus_breaker_buses.size(), 4u);
  EXPECT_EQ(d.calculated_buses.size(), 1u);
  EXPECT_EQ(d.busbar_sections.size(), 2u);
  EXPECT_EQ(d.switches.size(), 4u);
  EXPECT_EQ(d.internal_connections.size(), 8u);
  EXPECT_EQ(d.operational_limit_groups.size(), 3u);
  EXPECT_EQ(d.tap_changers.size(), 3u);
  EXPECT_EQ(d.tap_changers[0].steps[0].position, -1);
  EXPECT_EQ(d.boundary_lines.size(), 4u);
  ASSERT_EQ(d.tie_lines.size(), 1u);
  EXPECT_EQ(d.dc_nodes.size(), 2u);
  EXPECT_EQ(d.dc_lines.size(), 1u);
  EXPECT_EQ(d.dc_grounds.size(), 1u);
  EXPECT_EQ(d.dc_switches.size(), 1u);
  EXPECT_EQ(d.voltage_source_converters.size(), 1u);
  EXPECT_EQ(d.line_commutated_converters.size(), 1u);
  EXPECT_TRUE(d.junctions.empty());
  // Equipment terminals, the two converter AC terminals, then one per
  // busbar section.
  EXPECT_EQ(d.terminals.back().equipment.text(), "busbar_section/BBS10");
  bool alias = false, property = false;
  for (const auto& m : d.component_metadata) {
    if (m.component.text() == "generator/G1")
      alias = m.aliases.size() == 1 && m.aliases[0].value == "G-ONE";
    if (m.component.text() == "substation/S1") property = m.properties.at("owner") == "x";
  }
  EXPECT_TRUE(alias);
  EXPECT_TRUE(property);
}

// The detailed records of levels whose buses are numbered out of id order:
// nodes by node whatever their components' order, each with its own
// calculated bus; bus-breaker buses by id, each with its own state and
// number; each level with its substation and its buses.
TEST(IidmReader, DetailedRecordsOfLevelsNumberedOutOfOrder) {
  const std::string outside =
      "<iidm:substation id=\"S2\"><iidm:voltageLevel id=\"W\" nominalV=\"100\" "
      "topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology>"
      "<iidm:busbarSection id=\"BA\" node=\"3\"/><iidm:busbarSection id=\"BB\" node=\"0\"/>"
      "<iidm:switch id=\"K1\" kind=\"BREAKER\" open=\"false\" node1=\"0\" node2=\"2\"/>"
      "<iidm:internalConnection node1=\"3\" node2=\"1\"/>"
      "<iidm:switch id=\"K2\" kind=\"BREAKER\" open=\"true\" node1=\"1\" node2=\"2\"/>"
      "</iidm:nodeBreakerTopology><iidm:load id=\"D\" p0=\"1\" q0=\"0\" node=\"4\"/>"
      "</iidm:voltageLevel></iidm:substation>"
      "<iidm:substation id=\"S3\"><iidm:voltageLevel id=\"A2\" nominalV=\"100\" "
      "topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology>"
      "<iidm:bus id=\"Z\" v=\"101\" angle=\"2\"/><iidm:bus id=\"Y\"/>"
      "<iidm:switch id=\"KZ\" kind=\"BREAKER\" open=\"true\" bus1=\"Z\" bus2=\"Y\"/>"
      "</iidm:busBreakerTopology></iidm:voltageLevel></iidm:substation>";
  Read r = read_xml(doc(17, "", outside));
  ASSERT_TRUE(r.result.ok()) << r.error();
  const auto& d = detail(r.result.value());
  auto number = [](const auto& n) { return n ? std::to_string(*n) : std::string("-"); };
  std::string got;
  for (const auto& c : d.connectivity_nodes)
    got += c.component.local_id() + "@" + number(c.calculated_bus) + " ";
  got += "| ";
  for (const auto& b : d.bus_breaker_buses) {
    got += b.component.text() + "@" + number(b.calculated_bus) + " " + b.voltage_level.local_id() +
           " " + (b.voltage_kv ? std::to_string(*b.voltage_kv) : "-") + " ";
  }
  got += "| ";
  for (const auto& vl : d.voltage_levels) {
    got += vl.component.local_id() + " in " + vl.substation->text() + ":";
    for (const auto b : vl.buses) got += " " + std::to_string(b);
    got += "; ";
  }
  got += "| ";
  for (const auto& sw : d.switches)
    got += sw.component.local_id() + " " + sw.endpoint1.component.text() + " " +
           sw.endpoint2.component.text() + "; ";
  EXPECT_EQ(got,
            "W/0@2 W/1@3 W/2@2 W/3@3 W/4@4 | bus/B@1 VL - bus/Y@6 A2 - "
            "bus/Z@5 A2 101.000000 | VL in substation/S: 1; W in substation/S2: 2 3 4; "
            "A2 in substation/S3: 5 6; | K1 connectivity_node/W/0 connectivity_node/W/2; "
            "K2 connectivity_node/W/1 connectivity_node/W/2; KZ bus/Z bus/Y; ");
}

// The calculation buses of a node breaker level, one per connected set of
// nodes in the order of the set's root (a root may follow its members): each
// named by its first busbar section in document order, else by its lowest
// node, and holding the state of its calculated bus record, else that of
// its first busbar section stating one. The nodes are too sparse for a
// direct index.
TEST(IidmReader, NodeBreakerBusesNamedAndStatedBySection) {
  for (bool claimed : {false, true}) {
    const std::string outside =
        "<iidm:substation id=\"S2\"><iidm:voltageLevel id=\"W\" nominalV=\"100\" "
        "topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology>"
        "<iidm:busbarSection id=\"BA\" node=\"3\"/>"
        "<iidm:busbarSection id=\"BB\" node=\"0\" v=\"99\" angle=\"1\"/>"
        "<iidm:busbarSection id=\"BC\" node=\"1\" v=\"98\" angle=\"2\"/>"
        "<iidm:busbarSection id=\"BD\" node=\"2\" v=\"96\" angle=\"4\"/>"
        "<iidm:switch id=\"K1\" kind=\"BREAKER\" open=\"false\" node1=\"0\" node2=\"2\"/>"
        "<iidm:internalConnection node1=\"3\" node2=\"1\"/>"
        "<iidm:switch id=\"K2\" kind=\"BREAKER\" open=\"true\" node1=\"1\" node2=\"2\"/>" +
        std::string(claimed ? "<iidm:bus v=\"97\" angle=\"3\" nodes=\"1,3\"/>" : "") +
        "</iidm:nodeBreakerTopology>"
        "<iidm:load id=\"D\" p0=\"1\" q0=\"0\" node=\"100000\"/>"
        "</iidm:voltageLevel></iidm:substation>";
    Read r = read_xml(doc(0, "", outside));
    ASSERT_TRUE(r.result.ok()) << r.error();
    std::string got;
    for (const auto& b : *r.result.value()->buses) {
      got += std::to_string(b.id) + " " + b.name.value_or("-") + " " + std::to_string(b.vm) + " " +
             std::to_string(b.va) + "; ";
    }
    EXPECT_EQ(got, "1 B 1.000000 0.000000; 2 BB 0.990000 1.000000; 3 BA " +
                       std::string(claimed ? "0.970000 3.000000" : "0.980000 2.000000") +
                       "; 4 W/100000 1.000000 0.000000; ")
        << claimed;
  }
}

// An identity's name reaches its metadata as written, whichever way the
// value was read: in place, decoded from a reference, empty (a name all
// the same) or absent, in XML and in JSON.
TEST(IidmReader, NamesReachTheMetadataAsWritten) {
  const std::string loads =
      "<iidm:load id=\"L1\" name=\"plain\" p0=\"1\" q0=\"0\" bus=\"B\"/>"
      "<iidm:load id=\"L2\" name=\"a &amp; b\" p0=\"1\" q0=\"0\" bus=\"B\"/>"
      "<iidm:load id=\"L3\" name=\"\" p0=\"1\" q0=\"0\" bus=\"B\"/>"
      "<iidm:load id=\"L4\" p0=\"1\" q0=\"0\" bus=\"B\"/>";
  const std::string json =
      json_level("1.12") + R"({"id": "B"}]},
          "loads": [{"id": "L1", "name": "plain", "p0": 1, "q0": 0, "bus": "B"},
                    {"id": "L2", "name": "a \u0026 b", "p0": 1, "q0": 0, "bus": "B"},
                    {"id": "L3", "name": "", "p0": 1, "q0": 0, "bus": "B"},
                    {"id": "L4", "p0": 1, "q0": 0, "bus": "B"}]}]}]})";
  const std::map<std::string, std::optional<std::string>> expected = {
      {"L1", "plain"}, {"L2", "a & b"}, {"L3", ""}, {"L4", std::nullopt}};
  for (const bool as_json : {false, true}) {
    Read r = as_json ? read_json(json) : read_xml(doc(12, loads));
    ASSERT_TRUE(r.result.ok()) << r.error();
    std::map<std::string, std::optional<std::string>> names;
    for (const auto& m : detail(r.result.value()).component_metadata)
      if (m.component.component_type() == "load") names[m.component.local_id()] = m.name;
    EXPECT_EQ(names, expected) << as_json;
  }
}

// Component metadata comes ordered by type, then by the bytes of the local
// id, whatever the document order: ids sharing their first eight bytes,
// ids that are prefixes of others, and bytes above 0x7F.
TEST(IidmReader, MetadataOrderedByComponent) {
  const std::vector<std::string> ids = {
      "ABCDEFGH1", "ABCDEFGH",          "ABCDEFG",  "ABCDEFGH0",         "BX",
      "AB",        "\xC3\xA9t\xC3\xA9", "ABCDEFGI", "ABCDEFGHIJKLMNOP2", "ABCDEFGHIJKLMNOP1"};
  std::string loads;
  for (const auto& id : ids) loads += "<iidm:load id=\"" + id + "\" p0=\"1\" q0=\"0\" bus=\"B\"/>";
  Read r = read_xml(doc(12, loads + "<iidm:generator id=\"AA\" energySource=\"OTHER\" minP=\"0\" "
                                    "maxP=\"1\" voltageRegulatorOn=\"false\" targetP=\"0\" "
                                    "targetQ=\"0\" bus=\"B\"><iidm:minMaxReactiveLimits "
                                    "minQ=\"0\" maxQ=\"0\"/></iidm:generator>"));
  ASSERT_TRUE(r.result.ok()) << r.error();
  const auto& m = detail(r.result.value()).component_metadata;
  ASSERT_EQ(m.size(), ids.size() + 5);  // the loads, the generator, N, B, S and VL
  for (std::size_t i = 1; i < m.size(); ++i)
    EXPECT_LT(m[i - 1].component, m[i].component) << m[i].component.text();
  std::vector<std::string> load_ids;
  for (const auto& x : m)
    if (x.component.component_type() == "load") load_ids.push_back(x.component.local_id());
  std::vector<std::string> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(load_ids, sorted);
}

TEST(IidmReader, PublicDocumentsRead) {
  auto dir = kelvane::testing::testdata_dir() / "iidm";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no test data";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    auto ext = entry.path().extension();
    if (ext != ".xml" && ext != ".jiidm") continue;
    std::string text = kelvane::testing::slurp(entry.path());
    Read r = ext == ".xml" ? read_xml(text) : read_json(text);
    ASSERT_TRUE(r.result.ok()) << entry.path() << ": " << r.error();
    EXPECT_FALSE(r.result.value()->buses->empty()) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0u);
}

// ---- failures of the XML input -----------------------------------------------------

struct FailCase {
  std::string name;
  std::string text;
  std::string message;
};

TEST(IidmReader, XmlInputFailures) {
  const std::string ok = doc(17, "");
  std::string big(67108865, ' ');
  std::vector<FailCase> cases = {
      {"too long", big, "XIIDM XML exceeds the 67108864 byte input limit"},
      {"doctype in a comment, lower case", "<!-- <!doctype x> -->" + ok,
       "DTD declarations and entity definitions are not accepted"},
      {"entity in an attribute", doc(17, "<iidm:load id=\"<!ENTITY\"/>"),
       "DTD declarations and entity definitions are not accepted"},
      {"malformed", "<iidm:network", "malformed XML: "},
      {"unbound prefix", "<x:network/>", "XML namespace prefix `x` is not declared"},
      {"utf-16", std::string("\xFF\xFE<\0", 4), "unsupported XIIDM XML encoding `UTF-16LE`"},
      {"shift_jis", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>",
       "unsupported XIIDM XML encoding `Shift_JIS`"},
      {"unknown label", "<?xml version=\"1.0\" encoding=\"klingon\"?><a/>",
       "unsupported XIIDM XML encoding `klingon`"},
      {"duplicate attribute", doc(17, "<iidm:load id=\"L\" id=\"M\"/>"), "duplicate"},
      {"unknown entity", doc(17, "<iidm:alias>&nbsp;</iidm:alias>"),
       "entity references other than the predefined XML entities are not accepted"},
      {"root not network", "<iidm:load xmlns:iidm=\"" + ns(17) + "\"/>",
       "root element is not `network` (element `load` at byte 0)"},
      {"no namespace", "<network id=\"N\"/>", "network has no recognized XIIDM namespace"},
      {"two namespaces",
       "<iidm:network xmlns:iidm=\"" + ns(17) + "\" xmlns=\"" + ns(17) + "\" id=\"N\"/>",
       "network declares more than one XIIDM namespace"},
      {"unsupported version", "<iidm:network xmlns:iidm=\"" + ns(1) + "9\" id=\"N\"/>",
       "unsupported IIDM namespace `http://www.powsybl.org/schema/iidm/1_19`; supported input "
       "versions are 1.0 through 1.18"},
      {"child without namespace", doc(17, "<load id=\"L\"/>"),
       "XIIDM element `load` uses XML namespace `(none)` instead of the root network namespace"},
      {"child of another version", doc(15, "<x:load xmlns:x=\"" + ns(16) + "\" id=\"L\"/>"),
       "XIIDM element `load` uses XML namespace `" + ns(16) +
           "` instead of the root network namespace"},
      // Elements of the root's namespace accepted first (in its binding or
      // another of the same text), a prefix bound to another text is judged
      // by that text.
      {"prefix rebound after accepted elements",
       doc(15, "<iidm:load id=\"L\" p0=\"1\" q0=\"1\" bus=\"B\"/>"
               "<iidm:load xmlns:iidm=\"" + ns(16) + "\" id=\"M\"/>"),
       "XIIDM element `load` uses XML namespace `" + ns(16) +
           "` instead of the root network namespace"},
      {"another binding, then back, then another text",
       doc(15, "<x:load xmlns:x=\"" + ns(15) + "\" id=\"L\" p0=\"1\" q0=\"1\" bus=\"B\"/>"
               "<iidm:load id=\"M\" p0=\"1\" q0=\"1\" bus=\"B\"/>"
               "<x:load xmlns:x=\"" + ns(14) + "\" id=\"K\"/>"),
       "XIIDM element `load` uses XML namespace `" + ns(14) +
           "` instead of the root network namespace"},
      {"location with id",
       doc(17, "",
           "<iidm:line id=\"L1\" x=\"1\" voltageLevelId1=\"VL\" voltageLevelId2=\"VL\" bus1=\"B\" "
           "bus2=\"B\"/>"),
       "missing required numeric attribute `r`"},
      {"duplicate identifier", doc(17, "<iidm:load id=\"VL\" p0=\"1\" q0=\"1\" bus=\"B\"/>"),
       "duplicate or empty XIIDM identifier `VL` (element `load` `VL` at byte"},
      {"incomplete", ok.substr(0, ok.size() - 15), "incomplete XIIDM document"},
      {"empty alias",
       doc(17, "<iidm:load id=\"L\" p0=\"1\" q0=\"1\" bus=\"B\"><iidm:alias/></iidm:load>"),
       "XIIDM alias is empty"},
      {"model element in extension",
       doc(17, "", "<iidm:extension id=\"VL\"><load/></iidm:extension>"),
       "XIIDM model element `load` appears inside an extension"},
      {"zero ratio",
       doc(17, "",
           "<iidm:twoWindingsTransformer id=\"T\" r=\"1\" x=\"1\" ratedU1=\"0\" ratedU2=\"400\" "
           "voltageLevelId1=\"VL\" bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\"/>"),
       "transformer `T` has zero effective voltage ratio"},
      {"no voltage levels",
       "<iidm:network xmlns:iidm=\"" + ns(17) +
           "\" id=\"N\" caseDate=\"d\" sourceFormat=\"t\" "
           "minimumValidationLevel=\"EQUIPMENT\"/>",
       "network has no voltage levels"},
      // pypowsybl's empty network: its empty source format passes, the
      // case is refused for being empty.
      {"empty source format",
       "<iidm:network xmlns:iidm=\"" + ns(17) +
           "\" id=\"Default\" caseDate=\"d\" forecastDistance=\"0\" sourceFormat=\"\" "
           "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\"/>",
       "network has no voltage levels"},
      {"no source format",
       "<iidm:network xmlns:iidm=\"" + ns(17) +
           "\" id=\"N\" caseDate=\"d\" minimumValidationLevel=\"EQUIPMENT\"/>",
       "missing required attribute `sourceFormat`"},
  };
  for (const auto& c : cases) {
    Read r = read_xml(c.text);
    ASSERT_FALSE(r.result.ok()) << c.name;
    const auto* fr = r.result.error().get_if<tx::tx_error::FormatRead>();
    ASSERT_TRUE(fr) << c.name;
    EXPECT_EQ(fr->format, "XIIDM XML") << c.name;
    EXPECT_NE(fr->message.find(c.message), std::string::npos) << c.name << ": " << fr->message;
  }
  // The unsupported version is also a finding, before the failure.
  Read r = read_xml("<iidm:network xmlns:iidm=\"" + ns(1) + "9\" id=\"N\"/>");
  EXPECT_EQ(r.count("PARSE.XIIDM.VERSION_UNSUPPORTED"), 1u);
  // Attribute faults and failures without id carry no id in their suffix.
  Read line = read_xml(doc(17, "", "<iidm:line x=\"1\"/>"));
  EXPECT_NE(line.error().find("(element `line` at byte"), std::string::npos) << line.error();
}

// A repeated identifier fails at the element that repeats it, before any
// failure or finding of what follows, wherever the two elements stand.
TEST(IidmReader, DuplicateIdentifierComesFirst) {
  auto load = [](const std::string& id, const std::string& extra = "") {
    return "<iidm:load id=\"" + id + "\" p0=\"1\" q0=\"1\" bus=\"B\"" + extra + "/>";
  };
  auto loads = [&](int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += load("L" + std::to_string(i));
    return s;
  };
  const std::string bad_line =
      "<iidm:line id=\"BAD\" x=\"1\" voltageLevelId1=\"VL\" voltageLevelId2=\"VL\" "
      "bus1=\"B\" bus2=\"B\"/>";
  const std::string unmapped =
      "<iidm:extension id=\"L1\"><x:thing xmlns:x=\"urn:x\"/></iidm:extension>";
  struct Case {
    const char* name;
    std::string text;
    std::string repeat;  // the repeating element, the last of its text
    std::string id;
    std::vector<std::string> found_before = {};  // the findings that stay
  };
  const std::vector<Case> cases = {
      {"next element, then a failing one", doc(17, loads(0, 3) + load("L1"), bad_line), load("L1"),
       "L1"},
      {"far apart, then clean", doc(17, loads(0, 60) + load("L2") + loads(60, 70)), load("L2"),
       "L2"},
      {"far apart, then malformed XML", doc(17, loads(0, 60) + load("L3") + loads(60, 63) + "<x"),
       load("L3"), "L3"},
      {"its own attribute fails", doc(17, loads(0, 5) + load("L4", " fictitious=\"maybe\"")),
       load("L4", " fictitious=\"maybe\""), "L4"},
      {"an empty identifier follows", doc(17, loads(0, 5) + load("L0") + load("")), load("L0"),
       "L0"},
      {"a level repeated by a load", doc(17, load("VL")), load("VL"), "VL"},
      {"then an unmapped element", doc(17, loads(0, 4) + load("L2"), unmapped), load("L2"), "L2"},
      // An extension looks its equipment up while the read goes on (and
      // then fails on it).
      {"then a lookup of the read",
       doc(17, loads(0, 4) + load("L3") + loads(4, 40),
           "<iidm:extension id=\"L1\"><a:activePowerControl participate=\"true\"/>"
           "</iidm:extension>",
           " xmlns:a=\"http://www.powsybl.org/schema/iidm/ext/active_power_control/1_2\""),
       load("L3"), "L3"},
      {"between findings",
       doc(17, loads(0, 4) + "<iidm:unknownThing/>" + load("L2") + "<iidm:unknownThing/>"),
       load("L2"), "L2", {"READ.XIIDM.ELEMENT_UNMAPPED"}},
  };
  for (const auto& c : cases) {
    Read r = read_xml(c.text);
    ASSERT_FALSE(r.result.ok()) << c.name;
    const auto* fr = r.result.error().get_if<tx::tx_error::FormatRead>();
    ASSERT_TRUE(fr) << c.name;
    const std::size_t at = c.text.rfind(c.repeat);
    EXPECT_EQ(fr->message, "duplicate or empty XIIDM identifier `" + c.id + "` (element `load` `" +
                               c.id + "` at byte " + std::to_string(at) + ")")
        << c.name;
    // Nothing found after it stays.
    EXPECT_EQ(r.codes, c.found_before) << c.name;
  }
}

// The set points an equipment document leaves out are noted per
// equipment, in document order and in each kind's order of fields.
TEST(IidmReader, OmittedSetPointsNoted) {
  std::string text = doc(
      12,
      "<iidm:load id=\"L1\" p0=\"1\" bus=\"B\"/>"
      "<iidm:generator id=\"G\" energySource=\"HYDRO\" minP=\"0\" maxP=\"10\" "
      "voltageRegulatorOn=\"false\" targetP=\"1\" bus=\"B\">"
      "<iidm:minMaxReactiveLimits minQ=\"-1\" maxQ=\"1\"/>"
      "</iidm:generator>"
      "<iidm:battery id=\"BT\" targetQ=\"0\" minP=\"-1\" maxP=\"1\" bus=\"B\">"
      "<iidm:minMaxReactiveLimits minQ=\"-1\" maxQ=\"1\"/></iidm:battery>"
      "<iidm:load id=\"L2\" p0=\"1\" q0=\"1\" bus=\"B\"/>"
      "<iidm:load id=\"L3\" bus=\"B\"/>");
  text.replace(text.find(ns(12)), ns(12).size(),
               "http://www.powsybl.org/schema/iidm/equipment/1_12");
  Read r = read_xml(text);
  ASSERT_TRUE(r.result.ok()) << r.error();
  using F = net::OmittedFieldName;
  const std::vector<std::pair<std::string, F>> expected = {
      {"L1", F::reactive_power},      {"G", F::reactive_power}, {"G", F::voltage_setpoint},
      {"G", F::rated_apparent_power}, {"BT", F::active_power},  {"L3", F::active_power},
      {"L3", F::reactive_power}};
  std::vector<std::pair<std::string, F>> noted;
  for (const auto& o : detail(r.result.value()).omitted_fields)
    noted.emplace_back(o.component.local_id(), o.field);
  EXPECT_EQ(noted, expected);
}

// UTF-8 is checked once over the whole input; where that fails, each name,
// value and text is checked on its own, with the same messages as before.
TEST(IidmReader, Utf8FaultsInPieces) {
  const std::string bad = "\xFF";
  const std::vector<FailCase> cases = {
      {"attribute value", doc(17, "<iidm:load id=\"L" + bad + "\" p0=\"1\" q0=\"1\" bus=\"B\"/>"),
       "cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"attribute name", doc(17, "<iidm:load id=\"L\" a" + bad + "=\"1\"/>"),
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"element name", doc(17, "<iidm:l" + bad + "/>"),
       "invalid utf-8 sequence of 1 bytes from index 6"},
      {"alias text",
       doc(17, "<iidm:load id=\"L\" p0=\"1\" q0=\"1\" bus=\"B\"><iidm:alias>A" + bad +
                   "</iidm:alias></iidm:load>"),
       "cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const auto& c : cases) {
    Read r = read_xml(c.text);
    ASSERT_FALSE(r.result.ok()) << c.name;
    EXPECT_NE(r.error().find(c.message), std::string::npos) << c.name << ": " << r.error();
  }
  // A bad byte in a comment is in no piece: the document reads, as does
  // one of a single-byte encoding with bytes above 127.
  EXPECT_TRUE(read_xml(doc(17, "<!-- " + bad + " -->")).result.ok());
  std::string latin = doc(17, "<iidm:load id=\"L\xE9\" p0=\"1\" q0=\"1\" bus=\"B\"/>");
  latin.replace(0, 21, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
  Read r = read_xml(latin);
  ASSERT_TRUE(r.result.ok()) << r.error();
  EXPECT_EQ((*r.result.value()->loads)[0].uid, std::optional<std::string>("L\xC3\xA9"));
}

TEST(IidmReader, XmlInputAcceptances) {
  // 64 MiB exactly is read (white space after the root is allowed).
  std::string text = doc(17, "");
  text.append(67108864 - text.size(), ' ');
  EXPECT_TRUE(read_xml(text).result.ok());
  // Single-byte encodings pass; text outside an alias is never decoded.
  EXPECT_TRUE(read_xml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + doc(17, "").substr(22))
                  .result.ok());
  EXPECT_TRUE(read_xml(doc(17, "<iidm:bogus>\xFF\xFE</iidm:bogus>")).result.ok());
  // References in alias text.
  Read r =
      read_xml(doc(17,
                   "<iidm:load id=\"L\" p0=\"1\" q0=\"1\" bus=\"B\"><iidm:alias> a&amp;&lt;&#233; "
                   "</iidm:alias></iidm:load>"));
  ASSERT_TRUE(r.result.ok()) << r.error();
  bool found = false;
  for (const auto& m : detail(r.result.value()).component_metadata) {
    if (m.component.text() == "load/L") found = m.aliases.at(0).value == "a&<\xC3\xA9";
  }
  EXPECT_TRUE(found);
}

// Values viewed in the input and values decoded (references, a single-byte
// encoding) are read alike, the decoded ones kept until the network is built
// whatever their number; the input buffer can go once the read returns.
TEST(IidmReader, DecodedAndViewedValuesReadAlike) {
  for (const bool latin : {false, true}) {
    std::string loads;
    for (int i = 0; i < 3000; ++i) {
      const std::string n = std::to_string(i);
      loads += "<iidm:load id=\"L" + n + (latin ? "\xE9" : "&#233;") + "\" name=\"a&amp;" + n +
               "\" p0=\"" + n + "&#46;5\" q0=\"" + n + "\" bus=\"B\"/>";
    }
    std::string text = doc(17, loads);
    if (latin) text.replace(0, 21, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    auto owned = std::make_unique<std::string>(text);
    Read r = read_xml(*owned);
    owned.reset();
    ASSERT_TRUE(r.result.ok()) << r.error();
    const auto& table = *r.result.value()->loads;
    ASSERT_EQ(table.size(), 3000u);
    std::size_t named = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
      const std::string n = std::to_string(i);
      EXPECT_EQ(table[i].uid, std::optional<std::string>("L" + n + "\xC3\xA9"));
      EXPECT_EQ(table[i].p, static_cast<double>(i) + 0.5);
      EXPECT_EQ(table[i].q, static_cast<double>(i));
    }
    for (const auto& m : detail(r.result.value()).component_metadata)
      if (m.component.component_type() == "load" && m.name && m.name->starts_with("a&")) ++named;
    EXPECT_EQ(named, 3000u);
  }
}

// Each element reads its own attributes only, whatever the element before
// it held (the reader fills one attribute set after another): a bus of
// forty attributes, then one of none, in both forms.
TEST(IidmReader, AttributesOfOneElementOnly) {
  std::string extra_xml, extra_json;
  for (int i = 0; i < 38; ++i) {
    extra_xml += " x" + std::to_string(i) + "=\"1\"";
    extra_json += ", \"x" + std::to_string(i) + "\": 1";
  }
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<iidm:network xmlns:iidm=\"" + ns(17) +
      "\" id=\"N\" caseDate=\"2024-01-01T00:00:00Z\" forecastDistance=\"0\" sourceFormat=\"t\""
      " minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\"><iidm:substation id=\"S\">"
      "<iidm:voltageLevel id=\"VL\" nominalV=\"400\" topologyKind=\"BUS_BREAKER\">"
      "<iidm:busBreakerTopology><iidm:bus id=\"A\" v=\"402\" angle=\"1.5\"" +
      extra_xml +
      "/><iidm:bus id=\"B\"/></iidm:busBreakerTopology></iidm:voltageLevel></iidm:substation>"
      "</iidm:network>";
  const std::string json = json_level("1.17") + R"({"id": "A", "v": 402, "angle": 1.5)" +
      extra_json + R"(}, {"id": "B"}]}}]}]})";
  auto check = [](const Read& r) {
    ASSERT_TRUE(r.result.ok()) << r.error();
    const auto& buses = detail(r.result.value()).bus_breaker_buses;
    ASSERT_EQ(buses.size(), 2u);
    EXPECT_EQ(buses[0].voltage_kv, std::optional<double>(402.0));
    EXPECT_EQ(buses[0].angle_degrees, std::optional<double>(1.5));
    EXPECT_EQ(buses[1].voltage_kv, std::nullopt);
    EXPECT_EQ(buses[1].angle_degrees, std::nullopt);
  };
  check(read_xml(xml));
  check(read_json(json));
}

// Metadata records come ordered by type, then local id bytes, however many
// there are (a large read sorts each type's by radix on the leading bytes):
// ids sharing long prefixes, short ids, bytes above 127, in scrambled order.
// The bus-breaker bus records are ordered by id bytes the same way.
TEST(IidmReader, MetadataOrderedByTypeThenIdBytes) {
  for (const int count : {300, 3000}) {
    std::string loads, buses;
    for (int k = 0; k < count; ++k) {
      const int i = (k * 7919) % count;
      const std::string n = std::to_string(i);
      std::string id = i % 3 == 0   ? "common-prefix-" + n
                       : i % 3 == 1 ? n
                                    : "common-p\xC3\xA9" + n;
      loads += "<iidm:load id=\"" + id + "\" p0=\"1\" q0=\"1\" bus=\"B\"/>";
      const std::string bus = std::string(i % 4 ? "common-prefix-bus" : "b") + n;
      if (i % 2 == 0) buses += "<iidm:bus id=\"" + bus + "\"/>";
    }
    // Ids that end at, and just before, the eight-byte steps of a long
    // run's ordering.
    for (const char* id : {"common-p", "common-prefix-lo", "common-prefix-l", "common-"})
      loads += "<iidm:load id=\"" + std::string(id) + "\" p0=\"1\" q0=\"1\" bus=\"B\"/>";
    std::string text = doc(17, loads);
    text.insert(text.find("<iidm:bus id=\"B\"/>"), buses);
    Read r = read_xml(text);
    ASSERT_TRUE(r.result.ok()) << r.error();
    const auto& metadata = detail(r.result.value()).component_metadata;
    ASSERT_EQ(metadata.size(), static_cast<std::size_t>(count + count / 2 + 8));
    for (std::size_t i = 1; i < metadata.size(); ++i) {
      const auto& a = metadata[i - 1].component;
      const auto& b = metadata[i].component;
      ASSERT_TRUE(std::pair(std::string_view(a.component_type()), std::string_view(a.local_id())) <
                  std::pair(std::string_view(b.component_type()), std::string_view(b.local_id())))
          << count << " " << a.text() << " before " << b.text();
    }
    const auto& bus_records = detail(r.result.value()).bus_breaker_buses;
    ASSERT_EQ(bus_records.size(), static_cast<std::size_t>(count / 2 + 1));
    for (std::size_t i = 1; i < bus_records.size(); ++i)
      ASSERT_LT(bus_records[i - 1].component.local_id(), bus_records[i].component.local_id())
          << count << " " << i;
  }
}

TEST(IidmReader, NestingLimit) {
  auto nested = [](int depth, bool self_closing_last) {
    std::string inner;
    for (int i = 2; i < depth; ++i) inner += "<iidm:x>";
    inner += self_closing_last ? "<iidm:x/>" : "<iidm:x></iidm:x>";
    for (int i = 2; i < depth; ++i) inner += "</iidm:x>";
    return doc(17, "", inner);
  };
  // The root is depth 1 and the extra wrapper levels of `doc` do not apply
  // to elements placed after the substation.
  EXPECT_TRUE(read_xml(nested(256, false)).result.ok());
  EXPECT_TRUE(read_xml(nested(256, true)).result.ok());
  EXPECT_NE(read_xml(nested(257, false)).error().find("exceeds the 256 element nesting limit"),
            std::string::npos);
  EXPECT_NE(read_xml(nested(257, true)).error().find("exceeds the 256 element nesting limit"),
            std::string::npos);
}

// ---- versions -------------------------------------------------------------------------

TEST(IidmReader, VersionRules) {
  const std::string bad = "is not valid for the detected XIIDM version";
  struct Case {
    unsigned minor;
    std::string inside, outside, error;
  };
  const std::string shunt_new =
      "<iidm:shuntCompensator id=\"SH\" sectionCount=\"0\" voltageRegulatorOn=\"false\" bus=\"B\">"
      "<iidm:shuntLinearModel bPerSection=\"1\" "
      "maximumSectionCount=\"1\"/></iidm:shuntCompensator>";
  const std::string shunt_old =
      "<iidm:shunt id=\"SH\" sectionCount=\"0\" voltageRegulatorOn=\"false\" bus=\"B\">"
      "<iidm:shuntLinearModel bPerSection=\"1\" maximumSectionCount=\"1\"/></iidm:shunt>";
  const std::string legacy_shunt =
      "<iidm:shunt id=\"SH\" bPerSection=\"0.001\" maximumSectionCount=\"3\" "
      "currentSectionCount=\"2\" voltageRegulatorOn=\"false\" bus=\"B\"/>";
  const std::string dl =
      "<iidm:danglingLine id=\"D\" p0=\"0\" q0=\"0\" r=\"1\" x=\"1\" bus=\"B\"/>";
  const std::string bl =
      "<iidm:boundaryLine id=\"D\" p0=\"0\" q0=\"0\" r=\"1\" x=\"1\" bus=\"B\"/>";
  const std::string ptc_fixed =
      "<iidm:twoWindingsTransformer id=\"T\" r=\"1\" x=\"1\" ratedU1=\"400\" "
      "ratedU2=\"400\" voltageLevelId1=\"VL\" bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\">"
      "<iidm:phaseTapChanger regulationMode=\"FIXED_TAP\" tapPosition=\"0\" regulating=\"true\">"
      "<iidm:step rho=\"1\" alpha=\"0\"/></iidm:phaseTapChanger></iidm:twoWindingsTransformer>";
  const std::string dcs =
      "<iidm:dcNode id=\"N1\" nominalV=\"1\"/><iidm:dcNode id=\"N2\" nominalV=\"1\"/>"
      "<iidm:dcSwitch id=\"DS\" kind=\"BREAKER\" dcNode1=\"N1\" dcNode2=\"N2\" open=\"false\"/>";
  const std::string tie16 =
      dl + "<iidm:danglingLine id=\"E\" p0=\"0\" q0=\"0\" r=\"1\" x=\"1\" bus=\"B\"/>";
  std::vector<Case> cases = {
      {15, shunt_old, "", ""},
      {16, shunt_old, "", bad},
      {16, shunt_new, "", ""},
      {15, shunt_new, "", bad},
      {15, dl, "", ""},
      {16, dl, "", bad},
      {16, bl, "", ""},
      {15, bl, "", bad},
      {2, legacy_shunt, "", ""},
      {1, legacy_shunt, "", ""},
      {3, legacy_shunt, "", "missing required numeric attribute `sectionCount`"},
      {13, "", ptc_fixed, ""},
      {14, "", ptc_fixed, "unknown XIIDM tap changer regulation mode `FIXED_TAP`"},
      {16, "", dcs, ""},
      {17, "", dcs, "missing required numeric attribute `r`"},
      {15, tie16, "<iidm:tieLine id=\"TL\" danglingLineId1=\"D\" danglingLineId2=\"E\"/>", ""},
  };
  for (const auto& c : cases) {
    Read r = read_xml(doc(c.minor, c.inside, c.outside));
    if (c.error.empty()) {
      EXPECT_TRUE(r.result.ok()) << c.minor << " " << c.inside << c.outside << ": " << r.error();
    } else {
      EXPECT_NE(r.error().find(c.error), std::string::npos)
          << c.minor << " " << c.inside << c.outside << ": " << r.error();
    }
  }
  // 1.0 to 1.16 give one remark; 1.17 none.
  Read old = read_xml(doc(4, ""));
  ASSERT_TRUE(old.result.ok()) << old.error();
  EXPECT_EQ(old.count("READ.XIIDM.VERSION_COMPATIBILITY"), 1u);
  EXPECT_EQ(old.messages.front(),
            "IIDM 1.4 input was read; fresh XIIDM and JIIDM output uses 1.17");
  EXPECT_EQ(read_xml(doc(17, "")).count("READ.XIIDM.VERSION_COMPATIBILITY"), 0u);
  for (unsigned minor = 0; minor <= 17; ++minor) {
    EXPECT_TRUE(read_xml(doc(minor, "")).result.ok()) << minor;
  }
  // The legacy renames: a 1.7 battery's p0 is its targetP.
  Read bat = read_xml(
      doc(7, "<iidm:battery id=\"BT\" p0=\"10\" q0=\"1\" minP=\"0\" maxP=\"20\" bus=\"B\"/>"));
  ASSERT_TRUE(bat.result.ok()) << bat.error();
  EXPECT_EQ((*bat.result.value()->storage)[0].ps, 10.0);
  // A 1.2 shunt reads its legacy section attributes.
  Read sh = read_xml(doc(2, legacy_shunt));
  ASSERT_TRUE(sh.result.ok()) << sh.error();
  EXPECT_EQ((*sh.result.value()->shunts)[0].section_count, 2u);
  EXPECT_DOUBLE_EQ((*sh.result.value()->shunts)[0].b, 2 * 0.001 * 400 * 400);
}

// ---- areas, reference bus and notes ----------------------------------------------------

TEST(IidmReader, AreaNumbers) {
  auto numbers = [](std::vector<std::string> ids) {
    std::string areas;
    for (const auto& id : ids) areas += "<iidm:area id=\"" + id + "\" areaType=\"Other\"/>";
    Read r = read_xml(doc(17, "", areas));
    std::vector<std::uint64_t> out;
    if (!r.result.ok()) return out;
    for (const auto& a : *r.result.value()->areas) out.push_back(a.number);
    return out;
  };
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(numbers({"A3", "x", "3"}), (V{3, 4, 5}));
  EXPECT_EQ(numbers({"x", "A1"}), (V{1, 2}));
  EXPECT_EQ(numbers({"A0", "A"}), (V{1, 2}));
  EXPECT_EQ(numbers({"99999999999999999999"}), (V{1}));
  // A counter that cannot advance takes the smallest free number.
  EXPECT_EQ(numbers({"18446744073709551615", "x", "y"}), (V{18446744073709551615ULL, 1, 2}));
  EXPECT_EQ(numbers({"A2", "18446744073709551615", "x"}), (V{2, 18446744073709551615ULL, 1}));
}

TEST(IidmReader, AreaClaimsOfSharedBuses) {
  auto areas = [](const char* first, const char* second) {
    return std::string("<iidm:area id=\"A1\" areaType=\"") + first +
           "\"><iidm:voltageLevelRef id=\"VL\"/></iidm:area><iidm:area id=\"A2\" areaType=\"" +
           second + "\"><iidm:voltageLevelRef id=\"VL\"/></iidm:area>";
  };
  Read a = read_xml(doc(17, "", areas("ControlArea", "Other")));
  ASSERT_TRUE(a.result.ok()) << a.error();
  EXPECT_EQ((*a.result.value()->buses)[0].area, 1u);
  EXPECT_EQ(a.count("READ.XIIDM.FIELD_UNMAPPED"), 1u);
  Read b = read_xml(doc(17, "", areas("Other", "ControlArea")));
  EXPECT_EQ((*b.result.value()->buses)[0].area, 2u);
  Read c = read_xml(doc(
      17, "", "<iidm:area id=\"A1\" areaType=\"x\"><iidm:voltageLevelRef id=\"NO\"/></iidm:area>"));
  EXPECT_NE(c.error().find("area `A1` references missing voltage level `NO`"), std::string::npos);
  // A self-closing area leaves no area open.
  Read d = read_xml(
      doc(17, "", "<iidm:area id=\"A1\" areaType=\"x\"/><iidm:voltageLevelRef id=\"VL\"/>"));
  EXPECT_EQ(d.count("READ.XIIDM.ELEMENT_UNMAPPED"), 1u);
}

TEST(IidmReader, AreasSharingALevelOfManyBuses) {
  // Level V2 holds buses C and D: the first conflict over it names both,
  // later ones count them; the take rule holds throughout.
  const std::string level =
      "<iidm:substation id=\"S2\"><iidm:voltageLevel id=\"V2\" nominalV=\"400\" "
      "topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology><iidm:bus id=\"C\"/>"
      "<iidm:bus id=\"D\"/></iidm:busBreakerTopology></iidm:voltageLevel></iidm:substation>";
  std::string areas;
  for (const auto& [id, type] : {std::pair{"a", "Other"}, std::pair{"b", "Other"},
                                 std::pair{"c", "ControlArea"}, std::pair{"d", "Other"}})
    areas += std::string("<iidm:area id=\"") + id + "\" areaType=\"" + type +
             "\"><iidm:voltageLevelRef id=\"V2\"/></iidm:area>";
  Read r = read_xml(doc(17, "", level + areas));
  ASSERT_TRUE(r.result.ok()) << r.error();
  const auto& buses = *r.result.value()->buses;
  ASSERT_EQ(buses.size(), 3u);
  EXPECT_EQ(buses[0].area, 1u);  // B: no area claims it
  EXPECT_EQ(buses[1].area, 3u);
  EXPECT_EQ(buses[2].area, 3u);
  const std::string tail = " areas; the balanced bus table keeps one area number";
  ASSERT_GE(r.messages.size(), 4u);
  r.messages.resize(4);  // the reference bus note follows
  EXPECT_EQ(r.messages, (std::vector<std::string>{
                            "bus 2 belongs to both XIIDM `Other` and `Other`" + tail,
                            "bus 3 belongs to both XIIDM `Other` and `Other`" + tail,
                            "2 buses of voltage level `V2` belong to both XIIDM `Other` and "
                            "`ControlArea`" + tail,
                            "2 buses of voltage level `V2` belong to both XIIDM `ControlArea` and "
                            "`Other`" + tail}));
}

TEST(IidmReader, ReferenceBus) {
  const std::string two_buses =
      "<iidm:substation id=\"S2\"><iidm:voltageLevel id=\"V2\" nominalV=\"400\" "
      "topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology><iidm:bus id=\"C\"/>"
      "</iidm:busBreakerTopology>"
      "<iidm:generator id=\"G\" energySource=\"OTHER\" minP=\"0\" maxP=\"1\" targetP=\"0\" "
      "voltageRegulatorOn=\"false\" bus=\"C\"><iidm:minMaxReactiveLimits minQ=\"0\" maxQ=\"0\"/>"
      "</iidm:generator><iidm:load id=\"LC\" p0=\"0\" q0=\"0\" "
      "bus=\"C\"/></iidm:voltageLevel></iidm:substation>";
  const std::string load_b = "<iidm:load id=\"LB\" p0=\"0\" q0=\"0\" bus=\"B\"/>";
  auto kinds = [](const Read& r) {
    std::vector<net::BusType> out;
    for (const auto& b : *r.result.value()->buses) out.push_back(b.kind);
    return out;
  };
  using K = std::vector<net::BusType>;
  // No slack terminal: the first in-service generator's bus.
  Read a = read_xml(doc(17, load_b, two_buses));
  ASSERT_TRUE(a.result.ok()) << a.error();
  EXPECT_EQ(kinds(a), (K{net::BusType::pq, net::BusType::ref}));
  // Its generator out of service: the first bus, and the generator bus stays PV.
  std::string off = two_buses;
  off.replace(off.find("bus=\"C\">"), 8, "connectableBus=\"C\">");
  Read b = read_xml(doc(17, load_b, off));
  ASSERT_TRUE(b.result.ok()) << b.error();
  EXPECT_EQ(kinds(b), (K{net::BusType::ref, net::BusType::pv}));
  EXPECT_EQ(b.count("READ.XIIDM.VALUE_DEFAULTED"), 1u);
  // Two slack terminals on different buses: the first stays, one finding.
  const std::string ext =
      "<iidm:extension id=\"VL\"><s:slackTerminal id=\"LB\"/></iidm:extension>"
      "<iidm:extension id=\"V2\"><s:slackTerminal id=\"LC\"/></iidm:extension>";
  const std::string decl = " xmlns:s=\"http://www.powsybl.org/schema/iidm/ext/slack_terminal/1_5\"";
  Read c = read_xml(doc(17, load_b, two_buses + ext, decl));
  ASSERT_TRUE(c.result.ok()) << c.error();
  EXPECT_EQ(kinds(c), (K{net::BusType::ref, net::BusType::pv}));
  EXPECT_EQ(c.count("READ.XIIDM.VALUE_DEFAULTED"), 1u);
}

TEST(IidmReader, AggregatedNotesAtNine) {
  auto loads = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += "<iidm:load id=\"L" + std::to_string(i) + "\" q0=\"0\" bus=\"B\"/>";
    return s;
  };
  auto equipment_doc = [&](int n) {
    std::string text = doc(12, loads(n));
    auto at = text.find(ns(12));
    text.replace(at, ns(12).size(), "http://www.powsybl.org/schema/iidm/equipment/1_12");
    return text;
  };
  Read eight = read_xml(equipment_doc(8));
  ASSERT_TRUE(eight.result.ok()) << eight.error();
  EXPECT_EQ(eight.count("READ.XIIDM.VALUE_DEFAULTED"), 8u + 1u);  // + the reference bus note
  Read nine = read_xml(equipment_doc(9));
  ASSERT_TRUE(nine.result.ok()) << nine.error();
  EXPECT_EQ(nine.count("READ.XIIDM.VALUE_DEFAULTED"), 1u + 1u);
  EXPECT_NE(std::find(nine.messages.begin(), nine.messages.end(),
                      "9 XIIDM equipment-mode load records have no `p0`; the balanced calculation "
                      "view uses 0 (sample IDs: `L0`, `L1`, `L2`, `L3`, `L4`)"),
            nine.messages.end());
  // Outside equipment mode the missing p0 fails.
  EXPECT_NE(read_xml(doc(12, loads(1)))
                .error()
                .find("load `L0` is missing required numeric attribute `p0`"),
            std::string::npos);
}

// ---- element rules ----------------------------------------------------------------------

// The ratings a line keeps from its limits groups: which groups each side
// selects (one id, a quoted list with repeats, implicit groups, many
// groups), the smallest value per duration, and the unselected groups kept
// as rating sets.
TEST(IidmReader, LimitSelectionsGiveTheRatings) {
  auto group = [](const std::string& id, double permanent, const std::string& temporaries = "") {
    std::string g = "<iidm:operationalLimitsGroup1 id=\"" + id + "\"><iidm:apparentPowerLimits ";
    g += "permanentLimit=\"" + std::to_string(permanent) + "\">" + temporaries;
    return g + "</iidm:apparentPowerLimits></iidm:operationalLimitsGroup1>";
  };
  auto temporary = [](int duration, double value) {
    return "<iidm:temporaryLimit name=\"T" + std::to_string(duration) + "\" acceptableDuration=\"" +
           std::to_string(duration) + "\" value=\"" + std::to_string(value) + "\"/>";
  };
  std::string many_groups, many_ids, many_temporaries;
  for (int i = 0; i < 20; ++i) {
    many_groups += group("G" + std::to_string(i), 100 + i);
    if (i >= 2) many_ids += (many_ids.empty() ? "" : ",") + std::string("G") + std::to_string(i);
    // Durations 60..300 four times each; the smallest of each is 400 - duration / 60.
    many_temporaries += temporary(60 * (i % 5 + 1), 400 - (i % 5 + 1) + 10 * (i / 5));
  }
  struct Case {
    std::string name, selection, groups;
    double rate_a, rate_b, rate_c;
    std::size_t rating_sets, selected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"one id, a duration repeated", "selectedOperationalLimitsGroupId1=\"G\"",
       group("G", 100, temporary(60, 300) + temporary(600, 250) + temporary(60, 280)), 100, 250,
       280, 0, 1, ""},
      // A lone limit of at most a minute is the short-time rating, as
      // pypowsybl's MATPOWER import writes rateC ("RateC", 60 s) with no rateB.
      {"a lone 60 s limit", "selectedOperationalLimitsGroupId1=\"G\"",
       group("G", 100, temporary(60, 75)), 100, 0, 75, 0, 1, ""},
      {"a lone 61 s limit", "selectedOperationalLimitsGroupId1=\"G\"",
       group("G", 100, temporary(61, 75)), 100, 75, 0, 0, 1, ""},
      {"a lone limit without a duration", "selectedOperationalLimitsGroupId1=\"G\"",
       group("G", 100,
             "<iidm:temporaryLimit name=\"T\" value=\"75\"/>"),
       100, 75, 0, 0, 1, ""},
      {"a quoted list with a repeat", "selectedOperationalLimitsGroupIds1=\"G,&quot;H,1&quot;,G\"",
       group("G", 100) + group("H,1", 90) + group("W", 80), 90, 0, 0, 1, 2, ""},
      {"implicit group", "", "<iidm:apparentPowerLimits1 permanentLimit=\"70\"/>", 70, 0, 0, 0, 1,
       ""},
      {"no selection keeps every group as a rating set", "", group("G", 100), 0, 0, 0, 1, 0, ""},
      {"many groups and temporary limits",
       "selectedOperationalLimitsGroupIds1=\"" + many_ids + ",X\"",
       many_groups + group("X", 500, many_temporaries), 102, 395, 396, 2, 19, ""},
      {"many selected, one missing",
       "selectedOperationalLimitsGroupIds1=\"" + many_ids + ",Q\"", many_groups, 0, 0, 0, 0, 0,
       "equipment `L` selects missing operational limits group `Q` on side 1"},
      {"a list naming a missing group", "selectedOperationalLimitsGroupIds1=\"G,Q\"",
       group("G", 1), 0, 0, 0, 0, 0,
       "equipment `L` selects missing operational limits group `Q` on side 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read r = read_xml(doc(17, "",
                          "<iidm:line id=\"L\" r=\"1\" x=\"1\" voltageLevelId1=\"VL\" bus1=\"B\" "
                          "voltageLevelId2=\"VL\" bus2=\"B\" " +
                              c.selection + ">" + c.groups + "</iidm:line>"));
    if (!c.error.empty()) {
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      continue;
    }
    ASSERT_TRUE(r.result.ok()) << r.error();
    const net::Branch& br = r.result.value()->branches->at(0);
    EXPECT_EQ(br.rate_a, c.rate_a);
    EXPECT_EQ(br.rate_b, c.rate_b);
    EXPECT_EQ(br.rate_c, c.rate_c);
    EXPECT_EQ(br.rating_sets.size(), c.rating_sets);
    const auto& groups = detail(r.result.value()).operational_limit_groups;
    EXPECT_EQ(std::count_if(groups.begin(), groups.end(), [](const auto& g) { return g.selected; }),
              static_cast<std::ptrdiff_t>(c.selected));
  }
  // The unselected group's temporary limits: one rating set per duration, the
  // smallest value of a repeated one.
  Read r = read_xml(doc(17, "",
                        "<iidm:line id=\"L\" r=\"1\" x=\"1\" voltageLevelId1=\"VL\" bus1=\"B\" "
                        "voltageLevelId2=\"VL\" bus2=\"B\" selectedOperationalLimitsGroupId1=\"G\">" +
                            group("G", 1) + group("X", 500, many_temporaries) + "</iidm:line>"));
  ASSERT_TRUE(r.result.ok()) << r.error();
  const auto& sets = r.result.value()->branches->at(0).rating_sets;
  ASSERT_EQ(sets.size(), 6u);
  EXPECT_EQ(sets[1].name, "X T120 (120 s)");
  EXPECT_EQ(sets[1].rate_mva, 398.0);
}

// Every limit group record says whether its element selects it: a line's
// as its ratings were worked out, a boundary line's from its own selection.
TEST(IidmReader, LimitGroupRecordsSayWhetherSelected) {
  auto group = [](const std::string& tag, const std::string& id) {
    return "<iidm:" + tag + " id=\"" + id + "\"><iidm:apparentPowerLimits permanentLimit=\"10\"/>" +
           "</iidm:" + tag + ">";
  };
  const std::string inside =
      "<iidm:boundaryLine id=\"D\" p0=\"0\" q0=\"0\" r=\"1\" x=\"1\" bus=\"B\" "
      "selectedOperationalLimitsGroupId=\"H\">" +
      group("operationalLimitsGroup", "G") + group("operationalLimitsGroup", "H") +
      "</iidm:boundaryLine>";
  const std::string outside =
      "<iidm:line id=\"L\" r=\"1\" x=\"1\" voltageLevelId1=\"VL\" bus1=\"B\" "
      "voltageLevelId2=\"VL\" bus2=\"B\" selectedOperationalLimitsGroupId1=\"W\">" +
      group("operationalLimitsGroup1", "A") + group("operationalLimitsGroup1", "W") +
      group("operationalLimitsGroup2", "A") + "</iidm:line>";
  Read r = read_xml(doc(17, inside, outside));
  ASSERT_TRUE(r.result.ok()) << r.error();
  std::vector<std::string> got;
  for (const auto& g : detail(r.result.value()).operational_limit_groups)
    got.push_back(g.equipment.local_id() + " " + std::to_string(g.terminal) + " " + g.id +
                  (g.selected ? " selected" : ""));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"D 1 G", "D 1 H selected", "L 1 A", "L 1 W selected",
                                           "L 2 A"}));
}

// Lines read one after another each keep only their own limits: a line
// with fewer sides, kinds or temporary limits than the one before it takes
// nothing from it.
TEST(IidmReader, EachLineKeepsItsOwnLimits) {
  auto limits = [](const std::string& kind, double permanent, const std::string& temporaries) {
    return "<iidm:" + kind + " permanentLimit=\"" + std::to_string(permanent) + "\">" +
           temporaries + "</iidm:" + kind + ">";
  };
  auto temporary = [](int duration, double value) {
    return "<iidm:temporaryLimit name=\"T" + std::to_string(duration) + "\" acceptableDuration=\"" +
           std::to_string(duration) + "\" value=\"" + std::to_string(value) + "\"/>";
  };
  auto group = [](int side, const std::string& id, const std::string& inside) {
    const std::string tag = "iidm:operationalLimitsGroup" + std::to_string(side);
    return "<" + tag + " id=\"" + id + "\">" + inside + "</" + tag + ">";
  };
  auto line = [](const std::string& id, const std::string& selection,
                 const std::string& groups) {
    return "<iidm:line id=\"" + id +
           "\" r=\"1\" x=\"1\" voltageLevelId1=\"VL\" bus1=\"B\" voltageLevelId2=\"VL\" "
           "bus2=\"B\" " +
           selection + ">" + groups + "</iidm:line>";
  };
  const std::string lines =
      // Both sides, apparent power and current limits.
      line("L1", "selectedOperationalLimitsGroupId1=\"A\" selectedOperationalLimitsGroupId2=\"A\"",
           group(1, "A",
                 limits("apparentPowerLimits", 100, temporary(60, 300) + temporary(600, 250))) +
               group(2, "A",
                     limits("apparentPowerLimits", 90, "") +
                         limits("currentLimits", 500, temporary(60, 700)))) +
      // Current limits on side 2 only.
      line("L2", "selectedOperationalLimitsGroupId2=\"C\"",
           group(2, "C", limits("currentLimits", 400, ""))) +
      // No limits.
      line("L3", "", "") +
      // One side with one temporary limit.
      line("L4", "selectedOperationalLimitsGroupId1=\"G\"",
           group(1, "G", limits("apparentPowerLimits", 80, temporary(300, 150))));
  Read r = read_xml(doc(17, "", lines));
  ASSERT_TRUE(r.result.ok()) << r.error();
  const auto& branches = *r.result.value()->branches;
  ASSERT_EQ(branches.size(), 4u);
  struct Want {
    double rate_a, rate_b, rate_c;
    std::optional<net::BranchCurrentRatings> current;
  };
  const std::vector<Want> want = {
      {90, 250, 300, net::BranchCurrentRatings{500, 0, 700}},
      {0, 0, 0, net::BranchCurrentRatings{400, 0, 0}},
      {0, 0, 0, std::nullopt},
      {80, 150, 0, std::nullopt},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(branches[i].uid.value_or("?"));
    EXPECT_EQ(branches[i].rate_a, want[i].rate_a);
    EXPECT_EQ(branches[i].rate_b, want[i].rate_b);
    EXPECT_EQ(branches[i].rate_c, want[i].rate_c);
    ASSERT_EQ(branches[i].current_ratings.has_value(), want[i].current.has_value());
    if (want[i].current) { EXPECT_EQ(*branches[i].current_ratings, *want[i].current); }
  }
}

// A three-winding transformer's legs take their ratings as a branch does:
// a lone limit of at most a minute is the short-time rating.
TEST(IidmReader, WindingRatingsFromTheirLimits) {
  auto group = [](int side, const std::string& temporaries) {
    const std::string tag = "iidm:operationalLimitsGroup" + std::to_string(side);
    return "<" + tag + " id=\"G\"><iidm:apparentPowerLimits permanentLimit=\"100\">" +
           temporaries + "</iidm:apparentPowerLimits></" + tag + ">";
  };
  auto temporary = [](int duration, double value) {
    return "<iidm:temporaryLimit name=\"T\" acceptableDuration=\"" + std::to_string(duration) +
           "\" value=\"" + std::to_string(value) + "\"/>";
  };
  // The transformer stands in the substation, between level VL and a
  // second level that the document closes.
  const std::string t3 =
      "</iidm:voltageLevel><iidm:threeWindingsTransformer id=\"T3\" r1=\"1\" x1=\"1\" "
      "ratedU1=\"400\" r2=\"1\" x2=\"1\" ratedU2=\"400\" r3=\"1\" x3=\"1\" ratedU3=\"400\" "
      "ratedU0=\"400\" voltageLevelId1=\"VL\" bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\" "
      "voltageLevelId3=\"VL\" bus3=\"B\" selectedOperationalLimitsGroupId1=\"G\" "
      "selectedOperationalLimitsGroupId2=\"G\" selectedOperationalLimitsGroupId3=\"G\">" +
      group(1, temporary(60, 75)) + group(2, temporary(600, 90)) +
      group(3, temporary(60, 75) + temporary(1200, 110)) +
      "</iidm:threeWindingsTransformer><iidm:voltageLevel id=\"VL2\" nominalV=\"20\" "
      "topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology><iidm:bus id=\"B2\"/>"
      "</iidm:busBreakerTopology>";
  Read r = read_xml(doc(17, t3));
  ASSERT_TRUE(r.result.ok()) << r.error();
  ASSERT_EQ(r.result.value()->transformers_3w->size(), 1u);
  const auto& w = r.result.value()->transformers_3w->at(0).windings;
  const std::array<std::array<double, 3>, 3> want = {
      {{100, 0, 75}, {100, 90, 0}, {100, 110, 75}}};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(w[k].rate_a, want[k][0]);
    EXPECT_EQ(w[k].rate_b, want[k][1]);
    EXPECT_EQ(w[k].rate_c, want[k][2]);
  }
}

TEST(IidmReader, ElementRules) {
  const std::string t2 =
      "<iidm:twoWindingsTransformer id=\"T\" r=\"1\" x=\"1\" ratedU1=\"400\" "
      "ratedU2=\"400\" voltageLevelId1=\"VL\" bus1=\"B\" voltageLevelId2=\"VL\" bus2=\"B\">";
  const std::string line =
      "<iidm:line id=\"L\" r=\"1\" x=\"1\" voltageLevelId1=\"VL\" bus1=\"B\" "
      "voltageLevelId2=\"VL\" bus2=\"B\">";
  const std::string gen =
      "<iidm:generator id=\"G\" energySource=\"OTHER\" minP=\"0\" maxP=\"100\" "
      "targetP=\"1\" voltageRegulatorOn=\"false\" bus=\"B\">";
  const std::string apc =
      " xmlns:a=\"http://www.powsybl.org/schema/iidm/ext/active_power_control/1_2\"";
  struct Case {
    std::string name;
    unsigned minor;
    std::string inside, outside, root;
    std::string error;    // empty: the document reads
    std::string finding;  // a message among the findings
  };
  const std::vector<Case> cases = {
      {"lower-case topology kind", 17, "",
       "<iidm:substation id=\"S2\"><iidm:voltageLevel id=\"V2\" nominalV=\"1\" "
       "topologyKind=\"node_breaker\"/></iidm:substation>",
       "", "voltage level `V2` has unknown topologyKind `node_breaker`", ""},
      {"unknown switch kind", 17, "<iidm:switch id=\"SW\" kind=\"breaker\" bus1=\"B\" bus2=\"B\"/>",
       "", "", "switch `SW` has unknown kind `breaker`", ""},
      {"legacy self-connected switch", 7,
       "<iidm:switch id=\"SW\" kind=\"BREAKER\" bus1=\"B\" bus2=\"B\"/>", "", "", "",
       "XIIDM 1.7 switch `SW` connects one end to itself; PowSybl discards it and so does this "
       "reader"},
      {"bus without end", 7, "<iidm:switch id=\"SW\" kind=\"BREAKER\" bus1=\"B\"/>", "", "",
       "missing required attribute `bus2`", ""},
      {"fictitious injection", 17, "", "", "", "", ""},
      {"ratio tap changer targetV", 11, "",
       t2 + "<iidm:ratioTapChanger targetV=\"400\" tapPosition=\"0\" "
            "loadTapChangingCapabilities=\"true\"><iidm:step "
            "rho=\"1\"/></iidm:ratioTapChanger></iidm:twoWindingsTransformer>",
       "", "", ""},
      {"ratio regulating without capability", 13, "",
       t2 + "<iidm:ratioTapChanger tapPosition=\"0\" regulating=\"true\" "
            "loadTapChangingCapabilities=\"false\"><iidm:step "
            "rho=\"1\"/></iidm:ratioTapChanger></iidm:twoWindingsTransformer>",
       "", "",
       "XIIDM 1.13 ratio tap changer on `T` declares `regulating=true` without load tap changing "
       "capability; PowSybl treats regulation as disabled"},
      {"tap position outside the steps", 17, "",
       t2 + "<iidm:ratioTapChanger tapPosition=\"5\" lowTapPosition=\"1\" "
            "loadTapChangingCapabilities=\"true\"><iidm:step "
            "rho=\"1\"/></iidm:ratioTapChanger></iidm:twoWindingsTransformer>",
       "", "", "transformer `T` ratio tap position is outside its step table"},
      {"limits on a side a line lacks", 17, "",
       line + "<iidm:currentLimits3 permanentLimit=\"1\"/></iidm:line>", "",
       "loading limits `currentLimits3` name a side `L` does not have", ""},
      {"limits twice in one group", 17, "",
       line + "<iidm:operationalLimitsGroup1 id=\"G\"><iidm:currentLimits/>"
              "<iidm:currentLimits/></iidm:operationalLimitsGroup1></iidm:line>",
       "", "equipment `L` states `currentLimits` more than once for one operational limits group",
       ""},
      {"sided limits inside a group", 17, "",
       line + "<iidm:operationalLimitsGroup1 id=\"G\"><iidm:currentLimits1/>"
              "</iidm:operationalLimitsGroup1></iidm:line>",
       "",
       "loading limits `currentLimits1` inside an operational limits group must not name a side",
       ""},
      {"missing selected group", 17, "",
       "<iidm:line id=\"L\" r=\"1\" x=\"1\" voltageLevelId1=\"VL\" bus1=\"B\" "
       "voltageLevelId2=\"VL\" bus2=\"B\" selectedOperationalLimitsGroupId2=\"W\"/>",
       "", "equipment `L` selects missing operational limits group `W` on side 2", ""},
      {"negative temporary limit", 17, "",
       line +
           "<iidm:currentLimits1 permanentLimit=\"1\"><iidm:temporaryLimit "
           "name=\"T\" acceptableDuration=\"-1\" value=\"2\"/></iidm:currentLimits1></iidm:line>",
       "", "equipment `L` temporary limit `T` has a negative acceptableDuration", ""},
      {"second reactive limits", 17,
       gen + "<iidm:minMaxReactiveLimits minQ=\"0\" maxQ=\"1\"/>"
             "<iidm:minMaxReactiveLimits minQ=\"0\" maxQ=\"1\"/></iidm:generator>",
       "", "", "generator `G` has more than one reactive limits record", ""},
      {"point outside a curve", 17,
       gen + "<iidm:minMaxReactiveLimits minQ=\"0\" maxQ=\"1\"/>"
             "<iidm:point p=\"0\" minQ=\"0\" maxQ=\"1\"/></iidm:generator>",
       "", "", "XIIDM reactive capability point has no curve parent", ""},
      {"active power control below minP", 17,
       gen + "<iidm:minMaxReactiveLimits minQ=\"0\" maxQ=\"1\"/></iidm:generator>",
       "<iidm:extension id=\"G\"><a:activePowerControl participate=\"true\" "
       "minTargetP=\"-1\"/></iidm:extension>",
       apc, "activePowerControl `minTargetP` on `G` is outside equipment minP/maxP [0, 100]", ""},
      {"active power control on a load", 17, "<iidm:load id=\"LD\" p0=\"0\" q0=\"0\" bus=\"B\"/>",
       "<iidm:extension id=\"LD\"><a:activePowerControl participate=\"true\"/></iidm:extension>",
       apc, "activePowerControl target `LD` is not a generator or battery", ""},
      {"extension inside a substation", 17, "<iidm:extension id=\"VL\"/>", "", "",
       "XIIDM extension must be a direct child of a network", ""},
      {"unmapped extension subtree", 17, "",
       "<iidm:extension id=\"VL\"><f:x xmlns:f=\"urn:f\"><load/><f:y "
       "a=\"\xFF\"/></f:x></iidm:extension>",
       "", "",
       "XIIDM extension element `x` on `VL` is retained only by exact same format emission"},
      {"slack terminal outside an extension", 17, "<iidm:slackTerminal id=\"B\"/>", "", "",
       "slackTerminal appears outside an extension", ""},
      {"subnetwork inside a substation", 17,
       "<iidm:network id=\"SN\" caseDate=\"d\" forecastDistance=\"0\" "
       "sourceFormat=\"t\" minimumValidationLevel=\"x\"/>",
       "", "", "only one level of XIIDM subnetworks is supported", ""},
      {"unknown element", 17, "<iidm:foo/>", "", "", "", "XIIDM element `foo` is not mapped"},
      {"hvdc with a missing station", 17, "",
       "<iidm:hvdcLine id=\"H\" r=\"1\" nominalV=\"400\" "
       "convertersMode=\"SIDE_1_RECTIFIER_SIDE_2_INVERTER\" activePowerSetpoint=\"1\" maxP=\"1\" "
       "converterStation1=\"X\" converterStation2=\"Y\"/>",
       "", "HVDC line `H` references missing converter station `X`", ""},
      {"converter station no hvdc line names", 17,
       "<iidm:vscConverterStation id=\"CS\" lossFactor=\"1\" voltageRegulatorOn=\"false\" "
       "bus=\"B\"/>",
       "", "", "",
       "XIIDM converter station `CS` is not named by any HVDC line; the balanced HVDC table "
       "holds stations only with their line, so only its terminal is kept (in detailed "
       "connectivity) and fresh XIIDM output omits it"},
      {"tie line on one boundary line twice", 17,
       "<iidm:boundaryLine id=\"D\" p0=\"0\" q0=\"0\" r=\"1\" x=\"1\" bus=\"B\"/>",
       "<iidm:tieLine id=\"TL\" boundaryLineId1=\"D\" boundaryLineId2=\"D\"/>", "",
       "tie line `TL` references the same boundary line twice", ""},
      {"shunt beyond its sections", 17,
       "<iidm:shuntCompensator id=\"SH\" sectionCount=\"3\" voltageRegulatorOn=\"false\" "
       "bus=\"B\"><iidm:shuntLinearModel bPerSection=\"1\" "
       "maximumSectionCount=\"2\"/></iidm:shuntCompensator>",
       "", "", "shunt `SH` sectionCount exceeds maximumSectionCount", ""},
      {"svc OFF in 1.13", 13,
       "<iidm:staticVarCompensator id=\"V\" bMin=\"0\" bMax=\"1\" regulationMode=\"OFF\" "
       "bus=\"B\"/>",
       "", "", "", ""},
      {"svc OFF in 1.14", 14,
       "<iidm:staticVarCompensator id=\"V\" bMin=\"0\" bMax=\"1\" regulationMode=\"OFF\" "
       "bus=\"B\"/>",
       "", "", "static VAR compensator `V` has unknown regulationMode `OFF`", ""},
      {"nonpositive nominal voltage", 17, "",
       "<iidm:substation id=\"S2\"><iidm:voltageLevel id=\"V2\" nominalV=\"0\" "
       "topologyKind=\"BUS_BREAKER\">"
       "<iidm:busBreakerTopology><iidm:bus "
       "id=\"C\"/></iidm:busBreakerTopology></iidm:voltageLevel></iidm:substation>",
       "", "voltage level `V2` has nonpositive nominalV", ""},
  };
  for (const auto& c : cases) {
    std::string inside = c.inside;
    if (c.name == "fictitious injection") {
      // A calculated bus's stated fictitious injection is noted, a zero one is not.
      Read r =
          read_xml(doc(17, "",
                       "<iidm:substation id=\"S2\"><iidm:voltageLevel id=\"V2\" nominalV=\"1\" "
                       "topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology><iidm:bus "
                       "nodes=\"1\" fictitiousP0=\"0\" fictitiousQ0=\"2.5\"/>"
                       "</iidm:nodeBreakerTopology></iidm:voltageLevel></iidm:substation>"));
      ASSERT_TRUE(r.result.ok()) << r.error();
      EXPECT_NE(
          std::find(r.messages.begin(), r.messages.end(),
                    "XIIDM calculated bus has `fictitiousQ0=2.5`; the balanced bus table does not "
                    "represent fictitious bus injection and fresh XIIDM output omits it"),
          r.messages.end());
      continue;
    }
    Read r = read_xml(doc(c.minor, inside, c.outside, c.root));
    if (c.error.empty()) {
      EXPECT_TRUE(r.result.ok()) << c.name << ": " << r.error();
    } else {
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
    if (!c.finding.empty()) {
      EXPECT_NE(std::find(r.messages.begin(), r.messages.end(), c.finding), r.messages.end())
          << c.name;
    }
    if (c.name == "converter station no hvdc line names" && r.result.ok()) {
      // The lone station keeps its terminal; no link is made for it.
      const auto& n = r.result.value();
      EXPECT_EQ(n->hvdc->size(), 0u);
      const auto& terms = detail(n).terminals;
      EXPECT_TRUE(std::any_of(terms.begin(), terms.end(), [](const net::Terminal& t) {
        return t.equipment.text() == "hvdc_converter/CS";
      }));
    }
  }
}

TEST(IidmReader, LegacyTieLineBecomesTwoBoundaryLines) {
  const std::string other =
      "<iidm:substation id=\"S2\"><iidm:voltageLevel id=\"V2\" nominalV=\"400\" "
      "topologyKind=\"BUS_BREAKER\">"
      "<iidm:busBreakerTopology><iidm:bus "
      "id=\"C\"/></iidm:busBreakerTopology></iidm:voltageLevel></iidm:substation>";
  const std::string tie =
      "<iidm:tieLine id=\"TL\" name=\"tie\" ucteXnodeCode=\"XN\" id_1=\"H1\" name_1=\"one\" "
      "r_1=\"1\" x_1=\"10\" "
      "g1_1=\"0.5\" g2_1=\"0.25\" b1_1=\"0\" b2_1=\"0\" voltageLevelId1=\"VL\" bus1=\"B\" "
      "id_2=\"H2\" r_2=\"2\" "
      "x_2=\"20\" g1_2=\"0\" g2_2=\"0\" b1_2=\"0\" b2_2=\"0\" voltageLevelId2=\"V2\" bus2=\"C\" "
      "xnodeP_1=\"1\" "
      "xnodeQ_1=\"1\"><iidm:currentLimits2 permanentLimit=\"900\"/></iidm:tieLine>";
  Read r = read_xml(doc(9, "", other + tie));
  ASSERT_TRUE(r.result.ok()) << r.error();
  const auto& d = detail(r.result.value());
  ASSERT_EQ(d.boundary_lines.size(), 2u);
  EXPECT_EQ(d.boundary_lines[0].conductance_siemens, 0.75);
  EXPECT_EQ(d.boundary_lines[1].pairing_key, "XN");
  ASSERT_EQ(r.result.value()->branches->size(), 1u);
  const auto& br = (*r.result.value()->branches)[0];
  EXPECT_EQ(br.uid, "TL");
  EXPECT_DOUBLE_EQ(br.r, 3.0 * 100 / (400.0 * 400.0));
  ASSERT_TRUE(br.current_ratings);
  EXPECT_EQ(br.current_ratings->c_rating_a, 900.0);
  EXPECT_EQ(r.count("READ.XIIDM.FIELD_UNMAPPED"), 1u);  // the side 1 boundary flows
  bool named = false;
  for (const auto& m : d.component_metadata) {
    if (m.component.text() == "tie_line/TL") named = m.name == "tie";
    if (m.component.text() == "boundary_line/H1") {
      EXPECT_EQ(m.name, "one");
    }
  }
  EXPECT_TRUE(named);
}

TEST(IidmReader, JsonDocumentRules) {
  struct Case {
    std::string name, text, error;
  };
  const std::string head = R"({"version": "1.17", "id": "N", "caseDate": "d", "sourceFormat": "t",
                               "minimumValidationLevel": "x", )";
  const std::vector<Case> cases = {
      {"not an object", "[]", "JIIDM document is not a JSON object"},
      {"no version", "{}", "JIIDM document has no string `version`"},
      {"malformed", "{", "malformed JIIDM JSON: "},
      {"extension entry", R"({"version": "1.17", "extensionVersions": [1]})",
       "JIIDM `extensionVersions` entry is not an object"},
      {"extension name", R"({"version": "1.17", "extensionVersions": [{"version": "1.0"}]})",
       "JIIDM extension version has no `extensionName`"},
      {"mixed array", head + R"("substations": [{"id": "S"}, 1]})",
       "JIIDM array `substations` mixes objects with scalar values"},
      {"unsupported version", R"({"version": "1.19", "id": "N"})",
       "unsupported IIDM namespace `http://www.powsybl.org/schema/iidm/1_19`"},
  };
  for (const auto& c : cases) {
    Read r = read_json(c.text);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
  }
  // Version 1.0 reads under the older namespace; 1.12 with EQUIPMENT under
  // the equipment namespace, where missing set points default.
  const std::string vl =
      R"("substations": [{"id": "S", "voltageLevels": [{"id": "VL", "nominalV": 400,
      "topologyKind": "BUS_BREAKER", "busBreakerTopology": {"buses": [{"id": "B"}]},
      "loads": [{"id": "L", "bus": "B"}]}]}]})";
  Read eq = read_json(R"({"version": "1.12", "id": "N", "caseDate": "d", "sourceFormat": "t",
                          "minimumValidationLevel": "EQUIPMENT", )" +
                      vl);
  ASSERT_TRUE(eq.result.ok()) << eq.error();
  EXPECT_EQ(eq.count("READ.XIIDM.VALUE_DEFAULTED"), 3u);  // p0, q0 and the reference bus
  Read v10 = read_json(R"({"version": "1.0", "id": "N", "caseDate": "d", "sourceFormat": "t", )" +
                       vl.substr(0, vl.find("\"loads\"")) +
                       R"("loads": [{"id": "L", "p0": 1, "q0": 1, "bus": "B"}]}]}]})");
  ASSERT_TRUE(v10.result.ok()) << v10.error();
  EXPECT_EQ(v10.messages.front(),
            "IIDM 1.0 input was read; fresh XIIDM and JIIDM output uses 1.17");
}

// JIIDM elements without children or text (an alias, a limits set, an
// unmapped element, elements of an extension passed over) end where they
// start; they read as XIIDM elements closed by their own end tags.
TEST(IidmReader, JsonChildlessElementsReadAsClosedTags) {
  const std::string json =
      R"({"version": "1.12", "id": "N", "caseDate": "d", "forecastDistance": 0,
      "sourceFormat": "t", "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS",
      "substations": [{"id": "S", "voltageLevels": [{"id": "VL", "nominalV": 400,
      "topologyKind": "BUS_BREAKER", "busBreakerTopology": {"buses": [{"id": "B"}, {"id": "C"}]},
      "loads": [{"id": "L", "p0": 1, "q0": 0, "bus": "B", "connectableBus": "B",
        "aliases": [{"type": "t", "content": "A1"}, {"content": "A2"}], "odd": {}}]}],
      "lines": [{"id": "LN", "r": 1, "x": 2, "g1": 0, "b1": 0, "g2": 0, "b2": 0,
        "voltageLevelId1": "VL", "bus1": "B", "connectableBus1": "B",
        "voltageLevelId2": "VL", "bus2": "C", "connectableBus2": "C",
        "currentLimits1": {"permanentLimit": 5}, "currentLimits2": {}}]}],
      "extensions": [{"id": "L", "odd": {"a": {"b": {}}, "c": {}}}]})";
  const std::string x =
      "<?xml version=\"1.0\"?><iidm:network xmlns:iidm=\"" + ns(12) +
      "\" id=\"N\" caseDate=\"d\" forecastDistance=\"0\" sourceFormat=\"t\""
      " minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\"><iidm:substation id=\"S\">"
      "<iidm:voltageLevel id=\"VL\" nominalV=\"400\" topologyKind=\"BUS_BREAKER\">"
      "<iidm:busBreakerTopology><iidm:bus id=\"B\"></iidm:bus><iidm:bus id=\"C\"></iidm:bus>"
      "</iidm:busBreakerTopology><iidm:load id=\"L\" p0=\"1\" q0=\"0\" bus=\"B\""
      " connectableBus=\"B\"><iidm:alias type=\"t\">A1</iidm:alias><iidm:alias>A2</iidm:alias>"
      "<iidm:odd></iidm:odd></iidm:load></iidm:voltageLevel>"
      "<iidm:line id=\"LN\" r=\"1\" x=\"2\" g1=\"0\" b1=\"0\" g2=\"0\" b2=\"0\""
      " voltageLevelId1=\"VL\" bus1=\"B\" connectableBus1=\"B\" voltageLevelId2=\"VL\""
      " bus2=\"C\" connectableBus2=\"C\"><iidm:currentLimits1 permanentLimit=\"5\">"
      "</iidm:currentLimits1><iidm:currentLimits2></iidm:currentLimits2></iidm:line>"
      "</iidm:substation><iidm:extension id=\"L\"><e:odd xmlns:e=\"" +
      std::string(iidm::IIDM_NS_EXT_BASE) + "odd/1_2\"><e:a><e:b></e:b></e:a><e:c></e:c>"
      "</e:odd></iidm:extension></iidm:network>";
  const Read j = read_json(json);
  const Read r = read_xml(x);
  ASSERT_TRUE(r.result.ok()) << r.error();
  ASSERT_TRUE(j.result.ok()) << j.error();
  EXPECT_EQ(j.result.value()->loads, r.result.value()->loads);
  EXPECT_EQ(j.result.value()->branches, r.result.value()->branches);
  EXPECT_EQ(detail(j.result.value()), detail(r.result.value()));
  EXPECT_EQ(j.codes, r.codes);
  EXPECT_EQ(j.messages, r.messages);
  // An alias without text ends at once, and fails as an empty one.
  const std::string empty_alias = R"({"type": "t", "content": "A1"})";
  std::string text = json;
  text.replace(text.find(empty_alias), empty_alias.size(), R"({"type": "t"})");
  const Read e = read_json(text);
  EXPECT_NE(e.error().find("XIIDM alias is empty"), std::string::npos) << e.error();
}

// A repeated key keeps its last value, in sets of two entries and more.
TEST(IidmReader, JsonRepeatedKeysKeepTheLast) {
  for (const std::string bus : {R"({"id": "X", "id": "B"})", R"({"id": "X", "v": 1, "id": "B"})"}) {
    const Read r = read_json(
        R"({"version": "1.12", "id": "N", "caseDate": "d", "sourceFormat": "t",
        "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS", "substations": [{"id": "S",
        "voltageLevels": [{"id": "VL", "nominalV": 400, "topologyKind": "BUS_BREAKER",
        "busBreakerTopology": {"buses": [)" +
        bus + R"(]}, "loads": [{"id": "L", "p0": 1, "q0": 0, "bus": "B"}]}]}]})");
    ASSERT_TRUE(r.result.ok()) << bus << ": " << r.error();
    ASSERT_EQ(r.result.value()->buses->size(), 1u);
    EXPECT_EQ(detail(r.result.value()).terminals.at(0).bus->local_id(), "B") << bus;
  }
}

// A repeated identifier in a JIIDM document fails the read before any
// failure or finding of what follows it, as in XIIDM; JSON the reader
// cannot parse fails as such first.
TEST(IidmReader, JsonDuplicateIdentifierComesFirst) {
  auto load = [](const std::string& id, const std::string& extra = "") {
    return R"({"id": ")" + id + R"(", "p0": 1, "q0": 1, "bus": "B")" + extra + "}";
  };
  auto loads = [&](int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += (i == from ? "" : ", ") + load("L" + std::to_string(i));
    return s;
  };
  // A document whose level VL holds `inside` as its loads, `after` behind
  // the substations.
  auto document = [](const std::string& inside, const std::string& after = "",
                     const std::string& before = "") {
    return R"({"version": "1.12", "id": "N", "caseDate": "d", "sourceFormat": "t",
        "minimumValidationLevel": "STEADY_STATE_HYPOTHESIS", "substations": [{"id": "S",
        "voltageLevels": [{"id": "VL", "nominalV": 400, "topologyKind": "BUS_BREAKER",
        "busBreakerTopology": {"buses": [{"id": "B"}]}, )" +
           before + R"("loads": [)" + inside + "]}]}]" + after + "}";
  };
  const std::string bad_line =
      R"(, "lines": [{"id": "BAD", "x": 1, "voltageLevelId1": "VL", "voltageLevelId2": "VL",
      "bus1": "B", "bus2": "B"}])";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // behind "XIIDM XML read error: "
    std::vector<std::string> found_before = {"READ.XIIDM.VERSION_COMPATIBILITY"};
  };
  auto repeated = [](const std::string& id) {
    return "duplicate or empty XIIDM identifier `" + id + "`";
  };
  const std::vector<Case> cases = {
      {"next element, then a failing one", document(loads(0, 3) + ", " + load("L1"), bad_line),
       repeated("L1")},
      {"far apart, then clean",
       document(loads(0, 60) + ", " + load("L2") + ", " + loads(60, 70)), repeated("L2")},
      {"its own attribute fails",
       document(loads(0, 5) + ", " + load("L4", R"(, "fictitious": "maybe")")), repeated("L4")},
      {"a level repeated by a load", document(load("VL")), repeated("VL")},
      {"a load repeating a bus, then malformed JSON", document(loads(0, 3) + ", " + load("B")) + "{",
       "malformed JIIDM JSON: trailing characters at line 4 column 246", {}},
      {"between findings",
       document(loads(0, 4) + ", " + load("L2"), R"(, "unknownThings": [{"id": "U"}])",
                R"("otherThings": [{"id": "O"}], )"),
       repeated("L2"),
       {"READ.XIIDM.VERSION_COMPATIBILITY", "READ.XIIDM.ELEMENT_UNMAPPED"}},
  };
  for (const auto& c : cases) {
    Read r = read_json(c.text);
    ASSERT_FALSE(r.result.ok()) << c.name;
    EXPECT_EQ(r.error(), "XIIDM XML read error: " + c.error) << c.name;
    EXPECT_EQ(r.codes, c.found_before) << c.name;
  }
}

// ---- the detailed connectivity of a large document ---------------------------------

// An equipment document (where set points may be left out) in which
// substation i holds a node-breaker level and a bus-breaker level. Their ids
// share their first eight bytes (so that ordering them compares whole ids)
// and are numbered out of document order; every third bus states a voltage,
// every fifth load leaves out its q0, every seventh generator has reactive
// limits and every level pair a transformer with a tap changer.
struct Generated {
  std::string text;
  std::size_t count = 0;
};

std::string generated_level_id(std::size_t k, char kind) {
  return std::string("LEVELIDS") + kind + std::to_string(k);
}

Generated generated_document(std::size_t count) {
  Generated g;
  g.count = count;
  std::string& t = g.text;
  t = "<?xml version=\"1.0\"?>\n<iidm:network "
      "xmlns:iidm=\"http://www.powsybl.org/schema/iidm/equipment/1_12\" id=\"N\" "
      "caseDate=\"2024-01-01T00:00:00Z\" forecastDistance=\"0\" sourceFormat=\"t\" "
      "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\">";
  for (std::size_t i = 0; i < count; ++i) {
    // A permutation of 0..count-1 (count is not a multiple of 7).
    const std::size_t k = (i * 7) % count;
    const std::string nb = generated_level_id(k, 'N');
    const std::string bb = generated_level_id(k, 'B');
    const std::string s = "S" + std::to_string(k);
    t += "<iidm:substation id=\"" + s + "\">";
    t += "<iidm:voltageLevel id=\"" + nb +
         "\" nominalV=\"225\" topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology>";
    t += "<iidm:busbarSection id=\"" + nb + "BBS\" node=\"0\"/>";
    t += "<iidm:switch id=\"" + nb + "D\" kind=\"DISCONNECTOR\" open=\"false\" node1=\"0\" "
         "node2=\"1\"/>";
    t += "<iidm:internalConnection node1=\"0\" node2=\"2\"/>";
    t += "</iidm:nodeBreakerTopology>";
    t += "<iidm:load id=\"" + nb + "L\" p0=\"1\"" + (k % 5 == 0 ? "" : " q0=\"0.5\"") +
         " node=\"1\"/>";
    t += "</iidm:voltageLevel>";
    t += "<iidm:voltageLevel id=\"" + bb +
         "\" nominalV=\"400\" topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology>";
    t += "<iidm:bus id=\"" + bb + "X\"" + (k % 3 == 0 ? " v=\"401\" angle=\"1.5\"" : "") + "/>";
    t += "<iidm:bus id=\"" + bb + "A\"/>";
    t += "<iidm:switch id=\"" + bb + "K\" kind=\"BREAKER\" open=\"true\" bus1=\"" + bb +
         "X\" bus2=\"" + bb + "A\"/>";
    t += "</iidm:busBreakerTopology>";
    t += "<iidm:generator id=\"" + bb + "G\" energySource=\"THERMAL\" minP=\"0\" maxP=\"10\" "
         "voltageRegulatorOn=\"false\" targetP=\"1\" targetQ=\"0\" bus=\"" + bb + "X\">";
    if (k % 7 == 0) t += "<iidm:minMaxReactiveLimits minQ=\"-1\" maxQ=\"1\"/>";
    t += "</iidm:generator></iidm:voltageLevel>";
    t += "<iidm:twoWindingsTransformer id=\"" + s + "T\" r=\"0.5\" x=\"12\" g=\"0\" b=\"0\" "
         "ratedU1=\"400\" ratedU2=\"225\" voltageLevelId1=\"" + bb + "\" bus1=\"" + bb +
         "X\" voltageLevelId2=\"" + nb + "\" node2=\"2\">"
         "<iidm:ratioTapChanger regulating=\"false\" lowTapPosition=\"0\" tapPosition=\"1\" "
         "loadTapChangingCapabilities=\"false\">"
         "<iidm:step r=\"0\" x=\"0\" g=\"0\" b=\"0\" rho=\"0.95\"/>"
         "<iidm:step r=\"0\" x=\"0\" g=\"0\" b=\"0\" rho=\"1.05\"/>"
         "</iidm:ratioTapChanger></iidm:twoWindingsTransformer>";
    t += "</iidm:substation>";
  }
  t += "</iidm:network>";
  return g;
}

// Far more levels and buses than a plain comparison sort is used for, and
// just a few (the orders take another road below a thousand items).
TEST(IidmReader, DetailedRecordsOrderedAndFilledWhateverTheOrderRead) {
  for (const std::size_t count : {1500u, 12u}) {
    SCOPED_TRACE(count);
    const Generated g = generated_document(count);
    tx::collect::FindingCollector findings;
    auto r = iidm::xiidm_read_xml(g.text, findings);
    ASSERT_TRUE(r.ok()) << r.error().display();
    const net::DetailedConnectivity& d = r.value()->detailed_connectivity->get();

    // Connectivity nodes: by level id bytes, then node; each in its level.
    std::vector<std::pair<std::string, std::int32_t>> want_nodes;
    for (std::size_t k = 0; k < count; ++k)
      for (std::int32_t n = 0; n < 3; ++n)
        want_nodes.emplace_back(generated_level_id(k, 'N'), n);
    std::sort(want_nodes.begin(), want_nodes.end());
    ASSERT_EQ(d.connectivity_nodes.size(), want_nodes.size());
    for (std::size_t i = 0; i < want_nodes.size(); ++i) {
      const net::ConnectivityNode& c = d.connectivity_nodes[i];
      ASSERT_EQ(c.voltage_level.local_id(), want_nodes[i].first) << i;
      ASSERT_EQ(c.node_number, want_nodes[i].second) << i;
      ASSERT_EQ(c.component.local_id(),
                want_nodes[i].first + "/" + std::to_string(want_nodes[i].second))
          << i;
    }

    // Bus-breaker buses: by id bytes, each with its level and stated state.
    std::vector<std::string> want_buses;
    for (std::size_t k = 0; k < count; ++k) {
      want_buses.push_back(generated_level_id(k, 'B') + "X");
      want_buses.push_back(generated_level_id(k, 'B') + "A");
    }
    std::sort(want_buses.begin(), want_buses.end());
    ASSERT_EQ(d.bus_breaker_buses.size(), want_buses.size());
    std::map<std::string, net::BusNumber> bus_numbers;
    for (std::size_t i = 0; i < want_buses.size(); ++i) {
      const net::BusBreakerBus& b = d.bus_breaker_buses[i];
      ASSERT_EQ(b.component.local_id(), want_buses[i]) << i;
      const std::string level = want_buses[i].substr(0, want_buses[i].size() - 1);
      ASSERT_EQ(b.voltage_level.local_id(), level) << i;
      const std::size_t k = std::stoul(level.substr(9));
      const bool stated = want_buses[i].back() == 'X' && k % 3 == 0;
      ASSERT_EQ(b.voltage_kv.has_value(), stated) << want_buses[i];
      if (stated) {
        EXPECT_EQ(*b.voltage_kv, 401.0);
        EXPECT_EQ(b.angle_degrees, 1.5);
      }
      ASSERT_TRUE(b.calculated_bus.has_value());
      bus_numbers[want_buses[i]] = *b.calculated_bus;
    }

    // Voltage levels in document order, each in its substation and holding
    // the buses numbered for it.
    ASSERT_EQ(d.voltage_levels.size(), 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t k = (i * 7) % count;
      const net::VoltageLevel& nb = d.voltage_levels[2 * i];
      const net::VoltageLevel& bb = d.voltage_levels[2 * i + 1];
      ASSERT_EQ(nb.component.local_id(), generated_level_id(k, 'N'));
      ASSERT_EQ(bb.component.local_id(), generated_level_id(k, 'B'));
      ASSERT_TRUE(nb.substation && bb.substation);
      EXPECT_EQ(nb.substation->text(), "substation/S" + std::to_string(k));
      EXPECT_EQ(bb.substation->text(), "substation/S" + std::to_string(k));
      std::vector<net::BusNumber> want{bus_numbers[generated_level_id(k, 'B') + "X"],
                                       bus_numbers[generated_level_id(k, 'B') + "A"]};
      std::sort(want.begin(), want.end());
      EXPECT_EQ(bb.buses, want) << generated_level_id(k, 'B');
    }

    // Switches in document order with their ends; busbar sections with
    // their node and a terminal each.
    ASSERT_EQ(d.switches.size(), 2 * count);
    ASSERT_EQ(d.busbar_sections.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t k = (i * 7) % count;
      const net::TopologySwitch& nb = d.switches[2 * i];
      const net::TopologySwitch& bb = d.switches[2 * i + 1];
      const std::string node = "connectivity_node/" + generated_level_id(k, 'N') + "/";
      const std::string bus = "bus/" + generated_level_id(k, 'B');
      EXPECT_EQ(nb.endpoint1.component.text(), node + "0");
      EXPECT_EQ(nb.endpoint2.component.text(), node + "1");
      EXPECT_EQ(bb.endpoint1.component.text(), bus + "X");
      EXPECT_EQ(bb.endpoint2.component.text(), bus + "A");
      EXPECT_EQ(bb.voltage_level.local_id(), generated_level_id(k, 'B'));
      EXPECT_EQ(d.busbar_sections[i].node.text(), node + "0");
    }
    const auto busbar_terminals =
        std::count_if(d.terminals.begin(), d.terminals.end(), [](const net::Terminal& t) {
          return t.equipment.component_type() == "busbar_section";
        });
    EXPECT_EQ(static_cast<std::size_t>(busbar_terminals), count);

    // The omitted fields, tap changers and reactive limits, each in
    // equipment order.
    std::vector<std::string> want_omitted, want_taps, want_limits;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t k = (i * 7) % count;
      if (k % 5 == 0) want_omitted.push_back(generated_level_id(k, 'N') + "L");
      if (k % 7 == 0) want_limits.push_back(generated_level_id(k, 'B') + "G");
      want_taps.push_back("S" + std::to_string(k) + "T");
    }
    std::vector<std::string> omitted, taps, limits;
    for (const auto& o : d.omitted_fields)
      if (o.component.component_type() == "load") omitted.push_back(o.component.local_id());
    for (const auto& t : d.tap_changers) taps.push_back(t.transformer.local_id());
    for (const auto& l : d.equipment_reactive_limits) limits.push_back(l.equipment.local_id());
    EXPECT_EQ(omitted, want_omitted);
    EXPECT_EQ(taps, want_taps);
    EXPECT_EQ(limits, want_limits);

    // The metadata: by component type, then local id bytes.
    ASSERT_FALSE(d.component_metadata.empty());
    for (std::size_t i = 1; i < d.component_metadata.size(); ++i) {
      const net::ComponentId& a = d.component_metadata[i - 1].component;
      const net::ComponentId& b = d.component_metadata[i].component;
      ASSERT_LT(std::tie(a.component_type(), a.local_id()),
                std::tie(b.component_type(), b.local_id()))
          << a.text() << " before " << b.text();
    }
  }
}

// Two bus-breaker levels of one substation, a generator whose condenser
// flag is noted and whose capability curve is inverted, a second generator
// with a sound curve, and transformers with and without a tap position.
constexpr const char* kCountedXml = R"(<?xml version="1.0"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_12" id="N" caseDate="2024-01-01T00:00:00Z" forecastDistance="0" sourceFormat="t" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
  <iidm:substation id="S">
    <iidm:voltageLevel id="VA" nominalV="400" topologyKind="BUS_BREAKER">
      <iidm:busBreakerTopology><iidm:bus id="A"/></iidm:busBreakerTopology>
      <iidm:generator id="G1" energySource="THERMAL" minP="0" maxP="100" voltageRegulatorOn="false" targetP="10" targetQ="0" isCondenser="true" bus="A">
        <iidm:reactiveCapabilityCurve>
          <iidm:point p="0" minQ="5" maxQ="1"/>
          <iidm:point p="100" minQ="-5" maxQ="5"/>
        </iidm:reactiveCapabilityCurve>
      </iidm:generator>
      <iidm:generator id="G2" energySource="HYDRO" minP="0" maxP="100" voltageRegulatorOn="false" targetP="10" targetQ="0" bus="A">
        <iidm:reactiveCapabilityCurve>
          <iidm:point p="0" minQ="-5" maxQ="5"/>
          <iidm:point p="100" minQ="-5" maxQ="5"/>
        </iidm:reactiveCapabilityCurve>
      </iidm:generator>
    </iidm:voltageLevel>
    <iidm:voltageLevel id="VB" nominalV="225" topologyKind="BUS_BREAKER">
      <iidm:busBreakerTopology><iidm:bus id="B"/></iidm:busBreakerTopology>
      <iidm:load id="LD" p0="1" q0="0" bus="B"/>
    </iidm:voltageLevel>
    <iidm:twoWindingsTransformer id="T1" r="0.5" x="10" g="0" b="0" ratedU1="400" ratedU2="225" voltageLevelId1="VA" bus1="A" voltageLevelId2="VB" bus2="B">
      <iidm:ratioTapChanger lowTapPosition="0" loadTapChangingCapabilities="false" regulating="false">
        <iidm:step r="0" x="0" g="0" b="0" rho="0.9"/>
        <iidm:step r="0" x="0" g="0" b="0" rho="1"/>
      </iidm:ratioTapChanger>
      <iidm:phaseTapChanger lowTapPosition="0" regulationMode="FIXED_TAP" loadTapChangingCapabilities="false" regulating="false">
        <iidm:step r="0" x="0" g="0" b="0" rho="1" alpha="0"/>
      </iidm:phaseTapChanger>
    </iidm:twoWindingsTransformer>
    <iidm:twoWindingsTransformer id="T2" r="0.5" x="10" g="0" b="0" ratedU1="400" ratedU2="225" voltageLevelId1="VA" bus1="A" voltageLevelId2="VB" bus2="B">
      <iidm:ratioTapChanger lowTapPosition="0" tapPosition="0" loadTapChangingCapabilities="false" regulating="false">
        <iidm:step r="0" x="0" g="0" b="0" rho="1"/>
      </iidm:ratioTapChanger>
    </iidm:twoWindingsTransformer>
  </iidm:substation>
</iidm:network>)";

// The place of the first message of `r` that starts with `head` (the count
// of messages when none does).
std::size_t place(const Read& r, std::string_view head) {
  const auto it = std::find_if(r.messages.begin(), r.messages.end(),
                               [&](const std::string& m) { return m.starts_with(head); });
  return static_cast<std::size_t>(it - r.messages.begin());
}

// What one pass over the equipment notes and counts comes out in the
// read's order: the unmapped fields first, then the counts of inverted
// curves and of unpositioned tap changers, then the reference bus.
TEST(IidmReader, EquipmentNotesAndCountsKeepTheirPlaces) {
  const Read r = read_xml(kCountedXml);
  ASSERT_TRUE(r.result.ok()) << r.error();
  const std::size_t n = r.messages.size();
  const std::size_t condenser = place(r, "XIIDM generator `G1` has `isCondenser=true`");
  const std::size_t inverted = place(r, "1 reactive capability curves contain minQ greater");
  const std::size_t taps = place(r, "2 XIIDM tap changers have no assigned tap position");
  const std::size_t reference = place(r, "XIIDM declares no mapped slack terminal");
  ASSERT_LT(condenser, n);
  ASSERT_LT(inverted, n);
  ASSERT_LT(taps, n);
  ASSERT_LT(reference, n);
  EXPECT_LT(condenser, inverted);
  EXPECT_LT(inverted, taps);
  EXPECT_LT(taps, reference);
  // One sample per tap changer, in document order.
  EXPECT_NE(r.messages[taps].find("(sample transformer IDs: `T1`, `T1`)"), std::string::npos)
      << r.messages[taps];
  // The inverted range is evaluated (to its midpoint), not refused.
  EXPECT_EQ(r.result.value()->generators->size(), 2u);
}

template <class Table>
std::vector<std::string> uids(const Table& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.uid.value_or("<none>"));
  return out;
}

template <class Table>
bool all_have_uids(const Table& rows) {
  return std::all_of(rows.begin(), rows.end(), [](const auto& row) { return row.uid.has_value(); });
}

// Every record the read makes carries its element's id, so the network is
// marked as given its ids; XIIDM and JIIDM read to the same uids.
TEST(IidmReader, RecordsCarryTheirElementIds) {
  const Read xr = read_xml(kelvane::testing::kIidmFixtureXml);
  const Read jr = read_json(kelvane::testing::kIidmFixtureJson);
  ASSERT_TRUE(xr.result.ok()) << xr.error();
  ASSERT_TRUE(jr.result.ok()) << jr.error();
  const net::BalancedNetwork& x = xr.result.value();
  const net::BalancedNetwork& j = jr.result.value();
  for (const net::BalancedNetwork* n : {&x, &j}) {
    const net::NetworkBody& b = n->body();
    EXPECT_TRUE(n->ids_given());
    EXPECT_TRUE(n->validated());
    EXPECT_TRUE(all_have_uids(*b.buses) && all_have_uids(*b.loads) && all_have_uids(*b.shunts) &&
                all_have_uids(*b.static_var_compensators) && all_have_uids(*b.branches) &&
                all_have_uids(*b.switches) && all_have_uids(*b.generators) &&
                all_have_uids(*b.storage) && all_have_uids(*b.hvdc) &&
                all_have_uids(*b.transformers_3w));
    // The loads and generators of the document first, then those of the
    // unpaired boundary lines; the lines and transformers, the unpaired
    // boundary lines, then the tie line.
    EXPECT_EQ(uids(*b.loads), (std::vector<std::string>{"LD1", "LD2", "BL3", "BL2"}));
    EXPECT_EQ(uids(*b.generators), (std::vector<std::string>{"G1", "G10", "BL3"}));
    EXPECT_EQ(uids(*b.branches), (std::vector<std::string>{"T2", "L1", "BL3", "BL2", "TL"}));
  }
  EXPECT_EQ(uids(*x->loads), uids(*j->loads));
  EXPECT_EQ(uids(*x->generators), uids(*j->generators));
  EXPECT_EQ(uids(*x->branches), uids(*j->branches));
}

}  // namespace

// ---- terminal attributes found in one pass -------------------------------------------

namespace terminal_pass {

// One line per terminal of a read: equipment, side, level, where it is
// connected and its flows; or the read's error.
std::string terminals(const Read& r) {
  if (!r.result.ok()) return r.error();
  std::string out;
  for (const auto& t : detail(r.result.value()).terminals) {
    out += t.equipment.local_id() + "/" + std::to_string(t.terminal) + " " +
           t.voltage_level.local_id();
    if (t.bus) out += " bus " + t.bus->local_id();
    if (t.connectable_bus) out += " connectable " + t.connectable_bus->local_id();
    if (t.node) out += " node " + t.node->local_id();
    out += t.connected ? " on" : " off";
    if (t.active_power_mw) out += " p " + std::to_string(*t.active_power_mw);
    if (t.reactive_power_mvar) out += " q " + std::to_string(*t.reactive_power_mvar);
    out += "; ";
  }
  return out;
}

}  // namespace terminal_pass

// The terminal attributes of an element (bus, connectableBus, node, p, q and
// the voltage level of each side) are found in one pass over its attributes;
// the pass finds what the lookups by name find: side names before bare ones
// on side 1 only, the first of a repeated name, sets small and large.
TEST(IidmReader, TerminalAttributesInOnePassAsByName) {
  using iidm::TerminalTexts;
  using F = TerminalTexts::Field;
  const std::vector<std::vector<std::pair<std::string, std::string>>> sets = {
      {},
      {{"bus", "A"}, {"bus1", "B"}, {"p", "1"}, {"q2", "2"}, {"node", "3"}},
      {{"bus1", "B"}, {"bus", "A"}, {"connectableBus", "C"}, {"connectableBus2", "D"}},
      {{"bus2", "X"}, {"bus3", "Y"}, {"bus4", "Z"}, {"bus0", "W"}, {"p0", "1"}, {"q4", "2"}},
      {{"voltageLevelId", "V"}, {"voltageLevelId1", "V1"}, {"voltageLevelId3", "V3"}},
      {{"node1", "x"}, {"node", "y"}, {"node2", ""}, {"", "e"}, {"p", ""}, {"q", "q"}},
      {{"node", "7"}, {"node2", "-4"}, {"node3", "99999999999"}},
      {{"Bus", "A"}, {"bu", "B"}, {"busbus1", "C"}, {"nodes", "1"}, {"pp", "1"}, {"p11", "2"}},
      {{"connectableBusX", "A"}, {"voltageLevelIdX", "B"}, {"voltageLevelId2", "V2"}},
      {{"bus", "A"}, {"bus", "B"}, {"p1", "1"}, {"p1", "2"}},
  };
  std::vector<std::vector<std::pair<std::string, std::string>>> all = sets;
  // Past 32 entries a set is kept sorted by name.
  for (const auto& set : sets) {
    auto big = set;
    for (int i = 0; i < 40; ++i) big.emplace_back("extra" + std::to_string(i), "1");
    all.push_back(std::move(big));
  }
  const std::pair<F, std::string_view> by_base[] = {
      {F::bus, "bus"}, {F::connectable, "connectableBus"}, {F::p, "p"}, {F::q, "q"}};
  for (std::size_t c = 0; c < all.size(); ++c) {
    iidm::XiidmAttributes a;
    for (const auto& [name, value] : all[c]) a.push_unsorted(name, value);
    a.finish_keep_last();
    for (unsigned sides = 1; sides <= 3; ++sides) {
      TerminalTexts scan[3];
      iidm::terminal_texts(a, sides, scan);
      for (unsigned s = 1; s <= sides; ++s) {
        const TerminalTexts& t = scan[s - 1];
        const std::string label = "set " + std::to_string(c) + " side " + std::to_string(s);
        const std::string digit = std::to_string(s);
        for (const auto& [field, base] : by_base) {
          const std::string own = std::string(base) + digit;
          EXPECT_EQ(t[field], iidm::terminal_attr(a, base, s)) << label << " " << base;
          // The name is the side's own unless side 1 fell back to the bare one.
          const bool bare = s == 1 && !a.find(own) && a.find(base);
          EXPECT_EQ(t.name(field), bare ? std::string(base) : own) << label << " " << base;
        }
        const std::string level = "voltageLevelId" + digit;
        EXPECT_EQ(t[F::level], a.find(level)) << label;
        EXPECT_EQ(t.name(F::level), level) << label;
        auto node = iidm::text_i32(t.name(F::node), t[F::node]);
        auto expected = iidm::terminal_node(a, s);
        ASSERT_EQ(node.ok(), expected.ok()) << label;
        if (node.ok()) {
          EXPECT_EQ(node.value(), expected.value()) << label;
        } else {
          EXPECT_EQ(node.error().display(), expected.error().display()) << label;
        }
      }
    }
  }
}

// Reads of documents whose terminals fall back to bare names, take the side's
// own first, or fail: the terminals placed or the error.
TEST(IidmReader, TerminalPlacementReads) {
  const std::string nb =
      "<iidm:substation id=\"S2\"><iidm:voltageLevel id=\"V2\" nominalV=\"100\" "
      "topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology>"
      "<iidm:busbarSection id=\"BB\" node=\"0\"/>"
      "<iidm:switch id=\"K\" kind=\"BREAKER\" retained=\"false\" open=\"false\" node1=\"0\" "
      "node2=\"1\"/></iidm:nodeBreakerTopology>";
  // The same with nodes too far apart to be held densely.
  const std::string nb_far =
      "<iidm:substation id=\"S2\"><iidm:voltageLevel id=\"V2\" nominalV=\"100\" "
      "topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology>"
      "<iidm:busbarSection id=\"BB\" node=\"0\"/>"
      "<iidm:switch id=\"K\" kind=\"BREAKER\" retained=\"false\" open=\"false\" node1=\"0\" "
      "node2=\"5000000\"/></iidm:nodeBreakerTopology>";
  const std::string nb_end = "</iidm:voltageLevel></iidm:substation>";
  // A second bus breaker level.
  const std::string bb3 =
      "<iidm:substation id=\"S3\"><iidm:voltageLevel id=\"V3\" nominalV=\"400\" "
      "topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology><iidm:bus id=\"C\"/>"
      "</iidm:busBreakerTopology></iidm:voltageLevel></iidm:substation>";
  const std::string line =
      "<iidm:line id=\"L\" r=\"1\" x=\"2\" voltageLevelId1=\"VL\" voltageLevelId2=\"V2\" ";
  const std::string load = "<iidm:load id=\"D\" loadType=\"UNDEFINED\" p0=\"1\" q0=\"1\" ";
  const std::string generator =
      "<iidm:generator id=\"G\" energySource=\"OTHER\" minP=\"0\" maxP=\"1\" "
      "voltageRegulatorOn=\"true\" targetP=\"0\" targetV=\"400\" targetQ=\"0\" "
      "bus=\"B\"><iidm:regulatingTerminal id=\"L\" side=\"TWO\"/></iidm:generator>";
  // A second node-breaker level whose nodes 2 and 3 stand behind open
  // breakers (2 to 3 closed): what stands there alone, or with only
  // another feeder, is no bus; a branch end and another feeder are one.
  const std::string nb_open =
      "<iidm:substation id=\"S4\"><iidm:voltageLevel id=\"V4\" nominalV=\"100\" "
      "topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology>"
      "<iidm:busbarSection id=\"BB4\" node=\"0\"/>"
      "<iidm:switch id=\"K1\" kind=\"BREAKER\" retained=\"false\" open=\"false\" node1=\"0\" "
      "node2=\"1\"/>"
      "<iidm:switch id=\"K2\" kind=\"BREAKER\" retained=\"false\" open=\"true\" node1=\"0\" "
      "node2=\"2\"/>"
      "<iidm:switch id=\"K3\" kind=\"BREAKER\" retained=\"false\" open=\"false\" node1=\"2\" "
      "node2=\"3\"/></iidm:nodeBreakerTopology>";
  auto node_generator = [](std::string_view id, int node) {
    return "<iidm:generator id=\"" + std::string(id) +
           "\" energySource=\"OTHER\" minP=\"0\" maxP=\"1\" voltageRegulatorOn=\"false\" "
           "targetP=\"1\" targetQ=\"0\" node=\"" +
           std::to_string(node) + "\"/>";
  };
  const std::string line4 =
      "<iidm:line id=\"L\" r=\"1\" x=\"2\" voltageLevelId1=\"VL\" voltageLevelId2=\"V4\" "
      "bus1=\"B\" ";
  struct Case {
    std::string name, text, expected;
  };
  const std::vector<Case> cases = {
      {"generators behind open and closed breakers",
       doc(17, "", nb_open + node_generator("G1", 1) + node_generator("G2", 2) + nb_end),
       "G1/1 V4 node V4/1 on; G2/1 V4 node V4/2 off; BB4/1 V4 node V4/0 on; "},
      {"feeders behind an open breaker",
       doc(17, "",
           nb_open + node_generator("G2", 2) + load + "node=\"3\"/>" + node_generator("G1", 1) +
               nb_end),
       "G2/1 V4 node V4/2 off; D/1 V4 node V4/3 off; G1/1 V4 node V4/1 on; "
       "BB4/1 V4 node V4/0 on; "},
      {"branch end and feeder behind an open breaker",
       doc(17, "", nb_open + node_generator("G2", 2) + nb_end + line4 + "node2=\"3\"/>"),
       "G2/1 V4 node V4/2 on; L/1 VL bus B on; L/2 V4 node V4/3 on; BB4/1 V4 node V4/0 on; "},
      {"bare and side names", doc(17, load + "bus=\"X\" bus1=\"B\" p=\"1\" p1=\"2\" q=\"3\"/>"),
       "D/1 VL bus B on p 2.000000 q 3.000000; "},
      {"connectable only", doc(17, load + "connectableBus=\"B\" q1=\"x\" q=\"1\"/>"),
       "XIIDM XML read error: attribute `q1` is not a number: `x`"},
      {"bad side value", doc(17, load + "bus=\"B\" p1=\"x\" p=\"1\"/>"),
       "XIIDM XML read error: attribute `p1` is not a number: `x`"},
      {"bad bare value", doc(17, load + "bus=\"B\" p=\"x\"/>"),
       "XIIDM XML read error: attribute `p` is not a number: `x`"},
      {"no connection", doc(17, load + "p=\"1\"/>"),
       "XIIDM XML read error: terminal 1 has no bus, connectableBus, or node"},
      {"missing bus", doc(17, load + "bus=\"Q\"/>"),
       "XIIDM XML read error: voltage level `VL` references missing bus `Q`"},
      // A connectable bus outside the terminal's level: its identity is
      // made from the text, and the check names it.
      {"connectable of another level",
       doc(17, load + "bus=\"B\" connectableBus=\"C\"/>", bb3),
       "XIIDM XML read error: equipment `load/D` terminal 1 in `voltage_level/VL` references bus "
       "`bus/C` from `voltage_level/V3`"},
      {"connectable unknown", doc(17, load + "bus=\"B\" connectableBus=\"Z\"/>", bb3),
       "XIIDM XML read error: equipment `load/D` terminal 1 references unknown bus breaker bus "
       "`bus/Z`"},
      {"connectable only of another level", doc(17, load + "connectableBus=\"C\"/>", bb3),
       "XIIDM XML read error: voltage level `VL` references missing bus `C`"},
      {"line across levels",
       doc(17, "",
           nb + nb_end + line + "bus1=\"B\" node2=\"1\" p1=\"1\" p2=\"2\" q=\"4\" q2=\"5\"/>"),
       "L/1 VL bus B on p 1.000000 q 4.000000; L/2 V2 node V2/1 on p 2.000000 q 5.000000; "
       "BB/1 V2 node V2/0 on; "},
      {"line bare node", doc(17, "", nb + nb_end + line + "bus1=\"B\" node=\"1\"/>"),
       "XIIDM XML read error: terminal 2 has no bus, connectableBus, or node"},
      {"line bad node", doc(17, "", nb + nb_end + line + "bus1=\"B\" node2=\"one\"/>"),
       "XIIDM XML read error: attribute `node2` is not an integer: `one`"},
      {"line lone node", doc(17, "", nb + nb_end + line + "bus1=\"B\" node2=\"9\"/>"),
       "L/1 VL bus B on; L/2 V2 node V2/9 off; BB/1 V2 node V2/0 on; "},
      {"line bare level only",
       doc(17, "",
           "<iidm:line id=\"L\" r=\"1\" x=\"2\" voltageLevelId=\"VL\" bus1=\"B\" bus2=\"B\"/>"),
       "XIIDM XML read error: missing required attribute `voltageLevelId1`"},
      {"line second level missing",
       doc(17, "",
           "<iidm:line id=\"L\" r=\"1\" x=\"2\" voltageLevelId1=\"VL\" bus1=\"B\" bus2=\"B\"/>"),
       "XIIDM XML read error: missing required attribute `voltageLevelId2`"},
      {"line unknown level", doc(17, "", line + "bus1=\"B\" bus2=\"B\"/>"),
       "XIIDM XML read error: equipment `L` terminal 2 references missing voltage level `V2`"},
      // A side without its level fails where the terminals are placed, after
      // an earlier element's fault there; beside node breaker levels, where
      // the nodes are numbered first.
      {"bad value before a side without level",
       doc(17, load + "bus=\"B\" p=\"x\"/>",
           "<iidm:line id=\"L\" r=\"1\" x=\"2\" voltageLevelId1=\"VL\" bus1=\"B\" bus2=\"B\"/>"),
       "XIIDM XML read error: attribute `p` is not a number: `x`"},
      {"side without level beside node breaker levels",
       doc(17, load + "bus=\"B\" p=\"x\"/>",
           nb + nb_end +
               "<iidm:line id=\"L\" r=\"1\" x=\"2\" voltageLevelId1=\"VL\" bus1=\"B\" "
               "bus2=\"B\"/>"),
       "XIIDM XML read error: missing required attribute `voltageLevelId2`"},
      {"node load", doc(17, "", nb + load + "node=\"1\" node1=\"0\"/>" + nb_end),
       "D/1 V2 node V2/0 on; BB/1 V2 node V2/0 on; "},
      {"node load bad bare", doc(17, "", nb + load + "node=\"z\"/>" + nb_end),
       "XIIDM XML read error: attribute `node` is not an integer: `z`"},
      {"node load side", doc(17, "", nb + load + "node1=\"1\" node=\"z\"/>" + nb_end),
       "D/1 V2 node V2/1 on; BB/1 V2 node V2/0 on; "},
      {"far nodes", doc(17, "", nb_far + load + "node=\"5000000\"/>" + nb_end),
       "D/1 V2 node V2/5000000 on; BB/1 V2 node V2/0 on; "},
      {"line to a far node",
       doc(17, "", nb_far + nb_end + line + "bus1=\"B\" node2=\"5000000\"/>"),
       "L/1 VL bus B on; L/2 V2 node V2/5000000 on; BB/1 V2 node V2/0 on; "},
      {"line to a lone far node",
       doc(17, "", nb_far + nb_end + line + "bus1=\"B\" node2=\"4999999\"/>"),
       "L/1 VL bus B on; L/2 V2 node V2/4999999 off; BB/1 V2 node V2/0 on; "},
      {"regulated elsewhere", doc(17, generator, nb + nb_end + line + "bus1=\"B\" node2=\"1\"/>"),
       "G/1 VL bus B on; L/1 VL bus B on; L/2 V2 node V2/1 on; BB/1 V2 node V2/0 on; "},
      {"regulated at a lone node",
       doc(17, generator, nb + nb_end + line + "bus1=\"B\" node2=\"9\"/>"),
       "G/1 VL bus B on; L/1 VL bus B on; L/2 V2 node V2/9 off; BB/1 V2 node V2/0 on; "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_pass::terminals(read_xml(c.text)), c.expected) << c.name;
  }
}

// Buses and levels found by their ids: a level of more buses than are
// scanned (ids sharing their first bytes, some joined by closed switches),
// a transformer side in a level read before the one its substation read
// last, and line sides in levels of other substations, one a level whose
// id is a prefix of another's.
TEST(IidmReader, BusesAndLevelsFoundById) {
  std::string many;
  for (int i = 0; i < 12; ++i) many += "<iidm:bus id=\"LONGBUS_" + std::to_string(i) + "\"/>";
  for (int i : {3, 9}) {
    many += "<iidm:switch id=\"K" + std::to_string(i) +
            "\" kind=\"BREAKER\" open=\"false\" bus1=\"LONGBUS_" + std::to_string(i) +
            "\" bus2=\"LONGBUS_" + std::to_string(i + 1) + "\"/>";
  }
  auto level = [](const std::string& id, const std::string& topology) {
    return "<iidm:voltageLevel id=\"" + id +
           "\" nominalV=\"100\" topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology>" +
           topology + "</iidm:busBreakerTopology></iidm:voltageLevel>";
  };
  auto branch = [](const std::string& element, const std::string& id, const std::string& sides) {
    return "<iidm:" + element + " id=\"" + id +
           "\" r=\"0\" x=\"1\" g=\"0\" b=\"0\" ratedU1=\"100\" ratedU2=\"100\" " + sides + "/>";
  };
  const std::string outside =
      "<iidm:substation id=\"S2\">" + level("P1", many) + level("P", "<iidm:bus id=\"Q\"/>") +
      level("P3", "<iidm:bus id=\"R\"/>") +
      branch("twoWindingsTransformer", "T",
             "voltageLevelId1=\"P1\" bus1=\"LONGBUS_10\" voltageLevelId2=\"P3\" bus2=\"R\"") +
      "</iidm:substation>" +
      branch("line", "L1",
             "voltageLevelId1=\"VL\" bus1=\"B\" voltageLevelId2=\"P1\" bus2=\"LONGBUS_4\"") +
      branch("line", "L2",
             "voltageLevelId1=\"P\" bus1=\"Q\" voltageLevelId2=\"P1\" bus2=\"LONGBUS_11\"");
  Read r = read_xml(doc(17, "", outside));
  ASSERT_TRUE(r.result.ok()) << r.error();
  std::string got;
  for (const auto& b : *r.result.value()->branches)
    got += std::to_string(b.from) + "-" + std::to_string(b.to) + " ";
  // VL: B 1; P1: LONGBUS_0 to _11 as 2 3 4 5 5 6 7 8 9 10 10 11; P: Q 12;
  // P3: R 13.
  EXPECT_EQ(got, "10-13 1-5 12-11 ");
}

// A node identity that cannot be made (its level id leaves no room for
// "/node") fails where a record first names the node, so an earlier fault
// of the same read is still the one reported.
TEST(IidmReader, UnmadeNodeIdentityFailsWhereUsed) {
  const std::string vl(65535, 'v');
  auto level = [&](const std::string& inside) {
    return doc(17, "",
               "<iidm:substation id=\"S2\"><iidm:voltageLevel id=\"" + vl +
                   "\" nominalV=\"100\" topologyKind=\"NODE_BREAKER\"><iidm:nodeBreakerTopology>"
                   "<iidm:busbarSection id=\"BB\" node=\"0\"/><iidm:switch id=\"K\" "
                   "kind=\"BREAKER\" retained=\"false\" open=\"false\" node1=\"0\" node2=\"1\"/>"
                   "</iidm:nodeBreakerTopology>" +
                   inside + "</iidm:voltageLevel></iidm:substation>");
  };
  const std::string load = "<iidm:load id=\"D\" loadType=\"UNDEFINED\" p0=\"1\" q0=\"1\" ";
  EXPECT_EQ(read_xml(level("")).error(),
            "XIIDM XML read error: VALIDATE.COMPONENT.INVALID_ID: a component type and local "
            "identity must both be nonempty and bounded");
  EXPECT_EQ(read_xml(level(load + "node=\"1\"/>")).error(), read_xml(level("")).error());
  EXPECT_EQ(read_xml(level(load + "bus=\"Q\"/>")).error(),
            "XIIDM XML read error: voltage level `" + vl + "` references missing bus `Q`");
}

// ---- configured buses found by their ids ----------------------------------------------

namespace topology_test {

using namespace kelvane;
namespace iidm = tx::format::iidm;
namespace net = tx::network;

// Ids that share their first bytes, their size or both: a level tells them
// apart whether its buses are scanned (up to 8) or indexed (more).
const std::vector<std::string> kIds = {
    "B",         "BB",        "B1",         "ABCD",      "ABCE",      "ABCDE",
    "ABCDEFG",   "ABCDEFGH",  "ABCDEFGI",   "ABCDEFGH1", "ABCDEFGH2", "ABCDEFGH12",
    "XBCDEFGH2", "ABCDEFGH1X"};

// A bus-breaker level `vl` of the buses `ids`, each with a load `L<i>`
// connected to it; an open switch joins the first two where `switched`
// (the level is then numbered through its switches, the buses still apart).
std::string level(const std::string& vl, const std::vector<std::string>& ids, bool switched) {
  std::string out = "<iidm:voltageLevel id=\"" + vl +
                    "\" nominalV=\"400\" topologyKind=\"BUS_BREAKER\"><iidm:busBreakerTopology>";
  for (const auto& id : ids) out += "<iidm:bus id=\"" + vl + id + "\"/>";
  if (switched)
    out += "<iidm:switch id=\"" + vl + "SW\" kind=\"BREAKER\" open=\"true\" bus1=\"" + vl +
           ids[0] + "\" bus2=\"" + vl + ids[1] + "\"/>";
  out += "</iidm:busBreakerTopology>";
  for (std::size_t i = 0; i < ids.size(); ++i)
    out += "<iidm:load id=\"" + vl + "L" + std::to_string(i) + "\" p0=\"1\" q0=\"0\" bus=\"" + vl +
           ids[i] + "\" connectableBus=\"" + vl + ids[i] + "\"/>";
  return out + "</iidm:voltageLevel>";
}

std::string network(const std::string& levels) {
  return "<?xml version=\"1.0\"?>\n<iidm:network "
         "xmlns:iidm=\"http://www.powsybl.org/schema/iidm/1_12\" id=\"N\" "
         "caseDate=\"2024-01-01T00:00:00Z\" forecastDistance=\"0\" sourceFormat=\"t\" "
         "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\"><iidm:substation id=\"S\">" +
         levels + "</iidm:substation></iidm:network>";
}

tx::TxResult<net::BalancedNetwork> read(const std::string& text) {
  tx::collect::FindingCollector findings;
  return iidm::xiidm_read_xml(text, findings);
}

// Every load, terminal and bus record lands on the bus it names, in levels
// of few buses (scanned, with and without switches) and of many (indexed).
TEST(IidmTopology, BusesAreFoundByTheirWholeIds) {
  const std::vector<std::string> few(kIds.begin() + 5, kIds.begin() + 13);
  const std::vector<std::string> other(kIds.begin(), kIds.begin() + 6);
  ASSERT_EQ(few.size(), 8u);
  auto r = read(network(level("P", few, false) + level("Q", few, true) +
                        level("R", other, false) + level("W", kIds, true)));
  ASSERT_TRUE(r.ok()) << r.error().display();
  const net::BalancedNetwork& n = r.value();
  const auto& buses = *n->buses;
  const auto& loads = *n->loads;
  const auto& d = n->detailed_connectivity->get();
  // Each load names one bus: its calculation bus carries that bus's id.
  std::vector<std::string> named;
  for (const auto& [vl, ids] : {std::pair{"P", &few}, {"Q", &few}, {"R", &other}, {"W", &kIds}})
    for (const auto& id : *ids) named.push_back(vl + id);
  ASSERT_EQ(loads.size(), named.size());
  ASSERT_EQ(buses.size(), named.size());
  ASSERT_EQ(d.terminals.size(), named.size());
  std::map<std::string, net::BusNumber> number_of;
  for (std::size_t i = 0; i < loads.size(); ++i) {
    ASSERT_GE(loads[i].bus, 1u);
    EXPECT_EQ(buses[loads[i].bus - 1].name, named[i]) << "load " << i;
    number_of[named[i]] = loads[i].bus;
    const net::Terminal& t = d.terminals[i];
    ASSERT_TRUE(t.bus && t.connectable_bus) << named[i];
    EXPECT_EQ(t.bus->text(), "bus/" + named[i]);
    EXPECT_EQ(*t.connectable_bus, *t.bus);
  }
  EXPECT_EQ(number_of.size(), named.size());
  // The bus records take the identity and number of the bus they stand for.
  ASSERT_EQ(d.bus_breaker_buses.size(), named.size());
  for (const auto& b : d.bus_breaker_buses) {
    ASSERT_TRUE(b.calculated_bus) << b.component.text();
    EXPECT_EQ(b.component.component_type(), "bus");
    EXPECT_EQ(*b.calculated_bus, number_of.at(b.component.local_id()));
  }
  // The switches' ends are the buses they name.
  ASSERT_EQ(d.switches.size(), 2u);
  for (const auto& s : d.switches) {
    const std::string vl = s.voltage_level.local_id();
    const auto& ids = vl == "Q" ? few : kIds;
    EXPECT_EQ(s.endpoint1.component.text(), "bus/" + vl + ids[0]);
    EXPECT_EQ(s.endpoint2.component.text(), "bus/" + vl + ids[1]);
  }
}

// A terminal naming an id that only shares a bus's first bytes or size
// fails as a missing bus.
TEST(IidmTopology, IdsSharingTheirHeadAreMissingBuses) {
  const std::vector<std::string> few = {"ABCDEFGH1", "ABCDEFGH", "ABCD", "AB"};
  for (const std::string missing : {"ABCDEFGH2", "ABCDEFGX", "ABCDEFGI", "ABC", "ABCE", "A"}) {
    for (const std::vector<std::string>* ids : {&few, &kIds}) {
      if (std::find(ids->begin(), ids->end(), missing) != ids->end()) continue;
      std::string text = level("V", *ids, false);
      const std::string bus = "bus=\"V" + (*ids)[0] + "\" connectableBus=\"V" + (*ids)[0] + "\"";
      text.replace(text.find(bus), bus.size(), "bus=\"V" + missing + "\"");
      auto r = read(network(text));
      ASSERT_FALSE(r.ok()) << missing;
      EXPECT_NE(r.error().display().find("references missing bus `V" + missing + "`"),
                std::string::npos)
          << r.error().display();
    }
  }
}

// The head of an id tells alike ids of up to eight bytes apart exactly.
TEST(IidmTopology, HeadsOfShortIdsDiffer) {
  using T = iidm::XiidmTopology;
  std::vector<std::string> ids = {"", "a", "b", "ab", "ba", "aa", "abc", "acb", "abcd", "abce",
                                  "bbcd", "abcde", "abdde", "abcdef", "abcdeg", "abcdefg",
                                  "bbcdefg", "abcdefgh", "abcdefgi", "hbcdefga"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(T::text_head(ids[i]), T::text_head(std::string(ids[i])));
    for (std::size_t j = i + 1; j < ids.size(); ++j)
      if (ids[i].size() == ids[j].size()) {
        EXPECT_NE(T::text_head(ids[i]), T::text_head(ids[j])) << ids[i] << " " << ids[j]; }
  }
  // Past eight bytes only the first eight count.
  EXPECT_EQ(T::text_head("abcdefgh1"), T::text_head("abcdefgh2"));
}

}  // namespace topology_test
