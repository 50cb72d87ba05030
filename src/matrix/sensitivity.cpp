#include "matrix/sensitivity.hpp"

#define EIGEN_DONT_PARALLELIZE
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "core/num/format.hpp"
#include "matrix/dense/kernels.hpp"
#include "matrix/transfer_rows.hpp"

namespace kelvane::matrix::sensitivity {
namespace {

namespace mv = error::variant;
constexpr double kEps = 2.220446049250313e-16;  // 2^-52
constexpr std::size_t kBlock = 32;
constexpr std::size_t kNone = ~std::size_t{0};
// Rows built from the inverse whose cancellation bound exceeds this share
// of the largest entry are solved directly, and so are the rows of branches
// whose transfer denominator 1 - H_k is below kNearIsland in magnitude (their
// LODF column divides by it).
constexpr double kInverseTrust = 1e-14;
constexpr double kNearIsland = 0.05;

std::size_t sat_mul(std::size_t a, std::size_t b) {
  std::size_t out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::size_t>::max() : out;
}
std::size_t sat_add(std::size_t a, std::size_t b) {
  std::size_t out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::size_t>::max() : out;
}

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

// Where the rows of one matrix go: into its compressed rows, or, with a
// sink, to the sink one row at a time (the row pointers then stay zero).
struct RowOut {
  SparseMatrix& s;
  SensitivityRowSink* sink = nullptr;
  std::size_t handed = 0;
  // Row l, the row after the previous one put: `count` entries.
  void put_row(std::size_t l, const std::size_t* cols, const double* values, std::size_t count) {
    if (sink == nullptr) {
      s.inner.insert(s.inner.end(), cols, cols + count);
      s.values.insert(s.values.end(), values, values + count);
      s.outer[l + 1] = s.inner.size();
      return;
    }
    sink->row(l, cols, values, count);
    handed += count;
  }
  std::size_t stored() const { return sink == nullptr ? s.nnz() : handed; }
  // The arrays are sized once when the count is known (growing them would
  // leave the outgrown copies with the allocator while the caller builds
  // its own copy); a sink is told the count instead.
  void expect(std::optional<std::size_t> entries) {
    if (sink != nullptr) {
      sink->begin(s.n_rows, s.n_cols, entries);
    } else if (entries) {
      s.inner.reserve(*entries);
      s.values.reserve(*entries);
    }
  }
};

// The entries of a row of `count` values with |v| > tol into cols / values
// (column col_of[i] for value i, or i itself without col_of), without
// branches; the other values that are nonzero or NaN are counted in
// `dropped`. Returns the entry count.
std::size_t compact_row(const double* row, std::size_t count, const std::size_t* col_of,
                        double tol, std::size_t* __restrict cols, double* __restrict values,
                        std::size_t& dropped) {
  std::size_t c = 0, lost = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = row[i];
    const bool keep = std::fabs(v) > tol;
    cols[c] = col_of ? col_of[i] : i;
    values[c] = v;
    c += keep;
    lost += std::size_t(!keep && (v != 0.0 || std::isnan(v)));
  }
  dropped += lost;
  return c;
}

bool islanding(bool bridge, double d) {
  return bridge || std::fabs(d) < 1e-9;
}

// The LODF rows of a dense PTDF: row l holds the transfer values
// (row[f_k] - row[t_k]) / d_k of PTDF row l over every branch k that is
// not islanding, and the -1 diagonal. Each row's numerators are made
// again for its count and for its compaction.
struct DenseLodfRows {
  const std::vector<std::size_t>& f;
  const std::vector<std::size_t>& t;
  const std::vector<double>& d;
  const std::vector<char>& isl;
  double tol;
  // Transfer columns taken from elsewhere: column own[q] reads its transfer
  // value of row l at cols[l * own.size() + q].
  const std::vector<std::size_t>& own;
  const std::vector<double>& cols;
  const dense::Kernels& kern;
  std::vector<std::size_t> kept_cols;
  std::vector<double> kept_values;

  // Per column, bounds on the magnitude of a transfer value's numerator:
  // above `above[k]` the value is stored, below `below[k]` it is not, and
  // in between (or where a bound is NaN) only the division tells.
  std::vector<double> above, below;

  // The bounds, 2^-40 apart from tol |d_k| on either side (far beyond the
  // rounding of the product, of the bounds and of the division). They are
  // left NaN where the product or tol is not a normal number.
  void bound_columns() {
    const std::size_t m = f.size();
    above.assign(m, std::numeric_limits<double>::quiet_NaN());
    below.assign(m, std::numeric_limits<double>::quiet_NaN());
    constexpr double kMargin = 0x1p-40, kLow = 0x1p-1000, kHigh = 0x1p1000;
    if (!(tol >= kLow)) return;
    for (std::size_t k = 0; k < m; ++k) {
      const double x = tol * std::fabs(d[k]);
      if (isl[k]) {
        below[k] = std::numeric_limits<double>::infinity();
      } else if (x >= kLow && x <= kHigh) {
        above[k] = x * (1.0 + kMargin);
        below[k] = x * (1.0 - kMargin);
      }
    }
  }
  // Whether column k stores the transfer numerator x (bound_columns
  // first).
  bool stores(std::size_t k, double x) const {
    const double a = std::fabs(x);
    if (a > above[k]) return true;
    return !(a < below[k]) && !isl[k] && std::fabs(x / d[k]) > tol;
  }
  dense::TransferColumns columns() const {
    return {d.data(), isl.data(), above.data(), below.data(), tol};
  }
  // The transfer numerators of row l into `x`: row[f_k] - row[t_k] for
  // every branch k, except in the columns taken from elsewhere (other than
  // l itself), which take their value from `cols`.
  std::vector<double> x;
  void numerators(std::size_t l, const double* row) {
    const std::size_t m = f.size();
    x.resize(m);
    double* __restrict out = x.data();
    const std::size_t* __restrict fk = f.data();
    const std::size_t* __restrict tk = t.data();
    for (std::size_t k = 0; k < m; ++k) out[k] = row[fk[k]] - row[tk[k]];
    const double* taken = cols.data() + l * own.size();
    for (std::size_t q = 0; q < own.size(); ++q)
      if (own[q] != l) out[own[q]] = taken[q];
  }
  // How many entries row l stores (bound_columns first): its numerators
  // compared with their column's bounds (the division only where the
  // bounds do not tell), the diagonal's count put right.
  std::size_t stored(std::size_t l, const double* row) {
    numerators(l, row);
    const std::size_t count = kern.transfer_count(columns(), x.data(), f.size());
    return count - std::size_t(stores(l, x[l])) + 1;
  }
  // Row l's stored entries into kept_cols / kept_values; the values dropped
  // (nonzero or NaN) are counted. Returns the entry count. Each transfer
  // value is made as it is compacted, the -1 diagonal between the columns
  // before and after it.
  std::size_t compact(std::size_t l, const double* row, std::size_t& dropped) {
    const std::size_t m = f.size();
    kept_cols.resize(m);
    kept_values.resize(m);
    std::size_t* kc = kept_cols.data();
    double* kv = kept_values.data();
    numerators(l, row);
    const dense::TransferColumns at = columns();
    std::size_t lost = 0;
    std::size_t c = kern.transfer_compact(at, x.data(), 0, l, kc, kv, lost);
    kc[c] = l;
    kv[c] = -1.0;
    ++c;
    c += kern.transfer_compact(at, x.data(), l + 1, m, kc + c, kv + c, lost);
    dropped += lost;
    return c;
  }
};

// Row l of the LODF reads row l of the PTDF only, except in the columns of
// the branches listed in `own` (rows solved directly, with susceptance
// b_k), whose transfer values come from their own row by symmetry:
// T_k[l] = b_l / b_k (PTDF[k, f_l] - PTDF[k, t_l]). With a sink, the PTDF
// rows are handed back to the system as they are used.
SparseMatrix lodf_from_dense_ptdf(DensePtdf& p, std::size_t m, std::size_t n,
                                  const std::vector<std::size_t>& from,
                                  const std::vector<std::size_t>& to,
                                  const std::vector<bool>& bridges, double tol,
                                  SparsityReport& report, SensitivityRowSink* sink,
                                  const std::vector<std::size_t>& own,
                                  const std::vector<double>& b) {
  std::vector<double> d(m);
  std::vector<char> isl(m);
  for (std::size_t k = 0; k < m; ++k) {
    const double h = p.entry(k, from[k]) - p.entry(k, to[k]);
    d[k] = 1.0 - h;
    isl[k] = islanding(bridges[k], d[k]);
  }
  // The columns of the rows solved directly, laid out by LODF row (row l's
  // values side by side), in tiles of rows so that the writes stay cached.
  std::vector<std::size_t> used_own;
  for (std::size_t k : own)
    if (!isl[k]) used_own.push_back(k);
  const std::size_t used = used_own.size();
  std::vector<double> cols(used * m), work(n);
  constexpr std::size_t kTile = 64;
  for (std::size_t l0 = 0; l0 < m; l0 += kTile) {
    const std::size_t l1 = std::min(m, l0 + kTile);
    for (std::size_t q = 0; q < used; ++q) {
      const std::size_t k = used_own[q];
      const double* row = p.row(k, work.data());
      for (std::size_t l = l0; l < l1; ++l)
        cols[l * used + q] = b[l] / b[k] * (row[from[l]] - row[to[l]]);
    }
  }
  SparseMatrix s;
  s.n_rows = s.n_cols = m;
  s.outer.assign(m + 1, 0);
  // A counting pass gives the entry count in advance.
  RowOut out{s, sink};
  DenseLodfRows rows{from, to, d, isl, tol, used_own, cols, dense::kernels(), {}, {}, {}, {}, {}};
  rows.bound_columns();
  std::size_t kept = 0;
  for (std::size_t l = 0; l < m; ++l) kept += rows.stored(l, p.row(l, work.data()));
  out.expect(kept);
  for (std::size_t l = 0; l < m; ++l) {
    const std::size_t c = rows.compact(l, p.row(l, work.data()), report.dropped);
    out.put_row(l, rows.kept_cols.data(), rows.kept_values.data(), c);
    if (sink != nullptr) p.done_before(l + 1);
  }
  report.rows = report.cols = m;
  report.stored = out.stored();
  return s;
}

// Reduced indices of both ends of every branch; a reference end reads the
// zero kept in slot r of a reduced work vector.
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
};

