/*
 * Holds the detailed side of a network as plain value records: AC topology, limits, tap changers,
 * boundary lines and DC equipment, gathered into one struct of lists. Records refer to each other
 * by component identity rather than by pointer, so a reader resolves a link by looking the
 * identity up in the list that holds its target. An absent value is an empty optional, kept apart
 * from a stated zero or false. The records are aggregates with defaulted equality, so field order
 * fixes both positional initialisation and the order of comparison. Small helpers turn step
 * percentages into factors, name the kind of reactive limit and collect tie line halves.
 */
#pragma once
// Node-breaker, bus-breaker and DC detail kept beside the bus-branch tables,
// component metadata and omitted-field markers.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/memory/optional_box.hpp"
#include "core/memory/vector_box.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/network/component_id.hpp"
#include "tx/network/enums.hpp"
#include "tx/network/properties.hpp"
#include "tx/network/records.hpp"

namespace kelvane::tx::network {

// The source gave no value for `field` of `component`.
struct OmittedField {
  ComponentId component;
  // The default is an ordinary enumerator, not a "none" marker: a record built from its component
  // alone claims that the active power was omitted.
  OmittedFieldName field = OmittedFieldName::active_power;
  bool operator==(const OmittedField&) const = default;
};

struct ComponentAlias {
  std::string value;
  // Equality tells an alias with no type from one whose type is an empty text, so a reader that
  // normalises one into the other changes the record.
  std::optional<std::string> alias_type;
  bool operator==(const ComponentAlias&) const = default;
};

struct ExternalIdentifier {
  std::string value;
  std::optional<std::string> authority;
  bool operator==(const ExternalIdentifier&) const = default;
};

// The container, aliases and external identifiers are held behind a
// pointer each: most sources set none of them on most records.
struct ComponentMetadata {
  ComponentId component;
  std::optional<std::string> name{};
  core::memory::OptionalBox<ComponentId> equipment_container{};
  core::memory::VectorBox<ComponentAlias> aliases{};
  core::memory::VectorBox<ExternalIdentifier> external_identifiers{};
  Properties properties{};
  bool fictitious = false;
  bool operator==(const ComponentMetadata&) const = default;
};

struct Subnetwork {
  ComponentId component;
  // Not optional, so each subnetwork names a parent; nesting is expressed by these identities in
  // one flat list, not by records inside records.
  ComponentId parent;
  std::optional<CaseMetadata> case_metadata{};
  std::vector<ComponentId> components{};
  bool operator==(const Subnetwork&) const = default;
};

struct Substation {
  ComponentId component;
  std::optional<std::string> country;
  // The trailing underscore is needed because `operator` is a C++ keyword.
  std::optional<std::string> operator_;
  std::vector<std::string> geographical_tags;
  bool operator==(const Substation&) const = default;
};

struct VoltageLevel {
  ComponentId component;
  OptionalComponentId substation{};
  double nominal_kv = 0.0;
  std::optional<double> low_voltage_limit_kv{};
  std::optional<double> high_voltage_limit_kv{};
  // A level built without stating its kind counts as bus-breaker, so code that fills a
  // node-breaker level has to set this itself.
  TopologyKind topology_kind = TopologyKind::bus_breaker;
  std::vector<BusNumber> buses{};
  bool operator==(const VoltageLevel&) const = default;
};

struct BusBreakerBus {
  ComponentId component;
  ComponentId voltage_level;
  std::optional<BusNumber> calculated_bus{};
  std::optional<double> voltage_kv{};
  std::optional<double> angle_degrees{};
  bool operator==(const BusBreakerBus&) const = default;
};

struct CalculatedBus {
  ComponentId voltage_level;
  BusNumber calculated_bus = 0;
  // The tie between nodes and a calculated bus can be stated from both sides: as identities here
  // and as a bus number in ConnectivityNode. Nothing in these structs keeps the two in step, so a
  // change of one side calls for the other.
  std::vector<ComponentId> nodes;
  std::optional<double> voltage_kv;
  std::optional<double> angle_degrees;
  bool operator==(const CalculatedBus&) const = default;
};

struct ConnectivityNode {
  ComponentId component;
  ComponentId voltage_level;
  // Optional because zero is a value a node number can hold; test for presence, not for a nonzero
  // number.
  std::optional<std::int32_t> node_number;
  std::optional<BusNumber> calculated_bus;
  bool operator==(const ConnectivityNode&) const = default;
};

struct BusbarSection {
  ComponentId component;
  ComponentId voltage_level;
  ComponentId node;
  bool operator==(const BusbarSection&) const = default;
};

struct Junction {
  ComponentId component;
  bool operator==(const Junction&) const = default;
};

// The terminal's own identity and its bus-breaker buses are held behind a
// pointer each: a node-breaker terminal sets none of them, and a network
// may hold hundreds of thousands of such terminals.
struct Terminal {
  core::memory::OptionalBox<ComponentId> component{};
  ComponentId equipment;
  // An eight-bit type that streams as a character on the usual platforms, so widen it to an int
  // before printing. Zero is what a record holds until its end is set.
  std::uint8_t terminal = 0;
  ComponentId voltage_level;
  core::memory::OptionalBox<ComponentId> bus{};
  core::memory::OptionalBox<ComponentId> connectable_bus{};
  OptionalComponentId node{};
  // Connected unless stated otherwise. The DC counterpart keeps its flag in an optional instead,
  // so the two cannot be read with the same test.
  bool connected = true;
  std::optional<double> active_power_mw{};
  std::optional<double> reactive_power_mvar{};
  bool operator==(const Terminal&) const = default;
};

// The bus-breaker bus or connectivity node at one end of a topology switch.
struct TopologyEndpoint {
  // Says how `component` is to be looked up, so the two must be set together: left at its default,
  // the identity of a connectivity node would be read as that of a bus.
  TopologyEndpointKind kind = TopologyEndpointKind::bus;
  ComponentId component;
  bool operator==(const TopologyEndpoint&) const = default;
};

// Both ends are always present as values, and their kinds are independent, so the type allows a
// bus at one end and a node at the other. Equality is directional: the same switch with its
// endpoints exchanged compares unequal.
struct TopologySwitch {
  ComponentId component;
  ComponentId voltage_level;
  TopologySwitchKind kind = TopologySwitchKind::breaker;
  TopologyEndpoint endpoint1;
  TopologyEndpoint endpoint2;
  bool open = false;
  bool retained = false;
  bool operator==(const TopologySwitch&) const = default;
};

struct InternalConnection {
  ComponentId voltage_level;
  ComponentId node1;
  ComponentId node2;
  bool operator==(const InternalConnection&) const = default;
};

struct TemporaryLimit {
  std::string name{};
  double value = 0.0;
  std::uint64_t acceptable_duration_seconds = 0;
  bool fictitious = false;
  // The kind of the limit's type when it is not a temporary one's own, as
  // its source named it (a CGMES "patlt", "tc" or "tct").
  std::optional<std::string> kind{};
  bool operator==(const TemporaryLimit&) const = default;
};

struct LoadingLimits {
  // Independent of the temporary list: the type can hold temporary limits with no permanent one,
  // so check it before reading even where `temporary_limits` is not empty.
  std::optional<double> permanent_limit;
  std::optional<std::string> permanent_limit_name;
  std::vector<TemporaryLimit> temporary_limits;
  // The kind of the permanent limit's type when it is not a permanent
  // one's own, as its source named it.
  std::optional<std::string> permanent_limit_kind;
  bool operator==(const LoadingLimits&) const = default;
};

// Keyed by equipment, terminal and `id` together: several groups may share the first two, with
// `selected` marking a choice among them. The three kinds of limits are separately optional, so a
// group may hold, say, current limits only.
struct OperationalLimitGroup {
  ComponentId equipment;
  std::uint8_t terminal = 0;
  std::string id{};
  Properties properties{};
  bool selected = false;
  std::optional<LoadingLimits> current_limits{};
  std::optional<LoadingLimits> active_power_limits{};
  std::optional<LoadingLimits> apparent_power_limits{};
  bool operator==(const OperationalLimitGroup&) const = default;
};

// The defaults describe a step that changes nothing: ratio 1, angle 0, and deviations of 0
// percent, which step_deviation_factor turns into a factor of 1.
struct TapChangerStep {
  std::int32_t position = 0;
  double rho = 1.0;
  double alpha_degrees = 0.0;
  double resistance_deviation_percent = 0.0;
  double reactance_deviation_percent = 0.0;
  double conductance_deviation_percent = 0.0;
  double susceptance_deviation_percent = 0.0;
  bool operator==(const TapChangerStep&) const = default;
};

// What a step's deviation of `percent` multiplies its value by (1 + percent
// / 100); 1 where that is not a finite number.
inline double step_deviation_factor(double percent) {
  // For example 10 gives 1.1, -25 gives 0.75 and -100 gives 0. That zero is finite and is returned
  // as it is, so a caller that divides by the factor has to handle it.
  const double f = 1 + percent / 100;
  // A NaN or infinite percentage ends here as 1, leaving the value it multiplies unchanged instead
  // of spreading through later arithmetic.
  return std::isfinite(f) ? f : 1.0;
}

struct TapChanger {
  OptionalComponentId component{};
  ComponentId transformer;
  std::uint8_t winding = 0;
  TapChangerKind kind = TapChangerKind::ratio;
  // Kept apart from the solved position below, and both are optional, since 0 and negative numbers
  // are valid signed positions and cannot stand for "not given".
  std::optional<std::int32_t> tap_position{};
  std::optional<std::int32_t> solved_tap_position{};
  std::int32_t low_tap_position = 0;
  std::optional<std::int32_t> neutral_tap_position{};
  std::optional<std::int32_t> normal_tap_position{};
  std::optional<double> voltage_step_increment_percent{};
  bool load_tap_changing_capabilities = false;
  bool regulating = false;
  std::optional<TapChangerRegulationMode> regulation_mode{};
  std::optional<double> regulation_value{};
  std::optional<double> target_deadband{};
  std::optional<TerminalReference> regulation_terminal{};
  // Each step carries its own `position`, so an index into this list is not itself a tap position:
  // with a low position of -8, a list in ascending order without gaps has position -8 at index 0
  // and 0 at index 8.
  std::vector<TapChangerStep> steps{};
  bool operator==(const TapChanger&) const = default;
};

// A default record is a range of zero width, 0 to 0 MVAr, and not an unlimited one; missing limits
// are expressed by leaving out the record or the optional around it.
struct MinMaxReactiveLimits {
  double minimum_reactive_power_mvar = 0.0;
  double maximum_reactive_power_mvar = 0.0;
  Properties properties{};
  bool operator==(const MinMaxReactiveLimits&) const = default;
};

struct ReactiveCapabilityCurvePoint {
  double active_power_mw = 0.0;
  double minimum_reactive_power_mvar = 0.0;
  double maximum_reactive_power_mvar = 0.0;
  Properties properties;
  bool operator==(const ReactiveCapabilityCurvePoint&) const = default;
};

struct ReactiveCapabilityCurve {
  CurveStyle curve_style = CurveStyle::straight_line_y_values;
  // Equality compares the points in list order, so the same points listed differently make a
  // different curve.
  std::vector<ReactiveCapabilityCurvePoint> points;
  Properties properties;
  bool operator==(const ReactiveCapabilityCurve&) const = default;
};

// Variants in order: "min_max", "capability_curve".
using ReactiveLimits = std::variant<MinMaxReactiveLimits, ReactiveCapabilityCurve>;

// Indexes the texts by the variant's alternative number, so a new alternative needs its text at
// the same place in the array. The views refer to string literals and stay valid after `limits` is
// gone.
constexpr std::string_view reactive_limits_text(const ReactiveLimits& limits) {
  constexpr std::string_view texts[] = {"min_max", "capability_curve"};
  return texts[limits.index()];
}

struct EquipmentReactiveLimits {
  ComponentId equipment;
  ReactiveLimits limits;
  bool operator==(const EquipmentReactiveLimits&) const = default;
};

struct BoundaryLineGeneration {
  bool voltage_regulation_on = false;
  std::optional<double> minimum_active_power_mw;
  std::optional<double> maximum_active_power_mw;
  std::optional<double> target_active_power_mw;
  std::optional<double> target_reactive_power_mvar;
  std::optional<double> target_voltage_kv;
  // The optional is what says "no limits": a variant on its own would default to its first
  // alternative, a min-max range of 0 to 0.
  std::optional<ReactiveLimits> reactive_limits;
  bool operator==(const BoundaryLineGeneration&) const = default;
};

struct BoundaryLine {
  ComponentId component;
  ComponentId voltage_level;
  double active_power_setpoint_mw = 0.0;
  double reactive_power_setpoint_mvar = 0.0;
  double resistance_ohm = 0.0;
  double reactance_ohm = 0.0;
  double conductance_siemens = 0.0;
  double susceptance_siemens = 0.0;
  std::optional<std::string> pairing_key{};
  std::optional<BoundaryLineGeneration> generation{};
  OptionalComponentId calculation_load{};
  OptionalComponentId calculation_generator{};
  bool operator==(const BoundaryLine&) const = default;
};

struct TieLine {
  ComponentId component;
  ComponentId boundary_line1;
  ComponentId boundary_line2;
  OptionalComponentId calculation_branch;
  bool operator==(const TieLine&) const = default;
};

struct DcConverterUnit {
  ComponentId component;
  OptionalComponentId substation;
  DcOperationMode operation_mode = DcOperationMode::bipolar;
  bool operator==(const DcConverterUnit&) const = default;
};

struct DcTopologicalNode {
  ComponentId component;
  // Copied to the DC node that add_dc_nodes_for_topological_nodes makes for this topological node,
  // so a unit left empty here stays empty there too.
  OptionalComponentId dc_converter_unit;
  bool operator==(const DcTopologicalNode&) const = default;
};

struct DcNode {
  // Must stay the first field: add_dc_nodes_for_topological_nodes builds a node as `DcNode n{*id}`
  // and relies on the fields after it having defaults.
  ComponentId component;
  std::optional<double> nominal_voltage_kv{};
  OptionalComponentId dc_converter_unit{};
  OptionalComponentId dc_topological_node{};
  std::optional<double> voltage_kv{};
  bool operator==(const DcNode&) const = default;
};

struct DcTerminal {
  OptionalComponentId component;
  std::optional<std::uint32_t> sequence_number;
  // A terminal with this empty and the topological node set is the case that
  // add_dc_nodes_for_topological_nodes fills in. It leaves the topological node in place, so
  // afterwards both are set; a terminal that already names a DC node is not touched.
  OptionalComponentId dc_node;
  OptionalComponentId dc_topological_node;
  std::optional<DcPolarity> polarity;
  // Three states: connected, disconnected, not stated. A bare `if (t.connected)` tests only that a
  // value is present and is true for a stated false as well.
  std::optional<bool> connected;
  std::optional<double> active_power_mw;
  std::optional<double> current_a;
  bool operator==(const DcTerminal&) const = default;
};

struct DcGround {
  ComponentId component;
  OptionalComponentId equipment_container;
  // May be empty, in which case for_each_dc_terminal skips it and its callback is not called for
  // this ground.
  std::optional<DcTerminal> dc_terminal;
  std::optional<double> rated_dc_voltage_kv;
  std::optional<double> resistance_ohm;
  std::optional<double> inductance_h;
  bool operator==(const DcGround&) const = default;
};

struct DcBusbar {
  ComponentId component;
  OptionalComponentId equipment_container{};
  std::optional<DcTerminal> dc_terminal{};
  std::optional<double> rated_dc_voltage_kv{};
  bool operator==(const DcBusbar&) const = default;
};

struct DcLine {
  ComponentId component;
  OptionalComponentId equipment_container;
  // for_each_dc_terminal reaches both ends through a generic lambda that uses the names
  // `dc_terminal1` and `dc_terminal2`, so lines, series devices, switches and converters must all
  // keep these names. End 1 is visited before end 2.
  std::optional<DcTerminal> dc_terminal1;
  std::optional<DcTerminal> dc_terminal2;
  std::optional<double> rated_dc_voltage_kv;
  std::optional<double> resistance_ohm;
  std::optional<double> inductance_h;
  std::optional<double> capacitance_f;
  std::optional<double> length_km;
  bool operator==(const DcLine&) const = default;
};

struct DcSeriesDevice {
  ComponentId component;
  OptionalComponentId equipment_container;
  std::optional<DcTerminal> dc_terminal1;
  std::optional<DcTerminal> dc_terminal2;
  std::optional<double> rated_dc_voltage_kv;
  std::optional<double> resistance_ohm;
  std::optional<double> inductance_h;
  bool operator==(const DcSeriesDevice&) const = default;
};

struct DcSwitch {
  ComponentId component;
  OptionalComponentId equipment_container;
  std::optional<DcTerminal> dc_terminal1;
  std::optional<DcTerminal> dc_terminal2;
  DcSwitchKind kind = DcSwitchKind::switch_;
  std::optional<double> rated_dc_voltage_kv;
  // An optional flag, unlike that of TopologySwitch: read the contained value, since the optional
  // itself converts to true even when it holds false.
  std::optional<bool> open;
  std::optional<double> resistance_ohm;
  bool operator==(const DcSwitch&) const = default;
};

struct DroopCurveSegment {
  double k = 0.0;
  double minimum_voltage_kv = 0.0;
  double maximum_voltage_kv = 0.0;
  bool operator==(const DroopCurveSegment&) const = default;
};

struct DroopCurve {
  std::vector<DroopCurveSegment> segments;
  bool operator==(const DroopCurve&) const = default;
};

// The 22 leading fields that both converter kinds share, in order. Every
// field but the component has its default, so a converter is built from its
// id alone.
#define KELVANE_TX_CONVERTER_COMMON_FIELDS              \
  ComponentId component;                                \
  OptionalComponentId dc_converter_unit{};              \
  DcTerminal dc_terminal1{};                            \
  DcTerminal dc_terminal2{};                            \
  std::optional<double> base_apparent_power_mva{};      \
  std::optional<double> minimum_active_power_mw{};      \
  std::optional<double> maximum_active_power_mw{};      \
  std::optional<double> minimum_dc_voltage_kv{};        \
  std::optional<double> maximum_dc_voltage_kv{};        \
  std::optional<double> rated_dc_voltage_kv{};          \
  std::optional<double> valve_u0_kv{};                  \
  std::optional<std::uint32_t> number_of_valves{};      \
  std::optional<double> idle_loss_mw{};                 \
  std::optional<double> switching_loss_mw_per_ampere{}; \
  std::optional<double> resistive_loss_ohm{};           \
  std::optional<ConverterControlMode> control_mode{};   \
  std::optional<double> active_power_at_pcc_mw{};       \
  std::optional<double> reactive_power_at_pcc_mvar{};   \
  std::optional<double> target_active_power_mw{};       \
  std::optional<double> target_dc_voltage_kv{};         \
  std::optional<TerminalReference> pcc_terminal{};      \
  std::optional<DroopCurve> droop_curve{};

// The shared fields are pasted in by the macro, not inherited, so the two converter kinds have no
// common base and code for both has to be generic over the type. Their DC terminals are plain
// values, so for_each_dc_terminal visits both on each converter, even when nothing in them was
// set.
struct VoltageSourceConverter {
  KELVANE_TX_CONVERTER_COMMON_FIELDS
  std::optional<double> droop{};
  std::optional<double> droop_compensation{};
  std::optional<double> q_share{};
  std::optional<double> maximum_modulation_index{};
  std::optional<double> maximum_valve_current_a{};
  std::optional<bool> voltage_regulator_on{};
  std::optional<double> voltage_setpoint_kv{};
  std::optional<double> reactive_power_setpoint_mvar{};
  std::optional<ReactiveLimits> reactive_limits{};
  std::optional<double> pole_loss_active_power_mw{};
  std::optional<double> dc_current_a{};
  std::optional<double> ac_voltage_kv{};
  std::optional<double> dc_voltage_kv{};
  std::optional<double> delta_degrees{};
  std::optional<double> uf_kv{};
  std::optional<double> uv_kv{};
  bool operator==(const VoltageSourceConverter&) const = default;
};

struct LineCommutatedConverter {
  KELVANE_TX_CONVERTER_COMMON_FIELDS
  std::optional<LccReactiveModel> reactive_model{};
  std::optional<double> power_factor{};
  std::optional<LccOperatingMode> operating_mode{};
  std::optional<double> rated_dc_current_a{};
  std::optional<double> minimum_alpha_degrees{};
  std::optional<double> maximum_alpha_degrees{};
  std::optional<double> minimum_gamma_degrees{};
  std::optional<double> maximum_gamma_degrees{};
  std::optional<double> target_alpha_degrees{};
  std::optional<double> target_gamma_degrees{};
  std::optional<double> target_dc_current_a{};
  // This and the next three fields also exist under the same names in the voltage source
  // converter, though outside the shared macro, so generic code may read them from either kind
  // while a rename has to be made twice.
  std::optional<double> pole_loss_active_power_mw{};
  std::optional<double> dc_current_a{};
  std::optional<double> ac_voltage_kv{};
  std::optional<double> dc_voltage_kv{};
  std::optional<double> alpha_degrees{};
  std::optional<double> gamma_degrees{};
  bool operator==(const LineCommutatedConverter&) const = default;
};

#undef KELVANE_TX_CONVERTER_COMMON_FIELDS

// The detail record: 28 lists, each empty when the source has none.
struct DetailedConnectivity {
  std::vector<OmittedField> omitted_fields;
  std::vector<ComponentMetadata> component_metadata;
  std::vector<Subnetwork> subnetworks;
  std::vector<Substation> substations;
  std::vector<VoltageLevel> voltage_levels;
  std::vector<BusBreakerBus> bus_breaker_buses;
  std::vector<CalculatedBus> calculated_buses;
  std::vector<ConnectivityNode> connectivity_nodes;
  std::vector<BusbarSection> busbar_sections;
  std::vector<Junction> junctions;
  std::vector<Terminal> terminals;
  std::vector<TopologySwitch> switches;
  std::vector<InternalConnection> internal_connections;
  std::vector<OperationalLimitGroup> operational_limit_groups;
  std::vector<TapChanger> tap_changers;
  std::vector<EquipmentReactiveLimits> equipment_reactive_limits;
  std::vector<BoundaryLine> boundary_lines;
  std::vector<TieLine> tie_lines;
  std::vector<DcConverterUnit> dc_converter_units;
  std::vector<DcTopologicalNode> dc_topological_nodes;
  // add_dc_nodes_for_topological_nodes appends here, so earlier positions keep their meaning (with
  // 3 nodes, two added ones get positions 3 and 4), but growth can move the elements and
  // invalidate pointers or references to them.
  std::vector<DcNode> dc_nodes;
  std::vector<DcGround> dc_grounds;
  std::vector<DcBusbar> dc_busbars;
  std::vector<DcLine> dc_lines;
  std::vector<DcSeriesDevice> dc_series_devices;
  std::vector<DcSwitch> dc_switches;
  std::vector<VoltageSourceConverter> voltage_source_converters;
  std::vector<LineCommutatedConverter> line_commutated_converters;
  // Compares the lists in declaration order and each list element by element, so the same records
  // in another order are unequal. A NaN in a plain or optional double makes a detail unequal even
  // to its own copy.
  bool operator==(const DetailedConnectivity&) const = default;
};

// The local ids of the boundary lines that are the halves of a tie line.
inline core::table::TextViewSet tie_line_half_ids(const DetailedConnectivity& d) {
  // A set of text views, so keep the tie lines alive and unchanged while it is in use. With no tie
  // lines it is empty.
  core::table::TextViewSet out;
  for (const auto& t : d.tie_lines) {
    // Only the local part of the identity goes in, without its type, so membership has to be
    // tested with a boundary line's `local_id()`. A half named more than once takes a single
    // entry.
    out.insert(t.boundary_line1.local_id());
    out.insert(t.boundary_line2.local_id());
  }
  return out;
}

}  // namespace kelvane::tx::network
