// Reads fuzzed MATPOWER text and, when it reads, normalizes it and runs
// every matrix builder on the raw and the normalized network: the
// admittance family, adjacency, the index map, the Laplacian operators,
// PTDF and LODF on both solvers, and the DC operators with angles taken
// from the input. Every outcome must be a result or a coded error.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "matrix/dc_operators.hpp"
#include "matrix/laplacian.hpp"
#include "matrix/methods.hpp"
#include "matrix/sensitivity.hpp"
#include "matrix/ybus.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/indexed/index.hpp"
#include "tx/normalize/normalize.hpp"

namespace kx = kelvane::matrix;
namespace tx = kelvane::tx;

namespace {

// Builds matrices from one parsed case under many option sets and tests the results against each
// other. The entry point hands the raw network, then its normalized forms, to run_all, which
// passes stored matrices to well_formed and compares the sensitivity matrices across the different
// ways of asking for them. A builder that refuses a network is mostly skipped, but a result that
// breaks a rule reaches check, which aborts so that the fuzzer records the input. Unlike assert,
// check stays active when NDEBUG is defined. The input text doubles as the seed for the bus
// angles.
void check(bool ok) {
  if (!ok) std::abort();
}

// Collects the rows handed to it, checking their order.
struct Collect final : kx::SensitivityRowSink {
  bool begun = false;
  // The total announced by begin; it may be absent, and is then not compared.
  std::optional<std::size_t> entries;
  // Row l occupies inner and values from outer[l] up to outer[l + 1], so the leading 0 must be
  // there before the first row arrives.
  std::vector<std::size_t> outer{0}, inner;
  std::vector<double> values;
  void begin(std::size_t, std::size_t, std::optional<std::size_t> n) override {
    check(!begun);
    begun = true;
    entries = n;
  }
  void row(std::size_t l, const std::size_t* cols, const double* vals, std::size_t count) override {
    // outer holds one element more than the rows received, so this admits rows 0, 1, 2 and so on
    // without gap or repeat, and nothing before begin.
    check(begun && l + 1 == outer.size());
    inner.insert(inner.end(), cols, cols + count);
    values.insert(values.end(), vals, vals + count);
    outer.push_back(inner.size());
  }
};

// Pointers and ascending inner indices; matrices assembled by summation
// (all but the scaled DC operators) never store an exact zero.
void well_formed(const kx::triplet::SparseMatrix& m, bool summed = true) {
  // The length is tested first because it proves outer non-empty, which front and back need.
  check(m.outer.size() == m.outer_count() + 1);
  check(m.outer.front() == 0 && m.outer.back() == m.values.size());
  check(m.inner.size() == m.values.size());
  // The inner index counts columns when rows are stored, and rows otherwise.
  const std::size_t inner = m.storage == kx::triplet::Storage::Rows ? m.n_cols : m.n_rows;
  // Within a slice the indices must rise strictly, which also rules out duplicates. The first
  // entry has no predecessor to compare with, and an empty slice passes.
  for (std::size_t s = 0; s + 1 < m.outer.size(); ++s)
    for (std::size_t e = m.outer[s]; e < m.outer[s + 1]; ++e)
      check(m.inner[e] < inner && (e == m.outer[s] || m.inner[e - 1] < m.inner[e]));
  // Both 0.0 and -0.0 fail this test, while NaN passes because it equals nothing.
  if (summed)
    for (double v : m.values) check(!(v == 0.0));
}

void run_all(const tx::network::BalancedNetwork& net, std::string_view seed) {
  // Networks beyond this size are read and indexed but their dense
  // sensitivities are left out, to keep an iteration short.
  const bool small = net->buses->size() <= 64 && net->branches->size() <= 128;
  tx::indexed::IndexedNetwork in(net);
  // Six flags, one per bit, make 64 combinations: f = 5 sets zero_resistance and ignore_taps.
  for (int f = 0; f < 64; ++f) {
    kx::ybus::YbusFlags flags;
    flags.zero_resistance = f & 1;
    flags.drop_charging = f & 2;
    flags.ignore_taps = f & 4;
    flags.ignore_shifts = f & 8;
    flags.drop_shunts = f & 16;
    flags.skip_zero_impedance = f & 32;
    auto y = kx::ybus::build_ybus(in, flags);
    if (y) {
      well_formed(y.value().g);
      well_formed(y.value().b);
    }
  }
  for (auto scheme : {kx::FdpfScheme::Bx, kx::FdpfScheme::Xb})
    for (bool skip : {false, true}) {
      if (auto m = kx::methods::bprime(in, scheme, skip)) well_formed(m.value());
      if (auto m = kx::methods::bdoubleprime(in, scheme, skip)) well_formed(m.value());
      // The scheme serves as a plain on-off switch here, and skip fills two parameters, so those
      // two are never tried with different values.
      if (auto m = kx::methods::lacpf(in, scheme == kx::FdpfScheme::Bx, skip, skip))
        well_formed(m.value());
      (void)kx::methods::matrix_index_map(in.network(), scheme == kx::FdpfScheme::Xb, skip);
    }
  if (auto a = kx::methods::adjacency(in)) well_formed(a.value());
  using F = kx::BranchSusceptanceFormula;
  for (F f : {F::ReactanceOnly, F::TapAdjustedReactance, F::SeriesSusceptance}) {
    kx::MatrixBuildOptions o;
    for (bool skip : {false, true}) {
      o.skip_zero_impedance = skip;
      if (auto s = kx::laplacian::incidence_and_susceptances(in, f, o)) {
        well_formed(s.value().incidence);
        (void)kx::laplacian::weighted_laplacian(s.value().incidence, s.value().susceptances);
      }
      auto ops = kx::methods::dc_operator_call(net, f, skip);
      // Gives up this skip setting only; the sensitivities further down still run for the formula.
      if (!ops) continue;
      const auto& c = ops.value();
      well_formed(kx::dc_operators::incidence_matrix(c));
      well_formed(kx::dc_operators::branch_flow_matrix(c), false);
      well_formed(kx::dc_operators::bus_susceptance_matrix(c), false);
      (void)kx::dc_operators::weighted_laplacian(c);
      (void)kx::dc_operators::branch_phase_shift_injection(c);
      (void)kx::dc_operators::phase_shift_injection(c);
      // One angle per bus, from -2 to 1.984375: byte 0 gives -2, 128 gives 0 and 255 gives 127 /
      // 64. A seed shorter than the bus list is repeated.
      std::vector<double> angles(c.bus_ids.size());
      for (std::size_t i = 0; i < angles.size(); ++i)
        angles[i] = seed.empty() ? 0.0 : (double(std::uint8_t(seed[i % seed.size()])) - 128) / 64;
      // Once the operators exist and the lengths match, a refusal is no longer accepted.
      check(bool(kx::dc_operators::branch_flow_dc(c, angles)));
      check(bool(kx::dc_operators::bus_injection_dc(c, angles)));
      // One angle more than there are buses must be refused.
      angles.push_back(0.0);
      check(!kx::dc_operators::branch_flow_dc(c, angles));
    }
    if (!small) continue;
    for (auto solver : {kx::SensitivitySolver::Auto, kx::SensitivitySolver::Dense,
                        kx::SensitivitySolver::Sparse}) {
      kx::SensitivityOptions so;
      so.formula = f;
      so.solver = solver;
      // want still has its default here, and the comparisons below rely on that yielding both
      // matrices.
      auto r = kx::sensitivity::compute_ptdf_lodf(in, so);
      if (!r) continue;
      well_formed(r.value().ptdf);
      well_formed(r.value().lodf);
      check(r.value().ptdf_report.stored == r.value().ptdf.nnz());
      check(r.value().lodf_report.stored == r.value().lodf.nnz());
      // Either matrix alone is bit for bit its part of both.
      for (auto want : {kx::SensitivityWant::Ptdf, kx::SensitivityWant::Lodf}) {
        so.want = want;
        auto one = kx::sensitivity::compute_ptdf_lodf(in, so);
        check(bool(one));
        const bool p = want == kx::SensitivityWant::Ptdf;
        const auto& a = p ? one.value().ptdf : one.value().lodf;
        const auto& b = p ? r.value().ptdf : r.value().lodf;
        // Sizes are settled before the bytes are compared, which keeps memcmp inside both arrays.
        check(a.outer == b.outer && a.inner == b.inner && a.values.size() == b.values.size());
        // Comparing bytes tells -0.0 from 0.0 and lets identical NaNs match, which == would not
        // do.
        check(a.values.empty() ||
              std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)) == 0);
        // The matrix that was not asked for must hold no entries.
        check((p ? one.value().lodf : one.value().ptdf).nnz() == 0);
        // Handed to a sink, the same rows arrive in order, the matrix
        // returned keeps only its shape.
        Collect sink;
        so.sink = &sink;
        auto sunk = kx::sensitivity::compute_ptdf_lodf(in, so);
        // Cleared at once because sink dies at the end of this pass, while so lives on into the
        // next, whose first call must run without one.
        so.sink = nullptr;
        check(bool(sunk) && sink.begun);
        check(!sink.entries || *sink.entries == b.nnz());
        // Equal outer arrays prove the row count too, since even an empty row adds an element.
        check(sink.outer == b.outer && sink.inner == b.inner &&
              sink.values.size() == b.values.size());
        check(sink.values.empty() || std::memcmp(sink.values.data(), b.values.data(),
                                                 b.values.size() * sizeof(double)) == 0);
        const auto& left = p ? sunk.value().ptdf : sunk.value().lodf;
        check(left.nnz() == 0 && left.n_rows == b.n_rows && left.n_cols == b.n_cols);
        // The report must count the entries sent to the sink, not the zero left in the returned
        // matrix.
        check((p ? sunk.value().ptdf_report : sunk.value().lodf_report).stored == b.nnz());
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = tx::format::matpower::read_case_tables(text, std::nullopt);
  if (!read.network) return 0;
  const auto& net = *read.network;
  // Bounds the work spent on one input, since run_all can run three times: on the raw network and
  // once for each clamp setting.
  if (net->buses->size() > 4096 || net->branches->size() > 8192) return 0;
  run_all(net, text);
  for (bool clamp : {false, true}) {
    auto n = tx::normalize::to_normalized_with_options(net, clamp, 1.0472);
    if (!n) continue;
    // Only the two counts are compared, not the entries themselves.
    check(n.value().summary.size() == n.value().diagnostics.size());
    // The second half of the text is the seed here, so the angles can differ from those of the raw
    // run. size / 2 never exceeds the length, so substr cannot throw, even on empty text.
    run_all(n.value().network, text.substr(size / 2));
  }
  return 0;
}
