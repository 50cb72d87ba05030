// Tie lines of merged models: a boundary node that joins a line segment of
// each of two models and nothing else, or nothing else but one equivalent
// injection of each of those models, is one tie line of two boundary lines.
// An injection is its own model's side of the exchange at the node: it
// becomes the set points of that model's half. A node holding one model's
// injection alone stays a bus with its load.
// The node lies in no voltage level, or alone in one of its own (as this
// writer states a boundary set).

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/table/text_hasher.hpp"
#include "tx/format/cgmes/assembly.hpp"
#include "tx/format/common/ohm_line.hpp"
#include "tx/network/boundary_points.hpp"

namespace kelvane::tx::format::cgmes::read {

namespace {

using network::BusNumber;
using network::ComponentId;
using network::BoundaryPoint;

const CgmesObject* object_of(const CgmesObjectStore& store, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  const auto at = store.position_of(*id);
  return at ? &store.objects()[*at] : nullptr;
}

// A pair found fit: per half its line, inner side and network-end terminal.
struct Half {
  std::size_t line = 0;
  std::uint8_t inner_side = 1;
  std::size_t inner_terminal = 0;
  std::optional<std::size_t> injection;  // its model's, in the load table
};

struct Pair {
  BusNumber bus = 0;
  Half halves[2];
  std::optional<ComponentId> container;  // of the two boundary-end terminals
};

std::string key_of(const ComponentId& id) { return id.text(); }

// A number the object states, else 0 (the branch reader has read it).
double stated(const CgmesObjectStore& store, const std::string& id, std::string_view property) {
  const auto v = property_f64(store, id, property);
  return v && v.value() ? *v.value() : 0.0;
}

// The rows of `rows` but those at the positions `gone`, then `added`.
template <class T>
void replace_rows(std::vector<T>& rows, const std::unordered_set<std::size_t>& gone,
                  std::vector<T>& added) {
  std::vector<T> kept;
  kept.reserve(rows.size() - gone.size() + added.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!gone.count(i)) kept.push_back(std::move(rows[i]));
  for (auto& r : added) kept.push_back(std::move(r));
  rows = std::move(kept);
}

// Regulation stated at a terminal of a segment that became a boundary line
// is stated at that boundary line's one terminal.
void retarget_regulation(const core::table::TextHashMap<ComponentId>& renamed,
                         std::vector<network::Generator>& generators,
                         std::vector<network::Shunt>& shunts,
                         std::vector<network::StaticVarCompensator>& svcs, LineRecords& lines) {
  auto retarget = [&](std::optional<network::TerminalReference>& ref) {
    if (!ref) return;
    const auto it = renamed.find(key_of(ref->equipment));
    if (it == renamed.end()) return;
    ref->equipment = it->second;
    ref->terminal = 1;
  };
  for (auto& g : generators) retarget(g.regulating_terminal);
  for (auto& s : shunts)
    if (s.control) retarget(s.control->regulating_terminal);
  for (auto& s : svcs) retarget(s.regulating_terminal);
  for (auto& b : lines.branches)
    if (b.control) retarget(b.control->regulating_terminal);
  for (auto& t3 : lines.transformers_3w)
    for (auto& w : t3.windings)
      if (w.control) retarget(w.control->regulating_terminal);
}

// The boundary of a set: its points, the buses in no voltage level and
// those alone in a level where the node or the level is the boundary set's,
// each with the branches ending there as its lines.
struct SetBoundary {
  std::unordered_map<BusNumber, std::string> alone_in;  // a bus alone in a level: the level
  std::unordered_map<BusNumber, BoundaryPoint> open;
  BoundaryPoint* at(BusNumber n) {
    const auto it = open.find(n);
    return it == open.end() ? nullptr : &it->second;
  }
};

SetBoundary set_boundary(const CgmesObjectStore& store,
                               const std::vector<network::Bus>& buses,
                               const network::DetailedConnectivity& d) {
  SetBoundary points;
  auto& alone_in = points.alone_in;
  auto& open = points.open;
  std::unordered_set<BusNumber> placed;
  // The buses alone in a level, by the level.
  core::table::TextHashMap<std::optional<std::string>> level_ids;
  for (const auto& vl : d.voltage_levels) {
    placed.insert(vl.buses.begin(), vl.buses.end());
    if (vl.buses.size() == 1) {
      alone_in[vl.buses.front()] = key_of(vl.component);
      level_ids[key_of(vl.component)] = vl.component.local_id();
    }
  }
  if (placed.empty()) return points;
  for (const auto& b : buses) {
    if (!placed.count(b.id)) {
      open[b.id].bus = b.id;
    } else if (const auto own = alone_in.find(b.id); own != alone_in.end()) {
      // A node of the boundary set, or alone in a level of it.
      const CgmesObject* node = object_of(store, b.uid);
      const CgmesObject* level = object_of(store, level_ids.at(own->second));
      if ((node && node->defined_in_boundary) || (level && level->defined_in_boundary))
        open[b.id].bus = b.id;
    }
  }
  return points;
}

// The lines ending at each point, its equivalent injections, and whether
// anything else meets there.
void gather_at_points(const CgmesObjectStore& store, SetBoundary& points,
                      const std::vector<network::Load>& loads,
                      const std::vector<network::Generator>& generators,
                      const std::vector<network::Shunt>& shunts,
                      const std::vector<network::StaticVarCompensator>& svcs,
                      const LineRecords& lines, const std::vector<network::Switch>& switches) {
  auto at = [&](BusNumber n) { return points.at(n); };
  network::place_branch_ends(points.open, lines.branches);
  // An equivalent injection at a node may be a half's set points; any
  // other load is a load of a bus.
  for (std::size_t i = 0; i < loads.size(); ++i) {
    BoundaryPoint* c = at(loads[i].bus);
    if (!c) continue;
    const CgmesObject* o = object_of(store, loads[i].uid);
    if (o && o->class_name == "EquivalentInjection" && o->authority && loads[i].in_service &&
        !loads[i].voltage_model)
      c->injections.push_back(i);
    else
      c->other = true;
  }
  for (const auto& g : generators)
    if (BoundaryPoint* c = at(g.bus)) c->other = true;
  for (const auto& s : shunts)
    if (BoundaryPoint* c = at(s.bus)) c->other = true;
  for (const auto& s : svcs)
    if (BoundaryPoint* c = at(s.bus)) c->other = true;
  for (const auto& s : switches) {
    if (BoundaryPoint* c = at(s.from)) c->other = true;
    if (BoundaryPoint* c = at(s.to)) c->other = true;
  }
  for (const auto& t3 : lines.transformers_3w)
    for (const auto& w : t3.windings)
      if (BoundaryPoint* c = at(w.bus)) c->other = true;
}

// The points fit to pair: two line segments of two authorities, and no
// injection or one of each of them (`injection_of`, per segment).
std::vector<BoundaryPoint*> fit_points(
    const CgmesObjectStore& store, SetBoundary& points, const LineRecords& lines,
    const std::vector<network::Load>& loads,
    std::unordered_map<BusNumber, std::optional<std::size_t>[2]>& injection_of) {
  auto& open = points.open;
  std::vector<BoundaryPoint*> fit;
  for (auto& [n, c] : open) {
    if (c.other || c.lines.size() != 2 || c.injections.size() == 1 || c.injections.size() > 2)
      continue;
    const CgmesObject* a = object_of(store, lines.branches[c.lines[0].element].uid);
    const CgmesObject* b = object_of(store, lines.branches[c.lines[1].element].uid);
    if (!a || !b || a->class_name != "ACLineSegment" || b->class_name != "ACLineSegment" ||
        !a->authority || !b->authority || *a->authority == *b->authority)
      continue;
    std::optional<std::size_t> own[2];
    bool ok = true;
    for (std::size_t i : c.injections) {
      const std::string& by = *object_of(store, loads[i].uid)->authority;
      const int k = by == *a->authority ? 0 : by == *b->authority ? 1 : -1;
      ok = ok && k >= 0 && !own[k];
      if (ok) own[k] = i;
    }
    if (!ok) continue;
    auto& slot = injection_of[c.bus];
    slot[0] = own[0];
    slot[1] = own[1];
    fit.push_back(&c);
  }
  std::sort(fit.begin(), fit.end(),
            [](const BoundaryPoint* x, const BoundaryPoint* y) { return x->bus < y->bus; });
  return fit;
}

// The terminals by equipment and by container, and the containers holding
// more than terminals.
struct TerminalTables {
  core::table::TextHashMap<std::vector<std::size_t>> terminals_of;
  core::table::TextHashMap<std::vector<std::size_t>> in_container;
  core::table::TextHashSet levels, busy;
};

TerminalTables terminal_tables(const network::DetailedConnectivity& d) {
  TerminalTables tt;
  for (std::size_t i = 0; i < d.terminals.size(); ++i) {
    tt.terminals_of[key_of(d.terminals[i].equipment)].push_back(i);
    tt.in_container[key_of(d.terminals[i].voltage_level)].push_back(i);
  }
  for (const auto& vl : d.voltage_levels) tt.levels.insert(key_of(vl.component));
  // Containers holding more than terminals.
  for (const auto& sw : d.switches) tt.busy.insert(key_of(sw.voltage_level));
  for (const auto& ic : d.internal_connections) tt.busy.insert(key_of(ic.voltage_level));
  for (const auto& bb : d.busbar_sections) tt.busy.insert(key_of(bb.voltage_level));
  for (const auto& sn : d.subnetworks)
    for (const auto& id : sn.components) tt.busy.insert(key_of(id));
  return tt;
}

// The fit points whose two segments end in the point's own container, else
// in one holding nothing else: the pairs, in bus order.
std::vector<Pair> choose_pairs(const std::vector<network::Bus>& buses,
                               const std::unordered_map<BusNumber, std::size_t>& bus_at,
                               const std::vector<network::Load>& loads, const LineRecords& lines,
                               const network::DetailedConnectivity& d,
                               const SetBoundary& points, const std::vector<BoundaryPoint*>& fit,
                               const std::unordered_map<BusNumber, std::optional<std::size_t>[2]>&
                                   injection_of,
                               TerminalTables& tt) {
  const auto& alone_in = points.alone_in;
  auto& terminals_of = tt.terminals_of;
  auto& in_container = tt.in_container;
  const auto& levels = tt.levels;
  const auto& busy = tt.busy;
  std::unordered_set<std::size_t> taken;  // lines of a pair

  std::vector<Pair> pairs;
  for (BoundaryPoint* c : fit) {
    Pair pr;
    pr.bus = c->bus;
    const network::Bus& node = buses[bus_at.at(c->bus)];
    core::table::TextHashSet ours;
    std::optional<ComponentId> container;
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k) {
      Half& h = pr.halves[k];
      h.line = c->lines[k].element;
      h.injection = injection_of.at(c->bus)[k];
      if (h.injection) {
        const auto id = ComponentId::checked("load", *loads[*h.injection].uid);
        if (!id) {
          ok = false;
          break;
        }
        ours.insert(key_of(*id));
      }
      const auto& br = lines.branches[h.line];
      h.inner_side = 3 - c->lines[k].point_end;
      // Per unit on the network end's nominal voltage.
      const auto network_end = bus_at.find(h.inner_side == 1 ? br.from : br.to);
      if (network_end == bus_at.end() || !(buses[network_end->second].base_kv > 0) ||
          !std::isfinite(buses[network_end->second].base_kv)) {
        ok = false;
        break;
      }
      const auto id = ComponentId::checked("branch", *br.uid);
      if (!id || !ComponentId::checked("boundary_line", *br.uid)) {
        ok = false;
        break;
      }
      ours.insert(key_of(*id));
      const auto it = terminals_of.find(key_of(*id));
      bool inner = false, outer = false;
      if (it != terminals_of.end()) {
        for (std::size_t t : it->second) {
          const auto& term = d.terminals[t];
          if (term.terminal == h.inner_side) {
            h.inner_terminal = t;
            inner = true;
          } else if (term.terminal == 3 - h.inner_side) {
            if (container && !(*container == term.voltage_level)) ok = false;
            container = term.voltage_level;
            outer = true;
          }
        }
      }
      ok = ok && inner && outer;
    }
    // The boundary ends lie in the node's own level, else in none.
    const auto own = alone_in.find(c->bus);
    if (!ok || !container ||
        (levels.count(key_of(*container)) &&
         (own == alone_in.end() || own->second != key_of(*container))))
      continue;
    // Nothing else in the boundary container but junctions.
    for (std::size_t t : in_container[key_of(*container)]) {
      const auto& term = d.terminals[t];
      if (!ours.count(key_of(term.equipment)) && term.equipment.component_type() != "junction")
        ok = false;
    }
    const std::size_t first = c->lines[0].element, second = c->lines[1].element;
    if (!ok || busy.count(key_of(*container)) || taken.count(first) || taken.count(second) ||
        !ComponentId::checked("tie_line", node.uid.value_or("")))
      continue;
    taken.insert({first, second});
    pr.container = container;
    pairs.push_back(std::move(pr));
  }
  return pairs;
}

// What the pairs replace and what they become.
struct Replacement {
  core::table::TextHashSet gone_containers, gone_components;
  std::unordered_set<std::size_t> gone_terminals, gone_lines, gone_loads;
  std::unordered_set<BusNumber> gone_buses;
  std::vector<network::Terminal> new_terminals;
  std::vector<network::OperationalLimitGroup> new_groups;
  std::vector<network::Branch> tie_branches;
  core::table::TextHashMap<ComponentId> renamed;  // line -> boundary line
  std::vector<std::string> samples, injections;
};

void form_ties(const CgmesObjectStore& store, const std::vector<network::Bus>& buses,
               const std::unordered_map<BusNumber, std::size_t>& bus_at,
               const std::vector<network::Load>& loads, const LineRecords& lines,
               network::DetailedConnectivity& d, const std::vector<Pair>& pairs,
               TerminalTables& tt, Replacement& rp) {
  auto& terminals_of = tt.terminals_of;
  core::table::TextHashMap<std::vector<std::size_t>> groups_of;
  for (std::size_t i = 0; i < d.operational_limit_groups.size(); ++i)
    groups_of[key_of(d.operational_limit_groups[i].equipment)].push_back(i);
  for (const Pair& pr : pairs) {
    const network::Bus& node = buses[bus_at.at(pr.bus)];
    const std::string& tie_id = *node.uid;
    const std::string pairing = node.name && !node.name->empty() ? *node.name : tie_id;
    std::vector<ComponentId> made;
    double v[2], r_ohm = 0, x_ohm = 0, g_s[2], b_s[2];
    BusNumber inner_bus[2];
    bool in_service = true;
    for (int k = 0; k < 2; ++k) {
      const Half& h = pr.halves[k];
      const auto& br = lines.branches[h.line];
      inner_bus[k] = h.inner_side == 1 ? br.from : br.to;
      v[k] = buses[bus_at.at(inner_bus[k])].base_kv;
      // The segment's ohms and siemens as stated: its per-unit values lie
      // on its network end's base or on both ends', as the boundary node
      // lies in no voltage level or in one of its own.
      const double r = stated(store, *br.uid, "ACLineSegment.r");
      const double x = stated(store, *br.uid, "ACLineSegment.x");
      g_s[k] = stated(store, *br.uid, "ACLineSegment.gch");
      b_s[k] = stated(store, *br.uid, "ACLineSegment.bch");
      made.push_back(*ComponentId::checked("boundary_line", *br.uid));
      r_ohm += r;
      x_ohm += x;
      in_service = in_service && br.in_service;
      network::Terminal t = d.terminals[h.inner_terminal];
      t.equipment = made[k];
      t.terminal = 1;
      t.connected = t.connected && br.in_service;
      in_service = in_service && t.connected;
      double p0 = 0.0, q0 = 0.0;
      if (h.injection) {
        const network::Load& l = loads[*h.injection];
        p0 = l.p;
        q0 = l.q;
        rp.gone_loads.insert(*h.injection);
        rp.injections.push_back(*l.uid);
        rp.gone_components.insert(key_of(*ComponentId::checked("load", *l.uid)));
      }
      d.boundary_lines.push_back(network::BoundaryLine{made[k], t.voltage_level, p0, q0, r, x,
                                                       g_s[k], b_s[k], pairing, std::nullopt,
                                                       {}, {}});
      rp.new_terminals.push_back(std::move(t));
      const ComponentId line_id = *ComponentId::checked("branch", *br.uid);
      for (std::size_t t2 : terminals_of[key_of(line_id)]) rp.gone_terminals.insert(t2);
      rp.renamed.emplace(key_of(line_id), made[k]);
      rp.gone_lines.insert(h.line);
      const bool in_force = br.rate_a != 0 || br.rate_b != 0 || br.rate_c != 0 ||
                            br.current_ratings.has_value();
      for (std::size_t gi : groups_of[key_of(line_id)]) {
        const auto& g = d.operational_limit_groups[gi];
        if (g.terminal != h.inner_side) continue;
        auto copy = g;
        copy.equipment = made[k];
        copy.terminal = 1;
        copy.selected = copy.selected || in_force;
        rp.new_groups.push_back(std::move(copy));
      }
    }
    rp.samples.push_back(tie_id);
    // The calculation branch: the two impedances in series, each half's
    // shunt at its own end, the flows of the inner terminals.
    network::Branch tb;
    if (node.name) tb.name = *node.name;
    tb.from = inner_bus[0];
    tb.to = inner_bus[1];
    ohm_line_per_unit(r_ohm, x_ohm, g_s[0], b_s[0], g_s[1], b_s[1], v[0], v[1], tb);
    tb.in_service = in_service;
    for (int k = 0; k < 2; ++k) {
      const auto& br = lines.branches[pr.halves[k].line];
      auto lower = [](double a, double b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); };
      tb.rate_a = lower(tb.rate_a, br.rate_a);
      tb.rate_b = lower(tb.rate_b, br.rate_b);
      tb.rate_c = lower(tb.rate_c, br.rate_c);
    }
    const auto& s0 = lines.branches[pr.halves[0].line].solution;
    const auto& s1 = lines.branches[pr.halves[1].line].solution;
    if (s0 && s1) {
      network::BranchSolution s;
      const bool f0 = pr.halves[0].inner_side == 1, f1 = pr.halves[1].inner_side == 1;
      s.pf = f0 ? s0->pf : s0->pt;
      s.qf = f0 ? s0->qf : s0->qt;
      s.pt = f1 ? s1->pf : s1->pt;
      s.qt = f1 ? s1->qf : s1->qt;
      tb.solution = s;
    }
    tb.uid = tie_id;
    rp.tie_branches.push_back(std::move(tb));
    d.tie_lines.push_back(network::TieLine{*ComponentId::checked("tie_line", tie_id), made[0],
                                           made[1], ComponentId::checked("branch", tie_id)});
    rp.gone_buses.insert(pr.bus);
    rp.gone_containers.insert(key_of(*pr.container));
    if (const auto id = ComponentId::checked("bus", tie_id)) rp.gone_components.insert(key_of(*id));
  }
}

