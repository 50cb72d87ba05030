#include "matrix/sensitivity.hpp"

#define EIGEN_DONT_PARALLELIZE
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "core/num/format.hpp"

namespace kelvane::matrix::sensitivity {
namespace {

namespace mv = error::variant;
constexpr double kEps = 2.220446049250313e-16;  // 2^-52
constexpr std::size_t kBlock = 32;
constexpr std::size_t kNone = ~std::size_t{0};

std::size_t sat_mul(std::size_t a, std::size_t b) {
  std::size_t out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::size_t>::max() : out;
}
std::size_t sat_add(std::size_t a, std::size_t b) {
  std::size_t out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::size_t>::max() : out;
}

// Appends a value to a sparse accumulator when it passes the drop
// tolerance; counts it as dropped when it is nonzero or NaN.
struct Keeper {
  triplet::CooBuilder& coo;
  double tol;
  std::size_t stored = 0;
  std::size_t dropped = 0;
  void keep(std::size_t row, std::size_t col, double v) {
    if (std::fabs(v) > tol) {
      coo.add(row, col, v);
      ++stored;
    } else if (v != 0.0 || std::isnan(v)) {
      ++dropped;
    }
  }
  void diagonal(std::size_t k) {
    coo.add(k, k, -1.0);
    ++stored;
  }
};

// The reduced index of every bus, kNone for a reference bus.
std::vector<std::size_t> reduced_of(std::size_t n, const std::vector<std::size_t>& refs) {
  std::vector<std::size_t> red(n, kNone);
  std::size_t below = 0, k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (k < refs.size() && refs[k] == i) {
      ++k;
      ++below;
      continue;
    }
    red[i] = i - below;
  }
  return red;
}

// Compressed rows of a dense m x n array: |v| > tol stored, other nonzero
// or NaN values counted as dropped.
SparseMatrix sparsify_dense(const std::vector<double>& dense, std::size_t m, std::size_t n,
                            double tol, SparsityReport& report) {
  SparseMatrix s;
  s.n_rows = m;
  s.n_cols = n;
  s.outer.assign(m + 1, 0);
  for (std::size_t l = 0; l < m; ++l) {
    const double* row = dense.data() + l * n;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = row[i];
      if (std::fabs(v) > tol) {
        s.inner.push_back(i);
        s.values.push_back(v);
      } else if (v != 0.0 || std::isnan(v)) {
        ++report.dropped;
      }
    }
    s.outer[l + 1] = s.inner.size();
  }
  report.rows = m;
  report.cols = n;
  report.stored = s.nnz();
  return s;
}

bool islanding(bool bridge, double d) {
  return bridge || std::fabs(d) < 1e-9;
}

SparseMatrix lodf_from_dense_ptdf(const std::vector<double>& p, std::size_t m, std::size_t n,
                                  const std::vector<std::size_t>& from,
                                  const std::vector<std::size_t>& to,
                                  const std::vector<bool>& bridges, double tol,
                                  SparsityReport& report) {
  std::vector<double> d(m);
  std::vector<char> isl(m);
  for (std::size_t k = 0; k < m; ++k) {
    const double h = p[k * n + from[k]] - p[k * n + to[k]];
    d[k] = 1.0 - h;
    isl[k] = islanding(bridges[k], d[k]);
  }
  SparseMatrix s;
  s.n_rows = s.n_cols = m;
  s.outer.assign(m + 1, 0);
  for (std::size_t l = 0; l < m; ++l) {
    const double* row = p.data() + l * n;
    for (std::size_t k = 0; k < m; ++k) {
      if (k == l) {
        s.inner.push_back(k);
        s.values.push_back(-1.0);
        continue;
      }
      if (isl[k]) continue;
      const double v = (row[from[k]] - row[to[k]]) / d[k];
      if (std::fabs(v) > tol) {
        s.inner.push_back(k);
        s.values.push_back(v);
      } else if (v != 0.0 || std::isnan(v)) {
        ++report.dropped;
      }
    }
    s.outer[l + 1] = s.inner.size();
  }
  report.rows = report.cols = m;
  report.stored = s.nnz();
  return s;
}

