#include "kelvane/transform/conductor_matrix.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::transform {

namespace {

// 1/√3 and its products with the parts of a = e^{j2π/3} and a².
constexpr double kInvSqrt3 = 0.5773502691896258;
constexpr double kHalfInvSqrt3 = 0.2886751345948129;
constexpr Cx kA0{kInvSqrt3, 0.0};        // 1 / √3
constexpr Cx kA1{-kHalfInvSqrt3, 0.5};   // a / √3
constexpr Cx kA2{-kHalfInvSqrt3, -0.5};  // a² / √3

// A: rows are phases a, b, c, columns sequences 0, 1, 2.
constexpr Cx kFortescue[3][3] = {
    {kA0, kA0, kA0},
    {kA0, kA2, kA1},
    {kA0, kA1, kA2},
};

double squared_modulus(Cx a) {
  return a.re * a.re + a.im * a.im;
}

// The IEEE total order as a signed key: -NaN < -inf < ... < -0 < +0 < ...
// < +inf < +NaN.
std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// One complex number per register where SSE2 is there. The product keeps
// the scalar form's operations, (a.re b.re - a.im b.im, a.re b.im + a.im
// b.re), the subtraction as the addition of the negated product, which IEEE
// makes identical; sums add part by part. Results match the scalar form bit
// for bit.
#if defined(__SSE2__)
using Lane = __m128d;
inline Lane lane(const Cx& c) {
  return _mm_loadu_pd(&c.re);
}
inline Cx unlane(Lane v) {
  Cx c;
  _mm_storeu_pd(&c.re, v);
  return c;
}
inline Lane lane_zero() {
  return _mm_setzero_pd();
}
inline Lane lane_add(Lane a, Lane b) {
  return _mm_add_pd(a, b);
}
inline Lane lane_mul(Lane a, Lane b) {
  const Lane negate_re = _mm_castsi128_pd(_mm_set_epi64x(0, INT64_MIN));
  const Lane p1 = _mm_mul_pd(_mm_unpacklo_pd(a, a), b);
  const Lane p2 = _mm_mul_pd(_mm_unpackhi_pd(a, a), _mm_shuffle_pd(b, b, 1));
  return _mm_add_pd(p1, _mm_xor_pd(p2, negate_re));
}
#else
using Lane = Cx;
inline Lane lane(const Cx& c) {
  return c;
}
inline Cx unlane(Lane v) {
  return v;
}
inline Lane lane_zero() {
  return Cx{};
}
inline Lane lane_add(Lane a, Lane b) {
  return a + b;
}
inline Lane lane_mul(Lane a, Lane b) {
  return a * b;
}
#endif

}  // namespace

CxMatrix scaled_complex_matrix(const RealRows& re, const RealRows& im, double factor) {
  const std::size_t rows = std::min(re.size(), im.size());
  CxMatrix out(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t n = std::min(re[i].size(), im[i].size());
    out[i].resize(n);
    for (std::size_t j = 0; j < n; ++j) out[i][j] = {re[i][j] * factor, im[i][j] * factor};
  }
  return out;
}

CxMatrix select_submatrix(const CxMatrix& m, const Positions& rows, const Positions& cols) {
  CxMatrix out(rows.size(), std::vector<Cx>(cols.size()));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < cols.size(); ++j) out[i][j] = m[rows[i]][cols[j]];
  return out;
}

CxMatrix complex_matrix_product(const CxMatrix& a, const CxMatrix& b) {
  const std::size_t cols = b.empty() ? 0 : b[0].size();
  CxMatrix out(a.size(), std::vector<Cx>(cols));
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t inner = std::min(a[i].size(), b.size());
    for (std::size_t j = 0; j < cols; ++j) {
      Cx sum{};
      for (std::size_t k = 0; k < inner; ++k)
        if (j < b[k].size()) sum = sum + a[i][k] * b[k][j];
      out[i][j] = sum;
    }
  }
  return out;
}

