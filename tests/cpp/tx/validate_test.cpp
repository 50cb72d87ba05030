#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tx/network/local_text_index.hpp"
#include "tx/network/validate.hpp"

// Records are built with designated initializers naming only what a case needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kelvane::tx::network {
namespace {

ComponentId id(const char* t, const char* l) {
  return *ComponentId::checked(t, l);
}

BalancedNetwork buses(std::initializer_list<BusNumber> ids) {
  BalancedNetwork net("t", 100.0);
  for (BusNumber b : ids) net.make_mut().buses.mut().emplace_back().id = b;
  return net;
}

std::string message(const TxCheck& r) {
  if (!r) return "";
  const auto* fr = r->get_if<tx_error::FormatRead>();
  if (fr) return fr->message;
  return r->debug();
}

Branch branch(BusNumber f, BusNumber t) {
  Branch b;
  b.from = f;
  b.to = t;
  return b;
}

Transformer3W t3w(BusNumber a, BusNumber b, BusNumber c, bool in_service = true) {
  Transformer3W t;
  t.windings[0].bus = a;
  t.windings[1].bus = b;
  t.windings[2].bus = c;
  t.in_service = in_service;
  return t;
}

struct Case {
  const char* name;
  std::function<BalancedNetwork()> build;
  const char* expected;  // empty: passes
};

TEST(ValidateNetwork, FirstViolationInStepOrder) {
  const Case cases[] = {
      {"empty passes", [] { return buses({}); }, ""},
      {"no buses, load",
       [] {
         auto n = buses({});
         n.make_mut().loads.mut().emplace_back().bus = 5;
         return n;
       },
       "load references unknown bus 5"},
      {"duplicate",
       [] {
         return buses({1, 2, 1});
       },
       "duplicate bus id 1"},
      {"range before duplicate",
       [] {
         return buses({9223372036854775808ULL, 1, 1});
       },
       "bus id 9223372036854775808 is outside the int64 id space"},
      {"branch from first",
       [] {
         auto n = buses({1});
         n.make_mut().branches.mut().push_back(branch(8, 9));
         return n;
       },
       "branch 0 references unknown bus 8"},
      {"branch to",
       [] {
         auto n = buses({1});
         n.make_mut().branches.mut().push_back(branch(1, 9));
         return n;
       },
       "branch 0 references unknown bus 9"},
      {"winding side without controlled bus",
       [] {
         auto n = buses({0, 1});
         auto b = branch(0, 1);
         b.control = TransformerControl{};
         b.control->controlled_bus_on_winding_side = true;
         b.control->controlled_bus = 0;
         n.make_mut().branches.mut().push_back(b);
         return n;
       },
       "transformer control on branch 0 marks its controlled bus as lying on the winding side "
       "but has no nonzero controlled bus"},
      {"control without controlled bus passes",
       [] {
         auto n = buses({1});
         auto b = branch(1, 1);
         b.control = TransformerControl{};
         n.make_mut().branches.mut().push_back(b);
         return n;
       },
       ""},
      {"control unknown bus",
       [] {
         auto n = buses({1});
         auto b = branch(1, 1);
         b.control = TransformerControl{};
         b.control->controlled_bus = 4;
         n.make_mut().branches.mut().push_back(b);
         return n;
       },
       "transformer control references unknown bus 4"},
      {"switch",
       [] {
         auto n = buses({1});
         auto& s = n.make_mut().switches.mut().emplace_back();
         s.from = 1;
         s.to = 3;
         return n;
       },
       "switch 0 references unknown bus 3"},
      {"load before shunt",
       [] {
         auto n = buses({1});
         n.make_mut().shunts.mut().emplace_back().bus = 7;
         n.make_mut().loads.mut().emplace_back().bus = 8;
         return n;
       },
       "load references unknown bus 8"},
      {"switched shunt control",
       [] {
         auto n = buses({1});
         auto& s = n.make_mut().shunts.mut().emplace_back();
         s.bus = 1;
         s.control = SwitchedShuntControl{};
         s.control->control_bus = 6;
         return n;
       },
       "switched-shunt control references unknown bus 6"},
      {"svc",
       [] {
         auto n = buses({1});
         n.make_mut().static_var_compensators.mut().emplace_back().bus = 2;
         return n;
       },
       "static VAR compensator references unknown bus 2"},
      {"generator regulated bus",
       [] {
         auto n = buses({1});
         auto& g = n.make_mut().generators.mut().emplace_back();
         g.bus = 1;
         g.regulated_bus = 3;
         return n;
       },
       "generator voltage control references unknown bus 3"},
      {"dcline",
       [] {
         auto n = buses({1});
         auto& h = n.make_mut().hvdc.mut().emplace_back();
         h.from = 1;
         h.to = 2;
         return n;
       },
       "dcline references unknown bus 2"},
      {"storage",
       [] {
         auto n = buses({1});
         n.make_mut().storage.mut().emplace_back().bus = 2;
         return n;
       },
       "storage references unknown bus 2"},
      {"area swing",
       [] {
         auto n = buses({1});
         n.make_mut().areas.mut().emplace_back().slack_bus = 2;
         return n;
       },
       "area swing references unknown bus 2"},
      {"winding 2 after winding 1 control",
       [] {
         auto n = buses({1, 2, 3});
         auto t = t3w(1, 9, 3);
         t.windings[0].control = TransformerControl{};
         t.windings[0].control->controlled_bus = 8;
         n.make_mut().transformers_3w.mut().push_back(t);
         return n;
       },
       "3-winding transformer control references unknown bus 8"},
      {"winding 2 bus",
       [] {
         auto n = buses({1, 2, 3});
         n.make_mut().transformers_3w.mut().push_back(t3w(1, 9, 3));
         return n;
       },
       "3-winding transformer references unknown bus 9"},
      {"winding side at winding bus",
       [] {
         auto n = buses({1, 2, 3});
         auto t = t3w(1, 2, 3);
         t.windings[1].control = TransformerControl{};
         t.windings[1].control->controlled_bus_on_winding_side = true;
         n.make_mut().transformers_3w.mut().push_back(t);
         return n;
       },
       "3-winding transformer control at bus 2 marks its controlled bus as lying on the winding "
       "side but has no nonzero controlled bus"},
      {"star room one transformer",
       [] {
         auto n = buses({1, 2, 9223372036854775806ULL});
         n.make_mut().transformers_3w.mut().push_back(t3w(1, 2, 1));
         return n;
       },
       ""},
      {"star room two transformers",
       [] {
         auto n = buses({1, 2, 9223372036854775806ULL});
         n.make_mut().transformers_3w.mut().push_back(t3w(1, 2, 1));
         n.make_mut().transformers_3w.mut().push_back(t3w(1, 2, 1));
         return n;
       },
       "bus id 9223372036854775806 leaves no room to allocate synthetic star bus ids for "
       "3-winding transformers"},
      {"all out of service count as one",
       [] {
         auto n = buses({1, 2, 9223372036854775806ULL});
         for (int i = 0; i < 10; ++i)
           n.make_mut().transformers_3w.mut().push_back(t3w(1, 2, 1, false));
         return n;
       },
       ""},
  };
  for (const Case& c : cases) {
    auto net = c.build();
    auto r = validate_network(net, "MATPOWER");
    EXPECT_EQ(message(r), c.expected) << c.name;
    if (r) {
      EXPECT_EQ(r->display(), std::string("MATPOWER read error: ") + c.expected);
    }
  }
}

BalancedNetwork with_detail(std::function<void(DetailedConnectivity&)> fill,
                            std::initializer_list<BusNumber> ids = {1, 2, 3, 7}) {
  auto net = buses(ids);
  DetailedConnectivity dc;
  fill(dc);
  net.make_mut().detailed_connectivity = Shared<DetailedConnectivity>(std::move(dc));
  return net;
}

VoltageLevel level(const char* name, std::vector<BusNumber> bs = {},
                   TopologyKind kind = TopologyKind::bus_breaker) {
  return VoltageLevel{id("voltage_level", name),
                      std::nullopt,
                      110.0,
                      std::nullopt,
                      std::nullopt,
                      kind,
                      std::move(bs)};
}

ComponentMetadata meta(ComponentId c) {
  return ComponentMetadata{c, {}, {}, {}, {}, {}, false};
}

ConnectivityNode node(const char* name, const char* vl, std::optional<BusNumber> bus = {}) {
  return ConnectivityNode{id("connectivity_node", name), id("voltage_level", vl), std::nullopt,
                          bus};
}

Terminal terminal(ComponentId equipment, std::uint8_t number, const char* vl) {
  return Terminal{std::nullopt, equipment,    number,       id("voltage_level", vl),
                  std::nullopt, std::nullopt, std::nullopt, true,
                  std::nullopt, std::nullopt};
}

DcTerminal dc_terminal(std::optional<ComponentId> comp, std::optional<ComponentId> dc_node) {
  DcTerminal t;
  t.component = comp;
  t.dc_node = dc_node;
  return t;
}

TEST(ValidateNetwork, DetailedConnectivityRules) {
  const Case cases[] = {
      {"calculated bus without nodes",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.calculated_buses.push_back({id("voltage_level", "V"), 1, {}, {}, {}});
         });
       },
       "calculated bus has no connectivity nodes"},
      {"junction declared by substation passes",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.substations.push_back({id("junction", "J"), {}, {}, {}});
           dc.voltage_levels.push_back(level("V"));
           dc.junctions.push_back({id("junction", "J")});
           dc.terminals.push_back(terminal(id("junction", "J"), 1, "V"));
         });
       },
       ""},
      {"junction without terminal",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.component_metadata.push_back(meta(id("junction", "J")));
           dc.junctions.push_back({id("junction", "J")});
         });
       },
       "Junction `J` has no terminal"},
      {"unknown equipment container",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           auto m = meta(id("load", "L"));
           m.equipment_container = id("substation", "S");
           dc.component_metadata.push_back(m);
         });
       },
       "component `load/L` references unknown equipment container `substation/S`"},
      {"level repeats bus",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V", {7, 7}));
         });
       },
       "voltage level `voltage_level/V` repeats calculated bus 7"},
      {"two levels claim bus",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("A", {7}));
           dc.voltage_levels.push_back(level("B", {7}));
         });
       },
       "calculated bus 7 belongs to both voltage levels `voltage_level/A` and `voltage_level/B`"},
      {"bus-breaker bus suffix",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.bus_breaker_buses.push_back(
               {id("bus", "B"), id("voltage_level", "X"), std::nullopt, {}, {}});
         });
       },
       "TopologicalNode `bus/B` has no calculated bus and references unknown voltage level or "
       "connectivity container `voltage_level/X`"},
      {"bus-breaker bus no suffix",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.bus_breaker_buses.push_back({id("bus", "B"), id("voltage_level", "X"), 1, {}, {}});
         });
       },
       "TopologicalNode `bus/B` references unknown voltage level or connectivity container "
       "`voltage_level/X`"},
      {"metadata-only container does not claim",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.component_metadata.push_back(meta(id("voltage_level", "M")));
           dc.voltage_levels.push_back(level("A", {7}));
           dc.connectivity_nodes.push_back(node("N", "M", 7));
         });
       },
       ""},
      {"node listed twice by one bus",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
           dc.connectivity_nodes.push_back(node("N", "V"));
           dc.calculated_buses.push_back(
               {id("voltage_level", "V"),
                3,
                {id("connectivity_node", "N"), id("connectivity_node", "N")},
                {},
                {}});
         });
       },
       "connectivity node `connectivity_node/N` is listed by calculated buses 3 and 3"},
      {"node names another bus",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
           dc.connectivity_nodes.push_back(node("N", "V", 3));
           dc.calculated_buses.push_back(
               {id("voltage_level", "V"), 7, {id("connectivity_node", "N")}, {}, {}});
         });
       },
       "connectivity node `connectivity_node/N` names calculated bus 3, but calculated bus 7 also "
       "claims that node"},
      {"terminal 0 before duplicate",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V"));
           dc.terminals.push_back(terminal(id("load", "L"), 0, "V"));
           dc.terminals.push_back(terminal(id("load", "L"), 0, "V"));
         });
       },
       "equipment `load/L` has terminal 0"},
      {"terminal repeat",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V"));
           dc.terminals.push_back(terminal(id("load", "L"), 1, "V"));
           dc.terminals.push_back(terminal(id("load", "L"), 1, "V"));
         });
       },
       "equipment `load/L` repeats terminal 1"},
      // Lookups that find what they ask for compare identities inline, and a
      // terminal's level or connectable bus equal to the one checked before
      // is not looked up again: equal-sized texts and types read from input
      // (each held in an entry of its own) must still be told apart or alike.
      {"terminal in another level of the same id length",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V"));
           dc.terminals.push_back(terminal(id("load", "L"), 1, "V"));
           dc.terminals.push_back(terminal(id("load", "M"), 1, "W"));
         });
       },
       "equipment `load/M` terminal 1 references unknown voltage level or connectivity "
       "container `voltage_level/W`"},
      {"connectable bus other than the bus",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V"));
           dc.bus_breaker_buses.push_back({id("bus", "B"), id("voltage_level", "V"), {}, {}, {}});
           auto t = terminal(id("load", "L"), 1, "V");
           t.bus = id("bus", "B");
           t.connectable_bus = id("bus", "C");
           dc.terminals.push_back(t);
         });
       },
       "equipment `load/L` terminal 1 references unknown bus breaker bus `bus/C`"},
      {"bus of another level of the same id length",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V"));
           dc.voltage_levels.push_back(level("W"));
           dc.bus_breaker_buses.push_back({id("bus", "B"), id("voltage_level", "W"), {}, {}, {}});
           auto t = terminal(id("load", "L"), 1, "V");
           t.bus = id("bus", "B");
           t.connectable_bus = id("bus", "B");
           dc.terminals.push_back(t);
         });
       },
       "equipment `load/L` terminal 1 in `voltage_level/V` references bus `bus/B` from "
       "`voltage_level/W`"},
      {"input types alike by text",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.component_metadata.push_back(meta(id("input_kind", "X")));
           dc.component_metadata.push_back(meta(id("input_kind", "X")));
         });
       },
       "duplicate component metadata `input_kind/X`"},
      // Metadata in rising order is taken as free of repeats; a repeat apart
      // from its first breaks the order, and the set finds it.
      {"repeat after a rising run",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           for (auto [type, local] : {std::pair{"load", "A"}, {"load", "B"}, {"switch", "A"},
                                      {"load", "B"}})
             dc.component_metadata.push_back(meta(id(type, local)));
         });
       },
       "duplicate component metadata `load/B`"},
      // The order and the containers named are found in one pass over the
      // metadata, which goes on until both are known.
      {"container named after the order breaks",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.component_metadata.push_back(meta(id("load", "B")));
           dc.component_metadata.push_back(meta(id("load", "A")));
           dc.component_metadata.push_back(meta(id("load", "C")));
           dc.component_metadata.back().equipment_container = id("substation", "S");
         });
       },
       "component `load/C` references unknown equipment container `substation/S`"},
      {"order breaks after a container is named",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V"));
           dc.component_metadata.push_back(meta(id("load", "A")));
           dc.component_metadata.back().equipment_container = id("voltage_level", "V");
           dc.component_metadata.push_back(meta(id("load", "B")));
           dc.component_metadata.push_back(meta(id("load", "A")));
         });
       },
       "duplicate component metadata `load/A`"},
      {"one local id under several types",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.component_metadata.push_back(meta(id("input_kind", "X")));
           dc.component_metadata.push_back(meta(id("input_kinds", "X")));
           dc.component_metadata.push_back(meta(id("load", "X")));
           dc.component_metadata.push_back(meta(id("generator", "X")));
         });
       },
       ""},
      {"bus endpoint in node-breaker level",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
           dc.bus_breaker_buses.push_back({id("bus", "B"), id("voltage_level", "V"), {}, {}, {}});
           dc.switches.push_back({id("switch", "S"),
                                  id("voltage_level", "V"),
                                  TopologySwitchKind::breaker,
                                  {TopologyEndpointKind::bus, id("bus", "B")},
                                  {TopologyEndpointKind::bus, id("bus", "B")},
                                  false,
                                  false});
         });
       },
       "topology switch `switch/S` uses a bus endpoint in node breaker voltage level "
       "`voltage_level/V`"},
      {"internal connection needs a real level",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.component_metadata.push_back(meta(id("voltage_level", "M")));
           dc.internal_connections.push_back({id("voltage_level", "M"),
                                              id("connectivity_node", "a"),
                                              id("connectivity_node", "b")});
         });
       },
       "internal connection references unknown voltage level `voltage_level/M`"},
      {"tap changer repeat",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           TapChanger tc{.transformer = id("transformer", "T")};
           tc.winding = 2;
           dc.tap_changers.push_back(tc);
           dc.tap_changers.push_back(tc);
         });
       },
       "transformer `transformer/T` repeats its Ratio tap changer on winding 2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(message(validate_network(c.build(), "CGMES")), c.expected) << c.name;
}

