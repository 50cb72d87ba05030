// Loads, capacitors, reactors and generators of the typed OpenDSS reader.
// Capacitors and kvar-rated reactors become shunt admittances computed from
// their rating; a reactor with r and x to ground becomes a shunt of that
// impedance; series devices stay untyped.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <type_traits>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/memory/large_table.hpp"
#include "core/memory/made_in_slot.hpp"
#include "dist/format/dss/typed_context.hpp"

namespace kelvane::dist::format::dss::read {

namespace codes = core::diagnostic::codes;
using namespace model;
using core::json::Value;

namespace {

DistConfiguration configuration(std::uint64_t p, bool delta) {
  return p == 1  ? DistConfiguration::SinglePhase
         : delta ? DistConfiguration::Delta
                 : DistConfiguration::Wye;
}

// A load's powers as its statements give them: within a statement each kw,
// kvar and pf that reads as a number in turn (a kw makes the kvar follow the
// pf again), and at its end the power not stated made from the others. The
// last of kw, kvar, kva, xfkva with allocationfactor and kwh with kwhdays
// and cfactor says what the kw derives from, as OpenDSS takes it.
struct LoadPowers {
  double kw = 10.0, pf = 0.88, kvar = 0.0;
  double kva = 0.0, xfkva = 0.0, allocation = 0.5, kwh = 0.0, kwh_days = 30.0, cfactor = 4.0;
  bool kw_stated = false, pf_stated = false, kvar_stated = false;
  enum class Of { Kw, Kvar, Pf, Kva, Xfkva, Allocation, Kwh, KwhDays, Cfactor };
  // What the kw derives from when no kvar is stated.
  Of basis = Of::Kw;
  void state(Of what, std::optional<double> x) {
    if (!x) return;
    switch (what) {
      case Of::Kvar:
        kvar = *x, kvar_stated = true;
        return;
      case Of::Kw:
        kw = *x, kw_stated = true, kvar_stated = false, basis = Of::Kw;
        return;
      case Of::Pf:
        pf = *x, pf_stated = true;
        return;
      case Of::Kva:
        kva = *x;
        break;
      case Of::Xfkva:
      case Of::Allocation:
        (what == Of::Xfkva ? xfkva : allocation) = *x;
        what = Of::Xfkva;
        break;
      case Of::Kwh:
      case Of::KwhDays:
      case Of::Cfactor:
        (what == Of::Kwh ? kwh : what == Of::KwhDays ? kwh_days : cfactor) = *x;
        what = Of::Kwh;
        break;
    }
    basis = what, kvar_stated = false;
  }
  void end_statement() {
    if (kvar_stated) {
      const double h = std::hypot(kw, kvar);
      if (h != 0) {
        pf = kw / h;
        if (kw * kvar < 0) pf = -pf;
      }
      return;
    }
    double derived = kw;
    if (basis == Of::Kva)
      derived = kva * std::fabs(pf);
    else if (basis == Of::Xfkva && xfkva > 0)
      derived = xfkva * allocation * std::fabs(pf);
    else if (basis == Of::Kwh && kwh_days != 0)
      derived = kwh / (kwh_days * 24.0) * cfactor;
    if (derived != kw) kw = derived, kw_stated = true;
    kvar = kw * std::sqrt(1.0 / (pf * pf) - 1.0);
    if (pf < 0) kvar = -kvar;
  }
};

// The kv OpenDSS solves a load or generator with before its kv is stated:
// it reads back 12.47, but the phase voltage the model uses stays 7200 V
// until `kv` or `conn` (and for a load `phases`) is set.
constexpr double kUnsetKvSolved = 7.2 * 1.7320508075688772;

template <class View>
void load(ReadContext& ctx, const RawObject& o, View& v) {
  constexpr Places<kLoadProperties> P;
  const std::uint64_t p = count_or_default(ctx, v, P("phases"), 3);
  const bool delta = is_delta(v.peek(P("conn")));
  const double kv = number_or_default(
      ctx, v, P("kv"), v.peek(P("phases")) || v.peek(P("conn")) ? 12.47 : kUnsetKvSolved);
  LoadPowers powers;
  for_each_statement(o, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const RawProperty& rp = o.properties[i];
      using Of = LoadPowers::Of;
      static constexpr std::pair<Prop, Of> kPowers[] = {
          {P("kvar"), Of::Kvar},    {P("kw"), Of::Kw},
          {P("pf"), Of::Pf},        {P("kva"), Of::Kva},
          {P("xfkva"), Of::Xfkva},  {P("allocationfactor"), Of::Allocation},
          {P("kwh"), Of::Kwh},      {P("kwhdays"), Of::KwhDays},
          {P("cfactor"), Of::Cfactor}};
      for (const auto& [prop, what] : kPowers)
        if (View::is(rp, prop)) {
          powers.state(what, eval(ctx, rp.value, rp.quoted));
          break;
        }
    }
    powers.end_statement();
  });
  const double kw = powers.kw, pf = powers.pf, kvar = powers.kvar;
  const bool kw_stated = powers.kw_stated, pf_stated = powers.pf_stated,
             kvar_stated = powers.kvar_stated;
  if (!kw_stated) note_default(ctx, o.class_name, o.name, "kw");
  if (!pf_stated && !kvar_stated) note_default(ctx, o.class_name, o.name, "pf");
  v.mark(P("kw"));
  v.mark(P("kvar"));
  v.mark(P("pf"));
  const std::uint64_t model_no = read_count(ctx, v.get(P("model"))).value_or(1);
  // Model 4 takes P and Q as powers of the voltage: its exponents are read
  // into the model (OpenDSS's 1 and 2 when not stated), not kept as extras.
  double cvr_watts = 1.0, cvr_vars = 2.0;
  if (model_no == 4) {
    cvr_watts = number(ctx, v.get(P("cvrwatts"))).value_or(1.0);
    cvr_vars = number(ctx, v.get(P("cvrvars"))).value_or(2.0);
  }
  const std::uint64_t c = (p == 3 && delta) ? 3 : p + 1;
  // Built in its place, its texts made there: nothing from here on leaves
  // the load out.
  const BusSpecView b = bus_of(v, P("bus1"));
  std::size_t bus_at = 0;
  DistLoad& l = core::memory::emplace_made(ctx.t.loads, [&] {
    return DistLoad{.name = std::string(o.name),
                    .bus = std::string(b.bus),
                    .terminal_map = terminal_map(ctx, b, p, c, c, &bus_at),
                    .configuration = DistConfiguration::Wye,
                    .p_nom = {},
                    .q_nom = {},
                    .voltage_model = ConstantPowerModel{},
                    .extras = {}};
  });
  const RawProperty* zipv = v.get(P("zipv"));
  {
    // The properties never asked for, then what the load states or took
    // (a later entry of a key wins).
    std::vector<ExtrasMember> e;
    v.unrequested(e);
    const RawProperty* conn = v.peek(P("conn"));
    e.reserve(e.size() + 2 + (conn != nullptr) + !kvar_stated + (model_no != 1));
    kv_phases_conn_extras(ctx, v.peek(P("kv")), v.peek(P("phases")), conn, e, p, kv);
    if (!kvar_stated) e.push_back({member_key("pf"), num_or_null(pf)});
    if (model_no != 1) e.push_back({member_key("model"), Value(model_no)});
    keep_base_frequency(ctx, o, e);
    l.extras.assign_unsorted(std::move(e));
  }
  Floats v_nom(p, (delta || p < 2) ? kv * 1000.0 : kv * 1000.0 / std::sqrt(3.0));
  if (model_no == 2) {
    l.voltage_model = ConstantImpedanceModel{std::move(v_nom)};
  } else if (model_no == 5) {
    l.voltage_model = ConstantCurrentModel{std::move(v_nom)};
  } else if (model_no == 4) {
    l.voltage_model =
        ExponentialModel{std::move(v_nom), Floats(p, cvr_watts), Floats(p, cvr_vars)};
  } else if (model_no == 8) {
    ZipModel z;
    z.v_nom = std::move(v_nom);
    Floats shares;
    if (zipv) {
      auto r = parse_number_list(zipv->value, zipv->quoted, ctx.variables());
      if (r.index() == 0) shares = std::move(std::get<0>(r));
    }
    if (shares.size() >= 6) z.shares.mut().assign(p, shares);
    l.voltage_model = std::move(z);
  } else {
    l.voltage_model = ConstantPowerModel{std::move(v_nom)};
  }
  l.configuration = configuration(p, delta);
  const double pd = p ? static_cast<double>(p) : 1.0;
  l.p_nom.assign(p, kw * 1000.0 / pd);
  l.q_nom.assign(p, kvar * 1000.0 / pd);
  ctx.load_buses.push_back(bus_at);
}

