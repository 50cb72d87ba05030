// The OpenDSS writer's driver: statement order, circuit and voltage
// sources, bus coordinates, bus checks, options, commands and voltage bases.
#include "dist/format/dss/write.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <span>
#include <unordered_set>

#include "core/table/text_hasher.hpp"
#include "core/text/text.hpp"
#include "dist/emit/text_words.hpp"
#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/write_emitter.hpp"

namespace kelvane::dist::format::dss {

using namespace model;

namespace {

// Whether a word holds a byte below 14, where LF and CR lie (exact for
// the question whether any does).
[[gnu::always_inline]] inline bool low_byte(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  return ((w - kOnes * 14) & ~w & (kOnes * 0x80)) != 0;
}

[[gnu::always_inline]] inline bool has_break(std::string_view s) {
  // Texts are passed over a word at a time (the last one overlapping):
  // only one holding a control byte is searched byte by byte.
  const char* p = s.data();
  const std::size_t n = s.size();
  bool low = false;
  if (n < 4) {
    // Labels mostly: a byte or two, each tested alone.
    for (std::size_t i = 0; i < n; ++i) low |= static_cast<unsigned char>(p[i]) < 14;
  } else if (n >= 8) {
    std::uint64_t w;
    for (std::size_t i = 0; i + 8 <= n && !low; i += 8) {
      std::memcpy(&w, p + i, 8);
      low = low_byte(w);
    }
    if (!low) {
      std::memcpy(&w, p + n - 8, 8);
      low = low_byte(w);
    }
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    low = low_byte(std::uint64_t{a} << 32 | b);
  }
  if (!low) return false;
  for (char ch : s)
    if (ch == '\n' || ch == '\r') return true;
  return false;
}

// Rewrites every text that reaches the script or the coordinates file so
// that it holds no CR or LF: each becomes '_' (one mapping everywhere, so
// references stay consistent), and text extras holding one are dropped.
class LineBreaks {
 public:
  explicit LineBreaks(collect::Findings& f) : f_(f) {}

  // Whether a bus's, a line's or a load's texts would carry a break.
  static bool in_row(const DistBus& b) {
    bool found = false;
    Scan s{found};
    s.text(b.id), s.list(b.terminals), s.list(b.grounded);
    return found;
  }
  // The same for a line or a load of whose texts the walk already knows
  // some to hold no break (`known` those: the name, each bus id, then the
  // node lists).
  static bool in_row(const DistLine& x, const std::array<bool, 4>& known) {
    bool found = false;
    Scan s{found};
    if (!known[0]) s.text(x.name);
    if (!known[1]) s.text(x.bus_from);
    if (!known[2]) s.text(x.bus_to);
    if (!known[3]) s.list(x.terminal_map_from), s.list(x.terminal_map_to);
    s.text(x.linecode);
    if (!x.extras.empty()) s.extras(x.extras);
    return found;
  }
  static bool in_row(const DistLoad& x, const std::array<bool, 3>& known) {
    bool found = false;
    Scan s{found};
    if (!known[0]) s.text(x.name);
    if (!known[1]) s.text(x.bus);
    if (!known[2]) s.list(x.terminal_map);
    if (!x.extras.empty()) s.extras(x.extras);
    return found;
  }

  // Whether any text of the network or the context would carry a break,
  // leaving out the buses', lines' and loads' texts (the writer searches
  // them as it walks their rows).
  static bool any(const MulticonductorNetworkTables& t, const DssWriteContext& c) {
    bool found = c.buscoords_file && has_break(*c.buscoords_file);
    Scan s{found};
    s.opt(t.name);
    for (const auto& x : t.linecodes) s.text(x.name), s.extras(x.extras);
    for (const auto& x : t.switches)
      s.text(x.name), s.text(x.bus_from), s.text(x.bus_to), s.list(x.terminal_map_from),
          s.list(x.terminal_map_to), s.extras(x.extras);
    for (const auto& x : t.transformers) {
      s.text(x.name), s.extras(x.extras);
      for (const auto& w : x.windings) s.text(w.bus), s.list(w.terminal_map);
    }
    for (const auto& x : t.generators) s.element(x);
    for (const auto& x : t.ibrs) s.element(x), s.opt(x.control_profile);
    for (const auto& x : t.control_profiles) s.text(x.name);
    for (const auto& x : t.shunts) s.element(x);
    for (const auto& x : t.capacitors) s.element(x);
    for (const auto& x : t.sources) s.element(x);
    for (const auto& [n, v] : t.options) s.text(n), s.text(v);
    return found;
  }

