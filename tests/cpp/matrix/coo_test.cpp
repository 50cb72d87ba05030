/*
 * Checks how a coordinate builder sums cells and turns them into compressed sparse matrices. Each
 * test adds values cell by cell, then consumes the builder through an rvalue call to to_csr and
 * inspects the shape, offsets, indices and values that result. A randomized test compares the
 * builder with a plain map of sums, and the last test carries matrices on through transposition,
 * row conversion and multiplication.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "fixtures.hpp"
#include "matrix/error.hpp"
#include "matrix/triplet.hpp"

using kelvane::matrix::InvariantViolation;
using kelvane::matrix::triplet::CooBuilder;
using kelvane::matrix::triplet::SparseMatrix;
using kelvane::matrix::triplet::Storage;
using kelvane::testing::mx::expect_well_formed;

TEST(CooBuilder, ZerosNeverStoredAndCancelledCellsDropped) {
  CooBuilder c(2, 2);
  c.add(0, 0, 1.0);
  c.add(0, 0, -1.0);
  c.add(1, 1, 0.0);
  c.add(1, 1, -0.0);
  c.add(0, 1, 2.0);
  SparseMatrix m = std::move(c).to_csr();
  expect_well_formed(m);
  ASSERT_EQ(m.nnz(), 1u);
  EXPECT_EQ(m.at(0, 1), 2.0);
}

// NaN plus 5.0 stays NaN, and NaN compares unequal to zero, so the cell is not dropped as a
// cancelled sum.
TEST(CooBuilder, NanIsKeptAndAbsorbsLaterValues) {
  CooBuilder c(1, 1);
  c.add(0, 0, std::nan(""));
  c.add(0, 0, 5.0);
  SparseMatrix m = std::move(c).to_csr();
  ASSERT_EQ(m.nnz(), 1u);
  EXPECT_TRUE(std::isnan(m.values[0]));
}

TEST(CooBuilder, EmptyShapesAndRowOrder) {
  SparseMatrix e = CooBuilder(3, 4).to_csr();
  EXPECT_EQ(e.n_rows, 3u);
  EXPECT_EQ(e.n_cols, 4u);
  // Three rows need four offsets, all zero because nothing is stored; a matrix without rows still
  // has one.
  EXPECT_EQ(e.outer, (std::vector<std::size_t>{0, 0, 0, 0}));
  SparseMatrix z = CooBuilder(0, 0).to_csr();
  EXPECT_EQ(z.outer, (std::vector<std::size_t>{0}));
  CooBuilder c(1, 3);
  c.add(0, 2, 1.0);
  c.add(0, 0, 2.0);
  SparseMatrix m = std::move(c).to_csr();
  EXPECT_EQ(m.inner, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(m.values, (std::vector<double>{2.0, 1.0}));
}

TEST(CooBuilder, OutOfBoundsIsAnInvariantViolation) {
  CooBuilder c(2, 3);
  try {
    c.add(2, 0, 1.0);
    FAIL();
  } catch (const InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "COO coordinate (2, 0) out of bounds for shape 2x3");
  }
  // A zero is refused before the bounds are looked at.
  c.add(5, 5, 0.0);
  // The coordinate is inside the shape, but its flattened position is near 2^80, beyond a 64-bit
  // index, so add must throw.
  CooBuilder big(std::size_t{1} << 40, std::size_t{1} << 40);
  EXPECT_THROW(big.add((std::size_t{1} << 40) - 1, 1, 1.0), InvariantViolation);
}

// Sums follow call order per cell, whether cells arrive column by column
// (the logged road) or in any order (the hashed road).
TEST(CooBuilder, MatchesAReferenceSumInCallOrder) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t rows = 1 + rng() % 9, cols = 1 + rng() % 9;
    CooBuilder c(rows, cols, rng() % 5);
    std::map<std::pair<std::size_t, std::size_t>, double> ref;
    const bool ordered = trial % 2 == 0;
    std::size_t n = rng() % 60;
    std::vector<std::tuple<std::size_t, std::size_t, double>> calls;
    for (std::size_t k = 0; k < n; ++k) {
      double v = double(int(rng() % 7) - 3) * 0.1;
      calls.emplace_back(rng() % rows, rng() % cols, v);
    }
    // std::sort may reorder calls on the same cell. That is harmless because the builder and the
    // reference both read the sorted list.
    if (ordered)
      std::sort(calls.begin(), calls.end(), [](auto& a, auto& b) {
        return std::tie(std::get<1>(a), std::get<0>(a)) < std::tie(std::get<1>(b), std::get<0>(b));
      });
    for (auto [r, col, v] : calls) {
      c.add(r, col, v);
      if (v == 0.0) continue;
      auto it = ref.find({r, col});
      if (it == ref.end())
        ref[{r, col}] = v;
      else
        it->second = it->second + v;
    }
    SparseMatrix m = std::move(c).to_csr();
    expect_well_formed(m);
    std::size_t live = 0;
    for (auto& [k, v] : ref) {
      // A cell whose sum cancelled stays in the map but not in the matrix, so it must not count
      // towards nnz.
      if (v == 0.0) continue;
      ++live;
      EXPECT_EQ(m.at(k.first, k.second), v);
    }
    EXPECT_EQ(m.nnz(), live);
  }
}

TEST(SparseMatrix, TransposeProductAndRowConversion) {
  CooBuilder a(2, 3);
  a.add(0, 0, 1.0);
  a.add(0, 2, 2.0);
  a.add(1, 1, 3.0);
  SparseMatrix m = std::move(a).to_csr();
  SparseMatrix t = m.transposed();
  EXPECT_EQ(t.storage, Storage::Columns);
  EXPECT_EQ(t.n_rows, 3u);
  EXPECT_EQ(t.at(2, 0), 2.0);
  SparseMatrix tr = t.to_rows();
  expect_well_formed(tr);
  EXPECT_EQ(tr.at(2, 0), 2.0);
  SparseMatrix p = kelvane::matrix::triplet::multiply(m, t);  // 2x2
  // Row 0 is (1, 0, 2), giving 1 + 4 = 5 with itself; row 1 is (0, 3, 0), giving 9. They share no
  // column, hence the zero.
  EXPECT_EQ(p.at(0, 0), 5.0);
  EXPECT_EQ(p.at(1, 1), 9.0);
  EXPECT_EQ(p.at(0, 1), 0.0);
  EXPECT_THROW(kelvane::matrix::triplet::multiply(m, m), InvariantViolation);
}
