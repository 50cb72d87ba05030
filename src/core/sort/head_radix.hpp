// Stable ordering of entries by an eight-byte head word.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::core::sort {

// The first eight bytes of a text as a big-endian word (zero past its end):
// two texts whose heads differ are ordered as their heads.
inline std::uint64_t text_head(std::string_view s) noexcept {
  std::uint64_t v = 0;
  const std::size_t n = s.size() < 8 ? s.size() : 8;
  for (std::size_t i = 0; i < n; ++i)
    v |= std::uint64_t(static_cast<unsigned char>(s[i])) << (56 - 8 * i);
  return v;
}

// Orders `v` by `head(entry)`, an unsigned 64-bit word, stably: one radix
// pass per byte of the heads in which the entries differ, least significant
// first (a byte every head shares is passed over). `scratch` is the passes'
// second buffer.
template <class T, class Head>
void radix_by_head(std::span<T> v, std::vector<T>& scratch, Head head) {
  if (v.empty()) return;
  std::vector<std::array<std::size_t, 256>> counts(8);  // zeros
  for (const T& e : v) {
    const std::uint64_t h = head(e);
    for (unsigned b = 0; b < 8; ++b) ++counts[b][(h >> (8 * b)) & 0xff];
  }
  scratch.resize(v.size());
  std::span<T> from = v;
  std::span<T> to(scratch);
  for (unsigned b = 0; b < 8; ++b) {
    auto& c = counts[b];
    if (c[(head(from[0]) >> (8 * b)) & 0xff] == from.size()) continue;
    std::size_t at = 0;
    for (std::size_t& n : c) at += std::exchange(n, at);
    for (const T& e : from) to[c[(head(e) >> (8 * b)) & 0xff]++] = e;
    std::swap(from, to);
  }
  if (from.data() != v.data()) std::copy(from.begin(), from.end(), v.begin());
}

}  // namespace kelvane::core::sort