// Readers copy a declared identity into the records that refer to it, and
// the copies share its texts: the checks find such a copy without reading
// them. A copy declared twice is still a repeat, a copy still resolves to
// the record it names, and copies that share nothing (a type read from
// input is held per copy) are still found by their texts.
TEST(ValidateNetwork, DetailedConnectivityThroughCopies) {
  const Case cases[] = {
      {"node declared twice by copy",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
           dc.connectivity_nodes.push_back(node("N", "V"));
           dc.connectivity_nodes.push_back(dc.connectivity_nodes.front());
         });
       },
       "duplicate connectivity node `connectivity_node/N`"},
      {"bus declared twice by copy",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V"));
           dc.bus_breaker_buses.push_back({id("bus", "B"), id("voltage_level", "V"), {}, {}, {}});
           dc.bus_breaker_buses.push_back(dc.bus_breaker_buses.front());
         });
       },
       "duplicate bus breaker bus `bus/B`"},
      {"level declared twice by copy",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V"));
           dc.voltage_levels.push_back(dc.voltage_levels.front());
         });
       },
       "duplicate voltage level `voltage_level/V`"},
      {"copied node resolves to its own level",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
           dc.voltage_levels.push_back(level("W", {}, TopologyKind::node_breaker));
           dc.connectivity_nodes.push_back(node("M", "V"));
           dc.connectivity_nodes.push_back(node("N", "W"));
           auto t = terminal(id("load", "L"), 1, "V");
           t.voltage_level = dc.voltage_levels[0].component;
           t.node = dc.connectivity_nodes[1].component;
           dc.terminals.push_back(t);
         });
       },
       "equipment `load/L` terminal 1 in `voltage_level/V` references connectivity node "
       "`connectivity_node/N` from `voltage_level/W`"},
      {"copied bus resolves to its own level",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V"));
           dc.voltage_levels.push_back(level("W"));
           dc.bus_breaker_buses.push_back({id("bus", "A"), id("voltage_level", "V"), {}, {}, {}});
           dc.bus_breaker_buses.push_back({id("bus", "B"), id("voltage_level", "W"), {}, {}, {}});
           auto t = terminal(id("load", "L"), 1, "V");
           t.bus = dc.bus_breaker_buses[0].component;
           t.connectable_bus = dc.bus_breaker_buses[1].component;
           dc.terminals.push_back(t);
         });
       },
       "equipment `load/L` terminal 1 in `voltage_level/V` references bus `bus/B` from "
       "`voltage_level/W`"},
      {"copies and fresh identities mixed pass",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.substations.push_back({id("substation", "S"), {}, {}, {}});
           dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
           dc.voltage_levels.back().substation = dc.substations.front().component;
           dc.voltage_levels.push_back(level("W", {}, TopologyKind::node_breaker));
           dc.voltage_levels.back().substation = id("substation", "S");
           dc.connectivity_nodes.push_back(node("M", "V"));
           dc.connectivity_nodes.push_back(node("N", "V"));
           const ComponentId& m = dc.connectivity_nodes[0].component;
           dc.switches.push_back({id("switch", "S"),
                                  dc.voltage_levels[0].component,
                                  TopologySwitchKind::breaker,
                                  {TopologyEndpointKind::node, m},
                                  {TopologyEndpointKind::node, id("connectivity_node", "N")},
                                  false,
                                  false});
           dc.internal_connections.push_back(
               {id("voltage_level", "V"), m, dc.connectivity_nodes[1].component});
           auto t = terminal(id("load", "L"), 1, "V");
           t.node = m;
           dc.terminals.push_back(t);
         });
       },
       ""},
      {"busbar section repeated by text",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
           dc.connectivity_nodes.push_back(node("N", "V"));
           for (int k = 0; k < 2; ++k)
             dc.busbar_sections.push_back({id("busbar_section", "S"), id("voltage_level", "V"),
                                           id("connectivity_node", "N")});
         });
       },
       "duplicate busbar section `busbar_section/S`"},
      {"topology switch repeated by copy",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
           dc.connectivity_nodes.push_back(node("N", "V"));
           const TopologyEndpoint n{TopologyEndpointKind::node, id("connectivity_node", "N")};
           dc.switches.push_back({id("switch", "S"), id("voltage_level", "V"),
                                  TopologySwitchKind::breaker, n, n, false, false});
           dc.switches.push_back(dc.switches.front());
         });
       },
       "duplicate topology switch `switch/S`"},
      // The first claim of a calculated bus is kept per bus number: bus
      // numbers close together and far apart are held differently.
      {"bus claimed by a level and a bus of another level",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("A", {7}));
           dc.voltage_levels.push_back(level("B"));
           dc.bus_breaker_buses.push_back({id("bus", "X"), id("voltage_level", "B"), 7, {}, {}});
         });
       },
       "calculated bus 7 belongs to both connectivity containers `voltage_level/A` and "
       "`voltage_level/B`"},
      {"far-apart bus claimed by two levels",
       [] {
         return with_detail(
             [](DetailedConnectivity& dc) {
               dc.voltage_levels.push_back(level("A", {1'000'000'000'000}));
               dc.voltage_levels.push_back(level("B", {1}));
               dc.bus_breaker_buses.push_back(
                   {id("bus", "X"), id("voltage_level", "B"), 1'000'000'000'000, {}, {}});
             },
             {1, 1'000'000'000'000});
       },
       "calculated bus 1000000000000 belongs to both connectivity containers `voltage_level/A` "
       "and `voltage_level/B`"},
      // A bus joining nodes of two levels through closed switches lies in
      // one of them; the other level's nodes map to it.
      {"nodes of two levels mapping to one bus",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("A", {7}, TopologyKind::node_breaker));
           dc.voltage_levels.push_back(level("B", {}, TopologyKind::node_breaker));
           dc.connectivity_nodes.push_back(node("M", "A", 7));
           dc.connectivity_nodes.push_back(node("N", "B", 7));
         });
       },
       ""},
      {"node listed by two buses, referred to by copy and by text",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
           dc.connectivity_nodes.push_back(node("M", "V"));
           dc.connectivity_nodes.push_back(node("N", "V"));
           const ComponentId& n = dc.connectivity_nodes[1].component;
           dc.calculated_buses.push_back({id("voltage_level", "V"), 2, {n}, {}, {}});
           dc.calculated_buses.push_back(
               {id("voltage_level", "V"), 3, {id("connectivity_node", "N")}, {}, {}});
         });
       },
       "connectivity node `connectivity_node/N` is listed by calculated buses 2 and 3"},
      {"copies of a type read from input are found by text",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V"));
           dc.bus_breaker_buses.push_back(
               {id("input_bus", "B"), id("voltage_level", "V"), {}, {}, {}});
           auto t = terminal(id("load", "L"), 1, "V");
           t.bus = dc.bus_breaker_buses.front().component;
           dc.terminals.push_back(t);
           dc.terminals.push_back(terminal(id("load", "L"), 2, "V"));
           dc.terminals.back().bus = id("input_bus", "C");
         });
       },
       "equipment `load/L` terminal 2 references unknown bus breaker bus `input_bus/C`"},
      // A terminal's level is taken as found when it is a copy of the level
      // before; any other is looked up, an equal text or not.
      {"terminal levels by copy, by text, then unknown",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.voltage_levels.push_back(level("V"));
           dc.voltage_levels.push_back(level("W"));
           // Each level's text, and whether the terminal holds a copy of
           // the declared `V`.
           const std::pair<const char*, bool> levels[] = {
               {"V", true}, {"V", true}, {"V", false}, {"W", false}, {"X", false}};
           std::uint8_t number = 0;
           for (const auto& [text, copy] : levels) {
             dc.terminals.push_back(terminal(id("load", "L"), ++number, text));
             if (copy) dc.terminals.back().voltage_level = dc.voltage_levels[0].component;
           }
         });
       },
       "equipment `load/L` terminal 5 references unknown voltage level or connectivity "
       "container `voltage_level/X`"},
      {"switch in a container known by metadata alone takes either endpoint",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.component_metadata.push_back(meta(id("voltage_level", "M")));
           dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
           dc.connectivity_nodes.push_back(node("N", "V"));
           dc.bus_breaker_buses.push_back({id("bus", "B"), id("voltage_level", "M"), {}, {}, {}});
           dc.switches.push_back({id("switch", "S"), id("voltage_level", "M"),
                                  TopologySwitchKind::breaker,
                                  {TopologyEndpointKind::bus, id("bus", "B")},
                                  {TopologyEndpointKind::node, id("connectivity_node", "N")},
                                  false, false});
         });
       },
       ""},
      {"switch in an undeclared container",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           // Found before either endpoint is looked at.
           const TopologyEndpoint b{TopologyEndpointKind::bus, id("bus", "B")};
           dc.switches.push_back({id("switch", "S"), id("voltage_level", "X"),
                                  TopologySwitchKind::disconnector, b, b, false, false});
         });
       },
       "topology switch `switch/S` references unknown voltage level or connectivity container "
       "`voltage_level/X`"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(message(validate_network(c.build(), "IIDM")), c.expected) << c.name;
}

