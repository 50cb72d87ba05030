// CGMES output of networks with detailed connectivity: node-breaker sources
// keep their connectivity nodes, busbar sections and switches; CGMES sources
// keep their identities.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <fstream>
#include <string>
#include <vector>

#include "cgmes_writer_support.hpp"
#include "matpower_testdata.hpp"
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/common/union_find.hpp"
#include "tx/format/cgmes/writer.hpp"
#include "tx/format/cgmes/writer_emission.hpp"
#include "tx/format/iidm/document/document.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/psse_rawx/reader.hpp"

namespace kelvane::tx::format::cgmes::write {
namespace {

namespace net = network;

// Two node-breaker voltage levels joined by a line: a generator behind a
// breaker and a disconnector, a load behind a load-break switch.
constexpr std::string_view kNodeBreaker = R"(<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.itesla_project.eu/schema/iidm/1_0" id="nb" caseDate="2020-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="test">
  <iidm:substation id="S1">
    <iidm:voltageLevel id="VL1" nominalV="225.0" topologyKind="NODE_BREAKER">
      <iidm:nodeBreakerTopology nodeCount="4">
        <iidm:busbarSection id="BBS1" node="0" v="230" angle="0"/>
        <iidm:switch id="D1" kind="DISCONNECTOR" retained="false" open="false" node1="0" node2="1"/>
        <iidm:switch id="B1" kind="BREAKER" retained="true" open="false" node1="1" node2="2"/>
        <iidm:switch id="B2" kind="BREAKER" retained="true" open="false" node1="0" node2="3"/>
      </iidm:nodeBreakerTopology>
      <iidm:generator id="G1" energySource="HYDRO" minP="0" maxP="100" voltageRegulatorOn="true" targetP="50" targetV="230" targetQ="0" node="2">
        <iidm:minMaxReactiveLimits minQ="-50" maxQ="50"/>
      </iidm:generator>
    </iidm:voltageLevel>
    <iidm:voltageLevel id="VL2" nominalV="225.0" topologyKind="NODE_BREAKER">
      <iidm:nodeBreakerTopology nodeCount="3">
        <iidm:busbarSection id="BBS2" node="0" v="228" angle="-1"/>
        <iidm:switch id="B3" kind="BREAKER" retained="true" open="false" node1="0" node2="1"/>
        <iidm:switch id="B4" kind="LOAD_BREAK_SWITCH" retained="false" open="false" node1="0" node2="2"/>
      </iidm:nodeBreakerTopology>
      <iidm:load id="L1" loadType="UNDEFINED" p0="50" q0="10" node="2"/>
    </iidm:voltageLevel>
  </iidm:substation>
  <iidm:line id="LN1" r="1" x="10" g1="0" b1="0.0001" g2="0" b2="0.0001" node1="3" voltageLevelId1="VL1" node2="1" voltageLevelId2="VL2"/>
</iidm:network>
)";

constexpr std::string_view kBusBranch = R"(function mpc = small
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
  1 3 0 0 0 0 1 1.02 0 230 1 1.1 0.9;
  2 1 90 30 0 19 1 0.98 -4.5 230 1 1.1 0.9;
  3 2 0 0 0 0 1 1.0 -2 110 1 1.1 0.9;
];
mpc.gen = [
  1 72 27 300 -300 1.02 100 1 250 10;
  3 163 6.5 300 -300 1.0 100 1 300 10;
];
mpc.branch = [
  1 2 0.01 0.085 0.176 250 250 250 0 0 1 -360 360;
  2 3 0.0 0.0625 0 300 300 300 1.05 0 1 -360 360;
];
)";

net::BalancedNetwork read_iidm(std::string_view text) {
  collect::FindingCollector findings;
  auto r = iidm::xiidm_read_xml(text, findings);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return std::move(r).value();
}

TxResult<CgmesWritten> written_on_threads(const net::BalancedNetwork& n, std::size_t threads,
                                          std::size_t rows) {
  return cgmes_noted(
      [&](LossReport& r) { return cgmes_write_on_threads(n, threads, rows, r); });
}

bool has_note(const CgmesWritten& out, std::string_view text) {
  for (const auto& n : out.notes)
    if (n.message.find(text) != std::string::npos) return true;
  return false;
}

