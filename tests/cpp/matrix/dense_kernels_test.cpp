#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "matrix/dense/kernels.hpp"

namespace dense = kelvane::matrix::dense;

namespace {

// max |a x - b| over an n x k block, a and the blocks column-major.
double residual(const std::vector<double>& a, const std::vector<double>& x,
                const std::vector<double>& b, std::size_t n, std::size_t k) {
  double worst = 0.0;
  for (std::size_t c = 0; c < k; ++c)
    for (std::size_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (std::size_t p = 0; p < n; ++p) s += a[i + p * n] * x[p + c * n];
      worst = std::max(worst, std::fabs(s - b[i + c * n]));
    }
  return worst;
}

// max |a x - I| and max |x - x'| for an n x n inverse x.
void expect_inverse(const std::vector<double>& a, const std::vector<double>& x, std::size_t n,
                    const std::string& what) {
  std::vector<double> eye(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) eye[i + i * n] = 1.0;
  EXPECT_LT(residual(a, x, eye, n, n), 1e-12 * double(n)) << what;
  double asym = 0.0;
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) asym = std::max(asym, std::fabs(x[i + j * n] - x[j + i * n]));
  EXPECT_EQ(asym, 0.0) << what;
}

// A matrix shaped like a grid's, n x n column-major: a chain with `chords`
// random far links, each link of susceptance in [0.5, 2), and a small
// shunt on every bus.
std::vector<double> grid_like(std::size_t n, std::size_t chords, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.5, 2.0);
  std::uniform_int_distribution<std::size_t> pick(0, 1u << 20);
  std::vector<double> g(n * n, 0.0);
  auto link = [&](std::size_t i, std::size_t j) {
    const double b = u(rng);
    g[i + j * n] -= b;
    g[j + i * n] -= b;
    g[i + i * n] += b;
    g[j + j * n] += b;
  };
  for (std::size_t i = 1; i < n; ++i) link(i - 1, i);
  for (std::size_t q = 0; q < chords; ++q) {
    const std::size_t i = pick(rng) % n, j = pick(rng) % n;
    if (i != j) link(i, j);
  }
  for (std::size_t i = 0; i < n; ++i) g[i + i * n] += 1e-3;
  return g;
}

}  // namespace

// Every variant this processor runs, on sizes around the block edges, with
// right-hand sides laid with a leading dimension larger than n.
TEST(DenseKernels, EveryVariantSolvesDefiniteAndIndefiniteSystems) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::size_t v = 0; v < dense::variant_count(); ++v) {
    const dense::Kernels& kern = dense::variant(v);
    for (std::size_t n : {1u, 7u, 63u, 64u, 65u, 130u, 257u, 301u, 520u}) {
      const std::size_t k = n / 2 + 3, ld = n + 5;
      std::vector<double> g(n * n, 0.0);
      for (std::size_t i = 0; i < n; ++i) {
        g[i + i * n] = double(n);
        for (std::size_t j = 0; j < i; ++j) g[i + j * n] = g[j + i * n] = u(rng);
      }
      std::vector<double> b(n * k), wide(ld * k, 7.0);
      for (double& x : b) x = u(rng);
      for (std::size_t c = 0; c < k; ++c)
        for (std::size_t i = 0; i < n; ++i) wide[i + c * ld] = b[i + c * n];
      const std::string what = std::string(kern.isa) + " n=" + std::to_string(n);

      std::vector<double> a = g, zero(n, 0.0);
      ASSERT_EQ(kern.cholesky(n, a.data(), n, zero.data()), n) << what;
      kern.cholesky_solve(n, a.data(), n, k, wide.data(), ld, nullptr);
      std::vector<double> x(n * k);
      for (std::size_t c = 0; c < k; ++c) {
        for (std::size_t i = 0; i < n; ++i) x[i + c * n] = wide[i + c * ld];
        for (std::size_t i = n; i < ld; ++i) ASSERT_EQ(wide[i + c * ld], 7.0) << what;
      }
      EXPECT_LT(residual(g, x, b, n, k), 1e-12 * double(n)) << what;

      // Right-hand sides zero above an ascending first row (some wholly
      // zero): the same solution.
      std::vector<std::size_t> first(k);
      std::vector<double> lower = b;
      for (std::size_t c = 0; c < k; ++c) {
        first[c] = std::min(n, (c * n) / (k - 2));
        for (std::size_t i = 0; i < first[c]; ++i) lower[i + c * n] = 0.0;
      }
      x = lower;
      kern.cholesky_solve(n, a.data(), n, k, x.data(), n, first.data());
      EXPECT_LT(residual(g, x, lower, n, k), 1e-12 * double(n)) << what;

      // The inverse from the factor, which stays usable for solves.
      std::vector<double> inv(n * n, 0.0);
      kern.cholesky_inverse(n, a.data(), n, inv.data(), n);
      expect_inverse(g, inv, n, what + " cholesky inverse");
      x = lower;
      kern.cholesky_solve(n, a.data(), n, k, x.data(), n, first.data());
      EXPECT_LT(residual(g, x, lower, n, k), 1e-12 * double(n)) << what;

      // Flipping every third diagonal makes the matrix indefinite: the
      // Cholesky attempt stops at the first such column, LU solves it.
      std::vector<double> h = g;
      for (std::size_t i = 0; i < n; i += 3) h[i + i * n] = -h[i + i * n];
      a = h;
      EXPECT_EQ(kern.cholesky(n, a.data(), n, zero.data()), 0u) << what;
      // One flipped diagonal further on (inside a later panel): the attempt
      // stops exactly there.
      const std::size_t q = (2 * n) / 3;
      a = g;
      a[q + q * n] = -a[q + q * n];
      EXPECT_EQ(kern.cholesky(n, a.data(), n, zero.data()), q) << what;
      a = h;
      std::vector<std::size_t> piv(n);
      ASSERT_EQ(kern.lu(n, a.data(), n, piv.data(), zero.data()), n) << what;
      x = b;
      kern.lu_solve(n, a.data(), n, piv.data(), k, x.data(), n, nullptr);
      EXPECT_LT(residual(h, x, b, n, k), 1e-12 * double(n)) << what;
    }
  }
}

