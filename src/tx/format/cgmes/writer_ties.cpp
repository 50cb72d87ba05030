// Tie lines written as CGMES states them: two lines, each from its own side
// of the network to a boundary node named after the pairing key, in models
// of their own (see writer_models.cpp). The network holds a tie line as one
// calculation branch; the writer's copy of it holds the two halves instead,
// the boundary line records giving each half its impedances and its network
// end's terminal.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tx/format/cgmes/writer_emission.hpp"
#include "core/table/text_hasher.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace {

struct HalfLine {
  const net::BoundaryLine* record;
  net::BusNumber bus;
};

// One half in per unit on its network end's base, its shunt admittance all
// at that end, as a boundary line states it (the writer states its ohms and
// siemens from the record).
net::Branch half_branch(const net::Branch& whole, const HalfLine& half, net::BusNumber point,
                        double kv, double base_mva) {
  net::Branch b = whole;
  b.name = {};
  b.from = half.bus;
  b.to = point;
  const double z = kv * kv / base_mva;
  b.r = half.record->resistance_ohm / z;
  b.x = half.record->reactance_ohm / z;
  b.b = half.record->susceptance_siemens * z;
  b.charging = net::BranchCharging{half.record->conductance_siemens * z, b.b, 0.0, 0.0};
  b.solution = std::nullopt;
  b.route.clear();
  b.extras = {};
  b.uid = std::string(half.record->component.local_id());
  return b;
}

constexpr double kDegree = std::numbers::pi / 180.0;

std::complex<double> bus_voltage(const net::Bus& bus) {
  return std::polar(bus.vm, bus.va * kDegree);
}

// The voltage at a half's open end from its network end's voltage and the
// power (per unit) flowing into it there.
std::complex<double> open_end_voltage(const net::Branch& half, std::complex<double> v,
                                      std::complex<double> s) {
  const net::BranchCharging c = net::end_charging(half);
  const std::complex<double> series = std::conj(s / v) - std::complex<double>(c.g_fr, c.b_fr) * v;
  return v - std::complex<double>(half.r, half.x) * series;
}

// The power (per unit) flowing into a half at its open end.
std::complex<double> open_end_power(const net::Branch& half, std::complex<double> v,
                                    std::complex<double> at) {
  const net::BranchCharging c = net::end_charging(half);
  const std::complex<double> z(half.r, half.x);
  return at * std::conj((at - v) / z + std::complex<double>(c.g_to, c.b_to) * at);
}

}  // namespace

std::unordered_set<net::BusNumber> place_boundary_injections(net::BalancedNetwork& network) {
  std::unordered_set<net::BusNumber> out;
  const auto& n = *network.operator->();
  if (!n.detailed_connectivity) return out;
  const auto& d = **n.detailed_connectivity;
  const core::table::TextViewSet halves = net::tie_line_half_ids(d);
  core::table::TextViewMap<std::size_t> load_at;
  for (std::size_t i = 0; i < n.loads->size(); ++i)
    if (const auto& uid = (*n.loads)[i].uid) load_at.emplace(*uid, i);
  core::table::TextViewSet branch_ids;
  for (const auto& b : *n.branches)
    if (b.uid) branch_ids.insert(*b.uid);
  std::unordered_map<net::BusNumber, std::size_t> bus_at;
  net::BusNumber next = 0;
  for (std::size_t i = 0; i < n.buses->size(); ++i) {
    bus_at.emplace((*n.buses)[i].id, i);
    next = std::max(next, (*n.buses)[i].id);
  }
  struct Planned {
    std::size_t load;
    const net::BoundaryLine* record;
  };
  std::vector<Planned> planned;
  for (const auto& b : d.boundary_lines) {
    const bool no_impedance = b.resistance_ohm == 0 && b.reactance_ohm == 0 &&
                              b.conductance_siemens == 0 && b.susceptance_siemens == 0;
    if (!no_impedance || !b.calculation_load || b.calculation_generator ||
        halves.count(b.component.local_id()) || branch_ids.count(b.component.local_id()))
      continue;
    const auto at = load_at.find(b.calculation_load->local_id());
    if (at == load_at.end() || !bus_at.count((*n.loads)[at->second].bus)) continue;
    planned.push_back({at->second, &b});
  }
  if (planned.empty()) return out;
  auto& body = network.make_mut();
  auto& buses = body.buses.mut();
  auto& loads = body.loads.mut();
  auto& branches = body.branches.mut();
  for (const Planned& p : planned) {
    net::Load& load = loads[p.load];
    const net::Bus end = buses[bus_at.at(load.bus)];  // a copy: the table grows below
    net::Bus point;
    point.id = ++next;
    point.base_kv = end.base_kv;
    point.area = point.zone = 1;  // what a reading gives it
    point.vm = end.vm;
    point.va = end.va;
    point.name = p.record->pairing_key.value_or(std::string(p.record->component.local_id()));
    net::Branch line;
    line.from = end.id;
    line.to = point.id;
    line.r = line.x = line.b = 0;
    line.in_service = load.in_service;
    line.uid = std::string(p.record->component.local_id());
    load.bus = point.id;
    out.insert(point.id);
    buses.push_back(std::move(point));
    branches.push_back(std::move(line));
  }
  return out;
}

