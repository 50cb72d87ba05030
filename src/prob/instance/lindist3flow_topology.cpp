// The last phases of the LinDist3Flow compiler: the conductor topology (one
// node per bus terminal, oriented line conductors, one source per island)
// and the coefficient reference (one voltage phasor per node).
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "prob/instance/lindist3flow.hpp"

namespace kelvane::prob::instance::lindist3flow {

namespace {

namespace codes = core::diagnostic::codes;

// Used for each bus id key in this part of the compiler, so lookups ignore ASCII case. Terminal
// labels are never passed through it and stay case-sensitive.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Union-find whose root is always the smallest index of its set.
class DisjointSets {
 public:
  // Each element starts as its own root, so an element that is never united remains a set of one.
  explicit DisjointSets(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = i;
  }
  // Walks up to the root, then walks the same path again to shorten it. Roots never change here,
  // so a lookup can't alter which sets exist.
  std::size_t find(std::size_t x) {
    std::size_t root = x;
    while (parent_[root] != root) root = parent_[root];
    // The next parent is read before the link is overwritten, or the rest of the path would be
    // lost. The loop ends at the first element already pointing to the root, which includes the
    // root itself.
    while (parent_[x] != root) {
      std::size_t next = parent_[x];
      parent_[x] = root;
      x = next;
    }
    return root;
  }
  // True when the two were in different sets.
  bool unite(std::size_t a, std::size_t b) {
    // Both arguments are replaced by their roots, so the comparison below is between roots and the
    // smaller one stays on top. After unite(5, 2) and unite(2, 1), find(5) gives 1. Attaching by
    // set size instead would break the island ordering that build_topology takes from these roots.
    a = find(a);
    b = find(b);
    if (a == b) return false;
    if (a < b)
      parent_[b] = a;
    else
      parent_[a] = b;
    return true;
  }

