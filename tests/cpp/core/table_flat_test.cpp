#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/table/flat_table.hpp"
#include "core/table/hash.hpp"

namespace {

using kelvane::core::table::FlatMap;
using kelvane::core::table::FlatSet;
using kelvane::core::table::fold_text;
using kelvane::core::table::fold_text_keyed;
using kelvane::core::table::golden_slot;
using kelvane::core::table::hash_text;
using kelvane::core::table::RecordIndex;
using kelvane::core::table::text_key;
using kelvane::core::table::text_key_from_seed;
using kelvane::core::table::TextKey;

// Texts of every length the fold reads differently (0, 1-3, 4-7, 8-16,
// longer) must hash by their bytes, so each of them differs from the same
// text with one byte changed anywhere.
TEST(FlatTableHash, EveryByteOfEveryLengthCounts) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string a(n, 'x');
    for (std::size_t k = 0; k < n; ++k) a[k] = static_cast<char>('a' + k % 26);
    for (std::size_t k = 0; k < n; ++k) {
      std::string b = a;
      b[k] ^= 1;
      EXPECT_NE(hash_text(a), hash_text(b)) << "length " << n << " byte " << k;
    }
    // A shorter text padded with zero bytes is another text.
    EXPECT_NE(fold_text(a), fold_text(a + std::string(1, '\0'))) << n;
  }
}

// A long text is folded 16 bytes a block, each block's two words offset by
// fixed words and multiplied: a block that makes either factor zero must
// still leave its other word and the bytes before it counted.
TEST(FlatTableHash, ZeroFactorKeepsTheRestOfTheText) {
  constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
  constexpr std::uint64_t k1 = 0xa0761d6478bd642fULL, k2 = 0xe7037ed1a0b428dbULL;
  const auto word = [](std::uint64_t w) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &w, 8);
    return s;
  };
  // In a 32-byte text the first block's first word meets n * kGolden ^ k1.
  const std::string zero_first = word(32 * kGolden ^ k1), zero_second = word(k2);
  const std::string tail(16, 'q');
  std::set<std::uint64_t> seen;
  for (char c = 'a'; c <= 'z'; ++c) {
    const std::string varied(8, c);
    seen.insert(hash_text(varied + zero_second + tail));
    seen.insert(hash_text(zero_first + varied + tail));
  }
  EXPECT_EQ(seen.size(), 52u);
}

// Texts made to fold alike under a known key (the unkeyed fold's algebra
// for 16-byte texts; a 32-byte text whose first block makes its factor 1
// under a fixed key, which sets the running word whatever the block's other
// word) fold apart under this process's key, and a key grown from a seed
// is the same each time.
TEST(FlatTableHash, TextsMadeToCollideUnderAKnownKeyDoNotUnderTheRunningOne) {
  constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
  const auto word = [](std::uint64_t w) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &w, 8);
    return s;
  };
  const auto unkeyed_short = [&](const std::string& t) {
    std::uint64_t a, b;
    std::memcpy(&a, t.data(), 8);
    std::memcpy(&b, t.data() + t.size() - 8, 8);
    return a ^ (b + t.size()) * kGolden;
  };
  const TextKey fixed = text_key_from_seed(42);
  const std::string tail(16, 'q');
  std::vector<std::string> shorts, longs;
  for (std::uint64_t i = 0; i < 64; ++i) {
    const std::uint64_t b = 0x3030303030303030ULL + i;
    shorts.push_back(word(0x1234567890abcdefULL ^ (b + 16) * kGolden) + word(b));
    // The first block's first word cancels n * kGolden ^ k0 into 1.
    longs.push_back(word(32 * kGolden ^ fixed.k0 ^ 1) + word(0x6161616161616161ULL + i) + tail);
  }
  const auto distinct = [](const std::vector<std::string>& texts, auto&& fold) {
    std::set<std::uint64_t> seen;
    for (const auto& t : texts) seen.insert(fold(t));
    return seen.size();
  };
  EXPECT_EQ(distinct(shorts, unkeyed_short), 1u);
  EXPECT_EQ(distinct(longs, [&](const std::string& t) { return fold_text_keyed(t, fixed); }), 1u);
  for (const auto* texts : {&shorts, &longs}) {
    EXPECT_EQ(distinct(*texts, [](const std::string& t) { return fold_text(t); }), 64u);
    std::set<std::uint64_t> slots;
    for (const auto& t : *texts) slots.insert(hash_text(t) & 1023);
    EXPECT_GT(slots.size(), 48u);  // 64 into 1024 slots: about 62 distinct
  }
  const TextKey again = text_key_from_seed(42);
  EXPECT_EQ(again.k0, fixed.k0);
  EXPECT_EQ(again.k1, fixed.k1);
  if (!std::getenv("KELVANE_HASH_SEED")) {
    EXPECT_NE(text_key().k0, fixed.k0);
  }
}

