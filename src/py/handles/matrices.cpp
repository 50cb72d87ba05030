// `_BalancedNetwork` network matrices: admittance parts, the fast-decoupled
// matrices, the linear AC power flow matrix, PTDF and LODF, the weighted
// Laplacian, the identity maps, the DC operators, and the normalized copies.
#include "matrix/sensitivity.hpp"
#include "matrix/ybus.hpp"
#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/handles/handles.hpp"
#include "py/handles/matrix_calls.hpp"
#include "py/options.hpp"
#include "tx/normalize/normalize.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::py::handles {

Ref network_with_diagnostics(tx::network::BalancedNetwork network,
                             const std::vector<core::diagnostic::Diagnostic>& diagnostics) {
  Module m{ModuleValue(std::move(network)), {}, Module::new_empty_records()};
  // A refused diagnostic (a full list, a repeated id, a span naming a source
  // the fresh records do not hold) is left out and the next one is tried.
  for (const core::diagnostic::Diagnostic& d : diagnostics)
    (void)core::module::push_diagnostic(m, d);
  return new_balanced_network(std::move(m));
}

}  // namespace kelvane::py::handles

namespace kelvane::py::bodies {
namespace {

using handles::AnalysisView;
using handles::BalancedNetworkPayload;
using matrix::triplet::SparseMatrix;
using tx::network::BalancedNetwork;

const BalancedNetworkPayload& payload(const Call& call) {
  return payload_of<BalancedNetworkPayload>(call.self);
}

using matrix_calls::coo;

template <class T>
T matrix_value(matrix::error::MatrixResult<T>&& r) {
  if (!r.ok()) raise_instance(errors::matrix_error_to_pyerr(r.error()));
  return std::move(r).value();
}

matrix::FdpfScheme scheme_of(options::FdpfScheme s) {
  return s == options::FdpfScheme::XB ? matrix::FdpfScheme::Xb : matrix::FdpfScheme::Bx;
}

using matrix_calls::formula_of;

matrix::SensitivityOptions sensitivity_options_of(const options::SensitivityOptions& o) {
  matrix::SensitivityOptions m;
  m.drop_tolerance = o.drop_tolerance;
  m.dense_threshold = o.auto_dense_limit;
  m.formula = formula_of(o.formula);
  switch (o.solver) {
    case options::SensitivitySolver::Auto:
      m.solver = matrix::SensitivitySolver::Auto;
      break;
    case options::SensitivitySolver::Dense:
      m.solver = matrix::SensitivitySolver::Dense;
      break;
    case options::SensitivitySolver::Sparse:
      m.solver = matrix::SensitivitySolver::Sparse;
      break;
  }
  return m;
}

// The scheme text (None: "bx"), then `skip_zero_impedance`, then the parse.
matrix::MatrixBuildOptions scheme_args(const Call& call) {
  std::optional<std::string_view> text = call.opt_str(0);
  matrix::MatrixBuildOptions o;
  o.skip_zero_impedance = call.boolean(1, false);
  o.scheme = scheme_of(options::fdpf_scheme(text.value_or("bx")));
  return o;
}

// Both sensitivity matrices, from the formula and solver texts (None: the
// defaults); a bad formula is reported before a bad solver.
matrix::sensitivity::SensitivityMatrices sensitivities(const Call& call) {
  std::optional<std::string_view> formula = call.opt_str(0);
  std::optional<std::string_view> solver = call.opt_str(1);
  const matrix::SensitivityOptions opts =
      sensitivity_options_of(options::formula_and_solver(formula, solver));
  AnalysisView v(payload(call));
  return matrix_value(matrix::sensitivity::compute_ptdf_lodf(v.view(), opts));
}

}  // namespace

// Admittance-based matrices over the analysis view.
PyObject* bn_ybus_parts(Call& call) {
  const bool taps = call.boolean(0, true);
  const bool shifts = call.boolean(1, true);
  const bool skip = call.boolean(2, false);
  AnalysisView v(payload(call));
  matrix::ybus::YbusFlags flags;
  flags.ignore_taps = !taps;
  flags.ignore_shifts = !shifts;
  flags.skip_zero_impedance = skip;
  matrix::ybus::YbusParts parts = matrix_value(matrix::ybus::build_ybus(v.view(), flags));
  Ref g = coo(parts.g);
  Ref b = coo(parts.b);
  return Ref::checked(PyTuple_Pack(2, g.get(), b.get())).release();
}

PyObject* bn_bprime(Call& call) {
  const matrix::MatrixBuildOptions o = scheme_args(call);
  AnalysisView v(payload(call));
  return coo(matrix_value(matrix::ybus::bprime(v.view(), o))).release();
}

PyObject* bn_bdoubleprime(Call& call) {
  const matrix::MatrixBuildOptions o = scheme_args(call);
  AnalysisView v(payload(call));
  return coo(matrix_value(matrix::ybus::bdoubleprime(v.view(), o))).release();
}

PyObject* bn_lacpf(Call& call) {
  const bool taps = call.boolean(0, true);
  const bool shifts = call.boolean(1, true);
  const bool skip = call.boolean(2, false);
  matrix::MatrixBuildOptions o;
  o.include_taps = taps;
  o.include_shifts = shifts;
  o.skip_zero_impedance = skip;
  AnalysisView v(payload(call));
  return coo(matrix_value(matrix::ybus::lacpf_matrices(v.view(), o))).release();
}

PyObject* bn_ptdf(Call& call) {
  return coo(sensitivities(call).ptdf).release();
}

PyObject* bn_lodf(Call& call) {
  return coo(sensitivities(call).lodf).release();
}

PyObject* bn_weighted_laplacian(Call& call) {
  return matrix_calls::weighted_laplacian(call, payload(call).network());
}

PyObject* bn_matrix_index_map(Call& call) {
  AnalysisView v(payload(call));
  return matrix_calls::matrix_index_map(call, v.network());
}

// DC operators over the handle's own network.
#define KELVANE_DC_BODY(name, method)                                                              \
  PyObject* name(Call& call) {                                                                     \
    return matrix_calls::dc_method(call, payload(call).network(), matrix_calls::DcMethod::method); \
  }
KELVANE_DC_BODY(bn_calc_incidence_matrix, IncidenceMatrix)
KELVANE_DC_BODY(bn_calc_branch_susceptances, BranchSusceptances)
KELVANE_DC_BODY(bn_calc_branch_flow_matrix, BranchFlowMatrix)
KELVANE_DC_BODY(bn_calc_bus_susceptance_matrix, BusSusceptanceMatrix)
KELVANE_DC_BODY(bn_calc_branch_phase_shift_injection, BranchPhaseShiftInjection)
KELVANE_DC_BODY(bn_calc_bus_phase_shift_injection, BusPhaseShiftInjection)
KELVANE_DC_BODY(bn_calc_branch_flow_dc, BranchFlowDc)
KELVANE_DC_BODY(bn_calc_bus_injection_dc, BusInjectionDc)
KELVANE_DC_BODY(bn_calc_dc_index_map, DcIndexMap)
#undef KELVANE_DC_BODY

// Normalized copies: the source handle's diagnostics in order, then (with
// options) the normalization's own.
PyObject* bn_to_normalized(Call& call) {
  const BalancedNetworkPayload& p = payload(call);
  auto r = tx::normalize::to_normalized(p.network());
  if (!r.ok()) raise_instance(errors::tx_error_to_pyerr(r.error()));
  return handles::network_with_diagnostics(std::move(r).value(), p.inner.diagnostics).release();
}

PyObject* bn_to_normalized_with_options(Call& call) {
  const bool clamp = call.boolean(0, false);
  const double pad = call.opt_f64(1, std::nullopt).value_or(tx::normalize::kDefaultAngleBoundPad);
  const BalancedNetworkPayload& p = payload(call);
  auto r = tx::normalize::to_normalized_with_options(p.network(), clamp, pad);
  if (!r.ok()) raise_instance(errors::tx_error_to_pyerr(r.error()));
  tx::normalize::NormalizedNetwork out = std::move(r).value();
  std::vector<core::diagnostic::Diagnostic> diagnostics = p.inner.diagnostics;
  diagnostics.insert(diagnostics.end(), out.diagnostics.begin(), out.diagnostics.end());
  return handles::network_with_diagnostics(std::move(out.network), diagnostics).release();
}

}  // namespace kelvane::py::bodies
