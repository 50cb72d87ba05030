// PV systems, XY curves and inverter controls of the typed OpenDSS reader:
// plants become inverter-based resources, curves are held by name for the
// controls, and each control becomes a control profile linked to the plants
// its DER list names.
#include <cmath>
#include <type_traits>

#include "core/diagnostic/codes.hpp"
#include "core/text/text.hpp"
#include "dist/format/dss/typed_context.hpp"

namespace kelvane::dist::format::dss::read {

namespace codes = core::diagnostic::codes;
using namespace model;
using core::json::Value;

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

constexpr Places<kPvsystemProperties> kPvsystem;
constexpr Places<kXycurveProperties> kXycurve;
constexpr Places<kInvcontrolProperties> kInvcontrol;

// A property the class table lacks: only an object read by names holds one
// (any other object fits the places), and asking counts as a request.
template <class View>
const RawProperty* get_unplaced(View& v, std::string_view name) {
  // Discarded at compile time for the other view types, so the lookup by name has to compile only
  // for `PropertyView`; the rest yield null, which reads as "not stated".
  if constexpr (std::is_same_v<View, PropertyView>)
    return v.get(name);
  else
    return nullptr;
}

// Turns one plant into a `DistIbr`. Kilo values become base units and plant totals are split
// evenly over the phases, except `p_avail`, which stays a total. A zero phase count leaves before
// anything is added, which also keeps the divisions by `nd` below from dividing by zero.
template <class View>
void pvsystem(ReadContext& ctx, const RawObject& o, View& v) {
  constexpr auto at = kPvsystem;
  const std::uint64_t n = count_or_default(ctx, v, at("phases"), 3);
  if (n == 0) {
    ctx.push(codes::READ_DSS_OBJECT_UNTYPED,
             "pvsystem " + std::string(o.name) + ": nonpositive `phases` value is not typed; kept untyped");
    keep_untyped(ctx, o);
    return;
  }
  const bool delta = is_delta(v.get(at("conn")));
  // Conductors include a neutral except for three-phase delta: three-phase wye gives 4,
  // three-phase delta 3, and a single-phase plant 2 whatever its connection.
  const std::uint64_t c = (n == 3 && delta) ? 3 : n + 1;
  const BusSpecView b = bus_of(v, at("bus1"));
  DistIbr r;
  r.name = o.name;
  r.bus = b.bus;
  r.terminal_map = terminal_map(ctx, b, n, c, c);
  // The phase count is tested before the connection, so a single-phase delta plant is still
  // SinglePhase. The choice matters later: `der_rated_voltage` divides by the square root of three
  // only for FourLeg.
  r.topology = n == 1  ? IbrTopology::SinglePhase
               : delta ? IbrTopology::ThreeLeg
                       : IbrTopology::FourLeg;
  r.prime_mover = IbrPrimeMover::Pv;
  const double kv = number_or_default(ctx, v, at("kv"), 12.47);
  const double irradiance = number_or_default(ctx, v, at("irradiance"), 1.0);
  const double pmpp = number_or_default(ctx, v, at("pmpp"), 500.0);
  // `%pmpp` wins over `pctpmpp`; the second spelling is consulted only when the first gives no
  // number, and 100 percent stands when neither does.
  double pct = 100.0;
  if (auto x = number(ctx, v.get(at("%pmpp"))))
    pct = *x;
  else if (auto y = number(ctx, v.get(at("pctpmpp"))))
    pct = *y;
  // OpenDSS rates an inverter of no stated kVA at 500 kVA, whatever its Pmpp.
  const double kva = number_or_default(ctx, v, at("kva"), 500.0);
  const double nd = static_cast<double>(n);
  r.s_max = Floats(n, kva * 1000.0 / nd);
  // Irradiance scales only the available power, not the limit `p_max`. With irradiance 0.8, pmpp
  // 500 and 100 percent, `p_avail` is 400000 W for the plant, while `p_max` on three phases is
  // about 166667 W each.
  r.p_avail = irradiance * pmpp * pct / 100.0 * 1000.0;
  r.p_min = Floats(n, 0.0);
  r.p_max = Floats(n, pmpp * pct / 100.0 * 1000.0 / nd);
  if (auto q = number(ctx, v.get(at("kvarmax"))))
    r.q_max = Floats(n, *q * 1000.0 / nd);
  else
    r.q_max = Floats(n, kva * 1000.0 / nd);
  // The absorbing limit is stated as a magnitude and stored negative: 300 on three phases gives
  // -100000 var each. Without it the limit mirrors `q_max`, which itself falls back to the full
  // kVA rating.
  if (auto q = number(ctx, v.get(at("kvarmaxabs")))) {
    r.q_min = Floats(n, -*q * 1000.0 / nd);
  } else {
    Floats qmin = *r.q_max;
    for (double& x : qmin) x = -x;
    r.q_min = std::move(qmin);
  }
  std::optional<double> pf = number(ctx, v.get(at("pf")));
  // Taken after the typed properties have been asked for, since what remains unrequested becomes
  // the extras; a property read below this line would end up in both. Controls later look up `kv`,
  // `%pminnovars` and `%pminkvarmax` in these extras.
  r.extras = v.unrequested();
  kv_phases_conn_extras(ctx, v, at, r.extras, n, kv);
  r.extras.erase("conn");
  // A stated power factor becomes a profile of its own, linked by name. The link is set before the
  // move, which may leave `cp.name` empty.
  if (pf) {
    DistControlProfile cp;
    cp.name = std::string(o.name) + "_pf";
    cp.power_factor = PowerFactorControl{*pf};
    r.control_profile = cp.name;
    ctx.t.control_profiles.push_back(std::move(cp));
  }
  ctx.t.ibrs.push_back(std::move(r));
}

// An absent property and a list that does not parse both come back empty, so the caller needs a
// single test for either.
Floats number_list(const ReadContext& ctx, const RawProperty* p) {
  if (!p) return {};
  auto r = parse_number_list(p->value, p->quoted, ctx.variables());
  if (r.index() != 0) return {};
  return std::move(std::get<0>(r));
}

// Curves add nothing to the typed network themselves; they wait in `ctx.curves` under the
// lower-cased name until a control asks for them. A later curve of the same name replaces the
// earlier one.
template <class View>
void xycurve(ReadContext& ctx, const RawObject& o, View& v) {
  constexpr auto at = kXycurve;
  Floats x = number_list(ctx, v.get(at("xarray")));
  Floats y = number_list(ctx, v.get(at("yarray")));
  if (x.empty() || y.empty()) {
    ctx.push(codes::READ_DSS_OBJECT_UNTYPED,
             "xycurve " + std::string(o.name) + ": xarray/yarray are incomplete; kept untyped");
    keep_untyped(ctx, o);
    return;
  }
  ctx.curves.insert_or_assign(lower(o.name), std::pair{std::move(x), std::move(y)});
}

// The words of a DER list: outer brackets trimmed, split at white space and
// commas, empty words dropped.
std::vector<std::string> der_entries(std::string_view text) {
  auto bracket = [](char ch) { return ch == '(' || ch == ')' || ch == '[' || ch == ']'; };
  while (!text.empty() && bracket(text.front())) text.remove_prefix(1);
  while (!text.empty() && bracket(text.back())) text.remove_suffix(1);
  std::vector<std::string> out;
  std::string word;
  std::size_t i = 0;
  // Ends the current word. Runs of separators push nothing because the word is then empty, and the
  // explicit clear is needed because a moved-from string has no specified content.
  auto flush = [&] {
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
  };
  while (i < text.size()) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    // White space as Unicode defines it: the ASCII set, NEL, NBSP and the
    // multi-byte spaces.
    std::size_t len = 0;
    if (ch == ',' || ch == ' ' || (ch >= 0x09 && ch <= 0x0D)) {
      len = 1;
    } else if (ch == 0xC2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) == 0x85 ||
                static_cast<unsigned char>(text[i + 1]) == 0xA0)) {
      len = 2;
    } else if (i + 2 < text.size()) {
      // Three-byte UTF-8 spaces are matched as whole sequences, for example E3 80 80 for U+3000.
      // Testing single bytes would split names holding other characters that share a lead byte.
      const unsigned char b1 = static_cast<unsigned char>(text[i + 1]);
      const unsigned char b2 = static_cast<unsigned char>(text[i + 2]);
      if ((ch == 0xE1 && b1 == 0x9A && b2 == 0x80) ||
          (ch == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) ||
          (ch == 0xE2 && b1 == 0x81 && b2 == 0x9F) || (ch == 0xE3 && b1 == 0x80 && b2 == 0x80))
        len = 3;
    }
    if (len) {
      flush();
      i += len;
    } else {
      // Other bytes are copied one at a time, so a multi-byte character in a name passes through
      // intact.
      word.push_back(text[i++]);
    }
  }
  // The last word has no separator after it to flush it.
  flush();
  return out;
}

