/*
 * Fills consecutive rows of a branch-by-branch matrix in compressed form from a block of solved
 * values. Entry (l, k) is the difference of two block rows picked by branch k, divided by that
 * branch's d; the diagonal is -1, and off-diagonal values not above the tolerance are left out.
 * Three interchangeable roads do this in tiles, walking branches in ascending order, so each row's
 * column indices come out sorted. A per-row count carries the write position from tile to tile and
 * becomes the row's length. The dispatcher settles on one road at its first call and sends every
 * call there.
 */
#include "matrix/transfer_rows.hpp"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelvane::matrix::sensitivity {
namespace {

// Width of a block row, and so the limit on `count` in one call: the per-row counters and the
// plain road's tile have this size.
constexpr std::size_t c = kTransferCols;

#if defined(__x86_64__)
// GCC takes the intrinsics' undefined inputs for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The 8 x 8 transpose of r (r[j] becomes the column j of the result).
__attribute__((target("avx512f"))) inline void transpose8(__m512d* r) {
  __m512d t[8];
  for (int j = 0; j < 8; j += 2) {
    t[j] = _mm512_unpacklo_pd(r[j], r[j + 1]);
    t[j + 1] = _mm512_unpackhi_pd(r[j], r[j + 1]);
  }
  // Indices 0 to 7 pick from the first operand and 8 to 15 from the second. `even` yields lanes 0,
  // 1, 8, 9, 4, 5, 12, 13, so u[0] holds column 0 of r[0..3] in its lower half and column 4 in its
  // upper half.
  const __m512i even = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i odd = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  __m512d u[8];
  for (int h = 0; h < 8; h += 4) {
    u[h] = _mm512_permutex2var_pd(t[h], even, t[h + 2]);
    u[h + 2] = _mm512_permutex2var_pd(t[h], odd, t[h + 2]);
    u[h + 1] = _mm512_permutex2var_pd(t[h + 1], even, t[h + 3]);
    u[h + 3] = _mm512_permutex2var_pd(t[h + 1], odd, t[h + 3]);
  }
  // 0x44 joins the lower halves of the two operands and 0xEE the upper halves, which gives columns
  // i and i + 4 over all eight inputs.
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm512_shuffle_f64x2(u[i], u[i + 4], 0x44);
    r[i + 4] = _mm512_shuffle_f64x2(u[i], u[i + 4], 0xEE);
  }
}

// Eight branches and eight block columns per step: the transfer values
// from two block rows of each branch, transposed so that each block
// column's eight values sit together, and the kept ones compressed to the
// front of the column's row.
__attribute__((target("avx512f"))) void transfer_rows_avx512(
    const TransferBranches& br, const double* x, std::size_t first, std::size_t count, double tol,
    const TransferRows& out, std::size_t& dropped) {
  // The loads below take eight values even when fewer rows remain. With c a multiple of 8 they
  // still end inside the block row.
  static_assert(c % 8 == 0);
  const std::size_t n = TransferBranches::padded(br.m);
  const __m512d vtol = _mm512_set1_pd(tol);
  const __m512d zero = _mm512_setzero_pd();
  const __m512d minus_one = _mm512_set1_pd(-1.0);
  std::size_t kept[c] = {};
  std::size_t drop = 0;
  for (std::size_t k0 = 0; k0 < n; k0 += 8) {
    const __m512i kv = _mm512_add_epi64(_mm512_set1_epi64(std::int64_t(k0)),
                                        _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0));
    const unsigned live = br.live[k0 / 8];
    for (std::size_t g = 0; g < count; g += 8) {
      __m512d r[8];
      for (std::size_t j = 0; j < 8; ++j) {
        const double* a = x + br.from_at[k0 + j] + std::int64_t(g);
        const double* b = x + br.to_at[k0 + j] + std::int64_t(g);
        r[j] = _mm512_div_pd(_mm512_sub_pd(_mm512_loadu_pd(a), _mm512_loadu_pd(b)),
                             _mm512_set1_pd(br.d[k0 + j]));
      }
      transpose8(r);
      // A short last group is computed in full but only its real rows are written: with count 12,
      // the group at g = 8 writes 4 rows.
      const std::size_t end = count - g < 8 ? count - g : 8;
      for (std::size_t i = 0; i < end; ++i) {
        const std::size_t q = g + i, l = first + q;
        // The unsigned difference wraps to a huge number when l < k0, so one comparison tests both
        // ends. For k0 = 8, l = 13 sets bit 5 and l = 3 sets none.
        const __mmask8 diag = l - k0 < 8 ? __mmask8(1u << (l - k0)) : __mmask8(0);
        const __mmask8 on = __mmask8(live & ~unsigned(diag));
        // The ordered comparison is false for NaN and the unordered one below is true, so a NaN is
        // left out and counted as dropped. A value exactly at the tolerance is dropped too; an
        // exact zero is left out uncounted.
        const __mmask8 above = _mm512_cmp_pd_mask(_mm512_abs_pd(r[i]), vtol, _CMP_GT_OQ);
        const __mmask8 nonzero = _mm512_cmp_pd_mask(r[i], zero, _CMP_NEQ_UQ);
        drop += unsigned(__builtin_popcount(unsigned(on & ~above & nonzero)));
        const __m512d v = _mm512_mask_blend_pd(diag, r[i], minus_one);
        // The diagonal is kept whatever the tolerance or the branch's live bit says.
        const __mmask8 keep = __mmask8((on & above) | diag);
        const std::size_t at = q * out.stride + kept[q];
        // All eight lanes are stored, but the position advances only by the kept ones, so the next
        // store overwrites the surplus. Since kept[q] <= k0, the store ends within the first n
        // slots of the row; a stride of at least n keeps it off the next row.
        _mm512_storeu_pd(out.vals + at, _mm512_maskz_compress_pd(keep, v));
        _mm512_storeu_si512(out.cols + at, _mm512_maskz_compress_epi64(keep, kv));
        kept[q] += unsigned(__builtin_popcount(unsigned(keep)));
      }
    }
  }
  for (std::size_t q = 0; q < count; ++q) out.kept[q] = kept[q];
  dropped += drop;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#if defined(__x86_64__)