CxMatrix complex_matrix_difference(const CxMatrix& a, const CxMatrix& b) {
  const std::size_t rows = std::min(a.size(), b.size());
  CxMatrix out(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t n = std::min(a[i].size(), b[i].size());
    out[i].resize(n);
    for (std::size_t j = 0; j < n; ++j) out[i][j] = a[i][j] - b[i][j];
  }
  return out;
}

bool all_entries_negligible(const CxMatrix& m) {
  for (const auto& row : m)
    for (Cx v : row)
      if (!negligible(v)) return false;
  return true;
}

namespace {

// Gauss-Jordan elimination on [M | I] in a row-major m x 2m buffer whose
// left half holds M; on success the right half holds the inverse.
bool gauss_jordan(Cx* w, std::size_t m) {
  const std::size_t cols = 2 * m;
  for (std::size_t c = 0; c < m; ++c) {
    std::size_t pivot = c;
    std::int64_t best = total_order_key(squared_modulus(w[c * cols + c]));
    for (std::size_t r = c + 1; r < m; ++r) {
      const std::int64_t s = total_order_key(squared_modulus(w[r * cols + c]));
      if (s >= best) {
        best = s;
        pivot = r;
      }
    }
    if (negligible(w[pivot * cols + c])) return false;
    if (pivot != c) std::swap_ranges(w + pivot * cols, w + (pivot + 1) * cols, w + c * cols);
    // Columns up to c are never read again once column c is eliminated, so
    // only the columns right of it are divided and updated.
    Cx* row_c = w + c * cols;
    const Cx p = row_c[c];
    for (std::size_t j = c + 1; j < cols; ++j) row_c[j] = divide(row_c[j], p);
    for (std::size_t r = 0; r < m; ++r) {
      if (r == c) continue;
      Cx* row = w + r * cols;
      const Cx f = row[c];
      if (negligible(f)) continue;
      for (std::size_t j = c + 1; j < cols; ++j) row[j] = row[j] - f * row_c[j];
    }
  }
  return true;
}

// Neutral blocks up to this size are reduced in stack buffers.
constexpr std::size_t kSmallBlock = 8;

}  // namespace

namespace {

// The reduction of a square n x n matrix read through at(i, j).
template <class At>
std::variant<Cx3, std::string> reduce_square(At at, std::size_t n, const Positions& active,
                                             const Positions& inactive) {
  for (std::size_t p : active)
    if (p >= n) return std::string("terminal map references a conductor outside the matrix");
  for (std::size_t p : inactive)
    if (p >= n) return std::string("terminal map references a conductor outside the matrix");
  Cx3 aa;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) aa[i][j] = at(active[i], active[j]);
  const std::size_t k = inactive.size();
  if (k == 0) return aa;
  bool coupled = false;
  for (std::size_t i = 0; i < 3 && !coupled; ++i)
    for (std::size_t q = 0; q < k && !coupled; ++q)
      coupled = !negligible(at(active[i], inactive[q])) || !negligible(at(inactive[q], active[i]));
  for (std::size_t p = 0; p < k && !coupled; ++p)
    for (std::size_t q = 0; q < k && !coupled; ++q)
      coupled = !negligible(at(inactive[p], inactive[q]));
  if (!coupled) return aa;

  // [Z_nn | I], then Z_aa - (Z_an Z_nn^-1) Z_na.
  // Every entry used is written below.
  std::array<Cx, kSmallBlock * 2 * kSmallBlock> small;
  std::vector<Cx> large;
  Cx* w = small.data();
  if (k > kSmallBlock) {
    large.assign(k * 2 * k, Cx{});
    w = large.data();
  }
  const std::size_t cols = 2 * k;
  for (std::size_t p = 0; p < k; ++p) {
    for (std::size_t q = 0; q < k; ++q) w[p * cols + q] = at(inactive[p], inactive[q]);
    for (std::size_t q = 0; q < k; ++q) w[p * cols + k + q] = Cx{};
    w[p * cols + k + p] = {1.0, 0.0};
  }
  if (!gauss_jordan(w, k)) return std::string("neutral block is singular");
  std::array<Cx, kSmallBlock> small_t;
  std::vector<Cx> large_t;
  Cx* t = small_t.data();
  if (k > kSmallBlock) {
    large_t.assign(k, Cx{});
    t = large_t.data();
  }
  for (std::size_t i = 0; i < 3; ++i) {
    // Row i of Z_an Z_nn^-1.
    for (std::size_t q = 0; q < k; ++q) {
      Lane sum = lane_zero();
      for (std::size_t p = 0; p < k; ++p)
        sum = lane_add(sum, lane_mul(lane(at(active[i], inactive[p])), lane(w[p * cols + k + q])));
      t[q] = unlane(sum);
    }
    for (std::size_t j = 0; j < 3; ++j) {
      Lane sum = lane_zero();
      for (std::size_t q = 0; q < k; ++q)
        sum = lane_add(sum, lane_mul(lane(t[q]), lane(at(inactive[q], active[j]))));
      aa[i][j] = aa[i][j] - unlane(sum);
    }
  }
  return aa;
}

}  // namespace

