// The IIDM writers on networks that keep their substation, voltage level and
// node-breaker hierarchy: read, written, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../tx/matpower_testdata.hpp"
#include "iidm_fixture.hpp"
#include "tx/format/iidm/document/document.hpp"
#include "tx/format/iidm/write/jiidm_stream.hpp"
#include "tx/format/iidm/write/writer.hpp"
#include "iidm_written.hpp"

namespace {

using namespace kelvane;
namespace iidm = tx::format::iidm;
namespace net = tx::network;

// A failed reading is recorded with the error and the first 3000 characters of the text, and an
// empty network is returned so that the caller can go on. `EXPECT_TRUE` is used because gtest's
// `ASSERT_` macros return without a value and so need a void function.
net::BalancedNetwork read_xml(std::string_view text) {
  // The findings end with this function; only success or failure of the reading is checked here.
  tx::collect::FindingCollector f;
  auto r = iidm::xiidm_read_xml(text, f);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display()) << "\n"
                      << text.substr(0, std::min<std::size_t>(text.size(), 3000));
  return r.ok() ? std::move(r).value() : net::BalancedNetwork();
}

// The JSON counterpart of `read_xml`, with the same handling of a failure: it is recorded, and an
// empty network comes back.
net::BalancedNetwork read_json(std::string_view text) {
  tx::collect::FindingCollector f;
  auto r = iidm::read_jiidm_text(text, f);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display()) << "\n"
                      << text.substr(0, std::min<std::size_t>(text.size(), 3000));
  return r.ok() ? std::move(r).value() : net::BalancedNetwork();
}

// The code must match exactly, the message only contain `part`, so a test can leave out the record
// names that a message ends with.
bool has_note(const kelvane::testing::IidmWritten& out, std::string_view code, std::string_view part) {
  return std::any_of(out.notes.begin(), out.notes.end(), [&](const auto& d) {
    return d.code() == code && d.message().find(part) != std::string::npos;
  });
}

// Puts each note on a line of its own, for the text shown when an expectation about notes fails.
std::string notes_text(const kelvane::testing::IidmWritten& out) {
  std::string s;
  for (const auto& d : out.notes) s += std::string(d.code()) + ": " + d.message() + "\n";
  return s;
}

// Writes XIIDM and expects success. After a failure the result has default contents, so later
// searches in its text fail too instead of reading a missing value.
kelvane::testing::IidmWritten write_ok(const net::BalancedNetwork& n) {
  auto out = kelvane::testing::xiidm_written(n);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().display());
  return out.ok() ? std::move(out).value() : kelvane::testing::IidmWritten{};
}

// The allowance scales with `b`, the reference, but never drops below 1e-12: for 400 it is 4e-10,
// for 0.01 it stays 1e-12. A NaN on either side fails, since the comparison is then false.
void expect_near_rel(double a, double b, const std::string& what) {
  EXPECT_LE(std::fabs(a - b), 1e-12 * std::max(1.0, std::fabs(b)))
      << what << ": " << a << " vs " << b;
}

// The tables and hierarchy of `back` agree with `a` up to bus numbering.
void expect_same_network(const net::BalancedNetwork& a, const net::BalancedNetwork& back,
                         const std::string& name) {
  // The sizes are asserted before the loops below index both networks with one counter. A failing
  // assertion leaves only this helper, and the calling test runs on.
  ASSERT_EQ(back->buses->size(), a->buses->size()) << name;
  ASSERT_EQ(back->loads->size(), a->loads->size()) << name;
  ASSERT_EQ(back->generators->size(), a->generators->size()) << name;
  ASSERT_EQ(back->storage->size(), a->storage->size()) << name;
  ASSERT_EQ(back->shunts->size(), a->shunts->size()) << name;
  ASSERT_EQ(back->static_var_compensators->size(), a->static_var_compensators->size()) << name;
  ASSERT_EQ(back->branches->size(), a->branches->size()) << name;
  ASSERT_EQ(back->transformers_3w->size(), a->transformers_3w->size()) << name;
  ASSERT_EQ(back->hvdc->size(), a->hvdc->size()) << name;
  // Branches are paired by uid and not by position, so the two tables may list them in different
  // orders. The pointers lead into `back`, which outlives the map.
  std::map<std::string, const net::Branch*> by_uid;
  for (const auto& y : *back->branches) by_uid[y.uid.value_or("")] = &y;
  for (const auto& x : *a->branches) {
    // Each source branch needs a uid to be paired at all; this is checked before the lookup below,
    // where `operator[]` would otherwise create a null entry and dereference it.
    ASSERT_TRUE(x.uid && by_uid.count(*x.uid)) << name;
    const auto& y = *by_uid[*x.uid];
    const std::string what = name + " branch " + *x.uid;
    expect_near_rel(y.r, x.r, what + " r");
    expect_near_rel(y.x, x.x, what + " x");
    expect_near_rel(y.b, x.b, what + " b");
    expect_near_rel(y.tap, x.tap, what + " tap");
    expect_near_rel(y.shift, x.shift, what + " shift");
    EXPECT_EQ(y.in_service, x.in_service) << what;
  }
  // Loads are paired by position, so the round trip has to keep their order; generators and shunts
  // below rely on the same.
  for (std::size_t i = 0; i < a->loads->size(); ++i) {
    expect_near_rel((*back->loads)[i].p, (*a->loads)[i].p, name + " load p");
    expect_near_rel((*back->loads)[i].q, (*a->loads)[i].q, name + " load q");
  }
  for (std::size_t i = 0; i < a->generators->size(); ++i) {
    const auto& x = (*a->generators)[i];
    const auto& y = (*back->generators)[i];
    EXPECT_EQ(y.uid, x.uid) << name;
    expect_near_rel(y.pg, x.pg, name + " pg");
    expect_near_rel(y.vg, x.vg, name + " vg");
    expect_near_rel(y.qmax, x.qmax, name + " qmax");
  }
  for (std::size_t i = 0; i < a->shunts->size(); ++i) {
    expect_near_rel((*back->shunts)[i].b, (*a->shunts)[i].b, name + " shunt b");
    expect_near_rel((*back->shunts)[i].g, (*a->shunts)[i].g, name + " shunt g");
  }
  // Both networks must keep a hierarchy or neither may. The assertion guards the dereferences of
  // `back` below, which test only `a`.
  ASSERT_EQ(back->detailed_connectivity.has_value(), a->detailed_connectivity.has_value());
  if (!a->detailed_connectivity) return;
  // The first `*` opens the optional, the second the shared holder inside it.
  const auto& d = **a->detailed_connectivity;
  const auto& e = **back->detailed_connectivity;
  // From substations to connectivity nodes only the counts are compared; tap changers and the
  // tables after them must be equal row by row.
  EXPECT_EQ(e.substations.size(), d.substations.size()) << name;
  EXPECT_EQ(e.voltage_levels.size(), d.voltage_levels.size()) << name;
  EXPECT_EQ(e.switches.size(), d.switches.size()) << name;
  EXPECT_EQ(e.busbar_sections.size(), d.busbar_sections.size()) << name;
  EXPECT_EQ(e.connectivity_nodes.size(), d.connectivity_nodes.size()) << name;
  EXPECT_EQ(e.tap_changers, d.tap_changers) << name;
  EXPECT_EQ(e.operational_limit_groups, d.operational_limit_groups) << name;
  // Every recorded limit reads back; equipment without one gets its min
  // and max written.
  for (const auto& r : d.equipment_reactive_limits) {
    EXPECT_NE(std::find(e.equipment_reactive_limits.begin(), e.equipment_reactive_limits.end(), r),
              e.equipment_reactive_limits.end())
        << name << " " << r.equipment.text();
  }
  EXPECT_EQ(e.boundary_lines, d.boundary_lines) << name;
  EXPECT_EQ(e.tie_lines, d.tie_lines) << name;
  EXPECT_EQ(e.dc_nodes, d.dc_nodes) << name;
  EXPECT_EQ(e.dc_lines, d.dc_lines) << name;
  EXPECT_EQ(e.voltage_source_converters, d.voltage_source_converters) << name;
  EXPECT_EQ(e.line_commutated_converters, d.line_commutated_converters) << name;
  EXPECT_EQ(e.component_metadata, d.component_metadata) << name;
}

