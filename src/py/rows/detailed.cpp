/*
 * Builds the row tree of a DetailedConnectivity record: one object whose 28 keys each hold an
 * array of rows. The overload at the end creates that object and hands it to four helpers in turn,
 * each of which fills its own group of lists. They share `list`, which makes one object per
 * record, and the small `ref` and `opt_` writers, which leave a key out when its value is absent.
 * The caller's FloatPolicy is passed down unchanged to the places where floats are written. The
 * input is only read, and no state is kept between calls.
 */
#include "py/rows/detailed.hpp"

namespace kelvane::py::rows {

namespace net = tx::network;

namespace {

// Optional fields of the detail rows are left out when absent.
void opt_f64(Object& o, std::string_view key, const std::optional<double>& v, FloatPolicy p) {
  // The test comes before the dereference, and an absent value touches nothing in `o`. A present
  // 0.0 is still written, because the optional is tested and not the number.
  if (v) field_f64(o, key, *v, p);
}
// Two overloads cover the two holders the model uses for an optional id, so row code reads the
// same for either. Both test the holder and then pass on the id inside it.
void opt_ref(Object& o, std::string_view key, const net::OptionalComponentId& id) {
  if (id) o.insert_or_assign(std::string(key), component_ref(*id));
}
void opt_ref(Object& o, std::string_view key, const core::memory::OptionalBox<net::ComponentId>& id) {
  if (id) o.insert_or_assign(std::string(key), component_ref(*id));
}
// For ids the record holds directly: the key is written unconditionally. `std::string(key)` is
// spelled out here and in the other writers because a string_view does not convert to a string
// implicitly.
void ref(Object& o, std::string_view key, const net::ComponentId& id) {
  o.insert_or_assign(std::string(key), component_ref(id));
}
void opt_i32(Object& o, std::string_view key, const std::optional<std::int32_t>& v) {
  if (v) field_i32(o, key, *v);
}
// Writes the text form of the enum, not its number, so a row does not depend on the numeric values
// of the enumerators.
template <class E>
void opt_enum(Object& o, std::string_view key, const std::optional<E>& v) {
  if (v) field_str(o, key, net::enum_text(*v));
}
void opt_terminal(Object& o, std::string_view key, const std::optional<net::TerminalReference>& t) {
  // This overload of `to_row_value` takes no FloatPolicy: a terminal reference is made of an
  // equipment id and a terminal number, with no float in it.
  if (t) o.insert_or_assign(std::string(key), to_row_value(*t));
}

// Calls `write(row, item)` with a fresh object for every item, so a key skipped for one record
// cannot carry over from the record before it. Rows keep the order of `items`. The key is written
// even when `items` is empty, as an empty array, so a reader can tell "no records" only by the
// length and not by a missing key. Calls may nest, as the metadata and tap changer rows do.
template <class Items, class Write>
void list(Object& o, std::string_view key, const Items& items, Write write) {
  Array a;
  a.reserve(items.size());
  for (const auto& item : items) {
    Object row;
    write(row, item);
    a.push_back(Value(std::move(row)));
  }
  o.insert_or_assign(std::string(key), Value(std::move(a)));
}

// Shared by the current, active power and apparent power limits, so the three have the same shape.
// With a permanent limit of 100, no names or kinds and no temporary limits, the result holds just
// "permanent_limit": 100 and "temporary_limits": [].
Value loading_limits(const net::LoadingLimits& l, FloatPolicy p) {
  Object o;
  opt_f64(o, "permanent_limit", l.permanent_limit, p);
  if (l.permanent_limit_name) field_str(o, "permanent_limit_name", *l.permanent_limit_name);
  // The temporary limits are listed whether or not a permanent limit is set. The lambda captures
  // by reference to reach `p`, which is sound because `list` runs it before returning.
  list(o, "temporary_limits", l.temporary_limits, [&](Object& r, const net::TemporaryLimit& t) {
    field_str(r, "name", t.name);
    field_f64(r, "value", t.value, p);
    field_u64(r, "acceptable_duration_seconds", t.acceptable_duration_seconds);
    field_bool(r, "fictitious", t.fictitious);
    if (t.kind) field_str(r, "kind", *t.kind);
  });
  if (l.permanent_limit_kind) field_str(o, "permanent_limit_kind", *l.permanent_limit_kind);
  return Value(std::move(o));
}

// The 22 fields both converter kinds share.
template <class C>
void converter_common(Object& r, const C& c, FloatPolicy p) {
  // Reads fields by name only, so both converter structs must declare all of these under the same
  // names. A field added here appears in both kinds of row; one that belongs to a single kind goes
  // in that kind's own lambda in `detailed_dc_rows`.
  ref(r, "component", c.component);
  opt_ref(r, "dc_converter_unit", c.dc_converter_unit);
  // A converter holds its two DC terminals directly, not as optionals, so they go straight to the
  // row overload without the default that `field_dc_terminal` supplies.
  r.insert_or_assign("dc_terminal1", to_row_value(c.dc_terminal1, p));
  r.insert_or_assign("dc_terminal2", to_row_value(c.dc_terminal2, p));
  opt_f64(r, "base_apparent_power_mva", c.base_apparent_power_mva, p);
  opt_f64(r, "minimum_active_power_mw", c.minimum_active_power_mw, p);
  opt_f64(r, "maximum_active_power_mw", c.maximum_active_power_mw, p);
  opt_f64(r, "minimum_dc_voltage_kv", c.minimum_dc_voltage_kv, p);
  opt_f64(r, "maximum_dc_voltage_kv", c.maximum_dc_voltage_kv, p);
  opt_f64(r, "rated_dc_voltage_kv", c.rated_dc_voltage_kv, p);
  opt_f64(r, "valve_u0_kv", c.valve_u0_kv, p);
  if (c.number_of_valves) field_u32(r, "number_of_valves", *c.number_of_valves);
  opt_f64(r, "idle_loss_mw", c.idle_loss_mw, p);
  opt_f64(r, "switching_loss_mw_per_ampere", c.switching_loss_mw_per_ampere, p);
  opt_f64(r, "resistive_loss_ohm", c.resistive_loss_ohm, p);
  opt_enum(r, "control_mode", c.control_mode);
  opt_f64(r, "active_power_at_pcc_mw", c.active_power_at_pcc_mw, p);
  opt_f64(r, "reactive_power_at_pcc_mvar", c.reactive_power_at_pcc_mvar, p);
  opt_f64(r, "target_active_power_mw", c.target_active_power_mw, p);
  opt_f64(r, "target_dc_voltage_kv", c.target_dc_voltage_kv, p);
  opt_terminal(r, "pcc_terminal", c.pcc_terminal);
  // The curve is nested only when the converter has one. A curve that is present but has no
  // segments still gives an object, with "segments" as an empty array.
  if (c.droop_curve) r.insert_or_assign("droop_curve", to_row_value(*c.droop_curve, p));
}

}  // namespace

// Every field is optional, so a terminal with nothing set becomes an empty object. "connected" and
// "sequence_number" are tested as optionals: a stored false or 0 is written, and only an unset
// value drops the key.
Value to_row_value(const net::DcTerminal& t, FloatPolicy p) {
  Object o;
  opt_f64(o, "active_power_mw", t.active_power_mw, p);
  opt_ref(o, "component", t.component);
  if (t.connected) field_bool(o, "connected", *t.connected);
  opt_f64(o, "current_a", t.current_a, p);
  opt_ref(o, "dc_node", t.dc_node);
  opt_ref(o, "dc_topological_node", t.dc_topological_node);
  opt_enum(o, "polarity", t.polarity);
  if (t.sequence_number) field_u32(o, "sequence_number", *t.sequence_number);
  return Value(std::move(o));
}

void field_dc_terminal(Object& o, std::string_view key, const std::optional<net::DcTerminal>& t,
                       FloatPolicy p) {
  // A terminal the record does not hold is written as one with nothing set.
  o.insert_or_assign(std::string(key), to_row_value(t.value_or(net::DcTerminal{}), p));
}

// A curve is wrapped in an object with the one key "segments" and is not a bare array. The
// segments keep their stored order; nothing here sorts them by voltage or checks that their ranges
// meet.
Value to_row_value(const net::DroopCurve& c, FloatPolicy p) {
  Object o;
  list(o, "segments", c.segments, [&](Object& r, const net::DroopCurveSegment& s) {
    field_f64(r, "k", s.k, p);
    field_f64(r, "maximum_voltage_kv", s.maximum_voltage_kv, p);
    field_f64(r, "minimum_voltage_kv", s.minimum_voltage_kv, p);
  });
  return Value(std::move(o));
}

// Gives a tagged object: the kind tag tells a reader which alternative was held, and "limits"
// carries the fields of that alternative. The tag has to be read first, since the two contents
// share only their properties: min/max limits have two numbers, a capability curve has a style and
// a list of points.
Value to_row_value(const net::ReactiveLimits& l, FloatPolicy p) {
  Object o;
  field_kind_tag(o, net::reactive_limits_text(l));
  Object content;
  if (const auto* mm = std::get_if<net::MinMaxReactiveLimits>(&l)) {
    field_f64(content, "maximum_reactive_power_mvar", mm->maximum_reactive_power_mvar, p);
    field_f64(content, "minimum_reactive_power_mvar", mm->minimum_reactive_power_mvar, p);
    field_properties(content, mm->properties);
  } else {
    // `std::get` throws std::bad_variant_access when the variant holds something other than a
    // curve. A new alternative in ReactiveLimits therefore needs a branch of its own before this
    // one.
    const auto& curve = std::get<net::ReactiveCapabilityCurve>(l);
    field_str(content, "curve_style", net::enum_text(curve.curve_style));
    field_properties(content, curve.properties);
    list(content, "points", curve.points,
         [&](Object& r, const net::ReactiveCapabilityCurvePoint& pt) {
           field_f64(r, "active_power_mw", pt.active_power_mw, p);
           field_f64(r, "maximum_reactive_power_mvar", pt.maximum_reactive_power_mvar, p);
           field_f64(r, "minimum_reactive_power_mvar", pt.minimum_reactive_power_mvar, p);
           // Properties can appear at two levels of a curve: here for the single point, and above
           // for the curve as a whole.
           field_properties(r, pt.properties);
         });
  }
  o.insert_or_assign("limits", Value(std::move(content)));
  return Value(std::move(o));
}

void field_reactive_limits(Object& o, const std::optional<net::ReactiveLimits>& l, FloatPolicy p) {
  // Absent limits are written as null. The two callers in this file test the optional first and
  // skip the call, so in their rows absent limits mean a missing key.
  o.insert_or_assign("reactive_limits", l ? to_row_value(*l, p) : Value(nullptr));
}

namespace {

// The identity lists: omitted fields, metadata, subnetworks, substations and
// voltage levels.
void detailed_identity_rows(Object& o, const net::DetailedConnectivity& d, FloatPolicy p) {
  // Each row pairs a component with one field, so a component with three omitted fields takes
  // three rows with the same "component".
  list(o, "omitted_fields", d.omitted_fields, [&](Object& r, const net::OmittedField& f) {
    ref(r, "component", f.component);
    field_str(r, "field", net::enum_text(f.field));
  });
  list(o, "component_metadata", d.component_metadata,
       [&](Object& r, const net::ComponentMetadata& m) {
         ref(r, "component", m.component);
         if (m.name) field_str(r, "name", *m.name);
         opt_ref(r, "equipment_container", m.equipment_container);
         // The alias and identifier lambdas capture nothing because their rows hold only strings
         // and need no FloatPolicy. Both lists are written for every component, empty when there
         // are none, while the optional type or authority inside a row is left out.
         list(r, "aliases", m.aliases, [](Object& a, const net::ComponentAlias& al) {
           field_str(a, "value", al.value);
           if (al.alias_type) field_str(a, "alias_type", *al.alias_type);
         });
         list(r, "external_identifiers", m.external_identifiers,
              [](Object& a, const net::ExternalIdentifier& e) {
                field_str(a, "value", e.value);
                if (e.authority) field_str(a, "authority", *e.authority);
              });
         field_properties(r, m.properties);
         field_bool(r, "fictitious", m.fictitious);
       });
  list(o, "subnetworks", d.subnetworks, [&](Object& r, const net::Subnetwork& s) {
    ref(r, "component", s.component);
    ref(r, "parent", s.parent);
    // Missing case metadata is replaced by a default-constructed one, so "case_metadata" is
    // present for every subnetwork. A reader cannot tell from the row whether the record had none
    // or had one equal to the default.
    r.insert_or_assign("case_metadata",
                       to_row_value(s.case_metadata.value_or(net::CaseMetadata{})));
    field_component_refs(r, "components", s.components);
  });
  list(o, "substations", d.substations, [&](Object& r, const net::Substation& s) {
    ref(r, "component", s.component);
    if (s.country) field_str(r, "country", *s.country);
    // The member ends in an underscore because `operator` is a C++ keyword; the key in the row
    // does not have it.
    if (s.operator_) field_str(r, "operator", *s.operator_);
    // The tags are plain strings in an array. `list` would wrap each in an object, so the array is
    // built by hand, as it is for the bus numbers of a voltage level below.
    Array tags;
    tags.reserve(s.geographical_tags.size());
    for (const std::string& t : s.geographical_tags) tags.push_back(Value(t));
    r.insert_or_assign("geographical_tags", Value(std::move(tags)));
  });
  list(o, "voltage_levels", d.voltage_levels, [&](Object& r, const net::VoltageLevel& v) {
    ref(r, "component", v.component);
    opt_ref(r, "substation", v.substation);
    // The nominal voltage is in every row, while the two limits are optional. A missing limit key
    // means no limit was recorded, which is not the same as a limit of 0.
    field_f64(r, "nominal_kv", v.nominal_kv, p);
    opt_f64(r, "low_voltage_limit_kv", v.low_voltage_limit_kv, p);
    opt_f64(r, "high_voltage_limit_kv", v.high_voltage_limit_kv, p);
    field_str(r, "topology_kind", net::enum_text(v.topology_kind));
    Array buses;
    buses.reserve(v.buses.size());
    for (net::BusNumber b : v.buses) buses.push_back(Value(b));
    r.insert_or_assign("buses", Value(std::move(buses)));
  });
}

// The node-breaker and bus-breaker topology: buses, nodes, terminals,
// switches and internal connections.
void detailed_topology_rows(Object& o, const net::DetailedConnectivity& d, FloatPolicy p) {
  list(o, "bus_breaker_buses", d.bus_breaker_buses, [&](Object& r, const net::BusBreakerBus& b) {
    ref(r, "component", b.component);
    ref(r, "voltage_level", b.voltage_level);
    // Optional here and for connectivity nodes, but required in the "calculated_buses" rows, where
    // the number itself names the bus.
    if (b.calculated_bus) field_u64(r, "calculated_bus", *b.calculated_bus);
    opt_f64(r, "voltage_kv", b.voltage_kv, p);
    opt_f64(r, "angle_degrees", b.angle_degrees, p);
  });
  // These rows carry no "component" of their own. They hold the voltage level and the bus number
  // together, so code that looks up a row should match on both.
  list(o, "calculated_buses", d.calculated_buses, [&](Object& r, const net::CalculatedBus& b) {
    ref(r, "voltage_level", b.voltage_level);
    field_u64(r, "calculated_bus", b.calculated_bus);
    field_component_refs(r, "nodes", b.nodes);
    opt_f64(r, "voltage_kv", b.voltage_kv, p);
    opt_f64(r, "angle_degrees", b.angle_degrees, p);
  });
  list(o, "connectivity_nodes", d.connectivity_nodes,
       [&](Object& r, const net::ConnectivityNode& n) {
         ref(r, "component", n.component);
         ref(r, "voltage_level", n.voltage_level);
         opt_i32(r, "node_number", n.node_number);
         if (n.calculated_bus) field_u64(r, "calculated_bus", *n.calculated_bus);
       });
  list(o, "busbar_sections", d.busbar_sections, [&](Object& r, const net::BusbarSection& b) {
    ref(r, "component", b.component);
    ref(r, "voltage_level", b.voltage_level);
    ref(r, "node", b.node);
  });
  list(o, "junctions", d.junctions,
       [&](Object& r, const net::Junction& j) { ref(r, "component", j.component); });
  list(o, "terminals", d.terminals, [&](Object& r, const net::Terminal& t) {
    // The terminal's own id may be absent, so rows are better matched on "equipment" plus
    // "terminal", which are both written every time.
    opt_ref(r, "component", t.component);
    ref(r, "equipment", t.equipment);
    field_u8(r, "terminal", t.terminal);
    ref(r, "voltage_level", t.voltage_level);
    // The three connection points are tested separately. A terminal with only a node has "node"
    // and neither of the bus keys; nothing here checks that at least one is set.
    opt_ref(r, "bus", t.bus);
    opt_ref(r, "connectable_bus", t.connectable_bus);
    opt_ref(r, "node", t.node);
    field_bool(r, "connected", t.connected);
    opt_f64(r, "active_power_mw", t.active_power_mw, p);
    opt_f64(r, "reactive_power_mvar", t.reactive_power_mvar, p);
  });
  list(o, "switches", d.switches, [&](Object& r, const net::TopologySwitch& s) {
    ref(r, "component", s.component);
    ref(r, "voltage_level", s.voltage_level);
    field_str(r, "kind", net::enum_text(s.kind));
    // Runs once per endpoint so that both get the same shape. The pairs hold pointers, which
    // avoids copying the endpoints into the list, and they stay valid because `s` outlives the
    // loop. A switch ends up with "endpoint1" and "endpoint2", each an object with "kind" and
    // "component"; that inner kind describes the endpoint, the outer one the switch.
    for (auto [key, e] :
         {std::pair{"endpoint1", &s.endpoint1}, std::pair{"endpoint2", &s.endpoint2}}) {
      Object end;
      field_str(end, "kind", net::enum_text(e->kind));
      ref(end, "component", e->component);
      r.insert_or_assign(key, Value(std::move(end)));
    }
    field_bool(r, "open", s.open);
    field_bool(r, "retained", s.retained);
  });
  list(o, "internal_connections", d.internal_connections,
       [&](Object& r, const net::InternalConnection& c) {
         ref(r, "voltage_level", c.voltage_level);
         ref(r, "node1", c.node1);
         ref(r, "node2", c.node2);
       });
}

// The equipment data beyond the balanced tables: limit groups, tap changers,
// reactive limits, boundary and tie lines.
void detailed_equipment_rows(Object& o, const net::DetailedConnectivity& d, FloatPolicy p) {
  list(o, "operational_limit_groups", d.operational_limit_groups,
       [&](Object& r, const net::OperationalLimitGroup& g) {
         ref(r, "equipment", g.equipment);
         field_u8(r, "terminal", g.terminal);
         field_str(r, "id", g.id);
         field_properties(r, g.properties);
         field_bool(r, "selected", g.selected);
         // Each of the three limit sets is added only if the group has it. A group with current
         // limits alone has "current_limits" and lacks the other two keys, so readers should not
         // expect all three.
         if (g.current_limits)
           r.insert_or_assign("current_limits", loading_limits(*g.current_limits, p));
         if (g.active_power_limits)
           r.insert_or_assign("active_power_limits", loading_limits(*g.active_power_limits, p));
         if (g.apparent_power_limits)
           r.insert_or_assign("apparent_power_limits", loading_limits(*g.apparent_power_limits, p));
       });
  // The lowest position is the only tap position written in every row; the current, solved,
  // neutral and normal ones are left out when unknown. They are signed 32-bit values, so a range
  // that starts at -8 is written as such.
  list(o, "tap_changers", d.tap_changers, [&](Object& r, const net::TapChanger& t) {
    opt_ref(r, "component", t.component);
    ref(r, "transformer", t.transformer);
    field_u8(r, "winding", t.winding);
    field_str(r, "kind", net::enum_text(t.kind));
    opt_i32(r, "tap_position", t.tap_position);
    opt_i32(r, "solved_tap_position", t.solved_tap_position);
    field_i32(r, "low_tap_position", t.low_tap_position);
    opt_i32(r, "neutral_tap_position", t.neutral_tap_position);
    opt_i32(r, "normal_tap_position", t.normal_tap_position);
    opt_f64(r, "voltage_step_increment_percent", t.voltage_step_increment_percent, p);
    field_bool(r, "load_tap_changing_capabilities", t.load_tap_changing_capabilities);
    field_bool(r, "regulating", t.regulating);
    opt_enum(r, "regulation_mode", t.regulation_mode);
    opt_f64(r, "regulation_value", t.regulation_value, p);
    opt_f64(r, "target_deadband", t.target_deadband, p);
    opt_terminal(r, "regulation_terminal", t.regulation_terminal);
    list(r, "steps", t.steps, [&](Object& s, const net::TapChangerStep& st) {
      // The position is stored with each step, so readers can match a step on it and need not work
      // it out from the low position and the index in the array.
      field_i32(s, "position", st.position);
      field_f64(s, "rho", st.rho, p);
      field_f64(s, "alpha_degrees", st.alpha_degrees, p);
      field_f64(s, "resistance_deviation_percent", st.resistance_deviation_percent, p);
      field_f64(s, "reactance_deviation_percent", st.reactance_deviation_percent, p);
      field_f64(s, "conductance_deviation_percent", st.conductance_deviation_percent, p);
      field_f64(s, "susceptance_deviation_percent", st.susceptance_deviation_percent, p);
    });
  });
  list(o, "equipment_reactive_limits", d.equipment_reactive_limits,
       [&](Object& r, const net::EquipmentReactiveLimits& e) {
         ref(r, "equipment", e.equipment);
         // The tagged object is nested under a key of the same name as its own content key. The
         // numbers of a min/max entry are thus found at row["limits"]["limits"], with the kind tag
         // one level above them.
         r.insert_or_assign("limits", to_row_value(e.limits, p));
       });
  list(o, "boundary_lines", d.boundary_lines, [&](Object& r, const net::BoundaryLine& b) {
    ref(r, "component", b.component);
    ref(r, "voltage_level", b.voltage_level);
    field_f64(r, "active_power_setpoint_mw", b.active_power_setpoint_mw, p);
    field_f64(r, "reactive_power_setpoint_mvar", b.reactive_power_setpoint_mvar, p);
    field_f64(r, "resistance_ohm", b.resistance_ohm, p);
    field_f64(r, "reactance_ohm", b.reactance_ohm, p);
    field_f64(r, "conductance_siemens", b.conductance_siemens, p);
    field_f64(r, "susceptance_siemens", b.susceptance_siemens, p);
    if (b.pairing_key) field_str(r, "pairing_key", *b.pairing_key);
    // A boundary line without generation has no "generation" key. With it, the nested object has
    // at least "voltage_regulation_on", and its other fields appear only where they are set.
    if (b.generation) {
      const net::BoundaryLineGeneration& g = *b.generation;
      Object gen;
      field_bool(gen, "voltage_regulation_on", g.voltage_regulation_on);
      opt_f64(gen, "minimum_active_power_mw", g.minimum_active_power_mw, p);
      opt_f64(gen, "maximum_active_power_mw", g.maximum_active_power_mw, p);
      opt_f64(gen, "target_active_power_mw", g.target_active_power_mw, p);
      opt_f64(gen, "target_reactive_power_mvar", g.target_reactive_power_mvar, p);
      opt_f64(gen, "target_voltage_kv", g.target_voltage_kv, p);
      // The guard keeps the null that `field_reactive_limits` would write out of the row, in line
      // with the optional fields around it.
      if (g.reactive_limits) field_reactive_limits(gen, g.reactive_limits, p);
      r.insert_or_assign("generation", Value(std::move(gen)));
    }
    opt_ref(r, "calculation_load", b.calculation_load);
    opt_ref(r, "calculation_generator", b.calculation_generator);
  });
  // Both halves are given as references and their data is not repeated here; a reader finds it by
  // matching the ids against "component" in the "boundary_lines" rows.
  list(o, "tie_lines", d.tie_lines, [&](Object& r, const net::TieLine& t) {
    ref(r, "component", t.component);
    ref(r, "boundary_line1", t.boundary_line1);
    ref(r, "boundary_line2", t.boundary_line2);
    opt_ref(r, "calculation_branch", t.calculation_branch);
  });
}

// The detailed DC network: converter units, nodes, grounds, busbars, lines,
// series devices, switches and both converter kinds.
void detailed_dc_rows(Object& o, const net::DetailedConnectivity& d, FloatPolicy p) {
  list(o, "dc_converter_units", d.dc_converter_units,
       [&](Object& r, const net::DcConverterUnit& u) {
         ref(r, "component", u.component);
         opt_ref(r, "substation", u.substation);
         field_str(r, "operation_mode", net::enum_text(u.operation_mode));
       });
  list(o, "dc_topological_nodes", d.dc_topological_nodes,
       [&](Object& r, const net::DcTopologicalNode& n) {
         ref(r, "component", n.component);
         opt_ref(r, "dc_converter_unit", n.dc_converter_unit);
       });
  // A node may refer to a converter unit, a topological node, both or neither. The two references
  // are written independently, and neither is checked against the lists above.
  list(o, "dc_nodes", d.dc_nodes, [&](Object& r, const net::DcNode& n) {
    ref(r, "component", n.component);
    opt_f64(r, "nominal_voltage_kv", n.nominal_voltage_kv, p);
    opt_ref(r, "dc_converter_unit", n.dc_converter_unit);
    opt_ref(r, "dc_topological_node", n.dc_topological_node);
    opt_f64(r, "voltage_kv", n.voltage_kv, p);
  });
  list(o, "dc_grounds", d.dc_grounds, [&](Object& r, const net::DcGround& g) {
    ref(r, "component", g.component);
    opt_ref(r, "equipment_container", g.equipment_container);
    // Grounds and busbars have a single terminal under "dc_terminal", while lines, series devices
    // and switches use the numbered keys "dc_terminal1" and "dc_terminal2".
    field_dc_terminal(r, "dc_terminal", g.dc_terminal, p);
    opt_f64(r, "rated_dc_voltage_kv", g.rated_dc_voltage_kv, p);
    opt_f64(r, "resistance_ohm", g.resistance_ohm, p);
    opt_f64(r, "inductance_h", g.inductance_h, p);
  });
  list(o, "dc_busbars", d.dc_busbars, [&](Object& r, const net::DcBusbar& b) {
    ref(r, "component", b.component);
    opt_ref(r, "equipment_container", b.equipment_container);
    field_dc_terminal(r, "dc_terminal", b.dc_terminal, p);
    opt_f64(r, "rated_dc_voltage_kv", b.rated_dc_voltage_kv, p);
  });
  list(o, "dc_lines", d.dc_lines, [&](Object& r, const net::DcLine& l) {
    ref(r, "component", l.component);
    opt_ref(r, "equipment_container", l.equipment_container);
    field_dc_terminal(r, "dc_terminal1", l.dc_terminal1, p);
    field_dc_terminal(r, "dc_terminal2", l.dc_terminal2, p);
    opt_f64(r, "rated_dc_voltage_kv", l.rated_dc_voltage_kv, p);
    opt_f64(r, "resistance_ohm", l.resistance_ohm, p);
    opt_f64(r, "inductance_h", l.inductance_h, p);
    opt_f64(r, "capacitance_f", l.capacitance_f, p);
    opt_f64(r, "length_km", l.length_km, p);
  });
  list(o, "dc_series_devices", d.dc_series_devices, [&](Object& r, const net::DcSeriesDevice& s) {
    ref(r, "component", s.component);
    opt_ref(r, "equipment_container", s.equipment_container);
    field_dc_terminal(r, "dc_terminal1", s.dc_terminal1, p);
    field_dc_terminal(r, "dc_terminal2", s.dc_terminal2, p);
    opt_f64(r, "rated_dc_voltage_kv", s.rated_dc_voltage_kv, p);
    opt_f64(r, "resistance_ohm", s.resistance_ohm, p);
    opt_f64(r, "inductance_h", s.inductance_h, p);
  });
  list(o, "dc_switches", d.dc_switches, [&](Object& r, const net::DcSwitch& s) {
    ref(r, "component", s.component);
    opt_ref(r, "equipment_container", s.equipment_container);
    field_dc_terminal(r, "dc_terminal1", s.dc_terminal1, p);
    field_dc_terminal(r, "dc_terminal2", s.dc_terminal2, p);
    field_str(r, "kind", net::enum_text(s.kind));
    opt_f64(r, "rated_dc_voltage_kv", s.rated_dc_voltage_kv, p);
    // The state is optional for a DC switch, unlike the "open" of the switches in the topology
    // group. A missing key means it is unknown, and must not be read as closed.
    if (s.open) field_bool(r, "open", *s.open);
    opt_f64(r, "resistance_ohm", s.resistance_ohm, p);
  });
  list(o, "voltage_source_converters", d.voltage_source_converters,
       [&](Object& r, const net::VoltageSourceConverter& c) {
         // The shared fields go in first and the fields of this kind follow in the same flat
         // object. The names below must differ from those in `converter_common`, since
         // `insert_or_assign` would replace the earlier value without notice.
         converter_common(r, c, p);
         opt_f64(r, "droop", c.droop, p);
         opt_f64(r, "droop_compensation", c.droop_compensation, p);
         opt_f64(r, "q_share", c.q_share, p);
         opt_f64(r, "maximum_modulation_index", c.maximum_modulation_index, p);
         opt_f64(r, "maximum_valve_current_a", c.maximum_valve_current_a, p);
         if (c.voltage_regulator_on) field_bool(r, "voltage_regulator_on", *c.voltage_regulator_on);
         opt_f64(r, "voltage_setpoint_kv", c.voltage_setpoint_kv, p);
         opt_f64(r, "reactive_power_setpoint_mvar", c.reactive_power_setpoint_mvar, p);
         // Skipped when unset, so a converter row has no null under "reactive_limits"; present
         // limits have the same tagged shape as in the equipment rows.
         if (c.reactive_limits) field_reactive_limits(r, c.reactive_limits, p);
         opt_f64(r, "pole_loss_active_power_mw", c.pole_loss_active_power_mw, p);
         opt_f64(r, "dc_current_a", c.dc_current_a, p);
         opt_f64(r, "ac_voltage_kv", c.ac_voltage_kv, p);
         opt_f64(r, "dc_voltage_kv", c.dc_voltage_kv, p);
         opt_f64(r, "delta_degrees", c.delta_degrees, p);
         opt_f64(r, "uf_kv", c.uf_kv, p);
         opt_f64(r, "uv_kv", c.uv_kv, p);
       });
  // Both converter kinds write some equal keys outside the shared part, such as "dc_current_a" and
  // "ac_voltage_kv". The rows carry no field for the kind, so the list a row came from is what
  // tells the two apart.
  list(o, "line_commutated_converters", d.line_commutated_converters,
       [&](Object& r, const net::LineCommutatedConverter& c) {
         converter_common(r, c, p);
         opt_enum(r, "reactive_model", c.reactive_model);
         opt_f64(r, "power_factor", c.power_factor, p);
         opt_enum(r, "operating_mode", c.operating_mode);
         opt_f64(r, "rated_dc_current_a", c.rated_dc_current_a, p);
         opt_f64(r, "minimum_alpha_degrees", c.minimum_alpha_degrees, p);
         opt_f64(r, "maximum_alpha_degrees", c.maximum_alpha_degrees, p);
         opt_f64(r, "minimum_gamma_degrees", c.minimum_gamma_degrees, p);
         opt_f64(r, "maximum_gamma_degrees", c.maximum_gamma_degrees, p);
         opt_f64(r, "target_alpha_degrees", c.target_alpha_degrees, p);
         opt_f64(r, "target_gamma_degrees", c.target_gamma_degrees, p);
         opt_f64(r, "target_dc_current_a", c.target_dc_current_a, p);
         opt_f64(r, "pole_loss_active_power_mw", c.pole_loss_active_power_mw, p);
         opt_f64(r, "dc_current_a", c.dc_current_a, p);
         opt_f64(r, "ac_voltage_kv", c.ac_voltage_kv, p);
         opt_f64(r, "dc_voltage_kv", c.dc_voltage_kv, p);
         opt_f64(r, "alpha_degrees", c.alpha_degrees, p);
         opt_f64(r, "gamma_degrees", c.gamma_degrees, p);
       });
}

}  // namespace

// All four helpers write into the same object, and no list key occurs in two of them, so none
// replaces another's rows. Because `list` writes empty lists too, a record with no data still
// gives all 28 keys: 5 for identity, 8 for topology, 5 for equipment and 10 for DC, each with an
// empty array.
Value to_row_value(const net::DetailedConnectivity& d, FloatPolicy p) {
  Object o;
  detailed_identity_rows(o, d, p);
  detailed_topology_rows(o, d, p);
  detailed_equipment_rows(o, d, p);
  detailed_dc_rows(o, d, p);
  return Value(std::move(o));
}

}  // namespace kelvane::py::rows
