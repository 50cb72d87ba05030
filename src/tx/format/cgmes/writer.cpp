// The CGMES 3.0 writer: element writers, identities and the stages that fill
// the four profile documents.
#include "tx/format/cgmes/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/uuid/uuid.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/cgmes/reader.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace codes = core::diagnostic::codes;
namespace net = network;

// ---------------------------------------------------------------- text forms

std::string escape_text(std::string_view text) {
  if (text.find_first_of("&<>") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void append_number(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return;
  }
  // Fixed notation without a precision is the shortest text that reads back
  // as the same double; the largest double takes 309 digits.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

std::string number_text(double value) {
  std::string s;
  append_number(s, value);
  return s;
}

std::string name_based_mrid(std::string_view kind, std::string_view text) {
  std::string name;
  name.reserve(kind.size() + 1 + text.size());
  name.append(kind).append(":").append(text);
  return core::uuid::name_uuid(name);
}

std::string uid_or_derived(std::string_view kind, std::string_view uid) {
  if (core::uuid::is_uuid_text(uid)) return std::string(uid);
  return name_based_mrid(kind, uid);
}

// ---------------------------------------------------------- element writers

namespace {

void literal(CgmesDocument& doc, std::string_view property, std::string_view value) {
  std::string& t = doc.text;
  t.append("    <cim:").append(property).append(">");
  if (value.find_first_of("&<>") == std::string_view::npos) {
    t.append(value);
  } else {
    t.append(escape_text(value));
  }
  t.append("</cim:").append(property).append(">\n");
}

const CgmesIdentityAttributes* attributes_of(const CgmesDocument& doc, std::string_view id) {
  if (!doc.identity_metadata) return nullptr;
  auto it = doc.identity_metadata->find(std::string(id));
  return it == doc.identity_metadata->end() ? nullptr : &it->second;
}

}  // namespace

void open_object(CgmesDocument& doc, std::string_view cls, std::string_view id, bool about) {
  doc.text.append("  <cim:").append(cls).append(about ? " rdf:about=\"#_" : " rdf:ID=\"_");
  doc.text.append(id).append("\">\n");
  if (about) return;
  if (const auto* a = attributes_of(doc, id)) {
    if (a->name) literal(doc, "IdentifiedObject.name", *a->name);
    if (a->short_name) literal(doc, "IdentifiedObject.shortName", *a->short_name);
    if (a->is_fictitious) literal(doc, "IdentifiedObject.isFictitious", "true");
  }
}

void open_named_object(CgmesDocument& doc, std::string_view cls, std::string_view id,
                       std::string_view default_name) {
  open_object(doc, cls, id, false);
  const auto* a = attributes_of(doc, id);
  if (a && a->name) return;
  literal(doc, "IdentifiedObject.name", default_name);
}

void close_object(CgmesDocument& doc, std::string_view cls) {
  doc.text.append("  </cim:").append(cls).append(">\n");
}

void reference_property(CgmesDocument& doc, std::string_view property, std::string_view id) {
  doc.text.append("    <cim:").append(property).append(" rdf:resource=\"#_");
  doc.text.append(id).append("\"/>\n");
}

void resource_property(CgmesDocument& doc, std::string_view property, std::string_view prefix,
                       std::string_view target) {
  doc.text.append("    <cim:").append(property).append(" rdf:resource=\"");
  doc.text.append(prefix).append(target).append("\"/>\n");
}

void text_property(CgmesDocument& doc, std::string_view property, std::string_view text) {
  literal(doc, property, text);
}

void bool_property(CgmesDocument& doc, std::string_view property, bool value) {
  literal(doc, property, value ? "true" : "false");
}

void float_property(CgmesDocument& doc, std::string_view property, double value) {
  std::string& t = doc.text;
  t.append("    <cim:").append(property).append(">");
  append_number(t, value);
  t.append("</cim:").append(property).append(">\n");
}

void int_property(CgmesDocument& doc, std::string_view property, std::int32_t value) {
  literal(doc, property, std::to_string(value));
}

// ---------------------------------------------------------------- documents

std::string wrap_document(const CgmesNamespaces& ns, std::string_view profile,
                          std::string_view model, std::string_view description,
                          std::string_view time, const std::vector<std::string>& dependencies,
                          std::string_view body) {
  std::string out;
  out.reserve(body.size() + 1024);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n";
  out.append("         xmlns:cim=\"").append(ns.cim).append("\"\n");
  out.append("         xmlns:").append(ns.prefix).append("=\"").append(ns.extension).append("\"\n");
  out += "         xmlns:md=\"http://iec.ch/TC57/61970-552/ModelDescription/1#\">\n";
  out.append("  <md:FullModel rdf:about=\"urn:uuid:").append(model).append("\">\n");
  const std::string t = escape_text(time);
  out.append("    <md:Model.scenarioTime>").append(t).append("</md:Model.scenarioTime>\n");
  out.append("    <md:Model.created>").append(t).append("</md:Model.created>\n");
  out.append("    <md:Model.description>")
      .append(escape_text(description))
      .append("</md:Model.description>\n");
  out += "    <md:Model.version>1</md:Model.version>\n";
  out.append("    <md:Model.profile>").append(profile).append("</md:Model.profile>\n");
  for (const auto& d : dependencies) {
    out.append("    <md:Model.DependentOn rdf:resource=\"urn:uuid:").append(d).append("\"/>\n");
  }
  out.append("    <md:Model.modelingAuthoritySet>")
      .append(core::uuid::kKelvaneUrl)
      .append("</md:Model.modelingAuthoritySet>\n");
  out += "  </md:FullModel>\n";
  out.append(body);
  out += "</rdf:RDF>\n";
  return out;
}

// ------------------------------------------------------------------- stages

namespace {

TxError emit_error(std::string message) {
  return TxError::emit("CGMES", std::move(message));
}

struct Emission {
  const net::BalancedNetwork& network;
  std::vector<CgmesNote> notes;
  CgmesIdentityMetadata identity_metadata;
  std::unordered_map<net::BusNumber, const net::Bus*> buses_by_number;
  std::unordered_map<net::BusNumber, std::string> bus_topological_nodes;
  std::unordered_map<std::uint64_t, std::string> base_voltages;  // by bit pattern
  std::unordered_map<std::string, const net::ComponentMetadata*> metadata_by_component;
  CgmesDocument eq, tp, ssh, sv;
  // Limit types and limit sets, appended to the equipment document last.
  CgmesDocument limit_types_eq, limit_sets_eq;
  std::unordered_map<int, std::string> limit_types;  // by duration, 0 for permanent
  double base_mva = 100.0;

  explicit Emission(const net::BalancedNetwork& n) : network(n) {}

  void push(const core::diagnostic::DiagnosticInfo& kind, std::string message) {
    notes.push_back(CgmesNote{std::move(message), &kind});
  }
  void drop(std::string message) { push(codes::EMIT_CGMES_RECORD_DROPPED, std::move(message)); }

  double base_kv(net::BusNumber n) const { return buses_by_number.at(n)->base_kv; }
};

std::string voltage_level_mrid(net::BusNumber n) {
  return name_based_mrid("voltagelevel", std::to_string(n));
}
std::string connectivity_node_mrid(net::BusNumber n) {
  return name_based_mrid("connectivity_node", "bus:" + std::to_string(n));
}
std::string terminal_mrid(std::string_view equipment, int number) {
  return name_based_mrid("terminal", std::string(equipment) + ":" + std::to_string(number));
}

// The identity of a table record: its uid, or its position when it has none.
std::string record_mrid(std::string_view type, const std::optional<std::string>& uid,
                        std::size_t index) {
  if (uid) return uid_or_derived(type, *uid);
  return name_based_mrid(type, std::string("#").append(std::to_string(index + 1)));
}

std::string record_name(const std::optional<std::string>& uid, std::string_view type,
                        std::size_t index) {
  if (uid) return *uid;
  return std::string(type) + " " + std::to_string(index + 1);
}

// A finite value, or a note and nothing written.
bool finite_or_note(Emission& e, std::string_view subject, std::string_view property,
                    double value) {
  if (std::isfinite(value)) return true;
  e.push(codes::EMIT_CGMES_NOT_A_NUMBER, std::string(subject) + ": " + std::string(property) +
                                             " is " + number_text(value) +
                                             ", which CGMES cannot state; the value was left out");
  return false;
}

void checked_float(Emission& e, CgmesDocument& doc, std::string_view subject,
                   std::string_view property, double value) {
  if (finite_or_note(e, subject, property, value)) float_property(doc, property, value);
}

const std::string& base_voltage(Emission& e, double kv) {
  std::uint64_t bits;
  std::memcpy(&bits, &kv, sizeof bits);
  auto [it, fresh] = e.base_voltages.try_emplace(bits);
  if (fresh) {
    it->second = name_based_mrid("base_voltage", number_text(kv));
    open_named_object(e.eq, "BaseVoltage", it->second, number_text(kv) + " kV");
    float_property(e.eq, "BaseVoltage.nominalVoltage", kv);
    close_object(e.eq, "BaseVoltage");
  }
  return it->second;
}

// Identity metadata of retained source records: names, short names and the
// fictitious flag, and the notes on what has no CGMES place.
void index_metadata(Emission& e) {
  const auto& detail = e.network->detailed_connectivity;
  if (!detail) return;
  for (const auto& m : (*detail)->component_metadata) {
    const std::string text = m.component.component_type() + "/" + m.component.local_id();
    e.metadata_by_component.try_emplace(text, &m);
  }
}

void write_buses(Emission& e) {
  const auto& net = e.network;
  std::string region = name_based_mrid("geographical_region", "kelvane");
  std::string sub_region = name_based_mrid("sub_geographical_region", "kelvane");
  open_named_object(e.eq, "GeographicalRegion", region, "Region");
  close_object(e.eq, "GeographicalRegion");
  open_named_object(e.eq, "SubGeographicalRegion", sub_region, "Subregion");
  reference_property(e.eq, "SubGeographicalRegion.Region", region);
  close_object(e.eq, "SubGeographicalRegion");
  std::string frequency = name_based_mrid("base_frequency", number_text(net->base_frequency));
  open_named_object(e.eq, "BaseFrequency", frequency, number_text(net->base_frequency) + " Hz");
  float_property(e.eq, "BaseFrequency.frequency", net->base_frequency);
  close_object(e.eq, "BaseFrequency");

  std::optional<std::string> reference;
  for (const auto& bus : *net->buses) {
    const std::string number = std::to_string(bus.id);
    const std::string& node = e.bus_topological_nodes.at(bus.id);
    const std::string& bv = base_voltage(e, bus.base_kv);
    const std::string sub = name_based_mrid("substation", number);
    const std::string vl = voltage_level_mrid(bus.id);
    const std::string cn = connectivity_node_mrid(bus.id);
    const std::string name = bus.name ? *bus.name : number;
    open_named_object(e.eq, "Substation", sub, "S" + number);
    reference_property(e.eq, "Substation.Region", sub_region);
    close_object(e.eq, "Substation");
    open_named_object(e.eq, "VoltageLevel", vl, "VL" + number);
    reference_property(e.eq, "VoltageLevel.Substation", sub);
    reference_property(e.eq, "VoltageLevel.BaseVoltage", bv);
    const double kv = bus.base_kv;
    checked_float(e, e.eq, "bus " + number, "VoltageLevel.highVoltageLimit", bus.vmax * kv);
    checked_float(e, e.eq, "bus " + number, "VoltageLevel.lowVoltageLimit", bus.vmin * kv);
    close_object(e.eq, "VoltageLevel");
    open_named_object(e.eq, "ConnectivityNode", cn, "CN" + number);
    reference_property(e.eq, "ConnectivityNode.ConnectivityNodeContainer", vl);
    close_object(e.eq, "ConnectivityNode");

    open_named_object(e.tp, "TopologicalNode", node, name);
    reference_property(e.tp, "TopologicalNode.BaseVoltage", bv);
    reference_property(e.tp, "TopologicalNode.ConnectivityNodeContainer", vl);
    close_object(e.tp, "TopologicalNode");
    open_object(e.tp, "ConnectivityNode", cn, true);
    reference_property(e.tp, "ConnectivityNode.TopologicalNode", node);
    close_object(e.tp, "ConnectivityNode");

    const double v = bus.vm * kv;
    if (finite_or_note(e, "bus " + number, "SvVoltage.v", v) &&
        finite_or_note(e, "bus " + number, "SvVoltage.angle", bus.va)) {
      const std::string sv = name_based_mrid("svvoltage", node);
      open_object(e.sv, "SvVoltage", sv, false);
      reference_property(e.sv, "SvVoltage.TopologicalNode", node);
      float_property(e.sv, "SvVoltage.v", v);
      float_property(e.sv, "SvVoltage.angle", bus.va);
      close_object(e.sv, "SvVoltage");
    }
    if (bus.kind == net::BusType::ref && !reference) reference = node;
    if (bus.evhi || bus.evlo) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "bus " + number + ": emergency voltage band (evhi/evlo) has no CGMES slot");
    }
  }
  if (!reference) {
    e.push(codes::EMIT_CGMES_REFERENCE_MISSING,
           "the network has no reference bus; the TopologicalIsland names no angle reference");
  }
  if (!net->buses->empty()) {
    const std::string island = name_based_mrid("topological_island", "case");
    open_named_object(e.sv, "TopologicalIsland", island, "Island");
    if (reference)
      reference_property(e.sv, "TopologicalIsland.AngleRefTopologicalNode", *reference);
    for (const auto& bus : *net->buses) {
      reference_property(e.sv, "TopologicalIsland.TopologicalNodes",
                         e.bus_topological_nodes.at(bus.id));
    }
    close_object(e.sv, "TopologicalIsland");
  }
}

// One terminal of an equipment at a bus: EQ, TP and SSH records.
std::string write_terminal(Emission& e, std::string_view equipment, int number, net::BusNumber bus,
                           bool connected) {
  std::string id = terminal_mrid(equipment, number);
  open_named_object(e.eq, "Terminal", id, std::string("T").append(std::to_string(number)));
  reference_property(e.eq, "Terminal.ConductingEquipment", equipment);
  int_property(e.eq, "ACDCTerminal.sequenceNumber", number);
  reference_property(e.eq, "Terminal.ConnectivityNode", connectivity_node_mrid(bus));
  close_object(e.eq, "Terminal");
  open_object(e.tp, "Terminal", id, true);
  reference_property(e.tp, "Terminal.TopologicalNode", e.bus_topological_nodes.at(bus));
  close_object(e.tp, "Terminal");
  open_object(e.ssh, "Terminal", id, true);
  bool_property(e.ssh, "ACDCTerminal.connected", connected);
  close_object(e.ssh, "Terminal");
  return id;
}

void in_service(Emission& e, std::string_view cls, std::string_view id, bool value) {
  open_object(e.ssh, cls, id, true);
  bool_property(e.ssh, "Equipment.inService", value);
  close_object(e.ssh, cls);
}

void write_loads(Emission& e) {
  const auto& loads = *e.network->loads;
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const auto& l = loads[i];
    const std::string id = record_mrid(net::kLoadType, l.uid, i);
    const std::string subject = "load " + record_name(l.uid, "load", i);
    open_named_object(e.eq, "EnergyConsumer", id, record_name(l.uid, "load", i));
    reference_property(e.eq, "Equipment.EquipmentContainer", voltage_level_mrid(l.bus));
    close_object(e.eq, "EnergyConsumer");
    write_terminal(e, id, 1, l.bus, l.in_service);
    open_object(e.ssh, "EnergyConsumer", id, true);
    bool_property(e.ssh, "Equipment.inService", l.in_service);
    checked_float(e, e.ssh, subject, "EnergyConsumer.p", l.p);
    checked_float(e, e.ssh, subject, "EnergyConsumer.q", l.q);
    close_object(e.ssh, "EnergyConsumer");
    if (l.voltage_model) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             subject + ": the voltage dependence was not written; the load is constant power");
    }
  }
}

