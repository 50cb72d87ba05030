// Node-breaker substations of PSS/E revision 35: the RAWX tables and the RAW
// substation block read into the detailed connectivity, written back, and
// the system switching devices and regulated nodes that go with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <deque>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/float_text.hpp"
#include "core/json/json.hpp"
#include "matpower_testdata.hpp"
#include "psse_written.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/writer.hpp"
#include "tx/format/psse_rawx/reader.hpp"
#include "tx/format/psse_rawx/substations.hpp"
#include "tx/format/psse_rawx/tables.hpp"
#include "tx/format/psse_rawx/writer.hpp"
#include "tx/network/identity.hpp"

namespace rx = kelvane::tx::format::psse_rawx;
namespace ps = kelvane::tx::format::psse;
namespace net = kelvane::tx::network;
namespace json = kelvane::core::json;
using kelvane::testing::raw_written;
using kelvane::testing::rawx_written;
using kelvane::tx::collect::FindingCollector;

namespace {

// The outcome of one read in a form tests can compare: a network on success, or the displayed
// error with no network. The findings are filled in both cases, because a read that fails can
// still have left remarks before it stopped.
struct NbRead {
  std::optional<net::BalancedNetwork> network;
  std::string error;
  std::vector<std::string> findings;
};

template <class R>
NbRead outcome(R r, const FindingCollector& c) {
  // R is taken by value so that the network can be moved out of it. Findings become "code message"
  // strings, which lets a test match one by its start or compare whole lists with a readable
  // failure.
  NbRead out;
  if (r)
    out.network = std::move(r).value();
  else
    out.error = r.error().display();
  for (const auto& d : c.findings)
    out.findings.push_back(std::string(d.code()) + " " + std::string(d.message()));
  return out;
}

NbRead read_rawx(std::string_view text) {
  FindingCollector c;
  auto r = rx::read_document(text, std::nullopt, c);
  return outcome(std::move(r), c);
}

NbRead read_raw(std::string_view text) {
  FindingCollector c;
  auto r = ps::read_raw(text, std::nullopt, c);
  return outcome(std::move(r), c);
}

constexpr std::string_view kOneLoad = R"([[2, "1", 1, 10.0, 5.0]])";
// Read against the generator columns in doc, the ireg of 0 and nreg of 2 ask for regulation at
// node 2 of the machine's own bus 1. Whether that resolves depends on the substation tables a test
// adds.
constexpr std::string_view kGenerator =
    R"([[1, "1", 20.0, 0.0, 50.0, -50.0, 1.02, 0, 2, 100.0, 1]])";

// The tables text is spliced in directly behind the transformer table, inside the network object,
// so it has to be empty or start with a comma. Loads and generators are passed as bare data arrays
// and replace the default rows. Buses 1 and 2 are at 138 kV and bus 3 at 13.8 kV.
std::string doc(std::string_view tables, std::string_view loads = kOneLoad,
                std::string_view generators = kGenerator) {
  return R"({"network": {"caseid": {"fields": ["ic", "sbase", "rev", "title1"], "data": [0, 100, 35, "NB"]},
  "bus": {"fields": ["ibus", "name", "baskv", "ide", "nvlo", "nvhi"],
          "data": [[1, "A", 138.0, 3, 0.95, 1.05], [2, "B", 138.0, 1, 0.9, 1.1], [3, "C", 13.8, 1, 0.9, 1.1]]},
  "load": {"fields": ["ibus", "loadid", "stat", "pl", "ql"], "data": )" +
         std::string(loads) + R"(},
  "generator": {"fields": ["ibus", "machid", "pg", "qg", "qt", "qb", "vs", "ireg", "nreg", "mbase", "stat"],
                "data": )" +
         std::string(generators) + R"(},
  "acline": {"fields": ["ibus", "jbus", "ckt", "rpu", "xpu"], "data": [[1, 2, "1", 0.01, 0.1]]},
  "transformer": {"fields": ["ibus", "jbus", "kbus", "ckt", "x1_2", "windv1", "windv2"],
                  "data": [[2, 3, 0, "T1", 0.05, 1.0, 1.0]]})" +
         std::string(tables) + "}}";
}

// One substation with two voltage levels, four nodes, a breaker and the
// terminals of a generator, a load, a line and a transformer.
const std::string kSubstationTables = R"(,
  "sub": {"fields": ["isub", "name", "lati", "long", "srg"], "data": [[1, "North", 45.5, -90.0, 0.0]]},
  "subnode": {"fields": ["isub", "inode", "name", "ibus", "stat", "vm", "va"],
              "data": [[1, 1, "N1", 1, 1, 1.0, 0.0], [1, 2, "N2", 1, 1, 1.0, 0.0],
                       [1, 3, "N3", 2, 1, null, null], [1, 4, "N4", 3, 1, 1.0, 0.0]]},
  "subswd": {"fields": ["isub", "inode", "jnode", "swdid", "name", "type", "stat", "nstat", "xpu", "rate1", "rate2", "rate3"],
             "data": [[1, 3, 2, "1", "BK", 2, 1, 1, 0.0001, 0.0, 0.0, 0.0]]},
  "subterm": {"fields": ["isub", "inode", "type", "eqid", "ibus", "jbus", "kbus"],
              "data": [[1, 1, "M", "1", 1, null, null], [1, 3, "l", "1", 2, null, null],
                       [1, 3, "B", "1", 2, 1, null], [1, 1, "B", "1", 1, 2, null],
                       [1, 3, "2", "T1", 2, 3, 0], [1, 4, "2", "T1", 3, 2, 0]]})";

const net::ComponentMetadata* metadata(const net::DetailedConnectivity& dc, std::string_view type,
                                       std::string_view id) {
  // The pointer leads into dc and is good for as long as dc is neither destroyed nor changed. With
  // several records of one identity the first is returned, with none a null pointer, so callers
  // assert before they dereference.
  for (const auto& m : dc.component_metadata)
    if (m.component.component_type() == type && m.component.local_id() == id) return &m;
  return nullptr;
}

// Terminals in equipment order: the writers group them by equipment.
std::string describe(std::vector<net::Terminal> list) {
  // The list is a copy, so sorting leaves the caller's terminals alone. Equipment comes first and
  // the terminal number second, which gives one text for two lists that hold the same terminals in
  // different row orders.
  std::sort(list.begin(), list.end(), [](const net::Terminal& a, const net::Terminal& b) {
    return std::tie(a.equipment, a.terminal) < std::tie(b.equipment, b.terminal);
  });
  std::string s;
  for (const auto& t : list)
    s += t.equipment.text() + "#" + std::to_string(t.terminal) + "@" +
         (t.node ? t.node->text() : std::string("-")) + " ";
  return s;
}

// The structure that both roads must agree on.
void expect_same_structure(const net::DetailedConnectivity& a, const net::DetailedConnectivity& b) {
  EXPECT_EQ(a.substations, b.substations);
  EXPECT_EQ(a.voltage_levels, b.voltage_levels);
  EXPECT_EQ(a.connectivity_nodes, b.connectivity_nodes);
  EXPECT_EQ(a.switches, b.switches);
  EXPECT_EQ(describe(a.terminals), describe(b.terminals));
  EXPECT_EQ(a.busbar_sections, b.busbar_sections);
  // Metadata is compared for the types whose fields both formats carry in rows of their own.
  // Terminal equipment is left out here; its terminals were already compared through describe. An
  // ASSERT in this helper ends the helper, not the test that called it.
  for (std::string_view t : {"substation", "connectivity_node", "switch"})
    for (const auto& m : a.component_metadata)
      if (m.component.component_type() == t) {
        const auto* other = metadata(b, t, m.component.local_id());
        ASSERT_TRUE(other) << m.component.text();
        EXPECT_EQ(m, *other) << m.component.text();
      }
}

// The document read as RAWX and, when that reads, its network written as
// RAW 35 and read back.
std::vector<NbRead> rawx_then_raw(const std::string& document) {
  std::vector<NbRead> reads;
  reads.push_back(read_rawx(document));
  // The RAW text is written from the network just read, not from the document, so the second read
  // also tests the writer. If the first read fails the vector has one element, which is why
  // callers assert a size of 2 before touching the second.
  if (reads[0].network) reads.push_back(read_raw(ps::write_raw(*reads[0].network, 35).bytes));
  return reads;
}

// One metadata record per identity, each after the one before it.
void expect_identity_order(const net::DetailedConnectivity& dc) {
  // Strict less-than between neighbours proves two things at once: the records are sorted, and no
  // identity occurs twice, since equal neighbours would fail. An empty or single-record list
  // passes.
  for (std::size_t i = 1; i < dc.component_metadata.size(); ++i)
    EXPECT_LT(dc.component_metadata[i - 1].component, dc.component_metadata[i].component)
        << dc.component_metadata[i].component.text();
}

// The document read both ways (`rawx_then_raw`), both expected to read: each
// road's detail, checked to be in identity order, goes to `check`.
template <class Check>
void on_both_roads(const std::string& document, Check check) {
  const std::vector<NbRead> reads = rawx_then_raw(document);
  ASSERT_EQ(reads.size(), 2u) << reads[0].error;
  ASSERT_TRUE(reads[1].network) << reads[1].error;
  for (const NbRead& r : reads) {
    // Two dereferences are needed: the first opens the optional on the network, the second the
    // shared holder inside it. Callers reach this with documents that bring substations, so the
    // detail is expected to be there.
    const auto& dc = **(*r.network)->detailed_connectivity;
    expect_identity_order(dc);
    check(dc);
  }
}

}  // namespace

TEST(NodeBreaker, RawxTablesBuildTheDetailedConnectivity) {
  NbRead r = read_rawx(doc(kSubstationTables));
  ASSERT_TRUE(r.network) << r.error;
  const auto& dc = **(*r.network)->detailed_connectivity;
  ASSERT_EQ(dc.substations.size(), 1u);
  EXPECT_EQ(dc.substations[0].component.text(), "substation/1");
  ASSERT_EQ(dc.voltage_levels.size(), 2u);
  const auto& vl = dc.voltage_levels[0];
  EXPECT_EQ(vl.component.text(), "voltage_level/1/13.8");
  EXPECT_EQ(dc.voltage_levels[1].component.text(), "voltage_level/1/138");
  EXPECT_EQ(dc.voltage_levels[1].buses, (std::vector<net::BusNumber>{1, 2}));
  // The level joins bus 1 with limits 0.95 to 1.05 and bus 2 with 0.9 to 1.1. The wider pair is
  // expected, so the level runs from 138 * 0.9 = 124.2 kV to 138 * 1.1 = 151.8 kV.
  EXPECT_DOUBLE_EQ(*dc.voltage_levels[1].low_voltage_limit_kv, 138.0 * 0.9);
  EXPECT_DOUBLE_EQ(*dc.voltage_levels[1].high_voltage_limit_kv, 138.0 * 1.1);
  EXPECT_EQ(vl.topology_kind, net::TopologyKind::node_breaker);
  ASSERT_EQ(dc.connectivity_nodes.size(), 4u);
  EXPECT_EQ(dc.connectivity_nodes[1].component.text(), "connectivity_node/1/2");
  EXPECT_EQ(dc.connectivity_nodes[1].calculated_bus, 1u);
  ASSERT_EQ(dc.switches.size(), 1u);
  const auto& sw = dc.switches[0];
  // The row names node 3 first and node 2 second. The identity puts the lower number first, so
  // both spellings give one name, while endpoint1 keeps the row's own order and stays at node 3.
  EXPECT_EQ(sw.component.text(), "switch/1/2-3/1");
  EXPECT_EQ(sw.kind, net::TopologySwitchKind::breaker);
  EXPECT_EQ(sw.endpoint1.component.text(), "connectivity_node/1/3");
  EXPECT_FALSE(sw.open);
  // Unreached node 2 gets a busbar section named like its node.
  ASSERT_EQ(dc.busbar_sections.size(), 1u);
  EXPECT_EQ(dc.busbar_sections[0].component.text(), "busbar_section/1/2");
  // Six come from the rows of the terminal table; the seventh belongs to the busbar section made
  // for node 2. It stands last, so the indexes below match the row order of the table.
  ASSERT_EQ(dc.terminals.size(), 7u);
  // Terminals are numbered by bus position: the line's row at bus 2 is
  // terminal 2 although it comes first.
  const auto& line_at_2 = dc.terminals[2];
  // Rows 2 and 3 are the two ends of the line. Row 2 names bus 2 and row 3 names bus 1, so their
  // terminal numbers are 2 and then 1, against the order in which they arrive.
  EXPECT_EQ(line_at_2.equipment.component_type(), "branch");
  EXPECT_EQ(line_at_2.terminal, 2);
  EXPECT_EQ(dc.terminals[3].terminal, 1);
  EXPECT_EQ(dc.terminals[5].equipment.component_type(), "branch");  // a two-winding transformer
  EXPECT_EQ(dc.terminals[5].terminal, 2);
  // Retained properties.
  const auto* sub = metadata(dc, "substation", "1");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->name, "North");
  // Properties hold the text form of the cell. A number keeps its digits, and a JSON null is kept
  // as the word "null", so it can be told from a column that was absent.
  EXPECT_EQ(sub->properties.at("psse_lati"), "45.5");
  const auto* n3 = metadata(dc, "connectivity_node", "1/3");
  ASSERT_TRUE(n3);
  EXPECT_EQ(n3->properties.at("psse_vm"), "null");
  const auto* load = metadata(dc, "load", dc.terminals[1].equipment.local_id());
  ASSERT_TRUE(load);
  // The document wrote the type as a small "l"; the kept code is upper case. The load has one bus,
  // and it stands in the third of three places because shorter bus lists are filled from the
  // front, as in the key L.0.0.2.1.
  EXPECT_EQ(load->properties.at("psse_type"), "L");
  EXPECT_EQ(load->properties.at("psse_bus_3"), "2");
  // The generator's node 2 resolves to the busbar section's terminal.
  const auto& gen = (*(*r.network)->generators)[0];
  // The generator asked for node 2, which no equipment row reaches. The busbar section made for
  // that node supplies the one terminal there, so without it the reference could not be resolved.
  ASSERT_TRUE(gen.regulating_terminal);
  EXPECT_EQ(gen.regulating_terminal->equipment.text(), "busbar_section/1/2");
}

TEST(NodeBreaker, RawxAndRawRoadsAgreeAndRoundTrip) {
  NbRead first = read_rawx(doc(kSubstationTables));
  ASSERT_TRUE(first.network) << first.error;
  const auto& dc = **(*first.network)->detailed_connectivity;

  // RAWX: written and read back unchanged; a second write is identical.
  auto written = rawx_written(*first.network);
  ASSERT_TRUE(written) << written.error().display();
  // Nothing in this network lies outside what RAWX can express, so a note here means the writer
  // lost something. Failing per note prints each one with its code.
  for (const auto& d : written.value().notes) ADD_FAILURE() << d.code() << " " << d.message();
  NbRead again = read_rawx(written.value().bytes);
  ASSERT_TRUE(again.network) << again.error;
  expect_same_structure(**(*again.network)->detailed_connectivity, dc);
  auto rewritten = rx::write_json(*again.network);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten.value().bytes, written.value().bytes);
  NbRead third = read_rawx(rewritten.value().bytes);
  ASSERT_TRUE(third.network);
  // The first comparison looked at the structure; this one asks for full equality of the detail.
  // It is made between the second and third reads, after one write has already brought the
  // document into the writer's own form.
  EXPECT_EQ(**(*third.network)->detailed_connectivity, **(*again.network)->detailed_connectivity);

  // RAW 35: the block sits between the substation section lines.
  auto raw = ps::write_raw(*first.network, 35);
  const std::string& text = raw.bytes;
  const auto begin = text.find("0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA\n");
  const auto end = text.find("0 / END OF SUBSTATION DATA\n");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // The cut starts at the section line itself, so the newline that opens the first searched text
  // is the end of that line. That pins the substation record to the top of the block with its
  // first node right after it.
  const std::string block = text.substr(begin, end - begin);
  EXPECT_NE(block.find("\n1, 'North', 45.5, -90.0, 0.0\n1, 'N1', 1, 1, 1.0, 0.0\n"),
            std::string::npos)
      << block;
  // A terminal record puts its own bus and node first, then the type, the other bus and the
  // identifier. The two-winding transformer therefore has five fields, with nothing written for
  // the third bus.
  EXPECT_NE(block.find("\n2, 3, '2', 3, 'T1'\n"), std::string::npos) << block;
  EXPECT_EQ(block.find("'l'"), std::string::npos);
  NbRead from_raw = read_raw(text);
  ASSERT_TRUE(from_raw.network) << from_raw.error;
  for (const auto& f : from_raw.findings) EXPECT_EQ(f.find("SUBSTATION"), std::string::npos) << f;
  expect_same_structure(**(*from_raw.network)->detailed_connectivity, dc);
  EXPECT_EQ((*(*from_raw.network)->generators)[0].regulating_terminal,
            (*(*first.network)->generators)[0].regulating_terminal);
  // Revision 33 has no block.
  auto raw33 = raw_written(*first.network, 33);
  // The word must be absent altogether, so not even an empty section line may appear. The loss is
  // reported by a note instead, checked below by its full text.
  EXPECT_EQ(raw33.bytes.find("SUBSTATION"), std::string::npos);
  bool noted = false;
  for (const auto& d : raw33.notes)
    noted = noted || d.message() ==
                         "detailed substation connectivity dropped: PSS/E revision 33 has no "
                         "substation data block";
  EXPECT_TRUE(noted);
}

