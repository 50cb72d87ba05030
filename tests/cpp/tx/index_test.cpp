/*
 * Checks the bus index and its graph queries on small networks whose answers can be worked out by
 * hand, and the union-find merge on bare parent arrays. The helpers build a network from bus and
 * branch lists, which an IndexedNetwork then wraps for the queries. Expected results are mostly
 * positions in the bus table, counted from 0, not bus numbers.
 */
#include <gtest/gtest.h>

#include "tx/format/common/union_find.hpp"
#include "tx/indexed/index.hpp"

namespace kelvane::tx::indexed {
namespace {

using namespace network;

// Buses keep the order of the list and repeated numbers are not merged, so a test can read each
// position off its own call.
BalancedNetwork net_of(std::initializer_list<std::pair<BusNumber, BusType>> buses) {
  BalancedNetwork net("t", 100.0);
  for (auto [id, kind] : buses) {
    auto& b = net.make_mut().buses.mut().emplace_back();
    b.id = id;
    b.kind = kind;
  }
  return net;
}

// The ends are not checked against the bus table, which lets a test name a bus that does not
// exist.
void add_branch(BalancedNetwork& net, BusNumber f, BusNumber t, bool in_service = true) {
  auto& br = net.make_mut().branches.mut().emplace_back();
  br.from = f;
  br.to = t;
  br.in_service = in_service;
}

TEST(BusIndex, EmptyNetwork) {
  IndexedNetwork ix(BalancedNetwork("e", 100.0));
  EXPECT_TRUE(ix.index().bus_index.empty());
  EXPECT_EQ(build_bus_graph(ix).node_count(), 0u);
  EXPECT_EQ(connectivity_report(ix), ConnectivityReport{});
  EXPECT_TRUE(reference_bus_indices(ix).empty());
  auto single = single_reference_bus_index(ix);
  ASSERT_FALSE(single.ok());
  EXPECT_EQ(single.error(), TxError(tx_error::ReferenceBusCount{0}));
  // With no buses there is no component to ground, so this reports nothing although the
  // single-reference query fails.
  EXPECT_FALSE(check_islands_grounded(ix));
}

TEST(BusIndex, DuplicateNumbersSumsAndIsolation) {
  auto net = net_of({{7, BusType::pq}, {7, BusType::pq}, {8, BusType::ref}});
  auto& body = net.make_mut();
  // One load and one shunt are in service and one of each is not, so the sums below must be 5 and
  // 2, not 10 and 4.
  for (bool on : {true, false}) {
    auto& l = body.loads.mut().emplace_back();
    l.bus = 7;
    l.p = 5;
    l.q = 1;
    l.in_service = on;
    auto& s = body.shunts.mut().emplace_back();
    s.bus = 8;
    s.b = 2;
    s.in_service = on;
  }
  add_branch(net, 7, 8);
  add_branch(net, 8, 99);        // unknown end: counted, not an edge
  add_branch(net, 7, 8, false);  // out of service: neither
  IndexedNetwork ix(net);
  EXPECT_TRUE(ix.network().same_body(net));
  // The later of two buses with one number wins: 7 maps to position 1. Loads and branch ends on 7
  // land there, which leaves position 0 isolated and a component of its own.
  EXPECT_EQ(ix.index().bus_index.at(7), 1u);
  EXPECT_EQ(ix.index().load_p, (std::vector<double>{0, 5, 0}));
  EXPECT_EQ(ix.index().shunt_b, (std::vector<double>{0, 0, 2}));
  auto g = build_bus_graph(ix);
  ASSERT_EQ(g.edge_count(), 1u);
  EXPECT_EQ(g.edges[0].weight, 0u);
  auto r = connectivity_report(ix);
  EXPECT_EQ(r.isolated_buses, (std::vector<std::size_t>{0}));
  EXPECT_EQ(r.n_buses, 3u);
  EXPECT_EQ(r.n_branches_in_service, 2u);
  EXPECT_EQ(r.n_components, 2u);
}

TEST(BusIndex, SelfLoopReferencesAndGrounding) {
  auto net = net_of({{1, BusType::ref}, {2, BusType::ref}, {3, BusType::pq}, {4, BusType::pv}});
  add_branch(net, 1, 2);
  add_branch(net, 3, 3);
  add_branch(net, 3, 4);
  add_branch(net, 3, 4);
  IndexedNetwork ix(net);
  auto r = connectivity_report(ix);
  EXPECT_TRUE(r.isolated_buses.empty());
  EXPECT_EQ(r.n_components, 2u);
  // The self-loop and both parallel branches each keep their edge: 1 + 1 + 2 = 4.
  EXPECT_EQ(build_bus_graph(ix).edge_count(), 4u);
  EXPECT_EQ(reference_bus_indices(ix), (std::vector<std::size_t>{0, 1}));
  // Both references lie in one island, yet the count is over the whole network.
  EXPECT_EQ(single_reference_bus_index(ix).error(), TxError(tx_error::ReferenceBusCount{2}));
  auto labels = component_labels(ix);
  EXPECT_EQ(labels[0], labels[1]);
  EXPECT_EQ(labels[2], labels[3]);
  EXPECT_NE(labels[0], labels[2]);
  EXPECT_EQ(labels[labels[2]], labels[2]);
  auto e = check_islands_grounded(ix);
  ASSERT_TRUE(e);
  // Only the island of buses 3 and 4 lacks a reference; the pv bus does not count as one.
  EXPECT_EQ(*e, TxError(tx_error::UngroundedComponent{1}));
  EXPECT_EQ(e->display(),
            "1 connected component(s) have no reference (slack) bus to ground; DC sensitivities "
            "need at least one reference per island");
}

TEST(BusIndex, ThreeWindingTransformerIsExpanded) {
  auto net = net_of({{1, BusType::ref}, {2, BusType::pq}, {3, BusType::pq}});
  Transformer3W t;
  t.windings[0].bus = 1;
  t.windings[1].bus = 2;
  t.windings[2].bus = 3;
  net.make_mut().transformers_3w.mut().push_back(t);
  IndexedNetwork ix(net);
  auto r = connectivity_report(ix);
  // The transformer becomes three branches meeting at an added star bus, so 3 buses become 4. The
  // star bus takes number 4 at position 3, after the real ones.
  EXPECT_EQ(r.n_buses, 4u);
  EXPECT_EQ(r.n_branches_in_service, 3u);
  EXPECT_EQ(r.n_components, 1u);
  EXPECT_EQ(ix.index().bus_index.at(4), 3u);
}

TEST(UnionFind, FirstRootStaysRoot) {
  std::vector<std::size_t> parent{0, 0, 2, 2};
  format::common::union_find::union_(parent, 1, 3);
  // The root of 1 is 0 and the root of 3 is 2, so 2 is hung under 0. Entry 3 still points to 2 and
  // reaches 0 through it.
  EXPECT_EQ(parent, (std::vector<std::size_t>{0, 0, 0, 2}));
  std::vector<std::size_t> chain{0, 0, 1, 2};
  format::common::union_find::union_(chain, 3, 0);
  // Both ends already share root 0, so nothing is linked, but finding the root of 3 points every
  // entry on its path straight at 0.
  EXPECT_EQ(chain, (std::vector<std::size_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace kelvane::tx::indexed
