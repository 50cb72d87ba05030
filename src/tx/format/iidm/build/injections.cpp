// Loads, batteries and static var compensators of an IIDM document as
// their calculation records, with reactive limits and active power
// control.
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

}  // namespace

// The reactive range allowed at active power `p`. The check yields either a message, returned as a
// read error, or the range; `label` names the equipment for that check. Callers test `has_limits`
// first and choose their own fallback for equipment without limits.
TxResult<network::ReactiveRange> evaluate_limits(const std::string& label,
                                                 const IidmReactiveLimits& limits, double p) {
  auto r = network::check_reactive_capability_curve(label, reactive_limits_record(limits), p);
  if (auto* msg = std::get_if<std::string>(&r)) return read_error(*msg);
  return std::get<network::ReactiveRange>(r);
}

// The `monostate` alternative stands for equipment that states no reactive limits.
bool has_limits(const IidmReactiveLimits& l) {
  return !std::holds_alternative<std::monostate>(l);
}

namespace {

// The texts of the named attributes of an injection (null: absent), found in
// one pass over its attributes rather than one lookup each, the names told
// apart by their size and first byte. A set holds each name once, so the
// entry found is the one a lookup finds.
template <std::size_t N>
struct InjectionTexts {
  // Points into the attribute set given to the constructor, so that set must outlive this object
  // and stay unchanged. Place `f` belongs to `names[f]`.
  std::array<const std::string_view*, N> value{};

  InjectionTexts(const XiidmAttributes& a, const std::array<std::string_view, N>& names) {
    for (const auto& [name, text] : a.entries()) {
      // Unrolled, so that each name is a constant of its compare.
#pragma GCC unroll 8
      for (std::size_t f = 0; f < N; ++f) {
        const std::string_view want = names[f];
        // Size and first byte rule out most names cheaply, but the full compare is still needed:
        // "minP" and "maxP" agree in both. A wanted name must not be empty, since its first byte
        // is read.
        if (name.size() == want.size() && name[0] == want[0] && same_text(name, want)) {
          if (!value[f]) value[f] = &text;
          break;
        }
      }
    }
  }
  const std::string_view* operator[](std::size_t f) const { return value[f]; }
};

// The number of attribute `name` of `e`, its text found as `text`: where
// absent, what `equipment_mode_number` makes of it.
TxResult<double> equipment_mode_text(Builder& b, const IidmEquipment& e, std::string_view name,
                                     const std::string_view* text) {
  if (!text) return b.equipment_mode_number(e, name);
  KV_TRY(v, text_f64(name, text));
  return *v;
}

}  // namespace

// Appends the load's record, with its voltage model if the document gives one. Both powers are
// read before the record is appended, so a bad number leaves no half-filled load. The reference
// `l` holds as long as nothing else is appended to `b.loads`, which this function does not do.
Status convert_load(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected) {
  const InjectionTexts<3> texts(e.attributes, {"p0", "q0", "id"});
  KV_TRY(p0, equipment_mode_text(b, e, "p0", texts[0]));
  KV_TRY(q0, equipment_mode_text(b, e, "q0", texts[1]));
  network::Load& l = b.loads.emplace_back();
  l.bus = bus;
  l.p = p0;
  l.q = q0;
  l.in_service = connected;
  l.uid.emplace(record_id(e, texts[2]));
  if (const auto* z = std::get_if<IidmZipModel>(&e.models().load_model)) {
    auto nonzero = [](double a, double b2, double c) {
      return std::abs(a) > kEps || std::abs(b2) > kEps || std::abs(c) > kEps;
    };
    // The coefficients are weights on p0, so with p0 = 0 even a coefficient of 0.3 comes to 0 MW
    // and cannot be recovered from the record. The finding tells of that loss. Active and reactive
    // parts are tested separately: a load with p0 = 10 and q0 = 0 can only raise the second
    // finding.
    if (std::abs(p0) <= kEps && nonzero(z->c0p, z->c1p, z->c2p)) {
      collect::push_finding(b.findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                            "XIIDM load " + bq(e.id()) +
                                " has zero p0 with nonzero active power ZIP coefficients; the "
                                "balanced load stores zero active power components and fresh "
                                "XIIDM output uses zero active coefficients");
    }
    if (std::abs(q0) <= kEps && nonzero(z->c0q, z->c1q, z->c2q)) {
      collect::push_finding(b.findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                            "XIIDM load " + bq(e.id()) +
                                " has zero q0 with nonzero reactive power ZIP coefficients; the "
                                "balanced load stores zero reactive power components and fresh "
                                "XIIDM output uses zero reactive coefficients");
    }
    // The model is built from the same p0 and q0 as the record. A load with neither a ZIP nor an
    // exponential model keeps the record's default.
    l.voltage_model = load_model_from_iidm(*z, p0, q0);
  } else if (const auto* x = std::get_if<IidmExponentialModel>(&e.models().load_model)) {
    l.voltage_model = load_model_from_iidm(*x, p0, q0);
  }
  return std::nullopt;
}

