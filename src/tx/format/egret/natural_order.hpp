#pragma once
// The natural order of EGRET element names.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"


namespace kelvane::tx::format {

namespace egret {

// The value of the name's trailing decimal digits (saturating at the
// largest signed 64-bit value), or that largest value when it has none.
std::int64_t egret_natural_key(std::string_view name);

// Whether the name `name` of natural key `key` goes before the name `than`
// of key `than_key`: the order sort_by_natural_order() sorts by.
inline bool natural_before(std::int64_t key, std::string_view name, std::int64_t than_key,
                           std::string_view than) {
  if (key != than_key) return key < than_key;
  return name < than;
}

// The places 0..n-1 of `keys` (none below zero) in stable order of their
// keys, in `order`. A key of the largest value (a name without digits, or
// capped) goes after every other. Linear: one counting pass when the keys
// span not much more than their count, else 11-bit radix passes over the
// bits the keys span. False when no two keys are equal; true when some may
// be.
bool order_by_key(std::span<const std::int64_t> keys, std::vector<std::uint32_t>& order);

// Moves entry order[i] to place i, for every i, each entry moved once (and
// one more per cycle of the permutation); `order` is used up.
template <class T>
void apply_order(std::vector<T>& entries, std::vector<std::uint32_t>& order) {
  for (std::uint32_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    T held = std::move(entries[start]);
    std::uint32_t to = start;
    for (;;) {
      const std::uint32_t from = order[to];
      order[to] = to;
      if (from == start) break;
      entries[to] = std::move(entries[from]);
      to = from;
    }
    entries[to] = std::move(held);
  }
}

// The permutation that puts `entries` in the order sort_by_natural_order()
// gives (entry order[i] goes to place i), each entry's key given by
// `key_of`; false, with `order` left empty, when they are in that order
// already. Equal keys, which are rare, are put in order of their names'
// bytes group by group.
template <class T, class NameOf, class KeyOf>
bool natural_permutation(const std::vector<T>& entries, NameOf name_of, KeyOf key_of,
                         std::vector<std::uint32_t>& order) {
  order.clear();
  const std::size_t n = entries.size();
  if (n < 2) return false;
  std::vector<std::int64_t> keys(n);
  bool sorted = true;
  keys[0] = key_of(entries[0]);
  for (std::size_t i = 1; i < n; ++i) {
    keys[i] = key_of(entries[i]);
    // (The names are looked at only for equal keys.)
    if (sorted && keys[i] <= keys[i - 1])
      sorted = keys[i] == keys[i - 1] && !(name_of(entries[i]) < name_of(entries[i - 1]));
  }
  if (sorted) return false;
  if (!order_by_key(keys, order)) return true;
  auto by_name = [&](std::uint32_t a, std::uint32_t b) {
    return name_of(entries[a]) < name_of(entries[b]);
  };
  for (std::size_t i = 0; i < n;) {
    const std::int64_t key = keys[order[i]];
    std::size_t end = i + 1;
    while (end < n && keys[order[end]] == key) ++end;
    if (end - i > 1 && !std::is_sorted(order.begin() + i, order.begin() + end, by_name))
      std::stable_sort(order.begin() + i, order.begin() + end, by_name);
    i = end;
  }
  return true;
}

// Stable sort by natural key, then by the names' bytes, each entry's key
// given by `key_of` (egret_natural_key() of its name, which a reader may
// have computed while the name was at hand). Each key is taken once and
// every entry moved once in place; a list already in order is left
// untouched.
template <class T, class NameOf, class KeyOf>
void sort_by_natural_order(std::vector<T>& entries, NameOf name_of, KeyOf key_of) {
  std::vector<std::uint32_t> order;
  if (natural_permutation(entries, name_of, key_of, order)) apply_order(entries, order);
}
template <class T, class NameOf>
void sort_by_natural_order(std::vector<T>& entries, NameOf name_of) {
  sort_by_natural_order(entries, name_of,
                        [&](const T& e) { return egret_natural_key(name_of(e)); });
}

// The list sorted by the natural order of its entries' names; an entry is
// a (name, value) pair unless `name_of` says otherwise.
template <class T, class NameOf>
std::vector<T> sorted_names(std::vector<T> entries, NameOf name_of) {
  sort_by_natural_order(entries, name_of);
  return entries;
}
template <class T>
std::vector<T> sorted_names(std::vector<T> entries) {
  return sorted_names(std::move(entries), [](const T& e) -> std::string_view { return e.first; });
}

// The three element lists of the EGRET network reader, sorted in place or
// returned sorted, each by the same natural order.
template <class T, class NameOf>
void sort_by_natural_order_a(std::vector<T>& entries, NameOf name_of) {
  sort_by_natural_order(entries, name_of);
}
template <class T, class NameOf>
void sort_by_natural_order_b(std::vector<T>& entries, NameOf name_of) {
  sort_by_natural_order(entries, name_of);
}
template <class T, class NameOf>
void sort_by_natural_order_c(std::vector<T>& entries, NameOf name_of) {
  sort_by_natural_order(entries, name_of);
}
template <class T>
std::vector<T> sorted_names_a(std::vector<T> entries) {
  return sorted_names(std::move(entries));
}
template <class T>
std::vector<T> sorted_names_b(std::vector<T> entries) {
  return sorted_names(std::move(entries));
}
template <class T>
std::vector<T> sorted_names_c(std::vector<T> entries) {
  return sorted_names(std::move(entries));
}

}  // namespace egret

}  // namespace kelvane::tx::format
