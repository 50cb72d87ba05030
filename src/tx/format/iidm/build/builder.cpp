// The network builder: turns a complete IIDM document into a validated
// balanced network with its detailed connectivity.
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
using network::Branch;
using network::Bus;

constexpr double kEps = 2.220446049250313e-16;

std::string num(double v) {
  return format_number(v);
}

// The local id of `e` for its record's uid: the IIDM id names the element,
// and the record keeps it as its uid. Viewed in the element's "id"
// attribute (`id_text`, null where the element has none), which holds the
// same bytes as the identity's text and sits by the numbers the conversion
// has just read.
std::string_view record_id(const IidmEquipment& e, const std::string_view* id_text) {
  if (!id_text) return e.id();
  assert(*id_text == e.id());
  return *id_text;
}

// ---- tap changer steps ---------------------------------------------------------

const IidmTapChangerStep* choose_step(const IidmTapChanger& tc, bool phase) {
  if (tc.tap_position) {
    std::int64_t index = static_cast<std::int64_t>(*tc.tap_position) - tc.low_tap_position;
    if (index < std::numeric_limits<std::int32_t>::min() ||
        index > std::numeric_limits<std::int32_t>::max() || index < 0 ||
        static_cast<std::uint64_t>(index) >= tc.steps.size()) {
      return nullptr;
    }
    return &tc.steps[static_cast<std::size_t>(index)];
  }
  for (const auto& s : tc.steps) {
    if (s.rho == 1.0 && (!phase || s.alpha == 0.0)) return &s;
  }
  return tc.steps.empty() ? nullptr : &tc.steps.front();
}

struct SeriesValues {
  double rho = 1.0, alpha = 0.0, r = 0.0, x = 0.0, g = 0.0, b = 0.0;
};

// Applies one tap changer; false when no step was chosen.
bool apply_tap(const IidmTapChanger& tc, bool phase, SeriesValues& v) {
  const IidmTapChangerStep* s = choose_step(tc, phase);
  if (!s) return false;
  v.rho *= s->rho;
  v.r *= 1 + s->r / 100;
  v.x *= 1 + s->x / 100;
  v.g *= 1 + s->g / 100;
  v.b *= 1 + s->b / 100;
  if (phase) v.alpha = s->alpha;
  return true;
}

// The texts of the numbers a line or a two winding transformer converts
// and of its id (null: absent), found in one pass over its attributes
// rather than one lookup each. A set holds each name once, so the entry
// found is the one a lookup finds.
struct BranchTexts {
  enum Field : std::uint8_t {
    r, x, g, b, g1, b1, g2, b2, p1, q1, p2, q2, rated_u1, rated_u2, id
  };
  static constexpr std::size_t kFields = 15;
  std::array<const std::string_view*, kFields> value{};

  explicit BranchTexts(const XiidmAttributes& a) {
    for (const auto& [name, text] : a.entries()) {
      const std::size_t n = name.size();
      if (n != 1 && n != 2 && n != 7) continue;
      const char c = name[0];
      int f = -1;
      if (n == 1) {
        if (c == 'r') f = r;
        else if (c == 'x') f = x;
        else if (c == 'g') f = g;
        else if (c == 'b') f = b;
      } else if (n == 2 && c == 'i' && name[1] == 'd') {
        f = id;
      } else if (const char digit = name[n - 1]; digit == '1' || digit == '2') {
        // The names of side 2 follow those of side 1.
        const int side = digit - '1';
        if (n == 7) {
          if (name.starts_with("ratedU")) f = rated_u1 + side;
        } else if (c == 'g') {
          f = g1 + 2 * side;
        } else if (c == 'b') {
          f = b1 + 2 * side;
        } else if (c == 'p') {
          f = p1 + 2 * side;
        } else if (c == 'q') {
          f = q1 + 2 * side;
        }
      }
      if (f >= 0 && !value[f]) value[f] = &text;
    }
  }
  const std::string_view* operator[](Field f) const { return value[f]; }
};

// The number of attribute `name`, its text found as `text`: absent, the
// error `required_f64` makes.
TxResult<double> required_text_f64(const XiidmAttributes& a, const std::string_view* text,
                                   std::string_view name) {
  if (!text) return required_f64(a, name);
  KV_TRY(v, text_f64(name, text));
  return *v;
}

// The same for field `f` of `t`.
TxResult<double> required_text_f64(const XiidmAttributes& a, const BranchTexts& t,
                                   BranchTexts::Field f, std::string_view name) {
  return required_text_f64(a, t[f], name);
}

TxResult<std::optional<network::BranchSolution>> branch_solved_flows(const BranchTexts& t) {
  std::optional<double> p1, q1, p2, q2;
  KV_CHECK(text_f64_into("p1", t[BranchTexts::p1], p1));
  KV_CHECK(text_f64_into("q1", t[BranchTexts::q1], q1));
  KV_CHECK(text_f64_into("p2", t[BranchTexts::p2], p2));
  KV_CHECK(text_f64_into("q2", t[BranchTexts::q2], q2));
  if (p1 && q1 && p2 && q2) {
    return std::optional<network::BranchSolution>(network::BranchSolution{*p1, *q1, *p2, *q2});
  }
  return std::optional<network::BranchSolution>();
}

// The branch of a two winding transformer, made into `br` (a new record)
// from `texts`, those of its attributes.
Status two_winding_transformer_branch(const IidmEquipment& e, const BranchTexts& texts,
                                      BusNumber from, BusNumber to, double v1, double v2,
                                      collect::FindingCollector& findings, Branch& br) {
  const XiidmAttributes& a = e.attributes;
  KV_TRY(u1, required_text_f64(a, texts, BranchTexts::rated_u1, "ratedU1"));
  KV_TRY(u2, required_text_f64(a, texts, BranchTexts::rated_u2, "ratedU2"));
  if (std::abs(u2 - v2) > kEps) {
    collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                          "XIIDM two winding transformer " + bq(e.id()) + " has ratedU1=" + num(u1) +
                              " kV and ratedU2=" + num(u2) +
                              " kV while terminal 2 has nominal voltage " + num(v2) +
                              " kV; fresh XIIDM output preserves the ratio but normalizes ratedU2 "
                              "to the terminal voltage level");
  }
  KV_TRY(r, required_text_f64(a, texts, BranchTexts::r, "r"));
  KV_TRY(x, required_text_f64(a, texts, BranchTexts::x, "x"));
  KV_TRY(g, text_f64("g", texts[BranchTexts::g]));
  KV_TRY(b, text_f64("b", texts[BranchTexts::b]));
  SeriesValues v{(u2 / v2) / (u1 / v1), 0.0, r, x, g.value_or(0.0), b.value_or(0.0)};
  if (e.taps().ratio_tap_changer && !apply_tap(*e.taps().ratio_tap_changer, false, v)) {
    collect::push_finding(
        findings, codes::READ_XIIDM_FIELD_UNMAPPED,
        "transformer " + bq(e.id()) + " ratio tap position is outside its step table");
  }
  if (e.taps().phase_tap_changer && !apply_tap(*e.taps().phase_tap_changer, true, v)) {
    collect::push_finding(
        findings, codes::READ_XIIDM_FIELD_UNMAPPED,
        "transformer " + bq(e.id()) + " phase tap position is outside its step table");
    v.alpha = 0.0;
  }
  // A zero rated voltage makes the ratio infinite as well as zero: both
  // leave no usable winding ratio.
  if (v.rho == 0.0 || !std::isfinite(v.rho)) {
    return read_error("transformer " + bq(e.id()) + " has zero effective voltage ratio");
  }
  const double zb = v2 * v2 / 100;
  br.from = from;
  br.to = to;
  br.r = v.r / zb;
  br.x = v.x / zb;
  const double gm = v.g * zb, bm = v.b * zb;
  br.charging = network::BranchCharging{gm, bm, 0.0, 0.0};
  br.b = bm;
  br.tap = 1 / v.rho;
  br.shift = -v.alpha;
  KV_TRY(flows, branch_solved_flows(texts));
  br.solution = flows;
  return std::nullopt;
}