// Takes the fixture through XML and back, then checks that a second writing gives the same text.
// JSON joins by two routes, written directly and converted from the XML text, which must agree to
// the byte.
TEST(XiidmRetained, FixtureReadsBackAndWritesTheSameText) {
  auto a = read_xml(kelvane::testing::kIidmFixtureXml);
  auto out = write_ok(a);
  const std::string& t = out.text;
  ASSERT_FALSE(t.empty());
  // The retained hierarchy: substations, node-breaker topology, calculated
  // buses with " />".
  EXPECT_NE(t.find("  <iidm:substation id=\"S1\" country=\"FR\" tso=\"RTE\""), std::string::npos)
      << t;
  EXPECT_NE(t.find("      <iidm:nodeBreakerTopology>\n        <iidm:busbarSection id=\"BBS2\" "
                   "node=\"0\"/>\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("<iidm:bus nodes=\"0,9,10,11,12,13,14,15\" v=\"401\" angle=\"0.5\" />\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("<iidm:load id=\"LD2\" loadType=\"UNDEFINED\" p0=\"50\" q0=\"10\" node=\"11\">"),
            std::string::npos)
      << t;
  // This phrase must not appear, as the document keeps its own levels and is not built up from
  // buses.
  EXPECT_EQ(t.find("derived from buses"), std::string::npos);
  auto back = read_xml(t);
  expect_same_network(a, back, "fixture");
  // Writing what was read back gives the same document.
  auto again = write_ok(back);
  // Equality of text is stricter than the comparison of networks above, which allows rounding and
  // other bus numbers.
  EXPECT_EQ(again.text, t);
  // JIIDM reads back to the same network.
  auto json = kelvane::testing::jiidm_written(a);
  ASSERT_TRUE(json.ok()) << json.error().display();
  EXPECT_EQ(json.value().text, iidm::xiidm_to_jiidm(t).value());
  auto jback = read_json(json.value().text);
  expect_same_network(back, jback, "fixture as JIIDM");
  // `back` and `jback` come from two texts with the same values, so exact equality is asked for
  // here, with no allowance for rounding.
  EXPECT_EQ(*jback->branches, *back->branches);
  EXPECT_EQ(*jback->generators, *back->generators);
  EXPECT_EQ(*jback->detailed_connectivity, *back->detailed_connectivity);
}

// Runs the round trip over the documents below the `iidm` test data directory, in both formats. A
// failing assertion ends the whole test at that document, and the name in each message tells which
// one it was.
TEST(XiidmRetained, ReaderTestdataReadsBack) {
  const auto root = kelvane::testing::testdata_dir() / "iidm";
  // A checkout without the data skips the test instead of failing it.
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no test data";
  std::size_t done = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    // Other extensions are passed over, so further material may lie beside the documents.
    if (ext != ".xml" && ext != ".jiidm") continue;
    const std::string name = entry.path().filename().string();
    const std::string text = kelvane::testing::slurp(entry.path());
    auto a = ext == ".xml" ? read_xml(text) : read_json(text);
    auto out = kelvane::testing::xiidm_written(a);
    ASSERT_TRUE(out.ok()) << name << ": " << out.error().display();
    auto back = read_xml(out.value().text);
    expect_same_network(a, back, name);
    auto json = kelvane::testing::jiidm_written(a);
    ASSERT_TRUE(json.ok()) << name << ": " << json.error().display();
    // JIIDM written directly is the conversion of the XIIDM text.
    auto converted = iidm::xiidm_to_jiidm(out.value().text);
    ASSERT_TRUE(converted.ok()) << name;
    EXPECT_EQ(json.value().text, converted.value()) << name;
    auto jback = read_json(json.value().text);
    EXPECT_EQ(*jback->branches, *back->branches) << name;
    EXPECT_EQ(*jback->detailed_connectivity, *back->detailed_connectivity) << name;
    ++done;
  }
  // Without this, a directory holding no matching document would pass with nothing compared.
  EXPECT_GT(done, 0u);
}

// A node-breaker network held by hand: one substation, one voltage level.
net::BalancedNetwork node_breaker(const std::vector<std::optional<std::int32_t>>& numbers) {
  // `numbers` makes one connectivity node per entry, N0, N1 and so on, where an empty entry is a
  // node without a number of its own. At least one entry is needed: the load is placed at `size()
  // - 1`, which would wrap round for an empty list.
  auto n = net::BalancedNetwork::new_named("nb", 100.0);
  auto& body = n.make_mut();
  net::Bus b;
  b.id = 1;
  b.base_kv = 400;
  b.kind = net::BusType::ref;
  b.uid = "B1";
  body.buses.mut() = {b};
  net::Load l;
  l.bus = 1;
  l.p = 10;
  l.uid = "LD";
  body.loads.mut() = {l};
  net::DetailedConnectivity d;
  auto id = [](const char* t, std::string l) { return *net::ComponentId::checked(t, l); };
  d.substations.push_back({id("substation", "S"), std::nullopt, std::nullopt, {}});
  net::VoltageLevel vl{id("voltage_level", "V")};
  vl.substation = id("substation", "S");
  vl.nominal_kv = 400;
  vl.topology_kind = net::TopologyKind::node_breaker;
  vl.buses = {1};
  d.voltage_levels.push_back(vl);
  // Names the level's nodes as the members of bus 1; the loop below adds each node to both lists,
  // so they stay in step.
  net::CalculatedBus cb{id("voltage_level", "V"), 1, {}, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    net::ConnectivityNode node{id("connectivity_node", "N" + std::to_string(i)),
                               id("voltage_level", "V"), numbers[i], 1};
    d.connectivity_nodes.push_back(node);
    cb.nodes.push_back(node.component);
  }
  d.calculated_buses.push_back(cb);
  // Starts at 1 because each connection reaches back to the node before: three nodes give N0-N1
  // and N1-N2, one node gives none.
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    d.internal_connections.push_back({id("voltage_level", "V"),
                                      id("connectivity_node", "N" + std::to_string(i - 1)),
                                      id("connectivity_node", "N" + std::to_string(i))});
  }
  net::Terminal t{std::nullopt, id("load", "LD"), 1, id("voltage_level", "V")};
  // The load stands at the end of the chain, so its written node number shows what the last entry
  // of `numbers` was given.
  t.node = id("connectivity_node", "N" + std::to_string(numbers.size() - 1));
  d.terminals.push_back(t);
  // The hierarchy is moved in last; `d` must not be used after this.
  body.detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(d));
  return n;
}

// Checks the node numbers handed out when some nodes state one and others do not. The load's node
// and the bus's node list together show which number each node received.
TEST(XiidmRetained, NodeNumbersExplicitFirstThenFreeOnesFromZero) {
  struct Case {
    // One entry per node in chain order, as `node_breaker` takes them.
    std::vector<std::optional<std::int32_t>> numbers;
    // The calculated bus's node list, with the node of the busbar section
    // a lone load's bus is given (the next free one).
    const char* nodes;
    const char* load;  // the load's node
  };
  // In the first case 0, 1 and 3 are taken, so N3 gets 2 and N4, where the load stands, gets 4;
  // the added busbar section follows with 5. In the third, -3 does not shift the start: N1 gets 0
  // and the section 1. In the fourth, N0 gets 1 because the later N1 states 0, and the section
  // gets 2.
  const Case cases[] = {
      {{0, 1, 3, std::nullopt, std::nullopt}, "0,1,2,3,4,5", "node=\"4\""},
      {{std::nullopt, std::nullopt}, "0,1,2", "node=\"1\""},
      {{-3, std::nullopt}, "-3,0,1", "node=\"0\""},
      {{std::nullopt, 0, 7}, "0,1,2,7", "node=\"7\""},
  };
  for (const auto& c : cases) {
    auto out = write_ok(node_breaker(c.numbers));
    const std::string& t = out.text;
    EXPECT_NE(t.find(std::string("<iidm:bus nodes=\"") + c.nodes + "\" />\n"), std::string::npos)
        << c.nodes << "\n"
        << t;
    // The closing `/>` is part of the search, so the load must also be written without children.
    EXPECT_NE(t.find(std::string("p0=\"10\" q0=\"0\" ") + c.load + "/>"), std::string::npos) << t;
    auto back = read_xml(t);
    EXPECT_EQ(back->loads->size(), 1u);
  }
  // A number repeated within one voltage level refuses the document.
  auto out = kelvane::testing::xiidm_written(node_breaker({5, 5}));
  // Asserted before `error()` is read. Two nodes both stating 5 cannot be told apart in the
  // document, where a node is known by its number within the level.
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().display().find(
                "node breaker voltage level `voltage_level/V` repeats node number 5"),
            std::string::npos)
      << out.error().display();
}

