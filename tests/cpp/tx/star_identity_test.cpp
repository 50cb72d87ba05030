/*
 * Checks how a network's three-winding transformers are turned into star buses and branches, how
 * records get their text ids, and how the small holder types behave. Most id checks work by
 * comparison: the same tables go through two routes, and `fill_component_ids_by_text` or a plain
 * standard library value supplies the expected answer. Networks are handles that share storage
 * until written, so many tests also look at the input afterwards to see that it kept its contents,
 * or that untouched tables are still shared. The random and large cases meet in
 * `expect_numbered_filling_matches`, and the reader-style cases in `expect_given_ids_match`, where
 * the order of calls matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/table/hash.hpp"
#include "core/memory/optional_box.hpp"
#include "core/memory/vector_box.hpp"
#include "tx/network/detailed.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/identity_by_text.hpp"
#include "tx/network/numbered_ids.hpp"
#include "tx/network/star.hpp"

namespace kelvane::tx::network {
namespace {

// Bus rows are appended in the order given and repeats are accepted, which the suffix tests rely
// on. The 100.0 is the base that later turns a magnetizing value of 0.01 into a shunt of 1.0.
BalancedNetwork with_buses(std::initializer_list<BusNumber> ids) {
  BalancedNetwork net("t", 100.0);
  for (BusNumber b : ids) net.make_mut().buses.mut().emplace_back().id = b;
  return net;
}

// Only the first winding gets a voltage, so a star bus showing 230.0 must have taken it from
// there. The record has no uid, so names built from it have to fall back on its table and row.
Transformer3W star_t3w(BusNumber a, BusNumber b, BusNumber c) {
  Transformer3W t;
  t.windings[0].bus = a;
  t.windings[1].bus = b;
  t.windings[2].bus = c;
  t.windings[0].nominal_kv = 230.0;
  return t;
}

TEST(StarExpansion, NoTransformersReturnsSameHandle) {
  auto net = with_buses({1, 2});
  // With nothing to expand, the result must be the very same body and not an equal copy, so a
  // caller pays nothing for the call.
  auto out = expand_three_winding_stars(net);
  EXPECT_TRUE(out.same_body(net));
}

TEST(StarExpansion, NumbersStarsAfterLargestBusSkippingOutOfService) {
  // The largest number is in the middle row. Numbering from the last row would give 3, which is
  // taken, while numbering from the largest gives 4 and 5.
  auto net = with_buses({1, 3, 2});
  auto a = star_t3w(1, 2, 3);
  a.uid = "T";
  a.name = "tx";
  a.mag_b = 0.01;
  // The first record has a uid, a name and a magnetizing value and the second has none of them, so
  // each output check below tells the two apart by row.
  net.make_mut().transformers_3w.mut() = {a, star_t3w(1, 2, 3)};
  auto out = expand_three_winding_stars(net);
  ASSERT_EQ(out->buses->size(), 5u);
  EXPECT_EQ((*out->buses)[3].id, 4u);
  EXPECT_EQ((*out->buses)[3].uid, "T");
  EXPECT_EQ((*out->buses)[3].name, "tx");
  EXPECT_EQ((*out->buses)[3].base_kv, 230.0);
  EXPECT_EQ((*out->buses)[4].id, 5u);
  // A transformer without a uid leaves its star bus without one too, although its branches are
  // still named by table and row, as in "transformers_3w:1/winding:1".
  EXPECT_FALSE((*out->buses)[4].uid);
  // Two transformers with three windings give six branches in transformer order: rows 0 to 2
  // belong to the first star and rows 3 to 5 to the second, so row 5 ends at bus 5.
  ASSERT_EQ(out->branches->size(), 6u);
  EXPECT_EQ((*out->branches)[0].uid, "T/winding:1");
  EXPECT_EQ((*out->branches)[2].uid, "T/winding:3");
  EXPECT_EQ((*out->branches)[3].uid, "transformers_3w:1/winding:1");
  EXPECT_EQ((*out->branches)[5].to, 5u);
  // Only the transformer with a nonzero magnetizing value adds a shunt: 0.01 times the base of 100
  // gives 1.0.
  ASSERT_EQ(out->shunts->size(), 1u);
  EXPECT_DOUBLE_EQ((*out->shunts)[0].b, 1.0);
  EXPECT_TRUE(out->transformers_3w->empty());
  // The input keeps its transformers and none of the new records.
  EXPECT_EQ(net->transformers_3w->size(), 2u);
  EXPECT_EQ(net->buses->size(), 3u);
  EXPECT_TRUE(net->branches->empty());
  // The expansion adds no loads, so that table must still share its storage with the input.
  EXPECT_TRUE(out->loads.same_storage(net->loads));

  // The earlier result `out` is already checked, so the input can be changed for a second run. A
  // skipped transformer uses up no number, so the remaining star is bus 4, yet its name keeps row
  // 1 because rows are counted over the whole table. With no magnetizing value left, no shunt is
  // added and that table stays shared.
  net.make_mut().transformers_3w.mut()[0].in_service = false;
  auto out2 = expand_three_winding_stars(net);
  ASSERT_EQ(out2->buses->size(), 4u);
  EXPECT_EQ((*out2->buses)[3].id, 4u);
  EXPECT_EQ((*out2->branches)[0].uid, "transformers_3w:1/winding:1");
  EXPECT_TRUE(out2->shunts.same_storage(net->shunts));
}

// A bus at the largest number leaves no id after it: the stars take the
// smallest free numbers (the expansion had ended the process).
TEST(StarExpansion, StarsTakeFreeNumbersWhenNoneFollowTheLargest) {
  // Flipping all the bits of zero gives the largest value the type holds, so adding one would wrap
  // around to 0.
  constexpr BusNumber top = ~BusNumber{0};
  auto net = with_buses({1, top, 2, 4});
  net.make_mut().transformers_3w.mut() = {star_t3w(1, 2, top), star_t3w(1, 2, 4)};
  auto out = expand_three_winding_stars(net);
  // The taken numbers are 1, 2, 4 and the top one. The first star therefore gets 3, and the second
  // must pass over both 3 and 4 to reach 5.
  ASSERT_EQ(out->buses->size(), 6u);
  EXPECT_EQ((*out->buses)[4].id, 3u);
  EXPECT_EQ((*out->buses)[5].id, 5u);
  EXPECT_EQ((*out->branches)[2].to, 3u);
  EXPECT_EQ((*out->branches)[5].to, 5u);
}

TEST(StarExpansion, ImpedancesScaleAndEmptyBusTable) {
  // No bus rows exist here, so the first star gets number 1 even though a winding also refers to
  // bus 1: numbers are chosen against the bus table and not against what the windings name.
  BalancedNetwork net("t", 100.0);
  auto t = star_t3w(1, 2, 3);
  // The three values are for winding pairs 1-2, 2-3 and 3-1. Each star arm is half of the two
  // pairs that touch it less the third: arm 1 has r = (1 + 3 - 2) / 2 = 1 and x = (4 + 8 - 6) / 2
  // = 3, arm 2 has 0 and 1, arm 3 has 2 and 5. Their base equals the network's, so no further
  // scaling enters these numbers.
  t.z = {Impedance{1.0, 4.0, 100.0}, Impedance{2.0, 6.0, 100.0}, Impedance{3.0, 8.0, 100.0}};
  t.mag_b = 0.01;
  net.make_mut().transformers_3w.mut().push_back(t);
  // In a normalized network the magnetizing value is carried over as it is, so the shunt is 0.01
  // here and not the 1.0 seen in the test with the default format.
  net.make_mut().source_format = SourceFormat::normalized;
  auto out = expand_three_winding_stars(net);
  EXPECT_EQ((*out->buses)[0].id, 1u);
  const auto& br = *out->branches;
  EXPECT_EQ(br[0].r, 1.0);
  EXPECT_EQ(br[0].x, 3.0);
  EXPECT_EQ(br[1].r, 0.0);
  EXPECT_EQ(br[1].x, 1.0);
  EXPECT_EQ(br[2].r, 2.0);
  EXPECT_EQ(br[2].x, 5.0);
  EXPECT_EQ(br[0].angmin, -360.0);
  EXPECT_EQ((*out->shunts)[0].b, 0.01);
}

TEST(ComponentIds, CheckedConstruction) {
  // The length limit includes its end: 65536 characters pass and 65537, tried next, do not.
  EXPECT_TRUE(ComponentId::create("bus", std::string(65536, 'a')).ok());
  // The explicit length 3 keeps the zero byte inside the string. Without it the constructor would
  // stop at that byte and give "a", which is valid, and the case would test nothing.
  for (std::string bad : {std::string(65537, 'a'), std::string(), std::string("a\0b", 3)}) {
    auto r = ComponentId::create("bus", bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), "VALIDATE.COMPONENT.INVALID_ID");
    EXPECT_EQ(r.error().principal()->message(),
              "a component type and local identity must both be nonempty and bounded");
  }
  EXPECT_EQ(ComponentId::create("bus", "7")->text(), "bus/7");
  // The joined text does not identify a pair uniquely, since both sides read "a/b/c". Equality and
  // hashing must therefore work on the two parts and not on `text()`.
  EXPECT_EQ(ComponentId::create("a/b", "c")->text(), ComponentId::create("a", "b/c")->text());
  EXPECT_EQ(ComponentId::from_strings("load", std::string("x"))->local_id(), "x");
  // A model type found once makes the identities its text makes, and
  // refuses the same local ids; a type the model lacks has no handle.
  for (std::string_view type : {"bus", "connectivity_node", "voltage_source_converter"}) {
    // The handle is looked up once per type and reused for each local id, so all three ways of
    // making an identity have to agree for the same two texts.
    const ComponentId::ModelType model = ComponentId::model_type(type);
    ASSERT_NE(model, nullptr) << type;
    for (std::string local : {std::string("7"), std::string(40, 'q'), std::string(65536, 'a')}) {
      const ComponentId from_text = *ComponentId::checked(type, local);
      EXPECT_EQ(*ComponentId::checked_owned(model, local), from_text);
      // This route returns an identity directly instead of an optional result, so it cannot report
      // a bad local id. It is used here only with texts that `checked` has already accepted.
      const ComponentId made = ComponentId::of_valid_part(model, local);
      EXPECT_EQ(made, from_text);
      EXPECT_EQ(made <=> from_text, std::strong_ordering::equal);
      EXPECT_EQ(ComponentIdHash{}(made), ComponentIdHash{}(from_text));
    }
    for (std::string bad : {std::string(65537, 'a'), std::string(), std::string("a\0b", 3)})
      EXPECT_FALSE(ComponentId::checked_owned(model, bad));
  }
  // The lookup must match the whole text: "buses" begins with the type "bus" but is not one.
  EXPECT_EQ(ComponentId::model_type("buses"), nullptr);
}

// Identities of the model's own types and of types read from input behave
// as the pair of texts they stand for: equality, order, hash, copies and
// moves.
TEST(ComponentIds, ModelAndInputTypesActAsTheirTexts) {
  // Many of these differ from another entry only in length, in case or in the last letter, such as
  // "bus", "bus_" and "bu". A lookup or comparison that stops early or looks only at length would
  // mix them up.
  const std::vector<std::string> types = {
      "bus",   "bus_",  "bu",        "switch",           "switcH", "connectivity_node",
      "Bus",   "zzz",   "a",         "voltage_level",    "voltage_levels", "transformer",
      "transformer_3w", "transformer_3", "equipment", "line_commutated_converter",
      "x",     "area",  "operational_limit_group", "operational_limit_grouq"};
  // Order is by text, so "10" comes before "2". The "a/b" entry contains the separator used by
  // `text()`, and the 40-letter entry is too long for a string's usual inline buffer.
  const std::vector<std::string> locals = {"1", "10", "2", "a/b", std::string(40, 'q')};
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<ComponentId> ids;
  for (const auto& t : types)
    for (const auto& l : locals) {
      // Both lists grow together, so index i means the same pair in each. With 20 types and 5
      // local texts there are 100 entries, and i / 5 gives the type.
      texts.emplace_back(t, l);
      ids.push_back(*ComponentId::checked(t, l));
    }
  // The hash of an identity is a function of its two texts alone.
  const auto two_string_hash = [](const std::pair<std::string, std::string>& p) {
    // The type's text is hashed with `std::hash` and the local text with `fold_text`; the two are
    // joined by XOR before the mix. An identity made from a model type and one made from input
    // must both reach this same value.
    return core::table::mix(core::table::fold_text(p.second) ^
                            std::hash<std::string>{}(p.first));
  };
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(ids[i].component_type(), texts[i].first);
    EXPECT_EQ(ids[i].local_id(), texts[i].second);
    EXPECT_EQ(ComponentIdHash{}(ids[i]), two_string_hash(texts[i]));
    for (std::size_t j = 0; j < ids.size(); ++j) {
      EXPECT_EQ(ids[i] == ids[j], texts[i] == texts[j]) << i << " " << j;
      // A pair compares its first text before its second, so this demands order by type first and
      // by local id only among equal types.
      EXPECT_EQ(ids[i] <=> ids[j], texts[i] <=> texts[j]) << i << " " << j;
    }
  }
  // Copies, moves and assignments keep the texts; a moved-from identity can
  // be assigned again.
  std::vector<ComponentId> copies = ids;
  std::vector<ComponentId> moved = std::move(copies);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // From here each object is reused on purpose: `a` is moved from and then assigned by copy, by
    // copy of a different identity, and by move, and `b` goes through the same in turn.
    ComponentId a = moved[i];
    ComponentId b = std::move(a);
    EXPECT_EQ(b, ids[i]);
    a = b;
    EXPECT_EQ(a, ids[i]);
    // Seven steps on always lands on another type, because each type fills only five entries, so
    // this assignment has to replace the type as well as the local text.
    a = ids[(i + 7) % ids.size()];
    EXPECT_EQ(a, ids[(i + 7) % ids.size()]);
    a = std::move(b);
    EXPECT_EQ(a, ids[i]);
    b = a;
    EXPECT_EQ(b.text(), texts[i].first + "/" + texts[i].second);
    // Self-assignment and swap.
    ComponentId& self = b;
    // Source and target are one object here. An assignment that let go of its old text before
    // taking the new one would lose the value.
    b = self;
    EXPECT_EQ(b, ids[i]);
    b = std::move(self);
    EXPECT_EQ(b, ids[i]);
    // Three steps on changes the local text each time but the type only sometimes: from entry 0 it
    // reaches "a/b" of the same type, from entry 2 it reaches "1" of the next.
    ComponentId c = ids[(i + 3) % ids.size()];
    std::swap(b, c);
    EXPECT_EQ(b, ids[(i + 3) % ids.size()]);
    EXPECT_EQ(c, ids[i]);
  }
  // Moved-from identities (a static type kept or the empty one taken, an
  // empty local text) compare, order and hash as the texts they keep.
  {
    std::vector<ComponentId> from;
    // A step of five takes each type once, with its local text "1".
    for (std::size_t i = 0; i < ids.size(); i += 5) {
      ComponentId a = ids[i];
      ComponentId taken = std::move(a);
      EXPECT_EQ(taken, ids[i]);
      // `a` has already been moved from, so this moves it a second time. The list holds what is
      // left after that, and such values must still be usable.
      from.push_back(std::move(a));
    }
    for (const ComponentId& x : from) {
      const std::pair<std::string, std::string> xt{x.component_type(), x.local_id()};
      EXPECT_EQ(ComponentIdHash{}(x), two_string_hash(xt));
      for (const ComponentId& y : from) {
        const std::pair<std::string, std::string> yt{y.component_type(), y.local_id()};
        EXPECT_EQ(x == y, xt == yt);
        EXPECT_EQ(x <=> y, xt <=> yt);
      }
      // Moved-from values are also compared with live ones, since both kinds could meet in one
      // sorted or hashed container.
      for (std::size_t j = 0; j < ids.size(); ++j) {
        EXPECT_EQ(x == ids[j], xt == texts[j]) << j;
        EXPECT_EQ(x <=> ids[j], xt <=> texts[j]) << j;
      }
    }
  }
  std::vector<ComponentId> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  // Sorting breaks the match between `texts` and `ids` by index, so this step has to stay after
  // every check that uses it.
  std::sort(texts.begin(), texts.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(sorted[i].component_type(), texts[i].first);
    EXPECT_EQ(sorted[i].local_id(), texts[i].second);
  }
}

// Copies hold one text between them, which outlives the identity it was
// made for; copies taken and dropped on several threads at once leave it
// whole (its count is shared between threads).
TEST(ComponentIds, CopiesShareOneTextAcrossThreads) {
  for (const std::string& local : {std::string("7"), std::string(100, 'n')}) {
    // Held in an optional so that the first owner can be destroyed by `reset()` while its copy
    // lives on.
    std::optional<ComponentId> made = ComponentId::checked("connectivity_node", local);
    const ComponentId copy = *made;
    const ComponentId input_type = *ComponentId::checked("read_type", local);
    const ComponentId input_copy = input_type;
    // Comparing addresses and not contents shows that the copies hold one shared string, for a
    // model type and for a type read from input alike.
    EXPECT_EQ(&copy.local_id(), &made->local_id());
    EXPECT_EQ(&input_copy.local_id(), &input_type.local_id());
    made.reset();
    EXPECT_EQ(copy.local_id(), local);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&copy, &input_type] {
        // Each thread keeps up to 64 copies and then drops them together, so counts rise and fall
        // in all four threads at once. Since 20000 is 312 times 64 plus 32, the last 32 are
        // dropped when the vector itself ends.
        std::vector<ComponentId> held;
        for (int i = 0; i < 20000; ++i) {
          held.push_back(i % 2 ? copy : input_type);
          if (held.size() == 64) held.clear();
        }
      });
    // The threads hold references to `copy` and `input_type`, so they must be joined before the
    // texts are checked and before those locals go out of scope.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(copy.text(), "connectivity_node/" + local);
    EXPECT_EQ(input_copy.text(), "read_type/" + local);
  }
}

// Texts are made side by side, many to a block: identities made on
// threads that have ended, past several blocks, dropped out of order and
// on other threads, keep their texts (short and long) whole.
TEST(ComponentIds, TextsOutliveTheThreadsAndBlocksTheyWereMadeIn) {
  constexpr int kThreads = 3, kEach = 5000;
  // Thread and index make each text unique, as in "1-4", and every third one gets 40 more letters
  // so that short and long texts lie mixed.
  auto local = [](int t, int i) {
    std::string s = std::to_string(t) + "-" + std::to_string(i);
    if (i % 3 == 0) s += std::string(40, 'x');
    return s;
  };
  // Sized before the threads start. Each thread appends only to its own inner vector and the outer
  // one never grows, so no lock is needed.
  std::vector<std::vector<ComponentId>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&made, &local, t] {
      for (int i = 0; i < kEach; ++i)
        made[t].push_back(*ComponentId::checked(i % 2 ? "bus" : "read_type", local(t, i)));
    });
  for (std::thread& th : threads) th.join();
  // Every other identity dropped here; the rest handed to threads of their
  // own, which check and drop them in reverse.
  std::vector<std::vector<ComponentId>> kept(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Odd positions were made with type "bus" and even ones with "read_type", so just the "bus"
    // identities survive. Clearing `made[t]` afterwards drops the even ones and leaves the copies
    // in `kept` as the only holders of their texts.
    for (int i = 1; i < kEach; i += 2) kept[t].push_back(made[t][i]);
    made[t].clear();
  }
  // Whole ints and not a `std::vector<bool>`, whose elements may share a word: each thread writes
  // its own element without a lock.
  std::vector<int> wrong(kThreads, 0);
  threads.clear();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&kept, &wrong, &local, t] {
      // `kept[t]` holds indices 1, 3, up to 4999, so walking down from 4999 matches `back()` at
      // each step. This needs `kEach` to be even; with an odd count the loop would start on an
      // index that was not kept.
      for (int i = kEach - 1; i >= 1; i -= 2) {
        if (kept[t].back().text() != "bus/" + local(t, i)) ++wrong[t];
        kept[t].pop_back();
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// Every component type the model and its readers name has a static entry
// holding its text.
TEST(ComponentIds, ModelTypeConstantsHaveStaticEntries) {
  const std::string_view types[] = {
      kBusType, kLoadType, kShuntType, kStaticVarCompensatorType, kBranchType, kSwitchType,
      kGeneratorType, kStorageType, kHvdcType, kTransformer3WType, kAreaType,
      // Substation topology and the converters CGMES and IIDM read.
      "substation", "voltage_level", "connectivity_node", "busbar_section",
      "voltage_source_converter", "line_commutated_converter", "dc_line_container"};
  for (std::string_view t : types) {
    // The assertion stops the test on a missing entry, because the next lines read through the
    // pointer.
    const detail::ComponentTypeEntry* e = detail::model_component_type(t);
    ASSERT_NE(e, nullptr) << t;
    EXPECT_EQ(e->text, t);
    // The entry keeps a ready hash of its text. The standard makes `std::hash` agree between a
    // string and a view of the same characters, so this value can stand in for hashing the type as
    // a string.
    EXPECT_EQ(e->hash, std::hash<std::string_view>{}(t));
    // `kInputRank` is kept for types that came from input, so a model type carrying it could not
    // be told from those by rank.
    EXPECT_NE(e->rank, detail::ComponentTypeEntry::kInputRank) << t;
  }
  // One near miss is a letter too long, the other has the right length but a different last
  // letter, so neither a prefix test nor a length test is enough.
  EXPECT_EQ(detail::model_component_type("voltage_source_converters"), nullptr);
  EXPECT_EQ(detail::model_component_type("voltage_source_convertes"), nullptr);
}

TEST(ComponentIds, FillFollowsTableOrderAndSharedCounters) {
  auto net = with_buses({1, 2});
  auto& body = net.make_mut();
  for (int i = 0; i < 2; ++i) {
    auto& br = body.branches.mut().emplace_back();
    br.from = 1;
    br.to = 2;
  }
  // Loads are filled before generators whatever the order of these calls, so the load at bus 2
  // gets "bus-2" and the generator there gets "bus-2-2".
  body.loads.mut().emplace_back().bus = 2;
  body.generators.mut().emplace_back().bus = 2;
  auto& sh = body.shunts.mut().emplace_back();
  // Bus 5 has no row in the table, which does not prevent naming. The shunt already owns "bus-5",
  // so the load at the same bus has to move on to "bus-5-2".
  sh.bus = 5;
  sh.uid = "bus-5";
  body.loads.mut().emplace_back().bus = 5;
  auto& area = body.areas.mut().emplace_back();
  area.number = 1;

  // This handle shares its body with `net` until the filling writes. It later shows that the
  // filling worked on a copy and left this network without generated ids.
  BalancedNetwork before = net;
  fill_component_ids(net);
  EXPECT_EQ((*net->buses)[0].uid, "1");
  EXPECT_EQ((*net->buses)[1].uid, "2");
  EXPECT_EQ((*net->loads)[0].uid, "bus-2");
  EXPECT_EQ((*net->loads)[1].uid, "bus-5-2");
  EXPECT_EQ((*net->branches)[0].uid, "1-2");
  EXPECT_EQ((*net->branches)[1].uid, "1-2-2");
  EXPECT_EQ((*net->generators)[0].uid, "bus-2-2");
  // Areas are not given ids, so this one stays unnamed and its table stays shared.
  EXPECT_FALSE((*net->areas)[0].uid);
  // The set lists generated texts only, in text order: "bus-5" is absent because it came with the
  // shunt, and "1-2-2" stands before "2".
  EXPECT_EQ(std::vector<std::string>(net->generated_uids->begin(), net->generated_uids->end()),
            (std::vector<std::string>{"1", "1-2", "1-2-2", "2", "bus-2", "bus-2-2", "bus-5-2"}));
  // The only shunt was already named, so its table had no reason to be copied.
  EXPECT_TRUE(net->shunts.same_storage(before->shunts));
  EXPECT_TRUE(net->areas.same_storage(before->areas));
  EXPECT_TRUE(before->generated_uids->empty());

  // A second pass changes nothing and copies nothing.
  BalancedNetwork again = net;
  fill_component_ids(again);
  EXPECT_TRUE(again.same_body(net));
}

TEST(ComponentIds, SuffixesSkipTakenTexts) {
  // Number 7 appears twice, so the second row becomes "7-2".
  auto net = with_buses({7, 7, 1, 2});
  auto& body = net.make_mut();
  // A bus now holds the text that a branch from 1 to 2 would get, so ids must be unique across
  // tables and not just within one.
  body.buses.mut()[2].uid = "1-2";
  auto& br = body.branches.mut().emplace_back();
  br.from = 1;
  br.to = 2;
  auto& br2 = body.branches.mut().emplace_back();
  br2.from = 1;
  br2.to = 2;
  // Its plain text would be "1-2-2", which the first branch has already received as a suffixed
  // form of "1-2". It therefore becomes "1-2-2-2": generated texts block later ones just as given
  // texts do.
  body.transformers_3w.mut().push_back(star_t3w(1, 2, 2));
  fill_component_ids(net);
  EXPECT_EQ((*net->buses)[0].uid, "7");
  EXPECT_EQ((*net->buses)[1].uid, "7-2");
  EXPECT_EQ((*net->branches)[0].uid, "1-2-2");
  EXPECT_EQ((*net->branches)[1].uid, "1-2-3");
  EXPECT_EQ((*net->transformers_3w)[0].uid, "1-2-2-2");
}

// The numbered id filling against the general filling by text.
std::vector<std::string> numbered_uids_of(const auto& rows) {
  std::vector<std::string> out;
  // An unnamed row shows up as a marker in the list, so a uid that was never filled differs from
  // one filled with an empty text, and a failure shows which row it was.
  for (const auto& r : rows) out.push_back(r.uid ? *r.uid : std::string("<none>"));
  return out;
}

// Both copies start from one body and each filling writes to its own, so neither sees the other's
// ids. Rows are compared table by table, so a mismatch is reported in the table where it occurs.
void expect_numbered_filling_matches(const BalancedNetwork& original, const std::string& what) {
  BalancedNetwork numbered = original;
  BalancedNetwork general = original;
  fill_component_ids(numbered);
  fill_component_ids_by_text(general);
  EXPECT_EQ(numbered_uids_of(*numbered->buses), numbered_uids_of(*general->buses)) << what;
  EXPECT_EQ(numbered_uids_of(*numbered->loads), numbered_uids_of(*general->loads)) << what;
  EXPECT_EQ(numbered_uids_of(*numbered->shunts), numbered_uids_of(*general->shunts)) << what;
  EXPECT_EQ(numbered_uids_of(*numbered->static_var_compensators),
            numbered_uids_of(*general->static_var_compensators))
      << what;
  EXPECT_EQ(numbered_uids_of(*numbered->branches), numbered_uids_of(*general->branches)) << what;
  EXPECT_EQ(numbered_uids_of(*numbered->switches), numbered_uids_of(*general->switches)) << what;
  EXPECT_EQ(numbered_uids_of(*numbered->generators), numbered_uids_of(*general->generators)) << what;
  EXPECT_EQ(numbered_uids_of(*numbered->storage), numbered_uids_of(*general->storage)) << what;
  EXPECT_EQ(numbered_uids_of(*numbered->hvdc), numbered_uids_of(*general->hvdc)) << what;
  EXPECT_EQ(numbered_uids_of(*numbered->transformers_3w), numbered_uids_of(*general->transformers_3w)) << what;
  // The set is checked in three ways: by its own equality, by the order in which it yields texts,
  // and further down by looking up each text. Agreement in one does not prove the others.
  EXPECT_TRUE(*numbered->generated_uids == *general->generated_uids) << what;
  EXPECT_EQ(std::vector<std::string>(numbered->generated_uids->begin(),
                                     numbered->generated_uids->end()),
            std::vector<std::string>(general->generated_uids->begin(),
                                     general->generated_uids->end()))
      << what;
  // Filling ids must treat the validated mark alike on both routes.
  EXPECT_EQ(numbered.validated(), general.validated()) << what;
  for (std::string_view t : *general->generated_uids)
    EXPECT_TRUE(numbered->generated_uids->contains(t)) << what << ": " << t;
}

// Bus numbers whose texts are prefixes of one another (1, 10, 100, 1000),
// numbers up to 19 digits and past them, records at unknown buses, parallel
// branches and links (up to 25 of one pair, so "-10" sorts before "-2"),
// many generators at one bus beside its load and shunt, empty tables,
// records already named (first in their table or past it), repeated bus
// numbers and three-winding transformers (the last three take the general
// road).
TEST(NumberedIds, MatchTheFillingByText) {
  // A fixed seed with plain remainders, and no library distributions, gives the same draws on each
  // platform, so a failing round number can be run again.
  std::mt19937_64 rng(20261218);
  const std::vector<std::uint64_t> special = {0,
                                              1,
                                              2,
                                              10,
                                              12,
                                              100,
                                              120,
                                              1000,
                                              1001,
                                              9999999999999999999ULL,
                                              999999999999999999ULL,
                                              1000000000000000000ULL,
                                              10000000000000000000ULL,
                                              18446744073709551615ULL};
  for (int round = 0; round < 300; ++round) {
    NetworkBody body;
    std::vector<std::uint64_t> numbers;
    const int nbus = static_cast<int>(rng() % 40);
    auto pick_number = [&]() -> std::uint64_t {
      switch (rng() % 6) {
        case 0:
          // The last two special values have 20 digits. They can be drawn only when the round is a
          // multiple of 3, so the other rounds stay within 19 digits.
          return special[rng() % (round % 3 == 0 ? special.size() : special.size() - 2)];
        case 1:
          return rng() % 12;
        case 2:
          return rng() % 200;
        default:
          return rng() % 100000;
      }
    };
    std::vector<Bus> buses;
    for (int i = 0; i < nbus; ++i) {
      std::uint64_t id = pick_number();
      bool seen = false;
      for (std::uint64_t n : numbers) seen = seen || n == id;
      if (seen && round % 7 != 0) continue;  // repeats only now and then
      numbers.push_back(id);
      buses.emplace_back().id = id;
    }
    auto some_bus = [&]() -> std::uint64_t {
      // The emptiness test has to come first, as the last line would otherwise take a remainder by
      // zero. One draw in ten ignores the table and may name a bus that has no row.
      if (numbers.empty() || rng() % 10 == 0) return pick_number();
      return numbers[rng() % numbers.size()];
    };
    const int heavy = static_cast<int>(rng() % 30);
    std::vector<Load> loads;
    std::vector<Shunt> shunts;
    std::vector<Generator> gens;
    std::vector<Storage> storage;
    std::vector<StaticVarCompensator> svcs;
    std::vector<Branch> branches;
    std::vector<Switch> switches;
    std::vector<Hvdc> links;
    for (int i = 0, n = static_cast<int>(rng() % 20); i < n; ++i) loads.emplace_back().bus = some_bus();
    for (int i = 0, n = static_cast<int>(rng() % 10); i < n; ++i) shunts.emplace_back().bus = some_bus();
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) svcs.emplace_back().bus = some_bus();
    // One bus is picked to carry every second generator. With the largest count, 29, that puts at
    // least 14 there and takes the suffixes into two digits.
    const std::uint64_t crowded = some_bus();
    for (int i = 0; i < heavy; ++i) gens.emplace_back().bus = i % 2 ? crowded : some_bus();
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) storage.emplace_back().bus = some_bus();
    // This one pair is shared by the odd-numbered branches, by all switches and by the
    // odd-numbered links, so its count has to run on across three tables.
    const std::uint64_t f = some_bus(), t = some_bus();
    for (int i = 0, n = static_cast<int>(rng() % 50); i < n; ++i) {
      Branch& b = branches.emplace_back();
      b.from = i % 2 ? f : some_bus();
      b.to = i % 2 ? t : some_bus();
    }
    for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) {
      Switch& s = switches.emplace_back();
      s.from = f;
      s.to = t;
    }
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
      Hvdc& h = links.emplace_back();
      h.from = i % 2 ? f : some_bus();
      h.to = i % 2 ? t : some_bus();
    }
    // The first load gets the very text that a second record at its bus would be given, so the
    // filling has to step past a suffix that is already taken.
    if (round % 11 == 5 && !loads.empty()) loads[0].uid = "bus-" + std::to_string(loads[0].bus) + "-2";
    // Named past the first record, once earlier records and tables have
    // been given texts.
    if (round % 11 == 8 && branches.size() > 1)
      branches.back().uid = std::to_string(branches[0].from) + "-" + std::to_string(branches[0].to);
    if (round % 13 == 6) {
      Transformer3W& x = body.transformers_3w.mut().emplace_back();
      x.windings[0].bus = f;
      x.windings[1].bus = t;
      x.windings[2].bus = 2;
    }
    // The vectors are emptied by these moves, so every change to single records has to come before
    // this point.
    body.buses = Table<Bus>(std::move(buses));
    body.loads = Table<Load>(std::move(loads));
    body.shunts = Table<Shunt>(std::move(shunts));
    body.static_var_compensators = Table<StaticVarCompensator>(std::move(svcs));
    body.generators = Table<Generator>(std::move(gens));
    body.storage = Table<Storage>(std::move(storage));
    body.branches = Table<Branch>(std::move(branches));
    body.switches = Table<Switch>(std::move(switches));
    body.hvdc = Table<Hvdc>(std::move(links));
    BalancedNetwork net(std::move(body));
    // Marking only the even rounds lets the comparison of the validated flag see both values.
    if (round % 2 == 0) net.mark_validated();
    expect_numbered_filling_matches(net, "round " + std::to_string(round));
  }
}

// Thousands of buses: ranks, buckets and the set's index at size, with the
// tiled bus numbering of large cases (copies shifted by 100000).
TEST(NumberedIds, MatchTheFillingByTextAtSize) {
  NetworkBody body;
  std::vector<Bus> buses;
  std::vector<Load> loads;
  std::vector<Generator> gens;
  std::vector<Branch> branches;
  for (std::uint64_t copy = 0; copy < 4; ++copy)
    for (std::uint64_t i = 1; i <= 3000; ++i) {
      // Numbers run from 1 to 3000, then from 100001 and so on, which makes 12000 buses with wide
      // gaps between the blocks.
      const std::uint64_t id = copy * 100000 + i;
      buses.emplace_back().id = id;
      if (i % 2) loads.emplace_back().bus = id;
      if (i % 5 == 0) gens.emplace_back().bus = id;
      // Multiples of 15 are also multiples of 5, so those buses get two generators and need a
      // suffix.
      if (i % 15 == 0) gens.emplace_back().bus = id;
      Branch& b = branches.emplace_back();
      b.from = id;
      // The remainder lies between 0 and 2999, so the target is always one of the 3000 buses of
      // the same block: for i = 3000 it is 0 + 1 = 1.
      b.to = copy * 100000 + (i * 7) % 3000 + 1;
      // `b` refers to an element of the vector being grown. `push_back` must cope with that, but
      // the reference may dangle afterwards, so it is not used again in this pass.
      if (i % 9 == 0) branches.push_back(b);
    }
  body.buses = Table<Bus>(std::move(buses));
  body.loads = Table<Load>(std::move(loads));
  body.generators = Table<Generator>(std::move(gens));
  body.branches = Table<Branch>(std::move(branches));
  expect_numbered_filling_matches(BalancedNetwork(std::move(body)), "tiled");
}

using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The ids NumberedIds gives a network as a reader would (each record as it
// is appended, the buses first), against the filling by text of the same
// tables.
void expect_given_ids_match(const std::vector<std::uint64_t>& numbers, const Pairs& branch_ends,
                            const Pairs& link_ends, const std::string& what,
                            const Pairs& switch_ends = {}) {
  // The same records are named twice: once by text from copies of the plain vectors, once by
  // `NumberedIds` writing into the originals. The first must be set up before the second starts,
  // or the expected side would begin with uids already filled.
  NumberedIds ids;
  std::vector<Bus> buses;
  std::vector<Branch> branches;
  std::vector<Hvdc> links;
  std::vector<Switch> switches;
  for (auto [f, t] : switch_ends) {
    Switch& s = switches.emplace_back();
    s.from = f;
    s.to = t;
  }
  for (std::uint64_t v : numbers) buses.emplace_back().id = v;
  for (auto [f, t] : branch_ends) {
    Branch& b = branches.emplace_back();
    b.from = f;
    b.to = t;
  }
  for (auto [f, t] : link_ends) {
    Hvdc& h = links.emplace_back();
    h.from = f;
    h.to = t;
  }
  NetworkBody plain;
  plain.buses = Table<Bus>(std::vector<Bus>(buses));
  plain.branches = Table<Branch>(std::vector<Branch>(branches));
  plain.hvdc = Table<Hvdc>(std::vector<Hvdc>(links));
  plain.switches = Table<Switch>(std::vector<Switch>(switches));
  BalancedNetwork general(std::move(plain));
  fill_component_ids_by_text(general);

  // Bus ids are given first and closed with `buses_done()` before any pair is named, which is the
  // order a reader would follow.
  for (Bus& b : buses) ids.bus(b.id, b.uid);
  ids.buses_done();
  for (Branch& b : branches) ids.branch(b.from, b.to, b.uid);
  for (Hvdc& h : links) ids.hvdc(h.from, h.to, h.uid);
  // Switches are passed in after the links, yet the expected texts count them before the links.
  // With a branch, a switch and a link all from 1 to 2, the branch is "1-2", the switch "1-2-2"
  // and the link "1-2-3", so a link's suffix depends on switches that are reported later.
  for (Switch& s : switches) ids.switch_between(s.from, s.to, s.uid);
  // A failed ASSERT returns from this helper only and not from the calling test, so the remaining
  // cases still run. It also requires the helper to return void.
  ASSERT_TRUE(ids.sound()) << what;
  NetworkBody body;
  body.buses = Table<Bus>(std::move(buses));
  body.branches = Table<Branch>(std::move(branches));
  body.hvdc = Table<Hvdc>(std::move(links));
  body.switches = Table<Switch>(std::move(switches));
  BalancedNetwork given(std::move(body));
  // `finish` needs the complete network, so it runs after all four tables have been moved in. The
  // comparisons below read the rows only once it has succeeded.
  ASSERT_TRUE(ids.finish(given)) << what;
  EXPECT_TRUE(given.ids_given()) << what;

  EXPECT_EQ(numbered_uids_of(*given->buses), numbered_uids_of(*general->buses)) << what;
  EXPECT_EQ(numbered_uids_of(*given->branches), numbered_uids_of(*general->branches)) << what;
  EXPECT_EQ(numbered_uids_of(*given->hvdc), numbered_uids_of(*general->hvdc)) << what;
  EXPECT_EQ(numbered_uids_of(*given->switches), numbered_uids_of(*general->switches)) << what;
  EXPECT_EQ(std::vector<std::string>(given->generated_uids->begin(), given->generated_uids->end()),
            std::vector<std::string>(general->generated_uids->begin(),
                                     general->generated_uids->end()))
      << what;
}

// Repeated pairs counted across branches and links: a bus starting several
// pairs (its first one repeated after others, or at once), pairs and their
// reverses, a bus's pair to itself, and bus numbers in steps, spread out
// (as bits) and far apart (hashed).
TEST(NumberedIdsGiven, RepeatedPairsCountLikeTheFillingByText) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> numbers;
    Pairs branches;
    Pairs links;
  };
  // In the first case the expected texts are "1-2", "1-3", "1-2-2", "2-1", "1-3-2" and "1-2-3": a
  // pair and its reverse count apart. In "to itself" the branches give "4-4", "4-9" and "4-4-2",
  // and the link goes on with "4-4-3".
  const std::vector<Case> cases = {
      {"first pair again after others", {1, 2, 3}, {{1, 2}, {1, 3}, {1, 2}, {2, 1}, {1, 3}, {1, 2}}, {}},
      {"one pair at once", {5, 6, 7}, {{5, 7}, {5, 7}, {5, 7}, {6, 7}}, {}},
      {"links after branches", {1, 2, 3}, {{1, 2}, {2, 3}}, {{1, 2}, {2, 3}, {2, 3}, {3, 1}}},
      {"links only", {1, 2}, {}, {{2, 1}, {2, 1}}},
      {"to itself", {4, 9}, {{4, 4}, {4, 9}, {4, 4}}, {{4, 4}}},
      {"spread out", {10, 3, 700, 12}, {{700, 3}, {3, 700}, {700, 3}, {10, 12}, {700, 12}}, {}},
      {"far apart",
       {1, 10000000000ULL, 5000000000000ULL},
       {{10000000000ULL, 1}, {1, 5000000000000ULL}, {10000000000ULL, 1}},
       {{1, 5000000000000ULL}}},
  };
  for (const Case& c : cases) expect_given_ids_match(c.numbers, c.branches, c.links, c.what);

  // Switches count their pairs after the branches' and before the links'.
  expect_given_ids_match({1, 2, 3}, {{1, 2}, {2, 3}}, {{1, 2}, {3, 2}}, "switches",
                         {{1, 2}, {2, 3}, {2, 3}, {3, 2}, {1, 3}});
  // Without branches or links the expected texts are "8-7", "8-7-2" and "7-7".
  expect_given_ids_match({7, 8}, {}, {}, "switches only", {{8, 7}, {8, 7}, {7, 7}});

  // Thirty parallel branches from every bus of a long table ("-10" sorts
  // before "-2"), each bus's pairs interleaved with the next bus's.
  std::vector<std::uint64_t> numbers;
  Pairs many;
  for (std::uint64_t i = 1; i <= 300; ++i) numbers.push_back(i);
  for (int k = 0; k < 30; ++k)
    for (std::uint64_t i = 1; i <= 300; i += 2) {
      // Each pass visits all buses once before any pair comes round again, so counts for many
      // buses are open at the same time. In total 30 passes over 150 values of i, two branches
      // each, give 9000 branches.
      many.push_back({i, i + 1});
      // Even buses split their thirty branches: 10 go back to the bus before them and 20 go to bus
      // 1. For i = 1 both targets are bus 1, so the pair 2-1 alone takes all thirty.
      many.push_back({i + 1, k % 3 == 0 ? i : 1});
    }
  expect_given_ids_match(numbers, many, {}, "parallel at size");
}

}  // namespace
}  // namespace kelvane::tx::network

// The compact optional holders of the network records: each must act as the
// std::optional it stands for.

namespace net = kelvane::tx::network;
using kelvane::core::memory::OptionalBox;

namespace {

// The result is dereferenced without a test, so both texts must be ones that `checked` accepts.
net::ComponentId holder_id(std::string_view type, std::string_view local) {
  return *net::ComponentId::checked(type, local);
}

// Absent, model types and types read from input (which the identity owns),
// with local texts short and long enough to leave the string's own buffer.
std::vector<std::optional<net::ComponentId>> holder_id_cases() {
  const std::string long_local(40, 'x');
  return {std::nullopt,
          holder_id("bus", "1"),
          holder_id("bus", long_local),
          holder_id("terminal", "1"),
          holder_id("custom_kind", "1"),
          holder_id("custom_kind", long_local),
          holder_id("another_kind", "1")};
}

}  // namespace

TEST(OptionalComponentId, ComparesAndOrdersAsStdOptional) {
  const auto cases = holder_id_cases();
  // The seven states are paired with each other and with themselves, 49 pairs in all, so equal
  // values held by separate objects are compared too.
  for (const auto& a : cases) {
    for (const auto& b : cases) {
      const net::OptionalComponentId oa(a), ob(b);
      EXPECT_EQ(oa == ob, a == b);
      // `std::optional` puts an absent value before any present one, and the compact holder must
      // follow that as well as the order among present values.
      EXPECT_EQ(oa <=> ob, a <=> b);
      EXPECT_EQ(oa == std::nullopt, a == std::nullopt);
      // Against std::optional itself, either way round.
      EXPECT_EQ(oa == b, a == b);
      EXPECT_EQ(b == oa, b == a);
      EXPECT_EQ(oa <=> b, a <=> b);
      EXPECT_EQ(b <=> oa, b <=> a);
      // Only a present value can be dereferenced. The left side may still be absent, which then
      // has to compare as unequal and smaller.
      if (b) {
        EXPECT_EQ(oa == *b, a == *b);
        EXPECT_EQ(oa <=> *b, a <=> *b);
      }
    }
  }
}

TEST(OptionalComponentId, CopiesMovesAndAssignsEveryStatePair) {
  const auto cases = holder_id_cases();
  for (const auto& a : cases) {
    for (const auto& b : cases) {
      // Each form of assignment starts from a new holder in state `a`, because the one before it
      // has already been turned into `b`. This makes absent to present, present to absent and
      // present to present all occur for each form.
      net::OptionalComponentId x(a);
      const net::OptionalComponentId y(b);
      x = y;  // copy over any state, owned entries included
      EXPECT_EQ(std::optional<net::ComponentId>(x), b);
      net::OptionalComponentId z(a);
      // The right side is a temporary, so this uses assignment by move where the case above used
      // assignment by copy.
      z = net::OptionalComponentId(b);
      EXPECT_EQ(std::optional<net::ComponentId>(z), b);
      net::OptionalComponentId w(a);
      w = b;  // from std::optional
      EXPECT_EQ(w.has_value(), b.has_value());
      EXPECT_EQ(std::optional<net::ComponentId>(w), b);
      if (b) {
        net::OptionalComponentId v(a);
        v = *b;
        EXPECT_EQ(*v, *b);
        EXPECT_EQ(v.value().text(), b->text());
      }
      net::OptionalComponentId moved(a);
      net::OptionalComponentId to(std::move(moved));
      EXPECT_EQ(std::optional<net::ComponentId>(to), a);
      // As with std::optional, a moved-from value keeps its presence.
      EXPECT_EQ(moved.has_value(), a.has_value());
      // `to` may be in any of the states here, so resetting must work both on an absent holder and
      // on one whose identity owns its type text.
      to.reset();
      EXPECT_FALSE(to.has_value());
      EXPECT_EQ(to, net::OptionalComponentId());
      // The const reference makes this a copy of an object onto itself, which must not release the
      // value first.
      const net::OptionalComponentId& self = x;
      x = self;
      EXPECT_EQ(std::optional<net::ComponentId>(x), b);
    }
  }
  const net::OptionalComponentId none;
  EXPECT_THROW((void)none.value(), std::bad_optional_access);
  EXPECT_EQ(none.value_or(holder_id("bus", "7")).text(), "bus/7");
}

TEST(OptionalBox, ActsAsAnOptionalWithDeepCopies) {
  OptionalBox<net::BranchSolution> a;
  EXPECT_FALSE(a.has_value());
  EXPECT_TRUE(a == std::nullopt);
  EXPECT_THROW((void)a.value(), std::bad_optional_access);
  // The fallback is returned while the box stays empty, so the next assignment still starts from
  // an absent state.
  EXPECT_EQ(a.value_or(net::BranchSolution{1, 2, 3, 4}).qt, 4.0);

  a = {1.0, 2.0, 3.0, 4.0};
  OptionalBox<net::BranchSolution> b = a;
  // Writing through `b` must not reach `a`: a copied box owns its own value and does not share it.
  b->pf = 9.0;
  EXPECT_EQ(a->pf, 1.0);
  EXPECT_FALSE(a == b);
  b = a;
  EXPECT_TRUE(a == b);
  const OptionalBox<net::BranchSolution>& self = b;
  b = self;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == (net::BranchSolution{1.0, 2.0, 3.0, 4.0}));

  // Assignment from std::optional either way, and back.
  b = std::optional<net::BranchSolution>();
  EXPECT_FALSE(b);
  b = std::optional<net::BranchSolution>(net::BranchSolution{5, 6, 7, 8});
  EXPECT_EQ(std::optional<net::BranchSolution>(b)->pt, 7.0);
  // The box was holding 5, 6, 7, 8. `emplace()` without arguments has to replace these with a
  // default record and not keep the old contents.
  b.emplace();
  EXPECT_EQ(*b, net::BranchSolution{});
  b = std::nullopt;
  EXPECT_FALSE(b.has_value());
  // Here `a` still holds a value and `b` is absent; after the reset below both are absent and must
  // compare equal.
  EXPECT_FALSE(a == b);
  a.reset();
  EXPECT_TRUE(a == b);
  // Against std::optional either way round, absent ones included.
  const std::optional<net::BranchSolution> none, some(net::BranchSolution{1, 2, 3, 4});
  EXPECT_TRUE(a == none);
  EXPECT_TRUE(none == a);
  EXPECT_FALSE(a == some);
  a = some;
  EXPECT_TRUE(a == some);
  EXPECT_TRUE(some == a);
  EXPECT_FALSE(a == none);
}

// Each of `sets` changes a record made from `base` so that it compares
// unequal, and copies and assignments carry the change both ways.
template <class Record>
void expect_every_member_seen(const Record& base, const std::vector<void (*)(Record&)>& sets) {
  // A member forgotten in the record's equality fails the first check, since the changed record
  // would still look like `base`. One forgotten in copying fails the second, and one forgotten in
  // assignment fails the last two.
  for (const auto set : sets) {
    // Starting from `base` each time leaves exactly one change in place, so one member cannot hide
    // that another is ignored.
    Record b = base;
    set(b);
    EXPECT_FALSE(b == base);
    Record c = b;
    EXPECT_TRUE(c == b);
    c = base;
    EXPECT_TRUE(c == base);
    EXPECT_FALSE(c == b);
  }
}

TEST(OptionalBox, RecordEqualityAndCopiesSeeEveryBoxedMember) {
  net::Branch base;
  base.from = 1;
  base.to = 2;
  // Each lambda covers one member, so a boxed member added to the record is checked only once it
  // has an entry in this list.
  expect_every_member_seen<net::Branch>(
      base, {
                [](net::Branch& b) { b.name = "line"; },
                [](net::Branch& b) { b.charging = net::BranchCharging{0, 0.1, 0, 0.1}; },
                [](net::Branch& b) { b.current_ratings = net::BranchCurrentRatings{1, 2, 3}; },
                [](net::Branch& b) { b.control.emplace().tap_max = 1.1; },
                [](net::Branch& b) { b.solution = net::BranchSolution{1, 2, 3, 4}; },
            });
  net::Branch t = base;
  t.control.emplace().tap_max = 1.1;
  net::Branch u = t;
  // Changing the control of the copied record must leave the first one at 1.1, so a copy of the
  // record also copies what its boxes hold.
  u.control->tap_max = 1.2;
  EXPECT_EQ(t.control->tap_max, 1.1);

  net::Generator g;
  net::Generator h = g;
  h.active_power_control.emplace().participate = true;
  EXPECT_FALSE(g == h);
  g = h;
  EXPECT_TRUE(g == h);
}

TEST(VectorBox, ActsAsAVectorWithDeepCopies) {
  using kelvane::core::memory::VectorBox;
  using Names = std::vector<std::string>;
  // Each state with the vector it stands for: none held, room made but
  // nothing added, and elements whose texts leave the strings' own buffers.
  const std::string long_text(40, 'q');
  const auto reserved = [] {
    VectorBox<std::string> v;
    // Room without elements is a state of its own inside the box, but it must compare equal to a
    // box that never held anything.
    v.reserve(4);
    return v;
  };
  const std::vector<std::pair<VectorBox<std::string>, Names>> cases = {
      {VectorBox<std::string>(), {}},
      {reserved(), {}},
      {VectorBox<std::string>{"a"}, {"a"}},
      {VectorBox<std::string>{"a", long_text}, {"a", long_text}},
      {VectorBox<std::string>{long_text, "a"}, {long_text, "a"}},
  };
  for (const auto& [box, names] : cases) {
    EXPECT_EQ(box.size(), names.size());
    EXPECT_EQ(box.empty(), names.empty());
    EXPECT_EQ(Names(box.begin(), box.end()), names);
    EXPECT_EQ(box.to_vector(), names);
    EXPECT_TRUE(box == names);
    for (const auto& [other, other_names] : cases)
      EXPECT_EQ(box == other, names == other_names) << names.size() << " " << other_names.size();

    VectorBox<std::string> copy = box;
    EXPECT_TRUE(copy == box);
    // Adding to the copy must leave the source's length as it was, also when the source has spare
    // room, as the reserved case does.
    copy.push_back("added");
    EXPECT_EQ(box.size(), names.size());
    EXPECT_FALSE(copy == box);
    EXPECT_EQ(copy.back(), "added");
    copy = box;
    EXPECT_TRUE(copy == box);
    const VectorBox<std::string>& self = copy;
    copy = self;
    EXPECT_TRUE(copy == box);

    VectorBox<std::string> moved = std::move(copy);
    EXPECT_TRUE(moved == names);
    // A moved-from box must be empty. This differs from `OptionalComponentId`, where a moved-from
    // holder still reports a value.
    EXPECT_TRUE(copy.empty());
    moved = Names{"x", "y"};
    // Index 1 is the last valid one after assigning two names, so index 2 is the nearest that has
    // to throw.
    EXPECT_EQ(moved.at(1), "y");
    EXPECT_THROW((void)moved.at(2), std::out_of_range);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(moved == Names{});
    // After clearing, the iterators must still form a valid empty range, so a loop over the box
    // runs zero times.
    EXPECT_EQ(moved.begin(), moved.end());
  }
}

TEST(VectorBox, MetadataEqualityAndCopiesSeeEveryBoxedMember) {
  net::ComponentMetadata base{.component = holder_id("load", "L"),
                              .name = std::string("L"),
                              .equipment_container = {},
                              .aliases = {},
                              .external_identifiers = {},
                              .properties = {},
                              .fictitious = false};
  // The changes make an absent container present and two empty lists nonempty, so both kinds of
  // holder are covered inside one record.
  expect_every_member_seen<net::ComponentMetadata>(
      base, {
                [](net::ComponentMetadata& m) { m.equipment_container = holder_id("substation", "S"); },
                [](net::ComponentMetadata& m) { m.aliases.push_back({"L-1", std::nullopt}); },
                [](net::ComponentMetadata& m) { m.external_identifiers.push_back({"x", "CGMES"}); },
            });
  net::ComponentMetadata t = base;
  t.aliases.push_back({"a", std::string("code")});
  net::ComponentMetadata u = t;
  // Editing an element in place and not adding one shows that the elements themselves were copied
  // along with the record.
  u.aliases[0].value = "b";
  EXPECT_EQ(t.aliases[0].value, "a");
}
