// Line codes, lines and switches of the typed OpenDSS reader.
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "core/diagnostic/codes.hpp"
#include "core/memory/large_table.hpp"
#include "core/memory/made_in_slot.hpp"
#include "core/text/bits.hpp"
#include "dist/format/dss/typed_context.hpp"

namespace kelvane::dist::format::dss::read {

namespace codes = core::diagnostic::codes;
using namespace model;
using core::json::Value;

namespace {

DistLineCode make_code(std::string name, std::size_t n, const LineCodeImpedance& z, double f,
                       double freq) {
  DistLineCode lc;
  lc.name = std::move(name);
  lc.n_conductors = n;
  lc.r_series = scale_matrix(z.resistance, 1.0 / f);
  lc.x_series = scale_matrix(z.reactance, 1.0 / f);
  lc.b_from = scale_matrix(z.capacitance, freq * 2.0 * std::numbers::pi * 1e-9 / f * 0.5);
  lc.b_to = lc.b_from;
  lc.g_from = zero_matrix(n);
  lc.g_to = lc.g_from;
  return lc;
}

constexpr Places<kLinecodeProperties> kLinecode;

// OpenDSS evaluates impedances given at a base frequency `fb` at the
// circuit's frequency `f`: the earth-return resistance `rg` grows with the
// frequency, and the reactances scale with it less the change of the
// earth-return reactance `xg` (Carson's term for an earth of resistivity
// `rho`, taken at the frequency `fk` the element held when its earth terms
// were set). `rg` and `xg` are per unit of the matrices' length.
void at_circuit_frequency(Matrix& r, Matrix& x, double fb, double f, double fk, double rg,
                          double xg, double rho) {
  if (!(fb > 0) || !(f > 0) || fb == f || !std::isfinite(fb) || !std::isfinite(f)) return;
  const double fm = f / fb;
  const double xgm =
      xg != 0 ? 0.5 * xg / std::log(658.5 * std::sqrt(rho / fk)) * std::log(fm) : 0.0;
  for (auto& row : r)
    for (double& v : row) v += rg * (fm - 1.0);
  for (auto& row : x)
    for (double& v : row) v = (v - xgm) * fm;
}

// The earth-return terms an object states (defaults: 0.01805 and 0.155081
// ohms per unit length, 100 ohm-metres), scaled by `per` to the matrices'
// length; they are left in its extras.
template <const auto& Table, class View>
std::array<double, 3> earth_return_terms(ReadContext& ctx, View& v, Places<Table> at, double per) {
  return {number(ctx, v.peek(at("rg"))).value_or(0.01805) * per,
          number(ctx, v.peek(at("xg"))).value_or(0.155081) * per,
          number(ctx, v.peek(at("rho"))).value_or(100.0)};
}

// A matrix a line states over its line code: n rows, full or the lower
// triangle; none when it does not read so.
std::optional<Matrix> stated_line_matrix(ReadContext& ctx, const RawProperty& p, std::size_t n) {
  auto m = parse_matrix(p.value, ctx.variables());
  if (m.index() != 0) return std::nullopt;
  auto& rows = std::get<0>(m);
  if (rows.size() != n) return std::nullopt;
  bool full = true, tri = true;
  for (std::size_t k = 0; k < n; ++k) {
    full = full && rows[k].size() == n;
    tri = tri && rows[k].size() == k + 1;
  }
  if (full) return std::move(rows);
  if (!tri) return std::nullopt;
  Matrix out(n, Floats(n, 0.0));
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t j = 0; j <= k; ++j) out[k][j] = out[j][k] = rows[k][j];
  return out;
}

// Whether OpenDSS holds a line code by its sequence values: no matrix is
// stated after the last sequence value (nor at all, for a code stating
// none); such a code gives a line of other phases matrices of its own.
template <class View>
void note_sequence_code(ReadContext& ctx, const RawObject& o, View& v, std::uint64_t n,
                        double per_metre, double fb, double emergamps) {
  constexpr Places<kLinecodeProperties> k;
  std::string key = lower(o.name);
  bool matrix_last = false;
  for (const RawProperty& rp : o.properties) {
    for (Prop p : {k("rmatrix"), k("xmatrix"), k("cmatrix")})
      if (View::is(rp, p)) matrix_last = true;
    for (Prop p : {k("r1"), k("x1"), k("r0"), k("x0"), k("c1"), k("c0"), k("b1"), k("b0")})
      if (View::is(rp, p)) matrix_last = false;
  }
  if (matrix_last) {
    ctx.sequence_codes.erase(key);
    return;
  }
  ReadContext::SequenceCode c;
  auto value = [&](Prop p, double d) { return number(ctx, v.peek(p)).value_or(d); };
  c.r1 = value(k("r1"), c.r1), c.x1 = value(k("x1"), c.x1);
  c.r0 = value(k("r0"), c.r0), c.x0 = value(k("x0"), c.x0);
  // A capacitance from c, or from b (microsiemens at the code's frequency)
  // stated after it.
  auto capacitance = [&](Prop cp, Prop bp, double d) {
    const RawProperty* pc = v.peek(cp);
    const RawProperty* pb = v.peek(bp);
    if (pb && (!pc || pb > pc) && fb != 0)
      if (auto b = number(ctx, pb)) return *b / (2.0 * std::numbers::pi * fb) * 1e3;
    return number(ctx, pc).value_or(d);
  };
  c.c1 = capacitance(k("c1"), k("b1"), c.c1);
  c.c0 = capacitance(k("c0"), k("b0"), c.c0);
  // A code of one phase holds its zero sequence as its positive one.
  if (n == 1) c.r0 = c.r1, c.x0 = c.x1, c.c0 = c.c1;
  c.per_metre = per_metre;
  c.base_frequency = fb;
  const auto [rg, xg, rho] = earth_return_terms(ctx, v, kLinecode, 1.0);
  c.rg = rg, c.xg = xg, c.rho = rho;
  c.emergamps = emergamps;
  ctx.sequence_codes.insert_or_assign(std::move(key), c);
}

// The conductors OpenDSS eliminates from a code of matrices by Kron
// reduction, in order, each numbered among the conductors then left: a
// kron=yes eliminates the `neutral` stated before it (the last conductor
// unless stated), once until a neutral is stated again, and does nothing
// on a code held by sequence values. None, with the reason, when the code
// states its size or impedances after a reduction or names a neutral it
// lacks (OpenDSS then fails the statement or reworks the reduced code).
struct KronSteps {
  std::vector<std::size_t> eliminated;
  std::string unsupported;
};

template <class View>
KronSteps kron_steps(ReadContext& ctx, const RawObject& o, std::uint64_t n) {
  constexpr Places<kLinecodeProperties> k;
  KronSteps out;
  std::uint64_t m = n, neutral = n;
  bool sequence = true;
  auto yes = [](std::string_view t) {
    const char ch = t.empty() ? '\0' : static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
    return ch == 'y' || ch == 't';
  };
  for (const RawProperty& rp : o.properties) {
    bool impedance = View::is(rp, k("nphases"));
    for (Prop p : {k("rmatrix"), k("xmatrix"), k("cmatrix")})
      if (View::is(rp, p)) impedance = true, sequence = false;
    for (Prop p : {k("r1"), k("x1"), k("r0"), k("x0"), k("c1"), k("c0"), k("b1"), k("b0")})
      if (View::is(rp, p)) impedance = true, sequence = true;
    if (impedance && !out.eliminated.empty()) {
      out.unsupported = "`" + std::string(rp.name ? *rp.name : std::string_view()) +
                        "` after a Kron reduction";
      break;
    }
    if (View::is(rp, k("neutral"))) {
      const auto v = number(ctx, &rp);
      neutral = v && *v >= 0 && *v <= 64 ? static_cast<std::uint64_t>(std::lround(*v)) : 65;
    } else if (View::is(rp, k("kron")) && yes(rp.value) && !sequence && m > 1 && neutral != 0) {
      if (neutral > m) {
        out.unsupported = "neutral " + std::to_string(neutral) + " of " + std::to_string(m) +
                          " conductors";
        break;
      }
      out.eliminated.push_back(static_cast<std::size_t>(neutral - 1));
      --m, neutral = 0;
    }
  }
  if (!out.unsupported.empty()) out.eliminated.clear();
  return out;
}

// A code's matrices with conductor `e` eliminated as OpenDSS eliminates it:
// the series impedance reduced by Kron (the conductor carries the return),
// the shunt capacitance of the others (the inverse of the potential
// coefficients reduced).
void kron_eliminate(DistLineCode& lc, std::size_t e) {
  using Z = std::complex<double>;
  const std::size_t n = lc.n_conductors;
  const Z pivot(lc.r_series[e][e], lc.x_series[e][e]);
  Matrix r(n - 1, Floats(n - 1)), x(n - 1, Floats(n - 1));
  for (std::size_t i = 0, a = 0; i < n; ++i) {
    if (i == e) continue;
    for (std::size_t j = 0, b = 0; j < n; ++j) {
      if (j == e) continue;
      const Z v = Z(lc.r_series[i][j], lc.x_series[i][j]) -
                  Z(lc.r_series[i][e], lc.x_series[i][e]) * Z(lc.r_series[e][j], lc.x_series[e][j]) /
                      pivot;
      r[a][b] = v.real(), x[a][b] = v.imag();
      ++b;
    }
    ++a;
  }
  auto without = [e](Matrix& m) {
    m.erase(m.begin() + static_cast<std::ptrdiff_t>(e));
    for (Floats& row : m) row.erase(row.begin() + static_cast<std::ptrdiff_t>(e));
  };
  lc.r_series = std::move(r);
  lc.x_series = std::move(x);
  without(lc.b_from), without(lc.b_to), without(lc.g_from), without(lc.g_to);
  --lc.n_conductors;
}

template <class View>
void linecode(ReadContext& ctx, const RawObject& o, View& v) {
  const std::uint64_t n = count_or_default(ctx, v, kLinecode("nphases"), 3);
  const RawProperty* units = v.get(kLinecode("units"));
  const auto f = read_units(ctx, units, o.class_name, o.name);
  std::string key = lower(o.name);
  ctx.code_units[key] = {f.has_value(), f.value_or(1.0)};
  ctx.code_phases[key] = n;
  if (!reserve_matrices(ctx, n, 6)) return matrices_over_budget(ctx, o, n);
  const double fb = number(ctx, v.get(kLinecode("basefreq"))).value_or(frequency_when_made(ctx, o));
  LineCodeImpedance z = linecode_impedance(ctx, v, n, kLinecode);
  if (z.all_defaulted) note_default(ctx, o.class_name, o.name, "rmatrix");
  DistLineCode lc = make_code(std::string(o.name), n, z, f.value_or(1.0), ctx.t.base_frequency);
  if (v.peek(kLinecode("kron"))) {
    KronSteps kron = kron_steps<View>(ctx, o, n);
    if (kron.unsupported.empty()) {
      v.mark(kLinecode("kron"));
      v.mark(kLinecode("neutral"));
      for (std::size_t e : kron.eliminated) kron_eliminate(lc, e);
      ctx.code_phases[key] = lc.n_conductors;
    } else {
      ctx.push(codes::READ_DSS_VALUE_UNSUPPORTED,
               "linecode " + std::string(o.name) + ": Kron reduction with " + kron.unsupported +
                   " is not applied; the code keeps its " + std::to_string(n) +
                   " conductors and `kron` in extras");
    }
  }
  if (fb != ctx.t.base_frequency) {
    const auto [rg, xg, rho] = earth_return_terms(ctx, v, kLinecode, 1.0 / f.value_or(1.0));
    at_circuit_frequency(lc.r_series, lc.x_series, fb, ctx.t.base_frequency, fb, rg, xg, rho);
  }
  const double e = number_or_default(ctx, v, kLinecode("emergamps"), 600.0);
  lc.i_max = Floats(lc.n_conductors, e);
  note_sequence_code(ctx, o, v, n, f.value_or(1.0), fb, e);
  lc.extras = v.unrequested();
  if (units) lc.extras.insert_or_assign("units", Value(units->value));
  for (auto& r : z.retained) lc.extras.insert_or_assign(r.property, Value(r.text));
  ctx.t.linecodes.push_back(std::move(lc));
}

// What the line codes read say of a code name as a line writes it: its
// phase count and its units, or null when no code of that name was read.
struct LineCodeFacts {
  std::string_view text;
  const std::uint64_t* phases = nullptr;
  const std::pair<bool, double>* units = nullptr;
};

// The facts of a code as a line names it; the last name asked for is kept,
// as consecutive lines mostly name the same code.
const LineCodeFacts& line_code_facts(const ReadContext& ctx, LineCodeFacts& last,
                                     std::string_view text) {
  if (last.text.data() != nullptr && last.text.size() == text.size() &&
      core::text::same_bytes(last.text.data(), text.data(), text.size()))
    return last;
  const std::string key = lower(text);
  last = {text, nullptr, nullptr};
  if (auto it = ctx.code_phases.find(key); it != ctx.code_phases.end()) last.phases = &it->second;
  if (auto it = ctx.code_units.find(key); it != ctx.code_units.end()) last.units = &it->second;
  return last;
}

// The units a line states and their factor, the last found kept, as a
// feeder's lines mostly state the same units.
struct UnitsMemo {
  std::string_view text;
  double factor = 1.0;
};

std::optional<double> line_units(ReadContext& ctx, UnitsMemo& memo, const RawProperty* units,
                                 const RawObject& o) {
  if (units && memo.text.data() != nullptr && memo.text.size() == units->value.size() &&
      core::text::same_bytes(memo.text.data(), units->value.data(), memo.text.size()))
    return memo.factor;
  const auto f = read_units(ctx, units, o.class_name, o.name);
  if (units && f) memo = {units->value, *f};
  return f;
}

// The line built in its place, its texts made there.
DistLine& add_line(ReadContext& ctx, const RawObject& o, std::string_view from_bus,
                   std::string_view to_bus, TerminalMap&& from, TerminalMap&& to,
                   std::string_view code, double length) {
  return core::memory::emplace_made(ctx.t.lines, [&] {
    return DistLine{.name = std::string(o.name),
                    .bus_from = std::string(from_bus),
                    .bus_to = std::string(to_bus),
                    .terminal_map_from = std::move(from),
                    .terminal_map_to = std::move(to),
                    .linecode = std::string(code),
                    .length = length,
                    .route = {},
                    .i_max = {},
                    .s_max = {},
                    .extras = {}};
  });
}

// The last line code of a name (ASCII case ignored), or null.
const DistLineCode* code_of(ReadContext& ctx, std::string_view name) {
  if (ctx.code_places.empty())
    for (std::size_t i = 0; i < ctx.t.linecodes.size(); ++i)
      ctx.code_places.insert_or_assign(lower(ctx.t.linecodes[i].name), i);
  const auto it = ctx.code_places.find(lower(name));
  return it == ctx.code_places.end() ? nullptr : &ctx.t.linecodes[it->second];
}

// The line code of a line of other phases than its code's, which OpenDSS
// holds by sequence values: the matrices of those values for the line's
// `c` phases, named after the first line that needs it and shared by the
// later lines of the same code and phases.
void rephase_code(ReadContext& ctx, const RawObject& o, DistLine& l, const RawProperty& code,
                  const ReadContext::SequenceCode& seq, std::size_t c) {
  auto [known, fresh] = ctx.rephased_codes.try_emplace({lower(code.value), c});
  if (!fresh) {
    l.linecode = known->second;
    return;
  }
  auto matrix = [c](double pos, double zero) {
    if (c == 1) return Matrix{{pos}};
    Matrix m(c, Floats(c, (zero - pos) / 3.0));
    for (std::size_t i = 0; i < c; ++i) m[i][i] = (2.0 * pos + zero) / 3.0;
    return m;
  };
  LineCodeImpedance z;
  z.resistance = matrix(seq.r1, seq.r0);
  z.reactance = matrix(seq.x1, seq.x0);
  z.capacitance = matrix(seq.c1, seq.c0);
  DistLineCode own = make_code("_line_" + std::string(o.name), c, z, seq.per_metre,
                               ctx.t.base_frequency);
  if (seq.base_frequency != ctx.t.base_frequency)
    at_circuit_frequency(own.r_series, own.x_series, seq.base_frequency, ctx.t.base_frequency,
                         seq.base_frequency, seq.rg / seq.per_metre, seq.xg / seq.per_metre,
                         seq.rho);
  own.i_max = Floats(c, seq.emergamps);
  l.linecode = own.name;
  known->second = own.name;
  ctx.t.linecodes.push_back(std::move(own));
}

// Matrices a line states after naming its line code override the code's,
// as OpenDSS applies them: the line gets a line code of its own, the code's
// copy with the stated matrices (per unit of the line's length scale `s`).
template <class View>
void override_code_matrices(ReadContext& ctx, const RawObject& o, View& v, DistLine& l,
                            const RawProperty& code, std::size_t c, double s) {
  constexpr Places<kLineProperties> P;
  const RawProperty* stated[3] = {v.peek(P("rmatrix")), v.peek(P("xmatrix")),
                                  v.peek(P("cmatrix"))};
  auto after = [&](const RawProperty* p) { return p && p > &code; };
  if (!after(stated[0]) && !after(stated[1]) && !after(stated[2])) return;
  const DistLineCode* base = code_of(ctx, code.value);
  if (!base || base->n_conductors != c || s == 0) return;
  DistLineCode own = *base;
  own.name = "_line_" + std::string(o.name);
  own.extras = {};
  for (int k = 0; k < 3; ++k) {
    if (!after(stated[k])) continue;
    auto m = stated_line_matrix(ctx, *stated[k], c);
    if (!m) continue;
    v.mark(k == 0 ? P("rmatrix") : k == 1 ? P("xmatrix") : P("cmatrix"));
    if (k == 2) {
      own.b_from = scale_matrix(*m, ctx.t.base_frequency * 2.0 * std::numbers::pi * 1e-9 / s * 0.5);
      own.b_to = own.b_from;
    } else {
      (k == 0 ? own.r_series : own.x_series) = scale_matrix(*m, 1.0 / s);
    }
  }
  l.linecode = own.name;
  ctx.t.linecodes.push_back(std::move(own));
}

// The geometry a line states, if any: a geometry, or a spacing with wires
// or cables.
template <class View>
std::optional<GeometryStated> geometry_stated(const View& v) {
  constexpr Places<kLineProperties> P;
  GeometryStated g{v.peek(P("geometry")), v.peek(P("spacing")), v.peek(P("wires")),
                   v.peek(P("cncables")), v.peek(P("tscables")), v.peek(P("rho")),
                   v.peek(P("earthmodel"))};
  if (!g.geometry && !g.spacing && !g.wires && !g.cncables && !g.tscables) return std::nullopt;
  return g;
}

// A line of a geometry takes the line code OpenDSS computes from it, and
// its phases (`out`); one whose conductors do not give one stays untyped
// with a finding (false).
template <class View>
bool line_geometry(ReadContext& ctx, const RawObject& o, View& v,
                   std::optional<GeometryLineCode>& out) {
  constexpr Places<kLineProperties> P;
  auto geo = geometry_stated(v);
  if (!geo) return true;
  auto made = geometry_line_code(ctx, o, *geo);
  if (made.index() == 1) {
    ctx.push(codes::READ_DSS_GEOMETRY_UNRESOLVED,
             "line " + std::string(o.name) +
                 ": geometry-derived conductor impedances are unresolved; the complete source "
                 "object is retained without a synthetic linecode or terminal map (" +
                 std::get<1>(made) + ")");
    keep_untyped(ctx, o);
    return false;
  }
  out = std::get<0>(std::move(made));
  for (Prop g : {P("geometry"), P("spacing"), P("wires"), P("cncables"), P("tscables"), P("rho"),
                 P("earthmodel")})
    v.mark(g);
  return true;
}

// A line of switch=yes is a switch. OpenDSS gives it an impedance and a
// length of its own when switch=yes is set: what the line states before
// sets nothing (it stays in the source only), what it states after applies
// as on any line and is kept in extras, which the switch itself does not
// read.
template <class View>
void line_switch(ReadContext& ctx, const RawObject& o, View& v, const BusSpecView& b1,
                 const BusSpecView& b2, TerminalMap&& from, TerminalMap&& to, std::uint64_t c) {
  constexpr Places<kLineProperties> P;
  DistSwitch s;
  s.name = o.name;
  s.bus_from = b1.bus;
  s.bus_to = b2.bus;
  s.terminal_map_from = std::move(from);
  s.terminal_map_to = std::move(to);
  s.i_max = Floats(c, number_or_default(ctx, v, P("emergamps"), 600.0));
  s.extras = v.unrequested();
  const RawProperty* flag = v.peek(P("switch"));
  for (Prop prop : {P("linecode"), P("length"), P("r1"), P("x1"), P("rmatrix"), P("xmatrix"),
                    P("r0"), P("x0"), P("c1"), P("c0"), P("b1"), P("b0"), P("cmatrix"),
                    P("units")}) {
    const RawProperty* rp = v.peek(prop);
    if (!rp) continue;
    const std::string key(prop.name);
    if (rp < flag) {
      s.extras.erase(key);
      ctx.push(codes::READ_DSS_RETAINED_SOURCE_ONLY,
               "line " + std::string(o.name) + ": `" + key +
                   "` before switch=yes is ignored by OpenDSS (switch=yes sets the impedance "
                   "and length); kept in the source only");
      continue;
    }
    if (!s.extras.find(key)) s.extras.insert_or_assign(key, Value(rp->value));
    ctx.push(codes::READ_DSS_RETAINED_SOURCE_ONLY,
             "line " + std::string(o.name) + ": `" + key +
                 "` after switch=yes applies in OpenDSS; kept in extras (the switch holds no "
                 "impedance)");
  }
  // A line code of sequence values after switch=yes gives the switch its
  // values per unit of the code's units, which its length (0.001 unless
  // stated after switch=yes) takes unless the line states units after
  // switch=yes: they are kept as the switch's own values per metre, over
  // its length in metres (a code of matrices, as rewritten, would not
  // apply after switch=y).
  const RawProperty* code = v.peek(P("linecode"));
  const auto seq = code && code > flag ? ctx.sequence_codes.find(lower(code->value))
                                       : ctx.sequence_codes.end();
  if (seq != ctx.sequence_codes.end()) {
    const auto& q = seq->second;
    const RawProperty* len = v.peek(P("length"));
    const RawProperty* own = v.peek(P("units"));
    const double l = len && len > flag ? number(ctx, len).value_or(0.001) : 0.001;
    // Units of a line on a code of no units convert nothing.
    const auto declared = ctx.code_units.find(lower(code->value));
    const bool units = declared != ctx.code_units.end() && declared->second.first;
    const auto f = units && own && own > flag ? read_units(ctx, own, o.class_name, o.name)
                                              : std::nullopt;
    const double per = q.per_metre;
    for (auto [key, x] : {std::pair{"r1", q.r1}, {"x1", q.x1}, {"r0", q.r0}, {"x0", q.x0},
                          {"c1", q.c1}, {"c0", q.c0}})
      s.extras.insert_or_assign(key, Value(x / per));
    s.extras.insert_or_assign("length", Value(l * f.value_or(per)));
    s.extras.insert_or_assign("units", Value("m"));
    s.extras.erase("linecode");
  }
  ctx.t.switches.push_back(std::move(s));
}

// The current rating a line states over its code's: the number, or the
// text kept when it is none.
template <class View>
void stated_emergamps(ReadContext& ctx, View& v, DistLine& l, std::uint64_t c,
                      std::optional<std::string>& text) {
  constexpr Places<kLineProperties> P;
  if (const RawProperty* e = v.get(P("emergamps"))) {
    if (auto n = number(ctx, e))
      l.i_max = Floats(c, *n);
    else
      text = e->value;
  }
}

// How OpenDSS holds a line's own impedances through its `units`: a units
// statement converts what the line holds from the units stated before it
// (none the first time), and an impedance stated after it sets the units
// back to none. A line that states a sequence impedance but no capacitance
// holds OpenDSS's default capacitances as per kft: in its units they are
// 3.4 and 1.6 nF per kft. The factors for the impedances and for the
// capacitances stated in the units last stated.
template <class View>
std::pair<double, double> own_units_factors(const RawObject& o) {
  constexpr Places<kLineProperties> P;
  const RawProperty* first = nullptr;
  const RawProperty* last = nullptr;
  bool series = false, shunt = false;
  for (const RawProperty& rp : o.properties) {
    if (View::is(rp, P("units"))) {
      if (!first) first = &rp;
      last = &rp;
      continue;
    }
    for (Prop z : {P("r1"), P("x1"), P("r0"), P("x0")})
      if (View::is(rp, z)) series = true;
    for (Prop b : {P("c1"), P("c0"), P("b1"), P("b0"), P("cmatrix")})
      if (View::is(rp, b)) shunt = true;
    for (Prop m : {P("r1"), P("x1"), P("r0"), P("x0"), P("c1"), P("c0"), P("b1"), P("b0"),
                   P("rmatrix"), P("xmatrix"), P("cmatrix")})
      if (View::is(rp, m)) first = last = nullptr;
  }
  if (!last) return {1.0, 1.0};
  const auto to = length_unit_factor(last->value);
  const auto from = length_unit_factor(first->value);
  if (!to) return {1.0, 1.0};
  // A run that starts at no units converts nothing until units are stated.
  const double chain = from ? *to / *from : 1.0;
  constexpr double kMetresPerKft = 304.8;
  return {chain, series && !shunt ? chain * *to / kMetresPerKft : chain};
}

// A line of its own impedances has a line code of its own, the sequence
// values or matrices it states (per unit of its length scale `f`) taken at
// the circuit's frequency; the matrix texts it keeps are returned.
template <class View>
std::vector<RetainedMatrixText> own_line_code(ReadContext& ctx, const RawObject& o, View& v,
                                              DistLine& l, std::uint64_t c, double f) {
  constexpr Places<kLineProperties> P;
  LineCodeImpedance z = linecode_impedance(ctx, v, c, P);
  if (const auto [fz, fc] = own_units_factors<View>(o); fz != 1.0 || fc != 1.0) {
    z.resistance = scale_matrix(z.resistance, fz);
    z.reactance = scale_matrix(z.reactance, fz);
    z.capacitance = scale_matrix(z.capacitance, fc);
  }
  if (z.all_defaulted) {
    note_default(ctx, o.class_name, o.name, "r1");
    note_default(ctx, o.class_name, o.name, "x1");
  }
  DistLineCode lc = make_code("_line_" + std::string(o.name), c, z, f, ctx.t.base_frequency);
  const double made = frequency_when_made(ctx, o);
  const double fb = number(ctx, v.get(P("basefreq"))).value_or(made);
  if (fb != ctx.t.base_frequency) {
    const auto [rg, xg, rho] = earth_return_terms(ctx, v, P, 1.0 / f);
    at_circuit_frequency(lc.r_series, lc.x_series, fb, ctx.t.base_frequency, made, rg, xg, rho);
  }
  lc.i_max = Floats(c, number_or_default(ctx, v, P("emergamps"), 600.0));
  ctx.t.linecodes.push_back(std::move(lc));
  l.linecode = "_line_" + std::string(o.name);
  return std::move(z.retained);
}

// A line: its conductor count from its phases, its line code or its
// geometry (whichever OpenDSS applies last), then its buses, length and
// impedances.
template <class View>
void line(ReadContext& ctx, const RawObject& o, View& v, LineCodeFacts& last_code) {
  constexpr Places<kLineProperties> P;
  std::optional<GeometryLineCode> by_geometry;
  if (!line_geometry(ctx, o, v, by_geometry)) return;
  const auto p = read_count(ctx, v.get(P("phases")));
  const RawProperty* code = by_geometry ? nullptr : v.get(P("linecode"));
  // The code's phase count and units, through the last code named the same.
  const LineCodeFacts* facts = code ? &line_code_facts(ctx, last_code, code->value) : nullptr;
  std::optional<std::uint64_t> k;
  if (facts && facts->phases) k = *facts->phases;
  bool code_last = false;
  for (auto it = o.properties.rbegin(); it != o.properties.rend(); ++it) {
    if (View::is(*it, P("linecode")) || View::is(*it, P("phases"))) {
      code_last = View::is(*it, P("linecode"));
      break;
    }
  }
  std::uint64_t c = 3;
  if (by_geometry)
    c = by_geometry->conductors;
  else if (p)
    c = k && code_last ? *k : *p;
  else if (k)
    c = *k;
  const bool is_switch = [&] {
    const RawProperty* s = v.get(P("switch"));
    if (!s || s->value.empty()) return false;
    const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(s->value[0])));
    return ch == '1' || ch == 't' || ch == 'y';
  }();
  // Phases stated after a line code of other phases: OpenDSS gives the
  // line matrices of its own phases from a code it holds by sequence
  // values, and refuses the change on a code of matrices ("Illegal change
  // of number of phases"), the line keeping the code's conductors.
  const ReadContext::SequenceCode* rephased = nullptr;
  if (code && p && k && !code_last && *p != *k && !is_switch) {
    const auto it = ctx.sequence_codes.find(lower(code->value));
    if (it != ctx.sequence_codes.end() && *p >= 1) {
      rephased = &it->second;
    } else {
      ctx.push(codes::READ_DSS_VALUE_UNSUPPORTED,
               "line " + std::string(o.name) + ": `phases=" + std::string(v.peek(P("phases"))->value) +
                   "` after line code `" + std::string(code->value) + "` of " +
                   std::to_string(*k) +
                   " conductors given by matrices is refused by OpenDSS (illegal change of "
                   "number of phases); the line keeps the code's " + std::to_string(*k));
      c = *k;
    }
  }
  // A line of its own impedances builds six matrices; check the budget
  // before anything of the line is registered.
  if (!is_switch && !code && !by_geometry && !reserve_matrices(ctx, c, 6))
    return matrices_over_budget(ctx, o, c);
  const BusSpecView b1 = bus_of(v, P("bus1"));
  const BusSpecView b2 = bus_of(v, P("bus2"));
  ctx.series_grounds = true;
  TerminalMap from = terminal_map(ctx, b1, c, c, c);
  TerminalMap to = terminal_map(ctx, b2, c, c, c);
  if (is_switch) return line_switch(ctx, o, v, b1, b2, std::move(from), std::move(to), c);
  const RawProperty* units = v.get(P("units"));
  const auto f_line = read_units(ctx, units, o.class_name, o.name);
  double len = 1.0;
  if (auto n = number(ctx, v.get(P("length"))))
    len = *n;
  else
    note_default(ctx, o.class_name, o.name, "length");
  // Nothing from here on leaves the line out.
  DistLine& l = add_line(ctx, o, b1.bus, b2.bus, std::move(from), std::move(to),
                         code ? std::string_view(code->value) : std::string_view(), 0.0);
  double s = 1.0;
  std::optional<std::string> emerg_text;
  std::vector<RetainedMatrixText> retained;
  if (by_geometry) {
    // The geometry's code is per metre, and so is a length of no units.
    l.linecode = by_geometry->name;
    s = f_line.value_or(1.0);
    stated_emergamps(ctx, v, l, c, emerg_text);
    if (!l.i_max && !emerg_text) l.i_max = Floats(c, by_geometry->emergamps);
  } else if (code) {
    if (facts->units && facts->units->first) s = f_line ? *f_line : facts->units->second;
    stated_emergamps(ctx, v, l, c, emerg_text);
  } else {
    s = f_line.value_or(1.0);
    retained = own_line_code(ctx, o, v, l, c, s);
  }
  if (rephased)
    rephase_code(ctx, o, l, *code, *rephased, c);
  else if (code)
    override_code_matrices(ctx, o, v, l, *code, c, s);
  l.length = len * s;
  // The properties never asked for, then the texts the line keeps (a later
  // entry of a key wins).
  std::vector<ExtrasMember> e;
  v.unrequested(e);
  e.reserve(e.size() + (units != nullptr) + emerg_text.has_value() + retained.size());
  if (units)
    core::memory::emplace_made(
        e, [&] { return ExtrasMember{member_key("units"), Value(units->value)}; });
  if (emerg_text) e.push_back({member_key("emergamps"), Value(*emerg_text)});
  for (auto& r : retained) e.push_back({std::move(r.property), Value(r.text)});
  l.extras.assign_unsorted(std::move(e));
}

