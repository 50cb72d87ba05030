#include "core/json/brackets.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::core::json {

// One state machine over the bytes: inside a string only the quote and the
// backslash (which takes the byte after it) count; outside, the brackets and
// the opening quote. Sixteen bytes are classified at a time and only the
// bytes that count are visited.
std::size_t bracket_end(std::string_view text, std::size_t at) noexcept {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin + at;
  std::size_t depth = 0;
  bool in_string = false;
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // "[" and "{" differ in bit 5 only, and so do "]" and "}".
    const __m128i f = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(f, _mm_set1_epi8('{')),
                                   _mm_cmpeq_epi8(f, _mm_set1_epi8('}')));
    const __m128i q = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(b, q)));
    std::size_t step = 16;
    while (m != 0) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(m));
      m &= m - 1;
      const char c = p[i];
      if (in_string) {
        if (c == '"') {
          in_string = false;
        } else if (c == '\\') {
          // The escaped byte is passed over, even in the next block.
          if (i == 15)
            step = 17;
          else
            m &= ~(1u << (i + 1));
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
