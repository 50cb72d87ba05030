/*
 * Rounds a byte range inward to 2 MiB boundaries and hands the rest to madvise, ignoring its
 * result; without MADV_HUGEPAGE it does nothing.
 */
#include "core/memory/large_table.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kelvane::core::memory {

void advise_huge_pages(const void* data, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up, end down: 3 MiB starting at 1 MiB gives 2 to 4 MiB.
  const std::uintptr_t from = (first + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = (first + size) & ~(kHugePage - 1);
  // Without a whole huge page inside, to - from could wrap below zero.
  if (from < to) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace kelvane::core::memory
