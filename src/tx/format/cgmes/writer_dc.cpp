// The DC part of a network's detailed connectivity as CGMES: converter
// units, DC nodes and topological nodes, DC conducting equipment with their
// terminals, and the voltage-source and line-commutated converters with
// their AC and DC terminals, set points and solved state.
#include <algorithm>
#include <cmath>

#include "core/diagnostic/codes.hpp"
#include "tx/format/cgmes/writer_emission.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace codes = core::diagnostic::codes;

namespace {

// A value CGMES requires, or the failure naming it.
TxResult<double> require(const std::optional<double>& v, const CompId& c,
                         std::string_view property) {
  if (!v)
    return failure(text_of(c) + " has no value for required CGMES property " +
                   std::string(property));
  return *v;
}

// A literal property; a non-finite value is left out with a note.
void literal(Emission& e, CgmesDocument& d, const CompId& c, std::string_view property, double v) {
  // The test is on the value, not its presence: a NaN or infinity becomes a note and the object
  // around it goes on being written, so one bad number costs one property and not the export.
  if (std::isfinite(v)) {
    float_property(d, property, v);
  } else {
    e.push(codes::EMIT_CGMES_NOT_A_NUMBER,
           text_of(c) + ": " + std::string(property) + " is " + number_text(v) +
               ", which CGMES cannot state; the value was left out");
  }
}

// Absence is silent here. The note comes from literal, and only for a value that is present but
// not finite.
void optional_literal(Emission& e, CgmesDocument& d, const CompId& c, std::string_view property,
                      const std::optional<double>& v) {
  if (v) literal(e, d, c, property, *v);
}

// Fails on absence alone. A value that is present but NaN passes require, is then left out by
// literal with a note, and the function still returns no error. Callers return the error at once,
// so the failure ends the DC write.
std::optional<TxError> required_literal(Emission& e, CgmesDocument& d, const CompId& c,
                                        std::string_view property, const std::optional<double>& v) {
  auto r = require(v, c, property);
  if (!r.ok()) return std::move(r).error();
  literal(e, d, c, property, r.value());
  return std::nullopt;
}

// The mRID of the record of `records` (of CGMES class `cls`) that
// `subject` refers to by `ref`; a failure where it refers to none (`what`
// names the missing reference) or to one not among them.
template <class Records>
TxResult<std::string> referenced_mrid(Emission& e, const Records& records,
                                      const std::optional<CompId>& ref, const CompId& subject,
                                      std::string_view cls, std::string_view what) {
  // The two failures read differently: a reference that is not set gives "X has no DCConverterUnit
  // containment", while one that is set but matches no record gives "X references unknown
  // DCConverterUnit Y".
  if (!ref) {
    return failure(text_of(subject) + " has no " + std::string(cls) + " " + std::string(what));
  }
  // A linear scan by component. The mRID is asked for only after a match, so a reference to a
  // record that the document will not define ends in the failure below.
  for (const auto& r : records)
    if (r.component == *ref) return mrid_by_metadata(e, r.component);
  return failure(text_of(subject) + " references unknown " + std::string(cls) + " " +
                 text_of(*ref));
}

// The word "containment" finishes the message for a missing unit. Converters and DC nodes pass
// their own optional unit, so for them an unset one is a failure; write_dc_topological_nodes calls
// this only once it has a unit to look up.
TxResult<std::string> converter_unit_mrid(Emission& e, const std::optional<CompId>& unit,
                                          const CompId& subject) {
  return referenced_mrid(e, e.connectivity->detail->dc_converter_units, unit, subject,
                         "DCConverterUnit", "containment");
}

// Both callers test that the node reference is set before calling, so what can fail here in
// practice is a reference to a DC topological node that is not among the records.
TxResult<std::string> dc_topological_node_mrid(Emission& e, const std::optional<CompId>& node,
                                               const CompId& subject) {
  return referenced_mrid(e, e.connectivity->detail->dc_topological_nodes, node, subject,
                         "DCTopologicalNode", "reference");
}

// A DC polarity as CGMES's DCPolarityKind names it: the library's name.
std::string polarity_text(net::DcPolarity p) {
  return std::string(net::enum_text(p));
}

// Writes one DC terminal: its EQ object, a TP record when it is on a DC topological node, and its
// connected state. Node and topological node are resolved before the EQ object is opened, so a
// failed reference leaves no half-written terminal. The equipment's own EQ object must be closed
// before the call. `default_number` is the side, 1 or 2, and `converter` selects the class and
// whether a polarity is written.
std::optional<TxError> write_dc_terminal(Emission& e, const std::string& equipment,
                                         int default_number, const net::DcTerminal& t,
                                         bool converter) {
  const std::string cls = converter ? "ACDCConverterDCTerminal" : "DCTerminal";
  // A terminal of IIDM's detailed DC model states no number: its side's.
  const std::uint32_t number =
      t.sequence_number ? *t.sequence_number : static_cast<std::uint32_t>(default_number);
  // Terminals numbered from their side are gathered in the shared state instead of noted one by
  // one; write_dc_model reports them in a single note at the end. The second side of equipment X
  // is recorded as "X:2".
  if (!t.sequence_number)
    e.state.dc_completion.numbered_terminals.add(equipment + ":" + std::to_string(number));
  // A terminal with a component of its own takes its mRID from that. One without gets an mRID
  // built from the equipment and the number settled above, for example from "X:2", which is why
  // the number has to be known first.
  const std::string id =
      t.component
          ? mrid_by_metadata(e, *t.component)
          : name_based_mrid("dc_terminal", equipment + ":" + std::to_string(number));
  // The physical node is mandatory, unlike the topological node further down. Later lines
  // dereference `dc_node` and rely on this check.
  if (!t.dc_node) return failure("DC terminal " + id + " has no physical DCNode reference");
  const std::string node = mrid_by_metadata(e, *t.dc_node);
  // A terminal on no DC topological node has no TP record.
  std::optional<std::string> topological;
  if (t.dc_topological_node) {
    // The last argument only names the subject in a failure: the terminal's component, or its DC
    // node when the terminal has none.
    auto found = dc_topological_node_mrid(e, t.dc_topological_node,
                                          t.component ? *t.component : *t.dc_node);
    if (!found.ok()) return std::move(found).error();
    topological = std::move(found).value();
  }
  // pypowsybl's exports state neither: a terminal is taken as connected, a
  // converter's first terminal as positive and its second as negative.
  const bool connected = t.connected.value_or(true);
  // An unstated connection gets a note for the terminal concerned. A stated `false` is kept and
  // causes no note.
  if (!t.connected) {
    e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
           "DC terminal `" + id + "` states no connection: written connected");
  }
  net::DcPolarity polarity = net::DcPolarity::positive;
  if (converter) {
    if (t.polarity) {
      polarity = *t.polarity;
    } else {
      // The polarity follows the number settled above and not the side: a terminal on side 1 that
      // states sequence number 2 is written negative. Number 1 gives positive, every other number
      // negative.
      polarity = number == 1 ? net::DcPolarity::positive : net::DcPolarity::negative;
      e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
             "converter DC terminal `" + id + "` states no polarity: written " +
                 polarity_text(polarity) + " from its sequence number " +
                 std::to_string(number));
    }
  }
  open_named_object(e.eq, cls, id, "DC terminal " + std::to_string(number));
  reference_property(e.eq, cls + ".DCConductingEquipment", equipment);
  reference_property(e.eq, "DCBaseTerminal.DCNode", node);
  int_property(e.eq, "ACDCTerminal.sequenceNumber", static_cast<std::int32_t>(number));
  // Polarity goes only on converter terminals. For other equipment a stated polarity is not
  // written, and polarity_note reports it.
  if (converter) {
    resource_property(e.eq, "ACDCConverterDCTerminal.polarity", kCimNamespace,
                      std::string("DCPolarityKind.") + polarity_text(polarity));
  }
  close_object(e.eq, cls);
  if (topological) {
    write_tp_node(e, cls, id, "DCBaseTerminal.DCTopologicalNode", *topological);
  }
  write_terminal_connected(e, cls, id, connected);
  return std::nullopt;
}