TEST(NodeBreaker, MetadataComesOncePerIdentityInIdentityOrder) {
  // What the tables make, what the network held before (the RAW road's
  // generator texts) and the equipment the terminals name come out one
  // record per identity, in identity order, each named equipment with its
  // terminal key joined into its own record.
  on_both_roads(doc(kSubstationTables), [](const net::DetailedConnectivity& dc) {
    for (const auto& t : dc.terminals) {
      const auto* m = metadata(dc, t.equipment.component_type(), t.equipment.local_id());
      ASSERT_TRUE(m) << t.equipment.text();
      // The type code comes from a terminal row. The busbar section was made by the reader, with
      // no row behind it, so its record exists but has no such property.
      EXPECT_EQ(m->properties.contains("psse_type"),
                t.equipment.component_type() != "busbar_section")
          << t.equipment.text();
    }
    EXPECT_EQ(metadata(dc, "substation", "1")->name, "North");
  });
}

TEST(NodeBreaker, MetadataKeptBeforeTheTablesMergesIntoTheirRecords) {
  // Metadata the network holds before the tables are read: a record the
  // tables make again loses to theirs, a record of equipment a terminal
  // names takes the terminal key beside its own properties, and any other
  // record stays, all one per identity in identity order.
  const std::string text = doc(kSubstationTables);
  NbRead r = read_rawx(text);
  ASSERT_TRUE(r.network) << r.error;
  // The generator's identity is assigned by the reader, so it is taken from a first read instead
  // of being written out here. The machine's row is the first of the terminal table, which the
  // next line verifies.
  const net::ComponentId machine = (**(*r.network)->detailed_connectivity).terminals[0].equipment;
  ASSERT_EQ(machine.component_type(), "generator");
  const auto kept = [](net::ComponentId id, std::string_view name, std::string_view owner) {
    return net::ComponentMetadata{.component = std::move(id),
                                  .name = std::string(name),
                                  .equipment_container = {},
                                  .aliases = {},
                                  .external_identifiers = {},
                                  .properties = {{"owner", std::string(owner)}},
                                  .fictitious = false};
  };
  net::DetailedConnectivity before;
  // The four records are given out of identity order on purpose. Two of them, the substation and
  // the machine, meet records the tables produce; the zone and the area meet none.
  before.component_metadata = {
      kept(net::ComponentId::create("zone", "9").value(), "Z", "zone"),
      kept(net::ComponentId::create("substation", "1").value(), "Old", "old"),
      kept(machine, "G", "gen"),
      kept(net::ComponentId::create("area", "1").value(), "A", "area")};
  net::BalancedNetwork network = *r.network;
  network.make_mut().detailed_connectivity =
      net::Shared<net::DetailedConnectivity>(std::move(before));
  auto tree = json::parse_document(text);
  ASSERT_TRUE(tree);
  FindingCollector c;
  // read_substations gives back an error or nothing, so a false result means success. It is called
  // directly because a read through read_rawx would start from a fresh network and have no earlier
  // metadata to merge with.
  ASSERT_FALSE(rx::read_substations(*tree.value().get("network"), network, c));
  const auto& dc = **network->detailed_connectivity;
  expect_identity_order(dc);
  // The first read serves as the yardstick, so the changes made to the copied network must not
  // reach r.network. Going through make_mut for the change is what keeps the two apart.
  const auto& fresh = (**(*r.network)->detailed_connectivity).component_metadata;
  // The zone and the area add two records. The old substation record is replaced and the machine's
  // is merged, so neither adds to the count.
  EXPECT_EQ(dc.component_metadata.size(), fresh.size() + 2);
  for (const auto& m : fresh) {
    const auto* now = metadata(dc, m.component.component_type(), m.component.local_id());
    ASSERT_TRUE(now) << m.component.text();
    if (m.component == machine) {
      EXPECT_EQ(now->name, "G");
      EXPECT_EQ(now->properties.at("owner"), "gen");
      EXPECT_EQ(now->properties.at("psse_type"), "M");
    } else {
      EXPECT_EQ(*now, m) << m.component.text();
    }
  }
  EXPECT_EQ(metadata(dc, "substation", "1")->name, "North");
  EXPECT_EQ(metadata(dc, "zone", "9")->properties.at("owner"), "zone");
  EXPECT_EQ(metadata(dc, "area", "1")->properties.at("owner"), "area");
}

TEST(NodeBreaker, MetadataOrderFollowsIdentityTextsNotNumbers) {
  // Substation and node numbers whose texts order otherwise than their
  // values (signs, lengths, prefixes), and switch identities longer than
  // sixteen bytes: the records still come in identity order, one each.
  // One substation per bus of the case, a bus being in one level only.
  const std::vector<long long> subs = {10, 1, -3};
  // As texts these sort with the minus sign before the digits and with 10 and 12 ahead of 2,
  // unlike their values. The nine-digit number makes switch identities long as well.
  const std::vector<long long> inodes = {1, 10, 2, -5, -50, 123456789, 12};
  std::string sub_rows, node_rows, switch_rows;
  for (std::size_t b = 0; b < subs.size(); ++b) {
    const long long s = subs[b];
    sub_rows += (sub_rows.empty() ? "[" : ", [") + std::to_string(s) + "]";
    for (const long long n : inodes)
      node_rows += (node_rows.empty() ? "[" : ", [") + std::to_string(s) + ", " +
                   std::to_string(n) + ", " + std::to_string(b + 1) + "]";
    // Neighbours in the list are joined, which gives one switch fewer than there are nodes.
    // Identifiers alternate between two endings, so it is mostly the node pair that tells two
    // switches apart, not the identifier.
    for (std::size_t k = 0; k + 1 < inodes.size(); ++k)
      switch_rows += (switch_rows.empty() ? "[" : ", [") + std::to_string(s) + ", " +
                     std::to_string(inodes[k]) + ", " + std::to_string(inodes[k + 1]) +
                     ", \"SWITCH_IDENTITY_" + std::to_string(k % 2) + "\"]";
  }
  const std::string tables = R"(, "sub": {"fields": ["isub"], "data": [)" + sub_rows +
                             R"(]}, "subnode": {"fields": ["isub", "inode", "ibus"], "data": [)" +
                             node_rows +
                             R"(]}, "subswd": {"fields": ["isub", "inode", "jnode", "swdid"], "data": [)" +
                             switch_rows + "]}";
  const std::vector<NbRead> reads = rawx_then_raw(doc(tables));
  ASSERT_EQ(reads.size(), 2u) << reads[0].error;
  ASSERT_TRUE(reads[1].network) << reads[1].error;
  for (const NbRead& r : reads) {
    const auto& dc = **(*r.network)->detailed_connectivity;
    expect_identity_order(dc);
    for (const auto& n : dc.connectivity_nodes)
      EXPECT_TRUE(metadata(dc, "connectivity_node", n.component.local_id())) << n.component.text();
    for (const auto& sw : dc.switches)
      EXPECT_TRUE(metadata(dc, "switch", sw.component.local_id())) << sw.component.text();
    // With three substations and seven nodes this is 21 nodes and 18 switches. The counts catch
    // rows that were merged or lost, which the order check alone would let through.
    EXPECT_EQ(dc.connectivity_nodes.size(), subs.size() * inodes.size());
    EXPECT_EQ(dc.switches.size(), subs.size() * (inodes.size() - 1));
  }
  // The switch joins nodes -50 and 123456789, the fifth and sixth of the list, so k is 4 and the
  // ending is 0. Just the first read is asked, because the RAW road gives negative substations
  // another number.
  EXPECT_TRUE(metadata(**(*reads[0].network)->detailed_connectivity, "switch",
                       "-3/-50-123456789/SWITCH_IDENTITY_0"));
}

TEST(NodeBreaker, LongRunsOfOneSubstationComeInIdentityOrder) {
  // A substation with many nodes and switches of one type (runs past the
  // length sorted whole), whose identity texts share their first eight and
  // sixteen bytes in groups: still identity order, one record each.
  std::vector<long long> inodes;
  // The loop yields 180 distinct node numbers of three shapes: nine digits with a shared start,
  // short positive ones, and negative multiples of three. The shapes are interleaved, so the rows
  // arrive far from their sorted order.
  for (long long k = 0; k < 60; ++k) {
    inodes.push_back(100000000 + k);
    inodes.push_back(k + 1);
    inodes.push_back(-3 * (k + 1));
  }
  std::string node_rows, switch_rows;
  // All nodes hang on bus 1, which puts them into one voltage level. A switch between different
  // levels would be refused, as ReaderFailures shows, so this is what allows joining arbitrary
  // neighbours.
  for (const long long n : inodes)
    node_rows += (node_rows.empty() ? "[" : ", [") + std::string("7, ") + std::to_string(n) + ", 1]";
  for (std::size_t k = 0; k + 1 < inodes.size(); ++k)
    switch_rows += (switch_rows.empty() ? "[" : ", [") + std::string("7, ") +
                   std::to_string(inodes[k]) + ", " + std::to_string(inodes[k + 1]) +
                   ", \"SWITCH_LONG_IDENTITY_" + std::to_string(k % 3) + "\"]";
  const std::string tables =
      R"(, "sub": {"fields": ["isub"], "data": [[7]]}, "subnode": {"fields": ["isub", "inode", "ibus"], "data": [)" +
      node_rows + R"(]}, "subswd": {"fields": ["isub", "inode", "jnode", "swdid"], "data": [)" +
      switch_rows + "]}";
  on_both_roads(doc(tables), [&](const net::DetailedConnectivity& dc) {
    EXPECT_EQ(dc.connectivity_nodes.size(), inodes.size());
    EXPECT_EQ(dc.switches.size(), inodes.size() - 1);
    for (const auto& n : dc.connectivity_nodes)
      EXPECT_TRUE(metadata(dc, "connectivity_node", n.component.local_id())) << n.component.text();
    for (const auto& sw : dc.switches)
      EXPECT_TRUE(metadata(dc, "switch", sw.component.local_id())) << sw.component.text();
  });
}

TEST(NodeBreaker, EachMetadataRecordKeepsItsOwnRowsNameAndFields) {
  // Records put in identity order far from their row order (substation
  // texts ordering otherwise than their numbers, node numbers likewise; the
  // RAW road renumbers negative substations) each
  // keep the name and retained fields of their own row; a node no terminal
  // reaches names its busbar section after itself.
  const std::vector<long long> subs = {10, 1, 2};
  const std::vector<long long> inodes = {1, 10, 2, -5};
  // The expected name per identity, keyed by component type and local id. It is filled while the
  // rows are built, so the check below does not depend on the order in which the reader returns
  // the records.
  std::map<std::pair<std::string, std::string>, std::string> names;
  std::map<std::string, std::string> node_stat;
  std::string sub_rows, node_rows, switch_rows;
  const auto row = [](std::string& rows, const std::string& cells) {
    rows += (rows.empty() ? "[" : ", [") + cells + "]";
  };
  // The counter gives the twelve nodes twelve different states, 1 to 12. A record that picked up a
  // neighbouring row's fields would then show a wrong number, which a constant would hide.
  int stat = 0;
  for (std::size_t b = 0; b < subs.size(); ++b) {
    const std::string s = std::to_string(subs[b]);
    row(sub_rows, s + R"(, "S)" + s + "\"");
    names[{"substation", s}] = "S" + s;
    for (const long long n : inodes) {
      const std::string local = s + "/" + std::to_string(n);
      row(node_rows, s + ", " + std::to_string(n) + R"(, "N)" + local + "\", " +
                         std::to_string(b + 1) + ", " + std::to_string(++stat));
      names[{"connectivity_node", local}] = "N" + local;
      names[{"busbar_section", local}] = "N" + local;
      node_stat[local] = std::to_string(stat);
    }
    for (std::size_t k = 0; k + 1 < inodes.size(); ++k) {
      // The switch identity has the smaller node number first by value, not by text. For nodes 10
      // and 2 the local id holds "2-10", and for 2 and -5 it holds "-5-2".
      const long long lo = std::min(inodes[k], inodes[k + 1]);
      const long long hi = std::max(inodes[k], inodes[k + 1]);
      const std::string name = "W" + s + "_" + std::to_string(k);
      row(switch_rows, s + ", " + std::to_string(inodes[k]) + ", " + std::to_string(inodes[k + 1]) +
                           R"(, "1", ")" + name + "\"");
      names[{"switch", s + "/" + std::to_string(lo) + "-" + std::to_string(hi) + "/1"}] = name;
    }
  }
  const std::string tables =
      R"(, "sub": {"fields": ["isub", "name"], "data": [)" + sub_rows +
      R"(]}, "subnode": {"fields": ["isub", "inode", "name", "ibus", "stat"], "data": [)" +
      node_rows +
      R"(]}, "subswd": {"fields": ["isub", "inode", "jnode", "swdid", "name"], "data": [)" +
      switch_rows +
      R"(]}, "subterm": {"fields": ["isub", "inode", "type", "eqid", "ibus"], "data": [[10, 1, "M", "1", 1]]})";
  // The generator's node has its terminal, and no busbar section.
  names.erase({"busbar_section", "10/1"});
  on_both_roads(doc(tables), [&](const net::DetailedConnectivity& dc) {
    // Twelve nodes less the one that carries the generator's terminal leaves eleven busbar
    // sections.
    EXPECT_EQ(dc.busbar_sections.size(), subs.size() * inodes.size() - 1);
    std::size_t seen = 0;
    for (const auto& m : dc.component_metadata) {
      const auto it = names.find({m.component.component_type(), m.component.local_id()});
      if (it == names.end()) continue;  // the generator a terminal names
      ++seen;
      EXPECT_EQ(m.name, it->second) << m.component.text();
      if (m.component.component_type() == "connectivity_node") {
        EXPECT_EQ(m.properties.at("psse_stat"), node_stat.at(m.component.local_id()))
            << m.component.text(); }
      if (m.component.component_type() == "substation") {
        EXPECT_EQ(m.properties.at("psse_isub"), m.component.local_id()); }
    }
    // Found records are counted against the expected ones, since the loop alone would not notice a
    // missing record. The sum is 3 substations, 12 nodes, 11 busbar sections and 9 switches, 35 in
    // all.
    EXPECT_EQ(seen, names.size());
  });
}

