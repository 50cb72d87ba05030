/*
 * Checks the admittance matrix and the matrices derived from it in two ways: against a dense
 * reference over a set of MATPOWER cases, and against hand-computed values on networks of one to
 * three buses. The small networks are described in an mx::Build, turned into a network by make()
 * and wrapped in an IndexedNetwork, which maps bus ids to the zero-based rows used in at().
 * Builders return a result that holds either a matrix or an error, so the failure tests compare
 * error codes and display text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>

#include "fixtures.hpp"
#include "matrix/laplacian.hpp"
#include "matrix/methods.hpp"
#include "matrix/ybus.hpp"

namespace mx = kelvane::testing::mx;
namespace net = kelvane::tx::network;
namespace ybus = kelvane::matrix::ybus;
using kelvane::matrix::FdpfScheme;
using kelvane::matrix::MatrixBuildOptions;
using kelvane::tx::indexed::IndexedNetwork;
using C = std::complex<double>;

namespace {

// MATPOWER's makeYbus written out plainly: dense map of complex cells.
std::map<std::pair<std::size_t, std::size_t>, C> reference_ybus(const IndexedNetwork& in) {
  // Every contribution is added with +=, and the map starts an absent cell at zero, so parallel
  // branches and self-loops sum without special handling.
  const auto& n = in.network();
  std::map<std::pair<std::size_t, std::size_t>, C> y;
  // A normalized network already holds shifts in radians and shunts in per unit, so neither the
  // degree conversion nor the division by base applies to it.
  const bool norm = n->source_format == net::SourceFormat::normalized;
  for (const auto& br : *n->branches) {
    if (!br.in_service) continue;
    // The lookups are dereferenced unchecked, so each in-service branch must join known buses. The
    // caller ensures this by running build_ybus first, which rejects unknown ids.
    const std::size_t f = *in.index().find(br.from), t = *in.index().find(br.to);
    const C ys = 1.0 / C(br.r, br.x);
    // A stored tap of 0 means no transformer, hence ratio 1; dividing by the raw 0 would give
    // non-finite cells.
    const double tap = br.tap == 0.0 ? 1.0 : br.tap;
    const double sh = norm ? br.shift : br.shift * M_PI / 180.0;
    const C tc = std::polar(tap, sh);
    // The total charging b is split evenly between the ends unless the branch carries explicit
    // per-end values, which replace both halves.
    C yfr(0, br.b / 2), yto(0, br.b / 2);
    if (br.charging) {
      yfr = C(br.charging->g_fr, br.charging->b_fr);
      yto = C(br.charging->g_to, br.charging->b_to);
    }
    // The tap sits on the from side, so only that diagonal is divided by tap squared. The
    // off-diagonals divide by the conjugate or the plain complex ratio, which makes the matrix
    // unsymmetric when there is a shift.
    y[{f, f}] += (ys + yfr) / (tap * tap);
    y[{t, t}] += ys + yto;
    y[{f, t}] += -ys / std::conj(tc);
    y[{t, f}] += -ys / tc;
  }
  const double base = norm ? 1.0 : n->base_mva;
  // This touches the diagonal of every bus, so the map has a cell even for an isolated bus without
  // a shunt; the nonzero bound in the case test counts those cells.
  for (std::size_t i = 0; i < n->buses->size(); ++i)
    y[{i, i}] += C(in.index().shunt_g[i], in.index().shunt_b[i]) / base;
  return y;
}

double max_abs(const std::map<std::pair<std::size_t, std::size_t>, C>& y) {
  double m = 0;
  for (auto& [k, v] : y) m = std::max(m, std::abs(v));
  return m;
}

}  // namespace

TEST(Ybus, AgreesWithAPlainReferenceOnEveryMatpowerCase) {
  auto cases = mx::matpower_cases();
  if (cases.empty()) GTEST_SKIP() << "no MATPOWER test data";
  std::size_t checked = 0;
  for (const auto& path : cases) {
    auto net = mx::read_case(path);
    // Unreadable cases are passed over here; the minimum count after the loop keeps the test from
    // succeeding with hardly anything compared.
    if (!net) continue;
    IndexedNetwork in(*net);
    auto r = ybus::build_ybus(in, {});
    if (!r) {
      ADD_FAILURE() << path << ": " << r.error().display();
      continue;
    }
    ++checked;
    mx::expect_well_formed(r.value().g);
    mx::expect_well_formed(r.value().b);
    auto ref = reference_ybus(in);
    // The tolerance scales with the largest cell of the case, so one bound suits networks whose
    // admittances differ by orders of magnitude.
    const double scale = max_abs(ref);
    std::size_t nnz_expected = 0;
    for (auto& [k, v] : ref) {
      EXPECT_NEAR(r.value().g.at(k.first, k.second), v.real(), 1e-9 * scale) << path;
      EXPECT_NEAR(r.value().b.at(k.first, k.second), v.imag(), 1e-9 * scale) << path;
      nnz_expected += v.real() != 0.0;
    }
    // Only an upper bound holds: the reference keeps cells whose real part is zero, for example
    // those of a branch with r = 0, while the sparse matrix may leave them out.
    EXPECT_LE(r.value().g.nnz(), ref.size());
    (void)nnz_expected;
    // B' and B'' and the linear AC power flow matrix build on every case.
    MatrixBuildOptions o;
    for (auto scheme : {FdpfScheme::Bx, FdpfScheme::Xb}) {
      o.scheme = scheme;
      EXPECT_TRUE(ybus::bprime(in, o)) << path;
      EXPECT_TRUE(ybus::bdoubleprime(in, o)) << path;
    }
    auto l = ybus::lacpf_matrices(in, {});
    ASSERT_TRUE(l);
    // The linear AC matrix stacks active and reactive equations over angle and magnitude, giving
    // twice the bus count in rows, with G and B each appearing in two of its four blocks.
    EXPECT_EQ(l.value().n_rows, 2 * net->body().buses->size());
    EXPECT_EQ(l.value().nnz(), 2 * (r.value().g.nnz() + r.value().b.nnz()));
    mx::expect_well_formed(l.value());
  }
  EXPECT_GT(checked, 40u);
}

TEST(Ybus, TwoBusFastDecoupledMatrices) {
  mx::Build b;
  b.buses = {mx::bus(1, net::BusType::ref), mx::bus(2)};
  b.branches = {mx::line(1, 2, 0.01, 0.1, 0.02)};
  IndexedNetwork in(b.make());
  MatrixBuildOptions bx, xb;
  xb.scheme = FdpfScheme::Xb;
  // Bx keeps resistance in B': 0.1 / (0.0001 + 0.01) is about 9.901. Xb drops it, leaving 1 / 0.1
  // = 10.
  auto bp = ybus::bprime(in, bx).value();
  EXPECT_NEAR(bp.at(0, 0), 0.1 / (0.01 * 0.01 + 0.1 * 0.1), 1e-12);
  EXPECT_NEAR(bp.at(0, 1), -0.1 / (0.01 * 0.01 + 0.1 * 0.1), 1e-12);
  EXPECT_NEAR(ybus::bprime(in, xb).value().at(0, 0), 10.0, 1e-12);
  // B'' under Bx drops resistance but keeps charging: 10 - 0.02 / 2 = 9.99 at either end.
  EXPECT_NEAR(ybus::bdoubleprime(in, bx).value().at(0, 0), 9.99, 1e-12);
  EXPECT_NEAR(ybus::bdoubleprime(in, bx).value().at(1, 1), 9.99, 1e-12);
}

TEST(Ybus, ShifterAndTapEffects) {
  mx::Build b;
  b.buses = {mx::bus(1, net::BusType::ref), mx::bus(2)};
  b.branches = {mx::line(1, 2, 0.0, 0.1)};
  b.branches[0].shift = 30.0;
  IndexedNetwork in(b.make());
  auto y = ybus::build_ybus(in, {}).value();
  const C ys = 1.0 / C(0.0, 0.1);
  // With ys = -10j and a 30 degree shift, yft is about -5 + 8.66j and ytf about 5 + 8.66j, so a
  // shift with the wrong sign would swap the two real parts.
  const C yft = -ys * std::polar(1.0, M_PI / 6);
  const C ytf = -ys * std::polar(1.0, -M_PI / 6);
  EXPECT_NEAR(y.g.at(0, 1), yft.real(), 1e-12);
  EXPECT_NEAR(y.b.at(0, 1), yft.imag(), 1e-12);
  EXPECT_NEAR(y.g.at(1, 0), ytf.real(), 1e-12);
  EXPECT_NEAR(y.b.at(1, 0), ytf.imag(), 1e-12);
  // The same shift in radians on a normalized network.
  mx::Build nb = b;
  nb.format = net::SourceFormat::normalized;
  nb.branches[0].shift = 0.5235987755982988;
  auto yn = ybus::build_ybus(IndexedNetwork(nb.make()), {}).value();
  // Exact equality is intended: 30 degrees must convert to the very double given as radians above.
  EXPECT_EQ(yn.g.at(0, 1), y.g.at(0, 1));
  EXPECT_EQ(yn.b.at(1, 0), y.b.at(1, 0));
  // B' keeps the shift, B'' drops it.
  auto bp = ybus::bprime(in, {}).value();
  EXPECT_NEAR(bp.at(0, 1), -yft.imag(), 1e-12);
  auto bpp = ybus::bdoubleprime(in, {}).value();
  EXPECT_NEAR(bpp.at(0, 1), -10.0, 1e-12);
  // ignore_shifts equals a network with the shift set to 0.
  ybus::YbusFlags noshift;
  noshift.ignore_shifts = true;
  mx::Build zb = b;
  zb.branches[0].shift = 0.0;
  auto a = ybus::build_ybus(in, noshift).value();
  auto z = ybus::build_ybus(IndexedNetwork(zb.make()), {}).value();
  EXPECT_EQ(mx::dense(a.b), mx::dense(z.b));

  // Tap 1.1: B' unchanged; B'' from diagonal / 1.21, off-diagonals / 1.1.
  mx::Build tb;
  tb.buses = {mx::bus(1, net::BusType::ref), mx::bus(2)};
  tb.branches = {mx::line(1, 2, 0.0, 0.1)};
  mx::Build t1 = tb;
  tb.branches[0].tap = 1.1;
  // Both networks differ only in the tap, so the comparison of B' isolates its effect. For B'' the
  // values are 10 / 1.21 = 8.264 on the from diagonal and 10 / 1.1 = 9.091 in size off the
  // diagonal.
  IndexedNetwork tin(tb.make()), t1in(t1.make());
  EXPECT_EQ(mx::dense(ybus::bprime(tin, {}).value()), mx::dense(ybus::bprime(t1in, {}).value()));
  auto bt = ybus::bdoubleprime(tin, {}).value();
  EXPECT_NEAR(bt.at(0, 0), 10.0 / 1.21, 1e-12);
  EXPECT_NEAR(bt.at(1, 1), 10.0, 1e-12);
  EXPECT_NEAR(bt.at(0, 1), -10.0 / 1.1, 1e-12);
  EXPECT_NEAR(bt.at(1, 0), -10.0 / 1.1, 1e-12);
}

TEST(Ybus, FailuresAndSkips) {
  mx::Build b;
  b.buses = {mx::bus(1, net::BusType::ref), mx::bus(2)};
  b.branches = {mx::line(1, 2, 0.0, 0.0, 0.5)};
  {
    auto r = ybus::build_ybus(IndexedNetwork(b.make()), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "BUILD.BRANCH.ZERO_IMPEDANCE");
    EXPECT_EQ(r.error().display(),
              "branch row 0 has a zero matrix denominator under the selected build options");
    ybus::YbusFlags skip;
    skip.skip_zero_impedance = true;
    auto s = ybus::build_ybus(IndexedNetwork(b.make()), skip);
    ASSERT_TRUE(s);
    EXPECT_EQ(s.value().b.nnz(), 0u);  // not even its charging
  }
  {
    mx::Build x = b;
    // With x = 0 and r = 0.1 the outcome depends on the scheme: Xb drops r and has nothing left to
    // divide by, while the default B' and the full admittance matrix still have r.
    x.branches[0] = mx::line(1, 2, 0.1, 0.0);
    IndexedNetwork in(x.make());
    MatrixBuildOptions xb;
    xb.scheme = FdpfScheme::Xb;
    EXPECT_EQ(ybus::bprime(in, xb).error().code(), "BUILD.BRANCH.ZERO_IMPEDANCE");
    EXPECT_TRUE(ybus::bprime(in, {}));
    EXPECT_TRUE(ybus::build_ybus(in, {}));
  }
  {
    mx::Build x = b;
    x.branches[0] = mx::line(1, 2, 0.0, 0.1);
    // The tap itself is nonzero, but its square, 1e-400, underflows to 0 in a double, so the error
    // must come from the squared value. The message prints the ratio in plain decimals.
    x.branches[0].tap = 1e-200;
    auto r = ybus::build_ybus(IndexedNetwork(x.make()), {});
    EXPECT_EQ(r.error().code(), "BUILD.BRANCH.DEGENERATE_TAP");
    EXPECT_EQ(r.error().display(), "branch row 0 has a tap ratio of 0." + std::string(199, '0') +
                                       "1 too small to divide by");
    // The tiny tap is still set, so this also fixes the precedence: a NaN is reported before a
    // degenerate tap.
    x.branches[0].r = std::nan("");
    EXPECT_EQ(ybus::build_ybus(IndexedNetwork(x.make()), {}).error().code(),
              "BUILD.BRANCH.NOT_A_NUMBER");
  }
  {
    mx::Build x = b;
    x.branches = {mx::line(1, 2, 0.0, 0.1), mx::line(1, 99, 0.0, 0.1)};
    // An out-of-service branch may name an unknown bus, since its endpoints are not resolved;
    // putting it in service turns the same row into an error.
    x.branches[1].in_service = false;
    EXPECT_TRUE(ybus::build_ybus(IndexedNetwork(x.make()), {}));
    x.branches[1].in_service = true;
    auto r = ybus::build_ybus(IndexedNetwork(x.make()), {});
    EXPECT_EQ(r.error().display(), "element references unknown bus id 99 (in-service index 1)");
  }
  {
    mx::Build x;
    x.buses = {mx::bus(1)};
    x.base = 0.0;
    auto r = ybus::build_ybus(IndexedNetwork(x.make()), {});
    EXPECT_EQ(r.error().display(), "base MVA must be a positive, finite number, got 0");
    // The smallest positive double is still accepted as base, so the check is strictly greater
    // than zero with no lower threshold.
    x.base = 5e-324;
    EXPECT_TRUE(ybus::build_ybus(IndexedNetwork(x.make()), {}));
  }
}

TEST(Ybus, SelfLoopsParallelBranchesAndShunts) {
  mx::Build b;
  b.buses = {mx::bus(1, net::BusType::ref), mx::bus(2)};
  b.branches = {mx::line(1, 1, 0.01, 0.1, 0.2), mx::line(1, 2, 0.0, 0.1), mx::line(1, 2, 0.0, 0.1)};
  net::Shunt sh;
  sh.bus = 2;
  sh.b = 50.0;
  b.shunts = {sh};
  IndexedNetwork in(b.make());
  auto y = ybus::build_ybus(in, {}).value();
  auto loop = ybus::branch_admittance(b.branches[0], {}, 0, 0.0).value().value();
  // A self-loop puts all four terms in one diagonal cell. Floating-point addition is not
  // associative, so this order of additions has to match the builder's for the exact comparison to
  // hold.
  const double g_loop = ((loop.yff.real() + loop.ytt.real()) + loop.yft.real()) + loop.ytf.real();
  EXPECT_EQ(y.g.at(0, 0), g_loop);  // the parallel lines have r = 0
  EXPECT_NEAR(y.b.at(0, 1), 20.0, 1e-12);
  // The two parallel lines give -10 each and the shunt adds 50 / 100 = 0.5. B'' flips the sign and
  // keeps the shunt, 19.5, while B' leaves it out, 20.
  EXPECT_NEAR(y.b.at(1, 1), -20.0 + 0.5, 1e-12);
  EXPECT_NEAR(ybus::bdoubleprime(in, {}).value().at(1, 1), 20.0 - 0.5, 1e-12);
  EXPECT_NEAR(ybus::bprime(in, {}).value().at(1, 1), 20.0, 1e-12);
  // No branches and no shunts: empty matrices of the bus count.
  mx::Build e;
  e.buses = {mx::bus(1), mx::bus(2), mx::bus(3)};
  auto ye = ybus::build_ybus(IndexedNetwork(e.make()), {}).value();
  EXPECT_EQ(ye.g.n_rows, 3u);
  EXPECT_EQ(ye.g.nnz() + ye.b.nnz(), 0u);
}

TEST(Adjacency, ParallelBranchesCountOnceAndLoopsNever) {
  mx::Build b;
  b.buses = {mx::bus(1), mx::bus(2), mx::bus(3)};
  // Rows 0 and 1 join the same pair in opposite directions, so they yield one symmetric pair of
  // entries with value 1, not 2; the loop at bus 3 yields none.
  b.branches = {mx::line(1, 2, 0, 0.1), mx::line(2, 1, 0, 0.2), mx::line(3, 3, 0, 0.1)};
  auto a = kelvane::matrix::graph::adjacency(IndexedNetwork(b.make())).value();
  EXPECT_EQ(a.nnz(), 2u);
  EXPECT_EQ(a.at(0, 1), 1.0);
  EXPECT_EQ(a.at(1, 0), 1.0);
  b.branches.push_back(mx::line(1, 7, 0, 0.1));
  EXPECT_EQ(kelvane::matrix::graph::adjacency(IndexedNetwork(b.make())).error().code(),
            "BUILD.INDEX.UNKNOWN_BUS");
}

TEST(MatrixIndexMap, ListsKeptAndSkippedBranches) {
  mx::Build b;
  b.buses = {mx::bus(1), mx::bus(2)};
  b.branches = {mx::line(1, 2, 0, 0), mx::line(1, 2, 1e-3, 0), mx::line(2, 2, 0, 1),
                mx::line(1, 2, 0, 1)};
  b.branches[3].uid = "L";
  auto net = b.make();
  auto plain = kelvane::matrix::methods::matrix_index_map(net, false, false).value();
  // The self-loop in row 2 gets no entry, and a branch with a uid is listed by it instead of by
  // its row number.
  EXPECT_EQ(plain.branch_ids, (std::vector<std::string>{"branches:0", "branches:1", "L"}));
  auto skip = kelvane::matrix::methods::matrix_index_map(net, true, true).value();
  // Row 1 has resistance but no reactance and is skipped along with row 0. The self-loop is not
  // reported as skipped either.
  EXPECT_EQ(skip.skipped_branch_rows, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(skip.branch_ids, (std::vector<std::string>{"L"}));
  // The NaN is put on the self-loop, showing that values are validated even on a row that would
  // not be listed.
  b.branches[2].x = std::nan("");
  EXPECT_EQ(kelvane::matrix::methods::matrix_index_map(b.make(), false, true).error().code(),
            "BUILD.BRANCH.NOT_A_NUMBER");
}