// Columns solved together (in groups side by side, and at 1,100 rows with
// the packed passes above their first rows left out) get the same bits as
// each column solved alone, with first rows inside and across leaves, one
// column overflowing to infinity and one wholly zero. For LU the zeros sit
// above the first rows once the rows are swapped.
TEST(DenseKernels, ColumnsSolvedTogetherMatchEachAloneBitForBit) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::size_t v = 0; v < dense::variant_count(); ++v) {
    const dense::Kernels& kern = dense::variant(v);
    for (std::size_t n : {32u, 96u, 301u, 1100u}) {
      const std::size_t k = 75, ld = n + 1;
      std::vector<double> g(n * n, 0.0);
      for (std::size_t i = 0; i < n; ++i) {
        g[i + i * n] = double(n);
        for (std::size_t j = 0; j < i; ++j) g[i + j * n] = g[j + i * n] = u(rng);
      }
      std::vector<std::size_t> first(k);
      std::vector<double> b(ld * k, 0.0);
      for (std::size_t c = 0; c < k; ++c) {
        first[c] = std::min(n, (c * c * n) / (k * k));
        for (std::size_t i = first[c]; i < n; ++i) b[i + c * ld] = u(rng);
      }
      b[n - 1 + 40 * ld] = 1e308;
      std::vector<double> chol = g, lu = g;
      for (std::size_t i = 0; i < n; i += 3) lu[i + i * n] = -lu[i + i * n];
      ASSERT_EQ(kern.cholesky(n, chol.data(), n, std::vector<double>(n, 0.0).data()), n);
      std::vector<std::size_t> piv(n);
      ASSERT_EQ(kern.lu(n, lu.data(), n, piv.data(), std::vector<double>(n, 0.0).data()), n);
      for (bool with_lu : {false, true}) {
        auto solve = [&](std::size_t cols, double* x, const std::size_t* f) {
          if (with_lu)
            kern.lu_solve(n, lu.data(), n, piv.data(), cols, x, ld, f);
          else
            kern.cholesky_solve(n, chol.data(), n, cols, x, ld, f);
        };
        std::vector<double> rhs = b;
        if (with_lu)
          for (std::size_t c = 0; c < k; ++c)
            for (std::size_t j = n; j-- > 0;) std::swap(rhs[j + c * ld], rhs[piv[j] + c * ld]);
        std::vector<double> together = rhs;
        solve(k, together.data(), first.data());
        for (std::size_t c = 0; c < k; ++c) {
          std::vector<double> alone(rhs.begin() + c * ld, rhs.begin() + (c + 1) * ld);
          solve(1, alone.data(), &first[c]);
          EXPECT_EQ(std::memcmp(alone.data(), together.data() + c * ld, n * sizeof(double)), 0)
              << kern.isa << " n=" << n << " column " << c << (with_lu ? " lu" : " cholesky");
        }
      }
    }
  }
}

