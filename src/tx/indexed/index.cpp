/*
 * Gives each bus a dense position, sums in-service loads and shunts per position, and answers
 * connectivity questions in terms of those positions. Edges come from for_each_edge, which turns
 * branch ends into positions through the index, and a disjoint-set structure merges them into
 * components. A view must pair a network with the index built from that same network, because
 * positions subscript arrays without a bounds check.
 */
#include "tx/indexed/index.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "tx/network/star.hpp"

namespace kelvane::tx::indexed {

using network::Branch;
using network::Bus;
using network::BusType;

IndexCore build_bus_index(const BalancedNetwork& net) {
  IndexCore core;
  const auto& buses = *net->buses;
  const std::size_t n = buses.size();
  core.bus_index.reserve(n);
  // If a bus number repeats, the last position wins: numbers 10, 20, 10 map 10 to 2. Position 0
  // then receives no load, shunt or edge.
  for (std::size_t k = 0; k < n; ++k) core.bus_index.insert_or_assign(buses[k].id, k);
  core.load_p.assign(n, 0.0);
  core.load_q.assign(n, 0.0);
  core.shunt_g.assign(n, 0.0);
  core.shunt_b.assign(n, 0.0);
  for (const auto& load : *net->loads) {
    if (!load.in_service) continue;
    // A load on an unknown bus is left out, so the sums can fall short of the table's total.
    if (auto k = core.find(load.bus)) {
      core.load_p[*k] += load.p;
      core.load_q[*k] += load.q;
    }
  }
  for (const auto& shunt : *net->shunts) {
    if (!shunt.in_service) continue;
    if (auto k = core.find(shunt.bus)) {
      core.shunt_g[*k] += shunt.g;
      core.shunt_b[*k] += shunt.b;
    }
  }
  return core;
}

// The index is built from the expanded member, not from the argument, so its positions match
// network(). This relies on network_ being declared before index_, as members are initialised in
// declaration order.
IndexedNetwork::IndexedNetwork(const BalancedNetwork& net)
    : network_(network::expand_three_winding_stars(net)), index_(build_bus_index(network_)) {}

namespace {

constexpr std::size_t kMaxGraphPositions = std::numeric_limits<std::uint32_t>::max();

// More nodes or edges than 32-bit positions hold: a programming error.
[[noreturn]] void too_large() {
  std::fputs("bus graph exceeds 32-bit node or edge positions\n", stderr);
  std::abort();
}

// Calls `edge(from_index, to_index, position)` for every in-service branch
// whose two ends resolve.
template <class F>
void for_each_edge(IndexedView view, F edge) {
  const auto& branches = *view.network->branches;
  // The position counts skipped branches too, so it stays a valid subscript into the branch table.
  for (std::size_t pos = 0; pos < branches.size(); ++pos) {
    const Branch& br = branches[pos];
    if (!br.in_service) continue;
    auto a = view.index.find(br.from);
    if (!a) continue;
    auto b = view.index.find(br.to);
    if (!b) continue;
    edge(*a, *b, pos);
  }
}

// Union by rank with path compression over dense bus indices.
class Dsu {
 public:
  explicit Dsu(std::size_t n) : parent_(n), rank_(n, 0) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  std::size_t find(std::size_t x) {
    // The first pass finds the root and the second points every node on the way straight at it.
    // With parents 3 to 2 to 1 to 0, find(3) leaves 3, 2 and 1 all under 0.
    std::size_t root = x;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[x] != root) {
      std::size_t next = parent_[x];
      parent_[x] = root;
      x = next;
    }
    return root;
  }
  // Returns true only when two separate sets were merged; connected_components counts on this.
  bool unite(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return false;
    // The root of lower rank goes under the other, and rank grows only on a tie. Rank therefore
    // stays within log2 of the node count and fits in 8 bits.
    if (rank_[a] < rank_[b]) std::swap(a, b);
    parent_[b] = a;
    if (rank_[a] == rank_[b]) ++rank_[a];
    return true;
  }

