/*
 * Pins down what callers see of a MatrixError: its code, its category and its display text. A
 * table test builds one error per row and compares these values exactly, so a reworded message
 * fails here. Two more tests cover errors whose answers depend on what they wrap, either a
 * transmission error or the diagnostics inside a commit. The last converts an error to the core
 * Error and follows its cause. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "matrix/error.hpp"

namespace me = kelvane::matrix::error;
namespace mv = kelvane::matrix::error::variant;
namespace te = kelvane::tx::tx_error;
namespace codes = kelvane::core::diagnostic::codes;
using kelvane::core::diagnostic::Diagnostic;
using kelvane::core::diagnostic::DiagnosticCode;
using kelvane::core::diagnostic::DiagnosticIdentity;
using kelvane::core::diagnostic::ErrorCategory;
using kelvane::core::diagnostic::Severity;
using kelvane::core::error::Error;
using me::MatrixError;

namespace {

// One expected result. The factory is a plain function pointer, so the lambdas in the table cannot
// capture anything and each must spell out its own values. The string views point at literals,
// which outlive the table.
struct Row {
  MatrixError (*make)();
  std::string_view code;
  ErrorCategory category;
  std::string_view display;
};

}  // namespace

TEST(MatrixError, VariantsCodesCategoriesAndDisplays) {
  // The first row hands over a transmission error directly, which MatrixError accepts without an
  // explicit TxError around it. The other rows use the matrix module's own variants.
  static const Row rows[] = {
      {[] { return MatrixError(te::ZeroImpedance{4}); }, "BUILD.BRANCH.ZERO_IMPEDANCE",
       ErrorCategory::Data,
       "branch row 4 has a zero matrix denominator under the selected build options"},
      {[] {
         // The display is the message given here, not the standard text of the error code.
         return MatrixError(mv::Io{std::make_error_code(std::errc::io_error), "disk gone"});
       },
       "READ.MATRIX.IO_FAILED", ErrorCategory::Io, "disk gone"},
      {[] {
         // The single dimension 3 is printed twice, as 3x3, and the 2 is the length of the
         // right-hand side.
         return MatrixError(mv::DimensionMismatch{3, 2});
       },
       "BUILD.MATRIX.SHAPE_MISMATCH", ErrorCategory::Data,
       "output dimension mismatch: matrix is 3x3 but RHS has length 2"},
      {[] {
         // Shares its code with the row above, so the code alone does not tell these two variants
         // apart; the display text does.
         return MatrixError(mv::ShapeMismatch{"grounded DC bus susceptance matrix columns", 3, 4});
       },
       "BUILD.MATRIX.SHAPE_MISMATCH", ErrorCategory::Data,
       "dimension mismatch: `grounded DC bus susceptance matrix columns` expected length 3, got 4"},
      {[] { return MatrixError(mv::UnsupportedOpfObjective{"x"}); },
       "BUILD.OPF.OBJECTIVE_UNSUPPORTED", ErrorCategory::Data, "unsupported OPF objective: x"},
      {[] { return MatrixError(mv::UnsupportedAcPfSpecification{}); },
       "BUILD.AC_PF.SPECIFICATION_UNSUPPORTED", ErrorCategory::Data,
       "unsupported AC power flow bus specification"},
      {[] { return MatrixError(mv::InvalidLinDist3FlowCoefficients{"t"}); },
       "BUILD.MULTI.LINDIST3FLOW_COEFFICIENT_INVALID", ErrorCategory::Data,
       "invalid LinDist3Flow coefficient input: t"},
      {[] {
         return MatrixError(mv::UnknownConstraintIdentity{"branch", "b7"});
       },
       "BUILD.OPF.CONSTRAINT_IDENTITY_UNKNOWN", ErrorCategory::Data,
       "branch constraint selection names unknown identity `b7`"},
      {[] {
         return MatrixError(mv::DuplicateElementIdentity{"generator", "g"});
       },
       "BUILD.OPF.ELEMENT_IDENTITY_DUPLICATE", ErrorCategory::Data,
       "generator has duplicate stable identity `g`"},
      {[] { return MatrixError(mv::SingularNetwork{}); }, "BUILD.SENSITIVITY.SINGULAR",
       ErrorCategory::Data,
       "DC sensitivity solve failed: the reference-grounded Laplacian is singular even though "
       "every component is grounded"},
      {[] { return MatrixError(mv::InvalidSensitivityOptions{"d"}); },
       "BUILD.SENSITIVITY.INVALID_OPTION", ErrorCategory::Data, "invalid DC sensitivity option: d"},
      {[] { return MatrixError(mv::NoGenerators{}); }, "BUILD.INSTANCE.NO_GENERATORS",
       ErrorCategory::Data, "case has no generators; DC-OPF requires an `mpc.gen` block"},
      {[] {
         return MatrixError(mv::UnsupportedCostModel{2, 1, 3});
       },
       "BUILD.INSTANCE.UNSUPPORTED_COST_MODEL", ErrorCategory::Data,
       "generator 2 has an unsupported cost model (model 1, ncost 3); need polynomial model 2 "
       "with degree \u2264 2"},
      {[] {
         // The inner reason supplies the end of the message: 6 is the number of values required
         // and 5 the number found.
         return MatrixError(mv::InvalidPiecewiseCost{1, {me::piecewise::Truncated{6, 5}}});
       },
       "BUILD.INSTANCE.PIECEWISE_COST_INVALID", ErrorCategory::Data,
       "generator 1 has an invalid piecewise linear cost: declared breakpoints require 6 values, "
       "got 5"},
      {[] {
         return MatrixError(mv::NonconvexPiecewiseCost{0, 2});
       },
       "BUILD.INSTANCE.PIECEWISE_COST_NONCONVEX", ErrorCategory::Data,
       "generator 0 has a nonconvex piecewise linear cost: segment 2 has a lower slope than the "
       "preceding segment"},
      {[] { return MatrixError(mv::PiecewiseNodalCost{5}); }, "BUILD.OPF.NODAL_COST_UNSUPPORTED",
       ErrorCategory::Request,
       "generator 5 has a piecewise linear cost that cannot be projected to one nodal quadratic "
       "cost"},
      {[] {
         // A small coefficient must print in plain decimal form, -0.00001, and not as -1e-05.
         return MatrixError(mv::ConcaveCost{3, -0.00001});
       },
       "BUILD.INSTANCE.CONCAVE_COST", ErrorCategory::Data,
       "generator 3 has a concave cost row (c2 = -0.00001); need a nonnegative quadratic "
       "coefficient"},
      {[] { return MatrixError(mv::Mtx{"m"}); }, "EMIT.MTX.FAILED", ErrorCategory::Output,
       "matrix-market I/O: m"},
      {[] { return MatrixError(mv::Parquet{"p"}); }, "EMIT.PARQUET.FAILED", ErrorCategory::Output,
       "gridfm Parquet export: p"},
      {[] { return MatrixError(mv::EmptyScenarioBatch{}); }, "BUILD.GRIDFM.EMPTY_BATCH",
       ErrorCategory::Data, "gridfm scenario batch is empty; provide at least one snapshot"},
      {[] {
         // The base comes first and the snapshot second, while the message names them the other
         // way round.
         return MatrixError(mv::ScenarioIdOverflow{-4, 9});
       },
       "BUILD.GRIDFM.SCENARIO_ID_OVERFLOW", ErrorCategory::Data,
       "gridfm scenario id overflows i64 when numbering snapshot 9 from base -4"},
      {[] { return MatrixError(mv::NormalizedGridfmSnapshot{7}); },
       "BUILD.GRIDFM.NORMALIZED_SNAPSHOT", ErrorCategory::Data,
       "gridfm snapshot scenario 7 is normalized; gridfm export expects raw MW and degree fields"},
      {[] {
         // The expected spelling is NaN, whereas standard C++ streams usually print nan.
         return MatrixError(mv::NonFiniteGridfmValue{1, "bus", 2, "vm", std::nan("")});
       },
       "BUILD.GRIDFM.NOT_A_NUMBER", ErrorCategory::Data,
       "gridfm snapshot scenario 1 has non-finite bus row 2 field `vm`: NaN"},
      {[] {
         // The first triple holds the counts of the batch's first snapshot and the second those of
         // the snapshot at fault. The message reverses them, so 4, 5, 6 appear after "got" and 3,
         // 2, 1 after "vs".
         me::SnapshotAlignmentError r{me::alignment::ElementCounts{{3, 2, 1}, {4, 5, 6}}};
         return MatrixError(mv::ScenarioShapeMismatch{2, r});
       },
       "BUILD.GRIDFM.SCENARIO_SHAPE_MISMATCH", ErrorCategory::Data,
       "gridfm snapshot 2 doesn't align with the scenario batch: got (4 buses, 5 branches, 6 "
       "gens) vs the first snapshot's (3 buses, 2 branches, 1 gens); a batch requires unique "
       "scenario ids, one system base, and fixed bus/branch/gen row identities"},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed name tells which variant failed,
  // as the row number is not printed.
  for (const auto& row : rows) {
    MatrixError e = row.make();
    EXPECT_EQ(e.code(), row.code) << e.name();
    EXPECT_EQ(e.category(), row.category) << e.name();
    EXPECT_EQ(e.display(), row.display) << e.name();
    // The debug text is free to change; it just may not be empty.
    EXPECT_FALSE(e.debug().empty());
  }
  // The 24 rows above plus mv::Commit, tested further down, make 25, with transmission errors
  // counted as one variant. Adding a variant breaks this check, a reminder to give it a row.
  EXPECT_EQ(MatrixError::kVariantCount, 25u);
}

// A wrapped transmission error has no fixed category: the same wrapper yields Io in the first case
// and Parse in the second. The third shows that the code passes through as well.
TEST(MatrixError, TransmissionTakesTheWrappedCategory) {
  MatrixError io(kelvane::tx::TxError(te::Io{std::make_error_code(std::errc::io_error), "x"}));
  EXPECT_EQ(io.category(), ErrorCategory::Io);
  MatrixError fr(kelvane::tx::TxError::format_read("PSS/E .raw", "bad"));
  EXPECT_EQ(fr.category(), ErrorCategory::Parse);
  MatrixError mp(kelvane::tx::TxError(te::ShortRow{"bus", 1, 13, 2}));
  EXPECT_EQ(mp.code(), "PARSE.MATPOWER.MALFORMED");
}

TEST(MatrixError, CommitRules) {
  // A custom code first: EMIT.MTX.FAILED and the data category.
  {
    // This code is made up on the spot and not taken from the codes list, so neither a code nor a
    // category can be drawn from it.
    auto d = Diagnostic::with_identity(DiagnosticIdentity(DiagnosticCode::trusted("X.Y.Z")),
                                       Severity::Error, "custom");
    MatrixError e(mv::Commit{Error::from_diagnostics({d})});
    EXPECT_EQ(e.code(), "EMIT.MTX.FAILED");
    EXPECT_EQ(e.category(), ErrorCategory::Data);
  }
  // A note first and a parse error second: the first one's code, the
  // parse category.
  {
    // The note and the error carry different codes and categories, so the two checks show that
    // code and category can come from different diagnostics.
    auto note = Diagnostic::from_entry_with_severity(codes::BUILD_BRANCH_ZERO_IMPEDANCE,
                                                     Severity::Note, "n");
    auto err =
        Diagnostic::from_entry_with_severity(codes::PARSE_MATPOWER_MALFORMED, Severity::Error, "p");
    MatrixError e(mv::Commit{Error::from_diagnostics({note, err})});
    EXPECT_EQ(e.code(), "BUILD.BRANCH.ZERO_IMPEDANCE");
    EXPECT_EQ(e.category(), ErrorCategory::Parse);
  }
  {
    // With no diagnostics at all, the fallback code and category apply, and the display is a fixed
    // sentence instead of an empty string.
    MatrixError e(mv::Commit{Error::from_diagnostics({})});
    EXPECT_EQ(e.code(), "EMIT.MTX.FAILED");
    EXPECT_EQ(e.category(), ErrorCategory::Data);
    EXPECT_EQ(e.display(), "Kelvane operation failed without a diagnostic");
  }
}

TEST(MatrixError, EmitRoadErrorKeepsTheCause) {
  Error e = MatrixError(mv::SingularNetwork{}).into_error();
  EXPECT_EQ(e.code(), "BUILD.SENSITIVITY.SINGULAR");
  // Must be an ASSERT, since the next line dereferences the cause.
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_NE(e.cause()->text().find("singular"), std::string::npos);
}