TEST(CgmesWriterTopology, NodeBreakerNetworkKeepsItsNodesAndSwitches) {
  const auto net = read_iidm(kNodeBreaker);
  ASSERT_TRUE(net->detailed_connectivity);
  auto out = cgmes_written(net);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& eq = out.value().artifacts[0].content;
  const std::string& ssh = out.value().artifacts[2].content;
  // Every source node, section and switch, each switch in its own class.
  EXPECT_EQ(count(eq, "<cim:ConnectivityNode rdf:ID="), 7u);
  EXPECT_EQ(count(eq, "<cim:BusbarSection rdf:ID="), 2u);
  EXPECT_EQ(count(eq, "<cim:Breaker rdf:ID="), 3u);
  EXPECT_EQ(count(eq, "<cim:Disconnector rdf:ID="), 1u);
  EXPECT_EQ(count(eq, "<cim:LoadBreakSwitch rdf:ID="), 1u);
  EXPECT_EQ(count(ssh, "<cim:Switch.open>false</cim:Switch.open>"), 5u);
  // The source voltage levels and substation are the containers.
  EXPECT_EQ(count(eq, "<cim:VoltageLevel rdf:ID="), 2u);
  EXPECT_EQ(count(eq, "<cim:Substation rdf:ID="), 1u);
  EXPECT_NE(eq.find("<cim:IdentifiedObject.name>VL1</cim:IdentifiedObject.name>"),
            std::string::npos);
  EXPECT_FALSE(has_note(out.value(), "one node per bus"));
  EXPECT_FALSE(has_note(out.value(), "generated ConnectivityNode"));

  const auto back = read_back(out.value());
  EXPECT_EQ(back->buses->size(), net->buses->size());
  ASSERT_EQ(back->loads->size(), 1u);
  EXPECT_DOUBLE_EQ((*back->loads)[0].p, (*net->loads)[0].p);
  ASSERT_EQ(back->generators->size(), 1u);
  EXPECT_DOUBLE_EQ((*back->generators)[0].pg, (*net->generators)[0].pg);
  ASSERT_TRUE(back->detailed_connectivity);
  EXPECT_EQ((*back->detailed_connectivity)->switches.size(), 5u);
  EXPECT_EQ((*back->detailed_connectivity)->busbar_sections.size(), 2u);

  // Written again from what it read back, the network gives the same
  // connectivity: the identities are the source's own.
  auto again = cgmes_written(back);
  ASSERT_TRUE(again.ok()) << again.error().display();
  const std::string& eq2 = again.value().artifacts[0].content;
  EXPECT_EQ(count(eq2, "<cim:ConnectivityNode rdf:ID="), 7u);
  std::vector<std::string> ids;
  for (auto p = eq.find("<cim:Breaker rdf:ID=\"_"); p != std::string::npos;
       p = eq.find("<cim:Breaker rdf:ID=\"_", p + 1))
    ids.push_back(eq.substr(p + 22, 36));
  for (const auto& id : ids) EXPECT_NE(eq2.find("rdf:ID=\"_" + id + "\""), std::string::npos) << id;
}

TEST(CgmesWriterTopology, OpenSwitchesAndDisconnectedEquipment) {
  std::string text(kNodeBreaker);
  // The load's switch opens: the load stands alone on its node.
  const std::string from = R"(id="B4" kind="LOAD_BREAK_SWITCH" retained="false" open="false")";
  text.replace(text.find(from), from.size(),
               R"(id="B4" kind="LOAD_BREAK_SWITCH" retained="false" open="true")");
  const auto net = read_iidm(text);
  auto out = cgmes_written(net);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& eq = out.value().artifacts[0].content;
  const std::string& ssh = out.value().artifacts[2].content;
  EXPECT_EQ(count(eq, "<cim:Switch.normalOpen>true</cim:Switch.normalOpen>"), 1u);
  EXPECT_EQ(count(ssh, "<cim:Switch.open>true</cim:Switch.open>"), 1u);
  const auto back = read_back(out.value());
  EXPECT_EQ(back->buses->size(), net->buses->size());
}