double flip(double v) {
  return -v;  // a sign-bit flip: 0 becomes -0, as the reader flips it back
}

void write_generators(Emission& e) {
  const auto& gens = *e.network->generators;
  constexpr double kMax = std::numeric_limits<double>::max();
  for (std::size_t i = 0; i < gens.size(); ++i) {
    const auto& g = gens[i];
    const std::string id = record_mrid(net::kGeneratorType, g.uid, i);
    const std::string name = record_name(g.uid, "generator", i);
    const std::string subject = "generator " + name;
    const std::string unit = name_based_mrid("generating_unit", id);
    const std::string control = name_based_mrid("regulating_control", id);
    const std::string vl = voltage_level_mrid(g.bus);
    open_named_object(e.eq, "GeneratingUnit", unit, name);
    reference_property(e.eq, "Equipment.EquipmentContainer", vl);
    checked_float(e, e.eq, subject, "GeneratingUnit.maxOperatingP", g.pmax);
    checked_float(e, e.eq, subject, "GeneratingUnit.minOperatingP", g.pmin);
    close_object(e.eq, "GeneratingUnit");
    const net::BusNumber regulated = g.regulated_bus.value_or(g.bus);
    const bool has_control = e.buses_by_number.count(regulated) != 0;
    std::string terminal = terminal_mrid(id, 1);
    open_named_object(e.eq, "SynchronousMachine", id, name);
    reference_property(e.eq, "Equipment.EquipmentContainer", vl);
    reference_property(e.eq, "RotatingMachine.GeneratingUnit", unit);
    const double qmax = std::isinf(g.qmax) ? std::copysign(kMax, g.qmax) : g.qmax;
    const double qmin = std::isinf(g.qmin) ? std::copysign(kMax, g.qmin) : g.qmin;
    checked_float(e, e.eq, subject, "SynchronousMachine.maxQ", qmax);
    checked_float(e, e.eq, subject, "SynchronousMachine.minQ", qmin);
    if (g.mbase > 0 && std::isfinite(g.mbase))
      float_property(e.eq, "RotatingMachine.ratedS", g.mbase);
    resource_property(e.eq, "SynchronousMachine.type", kCimNamespace,
                      "SynchronousMachineKind.generator");
    if (has_control) reference_property(e.eq, "RegulatingCondEq.RegulatingControl", control);
    close_object(e.eq, "SynchronousMachine");
    write_terminal(e, id, 1, g.bus, g.in_service);
    if (has_control) {
      // The control regulates at the machine's own terminal when it holds its
      // own bus; a remote bus has no equipment terminal of this machine.
      open_named_object(e.eq, "RegulatingControl", control, name + " voltage control");
      reference_property(e.eq, "RegulatingControl.Terminal", terminal);
      resource_property(e.eq, "RegulatingControl.mode", kCimNamespace,
                        "RegulatingControlModeKind.voltage");
      close_object(e.eq, "RegulatingControl");
      open_object(e.ssh, "RegulatingControl", control, true);
      bool_property(e.ssh, "RegulatingControl.discrete", false);
      bool_property(e.ssh, "RegulatingControl.enabled", g.voltage_regulation_on);
      float_property(e.ssh, "RegulatingControl.targetDeadband", 0.0);
      checked_float(e, e.ssh, subject, "RegulatingControl.targetValue",
                    g.vg * e.base_kv(regulated));
      resource_property(e.ssh, "RegulatingControl.targetValueUnitMultiplier", kCimNamespace,
                        "UnitMultiplier.k");
      close_object(e.ssh, "RegulatingControl");
      if (regulated != g.bus) {
        e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
               subject + ": regulates bus " + std::to_string(regulated) +
                   ", written as a control at the machine's own terminal");
      }
    }
    open_object(e.ssh, "SynchronousMachine", id, true);
    bool_property(e.ssh, "Equipment.inService", g.in_service);
    bool_property(e.ssh, "RegulatingCondEq.controlEnabled", g.voltage_regulation_on);
    checked_float(e, e.ssh, subject, "RotatingMachine.p", flip(g.pg));
    checked_float(e, e.ssh, subject, "RotatingMachine.q", flip(g.qg));
    const auto* bus = e.buses_by_number.at(g.bus);
    int_property(e.ssh, "SynchronousMachine.referencePriority",
                 bus->kind == net::BusType::ref ? 1 : 0);
    resource_property(e.ssh, "SynchronousMachine.operatingMode", kCimNamespace,
                      "SynchronousMachineOperatingMode.generator");
    close_object(e.ssh, "SynchronousMachine");
    if (g.cost)
      e.push(codes::EMIT_CGMES_FIELD_DROPPED, subject + ": the cost curve has no CGMES slot");
  }
}

