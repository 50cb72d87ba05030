// HVDC lines of an IIDM document and their converter stations as HVDC
// records.
#include "tx/format/iidm/build/builder.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <span>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "tx/format/common/ohm_line.hpp"
#include "tx/format/iidm/build/connectivity.hpp"
#include "tx/format/iidm/build/limits.hpp"
#include "tx/format/iidm/build/records.hpp"
#include "tx/format/iidm/try.hpp"
#include "tx/network/domain.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::iidm {
namespace {

namespace codes = core::diagnostic::codes;

// Returns the station's reactive power and its lower and upper limit, in that order. A stated `q`
// wins over `reactivePowerSetpoint`, and with neither the value is 0. Without reactive limits both
// bounds equal that value, so the range has no width; with them the range is evaluated at the
// station's own `p`, taken as 0 when absent.
TxResult<std::array<double, 3>> station_reactive_power(const IidmEquipment& s) {
  KV_TRY(q, attr_f64(s.attributes, "q"));
  KV_TRY(qset, attr_f64(s.attributes, "reactivePowerSetpoint"));
  double qv = q ? *q : qset.value_or(0.0);
  const IidmReactiveLimits& limits = s.models().reactive_limits;
  if (!has_limits(limits)) return std::array<double, 3>{qv, qv, qv};
  KV_TRY(p, attr_f64(s.attributes, "p"));
  KV_TRY(range, evaluate_limits("converter station " + bq(s.id()), limits, p.value_or(0.0)));
  return std::array<double, 3>{qv, range.first, range.second};
}

// Per unit on the nominal voltage of the station's own voltage level: a setpoint of 408 on a 400
// kV level gives 1.02, and an absent one gives 1.0. The station's `voltage_level` must be set, as
// it is dereferenced without a test.
TxResult<double> station_voltage_setpoint_pu(const Builder& b, const IidmEquipment& s) {
  KV_TRY(v, attr_f64(s.attributes, "voltageSetpoint"));
  if (!v) return 1.0;
  return *v / b.nominal_v(*s.voltage_level);
}

// Makes the record of one station as the document states it, setpoints unconverted and left empty
// where absent. What is required depends on the kind: `lossFactor` for both, `voltageRegulatorOn`
// for a VSC station only and `powerFactor` for an LCC station only.
TxResult<network::HvdcConverter> hvdc_converter_record(const IidmEquipment& s,
                                                       const IidmDocument& doc) {
  network::HvdcConverterKind kind;
  if (s.kind == EquipmentKind::vsc_converter_station)
    kind = network::HvdcConverterKind::vsc;
  else if (s.kind == EquipmentKind::lcc_converter_station)
    kind = network::HvdcConverterKind::lcc;
  else
    return read_error("HVDC line references a non-converter equipment");
  KV_TRY(id, component_id("hvdc_converter", s.id()));
  network::HvdcConverter c{std::move(id), kind, 0.0, {}, {}, {}, {}, {}};
  KV_TRY(loss, required_f64(s.attributes, "lossFactor"));
  c.loss_factor_percent = loss;
  if (c.kind == network::HvdcConverterKind::vsc) {
    KV_TRY(vr, required_bool(s.attributes, "voltageRegulatorOn"));
    c.voltage_regulator_on = vr;
  }
  KV_TRY(vset, attr_f64(s.attributes, "voltageSetpoint"));
  KV_TRY(qset, attr_f64(s.attributes, "reactivePowerSetpoint"));
  c.voltage_setpoint_kv = vset;
  c.reactive_power_setpoint_mvar = qset;
  if (c.kind == network::HvdcConverterKind::lcc) {
    KV_TRY(pf, required_f64(s.attributes, "powerFactor"));
    c.power_factor = pf;
  }
  // A regulating terminal that does not resolve fails the station, and with it the whole line,
  // rather than being dropped.
  if (s.models().regulating_terminal) {
    KV_TRY(ref, resolve_terminal_ref(doc, *s.models().regulating_terminal));
    c.regulating_terminal = std::move(ref);
  }
  return c;
}

// The line's convertersMode; one the equipment level leaves out is none
// (the balanced view then runs from converter station 1).
TxResult<std::optional<network::ConvertersMode>> converters_mode(Builder& b,
                                                                 const IidmHvdcLine& line) {
  const std::string_view* text = line.attributes.find("convertersMode");
  // Only the equipment level may leave the mode out. Elsewhere an absent attribute falls through
  // to `required_str` below, which makes the error.
  if (!text && b.equipment_mode) {
    collect::push_finding(b.findings, codes::READ_XIIDM_VALUE_DEFAULTED,
                          "XIIDM equipment-mode HVDC line " + bq(line.id) +
                              " has no `convertersMode`; the balanced calculation view takes "
                              "converter station 1 as the rectifier");
    return std::optional<network::ConvertersMode>{};
  }
  KV_TRY(mode_text, required_str(line.attributes, "convertersMode"));
  if (mode_text == "SIDE_1_RECTIFIER_SIDE_2_INVERTER")
    return std::optional{network::ConvertersMode::side1_rectifier_side2_inverter};
  if (mode_text == "SIDE_1_INVERTER_SIDE_2_RECTIFIER")
    return std::optional{network::ConvertersMode::side1_inverter_side2_rectifier};
  return read_error("HVDC line " + bq(line.id) + " has unknown convertersMode " + bq(mode_text));
}

}  // namespace

