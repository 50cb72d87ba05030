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

namespace kelvane::matrix::dense {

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
  // The instruction set the kernels were built for ("avx512", "avx2",
  // "generic").
  const char* isa;
};

// The kernels for this processor, chosen once.
const Kernels& kernels();
// Every variant this processor can run (the generic one always), best first.
std::size_t variant_count();
const Kernels& variant(std::size_t i);

}  // namespace kelvane::matrix::dense