// The sparse path. Row l of the PTDF is G^-1 b_l (e_f - e_t) over the
// reduced buses, so blocks of branches are solved against the one factor
// and each solved column gives a PTDF row and, with the transfer
// denominators, the LODF row, both straight into compressed rows. A block
// is solved row-major in the factor's order (the c right-hand sides of one
// factor row side by side), so the transfer values of every branch come
// out of two rows of the solution at a time.
void sparse_rows(const SensitivityOperators& ops, const std::vector<std::size_t>& refs,
                 const GroundedFactor& factor, const std::vector<std::size_t>& from,
                 const std::vector<std::size_t>& to, double tol, SensitivityWant want,
                 SensitivityRowSink* ptdf_sink, SensitivityRowSink* lodf_sink,
                 SensitivityMatrices& out) {
  const std::size_t n = ops.incidence.n_rows;
  const std::size_t m = ops.susceptances.size();
  const std::vector<double>& b = ops.susceptances;
  const std::vector<std::size_t> red = reduced_of(n, refs);
  std::vector<std::size_t> nonref;
  for (std::size_t i = 0; i < n; ++i)
    if (red[i] != kNone) nonref.push_back(i);
  const std::size_t r = factor.size();
  const Ends ends(from, to, red, r);
  const BridgeSides sides = bridge_sides(n, from, to, refs);
  const bool want_ptdf = want != SensitivityWant::Lodf;
  const bool want_lodf = want != SensitivityWant::Ptdf;

  SparseMatrix& ptdf = out.ptdf;
  ptdf.n_rows = m;
  ptdf.n_cols = n;
  ptdf.outer.assign(m + 1, 0);
  SparseMatrix& lodf = out.lodf;
  lodf.n_rows = lodf.n_cols = m;
  lodf.outer.assign(m + 1, 0);
  std::size_t ptdf_dropped = 0, lodf_dropped = 0;

  // The factor row of every reduced bus, r standing for a reference end
  // (row r of the block stays zero), and of both ends of every branch.
  std::vector<std::size_t> at(r + 1, r);
  for (std::size_t i = 0; i < r; ++i) at[i] = factor.row_of(i);
  std::vector<std::size_t> af(m), ato(m);
  for (std::size_t l = 0; l < m; ++l) {
    af[l] = at[ends.f[l]];
    ato[l] = at[ends.t[l]];
  }

  // Where the LODF reads both ends of every branch in the solved block, and
  // the transfer denominators d_k = 1 - b_k (e_f - e_t)' G^-1 (e_f - e_t).
  constexpr std::size_t c = kTransferCols;
  TransferBranches tb(want_lodf ? m : 0, std::int64_t(r * c));
  std::vector<double> block((r + 1) * c), by_col, full(n), vals, row_values;
  for (std::size_t k = 0; k < tb.m; ++k) {
    tb.from_at[k] = std::int64_t(af[k] * c);
    tb.to_at[k] = std::int64_t(ato[k] * c);
  }
  if (want_lodf && factor.pivoted()) {
    // Without the Cholesky factor's elimination paths, the transfer norms
    // come from solves of the branches' unit transfers, c at a time.
    std::vector<std::size_t> cols;
    for (std::size_t s = 0; s < m; s += c) {
      cols.clear();
      std::fill(block.begin(), block.begin() + std::ptrdiff_t(r * c), 0.0);
      for (std::size_t k = s; k < std::min(s + c, m); ++k) {
        if (sides.bridge[k]) continue;
        const std::size_t q = cols.size();
        cols.push_back(k);
        if (af[k] < r) block[af[k] * c + q] += 1.0;
        if (ato[k] < r) block[ato[k] * c + q] -= 1.0;
      }
      if (cols.empty()) continue;
      factor.solve_rows(block.data(), c);
      for (std::size_t q = 0; q < cols.size(); ++q) {
        const std::size_t k = cols[q];
        tb.d[k] = 1.0 - b[k] * (block[af[k] * c + q] - block[ato[k] * c + q]);
        if (!islanding(false, tb.d[k])) tb.live[k / 8] |= std::uint8_t(1u << (k % 8));
      }
    }
  } else {
    for (std::size_t k = 0; k < tb.m; ++k) {
      if (sides.bridge[k]) continue;
      tb.d[k] = 1.0 - b[k] * factor.transfer_norm(ends.f[k], ends.t[k]);
      if (!islanding(false, tb.d[k])) tb.live[k / 8] |= std::uint8_t(1u << (k % 8));
    }
  }
  // The entry count is not known in advance.
  RowOut pout{ptdf, ptdf_sink};
  RowOut lout{lodf, lodf_sink};
  if (pout.sink) pout.expect(std::nullopt);
  if (lout.sink) lout.expect(std::nullopt);

  // The block row-major in the factor's order (c right-hand sides per
  // factor row, as the solve wants them, and a zero row r for a reference
  // end); the PTDF rows of a block by columns in reduced order; the LODF
  // rows of a block as they are gathered.
  static_assert(kBlock == kTransferCols);
  std::vector<std::size_t> idx, kept(c), row_cols;
  if (want_ptdf) {
    by_col.resize(r * c);
    row_values.resize(r);
    row_cols.resize(r);
  }
  const std::size_t stride = TransferBranches::padded(m);
  if (want_lodf) {
    vals.resize(c * stride);
    idx.resize(c * stride);
  }
  for (std::size_t s = 0; s < m; s += kBlock) {
    const std::size_t e = std::min(s + kBlock, m);
    std::fill(block.begin(), block.begin() + std::ptrdiff_t(r * c), 0.0);
    bool solve = false;
    for (std::size_t l = s; l < e; ++l) {
      if (sides.rows[l].exact) continue;
      solve = true;
      if (af[l] < r) block[af[l] * c + (l - s)] += b[l];
      if (ato[l] < r) block[ato[l] * c + (l - s)] -= b[l];
    }
    if (solve) factor.solve_rows(block.data(), c);
    for (std::size_t l = s; l < e; ++l) {
      if (!sides.rows[l].exact) continue;
      sides.exact_row(l, full.data());
      for (std::size_t i = 0; i < r; ++i) block[at[i] * c + (l - s)] = full[nonref[i]];
    }
    const std::size_t cnt = e - s;
    if (want_ptdf) {
      for (std::size_t i = 0; i < r; ++i) {
        const double* src = block.data() + at[i] * c;
        for (std::size_t q = 0; q < cnt; ++q) by_col[q * r + i] = src[q];
      }
      for (std::size_t l = s; l < e; ++l) {
        const std::size_t kept_here =
            compact_row(by_col.data() + (l - s) * r, r, nonref.data(), tol, row_cols.data(),
                        row_values.data(), ptdf_dropped);
        pout.put_row(l, row_cols.data(), row_values.data(), kept_here);
      }
    }
    if (want_lodf) {
      transfer_rows(tb, block.data(), s, cnt, tol, {idx.data(), vals.data(), stride, kept.data()},
                    lodf_dropped);
      for (std::size_t q = 0; q < cnt; ++q)
        lout.put_row(s + q, idx.data() + q * stride, vals.data() + q * stride, kept[q]);
    }
    // Sized once from the first block, so that the arrays rarely move.
    if (s == 0 && e < m && ptdf_sink == nullptr && lodf_sink == nullptr) {
      auto reserve = [&](SparseMatrix& x, std::size_t cap) {
        const std::size_t est = std::min(cap, x.nnz() / e * m + x.nnz() / e * m / 50 + m);
        x.inner.reserve(est);
        x.values.reserve(est);
      };
      if (want_ptdf) reserve(ptdf, sat_mul(m, r));
      if (want_lodf) reserve(lodf, sat_mul(m, m));
    }
  }
  if (want_ptdf) out.ptdf_report = {m, n, pout.stored(), ptdf_dropped};
  if (want_lodf) out.lodf_report = {m, m, lout.stored(), lodf_dropped};
}

}  // namespace

// Arrays of at least this many bytes are mapped from the operating system.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

DenseArray& DenseArray::operator=(DenseArray&& o) noexcept {
  if (this != &o) {
    release();
    p_ = o.p_;
    n_ = o.n_;
    mapped_ = o.mapped_;
    discarded_ = o.discarded_;
    o.p_ = nullptr;
    o.n_ = 0;
    o.mapped_ = false;
    o.discarded_ = 0;
  }
  return *this;
}

void DenseArray::release() noexcept {
  if (p_ != nullptr) {
    if (mapped_)
      ::munmap(p_, n_ * sizeof(double));
    else
      ::operator delete(p_);
  }
  p_ = nullptr;
  n_ = 0;
  mapped_ = false;
  discarded_ = 0;
}

