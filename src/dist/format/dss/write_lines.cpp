// Line codes, lines and switches of the OpenDSS writer, with the re-ordered
// line codes of lines whose grounded return is not last.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "dist/format/dss/extras.hpp"
#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/write_emitter.hpp"

namespace kelvane::dist::format::dss {

namespace {
constexpr std::string_view kImpedanceKeys[] = {"rmatrix", "xmatrix", "cmatrix", "r1", "x1", "r0",
                                               "x0",      "c1",      "c0",      "b1", "b0"};

// Whether an extra of a line is one its statement leaves out: `units`,
// `emergamps` when `drop_emergamps`, or an impedance of kImpedanceKeys: a
// line's few extras are walked once rather than each of these keys looked
// up.
bool line_extra_left_out(std::string_view key, bool drop_emergamps) {
  if (key == "units" || (drop_emergamps && key == "emergamps")) return true;
  return std::find(std::begin(kImpedanceKeys), std::end(kImpedanceKeys), key) !=
         std::end(kImpedanceKeys);
}
}  // namespace

using namespace model;

void Emitter::lower_triangle(ScriptText& s, const Matrix& m, const double* w, bool& short_row) {
  s += '(';
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i) s += " | ";
    const auto& row = m[i];
    for (std::size_t j = 0; j <= i; ++j) {
      if (j) s += ' ';
      if (j < row.size()) {
        append_number(s, w ? row[j] * 2 / *w : row[j]);
      } else {
        s += '0';
        short_row = true;
      }
    }
  }
  s += ')';
}

void Emitter::write_linecode(const DistLineCode& lc, double w) {
  check_name("linecode", lc.name);
  const std::string label = "linecode " + lc.name;
  ScriptText& s = out;
  s += "New Linecode.";
  s += lc.name;
  s += " nphases=";
  s += std::to_string(lc.n_conductors);
  s += " units=m rmatrix=";
  auto triangle = [&](const Matrix& m, const double* scale) {
    bool short_row = false;
    lower_triangle(s, m, scale, short_row);
    if (short_row)
      push(codes::EMIT_DSS_VALUE_DEFAULTED,
           label +
               ": matrix rows are shorter than the lower triangle; missing entries emitted as 0");
  };
  triangle(lc.r_series, nullptr);
  s += " xmatrix=";
  triangle(lc.x_series, nullptr);
  s += " cmatrix=";
  triangle(lc.b_from, &w);
  if (lc.i_max) {
    if (lc.i_max->empty())
      push(codes::EMIT_DSS_FIELD_DROPPED, label + ": i_max is empty; emergamps not emitted");
    else if (!std::isfinite((*lc.i_max)[0]))
      push(codes::EMIT_DSS_FIELD_DROPPED,
           label +
               ": first i_max entry is nonfinite (an unbounded conductor); emergamps not "
               "emitted");
    else {
      s += " emergamps=";
      append_number(s, (*lc.i_max)[0]);
    }
  }
  bool conductance = false;
  for (const auto& row : lc.g_from)
    for (double v : row) conductance = conductance || v != 0 || std::isnan(v);
  if (conductance)
    push(codes::EMIT_DSS_FIELD_DROPPED,
         label + ": shunt conductance has no dss linecode field; dropped");
  if (lc.source)
    push(codes::EMIT_DSS_EXTRAS_DROPPED,
         label + ": matrix provenance `source` has no dss field; dropped");
  // Impedances the code kept as texts (ones OpenDSS did not apply, or not
  // read as matrices) would apply over the matrices written: left out.
  bool impedance_texts = false;
  if (!lc.extras.empty())
    for (std::string_view key : kImpedanceKeys)
      impedance_texts = impedance_texts || lc.extras.find(key);
  if (lc.extras.find("units") || impedance_texts) {
    Extras e = lc.extras;
    e.erase("units");
    for (std::string_view key : kImpedanceKeys)
      if (e.find(key)) {
        e.erase(key);
        push(codes::EMIT_DSS_FIELD_DROPPED,
             label + ": `" + std::string(key) +
                 "` kept from the source does not apply over the matrices written; not written");
      }
    write_extras(s, "linecode", lc.name, e);
  } else {
    write_extras(s, "linecode", lc.name, lc.extras);
  }
  s += '\n';
}