// Buses that closed switches join count as one: a CGMES reading joins the
// TopologicalNodes of its closed switches into one bus.
std::size_t joined_bus_count(const net::BalancedNetwork& n) {
  std::unordered_map<std::uint64_t, std::size_t> at;
  for (const auto& b : *n->buses) at.emplace(b.id, at.size());
  std::vector<std::size_t> parent(at.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (const auto& s : *n->switches)
    if (s.closed && at.count(s.from) && at.count(s.to))
      common::union_find::union_(parent, at[s.from], at[s.to]);
  std::size_t roots = 0;
  for (std::size_t i = 0; i < parent.size(); ++i) {
    std::size_t r = i;
    while (parent[r] != r) r = parent[r];
    roots += r == i;
  }
  return roots;
}

TEST(CgmesWriterTopology, PublicNodeBreakerSources) {
  const auto root = kelvane::testing::testdata_dir();
  const auto iidm = root / "iidm" / "v1.0" / "fictitiousSwitchRef.xml";
  const auto rawx =
      std::filesystem::path(KELVANE_SOURCE_DIR) / "fuzz" / "corpus" / "rawx" / "nodebreaker.rawx";
  std::vector<net::BalancedNetwork> nets;
  if (std::filesystem::exists(iidm)) nets.push_back(read_iidm(kelvane::testing::slurp(iidm)));
  if (std::filesystem::exists(rawx)) {
    collect::FindingCollector findings;
    auto r = psse_rawx::read_document(kelvane::testing::slurp(rawx), std::nullopt, findings);
    ASSERT_TRUE(r.ok()) << r.error().display();
    nets.push_back(std::move(r).value());
  }
  if (nets.empty()) GTEST_SKIP() << "no test data";
  for (const auto& net : nets) {
    SCOPED_TRACE(net->name);
    ASSERT_TRUE(net->detailed_connectivity);
    auto out = cgmes_written(net);
    ASSERT_TRUE(out.ok()) << out.error().display();
    const auto& dc = **net->detailed_connectivity;
    const std::string& eq = out.value().artifacts[0].content;
    EXPECT_GE(count(eq, "<cim:ConnectivityNode rdf:ID="),
              dc.connectivity_nodes.size() > 0 ? 2u : 0u);
    const auto back = read_back(out.value());
    EXPECT_EQ(joined_bus_count(back), joined_bus_count(net));
    EXPECT_EQ(back->loads->size(), net->loads->size());
    EXPECT_EQ(back->generators->size(), net->generators->size());
  }
}

TEST(CgmesWriterTopology, CgmesSourceKeepsNodesSwitchesAndNames) {
  const auto dir = kelvane::testing::testdata_dir() / "cgmes" / "v3.0-microgrid-be";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no test data";
  std::vector<cgmes::CgmesDocument> docs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".xml") continue;
    docs.push_back({entry.path().filename().string(), kelvane::testing::slurp(entry.path())});
  }
  std::string source_eq;
  for (const auto& d : docs)
    if (d.name.find("_EQ_9") != std::string::npos) source_eq = d.text;
  collect::FindingCollector findings;
  auto net = cgmes_read(std::move(docs), std::nullopt, findings);
  ASSERT_TRUE(net.ok()) << net.error().display();
  auto out = cgmes_written(net.value());
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& eq = out.value().artifacts[0].content;
  // Every source switch and busbar section mRID is written as defined.
  for (std::string_view cls : {"Breaker", "Disconnector", "BusbarSection"}) {
    const std::string open = std::string("<cim:") + std::string(cls) + " rdf:ID=\"";
    EXPECT_EQ(count(eq, open), count(source_eq, open)) << cls;
    for (auto p = source_eq.find(open); p != std::string::npos; p = source_eq.find(open, p + 1)) {
      const auto end = source_eq.find('"', p + open.size());
      const std::string id = source_eq.substr(p + open.size(), end - p - open.size());
      EXPECT_NE(eq.find(open + id + "\""), std::string::npos) << cls << " " << id;
    }
  }
  const auto back = read_back(out.value());
  EXPECT_EQ(back->buses->size(), net.value()->buses->size());
  EXPECT_EQ(back->branches->size(), net.value()->branches->size());
}