void DenseArray::discard_prefix(std::size_t count) noexcept {
  if (!mapped_ || p_ == nullptr) return;
  static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  const std::size_t bytes = std::min(count, n_) * sizeof(double) / page * page;
  // In steps of at least a megabyte, so that the calls stay few.
  if (bytes < discarded_ + (std::size_t{1} << 20) && bytes < n_ * sizeof(double) / page * page)
    return;
  if (bytes <= discarded_) return;
  char* base = reinterpret_cast<char*>(p_);
  if (::madvise(base + discarded_, bytes - discarded_, MADV_DONTNEED) == 0) discarded_ = bytes;
}

void DenseArray::discard_range(std::size_t first, std::size_t count) noexcept {
  if (!mapped_ || p_ == nullptr || first >= n_) return;
  static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  const std::size_t lo = (first * sizeof(double) + page - 1) / page * page;
  const std::size_t hi = std::min(first + count, n_) * sizeof(double) / page * page;
  if (hi > lo) ::madvise(reinterpret_cast<char*>(p_) + lo, hi - lo, MADV_DONTNEED);
}

namespace {

// The values and bytes of a rows x cols array; a size that cannot be
// represented throws AllocationFailure naming the array.
std::pair<std::size_t, std::size_t> array_size(std::size_t rows, std::size_t cols,
                                               const char* what) {
  std::size_t count, bytes;
  if (__builtin_mul_overflow(rows, cols, &count) ||
      __builtin_mul_overflow(count, sizeof(double), &bytes) ||
      count > std::vector<double>().max_size())
    throw AllocationFailure(std::string("cannot reserve the ") + what + " (" +
                            std::to_string(rows) + " x " + std::to_string(cols) +
                            " values): the size overflows");
  return {count, bytes};
}

AllocationFailure refused(std::size_t bytes, const char* what) {
  return AllocationFailure(std::string("cannot reserve the ") + what + " (" +
                           std::to_string(bytes) + " bytes)");
}

}  // namespace

// A zeroed array of `count` doubles; an unrepresentable size or a refusal
// of the allocator becomes AllocationFailure naming the array.
DenseArray zeroed_array(std::size_t rows, std::size_t cols, const char* what) {
  const auto [count, bytes] = array_size(rows, cols, what);
  DenseArray out;
  if (count == 0) return out;
  if (bytes >= kMappedBytes) {
    // Fresh anonymous pages read as zero.
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw refused(bytes, what);
    // Large pages where the system grants them: far fewer faults on first
    // touch and fewer translation misses in the blocked products.
    ::madvise(p, bytes, MADV_HUGEPAGE);
    out.p_ = static_cast<double*>(p);
    out.mapped_ = true;
  } else {
    try {
      out.p_ = static_cast<double*>(::operator new(bytes));
    } catch (const std::bad_alloc&) {
      throw refused(bytes, what);
    }
    std::fill_n(out.p_, count, 0.0);
  }
  out.n_ = count;
  return out;
}

DenseArray reshaped_array(DenseArray&& from, std::size_t rows, std::size_t cols,
                          const char* what) {
  const auto [count, bytes] = array_size(rows, cols, what);
  if (!from.mapped_ || from.p_ == nullptr || bytes < kMappedBytes) {
    from.release();
    return zeroed_array(rows, cols, what);
  }
  const std::size_t old_bytes = from.n_ * sizeof(double);
  void* p = ::mremap(from.p_, old_bytes, bytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) {
    from.release();
    throw refused(bytes, what);
  }
  if (bytes > old_bytes) ::madvise(p, bytes, MADV_HUGEPAGE);
  DenseArray out;
  out.p_ = static_cast<double*>(p);
  out.n_ = count;
  out.mapped_ = true;
  from.p_ = nullptr;
  from.n_ = 0;
  from.mapped_ = false;
  from.discarded_ = 0;
  return out;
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
  return bridge_sides(n, from, to, {}).bridge;
}

namespace {

// Half-edge 2k leaves from[k], 2k + 1 leaves to[k]; each bus keeps its
// half-edges in a list, the most recently added first.
struct HalfEdges {
  std::vector<std::size_t> head, next, target;
  HalfEdges(std::size_t n, const std::vector<std::size_t>& from,
            const std::vector<std::size_t>& to)
      : head(n, kNone), next(2 * from.size(), kNone), target(2 * from.size()) {
    for (std::size_t k = 0; k < from.size(); ++k) {
      next[2 * k] = head[from[k]];
      head[from[k]] = 2 * k;
      target[2 * k] = to[k];
      target[2 * k + 1] = from[k];
      next[2 * k + 1] = head[to[k]];
      head[to[k]] = 2 * k + 1;
    }
  }
};

// A depth-first search of every island, in bus order of the roots, with
// discovery numbers and low points (the smallest discovery number reached
// from a bus's subtree by a branch other than the one entering the bus).
// `found(h, w)` as half-edge h leads to bus w first (h is kNone for a root),
// `back(h, v, w)` as h leads from v back to a bus w found before it, and
// `done(v, entered, parent, count)` as bus v, entered by half-edge
// `entered`, is finished (parent kNone for a root; count buses found by
// then).
template <class Found, class Back, class Done>
void low_point_search(const HalfEdges& g, std::vector<std::size_t>& disc,
                      std::vector<std::size_t>& low, Found&& found, Back&& back, Done&& done) {
  const std::size_t n = g.head.size();
  disc.assign(n, kNone);
  low.assign(n, 0);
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
    found(kNone, root);
    stack.push_back({root, kNone, g.head[root]});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.pos != kNone) {
        const std::size_t h = f.pos;
        f.pos = g.next[h];
        if (f.entered != kNone && h == (f.entered ^ 1)) continue;
        const std::size_t w = g.target[h];
        if (disc[w] == kNone) {
          disc[w] = low[w] = counter++;
          found(h, w);
          stack.push_back({w, h, g.head[w]});
        } else {
          back(h, f.bus, w);
          low[f.bus] = std::min(low[f.bus], disc[w]);
        }
        continue;
      }
      const Frame was = f;
      stack.pop_back();
      const std::size_t parent = stack.empty() ? kNone : stack.back().bus;
      if (parent != kNone) low[parent] = std::min(low[parent], low[was.bus]);
      done(was.bus, was.entered, parent, counter);
    }
  }
}

}  // namespace

BridgeSides bridge_sides(std::size_t n, const std::vector<std::size_t>& from,
                         const std::vector<std::size_t>& to, const std::vector<std::size_t>& refs) {
  const std::size_t m = from.size();
  BridgeSides out;
  out.bridge.assign(m, false);
  out.rows.assign(m, {});
  std::vector<std::size_t>& disc = out.disc;
  out.island.assign(n, 0);
  std::vector<std::size_t> low, end(n, 0), island_end(n, 0);
  std::vector<std::size_t> child_of;  // (branch, child bus) of every bridge found
  std::size_t island = 0;
  low_point_search(
      HalfEdges(n, from, to), disc, low,
      [&](std::size_t h, std::size_t w) {
        if (h == kNone) island = disc[w];
        out.island[w] = island;
      },
      [](std::size_t, std::size_t, std::size_t) {},
      [&](std::size_t v, std::size_t entered, std::size_t parent, std::size_t count) {
        end[v] = count;
        if (parent == kNone) {
          island_end[island] = count;
        } else if (disc[parent] < low[v]) {
          out.bridge[entered / 2] = true;
          child_of.push_back(entered / 2);
          child_of.push_back(v);
        }
      });
  if (refs.empty() || n == 0) return out;
  // References counted by discovery number: below[k] = references with a
  // discovery number under k.
  std::vector<std::size_t> below(n + 1, 0);
  for (std::size_t ref : refs)
    if (ref < n) below[disc[ref] + 1] = 1;
  for (std::size_t k = 0; k < n; ++k) below[k + 1] += below[k];
  for (std::size_t q = 0; q < child_of.size(); q += 2) {
    const std::size_t k = child_of[q], c = child_of[q + 1];
    const std::size_t isl = out.island[c];
    // An island is one contiguous range of discovery numbers, starting at
    // its root's.
    const std::size_t island_refs = below[island_end[isl]] - below[isl];
    const std::size_t inside = below[end[c]] - below[disc[c]];
    if (island_refs == 0 || (inside != 0 && inside != island_refs)) continue;
    BridgeSides::Row& row = out.rows[k];
    row.exact = true;
    row.lo = disc[c];
    row.hi = end[c];
    row.island = isl;
    // One unit leaving the child's side crosses from the to bus to the from
    // bus when the child is the to bus.
    const double out_of_child = c == to[k] ? -1.0 : 1.0;
    row.inside = inside == 0;
    row.value = row.inside ? out_of_child : -out_of_child;
  }
  return out;
}