  void fix(MulticonductorNetworkTables& t, DssWriteContext& c) {
    if (c.buscoords_file) fix_text(*c.buscoords_file, "buscoords filename");
    if (t.name) fix_text(*t.name, "circuit name");
    for (auto& b : t.buses) {
      fix_text(b.id, "bus " + b.id);
      fix_list(b.terminals, "bus " + b.id + " terminals");
      fix_list(b.grounded, "bus " + b.id + " grounded terminals");
    }
    for (auto& x : t.linecodes)
      fix_text(x.name, "linecode " + x.name), fix_extras(x.extras, "linecode " + x.name);
    for (auto& x : t.lines) {
      const std::string who = "line " + x.name;
      fix_text(x.name, "line " + x.name), fix_text(x.bus_from, who + " bus1"),
          fix_text(x.bus_to, who + " bus2"), fix_list(x.terminal_map_from, who + " bus1"),
          fix_list(x.terminal_map_to, who + " bus2"), fix_text(x.linecode, who + " linecode"),
          fix_extras(x.extras, who);
    }
    for (auto& x : t.switches) {
      const std::string who = "switch " + x.name;
      fix_text(x.name, who), fix_text(x.bus_from, who + " bus1"), fix_text(x.bus_to, who + " bus2"),
          fix_list(x.terminal_map_from, who + " bus1"), fix_list(x.terminal_map_to, who + " bus2"),
          fix_extras(x.extras, who);
    }
    for (auto& x : t.transformers) {
      const std::string who = "transformer " + x.name;
      fix_text(x.name, who), fix_extras(x.extras, who);
      for (auto& w : x.windings)
        fix_text(w.bus, who + " bus"), fix_list(w.terminal_map, who + " bus");
    }
    for (auto& x : t.loads) element(x, "load");
    for (auto& x : t.generators) element(x, "generator");
    for (auto& x : t.ibrs) {
      element(x, "ibr");
      if (x.control_profile) fix_text(*x.control_profile, "ibr " + x.name + " control_profile");
    }
    for (auto& x : t.control_profiles) fix_text(x.name, "control profile " + x.name);
    for (auto& x : t.shunts) element(x, "shunt");
    for (auto& x : t.capacitors) element(x, "capacitor");
    for (auto& x : t.sources) element(x, "vsource");
    for (auto& [n, v] : t.options) fix_text(n, "option name"), fix_text(v, "option " + n);
    // The bus maps are keyed by the rewritten ids from here on.
    c.grounded_by_bus = rekey(c.grounded_by_bus);
    c.terminals_by_bus = rekey(c.terminals_by_bus);
    std::vector<std::pair<std::string, double>> v;
    v.reserve(c.voltage_estimate_by_bus.size());
    for (const auto& [k, e] : c.voltage_estimate_by_bus) v.emplace_back(underscore(k), e);
    c.voltage_estimate_by_bus = last_of_each_key<emit::BusVoltages>(
        std::move(v),
        [](emit::BusVoltages& m, std::string k, double e) { m.append(std::move(k), e); });
  }

 private:
  struct Scan {
    bool& found;
    [[gnu::always_inline]] void text(std::string_view s) { found = found || has_break(s); }
    void opt(const std::optional<std::string>& s) {
      if (s) text(*s);
    }
    // Labels are mostly a byte each: tested as such.
    [[gnu::always_inline]] void list(const TerminalMap& v) {
      if (v.numbers_in_place()) return;
      for (const auto& s : v)
        found = found || (s.size() == 1 ? s[0] == '\n' || s[0] == '\r' : has_break(s));
    }
    void extras(const Extras& e) {
      for (const auto& m : e) {
        text(m.key);
        if (m.value.is_string()) text(m.value.as_string());
      }
    }
    template <class E>
    void element(const E& x) {
      text(x.name), text(x.bus), list(x.terminal_map), extras(x.extras);
    }
  };

  static std::string underscore(std::string s) {
    for (char& ch : s)
      if (ch == '\r' || ch == '\n') ch = '_';
    return s;
  }

  void fix_text(std::string& s, const std::string& site) {
    if (!has_break(s)) return;
    s = underscore(std::move(s));
    f_.push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
            site + ": line breaks written as `_` so that every statement stays one line");
  }
  void fix_list(model::TerminalMap& v, const std::string& site) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!has_break(v[i])) continue;
      std::string s = v[i];
      fix_text(s, site + " terminal " + v[i]);
      v.set(i, s);
    }
  }
  void fix_extras(Extras& e, const std::string& who) {
    std::vector<std::string> drop;
    for (const auto& m : e)
      if (has_break(m.key) || (m.value.is_string() && has_break(m.value.as_string())))
        drop.push_back(m.key);
    for (const auto& k : drop) {
      e.erase(k);
      f_.push(codes::EMIT_DSS_EXTRAS_DROPPED,
              who + ": extra `" + underscore(k) +
                  "` holds a line break and is not written; dropped from the output");
    }
  }
  template <class E>
  void element(E& x, std::string_view cls) {
    const std::string who = std::string(cls) + " " + x.name;
    fix_text(x.name, who), fix_text(x.bus, who + " bus"), fix_list(x.terminal_map, who + " bus"),
        fix_extras(x.extras, who);
  }
  // A map of the rewritten pairs (in the order of the keys before
  // rewriting), each entered by `put` in key order; of keys that become
  // equal, the greatest before rewriting wins.
  template <class Map, class V, class Put>
  static Map last_of_each_key(std::vector<std::pair<std::string, V>> v, Put put) {
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Map out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      if (i + 1 == v.size() || v[i + 1].first != v[i].first)
        put(out, std::move(v[i].first), std::move(v[i].second));
    return out;
  }
  // The lists with their labels and keys rewritten.
  static emit::BusLabels rekey(const emit::BusLabels& m) {
    std::vector<std::pair<std::string, std::vector<std::string>>> v;
    v.reserve(m.size());
    for (const auto& e : m) {
      auto& [k, list] = v.emplace_back(underscore(e.key), e.list().texts());
      for (auto& s : list) s = underscore(std::move(s));
    }
    return last_of_each_key<emit::BusLabels>(
        std::move(v), [](emit::BusLabels& out, std::string k, std::vector<std::string> list) {
          out.assign(std::move(k), std::move(list));
        });
  }

  collect::Findings& f_;
};

