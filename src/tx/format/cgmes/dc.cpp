// The DC model: converter units, DC nodes, grounds, busbars, lines, series
// devices, switches and converters, kept as detail tables.
#include <algorithm>
#include <cstring>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/table/flat_table.hpp"
#include "tx/format/cgmes/equipment.hpp"

// Rows start from their identity; every other field is filled or left absent.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kelvane::tx::format::cgmes::read {

namespace codes = core::diagnostic::codes;
namespace net = network;
using core::num::plain;

// Evaluates `expr` once, returns its error from the enclosing function, or else declares `var` in
// the current scope with the value moved out. It expands to several statements, so it cannot be
// the body of an unbraced `if` or loop, and two uses in one scope need different names because
// `var_r` is declared as well. The enclosing return type must be constructible from the error,
// which holds for both `TxResult<...>` and `std::optional<TxError>` here.
#define KV_TRY(var, expr)                          \
  auto var##_r = (expr);                           \
  if (!var##_r) return std::move(var##_r).error(); \
  auto var = std::move(var##_r).value()

// Assigns what `property_f64` gives, including its empty optional, so an unstated property
// overwrites whatever `field` held before. The `do`/`while (0)` wrapper makes the macro one
// statement, and the DCSeriesDevice fallback relies on that by using it under an unbraced `if`. A
// failed read returns from the enclosing function and leaves `field` as it was.
#define KV_NUMBER(store, id, property, field)    \
  do {                                           \
    auto n_ = property_f64(store, id, property); \
    if (!n_) return std::move(n_).error();       \
    field = n_.value();                          \
  } while (0)

namespace {

using DcTerminalIndex = TextMap<std::vector<std::string>>;

// Compares representations with no tolerance, so 320 and 320.0000001 count as different rated
// voltages. Bitwise comparison would separate 0.0 from -0.0, but the callers only pass values that
// have already passed a `> 0` test, and for those it agrees with ordinary equality.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Maps each equipment id to the ids of its DC terminals in a fixed order. That order carries
// meaning: position 0 becomes terminal 1 of a record and position 1 becomes terminal 2, so
// changing the sort swaps the ends of lines, switches and converters. Equipment without any DC
// terminal has no entry at all, which the lookups treat the same as having too few terminals.
TxResult<DcTerminalIndex> build_terminal_index(const CgmesObjectStore& store) {
  struct Entry {
    std::optional<std::uint32_t> number;
    std::string terminal;
  };
  TextMap<std::vector<Entry>> lists;
  // Each terminal class names its equipment through its own property, so the pairs must stay
  // matched. DCTerminal is collected first, which decides the order between terminals that carry
  // the same sequence number.
  const std::pair<const char*, const char*> classes[] = {
      {"DCTerminal", "DCTerminal.DCConductingEquipment"},
      {"ACDCConverterDCTerminal", "ACDCConverterDCTerminal.DCConductingEquipment"}};
  for (const auto& [cls, property] : classes)
    for (std::size_t i : objects_of_class(store, cls)) {
      const std::string_view t = object_id_at(store, i);
      auto equipment = property_reference(store, t, property);
      // A terminal that names no equipment is dropped before its sequence number is read, so a
      // malformed number matters only on a terminal that is attached to something. There it fails
      // the whole index.
      if (!equipment) continue;
      KV_TRY(number, property_u32(store, t, "ACDCTerminal.sequenceNumber"));
      lists[*equipment].push_back(Entry{number, std::string(t)});
    }
  DcTerminalIndex index;
  for (auto& [equipment, entries] : lists) {
    // Numbered terminals come first in ascending order, then unnumbered ones by id. For example,
    // terminals numbered 2 and 1 together with unnumbered `b` and `a` end up as 1, 2, `a`, `b`.
    // Duplicate numbers compare equal, and the stable sort then keeps the order in which they were
    // collected.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.number && b.number) return *a.number < *b.number;
      if (a.number || b.number) return a.number.has_value();
      return a.terminal < b.terminal;
    });
    auto& out = index[equipment];
    for (auto& e : entries) out.push_back(std::move(e.terminal));
  }
  return index;
}

// Builds the record of the terminal at zero-based `position`. An empty optional inside a
// successful result means the equipment has no such terminal, and the caller decides whether to
// skip the equipment. An error means that a terminal exists but states something that cannot be
// read.
TxResult<std::optional<net::DcTerminal>> read_dc_terminal(const CgmesObjectStore& store,
                                                          const DcTerminalIndex& index,
                                                          std::string_view equipment,
                                                          std::size_t position) {
  using R = std::optional<net::DcTerminal>;
  const auto it = index.find(equipment);
  if (it == index.end() || position >= it->second.size()) return R{};
  const std::string& t = it->second[position];
  net::DcTerminal out;
  KV_TRY(id, component_id("dc_terminal", t));
  out.component = std::move(id);
  KV_TRY(number, property_u32(store, t, "ACDCTerminal.sequenceNumber"));
  out.sequence_number = number;
  if (auto node = property_reference(store, t, "DCBaseTerminal.DCNode")) {
    KV_TRY(nid, component_id("dc_node", *node));
    out.dc_node = std::move(nid);
  }
  // A DC topological node that is a DCNode (one identity for both) is the
  // node the terminal stands on.
  if (auto node = property_reference(store, t, "DCBaseTerminal.DCTopologicalNode")) {
    if (object_class(store, *node) == "DCNode") {
      // A node given through DCBaseTerminal.DCNode was read above and takes precedence; this
      // reference only fills the gap. In either case `dc_topological_node` stays unset here,
      // because the target is not a separate topological node.
      if (!out.dc_node) {
        KV_TRY(nid, component_id("dc_node", *node));
        out.dc_node = std::move(nid);
      }
    } else {
      KV_TRY(nid, component_id("dc_topological_node", *node));
      out.dc_topological_node = std::move(nid);
    }
  }
  // An unstated polarity leaves the field alone, but an unknown word fails the read. This is
  // stricter than the converter control and operating modes, where an unknown word only adds a
  // finding.
  if (auto polarity = property_reference(store, t, "ACDCConverterDCTerminal.polarity")) {
    const auto word = after_last_dot(*polarity);
    if (word == "positive")
      out.polarity = net::DcPolarity::positive;
    else if (word == "middle")
      out.polarity = net::DcPolarity::middle;
    else if (word == "negative")
      out.polarity = net::DcPolarity::negative;
    else
      return read_error("ACDCConverterDCTerminal `" + t + "` has unknown polarity `" +
                        std::string(word) + "`");
  }
  // The flag stays optional, so an unstated connection remains distinct from a stated `false`.
  // `read_dc_switch_records` depends on that difference when it works out whether a switch is
  // open.
  KV_TRY(connected, property_bool(store, t, "ACDCTerminal.connected"));
  out.connected = connected;
  return R{std::move(out)};
}

// Finds the single rated voltage shared by the converters contained in `unit`, on behalf of
// equipment that states none itself. Converters without a value are passed over, and repeated
// equal values collapse into one. Converters stating 500, 500 and nothing give 500; 500 and 320
// fail as conflicting; no stated value at all fails too. `label` and `equipment` serve only the
// messages.
TxResult<double> converter_unit_rated_udc(const CgmesObjectStore& store, std::string_view label,
                                          std::string_view equipment, std::string_view unit) {
  const std::string head = "CGMES 2.4.15 " + std::string(label) + " `" + std::string(equipment) +
                           "` has no DCConductingEquipment.ratedUdc";
  std::vector<double> values;
  const auto contained = reverse_references(store, "Equipment.EquipmentContainer", unit);
  // The contained objects are scanned once per converter class, so VsConverter values precede
  // CsConverter values in the conflict message whatever their order in the container. Other
  // equipment in the unit is ignored.
  for (std::string_view cls : {"VsConverter", "CsConverter"})
    for (const auto& c : contained) {
      if (object_class(store, c) != cls) continue;
      KV_TRY(v, property_f64(store, c, "ACDCConverter.ratedUdc"));
      if (!v) continue;
      // The negated form also catches NaN, for which every ordered comparison is false; `*v <= 0`
      // would let it through. A bad value fails at once, even if another converter in the unit has
      // a usable one.
      if (!(*v > 0))
        return read_error(
            head + "; converter `" + c + "` in DCConverterUnit `" + std::string(unit) +
            "` has nonpositive or nonfinite ACDCConverter.ratedUdc `" + plain(*v) + "`");
      if (std::none_of(values.begin(), values.end(), [&](double x) { return same_bits(x, *v); }))
        values.push_back(*v);
    }
  if (values.empty())
    return read_error(head + " and DCConverterUnit `" + std::string(unit) +
                      "` has no explicit positive ACDCConverter.ratedUdc");
  if (values.size() > 1) {
    std::string list;
    for (std::size_t k = 0; k < values.size(); ++k) list += (k ? ", " : "") + plain(values[k]);
    return read_error(head + " and DCConverterUnit `" + std::string(unit) +
                      "` has conflicting ACDCConverter.ratedUdc values: " + list);
  }
  return values.front();
}

// Supplies a voltage for a ground that states none, and leaves a finding on either successful
// path. An empty result is a success and means the ground stays without a voltage. Once the ground
// does sit in a DCConverterUnit, however, missing or conflicting converter voltages there are
// errors, not a reason to leave the field empty.
TxResult<std::optional<double>> derive_dc_ground_rated_udc(const CgmesObjectStore& store,
                                                           std::string_view ground,
                                                           CgmesFindingSink& sink) {
  const auto unit = property_reference(store, ground, "Equipment.EquipmentContainer");
  // A ground outside every converter unit has no rated voltage to take (a
  // ground's voltage is 0; the IIDM tools export it so).
  if (!unit || object_class(store, *unit) != "DCConverterUnit") {
    sink.add("CGMES 2.4.15 DCGround `" + std::string(ground) +
                 "` has no DCConductingEquipment.ratedUdc and is not contained by a "
                 "DCConverterUnit; it is kept without a rated DC voltage",
             &codes::READ_CGMES_VALUE_DEFAULTED);
    return std::optional<double>{};
  }
  KV_TRY(kv, converter_unit_rated_udc(store, "DCGround", ground, *unit));
  sink.add("CGMES 2.4.15 DCGround `" + std::string(ground) +
               "` has no DCConductingEquipment.ratedUdc; derived " + plain(kv) +
               " kV from the unique positive ACDCConverter.ratedUdc in DCConverterUnit `" + *unit +
               "`",
           &codes::READ_CGMES_VALUE_APPROXIMATED);
  return std::optional<double>{kv};
}

// The one positive ACDCConverter.ratedUdc of the converters with a DC
// terminal at `node` (a DCNode or DCTopologicalNode), else nothing and
// `why` says why, as the tail of a message.
std::optional<double> node_converter_rated_udc(const CgmesObjectStore& store,
                                               std::string_view node, std::string& why) {
  std::vector<double> values;
  // The node may be referenced under either property, so both reverse lookups are made. A
  // converter reached twice, through two terminals or through both properties, adds its value only
  // once because of the duplicate test below.
  for (std::string_view via : {"DCBaseTerminal.DCNode", "DCBaseTerminal.DCTopologicalNode"})
    for (const auto& t : reverse_references(store, via, node)) {
      const auto converter =
          property_reference(store, t, "ACDCConverterDCTerminal.DCConductingEquipment");
      if (!converter) continue;
      const auto v = property_f64(store, *converter, "ACDCConverter.ratedUdc");
      // A value that fails to read, is absent or is not positive is passed over here, whereas
      // `converter_unit_rated_udc` turns a failed or nonpositive value into an error. If such
      // values are all there is, the outcome is the "no converter there states" reason.
      if (!v || !v.value() || !(*v.value() > 0)) continue;
      if (std::none_of(values.begin(), values.end(),
                       [&](double x) { return same_bits(x, *v.value()); }))
        values.push_back(*v.value());
    }
  // `why` is written only on the two paths that return nothing, so a caller may read it only after
  // an empty result.
  if (values.size() == 1) return values.front();
  if (values.empty()) {
    why = " and no converter there states a positive ACDCConverter.ratedUdc";
    return std::nullopt;
  }
  std::string list;
  for (std::size_t k = 0; k < values.size(); ++k) list += (k ? ", " : "") + plain(values[k]);
  why = " and the converters there have conflicting ACDCConverter.ratedUdc values: " + list;
  return std::nullopt;
}

// Derives the voltage of a line by resolving each end on its own and then requiring both ends to
// agree. An end takes the voltage of the DCConverterUnit that contains its node, or else that of
// the converters attached to the node. With 320 at both ends the line gets 320; with 320 and 500
// the read fails. Unlike the ground derivation, there is no outcome without a value: the result is
// a voltage or an error.
TxResult<double> derive_dc_line_rated_udc(const CgmesObjectStore& store,
                                          const DcTerminalIndex& index, std::string_view line,
                                          CgmesFindingSink& sink) {
  const std::string head = "CGMES 2.4.15 DCLineSegment `" + std::string(line) +
                           "` has no DCConductingEquipment.ratedUdc";
  const auto it = index.find(line);
  // This is stricter than `two_terminals`, which takes the first two entries and ignores the rest.
  // A line with three DC terminals is therefore accepted when it states its own voltage and
  // rejected when the voltage has to be derived.
  if (it == index.end() || it->second.size() != 2)
    return read_error(head + " and does not have exactly two DC terminals");
  // `units[k]` stays empty when end `k` is resolved through the converters at its node. The test
  // after the loop uses that emptiness to choose the wording of the messages, so it must be set
  // only on the unit path.
  std::string nodes[2], units[2];
  double kv[2];
  for (int k = 0; k < 2; ++k) {
    const std::string& t = it->second[k];
    std::optional<std::string> container;
    if (auto node = property_reference(store, t, "DCBaseTerminal.DCNode")) {
      nodes[k] = *node;
      container = property_reference(store, *node, "DCNode.DCEquipmentContainer");
    } else if (auto tn = property_reference(store, t, "DCBaseTerminal.DCTopologicalNode")) {
      nodes[k] = *tn;
      container = property_reference(store, *tn, "DCTopologicalNode.DCEquipmentContainer");
    } else {
      return read_error(head + "; terminal `" + t +
                        "` has neither DCBaseTerminal.DCNode nor DCBaseTerminal.DCTopologicalNode");
    }
    // A container of another class is treated like no container, and the end falls through to the
    // converters at its node. Once a DCConverterUnit is found there is no such fallback: a failure
    // inside the unit ends the derivation.
    if (container && object_class(store, *container) == "DCConverterUnit") {
      units[k] = *container;
      KV_TRY(v, converter_unit_rated_udc(store, "DCLineSegment", line, units[k]));
      kv[k] = v;
      continue;
    }
    // A DC bus-branch model (pypowsybl saves one) has no converter units:
    // the converters at the node give the rated voltage.
    std::string why;
    const auto at_node = node_converter_rated_udc(store, nodes[k], why);
    if (!at_node)
      return read_error(head + "; endpoint node `" + nodes[k] +
                        "` is not contained by a DCConverterUnit" + why);
    kv[k] = *at_node;
  }
  // One end without a unit is enough to take this branch, since the unit wording below needs both
  // names. The agreement rule is the same in both branches; only the text of the finding or error
  // differs.
  if (units[0].empty() || units[1].empty()) {
    if (!same_bits(kv[0], kv[1]))
      return read_error(head + "; the converters at endpoint node `" + nodes[0] +
                        "` have ACDCConverter.ratedUdc " + plain(kv[0]) +
                        " kV but those at endpoint node `" + nodes[1] + "` have " + plain(kv[1]) +
                        " kV");
    sink.add(head + "; derived " + plain(kv[0]) + " kV from the ACDCConverter.ratedUdc of the " +
                 "converters at its endpoint nodes `" + nodes[0] + "` and `" + nodes[1] + "`",
             &codes::READ_CGMES_VALUE_APPROXIMATED);
    return kv[0];
  }
  if (!same_bits(kv[0], kv[1]))
    return read_error(head + "; endpoint DCConverterUnit `" + units[0] +
                      "` has ACDCConverter.ratedUdc " + plain(kv[0]) +
                      " kV but endpoint DCConverterUnit `" + units[1] + "` has " + plain(kv[1]) +
                      " kV");
  sink.add(head + "; derived " + plain(kv[0]) + " kV because terminal `" + it->second[0] +
               "` node `" + nodes[0] + "` belongs to DCConverterUnit `" + units[0] +
               "` and terminal `" + it->second[1] + "` node `" + nodes[1] +
               "` belongs to DCConverterUnit `" + units[1] +
               "`, and both units have the same unique positive ACDCConverter.ratedUdc",
           &codes::READ_CGMES_VALUE_APPROXIMATED);
  return kv[0];
}

// Both DC terminals of a two-terminal object, or none with the skip note.
TxResult<std::optional<std::pair<net::DcTerminal, net::DcTerminal>>> two_terminals(
    const CgmesObjectStore& store, const DcTerminalIndex& index, std::string_view cls,
    std::string_view id, CgmesFindingSink& sink) {
  using R = std::optional<std::pair<net::DcTerminal, net::DcTerminal>>;
  // Positions 0 and 1 follow the order set by `build_terminal_index`, and any further terminals
  // are ignored. A missing terminal produces a finding and an empty result, on which callers move
  // to the next object, while a malformed terminal is an error that stops the read.
  KV_TRY(t1, read_dc_terminal(store, index, id, 0));
  KV_TRY(t2, read_dc_terminal(store, index, id, 1));
  if (!t1 || !t2) {
    sink.add(std::string(cls) + " " + object_name(store, id) +
             ": fewer than two DC terminals; skipped");
    return R{};
  }
  return R{std::pair{std::move(*t1), std::move(*t2)}};
}

// Translates the control word of a converter, using a separate vocabulary for each class because
// the two spell the same mode differently: `udc` on a VsConverter and `dcVoltage` on a CsConverter
// both give `dc_voltage`. An unstated mode returns nothing silently, and an unknown word returns
// nothing with a finding, so this step cannot fail the read.
std::optional<net::ConverterControlMode> p_pcc_control(const CgmesObjectStore& store,
                                                       std::string_view id, std::string_view cls,
                                                       CgmesFindingSink& sink) {
  using M = net::ConverterControlMode;
  const std::string property = std::string(cls) + ".pPccControl";
  const auto ref = property_reference(store, id, property);
  if (!ref) return std::nullopt;
  const auto word = after_last_dot(*ref);
  if (cls == "VsConverter") {
    if (word == "pPcc") return M::active_power_at_pcc;
    if (word == "udc") return M::dc_voltage;
    if (word == "pPccAndUdcDroop") return M::active_power_at_pcc_and_dc_voltage_droop;
    if (word == "pPccAndUdcDroopWithCompensation")
      return M::active_power_at_pcc_and_dc_voltage_droop_with_compensation;
    if (word == "pPccAndUdcDroopPilot") return M::active_power_at_pcc_and_dc_voltage_droop_pilot;
  } else {
    if (word == "activePower") return M::active_power_at_pcc;
    if (word == "dcVoltage") return M::dc_voltage;
    if (word == "dcCurrent") return M::dc_current;
  }
  sink.add(std::string(cls) + " " + object_name(store, id) + ": " + property + " `" +
           std::string(word) + "` is unknown and was not assigned");
  return std::nullopt;
}

// Has three successful outcomes: the converter's own terminal 1 when no PCC terminal is stated,
// the equipment and terminal number behind a stated one, or nothing when the stated terminal names
// no conducting equipment. In the last case it does not fall back to the converter itself.
TxResult<std::optional<net::TerminalReference>> pcc_terminal(const CgmesObjectStore& store,
                                                             std::string_view id) {
  using R = std::optional<net::TerminalReference>;
  const auto terminal = property_reference(store, id, "ACDCConverter.PccTerminal");
  // Without a stated point of common coupling the converter couples at its
  // own AC terminal, as the IIDM tools read it.
  if (!terminal) {
    KV_TRY(own, component_id(component_type_of_class(object_class(store, id).value_or("")), id));
    return R{net::TerminalReference{std::move(own), 1}};
  }
  const auto equipment = property_reference(store, *terminal, "Terminal.ConductingEquipment");
  if (!equipment) return R{};
  KV_TRY(stated, property_u32(store, *terminal, "ACDCTerminal.sequenceNumber"));
  // A terminal without a sequence number counts as terminal 1, so `number` holds a value from here
  // on and can be dereferenced unchecked.
  const auto number = stated ? stated : std::optional<std::uint32_t>{1};
  // The limit must be tested before the cast to `std::uint8_t` below, which would otherwise wrap:
  // 256 would become 0 and 257 would pass for terminal 1.
  if (*number > 255)
    return read_error("Terminal `" + *terminal + "` sequence number " + std::to_string(*number) +
                      " exceeds 255");
  KV_TRY(eid, component_id(component_type_of_class(object_class(store, *equipment).value_or("")),
                           *equipment));
  return R{net::TerminalReference{std::move(eid), static_cast<std::uint8_t>(*number)}};
}

// The fields both converter kinds share, up to the PCC terminal.
template <class Row>
std::optional<TxError> read_converter_common(const CgmesObjectStore& store, std::string_view id,
                                             std::string_view cls, CgmesFindingSink& sink,
                                             Row& row) {
  // `Row` can be any type with these field names, so renaming a field in one converter record
  // breaks the instantiation for that record. An error returns with `row` partly filled; the
  // caller must then drop the row, as `read_converters` does.
  auto unit = equipment_container_id(store, id);
  if (!unit) return std::move(unit).error();
  row.dc_converter_unit = std::move(unit).value();
  KV_NUMBER(store, id, "ACDCConverter.baseS", row.base_apparent_power_mva);
  KV_NUMBER(store, id, "ACDCConverter.minP", row.minimum_active_power_mw);
  KV_NUMBER(store, id, "ACDCConverter.maxP", row.maximum_active_power_mw);
  KV_NUMBER(store, id, "ACDCConverter.minUdc", row.minimum_dc_voltage_kv);
  KV_NUMBER(store, id, "ACDCConverter.maxUdc", row.maximum_dc_voltage_kv);
  KV_NUMBER(store, id, "ACDCConverter.ratedUdc", row.rated_dc_voltage_kv);
  KV_NUMBER(store, id, "ACDCConverter.valveU0", row.valve_u0_kv);
  auto valves = property_u32(store, id, "ACDCConverter.numberOfValves");
  if (!valves) return std::move(valves).error();
  row.number_of_valves = valves.value();
  KV_NUMBER(store, id, "ACDCConverter.idleLoss", row.idle_loss_mw);
  KV_NUMBER(store, id, "ACDCConverter.switchingLoss", row.switching_loss_mw_per_ampere);
  KV_NUMBER(store, id, "ACDCConverter.resistiveLoss", row.resistive_loss_ohm);
  // Unlike the numeric reads around it, this one has no error to check: an unknown mode goes to
  // `sink` and the field is left empty.
  row.control_mode = p_pcc_control(store, id, cls, sink);
  KV_NUMBER(store, id, "ACDCConverter.p", row.active_power_at_pcc_mw);
  KV_NUMBER(store, id, "ACDCConverter.q", row.reactive_power_at_pcc_mvar);
  KV_NUMBER(store, id, "ACDCConverter.targetPpcc", row.target_active_power_mw);
  KV_NUMBER(store, id, "ACDCConverter.targetUdc", row.target_dc_voltage_kv);
  auto pcc = pcc_terminal(store, id);
  if (!pcc) return std::move(pcc).error();
  row.pcc_terminal = std::move(pcc).value();
  return std::nullopt;
}

// Reads the remaining shared fields after those specific to one converter kind. The position of
// the call has no effect on the values; it decides which error is returned when several properties
// of one converter are malformed, since the first failure ends the read.
template <class Row>
std::optional<TxError> read_converter_tail(const CgmesObjectStore& store, std::string_view id,
                                           Row& row) {
  KV_NUMBER(store, id, "ACDCConverter.poleLossP", row.pole_loss_active_power_mw);
  KV_NUMBER(store, id, "ACDCConverter.idc", row.dc_current_a);
  KV_NUMBER(store, id, "ACDCConverter.uc", row.ac_voltage_kv);
  KV_NUMBER(store, id, "ACDCConverter.udc", row.dc_voltage_kv);
  return std::nullopt;
}

// Reads the two converter kinds with the same sequence: terminals, identity, shared fields, own
// fields, tail, then the push. A row enters `out` only once it is complete. A converter with fewer
// than two DC terminals is skipped with a finding, while a malformed value abandons the whole
// read, including converters already pushed.
std::optional<TxError> read_converters(const CgmesObjectStore& store, const DcTerminalIndex& index,
                                       CgmesFindingSink& sink, net::DetailedConnectivity& out) {
  for (std::size_t i : objects_of_class(store, "VsConverter")) {
    const std::string id(object_id_at(store, i));
    auto terminals = two_terminals(store, index, "VsConverter", id, sink);
    if (!terminals) return std::move(terminals).error();
    if (!terminals.value()) continue;
    auto cid = component_id("voltage_source_converter", id);
    if (!cid) return std::move(cid).error();
    // The terminals are moved out of the result pair here, so `terminals` must not be used again
    // in this iteration. The unit starts empty and is filled by `read_converter_common`.
    net::VoltageSourceConverter row{.component = std::move(cid).value(),
                                    .dc_converter_unit = std::nullopt,
                                    .dc_terminal1 = std::move(terminals.value()->first),
                                    .dc_terminal2 = std::move(terminals.value()->second)};
    if (auto e = read_converter_common(store, id, "VsConverter", sink, row)) return e;
    KV_NUMBER(store, id, "VsConverter.droop", row.droop);
    KV_NUMBER(store, id, "VsConverter.droopCompensation", row.droop_compensation);
    KV_NUMBER(store, id, "VsConverter.qShare", row.q_share);
    KV_NUMBER(store, id, "VsConverter.maxModulationIndex", row.maximum_modulation_index);
    KV_NUMBER(store, id, "VsConverter.maxValveCurrent", row.maximum_valve_current_a);
    // The regulator flag is assigned only for the two known words. With no stated control, or an
    // unknown one, it keeps the state the row began with, so "not stated" is not turned into
    // "off".
    if (auto q = property_reference(store, id, "VsConverter.qPccControl")) {
      const auto word = after_last_dot(*q);
      if (word == "voltagePcc")
        row.voltage_regulator_on = true;
      else if (word == "reactivePcc")
        row.voltage_regulator_on = false;
      else
        sink.add("VsConverter " + object_name(store, id) + ": VsConverter.qPccControl `" +
                 std::string(word) + "` is unknown and was not assigned");
    }
    KV_NUMBER(store, id, "VsConverter.targetUpcc", row.voltage_setpoint_kv);
    KV_NUMBER(store, id, "VsConverter.targetQpcc", row.reactive_power_setpoint_mvar);
    // A curve that fails to read stops everything, but one that reads successfully without giving
    // a curve leaves `reactive_limits` unset and the converter is still kept.
    if (auto curve = property_reference(store, id, "VsConverter.CapabilityCurve")) {
      auto c = read_capability_curve(store, *curve, "VsCapabilityCurve", sink);
      if (!c) return std::move(c).error();
      if (c.value()) row.reactive_limits = net::ReactiveLimits{std::move(*c.value())};
    }
    if (auto e = read_converter_tail(store, id, row)) return e;
    KV_NUMBER(store, id, "VsConverter.delta", row.delta_degrees);
    KV_NUMBER(store, id, "VsConverter.uf", row.uf_kv);
    KV_NUMBER(store, id, "VsConverter.uv", row.uv_kv);
    out.voltage_source_converters.push_back(std::move(row));
  }
  for (std::size_t i : objects_of_class(store, "CsConverter")) {
    const std::string id(object_id_at(store, i));
    auto terminals = two_terminals(store, index, "CsConverter", id, sink);
    if (!terminals) return std::move(terminals).error();
    if (!terminals.value()) continue;
    auto cid = component_id("line_commutated_converter", id);
    if (!cid) return std::move(cid).error();
    net::LineCommutatedConverter row{.component = std::move(cid).value(),
                                     .dc_converter_unit = std::nullopt,
                                     .dc_terminal1 = std::move(terminals.value()->first),
                                     .dc_terminal2 = std::move(terminals.value()->second)};
    if (auto e = read_converter_common(store, id, "CsConverter", sink, row)) return e;
    // An unknown operating mode costs only this field and adds a finding; the converter stays in
    // the table. Compare the operation mode of a DCConverterUnit, where an unknown word is an
    // error.
    if (auto mode = property_reference(store, id, "CsConverter.operatingMode")) {
      const auto word = after_last_dot(*mode);
      if (word == "rectifier")
        row.operating_mode = net::LccOperatingMode::rectifier;
      else if (word == "inverter")
        row.operating_mode = net::LccOperatingMode::inverter;
      else
        sink.add("CsConverter " + object_name(store, id) + ": CsConverter.operatingMode `" +
                 std::string(word) + "` is unknown and was not assigned");
    }
    KV_NUMBER(store, id, "CsConverter.ratedIdc", row.rated_dc_current_a);
    KV_NUMBER(store, id, "CsConverter.minAlpha", row.minimum_alpha_degrees);
    KV_NUMBER(store, id, "CsConverter.maxAlpha", row.maximum_alpha_degrees);
    KV_NUMBER(store, id, "CsConverter.minGamma", row.minimum_gamma_degrees);
    KV_NUMBER(store, id, "CsConverter.maxGamma", row.maximum_gamma_degrees);
    KV_NUMBER(store, id, "CsConverter.targetAlpha", row.target_alpha_degrees);
    KV_NUMBER(store, id, "CsConverter.targetGamma", row.target_gamma_degrees);
    KV_NUMBER(store, id, "CsConverter.targetIdc", row.target_dc_current_a);
    if (auto e = read_converter_tail(store, id, row)) return e;
    KV_NUMBER(store, id, "CsConverter.alpha", row.alpha_degrees);
    KV_NUMBER(store, id, "CsConverter.gamma", row.gamma_degrees);
    out.line_commutated_converters.push_back(std::move(row));
  }
  return std::nullopt;
}

// The identity of an optional reference's target.
TxResult<std::optional<net::ComponentId>> dc_target_id(std::string_view type,
                                                       const std::optional<std::string>& target) {
  // An unstated reference is a success without an identity. The target is not looked up in the
  // store, so an id returned here does not prove that the object exists or has the class that
  // `type` suggests.
  if (!target) return std::optional<net::ComponentId>{};
  auto id = component_id(type, *target);
  if (!id) return std::move(id).error();
  return std::optional<net::ComponentId>(std::move(id).value());
}

// What the steps of the DC model share. The records are built apart from
// the caller's so that a failure leaves its tables untouched.
struct DcReading {
  // These three are references into objects owned by `read_dc_model` or its caller, so a
  // `DcReading` must not outlive that call.
  const CgmesObjectStore& store;
  const DcTerminalIndex& index;
  CgmesFindingSink& sink;
  // True only when the release is CGMES 2.4.15. It switches on the derivation of rated voltages
  // for grounds and lines; for another release an unstated voltage simply stays absent.
  bool cim16 = false;
  // Collects the rows of each step. `derive_dc_node_voltages` reads them back across tables, and
  // `append_dc_records` finally moves them to the caller.
  net::DetailedConnectivity out;
};

// A DCConverterUnit with its substation and its required operation mode.
std::optional<TxError> read_dc_converter_units(DcReading& r) {
  const CgmesObjectStore& store = r.store;
  for (std::size_t i : objects_of_class(store, "DCConverterUnit")) {
    const std::string id(object_id_at(store, i));
    KV_TRY(cid, component_id("dc_converter_unit", id));
    KV_TRY(substation,
           dc_target_id("substation", property_reference(store, id, "DCConverterUnit.Substation")));
    const auto mode = property_reference(store, id, "DCConverterUnit.operationMode");
    // The operation mode has no empty state in the record, so a missing one cannot be passed on as
    // absent and fails the read, as does an unknown word below.
    if (!mode)
      return read_error("DCConverterUnit `" + id + "` has no DCConverterUnit.operationMode");
    const auto word = after_last_dot(*mode);
    // Declared without a value: each branch below either assigns it or returns. A newly supported
    // word needs its own assignment, or `m` would be read uninitialised when the unit is pushed.
    net::DcOperationMode m;
    if (word == "bipolar")
      m = net::DcOperationMode::bipolar;
    else if (word == "monopolarGroundReturn")
      m = net::DcOperationMode::monopolar_ground_return;
    else if (word == "monopolarMetallicReturn")
      m = net::DcOperationMode::monopolar_metallic_return;
    else
      return read_error("DCConverterUnit `" + id + "` has unknown operation mode `" +
                        std::string(word) + "`");
    r.out.dc_converter_units.push_back(
        net::DcConverterUnit{std::move(cid), std::move(substation), m});
  }
  return std::nullopt;
}

// DCTopologicalNodes and DCNodes, each in its DC equipment container, a
// DCNode on its DCTopologicalNode.
std::optional<TxError> read_dc_node_records(DcReading& r) {
  const CgmesObjectStore& store = r.store;
  for (std::size_t i : objects_of_class(store, "DCTopologicalNode")) {
    const std::string id(object_id_at(store, i));
    KV_TRY(cid, component_id("dc_topological_node", id));
    KV_TRY(unit, dc_target_id("dc_converter_unit", property_reference(
                                                        store, id,
                                                        "DCTopologicalNode.DCEquipmentContainer")));
    r.out.dc_topological_nodes.push_back(net::DcTopologicalNode{std::move(cid), std::move(unit)});
  }
  for (std::size_t i : objects_of_class(store, "DCNode")) {
    const std::string id(object_id_at(store, i));
    KV_TRY(cid, component_id("dc_node", id));
    KV_TRY(unit, dc_target_id("dc_converter_unit",
                              property_reference(store, id, "DCNode.DCEquipmentContainer")));
    KV_TRY(node, dc_target_id("dc_topological_node",
                              property_reference(store, id, "DCNode.DCTopologicalNode")));
    // The initialisers are positional, and the unit and the topological node have the same type,
    // so swapping them would compile and silently cross the two references. The nominal voltage is
    // left absent here for `derive_dc_node_voltages` to fill once the equipment is known.
    r.out.dc_nodes.push_back(
        net::DcNode{std::move(cid), std::nullopt, std::move(unit), std::move(node), std::nullopt});
  }
  return std::nullopt;
}

// One-terminal DC equipment: a DCGround (its rated voltage derived in CGMES
// 2.4.15 when unstated) and a DCBusbar; one without a DC terminal is skipped
// with a note.
std::optional<TxError> read_dc_one_terminal_equipment(DcReading& r) {
  const CgmesObjectStore& store = r.store;
  for (std::size_t i : objects_of_class(store, "DCGround")) {
    const std::string id(object_id_at(store, i));
    // Only position 0 is read, so additional terminals of a ground are ignored. The check for a
    // missing terminal comes before the voltage derivation, so a ground that is going to be
    // skipped can neither fail there nor add a derivation finding.
    KV_TRY(t, read_dc_terminal(store, r.index, id, 0));
    if (!t) {
      r.sink.add("DCGround " + object_name(store, id) + ": missing DC terminal; skipped");
      continue;
    }
    KV_TRY(rated, property_f64(store, id, "DCConductingEquipment.ratedUdc"));
    // A stated voltage is used as it is, even if it is zero, because the test asks whether a value
    // exists and not whether it is positive. The derived value may itself be empty, in which case
    // the ground is stored without a voltage.
    if (!rated && r.cim16) {
      KV_TRY(derived, derive_dc_ground_rated_udc(store, id, r.sink));
      rated = derived;
    }
    KV_TRY(cid, component_id("dc_ground", id));
    net::DcGround row{.component = std::move(cid)};
    KV_TRY(container, equipment_container_id(store, id));
    row.equipment_container = std::move(container);
    row.dc_terminal = std::move(*t);
    row.rated_dc_voltage_kv = rated;
    KV_NUMBER(store, id, "DCGround.r", row.resistance_ohm);
    KV_NUMBER(store, id, "DCGround.inductance", row.inductance_h);
    r.out.dc_grounds.push_back(std::move(row));
  }
  for (std::size_t i : objects_of_class(store, "DCBusbar")) {
    const std::string id(object_id_at(store, i));
    KV_TRY(t, read_dc_terminal(store, r.index, id, 0));
    if (!t) {
      r.sink.add("DCBusbar " + object_name(store, id) + ": missing DC terminal; skipped");
      continue;
    }
    KV_TRY(cid, component_id("dc_busbar", id));
    net::DcBusbar row{.component = std::move(cid)};
    KV_TRY(container, equipment_container_id(store, id));
    row.equipment_container = std::move(container);
    row.dc_terminal = std::move(*t);
    // A busbar's voltage is never derived: when unstated it stays absent in each release, and the
    // busbar then contributes nothing to the nominal voltage of its node.
    KV_NUMBER(store, id, "DCConductingEquipment.ratedUdc", row.rated_dc_voltage_kv);
    r.out.dc_busbars.push_back(std::move(row));
  }
  return std::nullopt;
}

// Two-terminal DC equipment: DCLineSegments (rated voltage derived in CGMES
// 2.4.15 when unstated) and DCSeriesDevices (DCSeriesDevice.ratedUdc when
// the conducting equipment states none).
std::optional<TxError> read_dc_series_equipment(DcReading& r) {
  const CgmesObjectStore& store = r.store;
  for (std::size_t i : objects_of_class(store, "DCLineSegment")) {
    const std::string id(object_id_at(store, i));
    // Must come before the voltage derivation. A line with fewer than two DC terminals is skipped
    // here with a finding; reaching `derive_dc_line_rated_udc` it would fail the whole read
    // instead.
    KV_TRY(ts, two_terminals(store, r.index, "DCLineSegment", id, r.sink));
    if (!ts) continue;
    KV_TRY(rated, property_f64(store, id, "DCConductingEquipment.ratedUdc"));
    // When this derivation runs it gives a number or an error, so in CGMES 2.4.15 a kept line has
    // a rated voltage. In other releases the field may remain empty.
    if (!rated && r.cim16) {
      KV_TRY(derived, derive_dc_line_rated_udc(store, r.index, id, r.sink));
      rated = derived;
    }
    KV_TRY(cid, component_id("dc_line", id));
    net::DcLine row{.component = std::move(cid)};
    KV_TRY(container, equipment_container_id(store, id));
    row.equipment_container = std::move(container);
    row.dc_terminal1 = std::move(ts->first);
    row.dc_terminal2 = std::move(ts->second);
    row.rated_dc_voltage_kv = rated;
    KV_NUMBER(store, id, "DCLineSegment.resistance", row.resistance_ohm);
    KV_NUMBER(store, id, "DCLineSegment.inductance", row.inductance_h);
    KV_NUMBER(store, id, "DCLineSegment.capacitance", row.capacitance_f);
    KV_NUMBER(store, id, "DCLineSegment.length", row.length_km);
    r.out.dc_lines.push_back(std::move(row));
  }
  for (std::size_t i : objects_of_class(store, "DCSeriesDevice")) {
    const std::string id(object_id_at(store, i));
    KV_TRY(ts, two_terminals(store, r.index, "DCSeriesDevice", id, r.sink));
    if (!ts) continue;
    KV_TRY(cid, component_id("dc_series_device", id));
    net::DcSeriesDevice row{.component = std::move(cid)};
    KV_TRY(container, equipment_container_id(store, id));
    row.equipment_container = std::move(container);
    row.dc_terminal1 = std::move(ts->first);
    row.dc_terminal2 = std::move(ts->second);
    KV_NUMBER(store, id, "DCConductingEquipment.ratedUdc", row.rated_dc_voltage_kv);
    // The guard is needed because `KV_NUMBER` also writes an absent value and would erase the one
    // just read. With 400 stated on the conducting equipment and 380 on the series device, the row
    // keeps 400.
    if (!row.rated_dc_voltage_kv)
      KV_NUMBER(store, id, "DCSeriesDevice.ratedUdc", row.rated_dc_voltage_kv);
    KV_NUMBER(store, id, "DCSeriesDevice.resistance", row.resistance_ohm);
    KV_NUMBER(store, id, "DCSeriesDevice.inductance", row.inductance_h);
    r.out.dc_series_devices.push_back(std::move(row));
  }
  return std::nullopt;
}

// A DC switch is open as Switch.open states, else when its terminals state
// a disconnection.
std::optional<TxError> read_dc_switch_records(DcReading& r) {
  const CgmesObjectStore& store = r.store;
  // The three classes share one table and the "dc_switch" identity type; `kind` is what tells them
  // apart afterwards.
  const std::pair<const char*, net::DcSwitchKind> switch_classes[] = {
      {"DCSwitch", net::DcSwitchKind::switch_},
      {"DCBreaker", net::DcSwitchKind::breaker},
      {"DCDisconnector", net::DcSwitchKind::disconnector}};
  for (const auto& [cls, kind] : switch_classes)
    for (std::size_t i : objects_of_class(store, cls)) {
      const std::string id(object_id_at(store, i));
      KV_TRY(ts, two_terminals(store, r.index, cls, id, r.sink));
      if (!ts) continue;
      KV_TRY(open, property_bool(store, id, "Switch.open"));
      KV_TRY(cid, component_id("dc_switch", id));
      net::DcSwitch row{.component = std::move(cid)};
      KV_TRY(container, equipment_container_id(store, id));
      row.equipment_container = std::move(container);
      row.kind = kind;
      KV_NUMBER(store, id, "DCConductingEquipment.ratedUdc", row.rated_dc_voltage_kv);
      // Tests whether Switch.open is stated, not whether it is true: a stated `false` takes this
      // branch and keeps the switch closed whatever its terminals say.
      if (open) {
        row.open = open;
      } else {
        // One disconnected end is enough to open the switch: true and false give open, true and
        // true give closed, and a single stated flag decides alone. If neither end states one,
        // `open` is not assigned. The flags are taken before the terminals are moved into the row
        // below.
        const auto a = ts->first.connected, b = ts->second.connected;
        if (a && b)
          row.open = !(*a && *b);
        else if (a)
          row.open = !*a;
        else if (b)
          row.open = !*b;
      }
      row.dc_terminal1 = std::move(ts->first);
      row.dc_terminal2 = std::move(ts->second);
      r.out.dc_switches.push_back(std::move(row));
    }
  return std::nullopt;
}

// A DC node states no voltage in CGMES 2.4.15: its nominal voltage is the
// rated voltage of the DC equipment at it, converters first.
void derive_dc_node_voltages(DcReading& r) {
  net::DetailedConnectivity& out = r.out;
  // By the DC node's local id, viewed in the records, which outlive it.
  core::table::FlatMap<std::string_view, double> rated_at;
  // `try_emplace` keeps the first value offered for a node, so the order of the loops below is the
  // order of priority. If a converter rated 500 and a line rated 525 meet at one node, the node
  // gets 500. Terminals without a DCNode and voltages that are absent or not positive offer
  // nothing, so a ground stated at 0 does not set its node to 0.
  const auto offer = [&](const std::optional<net::DcTerminal>& t, std::optional<double> kv) {
    if (t && t->dc_node && kv && *kv > 0) rated_at.try_emplace(t->dc_node->local_id(), *kv);
  };
  for (const auto& c : out.voltage_source_converters) {
    offer(c.dc_terminal1, c.rated_dc_voltage_kv);
    offer(c.dc_terminal2, c.rated_dc_voltage_kv);
  }
  for (const auto& c : out.line_commutated_converters) {
    offer(c.dc_terminal1, c.rated_dc_voltage_kv);
    offer(c.dc_terminal2, c.rated_dc_voltage_kv);
  }
  // Lines come after both converter kinds and before busbars, series devices and grounds. Moving a
  // loop changes which voltage wins where equipment disagrees. Switches are not consulted, so a
  // node with nothing but switches keeps no voltage.
  for (const auto& l : out.dc_lines) {
    offer(l.dc_terminal1, l.rated_dc_voltage_kv);
    offer(l.dc_terminal2, l.rated_dc_voltage_kv);
  }
  for (const auto& b : out.dc_busbars) offer(b.dc_terminal, b.rated_dc_voltage_kv);
  for (const auto& d : out.dc_series_devices) {
    offer(d.dc_terminal1, d.rated_dc_voltage_kv);
    offer(d.dc_terminal2, d.rated_dc_voltage_kv);
  }
  for (const auto& g : out.dc_grounds) offer(g.dc_terminal, g.rated_dc_voltage_kv);
  std::size_t derived = 0;
  // Only the voltage of each node is written. The keys of `rated_at` view strings inside `out`, so
  // nothing that moves or reallocates those rows may happen before the lookups are done.
  for (auto& n : out.dc_nodes) {
    if (n.nominal_voltage_kv) continue;
    if (const double* kv = rated_at.find(n.component.local_id())) {
      n.nominal_voltage_kv = *kv;
      ++derived;
    }
  }
  // One finding carries the count for the whole model instead of one per node. Nodes that no
  // equipment gave a voltage are neither counted nor mentioned.
  if (derived > 0)
    r.sink.add(std::to_string(derived) +
                   " DCNode(s) state no voltage; each takes the rated DC voltage of its DC "
                   "equipment as its nominal voltage",
               &codes::READ_CGMES_VALUE_DEFAULTED);
}

// Adds the rows after those already in `result` and leaves `out` holding moved-from rows that must
// not be read again. A new table filled by one of the steps must also be listed here, since its
// rows would otherwise vanish without an error.
void append_dc_records(net::DetailedConnectivity& result, net::DetailedConnectivity& out) {
  const auto move_into = [](auto& to, auto& from) {
    for (auto& r : from) to.push_back(std::move(r));
  };
  move_into(result.dc_converter_units, out.dc_converter_units);
  move_into(result.dc_topological_nodes, out.dc_topological_nodes);
  move_into(result.dc_nodes, out.dc_nodes);
  move_into(result.dc_grounds, out.dc_grounds);
  move_into(result.dc_busbars, out.dc_busbars);
  move_into(result.dc_lines, out.dc_lines);
  move_into(result.dc_series_devices, out.dc_series_devices);
  move_into(result.dc_switches, out.dc_switches);
  move_into(result.voltage_source_converters, out.voltage_source_converters);
  move_into(result.line_commutated_converters, out.line_commutated_converters);
}

}  // namespace

