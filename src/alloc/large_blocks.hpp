// The large blocks: mapped here on huge-page boundaries, advised for huge
// pages once the work is big, kept for reuse a while after their release;
// and the blocks taken from malloc where mimalloc could not place one. Each
// is found again on release by its address. A part of
// mimalloc_new_delete.cpp, included there only.
#pragma once

#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "alloc/small_road.hpp"

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Served here from this size. From 2 MiB the blocks below would share
// mimalloc's pages, which lowers a big read's peak, but mimalloc holds their
// freed pages apart from other sizes, which raises the peak of the work that
// frees and refills its tables more (figures in bench/alloc_bench.py).
constexpr std::size_t kLargeBlock = std::size_t{1} << 20;
// Freed large blocks kept mapped: at most this many bytes and blocks, each
// for at most kIdleNanos after its release.
constexpr std::size_t kKeptBytes = std::size_t{1} << 30;
constexpr std::size_t kKeptBlocks = 64;
constexpr std::int64_t kIdleNanos = 1'000'000'000;
// Huge pages are asked for once this many bytes of large blocks are out at
// once: the work is then big enough that a fault per 2 MiB saves time, and
// a few MiB of pages more weigh little beside it. Below it, pages come
// 4 KiB at a time.
constexpr std::size_t kBigWork = std::size_t{16} << 20;
// The table of blocks out: open addressing in a mapping made on first use.
constexpr std::size_t kSlots = std::size_t{1} << 16;

// A last 2 MiB of a large block filled to less than this takes small pages,
// and so does a block under 2 MiB: held as a huge page it would count
// whole. A lower bound leaves part-filled huge pages that raise the reads'
// peaks over a shared heap's; small pages for every last 2 MiB multiply the
// faults of the programs that reuse their tables. Three quarters costs a
// block at most 384 faults and keeps the reads under a shared heap's peak
// (the measurements are in bench/alloc_bench.py).
constexpr std::size_t kSmallTail = kHugePage / 4 * 3;
// A block's huge-page advice: the offset of its one 2 MiB of small pages,
// its size when it has none, or kUnadvised.
constexpr std::size_t kUnadvised = ~std::size_t{0};

struct Slot {
  std::uintptr_t address;
  std::size_t size;    // the mapping's size; 0 for a block from malloc
  std::size_t advice;  // as Kept::advice
  bool irregular;      // not on a huge-page boundary (malloc's, or a fallback mapping)
};

struct Kept {
  void* address;
  std::size_t size;
  std::size_t advice;  // kUnadvised, or as advise_block sets it
  std::int64_t since;
};

std::int64_t now_nanos() noexcept {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Whether the work has been big (kBigWork): from then on, for the life of
// the process, large blocks and mimalloc's segments ask for huge pages.
std::atomic<bool> big_work{false};

void go_big() noexcept {
  big_work.store(true, std::memory_order_relaxed);
  const Api& a = api();
  if (!a.large_pages_later) return;
  a.option_set(kLargePages.index, kLargePages.value);
#if defined(MADV_HUGEPAGE)
  // The segment this thread's small blocks come from was mapped before:
  // its pages not yet touched take huge pages too (mimalloc 2.0 segments
  // are 32 MiB on their own boundary).
  constexpr std::uintptr_t kSegment = std::uintptr_t{32} << 20;
  if (void* probe = a.malloc(16)) {
    madvise(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(probe) & ~(kSegment - 1)),
            kSegment, MADV_HUGEPAGE);
    a.free(probe);
  }
#endif
}

