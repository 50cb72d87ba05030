// Later GridFM scenarios kept as their changes from the first: the network
// made from them holds the scenario's values bit for bit, before and after
// its body is given back and made again; what cannot be written as changes
// is kept whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kelvane/gridfm/scenarios.hpp"
#include "tx/network/remade.hpp"

namespace net = kelvane::tx::network;

namespace {

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

net::BalancedNetwork grid() {
  auto n = net::BalancedNetwork::new_named("g", 100.0);
  auto& body = n.make_mut();
  std::vector<net::Bus> buses(3);
  for (int i = 0; i < 3; ++i) {
    buses[i].id = static_cast<net::BusNumber>(i + 1);
    buses[i].vm = 1.0 + 0.01 * i;
    buses[i].base_kv = 110.0;
  }
  buses[0].kind = net::BusType::ref;
  std::vector<net::Load> loads(2);
  loads[0].bus = 2;
  loads[0].p = 10.0;
  loads[1].bus = 3;
  loads[1].p = 20.0;
  std::vector<net::Shunt> shunts(1);
  shunts[0].bus = 3;
  shunts[0].g = 1.0;
  std::vector<net::Generator> gens(1);
  gens[0].bus = 1;
  gens[0].pg = 30.0;
  gens[0].mbase = 100.0;
  gens[0].cost = net::GenCost{2, 0.0, 0.0, 3, {0.01, 20.0, 300.0}};
  std::vector<net::Branch> branches(2);
  for (int i = 0; i < 2; ++i) {
    branches[i].from = static_cast<net::BusNumber>(i + 1);
    branches[i].to = static_cast<net::BusNumber>(i + 2);
    branches[i].x = 0.1;
    branches[i].solution = net::BranchSolution{5.0, 1.0, -5.0, -1.0};
  }
  body.buses = net::Table<net::Bus>(std::move(buses));
  body.loads = net::Table<net::Load>(std::move(loads));
  body.shunts = net::Table<net::Shunt>(std::move(shunts));
  body.generators = net::Table<net::Generator>(std::move(gens));
  body.branches = net::Table<net::Branch>(std::move(branches));
  body.source_format = net::SourceFormat::gridfm;
  return n;
}

// Every number of the five tables, bit for bit, and the records by value
// (NaN aside).
void expect_same(const net::BalancedNetwork& got, const net::BalancedNetwork& want,
                 const std::string& label) {
  auto numbers = [](const net::NetworkBody& b) {
    std::vector<std::uint64_t> out;
    for (const auto& r : *b.buses)
      for (double v : {double(static_cast<int>(r.kind)), r.vm, r.va, r.base_kv, r.vmax, r.vmin})
        out.push_back(bits(v));
    for (const auto& r : *b.loads)
      for (double v : {r.p, r.q, double(r.in_service), double(r.bus)}) out.push_back(bits(v));
    for (const auto& r : *b.shunts) for (double v : {r.g, r.b}) out.push_back(bits(v));
    for (const auto& r : *b.generators) {
      for (double v : {r.pg, r.qg, r.vg, double(r.in_service)}) out.push_back(bits(v));
      if (r.cost)
        for (double v : r.cost->coeffs) out.push_back(bits(v));
    }
    for (const auto& r : *b.branches)
      for (double v : {r.r, r.x, double(r.in_service), r.solution->pf, r.solution->qt})
        out.push_back(bits(v));
    return out;
  };
  EXPECT_EQ(numbers(got.body()), numbers(want.body())) << label;
  EXPECT_EQ(got->name, want->name) << label;
  EXPECT_EQ(got->source_format, want->source_format) << label;
  EXPECT_EQ(got->loads->size(), want->loads->size()) << label;
}

struct Case {
  std::string name;
  std::function<void(net::BalancedNetwork&)> change;
  // Which tables the made scenario shares with the first.
  bool buses_shared, loads_shared, branches_shared;
};

}  // namespace

