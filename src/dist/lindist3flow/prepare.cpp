/*
 * Rewrites a copy of a multiconductor network into simpler elements and logs the conversions as a
 * list of actions. prepare drives it, and the policy decides how far it goes: Reject converts
 * nothing, the other policies lower capacitors, neutrals, switches and line shunts, and
 * Approximate and Permissive also replace loads, inverters and controls. The step functions edit
 * the tables in place, append to one shared action list and return an optional message, which
 * stops the run when present. A failure drops the half-edited copy, so the caller's network is
 * untouched.
 */
#include "dist/lindist3flow/prepare.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/num/format.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/text.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::lindist3flow {

using namespace model;
using core::json::Value;
using core::num::u64_text;
using Policy = LinDist3FlowUnsupportedPolicy;
using Kind = PreparationActionKind;

// Indexes the array by the enum's integer value, so the strings must stand in the order of the
// enumerators. A new policy needs an entry here and in the list in policy_from_text; without the
// first, the read runs past the array.
std::string_view text(Policy p) {
  constexpr std::string_view t[] = {"reject", "lower", "approximate", "permissive"};
  return t[static_cast<std::size_t>(p)];
}

// Inverts text(Policy) by comparing against its output, so each spelling is held in one place. The
// match is exact: "lower" gives Policy::Lower, while "Lower" gives nullopt.
std::optional<Policy> policy_from_text(std::string_view s) {
  for (auto p : {Policy::Reject, Policy::Lower, Policy::Approximate, Policy::Permissive})
    if (text(p) == s) return p;
  return std::nullopt;
}

// Same indexing rule as for the policies: the order of the strings must follow the order of the
// enumerators. The result becomes the "kind" value in the preparation record.
std::string_view text(Kind k) {
  constexpr std::string_view t[] = {"neutral_kron_reduced",   "open_switch_omitted",
                                    "closed_switch_lowered",  "line_shunt_lowered",
                                    "capacitor_lowered",      "load_approximated",
                                    "ibr_approximated",       "static_control_frozen",
                                    "untyped_object_omitted", "initial_point_omitted"};
  return t[static_cast<std::size_t>(k)];
}

// Tries the base name first, then adds a counter that starts at 2: if "a" and "a-2" are taken, the
// result is "a-3". taken must hold folded names, as names_of builds them, because the candidate is
// folded before the lookup. The returned name keeps its own spelling and is not added to taken.
std::string unique_name(std::string_view base, const std::set<std::string, std::less<>>& taken) {
  std::string candidate(base);
  for (std::uint64_t k = 2; taken.contains(fold(candidate)); ++k)
    candidate = std::string(base) + "-" + u64_text(k);
  return candidate;
}

// Adds an element of value x between positions i and j in nodal form: plus x on both diagonals,
// minus x on both off-diagonals. Rows i and j still sum to what they did before, so equal voltages
// at both ends draw nothing through it. Repeated calls accumulate, which the wye and delta cases
// rely on.
void stamp_branch(Matrix& m, std::size_t i, std::size_t j, double x) {
  m[i][i] += x;
  m[j][j] += x;
  m[i][j] -= x;
  m[j][i] -= x;
}

// A single value is repeated for all n phases, and a list of length n is taken as it is. Any other
// length, an empty list included, yields a message and no values, so callers must test failure
// before reading them.
Expanded expand_per_phase(const Floats& values, std::size_t n, std::string_view what) {
  if (values.size() == 1) return {Floats(n, values[0]), {}};
  if (values.size() == n) return {values, {}};
  return {{},
          std::string(what) + " has length " + u64_text(values.size()) + ", expected 1 or " +
              u64_text(n)};
}