// Tests whether a flow is stated, not whether it is non-zero: a terminal with an active power of 0
// MW counts as carrying a flow. An empty optional carries none.
bool carries_flow(const std::optional<net::DcTerminal>& t) {
  return t && (t->active_power_mw || t->current_a);
}

// Writes the one or two DC terminals of equipment that is not a converter, numbering them by side.
// With `two` false, `t2` is never looked at, so it may be empty; with `two` true, an empty second
// terminal is a failure.
std::optional<TxError> dc_terminals(Emission& e, const std::string& id,
                                    const std::optional<net::DcTerminal>& t1,
                                    const std::optional<net::DcTerminal>& t2, const CompId& c,
                                    bool two) {
  // Pointers avoid copying the terminals and let the loop index serve as side minus one: k = 0 is
  // side 1, k = 1 is side 2.
  const std::optional<net::DcTerminal>* ts[] = {&t1, &t2};
  for (int k = 0; k < (two ? 2 : 1); ++k) {
    if (!*ts[k]) return failure(text_of(c) + " has no DC terminal " + std::to_string(k + 1));
    if (auto err = write_dc_terminal(e, id, k + 1, **ts[k], false)) return err;
  }
  return std::nullopt;
}

// The optional container of a DC element, when the documents define it.
void dc_container(Emission& e, const std::optional<CompId>& c) {
  // Writes whatever container it is given, without checking that the documents define it. That
  // check belongs to defined_dc_container, whose result the callers hand down through
  // open_dc_equipment.
  if (!c) return;
  reference_property(e.eq, "Equipment.EquipmentContainer", mrid_by_metadata(e, *c));
}

// An AC bus number of a converter terminal, or none.
std::optional<net::BusNumber> ac_bus(const Emission& e, const net::Terminal& t) {
  const auto& v = *e.connectivity;
  // Candidates are tried in order: the bus the terminal is on, then its connectable bus, then its
  // connectivity node. One that is unknown, has no calculated bus, or whose calculated bus is not
  // in `buses_by_number` is passed over for the next, so a terminal with no `bus` can still
  // resolve through its connectable bus.
  for (const auto* b : {&t.bus, &t.connectable_bus}) {
    if (!*b) continue;
    auto it = v.bus_breaker_buses_by_component.find(**b);
    if (it != v.bus_breaker_buses_by_component.end() && it->second.record->calculated_bus &&
        e.buses_by_number.count(*it->second.record->calculated_bus))
      return it->second.record->calculated_bus;
  }
  if (t.node) {
    auto it = v.connectivity_nodes_by_component.find(*t.node);
    if (it != v.connectivity_nodes_by_component.end() && it->second.calculated_bus &&
        e.buses_by_number.count(*it->second.calculated_bus))
      return it->second.calculated_bus;
  }
  return std::nullopt;
}

// Missing AC data never fails the export. A converter without terminal records gets one note, and
// a terminal without a usable bus is dropped alone while its siblings are still written. Call it
// after the converter's EQ object is closed.
void converter_ac_terminals(Emission& e, const CompId& converter, const std::string& id) {
  const auto ts = e.connectivity->terminals(converter);
  if (ts.empty()) {
    e.push(codes::EMIT_CGMES_REFERENCE_MISSING,
           "converter `" + text_of(converter) +
               "` has no AC Terminal record; its DC equipment was emitted without an AC "
               "connection");
    return;
  }
  for (const auto* t : ts) {
    const auto bus = ac_bus(e, *t);
    if (!bus) {
      e.drop("converter `" + text_of(converter) + "` terminal " + std::to_string(t->terminal) +
             " has no calculated AC bus and was not emitted");
      continue;
    }
    // The returned terminal identity is what the solved power flow is written against, so the
    // terminal has to come first.
    const std::string terminal =
        write_terminal(e, id, converter.component_type(), converter.local_id(), t, t->terminal,
                       *bus, t->connected);
    write_sv_power_flow(e, terminal, t->active_power_mw, t->reactive_power_mvar);
  }
}

// The terminal a converter's PCC reference names, when it was written.
std::optional<std::string> pcc_terminal(Emission& e, const net::TerminalReference& ref) {
  // The result is empty when the equipment has no mRID. Otherwise the terminal record's own
  // component gives the identity, and a terminal with no record, or with a record that has no
  // component, falls back to one derived from the equipment's mRID and the terminal number.
  auto eq = equipment_mrid(e, ref.equipment);
  if (!eq) return std::nullopt;
  const net::Terminal* record =
      terminal_record(e, ref.equipment.component_type(), ref.equipment.local_id(), ref.terminal);
  return record && record->component ? mrid_by_metadata(e, *record->component)
                                     : terminal_identity_by_number(*eq, ref.terminal);
}

// Adds the ratings both converter kinds share to the EQ object that open_converter has just
// opened. It is a template because the two record types use the same field names. Of all these
// values only the rated DC voltage is required.
template <class C>
std::optional<TxError> converter_ratings(Emission& e, const C& c) {
  const CompId& id = c.component;
  optional_literal(e, e.eq, id, "ACDCConverter.baseS", c.base_apparent_power_mva);
  optional_literal(e, e.eq, id, "ACDCConverter.minP", c.minimum_active_power_mw);
  optional_literal(e, e.eq, id, "ACDCConverter.maxP", c.maximum_active_power_mw);
  optional_literal(e, e.eq, id, "ACDCConverter.minUdc", c.minimum_dc_voltage_kv);
  optional_literal(e, e.eq, id, "ACDCConverter.maxUdc", c.maximum_dc_voltage_kv);
  if (auto err = required_literal(e, e.eq, id, "ACDCConverter.ratedUdc", c.rated_dc_voltage_kv))
    return err;
  optional_literal(e, e.eq, id, "ACDCConverter.valveU0", c.valve_u0_kv);
  // The count is unsigned 32-bit but written as signed, so it is capped before the cast:
  // 3000000000 valves would be written as 2147483647 and not as a negative number.
  if (c.number_of_valves)
    int_property(
        e.eq, "ACDCConverter.numberOfValves",
        static_cast<std::int32_t>(std::min<std::uint32_t>(*c.number_of_valves, INT32_MAX)));
  optional_literal(e, e.eq, id, "ACDCConverter.idleLoss", c.idle_loss_mw);
  optional_literal(e, e.eq, id, "ACDCConverter.switchingLoss", c.switching_loss_mw_per_ampere);
  optional_literal(e, e.eq, id, "ACDCConverter.resistiveLoss", c.resistive_loss_ohm);
  return std::nullopt;
}

// Has to run between open_converter and close_converter, since the property is added to the EQ
// object that is open at that moment. An unresolved reference is noted and left out; it does not
// stop the converter.
template <class C>
void write_pcc(Emission& e, const C& c, std::string_view cls) {
  if (!c.pcc_terminal) return;
  if (auto t = pcc_terminal(e, *c.pcc_terminal)) {
    reference_property(e.eq, "ACDCConverter.PccTerminal", *t);
  } else {
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           std::string(cls) + " `" + text_of(c.component) + "`: PCC terminal `" +
               text_of(c.pcc_terminal->equipment) + "` terminal " +
               std::to_string(c.pcc_terminal->terminal) +
               " does not resolve to a written terminal; ACDCConverter.PccTerminal was left out");
  }
}

