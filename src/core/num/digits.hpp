// Decimal digit writers that the number texts are assembled from, always
// inlined so that writers putting many numbers keep them in their own code.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kelvane::core::num::digits {

inline constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the two digits of v (v < 100).
[[gnu::always_inline]] inline char* put_pair(char* p, std::uint32_t v) noexcept {
  std::memcpy(p, kPairs + 2 * v, 2);
  return p + 2;
}

// Writes the digits of v (0 < v < 10^4), no leading zeros.
[[gnu::always_inline]] inline char* put_short(char* p, std::uint32_t v) noexcept {
  if (v < 100) {
    if (v < 10) {
      *p = static_cast<char>('0' + v);
      return p + 1;
    }
    return put_pair(p, v);
  }
  const std::uint32_t hi = v / 100;
  if (v < 1000) {
    *p++ = static_cast<char>('0' + hi);
  } else {
    p = put_pair(p, hi);
  }
  return put_pair(p, v - 100 * hi);
}

// The eight digits of v (v < 10^8), leading zeros included, as the bytes of
// a word in text order (first digit in the lowest byte).
[[gnu::always_inline]] inline std::uint64_t eight_text(std::uint32_t v) noexcept {
  static_assert(std::endian::native == std::endian::little);
  auto pair = [](std::uint32_t d) {
    std::uint16_t t;
    std::memcpy(&t, kPairs + 2 * d, 2);
    return std::uint64_t{t};
  };
  const std::uint32_t hi = v / 10000;
  const std::uint32_t lo = v - 10000 * hi;
  return pair(hi / 100) | pair(hi % 100) << 16 | pair(lo / 100) << 32 | pair(lo % 100) << 48;
}

// Writes exactly eight digits of v (v < 10^8), leading zeros included.
inline void put_eight(char* p, std::uint32_t v) noexcept {
  const std::uint64_t text = eight_text(v);
  std::memcpy(p, &text, 8);
}

// Writes the digits of v from 10^8 on (out of line).
char* put_long(char* p, std::uint64_t v) noexcept;

// Writes the digits of v at p (room for 20 bytes) and returns the end.
[[gnu::always_inline]] inline char* put_u64(char* p, std::uint64_t v) noexcept {
  if (v < 10000) {
    if (v == 0) {
      *p = '0';
      return p + 1;
    }
    return put_short(p, static_cast<std::uint32_t>(v));
  }
  if (v < 100000000) {
    const auto hi = static_cast<std::uint32_t>(v / 10000);
    const auto lo = static_cast<std::uint32_t>(v - 10000 * std::uint64_t{hi});
    p = put_short(p, hi);
    p = put_pair(p, lo / 100);
    return put_pair(p, lo % 100);
  }
  return put_long(p, v);
}

// Whole magnitudes below 2^53 are their own shortest digits.
inline constexpr double kWholeLimit = 9007199254740992.0;  // 2^53

// Whether a magnitude below 2^53 is integral, and its value.
[[gnu::always_inline]] inline bool whole_value(double mag, std::uint64_t& whole) noexcept {
  whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(mag));
  return static_cast<double>(whole) == mag;
}

// For a magnitude that is not integral: when it is below 1e7 and some
// M / 10^8 with M < 10^15 reads back to it, writes the positional text
// "<integer part>.<fraction without trailing zeros>" at p (room for 20
// bytes) and returns the end; otherwise (or when M < min_m, a first digit
// below the 10^-8 * min_m place) nullptr, nothing written.
//
// Such an M is the product rounded (its error stays below 0.25), and it is
// the shortest decimal once its trailing zeros are dropped: the test is
// exactly a reader's correctly rounded quotient, and decimals of at most 15
// significant digits that read back to one double are equal, so no shorter
// decimal and no other one of its length reads back to the value.
// The M of put_short_fraction for a magnitude below 1e7: the product
// rounded, which reads back to `mag` when it is that value's M (0 when
// none does).
[[gnu::always_inline]] inline std::uint64_t short_fraction_m(double mag) noexcept {
  const auto m = static_cast<std::uint64_t>(static_cast<std::int64_t>(mag * 1e8 + 0.5));
  return static_cast<double>(m) / 1e8 == mag ? m : 0;
}

// Writes "<integer part>.<fraction without trailing zeros>" of M / 10^8
// (M below 10^15 and not a multiple of 10^8) at p (room for 20 bytes) and
// returns the end.
[[gnu::always_inline]] inline char* put_short_m(char* p, std::uint64_t m) noexcept {
  const std::uint64_t whole = m / 100000000;
  const auto frac = static_cast<std::uint32_t>(m - whole * 100000000);
  p = put_u64(p, whole);
  *p++ = '.';
  const std::uint64_t text = eight_text(frac);
  std::memcpy(p, &text, 8);
  // The trailing zeros are the '0' bytes at the top.
  return p + 8 - (std::countl_zero(text ^ 0x3030303030303030ull) >> 3);
}

[[gnu::always_inline]] inline char* put_short_fraction(char* p, double mag,
                                                       std::uint64_t min_m) noexcept {
  if (!(mag < 1e7)) return nullptr;
  const auto m = static_cast<std::uint64_t>(static_cast<std::int64_t>(mag * 1e8 + 0.5));
  if (m < min_m || m == 0 || static_cast<double>(m) / 1e8 != mag) return nullptr;
  if (m % 100000000 == 0) return nullptr;  // an integral value
  return put_short_m(p, m);
}

}  // namespace kelvane::core::num::digits
