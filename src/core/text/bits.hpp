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

}  // namespace kelvane::core::text
