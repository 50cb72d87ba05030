// Routes the global C++ allocation functions of the program or module that
// links this file through mimalloc, with large blocks mapped and kept here.
//
// Programs of our own (tests, benchmarks) bind to mimalloc directly. The
// Python extension must not: the shared mimalloc library exports malloc and
// operator new/delete, and once it sits in the extension's dependency list
// the C++ runtime loaded beside it binds its own operator new/delete to
// mimalloc, so other extensions of the host (numpy) release memory to the
// wrong allocator. The extension therefore loads mimalloc privately
// (RTLD_LOCAL, in a group of its own that no other object binds against) and
// calls it through function pointers; its own operator new/delete stay
// hidden by the export map. It opens mimalloc through the small library
// libkelvane_mimalloc.so beside it, whose one dependency is mimalloc, so
// that a binary wheel's repair bundles mimalloc under a name of its own as
// it does the extension's other libraries; without that library beside it,
// it opens the system's libmimalloc.so.2, and without either it runs on
// malloc.
//
// Nothing is reserved when the module loads: the process's address space
// grows with the work only. Large blocks (the tables of a big network, tens
// of MB each) are mapped here, on 2 MiB boundaries. Once the work is big
// (kBigWork) they and mimalloc's segments take transparent huge pages where
// the system gives them on request, so that a big read takes one fault per
// 2 MiB instead of 512, while a small read holds only the 4 KiB pages it
// touches; a block under 2 MiB, and a block's last 2 MiB that its size fills
// to less than three quarters, take small pages. Before a large block is
// taken, mimalloc gives back what its freed blocks left (the pages it keeps
// for reuse, its empty segments), so the block takes their place in what the
// process holds, as in one shared heap. A large block freed is kept mapped
// for a while, up to a bound, so that the next read of the same size reuses
// its resident pages instead of clearing fresh ones (which costs as much as
// the reading itself); a kept block taken by a smaller request gives back
// the pages past that request's last 2 MiB, and keeps its size. The kept
// blocks never make the process hold more large blocks than its work has
// held at once: past that a request takes a kept block, grown to its size,
// before a fresh mapping, and the oldest others go back. Blocks unused for a
// second go back to the system at the next large allocation or free, or at
// the next call of the module (`release_idle_memory`). When the system
// refuses memory the kept blocks go back first, and a small block mimalloc
// cannot place is taken from malloc: no allocation fails here that malloc
// would serve.
#include "alloc/alloc.hpp"

#include <cstddef>

#if defined(KELVANE_MIMALLOC_PRIVATE) || defined(KELVANE_USE_MIMALLOC)

#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(KELVANE_MIMALLOC_PRIVATE)
#include <dlfcn.h>
#include <limits.h>
#else
#include <mimalloc.h>
#endif