// Each record is hashed a few records before it is entered: a repeat far
// down a long list is still found, in each list, and a list without one
// passes.
TEST(ValidateNetwork, RepeatsFarDownLongLists) {
  constexpr int kCount = 40;
  using Fill = std::function<void(DetailedConnectivity&, const std::function<std::string(int)>&)>;
  const std::pair<Fill, const char*> cases[] = {
      {[](DetailedConnectivity& dc, const auto& name) {
         for (int k = 0; k < kCount; ++k)
           dc.substations.push_back({id("substation", name(k).c_str()), {}, {}, {}});
       },
       "duplicate substation `substation/N3`"},
      {[](DetailedConnectivity& dc, const auto& name) {
         for (int k = 0; k < kCount; ++k) dc.voltage_levels.push_back(level(name(k).c_str()));
       },
       "duplicate voltage level `voltage_level/N3`"},
      {[](DetailedConnectivity& dc, const auto& name) {
         dc.voltage_levels.push_back(level("V"));
         for (int k = 0; k < kCount; ++k)
           dc.bus_breaker_buses.push_back(
               {id("bus", name(k).c_str()), id("voltage_level", "V"), {}, {}, {}});
       },
       "duplicate bus breaker bus `bus/N3`"},
      {[](DetailedConnectivity& dc, const auto& name) {
         dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
         for (int k = 0; k < kCount; ++k)
           dc.connectivity_nodes.push_back(node(name(k).c_str(), "V"));
       },
       "duplicate connectivity node `connectivity_node/N3`"},
      {[](DetailedConnectivity& dc, const auto& name) {
         dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
         dc.connectivity_nodes.push_back(node("C", "V"));
         for (int k = 0; k < kCount; ++k)
           dc.busbar_sections.push_back({id("busbar_section", name(k).c_str()),
                                         id("voltage_level", "V"), id("connectivity_node", "C")});
       },
       "duplicate busbar section `busbar_section/N3`"},
      {[](DetailedConnectivity& dc, const auto& name) {
         dc.voltage_levels.push_back(level("V"));
         for (int k = 0; k < kCount; ++k)
           dc.terminals.push_back(terminal(id("load", name(k).c_str()), 1, "V"));
       },
       "equipment `load/N3` repeats terminal 1"},
      {[](DetailedConnectivity& dc, const auto& name) {
         dc.voltage_levels.push_back(level("V", {}, TopologyKind::node_breaker));
         dc.connectivity_nodes.push_back(node("C", "V"));
         const TopologyEndpoint c{TopologyEndpointKind::node, id("connectivity_node", "C")};
         for (int k = 0; k < kCount; ++k)
           dc.switches.push_back({id("switch", name(k).c_str()), id("voltage_level", "V"),
                                  TopologySwitchKind::breaker, c, c, false, false});
       },
       "duplicate topology switch `switch/N3`"},
  };
  for (const auto& [fill, expected] : cases)
    for (const bool repeat : {false, true}) {
      // With `repeat`, the last record repeats record 3.
      auto name = [repeat](int k) {
        return "N" + std::to_string(repeat && k == kCount - 1 ? 3 : k);
      };
      auto net = with_detail([&, &fill = fill](DetailedConnectivity& dc) { fill(dc, name); });
      EXPECT_EQ(message(validate_network(net, "IIDM")), repeat ? expected : "") << expected;
    }
}

