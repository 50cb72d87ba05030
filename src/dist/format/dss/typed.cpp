#include "dist/format/dss/typed.hpp"

#include <cmath>
#include <numbers>
#include <set>

#include "core/diagnostic/codes.hpp"
#include "dist/format/dss/value.hpp"

namespace kelvane::dist::format::dss {

namespace codes = core::diagnostic::codes;
using namespace model;
using core::json::Value;

namespace {

std::string number_json_text(double v) {
  return collect::number_text(v);
}

Value num_or_null(double v) {
  return std::isfinite(v) ? Value(v) : Value(nullptr);
}

bool is_plain_literal(std::string_view s) {
  std::string l = lower(s);
  if (!l.empty() && (l[0] == '+' || l[0] == '-')) l.erase(0, 1);
  if (l == "inf" || l == "infinity" || l == "nan") return true;
  if (l.empty()) return false;
  bool digit = false;
  std::size_t i = 0;
  while (i < l.size() && std::isdigit(static_cast<unsigned char>(l[i]))) ++i, digit = true;
  if (i < l.size() && l[i] == '.') {
    ++i;
    while (i < l.size() && std::isdigit(static_cast<unsigned char>(l[i]))) ++i, digit = true;
  }
  if (!digit) return false;
  if (i < l.size() && l[i] == 'e') {
    ++i;
    if (i < l.size() && (l[i] == '+' || l[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < l.size() && std::isdigit(static_cast<unsigned char>(l[i]))) ++i;
    if (i == start) return false;
  }
  return i == l.size();
}

// The properties of one raw object by name (the last assignment wins), and
// the names asked for.
class PropertyView {
 public:
  explicit PropertyView(const RawObject& o) : obj_(o) {
    for (const RawProperty& p : o.properties)
      if (p.name) map_[*p.name] = &p;
  }
  const RawProperty* get(std::string_view name) {
    requested_.insert(std::string(name));
    return peek(name);
  }
  const RawProperty* peek(std::string_view name) const {
    auto it = map_.find(name);
    return it == map_.end() ? nullptr : it->second;
  }
  void mark(std::string_view name) { requested_.insert(std::string(name)); }
  bool has_any_named() const { return !map_.empty(); }
  Extras unrequested() const {
    Extras e;
    for (auto& [k, p] : map_)
      if (!requested_.count(k)) e.insert_or_assign(k, Value(p->value));
    return e;
  }
  const RawObject& object() const { return obj_; }

 private:
  const RawObject& obj_;
  std::map<std::string, const RawProperty*, std::less<>> map_;
  std::set<std::string, std::less<>> requested_;
};

struct BusEntry {
  std::string name;
  std::set<std::int32_t> terminals;
};

class Typer {
 public:
  explicit Typer(const RawScript& raw) : raw_(raw) { findings_.findings = raw.findings; }

  std::pair<MulticonductorNetwork, std::vector<core::diagnostic::Diagnostic>> run() {
    t_.name = raw_.circuit;
    t_.source_format = DistSourceFormat::Dss;
    for (const RawOption& o : raw_.options) {
      t_.options.emplace_back(o.key, o.value);
      if (o.key.size() >= 8 && o.key.size() <= 20 &&
          std::string_view("defaultbasefrequency").starts_with(o.key)) {
        auto v = eval(o.value, o.quoted);
        if (v) t_.base_frequency = *v;
      }
    }
    for (const RawCommand& c : raw_.commands) t_.commands.emplace_back(c.name, c.text);
    for_class("linecode", [&](const RawObject& o) { linecode(o); });
    for_class("vsource", [&](const RawObject& o) { vsource(o); });
    for_class("line", [&](const RawObject& o) { line(o); });
    for_class("transformer", [&](const RawObject& o) { transformer(o); });
    for_class("load", [&](const RawObject& o) { load(o); });
    for_class("capacitor", [&](const RawObject& o) { capacitor(o); });
    for_class("generator", [&](const RawObject& o) { generator(o); });
    for_class("swtcontrol", [&](const RawObject& o) { swtcontrol(o); });
    for_class("regcontrol", [&](const RawObject& o) { regcontrol(o); });
    remaining();
    linecode_check();
    buses();
    ground_terminals();
    return {MulticonductorNetwork(std::move(t_)), std::move(findings_.findings)};
  }

 private:
  template <class F>
  void for_class(std::string_view cls, F&& f) {
    for (const RawObject& o : raw_.objects)
      if (o.class_name == cls) f(o);
  }

  void push(const core::diagnostic::DiagnosticInfo& e, std::string_view message) {
    findings_.findings.push_back(collect::finding_from_registry(e, message));
  }

  std::optional<double> eval(std::string_view v, bool quoted) {
    auto r = eval_number(v, quoted, &raw_.variables);
    if (r.index() != 0) return std::nullopt;
    return std::get<double>(r);
  }
  std::optional<double> number(const RawProperty* p) {
    if (!p) return std::nullopt;
    return eval(p->value, p->quoted);
  }

  void note_default(const RawObject& o, std::string_view prop) {
    auto& list = t_.source_defaults[o.class_name + "." + o.name];
    for (const std::string& s : list)
      if (s == prop) return;
    list.emplace_back(prop);
  }

  double number_or_default(PropertyView& v, std::string_view prop, double def) {
    if (auto n = number(v.get(prop))) return *n;
    note_default(v.object(), prop);
    return def;
  }

  std::optional<std::uint64_t> read_count(const RawProperty* p) {
    auto n = number(p);
    if (!n) return std::nullopt;
    double r = std::round(*n);
    if (std::isnan(r)) r = 0;
    if (r < 0) r = 0;
    if (r > 64) {
      push(codes::READ_DSS_VALUE_CLAMPED,
           "count property " + number_json_text(r > 9.2e18 ? 9223372036854775807.0 : r) +
               " exceeds the supported maximum of 64; clamped");
      return 64;
    }
    return static_cast<std::uint64_t>(r);
  }

  std::uint64_t count_or_default(PropertyView& v, std::string_view prop, std::uint64_t def) {
    if (auto c = read_count(v.get(prop))) return *c;
    note_default(v.object(), prop);
    return def;
  }

  Value json_of(const RawProperty& p) {
    if (is_plain_literal(p.value)) return Value(p.value);
    auto r = eval(p.value, p.quoted);
    if (!r) return Value(p.value);
    return num_or_null(*r);
  }

  std::optional<double> read_units(const RawProperty* p, const RawObject& o) {
    if (!p) return std::nullopt;
    if (auto f = length_unit_factor(p->value)) return f;
    const std::string l = lower(p->value);
    if (l.size() >= 2 && l.starts_with("no")) return std::nullopt;
    push(codes::READ_DSS_VALUE_UNSUPPORTED,
         o.class_name + " " + o.name + ": unknown units `" + p->value + "`; treated as none");
    return std::nullopt;
  }

  TerminalMap terminal_map(const BusSpec& spec, std::uint64_t p, std::uint64_t c, std::uint64_t u) {
    std::vector<std::int32_t> list(c);
    for (std::uint64_t i = 0; i < c; ++i) list[i] = i < p ? static_cast<std::int32_t>(i + 1) : 0;
    for (std::size_t i = 0; i < spec.nodes.size() && i < c; ++i)
      list[i] = spec.nodes[i] < 0 ? 0 : spec.nodes[i];
    const std::string key = lower(spec.bus);
    auto it = buses_.find(key);
    if (it == buses_.end()) {
      bus_order_.push_back(key);
      it = buses_.emplace(key, BusEntry{spec.bus, {}}).first;
    }
    TerminalMap out;
    for (std::uint64_t i = 0; i < u && i < list.size(); ++i) {
      it->second.terminals.insert(list[i]);
      out.push_back(std::to_string(list[i]));
    }
    return out;
  }

  BusSpec bus_of(PropertyView& v, std::string_view prop) {
    const RawProperty* p = v.get(prop);
    return parse_bus_spec(p ? std::string_view(p->value) : std::string_view());
  }

  std::optional<Matrix> phase_matrix(PropertyView& v, std::string_view prop, std::size_t n,
                                     std::vector<std::pair<std::string, std::string>>& retained) {
    const RawProperty* p = v.get(prop);
    if (!p) return std::nullopt;
    auto m = parse_matrix(p->value, &raw_.variables);
    if (m.index() == 0) {
      auto& rows = std::get<0>(m);
      if (rows.size() == n) {
        bool full = true, tri = true;
        for (std::size_t k = 0; k < n; ++k) {
          full = full && rows[k].size() == n;
          tri = tri && rows[k].size() == k + 1;
        }
        if (full) return rows;
        if (tri) {
          Matrix out(n, Floats(n, 0.0));
          for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j <= k; ++j) out[k][j] = out[j][k] = rows[k][j];
          return out;
        }
      }
    }
    retained.emplace_back(std::string(prop), p->value);
    return std::nullopt;
  }

  Matrix sequence_matrix(PropertyView& v, std::size_t n, std::string_view pn, std::string_view zn,
                         double pd, double zd) {
    const double pos = number(v.get(pn)).value_or(pd);
    const double zero = number(v.get(zn)).value_or(zd);
    if (n == 1) return {{pos}};
    Matrix m(n, Floats(n, (zero - pos) / 3.0));
    for (std::size_t i = 0; i < n; ++i) m[i][i] = (2.0 * pos + zero) / 3.0;
    return m;
  }

  struct Impedance {
    Matrix r, x, c;
    std::vector<std::pair<std::string, std::string>> retained;
    bool all_defaulted = false;
  };

  Impedance impedance(PropertyView& v, std::size_t n) {
    Impedance z;
    auto rm = phase_matrix(v, "rmatrix", n, z.retained);
    auto xm = phase_matrix(v, "xmatrix", n, z.retained);
    auto cm = phase_matrix(v, "cmatrix", n, z.retained);
    const RawObject& o = v.object();
    for (auto& [prop, text] : z.retained)
      push(codes::READ_DSS_RETAINED_SOURCE_ONLY,
           o.class_name + " " + o.name + ": `" + prop + "` does not parse as a " +
               std::to_string(n) + "x" + std::to_string(n) +
               " matrix; sequence values apply and the text is kept in extras");
    z.all_defaulted = true;
    for (std::string_view k :
         {"rmatrix", "xmatrix", "cmatrix", "r1", "x1", "r0", "x0", "c1", "c0", "b1", "b0"})
      if (v.peek(k)) z.all_defaulted = false;
    z.r = rm ? *rm : sequence_matrix(v, n, "r1", "r0", 0.058, 0.1784);
    z.x = xm ? *xm : sequence_matrix(v, n, "x1", "x0", 0.1206, 0.4047);
    z.c = cm ? *cm : sequence_matrix(v, n, "c1", "c0", 3.4, 1.6);
    return z;
  }

  static Matrix scale(const Matrix& m, double f) {
    Matrix out = m;
    for (auto& row : out)
      for (double& x : row) x *= f;
    return out;
  }

  DistLineCode make_code(std::string name, std::size_t n, const Impedance& z, double f,
                         double freq) {
    DistLineCode lc;
    lc.name = std::move(name);
    lc.n_conductors = n;
    lc.r_series = scale(z.r, 1.0 / f);
    lc.x_series = scale(z.x, 1.0 / f);
    lc.b_from = scale(z.c, freq * 2.0 * std::numbers::pi * 1e-9 / f * 0.5);
    lc.b_to = lc.b_from;
    lc.g_from = Matrix(n, Floats(n, 0.0));
    lc.g_to = lc.g_from;
    return lc;
  }

  void untyped(const RawObject& o) {
    UntypedObject u;
    u.class_name = o.class_name;
    u.name = o.name;
    for (const RawProperty& p : o.properties) u.props.push_back({p.name, p.value});
    t_.untyped.push_back(std::move(u));
  }

  // --- passes -------------------------------------------------------------

  void linecode(const RawObject& o) {
    PropertyView v(o);
    const std::uint64_t n = count_or_default(v, "nphases", 3);
    const RawProperty* units = v.get("units");
    const auto f = read_units(units, o);
    code_units_[lower(o.name)] = {units != nullptr && f.has_value(), f.value_or(1.0)};
    code_phases_[lower(o.name)] = n;
    const double freq = number(v.get("basefreq")).value_or(t_.base_frequency);
    Impedance z = impedance(v, n);
    if (z.all_defaulted) note_default(o, "rmatrix");
    DistLineCode lc = make_code(o.name, n, z, f.value_or(1.0), freq);
    const double e = number_or_default(v, "emergamps", 600.0);
    lc.i_max = Floats(n, e);
    lc.extras = v.unrequested();
    if (units) lc.extras.insert_or_assign("units", Value(units->value));
    for (auto& [prop, text] : z.retained) lc.extras.insert_or_assign(prop, Value(text));
    t_.linecodes.push_back(std::move(lc));
  }

  static double wrap_angle(double theta) {
    double t = std::fmod(theta + std::numbers::pi, 2.0 * std::numbers::pi);
    if (t < 0) t += 2.0 * std::numbers::pi;
    return t <= 0 ? std::numbers::pi : t - std::numbers::pi;
  }

  void vsource(const RawObject& o) {
    PropertyView v(o);
    const std::uint64_t p = count_or_default(v, "phases", 3);
    const double basekv = number_or_default(v, "basekv", 115.0);
    const double pu = number_or_default(v, "pu", 1.0);
    const double angle = number_or_default(v, "angle", 0.0);
    BusSpec bus;
    if (const RawProperty* b = v.get("bus1")) {
      bus = parse_bus_spec(b->value);
    } else {
      note_default(o, "bus1");
      bus = parse_bus_spec("sourcebus");
    }
    VoltageSource s;
    s.name = o.name;
    s.bus = bus.bus;
    s.terminal_map = terminal_map(bus, p, p + 1, p + 1);
    double mag = basekv * 1000.0 * pu;
    if (p != 1) mag /= 2.0 * std::sin(std::numbers::pi / static_cast<double>(p));
    s.v_magnitude.assign(p, mag);
    s.v_magnitude.push_back(0.0);
    for (std::uint64_t k = 0; k < p; ++k)
      s.v_angle.push_back(
          wrap_angle((angle - static_cast<double>(k) * 360.0 / static_cast<double>(p)) *
                     std::numbers::pi / 180.0));
    s.v_angle.push_back(0.0);
    s.extras = v.unrequested();
    s.extras.insert_or_assign("basekv", num_or_null(basekv));
    s.extras.insert_or_assign("angle", num_or_null(angle));
    if (pu != 1.0) s.extras.insert_or_assign("pu", num_or_null(pu));
    t_.sources.push_back(std::move(s));
  }

  void line(const RawObject& o) {
    PropertyView v(o);
    for (std::string_view g : {"geometry", "spacing", "wires", "cncables", "tscables"}) {
      if (v.peek(g)) {
        push(codes::READ_DSS_GEOMETRY_UNRESOLVED,
             "line " + o.name +
                 ": geometry-derived conductor impedances are unresolved; the complete source "
                 "object is retained without a synthetic linecode or terminal map");
        untyped(o);
        return;
      }
    }
    const auto p = read_count(v.get("phases"));
    const RawProperty* code = v.get("linecode");
    std::optional<std::uint64_t> k;
    if (code) {
      auto it = code_phases_.find(lower(code->value));
      if (it != code_phases_.end()) k = it->second;
    }
    std::string last;
    for (const RawProperty& rp : o.properties)
      if (rp.name && (*rp.name == "linecode" || *rp.name == "phases")) last = *rp.name;
    std::uint64_t c;
    if (p)
      c = (k && last == "linecode") ? *k : *p;
    else
      c = k ? *k : 3;
    const BusSpec b1 = bus_of(v, "bus1"), b2 = bus_of(v, "bus2");
    TerminalMap from = terminal_map(b1, c, c, c), to = terminal_map(b2, c, c, c);
    const RawProperty* sw = v.get("switch");
    const bool is_switch = sw && !sw->value.empty() &&
                           (sw->value[0] == '1' || sw->value[0] == 't' || sw->value[0] == 'T' ||
                            sw->value[0] == 'y' || sw->value[0] == 'Y');
    if (is_switch) {
      DistSwitch s;
      s.name = o.name;
      s.bus_from = b1.bus;
      s.bus_to = b2.bus;
      s.terminal_map_from = std::move(from);
      s.terminal_map_to = std::move(to);
      s.i_max = Floats(c, number_or_default(v, "emergamps", 600.0));
      s.extras = v.unrequested();
      for (std::string_view prop : {"linecode", "length", "r1", "x1", "rmatrix", "xmatrix"}) {
        if (const RawProperty* rp = v.peek(prop)) {
          s.extras.insert_or_assign(std::string(prop), Value(rp->value));
          push(codes::READ_DSS_RETAINED_SOURCE_ONLY,
               "line " + o.name + ": `" + std::string(prop) +
                   "` is ignored by OpenDSS on switch=yes; kept in extras");
        }
      }
      t_.switches.push_back(std::move(s));
      return;
    }
    const RawProperty* units = v.get("units");
    const auto f_line = read_units(units, o);
    const RawProperty* lenp = v.get("length");
    double len = 1.0;
    if (auto n = number(lenp))
      len = *n;
    else
      note_default(o, "length");
    DistLine l;
    l.name = o.name;
    l.bus_from = b1.bus;
    l.bus_to = b2.bus;
    l.terminal_map_from = std::move(from);
    l.terminal_map_to = std::move(to);
    double s = 1.0;
    std::optional<std::string> emerg_text;
    std::vector<std::pair<std::string, std::string>> retained;
    if (code) {
      l.linecode = code->value;
      auto it = code_units_.find(lower(code->value));
      if (it != code_units_.end() && it->second.first) s = f_line ? *f_line : it->second.second;
      if (const RawProperty* e = v.get("emergamps")) {
        if (auto n = number(e))
          l.i_max = Floats(c, *n);
        else
          emerg_text = e->value;
      }
    } else {
      const double f = f_line.value_or(1.0);
      Impedance z = impedance(v, c);
      if (z.all_defaulted) {
        note_default(o, "r1");
        note_default(o, "x1");
      }
      DistLineCode lc = make_code("_line_" + o.name, c, z, f, t_.base_frequency);
      lc.i_max = Floats(c, number_or_default(v, "emergamps", 600.0));
      t_.linecodes.push_back(std::move(lc));
      l.linecode = "_line_" + o.name;
      s = f;
      retained = std::move(z.retained);
    }
    l.length = len * s;
    l.extras = v.unrequested();
    if (units) l.extras.insert_or_assign("units", Value(units->value));
    if (emerg_text) l.extras.insert_or_assign("emergamps", Value(*emerg_text));
    for (auto& [prop, text] : retained) l.extras.insert_or_assign(prop, Value(text));
    t_.lines.push_back(std::move(l));
  }

  static bool is_delta(const RawProperty* p) {
    if (!p) return false;
    const std::string l = lower(p->value);
    return (!l.empty() && l[0] == 'd') || l == "ll";
  }
  static bool is_delta_text(std::string_view s) {
    const std::string l = lower(s);
    return (!l.empty() && l[0] == 'd') || l == "ll";
  }

  void transformer(const RawObject& o) {
    PropertyView v(o);
    const std::uint64_t p = count_or_default(v, "phases", 3);
    std::uint64_t nw = count_or_default(v, "windings", 2);
    if (nw < 1) nw = 1;
    struct W {
      std::optional<std::string> bus;
      bool delta = false;
      std::optional<double> kv, kva, tap, r;
      std::optional<double> rneut, xneut;
    };
    std::vector<W> w(nw);
    double xhl = 7.0, xht = 35.0, xlt = 30.0;
    bool xhl_set = false;
    std::optional<Floats> xscarray;
    std::size_t cur = 0;
    for (std::string_view used :
         {"wdg",   "bus",      "conn",  "kv",  "kva",  "tap",      "%r",  "rneut",
          "xneut", "buses",    "conns", "kvs", "kvas", "taps",     "xhl", "xht",
          "xlt",   "xscarray", "x12",   "x13", "x23",  "%loadloss"})
      v.mark(used);
    for (const RawProperty& rp : o.properties) {
      if (!rp.name) continue;
      const std::string& n = *rp.name;
      auto num = [&] { return eval(rp.value, rp.quoted); };
      auto list = [&]() -> std::vector<std::string> {
        return split_words(rp.value, &raw_.variables);
      };
      if (n == "wdg") {
        if (auto c = read_count(&rp); c && *c >= 1 && *c <= nw) cur = *c - 1;
      } else if (n == "bus") {
        w[cur].bus = rp.value;
      } else if (n == "conn") {
        w[cur].delta = is_delta_text(rp.value);
      } else if (n == "kv") {
        w[cur].kv = num();
      } else if (n == "kva") {
        w[cur].kva = num();
      } else if (n == "tap") {
        w[cur].tap = num();
      } else if (n == "%r") {
        w[cur].r = num();
      } else if (n == "rneut") {
        w[cur].rneut = num();
      } else if (n == "xneut") {
        w[cur].xneut = num();
      } else if (n == "buses") {
        auto l = list();
        for (std::size_t i = 0; i < l.size() && i < nw; ++i) w[i].bus = l[i];
      } else if (n == "conns") {
        auto l = list();
        for (std::size_t i = 0; i < l.size() && i < nw; ++i) w[i].delta = is_delta_text(l[i]);
      } else if (n == "kvs" || n == "kvas" || n == "taps") {
        auto l = parse_number_list(rp.value, rp.quoted, &raw_.variables);
        if (l.index() == 0) {
          auto& vals = std::get<0>(l);
          for (std::size_t i = 0; i < vals.size() && i < nw; ++i)
            (n == "kvs" ? w[i].kv : n == "kvas" ? w[i].kva : w[i].tap) = vals[i];
        }
      } else if (n == "xhl" || n == "x12") {
        if (auto x = num()) xhl = *x, xhl_set = true;
      } else if (n == "xht" || n == "x13") {
        if (auto x = num()) xht = *x;
      } else if (n == "xlt" || n == "x23") {
        if (auto x = num()) xlt = *x;
      } else if (n == "%loadloss") {
        if (auto x = num())
          for (W& wi : w) wi.r = *x / 2.0;
      } else if (n == "xscarray") {
        auto l = parse_number_list(rp.value, rp.quoted, &raw_.variables);
        if (l.index() == 0) xscarray = std::get<0>(l);
      }
    }
    DistTransformer t;
    t.name = o.name;
    t.phases = p;
    for (std::size_t i = 0; i < nw; ++i) {
      const W& wi = w[i];
      DistWinding d;
      const BusSpec spec = parse_bus_spec(wi.bus ? std::string_view(*wi.bus) : std::string_view());
      if (!wi.bus) note_default(o, "bus");
      d.conn = wi.delta ? WindingConnection::Delta : WindingConnection::Wye;
      const std::uint64_t c = wi.delta ? p : p + 1;
      d.bus = spec.bus;
      d.terminal_map = terminal_map(spec, p, c, c);
      if (!wi.kv) note_default(o, "kv");
      if (!wi.kva) note_default(o, "kva");
      d.v_ref = wi.kv.value_or(12.47) * 1000.0;
      d.s_rating = wi.kva.value_or(1000.0) * 1000.0;
      d.r_pct = wi.r.value_or(0.2);
      d.tap = wi.tap.value_or(1.0);
      if (wi.rneut && *wi.rneut >= 0) d.r_neutral = *wi.rneut;
      if (wi.xneut) d.x_neutral = *wi.xneut;
      t.windings.push_back(std::move(d));
    }
    if (xscarray && !xscarray->empty()) {
      t.xsc_pct = *xscarray;
    } else if (nw >= 2) {
      if (!xhl_set) note_default(o, "xhl");
      t.xsc_pct.push_back(xhl);
      if (nw >= 3) {
        t.xsc_pct.push_back(xht);
        t.xsc_pct.push_back(xlt);
      }
    }
    t.extras = v.unrequested();
    t_.transformers.push_back(std::move(t));
  }

  void load(const RawObject& o) {
    PropertyView v(o);
    const std::uint64_t p = count_or_default(v, "phases", 3);
    const bool delta = is_delta(v.peek("conn"));
    const double kv = number_or_default(v, "kv", 12.47);
    double kw = 10.0, pf = 0.88, kvar = 0.0;
    bool kw_stated = false, pf_stated = false, kvar_stated = false;
    auto end_statement = [&] {
      if (kvar_stated) {
        const double h = std::hypot(kw, kvar);
        if (h != 0) {
          pf = kw / h;
          if (kw * kvar < 0) pf = -pf;
        }
      } else {
        kvar = kw * std::sqrt(1.0 / (pf * pf) - 1.0);
        if (pf < 0) kvar = -kvar;
      }
    };
    std::size_t i = 0;
    for (std::uint64_t end : o.statement_ends) {
      for (; i < end && i < o.properties.size(); ++i) {
        const RawProperty& rp = o.properties[i];
        if (!rp.name) continue;
        auto n = eval(rp.value, rp.quoted);
        if (!n) continue;
        if (*rp.name == "kvar")
          kvar = *n, kvar_stated = true;
        else if (*rp.name == "kw")
          kw = *n, kw_stated = true, kvar_stated = false;
        else if (*rp.name == "pf")
          pf = *n, pf_stated = true;
      }
      end_statement();
    }
    if (o.statement_ends.empty()) end_statement();
    if (!kw_stated) note_default(o, "kw");
    if (!pf_stated && !kvar_stated) note_default(o, "pf");
    v.mark("kw");
    v.mark("kvar");
    v.mark("pf");
    const std::uint64_t model_no = read_count(v.get("model")).value_or(1);
    const std::uint64_t c = (p == 3 && delta) ? 3 : p + 1;
    DistLoad l;
    l.name = o.name;
    const BusSpec b = bus_of(v, "bus1");
    l.bus = b.bus;
    l.terminal_map = terminal_map(b, p, c, c);
    const RawProperty* zipv = v.get("zipv");
    l.extras = v.unrequested();
    kv_phases_conn(v, l.extras, p, kv);
    if (!kvar_stated) l.extras.insert_or_assign("pf", num_or_null(pf));
    if (model_no != 1) l.extras.insert_or_assign("model", Value(model_no));
    const Floats v_nom(p, (delta || p < 2) ? kv * 1000.0 : kv * 1000.0 / std::sqrt(3.0));
    if (model_no == 2) {
      l.voltage_model = ConstantImpedanceModel{v_nom};
    } else if (model_no == 5) {
      l.voltage_model = ConstantCurrentModel{v_nom};
    } else if (model_no == 8) {
      ZipModel z;
      z.v_nom = v_nom;
      Floats shares;
      if (zipv) {
        auto r = parse_number_list(zipv->value, zipv->quoted, &raw_.variables);
        if (r.index() == 0) shares = std::get<0>(r);
      }
      if (shares.size() >= 6) {
        z.alpha_z.assign(p, shares[0]);
        z.alpha_i.assign(p, shares[1]);
        z.alpha_p.assign(p, shares[2]);
        z.beta_z.assign(p, shares[3]);
        z.beta_i.assign(p, shares[4]);
        z.beta_p.assign(p, shares[5]);
      }
      l.voltage_model = std::move(z);
    } else {
      l.voltage_model = ConstantPowerModel{v_nom};
    }
    l.configuration = p == 1  ? DistConfiguration::SinglePhase
                      : delta ? DistConfiguration::Delta
                              : DistConfiguration::Wye;
    const double pd = p ? static_cast<double>(p) : 1.0;
    l.p_nom.assign(p, kw * 1000.0 / pd);
    l.q_nom.assign(p, kvar * 1000.0 / pd);
    t_.loads.push_back(std::move(l));
  }

  void kv_phases_conn(PropertyView& v, Extras& e, std::uint64_t p, double kv_default) {
    if (const RawProperty* kv = v.peek("kv"))
      e.insert_or_assign("kv", json_of(*kv));
    else
      e.insert_or_assign("kv", num_or_null(kv_default));
    if (const RawProperty* ph = v.peek("phases"))
      e.insert_or_assign("phases", json_of(*ph));
    else
      e.insert_or_assign("phases", Value(p));
    if (const RawProperty* c = v.peek("conn")) e.insert_or_assign("conn", Value(c->value));
  }

  void capacitor(const RawObject& o) {
    PropertyView v(o);
    if (v.peek("bus2") || v.peek("cmatrix") || v.peek("cuf")) {
      push(codes::READ_DSS_OBJECT_UNTYPED,
           "capacitor " + o.name + ": this capacitor form is not typed yet; kept untyped");
      untyped(o);
      return;
    }
    const std::uint64_t p = count_or_default(v, "phases", 3);
    const bool delta = is_delta(v.peek("conn"));
    v.mark("conn");
    const double kvar = number_or_default(v, "kvar", 600.0);
    const double kv = number_or_default(v, "kv", 12.47);
    DistCapacitor c;
    c.name = o.name;
    const BusSpec b = bus_of(v, "bus1");
    c.bus = b.bus;
    const std::uint64_t n = (p == 3 && delta) ? 3 : p + 1;
    c.terminal_map = terminal_map(b, p, n, n);
    c.configuration = p == 1  ? DistConfiguration::SinglePhase
                      : delta ? DistConfiguration::Delta
                              : DistConfiguration::Wye;
    c.q_rated = kvar * 1000.0;
    c.v_nom = kv * 1000.0;
    c.extras = v.unrequested();
    if (const RawProperty* cp = v.peek("conn")) c.extras.insert_or_assign("conn", Value(cp->value));
    t_.capacitors.push_back(std::move(c));
  }

  void generator(const RawObject& o) {
    PropertyView v(o);
    const std::uint64_t p = count_or_default(v, "phases", 3);
    const bool delta = is_delta(v.peek("conn"));
    double kw = 1000.0, kvar = 60.0, pf = 0.88;
    bool kw_stated = false, pf_stated = false;
    for (const RawProperty& rp : o.properties) {
      if (!rp.name) continue;
      auto n = eval(rp.value, rp.quoted);
      if (!n) continue;
      auto kvar_from_pf = [&] {
        if (pf != 0) kvar = std::copysign(kw * std::fabs(std::tan(std::acos(pf))), pf);
      };
      if (*rp.name == "kw") {
        kw = *n, kw_stated = true;
        kvar_from_pf();
      } else if (*rp.name == "pf") {
        pf = *n, pf_stated = true;
        kvar_from_pf();
      } else if (*rp.name == "kvar") {
        kvar = *n;
        const double h = std::hypot(kw, kvar);
        pf = h == 0 ? 1.0 : kw / h;
        if (kw * kvar < 0) pf = -pf;
        pf_stated = true;
      }
    }
    if (!kw_stated) note_default(o, "kw");
    if (!pf_stated) note_default(o, "kvar");
    v.mark("kw");
    v.mark("kvar");
    v.mark("pf");
    const double kv = number_or_default(v, "kv", 12.47);
    const double pd = p ? static_cast<double>(p) : 1.0;
    DistGenerator g;
    g.name = o.name;
    if (auto q = number(v.get("maxkvar"))) g.q_max = Floats(p, *q * 1000.0 / pd);
    if (auto q = number(v.get("minkvar"))) g.q_min = Floats(p, *q * 1000.0 / pd);
    const BusSpec b = bus_of(v, "bus1");
    g.bus = b.bus;
    const std::uint64_t c = (p == 3 && delta) ? 3 : p + 1;
    g.terminal_map = terminal_map(b, p, c, c);
    g.configuration = p == 1  ? DistConfiguration::SinglePhase
                      : delta ? DistConfiguration::Delta
                              : DistConfiguration::Wye;
    g.p_nom.assign(p, kw * 1000.0 / pd);
    g.q_nom.assign(p, kvar * 1000.0 / pd);
    g.extras = v.unrequested();
    kv_phases_conn(v, g.extras, p, kv);
    t_.generators.push_back(std::move(g));
  }

  void swtcontrol(const RawObject& o) {
    PropertyView v(o);
    const RawProperty* obj = v.get("switchedobj");
    if (!obj) {
      push(codes::READ_DSS_REFERENCE_DROPPED, "swtcontrol " + o.name + ": no SwitchedObj; ignored");
      return;
    }
    std::string target = obj->value;
    const std::size_t dot = target.find('.');
    if (dot == 4 && lower(target.substr(0, 4)) == "line") target = target.substr(5);
    bool open = false, seen = false;
    for (const RawProperty& rp : o.properties) {
      if (!rp.name) continue;
      const std::string& n = *rp.name;
      if (n == "state" || n == "action" || (n == "normal" && !seen)) {
        const std::string l = lower(rp.value);
        open = !l.empty() && l[0] == 'o';
        seen = true;
      }
    }
    for (DistSwitch& s : t_.switches) {
      if (lower(s.name) == lower(target)) {
        s.open = open;
        return;
      }
    }
    push(codes::READ_DSS_REFERENCE_DROPPED,
         "swtcontrol " + o.name + ": switched object `" + target + "` is not a switch line");
  }

  void regcontrol(const RawObject& o) {
    PropertyView v(o);
    const RawProperty* t = v.get("transformer");
    push(codes::READ_DSS_VALUE_UNSUPPORTED,
         "regcontrol " + o.name + ": voltage regulation is ignored; transformer `" +
             (t ? t->value : std::string()) + "` keeps its written taps");
    untyped(o);
  }

  void remaining() {
    static const std::set<std::string_view> typed = {
        "line",        "load",      "linecode",  "vsource",    "xycurve",
        "transformer", "capacitor", "generator", "swtcontrol", "regcontrol"};
    static const std::set<std::string_view> ignored = {"loadshape",   "tshape",  "priceshape",
                                                       "growthshape", "monitor", "energymeter",
                                                       "sensor",      "relay",   "recloser"};
    std::map<std::string, std::uint64_t> counted;
    for (const RawObject& o : raw_.objects) {
      if (typed.count(o.class_name)) continue;
      if (ignored.count(o.class_name)) ++counted[o.class_name];
      if (o.class_name == "reactor" || o.class_name == "pvsystem" || o.class_name == "invcontrol")
        push(codes::READ_DSS_OBJECT_UNTYPED,
             o.class_name + " " + o.name + ": this element is not typed yet; kept untyped");
      untyped(o);
    }
    for (auto& [cls, n] : counted)
      push(codes::READ_DSS_RETAINED_SOURCE_ONLY,
           std::to_string(n) + " `" + cls +
               "` object(s) are outside the static circuit profile (schedules, calculation "
               "instructions, and output requests are not interpreted); retained for exact same "
               "format writing");
  }

  void linecode_check() {
    std::set<std::string> names;
    for (const DistLineCode& lc : t_.linecodes) names.insert(lower(lc.name));
    for (const DistLine& l : t_.lines)
      if (!names.count(lower(l.linecode)))
        push(codes::READ_DSS_LINECODE_UNKNOWN,
             "line " + l.name + " references unknown linecode `" + l.linecode + "`");
  }

  void buses() {
    std::map<std::string, std::pair<double, double>> coords;
    for (const RawBusCoord& c : raw_.buscoords) coords[lower(c.bus)] = {c.x, c.y};
    for (const std::string& key : bus_order_) {
      const BusEntry& e = buses_.at(key);
      DistBus b;
      b.id = e.name;
      std::int32_t largest = 0;
      for (std::int32_t t : e.terminals) {
        if (t > 0) {
          b.terminals.push_back(std::to_string(t));
          largest = std::max(largest, t);
        }
      }
      if (e.terminals.count(0)) {
        const std::string g = std::to_string(static_cast<std::int64_t>(std::max(3, largest)) + 1);
        b.terminals.push_back(g);
        b.grounded.push_back(g);
        ground_[key] = g;
      }
      if (auto it = coords.find(key); it != coords.end())
        b.location = DistLocation{it->second.first, it->second.second, std::nullopt};
      t_.buses.push_back(std::move(b));
    }
    if (!raw_.buscoords.empty()) {
      t_.geo = DistGeoMeta{core::geo::UnknownSpace{}, DistLocationKind::Source};
      bool lonlat = true;
      for (auto& [k, xy] : coords)
        if (!(std::fabs(xy.first) <= 180 && std::fabs(xy.second) <= 90)) lonlat = false;
      if (lonlat)
        findings_.push(codes::READ_DSS_COORDINATE_SPACE_UNKNOWN,
                       "OpenDSS buscoords fit longitude/latitude ranges; coordinate space remains "
                       "unknown because Buscoords does not declare a CRS");
    }
  }

  void map_ground(std::string_view bus, TerminalMap& m) {
    auto it = ground_.find(lower(bus));
    if (it == ground_.end()) return;
    for (std::string& l : m)
      if (l == "0") l = it->second;
  }

  void ground_terminals() {
    for (DistLine& l : t_.lines)
      map_ground(l.bus_from, l.terminal_map_from), map_ground(l.bus_to, l.terminal_map_to);
    for (DistSwitch& s : t_.switches)
      map_ground(s.bus_from, s.terminal_map_from), map_ground(s.bus_to, s.terminal_map_to);
    for (DistLoad& x : t_.loads) map_ground(x.bus, x.terminal_map);
    for (DistGenerator& x : t_.generators) map_ground(x.bus, x.terminal_map);
    for (DistShunt& x : t_.shunts) map_ground(x.bus, x.terminal_map);
    for (DistCapacitor& x : t_.capacitors) map_ground(x.bus, x.terminal_map);
    for (VoltageSource& x : t_.sources) map_ground(x.bus, x.terminal_map);
    for (DistIbr& x : t_.ibrs) map_ground(x.bus, x.terminal_map);
    for (DistTransformer& t : t_.transformers)
      for (DistWinding& w : t.windings) map_ground(w.bus, w.terminal_map);
  }

  const RawScript& raw_;
  collect::Findings findings_;
  MulticonductorNetworkTables t_;
  std::map<std::string, BusEntry> buses_;
  std::vector<std::string> bus_order_;
  std::map<std::string, std::string> ground_;
  std::map<std::string, std::pair<bool, double>> code_units_;
  std::map<std::string, std::uint64_t> code_phases_;
};

}  // namespace

std::optional<double> length_unit_factor(std::string_view units) {
  const std::string l = lower(units);
  if (l == "m") return 1.0;
  if (l.size() < 2) return std::nullopt;
  const std::string_view two = std::string_view(l).substr(0, 2);
  if (two == "mi") return 1609.344;
  if (two == "kf") return 304.8;
  if (two == "km") return 1000.0;
  if (two == "me") return 1.0;
  if (two == "ft") return 0.3048;
  if (two == "in") return 0.0254;
  if (two == "cm") return 0.01;
  if (two == "mm") return 0.001;
  return std::nullopt;
}

std::pair<MulticonductorNetwork, std::vector<core::diagnostic::Diagnostic>> read_typed(
    const RawScript& raw) {
  return Typer(raw).run();
}

DistResult<MulticonductorNetwork> read_dss(const core::source::Source& source,
                                           collect::Findings& findings) {
  auto raw = read_case_text(source);
  if (!raw.ok()) return std::move(raw).error();
  auto [network, diags] = read_typed(*raw);
  for (auto& d : diags) findings.findings.push_back(std::move(d));
  return std::move(network);
}

}  // namespace kelvane::dist::format::dss