// The tables without what the pairs replace, with what they become.
void apply_replacement(Replacement& rp, std::vector<network::Bus>& buses,
                       std::vector<network::Load>& loads, LineRecords& lines,
                       network::DetailedConnectivity& d) {
  auto erase = [](auto& v, auto&& drop) {
    v.erase(std::remove_if(v.begin(), v.end(), drop), v.end());
  };
  // The boundary containers' own records, and the injections'.
  for (std::size_t i = 0; i < d.terminals.size(); ++i) {
    const auto& t = d.terminals[i];
    if (rp.gone_components.count(key_of(t.equipment))) rp.gone_terminals.insert(i);
    if (rp.gone_containers.count(key_of(t.voltage_level))) {
      rp.gone_terminals.insert(i);
      if (t.equipment.component_type() == "junction")
        rp.gone_components.insert(key_of(t.equipment));
    }
  }
  for (const auto& s : rp.gone_containers) rp.gone_components.insert(s);
  // The boundary nodes' own levels, and a substation left with none.
  core::table::TextHashSet emptied, still_held;
  for (const auto& vl : d.voltage_levels) {
    if (!vl.substation) continue;
    (rp.gone_containers.count(key_of(vl.component)) ? emptied : still_held)
        .insert(key_of(*vl.substation));
  }
  erase(d.voltage_levels,
        [&](const auto& vl) { return rp.gone_containers.count(key_of(vl.component)) != 0; });
  for (const auto& s : emptied) {
    if (!still_held.count(s)) rp.gone_components.insert(s);
  }
  erase(d.substations,
        [&](const auto& s) { return rp.gone_components.count(key_of(s.component)) != 0; });

  replace_rows(d.terminals, rp.gone_terminals, rp.new_terminals);
  erase(d.operational_limit_groups,
        [&](const auto& g) { return rp.renamed.count(key_of(g.equipment)) != 0; });
  for (auto& g : rp.new_groups) d.operational_limit_groups.push_back(std::move(g));
  {
    std::vector<network::ComponentMetadata> added;
    erase(d.component_metadata, [&](const network::ComponentMetadata& m) {
      const std::string k = key_of(m.component);
      if (const auto it = rp.renamed.find(k); it != rp.renamed.end()) {
        auto copy = m;
        copy.component = it->second;
        // A segment held in the boundary node's own container (a Line of
        // the boundary set in CGMES 3.0) is held in none once that goes.
        if (copy.equipment_container && rp.gone_containers.count(key_of(*copy.equipment_container)))
          copy.equipment_container.reset();
        added.push_back(std::move(copy));
        return true;
      }
      return rp.gone_components.count(k) != 0 ||
             (m.equipment_container && rp.gone_containers.count(key_of(*m.equipment_container)));
    });
    for (auto& m : added) d.component_metadata.push_back(std::move(m));
  }
  erase(d.omitted_fields,
        [&](const auto& o) { return rp.gone_components.count(key_of(o.component)) != 0; });
  erase(d.junctions,
        [&](const auto& j) { return rp.gone_components.count(key_of(j.component)) != 0; });
  erase(d.bus_breaker_buses,
        [&](const auto& b) { return rp.gone_containers.count(key_of(b.voltage_level)) != 0; });
  erase(d.calculated_buses,
        [&](const auto& b) { return rp.gone_containers.count(key_of(b.voltage_level)) != 0; });
  erase(d.connectivity_nodes,
        [&](const auto& b) { return rp.gone_containers.count(key_of(b.voltage_level)) != 0; });
  replace_rows(lines.branches, rp.gone_lines, rp.tie_branches);
  if (!rp.gone_loads.empty()) {
    std::vector<network::Load> none;
    replace_rows(loads, rp.gone_loads, none);
  }
  erase(buses, [&](const network::Bus& b) { return rp.gone_buses.count(b.id) != 0; });
}

}  // namespace