// Writes into the SSH object the caller has opened. The power at the PCC, active and reactive, is
// required in every control mode. The two targets are optional here because vs_ppcc_control or
// cs_ppcc_control has already failed a converter that lacks a target its mode needs.
template <class C>
std::optional<TxError> setpoints(Emission& e, const C& c) {
  const CompId& id = c.component;
  if (auto err = required_literal(e, e.ssh, id, "ACDCConverter.p", c.active_power_at_pcc_mw))
    return err;
  if (auto err = required_literal(e, e.ssh, id, "ACDCConverter.q", c.reactive_power_at_pcc_mvar))
    return err;
  optional_literal(e, e.ssh, id, "ACDCConverter.targetPpcc", c.target_active_power_mw);
  optional_literal(e, e.ssh, id, "ACDCConverter.targetUdc", c.target_dc_voltage_kv);
  return std::nullopt;
}

// The SV record of a converter: every solved value, or a note naming those
// that are absent.
void converter_state(
    Emission& e, std::string_view cls, const std::string& id, const CompId& c,
    const std::vector<std::pair<std::string_view, std::optional<double>>>& values) {
  // The object is written whole or not at all, so the absent names are gathered before anything is
  // opened. With `idc` and `udc` missing, the note lists "ACDCConverter.idc, ACDCConverter.udc"
  // and no SV object appears, even though the other values are known.
  std::string absent;
  for (const auto& [property, v] : values)
    if (!v) absent += (absent.empty() ? "" : ", ") + std::string(property);
  if (!absent.empty()) {
    e.drop(std::string(cls) + " `" + text_of(c) + "`: converter SV object omitted because " +
           absent + " is absent");
    return;
  }
  open_object(e.sv, cls, id, true);
  // Dereferencing is valid because an absent value has returned above. A value that is present but
  // not finite does not suppress the object: literal leaves out that one property with a note.
  for (const auto& [property, v] : values) literal(e, e.sv, c, property, *v);
  close_object(e.sv, cls);
}

// A converter's EQ object in its converter unit, up to its ratings.
template <class C>
std::optional<TxError> open_converter(Emission& e, std::string_view cls, const std::string& id,
                                      const std::string& unit, const C& c) {
  // On success the EQ object stays open, so that the caller can add the properties of its
  // converter kind. The caller must then finish with close_converter.
  open_named_object(e.eq, cls, id, detail_name(e, c.component));
  reference_property(e.eq, "Equipment.EquipmentContainer", unit);
  return converter_ratings(e, c);
}

// Closes a converter's EQ object, then writes its AC and DC terminals.
template <class C>
std::optional<TxError> close_converter(Emission& e, std::string_view cls, const std::string& id,
                                       const C& c) {
  // The converter's object has to be closed first, because the terminals are separate objects in
  // the same EQ document.
  close_object(e.eq, cls);
  converter_ac_terminals(e, c.component, id);
  if (auto err = write_dc_terminal(e, id, 1, c.dc_terminal1, true)) return err;
  return write_dc_terminal(e, id, 2, c.dc_terminal2, true);
}

// A converter's SV object (the solved values every converter states, then
// the two of its kind), and a note where its DC terminals state flows CGMES
// has no field for.
template <class C>
void converter_solution(Emission& e, std::string_view cls, const std::string& name,
                        const std::string& id, const C& c,
                        std::pair<std::string_view, std::optional<double>> first,
                        std::pair<std::string_view, std::optional<double>> second) {
  converter_state(e, cls, id, c.component,
                  {{"ACDCConverter.poleLossP", c.pole_loss_active_power_mw},
                   {"ACDCConverter.idc", c.dc_current_a},
                   {"ACDCConverter.uc", c.ac_voltage_kv},
                   {"ACDCConverter.udc", c.dc_voltage_kv},
                   first,
                   second});
  // The converter's terminals are plain DC terminals and not optionals, and are wrapped in one for
  // this call, so only their flow fields decide. One note covers both terminals.
  if (carries_flow(c.dc_terminal1) || carries_flow(c.dc_terminal2)) {
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           std::string(cls) + " `" + name +
               "`: XIIDM DC terminal current and active power have no CGMES DCTerminal fields; "
               "converter dc_current_a owns ACDCConverter.idc");
  }
}

// A converter's reactive limits, as the points of a VsCapabilityCurve: its
// own record or its equipment record (both must agree); min/max limits are
// one point at p = 0.
struct VsReactiveLimits {
  // Null means the converter has no limits at all. The pointer refers into the converter record or
  // the connectivity's equipment record, so this struct must not outlive either.
  const net::ReactiveLimits* limits = nullptr;
  std::vector<net::ReactiveCapabilityCurvePoint> points;
  // Both flags are set only for a capability curve. Limits given as a min/max pair leave them
  // false and are therefore written with the constant-Y curve style.
  bool straight = false, properties = false;
};

// Settles which reactive limits apply and turns them into points. It writes nothing to the
// documents, so a conflict is found before the converter is started; the points are written later
// by write_vs_capability_curve.
TxResult<VsReactiveLimits> vs_reactive_limits(Emission& e, const net::VoltageSourceConverter& c,
                                              const std::string& name) {
  VsReactiveLimits out;
  const net::ReactiveLimits* limits = c.reactive_limits ? &*c.reactive_limits : nullptr;
  const net::ReactiveLimits* equipment = nullptr;
  if (const auto* found = e.connectivity->reactive_limits_by_equipment.find(c.component)) {
    // More than one equipment record is a failure even when the converter states limits of its
    // own, since there would be no single record to compare them with.
    if (found->second.repeated)
      return failure("equipment `" + name + "` has more than one reactive limits record");
    equipment = &found->second.first->limits;
  }
  // The comparison covers the entire limits record, so a curve on one side and a min/max pair on
  // the other count as a conflict even if they describe the same range.
  if (limits && equipment && !(*limits == *equipment))
    return failure("VsConverter `" + name +
                   "` has conflicting direct and equipment reactive limits records");
  out.limits = limits ? limits : equipment;
  if (!out.limits) return out;
  if (const auto* mm = std::get_if<net::MinMaxReactiveLimits>(out.limits)) {
    // Limits of -50 to 60 MVAr become the single point (0, -50, 60), with no point properties. A
    // note about properties on the min/max record is pushed right here, as the struct does not
    // pass them on.
    out.points.push_back(
        {0.0, mm->minimum_reactive_power_mvar, mm->maximum_reactive_power_mvar, {}});
    if (!mm->properties.empty())
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "equipment `" + name + "`: min/max reactive limits properties have no CGMES field");
  } else {
    const auto& curve = std::get<net::ReactiveCapabilityCurve>(*out.limits);
    out.points = curve.points;
    out.straight = curve.curve_style == net::CurveStyle::straight_line_y_values;
    out.properties = !curve.properties.empty();
    // A property on the curve or on any one of its points sets the flag. The note itself waits for
    // write_vs_capability_curve, so an empty curve, which is dropped there, gets only the note
    // about being dropped.
    for (const auto& p : curve.points) out.properties |= !p.properties.empty();
  }
  return out;
}