const DistLineCode* Emitter::find_linecode(std::string_view name) const {
  auto it = linecode_index.find(lower(name));
  return it == linecode_index.end() ? nullptr : it->second;
}

std::optional<std::size_t> Emitter::return_index(std::string_view bus_from, const TerminalMap& from,
                                                 std::string_view bus_to,
                                                 const TerminalMap& to) const {
  if (from.size() != to.size()) return std::nullopt;
  return return_index_of(from.size(), to.size(), single_grounded_position(bus_from, from),
                         single_grounded_position(bus_to, to));
}

std::optional<std::size_t> Emitter::return_index_of(std::size_t from_size, std::size_t to_size,
                                                    std::optional<std::size_t> gf,
                                                    std::optional<std::size_t> gt) {
  if (from_size != to_size) return std::nullopt;
  if (gf && gt) return *gf == *gt ? gf : std::nullopt;
  return gf ? gf : gt;
}

Emitter::LinePlan Emitter::line_plan_at(const DistLine& l, const BusInfo& from,
                                       const BusInfo& to) const {
  LinePlan plan;
  plan.bus_from = from;
  plan.bus_to = to;
  plan.marks_from = grounded_marks(plan.bus_from, l.terminal_map_from);
  plan.marks_to = grounded_marks(plan.bus_to, l.terminal_map_to);
  plan.ground_from =
      single_grounded_position_marked(plan.bus_from, l.terminal_map_from, plan.marks_from);
  plan.ground_to = single_grounded_position_marked(plan.bus_to, l.terminal_map_to, plan.marks_to);
  const std::size_t n = l.terminal_map_from.size();
  auto p = return_index_of(n, l.terminal_map_to.size(), plan.ground_from, plan.ground_to);
  if (!p || *p + 1 == n) return plan;
  const DistLineCode* code = find_linecode(l.linecode);
  if (!code || code->n_conductors != n) return plan;
  plan.reorder = Reorder{*p, code};
  return plan;
}

namespace {

Floats permute_ratings(const Floats& v, const std::vector<std::size_t>& perm) {
  Floats out;
  out.reserve(perm.size());
  for (std::size_t k : perm)
    out.push_back(k < v.size() ? v[k] : std::numeric_limits<double>::infinity());
  return out;
}

}  // namespace

void Emitter::write_lines_after_codes(double w) {
  const std::size_t at = out.size();
  auto& f = c.findings.findings;
  const std::size_t first = f.size();
  std::vector<std::pair<std::size_t, Reorder>> reordered;
  out += '\n';
  write_lines(reordered);
  if (reordered.empty()) return;
  // Mostly no line is re-ordered. Else the codes, written apart, are put in
  // before the lines, and so are their findings.
  const std::size_t lines_end = f.size();
  ScriptText codes;
  // The script so far is held aside while the codes take its place.
  std::swap(codes, out);
  write_reordered_linecodes(w, reordered);
  std::swap(codes, out);
  out.insert(at, codes);
  std::rotate(f.begin() + static_cast<std::ptrdiff_t>(first),
              f.begin() + static_cast<std::ptrdiff_t>(lines_end), f.end());
}

void Emitter::write_reordered_linecodes(
    double w, const std::vector<std::pair<std::size_t, Reorder>>& reordered) {
  std::set<std::pair<std::string, std::size_t>> written;
  for (const auto& [i, reorder] : reordered) {
    const DistLine& l = t.lines[i];
    const Reorder* r = &reorder;
    if (!written.emplace(lower(r->code->name), r->p).second) continue;
    const auto perm = return_last_permutation(r->p, l.terminal_map_from.size());
    DistLineCode copy = *r->code;
    copy.name = r->code->name + "_ret" + std::to_string(r->p);
    for (Matrix* m :
         {&copy.r_series, &copy.x_series, &copy.g_from, &copy.b_from, &copy.g_to, &copy.b_to})
      *m = permute_matrix(*m, perm);
    if (copy.i_max) copy.i_max = permute_ratings(*copy.i_max, perm);
    if (copy.s_max) copy.s_max = permute_ratings(*copy.s_max, perm);
    write_linecode(copy, w);
  }
}

