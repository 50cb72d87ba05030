// `_BalancedNetwork` network matrices: admittance parts, the fast-decoupled
// matrices, the linear AC power flow matrix, PTDF and LODF, the weighted
// Laplacian, the identity maps, the DC operators, and the normalized copies.
#include "matrix/methods.hpp"
#include "matrix/sensitivity.hpp"
#include "matrix/ybus.hpp"
#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/handles/body_helpers.hpp"
#include "py/handles/handles.hpp"
#include "py/handles/matrix_calls.hpp"
#include "py/options.hpp"
#include "tx/normalize/normalize.hpp"

#include <cstdint>
#include <optional>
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

namespace kelvane::py::handles::bodies {
namespace {

using handles::AnalysisView;
using handles::BalancedNetworkPayload;
using matrix::triplet::SparseMatrix;
using tx::network::BalancedNetwork;

using handles::matrix_calls::coo;

template <class T>
T matrix_value(matrix::error::MatrixResult<T>&& r) {
  if (!r.ok()) raise_instance(errors::matrix_error_to_pyerr(r.error()));
  return std::move(r).value();
}

// The scheme text (None: "bx"), then `skip_zero_impedance`, then the parse.
struct SchemeArgs {
  matrix::FdpfScheme scheme = matrix::FdpfScheme::Bx;
  bool skip_zero_impedance = false;
};
SchemeArgs scheme_args(const Call& call) {
  std::optional<std::string_view> text = call.opt_str(0);
  SchemeArgs o;
  o.skip_zero_impedance = call.boolean(1, false);
  if (text) o.scheme = options::fdpf_scheme(*text);
  return o;
}

// The sensitivity options of the formula and solver texts (None: the
// defaults); a bad formula is reported before a bad solver.
matrix::SensitivityOptions sensitivity_args(const Call& call) {
  return options::formula_and_solver(call.opt_str(0), call.opt_str(1));
}

}  // namespace

// Admittance-based matrices over the analysis view, through the matrix
// methods.
PyObject* bn_ybus_parts(Call& call) {
  const bool taps = call.boolean(0, true);
  const bool shifts = call.boolean(1, true);
  const bool skip = call.boolean(2, false);
  AnalysisView v(payload(call));
  matrix::ybus::YbusParts parts =
      matrix_value(matrix::methods::ybus_parts(v.view(), taps, shifts, skip));
  Ref g = coo(parts.g);
  Ref b = coo(parts.b);
  return Ref::checked(PyTuple_Pack(2, g.get(), b.get())).release();
}

PyObject* bn_bprime(Call& call) {
  const SchemeArgs o = scheme_args(call);
  AnalysisView v(payload(call));
  return coo(matrix_value(matrix::methods::bprime(v.view(), o.scheme, o.skip_zero_impedance)))
      .release();
}

PyObject* bn_bdoubleprime(Call& call) {
  const SchemeArgs o = scheme_args(call);
  AnalysisView v(payload(call));
  return coo(matrix_value(matrix::methods::bdoubleprime(v.view(), o.scheme, o.skip_zero_impedance)))
      .release();
}

PyObject* bn_lacpf(Call& call) {
  const bool taps = call.boolean(0, true);
  const bool shifts = call.boolean(1, true);
  const bool skip = call.boolean(2, false);
  AnalysisView v(payload(call));
  return coo(matrix_value(matrix::methods::lacpf(v.view(), taps, shifts, skip))).release();
}

// The rows of a sensitivity matrix go straight into the Python lists as
// they are made, so the matrix is never held natively as a whole next to
// its Python copy.
class CooRowSink final : public matrix::SensitivityRowSink {
 public:
  void equal_value_keys(const std::vector<std::uint32_t>& keys) override { keys_ = keys; }
  void begin(std::size_t rows, std::size_t cols, std::optional<std::size_t> entries) override {
    builder_.emplace(rows, cols, entries);
    if (!keys_.empty()) builder_->share_by_keys(std::move(keys_));
  }
  void row(std::size_t l, const std::size_t* cols, const double* values,
           std::size_t count) override {
    KELVANE_PY_CHECK(builder_.has_value());
    builder_->add_row(std::uint32_t(l), {cols, count}, {values, count});
  }
  // The tuple; `shape` is the matrix returned (no entries).
  Ref finish(const SparseMatrix& shape) {
    KELVANE_PY_CHECK(shape.nnz() == 0);
    if (!builder_) builder_.emplace(shape.n_rows, shape.n_cols, 0);
    return builder_->finish();
  }

 private:
  std::optional<convert::CooBuilder> builder_;
  std::vector<std::uint32_t> keys_;
};

PyObject* bn_ptdf(Call& call) {
  const matrix::SensitivityOptions o = sensitivity_args(call);
  AnalysisView v(payload(call));
  CooRowSink sink;
  const SparseMatrix m =
      matrix_value(matrix::methods::ptdf(v.view(), o.formula, o.solver, &sink));
  return sink.finish(m).release();
}

PyObject* bn_lodf(Call& call) {
  const matrix::SensitivityOptions o = sensitivity_args(call);
  AnalysisView v(payload(call));
  CooRowSink sink;
  const SparseMatrix m =
      matrix_value(matrix::methods::lodf(v.view(), o.formula, o.solver, &sink));
  return sink.finish(m).release();
}

PyObject* bn_weighted_laplacian(Call& call) {
  return handles::matrix_calls::weighted_laplacian(call, payload(call).network());
}

PyObject* bn_matrix_index_map(Call& call) {
  AnalysisView v(payload(call));
  return handles::matrix_calls::matrix_index_map(call, v.network());
}

// DC operators over the handle's own network.
#define KELVANE_DC_BODY(name, method)                                                              \
  PyObject* name(Call& call) {                                                                     \
    namespace calls = handles::matrix_calls;                                                       \
    return calls::dc_method(call, payload(call).network(), calls::DcMethod::method);               \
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

}  // namespace kelvane::py::handles::bodies
