/*
 * Runs generator cost policies over a small two-generator network and checks the refusal texts,
 * the findings and the costs left on the result. A policy combines patch rows, which name a
 * generator by index and bus, with a mode that says what happens to generators still without a
 * cost. The caller's network goes in by const reference and the patched one comes back inside the
 * result, so the tests read costs from there.
 */
#include "tx/format/emit/cost_policy.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvane::tx::format {
namespace {

// Neither generator is given a cost. They sit at indexes 0 and 1 on buses 1 and 2, so a valid row
// pairs gen_index 0 with bus 1, or 1 with bus 2.
network::BalancedNetwork two_generators(bool second_in_service = true) {
  network::BalancedNetwork net("n", 100);
  network::Generator a;
  a.bus = 1;
  network::Generator b;
  b.bus = 2;
  b.in_service = second_in_service;
  net.make_mut().generators.mut() = {a, b};
  return net;
}

// The values are finite and ncost matches the three coefficients, so a refusal can only come from
// the index, the bus or what a test changes afterwards.
GenCostPatchRow row(std::uint64_t gen, std::int64_t bus) {
  GenCostPatchRow r;
  r.gen_index = gen;
  r.bus = bus;
  r.coeffs = {0.1, 2, 3};
  r.ncost = 3;
  return r;
}

TEST(CostPolicy, RowRefusals) {
  struct Case {
    std::vector<GenCostPatchRow> rows;
    std::string display;
  };
  GenCostPatchRow nan_startup = row(0, 1);
  nan_startup.startup = std::nan("");
  GenCostPatchRow inf_coeff = row(1, 2);
  inf_coeff.coeffs = {1, INFINITY};
  // Messages count rows from 1, but generators and coefficients from 0. The second of two equal
  // rows is therefore "row 2: duplicate gen_index 0", and the infinity in {1, INFINITY} is
  // "coefficient 1".
  const Case cases[] = {
      {{row(0, 1), row(0, 1)}, "invalid generator cost patch row 2: duplicate gen_index 0"},
      {{row(5, 1)},
       "invalid generator cost patch row 1: gen_index 5 out of range for 2 generator(s)"},
      {{row(1, 9)},
       "invalid generator cost patch row 1: bus mismatch for gen_index 1: table has 9, network "
       "has 2"},
      {{nan_startup}, "invalid generator cost patch row 1: `startup` is not finite: NaN"},
      {{inf_coeff}, "invalid generator cost patch row 1: cost coefficient 1 is not finite: inf"},
  };
  // One network serves all the cases, so the check after the loop would notice a refused policy
  // that had left a cost behind.
  const network::BalancedNetwork net = two_generators();
  for (const Case& c : cases) {
    GenCostPolicy policy;
    policy.rows = c.rows;
    auto r = apply_gen_cost_policy(net, policy);
    ASSERT_FALSE(r.ok()) << c.display;
    EXPECT_EQ(r.error().display(), c.display);
  }
  EXPECT_FALSE((*net->generators)[0].cost);  // the caller's network is unchanged
}

TEST(CostPolicy, ModesAndFindings) {
  GenCostPolicy require;
  require.mode = GenCostPolicy::Mode::Require;
  auto missing = apply_gen_cost_policy(two_generators(), require);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "generator 0 has no cost data");
  // Only generator 0 gets a row. Generator 1 is out of service here and still has no cost, yet
  // Require passes.
  require.rows = {row(0, 1)};
  auto ok = apply_gen_cost_policy(two_generators(false), require);
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok.value().findings.size(), 1u);
  EXPECT_EQ(ok.value().findings[0].message(), "generator cost patch applied to 1 generator(s)");

  GenCostPolicy fill;
  fill.mode = GenCostPolicy::Mode::Fill;
  fill.c1 = 20;
  auto filled = apply_gen_cost_policy(two_generators(), fill);
  ASSERT_TRUE(filled.ok());
  ASSERT_EQ(filled.value().findings.size(), 1u);
  EXPECT_EQ(filled.value().findings[0].code(), "TRANSFORM.GEN_COST.POLICY_APPLIED");
  EXPECT_EQ(filled.value().findings[0].message(),
            "generator cost synthesized for 2 generator(s): model 2, ncost 3, coeffs [0, 20, 0], "
            "startup 0, shutdown 0");
  EXPECT_EQ((*filled.value().network->generators)[1].cost->coeffs, (std::vector<double>{0, 20, 0}));

  // The two rows already cover both generators, so nothing is left to fill. The default fields are
  // checked all the same, and the NaN shutdown refuses the policy.
  fill.shutdown = std::nan("");
  fill.rows = {row(0, 1), row(1, 2)};
  auto refused = apply_gen_cost_policy(two_generators(), fill);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "default generator cost field `shutdown` is not finite: NaN");

  // A row without coefficients is accepted although its ncost stays 3: the generator ends up with
  // a cost whose coefficient list is empty, not with no cost.
  GenCostPatchRow empty = row(0, 1);
  empty.coeffs.clear();
  GenCostPolicy one;
  one.rows = {empty};
  auto cleared = apply_gen_cost_policy(two_generators(), one);
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE((*cleared.value().network->generators)[0].cost->coeffs.empty());
  EXPECT_TRUE(GenCostPolicy{}.is_identity());
}

TEST(CostPolicy, ErrorFromTxErrorKeepsTheCause) {
  // The converted error puts its code before the text, while its cause keeps the bare text.
  core::Error e = error_from_tx_error(TxError(tx_error::MissingGenCost{3}));
  EXPECT_EQ(e.fmt_display(), "VALIDATE.GEN_COST.MISSING: generator 3 has no cost data");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->text(), "generator 3 has no cost data");
}

}  // namespace
}  // namespace kelvane::tx::format
