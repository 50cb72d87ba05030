/*
 * Eliminates at most one neutral terminal per bus from a copy of a network, treating that neutral
 * as being at ground potential. reduce_neutrals chooses and checks the neutrals and plans the
 * lines on the untouched input, then rewrites line codes, elements, buses and terminal conventions
 * in the copy. The bus records in the KronReport drive the later steps, which also add their
 * actions and recoveries to it. Recorded positions count terminals before any removal, so each map
 * must be cut only once. A step stops at its first failure and may leave its tables half
 * rewritten; reduce_neutrals then discards the copy.
 */
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/text.hpp"
#include "dist/collect/findings.hpp"
#include "dist/kron/kron.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::kron {

using namespace model;
namespace codes = core::diagnostic::codes;
using core::num::u64_text;
using core::text::ascii_ieq;

namespace {

std::string tick(std::string_view s) {
  return "`" + std::string(s) + "`";
}

// NaN and negative infinity give false, so only an explicit "no limit" passes.
bool positive_infinity(double v) {
  return v == std::numeric_limits<double>::infinity();
}

}  // namespace

// The ascending order keeps the conductors in sequence: n = 4 and p = 1 give 0, 2, 3. A p outside
// the range removes nothing.
std::vector<std::size_t> retained_positions(std::size_t n, std::size_t p) {
  std::vector<std::size_t> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (i != p) out.push_back(i);
  return out;
}

Matrix select_submatrix(const Matrix& m, const std::vector<std::size_t>& positions) {
  Matrix out(positions.size(), std::vector<double>(positions.size(), 0.0));
  for (std::size_t a = 0; a < positions.size(); ++a)
    for (std::size_t b = 0; b < positions.size(); ++b) out[a][b] = m[positions[a]][positions[b]];
  return out;
}

namespace {

// The position of the label; the context text is built only for a failure.
template <class Context>
NeutralPosition find_pos(const TerminalMap& map, std::string_view label, const Context& context) {
  NeutralPosition r;
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i] != label) continue;
    // On a repeat, position still holds the first match, so callers must test failure before they
    // use position.
    if (r.position) {
      r.failure = context() + " repeats neutral terminal " + tick(label);
      return r;
    }
    r.position = i;
  }
  return r;
}

}  // namespace

NeutralPosition find_neutral_position(const TerminalMap& map, std::string_view label,
                                      std::string_view context) {
  return find_pos(map, label, [&] { return std::string(context); });
}

namespace {

// Removes the label; fails on a repeat or when nothing would remain.
struct Removal {
  // Stays false both when the label is absent and when the removal fails; only failure tells the
  // two apart.
  bool removed = false;
  StepFailure failure;
};
// Three outcomes: a failure, nothing removed because the label is absent, or removed. An absent
// label is no error, since an element need not connect to its bus's neutral.
template <class Context>
Removal remove_neutral_terminal(TerminalMap& map, std::string_view label, const Context& context) {
  auto found = find_pos(map, label, context);
  if (found.failure) return {false, found.failure};
  if (!found.position) return {};
  // Tested before the erase, so a refused map is left as it was.
  if (map.size() == 1)
    return {false, context() + " has no retained terminal after neutral elimination"};
  map.erase(map.begin() + static_cast<std::ptrdiff_t>(*found.position));
  return {true, {}};
}

// The neutral label of the reduced bus a reference names (ignoring ASCII
// case; the first record of an identifier), or null.
class NeutralLookup {
 public:
  // The map keeps pointers to the labels inside the given records, so that vector must outlive the
  // lookup and must not grow or change meanwhile.
  explicit NeutralLookup(const std::vector<KronNeutralBus>& buses) {
    map_.reserve(buses.size());
    for (const auto& b : buses) map_.try_emplace(fold(b.bus), &b.neutral_terminal);
  }
  // Lower-cases into a reused buffer to spare an allocation per lookup; the result must equal what
  // fold produced in the constructor, or no reference would match.
  const std::string* operator()(std::string_view ref) const {
    if (map_.empty()) return nullptr;
    key_.assign(ref);
    for (char& c : key_) c = core::text::ascii_lower(c);
    auto it = map_.find(key_);
    return it == map_.end() ? nullptr : it->second;
  }