// The statement of a line up to its length. Mostly the line's own lists
// on bare ids, every node grounded or one digit, a few phases and a finite
// length: it is written in one room, and true returned. Else (nothing kept
// of that) it is written piece by piece.
bool Emitter::write_line_head(ScriptText& s, const DistLine& l, const LinePlan& plan,
                              std::string_view code, const TerminalMap& from,
                              const TerminalMap& to, bool permuted) {
  const std::size_t n = l.terminal_map_from.size();
  if (!permuted && plan.bus_from.bare_id && plan.bus_to.bare_id && n < 10 &&
      std::isfinite(l.length)) {
    char* d = s.room(l.name.size() + l.bus_from.size() + l.bus_to.size() +
                     2 * (n + l.terminal_map_to.size()) + code.size() + kNumberRoom + 64);
    d = ScriptText::put(d, "New Line.");
    d = ScriptText::put(d, l.name);
    d = ScriptText::put(d, " bus1=");
    d = ScriptText::put(d, l.bus_from);
    if (put_plain_nodes(d, l.terminal_map_from, plan.marks_from) == n) {
      d = ScriptText::put(d, " bus2=");
      d = ScriptText::put(d, l.bus_to);
      if (put_plain_nodes(d, l.terminal_map_to, plan.marks_to) == l.terminal_map_to.size()) {
        d = ScriptText::put(d, " phases=");
        *d++ = static_cast<char>('0' + n);
        d = ScriptText::put(d, " linecode=");
        d = ScriptText::put(d, code);
        d = ScriptText::put(d, " length=");
        s.commit(put_number_text(d, l.length));
        return true;
      }
    }
  }
  s += "New Line.";
  s += l.name;
  s += " bus1=";
  // Permuted lists are marked afresh; the line's own were in its plan.
  bus_nodes_marked(s, l.bus_from, from, plan.bus_from,
                   permuted ? grounded_marks(plan.bus_from, from) : plan.marks_from);
  s += " bus2=";
  bus_nodes_marked(s, l.bus_to, to, plan.bus_to,
                   permuted ? grounded_marks(plan.bus_to, to) : plan.marks_to);
  s += " phases=";
  if (n < 10)
    s += static_cast<char>('0' + n);
  else
    s += std::to_string(n);
  s += " linecode=";
  s += code;
  s += " length=";
  if (std::isfinite(l.length))
    append_number(s, l.length);
  else
    finite_or(s, "line " + l.name + ": length", l.length, 1);
  return false;
}

// A line's current rating as OpenDSS's one `emergamps` (its first phase,
// permuted as its conductors are); true when written.
bool Emitter::write_line_rating(ScriptText& s, const DistLine& l,
                                const std::optional<std::vector<std::size_t>>& perm) {
  bool drop_emergamps = false;
  if (l.i_max) {
    // The line's own ratings unless they are permuted.
    Floats permuted;
    if (perm) permuted = permute_ratings(*l.i_max, *perm);
    const Floats& rating = perm ? permuted : *l.i_max;
    if (rating.empty()) {
      push(codes::EMIT_DSS_FIELD_DROPPED,
           "line " + l.name + ": i_max is empty; emergamps not emitted");
    } else if (rating[0] > 0 && std::isfinite(rating[0])) {
      drop_emergamps = true;
      s += " emergamps=";
      append_number(s, rating[0]);
      bool differs = false;
      for (double v : rating) differs = differs || !(v == rating[0]);
      if (differs)
        push(codes::EMIT_DSS_VALUE_COLLAPSED,
             "line " + l.name +
                 ": i_max is not equal on all phases; emergamps holds the first phase only");
    } else {
      push(codes::EMIT_DSS_FIELD_DROPPED,
           "line " + l.name +
               ": first i_max entry is nonfinite (an unbounded conductor); emergamps not "
               "emitted");
    }
  }
  if (l.s_max)
    push(codes::EMIT_DSS_FIELD_DROPPED,
         "line " + l.name +
             ": `s_max` is an apparent power limit and dss Line states current ratings only; "
             "dropped");
  return drop_emergamps;
}

