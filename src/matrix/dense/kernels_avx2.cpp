// The dense kernels for AVX2 with FMA (built with those instructions enabled).
#include <immintrin.h>

#include <cstddef>
#include <new>
#include <utility>

#include "matrix/dense/kernels.hpp"
#include "matrix/dense/variants.hpp"

namespace kelvane::matrix::dense::avx2 {
#if defined(__AVX2__) && defined(__FMA__)
namespace {
// The kernel body is compiled once per variant with these values, so they must be defined before
// the include; 4 doubles fill one 256-bit vector.
#define KELVANE_DENSE_VW 4
#define KELVANE_DENSE_NR 6
#define KELVANE_DENSE_MV 2
#define KELVANE_DENSE_TRIM 192
#include "matrix/dense/kernels_body.inc"
}  // namespace

const Kernels* table() {
  // Initialisers are positional and must keep the field order of Kernels, with the isa name last.
  static const Kernels k{cholesky, cholesky_solve, lu, lu_solve, cholesky_inverse, sparse_solve,
                          row_groups, scheduled_solve, transfer_count,
                          transfer_compact, "avx2"};
  return &k;
}
#else
// A build lacking AVX2 or FMA gets this stub, so callers must test for null.
const Kernels* table() {
  return nullptr;
}
#endif
}  // namespace kelvane::matrix::dense::avx2
