#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "fixtures.hpp"
#include "matrix/sensitivity.hpp"
#include "matrix/transfer_rows.hpp"
#include "tx/normalize/normalize.hpp"

namespace mx = kelvane::testing::mx;
namespace net = kelvane::tx::network;
namespace sens = kelvane::matrix::sensitivity;
using kelvane::matrix::SensitivityMethod;
using kelvane::matrix::SensitivityOptions;
using kelvane::matrix::SensitivitySolver;
using kelvane::tx::indexed::IndexedNetwork;
using Dense = std::vector<std::vector<double>>;

namespace {

SensitivityOptions with(SensitivitySolver s, double tol = 1e-12) {
  SensitivityOptions o;
  o.solver = s;
  o.drop_tolerance = tol;
  return o;
}

sens::SensitivityMatrices run(const net::BalancedNetwork& n, SensitivitySolver s,
                              double tol = 1e-12) {
  auto r = sens::compute_ptdf_lodf(IndexedNetwork(n), with(s, tol));
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return std::move(r).value();
}

// PTDF from first principles: dense grounded B inverted by elimination.
Dense reference_ptdf(const net::BalancedNetwork& n) {
  IndexedNetwork in(n);
  const std::size_t nb = n->buses->size();
  std::vector<std::size_t> f, t;
  std::vector<double> b;
  for (const auto& br : *n->branches) {
    if (!br.in_service) continue;
    std::size_t a = *in.index().find(br.from), c = *in.index().find(br.to);
    if (a == c) continue;
    f.push_back(a);
    t.push_back(c);
    b.push_back(br.x / (br.r * br.r + br.x * br.x));
  }
  std::vector<long> red(nb, -1);
  std::size_t r = 0;
  for (std::size_t i = 0; i < nb; ++i)
    if ((*n->buses)[i].kind != net::BusType::ref) red[i] = long(r++);
  Dense g(r, std::vector<double>(r, 0.0)), inv(r, std::vector<double>(r, 0.0));
  auto add = [&](std::size_t i, std::size_t j, double v) {
    if (red[i] >= 0 && red[j] >= 0) g[red[i]][red[j]] += v;
  };
  for (std::size_t l = 0; l < b.size(); ++l) {
    add(f[l], f[l], b[l]);
    add(t[l], t[l], b[l]);
    add(f[l], t[l], -b[l]);
    add(t[l], f[l], -b[l]);
  }
  for (std::size_t i = 0; i < r; ++i) inv[i][i] = 1.0;
  for (std::size_t j = 0; j < r; ++j) {
    std::size_t p = j;
    for (std::size_t i = j + 1; i < r; ++i)
      if (std::fabs(g[i][j]) > std::fabs(g[p][j])) p = i;
    std::swap(g[j], g[p]);
    std::swap(inv[j], inv[p]);
    const double piv = g[j][j];
    for (std::size_t c = 0; c < r; ++c) {
      g[j][c] /= piv;
      inv[j][c] /= piv;
    }
    for (std::size_t i = 0; i < r; ++i) {
      if (i == j || g[i][j] == 0.0) continue;
      const double m = g[i][j];
      for (std::size_t c = 0; c < r; ++c) {
        g[i][c] -= m * g[j][c];
        inv[i][c] -= m * inv[j][c];
      }
    }
  }
  Dense p(b.size(), std::vector<double>(nb, 0.0));
  for (std::size_t l = 0; l < b.size(); ++l)
    for (std::size_t i = 0; i < nb; ++i) {
      if (red[i] < 0) continue;
      const double af = red[f[l]] < 0 ? 0.0 : inv[red[f[l]]][red[i]];
      const double at = red[t[l]] < 0 ? 0.0 : inv[red[t[l]]][red[i]];
      p[l][i] = b[l] * (af - at);
    }
  return p;
}

double max_abs(const Dense& d) {
  double m = 0;
  for (auto& r : d)
    for (double v : r) m = std::max(m, std::fabs(v));
  return m;
}

void expect_close(const Dense& a, const Dense& b, double tol, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a[i].size(); ++j)
      ASSERT_NEAR(a[i][j], b[i][j], tol) << what << " (" << i << ", " << j << ")";
}

}  // namespace

TEST(Sensitivity, AgreesWithReferenceAndAcrossSolversOnPublicCases) {
  std::size_t checked = 0;
  for (const char* name : {"case9", "case14", "case24_ieee_rts", "case30", "case39", "case57",
                           "case89pegase", "case118", "case300"}) {
    auto raw = mx::read_named(name);
    if (!raw) continue;
    auto norm = kelvane::tx::normalize::to_normalized(*raw);
    ASSERT_TRUE(norm) << name;
    const auto& n = norm.value();
    auto probe = sens::compute_ptdf_lodf(IndexedNetwork(n), with(SensitivitySolver::Dense));
    if (!probe) {
      EXPECT_EQ(probe.error().code(), "BUILD.INDEX.UNGROUNDED_COMPONENT") << name;
      continue;
    }
    ++checked;
    auto d = std::move(probe).value();
    mx::expect_well_formed(d.ptdf);
    const Dense ref = reference_ptdf(n);
    const double scale = std::max(1.0, max_abs(ref));
    expect_close(mx::dense(d.ptdf), ref, 1e-9 * scale, std::string(name) + " dense PTDF");
    auto sr = sens::compute_ptdf_lodf(IndexedNetwork(n), with(SensitivitySolver::Sparse));
    ASSERT_TRUE(sr) << name << ": " << sr.error().display();
    auto s = std::move(sr).value();
    // Series-compensated lines (negative reactance) take the pivoted
    // factorisations on both paths.
    EXPECT_EQ(d.method == SensitivityMethod::DenseCholesky,
              s.method == SensitivityMethod::SparseCholesky)
        << name;
    mx::expect_well_formed(s.lodf);
    expect_close(mx::dense(s.ptdf), ref, 1e-9 * scale, std::string(name) + " sparse PTDF");
    const Dense dl = mx::dense(d.lodf), sl = mx::dense(s.lodf);
    expect_close(dl, sl, 1e-8 * std::max(1.0, max_abs(dl)), std::string(name) + " LODF");
    EXPECT_EQ(s.ptdf_report.stored, s.ptdf.nnz());
    EXPECT_EQ(s.lodf_report.stored, s.lodf.nnz());
    for (std::size_t k = 0; k < d.lodf.n_rows; ++k) EXPECT_EQ(d.lodf.at(k, k), -1.0);
  }
  if (checked == 0) GTEST_SKIP() << "no MATPOWER test data";
}

