#include "matrix/transfer_rows.hpp"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelvane::matrix::sensitivity {
namespace {

std::size_t transfer_row_plain(const TransferBranches& br, const double* x, std::size_t l, double tol, std::size_t* cols, double* vals,
                               std::size_t& dropped) {
  const std::size_t m = br.m;
  std::size_t kept = 0, drop = 0;
  for (std::size_t k = 0; k < m; ++k) {
    const double v = (x[br.from_at[k]] - x[br.to_at[k]]) / br.d[k];
    const std::size_t diag = k == l;
    const std::size_t on = (br.live[k / 8] >> (k % 8) & 1u) & (diag ^ 1);
    const std::size_t above = std::fabs(v) > tol;
    const std::size_t nonzero = !(v == 0.0);  // a NaN included
    drop += on & (above ^ 1) & nonzero;
    cols[kept] = k;
    vals[kept] = diag ? -1.0 : v;
    kept += (on & above) | diag;
  }
  dropped += drop;
  return kept;
}

#if defined(__x86_64__)
// Eight branches per step: both ends gathered, the differences divided,
// and the kept entries compressed to the front of the output.
__attribute__((target("avx512f"))) std::size_t transfer_row_avx512(
    const TransferBranches& br, const double* x, std::size_t l, double tol,
    std::size_t* cols, double* vals, std::size_t& dropped) {
  const std::size_t n = TransferBranches::padded(br.m);
  const __m512d vtol = _mm512_set1_pd(tol);
  const __m512d zero = _mm512_setzero_pd();
  const __m512d minus_one = _mm512_set1_pd(-1.0);
  const __m512i step = _mm512_set1_epi64(8);
  __m512i kv = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  std::size_t kept = 0, drop = 0;
  for (std::size_t k = 0; k < n; k += 8) {
    const __m512i fi = _mm512_loadu_si512(br.from_at.data() + k);
    const __m512i ti = _mm512_loadu_si512(br.to_at.data() + k);
    const __m512d a = _mm512_mask_i64gather_pd(zero, 0xFF, fi, x, 8);
    const __m512d b = _mm512_mask_i64gather_pd(zero, 0xFF, ti, x, 8);
    __m512d v = _mm512_div_pd(_mm512_sub_pd(a, b), _mm512_loadu_pd(br.d.data() + k));
    const __mmask8 diag = l - k < 8 ? __mmask8(1u << (l - k)) : __mmask8(0);
    const __mmask8 on = __mmask8(br.live[k / 8] & ~diag);
    const __mmask8 above = _mm512_cmp_pd_mask(_mm512_abs_pd(v), vtol, _CMP_GT_OQ);
    const __mmask8 nonzero = _mm512_cmp_pd_mask(v, zero, _CMP_NEQ_UQ);
    drop += unsigned(__builtin_popcount(unsigned(on & ~above & nonzero)));
    v = _mm512_mask_blend_pd(diag, v, minus_one);
    const __mmask8 keep = __mmask8((on & above) | diag);
    _mm512_storeu_pd(vals + kept, _mm512_maskz_compress_pd(keep, v));
    _mm512_storeu_si512(cols + kept, _mm512_maskz_compress_epi64(keep, kv));
    kept += unsigned(__builtin_popcount(unsigned(keep)));
    kv = _mm512_add_epi64(kv, step);
  }
  dropped += drop;
  return kept;
}
#endif

using RowFn = std::size_t (*)(const TransferBranches&, const double*, std::size_t, double,
                              std::size_t*, double*, std::size_t&);

RowFn chosen() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return transfer_row_avx512;
#endif
  return transfer_row_plain;
}

}  // namespace

TransferBranches::TransferBranches(std::size_t count, std::int64_t zero)
    : m(count),
      from_at(padded(count), zero),
      to_at(padded(count), zero),
      d(padded(count), 1.0),
      live(padded(count) / 8, 0) {}

std::size_t transfer_row(const TransferBranches& br, const double* x, std::size_t l, double tol,
                         std::size_t* cols, double* vals, std::size_t& dropped) {
  static const RowFn fn = chosen();
  return fn(br, x, l, tol, cols, vals, dropped);
}

}  // namespace kelvane::matrix::sensitivity
