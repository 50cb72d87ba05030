// The field lists of the multiconductor network's table rows, written once
// for any row sink (py/rows/balanced_write.hpp describes the sink). Every
// writer writes its keys in ascending byte order. Beside the balanced
// sink's members these use str_list (terminal labels), f64_matrix (a list
// of rows) and text_pairs (untyped properties: [name or null, value]), and
// extras over the distribution model's extras map.
#pragma once

#include <string_view>
#include <variant>

#include "dist/model/network.hpp"
#include "py/rows/balanced_write.hpp"

namespace kelvane::py::rows {

namespace write {

namespace dm = dist::model;

// `v` is an optional list of numbers or a box of one.
template <class S, class OptionalFloats>
void opt_f64_list_null(S& s, const char* k, const OptionalFloats& v) {
  // The key stays in the row when the value is absent. With a std::optional the test is for
  // presence, not length: a present empty list is written as [], an absent one as null.
  if (v)
    s.f64_list(k, *v);
  else
    s.null(k);
}

// Leaves the key out when the value is absent, so readers must test for the key itself. Swapping
// this for the null form changes the shape of the row.
template <class S, class OptionalFloats>
void opt_f64_list_omit(S& s, const char* k, const OptionalFloats& v) {
  if (v) s.f64_list(k, *v);
}

template <class S>
void opt_f64_omit(S& s, const char* k, const std::optional<double>& v) {
  if (v) s.f64(k, *v);
}

template <class S>
void opt_str_null(S& s, const char* k, const std::optional<std::string>& v) {
  if (v)
    s.str(k, *v);
  else
    s.null(k);
}

// Writes the enum's text form, not its number, and null when absent.
template <class S, class E>
void opt_enum_null(S& s, const char* k, const std::optional<E>& v) {
  if (v)
    s.str(k, dm::text(*v));
  else
    s.null(k);
}

// The row overloads for nested records must stand above the writers that call them. Those calls
// are unqualified, and argument-dependent lookup searches the namespaces of TreeSink and of the
// model types, not write, so an overload declared further down would not be found. Here DistBus
// and DistLine depend on this one.
template <class S>
void row(S& s, const dm::DistLocation& l) {
  if (l.kind) s.str("kind", dm::text(*l.kind));
  s.f64("x", l.x);
  s.f64("y", l.y);
}

template <class S>
void row(S& s, const dm::DistBus& b) {
  s.extras(b.extras);
  s.str_list("grounded", b.grounded);
  s.str("id", b.id);
  // The child sink has the same type S as its parent, so the nested object follows the same float
  // policy. A bus without a location has no such key.
  if (b.location) s.object("location", [&](S& c) { row(c, *b.location); });
  s.str_list("terminals", b.terminals);
  opt_f64_null(s, "v_max", b.v_max);
  // The bounds differ in how absence shows. The per-phase, vn, vneg, vpos and vzero bounds vanish
  // from the row, while the vpn and vpp bounds stay as null. The keys are still in byte order: '_'
  // sorts before letters, so v_min_phase comes before vn_max, and vn_max before vneg_max.
  opt_f64_list_omit(s, "v_max_phase", b.bounds->v_max_phase);
  opt_f64_null(s, "v_min", b.v_min);
  opt_f64_list_omit(s, "v_min_phase", b.bounds->v_min_phase);
  opt_f64_omit(s, "vn_max", b.bounds->vn_max);
  opt_f64_omit(s, "vneg_max", b.bounds->vneg_max);
  opt_f64_list_null(s, "vpn_max", b.bounds->vpn_max);
  opt_f64_list_null(s, "vpn_min", b.bounds->vpn_min);
  opt_f64_omit(s, "vpos_max", b.bounds->vpos_max);
  opt_f64_omit(s, "vpos_min", b.bounds->vpos_min);
  opt_f64_list_null(s, "vpp_max", b.bounds->vpp_max);
  opt_f64_list_null(s, "vpp_min", b.bounds->vpp_min);
  opt_f64_omit(s, "vzero_max", b.bounds->vzero_max);
}

template <class S>
void row(S& s, const dm::DistLineCode& c) {
  s.f64_matrix("b_from", c.b_from);
  s.f64_matrix("b_to", c.b_to);
  s.extras(c.extras);
  s.f64_matrix("g_from", c.g_from);
  s.f64_matrix("g_to", c.g_to);
  // A line code without i_max or s_max shows null for it, whereas a line without its own leaves
  // the key out.
  opt_f64_list_null(s, "i_max", c.i_max);
  s.u64("n_conductors", c.n_conductors);
  s.str("name", c.name);
  s.f64_matrix("r_series", c.r_series);
  opt_f64_list_null(s, "s_max", c.s_max);
  // Left out when absent, unlike the two limits above.
  if (c.source) s.str("source", *c.source);
  s.f64_matrix("x_series", c.x_series);
}

template <class S>
void row(S& s, const dm::DistLine& l) {
  s.str("bus_from", l.bus_from);
  s.str("bus_to", l.bus_to);
  s.extras(l.extras);
  opt_f64_list_omit(s, "i_max", l.i_max);
  s.f64("length", l.length);
  s.str("linecode", l.linecode);
  s.str("name", l.name);
  // An absent route has no key, but a route that is present with no points gives an empty list.
  // Points keep their stored order.
  if (l.route) s.objects("route", *l.route, [](S& c, const dm::DistLocation& p) { row(c, p); });
  opt_f64_list_omit(s, "s_max", l.s_max);
  s.str_list("terminal_map_from", l.terminal_map_from);
  s.str_list("terminal_map_to", l.terminal_map_to);
}

template <class S>
void row(S& s, const dm::DistSwitch& w) {
  s.str("bus_from", w.bus_from);
  s.str("bus_to", w.bus_to);
  s.extras(w.extras);
  // Null when absent, so this key is in every switch row.
  opt_f64_list_null(s, "i_max", w.i_max);
  s.str("name", w.name);
  s.boolean("open", w.open);
  s.str_list("terminal_map_from", w.terminal_map_from);
  s.str_list("terminal_map_to", w.terminal_map_to);
}

template <class S>
void row(S& s, const dm::DistWinding& w) {
  s.str("bus", w.bus);
  s.str("conn", dm::text(w.conn));
  // The neutral resistance and reactance are the only winding fields that can be missing from the
  // row; the others are written unconditionally.
  opt_f64_omit(s, "r_neutral", w.r_neutral);
  s.f64("r_pct", w.r_pct);
  s.f64("s_rating", w.s_rating);
  s.f64("tap", w.tap);
  s.str_list("terminal_map", w.terminal_map);
  s.f64("v_ref", w.v_ref);
  opt_f64_omit(s, "x_neutral", w.x_neutral);
}

template <class S>
void row(S& s, const dm::DistTransformer& t) {
  s.extras(t.extras);
  s.str("name", t.name);
  s.u64("phases", t.phases);
  // Each winding gets its own child sink and becomes one object in the list, in stored order. A
  // transformer with no windings still has the key, with an empty list.
  s.objects("windings", t.windings, [](S& c, const dm::DistWinding& w) { row(c, w); });
  s.f64_list("xsc_pct", t.xsc_pct);
}

template <class S>
void row(S& s, const dm::DistLoadVoltageModel& m) {
  // At most one of the two branches runs, since a variant holds one alternative; any other
  // alternative gets just model and v_nom. The branches come before "model" because alpha, beta
  // and gamma keys all sort ahead of it.
  if (const auto* z = std::get_if<dm::ZipModel>(&m)) {
    s.f64_list("alpha_i", z->shares->alpha_i);
    s.f64_list("alpha_p", z->shares->alpha_p);
    s.f64_list("alpha_z", z->shares->alpha_z);
    s.f64_list("beta_i", z->shares->beta_i);
    s.f64_list("beta_p", z->shares->beta_p);
    s.f64_list("beta_z", z->shares->beta_z);
  }
  if (const auto* e = std::get_if<dm::ExponentialModel>(&m)) {
    s.f64_list("gamma_p", e->exponents->gamma_p);
    s.f64_list("gamma_q", e->exponents->gamma_q);
  }
  // Written for every alternative, so a reader can use it to tell which coefficient keys to
  // expect.
  s.str("model", dm::voltage_model_text(m));
  s.f64_list("v_nom", dm::voltage_model_v_nom(m));
}

template <class S>
void row(S& s, const dm::DistLoad& d) {
  s.str("bus", d.bus);
  s.str("configuration", dm::text(d.configuration));
  s.extras(d.extras);
  s.str("name", d.name);
  s.f64_list("p_nom", d.p_nom);
  s.f64_list("q_nom", d.q_nom);
  s.str_list("terminal_map", d.terminal_map);
  // The model's fields go into a nested object, not beside the load's own, so its v_nom is found
  // at voltage_model.v_nom.
  s.object("voltage_model", [&](S& c) { row(c, d.voltage_model); });
}

template <class S>
void row(S& s, const dm::DistGenerator& g) {
  s.str("bus", g.bus);
  s.str("configuration", dm::text(g.configuration));
  opt_f64_list_null(s, "cost", g.cost);
  s.extras(g.extras);
  // The current and apparent power limits are left out when absent, but cost and the p and q
  // limits are written as null. A generator with no optional values therefore has five null keys
  // and neither i_max nor s_max.
  opt_f64_list_omit(s, "i_max", g.i_max);
  s.str("name", g.name);
  opt_f64_list_null(s, "p_max", g.p_max);
  opt_f64_list_null(s, "p_min", g.p_min);
  s.f64_list("p_nom", g.p_nom);
  opt_f64_list_null(s, "q_max", g.q_max);
  opt_f64_list_null(s, "q_min", g.q_min);
  s.f64_list("q_nom", g.q_nom);
  opt_f64_list_omit(s, "s_max", g.s_max);
  s.str_list("terminal_map", g.terminal_map);
}

template <class S>
void row(S& s, const dm::DistIbr& r) {
  s.str("bus", r.bus);
  opt_str_null(s, "control_profile", r.control_profile);
  s.extras(r.extras);
  // Null when absent here, while the same key in a generator row is left out. s_max below is not
  // optional for this record and is always a list.
  opt_f64_list_null(s, "i_max", r.i_max);
  s.str("name", r.name);
  opt_f64_null(s, "p_avail", r.p_avail);
  opt_f64_list_null(s, "p_max", r.p_max);
  opt_f64_list_null(s, "p_min", r.p_min);
  s.str("prime_mover", dm::text(r.prime_mover));
  opt_f64_list_null(s, "q_max", r.q_max);
  opt_f64_list_null(s, "q_min", r.q_min);
  s.f64_list("s_max", r.s_max);
  s.str_list("terminal_map", r.terminal_map);
  s.str("topology", dm::text(r.topology));
  opt_enum_null(s, "voltage_aggregation", r.voltage_aggregation);
}

template <class S>
void row(S& s, const dm::VoltVarControl& c) {
  // Breakpoints and limits are copied as stored; their lengths are not compared here.
  s.f64_list("breakpoints", c.breakpoints);
  opt_f64_null(s, "p_min_for_q", c.p_min_for_q);
  opt_f64_null(s, "p_min_for_q_max", c.p_min_for_q_max);
  s.f64_list("q_limits", c.q_limits);
  opt_enum_null(s, "q_ref", c.q_ref);
  opt_enum_null(s, "q_unit", c.q_unit);
  opt_enum_null(s, "voltage_reference", c.voltage_reference);
}

template <class S>
void row(S& s, const dm::VoltWattControl& c) {
  s.f64_list("breakpoints", c.breakpoints);
  s.f64_list("p_limits", c.p_limits);
  // Reference and unit stay in the row as null when unset, so a reader can tell an unset unit from
  // a named one.
  opt_enum_null(s, "p_ref", c.p_ref);
  opt_enum_null(s, "p_unit", c.p_unit);
  opt_enum_null(s, "voltage_reference", c.voltage_reference);
}

template <class S>
void row(S& s, const dm::DistControlProfile& p) {
  s.extras(p.extras);
  s.str("name", p.name);
  // All three control keys are always present: an object when that control is set, null when it is
  // not. Several can be set at once, as each is tested on its own.
  if (p.power_factor)
    s.object("power_factor", [&](S& c) { c.f64("pf", p.power_factor->pf); });
  else
    s.null("power_factor");
  if (p.volt_var)
    s.object("volt_var", [&](S& c) { row(c, *p.volt_var); });
  else
    s.null("volt_var");
  if (p.volt_watt)
    s.object("volt_watt", [&](S& c) { row(c, *p.volt_watt); });
  else
    s.null("volt_watt");
}

template <class S>
void row(S& s, const dm::DistShunt& h) {
  // Both matrices are lists of rows, so element [i][j] of the output is column j of stored row i.
  s.f64_matrix("b", h.b);
  s.str("bus", h.bus);
  s.extras(h.extras);
  s.f64_matrix("g", h.g);
  s.str("name", h.name);
  s.str_list("terminal_map", h.terminal_map);
}

template <class S>
void row(S& s, const dm::DistCapacitor& c) {
  s.str("bus", c.bus);
  s.str("configuration", dm::text(c.configuration));
  s.extras(c.extras);
  s.str("name", c.name);
  s.f64("q_rated", c.q_rated);
  s.str_list("terminal_map", c.terminal_map);
  // A single number here, unlike the list under the same key in a load's voltage model.
  s.f64("v_nom", c.v_nom);
}

template <class S>
void row(S& s, const dm::VoltageSource& v) {
  s.str("bus", v.bus);
  // Left out when absent; the angle and magnitude lists are always written, even when empty.
  opt_f64_list_omit(s, "energy_cost_rate", v.energy_cost_rate);
  s.extras(v.extras);
  s.str("name", v.name);
  s.str_list("terminal_map", v.terminal_map);
  s.f64_list("v_angle", v.v_angle);
  s.f64_list("v_magnitude", v.v_magnitude);
}

template <class S>
void row(S& s, const dm::UntypedObject& u) {
  // The key is "class", a reserved word in C++, so the member has another name.
  s.str("class", u.class_name);
  s.str("name", u.name);
  // Written as a list of pairs and not as an object, so stored order, repeated names and unnamed
  // values all survive.
  s.text_pairs("props", u.props);
}

// Calls fn(table) with the multiconductor table named `name` (its
// serialized entry name); false when no table has that name.
template <class Fn>
bool with_table(const dm::MulticonductorNetworkTables& t, std::string_view name, Fn&& fn) {
  // The comma operator drops whatever fn returns and yields true. Because every branch is compiled
  // for any name, fn must accept all the table types, which a generic lambda does. Matching is
  // exact, so "Buses" gives false. A table added here must also be added to
  // kMulticonductorRowTables to be listed there.
  if (name == "buses") return fn(t.buses), true;
  if (name == "linecodes") return fn(t.linecodes), true;
  if (name == "lines") return fn(t.lines), true;
  if (name == "switches") return fn(t.switches), true;
  if (name == "transformers") return fn(t.transformers), true;
  if (name == "loads") return fn(t.loads), true;
  if (name == "generators") return fn(t.generators), true;
  if (name == "ibrs") return fn(t.ibrs), true;
  if (name == "control_profiles") return fn(t.control_profiles), true;
  if (name == "shunts") return fn(t.shunts), true;
  if (name == "capacitors") return fn(t.capacitors), true;
  if (name == "sources") return fn(t.sources), true;
  if (name == "untyped") return fn(t.untyped), true;
  return false;
}

}  // namespace write
}  // namespace kelvane::py::rows