// A disconnected terminal at a node of a level without a switch stands at a
// node of its own behind an open breaker: written at its node, it read back
// connected through the level's internal connections.
TEST(XiidmRetained, DisconnectedNodeTerminalStandsBehindAnOpenBreaker) {
  // The nodes take 0 and 1 with the load at 1, so 2 is the next free number for the node behind
  // the breaker.
  auto n = node_breaker({0, 1});
  // Load and terminal are both switched off, so that the table row and the hierarchy tell the same
  // state.
  n.make_mut().loads.mut()[0].in_service = false;
  n.make_mut().detailed_connectivity->mut().terminals.back().connected = false;
  const auto out = write_ok(n);
  // The breaker runs from the terminal's old node 1 to the new node 2, and its id is made of the
  // load's id and side 1. The load itself moves to node 2, as the next check shows.
  EXPECT_NE(out.text.find("<iidm:switch id=\"LD_1_open\" fictitious=\"true\" kind=\"BREAKER\" "
                          "open=\"true\" retained=\"false\" node1=\"1\" node2=\"2\"/>"),
            std::string::npos)
      << out.text;
  EXPECT_NE(out.text.find("p0=\"10\" q0=\"0\" node=\"2\"/>"), std::string::npos) << out.text;
  EXPECT_TRUE(has_note(out, "EMIT.XIIDM.VALUE_DEFAULTED",
                       "1 disconnected terminal(s) sit in a node breaker voltage level with no "
                       "switch"))
      << notes_text(out);
  // With the breaker in place the load no longer reads back as connected, so the note that warns
  // of this must be absent.
  EXPECT_FALSE(has_note(out, "EMIT.XIIDM.VALUE_SUBSTITUTED", "reads back in service"))
      << notes_text(out);
}

// Gives the substation the very id that the breaker would take, although the two are different
// types: ids are shared across the whole document, so the breaker has to move aside with a suffix.
TEST(XiidmRetained, OpenBreakerOfADisconnectedEndTakesAnIdNoOtherHolds) {
  auto n = node_breaker({0, 1});
  n.make_mut().loads.mut()[0].in_service = false;
  auto& d = n.make_mut().detailed_connectivity->mut();
  d.terminals.back().connected = false;
  const auto renamed = *net::ComponentId::checked("substation", "LD_1_open");
  d.substations[0].component = renamed;
  // The level has to follow the rename, or it would name a substation that is not listed.
  d.voltage_levels[0].substation = renamed;
  const auto out = write_ok(n);
  EXPECT_NE(out.text.find("<iidm:switch id=\"LD_1_open-2\" fictitious=\"true\""),
            std::string::npos)
      << out.text;
}

// Two node-breaker levels: `W` (bus 2) with a busbar section and a
// generator, and `V` (bus 1) holding, a node each in a chain of internal
// connections, what `items` names: "bbs" a busbar section, "gen" a
// generator, "out" a generator out of service, "load" a load, "line" the
// end of a line whose other end is in `W`.
net::BalancedNetwork lone_bus(const std::vector<std::string>& items) {
  auto n = net::BalancedNetwork::new_named("lone", 100.0);
  auto& body = n.make_mut();
  auto id = [](const char* t, const std::string& l) { return *net::ComponentId::checked(t, l); };
  net::DetailedConnectivity d;
  d.substations.push_back({id("substation", "S"), std::nullopt, std::nullopt, {}});
  std::vector<net::Bus> buses;
  for (const std::string level : {"V", "W"}) {
    net::Bus b;
    // Takes the size before the push, which makes V bus 1 and W bus 2; `generator` and the lines
    // below rely on these numbers.
    b.id = buses.size() + 1;
    b.base_kv = 100;
    b.kind = level == "W" ? net::BusType::ref : net::BusType::pq;
    b.uid = level;
    buses.push_back(b);
    net::VoltageLevel vl{id("voltage_level", level)};
    vl.substation = id("substation", "S");
    vl.nominal_kv = 100;
    vl.topology_kind = net::TopologyKind::node_breaker;
    vl.buses = {b.id};
    d.voltage_levels.push_back(vl);
    // The node list starts empty and is filled by `node`, whose count of nodes comes from it.
    d.calculated_buses.push_back(
        {id("voltage_level", level), b.id, {}, std::nullopt, std::nullopt});
  }
  body.buses.mut() = buses;
  // The node of the next item of a level, joined to the one before.
  auto node = [&](const std::string& level) {
    // V must be entry 0 and W entry 1, as the loop above pushes them.
    auto& cb = d.calculated_buses[level == "V" ? 0 : 1];
    // The count so far serves as the node's number and as the end of its name: the first node of V
    // is `V/0` with number 0, the next `V/1` with number 1.
    const auto k = static_cast<std::int32_t>(cb.nodes.size());
    const auto at = id("connectivity_node", level + "/" + std::to_string(k));
    d.connectivity_nodes.push_back({at, id("voltage_level", level), k, cb.calculated_bus});
    // Has to come before the push below, while `cb.nodes.back()` is still the previous node; the
    // first node of a level has nothing to be joined to.
    if (k > 0) d.internal_connections.push_back({id("voltage_level", level), cb.nodes.back(), at});
    cb.nodes.push_back(at);
    return at;
  };
  auto terminal = [&](const char* type, const std::string& uid, int side,
                      const std::string& level, bool connected) {
    net::Terminal t{std::nullopt, id(type, uid), static_cast<std::uint8_t>(side),
                    id("voltage_level", level)};
    // Each terminal takes a fresh node, so the order of the calls decides the node numbers.
    t.node = node(level);
    t.connected = connected;
    d.terminals.push_back(t);
  };
  auto generator = [&](const std::string& uid, net::BusNumber bus, bool in_service) {
    net::Generator g;
    g.bus = bus;
    g.pg = 10;
    g.pmax = 100;
    g.qmax = 50;
    g.qmin = -50;
    g.in_service = in_service;
    // Only the generator in W regulates voltage; those in V leave regulation off, in service or
    // not.
    g.voltage_regulation_on = bus == 2;
    g.uid = uid;
    body.generators.mut().push_back(g);
    // The terminal is connected exactly when the generator is in service, so table and hierarchy
    // agree.
    terminal("generator", uid, 1, bus == 1 ? "V" : "W", in_service);
  };
  // W is complete before the items are read: the busbar section at node 0 and `GW` at node 1.
  // Lines of the item list then take the nodes from 2 on.
  d.busbar_sections.push_back({id("busbar_section", "BW"), id("voltage_level", "W"), node("W")});
  generator("GW", 2, true);
  for (const auto& item : items) {
    if (item == "bbs") {
      d.busbar_sections.push_back(
          {id("busbar_section", "BV"), id("voltage_level", "V"), node("V")});
    } else if (item == "gen" || item == "out") {
      // `gen` and `out` share the uid `G`, so a list should hold one of them at most; `load`
      // likewise has the fixed uid `D`.
      generator("G", 1, item == "gen");
    } else if (item == "load") {
      net::Load l;
      l.bus = 1;
      l.p = 5;
      l.uid = "D";
      body.loads.mut().push_back(l);
      terminal("load", "D", 1, "V", true);
    } else if (item == "line") {
      net::Branch br;
      br.from = 1;
      br.to = 2;
      br.r = 0.01;
      br.x = 0.1;
      // Counted from the branches present, so two `line` items become `L1` and `L2` and the same
      // item may be repeated.
      br.uid = "L" + std::to_string(body.branches->size() + 1);
      body.branches.mut().push_back(br);
      // Side 1 stands in V and side 2 in W, matching `from` 1 and `to` 2; swapping the sides would
      // set the terminals against the branch row.
      terminal("branch", *br.uid, 1, "V", true);
      terminal("branch", *br.uid, 2, "W", true);
    }
  }
  body.detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(d));
  return n;
}