void write_shunts(Emission& e) {
  const auto& shunts = *e.network->shunts;
  for (std::size_t i = 0; i < shunts.size(); ++i) {
    const auto& s = shunts[i];
    const std::string id = record_mrid(net::kShuntType, s.uid, i);
    const std::string name = record_name(s.uid, "shunt", i);
    const std::string subject = "shunt " + name;
    const double kv = e.base_kv(s.bus);
    const double v2 = kv * kv;
    open_named_object(e.eq, "LinearShuntCompensator", id, name);
    reference_property(e.eq, "Equipment.EquipmentContainer", voltage_level_mrid(s.bus));
    checked_float(e, e.eq, subject, "LinearShuntCompensator.bPerSection", s.b / v2);
    checked_float(e, e.eq, subject, "LinearShuntCompensator.gPerSection", s.g / v2);
    int_property(e.eq, "ShuntCompensator.maximumSections", 1);
    int_property(e.eq, "ShuntCompensator.normalSections", 1);
    float_property(e.eq, "ShuntCompensator.nomU", kv);
    close_object(e.eq, "LinearShuntCompensator");
    write_terminal(e, id, 1, s.bus, s.in_service);
    open_object(e.ssh, "LinearShuntCompensator", id, true);
    bool_property(e.ssh, "Equipment.inService", s.in_service);
    bool_property(e.ssh, "RegulatingCondEq.controlEnabled", false);
    float_property(e.ssh, "ShuntCompensator.sections", 1);
    close_object(e.ssh, "LinearShuntCompensator");
    if (s.control) {
      e.push(codes::EMIT_CGMES_VALUE_COLLAPSED,
             subject + ": the switched blocks and their control were written as one fixed section");
    }
  }
}