// Removes the constant-current share by linearising in squared voltage. With v in per unit of
// nominal, v is about (1 + v²)/2 near v = 1, so half of the share moves to the squared term and
// half to the constant term. Fractions 0.2, 0.6 and 0.2 become 0.5 squared and 0.5 constant; the
// sum, and so the power at nominal voltage, is unchanged.
ZipSplit zip_without_current(const Floats& impedance, const Floats& current, const Floats& power,
                             std::size_t n) {
  auto z = expand_per_phase(impedance, n, "ZIP impedance fraction");
  if (z.failure) return {{}, {}, z.failure};
  auto i = expand_per_phase(current, n, "ZIP current fraction");
  if (i.failure) return {{}, {}, i.failure};
  auto p = expand_per_phase(power, n, "ZIP power fraction");
  if (p.failure) return {{}, {}, p.failure};
  ZipSplit out;
  for (std::size_t k = 0; k < n; ++k) {
    out.squared.push_back(z.values[k] + i.values[k] / 2);
    out.constant.push_back(p.values[k] + i.values[k] / 2);
  }
  return out;
}

// Keeps the actions in the order they were logged. "details" and "target" are left out when empty
// or unset, so a reader has to treat both as optional.
Value preparation_record_json(Policy policy, const std::vector<PreparationAction>& actions) {
  Value::Array list;
  list.reserve(actions.size());
  for (const auto& a : actions) {
    Value::Object o;
    if (!a.details.empty()) kron::put_details(o, a.details);
    o.insert_or_assign("kind", Value(text(a.kind)));
    o.insert_or_assign("source", Value(a.source));
    if (a.target) o.insert_or_assign("target", Value(*a.target));
    list.emplace_back(std::move(o));
  }
  Value::Object rec;
  rec.insert_or_assign("actions", Value(std::move(list)));
  rec.insert_or_assign("policy", Value(text(policy)));
  return Value(std::move(rec));
}

