/*
 * Turns a DC power flow instance into per-bus and per-branch arrays and a sparse incidence matrix,
 * from which the other functions derive matrices, flows and injections. build_dc_operators comes
 * first: it expands three-winding transformers into stars, filters the branches and fills the
 * branch arrays in step, so position j means the same kept branch in each. Bus arrays follow the
 * bus order of the expanded network. Susceptances are negative for inductive branches, and the
 * flow formula relies on that sign. The derived functions only read the operators.
 */
#include "matrix/dc_operators.hpp"

#include <cmath>
#include <limits>

#include "core/num/format.hpp"
#include "matrix/error.hpp"
#include "tx/indexed/index.hpp"
#include "tx/network/star.hpp"

namespace kelvane::matrix::dc_operators {
namespace {

namespace codes = core::diagnostic::codes;
using core::error::Error;
using core::num::u64_text;

Error fail(const core::diagnostic::DiagnosticInfo& entry, std::string message) {
  return diag::error_from_entry(entry, std::move(message));
}

}  // namespace

// Stops at the first branch or count that cannot be used, so a caller gets complete operators or
// an error. The skip flag covers branches below the impedance threshold only, not the other
// failures.
core::error::Result<DcOperators> build_dc_operators(const prob::instance::DcPfInstance& inst,
                                                    BranchSusceptanceFormula formula, bool skip) {
  const auto& source = inst.network;
  // Both networks stay in use: the expanded one gives the rows of the operators, the source one
  // tells where each row came from and how many buses have a specification.
  const tx::network::BalancedNetwork net = tx::network::expand_three_winding_stars(source);
  const tx::indexed::IndexCore index = tx::indexed::build_bus_index(net);
  const bool normalized = net->source_format == tx::network::SourceFormat::normalized;

  DcOperators ops;
  ops.skip_zero_impedance = skip;
  ops.formula = formula;
  const std::size_t n = net->buses->size();
  ops.bus_ids.reserve(n);
  for (const auto& b : *net->buses) ops.bus_ids.push_back(b.id);

  // Lists origins in the row order expected of the expanded network: with 4 source branches and
  // one transformer in service, rows 0 to 3 are branches and rows 4 to 6 its windings 0, 1 and 2.
  std::vector<BranchSource> sources;
  sources.reserve(net->branches->size());
  for (std::size_t i = 0; i < source->branches->size(); ++i)
    sources.push_back({BranchSource::Kind::Branch, i, 0});
  for (std::size_t t = 0; t < source->transformers_3w->size(); ++t)
    if ((*source->transformers_3w)[t].in_service)
      for (std::uint8_t w = 0; w < 3; ++w) sources.push_back({BranchSource::Kind::Winding, t, w});

  const auto& branches = *net->branches;
  for (std::size_t p = 0; p < branches.size(); ++p) {
    const auto& br = branches[p];
    // A branch from a bus to itself has no angle difference, and its flow would be added and
    // subtracted at the same bus.
    if (!br.in_service || br.from == br.to) continue;
    // The fallback label uses the row in the full table, so dropped branches do not shift the
    // labels of later ones.
    std::string label = br.uid ? *br.uid : "branches:" + u64_text(p);
    auto f = index.find(br.from);
    auto t = index.find(br.to);
    if (!f || !t)
      return fail(codes::BUILD_INSTANCE_SHAPE_MISMATCH,
                  "branch `" + label + "` names bus " + u64_text(br.from) + " or " +
                      u64_text(br.to) + " the network does not declare");
    double mag = 0.0, tau = 1.0;
    switch (formula) {
      case BranchSusceptanceFormula::SeriesSusceptance:
        mag = std::hypot(br.r, br.x);
        break;
      case BranchSusceptanceFormula::TapAdjustedReactance:
        // A tap of 0 is read as ratio 1. With x = 0.1 this gives b = -10, while a tap of 0.5 gives
        // -20.
        tau = br.tap == 0.0 ? 1.0 : br.tap;
        if (!std::isfinite(tau) || std::fabs(tau) < kZeroImpedance)
          return fail(codes::BUILD_OPERATOR_NOT_A_NUMBER,
                      "branch `" + label + "` states a tap the selected formula cannot divide by");
        mag = std::fabs(br.x);
        break;
      case BranchSusceptanceFormula::ReactanceOnly:
        mag = std::fabs(br.x);
        break;
    }
    // Tested before any division. NaN compares false here and is caught by the finite check on b.
    if (mag < kZeroImpedance) {
      if (skip) {
        ops.skipped_branch_rows.push_back(p);
        continue;
      }
      return fail(codes::BUILD_OPERATOR_ZERO_IMPEDANCE,
                  "zero impedance branch `" + label +
                      "` has no finite DC operator row; resolve it explicitly with "
                      "merge_zero_impedance_buses or build with skip_zero_impedance");
    }
    double b;
    if (formula == BranchSusceptanceFormula::SeriesSusceptance) {
      const double d = br.r * br.r + br.x * br.x;
      // For r = 3 and x = 4, d is 25 and b is -0.16. When the squares overflow, the other branch
      // scales by the larger part first.
      if (std::isfinite(d)) {
        b = -br.x / d;
      } else {
        const double m = std::max(std::fabs(br.r), std::fabs(br.x));
        const double r2 = br.r / m, x2 = br.x / m;
        // The same value without the large squares: for r = 3 and x = 4, m is 4, r2 is 0.75 and x2
        // is 1, so b = -1 / (1.5625 * 4) = -0.16.
        b = -x2 / ((r2 * r2 + x2 * x2) * m);
      }
    } else {
      const double den = formula == BranchSusceptanceFormula::ReactanceOnly ? br.x : br.x * tau;
      // An infinite denominator would give a finite zero and pass the check below, so it is turned
      // into NaN to be refused.
      b = std::isinf(den) ? std::numeric_limits<double>::quiet_NaN() : -1.0 / den;
    }
    if (!std::isfinite(b))
      return fail(codes::BUILD_OPERATOR_ZERO_IMPEDANCE,
                  "branch `" + label +
                      "` has no finite DC susceptance under the selected formula; resolve it "
                      "explicitly with merge_zero_impedance_buses");
    double shift = 0.0;
    // The reactance-only formula ignores phase shifts. A normalized network has its shifts in
    // radians already; others are converted from degrees.
    if (formula != BranchSusceptanceFormula::ReactanceOnly)
      shift = normalized ? br.shift : br.shift * kDegToRad;
    if (!std::isfinite(shift))
      return fail(codes::BUILD_OPERATOR_NOT_A_NUMBER,
                  "branch `" + label + "` states a non-finite phase shift");
    // These pushes belong together and come after the last check, which keeps the arrays aligned;
    // the label is moved, so no message may use it afterwards.
    ops.branch_ids.push_back(std::move(label));
    ops.branch_rows.push_back(p);
    ops.branch_sources.push_back(p < sources.size() ? sources[p] : BranchSource{});
    ops.susceptances.push_back(b);
    ops.shifts.push_back(shift);
    ops.terminals.emplace_back(*f, *t);
  }

  const std::size_t k = ops.terminals.size();
  // Each kept branch is one column with two entries, +1 at its from bus and -1 at its to bus.
  triplet::CooBuilder coo(n, k, 2 * k);
  for (std::size_t j = 0; j < k; ++j) {
    coo.add(ops.terminals[j].first, j, 1.0);
    coo.add(ops.terminals[j].second, j, -1.0);
  }
  ops.incidence = std::move(coo).to_csr();

  const std::size_t specs = inst.bus_specifications.size();
  const std::size_t source_buses = source->buses->size();
  // Specification i is applied to analysis bus i, so there must be one per source bus; the
  // expansion may only add buses.
  if (specs != source_buses || source_buses > n)
    return fail(codes::BUILD_INSTANCE_SHAPE_MISMATCH,
                "the instance states " + u64_text(specs) + " bus specifications for " +
                    u64_text(source_buses) + " source buses; the operators were built over " +
                    u64_text(n) + " analysis buses");
  // Buses without a specification, such as added star points, keep a zero injection.
  ops.injections.assign(n, 0.0);
  ops.reference_angles.assign(n, 0.0);
  using Kind = prob::instance::DcBusSpecification::Kind;
  for (std::size_t i = 0; i < specs; ++i) {
    const auto& s = inst.bus_specifications[i];
    if (s.kind == Kind::Injection) {
      // Puts the value on the network base: 50 on a base of 100 becomes 0.5.
      ops.injections[i] = s.value / net->base_mva;
    } else if (s.kind == Kind::Reference) {
      ops.reference_buses.push_back(i);
      ops.reference_angles[i] = s.value * kDegToRad;
    }
  }
  return ops;
}

SparseMatrix incidence_matrix(const DcOperators& ops) {
  return ops.incidence.transposed();
}

SparseMatrix branch_flow_matrix(const DcOperators& ops) {
  SparseMatrix bf = ops.incidence.transposed().to_rows();
  // Row j holds the incidence of branch j, so scaling it by b = -10 turns (1, -1) into (-10, 10).
  for (std::size_t j = 0; j < bf.n_rows; ++j)
    for (std::size_t e = bf.outer[j]; e < bf.outer[j + 1]; ++e) bf.values[e] *= ops.susceptances[j];
  return bf;
}

SparseMatrix bus_susceptance_matrix(const DcOperators& ops) {
  return triplet::multiply(ops.incidence, branch_flow_matrix(ops));
}

SparseMatrix weighted_laplacian(const DcOperators& ops) {
  SparseMatrix b = bus_susceptance_matrix(ops);
  // For a single branch with b = -10 the diagonal changes from -10 to 10, and the off-diagonal
  // entries from 10 to -10.
  b.negate();
  return b;
}

std::vector<double> branch_phase_shift_injection(const DcOperators& ops) {
  const std::size_t k = std::min(ops.susceptances.size(), ops.shifts.size());
  std::vector<double> out(k);
  for (std::size_t j = 0; j < k; ++j) out[j] = ops.susceptances[j] * ops.shifts[j];
  return out;
}

std::vector<double> phase_shift_injection(const DcOperators& ops) {
  std::vector<double> out(ops.bus_ids.size(), 0.0);
  const std::size_t k = std::min(ops.susceptances.size(), ops.shifts.size());
  for (std::size_t j = 0; j < k && j < ops.terminals.size(); ++j) {
    const double s = ops.susceptances[j] * ops.shifts[j];
    if (s == 0.0) continue;
    out[ops.terminals[j].first] += s;
    out[ops.terminals[j].second] -= s;
  }
  return out;
}

core::error::Result<std::vector<double>> branch_flow_dc(const DcOperators& ops,
                                                        const std::vector<double>& theta) {
  const std::size_t n = ops.bus_ids.size();
  // Angles are indexed by bus row below, so the length must match exactly.
  if (theta.size() != n)
    return fail(codes::BUILD_INSTANCE_SHAPE_MISMATCH, "voltage_angles has length " +
                                                          u64_text(theta.size()) + "; expected " +
                                                          u64_text(n) + " for the bus axis");
  const std::size_t k =
      std::min({ops.terminals.size(), ops.susceptances.size(), ops.shifts.size()});
  std::vector<double> flows(k);
  for (std::size_t j = 0; j < k; ++j) {
    const double b = ops.susceptances[j];
    const auto [f, t] = ops.terminals[j];
    // With b = -10, no shift and the from bus 0.1 rad ahead, the flow is +1, directed from the
    // from bus to the to bus; a shift of 0.05 lowers it to 0.5.
    flows[j] = ops.shifts[j] * b - (theta[f] - theta[t]) * b;
  }
  return flows;
}

core::error::Result<std::vector<double>> bus_injection_dc(const DcOperators& ops,
                                                          const std::vector<double>& theta) {
  auto flows = branch_flow_dc(ops, theta);
  // A wrong angle count is reported by branch_flow_dc and passed on unchanged.
  if (!flows) return std::move(flows).error();
  std::vector<double> out(ops.bus_ids.size(), 0.0);
  const auto& fl = flows.value();
  // Each flow enters once with either sign, so the injections sum to zero up to rounding.
  for (std::size_t j = 0; j < fl.size(); ++j) {
    out[ops.terminals[j].first] += fl[j];
    out[ops.terminals[j].second] -= fl[j];
  }
  return out;
}

}  // namespace kelvane::matrix::dc_operators