// For every (branch l, coefficient c) of one column list and every reduced
// index i: PTDF(l, bus(i)) += c * x(i).
void accumulate_ptdf_rows(const double* x, const std::vector<std::pair<std::size_t, double>>& list,
                          const std::vector<std::size_t>& nonref, std::vector<double>& ptdf,
                          std::size_t n) {
  for (const auto& [l, c] : list) {
    double* row = ptdf.data() + l * n;
    for (std::size_t i = 0; i < nonref.size(); ++i) row[nonref[i]] += c * x[i];
  }
}

// Reduced indices of both ends of every branch; a reference end reads the
// zero angle kept in slot r of the work vector.
struct Ends {
  std::vector<std::size_t> f, t;
  Ends(const std::vector<std::size_t>& from, const std::vector<std::size_t>& to,
       const std::vector<std::size_t>& red, std::size_t r)
      : f(from.size()), t(to.size()) {
    for (std::size_t l = 0; l < from.size(); ++l) {
      f[l] = red[from[l]] == kNone ? r : red[from[l]];
      t[l] = red[to[l]] == kNone ? r : red[to[l]];
    }
  }
  // (angle(from) - angle(to)) * b.
  double flow(std::size_t l, const std::vector<double>& b, const double* work) const {
    return (work[f[l]] - work[t[l]]) * b[l];
  }
};

void sparse_ptdf_chunked(const SensitivityOperators& ops, const std::vector<std::size_t>& refs,
                         const GroundedFactor& factor, Keeper& keep,
                         const std::vector<std::size_t>& from, const std::vector<std::size_t>& to) {
  const std::size_t n = ops.incidence.n_rows;
  const std::size_t m = ops.susceptances.size();
  const std::vector<std::size_t> red = reduced_of(n, refs);
  std::vector<std::size_t> nonref;
  for (std::size_t i = 0; i < n; ++i)
    if (red[i] != kNone) nonref.push_back(i);
  const std::size_t r = nonref.size();
  if (r == 0) return;
  const Ends ends(from, to, red, r);
  std::vector<double> block = zeroed_array(r, std::min(kBlock, r), "sparse PTDF block");
  std::vector<double> work(r + 1, 0.0);
  for (std::size_t s = 0; s < r; s += kBlock) {
    const std::size_t c = std::min(kBlock, r - s);
    std::fill(block.begin(), block.begin() + std::ptrdiff_t(r * c), 0.0);
    for (std::size_t k = 0; k < c; ++k) block[k * r + red[nonref[s + k]]] = 1.0;
    factor.solve_block(block.data(), c);
    for (std::size_t k = 0; k < c; ++k) {
      std::copy(block.begin() + std::ptrdiff_t(k * r), block.begin() + std::ptrdiff_t(k * r + r),
                work.begin());
      const std::size_t bus = nonref[s + k];
      for (std::size_t l = 0; l < m; ++l)
        keep.keep(l, bus, ends.flow(l, ops.susceptances, work.data()));
    }
  }
}

