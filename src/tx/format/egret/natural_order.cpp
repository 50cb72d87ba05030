#include "tx/format/egret/natural_order.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/text/bits.hpp"
#include "core/text/decimal.hpp"


namespace kelvane::tx::format {

namespace egret {
std::int64_t egret_natural_key(std::string_view name) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The last eight bytes (fewer names sit at the top with zero bytes below)
  // as one word, the last byte highest: a name ending in at most seven
  // digits is valued at once.
  const std::size_t n = name.size();
  const char* const p = name.data();
  std::uint64_t w = 0;
  if (n >= 8) {
    std::memcpy(&w, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    w = std::uint64_t{tail} << 32 | std::uint64_t{head} << (8 * (8 - n));
  } else if (n > 0) {
    const auto byte = [&](std::size_t i) {
      return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * (8 - n + i));
    };
    w = byte(0) | byte(n / 2) | byte(n - 1);
  }
  // Each byte that is no digit marked, nibble by nibble (no carry crosses
  // a byte).
  const std::uint64_t other = ((w & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
                              (((w & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) &
                               0xF0F0F0F0F0F0F0F0ull);
  if (other != 0) {
    const unsigned digits = static_cast<unsigned>(__builtin_clzll(other)) >> 3;
    if (digits == 0) return kMax;
    return static_cast<std::int64_t>(
        core::text::eight_digit_word(w & (~std::uint64_t{0} << (8 * (8 - digits)))));
  }
  std::size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == name.size()) return kMax;
  std::int64_t value = 0;
  if (name.size() - start <= 18) {
    // At most 18 digits stay below 2^63.
    for (std::size_t i = start; i < name.size(); ++i) value = value * 10 + (name[i] - '0');
    return value;
  }
  for (std::size_t i = start; i < name.size(); ++i) {
    const int digit = name[i] - '0';
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

bool order_by_key(std::span<const std::int64_t> keys, std::vector<std::uint32_t>& order) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::size_t n = keys.size();
  order.resize(n);
  if (n == 0) return false;
  const auto in_place = [&] {
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  };
  // The keys of the largest value are ranked one above the largest other,
  // so that they do not widen the span.
  std::int64_t low = kMax;
  std::int64_t high = -1;
  for (const std::int64_t k : keys) {
    low = std::min(low, k);
    high = std::max(high, k == kMax ? -1 : k);
  }
  if (high < 0) {
    in_place();
    return n > 1;
  }
  // (Every other key is at most `high`.)
  const auto base = static_cast<std::uint64_t>(low);
  const auto top = static_cast<std::uint64_t>(high) + 1;
  const auto rank = [base, top](std::int64_t k) {
    return std::min(static_cast<std::uint64_t>(k), top) - base;
  };
  const std::uint64_t span = static_cast<std::uint64_t>(high) + 1 - base;
  if (n < 64) {
    // Too few for the counts to pay.
    in_place();
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return rank(keys[a]) < rank(keys[b]); });
    return true;
  }
  constexpr std::uint64_t kFewBuckets = 2048;
  if (span < std::max<std::uint64_t>(kFewBuckets, 2 * std::uint64_t{n})) {
    // One counting pass: the place each rank starts at, then every entry
    // put at its rank's next place.
    // Equal keys are there when fewer ranks are taken than there are
    // entries.
    std::vector<std::uint32_t> start(static_cast<std::size_t>(span) + 2, 0);
    for (const std::int64_t k : keys) ++start[rank(k) + 1];
    std::size_t taken = 0;
    for (std::size_t r = 1; r < start.size(); ++r) {
      taken += start[r] != 0;
      start[r] += start[r - 1];
    }
    for (std::size_t i = 0; i < n; ++i) order[start[rank(keys[i])]++] = static_cast<std::uint32_t>(i);
    return taken < n;
  }
  // Radix passes from the lowest eleven bits up, each stable; the counts
  // of every pass are taken in one walk, and a pass whose digit is the same
  // for every entry is left out.
  constexpr unsigned kBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kBits;
  const unsigned passes = (static_cast<unsigned>(std::bit_width(span)) + kBits - 1) / kBits;
  std::vector<std::uint64_t> ranks(n);
  std::vector<std::uint32_t> counts(std::size_t{passes} * kDigits, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t r = ranks[i] = rank(keys[i]);
    for (unsigned p = 0; p < passes; ++p) ++counts[p * kDigits + ((r >> (p * kBits)) & (kDigits - 1))];
  }
  std::vector<std::uint32_t> other(n);
  in_place();
  for (unsigned p = 0; p < passes; ++p) {
    std::uint32_t* const count = counts.data() + p * kDigits;
    const std::uint64_t first = (ranks[order[0]] >> (p * kBits)) & (kDigits - 1);
    if (count[first] == n) continue;
    std::uint32_t at = 0;
    for (std::size_t d = 0; d < kDigits; ++d) {
      const std::uint32_t c = count[d];
      count[d] = at;
      at += c;
    }
    for (const std::uint32_t i : order) other[count[(ranks[i] >> (p * kBits)) & (kDigits - 1)]++] = i;
    order.swap(other);
  }
  return true;
}
}  // namespace egret

}  // namespace kelvane::tx::format