// A load of one statement of unquoted values that names nothing but its
// bus, kv, kw and kvar, each once (the bulk of a feeder), typed as load()
// types it without a property view: three phases in wye, constant power.
// False, with nothing done, for any other load.
bool plain_load(ReadContext& ctx, const RawObject& o) {
  constexpr Places<kLoadProperties> P;
  const PropertyList& props = o.properties;
  if (props.size() > 4 || o.statement_ends.size() != 1 || o.statement_ends.back() != props.size())
    return false;
  const RawProperty* bus1 = nullptr;
  const RawProperty* kv_text = nullptr;
  bool seen_kw = false, seen_kvar = false;
  // The powers are stated in the statement's order as they are met (a load
  // that is no plain load drops them).
  LoadPowers powers;
  for (const RawProperty& rp : props) {
    if (!rp.name || rp.quoted) return false;
    using Of = LoadPowers::Of;
    bool twice = false;
    if (rp.slot == P("bus1").slot) {
      twice = std::exchange(bus1, &rp) != nullptr;
    } else if (rp.slot == P("kv").slot) {
      twice = std::exchange(kv_text, &rp) != nullptr;
    } else if (rp.slot == P("kw").slot) {
      twice = std::exchange(seen_kw, true);
      powers.state(Of::Kw, eval_unquoted(rp.value));
    } else if (rp.slot == P("kvar").slot) {
      twice = std::exchange(seen_kvar, true);
      powers.state(Of::Kvar, eval_unquoted(rp.value));
    } else {
      return false;
    }
    if (twice) return false;
  }
  constexpr std::uint64_t p = 3;
  note_default(ctx, o.class_name, o.name, P("phases").name);
  double kv = kUnsetKvSolved;
  // A kv of a short decimal is kept in the extras as written, as
  // property_json_value keeps any plain literal.
  std::optional<double> kv_read = kv_text ? short_decimal(kv_text->value) : std::nullopt;
  const bool kv_short = kv_read.has_value();
  if (kv_text && !kv_short) kv_read = eval_unquoted(kv_text->value);
  if (kv_read)
    kv = *kv_read;
  else
    note_default(ctx, o.class_name, o.name, P("kv").name);
  // The power factor a stated kvar gives is not kept: only a load of no
  // kvar states its (default) power factor.
  if (!powers.kvar_stated) powers.end_statement();
  const double kw = powers.kw, pf = powers.pf, kvar = powers.kvar;
  const bool kw_stated = powers.kw_stated, kvar_stated = powers.kvar_stated;
  if (!kw_stated) note_default(ctx, o.class_name, o.name, P("kw").name);
  if (!kvar_stated) note_default(ctx, o.class_name, o.name, P("pf").name);
  const BusSpecView b = bus_spec_of(bus1 ? std::string_view(bus1->value) : std::string_view());
  std::size_t bus_at = 0;
  DistLoad& l = core::memory::emplace_made(ctx.t.loads, [&] {
    return DistLoad{.name = std::string(o.name),
                    .bus = std::string(b.bus),
                    .terminal_map = terminal_map(ctx, b, p, p + 1, p + 1, &bus_at),
                    .configuration = DistConfiguration::Wye,
                    .p_nom = Floats(p, kw * 1000.0 / 3.0),
                    .q_nom = Floats(p, kvar * 1000.0 / 3.0),
                    .voltage_model = ConstantPowerModel{Floats(p, kv * 1000.0 / std::sqrt(3.0))},
                    .extras = {}};
  });
  // In key order: kv, pf, phases.
  std::vector<ExtrasMember> e;
  e.reserve(2 + !kvar_stated);
  using core::memory::emplace_made;
  emplace_made(e, [&] {
    return ExtrasMember{member_key("kv"), kv_short  ? Value(kv_text->value)
                                          : kv_text ? property_json_value(ctx, *kv_text)
                                                    : num_or_null(kv)};
  });
  if (!kvar_stated) emplace_made(e, [&] { return ExtrasMember{member_key("pf"), num_or_null(pf)}; });
  emplace_made(e, [&] { return ExtrasMember{member_key("phases"), Value(p)}; });
  keep_base_frequency(ctx, o, e);
  l.extras.assign_unsorted(std::move(e));
  ctx.load_buses.push_back(bus_at);
  return true;
}

