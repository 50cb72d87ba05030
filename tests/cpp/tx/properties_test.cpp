// The property map against std::map: the same entries in the same order
// after any sequence of operations, in array form and once it is a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tx/network/properties.hpp"

namespace {

using kelvane::tx::network::Properties;
using Model = std::map<std::string, std::string, std::less<>>;

// Flattens the map to pairs in iteration order, so comparing two results checks keys, values and
// ordering at once.
std::vector<std::pair<std::string, std::string>> entries(const Properties& p) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : p) out.emplace_back(k, v);
  return out;
}
std::vector<std::pair<std::string, std::string>> entries(const Model& m) {
  return {m.begin(), m.end()};
}

TEST(Properties, AgreesWithOrderedMap) {
  // Few keys keep the array form; many keys in random order turn it into a
  // tree part way.
  for (const int keys : {8, 40, 400}) {
    // The key count is the seed, so each size replays the same operations on every run and a
    // failure can be repeated.
    std::mt19937 rng(static_cast<unsigned>(keys));
    Properties p;
    Model m;
    const auto key = [&] { return "k" + std::to_string(rng() % keys); };
    for (int step = 0; step < 3000; ++step) {
      // Values written at different steps differ, which lets a wrong overwrite show.
      const std::string k = key(), v = std::to_string(step);
      switch (rng() % 7) {
        case 0: {
          const auto [it, added] = p.emplace(k, v);
          const auto [mit, madded] = m.emplace(k, v);
          ASSERT_EQ(added, madded);
          // When the key exists, emplace must leave its value alone, so this compares the old
          // value rather than v.
          ASSERT_EQ(it->second, mit->second);
          break;
        }
        case 1: {
          const auto [it, added] = p.insert_or_assign(k, v);
          ASSERT_EQ(added, m.insert_or_assign(k, v).second);
          ASSERT_EQ(it->first, k);
          break;
        }
        case 2:
          // A missing key starts as an empty string, so this stores v or appends to what is there:
          // "5" then "12" gives "512".
          p[k] += v;
          m[k] += v;
          break;
        case 3:
          ASSERT_EQ(p.erase(k), m.erase(k));
          break;
        case 4: {
          const auto it = p.lower_bound(k);
          const auto mit = m.lower_bound(k);
          ASSERT_EQ(it == p.end(), mit == m.end());
          if (mit != m.end()) {
            ASSERT_EQ(it->first, mit->first);
          }
          break;
        }
        case 5:
          // The end hint fits only a key greater than all others. For the rest it is wrong, which
          // must neither disturb the order nor replace an existing value.
          p.emplace_hint(p.end(), k, v);
          m.emplace_hint(m.end(), k, v);
          break;
        default: {
          const auto it = p.find(k);
          ASSERT_EQ(it == p.end(), !m.contains(k));
          if (it != p.end()) {
            it->second = v;
            m[k] = v;
          }
        }
      }
      ASSERT_EQ(p.size(), m.size());
    }
    ASSERT_EQ(entries(p), entries(m));
    const Properties copy = p;
    EXPECT_EQ(copy, p);
    std::vector<std::string> backwards;
    for (auto it = p.rbegin(); it != p.rend(); ++it) backwards.push_back(it->first);
    EXPECT_TRUE(std::is_sorted(backwards.rbegin(), backwards.rend()));
  }
}

// The keys p1000 to p1999 have equal length, so string order is numeric order. Each new key goes
// to the front of down and to the back of up.
TEST(Properties, DescendingInsertionsAndEqualityAcrossForms) {
  Properties down, up;
  for (int i = 999; i >= 0; --i) down.emplace("p" + std::to_string(1000 + i), std::to_string(i));
  for (int i = 0; i < 1000; ++i) up.emplace("p" + std::to_string(1000 + i), std::to_string(i));
  ASSERT_EQ(down.size(), 1000u);
  EXPECT_EQ(down.begin()->first, "p1000");
  EXPECT_EQ(down, up);
  EXPECT_EQ(up, down);
  down.insert_or_assign("p1500", "x");
  EXPECT_NE(down, up);
  EXPECT_EQ(down.at("p1500"), "x");
  Properties moved = std::move(down);
  EXPECT_EQ(moved.size(), 1000u);
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
