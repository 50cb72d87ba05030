#include <gtest/gtest.h>

#include "tx/network/identity.hpp"
#include "tx/network/star.hpp"

namespace kelvane::tx::network {
namespace {

BalancedNetwork with_buses(std::initializer_list<BusNumber> ids) {
  BalancedNetwork net("t", 100.0);
  for (BusNumber b : ids) net.make_mut().buses.mut().emplace_back().id = b;
  return net;
}

Transformer3W t3w(BusNumber a, BusNumber b, BusNumber c) {
  Transformer3W t;
  t.windings[0].bus = a;
  t.windings[1].bus = b;
  t.windings[2].bus = c;
  t.windings[0].nominal_kv = 230.0;
  return t;
}

TEST(StarExpansion, NoTransformersReturnsSameHandle) {
  auto net = with_buses({1, 2});
  auto out = expand_three_winding_stars(net);
  EXPECT_TRUE(out.same_body(net));
}

TEST(StarExpansion, NumbersStarsAfterLargestBusSkippingOutOfService) {
  auto net = with_buses({1, 3, 2});
  auto a = t3w(1, 2, 3);
  a.uid = "T";
  a.name = "tx";
  a.mag_b = 0.01;
  net.make_mut().transformers_3w.mut() = {a, t3w(1, 2, 3)};
  auto out = expand_three_winding_stars(net);
  ASSERT_EQ(out->buses->size(), 5u);
  EXPECT_EQ((*out->buses)[3].id, 4u);
  EXPECT_EQ((*out->buses)[3].uid, "T");
  EXPECT_EQ((*out->buses)[3].name, "tx");
  EXPECT_EQ((*out->buses)[3].base_kv, 230.0);
  EXPECT_EQ((*out->buses)[4].id, 5u);
  EXPECT_FALSE((*out->buses)[4].uid);
  ASSERT_EQ(out->branches->size(), 6u);
  EXPECT_EQ((*out->branches)[0].uid, "T/winding:1");
  EXPECT_EQ((*out->branches)[2].uid, "T/winding:3");
  EXPECT_EQ((*out->branches)[3].uid, "transformers_3w:1/winding:1");
  EXPECT_EQ((*out->branches)[5].to, 5u);
  ASSERT_EQ(out->shunts->size(), 1u);
  EXPECT_DOUBLE_EQ((*out->shunts)[0].b, 1.0);
  EXPECT_TRUE(out->transformers_3w->empty());
  // The input keeps its transformers and none of the new records.
  EXPECT_EQ(net->transformers_3w->size(), 2u);
  EXPECT_EQ(net->buses->size(), 3u);
  EXPECT_TRUE(net->branches->empty());
  EXPECT_TRUE(out->loads.same_storage(net->loads));

  net.make_mut().transformers_3w.mut()[0].in_service = false;
  auto out2 = expand_three_winding_stars(net);
  ASSERT_EQ(out2->buses->size(), 4u);
  EXPECT_EQ((*out2->buses)[3].id, 4u);
  EXPECT_EQ((*out2->branches)[0].uid, "transformers_3w:1/winding:1");
  EXPECT_TRUE(out2->shunts.same_storage(net->shunts));
}

TEST(StarExpansion, ImpedancesScaleAndEmptyBusTable) {
  BalancedNetwork net("t", 100.0);
  auto t = t3w(1, 2, 3);
  t.z = {Impedance{1.0, 4.0, 100.0}, Impedance{2.0, 6.0, 100.0}, Impedance{3.0, 8.0, 100.0}};
  t.mag_b = 0.01;
  net.make_mut().transformers_3w.mut().push_back(t);
  net.make_mut().source_format = SourceFormat::normalized;
  auto out = expand_three_winding_stars(net);
  EXPECT_EQ((*out->buses)[0].id, 1u);
  const auto& br = *out->branches;
  EXPECT_EQ(br[0].r, 1.0);
  EXPECT_EQ(br[0].x, 3.0);
  EXPECT_EQ(br[1].r, 0.0);
  EXPECT_EQ(br[1].x, 1.0);
  EXPECT_EQ(br[2].r, 2.0);
  EXPECT_EQ(br[2].x, 5.0);
  EXPECT_EQ(br[0].angmin, -360.0);
  EXPECT_EQ((*out->shunts)[0].b, 0.01);
}

TEST(ComponentIds, CheckedConstruction) {
  EXPECT_TRUE(ComponentId::create("bus", std::string(65536, 'a')).ok());
  for (std::string bad : {std::string(65537, 'a'), std::string(), std::string("a\0b", 3)}) {
    auto r = ComponentId::create("bus", bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), "VALIDATE.COMPONENT.INVALID_ID");
    EXPECT_EQ(r.error().principal()->message(),
              "a component type and local identity must both be nonempty and bounded");
  }
  EXPECT_EQ(ComponentId::create("bus", "7")->text(), "bus/7");
  EXPECT_EQ(ComponentId::create("a/b", "c")->text(), ComponentId::create("a", "b/c")->text());
  EXPECT_EQ(ComponentId::from_strings("load", std::string("x"))->local_id(), "x");
}

TEST(ComponentIds, FillFollowsTableOrderAndSharedCounters) {
  auto net = with_buses({1, 2});
  auto& body = net.make_mut();
  for (int i = 0; i < 2; ++i) {
    auto& br = body.branches.mut().emplace_back();
    br.from = 1;
    br.to = 2;
  }
  body.loads.mut().emplace_back().bus = 2;
  body.generators.mut().emplace_back().bus = 2;
  auto& sh = body.shunts.mut().emplace_back();
  sh.bus = 5;
  sh.uid = "bus-5";
  body.loads.mut().emplace_back().bus = 5;
  auto& area = body.areas.mut().emplace_back();
  area.number = 1;

  BalancedNetwork before = net;
  fill_component_ids(net);
  EXPECT_EQ((*net->buses)[0].uid, "1");
  EXPECT_EQ((*net->buses)[1].uid, "2");
  EXPECT_EQ((*net->loads)[0].uid, "bus-2");
  EXPECT_EQ((*net->loads)[1].uid, "bus-5-2");
  EXPECT_EQ((*net->branches)[0].uid, "1-2");
  EXPECT_EQ((*net->branches)[1].uid, "1-2-2");
  EXPECT_EQ((*net->generators)[0].uid, "bus-2-2");
  EXPECT_FALSE((*net->areas)[0].uid);
  EXPECT_EQ(std::vector<std::string>(net->generated_uids->begin(), net->generated_uids->end()),
            (std::vector<std::string>{"1", "1-2", "1-2-2", "2", "bus-2", "bus-2-2", "bus-5-2"}));
  EXPECT_TRUE(net->shunts.same_storage(before->shunts));
  EXPECT_TRUE(net->areas.same_storage(before->areas));
  EXPECT_TRUE(before->generated_uids->empty());

  // A second pass changes nothing and copies nothing.
  BalancedNetwork again = net;
  fill_component_ids(again);
  EXPECT_TRUE(again.same_body(net));
}

TEST(ComponentIds, SuffixesSkipTakenTexts) {
  auto net = with_buses({7, 7, 1, 2});
  auto& body = net.make_mut();
  body.buses.mut()[2].uid = "1-2";
  auto& br = body.branches.mut().emplace_back();
  br.from = 1;
  br.to = 2;
  auto& br2 = body.branches.mut().emplace_back();
  br2.from = 1;
  br2.to = 2;
  body.transformers_3w.mut().push_back(t3w(1, 2, 2));
  fill_component_ids(net);
  EXPECT_EQ((*net->buses)[0].uid, "7");
  EXPECT_EQ((*net->buses)[1].uid, "7-2");
  EXPECT_EQ((*net->branches)[0].uid, "1-2-2");
  EXPECT_EQ((*net->branches)[1].uid, "1-2-3");
  EXPECT_EQ((*net->transformers_3w)[0].uid, "1-2-2-2");
}

}  // namespace
}  // namespace kelvane::tx::network
