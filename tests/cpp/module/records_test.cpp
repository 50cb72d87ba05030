/*
 * Tests the records that a module carries and the functions that add to them. A push checks its
 * record against the module and either adds it or returns an error with the lists unchanged;
 * indexes beside the lists tell which IDs are taken. History entries are built by functions that
 * take an entry and return the extended one or an error. The value is a plain int, since it plays
 * no part in these rules.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/module/format_name.hpp"
#include "core/module/module.hpp"
#include "fixtures.hpp"

namespace kelvane::core::module {
namespace {

using namespace testing;
using M = Module<int>;

TEST(ModuleRecords, NewRecordPartHasDefaultProducerAndNothingElse) {
  M m = M::new_module(7);
  EXPECT_EQ(m.records.producer.name, "kelvane");
  // This text has to be changed together with the version of the default producer.
  EXPECT_EQ(m.records.producer.version, "0.11.5");
  EXPECT_TRUE(m.records.sources.empty() && m.records.source_map.empty() &&
              m.records.history.empty() && m.records.extensions.empty() && m.diagnostics.empty());
  EXPECT_FALSE(m.records.retained_source);
}

TEST(ModulePush, SourceCapIsCheckedBeforeIdentity) {
  M m = M::new_module(0);
  for (std::size_t i = 0; i < kMaxSources; ++i) {
    ASSERT_TRUE(push_source(m, source(numbered("s", i), 1)).ok());
  }
  // `s0` is a duplicate and also one source too many, so the message shows which check runs first.
  auto r = push_source(m, source("s0", 1));
  EXPECT_EQ(failure(r),
            "REQUEST.RECORD.TOO_LARGE: the module already holds the maximum 262144 sources");
  // The list and its index must grow together; the refused push has added to neither.
  EXPECT_EQ(m.records.sources.size(), kMaxSources);
  EXPECT_EQ(m.records.source_index.size(), kMaxSources);
}

TEST(ModulePush, HistoryCapAndDuplicates) {
  M m = M::new_module(0);
  for (std::size_t i = 0; i < kMaxHistoryEntries; ++i) {
    ASSERT_TRUE(push_history_entry(m, entry(numbered("h", i))).ok());
  }
  EXPECT_EQ(failure(push_history_entry(m, entry("fresh"))),
            "REQUEST.RECORD.TOO_LARGE: the module already holds the maximum 65536 history entries");
  // A second module is needed because `m` is full and would answer with the cap instead of the
  // duplicate.
  M n = M::new_module(0);
  ASSERT_TRUE(push_history_entry(n, entry("a")).ok());
  EXPECT_EQ(failure(push_history_entry(n, entry("a"))),
            "REQUEST.RECORD.DUPLICATE_ID: duplicate history ID `a`");
  EXPECT_EQ(n.records.history.size(), 1u);
  // The index compares IDs exactly, so `A` is not found where `a` is held.
  EXPECT_TRUE(history_id_index_lookup(n.records.history_index, "a"));
  EXPECT_FALSE(history_id_index_lookup(n.records.history_index, "A"));
}

TEST(ModulePush, DiagnosticIdentitiesAndSpans) {
  M m = M::new_module(0);
  // Diagnostics without an ID can be pushed repeatedly, even when they are equal.
  EXPECT_TRUE(push_diagnostic(m, diag()).ok());
  EXPECT_TRUE(push_diagnostic(m, diag()).ok());
  // No source yet: every span names an unknown source.
  EXPECT_EQ(failure(push_diagnostic(m, diag_with_span("d1", "/input", 0, 1))),
            "REQUEST.RECORD.INVALID_SPAN: source span refers to unknown source `/input`");
  ASSERT_TRUE(push_source(m, source("/input", 10)).ok());
  // `d1` is still free, because the push refused above did not claim the ID. An end of 10 is
  // allowed for a source of 10 bytes, while 11 is refused below.
  EXPECT_TRUE(push_diagnostic(m, diag_with_span("d1", "/input", 0, 10)).ok());
  EXPECT_EQ(failure(push_diagnostic(m, diag_with_span("d2", "/input", 3, 11))),
            "REQUEST.RECORD.INVALID_SPAN: source span end 11 exceeds source `/input` length 10");
  EXPECT_EQ(failure(push_diagnostic(m, diag_with_span("d2", "/INPUT", 0, 1))),
            "REQUEST.RECORD.INVALID_SPAN: source span refers to unknown source `/INPUT`");
  // The identity is checked before the spans.
  EXPECT_EQ(failure(push_diagnostic(m, diag_with_span("d1", "/nowhere", 0, 1))),
            "REQUEST.RECORD.DUPLICATE_ID: duplicate diagnostic ID `d1`");
  // Two anonymous diagnostics and `d1` make three in the list, but only those with an ID are
  // indexed, which leaves one.
  EXPECT_EQ(m.diagnostics.size(), 3u);
  EXPECT_EQ(m.records.diagnostic_index.size(), 1u);
}

TEST(ModulePush, SourceIdsDifferingInCaseAndEmptySourceMapEntries) {
  M m = M::new_module(0);
  ASSERT_TRUE(push_source(m, source("a", 4)).ok());
  ASSERT_TRUE(push_source(m, source("A", 4)).ok());
  // The duplicate comes with another length, 9, and the source already held must keep its 4.
  EXPECT_EQ(failure(push_source(m, source("a", 9))),
            "REQUEST.RECORD.DUPLICATE_ID: duplicate source ID `a`");
  EXPECT_EQ(m.records.sources[0].byte_length, 4u);
  // The push accepts an Exact entry without spans. The rule that this relation needs one belongs
  // to make_source_map_entry, not to the push.
  EXPECT_TRUE(push_source_map_entry(m, SourceMapEntry{"", SourceRelation::Exact, {}}).ok());
  // The first span is valid and the second names a source that was not pushed. The entry is
  // refused as a whole, so the map keeps its one earlier entry.
  SourceMapEntry bad{"/x", SourceRelation::Exact, {{sid("a"), 0, 4}, {sid("b"), 0, 1}}};
  EXPECT_EQ(failure(push_source_map_entry(m, bad)),
            "REQUEST.RECORD.INVALID_SPAN: source span refers to unknown source `b`");
  EXPECT_EQ(m.records.source_map.size(), 1u);
}

TEST(ModuleExtensions, CapAndKeyForm) {
  M m = M::new_module(0);
  // A key needs a dot to count as namespaced.
  EXPECT_EQ(failure(m.insert_extension("nodot", json::Value(1))),
            "REQUEST.RECORD.INVALID_EXTENSION: extension keys must be bounded namespaced strings");
  for (std::size_t i = 0; i < kMaxExtensionKeys; ++i) {
    ASSERT_TRUE(m.insert_extension(numbered("x.k", i), json::Value(1)).ok());
  }
  // At the cap an existing key can still be given a new value, as the number of keys does not
  // grow; only a new key is refused.
  EXPECT_TRUE(m.insert_extension("x.k7", json::Value("new")).ok());
  EXPECT_EQ(m.records.extensions.at("x.k7").as_string(), "new");
  EXPECT_EQ(failure(m.insert_extension("x.other", json::Value(1))),
            "REQUEST.RECORD.TOO_LARGE: a module carries at most 4096 extension keys");
  EXPECT_EQ(m.records.extensions.size(), kMaxExtensionKeys);
}

TEST(HistoryBuilders, ParametersNotesAndTypes) {
  JsonMap big;
  big.emplace("", json::Value(1));
  for (int i = 0; i < 256; ++i) big.emplace(numbered("k", i), json::Value(i));
  // 257 keys: the count is refused before the empty key is looked at.
  EXPECT_EQ(failure(HistoryEntry::with_parameters(entry("h"), big)),
            "REQUEST.RECORD.TOO_LARGE: a history entry carries more than 256 parameters");
  // With a single key the count rule is met, so the rule on the key itself gets to answer.
  JsonMap empty_key{{"", json::Value(1)}};
  EXPECT_EQ(failure(HistoryEntry::with_parameters(entry("h"), empty_key)),
            "REQUEST.RECORD.INVALID_IDENTIFIER: a history parameter key must be nonempty and "
            "bounded");

  // The entry is moved in and the returned one assigned back, so `e` ends up with exactly 256
  // assumptions, the most allowed.
  HistoryEntry e = entry("h");
  for (int i = 0; i < 256; ++i) {
    e = *HistoryEntry::add_assumption(std::move(e), numbered("a", i));
  }
  EXPECT_EQ(failure(HistoryEntry::add_assumption(e, "one more")),
            "REQUEST.RECORD.TOO_LARGE: a history entry carries more than 256 assumptions");
  // Losses are counted apart from assumptions: `e` is full of the latter and still takes a loss. A
  // note of 65536 characters is the longest seen to pass.
  auto with_loss = HistoryEntry::add_loss(e, std::string(65536, 'l'));
  ASSERT_TRUE(with_loss.ok());
  EXPECT_EQ(with_loss->losses.size(), 1u);
  EXPECT_EQ(
      failure(HistoryEntry::add_loss(e, "")),
      "REQUEST.RECORD.INVALID_IDENTIFIER: a history losses note must be nonempty and bounded");

  // Setting the type twice is no error; the second value replaces the first.
  auto typed = HistoryEntry::set_input_type(entry("h"), "kelvane.BalancedNetwork");
  typed = HistoryEntry::set_input_type(std::move(*typed), "kelvane.AcPfInstance");
  EXPECT_EQ(*typed->input_type, "kelvane.AcPfInstance");
  EXPECT_EQ(failure(HistoryEntry::set_output_type(entry("h"), "")),
            "REQUEST.RECORD.INVALID_IDENTIFIER: a history value type must be nonempty and bounded");
}

TEST(HistoryBuilders, OperationNameBounds) {
  EXPECT_TRUE(
      check_history_operation_name(hid("h"), HistoryKind::Transform, std::string(65536, 'n')).ok());
  // These lengths, 0 and 65537, lie just outside the accepted range on either side.
  for (const std::string& name : {std::string(), std::string(65537, 'n')}) {
    EXPECT_EQ(failure(check_history_operation_name(hid("h"), HistoryKind::Transform, name)),
              "REQUEST.RECORD.INVALID_IDENTIFIER: history operation name must be nonempty and "
              "bounded");
  }
}

// Letter case is kept, so `Geo-Layer` becomes `GeoLayer`, and names that differ in case stay
// different after folding.
TEST(FormatNameFolding, DropsHyphensAndUnderscoresOnly) {
  EXPECT_EQ(kelvane::core::module::normalize_format_name("a-b_c"), "abc");
  EXPECT_EQ(kelvane::core::module::normalize_format_name(""), "");
  EXPECT_EQ(kelvane::core::module::normalize_format_name("Geo-Layer"), "GeoLayer");
}

TEST(ModuleRecords, RecordPartCopyIsIndependentAndIndexed) {
  M m = M::new_module(0);
  ASSERT_TRUE(push_source(m, source("s", 3)).ok());
  ASSERT_TRUE(push_history_entry(m, entry("h1")).ok());
  ModuleRecords copy = m.records.clone();
  // The clone is moved into a second module with its own value and no diagnostics, so pushes to
  // `other` work on the copied records and their indexes.
  M other{1, {}, std::move(copy)};
  ASSERT_TRUE(push_history_entry(other, entry("h2")).ok());
  ASSERT_TRUE(other.insert_extension("a.b", json::Value(true)).ok());
  // The clone has to know the IDs it was copied with, or `h1` would be taken a second time.
  EXPECT_EQ(failure(push_history_entry(other, entry("h1"))),
            "REQUEST.RECORD.DUPLICATE_ID: duplicate history ID `h1`");
  // The span is accepted because the source `s`, with its length of 3, came along in the clone.
  EXPECT_TRUE(push_diagnostic(other, diag_with_span("d", "s", 0, 3)).ok());
  // What was added to `other` must not show in `m`, neither in the lists nor in the history index.
  EXPECT_EQ(m.records.history.size(), 1u);
  EXPECT_TRUE(m.records.extensions.empty());
  EXPECT_FALSE(history_id_index_lookup(m.records.history_index, "h2"));
}

}  // namespace
}  // namespace kelvane::core::module
