#pragma once

#include <cstdint>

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

}  // namespace kelvane::core::text
