// Digits of JSON number texts: the word-at-a-time digit tests and the
// quick number road, shared by the reader and the tree builder (internal to
// the JSON layer).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/json/reader.hpp"
#include "core/text/bits.hpp"

namespace kelvane::core::json::detail {

inline bool is_digit(unsigned char c) noexcept {
  return static_cast<unsigned>(c - '0') < 10u;
}

// Eight bytes read little-endian: each byte of the result is zero where
// the byte is an ASCII digit, up to the first byte that is not (a carry
// may blur the bytes behind that one).
[[gnu::always_inline]] inline std::uint64_t digit_gaps(std::uint64_t w) noexcept {
  return ((w & 0xF0F0F0F0F0F0F0F0ull) |
          (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ^
         0x3333333333333333ull;
}
// Eight ASCII digits at once (little-endian loads).
inline bool eight_digits(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return digit_gaps(v) == 0;
}
// Four ASCII digits at once, and their value.
inline bool four_digits(const char* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return (((v & 0xF0F0F0F0u) | (((v + 0x06060606u) & 0xF0F0F0F0u) >> 4)) == 0x33333333u);
}
inline std::uint32_t four_digit_value(const char* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  v -= 0x30303030u;
  v = v * 10 + (v >> 8);  // bytes 0 and 2 hold the two halves
  return (v & 0xFF) * 100 + ((v >> 16) & 0xFF);
}
inline std::uint32_t eight_digit_value(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return static_cast<std::uint32_t>(core::text::eight_digit_word(v));
}

// The powers of ten that are exact doubles.
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 5^-k for k = 1..19 as 128-bit fractions with the top bit set, rounded up
// (high word, low word).
struct Pow5Inverse {
  std::uint64_t hi, lo;
};
inline constexpr Pow5Inverse kPow5Inverse[20] = {
    {0, 0},
    {0xccccccccccccccccull, 0xcccccccccccccccdull},
    {0xa3d70a3d70a3d70aull, 0x3d70a3d70a3d70a4ull},
    {0x83126e978d4fdf3bull, 0x645a1cac083126eaull},
    {0xd1b71758e219652bull, 0xd3c36113404ea4a9ull},
    {0xa7c5ac471b478423ull, 0x0fcf80dc33721d54ull},
    {0x8637bd05af6c69b5ull, 0xa63f9a49c2c1b110ull},
    {0xd6bf94d5e57a42bcull, 0x3d32907604691b4dull},
    {0xabcc77118461cefcull, 0xfdc20d2b36ba7c3eull},
    {0x89705f4136b4a597ull, 0x31680a88f8953031ull},
    {0xdbe6fecebdedd5beull, 0xb573440e5a884d1cull},
    {0xafebff0bcb24aafeull, 0xf78f69a51539d749ull},
    {0x8cbccc096f5088cbull, 0xf93f87b7442e45d4ull},
    {0xe12e13424bb40e13ull, 0x2865a5f206b06fbaull},
    {0xb424dc35095cd80full, 0x538484c19ef38c95ull},
    {0x901d7cf73ab0acd9ull, 0x0f9d37014bf60a11ull},
    {0xe69594bec44de15bull, 0x4c2ebe687989a9b4ull},
    {0xb877aa3236a4b449ull, 0x09befeb9fad487c3ull},
    {0x9392ee8e921d5d07ull, 0x3aff322e62439fd0ull},
    {0xec1e4a7db69561a5ull, 0x2b31e9e3d06c32e6ull},
};

// w / 10^k rounded to the nearest double, ties to even, for 0 < w < 2^64
// and 1 <= k <= 19 (Eisel and Lemire's method: for these powers the 128-bit
// product decides the rounding in every case, so there is no fallback).
inline double scaled_down(std::uint64_t w, int k) noexcept {
  const int lz = std::countl_zero(w);
  w <<= lz;
  const unsigned __int128 first = static_cast<unsigned __int128>(w) * kPow5Inverse[k].hi;
  std::uint64_t hi = static_cast<std::uint64_t>(first >> 64);
  std::uint64_t lo = static_cast<std::uint64_t>(first);
  if ((hi & 0x1FF) == 0x1FF) {
    const std::uint64_t more =
        static_cast<std::uint64_t>((static_cast<unsigned __int128>(w) * kPow5Inverse[k].lo) >> 64);
    lo += more;
    if (more > lo) ++hi;
  }
  const unsigned upper = static_cast<unsigned>(hi >> 63);
  const unsigned shift = upper + 9;
  std::uint64_t m = hi >> shift;
  // floor(-k * log2(10)) + 63 + upper - lz, biased.
  std::int64_t e2 = ((217706 * -k) >> 16) + 63 + static_cast<int>(upper) - lz + 1023;
  // An exact midpoint can only occur for k <= 4: round it to even.
  if (lo <= 1 && k <= 4 && (m & 3) == 1 && (m << shift) == hi) m &= ~std::uint64_t{1};
  m += m & 1;
  m >>= 1;
  if (m >= (std::uint64_t{2} << 52)) {
    m = std::uint64_t{1} << 52;
    ++e2;
  }
  m &= ~(std::uint64_t{1} << 52);
  return std::bit_cast<double>(m | (static_cast<std::uint64_t>(e2) << 52));
}

// The value of the first n digits of a word (1 <= n <= 7), the bytes behind
// them ignored.
[[gnu::always_inline]] inline std::uint64_t leading_digits_value(std::uint64_t w,
                                                                 unsigned n) noexcept {
  return core::text::eight_digit_word(w << (64 - 8 * n));
}

// quick_number_at(), inlined into the loops that read many numbers.
// Each word is read at most once: where a word holds fewer than eight
// digits, the byte behind its digits is the first that is not one.
[[gnu::always_inline]] inline const char* quick_number(const char* q, Number& out) noexcept {
  const bool neg = *q == '-';
  q += neg;
  const char* const digits = q;
  std::uint64_t v = 0;
  std::ptrdiff_t room = 19;  // digits the fraction may add
  if (*q == '0') {
    ++q;
    if (is_digit(static_cast<unsigned char>(*q))) return nullptr;
  } else if (is_digit(static_cast<unsigned char>(*q))) {
    bool more = true;
    if constexpr (std::endian::native == std::endian::little) {
      // Up to seven digits from one word (the first byte is one).
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      if (const std::uint64_t gaps = digit_gaps(w)) {
        const unsigned n = static_cast<unsigned>(std::countr_zero(gaps)) / 8;
        v = n == 1 ? (w & 0x0F) : leading_digits_value(w, n);
        q += n;
        room -= n;
        more = false;
      }
    }
    if (more) {
      do {
        v = v * 10 + static_cast<unsigned>(*q - '0');
        ++q;
      } while (is_digit(static_cast<unsigned char>(*q)) && q - digits < 19);
      if (is_digit(static_cast<unsigned char>(*q))) return nullptr;
      room -= q - digits;
    }
  } else {
    return nullptr;
  }
  if (*q != '.') {
    if ((*q | 0x20) == 'e') return nullptr;
    if (!neg) {
      out.kind = Number::Kind::U64;
      out.u = v;
    } else {
      if (v == 0 || v > (std::uint64_t{1} << 63)) return nullptr;
      out.kind = Number::Kind::NegI64;
      out.i = static_cast<std::int64_t>(0 - v);
    }
    return q;
  }
  ++q;
  const char* const f = q;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight digits a word while they fit, then the digits of the word that
    // holds the end of the fraction.
    for (;;) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      if (const std::uint64_t gaps = digit_gaps(w)) {
        const unsigned n = static_cast<unsigned>(std::countr_zero(gaps)) / 8;
        if (static_cast<std::ptrdiff_t>(n) > room) return nullptr;
        static constexpr std::uint32_t kScale[] = {1,      10,      100,     1000,
                                                   10000,  100000,  1000000, 10000000};
        // One digit (as in "1.0") is cheaper alone than through the word sum.
        if (n == 1)
          v = v * 10 + (w & 0x0F);
        else if (n != 0)
          v = v * kScale[n] + leading_digits_value(w, n);
        q += n;
        break;
      }
      if (room < 8) return nullptr;
      v = v * 100000000u + core::text::eight_digit_word(w);
      q += 8;
      room -= 8;
    }
  } else {
    while (is_digit(static_cast<unsigned char>(*q)) && q - f < room) {
      v = v * 10 + static_cast<unsigned>(*q - '0');
      ++q;
    }
    if (is_digit(static_cast<unsigned char>(*q))) return nullptr;
  }
  const int frac = static_cast<int>(q - f);
  if (frac == 0 || (*q | 0x20) == 'e') return nullptr;
  // Up to 2^53 the significand and the power are exact doubles, so the one
  // division rounds correctly.
  const double d = v <= (std::uint64_t{1} << 53) ? static_cast<double>(v) / kPow10[frac]
                                                 : scaled_down(v, frac);
  out.kind = Number::Kind::F64;
  out.f = neg ? -d : d;
  return q;
}

}  // namespace kelvane::core::json::detail

namespace kelvane::core::json {

inline bool Reader::quick_number(Number& out) noexcept {
  if (end_ - p_ < 48) return false;
  const char* const q = detail::quick_number(p_, out);
  if (!q) return false;
  p_ = q;
  return true;
}

}  // namespace kelvane::core::json