namespace {

// Shared by generators and batteries; empty when the equipment has no such control. The values are
// given by position, so their order must follow the fields of `ActivePowerControl`.
std::optional<network::ActivePowerControl> apc_record(const IidmEquipment& e) {
  if (!e.models().active_power_control) return std::nullopt;
  const auto& a = *e.models().active_power_control;
  return network::ActivePowerControl{a.participate, a.droop, a.participation_factor, a.min_target_p,
                                     a.max_target_p};
}

}  // namespace

// Fills one generator record: source, powers, reactive range, regulation, then per-unit voltage.
// The order matters in two places: the reactive range is evaluated at `g.pg`, and the base of the
// voltage depends on the regulated bus found before it.
Status convert_generator(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected,
                         const IidmVoltageLevel& vl) {
  const XiidmAttributes& a = e.attributes;
  // These places index `texts`, so they must keep the order of the names given to it below. A swap
  // would compile and silently exchange two values, such as `minP` and `maxP`.
  enum : std::uint8_t { kTargetP, kTargetQ, kMinP, kMaxP, kTargetV, kRatedS, kId };
  const InjectionTexts<7> texts(
      a, {"targetP", "targetQ", "minP", "maxP", "targetV", "ratedS", "id"});
  // Made in its place (a failure drops the whole table).
  network::Generator& g = b.generators.emplace_back();
  KV_TRY(source, required_str(a, "energySource"));
  if (same_text(source, "HYDRO"))
    g.energy_source = network::EnergySource::hydro;
  else if (same_text(source, "NUCLEAR"))
    g.energy_source = network::EnergySource::nuclear;
  else if (same_text(source, "WIND"))
    g.energy_source = network::EnergySource::wind;
  else if (same_text(source, "THERMAL"))
    g.energy_source = network::EnergySource::thermal;
  else if (same_text(source, "SOLAR"))
    g.energy_source = network::EnergySource::solar;
  else if (same_text(source, "OTHER"))
    g.energy_source = network::EnergySource::other;
  else
    return read_error("unknown XIIDM generator energySource " + bq(source));
  KV_TRY(pg, equipment_mode_text(b, e, "targetP", texts[kTargetP]));
  // An absent `targetQ` counts as 0 without a finding, whereas an absent `targetP` goes through
  // the equipment-mode rule.
  KV_TRY(qg, text_f64("targetQ", texts[kTargetQ]));
  g.pg = pg;
  g.qg = qg.value_or(0.0);
  KV_TRY(pmin, required_text_f64(a, texts[kMinP], "minP"));
  KV_TRY(pmax, required_text_f64(a, texts[kMaxP], "maxP"));
  g.pmin = pmin;
  g.pmax = pmax;
  if (!has_limits(e.models().reactive_limits)) {
    // Equal bounds pin the reactive output: a `targetQ` of 30 gives a range of 30 to 30. `g.qg`
    // must already be set here.
    g.qmin = g.qmax = g.qg;
    collect::push_finding(
        b.findings, codes::READ_XIIDM_VALUE_DEFAULTED,
        "generator " + bq(e.id()) + " has no reactive limits; both default to targetQ");
  } else {
    KV_TRY(range, evaluate_limits("generator " + bq(e.id()), e.models().reactive_limits, g.pg));
    g.qmin = range.first;
    g.qmax = range.second;
  }
  KV_TRY(vreg, required_bool(a, "voltageRegulatorOn"));
  g.voltage_regulation_on = vreg;
  // The bus of the regulating terminal, empty when there is none or it leads to no bus. It is kept
  // even when it is the generator's own bus, in which case `g.regulated_bus` is left unset.
  std::optional<BusNumber> regulated;
  if (e.models().regulating_terminal) {
    KV_TRY(ref, resolve_terminal_ref(b.doc, *e.models().regulating_terminal));
    g.regulating_terminal = std::move(ref);
    KV_TRY(rb, terminal_reference_bus(*e.models().regulating_terminal, b.doc, b.topo));
    regulated = rb;
    if (rb && *rb != bus) g.regulated_bus = *rb;
  }
  // `targetV` is in kV at the regulated point, so it is divided by that bus's base, not by the
  // generator's own level. A unit on a 20 kV level holding a 400 kV bus at 408 gets 408 / 400 =
  // 1.02; on its own base it would get 20.4. Without a usable regulated bus the own level serves.
  double base = vl.nominal_v;
  // Bus numbers start at 1 and bus `n` lies at place `n - 1`; the range test keeps the subtraction
  // and the index within the table.
  if (regulated && *regulated >= 1 && *regulated <= b.topo.buses.size()) {
    base = b.topo.buses[*regulated - 1].base_kv;
  }
  KV_TRY(target_v, text_f64("targetV", texts[kTargetV]));
  // Without a `targetV` the setpoint is 1.0 per unit, and below, a generator without `ratedS` gets
  // a base of 100.
  g.vg = target_v ? *target_v / base : 1.0;
  KV_TRY(rated_s, text_f64("ratedS", texts[kRatedS]));
  g.mbase = rated_s.value_or(100.0);
  g.active_power_control = apc_record(e);
  g.bus = bus;
  g.in_service = connected;
  g.uid.emplace(record_id(e, texts[kId]));
  return std::nullopt;
}

