#pragma once
// The failure value of the matrix code: one variant per failure kind, each
// tied to a diagnostic registry entry and an error category.

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::matrix::error {

using core::diagnostic::DiagnosticInfo;
using core::diagnostic::ErrorCategory;

namespace piecewise {
struct FewerThanTwoBreakpoints {
  std::size_t count = 0;
};
struct Truncated {
  std::size_t expected_values = 0;
  std::size_t supplied = 0;
};
struct NonFinitePoint {
  std::size_t index = 0;
};
struct NonIncreasingPower {
  std::size_t index = 0;
};
}  // namespace piecewise

// Why a piecewise linear cost row is malformed.
struct PiecewiseCostError {
  using FewerThanTwoBreakpoints = piecewise::FewerThanTwoBreakpoints;
  using Truncated = piecewise::Truncated;
  using NonFinitePoint = piecewise::NonFinitePoint;
  using NonIncreasingPower = piecewise::NonIncreasingPower;
  std::variant<FewerThanTwoBreakpoints, Truncated, NonFinitePoint, NonIncreasingPower> v;
  std::string display() const;
};

namespace alignment {
struct Counts {
  std::size_t buses = 0, branches = 0, gens = 0;
};
struct ElementCounts {
  Counts first;
  Counts this_snapshot;
};
struct BusOrder {};
struct BranchOrder {};
struct GeneratorOrder {};
struct BaseMva {};
struct DuplicateScenarioId {
  std::int64_t id = 0;
  std::size_t first_index = 0;
};
}  // namespace alignment

// Why a snapshot does not line up with the first snapshot of a batch.
struct SnapshotAlignmentError {
  using Counts = alignment::Counts;
  using ElementCounts = alignment::ElementCounts;
  using BusOrder = alignment::BusOrder;
  using BranchOrder = alignment::BranchOrder;
  using GeneratorOrder = alignment::GeneratorOrder;
  using BaseMva = alignment::BaseMva;
  using DuplicateScenarioId = alignment::DuplicateScenarioId;
  std::variant<ElementCounts, BusOrder, BranchOrder, GeneratorOrder, BaseMva, DuplicateScenarioId>
      v;
  std::string display() const;
};

namespace variant {
struct Transmission {
  tx::TxError error;
};
// An operating-system failure: its error code and its own text.
struct Io {
  std::error_code code;
  std::string message;
};
struct Commit {
  core::error::Error error;
};
struct DimensionMismatch {
  std::size_t n = 0, b_len = 0;
};
struct ShapeMismatch {
  std::string_view what;
  std::size_t expected = 0, got = 0;
};
struct UnsupportedOpfObjective {
  std::string reason;
};
struct UnsupportedAcPfSpecification {};
struct InvalidLinDist3FlowCoefficients {
  std::string text;
};
struct UnknownConstraintIdentity {
  std::string_view family;
  std::string identity;
};
struct DuplicateElementIdentity {
  std::string_view family;
  std::string identity;
};
struct SingularNetwork {};
struct InvalidSensitivityOptions {
  std::string text;
};
struct NoGenerators {};
struct UnsupportedCostModel {
  std::size_t gen_index = 0;
  std::uint8_t model = 0;
  std::size_t ncost = 0;
};
struct InvalidPiecewiseCost {
  std::size_t gen_index = 0;
  PiecewiseCostError reason;
};
struct NonconvexPiecewiseCost {
  std::size_t gen_index = 0, segment = 0;
};
struct PiecewiseNodalCost {
  std::size_t gen_index = 0;
};
struct ConcaveCost {
  std::size_t gen_index = 0;
  double c2 = 0.0;
};
struct Mtx {
  std::string text;
};
struct Parquet {
  std::string text;
};
struct EmptyScenarioBatch {};
struct ScenarioIdOverflow {
  std::int64_t base = 0;
  std::size_t index = 0;
};
struct NormalizedGridfmSnapshot {
  std::int64_t scenario = 0;
};
struct NonFiniteGridfmValue {
  std::int64_t scenario = 0;
  std::string_view element;
  std::size_t row = 0;
  std::string_view field;
  double value = 0.0;
};
struct ScenarioShapeMismatch {
  std::size_t index = 0;
  SnapshotAlignmentError reason;
};
}  // namespace variant

class MatrixError {
 public:
  using Variant = std::variant<
      variant::Transmission, variant::Io, variant::Commit, variant::DimensionMismatch,
      variant::ShapeMismatch, variant::UnsupportedOpfObjective,
      variant::UnsupportedAcPfSpecification, variant::InvalidLinDist3FlowCoefficients,
      variant::UnknownConstraintIdentity, variant::DuplicateElementIdentity,
      variant::SingularNetwork, variant::InvalidSensitivityOptions, variant::NoGenerators,
      variant::UnsupportedCostModel, variant::InvalidPiecewiseCost, variant::NonconvexPiecewiseCost,
      variant::PiecewiseNodalCost, variant::ConcaveCost, variant::Mtx, variant::Parquet,
      variant::EmptyScenarioBatch, variant::ScenarioIdOverflow, variant::NormalizedGridfmSnapshot,
      variant::NonFiniteGridfmValue, variant::ScenarioShapeMismatch>;
  static constexpr std::size_t kVariantCount = std::variant_size_v<Variant>;

  template <class V, class = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
  MatrixError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from any alternative
  MatrixError(tx::TxError e) : v_(variant::Transmission{std::move(e)}) {}  // NOLINT

  MatrixError(MatrixError&&) noexcept = default;
  MatrixError& operator=(MatrixError&&) noexcept = default;

  std::size_t index() const noexcept { return v_.index(); }
  const Variant& get() const noexcept { return v_; }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&v_);
  }
  // The variant's name, e.g. "SingularNetwork".
  std::string_view name() const noexcept;

  const DiagnosticInfo& registry_entry() const;
  // Never the absent category.
  ErrorCategory category() const;
  std::string_view code() const { return registry_entry().code; }

  // The display text.
  std::string display() const;
  void fmt(std::string& sink) const { sink += display(); }
  std::string fmt_display() const { return display(); }
  // The variant and its fields.
  std::string debug() const;

  // The emit road's failure: one diagnostic from the variant's entry with
  // the display text as message; this error becomes its cause.
  core::error::Error into_error() &&;

 private:
  Variant v_;
};