TEST(NodeBreaker, ReaderFailures) {
  struct Case {
    std::string tables;
    std::string message;
  };
  const std::string sub = R"(, "sub": {"fields": ["isub"], "data": [[1]]})";
  // The fragment stops after the data key, so a case supplies the rows and the closing brace. The
  // same holds for named_nodes, which brings its own two substations and a name column for
  // failures that arise within a row.
  const std::string node = R"(, "subnode": {"fields": ["isub", "inode", "ibus"], "data": )";
  const std::string named_nodes =
      R"(, "sub": {"fields": ["isub"], "data": [[1], [2]]}, "subnode": {"fields": ["isub", "inode", "ibus", "name"], "data": )";
  // The rows are as small as the failure allows. 2147483648 is one above the largest 32-bit signed
  // value; bus 3 is at 13.8 kV while bus 1 is at 138 kV, which puts their nodes into different
  // levels; and the escaped zero stays an escape in the raw string, so JSON turns it into a NUL
  // character.
  const std::vector<Case> cases{
      {R"(, "subnode": {"fields": ["isub"], "data": []})",
       "RAWX node breaker tables require a `sub` table"},
      {R"(, "sub": {"fields": ["isub"], "data": [[5], [5]]})", "RAWX substation 5 is repeated"},
      {R"(, "sub": {"fields": ["isub"], "data": [[5.5]]})", "`sub.isub` is not an integer"},
      {sub + node + "[[2, 1, 1]]}", "RAWX node refers to unknown substation 2"},
      {sub + node + "[[1, 2147483648, 1]]}", "RAWX subnode.inode is outside the i32 range"},
      {sub + node + "[[1, 1, 9]]}", "RAWX node refers to unknown bus 9"},
      {sub + node + "[[1, 1, 1], [1, 1, 2]]}", "RAWX substation 1 repeats node 1"},
      // A repeated node number against failures of the rows around it: the
      // first failure row by row wins, the repeat before the name of its row.
      {named_nodes + R"([[1, 1, 1, "a"], [1, 1, 1, "b"], [1, 2, 1, 5]]})",
       "RAWX substation 1 repeats node 1"},
      {named_nodes + R"([[1, 1, 1, "a"], [1, 2, 9, "b"], [1, 1, 1, "c"]]})",
       "RAWX node refers to unknown bus 9"},
      {named_nodes + R"([[1, 1, 1, "a"], [1, 1, 1, 5]]})", "RAWX substation 1 repeats node 1"},
      {named_nodes + R"([[1, 1, 1, 5], [1, 1, 1, "b"]]})", "`subnode.name` is not a string"},
      {named_nodes + R"([[1, 3, 1, "a"], [1, 2, 1, "b"], [1, 3, 1, "c"], [1, 2, 1, "d"]]})",
       "RAWX substation 1 repeats node 3"},
      {named_nodes +
           R"([[2, 5, 1, "a"], [1, 5, 1, "b"], [2, 4, 1, "c"], [2, 5, 1, "d"], [1, 5, 1, "e"]]})",
       "RAWX substation 2 repeats node 5"},
      {named_nodes + R"([[1, 1, 1, "a"], [1, 2, 1, "b"], [1, 2, 9, "c"], [1, 1, 1, "d"]]})",
       "RAWX node refers to unknown bus 9"},
      {sub + node +
           R"([[1, 1, 1], [1, 2, 3]]}, "subswd": {"fields": ["isub", "inode", "jnode"], "data": [[1, 1, 2]]})",
       "RAWX switch joins nodes 1/1 and 1/2 in different voltage levels"},
      {sub + node +
           R"([[1, 1, 1]]}, "subswd": {"fields": ["isub", "inode", "jnode"], "data": [[1, 1, 7]]})",
       "RAWX switch refers to unknown node 1/7"},
      // Node numbers far apart, and below zero, are found as close ones are.
      {sub + node + "[[1, 1, 1], [1, 1000000, 1], [1, 1, 1]]}", "RAWX substation 1 repeats node 1"},
      {sub + node +
           R"([[1, 1000000, 1], [1, 1, 1]]}, "subswd": {"fields": ["isub", "inode", "jnode"], "data": [[1, 1000000, 1], [1, 1, 7]]})",
       "RAWX switch refers to unknown node 1/7"},
      {sub + node +
           R"([[1, -3, 1], [1, -1, 1]]}, "subswd": {"fields": ["isub", "inode", "jnode"], "data": [[1, -3, -1], [1, -3, -2]]})",
       "RAWX switch refers to unknown node 1/-2"},
      // A switching device identifier no identity may hold.
      {sub + node +
           R"([[1, 1, 1], [1, 2, 1]]}, "subswd": {"fields": ["isub", "inode", "jnode", "swdid"], "data": [[1, 1, 2, "a\u0000"]]})",
       "VALIDATE.COMPONENT.INVALID_ID: a component type and local identity must both be nonempty "
       "and bounded"},
      {sub + node +
           R"([[1, 1, 1]]}, "subterm": {"fields": ["isub", "inode", "type", "ibus"], "data": [[1, 1, "  ", 1]]})",
       "RAWX subterm.type is empty"},
      {sub + node +
           R"([[1, 1, 1]]}, "subterm": {"fields": ["isub", "inode", "type", "ibus", "jbus"], "data": [[1, 1, "B", 0, 2]]})",
       "RAWX subterm.ibus is absent from its equipment buses"},
      {sub + node +
           R"([[1, 1, 1]]}, "subterm": {"fields": ["isub", "inode", "type", "ibus"], "data": [[1, 9, "L", 1]]})",
       "RAWX equipment terminal refers to unknown node 1/9"},
      {sub + node +
           R"([[1, 1, 1]]}, "subterm": {"fields": ["isub", "inode", "type", "ibus"], "data": [[1, 1, "L", 2]]})",
       "RAWX equipment terminal at node 1/1 names bus 2, but the node belongs to bus 1"},
      {R"(, "sysswd": {"fields": ["ibus", "jbus", "stat"], "data": [[1, 2, 0.5]]})",
       "`sysswd.stat` is not an integer"},
      {R"(, "sysswd": {"fields": ["ibus"], "data": [[1]]})", "missing `sysswd.jbus`"},
  };
  for (const auto& c : cases) {
    NbRead r = read_rawx(doc(c.tables));
    // The whole error text is compared, so a case also fixes which of several failures is reported
    // first, not merely that the read fails.
    EXPECT_FALSE(r.network) << c.tables;
    EXPECT_EQ(r.error, "PSS/E RAWX 35 read error: " + c.message) << c.tables;
  }
}