class Driver : public Emitter {
 public:
  using Emitter::Emitter;

  void run() {
    out.reserve(256 + 160 * (t.lines.size() + t.loads.size() + t.linecodes.size()) +
                400 * t.transformers.size());
    for (const DistLineCode& lc : t.linecodes) linecode_index.try_emplace(lower(lc.name), &lc);
    index_buses();
    out += "Clear\nSet DefaultBaseFrequency=";
    append_number(out, t.base_frequency);
    out += "\n\n";
    buscoords();
    sources();
    out += '\n';
    write_untyped(true);
    const double w = t.base_frequency * 6.283185307179586 * 1e-9;
    for (const DistLineCode& lc : t.linecodes) write_linecode(lc, w);
    write_lines_after_codes(w);
    out += '\n';
    write_switches();
    out += '\n';
    write_transformers();
    out += '\n';
    write_loads();
    write_shunts();
    out += '\n';
    write_capacitors();
    write_generators();
    write_ibrs();
    write_untyped(false);
    for (const auto& [what, drop] : dropped_references) {
      std::string ids;
      for (const std::string& id : drop.second) ids += (ids.empty() ? "" : ", ") + id;
      push(codes::EMIT_DSS_FIELD_DROPPED,
           what + ": " + std::to_string(drop.first) +
               " references to objects not written (" + ids +
               (drop.first > drop.second.size() ? ", ..." : "") + "); dropped");
    }
    bus_checks();
    out += '\n';
    options();
    commands();
    voltage_bases();
    // Coordinates name buses the elements above have made.
    out += buscoords_line;
    out += "Solve\n";
    c.script = out.take();
  }

 private:
  std::string buscoords_line;

  // Objects elements refer to by name: written before the elements.
  static bool definition_class(std::string_view cls) {
    static constexpr std::string_view kDefinitions[] = {
        "loadshape", "growthshape", "tshape",     "priceshape",  "xycurve",     "spectrum",
        "xfmrcode",  "wiredata",    "cndata",     "tsdata",      "linespacing", "linegeometry",
        "tcc_curve", "linecode"};
    for (std::string_view d : kDefinitions)
      if (d == cls) return true;
    return false;
  }

  // The untyped objects as they were read: the definitions (`definitions`)
  // or the rest (controls, meters, elements the model has no type for). An
  // object that reads a file of the source's folder is not written. Of the
  // rest, a property naming a shape or curve the script does not make is
  // left out (named), and an object naming an element the script does not
  // make, or a control naming anything it does not make, is not written:
  // OpenDSS refuses a script that names what it does not hold.
  void write_untyped(bool definitions) {
    struct Pending {
      const UntypedObject* u;
      std::string line;
      std::vector<ObjectReference> refs;
      bool written = true;
    };
    std::vector<Pending> pending;
    for (const UntypedObject& u : t.untyped) {
      const std::string cls = lower(u.class_name);
      if (definition_class(cls) != definitions) continue;
      Pending p{&u, "New " + u.class_name + "." + u.name, {}};
      if (untyped_line(u, cls, definitions, p.line, p.refs)) pending.push_back(std::move(p));
    }
    if (!definitions) {
      std::set<std::string> made = objects_made(out.view());
      for (const Pending& p : pending) made.insert(lower(p.u->class_name + "." + p.u->name));
      // An object left out may be one another names: until none is left.
      for (bool again = true; again;) {
        again = false;
        for (Pending& p : pending) {
          if (!p.written) continue;
          for (const ObjectReference& r : p.refs)
            if (!made.contains(r.target)) {
              p.written = false;
              again = true;
              made.erase(lower(p.u->class_name + "." + p.u->name));
              push(codes::EMIT_DSS_RECORD_DROPPED,
                   p.u->class_name + " " + p.u->name + ": names " + r.target +
                       ", which the script does not make; untyped object is not regenerated in "
                       "canonical dss output");
              break;
            }
        }
      }
    }
    bool any = false;
    for (const Pending& p : pending) {
      if (!p.written) continue;
      if (definitions) written_definitions.insert(lower(p.u->class_name) + "." + lower(p.u->name));
      out += p.line;
      out += '\n';
      any = true;
    }
    if (any) out += '\n';
  }