// A value or a MatrixError.
template <class T>
class [[nodiscard]] MatrixResult {
 public:
  MatrixResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}                 // NOLINT
  MatrixResult(MatrixError e) : v_(std::in_place_index<1>, std::move(e)) {}               // NOLINT
  MatrixResult(tx::TxError e) : v_(std::in_place_index<1>, MatrixError(std::move(e))) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const MatrixError& error() const& { return std::get<1>(v_); }
  MatrixError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, MatrixError> v_;
};

}  // namespace kelvane::matrix::error

namespace kelvane::matrix::diag {

// The core failure of one registry entry and message (the MISSING_CATEGORY
// note follows when the entry has no category).
core::error::Error error_from_entry(const core::diagnostic::DiagnosticInfo& entry,
                                    std::string message);
// One diagnostic from the entry, with its severity and the normalised message.
core::diagnostic::Diagnostic diagnostic_from_entry(const core::diagnostic::DiagnosticInfo& entry,
                                                   std::string message);

}  // namespace kelvane::matrix::diag

namespace kelvane::matrix {

// A broken internal invariant of the matrix code (a programming error, never
// a data error): the whole operation is abandoned with the text.
class InvariantViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A working array the operation could not reserve (its size overflows, or
// the allocator refused it). Derives from std::bad_alloc so that a caller
// that maps allocation failures (the Python frame: MemoryError) sees it as one.
class AllocationFailure : public std::bad_alloc {
 public:
  explicit AllocationFailure(std::string what) : what_(std::move(what)) {}
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

}  // namespace kelvane::matrix
