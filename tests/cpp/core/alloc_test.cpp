#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alloc/alloc.hpp"

#if defined(KELVANE_USE_MIMALLOC)
#include <mimalloc.h>
#endif

namespace {

#if defined(KELVANE_USE_MIMALLOC)
TEST(Allocator, LibraryAllocationsAreOwnedByMimalloc) {
  auto single = std::make_unique<double>(1.5);
  std::vector<int> many(1000, 7);
  std::string text(4096, 'x');
  EXPECT_TRUE(mi_is_in_heap_region(single.get()));
  EXPECT_TRUE(mi_is_in_heap_region(many.data()));
  EXPECT_TRUE(mi_is_in_heap_region(text.data()));
  EXPECT_TRUE(mi_check_owned(many.data()));
  EXPECT_FALSE(kelvane::alloc::owned_as_large_block(many.data()));
}

// A large table is mapped on a huge-page boundary outside mimalloc's heap;
// freed, its mapping serves the next table of about its size.
TEST(Allocator, LargeBlocksAreMappedAndReusedOnceFreed) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const void* first = nullptr;
  {
    std::vector<char> table(8 * kMiB, 'a');
    first = table.data();
    EXPECT_TRUE(kelvane::alloc::owned_as_large_block(first));
    EXPECT_FALSE(mi_is_in_heap_region(first));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % (2 * kMiB), 0u);
  }
  {
    std::vector<char> next(7 * kMiB, 'b');
    EXPECT_EQ(static_cast<const void*>(next.data()), first);
    EXPECT_EQ(next[7 * kMiB - 1], 'b');
  }
  // A kept mapping over twice the size asked is not taken.
  std::vector<char> small(2 * kMiB);
  EXPECT_NE(static_cast<const void*>(small.data()), first);
  EXPECT_TRUE(kelvane::alloc::owned_as_large_block(small.data()));
  // Aligned requests of a large size are served on the same boundary.
  struct alignas(4096) Page {
    char bytes[4096];
  };
  std::unique_ptr<Page[]> pages(new Page[512]);
  EXPECT_TRUE(kelvane::alloc::owned_as_large_block(pages.get()));
}

// A kept block taken by a smaller request holds no pages past that request
// (an earlier, larger user touched them), and the next request of its own
// size finds it again, its pages usable.
TEST(Allocator, KeptBlockTakenSmallerGivesBackItsPagesAndKeepsItsSize) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr std::size_t kPage = 4096;
  const auto resident = [&](const char* from, std::size_t bytes) {
    std::vector<unsigned char> in(bytes / kPage);
    EXPECT_EQ(mincore(const_cast<char*>(from), bytes, in.data()), 0);
    std::size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
  };
  const char* block = nullptr;
  {
    std::vector<char> table(40 * kMiB, 'a');
    block = table.data();
  }
  {
    std::vector<char> smaller(21 * kMiB, 'b');
    ASSERT_EQ(smaller.data(), block);
    EXPECT_EQ(resident(block + 22 * kMiB, 18 * kMiB), 0u);
  }
  std::vector<char> again(40 * kMiB - 1, 'c');
  EXPECT_EQ(again.data(), block);
  EXPECT_EQ(again[21 * kMiB], 'c');
  EXPECT_EQ(again.back(), 'c');
}
#endif

}  // namespace
