#include "tx/format/ucte/tie_lines.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/table/text_hasher.hpp"
#include "tx/format/ucte/ucte.hpp"

namespace kelvane::tx::format::ucte {

namespace tie_halves {
namespace {

namespace net = kelvane::tx::network;

constexpr double kDegree = std::numbers::pi / 180.0;

struct Planned {
  std::size_t branch;
  const net::BoundaryLine* halves[2];
  std::string tie;
  net::Bus ends[2];  // copies: the bus table grows below
};

// One half in per unit on its network end's base: its boundary line's
// ohms and siemens, the shunt admittance split across its ends as a UCTE
// line states it.
net::Branch half_branch(const net::Branch& whole, const net::BoundaryLine& half,
                        net::BusNumber from, net::BusNumber point, double kv, double base_mva) {
  net::Branch b = whole;
  b.name = {};
  b.from = from;
  b.to = point;
  const double z = kv * kv / base_mva;
  b.r = half.resistance_ohm / z;
  b.x = half.reactance_ohm / z;
  b.b = half.susceptance_siemens * z;
  const double g = half.conductance_siemens * z;
  b.charging = net::BranchCharging{g / 2.0, b.b / 2.0, g / 2.0, b.b / 2.0};
  b.solution = std::nullopt;
  b.route.clear();
  b.extras = {};
  b.uid = std::string(half.component.local_id());
  return b;
}

// The power (per unit) flowing into a half at its open end, which is at
// voltage `at`, its network end at `v`. A boundary line holds its shunt
// admittance at its network end, as the source's open-end voltage is
// reckoned.
std::complex<double> open_end_power(const net::Branch& half, std::complex<double> v,
                                    std::complex<double> at) {
  return at * std::conj((at - v) / std::complex<double>(half.r, half.x));
}

// The X-node's solved voltage and the halves' flows, where the tie line
// states its flows.
void solve_point(const net::Branch& whole, net::Bus& point, net::Branch (&h)[2],
                 const net::Bus (&ends)[2], double base) {
  const auto& s = whole.solution;
  if (!s) return;
  const std::complex<double> v1 = std::polar(ends[0].vm, ends[0].va * kDegree);
  const std::complex<double> v2 = std::polar(ends[1].vm, ends[1].va * kDegree);
  const net::BranchCharging& c = *h[0].charging;
  const std::complex<double> series =
      std::conj(std::complex<double>(s->pf, s->qf) / base / v1) -
      std::complex<double>(c.g_fr + c.g_to, c.b_fr + c.b_to) * v1;
  const std::complex<double> at = v1 - std::complex<double>(h[0].r, h[0].x) * series;
  if (!std::isfinite(at.real()) || !std::isfinite(at.imag()) || !(std::abs(at) > 0)) return;
  point.vm = std::abs(at);
  point.va = std::arg(at) / kDegree;
  const std::complex<double> in1 = open_end_power(h[0], v1, at) * base;
  const std::complex<double> in2 = open_end_power(h[1], v2, at) * base;
  h[0].solution = net::BranchSolution{s->pf, s->qf, in1.real(), in1.imag()};
  h[1].solution = net::BranchSolution{s->pt, s->qt, in2.real(), in2.imag()};
}

// A paired half's set points are no part of its tie line (a load flow of
// the tie line leaves them out), and a UCTE X-node states one injection,
// which a reading gives both halves whole: the X-node holds the halves' set
// points where the two state the same, and otherwise none.
bool quiet(const net::BoundaryLine& l) {
  return l.active_power_setpoint_mw == 0 && l.reactive_power_setpoint_mvar == 0;
}
bool same_set_points(const net::BoundaryLine& a, const net::BoundaryLine& b) {
  return a.active_power_setpoint_mw == b.active_power_setpoint_mw &&
         a.reactive_power_setpoint_mvar == b.reactive_power_setpoint_mvar;
}

// The generation of an X-node that both halves of its tie line state.
net::Generator point_generator(const net::BoundaryLineGeneration& gen, const net::Load& at,
                               double kv) {
  net::Generator g;
  g.bus = at.bus;
  g.pg = gen.target_active_power_mw.value_or(0.0);
  g.qg = gen.target_reactive_power_mvar.value_or(0.0);
  g.pmax = gen.maximum_active_power_mw.value_or(g.pg);
  g.pmin = gen.minimum_active_power_mw.value_or(g.pg);
  g.qmin = g.qmax = g.qg;
  if (gen.reactive_limits)
    if (const auto* m = std::get_if<net::MinMaxReactiveLimits>(&*gen.reactive_limits)) {
      g.qmin = m->minimum_reactive_power_mvar;
      g.qmax = m->maximum_reactive_power_mvar;
    }
  g.vg = gen.target_voltage_kv && kv > 0 ? *gen.target_voltage_kv / kv : 1.0;
  g.mbase = 100.0;
  g.in_service = at.in_service;
  g.voltage_regulation_on = gen.voltage_regulation_on;
  g.energy_source = net::EnergySource::other;
  g.uid = at.uid;
  return g;
}

// The hierarchy of a network that has tie lines, else none.
const net::DetailedConnectivity* with_ties(const net::NetworkBody& n) {
  if (!n.detailed_connectivity || (*n.detailed_connectivity)->tie_lines.empty()) return nullptr;
  return &**n.detailed_connectivity;
}

bool x_node_code(const std::optional<std::string>& key) {
  return key && !key->empty() && (*key)[0] == 'X' && is_node_code(*key) &&
         key->find_first_of("\r\n") == std::string::npos;
}

// Whether a half states generation that holds output or regulates voltage:
// one of no target that regulates nothing (pypowsybl's XIIDM saves of UCTE
// files give every X-node line one) is its limits alone.
bool stated_generation(const net::BoundaryLine& half) {
  const auto& g = half.generation;
  return g && (g->voltage_regulation_on || g->target_active_power_mw.value_or(0.0) != 0 ||
               g->target_reactive_power_mvar.value_or(0.0) != 0);
}

// The tie lines to split, in the order of their calculation branches.
std::vector<Planned> plan(const net::NetworkBody& n) {
  std::vector<Planned> planned;
  const auto& d = **n.detailed_connectivity;
  core::table::TextViewMap<const net::TieLine*> tie_of;
  for (const auto& t : d.tie_lines)
    if (t.calculation_branch) tie_of.emplace(t.calculation_branch->local_id(), &t);
  core::table::TextViewMap<const net::BoundaryLine*> halves;
  for (const auto& l : d.boundary_lines) halves.emplace(l.component.local_id(), &l);
  core::table::TextViewSet branch_ids;
  for (const auto& b : *n.branches)
    if (b.uid) branch_ids.insert(*b.uid);
  std::unordered_map<net::BusNumber, const net::Bus*> buses;
  for (const auto& b : *n.buses) buses.emplace(b.id, &b);
  core::table::TextViewSet taken;
  for (std::size_t i = 0; i < n.branches->size(); ++i) {
    const net::Branch& br = (*n.branches)[i];
    const auto t = br.uid ? tie_of.find(*br.uid) : tie_of.end();
    if (t == tie_of.end()) continue;
    const auto l1 = halves.find(t->second->boundary_line1.local_id());
    const auto l2 = halves.find(t->second->boundary_line2.local_id());
    const auto e1 = buses.find(br.from);
    const auto e2 = buses.find(br.to);
    if (l1 == halves.end() || l2 == halves.end() || e1 == buses.end() || e2 == buses.end())
      continue;
    // A half takes its boundary line's identity, which no other branch may
    // hold; a UCTE line joins two nodes of one voltage level.
    const bool plain = (br.tap == 0 || br.tap == 1.0) && br.shift == 0 && !br.control;
    if (!plain || br.from == br.to || !(e1->second->base_kv > 0) ||
        !(e2->second->base_kv > 0) ||
        level_of_kv(e1->second->base_kv) != level_of_kv(e2->second->base_kv) ||
        stated_generation(*l1->second) || stated_generation(*l2->second) ||
        l1->first == l2->first || branch_ids.count(l1->first) ||
        branch_ids.count(l2->first) || !taken.insert(l1->first).second ||
        !taken.insert(l2->first).second)
      continue;
    planned.push_back({i,
                       {l1->second, l2->second},
                       std::string(t->second->component.local_id()),
                       {*e1->second, *e2->second}});
  }
  return planned;
}

}  // namespace
}  // namespace tie_halves

network::BalancedNetwork with_tie_line_halves(const network::BalancedNetwork& given,
                                              TieLineSplit& split) {
  namespace net = kelvane::tx::network;
  using namespace tie_halves;
  const auto& n = *given.operator->();
  if (!with_ties(n)) return given;
  // The writer codes a bus outside every voltage level as an X-node only
  // for these sources.
  if (n.source_format != net::SourceFormat::cgmes && n.source_format != net::SourceFormat::xiidm &&
      n.source_format != net::SourceFormat::jiidm)
    return given;
  const std::vector<Planned> planned = plan(n);
  if (planned.empty()) return given;

  core::table::TextViewSet names;
  net::BusNumber next = 0;
  for (const auto& b : *n.buses) {
    next = std::max(next, b.id);
    if (b.name) names.insert(*b.name);
  }
  const double base = n.base_mva > 0 && std::isfinite(n.base_mva) ? n.base_mva : 100.0;
  net::BalancedNetwork out = given;
  auto& body = out.make_mut();
  auto& branches = body.branches.mut();
  auto& buses = body.buses.mut();
  core::table::TextHashSet codes;
  for (const Planned& p : planned) {
    const net::Branch whole = branches[p.branch];  // a copy: the table grows below
    net::Bus point;
    point.id = ++next;
    point.base_kv = p.ends[0].base_kv;
    point.area = p.ends[0].area;
    point.zone = p.ends[0].zone;
    point.vm = p.ends[0].vm;
    point.va = p.ends[0].va;
    // The pairing key names the X-node where it is one (a reading pairs
    // the halves by it); another key is the node's name, and the node gets
    // a code of its own.
    const auto& key1 = p.halves[0]->pairing_key;
    const std::optional<std::string>& key = key1 ? key1 : p.halves[1]->pairing_key;
    if (x_node_code(key) && !names.count(*key) && codes.insert(*key).second) {
      point.name = *key;
    } else if (key && !key->empty() && !is_node_code(*key)) {
      point.name = *key;
    }
    net::Branch h[2] = {
        half_branch(whole, *p.halves[0], whole.from, point.id, p.ends[0].base_kv, base),
        half_branch(whole, *p.halves[1], whole.to, point.id, p.ends[1].base_kv, base)};
    solve_point(whole, point, h, p.ends, base);
    if (same_set_points(*p.halves[0], *p.halves[1])) {
      if (!quiet(*p.halves[0])) {
        net::Load l;
        l.bus = point.id;
        l.p = p.halves[0]->active_power_setpoint_mw;
        l.q = p.halves[0]->reactive_power_setpoint_mvar;
        l.in_service = true;
        body.loads.mut().push_back(std::move(l));
      }
    } else {
      for (const net::BoundaryLine* half : p.halves)
        if (!quiet(*half)) split.unwritten_set_points.emplace_back(half->component.local_id());
    }
    for (const net::BoundaryLine* half : p.halves)
      if (half->generation) split.idle_generation.emplace_back(half->component.local_id());
    split.ties.push_back(p.tie);
    buses.push_back(std::move(point));
    // The first half takes its tie line's place; the second follows the
    // other lines.
    branches[p.branch] = std::move(h[0]);
    branches.push_back(std::move(h[1]));
  }
  return out;
}

network::BalancedNetwork with_tie_point_injections(const network::BalancedNetwork& given,
                                                   TieLineSplit& split) {
  namespace net = kelvane::tx::network;
  using namespace tie_halves;
  const auto& n = *given.operator->();
  const net::DetailedConnectivity* ties = with_ties(n);
  if (!ties) return given;
  const auto& d = *ties;
  core::table::TextViewMap<const net::BoundaryLine*> halves;
  for (const auto& l : d.boundary_lines) halves.emplace(l.component.local_id(), &l);
  struct Point {
    std::string_view load;
    const net::BoundaryLine* h[2];
  };
  std::vector<Point> points;
  for (const auto& t : d.tie_lines) {
    const auto l1 = halves.find(t.boundary_line1.local_id());
    const auto l2 = halves.find(t.boundary_line2.local_id());
    if (l1 == halves.end() || l2 == halves.end()) continue;
    const net::BoundaryLine& h1 = *l1->second;
    const net::BoundaryLine& h2 = *l2->second;
    if (!h1.calculation_load || h1.calculation_load != h2.calculation_load) continue;
    if (quiet(h1) && quiet(h2) && !h1.generation && !h2.generation) continue;
    points.push_back({h1.calculation_load->local_id(), {&h1, &h2}});
  }
  if (points.empty()) return given;
  core::table::TextViewMap<std::size_t> load_of;
  for (std::size_t k = 0; k < n.loads->size(); ++k)
    if (const auto& uid = (*n.loads)[k].uid) load_of.emplace(*uid, k);
  std::unordered_map<net::BusNumber, double> kv_of;
  for (const auto& b : *n.buses) kv_of.emplace(b.id, b.base_kv);
  net::BalancedNetwork out = given;
  auto& body = out.make_mut();
  auto& loads = body.loads.mut();
  std::vector<net::Generator> added;
  for (const Point& p : points) {
    const auto at = load_of.find(p.load);
    if (at == load_of.end()) continue;
    net::Load& l = loads[at->second];
    if (same_set_points(*p.h[0], *p.h[1])) {
      l.p += p.h[0]->active_power_setpoint_mw;
      l.q += p.h[0]->reactive_power_setpoint_mvar;
    } else {
      for (const net::BoundaryLine* half : p.h)
        if (!quiet(*half)) split.unwritten_set_points.emplace_back(half->component.local_id());
    }
    if (p.h[0]->generation && p.h[0]->generation == p.h[1]->generation) {
      added.push_back(point_generator(*p.h[0]->generation, l, kv_of[l.bus]));
    } else {
      for (const net::BoundaryLine* half : p.h)
        if (half->generation) split.unwritten_generation.emplace_back(half->component.local_id());
    }
  }
  if (!added.empty()) {
    auto& gens = body.generators.mut();
    gens.insert(gens.end(), std::make_move_iterator(added.begin()),
                std::make_move_iterator(added.end()));
  }
  return out;
}

}  // namespace kelvane::tx::format::ucte