// Builds the record aside and appends it only at the end, so a failure on the way adds nothing to
// `b.storage`.
Status convert_battery(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected) {
  network::Storage s;
  KV_TRY(ps, b.equipment_mode_number(e, "targetP"));
  KV_TRY(qs, b.equipment_mode_number(e, "targetQ"));
  s.ps = ps;
  s.qs = qs;
  KV_TRY(min_p, required_f64(e.attributes, "minP"));
  KV_TRY(max_p, required_f64(e.attributes, "maxP"));
  // Charging is negative power in the document, while both ratings are magnitudes: `minP` = -50
  // and `maxP` = 80 give 50 and 80. A bound on the other side of zero gives a rating of 0, so a
  // battery with `minP` = 10 cannot charge.
  s.charge_rating = -min_p > 0 ? -min_p : 0.0;
  s.discharge_rating = max_p > 0 ? max_p : 0.0;
  // Unlike a generator, a battery without reactive limits gets no finding, and its range is left
  // at the record's defaults.
  if (has_limits(e.models().reactive_limits)) {
    KV_TRY(range, evaluate_limits("battery " + bq(e.id()), e.models().reactive_limits, ps));
    s.qmin = range.first;
    s.qmax = range.second;
  }
  s.charge_efficiency = s.discharge_efficiency = 1.0;
  s.active_power_control = apc_record(e);
  s.bus = bus;
  s.in_service = connected;
  s.uid = e.id();
  b.storage.push_back(std::move(s));
  return std::nullopt;
}

