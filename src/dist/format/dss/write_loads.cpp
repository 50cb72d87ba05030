// Loads of the OpenDSS writer: one balanced Load each, split into one Load
// per phase where per-phase power or a misplaced neutral needs it.
#include <cmath>

#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/value.hpp"
#include "dist/format/dss/write_emitter.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::dss {

using namespace model;

namespace {

struct LoadWriter {
  Emitter& e;
  // " vmaxpu=<hi> vminpu=<lo>\n", the same for every load: made once.
  std::string band_tail;
  // Whether the last statement's name passed the name check, and whether
  // its node list was written whole as grounded or one-digit nodes.
  bool name_clean = false, nodes_whole = false;
  const std::string& band(double hi, double lo) {
    if (band_tail.empty()) {
      band_tail = " vmaxpu=";
      append_number(band_tail, hi);
      band_tail += " vminpu=";
      append_number(band_tail, lo);
      band_tail += '\n';
    }
    return band_tail;
  }

  // The kV a load's nominal voltage states: phase to phase on a wye load of
  // two phases or more; a nonuniform array is collapsed to its first entry
  // with a note.
  std::optional<double> stated_kv(const DistLoad& l, std::uint64_t phases) {
    const Floats& vn = voltage_model_v_nom(l.voltage_model);
    if (vn.empty() || !(vn[0] > 0) || !std::isfinite(vn[0])) return std::nullopt;
    const double f = vn[0];
    for (double x : vn)
      // Mostly every entry is the first: equal ones need no tolerance.
      if (x != f && (std::fabs(x - f) > 1e-9 * std::max({std::fabs(x), std::fabs(f), 1.0}) ||
                     std::isnan(x))) {
        e.push(codes::EMIT_DSS_VALUE_COLLAPSED,
               "load " + l.name +
                   ": nonuniform nominal voltage array has no OpenDSS scalar kv; emitted the "
                   "first value");
        break;
      }
    return l.configuration == DistConfiguration::Wye && phases >= 2 ? f * kSqrt3 / 1000
                                                                     : f / 1000;
  }

  // OpenDSS's load model of the voltage model: constant power (the source's
  // own model kept in extras `x`), current (5), impedance (2), ZIP (8 with
  // its `zipv`), exponential (4 with one exponent per load); any other is
  // written as constant power with a note.
  void write_voltage_model(ScriptText& s, const DistLoad& l, Extras& x,
                           const std::optional<core::json::Value>& model_extra,
                           const std::optional<core::json::Value>& zipv_extra) {
    if (std::holds_alternative<ConstantPowerModel>(l.voltage_model)) {
      if (model_extra) x.insert_or_assign("model", *model_extra);
    } else if (std::holds_alternative<ConstantCurrentModel>(l.voltage_model)) {
      s += " model=5";
    } else if (std::holds_alternative<ConstantImpedanceModel>(l.voltage_model)) {
      s += " model=2";
    } else if (auto* z = std::get_if<ZipModel>(&l.voltage_model)) {
      s += " model=8";
      const ZipShares& zs = *z->shares;
      if (!zs.alpha_z.empty() && !zs.alpha_i.empty() && !zs.alpha_p.empty() && !zs.beta_z.empty() &&
          !zs.beta_i.empty() && !zs.beta_p.empty()) {
        double cutoff = 0;
        if (zipv_extra && zipv_extra->is_string()) {
          auto r = parse_number_list(zipv_extra->as_string(), false, nullptr);
          if (auto* list = std::get_if<0>(&r);
              list && list->size() >= 7 && std::isfinite((*list)[6]))
            cutoff = (*list)[6];
        }
        s += " zipv=(";
        const double v[] = {zs.alpha_z[0], zs.alpha_i[0], zs.alpha_p[0], zs.beta_z[0],
                            zs.beta_i[0],  zs.beta_p[0],  cutoff};
        for (std::size_t i = 0; i < 7; ++i) {
          if (i) s += ", ";
          append_number(s, v[i]);
        }
        s += ')';
      }
    } else if (auto* xm = std::get_if<ExponentialModel>(&l.voltage_model);
               xm && uniform_exponents(*xm)) {
      // OpenDSS's model 4: P and Q as powers of the voltage.
      const auto [gp, gq] = *uniform_exponents(*xm);
      s += " model=4 cvrwatts=";
      append_number(s, gp);
      s += " cvrvars=";
      append_number(s, gq);
      x.erase("cvrwatts");
      x.erase("cvrvars");
    } else {
      e.push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
             "load " + l.name +
                 ": exponential voltage model has no OpenDSS load model code; emitted constant "
                 "power");
    }
  }

