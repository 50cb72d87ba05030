#include "tx/format/ucte/boundary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/network/identity.hpp"
#include "tx/format/ucte/ucte.hpp"

namespace kelvane::tx::format::ucte {
namespace {

namespace codes = core::diagnostic::codes;
namespace net = kelvane::tx::network;
using net::ComponentId;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// What an X-node is read as: a bus (kept), the open end of one boundary
// line, the middle of a tie line of two, the open end of three or more
// boundary lines of which at most two are connected (those two a tie line),
// or a bus at the end of one transformer whose injection is a boundary line
// of no impedance.
enum class Open : std::uint8_t { kept, boundary, tie, several, transformer };

// Whether the node is placed in the hierarchy as a bus of its own.
bool placed(Open o) { return o == Open::kept || o == Open::transformer; }

// The equipment at one bus.
struct At {
  std::vector<std::size_t> lines;
  std::vector<std::size_t> couplers;  // busbar couplers, by switch position
  bool other = false;                 // a transformer
  std::size_t transformers = 0;
  std::size_t load = kNone, generator = kNone;
  bool zero_load = false;  // the boundary load stands for no stated one
};

// The first `n` characters of a node code.
std::string_view char_prefix(std::string_view code, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if ((static_cast<unsigned char>(code[i]) & 0xC0U) == 0x80U) continue;
    if (chars == n) return code.substr(0, i);
    ++chars;
  }
  return code;
}

std::size_t root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}
void join(std::vector<std::size_t>& parent, std::size_t a, std::size_t b) {
  a = root(parent, a);
  b = root(parent, b);
  if (a != b) parent[std::max(a, b)] = std::min(a, b);
}

// An identity of parts that always make one: node codes of eight
// characters (the hierarchy is built only where no code holds a NUL),
// element identifiers of two codes and an order code the reader has
// checked, and the short suffixes added here.
ComponentId id_of(std::string_view type, std::string_view local) {
  return *ComponentId::checked(type, local);
}

const std::string* extra_text(const net::Extras& extras, std::string_view key) {
  const auto it = extras.find(key);
  return it != extras.end() && it->second.is_string() ? &it->second.as_string() : nullptr;
}