std::vector<std::uint32_t> block_attachments(std::size_t n, const std::vector<std::size_t>& from,
                                             const std::vector<std::size_t>& to) {
  const std::size_t m = from.size();
  std::vector<std::uint32_t> key(n);
  for (std::size_t i = 0; i < n; ++i) key[i] = std::uint32_t(i);
  if (n == 0 || m == 0 || n > UINT32_MAX) return key;
  // The branches met are stacked; a block is taken off the stack when a
  // bus's low point does not reach above its parent.
  const HalfEdges g(n, from, to);
  std::vector<std::size_t> disc, low, block_of(m, kNone), met, sizes;
  low_point_search(
      g, disc, low, [&](std::size_t h, std::size_t) {
        if (h != kNone) met.push_back(h / 2);
      },
      [&](std::size_t h, std::size_t v, std::size_t w) {
        if (disc[w] < disc[v]) met.push_back(h / 2);
      },
      [&](std::size_t v, std::size_t entered, std::size_t parent, std::size_t) {
        if (parent == kNone || low[v] < disc[parent]) return;
        const std::size_t id = sizes.size(), last = entered / 2;
        std::size_t size = 0;
        for (bool more = true; more;) {
          const std::size_t k = met.back();
          met.pop_back();
          block_of[k] = id;
          ++size;
          more = k != last;
        }
        sizes.push_back(size);
      });
  if (sizes.empty()) return key;
  const std::size_t main = std::size_t(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
  // The buses off the block, each reached from the one block bus it hangs
  // from without crossing the block.
  std::vector<char> in_main(n, 0), seen(n, 0);
  for (std::size_t k = 0; k < m; ++k)
    if (block_of[k] == main) in_main[from[k]] = in_main[to[k]] = 1;
  std::vector<std::size_t> queue;
  for (std::size_t a = 0; a < n; ++a) {
    if (!in_main[a]) continue;
    queue.assign(1, a);
    while (!queue.empty()) {
      const std::size_t v = queue.back();
      queue.pop_back();
      for (std::size_t h = g.head[v]; h != kNone; h = g.next[h]) {
        const std::size_t w = g.target[h];
        if (block_of[h / 2] == main || in_main[w] || seen[w]) continue;
        seen[w] = 1;
        key[w] = std::uint32_t(a);
        queue.push_back(w);
      }
    }
  }
  return key;
}

double BridgeSides::exact_entry(std::size_t l, std::size_t i) const {
  const Row& row = rows[l];
  const bool in_sub = disc[i] >= row.lo && disc[i] < row.hi;
  return island[i] == row.island && in_sub == row.inside ? row.value : 0.0;
}

void BridgeSides::exact_row(std::size_t l, double* out) const {
  for (std::size_t i = 0; i < disc.size(); ++i) out[i] = exact_entry(l, i);
}

namespace {

// Direct solves of PTDF rows over the reduced buses: row l is
// G^-1 b_l (e_f - e_t), with the accuracy of one solve against the factor.
struct DirectRows {
  const dense::Kernels& kern;
  DenseArray& a;  // the factor
  std::size_t r;
  const std::vector<std::size_t>& piv;    // empty for Cholesky
  const std::vector<std::size_t>& where;  // the factor row of every reduced bus
  const std::vector<std::size_t>& red;
  const std::vector<std::size_t>& from;
  const std::vector<std::size_t>& to;
  const std::vector<double>& b;

  // Lays the right-hand sides of `branches` in the columns of an r x k
  // array (leading dimension ld, zeroed), in ascending order of their first
  // nonzero row in the factor's order (the forward substitution skips the
  // zeros above it), and solves them; `branches` is left in that order.
  // The first factor row of branch l's right-hand side (r when it is zero).
  std::size_t first_of(std::size_t l) const {
    const std::size_t x = red[from[l]] == kNone ? r : where[red[from[l]]];
    const std::size_t y = red[to[l]] == kNone ? r : where[red[to[l]]];
    return b[l] == 0.0 ? r : std::min(x, y);
  }
  void by_first_row(std::vector<std::size_t>& branches) const {
    std::stable_sort(branches.begin(), branches.end(),
                     [&](std::size_t x, std::size_t y) { return first_of(x) < first_of(y); });
  }
  void solve(std::vector<std::size_t>& branches, double* block, std::size_t ld) const {
    const std::size_t k = branches.size();
    std::vector<std::size_t> first(k);
    by_first_row(branches);
    for (std::size_t q = 0; q < k; ++q) {
      const std::size_t l = branches[q];
      first[q] = first_of(l);
      if (first[q] == r) continue;
      double* col = block + q * ld;
      if (red[from[l]] != kNone) col[red[from[l]]] += b[l];
      if (red[to[l]] != kNone) col[red[to[l]]] -= b[l];
    }
    if (piv.empty())
      kern.cholesky_solve(r, a.data(), r, k, block, ld, first.data());
    else
      kern.lu_solve(r, a.data(), r, piv.data(), k, block, ld, first.data());
  }

  // Every row, solved in the rows of the m x n PTDF itself (read as the
  // columns of an r x m array with leading dimension n), then put back in
  // branch order and spread over the n buses.
  void all_rows(double* p, std::size_t m, std::size_t n) const {
    std::vector<std::size_t> order(m);
    for (std::size_t l = 0; l < m; ++l) order[l] = l;
    solve(order, p, n);
    // The solved row of branch order[q] sits at q. Each cycle of the
    // permutation is followed carrying one row.
    std::vector<double> carry(r);
    std::vector<char> placed(m, 0);
    for (std::size_t q = 0; q < m; ++q) {
      if (placed[q]) continue;
      placed[q] = 1;
      if (order[q] == q) continue;
      std::copy_n(p + q * n, r, carry.data());
      for (std::size_t d = order[q]; d != q; d = order[d]) {
        std::swap_ranges(carry.data(), carry.data() + r, p + d * n);
        placed[d] = 1;
      }
      std::copy_n(carry.data(), r, p + q * n);
    }
    for (std::size_t l = 0; l < m; ++l) spread(p + l * n, n);
  }

  // A row over the reduced buses, spread in place over the n buses, right
  // to left (a bus's reduced index never exceeds its own).
  void spread(double* row, std::size_t n) const {
    for (std::size_t i = n; i-- > 0;) row[i] = red[i] == kNone ? 0.0 : row[red[i]];
  }
};

// Below this reduced size, with fewer branches than reduced buses, or after
// elimination (whose inverse is not accurate enough for the LODF of nearly
// islanding branches), every row is solved directly.
constexpr std::size_t kInverseMin = 256;
// Fewer direct rows than this are solved by the dense solve alone.
constexpr std::size_t kScheduledMin = 2 * kBlock;

}  // namespace

// The rows made from the inverse X of G: row l is b_l (X e_f - X e_t) over
// the reduced buses (the zero column for a reference end), a difference of
// two columns of the (symmetric) inverse, with zeros in the reference
// columns and for a zero susceptance; the rows solved directly and the
// exact rows are held or made as they are.
struct DensePtdf::Inverse {
  std::size_t r = 0, n = 0;
  DenseArray x;
  // The runs of non-reference buses: bus i of a run has reduced index
  // i - shift.
  struct Run {
    std::size_t start, end, shift;
  };
  std::vector<Run> runs;
  std::vector<std::size_t> ref_buses, red;
  // Per branch, the reduced index of each end (r for a reference end).
  std::vector<std::size_t> f, t;
  std::vector<double> b, zero;
  BridgeSides sides;
  // The rows solved directly, spread over the n buses, and the slot of
  // every branch's row among them (kNone for the others).
  DenseArray solved;
  std::vector<std::size_t> slot;
  // Per column of x, the last row made from it (kNone for none); the
  // columns whose last row has been passed on are handed back.
  std::vector<std::size_t> last;
  std::vector<char> gone;
  std::size_t passed = 0;
  // Per branch whose row is made from x, how many of its values exceed
  // `counted_above` in magnitude (NaN when nothing was counted).
  std::vector<std::size_t> kept;
  double counted_above = std::numeric_limits<double>::quiet_NaN();

  const double* column(std::size_t j) const { return j == r ? zero.data() : x.data() + j * r; }
  // Entry (l, j) as the inverse gives it.
  double inverse_entry(std::size_t l, std::size_t j) const {
    const double bl = b[l];
    if (bl == 0.0 || red[j] == kNone) return 0.0;
    return bl * (column(f[l])[red[j]] - column(t[l])[red[j]]);
  }
  const double* row(std::size_t l, double* out) const {
    if (slot[l] != kNone) return solved.data() + slot[l] * n;
    if (sides.rows[l].exact) {
      sides.exact_row(l, out);
      return out;
    }
    const double bl = b[l];
    if (bl == 0.0) {
      std::fill_n(out, n, 0.0);
      return out;
    }
    const double* xf = column(f[l]);
    const double* xt = column(t[l]);
    for (const Run& run : runs) {
      double* __restrict o = out + run.start;
      const double* a = xf + (run.start - run.shift);
      const double* c = xt + (run.start - run.shift);
      for (std::size_t i = 0; i < run.end - run.start; ++i) o[i] = bl * (a[i] - c[i]);
    }
    for (std::size_t i : ref_buses) out[i] = 0.0;
    return out;
  }
  // The rows made from x, and so the columns each reads last.
  bool reads_x(std::size_t l) const {
    return slot[l] == kNone && !sides.rows[l].exact && b[l] != 0.0;
  }
  // Row l (made from x) as compact_row gives it, made and compacted in one
  // step: the entries with |v| > tol into cols / values, the other values
  // that are nonzero or NaN counted in `dropped`. Returns the entry count.
  std::size_t compact_row(std::size_t l, double tol, std::size_t* __restrict cols,
                          double* __restrict values, std::size_t& dropped) const {
    const double bl = b[l];
    const double* xf = column(f[l]);
    const double* xt = column(t[l]);
    std::size_t c = 0, lost = 0;
    for (const Run& run : runs) {
      const double* a = xf + (run.start - run.shift);
      const double* d = xt + (run.start - run.shift);
      for (std::size_t i = 0; i < run.end - run.start; ++i) {
        const double v = bl * (a[i] - d[i]);
        const bool keep = std::fabs(v) > tol;
        cols[c] = run.start + i;
        values[c] = v;
        c += keep;
        lost += std::size_t(!keep && (v != 0.0 || std::isnan(v)));
      }
    }
    dropped += lost;
    return c;
  }
  void find_last_reads() {
    last.assign(r + 1, kNone);
    gone.assign(r, 0);
    for (std::size_t l = 0; l < f.size(); ++l)
      if (reads_x(l)) last[f[l]] = last[t[l]] = l;
  }
  // Rows before l are read no more: the columns no later row reads go back
  // to the system, with the pages they share with a neighbour gone before.
  void pass_before(std::size_t l) {
    for (; passed < l; ++passed) {
      for (const std::size_t c : {f[passed], t[passed]}) {
        if (c >= r || last[c] != passed || gone[c]) continue;
        gone[c] = 1;
        const std::size_t lo = c > 0 && gone[c - 1] ? c - 1 : c;
        const std::size_t hi = c + 1 < r && gone[c + 1] ? c + 2 : c + 1;
        x.discard_range(lo * r, (hi - lo) * r);
      }
    }
  }
  double entry(std::size_t l, std::size_t j) const {
    if (slot[l] != kNone) return solved[slot[l] * n + j];
    if (sides.rows[l].exact) return sides.exact_entry(l, j);
    return inverse_entry(l, j);
  }
};

DensePtdf::DensePtdf() = default;
DensePtdf::~DensePtdf() = default;
DensePtdf::DensePtdf(DensePtdf&&) noexcept = default;
DensePtdf& DensePtdf::operator=(DensePtdf&&) noexcept = default;

const double* DensePtdf::row(std::size_t l, double* work) const {
  return inverse ? inverse->row(l, work) : values.data() + l * n;
}

double DensePtdf::entry(std::size_t l, std::size_t j) const {
  return inverse ? inverse->entry(l, j) : values[l * n + j];
}

void DensePtdf::done_before(std::size_t l) noexcept {
  if (inverse)
    inverse->pass_before(l);
  else
    values.discard_prefix(l * n);
}

namespace {

// Compressed rows of the dense m x n PTDF: |v| > tol stored, other nonzero
// or NaN values counted as dropped. The arrays are sized once from the
// entry count (or a sink is given it), which the rows made from the
// inverse have from the pass that bounds them; the others are counted
// here. With a sink, the rows are handed back to the system as they are
// passed on (the caller reads them no more).
SparseMatrix sparsify_dense(DensePtdf& dense, std::size_t m, std::size_t n, double tol,
                            SparsityReport& report, SensitivityRowSink* sink) {
  SparseMatrix s;
  s.n_rows = m;
  s.n_cols = n;
  s.outer.assign(m + 1, 0);
  std::vector<double> work(n);
  const DensePtdf::Inverse* inv = dense.inverse.get();
  const bool counted = inv != nullptr && inv->counted_above == tol;
  std::size_t kept = 0;
  for (std::size_t l = 0; l < m; ++l) {
    if (counted && inv->reads_x(l)) {
      kept += inv->kept[l];
      continue;
    }
    const double* row = dense.row(l, work.data());
    for (std::size_t i = 0; i < n; ++i) kept += std::size_t(std::fabs(row[i]) > tol);
  }
  RowOut out{s, sink};
  out.expect(kept);
  // Each row is compacted into a work row, then put in one step; a row of
  // the inverse is compacted as it is made.
  std::vector<std::size_t> cols(n);
  std::vector<double> values(n);
  for (std::size_t l = 0; l < m; ++l) {
    const std::size_t c =
        inv != nullptr && inv->reads_x(l)
            ? inv->compact_row(l, tol, cols.data(), values.data(), report.dropped)
            : compact_row(dense.row(l, work.data()), n, nullptr, tol, cols.data(), values.data(),
                          report.dropped);
    out.put_row(l, cols.data(), values.data(), c);
    if (sink != nullptr) dense.done_before(l + 1);
  }
  report.rows = m;
  report.cols = n;
  report.stored = out.stored();
  return s;
}

// The nonzeros of a dense lower factor by columns, the diagonal first in
// each, for the solves that leave its zeros out (a network's factor is
// mostly zeros, which the dense products take in).
struct SparseLower {
  std::size_t r = 0;
  std::vector<int> col_ptr, row_idx;
  std::vector<double> val;
  // Where the lower triangle holds -0.0 (left out with the other zeros).
  std::vector<std::size_t> negative_zeros;
  // From the r x r lower triangle l; false when the factor is not finite
  // or too large to index.
  bool take(std::size_t n, const double* l) {
    r = n;
    col_ptr.assign(r + 1, 0);
    for (std::size_t j = 0; j < r; ++j) {
      if (row_idx.size() > std::size_t(INT_MAX) - r) return false;
      col_ptr[j] = int(row_idx.size());
      const double* c = l + j * r;
      bool finite = std::isfinite(c[j]);
      row_idx.push_back(int(j));
      val.push_back(c[j]);
      for (std::size_t i = j + 1; i < r; ++i) {
        finite &= std::isfinite(c[i]);
        if (c[i] == 0.0) {
          if (std::signbit(c[i])) negative_zeros.push_back(i + j * r);
          continue;
        }
        row_idx.push_back(int(i));
        val.push_back(c[i]);
      }
      if (!finite) return false;
    }
    col_ptr[r] = int(row_idx.size());
    return true;
  }
  // The lower triangle taken, every bit as it was, into a fresh r x r
  // array (the strict upper triangle, which the solves do not read, zero).
  DenseArray dense() const {
    DenseArray a = zeroed_array(r, r, "dense grounded susceptance matrix");
    for (std::size_t j = 0; j < r; ++j)
      for (int e = col_ptr[j]; e < col_ptr[j + 1]; ++e) a[std::size_t(row_idx[e]) + j * r] = val[e];
    for (std::size_t at : negative_zeros) a[at] = -0.0;
    return a;
  }
  // The inverse of L L' into the r x r array x: blocks of unit columns
  // solved side by side (each row of a block holds its kBlock right-hand
  // sides), each block laid out as rows of x (x is symmetric).
  void inverse(const dense::Kernels& kern, double* x) const {
    constexpr std::size_t c = kBlock;
    std::vector<double> block(r * c);
    for (std::size_t j0 = 0; j0 < r; j0 += c) {
      const std::size_t w = std::min(c, r - j0);
      std::fill(block.begin(), block.end(), 0.0);
      for (std::size_t q = 0; q < w; ++q) block[(j0 + q) * c + q] = 1.0;
      kern.sparse_solve(r, col_ptr.data(), row_idx.data(), val.data(), c, block.data());
      for (std::size_t i = 0; i < r; ++i) std::copy_n(block.data() + i * c, w, x + j0 + i * r);
    }
  }
};

// The rows of `branches` (none of a zero susceptance), solved from the
// nonzeros of the factor with the dense solve's sums, a block of rows at a time
// in the order of their first factor row (so that a block's zeros stay
// together; `branches` is left in that order), each spread over the n
// buses into the zeroed row `dest(q)` of branches[q]. False when a solution
// is not finite (the rows are then partly written).
template <class Dest>
bool scheduled_rows(const DirectRows& d, const dense::ScheduledRows& lower,
                    const dense::ScheduledRows& upper, std::vector<std::size_t>& branches,
                    std::size_t n, Dest&& dest) {
  const std::size_t r = d.r;
  d.by_first_row(branches);
  std::vector<std::size_t> bus_of;
  for (std::size_t i = 0; i < n; ++i)
    if (d.red[i] != kNone) bus_of.push_back(i);
  constexpr std::size_t c = dense::kScheduledCols;
  std::vector<double> block(r * c);
  std::vector<double*> rows(c);
  for (std::size_t q0 = 0; q0 < branches.size(); q0 += c) {
    const std::size_t w = std::min(c, branches.size() - q0);
    std::fill(block.begin(), block.end(), 0.0);
    for (std::size_t q = 0; q < w; ++q) {
      const std::size_t l = branches[q0 + q];
      if (d.red[d.from[l]] != kNone) block[d.where[d.red[d.from[l]]] * c + q] += d.b[l];
      if (d.red[d.to[l]] != kNone) block[d.where[d.red[d.to[l]]] * c + q] -= d.b[l];
      rows[q] = dest(q0 + q);
    }
    d.kern.scheduled_solve(r, lower.view(), upper.view(), d.first_of(branches[q0]),
                           block.data());
    bool finite = true;
    for (std::size_t i = 0; i < r; ++i) {
      const double* src = block.data() + i * c;
      for (std::size_t q = 0; q < w; ++q) {
        finite &= std::isfinite(src[q]);
        rows[q][bus_of[i]] = src[q];
      }
    }
    if (!finite) return false;
  }
  return true;
}

// Over i < count, with v_i = |bl (a[i] - c[i])|: raises `most` to the
// largest v_i (as std::max taken in order would: NaN values leave it) and
// adds to `above` how many v_i exceed tol. Two lanes of two values each
// keep their own maxima and counts, joined at the end.
void scan_difference(double bl, const double* a, const double* c, std::size_t count, double tol,
                     double& most, std::size_t& above) {
  typedef double v2 __attribute__((vector_size(16)));
  typedef long long v2i __attribute__((vector_size(16)));
  const v2 scale = {bl, bl}, limit = {tol, tol};
  const v2i magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
  v2 m0 = {0.0, 0.0}, m1 = {0.0, 0.0};
  v2i k0 = {0, 0}, k1 = {0, 0};
  auto load = [](const double* p) {
    v2 x;
    std::memcpy(&x, p, sizeof x);
    return x;
  };
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const v2 v0 = (v2)((v2i)(scale * (load(a + i) - load(c + i))) & magnitude);
    const v2 v1 = (v2)((v2i)(scale * (load(a + i + 2) - load(c + i + 2))) & magnitude);
    m0 = v0 > m0 ? v0 : m0;
    m1 = v1 > m1 ? v1 : m1;
    k0 -= (v2i)(v0 > limit);
    k1 -= (v2i)(v1 > limit);
  }
  double mx = most;
  for (const double x : {m0[0], m0[1], m1[0], m1[1]}) mx = std::max(mx, x);
  std::size_t k = std::size_t(k0[0] + k0[1] + k1[0] + k1[1]);
  for (; i < count; ++i) {
    const double x = std::fabs(bl * (a[i] - c[i]));
    mx = std::max(mx, x);
    k += std::size_t(x > tol);
  }
  most = mx;
  above += k;
}

// The rows from the inverse of G, out of its Cholesky factor (which stays
// for the direct solves). Where the two columns of a row are large against
// the row, their difference cancels: the error of an inverse entry is
// bounded by a small multiple of eps times its column's largest magnitude,
// and rows whose bound is not far below the largest entry of the matrix
// are solved directly instead, all in one solve. Returns the rows, or
// nothing when the inverse is not finite; `sides` is then kept.
std::unique_ptr<DensePtdf::Inverse> inverse_rows(const DirectRows& d, BridgeSides& sides,
                                                 std::size_t m, std::size_t n,
                                                 std::vector<std::size_t>& own,
                                                 double count_above) {
  const std::size_t r = d.r;
  auto inv = std::make_unique<DensePtdf::Inverse>();
  DensePtdf::Inverse& v = *inv;
  v.r = r;
  v.n = n;
  // With the factor's nonzeros taken, the inverse (which writes every
  // entry) goes into the factor's memory; the few solves that want the
  // dense factor have it made again from the nonzeros.
  SparseLower sl;
  const bool sparse = sl.take(r, d.a.data());
  if (sparse) {
    v.x = std::move(d.a);
    sl.inverse(d.kern, v.x.data());
  } else {
    v.x = zeroed_array(r, r, "dense inverse grounded susceptance matrix");
    d.kern.cholesky_inverse(r, d.a.data(), r, v.x.data(), r);
  }
  auto factor = [&] {
    if (d.a.empty()) d.a = sl.dense();
  };
  // Largest magnitude of every column; slot r stands for a reference end.
  std::vector<double> big(r + 1, 0.0);
  for (std::size_t j = 0; j < r; ++j) {
    const double* c = v.x.data() + j * r;
    double mx = 0.0;
    bool finite = true;
    for (std::size_t i = 0; i < r; ++i) {
      finite &= std::isfinite(c[i]);
      mx = std::max(mx, std::fabs(c[i]));
    }
    if (!finite) {
      v.x.release();
      factor();
      return nullptr;
    }
    big[j] = mx;
  }
  v.zero.assign(r, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (d.red[i] == kNone) {
      v.ref_buses.push_back(i);
      continue;
    }
    if (v.runs.empty() || v.runs.back().end != i)
      v.runs.push_back({i, i + 1, i - d.red[i]});
    else
      v.runs.back().end = i + 1;
  }
  v.red = d.red;
  v.b = d.b;
  v.f.resize(m);
  v.t.resize(m);
  for (std::size_t l = 0; l < m; ++l) {
    v.f[l] = d.red[d.from[l]] == kNone ? r : d.red[d.from[l]];
    v.t[l] = d.red[d.to[l]] == kNone ? r : d.red[d.to[l]];
  }
  v.slot.assign(m, kNone);
  double largest = 0.0;
  std::vector<double> bound(m, 0.0);
  // The pass that bounds the rows also counts their entries above the drop
  // tolerance (none above NaN).
  v.counted_above = count_above;
  v.kept.assign(m, 0);
  for (std::size_t l = 0; l < m; ++l) {
    const double bl = d.b[l];
    if (bl == 0.0) continue;
    const double* xf = v.column(v.f[l]);
    const double* xt = v.column(v.t[l]);
    bound[l] = std::fabs(bl) * (big[v.f[l]] + big[v.t[l]]);
    double most = 0.0;
    std::size_t above = 0;
    for (const DensePtdf::Inverse::Run& run : v.runs)
      scan_difference(bl, xf + (run.start - run.shift), xt + (run.start - run.shift),
                      run.end - run.start, count_above, most, above);
    v.kept[l] = above;
    largest = std::max(largest, most);
  }
  const double limit = largest * kInverseTrust;
  std::vector<std::size_t> redo;
  for (std::size_t l = 0; l < m; ++l) {
    if (sides.rows[l].exact) continue;
    // A branch whose outage nearly islands divides its LODF column by
    // 1 - (its own transfer), taken from its own row.
    const double own_d = 1.0 - (v.inverse_entry(l, d.from[l]) - v.inverse_entry(l, d.to[l]));
    const bool near_island = d.b[l] != 0.0 && std::fabs(own_d) < kNearIsland;
    if (bound[l] * kEps > limit || near_island) redo.push_back(l);
    if (near_island) own.push_back(l);
  }
  // The direct solves, into rows of n values (solved in their first r
  // places), spread over the buses in place.
  v.solved = zeroed_array(redo.size(), n, "dense sensitivity block");
  if (!redo.empty()) {
    // From the factor's nonzeros, or by the dense solve: for a few rows
    // when only the dense factor is at hand (they cost less than laying it
    // out), or when the factor or a row is not finite.
    dense::ScheduledRows lower, upper;
    if ((!sparse && redo.size() < kScheduledMin) ||
        !(sparse ? dense::schedule_cholesky(d.kern, r, sl.col_ptr.data(), sl.row_idx.data(),
                                            sl.val.data(), lower, upper)
                 : dense::schedule_cholesky(d.kern, r, d.a.data(), r, lower, upper)) ||
        !scheduled_rows(d, lower, upper, redo, n,
                        [&](std::size_t q) { return v.solved.data() + q * n; })) {
      factor();
      std::fill(v.solved.begin(), v.solved.end(), 0.0);
      d.solve(redo, v.solved.data(), n);
      for (std::size_t q = 0; q < redo.size(); ++q) d.spread(v.solved.data() + q * n, n);
    }
  }
  for (std::size_t q = 0; q < redo.size(); ++q) v.slot[redo[q]] = q;
  v.sides = std::move(sides);
  v.find_last_reads();
  return inv;
}

}  // namespace

