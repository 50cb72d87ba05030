#include "dist/format/dss/write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <set>

#include "core/diagnostic/codes.hpp"
#include "dist/format/dss/lex.hpp"

namespace kelvane::dist::format::dss {

namespace codes = core::diagnostic::codes;
using namespace model;

std::string format_number(double v) {
  if (v == 0) return "0";
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[512];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string fixed(buf, p);
  auto [q, ec2] = std::to_chars(buf, buf + sizeof buf, v);
  std::string shortest(buf, q);
  if (shortest.find_first_of("eE") == std::string::npos) return shortest;
  return fixed;
}

std::pair<std::string, bool> quote_token(std::string_view value) {
  if (value.empty()) return {"()", true};
  DssLexer lx = make_lexer(value, nullptr, false);
  const bool leading_blank = lx.position != 0;
  auto w = next_word(lx);
  if (!leading_blank && w && !w->quoted && w->text == value && !next_word(lx) && lx.separator == 0)
    return {std::string(value), true};
  static constexpr std::pair<char, char> kPairs[] = {
      {'(', ')'}, {'[', ']'}, {'{', '}'}, {'"', '"'}, {'\'', '\''}};
  for (auto [open, close] : kPairs)
    if (value.find(close) == std::string_view::npos)
      return {std::string(1, open) + std::string(value) + close, true};
  return {std::string(value), false};
}

namespace {

class Writer {
 public:
  Writer(emit::DssWriteContext& ctx, const MulticonductorNetworkTables& t) : c_(ctx), t_(t) {}

  void run() {
    out_ += "Clear\n";
    out_ += "Set DefaultBaseFrequency=" + format_number(t_.base_frequency) + "\n\n";
    for (const VoltageSource& s : t_.sources)
      if (s.energy_cost_rate)
        push(codes::EMIT_DSS_FIELD_DROPPED,
             "voltage source " + s.name + ": energy_cost_rate has no target field");
    buscoords();
    sources();
    out_ += "\n";
    const double w = t_.base_frequency * 6.283185307179586 * 1e-9;
    for (const DistLineCode& lc : t_.linecodes) linecode(lc, w);
    out_ += "\n";
    for (const DistLine& l : t_.lines) line(l);
    out_ += "\n";
    for (const DistSwitch& s : t_.switches) sw(s);
    out_ += "\n";
    for (const DistTransformer& x : t_.transformers) transformer(x);
    out_ += "\n";
    for (const DistLoad& l : t_.loads) load(l);
    out_ += "\n";
    for (const DistShunt& s : t_.shunts)
      push(codes::EMIT_DSS_RECORD_DROPPED, "shunt " + s.name + ": shunts are not written yet");
    out_ += "\n";
    for (const DistCapacitor& x : t_.capacitors) capacitor(x);
    for (const DistGenerator& g : t_.generators) generator(g);
    for (const DistIbr& i : t_.ibrs)
      push(codes::EMIT_DSS_RECORD_DROPPED,
           "ibr " + i.name + ": inverter-based resources are not written yet");
    for (const UntypedObject& u : t_.untyped)
      push(codes::EMIT_DSS_RECORD_DROPPED,
           u.class_name + " " + u.name +
               ": untyped object is not regenerated in canonical dss output");
    bus_checks();
    out_ += "\n";
    options();
    commands();
    voltage_bases();
    out_ += "Solve\n";
    c_.script = std::move(out_);
  }

 private:
  void push(const core::diagnostic::DiagnosticInfo& e, std::string_view m) {
    c_.findings.push(e, m);
  }

  // The text with CR and LF replaced by '_', reported once per site.
  std::string clean(std::string_view text, std::string_view site) {
    if (text.find_first_of("\r\n") == std::string_view::npos) return std::string(text);
    std::string out(text);
    for (char& ch : out)
      if (ch == '\r' || ch == '\n') ch = '_';
    push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
         std::string(site) + ": line breaks written as `_` so that every statement stays one line");
    return out;
  }

