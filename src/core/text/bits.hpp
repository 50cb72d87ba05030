#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::core::text {

// Bit i of the result is the parity of bits 0..i of `x`: over a mask of
// quote bytes, the bytes that lie inside quotes (each opening quote
// included, each closing one not).
inline std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The value of eight decimal digits held one a byte, the first (most
// significant) in the lowest byte; the low four bits of each byte are its
// digit, so ASCII digits and digit values alike are read.
[[gnu::always_inline]] inline std::uint64_t eight_digit_word(std::uint64_t w) {
  w = (w & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
  w = (w & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
  return (w & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
}

// Whether n bytes at a and at b are equal, compared as words that stay
// within the n bytes (the last word may overlap the one before it).
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  auto eq = [&]<class W>(std::size_t at, W) {
    W x, y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    return x == y;
  };
  if (n >= 8) {
    for (std::size_t k = 0; k + 8 < n; k += 8)
      if (!eq(k, std::uint64_t{})) return false;
    return eq(n - 8, std::uint64_t{});
  }
  if (n >= 4) return eq(0, std::uint32_t{}) && eq(n - 4, std::uint32_t{});
  if (n >= 2) return eq(0, std::uint16_t{}) && eq(n - 2, std::uint16_t{});
  return n == 0 || a[0] == b[0];
}

// Past the whole 16-byte blocks of spaces at p and the leading spaces of
// the first block that holds another byte (an indentation after a line
// break); stops short of the last 16 bytes before end, which the caller
// reads a byte at a time. p itself without SSE2.
[[gnu::always_inline]] inline const char* skip_space_blocks(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    const unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), space)));
    if (m != 0xFFFFu) return p + __builtin_ctz(~m);
    p += 16;
  }
#else
  (void)end;
#endif
  return p;
}

// Whether the processor runs these instructions beyond the base set, asked
// once each: scans built for them with a target attribute choose their road
// by it. False off x86.
#if defined(__x86_64__) || defined(__i386__)
inline bool cpu_has_ssse3() noexcept {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}
inline bool cpu_has_avx2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
inline bool cpu_has_bmi2() noexcept {
  static const bool yes = __builtin_cpu_supports("bmi2");
  return yes;
}
#else
inline bool cpu_has_ssse3() noexcept { return false; }
inline bool cpu_has_avx2() noexcept { return false; }
inline bool cpu_has_bmi2() noexcept { return false; }
#endif

}  // namespace kelvane::core::text