namespace {

// The parts of mimalloc's interface used here, bound directly or looked up
// in the privately loaded library.
struct Api {
  void* (*malloc)(std::size_t) noexcept = nullptr;
  void* (*malloc_small)(std::size_t) noexcept = nullptr;  // blocks up to kSmallBlock bytes
  void* (*malloc_aligned)(std::size_t, std::size_t) noexcept = nullptr;
  void (*free)(void*) noexcept = nullptr;
  bool (*in_heap)(const void*) = nullptr;
  int (*version)() = nullptr;
  void (*option_set)(int, long) = nullptr;
  void (*collect)(bool) noexcept = nullptr;
  // Whether huge pages are to be asked for once the work is big.
  bool large_pages_later = false;
};

// A mimalloc option set at load unless the environment names it (mimalloc
// reads MIMALLOC_<NAME>, or the older name, when it starts; the user's
// choice wins). Indices and names as mimalloc 2.0 numbers them.
struct Option {
  int index;
  const char* name;
  const char* older_name;
  long value;
};
constexpr Option kOptions[] = {
    // Pages freed inside a segment in use go back to the system after this
    // many milliseconds instead of 25: a read that frees and refills its
    // tables within the delay keeps its pages.
    {15, "DECOMMIT_DELAY", "RESET_DELAY", 500},
};
// Segments on transparent huge pages where the system gives them on
// request: the small and middle-sized blocks of a big read then take one
// fault per 2 MiB as the large blocks do. Set once the work is big (see
// kBigWork), not at load: a small read would otherwise hold a few MiB for
// blocks of a few KB, many times its input.
constexpr Option kLargePages = {6, "LARGE_OS_PAGES", nullptr, 1};

// Without allocating: this runs while the allocator is being chosen.
bool in_environment(const char* name) {
  if (name == nullptr) return false;
  char var[64] = "MIMALLOC_";
  std::strncat(var, name, sizeof var - sizeof "MIMALLOC_");
  return std::getenv(var) != nullptr;
}

bool chosen_by_user(const Option& o) {
  return in_environment(o.name) || in_environment(o.older_name);
}

// Whether the options are set here: later versions number and name them
// otherwise, and run on their own defaults.
bool tunable(const Api& a) {
  const int version = a.version ? a.version() : 0;
  return a.option_set && version >= 200 && version < 210;
}

void tune(Api& a) {
  if (!tunable(a)) return;
  for (const Option& o : kOptions)
    if (!chosen_by_user(o)) a.option_set(o.index, o.value);
  a.large_pages_later = !chosen_by_user(kLargePages);
}

#if defined(KELVANE_MIMALLOC_PRIVATE)

template <class F>
bool bind(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  return out != nullptr;
}

// The library beside this module that brings in its copy of mimalloc
// (symbols are then looked up through it, in its dependencies), or null.
// Its path is made in place: nothing may be allocated here.
void* open_beside() {
  constexpr char kName[] = "libkelvane_mimalloc.so";
  Dl_info self{};
  if (dladdr(reinterpret_cast<const void*>(&open_beside), &self) == 0 || self.dli_fname == nullptr)
    return nullptr;
  const char* slash = std::strrchr(self.dli_fname, '/');
  if (slash == nullptr) return nullptr;
  const std::size_t folder = static_cast<std::size_t>(slash - self.dli_fname) + 1;
  char path[PATH_MAX];
  if (folder + sizeof kName > sizeof path) return nullptr;
  std::memcpy(path, self.dli_fname, folder);
  std::memcpy(path + folder, kName, sizeof kName);
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

Api load() {
  Api api;
  void* lib = open_beside();
  if (lib == nullptr) lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return Api{};
  if (!bind(lib, "mi_malloc", api.malloc) || !bind(lib, "mi_malloc_aligned", api.malloc_aligned) ||
      !bind(lib, "mi_free", api.free) || !bind(lib, "mi_is_in_heap_region", api.in_heap)) {
    return Api{};
  }
  bind(lib, "mi_malloc_small", api.malloc_small);
  bind(lib, "mi_version", api.version);
  bind(lib, "mi_option_set", api.option_set);
  bind(lib, "mi_collect", api.collect);
  tune(api);
  return api;
}

#else

// The option table's indices are the 2.0 numbering; the header built
// against says whether it is that one.
static_assert(MI_MALLOC_VERSION < 200 || MI_MALLOC_VERSION >= 210 ||
                  (kOptions[0].index == mi_option_decommit_delay &&
                   kLargePages.index == mi_option_large_os_pages),
              "mimalloc 2.0 option numbering");

Api load() {
  Api api;
  api.malloc = [](std::size_t n) noexcept { return mi_malloc(n); };
  api.malloc_small = [](std::size_t n) noexcept { return mi_malloc_small(n); };
  api.malloc_aligned = [](std::size_t n, std::size_t a) noexcept {
    return mi_malloc_aligned(n, a);
  };
  api.free = [](void* p) noexcept { mi_free(p); };
  api.in_heap = [](const void* p) { return mi_is_in_heap_region(p); };
  api.version = [] { return mi_version(); };
  api.option_set = [](int o, long v) { mi_option_set(static_cast<mi_option_t>(o), v); };
  api.collect = [](bool force) noexcept { mi_collect(force); };
  tune(api);
  return api;
}

#endif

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

// ---------------------------------------------------------------------------
// Blocks this file maps itself (large ones) or takes from malloc (small ones
// mimalloc could not place), found again on release by their address.

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Served here from this size. From 2 MiB the blocks below would share
// mimalloc's pages (a 100,000-bus IIDM read's peak 710 -> 678 MB), but
// mimalloc holds their freed pages apart from other sizes (the JSON and
// transform benchmarks' peaks +11 and +17 MB).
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
// whole. Measured over the benchmarks (peak resident memory and page
// faults): a sixteenth, and 1-2 MiB blocks on huge pages, left the
// part-filled huge pages of the MATPOWER, RAWX and BMOPF reads 2-8 MB over
// a shared heap's; every last 2 MiB on small pages took up to 18 times the
// faults of the tables that are reused (GridFM, contingency), 3-4 us each;
// three quarters costs a block at most 384 faults and brings those reads
// under a shared heap's figure (half left RAWX and BMOPF 0.3-0.5 MB over
// it), with 2-50 % more faults on the programs that reuse their tables.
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
    // (the row benchmark's peak 272 -> 249 MB, the geographic one's
    // 352 -> 303; at most 0.1 % of the instructions).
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