// A reading takes a node-breaker bus as one only where it holds a busbar
// section and a feeder, or a branch end and another feeder: a bus in
// service that holds neither is given a busbar section of its own, so that
// its equipment reads back in service; one out of service stays as it is.
TEST(XiidmRetained, LoneBusInServiceIsGivenABusbarSection) {
  // `items` is the argument of `lone_bus`; `given` tells whether the writer should add a busbar
  // section to V.
  struct Case {
    std::vector<std::string> items;
    bool given;
  };
  // A generator and a line pass without help, and so do two lines, as each holds a branch end and
  // another feeder. A generator with a load has no branch end, and a lone line has no second
  // feeder, so both are given a section. With `out` nothing is in service and nothing is added.
  const Case cases[] = {
      {{"bbs", "gen"}, false}, {{"gen"}, true},   {{"gen", "load"}, true},
      {{"gen", "line"}, false}, {{"load"}, true}, {{"line"}, true},
      {{"line", "line"}, false}, {{"out"}, false},
  };
  // The uid and service state of each generator, load and branch.
  auto in_service = [](const net::BalancedNetwork& n) {
    // The table's name is part of the key, so a generator and a load with the same uid would still
    // be kept apart.
    std::map<std::string, bool> on;
    for (const auto& g : *n->generators) on["generator " + g.uid.value_or("")] = g.in_service;
    for (const auto& l : *n->loads) on["load " + l.uid.value_or("")] = l.in_service;
    for (const auto& b : *n->branches) on["branch " + b.uid.value_or("")] = b.in_service;
    return on;
  };
  for (const auto& c : cases) {
    // Joins the items into a label, so that a failure tells which case it belongs to.
    std::string name;
    for (const auto& i : c.items) name += i + " ";
    const auto source = lone_bus(c.items);
    const auto out = write_ok(source);
    // The items of V occupy nodes 0 to `size() - 1`, one each, so the added section must stand at
    // `size()`: for a generator and a load that is node 2.
    const bool given = out.text.find("<iidm:busbarSection id=\"V/0_busbar\" fictitious=\"true\" "
                                     "node=\"" + std::to_string(c.items.size()) + "\"/>") !=
                       std::string::npos;
    EXPECT_EQ(given, c.given) << name << "\n" << out.text;
    EXPECT_EQ(has_note(out, "EMIT.XIIDM.VALUE_DEFAULTED",
                       "1 bus(es) of node breaker voltage levels hold equipment in service but no "
                       "busbar section"),
              c.given)
        << name << notes_text(out);
    // Both formats have to bring back the same service states, so the added section is needed in
    // the JSON output as well.
    for (const bool json : {false, true}) {
      const auto back =
          json ? read_json(kelvane::testing::jiidm_written(source).value().text) : read_xml(out.text);
      EXPECT_EQ(in_service(back), in_service(source)) << name;
      // The section becomes part of the network that is read back: one more than the source where
      // it was given, the same number elsewhere.
      EXPECT_EQ((*back->detailed_connectivity)->busbar_sections.size(),
                (*source->detailed_connectivity)->busbar_sections.size() + (c.given ? 1 : 0))
          << name;
    }
  }
  // The id is one no other element holds.
  auto n = lone_bus({"gen"});
  // Entry 0 is `BW`, the section in W. It takes over the id that the added section in V would get,
  // and the new one must then end in `-2`.
  n.make_mut().detailed_connectivity->mut().busbar_sections[0].component =
      *net::ComponentId::checked("busbar_section", "V/0_busbar");
  const auto out = write_ok(n);
  EXPECT_NE(out.text.find("<iidm:busbarSection id=\"V/0_busbar-2\" fictitious=\"true\""),
            std::string::npos)
      << out.text;
}

// Each case damages a small valid network in one way and expects the writer to refuse it with a
// message that names the cause. The cases are independent, as each starts from a network of its
// own.
TEST(XiidmRetained, RefusalsBeforeAnyText) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; one with a
    // capture would not convert.
    void (*change)(net::DetailedConnectivity&);
    const char* message;
  };
  const Case cases[] = {
      {"consecutive steps",
       [](net::DetailedConnectivity& d) {
         // The tap changer names a transformer that has no branch record in this network, so the
         // refusal has to come from the check of the tap changer itself.
         net::TapChanger tc{std::nullopt, *net::ComponentId::checked("branch", "T")};
         tc.winding = 1;
         tc.low_tap_position = 0;
         // Counting from 0, the third step has to be 2, but 3 is stated; the message names both
         // numbers.
         for (int p : {0, 1, 3}) tc.steps.push_back(net::TapChangerStep{p});
         d.tap_changers.push_back(tc);
       },
       "cannot emit transformer `T` tap changer on winding 1: XIIDM assigns consecutive step "
       "positions from lowTapPosition 0, but found position 3 where 2 was required"},
      {"tap position without step",
       [](net::DetailedConnectivity& d) {
         net::TapChanger tc{std::nullopt, *net::ComponentId::checked("branch", "T")};
         tc.winding = 1;
         // The steps end at 3, so position 4 points past them, although the steps themselves are
         // consecutive.
         tc.tap_position = 4;
         for (int p : {0, 1, 2, 3}) tc.steps.push_back(net::TapChangerStep{p});
         d.tap_changers.push_back(tc);
       },
       "tapPosition 4 has no matching step"},
      {"DC busbar",
       [](net::DetailedConnectivity& d) {
         d.dc_busbars.push_back({*net::ComponentId::checked("dc_busbar", "DB")});
       },
       "cannot emit DC busbar records as XIIDM 1.17 without changing connectivity: dc_busbar/DB"},
      {"DC node without nominal voltage",
       [](net::DetailedConnectivity& d) {
         // Only the identity is given, so the node has no nominal voltage that could be written.
         d.dc_nodes.push_back({*net::ComponentId::checked("dc_node", "DN")});
       },
       "cannot emit `dc_node/DN`: XIIDM requires `nominalV`"},
      {"DC topological node of no rated voltage",
       [](net::DetailedConnectivity& d) {
         net::DcTerminal t;
         t.dc_topological_node = *net::ComponentId::checked("dc_topological_node", "T");
         d.dc_topological_nodes.push_back({*t.dc_topological_node, std::nullopt});
         // The ground is the sole equipment at this node and states no rated voltage, which leaves
         // nothing to take a nominal voltage from.
         d.dc_grounds.push_back(
             {*net::ComponentId::checked("dc_ground", "G"), {}, t, std::nullopt, std::nullopt,
              std::nullopt});
       },
       "cannot emit `dc_topological_node/T`: XIIDM requires `nominalV` of the dcNode written for "
       "it, and no DC equipment at it states a rated DC voltage"},
      {"subnetwork inside a subnetwork",
       [](net::DetailedConnectivity& d) {
         // The second identity is the parent: A stands under subnetwork B, where the writer
         // demands the network itself, `nb` as `node_breaker` names it.
         d.subnetworks.push_back({*net::ComponentId::checked("subnetwork", "A"),
                                  *net::ComponentId::checked("subnetwork", "B")});
       },
       "subnetwork `A` is not contained directly by `balanced_network/nb`"},
      {"component in two subnetworks",
       [](net::DetailedConnectivity& d) {
         // Both subnetworks stand directly under the network, so the nesting rule is met and only
         // the shared member `S` can cause the refusal.
         const auto self = *net::ComponentId::checked("balanced_network", "nb");
         const auto s = *net::ComponentId::checked("substation", "S");
         d.subnetworks.push_back(
             {*net::ComponentId::checked("subnetwork", "A"), self, std::nullopt, {s}});
         d.subnetworks.push_back(
             {*net::ComponentId::checked("subnetwork", "B"), self, std::nullopt, {s}});
       },
       "component `substation/S` belongs to more than one XIIDM subnetwork"},
  };
  for (const auto& c : cases) {
    // A fresh network for each case, so that one change cannot cause the refusal expected of the
    // next.
    auto n = node_breaker({0});
    c.change(n.make_mut().detailed_connectivity->mut());
    auto out = kelvane::testing::xiidm_written(n);
    ASSERT_FALSE(out.ok()) << c.what;
    EXPECT_NE(out.error().display().find(c.message), std::string::npos)
        << c.what << ": " << out.error().display();
    // `rfind` with start 0 can match only at the front, which makes this a test of the prefix.
    EXPECT_EQ(out.error().display().rfind("XIIDM XML emission failed: ", 0), 0u)
        << out.error().display();
  }
}