  // The band and the extras that end a load's statement: the band alone in
  // the common case, else the extras with the band among them in key order.
  void write_band_and_extras(ScriptText& s, const DistLoad& l, Extras& x, double lo, double hi) {
    if (e.load_band_applies() && x.empty() && std::isfinite(lo) &&
        std::isfinite(hi)) {
      // The common case: the band alone, in key order.
      s += band(hi, lo);
      return;
    }
    if (e.load_band_applies()) {
      auto band = [](double v) {
        return std::isfinite(v) ? core::json::Value(v) : core::json::Value(nullptr);
      };
      if (!x.find("vminpu")) x.insert_or_assign("vminpu", band(e.c.settings.load_vmin_pu));
      if (!x.find("vmaxpu")) x.insert_or_assign("vmaxpu", band(e.c.settings.load_vmax_pu));
    }
    e.write_extras(s, "load", l.name, x);
    s += '\n';
  }

  // One Load statement; `at` is what the maps hold for its bus.
  void entry(const DistLoad& l, const Emitter::BusInfo& at) {
    entry(l, at, Emitter::grounded_marks(at, l.terminal_map));
  }
  // The same with the grounded marks of its labels.
  void entry(const DistLoad& l, const Emitter::BusInfo& at, std::uint64_t marks) {
    name_clean = !e.check_name("load", l.name);
    nodes_whole = false;
    const std::size_t nt = l.terminal_map.size();
    const std::uint64_t phases =
        e.phase_count(l.extras, nt, l.configuration, "load", l.name, l.p_nom.size());
    const std::string_view conn =
        Emitter::conn_word_marked(l.extras, l.configuration, at, l.terminal_map, marks);
    e.check_conductor_count("load", l.name, nt, conn == "delta" && phases == 3 ? 3 : phases + 1);
    const double kw = sum_k(l.p_nom), kvar = sum_k(l.q_nom);
    const std::optional<double> stated = stated_kv(l, phases);
    const double kv =
        e.element_kv(l.extras, KvRequest{stated, l.bus, l.name, "load", phases,
                                         l.configuration == DistConfiguration::Delta});
    // The extras but those the statement writes itself, in key order.
    Extras x;
    std::optional<core::json::Value> model_extra, zipv_extra, pf_extra;
    for (const auto& m : l.extras) {
      const std::string_view k = m.key;
      if (k == "model")
        model_extra = m.value;
      else if (k == "zipv")
        zipv_extra = m.value;
      else if (k == "pf")
        pf_extra = m.value;
      else if (k != "kv" && k != "phases" && k != "conn")
        x.insert_or_assign(m.key, m.value);
    }

    const double lo = e.c.settings.load_vmin_pu, hi = e.c.settings.load_vmax_pu;
    // The common case ends in kvar and the band alone: nothing else of the
    // extras is written and the model is constant power.
    const bool band_alone = e.load_band_applies() && std::isfinite(lo) &&
                            std::isfinite(hi) && x.empty() && !model_extra &&
                            !(pf_extra && pf_extra->is_number()) &&
                            std::holds_alternative<ConstantPowerModel>(l.voltage_model);

    ScriptText& s = e.out;
    // Mostly a bare bus id, every node grounded or one digit and a few
    // phases: the statement up to its power (and to its end, when that is
    // the band alone) is written in one room. Else (nothing kept of that)
    // it is written piece by piece.
    bool written = false;
    if (nt != 0 && at.bare_id && phases < 10) {
      const std::string& tail = band_alone ? band(hi, lo) : band_tail;
      char* d = s.room(l.name.size() + l.bus.size() + 2 * nt + conn.size() + 3 * kNumberRoom +
                       tail.size() + 64);
      d = ScriptText::put(d, "New Load.");
      d = ScriptText::put(d, l.name);
      d = ScriptText::put(d, " bus1=");
      d = ScriptText::put(d, l.bus);
      if (Emitter::put_plain_nodes(d, l.terminal_map, marks) == nt) {
        nodes_whole = true;
        d = ScriptText::put(d, " phases=");
        *d++ = static_cast<char>('0' + phases);
        d = ScriptText::put(d, " conn=");
        d = ScriptText::put(d, conn);
        d = ScriptText::put(d, " kv=");
        d = put_number_text(d, kv);
        d = ScriptText::put(d, " kw=");
        d = put_number_text(d, kw);
        if (band_alone) {
          d = ScriptText::put(d, " kvar=");
          d = put_number_text(d, kvar);
          s.commit(ScriptText::put(d, tail));
          return;
        }
        s.commit(d);
        written = true;
      }
    }
    if (!written) {
      Emitter::open_head(s, "Load", l.name);
      e.bus_nodes_marked(s, l.bus, l.terminal_map,
                         l.terminal_map.empty() ? Emitter::BusInfo{} : at, marks);
      phases_conn_kv(s, phases, conn, kv);
      s += " kw=";
      append_number(s, kw);
    }
    if (pf_extra && pf_extra->is_number()) {
      s += " pf=";
      append_number(s, pf_extra->number_f64());
    } else {
      s += " kvar=";
      append_number(s, kvar);
    }
    write_voltage_model(s, l, x, model_extra, zipv_extra);
    write_band_and_extras(s, l, x, lo, hi);
  }