void pair_tie_lines(const CgmesAssemblyContext& ctx, std::vector<network::Bus>& buses,
                    std::vector<network::Load>& loads,
                    std::vector<network::Generator>& generators,
                    std::vector<network::Shunt>& shunts,
                    std::vector<network::StaticVarCompensator>& svcs, LineRecords& lines,
                    const std::vector<network::Switch>& switches,
                    network::DetailedConnectivity& d) {
  const auto& store = ctx.store;
  SetBoundary points = set_boundary(store, buses, d);
  if (points.open.empty()) return;
  gather_at_points(store, points, loads, generators, shunts, svcs, lines, switches);
  std::unordered_map<BusNumber, std::optional<std::size_t>[2]> injection_of;
  const std::vector<BoundaryPoint*> fit = fit_points(store, points, lines, loads, injection_of);
  if (fit.empty()) return;
  std::unordered_map<BusNumber, std::size_t> bus_at;
  for (std::size_t i = 0; i < buses.size(); ++i) bus_at[buses[i].id] = i;
  TerminalTables tt = terminal_tables(d);
  const std::vector<Pair> pairs =
      choose_pairs(buses, bus_at, loads, lines, d, points, fit, injection_of, tt);
  if (pairs.empty()) return;
  Replacement rp;
  form_ties(store, buses, bus_at, loads, lines, d, pairs, tt, rp);
  apply_replacement(rp, buses, loads, lines, d);
  retarget_regulation(rp.renamed, generators, shunts, svcs, lines);
  ctx.sink.add(std::to_string(pairs.size()) +
               " boundary node(s) joining a line segment of each of two models were read as tie "
               "lines of two boundary lines, one calculation branch each; the nodes, their "
               "junctions, their own voltage levels and the segments' boundary ends are not "
               "buses, levels or terminals of the network: " +
               sample_list(rp.samples));
  if (!rp.injections.empty())
    ctx.sink.add(std::to_string(rp.injections.size()) +
                 " EquivalentInjection(s) at those nodes were read as the set points (p0, q0) "
                 "of their own model's boundary line, not as loads: " +
                 sample_list(rp.injections));
}

}  // namespace kelvane::tx::format::cgmes::read
