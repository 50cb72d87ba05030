// BMOPF transformers: the table walk by kind, N-winding transformers, the
// two-winding kinds (with the center-tap split) and the regulating legs
// (with the open-delta split).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/text.hpp"
#include "dist/format/bmopf/reader.hpp"

namespace kelvane::dist::format::bmopf {

namespace codes = core::diagnostic::codes;
using namespace model;

namespace {

// Bounds the pair loop in n_winding, which grows with the square of the count: 64 windings already
// make 2016 pairs.
constexpr std::size_t kMaxWindings = 64;

// Guards the divisions by voltages and ratings. NaN fails the test as well, so a member that was
// not a number is handled like a missing one.
bool usable(double v) {
  return std::isfinite(v) && v > 0.0;
}

// A number; absent gives `absent`, anything else NaN.
double number_or(const Value* v, double absent) {
  return v ? number(v) : absent;
}

// A number, or the first element of an array when it is a number; an empty
// array counts as absent.
std::optional<double> number_or_first(const Value* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->number_f64();
  if (v->is_array()) {
    if (v->as_array().empty()) return std::nullopt;
    return number(&v->as_array().front());
  }
  return kNaN;
}

// Phases carried by a winding with n terminals. A wye winding counts its neutral, so 4 terminals
// give 3 phases; a delta on 3 terminals gives 3, and on 2 it is a single phase. The result is at
// least 1, even with no terminals, so it can be used as a factor.
std::uint64_t winding_phases(std::size_t n, WindingConnection conn) {
  if (conn == WindingConnection::Wye) return n > 1 ? n - 1 : 1;
  if (n == 2) return 1;
  return n > 1 ? n : 1;
}

// Keeps absent apart from unreadable: no member gives no value, while a member that is not a
// number gives NaN.
std::optional<double> optional_number(const Value* v) {
  if (!v) return std::nullopt;
  return number(v);
}

// Builds a transformer with any number of windings up to the limit. Impedances come in ohms and
// are stored in percent: resistances on each winding's own rating, reactances on the base of the
// first winding.
DistTransformer n_winding(BmopfReader& r, std::string_view name, const Value& o) {
  static constexpr std::string_view kKnown[] = {"windings",  "x_sc",      "s_rating",
                                                "g_no_load", "b_no_load", "no_load_shunt"};
  const std::string label = "transformer " + std::string(name);
  DistTransformer t;
  t.name = std::string(name);
  const double s = number(o.get("s_rating"));
  // The two maps count differently: metadata is keyed from 0 and rolls from 1. Both use the
  // position in the document's array, in which skipped entries count.
  JsonObject metadata, rolls;
  std::uint64_t phases = 0;
  std::vector<std::uint64_t> winding_p;
  if (const Value* ws = o.get("windings"); ws && ws->is_array()) {
    const auto& a = ws->as_array();
    if (a.size() > kMaxWindings)
      r.push(codes::READ_BMOPF_RECORD_DROPPED,
             label + ": " + std::to_string(a.size()) +
                 " windings exceed the supported maximum of 64; the rest are ignored");
    const std::size_t count = std::min(a.size(), kMaxWindings);
    for (std::size_t k = 1; k <= count; ++k) {
      const Value& w = a[k - 1];
      if (!w.is_object()) {
        r.push(codes::READ_BMOPF_SOURCE_MALFORMED,
               label + ": winding " + std::to_string(k) + " is not an object; skipped");
        continue;
      }
      DistWinding d;
      d.terminal_map = string_list(w.get("terminal_map"));
      const double v = number(get_either(w, "v_nom", "v_ref"));
      const double res = number_or(w.get("r_winding"), 0.0);
      // A winding without its own rating takes that of the transformer.
      const double sw = number_or(w.get("s_rating"), s);
      JsonObject meta;
      // These members have no field on the winding, so they are kept as metadata under the
      // winding's position.
      for (auto key : {"i_max", "tap_ratio_min", "tap_ratio_max"})
        if (const Value* mv = w.get(key)) meta.insert_or_assign(key, *mv);
      if (!meta.empty()) metadata.insert_or_assign(std::to_string(k - 1), Value(std::move(meta)));
      // Wye is the default and also stands when the text is not recognised; a missing connection
      // gives no finding.
      d.conn = WindingConnection::Wye;
      if (const Value* c = get_either(w, "configuration", "connection"); c && c->is_string()) {
        const std::string up = core::text::ascii_upper(c->as_string());
        if (up == "DELTA") {
          d.conn = WindingConnection::Delta;
        } else if (up != "WYE") {
          r.push(codes::READ_BMOPF_VALUE_UNSUPPORTED, label + ": winding " + std::to_string(k) +
                                                          " connection `" + up +
                                                          "` is not WYE or DELTA; read as WYE");
        }
      }
      // A roll is accepted as the integer 1 or -1, and the two are held as different number kinds,
      // hence the two tests. Other values are ignored.
      if (const Value* roll = w.get("delta_roll")) {
        if (roll->kind() == core::json::Kind::U64 && roll->as_u64() == 1)
          rolls.insert_or_assign(std::to_string(k), Value(1));
        else if (roll->kind() == core::json::Kind::I64 && roll->as_i64() == -1)
          rolls.insert_or_assign(std::to_string(k), Value(-1));
      }
      const std::uint64_t p = winding_phases(d.terminal_map.size(), d.conn);
      // The base is p * v * v / sw with v per phase. For 3 phases, 7200 V and 300000 VA it is
      // 518.4 ohms, so 5.184 ohms reads as 1 percent. Without a usable voltage or rating the
      // result is 0 rather than a NaN.
      d.r_pct = usable(v) && usable(sw) ? 100.0 * res / (static_cast<double>(p) * v * v / sw) : 0.0;
      d.bus = text_or_empty(w.get("bus"));
      // From three terminals on, a wye winding is stored with its line voltage: 7200 V becomes
      // about 12470 V. Two-terminal and delta windings keep the stated value.
      d.v_ref = d.conn == WindingConnection::Wye && d.terminal_map.size() >= 3 ? v * kSqrt3 : v;
      d.s_rating = sw;
      d.tap = number_or(w.get("tap_ratio"), 1.0);
      d.r_neutral = optional_number(w.get("r_neutral"));
      d.x_neutral = optional_number(w.get("x_neutral"));
      // Kept in step with t.windings, so its front belongs to the first winding that was stored,
      // even if earlier entries were skipped.
      winding_p.push_back(p);
      phases = std::max(phases, p);
      t.windings.push_back(std::move(d));
    }
  }
  if (!t.windings.empty()) {
    const DistWinding& w1 = t.windings.front();
    // Undoes the factor applied when the winding was stored, because the impedance base needs the
    // per-phase voltage again.
    const double v1 = w1.conn == WindingConnection::Wye && w1.terminal_map.size() >= 3
                          ? w1.v_ref / kSqrt3
                          : w1.v_ref;
    // NaN marks a base that cannot be computed; the loop below turns it into reactances of 0.
    const double zb =
        usable(v1) && usable(s) ? static_cast<double>(winding_p.front()) * v1 * v1 / s : kNaN;
    const Value* xsc = o.get("x_sc");
    if (xsc && !xsc->is_object()) xsc = nullptr;
    const std::size_t n = t.windings.size();
    // Pairs are stored in the order 1_2, 1_3, 2_3 for three windings, with keys counted from 1. A
    // missing pair gives 0, so the list has n * (n - 1) / 2 entries whatever the document states,
    // and its order alone tells which pair an entry is for.
    for (std::size_t i = 1; i <= n; ++i)
      for (std::size_t j = i + 1; j <= n; ++j) {
        const Value* xv = xsc ? xsc->get(std::to_string(i) + "_" + std::to_string(j)) : nullptr;
        const double x = number_or(xv, 0.0);
        t.xsc_pct.push_back(usable(zb) ? 100.0 * x / zb : 0.0);
      }
  }
  t.phases = phases == 0 ? 1 : phases;
  t.extras = retain_unknown_keys(o, kKnown, label, r);
  t.extras.insert_or_assign("bmopf_subtype", Value("n_winding"));
  // A rating that is not finite is kept as an empty value, since JSON has no way to write NaN.
  t.extras.insert_or_assign("bmopf_power_base", std::isfinite(s) ? Value(s) : Value());
  if (!metadata.empty())
    t.extras.insert_or_assign("bmopf_winding_metadata", Value(std::move(metadata)));
  if (!rolls.empty()) t.extras.insert_or_assign("bmopf_delta_rolls", Value(std::move(rolls)));
  // These are in the known list and so were passed over by retain_unknown_keys; copying them here
  // is what keeps them.
  for (auto key : {"g_no_load", "b_no_load", "no_load_shunt"})
    if (const Value* v = o.get(key)) t.extras.insert_or_assign(key, *v);
  return t;
}

// The tap of a regulating unit: a number, or the first element of an array
// (NaN when it is no number); an empty array or no member 1.0; else NaN.
double regulating_tap(const Value* v) {
  if (!v) return 1.0;
  if (v->is_number()) return v->number_f64();
  if (v->is_array()) return v->as_array().empty() ? 1.0 : number(&v->as_array().front());
  return kNaN;
}

std::vector<std::string> leg_terminal_pair(unsigned a, unsigned b) {
  return {std::to_string(a), std::to_string(b)};
}

// The keys a two-winding transformer record reads.
constexpr std::string_view kTwoWindingKnown[] = {"bus_from",
                                               "bus_to",
                                               "terminal_map_from",
                                               "terminal_map_to",
                                               "s_rating",
                                               "v_nom_from",
                                               "v_nom_to",
                                               "v_ref_from",
                                               "v_ref_to",
                                               "g_no_load",
                                               "b_no_load",
                                               "no_load_shunt",
                                               "r_series",
                                               "x_series",
                                               "r_series_from",
                                               "r_series_to",
                                               "x_series_from",
                                               "x_series_to",
                                               "r_neutral_from",
                                               "x_neutral_from",
                                               "r_neutral_to",
                                               "x_neutral_to",
                                               "tap",
                                               "tap_min",
                                               "tap_max",
                                               "tap_ratio",
                                               "tap_ratio_min",
                                               "tap_ratio_max"};

// The split-phase secondary of a center-tap unit as OpenDSS's two legs:
// the neutral (a grounded terminal, else one named 4 or n, else the last)
// between the two others; each leg carries half the span unless the
// neutral is written in the middle, whose voltage is already per leg.
std::pair<DistWinding, DistWinding> center_tap_legs(BmopfReader& r, const BusIndex& index,
                                                    const DistWinding& w2, double s) {
  const auto& map = w2.terminal_map;
  const DistBus* bus = nullptr;
  if (auto it = index.position.find(w2.bus); it != index.position.end())
    bus = &r.network.tables().buses[it->second];
  std::optional<std::size_t> neutral;
  // The first terminal in map order that the bus grounds wins, and the grounding outranks the
  // terminal's name.
  if (bus)
    for (std::size_t k = 0; k < map.size() && !neutral; ++k)
      for (const auto& g : bus->grounded)
        if (g == map[k]) {
          neutral = k;
          break;
        }
  for (std::size_t k = 0; k < map.size() && !neutral; ++k)
    if (map[k] == "4" || map[k] == "n" || map[k] == "N") neutral = k;
  if (!neutral) neutral = map.size() - 1;
  std::vector<std::string> others;
  for (std::size_t k = 0; k < map.size() && others.size() < 2; ++k)
    if (k != *neutral) others.push_back(map[k]);
  // With the neutral second, 120 V stays 120 V on each leg. Otherwise 240 V is the span and each
  // leg gets 120 V.
  const bool middle = *neutral == 1;
  const double v = middle ? w2.v_ref : w2.v_ref / 2.0;
  // Half the winding has half the ohms but a quarter of the base. At 240 V and 25000 VA the base
  // is 2.304 ohms, so 0.02304 ohms is 1 percent; a leg has 0.01152 ohms on 0.576, which is 2
  // percent.
  const double rr = middle ? w2.r_pct : 2.0 * w2.r_pct;
  DistWinding a, b;
  a.bus = b.bus = w2.bus;
  // The neutral is second on one leg and first on the other, so the two legs run in the same
  // direction and their voltages add up across the outer terminals.
  a.terminal_map = {others[0], map[*neutral]};
  b.terminal_map = {map[*neutral], others[1]};
  // The neutral impedance goes on the first leg alone; on both it would be counted twice.
  a.r_neutral = w2.r_neutral;
  a.x_neutral = w2.x_neutral;
  a.v_ref = b.v_ref = v;
  a.s_rating = b.s_rating = s;
  a.r_pct = b.r_pct = rr;
  a.tap = b.tap = 1.0;
  return {std::move(a), std::move(b)};
}

// A center-tap secondary whose voltage is about twice what its bus states
// phase to neutral was read as the full span: the convention is the per
// leg voltage, which a note says.
void check_center_tap_voltage(BmopfReader& r, const BusIndex& index, const DistWinding& sec,
                              const std::string& label) {
  auto it = index.position.find(sec.bus);
  if (it != index.position.end()) {
    // Relies on bus_table, which gives each bus its bounds.
    const DistBusBounds& b = *r.network.tables().buses[it->second].bounds;
    if (b.vpn_min && b.vpn_max && !b.vpn_min->empty() && !b.vpn_max->empty()) {
      const double p = (b.vpn_min->front() + b.vpn_max->front()) / 2.0;
      const double v = sec.v_ref;
      // True when half the voltage fits the bus far better than the whole. With p = 120 that is
      // between 200 and 360 V: 240 gives 120 against 0 and is noted, while 120 gives 0 against 240
      // and is not.
      if (usable(p) && std::isfinite(v) && std::fabs(v - p) > 4.0 * std::fabs(v / 2.0 - p))
        r.push(codes::READ_BMOPF_VALUE_DEFAULTED,
               label + ": v_nom_to " + collect::number_text(v) + " is about twice the " +
                   collect::number_text(p) +
                   " V the secondary bus states phase to neutral, the value a full span reading "
                   "gives; the convention is the per leg voltage");
    }
  }
}

}  // namespace

// Reads the pair kinds, in which each side has one bus and one voltage. An unknown kind is read as
// single phase, but its written name is still stored as the subtype.
DistTransformer two_winding_transformer(BmopfReader& r, std::string_view kind_written,
                                        std::string_view name, const Value& o,
                                        const BusIndex& index) {
  const std::string label = "transformer " + std::string(name);
  std::string_view kind = kind_written;
  if (kind != "single_phase" && kind != "center_tap" && kind != "wye_delta" &&
      kind != "delta_wye") {
    r.push(codes::READ_BMOPF_VALUE_UNSUPPORTED,
           label + ": subtype `" + std::string(kind_written) +
               "` is outside the schema; read as a single phase pair");
    kind = "single_phase";
  }
  const bool three_phase = kind == "wye_delta" || kind == "delta_wye";
  const bool center_tap = kind == "center_tap";
  const double s = number_or(o.get("s_rating"), kNaN);
  const double v1 = number_or(get_either(o, "v_nom_from", "v_ref_from"), kNaN);
  const double v2 = number_or(get_either(o, "v_nom_to", "v_ref_to"), kNaN);
  // A finding only. The divisions below have their own tests, which yield 0 where a base is
  // missing.
  if (!(usable(s) && usable(v1) && usable(v2)))
    r.push(codes::READ_BMOPF_VALUE_DEFAULTED,
           label + ": s_rating or v_nom missing or nonpositive; impedances read as zero");
  DistTransformer t;
  t.name = std::string(name);
  t.phases = three_phase ? 3 : 1;

  double r1 = 0.0, r2 = 0.0;
  // A three-phase unit may give its impedance per side or as one series value; a single per-side
  // member is enough to choose the first form. The other kinds are read per side in any case.
  const bool per_side = !three_phase || o.get("r_series_from") || o.get("r_series_to") ||
                        o.get("x_series_from") || o.get("x_series_to");
  if (per_side) {
    const double rf = number_or(o.get("r_series_from"), 0.0);
    const double rt = number_or(o.get("r_series_to"), 0.0);
    const double xf = number_or(o.get("x_series_from"), 0.0);
    const double xt = number_or(o.get("x_series_to"), 0.0);
    const bool side1 = v1 > 0.0 && s > 0.0, side2 = v2 > 0.0 && s > 0.0;
    // May be NaN or zero when an input is missing; the results are used only where side1 or side2
    // holds.
    const double z1 = v1 * v1 / s, z2 = v2 * v2 / s;
    r1 = side1 ? 100.0 * rf / z1 : 0.0;
    r2 = side2 ? 100.0 * rt / z2 : 0.0;
    const double x1 = side1 ? 100.0 * xf / z1 : 0.0;
    const double x2 = side2 ? 100.0 * xt / z2 : 0.0;
    t.xsc_pct = {x1 + x2};
    // Three entries for the pairs 1-2, 1-3 and 2-3 of the split unit. Both legs see the same
    // reactance from the primary, and the one between the legs is made of the secondary part.
    if (center_tap) t.xsc_pct = {x1 + x2, x1 + x2, 2.0 * x2};
  } else {
    // The single value is referred to the wye side, which is the from side of a wye_delta and the
    // to side of a delta_wye.
    const double vb = kind == "wye_delta" ? v1 : v2;
    const double z = vb * vb / s;
    if (s > 0.0 && vb > 0.0) {
      // The 50 splits the resistance evenly between the windings. On a base of 50 ohms, an
      // r_series of 1 gives 1 percent on each side, while an x_series of 2 goes whole into the
      // pair as 4 percent.
      r1 = r2 = 50.0 * number_or(o.get("r_series"), 0.0) / z;
      t.xsc_pct = {100.0 * number_or(o.get("x_series"), 0.0) / z};
    } else {
      t.xsc_pct = {0.0};
    }
  }
  // The tap goes on the from winding here, whereas regulator_leg puts it on the to winding. An
  // absent member or an empty array means 1.
  const auto tap = number_or_first(get_either(o, "tap_ratio", "tap"));
  DistWinding w1, w2;
  w1.bus = text_or_empty(o.get("bus_from"));
  w1.terminal_map = string_list(o.get("terminal_map_from"));
  w1.v_ref = v1;
  w1.s_rating = s;
  w1.r_pct = r1;
  w1.tap = tap.value_or(1.0);
  w1.conn = kind == "delta_wye" ? WindingConnection::Delta : WindingConnection::Wye;
  w1.r_neutral = number_or_first(o.get("r_neutral_from"));
  w1.x_neutral = number_or_first(o.get("x_neutral_from"));
  w2.bus = text_or_empty(o.get("bus_to"));
  w2.terminal_map = string_list(o.get("terminal_map_to"));
  w2.v_ref = v2;
  w2.s_rating = s;
  w2.r_pct = r2;
  w2.tap = 1.0;
  w2.conn = kind == "wye_delta" ? WindingConnection::Delta : WindingConnection::Wye;
  w2.r_neutral = number_or_first(o.get("r_neutral_to"));
  w2.x_neutral = number_or_first(o.get("x_neutral_to"));

  // The split needs two outer terminals and a neutral. With fewer, the secondary stays one
  // winding.
  if (center_tap && w2.terminal_map.size() >= 3) {
    auto [a, b] = center_tap_legs(r, index, w2, s);
    t.windings = {std::move(w1), std::move(a), std::move(b)};
  } else {
    if (center_tap) {
      // Kept as two windings: one entry for its one winding pair.
      t.xsc_pct.resize(1);
    }
    t.windings = {std::move(w1), std::move(w2)};
  }

  // Reads the stored winding because w1 and w2 have been moved from. After a split this is the
  // first leg, whose voltage is already per leg.
  if (center_tap) check_center_tap_voltage(r, index, t.windings[1], label);

  t.extras = retain_unknown_keys(o, kTwoWindingKnown, label, r);
  // Both spellings end under the same key, so readers of the extras have one name to look for.
  if (const Value* v = get_either(o, "tap_ratio_min", "tap_min"))
    t.extras.insert_or_assign("tap_min", *v);
  if (const Value* v = get_either(o, "tap_ratio_max", "tap_max"))
    t.extras.insert_or_assign("tap_max", *v);
  for (auto key : {"g_no_load", "b_no_load", "no_load_shunt"})
    if (const Value* v = o.get(key)) t.extras.insert_or_assign(key, *v);
  t.extras.insert_or_assign("bmopf_subtype", Value(std::string(kind_written)));
  return t;
}

// Builds one single-phase leg of a regulating unit. The record states no voltages, so they are
// estimated from the buses. When neither side gives one, the leg is written with a base of 1 and
// noted in `unsettled` for settle_leg_voltages. The caller must append the result to the
// transformers before it builds another leg, because the note holds the index the leg is about to
// get.
DistTransformer regulator_leg(BmopfReader& r, std::string_view name, const Value& o,
                              std::string_view kind, double tap, std::vector<std::string> from,
                              std::vector<std::string> to, const BusIndex& index,
                              std::vector<UnsettledLeg>* unsettled) {
  static constexpr std::string_view kKnown[] = {
      "bus_from",       "bus_to",        "terminal_map_from", "terminal_map_to", "s_rating",
      "r_series_from",  "r_series_to",   "x_series_from",     "x_series_to",     "g_no_load",
      "b_no_load",      "no_load_shunt", "tap_ratio",         "tap_ratio_min",   "tap_ratio_max",
      "regulator_type", "i_max_from",    "i_max_to",          "connection"};
  // Members that are known but have no field of their own, or whose ohms are worth keeping beside
  // the percentages; they are copied into the extras below.
  static constexpr std::string_view kKept[] = {"g_no_load",     "b_no_load",     "no_load_shunt",
                                               "tap_ratio_min", "tap_ratio_max", "regulator_type",
                                               "i_max_from",    "i_max_to",      "r_series_from",
                                               "r_series_to",   "x_series_from", "x_series_to"};
  const std::string label = "transformer " + std::string(name);
  const std::string bf = text_or_empty(o.get("bus_from"));
  const std::string bt = text_or_empty(o.get("bus_to"));
  const double s = number(o.get("s_rating"));
  const bool s_ok = usable(s);
  if (!s_ok)
    r.push(codes::READ_BMOPF_VALUE_DEFAULTED,
           label + ": s_rating missing or nonpositive; impedances read as zero");
  const auto& tables = r.network.tables();
  auto vf = winding_voltage_estimate(tables, bf, from, index);
  auto vt = winding_voltage_estimate(tables, bt, to, index);
  // One known side serves both, as a regulator's ratio is its tap and its two sides have nearly
  // the same voltage.
  if (vf && !vt) vt = vf;
  if (vt && !vf) vf = vt;
  const double rf = number_or(o.get("r_series_from"), 0.0);
  const double rt = number_or(o.get("r_series_to"), 0.0);
  const double xf = number_or(o.get("x_series_from"), 0.0);
  const double xt = number_or(o.get("x_series_to"), 0.0);
  if (!vf) {
    // Records where the transformer and its finding belong, with the impedances in ohms, so that
    // the percentages can be computed again once a voltage is known. With no list to defer to, the
    // finding is made at once.
    if (unsettled)
      unsettled->push_back(
          {r.tables().transformers.size(), r.findings.findings.size(), s, rf, rt, xf, xt});
    else
      r.push(codes::READ_BMOPF_VALUE_DEFAULTED,
             label +
                 ": neither bus states a voltage band or source; winding voltage bases read as 1");
    // A placeholder that keeps the divisions below defined until the voltages are settled.
    vf = vt = 1.0;
  }
  const bool from_ok = s_ok && *vf > 0.0, to_ok = s_ok && *vt > 0.0;
  const double zf = *vf * *vf / s, zt = *vt * *vt / s;
  DistTransformer t;
  t.name = std::string(name);
  DistWinding w1, w2;
  w1.bus = bf;
  w1.terminal_map = std::move(from);
  w1.v_ref = *vf;
  w1.s_rating = s;
  w1.r_pct = from_ok ? 100.0 * rf / zf : 0.0;
  w1.tap = 1.0;
  w2.bus = bt;
  w2.terminal_map = std::move(to);
  w2.v_ref = *vt;
  w2.s_rating = s;
  w2.r_pct = to_ok ? 100.0 * rt / zt : 0.0;
  w2.tap = tap;
  t.windings = {std::move(w1), std::move(w2)};
  // Each side's reactance is put on that side's own base and the two are added into the one
  // winding pair.
  t.xsc_pct = {(from_ok ? 100.0 * xf / zf : 0.0) + (to_ok ? 100.0 * xt / zt : 0.0)};
  t.phases = 1;
  t.extras = retain_unknown_keys(o, kKnown, label, r);
  for (auto key : kKept)
    if (const Value* v = o.get(key)) t.extras.insert_or_assign(std::string(key), *v);
  t.extras.insert_or_assign("bmopf_subtype", Value(kind));
  return t;
}

// Dispatches on the kind. Legs that could not find a voltage are gathered over the whole table and
// settled at the end, when the ratings of all other transformers are there to draw on.
void transformer_table(BmopfReader& r, const Value& table) {
  // Holds positions in the bus table, so the buses must be complete before this and must not move
  // while it is used.
  const BusIndex index = make_bus_index(r.network.tables());
  std::vector<UnsettledLeg> unsettled;
  for (const auto& kind : table.as_object()) {
    if (!kind.value.is_object() || kind.value.as_object().empty()) continue;
    for (const auto& m : kind.value.as_object()) {
      if (!m.value.is_object()) continue;
      const Value& o = m.value;
      const std::string& n = m.key;
      if (kind.key == "n_winding") {
        auto t = n_winding(r, n, o);
        r.tables().transformers.push_back(std::move(t));
      } else if (kind.key == "single_phase_autotransformer") {
        auto t = regulator_leg(r, n, o, kind.key, regulating_tap(o.get("tap_ratio")),
                               string_list(o.get("terminal_map_from")),
                               string_list(o.get("terminal_map_to")), index, &unsettled);
        r.tables().transformers.push_back(std::move(t));
      } else if (kind.key == "open_delta_regulator") {
        const std::string c = text_or_empty(o.get("connection"));
        // Terminal pairs of the two legs, with A, B and C as terminals 1, 2 and 3. ABBC gives 1-2
        // and 2-3. The order inside a pair is that of the text, so CABA gives 3-1 and 2-1.
        unsigned pairs[2][2];
        bool split = true;
        if (c == "ABBC") {
          pairs[0][0] = 1, pairs[0][1] = 2, pairs[1][0] = 2, pairs[1][1] = 3;
        } else if (c == "BCAC") {
          pairs[0][0] = 2, pairs[0][1] = 3, pairs[1][0] = 1, pairs[1][1] = 3;
        } else if (c == "CABA") {
          pairs[0][0] = 3, pairs[0][1] = 1, pairs[1][0] = 2, pairs[1][1] = 1;
        } else {
          split = false;
        }
        if (!split) {
          r.push(codes::READ_BMOPF_VALUE_UNSUPPORTED,
                 "transformer " + n + ": open delta connection `" + c +
                     "` is outside the schema; read as one leg on the stated terminals");
          auto t = regulator_leg(r, n, o, kind.key, regulating_tap(o.get("tap_ratio")),
                                 string_list(o.get("terminal_map_from")),
                                 string_list(o.get("terminal_map_to")), index, &unsettled);
          r.tables().transformers.push_back(std::move(t));
          continue;
        }
        // A single number sets both legs, while an array sets them one by one: [1.05] gives 1.05
        // and 1, and [1.05, 0.98] gives both. A value of another type makes both NaN.
        double tap1 = 1.0, tap2 = 1.0;
        if (const Value* tv = o.get("tap_ratio")) {
          if (tv->is_number()) {
            tap1 = tap2 = tv->number_f64();
          } else if (tv->is_array()) {
            const auto& a = tv->as_array();
            if (!a.empty()) tap1 = number(&a[0]);
            if (a.size() >= 2) tap2 = number(&a[1]);
          } else {
            tap1 = tap2 = kNaN;
          }
        }
        const std::string leg2 = n + ":leg2";
        r.push(codes::READ_BMOPF_TRANSFORMER_OPEN_DELTA_SPLIT,
               "transformer " + n + ": open_delta_regulator (connection " + c +
                   ") reads as legs `" + n + "` and `" + leg2 + "`");
        auto p1 = leg_terminal_pair(pairs[0][0], pairs[0][1]);
        auto p2 = leg_terminal_pair(pairs[1][0], pairs[1][1]);
        // Both legs are read from the same record, so each has the full rating and impedance and
        // its own copy of the extras. The first is appended before the second is built, because
        // regulator_leg takes the table's size as the index of the leg.
        auto t1 = regulator_leg(r, n, o, kind.key, tap1, p1, p1, index, &unsettled);
        r.tables().transformers.push_back(std::move(t1));
        auto t2 = regulator_leg(r, leg2, o, kind.key, tap2, p2, p2, index, &unsettled);
        r.tables().transformers.push_back(std::move(t2));
      } else {
        auto t = two_winding_transformer(r, kind.key, n, o, index);
        r.tables().transformers.push_back(std::move(t));
      }
    }
  }
  // Runs after the loop since it needs the finished transformer table, and it changes the stored
  // legs in place.
  if (!unsettled.empty()) settle_leg_voltages(r, unsettled, index);
}

namespace {
// A winding's voltage over its bus's phase-to-neutral voltage: a winding
// across phases (or of a three-phase unit) sees the line voltage.
double leg_winding_span(const DistWinding& w) {
  return w.conn == WindingConnection::Delta || w.terminal_map.size() >= 3 ||
                 phase_pair(w.terminal_map)
             ? kSqrt3
             : 1.0;
}
}  // namespace

// Spreads known phase-to-neutral voltages through the network and gives the noted legs theirs.
// Starting values come from rated windings, then sources, then the midpoints of bus voltage bands;
// a walk along lines, switches and transformers carries them on. The first value a bus gets stays.
void settle_leg_voltages(BmopfReader& r, const std::vector<UnsettledLeg>& legs,
                         const BusIndex& index) {
  auto& t = r.tables();
  const std::size_t n = t.buses.size();
  // Phase-to-neutral voltage estimates, and the edges that carry them on
  // (the other bus, the ratio of its voltage to this one's).
  std::vector<double> volts(n, 0.0);
  std::vector<std::vector<std::pair<std::size_t, double>>> next(n);
  auto at = [&](const std::string& id) -> std::optional<std::size_t> {
    auto it = index.position.find(id);
    if (it == index.position.end()) return std::nullopt;
    return it->second;
  };
  // Adds the edge in both directions with inverse ratios. Unknown buses and ratios that are zero,
  // negative, infinite or NaN make no edge, so one bad rating cannot spread through the network.
  auto link = [&](const std::string& a, const std::string& b, double ratio) {
    auto i = at(a), j = at(b);
    if (!i || !j || !(ratio > 0.0) || !std::isfinite(ratio)) return;
    next[*i].push_back({*j, ratio});
    next[*j].push_back({*i, 1.0 / ratio});
  };
  for (const auto& l : t.lines) link(l.bus_from, l.bus_to, 1.0);
  for (const auto& s : t.switches) link(s.bus_from, s.bus_to, 1.0);
  std::vector<char> unsettled(t.transformers.size(), 0);
  for (const auto& l : legs) unsettled[l.at] = 1;
  for (std::size_t k = 0; k < t.transformers.size(); ++k) {
    const auto& w = t.transformers[k].windings;
    for (std::size_t i = 1; i < w.size(); ++i) {
      // The stored voltages of such a leg are placeholders, so its sides are joined at equal
      // voltage.
      if (unsettled[k]) {
        link(w[0].bus, w[i].bus, 1.0);
        continue;
      }
      const double a = w[0].v_ref / leg_winding_span(w[0]);
      const double b = w[i].v_ref / leg_winding_span(w[i]);
      // For a 7200 V to 240 V pair, both from phase to neutral, the ratio is 1/30: a bus at 7200 V
      // gives 240 V across it, and the way back multiplies by 30.
      link(w[0].bus, w[i].bus, b / a);
    }
  }
  std::vector<std::size_t> queue;
  // A bus that a rated winding reaches has the winding's phase voltage: the
  // nominal one the legs are rated at (a source holds its operating point,
  // 1.05 pu at a feeder head, say, and a rating taken from it changes what
  // OpenDSS scales by the rating, such as the anti-float shunt).
  std::vector<char> rated(n, 0);
  for (std::size_t k = 0; k < t.transformers.size(); ++k) {
    if (unsettled[k]) continue;
    for (const auto& w : t.transformers[k].windings) {
      const double v = w.v_ref / leg_winding_span(w);
      if (auto i = at(w.bus); i && volts[*i] == 0.0 && std::isfinite(v) && v > 0.0) {
        volts[*i] = v;
        rated[*i] = 1;
        queue.push_back(*i);
      }
    }
  }
  // Sources come second, so a bus that already has a rated winding keeps the rating.
  for (const auto& [bus, v] : index.source_voltage)
    if (auto i = at(bus); i && volts[*i] == 0.0) {
      volts[*i] = v;
      queue.push_back(*i);
    }
  for (std::size_t k = 0; k < n; ++k) {
    const auto& b = t.buses[k];
    if (volts[k] != 0.0) continue;
    const auto& lo = b.bounds->vpn_min;
    const auto& hi = b.bounds->vpn_max;
    if (lo && hi && !lo->empty() && !hi->empty()) {
      const double mid = (lo->front() + hi->front()) / 2.0;
      if (std::isfinite(mid) && mid > 0.0) {
        volts[k] = mid;
        queue.push_back(k);
      }
    }
  }
  // Breadth first, with the queue growing as it is read, so a bus takes its value from a starting
  // point the fewest edges away. A bus is queued once, when its value changes from zero, which
  // ends the walk even on meshed networks.
  for (std::size_t q = 0; q < queue.size(); ++q)
    for (const auto& [j, ratio] : next[queue[q]])
      if (volts[j] == 0.0) {
        volts[j] = volts[queue[q]] * ratio;
        // Where the voltage came from travels with it, for the wording of the finding.
        rated[j] = rated[queue[q]];
        queue.push_back(j);
      }
  // Each leg's finding goes where the leg was read.
  std::size_t placed = 0;
  // Moves the finding just pushed from the end to the leg's own place. Each move shifts the later
  // places by one, which `placed` makes up for: with places 3 and 5, the first goes to 3 and the
  // second to 6. This needs the legs in reading order and exactly one finding per leg.
  auto place = [&](const UnsettledLeg& l) {
    auto& v = r.findings.findings;
    std::rotate(v.begin() + static_cast<std::ptrdiff_t>(l.finding + placed), v.end() - 1,
                v.end());
    ++placed;
  };
  for (const auto& l : legs) {
    DistTransformer& x = t.transformers[l.at];
    const std::string label = "transformer " + x.name;
    DistWinding& w1 = x.windings[0];
    DistWinding& w2 = x.windings[1];
    auto pn = [&](const DistWinding& w) {
      auto i = at(w.bus);
      return i ? volts[*i] : 0.0;
    };
    auto by_rating = [&](const DistWinding& w) {
      auto i = at(w.bus);
      return i && rated[*i];
    };
    const bool from_ratings = by_rating(w1) || by_rating(w2);
    // A leg is rated one to one (its ratio is its tap): both windings take
    // one voltage, the from side's where it has one.
    double a = pn(w1);
    // Zero means that the walk did not reach the bus, and then the other side's voltage serves.
    if (a == 0.0) a = pn(w2);
    const double b = a;
    if (!(a > 0.0) || !std::isfinite(a) || !std::isfinite(b)) {
      r.push(codes::READ_BMOPF_VALUE_DEFAULTED,
             label +
                 ": neither bus states a voltage band or source; winding voltage bases read as 1");
      place(l);
      // The leg keeps the base of 1 and the percentages that regulator_leg computed from it.
      continue;
    }
    // A leg between two phases is rated at line voltage, so 7200 V from phase to neutral becomes
    // about 12470 V.
    const double vf = a * (phase_pair(w1.terminal_map) ? kSqrt3 : 1.0);
    const double vt = b * (phase_pair(w2.terminal_map) ? kSqrt3 : 1.0);
    r.push(codes::READ_BMOPF_VALUE_DEFAULTED,
           label + ": neither bus states a voltage band or source; winding voltage bases "
                   "estimated from the " +
               (from_ratings ? "transformer ratings" : "voltage source") +
               " through the network (" +
               core::num::plain(std::round(vf * 10) / 10) + " V, " +
               core::num::plain(std::round(vt * 10) / 10) + " V)");
    place(l);
    const bool ok = std::isfinite(l.s) && l.s > 0.0;
    // Replaces the results of the placeholder base, starting from the ohms kept in the note. At
    // 7200 V and 100000 VA the base is 518.4 ohms, so 5.184 ohms reads as 1 percent. An unusable
    // rating gives 0, as it did when the leg was read.
    const double zf = vf * vf / l.s, zt = vt * vt / l.s;
    w1.v_ref = vf;
    w2.v_ref = vt;
    w1.r_pct = ok ? 100.0 * l.rf / zf : 0.0;
    w2.r_pct = ok ? 100.0 * l.rt / zt : 0.0;
    x.xsc_pct = {(ok ? 100.0 * l.xf / zf : 0.0) + (ok ? 100.0 * l.xt / zt : 0.0)};
  }
}

}  // namespace kelvane::dist::format::bmopf
