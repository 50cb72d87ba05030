// Shunts (as one Reactor or Capacitor each), capacitors and generators of
// the OpenDSS writer.
#include <cmath>
#include <complex>

#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/write_emitter.hpp"

namespace kelvane::dist::format::dss {

using namespace model;

namespace {

// An index outside the matrix reads as 0, so callers may loop over the phase count even when the
// matrix is empty, ragged or smaller than that.
double entry(const Matrix& m, std::size_t r, std::size_t c) {
  return r < m.size() && c < m[r].size() ? m[r][c] : 0.0;
}

// NaN counts as nonzero, so a matrix holding one is not taken for empty: in `write_shunts` a NaN
// conductance still leads to the reactor writer. An empty matrix gives false.
bool any_nonzero(const Matrix& m, bool off_diagonal_only) {
  for (std::size_t r = 0; r < m.size(); ++r)
    for (std::size_t c = 0; c < m[r].size(); ++c)
      if ((!off_diagonal_only || r != c) && (m[r][c] != 0 || std::isnan(m[r][c]))) return true;
  return false;
}

// Gives the scale for a relative tolerance. NaN entries are skipped, while an infinite one is kept
// and makes the result infinite.
double largest_abs(const Matrix& m) {
  double big = 0;
  for (const auto& row : m)
    for (double v : row)
      if (!std::isnan(v)) big = std::max(big, std::fabs(v));
  return big;
}

// Reads the connection kept in extras: a string starting with d in either case, or `ll`, means
// delta. A missing or non-string value gives false, which leaves the caller free to infer delta
// from the matrix.
bool conn_is_delta(const Extras& e) {
  const core::json::Value* v = e.find("conn");
  if (!v || !v->is_string()) return false;
  const std::string& s = v->as_string();
  return (!s.empty() && (s[0] == 'd' || s[0] == 'D')) || lower(s) == "ll";
}

}  // namespace

// A capacitor whose admittance is not that of its kvar (its steps have a
// series resistance or reactance): one step of its kvar, with the series
// `r` and `xl` that give its admittance (per phase of a wye bank, or of the
// wye OpenDSS solves a three-phase delta bank as). False when the shunt is
// not such a capacitor.
bool Emitter::write_stepped_capacitor(const DistShunt& sh, bool delta, std::uint64_t p) {
  // A delta qualifies with exactly three phases on three terminals, since it is solved as an
  // equivalent wye. A wye qualifies when its phases are uncoupled. A kept `basefreq` or `harm`
  // rules the shunt out.
  const std::size_t n = sh.terminal_map.size();
  if (const auto kvar = extra_finite_number(sh.extras, "kvar");
      kvar && *kvar > 0 && (!delta || (p == 3 && n == 3)) &&
      (delta || (!any_nonzero(sh.g, true) && !any_nonzero(sh.b, true))) &&
      !sh.extras.find("basefreq") && !sh.extras.find("harm")) {
    // One diagonal and one off diagonal entry stand for the whole matrix; the loop below proves
    // that they do. Three delta branches of j1 give a diagonal of j2 and an off diagonal of -j1,
    // so the equivalent wye phase is j3.
    const std::complex<double> d(entry(sh.g, 0, 0), entry(sh.b, 0, 0)),
        o = delta ? std::complex<double>(entry(sh.g, 0, 1), entry(sh.b, 0, 1)) : 0.0;
    const std::complex<double> y = d - o;  // of a phase of the wye
    // The net susceptance must be capacitive and finite. This also keeps the division 1/y further
    // down away from zero.
    bool balanced = y.imag() > 0 && std::isfinite(y.real()) && std::isfinite(y.imag());
    for (std::size_t i = 0; i < p && balanced; ++i)
      for (std::size_t j = 0; j < p && balanced; ++j) {
        // The comparison is exact, without a tolerance, so a slightly unbalanced matrix is left to
        // the other writers.
        const std::complex<double> want = i == j ? d : o;
        balanced = entry(sh.g, i, j) == want.real() && entry(sh.b, i, j) == want.imag();
      }
    // The reactance of a phase of the wye at its kv (the kv it states,
    // else as estimated).
    auto reactance = [&](double kv) {
      // For two or three phases, and for a delta, kv is a line voltage, so the wye phase sees it
      // divided by the square root of three.
      double v = kv * 1000;
      if (delta || p == 2 || p == 3) v /= kSqrt3;
      // X = V² / Q per phase. Three phases at 12.47 kV and 600 kvar give 7199.6² * 3 / 600000,
      // about 259.2 ohm.
      return v * v * static_cast<double>(p) / (*kvar * 1000);
    };
    const auto stated_kv = extra_finite_number(sh.extras, "kv");
    // A real part proves a series resistance. Without one, a series reactance shows as y * X
    // differing from 1, which is tested against a stated kv alone: an estimated kv could differ
    // for reasons of its own.
    if (balanced && (y.real() != 0 ||
                     (stated_kv && std::fabs(y.imag() * reactance(*stated_kv) - 1) > 1e-9))) {
      check_name("capacitor", sh.name);
      const double kv = element_kv(
          sh.extras, KvRequest{std::nullopt, sh.bus, sh.name, "capacitor", p, delta});
      // 1/y is r + j(xl - X), so adding jX back leaves r + j xl. With y = j0.01 and X = 105, 1/y
      // is -j100 and xl comes out as 5.
      const std::complex<double> zl = 1.0 / y + std::complex<double>(0, reactance(kv));
      std::string s;
      open_statement(s, "Capacitor", sh.name, sh.bus, sh.terminal_map);
      phases_conn_kv(s, p, delta ? "delta" : "wye", kv);
      s += " kvar=";
      append_number(s, *kvar);
      // `xl` first: it would give a resistance of none a share of itself.
      s += " xl=";
      append_number(s, zl.imag());
      s += " r=";
      append_number(s, zl.real());
      Extras x = sh.extras;
      strip_rating_extras(x);
      // Both values were just written from the admittance; copies left in the extras would state
      // them a second time.
      for (std::string_view k : {"r", "xl"}) x.erase(k);
      write_extras(s, "capacitor", sh.name, x);
      s += '\n';
      out += s;
      return true;
    }
  }
  // Nothing has been appended to `out` on this path, so the caller can hand the same shunt to
  // another writer.
  return false;
}

// A shunt of conductance: a reactor to ground of its first diagonal
// admittance.
void Emitter::write_grounding_reactor(const DistShunt& sh, std::uint64_t p) {
  const std::string who = "shunt " + sh.name;
  check_name("reactor", sh.name);
  const std::uint64_t q = std::max<std::uint64_t>(p, 1);
  std::optional<std::size_t> k;
  // Takes the first phase with any admittance, so a leading phase of zeros does not cause the
  // shunt to be dropped.
  for (std::size_t i = 0; i < q && !k; ++i)
    if (entry(sh.g, i, i) != 0 || entry(sh.b, i, i) != 0) k = i;
  if (!k) {
    push(codes::EMIT_DSS_RECORD_DROPPED,
         who + ": conductance matrix has no diagonal admittance; dropped from the output");
    return;
  }
  const double g0 = entry(sh.g, *k, *k), b0 = entry(sh.b, *k, *k);
  if (any_nonzero(sh.g, true) || any_nonzero(sh.b, true))
    push(codes::EMIT_DSS_VALUE_COLLAPSED,
         who +
             ": off diagonal admittance has no scalar reactor expression; only the first "
             "diagonal admittance is regenerated");
  // The tolerance is relative to the largest entry, with a floor: a largest entry of 0.01 gives
  // 1e-11, while 0.0001 would give 1e-13 and is raised to 1e-12.
  const double tol = std::max(
      1e-9 * std::max({largest_abs(sh.g), largest_abs(sh.b), std::fabs(g0), std::fabs(b0)}),
      1e-12);
  // Starts at phase 0 rather than at `k`, so a zero phase before the chosen one is noted as a
  // difference too. One note covers the shunt, however many phases differ.
  for (std::size_t i = 0; i < q; ++i)
    if (std::fabs(entry(sh.g, i, i) - g0) > tol || std::fabs(entry(sh.b, i, i) - b0) > tol) {
      push(codes::EMIT_DSS_VALUE_COLLAPSED,
           who +
               ": diagonal admittances differ; only the first diagonal admittance is "
               "regenerated");
      break;
    }
  // The squared magnitude of the admittance, the divisor that turns it into an impedance. It can
  // be 0 for nonzero but tiny inputs, whose squares underflow, and is not finite for NaN or
  // infinite ones.
  const double d = b0 * b0 + g0 * g0;
  if (d == 0 || !std::isfinite(d)) {
    push(codes::EMIT_DSS_RECORD_DROPPED,
         who + ": invalid grounding admittance; dropped from the output");
    return;
  }
  std::string s;
  open_statement(s, "Reactor", sh.name, sh.bus, sh.terminal_map);
  s += " bus2=";
  // The second terminal is node 0 of the same bus, once per phase, which ties each phase to
  // ground.
  bus_nodes(s, sh.bus, TerminalMap(q, "0"));
  s += " phases=";
  s += std::to_string(q);
  s += " r=";
  // z = (g - jb) / d. With g = 0.03 and b = -0.04, d is 0.0025, so r = 12 and x = 16: a negative
  // susceptance becomes a positive reactance.
  append_number(s, g0 / d);
  s += " x=";
  append_number(s, -b0 / d);
  Extras x = sh.extras;
  strip_rating_extras(x);
  write_extras(s, "reactor", sh.name, x);
  s += '\n';
  out += s;
}

// A shunt of susceptance alone: a capacitor or a reactor of its kvar.
void Emitter::write_susceptance_shunt(const DistShunt& sh, bool delta, std::uint64_t p) {
  const std::string who = "shunt " + sh.name;
  const std::size_t n = sh.terminal_map.size();
  if (sh.b.empty()) {
    push(codes::EMIT_DSS_RECORD_DROPPED,
         who + ": no nonzero susceptance; dropped from the output");
    return;
  }
  // Both start at 0, so afterwards `hi` > 0 means that some phase is capacitive and `lo` < 0 that
  // some phase is inductive.
  double hi = 0, lo = 0;
  for (std::size_t i = 0; i < sh.b.size(); ++i) {
    const double v = entry(sh.b, i, i);
    if (std::isnan(v)) continue;
    hi = std::max(hi, v);
    lo = std::min(lo, v);
  }
  std::string_view cls, Cls;
  double big_b;
  // One statement has one class, and the capacitor wins when the signs are mixed. `big_b` is a
  // magnitude in either case, so the kvar derived from it is positive.
  if (hi > 0) {
    cls = "capacitor", Cls = "Capacitor", big_b = hi;
    if (lo < 0)
      push(codes::EMIT_DSS_FIELD_DROPPED,
           who +
               ": diagonal mixes capacitive and inductive phases; only the capacitor phases "
               "are regenerated");
  } else if (lo < 0) {
    cls = "reactor", Cls = "Reactor", big_b = -lo;
  } else {
    push(codes::EMIT_DSS_RECORD_DROPPED,
         who + ": no nonzero susceptance; dropped from the output");
    return;
  }
  check_name(cls, sh.name);
  // A delta has off diagonal entries by nature, so its matrix is checked against the branch form
  // further down instead.
  if (!delta && any_nonzero(sh.b, true))
    push(codes::EMIT_DSS_VALUE_COLLAPSED, who + ": off diagonal susceptance has no " +
                                              std::string(cls) +
                                              " expression; only the diagonal is regenerated");
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  if (delta) {
    pairs = winding_pairs(n, p);
    // Returning here also guarantees a nonzero divisor for the branch average below.
    if (pairs.empty()) {
      push(codes::EMIT_DSS_RECORD_DROPPED,
           who + ": delta terminal map has no branch expression; dropped from the output");
      return;
    }
    if (!is_delta_branch_form(sh.b, pairs, n))
      push(codes::EMIT_DSS_VALUE_COLLAPSED,
           who + ": delta susceptance matrix has no scalar " + std::string(cls) +
               " expression; only the average branch susceptance is regenerated");
  }
  const double kv =
      element_kv(sh.extras, KvRequest{std::nullopt, sh.bus, sh.name, cls, p, delta});
  double kvar;
  // A kvar kept in extras takes precedence over one computed from the matrix.
  if (auto k = extra_finite_number(sh.extras, "kvar")) {
    kvar = *k;
  } else if (!delta) {
    // Q = p * b * V² with the phase voltage. Three phases of 0.001 S at 12.47 kV give about 155.5
    // kvar.
    double v = kv * 1000;
    if (p == 2 || p == 3) v /= kSqrt3;
    kvar = static_cast<double>(p) * big_b * (v * v) / 1000;
  } else {
    // Each branch susceptance is read from the off diagonal entry of its terminal pair, where it
    // stands with its sign reversed, hence the absolute value.
    double avg = 0;
    for (auto [a, b] : pairs) avg += std::fabs(entry(sh.b, a, b));
    avg /= static_cast<double>(pairs.size());
    // A delta branch sees the full kv, so nothing is divided by the square root of three. Three
    // branches of 0.001 S at 4.16 kV give about 51.9 kvar.
    const double v = kv * 1000;
    kvar = avg * (v * v) * static_cast<double>(pairs.size()) / 1000;
  }
  std::string s;
  open_statement(s, Cls, sh.name, sh.bus, sh.terminal_map);
  phases_conn_kv(s, p, delta ? "delta" : "wye", kv);
  s += " kvar=";
  append_number(s, kvar);
  Extras x = sh.extras;
  strip_rating_extras(x);
  write_extras(s, cls, sh.name, x);
  s += '\n';
  out += s;
}

// Settles connection and phase count first, since the three writers depend on both, then tries
// them from the most specific to the most general.
void Emitter::write_shunts() {
  for (const DistShunt& sh : t.shunts) {
    const std::size_t n = sh.terminal_map.size();
    bool delta = conn_is_delta(sh.extras);
    const auto phases_extra = emit::extra_unsigned(sh.extras, "phases");
    std::uint64_t p =
        phases_extra ? std::max<std::uint64_t>(*phases_extra, 1) : std::max<std::uint64_t>(n, 1);
    // Without a delta stated in extras, coupling between terminals that matches the branch pattern
    // is taken as one. This uses the provisional phase count from the line above.
    if (!delta && n >= 2 && any_nonzero(sh.b, true))
      delta = is_delta_branch_form(sh.b, winding_pairs(n, p), n);
    // The terminal count is a poor phase count for a delta: a single branch between two terminals
    // is one phase. A stated count is kept.
    if (delta && !phases_extra)
      p = phase_count(sh.extras, n, DistConfiguration::Delta, "shunt", sh.name);
    // This must come before the conductance test, because a capacitor with series resistance has
    // conductance and would otherwise be written as a grounding reactor.
    if (write_stepped_capacitor(sh, delta, p)) continue;
    if (any_nonzero(sh.g, false))
      write_grounding_reactor(sh, p);
    else
      write_susceptance_shunt(sh, delta, p);
  }
}

void Emitter::write_capacitors() {
  for (const DistCapacitor& cap : t.capacitors) {
    // Written as a negated test so that NaN, which fails every comparison, is dropped along with
    // zero, negative and infinite ratings.
    if (!(cap.q_rated > 0 && std::isfinite(cap.q_rated))) {
      push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
           "capacitor " + cap.name + ": rating " + num(cap.q_rated) +
               " is not a positive number; dropped from the output");
      continue;
    }
    check_name("capacitor", cap.name);
    // The reordered nodes go into the statement alone; the phase, connection and conductor checks
    // below work on the original map.
    const TerminalMap nodes = move_grounded_last("capacitor", cap.name, cap.bus, cap.terminal_map);
    const std::uint64_t p =
        phase_count(cap.extras, cap.terminal_map.size(), cap.configuration, "capacitor", cap.name);
    const std::string_view conn =
        conn_word(cap.extras, cap.configuration, cap.bus, cap.terminal_map);
    // A three-phase delta has 3 conductors. Otherwise one more than the phases is expected: 4 for
    // a three-phase wye, 2 for a single phase of either connection.
    check_conductor_count("capacitor", cap.name, cap.terminal_map.size(),
                          conn == "delta" && p == 3 ? 3 : p + 1);
    // Left unset when the nominal voltage is unusable, so that `element_kv` has to find the
    // voltage elsewhere.
    std::optional<double> stated;
    if (cap.v_nom > 0 && std::isfinite(cap.v_nom))
      stated = cap.v_nom / 1000;
    else
      push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
           "capacitor " + cap.name + ": nominal voltage " + num(cap.v_nom) +
               " is not a positive number; using the bus voltage estimate");
    const double kv =
        element_kv(cap.extras, KvRequest{stated, cap.bus, cap.name, "capacitor", p,
                                         cap.configuration == DistConfiguration::Delta});
    std::string s;
    open_statement(s, "Capacitor", cap.name, cap.bus, nodes);
    phases_conn_kv(s, p, conn, kv);
    s += " kvar=";
    append_number(s, cap.q_rated / 1000);
    Extras x = cap.extras;
    strip_rating_extras(x);
    write_extras(s, "capacitor", cap.name, x);
    s += '\n';
    out += s;
  }
}

