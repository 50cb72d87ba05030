/*
 * Checks the DC matrices, vectors and error messages derived from small networks against values
 * worked out by hand. Most tests edit a fixture, make a network from it and pass that through
 * dc_operator_call; the resulting operators then feed the functions for flows, injections and
 * Laplacians. One test also fills an instance itself and calls build_dc_operators directly. The
 * last test takes the separate Laplacian road from an indexed network, which reports zero
 * impedance under a different code and checks the tap at a different point.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "matrix/dc_operators.hpp"
#include "matrix/laplacian.hpp"
#include "matrix/methods.hpp"
#include "prob/instance/instances.hpp"

namespace mx = kelvane::testing::mx;
namespace net = kelvane::tx::network;
namespace dc = kelvane::matrix::dc_operators;
namespace lap = kelvane::matrix::laplacian;
using kelvane::matrix::BranchSusceptanceFormula;
using kelvane::matrix::MatrixBuildOptions;
using kelvane::tx::indexed::IndexedNetwork;
using F = BranchSusceptanceFormula;

namespace {

// With skip false, a branch whose impedance is zero under the chosen formula is an error; with
// true it is left out and its row is recorded in skipped_branch_rows.
dc::DcOperators ops_of(const net::BalancedNetwork& n, F f, bool skip = false) {
  auto r = kelvane::matrix::methods::dc_operator_call(n, f, skip);
  EXPECT_TRUE(r) << (r ? "" : r.error().fmt_display());
  return std::move(r).value();
}

// Success gives "ok", so a comparison with an expected message fails cleanly instead of reading an
// error that does not exist.
std::string failure(const net::BalancedNetwork& n, F f, bool skip = false) {
  auto r = kelvane::matrix::methods::dc_operator_call(n, f, skip);
  return r ? std::string("ok") : r.error().fmt_display();
}

}  // namespace

TEST(DcOperators, SingleLine) {
  mx::Build b = mx::chain(2);
  auto ops = ops_of(b.make(), F::SeriesSusceptance);
  EXPECT_NEAR(ops.susceptances[0], -10.0, 1e-12);
  // Susceptances are negative for an inductive line, and the flow and bus matrices keep that sign.
  // The weighted Laplacian negates it, which makes its diagonal positive.
  mx::expect_near(dc::branch_flow_matrix(ops), {{-10.0, 10.0}});
  mx::expect_near(dc::bus_susceptance_matrix(ops), {{-10.0, 10.0}, {10.0, -10.0}});
  mx::expect_near(dc::weighted_laplacian(ops), {{10.0, -10.0}, {-10.0, 10.0}});
  mx::expect_near(dc::incidence_matrix(ops), {{1.0, -1.0}});
  // The flow is the negated product of the branch row and the angles: -(-10 * 0.1 + 10 * 0) = 1.
  // It leaves the first bus and enters the second, so the injections are 1 and -1.
  auto flows = dc::branch_flow_dc(ops, {0.1, 0.0}).value();
  EXPECT_NEAR(flows[0], 1.0, 1e-15);
  auto inj = dc::bus_injection_dc(ops, {0.1, 0.0}).value();
  EXPECT_NEAR(inj[0], 1.0, 1e-15);
  EXPECT_NEAR(inj[1], -1.0, 1e-15);
  EXPECT_EQ(dc::bus_injection_dc(ops, {0.0, 0.0}).value(), (std::vector<double>{0.0, 0.0}));
  auto bad = dc::branch_flow_dc(ops, {0.1});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().fmt_display(),
            "BUILD.INSTANCE.SHAPE_MISMATCH: voltage_angles has length 1; expected 2 for the bus "
            "axis");
}

TEST(DcOperators, PhaseShifterAndFormulas) {
  mx::Build b = mx::chain(2);
  // The network states the shift in degrees and the operators use radians: 30 degrees is 0.5236,
  // times -10 gives -5.236. The incidence signs then put -5.236 on the from bus and +5.236 on the
  // to bus.
  b.branches[0].shift = 30.0;
  auto ops = ops_of(b.make(), F::SeriesSusceptance);
  auto br = dc::branch_phase_shift_injection(ops);
  EXPECT_NEAR(br[0], -10.0 * 0.5235987755982988, 1e-12);
  auto bus = dc::phase_shift_injection(ops);
  EXPECT_NEAR(bus[0], -5.235987755982988, 1e-12);
  EXPECT_NEAR(bus[1], 5.235987755982988, 1e-12);
  // Reactance only ignores the shift.
  EXPECT_EQ(ops_of(b.make(), F::ReactanceOnly).shifts, (std::vector<double>{0.0}));
  // x = 0, r = 0.5: reactance formulas see zero impedance, the series one b = -0.
  b.branches[0].x = 0.0;
  b.branches[0].r = 0.5;
  auto s = ops_of(b.make(), F::SeriesSusceptance);
  EXPECT_EQ(s.susceptances.size(), 1u);
  // Negative zero equals zero, so only signbit can tell that the sign survived.
  EXPECT_TRUE(std::signbit(s.susceptances[0]) && s.susceptances[0] == 0.0);
  EXPECT_NE(failure(b.make(), F::ReactanceOnly)
                .find("BUILD.OPERATOR.ZERO_IMPEDANCE: zero impedance branch `"),
            std::string::npos);
  auto skipped = ops_of(b.make(), F::ReactanceOnly, true);
  EXPECT_EQ(skipped.skipped_branch_rows, (std::vector<std::size_t>{0}));
  EXPECT_TRUE(skipped.branch_ids.empty());
  // The stored incidence has a column per branch, whereas incidence_matrix above gives a row per
  // branch.
  EXPECT_EQ(skipped.incidence.n_cols, 0u);
  // A NaN tap fails the tap-adjusted formula before the zero-impedance test.
  b.branches[0].tap = std::nan("");
  EXPECT_NE(failure(b.make(), F::TapAdjustedReactance).find("states a tap the selected formula"),
            std::string::npos);
  // A non-finite shift.
  mx::Build c = mx::chain(2);
  c.branches[0].shift = INFINITY;
  EXPECT_NE(failure(c.make(), F::SeriesSusceptance).find("BUILD.OPERATOR.NOT_A_NUMBER: branch `"),
            std::string::npos);
}

TEST(DcOperators, AxesLabelsAndInstance) {
  mx::Build b = mx::chain(3);
  // Row 2 joins bus 2 to itself and row 3 is out of service, with an end at undeclared bus 9.
  // Neither enters the branch axis, which stays at rows 0 and 1, and the unknown bus raises no
  // error.
  b.branches.push_back(mx::line(2, 2, 0, 0.1));
  b.branches.push_back(mx::line(3, 9, 0, 0.1));
  b.branches.back().in_service = false;
  b.loads.push_back({});
  b.loads[0].bus = 3;
  b.loads[0].p = 50.0;
  b.gens.push_back(mx::gen(1, 100, 50));
  auto ops = ops_of(b.make(), F::SeriesSusceptance);
  EXPECT_EQ(ops.bus_ids, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(ops.branch_rows, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(ops.branch_ids.size(), 2u);  // the instance filled identities
  // The load of 50 becomes -0.5 per unit on a base of 100. The generator at the reference bus adds
  // nothing here.
  EXPECT_EQ(ops.injections, (std::vector<double>{0.0, 0.0, -0.5}));
  // Reference buses are positions on the bus axis, so bus 1 appears as 0.
  EXPECT_EQ(ops.reference_buses, (std::vector<std::size_t>{0}));
  // Without a reference bus the instance fails.
  mx::Build n = mx::chain(2);
  n.buses[0].kind = net::BusType::pv;
  EXPECT_EQ(failure(n.make(), F::SeriesSusceptance),
            "BUILD.INSTANCE.NO_REFERENCE_BUS: the network states no reference (slack) bus");
  // Direct build on an instance keeps "branches:{row}" labels for
  // branches without identity, and reports undeclared buses.
  kelvane::prob::instance::DcPfInstance inst;
  mx::Build u = mx::chain(2);
  u.branches.push_back(mx::line(1, 5, 0, 0.1));
  inst.network = u.make();
  // Two specifications match the two declared buses, which leaves the line to bus 5 as the only
  // mismatch.
  inst.bus_specifications.resize(2);
  auto r = dc::build_dc_operators(inst, F::SeriesSusceptance, false);
  EXPECT_EQ(r.error().fmt_display(),
            "BUILD.INSTANCE.SHAPE_MISMATCH: branch `branches:1` names bus 1 or 5 the network does "
            "not declare");
  inst.network = mx::chain(2).make();
  inst.bus_specifications.resize(3);
  EXPECT_EQ(dc::build_dc_operators(inst, F::SeriesSusceptance, false).error().fmt_display(),
            "BUILD.INSTANCE.SHAPE_MISMATCH: the instance states 3 bus specifications for 2 source "
            "buses; the operators were built over 2 analysis buses");
}

TEST(DcOperators, ThreeWindingStarExtendsTheAxes) {
  mx::Build b = mx::chain(3);
  net::NetworkBody body = b.make().body();
  net::Transformer3W t;
  t.windings[0].bus = 1;
  t.windings[1].bus = 2;
  t.windings[2].bus = 3;
  t.z = {net::Impedance{0.0, 0.1, 100}, net::Impedance{0.0, 0.1, 100},
         net::Impedance{0.0, 0.1, 100}};
  body.transformers_3w = net::Table<net::Transformer3W>({t});
  auto ops = ops_of(net::BalancedNetwork(body), F::SeriesSusceptance);
  // The transformer becomes a star: one added bus, numbered after the highest existing id, and
  // three winding branches. With the two chain lines that makes 4 buses and 5 branches, and the
  // last winding has zero-based index 2.
  EXPECT_EQ(ops.bus_ids.size(), 4u);
  EXPECT_EQ(ops.bus_ids.back(), 4u);
  EXPECT_EQ(ops.branch_ids.size(), 5u);
  EXPECT_EQ(ops.branch_sources.back().kind, dc::BranchSource::Kind::Winding);
  EXPECT_EQ(ops.branch_sources.back().winding, 2);
}

TEST(Laplacian, IncidenceFormulasAndGrounding) {
  mx::Build b = mx::chain(2);
  b.branches[0] = mx::line(1, 2, 0.01, 0.0);
  IndexedNetwork in(b.make());
  MatrixBuildOptions o;
  EXPECT_EQ(lap::incidence_and_susceptances(in, F::ReactanceOnly, o).error().code(),
            "BUILD.BRANCH.ZERO_IMPEDANCE");
  auto s = lap::incidence_and_susceptances(in, F::SeriesSusceptance, o).value();
  // The series formula gives a zero of either sign here, since vector equality does not tell them
  // apart.
  EXPECT_EQ(s.susceptances, (std::vector<double>{0.0}));
  b.branches[0] = mx::line(1, 2, 0.0, 0.0);
  // Both faults are present and zero impedance is reported first, the reverse of the order in the
  // DC operators. Giving the line a reactance below leaves the tap as the only fault.
  b.branches[0].tap = std::nan("");
  EXPECT_EQ(lap::incidence_and_susceptances(IndexedNetwork(b.make()), F::TapAdjustedReactance, o)
                .error()
                .code(),
            "BUILD.BRANCH.ZERO_IMPEDANCE");
  b.branches[0].x = 0.1;
  EXPECT_EQ(lap::incidence_and_susceptances(IndexedNetwork(b.make()), F::TapAdjustedReactance, o)
                .error()
                .code(),
            "BUILD.BRANCH.DEGENERATE_TAP");
  // No in-service branch: an n x 0 incidence and an empty Laplacian.
  b.branches[0].in_service = false;
  auto e =
      lap::incidence_and_susceptances(IndexedNetwork(b.make()), F::SeriesSusceptance, o).value();
  EXPECT_EQ(e.incidence.n_rows, 2u);
  EXPECT_EQ(e.incidence.n_cols, 0u);
  auto l = lap::weighted_laplacian(e.incidence, e.susceptances);
  EXPECT_EQ(l.n_rows, 2u);
  EXPECT_EQ(l.nnz(), 0u);
  // Grounding.
  auto c =
      lap::incidence_and_susceptances(IndexedNetwork(mx::chain(3).make()), F::SeriesSusceptance, o)
          .value();
  auto L = lap::weighted_laplacian(c.incidence, c.susceptances);
  // The middle bus touches two lines of 10 each, hence 20 on its diagonal.
  mx::expect_near(L, {{10, -10, 0}, {-10, 20, -10}, {0, -10, 10}});
  EXPECT_EQ(mx::dense(lap::ground_with(L, {})), mx::dense(L));
  // Grounding removes the row and column of bus 1. The two end buses have no line between them, so
  // only their diagonals remain.
  mx::expect_near(lap::ground_with(L, {1}), {{10, 0}, {0, 10}});
  EXPECT_EQ(lap::ground_with(L, {0, 1, 2}).n_rows, 0u);
  // Index 3 is the first one past the three buses.
  EXPECT_THROW(lap::ground_with(L, {3}), kelvane::matrix::InvariantViolation);
  EXPECT_EQ(lap::sorted_unique({3, 1, 3, 0}), (std::vector<std::size_t>{0, 1, 3}));
}
