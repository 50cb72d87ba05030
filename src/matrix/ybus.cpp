#include "matrix/ybus.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvane::matrix::ybus {
namespace {

namespace te = tx::tx_error;
using tx::network::SourceFormat;

bool finite(double v) {
  return std::isfinite(v);
}

}  // namespace

tx::TxResult<std::optional<BranchAdmittance>> branch_admittance(const tx::network::Branch& br,
                                                                const YbusFlags& flags,
                                                                std::size_t row, double theta) {
  const double r = flags.zero_resistance ? 0.0 : br.r;
  const double x = br.x;
  const double mag = std::hypot(r, x);
  if (mag < kZeroImpedance) {
    if (flags.skip_zero_impedance) return std::optional<BranchAdmittance>();
    return tx::TxError(te::ZeroImpedance{row});
  }
  if (!finite(mag)) return tx::TxError(te::NonFiniteSusceptance{row});

  double gs, bs;
  const double d = r * r + x * x;
  if (finite(d)) {
    gs = r / d;
    bs = -x / d;
  } else {
    const double m = std::max(std::fabs(r), std::fabs(x));
    const double r2 = r / m, x2 = x / m;
    const double d2 = (r2 * r2 + x2 * x2) * m;
    gs = r2 / d2;
    bs = -x2 / d2;
  }

  std::complex<double> yfr, yto;
  if (!flags.drop_charging) {
    if (br.charging) {
      yfr = {br.charging->g_fr, br.charging->b_fr};
      yto = {br.charging->g_to, br.charging->b_to};
    } else {
      yfr = yto = {0.0, br.b * 0.5};
    }
  }

  double tau = 1.0;
  if (!flags.ignore_taps) {
    tau = br.tap == 0.0 ? 1.0 : br.tap;
    if (!finite(tau) || std::fabs(tau) < kZeroImpedance)
      return tx::TxError(te::DegenerateTap{row, tau});
  }
  const double s = std::sin(theta), c = std::cos(theta);
  const double a = tau * c, e = tau * s;
  const double D = a * a + e * e;

  BranchAdmittance y;
  const double tt = tau * tau;
  y.yff = {(gs + yfr.real()) / tt, (bs + yfr.imag()) / tt};
  y.yft = {(-gs * a + bs * e) / D, (-bs * a - gs * e) / D};
  y.ytf = {(-gs * a - bs * e) / D, (-bs * a + gs * e) / D};
  y.ytt = {gs + yto.real(), bs + yto.imag()};
  for (const auto& z : {y.yff, y.yft, y.ytf, y.ytt})
    if (!finite(z.real()) || !finite(z.imag())) return tx::TxError(te::NonFiniteSusceptance{row});
  return std::optional<BranchAdmittance>(y);
}