// The OperationalLimitType of a rating: permanent, or temporary for the
// given number of seconds.
const std::string& limit_type(Emission& e, int seconds) {
  auto [it, fresh] = e.limit_types.try_emplace(seconds);
  if (!fresh) return it->second;
  const bool permanent = seconds == 0;
  it->second = name_based_mrid("limit_type",
                               permanent ? std::string("patl") : "tatl:" + std::to_string(seconds));
  CgmesDocument& d = e.limit_types_eq;
  open_named_object(d, "OperationalLimitType", it->second,
                    permanent ? std::string("PATL") : "TATL " + std::to_string(seconds));
  resource_property(d, "OperationalLimitType.direction", kCimNamespace,
                    "OperationalLimitDirectionKind.absoluteValue");
  bool_property(d, "OperationalLimitType.isInfiniteDuration", permanent);
  if (!permanent) {
    float_property(d, "OperationalLimitType.acceptableDuration", seconds);
  }
  d.text.append("    <eu:OperationalLimitType.kind rdf:resource=\"")
      .append(kExtensionNamespace)
      .append(permanent ? "LimitKind.patl" : "LimitKind.tatl")
      .append("\"/>\n");
  close_object(d, "OperationalLimitType");
  return it->second;
}

// The three ratings of a branch as apparent power limits at its first
// terminal: rate_a permanent, rate_b for twenty minutes, rate_c for one.
// A zero rating states no limit; a non-finite one is left out with a note.
void write_ratings(Emission& e, std::string_view equipment, const std::string& terminal,
                   std::string_view subject, const net::Branch& b) {
  const std::pair<double, int> ratings[] = {{b.rate_a, 0}, {b.rate_b, 1200}, {b.rate_c, 60}};
  const char* labels[] = {"rate_a", "rate_b", "rate_c"};
  bool any = false;
  for (int k = 0; k < 3; ++k) {
    const double rate = ratings[k].first;
    if (rate == 0) continue;
    if (!finite_or_note(e, subject, labels[k], rate)) continue;
    any = true;
  }
  if (!any) return;
  CgmesDocument& d = e.limit_sets_eq;
  const std::string set = name_based_mrid("rating_set", std::string(equipment));
  open_named_object(d, "OperationalLimitSet", set, "Ratings");
  reference_property(d, "OperationalLimitSet.Terminal", terminal);
  close_object(d, "OperationalLimitSet");
  for (int k = 0; k < 3; ++k) {
    const double rate = ratings[k].first;
    if (rate == 0 || !std::isfinite(rate)) continue;
    const int seconds = ratings[k].second;
    const std::string& type = limit_type(e, seconds);
    const std::string limit = name_based_mrid(
        "source_limit",
        set + ":ApparentPowerLimit:" +
            (seconds ? "temporary:" + std::to_string(seconds) + ":0" : std::string("permanent")));
    open_named_object(d, "ApparentPowerLimit", limit, labels[k]);
    reference_property(d, "OperationalLimit.OperationalLimitSet", set);
    reference_property(d, "OperationalLimit.OperationalLimitType", type);
    float_property(d, "ApparentPowerLimit.normalValue", rate);
    close_object(d, "ApparentPowerLimit");
  }
}