constexpr Places<kCapacitorProperties> kCapacitorPlaces;
constexpr Places<kReactorProperties> kReactorPlaces;
constexpr Places<kGeneratorProperties> kGenerator;

struct ShuntClass {
  std::string_view class_name;
  std::string_view plural;
  std::uint64_t default_phases;
  double default_kvar;
  double default_kv;
  double sign;
};

constexpr ShuntClass kCapacitor{"capacitor", "capacitors", 3, 1200.0, 12.47, 1.0};
constexpr ShuntClass kReactor{"reactor", "reactors", 3, 100.0, 12.47, -1.0};

// Whether bus2 is bus1 with its first `phases` conductors grounded.
bool bus2_grounds_bus1(std::string_view bus1, const BusSpec& bus2, std::uint64_t phases) {
  if (lower(bus1) != lower(bus2.bus) || bus2.nodes.empty()) return false;
  for (std::uint64_t i = 0; i < phases; ++i) {
    const std::int64_t node =
        i < bus2.nodes.size() ? std::max(bus2.nodes[i], 0) : static_cast<std::int64_t>(i + 1);
    if (node > 0) return false;
  }
  return true;
}

void untyped_with(ReadContext& ctx, const RawObject& o, std::string_view cls,
                  std::string_view what) {
  ctx.push(codes::READ_DSS_OBJECT_UNTYPED,
           std::string(cls) + " " + std::string(o.name) + ": " + std::string(what) + "; kept untyped");
  keep_untyped(ctx, o);
}