// The VsPpccControlKind of a converter's control mode, with the targets it
// requires; checked before anything of the converter is written. Empty for
// a converter that states no mode (pypowsybl reads a set whose SSH has no
// VsConverter.pPccControl, and so does the reader).
TxResult<std::string> vs_ppcc_control(const net::VoltageSourceConverter& c,
                                      const std::string& name) {
  std::string kind;
  using M = net::ConverterControlMode;
  // Each supported mode lists the properties it cannot do without, in the order in which they are
  // checked. The two modes that CGMES has no kind for return a failure from the switch.
  std::vector<std::pair<std::string_view, std::optional<double>>> needed;
  if (!c.control_mode) return kind;
  switch (*c.control_mode) {
    case M::active_power_at_pcc:
      kind = "pPcc";
      needed = {{"ACDCConverter.targetPpcc", c.target_active_power_mw}};
      break;
    case M::dc_voltage:
      kind = "udc";
      needed = {{"ACDCConverter.targetUdc", c.target_dc_voltage_kv}};
      break;
    case M::dc_current:
      return failure("VsConverter " + name + " cannot use the CsConverter dcCurrent control");
    case M::active_power_at_pcc_and_dc_voltage_droop_curve:
      return failure("VsConverter " + name +
                     " uses the XIIDM piecewise droop curve control, which has no CGMES "
                     "VsPpccControlKind value");
    // The plain and the pilot droop need the same three values and differ only in the name
    // written. The mode with compensation, below, needs a fourth one.
    case M::active_power_at_pcc_and_dc_voltage_droop:
    case M::active_power_at_pcc_and_dc_voltage_droop_pilot:
      kind = *c.control_mode == M::active_power_at_pcc_and_dc_voltage_droop
                 ? "pPccAndUdcDroop"
                 : "pPccAndUdcDroopPilot";
      needed = {{"ACDCConverter.targetPpcc", c.target_active_power_mw},
                {"ACDCConverter.targetUdc", c.target_dc_voltage_kv},
                {"VsConverter.droop", c.droop}};
      break;
    case M::active_power_at_pcc_and_dc_voltage_droop_with_compensation:
      kind = "pPccAndUdcDroopWithCompensation";
      needed = {{"ACDCConverter.targetPpcc", c.target_active_power_mw},
                {"ACDCConverter.targetUdc", c.target_dc_voltage_kv},
                {"VsConverter.droop", c.droop},
                {"VsConverter.droopCompensation", c.droop_compensation}};
      break;
  }
  // The first absent value in list order is the one reported: a droop converter with `targetPpcc`
  // but neither `targetUdc` nor `droop` fails naming `ACDCConverter.targetUdc`. Only presence is
  // tested, so a non-finite target passes here and is left out later by literal.
  for (const auto& [property, v] : needed)
    if (auto r = require(v, c.component, property); !r.ok()) return std::move(r).error();
  return kind;
}

// A line-commutated converter's CsPpccControlKind (empty for none), its
// target stated.
TxResult<std::string> cs_ppcc_control(const net::LineCommutatedConverter& c,
                                      const std::string& name) {
  using M = net::ConverterControlMode;
  if (!c.control_mode) return std::string();
  std::string kind;
  // Every mode supported here needs exactly one target, held by pointer so that the check can run
  // once after the switch. Each case that reaches the check has set the pointer; the default case
  // returns before it.
  std::pair<std::string_view, const std::optional<double>*> needed;
  switch (*c.control_mode) {
    case M::active_power_at_pcc:
      kind = "activePower";
      needed = {"ACDCConverter.targetPpcc", &c.target_active_power_mw};
      break;
    case M::dc_voltage:
      kind = "dcVoltage";
      needed = {"ACDCConverter.targetUdc", &c.target_dc_voltage_kv};
      break;
    case M::dc_current:
      kind = "dcCurrent";
      needed = {"CsConverter.targetIdc", &c.target_dc_current_a};
      break;
    // Catches every mode other than the three above, so all the droop variants fail for this
    // converter kind.
    default:
      return failure("CsConverter " + name + " has no CGMES droop control kind");
  }
  if (auto r = require(*needed.second, c.component, needed.first); !r.ok())
    return std::move(r).error();
  return kind;
}

// The VsCapabilityCurve of a converter's limits (W against VAr), with its
// CurveData points; an empty curve is not written.
std::optional<std::string> write_vs_capability_curve(Emission& e,
                                                     const net::VoltageSourceConverter& c,
                                                     const std::string& name,
                                                     const std::string& id,
                                                     const VsReactiveLimits& q) {
  // Two cases give no curve. A converter without limits is passed over silently, whereas limits
  // whose curve has no points are reported as dropped. In both the caller leaves out the reference
  // to a curve.
  if (!q.limits) return std::nullopt;
  if (q.points.empty()) {
    e.drop("VsCapabilityCurve `" + name +
           "` has an empty reactive capability curve and was not emitted");
    return std::nullopt;
  }
  if (q.properties)
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           "VsCapabilityCurve `" + name +
               "`: reactive capability curve properties have no CGMES field");
  // Identities are chained: the curve's is built from the converter's mRID and each point's from
  // the curve's plus its index, as in "curve:0" and "curve:1". Reordering the points therefore
  // changes which identity belongs to which point.
  std::string curve = name_based_mrid("vsc_capability_curve", id);
  // When detail_name yields nothing better than the local id, the curve gets a generic name
  // instead of repeating that id.
  open_named_object(e.eq, "VsCapabilityCurve", curve,
                    detail_name(e, c.component) == c.component.local_id()
                        ? std::string("VSC capability curve")
                        : detail_name(e, c.component));
  resource_property(e.eq, "Curve.curveStyle", kCimNamespace,
                    q.straight ? "CurveStyle.straightLineYValues" : "CurveStyle.constantYValue");
  resource_property(e.eq, "Curve.xUnit", kCimNamespace, "UnitSymbol.W");
  resource_property(e.eq, "Curve.y1Unit", kCimNamespace, "UnitSymbol.VAr");
  resource_property(e.eq, "Curve.y2Unit", kCimNamespace, "UnitSymbol.VAr");
  // The points are objects of their own that refer back to the curve, so the curve is closed
  // before the first of them is opened.
  close_object(e.eq, "VsCapabilityCurve");
  for (std::size_t i = 0; i < q.points.size(); ++i) {
    const std::string point =
        name_based_mrid("vsc_capability_point", curve + ":" + std::to_string(i));
    open_object(e.eq, "CurveData", point, false);
    reference_property(e.eq, "CurveData.Curve", curve);
    literal(e, e.eq, c.component, "CurveData.xvalue", q.points[i].active_power_mw);
    literal(e, e.eq, c.component, "CurveData.y1value", q.points[i].minimum_reactive_power_mvar);
    literal(e, e.eq, c.component, "CurveData.y2value", q.points[i].maximum_reactive_power_mvar);
    close_object(e.eq, "CurveData");
  }
  return curve;
}

