// Loops that fetch ahead: while the body works on one element, the memory a
// later element's body will read is asked for, so that it arrives by the
// time the loop gets there. The loop's result is the plain loop's; only its
// memory traffic is earlier.
//
// `fetch(x)` names what to bring in for element x (calling `prefetch_read`
// or `prefetch_write`, or computing a hash and prefetching a table's slot);
// it must not change anything the body reads.
#pragma once

#include <cstddef>
#include <iterator>
#include <ranges>
#include <utility>

namespace kelvane::core::memory {

// Hints; never fault, whatever the address.
inline void prefetch_read(const void* p) noexcept {
  __builtin_prefetch(p, 0);
}
inline void prefetch_write(const void* p) noexcept {
  __builtin_prefetch(p, 1);
}

// The distance a loop fetches ahead by default: about as many elements as a
// core keeps misses in flight.
inline constexpr std::size_t kFetchAhead = 8;

// body(k) for k = 0 .. n - 1, with fetch(k + Ahead) before body(k).
template <std::size_t Ahead = kFetchAhead, class Fetch, class Body>
void for_each_index_ahead(std::size_t n, Fetch&& fetch, Body&& body) {
  const std::size_t lead = n < Ahead ? n : Ahead;
  for (std::size_t k = 0; k < lead; ++k) fetch(k);
  std::size_t k = 0;
  for (; k + Ahead < n; ++k) {
    fetch(k + Ahead);
    body(k);
  }
  for (; k < n; ++k) body(k);
}

// body(x) for every element x of a random-access range, in order, with
// fetch on the element Ahead places later before each body.
template <std::size_t Ahead = kFetchAhead, std::ranges::random_access_range R, class Fetch,
          class Body>
void for_each_ahead(R&& range, Fetch&& fetch, Body&& body) {
  auto first = std::ranges::begin(range);
  const auto n = static_cast<std::size_t>(std::ranges::size(range));
  for_each_index_ahead<Ahead>(
      n, [&](std::size_t k) { fetch(first[static_cast<std::ptrdiff_t>(k)]); },
      [&](std::size_t k) { body(first[static_cast<std::ptrdiff_t>(k)]); });
}

}  // namespace kelvane::core::memory
