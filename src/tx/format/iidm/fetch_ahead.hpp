// Loops over the records of a large document that fetch what each record
// needs some records ahead of it, so that the domain steps state only what
// they read and make.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace kelvane::tx::format::xiidm {

// Asks for the first and last byte of `object` (a record spanning two cache
// lines at most).
template <class T>
inline void fetch_whole(const T* object) {
  const char* p = reinterpret_cast<const char*>(object);
  __builtin_prefetch(p);
  __builtin_prefetch(p + sizeof(T) - 1);
}

// Calls `body(element)` for each element of `range` in order, having called
// `fetch(element)` `Ahead` elements before. A body returning a value that
// tests true (a failure) ends the loop, which returns it; otherwise the
// loop returns a value-initialised one (or nothing for a body returning
// void).
template <std::size_t Ahead, class Range, class Fetch, class Body>
auto for_each_ahead(Range&& range, Fetch&& fetch, Body&& body) {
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

// Calls `body(i, found)` for each place `i` below `n` in order, where
// `found` is what `find(i)` returned, `Ahead` places before (`find` looks
// the place's parts up and fetches them). Ends on a failure as
// `for_each_ahead`.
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

}  // namespace kelvane::tx::format::xiidm
