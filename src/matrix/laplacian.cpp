#include "matrix/laplacian.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/table/flat_table.hpp"

namespace kelvane::matrix::graph {

error::MatrixResult<triplet::SparseMatrix> adjacency(tx::indexed::IndexedView view) {
  namespace te = tx::tx_error;
  const auto& net = view.network;
  const std::size_t n = net->buses->size();
  const auto& branches = *net->branches;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  core::table::FlatSet<std::pair<std::size_t, std::size_t>> seen;
  for (std::size_t p = 0; p < branches.size(); ++p) {
    const auto& br = branches[p];
    if (!br.in_service) continue;
    auto f = view.index.find(br.from);
    if (!f) return tx::TxError(te::UnknownBus{br.from, p});
    auto t = view.index.find(br.to);
    if (!t) return tx::TxError(te::UnknownBus{br.to, p});
    if (*f == *t) continue;
    const std::size_t a = std::min(*f, *t), b = std::max(*f, *t);
    if (!seen.insert({a, b})) continue;
    pairs.emplace_back(a, b);
  }
  triplet::CooBuilder coo(n, n, 2 * pairs.size());
  for (auto [a, b] : pairs) {
    coo.add(a, b, 1.0);
    coo.add(b, a, 1.0);
  }
  return std::move(coo).to_csr();
}

}  // namespace kelvane::matrix::graph

namespace kelvane::matrix::laplacian {

error::MatrixResult<SensitivityOperators> incidence_and_susceptances(
    tx::indexed::IndexedView view, BranchSusceptanceFormula formula,
    const MatrixBuildOptions& opts) {
  namespace te = tx::tx_error;
  const auto& net = view.network;
  const std::size_t n = net->buses->size();
  const auto& branches = *net->branches;
  struct Kept {
    std::size_t f, t;
  };
  std::vector<Kept> kept;
  SensitivityOperators ops;
  for (std::size_t p = 0; p < branches.size(); ++p) {
    const auto& br = branches[p];
    if (!br.in_service) continue;
    auto f = view.index.find(br.from);
    if (!f) return tx::TxError(te::UnknownBus{br.from, p});
    auto t = view.index.find(br.to);
    if (!t) return tx::TxError(te::UnknownBus{br.to, p});
    const bool zero = formula == BranchSusceptanceFormula::SeriesSusceptance
                          ? std::hypot(br.r, br.x) < kZeroImpedance
                          : std::fabs(br.x) < kZeroImpedance;
    if (*f == *t) continue;
    if (zero) {
      if (opts.skip_zero_impedance) continue;
      return tx::TxError(te::ZeroImpedance{p});
    }
    double b;
    switch (formula) {
      case BranchSusceptanceFormula::SeriesSusceptance: {
        const double d = br.r * br.r + br.x * br.x;
        if (std::isfinite(d)) {
          b = br.x / d;
        } else {
          const double m = std::max(std::fabs(br.r), std::fabs(br.x));
          const double r2 = br.r / m, x2 = br.x / m;
          b = x2 / ((r2 * r2 + x2 * x2) * m);
        }
        break;
      }
      case BranchSusceptanceFormula::ReactanceOnly:
        b = std::isinf(br.x) ? std::nan("") : 1.0 / br.x;
        break;
      case BranchSusceptanceFormula::TapAdjustedReactance:
      default: {
        const double tau = br.tap == 0.0 ? 1.0 : br.tap;
        if (!std::isfinite(tau) || std::fabs(tau) < kZeroImpedance)
          return tx::TxError(te::DegenerateTap{p, tau});
        const double xt = br.x * tau;
        b = std::isinf(xt) ? std::nan("") : 1.0 / xt;
        break;
      }
    }
    if (!std::isfinite(b)) return tx::TxError(te::NonFiniteSusceptance{p});
    kept.push_back({*f, *t});
    ops.susceptances.push_back(b);
  }
  const std::size_t k = kept.size();
  triplet::CooBuilder coo(n, k, 2 * k);
  for (std::size_t j = 0; j < k; ++j) {
    coo.add(kept[j].f, j, 1.0);
    coo.add(kept[j].t, j, -1.0);
  }
  ops.incidence = std::move(coo).to_csr();
  return ops;
}

SparseMatrix weighted_laplacian(const SparseMatrix& a, const std::vector<double>& w) {
  const std::size_t k = a.n_cols;
  triplet::CooBuilder d(k, k, k);
  for (std::size_t j = 0; j < k && j < w.size(); ++j) d.add(j, j, w[j]);
  const SparseMatrix dm = std::move(d).to_csr();
  const SparseMatrix at = a.transposed().to_rows();
  const SparseMatrix p = triplet::multiply(dm, at);
  return triplet::multiply(a, p);
}

SparseMatrix ground_with(const SparseMatrix& m, const std::vector<std::size_t>& list) {
  const std::size_t n = m.n_rows;
  if (!list.empty() && list.back() >= n)
    throw InvariantViolation("ground_with: index " + std::to_string(list.back()) +
                             " out of range for " + std::to_string(n) + "x" + std::to_string(n) +
                             " matrix");
  const std::size_t size = n > list.size() ? n - list.size() : 0;
  triplet::CooBuilder coo(size, size, m.nnz());
  auto locate = [&](std::size_t i, std::size_t& below) {
    auto it = std::lower_bound(list.begin(), list.end(), i);
    below = std::size_t(it - list.begin());
    return it != list.end() && *it == i;
  };
  m.for_each([&](std::size_t i, std::size_t j, double v) {
    std::size_t bi, bj;
    if (locate(i, bi) || locate(j, bj)) return;
    coo.add(i - bi, j - bj, v);
  });
  return std::move(coo).to_csr();
}

std::vector<std::size_t> sorted_unique(std::vector<std::size_t> list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

}  // namespace kelvane::matrix::laplacian