// The bus extras a boundary line keeps: the X-node's geographical name (its
// name) and status.
bool kept_extra(std::string_view key) {
  return key == "ucte_geographical_name" || key == "ucte_node_status";
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

auto position(net::BusNumber b) { return static_cast<std::size_t>(b - 1); }

// The hierarchy of a network whose open ends are known, made step by step
// into one detailed connectivity.
struct Placing {
  const net::BalancedNetwork& network;
  const std::vector<Open>& open;
  // Union-find roots: the nodes of one substation, of one voltage level.
  std::vector<std::size_t> station, level;
  std::vector<std::size_t> level_at;
  std::vector<std::optional<ComponentId>> bb_bus;
  net::DetailedConnectivity d;

  Placing(const net::BalancedNetwork& nw, const std::vector<Open>& o)
      : network(nw), open(o), station(o.size()), level(o.size()), level_at(o.size(), kNone),
        bb_bus(o.size()) {
    std::iota(station.begin(), station.end(), 0);
    std::iota(level.begin(), level.end(), 0);
  }

  // A coupler to an open end is that end's boundary line, no switch.
  bool placed_switch(const net::Switch& s) const {
    return placed(open[position(s.from)]) && placed(open[position(s.to)]);
  }

  const ComponentId& level_of(std::size_t i) {
    return d.voltage_levels[level_at[root(level, i)]].component;
  }

  // Substations: the nodes of one geographical spot (country letter and
  // spot, the code's first six characters), joined by transformers and
  // couplers; in each a voltage level per voltage level digit, joined by
  // couplers.
  void group(std::size_t line_count) {
    const auto& buses = *network->buses;
    const auto& branches = *network->branches;
    core::table::TextViewMap<std::size_t> first_of_spot;
    for (std::size_t i = 0; i < buses.size(); ++i) {
      if (!placed(open[i])) continue;
      auto [it, fresh] = first_of_spot.try_emplace(char_prefix(*buses[i].name, 6), i);
      if (!fresh) join(station, it->second, i);
    }
    for (std::size_t k = line_count; k < branches.size(); ++k)
      join(station, position(branches[k].from), position(branches[k].to));
    for (const auto& s : *network->switches) {
      if (!placed_switch(s)) continue;
      join(station, position(s.from), position(s.to));
      join(level, position(s.from), position(s.to));
    }
    std::unordered_map<std::uint64_t, std::size_t> first_of_level;
    for (std::size_t i = 0; i < buses.size(); ++i) {
      // An X-node at a transformer is a level of its own, as its boundary
      // side is.
      if (open[i] != Open::kept) continue;
      const std::uint64_t key =
          root(station, i) * 10 + static_cast<std::uint64_t>(level_digit(*buses[i].name));
      auto [it, fresh] = first_of_level.try_emplace(key, i);
      if (!fresh) join(level, it->second, i);
    }
  }

  // A substation, voltage level and bus-breaker bus for every kept node,
  // the couplers as bus-breaker switches.
  void build_levels() {
    const auto& buses = *network->buses;
    std::vector<std::size_t> station_at(buses.size(), kNone);
    for (std::size_t i = 0; i < buses.size(); ++i) {
      if (!placed(open[i])) continue;
      const net::Bus& bus = buses[i];
      const std::size_t s = root(station, i), v = root(level, i);
      if (station_at[s] == kNone) {
        station_at[s] = d.substations.size();
        net::Substation sub{id_of("substation", char_prefix(*bus.name, 6)), std::nullopt,
                            std::nullopt, {}};
        if (const auto c = country_of_code_char(static_cast<unsigned char>((*bus.name)[0]));
            c && (*bus.name)[0] != 'X')
          sub.country = std::string(*c);
        d.substations.push_back(std::move(sub));
      }
      if (level_at[v] == kNone) {
        level_at[v] = d.voltage_levels.size();
        d.voltage_levels.push_back(net::VoltageLevel{
            open[i] == Open::transformer ? id_of("voltage_level", *bus.name + "_VL")
                                         : id_of("voltage_level", char_prefix(*bus.name, 7)),
            d.substations[station_at[s]].component, bus.base_kv, std::nullopt, std::nullopt,
            net::TopologyKind::bus_breaker, {}});
      }
      net::VoltageLevel& vl = d.voltage_levels[level_at[v]];
      vl.buses.push_back(bus.id);
      bb_bus[i] = id_of("bus", *bus.name);
      d.bus_breaker_buses.push_back(net::BusBreakerBus{*bb_bus[i], vl.component, bus.id,
                                                       bus.vm * bus.base_kv, bus.va});
    }
    for (const auto& s : *network->switches) {
      if (!placed_switch(s)) continue;
      const net::TopologyEndpoint e1{net::TopologyEndpointKind::bus, *bb_bus[position(s.from)]};
      const net::TopologyEndpoint e2{net::TopologyEndpointKind::bus, *bb_bus[position(s.to)]};
      d.switches.push_back(net::TopologySwitch{id_of("switch", *s.uid), level_of(position(s.from)),
                                               net::TopologySwitchKind::breaker, e1, e2,
                                               !s.closed, true});
    }
  }

  void terminal(const ComponentId& equipment, std::uint8_t side, std::size_t inner,
                bool connected) {
    d.terminals.push_back(net::Terminal{.component = std::nullopt,
                                        .equipment = equipment,
                                        .terminal = side,
                                        .voltage_level = level_of(inner),
                                        .bus = connected ? bb_bus[inner] : std::nullopt,
                                        .connectable_bus = bb_bus[inner],
                                        .node = std::nullopt,
                                        .connected = connected,
                                        .active_power_mw = std::nullopt,
                                        .reactive_power_mvar = std::nullopt});
  }

  // The line's rating, as the line's own limits state it (its current
  // limit on its level, in MVA).
  void rating(const ComponentId& id, const net::Branch& br) {
    if (!(br.rate_a > 0)) return;
    net::OperationalLimitGroup group{.equipment = id,
                                     .terminal = 1,
                                     .id = "DEFAULT",
                                     .properties = {},
                                     .selected = true,
                                     .current_limits = std::nullopt,
                                     .active_power_limits = std::nullopt,
                                     .apparent_power_limits = std::nullopt};
    net::LoadingLimits limits;
    limits.permanent_limit = br.rate_a;
    group.apparent_power_limits = std::move(limits);
    d.operational_limit_groups.push_back(std::move(group));
  }

  // The X-node's generator as the boundary line's generation; a tie line's
  // halves state it without a calculation generator, which their load flow
  // leaves out.
  void generation(net::BoundaryLine& rec, const At& a, const net::Bus& x, bool paired) const {
    if (a.generator == kNone) return;
    const auto& g = (*network->generators)[a.generator];
    net::BoundaryLineGeneration gen;
    gen.voltage_regulation_on = g.voltage_regulation_on;
    gen.minimum_active_power_mw = g.pmin;
    gen.maximum_active_power_mw = g.pmax;
    gen.target_active_power_mw = g.pg;
    gen.target_reactive_power_mvar = g.qg;
    gen.target_voltage_kv = g.vg * x.base_kv;
    gen.reactive_limits = net::MinMaxReactiveLimits{g.qmin, g.qmax, {}};
    rec.generation = std::move(gen);
    if (!paired) rec.calculation_generator = id_of("generator", *g.uid);
  }

  // The X-node's geographical name names the boundary line; the line's
  // name (when it has one) and the node's status are its properties.
  void describe(const ComponentId& id, const net::Bus& x, const net::Branch* br) {
    net::ComponentMetadata meta{.component = id,
                                .name = std::nullopt,
                                .equipment_container = std::nullopt,
                                .aliases = {},
                                .external_identifiers = {},
                                .properties = {},
                                .fictitious = false};
    if (const std::string* name = extra_text(x.extras, "ucte_geographical_name"))
      meta.name = *name;
    if (br && br->name) meta.properties.emplace("ucte_element_name", *br->name);
    if (x.extras.find("ucte_node_status") != x.extras.end())
      meta.properties.emplace("ucte_node_status", "1");
    d.component_metadata.push_back(std::move(meta));
  }

  // The boundary line of line `br` at X-node `i` (its inner node `inner`):
  // the X-node's injection as its p0/q0 and generation, paired by its code,
  // with the file's ohms and microsiemens where the record states them.
  ComponentId boundary_line(std::size_t i, const net::Branch& br, std::size_t inner, const At& a,
                            const XLineRecord* stated, bool paired) {
    const net::Bus& x = (*network->buses)[i];
    const auto& load = (*network->loads)[a.load];
    const double zb = x.base_kv * x.base_kv / network->base_mva;
    const ComponentId id = id_of("boundary_line", *br.uid);
    net::BoundaryLine rec{.component = id,
                          .voltage_level = level_of(inner),
                          .pairing_key = std::nullopt,
                          .generation = std::nullopt,
                          .calculation_load = std::nullopt,
                          .calculation_generator = std::nullopt};
    rec.active_power_setpoint_mw = load.p;
    rec.reactive_power_setpoint_mvar = load.q;
    rec.resistance_ohm = stated ? stated->r_ohm : br.r * zb;
    rec.reactance_ohm = stated ? stated->x_ohm : br.x * zb;
    rec.susceptance_siemens = stated ? stated->b_us * 1e-6 : br.b / zb;
    rec.pairing_key = *x.name;
    rec.calculation_load = id_of("load", *load.uid);
    generation(rec, a, x, paired);
    d.boundary_lines.push_back(std::move(rec));
    terminal(id, 1, inner, br.in_service);
    rating(id, br);
    describe(id, x, &br);
    return id;
  }

  // The boundary line of busbar coupler `s` at X-node `i`: a line of no
  // impedance from its inner node, connected when the coupler is closed,
  // rated at its current limit.
  ComponentId coupler_boundary(std::size_t i, const net::Switch& s, const At& a, bool paired) {
    const std::size_t inner = position(s.from) == i ? position(s.to) : position(s.from);
    net::Branch br;
    br.uid = s.uid;
    br.in_service = s.closed;
    const double kv = (*network->buses)[i].base_kv;
    if (s.current_rating) br.rate_a = std::sqrt(3.0) * kv * *s.current_rating / 1000.0;
    if (const std::string* name = extra_text(s.extras, "ucte_element_name")) br.name = *name;
    const XLineRecord none;
    return boundary_line(i, br, inner, a, &none, paired);
  }

  // The boundary line of X-node `i` at the end of a transformer: its
  // injection, with no impedance, on the node's own bus, paired by its code.
  void transformer_boundary(std::size_t i, const At& a) {
    const net::Bus& x = (*network->buses)[i];
    const auto& load = (*network->loads)[a.load];
    const ComponentId id = id_of("boundary_line", *load.uid);
    net::BoundaryLine rec{.component = id,
                          .voltage_level = level_of(i),
                          .pairing_key = *x.name,
                          .generation = std::nullopt,
                          .calculation_load = id_of("load", *load.uid),
                          .calculation_generator = std::nullopt};
    rec.active_power_setpoint_mw = load.p;
    rec.reactive_power_setpoint_mvar = load.q;
    generation(rec, a, x, false);
    d.boundary_lines.push_back(std::move(rec));
    terminal(id, 1, i, load.in_service);
    describe(id, x, nullptr);
  }
};

// The ends (lines, then couplers) of an open X-node that form its tie line:
// both of two, or the two connected of several (as the reference importer
// pairs them), else none.
std::vector<std::size_t> paired_ends(const net::BalancedNetwork& network, Open o, const At& a) {
  if (o == Open::tie) return {0, 1};
  if (o != Open::several) return {};
  std::vector<std::size_t> connected;
  for (std::size_t k = 0; k < a.lines.size(); ++k)
    if ((*network->branches)[a.lines[k]].in_service) connected.push_back(k);
  for (std::size_t k = 0; k < a.couplers.size(); ++k)
    if ((*network->switches)[a.couplers[k]].closed) connected.push_back(a.lines.size() + k);
  return connected.size() == 2 ? connected : std::vector<std::size_t>{};
}

// A tie line's halves state its X-node's injection as their p0/q0 and
// generation, each the whole of it, and a load flow of the tie line leaves
// them out: the node's calculation bus holds none (its load 0, no
// generator, PQ).
void take_out_tie_injections(net::BalancedNetwork& network, const std::vector<std::size_t>& nodes,
                             const std::vector<At>& at, collect::FindingCollector& findings) {
  if (nodes.empty()) return;
  std::vector<std::string> names;
  std::vector<bool> dropped(network->generators->size(), false);
  {
    auto& buses = network.make_mut().buses.mut();
    auto& loads = network.loads_mut();
    for (std::size_t i : nodes) {
      net::Load& l = loads[at[i].load];
      l.p = l.q = 0.0;
      if (at[i].generator != kNone) dropped[at[i].generator] = true;
      buses[i].kind = net::BusType::pq;
      if (names.size() < 5) names.push_back(*buses[i].name);
    }
  }
  if (std::find(dropped.begin(), dropped.end(), true) != dropped.end()) {
    auto& gens = network.generators_mut();
    std::size_t k = 0;
    std::erase_if(gens, [&](const net::Generator&) { return dropped[k++]; });
  }
  collect::push_finding(
      findings, codes::READ_UCTE_VALUE_SUBSTITUTED,
      core::num::u64_text(nodes.size()) +
          " X-node(s) between two lines hold a load or generation: each is read as a tie line "
          "whose two halves state the whole of it as their p0/q0 and generation, which a load "
          "flow of the tie line leaves out, so the node's calculation bus holds none (a PQ bus, "
          "a load of 0 MW, no generator): " +
          joined(names) + (nodes.size() > names.size() ? ", ..." : ""));
}

// The hierarchy of a network whose open ends are known, their records, and
// the findings on what they could not take.
void place_open_ends(net::BalancedNetwork& network, std::size_t line_count,
                     const std::vector<Open>& open, const std::vector<At>& at,
                     const std::vector<XLineRecord>& x_lines,
                     collect::FindingCollector& findings) {
  // The last record of a line is the one read.
  std::unordered_map<std::size_t, const XLineRecord*> stated;
  for (const auto& r : x_lines) stated[r.line] = &r;
  const auto& buses = *network->buses;
  const auto& branches = *network->branches;
  auto inner_of = [&](std::size_t line, std::size_t x) {
    const auto& br = branches[line];
    return position(br.from) == x ? position(br.to) : position(br.from);
  };

  Placing p(network, open);
  p.group(line_count);
  p.build_levels();
  std::vector<std::string> zero, zero_at_transformer, unplaced;
  std::size_t n_unplaced = 0, n_zero = 0, n_zero_at_transformer = 0;
  // The X-nodes of tie lines that hold an injection.
  std::vector<std::size_t> tie_injections;
  for (std::size_t i = 0; i < buses.size(); ++i) {
    if (open[i] == Open::kept) continue;
    const net::Bus& x = buses[i];
    if (open[i] == Open::transformer) {
      if (at[i].zero_load && ++n_zero_at_transformer <= 5) zero_at_transformer.push_back(*x.name);
      p.transformer_boundary(i, at[i]);
      continue;
    }
    if (at[i].zero_load && open[i] == Open::boundary && ++n_zero <= 5) zero.push_back(*x.name);
    const std::vector<std::size_t> pair = paired_ends(network, open[i], at[i]);
    std::vector<ComponentId> ends;
    for (std::size_t l : at[i].lines) {
      const auto it = stated.find(l);
      ends.push_back(p.boundary_line(i, branches[l], inner_of(l, i), at[i],
                                     it == stated.end() ? nullptr : it->second, !pair.empty()));
    }
    for (std::size_t s : at[i].couplers)
      ends.push_back(p.coupler_boundary(i, (*network->switches)[s], at[i], !pair.empty()));
    if (!pair.empty()) {
      if (!at[i].zero_load || at[i].generator != kNone) tie_injections.push_back(i);
      ComponentId halves[2] = {ends[pair[0]], ends[pair[1]]};
      // Named as the reference importer names it: its halves, in order.
      if (halves[1].local_id() < halves[0].local_id()) std::swap(halves[0], halves[1]);
      const std::string tie =
          std::string(halves[0].local_id()) + " + " + std::string(halves[1].local_id());
      p.d.tie_lines.push_back(
          net::TieLine{id_of("tie_line", tie), halves[0], halves[1], std::nullopt});
    }
    for (const auto& [key, value] : x.extras) {
      if (kept_extra(key)) continue;
      ++n_unplaced;
      if (unplaced.size() < 5) unplaced.push_back("`" + key + "` of " + *x.name);
    }
  }
  network.make_mut().detailed_connectivity =
      net::Shared<net::DetailedConnectivity>(std::move(p.d));
  take_out_tie_injections(network, tie_injections, at, findings);

  auto note_no_load = [&](std::size_t count, const std::vector<std::string>& names,
                          std::string_view end) {
    if (names.empty()) return;
    collect::push_finding(findings, codes::READ_UCTE_VALUE_DEFAULTED,
                          core::num::u64_text(count) + " X-node(s) at the end of one " +
                              std::string(end) +
                              " state no load; their boundary line's p0 and q0 read as 0, a "
                              "load of 0 MW at the node: " +
                              joined(names));
  };
  note_no_load(n_zero, zero, "line");
  note_no_load(n_zero_at_transformer, zero_at_transformer, "transformer");
  if (!unplaced.empty()) {
    collect::push_finding(findings, codes::READ_UCTE_RETAINED_SOURCE_ONLY,
                          core::num::u64_text(n_unplaced) +
                              " value(s) of X-nodes read as boundary line ends have no boundary "
                              "line field and stay in the extras of the node's calculation bus: " +
                              joined(unplaced));
  }
}

// What each node is read as: an X-node at the end of lines and busbar
// couplers (nothing else but its injection) is the open end of their
// boundary lines, where at most two are connected (the reference importer
// refuses more); one at the end of one transformer and nothing else a bus
// whose injection is a boundary line; every other node a bus.
template <class IsX>
std::vector<Open> open_ends(const net::BalancedNetwork& network, const std::vector<At>& at,
                            IsX is_x) {
  const auto& branches = *network->branches;
  const auto& switches = *network->switches;
  const std::size_t n = at.size();
  auto inner_of = [&](net::BusNumber from, net::BusNumber to, std::size_t x) {
    return position(from) == x ? position(to) : position(from);
  };
  // The inner nodes of a node's ends; none when an end is a loop.
  auto inner_nodes = [&](std::size_t i) {
    std::vector<std::size_t> inner;
    for (std::size_t l : at[i].lines)
      inner.push_back(inner_of(branches[l].from, branches[l].to, i));
    for (std::size_t k : at[i].couplers)
      inner.push_back(inner_of(switches[k].from, switches[k].to, i));
    if (std::find(inner.begin(), inner.end(), i) != inner.end()) inner.clear();
    return inner;
  };
  std::vector<Open> open(n, Open::kept);
  for (std::size_t i = 0; i < n; ++i) {
    const At& a = at[i];
    if (!is_x(i)) continue;
    if (a.lines.empty() && a.couplers.empty() && a.transformers == 1) open[i] = Open::transformer;
    if (a.other) continue;
    const std::size_t ends = inner_nodes(i).size();
    std::size_t connected = 0;
    for (std::size_t l : a.lines) connected += branches[l].in_service;
    for (std::size_t k : a.couplers) connected += switches[k].closed;
    if (ends == 1) open[i] = Open::boundary;
    if (ends == 2) open[i] = Open::tie;
    if (ends > 2 && connected <= 2) open[i] = Open::several;
  }
  // An end between two open ends would hang off the network: both stay.
  std::vector<std::size_t> demote;
  for (std::size_t i = 0; i < n; ++i) {
    if (open[i] == Open::kept || open[i] == Open::transformer) continue;
    for (std::size_t k : inner_nodes(i))
      if (!placed(open[k])) demote.push_back(i);
  }
  for (std::size_t i : demote) open[i] = Open::kept;
  return open;
}

}  // namespace