namespace {

// One off-diagonal contribution of a branch: both parts at (row, col).
struct OffDiagonal {
  std::size_t row, col;
  double g, b;
};

// G and B by rows from the dense diagonals and the off-diagonal
// contributions in the order they were made. Each cell sums its
// contributions in that order (the diagonal as it was accumulated), and a
// cell whose sum is exactly zero is left out, as a coordinate builder fed
// the same contributions would have it. The contributions are put in row
// order by counting, which keeps their order, and then in column order
// within a row by a stable sort.
YbusParts assemble(std::size_t n, const std::vector<double>& gd, const std::vector<double>& bd,
                   std::vector<OffDiagonal>& off) {
  std::vector<std::size_t> start(n + 1, 0);
  for (const OffDiagonal& o : off) ++start[o.row + 1];
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<OffDiagonal> by_row(off.size());
  {
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (const OffDiagonal& o : off) by_row[next[o.row]++] = o;
  }
  off.clear();
  off.shrink_to_fit();
  // Sum the cells of every row in place; merged[i] cells remain in row i.
  std::vector<std::size_t> merged(n, 0);
  auto by_col = [](const OffDiagonal& x, const OffDiagonal& y) { return x.col < y.col; };
  for (std::size_t i = 0; i < n; ++i) {
    OffDiagonal* const a = by_row.data() + start[i];
    const std::size_t len = start[i + 1] - start[i];
    if (len > 1) {
      if (len <= 16) {
        for (std::size_t p = 1; p < len; ++p) {
          const OffDiagonal v = a[p];
          std::size_t q = p;
          for (; q > 0 && a[q - 1].col > v.col; --q) a[q] = a[q - 1];
          a[q] = v;
        }
      } else {
        std::stable_sort(a, a + len, by_col);
      }
    }
    std::size_t w = 0;
    for (std::size_t p = 0; p < len; ++p) {
      if (w > 0 && a[w - 1].col == a[p].col) {
        a[w - 1].g = a[w - 1].g + a[p].g;
        a[w - 1].b = a[w - 1].b + a[p].b;
      } else {
        a[w++] = a[p];
      }
    }
    merged[i] = w;
  }
  auto live = [](double v) { return !(v == 0.0); };
  YbusParts parts;
  for (SparseMatrix* m : {&parts.g, &parts.b}) {
    const bool real = m == &parts.g;
    const std::vector<double>& diag = real ? gd : bd;
    m->n_rows = m->n_cols = n;
    m->storage = triplet::Storage::Rows;
    m->outer.assign(n + 1, 0);
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const OffDiagonal* const a = by_row.data() + start[i];
      std::size_t count = live(diag[i]) ? 1 : 0;
      for (std::size_t p = 0; p < merged[i]; ++p) count += live(real ? a[p].g : a[p].b) ? 1 : 0;
      total += count;
      m->outer[i + 1] = total;
    }
    m->inner.resize(total);
    m->values.resize(total);
    std::size_t e = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const OffDiagonal* const a = by_row.data() + start[i];
      bool diag_done = !live(diag[i]);
      for (std::size_t p = 0; p < merged[i]; ++p) {
        if (!diag_done && a[p].col > i) {
          m->inner[e] = i;
          m->values[e++] = diag[i];
          diag_done = true;
        }
        const double v = real ? a[p].g : a[p].b;
        if (!live(v)) continue;
        m->inner[e] = a[p].col;
        m->values[e++] = v;
      }
      if (!diag_done) {
        m->inner[e] = i;
        m->values[e++] = diag[i];
      }
    }
  }
  return parts;
}

}  // namespace

MatrixResult<YbusParts> build_ybus(tx::indexed::IndexedView view, const YbusFlags& flags) {
  const auto& net = view.network;
  const double base_mva = net->base_mva;
  if (!(base_mva > 0.0) || !finite(base_mva)) return tx::TxError(te::InvalidBaseMva{base_mva});
  const bool normalized = net->source_format == SourceFormat::normalized;
  const std::size_t n = net->buses->size();
  const auto& branches = *net->branches;
  // The diagonals accumulate densely; the two off-diagonal cells of every
  // branch are gathered and summed per cell afterwards.
  std::vector<double> gd(n, 0.0), bd(n, 0.0);
  std::vector<OffDiagonal> off;
  off.reserve(2 * branches.size());

  for (std::size_t k = 0; k < branches.size(); ++k) {
    const auto& br = branches[k];
    if (!br.in_service) continue;
    auto f = view.index.find(br.from);
    if (!f) return tx::TxError(te::UnknownBus{br.from, k});
    auto t = view.index.find(br.to);
    if (!t) return tx::TxError(te::UnknownBus{br.to, k});
    double theta = 0.0;
    if (!flags.ignore_shifts) theta = normalized ? br.shift : br.shift * kDegToRad;
    auto y = branch_admittance(br, flags, k, theta);
    if (!y) return std::move(y).error();
    if (!y.value()) continue;
    const BranchAdmittance& a = *y.value();
    const std::size_t fi = *f, ti = *t;
    if (fi == ti) {
      gd[fi] += ((a.yff.real() + a.ytt.real()) + a.yft.real()) + a.ytf.real();
      bd[fi] += ((a.yff.imag() + a.ytt.imag()) + a.yft.imag()) + a.ytf.imag();
    } else {
      gd[fi] += a.yff.real();
      bd[fi] += a.yff.imag();
      gd[ti] += a.ytt.real();
      bd[ti] += a.ytt.imag();
      off.push_back({fi, ti, a.yft.real(), a.yft.imag()});
      off.push_back({ti, fi, a.ytf.real(), a.ytf.imag()});
    }
  }
  if (!flags.drop_shunts) {
    const double base = normalized ? 1.0 : base_mva;
    const auto& idx = view.index;
    for (std::size_t i = 0; i < n; ++i) {
      if (i < idx.shunt_g.size()) gd[i] += idx.shunt_g[i] / base;
      if (i < idx.shunt_b.size()) bd[i] += idx.shunt_b[i] / base;
    }
  }
  return assemble(n, gd, bd, off);
}