// ---- three-winding transformers -------------------------------------------------------

TxResult<network::Transformer3W> three_winding_transformer_record(
    const IidmEquipment& e, const std::array<PlacedSide, 3>& placed,
    collect::FindingCollector& findings) {
  const XiidmAttributes& a = e.attributes;
  KV_TRY(u0, required_f64(a, "ratedU0"));
  if (!(u0 > 0))
    return read_error("three winding transformer " + bq(e.id()) + " has nonpositive ratedU0");
  const double zb = u0 * u0 / 100;
  network::Transformer3W t;
  std::array<SeriesValues, 3> legs;
  double u1 = 0.0;
  const SelectionTexts selections(e.attributes);
  for (unsigned n = 1; n <= 3; ++n) {
    const std::string d = std::to_string(n);
    KV_TRY(r, required_f64(a, "r" + d));
    KV_TRY(x, required_f64(a, "x" + d));
    KV_TRY(g, attr_f64(a, "g" + d));
    KV_TRY(bb, attr_f64(a, "b" + d));
    KV_TRY(u, required_f64(a, "ratedU" + d));
    if (n == 1) u1 = u;
    const double vn = placed[n - 1].level->nominal_v;
    SeriesValues v{1.0, 0.0, r, x, g.value_or(0.0), bb.value_or(0.0)};
    bool outside = false;
    if (const auto& tc = e.taps().leg_ratio_tap_changers[n - 1])
      outside |= !apply_tap(*tc, false, v);
    if (const auto& tc = e.taps().leg_phase_tap_changers[n - 1]) {
      if (!apply_tap(*tc, true, v)) {
        outside = true;
        v.alpha = 0.0;
      }
    }
    if (outside) {
      collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                            "three winding transformer " + bq(e.id()) + " winding " + d +
                                " tap position is outside its step table");
    }
    // A leg is a transformer from its winding (ratedU on a level of nominal
    // vn) to the star point (ratedU0, its own base), whose tap changer's rho
    // multiplies the star-side voltage: the winding's off-nominal ratio is
    // (ratedU / vn) / rho.
    if (v.rho == 0.0 || !std::isfinite(v.rho)) {
      return read_error("three winding transformer " + bq(e.id()) + " winding " + d +
                        " has zero effective voltage ratio");
    }
    network::Winding& w = t.windings[n - 1];
    w.bus = placed[n - 1].bus;
    w.tap = (u / vn) / v.rho;
    w.shift = -v.alpha;
    w.nominal_kv = u;
    SelectedIds selected;
    KV_CHECK(selected.read(e, n, selections));
    std::vector<const IidmLimitsGroup*> groups;
    KV_CHECK(selected_side_groups(e, n, selected, groups));
    LimitSummary s;
    KV_CHECK(reduce_side(groups, LimitsKind::apparent_power, e.id(), s));
    w.rate_a = s.permanent;
    std::vector<double> temps;
    for (auto it = s.temporary.rbegin(); it != s.temporary.rend(); ++it)
      temps.push_back(it->second);
    w.rate_b = temps.size() > 0 ? temps[0] : 0.0;
    w.rate_c = temps.size() > 1 ? temps[1] : 0.0;
    for (const auto* gr : groups) {
      if (gr->current_limits || gr->active_power_limits) {
        collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                              "three winding transformer " + bq(e.id()) + " winding " + d +
                                  " current or active power limits have no Transformer3W field");
        break;
      }
    }
    legs[n - 1] = v;
  }
  int connected = 0;
  for (const auto& p : placed) connected += p.connected ? 1 : 0;
  if (connected != 0 && connected != 3) {
    collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                          "three winding transformer " + bq(e.id()) + " has " +
                              std::to_string(connected) +
                              " connected terminals; its calculation record is out of service "
                              "while detailed terminals retain each connection");
  }
  t.in_service = connected == 3;
  if (std::abs(u0 - u1) > kEps) t.extras.insert_or_assign("xiidm_rated_u0", core::json::Value(u0));
  if (legs[1].g != 0 || legs[2].g != 0 || legs[1].b != 0 || legs[2].b != 0) {
    collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                          "three winding transformer " + bq(e.id()) +
                              " leg shunt admittances were combined at the star point");
  }
  auto leg = [&](int i, int j) {
    return network::Impedance{(legs[i].r + legs[j].r) / zb, (legs[i].x + legs[j].x) / zb, 100.0};
  };
  t.z = {leg(0, 1), leg(1, 2), leg(2, 0)};
  t.star_vm = 1.0;
  t.star_va = 0.0;
  t.mag_g = (legs[0].g + legs[1].g + legs[2].g) * zb;
  t.mag_b = (legs[0].b + legs[1].b + legs[2].b) * zb;
  t.name = attr_str(a, "name");
  t.uid = e.id();
  return t;
}

}  // namespace

namespace {

// The branch of a line, made into `br` (a new record) from `texts`, those
// of its attributes `a`.
Status line_branch_into(const XiidmAttributes& a, const BranchTexts& texts, BusNumber from,
                        BusNumber to, double v1, double v2, Branch& br) {
  KV_TRY(r, required_text_f64(a, texts, BranchTexts::r, "r"));
  KV_TRY(x, required_text_f64(a, texts, BranchTexts::x, "x"));
  br.from = from;
  br.to = to;
  KV_TRY(g1, text_f64("g1", texts[BranchTexts::g1]));
  KV_TRY(b1, text_f64("b1", texts[BranchTexts::b1]));
  KV_TRY(g2, text_f64("g2", texts[BranchTexts::g2]));
  KV_TRY(b2, text_f64("b2", texts[BranchTexts::b2]));
  // Ohms and siemens between the two levels' nominal voltages, as the
  // CGMES reader reads a line segment.
  ohm_line_per_unit(r, x, g1.value_or(0), b1.value_or(0), g2.value_or(0), b2.value_or(0), v1,
                    v2, br);
  br.tap = 0.0;
  br.shift = 0.0;
  KV_TRY(flows, branch_solved_flows(texts));
  br.solution = flows;
  return std::nullopt;
}

}  // namespace

TxResult<Branch> line_branch(const XiidmAttributes& a, BusNumber from, BusNumber to, double v1,
                             double v2) {
  Branch br;
  KV_CHECK(line_branch_into(a, BranchTexts(a), from, to, v1, v2, br));
  return br;
}

TxResult<double> Builder::equipment_mode_number(const IidmEquipment& e,
                                                std::string_view attribute) {
  KV_TRY(v, attr_f64(e.attributes, attribute));
  if (v) return *v;
  std::string type(component_type(e.kind));
  if (!equipment_mode) {
    return read_error(type + " " + bq(e.id()) + " is missing required numeric attribute " +
                      bq(attribute));
  }
  auto it = missing.find({type, std::string(attribute)});
  if (it == missing.end() || it->second.count <= 8) {
    collect::push_finding(findings, codes::READ_XIIDM_VALUE_DEFAULTED,
                          "XIIDM equipment-mode " + bq(type) + " " + bq(e.id()) + " has no " +
                              bq(attribute) + "; the balanced calculation view uses 0");
  }
  return 0.0;
}

