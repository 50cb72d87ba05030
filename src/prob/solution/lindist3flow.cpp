/*
 * Checks solution values for the LinDist3Flow model against its instance, builds the maps from
 * names to rows, and compares line loading with ratings. Both constructors run
 * check_lindist3flow_values first, which tests column lengths and then builds the layout. The
 * power flow constructor goes on to compute limit checks when the run converged; the optimal power
 * flow one stores an objective instead. Bus names and linecode names are compared without regard
 * to ASCII case, and the other keys as written. A rating that is exceeded becomes a record, while
 * unusable data becomes an error.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "prob/solution/checks.hpp"
#include "prob/solution/solutions.hpp"

namespace kelvane::prob::solution {

namespace {

namespace codes = core::diagnostic::codes;
using core::error::Error;
using instance::LinDist3FlowOpfInstance;

// Changes only the bytes A to Z, by adding 32, so 'A' (65) becomes 'a' (97). The result does not
// depend on the locale, and bytes outside ASCII stay as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The size test is cheap and skips two string copies for most mismatches. It is valid because
// lower keeps the length.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

Error limit_invalid(std::string message) {
  return Error::from_registry(codes::BUILD_SOLUTION_LIMIT_CHECK_INVALID, message);
}

Error duplicate(std::string_view kind, std::string_view id) {
  return detail::duplicate_identity("duplicate " + std::string(kind) + " identity `" +
                                    std::string(id) + "`");
}

}  // namespace

// Finds a column by its name, matched exactly. The pointer refers into v, so it must not outlive
// v, and an unknown name gives nullptr.
const Column* lindist3flow_value(const LinDist3FlowOpfValues& v, std::string_view name) {
  // The order must follow kLinDist3FlowValueNames entry by entry, since the position found in that
  // list indexes this one. A new name there needs a column here at the same place.
  const Column* columns[] = {&v.terminal_voltage_magnitude_squared,
                             &v.line_active_power,
                             &v.line_reactive_power,
                             &v.generator_active_power,
                             &v.generator_reactive_power,
                             &v.source_active_power,
                             &v.source_reactive_power};
  for (std::size_t i = 0; i < std::size(kLinDist3FlowValueNames); ++i)
    if (kLinDist3FlowValueNames[i] == name) return columns[i];
  return nullptr;
}

std::string_view limit_kind_text(LinDist3FlowLimitKind kind) {
  switch (kind) {
    case LinDist3FlowLimitKind::line_apparent_power:
      return "line_apparent_power";
    case LinDist3FlowLimitKind::line_current_from:
      return "line_current_from";
    case LinDist3FlowLimitKind::line_current_to:
      return "line_current_to";
  }
  return "line_apparent_power";
}

Error missing_linecode_error(const dist::model::DistLine& line) {
  return limit_invalid("line `" + line.name + "` names missing linecode `" + line.linecode + "`");
}

Error missing_line_row_error(std::size_t row) {
  return limit_invalid("topology names missing line row " + std::to_string(row));
}

// Zero must be refused because the limit is later a divisor in the loading ratio. NaN and infinity
// fail the finite test.
Status check_limit_entry_positive(std::string_view label, std::size_t index, double value) {
  if (std::isfinite(value) && value > 0.0) return {};
  return limit_invalid(std::string(label) + " entry " + std::to_string(index) +
                       " must be finite and positive");
}

// Picks one source of ratings for a whole line: the line's own list if present, otherwise that of
// its linecode. The lists are not merged entry by entry. With neither, the result is count empty
// entries, meaning no limit. A list that is present but empty is not the same: for three
// conductors it fails with "has 0 entries, expected 3".
Result<std::vector<std::optional<double>>> resolve_conductor_limits(
    std::string_view label, const std::optional<std::vector<double>>& line_ratings,
    const std::optional<std::vector<double>>& linecode_ratings, std::size_t count) {
  const auto& used = line_ratings ? line_ratings : linecode_ratings;
  if (!used) return std::vector<std::optional<double>>(count);
  if (used->size() != count)
    return limit_invalid(std::string(label) + " has " + std::to_string(used->size()) +
                         " entries, expected " + std::to_string(count));
  std::vector<std::optional<double>> out;
  out.reserve(count);
  for (std::size_t i = 0; i < used->size(); ++i) {
    if (auto s = check_limit_entry_positive(label, i, (*used)[i]); !s) return std::move(s).error();
    out.emplace_back((*used)[i]);
  }
  return out;
}

// Terminals and conductors map to a single row, while generators and sources map to a first row
// and a length, because each takes as many rows as it has entries. Names are used as keys, so a
// repeat within a kind is an error.
Result<LinDist3FlowSolutionLayout> lindist3flow_identity_layout(
    const LinDist3FlowOpfInstance& instance) {
  LinDist3FlowSolutionLayout layout;
  const auto& topo = instance.topology;
  for (std::size_t r = 0; r < topo.nodes.size(); ++r) {
    const auto& [bus, terminal] = topo.nodes[r];
    // The bus name is lowered but the terminal is not, so "Bus1/1" and "bus1/1" collide. Lookups
    // must lower the bus name too.
    if (!layout.terminals.try_emplace({lower(bus), terminal}, r).second)
      return duplicate("terminal", bus + "/" + terminal);
  }
  for (std::size_t r = 0; r < topo.conductors.size(); ++r) {
    const auto& c = topo.conductors[r];
    if (!layout.line_conductors.try_emplace({c.line, c.conductor_position}, r).second)
      return duplicate("line conductor", c.line);
  }
  const auto& t = instance.prepared_base.network.tables();
  std::size_t first = 0;
  for (const auto& g : t.generators) {
    // Generators with 3, 1 and 2 entries get the ranges (0, 3), (3, 1) and (4, 2). The offset
    // therefore advances only after the range is stored.
    if (!layout.generators.try_emplace(g.name, first, g.p_nom.size()).second)
      return duplicate("generator", g.name);
    first += g.p_nom.size();
  }
  first = 0;
  for (const auto& s : t.sources) {
    if (!layout.voltage_sources.try_emplace(s.name, first, s.terminal_map.size()).second)
      return duplicate("voltage source", s.name);
    first += s.terminal_map.size();
  }
  return layout;
}

// The expected lengths are node and conductor counts, plus the summed entries of the generators
// and sources. These are the same sums that the layout turns into offsets, so a column that passes
// covers the ranges.
Result<LinDist3FlowSolutionLayout> check_lindist3flow_values(
    const LinDist3FlowOpfInstance& instance, const LinDist3FlowOpfValues& v) {
  const auto& t = instance.prepared_base.network.tables();
  std::size_t gens = 0, sources = 0;
  for (const auto& g : t.generators) gens += g.p_nom.size();
  for (const auto& s : t.sources) sources += s.terminal_map.size();
  const std::size_t nodes = instance.topology.nodes.size(),
                    conductors = instance.topology.conductors.size();
  const std::tuple<const char*, std::size_t, std::size_t> checks[] = {
      {"terminal squared voltage", v.terminal_voltage_magnitude_squared.size(), nodes},
      {"line active power", v.line_active_power.size(), conductors},
      {"line reactive power", v.line_reactive_power.size(), conductors},
      {"generator active power", v.generator_active_power.size(), gens},
      {"generator reactive power", v.generator_reactive_power.size(), gens},
      {"source active power", v.source_active_power.size(), sources},
      {"source reactive power", v.source_reactive_power.size(), sources}};
  for (const auto& [name, n, m] : checks)
    if (auto s = check_column_len(name, n, m); !s) return std::move(s).error();
  return lindist3flow_identity_layout(instance);
}

// Returns one record per limit that applies. Lines come in ascending table row, conductors by
// position, and for each conductor the apparent power precedes the from and to currents. The first
// unusable input ends the whole call with an error.
Result<std::vector<LinDist3FlowLimitCheck>> lindist3flow_limit_checks(
    const LinDist3FlowOpfInstance& instance, const LinDist3FlowOpfValues& v) {
  const auto& topo = instance.topology;
  const auto& t = instance.prepared_base.network.tables();
  // Tested again here because this function can be called by itself, and the loops below index
  // these columns by topology row.
  if (v.line_active_power.size() != topo.conductors.size() ||
      v.line_reactive_power.size() != topo.conductors.size() ||
      v.terminal_voltage_magnitude_squared.size() != topo.nodes.size())
    return limit_invalid("fixed-dispatch values do not match the topology node/conductor axes");
  std::map<std::pair<std::string, std::string>, std::size_t> node_index;
  // Lowered exactly as in the layout, so endpoints written in another case are still found. For a
  // repeated node the first row is kept.
  for (std::size_t r = 0; r < topo.nodes.size(); ++r)
    node_index.try_emplace({lower(topo.nodes[r].first), topo.nodes[r].second}, r);
  // (conductor position, line-conductor row) per line row, in list order.
  std::map<std::size_t, std::vector<std::pair<std::size_t, std::size_t>>> groups;
  for (std::size_t r = 0; r < topo.conductors.size(); ++r)
    groups[topo.conductors[r].source_line_row].emplace_back(topo.conductors[r].conductor_position,
                                                            r);
  std::vector<LinDist3FlowLimitCheck> out;
  for (auto& [row, pairs] : groups) {
    if (row >= t.lines.size()) return missing_line_row_error(row);
    const auto& line = t.lines[row];
    // Ratings are read by conductor position, whatever order the topology lists. A stable sort
    // keeps topology order for equal positions.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const dist::model::DistLineCode* code = nullptr;
    // The first linecode that matches is used. One must exist even if the line carries its own
    // ratings, since the absence is reported before any rating is resolved.
    for (const auto& lc : t.linecodes)
      if (ascii_iequal(lc.name, line.linecode)) {
        code = &lc;
        break;
      }
    if (!code) return missing_linecode_error(line);
    auto current = resolve_conductor_limits("line `" + line.name + "` current limit", line.i_max,
                                            code->i_max, pairs.size());
    if (!current) return std::move(current).error();
    auto apparent = resolve_conductor_limits("line `" + line.name + "` apparent-power limit",
                                             line.s_max, code->s_max, pairs.size());
    if (!apparent) return std::move(apparent).error();
    for (const auto& pair : pairs) {
      const std::size_t c = pair.first, r = pair.second;
      const double p = v.line_active_power[r], q = v.line_reactive_power[r];
      // A NaN would otherwise slip through, because a comparison such as ratio > 1.0 is false for
      // it and the conductor would look within its limit.
      if (!std::isfinite(p) || !std::isfinite(q))
        return limit_invalid("line `" + line.name + "` conductor " + std::to_string(c) +
                             " has non-finite power");
      // Apparent power is the length of (p, q): 3 and 4 give 5. hypot avoids the overflow that
      // squaring large values could cause.
      const double s = std::hypot(p, q);
      auto check = [&](LinDist3FlowLimitKind kind, double value, double limit) {
        // The limit is positive after resolve_conductor_limits, so the division is defined. A
        // value of 5 against a limit of 4 gives 1.25 and sets the flag; a ratio of exactly 1 does
        // not.
        const double ratio = value / limit;
        out.push_back({line.name, c, kind, value, limit, ratio, ratio > 1.0, false});
      };
      // Positions past the resolved lists carry no limit.
      if (c < apparent->size() && (*apparent)[c])
        check(LinDist3FlowLimitKind::line_apparent_power, s, *(*apparent)[c]);
      if (c < current->size() && (*current)[c]) {
        const auto& cond = topo.conductors[r];
        // Parent and child follow the direction of the topology, while from and to are the line's
        // own ends. A reversed conductor has its from end at the child, so the two are swapped to
        // label the currents correctly.
        const auto& from = cond.reversed ? cond.child : cond.parent;
        const auto& to = cond.reversed ? cond.parent : cond.child;
        for (auto [end, kind] : {std::pair{&from, LinDist3FlowLimitKind::line_current_from},
                                 std::pair{&to, LinDist3FlowLimitKind::line_current_to}}) {
          auto it = node_index.find({lower(end->first), end->second});
          const std::string name = end->first + "/" + end->second;
          if (it == node_index.end())
            return limit_invalid("line `" + line.name + "` endpoint `" + name +
                                 "` is absent from the node axis");
          const double w = v.terminal_voltage_magnitude_squared[it->second];
          // Written as a negated condition so that NaN is rejected along with zero and negative
          // values, before the square root and division below.
          if (!(std::isfinite(w) && w > 0.0))
            return limit_invalid("line `" + line.name + "` endpoint `" + name +
                                 "` has nonpositive or non-finite squared voltage");
          // The stored voltage is squared, so its root is taken first: s = 5 with w = 4 gives a
          // current of 2.5. The same s serves both ends, so the two currents differ only through
          // the voltages.
          check(kind, s / std::sqrt(w), *(*current)[c]);
        }
      }
    }
  }
  return out;
}

// Without an instance the values are measured against a default-built one. The check reads the
// instance and the values, so it has to finish before both are moved into the result.
Result<LinDist3FlowOpfSolution> new_lindist3flow_solution(LinDist3FlowOpfInstanceRef instance,
                                                          Termination termination,
                                                          LinDist3FlowOpfValues values,
                                                          double objective) {
  static const LinDist3FlowOpfInstance kEmpty;
  auto layout = check_lindist3flow_values(instance ? *instance : kEmpty, values);
  if (!layout) return std::move(layout).error();
  LinDist3FlowOpfSolution out;
  out.instance = std::move(instance);
  out.termination = termination;
  out.values = std::move(values);
  out.objective = objective;
  out.layout = std::move(*layout);
  return out;
}

Result<LinDist3FlowPfSolution> new_lindist3flow_pf_solution(LinDist3FlowPfInstanceRef instance,
                                                            Termination termination,
                                                            LinDist3FlowOpfValues values) {
  static const LinDist3FlowOpfInstance kEmpty;
  const auto& formulation = instance ? instance->formulation : kEmpty;
  auto layout = check_lindist3flow_values(formulation, values);
  if (!layout) return std::move(layout).error();
  std::vector<LinDist3FlowLimitCheck> checks;
  // Other terminations leave the list empty, so a failed run with unusable numbers can still be
  // stored. An empty list thus does not show that limits were met. For a converged run, an error
  // from the checks prevents the solution from being built, but an exceeded limit does not.
  if (termination == Termination::converged) {
    auto computed = lindist3flow_limit_checks(formulation, values);
    if (!computed) return std::move(computed).error();
    checks = std::move(*computed);
  }
  LinDist3FlowPfSolution out;
  out.instance = std::move(instance);
  out.termination = termination;
  out.values = std::move(values);
  out.limit_checks = std::move(checks);
  out.layout = std::move(*layout);
  return out;
}

}  // namespace kelvane::prob::solution