TEST(CgmesWriterCheck, GeneratedDocumentsFormOneClosedGraph) {
  auto doc = [](std::string_view model, std::string_view deps, std::string_view body) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
               "xmlns:cim=\"http://iec.ch/TC57/CIM100#\" "
               "xmlns:md=\"http://iec.ch/TC57/61970-552/ModelDescription/1#\">\n"
               "<md:FullModel rdf:about=\"") +
           std::string(model) + "\">" + std::string(deps) + "</md:FullModel>\n" +
           std::string(body) + "</rdf:RDF>\n";
  };
  const std::string dep = "<md:Model.DependentOn rdf:resource=\"urn:uuid:m1\"/>";
  struct Case {
    std::string eq, tp;
    std::string_view error;  // empty: the set is accepted
  };
  const Case cases[] = {
      {doc("urn:uuid:m1", "", "<cim:A rdf:ID=\"_x\"/><cim:B rdf:ID=\"y\"/>"),
       doc("urn:uuid:m2", dep,
           "<cim:A rdf:about=\"#_x\"><cim:A.b rdf:resource=\"#y\"/>"
           "<cim:A.k rdf:resource=\"http://iec.ch/TC57/CIM100#UnitSymbol.V\"/></cim:A>"),
       ""},
      {doc("urn:uuid:m1", "", "<cim:A rdf:ID=\"_x\"/>"),
       doc("urn:uuid:m2", "", "<cim:A rdf:about=\"#_z\"/>"),
       "file `TP` contains a dangling rdf:about reference to `z`"},
      {doc("urn:uuid:m1", "", "<cim:A rdf:ID=\"_x\"/>"),
       doc("urn:uuid:m2", "", "<cim:A rdf:ID=\"_x\"/>"),
       "defines mRID `x` more than once: first in `EQ`, then in `TP`"},
      // Identities as the reader takes them: the text after the last '#'
      // (which the reader finds defined twice here, and resolves).
      {doc("urn:uuid:m1", "", "<cim:A rdf:ID=\"_a#x\"/>"),
       doc("urn:uuid:m2", "", "<cim:A rdf:ID=\"_x\"/>"),
       "defines mRID `x` more than once: first in `EQ`, then in `TP`"},
      {doc("urn:uuid:m1", "", "<cim:A rdf:ID=\"_x\"/>"),
       doc("urn:uuid:m2", "", "<cim:A rdf:about=\"#_a#_x\"/>"), ""},
      {doc("urn:uuid:m1", "", ""),
       doc("urn:uuid:m2", "<md:Model.DependentOn rdf:resource=\"urn:uuid:m9\"/>", ""),
       "dangling model dependency reference to `m9`"},
      {doc("m1", "", ""), doc("urn:uuid:m2", "", ""), "instead of a urn:uuid identifier"},
      {"<!DOCTYPE x>" + doc("urn:uuid:m1", "", ""), doc("urn:uuid:m2", "", ""),
       "file `EQ` contains a DTD"},
      {doc("urn:uuid:m1", "", "<cim:A rdf:ID=\"_x\">"), doc("urn:uuid:m2", "", ""),
       "file `EQ` is not valid XML"},
      // UUID identities: the first dangling reference in document order is
      // named, whatever its form; the case of the digits tells two apart.
      {doc("urn:uuid:m1", "", "<cim:A rdf:ID=\"_x\"/>"),
       doc("urn:uuid:m2", "",
           "<cim:A rdf:about=\"#_aaaaaaaa-0000-0000-0000-000000000001\"/>"
           "<cim:A rdf:about=\"#_z\"/>"),
       "dangling rdf:about reference to `aaaaaaaa-0000-0000-0000-000000000001`"},
      {doc("urn:uuid:m1", "", "<cim:A rdf:ID=\"_x\"/>"),
       doc("urn:uuid:m2", "",
           "<cim:A rdf:about=\"#_z\"/>"
           "<cim:A rdf:about=\"#_aaaaaaaa-0000-0000-0000-000000000001\"/>"),
       "dangling rdf:about reference to `z`"},
      {doc("urn:uuid:m1", "", "<cim:A rdf:ID=\"_aaaaaaaa-0000-0000-0000-000000000001\"/>"),
       doc("urn:uuid:m2", "", "<cim:A rdf:ID=\"_aaaaaaaa-0000-0000-0000-000000000001\"/>"),
       "defines mRID `aaaaaaaa-0000-0000-0000-000000000001` more than once: first in `EQ`"},
      {doc("urn:uuid:m1", "", "<cim:A rdf:ID=\"_AAAAAAAA-0000-0000-0000-000000000001\"/>"),
       doc("urn:uuid:m2", "",
           "<cim:A rdf:about=\"#_AAAAAAAA-0000-0000-0000-000000000001\"/>"
           "<cim:A rdf:about=\"#_aaaaaaaa-0000-0000-0000-000000000001\"/>"),
       "dangling rdf:about reference to `aaaaaaaa-0000-0000-0000-000000000001`"},
      {doc("urn:uuid:m1", "",
           "<cim:A rdf:ID=\"_00000000-0000-0000-0000-000000000000\"/>"
           "<cim:A rdf:ID=\"_00000000-0000-0000-0000-000000000001\"/>"),
       doc("urn:uuid:m2", "",
           "<cim:A rdf:about=\"#_00000000-0000-0000-0000-000000000000\"/>"
           "<cim:A rdf:about=\"#_00000000-0000-0000-0000-000000000001\"/>"),
       ""},
      {doc("urn:uuid:m1", "", "<cim:A rdf:ID=\"_00000000-0000-0000-0000-000000000000\"/>"),
       doc("urn:uuid:m2", "", "<cim:A rdf:ID=\"_00000000-0000-0000-0000-000000000000\"/>"),
       "defines mRID `00000000-0000-0000-0000-000000000000` more than once"},
  };
  for (const auto& c : cases) {
    const auto err = check_generated_documents({{"EQ", c.eq}, {"TP", c.tp}});
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err->display();
    } else {
      ASSERT_TRUE(err) << c.error;
      EXPECT_NE(err->display().find(c.error), std::string::npos) << err->display();
    }
  }
  // Many references, forward and backward: the first dangling one is named.
  auto uuid = [](int i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-0000-5000-8000-%012x", i * 2654435761u, i);
    return std::string(buf);
  };
  std::string eq_body, tp_body;
  for (int i = 0; i < 200; ++i) {
    eq_body += "<cim:A rdf:ID=\"_" + uuid(i) + "\"><cim:A.b rdf:resource=\"#_" +
               uuid((i + 50) % 200) + "\"/></cim:A>";
    tp_body += "<cim:A rdf:about=\"#_" + uuid(i == 130 ? 1000 : i) + "\"/>";
    if (i == 170) tp_body += "<cim:A rdf:about=\"#_z\"/>";
  }
  const auto err = check_generated_documents(
      {{"EQ", doc("urn:uuid:m1", "", eq_body)}, {"TP", doc("urn:uuid:m2", "", tp_body)}});
  ASSERT_TRUE(err);
  EXPECT_NE(err->display().find("reference to `" + uuid(1000) + "`"), std::string::npos)
      << err->display();
}

