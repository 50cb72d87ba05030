#include "tx/format/ucte/tie_lines.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// A paired half's set points are no part of its tie line: a load flow of
// the tie line leaves them out, and a UCTE reading pairs two lines only at
// an X-node without an injection. So the X-node holds none, and a half's
// own set points go unwritten.
bool quiet(const net::BoundaryLine& l) {
  return l.active_power_setpoint_mw == 0 && l.reactive_power_setpoint_mvar == 0;
}

bool x_node_code(const std::optional<std::string>& key) {
  return key && !key->empty() && (*key)[0] == 'X' && is_node_code(*key) &&
         key->find_first_of("\r\n") == std::string::npos;
}

// The tie lines to split, in the order of their calculation branches.
std::vector<Planned> plan(const net::NetworkBody& n) {
  std::vector<Planned> planned;
  const auto& d = **n.detailed_connectivity;
  std::unordered_map<std::string_view, const net::TieLine*> tie_of;
  for (const auto& t : d.tie_lines)
    if (t.calculation_branch) tie_of.emplace(t.calculation_branch->local_id(), &t);
  std::unordered_map<std::string_view, const net::BoundaryLine*> halves;
  for (const auto& l : d.boundary_lines) halves.emplace(l.component.local_id(), &l);
  std::unordered_set<std::string_view> branch_ids;
  for (const auto& b : *n.branches)
    if (b.uid) branch_ids.insert(*b.uid);
  std::unordered_map<net::BusNumber, const net::Bus*> buses;
  for (const auto& b : *n.buses) buses.emplace(b.id, &b);
  std::unordered_set<std::string_view> taken;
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
        l1->second->generation || l2->second->generation ||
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
  if (!n.detailed_connectivity || (*n.detailed_connectivity)->tie_lines.empty()) return given;
  // The writer codes a bus outside every voltage level as an X-node only
  // for these sources.
  if (n.source_format != net::SourceFormat::cgmes && n.source_format != net::SourceFormat::xiidm &&
      n.source_format != net::SourceFormat::jiidm)
    return given;
  const std::vector<Planned> planned = plan(n);
  if (planned.empty()) return given;

  std::unordered_set<std::string_view> names;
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
  std::unordered_set<std::string> codes;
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
    for (const net::BoundaryLine* half : p.halves)
      if (!quiet(*half)) split.unwritten_set_points.emplace_back(half->component.local_id());
    split.ties.push_back(p.tie);
    buses.push_back(std::move(point));
    // The first half takes its tie line's place; the second follows the
    // other lines.
    branches[p.branch] = std::move(h[0]);
    branches.push_back(std::move(h[1]));
  }
  return out;
}

}  // namespace kelvane::tx::format::ucte