void make_boundary_lines(net::BalancedNetwork& network, std::size_t line_count,
                         const std::vector<XLineRecord>& x_lines,
                         collect::FindingCollector& findings) {
  const auto& buses = *network->buses;
  const auto& branches = *network->branches;
  const std::size_t n = buses.size();
  // Bus numbers are positions plus one.
  const auto pos = position;
  auto is_x = [&](std::size_t i) { return buses[i].name && !buses[i].name->empty() &&
                                          (*buses[i].name)[0] == 'X'; };
  bool any_x = false;
  for (std::size_t i = 0; i < n && !any_x; ++i) any_x = is_x(i);
  if (!any_x) return;

  std::vector<At> at(n);
  for (std::size_t k = 0; k < branches.size(); ++k) {
    for (net::BusNumber b : {branches[k].from, branches[k].to}) {
      if (k < line_count) {
        at[pos(b)].lines.push_back(k);
      } else {
        at[pos(b)].other = true;
        // A transformer from a node to itself counts at neither end.
        if (branches[k].from != branches[k].to) ++at[pos(b)].transformers;
      }
    }
  }
  for (std::size_t k = 0; k < network->switches->size(); ++k) {
    const auto& s = (*network->switches)[k];
    at[pos(s.from)].couplers.push_back(k);
    at[pos(s.to)].couplers.push_back(k);
  }
  for (std::size_t k = 0; k < network->loads->size(); ++k)
    at[pos((*network->loads)[k].bus)].load = k;
  for (std::size_t k = 0; k < network->generators->size(); ++k)
    at[pos((*network->generators)[k].bus)].generator = k;

  std::vector<Open> open = open_ends(network, at, is_x);
  std::size_t n_open = 0;
  for (Open o : open) n_open += o != Open::kept;
  if (n_open == 0) return;
  // The codes name the hierarchy's records: one that cannot (a NUL in it)
  // leaves the X-nodes buses.
  for (const auto& b : buses)
    if (!ComponentId::valid_part(*b.name)) return;

  // The open ends' ids: the bus by its code (the boundary lines' pairing
  // key), each line by its element identifier, the boundary injection by
  // its line's.
  {
    net::NetworkBody& body = network.make_mut();
    auto& bs = body.buses.mut();
    auto& brs = body.branches.mut();
    auto& loads = network.loads_mut();
    auto display = [&](std::size_t line) {
      const auto& br = brs[line];
      std::string order = " ";
      if (const std::string* o = extra_text(br.extras, "ucte_order_code")) order = *o;
      return *bs[pos(br.from)].name + ' ' + *bs[pos(br.to)].name + ' ' + order;
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (open[i] == Open::kept) continue;
      bs[i].uid = *bs[i].name;
      for (std::size_t l : at[i].lines) brs[l].uid = display(l);
      for (std::size_t k : at[i].couplers) {
        auto& sw = body.switches.mut()[k];
        std::string order = " ";
        if (const std::string* o = extra_text(sw.extras, "ucte_order_code")) order = *o;
        sw.uid = *bs[pos(sw.from)].name + ' ' + *bs[pos(sw.to)].name + ' ' + order;
      }
      // A boundary line by its line's identifier; the two of a tie line
      // share the node's; one at a transformer is named after the node,
      // which keeps its code as the bus.
      // A coupler's boundary line by the coupler's.
      std::string id = *bs[i].name;
      if (open[i] == Open::transformer) id += " boundary";
      if (open[i] == Open::boundary)
        id = at[i].lines.empty() ? *(*body.switches)[at[i].couplers[0]].uid
                                 : display(at[i].lines[0]);
      // A boundary line states its injection, zero when the X-node has none.
      if (at[i].load == kNone) {
        net::Load l;
        l.bus = bs[i].id;
        l.in_service = true;
        at[i].load = loads.size();
        at[i].zero_load = true;
        loads.push_back(std::move(l));
      }
      loads[at[i].load].uid = id;
      if (at[i].generator != kNone) network.generators_mut()[at[i].generator].uid = id;
    }
  }
  net::fill_component_ids(network);
  place_open_ends(network, line_count, open, at, x_lines, findings);
}

}  // namespace kelvane::tx::format::ucte