 private:
  std::vector<std::size_t> parent_;
  std::vector<std::uint8_t> rank_;
};

}  // namespace

std::size_t BusGraph::connected_components() const {
  // Starts with one component per node and takes one off per real merge. Five nodes with edges
  // 0-1, 1-2 and 0-2 give 3, since the last edge joins nothing new.
  Dsu dsu(nodes.size());
  std::size_t count = nodes.size();
  for (const Edge& e : edges)
    if (dsu.unite(e.a, e.b)) --count;
  return count;
}

BusGraph build_bus_graph(IndexedView view) {
  BusGraph g;
  const std::size_t n = view.network->buses->size();
  // Must come before the edges are built, because the casts below would silently truncate larger
  // indices.
  if (n > kMaxGraphPositions) too_large();
  g.nodes.resize(n);
  std::iota(g.nodes.begin(), g.nodes.end(), std::size_t{0});
  g.edges.reserve(view.network->branches->size());
  for_each_edge(view, [&](std::size_t a, std::size_t b, std::size_t pos) {
    g.edges.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), pos});
  });
  if (g.edges.size() > kMaxGraphPositions) too_large();
  return g;
}

ConnectivityReport connectivity_report(IndexedView view) {
  const BusGraph g = build_bus_graph(view);
  ConnectivityReport r;
  r.n_components = g.connected_components();
  std::vector<bool> touched(g.node_count(), false);
  // A self-loop touches its bus, so that bus is not listed as isolated even if it forms a
  // component alone.
  for (const auto& e : g.edges) touched[e.a] = touched[e.b] = true;
  for (std::size_t k = 0; k < g.node_count(); ++k)
    if (!touched[k]) r.isolated_buses.push_back(g.nodes[k]);
  r.n_buses = view.network->buses->size();
  // Counts from the branch table, not the graph, so a branch with an unresolved end is included
  // and the number can exceed the edge count.
  for (const Branch& br : *view.network->branches)
    if (br.in_service) ++r.n_branches_in_service;
  return r;
}

std::vector<std::size_t> reference_bus_indices(IndexedView view) {
  std::vector<std::size_t> out;
  const auto& buses = *view.network->buses;
  for (std::size_t k = 0; k < buses.size(); ++k)
    if (buses[k].kind == BusType::ref) out.push_back(k);
  return out;
}

TxResult<std::size_t> single_reference_bus_index(IndexedView view) {
  auto refs = reference_bus_indices(view);
  // Having no reference bus and having several are the same error, told apart by the count it
  // carries.
  if (refs.size() != 1) return TxError(tx_error::ReferenceBusCount{refs.size()});
  return refs.front();
}

std::vector<std::size_t> component_labels(IndexedView view) {
  const std::size_t n = view.network->buses->size();
  Dsu dsu(n);
  for_each_edge(view, [&](std::size_t a, std::size_t b, std::size_t) {
    if (a != b) dsu.unite(a, b);
  });
  std::vector<std::size_t> labels(n);
  // Labels are read only after all merges, as a root can change until then. Which member
  // represents a component depends on merge order, so compare labels only within one result.
  for (std::size_t k = 0; k < n; ++k) labels[k] = dsu.find(k);
  return labels;
}

std::optional<TxError> check_islands_grounded(IndexedView view) {
  const auto labels = component_labels(view);
  std::vector<bool> covered(labels.size(), false);
  for (std::size_t ref : reference_bus_indices(view)) covered[labels[ref]] = true;
  std::size_t ungrounded = 0;
  // Exactly one bus per component has its own position as label, so each component is counted
  // once. Labels 0, 0, 2, 2 with a reference at bus 1 cover label 0 and leave one ungrounded
  // component, 2.
  for (std::size_t k = 0; k < labels.size(); ++k)
    if (labels[k] == k && !covered[k]) ++ungrounded;
  if (ungrounded > 0) return TxError(tx_error::UngroundedComponent{ungrounded});
  return std::nullopt;
}

}  // namespace kelvane::tx::indexed
