#pragma once
// The bus admittance matrix Y = G + jB (MATPOWER's branch model) and the
// matrices derived from it: fast-decoupled B' and B'' and the linear AC
// power flow matrix.

#include <complex>
#include <cstddef>
#include <optional>

#include "matrix/error.hpp"
#include "matrix/options.hpp"
#include "matrix/triplet.hpp"
#include "tx/indexed/index.hpp"

namespace kelvane::matrix::ybus {

using error::MatrixResult;
using triplet::SparseMatrix;

// Which variant of the branch model the build uses.
struct YbusFlags {
  bool zero_resistance = false;
  bool drop_charging = false;
  bool ignore_taps = false;
  bool ignore_shifts = false;
  bool drop_shunts = false;
  bool skip_zero_impedance = false;
};

struct BranchAdmittance {
  std::complex<double> yff, yft, ytf, ytt;
};

// G (real part) and B (imaginary part), n_bus x n_bus, stored by rows.
struct YbusParts {
  SparseMatrix g;
  SparseMatrix b;
};

// The four terminal admittances of one branch; nothing when the branch is a
// zero-impedance branch left out under skip_zero_impedance. `row` names the
// branch in errors; `theta` is the shift in radians.
tx::TxResult<std::optional<BranchAdmittance>> branch_admittance(const tx::network::Branch& branch,
                                                                const YbusFlags& flags,
                                                                std::size_t row, double theta);

MatrixResult<YbusParts> build_ybus(tx::indexed::IndexedView net, const YbusFlags& flags);

// B' = -Im Y with resistance dropped under "xb", charging, taps and shunts
// dropped, shifts kept.
MatrixResult<SparseMatrix> bprime(tx::indexed::IndexedView net, const MatrixBuildOptions& opts);
// B'' = -Im Y with resistance dropped under "bx" and shifts dropped.
MatrixResult<SparseMatrix> bdoubleprime(tx::indexed::IndexedView net,
                                        const MatrixBuildOptions& opts);
// [[G, -B], [-B, -G]], 2n x 2n, with taps and shifts as the options say.
MatrixResult<SparseMatrix> lacpf_matrices(tx::indexed::IndexedView net,
                                          const MatrixBuildOptions& opts);

}  // namespace kelvane::matrix::ybus
