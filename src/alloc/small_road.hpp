// The small blocks' road, the allocator's fast path, and the one choice of
// allocator behind it. A part of mimalloc_new_delete.cpp, included there only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "alloc/mimalloc_binding.hpp"

namespace {

// Chosen once, on the first allocation (or when the program starts, where
// it links mimalloc), and kept for the life of the process, so a block is
// always released to the allocator that made it. Out of line: only the
// rare roads ask for it, the small blocks' road never does.
[[gnu::noinline, gnu::cold]] const Api& api();

// The small blocks' road, taken by nearly every allocation: a size test and
// a call into mimalloc's entry for that size; a release is one test of the
// address and a jump into mimalloc's free. Up to kSmallBlock bytes
// mimalloc's small entry skips its own size test. (mimalloc's `mi_new`
// would not do: built as C, it never calls the program's new handler and
// aborts where it cannot place a block.)
constexpr std::size_t kSmallBlock = 1024;
#if defined(KELVANE_MIMALLOC_PRIVATE)
// Through function pointers into the privately loaded library. They start
// at steps that choose the allocator and publish its entries here (or
// malloc's, without the library); after that a call costs a load.
void* first_small(std::size_t n) noexcept;
void* first_medium(std::size_t n) noexcept;
void first_free(void* p) noexcept;
// Declared not to throw, so a release jumps into mimalloc's free.
using MallocEntry = void* (*)(std::size_t) noexcept;
using FreeEntry = void (*)(void*) noexcept;
std::atomic<MallocEntry> small_entry{first_small};
std::atomic<MallocEntry> medium_entry{first_medium};
std::atomic<FreeEntry> free_entry{first_free};

void publish(const Api& a) noexcept {
  const MallocEntry medium = a.malloc != nullptr ? a.malloc : std::malloc;
  small_entry.store(a.malloc_small != nullptr ? a.malloc_small : medium, std::memory_order_relaxed);
  medium_entry.store(medium, std::memory_order_relaxed);
  free_entry.store(a.free != nullptr ? a.free : FreeEntry{std::free}, std::memory_order_relaxed);
}

[[gnu::cold]] void* first_small(std::size_t n) noexcept {
  api();
  return small_entry.load(std::memory_order_relaxed)(n);
}
[[gnu::cold]] void* first_medium(std::size_t n) noexcept {
  api();
  return medium_entry.load(std::memory_order_relaxed)(n);
}
[[gnu::cold]] void first_free(void* p) noexcept {
  api();
  free_entry.load(std::memory_order_relaxed)(p);
}

[[gnu::always_inline]] inline void* small_block(std::size_t n) noexcept {
  return small_entry.load(std::memory_order_relaxed)(n);
}
[[gnu::always_inline]] inline void* medium_block(std::size_t n) noexcept {
  return medium_entry.load(std::memory_order_relaxed)(n);
}
[[gnu::always_inline]] inline void small_free(void* p) noexcept {
  free_entry.load(std::memory_order_relaxed)(p);
}
#else
// Called through the global offset table, without the extra jump of a
// procedure linkage stub.
extern "C" {
[[gnu::noplt]] void* mi_malloc(std::size_t) noexcept;
[[gnu::noplt]] void* mi_malloc_small(std::size_t) noexcept;
[[gnu::noplt]] void mi_free(void*) noexcept;
}
static_assert(kSmallBlock <= MI_SMALL_SIZE_MAX, "mimalloc's small entry serves the small road");

[[gnu::always_inline]] inline void* small_block(std::size_t n) noexcept {
  return mi_malloc_small(n);
}
[[gnu::always_inline]] inline void* medium_block(std::size_t n) noexcept {
  return mi_malloc(n);
}
[[gnu::always_inline]] inline void small_free(void* p) noexcept {
  mi_free(p);
}

// The options are set when the program starts, before its work allocates
// much; the small blocks' road does not test whether they were.
[[maybe_unused]] const bool tuned_at_start = (api(), true);

void publish(const Api&) noexcept {}
#endif

const Api& api() {
  static const Api a = [] {
    const Api loaded = load();
    publish(loaded);
    return loaded;
  }();
  return a;
}

}  // namespace
