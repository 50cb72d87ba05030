#pragma once
// SipHash-1-3 (one compression round per block, three finalisation rounds),
// 64-bit output, over bytes written in pieces.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvane::core::hash {

class SipHash13 {
 public:
  explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

  // Appends bytes; pieces hash as their concatenation.
  void write(std::string_view bytes) noexcept;
  void write_byte(std::uint8_t byte) noexcept;

  // The hash of everything written. The state is left finished: write no
  // more after it.
  std::uint64_t finish() noexcept;

 private:
  void compress(std::uint64_t m) noexcept;

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // pending bytes, little-endian
  unsigned ntail_ = 0;
  std::uint64_t length_ = 0;
};

// One-shot form.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0,
                        std::uint64_t k1 = 0) noexcept;

}  // namespace kelvane::core::hash