bool is_line(const net::Branch& b, const Emission& e) {
  const double tap = b.tap == 0 ? 1.0 : b.tap;
  return tap == 1.0 && b.shift == 0 && !b.control && e.base_kv(b.from) == e.base_kv(b.to);
}

void write_branches(Emission& e) {
  const auto& branches = *e.network->branches;
  const double base = e.base_mva;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const auto& b = branches[i];
    const std::string id = record_mrid(net::kBranchType, b.uid, i);
    const std::string name = b.name ? *b.name : record_name(b.uid, "branch", i);
    const std::string subject = "branch " + record_name(b.uid, "branch", i);
    const double kv1 = e.base_kv(b.from);
    const double z1 = kv1 * kv1 / base;
    double g_total = 0, b_total = b.b;
    if (b.charging) {
      g_total = b.charging->g_fr + b.charging->g_to;
      b_total = b.charging->b_fr + b.charging->b_to;
    }
    if (is_line(b, e)) {
      open_named_object(e.eq, "ACLineSegment", id, name);
      reference_property(e.eq, "ConductingEquipment.BaseVoltage", base_voltage(e, kv1));
      checked_float(e, e.eq, subject, "ACLineSegment.r", b.r * z1);
      checked_float(e, e.eq, subject, "ACLineSegment.x", b.x * z1);
      checked_float(e, e.eq, subject, "ACLineSegment.bch", b_total / z1);
      checked_float(e, e.eq, subject, "ACLineSegment.gch", g_total / z1);
      close_object(e.eq, "ACLineSegment");
      write_terminal(e, id, 1, b.from, b.in_service);
      write_terminal(e, id, 2, b.to, b.in_service);
      in_service(e, "ACLineSegment", id, b.in_service);
      if (b.charging &&
          (b.charging->b_fr != b.charging->b_to || b.charging->g_fr != b.charging->g_to)) {
        e.push(codes::EMIT_CGMES_VALUE_COLLAPSED,
               subject + ": unequal end charging was written as one line charging, split evenly");
      }
    } else {
      const double kv2 = e.base_kv(b.to);
      const double tap = b.tap == 0 ? 1.0 : b.tap;
      const double rated1 = tap * kv1;
      const double zr = rated1 * rated1 / base;
      const std::string end1 = name_based_mrid("xfend", id + ":1");
      const std::string end2 = name_based_mrid("xfend", id + ":2");
      open_named_object(e.eq, "PowerTransformer", id, name);
      reference_property(e.eq, "Equipment.EquipmentContainer", voltage_level_mrid(b.from));
      close_object(e.eq, "PowerTransformer");
      const std::string t1 = write_terminal(e, id, 1, b.from, b.in_service);
      const std::string t2 = write_terminal(e, id, 2, b.to, b.in_service);
      open_named_object(e.eq, "PowerTransformerEnd", end1, name + " end 1");
      reference_property(e.eq, "PowerTransformerEnd.PowerTransformer", id);
      reference_property(e.eq, "TransformerEnd.Terminal", t1);
      int_property(e.eq, "TransformerEnd.endNumber", 1);
      reference_property(e.eq, "TransformerEnd.BaseVoltage", base_voltage(e, kv1));
      checked_float(e, e.eq, subject, "PowerTransformerEnd.ratedU", rated1);
      checked_float(e, e.eq, subject, "PowerTransformerEnd.r", b.r * zr);
      checked_float(e, e.eq, subject, "PowerTransformerEnd.x", b.x * zr);
      checked_float(e, e.eq, subject, "PowerTransformerEnd.b", b_total / zr);
      checked_float(e, e.eq, subject, "PowerTransformerEnd.g", g_total / zr);
      close_object(e.eq, "PowerTransformerEnd");
      open_named_object(e.eq, "PowerTransformerEnd", end2, name + " end 2");
      reference_property(e.eq, "PowerTransformerEnd.PowerTransformer", id);
      reference_property(e.eq, "TransformerEnd.Terminal", t2);
      int_property(e.eq, "TransformerEnd.endNumber", 2);
      reference_property(e.eq, "TransformerEnd.BaseVoltage", base_voltage(e, kv2));
      checked_float(e, e.eq, subject, "PowerTransformerEnd.ratedU", kv2);
      float_property(e.eq, "PowerTransformerEnd.r", 0);
      float_property(e.eq, "PowerTransformerEnd.x", 0);
      float_property(e.eq, "PowerTransformerEnd.b", 0);
      float_property(e.eq, "PowerTransformerEnd.g", 0);
      close_object(e.eq, "PowerTransformerEnd");
      in_service(e, "PowerTransformer", id, b.in_service);
      if (b.shift != 0) {
        e.push(codes::EMIT_CGMES_FIELD_DROPPED,
               subject + ": the phase shift of " + number_text(b.shift) +
                   " degrees has no phase tap changer in this writer and was not written");
      }
      if (b.control) {
        e.push(codes::EMIT_CGMES_FIELD_DROPPED,
               subject + ": the tap control was not written; the ratio is fixed at rated voltage");
      }
    }
    write_ratings(e, id, terminal_mrid(id, 1), subject, b);
    if (b.solution) {
      const std::pair<double, double> ends[] = {{b.solution->pf, b.solution->qf},
                                                {b.solution->pt, b.solution->qt}};
      for (int k = 0; k < 2; ++k) {
        if (!finite_or_note(e, subject, "SvPowerFlow.p", ends[k].first) ||
            !finite_or_note(e, subject, "SvPowerFlow.q", ends[k].second)) {
          continue;
        }
        const std::string terminal = terminal_mrid(id, k + 1);
        const std::string flow = name_based_mrid("svpowerflow", terminal);
        open_object(e.sv, "SvPowerFlow", flow, false);
        reference_property(e.sv, "SvPowerFlow.Terminal", terminal);
        float_property(e.sv, "SvPowerFlow.p", ends[k].first);
        float_property(e.sv, "SvPowerFlow.q", ends[k].second);
        close_object(e.sv, "SvPowerFlow");
      }
    }
    for (const auto& set : b.rating_sets) {
      e.push(codes::EMIT_CGMES_RATING_SET_DROPPED,
             subject + ": rating set `" + set.name + "` was not written");
    }
  }
}