namespace {

// dense_ptdf; the rows made from the inverse have their entries above
// `count_above` counted (NaN: none).
error::MatrixResult<DensePtdf> dense_ptdf_counting(const SensitivityOperators& ops,
                                                   const std::vector<std::size_t>& refs,
                                                   double count_above) {
  const std::size_t n = ops.incidence.n_rows;
  const std::size_t m = ops.susceptances.size();
  const SparseMatrix b = laplacian::weighted_laplacian(ops.incidence, ops.susceptances);
  const SparseMatrix g = laplacian::ground_with(b, refs);
  const std::size_t r = g.n_rows;

  // The dense grounded matrix, column-major (it is symmetric), loaded into
  // the fresh zeroed array.
  DenseArray a = zeroed_array(r, r, "dense grounded susceptance matrix");
  auto load = [&] {
    g.for_each([&](std::size_t i, std::size_t j, double v) { a[i + j * r] = v; });
  };
  load();

  DensePtdf out;
  out.method = SensitivityMethod::DenseCholesky;
  out.n = n;
  if (r == 0) {
    out.values = zeroed_array(m, n, "dense PTDF");
    return out;
  }
  std::vector<std::size_t> from, to;
  branch_endpoints(ops.incidence, from, to);
  const std::vector<std::size_t> red = reduced_of(n, refs);

  // Factorise: Cholesky, or elimination with partial pivoting on the
  // matrix as loaded when a pivot fails (a column whose best pivot is
  // infinite or within its scale is then singular).
  const dense::Kernels& kern = dense::kernels();
  std::vector<double> limit(r);
  for (std::size_t j = 0; j < r; ++j) limit[j] = std::fabs(a[j + j * r]) * double(r) * kEps;
  std::vector<std::size_t> piv;
  // The row each reduced bus takes in the factor's order.
  std::vector<std::size_t> where(r);
  for (std::size_t i = 0; i < r; ++i) where[i] = i;
  // Elimination on the matrix as loaded into `a` (zeroed first); the same
  // factor every time.
  auto eliminate = [&] {
    std::fill(a.begin(), a.end(), 0.0);
    load();
    std::vector<double>& tol = limit;
    for (std::size_t j = 0; j < r; ++j) {
      double mx = 0.0;
      const double* cj = a.data() + j * r;
      for (std::size_t k = 0; k < r; ++k) {
        const double v = std::fabs(cj[k]);
        if (!std::isnan(v) && v > mx) mx = v;
      }
      tol[j] = double(r) * kEps * mx;
    }
    piv.resize(r);
    return kern.lu(r, a.data(), r, piv.data(), tol.data()) == r;
  };
  if (kern.cholesky(r, a.data(), r, limit.data()) != r) {
    out.method = SensitivityMethod::DenseGaussJordan;
    if (!eliminate()) return error::MatrixError(mv::SingularNetwork{});
    std::vector<std::size_t> at(r);
    for (std::size_t i = 0; i < r; ++i) at[i] = i;
    for (std::size_t j = 0; j < r; ++j) std::swap(at[j], at[piv[j]]);
    for (std::size_t i = 0; i < r; ++i) where[at[i]] = i;
  }

  BridgeSides sides = bridge_sides(n, from, to, refs);
  const DirectRows direct{kern, a, r, piv, where, red, from, to, ops.susceptances};
  if (piv.empty() && r >= kInverseMin && m >= r) {
    out.inverse = inverse_rows(direct, sides, m, n, out.own_rows, count_above);
    if (out.inverse) return out;
  }
  // After elimination, the rows are solved from the factor's nonzeros with
  // the dense solve's sums, into the memory of the dense factor, which they
  // no longer read; a factor or a solution that is not finite takes the
  // dense solve itself (on the factor made again when its memory is gone).
  const char* const what = "dense PTDF";
  bool solved = false;
  dense::ScheduledRows lower, upper;
  if (!piv.empty()) {
    array_size(m, n, what);
    if (dense::schedule_lu(kern, r, a.data(), r, lower, upper)) {
      out.values = reshaped_array(std::move(a), m, n, what);
      // Every value the solves leave out is written here: the reference
      // buses' entries, and the rows of a zero susceptance (exact rows are
      // written below).
      std::vector<std::size_t> order, ref_buses;
      for (std::size_t i = 0; i < n; ++i)
        if (red[i] == kNone) ref_buses.push_back(i);
      for (std::size_t l = 0; l < m; ++l) {
        if (sides.rows[l].exact) continue;
        double* row = out.values.data() + l * n;
        if (ops.susceptances[l] == 0.0) {
          std::fill_n(row, n, 0.0);
          continue;
        }
        order.push_back(l);
        for (std::size_t i : ref_buses) row[i] = 0.0;
      }
      solved = scheduled_rows(direct, lower, upper, order, n, [&](std::size_t q) {
        return out.values.data() + order[q] * n;
      });
      if (!solved) {
        std::fill(out.values.begin(), out.values.end(), 0.0);
        if (a.empty()) {
          a = zeroed_array(r, r, "dense grounded susceptance matrix");
          eliminate();
        }
      }
    }
  }
  if (out.values.empty()) out.values = zeroed_array(m, n, what);
  if (!solved) direct.all_rows(out.values.data(), m, n);
  a.release();
  for (std::size_t l = 0; l < m; ++l)
    if (sides.rows[l].exact) sides.exact_row(l, out.values.data() + l * n);
  return out;
}

}  // namespace