// Four branches and four block columns per step, as the AVX-512 road does
// eight by eight; the kept values are moved to the front through a table
// of lane permutations (one per keep mask).
__attribute__((target("avx2"))) void transfer_rows_avx2(
    const TransferBranches& br, const double* x, std::size_t first, std::size_t count, double tol,
    const TransferRows& out, std::size_t& dropped) {
  static_assert(c % 4 == 0);
  // Entry `keep` lists the 32-bit halves of the kept lanes first. For keep = 10 (lanes 1 and 3)
  // that is 2, 3, 6, 7; the trailing 0, 1 pairs are filler beyond the advanced position.
  alignas(32) static const std::int32_t front[16][8] = {
      {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1, 0, 1}, {2, 3, 0, 1, 0, 1, 0, 1},
      {0, 1, 2, 3, 0, 1, 0, 1}, {4, 5, 0, 1, 0, 1, 0, 1}, {0, 1, 4, 5, 0, 1, 0, 1},
      {2, 3, 4, 5, 0, 1, 0, 1}, {0, 1, 2, 3, 4, 5, 0, 1}, {6, 7, 0, 1, 0, 1, 0, 1},
      {0, 1, 6, 7, 0, 1, 0, 1}, {2, 3, 6, 7, 0, 1, 0, 1}, {0, 1, 2, 3, 6, 7, 0, 1},
      {4, 5, 6, 7, 0, 1, 0, 1}, {0, 1, 4, 5, 6, 7, 0, 1}, {2, 3, 4, 5, 6, 7, 0, 1},
      {0, 1, 2, 3, 4, 5, 6, 7}};
  const std::size_t n = TransferBranches::padded(br.m);
  const __m256d vtol = _mm256_set1_pd(tol);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d minus_one = _mm256_set1_pd(-1.0);
  const __m256d sign = _mm256_set1_pd(-0.0);
  std::size_t kept[c] = {};
  std::size_t drop = 0;
  for (std::size_t k0 = 0; k0 < n; k0 += 4) {
    const __m256i kv = _mm256_add_epi64(_mm256_set1_epi64x(std::int64_t(k0)),
                                        _mm256_set_epi64x(3, 2, 1, 0));
    // Each live entry covers eight branches, so this takes its lower or upper four bits: k0 = 12
    // reads entry 1 shifted by 4.
    const unsigned live = br.live[k0 / 8] >> (k0 % 8) & 0xFu;
    for (std::size_t g = 0; g < count; g += 4) {
      __m256d r[4];
      for (std::size_t j = 0; j < 4; ++j) {
        const double* a = x + br.from_at[k0 + j] + std::int64_t(g);
        const double* b = x + br.to_at[k0 + j] + std::int64_t(g);
        r[j] = _mm256_div_pd(_mm256_sub_pd(_mm256_loadu_pd(a), _mm256_loadu_pd(b)),
                             _mm256_set1_pd(br.d[k0 + j]));
      }
      // A 4 x 4 transpose, after which r[i] holds block column g + i for the four branches.
      const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
      const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
      r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
      r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
      r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
      r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
      const std::size_t end = count - g < 4 ? count - g : 4;
      for (std::size_t i = 0; i < end; ++i) {
        const std::size_t q = g + i, l = first + q;
        const unsigned diag = l - k0 < 4 ? 1u << (l - k0) : 0u;
        const unsigned on = live & ~diag;
        const unsigned above = unsigned(
            _mm256_movemask_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, r[i]), vtol, _CMP_GT_OQ)));
        const unsigned nonzero = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(r[i], zero, _CMP_NEQ_UQ)));
        drop += unsigned(__builtin_popcount(on & ~above & nonzero));
        // Widens the diagonal bit to a full lane mask: diag = 4 matches only the lane holding 4,
        // lane 2.
        const __m256d dmask = _mm256_castsi256_pd(_mm256_cmpeq_epi64(
            _mm256_and_si256(_mm256_set1_epi64x(diag), _mm256_set_epi64x(8, 4, 2, 1)),
            _mm256_set_epi64x(8, 4, 2, 1)));
        const __m256d v = _mm256_blendv_pd(r[i], minus_one, dmask);
        const unsigned keep = (on & above) | diag;
        const __m256i perm = _mm256_load_si256(reinterpret_cast<const __m256i*>(front[keep]));
        const std::size_t at = q * out.stride + kept[q];
        _mm256_storeu_pd(out.vals + at, _mm256_castps_pd(_mm256_permutevar8x32_ps(
                                            _mm256_castpd_ps(v), perm)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.cols + at),
                            _mm256_permutevar8x32_epi32(kv, perm));
        kept[q] += unsigned(__builtin_popcount(keep));
      }
    }
  }
  for (std::size_t q = 0; q < count; ++q) out.kept[q] = kept[q];
  dropped += drop;
}
#endif

}  // namespace

