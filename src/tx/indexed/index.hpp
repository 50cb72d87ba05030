#pragma once
// Dense bus index over the star-expanded network, the bus graph and the
// topology questions asked of an indexed network.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::indexed {

using network::BalancedNetwork;
using network::BusNumber;

// Bus number to dense index (the bus's position in `buses`), and the per-bus
// sums of in-service load and shunt values, in the network's stored units.
struct IndexCore {
  std::vector<double> load_p;
  std::vector<double> load_q;
  std::vector<double> shunt_g;
  std::vector<double> shunt_b;
  std::unordered_map<BusNumber, std::size_t> bus_index;

  std::optional<std::size_t> find(BusNumber bus) const {
    auto it = bus_index.find(bus);
    if (it == bus_index.end()) return std::nullopt;
    return it->second;
  }
};

// A borrowed network and index: what the topology operations read.
struct IndexedView {
  const BalancedNetwork& network;
  const IndexCore& index;
};

// A star-expanded network with its own index.
class IndexedNetwork {
 public:
  // Expands the three-winding transformers (sharing the input when there
  // are none) and indexes the result.
  explicit IndexedNetwork(const BalancedNetwork& net);

  const BalancedNetwork& network() const noexcept { return network_; }
  const IndexCore& index() const noexcept { return index_; }
  IndexedView view() const noexcept { return {network_, index_}; }
  operator IndexedView() const noexcept { return view(); }  // NOLINT

 private:
  BalancedNetwork network_;
  IndexCore index_;
};

// Builds the index of a network that the caller has already star-expanded.
IndexCore build_bus_index(const BalancedNetwork& net);

// An undirected multigraph: node k is the bus of dense index k (its weight
// is k); one edge per in-service branch whose two buses resolve, weighted
// by the branch's position in `branches`. Parallel edges and self-loops
// are kept.
struct BusGraph {
  struct Edge {
    std::uint32_t a;
    std::uint32_t b;
    std::size_t weight;
  };
  std::vector<std::size_t> nodes;
  std::vector<Edge> edges;

  std::size_t node_count() const noexcept { return nodes.size(); }
  std::size_t edge_count() const noexcept { return edges.size(); }
  // Number of connected components; isolated nodes count one each.
  std::size_t connected_components() const;
};

BusGraph build_bus_graph(IndexedView view);

struct ConnectivityReport {
  std::vector<std::size_t> isolated_buses;
  std::size_t n_buses = 0;
  std::size_t n_branches_in_service = 0;
  std::size_t n_components = 0;
  bool operator==(const ConnectivityReport&) const = default;
};

ConnectivityReport connectivity_report(IndexedView view);

// Ascending dense indices of the REF buses.
std::vector<std::size_t> reference_bus_indices(IndexedView view);

// The dense index of the only REF bus, or `ReferenceBusCount`.
TxResult<std::size_t> single_reference_bus_index(IndexedView view);

// One label per bus; equal exactly when the bus graph connects the buses;
// a representative's label is itself.
std::vector<std::size_t> component_labels(IndexedView view);

// Nothing when every connected component holds a REF bus, otherwise
// `UngroundedComponent` with the number of components without one.
std::optional<TxError> check_islands_grounded(IndexedView view);

}  // namespace kelvane::tx::indexed