// Appends one record per line to `b.hvdc`, in document order. Stations are found through
// `b.station_index`, which must be filled beforehand with each station's element, bus and
// connection. The first bad line ends the loop with its error.
Status hvdc_line_records(Builder& b) {
  for (const auto& line : b.doc.hvdc_lines) {
    const XiidmAttributes& a = line.attributes;
    KV_TRY(s1, required_str(a, "converterStation1"));
    KV_TRY(s2, required_str(a, "converterStation2"));
    std::array<const ConverterStation*, 2> st{};
    for (int i = 0; i < 2; ++i) {
      std::string_view name = i == 0 ? s1 : s2;
      auto it = b.station_index.find(std::string(name));
      if (it == b.station_index.end()) {
        return read_error("HVDC line " + bq(line.id) + " references missing converter station " +
                          bq(name));
      }
      // Read later by `note_stations_without_line`, which reports the stations still unmarked.
      it->second.named = true;
      st[i] = &it->second;
    }
    // Kept apart from `mode` below, so that the record can still tell a stated mode from the
    // assumed one.
    KV_TRY(stated_mode, converters_mode(b, line));
    const network::ConvertersMode mode =
        stated_mode.value_or(network::ConvertersMode::side1_rectifier_side2_inverter);
    // `st` keeps the document's sides 1 and 2, while `rect` and `inv` follow the direction of
    // power. With SIDE_1_INVERTER_SIDE_2_RECTIFIER, `rect` is `st[1]` and the record runs from
    // station 2's bus to station 1's.
    const ConverterStation* rect =
        mode == network::ConvertersMode::side1_rectifier_side2_inverter ? st[0] : st[1];
    const ConverterStation* inv = rect == st[0] ? st[1] : st[0];
    KV_TRY(pset, attr_f64(a, "activePowerSetpoint"));
    double p = 0.0;
    if (pset) {
      p = *pset;
    } else if (b.equipment_mode) {
      collect::push_finding(
          b.findings, codes::READ_XIIDM_VALUE_DEFAULTED,
          "XIIDM equipment-mode HVDC line " + bq(line.id) +
              " has no `activePowerSetpoint`; the balanced calculation view uses 0");
    } else {
      return read_error("HVDC line " + bq(line.id) +
                        " is missing required numeric attribute `activePowerSetpoint`");
    }
    KV_TRY(max_p, required_f64(a, "maxP"));
    KV_TRY(nominal, required_f64(a, "nominalV"));
    KV_TRY(r, required_f64(a, "r"));
    // The setpoint is a magnitude, its direction being given by the converters mode, so a negative
    // one is refused. The nominal voltage must be above zero because the loss below divides by it.
    if (p < 0 || max_p < 0 || nominal <= 0 || r < 0) {
      return read_error("HVDC line " + bq(line.id) +
                        " has a negative power/resistance or nonpositive nominal voltage");
    }
    KV_TRY(lf1, required_f64(rect->element->attributes, "lossFactor"));
    KV_TRY(lf2, required_f64(inv->element->attributes, "lossFactor"));
    // The resistance loss enters the record as a constant worked out at the setpoint `p`, so it is
    // exact there alone. Where `maxP` equals the setpoint, or the resistance is zero, no finding
    // is made.
    if (r != 0 && std::abs(max_p - p) > kEps) {
      collect::push_finding(b.findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                            "HVDC line " + bq(line.id) +
                                " resistance is retained for XIIDM emission; its typed affine loss "
                                "matches I²R loss at the active power setpoint only");
    }
    KV_TRY(qr, station_reactive_power(*rect->element));
    KV_TRY(qi, station_reactive_power(*inv->element));
    network::Hvdc h;
    // Loss is `loss0 + loss1 * p`, the constant part from the resistance and the linear part from
    // both stations' percentages. With p = 100 MW, 200 kV and 2 ohm, `loss0` is 0.5 * 0.5 * 2 =
    // 0.5 MW; loss factors of 1.1 each give `loss1` = 0.022, and the inverter receives 100 - 0.5 -
    // 2.2 = 97.3 MW.
    h.loss0 = (p / nominal) * (p / nominal) * r;
    h.loss1 = (lf1 + lf2) / 100;
    h.pf = p;
    h.pt = p - h.loss0 - p * h.loss1;
    KV_TRY(vf, station_voltage_setpoint_pu(b, *rect->element));
    KV_TRY(vt, station_voltage_setpoint_pu(b, *inv->element));
    // Converters 1 and 2 are taken from `st`, in the document's order, not from `rect` and `inv`.
    // `h.converter1` is therefore the station at `h.to` when side 1 is the inverter.
    KV_TRY(c1, hvdc_converter_record(*st[0]->element, b.doc));
    KV_TRY(c2, hvdc_converter_record(*st[1]->element, b.doc));
    h.from = rect->bus;
    h.to = inv->bus;
    // One disconnected end takes the whole link out of service.
    h.in_service = rect->connected && inv->connected;
    h.qf = qr[0];
    h.qt = qi[0];
    h.vf = vf;
    h.vt = vt;
    h.pmin = 0.0;
    h.pmax = max_p;
    h.qminf = qr[1];
    h.qmaxf = qr[2];
    h.qmint = qi[1];
    h.qmaxt = qi[2];
    h.resistance_ohm = r;
    h.nominal_voltage_kv = nominal;
    // Stays empty when the document states no mode, though `from` and `to` were set as if side 1
    // were the rectifier.
    h.converters_mode = stated_mode;
    // A line joining a VSC and an LCC station leaves the common kind unset here; each converter
    // record still has its own.
    if (c1.kind == c2.kind) h.converter_kind = c1.kind;
    h.converter1 = std::move(c1);
    h.converter2 = std::move(c2);
    h.uid = line.id;
    b.hvdc.push_back(std::move(h));
  }
  return std::nullopt;
}

// A converter station that no HVDC line names has no place in the balanced HVDC table (a link
// needs both ends); its terminal stays in the detailed connectivity, and one finding per station
// says so, in document order. The stations are the document's, in its order.
void note_stations_without_line(Builder& b, std::span<const IidmEquipment* const> stations) {
  for (const IidmEquipment* station : stations) {
    const IidmEquipment& e = *station;
    auto it = b.station_index.find(e.id());
    // Depends on `hvdc_line_records` having run first: before it, no station is marked by a line
    // and each indexed one would be reported. A station that is not in the index is passed over
    // without a finding.
    if (it == b.station_index.end() || it->second.named) continue;
    collect::push_finding(
        b.findings, codes::READ_XIIDM_ELEMENT_UNMAPPED,
        "XIIDM converter station " + bq(e.id()) +
            " is not named by any HVDC line; the balanced HVDC table holds stations only with "
            "their line, so only its terminal is kept (in detailed connectivity) and fresh XIIDM "
            "output omits it");
  }
}

}  // namespace kelvane::tx::format::iidm