TEST(Sensitivity, RadialParallelAndIslands) {
  for (auto solver : {SensitivitySolver::Dense, SensitivitySolver::Sparse}) {
    // A chain is radial: every branch a bridge, LODF the negative identity.
    auto c = run(mx::chain(4).make(), solver);
    EXPECT_EQ(c.lodf.nnz(), 3u);
    mx::expect_near(c.ptdf, {{0, -1, -1, -1}, {0, 0, -1, -1}, {0, 0, 0, -1}});
    // Two identical parallel lines: neither is a bridge; each takes the
    // other's whole flow.
    mx::Build p = mx::chain(2);
    p.branches.push_back(p.branches[0]);
    auto pl = run(p.make(), solver);
    mx::expect_near(pl.lodf, {{-1, 1}, {1, -1}});
    mx::expect_near(pl.ptdf, {{0, -0.5}, {0, -0.5}});
    // Two islands each with a reference: no cross entries.
    mx::Build two = mx::chain(2);
    two.buses.push_back(mx::bus(3, net::BusType::ref));
    two.buses.push_back(mx::bus(4));
    two.branches.push_back(mx::line(3, 4, 0, 0.2));
    auto t = run(two.make(), solver);
    mx::expect_near(t.ptdf, {{0, -1, 0, 0}, {0, 0, 0, -1}});
    // Every bus a reference: no PTDF entries; LODF the negative identity.
    mx::Build all = mx::chain(3);
    for (auto& b : all.buses) b.kind = net::BusType::ref;
    auto a = run(all.make(), solver);
    EXPECT_EQ(a.reduced_bus_count, 0u);
    EXPECT_EQ(a.ptdf.nnz(), 0u);
    mx::expect_near(a.lodf, {{-1, 0}, {0, -1}});
    // No branch: empty 0 x n and 0 x 0.
    mx::Build none;
    none.buses = {mx::bus(1, net::BusType::ref)};
    auto e = run(none.make(), solver);
    EXPECT_EQ(e.ptdf.n_rows, 0u);
    EXPECT_EQ(e.ptdf.n_cols, 1u);
    EXPECT_EQ(e.lodf.n_cols, 0u);
  }
}

TEST(Sensitivity, MeshLodfMatchesItsDefinition) {
  // A triangle: removing one line moves its flow onto the other path.
  mx::Build b = mx::chain(3);
  b.branches.push_back(mx::line(1, 3, 0, 0.1));
  for (auto solver : {SensitivitySolver::Dense, SensitivitySolver::Sparse}) {
    auto r = run(b.make(), solver);
    // Each line of an equal triangle: LODF +-1 on the others.
    const Dense l = mx::dense(r.lodf);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(l[k][k], -1.0);
    EXPECT_NEAR(std::fabs(l[0][1]), 1.0, 1e-12);
    EXPECT_NEAR(std::fabs(l[2][0]), 1.0, 1e-12);
  }
}