// The extras a line keeps, less the units and rating written. Impedances a
// line kept as texts (stated before its line code, which OpenDSS applies
// over them, or not read as matrices) would apply after the code written
// here: they are left out.
void Emitter::write_line_extras(ScriptText& s, const DistLine& l, bool drop_emergamps) {
  if (std::none_of(l.extras.begin(), l.extras.end(),
                   [&](const auto& m) { return line_extra_left_out(m.key, drop_emergamps); }))
    return write_extras(s, "line", l.name, l.extras);
  const bool drop_units = l.extras.find("units") != nullptr;
  Extras e = l.extras;
  if (drop_units) e.erase("units");
  if (drop_emergamps) e.erase("emergamps");
  for (std::string_view key : kImpedanceKeys)
    if (e.find(key)) {
      e.erase(key);
      push(codes::EMIT_DSS_FIELD_DROPPED,
           "line " + l.name + ": `" + std::string(key) +
               "` kept from the source does not apply over its line code in OpenDSS; not "
               "written");
    }
  write_extras(s, "line", l.name, e);
}

void Emitter::write_lines(std::vector<std::pair<std::size_t, Reorder>>& reordered) {
  if (!line_keys) line_bus_entries.reserve(t.lines.size());
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    fetch_row_ahead(t.lines, i);
    if (i + kListsAhead < t.lines.size()) {
      const DistLine& next = t.lines[i + kListsAhead];
      fetch_list(next.terminal_map_from), fetch_list(next.terminal_map_to);
    }
    fetch_buses_ahead();
    const DistLine& l = t.lines[i];
    const bool odd_name = check_name("line", l.name);
    const TerminalMap* from = &l.terminal_map_from;
    const TerminalMap* to = &l.terminal_map_to;
    TerminalMap pf, pt;
    std::string reordered_code;
    std::string_view code = l.linecode;
    std::optional<std::vector<std::size_t>> perm;
    const LinePlan plan =
        line_keys
            ? line_plan_at(l, bus_of_key(line_keys[i].first), bus_of_key(line_keys[i].second))
            : line_plan(l);
    if (!line_keys) line_bus_entries.emplace_back(plan.bus_from.entry, plan.bus_to.entry);
    if (const auto& r = plan.reorder) {
      reordered.emplace_back(i, *r);
      perm = return_last_permutation(r->p, l.terminal_map_from.size());
      pf = permute_terminals(*from, *perm);
      pt = permute_terminals(*to, *perm);
      from = &pf;
      to = &pt;
      reordered_code = l.linecode + "_ret" + std::to_string(r->p);
      code = reordered_code;
      push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
           "line " + l.name + ": grounded return moved last in both node lists; linecode `" +
               reordered_code + "` carries the matrices permuted in step");
    } else {
      // Mostly the grounded return is last or absent: nothing to report.
      auto misplaced = [](const std::optional<std::size_t>& g, const TerminalMap& labels) {
        return g && *g + 1 != labels.size();
      };
      if (misplaced(plan.ground_from, l.terminal_map_from))
        report_grounded_order_at("line", l.name, l.bus_from, "bus1", l.terminal_map_from,
                                 plan.ground_from);
      if (misplaced(plan.ground_to, l.terminal_map_to))
        report_grounded_order_at("line", l.name, l.bus_to, "bus2", l.terminal_map_to,
                                 plan.ground_to);
    }
    ScriptText& s = out;
    const bool written = write_line_head(s, l, plan, code, *from, *to, perm.has_value());
    // A name the script carries bare and a bus id its entry knows to be
    // bare hold no line break: their texts are not searched again. Nor are
    // node lists written whole as grounded or one-digit nodes, where the
    // maps are the index's: a grounded label is one of a bus row's, all of
    // which were searched before the lines.
    if (scan_rows && !rows_break)
      rows_break = row_has_break(l, !odd_name, plan.bus_from.bare_id, plan.bus_to.bare_id,
                                 written && index);
    s += " units=m";
    const bool drop_emergamps = write_line_rating(s, l, perm);
    write_line_extras(s, l, drop_emergamps);
    s += '\n';
  }
}

