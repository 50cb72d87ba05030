// The read's loops over records whose parts lie elsewhere, on the core's
// loops that fetch ahead, so that the domain steps state only what they read
// and make.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

#include "core/memory/prefetch.hpp"

namespace kelvane::tx::format::iidm {

// Asks for every cache line of `object`: its first byte, a byte every line
// on, and its last (a record of a line or less takes two requests, as
// before; an equipment record of 120 bytes, on three lines unless it starts
// one, three, so that its middle line is not missed).
template <class T>
inline void fetch_whole(const T* object) {
  const char* p = reinterpret_cast<const char*>(object);
  for (std::size_t at = 0; at < sizeof(T); at += 64) core::memory::prefetch_read(p + at);
  core::memory::prefetch_read(p + sizeof(T) - 1);
}

// `core::memory::for_each_ahead` walked by iterator, for the read's deques
// (the equipment and the identities): indexing a deque costs a division per
// element, which on a 20,000-bus read came to 24 M instructions (1.1 %) more
// than this walk. A body returning a value that tests true (a failure) ends
// the loop, which returns it.
template <std::size_t Ahead, class Range, class Fetch, class Body>
auto for_each_ahead_in_order(Range&& range, Fetch&& fetch, Body&& body) {
  using Result = decltype(body(*std::begin(range)));
  auto ahead = std::begin(range);
  const auto end = std::end(range);
  for (std::size_t k = 0; k < Ahead && ahead != end; ++k) ++ahead;
  for (auto it = std::begin(range); it != end; ++it) {
    if (ahead != end) {
      fetch(*ahead);
      ++ahead;
    }
    if constexpr (std::is_void_v<Result>) {
      body(*it);
    } else {
      if (Result r = body(*it)) return r;
    }
  }
  if constexpr (!std::is_void_v<Result>) return Result{};
}

// `core::memory::for_each_ahead` for a body that may fail: the first failure
// (a value that tests true) is returned, and no body runs after it.
template <std::size_t Ahead, class Range, class Fetch, class Body>
auto for_each_ahead_until(Range&& range, Fetch&& fetch, Body&& body) {
  decltype(body(*std::begin(range))) failure{};
  core::memory::for_each_ahead<Ahead>(range, fetch, [&](const auto& element) {
    if (!failure) failure = body(element);
  });
  return failure;
}

// Calls `body(i, found)` for each place `i` below `n` in order, where
// `found` is what `find(i)` returned `Ahead` places before (`find` looks the
// place's parts up and fetches them; the body takes the lookup, which the
// core loop's fetch may not hand over). Ends on a failure, which it returns.
template <std::size_t Ahead, class Find, class Body>
auto for_each_found_ahead(std::size_t n, Find&& find, Body&& body) {
  using Found = decltype(find(std::size_t{0}));
  using Result = decltype(body(std::size_t{0}, std::declval<const Found&>()));
  std::array<Found, Ahead> ring{};
  for (std::size_t i = 0; i < Ahead && i < n; ++i) ring[i] = find(i);
  for (std::size_t i = 0; i < n; ++i) {
    const Found found = ring[i % Ahead];
    if (i + Ahead < n) ring[i % Ahead] = find(i + Ahead);
    if (Result r = body(i, found)) return r;
  }
  return Result{};
}

}  // namespace kelvane::tx::format::iidm