TEST(NodeBreaker, OutsideEquipmentAndRepeatedIdentity) {
  // A terminal naming equipment no element table has is kept with a remark;
  // its second row at the same bus becomes terminal 2.
  const std::string tables = R"(,
    "sub": {"fields": ["isub"], "data": [[1]]},
    "subnode": {"fields": ["isub", "inode", "ibus"], "data": [[1, 1, 1]]},
    "subterm": {"fields": ["isub", "inode", "type", "eqid", "ibus"], "data": [[1, 1, "M", "2", 1], [1, 1, "m", 2, 1]]})";
  NbRead r = read_rawx(doc(tables));
  ASSERT_TRUE(r.network) << r.error;
  const auto& dc = **(*r.network)->detailed_connectivity;
  ASSERT_EQ(dc.terminals.size(), 2u);
  // The key is the type, three bus places and the identifier. The case has machine "1" at bus 1
  // and no machine "2", so the terminal cannot be tied to a generator and the key becomes the
  // identity. The second row, with a small "m" and the number 2, comes to the same key.
  EXPECT_EQ(dc.terminals[0].equipment.text(), "equipment/M.0.0.1.2");
  EXPECT_EQ(dc.terminals[1].terminal, 2);
  // The node has terminals, even though their equipment is unknown, and that is enough for it to
  // get no busbar section.
  EXPECT_TRUE(dc.busbar_sections.empty());
  std::size_t remarks = 0;
  for (const auto& f : r.findings)
    remarks += f.find(
                   "READ.PSSE.RETAINED_SOURCE_ONLY PSS/E RAWX terminal refers to equipment "
                   "`M.0.0.1.2`") == 0;
  EXPECT_EQ(remarks, 2u);

  // Terminals of one two-bus piece of equipment, its buses in turn: each
  // bus counts its own terminals after the place of the bus in the key.
  NbRead two = read_rawx(doc(R"(,
    "sub": {"fields": ["isub"], "data": [[1]]},
    "subnode": {"fields": ["isub", "inode", "ibus"], "data": [[1, 1, 1], [1, 2, 2]]},
    "subterm": {"fields": ["isub", "inode", "type", "eqid", "ibus", "jbus"], "data": [[1, 2, "B", "7", 2, 1], [1, 1, "B", "7", 1, 2], [1, 2, "B", "7", 2, 1]]})"));
  ASSERT_TRUE(two.network) << two.error;
  const auto& terms = (**(*two.network)->detailed_connectivity).terminals;
  ASSERT_EQ(terms.size(), 3u);
  // The key's buses are 1 and 2 in that order. The first row is at bus 2, the second place, and
  // gets 2; the row at bus 1 gets 1; the next row at bus 2 goes on counting from 2 and gets 3.
  EXPECT_EQ(terms[0].terminal, 2);
  EXPECT_EQ(terms[1].terminal, 1);
  EXPECT_EQ(terms[2].terminal, 3);

  // Rows of a known line and of outside equipment taking turns: each key
  // keeps its own count and its own remark.
  NbRead mixed = read_rawx(doc(R"(,
    "sub": {"fields": ["isub"], "data": [[1]]},
    "subnode": {"fields": ["isub", "inode", "ibus"], "data": [[1, 1, 1], [1, 2, 2]]},
    "subterm": {"fields": ["isub", "inode", "type", "eqid", "ibus", "jbus"], "data": [[1, 1, "B", "1", 1, 2], [1, 1, "M", "9", 1, null], [1, 2, "B", "1", 2, 1], [1, 1, "M", "9", 1, null]]})"));
  ASSERT_TRUE(mixed.network) << mixed.error;
  const auto& turns = (**(*mixed.network)->detailed_connectivity).terminals;
  ASSERT_EQ(turns.size(), 4u);
  // The line's uid is set by the reader, so the expected text is built from the network that was
  // read. The outside machine has no uid and shows its key.
  const std::string line = "branch/" + *(*mixed.network)->branches->front().uid;
  const std::pair<std::string, int> expected[] = {
      {line, 1}, {"equipment/M.0.0.1.9", 1}, {line, 2}, {"equipment/M.0.0.1.9", 2}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(turns[i].equipment.text(), expected[i].first) << i;
    EXPECT_EQ(turns[i].terminal, expected[i].second) << i;
  }
  std::size_t outside = 0;
  for (const auto& f : mixed.findings) outside += f.find("`M.0.0.1.9`") != std::string::npos;
  EXPECT_EQ(outside, 2u);

  // Two load rows whose identifiers differ only in blanks name one load.
  NbRead dup = read_rawx(doc(R"(, "sub": {"fields": ["isub"], "data": []})",
                           R"([[2, "1", 1, 1.0, 0.0], [2, " 1 ", 1, 1.0, 0.0]])"));
  // The substation table is present but empty, and that is enough for the equipment identities to
  // be built and checked. After trimming, both rows give the same bus and identifier.
  EXPECT_EQ(dup.error, "PSS/E RAWX 35 read error: RAWX equipment identity `L.0.0.2.1` is repeated");

  // A DC line with a blank name is named by its place: its terminals name it
  // so, on both roads.
  on_both_roads(doc(R"(,
    "twotermdc": {"fields": ["name", "mdc", "rdc", "setvl", "vschd", "ipr", "ipi"], "data": [[" ", 1, 10.0, 100.0, 500.0, 1, 2]]},
    "sub": {"fields": ["isub"], "data": [[1]]},
    "subnode": {"fields": ["isub", "inode", "ibus"], "data": [[1, 1, 1], [1, 2, 2]]},
    "subterm": {"fields": ["isub", "inode", "type", "eqid", "ibus", "jbus"], "data": [[1, 1, "D", "DC1", 1, 2], [1, 2, "D", "DC1", 2, 1]]})"),
                [](const net::DetailedConnectivity& dc) {
                  ASSERT_EQ(dc.terminals.size(), 2u);
                  // The type hvdc shows that the terminal found its record. Had the name DC1 not
                  // matched the blank one, the type would be the "equipment" given to unknown
                  // keys.
                  for (const auto& t : dc.terminals)
                    EXPECT_EQ(t.equipment.component_type(), "hvdc") << t.equipment.text();
                });
}

TEST(NodeBreaker, RawBlockGrammar) {
  // The block of a written case, cut and altered to show the grammar.
  NbRead base = read_rawx(doc(""));
  ASSERT_TRUE(base.network) << base.error;
  std::string text = ps::write_raw(*base.network, 35).bytes;
  const std::string open = "0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA\n";
  const auto at = text.find(open) + open.size();
  // The block goes in directly after the section line that opens the substation data. Each case
  // works on a copy, so the written text stays as it was for the next case and for the read
  // without a block.
  const auto with_block = [&](const std::string& block) {
    std::string t = text;
    t.insert(at, block);
    return t;
  };
  struct Case {
    std::string block;
    std::string error;  // empty: reads
  };
  const std::vector<Case> cases{
      // The first record is a substation record; a terminator before it
      // leaves the records that follow without one.
      {"0 / END OF SUBSTATION NODE DATA\n1, 2, '1'\n",
       "PSS/E substation switching device has no enclosing substation"},
      {"1.5, 'S'\n", "PSS/E substation record has no integer IS value"},
      {"1, 'S'\n1, 'N1', 1\n0 / END OF SUBSTATION NODE DATA\n0 / END OF SUBSTATION SWITCHING "
       "DEVICE DATA\n1, 1, 'M'\n",
       "PSS/E substation terminal has 3 fields; expected 4, 5, or 6"},
      {"1, 'S'\n1, 'N1', 1\n0 / END OF SUBSTATION NODE DATA\n0 / END OF SUBSTATION SWITCHING "
       "DEVICE DATA\n1, 1, 'M', 1, 2, 3, 4\n",
       "PSS/E substation terminal has 7 fields; expected 4, 5, or 6"},
      // Comments are passed over; a cut-off block is applied as read; after
      // the terminal terminator a record opens a substation.
      {"@ comment\n/ comment\n1, 'S'\n1, 'N1', 1\n0 / END OF SUBSTATION NODE DATA\n"
       "0 / END OF SUBSTATION SWITCHING DEVICE DATA\n1, 1, 'M', '1'\n"
       "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n2, 'T'\n2, 'N', 2\n",
       ""},
      // Terminator words count in any letter case and anywhere in the
      // line; the node data comes before switching devices, terminals and
      // the block's end when a line holds several.
      {"1, 'S'\n1, 'N1', 1\n0 / data: End Of Substation Node Data\n"
       "0 / end of substation data, END OF SUBSTATION switching device data\n1, 1, 'M', '1'\n"
       "0 / END OF SUBSTATION TERMINAL DATA\n2, 'T'\n2, 'N', 2\n",
       ""},
  };
  for (const auto& c : cases) {
    NbRead r = read_raw(with_block(c.block));
    if (c.error.empty()) {
      ASSERT_TRUE(r.network) << r.error;
      const auto& dc = **(*r.network)->detailed_connectivity;
      // The cases that read describe the same two substations, with node 1 in the first and node 2
      // in the second. Two terminals result: the machine's at the first node and that of the
      // busbar section made for the second.
      EXPECT_EQ(dc.substations.size(), 2u);
      ASSERT_EQ(dc.connectivity_nodes.size(), 2u);
      EXPECT_EQ(dc.connectivity_nodes[1].component.text(), "connectivity_node/2/2");
      ASSERT_EQ(dc.terminals.size(), 2u);
      EXPECT_EQ(dc.terminals[0].equipment.component_type(), "generator");
    } else {
      // A failure in a RAW block carries the RAWX prefix too, which tests comparing whole messages
      // have to expect.
      EXPECT_EQ(r.error, "PSS/E RAWX 35 read error: " + c.error) << c.block;
    }
  }
  // Without a block nothing changes.
  NbRead plain = read_raw(text);
  ASSERT_TRUE(plain.network);
  const auto& detail = (*plain.network)->detailed_connectivity;
  // A network without substations may come with no detail at all or with a detail that has none,
  // so the check accepts both and opens the optional in the second case alone.
  EXPECT_TRUE(!detail || (*detail)->substations.empty());
}

TEST(NodeBreaker, RawBlockFailuresComeInTableOrder) {
  // A block's substations each bring their own nodes, switching devices and
  // terminals, but its failures come as if the tables were read one after
  // the other: a field that does not type anywhere first, then substations,
  // nodes, switching devices and terminals, each table's first failing row.
  NbRead base = read_rawx(doc(""));
  ASSERT_TRUE(base.network) << base.error;
  const std::string text = ps::write_raw(*base.network, 35).bytes;
  const std::string open = "0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA\n";
  const auto at = text.find(open) + open.size();
  // The substations are joined in the order given and placed behind the section line. Their order
  // matters to the test, since it asks whether a failure in a later substation can come before one
  // in an earlier one.
  const auto read_block = [&](const std::vector<std::string>& subs) {
    std::string t = text;
    std::string block;
    for (const auto& s : subs) block += s;
    t.insert(at, block);
    return read_raw(t);
  };
  // A substation record, its node rows, switching device rows and terminal
  // rows.
  const auto sub = [](std::string head, std::string nodes, std::string switches,
                      std::string terminals) {
    // Row texts are passed with their own line ends and may be empty, while the three terminators
    // are written regardless. That way a substation is complete even when it has no switches or
    // terminals.
    return head + "\n" + nodes + "0 / END OF SUBSTATION NODE DATA\n" + switches +
           "0 / END OF SUBSTATION SWITCHING DEVICE DATA\n" + terminals +
           "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n";
  };
  // Substation 1 on bus 1 (the generator's), 2 on bus 2 (the load's), 3 on
  // bus 3.
  const std::string good1 =
      sub("1, 'S'", "1, 'N1', 1\n2, 'N2', 1\n", "1, 2, '1'\n", "1, 1, 'M', '1'\n");
  const std::string good2 = sub("2, 'T'", "1, 'N', 2\n", "", "2, 1, 'L', '1'\n");
  {
    NbRead r = read_block({good1, good2});
    ASSERT_TRUE(r.network) << r.error;
    EXPECT_EQ((**(*r.network)->detailed_connectivity).substations.size(), 2u);
  }
  // The "x" stands where a node number belongs, so the row fails when its fields are typed, before
  // any table is put together. The other blocks type well and fail later, when references are
  // resolved.
  const std::string bad_type = sub("3, 'U'", "1, 'N', 3\n", "1, x, '1'\n", "");
  const std::string unknown_bus1 = sub("1, 'S'", "1, 'N1', 7\n", "", "");
  const std::string unknown_bus2 = sub("2, 'T'", "1, 'N', 7\n", "", "");
  const std::string unknown_node1 = sub("1, 'S'", "1, 'N1', 1\n", "1, 9, '1'\n", "");
  const std::string unknown_node2 = sub("2, 'T'", "1, 'N', 2\n", "1, 5, '1'\n", "");
  const std::string repeated_node2 = sub("2, 'T'", "1, 'N', 2\n1, 'M', 2\n", "", "");
  // The load's terminal at a node of bus 1.
  const std::string wrong_bus1 = sub("1, 'S'", "1, 'N1', 1\n", "", "2, 1, 'L', '1'\n");
  const std::string wrong_bus2 = sub("2, 'T'", "1, 'N', 2\n", "", "1, 1, 'M', '1'\n");
  // A generator no element table has.
  const std::string outside1 = sub("1, 'S'", "1, 'N1', 1\n", "", "1, 1, 'M', '9'\n");
  const std::string again1 = sub("1, 'again'", "", "", "");
  const std::string prefix = "PSS/E RAWX 35 read error: ";
  // A case states its failure as a text, as another block that must behave alike, or as both. The
  // comparison with another block also covers the findings, which the text alone would not.
  struct Case {
    std::vector<std::string> block;
    std::vector<std::string> alone;  // a block with the same failure and findings, or none
    std::string error;               // the failure, when given
  };
  const std::vector<Case> cases{
      // A typing failure late in the block comes before any failure of the
      // build, and the terminals' findings go with the build.
      {{unknown_bus1, bad_type}, {bad_type}, ""},
      {{unknown_node1, good2, bad_type}, {bad_type}, ""},
      {{outside1, bad_type}, {bad_type}, ""},
      // A repeated substation after a failing switching device or node.
      {{unknown_node1, good2, again1}, {}, "RAWX substation 1 is repeated"},
      {{unknown_bus1, good2, again1}, {}, "RAWX substation 1 is repeated"},
      // A node failure of a later substation before a switching device's
      // or a terminal's of an earlier one.
      {{unknown_node1, repeated_node2}, {}, "RAWX substation 2 repeats node 1"},
      {{wrong_bus1, repeated_node2}, {}, "RAWX substation 2 repeats node 1"},
      {{unknown_node1, unknown_bus2}, {}, "RAWX node refers to unknown bus 7"},
      // Within a substation's nodes, the row order decides between a
      // repeated number and another failure.
      {{sub("1, 'S'", "1, 'N', 1\n1, 'M', 1\n2, 'B', 7\n", "", "")},
       {},
       "RAWX substation 1 repeats node 1"},
      {{sub("1, 'S'", "2, 'B', 7\n1, 'N', 1\n1, 'M', 1\n", "", "")},
       {},
       "RAWX node refers to unknown bus 7"},
      // A switching device's failure before an earlier substation's
      // terminal's, whose findings go.
      {{wrong_bus1, unknown_node2}, {good1, unknown_node2}, "RAWX switch refers to unknown node 2/5"},
      {{outside1, unknown_node2}, {good1, unknown_node2}, ""},
      // Terminals fail at their first failing row, keeping the findings of
      // the rows before it.
      {{wrong_bus1, good2},
       {},
       "RAWX equipment terminal at node 1/1 names bus 2, but the node belongs to bus 1"},
      {{outside1, wrong_bus2},
       {},
       "RAWX equipment terminal at node 2/1 names bus 1, but the node belongs to bus 2"},
  };
  // Counting by the start of the finding picks out one code, whatever equipment the message goes
  // on to name.
  const auto remarks = [](const NbRead& r) {
    std::size_t n = 0;
    for (const auto& f : r.findings) n += f.starts_with("READ.PSSE.RETAINED_SOURCE_ONLY");
    return n;
  };
  for (const auto& c : cases) {
    NbRead r = read_block(c.block);
    std::string context;
    for (const auto& b : c.block) context += b;
    ASSERT_FALSE(r.network) << context;
    if (!c.error.empty()) { EXPECT_EQ(r.error, prefix + c.error) << context; }
    // Equal errors and equal findings mean that the earlier trouble in the block left no trace.
    // For example, the outside machine's remark must be gone when a later field does not type.
    if (!c.alone.empty()) {
      NbRead alone = read_block(c.alone);
      ASSERT_FALSE(alone.network);
      EXPECT_EQ(r.error, alone.error) << context;
      EXPECT_EQ(r.findings, alone.findings) << context;
    }
  }
  // The remark of a terminal naming outside equipment stays with a read
  // that succeeds, or fails at a later terminal.
  const std::size_t before = remarks(read_block({good1, good2}));
  NbRead kept = read_block({outside1, good2});
  ASSERT_TRUE(kept.network) << kept.error;
  EXPECT_EQ(remarks(kept), before + 1);
  EXPECT_EQ(remarks(read_block({outside1, wrong_bus2})), before + 1);
}

TEST(NodeBreaker, RevisionThirtyFourSwitchedShuntIdentity) {
  // Revision 34 switched shunts have no identifier: a terminal names them "1".
  NbRead base = read_rawx(doc(R"(,
    "swshunt": {"fields": ["ibus", "shntid", "modsw", "stat", "binit", "n1", "b1"], "data": [[2, "7", 0, 1, 10.0, 1, 10.0]]},
    "sub": {"fields": ["isub"], "data": [[1]]},
    "subnode": {"fields": ["isub", "inode", "ibus"], "data": [[1, 1, 2]]},
    "subterm": {"fields": ["isub", "inode", "type", "eqid", "ibus"], "data": [[1, 1, "S", "7", 2]]})"));
  ASSERT_TRUE(base.network) << base.error;
  // The shunt is called "7" in the document. Revision 34 has no place for that, so its terminal
  // must be written as "1" to be found again, while revision 35 has an identifier column. Both
  // must end at a shunt with no remark about unknown equipment.
  for (std::uint32_t rev : {34u, 35u}) {
    auto raw = ps::write_raw(*base.network, rev);
    NbRead back = read_raw(raw.bytes);
    ASSERT_TRUE(back.network) << rev << back.error;
    const auto& dc = **(*back.network)->detailed_connectivity;
    ASSERT_EQ(dc.terminals.size(), 1u) << raw.bytes;
    EXPECT_EQ(dc.terminals[0].equipment.component_type(), "shunt") << rev << "\n" << raw.bytes;
    for (const auto& f : back.findings)
      EXPECT_EQ(f.find("RETAINED_SOURCE_ONLY"), std::string::npos) << f;
  }
}

TEST(NodeBreaker, EmissionNumbersAndDefaults) {
  net::BalancedNetwork n("x", 100.0);
  auto& body = n.make_mut();
  body.buses.mut().push_back(net::Bus{});
  body.buses.mut()[0].id = 10;
  body.buses.mut()[0].vm = 1.02;
  net::DetailedConnectivity dc;
  const auto id = [](std::string_view t, std::string_view l) {
    return net::ComponentId::create(t, l).value();
  };
  // The four local ids cover the ways a substation gets its number. "S5" has 5 in its metadata,
  // "7" is a positive number by itself, and "A" and "0" offer nothing usable and take the free
  // numbers 1 and 2 in turn.
  const char* locals[] = {"S5", "7", "A", "0"};
  for (const char* l : locals) {
    dc.substations.push_back(net::Substation{id("substation", l), {}, {}, {}});
    net::VoltageLevel vl{.component = id("voltage_level", l),
                         .substation = id("substation", l),
                         .nominal_kv = 138.0,
                         .low_voltage_limit_kv = {},
                         .high_voltage_limit_kv = {},
                         .topology_kind = net::TopologyKind::node_breaker,
                         .buses = {}};
    dc.voltage_levels.push_back(vl);
  }
  dc.component_metadata.push_back(
      net::ComponentMetadata{.component = id("substation", "S5"),
                             .name = {},
                             .equipment_container = {},
                             .aliases = {},
                             .external_identifiers = {},
                             .properties = {{"psse_isub", "5"}, {"owner", "x"}},
                             .fictitious = false});
  // Nodes of substation "A": stated 1 and 3, two without a number.
  for (std::optional<std::int32_t> number :
       std::vector<std::optional<std::int32_t>>{1, std::nullopt, 3, std::nullopt})
    dc.connectivity_nodes.push_back(net::ConnectivityNode{
        id("connectivity_node", "A" + std::to_string(dc.connectivity_nodes.size())),
        id("voltage_level", "A"), number, 10});
  // The device is open and of a kind the table has no code for. The expected row below shows it as
  // type 3 with status 0, between nodes 1 and 2.
  net::TopologySwitch sw{
      .component = id("switch", "LB"),
      .voltage_level = id("voltage_level", "A"),
      .kind = net::TopologySwitchKind::load_break_switch,
      .endpoint1 = {net::TopologyEndpointKind::node, id("connectivity_node", "A0")},
      .endpoint2 = {net::TopologyEndpointKind::node, id("connectivity_node", "A1")},
      .open = true,
      .retained = false};
  dc.switches.push_back(sw);
  // The second device differs in its identity and ends at a bus instead of a node. It cannot
  // become a row, yet it is still counted among the two load break switches in the notes.
  sw.component = id("switch", "BB");
  sw.endpoint2 = {net::TopologyEndpointKind::bus, id("bus", "x")};
  dc.switches.push_back(sw);
  body.detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(dc));

  rx::TableObject tables;
  FindingCollector c;
  ASSERT_FALSE(rx::write_substations(tables, n, c));
  const auto column = [&](std::string_view table, std::size_t field) {
    std::vector<std::string> out;
    for (const auto& row : tables.find(table)->get("data")->as_array())
      out.push_back(json::to_compact(row.as_array()[field]));
    return out;
  };
  EXPECT_EQ(column("sub", 0), (std::vector<std::string>{"5", "7", "1", "2"}));
  // The nodes state 1, nothing, 3 and nothing. The second takes 2, the first free number, and the
  // fourth takes 4, because 3 is taken by a node that states it.
  EXPECT_EQ(column("subnode", 1), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(column("subnode", 0), (std::vector<std::string>{"1", "1", "1", "1"}));
  // Column 5 is the voltage magnitude. The nodes have no metadata to take it from, so the value of
  // their bus, 1.02, is written.
  EXPECT_EQ(column("subnode", 5), (std::vector<std::string>{"1.02", "1.02", "1.02", "1.02"}));
  EXPECT_EQ(json::to_compact(tables.find("subswd")->get("data")->as_array()[0]),
            R"([1,1,2,"LB","",3,0,1,0.0,0.0,0.0,0.0])");
  std::vector<std::string> messages;
  for (const auto& d : c.findings) messages.emplace_back(d.message());
  // One metadata value is lost: `owner`. The other property, `psse_isub`, has a column and was
  // used for the substation number, so it is not counted.
  const std::vector<std::string> expected{
      "1 detailed component metadata value(s) dropped: PSS/E RAWX emits only its named "
      "substation, node, switch, and terminal fields",
      "2 load break switch kind(s) emitted as disconnectors: PSS/E RAWX has no distinct load "
      "break switch code",
      "1 detailed topology switch record(s) dropped: PSS/E RAWX `subswd` requires two "
      "connectivity node endpoints"};
  EXPECT_EQ(messages, expected);

  // The RAWX writer allocates the missing numbers itself and says so.
  auto written = rawx_written(n);
  ASSERT_TRUE(written) << written.error().display();
  std::size_t allocated = 0;
  for (const auto& d : written.value().notes)
    allocated += d.message() ==
                 "2 connectivity node(s) state no PSS/E node number; RAWX requires one, so "
                 "deterministic positive numbers were allocated within each substation";
  EXPECT_EQ(allocated, 1u);
}

TEST(NodeBreaker, NodeNumbersAllocatedPerSubstation) {
  // Substation S holds levels V and W (W named twice, the later naming S
  // again through an identity of its own); level X has no substation and
  // level Y is not in the detail.
  const auto id = [](std::string_view t, std::string_view l) {
    return net::ComponentId::create(t, l).value();
  };
  // A level without a substation is written with an empty optional, which is how the cases build a
  // node whose substation cannot be found.
  const auto level = [&](std::string_view l, std::optional<std::string_view> sub) {
    std::optional<net::ComponentId> s;
    if (sub) s = id("substation", *sub);
    return net::VoltageLevel{.component = id("voltage_level", l),
                             .substation = s,
                             .nominal_kv = 138.0,
                             .low_voltage_limit_kv = {},
                             .high_voltage_limit_kv = {},
                             .topology_kind = net::TopologyKind::node_breaker,
                             .buses = {}};
  };
  struct Node {
    const char* level;
    std::optional<std::int32_t> number;
  };
  struct Case {
    std::vector<Node> nodes;
    // An empty list means the network needed no change, and the function is then expected to
    // return no copy at all. A filled list gives the number of each node in node order, with an
    // empty entry for a node that stays without one.
    std::vector<std::optional<std::int32_t>> numbers;  // empty: no copy
    std::size_t allocated, renumbered;
    std::string error;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // In the third case V states 1 and 2 and W repeats 1. The repeat stands in another level, so it
  // moves to 3, and the node without a number gets 4. A repeat within one level is an error
  // instead. With the largest 32-bit number already given, the search for a free one starts over
  // at 1.
  const Case cases[] = {
      {{{"V", 1}, {"W", 2}}, {}, 0, 0, ""},
      // Free numbers from the last one given, past those stated anywhere
      // in the substation; a node in no level keeps none.
      {{{"V", std::nullopt}, {"V", 1}, {"W", 3}, {"W", std::nullopt}, {"Y", std::nullopt},
        {"V", std::nullopt}},
       {2, 1, 3, 4, std::nullopt, 5}, 3, 0, ""},
      // A number stated in another level of the substation takes a free one.
      {{{"V", 1}, {"W", 1}, {"W", std::nullopt}, {"V", 2}}, {1, 3, 4, 2}, 1, 1, ""},
      {{{"V", 1}, {"V", 1}}, {}, 0, 0,
       "detailed connectivity repeats PSS/E node number 1 in substation substation/S"},
      {{{"V", 1}, {"X", 1}}, {}, 0, 0,
       "connectivity node connectivity_node/n1 has no substation through voltage level "
       "voltage_level/X"},
      {{{"V", kMax}, {"W", kMax}}, {kMax, 1}, 0, 1, ""},
      // Numbers stated out of order are all passed over; each repeat is
      // weighed against the level that stated the number first.
      {{{"V", 3}, {"V", 1}, {"V", std::nullopt}, {"W", 2}, {"W", std::nullopt}},
       {3, 1, 4, 2, 5}, 2, 0, ""},
      {{{"V", 1}, {"W", 1}, {"W", 1}}, {1, 2, 3}, 0, 2, ""},
      // The first failing node in node order names the failure.
      {{{"V", 1}, {"X", 1}, {"V", 1}}, {}, 0, 0,
       "connectivity node connectivity_node/n1 has no substation through voltage level "
       "voltage_level/X"},
      {{{"V", 2}, {"V", 2}, {"X", 1}}, {}, 0, 0,
       "detailed connectivity repeats PSS/E node number 2 in substation substation/S"},
  };
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(c);
    const Case& k = cases[c];
    net::BalancedNetwork n("x", 100.0);
    net::DetailedConnectivity dc;
    dc.substations.push_back(net::Substation{id("substation", "S"), {}, {}, {}});
    // W appears twice, first without a substation and then with S. The cases that put nodes into W
    // succeed, so the later entry is the one that counts. Y is absent here, and its nodes keep
    // what they have.
    dc.voltage_levels = {level("V", "S"), level("W", std::nullopt), level("X", std::nullopt),
                         level("W", "S")};
    for (const Node& node : k.nodes)
      dc.connectivity_nodes.push_back(net::ConnectivityNode{
          id("connectivity_node", "n" + std::to_string(dc.connectivity_nodes.size())),
          id("voltage_level", node.level), node.number, 10});
    n.make_mut().detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(dc));
    // The counters start at 9 so that a function that leaves them untouched is caught in the cases
    // that expect 0.
    std::size_t allocated = 9, renumbered = 9;
    auto r = rx::allocate_node_numbers(n, allocated, renumbered);
    if (!k.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().display().find(k.error), std::string::npos) << r.error().display();
      continue;
    }
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(allocated, k.allocated);
    EXPECT_EQ(renumbered, k.renumbered);
    ASSERT_EQ(r.value().has_value(), !k.numbers.empty());
    if (k.numbers.empty()) continue;
    std::vector<std::optional<std::int32_t>> numbers;
    for (const auto& node : (**(*r.value())->detailed_connectivity).connectivity_nodes)
      numbers.push_back(node.node_number);
    EXPECT_EQ(numbers, k.numbers);
  }
}