 private:
  core::table::TextHashMap<const std::string*> map_;
  // Scratch space written by the const call operator, so one lookup must not be used from two
  // threads at once.
  mutable std::string key_;
};

// The index of the first entry of a table whose name folds to the key.
template <class T, class F>
core::table::TextHashMap<std::size_t> first_by_folded(const std::vector<T>& table, F name) {
  core::table::TextHashMap<std::size_t> out;
  out.reserve(table.size());
  // try_emplace leaves an existing entry alone, so among names that differ only in case the lowest
  // index wins.
  for (std::size_t i = 0; i < table.size(); ++i) out.try_emplace(fold(name(table[i])), i);
  return out;
}

// Drops entry q of a per-conductor current limit of exactly L entries; the
// entry must be +infinity. (An optional list or a box of one.)
template <class OptionalFloats>
bool drop_limit(OptionalFloats& limit, std::size_t length, std::size_t q) {
  // A missing limit, or one whose length is not the conductor count, is left untouched and counts
  // as success: with length 4, a list of 3 entries is taken to have no neutral entry.
  if (!limit || limit->size() != length) return true;
  // A finite limit on the neutral would be lost with its conductor, so the caller has to refuse
  // the reduction.
  if (!positive_infinity((*limit)[q])) return false;
  limit->erase(limit->begin() + static_cast<std::ptrdiff_t>(q));
  return true;
}

// Unlike drop_limit this drops the entry whatever its value; lists of another length stay as they
// are.
template <class OptionalFloats>
void drop_entry(OptionalFloats& list, std::size_t length, std::size_t q) {
  if (list && list->size() == length) list->erase(list->begin() + static_cast<std::ptrdiff_t>(q));
}
// The same rule for a plain list, which has no absent state to test.
void drop_entry(Floats& list, std::size_t length, std::size_t q) {
  if (list.size() == length) list.erase(list.begin() + static_cast<std::ptrdiff_t>(q));
}

// Gives the first problem as a message that names the owner. The shape is settled first, because
// the arithmetic and select_submatrix index the rows without a bounds check.
StepFailure check_square(const Matrix& m, std::size_t n, const std::string& what,
                         const std::string& owner) {
  bool shape = m.size() == n;
  // The loop ends at the first row of the wrong length, as shape is part of its condition.
  for (std::size_t i = 0; shape && i < m.size(); ++i) shape = m[i].size() == n;
  if (!shape)
    return owner + " " + what + " is not a " + u64_text(n) + " by " + u64_text(n) +
           " conductor matrix";
  for (const auto& row : m)
    for (double v : row)
      if (!std::isfinite(v)) return owner + " " + what + " contains a non-finite value";
  return {};
}

}  // namespace

