// The field lists of the balanced network's table rows, written once for
// any row sink: the row-value tree (TreeSink, py/rows/value.hpp) and the
// Python dict builder (py/convert_rows.cpp). Every writer writes its keys in
// ascending byte order, the order the rows present them in.
//
// A sink S offers, for a key given as a string literal: null, boolean,
// u64, i64, f64 (non-finite floats under the sink's float policy), str,
// f64_list, extras (the key "extras"), object(key, fn(S&)) and
// objects(key, items, fn(S&, item)).
#pragma once

#include "tx/network/enum_text.hpp"
#include "tx/network/network.hpp"
#include "tx/network/records.hpp"

namespace kelvane::py::rows {

namespace write {

namespace net = tx::network;

// Keeps the key in the row in both cases: 12.5 is written as a number and an absent value as null.
// Fields guarded by a bare `if` elsewhere drop the key instead, so swapping one form for the other
// changes which keys a reader finds.
template <class S>
void opt_f64_null(S& s, const char* k, const std::optional<double>& v) {
  if (v)
    s.f64(k, *v);
  else
    s.null(k);
}

// The id becomes a nested object under `k`, so a caller places the whole object by the sort
// position of `k` alone.
template <class S>
void component(S& s, const char* k, const net::ComponentId& id) {
  s.object(k, [&](S& c) {
    c.str("component_type", id.component_type());
    c.str("local_id", id.local_id());
  });
}

// Nests two levels deep: the object under `k` holds "equipment", itself an object built by
// `component`, and then the terminal number.
template <class S>
void terminal_reference(S& s, const char* k, const net::TerminalReference& t) {
  s.object(k, [&](S& c) {
    component(c, "equipment", t.equipment);
    c.u64("terminal", t.terminal);
  });
}

// Only "participate" is unconditional, so a control with none of its optional numbers set gives an
// object with that single key.
template <class S>
void row(S& s, const net::ActivePowerControl& c) {
  if (c.droop_percent) s.f64("droop_percent", *c.droop_percent);
  if (c.maximum_target_active_power_mw)
    s.f64("maximum_target_active_power_mw", *c.maximum_target_active_power_mw);
  if (c.minimum_target_active_power_mw)
    s.f64("minimum_target_active_power_mw", *c.minimum_target_active_power_mw);
  s.boolean("participate", c.participate);
  if (c.participation_factor) s.f64("participation_factor", *c.participation_factor);
}

template <class S>
void row(S& s, const net::TransformerControl& c) {
  s.f64("band_max", c.band_max);
  s.f64("band_min", c.band_min);
  // The bus number is written as null when unset, while the regulating terminal further down is
  // left out when unset. The key also has to come before "controlled_bus_on_winding_side", because
  // a string sorts ahead of any longer string it is a prefix of.
  if (c.controlled_bus)
    s.u64("controlled_bus", *c.controlled_bus);
  else
    s.null("controlled_bus");
  s.boolean("controlled_bus_on_winding_side", c.controlled_bus_on_winding_side);
  s.boolean("enabled", c.enabled);
  s.str("mode", net::enum_text(c.mode));
  s.f64("mva_base", c.mva_base);
  s.u64("ntp", c.ntp);
  if (c.regulating_terminal) terminal_reference(s, "regulating_terminal", *c.regulating_terminal);
  s.f64("tap_max", c.tap_max);
  s.f64("tap_min", c.tap_min);
  if (c.winding_connection_angle) s.f64("winding_connection_angle", *c.winding_connection_angle);
}

template <class S>
void row(S& s, const net::GenCost& c) {
  s.f64_list("coeffs", c.coeffs);
  s.u64("model", c.model);
  s.u64("ncost", c.ncost);
  s.f64("shutdown", c.shutdown);
  s.f64("startup", c.startup);
}

template <class S>
void row(S& s, const net::StaticVarCompensator& r) {
  // The underscore (0x5F) sorts below every lowercase letter, so both "b_" keys come before "bus",
  // whose second byte is 0x75.
  s.f64("b_max_siemens", r.b_max_siemens);
  s.f64("b_min_siemens", r.b_min_siemens);
  s.u64("bus", r.bus);
  s.extras(r.extras);
  s.boolean("in_service", r.in_service);
  s.f64("p", r.p);
  s.f64("q", r.q);
  s.f64("reactive_power_setpoint_mvar", r.reactive_power_setpoint_mvar);
  s.boolean("regulating", r.regulating);
  // Sits between "regulating", which is its prefix, and "regulation_mode", which differs first at
  // "n" against "o".
  if (r.regulating_terminal) terminal_reference(s, "regulating_terminal", *r.regulating_terminal);
  s.str("regulation_mode", net::enum_text(r.regulation_mode));
  if (r.uid) s.str("uid", *r.uid);
  s.f64("voltage_setpoint_kv", r.voltage_setpoint_kv);
}

template <class S>
void row(S& s, const net::Storage& r) {
  // The nested `row` call finds only overloads declared above this template, since
  // argument-dependent lookup does not search namespace `write` for these types. The
  // ActivePowerControl overload must therefore stay ahead of this one; the same holds for the
  // other rows that nest records.
  if (r.active_power_control)
    s.object("active_power_control", [&](S& c) { row(c, *r.active_power_control); });
  s.u64("bus", r.bus);
  s.f64("charge_efficiency", r.charge_efficiency);
  s.f64("charge_rating", r.charge_rating);
  opt_f64_null(s, "current_rating", r.current_rating);
  s.f64("discharge_efficiency", r.discharge_efficiency);
  s.f64("discharge_rating", r.discharge_rating);
  s.f64("energy", r.energy);
  s.f64("energy_rating", r.energy_rating);
  s.extras(r.extras);
  s.boolean("in_service", r.in_service);
  // "p_loss" goes before "ps", and "q_loss" before "qmax", because the underscore sorts below the
  // letters.
  s.f64("p_loss", r.p_loss);
  s.f64("ps", r.ps);
  s.f64("q_loss", r.q_loss);
  s.f64("qmax", r.qmax);
  s.f64("qmin", r.qmin);
  s.f64("qs", r.qs);
  s.f64("r", r.r);
  s.f64("thermal_rating", r.thermal_rating);
  if (r.uid) s.str("uid", *r.uid);
  s.f64("x", r.x);
}

// The four keys from the optional fields are left out when unset, never null; component, kind and
// loss factor are present in every converter row.
template <class S>
void row(S& s, const net::HvdcConverter& c) {
  component(s, "component", c.component);
  s.str("kind", net::enum_text(c.kind));
  s.f64("loss_factor_percent", c.loss_factor_percent);
  if (c.power_factor) s.f64("power_factor", *c.power_factor);
  if (c.reactive_power_setpoint_mvar)
    s.f64("reactive_power_setpoint_mvar", *c.reactive_power_setpoint_mvar);
  if (c.regulating_terminal) terminal_reference(s, "regulating_terminal", *c.regulating_terminal);
  if (c.voltage_regulator_on) s.boolean("voltage_regulator_on", *c.voltage_regulator_on);
  if (c.voltage_setpoint_kv) s.f64("voltage_setpoint_kv", *c.voltage_setpoint_kv);
}

template <class S>
void row(S& s, const net::Hvdc& r) {
  // Byte order here runs digit, underscore, letter: "converter1" and "converter2" (0x31, 0x32)
  // come before "converter_kind" (0x5F), and that before "converters_mode" (0x73).
  if (r.converter1) s.object("converter1", [&](S& c) { row(c, *r.converter1); });
  if (r.converter2) s.object("converter2", [&](S& c) { row(c, *r.converter2); });
  if (r.converter_kind) s.str("converter_kind", net::enum_text(*r.converter_kind));
  if (r.converters_mode) s.str("converters_mode", net::enum_text(*r.converters_mode));
  // Unlike the other optional fields of this row, a missing cost stays visible as null.
  if (r.cost)
    s.object("cost", [&](S& c) { row(c, *r.cost); });
  else
    s.null("cost");
  s.extras(r.extras);
  s.u64("from", r.from);
  s.boolean("in_service", r.in_service);
  s.f64("loss0", r.loss0);
  s.f64("loss1", r.loss1);
  if (r.nominal_voltage_kv) s.f64("nominal_voltage_kv", *r.nominal_voltage_kv);
  s.f64("pf", r.pf);
  s.f64("pmax", r.pmax);
  s.f64("pmin", r.pmin);
  s.f64("pt", r.pt);
  s.f64("qf", r.qf);
  s.f64("qmaxf", r.qmaxf);
  s.f64("qmaxt", r.qmaxt);
  s.f64("qminf", r.qminf);
  s.f64("qmint", r.qmint);
  s.f64("qt", r.qt);
  if (r.resistance_ohm) s.f64("resistance_ohm", *r.resistance_ohm);
  s.u64("to", r.to);
  if (r.uid) s.str("uid", *r.uid);
  s.f64("vf", r.vf);
  s.f64("vt", r.vt);
}

template <class S>
void row(S& s, const net::Winding& w) {
  s.u64("bus", w.bus);
  // A winding without a control has no "control" key at all, so readers must test for the key and
  // not for null.
  if (w.control) s.object("control", [&](S& c) { row(c, *w.control); });
  s.f64("nominal_kv", w.nominal_kv);
  s.f64("rate_a", w.rate_a);
  s.f64("rate_b", w.rate_b);
  s.f64("rate_c", w.rate_c);
  s.f64("shift", w.shift);
  s.f64("tap", w.tap);
}

template <class S>
void row(S& s, const net::Impedance& z) {
  s.f64("base_mva", z.base_mva);
  s.f64("r", z.r);
  s.f64("x", z.x);
}

template <class S>
void row(S& s, const net::Transformer3W& t) {
  s.extras(t.extras);
  s.boolean("in_service", t.in_service);
  s.f64("mag_b", t.mag_b);
  s.f64("mag_g", t.mag_g);
  if (t.name)
    s.str("name", *t.name);
  else
    s.null("name");
  s.f64("star_va", t.star_va);
  s.f64("star_vm", t.star_vm);
  if (t.uid) s.str("uid", *t.uid);
  // Each winding and each impedance becomes its own object through the overloads above, which must
  // stay declared before this template.
  s.objects("windings", t.windings, [](S& c, const net::Winding& w) { row(c, w); });
  s.objects("z", t.z, [](S& c, const net::Impedance& z) { row(c, z); });
}

template <class S>
void row(S& s, const net::Area& a) {
  // Absent values take two forms in this row. An area with no type, name, slack bus or uid still
  // has "name" and "slack_bus", both null, but neither "area_type" nor "uid".
  if (a.area_type) s.str("area_type", *a.area_type);
  if (a.name)
    s.str("name", *a.name);
  else
    s.null("name");
  s.f64("net_interchange", a.net_interchange);
  s.u64("number", a.number);
  if (a.slack_bus)
    s.u64("slack_bus", *a.slack_bus);
  else
    s.null("slack_bus");
  s.f64("tolerance", a.tolerance);
  if (a.uid) s.str("uid", *a.uid);
}

// Calls fn(table) with the network table named `name`; false when no table
// of the five has that name.
template <class Fn>
bool with_table(const net::NetworkBody& n, std::string_view name, Fn&& fn) {
  // The comma discards whatever `fn` returns and yields true, so the result reports a name match
  // and says nothing about the rows. `fn` has to accept all five table types, as each branch
  // passes a different one, and it runs at most once per call.
  if (name == "static_var_compensators") return fn(*n.static_var_compensators), true;
  if (name == "storage") return fn(*n.storage), true;
  if (name == "hvdc") return fn(*n.hvdc), true;
  if (name == "transformers_3w") return fn(*n.transformers_3w), true;
  if (name == "areas") return fn(*n.areas), true;
  // Names are compared exactly, so "Storage" with a capital letter ends here and `fn` is not
  // called.
  return false;
}

}  // namespace write
}  // namespace kelvane::py::rows
