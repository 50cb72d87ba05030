// Routes the global C++ allocation functions of the program or module that
// links this file through mimalloc.
//
// Programs of our own (tests, benchmarks) bind to mimalloc directly. The
// Python extension must not: the shared mimalloc library exports malloc and
// operator new/delete, and once it sits in the extension's dependency list
// the C++ runtime loaded beside it binds its own operator new/delete to
// mimalloc, so other extensions of the host (numpy) release memory to the
// wrong allocator. The extension therefore loads mimalloc privately
// (RTLD_LOCAL, in a group of its own that no other object binds against) and
// calls it through function pointers; its own operator new/delete stay
// hidden by the export map. Without the library it runs on malloc.
#include "alloc/alloc.hpp"

#include <cstddef>

#if defined(KELVANE_MIMALLOC_PRIVATE) || defined(KELVANE_USE_MIMALLOC)

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace {

// Address space reserved for mimalloc up front. Large tables (a network of
// 100,000 buses holds tens of MB per table) would otherwise be mapped from
// and returned to the operating system on every read, and clearing fresh
// pages costs as much as the reading itself. The range is reserved without
// swap, in 1 GiB parts: mimalloc places a part of at most that size in the
// address range its heap map covers (where `owned_by_mimalloc` sees it). The
// first part is committed at the reservation, which mimalloc takes as
// pinned: what a read frees there stays resident for the next read, so a
// repeated read of up to about 1 GB takes no fresh pages, and a process
// holds at most that part after its reads. The other parts are committed as
// mimalloc hands them out and go back to the system after its delays: a
// larger read (about 1 GB at its peak, in 32 MiB blocks that large tables
// fragment) stays inside the reservation without holding it.
constexpr std::size_t kReservedPart = std::size_t{1} << 30;
constexpr int kReservedParts = 4;

// The parts of mimalloc's interface the settings below use, bound directly
// or looked up in the privately loaded library.
struct Tuning {
  int (*version)() = nullptr;
  void (*option_set)(int, long) = nullptr;
  int (*reserve)(std::size_t, bool, bool, bool, int*) = nullptr;
  void* (*arena_area)(int, std::size_t*) = nullptr;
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

// Without allocating: this runs while the allocator is being chosen.
bool in_environment(const char* name) {
  if (name == nullptr) return false;
  char var[64] = "MIMALLOC_";
  std::strncat(var, name, sizeof var - sizeof "MIMALLOC_");
  return std::getenv(var) != nullptr;
}

void tune(const Tuning& t) {
  // Later versions number and name their options otherwise: they run on
  // their own defaults.
  const int version = t.version ? t.version() : 0;
  if (t.option_set && version >= 200 && version < 210) {
    for (const Option& o : kOptions)
      if (!in_environment(o.name) && !in_environment(o.older_name)) t.option_set(o.index, o.value);
  }
  // A reservation the user asked for is made by mimalloc when it starts.
  if (t.reserve == nullptr || in_environment("RESERVE_OS_MEMORY")) return;
  // Transparent huge pages where the system gives them on request: a big
  // read then takes one fault per 2 MiB instead of 512, and fewer TLB
  // misses. mimalloc gives freed memory back in its own smaller steps
  // (splitting a huge page); MIMALLOC_LARGE_OS_PAGES, set either way, leaves
  // the choice to mimalloc.
  const bool huge = !in_environment("LARGE_OS_PAGES");
  for (int part = 0; part < kReservedParts; ++part) {
    int arena = -1;
    if (t.reserve(kReservedPart, /*commit=*/part == 0, /*allow_large=*/false,
                  /*exclusive=*/false, &arena) != 0)
      return;
    std::size_t size = 0;
    void* area = t.arena_area ? t.arena_area(arena, &size) : nullptr;
    if (huge && area != nullptr) madvise(area, size, MADV_HUGEPAGE);
  }
}

}  // namespace
#endif

#if defined(KELVANE_MIMALLOC_PRIVATE)

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

struct Api {
  void* (*malloc)(std::size_t) = nullptr;
  void* (*malloc_aligned)(std::size_t, std::size_t) = nullptr;
  void (*free)(void*) = nullptr;
  bool (*in_heap)(const void*) = nullptr;
  Tuning tuning;
};

template <class F>
bool bind(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  return out != nullptr;
}

Api load() {
  Api api;
  void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return Api{};
  if (!bind(lib, "mi_malloc", api.malloc) || !bind(lib, "mi_malloc_aligned", api.malloc_aligned) ||
      !bind(lib, "mi_free", api.free) || !bind(lib, "mi_is_in_heap_region", api.in_heap)) {
    return Api{};
  }
  bind(lib, "mi_version", api.tuning.version);
  bind(lib, "mi_option_set", api.tuning.option_set);
  bind(lib, "mi_reserve_os_memory_ex", api.tuning.reserve);
  bind(lib, "mi_arena_area", api.tuning.arena_area);
  tune(api.tuning);
  return api;
}

// Chosen once, on the first allocation, and kept for the life of the
// process, so a block is always released to the allocator that made it.
const Api& api() {
  static const Api a = load();
  return a;
}

void* raw_alloc(std::size_t size) {
  const Api& a = api();
  return a.malloc ? a.malloc(size) : std::malloc(size);
}

void* raw_alloc_aligned(std::size_t size, std::size_t align) {
  const Api& a = api();
  if (a.malloc_aligned) return a.malloc_aligned(size, align);
  void* p = nullptr;
  if (align < sizeof(void*)) align = sizeof(void*);
  return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void raw_free(void* p) noexcept {
  if (p == nullptr) return;
  const Api& a = api();
  if (a.free) {
    a.free(p);
  } else {
    std::free(p);
  }
}

void* new_impl(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = raw_alloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* new_aligned_impl(std::size_t size, std::align_val_t align) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = raw_alloc_aligned(size, static_cast<std::size_t>(align))) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

template <class F>
void* nothrow(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t n) {
  return new_impl(n);
}
void* operator new[](std::size_t n) {
  return new_impl(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return nothrow([&] { return new_impl(n); });
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return nothrow([&] { return new_impl(n); });
}
void* operator new(std::size_t n, std::align_val_t a) {
  return new_aligned_impl(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return new_aligned_impl(n, a);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return nothrow([&] { return new_aligned_impl(n, a); });
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return nothrow([&] { return new_aligned_impl(n, a); });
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

#elif defined(KELVANE_USE_MIMALLOC)

#include <mimalloc-new-delete.h>
#include <mimalloc.h>

namespace {
// The option table's indices are the 2.0 numbering; the header built
// against says whether it is that one.
static_assert(MI_MALLOC_VERSION < 200 || MI_MALLOC_VERSION >= 210 ||
                  kOptions[0].index == mi_option_decommit_delay,
              "mimalloc 2.0 option numbering");
const bool tuned = [] {
  Tuning t;
  t.version = [] { return mi_version(); };
  t.option_set = [](int option, long value) { mi_option_set(static_cast<mi_option_t>(option), value); };
  t.reserve = [](std::size_t size, bool commit, bool large, bool exclusive, int* arena) {
    return mi_reserve_os_memory_ex(size, commit, large, exclusive, arena);
  };
  t.arena_area = [](int arena, std::size_t* size) { return mi_arena_area(arena, size); };
  tune(t);
  return true;
}();
}  // namespace

bool kelvane::alloc::owned_by_mimalloc(const void* p) noexcept {
  return mi_is_in_heap_region(p);
}

#else

bool kelvane::alloc::owned_by_mimalloc(const void*) noexcept {
  return false;
}

#endif