// Turns the sections into a fixed admittance for those in service and, where needed, a control
// holding the steps. Siemens times the square of the nominal kV gives MW and Mvar at nominal
// voltage, the form used for `s.g`, `s.b` and the blocks.
Status convert_shunt(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected,
                     const IidmVoltageLevel& vl) {
  const XiidmAttributes& a = e.attributes;
  const double v = vl.nominal_v;
  network::Shunt s;
  KV_TRY(count, attr_u32(a, "sectionCount"));
  if (!count) {
    // A missing count is fatal except at the equipment level, where the calculation goes on with
    // no section in service.
    if (!b.equipment_mode) {
      return read_error("shunt " + bq(e.id()) +
                        " is missing required numeric attribute `sectionCount`");
    }
    auto it = b.missing.find({"shunt", "sectionCount"});
    if (it == b.missing.end() || it->second.count <= 8) {
      collect::push_finding(b.findings, codes::READ_XIIDM_VALUE_DEFAULTED,
                            "XIIDM equipment-mode shunt " + bq(e.id()) +
                                " has no `sectionCount`; the balanced calculation view uses 0");
    }
  }
  // The record keeps an absent count as absent; `n` is the number that the calculation uses.
  s.section_count = count;
  const std::uint32_t n = count.value_or(0);
  double tg = 0.0, tb = 0.0;
  std::vector<network::ShuntBlock> blocks;
  const IidmEquipmentModels& models = e.models();
  if (models.shunt_linear_model) {
    const auto& m = *models.shunt_linear_model;
    if (n > m.maximum_section_count) {
      return read_error("shunt " + bq(e.id()) + " sectionCount exceeds maximumSectionCount");
    }
    tg = n * m.g_per_section;
    tb = n * m.b_per_section;
    // One block covers the model's full number of equal sections, in service or not. At 400 kV a
    // section of 0.0001 S is a step of 16 Mvar, and with two sections in service `s.b` becomes 32.
    blocks.push_back({m.maximum_section_count, m.g_per_section * v * v, m.b_per_section * v * v});
  } else {
    const auto& sections = models.shunt_sections;
    if (sections.empty()) return read_error("shunt " + bq(e.id()) + " has no shunt model");
    if (n > sections.size()) {
      return read_error("shunt " + bq(e.id()) + " sectionCount exceeds its nonlinear section count");
    }
    // Each section states the shunt's admittance with it and all the
    // sections before it in service; the blocks are the steps between them.
    if (n > 0) {
      tg = sections[n - 1].g;
      tb = sections[n - 1].b;
    }
    double pg = 0.0, pb = 0.0;
    for (const auto& sec : sections) {
      // Sections stating 0.0001 S and 0.0003 S at 100 kV become steps of 1 and 2 Mvar, and with
      // both in service `s.b` is 3. A later section stating less than the one before gives a step
      // of the opposite sign.
      blocks.push_back({1, (sec.g - pg) * v * v, (sec.b - pb) * v * v});
      pg = sec.g;
      pb = sec.b;
    }
  }
  s.g = tg * v * v;
  s.b = tb * v * v;
  // IIDM 1.0 and 1.1 shunts state no regulation (their reading drops the
  // attribute): they do not regulate.
  bool vreg = false;
  if (b.doc.minor_version >= 2) {
    KV_TRY(v_on, required_bool(a, "voltageRegulatorOn"));
    vreg = v_on;
  }
  std::uint64_t steps = 0;
  for (const auto& bl : blocks) steps += bl.steps;
  // A lone step that is in service and does not regulate is fully described by `s.g` and `s.b`, so
  // it gets no control. With n = 0 both of those are zero, and the control's blocks are what keeps
  // the size of the shunt.
  if (vreg || steps >= 2 || n == 0) {
    network::SwitchedShuntControl c;
    KV_TRY(target_v, attr_f64(a, "targetV"));
    KV_TRY(deadband, attr_f64(a, "targetDeadband"));
    double vv = target_v ? *target_v / v : 1.0;
    double d = deadband.value_or(0.0) / v;
    if (e.models().regulating_terminal) {
      KV_TRY(cb, terminal_reference_bus(*e.models().regulating_terminal, b.doc, b.topo));
      c.control_bus = cb;
      KV_TRY(ref, resolve_terminal_ref(b.doc, *e.models().regulating_terminal));
      c.regulating_terminal = std::move(ref);
    }
    // The deadband is the full width of the band, half of it on each side of the target: a target
    // of 1.02 with a deadband of 0.02 gives 1.01 to 1.03.
    c.vhigh = vv + d / 2;
    c.vlow = vv - d / 2;
    c.rmpct = 100.0;
    // Locked keeps the steps on record while the section count stays where the document put it.
    c.mode = vreg ? network::SwitchedShuntMode::discrete : network::SwitchedShuntMode::locked;
    // Moved away here, so the steps have to be counted before this point.
    c.blocks = std::move(blocks);
    s.control = std::move(c);
  }
  s.bus = bus;
  s.in_service = connected;
  s.uid = e.id();
  b.shunts.push_back(std::move(s));
  return std::nullopt;
}