// Drops everything up to the first dot: `PVSystem.pv1` gives `pv1`, and a bare `pv1` is returned
// whole. The class before the dot is not checked. The result is a view into `entry`, which must
// outlive it.
std::string_view resource_name(std::string_view entry) {
  const std::size_t dot = entry.find('.');
  return dot == std::string_view::npos ? entry : entry.substr(dot + 1);
}

// Matches without regard to ASCII case through the index that `read_inverters` builds. The pointer
// goes into the `ibrs` vector, so it holds only while no plant is added.
DistIbr* find_ibr(ReadContext& ctx, std::string_view name) {
  auto it = ctx.ibr_index.find(lower(name));
  return it == ctx.ibr_index.end() ? nullptr : &ctx.t.ibrs[it->second];
}

// Extras may hold a value as a number or as text; text is evaluated, and any other kind of value
// gives nothing.
std::optional<double> extras_number(const Extras& e, std::string_view key) {
  const Value* v = e.find(key);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->number_f64();
  if (v->is_string()) {
    auto d = eval_number(v->as_string(), false, nullptr);
    if (d.index() == 0) return std::get<double>(d);
  }
  return std::nullopt;
}

// Volts that one per unit of a control's curve stands for, taken from the first listed DER alone.
// A FourLeg plant's kV is taken as line-to-line and converted to phase-to-ground: 12.47 kV gives
// about 7200 V. Nothing is returned for an empty list or when the first name matches no plant.
std::optional<double> der_rated_voltage(ReadContext& ctx, const std::vector<std::string>& ders) {
  if (ders.empty()) return std::nullopt;
  const DistIbr* r = find_ibr(ctx, resource_name(ders[0]));
  if (!r) return std::nullopt;
  const auto kv = extras_number(r->extras, "kv");
  double volts = kv ? *kv * 1000.0 : 12470.0;
  if (r->topology == IbrTopology::FourLeg) volts /= std::sqrt(3.0);
  return volts;
}

