#include "matrix/methods.hpp"

#include <cmath>

#include "core/num/format.hpp"
#include "prob/instance/instances.hpp"

namespace kelvane::matrix::methods {

MatrixResult<ybus::YbusParts> ybus_parts(tx::indexed::IndexedView net, bool include_taps,
                                         bool include_shifts, bool skip) {
  ybus::YbusFlags f;
  f.ignore_taps = !include_taps;
  f.ignore_shifts = !include_shifts;
  f.skip_zero_impedance = skip;
  return ybus::build_ybus(net, f);
}

MatrixResult<SparseMatrix> bprime(tx::indexed::IndexedView net, FdpfScheme scheme, bool skip) {
  MatrixBuildOptions o;
  o.scheme = scheme;
  o.skip_zero_impedance = skip;
  return ybus::bprime(net, o);
}

MatrixResult<SparseMatrix> bdoubleprime(tx::indexed::IndexedView net, FdpfScheme scheme,
                                        bool skip) {
  MatrixBuildOptions o;
  o.scheme = scheme;
  o.skip_zero_impedance = skip;
  return ybus::bdoubleprime(net, o);
}

MatrixResult<SparseMatrix> lacpf(tx::indexed::IndexedView net, bool include_taps,
                                 bool include_shifts, bool skip) {
  MatrixBuildOptions o;
  o.include_taps = include_taps;
  o.include_shifts = include_shifts;
  o.skip_zero_impedance = skip;
  return ybus::lacpf_matrices(net, o);
}

MatrixResult<SparseMatrix> adjacency(tx::indexed::IndexedView net) {
  return graph::adjacency(net);
}

SensitivityOptions python_sensitivity_options(BranchSusceptanceFormula formula,
                                              SensitivitySolver solver) {
  SensitivityOptions o;  // the default drop tolerance and dense threshold
  o.formula = formula;
  o.solver = solver;
  return o;
}

MatrixResult<SparseMatrix> ptdf(tx::indexed::IndexedView net, BranchSusceptanceFormula formula,
                                SensitivitySolver solver, SensitivityRowSink* sink) {
  SensitivityOptions o = python_sensitivity_options(formula, solver);
  o.want = SensitivityWant::Ptdf;
  o.sink = sink;
  auto r = sensitivity::compute_ptdf_lodf(net, o);
  if (!r) return std::move(r).error();
  return std::move(r.value().ptdf);
}

MatrixResult<SparseMatrix> lodf(tx::indexed::IndexedView net, BranchSusceptanceFormula formula,
                                SensitivitySolver solver, SensitivityRowSink* sink) {
  SensitivityOptions o = python_sensitivity_options(formula, solver);
  o.want = SensitivityWant::Lodf;
  o.sink = sink;
  auto r = sensitivity::compute_ptdf_lodf(net, o);
  if (!r) return std::move(r).error();
  return std::move(r.value().lodf);
}

MatrixResult<MatrixIndexMap> matrix_index_map(const tx::network::BalancedNetwork& net,
                                              bool zero_resistance, bool skip) {
  MatrixIndexMap out;
  out.bus_ids.reserve(net->buses->size());
  for (const auto& b : *net->buses) out.bus_ids.push_back(b.id);
  const auto& branches = *net->branches;
  for (std::size_t row = 0; row < branches.size(); ++row) {
    const auto& br = branches[row];
    if (!br.in_service) continue;
    if (skip) {
      const double r = zero_resistance ? 0.0 : br.r;
      const double m = std::hypot(r, br.x);
      if (m < kZeroImpedance) {
        out.skipped_branch_rows.push_back(row);
        continue;
      }
      if (!std::isfinite(m)) return tx::TxError(tx::tx_error::NonFiniteSusceptance{row});
    }
    if (br.from == br.to) continue;
    out.branch_ids.push_back(br.uid ? *br.uid : "branches:" + core::num::u64_text(row));
  }
  return out;
}

core::error::Result<dc_operators::DcOperators> dc_operator_call(
    const tx::network::BalancedNetwork& network, BranchSusceptanceFormula formula, bool skip) {
  auto inst = prob::instance::new_dc_pf_instance(network);
  if (!inst) return std::move(inst).error();
  return dc_operators::build_dc_operators(inst.value(), formula, skip);
}

core::error::Result<SparseMatrix> weighted_laplacian(const tx::network::BalancedNetwork& network,
                                                     BranchSusceptanceFormula formula) {
  auto ops = dc_operator_call(network, formula, false);
  if (!ops) return std::move(ops).error();
  return dc_operators::weighted_laplacian(ops.value());
}

}  // namespace kelvane::matrix::methods
