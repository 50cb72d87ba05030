// Routes the global C++ allocation functions of the program or module that
// links this file through mimalloc, with large blocks mapped and kept here.
// Its parts: mimalloc_binding.hpp (how mimalloc is reached and tuned),
// small_road.hpp (the fast path of nearly every allocation) and
// large_blocks.hpp (the blocks mapped, kept and taken from malloc here);
// this file joins them into the allocation and release roads.
//
// The rules, each with its reason:
// - Programs of our own (tests, benchmarks) bind to mimalloc directly; the
//   Python extension loads it privately (RTLD_LOCAL, in a group of its own
//   that no other object binds against), calls it through function
//   pointers, and keeps its own operator new/delete hidden by the export
//   map. Because the shared mimalloc library exports malloc and operator
//   new/delete: once it sits in the extension's dependency list, the C++
//   runtime loaded beside it binds its own operator new/delete to mimalloc,
//   and other extensions of the host (numpy) release memory to the wrong
//   allocator.
// - The extension opens mimalloc through the small library
//   libkelvane_mimalloc.so beside it, whose one dependency is mimalloc;
//   without it, the system's libmimalloc.so.2; without either, it runs on
//   malloc. Because a binary wheel's repair then bundles mimalloc under a
//   name of its own, as it does the extension's other libraries.
// - Nothing is reserved when the module loads. Because the process's address
//   space is to grow with the work only.
// - Large blocks (the tables of a big network, tens of MB each) are mapped
//   here, on 2 MiB boundaries. Because a block on its own mapping can take
//   huge pages, and be kept and reused whole.
// - Once the work is big (kBigWork), large blocks and mimalloc's segments
//   take transparent huge pages where the system gives them on request.
//   Because a big read then takes one fault per 2 MiB instead of 512, while
//   a small read holds only the 4 KiB pages it touches.
// - A block under 2 MiB, and a block's last 2 MiB that its size fills to
//   less than three quarters, take small pages. Because a huge page counts
//   whole in what the process holds.
// - Before a large block is taken, mimalloc gives back what its freed
//   blocks left (the pages it keeps for reuse, its empty segments). Because
//   the block then takes their place in what the process holds, as in one
//   shared heap.
// - A large block freed is kept mapped for a while, up to a bound. Because
//   the next read of the same size then reuses its resident pages instead
//   of clearing fresh ones, which costs as much as the reading itself.
// - A kept block taken by a smaller request gives back the pages past that
//   request's last 2 MiB, and keeps its size. Because held, they would raise
//   the work's peak, while the next request of the block's own size finds
//   its other pages.
// - The kept blocks never make the process hold more large blocks than its
//   work has held at once: past that a request takes a kept block, grown to
//   its size, before a fresh mapping, and the oldest others go back.
//   Because keeping is to save faults, not to raise the peak.
// - Blocks unused for a second go back to the system at the next large
//   allocation or free, or at the next call of the module
//   (`release_idle_memory`). Because a long-lived process is to hold, after
//   a big case, little more than its work.
// - When the system refuses memory the kept blocks go back first, and a
//   small block mimalloc cannot place is taken from malloc. Because no
//   allocation is to fail here that malloc would serve.
#include "alloc/alloc.hpp"

#include <cstddef>

#if defined(KELVANE_MIMALLOC_PRIVATE) || defined(KELVANE_USE_MIMALLOC)

#include <cstdint>
#include <cstdlib>
#include <new>

#include "alloc/large_blocks.hpp"
#include "alloc/mimalloc_binding.hpp"
#include "alloc/small_road.hpp"

namespace {

void* raw_alloc(std::size_t size, std::size_t align) noexcept {
  const Api& a = api();
  if (a.malloc == nullptr) {
    void* p = nullptr;
    if (align <= alignof(std::max_align_t)) return std::malloc(size);
    return posix_memalign(&p, align, size) == 0 ? p : nullptr;
  }
  if (size >= kLargeBlock && align <= kHugePage) {
    if (void* p = blocks.take_large(size, align)) return p;
  }
  void* p = align <= alignof(std::max_align_t) ? a.malloc(size) : a.malloc_aligned(size, align);
  if (p != nullptr) return p;
  // mimalloc places blocks in segments of its own: where it finds no room
  // for one, malloc may still serve the block.
  blocks.release_idle(INT64_MAX);
  if (align < sizeof(void*)) align = sizeof(void*);
  if (posix_memalign(&p, align, size) != 0) return nullptr;
  if (blocks.note_system(p)) return p;
  std::free(p);
  return nullptr;
}

[[gnu::noinline]] void raw_free_slow(void* p) noexcept {
  if (p == nullptr) return;
  const Api& a = api();
  if (a.free == nullptr) {
    std::free(p);
    return;
  }
  if (blocks.release(p)) return;
  a.free(p);
}

// A block that no table of this file may hold (not on a huge page, none
// taken from malloc out) goes straight back to mimalloc; the rest, and a
// null pointer (which sits on a huge-page boundary), take the full road.
[[gnu::always_inline]] inline void raw_free(void* p) noexcept {
  if (!blocks.may_hold(p)) return small_free(p);
  raw_free_slow(p);
}

[[gnu::noinline]] void* new_slow(std::size_t size, std::size_t align) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = raw_alloc(size, align)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// A small block of plain alignment comes from mimalloc directly; anything
// else, or a refusal, takes the full road (large blocks, malloc's help,
// the new handler).
[[gnu::always_inline]] inline void* new_impl(std::size_t size, std::size_t align) {
  if (align <= alignof(std::max_align_t)) {
    if (size <= kSmallBlock) [[likely]] {
      if (void* p = small_block(size)) [[likely]]
        return p;
    } else if (size < kLargeBlock) {
      if (void* p = medium_block(size)) [[likely]]
        return p;
    }
  }
  return new_slow(size, align);
}

template <class F>
void* nothrow(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return nullptr;
  }
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t n) {
  return new_impl(n, kPlain);
}
void* operator new[](std::size_t n) {
  return new_impl(n, kPlain);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return nothrow([&] { return new_impl(n, kPlain); });
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return nothrow([&] { return new_impl(n, kPlain); });
}
void* operator new(std::size_t n, std::align_val_t a) {
  return new_impl(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return new_impl(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return nothrow([&] { return new_impl(n, static_cast<std::size_t>(a)); });
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return nothrow([&] { return new_impl(n, static_cast<std::size_t>(a)); });
}

void operator delete(void* p) noexcept {
  raw_free(p);
}
void operator delete[](void* p) noexcept {
  raw_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  raw_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  raw_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  raw_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  raw_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  raw_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  raw_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  raw_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  raw_free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  raw_free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  raw_free(p);
}

bool kelvane::alloc::owned_by_mimalloc(const void* p) noexcept {
  const Api& a = api();
  return a.in_heap != nullptr && a.in_heap(p);
}

bool kelvane::alloc::owned_as_large_block(const void* p) noexcept {
  return blocks.may_hold(p) && blocks.holds(p);
}

void kelvane::alloc::release_idle_memory() noexcept {
  blocks.release_idle(now_nanos() - kIdleNanos);
}

#else

bool kelvane::alloc::owned_by_mimalloc(const void*) noexcept {
  return false;
}

bool kelvane::alloc::owned_as_large_block(const void*) noexcept {
  return false;
}

void kelvane::alloc::release_idle_memory() noexcept {}

#endif
