#include "tx/contingency/expand.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "tx/collect/findings.hpp"
#include "tx/contingency/lexer.hpp"
#include "tx/contingency/sub.hpp"

namespace kelvane::tx::contingency::expand {
namespace {

namespace net = network;
namespace codes = core::diagnostic::codes;

bool matches(const SubsystemSelector& s, const net::Bus& b) {
  return std::visit(
      [&b](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, selector::Area>) {
          return v.from <= b.area && b.area <= v.to;
        } else if constexpr (std::is_same_v<T, selector::Zone>) {
          return v.from <= b.zone && b.zone <= v.to;
        } else if constexpr (std::is_same_v<T, selector::Owner>) {
          const std::uint64_t owner = bus_owner(b);
          return v.from <= owner && owner <= v.to;
        } else if constexpr (std::is_same_v<T, selector::Bus>) {
          return v.from <= b.id && b.id <= v.to;
        } else {
          return v.lo <= b.base_kv && b.base_kv <= v.hi;  // false with any NaN
        }
      },
      s);
}

void sort_unique(std::vector<BusNumber>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::vector<BusNumber> group_bus_set(const SelectorGroup& g, const std::vector<net::Bus>& buses) {
  std::vector<BusNumber> result;
  bool first = true;
  for (std::size_t kind = 0; kind < std::variant_size_v<SubsystemSelector>; ++kind) {
    std::vector<SubsystemSelector> of_kind;
    for (const auto& s : g.selectors) {
      if (s.index() == kind) of_kind.push_back(s);
    }
    if (of_kind.empty()) continue;
    std::vector<BusNumber> set = bus_matches_selectors(buses, of_kind);
    sort_unique(set);
    if (first) {
      result = std::move(set);
      first = false;
    } else {
      std::vector<BusNumber> both;
      std::set_intersection(result.begin(), result.end(), set.begin(), set.end(),
                            std::back_inserter(both));
      result = std::move(both);
    }
  }
  return result;
}

bool contains(const std::vector<BusNumber>& set, BusNumber bus) {
  return std::binary_search(set.begin(), set.end(), bus);
}

std::string spec_words(const AutomaticSpec& s) {
  std::string w = s.order == SpecOrder::single ? "SINGLE " : "DOUBLE ";
  w += s.target == SpecTarget::branch ? "BRANCH" : s.target == SpecTarget::unit ? "UNIT" : "TIE";
  return w;
}

bool skipped(const std::vector<SkipRule>& skips, const net::Branch& b, std::string_view circuit) {
  for (const SkipRule& r : skips) {
    if (trim(r.circuit) != circuit) continue;
    if ((r.from == b.from && r.to == b.to) || (r.from == b.to && r.to == b.from)) return true;
  }
  return false;
}

void append_number(std::string& s, std::uint64_t v) {
  core::num::append_u64(s, v);
}

}  // namespace

std::uint64_t bus_owner(const net::Bus& bus) {
  auto it = bus.extras.find("psse_owner");
  if (it == bus.extras.end()) return 1;
  const auto& v = it->second;
  using K = core::json::Kind;
  if (v.kind() == K::U64) {
    const std::uint64_t u = v.as_u64();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? u : 1;
  }
  if (v.kind() == K::I64) {
    const std::int64_t i = v.as_i64();
    return i >= 0 ? static_cast<std::uint64_t>(i) : 1;
  }
  return 1;
}

std::vector<BusNumber> bus_matches_selectors(const std::vector<net::Bus>& buses,
                                             std::span<const SubsystemSelector> selectors) {
  std::vector<BusNumber> out;
  if (selectors.empty()) return out;
  for (const net::Bus& b : buses) {
    for (const auto& s : selectors) {
      if (matches(s, b)) {
        out.push_back(b.id);
        break;
      }
    }
  }
  return out;
}

std::vector<BusNumber> subsystem_bus_set(const Subsystem& subsystem,
                                         const net::BalancedNetwork& network) {
  const auto& buses = *network->buses;
  std::vector<BusNumber> out;
  for (const SelectorGroup& g : subsystem.groups) {
    std::vector<BusNumber> set = group_bus_set(g, buses);
    out.insert(out.end(), set.begin(), set.end());
  }
  sort_unique(out);
  return out;
}

BusNumber low_voltage_winding_bus(const net::BalancedNetwork& network,
                                  const std::map<BusNumber, std::size_t>& bus_rows,
                                  const net::Transformer3W& t) {
  const auto& buses = *network->buses;
  auto voltage = [&](const net::Winding& w) {
    if (w.nominal_kv > 0.0) return w.nominal_kv;
    auto it = bus_rows.find(w.bus);
    return it == bus_rows.end() ? 0.0 : buses[it->second].base_kv;
  };
  std::size_t chosen = 0;
  double v = voltage(t.windings[0]);
  for (std::size_t k = 1; k < 3; ++k) {
    const double vk = voltage(t.windings[k]);
    if (vk < v) {
      chosen = k;
      v = vk;
    }
  }
  return t.windings[chosen].bus;
}

Expansion expand_automatic(const ContingencySet& set, const ResolutionContext& ctx,
                           const SubsystemSet& subsystems) {
  Expansion out;
  out.set.header = set.header;
  out.set.cases = set.cases;
  out.set.retained = set.retained;
  const auto& body = ctx.network.body();
  bool kept_any = false;

  for (const AutomaticSpec& spec : set.automatic) {
    const Subsystem* sub = sub::find_subsystem(subsystems, spec.subsystem);
    if (!sub) {
      out.notes.push_back(diag::diagnostic_from_entry(
          codes::BUILD_CON_SUBSYSTEM_UNKNOWN,
          spec_words(spec) + ": the subsystem set states no subsystem '" + spec.subsystem + "'"));
      out.set.automatic.push_back(spec);
      kept_any = true;
      continue;
    }
    const std::vector<BusNumber> in = subsystem_bus_set(*sub, ctx.network);
    std::vector<ContingencyCase> singles;

    if (spec.target == SpecTarget::unit) {
      const auto& gens = *body.generators;
      for (std::size_t r = 0; r < gens.size(); ++r) {
        const net::Generator& g = gens[r];
        if (!g.in_service || !contains(in, g.bus)) continue;
        const std::string_view id = trim(ctx.machine_ids[r]);
        std::string name = "G_";
        append_number(name, g.bus);
        name += '_';
        name += id;
        singles.push_back({std::move(name), {action::RemoveMachine{g.bus, std::string(id)}}});
      }
    } else {
      const bool tie = spec.target == SpecTarget::tie;
      const auto& branches = *body.branches;
      for (std::size_t r = 0; r < branches.size(); ++r) {
        const net::Branch& b = branches[r];
        if (!b.in_service) continue;
        const bool a = contains(in, b.from);
        const bool z = contains(in, b.to);
        if (tie ? a == z : !(a && z)) continue;
        const std::string_view ckt = trim(ctx.branch_circuits[r]);
        if (skipped(set.skips, b, ckt)) continue;
        std::string name = "L_";
        append_number(name, b.from);
        name += '_';
        append_number(name, b.to);
        name += '_';
        name += ckt;
        singles.push_back({std::move(name), {action::OpenBranch{b.from, b.to, std::string(ckt)}}});
      }
      if (!tie && spec.low_voltage_3w) {
        const auto& xfs = *body.transformers_3w;
        for (std::size_t r = 0; r < xfs.size(); ++r) {
          const net::Transformer3W& t = xfs[r];
          if (!t.in_service ||
              !contains(in, low_voltage_winding_bus(ctx.network, ctx.bus_rows, t))) {
            continue;
          }
          const std::string_view ckt = trim(ctx.transformer_3w_circuits[r]);
          std::array<BusNumber, 3> buses{t.windings[0].bus, t.windings[1].bus, t.windings[2].bus};
          std::string name = "T";
          for (BusNumber bus : buses) {
            name += '_';
            append_number(name, bus);
          }
          name += '_';
          name += ckt;
          singles.push_back({std::move(name), {action::OpenThreeWinding{buses, std::string(ckt)}}});
        }
      }
    }

    const std::size_t n = singles.size();
    const std::size_t needed = spec.order == SpecOrder::single ? 1 : 2;
    if (n < needed) {
      std::string msg = spec_words(spec) + ": subsystem '" + spec.subsystem + "' holds ";
      append_number(msg, n);
      msg += n == 1 ? " in service element" : " in service elements";
      msg += " this specification names, and its order needs ";
      append_number(msg, needed);
      out.notes.push_back(
          diag::diagnostic_from_entry(codes::BUILD_CON_SPECIFICATION_EMPTY, std::move(msg)));
    }
    if (spec.order == SpecOrder::single) {
      for (auto& c : singles) out.set.cases.push_back(std::move(c));
      continue;
    }
    if (n >= 2) out.set.cases.reserve(out.set.cases.size() + n * (n - 1) / 2);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        ContingencyCase c;
        c.name.reserve(singles[i].name.size() + 1 + singles[j].name.size());
        c.name = singles[i].name;
        c.name += '+';
        c.name += singles[j].name;
        c.actions.reserve(singles[i].actions.size() + singles[j].actions.size());
        c.actions = singles[i].actions;
        c.actions.insert(c.actions.end(), singles[j].actions.begin(), singles[j].actions.end());
        out.set.cases.push_back(std::move(c));
      }
    }
  }
  if (set.automatic.empty() || kept_any) out.set.skips = set.skips;
  return out;
}

}  // namespace kelvane::tx::contingency::expand
