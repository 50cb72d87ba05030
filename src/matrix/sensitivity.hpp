#pragma once
// DC sensitivities: power transfer distribution factors (PTDF) and line
// outage distribution factors (LODF), on a dense or a sparse path.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "matrix/error.hpp"
#include "matrix/laplacian.hpp"
#include "matrix/options.hpp"
#include "matrix/triplet.hpp"
#include "tx/indexed/index.hpp"

namespace kelvane::matrix::sensitivity {

using laplacian::SensitivityOperators;
using triplet::SparseMatrix;

struct SparsityReport {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t stored = 0;
  // Values removed by the drop tolerance that were nonzero or NaN.
  std::size_t dropped = 0;
};

struct SensitivityMatrices {
  SparseMatrix ptdf;  // branches x buses
  SparseMatrix lodf;  // branches x branches
  SparsityReport ptdf_report;
  SparsityReport lodf_report;
  double drop_tolerance = 0.0;
  std::size_t dense_threshold = 0;
  std::size_t reduced_bus_count = 0;
  SensitivitySolver solver = SensitivitySolver::Auto;
  SensitivityMethod method = SensitivityMethod::DenseCholesky;
};

// Both matrices of an indexed network. A forced dense path whose working
// arrays cannot be reserved throws AllocationFailure.
error::MatrixResult<SensitivityMatrices> compute_ptdf_lodf(tx::indexed::IndexedView net,
                                                           const SensitivityOptions& opts);

// A zeroed array of doubles for the dense working arrays. Large arrays are
// mapped straight from the operating system, so that releasing one hands
// its memory back at once (the general allocator keeps freed memory for
// reuse, which would stay resident while the caller builds its own copy of
// the result).
class DenseArray {
 public:
  DenseArray() = default;
  ~DenseArray() { release(); }
  DenseArray(DenseArray&& o) noexcept
      : p_(o.p_), n_(o.n_), mapped_(o.mapped_), discarded_(o.discarded_) {
    o.p_ = nullptr;
    o.n_ = 0;
    o.mapped_ = false;
    o.discarded_ = 0;
  }
  DenseArray& operator=(DenseArray&& o) noexcept;
  DenseArray(const DenseArray&) = delete;
  DenseArray& operator=(const DenseArray&) = delete;
  std::size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  double* data() noexcept { return p_; }
  const double* data() const noexcept { return p_; }
  double* begin() noexcept { return p_; }
  double* end() noexcept { return p_ + n_; }
  const double* begin() const noexcept { return p_; }
  const double* end() const noexcept { return p_ + n_; }
  double& operator[](std::size_t i) noexcept { return p_[i]; }
  double operator[](std::size_t i) const noexcept { return p_[i]; }
  // Frees the storage; the array is then empty.
  void release() noexcept;
  // Hands the memory of the first `count` values back to the system as far
  // as whole pages of a mapped array allow; those values are not read
  // again (they would read as zero).
  void discard_prefix(std::size_t count) noexcept;
  // The same for the whole pages inside values [first, first + count).
  void discard_range(std::size_t first, std::size_t count) noexcept;