// Identities `type`/`prefix`0, 1, ... whose texts lie far apart, each at
// the same slot of a text chunk of its own: a chunk's worth of other texts
// is made after each.
std::vector<ComponentId> apart(const char* type, const char* prefix, int count) {
  std::vector<ComponentId> out;
  for (int k = 0; k < count; ++k) {
    out.push_back(id(type, (prefix + std::to_string(k)).c_str()));
    for (std::uint32_t f = 1; f < detail::TextChunk::kSlots; ++f) (void)id("filler", "F");
  }
  return out;
}

// Declared identities found by place when their texts lie far apart: the
// first few chunks are indexed slot by slot, the places in the chunks past
// that budget are hashed. A copy resolves to its own record on either road,
// not to one at the same slot of another chunk.
TEST(ValidateNetwork, DetailedConnectivityTextsApart) {
  constexpr int kCount = 6;
  // The terminal given the next bus's copy: none, one found in an indexed
  // chunk, one found by its hashed place.
  const std::pair<int, const char*> cases[] = {
      {-1, ""},
      {0,
       "equipment `load/L0` terminal 1 in `voltage_level/V0` references bus `bus/B1` from "
       "`voltage_level/V1`"},
      {3,
       "equipment `load/L3` terminal 1 in `voltage_level/V3` references bus `bus/B4` from "
       "`voltage_level/V4`"},
  };
  for (const auto& [wrong, expected] : cases) {
    auto net = with_detail([wrong = wrong](DetailedConnectivity& dc) {
      const auto levels = apart("voltage_level", "V", kCount);
      const auto buses = apart("bus", "B", kCount);
      for (int k = 0; k < kCount; ++k) {
        dc.voltage_levels.push_back(level("unused"));
        dc.voltage_levels.back().component = levels[k];
        dc.bus_breaker_buses.push_back({buses[k], levels[k], {}, {}, {}});
      }
      for (int k = 0; k < kCount; ++k) {
        const std::string load = "L" + std::to_string(k);
        dc.terminals.push_back(terminal(id("load", load.c_str()), 1, "unused"));
        dc.terminals.back().voltage_level = levels[k];
        dc.terminals.back().bus = buses[k == wrong ? k + 1 : k];
        const TopologyEndpoint b{TopologyEndpointKind::bus, buses[k]};
        dc.switches.push_back({id("switch", load.c_str()), levels[k],
                               TopologySwitchKind::breaker, b, b, false, false});
      }
    });
    EXPECT_EQ(message(validate_network(net, "IIDM")), expected) << wrong;
  }
}

