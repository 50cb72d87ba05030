/*
 * Picks the dense kernel table for the running processor and rearranges triangular factors into
 * the row order that those kernels ask for. The schedule functions take a factor as dense columns
 * or compressed columns, gather its off-diagonal nonzeros by rows, and pass them to lay_out, which
 * queries the kernel table for the grouping. A schedule therefore belongs to the table it was
 * built with. On a false return the output schedules are left untouched.
 */
#include "matrix/dense/kernels.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "matrix/dense/variants.hpp"

namespace kelvane::matrix::dense {
namespace {

// The usable tables, widest instructions first, so that entry 0 is the preferred one.
struct Usable {
  std::array<const Kernels*, 3> list{};
  std::size_t count = 0;
  Usable() {
#if defined(__x86_64__) || defined(__i386__)
    // Must precede the support queries, because the first use may happen during static
    // initialization.
    __builtin_cpu_init();
    const bool fma = __builtin_cpu_supports("fma");
    // A table is listed only if the processor supports its instructions and the build provides it;
    // table() may be null.
    if (fma && __builtin_cpu_supports("avx512f") && avx512::table())
      list[count++] = avx512::table();
    if (fma && __builtin_cpu_supports("avx2") && avx2::table()) list[count++] = avx2::table();
#endif
    // Added without a condition, so the count is at least 1 on every platform.
    list[count++] = generic::table();
  }
};

const Usable& usable() {
  // Detection runs once, on first use, and the language makes this initialization thread-safe.
  static const Usable u;
  return u;
}

// Lays out rows i = 0 .. n-1 whose off-diagonal nonzeros, ascending by
// column, are cols / vals [at[i], at[i + 1]), in the order of `row_groups`.
void lay_out(const Kernels& kern, std::size_t n, bool forward, const std::vector<std::size_t>& at,
             const std::vector<int>& cols, const std::vector<double>& vals, ScheduledRows& out) {
  // Room for n / 256 + 64 pairs of [lo, hi) bounds, which row_groups must not exceed: n = 1000
  // gives 67 pairs, or 134 slots.
  std::vector<std::size_t> ranges(2 * (n / 256 + 64));
  out.row_ptr.assign(n + 1, 0);
  out.seg_ptr.assign(n + 1, 0);
  out.seg_end.clear();
  out.idx.clear();
  out.val.clear();
  out.idx.reserve(cols.size());
  out.val.reserve(cols.size());
  for (std::size_t i = 0; i < n; ++i) {
    out.row_ptr[i] = int(out.idx.size());
    out.seg_ptr[i] = int(out.seg_end.size());
    const auto row = cols.begin() + std::ptrdiff_t(at[i]), row_end = cols.begin() + std::ptrdiff_t(at[i + 1]);
    // The entries of columns [lo, hi), ascending; whether there were any.
    auto take = [&](std::size_t lo, std::size_t hi) {
      // Binary search works because the columns of a row ascend; the second search starts at the
      // first result.
      const auto b = std::lower_bound(row, row_end, int(lo));
      const auto e = std::lower_bound(b, row_end, int(hi));
      for (auto it = b; it != e; ++it) {
        out.idx.push_back(*it);
        out.val.push_back(vals[std::size_t(it - cols.begin())]);
      }
      return e != b;
    };
    // A row is stored as its groups followed by the leaf entries next to the diagonal. The leaf
    // bound is set by row_groups.
    std::size_t leaf = 0;
    const std::size_t count = kern.row_groups(n, i, forward, ranges.data(), &leaf);
    for (std::size_t g = 0; g < count; ++g)
      if (take(ranges[2 * g], ranges[2 * g + 1])) out.seg_end.push_back(int(out.idx.size()));
    const std::size_t before = out.idx.size();
    // Leaf entries follow the last segment end and get none of their own. Forward rows take
    // columns [leaf, i) ascending; backward rows take [i + 1, leaf) and are reversed, so their
    // columns descend toward the diagonal.
    if (forward) {
      take(leaf, i);
    } else {
      take(i + 1, leaf);
      std::reverse(out.idx.begin() + std::ptrdiff_t(before), out.idx.end());
      std::reverse(out.val.begin() + std::ptrdiff_t(before), out.val.end());
    }
  }
  // Closing offsets, so that row n - 1 ends the same way as the others.
  out.row_ptr[n] = int(out.idx.size());
  out.seg_ptr[n] = int(out.seg_end.size());
}

// A triangle's off-diagonal nonzeros gathered by rows (ascending columns).
struct ByRows {
  std::vector<std::size_t> at;
  std::vector<int> cols;
  std::vector<double> vals;
  explicit ByRows(std::size_t n) : at(n + 1, 0) {}
  // From the counts in at[i + 1]: the offsets, the room, and the next free
  // slot of every row in `next`.
  bool size(std::vector<std::size_t>& next) {
    const std::size_t n = at.size() - 1;
    // Counts of 2, 0 and 3 turn the offsets into 0, 2, 2, 5, and the next free slots start at 0,
    // 2, 2.
    for (std::size_t i = 0; i < n; ++i) at[i + 1] += at[i];
    // The schedules store positions as int, so a larger total is refused before anything is
    // allocated for it.
    if (at[n] > std::size_t(INT_MAX)) return false;
    cols.resize(at[n]);
    vals.resize(at[n]);
    next.assign(at.begin(), at.end() - 1);
    return true;
  }
};

}  // namespace

// Reads both factors from one column-major array with stride lda: entries below the diagonal go to
// l, the diagonal and the entries above it to u.
bool schedule_lu(const Kernels& kern, std::size_t n, const double* a, std::size_t lda,
                 ScheduledRows& l, ScheduledRows& u) {
  // Counted by rows in one pass over the columns, then gathered by rows.
  ByRows lower(n), upper(n);
  bool finite = true;
  for (std::size_t j = 0; j < n; ++j) {
    const double* c = a + j * lda;
    for (std::size_t i = 0; i < j; ++i) {
      finite &= std::isfinite(c[i]);
      upper.at[i + 1] += std::size_t(c[i] != 0.0);
    }
    finite &= std::isfinite(c[j]);
    for (std::size_t i = j + 1; i < n; ++i) {
      finite &= std::isfinite(c[i]);
      lower.at[i + 1] += std::size_t(c[i] != 0.0);
    }
  }
  std::vector<std::size_t> ln, un;
  // Non-finite input and too many nonzeros give the same false.
  if (!finite || !lower.size(ln) || !upper.size(un)) return false;
  u.diag.resize(n);
  // Columns are visited in ascending order, so each row receives its columns ascending, as the
  // searches in lay_out require.
  for (std::size_t j = 0; j < n; ++j) {
    const double* c = a + j * lda;
    for (std::size_t i = 0; i < j; ++i) {
      if (c[i] == 0.0) continue;
      upper.cols[un[i]] = int(j);
      upper.vals[un[i]++] = c[i];
    }
    u.diag[j] = c[j];
    for (std::size_t i = j + 1; i < n; ++i) {
      if (c[i] == 0.0) continue;
      lower.cols[ln[i]] = int(j);
      lower.vals[ln[i]++] = c[i];
    }
  }
  // The diagonal in the array belongs to U, so L gets none.
  l.diag.clear();
  lay_out(kern, n, true, lower.at, lower.cols, lower.vals, l);
  lay_out(kern, n, false, upper.at, upper.cols, upper.vals, u);
  return true;
}

namespace {

// schedule_cholesky over the off-diagonal nonzeros of L that
// `each(j, take)` hands to take(i, value), column j by column, rows
// ascending; diag[j] is L(j, j).
template <class Each>
void schedule_lower(const Kernels& kern, std::size_t n, std::vector<double>&& diag, Each&& each,
                    ScheduledRows& l, ScheduledRows& u, bool& fits) {
  // Row i of L' is column i of L; L's rows are gathered.
  ByRows lower(n), transposed(n);
  // The callback runs over the entries twice, first to count and then to store, and must hand over
  // the same ones both times.
  for (std::size_t j = 0; j < n; ++j)
    each(j, [&](std::size_t i, double) {
      ++lower.at[i + 1];
      ++transposed.at[j + 1];
    });
  std::vector<std::size_t> ln, tn;
  fits = lower.size(ln) && transposed.size(tn);
  if (!fits) return;
  for (std::size_t j = 0; j < n; ++j)
    each(j, [&](std::size_t i, double v) {
      // L(2, 0) is stored in row 2 at column 0 for L, and in row 0 at column 2 for its transpose.
      lower.cols[ln[i]] = int(j);
      lower.vals[ln[i]++] = v;
      transposed.cols[tn[j]] = int(i);
      transposed.vals[tn[j]++] = v;
    });
  // Both factors share the diagonal; the copy is taken from l.diag because diag is empty after the
  // move.
  l.diag = std::move(diag);
  u.diag = l.diag;
  lay_out(kern, n, true, lower.at, lower.cols, lower.vals, l);
  lay_out(kern, n, false, transposed.at, transposed.cols, transposed.vals, u);
}

}  // namespace

bool schedule_cholesky(const Kernels& kern, std::size_t n, const double* a, std::size_t lda,
                       ScheduledRows& l, ScheduledRows& u) {
  bool finite = true;
  std::vector<double> diag(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double* c = a + j * lda;
    diag[j] = c[j];
    // Starts at the diagonal, so values above it are not read and may be anything.
    for (std::size_t i = j; i < n; ++i) finite &= std::isfinite(c[i]);
  }
  if (!finite) return false;
  bool fits = false;
  schedule_lower(
      kern, n, std::move(diag),
      [&](std::size_t j, auto&& take) {
        const double* c = a + j * lda;
        for (std::size_t i = j + 1; i < n; ++i)
          if (c[i] != 0.0) take(i, c[i]);
      },
      l, u, fits);
  return fits;
}

bool schedule_cholesky(const Kernels& kern, std::size_t n, const int* col_ptr, const int* row_idx,
                       const double* val, ScheduledRows& l, ScheduledRows& u) {
  std::vector<double> diag(n);
  // The first stored entry of every column must be its diagonal, so no column may be empty, and
  // the rows after it must ascend.
  for (std::size_t j = 0; j < n; ++j) diag[j] = val[col_ptr[j]];
  bool fits = false;
  schedule_lower(
      kern, n, std::move(diag),
      [&](std::size_t j, auto&& take) {
        // Stored zeros are kept as entries here, while the dense version drops them.
        for (int e = col_ptr[j] + 1; e < col_ptr[j + 1]; ++e) take(std::size_t(row_idx[e]), val[e]);
      },
      l, u, fits);
  return fits;
}

const Kernels& kernels() {
  return *usable().list[0];
}

std::size_t variant_count() {
  return usable().count;
}

const Kernels& variant(std::size_t i) {
  // An index past the end gives the last table, which is the generic one.
  return *usable().list[i < usable().count ? i : usable().count - 1];
}

}  // namespace kelvane::matrix::dense
