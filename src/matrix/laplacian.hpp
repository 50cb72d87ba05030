#pragma once
// Graph-shaped matrices of a network: the bus adjacency, and the
// incidence, weighted Laplacian and grounded reduction that the DC
// sensitivities build on.

#include <cstddef>
#include <vector>

#include "matrix/error.hpp"
#include "matrix/options.hpp"
#include "matrix/triplet.hpp"
#include "tx/indexed/index.hpp"

namespace kelvane::matrix::graph {

// n_bus x n_bus, 1.0 at (a, b) and (b, a) for every pair of distinct buses
// joined by at least one in-service branch.
error::MatrixResult<triplet::SparseMatrix> adjacency(tx::indexed::IndexedView net);

}  // namespace kelvane::matrix::graph

namespace kelvane::matrix::laplacian {

using triplet::SparseMatrix;

// The bus-by-branch incidence (+1 at the from bus, -1 at the to bus of each
// kept branch) and one positive susceptance per kept branch.
struct SensitivityOperators {
  SparseMatrix incidence;
  std::vector<double> susceptances;
};

error::MatrixResult<SensitivityOperators> incidence_and_susceptances(
    tx::indexed::IndexedView net, BranchSusceptanceFormula formula, const MatrixBuildOptions& opts);

// A * diag(w) * A^T for a bus-by-branch A and one weight per branch.
SparseMatrix weighted_laplacian(const SparseMatrix& a, const std::vector<double>& w);

// M with the listed rows and columns deleted; `sorted` ascending, unique.
SparseMatrix ground_with(const SparseMatrix& m, const std::vector<std::size_t>& sorted);

std::vector<std::size_t> sorted_unique(std::vector<std::size_t> list);

}  // namespace kelvane::matrix::laplacian
