#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "kelvane/transform/conductor_matrix.hpp"

namespace {

namespace tr = kelvane::transform;
using tr::Cx;
using tr::CxMatrix;
using C = std::complex<double>;

CxMatrix from(const std::vector<std::vector<C>>& rows) {
  CxMatrix m;
  for (const auto& row : rows) {
    m.emplace_back();
    for (C v : row) m.back().push_back({v.real(), v.imag()});
  }
  return m;
}

void expect_near(Cx got, C want, double tol = 1e-12) {
  EXPECT_NEAR(got.re, want.real(), tol * std::max(1.0, std::abs(want)));
  EXPECT_NEAR(got.im, want.imag(), tol * std::max(1.0, std::abs(want)));
}

tr::Cx3 reduced(const CxMatrix& m, const tr::Positions& a, const tr::Positions& n) {
  auto r = tr::reduce_to_active_conductors(m, a, n);
  EXPECT_TRUE(std::holds_alternative<tr::Cx3>(r)) << std::get<std::string>(r);
  return std::get<tr::Cx3>(r);
}

TEST(ConductorMatrix, ThreeByThreeWithoutNeutralIsReturnedUnchanged) {
  const CxMatrix m =
      from({{{1, 2}, {3, 4}, {5, 6}}, {{7, 8}, {9, 1}, {2, 3}}, {{4, 5}, {6, 7}, {8, 9}}});
  const auto r = reduced(m, {0, 1, 2}, {});
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(r[i][j], m[i][j]);
  // Active positions pick rows and columns in their order.
  const auto swapped = reduced(m, {2, 0, 1}, {});
  EXPECT_EQ(swapped[0][1], m[2][0]);
}

TEST(ConductorMatrix, KronReductionOfAFourWireLineMatchesTheHandResult) {
  // Transposed phases (self zs, mutual zm), phase-neutral mutual zpn,
  // neutral self znn: Zabc = Zaa - zpn² / znn in every entry.
  const C zs{0.35, 0.90}, zm{0.05, 0.40}, zpn{0.05, 0.38}, znn{0.40, 0.95};
  const CxMatrix m =
      from({{zs, zm, zm, zpn}, {zm, zs, zm, zpn}, {zm, zm, zs, zpn}, {zpn, zpn, zpn, znn}});
  const auto r = reduced(m, {0, 1, 2}, {3});
  const C k = zpn * zpn / znn;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) expect_near(r[i][j], (i == j ? zs : zm) - k);
  // Transposed: the sequence matrix is diagonal, positive sequence Zs - Zm.
  const auto z012 = tr::sequence_matrix(r);
  expect_near(z012[0][0], zs + 2.0 * zm - 3.0 * k);
  expect_near(z012[1][1], zs - zm);
  expect_near(z012[2][2], zs - zm);
  EXPECT_LT(tr::sequence_coupling_norm(z012), 1e-9);
}

TEST(ConductorMatrix, TwoNeutralsNeedPivotingAndMatchTheInverse) {
  // Neutral block [[0, a], [b, d]]: the first pivot must come from row 1.
  const C a{0.2, 0.5}, b{0.2, 0.5}, d{0.3, 0.7}, t{0.01, 0.1};
  const CxMatrix m = from({{{1, 2}, {0, 0}, {0, 0}, t, {0, 0}},
                           {{0, 0}, {1, 2}, {0, 0}, {0, 0}, t},
                           {{0, 0}, {0, 0}, {1, 2}, t, t},
                           {t, {0, 0}, t, {0, 0}, a},
                           {{0, 0}, t, t, b, d}});
  const auto r = reduced(m, {0, 1, 2}, {3, 4});
  // inverse of [[0, a], [b, d]] = [[-d, a], [b, 0]] / (a b) with sign: det = -a b.
  const C det = -a * b;
  const C inv[2][2] = {{d / det, -a / det}, {-b / det, C{0, 0} / det}};
  const C an[3][2] = {{t, 0}, {0, t}, {t, t}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      C corr{0, 0};
      for (int p = 0; p < 2; ++p)
        for (int q = 0; q < 2; ++q) corr += an[i][p] * inv[p][q] * an[j][q];
      expect_near(r[i][j], (i == j ? C{1, 2} : C{0, 0}) - corr, 1e-10);
    }
}

TEST(ConductorMatrix, ReductionFailuresNameTheirCause) {
  const C z{1, 1}, o{0, 0};
  struct Case {
    CxMatrix m;
    tr::Positions active, inactive;
    const char* want;
  };
  const Case cases[] = {
      // The active count is checked first, even on a ragged matrix.
      {from({{z, z}, {z}}), {0, 1, 2, 3}, {}, "expected three active conductors, got 4"},
      {from({{z, z, z}, {z, z}, {z, z, z}}), {0, 1, 2}, {}, "matrix is not square"},
      {from({{z, o, o}, {o, z, o}, {o, o, z}}),
       {0, 1, 2},
       {3},
       "terminal map references a conductor outside the matrix"},
      // A zero neutral self term coupled to the phases.
      {from({{z, o, o, z}, {o, z, o, o}, {o, o, z, o}, {z, o, o, o}}),
       {0, 1, 2},
       {3},
       "neutral block is singular"},
  };
  for (const auto& c : cases) {
    auto r = tr::reduce_to_active_conductors(c.m, c.active, c.inactive);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.want;
    EXPECT_EQ(std::get<std::string>(r), c.want);
  }
  // An entirely zero neutral, coupling included, keeps the phase block.
  const CxMatrix zero_neutral = from({{z, o, o, o}, {o, z, o, o}, {o, o, z, o}, {o, o, o, o}});
  const auto r = reduced(zero_neutral, {0, 1, 2}, {3});
  EXPECT_EQ(r[0][0], (Cx{1, 1}));
}

TEST(ConductorMatrix, CouplingThresholdSeparatesMicroOhmsFromRounding) {
  const C zs{0.3, 0.9}, zm{0.1, 0.4};
  for (double delta : {1e-6, 1e-12}) {
    CxMatrix m = from({{zs, zm, zm}, {zm, zs, zm}, {zm, zm, zs}});
    m[0][1].re += delta;
    const double norm = tr::sequence_coupling_norm(tr::sequence_matrix(reduced(m, {0, 1, 2}, {})));
    EXPECT_EQ(norm > 1e-9, delta > 1e-9) << delta << " " << norm;
  }
}

TEST(ConductorMatrix, PositiveSequenceVoltageOfBalancedSets) {
  const double u = 7200.0, third = 2.0 * std::numbers::pi / 3.0;
  const auto pos = tr::positive_sequence_voltage({u, u, u}, {0.0, -third, third}, {0, 1, 2});
  ASSERT_TRUE(pos);
  EXPECT_NEAR(tr::modulus(*pos), u * std::sqrt(3.0), 1e-9);
  EXPECT_NEAR(std::atan2(pos->im, pos->re), 0.0, 1e-12);
  const auto neg = tr::positive_sequence_voltage({u, u, u}, {0.0, third, -third}, {0, 1, 2});
  ASSERT_TRUE(neg);
  EXPECT_NEAR(tr::modulus(*neg), 0.0, 1e-9);
  EXPECT_FALSE(tr::positive_sequence_voltage({u, u, u}, {0.0, NAN, third}, {0, 1, 2}));
  EXPECT_FALSE(tr::positive_sequence_voltage({u, u}, {0.0, 1.0, 2.0}, {0, 1, 2}));
  EXPECT_FALSE(tr::positive_sequence_voltage({u, u, u}, {0.0, 1.0, 2.0}, {0, 1}));
}

}  // namespace