namespace {

// ---- injections ----------------------------------------------------------------------

TxResult<network::ReactiveRange> evaluate_limits(const std::string& label,
                                                 const IidmReactiveLimits& limits, double p) {
  auto r = network::check_reactive_capability_curve(label, reactive_limits_record(limits), p);
  if (auto* msg = std::get_if<std::string>(&r)) return read_error(*msg);
  return std::get<network::ReactiveRange>(r);
}

bool has_limits(const IidmReactiveLimits& l) {
  return !std::holds_alternative<std::monostate>(l);
}

// The texts of the named attributes of an injection (null: absent), found in
// one pass over its attributes rather than one lookup each, the names told
// apart by their size and first byte. A set holds each name once, so the
// entry found is the one a lookup finds.
template <std::size_t N>
struct InjectionTexts {
  std::array<const std::string_view*, N> value{};

  InjectionTexts(const XiidmAttributes& a, const std::array<std::string_view, N>& names) {
    for (const auto& [name, text] : a.entries()) {
      // Unrolled, so that each name is a constant of its compare.
#pragma GCC unroll 8
      for (std::size_t f = 0; f < N; ++f) {
        const std::string_view want = names[f];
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
    l.voltage_model = load_model_from_iidm(*z, p0, q0);
  } else if (const auto* x = std::get_if<IidmExponentialModel>(&e.models().load_model)) {
    l.voltage_model = load_model_from_iidm(*x, p0, q0);
  }
  return std::nullopt;
}

std::optional<network::ActivePowerControl> apc_record(const IidmEquipment& e) {
  if (!e.models().active_power_control) return std::nullopt;
  const auto& a = *e.models().active_power_control;
  return network::ActivePowerControl{a.participate, a.droop, a.participation_factor, a.min_target_p,
                                     a.max_target_p};
}

Status convert_generator(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected,
                         const IidmVoltageLevel& vl) {
  const XiidmAttributes& a = e.attributes;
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
  KV_TRY(qg, text_f64("targetQ", texts[kTargetQ]));
  g.pg = pg;
  g.qg = qg.value_or(0.0);
  KV_TRY(pmin, required_text_f64(a, texts[kMinP], "minP"));
  KV_TRY(pmax, required_text_f64(a, texts[kMaxP], "maxP"));
  g.pmin = pmin;
  g.pmax = pmax;
  if (!has_limits(e.models().reactive_limits)) {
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
  std::optional<BusNumber> regulated;
  if (e.models().regulating_terminal) {
    KV_TRY(ref, resolve_terminal_ref(b.doc, *e.models().regulating_terminal));
    g.regulating_terminal = std::move(ref);
    KV_TRY(rb, terminal_reference_bus(*e.models().regulating_terminal, b.doc, b.topo));
    regulated = rb;
    if (rb && *rb != bus) g.regulated_bus = *rb;
  }
  double base = vl.nominal_v;
  if (regulated && *regulated >= 1 && *regulated <= b.topo.buses.size()) {
    base = b.topo.buses[*regulated - 1].base_kv;
  }
  KV_TRY(target_v, text_f64("targetV", texts[kTargetV]));
  g.vg = target_v ? *target_v / base : 1.0;
  KV_TRY(rated_s, text_f64("ratedS", texts[kRatedS]));
  g.mbase = rated_s.value_or(100.0);
  g.active_power_control = apc_record(e);
  g.bus = bus;
  g.in_service = connected;
  g.uid.emplace(record_id(e, texts[kId]));
  return std::nullopt;
}

Status convert_battery(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected) {
  network::Storage s;
  KV_TRY(ps, b.equipment_mode_number(e, "targetP"));
  KV_TRY(qs, b.equipment_mode_number(e, "targetQ"));
  s.ps = ps;
  s.qs = qs;
  KV_TRY(min_p, required_f64(e.attributes, "minP"));
  KV_TRY(max_p, required_f64(e.attributes, "maxP"));
  s.charge_rating = -min_p > 0 ? -min_p : 0.0;
  s.discharge_rating = max_p > 0 ? max_p : 0.0;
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

Status convert_shunt(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected,
                     const IidmVoltageLevel& vl) {
  const XiidmAttributes& a = e.attributes;
  const double v = vl.nominal_v;
  network::Shunt s;
  KV_TRY(count, attr_u32(a, "sectionCount"));
  if (!count) {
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
    c.vhigh = vv + d / 2;
    c.vlow = vv - d / 2;
    c.rmpct = 100.0;
    c.mode = vreg ? network::SwitchedShuntMode::discrete : network::SwitchedShuntMode::locked;
    c.blocks = std::move(blocks);
    s.control = std::move(c);
  }
  s.bus = bus;
  s.in_service = connected;
  s.uid = e.id();
  b.shunts.push_back(std::move(s));
  return std::nullopt;
}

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
  s.p = p.value_or(0.0);
  s.q = q.value_or(0.0);
  s.bus = bus;
  s.in_service = connected;
  s.uid = e.id();
  b.svcs.push_back(std::move(s));
  return std::nullopt;
}

// ---- boundary and tie lines ---------------------------------------------------------------

// The open end of an unpaired boundary line: a bus of the line's nominal
// voltage that starts from its network bus's state, isolated with the line.
BusNumber push_boundary_bus(std::vector<Bus>& buses, BusNumber inner, bool connected,
                            const std::string& id) {
  Bus open = inner >= 1 && inner <= buses.size() ? buses[inner - 1] : Bus{};
  open.id = buses.size() + 1;
  open.kind = connected ? network::BusType::pq : network::BusType::isolated;
  open.name = id;
  open.uid = id;
  open.extras.clear();
  buses.push_back(std::move(open));
  return buses.back().id;
}

// The calculation branch of an unpaired boundary line, from its network bus
// to its open end: IIDM puts the line's whole g and b on the network side.
Status boundary_branch(Builder& b, const IidmEquipment& e, BusNumber inner, BusNumber open,
                       bool connected, LimitScratch& scratch) {
  const XiidmAttributes& a = e.attributes;
  XiidmAttributes view;
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"r", "r"},
                          {"x", "x"}, {"g", "g1"}, {"b", "b1"}, {"p", "p1"}, {"q", "q1"}}) {
    if (const std::string_view* v = a.find(from)) view.set(std::string(to), *v);
  }
  // A solved state gives the boundary end's flow as well: the power the
  // boundary injection draws from the line.
  if (a.contains("p") && a.contains("q")) {
    KV_TRY(p0, required_f64(a, "p0"));
    KV_TRY(q0, required_f64(a, "q0"));
    view.set("p2", core::num::repr(-p0));
    view.set("q2", core::num::repr(-q0));
  }
  const double v = b.nominal_v(*e.voltage_level);
  KV_TRY(br, line_branch(view, inner, open, v, v));
  br.uid = e.id();
  br.in_service = connected;
  IidmEquipment lv;
  lv.kind = EquipmentKind::line;
  lv.identity = e.identity;
  lv.limits_groups = e.limits_groups;
  for (auto& g : lv.limits_groups) g.side = 1;
  KV_TRY(sel, selected_limit_group_ids(e, 1));
  if (!sel.empty()) lv.attributes.set("selectedOperationalLimitsGroupIds1", write_quoted_list(sel));
  KV_CHECK(apply_branch_limits(lv, br, b.findings, scratch));
  b.branches.push_back(std::move(br));
  return std::nullopt;
}

// The boundary lines are the document's, in its order.
// The boundary lines the tie lines pair: each tie line names two different
// boundary lines of the document, and a boundary line belongs to one tie
// line at most.
TxResult<std::unordered_set<std::string>> paired_boundary_lines(
    const Builder& b, std::span<const IidmEquipment* const> boundary_lines) {
  std::unordered_map<std::string, const IidmEquipment*> index;
  if (!b.doc.tie_lines.empty())
    for (const IidmEquipment* e : boundary_lines) index[e->id()] = e;
  std::unordered_set<std::string> paired;
  for (const auto& t : b.doc.tie_lines) {
    if (t.half_line1 == t.half_line2) {
      return read_error("tie line " + bq(t.id) + " references the same boundary line twice");
    }
    for (const std::string* h : {&t.half_line1, &t.half_line2}) {
      if (!index.contains(*h)) {
        return read_error("tie line " + bq(t.id) + " references missing boundary line " + bq(*h));
      }
      if (!paired.insert(*h).second) {
        return read_error("boundary line " + bq(*h) + " belongs to more than one tie line");
      }
    }
  }
  return paired;
}

// A boundary line's generation: present when it has reactive limits or any
// generation attribute.
TxResult<std::optional<network::BoundaryLineGeneration>> boundary_generation(
    const IidmEquipment& e) {
  const XiidmAttributes& a = e.attributes;
  bool generation = has_limits(e.models().reactive_limits);
  for (std::string_view k : {"generationVoltageRegulationOn", "generationMinP", "generationMaxP",
                             "generationTargetP", "generationTargetQ", "generationTargetV"}) {
    if (a.contains(k)) generation = true;
  }
  if (!generation) return std::optional<network::BoundaryLineGeneration>();
  network::BoundaryLineGeneration g;
  KV_TRY(vr, attr_bool(a, "generationVoltageRegulationOn"));
  KV_TRY(mn, attr_f64(a, "generationMinP"));
  KV_TRY(mx, attr_f64(a, "generationMaxP"));
  KV_TRY(tp, attr_f64(a, "generationTargetP"));
  KV_TRY(tq, attr_f64(a, "generationTargetQ"));
  KV_TRY(tv, attr_f64(a, "generationTargetV"));
  g.voltage_regulation_on = vr.value_or(false);
  g.minimum_active_power_mw = mn;
  g.maximum_active_power_mw = mx;
  g.target_active_power_mw = tp;
  g.target_reactive_power_mvar = tq;
  g.target_voltage_kv = tv;
  if (has_limits(e.models().reactive_limits))
    g.reactive_limits = reactive_limits_record(e.models().reactive_limits);
  return std::optional<network::BoundaryLineGeneration>(std::move(g));
}

// An unpaired boundary line ends at a boundary bus of its own, which holds
// its p0/q0 as a load and its generation as a generator; returns that bus.
TxResult<BusNumber> unpaired_boundary_bus(Builder& b, const IidmEquipment& e, BusNumber bus,
                                          bool connected, network::BoundaryLine& rec,
                                          bool on_own_bus) {
  const std::optional<network::BoundaryLineGeneration>& gen = rec.generation;
  KV_TRY(load_id, component_id("load", e.id()));
  rec.calculation_load = std::move(load_id);
  if (gen) {
    KV_TRY(gen_id, component_id("generator", e.id()));
    rec.calculation_generator = std::move(gen_id);
  }
  const BusNumber open =
      on_own_bus ? bus : push_boundary_bus(b.topo.buses, bus, connected, e.id());
  network::Load l;
  l.bus = open;
  l.p = rec.active_power_setpoint_mw;
  l.q = rec.reactive_power_setpoint_mvar;
  l.in_service = connected;
  l.uid = e.id();
  b.loads.push_back(std::move(l));
  if (!gen) return open;
  network::Generator g;
  g.bus = open;
  g.pg = gen->target_active_power_mw.value_or(0.0);
  g.qg = gen->target_reactive_power_mvar.value_or(0.0);
  g.pmax = gen->maximum_active_power_mw.value_or(g.pg);
  g.pmin = gen->minimum_active_power_mw.value_or(g.pg);
  if (!has_limits(e.models().reactive_limits)) {
    g.qmin = g.qmax = g.qg;
  } else {
    KV_TRY(range, evaluate_limits("boundary line " + bq(e.id()) + " generation",
                                  e.models().reactive_limits, g.pg));
    g.qmin = range.first;
    g.qmax = range.second;
  }
  g.vg = gen->target_voltage_kv ? *gen->target_voltage_kv / b.nominal_v(*e.voltage_level) : 1.0;
  g.mbase = 100.0;
  g.in_service = connected;
  g.voltage_regulation_on = gen->voltage_regulation_on;
  if (g.voltage_regulation_on && connected) b.topo.buses[open - 1].vm = g.vg;
  g.energy_source = network::EnergySource::other;
  g.uid = e.id();
  b.generators.push_back(std::move(g));
  return open;
}

// Where a boundary line's record is, with what its tie line's branch needs.
struct BoundaryInfo {
  std::size_t record;
  const IidmEquipment* e;
  BusNumber bus;
  bool connected;
  double v;
};

// A boundary line's record (its impedance, injection, generation and
// pairing key); an unpaired one also becomes a calculation branch to its
// own boundary bus, or, when it has no impedance (a UCTE X-node at a
// transformer), an injection on its own bus.
Status boundary_line_record(Builder& b, const IidmEquipment& e, bool is_paired,
                            std::size_t& unpaired, LimitScratch& scratch,
                            std::unordered_map<std::string, BoundaryInfo>& infos) {
  if (!e.voltage_level) return read_error("boundary line has no voltage level");
  if (!b.topo.voltage_level(*e.voltage_level)) {
    return read_error("boundary line " + bq(e.id()) + " references missing voltage level " +
                      bq(*e.voltage_level));
  }
  auto ti = b.terminal_bus_index.find(e.id());
  if (ti == b.terminal_bus_index.end())
    return read_error("boundary line has no calculated terminal bus");
  const auto [bus, connected] = ti->second;
  KV_TRY(p0, b.equipment_mode_number(e, "p0"));
  KV_TRY(q0, b.equipment_mode_number(e, "q0"));
  const XiidmAttributes& a = e.attributes;
  KV_TRY(gen, boundary_generation(e));
  KV_TRY(component, component_id("boundary_line", e.id()));
  KV_TRY(vl_id, component_id("voltage_level", *e.voltage_level));
  network::BoundaryLine rec{component, vl_id,        p0,  q0,           0,           0, 0,
                            0,         std::nullopt, gen, std::nullopt, std::nullopt};
  KV_TRY(r, required_f64(a, "r"));
  KV_TRY(x, required_f64(a, "x"));
  KV_TRY(g, attr_f64(a, "g"));
  KV_TRY(bb, attr_f64(a, "b"));
  const bool no_impedance =
      r == 0.0 && x == 0.0 && g.value_or(0.0) == 0.0 && bb.value_or(0.0) == 0.0;
  BusNumber open = 0;
  if (!is_paired) {
    ++unpaired;
    KV_TRY(at, unpaired_boundary_bus(b, e, bus, connected, rec, no_impedance));
    open = at;
  }
  rec.resistance_ohm = r;
  rec.reactance_ohm = x;
  rec.conductance_siemens = g.value_or(0.0);
  rec.susceptance_siemens = bb.value_or(0.0);
  rec.pairing_key = attr_str(a, "pairingKey");
  if (!is_paired && !no_impedance) KV_CHECK(boundary_branch(b, e, bus, open, connected, scratch));
  infos.emplace(e.id(), BoundaryInfo{b.boundary_lines.size(), &e, bus, connected,
                                     b.nominal_v(*e.voltage_level)});
  b.boundary_lines.push_back(std::move(rec));
  return std::nullopt;
}

// A tie line as one calculation branch: the two boundary lines' impedances
// in series, their shunt admittances at their own ends, the flows of their
// terminals, and their limits groups as the branch's two sides. Counts into
// `counted` a tie line whose halves hold an injection or generation, which
// the branch omits.
Status tie_line_branch(Builder& b, const IidmTieLine& t,
                       const std::unordered_map<std::string, BoundaryInfo>& infos,
                       LimitScratch& scratch, std::size_t& counted) {
  const BoundaryInfo& i1 = infos.at(t.half_line1);
  const BoundaryInfo& i2 = infos.at(t.half_line2);
  const auto& r1 = b.boundary_lines[i1.record];
  const auto& r2 = b.boundary_lines[i2.record];
  XiidmAttributes view;
  view.set("r", format_number(r1.resistance_ohm + r2.resistance_ohm));
  view.set("x", format_number(r1.reactance_ohm + r2.reactance_ohm));
  view.set("g1", format_number(r1.conductance_siemens));
  view.set("b1", format_number(r1.susceptance_siemens));
  view.set("g2", format_number(r2.conductance_siemens));
  view.set("b2", format_number(r2.susceptance_siemens));
  if (const std::string_view* v = i1.e->attributes.find("p")) view.set("p1", *v);
  if (const std::string_view* v = i1.e->attributes.find("q")) view.set("q1", *v);
  if (const std::string_view* v = i2.e->attributes.find("p")) view.set("p2", *v);
  if (const std::string_view* v = i2.e->attributes.find("q")) view.set("q2", *v);
  KV_TRY(br, line_branch(view, i1.bus, i2.bus, i1.v, i2.v));
  br.uid = t.id;
  br.in_service = i1.connected && i2.connected;
  // The limits: the two boundary lines as the two sides of one element.
  IidmEquipment tv;
  tv.kind = EquipmentKind::line;
  // Named by the tie line's registered identity (its local id is `t.id`).
  tv.identity = b.doc.identity(t.id);
  assert(tv.identity);
  for (int side = 1; side <= 2; ++side) {
    const IidmEquipment& half = *(side == 1 ? i1.e : i2.e);
    for (IidmLimitsGroup g : half.limits_groups) {
      g.side = static_cast<std::uint8_t>(side);
      tv.limits_groups.push_back(std::move(g));
    }
    KV_TRY(sel, selected_limit_group_ids(half, 1));
    if (!sel.empty()) {
      tv.attributes.set("selectedOperationalLimitsGroupIds" + std::to_string(side),
                        write_quoted_list(sel));
    }
  }
  KV_CHECK(apply_branch_limits(tv, br, b.findings, scratch));
  b.branches.push_back(std::move(br));
  auto quiet = [](const network::BoundaryLine& r) {
    return r.active_power_setpoint_mw == 0 && r.reactive_power_setpoint_mvar == 0 &&
           !r.generation;
  };
  if (!(quiet(r1) && quiet(r2))) ++counted;
  KV_TRY(tid, component_id("tie_line", t.id));
  KV_TRY(bid, component_id("branch", t.id));
  b.tie_lines.push_back(
      network::TieLine{std::move(tid), r1.component, r2.component, std::move(bid)});
  return std::nullopt;
}

// The boundary lines' records and the tie lines pairing them.
Status build_boundary_and_tie_lines(Builder& b,
                                    std::span<const IidmEquipment* const> boundary_lines) {
  KV_TRY(paired, paired_boundary_lines(b, boundary_lines));
  std::unordered_map<std::string, BoundaryInfo> infos;
  std::size_t unpaired = 0;
  LimitScratch scratch;
  for (const IidmEquipment* line : boundary_lines)
    KV_CHECK(boundary_line_record(b, *line, paired.contains(line->id()), unpaired, scratch, infos));
  if (unpaired > 0) {
    collect::push_finding(b.findings, codes::READ_XIIDM_CALCULATION_VIEW,
                          std::to_string(unpaired) +
                              " unpaired boundary lines use their p0/q0 and optional generation "
                              "in the balanced calculation view, at a boundary bus of their own "
                              "behind the line impedance");
  }
  std::size_t counted = 0;
  for (const auto& t : b.doc.tie_lines) KV_CHECK(tie_line_branch(b, t, infos, scratch, counted));
  if (counted > 0) {
    collect::push_finding(b.findings, codes::READ_XIIDM_CALCULATION_VIEW,
                          std::to_string(counted) +
                              " tie lines have boundary p0/q0 or generation assignments; the "
                              "balanced calculation branch omits those assignments while detailed "
                              "connectivity retains them");
  }
  return std::nullopt;
}

// ---- HVDC -----------------------------------------------------------------------------------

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

TxResult<double> station_voltage_setpoint_pu(const Builder& b, const IidmEquipment& s) {
  KV_TRY(v, attr_f64(s.attributes, "voltageSetpoint"));
  if (!v) return 1.0;
  return *v / b.nominal_v(*s.voltage_level);
}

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
  if (s.models().regulating_terminal) {
    KV_TRY(ref, resolve_terminal_ref(doc, *s.models().regulating_terminal));
    c.regulating_terminal = std::move(ref);
  }
  return c;
}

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
      it->second.named = true;
      st[i] = &it->second;
    }
    KV_TRY(mode_text, required_str(a, "convertersMode"));
    network::ConvertersMode mode;
    if (mode_text == "SIDE_1_RECTIFIER_SIDE_2_INVERTER")
      mode = network::ConvertersMode::side1_rectifier_side2_inverter;
    else if (mode_text == "SIDE_1_INVERTER_SIDE_2_RECTIFIER")
      mode = network::ConvertersMode::side1_inverter_side2_rectifier;
    else
      return read_error("HVDC line " + bq(line.id) + " has unknown convertersMode " +
                        bq(mode_text));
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
    if (p < 0 || max_p < 0 || nominal <= 0 || r < 0) {
      return read_error("HVDC line " + bq(line.id) +
                        " has a negative power/resistance or nonpositive nominal voltage");
    }
    KV_TRY(lf1, required_f64(rect->element->attributes, "lossFactor"));
    KV_TRY(lf2, required_f64(inv->element->attributes, "lossFactor"));
    if (r != 0 && std::abs(max_p - p) > kEps) {
      collect::push_finding(b.findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                            "HVDC line " + bq(line.id) +
                                " resistance is retained for XIIDM emission; its typed affine loss "
                                "matches I²R loss at the active power setpoint only");
    }
    KV_TRY(qr, station_reactive_power(*rect->element));
    KV_TRY(qi, station_reactive_power(*inv->element));
    network::Hvdc h;
    h.loss0 = (p / nominal) * (p / nominal) * r;
    h.loss1 = (lf1 + lf2) / 100;
    h.pf = p;
    h.pt = p - h.loss0 - p * h.loss1;
    KV_TRY(vf, station_voltage_setpoint_pu(b, *rect->element));
    KV_TRY(vt, station_voltage_setpoint_pu(b, *inv->element));
    KV_TRY(c1, hvdc_converter_record(*st[0]->element, b.doc));
    KV_TRY(c2, hvdc_converter_record(*st[1]->element, b.doc));
    h.from = rect->bus;
    h.to = inv->bus;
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
    h.converters_mode = mode;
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
    if (it == b.station_index.end() || it->second.named) continue;
    collect::push_finding(
        b.findings, codes::READ_XIIDM_ELEMENT_UNMAPPED,
        "XIIDM converter station " + bq(e.id()) +
            " is not named by any HVDC line; the balanced HVDC table holds stations only with "
            "their line, so only its terminal is kept (in detailed connectivity) and fresh XIIDM "
            "output omits it");
  }
}