// Reads the whole DC model and returns nothing on success. The terminal index comes first because
// the equipment and converter steps look their terminals up in it. On failure `result` is
// unchanged, but findings already added to `sink` remain there.
std::optional<TxError> read_dc_model(const CgmesObjectStore& store, CgmesFindingSink& sink,
                                     std::uint8_t release, net::DetailedConnectivity& result) {
  auto index_r = build_terminal_index(store);
  if (!index_r) return std::move(index_r).error();
  const DcTerminalIndex index = std::move(index_r).value();
  // `r` refers to the local `index` and does not copy it, so `index` has to be declared before it
  // and stay alive through all the steps.
  DcReading r{store, index, sink, release == static_cast<std::uint8_t>(CgmesRelease::Cgmes2415),
              {}};
  if (auto e = read_dc_converter_units(r)) return e;
  if (auto e = read_dc_node_records(r)) return e;
  if (auto e = read_dc_one_terminal_equipment(r)) return e;
  if (auto e = read_dc_series_equipment(r)) return e;
  if (auto e = read_dc_switch_records(r)) return e;
  if (auto e = read_converters(store, index, sink, r.out)) return e;
  // Has to follow all the readers, because it draws on the converter, line, busbar, series device
  // and ground rows together, and has to precede the append, which moves those rows away.
  derive_dc_node_voltages(r);
  append_dc_records(result, r.out);
  return std::nullopt;
}

}  // namespace kelvane::tx::format::cgmes::read

#pragma GCC diagnostic pop
