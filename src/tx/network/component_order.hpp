#pragma once
// Positions of many identities in identity order, sorted on a key made once.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string_view>
#include <vector>

#include "core/memory/prefetch.hpp"
#include "tx/network/component_id.hpp"

namespace kelvane::tx::network {

// The first eight bytes of `s`, big-endian and zero-padded: ordering these
// orders the texts (no identity holds a NUL byte) unless they are equal.
inline std::uint64_t order_prefix(std::string_view s) noexcept {
  std::uint64_t v = 0;
  std::memcpy(&v, s.data(), std::min<std::size_t>(8, s.size()));
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// The positions 0..n-1 ordered by `id_of(i)` (a reference to a
// ComponentId), equal identities in position order: what a stable sort by
// identity gives. Each position is keyed once, in one pass that fetches each
// identity and its local text a few positions ahead, by the rank of its type
// among the few types present and the first sixteen bytes of its local
// identity. The keys are ordered by a stable radix sort of their bytes (which
// leaves equal keys in position order, and skips the bytes all keys share);
// only runs of equal keys are ordered by the rest of their local texts.
template <class IdOf>
std::vector<std::size_t> positions_in_component_order(std::size_t n, IdOf&& id_of) {
  struct Key {
    std::uint64_t head, tail;  // bytes 0-7 and 8-15 of the local identity
    std::uint32_t rank;        // of the type (first its place among the types met)
    std::uint32_t at;
  };
  std::vector<Key> keys(n);
  std::vector<std::string_view> types;
  std::string_view last_type;
  std::uint32_t last_index = 0;
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) core::memory::prefetch_read(&id_of(i + kAhead));
    if (i + kAhead / 2 < n) id_of(i + kAhead / 2).prefetch_local();
    const ComponentId& id = id_of(i);
    const std::string_view t = id.component_type();
    if (i == 0 || t != last_type) {
      last_type = t;
      const auto it = std::find(types.begin(), types.end(), t);
      last_index = static_cast<std::uint32_t>(it - types.begin());
      if (it == types.end()) types.push_back(t);
    }
    const std::string_view local = id.local_id();
    keys[i] = Key{order_prefix(local), local.size() > 8 ? order_prefix(local.substr(8)) : 0,
                  last_index, static_cast<std::uint32_t>(i)};
  }
  // The type ranks: their places among the types met, sorted.
  {
    std::vector<std::uint32_t> by_text(types.size());
    std::iota(by_text.begin(), by_text.end(), std::uint32_t{0});
    std::sort(by_text.begin(), by_text.end(),
              [&](std::uint32_t a, std::uint32_t b) { return types[a] < types[b]; });
    std::vector<std::uint32_t> rank(types.size());
    for (std::uint32_t r = 0; r < by_text.size(); ++r) rank[by_text[r]] = r;
    for (Key& k : keys) k.rank = rank[k.rank];
  }
  // The key's bytes, least significant first: tail, head, rank; only those
  // that differ between keys are sorted by.
  constexpr std::size_t kDigits = 20;
  const auto digit = [](const Key& k, std::size_t d) -> std::uint32_t {
    if (d < 8) return static_cast<std::uint32_t>(k.tail >> (8 * d)) & 0xFF;
    if (d < 16) return static_cast<std::uint32_t>(k.head >> (8 * (d - 8))) & 0xFF;
    return (k.rank >> (8 * (d - 16))) & 0xFF;
  };
  std::uint64_t tail_or = 0, tail_and = ~std::uint64_t{0}, head_or = 0, head_and = tail_and;
  std::uint32_t rank_or = 0, rank_and = ~std::uint32_t{0};
  for (const Key& k : keys) {
    tail_or |= k.tail, tail_and &= k.tail;
    head_or |= k.head, head_and &= k.head;
    rank_or |= k.rank, rank_and &= k.rank;
  }
  std::vector<std::size_t> varying;
  for (std::size_t d = 0; d < kDigits; ++d) {
    const std::uint64_t differ = d < 8    ? (tail_or ^ tail_and) >> (8 * d)
                                 : d < 16 ? (head_or ^ head_and) >> (8 * (d - 8))
                                          : (rank_or ^ rank_and) >> (8 * (d - 16));
    if ((differ & 0xFF) != 0) varying.push_back(d);
  }
  std::vector<std::array<std::uint32_t, 256>> counts(varying.size());
  for (auto& c : counts) c.fill(0);
  for (const Key& k : keys)
    for (std::size_t v = 0; v < varying.size(); ++v) ++counts[v][digit(k, varying[v])];
  std::vector<Key> other(varying.empty() ? 0 : n);
  for (std::size_t v = 0; v < varying.size(); ++v) {
    auto& c = counts[v];
    const std::size_t d = varying[v];
    std::uint32_t sum = 0;
    for (auto& slot : c) {
      const std::uint32_t here = slot;
      slot = sum;
      sum += here;
    }
    for (const Key& k : keys) other[c[digit(k, d)]++] = k;
    keys.swap(other);
  }
  const auto same_key = [](const Key& a, const Key& b) {
    return a.rank == b.rank && a.head == b.head && a.tail == b.tail;
  };
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && same_key(keys[i], keys[j])) ++j;
    if (j - i > 1)
      std::sort(keys.begin() + static_cast<std::ptrdiff_t>(i),
                keys.begin() + static_cast<std::ptrdiff_t>(j), [&](const Key& a, const Key& b) {
                  const std::string_view la = id_of(a.at).local_id();
                  const std::string_view lb = id_of(b.at).local_id();
                  const int c = la.substr(std::min<std::size_t>(16, la.size()))
                                    .compare(lb.substr(std::min<std::size_t>(16, lb.size())));
                  return c != 0 ? c < 0 : a.at < b.at;
                });
    i = j;
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = keys[i].at;
  return order;
}

}  // namespace kelvane::tx::network