// The converter's SSH: its set points, the pPcc and qPcc control kinds and
// the targets the qPcc control requires. A converter whose source states no
// qPcc control mode is written without one (counted in `unmoded`).
std::optional<TxError> write_vs_ssh(Emission& e, const net::VoltageSourceConverter& c,
                                    const std::string& name, const std::string& id,
                                    const std::string& kind, CountedIds& unmoded) {
  // The regulator flag has three states. True requires the voltage setpoint, false requires the
  // reactive power setpoint, and an unset flag requires neither and is counted for the caller's
  // summary note. This runs before the SSH object is opened, so a missing setpoint leaves no
  // object behind.
  if (c.voltage_regulator_on) {
    auto q_target =
        *c.voltage_regulator_on
            ? require(c.voltage_setpoint_kv, c.component, "VsConverter.targetUpcc")
            : require(c.reactive_power_setpoint_mvar, c.component, "VsConverter.targetQpcc");
    if (!q_target.ok()) return std::move(q_target).error();
  } else {
    unmoded.add(name);
  }
  open_object(e.ssh, "VsConverter", id, true);
  if (auto err = setpoints(e, c)) return err;
  if (!kind.empty())
    resource_property(e.ssh, "VsConverter.pPccControl", kCimNamespace,
                      "VsPpccControlKind." + kind);
  if (c.voltage_regulator_on)
    resource_property(e.ssh, "VsConverter.qPccControl", kCimNamespace,
                      *c.voltage_regulator_on ? "VsQpccControlKind.voltagePcc"
                                              : "VsQpccControlKind.reactivePcc");
  // Targets are written whenever they are stated, whatever the control kind. A converter
  // regulating voltage that also has a reactive power setpoint gets both, and `qPccControl` tells
  // which one is in force.
  optional_literal(e, e.ssh, c.component, "VsConverter.targetQpcc",
                   c.reactive_power_setpoint_mvar);
  optional_literal(e, e.ssh, c.component, "VsConverter.targetUpcc", c.voltage_setpoint_kv);
  optional_literal(e, e.ssh, c.component, "VsConverter.droop", c.droop);
  optional_literal(e, e.ssh, c.component, "VsConverter.droopCompensation", c.droop_compensation);
  optional_literal(e, e.ssh, c.component, "VsConverter.qShare", c.q_share);
  close_object(e.ssh, "VsConverter");
  return std::nullopt;
}

// Each voltage source converter: capability curve, the VsConverter in its
// converter unit with its AC and DC terminals, its SSH and SV state.
std::optional<TxError> write_vs_converters(Emission& e) {
  const auto& d = *e.connectivity->detail;
  // One counter for each missing control mode, filled across all converters and turned into at
  // most two notes after the loop.
  CountedIds unmoded, q_unmoded;
  for (const auto& c : d.voltage_source_converters) {
    const std::string name = text_of(c.component);
    const std::string id = mrid_by_metadata(e, c.component);
    // Limits, control kind and converter unit are all resolved before the first object of this
    // converter is written. The ratings and the DC terminals are checked later, once its curve or
    // its EQ object may already be in the document.
    auto reactive = vs_reactive_limits(e, c, name);
    if (!reactive.ok()) return std::move(reactive).error();
    auto kind = vs_ppcc_control(c, name);
    if (!kind.ok()) return std::move(kind).error();
    if (kind.value().empty()) unmoded.add(name);
    auto unit = converter_unit_mrid(e, c.dc_converter_unit, c.component);
    if (!unit.ok()) return std::move(unit).error();
    // The curve comes before the converter because it is a separate EQ object, and the converter
    // needs its mRID for the reference further down.
    const std::optional<std::string> curve =
        write_vs_capability_curve(e, c, name, id, reactive.value());
    if (auto err = open_converter(e, "VsConverter", id, unit.value(), c)) return err;
    optional_literal(e, e.eq, c.component, "VsConverter.maxModulationIndex",
                     c.maximum_modulation_index);
    optional_literal(e, e.eq, c.component, "VsConverter.maxValveCurrent",
                     c.maximum_valve_current_a);
    if (curve) reference_property(e.eq, "VsConverter.CapabilityCurve", *curve);
    write_pcc(e, c, "VsConverter");
    if (auto err = close_converter(e, "VsConverter", id, c)) return err;
    if (auto err = write_vs_ssh(e, c, name, id, kind.value(), q_unmoded)) return err;
    if (c.droop_curve) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "VsConverter `" + name +
                 "`: Kelvane's segmented droop curve is not the CGMES scalar droop and was not "
                 "emitted");
    }
    // A valve voltage given only as `uf_kv` is written as `uv`: with no `uv_kv` and a `uf_kv` of
    // 200, the value is 200 kV. When both are stated `uv_kv` wins, and dc_notes reports the pair
    // if they differ.
    converter_solution(e, "VsConverter", name, id, c, {"VsConverter.delta", c.delta_degrees},
                       {"VsConverter.uv", c.uv_kv ? c.uv_kv : c.uf_kv});
  }
  push_counted(e, codes::EMIT_CGMES_FIELD_DROPPED, unmoded,
               " VsConverter(s) with no pPcc control mode were written without "
               "VsConverter.pPccControl, as their source states them");
  push_counted(e, codes::EMIT_CGMES_FIELD_DROPPED, q_unmoded,
               " VsConverter(s) with no qPcc control mode were written without "
               "VsConverter.qPccControl, as their source states them");
  return std::nullopt;
}

// Follows the same course as write_vs_converters: checks, EQ object, terminals, SSH object, SV
// object. There is no capability curve, and the SSH part is written in place. A missing control
// mode is only counted, but a missing operating mode is a failure.
std::optional<TxError> write_cs_converters(Emission& e) {
  CountedIds unmoded;
  for (const auto& c : e.connectivity->detail->line_commutated_converters) {
    const std::string name = text_of(c.component);
    const std::string id = mrid_by_metadata(e, c.component);
    auto kind = cs_ppcc_control(c, name);
    if (!kind.ok()) return std::move(kind).error();
    if (kind.value().empty()) unmoded.add(name);
    if (!c.operating_mode)
      return failure("CsConverter " + name + " has no rectifier/inverter operating mode");
    auto unit = converter_unit_mrid(e, c.dc_converter_unit, c.component);
    if (!unit.ok()) return std::move(unit).error();
    if (auto err = open_converter(e, "CsConverter", id, unit.value(), c)) return err;
    optional_literal(e, e.eq, c.component, "CsConverter.ratedIdc", c.rated_dc_current_a);
    optional_literal(e, e.eq, c.component, "CsConverter.minAlpha", c.minimum_alpha_degrees);
    optional_literal(e, e.eq, c.component, "CsConverter.maxAlpha", c.maximum_alpha_degrees);
    optional_literal(e, e.eq, c.component, "CsConverter.minGamma", c.minimum_gamma_degrees);
    optional_literal(e, e.eq, c.component, "CsConverter.maxGamma", c.maximum_gamma_degrees);
    write_pcc(e, c, "CsConverter");
    if (auto err = close_converter(e, "CsConverter", id, c)) return err;
    open_object(e.ssh, "CsConverter", id, true);
    if (auto err = setpoints(e, c)) return err;
    if (!kind.value().empty())
      resource_property(e.ssh, "CsConverter.pPccControl", kCimNamespace,
                        "CsPpccControlKind." + kind.value());
    // The mode is known to be set from the check near the top of the loop. Whatever is not a
    // rectifier is written as an inverter.
    resource_property(e.ssh, "CsConverter.operatingMode", kCimNamespace,
                      *c.operating_mode == net::LccOperatingMode::rectifier
                          ? "CsOperatingModeKind.rectifier"
                          : "CsOperatingModeKind.inverter");
    optional_literal(e, e.ssh, c.component, "CsConverter.targetAlpha", c.target_alpha_degrees);
    optional_literal(e, e.ssh, c.component, "CsConverter.targetGamma", c.target_gamma_degrees);
    optional_literal(e, e.ssh, c.component, "CsConverter.targetIdc", c.target_dc_current_a);
    close_object(e.ssh, "CsConverter");
    if (c.reactive_model || c.power_factor) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "CsConverter `" + name +
                 "`: reactive model and power factor have no direct CGMES field; PCC p/q carries "
                 "the available operating assignment");
    }
    if (c.droop_curve) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "CsConverter `" + name +
                 "`: Kelvane's segmented droop curve has no CGMES CsConverter field and was not "
                 "emitted");
    }
    // Alpha and gamma both belong to the values the SV object needs, so a converter that states
    // only one of the two angles gets no SV object, only the note that names the other.
    converter_solution(e, "CsConverter", name, id, c, {"CsConverter.alpha", c.alpha_degrees},
                       {"CsConverter.gamma", c.gamma_degrees});
  }
  push_counted(e, codes::EMIT_CGMES_FIELD_DROPPED, unmoded,
               " CsConverter(s) with no pPcc control mode were written without "
               "CsConverter.pPccControl, as their source states them");
  return std::nullopt;
}

