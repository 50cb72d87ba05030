// Conductor matrices in wire coordinates reduced to one positive-sequence
// value: complex matrices built from their real and imaginary parts, the
// Kron reduction of neutral and ground conductors onto the three phase
// conductors, and the power-invariant symmetrical-component transform.
//
// The arithmetic is pinned on purpose: its own complex pair with the
// division written out, Gauss-Jordan elimination whose pivot is the largest
// squared modulus (the later row winning a tie), and precomputed transform
// constants. A stock complex type or a linear-algebra library rounds
// differently and moves results across the thresholds findings depend on.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvane::transform {

// A plain pair: `Cx{}` is zero, a declared `Cx x;` is left unset so that
// scratch buffers cost nothing until written.
struct Cx {
  double re;
  double im;
  friend bool operator==(const Cx&, const Cx&) = default;
};

inline Cx operator+(Cx a, Cx b) {
  return {a.re + b.re, a.im + b.im};
}
inline Cx operator-(Cx a, Cx b) {
  return {a.re - b.re, a.im - b.im};
}
inline Cx operator*(Cx a, Cx b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Cx conj(Cx a) {
  return {a.re, -a.im};
}
// (x + jy) / (p + jq) = ((xp + yq) + j(yp - xq)) / (p² + q²).
inline Cx divide(Cx a, Cx b) {
  const double den = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / den, (a.im * b.re - a.re * b.im) / den};
}
inline double modulus(Cx a) {
  return std::hypot(a.re, a.im);
}

// 2^-52: an entry at most this large in modulus counts as zero.
inline constexpr double kNegligible = 2.220446049250313e-16;
// hypot(re, im) <= 2^-52, with hypot taken only when the parts alone do not
// decide: a part above the bound makes the modulus larger, parts both within
// half the bound keep it below.
inline bool negligible(Cx a) {
  const double x = std::fabs(a.re), y = std::fabs(a.im);
  if (x > kNegligible || y > kNegligible) return false;
  if (x <= 0.5 * kNegligible && y <= 0.5 * kNegligible) return true;
  return modulus(a) <= kNegligible;
}

// Rows of complex numbers; rows may differ in length (the reduction refuses
// such a matrix).
using CxMatrix = std::vector<std::vector<Cx>>;
using RealRows = std::vector<std::vector<double>>;
using Positions = std::vector<std::size_t>;

// The fixed 3x3 shape the reduction yields and the transform takes.
using Cx3 = std::array<std::array<Cx, 3>, 3>;

// Entry (i, j) = (re[i][j] * factor, im[i][j] * factor) over the rows both
// parts have and, per row, the entries both rows have.
CxMatrix scaled_complex_matrix(const RealRows& re, const RealRows& im, double factor);

CxMatrix select_submatrix(const CxMatrix& m, const Positions& rows, const Positions& cols);
CxMatrix complex_matrix_product(const CxMatrix& a, const CxMatrix& b);
// Element-wise, over the shorter dimensions of the two.
CxMatrix complex_matrix_difference(const CxMatrix& a, const CxMatrix& b);
bool all_entries_negligible(const CxMatrix& m);

// The matrix reduced onto the three active conductors, or the failure text:
// "expected three active conductors, got {}", "matrix is not square",
// "terminal map references a conductor outside the matrix", "neutral block
// is not square", "neutral block is singular" (checked in that order).
std::variant<Cx3, std::string> reduce_to_active_conductors(const CxMatrix& m,
                                                           const Positions& active,
                                                           const Positions& inactive);

// The same for a square n x n matrix stored row-major (a stack of matrices
// reduces without copying).
std::variant<Cx3, std::string> reduce_to_active_conductors(const Cx* data, std::size_t n,
                                                           const Positions& active,
                                                           const Positions& inactive);

// Z_012 = A^H Z_abc A with the power-invariant Fortescue matrix A; (1, 1) is
// the positive-sequence element.
Cx3 sequence_matrix(const Cx3& z);

// The Frobenius norm of the six off-diagonal elements of a sequence matrix.
double sequence_coupling_norm(const Cx3& z012);

// V1 = (Va + a Vb + a² Vc) / √3 of the phasors magnitude[p] ∠ angle[p] at
// three positions taken as phases a, b, c; nothing for another count, a
// position outside either list or a non-finite magnitude or angle.
std::optional<Cx> positive_sequence_voltage(const std::vector<double>& magnitude,
                                            const std::vector<double>& angle,
                                            const Positions& positions);

}  // namespace kelvane::transform
