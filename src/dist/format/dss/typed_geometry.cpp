// Line codes of lines that describe their conductors by geometry: a
// LineGeometry, or a LineSpacing with its wires, over WireData, CNData and
// TSData conductors. The series impedances come from Carson's equations with
// OpenDSS's earth models (Deri's complex depth, the default; Carson's
// simplified form; the full series), the shunt capacitances from the
// potential coefficients (bare conductors) or each cable's insulation, and
// the conductors beyond the phases are eliminated by Kron reduction.
#include <cmath>
#include <complex>
#include <numbers>
#include <limits>
#include <unordered_map>
#include <variant>

#include "core/num/format.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/text.hpp"
#include "dist/format/dss/typed_context.hpp"

namespace kelvane::dist::format::dss::read {

namespace {

using Cx = std::complex<double>;
constexpr double kMu0 = 4e-7 * std::numbers::pi;
constexpr double kE0 = 8.854e-12;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool geo_name_is(const RawProperty& p, std::string_view name) {
  return p.name && core::text::ascii_ieq(*p.name, name);
}

// Metres per unit of a units text; none (and "none") is 1.
double geo_units(std::string_view text) { return length_unit_factor(text).value_or(1.0); }

// A conductor's data as OpenDSS holds it, in metres and ohms per metre.
struct ConductorData {
  enum class Kind { Bare, Concentric, Tape } kind = Kind::Bare;
  double rdc = kNaN, rac = kNaN, gmr = kNaN, radius = kNaN, cap_radius = kNaN;
  double normamps = kNaN, emergamps = kNaN;
  // Cables: insulation and jacket.
  double eps_r = 2.3, ins_layer = kNaN, dia_ins = kNaN, dia_cable = kNaN;
  // Concentric neutral strands.
  double strands = 2, dia_strand = kNaN, gmr_strand = kNaN, r_strand = kNaN;
  // Tape shield.
  double dia_shield = kNaN, tape_layer = kNaN, tape_lap = 20;
  bool complete() const {
    if (!(rdc > 0 && rac > 0 && gmr > 0 && radius > 0 && cap_radius > 0)) return false;
    if (kind == Kind::Bare) return true;
    const double rin = 0.5 * dia_ins - ins_layer;
    if (!(eps_r > 0 && ins_layer > 0 && rin > 0)) return false;
    if (kind == Kind::Concentric)
      return strands >= 1 && dia_strand > 0 && gmr_strand > 0 && r_strand > 0 &&
             dia_cable > dia_strand;
    return dia_shield > tape_layer && tape_layer > 0 && tape_lap < 100;
  }
};

// A WireData, CNData or TSData object read: the values each stated in its
// own units, then put in metres (OpenDSS applies a units property to the
// values of its kind wherever it stands).
ConductorData conductor_data(const ReadContext& ctx, const RawObject& o, ConductorData::Kind kind) {
  ConductorData d;
  d.kind = kind;
  double r_units = 1, gmr_units = 1, rad_units = 1;
  double diam = kNaN;
  struct Slot {
    std::string_view name;
    double* at;
  };
  const Slot slots[] = {{"rdc", &d.rdc},           {"rac", &d.rac},
                        {"gmrac", &d.gmr},         {"radius", &d.radius},
                        {"diam", &diam},           {"capradius", &d.cap_radius},
                        {"normamps", &d.normamps}, {"emergamps", &d.emergamps},
                        {"epsr", &d.eps_r},        {"inslayer", &d.ins_layer},
                        {"diains", &d.dia_ins},    {"diacable", &d.dia_cable},
                        {"k", &d.strands},         {"diastrand", &d.dia_strand},
                        {"gmrstrand", &d.gmr_strand}, {"rstrand", &d.r_strand},
                        {"diashield", &d.dia_shield}, {"tapelayer", &d.tape_layer},
                        {"tapelap", &d.tape_lap}};
  for (const RawProperty& p : o.properties) {
    if (!p.name) continue;
    if (geo_name_is(p, "runits")) r_units = geo_units(p.value);
    else if (geo_name_is(p, "gmrunits")) gmr_units = geo_units(p.value);
    else if (geo_name_is(p, "radunits")) rad_units = geo_units(p.value);
    else
      for (const Slot& s : slots)
        if (geo_name_is(p, s.name)) {
          *s.at = eval(ctx, p.value, p.quoted).value_or(kNaN);
          if (s.at == &diam) d.radius = kNaN;
          if (s.at == &d.radius) diam = kNaN;
          break;
        }
  }
  if (std::isnan(d.radius) && !std::isnan(diam)) d.radius = 0.5 * diam;
  // Resistances: the one not stated from the other; radius and GMR alike.
  if (std::isnan(d.rac)) d.rac = 1.02 * d.rdc;
  if (std::isnan(d.rdc)) d.rdc = d.rac / 1.02;
  d.rac /= r_units;
  d.rdc /= r_units;
  d.r_strand /= r_units;
  if (std::isnan(d.gmr) && !std::isnan(d.radius)) d.gmr = 0.7788 * d.radius * rad_units / gmr_units;
  if (std::isnan(d.radius) && !std::isnan(d.gmr)) d.radius = d.gmr / 0.7788 * gmr_units / rad_units;
  d.gmr *= gmr_units;
  d.radius *= rad_units;
  d.cap_radius = std::isnan(d.cap_radius) ? d.radius : d.cap_radius * rad_units;
  for (double* v : {&d.ins_layer, &d.dia_ins, &d.dia_cable, &d.dia_strand, &d.dia_shield,
                    &d.tape_layer})
    *v *= rad_units;
  d.gmr_strand = std::isnan(d.gmr_strand) ? 0.7788 * 0.5 * d.dia_strand : d.gmr_strand * gmr_units;
  if (std::isnan(d.emergamps) && !std::isnan(d.normamps)) d.emergamps = 1.5 * d.normamps;
  return d;
}

// One conductor position of a geometry: where it is and what it is.
struct Position {
  double x = 0, h = 0;
  double units = 0.3048;
  bool units_stated = false;
  const ConductorData* data = nullptr;
};

// A geometry as the line sees it: its positions (the phases first), the
// phase count and whether the others are reduced away, and its ratings.
struct Geometry {
  std::vector<Position> positions;
  std::size_t phases = 3;
  bool reduce = false;
  double emergamps = kNaN, normamps = kNaN;
};

enum class EarthModel { Deri, Carson, FullCarson };

// The complete internal resistance of a round conductor of DC resistance
// `rdc` (ohms per metre) at angular frequency `w`: the real part of
// Rdc*a/2 * I0(a)/I1(a) with a = sqrt(j*w*mu0/(pi*Rdc)), the ratio taken as
// 1 beyond |a| of 35.
double skin_resistance(double rdc, double w) {
  const Cx sj = std::sqrt(Cx(0, 1));
  const Cx a = sj * std::sqrt(w * kMu0 / (std::numbers::pi * rdc));
  Cx ratio(1, 0);
  if (std::abs(a) <= 35.0) {
    const Cx q = a * a / 4.0;
    Cx term(1, 0), i0(1, 0), i1(1, 0), term1(1, 0);
    for (int k = 1; k < 200; ++k) {
      term *= q / double(k * k);
      term1 *= q / double(k * (k + 1));
      i0 += term;
      i1 += term1;
      if (std::abs(term) < 1e-17 * std::abs(i0) && std::abs(term1) < 1e-17 * std::abs(i1)) break;
    }
    ratio = i0 / (i1 * a / 2.0);
  }
  return (sj * std::sqrt(w * kMu0 * rdc / std::numbers::pi) / 2.0 * ratio).real();
}

// The earth-return term between two conductors (heights above ground `yi`,
// `yj`, horizontal distance `dx`; the same conductor when `self`).
Cx earth_term(EarthModel m, bool self, double yi, double yj, double dx, double w, double f,
              double rho) {
  const double l = w * kMu0 / (2 * std::numbers::pi);
  switch (m) {
    case EarthModel::Carson:
      return {w * kMu0 / 8.0, l * std::log(658.5 * std::sqrt(rho / f))};
    case EarthModel::FullCarson: {
      const double d = self ? 2 * yi : std::hypot(yi + yj, dx);
      const double th = self ? 0.0 : std::acos((yi + yj) / d);
      const double mm = 2.8099e-3 * d * std::sqrt(f / rho);
      const double s2 = std::sqrt(2.0), m2 = mm * mm, m3 = m2 * mm, m4 = m2 * m2;
      const double re = std::numbers::pi / 8 - mm / (3 * s2) * std::cos(th) +
                        m2 / 16 * std::cos(2 * th) * (0.6728 + std::log(2 / mm)) +
                        m2 / 16 * th * std::sin(2 * th) + m3 / (45 * s2) * std::cos(3 * th) -
                        std::numbers::pi * m4 / 1536 * std::cos(4 * th);
      const double im = 0.5 * std::log(1.85138 / mm) + mm / (3 * s2) * std::cos(th) -
                        std::numbers::pi * m2 / 64 * std::cos(2 * th) +
                        m3 / (45 * s2) * std::cos(3 * th) - m4 / 384 * th * std::sin(4 * th) -
                        m4 / 384 * std::cos(4 * th) * (std::log(2 / mm) + 1.0895) +
                        0.5 * std::log(d);
      return Cx(re, im) * (4e-7 * w);
    }
    case EarthModel::Deri:
      break;
  }
  const Cx p = 1.0 / std::sqrt(Cx(0, w * kMu0 / rho));
  if (self) return Cx(0, l) * std::log(2.0 * (yi + p));
  const Cx hs = yi + yj + 2.0 * p;
  return Cx(0, l) * std::log(std::sqrt(hs * hs + dx * dx));
}

// A conductor of the impedance calculation: a geometry position, or the
// neutral or shield of the cable at one (`of`, with the screen's radius and,
// for concentric strands, their count).
struct Wire {
  double x, y;  // y: height or depth, positive
  double r, gmr;
  int of = -1;
  double screen_radius = 0, strands = 0;
};

// The distance between two conductors of the calculation (`ia`, `ib` their
// places): a cable's core to its own screen is the screen's radius; a
// concentric neutral to any conductor but another screen is its strands'
// equivalent distance.
double wire_distance(const Wire& a, const Wire& b, std::size_t ia, std::size_t ib) {
  if (a.of >= 0 && static_cast<std::size_t>(a.of) == ib) return a.screen_radius;
  if (b.of >= 0 && static_cast<std::size_t>(b.of) == ia) return b.screen_radius;
  const double d = std::hypot(a.x - b.x, a.y - b.y);
  if ((a.of >= 0) == (b.of >= 0)) return d;
  const Wire& s = a.of >= 0 ? a : b;
  if (s.strands <= 0) return d;
  return std::pow(std::pow(d, s.strands) - std::pow(s.screen_radius, s.strands), 1 / s.strands);
}

// Fills the per-metre matrices of `lc` from a geometry, or gives the reason
// it cannot.
std::optional<std::string> geometry_matrices(const Geometry& g, EarthModel model, double f,
                                             double rho, model::DistLineCode& lc) {
  const std::size_t np = g.positions.size();
  if (np == 0 || g.phases == 0 || g.phases > np) return "its conductor and phase counts disagree";
  if (!(f > 0) || !(rho > 0)) return "the frequency or earth resistivity is not positive";
  bool cables = false;
  for (std::size_t i = 0; i < np; ++i) {
    const Position& p = g.positions[i];
    const std::string which = "conductor " + std::to_string(i + 1);
    if (!p.data) return which + " names no conductor data";
    if (!p.data->complete()) return which + " has incomplete conductor data";
    if (!(p.h != 0) || !std::isfinite(p.h) || !std::isfinite(p.x)) return which + " has no height";
    // A cable beyond the phases is a bare conductor of its core, as
    // OpenDSS takes it: only the phases' cables have screens.
    cables = cables || (i < g.phases && p.data->kind != ConductorData::Kind::Bare);
  }
  // Bare phase conductors are overhead lines: OpenDSS refuses one below
  // ground ("height must be > 0").
  if (!cables)
    for (std::size_t i = 0; i < np; ++i)
      if (g.positions[i].h < 0)
        return "conductor " + std::to_string(i + 1) +
               " of its bare phases is below ground (OpenDSS refuses it)";
  if (cables && !g.reduce && g.phases != np) return "its cable screens are not reduced";
  const std::size_t keep = g.reduce || cables ? g.phases : np;
  const double w = 2 * std::numbers::pi * f;
  // The positions, then the screens of their cables.
  std::vector<Wire> wires;
  wires.reserve(2 * np);
  for (const Position& p : g.positions) {
    const ConductorData& d = *p.data;
    const double r = model == EarthModel::Deri ? skin_resistance(d.rdc, w) : d.rac;
    wires.push_back({p.x * p.units, std::abs(p.h * p.units), r, d.gmr});
  }
  for (std::size_t i = 0; i < g.phases; ++i) {
    const ConductorData& d = *g.positions[i].data;
    Wire s = wires[i];
    s.of = static_cast<int>(i);
    if (d.kind == ConductorData::Kind::Concentric) {
      s.strands = d.strands;
      s.screen_radius = 0.5 * (d.dia_cable - d.dia_strand);
      s.r = d.r_strand / d.strands;
      s.gmr = std::pow(d.gmr_strand * d.strands * std::pow(s.screen_radius, d.strands - 1),
                       1 / d.strands);
    } else if (d.kind == ConductorData::Kind::Tape) {
      s.screen_radius = 0.5 * (d.dia_shield - d.tape_layer);
      s.r = 0.3183 * 2.3718e-8 /
            (d.dia_shield * d.tape_layer * std::sqrt(50.0 / (100.0 - d.tape_lap)));
      s.gmr = s.screen_radius;
    } else {
      continue;
    }
    wires.push_back(s);
  }
  const std::size_t n = wires.size();
  const double l = w * kMu0 / (2 * std::numbers::pi);
  std::vector<Cx> z(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      const Wire &a = wires[i], &b = wires[j];
      const bool self = i == j;
      const double d = self ? a.gmr : wire_distance(a, b, i, j);
      if (!(d > 0) || !std::isfinite(d)) return "two of its conductors share a place";
      Cx v = Cx(0, l * std::log(1 / d)) + earth_term(model, self, a.y, b.y, a.x - b.x, w, f, rho);
      if (self) v += a.r;
      z[i * n + j] = z[j * n + i] = v;
    }
  // Kron reduction: the conductors after the kept ones carry the returns.
  const std::size_t e = n - keep;
  std::vector<Cx> zee(e * e);
  for (std::size_t i = 0; i < e; ++i)
    for (std::size_t j = 0; j < e; ++j) zee[i * e + j] = z[(keep + i) * n + keep + j];
  if (e && !invert_complex(zee, e)) return "its return conductors give a singular impedance";
  lc.n_conductors = keep;
  lc.r_series.assign(keep, Floats(keep));
  lc.x_series.assign(keep, Floats(keep));
  // The lower triangle computed and mirrored: the matrices stay exactly
  // symmetric, as a script states them.
  for (std::size_t i = 0; i < keep; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      Cx v = z[i * n + j];
      for (std::size_t a = 0; a < e; ++a)
        for (std::size_t b = 0; b < e; ++b)
          v -= z[i * n + keep + a] * zee[a * e + b] * z[(keep + b) * n + j];
      lc.r_series[i][j] = lc.r_series[j][i] = v.real();
      lc.x_series[i][j] = lc.x_series[j][i] = v.imag();
    }
  // Shunt capacitance: each cable's insulation alone, or the bare
  // conductors' potential coefficients over their images, inverted (the
  // conductors not kept at earth potential).
  Matrix c(keep, Floats(keep, 0.0));
  if (cables) {
    for (std::size_t i = 0; i < keep; ++i) {
      const ConductorData& d = *g.positions[i].data;
      if (d.kind == ConductorData::Kind::Bare) continue;
      const double out = 0.5 * d.dia_ins;
      c[i][i] = 2 * std::numbers::pi * kE0 * d.eps_r / std::log(out / (out - d.ins_layer));
    }
  } else {
    std::vector<Cx> p(np * np);
    for (std::size_t i = 0; i < np; ++i)
      for (std::size_t j = 0; j < np; ++j) {
        const Wire &a = wires[i], &b = wires[j];
        const double v = i == j ? std::log(2 * a.y / g.positions[i].data->cap_radius)
                                : std::log(std::hypot(a.x - b.x, a.y + b.y) /
                                           std::hypot(a.x - b.x, a.y - b.y));
        p[i * np + j] = v / (2 * std::numbers::pi * kE0);
      }
    if (!invert_complex(p, np)) return "its potential coefficients are singular";
    for (std::size_t i = 0; i < keep; ++i)
      for (std::size_t j = 0; j <= i; ++j) c[i][j] = c[j][i] = p[i * np + j].real();
  }
  lc.b_from = scale_matrix(c, w * 0.5);
  lc.b_to = lc.b_from;
  lc.g_from = zero_matrix(keep);
  lc.g_to = lc.g_from;
  for (const auto* m : {&lc.r_series, &lc.x_series, &lc.b_from})
    for (const Floats& row : *m)
      for (double v : row)
        if (!std::isfinite(v)) return "its impedances are not finite";
  return std::nullopt;
}

bool geo_yes(std::string_view v) {
  if (v.empty()) return false;
  const char c = core::text::ascii_lower(v[0]);
  return c == 'y' || c == 't' || c == '1';
}

// The conductor definitions of a script by lower-cased name (the last of a
// name), read when a line first needs them, and the line codes made.
struct GeometryCache {
  core::table::TextHashMap<const RawObject*> objects[5];
  core::table::TextHashMap<ConductorData> data[3];
  // Per lower-cased geometry name, the earth resistivity the last line
  // naming it states: OpenDSS sets it on the geometry, which all its lines
  // share.
  core::table::TextHashMap<double> rho;
  core::table::TextHashMap<std::variant<GeometryLineCode, std::string>> made;
  EarthModel model = EarthModel::Deri;
};

enum GeoClass { kWireData, kCnData, kTsData, kSpacing, kGeometryClass };
constexpr std::string_view kGeoClasses[] = {"wiredata", "cndata", "tsdata", "linespacing",
                                            "linegeometry"};

EarthModel earth_model_of(std::string_view v, EarthModel otherwise) {
  if (v.empty()) return otherwise;
  const char ch = core::text::ascii_lower(v[0]);
  return ch == 'c' ? EarthModel::Carson : ch == 'f' ? EarthModel::FullCarson : EarthModel::Deri;
}

GeometryCache& geometry_cache(ReadContext& ctx) {
  if (ctx.geometry) return *static_cast<GeometryCache*>(ctx.geometry.get());
  auto made = std::make_shared<GeometryCache>();
  GeometryCache& c = *made;
  ctx.geometry = std::move(made);
  for (int k = 0; k < 5; ++k)
    for (const RawObject* o : objects_of(ctx, kGeoClasses[k])) c.objects[k][lower(o->name)] = o;
  for (const RawOption& o : ctx.raw.options)
    if (o.key == "earthmodel") c.model = earth_model_of(o.value, c.model);
  for (const RawObject* o : objects_of(ctx, "line")) {
    std::optional<std::string> geometry;
    std::optional<double> rho;
    for (const RawProperty& p : o->properties) {
      if (geo_name_is(p, "geometry")) geometry = lower(p.value);
      else if (geo_name_is(p, "rho")) rho = eval(ctx, p.value, p.quoted);
    }
    if (geometry && rho) c.rho[*geometry] = *rho;
  }
  return c;
}

const ConductorData* conductor_of(ReadContext& ctx, GeometryCache& c, GeoClass k,
                                  std::string_view name) {
  std::string key = lower(name);
  if (auto it = c.data[k].find(key); it != c.data[k].end()) return &it->second;
  auto o = c.objects[k].find(key);
  if (o == c.objects[k].end()) return nullptr;
  const auto kind = k == kWireData  ? ConductorData::Kind::Bare
                    : k == kCnData ? ConductorData::Kind::Concentric
                                   : ConductorData::Kind::Tape;
  return &c.data[k].emplace(std::move(key), conductor_data(ctx, *o->second, kind)).first->second;
}

std::size_t geo_count(const ReadContext& ctx, const RawProperty& p, std::size_t otherwise) {
  const auto v = eval(ctx, p.value, p.quoted);
  return v && *v >= 1 && *v <= 64 ? static_cast<std::size_t>(*v) : otherwise;
}

// A list of conductor names set on the positions: cables from the first,
// wires over all when as many as the positions, else on the last ones.
void assign_conductors(ReadContext& ctx, GeometryCache& c, Geometry& g, GeoClass k,
                       const RawProperty& p) {
  const auto names = split_words(p.value, ctx.variables());
  const std::size_t n = g.positions.size();
  std::size_t at = k == kWireData && names.size() < n ? n - names.size() : 0;
  for (const std::string& name : names) {
    if (at >= n) break;
    g.positions[at++].data = conductor_of(ctx, c, k, name);
  }
}

// A LineSpacing's positions on a geometry.
void apply_spacing(ReadContext& ctx, const RawObject& o, Geometry& g) {
  std::size_t nconds = 3;
  std::vector<double> xs, hs;
  double units = 0.3048;
  for (const RawProperty& p : o.properties) {
    if (geo_name_is(p, "nconds")) nconds = geo_count(ctx, p, nconds);
    else if (geo_name_is(p, "nphases")) g.phases = geo_count(ctx, p, g.phases);
    else if (geo_name_is(p, "units")) units = geo_units(p.value);
    else if (geo_name_is(p, "x") || geo_name_is(p, "h")) {
      auto list = parse_number_list(p.value, p.quoted, ctx.variables());
      if (list.index() == 0) (geo_name_is(p, "x") ? xs : hs) = std::get<0>(std::move(list));
    }
  }
  g.positions.resize(nconds);
  for (std::size_t i = 0; i < nconds; ++i) {
    Position& q = g.positions[i];
    q.x = i < xs.size() ? xs[i] : kNaN;
    q.h = i < hs.size() ? hs[i] : kNaN;
    q.units = units;
    q.units_stated = true;
  }
}

// A LineGeometry read in the order of its properties: `cond` makes a
// position active, and the position properties after it are its own; a
// position's units are the last stated before it became active unless it
// states its own.
std::optional<std::string> read_geometry(ReadContext& ctx, GeometryCache& c, const RawObject& o,
                                         Geometry& g) {
  g.positions.resize(3);
  std::size_t active = 0;
  double last_units = 0.3048;
  bool nconds_stated = false, phases_stated = false, cables_listed = false;
  for (const RawProperty& p : o.properties) {
    if (!p.name) continue;
    const std::string_view v = p.value;
    if (geo_name_is(p, "nconds")) {
      g.positions.resize(geo_count(ctx, p, g.positions.size()));
      nconds_stated = true;
    } else if (geo_name_is(p, "nphases")) {
      g.phases = geo_count(ctx, p, g.phases);
      phases_stated = true;
    } else if (geo_name_is(p, "cond")) {
      const std::size_t k = geo_count(ctx, p, 0);
      if (k == 0 || k > g.positions.size()) return "`cond=" + std::string(v) + "` is out of range";
      active = k - 1;
      Position& q = g.positions[active];
      if (!q.units_stated) q.units = last_units;
    } else if (geo_name_is(p, "units")) {
      last_units = geo_units(v);
      if (active < g.positions.size()) {
        g.positions[active].units = last_units;
        g.positions[active].units_stated = true;
      }
    } else if (geo_name_is(p, "x") || geo_name_is(p, "h")) {
      if (active < g.positions.size())
        (geo_name_is(p, "x") ? g.positions[active].x : g.positions[active].h) =
            eval(ctx, v, p.quoted).value_or(kNaN);
    } else if (geo_name_is(p, "wire") || geo_name_is(p, "cncable") || geo_name_is(p, "tscable")) {
      const GeoClass k = geo_name_is(p, "wire") ? kWireData
                         : geo_name_is(p, "cncable") ? kCnData
                                                     : kTsData;
      if (active < g.positions.size()) g.positions[active].data = conductor_of(ctx, c, k, v);
    } else if (geo_name_is(p, "wires") || geo_name_is(p, "cncables") ||
               geo_name_is(p, "tscables")) {
      const bool wires = geo_name_is(p, "wires");
      // Wires are one per conductor, none after a list of cables: OpenDSS
      // refuses (or crashes on) another count.
      if (wires) {
        const std::size_t named = split_words(v, ctx.variables()).size();
        const std::size_t takes = cables_listed ? 0 : g.positions.size();
        if (named != takes)
          return core::num::u64_text(named) + " wires named where the geometry takes " +
                 core::num::u64_text(takes) + " (OpenDSS refuses them)";
      } else {
        cables_listed = true;
      }
      assign_conductors(ctx, c, g,
                        wires                        ? kWireData
                        : geo_name_is(p, "cncables") ? kCnData
                                                     : kTsData,
                        p);
      // A list of cables makes every conductor a phase, as OpenDSS takes it.
      if (!wires) g.phases = g.positions.size(), phases_stated = true;
    } else if (geo_name_is(p, "spacing")) {
      auto s = c.objects[kSpacing].find(lower(v));
      if (s == c.objects[kSpacing].end()) return "line spacing `" + std::string(v) + "` is not defined";
      // The spacing gives the positions of the conductors the geometry
      // states, its phase count not; OpenDSS refuses one of another count
      // ("wrong number of wires").
      const std::size_t stated = g.positions.size(), phases = g.phases;
      std::vector<const ConductorData*> kept;
      for (const Position& q : g.positions) kept.push_back(q.data);
      apply_spacing(ctx, *s->second, g);
      if (!nconds_stated || g.positions.size() != stated)
        return "line spacing `" + std::string(v) + "` has " +
               core::num::u64_text(g.positions.size()) + " conductors where the geometry " +
               (nconds_stated ? "states " + core::num::u64_text(stated)
                              : std::string("states no count")) +
               " (OpenDSS refuses it)";
      g.phases = phases;
      for (std::size_t i = 0; i < g.positions.size() && i < kept.size(); ++i)
        g.positions[i].data = kept[i];
    } else if (geo_name_is(p, "reduce")) {
      g.reduce = geo_yes(v);
    } else if (geo_name_is(p, "normamps")) {
      g.normamps = eval(ctx, v, p.quoted).value_or(kNaN);
    } else if (geo_name_is(p, "emergamps")) {
      g.emergamps = eval(ctx, v, p.quoted).value_or(kNaN);
    }
  }
  // Without a phase count every conductor is a phase; reduced, OpenDSS
  // makes a line of no terminals of it.
  if (!phases_stated) {
    if (g.reduce) return "it is reduced without a phase count (OpenDSS makes no line of it)";
    g.phases = g.positions.size();
  }
  return std::nullopt;
}

// Why OpenDSS refuses the wires a line names on its spacing, if it does:
// they must follow the spacing, and be one per conductor, or one per
// conductor beyond the phases after the phases' cables.
std::optional<std::string> wires_refused(const ReadContext& ctx, const Geometry& g,
                                         const GeometryStated& s) {
  if (!s.wires) return std::nullopt;
  if (s.wires < s.spacing) return "its wires are named before its line spacing";
  const bool after_cables = (s.cncables && s.cncables < s.wires) ||
                            (s.tscables && s.tscables < s.wires);
  const std::size_t n = g.positions.size();
  const std::size_t expected = after_cables ? (n > g.phases ? n - g.phases : 0) : n;
  const std::size_t named = split_words(s.wires->value, ctx.variables()).size();
  if (named == expected) return std::nullopt;
  return core::num::u64_text(named) + " wires named where line spacing `" +
         std::string(s.spacing->value) + "` takes " + core::num::u64_text(expected) +
         " (OpenDSS refuses them)";
}

double geometry_rating(const Geometry& g) {
  if (g.emergamps > 0) return g.emergamps;
  if (g.normamps > 0) return 1.5 * g.normamps;
  if (!g.positions.empty() && g.positions[0].data && g.positions[0].data->emergamps > 0)
    return g.positions[0].data->emergamps;
  return 600.0;
}

}  // namespace

std::variant<GeometryLineCode, std::string> geometry_line_code(ReadContext& ctx,
                                                               const RawObject& line,
                                                               const GeometryStated& s) {
  GeometryCache& c = geometry_cache(ctx);
  // A geometry's code is shared by its lines; a spacing's by the lines of
  // the same spacing, conductors and earth.
  // A line of its own earth model has a code of its own.
  const bool own = !s.geometry || s.earth_model;
  std::string key;
  if (s.geometry) {
    key = "g:" + lower(s.geometry->value);
    if (s.earth_model) key += "|" + lower(s.earth_model->value) + "|" + lower(line.name);
  } else {
    key = "s:";
    for (const RawProperty* p : {s.spacing, s.wires, s.cncables, s.tscables, s.rho, s.earth_model}) {
      if (p) key += lower(p->value);
      key += '|';
    }
  }
  if (auto it = c.made.find(key); it != c.made.end()) return it->second;
  Geometry g;
  std::optional<std::string> why;
  double rho = 100.0;
  if (s.geometry) {
    auto o = c.objects[kGeometryClass].find(lower(s.geometry->value));
    if (o == c.objects[kGeometryClass].end())
      why = "line geometry `" + std::string(s.geometry->value) + "` is not defined";
    else
      why = read_geometry(ctx, c, *o->second, g);
    if (auto r = c.rho.find(lower(s.geometry->value)); r != c.rho.end()) rho = r->second;
  } else {
    auto o = s.spacing ? c.objects[kSpacing].find(lower(s.spacing->value)) : c.objects[kSpacing].end();
    if (o == c.objects[kSpacing].end()) {
      why = "line spacing `" + std::string(s.spacing ? std::string_view(s.spacing->value) : "") +
            "` is not defined";
    } else {
      apply_spacing(ctx, *o->second, g);
      g.reduce = g.positions.size() > g.phases;
      why = wires_refused(ctx, g, s);
      if (s.wires) assign_conductors(ctx, c, g, kWireData, *s.wires);
      if (s.cncables) assign_conductors(ctx, c, g, kCnData, *s.cncables);
      if (s.tscables) assign_conductors(ctx, c, g, kTsData, *s.tscables);
    }
    if (s.rho) rho = eval(ctx, s.rho->value, s.rho->quoted).value_or(kNaN);
  }
  model::DistLineCode lc;
  const EarthModel model = s.earth_model ? earth_model_of(s.earth_model->value, c.model) : c.model;
  if (!why) why = geometry_matrices(g, model, ctx.t.base_frequency, rho, lc);
  if (why) return c.made.emplace(std::move(key), *why).first->second;
  lc.name = own ? "_line_" + std::string(line.name) : "_geometry_" + std::string(s.geometry->value);
  const double rating = geometry_rating(g);
  lc.i_max = Floats(lc.n_conductors, rating);
  GeometryLineCode made{lc.name, lc.n_conductors, rating};
  ctx.t.linecodes.push_back(std::move(lc));
  return c.made.emplace(std::move(key), std::move(made)).first->second;
}

// Gauss-Jordan inverse of an n x n complex matrix (row-major) in place,
// with partial pivoting; false when singular.
bool invert_complex(std::vector<std::complex<double>>& a, std::size_t n) {
  using Cx = std::complex<double>;
  std::vector<Cx> m(n * 2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) m[i * 2 * n + j] = a[i * n + j];
    m[i * 2 * n + n + i] = 1.0;
  }
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::abs(m[r * 2 * n + c]) > std::abs(m[piv * 2 * n + c])) piv = r;
    if (!(std::abs(m[piv * 2 * n + c]) > 0)) return false;
    for (std::size_t j = 0; j < 2 * n; ++j) std::swap(m[c * 2 * n + j], m[piv * 2 * n + j]);
    const Cx d = m[c * 2 * n + c];
    for (std::size_t j = 0; j < 2 * n; ++j) m[c * 2 * n + j] /= d;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const Cx f = m[r * 2 * n + c];
      if (f == Cx(0)) continue;
      for (std::size_t j = 0; j < 2 * n; ++j) m[r * 2 * n + j] -= f * m[c * 2 * n + j];
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) a[i * n + j] = m[i * 2 * n + n + j];
  return true;
}

}  // namespace kelvane::dist::format::dss::read
