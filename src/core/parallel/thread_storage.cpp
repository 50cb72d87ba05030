#include "core/parallel/thread_storage.hpp"

#include <atomic>
#include <cstddef>
#include <exception>

namespace kelvane::core::parallel {
namespace {

// Filled at static initialisation, before any thread but the loading one
// runs library code; a few files register.
constexpr std::size_t kMaxReaches = 16;
using Reach = void (*)();
constinit Reach reaches[kMaxReaches] = {};
constinit std::atomic<std::size_t> reach_count{0};

constinit thread_local bool prepared = false;

}  // namespace

ThreadStorage::ThreadStorage(void (*reach)()) noexcept {
  const std::size_t at = reach_count.fetch_add(1, std::memory_order_relaxed);
  if (at < kMaxReaches) reaches[at] = reach;
}

void keep_reached(const void* p) noexcept {
  static volatile const void* sink = nullptr;
  sink = p;
}

void prepare_thread() noexcept {
  // Reading the flag builds this library's block.
  if (prepared) return;
  // The runtime's exception state: read through its per-thread record.
  (void)std::uncaught_exceptions();
  const std::size_t n = reach_count.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n && i < kMaxReaches; ++i) reaches[i]();
  prepared = true;
}

}  // namespace kelvane::core::parallel