namespace {

std::string tick(std::string_view s) {
  return std::string("`").append(s) + "`";
}

// Collects folded names for unique_name. Names that differ only in ways fold removes share one
// entry.
template <class T>
std::set<std::string, std::less<>> names_of(const std::vector<T>& table) {
  std::set<std::string, std::less<>> out;
  for (const auto& e : table) out.insert(fold(e.name));
  return out;
}

Extras details(std::initializer_list<std::pair<const char*, Value>> items) {
  Extras e;
  for (auto& [k, v] : items) e.insert_or_assign(k, v);
  return e;
}

bool all_zero(const Matrix& m) {
  for (const auto& row : m)
    for (double v : row)
      if (v != 0.0) return false;  // NaN counts as non-zero
  return true;
}

// Looks at each row as well as the row count, since rows are separate lists that may differ in
// length. This makes later n by n indexing valid.
bool square_of(const Matrix& m, std::size_t n) {
  if (m.size() != n) return false;
  for (const auto& row : m)
    if (row.size() != n) return false;
  return true;
}

Matrix scaled(Matrix m, double f) {
  for (auto& row : m)
    for (double& v : row) v *= f;
  return m;
}

using Actions = std::vector<PreparationAction>;

// The dense matrices a lowering creates are bounded: a capacitor or switch of
// more conductors than this is refused rather than allocated.
constexpr std::size_t kMaxLoweredConductors = 256;
using Failure = std::optional<std::string>;

// Replaces each capacitor with a shunt of zero conductance whose susceptance matrix gives the
// rated reactive power at nominal voltage. The table is moved out and cleared first, so the result
// holds shunts only. The first capacitor that cannot be converted ends the step with a message.
Failure lower_capacitors(MulticonductorNetworkTables& t, Actions& actions) {
  auto taken = names_of(t.shunts);
  std::vector<DistCapacitor> caps = std::move(t.capacitors);
  t.capacitors.clear();
  for (const auto& c : caps) {
    const std::size_t n = c.terminal_map.size();
    const double q = c.q_rated, v = c.v_nom;
    // The voltage must be positive because its square is a divisor below. An empty terminal map
    // must stop here too, since the wye case computes n - 1 on an unsigned value.
    if (!std::isfinite(q) || !std::isfinite(v) || !(v > 0) || n == 0)
      return "capacitor " + tick(c.name) + " has invalid rating, nominal voltage, or terminal map";
    if (n > kMaxLoweredConductors)
      return "capacitor " + tick(c.name) + " has " + u64_text(n) + " terminals, more than the " +
             u64_text(kMaxLoweredConductors) + " a lowered shunt carries";
    Matrix b(n, Floats(n, 0.0));
    auto unsupported = [&] {
      return "capacitor " + tick(c.name) + " " +
             (c.configuration == DistConfiguration::Delta         ? "Delta"
              : c.configuration == DistConfiguration::SinglePhase ? "SinglePhase"
                                                                  : "Wye") +
             " connection with " + u64_text(n) + " terminals is not supported";
    };
    switch (c.configuration) {
      case DistConfiguration::Wye:
        // With one terminal there is no second position to stamp against, so the whole rating goes
        // on the diagonal and v is used directly, without the division by the square root of 3.
        if (n == 1) {
          b[0][0] = q / (v * v);
        } else {
          // With several terminals the last one is the common point, and v is taken as
          // line-to-line. The rating is split over n - 1 branches: q = 900, v = 30 and n = 4 give
          // vp² = 300 and 900 / 3 / 300 = 1 per branch.
          const double vp = v / std::sqrt(3.0);
          const double each = q / static_cast<double>(n - 1) / (vp * vp);
          for (std::size_t k = 0; k + 1 < n; ++k) stamp_branch(b, k, n - 1, each);
        }
        break;
      case DistConfiguration::Delta:
        if (n != 3) return unsupported();
        // Each of the three pairs sees the full v, so each carries a third of the rating. With q =
        // 900 and v = 10 a branch gets 900 / 300 = 3, and 3 branches times 3 times 10² returns
        // 900.
        for (auto [i, j] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{2, 0}})
          stamp_branch(b, i, j, q / (3 * v * v));
        break;
      case DistConfiguration::SinglePhase:
        if (n != 2) return unsupported();
        stamp_branch(b, 0, 1, q / (v * v));
        break;
    }
    DistShunt s;
    s.name = unique_name("__l3f-capacitor-" + c.name, taken);
    s.bus = c.bus;
    s.terminal_map = c.terminal_map;
    s.g = Matrix(n, Floats(n, 0.0));
    s.b = std::move(b);
    actions.push_back({Kind::CapacitorLowered, "capacitor." + c.name, "shunt." + s.name, {}});
    t.shunts.push_back(std::move(s));
  }
  return {};
}

// Drops open switches and turns each closed one into a line with its own all-zero linecode. Open
// switches are logged without a target and skip the checks, so odd terminal maps on them do not
// cause a failure.
Failure lower_switches(MulticonductorNetworkTables& t, Actions& actions) {
  auto line_names = names_of(t.lines);
  auto code_names = names_of(t.linecodes);
  std::vector<DistSwitch> switches = std::move(t.switches);
  t.switches.clear();
  for (auto& s : switches) {
    if (s.open) {
      actions.push_back({Kind::OpenSwitchOmitted, "switch." + s.name, std::nullopt, {}});
      continue;
    }
    const std::size_t n = s.terminal_map_from.size();
    if (n == 0 || n != s.terminal_map_to.size())
      return "closed switch " + tick(s.name) + " has empty or unequal terminal maps";
    if (n > kMaxLoweredConductors)
      return "closed switch " + tick(s.name) + " has " + u64_text(n) +
             " conductors, more than the " + u64_text(kMaxLoweredConductors) +
             " a lowered line carries";
    // Limits are optional, but when present they need one entry per conductor, as they are copied
    // to the line unchanged.
    if (s.i_max && s.i_max->size() != n)
      return "closed switch " + tick(s.name) +
             " current limits do not align with its terminal maps";
    DistLineCode c;
    c.name = unique_name("__l3f-switch-" + s.name + "-ideal", code_names);
    c.n_conductors = n;
    // All six matrices are zero, so the line has no impedance and no shunt. The length of 1.0 set
    // below therefore scales nothing, and lower_line_shunts later skips both ends of this line.
    c.r_series = c.x_series = c.g_from = c.b_from = c.g_to = c.b_to = Matrix(n, Floats(n, 0.0));
    DistLine l;
    l.name = unique_name("__l3f-switch-" + s.name, line_names);
    l.bus_from = s.bus_from;
    l.bus_to = s.bus_to;
    l.terminal_map_from = s.terminal_map_from;
    l.terminal_map_to = s.terminal_map_to;
    l.linecode = c.name;
    l.length = 1.0;
    l.i_max = s.i_max;
    actions.push_back({Kind::ClosedSwitchLowered, "switch." + s.name, "line." + l.name,
                       details({{"flow_identity", Value("independent_contact_flow")}})});
    t.linecodes.push_back(std::move(c));
    t.lines.push_back(std::move(l));
  }
  return {};
}

