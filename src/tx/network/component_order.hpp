#pragma once
// Positions of many identities in identity order, sorted on a key made once.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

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

// The positions 0..n-1 ordered by `id_of(i)` (a ComponentId), equal
// identities in position order: what a stable sort by identity gives. Each
// position is keyed once by the rank of its type among the few types present
// and the first sixteen bytes of its local identity; the rest of the local
// identities is compared only on a tie.
template <class IdOf>
std::vector<std::size_t> positions_in_component_order(std::size_t n, IdOf&& id_of) {
  std::vector<std::string_view> types;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view t = id_of(i).component_type();
    if (types.empty() || types.back() != t)
      if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
  }
  std::sort(types.begin(), types.end());
  struct Key {
    std::uint64_t head, tail;  // bytes 0-7 and 8-15 of the local identity
    std::uint32_t rank;        // of the type
    std::uint32_t at;
  };
  std::vector<Key> keys;
  keys.reserve(n);
  std::string_view last_type;
  std::uint32_t last_rank = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const ComponentId& id = id_of(i);
    const std::string_view t = id.component_type();
    if (i == 0 || t != last_type) {
      last_type = t;
      last_rank = static_cast<std::uint32_t>(std::lower_bound(types.begin(), types.end(), t) -
                                             types.begin());
    }
    const std::string_view local = id.local_id();
    keys.push_back(Key{order_prefix(local), local.size() > 8 ? order_prefix(local.substr(8)) : 0,
                       last_rank, static_cast<std::uint32_t>(i)});
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.head != b.head) return a.head < b.head;
    if (a.tail != b.tail) return a.tail < b.tail;
    const std::string_view la = id_of(a.at).local_id();
    const std::string_view lb = id_of(b.at).local_id();
    const int c = la.substr(std::min<std::size_t>(16, la.size()))
                      .compare(lb.substr(std::min<std::size_t>(16, lb.size())));
    return c != 0 ? c < 0 : a.at < b.at;
  });
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = keys[i].at;
  return order;
}

// The first `k` of `positions` in the order `positions_in_component_order`
// gives them (by `id_of(i)`, equal identities in position order), found
// without ordering the rest.
template <class IdOf>
std::vector<std::size_t> first_in_component_order(std::vector<std::size_t> positions,
                                                  std::size_t k, IdOf&& id_of) {
  k = std::min(k, positions.size());
  std::partial_sort(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(k),
                    positions.end(), [&](std::size_t a, std::size_t b) {
                      const ComponentId& x = id_of(a);
                      const ComponentId& y = id_of(b);
                      if (const int c = x.component_type().compare(y.component_type()); c != 0)
                        return c < 0;
                      if (const int c = x.local_id().compare(y.local_id()); c != 0) return c < 0;
                      return a < b;
                    });
  positions.resize(k);
  return positions;
}

}  // namespace kelvane::tx::network