TEST(NodeBreaker, EmissionRepeatedIdentitiesTakeTheLaterRecord) {
  // Two metadata records of one substation and of one node, and two nodes
  // of one identity: the later record is the one written and looked up.
  net::BalancedNetwork n("x", 100.0);
  auto& body = n.make_mut();
  body.buses.mut().push_back(net::Bus{});
  body.buses.mut()[0].id = 10;
  net::DetailedConnectivity dc;
  const auto id = [](std::string_view t, std::string_view l) {
    return net::ComponentId::create(t, l).value();
  };
  dc.substations.push_back(net::Substation{id("substation", "S"), {}, {}, {}});
  dc.voltage_levels.push_back(net::VoltageLevel{.component = id("voltage_level", "V"),
                                                .substation = id("substation", "S"),
                                                .nominal_kv = 138.0,
                                                .low_voltage_limit_kv = {},
                                                .high_voltage_limit_kv = {},
                                                .topology_kind = net::TopologyKind::node_breaker,
                                                .buses = {}});
  const auto meta = [&](net::ComponentId c, std::optional<std::string> name,
                        net::Properties properties) {
    dc.component_metadata.push_back(net::ComponentMetadata{.component = std::move(c),
                                                           .name = std::move(name),
                                                           .equipment_container = {},
                                                           .aliases = {},
                                                           .external_identifiers = {},
                                                           .properties = std::move(properties),
                                                           .fictitious = false});
  };
  meta(id("substation", "S"), "first", {{"psse_isub", "5"}});
  meta(id("connectivity_node", "N"), "first", {{"psse_stat", "0"}});
  meta(id("substation", "S"), "second", {{"psse_isub", "9"}});
  // The later record of the node has no properties. Since it replaces the earlier one and is not
  // merged with it, the stated status "0" is gone and the row below shows 1.
  meta(id("connectivity_node", "N"), "second", {});
  // The identity N is given to two nodes with the numbers 1 and 3, with M between them. All three
  // become rows, but a lookup by identity can give just one of the two.
  for (auto [local, number] : std::vector<std::pair<const char*, std::int32_t>>{
           {"N", 1}, {"M", 2}, {"N", 3}})
    dc.connectivity_nodes.push_back(net::ConnectivityNode{
        id("connectivity_node", local), id("voltage_level", "V"), number, 10});
  dc.switches.push_back(net::TopologySwitch{
      .component = id("switch", "W"),
      .voltage_level = id("voltage_level", "V"),
      .kind = net::TopologySwitchKind::breaker,
      .endpoint1 = {net::TopologyEndpointKind::node, id("connectivity_node", "N")},
      .endpoint2 = {net::TopologyEndpointKind::node, id("connectivity_node", "M")},
      .open = false,
      .retained = false});
  body.detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(dc));

  rx::TableObject tables;
  FindingCollector c;
  ASSERT_FALSE(rx::write_substations(tables, n, c));
  const auto rows = [&](std::string_view table) {
    std::vector<std::string> out;
    for (const auto& row : tables.find(table)->get("data")->as_array())
      out.push_back(json::to_compact(row));
    return out;
  };
  EXPECT_TRUE(rows("sub")[0].starts_with(R"([9,"second",)")) << rows("sub")[0];
  const auto nodes = rows("subnode");
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_TRUE(nodes[0].starts_with(R"([9,1,"second",10,1,)")) << nodes[0];
  EXPECT_TRUE(nodes[2].starts_with(R"([9,3,"second",10,1,)")) << nodes[2];
  // The switch refers to N by identity and gets 3, the number of the later node, although the
  // first row written for N has 1.
  EXPECT_TRUE(rows("subswd")[0].starts_with(R"([9,3,2,"W",)")) << rows("subswd")[0];
}

TEST(NodeBreaker, SystemSwitchingDevices) {
  NbRead r = read_rawx(doc(
      R"(, "sysswd": {"fields": ["ibus", "jbus", "ckt", "xpu", "rate1", "rate2", "stat", "name", "foo"],
      "data": [[1, 2, "B1", 0.0, 250.0, 100.0, 1, null, 1], [1, 2, null, 0.0, 0.0, 0.0, 0, "S", 1],
               [2, 1, 7, 0.0001, null, null, null, null, 1]]})"));
  ASSERT_TRUE(r.network) << r.error;
  const auto& sw = *(*r.network)->switches;
  ASSERT_EQ(sw.size(), 3u);
  // A missing circuit becomes "1", and so does one that is a number and not a text: the third row
  // has 7, which is left out of the uid and kept in the extras.
  EXPECT_EQ(sw[0].uid, "1-2-B1");
  EXPECT_EQ(sw[1].uid, "1-2-1");
  EXPECT_EQ(sw[2].uid, "2-1-1");
  // A first rating of 0 means no rating, so the second device has none. The third has a null
  // status and counts as closed.
  EXPECT_EQ(sw[0].thermal_rating, 250.0);
  EXPECT_FALSE(sw[1].thermal_rating);
  EXPECT_FALSE(sw[1].closed);
  EXPECT_TRUE(sw[2].closed);
  EXPECT_FALSE(sw[0].extras.contains("psse_name"));
  EXPECT_EQ(sw[2].extras.at("psse_ckt").as_u64(), 7u);
  // The unknown column is reported once for the table, not once per row. The remark about
  // impedance names device 3 alone, because the other two have 0.0 there.
  const std::vector<std::string> expected{
      "READ.PSSE.FIELD_DROPPED PSS/E RAWX table `sysswd` fields foo are not modeled; retained "
      "only in the same format source",
      "READ.PSSE.RETAINED_SOURCE_ONLY PSS/E RAWX system switching device 3 (2 to 1) carries XPU "
      "in extras; the typed switch model has no impedance field"};
  std::vector<std::string> switching;
  for (const auto& f : r.findings)
    if (f.find("sysswd") != std::string::npos || f.find("switching device") != std::string::npos)
      switching.push_back(f);
  EXPECT_EQ(switching, expected);

  // Written back: circuits per unordered pair, explicit ratings.
  rx::TableObject tables;
  kelvane::tx::format::LossReport losses;
  rx::TreeSink sink(tables);
  rx::emit_system_switching_devices(sink, *r.network, losses);
  const auto& rows = tables.find("sysswd")->get("data")->as_array();
  std::vector<std::string> ckts;
  for (const auto& row : rows) ckts.push_back(row.as_array()[2].as_string());
  // The third device runs from 2 to 1 and so shares its pair with the first two. Its default "1"
  // is already taken there by the second, so it is written as "2".
  EXPECT_EQ(ckts, (std::vector<std::string>{"B1", "1", "2"}));
  EXPECT_EQ(json::to_compact(rows[0]),
            R"([1,2,"B1",0.0,250.0,100.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1,1,1,1,""])");
  EXPECT_TRUE(losses.empty());

  // Rating set names beside explicit ratings are dropped with one note.
  net::BalancedNetwork n = *r.network;
  // The other rows have explicit ratings, and one table cannot hold both forms. losses was empty
  // up to here, so the single entry below stems from this name.
  n.make_mut().switches.mut()[1].extras.insert_or_assign("psse_rsetnam", json::Value("SET"));
  rx::TableObject mixed;
  rx::TreeSink mixed_sink(mixed);
  rx::emit_system_switching_devices(mixed_sink, n, losses);
  ASSERT_EQ(losses.entries().size(), 1u);
  EXPECT_EQ(losses.entries()[0].code, kelvane::core::diagnostic::WriterKind::FieldDropped);
  EXPECT_EQ(losses.entries()[0].count, 1u);
  EXPECT_EQ(kelvane::tx::format::LossReport::message(losses.entries()[0]),
            "1 system switching device rating set name(s) dropped: one RAWX `sysswd` table cannot "
            "mix `rsetnam` rows with explicit RATE1-RATE12 rows");
}

// A RAWX write puts into the report it is handed its RAW pass's notes, what
// that pass loses and every note after that (the substation tables', a
// text's quotes, the solver's): its result carries no notes of its own, and
// rendered each note reads once.
TEST(NodeBreaker, RawxLossesAndDocumentNotesGoToTheReport) {
  std::string text = doc(kSubstationTables);
  // The replaced text is seven characters long, quotes included. The new name has an escaped quote
  // within it, which the writer cannot keep as it is and has to report as a changed text cell.
  text.replace(text.find("\"North\""), 7, R"("No\"rth")");
  NbRead r = read_rawx(text);
  ASSERT_TRUE(r.network) << r.error;
  net::BalancedNetwork n = *r.network;
  net::DetailedConnectivity dc = **n->detailed_connectivity;
  dc.omitted_fields.push_back(
      net::OmittedField{.component = dc.component_metadata.front().component,
                        .field = net::OmittedFieldName::active_power});
  n.make_mut().detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(dc));
  n.make_mut().solver = net::SolverParams{};
  auto& unit = n.make_mut().generators.mut()[0];
  // Equal reactive limits leave the machine no range. This gives the RAW pass something to report,
  // which the check that more than three entries exist relies on.
  unit.qmax = unit.qmin;  // written as not regulating

  kelvane::tx::format::LossReport losses;
  auto own = rx::write_json(n, losses);
  ASSERT_TRUE(own) << own.error().display();
  auto plain = rx::write_json(n);
  ASSERT_TRUE(plain);
  EXPECT_EQ(own.value().bytes, plain.value().bytes);

  using kelvane::core::diagnostic::WriterKind;
  std::vector<std::tuple<WriterKind, std::string, std::size_t, std::string>> entries;
  for (const auto& e : losses.entries())
    entries.emplace_back(e.code, e.element, e.count,
                         kelvane::tx::format::LossReport::message(e).substr(0, 40));
  // The last three entries are the ones added after the RAW pass: the omission marker, the text
  // cell and the solver. Messages are cut to 40 characters, so the end of their wording is not
  // fixed here.
  const std::vector<std::tuple<WriterKind, std::string, std::size_t, std::string>> tail{
      {WriterKind::FieldDropped, "detailed connectivity", 1,
       "1 detailed source omission marker(s) dro"},
      {WriterKind::ValueSubstituted, "text cell", 1, "1 text cell(s) written with their double"},
      {WriterKind::FieldDropped, "network", 1, "solver parameters dropped: PSS/E RAWX 35"},
  };
  // An ASSERT is needed, because the next line steps back three places from the end of the list.
  ASSERT_GT(entries.size(), tail.size());  // the RAW pass's losses come first
  EXPECT_EQ(std::vector(entries.end() - 3, entries.end()), tail);

  EXPECT_TRUE(own.value().diagnostics.empty());
  EXPECT_TRUE(plain.value().diagnostics.empty());
  std::vector<kelvane::core::diagnostic::Diagnostic> rendered;
  losses.render(kelvane::core::diagnostic::codes::EMIT_PSSE_FAMILY, rendered);
  ASSERT_EQ(rendered.size(), entries.size());
  // Every pair is compared once, with j starting after i. Two notes with one text would mean that
  // the RAW pass and the RAWX writer both reported the same loss.
  for (std::size_t i = 0; i < rendered.size(); ++i)
    for (std::size_t j = i + 1; j < rendered.size(); ++j)
      EXPECT_NE(rendered[i].message(), rendered[j].message()) << "noted twice";
}

TEST(NodeBreaker, NestedSwitchCellsWrittenWhole) {
  // A kept sysswd cell may be any JSON value; arrays and objects are written
  // whole, laid out as the pretty writer lays out the whole document.
  NbRead r = read_rawx(doc(
      R"(, "sysswd": {"fields": ["ibus", "jbus", "ckt", "stat", "name"],
      "data": [[1, 2, "B1", 1, ["a", {"k": [1, 2.5, {}], "e": []}]], [2, 1, "B2", 0, {"x": null}]]})"));
  ASSERT_TRUE(r.network) << r.error;
  auto written = rx::write_json(*r.network);
  ASSERT_TRUE(written) << written.error().display();
  const std::string& text = written.value().bytes;
  auto tree = json::parse_document(text);
  ASSERT_TRUE(tree) << text;
  // Parsing the written text and laying it out again must give the same characters. A nested cell
  // with its own indentation or spacing would show up as a difference.
  EXPECT_EQ(json::to_pretty(tree.value()) + "\n", text);
  const auto& rows = tree.value().get("network")->get("sysswd")->get("data")->as_array();
  ASSERT_EQ(rows.size(), 2u);
  // The name is the last column, so back() reaches it. The object comes out with "e" before "k",
  // though the document had them the other way round.
  EXPECT_EQ(json::to_compact(rows[0].as_array().back()), R"(["a",{"e":[],"k":[1,2.5,{}]}])");
  EXPECT_EQ(json::to_compact(rows[1].as_array().back()), R"({"x":null})");
}

TEST(NodeBreaker, RegulatedNodeWithoutConnectivity) {
  NbRead r = read_rawx(doc(""));
  ASSERT_TRUE(r.network) << r.error;
  EXPECT_FALSE((*(*r.network)->generators)[0].regulating_terminal);
  std::size_t dropped = 0;
  // Without substation tables the default generator's node 2 leads nowhere, so the reference is
  // dropped and the read still succeeds. Comparing whole findings makes the bus and node numbers
  // part of the check.
  for (const auto& f : r.findings)
    dropped += f ==
               "READ.PSSE.REFERENCE_DROPPED PSS/E generator at bus 1: node 2 at regulated "
               "bus 1 has no detailed connectivity terminal";
  EXPECT_EQ(dropped, 1u);
  NbRead bad = read_rawx(
      doc("", kOneLoad, R"([[1, "1", 20.0, 0.0, 50.0, -50.0, 1.02, 0, 2147483648, 100.0, 1]])"));
  // The RAW pass meets the out-of-range node first.
  EXPECT_NE(bad.error.find("outside the i32 range"), std::string::npos) << bad.error;
}