  // The statement of an untyped object into `line` (its head there), false
  // when it is not written (named). Of an object other than a definition,
  // the objects it needs go to `needs`; a property naming a shape or curve
  // the script does not make is left out.
  bool untyped_line(const UntypedObject& u, const std::string& cls, bool definitions,
                    std::string& line, std::vector<ObjectReference>& needs) {
    auto breaks = [](std::string_view x) { return x.find_first_of("\r\n") != x.npos; };
    if (u.name.empty() || breaks(u.class_name) || check_name(u.class_name, u.name)) {
      push(codes::EMIT_DSS_RECORD_DROPPED,
           u.class_name + " " + u.name +
               ": untyped object is not regenerated in canonical dss output");
      return false;
    }
    for (const UntypedProperty& p : u.props) {
      if (breaks(p.value) || (p.name && breaks(*p.name))) {
        push(codes::EMIT_DSS_RECORD_DROPPED,
             u.class_name + " " + u.name +
                 ": a property holds a line break; untyped object is not regenerated in "
                 "canonical dss output");
        return false;
      }
      const std::string key = p.name ? lower(*p.name) : std::string();
      if (key.ends_with("file") || lower(p.value).find("file=") != std::string::npos) {
        push(codes::EMIT_DSS_RECORD_DROPPED,
             u.class_name + " " + u.name + ": `" + (p.name ? *p.name : p.value) +
                 "` reads a file of the source folder; untyped object is not regenerated in "
                 "canonical dss output");
        return false;
      }
      auto [q, ok] = quote_token(p.value);
      if (!ok) {
        push(codes::EMIT_DSS_RECORD_DROPPED,
             u.class_name + " " + u.name + ": value `" + p.value +
                 "` contains every dss quote closer; untyped object is not regenerated in "
                 "canonical dss output");
        return false;
      }
      if (!definitions && p.name) {
        bool left_out = false;
        for (ObjectReference& r : untyped_references(cls, key, p.value)) {
          if (r.essential) {
            needs.push_back(std::move(r));
          } else if (!written_definitions.contains(r.target)) {
            auto& [count, samples] = dropped_references[cls + " `" + key + "`"];
            ++count;
            if (samples.size() < 3) samples.emplace_back(u.name);
            left_out = true;
          }
        }
        if (left_out) continue;
      }
      line += ' ';
      if (p.name) line += *p.name + "=";
      line += q;
    }
    return true;
  }