// Returns after the first terminal with a flow, so equipment whose two terminals both state one
// gets a single note. The list holds pointers, which spares copying the terminals.
void flow_note(Emission& e, std::string_view cls, const CompId& c,
               std::initializer_list<const std::optional<net::DcTerminal>*> ts) {
  for (const auto* t : ts) {
    if (carries_flow(*t)) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED, std::string(cls) + " `" + text_of(c) +
                                                  "`: CGMES DCTerminal has no active power or "
                                                  "current field");
      return;
    }
  }
}

// Reports a polarity that write_dc_terminal does not write for equipment other than converters.
// The terminal is named by its component, or as equipment and number, where a stated sequence
// number takes precedence over the side passed in.
void polarity_note(Emission& e, std::string_view cls, const CompId& equipment, int number,
                   const std::optional<net::DcTerminal>& t) {
  if (!t || !t->polarity) return;
  const std::string terminal =
      t->component ? text_of(*t->component)
                   : text_of(equipment) + ":" +
                         std::to_string(t->sequence_number ? *t->sequence_number
                                                           : static_cast<std::uint32_t>(number));
  e.push(codes::EMIT_CGMES_FIELD_DROPPED,
         std::string(cls) + " `" + text_of(equipment) + "` DC terminal `" + terminal +
             "` has polarity `" + polarity_text(*t->polarity) +
             "`; CGMES defines ACDCConverterDCTerminal.polarity only for converter terminals");
}

}  // namespace

// Collects notes on DC values that have no place in the written profiles. It only reads the
// records and pushes notes, writes no object, and does nothing without connectivity. Converters
// are not checked for polarity, since theirs is written.
void dc_notes(Emission& e) {
  if (!e.connectivity) return;
  const auto& d = *e.connectivity->detail;
  for (const auto& n : d.dc_nodes) {
    if (n.nominal_voltage_kv)
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "DCNode `" + text_of(n.component) +
                 "` has nominal_voltage_kv=" + number_text(*n.nominal_voltage_kv) +
                 "; CGMES DCNode has no nominal voltage field");
    if (n.voltage_kv)
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "DCNode `" + text_of(n.component) + "` has voltage_kv=" + number_text(*n.voltage_kv) +
                 "; the emitted EQ, TP, SSH, and SV profiles have no DCNode voltage field");
  }
  for (const auto& g : d.dc_grounds) polarity_note(e, "DCGround", g.component, 1, g.dc_terminal);
  for (const auto& b : d.dc_busbars) polarity_note(e, "DCBusbar", b.component, 1, b.dc_terminal);
  for (const auto& l : d.dc_lines) {
    polarity_note(e, "DCLineSegment", l.component, 1, l.dc_terminal1);
    polarity_note(e, "DCLineSegment", l.component, 2, l.dc_terminal2);
  }
  for (const auto& s : d.dc_series_devices) {
    polarity_note(e, "DCSeriesDevice", s.component, 1, s.dc_terminal1);
    polarity_note(e, "DCSeriesDevice", s.component, 2, s.dc_terminal2);
  }
  for (const auto& s : d.dc_switches) {
    polarity_note(e, "DCSwitch", s.component, 1, s.dc_terminal1);
    polarity_note(e, "DCSwitch", s.component, 2, s.dc_terminal2);
  }
  for (const auto& c : d.voltage_source_converters) {
    // A conflict needs both voltages. With one absent there is nothing to compare, and the one
    // that is stated is the one written.
    if (!c.uf_kv || !c.uv_kv) continue;
    const double uf = *c.uf_kv, uv = *c.uv_kv;
    // Differences involving NaN or infinity say nothing about a conflict, so such a pair is
    // skipped.
    if (!std::isfinite(uf) || !std::isfinite(uv)) continue;
    // The tolerance is relative, with a floor for values under 1 kV. At 400 kV it is 4e-7 kV, so
    // 400 against 400.0000001 passes as rounding while 400 against 400.000001 is reported.
    if (std::abs(uf - uv) > 1e-9 * std::max({1.0, std::abs(uf), std::abs(uv)})) {
      e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
             "VsConverter `" + text_of(c.component) + "` has conflicting valve voltages uf=" +
                 number_text(uf) + " kV and uv=" + number_text(uv) +
                 " kV; CGMES 3.0 (CIM100) writes VsConverter.uv=" + number_text(uv) +
                 " kV and does not emit VsConverter.uf=" + number_text(uf) + " kV");
    }
  }
}