namespace {

// The halves (`added`, two per split branch in order) take their tie line's
// place in the branch table.
void put_halves_in_place(std::vector<net::Branch>& branches, const std::vector<std::size_t>& split,
                         std::vector<net::Branch>& added) {
  std::vector<net::Branch> kept;
  kept.reserve(branches.size() + split.size());
  std::unordered_map<std::size_t, std::size_t> first_half;
  for (std::size_t k = 0; k < split.size(); ++k) first_half.emplace(split[k], 2 * k);
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const auto h = first_half.find(i);
    if (h == first_half.end()) {
      kept.push_back(std::move(branches[i]));
      continue;
    }
    kept.push_back(std::move(added[h->second]));
    kept.push_back(std::move(added[h->second + 1]));
  }
  branches = std::move(kept);
}

}  // namespace

TieHalves split_tie_lines(net::BalancedNetwork& network,
                          const core::table::TextHashSet& whole) {
  TieHalves out;
  const auto& n = *network.operator->();
  if (!n.detailed_connectivity) return out;
  const auto& d = **n.detailed_connectivity;
  // pypowsybl reads a set of several models holding CsConverters of a DC
  // link only so far as to fail on the converters; there the tie lines stay
  // whole, in one model.
  if (d.tie_lines.empty() || !d.line_commutated_converters.empty()) return out;
  core::table::TextViewMap<const net::BoundaryLine*> lines;
  for (const auto& l : d.boundary_lines) lines.emplace(l.component.local_id(), &l);
  core::table::TextViewMap<std::size_t> branch_at;
  for (std::size_t i = 0; i < n.branches->size(); ++i)
    if (const auto& uid = (*n.branches)[i].uid) branch_at.emplace(*uid, i);
  std::unordered_map<net::BusNumber, const net::Bus*> buses;
  net::BusNumber next = 0;
  for (const auto& b : *n.buses) {
    buses.emplace(b.id, &b);
    next = std::max(next, b.id);
  }
  struct Planned {
    std::size_t branch;
    HalfLine halves[2];
    std::string tie, key;
    net::Bus ends[2];  // copies: the tables change below
  };
  std::vector<Planned> planned;
  core::table::TextViewSet taken;
  for (const auto& t : d.tie_lines) {
    if (!t.calculation_branch || whole.count(t.component.local_id())) continue;
    const auto at = branch_at.find(t.calculation_branch->local_id());
    const auto l1 = lines.find(t.boundary_line1.local_id());
    const auto l2 = lines.find(t.boundary_line2.local_id());
    if (at == branch_at.end() || l1 == lines.end() || l2 == lines.end()) continue;
    const net::Branch& br = (*n.branches)[at->second];
    // A half takes its boundary line's identity, which no other branch
    // may hold; a calculation branch is a plain line between two buses.
    const bool plain = (br.tap == 0 || br.tap == 1.0) && br.shift == 0 && !br.control;
    if (!plain || br.from == br.to || !buses.count(br.from) || !buses.count(br.to) ||
        l1->first == l2->first || branch_at.count(l1->first) || branch_at.count(l2->first) ||
        !taken.insert(l1->first).second || !taken.insert(l2->first).second)
      continue;
    const auto& key1 = l1->second->pairing_key;
    std::string key = key1 ? *key1 : l2->second->pairing_key.value_or(std::string());
    if (key.empty()) key = std::string(t.component.local_id());
    planned.push_back({at->second,
                       {{l1->second, br.from}, {l2->second, br.to}},
                       std::string(t.component.local_id()),
                       std::move(key),
                       {*buses.at(br.from), *buses.at(br.to)}});
  }
  if (planned.empty()) return out;

  const double base = n.base_mva > 0 && std::isfinite(n.base_mva) ? n.base_mva : 100.0;
  // The tables are the copy's from here on; the detail (and the boundary
  // line records planned) stays shared.
  auto& body = network.make_mut();
  auto& branches = body.branches.mut();
  auto& all_buses = body.buses.mut();
  core::table::TextViewSet load_ids;
  for (const auto& l : *n.loads)
    if (l.uid) load_ids.insert(*l.uid);
  std::vector<net::Load> set_points;
  std::vector<net::Branch> added;
  for (const Planned& p : planned) {
    const net::Branch whole_branch = branches[p.branch];
    const net::Bus& end1 = p.ends[0];
    const net::Bus& end2 = p.ends[1];
    net::Bus point;
    point.id = ++next;
    point.base_kv = end1.base_kv;
    point.area = end1.area;
    point.zone = end1.zone;
    point.name = p.key;
    net::Branch h[2] = {half_branch(whole_branch, p.halves[0], point.id, end1.base_kv, base),
                        half_branch(whole_branch, p.halves[1], point.id, end2.base_kv, base)};
    // The boundary node's solved voltage, where the tie line states flows.
    if (const auto& s = whole_branch.solution; s && end1.base_kv > 0 && end2.base_kv > 0) {
      const std::complex<double> v1 = bus_voltage(end1), v2 = bus_voltage(end2);
      const std::complex<double> at = open_end_voltage(h[0], v1, {s->pf / base, s->qf / base});
      if (std::isfinite(at.real()) && std::isfinite(at.imag()) && std::abs(at) > 0) {
        point.vm = std::abs(at);
        point.va = std::arg(at) / kDegree;
        const std::complex<double> in1 = open_end_power(h[0], v1, at) * base;
        // The second half is per unit on its own end's base.
        const std::complex<double> in2 =
            open_end_power(h[1], v2, at * (end1.base_kv / end2.base_kv)) * base;
        h[0].solution = net::BranchSolution{s->pf, s->qf, in1.real(), in1.imag()};
        h[1].solution = net::BranchSolution{s->pt, s->qt, in2.real(), in2.imag()};
      }
    }
    // The halves' set points: an injection of each half's own model at the
    // node, drawing what the half delivers there.
    const bool any =
        std::any_of(std::begin(p.halves), std::end(p.halves), [](const HalfLine& half) {
          return half.record->active_power_setpoint_mw != 0 ||
                 half.record->reactive_power_setpoint_mvar != 0;
        });
    for (int k = 0; any && k < 2; ++k) {
      std::string id = *h[k].uid + "_EI";
      while (load_ids.count(id) || out.injections.count(id)) id += "_";
      net::Load l;
      l.bus = point.id;
      l.p = p.halves[k].record->active_power_setpoint_mw;
      l.q = p.halves[k].record->reactive_power_setpoint_mvar;
      // In service as set points are: the halves carry the tie line's state.
      l.in_service = true;
      l.uid = id;
      TieHalves::Injection& injection = out.injections[id];
      injection.half = *h[k].uid;
      if (h[k].solution) injection.flow = {-h[k].solution->pt, -h[k].solution->qt};
      set_points.push_back(std::move(l));
    }
    TieHalves::Tie tie{.tie = p.tie,
                       .branch = *whole_branch.uid,
                       .half1 = *h[0].uid,
                       .half2 = *h[1].uid,
                       .key = p.key,
                       .point = point.id,
                       .set_points = any};
    out.by_branch.emplace(tie.branch, out.ties.size());
    out.halves.emplace(tie.half1, TieHalves::Half{tie.branch, 1, p.halves[0].record});
    out.halves.emplace(tie.half2, TieHalves::Half{tie.branch, 2, p.halves[1].record});
    out.ties.push_back(std::move(tie));
    all_buses.push_back(std::move(point));
    added.push_back(std::move(h[0]));
    added.push_back(std::move(h[1]));
  }
  std::vector<std::size_t> split;
  split.reserve(planned.size());
  for (const Planned& p : planned) split.push_back(p.branch);
  put_halves_in_place(branches, split, added);
  if (!set_points.empty()) {
    auto& loads = body.loads.mut();
    loads.insert(loads.end(), std::make_move_iterator(set_points.begin()),
                 std::make_move_iterator(set_points.end()));
  }
  return out;
}