// Makes the compensator's record, its setpoints left in kV and Mvar and 0 where absent.
// `b.legacy_svc` selects between two ways of stating regulation: through the mode itself, or
// through a separate `regulating` attribute.
Status convert_svc(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected) {
  const XiidmAttributes& a = e.attributes;
  network::StaticVarCompensator s;
  const std::string_view* mode = a.find("regulationMode");
  bool off = false;
  if (!mode) {
    s.regulation_mode = network::SvcRegulationMode::voltage;
    collect::push_finding(b.findings, codes::READ_XIIDM_VALUE_DEFAULTED,
                          "static VAR compensator " + bq(e.id()) +
                              " has no regulationMode; it defaults to VOLTAGE with regulation "
                              "disabled");
  } else if (*mode == "VOLTAGE") {
    s.regulation_mode = network::SvcRegulationMode::voltage;
  } else if (*mode == "REACTIVE_POWER") {
    s.regulation_mode = network::SvcRegulationMode::reactive_power;
  } else if (*mode == "OFF" && b.legacy_svc) {
    // The record has no mode for OFF, so VOLTAGE takes its place and `off` carries the real state
    // to `s.regulating` below. Outside the legacy form OFF is refused as unknown.
    s.regulation_mode = network::SvcRegulationMode::voltage;
    off = true;
  } else {
    return read_error("static VAR compensator " + bq(e.id()) + " has unknown regulationMode " +
                      bq(*mode));
  }
  KV_TRY(bmin, required_f64(a, "bMin"));
  KV_TRY(bmax, required_f64(a, "bMax"));
  s.b_min_siemens = bmin;
  s.b_max_siemens = bmax;
  KV_TRY(vset, attr_f64(a, "voltageSetpoint"));
  KV_TRY(qset, attr_f64(a, "reactivePowerSetpoint"));
  s.voltage_setpoint_kv = vset.value_or(0.0);
  s.reactive_power_setpoint_mvar = qset.value_or(0.0);
  if (b.legacy_svc) {
    // In the legacy form the mode alone decides: VOLTAGE and REACTIVE_POWER regulate, while OFF or
    // an absent mode does not.
    s.regulating = mode && !off;
  } else {
    KV_TRY(reg, attr_bool(a, "regulating"));
    s.regulating = reg.value_or(false);
  }
  if (e.models().regulating_terminal) {
    KV_TRY(ref, resolve_terminal_ref(b.doc, *e.models().regulating_terminal));
    s.regulating_terminal = std::move(ref);
  }
  KV_TRY(p, attr_f64(a, "p"));
  KV_TRY(q, attr_f64(a, "q"));
  // The stated flows, with 0 for an absent one; the record does not tell a missing value from a
  // stated zero.
  s.p = p.value_or(0.0);
  s.q = q.value_or(0.0);
  s.bus = bus;
  s.in_service = connected;
  s.uid = e.id();
  b.svcs.push_back(std::move(s));
  return std::nullopt;
}

}  // namespace kelvane::tx::format::iidm