// Groups the planned lines by line code and neutral position, then makes one reduced code for each
// pair that occurs. It works from the plan alone and does not look at terminal maps, so lines must
// have been checked to carry the neutral at one position on both ends.
StepFailure reduce_linecodes(MulticonductorNetworkTables& t, const std::vector<KronLinePlan>& plan,
                             KronReport& report) {
  // Line code index -> neutral position (none first) -> line indices.
  std::map<std::size_t, std::map<std::optional<std::size_t>, std::vector<std::size_t>>> work;
  for (const auto& e : plan) {
    // Lines without a neutral are kept under the empty key; they reduce nothing, but they decide
    // whether the code may be overwritten.
    auto key = e.neutral_present ? std::optional<std::size_t>(e.neutral_position) : std::nullopt;
    work[e.line_code_index][key].push_back(e.line_index);
  }
  for (auto& [code_index, by_position] : work) {
    std::vector<std::size_t> present;
    for (auto& [p, lines] : by_position)
      if (p) present.push_back(*p);
    // No line using this code has a neutral, so the code stays as it is.
    if (present.empty()) continue;
    // The code may be overwritten only when all its lines lose the same position. If some have the
    // neutral at 3 and others have none, the original must survive for the others and the reduced
    // form becomes a new code.
    const bool in_place = present.size() == 1 && !by_position.contains(std::nullopt);
    for (std::size_t p : present) {
      // Copy the source: appending reduced codes may move the table.
      const DistLineCode src = t.linecodes[code_index];
      const std::string owner = "linecode " + tick(src.name);
      const std::size_t big_n = src.n_conductors;
      if (p >= big_n)
        return owner + " has " + u64_text(big_n) + " conductors but a line maps its neutral at " +
               "position " + u64_text(p);
      std::string name = src.name;
      if (!in_place) {
        // The suffix is the position counted from one: position 3 of "lc" gives "lc__kron_4", and
        // if that is taken, "lc__kron_4_2", then "lc__kron_4_3".
        const std::string base = src.name + "__kron_" + u64_text(p + 1);
        auto taken = [&](const std::string& candidate) {
          for (const auto& c : t.linecodes)
            if (ascii_ieq(c.name, candidate)) return true;
          return false;
        };
        name = base;
        for (std::uint64_t k = 2; taken(name); ++k) name = base + "_" + u64_text(k);
      }
      const std::size_t n = src.r_series.size();
      if (auto f = check_square(src.r_series, n, "resistance", owner)) return f;
      if (auto f = check_square(src.x_series, n, "reactance", owner)) return f;
      if (p >= n)
        return owner + " neutral position " + u64_text(p) + " lies outside its " + u64_text(n) +
               " conductors";
      // The shunt matrices and ratings are indexed by the declared count;
      // a series order that differs from it cannot be reduced consistently.
      if (n != big_n)
        return owner + " series matrices are " + u64_text(n) + " by " + u64_text(n) +
               " but it declares " + u64_text(big_n) + " conductors";
      const auto& r = src.r_series;
      const auto& x = src.x_series;
      // Starting at 1.0 puts a floor under the singularity test below: the threshold is 1e-12 for
      // small matrices and 5e-12 when the largest entry has magnitude 5.
      double scale = 1.0;
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
          double mag = std::hypot(r[i][j], x[i][j]);
          if (mag > scale) scale = mag;
        }
      const double rpp = r[p][p], xpp = x[p][p];
      const double zpp = std::hypot(rpp, xpp);
      // The self impedance is the divisor of the whole reduction. The finiteness test also catches
      // a magnitude that overflows although both parts are finite.
      if (!std::isfinite(zpp) || zpp <= 1e-12 * scale)
        return owner + " neutral self impedance is singular or near-singular";
      const auto retained = retained_positions(n, p);
      const std::size_t m = retained.size();
      if (m == 0) return owner + " has no retained conductor after eliminating its neutral";
      // The squared magnitude of z(p,p); dividing by z(p,p) becomes multiplying by its conjugate
      // over this value.
      const double den = rpp * rpp + xpp * xpp;
      KronLinecodeRecovery rec;
      rec.eliminated_position = p;
      // Stores k(j) = -z(p,j) / z(p,p), the factors that give back the eliminated neutral current
      // from the retained ones. With z(p,p) = 1+2i and z(p,j) = 0.5+1i, den is 5, the real part is
      // -(0.5+2)/5 = -0.5 and the imaginary part is (1-1)/5 = 0.
      for (std::size_t j : retained) {
        const double rpj = r[p][j], xpj = x[p][j];
        rec.k_re.push_back(-(rpj * rpp + xpj * xpp) / den);
        rec.k_im.push_back((rpj * xpp - xpj * rpp) / den);
        rec.retained_positions.push_back(j);
      }
      // Starting from a full copy carries over the fields this step does not rewrite.
      DistLineCode red = src;
      red.r_series.assign(m, std::vector<double>(m, 0.0));
      red.x_series.assign(m, std::vector<double>(m, 0.0));
      for (std::size_t a = 0; a < m; ++a) {
        for (std::size_t b = 0; b < m; ++b) {
          // a and b index the reduced matrix, i and j the original one; reads come from src, so no
          // entry sees an already reduced value.
          const std::size_t i = retained[a], j = retained[b];
          // z(i,p) z(p,j), then times conj(z(p,p)) / |z(p,p)|^2.
          const double pr = r[i][p] * r[p][j] - x[i][p] * x[p][j];
          const double pi = r[i][p] * x[p][j] + x[i][p] * r[p][j];
          // With z(i,p) = z(p,j) = 0.5+1i and z(p,p) = 1+2i, pr is -0.75 and pi is 1, so the
          // correction taken off z(i,j) is (-0.75+2)/5 = 0.25 real and (1+1.5)/5 = 0.5 imaginary.
          const double qr = (pr * rpp + pi * xpp) / den;
          const double qi = (pi * rpp - pr * xpp) / den;
          const double zr = r[i][j] - qr, zi = x[i][j] - qi;
          // Finite inputs can still overflow in the products, so the result is tested as well.
          if (!std::isfinite(zr) || !std::isfinite(zi))
            return owner + " produced a non-finite reduced impedance";
          red.r_series[a][b] = zr;
          red.x_series[a][b] = zi;
        }
      }
      // Pairs a matrix member with its wording, so that one loop can check and cut the four shunt
      // matrices.
      struct Shunt {
        Matrix DistLineCode::*field;
        const char* label;
      };
      for (Shunt s : {Shunt{&DistLineCode::g_from, "from conductance"},
                      Shunt{&DistLineCode::b_from, "from susceptance"},
                      Shunt{&DistLineCode::g_to, "to conductance"},
                      Shunt{&DistLineCode::b_to, "to susceptance"}}) {
        // The shunt matrices only lose a row and a column, with no correction term: a neutral at
        // zero voltage contributes nothing to the currents of the other conductors.
        if (auto f = check_square(src.*(s.field), big_n, s.label, owner)) return f;
        red.*(s.field) = select_submatrix(src.*(s.field), retained);
      }
      if (!drop_limit(red.i_max, big_n, p))
        return owner + " has a neutral current limit that the reduced network cannot represent";
      drop_entry(red.s_max, big_n, p);
      red.name = name;
      red.n_conductors = m;
      red.source = "kron_reduction";
      // An overwritten code keeps its name, so its lines need no change. An appended one gets a
      // new name, and only the lines of this position are pointed to it.
      if (in_place) {
        t.linecodes[code_index] = std::move(red);
      } else {
        t.linecodes.push_back(std::move(red));
        for (std::size_t li : by_position[p]) t.lines[li].linecode = name;
      }
      // When reduced in place, both names in the recovery record are the same.
      rec.linecode = name;
      rec.source_linecode = src.name;
      report.recoveries.push_back(std::move(rec));
    }
  }
  return {};
}