TEST(Sensitivity, DropToleranceRules) {
  mx::Build p = mx::chain(2);
  p.branches.push_back(p.branches[0]);
  // Both PTDF values are -0.5 up to rounding: a tolerance equal to their
  // magnitude drops and counts them; the LODF diagonal stays at any
  // tolerance.
  for (auto solver : {SensitivitySolver::Dense, SensitivitySolver::Sparse}) {
    auto exact = run(p.make(), solver, 0.0);
    ASSERT_EQ(exact.ptdf.nnz(), 2u);
    ASSERT_EQ(exact.ptdf.values[0], exact.ptdf.values[1]);
    EXPECT_NEAR(exact.ptdf.values[0], -0.5, 1e-15);
    auto r = run(p.make(), solver, std::fabs(exact.ptdf.values[0]));
    EXPECT_EQ(r.ptdf.nnz(), 0u);
    EXPECT_EQ(r.ptdf_report.dropped, 2u);
    auto big = run(p.make(), solver, 2.0);
    mx::expect_near(big.lodf, {{-1, 0}, {0, -1}});
    EXPECT_EQ(big.lodf_report.dropped, 2u);
  }
  for (double bad : {std::nan(""), double(INFINITY), -1.0, -1e-5}) {
    auto r = sens::compute_ptdf_lodf(IndexedNetwork(p.make()), with(SensitivitySolver::Auto, bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "BUILD.SENSITIVITY.INVALID_OPTION");
  }
  auto r = sens::compute_ptdf_lodf(IndexedNetwork(p.make()), with(SensitivitySolver::Auto, -1e-5));
  EXPECT_EQ(r.error().display(),
            "invalid DC sensitivity option: drop_tolerance must be finite and nonnegative, got "
            "-0.00001");
  EXPECT_TRUE(
      sens::compute_ptdf_lodf(IndexedNetwork(p.make()), with(SensitivitySolver::Auto, -0.0)));
}

TEST(Sensitivity, FailuresInStepOrder) {
  // A non-reference bus without branches is an ungrounded island.
  mx::Build u = mx::chain(2);
  u.buses.push_back(mx::bus(3));
  u.branches.push_back(mx::line(1, 1, 0, 0));  // would fail later if reached
  for (auto solver : {SensitivitySolver::Dense, SensitivitySolver::Sparse}) {
    auto r = sens::compute_ptdf_lodf(IndexedNetwork(u.make()), with(solver));
    EXPECT_EQ(r.error().display(),
              "1 connected component(s) have no reference (slack) bus to ground; DC sensitivities "
              "need at least one reference per island");
  }
  mx::Build z = mx::chain(2);
  z.branches[0].x = 0.0;
  EXPECT_EQ(sens::compute_ptdf_lodf(IndexedNetwork(z.make()), {}).error().code(),
            "BUILD.BRANCH.ZERO_IMPEDANCE");
  // A series-compensated line makes the grounded matrix indefinite: both
  // paths leave the Cholesky factorisation and agree. In the second
  // network both diagonals of the grounded matrix are zero (no pivoting-free
  // factorisation exists) while it is nonsingular.
  mx::Build neg = mx::chain(3);
  neg.branches.push_back(mx::line(1, 3, 0, -0.05));
  mx::Build zero_diag = mx::chain(3);
  zero_diag.branches[0].x = 1.0;
  zero_diag.branches[1].x = -1.0;
  zero_diag.branches.push_back(mx::line(3, 1, 0, 1.0));
  // Both diagonals about 1e-12 instead: a factorisation without pivoting
  // meets a tiny pivot and grows by 1e12, which loses the PTDF entries of
  // about 1e-12 whole, so the sparse path must pivot as well.
  mx::Build tiny_diag = zero_diag;
  tiny_diag.branches[0].x = 1.0 / (1.0 + 1e-12);
  tiny_diag.branches[2].x = 1.0 / (1.0 + 1e-12);
  for (const mx::Build* c : {&neg, &zero_diag, &tiny_diag}) {
    const Dense ref = reference_ptdf(c->make());
    auto d = run(c->make(), SensitivitySolver::Dense);
    auto s = run(c->make(), SensitivitySolver::Sparse);
    EXPECT_EQ(d.method, SensitivityMethod::DenseGaussJordan);
    EXPECT_EQ(s.method, SensitivityMethod::SparseLU);
    const double tol = c == &tiny_diag ? 1e-15 : 1e-9;
    expect_close(mx::dense(d.ptdf), ref, tol, "indefinite dense");
    expect_close(mx::dense(s.ptdf), ref, tol, "indefinite sparse");
    expect_close(mx::dense(s.lodf), mx::dense(d.lodf), 1e-9, "indefinite LODF");
  }
  // A purely resistive branch leaves its bus without susceptance: singular.
  mx::Build res = mx::chain(2);
  res.branches[0] = mx::line(1, 2, 0.5, 0.0);
  EXPECT_EQ(sens::compute_ptdf_lodf(IndexedNetwork(res.make()), with(SensitivitySolver::Dense))
                .error()
                .code(),
            "BUILD.SENSITIVITY.SINGULAR");
  EXPECT_EQ(sens::compute_ptdf_lodf(IndexedNetwork(res.make()), with(SensitivitySolver::Sparse))
                .error()
                .display(),
            "DC sensitivity solve failed: the reference-grounded Laplacian is singular even though "
            "every component is grounded");
}

TEST(Sensitivity, FactorGroundedChecksDiagonalsAndShape) {
  kelvane::matrix::triplet::CooBuilder c(2, 2);
  c.add(0, 0, 1.0);
  auto g = std::move(c).to_csr();
  EXPECT_EQ(sens::factor_grounded(g).error().code(), "BUILD.SENSITIVITY.SINGULAR");
  kelvane::matrix::triplet::CooBuilder w(2, 3);
  w.add(0, 0, 1.0);
  EXPECT_EQ(sens::factor_grounded(std::move(w).to_csr()).error().display(),
            "dimension mismatch: `grounded DC bus susceptance matrix columns` expected length 2, "
            "got 3");
  // An empty grounded matrix is legal and solves nothing.
  auto e = sens::factor_grounded(kelvane::matrix::triplet::CooBuilder(0, 0).to_csr());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.value().size(), 0u);
  // Indefinite with positive diagonals, nonsingular: the Cholesky attempt
  // fails and the pivoted factor solves it (G^-1 = [[-1, 2], [2, -1]] / 3).
  kelvane::matrix::triplet::CooBuilder i(2, 2);
  i.add(0, 0, 1.0);
  i.add(1, 1, 1.0);
  i.add(0, 1, 2.0);
  i.add(1, 0, 2.0);
  auto lu = sens::factor_grounded(std::move(i).to_csr());
  ASSERT_TRUE(lu);
  EXPECT_TRUE(lu.value().pivoted());
  double x[2] = {1.0, 0.0};
  lu.value().solve_rows(x, 1);
  EXPECT_NEAR(x[lu.value().row_of(0)], -1.0 / 3.0, 1e-15);
  EXPECT_NEAR(x[lu.value().row_of(1)], 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(lu.value().transfer_norm(0, 1), -2.0, 1e-14);
  // Singular and indefinite ([[1, 2], [2, 4]]): refused.
  kelvane::matrix::triplet::CooBuilder z(2, 2);
  z.add(0, 0, 1.0);
  z.add(1, 1, 4.0);
  z.add(0, 1, 2.0);
  z.add(1, 0, 2.0);
  EXPECT_EQ(sens::factor_grounded(std::move(z).to_csr()).error().code(),
            "BUILD.SENSITIVITY.SINGULAR");
}

TEST(Sensitivity, AutoRuleAndBridges) {
  EXPECT_TRUE(sens::auto_takes_dense(512, 10, 10, 512));
  EXPECT_FALSE(sens::auto_takes_dense(513, 10, 10, 512));
  EXPECT_FALSE(sens::auto_takes_dense(10, 16384, 10, 512));
  EXPECT_TRUE(sens::auto_takes_dense(0, 0, 0, 512));
  EXPECT_FALSE(sens::auto_takes_dense(1, ~std::size_t{0}, ~std::size_t{0}, 512));
  // Parallel edges are never bridges; a pendant edge is.
  auto flags = sens::bridge_branches(3, {0, 0, 1}, {1, 1, 2});
  EXPECT_EQ(flags, (std::vector<bool>{false, false, true}));
  auto ring = sens::bridge_branches(4, {0, 1, 2, 3, 0}, {1, 2, 3, 0, 2});
  EXPECT_EQ(ring, (std::vector<bool>(5, false)));
}

TEST(Sensitivity, BlockAttachmentsLeadToTheLargestBlock) {
  struct Case {
    std::size_t n;
    std::vector<std::size_t> from, to;
    std::vector<std::uint32_t> keys;
  };
  const std::vector<Case> cases = {
      // A ring with a chain hanging from bus 1 and a pendant on bus 2.
      {7, {0, 1, 2, 3, 1, 4, 2}, {1, 2, 3, 0, 4, 5, 6}, {0, 1, 2, 3, 1, 1, 2}},
      // A triangle bridged to a larger block, a square: the triangle hangs
      // from the bridge's end in the square.
      {7, {0, 1, 2, 2, 3, 4, 5, 6}, {1, 2, 0, 3, 4, 5, 6, 3}, {3, 3, 3, 3, 4, 5, 6}},
      // Parallel branches make a block; a self-loop and a bus of its own
      // island hang from nothing.
      {4, {0, 0, 1, 3}, {1, 1, 2, 3}, {0, 1, 1, 3}},
      {3, {}, {}, {0, 1, 2}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sens::block_attachments(c.n, c.from, c.to), c.keys) << c.n << " buses";
}

TEST(Sensitivity, ManyBranchesSpanSeveralBlocks) {
  // 40 buses in a ring plus radial spurs: more than 32 branches per pass.
  mx::Build b = mx::chain(40);
  b.branches.push_back(mx::line(40, 1, 0.01, 0.2));
  for (std::size_t i = 41; i <= 75; ++i) {
    b.buses.push_back(mx::bus(i));
    b.branches.push_back(mx::line(i - 40, i, 0.0, 0.05));
  }
  auto d = run(b.make(), SensitivitySolver::Dense);
  auto s = run(b.make(), SensitivitySolver::Sparse);
  expect_close(mx::dense(d.ptdf), mx::dense(s.ptdf), 1e-10, "ptdf");
  expect_close(mx::dense(d.lodf), mx::dense(s.lodf), 1e-9, "lodf");
  EXPECT_EQ(d.ptdf.nnz(), s.ptdf.nnz());
}

TEST(Sensitivity, DenseArraysTooLargeAreAllocationFailures) {
  const std::size_t big = std::size_t{1} << 40;
  EXPECT_THROW(sens::zeroed_array(big, big, "dense PTDF"), kelvane::matrix::AllocationFailure);
  try {
    sens::zeroed_array(std::size_t{1} << 31, std::size_t{1} << 31, "dense inverse");
    FAIL();
  } catch (const std::bad_alloc& e) {
    EXPECT_NE(std::string(e.what()).find("dense inverse"), std::string::npos);
  }
  EXPECT_EQ(sens::zeroed_array(2, 3, "small").size(), 6u);
}

TEST(Sensitivity, BridgeRowsAreExactWhereTheReferencesSitOnOneSide) {
  // A tree of uneven lines hung on a meshed core, an island whose two
  // references sit on one side of its bridges, and an island with a
  // reference at each end (its bridge rows are not 0/+-1).
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> x(0.01, 0.9);
  mx::Build b = mx::chain(3);
  b.branches.push_back(mx::line(1, 3, 0.0, 0.07));
  for (std::size_t i = 4; i <= 30; ++i) {
    b.buses.push_back(mx::bus(i));
    b.branches.push_back(i % 2 ? mx::line(1 + rng() % (i - 1), i, 0.01, x(rng))
                               : mx::line(i, 1 + rng() % (i - 1), 0.01, x(rng)));
  }
  b.buses.push_back(mx::bus(50, net::BusType::ref));
  b.buses.push_back(mx::bus(51, net::BusType::ref));
  b.buses.push_back(mx::bus(52));
  b.buses.push_back(mx::bus(53));
  b.branches.push_back(mx::line(50, 51, 0.0, 0.3));
  b.branches.push_back(mx::line(52, 51, 0.0, 0.37));
  b.branches.push_back(mx::line(52, 53, 0.0, 0.11));
  b.buses.push_back(mx::bus(60, net::BusType::ref));
  b.buses.push_back(mx::bus(61));
  b.buses.push_back(mx::bus(62, net::BusType::ref));
  b.branches.push_back(mx::line(60, 61, 0.0, 0.3));
  b.branches.push_back(mx::line(61, 62, 0.0, 0.7));
  const net::BalancedNetwork n = b.make();
  const Dense ref = reference_ptdf(n);
  for (auto solver : {SensitivitySolver::Dense, SensitivitySolver::Sparse}) {
    auto r = run(n, solver);
    const Dense p = mx::dense(r.ptdf);
    expect_close(p, ref, 1e-9, "bridge rows");
    const std::size_t m = p.size();
    for (std::size_t l = 3; l < m - 2; ++l)  // the tree and the two-reference island
      for (double v : p[l]) EXPECT_TRUE(v == 0.0 || v == 1.0 || v == -1.0) << l << ": " << v;
    EXPECT_NEAR(p[m - 1][p[0].size() - 2], 0.3, 1e-12);  // split by the two references
    // LODF entries of a bridge row for a meshed column are exactly zero.
    const Dense lo = mx::dense(r.lodf);
    for (std::size_t l = 3; l < m; ++l)
      for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(lo[l][k], 0.0);
  }
}

TEST(Sensitivity, OneMatrixAloneEqualsItsPartOfBoth) {
  mx::Build b = mx::chain(40);
  b.branches.push_back(mx::line(40, 1, 0.01, 0.2));
  b.branches.push_back(mx::line(10, 30, 0.01, 0.3));
  for (std::size_t i = 41; i <= 50; ++i) {
    b.buses.push_back(mx::bus(i));
    b.branches.push_back(mx::line(i - 30, i, 0.0, 0.05));
  }
  // A second meshed island with two references, one of them an end of
  // branches in several blocks of solved rows, and a spur off it.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> x(0.02, 0.6);
  for (std::size_t i = 60; i <= 99; ++i)
    b.buses.push_back(mx::bus(i, i == 64 || i == 90 ? net::BusType::ref : net::BusType::pq));
  for (std::size_t i = 60; i < 99; ++i) b.branches.push_back(mx::line(i, i + 1, 0.0, x(rng)));
  for (std::size_t k = 0; k < 40; ++k) {
    const std::size_t a = 60 + rng() % 40, c = 60 + rng() % 40;
    if (a != c) b.branches.push_back(mx::line(a, k % 3 ? c : 64, 0.0, x(rng)));
  }
  b.buses.push_back(mx::bus(100));
  b.branches.push_back(mx::line(90, 100, 0.0, 0.1));
  const net::BalancedNetwork n = b.make();
  for (auto solver : {SensitivitySolver::Dense, SensitivitySolver::Sparse}) {
    SensitivityOptions o = with(solver);
    auto both = sens::compute_ptdf_lodf(IndexedNetwork(n), o).value();
    o.want = kelvane::matrix::SensitivityWant::Ptdf;
    auto p = sens::compute_ptdf_lodf(IndexedNetwork(n), o).value();
    o.want = kelvane::matrix::SensitivityWant::Lodf;
    auto l = sens::compute_ptdf_lodf(IndexedNetwork(n), o).value();
    EXPECT_EQ(p.ptdf.values, both.ptdf.values);
    EXPECT_EQ(p.ptdf.inner, both.ptdf.inner);
    EXPECT_EQ(l.lodf.values, both.lodf.values);
    EXPECT_EQ(l.lodf.outer, both.lodf.outer);
    EXPECT_EQ(p.lodf.nnz(), 0u);
    EXPECT_EQ(p.lodf.n_rows, both.lodf.n_rows);
    EXPECT_EQ(l.ptdf.nnz(), 0u);
    EXPECT_EQ(l.ptdf.n_cols, both.ptdf.n_cols);
    EXPECT_EQ(p.ptdf_report.stored, both.ptdf_report.stored);
    EXPECT_EQ(l.lodf_report.dropped, both.lodf_report.dropped);
  }
}

// Rows handed to a sink, collected back into compressed rows.
struct CollectingSink final : kelvane::matrix::SensitivityRowSink {
  bool begun = false;
  std::optional<std::size_t> announced;
  sens::SparseMatrix got;
  void begin(std::size_t rows, std::size_t cols, std::optional<std::size_t> entries) override {
    EXPECT_FALSE(begun);
    begun = true;
    announced = entries;
    got.n_rows = rows;
    got.n_cols = cols;
  }
  void row(std::size_t l, const std::size_t* cols, const double* values,
           std::size_t count) override {
    ASSERT_TRUE(begun);
    ASSERT_EQ(l + 1, got.outer.size());  // every row once, in order
    got.inner.insert(got.inner.end(), cols, cols + count);
    got.values.insert(got.values.end(), values, values + count);
    got.outer.push_back(got.inner.size());
  }
};

// The matrices of `n` under `o`, held and then through `sink`.
std::pair<sens::SensitivityMatrices, sens::SensitivityMatrices> held_and_sunk(
    const net::BalancedNetwork& n, SensitivityOptions o, CollectingSink& sink) {
  auto stored = sens::compute_ptdf_lodf(IndexedNetwork(n), o).value();
  o.sink = &sink;
  return {std::move(stored), sens::compute_ptdf_lodf(IndexedNetwork(n), o).value()};
}

TEST(Sensitivity, SinkReceivesTheRowsTheMatrixWouldHold) {
  // Large enough that the dense PTDF is mapped and handed back in steps.
  mx::Build b = mx::chain(420);
  for (std::size_t i = 1; i + 37 <= 420; i += 23) b.branches.push_back(mx::line(i, i + 37, 0.01, 0.3));
  b.branches.push_back(mx::line(17, 17 + 200, 0.0, -0.05));  // makes the matrix indefinite
  const net::BalancedNetwork n = b.make();
  for (auto solver : {SensitivitySolver::Dense, SensitivitySolver::Sparse}) {
    for (auto want : {kelvane::matrix::SensitivityWant::Ptdf, kelvane::matrix::SensitivityWant::Lodf}) {
      SensitivityOptions o = with(solver);
      o.want = want;
      auto stored = sens::compute_ptdf_lodf(IndexedNetwork(n), o);
      CollectingSink sink;
      o.sink = &sink;
      auto sunk = sens::compute_ptdf_lodf(IndexedNetwork(n), o);
      ASSERT_TRUE(stored && sunk);
      const bool ptdf = want == kelvane::matrix::SensitivityWant::Ptdf;
      const sens::SparseMatrix& ref = ptdf ? stored.value().ptdf : stored.value().lodf;
      const sens::SparseMatrix& left = ptdf ? sunk.value().ptdf : sunk.value().lodf;
      // The sparse path does not know its entry count in advance.
      const bool dense = solver == SensitivitySolver::Dense;
      EXPECT_EQ(sunk.value().method,
                dense ? SensitivityMethod::DenseGaussJordan : SensitivityMethod::SparseLU);
      EXPECT_EQ(sink.announced,
                dense ? std::optional<std::size_t>(ref.nnz()) : std::optional<std::size_t>());
      EXPECT_EQ(sink.got.n_rows, ref.n_rows);
      EXPECT_EQ(sink.got.n_cols, ref.n_cols);
      EXPECT_EQ(sink.got.outer, ref.outer);
      EXPECT_EQ(sink.got.inner, ref.inner);
      EXPECT_EQ(sink.got.values, ref.values);
      EXPECT_EQ(left.nnz(), 0u);
      EXPECT_EQ(left.n_rows, ref.n_rows);
      EXPECT_EQ(left.outer, std::vector<std::size_t>(ref.n_rows + 1, 0));
      const auto& rs = ptdf ? sunk.value().ptdf_report : sunk.value().lodf_report;
      const auto& rr = ptdf ? stored.value().ptdf_report : stored.value().lodf_report;
      EXPECT_EQ(rs.stored, rr.stored);
      EXPECT_EQ(rs.dropped, rr.dropped);
    }
  }
  // The sparse path on a definite network: the count is not known ahead.
  mx::Build d = mx::chain(300);
  for (std::size_t i = 1; i + 41 <= 300; i += 29) d.branches.push_back(mx::line(i, i + 41, 0.01, 0.3));
  const net::BalancedNetwork dn = d.make();
  for (auto want : {kelvane::matrix::SensitivityWant::Ptdf, kelvane::matrix::SensitivityWant::Lodf}) {
    SensitivityOptions o = with(SensitivitySolver::Sparse);
    o.want = want;
    CollectingSink sink;
    const auto [stored, sunk] = held_and_sunk(dn, o, sink);
    const bool ptdf = want == kelvane::matrix::SensitivityWant::Ptdf;
    const sens::SparseMatrix& ref = ptdf ? stored.ptdf : stored.lodf;
    EXPECT_FALSE(sink.announced.has_value());
    EXPECT_EQ(sink.got.outer, ref.outer);
    EXPECT_EQ(sink.got.inner, ref.inner);
    EXPECT_EQ(sink.got.values, ref.values);
    EXPECT_EQ((ptdf ? sunk.ptdf : sunk.lodf).nnz(), 0u);
    EXPECT_EQ((ptdf ? sunk.ptdf_report : sunk.lodf_report).stored, ref.nnz());
  }
}

TEST(Sensitivity, EliminationRowsMatchTheReferenceWhereTheSolvesLeaveGaps) {
  // An indefinite matrix whose factor is large enough to be mapped (the
  // rows are then written into its memory): two references, whose columns
  // the solves do not write, radial spurs (exact rows) and a branch of zero
  // susceptance (a zero row).
  mx::Build b = mx::chain(400);
  b.buses[0].kind = net::BusType::pq;
  b.buses[99].kind = net::BusType::ref;
  b.buses[299].kind = net::BusType::ref;
  for (std::size_t i = 1; i + 19 <= 400; i += 7) b.branches.push_back(mx::line(i, i + 19, 0.01, 0.23));
  for (std::size_t i = 401; i <= 406; ++i) {
    b.buses.push_back(mx::bus(i));
    b.branches.push_back(mx::line(i, 50 * (i - 400), 0.0, 0.07));
  }
  b.branches.push_back(mx::line(17, 217, 0.0, -0.05));
  // First, so that its row lies where the factor was.
  b.branches.insert(b.branches.begin(), mx::line(5, 60, 0.1, 0.0));
  const net::BalancedNetwork n = b.make();
  const Dense ref = reference_ptdf(n);
  for (auto want : {kelvane::matrix::SensitivityWant::Ptdf, kelvane::matrix::SensitivityWant::Both}) {
    SensitivityOptions o = with(SensitivitySolver::Dense);
    o.want = want;
    CollectingSink sink;
    const auto [stored, sunk] = held_and_sunk(n, o, sink);
    EXPECT_EQ(stored.method, SensitivityMethod::DenseGaussJordan);
    const Dense d = mx::dense(stored.ptdf);
    expect_close(d, ref, 1e-9, "ptdf");
    EXPECT_EQ(d.front(), std::vector<double>(d.front().size(), 0.0));
    if (want == kelvane::matrix::SensitivityWant::Ptdf) { EXPECT_EQ(sink.got.values, stored.ptdf.values); }
  }
}

TEST(Sensitivity, RowsFromTheInverseMatchTheReferenceOnEveryRoad) {
  // Large enough for the rows to come from the inverse: a meshed chain with
  // its reference in the middle, radial spurs (exact rows) and a bus held
  // by one strong line and one very weak one (its strong line nearly
  // islands it: that row is solved directly and its LODF column read from
  // it).
  // The inverse is large enough to be mapped, so that its columns are
  // handed back as the rows that read them last pass.
  mx::Build b = mx::chain(400);
  b.buses[0].kind = net::BusType::pq;
  b.buses[199].kind = net::BusType::ref;
  for (std::size_t i = 1; i + 19 <= 400; i += 7) b.branches.push_back(mx::line(i, i + 19, 0.01, 0.23));
  for (std::size_t i = 401; i <= 412; ++i) {
    b.buses.push_back(mx::bus(i));
    b.branches.push_back(mx::line(i, 33 * (i - 400), 0.0, 0.07));
  }
  b.buses.push_back(mx::bus(413));
  b.branches.push_back(mx::line(50, 413, 0.0, 0.01));
  b.branches.push_back(mx::line(413, 350, 0.0, 40.0));
  const net::BalancedNetwork n = b.make();
  const Dense ref = reference_ptdf(n);
  const std::size_t m = ref.size();
  ASSERT_GE(m, 412u);
  // The LODF by its definition from the reference PTDF, bridges left out.
  const auto flags = sens::bridge_branches(
      n->buses->size(), [&] {
        std::vector<std::size_t> f;
        for (const auto& br : *n->branches) f.push_back(std::size_t(br.from - 1));
        return f;
      }(),
      [&] {
        std::vector<std::size_t> t;
        for (const auto& br : *n->branches) t.push_back(std::size_t(br.to - 1));
        return t;
      }());
  std::size_t near_island = 0;
  for (auto want : {kelvane::matrix::SensitivityWant::Ptdf, kelvane::matrix::SensitivityWant::Lodf}) {
    SensitivityOptions o = with(SensitivitySolver::Dense);
    o.want = want;
    CollectingSink sink;
    const auto [stored, sunk] = held_and_sunk(n, o, sink);
    EXPECT_EQ(stored.method, SensitivityMethod::DenseCholesky);
    const bool ptdf = want == kelvane::matrix::SensitivityWant::Ptdf;
    const sens::SparseMatrix& got = ptdf ? stored.ptdf : stored.lodf;
    EXPECT_EQ(sink.announced, std::optional<std::size_t>(got.nnz()));
    EXPECT_EQ(sink.got.outer, got.outer);
    EXPECT_EQ(sink.got.inner, got.inner);
    EXPECT_EQ(sink.got.values, got.values);
    const Dense d = mx::dense(got);
    if (ptdf) {
      expect_close(d, ref, 1e-9, "ptdf");
      continue;
    }
    for (std::size_t k = 0; k < m; ++k) {
      const auto& br = (*n->branches)[k];
      const std::size_t f = std::size_t(br.from - 1), t = std::size_t(br.to - 1);
      const double dk = 1.0 - (ref[k][f] - ref[k][t]);
      if (flags[k]) continue;
      near_island += std::fabs(dk) < 0.05;
      for (std::size_t l = 0; l < m; ++l) {
        const double want_lk = l == k ? -1.0 : (ref[l][f] - ref[l][t]) / dk;
        ASSERT_NEAR(d[l][k], std::fabs(want_lk) > 1e-12 ? want_lk : 0.0,
                    1e-8 * std::max(1.0, std::fabs(want_lk)))
            << l << ", " << k;
      }
    }
  }
  EXPECT_EQ(near_island, 1u);
}

TEST(Sensitivity, DenseCountsMatchTheEntriesAtEveryTolerance) {
  // Both dense matrices are counted before they are filled (the PTDF rows
  // made from the inverse in the pass that bounds them, beside exact rows
  // of the radial tail); tolerances at, just below and just above stored
  // magnitudes, and at the ends of the number range, must give the count
  // the rows then hold.
  mx::Build b = mx::chain(300);
  for (std::size_t i = 1; i + 41 <= 300; i += 29) b.branches.push_back(mx::line(i, i + 41, 0.01, 0.3));
  b.branches.push_back(mx::line(5, 6, 0.0, 0.3));  // parallel: neither is a bridge
  const net::BalancedNetwork n = b.make();
  const auto all = run(n, SensitivitySolver::Dense, 0.0);
  for (const auto want : {kelvane::matrix::SensitivityWant::Ptdf, kelvane::matrix::SensitivityWant::Lodf}) {
    const bool lodf = want == kelvane::matrix::SensitivityWant::Lodf;
    const sens::SparseMatrix& full = lodf ? all.lodf : all.ptdf;
    const std::size_t m = full.n_rows;
    const std::size_t diagonal = lodf ? m : 0;
    std::vector<double> off;  // the stored magnitudes, the LODF's diagonal left out
    for (std::size_t l = 0; l < m; ++l)
      for (std::size_t e = full.outer[l]; e < full.outer[l + 1]; ++e)
        if (!lodf || full.inner[e] != l) off.push_back(std::fabs(full.values[e]));
    ASSERT_GT(off.size(), 1000u);
    std::vector<double> tols = {0x1p-1074, 0x1p-1000, 1e-300, 1.0, 1e300, 1.7976931348623157e308};
    for (std::size_t q = 0; q < off.size(); q += off.size() / 12) {
      tols.push_back(off[q]);
      tols.push_back(std::nextafter(off[q], 0.0));
      tols.push_back(std::nextafter(off[q], INFINITY));
    }
    for (const double tol : tols) {
      SensitivityOptions o = with(SensitivitySolver::Dense, tol);
      o.want = want;
      CollectingSink sink;
      o.sink = &sink;
      const auto r = sens::compute_ptdf_lodf(IndexedNetwork(n), o).value();
      std::size_t above = 0;
      for (const double v : off) above += v > tol;
      const std::size_t dropped = lodf ? r.lodf_report.dropped : r.ptdf_report.dropped;
      const std::size_t dropped_all = lodf ? all.lodf_report.dropped : all.ptdf_report.dropped;
      EXPECT_EQ(sink.got.nnz(), diagonal + above) << lodf << " " << tol;
      EXPECT_EQ(sink.announced, std::optional<std::size_t>(sink.got.nnz())) << lodf << " " << tol;
      EXPECT_EQ(dropped, off.size() - above + dropped_all) << lodf << " " << tol;
    }
  }
}

// Every road of the LODF row kernels against the rule itself, entry by entry: branch
// order, -1 on the diagonal whether live or not, live values strictly above
// the tolerance kept, the other live values counted unless exactly zero
// (NaN counted, never kept), islanding branches neither kept nor counted;
// on shapes with partial groups of eight branches and of block columns.
TEST(Sensitivity, TransferRowsEveryRoadKeepsAndCountsByTheRule) {
  struct Shape {
    std::size_t rows;   // block rows besides the zero row
    std::size_t m;      // branches
    std::size_t first;  // branch of block column 0
    std::size_t count;  // block columns used
  };
  const double tol = 1e-3;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Shape shapes[] = {{5, 1, 0, 1},   {9, 7, 3, 4},     {20, 8, 0, 8},  {40, 13, 5, 8},
                          {64, 70, 32, 32}, {64, 70, 64, 6}, {30, 33, 1, 31}, {3, 100, 90, 10}};
  std::mt19937_64 rng(7);
  for (const Shape& sh : shapes) {
    const std::size_t c = sens::kTransferCols;
    const std::size_t zero = sh.rows;
    // Solutions with exact zeros, ties at the tolerance, NaN and -0.
    std::vector<double> x((sh.rows + 1) * c, 0.0);
    for (std::size_t p = 0; p < sh.rows * c; ++p) {
      switch (rng() % 8) {
        case 0: x[p] = 0.0; break;
        case 1: x[p] = tol; break;
        case 2: x[p] = -0.0; break;
        case 3: x[p] = rng() % 50 == 0 ? nan : 1e-5; break;
        default: x[p] = std::ldexp(double(rng() % 2001) - 1000.0, -9);
      }
    }
    sens::TransferBranches br(sh.m, std::int64_t(zero * c));
    for (std::size_t k = 0; k < sh.m; ++k) {
      br.from_at[k] = std::int64_t((rng() % (sh.rows + 1)) * c);
      br.to_at[k] = rng() % 4 == 0 ? std::int64_t(zero * c) : std::int64_t((rng() % sh.rows) * c);
      br.d[k] = k % 5 == 0 ? 1.0 : 0.25 + double(rng() % 7);
      if (rng() % 6 != 0) br.live[k / 8] |= std::uint8_t(1u << (k % 8));
    }
    const std::size_t stride = sens::TransferBranches::padded(sh.m);
    for (sens::TransferRowsFn road : sens::transfer_rows_roads()) {
      std::vector<std::size_t> cols(c * stride, 99), kept(c, 99);
      std::vector<double> vals(c * stride, 99.0);
      std::size_t dropped = 5;
      road(br, x.data(), sh.first, sh.count, tol, {cols.data(), vals.data(), stride, kept.data()},
           dropped);
      std::size_t want_dropped = 5;
      for (std::size_t q = 0; q < sh.count; ++q) {
        const std::size_t l = sh.first + q;
        std::vector<std::size_t> wc;
        std::vector<double> wv;
        for (std::size_t k = 0; k < sh.m; ++k) {
          const double v =
              (x[std::size_t(br.from_at[k]) + q] - x[std::size_t(br.to_at[k]) + q]) / br.d[k];
          const bool live = br.live[k / 8] >> (k % 8) & 1u;
          if (k == l) {
            wc.push_back(k);
            wv.push_back(-1.0);
          } else if (live && std::fabs(v) > tol) {
            wc.push_back(k);
            wv.push_back(v);
          } else if (live && v != 0.0) {  // NaN included
            ++want_dropped;
          }
        }
        ASSERT_EQ(kept[q], wc.size()) << "rows " << sh.rows << " m " << sh.m << " q " << q;
        for (std::size_t e = 0; e < wc.size(); ++e) {
          EXPECT_EQ(cols[q * stride + e], wc[e]);
          EXPECT_EQ(vals[q * stride + e], wv[e]);
        }
      }
      EXPECT_EQ(dropped, want_dropped) << "rows " << sh.rows << " m " << sh.m;
    }
  }
}