// A map keyed by owned text, against std::unordered_map, through growth
// from empty (rehashes) with lookups by view.
TEST(FlatTable, TextMapAgreesWithStandardMap) {
  FlatMap<std::string, int> flat;
  std::unordered_map<std::string, int> ref;
  std::mt19937 rng(7);
  for (int k = 0; k < 5000; ++k) {
    std::string key = "n" + std::to_string(rng() % 3000);
    auto [v, fresh] = flat.try_emplace(key, k);
    auto [it, ref_fresh] = ref.try_emplace(key, k);
    ASSERT_EQ(fresh, ref_fresh) << key;
    ASSERT_EQ(*v, it->second) << key;
  }
  EXPECT_EQ(flat.size(), ref.size());
  for (int k = 0; k < 4000; ++k) {
    std::string key = "n" + std::to_string(k);
    const std::string_view view = key;
    const int* v = flat.find(view);
    auto it = ref.find(key);
    ASSERT_EQ(v != nullptr, it != ref.end()) << key;
    if (v) { EXPECT_EQ(*v, it->second); }
  }
  std::size_t seen = 0;
  flat.for_each([&](const std::string& key, int v) {
    ++seen;
    EXPECT_EQ(ref.at(key), v);
  });
  EXPECT_EQ(seen, ref.size());
}

// Keys whose hashes share their low bits collide in every table size: the
// probe must still tell them apart, and the empty and zero keys are keys.
TEST(FlatTable, CollidingAndZeroKeys) {
  struct LowBits {
    using Key = std::uint64_t;
    static std::uint64_t hash(std::uint64_t k) noexcept { return k << 40; }
    static bool equal(std::uint64_t a, std::uint64_t b) noexcept { return a == b; }
  };
  kelvane::core::table::FlatTable<LowBits, int> t;
  for (std::uint64_t k = 0; k < 100; ++k) EXPECT_TRUE(t.try_emplace(k, int(k)).second);
  for (std::uint64_t k = 0; k < 100; ++k) {
    ASSERT_NE(t.find(k), nullptr) << k;
    EXPECT_EQ(*t.find(k), int(k));
  }
  EXPECT_EQ(t.find(std::uint64_t{100}), nullptr);

  FlatSet<std::string> s;
  EXPECT_FALSE(s.contains(std::string_view()));
  EXPECT_TRUE(s.insert(""));
  EXPECT_FALSE(s.insert(""));
  EXPECT_TRUE(s.contains(std::string_view()));
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_FALSE(s.contains(std::string_view()));
}

// A value found through a hash computed ahead is the one found directly.
TEST(FlatTable, HashedLookupsMatchPlainOnes) {
  FlatMap<std::uint32_t, std::uint32_t> t(100);
  for (std::uint32_t k = 0; k < 100; ++k) {
    const std::uint64_t h = t.hash_of(k * 7);
    t.prefetch(h);
    t.try_emplace_hashed(h, k * 7, k);
  }
  for (std::uint32_t k = 0; k < 700; ++k) {
    const std::uint32_t* a = t.find(k);
    const std::uint32_t* b = t.find_hashed(t.hash_of(k), k);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a != nullptr, k % 7 == 0);
  }
}