// ---- unmapped fields and missing values ------------------------------------------------------

// What the pass of `note_unmapped_fields` counts for later steps: the
// reactive capability curves holding a point whose minQ exceeds its maxQ,
// and the elements of the tap changers without a position, one entry per
// tap changer.
struct EquipmentCounts {
  std::size_t inverted_curves = 0;
  std::vector<std::string> unpositioned_taps;
};

// Counts what `EquipmentCounts` holds of `e` into `counts`.
void count_equipment(const IidmEquipment& e, EquipmentCounts& counts) {
  if (const auto* c = std::get_if<IidmCurve>(&e.models().reactive_limits)) {
    for (const auto& p : c->points) {
      if (p.min_q > p.max_q) {
        ++counts.inverted_curves;
        break;
      }
    }
  }
  // Most equipment holds no tap changer record at all.
  if (!e.tap_changers) return;
  const IidmTapChangers& taps = *e.tap_changers;
  auto visit = [&](const std::optional<IidmTapChanger>& tc) {
    if (tc && !tc->tap_position) counts.unpositioned_taps.push_back(e.id());
  };
  visit(taps.ratio_tap_changer);
  visit(taps.phase_tap_changer);
  for (int leg = 0; leg < 3; ++leg) {
    visit(taps.leg_ratio_tap_changers[leg]);
    visit(taps.leg_phase_tap_changers[leg]);
  }
}

