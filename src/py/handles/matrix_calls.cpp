/*
 * Runs the matrix methods on a balanced network and turns their results into Python objects:
 * sparse matrices into COO tuples, vectors into lists and index maps into dicts. Each member reads
 * its arguments from the call slots, runs the method, unwraps the result through a helper that
 * raises on failure, and converts what is left. The DC operators share a single entry point, which
 * builds an operator context for the call and picks the output by an enum value. No context is
 * kept between calls, and the network is only read.
 */
#include "py/handles/matrix_calls.hpp"

#include "matrix/methods.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

namespace kelvane::py::handles::matrix_calls {
namespace {

using matrix::dc_operators::DcOperators;

// Unwraps results that carry a matrix error; `core_value` does the same for those that carry a
// diagnostic failure. The error type decides which one fits, since each maps to Python exceptions
// in its own way.
template <class T>
T matrix_value(matrix::error::MatrixResult<T>&& r) {
  if (!r.ok()) raise_instance(errors::matrix_error_to_pyerr(r.error()));
  return std::move(r).value();
}

template <class T>
T core_value(core::error::Result<T>&& r) {
  if (!r.ok()) raise_instance(errors::diagnostic_failure_to_pyerr(r.error()));
  return std::move(r).value();
}

// PyList_SetItem takes over the reference even when it fails, so each number is released into it
// and must not be freed again here.
Ref f64_list(std::span<const double> v) {
  Ref list = Ref::checked(PyList_New(Py_ssize_t(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i)
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), convert::py_f64(v[i]).release()));
  return list;
}

Ref u64_list(std::span<const std::uint64_t> v) {
  Ref list = Ref::checked(PyList_New(Py_ssize_t(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i)
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), convert::py_u64(v[i]).release()));
  return list;
}

// The DC operator context of the network. `formula_slot` holds the formula
// text (absent: "series_susceptance"; None is refused as a type error), the
// slot after it `skip_zero_impedance`.
DcOperators dc_context(const Call& call, const tx::network::BalancedNetwork& network,
                       std::size_t formula_slot) {
  std::string_view text = call.slot(formula_slot) == nullptr
                              ? std::string_view("series_susceptance")
                              : call.str(formula_slot);
  // The flag sits right after the formula: slot 1 when the formula is in slot 0, and slot 2 for
  // the flow members, whose angles fill slot 0.
  const bool skip = call.boolean(formula_slot + 1, false);
  // Parsed after both slots are read, so a flag of the wrong type is reported before an unknown
  // formula name.
  const matrix::BranchSusceptanceFormula formula = options::branch_susceptance_formula(text);
  return core_value(matrix::methods::dc_operator_call(network, formula, skip));
}

}  // namespace

Ref coo(const matrix::triplet::SparseMatrix& m) {
  convert::SparseView v;
  v.rows = m.n_rows;
  v.cols = m.n_cols;
  v.storage = m.storage == matrix::triplet::Storage::Rows ? convert::SparseView::Storage::Row
                                                          : convert::SparseView::Storage::Column;
  // Offsets mark where each row or column starts in the index and value arrays. With row storage,
  // offsets 0, 2, 3 put the first two entries in row 0 and the third in row 1.
  v.offsets = m.outer;
  v.indices = m.inner;
  v.values = m.values;
  return convert::sparse_to_coo_tuple(v);
}

// `bn_matrix_index_map` passes the analysis view's network, which may be a star-expanded copy, so
// the ids follow that network. The Laplacian and DC members get the handle's own network instead.
PyObject* matrix_index_map(Call& call, const tx::network::BalancedNetwork& view_network) {
  const bool zero_resistance = call.boolean(0, false);
  const bool skip = call.boolean(1, false);
  matrix::methods::MatrixIndexMap m =
      matrix_value(matrix::methods::matrix_index_map(view_network, zero_resistance, skip));
  Ref d = Ref::checked(PyDict_New());
  convert::dict_set_object(d.get(), "bus_ids", u64_list(m.bus_ids));
  convert::dict_set_str_list(d.get(), "branch_ids", m.branch_ids);
  convert::dict_set_index_list(d.get(), "skipped_branch_rows", m.skipped_branch_rows);
  return d.release();
}

// None selects the default formula here, whereas `dc_context` refuses it.
PyObject* weighted_laplacian(Call& call, const tx::network::BalancedNetwork& network) {
  std::optional<std::string_view> text = call.opt_str(0);
  const matrix::BranchSusceptanceFormula formula =
      text ? options::branch_susceptance_formula(*text)
           : matrix::BranchSusceptanceFormula::SeriesSusceptance;
  return coo(core_value(matrix::methods::weighted_laplacian(network, formula))).release();
}

PyObject* dc_method(Call& call, const tx::network::BalancedNetwork& network, DcMethod method) {
  namespace mm = matrix::methods;
  // The two flow members take the angles first; the conversion fails before
  // anything is built.
  const bool with_angles = method == DcMethod::BranchFlowDc || method == DcMethod::BusInjectionDc;
  std::vector<double> va;
  if (with_angles) va = call.f64_sequence(0);
  const DcOperators ops = dc_context(call, network, with_angles ? 1 : 0);
  switch (method) {
    case DcMethod::IncidenceMatrix:
      return coo(mm::calc_incidence_matrix(ops)).release();
    case DcMethod::BranchSusceptances:
      return f64_list(ops.susceptances).release();
    case DcMethod::BranchFlowMatrix:
      return coo(mm::calc_branch_flow_matrix(ops)).release();
    case DcMethod::BusSusceptanceMatrix:
      return coo(mm::calc_bus_susceptance_matrix(ops)).release();
    case DcMethod::BranchPhaseShiftInjection: {
      // Stopping at the shorter length keeps both reads in bounds: sizes 3 and 2 give two entries.
      // A susceptance of 10 with a shift of 0.1 gives 1.0.
      const std::size_t k = std::min(ops.susceptances.size(), ops.shifts.size());
      std::vector<double> out(k);
      for (std::size_t i = 0; i < k; ++i) out[i] = ops.susceptances[i] * ops.shifts[i];
      return f64_list(out).release();
    }
    case DcMethod::BusPhaseShiftInjection:
      return f64_list(mm::calc_bus_phase_shift_injection(ops)).release();
    case DcMethod::BranchFlowDc:
      // The two flow calculations can fail by themselves, even after the context was built, so
      // their results are unwrapped as well.
      return f64_list(core_value(mm::calc_branch_flow_dc(ops, va))).release();
    case DcMethod::BusInjectionDc:
      return f64_list(core_value(mm::calc_bus_injection_dc(ops, va))).release();
    // The maps come from a context built with this call's formula and skip flag, so pass the same
    // arguments as for the matrix they are to label.
    case DcMethod::DcIndexMap: {
      Ref d = Ref::checked(PyDict_New());
      convert::dict_set_object(d.get(), "bus_ids", u64_list(ops.bus_ids));
      convert::dict_set_index_list(d.get(), "branch_rows", ops.branch_rows);
      convert::dict_set_str_list(d.get(), "branch_ids", ops.branch_ids);
      convert::dict_set_index_list(d.get(), "skipped_branch_rows", ops.skipped_branch_rows);
      return d.release();
    }
  }
  // Every case above returns, so this is reached only by a value outside the enumerators listed.
  internal_fault("unknown DC operator member");
}

}  // namespace kelvane::py::handles::matrix_calls