// Moves the shunt part of each line to separate shunts at its two ends, then clears it in the
// linecodes. The order matters: several lines may share a linecode, so the matrices may be zeroed
// only after the last line has been read.
Failure lower_line_shunts(MulticonductorNetworkTables& t, Actions& actions) {
  auto taken = names_of(t.shunts);
  std::vector<DistShunt> created;
  core::table::TextHashMap<const DistLineCode*> codes;
  codes.reserve(t.linecodes.size());
  // Lookup goes by folded name, and try_emplace keeps the first of several equal names. The map
  // holds pointers into t.linecodes, so that vector must not grow or shrink while the map is in
  // use.
  for (const auto& c : t.linecodes) codes.try_emplace(fold(c.name), &c);
  for (const auto& l : t.lines) {
    auto found = codes.find(fold(l.linecode));
    const DistLineCode* code = found == codes.end() ? nullptr : found->second;
    if (!code) return "line " + tick(l.name) + " names missing linecode " + tick(l.linecode);
    const std::size_t n = l.terminal_map_from.size();
    if (l.terminal_map_to.size() != n || !square_of(code->g_from, n) ||
        !square_of(code->b_from, n) || !square_of(code->g_to, n) || !square_of(code->b_to, n))
      return "line " + tick(l.name) + " shunt matrices do not align with its terminal maps";
    // Holds references to the linecode and the line, so one loop body serves both ends without
    // copying matrices. Both must outlive the loop.
    struct End {
      const Matrix& g;
      const Matrix& b;
      const std::string& bus;
      const TerminalMap& map;
      const char* end;
    };
    for (End e : {End{code->g_from, code->b_from, l.bus_from, l.terminal_map_from, "from"},
                  End{code->g_to, code->b_to, l.bus_to, l.terminal_map_to, "to"}}) {
      // An end with nothing to carry gets no shunt and no action, so a line can yield zero, one or
      // two shunts.
      if (all_zero(e.g) && all_zero(e.b)) continue;
      DistShunt s;
      s.name = unique_name("__l3f-line-" + l.name + "-" + e.end + "-shunt", taken);
      s.bus = e.bus;
      s.terminal_map = e.map;
      // Linecode values are per unit of length, while a shunt carries totals: an entry of 0.002 on
      // a line of length 3 becomes 0.006.
      s.g = scaled(e.g, l.length);
      s.b = scaled(e.b, l.length);
      actions.push_back({Kind::LineShuntLowered, "line." + l.name, "shunt." + s.name, {}});
      created.push_back(std::move(s));
    }
  }
  for (auto& s : created) t.shunts.push_back(std::move(s));
  // Covers unused linecodes as well, so none keeps a shunt part after this step.
  for (auto& c : t.linecodes) {
    const std::size_t n = c.n_conductors;
    // Bounded by the table sizes already held: the zero matrices replace
    // matrices of the same declared order.
    const std::size_t k = std::min<std::size_t>(n, std::max(c.g_from.size(), c.r_series.size()));
    c.g_from = c.b_from = c.g_to = c.b_to = Matrix(k, Floats(k, 0.0));
  }
  return {};
}

