/*
 * Builds 300 seeded random networks and checks the component labels, connectivity report, bus
 * graph and reference list against one another, not against fixed answers. Each round keeps a
 * second handle to the network, runs the queries through one IndexedNetwork, then compares the
 * input with that handle. Ids are filled in last, on a separate handle, so that step stays out of
 * the comparison.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tx/indexed/index.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::indexed {
namespace {

using namespace network;

// Random small networks (duplicate bus numbers, dangling ends, self-loops,
// out-of-service branches, three-winding transformers): the topology
// answers agree with each other and the input is never changed.
TEST(BusIndexProperties, RandomNetworksAgree) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::uniform_int_distribution<int> count(0, 12);
    // Up to 12 buses draw from 14 numbers, so repeated numbers and branch ends without a bus turn
    // up by chance.
    std::uniform_int_distribution<BusNumber> bus(1, 14);
    BalancedNetwork net("r", 100.0);
    auto& body = net.make_mut();
    const int n_bus = count(rng);
    for (int i = 0; i < n_bus; ++i) {
      auto& b = body.buses.mut().emplace_back();
      b.id = bus(rng);
      b.kind = rng() % 4 == 0 ? BusType::ref : BusType::pq;
    }
    const int n_branch = count(rng);
    for (int i = 0; i < n_branch; ++i) {
      auto& br = body.branches.mut().emplace_back();
      br.from = bus(rng);
      br.to = bus(rng);
      br.in_service = rng() % 5 != 0;
    }
    if (rng() % 3 == 0) {
      Transformer3W t;
      for (auto& w : t.windings) w.bus = bus(rng);
      t.in_service = rng() % 4 != 0;
      body.transformers_3w.mut().push_back(t);
    }
    // The copy shares its body with net, so the same_body check below fails if a query detaches
    // net to write to it, even when the values end up equal.
    const BalancedNetwork before = net;
    (void)validate_network(net, "random");
    IndexedNetwork ix(net);
    const auto report = connectivity_report(ix);
    const auto labels = component_labels(ix);
    const auto graph = build_bus_graph(ix);

    std::set<std::size_t> distinct(labels.begin(), labels.end());
    EXPECT_EQ(report.n_components, distinct.size());
    EXPECT_EQ(report.n_buses, labels.size());
    for (std::size_t k : report.isolated_buses)
      for (const auto& e : graph.edges) EXPECT_TRUE(e.a != k && e.b != k);
    for (const auto& e : graph.edges) EXPECT_EQ(labels[e.a], labels[e.b]);
    // A label is itself the position of a bus in the component, and that bus carries its own
    // label.
    for (std::size_t k = 0; k < labels.size(); ++k) EXPECT_EQ(labels[labels[k]], labels[k]);

    const auto refs = reference_bus_indices(ix);
    std::set<std::size_t> grounded;
    for (std::size_t r : refs) grounded.insert(labels[r]);
    const auto ungrounded = check_islands_grounded(ix);
    // Grounded labels are a set, so a component with two references is subtracted once: 5
    // components, 3 of them with references, leave 2.
    const std::size_t expected = distinct.size() - grounded.size();
    if (expected == 0) {
      EXPECT_FALSE(ungrounded);
    } else {
      ASSERT_TRUE(ungrounded);
      EXPECT_EQ(*ungrounded, TxError(tx_error::UngroundedComponent{expected}));
    }
    EXPECT_TRUE(net.same_body(before));
    EXPECT_TRUE(net->buses.same_storage(before->buses));
    EXPECT_TRUE(net->branches.same_storage(before->branches));

    BalancedNetwork filled = net;
    fill_component_ids(filled);
    const auto uids = collect_used_uids(filled);
    std::size_t records =
        filled->buses->size() + filled->branches->size() + filled->transformers_3w->size();
    EXPECT_EQ(uids.size(), records);  // generated uids never collide
  }
}

}  // namespace
}  // namespace kelvane::tx::indexed
