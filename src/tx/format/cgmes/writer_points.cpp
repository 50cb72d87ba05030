// Boundary points written as a CGMES reader pairs the lines there: it takes
// every ACLineSegment at a boundary node as a boundary line, pairs two of
// them into a tie line by the node's name, and a busbar coupler is no
// boundary line. A UCTE X-node is one point for every line and coupler at it
// (three or more of them, at most two connected, those two its tie line):
// written as one node, a reader pairs other lines there than the source
// pairs. So each line of such a point outside its tie line is written at a
// node of its own, and a coupler standing for a boundary line is written as
// that line, of no impedance.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/table/text_hasher.hpp"
#include "core/text/lists.hpp"
#include "tx/format/cgmes/writer_emission.hpp"
#include "tx/network/boundary_points.hpp"
#include "tx/network/switch_merge.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace {

// The boundary line of a busbar coupler, as a branch of no impedance between
// the coupler's ends, in service when the coupler is closed.
net::Branch coupler_line(const net::Switch& s) {
  net::Branch b;
  b.from = s.from;
  b.to = s.to;
  b.r = b.x = b.b = 0.0;
  b.tap = 0.0;
  b.shift = 0.0;
  b.angmin = -360.0;
  b.angmax = 360.0;
  b.in_service = s.closed;
  b.uid = s.uid;
  return b;
}

// The lines of a point that stay at it: the halves of its tie line, else its
// first connected line (else its first), which keeps the point's load.
std::vector<bool> staying(const net::BoundaryPoint& p) {
  std::vector<bool> stay(p.lines.size(), false);
  if (!p.ties.empty()) {
    stay[p.ties.front()[0]] = stay[p.ties.front()[1]] = true;
    return stay;
  }
  std::size_t first = 0;
  for (std::size_t k = 0; k < p.lines.size(); ++k)
    if (p.lines[k].connected) {
      first = k;
      break;
    }
  stay[first] = true;
  return stay;
}

// The lines of a point written at nodes of their own: none where the point
// is one line, or the two halves of its tie line, or where a line there
// states generation (its line stays to a bus with its generator).
std::vector<bool> moving(const net::BoundaryPoint& p, const net::DetailedConnectivity& d) {
  const bool pair = p.lines.size() == 2 && p.ties.size() == 1;
  const bool generation = std::any_of(p.lines.begin(), p.lines.end(), [&](const auto& l) {
    return d.boundary_lines[l.record].calculation_generator.has_value();
  });
  if (p.lines.size() < 2 || pair || generation) return std::vector<bool>(p.lines.size(), false);
  std::vector<bool> move = staying(p);
  move.flip();
  return move;
}

// A load identity not yet taken, which it takes: the line's, with "_"
// appended until free; where that outgrows an identity (a line identity
// near the longest one), "kelvane-load-<k>" with the first free k.
std::string fresh_load_id(std::string_view line, core::table::TextHashSet& taken) {
  std::string id(line);
  while (taken.count(id) && net::ComponentId::valid_part(id + "_")) id += "_";
  for (std::size_t k = 1; taken.count(id); ++k) id = "kelvane-load-" + std::to_string(k);
  taken.insert(id);
  return id;
}

}  // namespace

void separate_boundary_points(net::BalancedNetwork& network, LossReport& losses) {
  const std::vector<net::BoundaryPoint> points = net::boundary_points(network);
  if (points.empty()) return;
  const auto& d = **network->detailed_connectivity;
  std::vector<std::vector<bool>> moves;
  bool any = false;
  for (const auto& p : points) {
    moves.push_back(moving(p, d));
    any |= std::find(moves.back().begin(), moves.back().end(), true) != moves.back().end() ||
           std::any_of(p.lines.begin(), p.lines.end(), [](const auto& l) { return l.is_switch; });
  }
  if (!any) return;
  auto& body = network.make_mut();
  auto& branches = body.branches.mut();
  auto& buses = body.buses.mut();
  auto& loads = body.loads.mut();
  auto& detail = body.detailed_connectivity->mut();
  core::table::TextHashSet load_ids;
  for (const auto& l : loads)
    if (l.uid) load_ids.insert(*l.uid);
  net::BusNumber next = 0;
  for (const auto& b : buses) next = std::max(next, b.id);
  // The points are buses of the table (their loads stand there).
  const net::BusPositions positions(buses);
  std::vector<std::size_t> couplers;
  std::vector<std::string> coupler_ids, moved_ids;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const net::BoundaryPoint& p = points[i];
    for (std::size_t k = 0; k < p.lines.size(); ++k) {
      const net::BoundaryPointLine& line = p.lines[k];
      net::BoundaryLine& record = detail.boundary_lines[line.record];
      std::size_t branch = line.element;
      if (line.is_switch) {
        couplers.push_back(line.element);
        coupler_ids.emplace_back(record.component.local_id());
        branch = branches.size();
        branches.push_back(coupler_line((*body.switches)[line.element]));
      }
      if (!moves[i][k]) continue;
      // A node of its own named after the line, holding its set points.
      net::Bus point = buses[*positions.find(p.bus)];
      point.id = ++next;
      point.uid.reset();
      point.name = std::string(record.component.local_id());
      point.extras = {};
      net::Load load;
      load.bus = point.id;
      load.p = record.active_power_setpoint_mw;
      load.q = record.reactive_power_setpoint_mvar;
      load.in_service = loads[p.load].in_service;
      const std::string id = fresh_load_id(record.component.local_id(), load_ids);
      load.uid = id;
      record.calculation_load = *net::ComponentId::checked("load", id);
      record.pairing_key = point.name;
      (line.point_end == 2 ? branches[branch].to : branches[branch].from) = point.id;
      moved_ids.emplace_back(record.component.local_id());
      buses.push_back(std::move(point));
      loads.push_back(std::move(load));
    }
  }
  if (!couplers.empty()) {
    auto& switches = body.switches.mut();
    std::vector<bool> gone(switches.size(), false);
    for (const std::size_t k : couplers) gone[k] = true;
    std::size_t at = 0;
    std::erase_if(switches, [&](const net::Switch&) { return gone[at++]; });
    losses.add_note(WriterKind::ElementRelabeled, "switch", "closed", couplers.size(),
                    std::to_string(couplers.size()) +
                        " busbar coupler(s) to a boundary point stand for boundary lines of no "
                        "impedance, which a CGMES reader finds only as line segments: each is "
                        "written as an ACLineSegment of no impedance (connected when the coupler "
                        "is closed), not a Switch: " +
                        core::text::backticked_with_more(coupler_ids, 5));
  }
  if (!moved_ids.empty())
    losses.add_note(WriterKind::ValueSubstituted, "boundary_line", "pairing_key", moved_ids.size(),
                    std::to_string(moved_ids.size()) +
                        " boundary line(s) end at a boundary point with other lines than their "
                        "tie line's other half, where a CGMES reader, pairing the lines at a "
                        "boundary node by its name, would pair others than the source pairs: "
                        "each is written to a boundary node of its own, named after the line "
                        "(its pairing key read back as that name), with its set points as the "
                        "injection there: " +
                        core::text::backticked_with_more(moved_ids, 5));
}

}  // namespace kelvane::tx::format::cgmes::write