TEST(DenseKernels, PivotRulesAndSingularColumns) {
  for (std::size_t v = 0; v < dense::variant_count(); ++v) {
    const dense::Kernels& kern = dense::variant(v);
    // A pivot must exceed its limit strictly; a NaN pivot fails.
    std::vector<double> a{4.0, 2.0, 2.0, 1.0};  // rank one: second pivot 0
    std::vector<double> limit{0.0, 0.0};
    EXPECT_EQ(kern.cholesky(2, a.data(), 2, limit.data()), 1u);
    a = {4.0, 0.0, 0.0, 1.0};
    limit = {4.0, 0.0};
    EXPECT_EQ(kern.cholesky(2, a.data(), 2, limit.data()), 0u);
    a = {std::nan(""), 0.0, 0.0, 1.0};
    limit = {0.0, 0.0};
    EXPECT_EQ(kern.cholesky(2, a.data(), 2, limit.data()), 0u);
    // Equal magnitudes keep the upper row; a column within its tolerance or
    // with an infinite best pivot is singular.
    std::vector<std::size_t> piv(2);
    a = {1.0, -1.0, 2.0, 3.0};
    std::vector<double> tol{0.0, 0.0};
    ASSERT_EQ(kern.lu(2, a.data(), 2, piv.data(), tol.data()), 2u);
    EXPECT_EQ(piv[0], 0u);
    a = {1.0, 2.0, 2.0, 4.0};
    EXPECT_EQ(kern.lu(2, a.data(), 2, piv.data(), tol.data()), 1u);
    a = {INFINITY, 1.0, 1.0, 1.0};
    EXPECT_EQ(kern.lu(2, a.data(), 2, piv.data(), tol.data()), 0u);
  }
}

// A general matrix swaps rows in almost every column, so rows move between
// the panel groups of the elimination (the columns right of a group take
// its swaps late): the factors still solve the system, and a zero column
// inside a later group stops the elimination exactly there.
TEST(DenseKernels, LuPivotsAcrossPanelGroups) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::size_t v = 0; v < dense::variant_count(); ++v) {
    const dense::Kernels& kern = dense::variant(v);
    for (std::size_t n : {300u, 600u}) {
      const std::size_t k = 5;
      const std::string what = std::string(kern.isa) + " n=" + std::to_string(n);
      std::vector<double> g(n * n), b(n * k), tol(n, 0.0);
      for (double& x : g) x = u(rng);
      for (double& x : b) x = u(rng);
      std::vector<double> a = g;
      std::vector<std::size_t> piv(n);
      ASSERT_EQ(kern.lu(n, a.data(), n, piv.data(), tol.data()), n) << what;
      std::size_t swaps = 0;
      for (std::size_t j = 0; j < n; ++j) swaps += piv[j] != j;
      ASSERT_GT(swaps, n / 2) << what;
      std::vector<double> x = b;
      kern.lu_solve(n, a.data(), n, piv.data(), k, x.data(), n, nullptr);
      EXPECT_LT(residual(g, x, b, n, k), 1e-10 * double(n)) << what;

      const std::size_t q = n - 17;
      a = g;
      for (std::size_t i = 0; i < n; ++i) a[i + q * n] = 0.0;
      EXPECT_EQ(kern.lu(n, a.data(), n, piv.data(), tol.data()), q) << what;
    }
  }
}