  void buscoords() {
    std::vector<std::pair<const DistBus*, std::pair<double, double>>> located;
    located.reserve(t.buses.size());
    // The same walk notes the rows that the bus checks will report on, so
    // that those checks need not read every row again, and searches the
    // rows' texts for line breaks when asked to.
    for (std::size_t i = 0; i < t.buses.size(); ++i) {
      fetch_row_ahead(t.buses, i);
      const DistBus& b = t.buses[i];
      if (scan_rows && !rows_break) rows_break = LineBreaks::in_row(b);
      if (reported_on(b)) reported_buses.push_back(static_cast<std::uint32_t>(i));
      if (b.location) {
        located.push_back({&b, {b.location->x, b.location->y}});
        continue;
      }
      // Coordinates kept as "x" and "y" extras (as the PMD reader stores
      // them) are written when the bus has no location of its own.
      const core::json::Value* x = b.extras.find("x");
      const core::json::Value* y = b.extras.find("y");
      if (x && y && x->is_number() && y->is_number())
        located.push_back({&b, {x->number_f64(), y->number_f64()}});
    }
    if (located.empty()) return;
    if (!c.buscoords_file) {
      push(codes::EMIT_DSS_FIELD_DROPPED,
           "typed bus locations have no OpenDSS buscoords filename; dropped");
      return;
    }
    if (c.buscoords_file->empty()) {
      push(codes::EMIT_DSS_FIELD_DROPPED,
           "typed bus locations have an empty OpenDSS buscoords filename; dropped");
      return;
    }
    auto [file, ok] = quote_token(*c.buscoords_file);
    if (!ok)
      push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
           "buscoords filename `" + *c.buscoords_file +
               "` contains every dss quote closer and splits when scanned bare; emitted as "
               "written and a reparse will not see the same value");
    ScriptText text;
    // Room for a short id and two numbers of a few digits a bus.
    text.reserve(32 * located.size());
    for (const auto& [b, xy] : located) {
      if (!std::isfinite(xy.first) || !std::isfinite(xy.second)) {
        push(codes::EMIT_DSS_FIELD_DROPPED,
             "bus " + b->id + ": nonfinite location is not emitted to OpenDSS buscoords");
        continue;
      }
      // Most ids are written as they are, without a quoted copy.
      std::string_view id = b->id;
      std::string quoted;
      if (!plainly_bare(id)) {
        auto [q, id_ok] = quote_token(id);
        if (!id_ok) {
          push(codes::EMIT_DSS_FIELD_DROPPED,
               "bus " + b->id +
                   ": id contains every dss quote closer and splits in buscoords; coordinates "
                   "dropped");
          continue;
        }
        quoted = std::move(q);
        id = quoted;
      }
      // The row in one room.
      char* d = text.room(id.size() + 2 * kNumberRoom + 3);
      d = ScriptText::put(d, id);
      *d++ = ',';
      d = put_number_text(d, xy.first);
      *d++ = ',';
      d = put_number_text(d, xy.second);
      *d++ = '\n';
      text.commit(d);
    }
    if (text.empty()) return;
    buscoords_line = "Buscoords " + file + "\n";
    c.artifacts.emplace_back(*c.buscoords_file, text.take());
  }

  void sources() {
    std::vector<const VoltageSource*> order;
    for (const VoltageSource& s : t.sources) order.push_back(&s);
    for (std::size_t i = 0; i < order.size(); ++i)
      if (lower(order[i]->name) == "source") {
        std::swap(order[0], order[i]);
        break;
      }
    for (std::size_t i = 0; i < order.size(); ++i) {
      const VoltageSource& s = *order[i];
      const std::uint64_t phases = emit::source_phase_count(t, s);
      if (t.source_format != DistSourceFormat::Dss && !balanced_source(s, phases)) {
        per_phase_sources(s, phases, i == 0);
        continue;
      }
      std::size_t positive = 0;
      for (double v : s.v_magnitude)
        if (v > 0) ++positive;
      if (positive != 0 && positive != phases)
        push(codes::EMIT_DSS_VALUE_DEFAULTED, "vsource " + s.name +
                                                  ": emitted phases=" + std::to_string(phases) +
                                                  " but " + std::to_string(positive) +
                                                  " v_magnitude entries are positive; a reparse "
                                                  "energizes all " +
                                                  std::to_string(phases));
      check_conductor_count("vsource", s.name, s.terminal_map.size(), phases + 1);
      double basekv;
      if (auto b = vsource_extra_number(s, "basekv")) {
        basekv = *b;
      } else {
        double m = 0;
        for (double v : s.v_magnitude)
          if (!std::isnan(v)) m = std::max(m, v);
        const double f =
            phases > 1 ? 2 * std::sin(std::numbers::pi / static_cast<double>(phases)) : 1;
        basekv = m * f / 1000;
      }
      const double pu = vsource_extra_number(s, "pu").value_or(1.0);
      double angle = 0;
      if (auto a = vsource_extra_number(s, "angle"))
        angle = *a;
      else if (!s.v_angle.empty())
        angle = s.v_angle[0] * 57.29577951308232;
      std::string st;
      if (i == 0) {
        const std::string circuit = t.name.value_or("converted");
        check_name("circuit", circuit);
        st = "New Circuit." + circuit;
      } else {
        check_name("vsource", s.name);
        st = "New Vsource." + s.name;
      }
      st += " basekv=";
      append_number(st, basekv);
      st += " pu=";
      append_number(st, pu);
      st += " angle=";
      append_number(st, angle);
      st += " phases=" + std::to_string(phases) + " bus1=";
      bus_nodes(st, s.bus, s.terminal_map);
      Extras e = s.extras;
      for (std::string_view k : {"basekv", "pu", "angle", "phases"}) e.erase(k);
      if (auto z = series_impedance_extras(e, "rs", "xs", "vsource " + s.name)) {
        auto [rs, xs] = *z;
        // OpenDSS takes a one-phase source's stated z1 as its impedance:
        // the phase's own, whatever it holds with a conductor grounded.
        if (phases == 1) rs.second = xs.second = 0;
        st += " z0=(";
        append_number(st, rs.first + 2 * rs.second);
        st += ", ";
        append_number(st, xs.first + 2 * xs.second);
        st += ") z1=(";
        append_number(st, rs.first - rs.second);
        st += ", ";
        append_number(st, xs.first - xs.second);
        st += ')';
      }
      write_extras(st, "vsource", s.name, e);
      st += '\n';
      out += st;
    }
  }

  // Whether a source's phases are of one magnitude and evenly spaced
  // behind the first, as an OpenDSS source of several phases is (or it has
  // a phase of no voltage, or not a number, written as one source, named).
  static bool balanced_source(const VoltageSource& s, std::uint64_t phases) {
    if (phases < 2 || s.v_magnitude.size() < phases || s.v_angle.size() < phases) return true;
    for (std::size_t k = 0; k < phases; ++k)
      if (!(s.v_magnitude[k] > 0) || !std::isfinite(s.v_magnitude[k]) ||
          !std::isfinite(s.v_angle[k]))
        return true;
    const double m0 = s.v_magnitude[0];
    for (std::size_t k = 1; k < phases; ++k) {
      if (std::fabs(s.v_magnitude[k] - m0) > 1e-9 * std::fabs(m0)) return false;
      const double want = s.v_angle[0] - 2 * std::numbers::pi * static_cast<double>(k) /
                                             static_cast<double>(phases);
      const double d = std::remainder(s.v_angle[k] - want, 2 * std::numbers::pi);
      if (!(std::fabs(d) <= 1e-9)) return false;
    }
    return true;
  }

  // A source of unequal phases as one OpenDSS source of one phase per
  // phase, each of its own magnitude and angle (the first as the circuit's
  // when `circuit`), the later ones named <name>_<phase>. Their impedance
  // is each phase's own; one between phases has no place and is named.
  void per_phase_sources(const VoltageSource& s, std::uint64_t phases, bool circuit) {
    Extras e = s.extras;
    for (std::string_view k : {"basekv", "pu", "angle", "phases"}) e.erase(k);
    std::optional<std::pair<double, double>> z;
    if (auto rx = series_impedance_extras(e, "rs", "xs", "vsource " + s.name)) {
      const auto [rs, xs] = *rx;
      z = {rs.first, xs.first};
      if (rs.second != 0 || xs.second != 0)
        push(codes::EMIT_DSS_VALUE_COLLAPSED,
             "vsource " + s.name +
                 ": phases of unequal voltages are written as one-phase sources; the impedance "
                 "between phases has no place there and is left out");
    }
    for (std::size_t k = 0; k < phases; ++k) {
      std::string st;
      const std::string name = k == 0 ? s.name : s.name + "_" + std::to_string(k + 1);
      if (k == 0 && circuit) {
        const std::string c = t.name.value_or("converted");
        check_name("circuit", c);
        st = "New Circuit." + c;
      } else {
        check_name("vsource", name);
        st = "New Vsource." + name;
      }
      st += " basekv=";
      append_number(st, s.v_magnitude[k] / 1000);
      st += " pu=1 angle=";
      append_number(st, s.v_angle[k] * 57.29577951308232);
      st += " phases=1 bus1=";
      TerminalMap nodes{s.terminal_map.size() > k ? s.terminal_map[k] : std::to_string(k + 1)};
      if (s.terminal_map.size() > phases) nodes.push_back(s.terminal_map[phases]);
      bus_nodes(st, s.bus, nodes);
      if (z) {
        for (std::string_view key : {" z0=(", " z1=("}) {
          st += key;
          append_number(st, z->first);
          st += ", ";
          append_number(st, z->second);
          st += ')';
        }
      }
      if (k == 0) write_extras(st, "vsource", s.name, e);
      st += '\n';
      out += st;
    }
  }

  // An OpenDSS bus exists only through the statements naming it, so a bus no
  // element connects cannot be written.
  void report_unconnected_buses() {
    // Buses the bus maps hold are marked by their entry; the ids of others
    // (possible when the maps come from elsewhere) are kept lower-cased.
    std::vector<char> marked(bus_entries.size(), 0);
    core::table::TextHashSet others;
    auto name = [&](const std::string& bus) {
      if (const BusEntry* e = entry_of(bus))
        marked[static_cast<std::size_t>(e - bus_entries.data())] = 1;
      else
        others.insert(lower(bus));
    };
    auto named = [&](const std::string& bus) {
      const BusEntry* e = entry_of(bus);
      return e ? marked[static_cast<std::size_t>(e - bus_entries.data())] != 0
               : others.contains(lower(bus));
    };
    // A line's two bus entries were noted as it was written, looked up as
    // here.
    auto mark = [&](const BusInfo& info, const std::string& bus) {
      if (info.entry != kNoEntry)
        marked[info.entry] = 1;
      else
        name(bus);
    };
    for (std::size_t i = 0; i < t.lines.size(); ++i) {
      // The index's keys are its entries.
      const auto& ends = line_keys ? line_keys[i] : line_bus_entries[i];
      BusInfo from, to;
      from.entry = ends.first;
      to.entry = ends.second;
      mark(from, t.lines[i].bus_from), mark(to, t.lines[i].bus_to);
    }
    for (const auto& s : t.switches) name(s.bus_from), name(s.bus_to);
    for (const auto& x : t.transformers)
      for (const auto& w : x.windings) name(w.bus);
    if (load_bus_entries.size() == t.loads.size()) {
      for (std::size_t i = 0; i < t.loads.size(); ++i) {
        BusInfo info;
        info.entry = load_bus_entries[i];
        mark(info, t.loads[i].bus);
      }
    } else {
      for (const auto& e : t.loads) name(e.bus);
    }
    for (const auto& e : t.generators) name(e.bus);
    for (const auto& e : t.ibrs) name(e.bus);
    for (const auto& e : t.shunts) name(e.bus);
    for (const auto& e : t.capacitors) name(e.bus);
    for (const auto& e : t.sources) name(e.bus);
    // The entry a bus's own lists were entered with is its key's when the
    // texts agree: found without a lookup. The index's entries are its
    // keys, and it knows each row's.
    std::vector<std::uint32_t> owned;
    std::span<const std::uint32_t> owner = index ? index->key_of_bus : owned;
    // Whether an entry's key is the id, ASCII case aside: a short one by
    // its folded word.
    auto same_id = [](const BusEntry& e, std::string_view id) {
      if (e.key.size() != id.size()) return false;
      if (id.size() > 8) return core::text::ascii_ieq(e.key, id);
      return emit::fold_word(e.word) == emit::fold_word(emit::short_text_word(id.data(), id.size()));
    };
    if (!index && !t.buses.empty()) {
      owned.assign(t.buses.size(), kNoEntry);
      owner = owned;
      const auto first = reinterpret_cast<std::uintptr_t>(&t.buses.front().terminals);
      for (const BusEntry& e : bus_entries) {
        const auto at = reinterpret_cast<std::uintptr_t>(e.info.terminals);
        if (!e.info.terminals || at < first) continue;
        const std::size_t k = (at - first) / sizeof(DistBus);
        if (k < t.buses.size() && &t.buses[k].terminals == e.info.terminals &&
            same_id(e, t.buses[k].id))
          owned[k] = e.info.entry;
      }
    }
    for (std::size_t k = 0; k < t.buses.size(); ++k) {
      const DistBus& b = t.buses[k];
      if (owner[k] != kNoEntry ? marked[owner[k]] != 0 : named(b.id)) continue;
      push(codes::EMIT_DSS_RECORD_DROPPED,
           "bus " + b.id +
               ": no element connects it; an OpenDSS bus exists only through the "
               "elements that name it");
    }
  }

  // Whether `bus_checks` has anything to say of the bus: an extra or a
  // voltage bound. A bus whose only extras are "x" and "y" is noted too and
  // checked to no effect.
  static bool reported_on(const DistBus& b) {
    const DistBusBounds& r = *b.bounds;
    return !b.extras.empty() || b.v_min || r.v_min_phase || b.v_max || r.v_max_phase ||
           r.vpn_min || r.vpn_max || r.vpp_min || r.vpp_max || r.vpos_min || r.vpos_max ||
           r.vneg_max || r.vzero_max || r.vn_max;
  }
  // The rows `reported_on`, in order: noted by `buscoords`.
  std::vector<std::uint32_t> reported_buses;

  void bus_checks() {
    report_unconnected_buses();
    for (const std::uint32_t i : reported_buses) {
      const DistBus& b = t.buses[i];
      for (const auto& m : b.extras)
        if (m.key != "x" && m.key != "y")
          push(codes::EMIT_DSS_EXTRAS_DROPPED, "bus " + b.id + ": extra `" + m.key +
                                                   "` is not regenerated in canonical dss output");
      auto bound = [&](bool present, std::string_view name) {
        if (present)
          push(codes::EMIT_DSS_FIELD_DROPPED,
               "bus " + b.id + ": `" + std::string(name) +
                   "` voltage bounds have no dss expression; dropped");
      };
      const DistBusBounds& r = *b.bounds;
      bound(b.v_min || r.v_min_phase, "v_min");
      bound(b.v_max || r.v_max_phase, "v_max");
      bound(r.vpn_min.has_value(), "vpn_min");
      bound(r.vpn_max.has_value(), "vpn_max");
      bound(r.vpp_min.has_value(), "vpp_min");
      bound(r.vpp_max.has_value(), "vpp_max");
      bound(r.vpos_min.has_value(), "vpos_min");
      bound(r.vpos_max.has_value(), "vpos_max");
      bound(r.vneg_max.has_value(), "vneg_max");
      bound(r.vzero_max.has_value(), "vzero_max");
      bound(r.vn_max.has_value(), "vn_max");
    }
  }

  void options() {
    for (const auto& [name, value] : t.options) {
      if (name.empty()) {
        push(codes::EMIT_DSS_VALUE_DEFAULTED,
             "option `" + value + "` has no name; not regenerated in canonical dss output");
        continue;
      }
      const std::string l = lower(name);
      if (l.size() >= 8 && l.size() <= 20 &&
          std::string_view("defaultbasefrequency").starts_with(l))
        continue;
      if (l.size() <= 12 && std::string_view("voltagebases").starts_with(l)) {
        if (l.size() >= 8) source_bases = value;
        continue;
      }
      auto [q, ok] = quote_token(value);
      if (!ok)
        push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
             "option `" + name + "`: value `" + value +
                 "` contains every dss quote closer and splits when scanned bare; emitted as "
                 "written and a reparse will not see the same value");
      out += "Set " + name + "=" + q + "\n";
    }
  }

  void commands() {
    for (const auto& [word, rest] : t.commands) {
      const std::string l = lower(word);
      if (l == "solve" || l == "calcvoltagebases") continue;
      // An edit of elements by class and name pattern (a load band set for
      // every load) applies to the elements written under their own names.
      if (l == "batchedit" && !rest.empty()) {
        if (rest.find('\n') == std::string::npos && rest.find('\r') == std::string::npos) {
          out += "BatchEdit " + rest + "\n";
          continue;
        }
      }
      push(codes::EMIT_DSS_RECORD_DROPPED, "command `" + (rest.empty() ? word : word + " " + rest) +
                                               "` is not regenerated in canonical dss output");
    }
  }

  // The voltage bases the source states, written in place of estimates.
  std::optional<std::string> source_bases;

  void voltage_bases() {
    if (source_bases) {
      std::string_view b = *source_bases;
      while (!b.empty() && (b.front() == ' ' || b.front() == '\t')) b.remove_prefix(1);
      while (!b.empty() && (b.back() == ' ' || b.back() == '\t')) b.remove_suffix(1);
      if (b.size() >= 2 && ((b.front() == '[' && b.back() == ']') ||
                            (b.front() == '(' && b.back() == ')') ||
                            (b.front() == '"' && b.back() == '"')))
        b = b.substr(1, b.size() - 2);
      if (b.find(']') == std::string_view::npos) {
        out += "Set VoltageBases=[" + std::string(b) + "]\nCalcvoltagebases\n";
        return;
      }
    }
    // Most buses share a few levels: a finite value equal to one already
    // taken (found in a small direct-mapped table of recent ones) would
    // collapse into it and is not taken again. NaNs and infinities never
    // collapse (their difference is no number) and are all kept.
    // The estimates are taken in the entries' order: the bases kept do not
    // depend on it.
    std::vector<double> v;
    v.reserve(bus_entries.size());
    std::array<std::uint64_t, 256> seen;
    seen.fill(0x7ff8000000000001ull);
    for (const BusEntry& entry : bus_entries) {
      if (!entry.info.estimate) continue;
      const double x = *entry.info.estimate * kSqrt3 / 1000;
      if (std::isfinite(x)) {
        const auto bits = std::bit_cast<std::uint64_t>(x);
        std::uint64_t& slot = seen[(bits * core::table::kGolden) >> 56];
        if (slot == bits) continue;
        slot = bits;
      }
      v.push_back(x);
    }
    std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    std::vector<double> kept;
    for (double x : v)
      if (kept.empty() || !(std::fabs(x - kept.back()) < 1e-9)) kept.push_back(x);
    if (kept.empty()) return;
    out += "Set VoltageBases=[";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) out += ", ";
      append_number(out, kept[i]);
    }
    out += "]\nCalcvoltagebases\n";
  }
};

}  // namespace