TEST(GridfmScenarios, LaterScenariosAreMadeFromTheirChanges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"every load and one voltage",
       [](net::BalancedNetwork& n) {
         for (auto& l : n.loads_mut()) l.p *= 1.5;
         n.make_mut().buses.mut()[2].vm = 0.97;
       },
       false, false, true},
      {"signed zero, NaN, a flag, a cost and a flow",
       [nan](net::BalancedNetwork& n) {
         // (A table equal but for the sign of a zero is shared with the
         // first, as any equal table.)
         n.loads_mut()[1].q = -0.0;
         n.loads_mut()[0].p = 12.0;
         auto& g = n.generators_mut()[0];
         g.pg = nan;
         g.cost->coeffs[1] = 21.0;
         auto& br = n.make_mut().branches.mut();
         br[1].in_service = false;
         br[0].solution->qt = -0.0;
         n.make_mut().buses.mut()[1].kind = net::BusType::pv;
       },
       false, false, false},
      {"a load fewer (kept whole)",
       [](net::BalancedNetwork& n) {
         n.loads_mut().pop_back();
         n.make_mut().branches.mut()[0].solution->pf = 6.0;
       },
       true, false, false},
      {"a generator without its cost (kept whole)",
       [](net::BalancedNetwork& n) {
         n.generators_mut()[0].cost.reset();
         n.loads_mut()[0].p = 11.0;
       },
       true, false, true},
  };
  const net::BalancedNetwork first = grid();
  for (const Case& c : cases) {
    net::BalancedNetwork want = grid();
    c.change(want);
    net::BalancedNetwork read = grid();
    c.change(read);
    net::share_equal_tables(read, first);
    const std::size_t listed = net::made_body_bytes();
    const net::BalancedNetwork kept = kelvane::gridfm::keep_changes_only(read, first);
    expect_same(kept, want, c.name);
    EXPECT_GT(net::made_body_bytes(), listed) << c.name;  // made on use
    EXPECT_EQ(kept->buses.same_storage(first->buses), c.buses_shared) << c.name;
    EXPECT_EQ(kept->loads.same_storage(first->loads), c.loads_shared) << c.name;
    EXPECT_EQ(kept->branches.same_storage(first->branches), c.branches_shared) << c.name;
    EXPECT_TRUE(kept->shunts.same_storage(first->shunts)) << c.name;
    // Given back and made again: the same values; what was taken out of the
    // body keeps its own.
    const net::Table<net::Load> loads = kept->loads;
    net::BalancedNetwork again = grid();
    c.change(again);
    net::share_equal_tables(again, first);
    const net::BalancedNetwork newer = kelvane::gridfm::keep_changes_only(std::move(again), first);
    expect_same(newer, want, c.name + " (newer)");
    const std::size_t made = net::made_body_bytes();
    EXPECT_GE(net::release_made_bodies(0), 1u) << c.name;  // the newer one stays
    EXPECT_LT(net::made_body_bytes(), made) << c.name;
    expect_same(kept, want, c.name + " (made again)");
    EXPECT_EQ(*loads, *kept->loads) << c.name;
    // A change to the scenario leaves the first alone.
    net::BalancedNetwork changed = kept;
    changed.loads_mut()[0].p = 99.0;
    EXPECT_EQ((*first->loads)[0].p, 10.0) << c.name;
    EXPECT_NE((*kept->loads)[0].p, 99.0) << c.name;
  }
}

TEST(GridfmScenarios, WhatCannotBeWrittenAsChangesStaysAsRead) {
  // A first scenario holding a NaN: its table equals no other, so a later
  // scenario's is kept whole; one equal to the first in every table is
  // returned as it came.
  net::BalancedNetwork first = grid();
  first.make_mut().buses.mut()[1].va = std::numeric_limits<double>::quiet_NaN();
  net::BalancedNetwork later = first;
  later.make_mut().buses.mut()[0].vm = 1.05;
  net::share_equal_tables(later, first);
  const std::size_t listed = net::made_body_bytes();
  const auto kept = kelvane::gridfm::keep_changes_only(std::move(later), first);
  EXPECT_EQ((*kept->buses)[0].vm, 1.05);
  EXPECT_TRUE(std::isnan((*kept->buses)[1].va));
  EXPECT_TRUE(kept->loads.same_storage(first->loads));
  EXPECT_EQ(net::made_body_bytes(), listed);  // nothing to make

  net::BalancedNetwork same = grid();
  const net::BalancedNetwork base = grid();
  net::share_equal_tables(same, base);
  const auto as_read = kelvane::gridfm::keep_changes_only(same, base);
  EXPECT_TRUE(as_read.same_body(same));
}