void sparse_lodf_chunked(const SensitivityOperators& ops, const std::vector<std::size_t>& refs,
                         const GroundedFactor& factor, Keeper& keep,
                         const std::vector<std::size_t>& from, const std::vector<std::size_t>& to) {
  const std::size_t n = ops.incidence.n_rows;
  const std::size_t m = ops.susceptances.size();
  const std::vector<std::size_t> red = reduced_of(n, refs);
  const std::size_t r = factor.size();
  const std::vector<bool> bridges = bridge_branches(n, from, to);
  const Ends ends(from, to, red, r);
  std::vector<double> work(r + 1, 0.0);
  std::vector<double> block;
  std::vector<std::size_t> listed;
  for (std::size_t s = 0; s < m; s += kBlock) {
    const std::size_t e = std::min(s + kBlock, m);
    listed.clear();
    for (std::size_t k = s; k < e; ++k)
      if (!bridges[k]) listed.push_back(k);
    if (listed.empty()) {
      for (std::size_t k = s; k < e; ++k) keep.diagonal(k);
      continue;
    }
    const std::size_t c = listed.size();
    if (block.empty() && r > 0) block = zeroed_array(r, kBlock, "sparse LODF block");
    std::fill(block.begin(), block.end(), 0.0);
    for (std::size_t q = 0; q < c; ++q) {
      const std::size_t k = listed[q];
      if (red[from[k]] != kNone) block[q * r + red[from[k]]] += 1.0;
      if (red[to[k]] != kNone) block[q * r + red[to[k]]] -= 1.0;
    }
    if (r > 0) factor.solve_block(block.data(), c);
    std::size_t q = 0;
    for (std::size_t k = s; k < e; ++k) {
      if (bridges[k]) {
        keep.diagonal(k);
        continue;
      }
      if (r > 0)
        std::copy(block.begin() + std::ptrdiff_t(q * r), block.begin() + std::ptrdiff_t(q * r + r),
                  work.begin());
      ++q;
      const double h = ends.flow(k, ops.susceptances, work.data());
      const double d = 1.0 - h;
      if (std::fabs(d) < 1e-9) {
        keep.diagonal(k);
        continue;
      }
      for (std::size_t l = 0; l < m; ++l) {
        if (l == k) {
          keep.diagonal(k);
          continue;
        }
        keep.keep(l, k, ends.flow(l, ops.susceptances, work.data()) / d);
      }
    }
  }
}

}  // namespace

// A zeroed array of `count` doubles; an unrepresentable size or a refusal
// of the allocator becomes AllocationFailure naming the array.
std::vector<double> zeroed_array(std::size_t rows, std::size_t cols, const char* what) {
  std::size_t count, bytes;
  if (__builtin_mul_overflow(rows, cols, &count) ||
      __builtin_mul_overflow(count, sizeof(double), &bytes) ||
      count > std::vector<double>().max_size())
    throw AllocationFailure(std::string("cannot reserve the ") + what + " (" +
                            std::to_string(rows) + " x " + std::to_string(cols) +
                            " values): the size overflows");
  try {
    return std::vector<double>(count, 0.0);
  } catch (const std::bad_alloc&) {
    throw AllocationFailure(std::string("cannot reserve the ") + what + " (" +
                            std::to_string(bytes) + " bytes)");
  }
}

bool auto_takes_dense(std::size_t r, std::size_t m, std::size_t n, std::size_t threshold) {
  if (r > threshold) return false;
  std::size_t est = sat_mul(16, sat_mul(r, r));
  est = sat_add(est, sat_mul(8, sat_mul(m, n)));
  est = sat_add(est, sat_mul(8, sat_mul(m, m)));
  return est <= (std::size_t{1} << 31);
}

void branch_endpoints(const SparseMatrix& inc, std::vector<std::size_t>& from,
                      std::vector<std::size_t>& to) {
  from.assign(inc.n_cols, 0);
  to.assign(inc.n_cols, 0);
  inc.for_each([&](std::size_t bus, std::size_t branch, double v) {
    if (v > 0.0)
      from[branch] = bus;
    else
      to[branch] = bus;
  });
}

std::vector<bool> bridge_branches(std::size_t n, const std::vector<std::size_t>& from,
                                  const std::vector<std::size_t>& to) {
  const std::size_t m = from.size();
  std::vector<bool> bridge(m, false);
  // Half-edge 2k leaves from[k], 2k + 1 leaves to[k]; each bus keeps its
  // half-edges in a list, the most recently added first.
  std::vector<std::size_t> head(n, kNone), next(2 * m, kNone), target(2 * m);
  for (std::size_t k = 0; k < m; ++k) {
    next[2 * k] = head[from[k]];
    head[from[k]] = 2 * k;
    target[2 * k] = to[k];
    target[2 * k + 1] = from[k];
    next[2 * k + 1] = head[to[k]];
    head[to[k]] = 2 * k + 1;
  }
  std::vector<std::size_t> disc(n, kNone), low(n, 0);
  struct Frame {
    std::size_t bus;
    std::size_t entered;  // half-edge, kNone for a root
    std::size_t pos;      // next half-edge to examine
  };
  std::vector<Frame> stack;
  std::size_t counter = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (disc[root] != kNone) continue;
    disc[root] = low[root] = counter++;
    stack.push_back({root, kNone, head[root]});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.pos != kNone) {
        const std::size_t h = f.pos;
        f.pos = next[h];
        if (f.entered != kNone && h == (f.entered ^ 1)) continue;
        const std::size_t w = target[h];
        if (disc[w] == kNone) {
          disc[w] = low[w] = counter++;
          stack.push_back({w, h, head[w]});
        } else {
          low[f.bus] = std::min(low[f.bus], disc[w]);
        }
        continue;
      }
      const Frame done = f;
      stack.pop_back();
      if (!stack.empty()) {
        Frame& parent = stack.back();
        low[parent.bus] = std::min(low[parent.bus], low[done.bus]);
        if (disc[parent.bus] < low[done.bus]) bridge[done.entered / 2] = true;
      }
    }
  }
  return bridge;
}