// Current shares up to this magnitude count as zero, and the load then keeps its model.
constexpr double kEpsilon = 2.220446049250313e-16;

// Replaces voltage dependence that is not affine in squared voltage with a ZIP model whose current
// shares are zero. The load keeps its name, so source and target of the action are the same.
// Active and reactive parts are handled separately, as their lists may differ in length.
Failure approximate_loads(MulticonductorNetworkTables& t, Actions& actions) {
  for (auto& load : t.loads) {
    const std::size_t np = load.p_nom.size(), nq = load.q_nom.size();
    // Copied out before the model is replaced, because the new model needs the same nominal
    // voltages.
    const Floats v_nom = voltage_model_v_nom(load.voltage_model);
    std::optional<ZipModel> zip;
    if (auto* z = std::get_if<ZipModel>(&load.voltage_model)) {
      bool small = true;
      for (double x : z->shares->alpha_i)
        if (std::abs(x) > kEpsilon) small = false;
      for (double x : z->shares->beta_i)
        if (std::abs(x) > kEpsilon) small = false;
      // Without a current share a ZIP load is affine already, so it stays unchanged and unlogged.
      if (small) continue;
      auto a = zip_without_current(z->shares->alpha_z, z->shares->alpha_i, z->shares->alpha_p, np);
      if (a.failure) return a.failure;
      auto b = zip_without_current(z->shares->beta_z, z->shares->beta_i, z->shares->beta_p, nq);
      if (b.failure) return b.failure;
      zip = ZipModel{v_nom,
                     std::move(a.squared),
                     Floats(np, 0.0),
                     std::move(a.constant),
                     std::move(b.squared),
                     Floats(nq, 0.0),
                     std::move(b.constant)};
    } else if (std::holds_alternative<ConstantCurrentModel>(load.voltage_model)) {
      // Pure constant current is a current share of 1, which splits into 0.5 squared and 0.5
      // constant by the rule in zip_without_current.
      zip = ZipModel{v_nom,           Floats(np, 0.5), Floats(np, 0.0), Floats(np, 0.5),
                     Floats(nq, 0.5), Floats(nq, 0.0), Floats(nq, 0.5)};
    } else if (auto* e = std::get_if<ExponentialModel>(&load.voltage_model)) {
      auto g = expand_per_phase(e->exponents->gamma_p, np, "active exponent");
      if (g.failure) return g.failure;
      auto h = expand_per_phase(e->exponents->gamma_q, nq, "reactive exponent");
      if (h.failure) return h.failure;
      // The share lists start empty and are filled per phase below. Since v^x equals (v²)^(x/2),
      // its tangent at nominal is 1 - x/2 + (x/2)v². An exponent of 1.5 gives 0.75 squared and
      // 0.25 constant; one above 2 gives a negative constant share, which is kept.
      ZipModel z{v_nom, {}, Floats(np, 0.0), {}, {}, Floats(nq, 0.0), {}};
      ZipShares& s = z.shares.mut();
      for (double x : g.values) {
        s.alpha_z.push_back(x / 2);
        s.alpha_p.push_back(1 - x / 2);
      }
      for (double x : h.values) {
        s.beta_z.push_back(x / 2);
        s.beta_p.push_back(1 - x / 2);
      }
      zip = std::move(z);
    } else {
      continue;  // constant power and constant impedance are affine already
    }
    load.voltage_model = std::move(*zip);
    actions.push_back({Kind::LoadApproximated, "load." + load.name, "load." + load.name,
                       details({{"method", Value("first_order_squared_voltage_at_nominal")}})});
  }
  return {};
}