error::MatrixResult<DensePtdf> dense_ptdf(const SensitivityOperators& ops,
                                          const std::vector<std::size_t>& refs) {
  return dense_ptdf_counting(ops, refs, std::numeric_limits<double>::quiet_NaN());
}

using CholMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

struct GroundedFactor::Impl {
  Eigen::SimplicialLLT<CholMat, Eigen::Lower, Eigen::AMDOrdering<int>> llt;
  // An indefinite matrix (a negative series susceptance), on which the
  // Cholesky factorisation stops: LU with partial pivoting instead.
  std::unique_ptr<Eigen::SparseLU<CholMat, Eigen::COLAMDOrdering<int>>> lu;
  mutable Eigen::MatrixXd lu_block;
  // Before it, LDL' without pivoting in the fill-reducing order (the unit
  // lower factor by columns, below the diagonal, and D), kept when its
  // pivots stay clear of zero and the factors do not grow.
  bool ldl = false;
  std::vector<int> ldl_ptr, ldl_idx;
  std::vector<double> ldl_val, ldl_diag;
  // The factor's columns (diagonal first in each) and the fill-reducing
  // permutation, read once after the factorisation.
  const int* col_ptr = nullptr;
  const int* row_idx = nullptr;
  const double* val = nullptr;
  std::vector<int> perm;
  // Elimination tree: the first row below the diagonal of every column,
  // -1 for a root.
  std::vector<int> parent;
  mutable std::vector<double> sparse_work;
  mutable std::vector<int> path;
  mutable std::vector<char> on_path;
};

