/*
 * Checks two validators: one scans a hand-built network for values outside their domains, the
 * other works out a generator's reactive range at a given active power. The first test pins the
 * order, texts and targets of the findings, and that the scan leaves the network unchanged. The
 * second goes through small helpers that build limits and unwrap the result, which holds either a
 * range or a failure text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tx/network/domain.hpp"

namespace kelvane::tx::network {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ValueDomains, FindingsInOrderWithMessagesTargetsAndDetails) {
  BalancedNetwork net("t", 100.0);
  auto& body = net.make_mut();
  auto& g = body.generators.mut().emplace_back();  // a bad generator stands first
  g.bus = 4;
  g.mbase = 0.0;
  g.vg = 1.0;
  auto add_bus = [&](BusNumber id, double vm, double va) {
    auto& b = body.buses.mut().emplace_back();
    b.id = id;
    b.vm = vm;
    b.va = va;
  };
  // Bus 2 sits exactly on both limits and gives no finding; bus 4 breaks both and gives two. With
  // one each from buses 1, 3 and 5 and the generator, that makes six.
  add_bus(1, 0.0, 0.0);
  add_bus(2, 2.0, -2000.0);
  add_bus(3, kNaN, 0.0);
  add_bus(4, 3.0, 5000.0);
  add_bus(5, 1.0, -2000.5);
  BalancedNetwork before = net;
  auto found = check_value_domains(net);
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[0].message(),
            "bus 1: `vm` is 0 (voltage magnitude outside [0, 2] p.u.); the repair sets 1");
  EXPECT_EQ(found[0].target(), "/buses/0/vm");
  EXPECT_EQ(found[0].code(), "VALIDATE.BALANCED.VALUE_DOMAIN");
  EXPECT_EQ(found[0].severity(), core::diagnostic::Severity::Warning);
  EXPECT_EQ(found[1].message(),
            "bus 3: `vm` is NaN (voltage magnitude outside [0, 2] p.u.); the repair sets 1");
  // JSON has no NaN, so the detail holds null while the message still spells it out.
  EXPECT_TRUE(found[1].details().at("value").is_null());
  EXPECT_EQ(found[1].details().at("repaired_value"), core::json::Value(1.0));
  EXPECT_EQ(found[1].details().at("element"), core::json::Value("bus 3"));
  EXPECT_EQ(found[2].target(), "/buses/3/vm");
  EXPECT_EQ(found[3].target(), "/buses/3/va");
  EXPECT_EQ(found[4].message(),
            "bus 5: `va` is -2000.5 (voltage angle outside ±2000°); the repair sets 0");
  // Bus findings come before generator findings, although the generator was added first.
  EXPECT_EQ(found[5].message(),
            "generator at bus 4: `mbase` is 0 (non-positive generator MVA base); the repair sets "
            "100");
  EXPECT_EQ(found[5].target(), "/generators/0/mbase");
  EXPECT_TRUE(net.same_body(before));
}

MinMaxReactiveLimits minmax(double lo, double hi) {
  return {lo, hi, {}};
}

ReactiveCapabilityCurve curve(std::initializer_list<std::array<double, 3>> pts) {
  ReactiveCapabilityCurve c;
  for (auto [p, lo, hi] : pts) c.points.push_back({p, lo, hi, {}});
  return c;
}

// std::get throws if the check returned a failure text instead, so an unexpected failure ends the
// test.
ReactiveRange range(const ReactiveLimits& l, double p) {
  auto r = check_reactive_capability_curve("generator `G`", l, p);
  return std::get<ReactiveRange>(r);
}

std::string failure(const ReactiveLimits& l, double p) {
  auto r = check_reactive_capability_curve("generator `G`", l, p);
  return std::get<std::string>(r);
}

TEST(ReactiveCapability, MinMaxAndCurves) {
  EXPECT_EQ(range(minmax(-10, 10), kNaN), ReactiveRange(-10, 10));
  EXPECT_EQ(failure(minmax(5, -5), 0), "generator `G` has minQ greater than maxQ");
  // The point count is checked before the power, so NaN is not what gets reported here.
  EXPECT_EQ(failure(curve({{0, 1, 2}}), kNaN),
            "generator `G` reactiveCapabilityCurve has fewer than two points");
  EXPECT_EQ(
      failure(curve({{0, 1, 2}, {1, 1, 2}}), INFINITY),
      "generator `G` reactiveCapabilityCurve cannot be evaluated at a nonfinite active power");
  // 0.0 and -0.0 compare equal, so they count as duplicates.
  EXPECT_EQ(failure(curve({{0.0, 1, 2}, {-0.0, 1, 2}}), 1),
            "generator `G` reactiveCapabilityCurve has duplicate active power points");
  auto c = curve({{100, -20, 20}, {0, -10, 10}});  // out of order
  // Halfway between the sorted points: -10 + 0.5 * (-20 + 10) = -15.
  EXPECT_EQ(range(c, 50), ReactiveRange(-15, 15));
  // Outside the curve the nearest end point's limits hold.
  EXPECT_EQ(range(c, -5), ReactiveRange(-10, 10));
  EXPECT_EQ(range(c, 150), ReactiveRange(-20, 20));
  // At 75 the interpolated limits cross: minimum 15, maximum 2.5. Both become their midpoint,
  // 8.75.
  EXPECT_EQ(range(curve({{0, 0, 10}, {100, 20, 0}}), 75), ReactiveRange(8.75, 8.75));
}

}  // namespace
}  // namespace kelvane::tx::network