TEST(ValidateNetwork, DcTopologyRules) {
  const Case cases[] = {
      {"ground terminal without node",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.dc_grounds.push_back({id("dc_ground", "G"), {}, DcTerminal{}, {}, {}, {}});
         });
       },
       "DCTerminal on DCGround `G` references neither a DCNode nor a DCTopologicalNode"},
      {"terminal identity reused across equipment",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.dc_nodes.push_back({id("dc_node", "N"), {}, {}, {}, {}});
           auto t = dc_terminal(id("dc_terminal", "T"), id("dc_node", "N"));
           dc.dc_lines.push_back({id("dc_line", "L"), {}, t, {}, {}, {}, {}, {}, {}});
           dc.dc_switches.push_back(
               {id("dc_switch", "S"), {}, {}, t, DcSwitchKind::breaker, {}, {}, {}});
         });
       },
       "duplicate DCTerminal `T`"},
      {"winding regulating terminal",
       [] {
         auto net = with_detail([](DetailedConnectivity&) {});
         auto t = t3w(1, 2, 3);
         t.windings[2].control = TransformerControl{};
         t.windings[2].control->regulating_terminal = TerminalReference{id("load", "L"), 1};
         net.make_mut().transformers_3w.mut().push_back(t);
         return net;
       },
       "three winding transformer 0 winding 2 references undeclared regulating Terminal `L` "
       "number 1"},
      {"pcc terminal uses its own kind word",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           dc.dc_nodes.push_back({id("dc_node", "N"), {}, {}, {}, {}});
           VoltageSourceConverter c{.component = id("vsc", "C")};
           c.dc_terminal1 = dc_terminal({}, id("dc_node", "N"));
           c.dc_terminal2 = dc_terminal({}, id("dc_node", "N"));
           c.pcc_terminal = TerminalReference{id("line", "X"), 2};
           dc.voltage_source_converters.push_back(c);
         });
       },
       "VoltageSourceConverter `C` references undeclared PCC Terminal `X` number 2"},
      {"converter dc terminal uses VsConverter",
       [] {
         return with_detail([](DetailedConnectivity& dc) {
           VoltageSourceConverter c{.component = id("vsc", "C")};
           dc.voltage_source_converters.push_back(c);
         });
       },
       "DCTerminal on VsConverter `C` references neither a DCNode nor a DCTopologicalNode"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(message(validate_network(c.build(), "IIDM")), c.expected) << c.name;
}

