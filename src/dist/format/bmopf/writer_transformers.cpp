/*
 * Turns the transformers of a distribution network into the BMOPF transformer table, a JSON object
 * of subtype tables keyed by record name. Matching open-delta legs are merged first; each
 * remaining transformer is classified by its declared subtype or its phases and windings, and then
 * written by the builder for that shape. The builders convert percent impedances to ohms on a
 * rating and a voltage, and push a finding where a value is dropped, collapsed or approximated.
 * Records gather in one SubtypeTables, which sorts them and settles repeated names before a last
 * pass fits the fields to the schema version held in the context. The context is shared throughout
 * and collects the findings, so the order of the calls is also the order in which findings appear.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/table/flat_table.hpp"
#include "core/text/text.hpp"
#include "dist/emit/text_words.hpp"
#include "dist/format/bmopf/writer.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::bmopf::write {

namespace codes = core::diagnostic::codes;
using namespace model;
using core::num::plain;

namespace {

// Ratio of line-to-line to phase voltage in a balanced three-phase system: 480 across the lines is
// 480 / 1.732 = 277.1 per phase.
constexpr double kSqrt3 = 1.7320508075688772;

// Extras that raise no dropped-field finding in report_passthrough_extras. The order matters: the
// first kTwoWindingKeys entries hold for all the callers, and the rest, from `tap_ratio_min` on,
// are accounted for only by the autotransformer and open-delta writers. Being listed silences the
// finding; it does not mean the value is written, as with `numtaps`.
constexpr std::array<std::string_view, 28> kConsumedKeys{
    "tap_min",       "tap_max",        "mintap",        "maxtap",         "numtaps",
    "pmd_tm_set",    "pmd_tm_lb",      "pmd_tm_ub",     "pmd_tm_fix",     "pmd_tm_step",
    "g_no_load",     "b_no_load",      "no_load_shunt", "r_neutral_from", "x_neutral_from",
    "r_neutral_to",  "x_neutral_to",   "%noloadloss",   "%imag",          "tap_ratio_min",
    "tap_ratio_max", "regulator_type", "i_max_from",    "i_max_to",       "r_series_from",
    "r_series_to",   "x_series_from",  "x_series_to"};
// Length of the prefix of kConsumedKeys that ends with `%imag`. A new key for the two-winding
// writers goes before `tap_ratio_min`, with this count raised by one; appended at the end, it
// would still be reported as dropped for them.
constexpr std::size_t kTwoWindingKeys = 19;

// What classify decides and write_classified switches on. The Declared shapes arise solely from
// the `bmopf_subtype` extra, while CenterTap3, WyeWye and DeltaDelta are inferred from phases,
// connections and terminal counts. The two center taps differ in input: the declared one has two
// windings, CenterTap3 has three.
enum class Shape {
  SinglePhase,
  DeclaredCenterTap,
  DeclaredAuto,
  DeclaredOpenDelta,
  CenterTap3,
  WyeDelta,
  DeltaWye,
  WyeWye,
  DeltaDelta,
  NWinding,
  Unsupported
};

// `reason` is filled for Unsupported alone and becomes part of the finding's text; for the other
// shapes it stays empty.
struct Classified {
  Shape shape = Shape::Unsupported;
  std::string reason;
};

// Reads an extra given as a number or as text that is a number from end to end: "1.5" gives 1.5,
// while "1.5 kV", " 1.5" and "" give nothing. An infinity or NaN also counts as absent, so callers
// can calculate with the result without a further finiteness test.
std::optional<double> extras_finite_number(const Extras& extras, std::string_view key) {
  const Json* v = extras.find(key);
  if (!v) return std::nullopt;
  double d;
  if (v->is_number()) {
    d = v->number_f64();
  } else if (v->is_string()) {
    const std::string& s = v->as_string();
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// A declared subtype wins when the winding count fits it, which lets a record read from BMOPF go
// back to the table it came from. A declaration that does not fit, such as `center_tap` on three
// windings, is passed over without a finding and the shape is inferred as if nothing had been
// declared.
Classified classify(const DistTransformer& t) {
  const std::size_t n = t.windings.size();
  if (const Json* s = t.extras.find("bmopf_subtype"); s && s->is_string()) {
    const std::string& k = s->as_string();
    if (n == 2) {
      if (k == "single_phase") return {Shape::SinglePhase, {}};
      if (k == "center_tap") return {Shape::DeclaredCenterTap, {}};
      if (k == "single_phase_autotransformer") return {Shape::DeclaredAuto, {}};
      if (k == "open_delta_regulator") return {Shape::DeclaredOpenDelta, {}};
      if (k == "wye_delta") return {Shape::WyeDelta, {}};
      if (k == "delta_wye") return {Shape::DeltaWye, {}};
    }
    if (k == "n_winding" && n >= 2) return {Shape::NWinding, {}};
  }
  auto wye = [&](std::size_t i) { return t.windings[i].conn == WindingConnection::Wye; };
  if (t.phases == 1) {
    if (n == 2) return {Shape::SinglePhase, {}};
    if (n == 3 && wye(0) && wye(1) && wye(2)) return {Shape::CenterTap3, {}};
  }
  if (t.phases == 3 && n == 2) {
    if (wye(0) && !wye(1)) return {Shape::WyeDelta, {}};
    if (!wye(0) && wye(1)) return {Shape::DeltaWye, {}};
    // Three terminals on each side are required because bank_units_of indexes entries p and (p +
    // 1) % 3 of both maps.
    if (!wye(0) && !wye(1) && t.windings[0].terminal_map.size() == 3 &&
        t.windings[1].terminal_map.size() == 3)
      return {Shape::DeltaDelta, {}};
    if (wye(0) && wye(1)) {
      // Four entries mean three phases followed by the neutral; bank_units_of takes the last entry
      // as the neutral of each unit.
      if (t.windings[0].terminal_map.size() == 4 && t.windings[1].terminal_map.size() == 4)
        return {Shape::WyeWye, {}};
      return {Shape::Unsupported,
              "three phase wye-wye whose terminal maps do not list each phase plus a neutral"};
    }
  }
  // Reached by three-phase units of three or more windings, and by one-phase units of three
  // windings that are not all wye. What falls past this has at most two windings, so the text
  // built below stays short, as in "3 phase with 1 windings ([Wye])".
  if (n > 2) return {Shape::NWinding, {}};
  std::string conns = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) conns += ", ";
    conns += wye(i) ? "Wye" : "Delta";
  }
  conns += "]";
  return {Shape::Unsupported, std::to_string(t.phases) + " phase with " + std::to_string(n) +
                                  " windings (" + conns + ")"};
}

// NaN fails the comparison and infinity the finiteness test, so a true result means one can divide
// by the rating.
bool has_base(double s) {
  return s > 0 && std::isfinite(s);
}

// For the details of findings: JSON has no infinity or NaN, so such a value is shown as null
// rather than as a number it was not.
Json number_or_null(double v) {
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// Writes percent / 100 * base, where the base is voltage squared over rating. With 2400 and 50000
// the base is 115.2, so 1 percent becomes 1.152 ohms. Without a rating the key is left out and
// reported, so a reader does not take an unknown impedance for a stated zero. `base` is not read
// when `base_known` is false, which lets callers pass 0.
void write_percent_impedance(Context& c, JsonObject& o, std::string_view key, bool base_known,
                             const DistTransformer& t, double percent, double base,
                             std::string_view side) {
  if (base_known) {
    o.insert_or_assign(std::string(key), number_or_zero(c, percent / 100.0 * base, key));
    return;
  }
  push_finding(c, codes::EMIT_BMOPF_FIELD_DROPPED, "transformer " + t.name,
               "transformer " + t.name + ": the `" + std::string(side) +
                   "` winding rating is not positive, so its percent impedance has no base to "
                   "refer to; `" +
                   std::string(key) + "` is dropped from the output");
}

// An absent value writes nothing and reports nothing. Zero is a real value, a solidly tied
// neutral, and is written; negative, infinite and NaN values are reported, the last two with null
// in the details.
void write_neutral_value(Context& c, JsonObject& o, const DistTransformer& t,
                         const std::string& key, const std::optional<double>& v) {
  if (!v) return;
  if (*v == 0.0 || (*v > 0 && std::isfinite(*v))) {
    o.insert_or_assign(key, Json(*v));
    return;
  }
  DetailMap d;
  d.emplace("field", Json(key));
  d.emplace("value", number_or_null(*v));
  push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_NEUTRAL_DROPPED, t.name,
                           "transformer " + t.name + ": " + key + "=" + plain(*v) +
                               " is not a nonnegative finite BMOPF neutral impedance; dropped",
                           std::move(d));
}

// A negative neutral resistance stands for an open neutral, which the fields cannot express. For r
// = -1 and x = 0.5, write_neutral_value reports r as dropped and the branch below reports x as
// omitted, so that no reactance is left alone to suggest a connected neutral.
void write_winding_neutrals(Context& c, JsonObject& o, const DistTransformer& t,
                            const DistWinding& f, const DistWinding& to) {
  for (int side = 0; side < 2; ++side) {
    const DistWinding& w = side == 0 ? f : to;
    const std::string suffix = side == 0 ? "from" : "to";
    const std::string rk = "r_neutral_" + suffix, xk = "x_neutral_" + suffix;
    write_neutral_value(c, o, t, rk, w.r_neutral);
    if (w.r_neutral && *w.r_neutral < 0) {
      if (w.x_neutral)
        c.findings.push(codes::EMIT_BMOPF_TRANSFORMER_NEUTRAL_DROPPED,
                        "transformer " + t.name + ": " + xk + "=" + plain(*w.x_neutral) +
                            " omitted with the open neutral encoded by negative " + rk);
    } else {
      write_neutral_value(c, o, t, xk, w.x_neutral);
    }
  }
}

// Used for the subtypes whose records carry no neutral impedance, so that a stated value does not
// vanish silently. One finding is made per winding, numbered from 1, however many of its two
// values are set.
void report_unslotted_neutrals(Context& c, const DistTransformer& t, std::string_view subtype) {
  for (std::size_t k = 0; k < t.windings.size(); ++k) {
    if (!t.windings[k].r_neutral && !t.windings[k].x_neutral) continue;
    DetailMap d;
    d.emplace("target", Json(std::string(subtype)));
    d.emplace("winding", Json(static_cast<std::uint64_t>(k + 1)));
    push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_NEUTRAL_DROPPED, t.name,
                             "transformer " + t.name + " winding " + std::to_string(k + 1) +
                                 ": neutral impedance has no " + std::string(subtype) +
                                 " field; dropped",
                             std::move(d));
  }
}

// Takes the no-load branch from the first source present: a ready `no_load_shunt`, then
// `g_no_load` and `b_no_load`, then the percentages. Stated values are copied unconverted, and one
// of g or b is enough to keep the percentages from being used. `s` is the rating the percentages
// refer to; n_winding passes its own power base here.
void write_no_load_shunt(Context& c, JsonObject& o, const DistTransformer& t, double s) {
  const Extras& e = t.extras;
  if (const Json* v = e.find("no_load_shunt")) {
    o.insert_or_assign("no_load_shunt", *v);
    return;
  }
  const Json* g = e.find("g_no_load");
  const Json* b = e.find("b_no_load");
  if (g || b) {
    if (g) o.insert_or_assign("g_no_load", *g);
    if (b) o.insert_or_assign("b_no_load", *b);
    return;
  }
  auto p = extras_finite_number(e, "%noloadloss");
  auto q = extras_finite_number(e, "%imag");
  if (!p && !q) return;
  // The voltage across one coil of winding 2, with its tap. A delta coil sees the line voltage, a
  // wye coil in a two- or three-phase unit the line voltage over the square root of 3, and a
  // one-phase winding its rated voltage as it stands.
  double v = 0;
  if (t.windings.size() >= 2) {
    const DistWinding& w = t.windings[1];
    double k = w.conn == WindingConnection::Delta ? 1.0
               : (t.phases == 2 || t.phases == 3) ? kSqrt3
                                                  : 1.0;
    v = w.v_ref * w.tap / k;
  }
  // The voltage test is written negated so that NaN is caught as well. Past this point both
  // divisions below have positive, finite divisors.
  if (t.windings.size() < 2 || !(v > 0 && std::isfinite(v)) || !has_base(s) || (p && *p < 0) ||
      (q && *q < 0)) {
    DetailMap d;
    d.emplace("field", Json("no_load_shunt"));
    push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_NO_LOAD_SHUNT_UNCONVERTIBLE, t.name,
                             "transformer " + t.name +
                                 ": no-load percentages require nonnegative values, a positive "
                                 "power base and a positive winding-2 coil voltage",
                             std::move(d));
    return;
  }
  // Admittance base per phase. For three phases, wye 480 and rating 300000: the coil voltage
  // squared is 76800, each phase has 100000, so y = 1.302. A no-load loss of 0.5 percent then
  // gives g = 0.00651 and 1 percent of magnetizing current gives b = -0.01302. A phase count of
  // zero is treated as one.
  double n = t.phases == 0 ? 1.0 : static_cast<double>(t.phases);
  double y = s / n / (v * v);
  JsonObject shunt;
  shunt.insert_or_assign("winding", Json(std::uint64_t{2}));
  shunt.insert_or_assign("g", number_or_null(p ? *p / 100.0 * y : 0.0));
  // Negative because the magnetizing current is inductive, and an inductive susceptance is below
  // zero.
  shunt.insert_or_assign("b", number_or_null(-((q ? *q : 0.0) / 100.0) * y));
  o.insert_or_assign("no_load_shunt", Json(std::move(shunt)));
}

// Reports each extra that the caller's writer does not account for. `consumed` is a prefix length
// into kConsumedKeys, so it must be kTwoWindingKeys or the full size, depending on the subtype.
void report_passthrough_extras(Context& c, const DistTransformer& t, std::size_t consumed) {
  for (const auto& m : t.extras) {
    // Both keys are acted on elsewhere: `bmopf_subtype` steers classify, and the presence of `tap`
    // makes write_two_winding_tap state a ratio of one.
    if (m.key == "tap" || m.key == "bmopf_subtype") continue;
    bool used = false;
    for (std::size_t i = 0; i < consumed; ++i)
      if (kConsumedKeys[i] == m.key) used = true;
    if (used) continue;
    DetailMap d;
    d.emplace("field", Json(m.key));
    push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_EXTRA_DROPPED, t.name,
                             "transformer " + t.name + ": `" + m.key +
                                 "` has no place in the BMOPF schema; dropped from the output",
                             std::move(d));
  }
}

// BMOPF holds one ratio for the two windings, from-side tap over to-side tap: 1.0 over 1.05 gives
// 0.95238. The impedance has to move with it, so the callers that carry a to-side tap this way
// scale by to_tap_impedance_scale.
void write_two_winding_tap(Context& c, JsonObject& o, const DistTransformer& t,
                           const DistWinding& to, double from_tap) {
  // Negated so that a NaN tap lands here along with one too near zero to divide by.
  if (!(std::fabs(to.tap) > 1e-12)) {
    DetailMap d;
    d.emplace("from_tap", number_or_null(from_tap));
    d.emplace("to_tap", number_or_null(to.tap));
    push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_TAP_DROPPED, t.name,
                             "transformer " + t.name + ": to-side tap " + plain(to.tap) +
                                 " cannot form a finite BMOPF ratio; dropped",
                             std::move(d));
  } else {
    double r = from_tap / to.tap;
    // A ratio of one is the default and is left out, unless the source stated `tap`; its presence
    // alone counts, as the number written comes from the windings. The negated test sends a NaN
    // ratio to number_or_zero instead of taking it for nominal.
    if (!(std::fabs(r - 1) <= 1e-12) || t.extras.find("tap"))
      o.insert_or_assign("tap", number_or_zero(c, r, "transformer tap"));
  }
  // The limits are written as stated, even when the ratio itself was dropped above.
  for (auto key : {"tap_min", "tap_max"})
    if (auto v = extras_finite_number(t.extras, key)) o.insert_or_assign(key, Json(*v));
}

// To-side tap over from-side tap, the inverse of what write_two_winding_tap forms: taps 1.0 and
// 1.05 give 1.05 here. Zero is let through as a ratio. A zero from-side tap yields infinity or
// NaN, which is reported and returned as nothing.
std::optional<double> winding_tap_ratio(Context& c, const DistTransformer& t) {
  const double from = t.windings[0].tap, to = t.windings[1].tap;
  double r = to / from;
  if (r == 0.0 || (std::isfinite(r) && r > 0)) return r;
  DetailMap d;
  d.emplace("from_tap", number_or_null(from));
  d.emplace("to_tap", number_or_null(to));
  push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_TAP_DROPPED, t.name,
                           "transformer " + t.name + ": taps (" + plain(from) + ", " + plain(to) +
                               ") cannot form a nonnegative finite BMOPF tap_ratio; dropped",
                           std::move(d));
  return std::nullopt;
}

// Reports only and changes no output. `pmd_tm_set` holds one entry per winding, each a list of
// phase taps or a single number. For [[1, 1, 1], [1, 1.0125, 1.025]] winding 2 alone is reported,
// with its three taps in the details. Anything other than an array is ignored.
void report_per_phase_taps(Context& c, const DistTransformer& t) {
  const Json* set = t.extras.find("pmd_tm_set");
  if (!set || !set->is_array()) return;
  // Wraps the element in a one-entry Extras so that numbers and numeric text follow the same rules
  // as in extras_finite_number.
  auto finite = [](const Json& v) -> std::optional<double> {
    Extras one;
    one.insert_or_assign("v", v);
    return extras_finite_number(one, "v");
  };
  std::uint64_t k = 0;
  for (const Json& el : set->as_array()) {
    // Counted before the skips below, so the winding number stays the position in the source list
    // even after empty or uniform entries.
    ++k;
    Floats list;
    if (el.is_array()) {
      for (const Json& x : el.as_array())
        if (auto v = finite(x)) list.push_back(*v);
    } else if (auto v = finite(el)) {
      list.push_back(*v);
    }
    if (list.empty()) continue;
    bool differs = false;
    for (double v : list)
      if (std::fabs(v - list[0]) > 1e-9) differs = true;
    if (!differs) continue;
    DetailMap d;
    d.emplace("winding", Json(k));
    JsonArray a;
    for (double v : list) a.emplace_back(v);
    d.emplace("source_taps", Json(std::move(a)));
    d.emplace("emitted_winding_tap", Json(list[0]));
    push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_PER_PHASE_TAP_COLLAPSED, t.name,
                             "transformer " + t.name + ": winding " + std::to_string(k) +
                                 " has non-uniform per phase taps; emitted the first phase tap",
                             std::move(d));
  }
}

// The factor that keeps a unit's series impedance when its to-side tap
// moves to the from side (BMOPF carries one ratio): OpenDSS refers the
// impedance to the tapped windings, so moving tap t off the to side
// scales it by t squared.
double to_tap_impedance_scale(const DistWinding& to) {
  // A tap of 1.05 gives 1.1025. A tap that is not finite or not above 1e-12 leaves the impedance
  // as it is, which avoids shrinking it to nothing along with an unusable tap.
  return std::isfinite(to.tap) && to.tap > 1e-12 ? to.tap * to.tap : 1.0;
}

// Both bases divide by the from winding's rating, even for the to side, as OpenDSS refers the
// percentages to the first winding. With voltages 7200 and 240 and rating 25000 the bases are
// 2073.6 and 2.304, so 1 percent is 20.736 ohms on the from side and 0.02304 on the to side.
// regulator_body leaves `scale` at 1; two_winding passes the factor for the to-side tap.
void series_terms(Context& c, JsonObject& o, const DistTransformer& t, const DistWinding& f,
                  const DistWinding& to, double scale = 1.0) {
  const double s = f.s_rating;
  const bool base = has_base(s);
  const double base_from = base ? f.v_ref * f.v_ref / s * scale : 0.0;
  const double base_to = base ? to.v_ref * to.v_ref / s * scale : 0.0;
  write_percent_impedance(c, o, "r_series_from", base, t, f.r_pct, base_from, "from");
  write_percent_impedance(c, o, "r_series_to", base, t, to.r_pct, base_to, "to");
  double x = 0.0;
  if (t.xsc_pct.empty()) {
    push_transformer_finding(
        c, codes::EMIT_BMOPF_TRANSFORMER_MISSING_XSC, t.name,
        "transformer " + t.name + ": xsc_pct is empty; emitted x_series_from=0");
  } else {
    x = t.xsc_pct[0];
  }
  write_percent_impedance(c, o, "x_series_from", base, t, x, base_from, "from");
  // The whole short-circuit reactance was put on the from side above, so the to side must be zero
  // or it would count twice.
  o.insert_or_assign("x_series_to", Json(0.0));
}

// Builds the record shared by single_phase and the declared center_tap. bank_units_of passes
// `report` as false, since its units carry copies of the bank's extras and place_bank_units
// reports those once for the bank.
Json two_winding(Context& c, const DistTransformer& t, const DistWinding& f, const DistWinding& to,
                 bool report) {
  JsonObject o;
  o.insert_or_assign("bus_from", Json(f.bus));
  o.insert_or_assign("bus_to", Json(to.bus));
  o.insert_or_assign("s_rating", number_or_zero(c, f.s_rating, "transformer s_rating"));
  o.insert_or_assign("v_nom_from", number_or_zero(c, f.v_ref, "transformer v_nom_from"));
  o.insert_or_assign("v_nom_to", number_or_zero(c, to.v_ref, "transformer v_nom_to"));
  // The scale here and the ratio written by write_two_winding_tap belong together: dropping either
  // one would change the impedance a reader works out.
  series_terms(c, o, t, f, to, to_tap_impedance_scale(to));
  o.insert_or_assign("terminal_map_from", string_array(f.terminal_map));
  o.insert_or_assign("terminal_map_to", string_array(to.terminal_map));
  write_winding_neutrals(c, o, t, f, to);
  write_two_winding_tap(c, o, t, to, f.tap);
  write_no_load_shunt(c, o, t, f.s_rating);
  if (report) report_passthrough_extras(c, t, kTwoWindingKeys);
  return Json(std::move(o));
}

// Serves wye-delta and delta-wye alike. `base_index` picks the winding whose voltage the single
// series impedance refers to, and write_wye_delta passes the wye side in both cases: 0 for
// wye-delta, 1 for delta-wye.
Json wye_delta(Context& c, const DistTransformer& t, std::size_t base_index) {
  const DistWinding& w0 = t.windings[0];
  const DistWinding& w1 = t.windings[1];
  const DistWinding& wb = t.windings[base_index];
  JsonObject o;
  o.insert_or_assign("bus_from", Json(w0.bus));
  o.insert_or_assign("bus_to", Json(w1.bus));
  o.insert_or_assign("s_rating", number_or_zero(c, w0.s_rating, "transformer s_rating"));
  o.insert_or_assign("v_nom_from", number_or_zero(c, w0.v_ref, "transformer v_nom_from"));
  o.insert_or_assign("v_nom_to", number_or_zero(c, w1.v_ref, "transformer v_nom_to"));
  double x = 0.0;
  if (t.xsc_pct.empty())
    push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_MISSING_XSC, t.name,
                             "transformer " + t.name + ": xsc_pct is empty; emitted x_series=0");
  else
    x = t.xsc_pct[0];
  // Sums percent over rating, to be multiplied by the voltage squared below. With 0.5 percent on
  // each winding, rating 300000 and a wye voltage of 480, the sum is 1 / 300000 and r_series is
  // 0.01 * 230400 / 300000 = 0.00768 ohms.
  double sum = 0.0;
  for (int side = 0; side < 2; ++side) {
    const DistWinding& w = side == 0 ? w0 : w1;
    // OpenDSS refers every winding's %r to the first winding's rating.
    if (has_base(w0.s_rating)) {
      // A winding's own rating serves solely when the first winding has none. If neither is
      // usable, a zero resistance is passed over quietly, since nothing is lost, and any other is
      // reported.
      sum += w.r_pct / w0.s_rating;
    } else if (has_base(w.s_rating)) {
      sum += w.r_pct / w.s_rating;
    } else if (!(w.r_pct == 0.0)) {
      push_finding(c, codes::EMIT_BMOPF_FIELD_DROPPED, "transformer " + t.name,
                   "transformer " + t.name + ": the `" + (side == 0 ? "from" : "to") +
                       "` winding rating is not positive, so its resistance has no base to refer "
                       "to; the term is dropped from r_series");
    }
  }
  const double scale = to_tap_impedance_scale(w1);
  o.insert_or_assign("r_series", number_or_zero(c, sum / 100.0 * wb.v_ref * wb.v_ref * scale,
                                                "transformer r_series"));
  // The reactance has no fallback rating. Without a first-winding rating `x_series` is left out
  // and reported, while `r_series` is still written from whatever terms could be summed.
  const bool base = has_base(w0.s_rating);
  write_percent_impedance(c, o, "x_series", base, t, x,
                          base ? wb.v_ref * wb.v_ref / w0.s_rating * scale : 0.0, "from");
  o.insert_or_assign("terminal_map_from", string_array(w0.terminal_map));
  o.insert_or_assign("terminal_map_to", string_array(w1.terminal_map));
  write_winding_neutrals(c, o, t, w0, w1);
  write_two_winding_tap(c, o, t, w1, w0.tap);
  write_no_load_shunt(c, o, t, w0.s_rating);
  report_passthrough_extras(c, t, kTwoWindingKeys);
  return Json(std::move(o));
}

// The part that the autotransformer and the open-delta regulator have in common. It holds no
// terminal maps and no tap ratio: the callers add these, because one has a single leg's maps and
// ratio and the other a three-phase map and a pair of ratios.
JsonObject regulator_body(Context& c, const DistTransformer& t) {
  const DistWinding& f = t.windings[0];
  const DistWinding& to = t.windings[1];
  JsonObject o;
  o.insert_or_assign("bus_from", Json(f.bus));
  o.insert_or_assign("bus_to", Json(to.bus));
  o.insert_or_assign("s_rating", number_or_zero(c, f.s_rating, "transformer s_rating"));
  // Series values given in ohms are taken as a set: a single one of the four stops the calculation
  // from percentages, so the others are then absent rather than mixed in from another source.
  bool stated = false;
  for (auto k : {"r_series_from", "r_series_to", "x_series_from", "x_series_to"})
    if (const Json* v = t.extras.find(k)) {
      o.insert_or_assign(k, *v);
      stated = true;
    }
  if (!stated) series_terms(c, o, t, f, to);
  write_no_load_shunt(c, o, t, f.s_rating);
  return o;
}

// Copies these values as they stand, with no check or conversion; absent ones stay absent.
void copy_regulator_extras(JsonObject& o, const Extras& e) {
  for (auto k : {"tap_ratio_min", "tap_ratio_max", "regulator_type", "i_max_from", "i_max_to"})
    if (const Json* v = e.find(k)) o.insert_or_assign(k, *v);
}

// Reduces the neutral values of the two secondary halves to one. With a single value that one is
// returned, with none the result is empty, and with two the first is kept. Two values are reported
// even when they are equal.
std::optional<double> collapse_center_tap_neutral(Context& c, const DistTransformer& t,
                                                  std::string_view field,
                                                  const std::optional<double>& first,
                                                  const std::optional<double>& second) {
  if (!first) return second;
  if (!second) return first;
  DetailMap d;
  d.emplace("field", Json(std::string(field)));
  JsonArray v{number_or_null(*first), number_or_null(*second)};
  d.emplace("value", Json(std::move(v)));
  push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_CENTER_TAP_NEUTRAL_COLLAPSED, t.name,
                           "transformer " + t.name + ": center tap secondary has two " +
                               std::string(field) + " values (" + plain(*first) + ", " +
                               plain(*second) + "); emitted the first",
                           std::move(d));
  return first;
}

// With `neutral_last`, the neutral is written last in terminal_map_to, as
// a reader finds a neutral it cannot tell by its grounding or name; it then
// reads v_nom_to as the span of both halves and their resistance as twice
// the span's percentage, which the record states so.
Json center_tap(Context& c, const DistTransformer& t, bool neutral_last) {
  // Winding 1 is the primary and windings 2 and 3 are the secondary halves, merged below into one
  // to side. classify gives this shape to three wye windings on one phase, so the three indexes
  // exist.
  const DistWinding& w1 = t.windings[0];
  const DistWinding& w2 = t.windings[1];
  const DistWinding& w3 = t.windings[2];
  // The neutral is the first terminal of winding 2 that winding 3 also lists; it stays empty when
  // the halves share none. neutral_found_in_the_middle looks for the same terminal in the same
  // order, and the two must go on agreeing.
  std::string mid;
  for (const auto& a : w2.terminal_map)
    if (std::find(w3.terminal_map.begin(), w3.terminal_map.end(), a) != w3.terminal_map.end()) {
      mid = a;
      break;
    }
  auto r = collapse_center_tap_neutral(c, t, "r_neutral", w2.r_neutral, w3.r_neutral);
  auto x = collapse_center_tap_neutral(c, t, "x_neutral", w2.x_neutral, w3.x_neutral);
  if (std::fabs(w2.tap - w3.tap) > 1e-9) {
    DetailMap d;
    d.emplace("from_tap", number_or_null(w1.tap));
    d.emplace("secondary_taps", Json(JsonArray{number_or_null(w2.tap), number_or_null(w3.tap)}));
    d.emplace("emitted_secondary_tap", number_or_null(w2.tap));
    push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_CENTER_TAP_TAP_COLLAPSED, t.name,
                             "transformer " + t.name +
                                 ": center tap secondary half winding taps (" + plain(w2.tap) +
                                 ", " + plain(w3.tap) + ") differ; emitted the first half tap",
                             std::move(d));
  }
  // The distinct terminals other than the neutral, in the order met. Halves {1, 0} and {0, 2} give
  // the neutral 0 and the outer terminals 1 and 2, so the map below is {1, 0, 2}, or {1, 2, 0}
  // with `neutral_last`.
  std::vector<std::string> outer;
  for (const auto* m : {&w2.terminal_map, &w3.terminal_map})
    for (const auto& a : *m)
      if (a != mid && std::find(outer.begin(), outer.end(), a) == outer.end()) outer.push_back(a);
  if (outer.size() > 2) {
    std::string rest;
    for (std::size_t i = 2; i < outer.size(); ++i) rest += (i > 2 ? ", " : "") + outer[i];
    push_finding(c, codes::EMIT_BMOPF_FIELD_DROPPED, "transformer " + t.name,
                 "transformer " + t.name + ": center tap secondary terminals " + rest +
                     " have no place in the three-entry to-side terminal map; dropped");
  }
  // A missing outer terminal or neutral becomes an empty string, so that the map keeps three
  // entries and the positions their meaning.
  TerminalMap to_map{outer.size() > 0 ? outer[0] : std::string(), mid,
                     outer.size() > 1 ? outer[1] : std::string()};
  if (neutral_last) to_map = {to_map[0], to_map[2], mid};
  DistWinding to = w2;
  to.terminal_map = to_map;
  to.s_rating = w1.s_rating;
  to.conn = WindingConnection::Wye;
  to.r_neutral = r;
  to.x_neutral = x;
  const double s = w1.s_rating;
  // Compares bit patterns, so that ratings that are the same NaN count as equal and cause no
  // finding.
  auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  if (!same(w2.s_rating, s) || !same(w3.s_rating, s)) {
    DetailMap d;
    d.emplace("from_s_rating", number_or_null(s));
    d.emplace("half_s_ratings",
              Json(JsonArray{number_or_null(w2.s_rating), number_or_null(w3.s_rating)}));
    push_transformer_finding(
        c, codes::EMIT_BMOPF_TRANSFORMER_CENTER_TAP_RATING_COLLAPSED, t.name,
        "transformer " + t.name + ": center tap half winding s_ratings (" + plain(w2.s_rating) +
            ", " + plain(w3.s_rating) + ") differ from the primary's " + plain(s) +
            "; BMOPF carries one transformer rating, and the first secondary half rating is used "
            "for the to-side impedance base",
        std::move(d));
  }
  const bool from_base = s > 0;
  double x_from = 0, x_to = 0;
  if (t.xsc_pct.empty()) {
    push_transformer_finding(
        c, codes::EMIT_BMOPF_TRANSFORMER_MISSING_XSC, t.name,
        "transformer " + t.name + ": xsc_pct is empty; emitted x_series_from=0");
  } else {
    // The order of the percentages is pair 1-2, 1-3, 2-3. A missing 1-3 takes the value of 1-2 and
    // a missing 2-3 is zero, so a single value x12 puts all of itself on the from side: (x12 + x12
    // - 0) / 2 = x12 and (x12 + 0 - x12) / 2 = 0.
    const double x12 = t.xsc_pct[0];
    const double x13 = t.xsc_pct.size() > 1 ? t.xsc_pct[1] : x12;
    const double x23 = t.xsc_pct.size() > 2 ? t.xsc_pct[2] : 0.0;
    // Star arms of the primary and of the first half. With 2.04, 2.04 and 1.36 they are (2.04 +
    // 2.04 - 1.36) / 2 = 1.36 and (2.04 + 1.36 - 2.04) / 2 = 0.68.
    const double arm_from = (x12 + x13 - x23) / 2, arm_to = (x12 + x23 - x13) / 2;
    // The small negative margin admits arms that rounding has pushed just below zero; they are
    // then raised to zero. A truly negative arm takes the other branch: with 1, 1 and 3 the from
    // arm is -0.5, so 1 percent is written on the from side and 0 on the to side.
    if (std::isfinite(arm_from) && std::isfinite(arm_to) && arm_from >= -1e-12 &&
        arm_to >= -1e-12) {
      x_from = std::max(arm_from, 0.0);
      x_to = std::max(arm_to, 0.0);
    } else {
      x_from = std::isfinite(x12) ? std::max(x12, 0.0) : 0.0;
      DetailMap d;
      JsonArray stated;
      for (double v : t.xsc_pct) stated.push_back(number_or_null(v));
      d.emplace("xsc_pct", Json(std::move(stated)));
      d.emplace("star_percentages",
                Json(JsonArray{number_or_null(arm_from), number_or_null(arm_to)}));
      d.emplace("emitted_percentages", Json(JsonArray{Json(x_from), Json(0.0)}));
      push_transformer_finding(
          c, codes::EMIT_BMOPF_TRANSFORMER_CENTER_TAP_LEAKAGE_UNREPRESENTABLE, t.name,
          "transformer " + t.name + ": center tap leakage star arms (" + plain(arm_from) + ", " +
              plain(arm_to) +
              ") are not representable as nonnegative BMOPF fields; emitted xhl on the from side "
              "and zero on the to side",
          std::move(d));
    }
  }
  JsonObject o;
  o.insert_or_assign("bus_from", Json(w1.bus));
  o.insert_or_assign("bus_to", Json(w2.bus));
  o.insert_or_assign("s_rating", number_or_zero(c, s, "transformer s_rating"));
  o.insert_or_assign("v_nom_from", number_or_zero(c, w1.v_ref, "transformer v_nom_from"));
  // With a half voltage of 120, a resistance of 1.2 percent and a rating of 25000, the usual
  // record has 120 and 0.012 * 0.576 = 0.006912 ohms. With the neutral last it has 240 and 0.006 *
  // 2.304 = 0.013824 ohms, the resistance of both halves in series.
  const double v_to = neutral_last ? 2.0 * w2.v_ref : w2.v_ref;
  o.insert_or_assign("v_nom_to", number_or_zero(c, v_to, "transformer v_nom_to"));
  const double zb_from = from_base ? w1.v_ref * w1.v_ref / s : 0.0;
  // OpenDSS takes every winding's %r, and the reactances, on the first
  // winding's rating (a unit of 200/25/25 kVA has the YPrim of 200/200/200):
  // the to side's ohms are its voltage squared over S.
  const double zb_to = from_base ? v_to * v_to / s : 0.0;
  write_percent_impedance(c, o, "r_series_from", from_base, t, w1.r_pct, zb_from, "from");
  write_percent_impedance(c, o, "r_series_to", from_base, t,
                          neutral_last ? w2.r_pct / 2.0 : w2.r_pct, zb_to, "to");
  write_percent_impedance(c, o, "x_series_from", from_base, t, x_from, zb_from, "from");
  write_percent_impedance(c, o, "x_series_to", from_base, t, x_to, zb_to, "to");
  o.insert_or_assign("terminal_map_from", string_array(w1.terminal_map));
  o.insert_or_assign("terminal_map_to", string_array(to_map));
  write_winding_neutrals(c, o, t, w1, to);
  write_two_winding_tap(c, o, t, to, w1.tap);
  write_no_load_shunt(c, o, t, s);
  report_passthrough_extras(c, t, kTwoWindingKeys);
  return Json(std::move(o));
}

// Phases as told by the terminal map. A wye lists its neutral too, so {1, 2, 3, 4} counts 3 and
// {1, 4} counts 1; a delta on two terminals is one phase and on three it is three. The result is
// at least 1, even for an empty map.
std::uint64_t winding_phases(const DistWinding& w) {
  const std::size_t n = w.terminal_map.size();
  if (w.conn == WindingConnection::Wye) return n > 1 ? n - 1 : 1;
  return n == 2 ? 1 : std::max<std::size_t>(n, 1);
}
// Voltage across one coil: a wye on three or more terminals is rated line to line and is divided
// down, 480 to 277.1. A wye on two terminals and any delta keep their rated voltage.
double winding_v_nom(const DistWinding& w) {
  return w.conn == WindingConnection::Wye && w.terminal_map.size() >= 3 ? w.v_ref / kSqrt3
                                                                        : w.v_ref;
}

// Writes one object per winding and a table of reactances between winding pairs. Unlike the
// two-winding builders it keeps each winding's tap as its own `tap_ratio`, so no impedance needs
// to be moved with a tap.
Json n_winding(Context& c, const DistTransformer& t) {
  // Extras this subtype accounts for. They are kept apart from kConsumedKeys because the n_winding
  // record has no place for entries such as `tap_min`, which are therefore reported here.
  constexpr std::string_view kKeys[] = {"bmopf_power_base",
                                        "bmopf_winding_metadata",
                                        "g_no_load",
                                        "b_no_load",
                                        "no_load_shunt",
                                        "%noloadloss",
                                        "%imag",
                                        "bmopf_delta_rolls"};
  const DistWinding& w1 = t.windings[0];
  // Base for the pair reactances, the no-load shunt and the written rating: the first winding's
  // rating unless a numeric `bmopf_power_base` replaces it. The winding resistances below use each
  // winding's own rating instead.
  double p = w1.s_rating;
  if (const Json* v = t.extras.find("bmopf_power_base"); v && v->is_number()) p = v->number_f64();
  JsonObject o;
  o.insert_or_assign("s_rating", number_or_zero(c, p, "transformer s_rating"));
  const Json* meta = t.extras.find("bmopf_winding_metadata");
  const Json* rolls = t.extras.find("bmopf_delta_rolls");
  JsonArray windings;
  for (std::size_t k = 0; k < t.windings.size(); ++k) {
    const DistWinding& w = t.windings[k];
    JsonObject wo;
    const double vn = winding_v_nom(w);
    wo.insert_or_assign("bus", Json(w.bus));
    wo.insert_or_assign("terminal_map", string_array(w.terminal_map));
    wo.insert_or_assign("v_nom", number_or_zero(c, vn, "transformer winding v_nom"));
    wo.insert_or_assign("configuration", Json(w.conn == WindingConnection::Wye ? "WYE" : "DELTA"));
    // Ohms of one coil, hence the phase count. For 1 percent at rating 300000, a three-phase wye
    // of 480 gives 0.01 * 3 * 76800 / 300000 = 0.00768, and a delta of 480 gives 0.02304. Without
    // a positive rating and voltage the value is NaN and is left to number_or_zero.
    const double rw =
        (w.s_rating > 0 && vn > 0)
            ? w.r_pct / 100.0 * static_cast<double>(winding_phases(w)) * vn * vn / w.s_rating
            : std::numeric_limits<double>::quiet_NaN();
    wo.insert_or_assign("r_winding", number_or_zero(c, rw, "transformer winding r_winding"));
    wo.insert_or_assign("s_rating", number_or_zero(c, w.s_rating, "winding s_rating"));
    wo.insert_or_assign("tap_ratio", number_or_zero(c, w.tap, "winding tap_ratio"));
    // A negative resistance stands for an open neutral, so the reactance is left out with it and
    // one finding covers both.
    if (w.r_neutral && *w.r_neutral < 0) {
      c.findings.push(codes::EMIT_BMOPF_FIELD_DROPPED,
                      "transformer " + t.name + " winding " + std::to_string(k) +
                          ": open OpenDSS neutral has no internal impedance branch; neutral "
                          "impedance fields omitted");
    } else {
      if (w.r_neutral)
        wo.insert_or_assign("r_neutral", number_or_zero(c, *w.r_neutral, "r_neutral"));
      if (w.x_neutral)
        wo.insert_or_assign("x_neutral", number_or_zero(c, *w.x_neutral, "x_neutral"));
    }
    // Comes after the calculated fields because the metadata replaces them where the names match.
    // Its entries are keyed from "0", whereas the delta rolls below are keyed from "1".
    if (meta && meta->is_object())
      if (const Json* m = meta->get(std::to_string(k)); m && m->is_object())
        for (const auto& e : m->as_object()) wo.insert_or_assign(e.key, e.value);
    if (w.conn == WindingConnection::Delta) {
      // The roll is -1 unless the source holds the integer 1; a 1 stored as a floating-point
      // number does not count. It is written after the metadata and so takes precedence over a
      // `delta_roll` found there.
      std::int64_t roll = -1;
      if (rolls && rolls->is_object())
        if (const Json* r = rolls->get(std::to_string(k + 1));
            r && ((r->kind() == core::json::Kind::U64 && r->as_u64() == 1) ||
                  (r->kind() == core::json::Kind::I64 && r->as_i64() == 1)))
          roll = 1;
      wo.insert_or_assign("delta_roll", Json(roll));
    }
    windings.emplace_back(std::move(wo));
  }
  o.insert_or_assign("windings", Json(std::move(windings)));
  // The limit bounds the pair table, which grows with the square of the winding count: 64 windings
  // already make 2016 pairs. The windings themselves were all written above.
  std::size_t n = t.windings.size(), m = n;
  if (n > 64) {
    DetailMap d;
    d.emplace("windings", Json(static_cast<std::uint64_t>(n)));
    push_transformer_finding(
        c, codes::EMIT_BMOPF_TRANSFORMER_WINDINGS_CLAMPED, t.name,
        "transformer " + t.name + ": " + std::to_string(n) +
            " windings exceed the supported maximum of 64; x_sc pairs beyond it "
            "are dropped",
        std::move(d));
    m = 64;
  }
  // The pair reactances are in ohms of winding 1: its phase count times its coil voltage squared
  // over the power base. A missing base makes this NaN, which runs through to number_or_zero for
  // each pair.
  const double v1 = winding_v_nom(w1);
  const double z = (v1 > 0 && p > 0) ? static_cast<double>(winding_phases(w1)) * v1 * v1 / p
                                     : std::numeric_limits<double>::quiet_NaN();
  // Three windings give the keys 1_2, 1_3 and 2_3, the order `xsc_pct` is read in, so `pos` must
  // advance once per pair, including those with no value. From ten windings on this numeric order
  // differs from text order, where 1_10 precedes 1_2, hence the hand-over through assign_unsorted.
  std::vector<core::json::Member> pairs;
  std::size_t pos = 0;
  for (std::size_t i = 1; i <= m; ++i)
    for (std::size_t j = i + 1; j <= m; ++j, ++pos) {
      const std::string key = std::to_string(i) + "_" + std::to_string(j);
      double pct = 0.0;
      if (pos < t.xsc_pct.size()) {
        pct = t.xsc_pct[pos];
      } else {
        DetailMap d;
        d.emplace("winding_pair", Json(key));
        push_transformer_finding(
            c, codes::EMIT_BMOPF_TRANSFORMER_MISSING_XSC, t.name,
            "transformer " + t.name + ": missing x_sc for winding pair " + key + "; emitted 0",
            std::move(d));
      }
      pairs.push_back(
          core::json::Member{key, number_or_zero(c, pct / 100.0 * z, "transformer x_sc")});
    }
  JsonObject xsc;
  xsc.assign_unsorted(std::move(pairs));
  o.insert_or_assign("x_sc", Json(std::move(xsc)));
  write_no_load_shunt(c, o, t, p);
  for (const auto& e : t.extras) {
    if (e.key == "tap" || e.key == "bmopf_subtype") continue;
    if (std::find(std::begin(kKeys), std::end(kKeys), e.key) != std::end(kKeys)) continue;
    DetailMap d;
    d.emplace("field", Json(e.key));
    push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_EXTRA_DROPPED, t.name,
                             "transformer " + t.name + ": `" + e.key +
                                 "` has no place in the BMOPF schema; dropped from the output",
                             std::move(d));
  }
  return Json(std::move(o));
}

// The subtype objects, gathered in writing order and sorted once at the end:
// a repeated name keeps the later record and each replaced one is reported.
struct SubtypeTables {
  // The keys are views and own no text, so `add` must be given subtype names that outlive this
  // object; the callers pass string literals.
  std::map<std::string_view, std::vector<core::json::Member>> subtypes;

  // Appends without looking for an earlier record of the same name; `finish` settles repeats.
  void add(std::string_view subtype, std::string id, Json record) {
    subtypes[subtype].push_back(core::json::Member{std::move(id), std::move(record)});
  }

  JsonObject finish(Context& c) {
    JsonObject table;
    for (auto& [subtype, members] : subtypes) {
      // Must be a stable sort: equal names keep the order in which they were added, so the last of
      // a run is the latest record.
      std::stable_sort(
          members.begin(), members.end(),
          [](const core::json::Member& a, const core::json::Member& b) { return a.key < b.key; });
      std::vector<core::json::Member> kept;
      kept.reserve(members.size());
      for (std::size_t i = 0; i < members.size(); ++i) {
        // Drops a record when the next one has the same name. Three records named "a" thus give
        // two findings, and the third is kept.
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) {
          push_transformer_finding(c, codes::EMIT_BMOPF_RECORD_DROPPED, members[i].key,
                                   "transformer " + members[i].key + ": a later " +
                                       std::string(subtype) +
                                       " record of the same name replaces it in the BMOPF table");
          continue;
        }
        kept.push_back(std::move(members[i]));
      }
      JsonObject o;
      o.assign_unsorted(std::move(kept));
      table.insert_or_assign(std::string(subtype), Json(std::move(o)));
    }
    // The records have been moved out, so the emptied lists are cleared rather than left for a
    // second call to find.
    subtypes.clear();
    return table;
  }
};

// Reads a two-terminal map as a pair of phases and keeps its direction: {"1", "2"} is (1, 2) and
// {"2", "1"} is (2, 1). A neutral such as "4", a repeated phase or any other name gives nothing,
// which keeps that leg from being merged.
std::optional<std::pair<int, int>> phase_pair(const TerminalMap& m) {
  if (m.size() != 2) return std::nullopt;
  auto one = [](const std::string& s) -> int {
    if (s.size() != 1 || s[0] < '1' || s[0] > '3') return 0;
    return s[0] - '0';
  };
  int a = one(m[0]), b = one(m[1]);
  if (!a || !b || a == b) return std::nullopt;
  return std::make_pair(a, b);
}

// Exact equality on the bits: equal NaN patterns match, while 0.0 and -0.0 do not.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Whether one record can speak for both legs, since the merged body is written from the first leg
// alone. Voltages, ratings, resistances, reactances and these no-load extras must match exactly.
// Taps are not compared, because the merged record keeps a ratio for each leg.
bool legs_agree(const DistTransformer& a, const DistTransformer& b) {
  if (a.windings.size() != 2 || b.windings.size() != 2) return false;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& x = a.windings[i];
    const auto& y = b.windings[i];
    if (!same_bits(x.v_ref, y.v_ref) || !same_bits(x.s_rating, y.s_rating) ||
        !same_bits(x.r_pct, y.r_pct))
      return false;
  }
  if (a.xsc_pct.size() != b.xsc_pct.size()) return false;
  for (std::size_t i = 0; i < a.xsc_pct.size(); ++i)
    if (!same_bits(a.xsc_pct[i], b.xsc_pct[i])) return false;
  for (auto k : {"%noloadloss", "%imag", "g_no_load", "b_no_load"}) {
    const Json* x = a.extras.find(k);
    const Json* y = b.extras.find(k);
    // True when just one leg has the extra; a value stated on one side only counts as a
    // disagreement.
    if (!x != !y) return false;
    if (x && !core::json::json_equal(*x, *y)) return false;
  }
  return true;
}

// Fits the finished table to the schema version. A version other than 0 renames the tap fields of
// the two-winding subtypes. Version 0 takes out whole subtypes and single fields that its schema
// lacks and keeps them in the context's transformer_extras.
void schema_rewrite(Context& c, JsonObject& table) {
  static constexpr std::string_view kTwoWinding[] = {"single_phase", "center_tap", "wye_delta",
                                                     "delta_wye"};
  if (c.schema_version != 0) {
    for (auto sub : kTwoWinding) {
      Json* s = table.find(sub);
      if (!s) continue;
      for (auto& rec : s->as_object()) {
        JsonObject& o = rec.value.as_object();
        for (auto [from, to] :
             {std::pair{"tap", "tap_ratio"}, std::pair{"tap_min", "tap_ratio_min"},
              std::pair{"tap_max", "tap_ratio_max"}}) {
          if (Json* v = o.find(from)) {
            // The value is moved out before the erase, since `v` points into the object that is
            // about to change.
            Json moved = std::move(*v);
            o.erase(from);
            o.insert_or_assign(to, std::move(moved));
          }
        }
      }
    }
    return;
  }
  // These subtypes are absent from the older schema as a whole, so their tables move over
  // complete, with one finding for each subtype rather than one per record.
  for (std::string_view sub :
       {"n_winding", "single_phase_autotransformer", "open_delta_regulator"}) {
    Json* s = table.find(sub);
    if (!s) continue;
    c.transformer_extras.insert_or_assign(std::string(sub), std::move(*s));
    table.erase(sub);
    c.findings.push(codes::EMIT_BMOPF_RETAINED_SOURCE_ONLY,
                    "transformer." + std::string(sub) +
                        " is represented under extras.transformer in schema 0.1.0");
  }
  // Fields that leave a record while the rest of it stays in the table. The tap names here are the
  // ones the builders write, as the renaming above does not take place for this version.
  static constexpr std::string_view kMoved[] = {
      "tap",          "tap_min",      "tap_max",   "r_neutral_from", "x_neutral_from",
      "r_neutral_to", "x_neutral_to", "g_no_load", "b_no_load",      "no_load_shunt"};
  for (auto sub : kTwoWinding) {
    Json* s = table.find(sub);
    if (!s) continue;
    for (auto& rec : s->as_object()) {
      JsonObject& o = rec.value.as_object();
      JsonObject moved;
      std::string keys;
      for (auto k : kMoved) {
        if (Json* v = o.find(k)) {
          moved.insert_or_assign(std::string(k), std::move(*v));
          o.erase(k);
          if (!keys.empty()) keys += ", ";
          keys += k;
        }
      }
      // A record that had none of these fields gets no entry in the extras and no finding.
      if (moved.empty()) continue;
      c.findings.push(codes::EMIT_BMOPF_RETAINED_SOURCE_ONLY,
                      "transformer " + rec.key + ": " + keys + " have no " + std::string(sub) +
                          " slot in BMOPF schema 0.1.0; kept under extras.transformer");
      // The extras table for a subtype is created when the first record needs it. Entries are
      // keyed by record name, so a reader can join them to the record left in the table.
      auto it = c.transformer_extras.find(sub);
      if (it == c.transformer_extras.end())
        it = c.transformer_extras.emplace(std::string(sub), Json(JsonObject{})).first;
      it->second.as_object().insert_or_assign(rec.key, Json(std::move(moved)));
    }
  }
}

}  // namespace

namespace {
// The three single-phase units of a three-phase bank: each phase to the
// neutral on the phase voltage (wye-wye, the neutral impedances on the first
// unit), or across each phase pair on the line voltage (delta-delta, the
// bank OpenDSS builds); each a third of the rating and no-load shunt.
std::vector<Json> bank_units_of(Context& c, const DistTransformer& t, bool across_pairs) {
  std::vector<Json> units;
  for (std::size_t p = 0; p < 3; ++p) {
    // Starts from a full copy, so each unit keeps the bank's name, extras and percentages.
    // Findings raised while a unit is built therefore name the bank, and the same one can appear
    // once per unit.
    DistTransformer unit = t;
    unit.phases = 1;
    unit.windings.clear();
    for (const DistWinding& src : t.windings) {
      DistWinding w = src;
      if (across_pairs) {
        // The pairs run round the phases: terminals {1, 2, 3} give 1-2, 2-3 and 3-1, in the same
        // turn on both windings.
        w.terminal_map = {src.terminal_map[p], src.terminal_map[(p + 1) % 3]};
      } else {
        w.terminal_map = {src.terminal_map[p], src.terminal_map.back()};
        w.v_ref = src.v_ref / kSqrt3;
        if (p != 0) {
          w.r_neutral.reset();
          w.x_neutral.reset();
        }
      }
      // Percent values need no change. In the wye case the voltage squared and the rating both
      // fall to a third, so the ohms stay as they were; across pairs the voltage stays, so the
      // ohms are three times as large, as a delta coil needs.
      w.s_rating = src.s_rating / 3.0;
      w.conn = WindingConnection::Wye;
      unit.windings.push_back(std::move(w));
    }
    // These are absolute values for the whole bank and have to be shared out: 0.003 becomes 0.001
    // per unit. The no-load percentages are left alone, as they already follow the unit's smaller
    // rating.
    for (auto key : {"g_no_load", "b_no_load"})
      if (auto v = extras_finite_number(t.extras, key))
        unit.extras.insert_or_assign(key, Json(*v / static_cast<double>(t.phases)));
    units.push_back(two_winding(c, unit, unit.windings[0], unit.windings[1], false));
  }
  return units;
}

// Names the units after the bank with the suffixes _1 to _3 and reports the bank's extras once, as
// the units were built with reporting off. The records are moved out of `units`.
void place_bank_units(Context& c, SubtypeTables& gathered, const DistTransformer& t,
                      std::vector<Json>& units) {
  report_passthrough_extras(c, t, kTwoWindingKeys);
  for (std::size_t p = 0; p < units.size(); ++p)
    gathered.add("single_phase", t.name + "_" + std::to_string(p + 1), std::move(units[p]));
}
// The grounded terminals of each bus by its id, ASCII case ignored (the
// first bus of an id), indexed when a one-phase unit first asks: a record
// index of the buses under their case-folded hash, no lower-cased copies.
class GroundedByBus {
 public:
  // Keeps a reference to the list, so the buses must outlive this object and stay unchanged: the
  // index holds positions in the list, and `of` returns pointers into it.
  explicit GroundedByBus(const std::vector<DistBus>& buses) : buses_(buses) {}
  // Returns null when no bus has this id, and callers have to allow for that. The first call
  // builds the index and so writes to mutable members from a const method; threads may not share
  // an instance without a lock.
  const TerminalMap* of(std::string_view bus) const {
    if (!indexed_) {
      indexed_ = true;
      index_.size_for(buses_.size());
      for (std::uint32_t i = 0; i < buses_.size(); ++i) {
        const std::string_view id = buses_[i].id;
        index_.enter(hash(id), i, [&](std::uint32_t k) { return same(buses_[k].id, id); });
      }
    }
    const std::uint32_t k =
        index_.find(hash(bus), [&](std::uint32_t r) { return same(buses_[r].id, bus); });
    return k == core::table::RecordIndex::kNone ? nullptr : &buses_[k].grounded;
  }

 private:
  // Must fold case the way `same` does: ids that `same` calls equal need equal hashes, or a lookup
  // would miss them.
  static std::uint64_t hash(std::string_view id) {
    return dist::emit::text_hash(id, dist::emit::fold_word);
  }
  static bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (core::text::ascii_lower(a[i]) != core::text::ascii_lower(b[i])) return false;
    return true;
  }
  const std::vector<DistBus>& buses_;
  mutable bool indexed_ = false;
  mutable core::table::RecordIndex index_;
};

// Whether a wye winding lies between two phases of its bus: read back, such
// a winding is one across the pair, OpenDSS's delta.
bool wye_across_ungrounded_pair(const GroundedByBus& grounded, const DistWinding& w) {
  return dist::emit::winding_across_two_phases(w, grounded.of(w.bus));
}

// A one-phase unit; a delta winding on it, or a wye one across two
// ungrounded conductors, is named as lossy, as the subtype carries only its
// line-to-line terminal map.
void write_single_phase(Context& c, const DistTransformer& t, const GroundedByBus& grounded,
                        SubtypeTables& gathered) {
  // At most one finding is made, with the test for a wye across two phases first, so a unit that
  // also has a delta winding is reported under the wye wording. The record written at the end is
  // the same in each case.
  const auto& w = t.windings;
  if (wye_across_ungrounded_pair(grounded, w[0]) || wye_across_ungrounded_pair(grounded, w[1])) {
    DetailMap d;
    d.emplace("connection", Json("wye"));
    d.emplace("emitted_subtype", Json("single_phase"));
    push_transformer_finding(
        c, codes::EMIT_BMOPF_TRANSFORMER_CONNECTION_LOSSY, t.name,
        "transformer " + t.name +
            ": single phase wye winding between two phases emitted as "
            "single_phase; the connection is not encoded in the subtype, and a winding across "
            "the pair reads back as OpenDSS's delta",
        std::move(d));
  } else if (w[0].conn == WindingConnection::Delta || w[1].conn == WindingConnection::Delta) {
    const bool d0 = w[0].conn == WindingConnection::Delta;
    const bool d1 = w[1].conn == WindingConnection::Delta;
    DetailMap d;
    d.emplace("connection", Json(d0 && d1 ? "delta" : d0 ? "delta/wye" : "wye/delta"));
    d.emplace("emitted_subtype", Json("single_phase"));
    push_transformer_finding(
        c, codes::EMIT_BMOPF_TRANSFORMER_CONNECTION_LOSSY, t.name,
        "transformer " + t.name +
            ": single phase wye/delta emitted as single_phase; the wye/delta connection is "
            "not encoded in the subtype, only the line to line terminal map",
        std::move(d));
  }
  gathered.add("single_phase", t.name, two_winding(c, t, w[0], w[1], true));
}

// OpenDSS's lead connection of a three-phase unit with a delta winding is
// the lag one with the second and third phases swapped on every winding
// (the same YPrim, for two windings and three); none for a lag unit.
std::optional<DistTransformer> lag_equivalent(const DistTransformer& t) {
  // Gives nothing either when a winding has fewer than three terminals, as there is then no third
  // phase to swap; callers write the unit as it stands.
  if (!format::dss::dss_lead_connection(t.extras)) return std::nullopt;
  for (const DistWinding& w : t.windings)
    if (w.terminal_map.size() < 3) return std::nullopt;
  std::optional<DistTransformer> lag = t;
  // Removed because the swapped maps now express it. Left in place, it would be reported as a
  // dropped extra although nothing was lost.
  lag->extras.erase("leadlag");
  for (DistWinding& w : lag->windings) {
    TerminalMap m;
    // Exchanges the second and third entries and keeps the others, so {1, 2, 3, 4} becomes {1, 3,
    // 2, 4} and the neutral stays last.
    for (std::size_t i = 0; i < w.terminal_map.size(); ++i)
      m.push_back(w.terminal_map[i == 1 ? 2 : i == 2 ? 1 : i]);
    w.terminal_map = std::move(m);
  }
  return lag;
}

// A wye-delta or delta-wye unit, a lead one as its lag equivalent.
void write_wye_delta(Context& c, const DistTransformer& t, Shape shape, SubtypeTables& gathered) {
  // `u` may refer into `lag`, which therefore has to live until the record is built.
  const std::optional<DistTransformer> lag = lag_equivalent(t);
  const DistTransformer& u = lag ? *lag : t;
  if (shape == Shape::WyeDelta)
    gathered.add("wye_delta", t.name, wye_delta(c, u, 0));
  else
    gathered.add("delta_wye", t.name, wye_delta(c, u, 1));
}

// A single-phase autotransformer (a regulator leg) with its tap ratio.
void write_autotransformer(Context& c, const DistTransformer& t, SubtypeTables& gathered) {
  // Also takes the open-delta legs that found no partner. The ratio is left out when it is within
  // 1e-12 of one, and also when winding_tap_ratio has already reported it as unusable.
  JsonObject o = regulator_body(c, t);
  o.insert_or_assign("terminal_map_from", string_array(t.windings[0].terminal_map));
  o.insert_or_assign("terminal_map_to", string_array(t.windings[1].terminal_map));
  if (auto r = winding_tap_ratio(c, t); r && std::fabs(*r - 1) > 1e-12)
    o.insert_or_assign("tap_ratio", number_or_zero(c, *r, "transformer tap_ratio"));
  copy_regulator_extras(o, t.extras);
  report_unslotted_neutrals(c, t, "single_phase_autotransformer");
  report_passthrough_extras(c, t, kConsumedKeys.size());
  gathered.add("single_phase_autotransformer", t.name, Json(std::move(o)));
}

// Open-delta legs grouped by their lower-cased bus pair: two legs on
// adjacent phase pairs that agree are one open_delta_regulator. The legs
// merged are marked.
std::vector<bool> merge_open_delta_legs(Context& c, const std::vector<DistTransformer>& ts,
                                        SubtypeTables& gathered) {
  // Positions are collected in source order, so the first entry of a group is the leg that came
  // first in the network.
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < ts.size(); ++i)
    if (classify(ts[i]).shape == Shape::DeclaredOpenDelta)
      groups[{core::text::ascii_lower(ts[i].windings[0].bus),
              core::text::ascii_lower(ts[i].windings[1].bus)}]
          .push_back(i);
  std::vector<bool> merged(ts.size(), false);
  for (const auto& [key, legs] : groups) {
    // A group must hold exactly two legs. With one or three, none is merged and write_classified
    // later writes each as an autotransformer.
    if (legs.size() != 2) continue;
    auto pa = phase_pair(ts[legs[0]].windings[0].terminal_map);
    auto pb = phase_pair(ts[legs[1]].windings[0].terminal_map);
    if (!pa || !pb) continue;
    using P = std::pair<int, int>;
    struct Combo {
      P a, b;
      const char* conn;
      bool a_first;
    };
    // Each connection is listed for both orders in which its legs can arrive; `a_first` tells
    // whether the earlier one leads. Legs (2, 3) then (1, 2) match the second row, so the later
    // leg becomes the first of "ABBC". Direction counts: (1, 3) belongs to "BCAC" and (3, 1) to
    // "CABA".
    static const Combo kCombos[] = {
        {{1, 2}, {2, 3}, "ABBC", true}, {{2, 3}, {1, 2}, "ABBC", false},
        {{2, 3}, {1, 3}, "BCAC", true}, {{1, 3}, {2, 3}, "BCAC", false},
        {{3, 1}, {2, 1}, "CABA", true}, {{2, 1}, {3, 1}, "CABA", false}};
    const Combo* combo = nullptr;
    for (const auto& k : kCombos)
      if (k.a == *pa && k.b == *pb) combo = &k;
    if (!combo || !legs_agree(ts[legs[0]], ts[legs[1]])) continue;
    const DistTransformer& first = ts[combo->a_first ? legs[0] : legs[1]];
    const DistTransformer& second = ts[combo->a_first ? legs[1] : legs[0]];
    // Called here because merged legs are skipped by write_classified, which makes this report for
    // the other transformers.
    report_per_phase_taps(c, first);
    report_per_phase_taps(c, second);
    DetailMap d;
    d.emplace("merged_leg", Json(second.name));
    d.emplace("connection", Json(combo->conn));
    push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_OPEN_DELTA_MERGED, first.name,
                             "transformer " + first.name + ": legs " + first.name + " and " +
                                 second.name + " emitted as one open_delta_regulator `" +
                                 first.name + "` (connection " + combo->conn + ")",
                             std::move(d));
    // The shared fields come from the first leg, which legs_agree allows. The merged record also
    // takes that leg's name.
    JsonObject o = regulator_body(c, first);
    JsonArray abc{Json("1"), Json("2"), Json("3")};
    o.insert_or_assign("terminal_map_from", Json(abc));
    o.insert_or_assign("terminal_map_to", Json(abc));
    o.insert_or_assign("connection", Json(combo->conn));
    auto r1 = winding_tap_ratio(c, first);
    auto r2 = winding_tap_ratio(c, second);
    // The ratios are written as a pair, first leg first, as soon as one is off nominal: 1 and
    // 1.0125 give [1, 1.0125]. If either leg has no usable ratio the pair is left out, since a
    // lone number could not say which leg it belongs to.
    if (r1 && r2 && (std::fabs(*r1 - 1) > 1e-12 || std::fabs(*r2 - 1) > 1e-12))
      o.insert_or_assign("tap_ratio", numbers_or_zero(c, {*r1, *r2}, "transformer tap_ratio"));
    copy_regulator_extras(o, first.extras);
    for (const DistTransformer* leg : {&first, &second}) {
      report_unslotted_neutrals(c, *leg, "open_delta_regulator");
      report_passthrough_extras(c, *leg, kConsumedKeys.size());
    }
    gathered.add("open_delta_regulator", first.name, Json(std::move(o)));
    // The marks keep write_transformers from writing these legs a second time.
    merged[legs[0]] = merged[legs[1]] = true;
  }

  return merged;
}

// A transformer by its shape: the BMOPF subtype that holds it, or a bank
// of units, or a note that none does.
// Whether a reader of BMOPF finds the center-tap neutral written in the
// middle of terminal_map_to: one the secondary bus grounds perfectly or
// names 4 or n. Another (a neutral grounded through an impedance of its
// own) it takes to be the last entry, which the record then holds it as.
bool neutral_found_in_the_middle(const DistTransformer& t, const GroundedByBus& grounded) {
  // The first terminal the two halves share decides; later ones are not looked at. With none
  // shared the answer is true, which keeps the usual order. A neutral "0" that the bus does not
  // list as grounded gives false, and write_classified then has center_tap put it last.
  const DistWinding& w2 = t.windings[1];
  const DistWinding& w3 = t.windings[2];
  for (const auto& a : w2.terminal_map) {
    if (std::find(w3.terminal_map.begin(), w3.terminal_map.end(), a) == w3.terminal_map.end())
      continue;
    const TerminalMap* g = grounded.of(w2.bus);
    return a == "4" || a == "n" || a == "N" || (g && std::find(g->begin(), g->end(), a) != g->end());
  }
  return true;
}

// Each shape ends in one or more records added to `gathered`, except Unsupported, which leaves
// just a finding. The builders may rely on the winding and terminal counts that classify checked
// for the shape.
void write_classified(Context& c, const DistTransformer& t, const GroundedByBus& grounded,
                      SubtypeTables& gathered) {
  report_per_phase_taps(c, t);
  Classified k = classify(t);
  switch (k.shape) {
    case Shape::SinglePhase: {
      write_single_phase(c, t, grounded, gathered);
      break;
    }
    case Shape::DeclaredCenterTap:
      gathered.add("center_tap", t.name, two_winding(c, t, t.windings[0], t.windings[1], true));
      break;
    case Shape::WyeDelta:
    case Shape::DeltaWye: {
      write_wye_delta(c, t, k.shape, gathered);
      break;
    }
    // A leg reaches this point when merge_open_delta_legs did not mark it, so the finding comes
    // first and the leg is then written like a declared autotransformer.
    case Shape::DeclaredOpenDelta:
      c.findings.push(codes::EMIT_BMOPF_VALUE_SUBSTITUTED,
                      "transformer " + t.name +
                          ": open delta leg has no matching partner leg; emitted as "
                          "single_phase_autotransformer");
      [[fallthrough]];
    case Shape::DeclaredAuto: {
      write_autotransformer(c, t, gathered);
      break;
    }
    case Shape::WyeWye: {
      auto units = bank_units_of(c, t, false);
      DetailMap d;
      d.emplace("emitted_subtype", Json("single_phase"));
      d.emplace("units", Json(t.phases));
      push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_WYE_WYE_DECOMPOSED, t.name,
                               "transformer " + t.name +
                                   ": three phase wye-wye decomposed into " +
                                   std::to_string(t.phases) + " single_phase units",
                               std::move(d));
      place_bank_units(c, gathered, t, units);
      break;
    }
    case Shape::DeltaDelta: {
      auto units = bank_units_of(c, t, true);
      push_transformer_finding(c, codes::EMIT_BMOPF_VALUE_SUBSTITUTED, t.name,
                               "transformer " + t.name +
                                   ": three phase delta-delta written as 3 single_phase units "
                                   "across the phase pairs",
                               DetailMap{});
      place_bank_units(c, gathered, t, units);
      break;
    }
    case Shape::CenterTap3:
      gathered.add("center_tap", t.name, center_tap(c, t, !neutral_found_in_the_middle(t, grounded)));
      break;
    case Shape::NWinding: {
      // The record is named after the original unit; the swapped copy merely supplies the terminal
      // maps and extras.
      const std::optional<DistTransformer> lag = lag_equivalent(t);
      gathered.add("n_winding", t.name, n_winding(c, lag ? *lag : t));
      break;
    }
    case Shape::Unsupported: {
      DetailMap d;
      d.emplace("reason", Json(k.reason));
      d.emplace("phases", Json(t.phases));
      d.emplace("windings", Json(static_cast<std::uint64_t>(t.windings.size())));
      push_transformer_finding(c, codes::EMIT_BMOPF_TRANSFORMER_UNSUPPORTED, t.name,
                               "transformer " + t.name + ": " + k.reason +
                                   "; not representable in the BMOPF transformer subtypes, "
                                   "dropped from the output",
                               std::move(d));
      break;
    }
  }
}

}  // namespace

// The order of the steps matters. Open-delta legs are paired first, because the marks decide which
// transformers the loop may write. Repeated names are settled before schema_rewrite, so that
// fields are moved only from records that remain. `grounded` refers into `net` and builds its
// index on the first lookup, so a network that never asks pays nothing.
JsonObject write_transformers(Context& c, const MulticonductorNetworkTables& net) {
  SubtypeTables gathered;
  const auto& ts = net.transformers;
  const std::vector<bool> merged = merge_open_delta_legs(c, ts, gathered);
  const GroundedByBus grounded(net.buses);
  for (std::size_t i = 0; i < ts.size(); ++i)
    if (!merged[i]) write_classified(c, ts[i], grounded, gathered);
  JsonObject table = gathered.finish(c);
  schema_rewrite(c, table);
  return table;
}

}  // namespace kelvane::dist::format::bmopf::write
