// The XIIDM writer's DC grid: its checks, DC nodes, grounds, lines and
// switches, the AC/DC converters and the HVDC converter stations.
#include "tx/format/iidm/write/xml_writer.hpp"

namespace kelvane::tx::format::iidm::write {
namespace {

// Builds the refusal for a value XIIDM cannot go without. The text in `missing` is appended
// straight after the closing backquote, so a caller that passes one starts it with a space, as the
// nominalV check of the topological nodes does.
TxError dc_requirement(const ComponentId& id, std::string_view attribute,
                       std::string_view missing = {}) {
  return emit_error("cannot emit " + bq(id.text()) + ": XIIDM requires `" + std::string(attribute) +
                    "`" + std::string(missing));
}

// Each DC terminal stands on a dcNode written.
std::optional<TxError> check_dc_nodes(const Prepared& p, const ComponentId& id,
                                      std::initializer_list<const network::DcTerminal*> ts) {
  // Stops at the first terminal that fails, so an element with two bad ends is reported once.
  for (const auto* t : ts) {
    // A null pointer stands for a terminal the element never stated. It has to be tested first,
    // because the lookup after it dereferences the pointer.
    if (!t || !p.dc_node_of(*t)) return dc_requirement(id, "dcNode");
  }
  return std::nullopt;
}

// Holds what both converter kinds need. `write_converter` dereferences the losses, the control
// mode and the PCC terminal without testing them, so a field it starts to rely on needs a matching
// test here.
template <class C>
std::optional<TxError> check_converter_common(const Prepared& p, const C& c) {
  using M = network::ConverterControlMode;
  if (auto e = check_dc_nodes(p, c.component, {&c.dc_terminal1, &c.dc_terminal2})) return e;
  if (!c.idle_loss_mw) return dc_requirement(c.component, "idleLoss");
  if (!c.switching_loss_mw_per_ampere) return dc_requirement(c.component, "switchingLoss");
  if (!c.resistive_loss_ohm) return dc_requirement(c.component, "resistiveLoss");
  if (!c.control_mode) return dc_requirement(c.component, "controlMode");
  if (!c.pcc_terminal) return dc_requirement(c.component, "pccTerminal");
  // Refuses the modes that have no XIIDM counterpart; the rest pass through `default`. Since
  // `control_mode_text` turns a mode it does not know into P_PCC, a new enumerator that means
  // something else must be refused here or mapped there.
  switch (*c.control_mode) {
    case M::dc_current:
      return emit_error("cannot emit " + bq(c.component.text()) +
                        ": XIIDM has no DC current converter control mode");
    case M::active_power_at_pcc_and_dc_voltage_droop:
    case M::active_power_at_pcc_and_dc_voltage_droop_with_compensation:
    case M::active_power_at_pcc_and_dc_voltage_droop_pilot:
      return emit_error("cannot emit " + bq(c.component.text()) +
                        ": CGMES scalar droop control is not XIIDM P_PCC_DROOP");
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Establishes what `dc_elements` and `write_converter` later take for granted: their unguarded
// dereferences hold only once this has returned nothing. The first unmet requirement ends the
// check with an error, and the two notes on defaults come last, so a refused model produces
// neither of them.
std::optional<TxError> Writer::check_dc_model() {
  const auto& h = *hier_;
  // DC terminals that state no connection are connected, and DC elements
  // that state no resistance have none: XIIDM requires both, and the note
  // names them.
  std::size_t n_connected = 0, n_resistance = 0, n_factor = 0;
  std::vector<std::string> samples, factor_samples;
  // Tallies one element. A ground that states neither its connection nor its resistance raises
  // both counters by 1 but is named once. The counters keep rising after the samples reach
  // `kMaxSamples`, so the list may be shorter than the counts.
  auto unstated = [&](const ComponentId& id, bool connected, bool resistance) {
    n_connected += connected ? 1 : 0;
    n_resistance += resistance ? 1 : 0;
    if ((connected || resistance) && samples.size() < kMaxSamples) samples.push_back(bq(id.text()));
  };
  // An element in `dc_as_hvdc` is exempt from these requirements because `dc_elements` skips it by
  // the same test. The two tests must stay in step, or an unchecked element would be dereferenced
  // there.
  auto written = [&](const ComponentId& id) { return !p_.dc_as_hvdc.count(id); };
  // Turns an absent optional into the null pointer that `check_dc_nodes` reports as a missing
  // dcNode.
  auto opt = [](const std::optional<network::DcTerminal>& t) { return t ? &*t : nullptr; };
  for (const auto& n : h.dc_nodes) {
    if (written(n.component) && !n.nominal_voltage_kv)
      return dc_requirement(n.component, "nominalV");
  }
  // These nodes are not tested against `dc_as_hvdc`, neither here nor when they are written. The
  // longer message tells the user that the voltage was looked for on the DC equipment at the node.
  for (const auto& n : p_.topological_dc_nodes) {
    if (!n.nominal_voltage_kv) {
      return dc_requirement(*n.component, "nominalV",
                            " of the dcNode written for it, and no DC equipment at it states a "
                            "rated DC voltage");
    }
  }
  for (const auto& g : h.dc_grounds) {
    if (!written(g.component)) continue;
    if (auto e = check_dc_nodes(p_, g.component, {opt(g.dc_terminal)})) return e;
    // The terminal can be dereferenced because `check_dc_nodes` has just refused a missing one.
    // `connected` is itself optional, so this asks whether a value was stated, not whether it is
    // true: a ground stated as disconnected is not counted.
    unstated(g.component, !g.dc_terminal->connected, !g.resistance_ohm);
  }
  for (const auto& l : h.dc_lines) {
    if (!written(l.component)) continue;
    if (auto e = check_dc_nodes(p_, l.component, {opt(l.dc_terminal1), opt(l.dc_terminal2)}))
      return e;
    // A line with two silent ends counts once, since the count is of elements and not of
    // terminals.
    unstated(l.component, !l.dc_terminal1->connected || !l.dc_terminal2->connected,
             !l.resistance_ohm);
  }
  for (const auto& sw : h.dc_switches) {
    if (!written(sw.component)) continue;
    if (auto e = check_dc_nodes(p_, sw.component, {opt(sw.dc_terminal1), opt(sw.dc_terminal2)}))
      return e;
    // The unspecific kind has to be refused here, because the writer knows two texts and would put
    // DISCONNECTOR for whatever is not a breaker.
    if (sw.kind == network::DcSwitchKind::switch_) {
      return emit_error("cannot emit " + bq(sw.component.text()) +
                        ": XIIDM supports only breaker and disconnector DC switch kinds");
    }
    // An absent resistance becomes 0, but an absent position is an error: nothing is assumed about
    // whether a switch is open.
    if (!sw.open) return dc_requirement(sw.component, "open");
    // The connection flag is passed as false because a dcSwitch is written without connection
    // attributes, so nothing is defaulted there.
    unstated(sw.component, false, !sw.resistance_ohm);
  }
  for (const auto& c : h.voltage_source_converters) {
    if (!written(c.component)) continue;
    if (auto e = check_converter_common(p_, c)) return e;
    // No resistance is reported for a converter: its resistive loss was already demanded by the
    // common check and never falls back to 0.
    unstated(c.component, !c.dc_terminal1.connected || !c.dc_terminal2.connected, false);
    if (!c.voltage_regulator_on) return dc_requirement(c.component, "voltageRegulatorOn");
  }
  for (const auto& c : h.line_commutated_converters) {
    if (!written(c.component)) continue;
    if (auto e = check_converter_common(p_, c)) return e;
    unstated(c.component, !c.dc_terminal1.connected || !c.dc_terminal2.connected, false);
    // One missing value of the two is enough to count the converter. The counter is raised inside
    // the condition, so it goes on counting when the list of names is full.
    if (!c.reactive_model || !c.power_factor) {
      if (n_factor++ < kMaxSamples) factor_samples.push_back(bq(c.component.text()));
    }
  }
  note_count(WriterKind::ValueDefaulted, n_factor,
             " line commutated converter(s) state no reactive model or power factor; XIIDM "
             "requires both: written FIXED_POWER_FACTOR with the power factor of the converter's "
             "active and reactive power at its PCC (1 when they are not stated): ",
             comma_list(factor_samples));
  // Both counts share one note, so one of them may read 0, as in 3 elements written connected and
  // 0 written with r 0.
  if (n_connected + n_resistance > 0) {
    const std::string list = comma_list(samples);
    note(WriterKind::ValueDefaulted,
         std::to_string(n_connected) +
             " DC element(s) state no terminal connection and were written connected, " +
             std::to_string(n_resistance) +
             " DC element(s) state no resistance and were written with r 0: " + list);
  }
  return std::nullopt;
}

// Writes the DC part of the model that passes the filter `f`, nodes ahead of the elements that
// refer to them. It relies on `check_dc_model` having succeeded, because nominal voltages, switch
// positions and terminals are dereferenced without a test.
void Writer::dc_elements(const Filter& f) {
  const auto& h = *hier_;
  // Dereferences both the terminal and the result of the node lookup, which `check_dc_nodes` has
  // shown to be present for the elements written here.
  auto node = [&](const std::optional<network::DcTerminal>& t) -> const std::string& {
    return *p_.dc_node_of(*t);
  };
  // A DC element between two DC nodes, opened with its nodes.
  auto open_two_ended = [&](const char* tag, const ComponentId& id,
                            const std::optional<network::DcTerminal>& t1,
                            const std::optional<network::DcTerminal>& t2) {
    // The start tag is left open and the metadata handed back, so that the caller can add its own
    // attributes before `end_simple` finishes the element with that metadata.
    const auto* m = open_named(2, tag, id, id.local_id());
    attr("dcNode1", node(t1));
    attr("dcNode2", node(t2));
    return m;
  };
  for (const auto& n : h.dc_nodes) {
    if (!f(n.component) || p_.dc_as_hvdc.count(n.component)) continue;
    const auto* m = open_named(2, "iidm:dcNode", n.component, n.component.local_id());
    attr_num("nominalV", *n.nominal_voltage_kv, "DC node");
    attr_opt_num("v", n.voltage_kv, "DC node");
    end_simple(m, 2, "iidm:dcNode");
  }
  for (const auto& n : p_.topological_dc_nodes) {
    if (!f(*n.component)) continue;
    const auto* m = open_named(2, "iidm:dcNode", *n.component, n.component->local_id());
    // A node made from the topology is written with its nominal voltage alone; no `v` is given for
    // it.
    attr_num("nominalV", *n.nominal_voltage_kv, "DC node");
    end_simple(m, 2, "iidm:dcNode");
  }
  for (const auto& sw : h.dc_switches) {
    if (!f(sw.component) || p_.dc_as_hvdc.count(sw.component)) continue;
    const auto* m = open_two_ended("iidm:dcSwitch", sw.component, sw.dc_terminal1, sw.dc_terminal2);
    // Two texts are enough, since the unspecific kind was refused by the check.
    attr_raw("kind", sw.kind == network::DcSwitchKind::breaker ? "BREAKER" : "DISCONNECTOR");
    attr_bool("open", *sw.open);
    // The fallback of 0 is what the note of `check_dc_model` announces; a change to one needs the
    // same change to the other.
    attr_num("r", sw.resistance_ohm.value_or(0.0), "DC switch");
    end_simple(m, 2, "iidm:dcSwitch");
  }
  for (const auto& g : h.dc_grounds) {
    if (!f(g.component) || p_.dc_as_hvdc.count(g.component)) continue;
    const auto* m = open_named(2, "iidm:dcGround", g.component, g.component.local_id());
    attr("dcNode", node(g.dc_terminal));
    attr_num("r", g.resistance_ohm.value_or(0.0), "DC ground");
    // Silence means connected, while a stated false is kept. The same rule holds for the ends of
    // lines and converters.
    attr_bool("connected", g.dc_terminal->connected.value_or(true));
    attr_opt_num("dcP", g.dc_terminal->active_power_mw, "DC ground");
    attr_opt_num("dcI", g.dc_terminal->current_a, "DC ground");
    end_simple(m, 2, "iidm:dcGround");
  }
  for (const auto& l : h.dc_lines) {
    if (!f(l.component) || p_.dc_as_hvdc.count(l.component)) continue;
    const auto* m = open_two_ended("iidm:dcLine", l.component, l.dc_terminal1, l.dc_terminal2);
    attr_num("r", l.resistance_ohm.value_or(0.0), "DC line");
    attr_bool("connected1", l.dc_terminal1->connected.value_or(true));
    attr_bool("connected2", l.dc_terminal2->connected.value_or(true));
    attr_opt_num("dcP1", l.dc_terminal1->active_power_mw, "DC line");
    attr_opt_num("dcI1", l.dc_terminal1->current_a, "DC line");
    attr_opt_num("dcP2", l.dc_terminal2->active_power_mw, "DC line");
    attr_opt_num("dcI2", l.dc_terminal2->current_a, "DC line");
    end_simple(m, 2, "iidm:dcLine");
  }
}
namespace {

// Maps a mode that passed the check to its XIIDM text. Beyond DC voltage and the droop curve, what
// remains is written as P_PCC, so this function must not be used to decide whether a mode is
// supported.
std::string_view control_mode_text(network::ConverterControlMode m) {
  using M = network::ConverterControlMode;
  switch (m) {
    case M::dc_voltage:
      return "V_DC";
    case M::active_power_at_pcc_and_dc_voltage_droop_curve:
      return "P_PCC_DROOP";
    default:
      break;
  }
  return "P_PCC";
}

}  // namespace

// The type C selects the attributes at the end and `vsc` selects the element name, so a caller
// must pass a flag that agrees with the type.
template <class C>
void Writer::write_converter(const C& c, bool vsc) {
  const ComponentId& id = c.component;
  // The limits cannot be written, so one note per converter names what was dropped. With a maximum
  // alone it says "maximum active power limit has"; with both it joins the names by "and" and says
  // "limits have".
  if (c.minimum_active_power_mw || c.maximum_active_power_mw) {
    std::string names;
    if (c.minimum_active_power_mw) names = "minimum active power";
    if (c.maximum_active_power_mw) {
      names += names.empty() ? "maximum active power" : " and maximum active power";
    }
    const bool both = c.minimum_active_power_mw && c.maximum_active_power_mw;
    note(WriterKind::FieldDropped, "converter " + bq(id.local_id()) + " " + names +
                                       (both ? " limits have" : " limit has") +
                                       " no XIIDM 1.17 field");
  }
  const auto* m = p_.metadata_of(id);
  const std::string_view element =
      vsc ? "iidm:voltageSourceConverter" : "iidm:lineCommutatedConverter";
  open(6, element);
  attr("id", id.local_id());
  name_attrs(m);
  attr("dcNode1", *p_.dc_node_of(c.dc_terminal1));
  attr_bool("dcConnected1", c.dc_terminal1.connected.value_or(true));
  attr("dcNode2", *p_.dc_node_of(c.dc_terminal2));
  attr_bool("dcConnected2", c.dc_terminal2.connected.value_or(true));
  attr_num("idleLoss", *c.idle_loss_mw, "converter");
  attr_num("switchingLoss", *c.switching_loss_mw_per_ampere, "converter");
  attr_num("resistiveLoss", *c.resistive_loss_ohm, "converter");
  attr_raw("controlMode", control_mode_text(*c.control_mode));
  attr_opt_num("targetP", c.target_active_power_mw, "converter");
  attr_opt_num("targetVdc", c.target_dc_voltage_kv, "converter");
  // AC terminals: node form, else bus form; then flows and DC flows.
  for (int side = 1; side <= 2; ++side) {
    // An end without a terminal is passed over whole, with no placement and no flows, so a
    // converter with one AC terminal gets attributes for that side alone.
    const Prepared::End end = p_.terminal_at(id, side);
    const auto* t = end.terminal;
    if (!t) continue;
    const std::string d = std::to_string(side);
    const std::optional<std::int32_t> nn = end.node;
    if (nn) {
      attr_int(SidedName("node", d), *nn);
    } else {
      // The bus is stated only while the terminal is connected, but the connectable bus falls back
      // to it in either case. A disconnected terminal at bus B with no connectable bus of its own
      // gives just connectableBus1="B", which keeps its place in the network.
      if (t->connected && t->bus) attr(SidedName("bus", d), t->bus->local_id());
      if (t->connectable_bus) {
        attr(SidedName("connectableBus", d), t->connectable_bus->local_id());
      } else if (t->bus) {
        attr(SidedName("connectableBus", d), t->bus->local_id());
      }
    }
    attr_opt_num(SidedName("p", d), t->active_power_mw, "converter");
    attr_opt_num(SidedName("q", d), t->reactive_power_mvar, "converter");
  }
  attr_opt_num("dcP1", c.dc_terminal1.active_power_mw, "converter");
  attr_opt_num("dcI1", c.dc_terminal1.current_a, "converter");
  attr_opt_num("dcP2", c.dc_terminal2.active_power_mw, "converter");
  attr_opt_num("dcI2", c.dc_terminal2.current_a, "converter");
  // The branch has to be chosen at compile time, because each one reads members that belong to its
  // own converter type.
  if constexpr (std::is_same_v<C, network::VoltageSourceConverter>) {
    attr_bool("voltageRegulatorOn", *c.voltage_regulator_on);
    attr_opt_num("voltageSetpoint", c.voltage_setpoint_kv, "converter");
    attr_opt_num("reactivePowerSetpoint", c.reactive_power_setpoint_mvar, "converter");
  } else {
    using Model = network::LccReactiveModel;
    attr_raw("reactiveModel", c.reactive_model.value_or(Model::fixed_power_factor) ==
                                      Model::fixed_power_factor
                                  ? "FIXED_POWER_FACTOR"
                                  : "CALCULATED_POWER_FACTOR");
    double factor = 1.0;
    // A stated factor wins; otherwise it is |P| / sqrt(P² + Q²) at the PCC. P = -80 and Q = 60
    // give 80 / 100 = 0.8, the sign of P playing no part. With P = Q = 0 the division is skipped
    // and the factor stays 1.
    if (c.power_factor) {
      factor = *c.power_factor;
    } else if (c.active_power_at_pcc_mw && c.reactive_power_at_pcc_mvar) {
      const double s = std::hypot(*c.active_power_at_pcc_mw, *c.reactive_power_at_pcc_mvar);
      if (s > 0) factor = std::abs(*c.active_power_at_pcc_mw) / s;
    }
    attr_num("powerFactor", factor, "converter");
  }
  end_start();
  aliases_and_properties(m, 6);
  // A converter coupled at its own terminal 1 states no pccTerminal, as
  // IIDM means by its absence (pypowsybl refuses the stated self-reference
  // of a converter regulating voltage).
  if (const auto& r = *c.pcc_terminal; !(r.equipment == id && r.terminal == 1)) {
    open(8, "iidm:pccTerminal");
    attr("id", r.equipment.local_id());
    const char* side = r.terminal == 2 ? "TWO" : r.terminal == 3 ? "THREE" : "ONE";
    // A reference to the converter itself uses the attribute `number` for the terminal, whereas
    // one to other equipment uses `side`.
    if (r.equipment == id) {
      attr_raw("number", r.terminal == 2 ? "TWO" : "ONE");
    } else {
      attr_raw("side", side);
    }
    end_empty();
  }
  // The curve is written whenever it is present, whatever the control mode says.
  if (c.droop_curve) {
    open(8, "iidm:droopCurve");
    end_start();
    for (const auto& seg : c.droop_curve->segments) {
      open(10, "iidm:segment");
      attr_num("minV", seg.minimum_voltage_kv, "droop curve");
      attr_num("maxV", seg.maximum_voltage_kv, "droop curve");
      attr_num("k", seg.k, "droop curve");
      end_empty();
    }
    close(8, "iidm:droopCurve");
  }
  if constexpr (std::is_same_v<C, network::VoltageSourceConverter>) {
    // A converter without limits is unlimited: XIIDM states so.
    if (c.reactive_limits) {
      reactive_limits(*c.reactive_limits);
    } else {
      // No limits is written as the widest finite range of a double, and the loss table records
      // that this range did not come from the source.
      constexpr double kMax = std::numeric_limits<double>::max();
      reactive_limits(network::MinMaxReactiveLimits{-kMax, kMax, {}});
      table_loss(kLossConverterLimits, id.local_id());
    }
  }
  close(6, element);
}

// A converter of a point-to-point DC grid (`from_grid`) that states no
// power factor (a CGMES converter of p = q = 0) takes 0.8, as PowSybl's
// CGMES reading gives it; other stations without one take 1.
void Writer::write_station(const network::Hvdc& h, int side, std::size_t vi, bool from_grid) {
  // The line must hold both converters and a converters mode: they are dereferenced here without a
  // test.
  const auto& conv = side == 1 ? *h.converter1 : *h.converter2;
  // The from end is the rectifier. When side 1 rectifies, side 1 gives true == true and is the
  // from end; when side 1 inverts, side 2 gives false == false and is the from end. The end values
  // below all follow this flag.
  const bool at_from = (side == 1) == (*h.converters_mode ==
                                       network::ConvertersMode::side1_rectifier_side2_inverter);
  const BusNumber bus = at_from ? h.from : h.to;
  const bool lcc = conv.kind == network::HvdcConverterKind::lcc;
  // Metadata and terminals are looked up under the hvdc_converter type, while the document carries
  // just the local id.
  const ComponentId id = make_id("hvdc_converter", conv.component.local_id());
  const auto* m = p_.metadata_of(id);
  const std::string_view element = lcc ? "iidm:lccConverterStation" : "iidm:vscConverterStation";
  open(6, element);
  attr("id", conv.component.local_id());
  name_attrs(m);
  if (lcc) {
    attr_num("lossFactor", conv.loss_factor_percent, "converter station");
    if (from_grid && !conv.power_factor) {
      losses_.add(WriterKind::ValueDefaulted, "DC line", "power_factor",
                  "line commutated converter station of no power factor (no active or reactive "
                  "power stated) written with powerFactor 0.8",
                  conv.component.local_id());
    }
    attr_num("powerFactor", conv.power_factor.value_or(from_grid ? 0.8 : 1.0),
             "converter station");
    // The line's reactive power and limits at this end have no place on
    // an LCC station, which draws what its power factor says.
    const double q = at_from ? h.qf : h.qt, qmax = at_from ? h.qmaxf : h.qmaxt,
                 qmin = at_from ? h.qminf : h.qmint;
    // The loss is recorded only when one of the three values is not 0, so a line without reactive
    // data stays silent.
    if (from_grid && (q != 0.0 || qmax != 0.0 || qmin != 0.0)) {
      losses_.add(WriterKind::FieldDropped, "DC line", at_from ? "qf, qmaxf, qminf" : "qt, qmaxt, qmint",
                  "reactive power and reactive limits of a line commutated converter station not "
                  "written: an IIDM LCC station states its power factor only",
                  conv.component.local_id());
    }
  } else {
    // The set point the station regulates to is always written (from the
    // line's end values when the station states none) unless the network is
    // written at the equipment level, which may leave it out; the other one
    // only when stated, so that a read back gains no set point.
    const bool voltage_on = conv.voltage_regulator_on.value_or(false);
    // `level_` is set by `header`, which must therefore have run before a station is written.
    const bool fill = level_ != "EQUIPMENT";
    attr_bool("voltageRegulatorOn", voltage_on);
    attr_num("lossFactor", conv.loss_factor_percent, "converter station");
    // The line holds its end voltage per unit, so the fallback multiplies it by the base voltage
    // of the bus: 1.02 at 400 kV gives 408. A station's own set point is already in kV and is
    // taken as it is.
    if ((fill && voltage_on) || conv.voltage_setpoint_kv) {
      attr_num("voltageSetpoint",
               conv.voltage_setpoint_kv.value_or((at_from ? h.vf : h.vt) * bus_of(bus).base_kv),
               "converter station");
    }
    if ((fill && !voltage_on) || conv.reactive_power_setpoint_mvar) {
      attr_num("reactivePowerSetpoint",
               conv.reactive_power_setpoint_mvar.value_or(at_from ? h.qf : h.qt),
               "converter station");
    }
  }
  // The rectifier end takes the sending power, the inverter end the
  // received power with the load sign. A station standing at its DC line's
  // terminal takes them from the line, which that terminal does not state.
  const auto placed = p_.terminal_at(id, 1);
  TerminalUse use = terminal(id, 1, false, bus, vi, h.in_service);
  // The placement attributes have been written by now; this clears just the report that a source
  // terminal was found, so that the flows of the line are used.
  if (placed.terminal && placed.terminal->equipment.component_type() == "hvdc") use = {};
  // The sign changes for the received active power alone: `pf` of 100 is passed as 100 and `pt` of
  // 95 as -95, with the reactive power unchanged.
  injection_flows(use, at_from ? h.pf : -h.pt, at_from ? h.qf : h.qt, "converter station");
  // A station of no terminal of its own out of service stands behind an
  // open breaker of its own; one left at its bus's node reads connected.
  if (!h.in_service && hier_->voltage_levels[vi].topology_kind ==
                           network::TopologyKind::node_breaker &&
      !placed.terminal && !placed.bare_node && h.uid) {
    // The condition asks for a uid because the record names the line by it.
    losses_.add(WriterKind::FieldDropped, "DC line", "in_service",
                "reads back in service: its converter station stands at the node of its bus in a "
                "node-breaker voltage level, where XIIDM states a disconnection by an open switch "
                "alone",
                *h.uid);
  }
  // An empty element is possible for an LCC station without children. A VSC station always
  // continues, as its reactive limits are child elements.
  if (lcc && !has_children(m) && !conv.regulating_terminal) {
    end_empty();
    return;
  }
  end_start();
  aliases_and_properties(m, 6);
  // A curve of fewer than two points is no IIDM curve: the row's range then.
  const auto grid = from_grid ? p_.grid_vscs.find(conv.component.local_id()) : p_.grid_vscs.end();
  // Limits from the DC grid's converter are preferred to those of the line's row; a station not
  // from a grid has none to find here.
  const network::ReactiveLimits* own =
      grid != p_.grid_vscs.end() && grid->second->reactive_limits ? &*grid->second->reactive_limits
                                                                  : nullptr;
  if (const auto* curve = own ? std::get_if<network::ReactiveCapabilityCurve>(own) : nullptr;
      curve && curve->points.size() < 2) {
    own = nullptr;
  }
  if (!lcc && own) {
    reactive_limits(*own);
  } else if (!lcc) {
    reactive_limits_or(id, at_from ? h.qminf : h.qmint, at_from ? h.qmaxf : h.qmaxt,
                       "converter station");
  }
  // The regulating terminal follows the aliases, properties and limits.
  if (conv.regulating_terminal) terminal_ref("regulatingTerminal", *conv.regulating_terminal);
  close(6, element);
}

// The converters are written from the voltage level pass in xml_levels.cpp.
template void Writer::write_converter(const network::VoltageSourceConverter&, bool);
// The template body lives in this source file, so a further converter type needs its own
// instantiation here or its callers will not link.
template void Writer::write_converter(const network::LineCommutatedConverter&, bool);

}  // namespace kelvane::tx::format::iidm::write
