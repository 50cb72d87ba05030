#pragma once
// One entry per network-matrix method of the Python network handle: the
// Python frame parses the option texts (exact formula names, scheme and
// solver case-insensitively), builds the handle's indexed view or takes its
// shared network, calls the entry and converts the result.
//
//   ybus_parts(*, include_taps, include_shifts, skip_zero_impedance)
//       -> ybus_parts(): (G, B) as two COO tuples
//   bprime(scheme=None, *, skip_zero_impedance) -> bprime()
//   bdoubleprime(scheme=None, *, skip_zero_impedance) -> bdoubleprime()
//   lacpf(*, include_taps, include_shifts, skip_zero_impedance) -> lacpf()
//   adjacency() -> adjacency()
//   ptdf(formula=None, solver=None) -> ptdf(); lodf(...) -> lodf()
//   _matrix_index_map(*, zero_resistance, skip_zero_impedance)
//       -> matrix_index_map()
//   weighted_laplacian(formula=None) -> weighted_laplacian()
//   calc_*(formula="series_susceptance", *, skip_zero_impedance)
//       -> dc_operator_call() then the calc_* entry below
//
// MatrixError failures are raised with their code by category; core
// Errors (DC operators) as data errors with "{code}: {message}".
// AllocationFailure (a std::bad_alloc) becomes MemoryError; an
// InvariantViolation is a panic.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "matrix/dc_operators.hpp"
#include "matrix/error.hpp"
#include "matrix/laplacian.hpp"
#include "matrix/options.hpp"
#include "matrix/sensitivity.hpp"
#include "matrix/ybus.hpp"
#include "tx/indexed/index.hpp"

namespace kelvane::matrix::methods {

using error::MatrixResult;
using triplet::SparseMatrix;

MatrixResult<ybus::YbusParts> ybus_parts(tx::indexed::IndexedView net, bool include_taps,
                                         bool include_shifts, bool skip_zero_impedance);
MatrixResult<SparseMatrix> bprime(tx::indexed::IndexedView net, FdpfScheme scheme,
                                  bool skip_zero_impedance);
MatrixResult<SparseMatrix> bdoubleprime(tx::indexed::IndexedView net, FdpfScheme scheme,
                                        bool skip_zero_impedance);
MatrixResult<SparseMatrix> lacpf(tx::indexed::IndexedView net, bool include_taps,
                                 bool include_shifts, bool skip_zero_impedance);
MatrixResult<SparseMatrix> adjacency(tx::indexed::IndexedView net);

// Each entry builds only its own sensitivity matrix; given a sink, its rows
// go there and the matrix returned holds its shape only.
// The default drop tolerance and auto-solver size limit (matrix/options.hpp).
SensitivityOptions python_sensitivity_options(BranchSusceptanceFormula formula,
                                              SensitivitySolver solver);
MatrixResult<SparseMatrix> ptdf(tx::indexed::IndexedView net, BranchSusceptanceFormula formula,
                                SensitivitySolver solver, SensitivityRowSink* sink = nullptr);
MatrixResult<SparseMatrix> lodf(tx::indexed::IndexedView net, BranchSusceptanceFormula formula,
                                SensitivitySolver solver, SensitivityRowSink* sink = nullptr);

// The dict of `_matrix_index_map`, keys in this order.
struct MatrixIndexMap {
  std::vector<std::uint64_t> bus_ids;
  std::vector<std::string> branch_ids;
  std::vector<std::size_t> skipped_branch_rows;
};
MatrixResult<MatrixIndexMap> matrix_index_map(const tx::network::BalancedNetwork& view_network,
                                              bool zero_resistance, bool skip_zero_impedance);

// The common body of the DC operator methods: the DC power flow instance
// of the network, then its operators.
core::error::Result<dc_operators::DcOperators> dc_operator_call(
    const tx::network::BalancedNetwork& network, BranchSusceptanceFormula formula,
    bool skip_zero_impedance);
// L = -B over the DC axes (skip_zero_impedance off).
core::error::Result<SparseMatrix> weighted_laplacian(const tx::network::BalancedNetwork& network,
                                                     BranchSusceptanceFormula formula);

// The calc_* results, from a context built by dc_operator_call.
inline SparseMatrix calc_incidence_matrix(const dc_operators::DcOperators& ops) {
  return dc_operators::incidence_matrix(ops);
}
inline std::vector<double> calc_branch_susceptances(const dc_operators::DcOperators& ops) {
  return ops.susceptances;
}
inline SparseMatrix calc_branch_flow_matrix(const dc_operators::DcOperators& ops) {
  return dc_operators::branch_flow_matrix(ops);
}
inline SparseMatrix calc_bus_susceptance_matrix(const dc_operators::DcOperators& ops) {
  return dc_operators::bus_susceptance_matrix(ops);
}
inline std::vector<double> calc_branch_phase_shift_injection(const dc_operators::DcOperators& ops) {
  return dc_operators::branch_phase_shift_injection(ops);
}
inline std::vector<double> calc_bus_phase_shift_injection(const dc_operators::DcOperators& ops) {
  return dc_operators::phase_shift_injection(ops);
}
inline core::error::Result<std::vector<double>> calc_branch_flow_dc(
    const dc_operators::DcOperators& ops, const std::vector<double>& angles) {
  return dc_operators::branch_flow_dc(ops, angles);
}
inline core::error::Result<std::vector<double>> calc_bus_injection_dc(
    const dc_operators::DcOperators& ops, const std::vector<double>& angles) {
  return dc_operators::bus_injection_dc(ops, angles);
}
// calc_dc_index_map: "bus_ids", "branch_rows", "branch_ids",
// "skipped_branch_rows" are the context's fields of those names.

}  // namespace kelvane::matrix::methods