void Emitter::write_switches() {
  for (const DistSwitch& w : t.switches) {
    check_name("line", w.name);
    const TerminalMap* from = &w.terminal_map_from;
    const TerminalMap* to = &w.terminal_map_to;
    TerminalMap pf, pt;
    auto p = return_index(w.bus_from, w.terminal_map_from, w.bus_to, w.terminal_map_to);
    if (p && *p + 1 != w.terminal_map_from.size()) {
      const auto perm = return_last_permutation(*p, w.terminal_map_from.size());
      pf = permute_terminals(*from, perm);
      pt = permute_terminals(*to, perm);
      from = &pf;
      to = &pt;
      push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
           "switch " + w.name +
               ": grounded return moved last in both node lists; the switch carries no per "
               "conductor data to keep in step");
    } else {
      report_grounded_order("switch", w.name, w.bus_from, "bus1", w.terminal_map_from);
      report_grounded_order("switch", w.name, w.bus_to, "bus2", w.terminal_map_to);
    }
    ScriptText& s = out;
    open_branch(s, w.name, w.bus_from, *from, w.bus_to, *to, w.terminal_map_from.size());
    // What a switch keeps of its line (a line code, a length, impedances)
    // is what OpenDSS applied after switch=y, and is written after it.
    Extras e = w.extras;
    s += " switch=y";
    if (w.i_max) {
      if (w.i_max->empty()) {
        push(codes::EMIT_DSS_FIELD_DROPPED,
             "line " + w.name + ": i_max is empty; emergamps not emitted");
      } else if (std::isfinite((*w.i_max)[0])) {
        s += " emergamps=";
        append_number(s, (*w.i_max)[0]);
      } else {
        push(codes::EMIT_DSS_FIELD_DROPPED,
             "line " + w.name +
                 ": first i_max entry is nonfinite (an unbounded conductor); emergamps not "
                 "emitted");
      }
    }
    if (auto z = series_impedance_extras(e, "pmd_rs", "pmd_xs", "line " + w.name)) {
      const auto [rs, xs] = *z;
      s += " c0=0 c1=0 r0=";
      append_number(s, (rs.first + 2 * rs.second) / 0.001);
      s += " r1=";
      append_number(s, (rs.first - rs.second) / 0.001);
      s += " x0=";
      append_number(s, (xs.first + 2 * xs.second) / 0.001);
      s += " x1=";
      append_number(s, (xs.first - xs.second) / 0.001);
    }
    write_extras(s, "line", w.name, e);
    // OpenDSS's switch control brings the line it acts on back into the
    // circuit: a disabled switch gets none, and stays out as it was.
    const core::json::Value* status = w.extras.find("pmd_status");
    const bool pmd_disabled = !w.extras.find("enabled") && status && status->is_string() &&
                              status->as_string() == "DISABLED";
    if (dss_enabled(w.extras).value_or(true) && !pmd_disabled) {
      s += "\nNew SwtControl.";
      s += w.name;
      s += "_state SwitchedObj=Line.";
      s += w.name;
      s += w.open ? " Action=open" : " Action=close";
    }
    s += '\n';
  }
}

}  // namespace kelvane::dist::format::dss