// The fuzz seed with every element kind and two substations: RAWX and RAW 35
// both carry it unchanged.
TEST(NodeBreaker, EveryElementKindRoundTrips) {
  const auto seed =
      std::filesystem::path(KELVANE_SOURCE_DIR) / "fuzz" / "corpus" / "rawx" / "nodebreaker.rawx";
  if (!std::filesystem::exists(seed)) GTEST_SKIP() << "no seed";
  const std::string text = kelvane::testing::slurp(seed);
  NbRead first = read_rawx(text);
  ASSERT_TRUE(first.network) << first.error;
  for (const auto& f : first.findings)
    EXPECT_EQ(f.find("RETAINED_SOURCE_ONLY PSS/E RAWX terminal"), std::string::npos) << f;
  const auto& dc = **(*first.network)->detailed_connectivity;
  // No node is left without equipment in this document, so no busbar sections are made and the 13
  // terminals are those of the terminal rows.
  EXPECT_EQ(dc.terminals.size(), 13u);
  EXPECT_TRUE(dc.busbar_sections.empty());
  auto written = rx::write_json(*first.network);
  ASSERT_TRUE(written) << written.error().display();
  NbRead again = read_rawx(written.value().bytes);
  ASSERT_TRUE(again.network) << again.error;
  expect_same_structure(**(*again.network)->detailed_connectivity, dc);
  auto rewritten = rx::write_json(*again.network);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten.value().bytes, written.value().bytes);
  {
    // The document's substation rows are those the value-tree road makes
    // from the same element tables.
    auto parsed = json::parse_document(written.value().bytes);
    ASSERT_TRUE(parsed);
    const rx::TableObject& document = parsed.value().get("network")->as_object();
    rx::TableObject tree = document;
    // The four substation tables are removed from the copy, so what is compared below was built
    // anew from the element tables and the network. Had they stayed, the check might compare the
    // document with itself.
    for (std::string_view t : {"sub", "subnode", "subswd", "subterm"}) tree.erase(t);
    FindingCollector c;
    ASSERT_FALSE(rx::write_substations(tree, *again.network, c));
    for (std::string_view t : {"sub", "subnode", "subswd", "subterm"}) {
      ASSERT_TRUE(document.find(t) && tree.find(t)) << t;
      EXPECT_EQ(json::to_compact(*tree.find(t)), json::to_compact(*document.find(t))) << t;
    }
  }
  for (std::uint32_t rev : {34u, 35u}) {
    NbRead raw = read_raw(ps::write_raw(*first.network, rev).bytes);
    ASSERT_TRUE(raw.network) << rev << ": " << raw.error;
    expect_same_structure(**(*raw.network)->detailed_connectivity, dc);
  }
  // Terminals name the records the RAW reader took, also where a section
  // line names its section in a way only the section order explains.
  std::string text35 = ps::write_raw(*first.network, 35).bytes;
  const std::string marker = "BEGIN SWITCHED SHUNT DATA";
  // Twelve NUL bytes are put into the middle of the section line, so its text no longer gives the
  // section's name. The terminals must still find their switched shunt records.
  text35.replace(text35.find(marker), marker.size(),
                 "BEGIN SWITCHED SHUNT " + std::string(12, '\0') + "DATA");
  NbRead odd = read_raw(text35);
  ASSERT_TRUE(odd.network) << odd.error;
  expect_same_structure(**(*odd.network)->detailed_connectivity, dc);
}

TEST(NodeBreaker, IdentityRowsReadAsTheTablesDo) {
  // Blank, padded and absent identifiers, metered-end signs, transformers
  // of two and three windings and a DC link: the keys read straight from
  // the lines are those the element tables give.
  rx::IdentityLines lines;
  // The four loads have a padded identifier, an empty one, one with blanks around and inside it,
  // and none at all. The negative buses check that the sign is treated alike on both ways of
  // reading.
  lines.load = {"7, '1 ', 1", "-8,'', 1", "9 , ' A B ',1", "10"};
  lines.branch = {"3, -2, 'x', 0.1", "2,3,'  '"};
  lines.transformer = {"5, 4, 0, 'T1', 1", "6, -5, 4, '3 ', 1"};
  lines.swshunt = {"11, 'S', 1"};
  lines.dc = {{"'DC 1', 1, 2", "12, 1", "-13, 1"}};
  const auto& fields = rx::equipment_key_fields();
  for (std::uint32_t rev : {34u, 35u}) {
    const auto rows = rx::identity_rows_from_lines(lines, rev);
    ASSERT_TRUE(rows) << rev;
    auto tables = rx::identity_tables_from_lines(lines, rev);
    ASSERT_TRUE(tables) << tables.error().display();
    for (std::size_t k = 0; k < fields.size(); ++k) {
      auto t = rx::read_table_rows(tables.value(), fields[k].table);
      ASSERT_TRUE(t) << fields[k].table;
      const std::size_t n = t.value() ? t.value()->size() : 0;
      // The row count is compared first, with ASSERT, because the loop below indexes both sides by
      // the same r. A table that is absent counts as having no rows.
      ASSERT_EQ((*rows)[k].size(), n) << rev << " " << fields[k].table;
      if (n == 0) continue;
      const auto columns = rx::key_columns(*t.value(), fields[k].buses, fields[k].id);
      for (std::size_t r = 0; r < n; ++r) {
        // The type "X" is a filler: the two ways are compared on buses and identifier, and neither
        // of those depends on it.
        auto key = rx::key_at(*t.value(), t.value()->row(r), "X", columns);
        ASSERT_TRUE(key) << key.error().display();
        EXPECT_EQ((*rows)[k][r].buses, key.value().buses) << fields[k].table << " " << r;
        EXPECT_EQ((*rows)[k][r].id, key.value().id) << rev << " " << fields[k].table << " " << r;
      }
    }
  }
  // A bus field that is no plain decimal is left to the tables.
  lines.load.push_back("1.5, '1'");
  // The quick reading gives up on the whole set as soon as one bus is not written as a plain whole
  // number. An empty result tells the caller to use the tables instead.
  EXPECT_FALSE(rx::identity_rows_from_lines(lines, 35));
}

TEST(NodeBreaker, RawBlockTextsReachTheirFixedPointInOneRound) {
  // A written block read back writes the same text again, whatever odd
  // identifiers or terminal types the first text held.
  const std::string head =
      "0, 100, 35, 0, 1, 60.0\nT\n\n"
      "0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n"
      "1, 'A', 138.0, 3\n2, 'B', 138.0, 1\n"
      "0 / END OF BUS DATA, BEGIN LOAD DATA\n"
      "1, '1', 1, 0, 0, 10.0, 5.0\n"
      "0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA\n"
      "0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA\n"
      "0 / END OF GENERATOR DATA, BEGIN BRANCH DATA\n"
      "1, 2, '1', 0.01, 0.1, 0.0\n"
      "0 / END OF BRANCH DATA, BEGIN SYSTEM SWITCHING DEVICE DATA\n"
      "0 / END OF SYSTEM SWITCHING DEVICE DATA, BEGIN TRANSFORMER DATA\n"
      "0 / END OF TRANSFORMER DATA, BEGIN AREA DATA\n"
      "0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA\n"
      "0 / END OF TWO-TERMINAL DC DATA, BEGIN VSC DC LINE DATA\n"
      "0 / END OF VSC DC LINE DATA, BEGIN IMPEDANCE CORRECTION DATA\n"
      "0 / END OF IMPEDANCE CORRECTION DATA, BEGIN MULTI-TERMINAL DC DATA\n"
      "0 / END OF MULTI-TERMINAL DC DATA, BEGIN MULTI-SECTION LINE DATA\n"
      "0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA\n"
      "0 / END OF ZONE DATA, BEGIN INTER-AREA TRANSFER DATA\n"
      "0 / END OF INTER-AREA TRANSFER DATA, BEGIN OWNER DATA\n"
      "0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA\n"
      "0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA\n";
  const std::string block =
      "0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DEVICE DATA\n"
      "0 / END OF GNE DEVICE DATA, BEGIN INDUCTION MACHINE DATA\n"
      "0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA\n"
      "1, 'S'\n1, 'N1', 1\n2, 'N2', 2\n"
      "0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA\n"
      "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION EQUIPMENT TERMINAL DATA\n";
  const std::string tail =
      "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n0 / END OF SUBSTATION DATA\nQ\n";
  // A case combines a shunt record, the terminal records and, if needed, a DC link. `bound` is the
  // component type that must occur exactly once among the terminals; left empty, the binding is
  // not checked.
  struct Case {
    std::string shunt;      // the switched shunt record
    std::string terminals;  // the terminal records of substation 1
    std::string bound;      // a component type exactly one terminal names
    std::string dc = "";    // the two-terminal DC records
  };
  const std::vector<Case> cases{
      // A blank identifier is the default one, "1", for the record and
      // for the terminal that names it.
      {"2, '', 1, 0, 1, 1.1, 0.9, 0, 0, 100.0, '', 10.0, 1, 1, 10.0\n",
       "2, 2, 'S', '1'\n1, 1, 'L', '1'\n", "shunt"},
      {"2, '1', 1, 0, 1, 1.1, 0.9, 0, 0, 100.0, '', 10.0, 1, 1, 10.0\n",
       "2, 2, 'S', ''\n1, 1, 'L', ' 1 '\n", "shunt"},
      // A type that is not UTF-8 names no element: kept as outside equipment.
      {"2, '1', 1, 0, 1, 1.1, 0.9, 0, 0, 100.0, '', 10.0, 1, 1, 10.0\n",
       "1, 1,\xfe\xff\xff\xff, 2, '1'\n2, 2, 'S', '1'\n1, 1, 'B', 2, '1'\n", "shunt"},
      {"2, '1', 1, 0, 1, 1.1, 0.9, 0, 0, 100.0, '', 10.0, 1, 1, 10.0\n",
       "2, 2,\xfe\xff\xff\xff, '1'\n2, 2, '\xc3', '1'\n", ""},
      // A DC line with a blank name is named by its place, for the record
      // and for the terminal that names it.
      {"2, '1', 1, 0, 1, 1.1, 0.9, 0, 0, 100.0, '', 10.0, 1, 1, 10.0\n",
       "1, 1, 'D', 2, 'DC1'\n", "hvdc", "'  ', 1, 10.0, 100.0, 500.0\n1\n2\n"},
  };
  // A title that reads like the block's section line opens no section.
  std::string titled = head;
  // The title line is replaced by one that ends in the words of the section line. Since the title
  // belongs to the fixed three header lines, it must not be taken for the start of the block.
  titled.replace(titled.find("\nT\n"), 3, "\n MACHINE DATA, BEGIN SUBSTATION DATA\n");
  std::vector<std::string> texts;
  const std::string dc_section = "BEGIN TWO-TERMINAL DC DATA\n";
  const std::size_t dc_at = head.find(dc_section) + dc_section.size();
  for (const auto& c : cases) {
    std::string text = head + c.shunt + block + c.terminals + tail;
    texts.push_back(text.insert(dc_at, c.dc));
  }
  texts.push_back(titled + cases[0].shunt + block + cases[0].terminals + tail);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The text with the altered title is the one extra entry behind the cases. It uses the shunt
    // and terminals of the first case, so that case's expectations apply to it.
    const Case& c = i < cases.size() ? cases[i] : cases[0];
    const std::string& text = texts[i];
    NbRead first = read_raw(text);
    ASSERT_TRUE(first.network) << first.error << "\n" << c.terminals;
    if (!c.bound.empty()) {
      const auto& dc = **(*first.network)->detailed_connectivity;
      const auto bound = std::count_if(
          dc.terminals.begin(), dc.terminals.end(),
          [&](const auto& t) { return t.equipment.component_type() == c.bound; });
      EXPECT_EQ(bound, 1) << c.terminals;
    }
    // The first text may differ from w1, since the writer brings identifiers into its own form.
    // What must hold is that w1, read and written again, gives w1 once more.
    const std::string w1 = ps::write_raw(*first.network, 35).bytes;
    NbRead second = read_raw(w1);
    ASSERT_TRUE(second.network) << second.error << "\n" << w1;
    EXPECT_EQ(ps::write_raw(*second.network, 35).bytes, w1) << c.terminals;
  }
}

TEST(NodeBreaker, BlockFoundPastLinesThatOnlyMentionTheWord) {
  // The word in the title, a bus name and lines that read like markers
  // but are none: the block opens at the real marker, whatever its
  // spacing; a marker on the last line without a line end opens an empty
  // block.
  const std::string head =
      "0, 100, 35, 0, 1, 60.0\nSUBSTATION title\n\n"
      "0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n"
      "1, 'SubStation A', 138.0, 3\n2, 'B substation', 138.0, 1\n"
      "0 / END OF BUS DATA, BEGIN BRANCH DATA\n"
      "1, 2, '1', 0.01, 0.1, 0.0\n"
      "0 / END OF BRANCH DATA, BEGIN INDUCTION MACHINE DATA\n"
      "0 / substation data follows\n";
  const std::string block =
      "1, 'S'\n1, 'N1', 1\n2, 'N2', 2\n"
      "0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA\n"
      "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION EQUIPMENT TERMINAL DATA\n"
      "1, 1, 'B', 2, '1'\n"
      "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n0 / END OF SUBSTATION DATA\nQ\n";
  // The second marker has leading blanks, the word SUBSTATION before the real name, mixed letter
  // case and a carriage return. It must open the block just as the plain one does.
  for (const std::string marker :
       {"0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA\n",
        "  0 /substation: END OF INDUCTION MACHINE DATA, BEGIN Substation DATA\r\n"}) {
    NbRead r = read_raw(head + marker + block);
    ASSERT_TRUE(r.network) << r.error;
    const auto& dc = **(*r.network)->detailed_connectivity;
    EXPECT_EQ(dc.substations.size(), 1u) << marker;
    EXPECT_EQ(dc.connectivity_nodes.size(), 2u) << marker;
  }
  // Without a line end there is nothing after the marker, and the read has to succeed with no
  // substations instead of running past the end of the text.
  NbRead last = read_raw(head + "0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA");
  ASSERT_TRUE(last.network) << last.error;
  const auto& detail = (*last.network)->detailed_connectivity;
  EXPECT_TRUE(!detail || (*detail)->substations.empty());
}

TEST(NodeBreaker, SectionsOutOfOrderBindTerminalsToTheirOwnRecords) {
  // Transformers before lines and switched shunts before fixed shunts put
  // the records of one kind after those of the other in the shared tables;
  // each terminal still names its own record.
  const auto text = [](int fixed_bus) {
    // The bus of the fixed shunt is used for its record and for both fields of its terminal, so
    // node and bus stay in step: node 3 is on bus 3 and node 2 on bus 2.
    const std::string f = std::to_string(fixed_bus);
    return "0, 100, 35, 0, 1, 60.0\nT\n\n"
           "0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n"
           "1, 'A', 138.0, 3\n2, 'B', 138.0, 1\n3, 'C', 13.8, 1\n"
           "0 / END OF BUS DATA, BEGIN SWITCHED SHUNT DATA\n"
           "2, '1', 1, 0, 1, 1.1, 0.9, 0, 0, 100.0, '', 10.0, 1, 1, 10.0\n"
           "0 / END OF SWITCHED SHUNT DATA, BEGIN FIXED SHUNT DATA\n" +
           f + ", 'F1', 1, 0.0, 5.0\n"
               "0 / END OF FIXED SHUNT DATA, BEGIN TRANSFORMER DATA\n"
               "2, 3, 0, 'T1', 1, 1, 1\n0.0, 0.05, 100.0\n1.0, 0.0\n1.0, 0.0\n"
               "0 / END OF TRANSFORMER DATA, BEGIN BRANCH DATA\n"
               "1, 2, '1', 0.01, 0.1, 0.0\n"
               "0 / END OF BRANCH DATA, BEGIN INDUCTION MACHINE DATA\n"
               "0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA\n"
               "1, 'S'\n1, 'N1', 1\n2, 'N2', 2\n3, 'N3', 3\n"
               "0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA\n"
               "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION EQUIPMENT "
               "TERMINAL DATA\n"
               "1, 1, 'B', 2, '1'\n2, 2, 'B', 1, '1'\n2, 2, '2', 3, 'T1'\n3, 3, '2', 2, 'T1'\n"
               "2, 2, 'S', '1'\n" +
           f + ", " + f +
           ", 'F', 'F1'\n"
           "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n0 / END OF SUBSTATION DATA\nQ\n";
  };
  for (const int fixed_bus : {3, 2}) {
    NbRead first = read_raw(text(fixed_bus));
    ASSERT_TRUE(first.network) << first.error;
    const net::BalancedNetwork& n = *first.network;
    ASSERT_EQ(n->branches->size(), 2u);
    ASSERT_EQ(n->shunts->size(), 2u);
    // The equipment each terminal type code names: its type and uid (a
    // two-winding transformer's terminals name its branch).
    std::map<std::string, std::string> expected;
    // The line starts at bus 1 and the transformer at bus 2, which is enough to tell them apart.
    // For shunts the presence of a control marks the switched one. Neither test uses the position
    // in the table, which is what the unusual section order upsets.
    for (const auto& b : *n->branches) expected[b.from == 1 ? "B" : "2"] = "branch/" + *b.uid;
    for (const auto& s : *n->shunts) expected[s.control ? "S" : "F"] = "shunt/" + *s.uid;
    const auto& dc = **n->detailed_connectivity;
    std::map<std::string, std::string> bound;
    // The type code kept with each piece of equipment leads back from the terminal row to the
    // record it was tied to. Comparing whole maps also catches a code that turned up without being
    // expected.
    for (const auto& m : dc.component_metadata)
      if (auto type = m.properties.find("psse_type"); type != m.properties.end())
        bound[type->second.str()] = m.component.text();
    EXPECT_EQ(bound, expected) << fixed_bus;
    // Written and read back, the text is written again unchanged (two
    // shunts on one bus take their generated ids in record order, which
    // the writer changes, so only the binding is checked there).
    if (fixed_bus == 2) continue;
    const std::string w1 = ps::write_raw(n, 35).bytes;
    NbRead second = read_raw(w1);
    ASSERT_TRUE(second.network) << second.error;
    EXPECT_EQ(ps::write_raw(*second.network, 35).bytes, w1);
  }
}