 private:
  friend DenseArray zeroed_array(std::size_t rows, std::size_t cols, const char* what);
  friend DenseArray reshaped_array(DenseArray&& from, std::size_t rows, std::size_t cols,
                                   const char* what);
  double* p_ = nullptr;
  std::size_t n_ = 0;
  bool mapped_ = false;
  std::size_t discarded_ = 0;  // bytes handed back from the start
};

// A zeroed rows x cols array of doubles. A size that overflows, or that the
// allocator refuses, throws AllocationFailure naming `what`.
DenseArray zeroed_array(std::size_t rows, std::size_t cols, const char* what);
// The memory of `from`, read no more, as a rows x cols array: a mapped
// array keeps its pages (already touched) and grows or shrinks to the new
// size, holding the values left in it and zeros past its old end; any other
// is released and the array comes as zeroed_array gives it. Failures as
// zeroed_array's.
DenseArray reshaped_array(DenseArray&& from, std::size_t rows, std::size_t cols,
                          const char* what);

// The auto rule: sparse when r > threshold, otherwise dense when the
// saturating estimate 16 r^2 + 8 m n + 8 m^2 is at most 2^31 bytes.
bool auto_takes_dense(std::size_t r, std::size_t m, std::size_t n, std::size_t threshold);

// From bus and to bus of every branch of an incidence (either storage).
void branch_endpoints(const SparseMatrix& incidence, std::vector<std::size_t>& from,
                      std::vector<std::size_t>& to);

// One flag per branch: removing the branch alone separates its two buses.
std::vector<bool> bridge_branches(std::size_t n, const std::vector<std::size_t>& from,
                                  const std::vector<std::size_t>& to);

// The sides of every bridge, from one depth-first search. A bridge whose
// island keeps all its reference buses on one side has an exact PTDF row:
// +1 or -1 for every bus of the other side, 0 everywhere else.
struct BridgeSides {
  std::vector<bool> bridge;
  // Per bus: discovery number and island (the root's discovery number).
  std::vector<std::size_t> disc, island;
  // Per branch with an exact row: the discovery range [lo, hi) of the
  // subtree below the bridge, whether the buses inside (else the other
  // buses of the island) carry `value`, and the island.
  struct Row {
    bool exact = false;
    bool inside = false;
    double value = 0.0;
    std::size_t lo = 0, hi = 0, island = 0;
  };
  std::vector<Row> rows;
  // Writes the exact row of branch l over the n buses; entry i alone.
  void exact_row(std::size_t l, double* out) const;
  double exact_entry(std::size_t l, std::size_t i) const;
};
BridgeSides bridge_sides(std::size_t n, const std::vector<std::size_t>& from,
                         const std::vector<std::size_t>& to, const std::vector<std::size_t>& refs);

// Per bus, the bus of the largest biconnected block (most branches) through
// which it is reached: itself inside that block or outside its island. A
// unit injected at a bus moves the flow of every branch of the block as one
// injected at that bus does, so their PTDF entries agree in those rows.
std::vector<std::uint32_t> block_attachments(std::size_t n, const std::vector<std::size_t>& from,
                                             const std::vector<std::size_t>& to);

// The dense PTDF, m x n, by rows, and the method that produced it. When
// every row was solved directly they are held whole; otherwise each row is
// made from the inverse of the grounded matrix when it is read, so the
// m x n array is never written.
struct DensePtdf {
  DenseArray values;  // m x n row-major, or empty when the rows come from the inverse
  SensitivityMethod method = SensitivityMethod::DenseCholesky;
  // Rows solved directly for the accuracy of their branch's LODF column,
  // which is then read from them (ascending; empty when every row was).
  std::vector<std::size_t> own_rows;
  std::size_t n = 0;
  struct Inverse;
  std::unique_ptr<Inverse> inverse;

  DensePtdf();
  ~DensePtdf();
  DensePtdf(DensePtdf&&) noexcept;
  DensePtdf& operator=(DensePtdf&&) noexcept;
  // Row l: a pointer into the held rows, or `work` (n values) with the row
  // written into it.
  const double* row(std::size_t l, double* work) const;
  // Entry (l, j) alone.
  double entry(std::size_t l, std::size_t j) const;
  // The rows before row l are read no more.
  void done_before(std::size_t l) noexcept;
};
error::MatrixResult<DensePtdf> dense_ptdf(const SensitivityOperators& ops,
                                          const std::vector<std::size_t>& refs);

// The sparse factor of the grounded matrix: Cholesky (G = P' L L' P), or,
// for a matrix that is not positive definite (a negative series
// susceptance), LDL' in the same kind of order when that stays stable, else
// LU with partial pivoting.
class GroundedFactor {
 public:
  GroundedFactor();
  ~GroundedFactor();
  GroundedFactor(GroundedFactor&&) noexcept;
  GroundedFactor& operator=(GroundedFactor&&) noexcept;
  std::size_t size() const noexcept { return r_; }
  // Overwrites the row-major r x c block, whose rows are in the factor's
  // order (row row_of(i) holds reduced index i), with G^-1 times it.
  void solve_rows(double* block, std::size_t cols) const;
  // The row of the factor's order that reduced index i takes.
  std::size_t row_of(std::size_t i) const;
  // Whether the factor is not the Cholesky one but LDL' or the pivoted LU
  // (transfer_norm then costs a solve).
  bool pivoted() const noexcept;
  // (e_a - e_b)' G^-1 (e_a - e_b) for reduced indices a and b, an index of
  // size() or more standing for a reference bus (no entry); only the
  // elimination-tree paths of the two entries are visited.
  double transfer_norm(std::size_t a, std::size_t b) const;

 private:
  friend error::MatrixResult<GroundedFactor> factor_grounded(const SparseMatrix& g);

 public:
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::size_t r_ = 0;
};
error::MatrixResult<GroundedFactor> factor_grounded(const SparseMatrix& g);

}  // namespace kelvane::matrix::sensitivity