std::variant<Cx3, std::string> reduce_to_active_conductors(const CxMatrix& m,
                                                           const Positions& active,
                                                           const Positions& inactive) {
  if (active.size() != 3)
    return "expected three active conductors, got " + std::to_string(active.size());
  const std::size_t n = m.size();
  for (const auto& row : m)
    if (row.size() != n) return std::string("matrix is not square");
  return reduce_square([&m](std::size_t i, std::size_t j) { return m[i][j]; }, n, active, inactive);
}

std::variant<Cx3, std::string> reduce_to_active_conductors(const Cx* data, std::size_t n,
                                                           const Positions& active,
                                                           const Positions& inactive) {
  if (active.size() != 3)
    return "expected three active conductors, got " + std::to_string(active.size());
  return reduce_square([data, n](std::size_t i, std::size_t j) { return data[i * n + j]; }, n,
                       active, inactive);
}

Cx3 sequence_matrix(const Cx3& z) {
  // Entry (i, j) = sum over k, then l, of (conj(A[k][i]) Z[k][l]) A[l][j];
  // the left products are formed once per (i, k, l).
  Lane zz[3][3], a[3][3];
  for (std::size_t k = 0; k < 3; ++k)
    for (std::size_t l = 0; l < 3; ++l) {
      zz[k][l] = lane(z[k][l]);
      a[k][l] = lane(kFortescue[k][l]);
    }
  Cx3 out;
  for (std::size_t i = 0; i < 3; ++i) {
    Lane left[3][3];
    for (std::size_t k = 0; k < 3; ++k) {
      const Lane ca = lane(conj(kFortescue[k][i]));
      for (std::size_t l = 0; l < 3; ++l) left[k][l] = lane_mul(ca, zz[k][l]);
    }
    for (std::size_t j = 0; j < 3; ++j) {
      Lane sum = lane_zero();
      for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t l = 0; l < 3; ++l) sum = lane_add(sum, lane_mul(left[k][l], a[l][j]));
      out[i][j] = unlane(sum);
    }
  }
  return out;
}

double sequence_coupling_norm(const Cx3& z) {
  const double s = squared_modulus(z[0][1]) + squared_modulus(z[0][2]) + squared_modulus(z[1][0]) +
                   squared_modulus(z[1][2]) + squared_modulus(z[2][0]) + squared_modulus(z[2][1]);
  return std::sqrt(s);
}

std::optional<Cx> positive_sequence_voltage(const std::vector<double>& magnitude,
                                            const std::vector<double>& angle,
                                            const Positions& positions) {
  if (positions.size() != 3) return std::nullopt;
  Cx v[3];
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t p = positions[k];
    if (p >= magnitude.size() || p >= angle.size()) return std::nullopt;
    const double mag = magnitude[p];
    const double th = angle[p];
    if (!std::isfinite(mag) || !std::isfinite(th)) return std::nullopt;
    v[k] = {mag * std::cos(th), mag * std::sin(th)};
  }
  // Row 1 of A^H: conj(A[k][1]) = 1/√3, a/√3, a²/√3.
  return conj(kFortescue[0][1]) * v[0] + conj(kFortescue[1][1]) * v[1] +
         conj(kFortescue[2][1]) * v[2];
}

}  // namespace kelvane::transform