// The line-by-line check of the writer's own layout, read whole or in
// pieces, never passes a set the check by XML events refuses, and passes
// the writer's untouched output.
TEST(CgmesWriterCheck, LayoutCheckAgreesWithEventCheck) {
  collect::FindingCollector findings;
  auto bb = matpower::read_case(kBusBranch, std::string_view("small"), findings);
  ASSERT_TRUE(bb.ok());
  auto out = cgmes_written(bb.value());
  ASSERT_TRUE(out.ok()) << out.error().display();
  const auto& written = out.value().artifacts;
  // The text of the n-th rdf:ID value of a document.
  auto nth_id = [](const std::string& text, int n) {
    std::size_t p = 0;
    for (int k = 0; k <= n; ++k) p = text.find("rdf:ID=\"_", p) + 9;
    return text.substr(p, text.find('"', p) - p);
  };
  const std::string eq = written[0].content, sv = written[3].content;
  const std::string rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
  auto model_of = [](const std::string& text) {
    const std::string open = "<md:FullModel rdf:about=\"urn:uuid:";
    const std::size_t p = text.find(open) + open.size();
    return text.substr(p, text.find('"', p) - p);
  };
  struct Case {
    std::size_t artifact;
    std::string from, to;  // the first occurrence replaced
    bool events_pass, layout_pass;
    std::size_t again = 0;  // a document the same replacement is made in too, when not 0
  };
  const Case cases[] = {
      {0, "", "", true, true},
      // Faults both ways see.
      {0, "rdf:ID=\"_" + nth_id(eq, 1) + "\"", "rdf:ID=\"_" + nth_id(eq, 0) + "\"", false, false},
      {1, "rdf:resource=\"#_", "rdf:resource=\"#_0", false, false},
      {2, "rdf:about=\"#_", "rdf:about=\"#_x", false, false},
      {0, "</cim:IdentifiedObject.name>", "</cim:IdentifiedObject.nam>", false, false},
      {0, "  </cim:", "  </cim:X", false, false},
      {0, "</cim:IdentifiedObject.name>", "&amp</cim:IdentifiedObject.name>", false, false},
      {0, "rdf:ID=\"_" + nth_id(eq, 0) + "\"", "rdf:ID=\"_\"", false, false},
      {0, "rdf:resource=\"#_", "rdf:resource=\"#_<", false, false},
      {0, "<md:FullModel", "<!DOCTYPE x><md:FullModel", false, false},
      {1, "<md:Model.DependentOn rdf:resource=\"urn:uuid:",
       "<md:Model.DependentOn rdf:resource=\"urn:uuid:0", false, false},
      {0, "</rdf:RDF>\n", "</rdf:RDF>\n<x>", false, false},
      {0, "  <cim:", "  <cim:A rdf:ID=\"_a\">\n    <cim:B>x</cim:B>\n  </cim:A>\n  <cim:", true,
       true},
      {0, "  <cim:", "  <cim:A rdf:ID=\"_b\"><cim:C rdf:resource=\"#_nowhere\"/></cim:A>\n  <cim:",
       false, false},
      // Across documents: an identity or a model defined in two, a
      // reference forward into a later document.
      {3, "rdf:ID=\"_" + nth_id(sv, 0) + "\"", "rdf:ID=\"_" + nth_id(eq, 0) + "\"", false, false},
      {3, "urn:uuid:" + model_of(sv) + "\"", "urn:uuid:" + model_of(eq) + "\"", false, false},
      {0, "  <cim:",
       "  <cim:A rdf:ID=\"_a\">\n    <cim:B rdf:resource=\"#_" + nth_id(sv, 0) +
           "\"/>\n  </cim:A>\n  <cim:",
       true, true},
      {0, "  <cim:", "  <cim:A rdf:ID=\"_t\">\n  </cim:A>\n  <cim:", false, false, 3},
      // An identity the reader takes as another's: both ways refuse it.
      {0, "  <cim:", "  <cim:A rdf:ID=\"_q#" + nth_id(eq, 0) + "\">\n  </cim:A>\n  <cim:", false,
       false},
      // Long names, read sixteen bytes at a time: bytes below 0x40 inside
      // them, an end in every place of a block.
      {0, "  <cim:", "  <cim:Abcdefghijklmnop#q(r)-1.x rdf:ID=\"_a\">\n  </cim:Abcdefghijklmnop#q(r)-1.x>\n  <cim:",
       true, true},
      {0, "<cim:IdentifiedObject.name>", "<cim:IdentifiedObject.name/x>", false, false},
      {0, "<cim:IdentifiedObject.name>", "<cim:IdentifiedObject.name=>", false, false},
      {0, "  <cim:", "  <cim:Abcdefghijklmnopqrstu:FullModel rdf:ID=\"_a\">\n  </cim:Abcdefghijklmnopqrstu:FullModel>\n  <cim:",
       true, true},
      {0, "  <cim:", "  <cim:A\x01" "bcdefghijklmnopqrst rdf:ID=\"_a\">\n  </cim:A\x01" "bcdefghijklmnopqrst>\n  <cim:",
       true, true},
      // Sets the events accept in another layout or with other forms: the
      // layout check leaves them to the event check.
      {0, "  <cim:", "<cim:A rdf:ID=\"_a\"/>\n  <cim:", true, false},
      {0, "</cim:IdentifiedObject.name>", "&#65;</cim:IdentifiedObject.name>", true, false},
      {0, "  <cim:", "  <cim:FullModel rdf:about=\"#_" + nth_id(eq, 0) + "\">\n  </cim:FullModel>\n  <cim:",
       true, false},
      {0, "  <cim:", "  <cim:A rdf:ID=\"_a&amp;b\">\n  </cim:A>\n  <cim:", true, false},
      {0, "xmlns:rdf=\"" + rdf + "\"", "xmlns:rdf=\"" + rdf + "\" xmlns:x=\"" + rdf + "\"", true,
       true},
      {3, "xmlns:rdf=\"" + rdf + "\"", "xmlns:rdf=\"urn:other\" xmlns:r=\"" + rdf + "\"", true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    auto docs = written;
    for (int k = 0; k < 2; ++k) {
      if (c.from.empty() || (k == 1 && !c.again)) continue;
      std::string& text = docs[k == 0 ? c.artifact : c.again].content;
      const auto at = text.find(c.from);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, c.from.size(), c.to);
    }
    const auto by_events = check_documents_by_events(docs);
    EXPECT_EQ(!by_events, c.events_pass) << (by_events ? by_events->display() : "");
    EXPECT_EQ(check_writer_layout_passes(docs), c.layout_pass);
    // The same check with the bodies cut into pieces read on threads: an
    // object in a piece of its own, and a few objects a piece.
    EXPECT_EQ(check_writer_layout_in_pieces(docs, 3, 1), c.layout_pass);
    EXPECT_EQ(check_writer_layout_in_pieces(docs, 2, 400), c.layout_pass);
    EXPECT_EQ(!check_generated_documents(docs), c.events_pass);
  }
}