// DC equipment whose terminals name DC topological nodes alone (a
// bus-branch CGMES reading) stands on a dcNode written for each, its nominal
// voltage the rated DC voltage of its equipment, lines before grounds; a DC
// node of the topological node's id is that dcNode already, and a
// topological node nothing stands on is omitted.
TEST(XiidmRetained, DcTopologicalNodesOfNoDcNodeAreWrittenAsDcNodes) {
  auto n = node_breaker({0});
  auto& d = n.make_mut().detailed_connectivity->mut();
  auto id = [](const char* type, const char* local) {
    return *net::ComponentId::checked(type, local);
  };
  // Sets the topological node alone and leaves the DC node unset, the state this test is about.
  auto on = [&](const char* tn) {
    net::DcTerminal t;
    t.dc_topological_node = id("dc_topological_node", tn);
    return t;
  };
  for (const char* tn : {"T1", "T2", "N", "T9"})
    d.dc_topological_nodes.push_back({id("dc_topological_node", tn), std::nullopt});
  // The DC node shares the local id `N` with a topological node of another type. It keeps its own
  // 400, and no second dcNode may be written for that id.
  d.dc_nodes.push_back({id("dc_node", "N"), 400.0});
  // The only rated voltage among the equipment: both ends of the line, T1 and T2, take their 320
  // from it.
  net::DcLine line{id("dc_line", "L"), {}, on("T1"), on("T2"), 320.0,
                   2.0,             std::nullopt, std::nullopt, std::nullopt};
  d.dc_lines.push_back(line);
  // This ground stands on T2, whose voltage is already settled by the line; the ground itself has
  // none to offer.
  d.dc_grounds.push_back({id("dc_ground", "G"), {}, on("T2"), 10.0, 0.0, std::nullopt});
  d.dc_grounds.push_back({id("dc_ground", "H"), {}, on("N"), std::nullopt, 0.0, std::nullopt});
  const auto out = write_ok(n);
  // Looked for one by one, so the order in the document is left open and a failure names the
  // missing part.
  for (const char* part :
       {"<iidm:dcNode id=\"N\" nominalV=\"400\"", "<iidm:dcNode id=\"T1\" nominalV=\"320\"",
        "<iidm:dcNode id=\"T2\" nominalV=\"320\"", "dcNode=\"T2\" r=\"0\"",
        "dcNode=\"N\" r=\"0\"", "dcNode1=\"T1\" dcNode2=\"T2\""})
    EXPECT_NE(out.text.find(part), std::string::npos) << part << "\n" << out.text;
  EXPECT_EQ(out.text.find("id=\"T9\""), std::string::npos);
  EXPECT_TRUE(has_note(out, "EMIT.XIIDM.FIELD_DROPPED",
                       "no DC topological node record; omitted dc_topological_node/T9"))
      << notes_text(out);
  // The three are T1 and T2, which get a new dcNode, and N, which already has one; T9 holds no
  // terminal and is not counted.
  EXPECT_TRUE(has_note(out, "EMIT.XIIDM.VALUE_DEFAULTED",
                       "3 DC topological node(s) hold DC terminals that name no DC node"))
      << notes_text(out);
  EXPECT_FALSE(has_note(out, "EMIT.XIIDM.FIELD_DROPPED", "representation for: DC topological"))
      << notes_text(out);
  const auto back = read_xml(out.text);
  // Reading back finds N, T1 and T2 as DC nodes.
  EXPECT_EQ(back->detailed_connectivity->get().dc_nodes.size(), 3u);
}

// A transformer has to lie inside one substation, so the two it connects are written as one. The
// test checks which of them survives, that a substation without the transformer stays apart, and
// that the subnetwork still holds its own.
TEST(XiidmRetained, SubstationsJoinedByTransformers) {
  auto n = node_breaker({0});
  auto& body = n.make_mut();
  auto& d = body.detailed_connectivity->mut();
  auto id = [](const char* t, const std::string& l) { return *net::ComponentId::checked(t, l); };
  // S2 and S1, in that order, joined by transformer T; S3 stays apart.
  d.substations.clear();
  for (const char* s : {"S2", "S1", "S3"}) {
    d.substations.push_back({id("substation", s), std::nullopt, std::nullopt, {}});
  }
  // The first level pointed at `S`, which was cleared above, so it needs a listed substation
  // again.
  d.voltage_levels.front().substation = id("substation", "S2");
  net::VoltageLevel v2{id("voltage_level", "W")};
  v2.substation = id("substation", "S1");
  v2.nominal_kv = 20;
  // Bus 2 is added to the bus table further down; level, calculated bus and table must use the
  // same number.
  v2.buses = {2};
  d.voltage_levels.push_back(v2);
  net::BusBreakerBus bb{id("bus", "WB"), id("voltage_level", "W")};
  bb.calculated_bus = 2;
  d.bus_breaker_buses.push_back(bb);
  // Side 1 stands in V at a node and side 2 in W at a configured bus, so the join is tried across
  // a node-breaker level and one described by buses.
  for (int side : {1, 2}) {
    net::Terminal t{std::nullopt, id("branch", "T"), static_cast<std::uint8_t>(side),
                    id("voltage_level", side == 1 ? "V" : "W")};
    if (side == 1) {
      t.node = id("connectivity_node", "N0");
    } else {
      t.bus = id("bus", "WB");
    }
    d.terminals.push_back(t);
  }
  // S3 belongs to the subnetwork and to no transformer, so the join must neither pull it in nor
  // empty the subnetwork.
  d.subnetworks.push_back({id("subnetwork", "SN"),
                           id("balanced_network", "nb"),
                           std::nullopt,
                           {id("substation", "S3")}});
  net::Bus b2;
  b2.id = 2;
  b2.base_kv = 20;
  body.buses.mut().push_back(b2);
  net::Branch tr;
  tr.from = 1;
  tr.to = 2;
  tr.x = 0.1;
  // The tap ratio of 1.0 has the branch written as a transformer, as the search for
  // `twoWindingsTransformer` below confirms.
  tr.tap = 1.0;
  tr.uid = "T";
  body.branches.mut() = {tr};
  auto out = write_ok(n);
  const std::string& t = out.text;
  // Two source records became one group; S3 is not counted, as it took no part in a join.
  EXPECT_TRUE(has_note(out, "EMIT.XIIDM.VALUE_COLLAPSED",
                       "1 transformer(s) connect voltage levels in different substations; IIDM "
                       "requires one containing substation per transformer, so 2 source "
                       "substation records were joined into 1 output group(s)"))
      << notes_text(out);
  // S1 survives (smallest identity) and holds both levels and the
  // transformer; the subnetwork keeps S3.
  EXPECT_EQ(t.find("id=\"S2\""), std::string::npos) << t;
  EXPECT_NE(t.find("<iidm:twoWindingsTransformer id=\"T\""), std::string::npos) << t;
  EXPECT_NE(t.find("  <iidm:network id=\"SN\" caseDate=\"1970-01-01T00:00:00.000Z\" "
                   "forecastDistance=\"0\" sourceFormat=\"Kelvane\" "
                   "minimumValidationLevel=\"STEADY_STATE_HYPOTHESIS\">\n  <iidm:substation "
                   "id=\"S3\">\n  </iidm:substation>\n  </iidm:network>\n"),
            std::string::npos)
      << t;
  auto back = read_xml(t);
  ASSERT_EQ(back->branches->size(), 1u);
  // The joined S1 and the separate S3 remain of the three.
  EXPECT_EQ((*back->detailed_connectivity)->substations.size(), 2u);
}