// Notes the IIDM attributes of the equipment that no network field holds
// (one finding per kind of attribute), and counts the equipment into
// `counts` in the same pass over the equipment.
Status note_unmapped_fields(Builder& b, EquipmentCounts& counts) {
  for (const auto& e : b.doc.equipment) {
    count_equipment(e, counts);
    const XiidmAttributes& a = e.attributes;
    auto push = [&](std::string message) {
      collect::push_finding(b.findings, codes::READ_XIIDM_FIELD_UNMAPPED, std::move(message));
    };
    switch (e.kind) {
      case EquipmentKind::load:
        if (const std::string_view* t = a.find("loadType"); t && *t != "UNDEFINED") {
          push("XIIDM load " + bq(e.id()) + " has `loadType=" + std::string(*t) +
               "`; the balanced load table does not represent the XIIDM load type and fresh "
               "XIIDM output uses `UNDEFINED`");
        }
        break;
      case EquipmentKind::generator: {
        KV_TRY(cond, attr_bool(a, "isCondenser"));
        if (cond && *cond) {
          push("XIIDM generator " + bq(e.id()) +
               " has `isCondenser=true`; the balanced generator table does not represent "
               "synchronous condenser mode and fresh XIIDM output omits it");
        }
        KV_TRY(eq, attr_f64(a, "equivalentLocalTargetV"));
        if (eq) {
          push("XIIDM generator " + bq(e.id()) + " has `equivalentLocalTargetV=" + num(*eq) +
               "`; the balanced generator table does not represent the equivalent local voltage "
               "target and fresh XIIDM output omits it");
        }
        break;
      }
      case EquipmentKind::shunt: {
        KV_TRY(s, attr_u32(a, "solvedSectionCount"));
        if (s) {
          push("XIIDM shunt " + bq(e.id()) + " has `solvedSectionCount=" + std::to_string(*s) +
               "`; the balanced shunt table does not distinguish solved and assigned section "
               "counts and fresh XIIDM output omits the solved count");
        }
        break;
      }
      case EquipmentKind::two_winding_transformer: {
        KV_TRY(s, attr_f64(a, "ratedS"));
        if (s) {
          push("XIIDM two winding transformer " + bq(e.id()) + " has `ratedS=" + num(*s) +
               "`; the balanced branch table does not represent transformer nameplate apparent "
               "power and fresh XIIDM output omits it");
        }
        break;
      }
      case EquipmentKind::three_winding_transformer:
        for (std::string_view name : {"ratedS1", "ratedS2", "ratedS3"}) {
          KV_TRY(s, attr_f64(a, name));
          if (s) {
            push("XIIDM three winding transformer " + bq(e.id()) + " has `" + std::string(name) +
                 "=" + num(*s) +
                 "`; the balanced three winding transformer table does not represent winding "
                 "nameplate apparent power and fresh XIIDM output omits it");
          }
        }
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> counted_attributes(EquipmentKind k) {
  switch (k) {
    case EquipmentKind::load:
    case EquipmentKind::boundary_line:
      return {"p0", "q0"};
    case EquipmentKind::generator:
      return {"targetP", "targetQ", "targetV"};
    case EquipmentKind::battery:
      return {"targetP", "targetQ"};
    case EquipmentKind::shunt:
      return {"sectionCount"};
    default:
      return {};
  }
}

void collect_missing_values(Builder& b) {
  if (!b.equipment_mode) return;
  for (const auto& e : b.doc.equipment) {
    for (std::string_view attr : counted_attributes(e.kind)) {
      if (e.attributes.contains(attr)) continue;
      MissingEntry& m = b.missing[{std::string(component_type(e.kind)), std::string(attr)}];
      ++m.count;
      if (m.samples.size() < 5) m.samples.push_back(e.id());
    }
  }
  for (const auto& [key, m] : b.missing) {
    if (m.count <= 8) continue;
    collect::push_finding(
        b.findings, codes::READ_XIIDM_VALUE_DEFAULTED,
        std::to_string(m.count) + " XIIDM equipment-mode " + key.first + " records have no " +
            bq(key.second) +
            "; the balanced calculation view uses 0 (sample IDs: " + sample_list(m.samples) + ")");
  }
}

// ---- AC/DC converter checks ----------------------------------------------------------------

Status check_dc_node(const std::unordered_set<std::string>& nodes, std::string_view id,
                     const ComponentId& node) {
  if (!nodes.contains(node.local_id())) {
    return read_error("DC equipment " + bq(id) + " references missing DC node " +
                      bq(node.local_id()));
  }
  return std::nullopt;
}

// Every DC node a DC ground, line, switch or converter names is one of the
// document's DC nodes; a converter's id is a valid component id.
Status check_dc_references(const IidmDocument& doc) {
  std::unordered_set<std::string> dc_nodes;
  for (const auto& n : doc.dc_nodes) dc_nodes.insert(n.identity.local_id());
  for (const auto& g : doc.dc_grounds)
    KV_CHECK(check_dc_node(dc_nodes, g.identity.local_id(), g.side.dc_node));
  for (const auto& l : doc.dc_lines) {
    KV_CHECK(check_dc_node(dc_nodes, l.identity.local_id(), l.side1.dc_node));
    KV_CHECK(check_dc_node(dc_nodes, l.identity.local_id(), l.side2.dc_node));
  }
  for (const auto& s : doc.dc_switches) {
    KV_CHECK(check_dc_node(dc_nodes, s.identity.local_id(), s.dc_node1));
    KV_CHECK(check_dc_node(dc_nodes, s.identity.local_id(), s.dc_node2));
  }
  for (const auto* list : {&doc.voltage_source_converters, &doc.line_commutated_converters}) {
    const bool vsc = list == &doc.voltage_source_converters;
    for (const auto& c : *list) {
      KV_TRY(cid,
             component_id(vsc ? "voltage_source_converter" : "line_commutated_converter", c.id));
      (void)cid;
      for (unsigned side = 1; side <= 2; ++side) {
        KV_TRY(t, converter_dc_terminal(c.attributes, side));
        KV_CHECK(check_dc_node(dc_nodes, c.id, *t.dc_node));
      }
    }
  }
  return std::nullopt;
}

// A voltage level's substation, when it names one, exists, and its nominalV
// is positive. A level's substation is mostly the registered one whose id it
// views (the levels of one substation come after it, together); any other
// is looked up among the substations' ids.
Status check_voltage_levels(const IidmDocument& doc) {
  std::unordered_set<std::string_view> substations;
  std::size_t next = 0;
  auto known = [&](std::string_view text) {
    while (next < doc.substations.size() && doc.substations[next].id().data() != text.data())
      ++next;
    if (next < doc.substations.size() && doc.substations[next].id().size() == text.size())
      return true;
    if (substations.empty())
      for (const auto& s : doc.substations) substations.insert(s.id());
    return substations.contains(text);
  };
  for (const auto& vl : doc.voltage_levels) {
    if (vl.substation && !known(*vl.substation)) {
      return read_error("voltage level " + bq(vl.id()) + " references missing substation " +
                        bq(*vl.substation));
    }
    if (vl.nominal_v <= 0)
      return read_error("voltage level " + bq(vl.id()) + " has nonpositive nominalV");
  }
  return std::nullopt;
}

// Reactive capability curves with a point whose minQ exceeds its maxQ, and
// tap changers without a tapPosition: what the calculation view makes of
// them.
void note_curves_and_taps(collect::FindingCollector& findings, const EquipmentCounts& counts) {
  const std::size_t inverted = counts.inverted_curves;
  const std::vector<std::string>& ids = counts.unpositioned_taps;
  if (inverted > 0) {
    collect::push_finding(findings, codes::READ_XIIDM_CALCULATION_VIEW,
                          std::to_string(inverted) +
                              " reactive capability curves contain minQ greater than maxQ; "
                              "exact curve points are retained, and an evaluated inverted range "
                              "collapses to its midpoint in the balanced calculation view");
  }
  if (!ids.empty()) {
    collect::push_finding(findings, codes::READ_XIIDM_VALUE_DEFAULTED,
                          std::to_string(ids.size()) +
                              " XIIDM tap changers have no assigned tap position; the balanced "
                              "calculation view uses the neutral step when present and the low "
                              "step otherwise (sample transformer IDs: " +
                              sample_list(ids) + ")");
  }
}

// Sizes each calculation table for the equipment of its kinds, and the
// terminals for every side (equipment, converters and the busbar sections
// the detailed connectivity adds); boundary lines may add a few later.
void reserve_equipment_tables(Builder& b) {
  const IidmDocument& doc = b.doc;
  const std::size_t count =
      2 * (doc.voltage_source_converters.size() + doc.line_commutated_converters.size()) +
      doc.busbar_sections.size() + doc.equipment_sides;
  const auto& of_kind = doc.equipment_of_kind;
  b.terminals.reserve(count);
  auto kinds = [&](std::initializer_list<EquipmentKind> list) {
    std::size_t n = 0;
    for (EquipmentKind k : list) n += of_kind[static_cast<std::size_t>(k)];
    return n;
  };
  b.loads.reserve(kinds({EquipmentKind::load}));
  b.generators.reserve(kinds({EquipmentKind::generator}));
  b.storage.reserve(kinds({EquipmentKind::battery}));
  b.shunts.reserve(kinds({EquipmentKind::shunt}));
  b.svcs.reserve(kinds({EquipmentKind::static_var_compensator}));
  b.branches.reserve(kinds({EquipmentKind::line, EquipmentKind::two_winding_transformer}));
  b.transformers_3w.reserve(kinds({EquipmentKind::three_winding_transformer}));
  b.switches.reserve(doc.switches.size());
}

// A line or two-winding transformer as a calculation branch between its two
// placed sides, in service when both are connected, with its limits.
Status convert_two_terminal_branch(Builder& b, IidmEquipment& e,
                                   const std::array<PlacedSide, 3>& placed,
                                   LimitScratch& scratch) {
  const double v1 = placed[0].level->nominal_v;
  const double v2 = placed[1].level->nominal_v;
  const BusNumber bus = placed[0].bus;
  // Made in its place (a failure drops the whole table).
  Branch& br = b.branches.emplace_back();
  const BranchTexts texts(e.attributes);
  KV_CHECK(e.kind == EquipmentKind::line
               ? line_branch_into(e.attributes, texts, bus, placed[1].bus, v1, v2, br)
               : two_winding_transformer_branch(e, texts, bus, placed[1].bus, v1, v2, b.findings,
                                                br));
  br.uid.emplace(record_id(e, texts[BranchTexts::id]));
  br.in_service = placed[0].connected && placed[1].connected;
  return apply_branch_limits(e, br, b.findings, scratch);
}

// The equipment whose records wait for later steps: the boundary lines
// (paired into tie lines) and the converter stations (named by HVDC lines).
struct DeferredEquipment {
  std::vector<const IidmEquipment*> boundary_lines;
  std::vector<const IidmEquipment*> stations;
};

// Each equipment's terminals placed on the calculation buses, and the
// equipment converted to the calculation table of its kind.
Status convert_equipment(Builder& b, DeferredEquipment& deferred) {
  std::array<PlacedSide, 3> placed;
  LimitScratch scratch;
  std::size_t index = 0;
  for (auto& e : b.doc.equipment) {
    KV_CHECK(place_equipment_terminals(e, b.topo, b.topo.sides_of(index++), placed, b.terminals));
    const BusNumber bus = placed[0].bus;
    const bool connected = placed[0].connected;
    const IidmVoltageLevel& vl = *placed[0].level;
    switch (e.kind) {
      case EquipmentKind::load:
        KV_CHECK(convert_load(b, e, bus, connected));
        break;
      case EquipmentKind::generator:
        KV_CHECK(convert_generator(b, e, bus, connected, vl));
        break;
      case EquipmentKind::battery:
        KV_CHECK(convert_battery(b, e, bus, connected));
        break;
      case EquipmentKind::shunt:
        KV_CHECK(convert_shunt(b, e, bus, connected, vl));
        break;
      case EquipmentKind::static_var_compensator:
        KV_CHECK(convert_svc(b, e, bus, connected));
        break;
      case EquipmentKind::boundary_line:
        b.terminal_bus_index[e.id()] = {bus, connected};
        deferred.boundary_lines.push_back(&e);
        break;
      case EquipmentKind::line:
      case EquipmentKind::two_winding_transformer:
        KV_CHECK(convert_two_terminal_branch(b, e, placed, scratch));
        break;
      case EquipmentKind::three_winding_transformer: {
        KV_TRY(t, three_winding_transformer_record(e, placed, b.findings));
        b.transformers_3w.push_back(std::move(t));
        break;
      }
      case EquipmentKind::vsc_converter_station:
      case EquipmentKind::lcc_converter_station:
        b.station_index[e.id()] = ConverterStation{bus, connected, &e};
        deferred.stations.push_back(&e);
        break;
    }
  }
  return std::nullopt;
}

// The AC terminals of the AC/DC converters: terminal 1 is required, terminal
// 2 is present when it names a bus, a connectable bus or a node.
Status converter_ac_terminals(Builder& b) {
  const IidmDocument& doc = b.doc;
  for (const auto* list : {&doc.voltage_source_converters, &doc.line_commutated_converters}) {
    const bool vsc = list == &doc.voltage_source_converters;
    for (const auto& c : *list) {
      if (!b.topo.voltage_level(c.voltage_level)) {
        return read_error("AC/DC converter " + bq(c.id) + " references missing voltage level " +
                          bq(c.voltage_level));
      }
      KV_TRY(equipment,
             component_id(vsc ? "voltage_source_converter" : "line_commutated_converter", c.id));
      std::array<TerminalTexts, 3> texts;
      terminal_texts(c.attributes, 2, texts.data());
      for (unsigned side = 1; side <= 2; ++side) {
        using F = TerminalTexts::Field;
        const TerminalTexts& tt = texts[side - 1];
        KV_TRY(node, text_i32(tt.name(F::node), tt[F::node]));
        if (!tt[F::bus] && !tt[F::connectable] && !node) {
          if (side == 1) return read_error("AC/DC converter " + bq(c.id) + " has no AC terminal 1");
          continue;
        }
        TerminalConnection conn;
        KV_CHECK(
            resolve_terminal_connection(b.topo, c.voltage_level, UINT32_MAX, tt, side, conn));
        KV_TRY(vl_id, component_id("voltage_level", c.voltage_level));
        KV_TRY(p, text_f64(tt.name(F::p), tt[F::p]));
        KV_TRY(q, text_f64(tt.name(F::q), tt[F::q]));
        b.terminals.push_back(network::Terminal{
            std::nullopt, equipment, static_cast<std::uint8_t>(side), std::move(vl_id),
            std::move(conn.bus), std::move(conn.connectable_bus), std::move(conn.node),
            conn.connected, p, q});
      }
    }
  }
  return std::nullopt;
}

// The switches of the calculation view: each between the calculation buses
// of its two ends, none where both ends fall on one bus.
Status calculation_switches(Builder& b) {
  for (const auto& sw : b.doc.switches) {
    auto ref = [](const SwitchEnd& end) -> BusReference {
      if (auto* n = std::get_if<std::int32_t>(&end)) return *n;
      return std::string_view(std::get<std::string>(end));
    };
    const std::uint32_t level = b.topo.record_level(sw);
    KV_TRY(from, resolve_bus_reference_at(b.topo, sw.voltage_level, level, ref(sw.end1)));
    KV_TRY(to, resolve_bus_reference_at(b.topo, sw.voltage_level, level, ref(sw.end2)));
    if (from == to) continue;
    network::Switch s;
    s.from = from;
    s.to = to;
    s.closed = !sw.open;
    s.uid = sw.id();
    b.switches.push_back(std::move(s));
  }
  return std::nullopt;
}

// The network's tables: the calculation tables and the detailed
// connectivity, named by the network id and dated by the case metadata.
network::NetworkBody assemble_body(Builder& b, network::DetailedConnectivity detail) {
  const IidmDocument& doc = b.doc;
  network::NetworkBody body;
  body.name = doc.network_id.value_or(std::string(default_network_id()));
  body.base_mva = 100.0;
  network::CaseMetadata meta;
  meta.case_date = doc.case_date;
  meta.forecast_distance = doc.forecast_distance;
  meta.source_model_format = doc.source_format;
  meta.minimum_validation_level = doc.minimum_validation_level;
  body.case_metadata = std::move(meta);
  body.source_format = doc.json ? network::SourceFormat::jiidm : network::SourceFormat::xiidm;
  body.buses = network::Table<Bus>(std::move(b.topo.buses));
  body.loads = network::Table<network::Load>(std::move(b.loads));
  body.shunts = network::Table<network::Shunt>(std::move(b.shunts));
  body.static_var_compensators = network::Table<network::StaticVarCompensator>(std::move(b.svcs));
  body.branches = network::Table<Branch>(std::move(b.branches));
  body.transformers_3w = network::Table<network::Transformer3W>(std::move(b.transformers_3w));
  body.switches = network::Table<network::Switch>(std::move(b.switches));
  body.generators = network::Table<network::Generator>(std::move(b.generators));
  body.storage = network::Table<network::Storage>(std::move(b.storage));
  body.hvdc = network::Table<network::Hvdc>(std::move(b.hvdc));
  body.areas = network::Table<network::Area>(std::move(b.areas));
  body.detailed_connectivity = network::Shared<network::DetailedConnectivity>(std::move(detail));
  return body;
}

}  // namespace

TxResult<network::BalancedNetwork> xiidm_build_network(IidmDocument document,
                                                       collect::FindingCollector& findings) {
  // The document and the working state are let go once the network holds
  // its tables, so that the network check reuses their memory.
  auto builder = std::make_unique<Builder>(std::move(document), findings);
  Builder& b = *builder;
  IidmDocument& doc = b.doc;
  b.equipment_mode = doc.namespace_family == IidmNamespaceFamily::equipment;
  b.legacy_svc = doc.minor_version < 14;
  b.topo.document = &doc;

  if (doc.voltage_levels.empty() && doc.dc_nodes.empty() && doc.dc_grounds.empty() &&
      doc.dc_lines.empty() && doc.dc_switches.empty()) {
    return read_error("network has no voltage levels");
  }
  KV_CHECK(check_dc_references(doc));
  // The unmapped fields, counting what `note_curves_and_taps` reports.
  EquipmentCounts counts;
  KV_CHECK(note_unmapped_fields(b, counts));
  KV_CHECK(check_voltage_levels(doc));
  KV_CHECK(build_calculation_buses(b.topo, findings));
  KV_CHECK(build_areas(b));
  collect_missing_values(b);
  note_curves_and_taps(findings, counts);
  reserve_equipment_tables(b);
  DeferredEquipment deferred;
  KV_CHECK(convert_equipment(b, deferred));
  b.topo.drop_sides();
  KV_CHECK(build_boundary_and_tie_lines(b, deferred.boundary_lines));
  KV_CHECK(converter_ac_terminals(b));
  KV_CHECK(hvdc_line_records(b));
  note_stations_without_line(b, deferred.stations);
  KV_CHECK(calculation_switches(b));
  KV_CHECK(choose_reference(b));
  KV_TRY(detail, build_detailed_connectivity(doc, b.topo, std::move(b.terminals),
                                             std::move(b.boundary_lines), std::move(b.tie_lines)));
  network::BalancedNetwork net(assemble_body(b, std::move(detail)));
  builder.reset();
  // Every record made above carries its uid, so `fill_component_ids` would
  // fill nothing: marking the network so spares it a scan of every table.
  // A network without buses is left to it.
  if (net->buses->empty())
    network::fill_component_ids(net);
  else
    net.mark_ids_given();
  if (auto e = network::validate_network(net, kLabel)) return std::move(*e);
  net.mark_validated();
  return net;
}

}  // namespace kelvane::tx::format::iidm