void Emitter::write_generators() {
  for (const DistGenerator& g : t.generators) {
    check_name("generator", g.name);
    const TerminalMap nodes = move_grounded_last("generator", g.name, g.bus, g.terminal_map);
    std::uint64_t p;
    // The phase count comes from extras if stated, else from the longest per-phase array, else
    // from the terminals and configuration.
    if (auto ph = emit::extra_unsigned(g.extras, "phases")) {
      p = *ph;
    } else {
      std::size_t longest = std::max(g.p_nom.size(), g.q_nom.size());
      for (const auto* v : {&g.p_min, &g.p_max, &g.q_min, &g.q_max})
        if (*v) longest = std::max(longest, (*v)->size());
      p = longest
              ? longest
              : phase_count(g.extras, g.terminal_map.size(), g.configuration, "generator", g.name);
    }
    // A stated `phases` of 0 is raised to 1 before anything is derived from it.
    p = std::max<std::uint64_t>(p, 1);
    const std::string_view conn =
        source_conn_word(g.extras, g.configuration, g.bus, g.terminal_map);
    check_conductor_count("generator", g.name, g.terminal_map.size(),
                          conn == "delta" && p == 3 ? 3 : p + 1);
    const double kv = element_kv(g.extras, KvRequest{std::nullopt, g.bus, g.name, "generator", p,
                                                     g.configuration == DistConfiguration::Delta,
                                                     &g.terminal_map});
    std::string s;
    open_statement(s, "Generator", g.name, g.bus, nodes);
    phases_conn_kv(s, p, conn, kv);
    s += " kw=";
    append_number(s, sum_k(g.p_nom));
    s += " kvar=";
    append_number(s, sum_k(g.q_nom));
    // Reactive limits are optional, and an absent one is left out rather than written as zero.
    if (g.q_max) {
      s += " maxkvar=";
      append_number(s, sum_k(*g.q_max));
    }
    if (g.q_min) {
      s += " minkvar=";
      append_number(s, sum_k(*g.q_min));
    }
    // A generator of another format keeps its power at every voltage, as
    // its source does: OpenDSS's model 1 would turn it into an impedance
    // outside its default band (0.9 to 1.1 pu of its estimated kv).
    if (t.source_format != model::DistSourceFormat::Dss && !g.extras.find("vminpu") &&
        !g.extras.find("vmaxpu") && !g.extras.find("model"))
      s += " vminpu=0 vmaxpu=2";
    if (g.cost)
      push(codes::EMIT_DSS_FIELD_DROPPED,
           "generator " + g.name + ": generation cost has no dss field; dropped");
    if (g.s_max)
      push(codes::EMIT_DSS_FIELD_DROPPED,
           "generator " + g.name + ": `s_max` has no dss Generator field mapping yet; dropped");
    if (g.i_max)
      push(codes::EMIT_DSS_FIELD_DROPPED,
           "generator " + g.name + ": `i_max` has no dss Generator field mapping yet; dropped");
    Extras x = g.extras;
    // These three were settled above and are already in the statement. A kept `vminpu`, `vmaxpu`
    // or `model` stays in the extras, which is why the voltage band above is not added when one of
    // them is present.
    for (std::string_view k : {"kv", "phases", "conn"}) x.erase(k);
    write_extras(s, "generator", g.name, x);
    s += '\n';
    out += s;
  }
}

}  // namespace kelvane::dist::format::dss