// A capacitor's steps as OpenDSS sets them, its properties taken in order:
// `numsteps` from one step shares the rating among the steps and turns them
// all on (from more, it keeps the first ones and leaves the new ones off);
// a `kvar` or `cuf` list fills the steps it reaches and zeroes the rest;
// `states` likewise. Steps rated by kvar all take the first step's
// capacitance (as OpenDSS computes them), steps given by `cuf` their own;
// a delta bank's steps stamp the running sum of the steps on.
// A step's series `r` and `xl` follow the steps likewise (shared from one
// step, each scaled by the count); `xl` gives a step without resistance a
// thousandth of its reactance as resistance.
// Without `numsteps`, `states`, `cuf`, `r` and `xl` nothing is returned: one
// step of the first kvar.
struct CapacitorSteps {
  double kvar = 0;  // the kvar of the steps on, at the final kv
  double microfarads = std::numeric_limits<double>::quiet_NaN();  // or their capacitance
  struct Step {
    double rating, r, xl;  // kvar (the first step's) or microfarads; ohms
  };
  std::vector<Step> on;  // the steps on
  bool series() const {
    return std::ranges::any_of(on, [](const Step& s) { return s.r + std::fabs(s.xl) > 0; });
  }
};

template <class View>
std::optional<CapacitorSteps> capacitor_steps(ReadContext& ctx, const RawObject& o, View& v,
                                              double default_kvar, bool delta) {
  constexpr auto at = kCapacitorPlaces;
  constexpr Prop numsteps = at("numsteps"), states = at("states"), cuf = at("cuf"),
                 kvar = at("kvar"), r = at("r"), xl = at("xl");
  if (!v.peek(numsteps) && !v.peek(states) && !v.peek(cuf) && !v.peek(r) && !v.peek(xl))
    return std::nullopt;
  v.mark(numsteps);
  v.mark(states);
  v.mark(cuf);
  std::size_t n = 1;
  Floats kvars{default_kvar}, ufs, on{1}, rs{0}, xls{0};
  bool by_cuf = false;
  auto list = [&](const RawProperty& rp) {
    auto r = parse_number_list(rp.value, rp.quoted, ctx.variables());
    Floats out = r.index() == 0 ? std::get<0>(std::move(r)) : Floats{};
    out.resize(n, 0.0);
    return out;
  };
  for (const RawProperty& rp : o.properties) {
    if (View::is(rp, numsteps)) {
      const auto m = read_count(ctx, &rp);
      if (!m || *m == 0 || *m > 4096 || *m == n) continue;
      if (n == 1) {
        const double share = static_cast<double>(*m);
        kvars.assign(*m, kvars[0] / share);
        on.assign(*m, 1.0);
        if (!ufs.empty()) ufs.assign(*m, ufs[0]);
        rs.assign(*m, rs[0] * share);
        xls.assign(*m, xls[0] * share);
      } else {
        kvars.resize(*m, 0.0);
        on.resize(*m, 0.0);
        if (!ufs.empty()) ufs.resize(*m, 0.0);
        rs.resize(*m, 0.0);
        xls.resize(*m, 0.0);
      }
      n = *m;
    } else if (View::is(rp, kvar)) {
      kvars = list(rp);
      by_cuf = false;
    } else if (View::is(rp, cuf)) {
      ufs = list(rp);
      by_cuf = true;
    } else if (View::is(rp, states)) {
      on = list(rp);
    } else if (View::is(rp, r)) {
      rs = list(rp);
    } else if (View::is(rp, xl)) {
      xls = list(rp);
      for (std::size_t i = 0; i < n; ++i)
        if (rs[i] == 0) rs[i] = xls[i] / 1000.0;
    }
  }
  // A delta bank's steps stamp the sum of the steps on up to each (as
  // OpenDSS builds its admittance); a wye bank's each its own.
  CapacitorSteps out;
  double running = 0, total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (on[i] != 1.0) continue;
    const double step = by_cuf ? ufs[i] : kvars[0];
    running = delta ? running + step : step;
    total += running;
    out.on.push_back({step, rs[i], xls[i]});
  }
  if (by_cuf)
    out.microfarads = total;
  else
    out.kvar = total;
  return out;
}