// The task runner calls every task once whatever the thread count, and
// reports the failure a sequential loop would: that of the lowest failing
// task, even when a later task fails first.
TEST(CgmesWriterThreads, TaskRunnerRunsEachTaskOnceAndReportsLowestFailure) {
  for (std::size_t threads : {0u, 1u, 2u, 3u, 8u, 200u}) {
    std::vector<std::atomic<int>> calls(100);
    for_each_on_threads(calls.size(), threads, [&](std::size_t i) { ++calls[i]; });
    for (const auto& c : calls) EXPECT_EQ(c.load(), 1) << threads;
    for_each_on_threads(0, threads, [](std::size_t) { ADD_FAILURE(); });
    try {
      for_each_on_threads(64, threads, [](std::size_t i) {
        if (i == 7) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (i == 7 || i == 40 || i == 63) throw std::runtime_error(std::to_string(i));
      });
      ADD_FAILURE() << threads;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "7") << threads;
    }
  }
}

// Written on threads, in tasks of a few rows each, the documents, notes and
// failure are those of one thread: bus-branch and node-breaker networks, a
// CGMES source whose machines share one regulating control (a later task
// takes what an earlier one took, and its rows are written again in order)
// and generators failing in two tasks (the first failure in row order).
TEST(CgmesWriterThreads, TasksWriteWhatOneThreadWrites) {
  const auto root = kelvane::testing::testdata_dir();
  std::vector<std::pair<std::string, net::BalancedNetwork>> nets;
  collect::FindingCollector findings;
  for (const char* name : {"case9.m", "case30.m", "case118.m", "case_ACTIVSg2000.m"}) {
    const auto path = root / "matpower" / name;
    if (!std::filesystem::exists(path)) continue;
    auto r = matpower::read_case(kelvane::testing::slurp(path), std::nullopt, findings);
    ASSERT_TRUE(r.ok()) << r.error().display();
    nets.emplace_back(name, std::move(r).value());
  }
  // The failing-generators case below starts from the first public case.
  const bool public_cases = !nets.empty();
  nets.emplace_back("node breaker", read_iidm(kNodeBreaker));
  {
    // Source limit groups whose limit types are first used in different
    // tasks, with groups left out (unknown equipment, terminal 0, a limit
    // that is not positive) and ids shared by two groups.
    net::BalancedNetwork limited = nets.back().second;
    net::DetailedConnectivity d = **limited->detailed_connectivity;
    for (int k = 0; k < 24; ++k) {
      net::OperationalLimitGroup g{net::ComponentId::checked("branch", k == 5 ? "nowhere" : "LN1").value()};
      g.terminal = static_cast<std::uint8_t>(k == 9 ? 0 : k < 20 ? 1 : 2);
      g.id = "group-" + std::to_string(k % 20);
      g.selected = k == 3;
      net::LoadingLimits limits;
      limits.permanent_limit = k == 7 ? -1.0 : 100.0 + k;
      for (int t = 0; t <= k % 3; ++t)
        limits.temporary_limits.push_back(
            {"T" + std::to_string(t), 200.0 + t, static_cast<std::uint64_t>(60 * (k / 2 + t)), t == 1});
      if (k % 4 == 1) {
        g.apparent_power_limits = limits;
      } else {
        g.current_limits = limits;
      }
      if (k % 6 == 0) g.active_power_limits = limits;
      d.operational_limit_groups.push_back(std::move(g));
    }
    limited.make_mut().detailed_connectivity = net::Shared<net::DetailedConnectivity>(d);
    nets.emplace_back("limit groups", std::move(limited));
    const auto out = written_on_threads(nets.back().second, 1, 0);
    ASSERT_TRUE(out.ok()) << out.error().display();
    EXPECT_TRUE(has_note(out.value(), "targets unknown equipment `branch/nowhere`"));
    EXPECT_TRUE(has_note(out.value(), "has terminal 0"));
    EXPECT_NE(out.value().artifacts[0].content.find("<cim:ApparentPowerLimit "), std::string::npos);
  }
  const auto iidm = root / "iidm" / "v1.0" / "fictitiousSwitchRef.xml";
  if (std::filesystem::exists(iidm))
    nets.emplace_back("fictitious switch", read_iidm(kelvane::testing::slurp(iidm)));
  const auto microgrid = root / "cgmes" / "v3.0-microgrid-be";
  if (std::filesystem::is_directory(microgrid)) {
    for (bool shared : {false, true}) {
      std::vector<cgmes::CgmesDocument> docs;
      for (const auto& entry : std::filesystem::directory_iterator(microgrid)) {
        if (entry.path().extension() != ".xml") continue;
        std::string text = kelvane::testing::slurp(entry.path());
        if (shared && entry.path().filename().string().find("_EQ_9") != std::string::npos) {
          // Every regulating equipment refers to the first control.
          const std::string ref = "RegulatingCondEq.RegulatingControl rdf:resource=\"#_";
          const auto first = text.find(ref);
          ASSERT_NE(first, std::string::npos);
          const std::string id = text.substr(first + ref.size(), 36);
          for (auto p = text.find(ref, first + 1); p != std::string::npos; p = text.find(ref, p + 1))
            text.replace(p + ref.size(), 36, id);
        }
        docs.push_back({entry.path().filename().string(), std::move(text)});
      }
      auto r = cgmes_read(std::move(docs), std::nullopt, findings);
      ASSERT_TRUE(r.ok()) << r.error().display();
      nets.emplace_back(shared ? "microgrid, shared control" : "microgrid", std::move(r).value());
    }
  }
  if (public_cases) {
    // Generators 2 and 3 fail: the first in row order is reported.
    net::BalancedNetwork failing = nets.front().second;
    for (std::size_t i : {1u, 2u}) {
      auto& g = failing.make_mut().generators.mut().at(i);
      g.active_power_control = net::ActivePowerControl{};
      g.active_power_control->droop_percent = i == 1 ? std::nan("") : HUGE_VAL;
    }
    nets.emplace_back("failing generators", std::move(failing));
  }
  for (const auto& [name, net] : nets) {
    SCOPED_TRACE(name);
    const auto one = written_on_threads(net, 1, 0);
    for (auto [threads, rows] : {std::pair<std::size_t, std::size_t>{2, 1}, {3, 1}, {3, 2}, {4, 5}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(rows) + " rows");
      const auto many = written_on_threads(net, threads, rows);
      ASSERT_EQ(one.ok(), many.ok());
      if (!one.ok()) {
        EXPECT_EQ(one.error().display(), many.error().display());
        continue;
      }
      const auto& a = one.value();
      const auto& b = many.value();
      ASSERT_EQ(a.artifacts.size(), b.artifacts.size());
      for (std::size_t k = 0; k < a.artifacts.size(); ++k) {
        EXPECT_EQ(a.artifacts[k].name, b.artifacts[k].name);
        EXPECT_TRUE(a.artifacts[k].content == b.artifacts[k].content) << a.artifacts[k].name;
      }
      ASSERT_EQ(a.notes.size(), b.notes.size());
      for (std::size_t k = 0; k < a.notes.size(); ++k) {
        EXPECT_EQ(a.notes[k].message, b.notes[k].message);
        EXPECT_EQ(a.notes[k].kind, b.notes[k].kind);
      }
    }
  }
  if (public_cases) {
    EXPECT_FALSE(nets.back().second->generators->empty());
    EXPECT_FALSE(written_on_threads(nets.back().second, 1, 0).ok());
  }
}