void write_switches(Emission& e) {
  const auto& switches = *e.network->switches;
  for (std::size_t i = 0; i < switches.size(); ++i) {
    const auto& sw = switches[i];
    const std::string id = record_mrid(net::kSwitchType, sw.uid, i);
    const std::string name = record_name(sw.uid, "switch", i);
    const std::string subject = "switch " + name;
    open_named_object(e.eq, "Breaker", id, name);
    reference_property(e.eq, "Equipment.EquipmentContainer", voltage_level_mrid(sw.from));
    bool_property(e.eq, "Switch.normalOpen", !sw.closed);
    if (sw.current_rating) {
      checked_float(e, e.eq, subject, "Switch.ratedCurrent", *sw.current_rating);
    }
    close_object(e.eq, "Breaker");
    write_terminal(e, id, 1, sw.from, true);
    write_terminal(e, id, 2, sw.to, true);
    open_object(e.ssh, "Breaker", id, true);
    bool_property(e.ssh, "Equipment.inService", true);
    bool_property(e.ssh, "Switch.locked", false);
    bool_property(e.ssh, "Switch.open", !sw.closed);
    close_object(e.ssh, "Breaker");
    if (sw.thermal_rating) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED, subject + ": the thermal rating of " +
                                                  number_text(*sw.thermal_rating) +
                                                  " MVA has no CGMES Switch field");
    }
    if (sw.pf || sw.qf || sw.pt || sw.qt) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED, subject + ": the solved flows were not written");
    }
  }
}

