/*
 * Pins the exact texts and diagnostic codes that TxError and the findings collector give. The
 * first three tests follow a TxError variant to its display text, its debug text, its table entry
 * and the core error built from it. The other two push findings through a FindingCollector whose
 * location changes between pushes, and build core errors from a code entry with a cause attached.
 * Texts are compared whole, so a change of wording or number format shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "core/diagnostic/codes.hpp"
#include "core/error/error.hpp"
#include "tx/collect/findings.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx {
namespace {

using core::diagnostic::ErrorCategory;

TEST(TxError, DisplayTemplates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Doubles print in plain decimal, with no exponent and no trailing `.0`: 1e20 becomes a 1 with
  // twenty zeros and 0.0 becomes `0`. The count mismatch names 3 or 2 * 3 = 6 rows for 3
  // generators.
  const std::pair<TxError, std::string> cases[] = {
      {tx_error::MissingField{"bus"}, "missing required MATPOWER field `bus`"},
      {tx_error::ShortRow{"gen", 3, 10, 9},
       "malformed MATPOWER `gen` row 3: expected at least 10 columns, got 9"},
      {tx_error::BadFloat{"bus", 2, "x1"}, "could not parse `bus` row 2 value `x1` as f64"},
      {tx_error::UnknownBus{7, 2}, "element references unknown bus id 7 (in-service index 2)"},
      {tx_error::DegenerateTap{4, 1e-20},
       "branch row 4 has a tap ratio of 0.00000000000000000001 too small to divide by"},
      {tx_error::GenCostCountMismatch{3, 4},
       "`gen` has 3 rows but `gencost` has 4; expected 3 (active only) or 6 (active + reactive)"},
      {tx_error::InvalidBaseMva{nan}, "base MVA must be a positive, finite number, got NaN"},
      {tx_error::InvalidBaseMva{0.0}, "base MVA must be a positive, finite number, got 0"},
      {tx_error::InvalidNormalizeOption{"x", 1e20},
       "invalid normalize option `x`: 100000000000000000000"},
      {tx_error::NoReferenceBus{},
       "cannot establish a reference bus: a reference bus must host an in-service generator, "
       "and this case has none"},
      {tx_error::UnlocatedElements{2, 3},
       "geo apply left 2 bus(es) with no location and 3 branch(es) with no route"},
      {TxError::format_read("MATPOWER", "branch 3 references unknown bus 7"),
       "MATPOWER read error: branch 3 references unknown bus 7"},
      {TxError::emit("CGMES", "no buses"), "CGMES emission failed: no buses"},
      {tx_error::UnknownFormat{"foo"}, "unknown or unsupported case format: foo"},
      {tx_error::WriteUnsupported{"gridfm"}, "gridfm is a read only format with no writer"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.display(), text) << e.name();
}

TEST(TxError, DebugNamesVariantAndFields) {
  EXPECT_EQ(TxError(tx_error::NoReferenceBus{}).debug(), "NoReferenceBus");
  EXPECT_EQ(TxError(tx_error::MissingField{"bus"}).debug(), "MissingField(\"bus\")");
  EXPECT_EQ(TxError(tx_error::ShortRow{"gen", 1, 2, 3}).debug(),
            "ShortRow { field: \"gen\", row: 1, expected: 2, got: 3 }");
  // Debug text keeps `2.0`, where the display form of a whole double drops the fraction.
  EXPECT_EQ(TxError(tx_error::InvalidBaseMva{2.0}).debug(), "InvalidBaseMva { base: 2.0 }");
}

TEST(TxError, EntryTableAndConversion) {
  // The five MATPOWER syntax variants share one code; every entry is an error.
  for (std::size_t v = 0; v < 5; ++v) EXPECT_EQ(tx_error_entry(v).code, "PARSE.MATPOWER.MALFORMED");
  std::set<std::string_view> codes;
  for (std::size_t v = 0; v < TxError::kVariantCount; ++v) {
    EXPECT_EQ(tx_error_entry(v).severity, core::diagnostic::Severity::Error);
    EXPECT_TRUE(tx_error_entry(v).category.has_value());
    codes.insert(tx_error_entry(v).code);
  }
  // The set merges shared codes, so this counts distinct ones: a new variant with a code of its
  // own moves the number, one that reuses a code does not.
  EXPECT_EQ(codes.size(), 21u);

  auto err = tx_error_to_error(tx_error::UnknownFormat{"foo"});
  ASSERT_EQ(err.diagnostics().size(), 1u);
  EXPECT_EQ(err.code(), "REQUEST.FORMAT.UNKNOWN");
  EXPECT_EQ(err.category(), ErrorCategory::Request);
  EXPECT_EQ(err.principal()->message(), "unknown or unsupported case format: foo");

  auto io = tx_error_to_error(
      tx_error::Io{std::make_error_code(std::errc::no_such_file_or_directory), "gone"});
  EXPECT_EQ(io.code(), "READ.IO.FAILED");
  // The message is the text handed in, not the system's wording for the error code.
  EXPECT_EQ(io.principal()->message(), "gone");
}

TEST(Findings, AttachSpanRules) {
  using collect::FindingCollector;
  using collect::Location;
  const auto& entry = core::diagnostic::codes::READ_IEEE_CDF_SOURCE_MALFORMED;
  FindingCollector c;
  collect::push_finding_str(c, entry, "no location");
  // Start 10 lies past end 4, so the finding is kept but gets no span.
  c.location = Location{10, 4, "/input", 0};
  collect::push_finding(c, entry, "reversed");
  // The last field is a base added to both ends: 5 and 9 become 105 and 109.
  c.location = Location{5, 9, "/input", 100};
  // Line breaks fold into one space together with the indentation after them, and trailing ones
  // are dropped.
  collect::push_finding(c, entry, "first line\r\n  second line  \n\n");
  c.location = Location{1, 2, "/input", 0};
  collect::push_finding(c, entry, "second");
  ASSERT_EQ(c.findings.size(), 4u);
  EXPECT_TRUE(c.findings[0].spans().empty());
  EXPECT_TRUE(c.findings[1].spans().empty());
  EXPECT_EQ(c.findings[2].message(), "first line second line");
  ASSERT_EQ(c.findings[2].spans().size(), 1u);
  EXPECT_EQ(c.findings[2].spans()[0].byte_start, 105u);
  EXPECT_EQ(c.findings[2].spans()[0].byte_end, 109u);
  EXPECT_EQ(c.findings[3].spans()[0].byte_start, 1u);
  EXPECT_EQ(c.findings[2].severity(), entry.severity);
  // A finding that already carries a span keeps just that one.
  auto again = collect::attach_span(c, c.findings[2]);
  // The collector's location is 1 to 2 by now, so a span attached afresh would start at 1 instead
  // of 105.
  ASSERT_EQ(again.spans().size(), 1u);
  EXPECT_EQ(again.spans()[0].byte_start, 105u);
}

TEST(Findings, ErrorsAndCauses) {
  auto e = diag::error_from_entry_str(core::diagnostic::codes::VALIDATE_BALANCED_VALUE_DOMAIN, "x");
  // An entry without an error category still yields an error; the second diagnostic states what
  // the entry lacks.
  ASSERT_EQ(e.diagnostics().size(), 2u);
  EXPECT_TRUE(e.diagnostics()[0].is_error());
  EXPECT_EQ(e.diagnostics()[1].message(),
            "VALIDATE.BALANCED.VALUE_DOMAIN declares no error category");
  auto with = diag::with_source(std::move(e), TxError::format_read("IEEE CDF", "bad"));
  ASSERT_NE(with.cause(), nullptr);
  // The cause holds the display text of the TxError, prefix included.
  EXPECT_EQ(with.cause()->text(), "IEEE CDF read error: bad");
}

}  // namespace
}  // namespace kelvane::tx
