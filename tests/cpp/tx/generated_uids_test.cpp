#include "tx/network/generated_uids.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kelvane::tx::network {
namespace {

std::vector<std::string> listed(const GeneratedUids& s) {
  return std::vector<std::string>(s.begin(), s.end());
}

// The set against std::set under the same additions: repeats, texts already
// held, short and long texts (equal in their first sixteen bytes), bytes
// above 0x7f and NUL, enough texts to grow the index several times.
TEST(GeneratedUids, MatchesAnOrderedSet) {
  std::vector<std::string> texts = {"10",
                                    "9",
                                    "bus-10",
                                    "bus-9",
                                    "10",
                                    "1-2",
                                    "1-2-2",
                                    "\xc3\xa9t\xc3\xa9",
                                    std::string("a\0b", 3),
                                    "a",
                                    std::string("a\0", 2),
                                    "a-very-long-identity-text-1",
                                    "a-very-long-identity-text-0",
                                    ""};
  for (int i = 0; i < 3000; ++i) texts.push_back("bus-" + std::to_string(i * 7 % 1000));
  GeneratedUids set;
  std::set<std::string, std::less<>> ref;
  // One by one, then in batches that append beyond the last text or merge.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(set.insert(texts[i]), ref.insert(texts[i]).second);
  set.insert_all({"zz-1", "zz-0", "zz-1"});
  ref.insert({"zz-1", "zz-0"});
  EXPECT_EQ(listed(set), std::vector<std::string>(ref.begin(), ref.end()));
  set.insert_all(std::vector<std::string_view>(texts.begin() + 20, texts.end()));
  ref.insert(texts.begin() + 20, texts.end());
  // Texts viewed inside the set itself, merged in again beside a new one.
  set.insert_all({set[0], set[set.size() - 1], "0"});
  ref.insert("0");
  EXPECT_EQ(listed(set), std::vector<std::string>(ref.begin(), ref.end()));
  EXPECT_EQ(set.size(), ref.size());
  for (const std::string& t : ref) EXPECT_TRUE(set.contains(t)) << t;
  for (std::string_view t : {"b", "bus", "bus-9-", "bus-1000", "a-very-long-identity-text-"})
    EXPECT_FALSE(set.contains(t)) << t;
}

TEST(GeneratedUids, EqualityIgnoresTheOrderOfAdding) {
  GeneratedUids a{"b", "a", "b"};
  GeneratedUids b;
  b.insert("a");
  b.insert("b");
  EXPECT_EQ(a, b);
  EXPECT_EQ(listed(a), (std::vector<std::string>{"a", "b"}));
  GeneratedUids c = a;
  c.insert("c");
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(a.contains("c"));
  EXPECT_TRUE(c.contains("a"));
  GeneratedUids d{"a", "c"};
  EXPECT_FALSE(a == d);
  c.clear();
  EXPECT_TRUE(c.empty());
  EXPECT_FALSE(c.contains("a"));
  EXPECT_EQ(c, GeneratedUids{});
}

// The hash as first defined: eight-byte words, then the tail copied into a
// zeroed word. The quicker reading of short tails must give the same values
// (hash-keyed tables elsewhere iterate in hash order).
std::uint64_t reference_hash(std::string_view s) {
  auto mix = [](std::uint64_t h) {
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    return h;
  };
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (n * 0xff51afd7ed558ccdULL);
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w) * 0x9e3779b97f4a7c15ULL;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = mix(h ^ w) * 0x9e3779b97f4a7c15ULL;
  }
  return mix(h);
}

TEST(GeneratedUids, HashMatchesItsFirstDefinition) {
  std::mt19937_64 rng(43);
  const std::string bytes = std::string("0123456789-bus\xff\x80", 16) + std::string(1, '\0');
  for (std::size_t len = 0; len <= 40; ++len) {
    for (int k = 0; k < 200; ++k) {
      std::string t(len, ' ');
      for (char& c : t) c = bytes[rng() % bytes.size()];
      ASSERT_EQ(uid_text_hash(t), reference_hash(t)) << len;
    }
  }
}

}  // namespace
}  // namespace kelvane::tx::network