void note_unwritten(Emission& e) {
  const auto& n = e.network;
  auto each = [&](std::size_t count, std::string_view what) {
    for (std::size_t i = 0; i < count; ++i) {
      e.drop(std::string(what) + " " + std::to_string(i + 1) + " was not written");
    }
  };
  each(n->storage->size(), "storage unit");
  each(n->static_var_compensators->size(), "static var compensator");
  each(n->hvdc->size(), "HVDC line");
  each(n->transformers_3w->size(), "three-winding transformer");
  if (!n->areas->empty()) {
    e.push(codes::EMIT_CGMES_AREAS_DROPPED,
           std::to_string(n->areas->size()) + " area(s) were not written: CGMES 3.0 emits none");
  }
  if (n->detailed_connectivity) {
    e.push(codes::EMIT_CGMES_VALUE_COLLAPSED,
           "the detailed connectivity was written as one node per bus");
  }
}

// Every identity an rdf:ID defines, and every "#_" reference, in one pass
// per document: the four documents must form one closed graph.
std::optional<TxError> check_closed(const std::vector<CgmesArtifact>& artifacts) {
  std::unordered_set<std::string_view> defined;
  constexpr std::string_view kId = " rdf:ID=\"_";
  for (const auto& a : artifacts) {
    const std::string_view text = a.content;
    for (auto p = text.find(kId); p != std::string_view::npos; p = text.find(kId, p)) {
      p += kId.size();
      const auto end = text.find('"', p);
      if (end == std::string_view::npos) break;
      if (!defined.insert(text.substr(p, end - p)).second) {
        return emit_error("generated CGMES defines object " + std::string(text.substr(p, end - p)) +
                          " twice");
      }
    }
  }
  for (const auto& a : artifacts) {
    const std::string_view text = a.content;
    for (std::string_view marker :
         {std::string_view(" rdf:resource=\"#_"), std::string_view(" rdf:about=\"#_")}) {
      for (auto p = text.find(marker); p != std::string_view::npos; p = text.find(marker, p)) {
        p += marker.size();
        const auto end = text.find('"', p);
        if (end == std::string_view::npos) break;
        if (!defined.count(text.substr(p, end - p))) {
          return emit_error(a.name + " refers to object " + std::string(text.substr(p, end - p)) +
                            ", which no generated document defines");
        }
      }
    }
  }
  return std::nullopt;
}