// Tells which omitted fields lower the document to the equipment level. The level shows in three
// places, the schema namespace, the validation attribute and a note, and the three must agree.
TEST(XiidmRetained, ValidationLevelFromOmissionRecords) {
  struct Case {
    net::OmittedFieldName field;
    // Whether the generator regulates voltage, which decides if a missing reactive power matters.
    bool regulating;
    bool equipment;
  };
  // A missing active power lowers the level. A missing reactive power does so only for the
  // generator that does not regulate, where the value is its target. A voltage setpoint missing
  // without regulation changes nothing, nor does a missing rated power.
  const Case cases[] = {
      {net::OmittedFieldName::active_power, false, true},
      {net::OmittedFieldName::reactive_power, true, false},
      {net::OmittedFieldName::reactive_power, false, true},
      {net::OmittedFieldName::voltage_setpoint, false, false},
      {net::OmittedFieldName::rated_apparent_power, true, false},
  };
  for (const auto& c : cases) {
    auto n = node_breaker({0});
    auto& body = n.make_mut();
    net::Generator g;
    g.bus = 1;
    g.uid = "G";
    g.pmax = 10;
    g.qmin = -1;
    g.qmax = 1;
    g.mbase = 100;
    g.voltage_regulation_on = c.regulating;
    body.generators.mut() = {g};
    // The omission is recorded beside the generator; the generator row itself holds a number
    // either way, so only this record can tell that the value was not stated.
    body.detailed_connectivity->mut().omitted_fields.push_back(
        {*net::ComponentId::checked("generator", "G"), c.field});
    auto out = write_ok(n);
    const bool equipment = out.text.find("/schema/iidm/equipment/1_17") != std::string::npos;
    // A completed copy (here for a load without uid) drops the records.
    auto copy = n;
    copy.make_mut().loads.mut()[0].uid.reset();
    auto completed = write_ok(copy);
    // Holds for every case, also those where the first document was written at the equipment
    // level.
    EXPECT_EQ(completed.text.find("/schema/iidm/equipment/1_17"), std::string::npos);
    EXPECT_EQ(equipment, c.equipment) << static_cast<int>(c.field) << notes_text(out);
    EXPECT_EQ(has_note(out, "EMIT.XIIDM.VALUE_DEFAULTED",
                       "emitted `minimumValidationLevel=\"EQUIPMENT\"`"),
              c.equipment);
    EXPECT_EQ(out.text.find("minimumValidationLevel=\"EQUIPMENT\"") != std::string::npos,
              c.equipment);
  }
}

// A small node-breaker network with metadata: the whole document, as XIIDM
// and as JIIDM.
net::BalancedNetwork golden_network() {
  auto n = net::BalancedNetwork::new_named("g", 100.0);
  auto& body = n.make_mut();
  net::Bus b;
  b.id = 1;
  b.base_kv = 400;
  b.kind = net::BusType::ref;
  // 1.01 per unit of 400 kV is 404 kV, the voltage stated for the calculated bus below, and the
  // angle of -2 agrees as well.
  b.vm = 1.01;
  b.va = -2;
  body.buses.mut() = {b};
  net::Load l;
  l.bus = 1;
  l.p = 10;
  l.q = 2.5;
  l.uid = "LD";
  body.loads.mut() = {l};
  net::DetailedConnectivity d;
  auto id = [](const char* t, std::string s) { return *net::ComponentId::checked(t, s); };
  d.substations.push_back({id("substation", "S"), std::string("FR"), std::nullopt, {"a", "b"}});
  // An upper limit of 420 and no lower one: only `highVoltageLimit` may appear in the documents.
  net::VoltageLevel vl{id("voltage_level", "V"),
                       id("substation", "S"),
                       400,
                       std::nullopt,
                       420.0,
                       net::TopologyKind::node_breaker,
                       {1}};
  d.voltage_levels.push_back(vl);
  // This node states number 3, while the next one states none and receives 0, the lowest free
  // number.
  d.connectivity_nodes.push_back({id("connectivity_node", "V/3"), id("voltage_level", "V"), 3, 1});
  d.connectivity_nodes.push_back(
      {id("connectivity_node", "V/x"), id("voltage_level", "V"), std::nullopt, 1});
  d.busbar_sections.push_back(
      {id("busbar_section", "BBS"), id("voltage_level", "V"), id("connectivity_node", "V/3")});
  net::TopologySwitch sw{id("switch", "BK"),
                         id("voltage_level", "V"),
                         net::TopologySwitchKind::breaker,
                         {net::TopologyEndpointKind::node, id("connectivity_node", "V/3")},
                         {net::TopologyEndpointKind::node, id("connectivity_node", "V/x")},
                         false,
                         true};
  d.switches.push_back(sw);
  // The nodes are listed as x and then 3, but the documents give `0,3`: the written list follows
  // the numbers and not this order.
  d.calculated_buses.push_back({id("voltage_level", "V"),
                                1,
                                {id("connectivity_node", "V/x"), id("connectivity_node", "V/3")},
                                404.0,
                                -2.0});
  net::Terminal t{std::nullopt, id("load", "LD"), 1, id("voltage_level", "V")};
  t.node = id("connectivity_node", "V/x");
  d.terminals.push_back(t);
  net::ComponentMetadata m{id("load", "LD")};
  // The angle brackets must be escaped in the XML text and stand as they are in the JSON text.
  m.name = "Load <1>";
  m.aliases.push_back({"L-1", std::string("code")});
  m.properties["k"] = "v";
  d.component_metadata.push_back(m);
  // Metadata on a busbar section turns its element from an empty one into one with a child, so
  // both forms get exercised.
  net::ComponentMetadata mb{id("busbar_section", "BBS")};
  mb.properties["p"] = "q";
  d.component_metadata.push_back(mb);
  // The header values are all set here, which keeps the expected texts free of whatever the writer
  // would fill in.
  net::CaseMetadata cm;
  cm.case_date = "2024-01-01T00:00:00.000Z";
  cm.forecast_distance = 0;
  cm.source_model_format = "test";
  cm.minimum_validation_level = "STEADY_STATE_HYPOTHESIS";
  body.case_metadata = cm;
  body.detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(d));
  return n;
}

// Compares whole documents byte for byte, so a change in attribute order, spacing or number format
// fails here. Both expected texts must then be changed together.
TEST(XiidmRetained, GoldenTexts) {
  auto n = golden_network();
  auto x = write_ok(n);
  // Some traits are part of the format and not slips: properties and aliases keep a fixed
  // indentation whatever their depth, and the calculated bus ends in ` />` where other empty
  // elements end in `/>`. The slack terminal extension names the load `LD`, though the network
  // only marks the bus as reference.
  EXPECT_EQ(x.text, R"(<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" xmlns:slt="http://www.powsybl.org/schema/iidm/ext/slack_terminal/1_5" id="g" caseDate="2024-01-01T00:00:00.000Z" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
  <iidm:substation id="S" country="FR" geographicalTags="a,b">
    <iidm:voltageLevel id="V" nominalV="400" topologyKind="NODE_BREAKER" highVoltageLimit="420">
      <iidm:nodeBreakerTopology>
        <iidm:busbarSection id="BBS" node="3">
      <iidm:property name="p" value="q"/>
        </iidm:busbarSection>
        <iidm:switch id="BK" kind="BREAKER" open="false" retained="true" node1="3" node2="0"/>
        <iidm:bus nodes="0,3" v="404" angle="-2" />
      </iidm:nodeBreakerTopology>
      <iidm:load id="LD" name="Load &lt;1&gt;" loadType="UNDEFINED" p0="10" q0="2.5" node="0">
      <iidm:alias type="code">L-1</iidm:alias>
      <iidm:property name="k" value="v"/>
      </iidm:load>
    </iidm:voltageLevel>
  </iidm:substation>
  <iidm:extension id="V">
    <slt:slackTerminal id="LD"/>
  </iidm:extension>
</iidm:network>
)");
  // Asserted, because the entries are read by index below. Their order is part of the expectation
  // too.
  ASSERT_EQ(x.notes.size(), 4u);
  EXPECT_EQ(x.notes[0].message(),
            "1 connectivity node identit(ies) are emitted as XIIDM local node numbers alone, 1 of "
            "them under an allocated number and 0 with attached metadata: "
            "`connectivity_node/V/x`");
  EXPECT_EQ(x.notes[1].message(),
            "1 bus(es) state a zone other than 1; XIIDM has no bus zone: `1`");
  // After every other note: the bus's area, which no area record holds.
  EXPECT_EQ(x.notes[2].message(),
            "1 bus(es): `area` reads back as 1: XIIDM states a bus's area only as an area record "
            "listing its voltage level, and no area record has this number (first: 1)");
  // The bus's upper limit of 1.1 per unit, where its level states 420 kV.
  EXPECT_EQ(x.notes[3].message(),
            "1 bus(es): `vmax` reads back as the limits of its voltage level (0.9 and 1.1 per "
            "unit where the level states none): XIIDM states one voltage limit pair per voltage "
            "level (first: 1)");
  auto j = kelvane::testing::jiidm_written(n);
  ASSERT_TRUE(j.ok()) << j.error().display();
  // The members follow an order of their own, not that of the XML attributes: `highVoltageLimit`
  // stands before `topologyKind`, and `retained` before `open`. Numbers and truth values are
  // written without quotes.
  EXPECT_EQ(j.value().text, R"({
  "version" : "1.17",
  "extensionVersions" : [ {
    "extensionName" : "slackTerminal",
    "version" : "1.5"
  } ],
  "id" : "g",
  "caseDate" : "2024-01-01T00:00:00.000Z",
  "forecastDistance" : 0,
  "sourceFormat" : "test",
  "minimumValidationLevel" : "STEADY_STATE_HYPOTHESIS",
  "substations" : [ {
    "id" : "S",
    "country" : "FR",
    "geographicalTags" : [ "a", "b" ],
    "voltageLevels" : [ {
      "id" : "V",
      "nominalV" : 400,
      "highVoltageLimit" : 420,
      "topologyKind" : "NODE_BREAKER",
      "nodeBreakerTopology" : {
        "busbarSections" : [ {
          "id" : "BBS",
          "node" : 3,
          "properties" : [ {
            "name" : "p",
            "value" : "q"
          } ]
        } ],
        "switches" : [ {
          "id" : "BK",
          "kind" : "BREAKER",
          "retained" : true,
          "open" : false,
          "node1" : 3,
          "node2" : 0
        } ],
        "buses" : [ {
          "v" : 404,
          "angle" : -2,
          "nodes" : [ 0, 3 ]
        } ]
      },
      "loads" : [ {
        "id" : "LD",
        "name" : "Load <1>",
        "loadType" : "UNDEFINED",
        "p0" : 10,
        "q0" : 2.5,
        "node" : 0,
        "aliases" : [ {
          "type" : "code",
          "content" : "L-1"
        } ],
        "properties" : [ {
          "name" : "k",
          "value" : "v"
        } ]
      } ]
    } ]
  } ],
  "extensions" : [ {
    "id" : "V",
    "slackTerminal" : {
      "id" : "LD"
    }
  } ]
}
)");
  // The codes carry the name of the format written, so the same kind of loss is reported under
  // JIIDM here.
  EXPECT_EQ(j.value().notes[0].code(), "EMIT.JIIDM.FIELD_DROPPED");
}

}  // namespace