namespace {

// Each DCConverterUnit with its operation mode, in its substation when the
// documents define it.
void write_dc_converter_units(Emission& e) {
  const auto& d = *e.connectivity->detail;
  for (const auto& u : d.dc_converter_units) {
    const std::string id = mrid_by_metadata(e, u.component);
    open_named_object(e.eq, "DCConverterUnit", id, detail_name(e, u.component));
    // Metallic return is the fallback: it is written for every mode that is neither bipolar nor
    // monopolar with ground return.
    const char* mode = u.operation_mode == net::DcOperationMode::bipolar ? "bipolar"
                       : u.operation_mode == net::DcOperationMode::monopolar_ground_return
                           ? "monopolarGroundReturn"
                           : "monopolarMetallicReturn";
    resource_property(e.eq, "DCConverterUnit.operationMode", kCimNamespace,
                      std::string("DCConverterOperatingModeKind.") + mode);
    // The substation is referred to only when it is a known one and the detailed topology is being
    // projected. Otherwise the reference would point at an object the documents do not define, so
    // it is left out without a note.
    if (u.substation && e.connectivity->substation_set.count(*u.substation) &&
        e.projection.detailed_topology)
      reference_property(e.eq, "DCConverterUnit.Substation", mrid_by_metadata(e, *u.substation));
    close_object(e.eq, "DCConverterUnit");
  }
}

std::optional<TxError> write_dc_topological_nodes(Emission& e) {
  const auto& d = *e.connectivity->detail;
  // A DCTopologicalNode states no container in some sets (pypowsybl's
  // exports): it takes the converter unit of a DCNode on it, else none.
  CompMap<CompId> unit_of_dc_topological_node;
  for (const auto& n : d.dc_nodes) {
    if (n.dc_topological_node && n.dc_converter_unit)
      unit_of_dc_topological_node.try_emplace(*n.dc_topological_node, *n.dc_converter_unit);
  }
  CountedIds uncontained;
  for (const auto& n : d.dc_topological_nodes) {
    std::optional<CompId> stated = n.dc_converter_unit ? std::optional<CompId>(*n.dc_converter_unit)
                                                       : std::nullopt;
    // A unit stated by the topological node itself takes precedence over one found through its DC
    // nodes. With neither, the node is counted and still written, without a container.
    if (!stated) {
      if (const auto* found = unit_of_dc_topological_node.find(n.component)) {
        stated.emplace(found->second);
      } else {
        uncontained.add(text_of(n.component));
      }
    }
    std::optional<std::string> unit;
    if (stated) {
      // A unit taken over from a DC node is looked up just like a stated one, so an unknown unit
      // fails either way. It is resolved before the TP object is opened.
      auto found = converter_unit_mrid(e, stated, n.component);
      if (!found.ok()) return std::move(found).error();
      unit = std::move(found).value();
    }
    open_named_object(e.tp, "DCTopologicalNode", mrid_by_metadata(e, n.component),
                      detail_name(e, n.component));
    if (unit) reference_property(e.tp, "DCTopologicalNode.DCEquipmentContainer", *unit);
    close_object(e.tp, "DCTopologicalNode");
  }
  push_counted(e, codes::EMIT_CGMES_FIELD_DROPPED, uncontained,
               " DCTopologicalNode(s) without a DCConverterUnit, on no DCNode of one, were written "
               "without DCEquipmentContainer, as their source states them");
  return std::nullopt;
}

// Each DCNode in its converter unit (EQ) on its DCTopologicalNode (TP).
std::optional<TxError> write_dc_nodes(Emission& e) {
  const auto& d = *e.connectivity->detail;
  // A set without DC topology (pypowsybl reads one, building the DC buses
  // from the nodes) is written without it.
  CountedIds untopological;
  for (const auto& n : d.dc_nodes) {
    // A DC node must have a known converter unit, in contrast to a topological node, which may go
    // without. Its topological node is optional, but one that is stated and unknown is a failure.
    auto unit = converter_unit_mrid(e, n.dc_converter_unit, n.component);
    if (!unit.ok()) return std::move(unit).error();
    std::optional<std::string> topological;
    if (n.dc_topological_node) {
      auto found = dc_topological_node_mrid(e, n.dc_topological_node, n.component);
      if (!found.ok()) return std::move(found).error();
      topological = std::move(found).value();
    } else {
      untopological.add(text_of(n.component));
    }
    const std::string id = mrid_by_metadata(e, n.component);
    open_named_object(e.eq, "DCNode", id, detail_name(e, n.component));
    reference_property(e.eq, "DCNode.DCEquipmentContainer", unit.value());
    close_object(e.eq, "DCNode");
    if (!topological) continue;
    write_tp_node(e, "DCNode", id, "DCNode.DCTopologicalNode", *topological);
  }
  push_counted(e, codes::EMIT_CGMES_FIELD_DROPPED, untopological,
               " DCNode(s) on no DCTopologicalNode were written without DCNode.DCTopologicalNode, "
               "as their source states them");
  return std::nullopt;
}

// The DCLine containers the DC line segments name, each written once.
std::vector<CompId> write_dc_lines(Emission& e) {
  const auto& d = *e.connectivity->detail;
  std::vector<CompId> lines;
  for (const auto& l : d.dc_lines) {
    // Containers of another type are ignored, so a segment placed directly in a converter unit
    // creates no DCLine. The search keeps a line shared by several segments from being written
    // twice, and the list keeps the order of first appearance.
    if (l.equipment_container && l.equipment_container->component_type() == "dc_line_container" &&
        std::find(lines.begin(), lines.end(), *l.equipment_container) == lines.end())
      lines.push_back(*l.equipment_container);
  }
  for (const auto& l : lines) {
    open_named_object(e.eq, "DCLine", mrid_by_metadata(e, l), detail_name(e, l));
    close_object(e.eq, "DCLine");
  }
  // The later equipment writers need this list: defined_dc_container uses it to tell which DC
  // lines exist in the documents.
  return lines;
}

// Only containers the documents define are referred to: a DC line or
// converter unit written above, or a substation or voltage level of the
// detailed topology.
std::optional<CompId> defined_dc_container(const Emission& e, const std::vector<CompId>& lines,
                                           const std::optional<CompId>& c) {
  // An undefined container gives an empty result and no note; the caller decides what that means.
  // Busbars and series devices fail, line segments are counted in a summary note, and grounds and
  // switches are written without a container.
  if (!c) return std::nullopt;
  if (std::find(lines.begin(), lines.end(), *c) != lines.end()) return c;
  for (const auto& u : e.connectivity->detail->dc_converter_units)
    if (u.component == *c) return c;
  // Substations and voltage levels count only under the detailed topology projection. Without it,
  // a busbar whose container is a voltage level fails for lack of a container.
  if (e.projection.detailed_topology && (e.connectivity->substation_set.count(*c) ||
                                         e.connectivity->voltage_levels_by_component.count(*c)))
    return c;
  return std::nullopt;
}

// A DC conducting equipment's EQ object, opened with its name and its
// container where the documents define one.
void open_dc_equipment(Emission& e, std::string_view cls, const std::string& id, const CompId& c,
                       const std::optional<CompId>& container) {
  // Leaves the EQ object open so that the caller can add its electrical values. The caller closes
  // it through close_dc_equipment or, as the switches do, by itself.
  open_named_object(e.eq, cls, id, detail_name(e, c));
  dc_container(e, container);
}

// Closes a DC conducting equipment's EQ object, then writes its DC
// terminals (two where `t2` is given) with a note where they state flows.
std::optional<TxError> close_dc_equipment(Emission& e, std::string_view cls, const std::string& id,
                                          const CompId& c,
                                          const std::optional<net::DcTerminal>& t1,
                                          const std::optional<net::DcTerminal>* t2 = nullptr) {
  // A stand-by empty terminal for equipment with one side, because dc_terminals takes its second
  // terminal by reference. It is never read there, since `two` is then false.
  static const std::optional<net::DcTerminal> kNone;
  close_object(e.eq, cls);
  // The pointer `t2` separates two situations. A null pointer means the equipment has one side
  // only; a pointer to an empty optional means a second side whose terminal is missing, which is a
  // failure.
  if (auto err = dc_terminals(e, id, t1, t2 ? *t2 : kNone, c, t2 != nullptr)) return err;
  if (t2) {
    flow_note(e, cls, c, {&t1, t2});
  } else {
    flow_note(e, cls, c, {&t1});
  }
  return std::nullopt;
}

std::optional<TxError> write_dc_grounds(Emission& e, const std::vector<CompId>& lines) {
  const auto& d = *e.connectivity->detail;
  // A ground without a rated voltage (as pypowsybl's exports state them) is
  // written without one, as read.
  CountedIds unrated;
  for (const auto& g : d.dc_grounds) {
    const std::string id = mrid_by_metadata(e, g.component);
    open_dc_equipment(e, "DCGround", id, g.component,
                      defined_dc_container(e, lines, g.equipment_container));
    // The value is written or the ground is counted, never both. A non-finite rating goes to
    // literal and gets its own note, so it is not part of the count.
    if (g.rated_dc_voltage_kv) {
      literal(e, e.eq, g.component, "DCConductingEquipment.ratedUdc", *g.rated_dc_voltage_kv);
    } else {
      unrated.add(text_of(g.component));
    }
    optional_literal(e, e.eq, g.component, "DCGround.r", g.resistance_ohm);
    optional_literal(e, e.eq, g.component, "DCGround.inductance", g.inductance_h);
    if (auto err = close_dc_equipment(e, "DCGround", id, g.component, g.dc_terminal)) return err;
  }
  push_counted(e, codes::EMIT_CGMES_FIELD_DROPPED, unrated,
               " DCGround(s) without a rated DC voltage were written without "
               "DCConductingEquipment.ratedUdc, as their source states them");
  return std::nullopt;
}

// DC busbars, each in a defined container and with its rated voltage.
std::optional<TxError> write_dc_busbars(Emission& e, const std::vector<CompId>& lines) {
  const auto& d = *e.connectivity->detail;
  for (const auto& b : d.dc_busbars) {
    const std::string id = mrid_by_metadata(e, b.component);
    const auto c = defined_dc_container(e, lines, b.equipment_container);
    // Container and rated voltage are both checked before the object is opened, so a busbar that
    // fails either check leaves nothing of itself in the EQ document.
    if (!c) return failure(text_of(b.component) + " has no required Equipment.EquipmentContainer");
    auto rated = require(b.rated_dc_voltage_kv, b.component, "DCConductingEquipment.ratedUdc");
    if (!rated.ok()) return std::move(rated).error();
    open_dc_equipment(e, "DCBusbar", id, b.component, c);
    literal(e, e.eq, b.component, "DCConductingEquipment.ratedUdc", rated.value());
    if (auto err = close_dc_equipment(e, "DCBusbar", id, b.component, b.dc_terminal)) return err;
  }
  return std::nullopt;
}

std::optional<TxError> write_dc_line_segments(Emission& e, const std::vector<CompId>& lines) {
  const auto& d = *e.connectivity->detail;
  // A DC line segment states what its source states: pypowsybl's exports
  // give one no container, rated voltage, inductance or capacitance, and
  // read it so.
  CountedIds unstated;
  for (const auto& l : d.dc_lines) {
    const std::string id = mrid_by_metadata(e, l.component);
    const auto c = defined_dc_container(e, lines, l.equipment_container);
    // A segment counts once however many of these it lacks, and a container that is stated but not
    // defined by the documents counts as lacking. The length is not part of the test, so a missing
    // length goes without a note.
    if (!c || !l.rated_dc_voltage_kv || !l.resistance_ohm || !l.inductance_h || !l.capacitance_f) {
      unstated.add(text_of(l.component));
    }
    open_dc_equipment(e, "DCLineSegment", id, l.component, c);
    optional_literal(e, e.eq, l.component, "DCConductingEquipment.ratedUdc", l.rated_dc_voltage_kv);
    optional_literal(e, e.eq, l.component, "DCLineSegment.resistance", l.resistance_ohm);
    optional_literal(e, e.eq, l.component, "DCLineSegment.inductance", l.inductance_h);
    optional_literal(e, e.eq, l.component, "DCLineSegment.capacitance", l.capacitance_f);
    optional_literal(e, e.eq, l.component, "DCLineSegment.length", l.length_km);
    // Passing the address of the second terminal marks the segment as two-sided, even when that
    // terminal is empty; an empty one then fails in dc_terminals.
    if (auto err = close_dc_equipment(e, "DCLineSegment", id, l.component, l.dc_terminal1,
                                      &l.dc_terminal2))
      return err;
  }
  push_counted(e, codes::EMIT_CGMES_FIELD_DROPPED, unstated,
               " DC line segment(s) without an equipment container, rated voltage, resistance, "
               "inductance or capacitance were written without them, as their source states them");
  return std::nullopt;
}

// DC series devices, each with its container, rated voltage, resistance
// and inductance.
std::optional<TxError> write_dc_series_devices(Emission& e, const std::vector<CompId>& lines) {
  const auto& d = *e.connectivity->detail;
  for (const auto& s : d.dc_series_devices) {
    const std::string id = mrid_by_metadata(e, s.component);
    const auto c = defined_dc_container(e, lines, s.equipment_container);
    if (!c) return failure(text_of(s.component) + " has no required Equipment.EquipmentContainer");
    // Only the first pair spells out its type; the other two take it from there. The loop checks
    // all three values before the object is opened and reports the first that is absent, which is
    // why they can be dereferenced below.
    for (const auto& [property, v] : {std::pair<std::string_view, std::optional<double>>{
                                          "DCConductingEquipment.ratedUdc", s.rated_dc_voltage_kv},
                                      {"DCSeriesDevice.resistance", s.resistance_ohm},
                                      {"DCSeriesDevice.inductance", s.inductance_h}})
      if (auto r = require(v, s.component, property); !r.ok()) return std::move(r).error();
    open_dc_equipment(e, "DCSeriesDevice", id, s.component, c);
    literal(e, e.eq, s.component, "DCConductingEquipment.ratedUdc", *s.rated_dc_voltage_kv);
    literal(e, e.eq, s.component, "DCSeriesDevice.resistance", *s.resistance_ohm);
    literal(e, e.eq, s.component, "DCSeriesDevice.inductance", *s.inductance_h);
    if (auto err = close_dc_equipment(e, "DCSeriesDevice", id, s.component, s.dc_terminal1,
                                      &s.dc_terminal2))
      return err;
  }
  return std::nullopt;
}

// DC switches by kind, with their rated voltage and, in the SSH, their
// state; a resistance has no CGMES field.
std::optional<TxError> write_dc_switches(Emission& e, const std::vector<CompId>& lines) {
  const auto& d = *e.connectivity->detail;
  for (const auto& s : d.dc_switches) {
    const std::string id = mrid_by_metadata(e, s.component);
    // Any kind other than breaker or disconnector is written as the general DCSwitch. The EQ and
    // the SSH object must use the same class, so it is chosen once here.
    const char* cls = s.kind == net::DcSwitchKind::breaker        ? "DCBreaker"
                      : s.kind == net::DcSwitchKind::disconnector ? "DCDisconnector"
                                                                  : "DCSwitch";
    auto rated = require(s.rated_dc_voltage_kv, s.component, "DCConductingEquipment.ratedUdc");
    if (!rated.ok()) return std::move(rated).error();
    open_dc_equipment(e, cls, id, s.component,
                      defined_dc_container(e, lines, s.equipment_container));
    literal(e, e.eq, s.component, "DCConductingEquipment.ratedUdc", rated.value());
    close_object(e.eq, cls);
    if (auto err = dc_terminals(e, id, s.dc_terminal1, s.dc_terminal2, s.component, true))
      return err;
    // An unstated position gives no SSH object at all, rather than one with an assumed position.
    if (s.open) {
      open_object(e.ssh, cls, id, true);
      bool_property(e.ssh, "Switch.open", *s.open);
      close_object(e.ssh, cls);
    }
    if (s.resistance_ohm) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "DC switch `" + text_of(s.component) + "`: resistance " +
                 number_text(*s.resistance_ohm) + " ohm has no CGMES DC switch field");
    }
  }
  return std::nullopt;
}

}  // namespace