// A line of one statement of unquoted values that names its two buses and
// its code and at most its length and units, each once (the bulk of a
// feeder), typed as line() types it without a property view. False, with
// nothing done, for any other line.
bool plain_line(ReadContext& ctx, const RawObject& o, LineCodeFacts& last_code,
                UnitsMemo& last_units) {
  constexpr Places<kLineProperties> P;
  const PropertyList& props = o.properties;
  if (props.size() > 5 || o.statement_ends.size() != 1 || o.statement_ends.back() != props.size())
    return false;
  // bus1, bus2, linecode, length, units, by the slots they take; any other
  // slot (none among them included) to 5.
  static constexpr std::array<std::uint8_t, 256> kPlaceOf = [] {
    constexpr Places<kLineProperties> L;
    std::array<std::uint8_t, 256> m{};
    m.fill(5);
    const std::uint8_t slots[] = {L("bus1").slot, L("bus2").slot, L("linecode").slot,
                                  L("length").slot, L("units").slot};
    for (std::uint8_t k = 0; k < 5; ++k) m[slots[k]] = k;
    return m;
  }();
  std::array<const RawProperty*, 5> at{};
  for (const RawProperty& rp : props) {
    if (!rp.name || rp.quoted) return false;
    const std::size_t k = kPlaceOf[rp.slot];
    if (k == at.size() || at[k]) return false;
    at[k] = &rp;
  }
  const RawProperty* code = at[2];
  const RawProperty* units = at[4];
  if (!at[0] || !at[1] || !code) return false;
  const LineCodeFacts& facts = line_code_facts(ctx, last_code, code->value);
  const std::uint64_t c = facts.phases ? *facts.phases : 3;
  const BusSpecView b1 = bus_spec_of(at[0]->value);
  const BusSpecView b2 = bus_spec_of(at[1]->value);
  // Conductors 1 to c at both ends unless a bus names its nodes.
  if (!b1.nodes.empty() || !b2.nodes.empty()) ctx.series_grounds = true;
  TerminalMap from = terminal_map(ctx, b1, c, c, c);
  TerminalMap to = terminal_map(ctx, b2, c, c, c);
  const auto f_line = line_units(ctx, last_units, units, o);
  double len = 1.0;
  if (auto n = at[3] ? eval_unquoted(at[3]->value) : std::nullopt)
    len = *n;
  else
    note_default(ctx, o.class_name, o.name, P("length").name);
  double s = 1.0;
  if (facts.units && facts.units->first) s = f_line ? *f_line : facts.units->second;
  DistLine& l =
      add_line(ctx, o, b1.bus, b2.bus, std::move(from), std::move(to), code->value, len * s);
  if (units) {
    std::vector<ExtrasMember> e;
    e.reserve(1);
    core::memory::emplace_made(
        e, [&] { return ExtrasMember{member_key("units"), Value(units->value)}; });
    l.extras.assign_unsorted(std::move(e));
  }
  return true;
}

}  // namespace

void read_linecodes(ReadContext& ctx) {
  for_class(ctx, kLinecode, [&](const RawObject& o, auto& v) { linecode(ctx, o, v); });
}

void read_lines(ReadContext& ctx) {
  // Most lines type as lines.
  core::memory::reserve_table(ctx.t.lines, ctx.t.lines.size() + count_class(ctx, "line"));
  LineCodeFacts last_code;
  UnitsMemo last_units;
  for (const RawObject* o : objects_of(ctx, "line"))
    if (!ctx.slot_road || !plain_line(ctx, *o, last_code, last_units))
      with_view(ctx, *o, Places<kLineProperties>{}, [&](auto& v) { line(ctx, *o, v, last_code); });
}

}  // namespace kelvane::dist::format::dss::read
