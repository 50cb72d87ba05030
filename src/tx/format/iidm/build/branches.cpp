// Lines and two and three winding transformers of an IIDM document as
// calculation branches: tap changer steps, impedances on the nominal
// voltages and solved flows.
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

// With a stated position the step is found by its offset from low_tap_position: position 3 over a
// low position of -8 gives index 11, so the table needs at least 12 steps. Null means that the
// offset falls outside the table, or that no position is stated and the table is empty. The
// pointer leads into tc.steps and lasts only as long as that vector is left alone.
const IidmTapChangerStep* choose_step(const IidmTapChanger& tc, bool phase) {
  if (tc.tap_position) {
    // The subtraction is done in 64 bits so that two positions far apart cannot overflow.
    std::int64_t index = static_cast<std::int64_t>(*tc.tap_position) - tc.low_tap_position;
    if (index < std::numeric_limits<std::int32_t>::min() ||
        index > std::numeric_limits<std::int32_t>::max() || index < 0 ||
        static_cast<std::uint64_t>(index) >= tc.steps.size()) {
      return nullptr;
    }
    return &tc.steps[static_cast<std::size_t>(index)];
  }
  // Without a position the first neutral step stands in: rho exactly 1 and, for a phase tap
  // changer, alpha exactly 0 too. If none is neutral, the first step is used.
  for (const auto& s : tc.steps) {
    if (s.rho == 1.0 && (!phase || s.alpha == 0.0)) return &s;
  }
  return tc.steps.empty() ? nullptr : &tc.steps.front();
}

// The running values of one transformer or one winding while its tap changers are applied. r and x
// are in ohms, g and b in siemens; they become per unit only after both tap changers have acted.
struct SeriesValues {
  double rho = 1.0, alpha = 0.0, r = 0.0, x = 0.0, g = 0.0, b = 0.0;
};

// Applies one tap changer; false when no step was chosen.
bool apply_tap(const IidmTapChanger& tc, bool phase, SeriesValues& v) {
  const IidmTapChangerStep* s = choose_step(tc, phase);
  // Leaves before v is touched, so a caller that reports the failure goes on with the values it
  // had.
  if (!s) return false;
  v.rho *= s->rho;
  // A step's r, x, g and b are percentage changes: an r of 2 ohms with a step r of 10 becomes 2.2
  // ohms. They multiply, so a ratio and a phase tap changer on the same element compound.
  v.r *= 1 + s->r / 100;
  v.x *= 1 + s->x / 100;
  v.g *= 1 + s->g / 100;
  v.b *= 1 + s->b / 100;
  // The angle is set, not added, and only by a phase tap changer; a ratio tap changer leaves it as
  // it was.
  if (phase) v.alpha = s->alpha;
  return true;
}

}  // namespace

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

namespace {

// The solution is all or nothing: one absent flow gives an empty result, not an error. A flow that
// is present but does not parse still fails the read, even when another is absent.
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

}  // namespace

