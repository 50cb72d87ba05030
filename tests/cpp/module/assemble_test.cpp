/*
 * Checks that a module's records survive when its value is replaced, either by the assemble_module
 * functions or by merge_records_for_write. One helper fills a module with every kind of record;
 * the tests then convert it, compare the records with same_records, and look at indexes, sharing
 * and independence separately. The last test gives the merge a module with a duplicate source ID
 * and expects an error and an untouched input.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "prob/value/module_ops.hpp"

namespace kelvane::core::module {
namespace {

using namespace testing;
using prob::value::ModuleValue;
using tx::network::BalancedNetwork;

source::Source memory_source(std::string name, std::string bytes) {
  return *source::Source::from_memory(std::move(name), source::Bytes::copy_of(bytes));
}

// A module holding three sources, two source map entries, five diagnostics,
// four history entries, two extensions and a retained source.
template <class V>
Module<V> populated(V value) {
  // Sources go in first because the map entry and the diagnostics below refer to s1, s2 and s3 by
  // ID.
  Module<V> m = Module<V>::new_module(std::move(value));
  m.records.producer = Producer{"other-tool", "9.9"};
  for (const char* id : {"s1", "s2", "s3"}) EXPECT_TRUE(push_source(m, source(id, 100)).ok());
  EXPECT_TRUE(push_source_map_entry(
                  m, SourceMapEntry{"/buses/0", SourceRelation::Exact, {{sid("s1"), 0, 5}}})
                  .ok());
  EXPECT_TRUE(push_source_map_entry(m, SourceMapEntry{"", SourceRelation::Synthetic, {}}).ok());
  // Of the five diagnostics only d1 and d2 have an ID; the others exist to show that records
  // without one are carried too.
  EXPECT_TRUE(push_diagnostic(m, diag_with_span("d1", "s2", 10, 100)).ok());
  EXPECT_TRUE(push_diagnostic(m, diag()).ok());
  EXPECT_TRUE(push_diagnostic(m, diag("d2")).ok());
  EXPECT_TRUE(push_diagnostic(m, diag()).ok());
  EXPECT_TRUE(push_diagnostic(m, diag_with_span(std::nullopt, "s3", 0, 0)).ok());
  for (const char* id : {"h1", "h2", "h3", "h4"}) {
    auto e = HistoryEntry::add_loss(entry(id), "lost");
    EXPECT_TRUE(push_history_entry(m, std::move(*e)).ok());
  }
  // Inserted in reverse alphabetical order, so a test can tell key order from insertion order.
  EXPECT_TRUE(m.insert_extension("z.last", json::Value(2)).ok());
  EXPECT_TRUE(m.insert_extension("a.first", json::Value("x")).ok());
  m.records.retained_source = memory_source("case.m", "mpc");
  return m;
}

TEST(ModuleAssembly, CopiesEveryRecordInOrderAndSharesTheRetainedSource) {
  Module<ModuleValue> general = populated<ModuleValue>(BalancedNetwork("net", 100.0));
  // This refers to the network inside general, so general must outlive it.
  const BalancedNetwork& held = *general.value.get_if<BalancedNetwork>();

  auto typed = assemble_module_b(general, held);
  ASSERT_TRUE(typed.ok()) << failure(typed);
  // The body is expected to be shared with the original network, not merely equal to it.
  EXPECT_TRUE(typed->value.same_body(held));
  EXPECT_TRUE(same_records(*typed, general));
  EXPECT_EQ(typed->records.producer.name, "other-tool");
  EXPECT_EQ(typed->records.extensions.begin()->first, "a.first");
  // Comparing addresses rather than values proves that both modules point at the same retained
  // source.
  EXPECT_EQ(&typed->records.retained_source->kind(), &general.records.retained_source->kind());

  // And back into a general module: the records are those of the first.
  auto back = assemble_module_h(*typed, ModuleValue(typed->value));
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(same_records(*back, general));
  EXPECT_EQ(back->value.type_name(), "kelvane.BalancedNetwork");

  // Changing the new module leaves the source module as it was.
  ASSERT_TRUE(push_history_entry(*typed, entry("h5")).ok());
  ASSERT_TRUE(typed->insert_extension("b.new", json::Value(nullptr)).ok());
  // The counts are still the original four and two, so the record containers are copied and not
  // shared, unlike the retained source.
  EXPECT_EQ(general.records.history.size(), 4u);
  EXPECT_EQ(general.records.extensions.size(), 2u);
}

TEST(ModuleAssembly, EmptySourceModuleKeepsItsProducer) {
  Module<ModuleValue> general = Module<ModuleValue>::new_module(prob::instance::AcPfInstance{});
  // A producer set by hand makes sure the result takes it from the source module instead of
  // filling in the default of a new one.
  general.records.producer = Producer{"p", "1"};
  auto typed = assemble_module_d(general, prob::instance::AcPfInstance{});
  ASSERT_TRUE(typed.ok());
  EXPECT_EQ(typed->records.producer, (Producer{"p", "1"}));
  EXPECT_FALSE(typed->records.retained_source);
  EXPECT_TRUE(same_records(*typed, general));
}

TEST(RecordMerge, CarriesEveryRecordOfTheEmittedModule) {
  Module<ModuleValue> emitted = populated<ModuleValue>(BalancedNetwork());
  dist::model::MulticonductorNetwork network;
  auto merged = merge_records_for_write(network, emitted);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->value, network);
  EXPECT_TRUE(same_records(*merged, emitted));
  EXPECT_EQ(merged->records.producer.version, "9.9");
  // The indexes must be filled for the merged module as well: three sources, four history entries,
  // but only two of five diagnostics, since an entry needs an ID to be indexed.
  EXPECT_EQ(merged->records.source_index.size(), 3u);
  EXPECT_EQ(merged->records.diagnostic_index.size(), 2u);
  EXPECT_EQ(merged->records.history_index.size(), 4u);

  // Without a retained source the merge still succeeds and the result has none.
  emitted.records.retained_source.reset();
  auto unretained = merge_records_for_write(network, emitted);
  ASSERT_TRUE(unretained.ok());
  EXPECT_FALSE(unretained->records.retained_source);
}

TEST(RecordMerge, ABrokenModuleFailsAtItsFirstBreachAndStaysUnchanged) {
  Module<ModuleValue> emitted = populated<ModuleValue>(BalancedNetwork());
  // Writing to the vector directly leaves source_index unaware of the second s2, so the duplicate
  // comes to light only when the merge checks the records itself.
  emitted.records.sources.push_back(source("s2", 1));  // bypasses the push
  // The copy is taken after the duplicate is added, so the final comparison covers exactly the
  // state handed to the merge.
  const Module<ModuleValue> before = emitted;
  auto merged = merge_records_for_write(
      dist::model::MulticonductorNetwork(), emitted);
  EXPECT_EQ(failure(merged), "REQUEST.RECORD.DUPLICATE_ID: duplicate source ID `s2`");
  EXPECT_TRUE(same_records(emitted, before));
}

}  // namespace
}  // namespace kelvane::core::module
