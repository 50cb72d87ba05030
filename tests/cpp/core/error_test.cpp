/*
 * Exercises the failure value: a list of diagnostics plus an optional chain of causes. The first
 * diagnostic of severity Error is the principal one, and the category, the display text and added
 * spans follow it; without one, the category falls back to Data and the text to a fixed sentence.
 * Trouble met while building or extending a failure is appended as a note, so more than one
 * diagnostic need not mean more than one failure. Modifiers are called on a moved error and return
 * it, which is why the tests assign the result back.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/ident/ident.hpp"
#include "core/module/record_checks.hpp"

namespace {

using namespace kelvane::core;
namespace codes = diagnostic::codes;
using diagnostic::Diagnostic;
using diagnostic::ErrorCategory;
using diagnostic::Severity;
using error::Error;

diagnostic::SourceSpan span(std::uint64_t a) {
  return {*module::check_source_id("/input"), a, a + 1};
}

TEST(ErrorValue, FromEntryWithCategory) {
  auto e = Error::from_registry(codes::REQUEST_SOURCE_SYMLINK_REFUSED,
                                "  source `a`\r\nis a symbolic link \n");
  ASSERT_EQ(e.diagnostics().size(), 1u);
  EXPECT_EQ(e.diagnostics()[0].severity(), Severity::Error);
  EXPECT_EQ(e.category(), ErrorCategory::Request);
  EXPECT_EQ(e.fmt_display(), "REQUEST.SOURCE.SYMLINK_REFUSED: source `a` is a symbolic link");
  EXPECT_EQ(e.code(), "REQUEST.SOURCE.SYMLINK_REFUSED");
}

TEST(ErrorValue, FromEntryWithoutCategoryCarriesNote) {
  // This entry declares no category. The failure is still made and counts as Data, and a second
  // diagnostic notes the gap and names the code; the display text stays that of the first.
  auto e = Error::from_registry_str(codes::TRANSFORM_MULTI_TO_BALANCED_UNKNOWN_BUS, "bus 7");
  ASSERT_EQ(e.diagnostics().size(), 2u);
  EXPECT_EQ(e.diagnostics()[0].severity(), Severity::Error);
  const Diagnostic& note = e.diagnostics()[1];
  EXPECT_TRUE(note.is(codes::REQUEST_DIAGNOSTIC_MISSING_CATEGORY));
  // No registry entry has Note as its own severity, so it is set for this use.
  EXPECT_EQ(note.severity(), Severity::Note);
  EXPECT_EQ(note.message(), "TRANSFORM.MULTI_TO_BALANCED.UNKNOWN_BUS declares no error category");
  EXPECT_EQ(e.fmt_display(), "TRANSFORM.MULTI_TO_BALANCED.UNKNOWN_BUS: bus 7");
  EXPECT_EQ(e.category(), ErrorCategory::Data);

  // A warning entry still makes an error diagnostic inside a failure.
  auto w = Error::from_registry(codes::READ_PSSE_FIELD_DROPPED, "x");
  EXPECT_EQ(w.diagnostics()[0].severity(), Severity::Error);
  // An entry of the same subject that does not get the note, so its list holds one diagnostic.
  EXPECT_EQ(
      Error::from_registry(codes::TRANSFORM_MULTI_TO_BALANCED_RECORD_CAP, "x").diagnostics().size(),
      1u);
}

TEST(ErrorValue, PrincipalDiagnosticDecidesCategoryAndText) {
  auto warn = Diagnostic::from_entry(codes::READ_PSSE_FIELD_DROPPED, "w");
  // from_diagnostics keeps severities as given, whereas from_registry raises them to Error. A lone
  // warning therefore leaves the failure with no principal diagnostic.
  auto none = Error::from_diagnostics({warn});
  EXPECT_EQ(none.fmt_display(), "Kelvane operation failed without a diagnostic");
  EXPECT_EQ(none.category(), ErrorCategory::Data);
  EXPECT_EQ(Error::from_diagnostics({}).category(), ErrorCategory::Data);

  auto note = Diagnostic::from_entry_with_severity(codes::READ_IO_OPEN, Severity::Note, "n");
  auto parse = Diagnostic::from_entry_with_severity(codes::PARSE_MATPOWER_MALFORMED,
                                                    Severity::Error, "bad row");
  auto io = Diagnostic::from_entry_with_severity(codes::READ_IO_OPEN, Severity::Error, "later");
  // The Io note stands before the parse error and an Io error after it. Parse wins because notes
  // are passed over and the first Error decides.
  auto e = Error::from_diagnostics({note, parse, io});
  EXPECT_EQ(e.category(), ErrorCategory::Parse);
  EXPECT_EQ(e.fmt_display(), "PARSE.MATPOWER.MALFORMED: bad row");

  auto ext = Diagnostic::with_identity(
      diagnostic::DiagnosticIdentity(*ident::check_diagnostic_code("READ.FUTURE.THING")),
      Severity::Error, "m");
  // An unregistered code has no entry to take a category from, so Data is used, while the text
  // still shows the code.
  auto x = Error::from_diagnostics({ext});
  EXPECT_EQ(x.category(), ErrorCategory::Data);
  EXPECT_EQ(x.fmt_display(), "READ.FUTURE.THING: m");
}

TEST(ErrorValue, SpanGoesToPrincipalOnlyAndOverflowBecomesNote) {
  auto note = Diagnostic::from_entry_with_severity(codes::READ_IO_OPEN, Severity::Note, "n");
  auto first = Diagnostic::from_entry_with_severity(codes::READ_IO_READ, Severity::Error, "a");
  auto second = Diagnostic::from_entry_with_severity(codes::READ_IO_OPEN, Severity::Error, "b");
  auto e = Error::from_diagnostics({note, first, second}).add_span_to_errors(span(3));
  // Only index 1, the first Error, receives the span; the note before it and the second error
  // after it stay without.
  EXPECT_TRUE(e.diagnostics()[0].spans().empty());
  ASSERT_EQ(e.diagnostics()[1].spans().size(), 1u);
  EXPECT_EQ(e.diagnostics()[1].spans()[0].byte_start, 3u);
  EXPECT_TRUE(e.diagnostics()[2].spans().empty());

  // With no principal diagnostic the span is dropped without a trace: nothing is attached and no
  // note is added.
  auto warn_only =
      Error::from_diagnostics({Diagnostic::from_entry(codes::READ_PSSE_FIELD_DROPPED, "w")})
          .add_span_to_errors(span(1));
  EXPECT_TRUE(warn_only.diagnostics()[0].spans().empty());
  EXPECT_EQ(warn_only.diagnostics().size(), 1u);

  auto full = Error::from_registry(codes::READ_IO_READ, "r");
  for (std::uint64_t i = 0; i < 256; ++i) full = std::move(full).add_span_to_errors(span(i));
  ASSERT_EQ(full.diagnostics()[0].spans().size(), 256u);
  // The 257th span does not fit. The error keeps its 256 and gains a note with the text that
  // with_span gives when it refuses, so a failure being reported is not replaced by a new one.
  full = std::move(full).add_span_to_errors(span(999));
  ASSERT_EQ(full.diagnostics().size(), 2u);
  EXPECT_EQ(full.diagnostics()[0].spans().size(), 256u);
  EXPECT_TRUE(full.diagnostics()[1].is(codes::REQUEST_RECORD_TOO_LARGE));
  EXPECT_EQ(full.diagnostics()[1].severity(), Severity::Note);
  EXPECT_EQ(full.diagnostics()[1].message(), "a diagnostic carries more than 256 source spans");
  // The added note changes neither the text nor the category, since it is not an Error.
  EXPECT_EQ(full.fmt_display(), "READ.IO.READ: r");
  EXPECT_EQ(full.category(), ErrorCategory::Io);
}

// Offers only fmt_debug, which is all retain_source needs to show it in the debug text.
struct FakeSource {
  int id;
  std::string fmt_debug() const { return "FakeSource " + std::to_string(id); }
};

// Offers only fmt_display, which with_source turns into the text of the cause.
struct WriterError {
  std::string fmt_display() const { return "writer failed"; }
};

TEST(ErrorValue, CauseChainAndRetainedSource) {
  auto inner = Error::from_registry(codes::READ_IO_OPEN, "cannot open")
                   .with_source(error::IoCause(std::make_error_code(std::errc::permission_denied),
                                               "open a.m"));
  // The text of inner is copied into the outer message before the chained call moves inner away.
  // The chain is then outer, inner, I/O cause, end.
  auto outer = Error::from_registry(codes::READ_MODULE_INVALID, inner.fmt_display())
                   .with_source(std::move(inner));
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "READ.IO.OPEN: cannot open");
  ASSERT_NE(outer.cause()->next(), nullptr);
  EXPECT_NE(outer.cause()->next()->text().find("open a.m"), std::string::npos);
  EXPECT_EQ(outer.cause()->next()->next(), nullptr);
  // Searches the chain by type and finds the I/O cause at its second link, past the wrapped error.
  const auto* io = outer.find_cause<error::IoCause>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->code(), std::errc::permission_denied);
  // The text form shows only the principal diagnostic.
  EXPECT_EQ(outer.fmt_display(), "READ.MODULE.INVALID: READ.IO.OPEN: cannot open");

  // A second cause replaces the first.
  outer = std::move(outer).with_source(WriterError{});
  EXPECT_EQ(outer.cause()->text(), "writer failed");
  // The whole earlier chain went with the replaced cause, not just its first link.
  EXPECT_EQ(outer.cause()->next(), nullptr);

  auto held = Error::from_registry(codes::READ_IO_READ, "r").retain_source<FakeSource>({1});
  // Only one source is retained: the second takes the place of the first in the debug text.
  held = std::move(held).retain_source<FakeSource>({2});
  auto dbg = held.fmt_debug();
  EXPECT_NE(dbg.find("FakeSource 2"), std::string::npos) << dbg;
  EXPECT_EQ(dbg.find("FakeSource 1"), std::string::npos);
  EXPECT_EQ(dbg.rfind("Error { category: Io, diagnostics: [", 0), 0u) << dbg;

  // Gives up the error and returns its list. The retained source was never a diagnostic, so one
  // record remains.
  auto diags = std::move(held).into_diagnostics();
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].message(), "r");
}

TEST(ErrorValue, ResultCarriesValueOrError) {
  error::Result<std::string> ok = "text";
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "text");
  error::Result<int> bad = Error::from_registry(codes::READ_IO_OPEN, "m");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "READ.IO.OPEN");
  // A default Status means success, so a function with nothing to return needs no value for it.
  error::Status done;
  EXPECT_TRUE(done.ok());
}

}  // namespace
