#include "core/parallel/thread_storage.hpp"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <exception>

namespace kelvane::core::parallel {
namespace {

constinit thread_local bool prepared = false;

// Whether this thread's storage is made, held where reading it makes none:
// a key of the C library's own thread data (a key of the first few needs no
// allocation either).
pthread_key_t prepared_key;
const bool have_key = pthread_key_create(&prepared_key, nullptr) == 0;

// Room for a thread's block of the library's thread-locals (some kilobytes)
// and the C library's records of it, below the size the C library maps on
// its own, so that what is given back serves the block.
constexpr std::size_t kStorageRoom = std::size_t{64} << 10;

}  // namespace

void keep_reached(const void* p) noexcept {
  [[maybe_unused]] static volatile const void* sink = nullptr;
  sink = p;
}

bool prepare_thread() noexcept {
  if (have_key && pthread_getspecific(prepared_key) != nullptr) return true;
  // Making the block when the C library has no room for it ends the
  // process: the room is asked for first.
  void* room = std::malloc(kStorageRoom);
  if (room == nullptr) return false;
  std::free(room);
  // Reading the flag builds this library's block.
  if (!prepared) {
    // The runtime's exception state: read through its per-thread record.
    (void)std::uncaught_exceptions();
    const std::size_t n = detail::reach_count.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n && i < detail::kMaxReaches; ++i) detail::reaches[i]();
    prepared = true;
  }
  if (have_key) (void)pthread_setspecific(prepared_key, &prepared_key);
  return true;
}

}  // namespace kelvane::core::parallel
