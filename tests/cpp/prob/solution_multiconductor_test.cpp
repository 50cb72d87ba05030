/*
 * Checks solution building for multiconductor networks and for the SOCWR relaxation of a balanced
 * one. For multiconductor input the expected lengths count terminals, not buses or sources, and
 * the layout is keyed by bus and terminal together. The relaxation takes its columns in one struct
 * and its duals in another, each compared with the bus and branch tables. In both halves a basic
 * check must accept the values before a setter can add currents, powers or duals, and wrong
 * lengths are reported before repeated identities.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "kelvane/stored/terminal_lookup.hpp"
#include "prob/solution/solutions.hpp"

namespace kelvane::prob::solution {
namespace {

template <class R>
std::string mc_failure(const R& r) {
  if (r.ok()) return "ok";
  return std::string(r.error().code()) + " " + r.error().principal()->message();
}

// Buses are named b0, b1 and so on. For sources and generators only the length of the terminal map
// is set and the labels stay empty strings, which is enough for tests that count terminals.
dist::model::MulticonductorNetwork mc_network(std::vector<std::vector<std::string>> terminals,
                                              std::vector<std::size_t> source_maps,
                                              std::vector<std::size_t> gen_maps = {}) {
  dist::model::MulticonductorNetworkTables t;
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    dist::model::DistBus b;
    b.id = "b" + std::to_string(i);
    b.terminals = terminals[i];
    t.buses.push_back(b);
  }
  for (auto n : source_maps) {
    dist::model::VoltageSource s;
    s.terminal_map.resize(n);
    t.sources.push_back(s);
  }
  for (auto n : gen_maps) {
    dist::model::DistGenerator g;
    g.terminal_map.resize(n);
    t.generators.push_back(g);
  }
  return dist::model::MulticonductorNetwork(std::move(t));
}

template <class I>
std::shared_ptr<const I> on(dist::model::MulticonductorNetwork net) {
  I inst;
  inst.network = std::move(net);
  return std::make_shared<const I>(std::move(inst));
}

Column mc_col(std::size_t n) {
  return Column(n, 0.0);
}

TEST(MulticonductorSolution, ShapesLayoutAndSetters) {
  // Two buses with three terminals each give 6 voltage rows, while the one source with four
  // terminals gives 4 injection rows.
  auto inst = on<instance::McAcPfInstance>(mc_network({{"1", "2", "3"}, {"1", "2", "3"}}, {4}));
  EXPECT_EQ(mc_failure(check_mc_ac_pf_voltages(inst, Termination::converged, mc_col(6), mc_col(6), mc_col(3))),
            "BUILD.SOLUTION.SHAPE_MISMATCH source active injections carries 3 values; the "
            "instance resolves 4 terminals");
  auto ok = check_mc_ac_pf_voltages(inst, Termination::converged, mc_col(6), mc_col(6), mc_col(4));
  ASSERT_TRUE(ok.ok());
  // Rows run through the terminals bus by bus: b0 takes rows 0 to 2, so terminal 2 of b1 is row 3
  // + 1 = 4.
  EXPECT_EQ(stored::btree_get_by_string_pair(ok->layout, "b1", "2"), 4u);
  // Bus names in this layout are matched by exact case.
  EXPECT_FALSE(stored::btree_get_by_string_pair(ok->layout, "B1", "2"));
  // Terminal currents are counted over bus terminals, so 6 is expected here and not the 4 of the
  // source.
  EXPECT_EQ(mc_failure(check_mc_ac_pf_terminal_currents(*ok, mc_col(5))),
            "BUILD.SOLUTION.SHAPE_MISMATCH terminal current magnitudes carries 5 values; the "
            "instance resolves 6 terminals");
  auto once = check_mc_ac_pf_terminal_powers(*ok, Column(6, 1.0));
  // A second call overwrites the stored powers.
  auto twice = check_mc_ac_pf_terminal_powers(std::move(*once), Column(6, 2.0));
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ((*twice->terminal_active_power)[0], 2.0);

  // One bus lists terminal 1 twice. Both entries count towards the length, so 1 value is refused
  // for its shape first, and only 2 values get as far as the duplicate.
  auto dup = on<instance::McAcPfInstance>(mc_network({{"1", "1"}}, {}));
  EXPECT_EQ(mc_failure(check_mc_ac_pf_voltages(dup, Termination::converged, mc_col(1), mc_col(2), {})),
            "BUILD.SOLUTION.SHAPE_MISMATCH terminal voltage magnitudes carries 1 values; the "
            "instance resolves 2 terminals");
  EXPECT_EQ(mc_failure(check_mc_ac_pf_voltages(dup, Termination::converged, mc_col(2), mc_col(2), {})),
            "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN bus `b0`: duplicate terminal identity `1`");

  // The dispatch column sums the terminals of all generators: 3 + 0 = 3. A generator without
  // terminals adds no rows.
  auto opf = on<instance::McAcOpfInstance>(mc_network({{}}, {}, {3, 0}));
  EXPECT_EQ(mc_failure(check_mc_ac_opf_voltages(opf, Termination::converged, {}, {}, {}, 1.0, mc_col(2))),
            "BUILD.SOLUTION.SHAPE_MISMATCH per phase generator dispatch carries 2 values; the "
            "instance resolves 3 terminals");
  auto o = check_mc_ac_opf_voltages(opf, Termination::converged, {}, {}, {}, 1.0, mc_col(3));
  ASSERT_TRUE(o.ok());
  // The only bus has no terminals, so the layout has no entries although a bus exists.
  EXPECT_TRUE(o->layout.empty());
}

tx::network::BalancedNetwork balanced(std::size_t buses, std::size_t branches) {
  tx::network::BalancedNetwork net;
  auto& body = net.make_mut();
  body.buses.mut().resize(buses);
  for (std::size_t i = 0; i < buses; ++i) body.buses.mut()[i].id = i + 1;
  body.branches.mut().resize(branches);
  return net;
}

// Sizes the bus column and the six branch columns to fit. The three winding powers stay empty,
// which fits networks from balanced.
SocwrOpfValues values(std::size_t buses, std::size_t branches) {
  SocwrOpfValues v;
  v.bus_voltage_magnitude_squared = mc_col(buses);
  v.branch_voltage_product_real = v.branch_voltage_product_imaginary = v.branch_from_active_power =
      v.branch_from_reactive_power = v.branch_to_active_power = v.branch_to_reactive_power =
          mc_col(branches);
  return v;
}

TEST(SocwrSolution, ValuesDualsAndLayout) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto inst = std::make_shared<const instance::AcOpfInstance>(
      instance::AcOpfInstance{balanced(2, 2), {}, {}, std::nullopt});
  auto bad = values(2, 2);
  // Two faults are planted, 1 value for 2 branches and 3 three winding entries for none. The
  // branch column is checked earlier and is the one reported.
  bad.branch_voltage_product_imaginary = mc_col(1);
  bad.three_winding_transformer_terminal_powers.resize(3);
  EXPECT_EQ(mc_failure(check_socwr_opf_values(inst, Termination::converged, bad, 0.0)),
            "BUILD.SOLUTION.SHAPE_MISMATCH branch voltage product imaginary part carries 1 "
            "values; expected 2");
  // A negative objective is accepted; no sign is required of it.
  auto sol = check_socwr_opf_values(inst, Termination::converged, values(2, 2), -3.0);
  ASSERT_TRUE(sol.ok());

  struct Case {
    SocwrOpfDuals duals;
    const char* expect;
  };
  // The members are the active and reactive bus marginals, then the from and to multipliers.
  // Marginals may be NaN or negative, multipliers may not. The third case shows that each
  // multiplier column is checked completely before the next: the NaN on the from side is reported
  // although the to side is also short.
  const Case cases[] = {
      {{Column{nan, -1.0}, std::nullopt, Column{-0.0, 0.0}, std::nullopt}, "ok"},
      {{std::nullopt, mc_col(1), std::nullopt, std::nullopt},
       "BUILD.SOLUTION.SHAPE_MISMATCH bus reactive power marginal carries 1 values; expected 2"},
      {{std::nullopt, std::nullopt, Column{nan, 0.0}, mc_col(1)},
       "BUILD.SOLUTION.MULTIPLIER_INVALID branch from terminal thermal limit multiplier value 0 "
       "is NaN; multipliers must be finite and nonnegative"},
      {{std::nullopt, std::nullopt, std::nullopt, Column{0.0, -0.5}},
       "BUILD.SOLUTION.MULTIPLIER_INVALID branch to terminal thermal limit multiplier value 1 is "
       "-0.5; multipliers must be finite and nonnegative"},
  };
  for (const auto& c : cases) EXPECT_EQ(mc_failure(check_socwr_opf_duals(*sol, c.duals)), c.expect);
  auto with = check_socwr_opf_duals(*sol, cases[0].duals);
  ASSERT_TRUE(with.ok());
  // An empty set of duals clears the earlier ones, so the call replaces the whole set and does not
  // merge into it.
  auto cleared = check_socwr_opf_duals(std::move(*with), {});
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared->duals, SocwrOpfDuals{});

  auto dup_net = balanced(2, 0);
  // Both buses now have id 1. The values still fit 2 rows, so the fault comes from the layout.
  dup_net.make_mut().buses.mut()[1].id = 1;
  auto dup = std::make_shared<const instance::AcOpfInstance>(
      instance::AcOpfInstance{dup_net, {}, {}, std::nullopt});
  EXPECT_EQ(mc_failure(check_socwr_opf_values(dup, Termination::converged, values(2, 0), 0.0)),
            "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN duplicate bus identity `1`");
}

}  // namespace
}  // namespace kelvane::prob::solution