// A sparse matrix shaped like a grid's (a chain with a few far chords):
// most rows of its factors are zero over a packed pass, and the products
// leave them out. The factors still solve the system, and columns solved
// beside a NaN column (whose passes can leave nothing out) get the same
// bits as solved alone.
TEST(DenseKernels, SparseFactorsLeaveOutZeroRowsWithTheSameBits) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, 1u << 20);
  for (std::size_t v = 0; v < dense::variant_count(); ++v) {
    const dense::Kernels& kern = dense::variant(v);
    for (std::size_t n : {300u, 1100u}) {
      const std::string what = std::string(kern.isa) + " n=" + std::to_string(n);
      const std::vector<double> g = grid_like(n, n / 20, rng);
      std::vector<double> indefinite = g;
      for (std::size_t i = 0; i < n; i += 3) indefinite[i + i * n] = -indefinite[i + i * n];

      std::vector<double> chol = g, lu = indefinite, zero(n, 0.0);
      ASSERT_EQ(kern.cholesky(n, chol.data(), n, zero.data()), n) << what;
      std::vector<std::size_t> piv(n);
      ASSERT_EQ(kern.lu(n, lu.data(), n, piv.data(), zero.data()), n) << what;
      if (n <= 300) {  // the residual check costs n^3
        std::vector<double> inv(n * n, 0.0);
        kern.cholesky_inverse(n, chol.data(), n, inv.data(), n);
        expect_inverse(g, inv, n, what + " sparse cholesky inverse");
      }

      // Branch-like right-hand sides (e_i - e_j) behind one NaN column.
      const std::size_t k = 40;
      std::vector<double> b(n * (k + 1), 0.0);
      for (std::size_t i = 0; i < n; ++i) b[i] = std::nan("");
      for (std::size_t c = 1; c <= k; ++c) {
        const std::size_t i = pick(rng) % n;
        b[i + c * n] = 1.0;
        b[(i + 1 + pick(rng) % (n - 1)) % n + c * n] = -1.0;
      }
      for (bool with_lu : {false, true}) {
        auto solve = [&](std::size_t cols, double* x) {
          if (with_lu)
            kern.lu_solve(n, lu.data(), n, piv.data(), cols, x, n, nullptr);
          else
            kern.cholesky_solve(n, chol.data(), n, cols, x, n, nullptr);
        };
        std::vector<double> together = b;
        solve(k + 1, together.data());
        std::vector<double> alone(b.begin() + n, b.end());
        solve(k, alone.data());
        EXPECT_EQ(std::memcmp(alone.data(), together.data() + n, n * k * sizeof(double)), 0)
            << what << (with_lu ? " lu" : " cholesky");
        std::vector<double> rhs(b.begin() + n, b.end());
        EXPECT_LT(residual(with_lu ? indefinite : g, alone, rhs, n, k), 1e-9) << what;
      }
    }
  }
}

// Branch-like columns with first rows, solved together (the passes above
// the first rows left out, the zero rows of the factor found once per
// call) against each alone, on the factor of a grid-like matrix whose
// order is not a whole number of blocks; then with an infinite entry put
// into a zero block of that factor, where no pass may be left out.
TEST(DenseKernels, SparseFactorColumnsWithFirstRowsMatchEachAlone) {
  std::mt19937_64 rng(11);
  const std::size_t n = 1100, k = 80;
  const std::vector<double> g = grid_like(n, 40, rng);
  std::vector<std::size_t> first(k);
  std::vector<double> b(n * k, 0.0);
  for (std::size_t c = 0; c < k; ++c) {
    first[c] = c * (n - 2) / k;
    b[first[c] + c * n] = 1.0;
    b[first[c] + 1 + rng() % (n - first[c] - 1) + c * n] = -1.0;
  }
  for (std::size_t v = 0; v < dense::variant_count(); ++v) {
    const dense::Kernels& kern = dense::variant(v);
    std::vector<double> chol = g;
    ASSERT_EQ(kern.cholesky(n, chol.data(), n, std::vector<double>(n, 0.0).data()), n);
    for (bool infinite : {false, true}) {
      const std::string what = std::string(kern.isa) + (infinite ? " infinite entry" : "");
      if (infinite) {
        // Below the band, in a block of zeros left of most first rows.
        ASSERT_EQ(chol[n - 5 + 3 * n], 0.0);
        chol[n - 5 + 3 * n] = INFINITY;
      }
      std::vector<double> together = b;
      kern.cholesky_solve(n, chol.data(), n, k, together.data(), n, first.data());
      for (std::size_t c = 0; c < k; ++c) {
        std::vector<double> alone(b.begin() + c * n, b.begin() + (c + 1) * n);
        kern.cholesky_solve(n, chol.data(), n, 1, alone.data(), n, &first[c]);
        EXPECT_EQ(std::memcmp(alone.data(), together.data() + c * n, n * sizeof(double)), 0)
            << what << " column " << c;
      }
      if (!infinite) { EXPECT_LT(residual(g, together, b, n, k), 1e-9) << what; }
    }
  }
}