// Padding slots subtract a block row from itself, divide by 1 and have no live bit, so the roads
// can run whole tiles past the last branch without keeping or counting anything there.
TransferBranches::TransferBranches(std::size_t count, std::int64_t zero)
    : m(count),
      from_at(padded(count), zero),
      to_at(padded(count), zero),
      d(padded(count), 1.0),
      live(padded(count) / 8, 0) {}

void transfer_rows_plain(const TransferBranches& br, const double* x, std::size_t first,
                         std::size_t count, double tol, const TransferRows& out,
                         std::size_t& dropped) {
  // Eight branches at a time: their transfer values for the whole block
  // (contiguous, so the compiler vectorises them), then each row's eight
  // values gathered without branches.
  const std::size_t n = TransferBranches::padded(br.m);
  const std::int64_t* __restrict from_at = br.from_at.data();
  const std::int64_t* __restrict to_at = br.to_at.data();
  const double* __restrict d = br.d.data();
  std::size_t kept[c] = {};
  std::size_t drop = 0;
  double tile[8][c];
  for (std::size_t k0 = 0; k0 < n; k0 += 8) {
    for (std::size_t j = 0; j < 8; ++j) {
      const double* __restrict a = x + from_at[k0 + j];
      const double* __restrict b = x + to_at[k0 + j];
      const double dk = d[k0 + j];
      // Runs over all c columns whatever `count` is, so c values must be readable at every offset,
      // padding included.
      for (std::size_t q = 0; q < c; ++q) tile[j][q] = (a[q] - b[q]) / dk;
    }
    const unsigned live = br.live[k0 / 8];
    for (std::size_t q = 0; q < count; ++q) {
      const std::size_t l = first + q;
      std::size_t* __restrict cols = out.cols + q * out.stride;
      double* __restrict vals = out.vals + q * out.stride;
      std::size_t at = kept[q];
      for (std::size_t j = 0; j < 8; ++j) {
        const double v = tile[j][q];
        const std::size_t k = k0 + j;
        const std::size_t diag = k == l;
        const std::size_t on = (live >> j & 1u) & (diag ^ 1);
        const std::size_t above = std::fabs(v) > tol;
        const std::size_t nonzero = !(v == 0.0);  // a NaN included
        drop += on & (above ^ 1) & nonzero;
        // Written unconditionally; `at` moves on only for a kept entry, so a rejected one is
        // overwritten by the next.
        cols[at] = k;
        vals[at] = diag ? -1.0 : v;
        at += (on & above) | diag;
      }
      kept[q] = at;
    }
  }
  for (std::size_t q = 0; q < count; ++q) out.kept[q] = kept[q];
  // Added to the caller's total, not assigned, so the count can run across several blocks.
  dropped += drop;
}

std::vector<TransferRowsFn> transfer_rows_roads() {
  std::vector<TransferRowsFn> roads;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) roads.push_back(transfer_rows_avx512);
  if (__builtin_cpu_supports("avx2")) roads.push_back(transfer_rows_avx2);
#endif
  // Needs no CPU feature and is pushed last, so the list is never empty and its front is the
  // widest supported road.
  roads.push_back(transfer_rows_plain);
  return roads;
}

void transfer_rows(const TransferBranches& br, const double* x, std::size_t first,
                   std::size_t count, double tol, const TransferRows& out, std::size_t& dropped) {
  // Initialised once, even with concurrent first calls, so CPU detection is not repeated per
  // block.
  static const TransferRowsFn fn = transfer_rows_roads().front();
  fn(br, x, first, count, tol, out, dropped);
}

}  // namespace kelvane::matrix::sensitivity
