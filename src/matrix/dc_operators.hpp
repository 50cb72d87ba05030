#pragma once
// The DC (linearised, lossless) power flow operators of a network: the
// incidence, the branch susceptances (b = -1/x for an inductive branch),
// the branch flow matrix Bf = diag(b) A, the bus susceptance matrix
// B = A' diag(b) A and the phase-shift injections.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "matrix/options.hpp"
#include "matrix/triplet.hpp"
#include "prob/instance/instances.hpp"

namespace kelvane::matrix::dc_operators {

using triplet::SparseMatrix;

// Where a branch of the analysis network comes from.
struct BranchSource {
  enum class Kind : std::uint8_t { Branch, Winding };
  Kind kind = Kind::Branch;
  std::size_t index = 0;     // source branch row, or three-winding transformer
  std::uint8_t winding = 0;  // 0, 1 or 2 for a winding
};

struct DcOperators {
  std::vector<std::uint64_t> bus_ids;
  std::vector<std::string> branch_ids;
  std::vector<std::size_t> branch_rows;
  std::vector<std::size_t> skipped_branch_rows;
  std::vector<BranchSource> branch_sources;
  SparseMatrix incidence;  // n x k, stored by rows (A')
  std::vector<double> susceptances;
  std::vector<double> shifts;
  std::vector<std::pair<std::size_t, std::size_t>> terminals;
  std::vector<double> injections;
  std::vector<std::size_t> reference_buses;
  std::vector<double> reference_angles;
  bool skip_zero_impedance = false;
  BranchSusceptanceFormula formula = BranchSusceptanceFormula::SeriesSusceptance;
};

core::error::Result<DcOperators> build_dc_operators(const prob::instance::DcPfInstance& inst,
                                                    BranchSusceptanceFormula formula,
                                                    bool skip_zero_impedance);

// A, k x n: the incidence read transposed (stored by columns).
SparseMatrix incidence_matrix(const DcOperators& ops);
// Bf = diag(b) A, k x n, stored by rows.
SparseMatrix branch_flow_matrix(const DcOperators& ops);
// B = A' Bf, n x n.
SparseMatrix bus_susceptance_matrix(const DcOperators& ops);
// -B, the weighted Laplacian of the DC bus axis.
SparseMatrix weighted_laplacian(const DcOperators& ops);
// b_j * shift_j in branch order.
std::vector<double> branch_phase_shift_injection(const DcOperators& ops);
// Per bus: b_j * shift_j added at the from bus, subtracted at the to bus.
std::vector<double> phase_shift_injection(const DcOperators& ops);
// shift_j b_j - (va[from] - va[to]) b_j for every kept branch.
core::error::Result<std::vector<double>> branch_flow_dc(const DcOperators& ops,
                                                        const std::vector<double>& angles);
// The flows added at their from bus and subtracted at their to bus.
core::error::Result<std::vector<double>> bus_injection_dc(const DcOperators& ops,
                                                          const std::vector<double>& angles);

}  // namespace kelvane::matrix::dc_operators