  void load(const DistLoad& l) {
    const Emitter::BusInfo at = e.bus(l.bus);
    e.load_bus_entries.push_back(at.entry);
    write(l, at);
    // A name the script carries bare and a bus id its entry knows to be
    // bare hold no line break; nor does a node list written whole where the
    // maps are the index's (see the lines).
    if (e.scan_rows && !e.rows_break)
      e.rows_break = row_has_break(l, name_clean, at.bare_id, nodes_whole && e.index);
  }

  // The statements of a load.
  void write(const DistLoad& l, const Emitter::BusInfo& at) {
    const std::size_t np = l.p_nom.size(), nt = l.terminal_map.size();
    const bool per_phase = np >= 2 && l.q_nom.size() == np;
    bool nonuniform = false;
    if (per_phase)
      for (std::size_t i = 0; i < np; ++i)
        nonuniform = nonuniform || !(l.p_nom[i] == l.p_nom[0]) || !(l.q_nom[i] == l.q_nom[0]);
    const std::uint64_t marks = Emitter::grounded_marks(at, l.terminal_map);
    const auto g = Emitter::single_grounded_position_marked(at, l.terminal_map, marks);
    const bool attention = nonuniform || (g && *g + 1 != nt);
    if (!attention) return entry(l, at, marks);
    if (l.configuration == DistConfiguration::Delta) {
      e.push(codes::EMIT_DSS_VALUE_COLLAPSED,
             "load " + l.name +
                 ": per phase power on a delta load has no dss expression; emitted one balanced "
                 "Load carrying the total");
      return entry(l, at, marks);
    }
    TerminalMap phase_labels;
    std::optional<std::string> neutral;
    if (g) {
      for (std::size_t i = 0; i < nt; ++i)
        if (i != *g) phase_labels.push_back(l.terminal_map[i]);
      neutral = l.terminal_map[*g];
    } else if (nt > np) {
      phase_labels.assign(l.terminal_map.begin(), l.terminal_map.begin() + np);
      neutral = l.terminal_map[np];
    } else {
      phase_labels = l.terminal_map;
    }
    const std::size_t c = phase_labels.size();
    if (!per_phase || c != np) {
      e.push(codes::EMIT_DSS_VALUE_COLLAPSED,
             "load " + l.name + ": " +
                 (per_phase ? "per phase power over " + std::to_string(np) + " phases"
                            : std::string("one power value")) +
                 " over a terminal map with " + std::to_string(c) +
                 " phase conductors; emitted one Load carrying the total");
      return entry(l, at, marks);
    }
    for (std::size_t i = 0; i < c; ++i) {
      DistLoad part = l;
      part.name = l.name + "_" + phase_labels[i];
      part.terminal_map = {phase_labels[i]};
      if (neutral) part.terminal_map.push_back(*neutral);
      part.p_nom = {l.p_nom[i]};
      part.q_nom = {l.q_nom[i]};
      for (std::string_view k : {"phases", "conn", "kv", "pf"}) part.extras.erase(k);
      entry(part, at);
    }
    // The parts' texts are not the load's.
    name_clean = nodes_whole = false;
  }
};

}  // namespace

void Emitter::write_loads() {
  LoadWriter w{*this, {}};
  load_bus_entries.reserve(t.loads.size());
  for (std::size_t i = 0; i < t.loads.size(); ++i) {
    fetch_row_ahead(t.loads, i);
    if (i + kListsAhead < t.loads.size()) {
      const DistLoad& next = t.loads[i + kListsAhead];
      fetch_list(next.terminal_map), fetch_list(next.p_nom), fetch_list(next.q_nom);
    }
    fetch_buses_ahead();
    const DistLoad& l = t.loads[i];
    w.load(l);
  }
  out += '\n';
}

}  // namespace kelvane::dist::format::dss