// The first DER in list order that yields a number for the key decides; names that match no plant
// are passed over.
std::optional<double> der_extras_number(ReadContext& ctx, const std::vector<std::string>& ders,
                                        std::string_view key) {
  for (const std::string& d : ders)
    if (const DistIbr* r = find_ibr(ctx, resource_name(d)))
      if (auto x = extras_number(r->extras, key)) return x;
  return std::nullopt;
}

// Null covers both an unstated property and a name no curve has; the caller then leaves that part
// of the control unset.
const std::pair<Floats, Floats>* curve(ReadContext& ctx, const RawProperty* p) {
  if (!p) return nullptr;
  auto it = ctx.curves.find(lower(p->value));
  return it == ctx.curves.end() ? nullptr : &it->second;
}

std::string text_of(const RawProperty* p) {
  return p ? lower(p->value) : std::string();
}

// Builds one profile that may hold a volt-var part, a volt-watt part or both, then links it to the
// plants of the DER list. Modes are matched as substrings of lower-cased text, so a `combimode` of
// `vv_vw` selects both parts.
template <class View>
void invcontrol(ReadContext& ctx, const RawObject& o, View& v) {
  constexpr auto at = kInvcontrol;
  const RawProperty* list = v.get(at("derlist"));
  const std::vector<std::string> ders =
      list ? der_entries(list->value) : std::vector<std::string>{};
  const std::string mode = text_of(v.get(at("mode")));
  const std::string combi = text_of(v.get(at("combimode")));
  const std::string calc = text_of(v.get(at("monvoltagecalc")));
  const VoltageReference ref =
      contains(calc, "avg") ? VoltageReference::PgAveraged : VoltageReference::PgPerPhase;
  DistControlProfile cp;
  cp.name = o.name;
  if (contains(mode, "voltvar") || contains(combi, "vv")) {
    if (const auto* xy = curve(ctx, v.get(at("vvc_curve1")))) {
      auto base = der_rated_voltage(ctx, ders);
      if (!base)
        ctx.push(codes::READ_DSS_VALUE_DEFAULTED,
                 "invcontrol " + std::string(o.name) +
                     ": no rated voltage found for vvc_curve1; using 1 pu "
                     "as 1 V");
      VoltVarControl vv;
      vv.voltage_reference = ref;
      // Per-unit curve voltages become volts: 0.95 on a 7200 V base is 6840 V. Without a base the
      // per-unit figures pass through unchanged.
      for (double x : xy->first) vv.breakpoints.push_back(x * base.value_or(1.0));
      const Floats& y = xy->second;
      // Limits are ordered low then high, while the curve runs from low voltage to high: y values
      // 0.44, 0, 0, -0.44 give -0.44 and 0.44. A curve of fewer than four points is passed on as
      // it stands.
      vv.q_limits = y.size() < 4 ? y : Floats{y[3], y[0]};
      vv.q_unit = VoltVarReactiveUnit::VaFraction;
      const RawProperty* rr = v.get(at("refreactivepower"));
      vv.q_ref = rr && contains(core::text::ascii_upper(rr->value), "VARAVAL")
                     ? VoltVarReactiveReference::VarAvailable
                     : VoltVarReactiveReference::VarMax;
      // A value on the listed plants takes precedence over one stated on the control itself.
      vv.p_min_for_q = der_extras_number(ctx, ders, "%pminnovars");
      if (!vv.p_min_for_q) vv.p_min_for_q = number(ctx, get_unplaced(v, "%pminnovars"));
      vv.p_min_for_q_max = der_extras_number(ctx, ders, "%pminkvarmax");
      if (!vv.p_min_for_q_max)
        vv.p_min_for_q_max = number(ctx, get_unplaced(v, "%pminkvarmax"));
      cp.volt_var = std::move(vv);
    }
  }
  if (contains(mode, "voltwatt") || contains(combi, "vw")) {
    const RawProperty* name = v.get(at("voltwatt_curve"));
    // The second spelling is tried only when the first is not stated, not when the first names an
    // unknown curve.
    if (!name) name = v.get(at("volt_watt_curve"));
    if (const auto* xy = curve(ctx, name)) {
      const double base = der_rated_voltage(ctx, ders).value_or(1.0);
      VoltWattControl vw;
      vw.voltage_reference = ref;
      for (double x : xy->first) vw.breakpoints.push_back(x * base);
      const Floats& y = xy->second;
      // Low then high again: y values 1, 0 give limits 0 and 1.
      vw.p_limits = y.size() < 2 ? y : Floats{y[1], y[0]};
      vw.p_unit = VoltWattPowerUnit::VaFraction;
      const RawProperty* ya = v.get(at("voltwattyaxis"));
      const std::string axis = ya ? core::text::ascii_upper(ya->value) : std::string();
      vw.p_ref = contains(axis, "PAVAILABLE") ? VoltWattPowerReference::PAvailable
                 : contains(axis, "PMPP")     ? VoltWattPowerReference::PMax
                                              : VoltWattPowerReference::SMax;
      cp.volt_watt = std::move(vw);
    }
  }
  // Also reached when the mode was recognised but its curve was not found. Returning here leaves
  // every plant's link and extras untouched.
  if (!cp.volt_var && !cp.volt_watt) {
    ctx.push(codes::READ_DSS_OBJECT_UNTYPED,
             "invcontrol " + std::string(o.name) + ": control mode is not typed; kept untyped");
    keep_untyped(ctx, o);
    return;
  }
  for (const std::string& d : ders) {
    DistIbr* r = find_ibr(ctx, resource_name(d));
    if (!r) {
      ctx.push(codes::READ_DSS_REFERENCE_DROPPED,
               "invcontrol " + std::string(o.name) + ": DER `" + d + "` does not match a typed PVSystem");
      continue;
    }
    // Replaces any earlier link, including the one to a `_pf` profile; of several controls naming
    // the same plant, the last read holds it.
    r->control_profile = o.name;
    // The volt-var part now carries these settings, so the plant's extras drop them. This has to
    // follow the `der_extras_number` calls above, which read them from there.
    if (cp.volt_var) {
      r->extras.erase("%pminnovars");
      r->extras.erase("%pminkvarmax");
    }
  }
  ctx.t.control_profiles.push_back(std::move(cp));
}

}  // namespace

// The order matters: controls need the plants, their index and the curves in place, wherever each
// object stands in the script.
void read_inverters(ReadContext& ctx) {
  for_class(ctx, kPvsystem, [&](const RawObject& o, auto& v) { pvsystem(ctx, o, v); });
  // Stores places rather than pointers, and is built once the plants are all in. When two names
  // differ only in case or not at all, `try_emplace` keeps the first.
  for (std::size_t i = 0; i < ctx.t.ibrs.size(); ++i)
    ctx.ibr_index.try_emplace(lower(ctx.t.ibrs[i].name), i);
  for_class(ctx, kXycurve, [&](const RawObject& o, auto& v) { xycurve(ctx, o, v); });
  for_class(ctx, kInvcontrol, [&](const RawObject& o, auto& v) { invcontrol(ctx, o, v); });
}

}  // namespace kelvane::dist::format::dss::read