GroundedFactor::GroundedFactor() = default;
GroundedFactor::~GroundedFactor() = default;
GroundedFactor::GroundedFactor(GroundedFactor&&) noexcept = default;
GroundedFactor& GroundedFactor::operator=(GroundedFactor&&) noexcept = default;

namespace {

// The row-major r x c block w, rows in the factor's order, overwritten with
// (L D L')^-1 w.
void ldl_solve(const GroundedFactor::Impl& f, std::size_t r, std::size_t c, double* w) {
  const int* const cp = f.ldl_ptr.data();
  const int* const ri = f.ldl_idx.data();
  const double* const lv = f.ldl_val.data();
  for (std::size_t j = 0; j < r; ++j) {
    const double* __restrict wj = w + j * c;
    bool live = false;
    for (std::size_t k = 0; k < c; ++k) live |= wj[k] != 0.0;
    if (!live) continue;
    for (int p = cp[j]; p < cp[j + 1]; ++p) {
      double* __restrict wi = w + std::size_t(ri[p]) * c;
      const double v = lv[p];
      for (std::size_t k = 0; k < c; ++k) wi[k] -= v * wj[k];
    }
  }
  for (std::size_t j = 0; j < r; ++j) {
    double* __restrict wj = w + j * c;
    const double d = f.ldl_diag[j];
    for (std::size_t k = 0; k < c; ++k) wj[k] /= d;
  }
  for (std::size_t j = r; j-- > 0;) {
    double* __restrict wj = w + j * c;
    for (int p = cp[j]; p < cp[j + 1]; ++p) {
      const double* __restrict wi = w + std::size_t(ri[p]) * c;
      const double v = lv[p];
      for (std::size_t k = 0; k < c; ++k) wj[k] -= v * wi[k];
    }
  }
}

}  // namespace

void GroundedFactor::solve_rows(double* block, std::size_t cols) const {
  if (r_ == 0 || cols == 0) return;
  const Impl& f = *impl_;
  if (f.ldl) return ldl_solve(f, r_, cols, block);
  if (f.lu) {
    // The block is row-major and the factor's order the reduced order.
    Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> b(
        block, Eigen::Index(r_), Eigen::Index(cols));
    f.lu_block = b;
    f.lu_block = f.lu->solve(f.lu_block);
    b = f.lu_block;
    return;
  }
  dense::kernels().sparse_solve(r_, f.col_ptr, f.row_idx, f.val, cols, block);
}

bool GroundedFactor::pivoted() const noexcept {
  return impl_ && (impl_->lu || impl_->ldl);
}

std::size_t GroundedFactor::row_of(std::size_t i) const {
  return impl_->lu ? i : std::size_t(impl_->perm[i]);
}

double GroundedFactor::transfer_norm(std::size_t a, std::size_t b) const {
  if (r_ == 0) return 0.0;
  const Impl& f = *impl_;
  if (f.ldl) {
    std::vector<double> x(r_, 0.0);
    if (a < r_) x[std::size_t(f.perm[a])] += 1.0;
    if (b < r_) x[std::size_t(f.perm[b])] -= 1.0;
    ldl_solve(f, r_, 1, x.data());
    return (a < r_ ? x[std::size_t(f.perm[a])] : 0.0) - (b < r_ ? x[std::size_t(f.perm[b])] : 0.0);
  }
  if (f.lu) {
    Eigen::VectorXd x = Eigen::VectorXd::Zero(Eigen::Index(r_));
    if (a < r_) x[Eigen::Index(a)] += 1.0;
    if (b < r_) x[Eigen::Index(b)] -= 1.0;
    x = f.lu->solve(x).eval();
    return (a < r_ ? x[Eigen::Index(a)] : 0.0) - (b < r_ ? x[Eigen::Index(b)] : 0.0);
  }
  std::vector<int>& path = f.path;
  path.clear();
  double* w = f.sparse_work.data();
  auto enter = [&](std::size_t x, double v) {
    if (x >= r_) return;
    int j = f.perm[x];
    w[j] += v;
    for (; j >= 0 && !f.on_path[std::size_t(j)]; j = f.parent[std::size_t(j)]) {
      f.on_path[std::size_t(j)] = 1;
      path.push_back(j);
    }
  };
  enter(a, 1.0);
  enter(b, -1.0);
  std::sort(path.begin(), path.end());
  // Forward substitution over the union of the two paths, the squares of
  // the solution summed on the way.
  double sum = 0.0;
  for (int j : path) {
    const int c0 = f.col_ptr[j], c1 = f.col_ptr[j + 1];
    const double y = w[j] / f.val[c0];
    w[j] = 0.0;
    f.on_path[std::size_t(j)] = 0;
    sum += y * y;
    if (y == 0.0) continue;
    for (int p = c0 + 1; p < c1; ++p) w[f.row_idx[p]] -= f.val[p] * y;
  }
  return sum;
}