// Steps with a series `r` or `xl`, rated at the circuit's frequency, are the
// admittance OpenDSS solves (returned per phase of the wye): each step's
// reactance and resistance in series with its capacitance, the steps in
// parallel. A three-phase delta bank of one step on is solved as the wye of
// a third of each branch's capacitive reactance and the step's series
// impedance, its neutral (`neutral`, to ground) grounded through 2 ppm of
// the wye's susceptance. Elsewhere the series part is named and kept in
// extras, and nothing is returned.
template <const auto& Table, class View>
std::optional<std::complex<double>> series_admittance(
    ReadContext& ctx, const RawObject& o, View& v, const std::optional<CapacitorSteps>& steps,
    bool delta, std::uint64_t phases, std::size_t n, double rated, double v2,
    std::complex<double>& neutral) {
  constexpr Places<Table> at;
  std::optional<std::complex<double>> result;
  const bool series = steps && steps->series();
  const bool delta_taken = delta && phases == 3 && n == 3 && steps && steps->on.size() == 1;
  if (series && (!delta || delta_taken) && rated == ctx.t.base_frequency) {
    const double w = 2.0 * std::numbers::pi * ctx.t.base_frequency;
    const double wye = delta ? 3.0 : 1.0;
    std::complex<double> y = 0;
    for (const CapacitorSteps::Step& st : steps->on) {
      const double bc = wye * (std::isnan(steps->microfarads)
                                   ? st.rating * 1000.0 / static_cast<double>(phases) / v2
                                   : w * st.rating * 1e-6);
      if (!(bc != 0) || !std::isfinite(bc)) continue;
      const std::complex<double> z(st.r, st.xl - 1.0 / bc);
      y += st.r + std::fabs(st.xl) > 0 ? 1.0 / z : std::complex<double>(0, bc);
      if (delta) neutral += std::complex<double>(0, 2e-6 * bc);
    }
    result = y;
    v.mark(at("r"));
    v.mark(at("xl"));
  } else if (series) {
    ctx.push(codes::READ_DSS_VALUE_UNSUPPORTED,
             "capacitor " + std::string(o.name) + ": the series `r` and `xl` of its steps (" +
                 (delta && !delta_taken ? "delta, other than three phases of one step on"
                                        : "rated at another frequency") +
                 ") are not in its admittance; kept in extras");
  }
  if (const RawProperty* h = v.peek(at("harm")); h && number(ctx, h).value_or(0) != 0)
    ctx.push(codes::READ_DSS_VALUE_UNSUPPORTED,
             "capacitor " + std::string(o.name) +
                 ": the series reactance its `harm` tunes is not in its admittance; kept in "
                 "extras");
  return result;
}

// The conductance and susceptance of a shunt of `kvar` (or of its steps'
// series admittance per phase of the wye); false for a delta whose terminal
// map has no branches or names ground.
bool shunt_matrices(Matrix& g, Matrix& b, const ShuntClass& k, bool delta,
                    const std::vector<std::int32_t>& labels, std::size_t n, std::uint64_t phases,
                    const std::optional<std::complex<double>>& series_y,
                    std::complex<double> neutral, double kvar, double v2, double scale) {
  if (delta) {
    const auto pairs = winding_pairs(n, phases);
    bool grounded = false;
    for (std::size_t i = 0; i < n; ++i) grounded = grounded || labels[i] == 0;
    if (pairs.empty() || grounded) return false;
    if (series_y) {
      const std::complex<double> y = *series_y, off = -y * y / (3.0 * y + neutral);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
          const std::complex<double> e = i == j ? y + off : off;
          g[i][j] = e.real(), b[i][j] = e.imag();
        }
    } else {
      const double each = k.sign * kvar * 1000.0 / static_cast<double>(pairs.size()) / v2 * scale;
      for (auto [i, j] : pairs) {
        b[i][i] += each;
        b[j][j] += each;
        b[i][j] -= each;
        b[j][i] -= each;
      }
    }
  } else if (series_y) {
    for (std::size_t i = 0; i < phases && i < n; ++i)
      g[i][i] = series_y->real(), b[i][i] = series_y->imag();
  } else {
    const double each = k.sign * kvar * 1000.0 / static_cast<double>(phases) / v2 * scale;
    for (std::size_t i = 0; i < phases && i < n; ++i) b[i][i] = each;
  }
  return true;
}

