// PMD element tables: lines and switches, loads and generators, shunts,
// capacitor banks and voltage sources.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/lists.hpp"
#include "core/text/text.hpp"
#include "dist/format/pmd/write.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::pmd::write {

namespace codes = core::diagnostic::codes;
using core::text::ascii_lower;
using core::text::unicode_lower;
using model::Matrix;

namespace {

// Builds an n by n matrix with one value on its diagonal and zeros elsewhere; n of 0 gives an
// empty matrix.
Matrix square(std::size_t n, double diagonal = 0.0) {
  Matrix m(n, model::Floats(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) m[i][i] = diagonal;
  return m;
}

// The float that 0.0001 / 1000 gives: printed 1.0000000000000001e-7.
const double kSwitchResistance = 0.0001 / 1000.0;

// Sequence impedances stated on the source itself (OpenDSS `r1`, `x1`, `r0`,
// `x0`, in ohms) take the place of those its short-circuit data implies.
std::optional<std::pair<double, double>> stated_sequence(const model::Extras& e,
                                                         std::string_view r,
                                                         std::string_view x) {
  // Both halves must be readable. A resistance without its reactance counts as not stated, and the
  // caller then derives the pair from short-circuit data.
  auto rv = extra_number(e, r), xv = extra_number(e, x);
  if (!rv || !xv) return std::nullopt;
  return std::pair{*rv, *xv};
}

// An OpenDSS complex impedance a source states as a pair ("0.5, 2",
// "[0.5 2]"): its two numbers, none otherwise.
std::optional<std::pair<double, double>> stated_pair(const model::Extras& e, std::string_view key) {
  const Json* v = e.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view text = v->as_string();
  // Room for exactly two numbers. The count is tested before each store, so a third word ends the
  // parse with no result instead of writing past the array.
  double out[2];
  std::size_t n = 0;
  while (!text.empty()) {
    // Blanks, commas, brackets and quotes all separate words, so "[0.5 2]" and "0.5, 2" both give
    // 0.5 and 2.
    const std::size_t start = text.find_first_not_of(" \t,[]()\"'");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    // The last word has no separator after it; the search then returns npos, which the minimum
    // turns into the length of the text.
    const std::size_t end = std::min(text.find_first_of(" \t,[]()\"'"), text.size());
    if (n == 2) return std::nullopt;
    const std::string_view word = text.substr(0, end);
    double d = 0;
    const auto [at, ec] = std::from_chars(word.data(), word.data() + word.size(), d);
    // The number must fill the whole word and be finite, so a word such as "2j" rejects the pair
    // instead of being read as 2.
    if (ec != std::errc() || at != word.data() + word.size() || !std::isfinite(d))
      return std::nullopt;
    out[n++] = d;
    text.remove_prefix(end);
  }
  if (n != 2) return std::nullopt;
  return std::pair{out[0], out[1]};
}

// The sequence impedances a source states as the pairs z1 and z0 (z1
// standing for both without z0), when it states its impedance no other way
// and its negative sequence is its positive one: OpenDSS then takes them
// as stated.
struct PairImpedance {
  std::optional<std::pair<double, double>> z1, z0;
};
// Decides for both the matrices and the reporting of a source whether its z pairs are used.
// `write_sources` and `source_impedance` call it on the same extras, so that keys are left
// unreported only when their values were written.
std::optional<PairImpedance> pair_impedance(const model::Extras& e) {
  for (std::string_view k : {"r1", "x1", "r0", "x0", "mvasc3", "mvasc1", "isc3", "isc1", "puz1",
                             "puz0", "puz2", "x1r1", "x0r0"})
    if (e.find(k)) return std::nullopt;
  PairImpedance z{stated_pair(e, "z1"), stated_pair(e, "z0")};
  // A `z0` that is present but unreadable rejects everything; falling back to `z1` is meant for an
  // absent `z0` only.
  if (!z.z1 || (e.find("z0") && !z.z0)) return std::nullopt;
  // An unreadable `z2` compares unequal to `z1`, so it rejects the pairs just as a differing one
  // does.
  if (e.find("z2") && (!z.z1 || stated_pair(e, "z2") != z.z1)) return std::nullopt;
  if (!z.z0) z.z0 = z.z1;
  return z;
}

}  // namespace

// An OpenDSS switch line without `phases` on a one-node bus takes that node
// and then OpenDSS's default nodes (1, 2, 3 after node 1; 3, 2, 3 after node
// 3): its conductors on one terminal are in parallel, and a terminal that
// only this switch reaches on either side is held by nothing but the
// capacitance OpenDSS gives a switch, which a PMD switch does not carry
// (the node would float). A switch is written on its distinct terminals
// that something else holds, the conductors on one terminal as one.
namespace {

// Each kept group lists positions in the switch's original terminal maps. Its first position names
// the terminals and its size gives the number of parallel conductors, from which impedance and
// rating are worked out later.
struct SwitchConductors {
  std::vector<std::vector<std::size_t>> kept;  // per terminal written, its conductors
  std::vector<std::string> dropped;            // terminals left out
};

bool repeats_a_terminal(const model::TerminalMap& m) {
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (m[i] == m[j]) return true;
  return false;
}

// Bus (ASCII lower-cased) and terminal held by an element other than a
// switch, by grounding, or over switches by one of these: "bus\0terminal".
std::set<std::string> held_terminals(const model::MulticonductorNetworkTables& t) {
  std::set<std::string> held;
  // The zero character keeps the two parts apart: without it, terminal 12 of bus `a` and terminal
  // 2 of bus `a1` would share a key.
  auto key = [](const std::string& bus, const std::string& x) {
    return ascii_lower(bus) + '\0' + x;
  };
  auto add = [&](const std::string& bus, const model::TerminalMap& m) {
    for (const auto& x : m) held.insert(key(bus, x));
  };
  for (const auto& b : t.buses) add(b.id, b.grounded);
  model::for_each_element_terminal(
      t, [&](const std::string& bus, const auto& map) { add(bus, map); },
      /*with_switches=*/false);
  // Holds the switch connections as a graph with an edge in both directions, because a terminal on
  // either side can hold the one across the switch.
  std::map<std::string, std::vector<std::string>, std::less<>> joined;
  for (const auto& sw : t.switches)
    for (std::size_t i = 0; i < std::min(sw.terminal_map_from.size(), sw.terminal_map_to.size());
         ++i) {
      std::string a = key(sw.bus_from, sw.terminal_map_from[i]);
      std::string b = key(sw.bus_to, sw.terminal_map_to[i]);
      joined[a].push_back(b);
      joined[b].push_back(std::move(a));
    }
  std::vector<std::string> todo;
  // The search starts from terminals that are already held and touch a switch. Everything on the
  // list is thus a key of `joined`, which the unchecked lookup below relies on.
  for (const auto& [k, _] : joined)
    if (held.contains(k)) todo.push_back(k);
  while (!todo.empty()) {
    const std::string k = std::move(todo.back());
    todo.pop_back();
    // A terminal is queued only when its insertion is new, so each is visited at most once and a
    // loop of switches still ends.
    for (const std::string& n : joined.find(k)->second)
      if (held.insert(n).second) todo.push_back(n);
  }
  return held;
}

// Groups the conductors that join the same two terminals, then keeps the groups with something
// holding either end. Both maps must have the same length, which the caller checks, since one
// index runs over both.
SwitchConductors switch_conductors(const model::DistSwitch& sw,
                                   const std::set<std::string>& held) {
  SwitchConductors c;
  const auto& f = sw.terminal_map_from;
  const auto& to = sw.terminal_map_to;
  std::vector<std::vector<std::size_t>> all;
  for (std::size_t i = 0; i < f.size(); ++i) {
    // The size of `all` stands for "no group yet". With both maps reading 3, 2, 3, conductor 2
    // joins conductor 0 and the groups are {0, 2} and {1}.
    std::size_t g = all.size();
    for (std::size_t j = 0; j < all.size(); ++j)
      if (f[all[j][0]] == f[i] && to[all[j][0]] == to[i]) g = j;
    if (g == all.size()) all.emplace_back();
    all[g].push_back(i);
  }
  const std::string from_bus = ascii_lower(sw.bus_from), to_bus = ascii_lower(sw.bus_to);
  for (auto& g : all) {
    const std::size_t i = g[0];
    // One held end is enough, as the closed or open switch then connects the other end to
    // something that exists.
    if (held.contains(from_bus + '\0' + std::string(f[i])) ||
        held.contains(to_bus + '\0' + std::string(to[i])))
      c.kept.push_back(std::move(g));
    else
      c.dropped.push_back(std::string(f[i]));
  }
  // A switch with no held terminal still keeps its first group, so it is not written without
  // conductors. As all groups were dropped in order, the first dropped name belongs to that group
  // and has to go from the list. `all[0]` is still intact, since groups are moved only when kept.
  if (c.kept.empty()) {
    c.kept.push_back(all[0]);
    c.dropped.erase(c.dropped.begin());
  }
  return c;
}

// Puts merging and leaving out into a single finding per switch, naming terminals as the model
// does and not by their written numbers.
void note_repeated_switch_terminals(PmdWriter& writer, const model::DistSwitch& sw,
                                    const SwitchConductors& c, const std::string& label) {
  auto list = [](const auto& items, auto text) {
    std::string out;
    for (const auto& x : items) out += (out.empty() ? "" : ", ") + text(x);
    return out;
  };
  auto same = [](const std::string& x) { return x; };
  std::string message = label;
  if (repeats_a_terminal(sw.terminal_map_from) || repeats_a_terminal(sw.terminal_map_to))
    message += ": connections [" + list(sw.terminal_map_from, same) +
               "] repeat a terminal (OpenDSS's default nodes after a one-node bus); written on [" +
               list(c.kept, [&](const auto& g) { return std::string(sw.terminal_map_from[g[0]]); }) +
               "], the conductors on one terminal as one";
  // An unchanged message length means the first part was not added, which decides between a colon
  // after the label and a semicolon after that part.
  if (!c.dropped.empty())
    message += std::string(message.size() == label.size() ? ":" : ";") + " terminals [" +
               list(c.dropped, same) +
               "] only this switch reaches, held by the capacitance OpenDSS gives a switch, "
               "which has no place on a PMD switch, are left out";
  writer.findings.push(codes::EMIT_PMD_FIELD_DROPPED, message);
}

// Whether an OpenDSS switch line has more capacitance than OpenDSS gives a
// switch of its own (1.1 and 1 pF: c1 and c0 of 1.1 and 1 nF per unit over
// 0.001 units), by a length or values stated after switch=yes.
bool stated_switch_capacitance(const model::Extras& extras, double length) {
  // Unstated values take the defaults, so a plain switch with length 0.001 gives exactly the
  // limits and is not named, while the same switch with length 1 gives 1.1 against 0.0011 and is.
  // The small factor in `kOver` absorbs rounding in the product.
  const double c1 = extra_number(extras, "c1").value_or(1.1);
  const double c0 = extra_number(extras, "c0").value_or(1.0);
  constexpr double kOver = 1 + 1e-9;
  return std::fabs(c1 * length) > 1.1e-3 * kOver || std::fabs(c0 * length) > 1e-3 * kOver;
}

// Gathers all affected switches into one finding with a count and a sample, so a large feeder does
// not produce one per switch.
void note_switch_capacitance(PmdWriter& writer, const std::vector<std::string>& names) {
  if (names.empty()) return;
  const std::string sample = core::text::sample_list(names);
  writer.findings.push(codes::EMIT_PMD_FIELD_DROPPED,
                       "switch: the capacitance of an OpenDSS switch line (`c1`, `c0` over its "
                       "length) has no place on a PMD switch; dropped from " +
                           core::num::u64_text(names.size()) + " switches (" + sample + ")");
}

}  // namespace

// Writes the `line` and `switch` tables, each only when the network has such elements. Lines take
// their impedance from a line code, by reference or inline; switches always carry their own
// matrices.
void write_lines_switches(PmdWriter& writer, const model::MulticonductorNetwork& network,
                          JsonObject& document) {
  const auto& t = network.tables();
  if (!t.lines.empty()) {
    std::map<std::string, const model::DistLineCode*, std::less<>> index;
    // Names are compared without regard to ASCII case, and of two codes whose names agree that way
    // the first is used.
    for (const auto& lc : t.linecodes) index.try_emplace(ascii_lower(lc.name), &lc);
    ElementTable lines;
    for (const auto& line : t.lines) {
      const std::string label = "line " + line.name;
      JsonObject o;
      o.insert_or_assign("f_bus", Json(unicode_lower(line.bus_from)));
      o.insert_or_assign("t_bus", Json(unicode_lower(line.bus_to)));
      o.insert_or_assign("f_connections",
                         int_list_to_json(terminal_numbers(writer, line.terminal_map_from, label)));
      o.insert_or_assign("t_connections",
                         int_list_to_json(terminal_numbers(writer, line.terminal_map_to, label)));
      o.insert_or_assign("length", number(line.length));
      const Json* flag = line.extras.find("pmd_inline");
      const bool inline_z = flag && flag->is_bool() && flag->as_bool();
      auto found = index.find(ascii_lower(line.linecode));
      // Inline writing needs both the flag and a code to copy from. `write_engineering` leaves a
      // code out of the table when all its lines carry the flag, so these matrices are then the
      // only place its impedance appears.
      if (inline_z && found != index.end()) {
        const model::DistLineCode& lc = *found->second;
        linecode_matrices(o, lc, t.base_frequency);
        if (lc.i_max) o.insert_or_assign("cm_ub", float_list(*lc.i_max));
        if (lc.s_max) o.insert_or_assign("sm_ub", float_list(*lc.s_max));
      } else {
        if (inline_z)
          writer.findings.push(codes::EMIT_PMD_VALUE_SUBSTITUTED,
                               label + ": linecode `" + line.linecode +
                                   "` is missing; emitted the reference instead of inline "
                                   "impedance");
        o.insert_or_assign("linecode", Json(unicode_lower(line.linecode)));
      }
      // Written after the code's ratings on purpose: the line's own limits replace those copied
      // from an inline code, and for a referenced code they stand beside the reference.
      if (line.i_max) o.insert_or_assign("cm_ub", float_list(*line.i_max));
      if (line.s_max) o.insert_or_assign("sm_ub", float_list(*line.s_max));
      o.insert_or_assign("status", status_value(line.extras));
      o.insert_or_assign("source_id", Json("line." + unicode_lower(line.name)));
      report_dropped_extras(writer, line.extras, {"units"}, label);
      lines.put(writer, unicode_lower(line.name), label, Json(std::move(o)));
    }
    document.insert_or_assign("line", lines.take());
  }
  if (!t.switches.empty()) {
    ElementTable switches;
    // Worked out at the first switch that needs it and then shared, because it walks the whole
    // network and does not depend on the switch.
    std::optional<std::set<std::string>> held;
    std::vector<std::string> charged;
    for (const auto& sw : t.switches) {
      const std::string label = "switch " + sw.name;
      const bool dss_switch = t.source_format == model::DistSourceFormat::Dss;
      std::optional<SwitchConductors> fill;
      // Merging applies to networks read from OpenDSS only. Elsewhere a repeated terminal is
      // written as it stands, and maps of unequal length are left alone because conductors cannot
      // be paired.
      if (dss_switch && sw.terminal_map_from.size() == sw.terminal_map_to.size()) {
        if (!held) held = held_terminals(t);
        fill = switch_conductors(sw, *held);
        // If nothing merges and nothing is left out, `fill` is emptied, so that an ordinary switch
        // takes the plain path below and gets no finding.
        if (fill->dropped.empty() && fill->kept.size() == sw.terminal_map_from.size())
          fill.reset();
      }
      model::TerminalMap from = sw.terminal_map_from, to = sw.terminal_map_to;
      if (fill) {
        from.clear(), to.clear();
        // The first conductor of each group stands for it, so both lists shrink together and stay
        // paired.
        for (const auto& g : fill->kept)
          from.push_back(sw.terminal_map_from[g[0]]), to.push_back(sw.terminal_map_to[g[0]]);
      }
      // Counts the conductors that are written, after merging, so that the matrices match the
      // connection lists up to the maximum.
      const std::size_t n = clamp_conductor_count(writer, from.size(), label);
      JsonObject o;
      o.insert_or_assign("f_bus", Json(unicode_lower(sw.bus_from)));
      o.insert_or_assign("t_bus", Json(unicode_lower(sw.bus_to)));
      o.insert_or_assign("f_connections", int_list_to_json(terminal_numbers(writer, from, label)));
      o.insert_or_assign("t_connections", int_list_to_json(terminal_numbers(writer, to, label)));
      const Json zeros = matrix_to_columns(square(n));
      // An OpenDSS switch is a line of 0.001 units of its sequence
      // impedances: 1 + j1 ohm unless stated after `switch=y`, which its
      // length may be too (in the units of the impedances). The k
      // conductors of one terminal in parallel carry equal currents: their
      // self impedance is (self + (k - 1) mutual) / k.
      const double length = extra_number(sw.extras, "length").value_or(0.001);
      auto dss_switch_matrix = [&](std::string_view k1, std::string_view k0) {
        const double z1 = extra_number(sw.extras, k1).value_or(1.0) * length;
        const double z0 = extra_number(sw.extras, k0).value_or(1.0) * length;
        // Converts sequence values to phase values. With z1 of 1 and z0 of 4 after scaling by the
        // length, mutual is 1 and self is 2; two parallel conductors then give (2 + 1) / 2 = 1.5
        // on the diagonal.
        const double mutual = (z0 - z1) / 3.0, self = (z1 + z1 + z0) / 3.0;
        Matrix m(n, model::Floats(n, mutual));
        for (std::size_t i = 0; i < n; ++i) {
          const double k = fill && i < fill->kept.size() ? double(fill->kept[i].size()) : 1.0;
          m[i][i] = (self + (k - 1) * mutual) / k;
        }
        return matrix_to_columns(m);
      };
      // A matrix kept from a PMD document is written back before any computed one. `rs` and `xs`
      // are decided separately, so one may be kept while the other is computed.
      if (const Json* rs = sw.extras.find("pmd_rs")) {
        o.insert_or_assign("rs", *rs);
      } else {
        o.insert_or_assign("rs", dss_switch ? dss_switch_matrix("r1", "r0")
                                            : matrix_to_columns(square(n, kSwitchResistance)));
      }
      if (const Json* xs = sw.extras.find("pmd_xs")) {
        o.insert_or_assign("xs", *xs);
      } else {
        // Outside OpenDSS a switch gets a small resistance but no reactance, whereas an OpenDSS
        // switch gets both from its sequence values.
        o.insert_or_assign("xs", dss_switch ? dss_switch_matrix("x1", "x0") : zeros);
      }
      for (std::string_view key : {"g_fr", "g_to", "b_fr", "b_to"})
        o.insert_or_assign(std::string(key), zeros);
      if (fill) note_repeated_switch_terminals(writer, sw, *fill, label);
      if (sw.i_max && fill) {
        // Conductors in parallel carry the sum of their ratings.
        model::Floats rating;
        for (const auto& g : fill->kept) {
          double sum = 0;
          // A position beyond the end of the rating list adds nothing. Two merged conductors of
          // 400 A each give one rating of 800 A.
          for (std::size_t i : g) sum += i < sw.i_max->size() ? (*sw.i_max)[i] : 0.0;
          rating.push_back(sum);
        }
        o.insert_or_assign("cm_ub", float_list(rating));
      } else if (sw.i_max) {
        o.insert_or_assign("cm_ub", float_list(*sw.i_max));
      }
      o.insert_or_assign("state", Json(sw.open ? "OPEN" : "CLOSED"));
      o.insert_or_assign("dispatchable", Json("YES"));
      o.insert_or_assign("status", status_value(sw.extras));
      o.insert_or_assign("source_id", Json("line." + unicode_lower(sw.name)));
      // The capacitance over a length or of values stated after switch=yes
      // is named below.
      if (dss_switch && stated_switch_capacitance(sw.extras, length)) charged.push_back(sw.name);
      // No key is passed as consumed, so a stated `length` or `r1` is still reported although its
      // value went into the matrices.
      report_dropped_extras(writer, sw.extras, {}, label);
      switches.put(writer, unicode_lower(sw.name), label, Json(std::move(o)));
    }
    note_switch_capacitance(writer, charged);
    document.insert_or_assign("switch", switches.take());
  }
}

namespace {

using BusIndex = std::map<std::string, const model::DistBus*, std::less<>>;

// Wye and delta are written as such. A single-phase load has to be judged by its last terminal:
// connected to 1 and 4 on a bus that grounds 4 it is WYE, connected to 1 and 2 it is DELTA. An
// empty map or an unknown bus gives DELTA.
std::string_view load_configuration(const model::DistLoad& load, const BusIndex& buses) {
  switch (load.configuration) {
    case model::DistConfiguration::Wye:
      return "WYE";
    case model::DistConfiguration::Delta:
      return "DELTA";
    case model::DistConfiguration::SinglePhase:
      break;
  }
  if (load.terminal_map.empty()) return "DELTA";
  auto it = buses.find(ascii_lower(load.bus));
  if (it == buses.end()) return "DELTA";
  const auto& g = it->second->grounded;
  return std::find(g.begin(), g.end(), load.terminal_map.back()) != g.end() ? "WYE" : "DELTA";
}

bool matches(double a, double b) {
  // Spelled out for clarity of the rule that NaN matches nothing. The tolerance is relative, but
  // never below 1e-9 in absolute terms, so values near zero can still match.
  if (std::isnan(a) || std::isnan(b)) return false;
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// The seventh number of an OpenDSS `zipv` kept as written, else 0.
double zipv_cutoff(const model::Extras& extras) {
  const Json* z = extras.find("zipv");
  if (!z || !z->is_string()) return 0.0;
  const std::string& t = z->as_string();
  std::vector<double> found;
  // Scans the text for numbers whatever stands between them: where no number starts, it moves on
  // by one character. `end` always passes `c` after a number, so the loop ends at the terminator.
  for (const char* c = t.c_str(); *c;) {
    char* end = nullptr;
    const double v = std::strtod(c, &end);
    if (end != c) {
      found.push_back(v);
      c = end;
    } else {
      ++c;
    }
  }
  // The first six numbers are the shares, which come from the model; only the seventh is taken
  // from the text, and only if it is finite.
  return found.size() >= 7 && std::isfinite(found[6]) ? found[6] : 0.0;
}

// Prefers the kept `kv` as long as it still agrees with the model's voltages, so an unchanged load
// is written back in its original form. Once the voltages have been edited, the comparison fails
// and the model's values are written instead.
void load_vm_nom(const model::DistLoad& load, JsonObject& o, const model::Floats& v) {
  if (const Json* kv = load.extras.find("kv")) {
    // With no voltage in the model there is nothing to compare with, and the kept value is the
    // only one available.
    if (v.empty()) {
      o.insert_or_assign("vm_nom", *kv);
      return;
    }
    std::optional<double> k;
    if (kv->is_number()) {
      k = kv->number_f64();
    } else if (kv->is_string()) {
      k = extra_number(load.extras, "kv");
    }
    if (k) {
      // One number must match every phase: `kv` 7.2 stands for voltages of 7200 and 7200 and is
      // written as a single value, not as a list.
      bool all = true;
      for (double x : v) all = all && matches(x, 1000.0 * *k);
      if (all) {
        o.insert_or_assign("vm_nom", number(*k));
        return;
      }
    } else if (kv->is_array()) {
      std::vector<double> nums;
      for (const Json& e : kv->as_array())
        if (e.is_number()) nums.push_back(e.number_f64());
      bool ok = false;
      // A list of one number is treated as a common value for all phases; a longer one must match
      // position by position and have the same length as the voltages.
      if (nums.size() == 1) {
        ok = true;
        for (double x : v) ok = ok && matches(x, 1000.0 * nums[0]);
      } else if (nums.size() == v.size()) {
        ok = true;
        for (std::size_t i = 0; i < v.size(); ++i) ok = ok && matches(v[i], 1000.0 * nums[i]);
      }
      if (ok) {
        o.insert_or_assign("vm_nom", *kv);
        return;
      }
    }
  }
  // Reached with no usable `kv`. Without voltages the field is omitted; with one it is a plain
  // number, and with several a list in kV.
  if (v.empty()) return;
  if (v.size() == 1) {
    o.insert_or_assign("vm_nom", number(v[0] / 1000.0));
  } else {
    Json::Array a;
    for (double x : v) a.push_back(number(x / 1000.0));
    o.insert_or_assign("vm_nom", Json(std::move(a)));
  }
}

// Scales volts, watts or vars to their kilo units, one entry per value. It goes through `number`,
// so a value that is not finite becomes null in the list.
Json per_kilo(const model::Floats& v) {
  Json::Array a;
  a.reserve(v.size());
  for (double x : v) a.push_back(number(x / 1000.0));
  return Json(std::move(a));
}

void write_loads(PmdWriter& writer, const model::MulticonductorNetworkTables& t,
                 JsonObject& document) {
  BusIndex buses;
  // An index by ASCII lower-cased name, needed for the grounding test of single-phase loads. The
  // first bus of a name is the one found.
  for (const auto& b : t.buses) buses.try_emplace(ascii_lower(b.id), &b);
  ElementTable loads;
  for (const auto& load : t.loads) {
    const std::string label = "load " + load.name;
    auto numbers = terminal_numbers(writer, load.terminal_map, label);
    JsonObject o;
    o.insert_or_assign("configuration", Json(load_configuration(load, buses)));
    o.insert_or_assign("connections", int_list_to_json(numbers));
    o.insert_or_assign("pd_nom", per_kilo(load.p_nom));
    o.insert_or_assign("qd_nom", per_kilo(load.q_nom));
    o.insert_or_assign("bus", Json(unicode_lower(load.bus)));
    load_vm_nom(load, o, model::voltage_model_v_nom(load.voltage_model));
    // This text stays for constant power and also for any model that the branches below cannot
    // express, so a load always has a model the document knows.
    std::string_view model_text = "POWER";
    if (std::holds_alternative<model::ConstantCurrentModel>(load.voltage_model)) {
      model_text = "CURRENT";
    } else if (std::holds_alternative<model::ConstantImpedanceModel>(load.voltage_model)) {
      model_text = "IMPEDANCE";
    } else if (const auto* zip = std::get_if<model::ZipModel>(&load.voltage_model)) {
      model_text = "ZIPV";
      const model::ZipShares& s = *zip->shares;
      // All six lists must have an entry, because the first of each is read without a further
      // check. With some filled and some empty the shares are reported as dropped, and with all
      // empty no finding is made, though the model still reads ZIPV.
      if (!s.alpha_z.empty() && !s.alpha_i.empty() && !s.alpha_p.empty() && !s.beta_z.empty() &&
          !s.beta_i.empty() && !s.beta_p.empty()) {
        // PMD's `zipv`, as OpenDSS's: the Z, I and P shares of P, then of
        // Q, then the cutoff voltage (the one the source states, else 0).
        Json::Array z;
        for (double v : {s.alpha_z[0], s.alpha_i[0], s.alpha_p[0], s.beta_z[0], s.beta_i[0],
                         s.beta_p[0], zipv_cutoff(load.extras)})
          z.push_back(number(v));
        o.insert_or_assign("zipv", Json(std::move(z)));
      } else if (!s.alpha_z.empty() || !s.alpha_i.empty() || !s.alpha_p.empty() ||
                 !s.beta_z.empty() || !s.beta_i.empty() || !s.beta_p.empty()) {
        writer.findings.push(codes::EMIT_PMD_FIELD_DROPPED,
                             label + ": zip coefficients have no ENGINEERING field; dropped");
      }
    } else if (const auto* xm = std::get_if<model::ExponentialModel>(&load.voltage_model)) {
      // PMD's EXPONENTIAL holds one exponent of P and one of Q per load.
      if (const auto gamma = model::uniform_exponents(*xm)) {
        model_text = "EXPONENTIAL";
        o.insert_or_assign("pd_exp", number(gamma->first));
        o.insert_or_assign("qd_exp", number(gamma->second));
      } else {
        writer.findings.push(codes::EMIT_PMD_VALUE_SUBSTITUTED,
                             label +
                                 ": exponential load model has no ENGINEERING field; emitted "
                                 "POWER");
      }
    }
    o.insert_or_assign("model", Json(model_text));
    // A constant power load may come from an OpenDSS model number other than 1 that was read as
    // constant power; the difference would be lost silently without this finding.
    if (std::holds_alternative<model::ConstantPowerModel>(load.voltage_model))
      if (auto m = extra_number(load.extras, "model"); m && *m != 1.0)
        writer.findings.push(codes::EMIT_PMD_VALUE_SUBSTITUTED,
                             label + ": OpenDSS load model " + core::num::plain(*m) +
                                 " has no ENGINEERING field; emitted POWER");
    o.insert_or_assign("dispatchable", Json("NO"));
    o.insert_or_assign("status", status_value(load.extras));
    o.insert_or_assign("source_id", Json("load." + unicode_lower(load.name)));
    // A `zipv` text is carried by the zipv written (its cutoff); any other
    // is reported.
    const Json* zipv_text = o.find("zipv") ? load.extras.find("zipv") : nullptr;
    if (zipv_text && zipv_text->is_string())
      report_dropped_extras(writer, load.extras, {"kv", "model", "pf", "zipv"}, label);
    else
      report_dropped_extras(writer, load.extras, {"kv", "model", "pf"}, label);
    loads.put(writer, unicode_lower(load.name), label, Json(std::move(o)));
  }
  document.insert_or_assign("load", loads.take());
  // OpenDSS holds a load at its model only within its voltage band; loads
  // stating the band had it reported with their extras above.
  if (const auto band = model::loads_on_default_band(t); band.count)
    writer.findings.push(codes::EMIT_PMD_FIELD_DROPPED,
                         "load: the OpenDSS voltage band (vminpu 0.95, vmaxpu 1.05 when not "
                         "stated) has no ENGINEERING field; " +
                             core::num::u64_text(band.count) +
                             " loads keep their model at every voltage (" + band.sample + ")");
}

void write_generators(PmdWriter& writer, const model::MulticonductorNetworkTables& t,
                      JsonObject& document) {
  ElementTable gens;
  for (const auto& g : t.generators) {
    const std::string label = "generator " + g.name;
    JsonObject o;
    o.insert_or_assign("bus", Json(unicode_lower(g.bus)));
    o.insert_or_assign("connections",
                       int_list_to_json(terminal_numbers(writer, g.terminal_map, label)));
    // Anything but delta is written as WYE, single-phase machines included.
    o.insert_or_assign("configuration",
                       Json(g.configuration == model::DistConfiguration::Delta ? "DELTA" : "WYE"));
    o.insert_or_assign("pg", per_kilo(g.p_nom));
    o.insert_or_assign("qg", per_kilo(g.q_nom));
    // Bounds are written only when the model has them; an absent field leaves the side unbounded,
    // where a zero would pin the machine.
    if (g.q_min) o.insert_or_assign("qg_lb", per_kilo(*g.q_min));
    if (g.q_max) o.insert_or_assign("qg_ub", per_kilo(*g.q_max));
    if (g.p_min) o.insert_or_assign("pg_lb", per_kilo(*g.p_min));
    if (g.p_max) o.insert_or_assign("pg_ub", per_kilo(*g.p_max));
    if (g.cost)
      writer.findings.push(codes::EMIT_PMD_FIELD_DROPPED,
                           label + ": generation cost has no ENGINEERING field; dropped");
    if (g.s_max)
      writer.findings.push(codes::EMIT_PMD_FIELD_DROPPED,
                           label + ": `s_max` has no ENGINEERING generator mapping yet; dropped");
    if (g.i_max)
      writer.findings.push(codes::EMIT_PMD_FIELD_DROPPED,
                           label + ": `i_max` has no ENGINEERING generator mapping yet; dropped");
    o.insert_or_assign("control_mode", Json("FREQUENCYDROOP"));
    o.insert_or_assign("status", status_value(g.extras));
    o.insert_or_assign("source_id", Json("generator." + unicode_lower(g.name)));
    // The way back takes the generator's kv from its bus: a kv that differs
    // (a 12.47 kV machine on a 115 kV bus) is lost, so it is named.
    report_dropped_extras(writer, g.extras, {}, label);
    gens.put(writer, unicode_lower(g.name), label, Json(std::move(o)));
  }
  document.insert_or_assign("generator", gens.take());
}

// Adds one two-terminal branch to a nodal matrix. For x of 2 between terminals 0 and 1 the
// diagonal entries gain 2 and the other two lose 2, so every row still sums to zero. The indices
// must differ, or the four additions cancel out. Repeated calls accumulate.
void stamp_branch(Matrix& m, std::size_t i, std::size_t j, double x) {
  m[i][i] += x;
  m[j][j] += x;
  m[i][j] -= x;
  m[j][i] -= x;
}

// Reads the kept connection text: a first letter d or the text `ll`, in either case, means DELTA.
// Everything else, including a missing or empty text, means WYE.
std::string_view shunt_configuration(const model::Extras& extras) {
  const Json* c = extras.find("conn");
  if (!c || !c->is_string() || c->as_string().empty()) return "WYE";
  const std::string& s = c->as_string();
  if (core::text::ascii_lower(s[0]) == 'd') return "DELTA";
  if (s.size() == 2 && core::text::ascii_lower(s[0]) == 'l' && core::text::ascii_lower(s[1]) == 'l')
    return "DELTA";
  return "WYE";
}

// Capacitors and general shunts go into the same table under their lower-cased names. A shunt
// named like a capacitor therefore replaces it, and the table reports the replaced one.
void write_shunts(PmdWriter& writer, const model::MulticonductorNetworkTables& t,
                  JsonObject& document) {
  ElementTable shunts;
  for (const auto& c : t.capacitors) {
    const std::string label = "capacitor " + c.name;
    Susceptance b = capacitor_susceptance(c);
    // A nonempty reason means there is no matrix, so the bank is skipped before anything is
    // written for it.
    if (!b.reason.empty()) {
      writer.findings.push(codes::EMIT_PMD_RECORD_DROPPED, label + ": " + b.reason + "; dropped");
      continue;
    }
    JsonObject o;
    o.insert_or_assign("bus", Json(unicode_lower(c.bus)));
    o.insert_or_assign("connections",
                       int_list_to_json(terminal_numbers(writer, c.terminal_map, label)));
    // A nameplate gives no losses, so the conductance is zero, sized to the terminal list like the
    // susceptance.
    o.insert_or_assign("gs", matrix_to_columns(square(c.terminal_map.size())));
    o.insert_or_assign("bs", matrix_to_columns(b.matrix));
    o.insert_or_assign("configuration",
                       Json(c.configuration == model::DistConfiguration::Delta ? "DELTA" : "WYE"));
    o.insert_or_assign("model", Json("CAPACITOR"));
    o.insert_or_assign("dispatchable", Json("NO"));
    o.insert_or_assign("status", status_value(c.extras));
    o.insert_or_assign("source_id", Json("capacitor." + unicode_lower(c.name)));
    report_dropped_extras(writer, c.extras, {}, label);
    shunts.put(writer, unicode_lower(c.name), label, Json(std::move(o)));
  }
  for (const auto& s : t.shunts) {
    const std::string label = "shunt " + s.name;
    JsonObject o;
    o.insert_or_assign("bus", Json(unicode_lower(s.bus)));
    o.insert_or_assign("connections",
                       int_list_to_json(terminal_numbers(writer, s.terminal_map, label)));
    o.insert_or_assign("gs", matrix_to_columns(s.g));
    o.insert_or_assign("bs", matrix_to_columns(s.b));
    o.insert_or_assign("configuration", Json(shunt_configuration(s.extras)));
    o.insert_or_assign("model", Json("CAPACITOR"));
    o.insert_or_assign("dispatchable", Json("NO"));
    o.insert_or_assign("status", status_value(s.extras));
    o.insert_or_assign("source_id", Json("capacitor." + unicode_lower(s.name)));
    report_dropped_extras(writer, s.extras, {"kv", "kvar", "conn"}, label);
    shunts.put(writer, unicode_lower(s.name), label, Json(std::move(o)));
  }
  if (!shunts.empty()) document.insert_or_assign("shunt", shunts.take());
}

void write_sources(PmdWriter& writer, const model::MulticonductorNetworkTables& t,
                   JsonObject& document) {
  ElementTable sources;
  for (const auto& s : t.sources) {
    const std::string label = "voltage source " + s.name;
    auto numbers = terminal_numbers(writer, s.terminal_map, label);
    const std::size_t n = clamp_conductor_count(writer, s.terminal_map.size(), label);
    JsonObject o;
    o.insert_or_assign("bus", Json(unicode_lower(s.bus)));
    o.insert_or_assign("connections", int_list_to_json(numbers));
    o.insert_or_assign("configuration", Json("WYE"));
    o.insert_or_assign("vm", per_kilo(s.v_magnitude));
    // Angles are held in radians and the factor is 180 / pi, so 2.0944 is written as about 120
    // degrees.
    o.insert_or_assign("va", float_list(s.v_angle, 57.29577951308232));
    const Json* rs = s.extras.find("rs");
    const Json* xs = s.extras.find("xs");
    // Both kept matrices are needed to write them back. If one is missing, both are computed, so
    // that resistance and reactance always come from the same origin.
    if (rs && xs) {
      o.insert_or_assign("rs", *rs);
      o.insert_or_assign("xs", *xs);
    } else {
      auto [r, x] = source_impedance(s, n);
      const auto pairs = pair_impedance(s.extras);
      // A stated impedance counts as data even when its numbers are zero, so a source deliberately
      // given zero impedance is not reported as having no short-circuit data.
      bool nonzero = pairs || (stated_sequence(s.extras, "r1", "x1") &&
                               stated_sequence(s.extras, "r0", "x0"));
      for (const auto& row : r)
        for (double v : row)
          if (v != 0.0) nonzero = true;  // NaN included
      o.insert_or_assign("rs", matrix_to_columns(r));
      o.insert_or_assign("xs", matrix_to_columns(x));
      if (!nonzero)
        writer.findings.push(codes::EMIT_PMD_VALUE_DEFAULTED,
                             label +
                                 ": no short circuit data; emitted an ideal source (zero "
                                 "rs/xs)");
    }
    o.insert_or_assign("status", status_value(s.extras));
    o.insert_or_assign("source_id", Json("vsource." + unicode_lower(s.name)));
    // The pairs carried are not named.
    model::Extras rest;
    const model::Extras* named = &s.extras;
    if (!(rs && xs) && pair_impedance(s.extras)) {
      // The pairs are removed from a copy, because the network is read-only here. When they were
      // not used, the original extras go on and the pairs are reported.
      rest = s.extras;
      for (std::string_view k : {"z1", "z0", "z2"}) rest.erase(k);
      named = &rest;
    }
    report_dropped_extras(writer, *named,
                          {"basekv", "basemva", "pu", "angle", "mvasc1", "mvasc3", "x1r1", "x0r0",
                           "rs", "xs", "isc1", "isc3", "configuration", "r1", "x1", "r0", "x0"},
                          label);
    sources.put(writer, unicode_lower(s.name), label, Json(std::move(o)));
  }
  document.insert_or_assign("voltage_source", sources.take());
}

}  // namespace

// Spreads the bank's rated reactive power over its branches and stamps each as q / v^2. Callers
// must look at `reason` first: when it is set, the matrix is empty.
Susceptance capacitor_susceptance(const model::DistCapacitor& c) {
  const double q = c.q_rated, v = c.v_nom;
  const std::size_t n = c.terminal_map.size();
  Susceptance out;
  // Written as a negated condition so that NaN, which fails every comparison, is refused along
  // with zero and negative voltages.
  if (!(v > 0.0 && std::isfinite(v) && std::isfinite(q))) {
    out.reason = "nameplate q_rated or v_nom is missing or nonpositive";
    return out;
  }
  // A bank's matrix is as wide as its terminal list; beyond the conductor
  // maximum it would only cost memory no reader accepts.
  if (n > kMaxConductorCount) {
    out.reason = "bank maps " + core::num::u64_text(n) +
                 " terminals, more than the supported maximum of " +
                 core::num::u64_text(kMaxConductorCount);
    return out;
  }
  Matrix b = square(n);
  switch (c.configuration) {
    case model::DistConfiguration::Wye: {
      if (n < 2) {
        out.reason = "wye bank maps no phase terminal";
        return out;
      }
      // The last terminal is the neutral and all others are phases. `v_nom` is taken as line to
      // line, hence the division by the square root of 3. For 300000 var at 4160 V on four
      // terminals, each phase has 100000 var at 2401.8 V, giving about 0.01734 S.
      const double k = static_cast<double>(n - 1);
      const double vp = v / 1.7320508075688772;
      const double x = q / k / (vp * vp);
      for (std::size_t i = 0; i + 1 < n; ++i) stamp_branch(b, i, n - 1, x);
      break;
    }
    case model::DistConfiguration::Delta: {
      if (n < 2) {
        out.reason = "delta bank maps " + core::num::u64_text(n) + " terminals";
        return out;
      }
      // Two terminals have a single branch between them; going round the ring would stamp it
      // twice. From three on, each terminal joins the next and the last joins the first: 0-1, 1-2,
      // 2-0. Each branch sees the full `v_nom`.
      const std::size_t m = n == 2 ? 1 : n;
      const double x = q / static_cast<double>(m) / (v * v);
      for (std::size_t i = 0; i < m; ++i) stamp_branch(b, i, (i + 1) % n, x);
      break;
    }
    case model::DistConfiguration::SinglePhase: {
      // One branch needs exactly two terminals; the full rating and the full voltage belong to it.
      if (n != 2) {
        out.reason = "single phase bank maps " + core::num::u64_text(n) + " terminals";
        return out;
      }
      stamp_branch(b, 0, 1, q / (v * v));
      break;
    }
  }
  out.matrix = std::move(b);
  return out;
}

// Finds positive and zero sequence impedances, stated or derived from fault levels, and spreads
// them over an n by n matrix pair. `n` is the clamped terminal count, while the number of
// energized phases is counted separately from the magnitudes.
std::pair<Matrix, Matrix> source_impedance(const model::VoltageSource& s, std::size_t n) {
  std::size_t p = 0;
  for (double v : s.v_magnitude)
    if (v > 0.0) ++p;
  double basekv;
  if (auto kv = extra_number(s.extras, "basekv")) {
    basekv = *kv;
  } else if (!s.v_magnitude.empty()) {
    // Turns the phase voltage into the base the fault formulas use: 7200 V on three phases gives
    // 7.2 * 1.732 = 12.47 kV, and on a single phase it stays 7.2.
    basekv = s.v_magnitude[0] / 1000.0 * std::sqrt(static_cast<double>(p));
  } else {
    basekv = 0.0;
  }
  const auto pairs = pair_impedance(s.extras);
  // Accepted pairs come first, and they always supply both sequences. Otherwise each sequence is
  // looked up by itself, so one may be stated while the other is still derived.
  const auto seq1 = pairs ? pairs->z1 : stated_sequence(s.extras, "r1", "x1");
  const auto seq0 = pairs ? pairs->z0 : stated_sequence(s.extras, "r0", "x0");
  // Fault levels mean nothing without a voltage, so the result is zero matrices, unless both
  // sequences are stated and no voltage is needed. This also keeps the divisions by `basekv` below
  // away from zero.
  if (!(seq1 && seq0) && (s.v_magnitude.empty() || p == 0 || basekv <= 0.0))
    return {square(n), square(n)};
  double r1 = 0, x1 = 0, r0 = 0, x0 = 0;
  if (!(seq1 && seq0)) {
    // Short-circuit currents (OpenDSS `isc3`, `isc1`, amperes) stand for the
    // powers they give at the base voltage when no power is stated.
    auto power = [&](std::string_view mva, std::string_view amperes, double otherwise) {
      // A stated power wins over a current. At 12.47 kV, 10000 A gives 1.732 * 12.47 * 10000 /
      // 1000, about 216 MVA.
      if (auto p = extra_number(s.extras, mva)) return *p;
      if (auto i = extra_number(s.extras, amperes)) return 1.7320508075688772 * basekv * *i / 1000.0;
      return otherwise;
    };
    double mvasc3 = power("mvasc3", "isc3", 2000.0);
    double s1 = power("mvasc1", "isc1", 2100.0) * 1000.0;
    double x1r1 = extra_number(s.extras, "x1r1").value_or(4.0);
    double x0r0 = extra_number(s.extras, "x0r0").value_or(3.0);
    // A source of stated positive sequence impedance alone keeps the zero
    // sequence impedance OpenDSS made it with: that of the default source
    // (115 kV, mvasc3 2000, mvasc1 2100), whatever its own voltage.
    const bool powers = std::ranges::any_of(
        std::initializer_list<std::string_view>{"mvasc3", "mvasc1", "isc3", "isc1"},
        [&](std::string_view k) { return s.extras.find(k) != nullptr; });
    // Has to come before the calculations below, which read all five values. The positive sequence
    // worked out from them is replaced by the stated one at the end, so only the zero sequence of
    // this substitution remains.
    if (seq1 && !powers && !s.extras.find("r0") && !s.extras.find("x0"))
      basekv = 115.0, mvasc3 = 2000.0, s1 = 2100.0 * 1000.0, x1r1 = 4.0, x0r0 = 3.0;
    const double f = p == 1 ? 1.0 : 1.7320508075688772;
    const double i1 = s1 / (basekv * f);
    // For the defaults, 115^2 / 2000 gives 6.6125 ohms. Splitting it by an X/R of 4 gives x1 of
    // about 6.415 and r1 of about 1.604.
    const double z1 = basekv * basekv / mvasc3;
    x1 = z1 / std::sqrt(1.0 / (x1r1 * x1r1) + 1.0);
    r1 = x1 / x1r1;
    // This is the size of 2 * Z1 + Z0 that the single-phase fault current allows, about 18.893
    // ohms for the defaults. With x0 replaced by x0r0 * r0, setting the squared size equal to `d`
    // gives a quadratic in r0, whose coefficients are `a`, `b` and `c`.
    const double dd = basekv * 3.0 * 1000.0 / f / i1;
    const double d = dd * dd;
    const double a = 1.0 + x0r0 * x0r0;
    const double b = 4.0 * (r1 + x1 * x0r0);
    const double c = 4.0 * (x1 * x1 + r1 * r1) - d;
    double disc = b * b - (4.0 * a) * c;
    // The negated test catches a NaN as well as a negative discriminant; both are treated as zero,
    // so the square roots below stay real.
    if (!(disc >= 0.0)) disc = 0.0;
    const double root1 = (std::sqrt(disc) - b) / (2.0 * a);
    const double root2 = (-b - std::sqrt(disc)) / (2.0 * a);
    if (std::isnan(root1)) {
      r0 = root2;
    } else if (std::isnan(root2)) {
      r0 = root1;
    } else {
      // The larger root is the resistance wanted, the other being negative in the usual case. For
      // the defaults it is about 1.796, and x0 then comes to about 5.388. The tests above choose
      // the other root when one is NaN.
      r0 = std::max(root1, root2);
    }
    x0 = x0r0 * r0;
  }
  // Stated values replace derived ones only now, because the derivation of the zero sequence above
  // works with the derived positive sequence.
  if (seq1) std::tie(r1, x1) = *seq1;
  if (seq0) std::tie(r0, x0) = *seq0;
  // Every entry first gets the mutual value, then the loop overwrites the diagonal with the self
  // value. For the defaults the resistances are about 0.064 and 1.668; on three phases a row sums
  // to 1.668 + 2 * 0.064 = 1.796, which is r0 again.
  Matrix r(n, model::Floats(n, (r0 - r1) / 3.0));
  Matrix x(n, model::Floats(n, (x0 - x1) / 3.0));
  for (std::size_t i = 0; i < n; ++i) {
    r[i][i] = (r1 + r1 + r0) / 3.0;
    x[i][i] = (x1 + x1 + x0) / 3.0;
  }
  return {std::move(r), std::move(x)};
}

namespace {

// Adds up per-phase values; an empty list gives 0.
double sum_of(const model::Floats& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

// Photovoltaic resources as PMD's `solar`: their available power shared
// among their phases (`pg`, no reactive power), its bounds and their rating
// (`sm_ub`, kVA). A control profile has no place there (the resource is
// written at unity power factor), nor has any other kind of resource.
void write_solar(PmdWriter& writer, const model::MulticonductorNetworkTables& t,
                 JsonObject& document) {
  ElementTable solar;
  for (const auto& r : t.ibrs) {
    const std::string label = "ibr " + r.name;
    if (r.prime_mover != model::IbrPrimeMover::Pv) {
      writer.findings.push(codes::EMIT_PMD_RECORD_DROPPED,
                           label + ": inverter-based resource (" +
                               std::string(model::text(r.prime_mover)) +
                               ") is not converted to ENGINEERING; dropped from the output");
      continue;
    }
    // The number of ratings sets the number of phases, with at least one, so that the share below
    // is never divided by zero.
    const std::size_t k = std::max<std::size_t>(r.s_max.size(), 1);
    // Available power comes from `p_avail`, else from the sum of the upper limits, else it is
    // zero. 30000 W over three phases is written as 10 kW on each.
    const double avail = r.p_avail ? *r.p_avail : r.p_max ? sum_of(*r.p_max) : 0.0;
    const model::Floats pg(k, avail / static_cast<double>(k));
    JsonObject o;
    o.insert_or_assign("bus", Json(unicode_lower(r.bus)));
    o.insert_or_assign("connections",
                       int_list_to_json(terminal_numbers(writer, r.terminal_map, label)));
    o.insert_or_assign("configuration", Json("WYE"));
    o.insert_or_assign("pg", per_kilo(pg));
    o.insert_or_assign("qg", per_kilo(model::Floats(k, 0.0)));
    // The active power bounds are always written: without limits in the model they run from zero
    // up to the available share. The reactive bounds appear only when the model has them.
    o.insert_or_assign("pg_lb", per_kilo(r.p_min ? *r.p_min : model::Floats(k, 0.0)));
    o.insert_or_assign("pg_ub", per_kilo(r.p_max ? *r.p_max : pg));
    if (r.q_min) o.insert_or_assign("qg_lb", per_kilo(*r.q_min));
    if (r.q_max) o.insert_or_assign("qg_ub", per_kilo(*r.q_max));
    // One number for the whole unit, not a list: the phase ratings are added and scaled to kVA.
    o.insert_or_assign("sm_ub", number(sum_of(r.s_max) / 1000.0));
    o.insert_or_assign("status", status_value(r.extras));
    o.insert_or_assign("source_id", Json("pvsystem." + unicode_lower(r.name)));
    if (r.control_profile)
      writer.findings.push(codes::EMIT_PMD_FIELD_DROPPED,
                           label + ": `control_profile` (" + *r.control_profile +
                               ") has no ENGINEERING field; written at unity power factor");
    if (r.i_max)
      writer.findings.push(codes::EMIT_PMD_FIELD_DROPPED,
                           label + ": `i_max` has no ENGINEERING solar field; dropped");
    report_dropped_extras(writer, r.extras, {}, label);
    solar.put(writer, unicode_lower(r.name), label, Json(std::move(o)));
  }
  // The table is left out when no resource was converted, even if the network has resources of
  // other kinds.
  if (!solar.empty()) document.insert_or_assign("solar", solar.take());
}

}  // namespace

// Runs the bus-connected writers one after another on the same document. Load and generator tables
// appear only for networks that have such elements, the shunt and solar writers test their own
// tables, and `voltage_source` is written even when empty.
void write_bus_elements(PmdWriter& writer, const model::MulticonductorNetwork& network,
                        JsonObject& document) {
  const auto& t = network.tables();
  if (!t.loads.empty()) write_loads(writer, t, document);
  if (!t.generators.empty()) write_generators(writer, t, document);
  write_shunts(writer, t, document);
  write_sources(writer, t, document);
  write_solar(writer, t, document);
}

}  // namespace kelvane::dist::format::pmd::write
