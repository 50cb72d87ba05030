/*
 * Turns the network model into the BMOPF document's tables, one element at a time. For most tables
 * an element's fields go into the table's shared `fields` buffer, `insert_element` turns them into
 * an entry and empties the buffer, and `place` hands the finished table to the document, as text
 * or as a JSON tree. Voltage sources, control profiles and ibrs are built as JSON objects and go
 * into the tree in either mode. The terminal conventions are settled before the buses, since
 * per-phase bus limits depend on them. What BMOPF cannot hold is replaced or left out, and
 * reported through the context's findings and losses.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/lists.hpp"
#include "core/text/text.hpp"
#include "dist/format/bmopf/writer.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::bmopf::write {

namespace codes = core::diagnostic::codes;
using namespace model;

namespace {

// An empty list passes, so callers send it straight to `Fields::numbers`, which writes an empty
// array. NaN and both infinities fail, and the caller then takes the slower path that can report
// them.
bool all_finite(const Floats& values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// The mapping is total: whatever is neither wye nor delta is written as SINGLE_PHASE, so a new
// enumerator would silently take that text until it gets a case here.
std::string_view configuration_text(DistConfiguration c) {
  switch (c) {
    case DistConfiguration::Wye:
      return "WYE";
    case DistConfiguration::Delta:
      return "DELTA";
    default:
      return "SINGLE_PHASE";
  }
}

// Terminal names no bus counts as a phase under the default rule.
Json derived_conventions(const MulticonductorNetworkTables& t, bool& any) {
  // Two passes are needed because a name's role is decided over the whole network. A terminal that
  // is not a phase on one bus is listed as neutral even if another bus counts it as a phase, so
  // the complete set must exist before the names are sorted into lists.
  std::set<std::string, std::less<>> non_phase;
  for (const auto& b : t.buses) {
    auto roles = bus_terminal_roles(b, nullptr);
    std::vector<bool> phase(b.terminals.size(), false);
    // The roles are positions in the bus's terminal list. The bound check keeps a position past
    // the end from writing outside `phase`.
    for (auto i : roles)
      if (i < phase.size()) phase[i] = true;
    for (std::size_t i = 0; i < b.terminals.size(); ++i)
      if (!phase[i]) non_phase.insert(b.terminals[i]);
  }
  // The vectors keep the order in which names first appear on the buses, while the sets only
  // prevent repeats. With buses {a, b, n} and {b, c, n}, where n is no phase, the result is phase
  // [a, b, c] and neutral [n].
  std::vector<std::string> phases, neutrals;
  std::set<std::string, std::less<>> seen_p, seen_n;
  for (const auto& b : t.buses) {
    for (const auto& term : b.terminals) {
      if (non_phase.count(term)) {
        if (seen_n.insert(term).second) neutrals.push_back(term);
      } else if (seen_p.insert(term).second) {
        phases.push_back(term);
      }
    }
  }
  // With no terminals at all, both lists are empty and the caller leaves the conventions out
  // instead of writing two empty arrays.
  any = !phases.empty() || !neutrals.empty();
  JsonObject o;
  o.insert_or_assign("phase", string_array(phases));
  o.insert_or_assign("neutral", string_array(neutrals));
  return Json(std::move(o));
}

// The owner's label is `head` followed by `name`, spelt only for a finding.
// `values` is an optional list or a box of one.
template <class OptionalFloats>
void optional_ratings(Context& context, Fields& o, const OptionalFloats& values,
                      std::string_view key, std::string_view head, std::string_view name = {}) {
  // An absent rating writes no key, while a present but empty one writes an empty array. Finite
  // lists, the common case, return before any label text is built.
  if (!values) return;
  if (all_finite(*values)) return o.numbers(key, *values);
  // The label joins the parts with one space before the key: head "line ", name "l1" and key
  // "i_max" give "line l1 i_max". Callers that already hold a full label pass it as `head` and
  // leave `name` empty.
  std::string what(head);
  what.append(name).append(" ").append(key);
  finite_numbers_or_none(context, o, key, *values, what);
}

void write_bus(Context& context, Fields& o, const DistBus& b, const Json* conventions) {
  o.strings("terminal_names", b.terminals);
  if (!b.grounded.empty()) o.strings("perfectly_grounded_terminals", b.grounded);
  // A scalar limit is repeated per phase; most buses state none.
  std::optional<std::size_t> phases;
  // The scalar wins when both forms are stated, and the per-phase list is then not looked at. A
  // scalar 0.9 on a bus with three phase terminals becomes [0.9, 0.9, 0.9].
  auto limit = [&](std::string_view key, const std::optional<double>& scalar,
                   const std::optional<Floats>& per_phase) {
    if (scalar) {
      // The phase count is found on first use and shared by both limits. It must use the
      // conventions written to the document, so that the array length agrees with the phases a
      // reader derives from them.
      if (!phases) phases = bus_terminal_roles(b, conventions).size();
      o.repeated(key, finite_or_zero(context, *scalar, key), *phases);
    } else if (per_phase) {
      numbers_or_zero(context, o, key, *per_phase, key);
    }
  };
  limit("v_min", b.v_min, b.bounds->v_min_phase);
  limit("v_max", b.v_max, b.bounds->v_max_phase);
  auto list = [&](std::string_view key, const std::optional<Floats>& v) {
    if (!v) return;
    // The finite case is tested here so that the "bus ..." label is only put together when a value
    // may have to be reported.
    if (all_finite(*v))
      o.numbers(key, *v);
    else
      numbers_or_zero(context, o, key, *v, "bus " + std::string(key));
  };
  list("vpn_min", b.bounds->vpn_min);
  list("vpn_max", b.bounds->vpn_max);
  list("vpp_min", b.bounds->vpp_min);
  list("vpp_max", b.bounds->vpp_max);
  auto scalar = [&](std::string_view key, const std::optional<double>& v) {
    if (v) o.number(key, finite_or_zero(context, *v, "bus " + std::string(key)));
  };
  scalar("vpos_min", b.bounds->vpos_min);
  scalar("vpos_max", b.bounds->vpos_max);
  scalar("vneg_max", b.bounds->vneg_max);
  scalar("vzero_max", b.bounds->vzero_max);
  scalar("vn_max", b.bounds->vn_max);
  // Only a location with a NaN or infinite coordinate is handled here, and it yields a finding,
  // not a field. A finite location passes without any output from this function.
  if (b.location && !(std::isfinite(b.location->x) && std::isfinite(b.location->y))) {
    // JSON has no NaN or infinity, so the bad coordinate appears as null in the finding's details
    // while the other one keeps its number.
    auto coord = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    DetailMap d;
    d.emplace("bus", Json(b.id));
    d.emplace("x", coord(b.location->x));
    d.emplace("y", coord(b.location->y));
    push_finding(context, codes::EMIT_BMOPF_BUS_LOCATION_DROPPED, "bus " + b.id,
                 "bus " + b.id + ": nonfinite location cannot be written to GeoJSON", std::move(d));
  }
  if (!b.extras.empty()) note_dropped_extras(context, b.extras, "bus " + b.id);
}

void write_linecode(Context& context, Fields& o, const DistLineCode& c) {
  // The larger of the two sizes sets the dimension for both matrices. With 3 rows of resistance
  // and no reactance, n is 3 and the missing matrix is written as zeros of that size, so the pair
  // stays consistent.
  std::size_t n = std::max(c.r_series.size(), c.x_series.size());
  if (n == 0) {
    // Both series matrices are written for each linecode, so a dimension of at least 1 is needed
    // even when neither is stated. The finding makes the invented zero impedance visible.
    n = 1;
    context.findings.push(
        codes::EMIT_BMOPF_VALUE_DEFAULTED,
        "linecode " + c.name + ": no series matrix; emitted as 1 conductor zero impedance");
  } else if (c.r_series.empty() || c.x_series.empty()) {
    context.findings.push(
        codes::EMIT_BMOPF_VALUE_DEFAULTED,
        "linecode " + c.name +
            ": R_series and X_series sizes disagree; the empty one emitted as zeros");
  }
  write_matrix_or_zero(context, o, "R_series", c.r_series, n, c.name);
  write_matrix_or_zero(context, o, "X_series", c.x_series, n, c.name);
  // Unlike the series matrices, the shunt ones are passed without the dimension n, so nothing here
  // ties their size to that of the series matrices.
  write_flat_matrix(context, o, "G_from", c.g_from, c.name);
  write_flat_matrix(context, o, "G_to", c.g_to, c.name);
  write_flat_matrix(context, o, "B_from", c.b_from, c.name);
  write_flat_matrix(context, o, "B_to", c.b_to, c.name);
  optional_ratings(context, o, c.i_max, "i_max", "linecode ", c.name);
  optional_ratings(context, o, c.s_max, "s_max", "linecode ", c.name);
  if (c.source) o.text("source", *c.source);
  note_dropped_extras(context, c.extras, "linecode " + c.name);
}

void branch_ends(Fields& o, const std::string& from, const std::string& to,
                 const TerminalMap& map_from, const TerminalMap& map_to) {
  o.text("bus_from", from);
  o.text("bus_to", to);
  o.strings("terminal_map_from", map_from);
  o.strings("terminal_map_to", map_to);
}

void at_bus(Fields& o, const std::string& bus, const TerminalMap& map) {
  o.text("bus", bus);
  o.strings("terminal_map", map);
}

bool same_floats(const std::optional<Floats>& bound, const Floats& setpoint) {
  // Equality is exact, with no tolerance. A missing bound or a different length is a mismatch, and
  // so is a NaN on either side, because NaN never equals itself.
  if (!bound || bound->size() != setpoint.size()) return false;
  for (std::size_t i = 0; i < setpoint.size(); ++i)
    if (!((*bound)[i] == setpoint[i])) return false;
  return true;
}

void generator_bounds(Context& context, Fields& o, const std::string& label,
                      std::string_view min_key, std::string_view max_key,
                      const std::optional<Floats>& lo, const std::optional<Floats>& hi,
                      const Floats& setpoint) {
  // With neither bound stated, the set point is written as both minimum and maximum, which pins
  // the output: a set point of [5, 5] gives p_min [5, 5] and p_max [5, 5]. With no set point
  // either, neither key is written.
  if (!lo && !hi) {
    if (setpoint.empty()) return;
    numbers_or_zero(context, o, min_key, setpoint, min_key);
    numbers_or_zero(context, o, max_key, setpoint, max_key);
    // Takes the name out of the label by cutting after the first space, so "generator g1" gives
    // "g1". Labels must therefore begin with one word and a space; spaces within the name itself
    // do no harm.
    const std::string_view name = std::string_view(label).substr(label.find(' ') + 1);
    for (auto key : {min_key, max_key})
      context.losses.add(codes::EMIT_BMOPF_VALUE_DEFAULTED, "generator", key,
                         "is not stated; the set point is written as the bound", name);
    return;
  }
  // Written as a negated equality so that a NaN set point counts as nonzero and is reported. An
  // all-zero or empty set point loses nothing and stays quiet.
  bool nonzero =
      std::any_of(setpoint.begin(), setpoint.end(), [](double v) { return !(v == 0.0); });
  // The finding is skipped only when both bounds repeat the set point exactly, since the value
  // then survives in the output. If just one bound is stated, the other fails the comparison and
  // the finding is raised.
  if (nonzero && !(same_floats(lo, setpoint) && same_floats(hi, setpoint)))
    push_finding(context, codes::EMIT_BMOPF_FIELD_DROPPED, label,
                 label + ": explicit " + std::string(min_key) + "/" + std::string(max_key) +
                     " bounds win over the setpoint, which has no BMOPF field");
  // A bound that is absent writes no key, so a generator with only a minimum gets only the
  // minimum.
  optional_ratings(context, o, lo, min_key, label);
  optional_ratings(context, o, hi, max_key, label);
}

// BMOPF has no out-of-service element: those OpenDSS leaves out of the
// circuit (`enabled` no) are left out here too, and named.
void note_disabled(Context& context, const std::vector<std::string_view>& disabled,
                   std::string_view kind) {
  if (disabled.empty()) return;
  const std::string ids = core::text::sample_list(disabled, 3);
  context.findings.push(codes::EMIT_BMOPF_RECORD_DROPPED,
                        std::string(kind) + ": " + std::to_string(disabled.size()) + " " +
                            std::string(kind) +
                            "s disabled in the source (OpenDSS `enabled`) are out of the "
                            "circuit and not written (" +
                            ids + ")");
}

}  // namespace

void write_topology_tables(Context& context, const MulticonductorNetworkTables& t,
                           DocumentParts& parts) {
  // Conventions stated in the source are copied as they are, provided they form an object;
  // anything else is treated as absent and they are derived from the buses.
  JsonObject& document = parts.tree;
  const bool streamed = parts.streamed;
  if (const Json* c = t.extras.find("bmopf_terminal_conventions"); c && c->is_object()) {
    document.insert_or_assign("terminal_conventions", *c);
  } else {
    bool any = false;
    Json derived = derived_conventions(t, any);
    if (any) document.insert_or_assign("terminal_conventions", std::move(derived));
  }
  // This points into the document tree and is used only in the bus loop below. Placing a table may
  // insert into the same tree and move its members, so do not read the pointer after the first
  // `place`.
  const Json* conventions = document.find("terminal_conventions");
  ElementTable buses(streamed);
  buses.expect(t.buses.size());
  for (const auto& b : t.buses) {
    write_bus(context, buses.fields, b, conventions);
    insert_element(context, buses, "bus", b.id);
  }
  // The bus table is placed even when it has no entries. The other tables of this function are
  // left out altogether when the model has no such element.
  buses.place(context, parts, "bus");
  if (!t.linecodes.empty()) {
    ElementTable table(streamed);
    table.expect(t.linecodes.size());
    for (const auto& c : t.linecodes) {
      write_linecode(context, table.fields, c);
      insert_element(context, table, "linecode", c.name);
    }
    table.place(context, parts, "linecode");
  }
  if (!t.lines.empty()) {
    ElementTable table(streamed);
    table.expect(t.lines.size());
    // The views refer to names held by the model, which outlives the table, so no text is copied
    // for the report.
    std::vector<std::string_view> disabled;
    for (const auto& l : t.lines) {
      // BMOPF has no out-of-service line: one OpenDSS leaves out of the
      // circuit is left out here too, and named.
      if (format::dss::dss_enabled(l.extras) == false) {
        // The line is skipped before any field is written. The field buffer is shared by the whole
        // table and emptied only by `insert_element`, so skipping later would leak this line's
        // fields into the next one.
        disabled.push_back(l.name);
        continue;
      }
      Fields& o = table.fields;
      o.number("length", finite_or_zero(context, l.length, "line length"));
      o.text("linecode", l.linecode);
      branch_ends(o, l.bus_from, l.bus_to, l.terminal_map_from, l.terminal_map_to);
      optional_ratings(context, o, l.i_max, "i_max", "line ", l.name);
      optional_ratings(context, o, l.s_max, "s_max", "line ", l.name);
      if (!l.extras.empty()) note_dropped_extras(context, l.extras, "line " + l.name);
      insert_element(context, table, "line", l.name);
    }
    // Reported once for the whole table after the loop, not once per line. If each line was
    // disabled, the table is still placed, with no entries.
    note_disabled(context, disabled, "line");
    table.place(context, parts, "line");
  }
  if (!t.switches.empty()) {
    ElementTable table(streamed);
    table.expect(t.switches.size());
    for (const auto& s : t.switches) {
      Fields& o = table.fields;
      branch_ends(o, s.bus_from, s.bus_to, s.terminal_map_from, s.terminal_map_to);
      // A switch OpenDSS leaves out of the circuit conducts nothing: open.
      const auto enabled = format::dss::dss_enabled(s.extras);
      // A disabled switch is kept as an open one, unlike a disabled line, which is dropped.
      // `enabled` is optional, and the comparison with false holds only when a value was read and
      // it is no; an unstated value leaves the switch as the model has it.
      o.boolean("open_switch", s.open || enabled == false);
      if (enabled == false && !s.open)
        context.losses.add(codes::EMIT_BMOPF_VALUE_SUBSTITUTED, "switch", "open",
                           "is written true: OpenDSS leaves the switch out of the circuit "
                           "(`enabled` no)",
                           s.name);
      optional_ratings(context, o, s.i_max, "i_max", "switch ", s.name);
      if (!s.extras.empty()) {
        // This tests whether a value was read, not whether it is true. Once read, yes or no, it is
        // already expressed by `open_switch`, so it is taken out before the dropped extras are
        // reported. A switch without such a value has its extras reported in full.
        if (enabled) {
          Extras rest = s.extras;
          rest.erase("enabled");
          note_dropped_extras(context, rest, "switch " + s.name);
        } else {
          note_dropped_extras(context, s.extras, "switch " + s.name);
        }
      }
      insert_element(context, table, "switch", s.name);
    }
    table.place(context, parts, "switch");
  }
}

namespace {
// Whether an OpenDSS source states its impedance (each such property is named
// by the dropped-extras report); without one OpenDSS applies its default.
bool stated_source_impedance(const Extras& extras) {
  // Only the presence of a property counts, not its value. One match is enough, because the
  // dropped-extras report then names it and the finding about the default impedance would be
  // misleading.
  for (std::string_view k : {"r1", "x1", "r0", "x0", "z1", "z0", "z2", "puz1", "puz0", "puz2",
                             "mvasc3", "mvasc1", "isc3", "isc1", "z", "rs", "xs"})
    if (extras.find(k)) return true;
  return false;
}
}  // namespace

namespace {

// The phase a terminal label names (1, 2, 3 for a or 1, ...), 0 for none.
int source_phase_of(const std::string& n) {
  // Only labels of a single character can name a phase, so "a1" or "10" gives 0, as do "n" and
  // "4". The callers treat 0 as a return terminal.
  if (n.size() != 1) return 0;
  switch (n[0]) {
    case '1':
    case 'a':
    case 'A':
      return 1;
    case '2':
    case 'b':
    case 'B':
      return 2;
    case '3':
    case 'c':
    case 'C':
      return 3;
    default:
      return 0;
  }
}

// One one-phase source of a bus about to merge: its phase, that phase's
// terminal, its return terminal and its voltage.
struct PhaseSourceMember {
  int phase;
  std::string phase_terminal;
  std::optional<std::string> ret;
  double mag, ang;
};

// The members of one bus's sources, by phase, when each is a one-phase
// source of no cost on a phase of its own, all with the same return.
std::optional<std::vector<PhaseSourceMember>> phase_source_members(
    const MulticonductorNetworkTables& t, const std::vector<std::size_t>& members) {
  std::vector<PhaseSourceMember> ms;
  for (auto i : members) {
    const auto& s = t.sources[i];
    // A result of nullopt means the group is left unmerged. A cost belongs to one source and the
    // merged source could not state several, so a single member with a cost stops the merge for
    // its bus.
    if (s.energy_cost_rate) return std::nullopt;
    bool ok = true;
    // Bounds and costs carried as extras stop the merge too, since they apply to one phase and
    // would lose their meaning on the combined source.
    for (auto k : {"p_min", "p_max", "q_min", "q_max", "cost", "energy_cost_rate"})
      if (s.extras.find(k)) ok = false;
    std::optional<std::size_t> pos;
    std::optional<std::string> ret;
    int returns = 0;
    // Sorts the terminals into one phase and at most one return. {"1", "4"} gives position 0 and
    // return "4"; {"1", "2"} has two phases and is refused, and {"1", "4", "5"} is refused for its
    // two returns.
    for (std::size_t k = 0; k < s.terminal_map.size(); ++k) {
      if (source_phase_of(s.terminal_map[k])) {
        if (pos) ok = false;
        pos = k;
      } else {
        ++returns;
        ret = s.terminal_map[k];
      }
    }
    // The order of the tests matters: `pos` must be known to hold a value before it is compared
    // with the list sizes. The size checks guard the reads of magnitude and angle at that position
    // below.
    if (!ok || !pos || returns > 1 || *pos >= s.v_magnitude.size() || *pos >= s.v_angle.size())
      return std::nullopt;
    const int ph = source_phase_of(s.terminal_map[*pos]);
    // Each phase may occur once. As there are only three phase numbers, a group that passes has at
    // most three members.
    for (auto& m : ms)
      if (m.phase == ph) return std::nullopt;
    ms.push_back({ph, s.terminal_map[*pos], ret, s.v_magnitude[*pos], s.v_angle[*pos]});
  }
  // Sorting by phase fixes the terminal order of the merged source and lets the angle check
  // compare neighbouring phases.
  std::sort(ms.begin(), ms.end(),
            [](const PhaseSourceMember& a, const PhaseSourceMember& b) { return a.phase < b.phase; });
  // Returns are compared as optional strings, exactly as spelt. Members that all lack a return
  // agree with each other, but a mix of with and without is refused.
  for (auto& m : ms)
    if (m.ret != ms[0].ret) return std::nullopt;
  return ms;
}

// Whether the members' angles make one source: two within 30 degrees or
// about 120 apart (not 90), three or more all in phase or all in one
// rotation.
bool phase_sources_balanced(const std::vector<PhaseSourceMember>& ms) {
  const double pi = std::numbers::pi;
  // Brings an angle difference into the range above -pi up to and including pi. A difference of
  // -240 degrees becomes -60 after adding 180, 300 after the turn is added, and 120 at the end. A
  // result within rounding of -pi is set to pi, so that a half turn has one sign.
  auto wrap = [&](double d) {
    d = std::fmod(d + pi, 2 * pi);
    if (d < 0) d += 2 * pi;
    d -= pi;
    if (std::fabs(d + pi) <= 0x1p-52) d = pi;
    return d;
  };
  auto near = [](double v, double target, double tol) { return std::fabs(v - target) <= tol; };
  const double t30 = pi / 6, t15 = pi / 12, q = pi / 2, r120 = 2 * pi / 3;
  std::vector<double> diffs;
  // Differences run from each phase to the next, and with three members one more closes the loop
  // from last to first. Angles 0, -120 and 120 degrees give 120, 120 and 120. Two members need no
  // closing difference, as it would only be the first with its sign changed.
  for (std::size_t k = 0; k + 1 < ms.size(); ++k) diffs.push_back(wrap(ms[k].ang - ms[k + 1].ang));
  if (ms.size() >= 3) diffs.push_back(wrap(ms.back().ang - ms.front().ang));
  if (ms.size() == 2) {
    const double d = std::fabs(diffs[0]);
    // The tolerance of 30 around 120 reaches down to 90, so the band around 90 is cut out first.
    // What remains is 0 to 30 degrees and above 105 up to 150.
    return d <= t30 || (!near(d, q, t15) && near(d, r120, t30));
  }
  // -1 means nothing has been classified yet and -2 means no match or a mixture. Classes 0, 2 and
  // 3 are in phase and the two rotations; 1 and 4 are recognised but rejected at the end.
  int cls = -1;
  for (double d : diffs) {
    const double a = std::fabs(d);
    int c;
    // The ranges overlap, so the order decides: 100 degrees lies within both 90 plus or minus 15
    // and 120 plus or minus 30, and is classed as 90. Only the 120 class keeps the sign, because
    // that is what tells one rotation from the other.
    if (a <= t30)
      c = 0;
    else if (near(a, q, t15))
      c = 1;
    else if (near(a, r120, t30))
      c = d > 0 ? 2 : 3;
    else if (near(a, pi, t15))
      c = 4;
    else
      c = -2;
    if (c == -2 || (cls != -1 && c != cls)) {
      cls = -2;
      break;
    }
    cls = c;
  }
  return cls == 0 || cls == 2 || cls == 3;
}

}  // namespace

std::vector<WriterVoltageSource> merge_phase_sources(const MulticonductorNetworkTables& t) {
  std::vector<WriterVoltageSource> out;
  out.reserve(t.sources.size());
  // Entry i of `out`, of `removed` and of the model's sources is the same source throughout.
  // Nothing may be erased from `out` until the groups are done.
  for (const auto& s : t.sources) out.push_back({s, {}});
  // Bus names by folded key, gathered only when sources merge.
  std::map<std::string, std::string, std::less<>> bus_by_key;
  bool buses_keyed = false;
  std::map<std::string, std::vector<std::size_t>, std::less<>> groups;
  // Bus names are folded to lower case, so sources that spell the same bus as "Sub" and "sub" fall
  // into one group.
  for (std::size_t i = 0; i < t.sources.size(); ++i)
    groups[core::text::ascii_lower(t.sources[i].bus)].push_back(i);
  std::vector<bool> removed(out.size(), false);
  for (auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    // Sorting by name makes the choice of the kept source, and the order of the merged members,
    // independent of the order in the model.
    std::sort(members.begin(), members.end(),
              [&](std::size_t a, std::size_t b) { return t.sources[a].name < t.sources[b].name; });
    const auto found = phase_source_members(t, members);
    if (!found || !phase_sources_balanced(*found)) continue;
    const std::vector<PhaseSourceMember>& ms = *found;
    // The one named "source" is kept, else the first by name.
    std::size_t kept = members[0];
    for (auto i : members)
      if (t.sources[i].name == "source") {
        kept = i;
        break;
      }
    WriterVoltageSource& w = out[kept];
    if (!buses_keyed) {
      // `emplace` does not overwrite, so if two bus names differ only in case, the first in the
      // model supplies the spelling.
      for (const auto& b : t.buses) bus_by_key.emplace(core::text::ascii_lower(b.id), b.id);
      buses_keyed = true;
    }
    // The merged source takes the bus table's spelling, so that its reference matches a written
    // bus. If no bus has that key, the kept source's own spelling stays.
    if (auto it = bus_by_key.find(key); it != bus_by_key.end()) w.source.bus = it->second;
    w.source.terminal_map.clear();
    w.source.v_magnitude.clear();
    w.source.v_angle.clear();
    // The lists are rebuilt in step, in phase order, so position k describes the same terminal in
    // all three. Sources on c, a and b with return n give the terminals [a, b, c, n].
    for (auto& m : ms) {
      w.source.terminal_map.push_back(m.phase_terminal);
      w.source.v_magnitude.push_back(m.mag);
      w.source.v_angle.push_back(m.ang);
    }
    if (ms[0].ret) {
      // The shared return is added once, at the end, with zero magnitude and angle to keep the
      // three lists of equal length.
      w.source.terminal_map.push_back(*ms[0].ret);
      w.source.v_magnitude.push_back(0.0);
      w.source.v_angle.push_back(0.0);
    }
    for (auto i : members) {
      if (i == kept) continue;
      // The absorbed source disappears from the result, but its name and extras travel with the
      // kept one, so that `write_source_table` can still report what was dropped.
      w.merged_members.emplace_back(t.sources[i].name, t.sources[i].extras);
      removed[i] = true;
    }
  }
  // The survivors keep their order in the model, and a merged source stands where its kept member
  // stood.
  std::vector<WriterVoltageSource> result;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!removed[i]) result.push_back(std::move(out[i]));
  return result;
}

namespace {

// The loads: their powers and their voltage model as BMOPF's, and the
// OpenDSS voltage band named as dropped.
void write_load_table(Context& context, const MulticonductorNetworkTables& t,
                      DocumentParts& parts) {
  const bool streamed = parts.streamed;
  ElementTable table(streamed);
  table.expect(t.loads.size());
  std::vector<std::string_view> disabled;
  for (const auto& l : t.loads) {
    if (format::dss::dss_enabled(l.extras) == false) {
      // As with lines, a disabled load must be skipped before it touches the shared field buffer.
      disabled.push_back(l.name);
      continue;
    }
    Fields& o = table.fields;
    at_bus(o, l.bus, l.terminal_map);
    o.text("configuration", configuration_text(l.configuration));
    numbers_or_zero(context, o, "p_nom", l.p_nom, "load p_nom");
    numbers_or_zero(context, o, "q_nom", l.q_nom, "load q_nom");
    // Finite values go straight to the buffer. The label with the load's name is built only when
    // the list contains a value that may need a report.
    auto put = [&](std::string_view key, const Floats& v) {
      if (all_finite(v))
        o.numbers(key, v);
      else
        numbers_or_zero(context, o, key, v, "load " + l.name + " " + std::string(key));
    };
    std::visit(
        [&](const auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, ConstantPowerModel>) {
            // OpenDSS model 1 is constant power, so only another number needs a finding: a load
            // stating model 3 that reaches this branch is written as CONSTANT_POWER and says so.
            // An absent model number stays quiet.
            const auto dss_model = dist::emit::extras_number(l.extras, "model");
            if (dss_model && *dss_model != 1.0)
              context.findings.push(codes::EMIT_BMOPF_VALUE_SUBSTITUTED,
                                    "load " + l.name + ": OpenDSS load model " +
                                        core::num::plain(*dss_model) +
                                        " has no BMOPF field; emitted CONSTANT_POWER");
            o.text("model", "CONSTANT_POWER");
            // Constant power does not depend on the nominal voltage, so an empty list is left out.
            // The other models scale with voltage, and their `v_nom` is written even when empty.
            if (!m.v_nom.empty()) put("v_nom", m.v_nom);
          } else if constexpr (std::is_same_v<M, ConstantCurrentModel>) {
            o.text("model", "CONSTANT_CURRENT");
            put("v_nom", m.v_nom);
          } else if constexpr (std::is_same_v<M, ConstantImpedanceModel>) {
            o.text("model", "CONSTANT_IMPEDANCE");
            put("v_nom", m.v_nom);
          } else if constexpr (std::is_same_v<M, ZipModel>) {
            o.text("model", "ZIP");
            put("v_nom", m.v_nom);
            put("alpha_z", m.shares->alpha_z);
            put("alpha_i", m.shares->alpha_i);
            put("alpha_p", m.shares->alpha_p);
            put("beta_z", m.shares->beta_z);
            put("beta_i", m.shares->beta_i);
            put("beta_p", m.shares->beta_p);
          } else {
            o.text("model", "EXPONENTIAL");
            put("v_nom", m.v_nom);
            put("gamma_p", m.exponents->gamma_p);
            put("gamma_q", m.exponents->gamma_q);
          }
        },
        l.voltage_model);
    if (!l.extras.empty()) {
      if (std::holds_alternative<ExponentialModel>(l.voltage_model) &&
          dist::emit::extras_number(l.extras, "model") == 4.0) {
        // Only the model number is removed, and only from a copy, since the model is const. The
        // exponents already express it, and reporting it as dropped would be wrong; the remaining
        // extras are still reported.
        Extras rest = l.extras;  // OpenDSS's model 4, carried by the model
        rest.erase("model");
        note_dropped_extras(context, rest, "load " + l.name);
      } else {
        note_dropped_extras(context, l.extras, "load " + l.name);
      }
    }
    insert_element(context, table, "load", l.name);
  }
  note_disabled(context, disabled, "load");
  // Placed even when each load was disabled, which leaves an empty table in the document next to
  // the finding that names them.
  table.place(context, parts, "load");
  // OpenDSS holds a load at its model only within its voltage band; loads
  // stating the band have it among their dropped extras.
  if (const auto band = loads_on_default_band(t); band.count)
    context.findings.push(codes::EMIT_BMOPF_FIELD_DROPPED,
                          "load: the OpenDSS voltage band (vminpu 0.95, vmaxpu 1.05 when not "
                          "stated) has no place in the BMOPF schema; " +
                              std::to_string(band.count) +
                              " loads keep their model at every voltage (" + band.sample + ")");
}

// The generators: bounds, a cost per phase (0 with a note when the source
// has none), ratings and their bus.
void write_generator_table(Context& context, const MulticonductorNetworkTables& t,
                           DocumentParts& parts) {
  const bool streamed = parts.streamed;
  const bool v020 = context.schema_version != 0;
  ElementTable table(streamed);
  table.expect(t.generators.size());
  for (const auto& g : t.generators) {
    const std::string label = "generator " + g.name;
    Fields& o = table.fields;
    // The real and reactive limits are treated separately, so one pair may come from explicit
    // bounds while the other falls back to its set point.
    generator_bounds(context, o, label, "p_min", "p_max", g.p_min, g.p_max, g.p_nom);
    generator_bounds(context, o, label, "q_min", "q_max", g.q_min, g.q_max, g.q_nom);
    // The number of cost entries follows the real-power set point when there is one, else the
    // number of terminals, and is at least 1 so that the cost array is never empty when it is
    // filled in here.
    std::size_t n =
        !g.p_nom.empty() ? g.p_nom.size() : std::max<std::size_t>(g.terminal_map.size(), 1);
    Floats cost;
    if (!g.cost) {
      cost.assign(n, 0.0);
      context.findings.push(codes::EMIT_BMOPF_VALUE_DEFAULTED,
                            label + ": no generation cost in the source; emitted cost 0");
    } else if (g.cost->size() == 1) {
      cost.assign(n, (*g.cost)[0]);
    } else {
      cost = *g.cost;
      if (cost.size() != n)
        context.findings.push(codes::EMIT_BMOPF_VALUE_SUBSTITUTED,
                              label + ": cost states " + std::to_string(cost.size()) +
                                  " entries for " + std::to_string(n) +
                                  " phases; emitted as stated");
    }
    // The value is the same under both schemas; only the key changes. Schema version 0 takes
    // `cost`, the others take `energy_cost_rate`, and sources and ibrs follow the same rule.
    numbers_or_zero(context, o, v020 ? "energy_cost_rate" : "cost", cost, "generator cost");
    optional_ratings(context, o, g.s_max, "s_max", label);
    optional_ratings(context, o, g.i_max, "i_max", label);
    at_bus(o, g.bus, g.terminal_map);
    o.text("configuration", configuration_text(g.configuration));
    if (g.configuration == DistConfiguration::Delta)
      context.findings.push(
          codes::EMIT_BMOPF_VALUE_SUBSTITUTED,
          label + ": the BMOPF formulation covers WYE generators; DELTA emitted as written");
    note_dropped_extras(context, g.extras, label);
    insert_element(context, table, "generator", g.name);
  }
  table.place(context, parts, "generator");
}

// The shunts: their admittance matrices, zeros where none is stated.
void write_shunt_table(Context& context, const MulticonductorNetworkTables& t,
                       DocumentParts& parts) {
  const bool streamed = parts.streamed;
  ElementTable table(streamed);
  table.expect(t.shunts.size());
  for (const auto& s : t.shunts) {
    Fields& o = table.fields;
    at_bus(o, s.bus, s.terminal_map);
    // Works as for linecodes: the larger of the two sizes serves both matrices, an empty one is
    // filled with zeros, and with neither stated a size of 1 is used.
    std::size_t n = std::max(s.g.size(), s.b.size());
    if (n == 0) {
      n = 1;
      context.findings.push(
          codes::EMIT_BMOPF_VALUE_DEFAULTED,
          "shunt " + s.name + ": no admittance matrix; emitted as 1 conductor zero admittance");
    } else if (s.g.empty() || s.b.empty()) {
      context.findings.push(
          codes::EMIT_BMOPF_VALUE_DEFAULTED,
          "shunt " + s.name + ": G and B sizes disagree; the empty one emitted as zeros");
    }
    write_matrix_or_zero(context, o, "G", s.g, n, s.name);
    write_matrix_or_zero(context, o, "B", s.b, n, s.name);
    note_dropped_extras(context, s.extras, "shunt " + s.name);
    insert_element(context, table, "shunt", s.name);
  }
  table.place(context, parts, "shunt");
}

// The voltage sources, one-phase sources of one bus merged into one: BMOPF
// expects exactly one, with its cost and no impedance (OpenDSS's default
// impedance named as dropped).
void write_source_table(Context& context, const MulticonductorNetworkTables& t,
                        JsonObject& document) {
  const bool v020 = context.schema_version != 0;
  // The count is judged after merging, so three one-phase sources that form one three-phase source
  // do not raise a source count finding.
  auto sources = merge_phase_sources(t);
  if (sources.empty())
    context.findings.push(codes::EMIT_BMOPF_SOURCE_COUNT,
                          "network has no voltage source; BMOPF requires exactly one");
  // Built without streaming, because the sources are assembled as JSON objects and go into the
  // document tree. `render_document` later puts tree members and streamed tables into one key
  // order.
  ElementTable table;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& s = sources[i].source;
    const std::string label = "voltage source " + s.name;
    // Each source after the first gets a finding, but it is still written; nothing is discarded to
    // reach a count of one.
    if (i > 0)
      context.findings.push(
          codes::EMIT_BMOPF_SOURCE_COUNT,
          label + ": the BMOPF formulation expects exactly one source; this network has " +
              std::to_string(sources.size()));
    JsonObject o;
    o.insert_or_assign("bus", Json(s.bus));
    o.insert_or_assign("terminal_map", string_array(s.terminal_map));
    o.insert_or_assign("v_magnitude",
                       numbers_or_zero(context, s.v_magnitude, "voltage_source v_magnitude"));
    o.insert_or_assign("v_angle", numbers_or_zero(context, s.v_angle, "voltage_source v_angle"));
    // A working copy from which the entries that find a place in the output are removed. What is
    // left at the end is what gets reported as dropped, so removals must come before that report.
    Extras rest = s.extras;
    // A cost held by the model wins over one among the extras. Both extra spellings are then
    // removed, as they would otherwise be reported as dropped although a cost was written.
    if (s.energy_cost_rate) {
      o.insert_or_assign("energy_cost_rate", numbers_or_zero(context, *s.energy_cost_rate,
                                                             "voltage source energy cost rate"));
      rest.erase("energy_cost_rate");
      rest.erase("cost");
    } else if (const Json* c = rest.find("cost")) {
      // The value is copied before the erase because `c` points into `rest` and does not survive
      // it.
      Json v = *c;
      rest.erase("cost");
      // A cost value may hold non-finite numbers only as text; JSON numbers
      // here come from a parsed document and are finite.
      o.insert_or_assign(v020 ? "energy_cost_rate" : "cost", std::move(v));
    }
    if (t.source_format == DistSourceFormat::Dss && !stated_source_impedance(rest))
      context.findings.push(codes::EMIT_BMOPF_FIELD_DROPPED,
                            label +
                                ": OpenDSS's default source impedance (mvasc3 2000, mvasc1 "
                                "2100) has no place in the BMOPF schema; the source is written "
                                "ideal");
    note_dropped_extras(context, rest, label);
    // Extras of absorbed sources are reported under their own names, so a reader can trace them to
    // the source that stated them.
    for (const auto& [name, extras] : sources[i].merged_members)
      note_dropped_extras(context, extras, "voltage source " + name);
    insert_element(context, table, "voltage_source", s.name, Json(std::move(o)));
  }
  // The table goes in even with no entries, so the document has a `voltage_source` member beside
  // the finding that reports the missing source.
  document.insert_or_assign("voltage_source", table.finish(context));
}

}  // namespace

void write_injection_tables(Context& context, const MulticonductorNetworkTables& t,
                            DocumentParts& parts) {
  // Loads, generators and shunts are optional and their tables are left out when the model has
  // none. The source writer runs regardless, because it also has to report a missing source.
  if (!t.loads.empty()) write_load_table(context, t, parts);
  if (!t.generators.empty()) write_generator_table(context, t, parts);
  if (!t.shunts.empty()) write_shunt_table(context, t, parts);
  write_source_table(context, t, parts.tree);
}

void write_capacitors(Context& context, const MulticonductorNetworkTables& t,
                      DocumentParts& parts) {
  // No capacitors means no table, rather than an empty one. In contrast to loads, entries are not
  // checked for being disabled here.
  if (t.capacitors.empty()) return;
  ElementTable table(parts.streamed);
  table.expect(t.capacitors.size());
  for (const auto& c : t.capacitors) {
    Fields& o = table.fields;
    at_bus(o, c.bus, c.terminal_map);
    o.text("configuration", configuration_text(c.configuration));
    // `Fields::number` takes finite values only, so both ratings pass through `finite_or_zero`
    // first, with a label for any report.
    o.number("q_rated", finite_or_zero(context, c.q_rated, "capacitor q_rated"));
    o.number("v_nom", finite_or_zero(context, c.v_nom, "capacitor v_nom"));
    note_dropped_extras(context, c.extras, "capacitor " + c.name);
    insert_element(context, table, "capacitor", c.name);
  }
  table.place(context, parts, "capacitor");
}

}  // namespace kelvane::dist::format::bmopf::write

namespace kelvane::dist::format::bmopf::write {

using namespace model;

void write_control_profiles(Context& context, const MulticonductorNetworkTables& t,
                            JsonObject& target) {
  if (t.control_profiles.empty()) return;
  JsonObject table;
  for (const auto& p : t.control_profiles) {
    JsonObject o;
    // The sections are independent: a profile may have several of them or none. One with none is
    // still written as an object, so that an ibr naming it finds an entry.
    if (p.power_factor) {
      JsonObject pf;
      pf.insert_or_assign("pf", number_or_zero(context, p.power_factor->pf, "power factor"));
      o.insert_or_assign("power_factor", Json(std::move(pf)));
    }
    if (p.volt_var) {
      const auto& v = *p.volt_var;
      JsonObject vv;
      // Optional settings are written only when stated, leaving the default to the reader.
      // Breakpoints and limits have no such test and appear even when empty.
      if (v.voltage_reference)
        vv.insert_or_assign("voltage_reference", Json(text(*v.voltage_reference)));
      vv.insert_or_assign("breakpoints",
                          numbers_or_zero(context, v.breakpoints, "volt_var breakpoints"));
      vv.insert_or_assign("q_limits", numbers_or_zero(context, v.q_limits, "volt_var q_limits"));
      if (v.q_unit) vv.insert_or_assign("q_unit", Json(text(*v.q_unit)));
      if (v.q_ref) vv.insert_or_assign("q_ref", Json(text(*v.q_ref)));
      if (v.p_min_for_q)
        vv.insert_or_assign("p_min_for_q",
                            number_or_zero(context, *v.p_min_for_q, "volt_var p_min_for_q"));
      if (v.p_min_for_q_max)
        vv.insert_or_assign("p_min_for_q_max", number_or_zero(context, *v.p_min_for_q_max,
                                                              "volt_var p_min_for_q_max"));
      o.insert_or_assign("volt_var", Json(std::move(vv)));
    }
    if (p.volt_watt) {
      const auto& v = *p.volt_watt;
      JsonObject vw;
      if (v.voltage_reference)
        vw.insert_or_assign("voltage_reference", Json(text(*v.voltage_reference)));
      vw.insert_or_assign("breakpoints",
                          numbers_or_zero(context, v.breakpoints, "volt_watt breakpoints"));
      vw.insert_or_assign("p_limits", numbers_or_zero(context, v.p_limits, "volt_watt p_limits"));
      if (v.p_unit) vw.insert_or_assign("p_unit", Json(text(*v.p_unit)));
      if (v.p_ref) vw.insert_or_assign("p_ref", Json(text(*v.p_ref)));
      o.insert_or_assign("volt_watt", Json(std::move(vw)));
    }
    // An extra that is an object is taken for a further section and copied whole under its own
    // key. A plain value has no place in a profile and is reported. Extras come last, so an object
    // with the key of a section above replaces it.
    for (const auto& m : p.extras) {
      if (m.value.is_object()) {
        o.insert_or_assign(m.key, m.value);
      } else {
        context.findings.push(core::diagnostic::codes::EMIT_BMOPF_FIELD_DROPPED,
                              "control_profile " + p.name + ": extra `" + m.key +
                                  "` is not an object; dropped from the output");
      }
    }
    table.insert_or_assign(p.name, Json(std::move(o)));
  }
  target.insert_or_assign("control_profile", Json(std::move(table)));
}

void write_ibrs(Context& context, const MulticonductorNetworkTables& t, JsonObject& target) {
  if (t.ibrs.empty()) return;
  // Extras with these keys are copied unchanged, without checks on their values. None of them
  // matches a key written from the model's own fields below, so copying cannot overwrite one. A
  // key missing from this list is dropped with a finding.
  static constexpr std::string_view kCopied[] = {"cost",
                                                 "dc_bus",
                                                 "p_dc_min",
                                                 "p_dc_max",
                                                 "dc_v_set",
                                                 "dc_p_ref",
                                                 "dc_droop",
                                                 "r_filter",
                                                 "x_filter",
                                                 "dc_control",
                                                 "dc_deadband",
                                                 "time_series",
                                                 "grid_forming",
                                                 "b_filter_shunt",
                                                 "v_ref_internal",
                                                 "dc_link_coupled",
                                                 "dc_terminal_map",
                                                 "energy_cost_rate"};
  const bool v020 = context.schema_version != 0;
  ElementTable table;
  for (const auto& r : t.ibrs) {
    JsonObject o;
    o.reserve(16);
    o.insert_or_assign("bus", Json(r.bus));
    o.insert_or_assign("terminal_map", string_array(r.terminal_map));
    o.insert_or_assign("topology", Json(text(r.topology)));
    o.insert_or_assign("prime_mover", Json(text(r.prime_mover)));
    o.insert_or_assign("s_max", numbers_or_zero(context, r.s_max, "ibr s_max"));
    if (r.i_max) o.insert_or_assign("i_max", numbers_or_zero(context, *r.i_max, "ibr i_max"));
    if (r.p_avail)
      o.insert_or_assign("p_avail", number_or_zero(context, *r.p_avail, "ibr p_avail"));
    // An absent bound writes no key, so the reader can tell "no limit stated" from a limit of
    // zero.
    auto list = [&](std::string_view key, const std::optional<Floats>& v) {
      if (v)
        o.insert_or_assign(std::string(key),
                           numbers_or_zero(context, *v, "ibr " + std::string(key)));
    };
    list("p_min", r.p_min);
    list("p_max", r.p_max);
    list("q_min", r.q_min);
    list("q_max", r.q_max);
    if (r.control_profile) o.insert_or_assign("control_profile", Json(*r.control_profile));
    if (r.voltage_aggregation)
      o.insert_or_assign("voltage_aggregation", Json(text(*r.voltage_aggregation)));
    for (const auto& m : r.extras) {
      bool copied = false;
      for (auto k : kCopied)
        if (m.key == k) copied = true;
      if (copied) {
        o.insert_or_assign(m.key, m.value);
      } else {
        context.findings.push(core::diagnostic::codes::EMIT_BMOPF_FIELD_DROPPED,
                              "ibr " + r.name + ": extra `" + m.key +
                                  "` has no place in the BMOPF schema; dropped from the output");
      }
    }
    // Runs after the extras are copied, because `cost` can only come from them. If both keys are
    // present, `energy_cost_rate` stands and `cost` is removed.
    if (v020) {
      if (Json* cost = o.find("cost")) {
        if (!o.find("energy_cost_rate")) {
          // The value is moved out first, because `cost` points into the object and the erase and
          // insert that follow may shift its members.
          Json moved = std::move(*cost);
          o.erase("cost");
          o.insert_or_assign("energy_cost_rate", std::move(moved));
        }
        o.erase("cost");
      }
    }
    insert_element(context, table, "ibr", r.name, Json(std::move(o)));
  }
  target.insert_or_assign("ibr", table.finish(context));
}

}  // namespace kelvane::dist::format::bmopf::write