// `phases_read`: the phase count a pass before already read from this object
// (so that a clamped count is reported once), or null to read it here.
template <const auto& Table, class View>
void type_shunt(ReadContext& ctx, const RawObject& o, View& v, Places<Table> places,
                const ShuntClass& k, const std::optional<std::uint64_t>* phases_read = nullptr) {
  constexpr Places<Table> at;
  const std::string_view cls = k.class_name;
  std::uint64_t phases = 0;
  const RawProperty* phases_property = v.get(at("phases"));
  if (auto c = phases_read ? *phases_read : read_count(ctx, phases_property)) {
    phases = *c;
  } else {
    note_default(ctx, cls, o.name, "phases");
    phases = k.default_phases;
  }
  if (phases == 0)
    return untyped_with(ctx, o, cls, "nonpositive `phases` value is not a typed shunt");
  const bool delta = is_delta(v.get(at("conn")));
  const BusSpecView b1 = bus_of(v, at("bus1"));
  if (const RawProperty* b2 = v.get(at("bus2"))) {
    if (!bus2_grounds_bus1(b1.bus, parse_bus_spec(b2->value), phases))
      return untyped_with(ctx, o, cls,
                          "series " + std::string(k.plural) + " (bus2) are not typed yet");
  }
  if (phases == 1 && delta && b1.nodes.size() <= 1)
    return untyped_with(ctx, o, cls, "single phase delta shunt needs two bus nodes");
  double kvar = k.default_kvar;
  bool kvar_read = false;
  if (const RawProperty* q = v.get(at("kvar"))) {
    auto r = parse_number_list(q->value, q->quoted, ctx.variables());
    if (r.index() == 0 && !std::get<0>(r).empty()) kvar = std::get<0>(r)[0], kvar_read = true;
  }
  std::optional<CapacitorSteps> steps;
  if constexpr (std::is_same_v<Places<Table>, Places<kCapacitorProperties>>) {
    steps = capacitor_steps(ctx, o, v, k.default_kvar, delta);
    if (steps && std::isnan(steps->microfarads)) kvar = steps->kvar;
  }
  if (!kvar_read && !(steps && !std::isnan(steps->microfarads))) note_default(ctx, cls, o.name, "kvar");
  double kv = k.default_kv;
  if (auto x = number(ctx, v.get(at("kv"))))
    kv = *x;
  else
    note_default(ctx, cls, o.name, "kv");
  double volts = kv * 1000.0;
  if (!delta && (phases == 2 || phases == 3)) volts /= std::sqrt(3.0);
  const double v2 = volts * volts;
  if (!(std::isfinite(volts) && volts > 0 && std::isfinite(v2) && v2 != 0))
    return untyped_with(ctx, o, cls, "invalid `kv` value is not a typed shunt");
  std::uint64_t p = phases, c = phases + 1, u = phases;
  if (delta) {
    if (phases == 1)
      p = 1, c = 2, u = 2;
    else if (phases == 2)
      p = 2, c = 3, u = 3;
    else
      p = c = u = phases;
  }
  // The map is built (and the bus registered) only once the shunt is known
  // to type; a delta map with a ground label is the last rejection, so
  // it is tested on a dry copy first.
  std::vector<std::int32_t> labels(c);
  for (std::uint64_t i = 0; i < c; ++i) labels[i] = i < p ? static_cast<std::int32_t>(i + 1) : 0;
  for (std::size_t i = 0; i < b1.nodes.size() && i < c; ++i)
    labels[i] = b1.nodes[i] < 0 ? 0 : b1.nodes[i];
  const std::size_t n = std::min<std::uint64_t>(u, c);
  if (!reserve_matrices(ctx, n, 2)) return matrices_over_budget(ctx, o, n);
  // Rated at another frequency than the circuit's (its own `basefreq`, else
  // the one in force when it was made), its susceptance is the one OpenDSS
  // gives it at the circuit's: a capacitance's grows with the frequency, an
  // inductance's falls.
  double rated = ctx.t.base_frequency;
  const std::optional<double> own = number(ctx, v.peek(at("basefreq")));
  if (own && *own > 0 && std::isfinite(*own))
    rated = *own;
  else if (!ctx.frequency_settings.empty())
    rated = frequency_when_made(ctx, o);
  if (steps && !std::isnan(steps->microfarads)) {
    // Its capacitance as the kvar it gives at its rated frequency and kv.
    const double branches =
        delta ? static_cast<double>(winding_pairs(n, phases).size()) : static_cast<double>(phases);
    kvar = 2.0 * std::numbers::pi * rated * steps->microfarads * 1e-6 * v2 * branches / 1000.0;
  }
  const double ratio = ctx.t.base_frequency / rated;
  const double scale = k.sign > 0 ? ratio : 1.0 / ratio;
  std::complex<double> neutral = 0;  // the delta's neutral to ground
  std::optional<std::complex<double>> series_y;  // per phase of the wye
  if constexpr (std::is_same_v<Places<Table>, Places<kCapacitorProperties>>)
    series_y = series_admittance<Table>(ctx, o, v, steps, delta, phases, n, rated, v2, neutral);
  Matrix b = zero_matrix(n);
  Matrix g = zero_matrix(n);
  if (!shunt_matrices(g, b, k, delta, labels, n, phases, series_y, neutral, kvar, v2, scale))
    return untyped_with(ctx, o, cls, "delta shunt terminal map is not typed");
  DistShunt s;
  s.name = o.name;
  s.bus = b1.bus;
  s.terminal_map = terminal_map(ctx, b1, p, c, u);
  s.g = std::move(g);
  s.b = std::move(b);
  s.extras = v.unrequested();
  kv_phases_conn_extras(ctx, v, places, s.extras, phases, kv);
  s.extras.insert_or_assign("kvar", num_or_null(kvar));
  if (delta) s.extras.insert_or_assign("conn", Value("delta"));
  if (!own && rated != ctx.t.base_frequency) s.extras.insert_or_assign("basefreq", Value(rated));
  ctx.t.shunts.push_back(std::move(s));
}