TEST(NodeBreaker, RegulatingTerminalsWrittenAsBusAndNode) {
  // A terminal the detail places gives its bus and node; one it does not
  // gives the regulated bus with node 0 and a note, once per record.
  NbRead first = read_rawx(doc(kSubstationTables));
  ASSERT_TRUE(first.network) << first.error;
  const auto placed = (*(*first.network)->generators)[0].regulating_terminal;
  ASSERT_TRUE(placed);
  const auto gen_line = [](const std::string& text) {
    // 21 is the length of the searched text with its line end, so at is the start of the first
    // generator record. The cut then ends before the next line end.
    const auto at = text.find("BEGIN GENERATOR DATA\n") + 21;
    return text.substr(at, text.find('\n', at) - at);
  };
  const auto fields = [](const std::string& line) {
    std::vector<std::string> out;
    for (const auto& f : ps::split_fields(line)) out.emplace_back(f.view());
    return out;
  };
  const auto mapped = fields(gen_line(ps::write_raw(*first.network, 35).bytes));
  ASSERT_GT(mapped.size(), 8u);
  EXPECT_NE(mapped[8], "0");  // NREG: the node of the regulating terminal

  net::BalancedNetwork moved = *first.network;
  auto& gen = moved.make_mut().generators.mut()[0];
  // The new reference names equipment that has no terminal in the detail, so no bus and node can
  // be found for it. The change is made on a copy, and the placed case above keeps its network.
  gen.regulating_terminal = net::TerminalReference{
      net::ComponentId::create("equipment", "nowhere").value(), placed->terminal};
  const auto out = raw_written(moved, 35);
  const auto unmapped = fields(gen_line(out.bytes));
  ASSERT_GT(unmapped.size(), 8u);
  EXPECT_EQ(unmapped[8], "0");
  std::size_t notes = 0;
  for (const auto& d : out.notes)
    notes += d.message() ==
             "PSS/E generator at bus 1: the regulating terminal has no PSS/E bus and node "
             "mapping; emitted the regulated bus with node 0";
  EXPECT_EQ(notes, 1u);
}

// ---------------------------------------------------------------- typed rows

namespace {

// The substation block read the way it was before the typed rows: every
// record a row of JSON cells, the four tables and the element tables of the
// text handed to the RAWX table reader. Kept as the reference of the typed
// reader.
kelvane::tx::TxResult<bool> reference_block(std::string_view text, net::BalancedNetwork& network,
                                            FindingCollector& collector) {
  using json::Value;
  // The text is cut at line feeds, with the rest of the text as the last line when it does not end
  // in one. The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  // If no line opens the block, i ends up at the number of lines. The loop below then does not
  // run, no substations are gathered, and the result is false.
  std::size_t i = 0;
  while (i < lines.size() && !(rx::trim(lines[i]).starts_with("0") &&
                               rx::section_marker_name(rx::trim(lines[i])) == "SUBSTATION"))
    ++i;
  // Turns one record into a row of cells. Fields missing at the end are read as empty texts,
  // surplus ones are ignored, and `strings` names the columns that stay text. `first`, when given,
  // is put in front, so rows of a substation start with its number.
  const auto row_of = [](const ps::Fields& f, std::vector<std::string_view> fields,
                         std::vector<std::string_view> strings,
                         std::optional<Value> first) -> kelvane::tx::TxResult<Value::Array> {
    Value::Array row;
    if (first) row.push_back(*first);
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const std::string_view t = k < f.size() ? f[k].view() : std::string_view();
      const bool is_string = std::find(strings.begin(), strings.end(), fields[k]) != strings.end();
      auto cell = rx::token_cell(t, fields[k], is_string);
      if (!cell) return std::move(cell).error();
      row.push_back(std::move(cell).value());
    }
    return row;
  };
  // The state says how the next record is to be read. A substation record moves on to nodes by
  // itself; the step to switches, terminals and back to a new substation is made by the terminator
  // lines.
  enum { Sub, Node, Switch, Term } state = Sub;
  std::optional<Value> current;
  Value::Array subs, nodes, switches, terms;
  ps::Fields f;
  for (++i; i < lines.size(); ++i) {
    const std::string_view t = rx::trim(lines[i]);
    if (t.empty() || t.front() == '/' || t.front() == '@') continue;
    ps::split_fields_into(t, f);
    // A record that starts with 0 is a terminator, or is passed over when its words are not known.
    // No node, switch or terminal with a leading 0 is therefore read as data.
    if (!f.empty() && f[0].view() == "0") {
      std::string u(t);
      // The cast matters: toupper is defined for values of unsigned char, and a plain char above
      // 127 may be negative.
      for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (u.find("END OF SUBSTATION NODE DATA") != std::string::npos) {
        state = Switch;
      } else if (u.find("END OF SUBSTATION SWITCHING DEVICE DATA") != std::string::npos) {
        state = Term;
      } else if (u.find("END OF SUBSTATION EQUIPMENT TERMINAL DATA") != std::string::npos ||
                 u.find("END OF SUBSTATION TERMINAL DATA") != std::string::npos) {
        state = Sub;
        current.reset();
      } else if (u.find("END OF SUBSTATION DATA") != std::string::npos) {
        break;
      }
      continue;
    }
    if (state == Sub) {
      auto row = row_of(f, {"isub", "name", "lati", "long", "srg"}, {"name"}, std::nullopt);
      if (!row) return std::move(row).error();
      // An empty field gives a null cell and 1.5 a decimal one, and both are refused. The number
      // is repeated in front of every row that follows, so it has to be a whole one.
      const auto kind = row.value()[0].kind();
      if (kind != json::Kind::I64 && kind != json::Kind::U64)
        return rx::rawx_error("PSS/E substation record has no integer IS value");
      current = row.value()[0];
      subs.emplace_back(std::move(row).value());
      state = Node;
    } else if (state == Node) {
      auto row = row_of(f, {"inode", "name", "ibus", "stat", "vm", "va"}, {"name"}, current);
      if (!row) return std::move(row).error();
      nodes.emplace_back(std::move(row).value());
    } else if (state == Switch) {
      auto row = row_of(f,
                        {"inode", "jnode", "swdid", "name", "type", "stat", "nstat", "xpu",
                         "rate1", "rate2", "rate3"},
                        {"swdid", "name"}, current);
      if (!row) return std::move(row).error();
      switches.emplace_back(std::move(row).value());
    } else {
      if (f.size() < 4 || f.size() > 6)
        return rx::rawx_error("PSS/E substation terminal has " + std::to_string(f.size()) +
                              " fields; expected 4, 5, or 6");
      // The identifier stands last, and one or two other buses may come before it. With 4 fields
      // there are none, with 5 there is jbus, with 6 also kbus, so the column list is built to fit
      // the count.
      std::vector<std::string_view> fields{"ibus", "inode", "type"};
      if (f.size() >= 5) fields.push_back("jbus");
      if (f.size() >= 6) fields.push_back("kbus");
      fields.push_back("eqid");
      auto cells = row_of(f, fields, {"type", "eqid"}, std::nullopt);
      if (!cells) return std::move(cells).error();
      auto& c = cells.value();
      const std::size_t n = c.size();
      // The cells are put into the column order of the table. For "1, 1, 'B', 2, '1'" n is 5: the
      // last cell '1' is the identifier, c[3] gives jbus as 2, and kbus becomes null.
      terms.emplace_back(Value::Array{*current, c[1], c[2], c[n - 1], c[0],
                                      n >= 5 ? c[3] : Value(nullptr),
                                      n >= 6 ? c[4] : Value(nullptr)});
    }
  }
  if (subs.empty()) return false;
  auto sections = rx::split_raw_sections(text);
  if (!sections) return std::move(sections).error();
  auto tables = rx::identity_tables_from_raw(sections.value(), 35);
  if (!tables) return std::move(tables).error();
  auto all = std::move(tables).value();
  all.insert_or_assign("sub", rx::table_value({"isub", "name", "lati", "long", "srg"}, subs));
  all.insert_or_assign("subnode", rx::table_value({"isub", "inode", "name", "ibus", "stat", "vm",
                                                   "va"},
                                                  nodes));
  all.insert_or_assign("subswd",
                       rx::table_value({"isub", "inode", "jnode", "swdid", "name", "type", "stat",
                                        "nstat", "xpu", "rate1", "rate2", "rate3"},
                                       switches));
  all.insert_or_assign(
      "subterm", rx::table_value({"isub", "inode", "type", "eqid", "ibus", "jbus", "kbus"}, terms));
  // Terminals name equipment by the ids in the network, so these are filled in before the tables
  // are read.
  net::fill_component_ids(network);
  if (auto e = rx::read_substations(Value(std::move(all)), network, collector)) return *e;
  return true;
}

// The element fields of a text as the RAW reader keeps them.
rx::IdentityFields kept_fields(std::string_view text) {
  // Repeats what the RAW reader does while it reads: the fields that identify equipment are kept
  // from each record. The typed block reader gets them from here, whereas reference_block takes
  // the same identities from the element tables.
  rx::IdentityFields kept;
  const auto sections = rx::split_raw_sections(text).value();
  using K = rx::IdentityFields;
  const std::pair<std::string_view, K::Table> one_line[] = {
      {"LOAD", K::kLoad},     {"FIXED SHUNT", K::kFixshunt},      {"GENERATOR", K::kGenerator},
      {"BRANCH", K::kAcline}, {"SWITCHED SHUNT", K::kSwshunt}};
  for (const auto& [name, table] : one_line)
    if (auto it = sections.sections.find(name); it != sections.sections.end())
      for (const auto line : it->second) kept.keep(table, ps::split_fields(line), 35);
  if (auto it = sections.sections.find("TRANSFORMER"); it != sections.sections.end())
    for (std::size_t i = 0; i < it->second.size();) {
      const auto f = ps::split_fields(it->second[i]);
      kept.keep(K::kTransformer, f, 35);
      const auto k = f.size() > 2 ? ps::parse_number(f[2].view()) : std::nullopt;
      // A third bus other than 0 makes it a three-winding transformer with five lines; otherwise
      // it takes four. A wrong step would read a line of impedances as the next transformer. A
      // missing or unreadable third bus counts as none.
      i += k && *k != 0.0 ? 5 : 4;
    }
  // A DC link takes three lines, the named one and one per converter. The condition i + 2 < size
  // leaves out an incomplete group at the end.
  if (auto it = sections.sections.find("TWO-TERMINAL DC"); it != sections.sections.end())
    for (std::size_t i = 0; i + 2 < it->second.size(); i += 3)
      kept.keep_dc(ps::split_fields(it->second[i]), it->second[i + 1], it->second[i + 2]);
  return kept;
}

// The element part of the text, with the same buses and equipment as doc builds. It is read once
// without a block to get the network both readers start from, and again with the block appended.
constexpr std::string_view kTypedElements = R"(0, 100.0, 35, 0, 1, 60.0
TYPED
ROWS
1, 'A', 138.0, 3, 1, 1, 1, 1.0, 0.0, 1.05, 0.95, 1.1, 0.9
2, 'B', 138.0, 1, 1, 1, 1, 1.0, 0.0, 1.1, 0.9, 1.1, 0.9
3, 'C', 13.8, 1, 1, 1, 1, 1.0, 0.0, 1.1, 0.9, 1.1, 0.9
0 / END OF BUS DATA, BEGIN LOAD DATA
2, '1', 1, 1, 1, 10.0, 5.0
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
1, '1', 20.0, 0.0, 50.0, -50.0, 1.02, 0, 100.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
1, 2, '1', 0.01, 0.1, 0.0
0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA
2, 3, 0, 'T1', 1, 1, 1
0.0, 0.05, 100.0
1.0, 0.0
1.0, 0.0
0 / END OF TRANSFORMER DATA, BEGIN AREA DATA
0 / END OF AREA DATA
)";

// Begins with its own section line, so it can follow the elements directly. Node 3 has empty
// voltage fields and node 2 no equipment, which makes null cells and a busbar section part of even
// the unedited text.
constexpr std::string_view kTypedBlock = R"(0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA
1, 'North', 45.5, -90.0, 0.0
1, 'N1', 1, 1, 1.0, 0.0
2, 'N2', 1, 1, 1.0, 0.0
3, 'N3', 2, 1, ,
4, 'N4', 3, 1, 1.0, 0.0
0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA
3, 2, '1', 'BK', 2, 1, 1, 0.0001, 0.0, 0.0, 0.0
0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION EQUIPMENT TERMINAL DATA
1, 1, 'M', '1'
2, 3, 'L', '1'
2, 3, 'B', 1, '1'
1, 1, 'B', 2, '1'
2, 3, '2', 3, 'T1'
3, 4, '2', 2, 'T1'
0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA
0 / END OF SUBSTATION DATA
Q
)";

