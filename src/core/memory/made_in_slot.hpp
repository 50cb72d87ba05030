// Records made straight in a vector's new slot.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

namespace kelvane::core::memory {

// A record made by `make` straight in the vector's new slot, with no
// temporary to move from: the slot is initialized from the conversion's
// result (an aggregate record cannot be emplaced from its fields where the
// compiler lacks parenthesized aggregate initialization).
template <class F>
struct MadeBy {
  F make;
  operator std::invoke_result_t<F&>() { return make(); }
};
template <class T, class F>
T& emplace_made(std::vector<T>& records, F&& make) {
  return records.emplace_back(MadeBy<std::decay_t<F>>{std::forward<F>(make)});
}

}  // namespace kelvane::core::memory