error::MatrixResult<DensePtdf> dense_ptdf(const SensitivityOperators& ops,
                                          const std::vector<std::size_t>& refs) {
  const std::size_t n = ops.incidence.n_rows;
  const std::size_t m = ops.susceptances.size();
  const SparseMatrix b = laplacian::weighted_laplacian(ops.incidence, ops.susceptances);
  const SparseMatrix g = laplacian::ground_with(b, refs);
  const std::size_t r = g.n_rows;

  std::vector<double> a = zeroed_array(r, r, "dense grounded susceptance matrix");
  g.for_each([&](std::size_t i, std::size_t j, double v) { a[i * r + j] = v; });

  // Column lists of Bf = diag(b) A^T, reference columns skipped.
  triplet::CooBuilder dcoo(m, m, m);
  for (std::size_t l = 0; l < m; ++l) dcoo.add(l, l, ops.susceptances[l]);
  const SparseMatrix bf = triplet::multiply(std::move(dcoo).to_csr(), ops.incidence.transposed());
  const std::vector<std::size_t> red = reduced_of(n, refs);
  std::vector<std::vector<std::pair<std::size_t, double>>> lists(r);
  bf.for_each([&](std::size_t l, std::size_t bus, double c) {
    if (red[bus] != kNone) lists[red[bus]].emplace_back(l, c);
  });
  std::vector<std::size_t> nonref;
  for (std::size_t i = 0; i < n; ++i)
    if (red[i] != kNone) nonref.push_back(i);

  DensePtdf out;
  out.values = zeroed_array(m, n, "dense PTDF");

  // Packed lower Cholesky factor, row j at offset j (j + 1) / 2.
  std::size_t packed_count;
  if (__builtin_mul_overflow(r, r + 1, &packed_count))
    throw AllocationFailure("cannot reserve the packed Cholesky factor: the size overflows");
  std::vector<double> L = zeroed_array(packed_count / 2, 1, "packed Cholesky factor");
  auto Lat = [&](std::size_t i, std::size_t j) -> double& { return L[i * (i + 1) / 2 + j]; };
  bool ok = true;
  for (std::size_t j = 0; j < r && ok; ++j) {
    const double t = std::fabs(a[j * r + j]) * double(r) * kEps;
    for (std::size_t k = 0; k <= j; ++k) {
      double s = a[j * r + k];
      const double* lj = &Lat(j, 0);
      const double* lk = &Lat(k, 0);
      for (std::size_t p = 0; p < k; ++p) s -= lj[p] * lk[p];
      if (k < j) {
        Lat(j, k) = s / Lat(k, k);
      } else {
        if (!(s > t)) {
          ok = false;
          break;
        }
        Lat(j, j) = std::sqrt(s);
      }
    }
  }
  if (ok) {
    out.method = SensitivityMethod::DenseCholesky;
    std::vector<double> x(r);
    for (std::size_t j = 0; j < r; ++j) {
      if (lists[j].empty()) continue;
      std::fill(x.begin(), x.end(), 0.0);
      x[j] = 1.0;
      for (std::size_t i = j; i < r; ++i) {
        double s = x[i];
        const double* li = &Lat(i, 0);
        for (std::size_t k = j; k < i; ++k) s -= li[k] * x[k];
        x[i] = s / li[i];
      }
      for (std::size_t i = r; i-- > 0;) {
        double s = x[i];
        for (std::size_t k = i + 1; k < r; ++k) s -= Lat(k, i) * x[k];
        x[i] = s / Lat(i, i);
      }
      accumulate_ptdf_rows(x.data(), lists[j], nonref, out.values, n);
    }
    return out;
  }
  L.clear();
  L.shrink_to_fit();

  // Gauss-Jordan elimination with partial pivoting on the untouched copy.
  out.method = SensitivityMethod::DenseGaussJordan;
  std::vector<double> tol(r, 0.0);
  for (std::size_t j = 0; j < r; ++j) {
    double mx = 0.0;
    for (std::size_t k = 0; k < r; ++k) {
      const double v = std::fabs(a[k * r + j]);
      if (!std::isnan(v) && v > mx) mx = v;
    }
    tol[j] = double(r) * kEps * mx;
  }
  std::vector<double> xinv = zeroed_array(r, r, "dense inverse");
  for (std::size_t i = 0; i < r; ++i) xinv[i * r + i] = 1.0;
  for (std::size_t j = 0; j < r; ++j) {
    std::size_t p = j;
    double best = std::fabs(a[j * r + j]);
    for (std::size_t i = j + 1; i < r; ++i) {
      const double v = std::fabs(a[i * r + j]);
      if (v > best) {
        best = v;
        p = i;
      }
    }
    if (best == std::numeric_limits<double>::infinity() || best <= tol[j])
      return error::MatrixError(mv::SingularNetwork{});
    if (p != j) {
      std::swap_ranges(a.begin() + std::ptrdiff_t(j * r), a.begin() + std::ptrdiff_t(j * r + r),
                       a.begin() + std::ptrdiff_t(p * r));
      std::swap_ranges(xinv.begin() + std::ptrdiff_t(j * r),
                       xinv.begin() + std::ptrdiff_t(j * r + r),
                       xinv.begin() + std::ptrdiff_t(p * r));
    }
    const double piv = a[j * r + j];
    double* aj = a.data() + j * r;
    double* xj = xinv.data() + j * r;
    for (std::size_t c = 0; c < r; ++c) {
      aj[c] /= piv;
      xj[c] /= piv;
    }
    for (std::size_t i = 0; i < r; ++i) {
      if (i == j) continue;
      const double f = a[i * r + j];
      if (f == 0.0) continue;
      double* ai = a.data() + i * r;
      double* xi = xinv.data() + i * r;
      for (std::size_t c = 0; c < r; ++c) {
        ai[c] -= f * aj[c];
        xi[c] -= f * xj[c];
      }
    }
  }
  for (std::size_t j = 0; j < r; ++j)
    if (!lists[j].empty())
      accumulate_ptdf_rows(xinv.data() + j * r, lists[j], nonref, out.values, n);
  return out;
}

using CholMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

struct GroundedFactor::Impl {
  Eigen::SimplicialLLT<CholMat, Eigen::Lower, Eigen::AMDOrdering<int>> llt;
  // The factor's columns (diagonal first in each) and the fill-reducing
  // permutation, read once after the factorisation.
  const int* col_ptr = nullptr;
  const int* row_idx = nullptr;
  const double* val = nullptr;
  std::vector<int> perm;
  // Row-major work block: the c right-hand sides of one row side by side,
  // so that each pass over the factor serves every column of the block.
  mutable std::vector<double> work;
};

GroundedFactor::GroundedFactor() = default;
GroundedFactor::~GroundedFactor() = default;
GroundedFactor::GroundedFactor(GroundedFactor&&) noexcept = default;
GroundedFactor& GroundedFactor::operator=(GroundedFactor&&) noexcept = default;

void GroundedFactor::solve_block(double* block, std::size_t cols) const {
  if (r_ == 0 || cols == 0) return;
  const Impl& f = *impl_;
  const std::size_t r = r_, c = cols;
  std::vector<double>& w = f.work;
  w.resize(r * c);
  // Permute: row perm[i] of the work block is row i of the right-hand side.
  for (std::size_t i = 0; i < r; ++i) {
    double* dst = w.data() + std::size_t(f.perm[i]) * c;
    for (std::size_t k = 0; k < c; ++k) dst[k] = block[k * r + i];
  }
  // Forward substitution with L, column by column.
  for (std::size_t j = 0; j < r; ++j) {
    const int b = f.col_ptr[j], e = f.col_ptr[j + 1];
    double* __restrict wj = w.data() + j * c;
    const double d = f.val[b];
    for (std::size_t k = 0; k < c; ++k) wj[k] /= d;
    for (int p = b + 1; p < e; ++p) {
      double* __restrict wi = w.data() + std::size_t(f.row_idx[p]) * c;
      const double v = f.val[p];
      for (std::size_t k = 0; k < c; ++k) wi[k] -= v * wj[k];
    }
  }
  // Back substitution with L', row j of L' being column j of L.
  for (std::size_t j = r; j-- > 0;) {
    const int b = f.col_ptr[j], e = f.col_ptr[j + 1];
    double* __restrict wj = w.data() + j * c;
    for (int p = b + 1; p < e; ++p) {
      const double* __restrict wi = w.data() + std::size_t(f.row_idx[p]) * c;
      const double v = f.val[p];
      for (std::size_t k = 0; k < c; ++k) wj[k] -= v * wi[k];
    }
    const double d = f.val[b];
    for (std::size_t k = 0; k < c; ++k) wj[k] /= d;
  }
  // Permute back: row i of the solution is row perm[i] of the work block.
  for (std::size_t i = 0; i < r; ++i) {
    const double* src = w.data() + std::size_t(f.perm[i]) * c;
    for (std::size_t k = 0; k < c; ++k) block[k * r + i] = src[k];
  }
}