// Once the work is big, the block of `size` bytes at `p` takes huge pages,
// but for a last 2 MiB of the `used` bytes asked that they fill only to
// less than kSmallTail, or that are all it has: held as a huge page it
// would count whole, as small pages only what is touched. `advice` (the
// block's present advice) is set to the new one.
void advise_block(void* p, std::size_t size, std::size_t used, std::size_t& advice) noexcept {
#if defined(MADV_HUGEPAGE)
  if (!big_work.load(std::memory_order_relaxed)) return;
  const std::size_t tail = used & (kHugePage - 1);
  const std::size_t last = used - tail;
  const bool small_tail = tail != 0 && (tail < kSmallTail || last == 0);
  const std::size_t wanted = small_tail && last < size ? last : size;
  if (wanted == advice) return;
  madvise(p, size, MADV_HUGEPAGE);
  if (wanted < size) {
    // A huge page an earlier user of the block faulted there goes first.
    char* const small = static_cast<char*>(p) + wanted;
    madvise(small, kHugePage, MADV_DONTNEED);
    madvise(small, kHugePage, MADV_NOHUGEPAGE);
  }
  advice = wanted;
#else
  (void)p;
  (void)size;
  (void)used;
  (void)advice;
#endif
}

class Blocks {
 public:
  // A large block of at least `size` bytes aligned to `align` (at most
  // kHugePage), or null when the system refuses.
  void* take_large(std::size_t size, std::size_t align) noexcept {
    const std::size_t need = round_up(size, kHugePage);
    if (need < size) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    release_kept(now_nanos() - kIdleNanos);
    if (!table()) return nullptr;
    if (!big_work.load(std::memory_order_relaxed) && out_bytes_ + need >= kBigWork) go_big();
    // What mimalloc's freed blocks left goes back first, so that the block
    // does not raise what the process holds by memory it no longer uses
    // (bench/alloc_bench.py has what it saves and costs).
    if (const Api& a = api(); a.collect != nullptr) a.collect(true);
    std::size_t mapped = need;
    std::size_t advice = kUnadvised;
    void* p = reuse(need, mapped, advice);
    if (p == nullptr) p = grow_kept(need);
    if (p == nullptr) p = map(need, align, mapped);
    if (p == nullptr) return nullptr;
    advise_block(p, mapped, size, advice);
    const bool irregular = !on_huge_page(p);
    if (!insert(reinterpret_cast<std::uintptr_t>(p), mapped, advice, irregular)) {
      munmap(p, mapped);
      return nullptr;
    }
    if (irregular) count_irregular(+1);
    out_bytes_ += mapped;
    if (out_bytes_ > peak_out_) peak_out_ = out_bytes_;
    return p;
  }