// The known-bus set against std::set: numbers close together (held as bits)
// and far apart (hashed), repeats, and numbers just outside the span, at 0
// and at the top of the range (held or looked up beside the bits).
TEST(KnownBuses, MatchesAnOrderedSet) {
  const std::vector<std::vector<BusNumber>> cases = {
      {},
      {0},
      {5, 6, 7, 5, 9},
      {100001, 100002, 200001, 300009, 100001},
      {1, 1ULL << 40, 3, 1ULL << 40},
      {18446744073709551615ULL, 0, 7},
      {18446744073709551615ULL, 18446744073709551614ULL},
  };
  const std::vector<BusNumber> extra = {0, 1, 4, 8, 10, 100000, 300010, 1ULL << 40,
                                        18446744073709551613ULL, 18446744073709551615ULL};
  for (const auto& ids : cases) {
    std::vector<Bus> rows;
    for (BusNumber b : ids) rows.emplace_back().id = b;
    KnownBuses known(rows);
    std::set<BusNumber> want;
    for (BusNumber b : ids) EXPECT_EQ(known.insert(b), want.insert(b).second) << b;
    // Numbers beyond the ones it was sized for.
    for (BusNumber b : {BusNumber{2}, BusNumber{300010}, BusNumber{18446744073709551613ULL}})
      EXPECT_EQ(known.insert(b), want.insert(b).second) << b;
    EXPECT_EQ(known.size(), want.size());
    for (BusNumber b : ids) EXPECT_TRUE(known.contains(b)) << b;
    for (BusNumber b : extra) EXPECT_EQ(known.contains(b), want.count(b) == 1) << b;
  }
}

}  // namespace
}  // namespace kelvane::tx::network

