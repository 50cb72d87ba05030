/*
 * Builds one stored module that passes validation, then breaks it rule by rule and compares the
 * resulting error text. good_doc supplies the baseline, run feeds it to validate_module with the
 * callbacks convert and check_networks, and the tests read either the validated module or the
 * failure string. The callbacks take the place of the value-specific stages, so the record rules
 * can be tested around a plain int. The expected texts also fix which stage reports first when a
 * document has several faults.
 */
#include "core/validation/validate_module.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixtures.hpp"

namespace kelvane::core::validation {
namespace {

using namespace module::testing;
using module::HistoryKind;
using module::SourceRelation;
namespace st = kelvane::core::validation::stored;

// The stored value of these tests is an int; negative values fail conversion
// and zero fails the network check.
using Doc = st::BasicStoredModule<int>;

Result<int> convert(int v) {
  if (v < 0) return Error::from_registry(codes::READ_MODULE_INVALID, "value does not convert");
  return v;
}
// Zero converts, so it reaches this callback, and the two failures can be told apart by their
// text.
error::Status check_networks(const int& v) {
  if (v == 0) {
    return Error::from_registry(codes::READ_MODULE_INVALID,
                                "decoded network fails validation: bad bus");
  }
  return {};
}

// Besides being valid, this document carries unusual input that must be accepted: repeated source
// map targets, an unregistered diagnostic code, an empty span and a diagnostic related to itself.
// Many table rows index straight into sources[0], source_map[1] or history[0], so reordering or
// removing records here changes what those rows test.
Doc good_doc() {
  Doc doc;
  doc.schema = "kvn-ir";
  doc.version = 2;
  doc.producer = {"someone-else", "3.1"};
  doc.value = 1;
  doc.sources.push_back(
      {"/input", "case.m", 100, "pmd-json", st::Digest{{}, std::string(64, 'a')}});
  doc.sources.push_back({"aux", "aux.csv", 10, std::nullopt, std::nullopt});
  // In a JSON pointer ~1 stands for a slash, so this target is legal. The span 0..100 ends exactly
  // at the 100-byte length of /input.
  doc.source_map.push_back({"/buses/0~1x", SourceRelation::Exact, {{"/input", 0, 100}}});
  // A Defaulted entry needs no span, and the empty pointer names the whole document. Adding it
  // twice shows that targets, unlike source, diagnostic and history IDs, may repeat.
  doc.source_map.push_back({"", SourceRelation::Defaulted, {}});
  doc.source_map.push_back({"", SourceRelation::Defaulted, {}});
  st::Diagnostic d;
  d.id = "d1";
  d.severity = diagnostic::Severity::Warning;
  d.code = "FUTURE.THING.UNKNOWN_KIND";
  // Validation folds whitespace: this becomes `two lines`, and the CR LF in the suggested action
  // below becomes a single space.
  d.message = "  two\nlines  ";
  d.target = "bus 7 at the north end";
  // 4..4 is empty yet valid, and it lies inside 0..10, so spans may overlap and need not be
  // sorted.
  d.spans = {{"aux", 4, 4}, {"aux", 0, 10}};
  d.related = {"d1"};
  d.suggested_action = "check\r\nthis";
  d.details.emplace("count", json::Value(3));
  doc.diagnostics.push_back(d);
  doc.history.push_back({"h1",
                         HistoryKind::Transform,
                         "to_ac_pf_instance",
                         "kelvane.BalancedNetwork",
                         "kelvane.AcPfInstance",
                         {{"formula", json::Value("x")}},
                         {"assumed"},
                         {"lost"}});
  doc.extensions.emplace("a.b", json::Value(1));
  return doc;
}

// Taking the document by value lets a test call run twice on the same doc and change it in
// between, since validation consumes the copy.
auto run(Doc doc) {
  return validate_module(std::move(doc), convert, check_networks);
}

TEST(ModuleValidation, AValidDocumentBecomesAModule) {
  auto m = run(good_doc());
  ASSERT_TRUE(m.ok()) << failure(m);
  EXPECT_EQ(m->value, 1);
  EXPECT_EQ(m->records.producer, (module::Producer{"someone-else", "3.1"}));
  ASSERT_EQ(m->records.sources.size(), 2u);
  EXPECT_EQ(m->records.sources[0].format->view(), "pmd-json");
  EXPECT_EQ(m->records.sources[0].digest->value, std::string(64, 'a'));
  EXPECT_EQ(m->records.source_map.size(), 3u);
  ASSERT_EQ(m->diagnostics.size(), 1u);
  const diagnostic::Diagnostic& d = m->diagnostics[0];
  // The code is kept as written although it is not registered, so a document may carry codes this
  // library does not know.
  EXPECT_FALSE(d.identity().is_registered());
  EXPECT_EQ(d.code(), "FUTURE.THING.UNKNOWN_KIND");
  EXPECT_EQ(d.message(), "two lines");
  EXPECT_EQ(*d.suggested_action(), "check this");
  EXPECT_EQ(d.spans().size(), 2u);
  EXPECT_EQ(d.severity(), diagnostic::Severity::Warning);
  ASSERT_EQ(m->records.history.size(), 1u);
  EXPECT_EQ(m->records.history[0].losses, std::vector<std::string>{"lost"});
  EXPECT_EQ(m->records.history[0].kind, HistoryKind::Transform);
  EXPECT_EQ(m->records.extensions.size(), 1u);
}

TEST(ModuleValidation, ValueAndNetworkFailuresComeFirstAndUnwrapped) {
  Doc doc = good_doc();
  // The empty name breaks a record rule too, but it is not reported: conversion runs first, then
  // the network check, and then the records. These two texts also carry a single code, while
  // record failures put READ.MODULE.INVALID in front of the record's own code.
  doc.producer.name.clear();
  doc.value = -1;
  EXPECT_EQ(failure(run(doc)), "READ.MODULE.INVALID: value does not convert");
  doc.value = 0;
  EXPECT_EQ(failure(run(doc)), "READ.MODULE.INVALID: decoded network fails validation: bad bus");
}

// One row of the rule table: edit changes a fresh good_doc, and expected is the start of the
// message after the READ.MODULE.INVALID prefix.
struct Case {
  const char* name;
  std::function<void(Doc&)> edit;
  const char* expected;  // "ok" when accepted
};

TEST(ModuleValidation, RecordRulesInOrder) {
  const std::string invalid = "READ.MODULE.INVALID: ";
  // Several limits come as two rows, one at the limit and one just past it: 65536 and 65537 bytes
  // for a name, 127 and 128 for a format, 8192 and 8193 for a diagnostic target. An edit should
  // break a single rule, because one failure is returned and a second fault could hide the one
  // being tested.
  const Case cases[] = {
      {"producer name of 65536 bytes", [](Doc& d) { d.producer.name = std::string(65536, 'p'); },
       "ok"},
      {"producer name of 65537 bytes", [](Doc& d) { d.producer.name = std::string(65537, 'p'); },
       "REQUEST.RECORD.INVALID_IDENTIFIER: producer name and version must be nonempty and "
       "bounded"},
      {"empty producer version", [](Doc& d) { d.producer.version.clear(); },
       "REQUEST.RECORD.INVALID_IDENTIFIER: producer name and version must be nonempty and "
       "bounded"},
      {"empty source id", [](Doc& d) { d.sources[0].id.clear(); },
       "REQUEST.RECORD.INVALID_IDENTIFIER: source ID must be nonempty and bounded"},
      {"empty source name", [](Doc& d) { d.sources[0].name.clear(); },
       "REQUEST.RECORD.INVALID_IDENTIFIER: source name must be nonempty and bounded"},
      {"format of 127 bytes", [](Doc& d) { d.sources[0].format = std::string(127, 'f'); }, "ok"},
      {"format of 128 bytes", [](Doc& d) { d.sources[0].format = std::string(128, 'f'); },
       "REQUEST.FORMAT.INVALID_ID: a format ID must be bounded lower case ASCII segments "
       "separated by single hyphens"},
      {"format with two hyphens", [](Doc& d) { d.sources[0].format = "pmd--json"; },
       "REQUEST.FORMAT.INVALID_ID: a format ID must be bounded lower case ASCII segments "
       "separated by single hyphens"},
      {"format beginning with a digit", [](Doc& d) { d.sources[0].format = "1pm"; },
       "REQUEST.FORMAT.INVALID_ID: a format ID must be bounded lower case ASCII segments "
       "separated by single hyphens"},
      {"upper-case digest", [](Doc& d) { d.sources[0].digest->value = std::string(64, 'A'); },
       "REQUEST.RECORD.INVALID_DIGEST: a SHA-256 digest must contain 64 lowercase hexadecimal "
       "characters"},
      {"digest of 63", [](Doc& d) { d.sources[0].digest->value = std::string(63, 'a'); },
       "REQUEST.RECORD.INVALID_DIGEST: a SHA-256 digest must contain 64 lowercase hexadecimal "
       "characters"},
      {"duplicate source", [](Doc& d) { d.sources[1].id = "/input"; },
       "REQUEST.RECORD.DUPLICATE_ID: duplicate source ID `/input`"},
      {"target without slash", [](Doc& d) { d.source_map[0].target = "buses"; },
       "REQUEST.RECORD.INVALID_POINTER: a source map target must be an RFC 6901 pointer"},
      {"target with ~2", [](Doc& d) { d.source_map[0].target = "/a~2"; },
       "REQUEST.RECORD.INVALID_POINTER: a source map target must be an RFC 6901 pointer"},
      {"target ending in ~", [](Doc& d) { d.source_map[0].target = "/a~"; },
       "REQUEST.RECORD.INVALID_POINTER: a source map target must be an RFC 6901 pointer"},
      {"target /", [](Doc& d) { d.source_map[0].target = "/"; }, "ok"},
      {"exact entry without span", [](Doc& d) { d.source_map[0].spans.clear(); },
       "REQUEST.RECORD.INVALID_SPAN: this source relation requires at least one byte span"},
      {"retained_extra entry without span",
       [](Doc& d) { d.source_map[1].relation = SourceRelation::RetainedExtra; },
       "REQUEST.RECORD.INVALID_SPAN: this source relation requires at least one byte span"},
      {"256 spans",
       [](Doc& d) {
         // aux is 10 bytes long, so 0..1 is valid and the count alone decides. The identical spans
         // also show that spans may repeat.
         d.source_map[0].spans.assign(256, {"aux", 0, 1});
       },
       "ok"},
      {"257 spans",
       [](Doc& d) {
         d.source_map[0].spans.assign(257, {"aux", 0, 1});
       },
       "REQUEST.RECORD.TOO_LARGE: a source map entry carries more than 256 byte spans"},
      {"reversed span",
       [](Doc& d) {
         // Both ends lie within the 100 bytes of /input, so their order is the sole fault.
         d.source_map[0].spans[0] = {"/input", 10, 4};
       },
       "REQUEST.RECORD.INVALID_SPAN: source span 10..4 is reversed"},
      {"span of an unknown source",
       [](Doc& d) {
         d.source_map[0].spans[0] = {"zz", 0, 1};
       },
       "REQUEST.RECORD.INVALID_SPAN: source span refers to unknown source `zz`"},
      {"span one past the end",
       [](Doc& d) {
         // The end is exclusive: 100 is accepted in good_doc, and 101 is the first value refused.
         d.source_map[0].spans[0] = {"/input", 0, 101};
       },
       "REQUEST.RECORD.INVALID_SPAN: source span end 101 exceeds source `/input` length 100"},
      {"malformed code shown whole", [](Doc& d) { d.diagnostics[0].code = std::string(100, 'a'); },
       "REQUEST.DIAGNOSTIC.INVALID_CODE: invalid diagnostic code `"},
      {"empty diagnostic id", [](Doc& d) { d.diagnostics[0].id.clear(); },
       "REQUEST.RECORD.INVALID_IDENTIFIER: diagnostic ID must be nonempty and bounded"},
      {"target of 8192", [](Doc& d) { d.diagnostics[0].target = std::string(8192, 't'); }, "ok"},
      {"target of 8193", [](Doc& d) { d.diagnostics[0].target = std::string(8193, 't'); },
       "REQUEST.RECORD.INVALID_IDENTIFIER: a diagnostic target must be a nonempty bounded "
       "locator"},
      {"257 diagnostic spans",
       [](Doc& d) {
         d.diagnostics[0].spans.assign(257, {"aux", 0, 1});
       },
       "REQUEST.RECORD.TOO_LARGE: a diagnostic carries more than 256 source spans"},
      {"empty related", [](Doc& d) { d.diagnostics[0].related = {""}; },
       "REQUEST.RECORD.INVALID_IDENTIFIER: diagnostic ID must be nonempty and bounded"},
      {"diagnostic span past its source",
       [](Doc& d) {
         // The same bound holds for diagnostics, here against the 10 bytes of aux, where
         // good_doc's 0..10 passes.
         d.diagnostics[0].spans = {{"aux", 0, 11}};
       },
       "REQUEST.RECORD.INVALID_SPAN: source span end 11 exceeds source `aux` length 10"},
      {"duplicate diagnostic", [](Doc& d) { d.diagnostics.push_back(d.diagnostics[0]); },
       "REQUEST.RECORD.DUPLICATE_ID: duplicate diagnostic ID `d1`"},
      {"empty history id", [](Doc& d) { d.history[0].id.clear(); },
       "REQUEST.RECORD.INVALID_IDENTIFIER: history ID must be nonempty and bounded"},
      {"empty history name", [](Doc& d) { d.history[0].name.clear(); },
       "REQUEST.RECORD.INVALID_IDENTIFIER: history operation name must be nonempty and bounded"},
      {"empty output type", [](Doc& d) { d.history[0].output_type = ""; },
       "REQUEST.RECORD.INVALID_IDENTIFIER: a history value type must be nonempty and bounded"},
      {"empty parameter key", [](Doc& d) { d.history[0].parameters.emplace("", json::Value(1)); },
       "REQUEST.RECORD.INVALID_IDENTIFIER: a history parameter key must be nonempty and bounded"},
      {"empty assumption", [](Doc& d) { d.history[0].assumptions.push_back(""); },
       "REQUEST.RECORD.INVALID_IDENTIFIER: a history assumptions note must be nonempty and "
       "bounded"},
      {"duplicate history", [](Doc& d) { d.history.push_back(d.history[0]); },
       "REQUEST.RECORD.DUPLICATE_ID: duplicate history ID `h1`"},
      {"extension key without a dot", [](Doc& d) { d.extensions.emplace("nodot", json::Value(1)); },
       "REQUEST.RECORD.INVALID_EXTENSION: extension keys must be bounded namespaced strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document per row keeps one edit from leaking into the next.
    Doc doc = good_doc();
    c.edit(doc);
    std::string got = failure(run(std::move(doc)));
    if (std::string(c.expected) == "ok") {
      EXPECT_EQ(got, "ok");
    } else {
      // rfind with position 0 looks at the start alone, so this is a prefix test. The
      // malformed-code row needs it, since its expected text stops at the backtick before the
      // code.
      EXPECT_EQ(got.rfind(invalid + c.expected, 0), 0u) << got;
    }
  }
}

TEST(ModuleValidation, LongCodesAreClippedInTheMessage) {
  Doc doc = good_doc();
  // At 4 + 252 = 256 bytes the code is refused even though its segments are well formed. The
  // message then shows the first 160 bytes, 4 + 156, and an ellipsis.
  doc.diagnostics[0].code = "A.B." + std::string(252, 'C');  // well formed, 256 bytes
  EXPECT_EQ(failure(run(std::move(doc))),
            "READ.MODULE.INVALID: REQUEST.DIAGNOSTIC.INVALID_CODE: invalid diagnostic code `A.B." +
                std::string(156, 'C') + "…`");
}

TEST(ModuleValidation, ExtensionCap) {
  Doc doc = good_doc();
  // good_doc already holds one key, which would make the 4096 below one too many. The generated
  // keys contain the dot that the namespace rule requires.
  doc.extensions.clear();
  for (std::size_t i = 0; i < 4096; ++i) doc.extensions.emplace(numbered("k.", 10000 + i), 1);
  EXPECT_TRUE(run(doc).ok());
  // This is key 4097. The doc is still intact because the call above validated a copy.
  doc.extensions.emplace("z.last", 1);
  EXPECT_EQ(failure(run(std::move(doc))),
            "READ.MODULE.INVALID: REQUEST.RECORD.TOO_LARGE: a module carries at most 4096 "
            "extension keys");
}

TEST(ModuleValidation, JsonFailureText) {
  EXPECT_EQ(st::module_invalid_at(json::Error("expected value", {3, 14})).fmt_display(),
            "READ.MODULE.INVALID: expected value at line 3 column 14");
  EXPECT_EQ(st::module_invalid_at(json::Error("key must be a string")).fmt_display(),
            "READ.MODULE.INVALID: key must be a string");
}

}  // namespace
}  // namespace kelvane::core::validation