// The factors' nonzeros laid out by rows against the dense solves, on every
// variant: an indefinite LU and a Cholesky factor of grid-like matrices
// whose orders are not whole numbers of leaves and span several passes,
// branch-like columns sorted by first row and solved densely in one call
// (the passes above the first rows left out) against two scheduled blocks
// (each from its own first row). Every value must be the same; then an
// infinite entry must refuse the layout.
TEST(DenseKernels, ScheduledRowsGiveTheDenseSolvesValues) {
  std::mt19937_64 rng(13);
  constexpr std::size_t w = dense::kScheduledCols, k = 2 * w;
  for (std::size_t v = 0; v < dense::variant_count(); ++v) {
    const dense::Kernels& kern = dense::variant(v);
    for (std::size_t n : {45u, 700u, 1100u}) {
      std::vector<double> g = grid_like(n, n / 15, rng);
      for (bool with_lu : {false, true}) {
        const std::string what = std::string(kern.isa) + " n=" + std::to_string(n) +
                                 (with_lu ? " lu" : " cholesky");
        std::vector<double> a = g, zero(n, 0.0);
        if (with_lu)
          for (std::size_t i = 0; i < n; i += 3) a[i + i * n] = -a[i + i * n];
        std::vector<double> f = a;
        std::vector<std::size_t> piv(n);
        ASSERT_EQ(with_lu ? kern.lu(n, f.data(), n, piv.data(), zero.data())
                          : kern.cholesky(n, f.data(), n, zero.data()),
                  n)
            << what;
        // Where row i of a right-hand side sits once the rows are swapped.
        std::vector<std::size_t> at(n), where(n);
        for (std::size_t i = 0; i < n; ++i) at[i] = i;
        if (with_lu)
          for (std::size_t j = 0; j < n; ++j) std::swap(at[j], at[piv[j]]);
        for (std::size_t i = 0; i < n; ++i) where[at[i]] = i;
        std::vector<std::size_t> first(k);
        std::vector<double> b(n * k, 0.0);
        for (std::size_t c = 0; c < k; ++c) {
          const std::size_t x = rng() % n, y = (x + 1 + rng() % (n - 1)) % n;
          b[x + c * n] = 1.5;
          b[y + c * n] = -1.5;
          first[c] = std::min(where[x], where[y]);
        }
        // Columns in ascending order of their first rows.
        std::vector<std::size_t> order(k);
        for (std::size_t c = 0; c < k; ++c) order[c] = c;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t x, std::size_t y) { return first[x] < first[y]; });
        std::vector<double> dense_x(n * k);
        std::vector<std::size_t> sorted_first(k);
        for (std::size_t q = 0; q < k; ++q) {
          std::copy_n(b.begin() + std::ptrdiff_t(order[q] * n), n,
                      dense_x.begin() + std::ptrdiff_t(q * n));
          sorted_first[q] = first[order[q]];
        }
        if (with_lu)
          kern.lu_solve(n, f.data(), n, piv.data(), k, dense_x.data(), n, sorted_first.data());
        else
          kern.cholesky_solve(n, f.data(), n, k, dense_x.data(), n, sorted_first.data());

        dense::ScheduledRows l, u;
        ASSERT_TRUE(with_lu ? dense::schedule_lu(kern, n, f.data(), n, l, u)
                            : dense::schedule_cholesky(kern, n, f.data(), n, l, u))
            << what;
        std::size_t differ = 0;
        for (std::size_t q0 = 0; q0 < k; q0 += w) {
          std::vector<double> block(n * w, 0.0);
          for (std::size_t q = 0; q < w; ++q)
            for (std::size_t i = 0; i < n; ++i)
              block[where[i] * w + q] = b[i + order[q0 + q] * n];
          kern.scheduled_solve(n, l.view(), u.view(), sorted_first[q0], block.data());
          for (std::size_t q = 0; q < w; ++q)
            for (std::size_t i = 0; i < n; ++i)
              differ += std::size_t(block[i * w + q] != dense_x[i + (q0 + q) * n]);
        }
        EXPECT_EQ(differ, 0u) << what;
        if (!with_lu) {
          // The same layout from the factor's nonzeros held by columns.
          std::vector<int> col_ptr{0}, row_idx;
          std::vector<double> val;
          for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t i = j; i < n; ++i)
              if (i == j || f[i + j * n] != 0.0) {
                row_idx.push_back(int(i));
                val.push_back(f[i + j * n]);
              }
            col_ptr.push_back(int(row_idx.size()));
          }
          dense::ScheduledRows cl, cu;
          ASSERT_TRUE(dense::schedule_cholesky(kern, n, col_ptr.data(), row_idx.data(),
                                               val.data(), cl, cu))
              << what;
          for (const auto& [x, y] : {std::pair{&l, &cl}, std::pair{&u, &cu}}) {
            EXPECT_EQ(x->row_ptr, y->row_ptr) << what;
            EXPECT_EQ(x->seg_ptr, y->seg_ptr) << what;
            EXPECT_EQ(x->seg_end, y->seg_end) << what;
            EXPECT_EQ(x->idx, y->idx) << what;
            EXPECT_EQ(x->val, y->val) << what;
            EXPECT_EQ(x->diag, y->diag) << what;
          }
        }
        f[n - 1] = INFINITY;
        EXPECT_FALSE(with_lu ? dense::schedule_lu(kern, n, f.data(), n, l, u)
                             : dense::schedule_cholesky(kern, n, f.data(), n, l, u))
            << what;
      }
    }
  }
}

