#include "py/rows/balanced.hpp"

namespace kelvane::py::rows {

namespace net = tx::network;

Value to_row_value(const net::StaticVarCompensator& s, FloatPolicy p) {
  Object o;
  o.reserve(13);
  field_f64(o, "b_max_siemens", s.b_max_siemens, p);
  field_f64(o, "b_min_siemens", s.b_min_siemens, p);
  field_u64(o, "bus", s.bus);
  field_extras(o, s.extras, p);
  field_bool(o, "in_service", s.in_service);
  field_f64(o, "p", s.p, p);
  field_f64(o, "q", s.q, p);
  field_f64(o, "reactive_power_setpoint_mvar", s.reactive_power_setpoint_mvar, p);
  field_bool(o, "regulating", s.regulating);
  if (s.regulating_terminal) o.insert_or_assign("regulating_terminal", to_row_value(*s.regulating_terminal));
  field_str(o, "regulation_mode", net::enum_text(s.regulation_mode));
  if (s.uid) field_str(o, "uid", *s.uid);
  field_f64(o, "voltage_setpoint_kv", s.voltage_setpoint_kv, p);
  return Value(std::move(o));
}

Value to_row_value(const net::Storage& s, FloatPolicy p) {
  Object o;
  o.reserve(21);
  if (s.active_power_control)
    o.insert_or_assign("active_power_control", to_row_value(*s.active_power_control, p));
  field_u64(o, "bus", s.bus);
  field_f64(o, "charge_efficiency", s.charge_efficiency, p);
  field_f64(o, "charge_rating", s.charge_rating, p);
  field_f64_or_nonfinite(o, "current_rating", s.current_rating, p);
  field_f64(o, "discharge_efficiency", s.discharge_efficiency, p);
  field_f64(o, "discharge_rating", s.discharge_rating, p);
  field_f64(o, "energy", s.energy, p);
  field_f64(o, "energy_rating", s.energy_rating, p);
  field_extras(o, s.extras, p);
  field_bool(o, "in_service", s.in_service);
  field_f64(o, "p_loss", s.p_loss, p);
  field_f64(o, "ps", s.ps, p);
  field_f64(o, "q_loss", s.q_loss, p);
  field_f64(o, "qmax", s.qmax, p);
  field_f64(o, "qmin", s.qmin, p);
  field_f64(o, "qs", s.qs, p);
  field_f64(o, "r", s.r, p);
  field_f64(o, "thermal_rating", s.thermal_rating, p);
  if (s.uid) field_str(o, "uid", *s.uid);
  field_f64(o, "x", s.x, p);
  return Value(std::move(o));
}

Value to_row_value(const net::HvdcConverter& c, FloatPolicy p) {
  Object o;
  o.reserve(8);
  o.insert_or_assign("component", component_ref(c.component));
  field_str(o, "kind", net::enum_text(c.kind));
  field_f64(o, "loss_factor_percent", c.loss_factor_percent, p);
  if (c.power_factor) field_f64(o, "power_factor", *c.power_factor, p);
  if (c.reactive_power_setpoint_mvar)
    field_f64(o, "reactive_power_setpoint_mvar", *c.reactive_power_setpoint_mvar, p);
  if (c.regulating_terminal) o.insert_or_assign("regulating_terminal", to_row_value(*c.regulating_terminal));
  if (c.voltage_regulator_on) field_bool(o, "voltage_regulator_on", *c.voltage_regulator_on);
  if (c.voltage_setpoint_kv) field_f64(o, "voltage_setpoint_kv", *c.voltage_setpoint_kv, p);
  return Value(std::move(o));
}

Value to_row_value(const net::Hvdc& h, FloatPolicy p) {
  Object o;
  o.reserve(29);
  if (h.converter1) o.insert_or_assign("converter1", to_row_value(*h.converter1, p));
  if (h.converter2) o.insert_or_assign("converter2", to_row_value(*h.converter2, p));
  if (h.converters_mode) field_str(o, "converters_mode", net::enum_text(*h.converters_mode));
  o.insert_or_assign("cost", h.cost ? to_row_value(*h.cost, p) : Value(nullptr));
  field_extras(o, h.extras, p);
  field_u64(o, "from", h.from);
  field_bool(o, "in_service", h.in_service);
  field_f64(o, "loss0", h.loss0, p);
  field_f64(o, "loss1", h.loss1, p);
  if (h.nominal_voltage_kv) field_f64(o, "nominal_voltage_kv", *h.nominal_voltage_kv, p);
  field_f64(o, "pf", h.pf, p);
  field_f64(o, "pmax", h.pmax, p);
  field_f64(o, "pmin", h.pmin, p);
  field_f64(o, "pt", h.pt, p);
  field_f64(o, "qf", h.qf, p);
  field_f64(o, "qmaxf", h.qmaxf, p);
  field_f64(o, "qmaxt", h.qmaxt, p);
  field_f64(o, "qminf", h.qminf, p);
  field_f64(o, "qmint", h.qmint, p);
  field_f64(o, "qt", h.qt, p);
  if (h.resistance_ohm) field_f64(o, "resistance_ohm", *h.resistance_ohm, p);
  field_u64(o, "to", h.to);
  if (h.uid) field_str(o, "uid", *h.uid);
  field_f64(o, "vf", h.vf, p);
  field_f64(o, "vt", h.vt, p);
  return Value(std::move(o));
}

Value to_row_value(const net::Winding& w, FloatPolicy p) {
  Object o;
  o.reserve(8);
  field_u64(o, "bus", w.bus);
  if (w.control) o.insert_or_assign("control", to_row_value(*w.control, p));
  field_f64(o, "nominal_kv", w.nominal_kv, p);
  field_f64(o, "rate_a", w.rate_a, p);
  field_f64(o, "rate_b", w.rate_b, p);
  field_f64(o, "rate_c", w.rate_c, p);
  field_f64(o, "shift", w.shift, p);
  field_f64(o, "tap", w.tap, p);
  return Value(std::move(o));
}

Value to_row_value(const net::Impedance& z, FloatPolicy p) {
  Object o;
  o.reserve(3);
  field_f64(o, "base_mva", z.base_mva, p);
  field_f64(o, "r", z.r, p);
  field_f64(o, "x", z.x, p);
  return Value(std::move(o));
}

Value to_row_value(const net::Transformer3W& t, FloatPolicy p) {
  Object o;
  o.reserve(10);
  field_extras(o, t.extras, p);
  field_bool(o, "in_service", t.in_service);
  field_f64(o, "mag_b", t.mag_b, p);
  field_f64(o, "mag_g", t.mag_g, p);
  field_opt_string(o, "name", t.name);
  field_f64(o, "star_va", t.star_va, p);
  field_f64(o, "star_vm", t.star_vm, p);
  if (t.uid) field_str(o, "uid", *t.uid);
  Array windings;
  windings.reserve(3);
  for (const net::Winding& w : t.windings) windings.push_back(to_row_value(w, p));
  o.insert_or_assign("windings", Value(std::move(windings)));
  Array z;
  z.reserve(3);
  for (const net::Impedance& i : t.z) z.push_back(to_row_value(i, p));
  o.insert_or_assign("z", Value(std::move(z)));
  return Value(std::move(o));
}

Value to_row_value(const net::Area& a, FloatPolicy p) {
  Object o;
  o.reserve(7);
  if (a.area_type) field_str(o, "area_type", *a.area_type);
  field_opt_string(o, "name", a.name);
  field_f64(o, "net_interchange", a.net_interchange, p);
  field_u64(o, "number", a.number);
  field_opt_u64(o, "slack_bus", a.slack_bus);
  field_f64(o, "tolerance", a.tolerance, p);
  if (a.uid) field_str(o, "uid", *a.uid);
  return Value(std::move(o));
}

std::optional<Value> network_table(const net::BalancedNetwork& n, std::string_view table) {
  constexpr FloatPolicy p = FloatPolicy::text;
  if (table == "static_var_compensators") return table_rows(*n->static_var_compensators, p);
  if (table == "storage") return table_rows(*n->storage, p);
  if (table == "hvdc") return table_rows(*n->hvdc, p);
  if (table == "transformers_3w") return table_rows(*n->transformers_3w, p);
  if (table == "areas") return table_rows(*n->areas, p);
  return std::nullopt;
}

}  // namespace kelvane::py::rows