namespace kelvane::tx::network {
namespace {

// A reader's lookup of the bus numbers of a network.
class SetLookup final : public BusLookup {
 public:
  explicit SetLookup(const BalancedNetwork& n) {
    for (const Bus& b : *n->buses) numbers_.insert(b.id);
  }
  bool knows(BusNumber bus) const override { return numbers_.count(bus) != 0; }

 private:
  std::set<BusNumber> numbers_;
};

// The facts as a reader that saw every record would prove them.
ReadFacts honest_facts(const BalancedNetwork& n, const SetLookup& buses) {
  ReadFacts f;
  std::set<BusNumber> seen;
  f.bus_numbers_unique = true;
  for (const Bus& b : *n->buses)
    f.bus_numbers_unique &= b.id <= kMaxBusNumber && seen.insert(b.id).second;
  bool known = true, remote = false;
  auto at = [&](BusNumber bus) { known &= buses.knows(bus); };
  for (const Branch& b : *n->branches) at(b.from), at(b.to), remote |= b.control.has_value();
  for (const Load& l : *n->loads) at(l.bus);
  for (const Shunt& s : *n->shunts) at(s.bus), remote |= s.control.has_value();
  for (const Generator& g : *n->generators) at(g.bus), remote |= g.regulated_bus.has_value();
  for (const Storage& s : *n->storage) at(s.bus);
  for (const Hvdc& h : *n->hvdc) at(h.from), at(h.to);
  f.equipment_buses_known = known;
  f.no_remote_references = !remote;
  f.buses = &buses;
  return f;
}

// The check given a reader's facts fails as the full check does: where the
// facts cover the network only the areas' swing buses are looked up, and
// where they do not (a switch, a transformer with three windings, a fact
// left unproved) the full check runs, whatever else is claimed.
TEST(ValidateNetwork, ReaderFactsGiveTheFullCheckAnswer) {
  struct FactCase {
    const char* name;
    std::function<BalancedNetwork()> build;
    bool claim_all;  // claim every fact, true or not, for what the facts cannot cover
    const char* expected;
  };
  const FactCase cases[] = {
      {"covered, passes",
       [] {
         auto n = buses({1, 2});
         n.make_mut().branches.mut().push_back(branch(1, 2));
         n.make_mut().loads.mut().emplace_back().bus = 2;
         n.make_mut().areas.mut().emplace_back().slack_bus = 1;
         return n;
       },
       false, ""},
      {"covered, swing bus unknown",
       [] {
         auto n = buses({1, 2});
         n.make_mut().generators.mut().emplace_back().bus = 1;
         n.make_mut().areas.mut().emplace_back().slack_bus = 9;
         return n;
       },
       false, "area swing references unknown bus 9"},
      {"not proved: a repeated bus",
       [] {
         auto n = buses({1, 1});
         n.make_mut().areas.mut().emplace_back().slack_bus = 9;
         return n;
       },
       false, "duplicate bus id 1"},
      {"not proved: a load at an unknown bus",
       [] {
         auto n = buses({1});
         n.make_mut().loads.mut().emplace_back().bus = 4;
         return n;
       },
       false, "load references unknown bus 4"},
      {"claimed, but a switch is beyond the facts",
       [] {
         auto n = buses({1, 2});
         auto& s = n.make_mut().switches.mut().emplace_back();
         s.from = 1;
         s.to = 7;
         return n;
       },
       true, "switch 0 references unknown bus 7"},
      {"claimed, but a three-winding transformer is beyond the facts",
       [] {
         auto n = buses({1, 2, 3});
         n.make_mut().transformers_3w.mut().push_back(t3w(1, 2, 8));
         return n;
       },
       true, "3-winding transformer references unknown bus 8"},
  };
  for (const FactCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BalancedNetwork n = c.build();
    const SetLookup lookup(n);
    ReadFacts facts = honest_facts(n, lookup);
    if (c.claim_all)
      facts.bus_numbers_unique = facts.equipment_buses_known = facts.no_remote_references = true;
    EXPECT_EQ(message(validate_network(n, "test", facts)), c.expected);
    EXPECT_EQ(message(validate_network(n, "test")), c.expected);
  }
}

// Copies of an identity share its local text, which an index of local texts
// finds them by; an equal identity made apart has its own; a moved-from one
// has none.
TEST(ComponentIdHandle, CopiesShareItAndOnlyThey) {
  const ComponentId a = id("bus", "B1");
  const ComponentId copy = a;
  const ComponentId apart = id("bus", "B1");
  LocalTextIndex places;
  places.size_for(4);
  places.insert(a, 1);
  EXPECT_EQ(places.find(copy), 1u);
  EXPECT_TRUE(a.shares_local_text(copy));
  EXPECT_EQ(a, apart);
  EXPECT_EQ(places.find(apart), LocalTextIndex::kNone);
  EXPECT_FALSE(a.shares_local_text(apart));
  ComponentId from = id("bus", "B2");
  places.insert(from, 2);
  const ComponentId to = std::move(from);
  EXPECT_EQ(places.find(to), 2u);
  EXPECT_EQ(places.find(from), LocalTextIndex::kNone);  // NOLINT(bugprone-use-after-move)
}

// Inside a scope equal local texts are one text, whatever the type; the
// texts outlive the scope and the identities made beside them; outside it,
// and on another thread, identities are compared by their texts.
TEST(InternScope, EqualTextsShareOneHandle) {
  std::optional<ComponentId> kept;
  std::vector<ComponentId> made;
  ComponentId other_thread = id("bus", "T");
  {
    InternScope scope;
    const ComponentId bus = id("bus", "B1");
    const ComponentId load = id("load", "B1");
    LocalTextIndex places;
    places.size_for(4);
    places.insert(bus, 7);
    EXPECT_EQ(places.find(load), 7u);
    EXPECT_TRUE(bus.shares_local_text(id("bus", "B1")));
    EXPECT_EQ(bus, id("bus", "B1"));
    EXPECT_NE(bus, load);
    EXPECT_NE(bus, id("bus", "B2"));
    EXPECT_TRUE(bus.interned_apart(id("bus", "B2")));
    EXPECT_LT(bus, id("bus", "B2"));
    {
      InternScope inner;  // joins the open scope
      EXPECT_TRUE(bus.shares_local_text(id("generator", "B1")));
    }
    EXPECT_TRUE(bus.shares_local_text(id("line", "B1")));
    // A text whose identities are all dropped is found again after the
    // scope has moved on to further blocks of texts.
    { const ComponentId dropped = id("bus", "gone"); }
    for (int k = 0; k < 6200; ++k)  // three blocks of texts
      made.push_back(id("bus", std::to_string(k).c_str()));
    EXPECT_EQ(id("switch", "gone").local_id(), "gone");
    EXPECT_TRUE(made[7].shares_local_text(id("load", "7")));
    std::thread([&] { other_thread = id("bus", "B1"); }).join();
    EXPECT_EQ(other_thread, bus);
    EXPECT_FALSE(other_thread.shares_local_text(bus));
    EXPECT_FALSE(other_thread.interned_apart(bus));
    kept = bus;
  }
  EXPECT_EQ(kept->local_id(), "B1");
  const ComponentId after = id("bus", "B1");
  EXPECT_EQ(*kept, after);
  EXPECT_FALSE(kept->shares_local_text(after));
  EXPECT_FALSE(kept->interned_apart(after));
  EXPECT_EQ(made[4000].local_id(), "4000");
  EXPECT_EQ(made[4000], id("bus", "4000"));
  EXPECT_NE(made[4000], id("bus", "4001"));
}

// A scope sized for its identities, and texts handed in with the hash their
// maker has already taken, find the same texts as the plain road, past the
// size given (the table then grows): a hashed text equal to one made plain
// is that text, and texts that differ stay apart.
TEST(InternScope, SizedScopeAndHashedTextsFindTheSameTexts) {
  const ComponentId::ModelType bus = ComponentId::model_type("bus");
  std::vector<ComponentId> plain, hashed;
  {
    InternScope scope(100);
    for (int k = 0; k < 3000; ++k) {
      // Every third text too long to be held in place.
      const std::string t = (k % 3 == 0 ? "hashed-local-identity-" : "h") + std::to_string(k);
      if (k % 2 == 0) {
        plain.push_back(id("bus", t.c_str()));
        hashed.push_back(ComponentId::of_valid_part(bus, t, core::table::hash_text(t)));
      } else {
        hashed.push_back(ComponentId::of_valid_part(bus, t, core::table::hash_text(t)));
        plain.push_back(id("bus", t.c_str()));
      }
    }
  }
  for (int k = 0; k < 3000; ++k) {
    EXPECT_TRUE(plain[k].shares_local_text(hashed[k])) << k;
    EXPECT_EQ(plain[k], hashed[k]) << k;
    if (k > 0) { EXPECT_TRUE(hashed[k].interned_apart(plain[k - 1])) << k; }
  }
}

// A mark equal to another's means the same identity (copies of one, and
// equal identities of a model type made in one scope); an identity of
// another type or local text, or an owned type's copy, has another mark,
// and the default mark is no identity's.
TEST(ComponentIdMark, EqualMarksAreEqualIdentities) {
  const ComponentId a = id("bus", "M1");
  const ComponentId copy = a;
  EXPECT_EQ(copy.shared_mark(), a.shared_mark());
  EXPECT_NE(id("bus", "M1").shared_mark(), a.shared_mark());  // equal, made apart
  EXPECT_NE(id("load", "M1").shared_mark(), a.shared_mark());
  EXPECT_NE(ComponentId::SharedMark(), a.shared_mark());
  const ComponentId owned = id("read_type", "M1");
  EXPECT_NE(ComponentId(owned).shared_mark(), owned.shared_mark());
  {
    InternScope scope;
    const ComponentId b = id("bus", "M2");
    EXPECT_EQ(id("bus", "M2").shared_mark(), b.shared_mark());
    EXPECT_NE(id("load", "M2").shared_mark(), b.shared_mark());
  }
}

// The index finds an identity by the local text it shares with one entered:
// its copies, and inside a scope any identity of an equal text (of any
// type: the caller compares types). Texts entered past the runs' budget
// (entered thinly among many made) are found as well, and a moved-from
// identity is never entered nor found.
TEST(LocalTextIndex, FindsIdentitiesSharingAnEnteredText) {
  std::vector<ComponentId> made;
  for (int k = 0; k < 9000; ++k) made.push_back(id("bus", ("n" + std::to_string(k)).c_str()));
  LocalTextIndex places;
  places.size_for(40);
  for (std::uint32_t k = 0; k < 40; ++k) places.insert(made[k * 223], k);
  for (std::uint32_t k = 0; k < 40; ++k) {
    const ComponentId copy = made[k * 223];
    EXPECT_EQ(places.find(copy), k);
  }
  // Outside a scope an equal identity made anew holds a text of its own.
  EXPECT_EQ(places.find(id("bus", "n0")), LocalTextIndex::kNone);
  EXPECT_EQ(places.find(made[1]), LocalTextIndex::kNone);
  ComponentId moved = made[0];
  const ComponentId taker = std::move(moved);
  places.insert(moved, 99);
  EXPECT_EQ(places.find(moved), LocalTextIndex::kNone);
  EXPECT_EQ(places.find(taker), 0u);
  {
    InternScope scope;
    const ComponentId a = id("bus", "x1");
    LocalTextIndex in_scope;
    in_scope.size_for(2);
    in_scope.insert(a, 3);
    EXPECT_EQ(in_scope.find(id("load", "x1")), 3u);
    EXPECT_EQ(in_scope.find(id("bus", "x2")), LocalTextIndex::kNone);
  }
}

}  // namespace
}  // namespace kelvane::tx::network

#pragma GCC diagnostic pop