namespace {

// A line loses the neutral of each reduced end, with the neutral's entry of
// its ratings (a neutral current limit it cannot lose refuses the step).
StepFailure reduce_line_terminals(MulticonductorNetworkTables& t, const NeutralLookup& reduced) {
  // The i_max and s_max entries go with the from end only, so that they are cut once although both
  // maps are. This relies on the neutral having the same position at both ends.
  for (auto& l : t.lines) {
    auto owner = [&] { return "line " + tick(l.name); };
    if (const std::string* label = reduced(l.bus_from)) {
      auto f = find_pos(l.terminal_map_from, *label, [&] { return owner() + " from map"; });
      if (f.failure) return f.failure;
      if (f.position) {
        // The length is saved before the erase, because the ratings are matched against the full
        // conductor count.
        const std::size_t big_l = l.terminal_map_from.size(), q = *f.position;
        l.terminal_map_from.erase(l.terminal_map_from.begin() + static_cast<std::ptrdiff_t>(q));
        if (!drop_limit(l.i_max, big_l, q))
          return owner() + " has a neutral current limit that the reduced network cannot represent";
        drop_entry(l.s_max, big_l, q);
      }
    }
    if (const std::string* label = reduced(l.bus_to)) {
      auto f = find_pos(l.terminal_map_to, *label, [&] { return owner() + " to map"; });
      if (f.failure) return f.failure;
      if (f.position)
        l.terminal_map_to.erase(l.terminal_map_to.begin() +
                                static_cast<std::ptrdiff_t>(*f.position));
    }
    // Tested for every line, including those at buses that are not reduced.
    if (l.terminal_map_from.empty() || l.terminal_map_to.empty())
      return owner() + " has no retained conductor after neutral elimination";
  }
  return {};
}

// Loads, generators and sources lose their reduced neutral terminal, with
// its entries of their ratings and voltages.
StepFailure reduce_injection_terminals(MulticonductorNetworkTables& t,
                                       const NeutralLookup& reduced) {
  // A load only needs its map shortened; no per-conductor list of it is touched here.
  for (auto& e : t.loads) {
    if (const std::string* label = reduced(e.bus)) {
      auto r = remove_neutral_terminal(e.terminal_map, *label,
                                       [&] { return "load " + tick(e.name) + " terminal map"; });
      if (r.failure) return r.failure;
    }
  }
  for (auto& e : t.generators) {
    const std::string* label = reduced(e.bus);
    // An element at a bus that keeps all its terminals is skipped, including the check for an
    // empty map below.
    if (!label) continue;
    auto owner = [&] { return "generator " + tick(e.name); };
    auto f = find_pos(e.terminal_map, *label, [&] { return owner() + " terminal map"; });
    if (f.failure) return f.failure;
    if (f.position) {
      const std::size_t big_l = e.terminal_map.size(), q = *f.position;
      e.terminal_map.erase(e.terminal_map.begin() + static_cast<std::ptrdiff_t>(q));
      // The neutral entry may go only if it is unlimited; s_max on the next step is cut without
      // such a test.
      if (!drop_limit(e.i_max, big_l, q))
        return owner() + " has a neutral current limit that the reduced network cannot represent";
      drop_entry(e.s_max, big_l, q);
    }
    if (e.terminal_map.empty())
      return owner() + " has no retained terminal after neutral elimination";
  }
  for (auto& e : t.sources) {
    const std::string* label = reduced(e.bus);
    if (!label) continue;
    auto owner = [&] { return "voltage source " + tick(e.name); };
    auto f = find_pos(e.terminal_map, *label, [&] { return owner() + " terminal map"; });
    if (f.failure) return f.failure;
    if (f.position) {
      const std::size_t big_l = e.terminal_map.size(), q = *f.position;
      e.terminal_map.erase(e.terminal_map.begin() + static_cast<std::ptrdiff_t>(q));
      // Each list is cut only when it has one entry per terminal. On a source with 4 terminals, a
      // list of 3 entries stays whole.
      drop_entry(e.v_magnitude, big_l, q);
      drop_entry(e.v_angle, big_l, q);
      drop_entry(e.energy_cost_rate, big_l, q);
    }
    if (e.terminal_map.empty())
      return owner() + " has no retained terminal after neutral elimination";
  }
  return {};
}

// Inverters and capacitors with a leg on a reduced neutral refuse the step:
// their neutral current cannot be kept.
StepFailure refuse_neutral_legs(const MulticonductorNetworkTables& t, const NeutralLookup& reduced) {
  // Nothing is changed here. Inverters and capacitors that do not touch the neutral label pass
  // unaltered, even at a reduced bus.
  for (const auto& e : t.ibrs) {
    const std::string* label = reduced(e.bus);
    if (label &&
        std::find(e.terminal_map.begin(), e.terminal_map.end(), *label) != e.terminal_map.end())
      return "IBR " + tick(e.name) +
             " contains an active neutral leg; this projection cannot preserve neutral-current "
             "physics";
  }
  for (const auto& e : t.capacitors) {
    const std::string* label = reduced(e.bus);
    if (label &&
        std::find(e.terminal_map.begin(), e.terminal_map.end(), *label) != e.terminal_map.end())
      return "capacitor " + tick(e.name) +
             " contains an explicit neutral; convert it to a typed shunt before neutral reduction";
  }
  return {};
}

// Shunts lose the neutral's row and column; one on the neutral alone goes.
StepFailure reduce_shunt_terminals(MulticonductorNetworkTables& t, const NeutralLookup& reduced,
                                   KronReport& report) {
  // The table is rebuilt because entries may drop out. Survivors are moved over in their old
  // order, so after an early failure t.shunts holds moved-from entries and must not be used.
  std::vector<DistShunt> shunts;
  shunts.reserve(t.shunts.size());
  for (auto& s : t.shunts) {
    const std::string* label = reduced(s.bus);
    if (!label) {
      shunts.push_back(std::move(s));
      continue;
    }
    auto owner = [&] { return "shunt " + tick(s.name); };
    auto f = find_pos(s.terminal_map, *label, [&] { return owner() + " terminal map"; });
    if (f.failure) return f.failure;
    if (!f.position) {
      shunts.push_back(std::move(s));
      continue;
    }
    const std::size_t big_l = s.terminal_map.size(), q = *f.position;
    // With the neutral at ground potential, a shunt on it alone has no voltage across it, so it is
    // dropped and reported. This comes before the matrix checks, which therefore do not apply to
    // it.
    if (big_l == 1) {
      report.actions.push_back(KronAction::bare("shunt/" + s.name, "removed_neutral_only_shunt"));
      continue;
    }
    // Both matrices must match the full map before select_submatrix reads them by position.
    if (auto e = check_square(s.g, big_l, "conductance", owner())) return e;
    if (auto e = check_square(s.b, big_l, "susceptance", owner())) return e;
    const auto keep = retained_positions(big_l, q);
    s.terminal_map.erase(s.terminal_map.begin() + static_cast<std::ptrdiff_t>(q));
    s.g = select_submatrix(s.g, keep);
    s.b = select_submatrix(s.b, keep);
    shunts.push_back(std::move(s));
  }
  t.shunts = std::move(shunts);
  return {};
}

// Switches lose the neutral at both ends (at one only refuses the step);
// one of the neutral alone goes.
StepFailure reduce_switch_terminals(MulticonductorNetworkTables& t, const NeutralLookup& reduced,
                                    KronReport& report) {
  std::vector<DistSwitch> switches;
  switches.reserve(t.switches.size());
  for (auto& s : t.switches) {
    auto owner = [&] { return "switch " + tick(s.name); };
    // The two ends are looked up separately, since each bus may name its neutral differently.
    std::optional<std::size_t> qf, qt;
    if (const std::string* label = reduced(s.bus_from)) {
      auto f = find_pos(s.terminal_map_from, *label, [&] { return owner() + " from map"; });
      if (f.failure) return f.failure;
      qf = f.position;
    }
    if (const std::string* label = reduced(s.bus_to)) {
      auto f = find_pos(s.terminal_map_to, *label, [&] { return owner() + " to map"; });
      if (f.failure) return f.failure;
      qt = f.position;
    }
    if (!qf && !qt) {
      switches.push_back(std::move(s));
      continue;
    }
    // Cutting only one end would leave maps that no longer pair conductor with conductor.
    if (!qf || !qt) return owner() + " carries a neutral at only one endpoint";
    // Both maps consist of the neutral alone, so nothing would remain to switch.
    if (s.terminal_map_from.size() == 1 && s.terminal_map_to.size() == 1) {
      report.actions.push_back(KronAction::bare("switch/" + s.name, "removed_neutral_only_switch"));
      continue;
    }
    // The limit is matched against the from map's length before the cut, as for lines.
    const std::size_t big_l = s.terminal_map_from.size();
    s.terminal_map_from.erase(s.terminal_map_from.begin() + static_cast<std::ptrdiff_t>(*qf));
    s.terminal_map_to.erase(s.terminal_map_to.begin() + static_cast<std::ptrdiff_t>(*qt));
    if (!drop_limit(s.i_max, big_l, *qf))
      return owner() + " has a neutral current limit that the reduced network cannot represent";
    switches.push_back(std::move(s));
  }
  t.switches = std::move(switches);
  return {};
}

// Windings lose their reduced neutral terminal and its grounding impedance.
StepFailure reduce_winding_terminals(MulticonductorNetworkTables& t, const NeutralLookup& reduced,
                                     KronReport& report) {
  for (auto& x : t.transformers) {
    // Messages and action names count windings from one: k = 0 is reported as winding 1.
    for (std::size_t k = 0; k < x.windings.size(); ++k) {
      auto& w = x.windings[k];
      const std::string* label = reduced(w.bus);
      if (!label) continue;
      auto r = remove_neutral_terminal(w.terminal_map, *label, [&] {
        return "transformer " + tick(x.name) + " winding " + u64_text(k + 1) + " terminal map";
      });
      if (r.failure) return r.failure;
      // A winding that never used the neutral label keeps its grounding impedance.
      if (!r.removed) continue;
      // Read before the resets, so that the action is reported only when there was an impedance to
      // remove.
      const bool had = w.r_neutral || w.x_neutral;
      w.r_neutral.reset();
      w.x_neutral.reset();
      if (had)
        report.actions.push_back(
            KronAction::bare("transformer/" + x.name + "/winding/" + u64_text(k + 1),
                             "removed_neutral_grounding_impedance"));
    }
  }
  return {};
}

}  // namespace