// A reactor between two buses, of `r` and `x` ohms in series per phase, is
// the line OpenDSS makes of it: a line of one metre on a line code of its
// own holding those impedances (no shunt), its ratings those of the reactor.
template <class View>
void series_reactor(ReadContext& ctx, const RawObject& o, View& v, const BusSpecView& b1,
                    const RawProperty& bus2, std::uint64_t p, double r, double x) {
  const std::string code = "_reactor_" + std::string(o.name);
  if (!ctx.line_keys_made) {
    for (const DistLine& l : ctx.t.lines) ctx.line_keys.insert(lower(l.name));
    ctx.line_keys_made = true;
  }
  if (!ctx.line_keys.insert(lower(o.name)).second)
    return untyped_with(ctx, o, "reactor", "series reactor named as a line is not typed");
  if (!reserve_matrices(ctx, p, 6)) return matrices_over_budget(ctx, o, p);
  const BusSpecView b2 = bus_spec_of(bus2.value);
  ctx.series_grounds = true;
  DistLine l;
  l.name = o.name;
  l.bus_from = b1.bus;
  l.bus_to = b2.bus;
  l.terminal_map_from = terminal_map(ctx, b1, p, p, p);
  l.terminal_map_to = terminal_map(ctx, b2, p, p, p);
  l.linecode = code;
  l.length = 1.0;
  DistLineCode lc;
  lc.name = code;
  lc.n_conductors = p;
  lc.r_series = zero_matrix(p);
  lc.x_series = zero_matrix(p);
  for (std::size_t i = 0; i < p; ++i) lc.r_series[i][i] = r, lc.x_series[i][i] = x;
  lc.g_from = zero_matrix(p);
  lc.b_from = zero_matrix(p);
  lc.g_to = zero_matrix(p);
  lc.b_to = zero_matrix(p);
  lc.i_max = Floats(p, number_or_default(ctx, v, kReactorPlaces("emergamps"), 600.0));
  l.extras = v.unrequested();
  ctx.t.linecodes.push_back(std::move(lc));
  ctx.code_places.clear();
  ctx.t.lines.push_back(std::move(l));
}

template <class View>
void reactor(ReadContext& ctx, const RawObject& o, View& v) {
  constexpr auto at = kReactorPlaces;
  // The kvar form goes through the shunt typing with a view of its own,
  // so that what this pass looked at stays unrequested there.
  const std::optional<std::uint64_t> phases_read = read_count(ctx, v.get(at("phases")));
  auto as_shunt = [&] {
    View w = v.again();
    type_shunt(ctx, o, w, at, kReactor, &phases_read);
  };
  std::uint64_t p = 0;
  if (auto c = phases_read) {
    p = *c;
  } else {
    note_default(ctx, o.class_name, o.name, "phases");
    p = 3;
  }
  if (p == 0)
    return untyped_with(ctx, o, "reactor", "nonpositive `phases` value is not a typed shunt");
  const BusSpecView b1 = bus_of(v, at("bus1"));
  bool grounding = false;
  const RawProperty* series_to = nullptr;
  if (const RawProperty* b2p = v.get(at("bus2"))) {
    const BusSpec b2 = parse_bus_spec(b2p->value);
    if (lower(b1.bus) == lower(b2.bus) && b1.nodes.size() == 1 && b2.nodes.size() == 1 &&
        b2.nodes[0] <= 0) {
      grounding = true;
      p = 1;
    } else if (bus2_grounds_bus1(b1.bus, b2, p)) {
      grounding = true;
    } else if (lower(b1.bus) != lower(b2.bus)) {
      series_to = b2p;
    } else {
      return untyped_with(ctx, o, "reactor", "series reactors (bus2) are not typed yet");
    }
  }
  if (series_to && !v.has_any_named())
    return untyped_with(ctx, o, "reactor", "series reactors (bus2) are not typed yet");
  if (!v.has_any_named()) return as_shunt();
  for (Prop f : {at("rmatrix"), at("xmatrix"), at("z1"), at("z2"), at("z0"), at("z"),
                 at("rcurve"), at("lcurve"), at("lmh"), at("rp"), at("parallel")})
    if (v.peek(f))
      return untyped_with(ctx, o, "reactor",
                          "impedance form (`" + std::string(f.name) + "`) is not typed yet");
  const RawProperty* rp = v.get(at("r"));
  const RawProperty* xp = v.get(at("x"));
  if (!rp && !xp) {
    if (series_to)
      return untyped_with(ctx, o, "reactor",
                          "series reactors (bus2) are not typed yet");
    return as_shunt();
  }
  // Without `bus2` a wye reactor of `r` and `x` is a shunt to ground, each
  // phase of that impedance, as OpenDSS connects it (bus2 = bus1.0.0.0).
  if (!grounding && !series_to && !is_delta(v.peek(at("conn"))) && !v.peek(at("kvar")))
    grounding = true;
  if (!grounding && !series_to)
    return untyped_with(
        ctx, o, "reactor",
        std::string("impedance form (`") + (rp ? "r" : "x") + "`) is not typed yet");
  const auto r = rp ? number(ctx, rp) : std::optional<double>(0.0);
  const auto x = xp ? number(ctx, xp) : std::optional<double>(0.0);
  if (!r || !x) return untyped_with(ctx, o, "reactor", "`r`/`x` does not evaluate to a number");
  if (series_to) return series_reactor(ctx, o, v, b1, *series_to, p, *r, *x);
  const double d = *r * *r + *x * *x;
  if (d == 0)
    return untyped_with(ctx, o, "reactor", "zero impedance grounding reactor is not a typed shunt");
  if (!reserve_matrices(ctx, p, 2)) return matrices_over_budget(ctx, o, p);
  DistShunt s;
  s.name = o.name;
  s.bus = b1.bus;
  s.terminal_map = terminal_map(ctx, b1, p, p + 1, p);
  s.g = zero_matrix(p);
  s.b = zero_matrix(p);
  for (std::size_t i = 0; i < p; ++i) {
    s.g[i][i] = *r / d;
    s.b[i][i] = -*x / d;
  }
  s.extras = v.unrequested();
  ctx.t.shunts.push_back(std::move(s));
}