// The branch of a two winding transformer, made into `br` (a new record)
// from `texts`, those of its attributes.
Status two_winding_transformer_branch(const IidmEquipment& e, const BranchTexts& texts,
                                      BusNumber from, BusNumber to, double v1, double v2,
                                      collect::FindingCollector& findings, Branch& br) {
  const XiidmAttributes& a = e.attributes;
  KV_TRY(u1, required_text_f64(a, texts, BranchTexts::rated_u1, "ratedU1"));
  KV_TRY(u2, required_text_f64(a, texts, BranchTexts::rated_u2, "ratedU2"));
  // Only reported: the ratio below still uses the ratedU2 that was read.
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
  // rho is the off-nominal ratio of side 2 over that of side 1. Rated 400/110 kV on nominal
  // 380/110 kV gives (110/110) / (400/380) = 0.95.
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
  // The 100 MVA impedance base on the side 2 voltage: 110 kV gives 121 ohms, so 1.21 ohms becomes
  // 0.01 per unit. Admittances are multiplied by it instead of divided.
  const double zb = v2 * v2 / 100;
  br.from = from;
  br.to = to;
  br.r = v.r / zb;
  br.x = v.x / zb;
  const double gm = v.g * zb, bm = v.b * zb;
  // The whole shunt admittance goes into the first pair and the second stays zero; br.b repeats
  // the susceptance alone.
  br.charging = network::BranchCharging{gm, bm, 0.0, 0.0};
  br.b = bm;
  // tap runs the other way from rho, side 1 over side 2, so the ratio is inverted and the angle
  // changes sign: a rho of 0.95 gives a tap of about 1.0526. The check above keeps this division
  // from meeting a zero.
  br.tap = 1 / v.rho;
  br.shift = -v.alpha;
  // A flow that fails to parse returns with br already partly filled, so br is usable only when
  // the status is clear.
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
  // Written as a negated comparison so that a NaN is refused along with zero and negative values,
  // before u0 becomes the impedance base of all three legs.
  if (!(u0 > 0))
    return read_error("three winding transformer " + bq(e.id()) + " has nonpositive ratedU0");
  const double zb = u0 * u0 / 100;
  network::Transformer3W t;
  // Each leg is kept in ohms and siemens after its tap changers, because the pair impedances and
  // the star shunt below need all three legs.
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
    // Each placed side must hold a level, which is read here without a check.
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
    // One finding per winding, even when both of its tap changers miss their tables.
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
    // Rated 231 kV on a 220 kV level is 1.05; with a rho of 1.05 the tap comes out as 1.0.
    w.tap = (u / vn) / v.rho;
    w.shift = -v.alpha;
    w.nominal_kv = u;
    SelectedIds selected;
    KV_CHECK(selected.read(e, n, selections));
    std::vector<const IidmLimitsGroup*> groups;
    KV_CHECK(selected_side_groups(e, n, selected, groups));
    // Only the selected groups' apparent power limits become ratings: the permanent one is rate_a,
    // and the temporary ones, in reversed order, give rate_b and rate_c.
    LimitSummary s;
    KV_CHECK(reduce_side(groups, LimitsKind::apparent_power, e.id(), s));
    w.rate_a = s.permanent;
    std::reverse(s.temporary.begin(), s.temporary.end());
    const TemporaryRatings temporary = temporary_ratings(s.temporary);
    w.rate_b = temporary.rate_b;
    w.rate_c = temporary.rate_c;
    for (const auto* gr : groups) {
      if (gr->current_limits || gr->active_power_limits) {
        collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                              "three winding transformer " + bq(e.id()) + " winding " + d +
                                  " current or active power limits have no Transformer3W field");
        // One finding covers the winding, however many of its groups hold such limits.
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
  // A record with no connected terminal is out of service too, but without a finding, since it
  // matches its terminals.
  t.in_service = connected == 3;
  // Kept only when it differs from ratedU1, so a missing entry means that the two agree within
  // kEps.
  if (std::abs(u0 - u1) > kEps) t.extras.insert_or_assign("xiidm_rated_u0", core::json::Value(u0));
  if (legs[1].g != 0 || legs[2].g != 0 || legs[1].b != 0 || legs[2].b != 0) {
    collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                          "three winding transformer " + bq(e.id()) +
                              " leg shunt admittances were combined at the star point");
  }
  // The impedance between two windings is the sum of their star legs, on the ratedU0 base and 100
  // MVA. With u0 = 100 kV (zb = 100) and leg reactances of 1, 2 and 3 ohms, the pairs 1-2, 2-3 and
  // 3-1 get 0.03, 0.05 and 0.04.
  auto leg = [&](int i, int j) {
    return network::Impedance{(legs[i].r + legs[j].r) / zb, (legs[i].x + legs[j].x) / zb, 100.0};
  };
  t.z = {leg(0, 1), leg(1, 2), leg(2, 0)};
  t.star_vm = 1.0;
  t.star_va = 0.0;
  // The legs' shunts are added up into one admittance at the star point, so their split between
  // the legs is lost.
  t.mag_g = (legs[0].g + legs[1].g + legs[2].g) * zb;
  t.mag_b = (legs[0].b + legs[1].b + legs[2].b) * zb;
  t.name = attr_str(a, "name");
  t.uid = e.id();
  return t;
}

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
  // A line's tap is 0, a value the transformer code above cannot produce, since 1 / rho is nonzero
  // for a finite rho.
  br.tap = 0.0;
  br.shift = 0.0;
  KV_TRY(flows, branch_solved_flows(texts));
  br.solution = flows;
  return std::nullopt;
}

// For callers that assemble the attributes themselves, as the boundary and tie line branches do.
// Shunt names they leave unset count as zero: an unpaired boundary line sets only g1 and b1, so
// nothing sits at its open end.
TxResult<Branch> line_branch(const XiidmAttributes& a, BusNumber from, BusNumber to, double v1,
                             double v2) {
  Branch br;
  KV_CHECK(line_branch_into(a, BranchTexts(a), from, to, v1, v2, br));
  return br;
}

}  // namespace kelvane::tx::format::iidm
