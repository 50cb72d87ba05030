#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/arena.hpp"
#include "core/memory/prefetch.hpp"

namespace {

using kelvane::core::memory::Arena;

// Objects made in an arena are destroyed with it, last made first, and
// only then; moving the arena moves their ownership.
TEST(Arena, ObjectsLiveExactlyAsLongAsTheArena) {
  std::vector<int> order;
  struct Noted {
    std::vector<int>* order;
    int n;
    ~Noted() { order->push_back(n); }
  };
  {
    Arena outer;
    {
      Arena a(64);
      for (int k = 0; k < 50; ++k) a.make<Noted>(&order, k);
      const std::string* s = a.make<std::string>(300, 'x');  // a heap-owning member
      outer = std::move(a);
      EXPECT_EQ(a.used(), 0u);
      EXPECT_EQ(*s, std::string(300, 'x'));
    }
    EXPECT_TRUE(order.empty());
  }
  ASSERT_EQ(order.size(), 50u);
  for (int k = 0; k < 50; ++k) EXPECT_EQ(order[k], 49 - k);
}

// Pieces keep their alignment and their bytes across block changes and
// pieces larger than any block; views of copied texts stay valid.
TEST(Arena, PiecesAreAlignedAndKeepTheirBytes) {
  Arena a(128);
  std::vector<std::pair<std::string_view, std::string>> texts;
  for (std::size_t k = 0; k < 200; ++k) {
    const std::size_t align = std::size_t{1} << (k % 7);
    void* p = a.allocate(k * 3 + 1, align);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << k;
    std::string t(k % 5 == 0 ? 10000 : k, static_cast<char>('a' + k % 26));
    texts.emplace_back(a.copy(t), t);
  }
  for (const auto& [view, text] : texts) EXPECT_EQ(view, text);
  EXPECT_TRUE(a.copy("").empty());
  EXPECT_NE(a.allocate(0), nullptr);
  EXPECT_GE(a.reserved(), a.used());
  auto* zeros = a.make_array<std::uint64_t>(1000);
  for (int k = 0; k < 1000; ++k) EXPECT_EQ(zeros[k], 0u);
  a.reset();
  EXPECT_EQ(a.used(), 0u);
  EXPECT_EQ(a.reserved(), 0u);
  EXPECT_THROW(a.allocate(SIZE_MAX - 8), std::bad_alloc);
}

// An arena whose largest block is its first keeps every block that size
// (a larger piece still gets a block of its own): reserved bytes grow by
// one block at a time, where a doubling arena's grow by more.
TEST(Arena, BlocksCappedAtTheFirstStayOneSize) {
  Arena capped(256, 256), doubling(256);
  std::size_t capped_last = 0, doubling_last = 0, doubling_largest = 0;
  for (int k = 0; k < 100; ++k) {
    capped.allocate(64, 16);
    doubling.allocate(64, 16);
    if (capped.reserved() != capped_last) {
      EXPECT_EQ(capped.reserved() - capped_last, 256u) << k;
      capped_last = capped.reserved();
    }
    doubling_largest = std::max(doubling_largest, doubling.reserved() - doubling_last);
    doubling_last = doubling.reserved();
  }
  EXPECT_GT(doubling_largest, 256u);
  const std::size_t before = capped.reserved();
  EXPECT_NE(capped.allocate(4096), nullptr);
  EXPECT_GT(capped.reserved(), before + 4096);
}

// Every element is visited once, in order, and each is fetched before its
// body runs, for ranges shorter and longer than the distance.
TEST(ForEachAhead, VisitsInOrderAndFetchesFirst) {
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 100u}) {
    std::vector<int> xs(n);
    for (std::size_t k = 0; k < n; ++k) xs[k] = static_cast<int>(k);
    std::vector<int> fetched, visited;
    kelvane::core::memory::for_each_ahead(
        xs, [&](int x) { fetched.push_back(x); },
        [&](int x) {
          EXPECT_NE(std::find(fetched.begin(), fetched.end(), x), fetched.end()) << x;
          visited.push_back(x);
        });
    EXPECT_EQ(visited, xs) << n;
    EXPECT_EQ(fetched, xs) << n;
  }
}

}  // namespace
