#pragma once
// The option records of the matrix builders.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvane::matrix {

// The fast-decoupled scheme: "bx" (the default) or "xb".
enum class FdpfScheme : std::uint8_t { Bx = 0, Xb = 1 };

// The scheme a word names, any ASCII letter case, '-' and '_' ignored.
std::optional<FdpfScheme> scheme_from_name(std::string_view text);

// What the admittance-derived builders read: the scheme (B' and B'' only),
// whether the linear AC power flow matrix keeps taps and shifts, and
// whether a zero-impedance branch is left out instead of refused.
struct MatrixBuildOptions {
  FdpfScheme scheme = FdpfScheme::Bx;
  bool include_taps = true;
  bool include_shifts = true;
  bool skip_zero_impedance = false;
};

// How a branch's DC susceptance is computed.
enum class BranchSusceptanceFormula : std::uint8_t {
  ReactanceOnly = 0,
  TapAdjustedReactance = 1,
  SeriesSusceptance = 2,
};

// The formula named exactly by `text` ("reactance_only",
// "tap_adjusted_reactance", "series_susceptance"), or nothing.
std::optional<BranchSusceptanceFormula> formula_from_name(std::string_view text);
std::string_view formula_name(BranchSusceptanceFormula f);

enum class SensitivitySolver : std::uint8_t { Auto = 0, Dense = 1, Sparse = 2 };

// The solver a word names ("auto", "dense", "sparse"), any ASCII letter
// case, '-' and '_' ignored.
std::optional<SensitivitySolver> solver_from_name(std::string_view text);
enum class SensitivityMethod : std::uint8_t {
  DenseCholesky = 0,
  DenseGaussJordan = 1,
  SparseCholesky = 2,
  SparseLU = 3,
};

// Sensitivity entries of smaller magnitude are dropped; networks of up to
// this many buses take the dense solver when the solver is automatic.
inline constexpr double kDefaultDropTolerance = 1e-12;
inline constexpr std::size_t kDefaultDenseThreshold = 512;

// Which sensitivity matrices a call builds; the one left out is returned
// empty (its shape kept, no entries, a zero report).
enum class SensitivityWant : std::uint8_t { Both = 0, Ptdf = 1, Lodf = 2 };

// Receives the rows of one sensitivity matrix in order as they are made,
// so that the caller can build its own copy without the whole matrix being
// held twice.
class SensitivityRowSink {
 public:
  virtual ~SensitivityRowSink() = default;
  // Once, before the first row: the shape, and the entry count when it is
  // known in advance.
  virtual void begin(std::size_t rows, std::size_t cols, std::optional<std::size_t> entries) = 0;
  // Every row l = 0 .. rows-1 once, in order: its column indices
  // (ascending) and values.
  virtual void row(std::size_t l, const std::size_t* cols, const double* values,
                   std::size_t count) = 0;
  // Before begin, when the producer knows it: one key per column, columns
  // of one key often holding equal values within a row (whether two values
  // are equal is still for the values to say). The keys are column indices.
  virtual void equal_value_keys(const std::vector<std::uint32_t>& /*keys*/) {}
};

struct SensitivityOptions {
  double drop_tolerance = kDefaultDropTolerance;
  std::size_t dense_threshold = kDefaultDenseThreshold;
  BranchSusceptanceFormula formula = BranchSusceptanceFormula::SeriesSusceptance;
  SensitivitySolver solver = SensitivitySolver::Auto;
  SensitivityWant want = SensitivityWant::Both;
  // With one matrix wanted (not Both), its rows go to the sink instead of
  // being stored: the matrix comes back with its shape and no entries (its
  // report still counts them).
  SensitivityRowSink* sink = nullptr;
};

// Impedance magnitudes and tap ratios below this count as zero (2^-511).
inline constexpr double kZeroImpedance = 1.4916681462400413e-154;
// Degrees to radians (a product, never a division).
inline constexpr double kDegToRad = 0.017453292519943295;

}  // namespace kelvane::matrix