 private:
  std::vector<std::size_t> parent_;
};

// `from` and `to` are node indices in the direction the line record gives, `line` is the row in
// the line table, and `position` the index into both terminal maps.
struct RawConductor {
  std::size_t from, to, line, position;
};

using NodeKey = std::pair<std::string, std::string>;

// The distance of each bus from the nearest source bus in lines, breadth
// first (unreached: the largest size).
template <class BusOf>
std::vector<std::size_t> source_distances(const dist::model::MulticonductorNetworkTables& t,
                                          const BusOf& bus_of,
                                          const std::vector<std::size_t>& source_buses) {
  // Adjacency is stored both ways because a line may be written against the direction of the
  // source. Parallel lines give repeated neighbours, which the distance test later skips.
  std::vector<std::vector<std::size_t>> neighbours(t.buses.size());
  for (const auto& line : t.lines) {
    // The lookups are dereferenced without a test, so each line's end buses must already be known
    // to exist; build_topology checks that in step 3 before it calls this.
    auto a = *bus_of(line.bus_from), z = *bus_of(line.bus_to);
    neighbours[a].push_back(z);
    neighbours[z].push_back(a);
  }
  constexpr std::size_t kUnreached = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> distance(t.buses.size(), kUnreached);
  std::deque<std::size_t> queue;
  // All source buses start at distance 0 in the same queue, so one pass gives the distance to the
  // nearest. The test keeps a bus with several sources from being queued twice.
  for (std::size_t b : source_buses)
    if (distance[b] == kUnreached) {
      distance[b] = 0;
      queue.push_back(b);
    }
  while (!queue.empty()) {
    std::size_t b = queue.front();
    queue.pop_front();
    for (std::size_t n : neighbours[b])
      if (distance[n] == kUnreached) {
        // The distance is set when a bus is queued, not when it is taken out, so each bus enters
        // the queue at most once even in a meshed network.
        distance[n] = distance[b] + 1;
        queue.push_back(n);
      }
  }
  return distance;
}

// Each conductor runs from its parent, the end nearer a source (at equal
// distance, the end whose bus id comes first case-insensitively).
void orient_conductors(const dist::model::MulticonductorNetworkTables& t,
                       const std::vector<RawConductor>& raw,
                       const std::vector<std::size_t>& node_bus,
                       const std::vector<std::size_t>& distance,
                       const std::vector<NodeName>& nodes, LinDist3FlowTopology& topo) {
  // The order of the raw conductors is kept: by line row, then by position in the terminal map.
  topo.conductors.reserve(raw.size());
  for (const auto& c : raw) {
    // Distance is looked up per bus, not per terminal, so all conductors of one line get the same
    // orientation.
    const std::size_t fb = node_bus[c.from], tb = node_bus[c.to];
    // With the from bus at distance 2 and the to bus at distance 1, the to end becomes the parent
    // and `reversed` is true. On a tie the ids decide; since ids are unique apart from case, equal
    // ids occur only for a line that starts and ends at the same bus, and it keeps its given
    // direction.
    bool from_is_parent;
    if (distance[fb] != distance[tb])
      from_is_parent = distance[fb] < distance[tb];
    else
      from_is_parent = lower(t.buses[fb].id) <= lower(t.buses[tb].id);
    LinDist3FlowConductor out;
    out.line = t.lines[c.line].name;
    out.parent = nodes[from_is_parent ? c.from : c.to];
    out.child = nodes[from_is_parent ? c.to : c.from];
    // The row, the position and the reversed flag together lead back to the original line entry
    // and the direction it was written in.
    out.source_line_row = c.line;
    out.conductor_position = c.position;
    out.reversed = !from_is_parent;
    topo.conductors.push_back(std::move(out));
  }
}

}  // namespace

// Unlike the component checks, this stops at the first problem, adds one finding and returns no
// topology. Later steps rely on that: they dereference lookups and index tables that earlier steps
// have validated.
std::optional<LinDist3FlowTopology> build_topology(const MulticonductorNetwork& network,
                                                   Findings& findings) {
  const auto& t = network.tables();
  auto fail = [&](std::string message) -> std::optional<LinDist3FlowTopology> {
    findings.push_back(finding(codes::BUILD_LINDIST3FLOW_TOPOLOGY_INVALID, message));
    return std::nullopt;
  };

  // 1. Buses and nodes.
  std::map<std::string, std::size_t, std::less<>> bus_map;
  // `nodes`, `node_bus` and `node_map` describe the same numbering: bus order first, then terminal
  // order within the bus. Two buses with terminals a, b and a give nodes 0, 1 and 2.
  std::vector<NodeName> nodes;
  std::vector<std::size_t> node_bus;
  std::map<NodeKey, std::size_t> node_map;
  for (std::size_t b = 0; b < t.buses.size(); ++b) {
    const auto& bus = t.buses[b];
    auto key = lower(bus.id);
    if (!bus_map.try_emplace(key, b).second)
      return fail("bus identity `" + bus.id + "` is duplicated case-insensitively");
    // The set is new for each bus, so a label may recur on different buses but not within one. The
    // comparison is case-sensitive.
    std::set<std::string_view> seen;
    for (const auto& terminal : bus.terminals) {
      if (!seen.insert(terminal).second)
        return fail("bus `" + bus.id + "` repeats terminal `" + terminal + "`");
      // The current size is the index the node is about to get, so this must run before the name
      // is appended.
      node_map.emplace(NodeKey{key, terminal}, nodes.size());
      nodes.emplace_back(bus.id, terminal);
      node_bus.push_back(b);
    }
  }
  // 2.
  if (nodes.empty()) return fail("the network has no retained bus terminals");

  // Returns nothing for an unknown id, so each caller can name the record at fault in its own
  // message.
  auto bus_of = [&](std::string_view id) -> std::optional<std::size_t> {
    auto it = bus_map.find(lower(id));
    if (it == bus_map.end()) return std::nullopt;
    return it->second;
  };
  // The bus part ignores case but the terminal part must match exactly, in line with how the keys
  // were built above.
  auto node_of = [&](std::string_view bus,
                     const std::string& terminal) -> std::optional<std::size_t> {
    auto it = node_map.find(NodeKey{lower(bus), terminal});
    if (it == node_map.end()) return std::nullopt;
    return it->second;
  };

  // 3. Lines.
  DisjointSets bus_sets(t.buses.size()), node_sets(nodes.size());
  std::vector<RawConductor> raw;
  bool meshed = false;
  for (std::size_t l = 0; l < t.lines.size(); ++l) {
    const auto& line = t.lines[l];
    // The sizes must agree because the loop below pairs entry k of one map with entry k of the
    // other.
    if (line.terminal_map_from.empty() ||
        line.terminal_map_from.size() != line.terminal_map_to.size())
      return fail("line `" + line.name + "` has empty or unequal terminal maps");
    auto from_bus = bus_of(line.bus_from);
    if (!from_bus)
      return fail("line `" + line.name + "` names unknown from bus `" + line.bus_from + "`");
    auto to_bus = bus_of(line.bus_to);
    if (!to_bus) return fail("line `" + line.name + "` names unknown to bus `" + line.bus_to + "`");
    // Buses are joined once per line and nodes once per conductor. The two groupings differ: a
    // three-phase line joins two buses into one physical island but normally leaves three separate
    // conductor islands.
    bus_sets.unite(*from_bus, *to_bus);
    for (std::size_t k = 0; k < line.terminal_map_from.size(); ++k) {
      auto a = node_of(line.bus_from, line.terminal_map_from[k]);
      if (!a)
        return fail("line `" + line.name + "` names undeclared from terminal `" + line.bus_from +
                    "/" + line.terminal_map_from[k] + "`");
      auto z = node_of(line.bus_to, line.terminal_map_to[k]);
      if (!z)
        return fail("line `" + line.name + "` names undeclared to terminal `" + line.bus_to + "/" +
                    line.terminal_map_to[k] + "`");
      // A failed union means the two nodes were already connected, so this conductor closes a
      // loop. A second line parallel to the first does this too. The conductor is kept and the
      // network is only marked as meshed.
      if (!node_sets.unite(*a, *z)) meshed = true;
      raw.push_back({*a, *z, l, k});
    }
  }

  // 4. Conductor islands, ordered by their smallest node (which is the root).
  std::map<std::size_t, std::vector<std::size_t>> islands;
  // Nodes are visited in ascending order, so each member list is sorted and its first entry is the
  // root.
  for (std::size_t n = 0; n < nodes.size(); ++n) islands[node_sets.find(n)].push_back(n);

  // 5. Voltage sources.
  std::map<std::size_t, std::size_t> sources_per_bus_root;
  std::map<std::size_t, std::vector<std::size_t>> source_terminals_per_root;
  std::vector<std::size_t> source_buses;
  for (const auto& s : t.sources) {
    auto b = bus_of(s.bus);
    if (!b) return fail("voltage source `" + s.name + "` names unknown bus `" + s.bus + "`");
    // Source records are counted per physical island, whereas the loop below collects source
    // terminals per conductor island. Steps 6 and 7 test the two counts separately.
    ++sources_per_bus_root[bus_sets.find(*b)];
    source_buses.push_back(*b);
    for (const auto& terminal : s.terminal_map) {
      auto n = node_of(s.bus, terminal);
      if (!n)
        return fail("voltage source `" + s.name + "` names undeclared terminal `" + s.bus + "/" +
                    terminal + "`");
      // Terminals are appended without removing repeats, so a source that names the same terminal
      // twice contributes two entries and its island fails the count in step 7.
      source_terminals_per_root[node_sets.find(*n)].push_back(*n);
    }
  }

  // 6. Physical islands, by ascending root.
  std::map<std::size_t, std::size_t> first_bus_of_root;
  // Every bus is visited, not just those with sources, so islands without a source are found as
  // well. A bus without lines forms an island of its own and needs its own source.
  for (std::size_t b = 0; b < t.buses.size(); ++b)
    first_bus_of_root.try_emplace(bus_sets.find(b), b);
  for (const auto& [root, first] : first_bus_of_root) {
    auto it = sources_per_bus_root.find(root);
    std::size_t count = it == sources_per_bus_root.end() ? 0 : it->second;
    // Both 0 and 2 or more fail. Two source records on the same bus count as two.
    if (count != 1)
      return fail("physical island containing bus `" + t.buses[first].id + "` has " +
                  std::to_string(count) + " voltage source records; exactly one is required");
  }

  // 7. Conductor islands.
  LinDist3FlowTopology topo;
  // A three-phase source feeding three separate phases gives each conductor island one fixed
  // terminal. If a phase has no source terminal, or two source phases are joined by conductors,
  // the count is 0 or 2 and the build fails.
  for (const auto& [root, members] : islands) {
    auto it = source_terminals_per_root.find(root);
    std::size_t count = it == source_terminals_per_root.end() ? 0 : it->second.size();
    if (count != 1)
      return fail("conductor island rooted at `" + nodes[members.front()].first + "/" +
                  nodes[members.front()].second + "` contains " + std::to_string(count) +
                  " fixed-voltage source terminals; exactly one is required");
    topo.roots.push_back(nodes[it->second.front()]);
  }

  // 8. Distances from the source buses, breadth first.
  const std::vector<std::size_t> distance = source_distances(t, bus_of, source_buses);

  // 9. Orientation.
  orient_conductors(t, raw, node_bus, distance, nodes, topo);
  // This walks the same map as step 7, so the entry at index i of `roots` belongs to the island at
  // index i of `conductor_islands`.
  for (const auto& [root, members] : islands) {
    std::vector<NodeName> island;
    island.reserve(members.size());
    for (std::size_t n : members) island.push_back(nodes[n]);
    topo.conductor_islands.push_back(std::move(island));
  }
  // The node list is moved only now because orientation and the island lists above still read it.
  topo.nodes = std::move(nodes);
  topo.meshed = meshed;
  return topo;
}

// The voltages are listed in the order of the topology's nodes on both paths. Any failure adds one
// finding and returns nothing, dropping values already collected.
std::optional<LinDist3FlowReference> build_reference(const McAcOpfInstance& prepared_base,
                                                     const LinDist3FlowTopology& topology,
                                                     LinDist3FlowReferencePolicy policy,
                                                     Findings& findings) {
  auto fail = [&](std::string message) -> std::optional<LinDist3FlowReference> {
    findings.push_back(finding(codes::BUILD_LINDIST3FLOW_REFERENCE_INVALID, message));
    return std::nullopt;
  };
  const auto& point = prepared_base.initial_point;
  // The automatic policy takes the initial point whenever there is one and propagates from the
  // sources otherwise. A point that exists but is incomplete causes a failure, not a fall back to
  // propagation.
  bool from_point = policy == LinDist3FlowReferencePolicy::explicit_point ||
                    (policy == LinDist3FlowReferencePolicy::automatic && point.has_value());
  if (policy == LinDist3FlowReferencePolicy::explicit_point && !point)
    return fail("the explicit reference policy requires a voltage initial point");

  LinDist3FlowReference ref;
  if (from_point) {
    const auto* vm = point->column("terminal_voltage_magnitude");
    const auto* va = point->column("terminal_voltage_angle");
    if (!vm || !va)
      return fail(
          "the initial point must contain both terminal voltage magnitude and angle "
          "columns");
    auto value = [&](const operating::QuantityColumn& c,
                     const std::string& identity) -> std::optional<double> {
      // An absent identity and a position beyond the layout both give no value, so the column is
      // read only at a position its layout covers.
      auto it = c.layout.positions.find(identity);
      if (it == c.layout.positions.end() || it->second >= c.layout.size()) return std::nullopt;
      return c.value_at(point->row, it->second);
    };
    for (const auto& [bus, terminal] : topology.nodes) {
      // The identity joins the bus id as written and the terminal label with a slash, such as
      // `b1/a`. Unlike the map lookups elsewhere, it is not lower-cased, so case must match the
      // point's layout.
      const std::string identity = bus + "/" + terminal;
      auto m = value(*vm, identity);
      if (!m) return fail("the initial point has no voltage magnitude for `" + identity + "`");
      auto a = value(*va, identity);
      if (!a) return fail("the initial point has no voltage angle for `" + identity + "`");
      // A zero magnitude is refused because every node's reference voltage must be nonzero on this
      // path; the angle may be any finite number.
      if (!(std::isfinite(*m) && *m > 0.0) || !std::isfinite(*a))
        return fail("the initial point voltage for `" + identity + "` is zero or non-finite");
      ref.reference_voltages.push_back({bus, terminal, *m, *a});
    }
    ref.reference_provenance = ReferenceProvenance::initial_point;
    return ref;
  }

  // Source propagation.
  std::map<NodeKey, std::size_t> index;
  for (std::size_t n = 0; n < topology.nodes.size(); ++n)
    index.emplace(NodeKey{lower(topology.nodes[n].first), topology.nodes[n].second}, n);
  // Empty entries mark nodes that have no voltage yet; a source terminal is filled first and the
  // walk below fills the others.
  std::vector<std::optional<std::pair<double, double>>> phasor(topology.nodes.size());
  for (const auto& s : prepared_base.network.tables().sources) {
    // Checked again here because the loop indexes both value arrays by terminal position, and this
    // function doesn't depend on the component checks having passed.
    if (s.terminal_map.size() != s.v_magnitude.size() || s.terminal_map.size() != s.v_angle.size())
      return fail("voltage source `" + s.name + "` values do not align with its terminal map");
    for (std::size_t k = 0; k < s.terminal_map.size(); ++k) {
      auto it = index.find(NodeKey{lower(s.bus), s.terminal_map[k]});
      if (it == index.end())
        return fail("voltage source `" + s.name + "` names unknown terminal `" + s.bus + "/" +
                    s.terminal_map[k] + "`");
      const double m = s.v_magnitude[k], a = s.v_angle[k];
      // Zero is refused for every source terminal here, including one the component checks would
      // excuse because its bus grounds it.
      if (!(std::isfinite(m) && m > 0.0) || !std::isfinite(a))
        return fail("voltage source `" + s.name + "` terminal `" + s.terminal_map[k] +
                    "` is zero or non-finite");
      phasor[it->second] = std::pair{m, a};
    }
  }
  // Links go both ways, so the walk doesn't depend on the parent and child orientation and reaches
  // the whole island from its root.
  std::vector<std::vector<std::size_t>> neighbours(topology.nodes.size());
  auto node_index = [&](const NodeName& n) { return index.at(NodeKey{lower(n.first), n.second}); };
  for (const auto& c : topology.conductors) {
    auto p = node_index(c.parent), ch = node_index(c.child);
    neighbours[p].push_back(ch);
    neighbours[ch].push_back(p);
  }
  // Islands are disjoint, so one mark array serves every root.
  std::vector<bool> marked(topology.nodes.size(), false);
  // Each root is a source terminal, so its voltage was set above. The walk copies it unchanged to
  // the rest of the island: a root at 2400 with angle 0 gives every node there 2400 and 0, with no
  // voltage drop along the lines.
  for (const auto& root : topology.roots) {
    std::vector<std::size_t> stack;
    auto r = node_index(root);
    // Nodes are marked when pushed, which keeps loops and parallel conductors from pushing one
    // twice. Visiting order doesn't affect the result, since the whole island gets the same value.
    marked[r] = true;
    stack.push_back(r);
    while (!stack.empty()) {
      auto n = stack.back();
      stack.pop_back();
      for (auto m : neighbours[n])
        if (!marked[m]) {
          phasor[m] = phasor[n];
          marked[m] = true;
          stack.push_back(m);
        }
    }
  }
  for (std::size_t n = 0; n < topology.nodes.size(); ++n) {
    // The zero fallback applies only to a node no root reaches. A topology from build_topology has
    // one root per conductor island, so for the network it was built from each node has a value by
    // now.
    auto [m, a] = phasor[n].value_or(std::pair{0.0, 0.0});
    ref.reference_voltages.push_back({topology.nodes[n].first, topology.nodes[n].second, m, a});
  }
  ref.reference_provenance = ReferenceProvenance::source_propagated;
  return ref;
}

}  // namespace kelvane::prob::instance::lindist3flow
