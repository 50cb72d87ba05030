#pragma once
// Blocked dense factorisations and multiple-right-hand-side solves on
// column-major arrays, vectorised for the processor found at run time.
//
// Every array is column-major with a leading dimension: entry (i, j) of an
// n x k array `a` with leading dimension `ld` is a[i + j * ld]. The kernels
// run sequentially on the caller's thread and allocate only their packing
// buffers (a few hundred kilobytes) and lists of the rows of a product
// (a few bytes per row).

#include <cstddef>
#include <vector>

namespace kelvane::matrix::dense {

// Right-hand sides of one `scheduled_solve`.
constexpr std::size_t kScheduledCols = 64;

// The nonzeros of a triangular factor of order r by rows, in the order a
// substitution applies them: row i holds entries [row_ptr[i], row_ptr[i + 1])
// (column idx, value val), the first of them in groups ending at
// seg_end[seg_ptr[i]] ... seg_end[seg_ptr[i + 1] - 1], each group's products
// summed from zero and then subtracted, the rest subtracted one by one; then
// the row is divided by diag[i] (unit diagonal when diag is null).
struct ScheduledFactor {
  const int* row_ptr;
  const int* seg_ptr;
  const int* seg_end;
  const int* idx;
  const double* val;
  const double* diag;
};

// The columns of the transfer values of an LODF row: the value of column k
// is x[k] / d[k] for the row's numerators x (x[k] = row[f[k]] - row[t[k]]
// for a row of the PTDF). Column k keeps no value when isl[k] (its outage
// islands); otherwise it keeps the value when its magnitude exceeds tol.
// `above` / `below` bound the magnitude of x[k]: above above[k] the value
// is kept, below below[k] it is not, and in between (or where a bound is
// NaN) only the division tells (below[k] is +inf where isl[k]).
struct TransferColumns {
  const double* d;
  const char* isl;
  const double* above;
  const double* below;
  double tol;
};

struct Kernels {
  // Lower Cholesky factor of the symmetric n x n array, in place; only the
  // lower triangle is read and written. Column j's pivot (the value whose
  // square root becomes L(j, j)) must be strictly greater than limit[j] (a
  // NaN pivot fails). Returns n, or the first column whose pivot failed
  // (the array is then partly overwritten).
  std::size_t (*cholesky)(std::size_t n, double* a, std::size_t lda, const double* limit);
  // Overwrites the n x k array b with (L L')^-1 b, L from `cholesky`. When
  // `first` is given, column c of b is zero above row first[c] and first is
  // ascending; the forward substitution skips those zeros.
  void (*cholesky_solve)(std::size_t n, const double* l, std::size_t lda, std::size_t k, double* b,
                         std::size_t ldb, const std::size_t* first);
  // LU factorisation with partial pivoting in place (P a = L U, L unit
  // lower). In column j the candidate rows j .. n-1 are scanned from row j,
  // a candidate replaced only by a strictly larger magnitude (ties keep the
  // lowest row). A largest magnitude that is +inf or at most tol[j] stops
  // the factorisation: the column is returned; otherwise n. piv[j] is the
  // row swapped with row j.
  std::size_t (*lu)(std::size_t n, double* a, std::size_t lda, std::size_t* piv, const double* tol);
  // Overwrites the n x k array b with a^-1 b, from the factors of `lu`.
  // `first` as for `cholesky_solve`, for b with its rows already swapped.
  void (*lu_solve)(std::size_t n, const double* lu, std::size_t lda, const std::size_t* piv,
                   std::size_t k, double* b, std::size_t ldb, const std::size_t* first);
  // The full inverse of L L' (L from `cholesky`) into the n x n array x,
  // zeroed by the caller. The strict upper triangle of `a` is used as work
  // space; L stays.
  void (*cholesky_inverse)(std::size_t n, double* a, std::size_t lda, double* x, std::size_t ldx);
  // Solves L L' x = b in place for a sparse lower factor held by columns
  // (r columns, offsets col_ptr, row indices row_idx with the diagonal
  // first in each column, values val) and a row-major r x c block w.
  void (*sparse_solve)(std::size_t r, const int* col_ptr, const int* row_idx, const double* val,
                       std::size_t c, double* w);
  // The order in which the substitutions of `cholesky_solve` and `lu_solve`
  // (forward: the lower triangle, else the upper one; order n) apply the
  // entries of row i: `ranges` gets the pairs [lo, hi) of the columns summed
  // in one product each, in the order applied, and the count is returned
  // (at most n / 256 + 64); the leaf's columns follow one by one, forward
  // [*leaf, i) upward, else (i, *leaf) downward. Skipping zero entries
  // leaves every sum as it is.
  std::size_t (*row_groups)(std::size_t n, std::size_t i, bool forward, std::size_t* ranges,
                            std::size_t* leaf);
  // Overwrites the row-major r x kScheduledCols block w with the solution of the
  // forward substitution with l (rows from first_row up; the rows above it
  // are zero), then the back substitution with u (rows downward): for
  // factors laid out by `row_groups`, the values `cholesky_solve` or
  // `lu_solve` give each column (with finite factors and solutions; a zero
  // may differ in sign).
  void (*scheduled_solve)(std::size_t r, const ScheduledFactor& l, const ScheduledFactor& u,
                          std::size_t first_row, double* w);
  // How many of the columns [0, count) keep a value, for the numerators x.
  std::size_t (*transfer_count)(const TransferColumns& c, const double* x, std::size_t count);
  // The kept values of columns [lo, hi), for the numerators x (indexed by
  // column), in column order, into cols / values (room for hi - lo each;
  // the slots past the count returned are scratch); the values of columns
  // not islanding that are not kept but nonzero or NaN are added to `lost`.
  std::size_t (*transfer_compact)(const TransferColumns& c, const double* x, std::size_t lo,
                                  std::size_t hi, std::size_t* cols, double* values,
                                  std::size_t& lost);
  // The instruction set the kernels were built for ("avx512", "avx2",
  // "generic").
  const char* isa;
};

// The nonzeros of the triangles of a dense factor laid out for
// `scheduled_solve` (see ScheduledFactor).
struct ScheduledRows {
  std::vector<int> row_ptr, seg_ptr, seg_end, idx;
  std::vector<double> val, diag;  // diag empty: unit diagonal
  ScheduledFactor view() const {
    return {row_ptr.data(), seg_ptr.data(), seg_end.data(),
            idx.data(),     val.data(),     diag.empty() ? nullptr : diag.data()};
  }
};
// The two triangles of the n x n factor of `lu` (l unit lower) or of
// `cholesky` (l = L, u = L'), as their solves apply them; false when the
// factor is not finite or has too many entries to index.
bool schedule_lu(const Kernels& kern, std::size_t n, const double* a, std::size_t lda,
                 ScheduledRows& l, ScheduledRows& u);
bool schedule_cholesky(const Kernels& kern, std::size_t n, const double* a, std::size_t lda,
                       ScheduledRows& l, ScheduledRows& u);
// The same from the nonzeros of L held by columns (col_ptr, row_idx, val
// over n columns, the diagonal first in each and the rows ascending, every
// value finite and no zero off the diagonal); false when L has too many
// entries to index.
bool schedule_cholesky(const Kernels& kern, std::size_t n, const int* col_ptr, const int* row_idx,
                       const double* val, ScheduledRows& l, ScheduledRows& u);

// The kernels for this processor, chosen once.
const Kernels& kernels();
// Every variant this processor can run (the generic one always), best first.
std::size_t variant_count();
const Kernels& variant(std::size_t i);

}  // namespace kelvane::matrix::dense