// Finds labels through report.buses, so those records must be complete before the call. The steps
// append only to report.actions, which leaves the label pointers in the lookup valid.
StepFailure rewrite_element_terminals(MulticonductorNetworkTables& t, KronReport& report) {
  const NeutralLookup reduced(report.buses);
  if (auto f = reduce_line_terminals(t, reduced)) return f;
  if (auto f = reduce_injection_terminals(t, reduced)) return f;
  if (auto f = refuse_neutral_legs(t, reduced)) return f;
  if (auto f = reduce_shunt_terminals(t, reduced, report)) return f;
  if (auto f = reduce_switch_terminals(t, reduced, report)) return f;
  return reduce_winding_terminals(t, reduced, report);
}

// Runs after the elements have been rewritten. For each recorded bus it first brings the voltage
// bounds to one entry per remaining terminal, then removes the terminal itself.
StepFailure rewrite_bus_terminals(MulticonductorNetworkTables& t, KronReport& report) {
  const auto by_id = first_by_folded(t.buses, [](const DistBus& b) { return b.id; });
  for (const auto& rec : report.buses) {
    auto found = by_id.find(fold(rec.bus));
    if (found == by_id.end()) continue;
    DistBus* bus = &t.buses[found->second];
    auto owner = [&] { return "bus " + tick(bus->id); };
    const std::size_t n = bus->terminals.size();
    // With no terminals this wraps around, but the range test on q skips such a bus before m is
    // used.
    const std::size_t m = n - 1;
    const std::size_t q = rec.source_position;
    if (q >= n) continue;
    model::DistBusBounds& rare = bus->bounds.mut();
    // Accepts a list with or without a neutral entry. For 4 terminals, 4 entries are cut to 3, 3
    // entries stay, and any other length is refused.
    auto per_phase = [&](core::memory::OptionalBox<Floats>& v, const char* what) -> StepFailure {
      if (!v) return {};
      if (v->size() == n) {
        v->erase(v->begin() + static_cast<std::ptrdiff_t>(q));
      } else if (v->size() != m) {
        return owner() + " phase " + what + " bound has " + u64_text(v->size()) +
               " entries; expected " + u64_text(m) + " phase entries or " + u64_text(n) +
               " terminal entries";
      }
      return {};
    };
    // Must come before fold_pn, which reads these lists as already having one entry per phase.
    if (auto f = per_phase(rare.v_min_phase, "minimum")) return f;
    if (auto f = per_phase(rare.v_max_phase, "maximum")) return f;
    // Merges a phase-to-neutral bound into the phase-to-ground bound. With the neutral at ground
    // the two voltages are the same, so both bounds now limit one quantity.
    auto fold_pn = [&](core::memory::OptionalBox<Floats>& pn, std::optional<double>& scalar,
                       core::memory::OptionalBox<Floats>& phase, const char* what, double fallback,
                       bool lower) -> StepFailure {
      if (!pn) return {};
      if (pn->size() != m)
        return owner() + " " + what + " has " + u64_text(pn->size()) + " entries; expected " +
               u64_text(m);
      // The starting bound is the per-phase list if there is one, else the scalar repeated for
      // every phase, else the infinite fallback, which any real bound overrides.
      Floats base = phase ? *phase : Floats(m, scalar ? *scalar : fallback);
      Floats out(m);
      for (std::size_t i = 0; i < m; ++i) {
        const double a = i < base.size() ? base[i] : fallback, b = (*pn)[i];
        // NaN counts as no bound, so the other value wins; if both are NaN the result is NaN.
        if (std::isnan(a)) {
          out[i] = b;
        } else if (std::isnan(b)) {
          out[i] = a;
        } else {
          // The tighter bound wins, the larger minimum or the smaller maximum. A v_min of 0.9 with
          // vpn_min 0.95, 0.85, NaN gives 0.95, 0.9, 0.9.
          out[i] = lower ? std::max(a, b) : std::min(a, b);
        }
      }
      phase = std::move(out);
      // The scalar is already part of the per-phase list. It is cleared only here, so a bus
      // without a phase-to-neutral list keeps its scalar.
      scalar.reset();
      pn.reset();
      return {};
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (auto f = fold_pn(rare.vpn_min, bus->v_min, rare.v_min_phase, "vpn_min", -inf, true))
      return f;
    if (auto f = fold_pn(rare.vpn_max, bus->v_max, rare.v_max_phase, "vpn_max", inf, false))
      return f;
    // Merging can push a minimum above its maximum, which no voltage satisfies. Equal bounds pass,
    // and so does a pair with a NaN, because the comparison is then false.
    if (rare.v_min_phase && rare.v_max_phase) {
      const std::size_t k = std::min(rare.v_min_phase->size(), rare.v_max_phase->size());
      for (std::size_t i = 0; i < k; ++i)
        if ((*rare.v_max_phase)[i] < (*rare.v_min_phase)[i])
          return owner() + " has contradictory voltage bounds after neutral elimination";
    }
    rare.vn_max.reset();
    // Erased by the recorded position, which still fits because nothing has cut this list before.
    bus->terminals.erase(bus->terminals.begin() + static_cast<std::ptrdiff_t>(q));
    model::erase(bus->grounded, rec.neutral_terminal);
    KronAction a = KronAction::bare("bus/" + bus->id, "removed_neutral_terminal");
    a.details.insert_or_assign("terminal", core::json::Value(rec.neutral_terminal));
    report.actions.push_back(std::move(a));
  }
  return {};
}

// Takes the eliminated labels out of the "neutral" array of the network's terminal conventions.
// Labels are compared exactly, and one bus's label is removed for the whole network. Without such
// an array nothing happens.
void prune_terminal_conventions(MulticonductorNetworkTables& t,
                                const std::vector<KronNeutralBus>& buses) {
  std::set<std::string, std::less<>> labels;
  for (const auto& b : buses) labels.insert(b.neutral_terminal);
  core::json::Value* conv = t.extras.find(kTerminalConventionsKey);
  if (!conv || !conv->is_object()) return;
  core::json::Value* neutral = conv->as_object().find("neutral");
  if (!neutral || !neutral->is_array() || neutral->as_array().empty()) return;
  std::erase_if(neutral->as_array(), [&](const core::json::Value& v) {
    return v.is_string() && labels.contains(v.as_string());
  });
}

// Everything that can be decided from the input is checked before the first rewrite, and failures
// return a DistError without a network. The input is only read.
DistResult<KronResult> reduce_neutrals(const MulticonductorNetwork& network,
                                       const KronOptions& options) {
  MulticonductorNetwork work = network;
  // Refers to the input, not to the copy, so the planning below sees the original positions
  // throughout.
  const auto& t = network.tables();
  const core::json::Value* conventions = t.extras.find(kTerminalConventionsKey);
  KronReport report;
  std::set<std::string, std::less<>> overridden;
  auto fail = [](std::string m) { return DistError::kron(std::move(m)); };
  // Runs parallel to report.buses: entry k is the table index of the bus in record k, needed for
  // the finding's target.
  std::vector<std::size_t> bus_index;
  // Overrides by folded bus id; the first key in key order wins.
  core::table::TextHashMap<const std::string*> overrides;
  for (const auto& [key, label] : options.neutral_overrides)
    overrides.try_emplace(fold(key), &label);
  for (std::size_t bi = 0; bi < t.buses.size(); ++bi) {
    const DistBus& b = t.buses[bi];
    std::vector<std::string> candidates;
    bool from_override = false;
    // An override replaces the role detection entirely, so it also settles a bus that would
    // otherwise have several candidates.
    if (auto o = overrides.find(fold(b.id)); o != overrides.end()) {
      overridden.insert(fold(b.id));
      candidates = {*o->second};
      from_override = true;
    }
    if (!from_override) {
      auto phases = bus_terminal_roles(b, conventions);
      std::set<std::size_t> phase_set(phases.begin(), phases.end());
      // Whatever is not a phase is a candidate. Terminals a, b, c, n with phase positions 0, 1, 2
      // leave n.
      for (std::size_t i = 0; i < b.terminals.size(); ++i)
        if (!phase_set.contains(i)) candidates.push_back(b.terminals[i]);
    }
    // A bus without a candidate gets no record, so the later steps leave it and its elements'
    // terminals alone.
    if (candidates.empty()) continue;
    if (candidates.size() > 1)
      return fail("bus " + tick(b.id) + " has multiple candidate neutral terminals " +
                  collect::name_list(candidates));
    const std::string& label = candidates[0];
    // Counting instead of stopping at the first match refuses both an override that names no
    // terminal and a label declared twice, for which no single position could be recorded.
    std::size_t count = 0, position = 0;
    for (std::size_t i = 0; i < b.terminals.size(); ++i)
      if (b.terminals[i] == label) {
        ++count;
        position = i;
      }
    if (count != 1)
      return fail("bus " + tick(b.id) + " neutral override " + tick(label) +
                  " does not name exactly one declared terminal");
    // Grounded means that the label is listed in the bus's grounded terminals; otherwise the
    // caller must have opted in, and the record is marked as forced.
    const bool perfect = std::find(b.grounded.begin(), b.grounded.end(), label) != b.grounded.end();
    if (!perfect && !options.allow_forced_ideal_ground)
      return fail("bus " + tick(b.id) + " neutral terminal " + tick(label) +
                  " is not perfectly grounded; set allow_forced_ideal_ground only when idealizing "
                  "it is intended");
    report.buses.push_back({b.id, label, position, !perfect});
    bus_index.push_back(bi);
  }
  // An override that matches no bus is an error, so a misspelt identifier does not pass unnoticed.
  for (const auto& [key, label] : options.neutral_overrides) {
    if (!overridden.contains(fold(key)))
      return fail("neutral override names unknown bus " + tick(key));
  }
  // With nothing to reduce, the copy goes back unchanged, without findings and without the stored
  // report entry.
  if (report.buses.empty()) return KronResult{std::move(work), std::move(report)};
  // Elements find their bus by identifier ignoring case; a reduced bus must
  // therefore be the only bus of its folded identifier.
  {
    std::map<std::string, std::size_t, std::less<>> folded;
    for (const auto& b : t.buses) ++folded[fold(b.id)];
    // Only reduced buses are tested; a clash among buses that stay whole does not matter here.
    for (const auto& r : report.buses)
      if (folded[fold(r.bus)] > 1)
        return fail("bus " + tick(r.bus) +
                    " shares its identifier with another bus when letter case is ignored, so its "
                    "elements cannot be told apart");
  }
  for (std::size_t k = 0; k < report.buses.size(); ++k) {
    const auto& r = report.buses[k];
    auto d = collect::finding_from_registry(
        r.forced ? codes::TRANSFORM_DIST_NEUTRAL_KRON_FORCED_GROUND
                 : codes::TRANSFORM_DIST_NEUTRAL_KRON_REDUCED,
        "bus " + tick(r.bus) + " neutral terminal " + tick(r.neutral_terminal) + " was eliminated");
    collect::set_target(d, "/buses/" + u64_text(bus_index[k]) + "/terminals");
    (void)collect::with_detail(d, "neutral_terminal", core::json::Value(r.neutral_terminal));
    report.findings.push_back(std::move(d));
  }
  // Untyped objects are not rewritten, so terminals they mention stay as written; the finding
  // gives their number.
  if (!t.untyped.empty())
    report.findings.push_back(collect::finding_from_registry(
        codes::TRANSFORM_DIST_KRON_UNTYPED_RETAINED,
        u64_text(t.untyped.size()) + " untyped source object(s) were retained unchanged"));
  std::vector<KronLinePlan> plan;
  plan.reserve(t.lines.size());
  const NeutralLookup reduced(report.buses);
  const auto code_by_name =
      first_by_folded(t.linecodes, [](const DistLineCode& c) { return c.name; });
  // A line must name a known line code even when neither of its buses is reduced.
  for (std::size_t li = 0; li < t.lines.size(); ++li) {
    const DistLine& l = t.lines[li];
    std::optional<std::size_t> code;
    if (auto c = code_by_name.find(fold(l.linecode)); c != code_by_name.end()) code = c->second;
    if (!code)
      return fail("line " + tick(l.name) + " references unknown linecode " + tick(l.linecode));
    std::optional<std::size_t> pf, pt;
    if (const std::string* label = reduced(l.bus_from)) {
      auto f = find_pos(l.terminal_map_from, *label,
                        [&] { return "line " + tick(l.name) + " from map"; });
      if (f.failure) return fail(*f.failure);
      pf = f.position;
    }
    if (const std::string* label = reduced(l.bus_to)) {
      auto f =
          find_pos(l.terminal_map_to, *label, [&] { return "line " + tick(l.name) + " to map"; });
      if (f.failure) return fail(*f.failure);
      pt = f.position;
    }
    // One line code has one conductor order, so a neutral at position 3 on one end and 0 on the
    // other cannot be eliminated as a single conductor.
    if (pf && pt && *pf != *pt)
      return fail("line " + tick(l.name) + " maps its neutral at different conductor positions " +
                  u64_text(*pf) + " and " + u64_text(*pt));
    // Also refuses a line from a reduced bus to one that is kept whole, if the line uses the
    // neutral at the reduced end.
    if (pf.has_value() != pt.has_value())
      return fail("line " + tick(l.name) + " carries a neutral at only one endpoint");
    // Without a neutral the position is stored as 0, which means nothing; neutral_present has to
    // be read first.
    plan.push_back({pf.has_value(), pf.value_or(0), li, *code});
  }
  auto& w = work.tables_mut();
  // Comes first because it may append codes and rename the code a line refers to, using the line
  // indices of the plan. The bus step comes last of the three, after the elements have let go of
  // the terminal.
  if (auto f = reduce_linecodes(w, plan, report)) return fail(*f);
  if (auto f = rewrite_element_terminals(w, report)) return fail(*f);
  if (auto f = rewrite_bus_terminals(w, report)) return fail(*f);
  prune_terminal_conventions(w, report.buses);
  // Written after the last step, so that the stored entry holds all actions, and before the report
  // is moved into the result.
  w.extras.insert_or_assign("kelvane_neutral_kron", report_json(report));
  return KronResult{std::move(work), std::move(report)};
}

}  // namespace kelvane::dist::kron
