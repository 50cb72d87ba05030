/*
 * Turns a matrix failure into a registry entry, a category, a display text, a debug text and
 * finally a core error. The index of the held variant drives two parallel tables, one of registry
 * entries and one of names, while the texts come from visitors that read the variant's fields.
 * Transmission and Commit wrap errors from other layers, so their entry, category and texts are
 * taken from the wrapped error. The conversion to a core error reads the entry and the text first
 * and only then moves the failure in as the cause.
 */
#include "matrix/error.hpp"

#include <array>

#include "core/num/format.hpp"

namespace kelvane::matrix::error {
namespace {

namespace codes = core::diagnostic::codes;
using core::num::i64_text;
using core::num::plain;
using core::num::u64_text;

// Merges several lambdas into one callable for std::visit. The using-declaration brings every
// base's call operator into one overload set; without it, a call would be ambiguous between the
// bases.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} deduce its bases from the lambdas passed; C++17 doesn't deduce them for an
// aggregate without this guide.
template <class... F>
Overload(F...) -> Overload<F...>;

// The fixed entry of every variant whose entry does not depend on its
// content (Transmission and Commit are looked up apart), in variant order.
const DiagnosticInfo* fixed_entry(std::size_t index) {
  // Position is the only link to the variant, so a new alternative needs its entry at the same
  // place here, in kNames and in MatrixError::Variant. Slots 0 and 2 (Transmission and Commit) are
  // null on purpose. Slot 10, for example, is SingularNetwork and gives
  // BUILD_SENSITIVITY_SINGULAR. A list that is too short still compiles and leaves null pointers
  // at its end. Two kinds may share an entry, as DimensionMismatch and ShapeMismatch do in slots 3
  // and 4.
  static const std::array<const DiagnosticInfo*, MatrixError::kVariantCount> table{
      nullptr,
      &codes::READ_MATRIX_IO_FAILED,
      nullptr,
      &codes::BUILD_MATRIX_SHAPE_MISMATCH,
      &codes::BUILD_MATRIX_SHAPE_MISMATCH,
      &codes::BUILD_OPF_OBJECTIVE_UNSUPPORTED,
      &codes::BUILD_AC_PF_SPECIFICATION_UNSUPPORTED,
      &codes::BUILD_MULTI_LINDIST3FLOW_COEFFICIENT_INVALID,
      &codes::BUILD_OPF_CONSTRAINT_IDENTITY_UNKNOWN,
      &codes::BUILD_OPF_ELEMENT_IDENTITY_DUPLICATE,
      &codes::BUILD_SENSITIVITY_SINGULAR,
      &codes::BUILD_SENSITIVITY_INVALID_OPTION,
      &codes::BUILD_INSTANCE_NO_GENERATORS,
      &codes::BUILD_INSTANCE_UNSUPPORTED_COST_MODEL,
      &codes::BUILD_INSTANCE_PIECEWISE_COST_INVALID,
      &codes::BUILD_INSTANCE_PIECEWISE_COST_NONCONVEX,
      &codes::BUILD_OPF_NODAL_COST_UNSUPPORTED,
      &codes::BUILD_INSTANCE_CONCAVE_COST,
      &codes::EMIT_MTX_FAILED,
      &codes::EMIT_PARQUET_FAILED,
      &codes::BUILD_GRIDFM_EMPTY_BATCH,
      &codes::BUILD_GRIDFM_SCENARIO_ID_OVERFLOW,
      &codes::BUILD_GRIDFM_NORMALIZED_SNAPSHOT,
      &codes::BUILD_GRIDFM_NOT_A_NUMBER,
      &codes::BUILD_GRIDFM_SCENARIO_SHAPE_MISMATCH,
  };
  // The index isn't range-checked, and the result is null for slots 0 and 2, so callers deal with
  // those two variants first.
  return table[index];
}

// Parallel to MatrixError::Variant and read by name(), which debug() also uses as its prefix. A
// missing last name would compile and show up as an empty string.
constexpr std::array<std::string_view, MatrixError::kVariantCount> kNames{
    "Transmission",
    "Io",
    "Commit",
    "DimensionMismatch",
    "ShapeMismatch",
    "UnsupportedOpfObjective",
    "UnsupportedAcPfSpecification",
    "InvalidLinDist3FlowCoefficients",
    "UnknownConstraintIdentity",
    "DuplicateElementIdentity",
    "SingularNetwork",
    "InvalidSensitivityOptions",
    "NoGenerators",
    "UnsupportedCostModel",
    "InvalidPiecewiseCost",
    "NonconvexPiecewiseCost",
    "PiecewiseNodalCost",
    "ConcaveCost",
    "Mtx",
    "Parquet",
    "EmptyScenarioBatch",
    "ScenarioIdOverflow",
    "NormalizedGridfmSnapshot",
    "NonFiniteGridfmValue",
    "ScenarioShapeMismatch",
};

// Formats one side of the count comparison; the ElementCounts message calls it once for each
// snapshot and adds the parentheses itself.
std::string counts_text(const SnapshotAlignmentError::Counts& c) {
  return u64_text(c.buses) + " buses, " + u64_text(c.branches) + " branches, " + u64_text(c.gens) +
         " gens";
}

// Wraps text in double quotes for debug(), putting a backslash before quotes and backslashes so
// that the end of the field stays recognisable: a"b becomes "a\"b". Other characters, line breaks
// included, are copied unchanged.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Gives the debug form of a variant with one unnamed value, for example ("text") once quoted() has
// run on the text.
std::string paren(const std::string& inner) {
  std::string out;
  // Room for the content and both brackets, so the appends below don't reallocate.
  out.reserve(inner.size() + 2);
  out.push_back('(');
  out.append(inner);
  out.push_back(')');
  return out;
}

}  // namespace

// The result is a fragment without a final full stop, because MatrixError::display() appends it
// after "cost: " and debug() quotes it. Indices are printed as stored, with no shift to counting
// from one. There is no catch-all lambda, so a new reason without a text fails to compile.
std::string PiecewiseCostError::display() const {
  return std::visit(Overload{
                        [](const FewerThanTwoBreakpoints& e) {
                          return "need at least two breakpoints, got " + u64_text(e.count);
                        },
                        [](const Truncated& e) {
                          return "declared breakpoints require " + u64_text(e.expected_values) +
                                 " values, got " + u64_text(e.supplied);
                        },
                        [](const NonFinitePoint& e) {
                          return "breakpoint " + u64_text(e.index) + " has a non-finite coordinate";
                        },
                        [](const NonIncreasingPower& e) {
                          return "breakpoint " + u64_text(e.index) +
                                 " does not have greater power than its predecessor";
                        },
                    },
                    v);
}

// Also a fragment: the ScenarioShapeMismatch text places it in mid-sentence and continues with a
// semicolon, so it must not end in punctuation.
std::string SnapshotAlignmentError::display() const {
  return std::visit(
      Overload{
          [](const ElementCounts& e) {
            // The fields are declared with `first` ahead of `this_snapshot`, but the text names
            // the current snapshot's counts before those of the first.
            return "got (" + counts_text(e.this_snapshot) + ") vs the first snapshot's (" +
                   counts_text(e.first) + ")";
          },
          [](const BusOrder&) {
            // The explicit std::string matters: std::visit needs the same return type from every
            // lambda, and a bare literal would return a const char pointer.
            return std::string("counts match but the bus ids are in a different order");
          },
          [](const BranchOrder&) {
            return std::string("counts match but branch endpoints or identities differ by row");
          },
          [](const GeneratorOrder&) {
            return std::string("counts match but generator buses or identities differ by row");
          },
          [](const BaseMva&) { return std::string("base_mva differs from the first snapshot"); },
          [](const DuplicateScenarioId& e) {
            // The id goes through the signed formatter since it may be negative; the snapshot
            // position is unsigned.
            return "scenario id " + i64_text(e.id) + " is already used by snapshot " +
                   u64_text(e.first_index);
          },
      },
      v);
}

std::string_view MatrixError::name() const noexcept {
  return kNames[v_.index()];
}

// The wrapped errors are settled before the table lookup because their slots there are null. A
// Commit takes the entry of its first diagnostic, whatever that one's severity, and falls back to
// EMIT_MTX_FAILED when there is no diagnostic or the first has no entry.
const DiagnosticInfo& MatrixError::registry_entry() const {
  if (auto t = std::get_if<variant::Transmission>(&v_)) return tx::tx_error_entry(t->error);
  if (auto c = std::get_if<variant::Commit>(&v_)) {
    const auto& ds = c->error.diagnostics();
    // The order of the tests matters: front() on an empty list is undefined, and the entry pointer
    // may be null.
    if (!ds.empty() && ds.front().entry() != nullptr) return *ds.front().entry();
    return codes::EMIT_MTX_FAILED;
  }
  // Both variants with a null slot have returned by now, so the pointer can be dereferenced.
  return *fixed_entry(v_.index());
}

// An entry without a category counts as Data, which is how the result is always a real category.
// For a Commit, this looks for the first error, whereas registry_entry() takes the first
// diagnostic: with a warning ahead of an error, the code comes from the warning and the category
// from the error.
ErrorCategory MatrixError::category() const {
  if (auto t = std::get_if<variant::Transmission>(&v_))
    return tx::tx_error_entry(t->error).category.value_or(ErrorCategory::Data);
  if (auto c = std::get_if<variant::Commit>(&v_)) {
    for (const auto& d : c->error.diagnostics()) {
      // Diagnostics below error severity don't influence the category.
      if (!d.is_error()) continue;
      if (d.entry() != nullptr && d.entry()->category) return *d.entry()->category;
      // The first error decides alone; if it has no entry or no category, later errors aren't
      // consulted.
      return ErrorCategory::Data;
    }
    // Reached when the list is empty or holds no error.
    return ErrorCategory::Data;
  }
  return fixed_entry(v_.index())->category.value_or(ErrorCategory::Data);
}

// Every alternative has its own lambda and there is no catch-all, so adding a variant without a
// text is a compile error. into_error() uses this text as the message of the diagnostic.
std::string MatrixError::display() const {
  namespace v = variant;
  return std::visit(
      Overload{
          [](const v::Transmission& e) { return e.error.display(); },
          [](const v::Io& e) { return e.message; },
          [](const v::Commit& e) { return e.error.fmt_display(); },
          [](const v::DimensionMismatch& e) {
            // The matrix is square, so n is printed for both sides: n = 14 and b_len = 13 give
            // "matrix is 14x14 but RHS has length 13".
            return "output dimension mismatch: matrix is " + u64_text(e.n) + "x" + u64_text(e.n) +
                   " but RHS has length " + u64_text(e.b_len);
          },
          [](const v::ShapeMismatch& e) {
            // `what` is a string_view, which operator+ doesn't join to a string before C++26,
            // hence the conversion; `family`, `element` and `field` need the same.
            return "dimension mismatch: `" + std::string(e.what) + "` expected length " +
                   u64_text(e.expected) + ", got " + u64_text(e.got);
          },
          [](const v::UnsupportedOpfObjective& e) {
            return "unsupported OPF objective: " + e.reason;
          },
          [](const v::UnsupportedAcPfSpecification&) {
            return std::string("unsupported AC power flow bus specification");
          },
          [](const v::InvalidLinDist3FlowCoefficients& e) {
            return "invalid LinDist3Flow coefficient input: " + e.text;
          },
          [](const v::UnknownConstraintIdentity& e) {
            return std::string(e.family) + " constraint selection names unknown identity `" +
                   e.identity + "`";
          },
          [](const v::DuplicateElementIdentity& e) {
            return std::string(e.family) + " has duplicate stable identity `" + e.identity + "`";
          },
          [](const v::SingularNetwork&) {
            return std::string(
                "DC sensitivity solve failed: the reference-grounded Laplacian is singular even "
                "though every component is grounded");
          },
          [](const v::InvalidSensitivityOptions& e) {
            return "invalid DC sensitivity option: " + e.text;
          },
          [](const v::NoGenerators&) {
            return std::string("case has no generators; DC-OPF requires an `mpc.gen` block");
          },
          [](const v::UnsupportedCostModel& e) {
            // The model is stored in a single byte; u64_text prints its number, where appending
            // the byte directly would add a character. The escape in the last literal is the
            // less-than-or-equal sign.
            return "generator " + u64_text(e.gen_index) + " has an unsupported cost model (model " +
                   u64_text(e.model) + ", ncost " + u64_text(e.ncost) +
                   "); need polynomial model 2 with degree \u2264 2";
          },
          [](const v::InvalidPiecewiseCost& e) {
            // The nested reason completes the sentence: generator 2 with one breakpoint reads
            // "generator 2 has an invalid piecewise linear cost: need at least two breakpoints,
            // got 1".
            return "generator " + u64_text(e.gen_index) +
                   " has an invalid piecewise linear cost: " + e.reason.display();
          },
          [](const v::NonconvexPiecewiseCost& e) {
            return "generator " + u64_text(e.gen_index) +
                   " has a nonconvex piecewise linear cost: segment " + u64_text(e.segment) +
                   " has a lower slope than the preceding segment";
          },
          [](const v::PiecewiseNodalCost& e) {
            return "generator " + u64_text(e.gen_index) +
                   " has a piecewise linear cost that cannot be projected to one nodal quadratic "
                   "cost";
          },
          [](const v::ConcaveCost& e) {
            return "generator " + u64_text(e.gen_index) +
                   " has a concave cost row (c2 = " + plain(e.c2) +
                   "); need a nonnegative quadratic coefficient";
          },
          [](const v::Mtx& e) { return "matrix-market I/O: " + e.text; },
          [](const v::Parquet& e) { return "gridfm Parquet export: " + e.text; },
          [](const v::EmptyScenarioBatch&) {
            return std::string("gridfm scenario batch is empty; provide at least one snapshot");
          },
          [](const v::ScenarioIdOverflow& e) {
            return "gridfm scenario id overflows i64 when numbering snapshot " + u64_text(e.index) +
                   " from base " + i64_text(e.base);
          },
          [](const v::NormalizedGridfmSnapshot& e) {
            return "gridfm snapshot scenario " + i64_text(e.scenario) +
                   " is normalized; gridfm export expects raw MW and degree fields";
          },
          [](const v::NonFiniteGridfmValue& e) {
            return "gridfm snapshot scenario " + i64_text(e.scenario) + " has non-finite " +
                   std::string(e.element) + " row " + u64_text(e.row) + " field `" +
                   std::string(e.field) + "`: " + plain(e.value);
          },
          [](const v::ScenarioShapeMismatch& e) {
            // The reason is followed by the general rule for a batch, so the reader sees both what
            // differed and what has to match.
            return "gridfm snapshot " + u64_text(e.index) +
                   " doesn't align with the scenario batch: " + e.reason.display() +
                   "; a batch requires unique scenario ids, one system base, and fixed "
                   "bus/branch/gen row identities";
          },
      },
      v_);
}

// Joins the name and a field list in one of three shapes: braces for named fields, parentheses for
// a single unnamed value, and nothing for a variant without fields. Io shows only its message; its
// error code is left out.
std::string MatrixError::debug() const {
  namespace v = variant;
  std::string out(name());
  // The generic lambda at the end takes the variants that have no lambda of their own, today the
  // four without fields, such as NoGenerators. An exact non-template match wins over it. Unlike in
  // display(), a new variant with fields but no lambda would compile here and print just its name.
  std::string fields = std::visit(
      Overload{
          [](const v::Transmission& e) { return paren(e.error.debug()); },
          [](const v::Io& e) { return paren(quoted(e.message)); },
          [](const v::Commit& e) { return paren(e.error.fmt_debug()); },
          [](const v::DimensionMismatch& e) {
            return " { n: " + u64_text(e.n) + ", b_len: " + u64_text(e.b_len) + " }";
          },
          [](const v::ShapeMismatch& e) {
            return " { what: " + quoted(e.what) + ", expected: " + u64_text(e.expected) +
                   ", got: " + u64_text(e.got) + " }";
          },
          [](const v::UnsupportedOpfObjective& e) {
            return " { reason: " + quoted(e.reason) + " }";
          },
          [](const v::InvalidLinDist3FlowCoefficients& e) { return paren(quoted(e.text)); },
          [](const v::UnknownConstraintIdentity& e) {
            return " { family: " + quoted(e.family) + ", identity: " + quoted(e.identity) + " }";
          },
          [](const v::DuplicateElementIdentity& e) {
            return " { family: " + quoted(e.family) + ", identity: " + quoted(e.identity) + " }";
          },
          [](const v::InvalidSensitivityOptions& e) { return paren(quoted(e.text)); },
          [](const v::UnsupportedCostModel& e) {
            return " { gen_index: " + u64_text(e.gen_index) + ", model: " + u64_text(e.model) +
                   ", ncost: " + u64_text(e.ncost) + " }";
          },
          [](const v::InvalidPiecewiseCost& e) {
            // The reason appears as its quoted display text, not as a nested structure;
            // ScenarioShapeMismatch does the same.
            return " { gen_index: " + u64_text(e.gen_index) +
                   ", reason: " + quoted(e.reason.display()) + " }";
          },
          [](const v::NonconvexPiecewiseCost& e) {
            return " { gen_index: " + u64_text(e.gen_index) + ", segment: " + u64_text(e.segment) +
                   " }";
          },
          [](const v::PiecewiseNodalCost& e) {
            return " { gen_index: " + u64_text(e.gen_index) + " }";
          },
          [](const v::ConcaveCost& e) {
            return " { gen_index: " + u64_text(e.gen_index) + ", c2: " + plain(e.c2) + " }";
          },
          [](const v::Mtx& e) { return paren(quoted(e.text)); },
          [](const v::Parquet& e) { return paren(quoted(e.text)); },
          [](const v::ScenarioIdOverflow& e) {
            return " { base: " + i64_text(e.base) + ", index: " + u64_text(e.index) + " }";
          },
          [](const v::NormalizedGridfmSnapshot& e) {
            return " { scenario: " + i64_text(e.scenario) + " }";
          },
          [](const v::NonFiniteGridfmValue& e) {
            return " { scenario: " + i64_text(e.scenario) + ", element: " + quoted(e.element) +
                   ", row: " + u64_text(e.row) + ", field: " + quoted(e.field) +
                   ", value: " + plain(e.value) + " }";
          },
          [](const v::ScenarioShapeMismatch& e) {
            return " { index: " + u64_text(e.index) + ", reason: " + quoted(e.reason.display()) +
                   " }";
          },
          [](const auto&) { return std::string(); },
      },
      v_);
  // The brace form brings its own leading space and the parenthesis form has none:
  // "NonconvexPiecewiseCost { gen_index: 3, segment: 2 }" but "NoGenerators" alone.
  return out + fields;
}

// Callable only on an rvalue, since it gives up the contents of this error.
core::error::Error MatrixError::into_error() && {
  // Must come before the move below: both the entry and the text are read from v_, which is moved
  // from afterwards.
  auto e = diag::error_from_entry(registry_entry(), display());
  return std::move(e).with_source(std::move(*this));
}

}  // namespace kelvane::matrix::error

namespace kelvane::matrix::diag {

// into_error() builds its result through this function, so the entry and message of a MatrixError
// enter the core error here.
core::error::Error error_from_entry(const core::diagnostic::DiagnosticInfo& entry,
                                    std::string message) {
  return core::error::Error::from_registry(entry, message);
}

// Yields a bare diagnostic where error_from_entry yields a whole error; into_error() doesn't pass
// through it.
core::diagnostic::Diagnostic diagnostic_from_entry(const core::diagnostic::DiagnosticInfo& entry,
                                                   std::string message) {
  return core::diagnostic::Diagnostic::from_entry(entry, message);
}

}  // namespace kelvane::matrix::diag