namespace {

// LDL' of a symmetric matrix that is not positive definite, without
// pivoting, in the fill-reducing order of the Cholesky factor. Refused
// (false) when a pivot is not finite or within rounding of the largest
// entry of the matrix, or when the factors grow: the largest diagonal of
// |L| |D| |L'| (which bounds its other entries) above kLdlGrowth times the
// largest entry of the matrix, since the rounding errors of the solves
// scale with it. The caller then factors with LU.
constexpr double kLdlGrowth = 16.0;

bool factor_ldl(GroundedFactor::Impl& f, const CholMat& mat) {
  Eigen::SimplicialLDLT<CholMat, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
  ldlt.compute(mat);
  if (ldlt.info() != Eigen::Success) return false;
  const Eigen::Index r = mat.rows();
  const std::size_t n = static_cast<std::size_t>(r);
  double scale = 0.0;
  for (int c = 0; c < mat.outerSize(); ++c)
    for (CholMat::InnerIterator it(mat, c); it; ++it) scale = std::max(scale, std::fabs(it.value()));
  const double limit = scale * double(r) * kEps;
  const auto& d = ldlt.vectorD();
  std::vector<double> grown(n, 0.0);
  for (Eigen::Index j = 0; j < r; ++j) {
    if (!std::isfinite(d[j]) || !(std::fabs(d[j]) > limit)) return false;
    grown[std::size_t(j)] = std::fabs(d[j]);
  }
  const auto& lm = ldlt.matrixL().nestedExpression();
  f.ldl_ptr.assign(n + 1, 0);
  f.ldl_idx.clear();
  f.ldl_val.clear();
  f.ldl_idx.reserve(std::size_t(lm.nonZeros()));
  f.ldl_val.reserve(std::size_t(lm.nonZeros()));
  for (int c = 0; c < lm.outerSize(); ++c) {
    for (CholMat::InnerIterator it(lm, c); it; ++it) {
      if (it.row() <= c) continue;
      if (!std::isfinite(it.value())) return false;
      grown[std::size_t(it.row())] += it.value() * it.value() * std::fabs(d[c]);
      f.ldl_idx.push_back(int(it.row()));
      f.ldl_val.push_back(it.value());
    }
    f.ldl_ptr[std::size_t(c) + 1] = int(f.ldl_idx.size());
  }
  for (double g : grown)
    if (!(g <= kLdlGrowth * scale)) return false;
  f.ldl_diag.assign(d.data(), d.data() + r);
  const auto& p = ldlt.permutationP().indices();
  f.perm.assign(p.data(), p.data() + p.size());
  if (f.perm.size() != n) {
    f.perm.resize(n);
    for (std::size_t i = 0; i < n; ++i) f.perm[i] = int(i);
  }
  f.ldl = true;
  return true;
}

// LU with partial pivoting of the grounded matrix, for one that is not
// positive definite; false when it is singular. A pivot is refused when it
// is not finite or when it is within rounding of the largest entry of the
// matrix, as the dense elimination refuses one within its column's scale.
bool factor_pivoted(GroundedFactor::Impl& f, const CholMat& mat) {
  using Lu = Eigen::SparseLU<CholMat, Eigen::COLAMDOrdering<int>>;
  f.lu = std::make_unique<Lu>();
  Lu& lu = *f.lu;
  lu.analyzePattern(mat);
  lu.factorize(mat);
  if (lu.info() != Eigen::Success) return false;
  double scale = 0.0;
  for (int c = 0; c < mat.outerSize(); ++c)
    for (CholMat::InnerIterator it(mat, c); it; ++it) scale = std::max(scale, std::fabs(it.value()));
  const double limit = scale * double(mat.rows()) * kEps;
  // The pivots, the diagonal of U, are held in the supernodes of L.
  const auto& l = lu.matrixL().m_mapL;
  for (Eigen::Index j = 0; j < mat.cols(); ++j) {
    double pivot = 0.0;
    for (typename std::decay_t<decltype(l)>::InnerIterator it(l, j); it; ++it) {
      if (it.index() == j) {
        pivot = it.value();
        break;
      }
    }
    if (!std::isfinite(pivot) || !(std::fabs(pivot) > limit)) return false;
  }
  return true;
}

}  // namespace

error::MatrixResult<GroundedFactor> factor_grounded(const SparseMatrix& g) {
  if (g.n_rows != g.n_cols)
    return error::MatrixError(
        mv::ShapeMismatch{"grounded DC bus susceptance matrix columns", g.n_rows, g.n_cols});
  const std::size_t r = g.n_rows;
  // A diagonal that is absent, not finite or not positive: the matrix is
  // not positive definite, and takes the pivoted factorisation (a row with
  // no entry is singular there); a non-finite one is refused.
  bool definite = true;
  for (std::size_t i = 0; i < r; ++i) {
    auto b = g.inner.begin() + std::ptrdiff_t(g.outer[i]);
    auto e = g.inner.begin() + std::ptrdiff_t(g.outer[i + 1]);
    auto it = std::lower_bound(b, e, i);
    if (it == e || *it != i) {
      definite = false;
      continue;
    }
    const double d = g.values[std::size_t(it - g.inner.begin())];
    if (!std::isfinite(d)) return error::MatrixError(mv::SingularNetwork{});
    if (!(d > 0.0)) definite = false;
  }
  for (double v : g.values)
    if (!std::isfinite(v)) return error::MatrixError(mv::SingularNetwork{});
  GroundedFactor f;
  f.r_ = r;
  if (r == 0) return f;
  if (r > std::size_t(INT_MAX) || g.nnz() > std::size_t(INT_MAX))
    return error::MatrixError(mv::SingularNetwork{});
  try {
    f.impl_ = std::make_unique<GroundedFactor::Impl>();
    CholMat mat(static_cast<int>(r), static_cast<int>(r));
    {
      std::vector<Eigen::Triplet<double, int>> trips;
      trips.reserve(g.nnz());
      g.for_each(
          [&](std::size_t i, std::size_t j, double v) { trips.emplace_back(int(i), int(j), v); });
      mat.setFromTriplets(trips.begin(), trips.end());
    }
    auto pivoted = [&]() -> error::MatrixResult<GroundedFactor> {
      f.impl_ = std::make_unique<GroundedFactor::Impl>();
      mat.makeCompressed();
      if (factor_ldl(*f.impl_, mat)) return std::move(f);
      f.impl_ = std::make_unique<GroundedFactor::Impl>();
      if (!factor_pivoted(*f.impl_, mat)) return error::MatrixError(mv::SingularNetwork{});
      return std::move(f);
    };
    if (!definite) return pivoted();
    f.impl_->llt.compute(mat);
    if (f.impl_->llt.info() != Eigen::Success) return pivoted();
    // A NaN pivot passes the library's test; every diagonal of the factor
    // that is not positive and finite sends the matrix to the pivoted
    // factorisation.
    const auto& lm = f.impl_->llt.matrixL().nestedExpression();
    for (int c = 0; c < lm.outerSize(); ++c) {
      CholMat::InnerIterator it(lm, c);
      if (!it || it.row() != c || !(it.value() > 0.0) || !std::isfinite(it.value()))
        return pivoted();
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
    f.impl_->parent.assign(r, -1);
    for (std::size_t c = 0; c < r; ++c)
      if (f.impl_->col_ptr[c] + 1 < f.impl_->col_ptr[c + 1])
        f.impl_->parent[c] = f.impl_->row_idx[f.impl_->col_ptr[c] + 1];
    f.impl_->sparse_work.assign(r, 0.0);
    f.impl_->on_path.assign(r, 0);
  } catch (const AllocationFailure&) {
    throw;
  } catch (const std::bad_alloc&) {
    // Out of memory, not a singular network.
    throw AllocationFailure("cannot factor the reference-grounded Laplacian of " +
                            std::to_string(r) + " buses: the allocator refused");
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

  const bool want_ptdf = opts.want != SensitivityWant::Lodf;
  const bool want_lodf = opts.want != SensitivityWant::Ptdf;
  // A sink takes the rows of the one matrix wanted.
  SensitivityRowSink* const ptdf_sink = opts.want == SensitivityWant::Ptdf ? opts.sink : nullptr;
  SensitivityRowSink* const lodf_sink = opts.want == SensitivityWant::Lodf ? opts.sink : nullptr;
  if (ptdf_sink != nullptr) ptdf_sink->equal_value_keys(block_attachments(n, from, to));
  out.ptdf.n_rows = out.lodf.n_rows = out.lodf.n_cols = m;
  out.ptdf.n_cols = n;
  out.ptdf.outer.assign(m + 1, 0);
  out.lodf.outer.assign(m + 1, 0);
  if (dense) {
    auto d = dense_ptdf_counting(ops, refs, want_ptdf ? tol : std::numeric_limits<double>::quiet_NaN());
    if (!d) return std::move(d).error();
    out.method = d.value().method;
    if (want_ptdf)
      out.ptdf = sparsify_dense(d.value(), m, n, tol, out.ptdf_report, ptdf_sink);
    if (want_lodf) {
      const std::vector<bool> bridges = bridge_branches(n, from, to);
      out.lodf = lodf_from_dense_ptdf(d.value(), m, n, from, to, bridges, tol,
                                      out.lodf_report, lodf_sink, d.value().own_rows,
                                      ops.susceptances);
    }
    return out;
  }

  for (std::size_t l = 0; l < m; ++l) {
    const double b = ops.susceptances[l];
    if (!std::isfinite(b))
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
    sparse_rows(ops, refs, fr.value(), from, to, tol, opts.want, ptdf_sink, lodf_sink, out);
    out.method = fr.value().pivoted() ? SensitivityMethod::SparseLU
                                      : SensitivityMethod::SparseCholesky;
  }
  return out;
}

}  // namespace kelvane::matrix::sensitivity
