// The dense kernels for any processor (two doubles per vector, as every x86-64 and ARM64 has).
#include <cstddef>
#include <new>
#include <utility>

#include "matrix/dense/kernels.hpp"
#include "matrix/dense/variants.hpp"

namespace kelvane::matrix::dense::generic {

namespace {
#define KELVANE_DENSE_VW 2
#define KELVANE_DENSE_NR 6
#define KELVANE_DENSE_MV 2
#define KELVANE_DENSE_TRIM 192
#include "matrix/dense/kernels_body.inc"
}  // namespace

const Kernels* table() {
  static const Kernels k{cholesky, cholesky_solve, lu, lu_solve, cholesky_inverse, sparse_solve,
                          row_groups, scheduled_solve, transfer_count,
                          transfer_compact, "generic"};
  return &k;
}

}  // namespace kelvane::matrix::dense::generic
