#include "tx/network/generated_uids.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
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

// Distinct texts handed in with their hashes build the same set, index
// included, as texts added without them; into a set that holds texts
// already they are merged as usual.
TEST(GeneratedUids, DistinctTextsWithHashesMatchTheGeneralRoad) {
  for (std::size_t n : {0u, 1u, 5u, 255u, 256u, 3000u}) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < n; ++i) {
      switch (i % 5) {
        case 0: texts.push_back(std::to_string(1000003 - i)); break;
        case 1: texts.push_back("bus-" + std::to_string(i)); break;
        case 2: texts.push_back(std::to_string(i) + "-" + std::to_string(i * 3)); break;
        case 3: texts.push_back("a-very-long-identity-text-" + std::to_string(i)); break;
        default: texts.push_back(std::string("x\0", 2) + std::to_string(i)); break;
      }
    }
    std::vector<std::string_view> views(texts.begin(), texts.end());
    std::vector<std::uint64_t> hashes;
    for (std::string_view t : views) hashes.push_back(uid_text_hash(t));
    GeneratedUids general, distinct;
    general.insert_all(views);
    distinct.insert_distinct(views, hashes);
    EXPECT_EQ(general, distinct);
    const std::set<std::string> ordered(texts.begin(), texts.end());
    EXPECT_EQ(listed(distinct), std::vector<std::string>(ordered.begin(), ordered.end()));
    for (std::string_view t : views) EXPECT_TRUE(distinct.contains(t)) << t;
    EXPECT_FALSE(distinct.contains("bus-"));
    GeneratedUids merged{"bus-1", "0"};
    GeneratedUids merged_ref = merged;
    merged.insert_distinct(views, hashes);
    merged_ref.insert_all(views);
    EXPECT_EQ(listed(merged), listed(merged_ref));
    EXPECT_TRUE(merged.contains("0"));
  }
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

// Texts handed over to be made later, counting how often they are made.
class CountedTexts final : public GeneratedUids::Deferred {
 public:
  CountedTexts(std::vector<std::string> texts, int& made) : texts_(std::move(texts)), made_(made) {}
  void fill(GeneratedUids& into) override {
    ++made_;
    into.insert_all(std::vector<std::string_view>(texts_.begin(), texts_.end()));
  }

 private:
  std::vector<std::string> texts_;
  int& made_;
};

// A deferred set answers as the set made at once, whatever first looks at it
// (a copy, a move, a lookup, an addition, a comparison, several threads);
// its texts are made once, and never when nothing looks.
TEST(GeneratedUids, DeferredTextsAnswerAsTextsGivenAtOnce) {
  std::vector<std::string> texts;
  for (int i = 0; i < 500; ++i) texts.push_back(std::to_string(i * 37 % 500));
  const GeneratedUids eager(texts.begin(), texts.end());
  int made = 0;
  auto deferred = [&] {
    GeneratedUids s;
    s.defer(std::make_unique<CountedTexts>(texts, made));
    return s;
  };
  {
    GeneratedUids s = deferred();
    GeneratedUids moved(std::move(s));
    GeneratedUids assigned;
    assigned = std::move(moved);
    EXPECT_EQ(made, 0);
  }
  EXPECT_EQ(made, 0);
  {
    const GeneratedUids s = deferred();
    const GeneratedUids copy(s);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(listed(copy), listed(eager));
    EXPECT_EQ(listed(s), listed(eager));
    EXPECT_EQ(made, 1);
  }
  {
    const GeneratedUids s = deferred();
    EXPECT_TRUE(s.contains("499"));
    EXPECT_FALSE(s.contains("500"));
    EXPECT_EQ(s.size(), eager.size());
  }
  {
    GeneratedUids s = deferred();
    EXPECT_TRUE(s.insert("bus-1"));
    GeneratedUids more = eager;
    more.insert("bus-1");
    EXPECT_EQ(s, more);
  }
  {
    // Into a set holding texts, deferred texts are added at once.
    GeneratedUids s{"bus-1"};
    const int before = made;
    s.defer(std::make_unique<CountedTexts>(texts, made));
    EXPECT_EQ(made, before + 1);
    GeneratedUids more = eager;
    more.insert("bus-1");
    EXPECT_EQ(s, more);
  }
  {
    GeneratedUids s = deferred();
    s.clear();
    EXPECT_TRUE(s.empty());
  }
  {
    const int before = made;
    const GeneratedUids s = deferred();
    std::vector<std::thread> threads;
    std::vector<int> found(8, 0);
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i) found[t] += s.contains(std::to_string(i)) ? 1 : 0;
      });
    for (auto& th : threads) th.join();
    for (int f : found) EXPECT_EQ(f, 500);
    EXPECT_EQ(made, before + 1);
  }
}

// Making the texts may throw: the look throws it and the next look makes
// them again. Making one set's texts may look at another deferred set.
TEST(GeneratedUids, DeferredTextsMadeAgainAfterAThrowAndMadeInsideAnother) {
  class Failing final : public GeneratedUids::Deferred {
   public:
    Failing(int& tries, const GeneratedUids* inner) : tries_(tries), inner_(inner) {}
    void fill(GeneratedUids& into) override {
      if (++tries_ == 1) throw std::runtime_error("out of texts");
      into.insert_all({"bus-2", "bus-1"});
      if (inner_ != nullptr)
        into.insert_all(std::vector<std::string_view>(inner_->begin(), inner_->end()));
    }

   private:
    int& tries_;
    const GeneratedUids* inner_;
  };
  int inner_tries = 1;  // made at the first try
  GeneratedUids inner;
  inner.defer(std::make_unique<Failing>(inner_tries, nullptr));
  int tries = 0;
  GeneratedUids outer;
  outer.defer(std::make_unique<Failing>(tries, &inner));
  const GeneratedUids& seen = outer;
  EXPECT_THROW((void)seen.contains("bus-1"), std::runtime_error);
  EXPECT_TRUE(seen.contains("bus-1"));
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(inner_tries, 2);
  EXPECT_EQ(listed(seen), (std::vector<std::string>{"bus-1", "bus-2"}));
  EXPECT_EQ(listed(inner), listed(outer));
}

}  // namespace
}  // namespace kelvane::tx::network