namespace {

// A bus that no voltage level of the retained hierarchy holds gets a
// bus-breaker level of its own, so what stands on it is written, not dropped.
TEST(XiidmRetained, RecordsOnBusesNoLevelListsGetALevelOfTheirOwn) {
  auto n = node_breaker({0});
  auto& body = n.make_mut();
  net::Bus b2;
  // Bus 2 is added to the table only; the level from `node_breaker` still lists bus 1 alone.
  b2.id = 2;
  b2.base_kv = 400;
  body.buses.mut().push_back(b2);
  net::Load l;
  l.bus = 2;
  l.p = 5;
  l.uid = "STRAY";
  body.loads.mut().push_back(l);
  // Runs from the bus the level holds to the one it does not, so a converter station is needed on
  // the new level as well.
  net::Hvdc h;
  h.from = 1;
  h.to = 2;
  h.pf = 10;
  h.pt = 10;
  h.uid = "H";
  body.hvdc.mut() = {h};
  auto out = kelvane::testing::xiidm_written(n);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_TRUE(has_note(out.value(), "EMIT.XIIDM.VALUE_DEFAULTED",
                       "1 bus(es) that no voltage level of the network holds were written in 1 "
                       "bus-breaker voltage level(s)"))
      << notes_text(out.value());
  EXPECT_NE(out.value().text.find("STRAY"), std::string::npos);
  EXPECT_NE(out.value().text.find("<iidm:hvdcLine"), std::string::npos);
  auto back = read_xml(out.value().text);
  // The load `LD` of the base network and the stray one.
  EXPECT_EQ(back->loads->size(), 2u);
  EXPECT_EQ(back->hvdc->size(), 1u);
}

}  // namespace

namespace {

// A station no HVDC line holds is not written, so a regulating terminal
// naming it would dangle: the reference is left out with a note.
TEST(IidmWriterRetained, RegulatingTerminalOnAnUnwrittenStationIsLeftOut) {
  // C2 regulates at C1, and the HVDC line names C2 at both ends. That leaves C1 without a line
  // while a written station still refers to it.
  const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="hvdc" caseDate="2016-06-27T16:34:55.930+02:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
  <iidm:substation id="S1">
    <iidm:voltageLevel id="VL1" nominalV="400.0" topologyKind="BUS_BREAKER">
      <iidm:busBreakerTopology>
        <iidm:bus id="B1"/>
      </iidm:busBreakerTopology>
      <iidm:vscConverterStation id="C1" lossFactor="1.1" voltageRegulatorOn="true" voltageSetpoint="405.0" bus="B1" connectableBus="B1">
        <iidm:minMaxReactiveLimits minQ="0.0" maxQ="10.0"/>
      </iidm:vscConverterStation>
      <iidm:vscConverterStation id="C2" lossFactor="1.1" voltageRegulatorOn="false" reactivePowerSetpoint="12.0" bus="B1" connectableBus="B1">
        <iidm:minMaxReactiveLimits minQ="0.0" maxQ="10.0"/>
        <iidm:regulatingTerminal id="C1"/>
      </iidm:vscConverterStation>
    </iidm:voltageLevel>
  </iidm:substation>
  <iidm:hvdcLine id="L" r="1.0" nominalV="400.0" convertersMode="SIDE_1_INVERTER_SIDE_2_RECTIFIER" activePowerSetpoint="28.0" maxP="30.0" converterStation1="C2" converterStation2="C2"/>
</iidm:network>
)";
  const net::BalancedNetwork n = read_xml(text);
  const auto out = write_ok(n);
  EXPECT_TRUE(has_note(out, "EMIT.XIIDM.FIELD_DROPPED", "converter station `C1`"))
      << notes_text(out);
  // C2 is the only one with such an element, so its name must not occur anywhere in the output.
  EXPECT_EQ(out.text.find("regulatingTerminal"), std::string::npos) << out.text;
  // The result is not needed: `read_xml` itself records a failure if the document cannot be read.
  read_xml(out.text);
}

}  // namespace

namespace {

// A network the reader would refuse for having no voltage levels is refused
// before any text is written.
TEST(IidmWriterRetained, NetworkWithoutBusesIsRefused) {
  const net::BalancedNetwork empty;
  auto out = kelvane::testing::xiidm_written(empty);
  // Only the refusal is checked; the wording of the error is left open.
  ASSERT_FALSE(out.ok());
}

}  // namespace