// Changes the first place where `from` occurs. An empty `from` is found at the start and replaced
// by an empty text, which leaves everything as it was. A text that is not found fails the test, so
// an edit cannot quietly stop doing anything.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(NodeBreaker, TypedRowsReadAsTheJsonTablesDid) {
  // Each edit changes one spot of the block. Some are other spellings of the same value, such as
  // 2.0 for 2 or +1 for 1, some break a rule, such as a repeated node 1 or a terminal with seven
  // fields, and the first leaves the block as it is.
  const std::pair<std::string_view, std::string_view> edits[] = {
      {"", ""},
      {"1, 'North', 45.5", "1.5, 'North', 45.5"},
      {"1, 'North', 45.5, -90.0, 0.0", "+1, North, 4.55e1, -90, 0"},
      {"1, 'North', 45.5, -90.0, 0.0", "1, 'North', nan, inf, abc"},
      {"1, 'North', 45.5, -90.0, 0.0", "1"},
      {"2, 'N2', 1, 1, 1.0, 0.0", "2.0, 'N2', 1.0, +1, 1.00000, -0.0"},
      {"2, 'N2', 1, 1, 1.0, 0.0", "2.5, 'N2', 1, 1, 1.0, 0.0"},
      {"2, 'N2', 1, 1, 1.0, 0.0", "2, 7, 1, 007, 1e0, 1E-3"},
      {"2, 'N2', 1, 1, 1.0, 0.0", "2, 'N2', -1, 1, 1.0, 0.0"},
      {"2, 'N2', 1, 1, 1.0, 0.0", "2, 'N2', 1e300, 1, 1.0, 0.0"},
      {"2, 'N2', 1, 1, 1.0, 0.0", "99999999999999999999, 'N2', 1, 1, 1.0, 0.0"},
      {"2, 'N2', 1, 1, 1.0, 0.0", "9007199254740993, 'N2', 1, 1, 1.0, 0.0"},
      {"2, 'N2', 1, 1, 1.0, 0.0", "2, 'N2', 9, 1, 1.0, 0.0"},
      {"2, 'N2', 1, 1, 1.0, 0.0", "2, 'N''2', 1, 1, 1.0, 0.0"},
      {"4, 'N4', 3, 1, 1.0, 0.0", "1, 'N4', 3, 1, 1.0, 0.0"},
      {"3, 2, '1', 'BK', 2, 1", "3, 2, 1, BK, , "},
      {"3, 2, '1', 'BK', 2, 1", "3, 2, ' 7 ', 'BK', 1, 0"},
      {"3, 2, '1', 'BK', 2, 1", "3, 4, '1', 'BK', 2, 1"},
      {"3, 2, '1', 'BK', 2, 1", "3, 9, '1', 'BK', 2, 1"},
      {"3, 2, '1', 'BK', 2, 1", "3, 2.5, '1', 'BK', 2, 1"},
      {"0.0001, 0.0, 0.0, 0.0", "x, 0.0, 0.0, 0.0"},
      {"1, 1, 'M', '1'", "1, 1, m, ''"},
      {"1, 1, 'M', '1'", "1, 1, 'M', 'M'1"},
      {"1, 1, 'M', '1'", "1, 1, 'M'"},
      {"1, 1, 'M', '1'", "1, 1, 'M', 2, 3, 4, '1'"},
      {"1, 1, 'M', '1'", "1, 1, '', '1'"},
      {"1, 1, 'M', '1'", "1, 1, 'M', '9'"},
      {"1, 1, 'M', '1'", "2, 1, 'M', '1'"},
      {"1, 1, 'M', '1'", "1, 8, 'M', '1'"},
      {"1, 1, 'M', '1'", "1.0, 1, 'M', ' 1 '"},
      {"2, 3, 'L', '1'", "2, 3, 'L', '1'\n2, 3, 'L', '1'"},
      {"2, 3, 'B', 1, '1'", "2, 3, 'B', -1, '1'"},
      {"2, 3, '2', 3, 'T1'", "2, 3, '2', 3, 0, 'T1'"},
      {"3, 4, '2', 2, 'T1'", "3, 4, '3', 2, 1, 'T1'"},
      {"0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n",
       "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n2, 'South'\n1, '', 3, 1, 1.0, 0.0\n"},
      {"0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n",
       "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n1, 'Again'\n"},
      {"1, 'North', 45.5, -90.0, 0.0\n", ""},
      {"1, 'N1', 1, 1, 1.0, 0.0", "1, 'N1', 1, 1, 0.1000, 1.50"},
      {"1, 'N1', 1, 1, 1.0, 0.0", "1, 'N1', 1, 1, 0.000001, 0.0000001"},
      {"1, 'N1', 1, 1, 1.0, 0.0", "1, 'N1', 1, 1, -0.0, 123456789012345.0"},
      {"1, 'N1', 1, 1, 1.0, 0.0", "1, 'N1', 1, 1, 1234567890123456.5, 0.1234567890123456"},
      {"1, 'N1', 1, 1, 1.0, 0.0", "1, 'N1', 1, 1, 100000000000000000000000.0, 1.00000000000001"},
      {"1, 'N1', 1, 1, 1.0, 0.0", "1, 'N1', 1, 1, 00.5, .5"},
      {"1, 'N1', 1, 1, 1.0, 0.0", "1, 'N1', 1, 1, 5., -.0"},
      {"0.0001, 0.0, 0.0, 0.0", "0.30000000000000004, 9007199254740993.0, -12.25, 0.00001"},
  };
  // These edits change the elements a terminal refers to, and they are combined with all the block
  // edits. The last adds a second load with the same bus and identifier, so the identity occurs
  // twice.
  const std::pair<std::string_view, std::string_view> element_edits[] = {
      {"", ""},
      {"2, '1', 1, 1, 1, 10.0", "2, '  ', 1, 1, 1, 10.0"},
      {"1, 2, '1', 0.01", "1, 2, ' 1 ', 0.01"},
      {"2, 3, 0, 'T1', 1, 1, 1", "2, 3, 0, 'T'1, 1, 1, 1"},
      {"2, '1', 1, 1, 1, 10.0, 5.0\n", "2, '1', 1, 1, 1, 10.0, 5.0\n2, '1', 1, 1, 1, 1.0, 0.0\n"},
  };
  std::size_t compared = 0, failures = 0;
  for (const auto& [efrom, eto] : element_edits) {
    const std::string elements = replaced(std::string(kTypedElements), efrom, eto);
    FindingCollector base_findings;
    auto base = ps::read_raw(elements, std::nullopt, base_findings);
    ASSERT_TRUE(base) << eto << ": " << base.error().display();
    for (const auto& [from, to] : edits) {
      const std::string text = elements + replaced(std::string(kTypedBlock), from, to);
      SCOPED_TRACE(text);
      const rx::IdentityFields kept = kept_fields(text);
      NbRead roads[2];
      for (int road = 0; road < 2; ++road) {
        // Both readers start from their own copy of the base network and with an empty collector.
        // Findings of the element part went to base_findings and cannot blur the comparison.
        net::BalancedNetwork network = base.value();
        FindingCollector c;
        auto r = road == 0 ? reference_block(text, network, c)
                           : rx::read_raw_substation_block(text, 35, network, c, kept);
        roads[road] = outcome(r ? kelvane::tx::TxResult<net::BalancedNetwork>(network)
                                : kelvane::tx::TxResult<net::BalancedNetwork>(r.error()),
                              c);
      }
      if (from.empty() && efrom.empty()) {
        // The unedited text has to read, or the comparison below could pass with both sides
        // failing alike. Its seven terminals are the six rows and the busbar section at node 2.
        ASSERT_TRUE(roads[0].network) << roads[0].error;
        EXPECT_EQ((**(*roads[0].network)->detailed_connectivity).terminals.size(), 7u);
      }
      failures += roads[0].network ? 0 : 1;
      EXPECT_EQ(roads[1].error, roads[0].error);
      EXPECT_EQ(roads[1].findings, roads[0].findings);
      ASSERT_EQ(roads[1].network.has_value(), roads[0].network.has_value());
      if (roads[0].network) {
        // Once both succeeded, the detail is compared as a whole, metadata included, so a retained
        // text such as 1.50 has to come out alike from both readers.
        EXPECT_EQ((*roads[1].network)->detailed_connectivity,
                  (*roads[0].network)->detailed_connectivity);
      }
      ++compared;
    }
  }
  // An ASSERT inside the loops would end the test early, and this count shows that every block
  // edit met every element edit.
  EXPECT_EQ(compared, std::size(edits) * std::size(element_edits));
  // Both outcomes are compared: texts that read and texts refused.
  EXPECT_GT(failures, 0u);
  EXPECT_LT(failures, compared);
}

// A RAW decimal retained as its own text is the text the value's float form
// would give; every other text goes through the conversion.
TEST(NodeBreaker, PlainDecimalsRetainedAsTheirText) {
  const std::string_view texts[] = {
      "0.0",    "-0.0",    "1.0",     "10.0",    "1.001",   "-1.0037",  "0.5",
      "0.000001", "0.0000001", "0.00001234", "123456789012345.0", "1234567890123456.0",
      "0.123456789012345", "0.1234567890123456", "99999999999999.9", "1.50",
      "01.5",   ".5",      "5.",      "+1.5",    "1e3",     "1.0e0",    "0.10",
      "100000000000000000000.0", "0.30000000000000004", "-123.456", "7.0000000000001",
      "1.0D0",  "- 1.0",   "1.",      "-.5",     "00.0",    "0.00"};
  std::size_t kept = 0;
  for (const std::string_view text : texts) {
    SCOPED_TRACE(std::string(text));
    auto cell = rx::typed_cell(text, "vm", false);
    // Texts that do not type as a decimal number are left out here, and those refused altogether
    // are skipped as well.
    if (!cell || cell.value().kind != rx::SubstationCell::Kind::Float) continue;
    const std::string_view kept_text = cell.value().text();
    EXPECT_EQ(kept_text, text);
    // The texts 1.50 and 1.5 have one value, so the form made from the value can match at most one
    // of them. plain_number has to say no to the others, and for those it accepts the two texts
    // must be equal.
    if (kept_text.find('.') == std::string_view::npos || !rx::plain_number(kept_text)) continue;
    ++kept;
    EXPECT_EQ(kept_text, json::float_text(cell.value().number(), json::FloatForm::Generic));
  }
  // Both limits guard the loop itself: more than ten texts must have reached the comparison, and
  // at least one must have been turned away.
  EXPECT_GT(kept, 10u);
  EXPECT_LT(kept, std::size(texts));
}

namespace {

// The typing of a block field as it was first written, digit runs through
// `from_chars` and then the number reader: the reference of both typings.
// Nothing for a field that is no number.
// `number` takes a number cell's value.
std::optional<rx::SubstationCell> reference_cell(std::string_view text, bool is_string,
                                                 double& number) {
  rx::SubstationCell cell;
  if (is_string) {
    cell.set_text(text);
    return cell;
  }
  // Null is the starting kind and stays for an empty field, and also for a number that is not
  // finite further down.
  cell.kind = rx::SubstationCell::Kind::Null;
  if (text.empty()) return cell;
  std::string_view digits = text;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || negative) digits.remove_prefix(1);
  if (!digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t v = 0;
    // from_chars accepts a minus sign but no plus sign. For "-7" the sign is therefore left in,
    // and for "+5" the text without it is used. A lone sign leaves no digits and was already kept
    // out by the check for an empty rest.
    const std::string_view t = negative ? text : digits;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // A run of digits beyond 64 bits ends with an error code and falls through to the number
    // reader. So 9223372036854775807 is an integer, while 9223372036854775808 becomes a decimal
    // cell.
    if (ec == std::errc() && p == t.data() + t.size()) {
      cell.kind = rx::SubstationCell::Kind::Int;
      cell.i = v;
      return cell;
    }
  }
  const auto v = ps::parse_number(text);
  if (!v) return std::nullopt;
  if (std::isfinite(*v)) {
    cell.kind = rx::SubstationCell::Kind::Float;
    number = *v;
    // The cell points to the text it was given and makes no copy, so the text must live as long as
    // the cell is used.
    cell.text_data = text.data();
    cell.text_size = text.size();
  }
  return cell;
}

void expect_same_cell(const rx::SubstationCell& a, const rx::SubstationCell& c) {
  ASSERT_EQ(a.kind, c.kind);
  switch (c.kind) {
    case rx::SubstationCell::Kind::Int:
      EXPECT_EQ(a.i, c.i);
      break;
    case rx::SubstationCell::Kind::Float:
      // The bits are compared and not the values, because 0.0 and -0.0 count as equal while their
      // bits differ. The retained text is checked as well, since two spellings can have one value.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a.number()), std::bit_cast<std::uint64_t>(c.number()));
      EXPECT_EQ(a.text(), c.text());
      break;
    case rx::SubstationCell::Kind::Text:
      EXPECT_EQ(a.text(), c.text());
      break;
    default:
      break;
  }
}

}  // namespace

// The block fields typed in place and by the checked typing against the
// typing as first written: a table of tricky texts and many random ones of
// number bytes. Both give the reference cell, or fail where it has none.
TEST(NodeBreaker, CellsTypedInPlaceMatchTheCheckedTyping) {
  // The list is built around the edges of the typing: signs without digits, leading zeros, 18 and
  // 19 digits, both ends of the 64-bit range and one step past them, values too large for a
  // double, and numbers with something unexpected before or after.
  std::vector<std::string> texts = {
      "", "0", "-0", "+0", "+5", "-7", "-", "+", "007", "-007", "123456789012345678",
      "-123456789012345678", "1234567890123456789", "9223372036854775807",
      "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "99999999999999999999", "1.5", "-1.0037", "1e3", "1E400", "-1e400", "nan", "NaN", "inf",
      "-inf", "Infinity", "0x10", "1,2", " 1", "1 ", "abc", "1.0.0", "+-1", "--1", "1-", ".5",
      "5.", ".", "e5", "1e", "1e+", "0.013000000000000001", "1.0D0", "00.5", "-00.25", "+1.25",
      "-.5", "1.5.", "1.5-", "12345678901234567.8", "1.23456789012345678", "\xC2\xA0" "1", "B", "'1'"};
  // The seed is fixed and the generator's output is laid down by the C++ standard, so each run
  // sees the same texts. Taking remainders instead of using a distribution keeps it so across
  // libraries. Lengths run from 0 to 21.
  std::mt19937 rng(18);
  const std::string_view bytes = "0123456789+-.eE";
  for (int k = 0; k < 20000; ++k) {
    std::string t;
    const int n = static_cast<int>(rng() % 22);
    for (int i = 0; i < n; ++i) t += bytes[rng() % bytes.size()];
    texts.push_back(std::move(t));
  }
  std::size_t quick = 0;
  for (const std::string& text : texts) {
    for (const bool is_string : {false, true}) {
      SCOPED_TRACE(text + (is_string ? " (text)" : ""));
      double number = 0.0, checked_number = 0.0, in_place_number = 0.0;
      const std::optional<rx::SubstationCell> reference = reference_cell(text, is_string, number);
      const auto checked = rx::typed_cell(text, "inode", is_string, &checked_number);
      ASSERT_EQ(checked.ok(), reference.has_value());
      if (reference) expect_same_cell(checked.value(), *reference);
      rx::SubstationCell in_place;
      ASSERT_EQ(rx::typed_cell_in_place(text, is_string, in_place, &in_place_number),
                reference.has_value());
      // Typed for its text alone, as the block reader types it.
      rx::SubstationCell text_only;
      // Called without a place for the number. The kind, the text and the verdict must be the same
      // as with one, and the value can still be asked for later, as expect_same_cell does.
      ASSERT_EQ(rx::typed_cell_in_place(text, is_string, text_only), reference.has_value());
      if (!reference) continue;
      ++quick;
      expect_same_cell(in_place, *reference);
      expect_same_cell(text_only, *reference);
      // A number cell gives its value as it is typed and when asked again.
      if (reference->kind == rx::SubstationCell::Kind::Float) {
        // The number handed out while typing is compared by its bits too, for the checked typing
        // and the one in place, and then once more as the cell gives it when asked.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(checked_number), std::bit_cast<std::uint64_t>(number));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(in_place_number),
                  std::bit_cast<std::uint64_t>(number));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(in_place.number()),
                  std::bit_cast<std::uint64_t>(number));
      }
    }
  }
  // Read as text, any entry gives a cell, which already makes as many cells as there are texts.
  // Being above that number means that some were also typed as numbers or as empty cells.
  EXPECT_GT(quick, texts.size());
}

// The key index against an ordered map over many keys, growing from empty,
// with keys that differ in one part only.
TEST(NodeBreaker, EquipmentKeyIndexFindsWhatAMapFinds) {
  rx::EquipmentKeyIndex index;
  using Key = std::tuple<std::array<std::uint64_t, 3>, std::string, std::string>;
  std::map<Key, std::size_t> reference;
  // The keys hold views into these texts. A deque does not move its elements when it grows at the
  // end, whereas a vector would, and short strings kept inside the string object would then leave
  // the views dangling.
  std::deque<std::string> texts;
  std::uint64_t state = 12345;
  const auto next = [&] {
    // A simple generator on 64-bit unsigned arithmetic, where overflow wraps by definition. The
    // low bits of such a sequence repeat quickly, so the shift keeps the upper 31.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  for (int i = 0; i < 20000; ++i) {
    rx::EquipmentKeyView key;
    // Forty numbers in three places, six type texts and seven identifiers allow 2,688,000 keys.
    // Among 20,000 draws some repeat, which the check on the map's size below confirms, so both
    // the new and the known case of insert are met.
    for (auto& b : key.buses) b = next() % 40;
    key.type =
        texts.emplace_back(std::string(1 + next() % 2, static_cast<char>('A' + next() % 3)));
    key.id = texts.emplace_back(std::to_string(next() % 7));
    const auto [at, fresh] = index.insert(key);
    // The map's size before the call is the position a new key should get, as positions count up
    // from 0 in order of first arrival. For a known key try_emplace leaves the stored position as
    // it is.
    const auto [it, ref_fresh] = reference.try_emplace(
        {key.buses, std::string(key.type), std::string(key.id)}, reference.size());
    ASSERT_EQ(fresh, ref_fresh);
    ASSERT_EQ(at, it->second);
    EXPECT_EQ(index[at], key);
  }
  EXPECT_EQ(index.size(), reference.size());
  EXPECT_LT(reference.size(), 20000u);
  for (const auto& [k, at] : reference) {
    // Looking up every key again after the last insertion shows that the positions survived all
    // the growth in between.
    const auto& [buses, type, id] = k;
    EXPECT_EQ(index.find(rx::EquipmentKeyView{buses, type, id}), at);
  }
  // Types are made from the letters A to C, so "Z" cannot have been inserted. The last check asks
  // an index that never held a key, where the search must end without anything to look at.
  EXPECT_EQ(index.find(rx::EquipmentKeyView{{0, 0, 0}, "Z", "1"}), rx::EquipmentKeyIndex::npos);
  EXPECT_EQ(rx::EquipmentKeyIndex().find(rx::EquipmentKeyView{}), rx::EquipmentKeyIndex::npos);
}