// Records found by a key they hold; a repeated key returns the record
// entered first.
TEST(RecordIndex, FindsRecordsByTheirKeys) {
  std::vector<std::string> records;
  for (int k = 0; k < 1000; ++k) records.push_back("r" + std::to_string(k % 600));
  RecordIndex index;
  EXPECT_EQ(index.find(1, [](std::uint32_t) { return true; }), RecordIndex::kNone);
  index.size_for(records.size());
  for (std::uint32_t k = 0; k < records.size(); ++k) {
    const std::uint32_t earlier = index.enter(hash_text(records[k]), k, [&](std::uint32_t j) {
      return records[j] == records[k];
    });
    EXPECT_EQ(earlier, k < 600 ? RecordIndex::kNone : k - 600) << k;
  }
  for (int k = 0; k < 700; ++k) {
    const std::string key = "r" + std::to_string(k);
    const std::uint32_t at =
        index.find(hash_text(key), [&](std::uint32_t j) { return records[j] == key; });
    EXPECT_EQ(at, k < 600 ? static_cast<std::uint32_t>(k) : RecordIndex::kNone) << key;
  }
}

// Sized for a few records and grown as they come (the caller keeping their
// hashes): every record is found as in an index sized once, the repeats
// too, through every resize.
TEST(RecordIndex, GrowsForMoreRecordsThanSized) {
  std::vector<std::string> records;
  std::vector<std::uint64_t> hashes;
  for (int k = 0; k < 3000; ++k) {
    records.push_back("g" + std::to_string(k % 1700));
    hashes.push_back(hash_text(records.back()));
  }
  RecordIndex index;
  index.size_for(4);
  std::vector<std::uint32_t> kept;  // the records entered: the first of each key
  for (std::uint32_t k = 0; k < records.size(); ++k) {
    if (!index.holds(kept.size() + 1))
      index.resize_for(2 * (kept.size() + 1), static_cast<std::uint32_t>(kept.size()),
                       [&](std::uint32_t j) { return hashes[kept[j]]; });
    const auto at = static_cast<std::uint32_t>(kept.size());
    const std::uint32_t earlier = index.enter(
        hashes[k], at, [&](std::uint32_t j) { return records[kept[j]] == records[k]; });
    EXPECT_EQ(earlier, k < 1700 ? RecordIndex::kNone : k - 1700) << k;
    if (earlier == RecordIndex::kNone) kept.push_back(k);
  }
  EXPECT_EQ(kept.size(), 1700u);
  EXPECT_TRUE(index.holds(1700));
  for (int k = 0; k < 1800; ++k) {
    const std::string key = "g" + std::to_string(k);
    const std::uint32_t at = index.find(
        hash_text(key), [&](std::uint32_t j) { return records[kept[j]] == key; });
    EXPECT_EQ(at, k < 1700 ? static_cast<std::uint32_t>(k) : RecordIndex::kNone) << key;
  }
}

// Only some records entered (every third), grown from empty as they come
// with `grow_for`: every entered record is found through every growth, and
// a record never entered is not, though its key is among the records.
TEST(RecordIndex, GrowsKeepingTheRecordsEnteredWhateverTheirNumbers) {
  std::vector<std::string> records;
  for (int k = 0; k < 3000; ++k) records.push_back("s" + std::to_string(k));
  const auto hash_of = [&](std::uint32_t j) { return hash_text(records[j]); };
  RecordIndex index;
  std::size_t entered = 0;
  for (std::uint32_t k = 0; k < records.size(); k += 3) {
    if (!index.holds(entered + 1)) index.grow_for(2 * (entered + 1), hash_of);
    const std::uint32_t earlier =
        index.enter(hash_of(k), k, [&](std::uint32_t j) { return records[j] == records[k]; });
    EXPECT_EQ(earlier, RecordIndex::kNone) << k;
    ++entered;
  }
  for (std::uint32_t k = 0; k < records.size(); ++k) {
    const std::uint32_t at =
        index.find(hash_of(k), [&](std::uint32_t j) { return records[j] == records[k]; });
    EXPECT_EQ(at, k % 3 == 0 ? k : RecordIndex::kNone) << k;
  }
}