// Reads the four documents back; a failure is the writer's own fault.
std::optional<TxError> self_check(const std::vector<CgmesArtifact>& artifacts) {
  if (auto err = check_closed(artifacts)) return err;
  std::vector<cgmes::CgmesDocument> set;
  set.reserve(artifacts.size());
  for (const auto& a : artifacts) set.push_back(cgmes::CgmesDocument{a.name, a.content});
  collect::FindingCollector findings;
  auto back = cgmes_read(std::move(set), std::nullopt, findings);
  if (!back.ok()) {
    return emit_error("the written documents do not read back: " + back.error().display());
  }
  return std::nullopt;
}

}  // namespace

TxResult<CgmesOutput> cgmes_write(const net::BalancedNetwork& input) {
  if (auto err = net::validate_network(input, "network")) {
    return emit_error("network validation failed before CGMES emission: " + err->display());
  }
  net::BalancedNetwork repaired = input;
  std::size_t bad_buses = 0, unbounded = 0;
  std::string sample;
  for (const auto& b : *input->buses) {
    if (!(b.base_kv > 0 && std::isfinite(b.base_kv))) {
      if (bad_buses < 5) sample += (bad_buses ? ", " : "") + std::to_string(b.id);
      if (bad_buses == 5) sample += ", ...";
      ++bad_buses;
    }
  }
  for (const auto& g : *input->generators) unbounded += std::isinf(g.qmin) + std::isinf(g.qmax);
  if (bad_buses) {
    for (auto& b : repaired.make_mut().buses.mut())
      if (!(b.base_kv > 0 && std::isfinite(b.base_kv))) b.base_kv = 1.0;
  }
  Emission e(repaired);
  e.base_mva =
      repaired->base_mva > 0 && std::isfinite(repaired->base_mva) ? repaired->base_mva : 100.0;
  for (const auto& b : *repaired->buses) e.buses_by_number.try_emplace(b.id, &b);
  if (unbounded) {
    e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
           std::to_string(unbounded) +
               " unbounded reactive limit(s) written as the largest finite double: a CGMES "
               "SynchronousMachine states minQ and maxQ as numbers and has no spelling for an "
               "absent bound, which is how PowSybl states one");
  }
  if (bad_buses) {
    e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
           std::to_string(bad_buses) +
               " bus(es) state no nominal voltage; a CGMES BaseVoltage requires one, so each was "
               "written at 1 kV, on which the ohm, siemens, and kV values are computed: bus " +
               sample);
  }
  if (std::abs(repaired->base_mva - 100.0) > 1e-9) {
    e.push(codes::EMIT_CGMES_VALUE_COLLAPSED,
           "system base " + number_text(repaired->base_mva) +
               " MVA: CGMES carries no MVA base, so a reparse lands per-unit values on 100 MVA");
  }
  index_metadata(e);
  for (const auto& b : *repaired->buses) {
    e.bus_topological_nodes.try_emplace(
        b.id, b.uid ? uid_or_derived("bus", *b.uid) : name_based_mrid("bus", std::to_string(b.id)));
  }
  for (CgmesDocument* d : {&e.eq, &e.tp, &e.ssh, &e.sv, &e.limit_types_eq, &e.limit_sets_eq}) {
    d->identity_metadata = &e.identity_metadata;
  }

  write_buses(e);
  write_loads(e);
  write_generators(e);
  write_shunts(e);
  write_branches(e);
  write_switches(e);
  note_unwritten(e);
  e.eq.text += e.limit_types_eq.text;
  e.eq.text += e.limit_sets_eq.text;

  const std::string case_name = repaired->name.empty() ? "case" : repaired->name;
  const std::string model_name = "kelvane_" + name_based_mrid("model_set", case_name);
  std::string date;
  if (repaired->case_metadata && repaired->case_metadata->case_date) {
    date = *repaired->case_metadata->case_date;
  } else {
    e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
           "case date is absent; CGMES Model.scenarioTime and Model.created use "
           "2000-01-01T00:00:00Z");
    date = std::string(kDefaultCaseDate);
  }
  auto model = [&](std::string_view abbr) {
    return name_based_mrid("model", model_name + ":" + std::string(abbr));
  };
  const std::string eq_model = model("EQ"), tp_model = model("TP"), ssh_model = model("SSH"),
                    sv_model = model("SV");
  const CgmesNamespaces ns;
  CgmesOutput out;
  out.artifacts.push_back({model_name + "_EQ.xml", wrap_document(ns, kEqProfile, eq_model,
                                                                 case_name, date, {}, e.eq.text)});
  out.artifacts.push_back(
      {model_name + "_TP.xml",
       wrap_document(ns, kTpProfile, tp_model, case_name, date, {eq_model}, e.tp.text)});
  out.artifacts.push_back(
      {model_name + "_SSH.xml",
       wrap_document(ns, kSshProfile, ssh_model, case_name, date, {eq_model}, e.ssh.text)});
  out.artifacts.push_back(
      {model_name + "_SV.xml",
       wrap_document(ns, kSvProfile, sv_model, case_name, date, {tp_model, ssh_model}, e.sv.text)});
  if (auto err = self_check(out.artifacts)) return std::move(*err);
  out.notes = std::move(e.notes);
  return out;
}

}  // namespace kelvane::tx::format::cgmes::write