  std::string name_of(std::string_view cls, std::string_view name) {
    std::string n = clean(name, std::string(cls) + " name");
    auto [q, ok] = quote_token(n);
    if (!ok || q != n || (n.find('.') != std::string::npos && cls != "circuit"))
      push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
           std::string(cls) + " " + n + ": name does not read back as one token");
    return n;
  }

  const DistBus* find_bus(std::string_view id) const {
    const std::string k = lower(id);
    for (const DistBus& b : t_.buses)
      if (lower(b.id) == k) return &b;
    return nullptr;
  }

  // "<bus>.<n1>.<n2>…": grounded labels as 0, numeric labels as written,
  // other labels by their place among the bus's terminals.
  std::string bus_nodes(std::string_view bus, const TerminalMap& map, std::string_view what) {
    std::string out = clean(bus, what);
    auto it = c_.grounded_by_bus.find(lower(bus));
    auto terms = c_.terminals_by_bus.find(lower(bus));
    for (const std::string& label : map) {
      out += '.';
      if (it != c_.grounded_by_bus.end() &&
          std::find(it->second.begin(), it->second.end(), label) != it->second.end()) {
        out += '0';
        continue;
      }
      std::int32_t v = 0;
      auto [p, ec] = std::from_chars(label.data(), label.data() + label.size(), v);
      if (ec == std::errc() && p == label.data() + label.size() && v >= 0) {
        out += label;
        continue;
      }
      std::size_t place = 0;
      if (terms != c_.terminals_by_bus.end()) {
        auto f = std::find(terms->second.begin(), terms->second.end(), label);
        if (f != terms->second.end())
          place = static_cast<std::size_t>(f - terms->second.begin()) + 1;
      }
      push(codes::EMIT_DSS_VALUE_SUBSTITUTED, std::string(what) + ": terminal `" +
                                                  clean(label, what) + "` written as node " +
                                                  std::to_string(place));
      out += std::to_string(place);
    }
    return out;
  }

  void extras(std::string& stmt, const Extras& e, std::string_view cls, std::string_view name,
              std::initializer_list<std::string_view> skip) {
    const ClassTable* table = find_class_table(cls);
    for (const auto& m : e) {
      if (std::find(skip.begin(), skip.end(), m.key) != skip.end()) continue;
      std::string value;
      if (m.value.is_string())
        value = m.value.as_string();
      else if (m.value.is_number())
        value = format_number(m.value.number_f64());
      bool known = false;
      if (table)
        for (std::string_view p : table->properties) known = known || p == m.key;
      if (!known || (!m.value.is_string() && !m.value.is_number()) ||
          value.find_first_of("\r\n") != std::string::npos) {
        push(codes::EMIT_DSS_EXTRAS_DROPPED, std::string(cls) + " " + std::string(name) +
                                                 ": extra `" + clean(m.key, "extra key") +
                                                 "` is not regenerated in canonical dss output");
        continue;
      }
      auto [q, ok] = quote_token(value);
      if (!ok) {
        push(codes::EMIT_DSS_EXTRAS_DROPPED, std::string(cls) + " " + std::string(name) +
                                                 ": extra `" + m.key +
                                                 "` cannot be written as one token");
        continue;
      }
      stmt += " " + m.key + "=" + q;
    }
  }

  static std::string list(const Floats& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + format_number(v[i]);
    return s + "]";
  }

