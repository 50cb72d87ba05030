// Detailed connectivity in the Kelvane IR: round trips on both reading
// roads, golden bytes of the irregular shapes, the two-road edge cases of
// the lists and tagged values, pointer targets into the lists, and real
// node-breaker and bus-breaker material.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "../tx/matpower_testdata.hpp"
#include "core/json/value.hpp"
#include "core/ident/format_id.hpp"
#include "core/json/writer.hpp"
#include "core/module/records.hpp"
#include "core/source/source.hpp"
#include "kelvane/read/parse_request.hpp"
#include "kelvane/stored/document.hpp"
#include "kelvane/stored/network.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::stored::detailed_test {
namespace {

namespace net = tx::network;
namespace fs = std::filesystem;

// Dereferences the checked result without testing it, so both strings must form an acceptable
// identity. That holds here because each caller passes fixed literals.
net::ComponentId id(std::string_view type, std::string_view local) {
  return *net::ComponentId::checked(type, local);
}

// Takes the network by value and moves it into the module, so a caller can pass a temporary
// straight from network_with. The records start out with an empty source map, which the last check
// of TargetsIntoTheLists relies on.
Module module_of(net::BalancedNetwork n) {
  return Module::new_module(ModuleValue(std::move(n)));
}

// Folds success and error into one string, so a test can compare either outcome with a single
// equality check: "ok" stands for success, anything else is the full error text including its code
// and position.
std::string failure(const core::Result<Module>& r) {
  if (r.ok()) return "ok";
  return r.error().fmt_display();
}

// Every list with one element whose optional members are all set and, where
// the list has optional members, one with none of them; every tagged shape.
net::DetailedConnectivity rich_detail() {
  // JSON has no number literal for these two, so they exercise the string spelling of non-finite
  // values. NaN goes into exactly two members, calculated_buses[0].angle_degrees and
  // dc_nodes[0].voltage_kv. RoundTripsOnBothRoads overwrites those two before comparing values, so
  // a third NaN added here needs the same treatment there.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  net::DetailedConnectivity d;
  d.omitted_fields.push_back(
      {id("load", "l1"), net::OmittedFieldName::shunt_conductance_per_section});
  // The element order inside each list matters to the tests below, which pick elements by index:
  // here 0 is the full record and 1 the bare one. Insert new elements at the end of a list.
  net::ComponentMetadata meta{.component = id("bus", "b1")};
  meta.name = "Bus one";
  meta.equipment_container = id("voltage_level", "vl1");
  meta.aliases = std::vector<net::ComponentAlias>{{"a1", "kind"}, {"a2", std::nullopt}};
  meta.external_identifiers =
      std::vector<net::ExternalIdentifier>{{"x1", "eic"}, {"", std::nullopt}};
  // Given in reverse name order on purpose: the golden text expects "a" before "z", so a writer
  // that kept insertion order would fail.
  meta.properties = net::Properties{{"z", "last"}, {"a", "first"}};
  meta.fictitious = true;
  d.component_metadata.push_back(meta);
  d.component_metadata.push_back(net::ComponentMetadata{.component = id("bus", "b2")});
  net::CaseMetadata cm;
  cm.case_date = "2024-01-01T00:00:00Z";
  cm.forecast_distance = -5;
  // The first subnetwork has filled case metadata and a member; the second has a present but empty
  // metadata object, which must be written as {} and not be left out.
  d.subnetworks.push_back({id("subnetwork", "s1"), id("network", "n"), cm, {id("bus", "b1")}});
  d.subnetworks.push_back({id("subnetwork", "s2"), id("network", "n"), net::CaseMetadata{}, {}});
  d.substations.push_back({id("substation", "st1"), "BE", "TSO", {"north", "coast"}});
  d.substations.push_back({id("substation", "st2"), std::nullopt, std::nullopt, {}});
  d.voltage_levels.push_back({id("voltage_level", "vl1"), id("substation", "st1"), 380.0, 342.0,
                              inf, net::TopologyKind::node_breaker, {3, 7}});
  d.voltage_levels.push_back({id("voltage_level", "vl2"), {}, 110.0, std::nullopt, std::nullopt,
                              net::TopologyKind::bus_breaker, {}});
  // Negative zero equals 0.0 when compared as a double, so a sign lost on reading would not show
  // in a value comparison. The comparison of re-encoded bytes is what can catch it.
  d.bus_breaker_buses.push_back({id("bbb", "x1"), id("voltage_level", "vl2"), 7, 110.5, -0.0});
  d.bus_breaker_buses.push_back({id("bbb", "x2"), id("voltage_level", "vl2"), std::nullopt,
                                 std::nullopt, std::nullopt});
  d.calculated_buses.push_back(
      {id("voltage_level", "vl1"), 3, {id("cn", "n1"), id("cn", "n2")}, 401.0, nan});
  // Zero and the empty node list are real values here and must be written, while the two absent
  // measurements leave no key. The golden text for this element is "calculated_bus":0,"nodes":[]
  // and then the closing brace.
  d.calculated_buses.push_back({id("voltage_level", "vl1"), 0, {}, std::nullopt, std::nullopt});
  d.connectivity_nodes.push_back({id("cn", "n1"), id("voltage_level", "vl1"), -1, 3});
  d.connectivity_nodes.push_back({id("cn", "n2"), id("voltage_level", "vl1"), std::nullopt,
                                  std::nullopt});
  d.busbar_sections.push_back({id("busbar_section", "bs"), id("voltage_level", "vl1"),
                               id("cn", "n1")});
  d.junctions.push_back({id("junction", "j")});
  net::Terminal full{.equipment = id("line", "l"), .voltage_level = id("voltage_level", "vl2")};
  full.component = id("terminal", "t1");
  // 255 is the largest number this member can hold: the TwoRoads table shows 256 refused with
  // "expected u8".
  full.terminal = 255;
  full.bus = id("bbb", "x1");
  full.connectable_bus = id("bbb", "x2");
  full.node = id("cn", "n1");
  // The opposite of the default: the next terminal does not set this member and is written with
  // "connected":true. A reader that fell back to the default would therefore be noticed.
  full.connected = false;
  full.active_power_mw = -inf;
  full.reactive_power_mvar = 1e-7;
  d.terminals.push_back(full);
  // Leaves component, buses, node and powers unset. GoldenShapes and TargetsIntoTheLists use this
  // element as index 1 because its missing "component" must neither be written nor be reachable by
  // a pointer.
  d.terminals.push_back({.equipment = id("line", "l"), .terminal = 2,
                         .voltage_level = id("voltage_level", "vl1")});
  // Switch 0 joins two nodes and switch 1 two buses, so both endpoint tags occur. The open and
  // retained flags are true in one and false in the other.
  d.switches.push_back({id("switch", "sw1"), id("voltage_level", "vl1"),
                        net::TopologySwitchKind::load_break_switch,
                        {net::TopologyEndpointKind::node, id("cn", "n1")},
                        {net::TopologyEndpointKind::node, id("cn", "n2")}, true, true});
  d.switches.push_back({id("switch", "sw2"), id("voltage_level", "vl2"),
                        net::TopologySwitchKind::breaker,
                        {net::TopologyEndpointKind::bus, id("bbb", "x1")},
                        {net::TopologyEndpointKind::bus, id("bbb", "x2")}, false, false});
  d.internal_connections.push_back({id("voltage_level", "vl1"), id("cn", "n1"), id("cn", "n2")});
  // The largest 64-bit unsigned value fits neither a signed 64-bit integer nor a double exactly,
  // so the duration survives only if it is written and read as an unsigned integer throughout.
  net::LoadingLimits current{1000.0, "PATL", {{"TATL 60", inf, 60, true}, {"TATL", 1200.0,
                                                                           UINT64_MAX, false}},
                             std::nullopt};
  // The three limit members cover three states: filled, present but empty, and absent. The last
  // two must stay distinct over a round trip, since an empty LoadingLimits is not equal to no
  // value.
  d.operational_limit_groups.push_back({id("line", "l"), 1, "DEFAULT", net::Properties{{"k", "v"}},
                                        true, current, net::LoadingLimits{}, std::nullopt});
  d.operational_limit_groups.push_back({.equipment = id("line", "l"), .terminal = 2, .id = "g"});
  net::TapChanger tc{.transformer = id("transformer", "t")};
  tc.component = id("tap_changer", "tc");
  tc.winding = 1;
  tc.kind = net::TapChangerKind::phase;
  tc.tap_position = 3;
  tc.solved_tap_position = 4;
  tc.low_tap_position = -16;
  tc.neutral_tap_position = 0;
  tc.normal_tap_position = 1;
  tc.voltage_step_increment_percent = 1.25;
  tc.load_tap_changing_capabilities = true;
  tc.regulating = true;
  tc.regulation_mode = net::TapChangerRegulationMode::current;
  tc.regulation_value = 100.0;
  tc.target_deadband = 0.5;
  tc.regulation_terminal = net::TerminalReference{id("transformer", "t"), 2};
  tc.steps = {{-16, 0.9, -5.0, 1.0, 2.0, 3.0, 4.0}, {16, 1.1, 5.0, 0.0, 0.0, 0.0, 0.0}};
  d.tap_changers.push_back(tc);
  // A tap changer with no steps and every other member at its default. The transformer is still
  // given, because a tap changer cannot be read without it.
  d.tap_changers.push_back({.transformer = id("transformer", "t"), .steps = {}});
  net::MinMaxReactiveLimits mm{-50.0, 50.0, net::Properties{{"p", "q"}}};
  // The first point has no properties and the second has one. The curve is reused below for a
  // generator, a boundary line and a converter, and TargetsIntoTheLists points at
  // points/1/properties/s inside the converter's copy.
  net::ReactiveCapabilityCurve curve{net::CurveStyle::constant_y_value,
                                     {{0.0, -10.0, 10.0, {}}, {100.0, -5.0, 5.0,
                                                               net::Properties{{"s", "x"}}}},
                                     net::Properties{{"c", "d"}}};
  d.equipment_reactive_limits.push_back({id("generator", "g1"), mm});
  d.equipment_reactive_limits.push_back({id("generator", "g2"), curve});
  net::BoundaryLineGeneration gen{true, 0.0, 100.0, 10.0, -inf, 400.0, curve};
  d.boundary_lines.push_back({id("boundary_line", "bl1"), id("voltage_level", "vl1"), 1.0, 2.0,
                              3.0, 4.0, 5.0, inf, "XNODE", gen, id("load", "bl1_load"),
                              id("generator", "bl1_gen")});
  d.boundary_lines.push_back({id("boundary_line", "bl2"), id("voltage_level", "vl1"), 0.0, 0.0,
                              0.0, 0.0, 0.0, 0.0, std::nullopt,
                              net::BoundaryLineGeneration{}, {}, {}});
  d.tie_lines.push_back({id("tie_line", "tl"), id("boundary_line", "bl1"),
                         id("boundary_line", "bl2"), id("branch", "tl")});
  // Names the same boundary line at both ends and has no branch. This only has to survive encoding
  // and reading; the test that uses the whole fixture does not validate the network.
  d.tie_lines.push_back({id("tie_line", "tl2"), id("boundary_line", "bl1"),
                         id("boundary_line", "bl1"), {}});
  d.dc_converter_units.push_back({id("dc_unit", "u"), id("substation", "st1"),
                                  net::DcOperationMode::monopolar_metallic_return});
  d.dc_converter_units.push_back({id("dc_unit", "u2"), {}, net::DcOperationMode::bipolar});
  d.dc_topological_nodes.push_back({id("dc_tn", "tn"), id("dc_unit", "u")});
  d.dc_topological_nodes.push_back({id("dc_tn", "tn2"), {}});
  d.dc_nodes.push_back({id("dc_node", "n"), 500.0, id("dc_unit", "u"), id("dc_tn", "tn"), nan});
  d.dc_nodes.push_back({id("dc_node", "n2"), std::nullopt, {}, {}, std::nullopt});
  // Every member is set, with the number at the top of the 32-bit unsigned range. The DC equipment
  // below mixes this terminal with a default DcTerminal{}, which must still be written, as {}.
  net::DcTerminal full_dc{id("dc_terminal", "t"), UINT32_MAX, id("dc_node", "n"),
                          id("dc_tn", "tn"), net::DcPolarity::middle, true, -1.5, 2.5};
  d.dc_grounds.push_back({id("dc_ground", "g"), id("dc_unit", "u"), full_dc, 0.0, 0.1, 0.2});
  d.dc_grounds.push_back({id("dc_ground", "g2"), {}, net::DcTerminal{}, std::nullopt,
                          std::nullopt, std::nullopt});
  d.dc_busbars.push_back({id("dc_busbar", "b"), {}, net::DcTerminal{}, 500.0});
  d.dc_lines.push_back({id("dc_line", "l"), id("dc_unit", "u"), full_dc, net::DcTerminal{}, 500.0,
                        0.1, 0.2, 0.3, 12.5});
  d.dc_series_devices.push_back({id("dc_series", "s"), {}, net::DcTerminal{}, full_dc,
                                 std::nullopt, 1.0, std::nullopt});
  d.dc_switches.push_back({id("dc_switch", "s"), {}, full_dc, full_dc,
                           net::DcSwitchKind::disconnector, 500.0, false, 0.0});
  net::VoltageSourceConverter vsc{.component = id("vsc", "v1")};
  vsc.dc_converter_unit = id("dc_unit", "u");
  vsc.dc_terminal1 = full_dc;
  vsc.base_apparent_power_mva = 100.0;
  vsc.number_of_valves = 6;
  // This mode's token is the other converter's token plus "_curve". Having both in the fixture
  // shows that a token is matched as a whole and not by its beginning.
  vsc.control_mode = net::ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_curve;
  vsc.pcc_terminal = net::TerminalReference{id("line", "l"), 1};
  // A segment is initialised as k, minimum, maximum, but written as minimum, maximum, k: {0.05,
  // 380.0, 400.0} becomes minimum 380.0, maximum 400.0 and "k":0.05. The second segment has its
  // minimum above its maximum, and the round trip must keep it as given.
  vsc.droop_curve = net::DroopCurve{{{0.05, 380.0, 400.0}, {0.1, 400.0, 380.0}}};
  vsc.droop = 0.5;
  vsc.voltage_regulator_on = false;
  vsc.reactive_limits = curve;
  vsc.uv_kv = -inf;
  d.voltage_source_converters.push_back(vsc);
  net::VoltageSourceConverter vsc2{.component = id("vsc", "v2")};
  vsc2.control_mode = net::ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop;
  // A curve that is present without segments, expected as "droop_curve":{"segments":[]} and not as
  // a missing key.
  vsc2.droop_curve = net::DroopCurve{};
  vsc2.reactive_limits = mm;
  d.voltage_source_converters.push_back(vsc2);
  net::LineCommutatedConverter lcc{.component = id("lcc", "c1")};
  lcc.dc_terminal2 = full_dc;
  lcc.reactive_model = net::LccReactiveModel::calculated_power_factor;
  lcc.operating_mode = net::LccOperatingMode::inverter;
  lcc.control_mode = net::ConverterControlMode::dc_current;
  lcc.gamma_degrees = 17.0;
  lcc.dc_voltage_kv = 480.0;
  d.line_commutated_converters.push_back(lcc);
  d.line_commutated_converters.push_back(
      net::LineCommutatedConverter{.component = id("lcc", "c2")});
  return d;
}

// Without a value the body's member stays unset, and the key must then be missing from the text.
// An empty DetailedConnectivity is different: it writes the key with all its lists.
net::BalancedNetwork network_with(std::optional<net::DetailedConnectivity> d) {
  net::NetworkBody body;
  body.name = "detail";
  if (d) body.detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(*d));
  body.source_format = net::SourceFormat::xiidm;
  return net::BalancedNetwork(std::move(body));
}