bool row_has_break(const DistLine& x, bool name_clean, bool from_clean, bool to_clean,
                   bool nodes_clean) {
  return LineBreaks::in_row(x, {name_clean, from_clean, to_clean, nodes_clean});
}
bool row_has_break(const DistLoad& x, bool name_clean, bool bus_clean, bool nodes_clean) {
  return LineBreaks::in_row(x, {name_clean, bus_clean, nodes_clean});
}

void write_script(DssWriteContext& ctx, const MulticonductorNetwork& network) {
  const MulticonductorNetworkTables& t = network.tables();
  for (const VoltageSource& s : t.sources)
    if (s.energy_cost_rate)
      ctx.findings.push(codes::EMIT_DSS_FIELD_DROPPED,
                        "voltage source " + s.name + ": energy_cost_rate has no target field");
  if (!LineBreaks::any(t, ctx)) {
    // The buses, lines and loads are searched as their rows are walked: a
    // break found there undoes what the run gave, and the script is written
    // again from a copy without breaks.
    const std::size_t findings = ctx.findings.findings.size();
    const std::size_t artifacts = ctx.artifacts.size();
    Driver d(ctx, t);
    d.scan_rows = true;
    d.run();
    if (!d.rows_break) {
      report_unwritten_values(ctx, t, ctx.bus_index ? &*ctx.bus_index : nullptr);
      return;
    }
    auto& f = ctx.findings.findings;
    f.erase(f.begin() + static_cast<std::ptrdiff_t>(findings), f.end());
    ctx.artifacts.erase(ctx.artifacts.begin() + static_cast<std::ptrdiff_t>(artifacts),
                        ctx.artifacts.end());
    ctx.script.clear();
  }
  if (ctx.bus_index) {
    // The rewritten ids are entered by the maps, made from the index while
    // it still views these tables.
    DssBusMaps maps = dss_bus_maps(*ctx.bus_index, t);
    ctx.grounded_by_bus = std::move(maps.grounded);
    ctx.terminals_by_bus = std::move(maps.terminals);
    ctx.voltage_estimate_by_bus = std::move(maps.voltage_estimates);
    ctx.bus_index.reset();
  }
  MulticonductorNetworkTables clean = t;
  LineBreaks(ctx.findings).fix(clean, ctx);
  Driver(ctx, clean).run();
  report_unwritten_values(ctx, clean, nullptr);
}

}  // namespace kelvane::dist::format::dss
