#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
}
#endif

}  // namespace
