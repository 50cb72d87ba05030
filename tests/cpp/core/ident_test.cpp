/*
 * Checks which texts pass as identities and which exact diagnostic each refusal carries. Most
 * checks share one rule, nonempty, at most 65,536 bytes and free of NUL, so one table runs the
 * same good and bad inputs through them all. Namespaced keys, format ids and diagnostic codes add
 * a grammar and have tests of their own. Limits count bytes, not characters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/error/error.hpp"
#include "core/ident/format_id.hpp"
#include "core/ident/ident.hpp"
#include "core/module/record_checks.hpp"

namespace {

using namespace kelvane::core;
namespace codes = diagnostic::codes;

// The longest text the shared rule accepts, and below it the shortest that is too long.
const std::string kMax(65536, 'x');
const std::string kOver(65537, 'x');

// A template because the checks return results of different types; only ok() and error() are used.
// The single diagnostic must match in entry, severity and full message.
template <class R>
void expect_refused(const R& r, const diagnostic::DiagnosticInfo& entry, std::string_view message) {
  ASSERT_FALSE(r.ok());
  const auto& d = r.error().diagnostics();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(d[0].is(entry)) << d[0].code();
  EXPECT_EQ(d[0].severity(), diagnostic::Severity::Error);
  EXPECT_EQ(d[0].message(), message);
}

std::vector<std::string> bad_bounded() {
  std::string nul_first = "\0abc";
  // The explicit length matters: from the literal alone the string would end at the leading NUL
  // and be empty, a case the list already has.
  nul_first.assign("\0abc", 4);
  // With the NUL first, last and in the middle, a check that looks only at the ends, or stops
  // early, is caught.
  std::string nul_mid(40, 'a');
  nul_mid[20] = '\0';
  return {std::string(), kOver, nul_first, std::string("abc\0", 4), nul_mid};
}

TEST(IdentForms, BoundedTextChecksAndMessages) {
  // 65,532 letters and one four-byte character: 65,533 characters but exactly 65,536 bytes, so it
  // must be accepted.
  std::string multibyte_end = std::string(65532, 'a') + "\xF0\x9F\x98\x80";  // 65,536 bytes
  ASSERT_EQ(multibyte_end.size(), 65536u);

  // Hides the differing result types behind two plain functions, so that all checks fit in one
  // vector.
  struct Case {
    std::function<bool(std::string)> accepts;
    std::function<void(std::string)> refuses;
  };
  auto bounded = [](auto check, const diagnostic::DiagnosticInfo& entry, std::string msg) {
    // The check and the message are locals of this lambda and are copied into the case. The entry
    // is captured by reference, which works because the codes are namespace-scope objects that
    // outlive the table.
    return Case{[=](std::string s) { return check(std::move(s)).ok(); },
                [=, &entry](std::string s) { expect_refused(check(std::move(s)), entry, msg); }};
  };
  // Checks that take two texts appear twice, with one part fixed to a good value while the other
  // varies. Both parts must be tested, and both share one message.
  const std::vector<Case> cases{
      bounded(module::check_source_id, codes::REQUEST_RECORD_INVALID_IDENTIFIER,
              "source ID must be nonempty and bounded"),
      bounded(module::check_diagnostic_id, codes::REQUEST_RECORD_INVALID_IDENTIFIER,
              "diagnostic ID must be nonempty and bounded"),
      bounded(module::check_history_id, codes::REQUEST_RECORD_INVALID_IDENTIFIER,
              "history ID must be nonempty and bounded"),
      bounded(module::check_history_operation_name, codes::REQUEST_RECORD_INVALID_IDENTIFIER,
              "history operation name must be nonempty and bounded"),
      bounded(module::check_history_value_type, codes::REQUEST_RECORD_INVALID_IDENTIFIER,
              "a history value type must be nonempty and bounded"),
      bounded(module::check_history_parameter_key, codes::REQUEST_RECORD_INVALID_IDENTIFIER,
              "a history parameter key must be nonempty and bounded"),
      bounded([](std::string s) { return module::check_history_note(std::move(s), "loss"); },
              codes::REQUEST_RECORD_INVALID_IDENTIFIER,
              "a history loss note must be nonempty and bounded"),
      bounded(module::check_source_name, codes::REQUEST_RECORD_INVALID_IDENTIFIER,
              "source name must be nonempty and bounded"),
      bounded(ident::check_memory_source_name, codes::REQUEST_SOURCE_INVALID_NAME,
              "an in-memory source requires a nonempty bounded name"),
      bounded(module::check_scenario_id, codes::VALIDATE_SCENARIO_INVALID_ID,
              "a scenario ID must be nonempty and bounded"),
      bounded(ident::check_time_point_label, codes::VALIDATE_TIME_POINT_INVALID_LABEL,
              "a time point label must be nonempty and bounded"),
      bounded([](std::string s) { return module::check_producer(s, "1.0"); },
              codes::REQUEST_RECORD_INVALID_IDENTIFIER,
              "producer name and version must be nonempty and bounded"),
      bounded([](std::string s) { return module::check_producer("kelvane", s); },
              codes::REQUEST_RECORD_INVALID_IDENTIFIER,
              "producer name and version must be nonempty and bounded"),
      bounded([](std::string s) { return ident::check_component_parts(s, "1"); },
              codes::VALIDATE_COMPONENT_INVALID_ID,
              "a component type and local identity must both be nonempty and bounded"),
      bounded([](std::string s) { return ident::check_component_parts("bus", s); },
              codes::VALIDATE_COMPONENT_INVALID_ID,
              "a component type and local identity must both be nonempty and bounded"),
  };
  for (const Case& c : cases) {
    // A lone space, a trailing space, a control byte and a byte that is not valid UTF-8 all pass:
    // only emptiness, length and NUL count.
    for (const std::string& ok : {std::string(" "), std::string("a "), std::string("x.y/z"), kMax,
                                  multibyte_end, std::string("\x01\xFF")}) {
      EXPECT_TRUE(c.accepts(ok));
    }
    for (const std::string& bad : bad_bounded()) c.refuses(bad);
  }
}

TEST(IdentForms, IdentitiesKeepTextAndCompareBytewise) {
  auto a = *module::check_source_id(" a ");
  // The surrounding spaces are kept, so " a " and "a" would be different ids.
  EXPECT_EQ(a.str(), " a ");
  auto upper = *module::check_source_id("Case");
  auto lower = *module::check_source_id("case");
  EXPECT_NE(upper, lower);
  // 'C' is 0x43 and 'c' is 0x63, so the upper case id sorts first. No case folding takes place.
  EXPECT_LT(upper, lower);
  // Byte order: a high byte sorts after ASCII.
  EXPECT_LT(*module::check_source_id("z"), *module::check_source_id("\xC3\xA9"));
}

TEST(IdentForms, NamespacedKeys) {
  // At least one dot is needed, with something on both sides of it; a space or a control byte is
  // enough.
  for (std::string ok : {"vendor.key", "a.b.c", "x.1", " . ", "a\x01.b"}) {
    EXPECT_TRUE(module::is_namespaced_key(ok)) << ok;
    EXPECT_TRUE(module::check_extension_key(ok).ok());
  }
  // 2 + 65,535 = 65,537 bytes, one over the bound, though its form is right.
  std::string long_key = "a." + std::string(65535, 'b');
  // In turn: no dot, an empty first, last and middle segment, an empty key, a NUL, and the key
  // that is too long.
  for (std::string bad : {std::string("key"), std::string(".key"), std::string("key."),
                          std::string("a..b"), std::string(), std::string("a.\0b", 4), long_key}) {
    EXPECT_FALSE(module::is_namespaced_key(bad)) << bad.size();
    expect_refused(module::check_extension_key(bad), codes::REQUEST_RECORD_INVALID_EXTENSION,
                   "extension keys must be bounded namespaced strings");
  }
}

TEST(IdentForms, FormatIds) {
  // 127 bytes is the longest id accepted. Only the whole id must start with a letter: in a1-2b the
  // second segment begins with a digit.
  for (std::string ok : std::vector<std::string>{"dss", "pmd-json", "bmopf-json", "psse-rawx", "a",
                                                 "a1-2b", std::string(127, 'q')}) {
    auto r = ident::FormatId::parse(ok);
    ASSERT_TRUE(r.ok()) << ok;
    EXPECT_EQ(r->str(), ok);
  }
  // Besides 128 bytes, these break one rule each: upper case, a leading digit, a hyphen at either
  // end or doubled, and bytes outside letters, digits and hyphens.
  for (std::string bad :
       {std::string(), std::string(128, 'q'), std::string("Dss"), std::string("1abc"),
        std::string("-abc"), std::string("abc-"), std::string("ab--c"), std::string("ab_c"),
        std::string("ab.c"), std::string("a\0b", 3), std::string("ab c")}) {
    expect_refused(
        ident::FormatId::parse(bad), codes::REQUEST_FORMAT_INVALID_ID,
        "a format ID must be bounded lower case ASCII segments separated by single hyphens");
  }
}

TEST(IdentForms, StoredDiagnosticCodes) {
  EXPECT_TRUE(ident::check_diagnostic_code("FUTURE.CODE.KIND").ok());
  // 4 + 251 = 255 bytes, the longest code accepted; the C added further down makes 256 and is
  // refused.
  std::string longest = "A.B." + std::string(251, 'C');
  EXPECT_TRUE(ident::check_diagnostic_code(longest).ok());
  expect_refused(ident::check_diagnostic_code("a.b.c"), codes::REQUEST_DIAGNOSTIC_INVALID_CODE,
                 "invalid diagnostic code `a.b.c`");
  expect_refused(ident::check_diagnostic_code("A.B"), codes::REQUEST_DIAGNOSTIC_INVALID_CODE,
                 "invalid diagnostic code `A.B`");
  std::string shown = "invalid diagnostic code `";
  // The message quotes only the first 160 bytes and an ellipsis. Those bytes are the same with or
  // without the added C, so the accepted code can supply them.
  shown.append(longest.substr(0, 160)).append("\xE2\x80\xA6`");
  expect_refused(ident::check_diagnostic_code(longest + "C"),
                 codes::REQUEST_DIAGNOSTIC_INVALID_CODE, shown);
}

}  // namespace
