/*
 * Builds diagnostic records, pushes each of their limits, and follows read findings until a writer
 * confirms them as losses. A record starts from a registry entry or a bare code, its message is
 * normalised on the way in, and spans, related ids, details, target and suggested action are added
 * afterwards. Going past a limit returns an error carrying one diagnostic of its own. The helpers
 * at the top build checked ids and compare a refusal to one registry entry and its exact message,
 * so the wording counts as much as the code. The last test hands finished records to
 * confirm_predicted_losses and checks which come back as the writer's warnings.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/diagnostic/predicted_loss.hpp"
#include "core/error/error.hpp"
#include "core/ident/ident.hpp"
#include "core/module/record_checks.hpp"

namespace {

using namespace kelvane::core;
using diagnostic::DetailMap;
using diagnostic::Diagnostic;
using diagnostic::Severity;
using diagnostic::SourceSpan;
using diagnostic::codes::READ_IO_OPEN;
using diagnostic::codes::REQUEST_RECORD_INVALID_IDENTIFIER;
using diagnostic::codes::REQUEST_RECORD_TOO_LARGE;

// The check's result is dereferenced without a look at ok(), so the literal has to be an id that
// check_source_id accepts.
SourceSpan span(std::uint64_t a, std::uint64_t b) {
  return SourceSpan{*module::check_source_id("/input"), a, b};
}

diagnostic::DiagnosticId did(std::string s) {
  return *module::check_diagnostic_id(std::move(s));
}

// Takes the key as it is to be shown, already cut if it was long. Appending a std::string keeps a
// NUL inside the key, where a C string would end.
std::string key_message(const std::string& shown) {
  std::string m = "diagnostic detail key `";
  m.append(shown).append("` is empty, contains NUL, or exceeds its bound");
  return m;
}

void expect_error(const error::Error& e, const diagnostic::DiagnosticInfo& entry,
                  std::string_view message) {
  // The count is asserted because index 0 is read next. A failed ASSERT leaves only this helper;
  // the calling test goes on.
  ASSERT_EQ(e.diagnostics().size(), 1u);
  EXPECT_TRUE(e.diagnostics()[0].is(entry));
  EXPECT_EQ(e.diagnostics()[0].severity(), Severity::Error);
  EXPECT_EQ(e.diagnostics()[0].message(), message);
}

TEST(DiagnosticCode, Grammar) {
  // Three segments are the minimum and a fourth is allowed. Only the first segment must begin with
  // a letter: later ones may be a digit or underscores alone, as in Z9_.0.__.
  for (const char* ok : {"READ.IO.OPEN", "A.B.C", "A.1.C", "A._.C", "A.B.C.D", "Z9_.0.__"}) {
    EXPECT_TRUE(diagnostic::is_valid_code(ok)) << ok;
  }
  // Refused here are too few segments, an empty segment at any position, a first segment opening
  // with a digit or underscore, lower case, and bytes such as a hyphen, a space or non-ASCII.
  for (const char* bad : {"", "A", "A.B", "A..C", "A.B.C.", ".A.B.C", "1A.B.C", "_A.B.C", "a.B.C",
                          "A.B-C.D", "A.B.c", "A.\xC3\x84.C", "A.B .C"}) {
    EXPECT_FALSE(diagnostic::is_valid_code(bad)) << bad;
  }
}

TEST(DiagnosticRecord, FromEntryKeepsEntrySeverityAndNormalisesMessage) {
  // Each line is trimmed, blank lines vanish and the rest are joined by one space. The double
  // space inside the second line stays, so inner runs of spaces are not collapsed.
  auto d = Diagnostic::from_entry(diagnostic::codes::READ_PSSE_VALUE_DEFAULTED,
                                  "  first line  \r\n\r\n\tsecond  line\n");
  EXPECT_EQ(d.code(), "READ.PSSE.VALUE_DEFAULTED");
  EXPECT_EQ(d.severity(), Severity::Warning);
  EXPECT_EQ(d.message(), "first line second  line");
  EXPECT_FALSE(d.category().has_value());
  EXPECT_FALSE(d.id() || d.target() || d.suggested_action());
  EXPECT_TRUE(d.spans().empty() && d.related().empty() && d.details().empty());

  // A message of whitespace alone becomes empty; the record is still built, not refused.
  auto blank = Diagnostic::from_entry(READ_IO_OPEN, " \r\n\t\n ");
  EXPECT_EQ(blank.message(), "");
  // One byte over the 16,384 limit. The three-byte ellipsis counts towards the limit, so 16,384 -
  // 3 = 16,381 bytes of text are kept, while a message of exactly 16,384 passes whole.
  std::string long_msg(16385, 'a');
  EXPECT_EQ(Diagnostic::from_entry(READ_IO_OPEN, long_msg).message(),
            std::string(16381, 'a').append("\xE2\x80\xA6"));
  std::string exact(16384, 'b');
  EXPECT_EQ(Diagnostic::from_entry(READ_IO_OPEN, exact).message(), exact);

  // A four-byte character at bytes 16,379..16,382 moves the cut to 16,379.
  std::string wide = std::string(16379, 'c').append("\xF0\x9F\x98\x80").append(10, 'c');
  auto cut = Diagnostic::from_entry(READ_IO_OPEN, wide).message();
  // 16,379 kept bytes and 3 for the ellipsis. A cut message can end below the limit, because the
  // cut moves back rather than split a character.
  EXPECT_EQ(cut.size(), 16382u);
  EXPECT_EQ(cut, std::string(16379, 'c').append("\xE2\x80\xA6"));

  // A code that fits the grammar but has no registry entry still makes a record. The severity must
  // then be given, and entry() is null and the category empty.
  auto ext = Diagnostic::with_identity(
      diagnostic::DiagnosticIdentity(*ident::check_diagnostic_code("FUTURE.STAGE.KIND")),
      Severity::Remark, "x");
  EXPECT_EQ(ext.code(), "FUTURE.STAGE.KIND");
  EXPECT_EQ(ext.entry(), nullptr);
  EXPECT_FALSE(ext.category().has_value());
}

TEST(DiagnosticRecord, SpansAndRelatedAreBoundedAt256) {
  auto d = Diagnostic::from_entry(READ_IO_OPEN, "m");
  for (std::uint64_t i = 0; i < 256; ++i) ASSERT_TRUE(d.with_span(span(i, i + 1)).ok());
  // The 257th span is refused and the record is left as it was: still 256 spans, the last being
  // 255 to 256 and not 7 to 7.
  auto refused = d.with_span(span(7, 7));
  ASSERT_FALSE(refused.ok());
  expect_error(refused.error(), REQUEST_RECORD_TOO_LARGE,
               "a diagnostic carries more than 256 source spans");
  ASSERT_EQ(d.spans().size(), 256u);
  EXPECT_EQ(d.spans().back(), span(255, 256));

  auto r = Diagnostic::from_entry(READ_IO_OPEN, "m");
  for (int i = 0; i < 256; ++i) {
    // Unlike with_span above, which changes d in place, this call is made on a moved record and
    // returns it inside a result, so each round must move it back into r.
    auto next = std::move(r).with_related(did(fmt::format("d{}", i)));
    ASSERT_TRUE(next.ok());
    r = std::move(next).value();
  }
  EXPECT_EQ(r.related().size(), 256u);
  auto over = std::move(r).with_related(did("x"));
  ASSERT_FALSE(over.ok());
  expect_error(over.error(), REQUEST_RECORD_TOO_LARGE,
               "a diagnostic carries more than 256 related records");
}

TEST(DiagnosticRecord, DetailsCheck) {
  DetailMap ok;
  for (int i = 0; i < 256; ++i) ok.emplace(fmt::format("k{}", i), "1");
  EXPECT_TRUE(diagnostic::check_details(ok).ok());
  EXPECT_TRUE(diagnostic::check_details({}).ok());

  DetailMap too_many = ok;
  too_many.emplace(std::string(), "1");  // counted before any key is looked at
  auto r = diagnostic::check_details(too_many);
  ASSERT_FALSE(r.ok());
  expect_error(r.error(), REQUEST_RECORD_TOO_LARGE,
               "a diagnostic carries more than 256 detail keys");

  // 65,536 bytes is the longest key accepted; the bound is inclusive.
  DetailMap edge{{std::string(65536, 'k'), "null"}};
  EXPECT_TRUE(diagnostic::check_details(edge).ok());

  // The first failing key in byte order is reported; a long key is shown cut
  // at a character boundary at or below 160 bytes.
  std::string long_key = std::string(159, 'z').append("\xC3\xA9").append(65536, 'z');
  // The long key is listed first, but the key with the NUL starts with 'a' and sorts before 'z',
  // so it is the one reported.
  DetailMap bad{{long_key, "1"}, {std::string("a\0b", 3), "2"}};
  r = diagnostic::check_details(bad);
  ASSERT_FALSE(r.ok());
  expect_error(r.error(), REQUEST_RECORD_INVALID_IDENTIFIER, key_message(std::string("a\0b", 3)));
  // The two-byte character fills bytes 159 and 160, so a cut at 160 would split it. The cut falls
  // back to 159 and the ellipsis follows.
  DetailMap only_long{{long_key, "1"}};
  r = diagnostic::check_details(only_long);
  ASSERT_FALSE(r.ok());
  expect_error(r.error(), REQUEST_RECORD_INVALID_IDENTIFIER,
               key_message(std::string(159, 'z').append("\xE2\x80\xA6")));

  auto d = Diagnostic::from_entry(READ_IO_OPEN, "m");
  auto once = std::move(d).with_details({{"a", "1"}, {"b", "2"}});
  ASSERT_TRUE(once.ok());
  // A second call replaces the whole map instead of merging into it: a and b are gone and only c
  // is left.
  auto twice = std::move(once).value().with_details({{"c", "3"}});
  ASSERT_TRUE(twice.ok());
  ASSERT_EQ(twice->details().size(), 1u);
  EXPECT_EQ(twice->details().begin()->first, "c");

  kelvane::core::json::Value::Object obj;
  // z goes in before a, yet the debug text prints a first: members come out in key order, not in
  // the order of insertion.
  obj.insert_or_assign("z", 1);
  obj.insert_or_assign("a", true);
  auto with_obj = Diagnostic::from_entry(READ_IO_OPEN, "m").with_details({{"k", std::move(obj)}});
  ASSERT_TRUE(with_obj.ok());
  EXPECT_NE(with_obj->debug().find(R"(details: {"k": {"a":true,"z":1}})"), std::string::npos)
      << with_obj->debug();
}

TEST(DiagnosticRecord, TargetAndSuggestedAction) {
  auto mk = [] { return Diagnostic::from_entry(READ_IO_OPEN, "m"); };
  auto t = diagnostic::check_target(mk(), std::string(8192, '/'));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->target()->size(), 8192u);
  // One byte over the limit, empty, and a NUL inside. The explicit length of 4 is needed, since
  // the literal alone would end at the NUL and give a valid target.
  for (std::string bad : {std::string(8193, '/'), std::string(), std::string("/a\0b", 4)}) {
    auto r = diagnostic::check_target(mk(), bad);
    ASSERT_FALSE(r.ok());
    expect_error(r.error(), REQUEST_RECORD_INVALID_IDENTIFIER,
                 "a diagnostic target must be a nonempty bounded locator");
  }
  // Suggested actions are normalised like messages: the ends are trimmed and the line break
  // becomes one space.
  auto s = mk().with_suggested_action(" try\nagain ");
  EXPECT_EQ(*s.suggested_action(), "try again");
}

// A read finding that predicts a loss is confirmed by a write that drops the
// content and withdrawn by one that carries it.
TEST(PredictedLoss, ConfirmedByTheWriteThatDropsIt) {
  namespace codes = diagnostic::codes;
  const Diagnostic section = Diagnostic::from_entry(
      codes::READ_PSSE_SECTION_UNSUPPORTED,
      "PSS/E OWNER section (1 record line(s)) is not modeled: preserved only in a same-format "
      ".raw echo, dropped on any other write");
  // This finding and the next share one code and differ only in their message, so the ##TT or ##E
  // text is what tells apart the block the UCTE writer replays from the one it drops.
  const Diagnostic special = Diagnostic::from_entry(
      codes::READ_UCTE_RETAINED_SOURCE_ONLY, "##TT block: 1 special transformer description");
  const Diagnostic exchange = Diagnostic::from_entry(
      codes::READ_UCTE_RETAINED_SOURCE_ONLY, "##E block: 1 scheduled exchange record(s)");
  // A note about a retained field, which none of the cases below expects to be confirmed as a
  // loss.
  const Diagnostic extras =
      Diagnostic::from_entry(codes::READ_PSSE_RETAINED_SOURCE_ONLY, "a field kept in extras");
  struct Case {
    const diagnostic::WriterFamily* family;
    bool echo;
    std::vector<std::string> confirmed;  // the findings' first words, in order
  };
  const Case cases[] = {
      {&codes::EMIT_MATPOWER_FAMILY, false, {"PSS/E", "##TT", "##E"}},
      {&codes::EMIT_PSSE_FAMILY, false, {"PSS/E", "##TT", "##E"}},  // fresh, not an echo
      {&codes::EMIT_UCTE_FAMILY, false, {"PSS/E", "##E"}},  // replays ##TT from extras
      {&codes::EMIT_PSSE_FAMILY, true, {}},
  };
  // The findings are in reading order with extras second. Confirmed losses keep that order, so the
  // expected lists simply skip it.
  const std::vector<Diagnostic> read{section, extras, special, exchange};
  for (const Case& c : cases) {
    // The warning takes its code from the writer's family, so one read finding is reported under a
    // different code by each writer.
    const std::string_view dropped = (*c.family)[diagnostic::WriterKind::RecordDropped].code;
    std::vector<Diagnostic> out;
    diagnostic::confirm_predicted_losses(read, *c.family, c.echo, out);
    // An assertion, because the loop indexes c.confirmed by positions in out.
    ASSERT_EQ(out.size(), c.confirmed.size()) << dropped;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::string& m = out[i].message();
      EXPECT_EQ(out[i].code(), dropped);
      EXPECT_EQ(out[i].severity(), Severity::Warning);
      EXPECT_TRUE(m.starts_with("dropped by this write (predicted on reading as READ.")) << m;
      // The read code ends with "): " and the finding's own message follows, so its first words
      // are sought right after that mark.
      EXPECT_NE(m.find("): " + c.confirmed[i]), std::string::npos) << m;
    }
  }
  std::vector<Diagnostic> out;
  diagnostic::confirm_predicted_losses(read, codes::EMIT_MATPOWER_FAMILY, false, out);
  EXPECT_EQ(out[0].message(),
            "dropped by this write (predicted on reading as READ.PSSE.SECTION_UNSUPPORTED): "
            "PSS/E OWNER section (1 record line(s)) is not modeled: preserved only in a "
            "same-format .raw echo, dropped on any other write");
}

}  // namespace
