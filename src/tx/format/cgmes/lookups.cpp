// Identity and container lookups, terminal order, component types and the
// reports of what the network does not hold.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/text.hpp"
#include "tx/format/cgmes/assembly.hpp"

namespace kelvane::tx::format::cgmes {

namespace codes = core::diagnostic::codes;

// Binds the index to a store and gives every object position an empty slot in both tables.
// Positions are those of the store, so the store must outlive the index and must not grow after
// this call: the slot tables are sized here once, and the lookups below index them with positions
// the store hands out.
void CgmesTerminalIndex::place(const CgmesObjectStore& store) {
  store_ = &store;
  list_slot_.assign(store.size(), kNone);
  facts_slot_.assign(store.size(), kNone);
}

// Turns an identity into a store position. Before place() has run there is no store to ask, so the
// answer is empty and the public lookups fall back to their string-keyed maps.
std::optional<std::size_t> CgmesTerminalIndex::position(std::string_view id) const {
  if (store_ == nullptr) return std::nullopt;
  return read::object_index(*store_, id);
}

// Returns the terminal list of the equipment at this position, creating it on first use. The slot
// table holds a small index per object and the lists sit apart, so objects that are not equipment
// cost one integer and no list. The position must be below the store size given to place(), as it
// is not checked here.
std::vector<std::string_view>& CgmesTerminalIndex::terminals_at(std::size_t equipment) {
  std::uint32_t& slot = list_slot_[equipment];
  if (slot == kNone) {
    slot = static_cast<std::uint32_t>(lists_.size());
    lists_.emplace_back();
  }
  return lists_[slot];
}

// Works like terminals_at, but for the facts of one terminal: the first setter to touch a terminal
// creates its record, and later setters fill the same one. The setters can therefore run in any
// order, and a repeated call overwrites the earlier value.
CgmesTerminalIndex::TerminalFacts& CgmesTerminalIndex::facts_at(std::size_t terminal) {
  std::uint32_t& slot = facts_slot_[terminal];
  if (slot == kNone) {
    slot = static_cast<std::uint32_t>(facts_.size());
    facts_.emplace_back();
  }
  return facts_[slot];
}

void CgmesTerminalIndex::set_node(std::size_t terminal, std::string_view node) {
  TerminalFacts& f = facts_at(terminal);
  f.node = node;
  // The flag tells a node that was stated from one that was not; node_of relies on it, because an
  // empty view in f.node could not say which.
  f.has_node = true;
}

// Stores the state as 1 or 0 so that a negative value is left to mean "not stated", which
// connected_of tests for. connected_stated_ is raised for false as well as true: it records that
// some terminal gave a state, not what the state was.
void CgmesTerminalIndex::set_connected(std::size_t terminal, bool connected) {
  facts_at(terminal).connected = connected ? 1 : 0;
  connected_stated_ = true;
}

void CgmesTerminalIndex::set_sequence(std::size_t terminal, std::uint8_t number) {
  facts_at(terminal).sequence = number;
}

// Unlike facts_of, this takes a position directly and checks it against the table, so a position
// beyond the table gives an empty result.
std::optional<std::uint8_t> CgmesTerminalIndex::sequence_at(std::size_t terminal) const {
  if (terminal >= facts_slot_.size() || facts_slot_[terminal] == kNone) return std::nullopt;
  // The number is read as a signed 16-bit value: 0 to 255 are real sequence numbers and a negative
  // one means none was set. Narrowing before the test would lose that difference.
  const std::int16_t n = facts_[facts_slot_[terminal]].sequence;
  if (n < 0) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

// Null covers two cases, an identity the store does not hold and a terminal for which no setter
// ran. Each caller must still test the single fact it wants, because a record may hold a node but
// no connection state, or the reverse.
const CgmesTerminalIndex::TerminalFacts* CgmesTerminalIndex::facts_of(
    std::string_view terminal) const {
  const auto at = position(terminal);
  if (!at || facts_slot_[*at] == kNone) return nullptr;
  return &facts_[facts_slot_[*at]];
}

// Tries the position table first and the string-keyed map second, so a list built through
// terminals_at hides an entry for the same equipment in equipment_terminals. The two are not
// merged. Null means that neither has a list. The pointer refers to storage inside the index, so
// it is good only while the index lives and its lists are left alone.
const std::vector<std::string_view>* CgmesTerminalIndex::terminals_of(
    std::string_view equipment) const {
  if (const auto at = position(equipment); at && list_slot_[*at] != kNone)
    return &lists_[list_slot_[*at]];
  if (equipment_terminals.empty()) return nullptr;
  const auto it = equipment_terminals.find(equipment);
  return it == equipment_terminals.end() ? nullptr : &it->second;
}

// Follows the same order as terminals_of. A facts record without a node does not end the search:
// the map is still asked, so a terminal may have its connection state in one place and its node in
// the other.
const std::string_view* CgmesTerminalIndex::node_of(std::string_view terminal) const {
  if (const auto* f = facts_of(terminal); f && f->has_node) return &f->node;
  if (terminal_node.empty()) return nullptr;
  const auto it = terminal_node.find(terminal);
  return it == terminal_node.end() ? nullptr : &it->second;
}

// Has three answers: connected, disconnected and not stated. Callers must not read the empty
// result as disconnected; equipment_in_service compares with false explicitly for that reason.
std::optional<bool> CgmesTerminalIndex::connected_of(std::string_view terminal) const {
  if (const auto* f = facts_of(terminal); f && f->connected >= 0) return f->connected == 1;
  if (terminal_connected.empty()) return std::nullopt;
  const auto it = terminal_connected.find(terminal);
  if (it == terminal_connected.end()) return std::nullopt;
  return it->second;
}

namespace read {

namespace {

// One row of the table that leads from a CIM class name to the component type used in a
// ComponentId. Both views point at string literals, so the hash table built from the rows can keep
// them without copying.
struct ClassType {
  std::string_view class_name;
  std::string_view type;
};

// Several classes share a type, for example Breaker and Fuse both give "switch". This table is
// separate from kMappedClasses and the two do not cover the same classes: Line has a type here but
// is not mapped, while BaseVoltage is mapped but has no row here and so gets the fallback type.
constexpr ClassType kClassTypes[] = {
    {"TopologicalNode", "bus"},
    {"ConnectivityNode", "connectivity_node"},
    {"Terminal", "terminal"},
    {"Junction", "junction"},
    {"BusbarSection", "busbar_section"},
    {"Substation", "substation"},
    {"VoltageLevel", "voltage_level"},
    {"Line", "line"},
    {"ACLineSegment", "branch"},
    {"PowerTransformer", "branch"},
    {"SeriesCompensator", "branch"},
    {"EquivalentBranch", "branch"},
    {"Fuse", "switch"},
    {"Switch", "switch"},
    {"Jumper", "switch"},
    {"Breaker", "switch"},
    {"Disconnector", "switch"},
    {"LoadBreakSwitch", "switch"},
    {"GroundDisconnector", "switch"},
    {"DisconnectingCircuitBreaker", "switch"},
    {"EnergyConsumer", "load"},
    {"ConformLoad", "load"},
    {"NonConformLoad", "load"},
    {"StationSupply", "load"},
    {"EnergySource", "load"},
    {"AsynchronousMachine", "load"},
    {"EquivalentInjection", "load"},
    {"SynchronousMachine", "generator"},
    {"ExternalNetworkInjection", "generator"},
    {"LinearShuntCompensator", "shunt"},
    {"NonlinearShuntCompensator", "shunt"},
    {"StaticVarCompensator", "static_var_compensator"},
    {"DCNode", "dc_node"},
    {"DCTopologicalNode", "dc_topological_node"},
    {"DCTerminal", "dc_terminal"},
    {"ACDCConverterDCTerminal", "dc_terminal"},
    {"DCGround", "dc_ground"},
    {"DCBusbar", "dc_busbar"},
    {"DCSwitch", "dc_switch"},
    {"DCBreaker", "dc_switch"},
    {"DCDisconnector", "dc_switch"},
    {"DCLineSegment", "dc_line"},
    {"DCLine", "dc_line_container"},
    {"DCSeriesDevice", "dc_series_device"},
    {"DCConverterUnit", "dc_converter_unit"},
    {"VsConverter", "voltage_source_converter"},
    {"CsConverter", "line_commutated_converter"},
};

// Decides how report_unmapped_fields treats an object: for a class listed here each unconsumed
// property is looked at, while objects of other classes are just counted.
// check_equipment_base_voltages also passes over classes that are not listed.
constexpr std::string_view kMappedClasses[] = {"TopologicalNode",
                                               "ConnectivityNode",
                                               "Terminal",
                                               "BaseVoltage",
                                               "BaseFrequency",
                                               "SvVoltage",
                                               "SvPowerFlow",
                                               "SvInjection",
                                               "SvStatus",
                                               "SvTapStep",
                                               "SvShuntCompensatorSections",
                                               "TopologicalIsland",
                                               "ACLineSegment",
                                               "SeriesCompensator",
                                               "EquivalentBranch",
                                               "EquivalentShunt",
                                               "EquivalentNetwork",
                                               "PowerTransformer",
                                               "PowerTransformerEnd",
                                               "RatioTapChanger",
                                               "PhaseTapChangerLinear",
                                               "PhaseTapChangerNonLinear",
                                               "PhaseTapChangerSymmetrical",
                                               "PhaseTapChangerAsymmetrical",
                                               "PhaseTapChangerTabular",
                                               "RatioTapChangerTable",
                                               "RatioTapChangerTablePoint",
                                               "PhaseTapChangerTable",
                                               "PhaseTapChangerTablePoint",
                                               "SynchronousMachine",
                                               "GeneratingUnit",
                                               "ThermalGeneratingUnit",
                                               "HydroGeneratingUnit",
                                               "WindGeneratingUnit",
                                               "SolarGeneratingUnit",
                                               "NuclearGeneratingUnit",
                                               "ExternalNetworkInjection",
                                               "LinearShuntCompensator",
                                               "EquivalentInjection",
                                               "StaticVarCompensator",
                                               "DCConverterUnit",
                                               "DCNode",
                                               "DCTopologicalNode",
                                               "DCTerminal",
                                               "ACDCConverterDCTerminal",
                                               "DCGround",
                                               "DCBusbar",
                                               "DCLine",
                                               "DCLineSegment",
                                               "DCSeriesDevice",
                                               "DCSwitch",
                                               "DCBreaker",
                                               "DCDisconnector",
                                               "VsConverter",
                                               "CsConverter",
                                               "VsCapabilityCurve",
                                               "ReactiveCapabilityCurve",
                                               "CurveData",
                                               "Junction",
                                               "Fuse",
                                               "Switch",
                                               "Jumper",
                                               "Breaker",
                                               "Substation",
                                               "ConformLoad",
                                               "Disconnector",
                                               "CurrentLimit",
                                               "VoltageLimit",
                                               "VoltageLevel",
                                               "StationSupply",
                                               "AsynchronousMachine",
                                               "BusbarSection",
                                               "EnergyConsumer",
                                               "EnergySource",
                                               "NonConformLoad",
                                               "LoadBreakSwitch",
                                               "ActivePowerLimit",
                                               "RegulatingControl",
                                               "TapChangerControl",
                                               "GroundDisconnector",
                                               "ApparentPowerLimit",
                                               "OperationalLimitSet",
                                               "OperationalLimitType",
                                               "NonlinearShuntCompensator",
                                               "LoadResponseCharacteristic",
                                               "DisconnectingCircuitBreaker",
                                               "NonlinearShuntCompensatorPoint"};
// Ties the list to its length, so adding or removing a class fails to compile until this number is
// changed too, and an entry cannot drop out unnoticed in an edit.
static_assert(std::size(kMappedClasses) == 87);

// Classes whose identities report_subordinate_identities lists. The findings come out in the order
// of this array, so reordering it reorders the report.
constexpr std::string_view kSubordinateClasses[] = {
    "TapChangerControl",         "RatioTapChangerTable",
    "RatioTapChangerTablePoint", "PhaseTapChangerTable",
    "PhaseTapChangerTablePoint", "ReactiveCapabilityCurve",
    "VsCapabilityCurve",         "CurveData",
    "OperationalLimitType",      "CurrentLimit",
    "ActivePowerLimit",          "ApparentPowerLimit"};

// Replaces a Bay by the voltage level it names, so that nodes and equipment placed in a bay
// compare equal to those placed directly in the level. A Bay with no Bay.VoltageLevel reference,
// and any other container, comes back as it was given.
std::optional<std::string> bay_resolved(const CgmesObjectStore& store,
                                        std::string_view container) {
  if (object_class(store, container) == "Bay")
    if (auto vl = reference_view(store, container, "Bay.VoltageLevel")) return std::string(*vl);
  return std::string(container);
}

// Brings a sequence number read as a double into the range of a byte before the cast: -2 gives 0,
// 2.9 gives 2 and 300 gives 255. The clamp has to come first, since converting an out-of-range
// double to an integer type is undefined.
std::uint8_t clamp_sequence(double v) {
  return static_cast<std::uint8_t>(std::trunc(std::clamp(v, 0.0, 255.0)));
}

}  // namespace

// "[`a`, `b`, ...`]" with at most five identities, then " and <k> more".
std::string sample_list(const std::vector<std::string>& ids) {
  std::string out = "[`";
  for (std::size_t i = 0; i < ids.size() && i < 5; ++i) {
    if (i) out += "`, `";
    out += ids[i];
  }
  out += "`]";
  if (ids.size() > 5) out += " and " + std::to_string(ids.size() - 5) + " more";
  return out;
}

// Every object asks both of its class: the tables are looked up by hash.
std::string_view component_type_of_class(std::string_view class_name) {
  static const ViewMap<std::string_view> types = [] {
    ViewMap<std::string_view> m;
    for (const auto& row : kClassTypes) m.emplace(row.class_name, row.type);
    return m;
  }();
  const auto it = types.find(class_name);
  return it == types.end() ? "cgmes_object" : it->second;
}

bool is_mapped_class(std::string_view class_name) {
  static const ViewMap<bool> mapped = [] {
    ViewMap<bool> m;
    for (const auto c : kMappedClasses) m.emplace(c, true);
    return m;
  }();
  return mapped.contains(class_name);
}

// Builds an id and turns a failure of the core library into this reader's error type, so that
// callers can pass it on unchanged.
TxResult<network::ComponentId> component_id(std::string_view component_type,
                                            std::string_view local) {
  auto id = network::ComponentId::create(component_type, local);
  if (!id) return error_from_core(id.error());
  return std::move(id).value();
}

}  // namespace read

// Returns the id of the object at a position, reusing the one built earlier when the type matches.
// The index must be below store.size(). One instance belongs to one store, because the cached ids
// are found by position alone.
TxResult<network::ComponentId> CgmesIdentities::of(const CgmesObjectStore& store,
                                                   std::size_t index,
                                                   std::string_view component_type) {
  // Sizes the cache on first use. A change in the store's size discards the cached ids, since the
  // positions may no longer name the same objects.
  if (slots_.size() != store.size()) slots_.assign(store.size(), network::OptionalComponentId());
  auto& slot = slots_[index];
  // The type is part of the id, so a cached id serves only a request for the same type.
  if (slot && slot->component_type() == component_type) return *slot;
  auto id = read::component_id(component_type, store.objects()[index].mrid);
  // The first type asked for keeps the slot. If an object is first requested as "bus" and then as
  // "branch", the "bus" id stays cached and the "branch" id is built anew on each request. A
  // failed creation leaves the slot empty, and the next call tries again.
  if (id && !slot) slot = id.value();
  return id;
}

// A reference that resolves to an object goes through the cache above. One with no target in the
// store still gets an id, built from the text of the reference and not cached, as there is no
// position to keep it under.
TxResult<network::ComponentId> CgmesIdentities::of(const CgmesObjectStore& store,
                                                   const read::ReferenceAt& ref,
                                                   std::string_view component_type) {
  if (ref.target) return of(store, *ref.target, component_type);
  return read::component_id(component_type, ref.text);
}

namespace read {

std::optional<std::string> connectivity_node_container(const CgmesObjectStore& store,
                                                       std::string_view node) {
  const auto c = reference_view(store, node, "ConnectivityNode.ConnectivityNodeContainer");
  if (!c) return std::nullopt;
  return bay_resolved(store, *c);
}

std::optional<std::string> topological_node_own_container(const CgmesObjectStore& store,
                                                          std::string_view node) {
  const auto c = reference_view(store, node, "TopologicalNode.ConnectivityNodeContainer");
  if (!c) return std::nullopt;
  return bay_resolved(store, *c);
}

// Chooses between the container the topological node states and the containers of the connectivity
// nodes that refer to it. The stated one wins if at least one connectivity node agrees with it;
// otherwise the first connectivity node decides. With own VL1 and nodes in VL2 and VL1 the result
// is VL1; with nodes in VL2 and VL3 it is VL2.
std::optional<std::string> topological_node_container(const CgmesObjectStore& store,
                                                      std::string_view node) {
  auto own = topological_node_own_container(store, node);
  // A topological node that states no container gets none, even where its connectivity nodes have
  // one.
  if (!own) return std::nullopt;
  const auto nodes = referring_objects(store, "ConnectivityNode.TopologicalNode", node);
  if (nodes.empty()) return own;
  std::optional<std::string> first;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto c = connectivity_node_container(store, store.objects()[nodes[i]].mrid);
    // Only the first node can supply the replacement. If it has no container, the final return
    // gives the stated one, although a later node may name another.
    if (i == 0) first = c;
    if (c == own) return own;
  }
  return first ? first : own;
}

// Looks for the container in order of closeness: the connectivity node, then the topological node,
// then the equipment. The first node reference found settles the answer, so a connectivity node
// without a container gives an empty result and the later sources are not tried.
std::optional<std::string> terminal_container(const CgmesObjectStore& store,
                                              std::string_view terminal) {
  if (const auto cn = reference_view(store, terminal, "Terminal.ConnectivityNode"))
    return connectivity_node_container(store, *cn);
  if (const auto tn = reference_view(store, terminal, "Terminal.TopologicalNode"))
    return topological_node_container(store, *tn);
  if (const auto ce = reference_view(store, terminal, "Terminal.ConductingEquipment"))
    if (const auto c = reference_view(store, *ce, "Equipment.EquipmentContainer"))
      return bay_resolved(store, *c);
  return std::nullopt;
}

// Returns the equipment's id with the terminal's number on it. A terminal without
// ConductingEquipment is an empty success, whereas an unreadable number or an id that cannot be
// created is an error; callers have to tell the two apart.
TxResult<std::optional<std::pair<network::ComponentId, std::uint8_t>>> terminal_equipment_id(
    const CgmesObjectStore& store, std::string_view terminal) {
  using R = std::optional<std::pair<network::ComponentId, std::uint8_t>>;
  const auto ce = reference_view(store, terminal, "Terminal.ConductingEquipment");
  if (!ce) return R{};
  auto number = terminal_sequence_number(store, terminal);
  if (!number) return std::move(number).error();
  // Equipment whose class the store cannot tell is passed as an empty class name and so gets the
  // type "cgmes_object".
  auto id = component_id(component_type_of_class(object_class(store, *ce).value_or("")), *ce);
  if (!id) return std::move(id).error();
  return R{std::pair{std::move(id).value(), number.value()}};
}

// Uses the container exactly as referenced. No bay is resolved here, unlike in terminal_container,
// so equipment in a Bay gets the Bay's own identity, with the type "cgmes_object" because Bay has
// no row in kClassTypes.
TxResult<std::optional<network::ComponentId>> equipment_container_id(const CgmesObjectStore& store,
                                                                     std::string_view equipment) {
  using R = std::optional<network::ComponentId>;
  const auto c = reference_view(store, equipment, "Equipment.EquipmentContainer");
  if (!c) return R{};
  auto id = component_id(component_type_of_class(object_class(store, *c).value_or("")), *c);
  if (!id) return std::move(id).error();
  return R{std::move(id).value()};
}

// Returns voltage and angle of the node's SvVoltage, or two empty values if no record states a
// voltage. The angle can be empty beside a voltage. Both properties are read before the voltage is
// judged, so an unreadable angle is an error even in a record that would have been skipped.
TxResult<std::pair<std::optional<double>, std::optional<double>>> node_sv_voltage(
    const CgmesObjectStore& store, std::string_view node) {
  using R = std::pair<std::optional<double>, std::optional<double>>;
  const auto sv = reverse_references(store, "SvVoltage.TopologicalNode", node);
  // The last observation that states a voltage, as the bus table takes it.
  for (auto s = sv.rbegin(); s != sv.rend(); ++s) {
    auto v = property_f64(store, *s, "SvVoltage.v");
    if (!v) return std::move(v).error();
    auto a = property_f64(store, *s, "SvVoltage.angle");
    if (!a) return std::move(a).error();
    if (!states_no_voltage(v.value())) return R{v.value(), a.value()};
  }
  return R{};
}

// Finds a terminal's number from up to three sources. It starts at 1, takes
// ACDCTerminal.sequenceNumber or, failing that, Terminal.sequenceNumber, and for a
// PowerTransformer lets the endNumber of the matching end override both. A transformer terminal
// with sequenceNumber 1 whose end has endNumber 2 is therefore number 2.
TxResult<std::uint8_t> terminal_sequence_number(const CgmesObjectStore& store,
                                                std::string_view terminal) {
  std::uint8_t number = 1;
  auto acdc = property_f64(store, terminal, "ACDCTerminal.sequenceNumber");
  if (!acdc) return std::move(acdc).error();
  if (acdc.value()) {
    number = clamp_sequence(*acdc.value());
  } else {
    auto own = property_f64(store, terminal, "Terminal.sequenceNumber");
    if (!own) return std::move(own).error();
    if (own.value()) number = clamp_sequence(*own.value());
  }
  const auto ce = reference_view(store, terminal, "Terminal.ConductingEquipment");
  // The end lookup applies to transformers alone; for other equipment, or none, the number found
  // so far is final.
  if (!ce || object_class(store, *ce) != "PowerTransformer") return number;
  const auto ends = referring_objects(store, "TransformerEnd.Terminal", terminal);
  std::optional<std::string_view> end;
  for (const std::size_t at : ends) {
    const std::string_view candidate = store.objects()[at].mrid;
    if (object_class(store, candidate) != "PowerTransformerEnd") continue;
    // An end counts only if it belongs to the same transformer as the terminal. Ends that refer to
    // this terminal but name another transformer, or none, are passed over.
    if (reference_view(store, candidate, "PowerTransformerEnd.PowerTransformer") != *ce)
      continue;
    // Two matching ends would give two possible numbers, and the order of records should not pick
    // one, so this is an error and not a finding.
    if (end)
      return read_error("Terminal `" + std::string(terminal) +
                        "` belongs to multiple PowerTransformerEnd records");
    end = candidate;
  }
  if (!end) return number;
  auto end_number = property_f64(store, *end, "TransformerEnd.endNumber");
  if (!end_number) return std::move(end_number).error();
  // An end without an endNumber leaves the terminal's own number, or the default of 1, in force.
  if (end_number.value()) number = clamp_sequence(*end_number.value());
  return number;
}

// Gives no bus when the context is marked calculated, even if node_bus has entries. terminal_bus
// does not make this test, so the two are not interchangeable.
std::optional<std::uint64_t> bus_index_of_topological_node(const CgmesAssemblyContext& context,
                                                           std::string_view node) {
  if (context.calculated || context.node_bus.empty()) return std::nullopt;
  return context.node_bus.find(node);
}

// Only records the assumption; the 50 Hz value itself has to be applied by the caller.
void note_base_frequency_defaulted(CgmesFindingSink& sink) {
  sink.add("no BaseFrequency record; assuming 50 Hz", &codes::READ_CGMES_VALUE_DEFAULTED);
}

std::string_view default_case_name() {
  return "cgmes case";
}

// Reads the SvStatus value from the table by position when there is one, otherwise from the map by
// identity. An empty map ends the search at once, so in_service must be filled whenever
// in_service_at is, or the table is never read.
std::optional<bool> stated_in_service(const CgmesAssemblyContext& ctx,
                                      std::optional<std::size_t> at, std::string_view equipment) {
  if (ctx.in_service.empty()) return std::nullopt;
  if (!ctx.in_service_at.empty() && at) {
    // A negative entry means that no status was stated. Once the position is known the table's
    // answer is final, and the map is not asked as a second source.
    if (*at < ctx.in_service_at.size() && ctx.in_service_at[*at] >= 0)
      return ctx.in_service_at[*at] == 1;
    return std::nullopt;
  }
  if (const auto it = ctx.in_service.find(equipment); it != ctx.in_service.end())
    return it->second;
  return std::nullopt;
}

// Settles the service state by rank: SvStatus, then Equipment.inService, then the terminals, then
// true. For example, SvStatus true with Equipment.inService false gives true and a finding about
// the conflict, and the terminals are not looked at.
TxResult<bool> equipment_in_service(CgmesAssemblyContext& ctx, std::string_view equipment) {
  // The position is looked up only if there are SvStatus values at all, because stated_in_service
  // returns before using it otherwise.
  const std::optional<bool> sv = stated_in_service(
      ctx, ctx.in_service.empty() ? std::nullopt : object_index(ctx.store, equipment), equipment);
  // Read before the SvStatus value is used, both to detect a conflict and so that an unreadable
  // property is an error in either case.
  auto ssh = property_bool(ctx.store, equipment, "Equipment.inService");
  if (!ssh) return std::move(ssh).error();
  const auto word = [](bool b) { return b ? "true" : "false"; };
  if (sv && ssh.value()) {
    if (*sv != *ssh.value())
      ctx.sink.add("equipment `" + std::string(equipment) + "` has SvStatus.inService=" +
                       word(*sv) + " but SSH Equipment.inService=" + word(*ssh.value()) +
                       "; Kelvane used the solved SvStatus value",
                   &codes::READ_CGMES_VALUE_APPROXIMATED);
    return *sv;
  }
  if (sv) return *sv;
  if (ssh.value()) return *ssh.value();
  const auto* terminals = ctx.terminals.terminals_of(equipment);
  // One terminal stated as disconnected is enough to take the equipment out of service. Terminals
  // that state nothing do not count against it, since an empty optional does not compare equal to
  // false.
  if (terminals && ctx.terminals.states_connections())
    for (const auto& t : *terminals)
      if (ctx.terminals.connected_of(t) == false) return false;
  return true;
}

// Returns p and q in MW and MVAr, filling each missing one from the SvPowerFlow result and,
// without that, with zero. With SSH p=40, no q and a terminal result of (41, 7) the pair is (40,
// 7): a stated value is kept even when the solved one differs. Each substitution adds a finding
// that says which value was used and where it came from. prefix is the class part of the property
// names and also opens the message.
TxResult<std::pair<double, double>> ssh_pq(CgmesAssemblyContext& ctx, std::string_view equipment,
                                           std::string_view prefix, std::string_view p_name,
                                           std::string_view q_name) {
  auto p = property_f64(ctx.store, equipment, std::string(prefix) + "." + std::string(p_name));
  if (!p) return std::move(p).error();
  auto q = property_f64(ctx.store, equipment, std::string(prefix) + "." + std::string(q_name));
  if (!q) return std::move(q).error();
  std::optional<std::pair<double, double>> sv;
  const auto* terminals = ctx.terminals.terminals_of(equipment);
  // Takes the first terminal in list order that has a power flow and stops there; results of
  // further terminals are neither added nor compared.
  if (terminals && !ctx.power_flows.empty())
    for (const auto& t : *terminals)
      if (const auto it = ctx.power_flows.find(t); it != ctx.power_flows.end()) {
        sv = it->second;
        break;
      }
  using core::num::plain;
  const std::string head = std::string(prefix) + " `" + std::string(equipment) + "` has ";
  const auto* approx = &codes::READ_CGMES_VALUE_APPROXIMATED;
  const auto* defaulted = &codes::READ_CGMES_VALUE_DEFAULTED;
  const auto& sp = p.value();
  const auto& sq = q.value();
  // With both values stated the SvPowerFlow result is ignored and nothing is reported.
  if (sp && sq) return std::pair{*sp, *sq};
  if (sp) {
    if (sv) {
      ctx.sink.add(head + "SSH p=" + plain(*sp) +
                       " MW but no SSH q assignment; Kelvane kept p and used q=" +
                       plain(sv->second) + " MVAr from its SvPowerFlow terminal result",
                   approx);
      return std::pair{*sp, sv->second};
    }
    ctx.sink.add(head + "SSH p=" + plain(*sp) +
                     " MW but no q assignment or complete SvPowerFlow terminal result; q was "
                     "defaulted to 0 MVAr",
                 defaulted);
    return std::pair{*sp, 0.0};
  }
  if (sq) {
    if (sv) {
      ctx.sink.add(head + "SSH q=" + plain(*sq) +
                       " MVAr but no SSH p assignment; Kelvane kept q and used p=" +
                       plain(sv->first) + " MW from its SvPowerFlow terminal result",
                   approx);
      return std::pair{sv->first, *sq};
    }
    ctx.sink.add(head + "SSH q=" + plain(*sq) +
                     " MVAr but no p assignment or complete SvPowerFlow terminal result; p was "
                     "defaulted to 0 MW",
                 defaulted);
    return std::pair{0.0, *sq};
  }
  if (sv) {
    ctx.sink.add(
        head +
            "no SSH p or q assignment; Kelvane used its complete SvPowerFlow terminal result p=" +
            plain(sv->first) + " MW and q=" + plain(sv->second) + " MVAr",
        approx);
    return *sv;
  }
  // Reached only when p, q and the terminal result are all absent. The equipment is kept with zero
  // power, and the finding is what separates this from a stated zero.
  ctx.sink.add(head +
                   "neither SSH p/q assignments nor a complete SvPowerFlow terminal result; p and "
                   "q were defaulted to "
                   "zero",
               defaulted);
  return std::pair{0.0, 0.0};
}

// Finds the bus through the terminal's node. position is a zero-based place in the equipment's
// terminal list, not a sequence number, so the first terminal is 0. The result is empty if the
// list is too short, the terminal has no node or the node has no bus.
std::optional<std::uint64_t> terminal_bus(const CgmesAssemblyContext& ctx,
                                          std::string_view equipment, std::size_t position) {
  const auto* terminals = ctx.terminals.terminals_of(equipment);
  if (!terminals || position >= terminals->size()) return std::nullopt;
  const auto* node = ctx.terminals.node_of((*terminals)[position]);
  if (!node) return std::nullopt;
  return ctx.node_bus.find(*node);
}

// The bus must be one the context already holds a nominal voltage for; there is no empty result to
// signal an unknown bus.
double bus_base_kv(const CgmesAssemblyContext& ctx, std::uint64_t bus) {
  return ctx.bus_nominal_kv.at(bus);
}

// Tells the user, one finding per class, which identities will not survive a round trip. Sets from
// the own writer are passed over as a whole, and classes with no objects add nothing. The findings
// carry no code, unlike most others here.
void report_subordinate_identities(const CgmesObjectStore& store, CgmesFindingSink& sink) {
  if (store.own_writer_set()) return;
  for (std::string_view cls : kSubordinateClasses) {
    const auto& objects = objects_of_class(store, cls);
    if (objects.empty()) continue;
    std::vector<std::string> ids;
    for (std::size_t i : objects) ids.emplace_back(object_id_at(store, i));
    const bool one = ids.size() == 1;
    sink.add(std::to_string(ids.size()) + " " + std::string(cls) +
             (one ? " identity " : " identities ") + sample_list(ids) + (one ? " is" : " are") +
             " the mRID of an object subordinate to an element, and the balanced calculation view "
             "identifies "
             "elements and not their subordinate objects; the electrical values and relationships "
             "are retained, and "
             "fresh CGMES assigns deterministic subordinate mRIDs");
  }
}

// Reports what was read but not used, in two forms: a count for each unmapped class, and for
// mapped classes a finding per class and property. It relies on the store's record of consumed
// properties, so it has to run after the readers that consume them; run earlier, it would list
// fields that are in fact used.
void report_unmapped_fields(const CgmesObjectStore& store, CgmesFindingSink& sink) {
  const bool own = store.own_writer_set();
  // Pairs of class and property that are left out of the report when the set comes from the own
  // writer. For any other set the same fields are reported.
  static constexpr std::pair<std::string_view, std::string_view> kOwnSkips[] = {
      {"Substation", "Substation.Region"},
      {"GeneratingUnit", "Equipment.inService"},
      {"TopologicalIsland", "TopologicalIsland.TopologicalNodes"},
      {"OperationalLimitType", "IdentifiedObject.name"},
      {"OperationalLimitType", "OperationalLimitType.direction"},
      {"LinearShuntCompensator", "ShuntCompensator.nomU"},
      {"LinearShuntCompensator", "ShuntCompensator.normalSections"}};
  // Collects one class and property pair. values counts every occurrence and objects lists each
  // object once, so an object with two values and another with one give values 3 and two objects.
  struct Group {
    std::size_t values = 0;
    std::vector<std::string> objects;
  };
  // Keys are views of the store's texts, which outlive this report.
  std::map<std::string_view, std::size_t> class_counts;
  std::map<std::pair<std::string_view, std::string_view>, Group> groups;
  const auto* field = &codes::READ_CGMES_FIELD_UNMAPPED;
  for (std::size_t i = 0; i < store.size(); ++i) {
    const CgmesObject& o = store.objects()[i];
    if (!is_mapped_class(o.class_name)) {
      // The two region classes are left uncounted for own-writer sets only. Either way the object
      // is done here, because the properties of an unmapped class are not listed one by one.
      if (!(own &&
            (o.class_name == "GeographicalRegion" || o.class_name == "SubGeographicalRegion")))
        ++class_counts[o.class_name];
      continue;
    }
    for (std::size_t k = 0; k < o.properties.size(); ++k) {
      if (store.consumed(i, k)) continue;
      const CgmesValue& p = o.properties[k];
      const std::string_view name = store.name_of(p.name);
      if (own && std::find(std::begin(kOwnSkips), std::end(kOwnSkips),
                           std::pair<std::string_view, std::string_view>(o.class_name, name)) !=
                     std::end(kOwnSkips))
        continue;
      if (name == "IdentifiedObject.mRID") {
        // The text is trimmed and reduced to its identity part before the comparison, so a
        // difference in form alone is not reported. An mRID given as a reference is reported even
        // if it names the same identity.
        if (!p.is_reference() && rdf_identity_part(core::text::trim(p.value)) == o.mrid) continue;
        sink.add(std::string(o.class_name) + " `" + std::string(o.mrid) +
                     "` property `IdentifiedObject.mRID` is " +
                     (p.is_reference() ? "reference `" : "text `") + std::string(p.value) +
                     "`, but its RDF identity is `" + std::string(o.mrid) +
                     "`; a CIM object has one identity in the balanced calculation view, taken "
                     "from the RDF identity, "
                     "and fresh CGMES output replaces this mRID",
                 field);
        continue;
      }
      Group& g = groups[{o.class_name, name}];
      ++g.values;
      // Comparing with the last entry is enough to avoid duplicates, because the outer loop
      // finishes one object before it starts the next.
      if (g.objects.empty() || g.objects.back() != o.mrid) g.objects.emplace_back(o.mrid);
    }
  }
  // Findings are added after the scan, since the totals are not known before. The ordered maps
  // make their sequence depend on the names and not on the order of objects in the store.
  for (const auto& [cls, n] : class_counts)
    sink.add(std::to_string(n) + " " + std::string(cls) +
             " object(s) state no electrical value and no container the balanced calculation view "
             "holds; their "
             "identity metadata is retained and nothing else");
  for (const auto& [key, g] : groups)
    sink.add(std::to_string(g.objects.size()) + " " + std::string(key.first) + " object(s) state " +
                 std::to_string(g.values) + " `" + std::string(key.second) +
                 "` value(s) that no field of the balanced calculation view holds (objects: " +
                 sample_list(g.objects) + "); fresh CGMES output omits this field",
             field);
}

namespace {
// Compares with a relative tolerance of 1e-9 whose scale is at least 1. Near 110 the allowed
// difference is about 1.1e-7, and for values below 1 it stays at 1e-9, so numbers close to zero do
// not need to match exactly.
bool agree(double a, double b) {
  return std::abs(a - b) <= 1e-9 * std::max(1.0, std::max(std::abs(a), std::abs(b)));
}
}  // namespace

// Compares the base voltage each piece of equipment states with the voltages its terminals connect
// to, and adds a finding where they differ or cannot be compared. It changes no voltage. A missing
// BaseVoltage, nominal value or level is a finding and the loop goes on; only a property that
// cannot be read ends it with an error. The buses and terminal lists of the context must be
// complete beforehand.
std::optional<TxError> check_equipment_base_voltages(CgmesAssemblyContext& ctx) {
  const CgmesObjectStore& store = ctx.store;
  // Each object's base voltage is read by its position, and the BaseVoltage
  // by the position the reference names.
  const auto name_bv = store.name_number("ConductingEquipment.BaseVoltage");
  const auto name_nominal = store.name_number("BaseVoltage.nominalVoltage");
  for (std::size_t i = 0; i < store.size(); ++i) {
    const CgmesObject& o = store.objects()[i];
    if (!is_mapped_class(o.class_name)) continue;
    // An equivalent branch's base voltage is the base its ohms are on (read
    // with them) and may be either end's.
    if (o.class_name == "EquivalentBranch") continue;
    const auto ref = reference_at(store, i, name_bv);
    if (!ref) continue;
    const std::optional<std::string> bv(ref->text);
    if (!ref->target) {
      ctx.sink.add(std::string(o.class_name) + " `" + std::string(o.mrid) +
                       "` property `ConductingEquipment.BaseVoltage` references BaseVoltage `" +
                       *bv +
                       "`, which the set does not define; the equipment takes the base voltage "
                       "of its connected voltage level",
                   &codes::READ_CGMES_FIELD_UNMAPPED);
      continue;
    }
    auto v = property_f64_at(store, *ref->target, name_nominal);
    if (!v) return std::move(v).error();
    if (!v.value()) {
      ctx.sink.add(std::string(o.class_name) + " `" + std::string(o.mrid) +
                       "` property `ConductingEquipment.BaseVoltage` references BaseVoltage `" +
                       *bv +
                       "` without a nominal voltage; fresh CGMES derives the equipment base "
                       "voltage from its "
                       "connected voltage level",
                   &codes::READ_CGMES_FIELD_UNMAPPED);
      continue;
    }
    const double stated = *v.value();
    // Gathers a voltage for each terminal that resolves to one. Terminals that lead nowhere are
    // left out without a finding of their own.
    std::vector<double> levels;
    if (const auto* terminals = ctx.terminals.terminals_of(o.mrid)) {
      for (const auto& t : *terminals) {
        if (const auto* node = ctx.terminals.node_of(t)) {
          // The nominal voltage of the bus is preferred. A terminal without a node, or whose node
          // has no bus, falls through to the container route.
          if (const auto bus = ctx.node_bus.find(*node)) {
            levels.push_back(ctx.bus_nominal_kv[*bus]);
            continue;
          }
        }
        const auto container = terminal_container(store, t);
        if (!container) continue;
        // Containers other than voltage levels do not carry this property, so a terminal that ends
        // at a line, for instance, contributes nothing.
        const auto level_bv = property_reference(store, *container, "VoltageLevel.BaseVoltage");
        if (!level_bv) continue;
        auto kv = property_f64(store, *level_bv, "BaseVoltage.nominalVoltage");
        if (!kv) return std::move(kv).error();
        if (kv.value()) levels.push_back(*kv.value());
      }
    }
    // Sorting puts nearly equal values side by side, which the next loop needs because it compares
    // with the last kept value only. Levels 110, 20, 110 become 20, 110, 110 and then 20, 110.
    std::sort(levels.begin(), levels.end());
    std::vector<double> kept;
    for (double x : levels)
      if (kept.empty() || !agree(x, kept.back())) kept.push_back(x);
    if (kept.empty()) {
      ctx.sink.add(std::string(o.class_name) + " `" + std::string(o.mrid) + "` states `ConductingEquipment.BaseVoltage` `" +
                       *bv + "` (" + core::num::plain(stated) +
                       " kV), but none of its terminals resolve to a voltage level; fresh CGMES "
                       "cannot reproduce this "
                       "field",
                   &codes::READ_CGMES_FIELD_UNMAPPED);
      continue;
    }
    // Every connected level must agree with the stated voltage. Equipment that states 110 kV
    // between levels of 20 and 110 kV is reported, as one of the two differs. The test comes after
    // the empty check because all_of is true for an empty range and would hide that case.
    if (std::all_of(kept.begin(), kept.end(), [&](double x) { return agree(x, stated); })) continue;
    std::string list = "[";
    for (std::size_t k = 0; k < kept.size(); ++k) {
      if (k) list += ", ";
      list += core::num::plain_point(kept[k]);
    }
    list += "]";
    ctx.sink.add(std::string(o.class_name) + " `" + std::string(o.mrid) + "` states `ConductingEquipment.BaseVoltage` " +
                     core::num::plain(stated) +
                     " kV, but its connected voltage level value(s) are " + list +
                     " kV; Kelvane uses the connected voltage levels and fresh CGMES writes their "
                     "base voltages",
                 &codes::READ_CGMES_VALUE_APPROXIMATED);
  }
  return std::nullopt;
}

// Finds BaseVoltage objects that declare the same nominal voltage and reports each such group, in
// ascending order of voltage. A value that cannot be read ends the check with an error before any
// finding is added, since the findings follow the complete scan.
std::optional<TxError> report_shared_base_voltages(const CgmesObjectStore& store,
                                                   CgmesFindingSink& sink) {
  // Keyed by the exact double, without the tolerance of agree(), so two values that differ in the
  // last digit form separate groups.
  std::map<double, std::vector<std::string>> groups;
  for (std::size_t i : objects_of_class(store, "BaseVoltage")) {
    const std::string_view id = object_id_at(store, i);
    auto v = property_f64(store, id, "BaseVoltage.nominalVoltage");
    if (!v) return std::move(v).error();
    // Absent, zero and negative voltages are left out. The comparison is also false for NaN, which
    // would break the ordering of the map if it became a key.
    if (v.value() && *v.value() > 0) groups[*v.value()].emplace_back(id);
  }
  for (const auto& [value, ids] : groups) {
    // A voltage with a single identity loses nothing when the identities are merged, so it is not
    // reported.
    if (ids.size() < 2) continue;
    sink.add(std::to_string(ids.size()) + " distinct BaseVoltage identities " + sample_list(ids) +
                 " all declare " + core::num::plain(value) +
                 " kV; Kelvane uses one source neutral voltage value and fresh CGMES emits one "
                 "deterministic "
                 "BaseVoltage identity for that voltage",
             &codes::READ_CGMES_VALUE_APPROXIMATED);
  }
  return std::nullopt;
}

}  // namespace read

}  // namespace kelvane::tx::format::cgmes