// The DC model of the detail: converter units, DC topological nodes and
// nodes, lines, the DC conducting equipment, then the converters.
std::optional<TxError> write_dc_model(Emission& e) {
  // A network without connectivity has no DC part and that is a success. When connectivity is
  // present, the writers below dereference its `detail` directly, so it must be set.
  if (!e.connectivity) return std::nullopt;
  write_dc_converter_units(e);
  if (auto err = write_dc_topological_nodes(e)) return err;
  if (auto err = write_dc_nodes(e)) return err;
  // Line containers are written before the equipment, since the returned list decides which
  // container references are allowed. The converter units need no such list, as
  // defined_dc_container looks them up in the records.
  const std::vector<CompId> lines = write_dc_lines(e);
  if (auto err = write_dc_grounds(e, lines)) return err;
  if (auto err = write_dc_busbars(e, lines)) return err;
  if (auto err = write_dc_line_segments(e, lines)) return err;
  if (auto err = write_dc_series_devices(e, lines)) return err;
  if (auto err = write_dc_switches(e, lines)) return err;
  if (auto err = write_vs_converters(e)) return err;
  if (auto err = write_cs_converters(e)) return err;
  // Must stay last: the count grows in write_dc_terminal, which both the equipment writers and the
  // converter writers call. An earlier failure returns before this point, and the summary is then
  // not pushed.
  if (const auto& numbered = e.state.dc_completion.numbered_terminals; numbered.count)
    e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
           std::to_string(numbered.count) +
               " DC terminal(s) state no sequence number: written with their side's, which "
               "reads back as their sequence number (first: " +
               numbered.sample + ")");
  return std::nullopt;
}

}  // namespace kelvane::tx::format::cgmes::write
