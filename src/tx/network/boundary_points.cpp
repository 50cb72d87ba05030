/*
 * Finds which lines end at each boundary point, in two ways. place_branch_ends fills points that
 * the caller has already keyed by bus, directly from branch ends. boundary_points works from the
 * detailed connectivity instead: it resolves each boundary line's load and element by id, groups
 * the lines by load, and then pairs tie line halves using the positions recorded during grouping.
 */
#include "tx/network/boundary_points.hpp"
#include "core/table/text_hasher.hpp"

#include <map>
#include <string_view>
#include <unordered_map>

namespace kelvane::tx::network {

void place_branch_ends(std::unordered_map<BusNumber, BoundaryPoint>& points,
                       const std::vector<Branch>& branches) {
  // The map is never changed in size here, so the returned pointers stay valid while lines are
  // added.
  auto at = [&](BusNumber n) -> BoundaryPoint* {
    const auto it = points.find(n);
    return it == points.end() ? nullptr : &it->second;
  };
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const Branch& br = branches[i];
    BoundaryPoint* f = at(br.from);
    BoundaryPoint* t = at(br.to);
    if (f && f == t) {
      f->other = true;
      continue;
    }
    // Out-of-service branches are recorded too, with connected false. A branch between two
    // different points becomes a line of both, with point_end 1 at its from end and the default 2
    // at its to end.
    const BoundaryPointLine line{.element = i, .connected = br.in_service};
    if (f) {
      f->lines.push_back(line);
      f->lines.back().point_end = 1;
    }
    if (t && t != f) t->lines.push_back(line);
  }
}

std::vector<BoundaryPoint> boundary_points(const BalancedNetwork& network) {
  std::vector<BoundaryPoint> out;
  if (!network->detailed_connectivity) return out;
  const DetailedConnectivity& d = **network->detailed_connectivity;
  if (d.boundary_lines.empty()) return out;
  core::table::TextViewMap<std::size_t> load_at, branch_at, switch_at;
  for (std::size_t i = 0; i < network->loads->size(); ++i)
    if (const auto& uid = (*network->loads)[i].uid) load_at.emplace(*uid, i);
  for (std::size_t i = 0; i < network->branches->size(); ++i)
    if (const auto& uid = (*network->branches)[i].uid) branch_at.emplace(*uid, i);
  for (std::size_t i = 0; i < network->switches->size(); ++i)
    if (const auto& uid = (*network->switches)[i].uid) switch_at.emplace(*uid, i);
  // The points by load position; each line's position at its point by id.
  std::map<std::size_t, BoundaryPoint> by_load;
  core::table::TextViewMap<std::pair<std::size_t, std::size_t>> placed;
  for (std::size_t k = 0; k < d.boundary_lines.size(); ++k) {
    const BoundaryLine& b = d.boundary_lines[k];
    if (!b.calculation_load) continue;
    const auto load = load_at.find(b.calculation_load->local_id());
    if (load == load_at.end()) continue;
    const BusNumber bus = (*network->loads)[load->second].bus;
    BoundaryPointLine line{.record = k};
    BusNumber from = 0, to = 0;
    // Branches are searched first, so a switch is used only when no branch has the id.
    if (const auto br = branch_at.find(b.component.local_id()); br != branch_at.end()) {
      const Branch& e = (*network->branches)[br->second];
      line.element = br->second;
      from = e.from;
      to = e.to;
      line.connected = e.in_service;
    } else if (const auto sw = switch_at.find(b.component.local_id()); sw != switch_at.end()) {
      const Switch& e = (*network->switches)[sw->second];
      line.element = sw->second;
      line.is_switch = true;
      from = e.from;
      to = e.to;
      line.connected = e.closed;
    } else {
      continue;
    }
    // The element must have exactly one end at the load's bus. For a load at bus 7, a branch 3 to
    // 7 gives point_end 2, 7 to 3 gives 1, and 3 to 5 is skipped.
    if (from == to || (from != bus && to != bus)) continue;
    line.point_end = to == bus ? 2 : 1;
    // Creates the point on its first accepted line; coming after the checks, it leaves no point
    // without lines.
    BoundaryPoint& p = by_load[load->second];
    p.bus = bus;
    p.load = load->second;
    // The size is taken before the push below, so it is the position the new line is about to get.
    placed.emplace(b.component.local_id(), std::pair{load->second, p.lines.size()});
    p.lines.push_back(line);
  }
  for (const TieLine& t : d.tie_lines) {
    const auto a = placed.find(t.boundary_line1.local_id());
    const auto b = placed.find(t.boundary_line2.local_id());
    // A tie needs both halves placed, at the same load, and as two different lines. Halves at
    // positions 0 and 1 of one point give the pair {0, 1}.
    if (a == placed.end() || b == placed.end() || a->second.first != b->second.first ||
        a->second.second == b->second.second)
      continue;
    by_load[a->second.first].ties.push_back({a->second.second, b->second.second});
  }
  out.reserve(by_load.size());
  for (auto& [load, p] : by_load) out.push_back(std::move(p));
  return out;
}

}  // namespace kelvane::tx::network