// Returns a borrowed pointer that is good only while the module lives and keeps its network, or
// null when the network has no detail. The module must hold a balanced network, because the result
// of get is dereferenced at once.
const net::DetailedConnectivity* detail_of(const Module& m) {
  const auto& d = m.value.get<net::BalancedNetwork>()->detailed_connectivity;
  return d ? &d->get() : nullptr;
}

// The document re-dumped with its keys sorted: "data" comes before "type",
// so every record is read from captured content.
std::string sorted_dump(const std::string& doc) {
  // Sorting also changes the order inside the block: "component" now precedes "kind" in a switch
  // endpoint, so the content comes before its tag, while in reactive limits "kind" still precedes
  // "limits". The IR float form and string spelling of non-finite values keep the numbers in the
  // form the reader expects.
  auto sorted = core::json::parse_document(doc);
  EXPECT_TRUE(sorted.ok());
  return core::json::to_compact(*sorted, core::json::FloatForm::Ir,
                                core::json::NonFinite::Strings);
}

// The fixture names identities that no list declares: it is read without
// the network validation that decoding a module adds.
TEST(IrDetailed, RoundTripsOnBothRoads) {
  const net::DetailedConnectivity rich = rich_detail();
  auto bytes = encode_module(module_of(network_with(rich)));
  ASSERT_TRUE(bytes.ok()) << bytes.error().fmt_display();
  for (const std::string& doc : {*bytes, sorted_dump(*bytes)}) {
    auto back = read_stored_module(doc);
    ASSERT_TRUE(back.ok()) << back.error().display();
    const auto& d = back->value.network->detailed_connectivity;
    ASSERT_TRUE(d.has_value());
    // Both documents must write back to the original bytes. For the sorted one this shows that the
    // output order comes from the writer and not from the order in which the keys were read.
    EXPECT_EQ(write_stored_module(*back), *bytes);
    // NaN never equals itself: the bytes above compare those members.
    auto a = d->get();
    auto b = rich;
    // Sets the member in both copies. They are copies, so neither the decoded network nor the
    // fixture used by the next pass changes.
    a.calculated_buses[0].angle_degrees = b.calculated_buses[0].angle_degrees = 0.0;
    a.dc_nodes[0].voltage_kv = b.dc_nodes[0].voltage_kv = 0.0;
    EXPECT_TRUE(a == b);
  }
  // The value tree holds the keys of the text.
  auto parsed = core::json::parse_document(network_compact(network_with(rich)));
  ASSERT_TRUE(parsed.ok());
  // Compares the text writer with the tree builder. Both sides pass through the same dump, so a
  // key or value known to only one of them shows up as a difference; the order of keys in the text
  // is left to GoldenShapes.
  EXPECT_EQ(
      core::json::to_compact(*parsed, core::json::FloatForm::Ir, core::json::NonFinite::Strings),
      core::json::to_compact(engine::Rec<net::BalancedNetwork>::tree(network_with(rich)),
                             core::json::FloatForm::Ir, core::json::NonFinite::Strings));
}