// Records known distinct entered without a match; a copy finds what the
// index found, and a cleared index finds nothing and has no room.
TEST(RecordIndex, DistinctRecordsEnteredAndCleared) {
  std::vector<std::string> records;
  for (int k = 0; k < 500; ++k) records.push_back("d" + std::to_string(k));
  RecordIndex index;
  EXPECT_TRUE(index.empty());
  index.size_for(records.size());
  for (std::uint32_t k = 0; k < records.size(); ++k) index.enter_distinct(hash_text(records[k]), k);
  const RecordIndex copy = index;
  index.clear();
  EXPECT_TRUE(index.empty());
  for (std::uint32_t k = 0; k < records.size(); ++k) {
    const auto same = [&](std::uint32_t j) { return records[j] == records[k]; };
    EXPECT_EQ(copy.find(hash_text(records[k]), same), k);
    EXPECT_EQ(index.find(hash_text(records[k]), same), RecordIndex::kNone);
  }
}

// Keys that differ only in their low bits (consecutive numbers) or only in
// higher bits (numbers shifted up, like aligned addresses) spread over the
// slots: 512 consecutive keys in 1024 slots put at most two in any slot
// (a slot from the low bits alone would put all of the shifted ones in one).
TEST(GoldenSlot, SpreadsLowAndHighBitKeys) {
  for (const unsigned shift : {0u, 12u, 40u}) {
    std::map<std::size_t, int> per_slot;
    for (std::uint64_t k = 0; k < 512; ++k) {
      const std::size_t s = golden_slot((k + 7) << shift, 10);
      ASSERT_LT(s, 1024u);
      EXPECT_LE(++per_slot[s], 2) << shift << " " << k;
    }
  }
  EXPECT_EQ(golden_slot(1, 64), kelvane::core::table::kGolden);
}

// A later record of a key replaces the earlier one (which is returned), as
// a script's later definition of an object does; growth keeps the record
// that replaced, and a prefetch asks nothing of an index without room.
TEST(RecordIndex, LaterRecordsReplaceEarlierOnes) {
  std::vector<std::string> records;
  for (int k = 0; k < 2000; ++k) records.push_back("o" + std::to_string(k % 500));
  const auto hash_of = [&](std::uint32_t j) { return hash_text(records[j]); };
  RecordIndex index;
  index.prefetch(hash_of(0));
  std::size_t entered = 0;
  for (std::uint32_t k = 0; k < records.size(); ++k) {
    if (!index.holds(entered + 1)) index.grow_for(2 * (entered + 1), hash_of);
    const std::uint32_t before = index.enter_or_replace(
        hash_of(k), k, [&](std::uint32_t j) { return records[j] == records[k]; });
    EXPECT_EQ(before, k < 500 ? RecordIndex::kNone : k - 500) << k;
    if (before == RecordIndex::kNone) ++entered;
  }
  EXPECT_EQ(entered, 500u);
  for (int k = 0; k < 600; ++k) {
    const std::string key = "o" + std::to_string(k);
    const std::uint32_t at =
        index.find(hash_text(key), [&](std::uint32_t j) { return records[j] == key; });
    EXPECT_EQ(at, k < 500 ? static_cast<std::uint32_t>(k + 1500) : RecordIndex::kNone) << key;
  }
}

}  // namespace