  static std::string matrix(const Matrix& m, double scale) {
    std::string s = "(";
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (i) s += " | ";
      for (std::size_t j = 0; j < m[i].size(); ++j)
        s += (j ? " " : "") + format_number(m[i][j] * scale);
    }
    return s + ")";
  }

  void buscoords() {
    std::string text;
    bool any = false;
    for (const DistBus& b : t_.buses) {
      std::optional<std::pair<double, double>> xy;
      if (b.location) {
        xy = std::pair{b.location->x, b.location->y};
      } else {
        const core::json::Value* x = b.extras.find("x");
        const core::json::Value* y = b.extras.find("y");
        if (x && y && x->is_number() && y->is_number())
          xy = std::pair{x->number_f64(), y->number_f64()};
      }
      if (!xy) continue;
      any = true;
      if (!c_.buscoords_file || c_.buscoords_file->empty()) continue;
      if (!std::isfinite(xy->first) || !std::isfinite(xy->second)) {
        push(codes::EMIT_DSS_FIELD_DROPPED,
             "bus " + b.id + ": nonfinite location is not emitted to OpenDSS buscoords");
        continue;
      }
      auto [id, ok] = quote_token(clean(b.id, "bus " + b.id));
      if (!ok) {
        push(codes::EMIT_DSS_FIELD_DROPPED, "bus " + b.id +
                                                ": id contains every dss quote closer and splits "
                                                "in buscoords; coordinates dropped");
        continue;
      }
      text += id + "," + format_number(xy->first) + "," + format_number(xy->second) + "\n";
    }
    if (!any) return;
    if (!c_.buscoords_file) {
      push(codes::EMIT_DSS_FIELD_DROPPED,
           "typed bus locations have no OpenDSS buscoords filename; dropped");
      return;
    }
    if (c_.buscoords_file->empty()) {
      push(codes::EMIT_DSS_FIELD_DROPPED,
           "typed bus locations have an empty OpenDSS buscoords filename; dropped");
      return;
    }
    if (text.empty()) return;
    const std::string file = clean(*c_.buscoords_file, "buscoords filename");
    out_ += "Buscoords " + quote_token(file).first + "\n";
    c_.artifacts.emplace_back(file, std::move(text));
  }

  void sources() {
    std::vector<const VoltageSource*> order;
    for (const VoltageSource& s : t_.sources) order.push_back(&s);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (lower(order[i]->name) == "source") {
        std::swap(order[0], order[i]);
        break;
      }
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      const VoltageSource& s = *order[i];
      const std::uint64_t phases = std::max<std::uint64_t>(1, emit::source_phase_count(t_, s));
      double basekv;
      if (auto b = emit::extras_number(s.extras, "basekv")) {
        basekv = *b;
      } else {
        double m = 0;
        for (double v : s.v_magnitude)
          if (!std::isnan(v)) m = std::max(m, v);
        const double f =
            phases > 1 ? 2 * std::sin(std::numbers::pi / static_cast<double>(phases)) : 1;
        basekv = m * f / 1000;
      }
      const double pu = emit::extras_number(s.extras, "pu").value_or(1.0);
      double angle = 0;
      if (auto a = emit::extras_number(s.extras, "angle"))
        angle = *a;
      else if (!s.v_angle.empty())
        angle = s.v_angle[0] * 57.29577951308232;
      std::string head = i == 0 ? "New Circuit." + name_of("circuit", t_.name.value_or("converted"))
                                : "New Vsource." + name_of("vsource", s.name);
      std::string stmt = head + " basekv=" + format_number(basekv) + " pu=" + format_number(pu) +
                         " angle=" + format_number(angle) + " phases=" + std::to_string(phases) +
                         " bus1=" + bus_nodes(s.bus, s.terminal_map, "vsource " + s.name);
      extras(stmt, s.extras, "vsource", s.name, {"basekv", "pu", "angle", "phases"});
      out_ += stmt + "\n";
    }
  }

  void linecode(const DistLineCode& lc, double w) {
    std::string stmt = "New Linecode." + name_of("linecode", lc.name) +
                       " nphases=" + std::to_string(lc.n_conductors) + " units=m" +
                       " rmatrix=" + matrix(lc.r_series, 1) + " xmatrix=" + matrix(lc.x_series, 1) +
                       " cmatrix=" + matrix(lc.b_from, w > 0 ? 2.0 / w : 0.0);
    if (lc.i_max && !lc.i_max->empty()) stmt += " emergamps=" + format_number((*lc.i_max)[0]);
    extras(stmt, lc.extras, "linecode", lc.name, {"units"});
    out_ += stmt + "\n";
  }

  void line(const DistLine& l) {
    std::string stmt = "New Line." + name_of("line", l.name) +
                       " phases=" + std::to_string(l.terminal_map_from.size()) +
                       " bus1=" + bus_nodes(l.bus_from, l.terminal_map_from, "line " + l.name) +
                       " bus2=" + bus_nodes(l.bus_to, l.terminal_map_to, "line " + l.name) +
                       " linecode=" + quote_token(clean(l.linecode, "line " + l.name)).first +
                       " length=" + format_number(l.length) + " units=m";
    if (l.i_max && !l.i_max->empty()) stmt += " emergamps=" + format_number((*l.i_max)[0]);
    extras(stmt, l.extras, "line", l.name, {"units", "emergamps"});
    out_ += stmt + "\n";
  }

  void sw(const DistSwitch& s) {
    const std::string name = name_of("line", s.name);
    std::string stmt =
        "New Line." + name + " phases=" + std::to_string(s.terminal_map_from.size()) +
        " bus1=" + bus_nodes(s.bus_from, s.terminal_map_from, "switch " + s.name) +
        " bus2=" + bus_nodes(s.bus_to, s.terminal_map_to, "switch " + s.name) + " switch=y";
    if (s.i_max && !s.i_max->empty()) stmt += " emergamps=" + format_number((*s.i_max)[0]);
    extras(stmt, s.extras, "line", s.name,
           {"linecode", "length", "r1", "x1", "rmatrix", "xmatrix"});
    out_ += stmt + "\n";
    if (s.open)
      out_ += "New SwtControl." + name + " SwitchedObj=Line." + name + " Normal=open State=open\n";
  }

  void transformer(const DistTransformer& x) {
    const std::size_t nw = x.windings.size();
    std::string stmt = "New Transformer." + name_of("transformer", x.name) +
                       " phases=" + std::to_string(x.phases) + " windings=" + std::to_string(nw);
    for (std::size_t i = 0; i < nw; ++i) {
      const DistWinding& w = x.windings[i];
      stmt += " wdg=" + std::to_string(i + 1) +
              " bus=" + bus_nodes(w.bus, w.terminal_map, "transformer " + x.name) +
              " conn=" + (w.conn == WindingConnection::Delta ? "delta" : "wye") +
              " kv=" + format_number(w.v_ref / 1000) + " kva=" + format_number(w.s_rating / 1000) +
              " tap=" + format_number(w.tap) + " %r=" + format_number(w.r_pct);
      if (w.r_neutral) stmt += " rneut=" + format_number(*w.r_neutral);
      if (w.x_neutral) stmt += " xneut=" + format_number(*w.x_neutral);
    }
    const Floats& xs = x.xsc_pct;
    if (nw == 2 && !xs.empty()) {
      stmt += " xhl=" + format_number(xs[0]);
      if (xs.size() > 1)
        push(
            codes::EMIT_DSS_FIELD_DROPPED,
            "transformer " + x.name + ": " + std::to_string(xs.size() - 1) +
                " xsc_pct entries beyond the first have no property below three windings; dropped");
    } else if (nw == 3 && xs.size() == 3) {
      stmt += " xhl=" + format_number(xs[0]) + " xht=" + format_number(xs[1]) +
              " xlt=" + format_number(xs[2]);
    } else if (!xs.empty()) {
      stmt += " xscarray=" + list(xs);
    }
    extras(stmt, x.extras, "transformer", x.name, {});
    out_ += stmt + "\n";
  }

  void load(const DistLoad& l) {
    const std::size_t p = l.p_nom.size();
    const bool delta = l.configuration == DistConfiguration::Delta;
    const Floats& vn = voltage_model_v_nom(l.voltage_model);
    double kv = vn.empty() ? 0 : vn[0] / 1000;
    if (!delta && p >= 2) kv *= std::sqrt(3.0);
    // The stated kV when it agrees with the per-phase voltage, so that the
    // division by the square root of three does not drift on every pass.
    if (auto stated = emit::extras_number(l.extras, "kv");
        stated && std::fabs(*stated - kv) <= 1e-9 * std::fabs(kv))
      kv = *stated;
    double kw = 0, kvar = 0;
    for (double v : l.p_nom) kw += v / 1000;
    for (double v : l.q_nom) kvar += v / 1000;
    int model = 1;
    std::string zip;
    if (std::holds_alternative<ConstantImpedanceModel>(l.voltage_model)) model = 2;
    if (std::holds_alternative<ConstantCurrentModel>(l.voltage_model)) model = 5;
    if (auto* z = std::get_if<ZipModel>(&l.voltage_model)) {
      model = 8;
      if (!z->alpha_z.empty() && !z->alpha_i.empty() && !z->alpha_p.empty() && !z->beta_z.empty() &&
          !z->beta_i.empty() && !z->beta_p.empty())
        zip = " zipv=" + list({z->alpha_z[0], z->alpha_i[0], z->alpha_p[0], z->beta_z[0],
                               z->beta_i[0], z->beta_p[0], 0});
    }
    if (std::holds_alternative<ExponentialModel>(l.voltage_model)) {
      push(codes::EMIT_DSS_VALUE_COLLAPSED,
           "load " + l.name + ": exponential voltage model written as constant power");
    }
    std::string stmt = "New Load." + name_of("load", l.name) + " phases=" + std::to_string(p) +
                       " bus1=" + bus_nodes(l.bus, l.terminal_map, "load " + l.name) +
                       " conn=" + (delta ? "delta" : "wye") + " kv=" + format_number(kv) +
                       " kw=" + format_number(kw) + " kvar=" + format_number(kvar) +
                       " model=" + std::to_string(model) + zip;
    if (c_.settings.load_band_in_force)
      stmt += " vminpu=" + format_number(c_.settings.load_vmin_pu) +
              " vmaxpu=" + format_number(c_.settings.load_vmax_pu);
    if (c_.settings.load_band_in_force)
      extras(stmt, l.extras, "load", l.name,
             {"kv", "phases", "conn", "pf", "model", "kw", "kvar", "vminpu", "vmaxpu"});
    else
      extras(stmt, l.extras, "load", l.name, {"kv", "phases", "conn", "pf", "model", "kw", "kvar"});
    out_ += stmt + "\n";
  }

  void capacitor(const DistCapacitor& x) {
    const std::size_t conductors = x.terminal_map.size();
    const bool delta = x.configuration == DistConfiguration::Delta;
    const std::size_t p = x.configuration == DistConfiguration::SinglePhase ? 1
                          : delta                                           ? conductors
                                  : (conductors > 1 ? conductors - 1 : 1);
    std::string stmt =
        "New Capacitor." + name_of("capacitor", x.name) + " phases=" + std::to_string(p) +
        " bus1=" + bus_nodes(x.bus, x.terminal_map, "capacitor " + x.name) +
        " conn=" + (delta ? "delta" : "wye") + " kvar=" + format_number(x.q_rated / 1000) +
        " kv=" + format_number(x.v_nom / 1000);
    extras(stmt, x.extras, "capacitor", x.name, {"conn"});
    out_ += stmt + "\n";
  }

  void generator(const DistGenerator& g) {
    const std::size_t p = g.p_nom.size();
    double kw = 0, kvar = 0;
    for (double v : g.p_nom) kw += v / 1000;
    for (double v : g.q_nom) kvar += v / 1000;
    double kv = emit::extras_number(g.extras, "kv").value_or(12.47);
    std::string stmt =
        "New Generator." + name_of("generator", g.name) + " phases=" + std::to_string(p) +
        " bus1=" + bus_nodes(g.bus, g.terminal_map, "generator " + g.name) +
        " conn=" + (g.configuration == DistConfiguration::Delta ? "delta" : "wye") +
        " kv=" + format_number(kv) + " kw=" + format_number(kw) + " kvar=" + format_number(kvar);
    auto sum = [](const Floats& v) {
      double s = 0;
      for (double x : v) s += x / 1000;
      return s;
    };
    if (g.q_max) stmt += " maxkvar=" + format_number(sum(*g.q_max));
    if (g.q_min) stmt += " minkvar=" + format_number(sum(*g.q_min));
    extras(stmt, g.extras, "generator", g.name, {"kv", "phases", "conn"});
    out_ += stmt + "\n";
  }

  void bus_checks() {
    for (const DistBus& b : t_.buses) {
      for (const auto& m : b.extras)
        if (m.key != "x" && m.key != "y")
          push(codes::EMIT_DSS_EXTRAS_DROPPED, "bus " + clean(b.id, "bus") + ": extra `" +
                                                   clean(m.key, "bus extra") +
                                                   "` is not regenerated in canonical dss output");
      auto bound = [&](bool present, std::string_view name) {
        if (present)
          push(codes::EMIT_DSS_FIELD_DROPPED,
               "bus " + clean(b.id, "bus") + ": `" + std::string(name) +
                   "` voltage bounds have no dss expression; dropped");
      };
      bound(b.v_min || b.v_min_phase, "v_min");
      bound(b.v_max || b.v_max_phase, "v_max");
      bound(b.vpn_min.has_value(), "vpn_min");
      bound(b.vpn_max.has_value(), "vpn_max");
      bound(b.vpp_min.has_value(), "vpp_min");
      bound(b.vpp_max.has_value(), "vpp_max");
      bound(b.vpos_min.has_value(), "vpos_min");
      bound(b.vpos_max.has_value(), "vpos_max");
      bound(b.vneg_max.has_value(), "vneg_max");
      bound(b.vzero_max.has_value(), "vzero_max");
      bound(b.vn_max.has_value(), "vn_max");
    }
  }

  void options() {
    for (const auto& [name, value] : t_.options) {
      if (name.empty()) {
        push(codes::EMIT_DSS_VALUE_DEFAULTED,
             "option `" + clean(value, "option") +
                 "` has no name; not regenerated in canonical dss output");
        continue;
      }
      const std::string l = lower(name);
      if ((l.size() <= 12 && std::string_view("voltagebases").starts_with(l)) ||
          (l.size() >= 8 && l.size() <= 20 &&
           std::string_view("defaultbasefrequency").starts_with(l)))
        continue;
      const std::string n = clean(name, "option name");
      const std::string v = clean(value, "option " + n);
      auto [q, ok] = quote_token(v);
      if (!ok)
        push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
             "option `" + n + "`: value `" + v +
                 "` contains every dss quote closer and splits when scanned bare; emitted as "
                 "written and a reparse will not see the same value");
      out_ += "Set " + n + "=" + q + "\n";
    }
  }

  void commands() {
    for (const auto& [word, rest] : t_.commands) {
      const std::string l = lower(word);
      if (l == "solve" || l == "calcvoltagebases") continue;
      push(codes::EMIT_DSS_RECORD_DROPPED,
           "command `" + clean(rest.empty() ? word : word + " " + rest, "command") +
               "` is not regenerated in canonical dss output");
    }
  }

  void voltage_bases() {
    std::vector<double> v;
    for (const auto& [bus, e] : c_.voltage_estimate_by_bus)
      v.push_back(e * 1.7320508075688772 / 1000);
    std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    std::vector<double> kept;
    for (double x : v)
      if (kept.empty() || !(std::fabs(x - kept.back()) < 1e-9)) kept.push_back(x);
    if (kept.empty()) return;
    out_ += "Set VoltageBases=[";
    for (std::size_t i = 0; i < kept.size(); ++i) out_ += (i ? ", " : "") + format_number(kept[i]);
    out_ += "]\nCalcvoltagebases\n";
  }

  emit::DssWriteContext& c_;
  const MulticonductorNetworkTables& t_;
  std::string out_;
};

}  // namespace

void write_script(emit::DssWriteContext& ctx, const MulticonductorNetwork& network) {
  Writer(ctx, network.tables()).run();
}

}  // namespace kelvane::dist::format::dss
