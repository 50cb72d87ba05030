// The network matrix members that read only a network (the DC operator
// family, the weighted Laplacian and the identity map), kept apart from the
// handle payload so that the DC calculation instance they build is the only
// instance type their translation unit sees.
#pragma once

#include "matrix/options.hpp"
#include "matrix/triplet.hpp"
#include "py/call.hpp"
#include "py/options.hpp"
#include "tx/network/network.hpp"

namespace kelvane::py::handles::matrix_calls {

// A matrix as a coordinate-list tuple.
Ref coo(const matrix::triplet::SparseMatrix& m);

// `_matrix_index_map` over the (star-expanded) network of the view.
PyObject* matrix_index_map(Call& call, const tx::network::BalancedNetwork& view_network);
// `weighted_laplacian` of the handle's own network.
PyObject* weighted_laplacian(Call& call, const tx::network::BalancedNetwork& network);

enum class DcMethod {
  IncidenceMatrix,
  BranchSusceptances,
  BranchFlowMatrix,
  BusSusceptanceMatrix,
  BranchPhaseShiftInjection,
  BusPhaseShiftInjection,
  BranchFlowDc,
  BusInjectionDc,
  DcIndexMap,
};
// One of the nine DC operator members over the handle's own network.
PyObject* dc_method(Call& call, const tx::network::BalancedNetwork& network, DcMethod method);

}  // namespace kelvane::py::handles::matrix_calls
