/*
 * Tests the checked way to change a module: make_working_copy copies the target, the caller edits
 * the copy, and assemble_checked_balanced_network checks it and writes it to the target. On
 * success the target gets the new value, the given producer and one more history entry, and loses
 * the records that tie the value to its source text. On failure the target keeps its value and its
 * records. Most tests start from held_module, which fills the records whose fate is then checked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixtures.hpp"
#include "prob/value/module_ops.hpp"

namespace kelvane::core::module {
namespace {

using namespace testing;
using prob::value::assemble_checked_balanced_network;
using tx::network::BalancedNetwork;
using NetModule = Module<BalancedNetwork>;

NetModule held_module() {
  NetModule m = NetModule::new_module(BalancedNetwork("grid", 100.0));
  m.records.producer = Producer{"reader", "0.1"};
  // The source goes in first, because the spans of the source map entry and of the diagnostic
  // below are checked against it. Both end at 50, exactly the source's length.
  EXPECT_TRUE(push_source(m, source("/input", 50)).ok());
  EXPECT_TRUE(push_source_map_entry(
                  m, SourceMapEntry{"", SourceRelation::Aggregated, {{sid("/input"), 0, 50}}})
                  .ok());
  EXPECT_TRUE(push_diagnostic(m, diag_with_span("d1", "/input", 0, 50)).ok());
  EXPECT_TRUE(push_history_entry(m, entry("parse-1", "parse")).ok());
  EXPECT_TRUE(m.insert_extension("ext.key", json::Value(1)).ok());
  m.records.retained_source =
      *source::Source::from_memory("case.m", source::Bytes::copy_of(std::string(50, 'x')));
  m.records.value_read_from_source = true;
  return m;
}

TEST(CheckedRebuild, SuccessStampsProducerDropsSourceMapAndRetainedSource) {
  NetModule target = held_module();
  // The assemble call below receives only the working copy and still updates `target`, so the
  // target has to stay alive until that call returns.
  WorkingCopy<BalancedNetwork> work = make_working_copy(target);
  work.module.value.make_mut().name = "changed";
  ASSERT_TRUE(assemble_checked_balanced_network(std::move(work), Producer{}, entry("upd-1")).ok());
  EXPECT_EQ(target.value->name, "changed");
  EXPECT_EQ(target.records.producer, Producer{});
  // The changed value no longer matches the bytes it was read from, so the source map, the
  // retained text and the mark go. The descriptor of `/input` stays, as the kept diagnostic still
  // has a span in it.
  EXPECT_TRUE(target.records.source_map.empty());
  EXPECT_FALSE(target.records.retained_source);
  EXPECT_FALSE(target.records.value_read_from_source);
  ASSERT_EQ(target.records.history.size(), 2u);
  EXPECT_EQ(target.records.history.back().id.view(), "upd-1");
  EXPECT_EQ(target.records.sources.size(), 1u);
  EXPECT_EQ(target.diagnostics.size(), 1u);
  EXPECT_EQ(target.records.extensions.size(), 1u);
}

// `spoil` edits the record lists directly, past the push functions, which would refuse such
// records on the spot. That leaves the fault for the assemble call to find.
struct FailureCase {
  const char* name;
  std::function<void(NetModule&)> spoil;  // applied to the working copy
  const char* entry_id;
  const char* expected;
};

TEST(CheckedRebuild, AFailureLeavesTheTargetExactlyAsItWas) {
  // Cases with two faults fix the order of the checks: the new entry's ID, then the sources, then
  // the diagnostics. The entry ID `u` is unused in the module, so in those cases the spoiled
  // record is what gets reported.
  const FailureCase cases[] = {
      {"duplicate entry", [](NetModule&) {}, "parse-1",
       "REQUEST.RECORD.DUPLICATE_ID: duplicate history ID `parse-1`"},
      {"entry checked before sources",
       [](NetModule& m) { m.records.sources.push_back(source("/input", 1)); }, "parse-1",
       "REQUEST.RECORD.DUPLICATE_ID: duplicate history ID `parse-1`"},
      {"duplicate sources before diagnostics",
       [](NetModule& m) {
         // Both the source ID `/input` and the diagnostic ID `d1` are now repeated, and the
         // sources have to be reported.
         m.records.sources.push_back(source("/input", 1));
         m.diagnostics.push_back(diag("d1"));
       },
       "u", "REQUEST.RECORD.DUPLICATE_ID: module contains duplicate source IDs"},
      {"duplicate diagnostic IDs", [](NetModule& m) { m.diagnostics.push_back(diag("d1")); }, "u",
       "REQUEST.RECORD.DUPLICATE_ID: module contains duplicate diagnostic IDs"},
      {"span past its source",
       [](NetModule& m) { m.diagnostics.push_back(diag_with_span(std::nullopt, "/input", 0, 51)); },
       "u", "REQUEST.RECORD.INVALID_SPAN: source span end 51 exceeds source `/input` length 50"},
      {"span of an unknown source",
       [](NetModule& m) { m.diagnostics.push_back(diag_with_span(std::nullopt, "other", 0, 1)); },
       "u", "REQUEST.RECORD.INVALID_SPAN: source span refers to unknown source `other`"},
      {"unknown related diagnostic",
       [](NetModule& m) { m.diagnostics.push_back(*(diag("d9").with_related(did("nope")))); }, "u",
       "REQUEST.RECORD.INVALID_IDENTIFIER: diagnostic refers to unknown diagnostic `nope`"},
      {"duplicate history IDs", [](NetModule& m) { m.records.history.push_back(entry("parse-1")); },
       "u", "REQUEST.RECORD.DUPLICATE_ID: module contains duplicate history IDs"},
      {"extension key without a dot",
       [](NetModule& m) { m.records.extensions.emplace("nodot", json::Value(1)); }, "u",
       "REQUEST.RECORD.INVALID_EXTENSION: module contains an extension key that is not "
       "namespaced"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    NetModule target = held_module();
    // Taken before the working copy is made, so it shows the target as it was before any edit.
    const NetModule snapshot = target;
    WorkingCopy<BalancedNetwork> work = make_working_copy(target);
    work.module.value.make_mut().name = "changed";
    c.spoil(work.module);
    auto r = assemble_checked_balanced_network(std::move(work), Producer{}, entry(c.entry_id));
    EXPECT_EQ(failure(r), c.expected);
    // The copy was renamed to "changed" before the call failed. None of that may reach the target,
    // neither through the records nor through the value.
    EXPECT_TRUE(same_records(target, snapshot));
    EXPECT_TRUE(target.value.same_body(snapshot.value));
    EXPECT_EQ(target.value->name, "grid");
  }
}

TEST(CheckedRebuild, HistoryCapKeepsTheTargetsSourceMap) {
  // held_module already has the entry `parse-1`, so the loop starts at 1 and adds 65535 more to
  // reach the cap of 65536 exactly.
  NetModule target = held_module();
  for (std::size_t i = 1; i < kMaxHistoryEntries; ++i) {
    ASSERT_TRUE(push_history_entry(target, entry(numbered("h", i))).ok());
  }
  auto r = assemble_checked_balanced_network(make_working_copy(target), Producer{}, entry("u"));
  EXPECT_EQ(failure(r),
            "REQUEST.RECORD.TOO_LARGE: the module already holds the maximum 65536 history entries");
  // These are dropped on success, so they must not be cleared before the history cap has been
  // checked.
  EXPECT_EQ(target.records.source_map.size(), 1u);
  EXPECT_TRUE(target.records.retained_source);
}

TEST(CheckedRebuild, RelatedIdentitiesAndAnonymousDiagnostics) {
  NetModule target = NetModule::new_module(BalancedNetwork());
  target.diagnostics.push_back(diag());
  target.diagnostics.push_back(diag());
  // A diagnostic may name itself as related, and the two anonymous ones beside it do not count as
  // duplicates.
  target.diagnostics.push_back(*(diag("self").with_related(did("self"))));
  ASSERT_TRUE(
      assemble_checked_balanced_network(make_working_copy(target), Producer{}, entry("u")).ok());

  NetModule anonymous = NetModule::new_module(BalancedNetwork());
  auto related = diag();
  // with_related is called on the moved diagnostic and hands back a result, so the variable has to
  // be assigned again before it is used.
  related = *(std::move(related).with_related(did("first")));
  anonymous.diagnostics.push_back(std::move(related));
  // The only diagnostic here has no ID, so nothing in the module can answer to `first`.
  EXPECT_EQ(failure(assemble_checked_balanced_network(make_working_copy(anonymous), Producer{},
                                                      entry("u"))),
            "REQUEST.RECORD.INVALID_IDENTIFIER: diagnostic refers to unknown diagnostic `first`");
}

}  // namespace
}  // namespace kelvane::core::module