// The word reader of canonical UUID texts agrees with the digit-by-digit one
// on valid texts and on every byte of them replaced by every byte value.
TEST(CgmesWriterCheck, CanonicalUuidWordReaderMatchesBytewise) {
  const std::string valid[] = {"00000000-0000-0000-0000-000000000000",
                               "ffffffff-ffff-ffff-ffff-ffffffffffff",
                               "d2e0eda5-6afd-55a8-bca7-c4583cc8cd0e",
                               "0123abcd-4567-89ef-a0b9-f1e2d3c4b5a6"};
  auto agree = [](const std::string& text) {
    UuidKey fast{1, 2}, slow{1, 2};
    const bool a = canonical_uuid(text, fast), b = canonical_uuid_bytewise(text, slow);
    EXPECT_EQ(a, b) << text;
    if (a && b) { EXPECT_TRUE(fast == slow) << text; }
    return a;
  };
  for (const auto& v : valid) {
    EXPECT_TRUE(agree(v));
    EXPECT_FALSE(agree(v.substr(1)));
    EXPECT_FALSE(agree(v + "0"));
    for (std::size_t i = 0; i < v.size(); ++i) {
      for (int c = 0; c < 256; ++c) {
        std::string m = v;
        m[i] = static_cast<char>(c);
        agree(m);
      }
    }
  }
}

