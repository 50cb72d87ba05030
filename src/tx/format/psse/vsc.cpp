/*
 * Converts between the three lines of a VSC DC record and the network's HVDC link, in both
 * directions. Reading goes from fields to a VscRecord and then to a link, whose `from` is the
 * rectifier whichever converter line came first; the original tokens are kept in the link's
 * extras. Writing first rebuilds a record from those tokens and turns it into a link again, and
 * uses it only when that link equals the one at hand. Otherwise a record is derived from the
 * link's values, and a field-by-field comparison tells the caller what it fails to carry.
 */
#include "tx/format/psse/vsc.hpp"

#include <algorithm>
#include <cmath>

#include "core/text/text.hpp"
#include "tx/format/psse/try.hpp"

namespace kelvane::tx::format::psse {

namespace net = network;
using core::json::Value;

namespace {

// The first field that fails to read ends the function with its error, through KV_TRY. Positions
// 6, 7, 9 and 10 are skipped because the link takes nothing from them; they survive only as
// retained tokens.
TxResult<VscConverterFields> read_converter(const Fields& f) {
  VscConverterFields c;
  KV_TRY(bus, read_id_field(f, 0));
  KV_TRY(type, read_int_field(f, 1, 0));
  KV_TRY(mode, read_int_field(f, 2, 1));
  KV_TRY(dcset, read_float_field(f, 3, 0.0));
  KV_TRY(acset, read_float_field(f, 4, 1.0));
  KV_TRY(aloss, read_float_field(f, 5, 0.0));
  KV_TRY(smax, read_float_field(f, 8, 0.0));
  KV_TRY(maxq, read_float_field(f, 11, 9999.0));
  KV_TRY(minq, read_float_field(f, 12, -9999.0));
  c.bus = bus;
  c.type = type;
  c.mode = mode;
  c.dcset = dcset;
  c.acset = acset;
  c.aloss = aloss;
  c.smax = smax;
  c.maxq = maxq;
  c.minq = minq;
  return c;
}

// Copies the field texts from position `from` onward as strings, so nothing is rounded or
// reformatted. A line with no such fields gives an empty array.
Value tokens_from(const Fields& f, std::size_t from) {
  Value::Array out;
  for (std::size_t i = from; i < f.size(); ++i) out.emplace_back(std::string(f[i].view()));
  return Value(std::move(out));
}

// The converter fields of retained tokens (those after IBUS), as a line of
// them reads; nothing when a token does not read.
std::optional<VscConverterFields> converter_of_tokens(const net::Extras& e, std::string_view key,
                                                      net::BusNumber bus) {
  const auto it = e.find(std::string(key));
  if (it == e.end() || !it->second.is_array()) return std::nullopt;
  const auto& tokens = it->second.as_array();
  bool ok = true;
  // Reads one token as a number. A missing or blank token takes the fallback, the same defaults as
  // read_converter; a token that is no string, no number or not finite clears `ok`, which rejects
  // the whole converter at the end.
  auto number = [&](std::size_t at, double fallback) {
    if (at >= tokens.size()) return fallback;
    if (!tokens[at].is_string()) {
      ok = false;
      return fallback;
    }
    const std::string_view t = core::text::trim(tokens[at].as_string());
    if (t.empty()) return fallback;
    const auto v = parse_number(t);
    if (!v || !std::isfinite(*v)) ok = false;
    return v.value_or(fallback);
  };
  VscConverterFields c;
  c.bus = bus;
  // Token positions are one lower than in read_converter, since IBUS was not retained: TYPE is
  // field 1 there and token 0 here. The two index lists must change together.
  c.type = static_cast<std::int64_t>(std::trunc(number(0, 0.0)));
  c.mode = static_cast<std::int64_t>(std::trunc(number(1, 1.0)));
  c.dcset = number(2, 0.0);
  c.acset = number(3, 1.0);
  c.aloss = number(4, 0.0);
  c.smax = number(7, 0.0);
  c.maxq = number(10, 9999.0);
  c.minq = number(11, -9999.0);
  if (!ok || std::fabs(c.type) > 9 || std::fabs(c.mode) > 9) return std::nullopt;
  return c;
}

// The reactive power a fixed power factor gives at `p`.
double power_factor_q(double p, double pf) {
  // Takes |p| * sqrt(1 - a*a) / a with the sign of the factor: p 100 and pf -0.8 give 100 * 0.6 /
  // 0.8 = 75, so -75 Mvar. A factor of zero, NaN, or magnitude 1 and above gives 0, which also
  // avoids dividing by zero and the root of a negative number.
  const double a = std::fabs(pf);
  if (!(a > 0.0) || a >= 1.0) return 0.0;
  return std::copysign(std::fabs(p) * std::sqrt(1.0 - a * a) / a, pf);
}

// Compares with exact equality, unlike vsc_differences, because a match lets the retained tokens
// be written again. A NaN in a compared number, or a missing converter on either side, makes the
// links differ.
bool same_link(const net::Hvdc& a, const net::Hvdc& b) {
  return a.from == b.from && a.to == b.to && a.in_service == b.in_service && a.pf == b.pf &&
         a.pt == b.pt && a.qf == b.qf && a.qt == b.qt && a.vf == b.vf && a.vt == b.vt &&
         a.pmax == b.pmax && a.qminf == b.qminf && a.qmaxf == b.qmaxf && a.qmint == b.qmint &&
         a.qmaxt == b.qmaxt && a.loss0 == b.loss0 && a.loss1 == b.loss1 &&
         a.resistance_ohm == b.resistance_ohm && a.nominal_voltage_kv == b.nominal_voltage_kv &&
         a.converters_mode == b.converters_mode && a.converter1 && b.converter1 && a.converter2 &&
         b.converter2 &&
         a.converter1->loss_factor_percent == b.converter1->loss_factor_percent &&
         a.converter2->loss_factor_percent == b.converter2->loss_factor_percent &&
         a.converter1->voltage_regulator_on == b.converter1->voltage_regulator_on &&
         a.converter2->voltage_regulator_on == b.converter2->voltage_regulator_on &&
         a.converter1->voltage_setpoint_kv == b.converter1->voltage_setpoint_kv &&
         a.converter2->voltage_setpoint_kv == b.converter2->voltage_setpoint_kv &&
         a.converter1->reactive_power_setpoint_mvar == b.converter1->reactive_power_setpoint_mvar &&
         a.converter2->reactive_power_setpoint_mvar == b.converter2->reactive_power_setpoint_mvar;
}

}  // namespace

TxResult<VscRecord> read_vsc_record(const Fields& control, const Fields& converter1,
                                    const Fields& converter2) {
  VscRecord r;
  if (auto name = field_text(control, 0)) r.name = std::string(core::text::trim(*name));
  KV_TRY(mdc, read_int_field(control, 1, 1));
  KV_TRY(rdc, read_float_field(control, 2, 0.0));
  r.mdc = mdc;
  r.rdc = rdc;
  KV_TRY(c1, read_converter(converter1));
  KV_TRY(c2, read_converter(converter2));
  r.converter[0] = c1;
  r.converter[1] = c2;
  return r;
}

void retain_vsc_tokens(net::Extras& extras, const Fields& control, const Fields& converter1,
                       const Fields& converter2) {
  // The tail key is set only when the control line goes past RDC; without it the writer falls back
  // to its default tail.
  if (control.size() > 3) extras.insert_or_assign("psse_vsc_control_tail", tokens_from(control, 3));
  extras.insert_or_assign("psse_vsc_converter1", tokens_from(converter1, 1));
  extras.insert_or_assign("psse_vsc_converter2", tokens_from(converter2, 1));
}

net::Hvdc vsc_link(const VscRecord& r, double base_kv1, double base_kv2) {
  const VscConverterFields* c = r.converter;
  // Index of the converter in MW control, the first one if both are, or -1 if neither is. With -1
  // the power is 0 and converter 1 counts as the rectifier.
  const int power = c[0].type == 2 ? 0 : c[1].type == 2 ? 1 : -1;
  const double p = power >= 0 ? std::fabs(c[power].dcset) : 0.0;
  // A positive MW set point feeds the AC network at that converter's bus
  // (it inverts), a negative one draws from it (it rectifies).
  const int rect = power < 0 ? 0 : c[power].dcset < 0.0 ? power : 1 - power;
  const int inv = 1 - rect;
  // ALOSS is in kW and the powers in MW, hence the division by 1000.
  const double loss_rect = std::fabs(c[rect].aloss) / 1000.0;
  const double loss_inv = std::fabs(c[inv].aloss) / 1000.0;
  // The rectifier's AC power is p plus its own loss, the inverter's is taken as p. With p 100 and
  // 1000 kW at each end, the factors are 100 * 1 / 101 = 0.990 percent and 1 percent. The guards
  // give 0 where the divisor would be 0.
  const double lf[2] = {p + loss_rect > 0.0 ? 100.0 * loss_rect / (p + loss_rect) : 0.0,
                        p > 0.0 ? 100.0 * loss_inv / p : 0.0};
  const double kv[2] = {base_kv1, base_kv2};
  auto usable = [](double v) { return std::isfinite(v) && v > 0.0; };

  net::Hvdc h;
  h.from = c[rect].bus;
  h.to = c[inv].bus;
  // MDC 0 or either converter of type 0 takes the whole link out of service.
  h.in_service = r.mdc != 0 && c[0].type != 0 && c[1].type != 0;
  // Since from and to follow the power direction, this mode is what records which end was
  // converter 1; vsc_record_of needs it to restore the order of the lines.
  h.converters_mode = rect == 0 ? net::ConvertersMode::side1_rectifier_side2_inverter
                                : net::ConvertersMode::side1_inverter_side2_rectifier;
  h.resistance_ohm = r.rdc;
  if (usable(base_kv1)) {
    h.nominal_voltage_kv = base_kv1;
  } else if (usable(base_kv2)) {
    h.nominal_voltage_kv = base_kv2;
  }
  const double v = h.nominal_voltage_kv.value_or(1.0);
  // MW over kV is kA, and kA squared times ohm is MW: p 100, v 200 and RDC 2 give 0.5 * 0.5 * 2 =
  // 0.5 MW.
  h.loss0 = (p / v) * (p / v) * r.rdc;
  h.loss1 = (lf[0] + lf[1]) / 100.0;
  h.pf = p;
  h.pt = p - h.loss0 - p * h.loss1;
  h.pmin = 0.0;
  // Including p keeps the limit from falling below the scheduled power when both SMAX are 0 or
  // small.
  h.pmax = std::max({c[0].smax, c[1].smax, p});
  // A name no identity can hold (a NUL byte, or too long) names no station
  // (the reader renames such a line; a writer compares only the values).
  std::string base = r.name.empty() ? std::string("VSC") : r.name;
  // The check must come before the loop, which dereferences the result of ComponentId::checked
  // without testing it.
  if (!net::ComponentId::valid_part(base + "-converter1")) base = "VSC";
  // k follows the record's order and picks converter1 or converter2, while at_rect picks the from
  // or to fields. The two orders differ when converter 2 rectifies.
  for (int k = 0; k < 2; ++k) {
    const bool at_rect = k == rect;
    const bool voltage = c[k].mode != 2;
    const double q = voltage ? 0.0 : power_factor_q(p, c[k].acset);
    net::HvdcConverter conv{*net::ComponentId::checked("hvdc_converter",
                                                       base + "-converter" + std::to_string(k + 1)),
                            net::HvdcConverterKind::vsc,
                            lf[at_rect ? 0 : 1],
                            voltage,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt};
    // ACSET is per unit here: 1.02 at a 400 kV bus gives 408 kV. Without a usable base voltage the
    // kV set point stays empty, and only vf or vt carries the value.
    if (voltage && usable(kv[k])) conv.voltage_setpoint_kv = c[k].acset * kv[k];
    if (!voltage) conv.reactive_power_setpoint_mvar = q;
    (at_rect ? h.vf : h.vt) = voltage ? c[k].acset : 1.0;
    (at_rect ? h.qf : h.qt) = q;
    (at_rect ? h.qminf : h.qmint) = c[k].minq;
    (at_rect ? h.qmaxf : h.qmaxt) = c[k].maxq;
    (k == 0 ? h.converter1 : h.converter2) = std::move(conv);
  }
  if (!r.name.empty()) h.extras.insert_or_assign("psse_vsc_name", r.name);
  h.converter_kind = net::HvdcConverterKind::vsc;
  return h;
}

// Also the precondition of vsc_record_of, which dereferences both converters.
bool is_vsc_link(const net::Hvdc& h) {
  return h.converter1 && h.converter2 &&
         net::hvdc_converter_kind(h) == net::HvdcConverterKind::vsc;
}

// `retained` is set on every path. True means the extras' converter tokens reproduce the link, so
// the caller may write them in place of the record's fields.
VscRecord vsc_record_of(const net::Hvdc& h, double base_kv1, double base_kv2, std::size_t k,
                        bool& retained) {
  const bool side1_rect =
      h.converters_mode.value_or(net::ConvertersMode::side1_rectifier_side2_inverter) ==
      net::ConvertersMode::side1_rectifier_side2_inverter;
  const net::BusNumber bus1 = side1_rect ? h.from : h.to, bus2 = side1_rect ? h.to : h.from;
  const auto name = h.extras.find("psse_vsc_name");
  retained = false;
  const auto c1 = converter_of_tokens(h.extras, "psse_vsc_converter1", bus1);
  const auto c2 = converter_of_tokens(h.extras, "psse_vsc_converter2", bus2);
  if (c1 && c2) {
    VscRecord rec;
    if (name != h.extras.end() && name->second.is_string()) rec.name = name->second.as_string();
    rec.mdc = h.in_service ? 1 : 0;
    rec.rdc = h.resistance_ohm.value_or(0.0);
    rec.converter[0] = *c1;
    rec.converter[1] = *c2;
    // The same base voltages must be passed as when the link was read, since the nominal voltage
    // and kV set points derive from them; a changed base voltage can make the comparison fail.
    net::Hvdc again = vsc_link(rec, base_kv1, base_kv2);
    // The in-service state is the link's; the record's MDC follows it.
    again.in_service = h.in_service;
    if (same_link(again, h)) {
      retained = true;
      return rec;
    }
  }
  VscRecord r;
  if (name != h.extras.end() && name->second.is_string()) {
    r.name = name->second.as_string();
  } else {
    // A VSC DC line's name holds at most twelve characters.
    r.name = h.uid && !h.uid->empty() && h.uid->size() <= 12 ? *h.uid : "VSC" + std::to_string(k);
  }
  r.mdc = h.in_service ? 1 : 0;
  r.rdc = h.resistance_ohm.value_or(0.0);
  const double p = std::max(h.pf, 0.0);
  for (int side = 0; side < 2; ++side) {
    const bool at_rect = (side == 0) == side1_rect;
    const net::HvdcConverter* conv = side == 0 ? &*h.converter1 : &*h.converter2;
    VscConverterFields& c = r.converter[side];
    c.bus = side == 0 ? bus1 : bus2;
    // Converter 1 sets the power (negative: it rectifies), converter 2 the
    // DC voltage.
    c.type = side == 0 ? 2 : 1;
    // Inverts the sign rule of vsc_link: with p 100, converter 1 states -100 as rectifier and 100
    // as inverter.
    c.dcset = side == 0 ? (at_rect ? -p : p) : h.nominal_voltage_kv.value_or(0.0);
    const double lf = conv->loss_factor_percent / 100.0;
    // Inverts the loss factors of vsc_link. At the rectifier lf = loss / (p + loss), so loss = lf
    // * p / (1 - lf): 0.990 percent of p 100 gives back 1 MW, written as 1000 kW. A factor of 1 or
    // more has no such solution and gives 0.
    c.aloss = 1000.0 * (at_rect ? (lf < 1.0 ? lf * p / (1.0 - lf) : 0.0) : lf * p);
    const bool voltage = conv->voltage_regulator_on.value_or(true);
    c.mode = voltage ? 1 : 2;
    const double kv = side == 0 ? base_kv1 : base_kv2;
    if (voltage) {
      c.acset = conv->voltage_setpoint_kv && std::isfinite(kv) && kv > 0.0
                    ? *conv->voltage_setpoint_kv / kv
                    : (at_rect ? h.vf : h.vt);
    } else {
      const double q = conv->reactive_power_setpoint_mvar.value_or(at_rect ? h.qf : h.qt);
      const double s = std::hypot(p, q);
      // The factor's sign carries the sign of q: p 100 and q -75 give s 125 and -0.8, which
      // power_factor_q turns back into -75. A q of either zero is written positive, and no power
      // at all gives 1.0.
      c.acset = s > 0.0 ? std::copysign(p / s, q == 0.0 ? 1.0 : q) : 1.0;
    }
    c.smax = h.pmax;
    c.maxq = at_rect ? h.qmaxf : h.qmaxt;
    c.minq = at_rect ? h.qminf : h.qmint;
  }
  return r;
}

// Takes the written link first and the original second. An empty result means nothing was lost.
std::string vsc_differences(const net::Hvdc& a, const net::Hvdc& b) {
  auto near = [](double x, double y) {
    // The equality test comes first so that equal infinities match, their difference being NaN.
    // The floor of 1.0 makes the tolerance an absolute 1e-9 for small values.
    return x == y || std::fabs(x - y) <= 1e-9 * std::max({std::fabs(x), std::fabs(y), 1.0});
  };
  auto near_opt = [&](const std::optional<double>& x, const std::optional<double>& y) {
    return x.has_value() == y.has_value() && (!x || near(*x, *y));
  };
  std::string out;
  auto check = [&](bool same, std::string_view names) {
    if (same) return;
    if (!out.empty()) out += ", ";
    out += names;
  };
  check(a.from == b.from && a.to == b.to, "from, to");
  check(a.in_service == b.in_service, "in_service");
  check(near(a.pf, b.pf) && near(a.pt, b.pt), "pf, pt");
  check(near(a.vf, b.vf) && near(a.vt, b.vt), "vf, vt");
  check(near(a.qf, b.qf) && near(a.qt, b.qt), "qf, qt");
  check(near(a.qminf, b.qminf) && near(a.qmaxf, b.qmaxf) && near(a.qmint, b.qmint) &&
            near(a.qmaxt, b.qmaxt),
        "qminf, qmaxf, qmint, qmaxt");
  check(near(a.pmin, b.pmin) && near(a.pmax, b.pmax), "pmin, pmax");
  check(near(a.loss0, b.loss0) && near(a.loss1, b.loss1), "loss0, loss1");
  check(near_opt(a.resistance_ohm, b.resistance_ohm), "resistance_ohm");
  check(near_opt(a.nominal_voltage_kv, b.nominal_voltage_kv), "nominal_voltage_kv");
  check(a.converters_mode == b.converters_mode, "converters_mode");
  bool converters = a.converter1 && a.converter2 && b.converter1 && b.converter2;
  // The loop condition guards the dereferences when a converter is missing and stops at the first
  // difference.
  for (int k = 0; converters && k < 2; ++k) {
    const auto& x = k == 0 ? *a.converter1 : *a.converter2;
    const auto& y = k == 0 ? *b.converter1 : *b.converter2;
    converters = x.component == y.component && x.regulating_terminal == y.regulating_terminal &&
                 x.power_factor == y.power_factor &&
                 near(x.loss_factor_percent, y.loss_factor_percent) &&
                 x.voltage_regulator_on.value_or(true) == y.voltage_regulator_on.value_or(true) &&
                 near_opt(x.voltage_setpoint_kv, y.voltage_setpoint_kv) &&
                 near_opt(x.reactive_power_setpoint_mvar, y.reactive_power_setpoint_mvar);
  }
  check(converters, "converter1, converter2");
  // vsc_link sets no cost, so one on the original is reported whenever present.
  check(!b.cost, "cost");
  return out;
}

}  // namespace kelvane::tx::format::psse