void place_node_set_points(net::BalancedNetwork& network, TieHalves& out,
                           const core::table::TextHashSet& whole) {
  const auto& n = *network.operator->();
  if (!n.detailed_connectivity) return;
  const auto& d = **n.detailed_connectivity;
  if (d.tie_lines.empty()) return;
  core::table::TextViewMap<const net::BoundaryLine*> lines;
  for (const auto& l : d.boundary_lines) lines.emplace(l.component.local_id(), &l);
  core::table::TextViewMap<std::size_t> branch_at, load_at;
  for (std::size_t i = 0; i < n.branches->size(); ++i)
    if (const auto& uid = (*n.branches)[i].uid) branch_at.emplace(*uid, i);
  for (std::size_t i = 0; i < n.loads->size(); ++i)
    if (const auto& uid = (*n.loads)[i].uid) load_at.emplace(*uid, i);
  struct Planned {
    std::size_t load;
    const net::BoundaryLine* halves[2];
    std::size_t branches[2];
    std::string_view tie;
  };
  std::vector<Planned> planned;
  std::unordered_set<std::size_t> taken;
  for (const auto& t : d.tie_lines) {
    const auto l1 = lines.find(t.boundary_line1.local_id());
    const auto l2 = lines.find(t.boundary_line2.local_id());
    if (l1 == lines.end() || l2 == lines.end() || l1->first == l2->first ||
        whole.count(t.component.local_id()) || out.halves.count(std::string(l1->first)) ||
        out.halves.count(std::string(l2->first)))
      continue;
    const net::BoundaryLine* h[2] = {l1->second, l2->second};
    // Both halves project onto one load of none at the node they meet at.
    if (!h[0]->calculation_load || !(h[0]->calculation_load == h[1]->calculation_load) ||
        h[0]->calculation_generator || h[1]->calculation_generator)
      continue;
    const bool any = std::any_of(std::begin(h), std::end(h), [](const net::BoundaryLine* b) {
      return b->active_power_setpoint_mw != 0 || b->reactive_power_setpoint_mvar != 0;
    });
    const auto load = load_at.find(h[0]->calculation_load->local_id());
    const auto b1 = branch_at.find(l1->first);
    const auto b2 = branch_at.find(l2->first);
    if (!any || load == load_at.end() || b1 == branch_at.end() || b2 == branch_at.end()) continue;
    const net::Load& l = (*n.loads)[load->second];
    const net::Branch& x = (*n.branches)[b1->second];
    const net::Branch& y = (*n.branches)[b2->second];
    const auto meets = [&](const net::Branch& b) {
      return b.from != b.to && (b.from == l.bus || b.to == l.bus);
    };
    if (l.p != 0 || l.q != 0 || l.voltage_model || !meets(x) || !meets(y) ||
        !taken.insert(load->second).second)
      continue;
    planned.push_back({load->second, {h[0], h[1]}, {b1->second, b2->second},
                       t.component.local_id()});
  }
  if (planned.empty()) return;
  auto& body = network.make_mut();
  auto& loads = body.loads.mut();
  const auto& branches = *body.branches;
  std::vector<net::Load> kept;
  kept.reserve(loads.size() + planned.size());
  std::unordered_map<std::size_t, const Planned*> replaced;
  for (const Planned& p : planned) replaced.emplace(p.load, &p);
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const auto r = replaced.find(i);
    if (r == replaced.end()) {
      kept.push_back(std::move(loads[i]));
      continue;
    }
    const net::Load& node = loads[i];
    out.node_ties.push_back({std::string(r->second->tie),
                             std::string(r->second->halves[0]->component.local_id()),
                             std::string(r->second->halves[1]->component.local_id())});
    for (int k = 0; k < 2; ++k) {
      const net::BoundaryLine& half = *r->second->halves[k];
      std::string id = std::string(half.component.local_id()) + "_EI";
      while (load_at.count(id) || out.injections.count(id)) id += "_";
      net::Load l;
      l.bus = node.bus;
      l.p = half.active_power_setpoint_mw;
      l.q = half.reactive_power_setpoint_mvar;
      l.in_service = true;
      l.uid = id;
      TieHalves::Injection& injection = out.injections[id];
      injection.half = std::string(half.component.local_id());
      // The flow it draws: what the half delivers at the node.
      const net::Branch& b = branches[r->second->branches[k]];
      if (b.solution)
        injection.flow = b.to == node.bus ? std::pair{-b.solution->pt, -b.solution->qt}
                                          : std::pair{-b.solution->pf, -b.solution->qf};
      out.node_set_points.emplace(injection.half, id);
      kept.push_back(std::move(l));
    }
  }
  loads = std::move(kept);
}

}  // namespace kelvane::tx::format::cgmes::write
