// The dense kernels for AVX-512 (built with those instructions enabled).
#include <immintrin.h>

#include <cstddef>
#include <new>
#include <utility>

#include "matrix/dense/kernels.hpp"
#include "matrix/dense/variants.hpp"

namespace kelvane::matrix::dense::avx512 {
#if defined(__AVX512F__) && defined(__FMA__)
namespace {
// Eight doubles fill one 512-bit vector; the included body is compiled with these values, so they
// have to be defined ahead of it.
#define KELVANE_DENSE_VW 8
#define KELVANE_DENSE_NR 8
#define KELVANE_DENSE_MV 3
#define KELVANE_DENSE_TRIM 384
#include "matrix/dense/kernels_body.inc"
}  // namespace

const Kernels* table() {
  // Built on the first call and shared afterwards; the entries are matched to the fields of
  // Kernels by position alone.
  static const Kernels k{cholesky, cholesky_solve, lu, lu_solve, cholesky_inverse, sparse_solve,
                          row_groups, scheduled_solve, transfer_count,
                          transfer_compact, "avx512"};
  return &k;
}
#else
// Without AVX-512F and FMA at build time the variant still links, but offers no table.
const Kernels* table() {
  return nullptr;
}
#endif
}  // namespace kelvane::matrix::dense::avx512
