// How the allocator reaches mimalloc, and the options it sets there. Our own
// programs bind to mimalloc directly; the extension looks its functions up
// in a copy it loads privately. A part of mimalloc_new_delete.cpp, included
// there only (its names are that file's own).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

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

}  // namespace