  // Records a block malloc served; false when the table is full.
  bool note_system(void* p) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    if (!table() || !insert(reinterpret_cast<std::uintptr_t>(p), 0, kUnadvised, true)) return false;
    count_irregular(+1);
    return true;
  }

  // Whether `p` may be a block of this table: a large block starts on a
  // huge page, other blocks are possible only while some are out (the mask
  // is then empty).
  bool may_hold(const void* p) const noexcept {
    const std::uintptr_t mask = may_hold_mask_.load(std::memory_order_relaxed);
    return (reinterpret_cast<std::uintptr_t>(p) & mask) == 0;
  }

  // Releases `p` when the table holds it.
  bool release(void* p) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    if (slots_ == nullptr) return false;
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    std::size_t i = find(a);
    if (i == kSlots) return false;
    const Slot s = slots_[i];
    erase(i);
    out_bytes_ -= s.size;
    if (s.irregular) count_irregular(-1);
    if (s.size == 0) {
      std::free(p);
      return true;
    }
    // Only blocks on a huge-page boundary are kept for reuse.
    if (s.irregular) {
      munmap(p, s.size);
      return true;
    }
    const std::int64_t now = now_nanos();
    release_kept(now - kIdleNanos);
    keep(p, s.size, s.advice, now);
    return true;
  }

  // Returns the kept blocks released before `before` (all with INT64_MAX).
  void release_idle(std::int64_t before) noexcept {
    if (kept_count_.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    release_kept(before);
  }

  bool holds(const void* p) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    return slots_ != nullptr && find(reinterpret_cast<std::uintptr_t>(p)) != kSlots;
  }

 private:
  static std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) & ~(to - 1); }
  static bool on_huge_page(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & (kHugePage - 1)) == 0;
  }
  static std::size_t hash(std::uintptr_t a) {
    return static_cast<std::size_t>((a >> 4) * 0x9E3779B97F4A7C15ull >> 48) & (kSlots - 1);
  }

  void count_irregular(int change) noexcept {
    irregular_out_ += static_cast<std::size_t>(change);
    may_hold_mask_.store(irregular_out_ == 0 ? kHugePage - 1 : 0, std::memory_order_relaxed);
  }

  bool table() noexcept {
    if (slots_ != nullptr) return true;
    void* t = mmap(nullptr, kSlots * sizeof(Slot), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (t == MAP_FAILED) return false;
    slots_ = static_cast<Slot*>(t);
    return true;
  }

  std::size_t find(std::uintptr_t a) const noexcept {
    for (std::size_t i = hash(a), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
      if (slots_[i].address == a) return i;
      if (slots_[i].address == 0) return kSlots;
    }
    return kSlots;
  }

  bool insert(std::uintptr_t a, std::size_t size, std::size_t advice, bool irregular) noexcept {
    if (used_ + 1 >= kSlots / 2) return false;
    std::size_t i = hash(a);
    while (slots_[i].address != 0) i = (i + 1) & (kSlots - 1);
    slots_[i] = {a, size, advice, irregular};
    ++used_;
    return true;
  }

  // Linear probing's deletion: the entries after the hole that hash at or
  // before it move back into it.
  void erase(std::size_t i) noexcept {
    --used_;
    std::size_t j = i;
    for (;;) {
      slots_[i] = Slot{};
      for (;;) {
        j = (j + 1) & (kSlots - 1);
        if (slots_[j].address == 0) return;
        const std::size_t h = hash(slots_[j].address);
        const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
        if (!stays) break;
      }
      slots_[i] = slots_[j];
      i = j;
    }
  }

  // The smallest kept block of at least `need` bytes and at most twice
  // that, taken out of the kept list; `size` is set to its size (the whole
  // mapping goes back when it is released), `advice` to its advice. Its
  // pages past `need` go back to the system (an earlier, larger user's):
  // held, they would raise the work's peak, while the block keeps its size
  // for the next request of that size, which finds its other pages.
  void* reuse(std::size_t need, std::size_t& size, std::size_t& advice) noexcept {
    std::size_t best = kKeptBlocks;
    for (std::size_t k = 0; k < kept_n_; ++k) {
      const std::size_t s = kept_[k].size;
      if (s >= need && s / 2 <= need && (best == kKeptBlocks || s < kept_[best].size)) best = k;
    }
    if (best == kKeptBlocks) return nullptr;
    void* p = kept_[best].address;
    size = kept_[best].size;
    advice = kept_[best].advice;
    drop_kept(best);
    if (size > need) madvise(static_cast<char*>(p) + need, size - need, MADV_DONTNEED);
    return p;
  }

  // On a miss, while the kept blocks would make the process hold more large
  // blocks than its work has ever held at once (the grown tables of a first
  // read, each step's earlier room kept), they make room for the request:
  // the largest kept block smaller than it is grown to its size, its
  // resident pages reused, and the oldest others go back. A later read of
  // the same work finds its blocks kept as before. The grown block, or null.
  void* grow_kept(std::size_t need) noexcept {
    if (kept_n_ == 0 || out_bytes_ + kept_bytes_ + need <= peak_out_) return nullptr;
    std::size_t pick = kKeptBlocks;
    for (std::size_t k = 0; k < kept_n_; ++k) {
      if (kept_[k].size < need && (pick == kKeptBlocks || kept_[k].size > kept_[pick].size))
        pick = k;
    }
    Kept grown{};
    if (pick != kKeptBlocks) {
      grown = kept_[pick];
      drop_kept(pick);
    }
    while (kept_n_ > 0 && out_bytes_ + kept_bytes_ + need > peak_out_) {
      munmap(kept_[0].address, kept_[0].size);
      drop_kept(0);
    }
    if (grown.address == nullptr) return nullptr;
    return grow(grown.address, grown.size, grown.advice, need);
  }

  // The block of `size` bytes at `p` (on a huge-page boundary) as one of
  // `need` bytes there or elsewhere, its pages kept; null (and `p` given
  // back) when the system refuses. Its advice is made one first (the
  // system moves or grows only a range of one advice), so the grown block
  // is advised as a fresh one.
  static void* grow(void* p, std::size_t size, std::size_t advice, std::size_t need) noexcept {
#if defined(MADV_HUGEPAGE)
    if (advice < size) madvise(p, size, MADV_HUGEPAGE);
#else
    (void)advice;
#endif
    void* q = mremap(p, size, need, 0);
    if (q != MAP_FAILED) return q;
    std::size_t mapped = need;
    void* fresh = map_aligned(need, kHugePage, mapped);
    if (fresh == nullptr || !on_huge_page(fresh)) {
      if (fresh != nullptr) munmap(fresh, mapped);
      munmap(p, size);
      return nullptr;
    }
    // The kept pages move over the start of the fresh mapping.
    if (mremap(p, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, fresh) == MAP_FAILED) munmap(p, size);
    return fresh;
  }

  // A fresh mapping on a huge-page boundary (or, when the system refuses
  // the extra room that alignment takes, on a page boundary if `align`
  // allows it); `mapped` is set to its size.
  void* map(std::size_t need, std::size_t align, std::size_t& mapped) noexcept {
    for (int attempt = 0; attempt < 2; ++attempt) {
      void* p = map_aligned(need, align, mapped);
      if (p != nullptr) return p;
      // The kept blocks go back before the system's refusal is taken.
      release_kept(INT64_MAX);
    }
    return nullptr;
  }

  static void* map_aligned(std::size_t need, std::size_t align, std::size_t& mapped) noexcept {
    constexpr int kProt = PROT_READ | PROT_WRITE;
    constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (need + kHugePage > need) {
      void* raw = mmap(nullptr, need + kHugePage, kProt, kFlags, -1, 0);
      if (raw != MAP_FAILED) {
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = round_up(start, kHugePage);
        if (aligned > start) munmap(raw, aligned - start);
        const std::uintptr_t end = start + need + kHugePage;
        if (end > aligned + need) munmap(reinterpret_cast<void*>(aligned + need), end - aligned - need);
        mapped = need;
        return reinterpret_cast<void*>(aligned);
      }
    }
    if (align > 4096) return nullptr;
    void* p = mmap(nullptr, need, kProt, kFlags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    mapped = need;
    return p;
  }

  void keep(void* p, std::size_t size, std::size_t advice, std::int64_t now) noexcept {
    while (kept_n_ > 0 && (kept_n_ == kKeptBlocks || kept_bytes_ + size > kKeptBytes)) {
      munmap(kept_[0].address, kept_[0].size);
      drop_kept(0);
    }
    if (size > kKeptBytes) {
      munmap(p, size);
      return;
    }
    kept_[kept_n_++] = {p, size, advice, now};
    kept_bytes_ += size;
    kept_count_.store(kept_n_, std::memory_order_relaxed);
  }

  // The kept list stays in release order, oldest first.
  void drop_kept(std::size_t k) noexcept {
    kept_bytes_ -= kept_[k].size;
    for (std::size_t m = k + 1; m < kept_n_; ++m) kept_[m - 1] = kept_[m];
    --kept_n_;
    kept_count_.store(kept_n_, std::memory_order_relaxed);
  }

  void release_kept(std::int64_t before) noexcept {
    while (kept_n_ > 0 && kept_[0].since < before) {
      munmap(kept_[0].address, kept_[0].size);
      drop_kept(0);
    }
  }

  std::mutex lock_;
  Slot* slots_ = nullptr;
  std::size_t used_ = 0;
  // Blocks out not on a huge-page boundary; while there are any, every
  // release asks the table.
  std::size_t irregular_out_ = 0;
  std::atomic<std::uintptr_t> may_hold_mask_{kHugePage - 1};
  Kept kept_[kKeptBlocks] = {};
  std::size_t kept_n_ = 0;
  std::size_t kept_bytes_ = 0;
  std::atomic<std::size_t> kept_count_{0};
  // The bytes of large blocks out, and the most ever out at once.
  std::size_t out_bytes_ = 0;
  std::size_t peak_out_ = 0;
};

constinit Blocks blocks;

}  // namespace