namespace {

// JIIDM is written directly; texts with spaces, references and bytes an XML
// document cannot carry come out as the conversion of the XIIDM text does.
TEST(XiidmRetained, JiidmTextsMatchTheConversion) {
  // Outer spaces with markup characters, control whitespace, a byte that is not valid UTF-8
  // together with a control character, and spaces alone.
  const char* values[] = {" spaced & <odd> ", "\ttab\r\nline", "bad \xFF byte\x01", "   ", ""};
  for (const char* v : values) {
    // Built anew for each value, so that aliases and properties of one round do not reach the
    // next.
    auto n = golden_network();
    auto& d = n.make_mut().detailed_connectivity->mut();
    auto& m = d.component_metadata[0];
    // The value is tried as alias content and as alias type, next to a plain alias that has no
    // type; as a property value it follows below, under a key that needs quoting itself.
    m.aliases = {{v, std::string(v)}, {"plain", std::nullopt}};
    m.properties["q\"uote"] = v;
    auto x = write_ok(n);
    auto j = kelvane::testing::jiidm_written(n);
    ASSERT_TRUE(j.ok()) << j.error().display();
    EXPECT_EQ(j.value().text, iidm::xiidm_to_jiidm(x.text).value()) << v;
    // Both writers must report the same number of notes, so a loss stated for one format is not
    // passed over in the other.
    ASSERT_EQ(j.value().notes.size(), x.notes.size());
  }
}

// A child joining an array its siblings closed cannot be streamed: the
// writer falls back to converting the whole document.
TEST(XiidmRetained, JiidmStreamNoticesRegrouping) {
  std::string out;
  iidm::JiidmStream js(out);
  js.begin("iidm:network");
  js.attribute("id", "n");
  js.end_start();
  // Elements of one name share an array: the two lines go into one, and `hvdcLine` closes it and
  // starts another.
  for (const char* e : {"iidm:line", "iidm:line", "iidm:hvdcLine"}) {
    js.begin(e);
    js.attribute("id", e);
    js.end_empty();
  }
  EXPECT_FALSE(js.regrouped());
  // A third line would have to go back into the closed array. The text already streamed cannot be
  // changed, so the stream only raises its flag and the caller has to act on it.
  js.begin("iidm:line");
  js.end_empty();
  EXPECT_TRUE(js.regrouped());
  js.begin("iidm:nothing");
  // Without a known type the stream cannot tell whether the value needs quotes. The problem is
  // kept and can be asked for later; the calls after it still go through.
  js.attribute("zz", "1");
  js.end_empty();
  // Closes the network opened by the first `begin`; the elements ended with `end_empty` need no
  // call of their own.
  js.end();
  ASSERT_TRUE(js.error().has_value());
  EXPECT_NE(js.error()->display().find("attribute `zz` on `nothing` has no JIIDM type"),
            std::string::npos);
}

}  // namespace

namespace {

// Two AC/DC converters joined by one DC line: with an HVDC row naming the
// two as its stations, the DC grid is point-to-point and is written as an
// hvdcLine with its converter stations at the converters' buses; a third
// converter on the grid that no row names keeps the detailed DC model.
std::string dc_grid_text(bool third) {
  // Every converter has its second DC side at DN0, the common return, and its first at the node
  // passed in. Its AC side is the bus passed in, and its `pccTerminal` names the converter itself.
  auto converter = [](const char* id, const char* dc1, const char* bus) {
    return std::string(R"(      <iidm:voltageSourceConverter id=")") + id +
           R"(" idleLoss="0" switchingLoss="0" resistiveLoss="0" controlMode="P_PCC" targetP="10" voltageRegulatorOn="true" voltageSetpoint="400" dcNode1=")" +
           dc1 + R"(" dcConnected1="true" dcNode2="DN0" dcConnected2="true" bus1=")" + bus +
           R"(">
        <iidm:pccTerminal id=")" + id + R"("/>
        <iidm:minMaxReactiveLimits minQ="-10" maxQ="10"/>
      </iidm:voltageSourceConverter>
)";
  };
  // One DC line joins DN1 and DN2. The third converter shares DN2 and bus B2 with the second, so
  // it changes the number of converters but not the shape of the grid.
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<iidm:network xmlns:iidm="http://www.powsybl.org/schema/iidm/1_17" id="dc" caseDate="2016-06-27T16:34:55.930+02:00" forecastDistance="0" sourceFormat="test" minimumValidationLevel="STEADY_STATE_HYPOTHESIS">
  <iidm:substation id="S1">
    <iidm:voltageLevel id="VL1" nominalV="400" topologyKind="BUS_BREAKER">
      <iidm:busBreakerTopology>
        <iidm:bus id="B1"/>
      </iidm:busBreakerTopology>
      <iidm:generator id="G" energySource="OTHER" minP="0" maxP="100" voltageRegulatorOn="true" targetP="50" targetV="400" bus="B1">
        <iidm:minMaxReactiveLimits minQ="-50" maxQ="50"/>
      </iidm:generator>
)") + converter("AC1", "DN1", "B1") + R"(    </iidm:voltageLevel>
    <iidm:voltageLevel id="VL2" nominalV="400" topologyKind="BUS_BREAKER">
      <iidm:busBreakerTopology>
        <iidm:bus id="B2"/>
      </iidm:busBreakerTopology>
      <iidm:load id="LD" loadType="UNDEFINED" p0="40" q0="0" bus="B2"/>
)" + converter("AC2", "DN2", "B2") + (third ? converter("AC3", "DN2", "B2") : std::string()) +
         R"(    </iidm:voltageLevel>
  </iidm:substation>
  <iidm:line id="L" r="1" x="10" g1="0" b1="0" g2="0" b2="0" voltageLevelId1="VL1" bus1="B1" voltageLevelId2="VL2" bus2="B2"/>
  <iidm:dcNode id="DN0" nominalV="500"/>
  <iidm:dcNode id="DN1" nominalV="500"/>
  <iidm:dcNode id="DN2" nominalV="500"/>
  <iidm:dcLine id="DCL" r="2" dcNode1="DN1" connected1="true" dcNode2="DN2" connected2="true"/>
</iidm:network>
)";
}

TEST(IidmWriterRetained, PointToPointDcGridsAreWrittenAsHvdcLines) {
  for (const bool third : {false, true}) {
    SCOPED_TRACE(third ? "three converters" : "two converters");
    net::BalancedNetwork n = read_xml(dc_grid_text(third));
    // The reading keeps the grid in its detailed form and makes no HVDC row, so the row added
    // below is the only one.
    ASSERT_TRUE(n->hvdc->empty());
    net::BusNumber b1 = 0, b2 = 0;
    // The conditional yields one of the two variables as the target of the assignment: the bus B1
    // sets `b1`, the other one sets `b2`.
    for (const auto& b : *n->buses) (b.uid == "B1" ? b1 : b2) = b.id;
    net::Hvdc h;
    h.from = b1;
    h.to = b2;
    h.pf = 10;
    h.pt = 9.9;
    h.pmax = 12;
    h.resistance_ohm = 2;
    h.nominal_voltage_kv = 500;
    h.converters_mode = net::ConvertersMode::side1_rectifier_side2_inverter;
    h.uid = "DCL";
    for (auto [conv, id] : {std::pair{&h.converter1, "AC1"}, {&h.converter2, "AC2"}}) {
      // The local ids are those of the voltage source converters in the document, under another
      // type; by them the row and the detailed grid can be matched.
      net::HvdcConverter c{*net::ComponentId::checked("hvdc_converter", id)};
      c.voltage_regulator_on = true;
      c.voltage_setpoint_kv = 400;
      *conv = c;
    }
    n.make_mut().hvdc.mut().push_back(h);
    const auto out = write_ok(n);
    const bool line = out.text.find("<iidm:hvdcLine id=\"DCL\"") != std::string::npos;
    // Just one of the two forms may be present: an HVDC line and no DC nodes for two converters,
    // the reverse for three. Both together would state the same link twice.
    EXPECT_EQ(line, !third) << out.text;
    EXPECT_EQ(out.text.find("<iidm:dcNode") == std::string::npos, !third) << out.text;
    const net::BalancedNetwork back = read_xml(out.text);
    ASSERT_EQ(back->hvdc->size(), third ? 0u : 1u);
    // The detailed grid brings no HVDC row back, so the checks below have nothing to read in that
    // case.
    if (third) continue;
    const auto& r = (*back->hvdc)[0];
    EXPECT_EQ(r.converter1->component.local_id(), "AC1");
    EXPECT_EQ(r.converter2->component.local_id(), "AC2");
    EXPECT_EQ(r.pf, 10);
    EXPECT_EQ(r.resistance_ohm, 2);
    // Each station stands at its converter's bus.
    for (const auto& [station, bus] : {std::pair{"AC1", "B1"}, {"AC2", "B2"}}) {
      // The search is cut to the station's own start tag, up to its `>`, so a bus attribute of a
      // neighbouring element cannot satisfy it. Lower-case `bus=` also keeps `connectableBus` from
      // matching.
      const auto at = out.text.find(std::string("<iidm:vscConverterStation id=\"") + station);
      ASSERT_NE(at, std::string::npos) << out.text;
      const std::string tag = out.text.substr(at, out.text.find('>', at) - at);
      EXPECT_NE(tag.find(std::string("bus=\"") + bus), std::string::npos) << tag;
    }
    // The change of form is not silent: the note tells that DC equipment was written as another
    // kind of element.
    EXPECT_TRUE(has_note(out, "EMIT.XIIDM.ELEMENT_RELABELED", "point-to-point")) << notes_text(out);
  }
}

}  // namespace