// Turns each inverter-based resource into a static generator. All of them must map: one with bad
// ratings, an unmapped topology or one-sided bounds fails the whole step.
Failure approximate_ibrs(MulticonductorNetworkTables& t, Actions& actions) {
  std::vector<DistIbr> ibrs = std::move(t.ibrs);
  t.ibrs.clear();
  auto taken = names_of(t.generators);
  for (auto& r : ibrs) {
    const std::string owner = "IBR " + tick(r.name);
    const std::size_t ns = r.s_max.size(), nt = r.terminal_map.size();
    bool ratings = ns > 0;
    for (double s : r.s_max)
      if (!std::isfinite(s) || !(s > 0)) ratings = false;
    if (!ratings) return owner + " has invalid phase ratings";
    DistConfiguration conf;
    // The wye case needs one rating per terminal, and a single terminal with a single rating
    // counts as wye whatever its topology. Single phase means two terminals sharing one rating.
    if ((r.topology == IbrTopology::ThreeLeg || r.topology == IbrTopology::FourLeg || nt == 1) &&
        ns == nt) {
      conf = DistConfiguration::Wye;
    } else if (r.topology == IbrTopology::SinglePhase && nt == 2 && ns == 1) {
      conf = DistConfiguration::SinglePhase;
    } else {
      return owner +
             " topology and terminal/rating dimensions cannot be mapped to a static generator";
    }
    double total = 0;
    for (double s : r.s_max) total += s;
    // Available power is divided in proportion to the phase ratings: ratings 2, 2 and 1 with 10
    // available give 4, 4 and 2. The ratings check above ensures a positive total. Without
    // available power the nominal values stay zero.
    Floats shares(ns, 0.0);
    if (r.p_avail)
      for (std::size_t k = 0; k < ns; ++k) shares[k] = r.s_max[k] * *r.p_avail / total;
    DistGenerator g;
    g.p_nom = shares;
    // Explicit limits win over the shares of available power. The lower bound falls back to zero
    // only for Pv and Generic units with available power; another prime mover with p_avail but no
    // p_min ends up with an upper bound alone and is refused below.
    g.p_max = r.p_max ? r.p_max : (r.p_avail ? std::optional<Floats>(shares) : std::nullopt);
    if (r.p_min) {
      g.p_min = r.p_min;
    } else if (r.p_avail &&
               (r.prime_mover == IbrPrimeMover::Pv || r.prime_mover == IbrPrimeMover::Generic)) {
      g.p_min = Floats(ns, 0.0);
    }
    if (g.p_min.has_value() != g.p_max.has_value())
      return owner + " supplies only one side of its active-power bounds";
    if (r.q_min.has_value() != r.q_max.has_value())
      return owner + " supplies only one side of its reactive-power bounds";
    g.q_min = r.q_min;
    g.q_max = r.q_max;
    g.q_nom = Floats(ns, 0.0);
    g.name = unique_name("__l3f-ibr-" + r.name, taken);
    g.bus = r.bus;
    g.terminal_map = r.terminal_map;
    g.configuration = conf;
    g.s_max = r.s_max;
    g.i_max = r.i_max;
    actions.push_back(
        {Kind::IbrApproximated, "ibr." + r.name, "generator." + g.name,
         details({{"method", Value("static_dispatchable_generator")},
                  {"control_profile", r.control_profile ? Value(*r.control_profile) : Value()}})});
    // Logged per generator, so a profile used by two units appears twice with different targets.
    // prepare later uses these entries to avoid logging the profile again.
    if (r.control_profile)
      actions.push_back({Kind::StaticControlFrozen,
                         "control_profile." + *r.control_profile,
                         "generator." + g.name,
                         {}});
    t.generators.push_back(std::move(g));
  }
  return {};
}

}  // namespace

