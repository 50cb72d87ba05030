/*
 * Checks the conversion of a network to per-unit values in radians, and the scaling of generator
 * cost coefficients that goes with it. Networks are built by hand from the fixtures, normalized
 * with or without clamping of angle bounds, and compared with exact expected numbers, diagnostic
 * texts and error codes. The hand-made cases fix one rule at a time: what is filtered out, how a
 * slack bus is chosen, which options are refused. A last test runs the same conversion over
 * MATPOWER cases and skips itself when none could be normalized.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "tx/normalize/cost.hpp"
#include "tx/normalize/normalize.hpp"

namespace mx = kelvane::testing::mx;
namespace net = kelvane::tx::network;
namespace nz = kelvane::tx::normalize;

namespace {

// For inputs that must succeed: the value is taken even after the expectation has failed. The pad
// matters only when clamp is true.
nz::NormalizedNetwork norm(const net::BalancedNetwork& n, bool clamp = false,
                           double pad = nz::kDefaultAngleBoundPad) {
  auto r = nz::to_normalized_with_options(n, clamp, pad);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return std::move(r).value();
}

// ncost is set apart from the length of c, so a test can state more or fewer terms than it
// supplies.
net::GenCost cost(std::uint8_t model, std::uint64_t ncost, std::vector<double> c) {
  net::GenCost g;
  g.model = model;
  g.ncost = ncost;
  g.coeffs = std::move(c);
  return g;
}

}  // namespace

TEST(CostScaling, PolynomialAndPiecewise) {
  using V = std::vector<double>;
  // Coefficients run from the highest power down, each multiplied by the base to its power: 0.01 *
  // 100^2 = 100, 20 * 100 = 2000, and the constant 100 stays.
  EXPECT_EQ(nz::cost_to_per_unit(cost(2, 3, {0.01, 20, 100}), 100), (V{100, 2000, 100}));
  EXPECT_EQ(nz::cost_from_per_unit(V{100, 2000, 100}, 2, 100), (V{0.01, 20, 100}));
  // ncost cuts the list before the powers are assigned: {1, 2} is linear, so 1 becomes 100 and 2
  // is the constant.
  EXPECT_EQ(nz::cost_to_per_unit(cost(2, 2, {1, 2, 3}), 100), (V{100, 2}));
  EXPECT_EQ(nz::cost_to_per_unit(cost(2, 0, {1, 2, 3}), 100), V{});
  EXPECT_EQ(nz::cost_to_per_unit(cost(2, 5, {}), 100), V{});
  EXPECT_EQ(nz::cost_from_per_unit(V{}, 2, 100), V{});
  // Piecewise costs are pairs of power and cost. Only the power is divided by the base: 50 becomes
  // 0.5 while its cost stays 1000.
  EXPECT_EQ(nz::cost_to_per_unit(cost(1, 3, {0, 0, 50, 1000, 100, 2500}), 100),
            (V{0, 0, 0.5, 1000, 1, 2500}));
  EXPECT_EQ(nz::cost_from_per_unit(V{0, 0, 0.5, 1000, 1, 2500}, 1, 100),
            (V{0, 0, 50, 1000, 100, 2500}));
  EXPECT_EQ(nz::cost_to_per_unit(cost(1, 2, {1, 2, 3, 4, 5, 6}), 10).size(), 4u);
  // An ncost beyond the data takes what is there. The odd fifth value still counts as a power, so
  // 50 / 10 = 5.
  EXPECT_EQ(nz::cost_to_per_unit(cost(1, 9, {10, 2, 30, 4, 50}), 10), (V{1, 2, 3, 4, 5}));
  // Doubling this ncost to count values would wrap around, so the limit must hold without that
  // overflow.
  EXPECT_EQ(nz::cost_to_per_unit(cost(1, ~std::uint64_t{0}, {10, 2}), 10), (V{1, 2}));
  // Models other than 1 and 2 pass through unscaled in both directions.
  EXPECT_EQ(nz::cost_to_per_unit(cost(0, 1, {7, 8}), 10), (V{7, 8}));
  EXPECT_EQ(nz::cost_from_per_unit(V{7, 8}, 3, 10), (V{7, 8}));
  // The constant term stays 3 even with a NaN base, because its power of zero is 1 without
  // touching the base.
  auto n = nz::cost_to_per_unit(cost(2, 3, {1, 2, 3}), std::nan(""));
  EXPECT_TRUE(std::isnan(n[0]) && std::isnan(n[1]));
  EXPECT_EQ(n[2], 3.0);
  // Repeated squaring, not pow: base^3 is base * (base * base).
  const double b = 1.1;
  EXPECT_EQ(nz::integer_power(b, 3), b * (b * b));
  EXPECT_EQ(nz::integer_power(b, 0), 1.0);
  EXPECT_EQ(nz::integer_power(b, 5), b * ((b * b) * (b * b)));
}

TEST(Normalize, ConvertsFiltersAndKeepsIds) {
  mx::Build b;
  b.buses = {mx::bus(10, net::BusType::ref), mx::bus(20, net::BusType::pv), mx::bus(30),
             mx::bus(40, net::BusType::isolated)};
  b.buses[1].va = 30.0;
  // Only the first branch survives: the second ends at the isolated bus 40 and the third is out of
  // service.
  b.branches = {mx::line(10, 20, 0.01, 0.1), mx::line(20, 40, 0, 0.1), mx::line(20, 30, 0, 0.1)};
  b.branches[0].rate_a = 250;
  // A tap of zero, negative zero included, becomes 1.
  b.branches[0].tap = -0.0;
  b.branches[2].in_service = false;
  b.gens = {mx::gen(10, 200, 100), mx::gen(40, 50), mx::gen(20, 10)};
  b.gens[2].in_service = false;
  // The regulated bus is dropped with the isolated buses, so the kept generator must lose the
  // reference to it.
  b.gens[0].regulated_bus = 40;
  net::Load ld;
  ld.bus = 40;
  ld.p = 5;
  net::Load l2;
  l2.bus = 30;
  l2.p = 50;
  l2.q = 10;
  b.loads = {ld, l2};
  net::BalancedNetwork input = b.make();
  auto r = norm(input);
  const auto& n = r.network;
  EXPECT_EQ(n->source_format, net::SourceFormat::normalized);
  EXPECT_TRUE(n->areas->empty());
  EXPECT_FALSE(n->solver.has_value());
  ASSERT_EQ(n->buses->size(), 3u);
  EXPECT_EQ((*n->buses)[1].id, 20u);
  // Exact equality: the degrees are multiplied once by this constant. Multiplying by pi and then
  // dividing by 180 could round differently.
  EXPECT_EQ((*n->buses)[1].va, 30.0 * 0.017453292519943295);
  // Bus 20 lost its only generator: PQ.
  EXPECT_EQ((*n->buses)[1].kind, net::BusType::pq);
  EXPECT_EQ((*n->buses)[0].kind, net::BusType::ref);
  ASSERT_EQ(n->branches->size(), 1u);
  EXPECT_EQ((*n->branches)[0].tap, 1.0);
  EXPECT_EQ((*n->branches)[0].rate_a, 2.5);
  EXPECT_EQ((*n->branches)[0].r, 0.01);
  ASSERT_EQ(n->generators->size(), 1u);
  EXPECT_EQ((*n->generators)[0].pmax, 2.0);
  EXPECT_FALSE((*n->generators)[0].regulated_bus.has_value());
  // Origins give the input position of each kept row. Slot 1 holds 1 because the first load sat on
  // the isolated bus.
  EXPECT_EQ(r.origins[0], (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(r.origins[1], (std::vector<std::size_t>{1}));
  EXPECT_EQ(r.origins[4], (std::vector<std::size_t>{0}));
  EXPECT_EQ(r.origins[6], (std::vector<std::size_t>{0}));
  EXPECT_EQ((*n->loads)[0].q, 0.1);
  // One finding: no cost data on the one kept generator.
  ASSERT_EQ(r.summary.size(), 1u);
  EXPECT_EQ(r.summary[0],
            "CANONICALIZE.NORMALIZE.GEN_COST_ABSENT: the case has 1 in-service generator(s) and no "
            "cost data; any cost objective built from it is identically zero");
  // The input is untouched.
  EXPECT_EQ((*input->buses)[1].va, 30.0);
  EXPECT_EQ(input->buses->size(), 4u);
}

TEST(Normalize, SlackDesignation) {
  auto make = [](std::vector<double> pmax) {
    mx::Build b;
    for (std::size_t i = 0; i < pmax.size(); ++i) {
      // No bus is marked as reference, so the slack has to be chosen from the generators' pmax.
      b.buses.push_back(mx::bus(i + 1, net::BusType::pv));
      b.gens.push_back(mx::gen(i + 1, pmax[i]));
      // A present cost, even an empty one, keeps the missing-cost finding out of the diagnostics
      // counted below.
      b.gens.back().cost = net::GenCost{};
    }
    return b.make();
  };
  auto slack = [&](std::vector<double> pmax) {
    auto r = norm(make(pmax));
    for (const auto& b : *r.network->buses)
      if (b.kind == net::BusType::ref) return b.id;
    // Bus ids start at 1 here, so 0 means that no reference was found.
    return net::BusNumber{0};
  };
  EXPECT_EQ(slack({5, 9, 9, 1}), 3u);  // the last of equals
  EXPECT_EQ(slack({std::nan(""), 1, std::nan("")}), 2u);
  EXPECT_EQ(slack({std::nan(""), std::nan("")}), 2u);
  EXPECT_EQ(slack({0.0, -0.0}), 1u);  // -0 ranks below +0
  // NaN loses to 1 above, yet wins here as the later entry: it does not rank below negative
  // infinity.
  EXPECT_EQ(slack({-INFINITY, std::nan("")}), 2u);
  auto r = norm(make({3, 7}));
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.summary[0],
            "CANONICALIZE.NORMALIZE.REFERENCE_DESIGNATED: the case states no reference bus that "
            "survives normalization; bus 2 hosts the largest pmax in-service generator and was "
            "designated the slack");
  EXPECT_EQ(r.diagnostics[0].severity(), kelvane::core::diagnostic::Severity::Warning);
  // Nothing survives: no reference can be found.
  mx::Build iso;
  iso.buses = {mx::bus(1, net::BusType::isolated)};
  iso.gens = {mx::gen(1, 10)};
  auto f = nz::to_normalized_with_options(iso.make(), false, 1.0);
  EXPECT_EQ(f.error().display(),
            "cannot establish a reference bus: a reference bus must host an in-service generator, "
            "and this case has none");
}

TEST(Normalize, OptionAndBaseChecks) {
  mx::Build b = mx::chain(2);
  b.gens = {mx::gen(1, 1)};
  // The pad must lie strictly between 0 and pi/2. The last value is pi/2 as a double and is
  // refused; the one just below it is accepted further down.
  for (double bad : {0.0, -0.0, -1.0, std::nan(""), double(INFINITY), 1.5707963267948966}) {
    auto r = nz::to_normalized_with_options(b.make(), true, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(tx_error_entry(r.error()).code, "CANONICALIZE.NORMALIZE.INVALID_OPTION");
  }
  EXPECT_EQ(nz::to_normalized_with_options(b.make(), true, 2.5).error().display(),
            "invalid normalize option `angle_bound_pad`: 2.5");
  EXPECT_TRUE(nz::to_normalized_with_options(b.make(), true, 1.5707963267948963));
  // Without clamping the pad is not checked, so even NaN passes.
  EXPECT_TRUE(nz::to_normalized_with_options(b.make(), false, std::nan("")));
  b.base = 0.0;
  // The pad is reported first.
  EXPECT_EQ(tx_error_entry(nz::to_normalized_with_options(b.make(), true, -1).error()).code,
            "CANONICALIZE.NORMALIZE.INVALID_OPTION");
  EXPECT_EQ(nz::to_normalized(b.make()).error().display(),
            "base MVA must be a positive, finite number, got 0");
  b.base = std::nan("");
  EXPECT_EQ(nz::to_normalized(b.make()).error().display(),
            "base MVA must be a positive, finite number, got NaN");
  // The smallest positive double is accepted: the base is tested against zero, not against a
  // practical minimum.
  b.base = 5e-324;
  EXPECT_TRUE(nz::to_normalized(b.make()));
}

TEST(Normalize, AngleBoundClamping) {
  mx::Build b = mx::chain(4);
  b.gens = {mx::gen(1, 1)};
  b.gens[0].cost = net::GenCost{};
  b.branches.push_back(mx::line(1, 4, 0, 0.1));
  // Bounds are given in degrees, the pad in radians. The four branches cover bounds that are too
  // wide, both zero, within the pad, and inverted. Zero and inverted pairs are replaced by the
  // full range of -pad to pad, and the pair within it is only converted, so three findings remain.
  b.branches[0].angmin = -360;
  b.branches[0].angmax = 360;
  b.branches[1].angmin = 0;
  b.branches[1].angmax = 0;
  b.branches[2].angmin = -30;
  b.branches[2].angmax = 30;
  b.branches[3].angmin = 30;
  b.branches[3].angmax = -30;
  auto r = norm(b.make(), true, 1.0472);
  const auto& br = *r.network->branches;
  EXPECT_EQ(br[0].angmin, -1.0472);
  EXPECT_EQ(br[0].angmax, 1.0472);
  EXPECT_EQ(br[2].angmin, -0.5235987755982988);
  EXPECT_EQ(br[2].angmax, 0.5235987755982988);
  EXPECT_EQ(br[3].angmin, -1.0472);
  ASSERT_EQ(r.summary.size(), 3u);
  EXPECT_EQ(r.summary[0],
            "CANONICALIZE.NORMALIZE.BOUNDS_CLAMPED: branch 0 angle difference bounds clamped: "
            "angmin -6.283185307179586 -> -1.0472, angmax 6.283185307179586 -> 1.0472");
  EXPECT_EQ(r.summary[1],
            "CANONICALIZE.NORMALIZE.BOUNDS_CLAMPED: branch 1 angle difference bounds clamped: "
            "angmin 0 -> -1.0472, angmax 0 -> 1.0472");
  EXPECT_EQ(r.summary[2],
            "CANONICALIZE.NORMALIZE.BOUNDS_CLAMPED: branch 3 angle difference bounds clamped: "
            "angmin 0.5235987755982988 -> -1.0472, angmax -0.5235987755982988 -> 1.0472");
  EXPECT_EQ(r.diagnostics[0].severity(), kelvane::core::diagnostic::Severity::Remark);
  // A NaN bound is kept and reported as changed.
  b.branches[2].angmin = std::nan("");
  auto n = norm(b.make(), true, 1.0472);
  EXPECT_TRUE(std::isnan((*n.network->branches)[2].angmin));
  EXPECT_EQ(n.summary[2],
            "CANONICALIZE.NORMALIZE.BOUNDS_CLAMPED: branch 2 angle difference bounds clamped: "
            "angmin NaN -> NaN");
  // Without clamping nothing is reported.
  EXPECT_TRUE(norm(b.make()).diagnostics.empty());
}

TEST(Normalize, EveryPublicCaseNormalizesAndTwiceConvertsAgain) {
  std::size_t done = 0;
  for (const auto& p : mx::matpower_cases()) {
    auto n = mx::read_case(p);
    if (!n) continue;
    auto r = nz::to_normalized_with_options(*n, true, 1.0472);
    if (!r) {
      // A missing reference bus is the only failure a readable case may have.
      EXPECT_EQ(tx_error_entry(r.error()).code, "CANONICALIZE.NORMALIZE.NO_REFERENCE_BUS") << p;
      continue;
    }
    ++done;
    std::size_t refs = 0;
    for (const auto& b : *r.value().network->buses) refs += b.kind == net::BusType::ref;
    EXPECT_GE(refs, 1u) << p;
    EXPECT_EQ(r.value().summary.size(), r.value().diagnostics.size());
    // Normalizing is not idempotent: the angles, already in radians, are scaled again. An angle of
    // zero could not show this, hence the guard below.
    auto again = nz::to_normalized(r.value().network);
    ASSERT_TRUE(again) << p;
    if (!r.value().network->buses->empty() && (*r.value().network->buses)[0].va != 0.0) {
      EXPECT_NE((*again.value()->buses)[0].va, (*r.value().network->buses)[0].va);
    }
  }
  if (done == 0) GTEST_SKIP() << "no MATPOWER test data";
}