// The inline text compare of the component lookups agrees with the library
// compare on every length up to a few words, with one byte changed at each
// place and with lengths apart.
TEST(CgmesWriterCheck, InlineTextCompareMatchesLibrary) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string a;
    for (std::size_t i = 0; i < n; ++i) a.push_back(static_cast<char>('a' + i % 26));
    EXPECT_TRUE(same_text(a, std::string(a)));
    EXPECT_FALSE(same_text(a, a + "x"));
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = static_cast<char>(b[i] ^ 0x80);
      EXPECT_EQ(same_text(a, b), a == b) << n << " " << i;
    }
  }
}

// The bytes of two small networks are frozen: a bus-branch MATPOWER case and
// the node-breaker network above. KELVANE_UPDATE_GOLDEN=1 rewrites them.
TEST(CgmesWriterTopology, GoldenFiles) {
  const auto golden = std::filesystem::path(KELVANE_SOURCE_DIR) / "tests" / "cpp" / "tx" / "golden";
  collect::FindingCollector findings;
  auto bb = matpower::read_case(kBusBranch, std::string_view("small"), findings);
  ASSERT_TRUE(bb.ok());
  const std::pair<std::string, net::BalancedNetwork> cases[] = {
      {"cgmes_bus_branch", bb.value()}, {"cgmes_node_breaker", read_iidm(kNodeBreaker)}};
  const bool update = std::getenv("KELVANE_UPDATE_GOLDEN") != nullptr;
  for (const auto& [name, net] : cases) {
    SCOPED_TRACE(name);
    auto out = cgmes_written(net);
    ASSERT_TRUE(out.ok()) << out.error().display();
    for (const auto& a : out.value().artifacts) {
      const std::string suffix = a.name.substr(a.name.rfind('_'));
      const auto path = golden / (name + suffix);
      if (update) {
        std::filesystem::create_directories(golden);
        std::ofstream(path, std::ios::binary) << a.content;
        continue;
      }
      ASSERT_TRUE(std::filesystem::exists(path)) << path;
      EXPECT_EQ(a.content, kelvane::testing::slurp(path)) << path;
    }
  }
}

}  // namespace
}  // namespace kelvane::tx::format::cgmes::write
