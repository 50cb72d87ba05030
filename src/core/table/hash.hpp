// The one hash mixer of the library's lookup tables, and the folding of a
// text into a word that it mixes.
//
// `mix` spreads every input bit over the whole word, so a table may take its
// slot from the low bits and its tag from the rest. `fold_text` is cheap,
// keyed per process (texts come from files) and unmixed: a key made of
// several parts folds or xors them together and mixes once (`hash_text` is
// the fold of a text alone, mixed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include <sys/random.h>

namespace kelvane::core::table {

// The 64-bit finaliser of MurmurHash3.
constexpr std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// The golden-ratio multiplier: spreads a small count over the word before a
// fold.
inline constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

// The slot of `h` among 2^bits (1 <= bits <= 64): the top bits of its
// product with the golden ratio, which every bit of `h` reaches, so keys
// that differ in their low bits only (consecutive numbers, addresses) are
// spread. One multiply where `mix` takes two: for a direct-mapped cache, or
// a table whose keys need no more.
constexpr std::size_t golden_slot(std::uint64_t h, unsigned bits) noexcept {
  return static_cast<std::size_t>((h * kGolden) >> (64 - bits));
}

// The two halves of the 128-bit product of two words, xored.
inline std::uint64_t fold_product(std::uint64_t x, std::uint64_t y) noexcept {
  const unsigned __int128 r = static_cast<unsigned __int128>(x) * y;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// The key of the text fold: two words drawn once per process, so a file
// cannot choose texts that fold alike. KELVANE_HASH_SEED (a number) fixes
// them, for tests that run the same reads under two keys; no output may
// depend on them.
struct TextKey {
  std::uint64_t k0, k1;
};

// The key grown from one seed word.
constexpr TextKey text_key_from_seed(std::uint64_t seed) noexcept {
  const std::uint64_t k0 = mix(seed ^ 0xa0761d6478bd642fULL) | 1;
  return {k0, mix(k0 ^ 0xe7037ed1a0b428dbULL) | 1};
}

[[gnu::noinline]] inline TextKey draw_text_key() noexcept {
  std::uint64_t seed = 0;
  if (const char* fixed = std::getenv("KELVANE_HASH_SEED"); fixed && *fixed) {
    seed = std::strtoull(fixed, nullptr, 0);
  } else if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) {
    seed = static_cast<std::uint64_t>(
               std::chrono::steady_clock::now().time_since_epoch().count()) ^
           reinterpret_cast<std::uintptr_t>(&seed);
  }
  return text_key_from_seed(seed);
}

// This process's key.
inline const TextKey& text_key() noexcept {
  static const TextKey key = draw_text_key();
  return key;
}

// A text of more than 16 bytes folded 16 bytes at a time: each two words,
// the first offset by the running word and the key's first word, the second
// by the key's second word, multiplied into the running word, the last 16
// read where they end (overlapping the block before). One multiply per 16
// bytes, where the library hash takes three per 8 (identities of 30-40
// bytes are what the readers look up most). Without the key a block could
// make a factor 1 or 0 and set the running word whatever came before it.
inline std::uint64_t fold_long_text(const char* p, std::size_t n, TextKey key) noexcept {
  const char* const end = p + n;
  std::uint64_t h = n * kGolden;
  std::uint64_t a, b;
  // The factors are folded back in as well.
  const auto step = [&h, key](std::uint64_t x, std::uint64_t y) {
    x ^= h ^ key.k0;
    y ^= key.k1;
    h = fold_product(x, y) ^ x ^ y;
  };
  for (; end - p > 16; p += 16) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    step(a, b);
  }
  std::memcpy(&a, end - 16, 8);
  std::memcpy(&b, end - 8, 8);
  step(a, b);
  return h;
}

// A text's bytes folded to one word under `key`, unmixed: up to 16 read as
// two (possibly overlapping) words, each offset by one of the key's words
// and multiplied, longer ones 16 bytes at a time.
inline std::uint64_t fold_text_keyed(std::string_view l, TextKey key) noexcept {
  const char* p = l.data();
  const std::size_t n = l.size();
  std::uint64_t a = 0, b = 0;
  if (n > 16) {
    return fold_long_text(p, n, key);
  } else if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x;
    b = y;
  } else if (n > 0) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    a = u[0] | std::uint64_t{u[n / 2]} << 8 | std::uint64_t{u[n - 1]} << 16;
  }
  return fold_product(a ^ key.k0, b ^ key.k1) ^ n * kGolden;
}

// A text folded under this process's key.
inline std::uint64_t fold_text(std::string_view l) noexcept {
  return fold_text_keyed(l, text_key());
}

inline std::uint64_t hash_text(std::string_view l) noexcept {
  return mix(fold_text(l));
}

}  // namespace kelvane::core::table