template <class View>
void generator(ReadContext& ctx, const RawObject& o, View& v) {
  constexpr auto at = kGenerator;
  constexpr Prop kw_p = at("kw"), pf_p = at("pf"), kvar_p = at("kvar");
  const std::uint64_t p = count_or_default(ctx, v, at("phases"), 3);
  const bool delta = is_delta(v.peek(at("conn")));
  double kw = 1000.0, kvar = 60.0, pf = 0.88;
  bool kw_stated = false, pf_stated = false;
  auto kvar_from_pf = [&] {
    if (pf != 0) kvar = std::copysign(kw * std::fabs(std::tan(std::acos(pf))), pf);
  };
  for (const RawProperty& rp : o.properties) {
    const bool is_kw = View::is(rp, kw_p), is_pf = View::is(rp, pf_p);
    if (!is_kw && !is_pf && !View::is(rp, kvar_p)) continue;
    auto x = eval(ctx, rp.value, rp.quoted);
    if (!x) continue;
    if (is_kw) {
      kw = *x, kw_stated = true;
      kvar_from_pf();
    } else if (is_pf) {
      pf = *x, pf_stated = true;
      kvar_from_pf();
    } else {
      kvar = *x;
      const double h = std::hypot(kw, kvar);
      pf = h == 0 ? 1.0 : kw / h;
      if (kw * kvar < 0) pf = -pf;
      pf_stated = true;
    }
  }
  if (!kw_stated) note_default(ctx, o.class_name, o.name, "kw");
  if (!pf_stated) note_default(ctx, o.class_name, o.name, "kvar");
  v.mark(kw_p);
  v.mark(kvar_p);
  v.mark(pf_p);
  const double kv = number_or_default(ctx, v, at("kv"),
                                      v.peek(at("conn")) ? 12.47 : p == 1 ? 7.2 : kUnsetKvSolved);
  const double pd = p ? static_cast<double>(p) : 1.0;
  DistGenerator g;
  g.name = o.name;
  if (auto q = number(ctx, v.get(at("maxkvar")))) g.q_max = Floats(p, *q * 1000.0 / pd);
  if (auto q = number(ctx, v.get(at("minkvar")))) g.q_min = Floats(p, *q * 1000.0 / pd);
  const BusSpecView b = bus_of(v, at("bus1"));
  g.bus = b.bus;
  const std::uint64_t c = (p == 3 && delta) ? 3 : p + 1;
  g.terminal_map = terminal_map(ctx, b, p, c, c);
  g.configuration = configuration(p, delta);
  g.p_nom.assign(p, kw * 1000.0 / pd);
  g.q_nom.assign(p, kvar * 1000.0 / pd);
  g.extras = v.unrequested();
  kv_phases_conn_extras(ctx, v, at, g.extras, p, kv);
  ctx.t.generators.push_back(std::move(g));
}

}  // namespace

void read_loads(ReadContext& ctx) {
  const std::size_t n = count_class(ctx, "load");
  core::memory::reserve_table(ctx.t.loads, ctx.t.loads.size() + n);
  ctx.load_buses.reserve(ctx.load_buses.size() + n);
  for (const RawObject* o : objects_of(ctx, "load"))
    if (!ctx.slot_road || !plain_load(ctx, *o))
      with_view(ctx, *o, Places<kLoadProperties>{}, [&](auto& v) { load(ctx, *o, v); });
}

void read_capacitors(ReadContext& ctx) {
  for_class(ctx, kCapacitorPlaces, [&](const RawObject& o, auto& v) { type_shunt(ctx, o, v, kCapacitorPlaces, kCapacitor); });
}

void read_reactors(ReadContext& ctx) {
  for_class(ctx, kReactorPlaces, [&](const RawObject& o, auto& v) { reactor(ctx, o, v); });
}

void read_generators(ReadContext& ctx) {
  for_class(ctx, kGenerator, [&](const RawObject& o, auto& v) { generator(ctx, o, v); });
}

}  // namespace kelvane::dist::format::dss::read
