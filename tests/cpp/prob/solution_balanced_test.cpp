/*
 * Checks the functions that turn raw result columns for a balanced network into solution objects,
 * comparing refusals by their full code and message. A small grid is built first and wrapped in a
 * shared instance, and a check function then takes columns whose lengths must match that grid's
 * tables. Lengths are judged before the identity layout, so a test of the layout has to pass
 * correct columns. The setters for dispatch, multipliers and marginals start from a solution that
 * was already accepted. The last tests cover row labels, lookup by label and the termination
 * texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "prob/solution/solutions.hpp"

namespace kelvane::prob::solution {
namespace {

using tx::network::BalancedNetwork;

// Flattens a result into one string, so a single equality covers success, code and message. The
// value itself is ignored on success.
template <class R>
std::string failure(const R& r) {
  if (r.ok()) return "ok";
  return std::string(r.error().code()) + " " + r.error().principal()->message();
}

// buses 1..b, branches with the given uids (empty: none), generators likewise.
BalancedNetwork network(std::size_t buses, std::vector<std::string> branch_uids = {},
                        std::vector<std::string> gen_uids = {}, std::size_t three_w = 0) {
  // Bus ids start at 1 while rows start at 0, so bus 2 sits in row 1.
  BalancedNetwork net;
  auto& body = net.make_mut();
  for (std::size_t i = 0; i < buses; ++i) {
    tx::network::Bus b;
    b.id = i + 1;
    body.buses.mut().push_back(b);
  }
  for (auto& uid : branch_uids) {
    tx::network::Branch br;
    // An empty string leaves uid unset instead of storing an empty one; the layout then names the
    // row by its position, such as branches:0.
    if (!uid.empty()) br.uid = uid;
    body.branches.mut().push_back(br);
  }
  for (auto& uid : gen_uids) {
    tx::network::Generator g;
    if (!uid.empty()) g.uid = uid;
    body.generators.mut().push_back(g);
  }
  body.transformers_3w.mut().resize(three_w);
  return net;
}

// Sets the network field directly instead of calling a builder, so a test can also use grids with
// repeated bus ids or an optimal power flow without generators.
template <class I>
std::shared_ptr<const I> instance_on(BalancedNetwork net) {
  I inst;
  inst.network = std::move(net);
  return std::make_shared<const I>(std::move(inst));
}

Column col(std::size_t n, double v = 0.0) {
  return Column(n, v);
}

TEST(BalancedSolution, ColumnsAreTestedInTableOrder) {
  auto inst = instance_on<instance::DcPfInstance>(network(3, {"a", "b"}));
  // The second column is short; later columns are wrong too.
  auto r = check_dc_pf_values(inst, Termination::converged, col(3), col(2), col(1), col(0), {});
  // Checking stops at the first fault, so the flow columns with 1 and 0 values against 2 branches
  // do not show up in the message.
  EXPECT_EQ(failure(r),
            "BUILD.SOLUTION.SHAPE_MISMATCH bus active injections carries 2 values; the "
            "instance's table has 3 rows");

  struct Case {
    std::size_t bad;  // index of the short column
    const char* name;
  };
  // AC kinds name the branch columns per side and per power.
  auto ac = instance_on<instance::AcOpfInstance>(network(2, {"a"}, {"g"}, 1));
  const Case cases[] = {{0, "bus voltage magnitudes"},
                        {3, "bus reactive injections"},
                        {4, "branch from-side active flows"},
                        {7, "branch to-side reactive flows"},
                        {8, "generator active dispatch"},
                        {9, "generator reactive dispatch"},
                        {10, "three winding transformer terminal powers"}};
  for (const auto& c : cases) {
    // Expected rows by argument position: four bus columns of 2, four branch columns of 1, two
    // generator columns of 1 and one three winding row.
    std::size_t rows[] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1};
    // Adds one row to the chosen column and leaves the others right. With bad = 8 the generator
    // active dispatch carries 2 values against 1 row.
    auto n = [&](std::size_t i) { return i == c.bad ? rows[i] + 1 : rows[i]; };
    auto r2 =
        check_ac_opf_values(ac, Termination::failed, col(n(0)), col(n(1)), col(n(2)), col(n(3)),
                            col(n(4)), col(n(5)), col(n(6)), col(n(7)), col(n(8)), col(n(9)),
                            std::vector<ThreeWindingTransformerTerminalPower>(n(10)), 1.5);
    EXPECT_EQ(failure(r2), std::string("BUILD.SOLUTION.SHAPE_MISMATCH ") + c.name + " carries " +
                               std::to_string(rows[c.bad] + 1) +
                               " values; the instance's table has " + std::to_string(rows[c.bad]) +
                               " rows");
  }
  // The same grid with every length right. A failed termination is no reason to refuse the values.
  auto ok = check_ac_opf_values(ac, Termination::failed, col(2), col(2), col(2), col(2), col(1),
                                col(1), col(1), col(1), col(1), col(1),
                                std::vector<ThreeWindingTransformerTerminalPower>(1), 1.5);
  ASSERT_TRUE(ok.ok()) << failure(ok);
  EXPECT_EQ(ok->objective, 1.5);
  EXPECT_EQ(ok->termination, Termination::failed);
  // Optional parts stay unset after the basic check, so a reader has to test them before use.
  EXPECT_FALSE(ok->producer);
  EXPECT_FALSE(ok->residuals.max_active_power_mismatch);
  EXPECT_FALSE(ok->bus_active_power_marginal);
  // Shared pointers compare by address, so this holds only if the solution keeps the very instance
  // it was given and not a copy.
  EXPECT_EQ(ok->instance, ac);

  // DC flows have no reactive counterpart, so the expected name gives the side only. The third
  // column is the one with 2 values for 1 branch.
  auto dc = instance_on<instance::DcOpfInstance>(network(1, {"a"}, {"g"}));
  EXPECT_EQ(failure(check_dc_opf_values(dc, Termination::converged, col(1), col(1), col(2), col(1),
                                        col(1), {}, 0.0)),
            "BUILD.SOLUTION.SHAPE_MISMATCH branch from-side flows carries 2 values; the "
            "instance's table has 1 rows");
}

TEST(BalancedSolution, EmptyNetworkTakesOnlyEmptyColumns) {
  // With no rows in any table, an empty column has the right length and is not treated as missing.
  auto inst = instance_on<instance::AcPfInstance>(network(0));
  auto ok = check_ac_pf_values(inst, Termination::not_reported, {}, {}, {}, {}, {}, {}, {}, {}, {});
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->layout.buses.empty() && ok->layout.branches.empty());
  // The three winding column is the last one checked, and a single entry is already too many for a
  // table of 0 rows.
  auto bad = check_ac_pf_values(inst, Termination::not_reported, {}, {}, {}, {}, {}, {}, {}, {},
                                std::vector<ThreeWindingTransformerTerminalPower>(1));
  EXPECT_EQ(failure(bad),
            "BUILD.SOLUTION.SHAPE_MISMATCH three winding transformer terminal powers carries 1 "
            "values; the instance's table has 0 rows");
}

TEST(BalancedSolution, LayoutRefusesRepeatedIdentitiesAfterTheColumns) {
  auto dup_bus = network(2);
  // Both rows now claim identity 1, but the table still has 2 rows, so columns of length 2 get
  // past the length check and reach the layout.
  dup_bus.make_mut().buses.mut()[1].id = 1;
  auto inst = instance_on<instance::DcPfInstance>(dup_bus);
  // A column fault is reported before the layout is looked at.
  EXPECT_EQ(failure(check_dc_pf_values(inst, Termination::converged, col(1), col(2), {}, {}, {})),
            "BUILD.SOLUTION.SHAPE_MISMATCH bus voltage angles carries 1 values; the instance's "
            "table has 2 rows");
  EXPECT_EQ(failure(check_dc_pf_values(inst, Termination::converged, col(2), col(2), {}, {}, {})),
            "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN bus: duplicate element identity `1`");

  struct Case {
    std::vector<std::string> branches, gens;
    const char* expect;
  };
  // A row without a uid is identified by its table name and row. In the third case row 0 becomes
  // branches:0 and clashes with the uid of row 1; in the fourth the clash runs the other way, with
  // the uid in row 0 met by the derived name of row 1. Identities are compared within one table,
  // so a branch and a generator may both be g.
  const Case cases[] = {
      {{"", ""}, {}, "ok"},
      {{"x", "x"},
       {},
       "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN branch: duplicate element identity `x`"},
      {{"", "branches:0"},
       {},
       "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN branch: duplicate element identity `branches:0`"},
      {{},
       {"generators:1", ""},
       "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN generator: duplicate element identity "
       "`generators:1`"},
      {{"g"}, {"g"}, "ok"},
  };
  for (const auto& c : cases) {
    // One bus per grid keeps the bus table free of repeats, so a refusal can only come from
    // branches or generators.
    auto r = balanced_identity_layout(network(1, c.branches, c.gens));
    EXPECT_EQ(failure(r), c.expect);
  }
  auto layout = balanced_identity_layout(network(2, {"", "b"}, {"", "g1"}));
  ASSERT_TRUE(layout.ok());
  // The maps lead from identity to zero-based row. Buses are keyed by their numeric id, the other
  // two by uid or derived name.
  EXPECT_EQ(layout->branches.at("branches:0"), 0u);
  EXPECT_EQ(layout->branches.at("b"), 1u);
  EXPECT_EQ(layout->generators.at("g1"), 1u);
  EXPECT_EQ(layout->buses.at(2), 1u);
}

TEST(BalancedSolution, GeneratorDispatchSetter) {
  auto inst = instance_on<instance::DcPfInstance>(network(1, {}, {"g1", "g2"}));
  auto sol = check_dc_pf_values(inst, Termination::converged, col(1), col(1), {}, {}, {});
  ASSERT_TRUE(sol.ok());
  // Both columns are wrong, and the active one is named because it is checked first.
  EXPECT_EQ(failure(check_dc_pf_generator_dispatch(*sol, {col(1), col(5)})),
            "BUILD.SOLUTION.SHAPE_MISMATCH generator dispatch carries 1 values; the instance's "
            "table has 2 rows");
  EXPECT_EQ(failure(check_dc_pf_generator_dispatch(*sol, {col(2), col(1)})),
            "BUILD.SOLUTION.SHAPE_MISMATCH generator reactive dispatch carries 1 values; the "
            "instance's table has 2 rows");
  // The reactive part may be left empty even though there are two generators; a column that is
  // given must have one value per generator.
  auto once = check_dc_pf_generator_dispatch(*sol, {col(2, 1.0), {}});
  ASSERT_TRUE(once.ok());
  // Setting the dispatch again replaces both parts of the earlier one instead of refusing or
  // merging.
  auto twice = check_dc_pf_generator_dispatch(*once, {col(2, 2.0), col(2, 3.0)});
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->generator_dispatch->p_mw, col(2, 2.0));
  EXPECT_EQ(twice->generator_dispatch->q_mvar, col(2, 3.0));
}

TEST(BalancedSolution, MultipliersAndMarginals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto dc = instance_on<instance::DcOpfInstance>(network(2, {"a", "b", "c"}, {"g"}));
  auto sol = check_dc_opf_values(dc, Termination::converged, col(2), col(2), col(3), col(3), col(1),
                                 {}, 0.0);
  ASSERT_TRUE(sol.ok());
  struct Case {
    Column from, to;
    const char* expect;
  };
  // Negative zero passes because it is not below zero. The third case has a fault on each side and
  // reports the from side. The fourth shows that both lengths are checked before any value: the
  // NaN on the from side gives way to the short to side.
  const Case cases[] = {
      {{-0.0, 0.0, 1.0}, {0.0, 0.0, 2.5}, "ok"},
      {{0.0, 0.0, 0.0},
       {0.0, 0.0, -1.0},
       "BUILD.SOLUTION.MULTIPLIER_INVALID branch to-side thermal limit multipliers row 2 is -1; "
       "multipliers must be finite and nonnegative"},
      {{nan, 0.0, 0.0},
       {-1.0, 0.0, 0.0},
       "BUILD.SOLUTION.MULTIPLIER_INVALID branch from-side thermal limit multipliers row 0 is "
       "NaN; multipliers must be finite and nonnegative"},
      {{nan, 0.0, 0.0},
       {0.0, 0.0},
       "BUILD.SOLUTION.SHAPE_MISMATCH branch to-side thermal limit multipliers carries 2 values; "
       "the instance's table has 3 rows"},
      {{0.0, inf, 0.0},
       {0.0, 0.0, 0.0},
       "BUILD.SOLUTION.MULTIPLIER_INVALID branch from-side thermal limit multipliers row 1 is "
       "inf; multipliers must be finite and nonnegative"},
      {{0.0, 0.25, -0.25},
       {0.0, 0.0, 0.0},
       "BUILD.SOLUTION.MULTIPLIER_INVALID branch from-side thermal limit multipliers row 2 is "
       "-0.25; multipliers must be finite and nonnegative"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure(check_dc_opf_branch_multipliers(*sol, c.from, c.to)), c.expect);

  // Marginals are prices that may take either sign, so NaN and -3.0 are stored as given and only
  // the length is checked.
  auto marg = check_dc_opf_bus_marginals(*sol, {nan, -3.0});
  ASSERT_TRUE(marg.ok());
  EXPECT_TRUE(std::isnan((*marg->bus_active_power_marginal)[0]));

  auto ac = instance_on<instance::AcOpfInstance>(network(1, {"a"}, {}));
  auto acs = check_ac_opf_values(ac, Termination::converged, col(1), col(1), col(1), col(1), col(1),
                                 col(1), col(1), col(1), {}, {}, {}, 0.0);
  ASSERT_TRUE(acs.ok());
  EXPECT_EQ(failure(check_ac_opf_branch_multipliers(*acs, {0.0}, {-1.0})),
            "BUILD.SOLUTION.MULTIPLIER_INVALID branch to-terminal thermal limit multipliers row 0 "
            "is -1; multipliers must be finite and nonnegative");
  EXPECT_EQ(failure(check_ac_opf_bus_reactive_marginals(*acs, {})),
            "BUILD.SOLUTION.SHAPE_MISMATCH bus reactive power marginals carries 0 values; the "
            "instance's table has 1 rows");
  auto both = check_ac_opf_bus_active_marginals(*acs, {-inf});
  ASSERT_TRUE(both.ok());
  // Adding the reactive marginals to a moved solution must keep the active ones set by the call
  // before.
  both = check_ac_opf_bus_reactive_marginals(std::move(*both), {nan});
  ASSERT_TRUE(both.ok());
  EXPECT_TRUE(both->bus_active_power_marginal && both->bus_reactive_power_marginal);
}

TEST(BalancedSolution, RowLabelsAndLookup) {
  auto net = network(1, {"", "b1", ""}, {"", "g"});
  auto dc = instance_on<instance::DcOpfInstance>(net);
  // The to-side flows are the only column with distinct values, so a lookup result shows which
  // column and row it was read from.
  auto sol = check_dc_opf_values(dc, Termination::converged, col(1), col(1), col(3),
                                 {7.0, 8.0, 9.0}, col(2), {}, 0.0);
  ASSERT_TRUE(sol.ok());
  EXPECT_EQ(generator_row_labels_a(*sol), (std::vector<std::string>{"generators:0", "g"}));
  EXPECT_EQ(branch_row_labels(net), (std::vector<std::string>{"branches:0", "b1", "branches:2"}));
  // Labels and layout keys are produced by separate functions and must agree, or a label shown to
  // a user could not be looked up.
  for (const auto& label : branch_row_labels(net))
    EXPECT_TRUE(sol->layout.branches.contains(label));
  // The result is the to-side flow in the matching row, not the row number: b1 is row 1, which
  // holds 8.0.
  EXPECT_EQ(lookup_identity_index(*sol, "b1"), 8.0);
  EXPECT_EQ(lookup_identity_index(*sol, "branches:2"), 9.0);
  // Lookup is case-sensitive, and an unknown label gives an empty result.
  EXPECT_FALSE(lookup_identity_index(*sol, "B1"));
}

TEST(BalancedSolution, TerminationTexts) {
  // The cast relies on the enumerators running from 0 to kTerminationCount - 1 without gaps. A new
  // one needs its own text that reads back to the same value.
  for (std::size_t i = 0; i < kTerminationCount; ++i) {
    auto t = static_cast<Termination>(i);
    EXPECT_EQ(termination_from_text(termination_text(t)), t);
  }
  EXPECT_EQ(termination_text(Termination::iteration_limit), "iteration_limit");
  EXPECT_FALSE(termination_from_text("Converged"));
}

}  // namespace
}  // namespace kelvane::prob::solution