namespace {

// The susceptance part of the admittance matrix built with f, negated.
MatrixResult<SparseMatrix> negated_susceptance(tx::indexed::IndexedView net, const YbusFlags& f) {
  auto y = build_ybus(net, f);
  if (!y) return std::move(y).error();
  SparseMatrix m = std::move(y.value().b);
  m.negate();
  return m;
}

}  // namespace

MatrixResult<SparseMatrix> bprime(tx::indexed::IndexedView net, const MatrixBuildOptions& opts) {
  YbusFlags f;
  f.zero_resistance = opts.scheme == FdpfScheme::Xb;
  f.drop_charging = true;
  f.ignore_taps = true;
  f.drop_shunts = true;
  f.skip_zero_impedance = opts.skip_zero_impedance;
  return negated_susceptance(net, f);
}

MatrixResult<SparseMatrix> bdoubleprime(tx::indexed::IndexedView net,
                                        const MatrixBuildOptions& opts) {
  YbusFlags f;
  f.zero_resistance = opts.scheme == FdpfScheme::Bx;
  f.ignore_shifts = true;
  f.skip_zero_impedance = opts.skip_zero_impedance;
  return negated_susceptance(net, f);
}

MatrixResult<SparseMatrix> lacpf_matrices(tx::indexed::IndexedView net,
                                          const MatrixBuildOptions& opts) {
  YbusFlags f;
  f.ignore_taps = !opts.include_taps;
  f.ignore_shifts = !opts.include_shifts;
  f.skip_zero_impedance = opts.skip_zero_impedance;
  auto y = build_ybus(net, f);
  if (!y) return std::move(y).error();
  const SparseMatrix& g = y.value().g;
  const SparseMatrix& b = y.value().b;
  const std::size_t n = g.n_rows;
  // Row i of the top half holds G's row i then -B's row i shifted by n; row
  // n + i holds -B's row i then -G's row i shifted by n. Each half row is
  // already sorted, so rows are assembled directly.
  SparseMatrix m;
  m.n_rows = m.n_cols = 2 * n;
  m.storage = triplet::Storage::Rows;
  m.outer.assign(2 * n + 1, 0);
  const std::size_t total = 2 * (g.nnz() + b.nnz());
  m.inner.reserve(total);
  m.values.reserve(total);
  auto emit = [&](const SparseMatrix& s, std::size_t row, std::size_t shift, double sign) {
    for (std::size_t e = s.outer[row]; e < s.outer[row + 1]; ++e) {
      m.inner.push_back(s.inner[e] + shift);
      m.values.push_back(sign * s.values[e]);
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    emit(g, i, 0, 1.0);
    emit(b, i, n, -1.0);
    m.outer[i + 1] = m.inner.size();
  }
  for (std::size_t i = 0; i < n; ++i) {
    emit(b, i, 0, -1.0);
    emit(g, i, n, -1.0);
    m.outer[n + i + 1] = m.inner.size();
  }
  return m;
}

}  // namespace kelvane::matrix::ybus