error::MatrixResult<GroundedFactor> factor_grounded(const SparseMatrix& g) {
  if (g.n_rows != g.n_cols)
    return error::MatrixError(
        mv::ShapeMismatch{"grounded DC bus susceptance matrix columns", g.n_rows, g.n_cols});
  const std::size_t r = g.n_rows;
  for (std::size_t i = 0; i < r; ++i) {
    auto b = g.inner.begin() + std::ptrdiff_t(g.outer[i]);
    auto e = g.inner.begin() + std::ptrdiff_t(g.outer[i + 1]);
    auto it = std::lower_bound(b, e, i);
    if (it == e || *it != i) return error::MatrixError(mv::SingularNetwork{});
    const double d = g.values[std::size_t(it - g.inner.begin())];
    if (!(d > 0.0) || !std::isfinite(d)) return error::MatrixError(mv::SingularNetwork{});
  }
  GroundedFactor f;
  f.r_ = r;
  if (r == 0) return f;
  if (r > std::size_t(INT_MAX) || g.nnz() > std::size_t(INT_MAX))
    return error::MatrixError(mv::SingularNetwork{});
  try {
    f.impl_ = std::make_unique<GroundedFactor::Impl>();
    CholMat mat(static_cast<int>(r), static_cast<int>(r));
    std::vector<Eigen::Triplet<double, int>> trips;
    trips.reserve(g.nnz());
    g.for_each(
        [&](std::size_t i, std::size_t j, double v) { trips.emplace_back(int(i), int(j), v); });
    mat.setFromTriplets(trips.begin(), trips.end());
    trips.clear();
    trips.shrink_to_fit();
    f.impl_->llt.compute(mat);
    if (f.impl_->llt.info() != Eigen::Success) return error::MatrixError(mv::SingularNetwork{});
    // A NaN pivot passes the library's test; refuse every diagonal of the
    // factor that is not positive and finite.
    const auto& lm = f.impl_->llt.matrixL().nestedExpression();
    for (int c = 0; c < lm.outerSize(); ++c) {
      CholMat::InnerIterator it(lm, c);
      if (!it || it.row() != c || !(it.value() > 0.0) || !std::isfinite(it.value()))
        return error::MatrixError(mv::SingularNetwork{});
    }
    if (!lm.isCompressed()) return error::MatrixError(mv::SingularNetwork{});
    f.impl_->col_ptr = lm.outerIndexPtr();
    f.impl_->row_idx = lm.innerIndexPtr();
    f.impl_->val = lm.valuePtr();
    const auto& p = f.impl_->llt.permutationP().indices();
    f.impl_->perm.assign(p.data(), p.data() + p.size());
    if (f.impl_->perm.size() != r) {
      f.impl_->perm.resize(r);
      for (std::size_t i = 0; i < r; ++i) f.impl_->perm[i] = int(i);
    }
  } catch (const std::bad_alloc&) {
    return error::MatrixError(mv::SingularNetwork{});
  }
  return f;
}