// The compact text of the block alone.
std::string block_text(const net::DetailedConnectivity& d) {
  // Cuts the block out by the keys around it, so it depends on "buses" being written directly
  // after the block. The quote in front of buses in the search text matters: "bus_breaker_buses"
  // inside the block does not match it.
  std::string all = network_compact(network_with(d));
  const std::string key = "\"detailed_connectivity\":";
  auto from = all.find(key) + key.size();
  return all.substr(from, all.find(",\"buses\":") - from);
}

TEST(IrDetailed, GoldenShapes) {
  EXPECT_EQ(network_compact(network_with(std::nullopt)).find("detailed_connectivity"),
            std::string::npos);
  // Pins all 28 keys and their order. The order counts for reading too, because the block may also
  // be given as an array whose positions stand for these lists.
  EXPECT_EQ(block_text({}),
            R"({"omitted_fields":[],"component_metadata":[],"subnetworks":[],"substations":[],)"
            R"("voltage_levels":[],"bus_breaker_buses":[],"calculated_buses":[],)"
            R"("connectivity_nodes":[],"busbar_sections":[],"junctions":[],"terminals":[],)"
            R"("switches":[],"internal_connections":[],"operational_limit_groups":[],)"
            R"("tap_changers":[],"equipment_reactive_limits":[],"boundary_lines":[],)"
            R"("tie_lines":[],"dc_converter_units":[],"dc_topological_nodes":[],"dc_nodes":[],)"
            R"("dc_grounds":[],"dc_busbars":[],"dc_lines":[],"dc_series_devices":[],)"
            R"("dc_switches":[],"voltage_source_converters":[],"line_commutated_converters":[]})");
  const net::DetailedConnectivity rich = rich_detail();
  // Puts one fixture element alone into an otherwise empty block and returns the text from that
  // element's opening brace to the end of the block. The search works because the empty lists are
  // written as ":[]", so the first ":[{" belongs to the filled list; adding 2 skips the colon and
  // bracket. Expected texts that end in "}]" also prove that no further member follows.
  auto shape = [&](auto member, std::size_t i) {
    net::DetailedConnectivity d;
    (d.*member).push_back((rich.*member)[i]);
    std::string text = block_text(d);
    return text.substr(text.find(":[{") + 2);
  };
  using D = net::DetailedConnectivity;
  const std::string c = R"({"component_type":"cn","local_id":"n1"})";
  // A terminal: "equipment" and "terminal" flat, the omitted members left out.
  EXPECT_TRUE(shape(&D::terminals, 1).starts_with(
      R"({"equipment":{"component_type":"line","local_id":"l"},"terminal":2,)"
      R"("voltage_level":{"component_type":"voltage_level","local_id":"vl1"},"connected":true}])"));
  // A calculated bus has no "component".
  EXPECT_TRUE(shape(&D::calculated_buses, 1).starts_with(
      R"({"voltage_level":{"component_type":"voltage_level","local_id":"vl1"},)"
      R"("calculated_bus":0,"nodes":[]}])"));
  // Topology endpoints and reactive limits are adjacently tagged.
  EXPECT_NE(shape(&D::switches, 0).find(R"("endpoint1":{"kind":"node","component":)" + c + "}"),
            std::string::npos);
  // The name "limits" appears twice: the outer one is the element's member, the inner one is the
  // content key beside the "kind" tag. Pointers into the value therefore need both levels.
  EXPECT_TRUE(shape(&D::equipment_reactive_limits, 0).starts_with(
      R"({"equipment":{"component_type":"generator","local_id":"g1"},"limits":{"kind":"min_max",)"
      R"("limits":{"minimum_reactive_power_mvar":-50.0,"maximum_reactive_power_mvar":50.0,)"
      R"("properties":{"p":"q"}}}}])"));
  // An empty DC terminal is {}; the droop-curve token is its own variant.
  EXPECT_TRUE(shape(&D::dc_busbars, 0).starts_with(
      R"({"component":{"component_type":"dc_busbar","local_id":"b"},"dc_terminal":{},)"
      R"("rated_dc_voltage_kv":500.0}])"));
  std::string vsc = shape(&D::voltage_source_converters, 0);
  // The closing quote in the search text is needed: without it the check could not tell where the
  // token ends.
  EXPECT_NE(vsc.find(R"("control_mode":"active_power_at_pcc_and_dc_voltage_droop_curve")"),
            std::string::npos);
  EXPECT_NE(vsc.find(R"("droop_curve":{"segments":[{"minimum_voltage_kv":380.0,)"
                     R"("maximum_voltage_kv":400.0,"k":0.05},)"),
            std::string::npos);
  EXPECT_NE(shape(&D::voltage_source_converters, 1)
                .find(R"("control_mode":"active_power_at_pcc_and_dc_voltage_droop",)"
                      R"("droop_curve":{"segments":[]})"),
            std::string::npos);
  // Properties in name order; an alias without a type has only "value".
  EXPECT_NE(shape(&D::component_metadata, 0)
                .find(R"("aliases":[{"value":"a1","alias_type":"kind"},{"value":"a2"}],)"
                      R"("external_identifiers":[{"value":"x1","authority":"eic"},{"value":""}],)"
                      R"("properties":{"a":"first","z":"last"},"fictitious":true})"),
            std::string::npos);
  // Metadata with only a component still writes its empty lists, empty properties and false flag,
  // while the optional name and container are left out.
  EXPECT_TRUE(shape(&D::component_metadata, 1).starts_with(
      R"({"component":{"component_type":"bus","local_id":"b2"},"aliases":[],)"
      R"("external_identifiers":[],"properties":{},"fictitious":false}])"));
  EXPECT_NE(shape(&D::subnetworks, 1).find(R"("case_metadata":{},"components":[]})"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// The two roads over one table of block texts.

constexpr const char* kEmptyData =
    R"({"name":"x","base_mva":100.0,"buses":[],"loads":[],"shunts":[],"branches":[],)"
    R"("generators":[],"storage":[],"hvdc":[],"source_format":"xiidm","detailed_connectivity":)";

// Builds a whole document around one block. With the type first, the reader knows the target when
// it reaches the data and reads it straight from the text; with the data first, it has to capture
// the data until the type arrives. kEmptyData lacks its closing brace, which is added after the
// block.
std::string doc_of(const std::string& block, bool data_first) {
  const std::string data = kEmptyData + block + "}";
  const std::string value = data_first
                                ? R"({"data":)" + data + R"(,"type":"kelvane.BalancedNetwork"})"
                                : R"({"type":"kelvane.BalancedNetwork","data":)" + data + "}";
  return R"({"schema":"kvn-ir","version":2,"producer":{"name":"kelvane","version":"0.11.5"},)"
         R"("value":)" +
         value + "}";
}

// The message of a decoding without its position, "ok" when the document
// reads (the network validation that follows is not the roads' concern).
std::string road(const std::string& block, bool data_first) {
  std::string f = failure(decode_module(doc_of(block, data_first)));
  const std::string prefix = "READ.MODULE.INVALID: ";
  if (f.starts_with(prefix)) f = f.substr(prefix.size());
  // This message comes only after the whole block has been read. The made-up identities in the
  // table may fail that later check, so it counts as a successful read here.
  if (f.starts_with("decoded network fails validation")) return "ok";
  auto cut = f.find(" at line");
  return cut == std::string::npos ? f : f.substr(0, cut);
}

TEST(IrDetailed, TwoRoads) {
  const std::string C = R"({"component_type":"t","local_id":"a"})";
  const std::string mm = R"({"minimum_reactive_power_mvar":-1,"maximum_reactive_power_mvar":1})";
  auto list = [](const std::string& key, const std::string& element) {
    return "{\"" + key + "\":[" + element + "]}";
  };
  // Only the first endpoint varies; the second is a valid bus, so an endpoint error in a case
  // comes from the text under test. The extra text goes after "open" and must bring its own
  // leading comma.
  auto sw = [&](const std::string& endpoint, const std::string& more = "") {
    return list("switches", R"({"component":)" + C + R"(,"voltage_level":)" + C +
                                R"(,"kind":"breaker","endpoint1":)" + endpoint +
                                R"(,"endpoint2":{"kind":"bus","component":)" + C +
                                R"(},"open":false)" + more + "}");
  };
  // Numeric tags in array form show the roads apart. From the text, [1, ...] is refused because a
  // tag must be a name. From a capture, 1 is taken as the variant index, which selects the
  // capability curve, so min-max content then fails with "missing field `curve_style`".
  auto erl = [&](const std::string& limits) {
    return list("equipment_reactive_limits", R"({"equipment":)" + C + R"(,"limits":)" + limits +
                                                 "}");
  };
  // One array more than the block has lists. The text reader stops after 28 and finds something
  // other than the closing bracket, hence "trailing characters"; the captured array knows its full
  // length and reports 29 against 28.
  std::string lists29 = "[";
  for (int i = 0; i < 29; ++i) lists29 += i ? ",[]" : "[]";
  lists29 += "]";
  // 200 nested arrays under an unknown key. The text road skips the value and succeeds, while the
  // data-first road has to capture it and hits the recursion limit.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string block;
    std::string text;  // tag-first road
    std::string data;  // data-first road ("" when the same)
  };
  // The captured form of the error for an array with one element too many, used both for an
  // identity such as ["a","b","c"] and for a tag and content pair with a third element.
  const std::string seq2 = "invalid length 3, expected 2 elements in sequence";
  // The length in a short-array error is the index of the first missing position that has no
  // default, not the number of elements given. An empty tap changer array reports 1, as position 0
  // may be absent and the transformer at position 1 may not. With 16 elements only the steps at
  // position 16 are missing, so it reports 16. A converter given as four elements reads, since all
  // later positions have defaults.
  const std::vector<Case> cases = {
      {"{}", "ok", ""},
      {"[]", "ok", ""},
      {"null", "ok", ""},
      {lists29, "trailing characters", "invalid length 29, expected 28 elements in sequence"},
      {R"({"switches":null})", "invalid type: null, expected a sequence", ""},
      {R"({"junctions":[],"junctions":[]})", "duplicate field `junctions`", ""},
      {"5", "invalid type: integer `5`, expected struct DetailedConnectivity", ""},
      {R"({"x":)" + deep + "}", "ok", "recursion limit exceeded"},
      // Short arrays name the first position without a default.
      {list("tap_changers", "[]"), "invalid length 1, expected struct TapChanger with 17 elements",
       ""},
      {list("tap_changers", "[null," + C + ",1,\"ratio\",null,null,0,null,null,null,true,true," +
                                "null,null,null,null]"),
       "invalid length 16, expected struct TapChanger with 17 elements", ""},
      {list("voltage_levels", "[" + C + "]"),
       "invalid length 2, expected struct VoltageLevel with 7 elements", ""},
      {list("terminals", "[]"), "invalid length 1, expected struct Terminal with 10 elements", ""},
      {list("voltage_source_converters", "[" + C + "]"),
       "invalid length 2, expected struct VoltageSourceConverter with 38 elements", ""},
      {list("line_commutated_converters", "[" + C + ",null]"),
       "invalid length 2, expected struct LineCommutatedConverter with 39 elements", ""},
      {list("dc_grounds", "[" + C + "]"),
       "invalid length 2, expected struct DcGround with 6 elements", ""},
      {erl(R"({"kind":"capability_curve","limits":["constant_y_value"]})"),
       "invalid length 2, expected struct ReactiveCapabilityCurve with 3 elements", ""},
      {list("voltage_source_converters", "[" + C + ",null,{},{}]"), "ok", ""},
      // Defaulted members that do not take null.
      {list("component_metadata", R"({"component":)" + C + R"(,"fictitious":null})"),
       "invalid type: null, expected a boolean", ""},
      {list("component_metadata", R"({"component":)" + C + R"(,"properties":null})"),
       "invalid type: null, expected a map", ""},
      {list("operational_limit_groups",
            R"({"equipment":)" + C + R"(,"terminal":1,"id":"g","selected":null})"),
       "invalid type: null, expected a boolean", ""},
      {sw(R"({"kind":"bus","component":)" + C + "}", R"(,"retained":null)"),
       "invalid type: null, expected a boolean", ""},
      {list("terminals", R"({"equipment":)" + C + R"(,"terminal":256})"),
       "invalid value: integer `256`, expected u8", ""},
      // Tagged values: content before the tag is read from its capture.
      {sw(R"({"component":["a","b","c"],"kind":"bus"})"), seq2, ""},
      {sw(R"({"kind":"bus","component":["a","b","c"]})"), "trailing characters", seq2},
      {sw(R"({"note":1,"component":)" + C + R"(,"kind":{"node":null}})"), "ok", ""},
      {sw(R"({"kind":"node"})"), "missing field `component`", ""},
      {sw(R"({"component":)" + C + "}"), "missing field `kind`", ""},
      {sw(R"({"component":)" + C + R"(,"component":)" + C + R"(,"kind":"bus"})"),
       "duplicate field `component`", ""},
      {sw(R"({"kind":0,"component":)" + C + "}"), "expected value",
       "invalid type: integer `0`, expected string or map"},
      {sw("[0," + C + "]"), "invalid type: integer `0`, expected variant identifier", "ok"},
      {sw("[2," + C + "]"), "invalid type: integer `2`, expected variant identifier",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {sw(R"([{"bus":null},)" + C + "]"), "invalid type: map, expected variant identifier", ""},
      {sw(R"(["edge",)" + C + "]"), "unknown variant `edge`, expected `bus` or `node`", ""},
      {sw(R"(["node"])"), "invalid length 1, expected adjacently tagged enum TopologyEndpoint",
       ""},
      {sw(R"(["node",)" + C + "," + C + "]"), "trailing characters", seq2},
      {sw(R"("bus")"),
       "invalid type: string \"bus\", expected adjacently tagged enum TopologyEndpoint", ""},
      {erl(R"({"limits":)" + mm + R"(,"kind":"min_max"})"), "ok", ""},
      {erl(R"(["min_max",[-5.0]])"),
       "invalid length 1, expected struct MinMaxReactiveLimits with 3 elements", ""},
      {erl(R"([1,)" + mm + "]"), "invalid type: integer `1`, expected variant identifier",
       "missing field `curve_style`"},
      {erl(R"({"kind":0,"limits":)" + mm + "}"), "expected value",
       "invalid type: integer `0`, expected string or map"},
      {erl(R"({"kind":"min_max"})"), "missing field `limits`", ""},
      {erl(R"({"kind":"min_max","limits":)" + mm + R"(,"kind":"min_max"})"),
       "duplicate field `kind`", ""},
      {erl("null"), "invalid type: null, expected adjacently tagged enum ReactiveLimits", ""},
      {erl(R"(["min_max",)" + mm + ",1]"), "trailing characters",
       "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(road(c.block, false), c.text) << c.block;
    // An empty data text stands for "same message on both roads", so a case spells out the second
    // message only where the roads differ.
    EXPECT_EQ(road(c.block, true), c.data.empty() ? c.text : c.data) << c.block;
  }
  // {} and [] give 28 empty lists, null none.
  for (const char* block : {"{}", "[]", "null"}) {
    auto m = read_stored_module(doc_of(block, false));
    ASSERT_TRUE(m.ok());
    const auto& d = m->value.network->detailed_connectivity;
    // Of the three blocks only "null" starts with n, so this expects a value for {} and [] and
    // none for null.
    EXPECT_EQ(d.has_value(), block[0] != 'n');
    if (d) { EXPECT_TRUE(d->get() == net::DetailedConnectivity{}); }
  }
  // Content held before the tag fails where reading stopped: behind the
  // closing brace that follows the tag.
  const std::string block = sw(R"({"component":["a","b","c"],"kind":"bus"})");
  const std::string doc = doc_of(block, false);
  const std::string behind = R"("kind":"bus"})";
  // The document is a single line, so the column follows from the offset. The zero-based start of
  // the search text plus its length equals the one-based column of its closing brace. The search
  // text ends in that brace so that it skips the second endpoint, where a comma follows the tag.
  EXPECT_EQ(failure(decode_module(doc)),
            "READ.MODULE.INVALID: " + seq2 + " at line 1 column " +
                std::to_string(doc.find(behind) + behind.size()));
}

TEST(IrDetailed, TargetsIntoTheLists) {
  net::DetailedConnectivity d;
  // The bare terminal is chosen so that /terminals/0/component has nothing to point at. Switch 0
  // and converter 0 supply the tagged values for the deeper targets.
  d.terminals.push_back(rich_detail().terminals[1]);
  d.switches.push_back(rich_detail().switches[0]);
  d.voltage_source_converters.push_back(rich_detail().voltage_source_converters[0]);
  auto m = module_of(network_with(d));
  // Works on the one shared module and clears the map first, so each call tests its own target
  // alone. The target is resolved during encoding, which is why the result of encode_module is the
  // answer.
  auto check = [&](std::string target) {
    m.records.source_map.clear();
    auto e = core::module::make_source_map_entry(target, core::module::SourceRelation::Defaulted,
                                                 {});
    m.records.source_map.push_back(std::move(*e));
    auto r = encode_module(m);
    return r.ok() ? std::string("ok") : r.error().fmt_display();
  };
  // Lists, plain members, the tag and the content of a tagged value can all be targets, even when
  // empty: junctions has no elements and dc_terminal2 is written as {}.
  for (const char* ok : {"/detailed_connectivity", "/detailed_connectivity/junctions",
                         "/detailed_connectivity/terminals/0/equipment/local_id",
                         "/detailed_connectivity/switches/0/endpoint1/kind",
                         "/detailed_connectivity/switches/0/endpoint2/component/component_type",
                         "/detailed_connectivity/voltage_source_converters/0/reactive_limits/"
                         "limits/points/1/properties/s",
                         "/detailed_connectivity/voltage_source_converters/0/dc_terminal2"})
    EXPECT_EQ(check(ok), "ok") << ok;
  // A target must exist in this particular value: an index beyond the single terminal, an optional
  // member that was left out, an element of an empty list and a tag's value used as a key all
  // fail. An empty dc_terminal2 is a valid target, but the component missing inside it is not.
  for (const char* bad : {"/detailed_connectivity/terminals/1",
                          "/detailed_connectivity/terminals/0/component",
                          "/detailed_connectivity/junctions/0",
                          "/detailed_connectivity/switches/0/endpoint1/node",
                          "/detailed_connectivity/voltage_source_converters/0/dc_terminal2/"
                          "component"})
    EXPECT_EQ(check(bad), std::string("READ.MODULE.INVALID: `") + bad +
                              "` does not identify a field in value.data");
  EXPECT_EQ(module_of(network_with(std::nullopt)).records.source_map.size(), 0u);
}

// ---------------------------------------------------------------------------
// Real material: every set and document reads back equal, writes the same
// bytes again, and reads the same from the sorted-key re-dump.

TEST(IrDetailed, RealMaterialRoundTrips) {
  const fs::path root = kelvane::testing::testdata_dir();
  if (root.empty()) GTEST_SKIP() << "public cases not present";
  // A null format means that the request declares none. CGMES inputs are whole directories and are
  // declared; the others are single files.
  struct Input {
    fs::path path;
    const char* format;
  };
  std::vector<Input> inputs;
  for (const char* sub : {"cgmes", "cgmes-more"})
    if (fs::is_directory(root / sub))
      for (const auto& e : fs::directory_iterator(root / sub))
        if (e.is_directory()) inputs.push_back({e.path(), "cgmes"});
  // These folders are walked recursively, so files that accompany the cases, such as the licence
  // text and Markdown notes, have to be left out by name or extension.
  for (const char* sub : {"iidm", "psse-raw", "psse-rawx"})
    if (fs::is_directory(root / sub))
      for (const auto& e : fs::recursive_directory_iterator(root / sub))
        if (e.is_regular_file() && e.path().filename() != "LICENSE.txt" &&
            e.path().extension() != ".md")
          inputs.push_back({e.path(), nullptr});
  // Counts the inputs that reach the comparison. The loop passes over inputs that do not load, do
  // not parse or have no detail, so without this count the test could succeed having compared
  // nothing.
  std::size_t detailed = 0;
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.path.string());
    auto source = core::source::Source::from_path(in.path.string());
    if (!source.ok()) continue;
    read::ParseRequest request;
    if (in.format) request.declared_format = *core::ident::FormatId::parse(in.format);
    auto module = read::parse_request(std::move(*source), request);
    // The network type has to be tested before detail_of is called, because detail_of dereferences
    // the network without checking that the module holds one.
    if (!module.ok() || !module->value.get_if<net::BalancedNetwork>()) continue;
    // Points into the parsed module, so that module must stay alive and unchanged until both
    // documents have been compared.
    const auto* original = detail_of(*module);
    if (!original) continue;
    ++detailed;
    auto bytes = encode_module(*module);
    ASSERT_TRUE(bytes.ok()) << bytes.error().fmt_display();
    for (const std::string& doc : {*bytes, sorted_dump(*bytes)}) {
      // Unlike the fixture test, this uses decode_module, so the network validation runs as well:
      // the identities in real material have to satisfy it after the round trip.
      auto back = decode_module(doc);
      ASSERT_TRUE(back.ok()) << back.error().fmt_display();
      ASSERT_NE(detail_of(*back), nullptr);
      EXPECT_TRUE(*detail_of(*back) == *original);
      auto again = encode_module(*back);
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*again, *bytes);
    }
  }
  // Requires at least six inputs with detail, so a change that makes the parsers drop the detailed
  // block, or material that is mostly missing, fails here instead of passing unnoticed.
  EXPECT_GT(detailed, 5u);
}

}  // namespace
}  // namespace kelvane::stored::detailed_test
