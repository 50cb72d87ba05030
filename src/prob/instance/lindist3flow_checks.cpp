// The first phases of the LinDist3Flow compiler: preparation actions,
// objective and costs, device dimensions, neutrals and the components the
// formulation does not compile. No check stops the compiler; each failing
// record adds one finding.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "dist/model/services.hpp"
#include "prob/instance/lindist3flow.hpp"

namespace kelvane::prob::instance::lindist3flow {

namespace {

namespace codes = core::diagnostic::codes;
using dist::model::DistConfiguration;
using dist::model::Floats;
using dist::model::Matrix;

// Infinities fail as well as NaN; an empty array passes, so callers that need entries check the
// size separately.
bool finite_all(const Floats& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// The test is written as a negated "finite and positive" so that NaN, for which each comparison is
// false, is rejected along with zero, negatives and infinities. An empty array passes.
bool positive_all(const Floats& v) {
  for (double x : v)
    if (!(std::isfinite(x) && x > 0.0)) return false;
  return true;
}

// Accepts either one value shared by all channels or one value per channel: with n = 3, sizes 1
// and 3 pass and size 2 fails. An empty array fails for any n of at least 1, which nominal_ok or
// an earlier size test has established before each call.
bool one_or_n(const Floats& v, std::size_t n) {
  return v.size() == 1 || v.size() == n;
}

// `neutral_star`: the terminal map is the channels and one neutral terminal
// of the element's bus, a star point the neutral checks refuse for its bus.
bool connection_ok(DistConfiguration c, std::size_t n, std::size_t m, bool neutral_star) {
  // Here n counts the power channels and m the mapped terminals, and each configuration fixes
  // which pairs can be wired.
  switch (c) {
    // Three channels on three terminals pass; three channels on four terminals pass only when the
    // fourth is the bus's single neutral. That leaves the report to the neutral check on the bus
    // instead of adding a second finding for the device.
    case DistConfiguration::Wye:
      return m == n || (neutral_star && m == n + 1);
    // One channel spans a terminal pair, or three channels close a triangle over three terminals.
    // The neutral flag plays no part here.
    case DistConfiguration::Delta:
      return (m == 2 && n == 1) || (m == 3 && n == 3);
    // Either one terminal per channel, or a single channel between two terminals, whatever their
    // roles.
    case DistConfiguration::SinglePhase:
      return m == n || (n == 1 && m == 2);
  }
  // Reached only when the enum holds a value outside the three cases; such a record counts as
  // invalid.
  return false;
}

// The channel count is taken from the active power, and reactive power must match it. Requiring at
// least one channel here lets load_ok and generator_ok use that count for all later size tests.
bool nominal_ok(const Floats& p, const Floats& q) {
  const std::size_t n = p.size();
  return n >= 1 && q.size() == n && finite_all(p) && finite_all(q);
}

// Tests run from the channel count outwards: nominal powers, then wiring, then the arrays of the
// voltage model. Only constant-impedance and ZIP models have arrays checked here; other models
// pass once power and wiring are right, and check_components decides later whether the model can
// be compiled.
bool load_ok(const dist::model::DistLoad& l, bool neutral_star) {
  const std::size_t n = l.p_nom.size();
  if (!nominal_ok(l.p_nom, l.q_nom)) return false;
  if (!connection_ok(l.configuration, n, l.terminal_map.size(), neutral_star)) return false;
  if (const auto* z = std::get_if<dist::model::ConstantImpedanceModel>(&l.voltage_model))
    return one_or_n(z->v_nom, n) && positive_all(z->v_nom);
  if (const auto* zip = std::get_if<dist::model::ZipModel>(&l.voltage_model)) {
    if (!(one_or_n(zip->v_nom, n) && positive_all(zip->v_nom))) return false;
    const dist::model::ZipShares& s = *zip->shares;
    // All six share arrays may be scalar or per channel, independently of each other. Only
    // finiteness is tested, so neither the sign nor the sum of the shares is judged here.
    for (const Floats* c : {&s.alpha_z, &s.alpha_i, &s.alpha_p, &s.beta_z, &s.beta_i, &s.beta_p})
      if (!(one_or_n(*c, n) && finite_all(*c))) return false;
  }
  return true;
}

// Bounds come in pairs: both absent means unbounded and passes, while one alone fails. Present
// bounds need one finite entry per channel, so infinity can't stand for an open side.
bool bounds_ok(const std::optional<Floats>& lo, const std::optional<Floats>& hi, std::size_t n) {
  if (!lo && !hi) return true;
  if (!lo || !hi || lo->size() != n || hi->size() != n) return false;
  if (!finite_all(*lo) || !finite_all(*hi)) return false;
  // Equal bounds pass and pin the channel to one value; lower 5 with upper 4 fails. NaN was
  // excluded above, so this comparison alone is enough.
  for (std::size_t k = 0; k < n; ++k)
    if ((*hi)[k] < (*lo)[k]) return false;
  return true;
}

// Unlike costs, bounds and ratings can't be given as one shared value: they need exactly one entry
// per channel.
bool generator_ok(const dist::model::DistGenerator& g, bool neutral_star) {
  const std::size_t n = g.p_nom.size();
  if (!nominal_ok(g.p_nom, g.q_nom)) return false;
  if (!connection_ok(g.configuration, n, g.terminal_map.size(), neutral_star)) return false;
  if (!bounds_ok(g.p_min, g.p_max, n) || !bounds_ok(g.q_min, g.q_max, n)) return false;
  // Each rating is optional and skipped when absent. A present one must be strictly positive, so
  // zero is refused rather than read as "no limit".
  for (const auto* rating : {&g.s_max, &g.i_max})
    if (*rating && !((*rating)->size() == n && positive_all(**rating))) return false;
  // A cost may be negative or zero, since only size and finiteness are tested. A missing cost is
  // not a dimension error; check_components reports it separately when the objective needs it.
  if (g.cost && !(one_or_n(*g.cost, n) && finite_all(*g.cost))) return false;
  return true;
}

// The row count is compared first, then each row's length and values, so ragged matrices fail too.
// The caller passes the terminal count, which ties the matrix order to the terminal map.
bool square_finite(const Matrix& m, std::size_t n) {
  if (m.size() != n) return false;
  for (const auto& row : m)
    if (row.size() != n || !finite_all(row)) return false;
  return true;
}

// Folds only A to Z by adding 32, so 'B' (66) becomes 'b' (98), and compares other bytes as they
// are. The result doesn't depend on the locale, and it matches the folding BusNeutrals uses for
// its keys.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

// A source's magnitude must be positive, except at a terminal its bus lists as
// grounded: the distribution readers give a grounded neutral 0 V there, and
// the neutral checks refuse a neutral that was not reduced away.
bool source_magnitudes_ok(const dist::model::VoltageSource& s,
                          const std::vector<dist::model::DistBus>& buses) {
  // The common case needs no bus lookup. The rest handles sources with at least one magnitude that
  // is not positive and finite.
  if (positive_all(s.v_magnitude)) return true;
  const dist::model::DistBus* bus = nullptr;
  // Bus ids match without regard to case and the first match wins. An unknown bus leaves the
  // pointer null, which the loop below treats as having no grounded terminals.
  for (const auto& b : buses)
    if (ascii_iequal(b.id, s.bus)) {
      bus = &b;
      break;
    }
  for (std::size_t k = 0; k < s.v_magnitude.size(); ++k) {
    const double v = s.v_magnitude[k];
    if (std::isfinite(v) && v > 0.0) continue;
    // Only an exact zero may be excused by grounding; negative, infinite and NaN values all
    // compare unequal to zero and fail here.
    if (v != 0.0 || bus == nullptr) return false;
    // The magnitude index is used directly on the terminal map, so both must have the same length;
    // source_ok establishes that before calling. For magnitudes 2400, 2400, 2400, 0 only the
    // fourth label is looked up, and it must match a grounded entry exactly, including case.
    const std::string& label = s.terminal_map[k];
    if (std::find(bus->grounded.begin(), bus->grounded.end(), label) == bus->grounded.end())
      return false;
  }
  return true;
}

// The size tests must come first because source_magnitudes_ok indexes the terminal map by
// magnitude position. Angles need only be finite, and an absent energy cost rate is accepted here.
bool source_ok(const dist::model::VoltageSource& s,
               const std::vector<dist::model::DistBus>& buses) {
  const std::size_t n = s.terminal_map.size();
  if (n < 1 || s.v_magnitude.size() != n || s.v_angle.size() != n) return false;
  if (!finite_all(s.v_angle) || !source_magnitudes_ok(s, buses)) return false;
  if (s.energy_cost_rate && !(one_or_n(*s.energy_cost_rate, n) && finite_all(*s.energy_cost_rate)))
    return false;
  return true;
}

// The terminals of each bus that are not phase terminals, by lower-cased id.
class BusNeutrals {
 public:
  // bus_terminal_roles yields the positions of the phase terminals; every other position becomes a
  // neutral label. Buses whose terminals are all phases get no entry, so a failed lookup in star
  // means "no neutral".
  BusNeutrals(const std::vector<dist::model::DistBus>& buses,
              const core::json::Value* conventions) {
    for (const auto& bus : buses) {
      const auto phases = dist::model::bus_terminal_roles(bus, conventions);
      if (phases.size() == bus.terminals.size()) continue;
      std::vector<std::string> labels;
      for (std::size_t k = 0; k < bus.terminals.size(); ++k)
        if (std::find(phases.begin(), phases.end(), k) == phases.end())
          labels.push_back(bus.terminals[k]);
      // If two buses share an id apart from case, the first one's labels are kept. The duplicate
      // itself is reported by build_topology.
      by_bus_.try_emplace(lowered(bus.id), std::move(labels));
    }
  }
  // Whether the map holds exactly one neutral terminal of the bus.
  bool star(const std::string& bus, const dist::model::TerminalMap& map) const {
    auto it = by_bus_.find(lowered(bus));
    if (it == by_bus_.end()) return false;
    // Occurrences are counted, not distinct labels: a map that names the neutral twice gives 2 and
    // is no star, just like a map with two different neutrals.
    std::size_t count = 0;
    for (const auto& label : map)
      count += std::count(it->second.begin(), it->second.end(), label);
    return count == 1;
  }

 private:
  static std::string lowered(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  }
  // Keys are lower-cased bus ids, while the stored terminal labels keep their case and are matched
  // exactly.
  std::map<std::string, std::vector<std::string>> by_bus_;
};

// An empty matrix counts as zero, so a line code without shunt entries passes. The comparison is
// exact, with no tolerance for tiny admittances.
bool all_zero(const Matrix& m) {
  for (const auto& row : m)
    for (double x : row)
      if (x != 0.0) return false;  // NaN is not zero
  return true;
}

}  // namespace

// Findings are appended in phase order, and each per-record path carries the record's index in its
// table, so reordering phases changes the output order. `neutral_kron_provenance` is purely an
// output: its incoming value is overwritten in phase 4.
void check_components(const McAcOpfInstance& prepared_base, const LinDist3FlowBuildOptions& options,
                      const std::vector<LinDist3FlowPreparationAction>& actions, Findings& out,
                      bool& neutral_kron_provenance) {
  const auto& t = prepared_base.network.tables();
  const auto idx = [](std::size_t i) { return std::to_string(i); };

  // Phase 1: what the preparation did.
  for (const auto& a : actions) {
    // The code depends on the numeric order of the kind enumerators: values 0 to 4 report a
    // lowering, 5 to 7 an approximation, and anything higher an omission. Inserting an enumerator
    // in the middle would shift the later ones into the wrong class, so these limits must change
    // with it.
    const auto k = static_cast<std::size_t>(a.kind);
    const auto& entry = k <= 4   ? codes::BUILD_LINDIST3FLOW_COMPONENT_LOWERED
                        : k <= 7 ? codes::BUILD_LINDIST3FLOW_COMPONENT_APPROXIMATED
                                 : codes::BUILD_LINDIST3FLOW_COMPONENT_OMITTED;
    std::string message =
        "`" + a.source + "` was prepared by " + std::string(kind_message_name(a.kind));
    if (a.target) message += " as `" + *a.target + "`";
    out.push_back(finding(entry, message, a.source));
  }

  // Phase 2: objective and costs.
  const auto& terms = prepared_base.objective.terms;
  // Missing costs matter only when cost is the whole objective. Each device without one still gets
  // a finding, because its zero coefficient makes it free to dispatch.
  if (terms.size() == 1 && terms[0] == ObjectiveTerm::active_power_dispatch_cost) {
    for (std::size_t i = 0; i < t.generators.size(); ++i)
      if (!t.generators[i].cost)
        out.push_back(finding(codes::BUILD_LINDIST3FLOW_COST_MISSING,
                              "generator `" + t.generators[i].name +
                                  "` has no active-power dispatch cost; its coefficient is zero",
                              "/generators/" + idx(i) + "/cost"));
    for (std::size_t i = 0; i < t.sources.size(); ++i)
      if (!t.sources[i].energy_cost_rate)
        out.push_back(finding(codes::BUILD_LINDIST3FLOW_COST_MISSING,
                              "voltage source `" + t.sources[i].name +
                                  "` has no energy cost rate; its coefficient is zero",
                              "/sources/" + idx(i) + "/energy_cost_rate"));
  } else if (!terms.empty()) {
    out.push_back(finding(codes::BUILD_LINDIST3FLOW_OBJECTIVE_UNSUPPORTED,
                          "the strict LinDist3Flow slice accepts feasibility or exactly one "
                          "active-power dispatch-cost term, but received " +
                              std::to_string(terms.size()) + " term(s)"));
  }

  // Phase 3: device dimensions.
  const core::json::Value* conventions = t.extras.find(dist::model::kTerminalConventionsKey);
  // Built once for the load and generator checks, with the same conventions value that phase 4
  // uses, so both phases agree on which terminals are neutrals.
  const BusNeutrals neutrals(t.buses, conventions);
  for (std::size_t i = 0; i < t.loads.size(); ++i)
    if (!load_ok(t.loads[i], neutrals.star(t.loads[i].bus, t.loads[i].terminal_map)))
      out.push_back(finding(codes::BUILD_LINDIST3FLOW_DEVICE_INVALID,
                            "load `" + t.loads[i].name +
                                "` has invalid channel, connection, nominal-power, or "
                                "voltage-model dimensions",
                            "/loads/" + idx(i)));
  for (std::size_t i = 0; i < t.generators.size(); ++i)
    if (!generator_ok(t.generators[i],
                      neutrals.star(t.generators[i].bus, t.generators[i].terminal_map)))
      out.push_back(finding(codes::BUILD_LINDIST3FLOW_DEVICE_INVALID,
                            "generator `" + t.generators[i].name +
                                "` has invalid channel, connection, paired-bound, rating, or cost "
                                "dimensions",
                            "/generators/" + idx(i)));
  for (std::size_t i = 0; i < t.shunts.size(); ++i) {
    const auto& s = t.shunts[i];
    const std::size_t n = s.terminal_map.size();
    // An empty terminal map must be refused explicitly, because a 0 by 0 matrix would otherwise
    // satisfy the square test.
    if (!(n >= 1 && square_finite(s.g, n) && square_finite(s.b, n)))
      out.push_back(finding(codes::BUILD_LINDIST3FLOW_DEVICE_INVALID,
                            "shunt `" + s.name + "` admittance matrices are not finite " + idx(n) +
                                "x" + idx(n) + " arrays",
                            "/shunts/" + idx(i)));
  }
  for (std::size_t i = 0; i < t.sources.size(); ++i)
    if (!source_ok(t.sources[i], t.buses))
      out.push_back(finding(codes::BUILD_LINDIST3FLOW_DEVICE_INVALID,
                            "voltage source `" + t.sources[i].name +
                                "` has invalid terminal, phasor, or cost dimensions",
                            "/sources/" + idx(i)));

  // Phase 4: neutrals.
  for (std::size_t i = 0; i < t.buses.size(); ++i) {
    const auto& bus = t.buses[i];
    // Fewer phase positions than terminals means at least one neutral is left. The bus gets one
    // finding however many neutrals it has.
    if (dist::model::bus_terminal_roles(bus, conventions).size() != bus.terminals.size())
      out.push_back(finding(codes::BUILD_LINDIST3FLOW_EXPLICIT_NEUTRAL,
                            "bus `" + bus.id +
                                "` still declares an explicit neutral conductor; apply "
                                "neutral_kron_reduce first",
                            "/buses/" + idx(i) + "/terminals"));
  }
  // Only the presence of the key is tested, not its content. The flag is set even when the options
  // don't require provenance, so the caller can still record it.
  neutral_kron_provenance = t.extras.find("kelvane_neutral_kron") != nullptr;
  if (options.require_neutral_provenance && !neutral_kron_provenance)
    out.push_back(finding(codes::BUILD_LINDIST3FLOW_EXPLICIT_NEUTRAL,
                          "the instance requires neutral-Kron provenance but the network carries "
                          "none"));

  // Phase 5: components outside the compiled slice.
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    const auto& line = t.lines[i];
    for (const auto& code : t.linecodes) {
      // The line code is found by name without regard to case, and the break below stops at the
      // first match, so later codes of the same name are ignored. A line whose code is not found
      // adds no finding in this loop.
      if (!ascii_iequal(code.name, line.linecode)) continue;
      if (!(all_zero(code.g_from) && all_zero(code.b_from) && all_zero(code.g_to) &&
            all_zero(code.b_to)))
        out.push_back(finding(codes::BUILD_LINDIST3FLOW_UNSUPPORTED_COMPONENT,
                              "line `" + line.name +
                                  "` has pi shunt admittance; endpoint-shunt lowering is not "
                                  "implemented yet",
                              "/lines/" + idx(i) + "/linecode"));
      break;
    }
  }
  // This is the double-precision machine epsilon, 2 to the power -52: a current share left over
  // from rounding counts as zero, while 0.001 does not.
  constexpr double kCurrentShareTolerance = 2.220446049250313e-16;
  // The negated comparison makes NaN count as exceeding, so an undefined share can't pass as zero.
  auto exceeds = [&](const Floats& v) {
    for (double x : v)
      if (!(std::fabs(x) <= kCurrentShareTolerance)) return true;
    return false;
  };
  for (std::size_t i = 0; i < t.loads.size(); ++i) {
    const auto& m = t.loads[i].voltage_model;
    // Constant-current and exponential loads are always outside the model. A ZIP load is outside
    // only if the current share of its active or reactive part exceeds the tolerance; with shares
    // 0.5, 0, 0.5 it stays inside.
    bool outside = std::holds_alternative<dist::model::ConstantCurrentModel>(m) ||
                   std::holds_alternative<dist::model::ExponentialModel>(m);
    if (const auto* zip = std::get_if<dist::model::ZipModel>(&m))
      outside = exceeds(zip->shares->alpha_i) || exceeds(zip->shares->beta_i);
    if (outside)
      out.push_back(finding(codes::BUILD_LINDIST3FLOW_UNSUPPORTED_COMPONENT,
                            "load `" + t.loads[i].name +
                                "` needs a current/exponential approximation outside the strict "
                                "model",
                            "/loads/" + idx(i) + "/voltage_model"));
  }
  // These tables are reported by count, one finding per non-empty table, rather than one per
  // record. Three switches and no transformers give a single finding for the switches.
  const std::pair<std::size_t, const char*> tables[] = {{t.switches.size(), "switch"},
                                                        {t.transformers.size(), "transformer"},
                                                        {t.capacitors.size(), "capacitor"},
                                                        {t.ibrs.size(), "IBR"},
                                                        {t.untyped.size(), "untyped object"}};
  for (const auto& [count, word] : tables)
    if (count > 0)
      out.push_back(finding(codes::BUILD_LINDIST3FLOW_UNSUPPORTED_COMPONENT,
                            "the initial strict LinDist3Flow slice does not yet compile " +
                                idx(count) + " " + word + " record(s)"));
}

}  // namespace kelvane::prob::instance::lindist3flow
