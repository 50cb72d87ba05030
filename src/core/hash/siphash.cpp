/*
 * Computes SipHash-1-3, a keyed 64-bit hash, with one round for each eight-byte word and three at
 * the end. Input may arrive in pieces of any size, because bytes short of a word wait in tail_ and
 * the split does not alter the result. finish() changes the state, so it comes last and once.
 */
#include "core/hash/siphash.hpp"

namespace kelvane::core::hash {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept {
  return (x << b) | (x >> (64 - b));
}

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                      std::uint64_t& v3) noexcept {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

inline std::uint64_t load_le64(const unsigned char* p) noexcept {
  std::uint64_t v = 0;
  // Byte 7 goes in first and ends up highest, so hosts of either byte order read the same value.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(std::uint64_t m) noexcept {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHash13::write_byte(std::uint8_t byte) noexcept {
  tail_ |= std::uint64_t(byte) << (8 * ntail_);
  ++length_;
  if (++ntail_ == 8) {
    compress(tail_);
    tail_ = 0;
    ntail_ = 0;
  }
}

void SipHash13::write(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n > 0 && ntail_ != 0) {
    write_byte(*p++);
    --n;
  }
  // Only whole words are counted here, since write_byte counts its own: 21 bytes add 16 now and 5
  // below.
  length_ += n - n % 8;
  for (; n >= 8; n -= 8, p += 8) compress(load_le64(p));
  while (n-- > 0) write_byte(*p++);
}

std::uint64_t SipHash13::finish() noexcept {
  // At most 7 bytes wait in tail_, which leaves the top byte free for the length modulo 256.
  compress(((length_ & 0xff) << 56) | tail_);
  v2_ ^= 0xff;
  sip_round(v0_, v1_, v2_, v3_);
  sip_round(v0_, v1_, v2_, v3_);
  sip_round(v0_, v1_, v2_, v3_);
  return v0_ ^ v1_ ^ v2_ ^ v3_;
}

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) noexcept {
  SipHash13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace kelvane::core::hash