// The LODF row passes against the rule they implement, in every variant:
// column k keeps x[k] / d[k] unless it islands or the value's magnitude is
// at most tol; the count reads the bounds first. The numerators mix NaN and
// infinite values, zeros of both signs and values on the tolerance
// (between the bounds), the columns islanding ones and NaN bounds, over
// lengths around the vector width.
TEST(DenseKernels, TransferPassesKeepTheScalarRule) {
  std::mt19937_64 rng(29);
  const double tol = 1e-5;
  for (std::size_t m : {0u, 5u, 8u, 13u, 64u, 1031u}) {
    std::vector<double> x(m), d(m), above(m), below(m);
    std::vector<char> isl(m);
    for (std::size_t k = 0; k < m; ++k) {
      d[k] = k % 17 == 3 ? -0.25 : 0.5 + double(rng() % 100) / 64.0;
      isl[k] = char(rng() % 9 == 0);
      const double bound = tol * std::fabs(d[k]);
      above[k] = isl[k] ? NAN : bound * (1.0 + 0x1p-40);
      below[k] = isl[k] ? INFINITY : bound * (1.0 - 0x1p-40);
      if (k % 23 == 7) above[k] = below[k] = NAN;
      const std::size_t kind = rng() % 16;
      x[k] = kind == 0   ? 0.0
             : kind == 1 ? -0.0
             : kind == 2 ? NAN
             : kind == 3 ? -INFINITY
             : kind == 4 ? bound
             : kind == 5 ? 1e-9 * double(k)
                         : std::ldexp(double(rng() % 1000) - 500.0, -int(rng() % 30));
    }
    for (std::size_t v = 0; v < dense::variant_count(); ++v) {
      const dense::Kernels& kern = dense::variant(v);
      const dense::TransferColumns c{d.data(), isl.data(), above.data(), below.data(), tol};
      const std::string what = std::string(kern.isa) + " m=" + std::to_string(m);
      std::size_t want = 0;
      for (std::size_t k = 0; k < m; ++k) want += !isl[k] && std::fabs(x[k] / d[k]) > tol;
      EXPECT_EQ(kern.transfer_count(c, x.data(), m), want) << what;
      for (std::size_t lo : {0u, 3u, 9u}) {
        if (lo > m) continue;
        std::vector<std::size_t> cols(m - lo, 7);
        std::vector<double> values(m - lo, 7.0);
        std::size_t lost = 1;
        const std::size_t got =
            kern.transfer_compact(c, x.data(), lo, m, cols.data(), values.data(), lost);
        std::vector<std::size_t> want_cols;
        std::vector<double> want_values;
        std::size_t want_lost = 1;
        for (std::size_t k = lo; k < m; ++k) {
          const double value = x[k] / d[k];
          if (isl[k]) continue;
          if (std::fabs(value) > tol) {
            want_cols.push_back(k);
            want_values.push_back(value);
          } else {
            want_lost += value != 0.0 || std::isnan(value);
          }
        }
        ASSERT_EQ(got, want_cols.size()) << what << " lo=" << lo;
        EXPECT_EQ(lost, want_lost) << what << " lo=" << lo;
        cols.resize(got);
        values.resize(got);
        EXPECT_EQ(cols, want_cols) << what << " lo=" << lo;
        // Bit for bit (an empty row has no storage to compare).
        EXPECT_TRUE(got == 0 ||
                    std::memcmp(values.data(), want_values.data(), got * sizeof(double)) == 0)
            << what << " lo=" << lo;
      }
    }
  }
}
