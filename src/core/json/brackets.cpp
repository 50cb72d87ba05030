#include "core/json/brackets.hpp"

#include <bit>
#include <cstdint>

#include "core/text/bits.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::core::json {

namespace {

#if defined(__SSE2__)
// One bit per byte of a 64-byte block where `eq` holds.
template <class Eq>
inline std::uint64_t block_mask(const __m128i (&v)[4], Eq eq) {
  std::uint64_t m = 0;
  for (int k = 0; k < 4; ++k)
    m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(eq(v[k]))))
         << (16 * k);
  return m;
}

// The number of set bits, without a library call where the target has no
// population count instruction.
inline std::size_t bit_count(std::uint64_t x) {
#if defined(__POPCNT__)
  return static_cast<std::size_t>(std::popcount(x));
#else
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<std::size_t>((x * 0x0101010101010101ull) >> 56);
#endif
}

#endif

}  // namespace

// One state machine over the bytes: inside a string only the quote and the
// backslash (which takes the byte after it) count; outside, the brackets and
// the opening quote. Bytes are classified 64 at a time. A block without a
// backslash is settled from its masks: the quotes' running parity marks the
// bytes inside strings, and the block's brackets are visited one by one only
// when its closing brackets could bring the depth down to the end. A block
// with a backslash visits the bytes that count one by one.
std::size_t bracket_end(std::string_view text, std::size_t at) noexcept {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin + at;
  std::size_t depth = 0;
  bool in_string = false;
#if defined(__SSE2__)
  while (end - p >= 64) {
    __m128i v[4];
    for (int k = 0; k < 4; ++k)
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const std::uint64_t quote =
        block_mask(v, [](__m128i x) { return _mm_cmpeq_epi8(x, _mm_set1_epi8('"')); });
    const std::uint64_t backslash =
        block_mask(v, [](__m128i x) { return _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')); });
    // "[" and "{" differ in bit 5 only, and so do "]" and "}".
    const std::uint64_t open = block_mask(v, [](__m128i x) {
      return _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('{'));
    });
    const std::uint64_t close = block_mask(v, [](__m128i x) {
      return _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('}'));
    });
    if (backslash == 0) {
      // Set from an opening quote up to (not including) its closing one.
      const std::uint64_t inside = core::text::prefix_xor(quote) ^ (in_string ? ~std::uint64_t{0} : 0);
      const std::uint64_t o = open & ~inside;
      const std::uint64_t c = close & ~inside;
      in_string = (inside >> 63) != 0;
      if ((o | c) == 0) {
        p += 64;
        continue;
      }
      const std::size_t closes = bit_count(c);
      if (depth > closes) {
        depth = depth + bit_count(o) - closes;
        p += 64;
        continue;
      }
      for (std::uint64_t m = o | c; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        if ((o >> i) & 1u) {
          ++depth;
        } else {
          if (depth <= 1) return static_cast<std::size_t>(p + i + 1 - begin);
          --depth;
        }
      }
      p += 64;
      continue;
    }
    std::uint64_t m = quote | backslash | open | close;
    std::size_t step = 64;
    while (m != 0) {
      const int i = std::countr_zero(m);
      m &= m - 1;
      const char c = p[i];
      if (in_string) {
        if (c == '"') {
          in_string = false;
        } else if (c == '\\') {
          // The escaped byte is passed over, even in the next block.
          if (i == 63)
            step = 65;
          else
            m &= ~(std::uint64_t{1} << (i + 1));
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (depth <= 1) return static_cast<std::size_t>(p + i + 1 - begin);
        --depth;
      }
    }
    if (end - p < static_cast<std::ptrdiff_t>(step)) return std::string_view::npos;
    p += step;
  }
#endif
  while (p != end) {
    const char c = *p++;
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        if (p == end) return std::string_view::npos;
        ++p;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth <= 1) return static_cast<std::size_t>(p - begin);
      --depth;
    }
  }
  return std::string_view::npos;
}

}  // namespace kelvane::core::json