// Works on a copy and returns either the converted network with its actions or the first error. An
// error from the neutral reduction is passed on as it is; messages from the local steps are
// wrapped by fail.
DistResult<LinDist3FlowPreparedNetwork> prepare(const MulticonductorNetwork& network,
                                                Policy unsupported) {
  MulticonductorNetwork work = network;
  Actions actions;
  std::optional<kron::KronReport> report;
  auto fail = [](std::string m) { return DistError::lindist3flow(std::move(m)); };
  const bool lowering = unsupported != Policy::Reject;
  const bool approximating =
      unsupported == Policy::Approximate || unsupported == Policy::Permissive;
  if (lowering) {
    // Capacitors come before the neutral reduction, so that shunts tied to a neutral terminal are
    // already in the network that reduce_neutrals receives.
    if (!work.tables().capacitors.empty())
      if (auto f = lower_capacitors(work.tables_mut(), actions)) return fail(*f);
    auto reduced = kron::reduce_neutrals(work, {});
    if (!reduced.ok()) return std::move(reduced).error();
    // The reduced network is taken over in any case, but the action and the report are set only if
    // at least one bus was reduced. An unset report thus means no bus records.
    work = std::move(reduced->network);
    if (!reduced->report.buses.empty()) {
      actions.push_back(
          {Kind::NeutralKronReduced, "network", "network",
           details(
               {{"bus_count", Value(static_cast<std::uint64_t>(reduced->report.buses.size()))}})});
      report = std::move(reduced->report);
    }
    // Fetched after work was reassigned, so it refers to the reduced tables. Switches go before
    // line shunts, so the lines made from them pass through the same checks.
    auto& t = work.tables_mut();
    if (auto f = lower_switches(t, actions)) return fail(*f);
    if (auto f = lower_line_shunts(t, actions)) return fail(*f);
  }
  auto& t = work.tables_mut();
  if (approximating) {
    if (auto f = approximate_loads(t, actions)) return fail(*f);
    if (auto f = approximate_ibrs(t, actions)) return fail(*f);
    std::vector<UntypedObject> kept;
    for (auto& u : t.untyped) {
      // The folded class name is used only for the comparison; the action keeps the original
      // spelling. Control classes are dropped under both approximating policies, other untyped
      // objects only under Permissive, and Approximate keeps those.
      const std::string cls = fold(u.class_name);
      const bool control =
          cls == "regcontrol" || cls == "capcontrol" || cls == "invcontrol" || cls == "swtcontrol";
      if (control) {
        actions.push_back(
            {Kind::StaticControlFrozen, u.class_name + "." + u.name, std::nullopt, {}});
      } else if (unsupported == Policy::Permissive) {
        actions.push_back(
            {Kind::UntypedObjectOmitted, u.class_name + "." + u.name, std::nullopt, {}});
      } else {
        kept.push_back(std::move(u));
      }
    }
    t.untyped = std::move(kept);
    // Seeded with the sources logged so far, so a profile already recorded through its inverter is
    // not listed again. What remains are profiles no converted unit referred to, logged without a
    // target.
    std::set<std::string, std::less<>> sources;
    for (const auto& a : actions) sources.insert(a.source);
    for (const auto& p : t.control_profiles) {
      std::string source = "control_profile." + p.name;
      if (sources.insert(source).second)
        actions.push_back({Kind::StaticControlFrozen, std::move(source), std::nullopt, {}});
    }
    t.control_profiles.clear();
  }
  // Runs under each policy, so Reject also leaves a record, with an empty action list. It must
  // come before the return, which moves actions away, and it replaces an earlier record under the
  // same key.
  t.extras.insert_or_assign("kelvane_lindist3flow_preparation",
                            preparation_record_json(unsupported, actions));
  return LinDist3FlowPreparedNetwork{std::move(work), std::move(actions), std::move(report),
                                     unsupported};
}

}  // namespace kelvane::dist::lindist3flow
