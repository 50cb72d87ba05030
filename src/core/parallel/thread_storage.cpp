#include "core/parallel/thread_storage.hpp"

#include <atomic>
#include <cstddef>
#include <exception>

namespace kelvane::core::parallel {
namespace {

constinit thread_local bool prepared = false;

}  // namespace

void keep_reached(const void* p) noexcept {
  [[maybe_unused]] static volatile const void* sink = nullptr;
  sink = p;
}

void prepare_thread() noexcept {
  // Reading the flag builds this library's block.
  if (prepared) return;
  // The runtime's exception state: read through its per-thread record.
  (void)std::uncaught_exceptions();
  const std::size_t n = detail::reach_count.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n && i < detail::kMaxReaches; ++i) detail::reaches[i]();
  prepared = true;
}

}  // namespace kelvane::core::parallel