error::MatrixResult<SensitivityMatrices> compute_ptdf_lodf(tx::indexed::IndexedView view,
                                                           const SensitivityOptions& opts) {
  const double tol = opts.drop_tolerance;
  if (!std::isfinite(tol) || tol < 0.0)
    return error::MatrixError(mv::InvalidSensitivityOptions{
        "drop_tolerance must be finite and nonnegative, got " + core::num::plain(tol)});
  if (auto e = tx::indexed::check_islands_grounded(view)) return error::MatrixError(std::move(*e));
  std::vector<std::size_t> refs = tx::indexed::reference_bus_indices(view);
  MatrixBuildOptions bo;
  bo.skip_zero_impedance = false;
  auto opsr = laplacian::incidence_and_susceptances(view, opts.formula, bo);
  if (!opsr) return std::move(opsr).error();
  const SensitivityOperators& ops = opsr.value();
  refs = laplacian::sorted_unique(std::move(refs));
  const std::size_t n = ops.incidence.n_rows;
  const std::size_t m = ops.susceptances.size();
  const std::size_t r = n > refs.size() ? n - refs.size() : 0;

  bool dense;
  switch (opts.solver) {
    case SensitivitySolver::Dense:
      dense = true;
      break;
    case SensitivitySolver::Sparse:
      dense = false;
      break;
    case SensitivitySolver::Auto:
    default:
      dense = auto_takes_dense(r, m, n, opts.dense_threshold);
      break;
  }

  SensitivityMatrices out;
  out.drop_tolerance = tol;
  out.dense_threshold = opts.dense_threshold;
  out.reduced_bus_count = r;
  out.solver = opts.solver;
  std::vector<std::size_t> from, to;
  branch_endpoints(ops.incidence, from, to);

  if (dense) {
    auto d = dense_ptdf(ops, refs);
    if (!d) return std::move(d).error();
    out.method = d.value().method;
    out.ptdf = sparsify_dense(d.value().values, m, n, tol, out.ptdf_report);
    const std::vector<bool> bridges = bridge_branches(n, from, to);
    out.lodf =
        lodf_from_dense_ptdf(d.value().values, m, n, from, to, bridges, tol, out.lodf_report);
    return out;
  }

  for (std::size_t l = 0; l < m; ++l) {
    const double b = ops.susceptances[l];
    if (!(b > 0.0) || !std::isfinite(b))
      return error::MatrixError(mv::InvalidSensitivityOptions{
          "the sparse sensitivity solver requires positive finite branch susceptances; branch " +
          core::num::u64_text(l) + " has " + core::num::plain(b) +
          "; use solver=dense for nonsingular indefinite cases"});
  }
  {
    const SparseMatrix bm = laplacian::weighted_laplacian(ops.incidence, ops.susceptances);
    const SparseMatrix g = laplacian::ground_with(bm, refs);
    auto fr = factor_grounded(g);
    if (!fr) return std::move(fr).error();
    const GroundedFactor& factor = fr.value();
    triplet::CooBuilder pc(m, n, 0);
    Keeper pk{pc, tol};
    sparse_ptdf_chunked(ops, refs, factor, pk, from, to);
    out.ptdf = std::move(pc).to_csr();
    out.ptdf_report = {m, n, pk.stored, pk.dropped};
    triplet::CooBuilder lc(m, m, 0);
    Keeper lk{lc, tol};
    sparse_lodf_chunked(ops, refs, factor, lk, from, to);
    out.lodf = std::move(lc).to_csr();
    out.lodf_report = {m, m, lk.stored, lk.dropped};
  }
  out.method = SensitivityMethod::SparseCholesky;
  return out;
}

}  // namespace kelvane::matrix::sensitivity
